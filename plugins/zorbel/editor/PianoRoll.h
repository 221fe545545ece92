#pragma once

#include "song/Song.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ZorbelProcessor;

namespace zorbel
{
// The Song tab's note editor: an editable copy of the current song's lanes
// over a piano-key background, beat grid, ruler and playhead. Notes of the
// active lane are added, deleted, moved, lengthened and re-weighted by mouse
// and keys; each finished edit is published as a new immutable song (sharing
// the source audio of the song it replaces). Undo and redo keep whole-lane
// snapshots, 64 deep. Message thread only.
class PianoRoll : public juce::Component, private juce::Timer
{
public:
    enum class DragMode
    {
        none = 0,
        pan,
        move,
        resize,
        velocity,
        seek
    };

    static constexpr int maxUndo = 64;
    static constexpr float rowHeight = 12.0f;
    static constexpr float seekStripHeight = 14.0f;
    static constexpr float rulerHeight = 18.0f;

    PianoRoll (ZorbelProcessor& processor, juce::Colour accent);
    ~PianoRoll() override;

    // Called after every publish.
    std::function<void()> onEdited;

    // Reloads the lanes from the processor's current song. A song this roll
    // did not publish clears the history; a reload ends any drag under way.
    void refreshFromProcessor (bool keepView);
    // Chooses the lane to edit. Choosing the lane already active keeps a
    // selection that is still valid, so a publish (which refreshes the owner,
    // which sets the lane again) does not lose the note the keys move.
    void setActiveLane (int lane);
    void publish();
    void pushUndo();
    void undo();
    void redo();
    // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo (Command on macOS); false
    // for any other key. The editor passes these on whichever child has focus.
    bool undoRedoKey (const juce::KeyPress& key);
    // Snaps the active lane's starts to the 16th grid; false without notes.
    bool quantize();

    int noteAt (juce::Point<float> position, bool& onRightEdge) const;

    // What the owner and tests read.
    const std::vector<SongLane>& getLanes() const noexcept { return lanes; }
    double getBpm() const noexcept { return bpm; }
    int getActiveLane() const noexcept { return activeLane; }
    int getSelectedNote() const noexcept { return selectedNote; }
    bool canUndo() const noexcept { return ! undoStack.empty(); }
    bool canRedo() const noexcept { return ! redoStack.empty(); }
    size_t undoDepth() const noexcept { return undoStack.size(); }
    DragMode getDragMode() const noexcept { return dragMode; }
    bool hasPendingEdit() const noexcept { return editPending; }
    double getViewStart() const noexcept { return viewStart; }
    double getSecondsPerPixel() const noexcept { return secondsPerPixel; }
    float getCentreNote() const noexcept { return centreNote; }
    void setView (double start, double perPixel, float centre);

    // Geometry: x of a song time, top of a note's row, a note's rectangle.
    float xOf (double seconds) const noexcept;
    float rowTop (int pitch) const noexcept;
    juce::Rectangle<float> noteBounds (const SongNote& note) const noexcept;
    double gridStep() const noexcept { return beat() / 4.0; }

    // The ruler's label for a song time ("12.0s"); how wide a label of as
    // many digits as `seconds` has can be; the seconds between two labels:
    // whole bars, as many as keep labels labelWidth wide apart.
    static juce::String rulerLabel (double seconds);
    static float widestRulerLabel (const juce::Font&, double seconds);
    static double rulerLabelStep (double beatSeconds, double secondsPerPixel, float labelWidth) noexcept;
    // A C row's octave label ("C4") and the chip it is drawn on.
    static juce::String octaveLabel (int pitch);
    juce::Rectangle<float> octaveLabelArea (int pitch) const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void timerCallback() override;

private:
    double beat() const noexcept { return 60.0 / std::max (bpm, 20.0); }
    bool validLane() const noexcept { return activeLane >= 0 && activeLane < (int) lanes.size(); }
    bool validNote() const noexcept;
    void addSketchLaneIfEmpty();
    void updateTitle();
    void endDrag();
    void fitView();
    void restore (std::vector<std::vector<SongLane>>& from, std::vector<std::vector<SongLane>>& to);

    ZorbelProcessor& processor;
    juce::Colour accent;
    std::vector<SongLane> lanes;
    double bpm = 120.0;
    int activeLane = 0;
    int selectedNote = -1;
    // Recognises this roll's own publication by identity; a weak reference
    // cannot match a later song allocated where a freed one was.
    std::weak_ptr<const Song> lastPublished;
    double viewStart = 0.0;
    double secondsPerPixel = 0.02;
    float centreNote = 60.0f;
    bool fitPending = false; // a new song waits for a width to fit the view to
    DragMode dragMode = DragMode::none;
    juce::Point<float> dragStart;
    SongNote grabbedNote;
    double panStartViewStart = 0.0;
    float panStartCentreNote = 60.0f;
    bool editPending = false;
    std::vector<std::vector<SongLane>> undoStack, redoStack;
    // The lanes before the current note drag; empty when no drag took one.
    std::optional<std::vector<SongLane>> dragSnapshot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRoll)
};
} // namespace zorbel

#pragma once

#include "MidiDragButton.h"
#include "PianoRoll.h"
#include "TabPanel.h"

#include <functional>

namespace zorbel
{
// The Song tab: the roll, transport, lane choice, mute and solo, source
// levels, drag-out, render, undo, quantize and lane patches. Everything runs
// on the message thread; the song is only copied and replaced whole, the
// transport, levels and masks are processor atomics. Its widgets are public
// so tests can reach them.
class SongTab : public TabPanel
{
public:
    // The captions beside the level sliders and the grid, at the size the
    // other tabs' captions have.
    static constexpr float captionFontHeight = 12.0f;

    SongTab (EditorHost&, juce::Colour accent);

    void showTab (bool shown) override;
    void layoutContent (Rect content, std::vector<Card>& cards) override;

    void refreshLaneControls();
    // Periodic refresh: Play caption, Undo and Redo enabled.
    void refreshSongButtons();
    // The lane chosen for editing, or -1.
    int getActiveLane() const;
    // A new song arrived from a capture: no lane's patch is on the front panel.
    void songReplaced() { patchLane = -1; }

    void songPlay();
    void songLaneChosen();
    void flipLaneMask (std::atomic<uint64_t>& mask, juce::TextButton& button);
    void songQuantize();
    void renderSong (bool wholeSong);
    // The render dialog's title and proposed file for the whole song or one
    // lane, or an empty title after telling the user there is nothing to render.
    std::pair<juce::String, juce::File> renderProposal (bool wholeSong, int lane);
    // Renders to the chosen file: a name typed without ".wav" gets it, and
    // replacing a file the dialog did not ask about is asked first.
    void renderTo (int lane, const juce::File& chosen);
    void editLanePatch();
    void saveToLane();

    // Messages and questions go through these hooks so tests can see them.
    std::function<void (juce::MessageBoxIconType, const juce::String& title, const juce::String& message)> showMessage;
    std::function<void (const juce::String& question, std::function<void (bool)> answer)> askToReplace;
    // After the user picks another lane.
    std::function<void()> onLaneChosen;

    std::unique_ptr<PianoRoll> pianoRoll;
    juce::TextButton* songPlayButton = nullptr;
    juce::TextButton* followHostButton = nullptr;
    juce::ComboBox* laneSelector = nullptr;
    juce::TextButton *muteButton = nullptr, *soloButton = nullptr;
    juce::Slider *songLevelSlider = nullptr, *stemLevelSlider = nullptr;
    MidiDragButton* midiDragButton = nullptr;
    juce::TextButton* renderButton = nullptr;
    juce::Label* bpmGridLabel = nullptr;
    juce::Label *originalCaption = nullptr, *stemCaption = nullptr;
    juce::TextButton *undoButton = nullptr, *redoButton = nullptr, *quantizeButton = nullptr;
    juce::TextButton *editPatchButton = nullptr, *saveToLaneButton = nullptr;
    int patchLane = -1;
    std::unique_ptr<juce::FileChooser> renderChooser;
};
} // namespace zorbel

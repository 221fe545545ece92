#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace omb
{
// The scrolling pitch trace of the sung line, cut into segments of constant
// target note, with the drawn notes over it. Dragging a segment or a drawn
// note by whole semitones forces that note over its span, a double-click
// removes the drawn notes at that moment, dragging empty space scrolls, the
// wheel zooms the time axis and Clear removes every drawn note.
class PitchGraph : public juce::Component,
                   private juce::Timer
{
public:
    struct Segment
    {
        double start = 0.0;
        double end = 0.0;
        int note = 60;
    };

    static constexpr int maxTrace = 30000;
    static constexpr int maxDrainPerTick = 512;

    PitchGraph (OmbrelLiteProcessor& processor, juce::Colour accent);
    ~PitchGraph() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // One tick of the 33 ms timer: drains the trace queue and follows it.
    void timerCallback() override;

    // What the view holds (for the editor's tests and pictures).
    const std::vector<Engine::TracePoint>& getTrace() const noexcept { return trace; }
    const std::vector<Segment>& getSegments() const noexcept { return segments; }
    const std::vector<OmbrelLiteProcessor::GraphNote>& getNotes() const noexcept { return notes; }
    double getViewStart() const noexcept { return viewStart; }
    double getPpqPerPixel() const noexcept { return ppqPerPixel; }
    float getCentreNote() const noexcept { return centreNote; }
    float getRowHeight() const noexcept;
    juce::Button& getClearButton() noexcept { return clearButton; }

    // Plot mappings: x of a time in quarter notes, y of a pitch.
    float xOf (double ppq) const noexcept;
    float yOf (float pitch) const noexcept;
    // The detected (or target) pitch line as drawn: at most one vertex per
    // pixel column, broken where the voice is weak or the pitch jumps more
    // than a fifth from one point to the next.
    juce::Path traceLine (bool target) const;

private:
    struct Plot
    {
        float w, h, width, height, rowH;
    };
    Plot plot() const noexcept;
    juce::Rectangle<float> barOf (double start, double end, float note) const noexcept;
    bool hits (double start, double end, int note, juce::Point<float> p) const noexcept;
    void copyNotes();
    void rebuildSegments();
    void clearNotes();

    OmbrelLiteProcessor& processor;
    juce::Colour accent;
    juce::TextButton clearButton;
    std::vector<Engine::TracePoint> trace;
    std::vector<Segment> segments;
    std::vector<OmbrelLiteProcessor::GraphNote> notes;
    double viewStart = 0.0;
    double ppqPerPixel = 0.02;
    float centreNote = 60.0f;
    bool centred = false;
    bool hasTrace = false;
    int dragMode = 0;   // 0 none, 1 panning, 2 a segment, 3 a drawn note
    int dragIndex = -1;
    int dragSemitones = 0;
    float dragStartY = 0.0f;
    double dragStartView = 0.0;
    float dragStartX = 0.0f;
    // What the press grabbed: the timer rebuilds the segments and reloads the
    // notes while a drag is held, so an index alone could name another span
    // by the release.
    Segment grabbedSegment;
    OmbrelLiteProcessor::GraphNote grabbedNote;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchGraph)
};

// "C4" for 60: sharps only, octave n / 12 - 1.
juce::String midiName (int n);
} // namespace omb

#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The tuner card: the note the corrector steers to, how far the sung pitch
// lies from it and a needle on a -50..+50 cent scale, read every 50 ms.
class TunerReadout : public juce::Component,
                     public juce::Timer
{
public:
    TunerReadout (OmbrelLiteProcessor& processor, juce::Colour accent);
    ~TunerReadout() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;
    // The update step with the corrector's values (the timer passes them).
    void update (bool voiced, float confidence, float detected, float target);

    bool isActive() const noexcept { return active; }
    float getSmoothedCents() const noexcept { return smoothedCents; }
    // What the card reads, as painted.
    juce::String noteText() const;
    juce::String statusText() const;
    bool inTune() const noexcept;
    // At least 156 px tall: the large note with a labelled scale below.
    bool usesTallLayout() const noexcept;

    // The text of a whole MIDI note: "C4" for 60.
    static juce::String noteName (int note);
    static bool inTune (bool active, float smoothedCents) noexcept;
    static juce::String statusText (bool active, float smoothedCents);

private:
    void paintNeedle (juce::Graphics& g, juce::Rectangle<float> area) const;

    OmbrelLiteProcessor& processor;
    juce::Colour accent;
    bool active = false;
    float detectedNote = 60.0f;
    float targetNote = 60.0f;
    float smoothedCents = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerReadout)
};

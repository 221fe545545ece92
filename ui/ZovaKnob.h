#pragma once

#include "ui/Design.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace nui
{
// Slider with the suite's drag feel: 240 px sweep the whole range, 1400 px
// while Shift is held.
class FineSlider : public juce::Slider
{
public:
    static constexpr int normalDrag = 240;
    static constexpr int fineDrag = 1400;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
};

// Standard parameter knob: caption above, rotary slider, editable value below.
class ZovaKnob : public juce::Component,
                 private juce::Timer
{
public:
    ZovaKnob (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId, const juce::String& caption,
              juce::Colour accent);
    ~ZovaKnob() override;

    FineSlider slider;

    // Text shown for a parameter's value text and unit (e.g. "9999.4", "Hz" -> "10.00 kHz").
    static juce::String formatValue (const juce::String& valueText, const juce::String& unit);
    // Value typed into the label, in the parameter's unit, or nothing when it holds no number.
    static std::optional<double> parseTyped (const juce::String& typed, const juce::String& unit);

    juce::Label& captionLabel() noexcept { return caption; }
    juce::Label& valueLabel() noexcept { return value; }
    float getGlow() const noexcept { return glow; }

    // Optional activity level 0..1 drawn as a glow; the owner starts the timer.
    std::function<float()> activitySource;
    using juce::Timer::startTimer;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    void refreshValueText();
    void applyTypedText();

    juce::Label caption, value;
    juce::String captionText;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::Colour accent;
    float glow = 0.0f;
};
} // namespace nui

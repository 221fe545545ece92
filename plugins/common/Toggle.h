#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quorvi::params
{
// An on/off parameter that keeps only 0 or 1. A host may write any value in
// between; stored raw, it would be saved back as written while the state tree,
// which rounds, skips restoring it when the rounded value already matches, so
// a restored session could read back a different raw value than it saved.
class Toggle : public juce::RangedAudioParameter
{
public:
    Toggle (const juce::ParameterID& id, const juce::String& name, bool defaultValue, bool automatable = true)
        : juce::RangedAudioParameter (id, name, juce::AudioProcessorParameterWithIDAttributes().withAutomatable (automatable)),
          value (defaultValue ? 1.0f : 0.0f), defaultOn (defaultValue)
    {
    }

    bool get() const noexcept { return value.load() >= 0.5f; }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }
    float getValue() const override { return value.load(); }
    void setValue (float newValue) override { value.store (newValue >= 0.5f ? 1.0f : 0.0f); }
    float getDefaultValue() const override { return defaultOn ? 1.0f : 0.0f; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    juce::String getText (float v, int) const override { return v >= 0.5f ? TRANS ("On") : TRANS ("Off"); }

    float getValueForText (const juce::String& text) const override
    {
        const auto t = text.toLowerCase();
        if (t == TRANS ("on") || t == TRANS ("yes") || t == TRANS ("true"))
            return 1.0f;
        if (t == TRANS ("off") || t == TRANS ("no") || t == TRANS ("false"))
            return 0.0f;
        return t.getIntValue() != 0 ? 1.0f : 0.0f;
    }

private:
    const juce::NormalisableRange<float> range { 0.0f, 1.0f, 1.0f };
    std::atomic<float> value;
    const bool defaultOn;
};
} // namespace quorvi::params

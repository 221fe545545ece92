/*
 * Gives tests an audio processor whose one working part is its parameter tree; the audio, program,
 * editor and state overrides are empty or return fixed answers. Tests reach parameters by ID
 * through param, and plain and setPlain build on it to read and write in real units.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace uitest
{
// A processor that only holds a parameter tree: all that widgets, editors and
// the preset library need of one. Subclasses pass their own parameter table.
class TreeProcessor : public juce::AudioProcessor
{
public:
    explicit TreeProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout, juce::String processorName = "Test")
        : tree (*this, nullptr, "PARAMS", std::move (layout)), name (std::move (processorName))
    {
    }

    // The ID must exist in the layout passed in: getParameter gives a null pointer for an unknown
    // one, and this dereferences it.
    juce::RangedAudioParameter& param (const juce::String& id) { return *tree.getParameter (id); }
    float plain (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    // On a 0 to 100 range, 25 is sent as 0.25; going through the host call means listeners hear
    // the change.
    void setPlain (const juce::String& id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }

    using juce::AudioProcessor::processBlock;
    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;

private:
    juce::String name;
};
} // namespace uitest

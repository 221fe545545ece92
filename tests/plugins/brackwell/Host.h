#pragma once

#include "brackwell/PluginProcessor.h"
#include "brackwell/Presets.h"

#include "Signals.h"

// Drives a BrackwellProcessor the way a host does.
namespace brackwelltest
{
inline constexpr double fs = 48000.0;

inline void set (BrackwellProcessor& p, const char* id, float plainValue)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float get (BrackwellProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

// Runs the stereo buffer through processBlock in host blocks of hostBlock samples.
inline void run (BrackwellProcessor& p, juce::AudioBuffer<float>& audio, int hostBlock)
{
    juce::MidiBuffer midi;
    testsupport::forEachBlock (audio, hostBlock, [&] (auto& block) { p.processBlock (block, midi); });
}

inline juce::AudioBuffer<float> stereo (const testsupport::Signal& left, const testsupport::Signal& right)
{
    juce::AudioBuffer<float> b (2, (int) left.size());
    b.copyFrom (0, 0, left.data(), (int) left.size());
    b.copyFrom (1, 0, right.data(), (int) right.size());
    return b;
}
} // namespace brackwelltest

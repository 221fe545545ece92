#pragma once

#include "tollen/PluginProcessor.h"
#include "tollen/Presets.h"

#include "Signals.h"

// Drives a QuorviTollenProcessor the way a host does.
namespace tollentest
{
inline constexpr double fs = 48000.0;

inline void set (QuorviTollenProcessor& p, const char* id, float plainValue)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float get (QuorviTollenProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

// Runs the buffer through processBlock in host blocks of hostBlock samples.
inline void run (QuorviTollenProcessor& p, juce::AudioBuffer<float>& audio, int hostBlock)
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

// Latency of a 4x (hq) or 2x polyphase IIR oversampler prepared as the engine's
// are, as the framework object reports it.
inline int oversamplerLatency (bool hq, double sampleRate = fs)
{
    ndsp::OverSampler os;
    os.prepare (sampleRate, 512, 2, ndsp::OverSampler::Oversampling::filterHalfBandPolyphaseIIR, 2);
    os.setHq (hq);
    return os.latencySamples();
}
} // namespace tollentest

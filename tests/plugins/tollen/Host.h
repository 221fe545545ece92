#pragma once

#include "tollen/PluginProcessor.h"
#include "tollen/Presets.h"

#include "ProcessorDrive.h"

// Drives a QuorviTollenProcessor the way a host does.
namespace tollentest
{
inline constexpr double fs = 48000.0;

inline void set (QuorviTollenProcessor& p, const char* id, float plainValue) { testsupport::setPlain (p, id, plainValue); }

inline float get (QuorviTollenProcessor& p, const char* id) { return testsupport::getPlain (p, id); }

inline void run (QuorviTollenProcessor& p, juce::AudioBuffer<float>& audio, int hostBlock) { testsupport::runInHostBlocks (p, audio, hostBlock); }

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

#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

// Runs `process(block)` on a stereo 48 kHz stream in 512-sample blocks and
// reports the real-time factor: seconds of audio per second of CPU.
namespace bench
{
inline constexpr double sampleRate = 48000.0;
inline constexpr int blockSize = 512;
inline constexpr int numChannels = 2;

inline juce::AudioBuffer<float> programme (int numSamples = blockSize)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, 0.4f * std::sin (0.05f * (float) i) + dist (rng));
    return b;
}

template <typename Fn>
void runRealTime (benchmark::State& state, Fn&& process)
{
    const auto source = programme();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    for (auto _ : state)
    {
        // Fresh input each block (the copy costs far less than any block).
        block.makeCopyOf (source, true);
        process (block);
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
} // namespace bench

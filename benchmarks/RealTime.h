#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <random>

// Runs `process(block)` on a 48 kHz stream (stereo, 512-sample blocks unless
// asked otherwise) and reports the real-time factor: seconds of audio per
// second of CPU.
namespace bench
{
inline constexpr double sampleRate = 48000.0;
inline constexpr int blockSize = 512;
inline constexpr int numChannels = 2;

inline juce::AudioBuffer<float> programme (int numSamples = blockSize, int channels = numChannels)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, 0.4f * std::sin (0.05f * (float) i) + dist (rng));
    return b;
}

// `worstBlock` also times every block and reports the slowest against the mean
// (wall clock, so it includes whatever else the machine does).
template <typename Fn>
void runRealTime (benchmark::State& state, Fn&& process, int channels = numChannels, int block = blockSize,
                  bool worstBlock = false)
{
    // A block-length cycle of the programme, so short blocks see the same signal.
    const auto source = programme (blockSize, channels);
    juce::AudioBuffer<float> buffer (channels, block);
    int offset = 0;
    double worst = 0.0, total = 0.0;
    for (auto _ : state)
    {
        // Fresh input each block (the copy costs far less than any block).
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, source, ch, offset, block);
        offset = (offset + block) % blockSize;
        if (worstBlock)
        {
            const auto start = std::chrono::steady_clock::now();
            process (buffer);
            const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
            worst = std::max (worst, us);
            total += us;
        }
        else
        {
            process (buffer);
        }
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] = benchmark::Counter ((double) block / sampleRate * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
    if (worstBlock && state.iterations() > 0)
    {
        state.counters["worst_us"] = worst;
        state.counters["mean_us"] = total / (double) state.iterations();
    }
}
} // namespace bench

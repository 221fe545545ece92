#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace ndsp
{
// sum[i] = the sum over j < numTaps of (a[i + j] + a[i + h - j]) x taps[j],
// for i < n, as a half-band stage adds its symmetric taps (ascending j, from
// zero). Runs on the widest vectors the processor has unless `wide` is false;
// both give the same sums to the bit.
void pairedTapSums (const float* a, int h, const float* taps, int numTaps, float* sum, int n, bool wide = true) noexcept;

// The framework's whole-sample latency compensation after its oversampling
// stages: a first-order Thiran allpass of 0.618 to 1.618 samples, computed as
// the framework's delay line computes it, without the line's ring buffer.
class FractionalDelay
{
public:
    // The delay the framework adds to the cascade's latency (0: none).
    static float compensationFor (float latency) noexcept;

    void setDelay (float samples) noexcept;
    float getDelay() const noexcept { return delay; }
    void reset() noexcept;
    void process (float* x, int channel, int numSamples) noexcept;
    // The first `channels` (1 or 2) of a block: two channels' recursions run
    // side by side in one loop (the same samples as one after the other).
    void process (float* const* x, int channels, int numSamples) noexcept;

private:
    float delay = 0.0f, alpha = 0.0f;
    std::array<float, 2> lastIn {}, lastOut {};
};

// The framework's cascade of 2x half-band equiripple FIR stages with integer
// latency, computed the same way sample for sample (same designs, the same
// sums in the same order, the same fractional delay), but without its
// per-sample shifting of the filter state: each block's taps run over a
// linear history, one tap at a time across the whole block, which vectorises.
class HalfBandFirCascade
{
public:
    struct StageSpec
    {
        float transitionUp, stopbandUpDb, transitionDown, stopbandDownDb;
    };

    // Allocates: call from prepare.
    void prepare (int numChannels, const std::vector<StageSpec>& stages, int maxBlockSize);
    void reset() noexcept;

    // Up-samples the first numChannels channels of the block into the
    // cascade's own buffer and returns a view of it (factor x the samples).
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& block) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& block) noexcept;

    float getLatencyInSamples() const noexcept { return latency + delay.getDelay(); }
    int getFactor() const noexcept { return factor; }

private:
    struct Stage
    {
        std::vector<float> upTaps, downTaps; // the even taps, in the order the sums use them
        float centreTap = 0.0f;      // the up filter's, for the odd outputs
        float downCentreTap = 0.0f;  // the down filter's, for the odd inputs
        int upOddTap = 0;            // history index of the odd outputs' input
        int upHistory = 0, downHistory = 0;  // inputs each sum reaches back
        int oddDelay = 0;                    // the down filter's centre path, in output samples
        int maxInput = 0;                    // samples in at this stage's base rate
        juce::AudioBuffer<float> upScratch, downScratch, oddRing, output;
        std::vector<int> oddPos;
        float latency = 0.0f;

        void up (const float* in, float* out, int ch, int n, std::vector<float>& acc) noexcept;
        void down (const float* in, float* out, int ch, int n, std::vector<float>& acc) noexcept;
    };

    std::vector<Stage> stages;
    std::vector<float> accumulator;
    FractionalDelay delay;
    int numChannels = 1;
    int factor = 1;
    float latency = 0.0f;
};
} // namespace ndsp

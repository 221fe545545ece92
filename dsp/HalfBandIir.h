#pragma once

#include "HalfBandFir.h"
#include "Iir.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace ndsp
{
// The framework's cascade of 2x polyphase IIR half-band stages with integer
// latency, computed the same way sample for sample (same allpass sections,
// the same sums in the same order, the same snapping of tiny states to zero
// after each block, the same fractional delay), but with the filter state in
// registers and both channels' two allpass paths in the four lanes of one
// vector: the framework keeps the state in memory and runs the four chains
// one after another.
class HalfBandIirCascade
{
public:
    using StageSpec = HalfBandFirCascade::StageSpec;

    // Allocates: call from prepare. At most two channels.
    void prepare (int numChannels, const std::vector<StageSpec>& stages, int maxBlockSize);
    void reset() noexcept;

    // Up-samples the first numChannels channels of the block into the
    // cascade's own buffer and returns a view of it (factor x the samples).
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& block) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& block) noexcept;

    float getLatencyInSamples() const noexcept { return latency; }
    // Whether the kernels may run in their AVX copy where the processor has
    // it (on by default; the samples are the same either way).
    void useWideVectors (bool w) noexcept { wide = w; }
    int getFactor() const noexcept { return factor; }

    // One lane per chain: the direct and the delayed path of the first
    // channel, then of the second.
    using Lanes = FloatLanes;

private:
    struct Direction
    {
        // Per section, the lanes' allpass coefficients; a path with fewer
        // sections than the other is padded with 1, which passes a finite
        // sample unchanged and keeps its state at exactly zero.
        std::vector<Lanes> coefficients;
        std::vector<Lanes> state;
    };
    struct Stage
    {
        Direction up, down;
        Lanes downDelay {}; // the delayed path's previous output, per channel in lanes 1 and 3
        juce::AudioBuffer<float> output; // 2 x the stage's input
    };

    std::vector<Stage> stages;
    FractionalDelay delay;
    int numChannels = 1;
    int factor = 1;
    float latency = 0.0f;
    bool wide = true;
};
} // namespace ndsp

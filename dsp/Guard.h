#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// One bad sample or parameter value must not break a block for good: every
// block runs its input through silenceNonFinite before it reaches any state,
// and resets itself when its output still turns non-finite. Setters clamp
// with clampedOr. The scan is a branch-free pass over the block's samples.
namespace ndsp
{
// value clamped to [lo, hi]; a non-finite value leaves `current` in place.
template <typename T>
constexpr T clampedOr (T value, T lo, T hi, T current) noexcept
{
    return std::isfinite (value) ? std::clamp (value, lo, hi) : current;
}

// For readers that may not change their input (meters).
inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// Whether any sample is infinite or NaN (Guard.cpp: a branch-free scan, with
// an eight-lane copy where the processor has one).
bool anyNonFinite (const float* data, int numSamples) noexcept;

// Replaces every non-finite sample with 0; true when there was one.
inline bool silenceNonFinite (float* data, int numSamples) noexcept
{
    if (! anyNonFinite (data, numSamples))
        return false;
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (data[i]))
            data[i] = 0.0f;
    return true;
}

inline bool silenceNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    bool found = false;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        found |= silenceNonFinite (buffer.getWritePointer (ch), buffer.getNumSamples());
    return found;
}

inline bool silenceNonFinite (const juce::dsp::AudioBlock<float>& block) noexcept
{
    bool found = false;
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
        found |= silenceNonFinite (block.getChannelPointer (ch), (int) block.getNumSamples());
    return found;
}

// The first line of every block's process: cleans the input now and, when
// the output has still turned non-finite at the end (state gone bad anyway),
// silences it and resets the block.
template <typename Audio, typename Block>
class ProcessGuard
{
public:
    ProcessGuard (Audio& a, Block& b) noexcept : audio (a), block (b) { silenceNonFinite (audio); }
    ~ProcessGuard()
    {
        if (silenceNonFinite (audio))
            block.reset();
    }
    ProcessGuard (const ProcessGuard&) = delete;
    ProcessGuard& operator= (const ProcessGuard&) = delete;

private:
    Audio& audio;
    Block& block;
};
} // namespace ndsp

#include "Saturator.h"

#include "Guard.h"
#include "Maths.h"

#include <cmath>

namespace ndsp
{
namespace
{
// tanh(0.18): keeps the biased curve at 0 for a zero input.
constexpr float biasedOffset = 0.178072f;
constexpr float bias = 0.18f;
} // namespace

float Saturator::shape (int curveIndex, float u) noexcept
{
    switch (curveIndex)
    {
        case 1: return tanhApprox (u + bias) - biasedOffset;
        case 2: return u > 1.0f ? 1.0f : (u < -1.0f ? -1.0f : 1.5f * u - 0.5f * u * u * u);
        case 3: return std::atan (1.3f * u) * 0.63662f;
        default: return tanhApprox (u);
    }
}

void Saturator::prepare (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.0) || newSampleRate == sampleRate)
        return;

    sampleRate = newSampleRate;
    dcCoef = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 10.0 / sampleRate);
}

void Saturator::reset() noexcept
{
    dcPrev.fill (0.0f);
    dcState.fill (0.0f);
}

void Saturator::setDrive (float newDrive, float newWetMix) noexcept
{
    drive = clampedOr (newDrive, 0.0f, 100.0f, drive);
    wetMix = clampedOr (newWetMix, 0.0f, 1.0f, wetMix);
    const float unity = std::abs (shape (curve, drive * inputGain));
    makeupGain = unity <= 1.0e-4f ? 1.0f : 1.0f / unity;
}

void Saturator::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    if (wetMix <= 1.0e-4f)
    {
        reset();
        return;
    }

    const float gainIn = drive * inputGain;
    const int numSamples = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        if (curve == 1 && ch < maxBlockedChannels)
        {
            // One-pole DC blocker on the difference: the bias's offset must not reach the mix.
            float prev = dcPrev[(size_t) ch];
            float state = dcState[(size_t) ch];
            for (int i = 0; i < numSamples; ++i)
            {
                const float g = shape (1, gainIn * x[i]) * makeupGain - x[i];
                state = state * dcCoef + (g - prev);
                prev = g;
                x[i] += wetMix * state;
            }
            dcPrev[(size_t) ch] = prev;
            dcState[(size_t) ch] = state;
            continue;
        }

        // Channels beyond the blocker's eight keep the biased curve without it.
        for (int i = 0; i < numSamples; ++i)
            x[i] += wetMix * (shape (curve, gainIn * x[i]) * makeupGain - x[i]);
    }
}
} // namespace ndsp

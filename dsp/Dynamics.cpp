#include "Dynamics.h"

#include "Maths.h"

#include <algorithm>
#include <cmath>

namespace ndsp
{
void KneeCompressor::prepare (double sampleRate, float attackMs, float releaseMs)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    attackCoef = (float) retentionPerSample (0.001 * attackMs, fs);
    releaseCoef = (float) retentionPerSample (0.001 * releaseMs, fs);
    slowReleaseCoef = (float) retentionPerSample (0.004 * releaseMs, fs);
    reset();
}

void KneeCompressor::reset() noexcept
{
    envelopeDb = -120.0f;
    gainReductionDb = 0.0f;
}

void KneeCompressor::setCurve (float newThresholdDb, float ratio, float newKneeDb, float newMakeupDb) noexcept
{
    thresholdDb = newThresholdDb;
    slope = 1.0f / std::max (ratio, 1.0f) - 1.0f;
    kneeDb = std::max (newKneeDb, 0.0f);
    makeupDb = newMakeupDb;
}

float KneeCompressor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int chans = buffer.getNumChannels();
    float* c0 = chans > 0 ? buffer.getWritePointer (0) : nullptr;
    float* c1 = chans > 1 ? buffer.getWritePointer (1) : nullptr;
    if (c0 == nullptr)
        return 0.0f;

    const float halfKnee = 0.5f * kneeDb;
    float deepest = 0.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float x = c1 != nullptr ? std::max (std::abs (c0[i]), std::abs (c1[i])) : std::abs (c0[i]);
        // A non-finite sample must not stick in the detector for good.
        const float level = std::isfinite (x) ? 20.0f * std::log10 (std::max (x, 1e-6f)) : 0.0f;
        const float k = level > envelopeDb ? attackCoef : (gainReductionDb < -3.0f ? slowReleaseCoef : releaseCoef);
        envelopeDb = level + (envelopeDb - level) * k;

        const float over = envelopeDb - thresholdDb;
        if (halfKnee > 0.0f && std::abs (over) <= halfKnee)
            gainReductionDb = slope * (over + halfKnee) * (over + halfKnee) / (2.0f * kneeDb);
        else if (over > halfKnee)
            gainReductionDb = slope * over;
        else
            gainReductionDb = 0.0f;
        deepest = std::min (deepest, gainReductionDb);

        const float totalDb = gainReductionDb + makeupDb;
        const float gain = totalDb <= -100.0f ? 0.0f : std::pow (10.0f, totalDb / 20.0f);
        c0[i] *= gain;
        if (c1 != nullptr)
            c1[i] *= gain;
    }
    return deepest;
}
} // namespace ndsp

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
    return process (chans > 0 ? buffer.getWritePointer (0) : nullptr, chans > 1 ? buffer.getWritePointer (1) : nullptr,
                    buffer.getNumSamples());
}

float KneeCompressor::processFollowing (juce::AudioBuffer<float>& buffer, WindowPeakTracker& follow, float depthDb,
                                        float lowestDb, float highestDb) noexcept
{
    const int chans = buffer.getNumChannels();
    float* c0 = chans > 0 ? buffer.getWritePointer (0) : nullptr;
    float* c1 = chans > 1 ? buffer.getWritePointer (1) : nullptr;
    const int n = buffer.getNumSamples();
    if (c0 == nullptr)
        return 0.0f;

    float deepest = 0.0f;
    for (int done = 0; done < n;)
    {
        const int len = std::min (n - done, follow.samplesLeftInWindow());
        thresholdDb = std::clamp (follow.getLevelDb() - depthDb, lowestDb, highestDb);
        float* l = c0 + done;
        float* r = c1 != nullptr ? c1 + done : nullptr;
        follow.push (l, r, len);
        deepest = std::min (deepest, process (l, r, len));
        done += len;
    }
    return deepest;
}

float KneeCompressor::process (float* c0, float* c1, int numSamples) noexcept
{
    if (c0 == nullptr)
        return 0.0f;

    // dB = 20 log10 x = (20 log10 2) log2 x; gain = 10^(dB / 20) = e^(dB ln 10 / 20).
    constexpr float dbPerOctave = 6.02059991f, nepersPerDb = 0.115129255f;
    const float halfKnee = 0.5f * kneeDb;
    float deepest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = c1 != nullptr ? std::max (std::abs (c0[i]), std::abs (c1[i])) : std::abs (c0[i]);
        // A non-finite sample must not stick in the detector for good.
        const float level = std::isfinite (x) ? dbPerOctave * log2Approx (std::max (x, 1e-6f)) : 0.0f;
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
        const float gain = totalDb <= -100.0f ? 0.0f : expApprox (totalDb * nepersPerDb);
        c0[i] *= gain;
        if (c1 != nullptr)
            c1[i] *= gain;
    }
    return deepest;
}

void WindowPeakTracker::prepare (double sampleRate, double windowSeconds, double riseSeconds, double fallSeconds,
                                 float gateDb, float newStartDb)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    windowLength = std::max (1, (int) std::lround (fs * windowSeconds));
    riseCoef = (float) std::exp (-windowLength / (fs * riseSeconds));
    fallCoef = (float) std::exp (-windowLength / (fs * fallSeconds));
    gate = std::pow (10.0f, gateDb / 20.0f);
    startDb = newStartDb;
    reset();
}

void WindowPeakTracker::reset() noexcept
{
    windowFill = 0;
    windowPeak = 0.0f;
    levelDb = startDb;
}

void WindowPeakTracker::push (const float* c0, const float* c1, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, windowLength - windowFill);
        float peak = windowPeak;
        for (int i = done; i < done + n; ++i)
        {
            const float x = c0 == nullptr ? 0.0f
                                          : (c1 != nullptr ? std::max (std::abs (c0[i]), std::abs (c1[i])) : std::abs (c0[i]));
            if (x > peak && std::isfinite (x))
                peak = x;
        }
        windowPeak = peak;
        windowFill += n;
        done += n;
        if (windowFill < windowLength)
            break;

        if (windowPeak > gate)
        {
            const float l = 20.0f * std::log10 (windowPeak);
            levelDb = l + (levelDb - l) * (l > levelDb ? riseCoef : fallCoef);
        }
        windowFill = 0;
        windowPeak = 0.0f;
    }
}
} // namespace ndsp

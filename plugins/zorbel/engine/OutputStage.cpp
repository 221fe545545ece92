#include "OutputStage.h"

#include "dsp/Guard.h"

#include <cmath>

namespace zorbel
{
void OutputStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    truePeak.prepare (sampleRate, 2);
    loudness.prepare (sampleRate, 2);
    correlation.prepare (sampleRate, 2);
    dcCoef = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 5.0 / sampleRate);
    guardRecovery = (float) (1.0 - std::exp (-1.0 / (0.12 * sampleRate)));
    reset();
}

void OutputStage::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
        dcX[ch] = dcY[ch] = 0.0f;
    matchGain = 1.0f;
    peakGuardGain = 1.0f;
}

float OutputStage::process (juce::AudioBuffer<float>& bus, juce::AudioBuffer<float>& host, int n, float outGainDb,
                           bool bypass, bool match, bool songRunning) noexcept
{
    juce::AudioBuffer<float> view (bus.getArrayOfWritePointers(), 2, n);
    // A non-finite sample never reaches the blocker's or the meters' state.
    ndsp::silenceNonFinite (view);
    float* left = view.getWritePointer (0);
    float* right = view.getWritePointer (1);

    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = view.getWritePointer (ch);
        float x1 = dcX[ch], y1 = dcY[ch];
        for (int i = 0; i < n; ++i)
        {
            const float y = x[i] - x1 + dcCoef * y1;
            x1 = x[i];
            y1 = y;
            x[i] = y;
        }
        dcX[ch] = x1;
        dcY[ch] = y1;
    }

    // Measured before the match gain, so the correction aims the output at -16.
    const float momentary = loudness.process (view);
    if (match)
    {
        // Silence holds the gain instead of letting it run up.
        if (momentary > -60.0f)
        {
            const float target = juce::Decibels::decibelsToGain (juce::jlimit (-12.0f, 12.0f, -16.0f - momentary));
            matchGain += (target - matchGain) * 0.05f;
        }
    }
    else
    {
        matchGain += (1.0f - matchGain) * 0.05f;
    }

    const float gain = (outGainDb <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (outGainDb, -1000.0f)) * matchGain;
    const float target = bypass ? 0.0f : 1.0f;
    for (int i = 0; i < n; ++i)
    {
        bypassGain += (target - bypassGain) * 0.002f;
        const float g = gain * bypassGain;
        left[i] *= g;
        right[i] *= g;
    }

    // Only a running song is held under the ceiling; otherwise the gain just
    // recovers toward 1.
    for (int i = 0; i < n; ++i)
    {
        peakGuardGain += (1.0f - peakGuardGain) * guardRecovery;
        const float p = std::max (std::abs (left[i]), std::abs (right[i]));
        if (songRunning && peakGuardGain * p > guardCeiling)
            peakGuardGain = guardCeiling / p;
        left[i] *= peakGuardGain;
        right[i] *= peakGuardGain;
    }

    truePeak.process (view);
    correlation.process (view);
    const float peak = view.getMagnitude (0, n);

    // A mono host gets the average of the two channels; every channel after
    // the first gets the right one.
    const int channels = host.getNumChannels();
    if (channels == 1)
    {
        host.copyFrom (0, 0, view, 0, 0, n);
        host.addFrom (0, 0, view, 1, 0, n);
        host.applyGain (0, 0, n, 0.5f);
    }
    else if (channels > 1)
    {
        host.copyFrom (0, 0, view, 0, 0, n);
        for (int ch = 1; ch < channels; ++ch)
            host.copyFrom (ch, 0, view, 1, 0, n);
    }
    return peak;
}
} // namespace zorbel

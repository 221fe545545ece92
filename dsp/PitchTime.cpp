#include "PitchTime.h"

#include "Guard.h"

#include "Maths.h"
#include "Ring.h"

namespace ndsp
{

//==============================================================================
void PitchShifter::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    windowLength = std::max (2, (int) (0.06 * sampleRate));
    ringLength = 2 * windowLength + 16;
    for (auto& ring : rings)
        ring.assign ((size_t) ringLength, 0.0f);
    writePos = 0;
    phase = 0.0f;
}

void PitchShifter::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    phase = 0.0f;
}

void PitchShifter::process (juce::AudioBuffer<float>& buffer, float mix) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (n <= 0 || numSamples <= 0 || rings[0].empty())
        return;

    constexpr float pi = juce::MathConstants<float>::pi;
    const auto w = (float) windowLength;
    const auto ringLen = (float) ringLength;
    const float step = 1.0f - ratio;
    const float dry = 1.0f - mix;

    std::array<float*, 2> channels {};
    for (int ch = 0; ch < n; ++ch)
        channels[(size_t) ch] = buffer.getWritePointer (ch);

    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < n; ++ch)
            rings[(size_t) ch][(size_t) writePos] = channels[(size_t) ch][i];

        const float a = phase;
        float b = a + 0.5f * w;
        if (b >= w)
            b -= w;

        // pi x (a / w) keeps the unity-ratio tap gains exactly 0 and 1.
        const float gainA = std::sin (pi * (a / w));
        const float gainB = std::sin (pi * (b / w));
        const float readA = wrapInto ((float) writePos - a, ringLen);
        const float readB = wrapInto ((float) writePos - b, ringLen);

        for (int ch = 0; ch < n; ++ch)
        {
            const float* ring = rings[(size_t) ch].data();
            const float wet = readLinear (ring, ringLength, readA) * gainA + readLinear (ring, ringLength, readB) * gainB;
            float& sample = channels[(size_t) ch][i];
            // This form keeps mix 0 and mix 1 bit-exact.
            sample = sample * dry + wet * mix;
        }

        phase += step;
        if (phase >= w)
            phase -= w;
        else if (phase < 0.0f)
            phase += w;
        if (! (phase >= 0.0f && phase < w)) // ratios beyond a window per sample
        {
            phase = std::fmod (phase, w);
            if (phase < 0.0f)
                phase += w;
            if (! (phase >= 0.0f && phase < w))
                phase = 0.0f;
        }

        if (++writePos >= ringLength)
            writePos = 0;
    }
}

//==============================================================================
void ModDelay::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    ringLength = std::max (4, (int) (0.2 * sampleRate) + 4);
    for (auto& ring : rings)
        ring.assign ((size_t) ringLength, 0.0f);
    for (auto& lfo : lfos)
        lfo.sampleRate = sampleRate;
    writePos = 0;
    lfos[0].phase = 0.0f;
    lfos[1].phase = 0.25f;
}

void ModDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    lfos[0].phase = 0.0f;
    lfos[1].phase = 0.25f;
}

void ModDelay::followInput (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // While the wet share is off the rings keep taking the input (without
    // feedback), so a later resume plays recent audio, not what preceded the pause.
    const int numSamples = buffer.getNumSamples();
    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < n; ++ch)
            rings[(size_t) ch][(size_t) writePos] = buffer.getSample (ch, i);
        if (++writePos >= ringLength)
            writePos = 0;
    }
}

void ModDelay::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    if (rings[0].empty())
        return;

    const int n = std::min (buffer.getNumChannels(), numChannels);
    if (mix <= 0.0001f)
    {
        followInput (buffer, n);
        return;
    }

    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    const auto ringLen = (float) ringLength;
    const float maxDelay = ringLen - 2.0f;
    std::array<float*, 2> channels {};
    for (int ch = 0; ch < n; ++ch)
        channels[(size_t) ch] = buffer.getWritePointer (ch);

    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < n; ++ch)
        {
            const float s = lfos[(size_t) ch].next();
            const float d = juce::jlimit (1.0f, maxDelay, baseDelay + depth * s);
            float r = (float) writePos - d;
            if (r < 0.0f)
                r += ringLen;

            auto& ring = rings[(size_t) ch];
            const float v = readLinear (ring.data(), ringLength, r);
            float& sample = channels[(size_t) ch][i];
            const float x = sample;
            ring[(size_t) writePos] = x + feedback * v;
            sample = (1.0f - mix) * x + mix * v;
        }

        if (++writePos >= ringLength)
            writePos = 0;
    }
}
} // namespace ndsp

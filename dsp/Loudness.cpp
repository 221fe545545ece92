#include "Loudness.h"

#include "Guard.h"

#include "Maths.h"
#include "Meters.h"

namespace ndsp
{
void EnvelopeFollower::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    updateCoefficients();
}

void EnvelopeFollower::setTimes (float newAttackMs, float newReleaseMs) noexcept
{
    attackMs = clampedOr (newAttackMs, 0.01f, 10000.0f, attackMs);
    releaseMs = clampedOr (newReleaseMs, 0.01f, 10000.0f, releaseMs);
    updateCoefficients();
}

void EnvelopeFollower::updateCoefficients() noexcept
{
    attackCoef = std::exp (-1.0f / (float) (0.001 * attackMs * sampleRate));
    releaseCoef = std::exp (-1.0f / (float) (0.001 * releaseMs * sampleRate));
}

void EnvelopeFollower::stepAll (const float* input, int numSamples) noexcept
{
    // The envelope and coefficients in registers, and the choice between
    // them a select rather than a branch the signal would keep mispredicting.
    const float attack = attackCoef, release = releaseCoef;
    float e = env;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = input[i];
        const float k = x > e ? attack : release;
        e = x + (e - x) * k;
    }
    env = e;
}

void EnvelopeFollower::stepTogether (EnvelopeFollower* const* followers, int count, const float* const* inputs,
                                     float* const* envelopes, int numSamples) noexcept
{
    count = std::clamp (count, 0, 4);
    if (count == 0)
        return;
    // Unused lanes run a copy of the first follower and are dropped.
    FloatLanes attack {}, release {}, env {};
    const float* in[4];
    for (int k = 0; k < 4; ++k)
    {
        const auto& f = *followers[k < count ? k : 0];
        attack[k] = f.attackCoef;
        release[k] = f.releaseCoef;
        env[k] = f.env;
        in[k] = inputs[k < count ? k : 0];
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const FloatLanes x { in[0][i], in[1][i], in[2][i], in[3][i] };
        const FloatLanes k = x > env ? attack : release;
        env = x + (env - x) * k;
        for (int lane = 0; lane < count; ++lane)
            envelopes[lane][i] = env[lane];
    }
    for (int k = 0; k < count; ++k)
        followers[k]->env = env[k];
}

//==============================================================================
LoudnessMatcher::LoudnessMatcher() = default;

void LoudnessMatcher::prepare (double sampleRate, int)
{
    inFollower.prepare (sampleRate);
    outFollower.prepare (sampleRate);

    const auto pre = KWeighting::makePreFilter (sampleRate);
    const auto rlb = KWeighting::makeRlbFilter (sampleRate);
    for (auto* filters : { &inPreFilter, &outPreFilter })
        for (auto& f : *filters)
            f.coefficients = pre;
    for (auto* filters : { &inRlbFilter, &outRlbFilter })
        for (auto& f : *filters)
            f.coefficients = rlb;

    bypassGainCoef = (float) retentionPerSample (0.12, sampleRate);
    matchRatioCoef = (float) retentionPerSample (0.4, sampleRate);
    reset();
}

void LoudnessMatcher::reset()
{
    inFollower.reset();
    outFollower.reset();
    bypassGain = 1.0f;
    matchRatio = 1.0f;
    for (auto* filters : { &inPreFilter, &inRlbFilter, &outPreFilter, &outRlbFilter })
        for (auto& f : *filters)
            f.reset();
}

float LoudnessMatcher::measure (const juce::AudioBuffer<float>& buffer, EnvelopeFollower& follower,
                                FilterPair& preFilters, FilterPair& rlbFilters) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return 0.0f;

    const int n = std::min (buffer.getNumChannels(), 2);
    // Dividing by 1 or 2 is multiplying by 1 or 0.5: the same results.
    const float perChannel = n > 1 ? 0.5f : 1.0f;

    if (n == 0)
    {
        for (int i = 0; i < numSamples; ++i)
            follower.step (0.0f);
    }
    else
    {
        // The weighted powers of a stretch first, the follower over them after.
        constexpr int chunk = 256;
        float powers[chunk];
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int len = std::min (chunk, numSamples - start);
            const float* x[2] = { buffer.getReadPointer (0) + start, n > 1 ? buffer.getReadPointer (1) + start : nullptr };
            int i = 0;
            KWeighting::run (preFilters, rlbFilters, x, n, len, [&] (float left, float right) {
                float s = 0.0f;
                s += left * left;
                if (n == 2)
                    s += right * right;
                powers[i++] = s * perChannel;
            });
            follower.stepAll (powers, len);
        }
    }

    return std::sqrt (std::max (follower.getEnvelope(), 0.0f));
}

void LoudnessMatcher::measureInput (const juce::AudioBuffer<float>& input) noexcept
{
    inLevel = measure (input, inFollower, inPreFilter, inRlbFilter);
}

void LoudnessMatcher::updateRatio (const juce::AudioBuffer<float>& output) noexcept
{
    const float out = measure (output, outFollower, outPreFilter, outRlbFilter);
    if (! (out > 1e-5f && inLevel > 1e-5f))
        return;

    const float r = std::clamp (out / inLevel, 0.1f, 4.0f);
    matchRatio = r + (matchRatio - r) * std::pow (matchRatioCoef, (float) output.getNumSamples());
}

void LoudnessMatcher::applyBypass (juce::AudioBuffer<float>& dry, bool matchOn) noexcept
{
    const float target = matchOn ? matchRatio : 1.0f;
    const int numChannels = dry.getNumChannels();

    for (int i = 0; i < dry.getNumSamples(); ++i)
    {
        bypassGain = target + (bypassGain - target) * bypassGainCoef;
        for (int ch = 0; ch < numChannels; ++ch)
            dry.getWritePointer (ch)[i] *= bypassGain;
    }
}
} // namespace ndsp

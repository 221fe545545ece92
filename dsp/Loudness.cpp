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
    const float d = (float) std::max (n, 1);

    // The filters' taps and state in locals, so the loop keeps them in registers.
    std::array<IirSection::Taps, 2> pre, rlb;
    std::array<float, 4> pState {}, rState {};
    std::array<const float*, 2> x {};
    for (int ch = 0; ch < n; ++ch)
    {
        const auto c = (size_t) ch;
        pre[c] = preFilters[c].taps();
        rlb[c] = rlbFilters[c].taps();
        pState[2 * c] = preFilters[c].s1;
        pState[2 * c + 1] = preFilters[c].s2;
        rState[2 * c] = rlbFilters[c].s1;
        rState[2 * c + 1] = rlbFilters[c].s2;
        x[c] = buffer.getReadPointer (ch);
    }
    const auto weighted = [&] (size_t c, int i) {
        const float y = rlb[c].step (pre[c].step (finiteOrZero (x[c][i]), pState[2 * c], pState[2 * c + 1]),
                                     rState[2 * c], rState[2 * c + 1]);
        return y * y;
    };

    if (n == 2)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float s = 0.0f;
            s += weighted (0, i);
            s += weighted (1, i);
            follower.step (s / d);
        }
    }
    else if (n == 1)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float s = 0.0f;
            s += weighted (0, i);
            follower.step (s / d);
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            follower.step (0.0f);
    }

    for (int ch = 0; ch < n; ++ch)
    {
        const auto c = (size_t) ch;
        preFilters[c].s1 = pState[2 * c];
        preFilters[c].s2 = pState[2 * c + 1];
        rlbFilters[c].s1 = rState[2 * c];
        rlbFilters[c].s2 = rState[2 * c + 1];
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

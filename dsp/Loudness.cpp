#include "Loudness.h"

#include "Guard.h"

#include "Maths.h"
#include "Meters.h"
#include "Simd.h"

#include <cstring>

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

NDSP_WIDE_VECTORS void EnvelopeFollower::stepTogether (EnvelopeFollower* const* followers, int count,
                                                       const float* const* inputs, float* const* envelopes,
                                                       int numSamples) noexcept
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
    const auto step = [&] (const FloatLanes& x) {
        const FloatLanes k = x > env ? attack : release;
        env = x + (env - x) * k;
        return env;
    };
    // Four samples at a time: each follower's inputs in one vector, turned
    // so that each step takes one sample of every follower, and the
    // envelopes turned back, instead of a lane at a time. All four samples
    // are read before any is written, so an envelope may still replace its
    // input.
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        FloatLanes r[4];
        for (int k = 0; k < 4; ++k)
            std::memcpy (&r[k], in[k] + i, sizeof (FloatLanes));
        transposeLanes (r[0], r[1], r[2], r[3]);
        for (auto& x : r)
            x = step (x);
        transposeLanes (r[0], r[1], r[2], r[3]);
        for (int lane = 0; lane < count; ++lane)
            std::memcpy (envelopes[lane] + i, &r[lane], sizeof (FloatLanes));
    }
    for (; i < numSamples; ++i)
    {
        step (FloatLanes { in[0][i], in[1][i], in[2][i], in[3][i] });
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
    followOutput (measure (output, outFollower, outPreFilter, outRlbFilter), output.getNumSamples());
}

void LoudnessMatcher::followOutput (float out, int numSamples) noexcept
{
    if (! (out > 1e-5f && inLevel > 1e-5f))
        return;

    const float r = std::clamp (out / inLevel, 0.1f, 4.0f);
    matchRatio = r + (matchRatio - r) * std::pow (matchRatioCoef, (float) numSamples);
}

void LoudnessMatcher::measureInputAndUpdateRatio (const juce::AudioBuffer<float>& input,
                                                  const juce::AudioBuffer<float>& output) noexcept
{
    measureBoth (input, output, nullptr);
}

bool LoudnessMatcher::measureInputAndUpdateRatio (const juce::AudioBuffer<float>& input,
                                                  const juce::AudioBuffer<float>& output, LufsMeter& outputMeter) noexcept
{
    const int numSamples = output.getNumSamples();
    const bool shared = numSamples > 0 && input.getNumSamples() == numSamples && input.getNumChannels() >= 2
                     && output.getNumChannels() >= 2 && outputMeter.weightsLike (outPreFilter, outRlbFilter);
    measureBoth (input, output, shared ? &outputMeter : nullptr);
    if (shared)
    {
        outputMeter.takeWeighting (outPreFilter, outRlbFilter);
        outputMeter.endBlock (2, numSamples);
    }
    return shared;
}

NDSP_WIDE_VECTORS void LoudnessMatcher::measureBoth (const juce::AudioBuffer<float>& input,
                                                     const juce::AudioBuffer<float>& output,
                                                     LufsMeter* outputMeter) noexcept
{
    const int numSamples = output.getNumSamples();
    if (numSamples <= 0 || input.getNumSamples() != numSamples || input.getNumChannels() < 2
        || output.getNumChannels() < 2)
    {
        measureInput (input);
        updateRatio (output);
        return;
    }

    // Lanes: the input's left and right pre-filters, the output's, then the
    // four RLB filters in the same order. As in KWeighting::run, each
    // pre-filter runs one sample ahead of its RLB filter, and a stretch
    // starts with its first sample's pre-filters alone and ends with its last
    // sample's RLB filters alone: lane by lane, each filter's own arithmetic.
    const std::array<IirSection*, 8> sections { &inPreFilter[0],  &inPreFilter[1],  &outPreFilter[0], &outPreFilter[1],
                                                &inRlbFilter[0],  &inRlbFilter[1],  &outRlbFilter[0], &outRlbFilter[1] };
    std::array<IirSection::Taps, 8> taps;
    FloatLanes8 b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, s1 {}, s2 {};
    for (size_t k = 0; k < sections.size(); ++k)
    {
        taps[k] = sections[k]->taps();
        b0[k] = taps[k].b0;
        b1[k] = taps[k].b1;
        b2[k] = taps[k].b2;
        a1[k] = taps[k].a1;
        a2[k] = taps[k].a2;
        s1[k] = sections[k]->s1;
        s2[k] = sections[k]->s2;
    }
    const auto stepAlone = [&] (int k, float x) {
        float u1 = s1[k], u2 = s2[k];
        const float y = taps[(size_t) k].step (x, u1, u2);
        s1[k] = u1;
        s2[k] = u2;
        return y;
    };

    // The followers step side by side too: lanes 0 and 1 the input's, 2 and
    // 3 the output's (the pairs are equal; one of each is kept).
    const auto coefficientsOf = [] (const EnvelopeFollower& in, const EnvelopeFollower& out, bool attack) {
        const float a = attack ? in.attackCoef : in.releaseCoef, b = attack ? out.attackCoef : out.releaseCoef;
        return FloatLanes { a, a, b, b };
    };
    const FloatLanes attack = coefficientsOf (inFollower, outFollower, true);
    const FloatLanes release = coefficientsOf (inFollower, outFollower, false);
    FloatLanes env { inFollower.env, inFollower.env, outFollower.env, outFollower.env };
    // Each measure's power of a sample from its left and right weighted
    // samples (lanes: in left, in right, out left, out right), as measure
    // forms it (the sum over two channels times 0.5), then the step. The
    // output's squares are kept for the meter: y * y, as it forms them.
    constexpr int chunk = 256;
    float outSquares[2][chunk];
    const auto follow = [&] (const FloatLanes& weighted, int i) {
        const FloatLanes squares = weighted * weighted;
        outSquares[0][i] = squares[2];
        outSquares[1][i] = squares[3];
        const FloatLanes swapped { squares[1], squares[0], squares[3], squares[2] };
        const FloatLanes x = (squares + swapped) * 0.5f;
        const FloatLanes k = x > env ? attack : release;
        env = x + (env - x) * k;
    };

    const float* sources[4] = { input.getReadPointer (0), input.getReadPointer (1), output.getReadPointer (0),
                                output.getReadPointer (1) };
    float clean[4][chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < len; ++i)
            {
                const float x = sources[c][start + i];
                clean[c][i] = std::isfinite (x) ? x : 0.0f;
            }

        FloatLanes8 y;
        for (int k = 0; k < 4; ++k)
            y[k] = stepAlone (k, clean[k][0]);
        for (int i = 1; i < len; ++i)
        {
            const FloatLanes8 x { clean[0][i], clean[1][i], clean[2][i], clean[3][i], y[0], y[1], y[2], y[3] };
            y = (b0 * x) + s1;
            s1 = (b1 * x) - (a1 * y) + s2;
            s2 = (b2 * x) - (a2 * y);
            follow (FloatLanes { y[4], y[5], y[6], y[7] }, i - 1);
        }
        FloatLanes last;
        for (int k = 0; k < 4; ++k)
            last[k] = stepAlone (4 + k, y[k]);
        follow (last, len - 1);
        if (outputMeter != nullptr)
            outputMeter->addSquares (outSquares[0], outSquares[1], 2, len);
    }
    inFollower.env = env[0];
    outFollower.env = env[2];

    for (size_t k = 0; k < sections.size(); ++k)
    {
        sections[k]->s1 = s1[k];
        sections[k]->s2 = s2[k];
    }
    inLevel = std::sqrt (std::max (inFollower.getEnvelope(), 0.0f));
    followOutput (std::sqrt (std::max (outFollower.getEnvelope(), 0.0f)), numSamples);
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

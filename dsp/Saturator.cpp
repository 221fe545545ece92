#include "Saturator.h"

#include "Guard.h"
#include "Maths.h"

#include <cmath>

#if NDSP_HAS_AVX2_BUILD
    #include <immintrin.h>
#endif

namespace ndsp
{
namespace
{
// tanh(0.18): keeps the biased curve at 0 for a zero input.
constexpr float biasedOffset = 0.178072f;
constexpr float bias = 0.18f;

// The two tanh curves' loops, the hottest of the saturator. Most stretches
// of a voice drive the curve only near zero, where tanhApprox is its series
// alone: such a stretch skips the exponential form (the same values).
NDSP_WIDEST_VECTORS void mixTanh (float* __restrict x, int numSamples, float gainIn, float makeup, float wet) noexcept
{
    constexpr int stretch = 32;
    int i = 0;
    for (; i + stretch <= numSamples; i += stretch)
    {
        float* __restrict y = x + i;
        int beyond = 0;
        for (int j = 0; j < stretch; ++j)
            beyond |= std::abs (gainIn * y[j]) < tanhSeriesLimit ? 0 : 1;
        if (beyond == 0)
            for (int j = 0; j < stretch; ++j)
                y[j] += wet * (tanhNearZero (gainIn * y[j]) * makeup - y[j]);
        else
            for (int j = 0; j < stretch; ++j)
                y[j] += wet * (tanhApprox (gainIn * y[j]) * makeup - y[j]);
    }
    for (; i < numSamples; ++i)
        x[i] += wet * (tanhApprox (gainIn * x[i]) * makeup - x[i]);
}

#if NDSP_HAS_AVX2_BUILD
// tanhOddSeries on eight lanes.
NDSP_AVX2_BUILD inline __m256 seriesLanes (__m256 a) noexcept
{
    const __m256 sq = _mm256_mul_ps (a, a);
    __m256 q = _mm256_set1_ps (-1382.0f / 155925.0f);
    q = _mm256_add_ps (_mm256_mul_ps (q, sq), _mm256_set1_ps (62.0f / 2835.0f));
    q = _mm256_sub_ps (_mm256_mul_ps (q, sq), _mm256_set1_ps (17.0f / 315.0f));
    q = _mm256_add_ps (_mm256_mul_ps (q, sq), _mm256_set1_ps (2.0f / 15.0f));
    q = _mm256_sub_ps (_mm256_mul_ps (q, sq), _mm256_set1_ps (1.0f / 3.0f));
    return _mm256_add_ps (a, _mm256_mul_ps (_mm256_mul_ps (a, sq), q));
}

// The magnitude's sign from x (a copysign).
NDSP_AVX2_BUILD inline __m256 withSignOf (__m256 magnitude, __m256 x) noexcept
{
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    return _mm256_or_ps (_mm256_andnot_ps (signBit, magnitude), _mm256_and_ps (signBit, x));
}

// tanhApprox on eight lanes, step by step as the scalar form (std::min and
// std::clamp as the compare-and-pick instructions with the same operand
// order, so even a NaN goes the same way).
NDSP_AVX2_BUILD inline __m256 tanhLanes (__m256 x) noexcept
{
    const __m256 a = _mm256_min_ps (_mm256_set1_ps (10.0f), _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x));

    // expApprox (2 a).
    const __m256 twoA = _mm256_mul_ps (_mm256_set1_ps (2.0f), a);
    const __m256 clamped = _mm256_max_ps (_mm256_set1_ps (-80.0f), _mm256_min_ps (_mm256_set1_ps (80.0f), twoA));
    __m256 n, f, p;
    expReduce (clamped, n, f);
    expTaylor7 (f, p);
    const __m256i scale = _mm256_slli_epi32 (_mm256_cvttps_epi32 (_mm256_add_ps (n, _mm256_set1_ps (127.0f))), 23);
    const __m256 e = _mm256_mul_ps (p, _mm256_castsi256_ps (scale));

    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 large = _mm256_sub_ps (one, _mm256_div_ps (_mm256_set1_ps (2.0f), _mm256_add_ps (e, one)));
    const __m256 nearZero = _mm256_cmp_ps (a, _mm256_set1_ps (tanhSeriesLimit), _CMP_LT_OQ);
    return withSignOf (_mm256_blendv_ps (large, seriesLanes (a), nearZero), x);
}

NDSP_AVX2_BUILD inline __m256 mixedLanes (__m256 y, __m256 t, __m256 makeup, __m256 wet) noexcept
{
    return _mm256_add_ps (y, _mm256_mul_ps (wet, _mm256_sub_ps (_mm256_mul_ps (t, makeup), y)));
}

// mixTanh's arithmetic sixteen samples at a time in two vectors taken
// through each step together (the compiler's copy keeps too much in flight
// to stay in registers); sixteen samples all near zero take the series alone.
NDSP_AVX2_BUILD void mixTanhAvx2 (float* x, int numSamples, float gainIn, float makeup, float wet) noexcept
{
    const __m256 g = _mm256_set1_ps (gainIn), m = _mm256_set1_ps (makeup), w = _mm256_set1_ps (wet);
    const __m256 signBit = _mm256_set1_ps (-0.0f), limit = _mm256_set1_ps (tanhSeriesLimit);
    int i = 0;
    for (; i + 16 <= numSamples; i += 16)
    {
        const __m256 y0 = _mm256_loadu_ps (x + i), y1 = _mm256_loadu_ps (x + i + 8);
        const __m256 u0 = _mm256_mul_ps (g, y0), u1 = _mm256_mul_ps (g, y1);
        const __m256 a0 = _mm256_andnot_ps (signBit, u0), a1 = _mm256_andnot_ps (signBit, u1);
        const __m256 below = _mm256_and_ps (_mm256_cmp_ps (a0, limit, _CMP_LT_OQ), _mm256_cmp_ps (a1, limit, _CMP_LT_OQ));
        __m256 t0, t1;
        if (_mm256_movemask_ps (below) == 0xff)
        {
            t0 = withSignOf (seriesLanes (a0), u0);
            t1 = withSignOf (seriesLanes (a1), u1);
        }
        else
        {
            t0 = tanhLanes (u0);
            t1 = tanhLanes (u1);
        }
        _mm256_storeu_ps (x + i, mixedLanes (y0, t0, m, w));
        _mm256_storeu_ps (x + i + 8, mixedLanes (y1, t1, m, w));
    }
    for (; i + 8 <= numSamples; i += 8)
    {
        const __m256 y = _mm256_loadu_ps (x + i);
        _mm256_storeu_ps (x + i, mixedLanes (y, tanhLanes (_mm256_mul_ps (g, y)), m, w));
    }
    for (; i < numSamples; ++i)
        x[i] += wet * (tanhApprox (gainIn * x[i]) * makeup - x[i]);
}
#endif

NDSP_WIDEST_VECTORS void biasedDifferences (const float* __restrict y, float* __restrict g, int len, float gainIn,
                                          float makeup) noexcept
{
    for (int i = 0; i < len; ++i)
        g[i] = (tanhApprox (gainIn * y[i] + bias) - biasedOffset) * makeup - y[i];
}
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

NDSP_WIDEST_VECTORS void Saturator::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    if (wetMix <= 1.0e-4f)
    {
        reset();
        return;
    }

    // Settings in locals and the curve chosen once per block: the block's
    // stores could alias the members, and either would keep the compiler
    // from vectorising the curves.
    const float gainIn = drive * inputGain;
    const float makeup = makeupGain;
    const float wet = wetMix;
    const float coef = dcCoef;
    const int numSamples = buffer.getNumSamples();
    const auto mixIn = [&] (float* x, auto&& curveOf) {
        for (int i = 0; i < numSamples; ++i)
            x[i] += wet * (curveOf (gainIn * x[i]) * makeup - x[i]);
    };
    int firstAlone = 0;
    if (curve == 1 && buffer.getNumChannels() >= 2)
    {
        // As below for the first two channels, their blockers' recursions in
        // one loop so that neither waits on its own previous sample alone.
        constexpr int chunk = 64;
        float gl[chunk], gr[chunk];
        float* xl = buffer.getWritePointer (0);
        float* xr = buffer.getWritePointer (1);
        float prevL = dcPrev[0], stateL = dcState[0], prevR = dcPrev[1], stateR = dcState[1];
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int len = std::min (chunk, numSamples - start);
            float* yl = xl + start;
            float* yr = xr + start;
            biasedDifferences (yl, gl, len, gainIn, makeup);
            biasedDifferences (yr, gr, len, gainIn, makeup);
            for (int i = 0; i < len; ++i)
            {
                stateL = stateL * coef + (gl[i] - prevL);
                stateR = stateR * coef + (gr[i] - prevR);
                prevL = gl[i];
                prevR = gr[i];
                yl[i] += wet * stateL;
                yr[i] += wet * stateR;
            }
        }
        dcPrev[0] = prevL;
        dcState[0] = stateL;
        dcPrev[1] = prevR;
        dcState[1] = stateR;
        firstAlone = 2;
    }
    for (int ch = firstAlone; ch < buffer.getNumChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        if (curve == 1 && ch < maxBlockedChannels)
        {
            // One-pole DC blocker on the difference: the bias's offset must not
            // reach the mix. The differences of a chunk come first (vectorised),
            // then the blocker's recursion.
            constexpr int chunk = 64;
            float g[chunk];
            float prev = dcPrev[(size_t) ch];
            float state = dcState[(size_t) ch];
            for (int start = 0; start < numSamples; start += chunk)
            {
                const int len = std::min (chunk, numSamples - start);
                float* y = x + start;
                biasedDifferences (y, g, len, gainIn, makeup);
                for (int i = 0; i < len; ++i)
                {
                    state = state * coef + (g[i] - prev);
                    prev = g[i];
                    y[i] += wet * state;
                }
            }
            dcPrev[(size_t) ch] = prev;
            dcState[(size_t) ch] = state;
            continue;
        }

        // Channels beyond the blocker's eight keep the biased curve without it.
        switch (curve)
        {
            case 1: mixIn (x, [] (float u) { return shape (1, u); }); break;
            case 2: mixIn (x, [] (float u) { return shape (2, u); }); break;
            case 3: mixIn (x, [] (float u) { return shape (3, u); }); break;
            default:
#if NDSP_HAS_AVX2_BUILD
                // The 16-lane copy of the general loop stays the faster one.
                if (hasAvx2() && ! hasAvx512())
                {
                    mixTanhAvx2 (x, numSamples, gainIn, makeup, wet);
                    break;
                }
#endif
                mixTanh (x, numSamples, gainIn, makeup, wet);
                break;
        }
    }
}
} // namespace ndsp

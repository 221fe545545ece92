#pragma once

#include "Simd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ndsp
{
// Tolerant float comparison. Unlike JUCE 7's helper it compares magnitudes
// (so it works for negative values) and treats non-finite values as equal only
// when they are identical.
template <typename T>
constexpr bool approximatelyEqual (T a, T b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<T>::min()
        || diff <= std::numeric_limits<T>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// Per-sample retention factor of a one-pole smoother with the given time constant.
inline double retentionPerSample (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

inline float gainToDb (float gain, float floorDb = -100.0f) noexcept
{
    return gain > 0.0f ? std::max (floorDb, 20.0f * std::log10 (gain)) : floorDb;
}

// Taylor series of e^f to the 7th power: below float rounding for |f| <= 0.347.
// T is float or a vector of floats (the same operations lane by lane); the
// result comes by reference, as vectors wider than the build's default
// cannot pass by value. In Horner's order: 1/7!, then p = p f + each step
// (loops that interleave several polynomials take the terms from here).
inline constexpr float expTaylorFirst = 1.0f / 5040.0f;
inline constexpr std::array<float, 7> expTaylorSteps { 1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f,
                                                       0.5f, 1.0f, 1.0f };

template <typename T>
[[gnu::always_inline]] inline void expTaylor7 (const T& f, T& p) noexcept
{
    p = T {} + expTaylorFirst;
#pragma GCC unroll 7
    for (const float term : expTaylorSteps)
        p = p * f + term;
}

// e^x's range reduction for x in [-80, 80]: x = n ln2 + f with n whole and
// |f| <= ln2 / 2 (ln2 split so that n ln2 is exact). T as for expTaylor7.
template <typename T>
[[gnu::always_inline]] inline void expReduce (const T& x, T& n, T& f) noexcept
{
    constexpr float roundMagic = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer
    n = (x * 1.44269504f + roundMagic) - roundMagic;
    f = (x - n * 0.693359375f) + n * 2.12194440e-4f;
}

// e^x for x in [-80, 80], within 2 ulp of std::exp. Branch-free, so loops
// over arrays of it vectorise.
inline float expApprox (float x) noexcept
{
    x = std::clamp (x, -80.0f, 80.0f);
    float n, f, p;
    expReduce (x, n, f);
    expTaylor7 (f, p);
    return p * std::bit_cast<float> ((int32_t) (n + 127.0f) << 23);
}

// log2 (x) for a normal float x > 0, within 1e-6 of std::log2. Branch-free,
// so loops over arrays of it vectorise.
inline float log2Approx (float x) noexcept
{
    // x = m 2^e with m in [sqrt (1/2), sqrt (2)), so (m - 1) / (m + 1) stays small.
    const int32_t bits = std::bit_cast<int32_t> (x);
    const int32_t e = (bits - 0x3f3504f3) >> 23;
    const float m = std::bit_cast<float> (bits - (e << 23));
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    // ln m = 2 atanh (s), its series to s^9.
    float p = 2.0f / 9.0f;
    p = p * s2 + 2.0f / 7.0f;
    p = p * s2 + 2.0f / 5.0f;
    p = p * s2 + 2.0f / 3.0f;
    p = p * s2 + 2.0f;
    return (float) e + s * p * 1.44269504f;
}

// tanh (x) - tanh (x / 2) from one exponential and one division: with
// e = exp |x| it is 2 e (e - 1) / ((e + 1) (e^2 + 1)); absolute error below 3e-7.
inline float tanhMinusHalf (float x) noexcept
{
    // Beyond |x| = 20 both are 1 in float; the denominator stays finite.
    const float e = expApprox (std::min (std::abs (x), 20.0f));
    const float d = (2.0f * e) * (e - 1.0f) / ((e + 1.0f) * (e * e + 1.0f));
    return std::copysign (d, x);
}

// tanh (x) within 2.1e-7 relative error of it (the library's float tanh is
// within 2e-7): an odd series below |x| = 0.4, where 1 - 2 / (e^2x + 1)
// would cancel, the exponential form above. Branch-free, so loops over
// arrays of it vectorise.
inline constexpr float tanhSeriesLimit = 0.4f;

// tanh (a) for 0 <= a < tanhSeriesLimit: the Taylor series to a^11, whose next
// term is below float rounding there.
inline float tanhOddSeries (float a) noexcept
{
    const float s = a * a;
    float p = -1382.0f / 155925.0f;
    p = p * s + 62.0f / 2835.0f;
    p = p * s - 17.0f / 315.0f;
    p = p * s + 2.0f / 15.0f;
    p = p * s - 1.0f / 3.0f;
    return a + a * s * p;
}

inline float tanhApprox (float x) noexcept
{
    // Beyond |x| = 10 tanh is 1 in float.
    const float a = std::min (std::abs (x), 10.0f);
    const float e = expApprox (2.0f * a);
    const float large = 1.0f - 2.0f / (e + 1.0f);
    const float small = tanhOddSeries (a);
    return std::copysign (a < tanhSeriesLimit ? small : large, x);
}

// tanhApprox (x) to the bit where |x| < tanhSeriesLimit, without its
// exponential form: a loop whose inputs all lie there may take it instead.
inline float tanhNearZero (float x) noexcept
{
    return std::copysign (tanhOddSeries (std::abs (x)), x);
}

inline int clampChannels (int numChannels) noexcept
{
    return std::clamp (numChannels, 1, 2);
}
} // namespace ndsp

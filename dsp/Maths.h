#pragma once

#include <algorithm>
#include <cmath>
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

inline int clampChannels (int numChannels) noexcept
{
    return std::clamp (numChannels, 1, 2);
}
} // namespace ndsp

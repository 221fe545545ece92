/*
 * Estimates a key from the weight each pitch class has gathered. detect tries 24 candidates,
 * twelve tonics in major and minor; score correlates the histogram with the ratings from profile,
 * rotated to the tonic. foundMessage words a choice for display.
 */
#include "AutoKey.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace omb::autokey
{
namespace
{
    // Krumhansl and Kessler's probe-tone ratings, tonic first.
    constexpr std::array<double, 12> majorRatings { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
    constexpr std::array<double, 12> minorRatings { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

    // With the mean taken out the twelve values sum to zero, as the correlation in score needs.
    std::array<double, 12> centred (const std::array<double, 12>& ratings)
    {
        double mean = 0.0;
        for (auto r : ratings)
            mean += r;
        mean /= 12.0;
        auto c = ratings;
        for (auto& v : c)
            v -= mean;
        return c;
    }
} // namespace

const std::array<double, 12>& profile (bool minor)
{
    // Built on the first call and kept, so the returned references stay valid.
    static const auto major = centred (majorRatings);
    static const auto minorProfile = centred (minorRatings);
    return minor ? minorProfile : major;
}

double score (const std::array<float, 12>& histogram, int tonic, bool minor)
{
    double total = 0.0;
    for (auto h : histogram)
        total += h;
    const auto mean = total / 12.0;

    const auto& q = profile (minor);
    double dot = 0.0, dd = 0.0, qq = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        const auto d = (double) histogram[(size_t) i] - mean;
        // Turns the bin into its distance above the tonic: for D (tonic 2), bin 2 reads entry 0
        // and bin 0 reads entry 10. Adding 12 keeps the index from going negative.
        dot += d * q[(size_t) ((i - tonic + 12) % 12)];
        dd += d * d;
        qq += q[(size_t) i] * q[(size_t) i];
    }
    const auto norm = std::sqrt (dd * qq);
    return norm > 1e-9 ? dot / norm : -1.0;
}

std::optional<KeyChoice> detect (const std::array<float, 12>& histogram)
{
    float total = 0.0f;
    for (auto h : histogram)
        total += h;
    // The finite test is needed as well: a NaN total compares false with minTotal and would pass.
    if (! std::isfinite (total) || total < minTotal)
        return std::nullopt;

    KeyChoice best;
    // Lower than the -1 that score gives a flat histogram, so the first candidate always replaces
    // it.
    double bestScore = -2.0;
    for (int tonic = 0; tonic < 12; ++tonic)
        for (const bool minor : { false, true })
        {
            const auto s = score (histogram, tonic, minor);
            if (s > bestScore)
            {
                bestScore = s;
                best = { tonic, minor ? 2 : 1 };
            }
        }
    return best;
}

juce::String foundMessage (KeyChoice choice)
{
    return "Found " + noteNames()[std::min (choice.key, 11)] + (choice.scale == 2 ? " minor" : " major");
}
} // namespace omb::autokey

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace omb::autokey
{
// Below this much accumulated weight nothing has been sung yet.
inline constexpr float minTotal = 8.0f;

struct KeyChoice
{
    int key = 0;     // the "key" index, 0 = C
    int scale = 1;   // the "scale" index: 1 major, 2 minor
};

// Krumhansl-Schmuckler key finding: the pitch-class histogram (bin 0 = C)
// against the major and minor probe-tone profiles on every tonic. Nothing
// when the histogram holds less than minTotal (or is not finite). Ties go to
// the lower tonic, and to major before minor.
std::optional<KeyChoice> detect (const std::array<float, 12>& histogram);

// Pearson correlation of the histogram with the profile of `minor` on `tonic`;
// -1 when either side has no spread.
double score (const std::array<float, 12>& histogram, int tonic, bool minor);

// The probe-tone profile of the key, tonic first.
const std::array<double, 12>& profile (bool minor);

// "Found D major".
juce::String foundMessage (KeyChoice choice);
} // namespace omb::autokey

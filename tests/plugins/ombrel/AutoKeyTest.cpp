#include "ombrel/AutoKey.h"

#include <gtest/gtest.h>

#include <limits>

using omb::autokey::detect;
using Histogram = std::array<float, 12>;

namespace
{
// A histogram shaped like the key's profile on `tonic`, scaled to `total`.
Histogram shapedLike (bool minor, int tonic, float total)
{
    const auto& q = omb::autokey::profile (minor);
    Histogram h {};
    float sum = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        // The centred profile plus a floor keeps every bin positive.
        h[(size_t) i] = (float) q[(size_t) ((i - tonic + 12) % 12)] + 3.0f;
        sum += h[(size_t) i];
    }
    for (auto& v : h)
        v *= total / sum;
    return h;
}
} // namespace

TEST (OmbrelAutoKey, ProfilesAreCentredProbeToneRatings)
{
    const auto& major = omb::autokey::profile (false);
    const auto& minor = omb::autokey::profile (true);
    EXPECT_NEAR (major[0], 2.8675, 1e-9);
    EXPECT_NEAR (major[1], -1.2525, 1e-9);
    EXPECT_NEAR (major[2], -0.0025, 1e-9);
    EXPECT_NEAR (minor[0], 2.6208, 1e-4);
    EXPECT_NEAR (minor[1], -1.0292, 1e-4);
    EXPECT_NEAR (minor[2], -0.1892, 1e-4);
}

TEST (OmbrelAutoKey, NeedsEightUnitsOfSinging)
{
    auto h = Histogram {};
    h[0] = 7.99f;
    EXPECT_FALSE (detect (h).has_value());
    h[0] = 8.0f;
    EXPECT_TRUE (detect (h).has_value());
    EXPECT_FALSE (detect ({}).has_value());
    h[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (detect (h).has_value());
}

TEST (OmbrelAutoKey, FindsTheKeyWhoseProfileTheHistogramFollows)
{
    struct Case { bool minor; int tonic; int key; int scale; const char* message; };
    const Case cases[] = {
        { false, 2, 2, 1, "Found D major" },
        { true, 9, 9, 2, "Found A minor" },
        { false, 0, 0, 1, "Found C major" },
        { true, 11, 11, 2, "Found B minor" },
        { false, 6, 6, 1, "Found F# major" },
    };
    for (const auto& c : cases)
    {
        const auto found = detect (shapedLike (c.minor, c.tonic, 40.0f));
        ASSERT_TRUE (found.has_value()) << c.message;
        EXPECT_EQ (found->key, c.key) << c.message;
        EXPECT_EQ (found->scale, c.scale) << c.message;
        EXPECT_EQ (omb::autokey::foundMessage (*found), c.message);
    }
}

TEST (OmbrelAutoKey, TiesGoToTheFirstCandidate)
{
    // No spread: every score is -1 and C major, the first candidate, stays.
    Histogram flat;
    flat.fill (1.0f);
    const auto found = detect (flat);
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->key, 0);
    EXPECT_EQ (found->scale, 1);

    // A major key and its relative minor score differently, never tie by
    // accident: C major against A minor picks by shape, and the scores agree.
    const auto h = shapedLike (false, 0, 30.0f);
    EXPECT_GT (omb::autokey::score (h, 0, false), omb::autokey::score (h, 9, true));
    EXPECT_NEAR (omb::autokey::score (h, 0, false), 1.0, 1e-6);
}

#include "dsp/Dynamics.h"

#include "AllocGuard.h"
#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// The tracker's reading after every window of a stereo signal pushed in
// blocks of `blockSize` (right may be empty: one channel), the blocks cut at
// window ends so every reading is seen; or, uncut, only the last reading.
std::vector<float> readings (const Signal& left, const Signal& right, int blockSize, bool cutAtWindows = true)
{
    ndsp::WindowPeakTracker tracker;
    tracker.prepare (fs, 512.0 / fs, 0.3, 1.5, -60.0f, -30.0f);
    std::vector<float> out;
    const int n = (int) left.size();
    for (int start = 0; start < n;)
    {
        const int len = std::min ({ blockSize, n - start, cutAtWindows ? tracker.samplesLeftInWindow() : n });
        tracker.push (left.data() + start, right.empty() ? nullptr : right.data() + start, len);
        start += len;
        if (cutAtWindows && tracker.samplesLeftInWindow() == 512)
            out.push_back (tracker.getLevelDb());
    }
    if (! cutAtWindows)
        out.push_back (tracker.getLevelDb());
    return out;
}
} // namespace

TEST (WindowPeakTracker, ReadingDoesNotDependOnBlockSizeOrChannelOrder)
{
    // Quiet and loud stretches, so both the rise and the fall show; the
    // right channel louder in the second half.
    const int n = 48000;
    auto left = concat (scaled (softNoise (n / 2, fs, 3), -30.0f), scaled (softNoise (n / 2, fs, 4), -6.0f));
    auto right = concat (scaled (sine (300.0, fs, n / 2, 0.2f), 0.0f), sine (300.0, fs, n / 2, 0.9f));

    const auto reference = readings (left, right, 512);
    ASSERT_EQ (reference.size(), (size_t) n / 512);
    for (const int blockSize : { 1, 3, 8, 13, 100, 4096 })
    {
        EXPECT_EQ (readings (left, right, blockSize), reference) << "block " << blockSize;
        EXPECT_EQ (readings (right, left, blockSize), reference) << "block " << blockSize << ", channels swapped";
        // Blocks spanning several windows.
        EXPECT_EQ (readings (left, right, blockSize, false).back(), reference.back()) << "uncut block " << blockSize;
    }
}

TEST (WindowPeakTracker, FollowsTheLargerChannelAndIgnoresNonFiniteSamples)
{
    // Long enough for the reading to settle from its start (0.3 s rise).
    const int n = 4 * 48000;
    const auto quiet = sine (440.0, fs, n, 0.1f);
    const auto loud = sine (440.0, fs, n, 0.5f);
    struct Case
    {
        const char* name;
        Signal left, right;
        float expectedDb;
    };
    // Non-finite samples spread over every lane of a vector and its tail.
    auto spoiled = quiet;
    for (size_t i = 5; i < spoiled.size(); i += 97)
        spoiled[i] = (i / 97) % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                   : (i / 97) % 3 == 1 ? std::numeric_limits<float>::infinity()
                                       : -std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { "mono", loud, {}, 20.0f * std::log10 (0.5f) },
        { "louder right", quiet, loud, 20.0f * std::log10 (0.5f) },
        { "louder left", loud, quiet, 20.0f * std::log10 (0.5f) },
        { "non-finite left", spoiled, {}, 20.0f * std::log10 (0.1f) },
        { "non-finite beside a finite right", spoiled, quiet, 20.0f * std::log10 (0.1f) },
    };
    for (const auto& c : cases)
        for (const int blockSize : { 7, 512 })
        {
            const auto r = readings (c.left, c.right, blockSize);
            ASSERT_FALSE (r.empty()) << c.name;
            EXPECT_TRUE (std::isfinite (r.back())) << c.name;
            EXPECT_NEAR (r.back(), c.expectedDb, 0.1f) << c.name << ", block " << blockSize;
        }
}

TEST (WindowPeakTracker, PushDoesNotAllocate)
{
    ndsp::WindowPeakTracker tracker;
    tracker.prepare (fs, 512.0 / fs, 0.3, 1.5, -60.0f, -30.0f);
    const auto x = noise (4096, 0.5f, 3);
    AllocationGuard guard;
    tracker.push (x.data(), x.data(), (int) x.size());
    EXPECT_TRUE (guard.clean()) << guard.describe();
}

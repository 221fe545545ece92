#include "dsp/Dynamics.h"
#include "dsp/Maths.h"

#include "AllocGuard.h"
#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace
{
// The compressor's rule written plainly, one sample at a time: the detector
// in dB, the release slowed while the curve takes more than 3 dB, the curve
// with its knee, and the gain.
struct PlainCompressor
{
    float attack, release, slowRelease;
    float threshold = 0.0f, slope = 0.0f, knee = 0.0f, makeup = 0.0f;
    float env = -120.0f, reduction = 0.0f;

    PlainCompressor (double sampleRate, float attackMs, float releaseMs)
        : attack ((float) ndsp::retentionPerSample (0.001 * attackMs, sampleRate)),
          release ((float) ndsp::retentionPerSample (0.001 * releaseMs, sampleRate)),
          slowRelease ((float) ndsp::retentionPerSample (0.004 * releaseMs, sampleRate))
    {
    }

    void setCurve (float thresholdDb, float ratio, float kneeDb, float makeupDb)
    {
        threshold = thresholdDb;
        slope = 1.0f / std::max (ratio, 1.0f) - 1.0f;
        knee = std::max (kneeDb, 0.0f);
        makeup = makeupDb;
    }

    void process (float* left, float* right, int n)
    {
        const float halfKnee = 0.5f * knee;
        for (int i = 0; i < n; ++i)
        {
            const float x = std::max (std::abs (left[i]), std::abs (right[i]));
            const float level = std::isfinite (x) ? 6.02059991f * ndsp::log2Approx (std::max (x, 1e-6f)) : 0.0f;
            const float k = level > env ? attack : (reduction < -3.0f ? slowRelease : release);
            env = level + (env - level) * k;
            const float over = env - threshold;
            if (halfKnee > 0.0f && std::abs (over) <= halfKnee)
                reduction = slope * (over + halfKnee) * (over + halfKnee) / (2.0f * knee);
            else if (over > halfKnee)
                reduction = slope * over;
            else
                reduction = 0.0f;
            const float total = reduction + makeup;
            const float gain = total <= -100.0f ? 0.0f : ndsp::expApprox (total * 0.115129255f);
            left[i] *= gain;
            right[i] *= gain;
        }
    }
};
} // namespace

TEST (KneeCompressor, MatchesItsRuleSampleForSample)
{
    // Loud and quiet stretches, so the detector rises, falls and crosses
    // every stretch of the curve; the curve changes between blocks, as the
    // leveller's does. Curves where 3 dB falls in the knee, at its end
    // (ratio 2.5 with a 10 dB knee takes 3 dB exactly there), on the line,
    // or nowhere.
    const int n = 3 * 48000;
    auto left = concat (concat (scaled (softNoise (n / 3, fs, 5), -40.0f), scaled (softNoise (n / 3, fs, 6), -4.0f)),
                        mix (sine (180.0, fs, n / 3, 0.3f), scaled (softNoise (n / 3, fs, 7), -20.0f)));
    auto right = concat (scaled (softNoise (2 * n / 3, fs, 8), -12.0f), sine (95.0, fs, n / 3, 0.05f));
    struct Curve
    {
        float thresholdDb, ratio, kneeDb, makeupDb;
    };
    const Curve curves[] = {
        { -24.0f, 4.0f, 10.0f, 3.0f },   { -24.0f, 2.5f, 10.0f, 0.0f },   { -18.0f, 2.4999f, 10.0f, 1.0f },
        { -18.0f, 2.5001f, 10.0f, 1.0f }, { -30.0f, 2.0f, 10.0f, 2.0f },   { -20.0f, 6.0f, 0.0f, 0.0f },
        { -12.0f, 3.0f, 24.0f, -2.0f },   { -20.0f, 1.0f, 6.0f, 0.0f },    { -36.0f, 1.7f, 4.0f, 6.0f },
        { -45.0f, 20.0f, 1.0f, 0.0f },
    };
    for (const int blockSize : { 1, 37, 64, 512 })
    {
        ndsp::KneeCompressor compressor;
        compressor.prepare (fs, 6.0f, 160.0f);
        PlainCompressor plain (fs, 6.0f, 160.0f);
        auto l = left, r = right, pl = left, pr = right;
        float deepest = 0.0f;
        for (int start = 0, block = 0; start < n; start += blockSize, ++block)
        {
            const auto& c = curves[(size_t) (block / std::max (1, 2048 / blockSize)) % std::size (curves)];
            compressor.setCurve (c.thresholdDb, c.ratio, c.kneeDb, c.makeupDb);
            plain.setCurve (c.thresholdDb, c.ratio, c.kneeDb, c.makeupDb);
            const int len = std::min (blockSize, n - start);
            juce::AudioBuffer<float> buffer (2, len);
            buffer.copyFrom (0, 0, l.data() + start, len);
            buffer.copyFrom (1, 0, r.data() + start, len);
            const float blockDeepest = compressor.process (buffer);
            std::copy_n (buffer.getReadPointer (0), len, l.begin() + start);
            std::copy_n (buffer.getReadPointer (1), len, r.begin() + start);
            plain.process (pl.data() + start, pr.data() + start, len);
            deepest = std::min (deepest, blockDeepest);
            EXPECT_EQ (compressor.getGainReductionDb(), plain.reduction) << "block size " << blockSize << " at " << start;
            EXPECT_EQ (compressor.getEnvelopeDb(), plain.env) << "block size " << blockSize << " at " << start;
        }
        int differing = 0;
        for (size_t i = 0; i < l.size(); ++i)
            differing += (l[i] != pl[i] || r[i] != pr[i]) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "block size " << blockSize;
        // It did compress, and slowly released somewhere: the curves reach past 3 dB.
        EXPECT_LT (deepest, -6.0f) << "block size " << blockSize;
        EXPECT_GT (differenceDb (left, l), -20.0f) << "block size " << blockSize;
    }
}

/*
 * Runs a saturator on known signals and compares the result with hand-computed values, with its
 * own per-sample curve or with a second instance. A test prepares it for a rate, picks a curve and
 * a drive and wet amount, then processes buffers in place. Curve 1 is biased and also passes
 * through a DC blocker whose state carries over from block to block, so its tests look at decay
 * over time and at what clears that state. The other curves are symmetric and are checked sample
 * by sample or by their harmonics.
 */
#include "dsp/Saturator.h"

#include "dsp/Maths.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// The curve is assigned before setDrive(), which derives the make-up gain from the curve in
// effect; the other order would leave the gain of the previous curve.
ndsp::Saturator make (int curve, float drive, float wet, double rate = fs)
{
    ndsp::Saturator s;
    s.prepare (rate);
    s.curve = curve;
    s.setDrive (drive, wet);
    return s;
}

// Returns the first output sample for x. It suits the curves without a blocker, because with curve
// 1 the result would also depend on what the saturator processed before.
float shapeOne (ndsp::Saturator& s, float x)
{
    juce::AudioBuffer<float> b (1, 1);
    b.setSample (0, 0, x);
    s.process (b);
    return b.getSample (0, 0);
}
} // namespace

TEST (Saturator, WorkedValues)
{
    struct Case
    {
        const char* name;
        int curve;
        float drive, in, expected;
    };
    // For the cubic, 0.6875 is 1.5 * 0.5 - 0.5 * 0.125, and inputs past the knee stay at 1. For
    // tanh at drive 1.1, an input of 1 gives tanh (1.1), about 0.8005, which the make-up gain of
    // 1.2492 brings back to 1.
    const Case cases[] = {
        { "cubic, inside the knee", 2, 1.0f, 0.5f, 0.6875f },
        { "cubic, beyond the knee", 2, 1.0f, 2.0f, 1.0f },
        { "cubic, negative side", 2, 1.0f, -0.5f, -0.6875f },
        { "tanh, unit input stays at unit level", 0, 1.1f, 1.0f, 1.0f },
        { "tanh, half input", 0, 1.1f, 0.5f, std::tanh (0.55f) * 1.2492f },
        { "arctangent, unit input", 3, 1.0f, 1.0f, 1.0f },
        { "arctangent, half input", 3, 1.0f, 0.5f, 0.63662f * std::atan (0.65f) * 1.7165f },
        { "unknown curve falls back to tanh", 7, 2.0f, 1.0f, 1.0f },
        { "huge input stays bounded by the make-up gain", 0, 1.0f, 100.0f, 1.0f / std::tanh (1.0f) },
    };
    for (const auto& c : cases)
    {
        auto s = make (c.curve, c.drive, 1.0f);
        EXPECT_NEAR (shapeOne (s, c.in), c.expected, 2e-4f) << c.name;
    }

    // The make-up gains of the worked examples.
    EXPECT_NEAR (make (0, 1.1f, 1.0f).makeupGain, 1.2492f, 1e-4f);
    // 0.63662 * atan (1.3) is about 0.5826, and its reciprocal is 1.7165.
    EXPECT_NEAR (make (3, 1.0f, 1.0f).makeupGain, 1.7165f, 1e-4f);
    // A curve that never leaves 0 keeps unity make-up instead of dividing by it.
    EXPECT_EQ (make (2, 0.0f, 1.0f).makeupGain, 1.0f);

    // Half wet lands half way between dry and shaped.
    auto half = make (2, 1.0f, 0.5f);
    // The expected value is 0.5 * 1.1875 = 0.59375.
    EXPECT_NEAR (shapeOne (half, 0.5f), 0.5f * (0.5f + 0.6875f), 1e-6f);
}

TEST (Saturator, DryMixIsBitIdenticalAndClearsTheDcBlocker)
{
    const auto in = withNoise (sine (220.0, fs, 4800, 0.7f), -20.0f);
    auto s = make (1, 3.0f, 1.0f);
    auto warm = toBuffer (in, 2);
    s.process (warm); // fills the blocker states

    s.setDrive (3.0f, 0.0f);
    auto buffer = toBuffer (in, 2);
    s.process (buffer);
    EXPECT_EQ (channel (buffer, 0), in);
    EXPECT_EQ (channel (buffer, 1), in);

    // Back to wet: the same output as a fresh saturator, so the blocker started from zero.
    s.setDrive (3.0f, 1.0f);
    // Any state left from the warm-up pass would make the two outputs differ from the first sample
    // on.
    auto fresh = make (1, 3.0f, 1.0f);
    auto a = toBuffer (in), b = toBuffer (in);
    s.process (a);
    fresh.process (b);
    EXPECT_EQ (channel (a, 0), channel (b, 0));
}

TEST (Saturator, BiasedCurveOffsetDecaysWithTenHertzBlockerAtEveryRate)
{
    // A constant input: the shaped difference is a step that the blocker bleeds
    // away with time constant 1 / (2 pi 10 Hz), whatever the rate the saturator
    // was first prepared at.
    const double tau = 1.0 / (juce::MathConstants<double>::twoPi * 10.0);
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto s = make (1, 2.0f, 1.0f, rate);
        // Half a second is about 31 time constants of 15.9 ms, so the offset is gone by the last
        // sample.
        const int n = (int) (0.5 * rate);
        auto buffer = toBuffer (Signal ((size_t) n, 0.4f));
        forEachBlock (buffer, 256, [&] (auto& block) { s.process (block); });
        const auto out = channel (buffer, 0);

        // The blocker has not bled anything away at the first sample, so this is the whole offset;
        // one time constant later, sample 764 at 48 kHz, about 0.368 of it should remain.
        const float step = out[0] - 0.4f;
        const float atTau = out[(size_t) std::lround (tau * rate)] - 0.4f;
        ASSERT_GT (std::abs (step), 0.1f) << rate;
        EXPECT_NEAR (atTau / step, std::exp (-1.0f), 0.01f) << rate;
        EXPECT_LT (std::abs (out.back() - 0.4f), 1e-4f) << "returns to the dry value at " << rate;
    }
}

TEST (Saturator, OnlyTheBiasedCurveAddsEvenHarmonics)
{
    struct Case
    {
        int curve;
        bool even;
    };
    const auto in = sine (1000.0, fs, 24000, 0.8f);
    for (const auto& c : { Case { 0, false }, Case { 1, true }, Case { 2, false }, Case { 3, false } })
    {
        auto s = make (c.curve, 3.0f, 1.0f);
        auto buffer = toBuffer (in);
        s.process (buffer);
        const auto out = channel (buffer, 0);
        // Skipping 4800 samples, about six blocker time constants, keeps the decaying offset out
        // of the measurement. The 19200 samples left hold 400 whole periods of 1 kHz.
        const float fundamental = goertzelDb (out, 1000.0, fs, 4800);
        const float second = goertzelDb (out, 2000.0, fs, 4800) - fundamental;
        const float third = goertzelDb (out, 3000.0, fs, 4800) - fundamental;
        EXPECT_GT (third, -40.0f) << "curve " << c.curve;
        // A curve symmetric about zero yields odd harmonics only; the bias breaks that symmetry
        // and brings in the second.
        if (c.even)
            EXPECT_GT (second, -40.0f) << "curve " << c.curve;
        else
            EXPECT_LT (second, -90.0f) << "curve " << c.curve;
    }
}

TEST (Saturator, ChannelsBeyondEightRunWithoutTheBlocker)
{
    auto s = make (1, 2.0f, 1.0f);
    juce::AudioBuffer<float> buffer (10, 48000);
    for (int ch = 0; ch < 10; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.4f, 48000);
    s.process (buffer);

    // The biased curve for 0.4 at drive 2: tanh (0.98) - 0.178072, about 0.575, before make-up
    // gain.
    const float shaped = (std::tanh (2.0f * 0.4f + 0.18f) - 0.178072f) * s.makeupGain;
    // Channels 0 and 7 are the two ends of the range with a blocker, so after one second they are
    // back at the dry 0.4, while 8 and 9 keep the full offset.
    for (int ch : { 0, 7 })
        EXPECT_NEAR (buffer.getSample (ch, 47999), 0.4f, 1e-4f) << ch;
    for (int ch : { 8, 9 })
        EXPECT_NEAR (buffer.getSample (ch, 47999), shaped, 1e-5f) << ch;
}

// The tanh curve over a whole block gives, to the bit, what each sample gives
// alone, whether a stretch of the block drives it only near zero, far from
// it, or right at the edge of its series form.
TEST (Saturator, TanhBlockMatchesTheCurveSampleBySample)
{
    struct Case
    {
        const char* name;
        float drive, wet;
        std::vector<float> signal;
    };
    const auto quiet = [] (int n, float level) {
        std::vector<float> v ((size_t) n);
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = level * std::sin (0.013f * (float) i);
        return v;
    };
    auto burst = quiet (1000, 0.2f);
    for (int i = 400; i < 470; ++i)
        burst[(size_t) i] = 0.9f * std::sin (0.2f * (float) i);
    // Single samples in quiet stretches that land just below, on and above
    // the series' limit.
    const float edge = ndsp::tanhSeriesLimit / 1.15f;
    auto edges = quiet (1200, 0.1f);
    for (int i = 0; i < 30; ++i)
    {
        // The first three values are the float just below the edge, the edge itself and the float
        // just above it; the rest climb from 1.06 to 1.58 times the edge.
        const float v = i < 3 ? std::nextafter (edge, i == 0 ? 0.0f : (i == 1 ? edge : 1.0f)) : edge * (1.0f + 0.02f * (float) i);
        // 37 shares no factor with 8, so the samples fall on each position within a group of
        // eight. The signs alternate to cover both sides of the curve.
        edges[(size_t) (37 * i + 5)] = i % 2 == 0 ? v : -v;
    }
    const std::vector<Case> cases {
        { "near zero throughout, with a ragged tail", 1.15f, 0.05f, quiet (1000, 0.3f) },
        { "a loud burst inside a quiet block", 1.15f, 0.05f, burst },
        { "samples on the series' edge", 1.15f, 0.3f, edges },
        { "driven hard everywhere", 4.0f, 1.0f, quiet (515, 0.8f) },
        { "driven past the curve's flat top, with an eight-sample and a ragged tail", 20.0f, 0.6f, quiet (1021, 0.9f) },
    };
    for (const auto& c : cases)
    {
        auto s = make (0, c.drive, c.wet);
        const int n = (int) c.signal.size();
        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (c.signal.begin(), c.signal.end(), buffer.getWritePointer (ch));
        s.process (buffer);

        // The comparison is exact, so the expected value must multiply and add in this order; a
        // regrouped formula could round differently in the last bit.
        const float gainIn = s.drive * s.inputGain;
        // Counting mismatches gives one failure per case instead of one per sample. A NaN counts
        // too, as it equals nothing.
        int differing = 0;
        for (int i = 0; i < n; ++i)
        {
            const float x = c.signal[(size_t) i];
            const float expected = x + s.wetMix * (ndsp::Saturator::shape (0, gainIn * x) * s.makeupGain - x);
            for (int ch = 0; ch < 2; ++ch)
                differing += buffer.getSample (ch, i) == expected ? 0 : 1;
        }
        EXPECT_EQ (differing, 0) << c.name;
    }
}

TEST (Saturator, OddBuffersAreSafeAndAllocationFree)
{
    auto s = make (1, 4.0f, 0.7f);
    auto buffer = toBuffer (sine (440.0, fs, 4096), 2);
    juce::AudioBuffer<float> none (0, 64), empty (2, 0);

    // Starts after the buffers exist, because building them allocates. prepare(), the curve change
    // and setDrive() below fall under it as well.
    AllocationGuard guard;
    for (int blockSize : { 1, 7, 512, 4096 })
        forEachBlock (buffer, blockSize, [&] (auto& block) { s.process (block); });
    s.process (none);
    s.process (empty);
    s.prepare (96000.0);
    s.curve = 2;
    s.setDrive (2.0f, 1.0f);
    s.process (buffer);
    EXPECT_TRUE (guard.clean()) << guard.describe();
    EXPECT_TRUE (allFinite (channel (buffer, 0)));
}

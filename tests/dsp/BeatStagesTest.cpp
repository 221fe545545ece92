#include "dsp/BeatStages.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

Signal add (Signal a, const Signal& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

struct Stage
{
    float crossover = 110.0f, lowBoost = 0.0f, sub = 0.0f, drive = 0.0f, tune = 0.0f;
    int shape = 0;
};

void configure (ndsp::Eight08& e, const Stage& s)
{
    e.setCrossover (s.crossover);
    e.setLowBoost (s.lowBoost);
    e.setSub (s.sub);
    e.setDrive (s.drive);
    e.setTune (s.tune);
    e.setShape (s.shape);
}

void run (juce::AudioBuffer<float>& buffer, const Stage& s, double rate = fs, int blockSize = 512, int preparedBlock = 512)
{
    ndsp::Eight08 e;
    e.prepare (rate, 2, preparedBlock);
    configure (e, s);
    forEachBlock (buffer, blockSize, [&] (auto& block) { e.process (block); });
}

// Both channels carry the input; returns the left output.
Signal runIdentical (const Signal& input, const Stage& s)
{
    auto buffer = toBuffer (input, 2);
    run (buffer, s);
    return channel (buffer, 0);
}
} // namespace

TEST (Eight08, NeutralSettingsPassIdenticalChannels)
{
    const auto input = add (noise ((int) fs, 0.5f), sine (60.0, fs, (int) fs, 0.4f));
    for (float crossover : { 50.0f, 115.0f, 400.0f })
        for (double rate : { 22050.0, 48000.0, 192000.0 })
        {
            Stage s;
            s.crossover = crossover;
            auto buffer = toBuffer (input, 2);
            run (buffer, s, rate);
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < input.size(); ++i)
                    worst = std::max (worst, std::abs (buffer.getSample (ch, (int) i) - input[i]));
            EXPECT_LT (worst, 1.0e-6f) << crossover << " Hz at " << rate;
        }
}

TEST (Eight08, LowBandGoesMonoAndIsRaised)
{
    // Opposite-phase lows cancel in the shared mono low band. What stays is
    // x minus its low-pass, which falls 6 dB per octave below the crossover.
    struct Case
    {
        double lowHz;
        float minDropDb;
    };
    const auto high = sine (2000.0, fs, (int) fs, 0.25f);
    const size_t from = (size_t) (0.25 * fs);
    for (const auto& c : { Case { 20.0, 10.0f }, Case { 40.0, 5.0f } })
    {
        const auto low = sine (c.lowHz, fs, (int) fs, 0.5f);
        auto opposite = low;
        for (auto& x : opposite)
            x = -x;
        auto buffer = stereo (add (low, high), add (opposite, high));
        run (buffer, Stage {});
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto out = channel (buffer, ch);
            EXPECT_LT (goertzelDb (out, c.lowHz, fs, from), goertzelDb (low, c.lowHz, fs, from) - c.minDropDb) << c.lowHz;
            EXPECT_NEAR (goertzelDb (out, 2000.0, fs, from), goertzelDb (high, 2000.0, fs, from), 0.2f) << c.lowHz;
        }
    }

    // Low boost 1 multiplies the band below the crossover by 2.25.
    const auto low = sine (40.0, fs, (int) fs, 0.5f);
    Stage boosted;
    boosted.lowBoost = 1.0f;
    const auto out = runIdentical (low, boosted);
    EXPECT_NEAR (goertzelDb (out, 40.0, fs, from) - goertzelDb (low, 40.0, fs, from), 6.8f, 0.7f);
}

TEST (Eight08, SubFollowsTheLowBandPitch)
{
    struct Case
    {
        float tune;
        double subHz;
    };
    const auto input = sine (55.0, fs, (int) (2 * fs), 0.5f);
    const size_t from = (size_t) fs;
    for (const auto& c : { Case { 12.0f, 110.0 }, Case { -12.0f, 27.5 }, Case { 7.0f, 55.0 * std::pow (2.0, 7.0 / 12.0) } })
    {
        Stage s;
        s.sub = 1.0f;
        s.tune = c.tune;
        const auto out = runIdentical (input, s);
        EXPECT_LT (goertzelDb (input, c.subHz, fs, from), -60.0f);
        EXPECT_GT (goertzelDb (out, c.subHz, fs, from), -16.0f) << c.tune;

        // The sub adds onto the neutral output; alone it is one steady line.
        const auto neutral = runIdentical (input, Stage {});
        Signal subOnly (out.size() - from);
        for (size_t i = 0; i < subOnly.size(); ++i)
            subOnly[i] = out[from + i] - neutral[from + i];
        EXPECT_NEAR (dominantFrequency (subOnly, fs), c.subHz, 0.5) << c.tune;
    }
}

TEST (Eight08, SubFadesWithTheLowBand)
{
    Stage s;
    s.sub = 1.0f;
    s.tune = 12.0f;
    const auto out = runIdentical (concat (sine (55.0, fs, (int) fs, 0.5f), silence ((int) fs)), s);
    EXPECT_LT (rmsDb (out, (size_t) (1.5 * fs)), -80.0f);
}

TEST (Eight08, DriveShapesTheHighBand)
{
    struct Case
    {
        int shape;
        bool evenHarmonics;
    };
    const auto tone = sine (1000.0, fs, (int) fs, 0.5f);
    const size_t from = (size_t) (0.5 * fs);
    for (const auto& c : { Case { 0, false }, Case { 1, true }, Case { 2, false }, Case { 3, false }, Case { 7, false } })
    {
        Stage s;
        s.drive = 1.0f;
        s.shape = c.shape;
        const auto out = runIdentical (tone, s);
        ASSERT_TRUE (allFinite (out));
        EXPECT_GT (goertzelDb (out, 3000.0, fs, from), -40.0f) << c.shape;
        if (c.evenHarmonics)
            EXPECT_GT (goertzelDb (out, 2000.0, fs, from), -40.0f) << c.shape;
        else
            EXPECT_LT (goertzelDb (out, 2000.0, fs, from), -70.0f) << c.shape;
        EXPECT_LT (peakDb (out, from), 1.0f) << c.shape;

        double mean = 0.0; // the offset curve's DC is blocked
        for (size_t i = from; i < out.size(); ++i)
            mean += out[i];
        EXPECT_LT (std::abs (mean / (double) (out.size() - from)), 2.0e-3) << c.shape;
    }
}

TEST (Eight08, WideAndLongBuffersNeverAllocate)
{
    // Sidechain channels and host blocks beyond the prepared size once made
    // the low band grow on the audio thread.
    const auto l = add (noise (4096, 0.4f, 1), sine (50.0, fs, 4096, 0.5f)), r = noise (4096, 0.4f, 2);
    Stage s;
    s.sub = 0.7f;
    s.drive = 0.5f;
    s.shape = 1;
    s.lowBoost = 0.5f;

    auto reference = stereo (l, r);
    run (reference, s, fs, 256, 256);
    auto sampleBySample = stereo (l, r);
    run (sampleBySample, s, fs, 1, 256);
    EXPECT_EQ (channel (sampleBySample, 0), channel (reference, 0));

    ndsp::Eight08 e;
    e.prepare (fs, 2, 256);
    configure (e, s);
    juce::AudioBuffer<float> wide (4, 4096), empty (2, 0), noChannels (0, 16);
    wide.copyFrom (0, 0, l.data(), 4096);
    wide.copyFrom (1, 0, r.data(), 4096);
    wide.copyFrom (2, 0, r.data(), 4096);
    wide.copyFrom (3, 0, l.data(), 4096);
    {
        AllocationGuard guard;
        juce::AudioBuffer<float> first (wide.getArrayOfWritePointers(), 4, 0, 1024);
        juce::AudioBuffer<float> rest (wide.getArrayOfWritePointers(), 4, 1024, 3072);
        e.process (first);
        e.process (empty);
        e.process (noChannels);
        e.process (rest);
        e.setCrossover (s.crossover); // redesign in place
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
    EXPECT_EQ (channel (wide, 0), channel (reference, 0));
    EXPECT_EQ (channel (wide, 1), channel (reference, 1));
    EXPECT_EQ (channel (wide, 2), r);
    EXPECT_EQ (channel (wide, 3), l);

    ndsp::Eight08 unprepared;
    unprepared.process (wide);
    EXPECT_EQ (channel (wide, 2), r);
}

//==============================================================================
namespace
{
Signal feel (ndsp::FeelEngine& f, const Signal& input, juce::AudioBuffer<float>* keep = nullptr)
{
    auto buffer = toBuffer (input, 2);
    forEachBlock (buffer, 512, [&] (auto& block) { f.process (block); });
    if (keep != nullptr)
        *keep = buffer;
    return channel (buffer, 0);
}
} // namespace

TEST (FeelEngine, AmountZeroIsBitExact)
{
    for (float amount : { 0.0f, 0.0005f, -1.0f })
    {
        ndsp::FeelEngine f;
        f.prepare (fs, 2);
        f.setAmount (amount);
        const auto input = noise (5000);
        juce::AudioBuffer<float> out;
        feel (f, input, &out);
        EXPECT_EQ (channel (out, 0), input) << amount;
        EXPECT_EQ (channel (out, 1), input) << amount;
    }
}

TEST (FeelEngine, DelaysByTenMillisecondsAndWobblesGently)
{
    for (double rate : { 22050.0, 48000.0, 192000.0 })
    {
        ndsp::FeelEngine f;
        f.prepare (rate, 2);
        f.setAmount (1.0f);
        // Programme-like noise: white noise at 192 kHz decorrelates within the
        // delay's own wandering, so the correlation peak would be luck.
        const auto input = scaled (softNoise ((int) (3 * rate), rate), 6.0f);
        juce::AudioBuffer<float> out;
        feel (f, input, &out);
        const auto left = channel (out, 0), right = channel (out, 1);
        ASSERT_TRUE (allFinite (left) && allFinite (right));
        // 10 ms plus the wandering of wow and flutter (up to 1.28 x 1.8 ms).
        const auto delay = delayBetween (Signal (input.begin(), input.begin() + (long) rate / 2), left, (int) (0.02 * rate));
        EXPECT_NEAR (delay, 0.01 * rate, 0.0025 * rate) << rate;

        // Wobble is +-5 %, and wow and flutter only move the phase of a tone.
        ndsp::FeelEngine g;
        g.prepare (rate, 2);
        g.setAmount (1.0f);
        const auto tone = sine (300.0, rate, (int) (3 * rate), 0.5f);
        feel (g, tone, &out);
        EXPECT_NEAR (rmsDb (channel (out, 0), (size_t) rate / 10), rmsDb (tone), 0.5f) << rate;
        EXPECT_NEAR (rmsDb (channel (out, 1), (size_t) rate / 10), rmsDb (tone), 0.5f) << rate;
    }
}

TEST (FeelEngine, CracklesFollowTheSignalAndSilenceStaysSilent)
{
    ndsp::FeelEngine f;
    f.prepare (fs, 2);
    f.setAmount (1.0f);
    EXPECT_EQ (peakDb (feel (f, silence ((int) (5 * fs)))), -200.0f);

    // On a constant signal every jump in the output is a crackle onset:
    // 0.0001 per sample at 44.1 kHz is 4.41 per second at any rate.
    const auto out = feel (f, Signal ((size_t) (10 * fs), 0.5f));
    int onsets = 0;
    for (size_t i = 2; i < out.size(); ++i)
        if (std::abs (out[i] - out[i - 1]) > 1.0e-3f && std::abs (out[i - 1] - out[i - 2]) <= 1.0e-3f)
            ++onsets;
    EXPECT_GT (onsets, 20);
    EXPECT_LT (onsets, 75);
}

TEST (FeelEngine, ResumeNeverReplaysAudioFromBeforeThePause)
{
    ndsp::FeelEngine f;
    f.prepare (fs, 2);
    f.setAmount (1.0f);
    feel (f, sine (1000.0, fs, (int) fs, 0.8f));

    f.setAmount (0.0f);
    const auto during = silence ((int) (0.1 * fs));
    EXPECT_EQ (feel (f, during), during);

    f.setAmount (1.0f);
    EXPECT_EQ (peakDb (feel (f, silence (4800))), -200.0f);
}

TEST (FeelEngine, MonoProcessesTheFirstChannelOnly)
{
    ndsp::FeelEngine f;
    f.prepare (fs, 1);
    f.setAmount (1.0f);
    const auto input = sine (200.0, fs, 20000, 0.5f);
    juce::AudioBuffer<float> wide (3, 20000), empty (2, 0), noChannels (0, 512);
    for (int ch = 0; ch < 3; ++ch)
        wide.copyFrom (ch, 0, input.data(), 20000);

    AllocationGuard guard;
    f.process (wide);
    f.process (empty);
    f.process (noChannels);
    EXPECT_TRUE (guard.clean()) << guard.describe();

    EXPECT_NE (channel (wide, 0), input);
    EXPECT_TRUE (allFinite (channel (wide, 0)));
    EXPECT_EQ (channel (wide, 1), input);
    EXPECT_EQ (channel (wide, 2), input);
}

// The wandering delay reads a stretch before writing it when every read lies
// further back than the stretch, sample by sample otherwise: one sample at a
// time and whole blocks (at 16 kHz the full amount's shortest delay is shorter
// than a block's stretch; at 6 kHz the ring is, which takes the read positions
// sample by sample too) must give the same samples, crackles included.
TEST (FeelEngine, BlockLengthDoesNotChangeTheSamples)
{
    for (const double rate : { 6000.0, 16000.0, 48000.0 })
    {
        ndsp::FeelEngine bySample, byBlock;
        for (auto* f : { &bySample, &byBlock })
        {
            f->prepare (rate, 2);
            f->setAmount (1.0f);
        }
        const int length = (int) (2 * rate);
        auto a = stereo (noise (length, 0.5f, 3), scaled (noise (length, 0.5f, 4), -6.0f));
        auto b = a;
        forEachBlock (a, 1, [&] (auto& block) { bySample.process (block); });
        forEachBlock (b, 512, [&] (auto& block) { byBlock.process (block); });
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channel (a, ch), channel (b, ch)) << rate << " Hz, channel " << ch;
    }
}

// Pairs drawn in bulk are the next pairs one at a time, each stored seed is
// the sequence's seed after its pair and carries it on, and the sequence goes
// on from after the last pair.
TEST (RandomSequence, FilledPairsAreTheNextPairs)
{
    for (const juce::int64 seed : { (juce::int64) 0, (juce::int64) 0x51ee7, (juce::int64) 0xffffffffffffLL,
                                    (juce::int64) 0x123456789abcLL })
        for (const int n : { 0, 1, 7, 256 })
        {
            ndsp::RandomSequence single, bulk;
            single.setSeed (seed);
            bulk.setSeed (seed);
            std::vector<float> first ((size_t) n + 1), second ((size_t) n + 1);
            std::vector<juce::int64> seeds ((size_t) n + 1);
            std::vector<juce::uint32> bits (2 * (size_t) n + 1);
            bulk.fillTwos (first.data(), second.data(), seeds.data(), bits.data(), n);
            std::vector<float> expected ((size_t) (2 * n + 1));
            std::vector<juce::int64> seedAfter (expected.size());
            for (size_t j = 0; j < expected.size(); ++j)
            {
                expected[j] = single.nextFloat();
                seedAfter[j] = single.getSeed();
            }
            int differing = 0;
            if (n > 0)
                differing += bulk.getSeed() == seedAfter[(size_t) (2 * n - 1)] ? 0 : 1;
            for (size_t k = 0; k < (size_t) n; ++k)
            {
                differing += first[k] == expected[2 * k] ? 0 : 1;
                differing += second[k] == expected[2 * k + 1] ? 0 : 1;
                differing += seeds[k] == seedAfter[2 * k + 1] ? 0 : 1;
                ndsp::RandomSequence resumed;
                resumed.setSeed (seeds[k]);
                differing += resumed.nextFloat() == expected[2 * k + 2] ? 0 : 1;
            }
            differing += bulk.nextFloat() == expected[(size_t) (2 * n)] ? 0 : 1;
            EXPECT_EQ (differing, 0) << seed << ", " << n << " pairs";
        }
}

// Two values at once are the next two values one at a time, from seeds whose
// products wrap past 2^48 and 2^64 alike, and the sequence goes on from the
// same place.
TEST (RandomSequence, PairsAreTheNextTwoValues)
{
    for (const juce::int64 seed : { (juce::int64) 0, (juce::int64) 1, (juce::int64) 0x51ee7, (juce::int64) 0xffffffffffffLL,
                                    (juce::int64) 0x123456789abcLL })
    {
        ndsp::RandomSequence single, paired;
        single.setSeed (seed);
        paired.setSeed (seed);
        int differing = 0;
        for (int i = 0; i < 5000; ++i)
        {
            float first = -1.0f, second = -1.0f;
            paired.nextTwo (first, second);
            differing += first == single.nextFloat() ? 0 : 1;
            differing += second == single.nextFloat() ? 0 : 1;
            if (i % 7 == 0) // an odd draw between pairs, as a crackle takes
                differing += paired.nextFloat() == single.nextFloat() ? 0 : 1;
        }
        EXPECT_EQ (differing, 0) << seed;
    }
}

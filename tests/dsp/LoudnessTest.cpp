#include "dsp/Loudness.h"
#include "dsp/Meters.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <limits>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// Runs a matcher around a "chain" that applies a fixed gain, then bypasses
// and returns what the bypassed output looks like.
struct Harness
{
    ndsp::LoudnessMatcher matcher;

    Harness() { matcher.prepare (fs, 2); }

    void processed (const Signal& s, float chainGainDb)
    {
        auto buffer = toBuffer (s, 2);
        forEachBlock (buffer, blockSize, [&] (auto& block) {
            matcher.measureInput (block);
            block.applyGain (juce::Decibels::decibelsToGain (chainGainDb));
            matcher.updateRatio (block);
        });
    }

    Signal bypassed (const Signal& s, bool match)
    {
        auto buffer = toBuffer (s, 2);
        forEachBlock (buffer, blockSize, [&] (auto& block) {
            matcher.measureInput (block);
            matcher.applyBypass (block, match);
        });
        return channel (buffer, 0);
    }
};

Signal programme (double seconds) { return withNoise (sine (300.0, fs, (int) (seconds * fs), 0.25f), -24.0f); }
} // namespace

TEST (EnvelopeFollower, AttackAndReleaseTimeConstants)
{
    ndsp::EnvelopeFollower f (50.0f, 300.0f);
    f.prepare (fs);

    for (int i = 0; i < (int) (0.05 * fs); ++i)
        f.step (1.0f);
    EXPECT_NEAR (f.getEnvelope(), 1.0f - std::exp (-1.0f), 1e-3f);

    for (int i = 0; i < (int) (2 * fs); ++i)
        f.step (1.0f);
    const float top = f.getEnvelope();
    for (int i = 0; i < (int) (0.3 * fs); ++i)
        f.step (0.0f);
    EXPECT_NEAR (f.getEnvelope() / top, std::exp (-1.0f), 1e-3f);
}

// The bulk forms step the followers exactly as step() does, one sample at a
// time: the same envelope to the bit after every sample, for any number of
// followers side by side (each on its own input, or replacing it in place)
// and stretches of any length.
TEST (EnvelopeFollower, BulkSteppingMatchesStepToTheBit)
{
    const std::vector<std::pair<float, float>> times { { 3.0f, 90.0f }, { 40.0f, 420.0f }, { 0.7f, 55.0f }, { 8.0f, 220.0f } };
    // Bursts of noise between quieter stretches, so both coefficients are chosen often.
    std::vector<Signal> inputs;
    for (uint32_t k = 0; k < 4; ++k)
    {
        Signal s = mix (noise (9000, 0.8f, 3 + k), sine (3.0 + k, fs, 9000));
        for (auto& x : s)
            x = std::abs (x) * (x > 0.0f ? 1.0f : 0.1f);
        inputs.push_back (s);
    }
    const size_t length = inputs[0].size();

    for (int count = 1; count <= 4; ++count)
        for (bool inPlace : { false, true })
        {
            std::vector<ndsp::EnvelopeFollower> reference, together, alone;
            for (int k = 0; k < count; ++k)
                for (auto* set : { &reference, &together, &alone })
                {
                    set->emplace_back (times[(size_t) k].first, times[(size_t) k].second);
                    set->back().prepare (fs);
                }

            std::vector<ndsp::EnvelopeFollower*> pointers;
            for (auto& f : together)
                pointers.push_back (&f);
            auto envelopes = inputs;

            // Uneven stretches: 1, 7, 300, 1, 7, 300... samples.
            const int stretches[] = { 1, 7, 300 };
            for (size_t start = 0, s = 0; start < length; ++s)
            {
                const int len = std::min (stretches[s % 3], (int) (length - start));
                std::vector<float*> to;
                std::vector<const float*> from;
                for (size_t k = 0; k < (size_t) count; ++k)
                {
                    to.push_back (envelopes[k].data() + start);
                    from.push_back (inPlace ? to.back() : inputs[k].data() + start);
                }
                ndsp::EnvelopeFollower::stepTogether (pointers.data(), count, from.data(), to.data(), len);
                for (size_t k = 0; k < (size_t) count; ++k)
                {
                    alone[k].stepAll (inputs[k].data() + start, len);
                    ASSERT_EQ (alone[k].getEnvelope(), envelopes[k][start + (size_t) len - 1]) << count;
                }
                start += (size_t) len;
            }
            for (size_t i = 0; i < length; ++i)
                for (size_t k = 0; k < (size_t) count; ++k)
                    ASSERT_EQ (envelopes[k][i], reference[k].step (inputs[k][i]))
                        << "follower " << k << " of " << count << ", sample " << i << (inPlace ? ", in place" : "");
            for (size_t k = 0; k < (size_t) count; ++k)
                EXPECT_EQ (together[k].getEnvelope(), reference[k].getEnvelope());
        }
}

TEST (LoudnessMatcher, BypassFollowsTheChainLoudness)
{
    struct Case
    {
        const char* name;
        float chainDb;
        bool match;
        float expectedBypassDb;
        double settleSeconds;
    };
    const Case cases[] = {
        { "quieter chain is matched within half a second", -6.0f, true, -6.0f, 0.5 },
        { "louder chain is capped at +12.04 dB", 20.0f, true, 12.04f, 1.0 },
        { "match off passes the dry signal at unity", -6.0f, false, 0.0f, 0.5 },
    };

    for (const auto& c : cases)
    {
        Harness h;
        h.processed (programme (3.0), c.chainDb);
        const auto dry = programme (c.settleSeconds + 0.1);
        const auto out = h.bypassed (dry, c.match);
        // Compare the last 100 ms after the settle time with the same dry span.
        const auto from = (size_t) (c.settleSeconds * fs);
        const auto len = (size_t) (0.1 * fs);
        EXPECT_NEAR (rmsDb (out, from, len) - rmsDb (dry, from, len), c.expectedBypassDb, 0.25f) << c.name;
    }
}

TEST (LoudnessMatcher, UnityUntilAProcessedBlockSetsTheRatio)
{
    Harness h;
    const auto dry = programme (1.0);
    const auto out = h.bypassed (dry, true);
    EXPECT_NEAR (rmsDb (out) - rmsDb (dry), 0.0f, 1e-4f);
}

TEST (LoudnessMatcher, SilenceFreezesTheRatio)
{
    Harness h;
    h.processed (programme (3.0), -6.0f);
    h.processed (silence ((int) (2 * fs)), 0.0f);   // nothing to compare: the ratio holds
    juce::AudioBuffer<float> empty (2, 0);
    h.matcher.updateRatio (empty);

    const auto dry = programme (1.0);
    const auto out = h.bypassed (dry, true);
    EXPECT_NEAR (rmsDb (out, (size_t) (0.8 * fs)) - rmsDb (dry, (size_t) (0.8 * fs)), -6.0f, 0.25f);
}

TEST (LoudnessMatcher, MeasureAveragesChannelsAndIgnoresEmptyBlocks)
{
    struct Measurer
    {
        ndsp::EnvelopeFollower follower { 50.0f, 300.0f };
        ndsp::LoudnessMatcher::FilterPair pre, rlb;

        Measurer()
        {
            follower.prepare (fs);
            for (size_t ch = 0; ch < 2; ++ch)
            {
                pre[ch].coefficients = ndsp::KWeighting::makePreFilter (fs);
                rlb[ch].coefficients = ndsp::KWeighting::makeRlbFilter (fs);
                pre[ch].reset();
                rlb[ch].reset();
            }
        }
        float operator() (const juce::AudioBuffer<float>& b) { return ndsp::LoudnessMatcher::measure (b, follower, pre, rlb); }
    };

    const auto s = programme (0.5);
    Measurer mono, stereo;
    const float monoLevel = mono (toBuffer (s, 1));
    EXPECT_NEAR (stereo (toBuffer (s, 2)), monoLevel, 1e-6f);
    EXPECT_GT (monoLevel, 0.01f);

    juce::AudioBuffer<float> empty (2, 0);
    EXPECT_EQ (mono (empty), 0.0f);
    EXPECT_EQ (std::sqrt (mono.follower.getEnvelope()), monoLevel);   // the follower was not stepped
}

// Measuring a processed block's input and output in one pass gives, to the
// bit, what measuring the input and then the output gives: the same levels
// and ratio after every block, and so the same bypassed audio afterwards.
TEST (LoudnessMatcher, InputAndOutputMeasuredTogetherMatchMeasuringEach)
{
    struct Case
    {
        const char* name;
        int channels;
        std::vector<int> blocks; // lengths, repeated
    };
    const Case cases[] = {
        { "stereo, 512", 2, { 512 } },
        { "stereo, uneven", 2, { 1, 7, 300, 256, 257, 1000 } },
        { "mono", 1, { 512, 3 } },
    };
    // A loud then quiet programme with a non-finite sample in it, and a
    // "chain" whose gain and channel balance differ from the input's.
    auto input = concat (programme (1.0), withNoise (sine (90.0, fs, (int) fs, 0.02f), -50.0f));
    input[(size_t) (0.3 * fs)] = std::numeric_limits<float>::quiet_NaN();

    for (const auto& c : cases)
    {
        ndsp::LoudnessMatcher apart, together;
        apart.prepare (fs, c.channels);
        together.prepare (fs, c.channels);
        auto dry = toBuffer (input, c.channels);
        auto wet = toBuffer (input, c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
            wet.applyGain (ch, 0, wet.getNumSamples(), 0.5f + 0.4f * (float) ch);

        for (int start = 0, b = 0; start < dry.getNumSamples(); ++b)
        {
            const int len = std::min (c.blocks[(size_t) b % c.blocks.size()], dry.getNumSamples() - start);
            const juce::AudioBuffer<float> in (dry.getArrayOfWritePointers(), c.channels, start, len);
            const juce::AudioBuffer<float> out (wet.getArrayOfWritePointers(), c.channels, start, len);
            apart.measureInput (in);
            apart.updateRatio (out);
            together.measureInputAndUpdateRatio (in, out);
            ASSERT_EQ (together.getInputLevel(), apart.getInputLevel()) << c.name << ", sample " << start;
            ASSERT_EQ (together.getMatchRatio(), apart.getMatchRatio()) << c.name << ", sample " << start;
            start += len;
        }
        EXPECT_NE (apart.getMatchRatio(), 1.0f) << c.name; // the ratio did move

        auto a = toBuffer (programme (0.2), c.channels), t = a;
        apart.applyBypass (a, true);
        together.applyBypass (t, true);
        EXPECT_EQ (channel (t, 0), channel (a, 0)) << c.name;
    }
}

// A LUFS meter of the output that takes its weighting from the matcher's
// pass reads, to the bit, what processing the output itself reads, after
// every block. Bypassed blocks move the meter's filters but not the output
// measure's: from then on the two stand apart, the matcher says so and the
// meter processes the output itself. A one-channel meter is never fed.
TEST (LoudnessMatcher, OutputMeterFedFromTheMatcherReadsWhatItsOwnProcessReads)
{
    struct Case
    {
        const char* name;
        int meterChannels;
        std::vector<int> blocks; // lengths, repeated
        int bypassFrom;          // a block index from which a few blocks are bypassed, or -1
    };
    const Case cases[] = {
        { "stereo, 512", 2, { 512 }, -1 },
        { "stereo, uneven", 2, { 1, 7, 300, 256, 257, 1000 }, -1 },
        { "stereo, bypassed for a while", 2, { 512 }, 40 },
        { "one-channel meter", 1, { 512 }, -1 },
    };
    auto input = concat (programme (2.0), withNoise (sine (90.0, fs, (int) fs, 0.02f), -50.0f));
    input[(size_t) (0.3 * fs)] = std::numeric_limits<float>::quiet_NaN();

    for (const auto& c : cases)
    {
        ndsp::LoudnessMatcher matcher;
        matcher.prepare (fs, 2);
        ndsp::LufsMeter fed, own;
        fed.prepare (fs, c.meterChannels);
        own.prepare (fs, c.meterChannels);
        auto dry = toBuffer (input, 2);
        auto wet = toBuffer (input, 2);
        wet.applyGain (0, 0, wet.getNumSamples(), 0.5f);
        wet.applyGain (1, 0, wet.getNumSamples(), 0.9f);

        int sharedBlocks = 0, ownBlocks = 0;
        for (int start = 0, b = 0; start < dry.getNumSamples(); ++b)
        {
            const int len = std::min (c.blocks[(size_t) b % c.blocks.size()], dry.getNumSamples() - start);
            const juce::AudioBuffer<float> in (dry.getArrayOfWritePointers(), 2, start, len);
            juce::AudioBuffer<float> out (wet.getArrayOfWritePointers(), 2, start, len);
            if (c.bypassFrom >= 0 && b >= c.bypassFrom && b < c.bypassFrom + 5)
            {
                out.makeCopyOf (in, true);
                matcher.measureInput (out);
                matcher.applyBypass (out, true);
                fed.process (out);
            }
            else if (matcher.measureInputAndUpdateRatio (in, out, fed))
                ++sharedBlocks;
            else
            {
                fed.process (out);
                ++ownBlocks;
            }
            own.process (out);
            ASSERT_EQ (fed.getMomentary(), own.getMomentary()) << c.name << ", sample " << start;
            ASSERT_EQ (fed.getShortTerm(), own.getShortTerm()) << c.name << ", sample " << start;
            start += len;
        }
        EXPECT_GT (own.getShortTerm(), -60.0f) << c.name;
        EXPECT_EQ (sharedBlocks > 0, c.meterChannels == 2) << c.name;
        EXPECT_EQ (ownBlocks > 0, c.meterChannels == 1 || c.bypassFrom >= 0) << c.name;
    }
}

TEST (LoudnessMatcher, ProcessingDoesNotAllocate)
{
    Harness h;
    ndsp::LufsMeter meter;
    meter.prepare (fs, 2);
    auto buffer = toBuffer (programme (0.1), 2);
    const auto input = buffer;
    AllocationGuard guard;
    h.matcher.measureInput (buffer);
    h.matcher.updateRatio (buffer);
    h.matcher.measureInputAndUpdateRatio (input, buffer);
    h.matcher.measureInputAndUpdateRatio (input, buffer, meter);
    h.matcher.applyBypass (buffer, true);
    EXPECT_TRUE (guard.clean()) << guard.describe();
}

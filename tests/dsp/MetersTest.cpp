/*
 * Checks the loudness meter, the true-peak meter and the K-weighting filters in two ways: against
 * levels that can be worked out by hand, and against plain reference versions written out here.
 * The references keep their own filter states, rings and held values, and take the same blocks in
 * the same order as the meter under test, since the readings build on everything heard since
 * prepare. Those comparisons ask for equal bits, so the order of additions in the references is
 * part of what is tested.
 */
#include "dsp/Meters.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <limits>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

struct Metered
{
    float momentary, shortTerm;
};

// Plays the whole signal through a fresh meter in blocks and returns the readings standing at the
// end, so the signal's length decides how full the two windows are.
Metered meter (const Signal& s, int channels, int blockSize = 512)
{
    ndsp::LufsMeter m;
    m.prepare (fs, channels);
    auto buffer = toBuffer (s, channels);
    forEachBlock (buffer, blockSize, [&] (auto& block) { m.process (block); });
    return { m.getMomentary(), m.getShortTerm() };
}

// The signal goes in as one block, so no decay comes between its peaks and the result, in dB, is
// the highest peak of the whole signal.
float truePeakOf (const Signal& s)
{
    ndsp::TruePeakMeter m;
    m.prepare (fs, 1);
    auto buffer = toBuffer (s);
    return m.process (buffer);
}
} // namespace

TEST (LufsMeter, SteadySineReadsItsLoudness)
{
    struct Case
    {
        const char* name;
        int channels;
        float expected;
    };
    // The kit's K-weighting reads a 1 kHz full-scale sine at -3.26 LUFS per channel.
    for (const auto& c : { Case { "mono", 1, -3.26f }, Case { "stereo adds channel powers", 2, -3.26f + 3.01f } })
    {
        // Three seconds fill all thirty 100 ms slots, so the short-term reading has no silent
        // slots left to pull it below the momentary one.
        const auto r = meter (sine (1000.0, fs, (int) (3 * fs)), c.channels);
        EXPECT_NEAR (r.momentary, c.expected, 0.05f) << c.name;
        EXPECT_NEAR (r.shortTerm, c.expected, 0.05f) << c.name;
    }
}

TEST (LufsMeter, ReadingsDoNotDependOnBlockSize)
{
    const auto s = withNoise (sine (440.0, fs, (int) (3.3 * fs), 0.3f), -30.0f);
    const auto reference = meter (s, 2, 512);
    // None of these sizes divides the 4800 samples of a slot except 1, so slot ends and window
    // wraps fall inside blocks as well as between them.
    for (int blockSize : { 1, 37, 4096 })
    {
        const auto r = meter (s, 2, blockSize);
        EXPECT_NEAR (r.momentary, reference.momentary, 1e-3f) << blockSize;
        EXPECT_NEAR (r.shortTerm, reference.shortTerm, 1e-3f) << blockSize;
    }
}

// The meter's readings are those of the plain sums: each channel's weighted
// square added to a running double sum sample by sample (less the square
// leaving the 400 ms window, the window re-summed when it wraps), and the
// short-term blocks summed the same way, to the bit, for any block size.
TEST (LufsMeter, ReadingsAreThoseOfTheSampleBySampleSums)
{
    struct Reference
    {
        int channels;
        std::array<ndsp::IirSection, 2> pre, rlb;
        // The last 19200 weighted squares of each channel. Both channels share one write position,
        // so they must advance together, one sample at a time.
        std::array<std::vector<float>, 2> ring;
        std::array<double, 2> sums {};
        int momentaryLength = (int) (0.4 * fs), shortLength = (int) (0.1 * fs);
        int pos = 0, count = 0, slot = 0, filled = 0;
        double accumulator = 0.0;
        // Mean powers of the latest thirty 100 ms stretches, already summed over the channels.
        // Slots not yet written stay 0 and so count as silence.
        std::array<double, 30> slots {};
        float shortTerm = -100.0f;

        explicit Reference (int c) : channels (c)
        {
            for (size_t ch = 0; ch < 2; ++ch)
            {
                pre[ch].coefficients = ndsp::KWeighting::makePreFilter (fs);
                rlb[ch].coefficients = ndsp::KWeighting::makeRlbFilter (fs);
                ring[ch].assign ((size_t) momentaryLength, 0.0f);
            }
        }
        // Powers up to 1e-10 read -100, which also keeps zero away from the logarithm. Just above
        // that the formula would give about -100.7, so the clamp is still needed at the bottom,
        // and it caps loud input at 0.
        static float lufs (double power)
        {
            return (float) std::clamp (power > 1e-10 ? 10.0 * std::log10 (power) - 0.691 : -100.0, -100.0, 0.0);
        }
        void step (const juce::AudioBuffer<float>& b, int i)
        {
            for (size_t ch = 0; ch < (size_t) channels; ++ch)
            {
                const float x = b.getSample ((int) ch, i);
                // Non-finite samples become 0 before filtering, because a NaN that entered a
                // recursive filter's state would spoil all the output after it.
                const float y = rlb[ch].processSample (pre[ch].processSample (std::isfinite (x) ? x : 0.0f));
                const float square = y * y;
                // The new square less the leaving one is taken first and then added to the sum.
                // Floating-point addition is not associative, so another grouping could differ in
                // the last bits and fail the exact comparison.
                sums[ch] = (double) square - (double) ring[ch][(size_t) pos] + sums[ch];
                ring[ch][(size_t) pos] = square;
                accumulator += (double) square;
            }
            if (++pos == momentaryLength)
            {
                pos = 0;
                // Re-summing the ring once per turn, every 19200 samples, discards the rounding
                // error that adding and subtracting has built up. It runs in index order, which is
                // oldest first as the position has just returned to 0.
                for (size_t ch = 0; ch < (size_t) channels; ++ch)
                {
                    sums[ch] = 0.0;
                    for (const float v : ring[ch])
                        sums[ch] += (double) v;
                }
            }
            if (++count == shortLength)
            {
                slots[(size_t) slot] = accumulator / shortLength;
                slot = (slot + 1) % 30;
                filled = std::min (filled + 1, 30);
                accumulator = 0.0;
                count = 0;
                double total = 0.0;
                for (int k = 0; k < filled; ++k)
                    total += slots[(size_t) k];
                // The total is divided by 30 even when fewer slots are filled: after one second
                // ten slots hold signal, so a steady tone reads 10/30 of its power, 4.77 dB low.
                shortTerm = lufs (total / 30);
            }
        }
        float momentary() const
        {
            double power = 0.0;
            // Rounding in the running sum can leave a silent channel slightly below zero, so each
            // sum is floored before it is averaged and added.
            for (size_t ch = 0; ch < (size_t) channels; ++ch)
                power += std::max (sums[ch], 0.0) / momentaryLength;
            return lufs (power);
        }
    };

    // Loud, then quiet with a different balance, with non-finite samples.
    auto left = concat (withNoise (sine (440.0, fs, (int) (1.1 * fs), 0.5f), -20.0f), softNoise ((int) (0.6 * fs), fs, 4));
    auto right = concat (sine (97.0, fs, (int) (1.1 * fs), 0.2f), sine (5000.0, fs, (int) (0.6 * fs), 0.01f));
    left[3000] = std::numeric_limits<float>::quiet_NaN();
    right[9000] = std::numeric_limits<float>::infinity();
    for (const int channels : { 2, 1 })
        for (const int blockSize : { 512, 1, 37, 4096 })
        {
            juce::AudioBuffer<float> input (channels, (int) left.size());
            for (int ch = 0; ch < channels; ++ch)
                input.copyFrom (ch, 0, (ch == 0 ? left : right).data(), (int) left.size());
            ndsp::LufsMeter m;
            m.prepare (fs, channels);
            Reference reference (channels);
            for (int start = 0; start < input.getNumSamples(); start += blockSize)
            {
                const int len = std::min (blockSize, input.getNumSamples() - start);
                // This buffer refers to the input's samples without copying them, so the meter and
                // the reference read the same memory.
                const juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), channels, start, len);
                m.process (block);
                for (int i = 0; i < len; ++i)
                    reference.step (block, i);
                ASSERT_EQ (m.getMomentary(), reference.momentary()) << channels << " ch, blocks of " << blockSize << ", at " << start;
                ASSERT_EQ (m.getShortTerm(), reference.shortTerm) << channels << " ch, blocks of " << blockSize << ", at " << start;
            }
            // Shows that the signal was well above the floor, where two meters could agree without
            // measuring anything.
            EXPECT_GT (m.getShortTerm(), -60.0f);
        }
}

TEST (LufsMeter, SilenceAndLowLevelsReadFloor)
{
    for (float gainDb : { -400.0f, -130.0f })
    {
        // Both gains put the power below the 1e-10 limit, so the reading must be exactly the floor
        // and not minus infinity or a value under -100.
        const auto r = meter (scaled (noise ((int) fs), gainDb), 2);
        EXPECT_FLOAT_EQ (r.momentary, -100.0f) << gainDb;
        EXPECT_FLOAT_EQ (r.shortTerm, -100.0f) << gainDb;
    }
}

TEST (LufsMeter, ShortTermFillsOverThreeSeconds)
{
    // Unwritten 100 ms slots count as silence: after t seconds the short-term
    // reading sits 10 log10(3 / t) dB below the momentary one.
    for (double seconds : { 1.0, 2.0 })
    {
        // The tone is steady and longer than 400 ms, so the momentary window is full. The expected
        // gaps are 4.77 dB after one second and 1.76 dB after two.
        const auto r = meter (sine (1000.0, fs, (int) (seconds * fs), 0.5f), 1, 480);
        EXPECT_NEAR (r.momentary - r.shortTerm, 10.0 * std::log10 (3.0 / seconds), 0.02) << seconds;
    }
}

TEST (LufsMeter, EmptyBlocksChangeNothing)
{
    ndsp::LufsMeter m;
    m.prepare (fs, 1);
    auto buffer = toBuffer (sine (1000.0, fs, (int) fs));
    m.process (buffer);
    const float before = m.getMomentary();

    // A block with channels but no samples returns the standing reading, while the one below, with
    // samples but no channels, returns the floor.
    juce::AudioBuffer<float> noSamples (1, 0);
    EXPECT_FLOAT_EQ (m.process (noSamples), before);

    juce::AudioBuffer<float> noChannels (0, 256);
    EXPECT_FLOAT_EQ (m.process (noChannels), -100.0f);
}

TEST (LufsMeter, ExtraChannelsAreIgnoredAndProcessDoesNotAllocate)
{
    ndsp::LufsMeter m;
    ndsp::TruePeakMeter tp;
    m.prepare (fs, 2);
    tp.prepare (fs, 2);

    auto buffer = toBuffer (sine (1000.0, fs, 4096), 2);
    juce::AudioBuffer<float> wide (4, 4096);
    wide.clear();
    for (int ch = 0; ch < 2; ++ch)
        wide.copyFrom (ch, 0, buffer, ch, 0, 4096);
    // Noise in the third and fourth channels would raise the reading if a meter prepared for two
    // channels took them in.
    for (int ch = 2; ch < 4; ++ch)
        wide.copyFrom (ch, 0, toBuffer (noise (4096)), 0, 0, 4096);

    // The buffers are built before the guard starts, since building them allocates, and the
    // reference meter is made only after the guard has been read.
    AllocationGuard guard;
    m.process (wide);
    tp.process (wide);
    EXPECT_TRUE (guard.clean()) << guard.describe();

    ndsp::LufsMeter reference;
    reference.prepare (fs, 2);
    EXPECT_FLOAT_EQ (m.getMomentary(), reference.process (buffer));
}

TEST (TruePeakMeter, QuarterRateSineBetweenSamples)
{
    struct Case
    {
        const char* name;
        double phase;
        float expectedDb;
    };
    // Only the four interpolated phases are compared, never the input samples.
    // Faded in, so the onset's ringing does not count.
    const double pi = juce::MathConstants<double>::pi;
    // At 45 degrees every full-level sample has magnitude 0.707, or -3.01 dB, so a reading near
    // -0.21 dB can only come from interpolating between samples.
    for (const auto& c : { Case { "samples at 45 degrees", pi / 4.0, -0.21f }, Case { "samples on crests", pi / 2.0, -0.17f } })
        EXPECT_NEAR (truePeakOf (faded (sine (fs / 4.0, fs, 4800, 1.0f, c.phase), 1000)), c.expectedDb, 0.02f) << c.name;
}

TEST (TruePeakMeter, ReadsNearTheReferenceForOrdinarySignals)
{
    const auto s = faded (sine (997.0, fs, 4800, 0.5f, 0.3), 480);
    EXPECT_NEAR (truePeakOf (s), truePeakDb (s), 0.05f);
}

// The meter reads what the plain form reads, to the bit: each of the four
// phases of its 48-tap windowed sinc (each phase's taps scaled to sum to 1)
// summed tap by tap at every sample, the largest magnitude of a block held
// against the last reading decayed over the block.
TEST (TruePeakMeter, ReadingsAreThoseOfThePlainPolyphaseSums)
{
    struct Reference
    {
        std::array<std::array<float, 12>, 4> taps {};
        std::array<std::vector<float>, 2> history { std::vector<float> (11, 0.0f), std::vector<float> (11, 0.0f) };
        float decay = (float) std::exp (-1.0 / (0.3 * fs)), held = 0.0f;

        Reference()
        {
            const double pi = juce::MathConstants<double>::pi;
            std::array<double, 48> c {};
            // The centre, 23.5, lies between two taps, so k - 23.5 is never zero and the sinc
            // needs no special case for a division by zero.
            for (int k = 0; k < 48; ++k)
                c[(size_t) k] = std::sin (pi * (k - 23.5) / 4.0) / (pi * (k - 23.5)) * (0.5 - 0.5 * std::cos (2.0 * pi * (k + 0.5) / 48));
            for (size_t p = 0; p < 4; ++p)
            {
                double sum = 0.0;
                for (size_t m = 0; m < 12; ++m)
                    sum += c[4 * m + p];
                // Phase p takes every fourth tap from p on. Dividing by its own sum gives each
                // phase a gain of 1 for a constant input, so no phase reads louder than another
                // there.
                for (size_t m = 0; m < 12; ++m)
                    taps[p][m] = (float) (c[4 * m + p] / sum);
            }
        }
        float process (const juce::AudioBuffer<float>& b)
        {
            float blockPeak = 0.0f;
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
            {
                auto& h = history[(size_t) ch]; // oldest first
                for (int i = 0; i < b.getNumSamples(); ++i)
                {
                    const float x = std::isfinite (b.getSample (ch, i)) ? b.getSample (ch, i) : 0.0f;
                    for (const auto& phase : taps)
                    {
                        // Tap 0 meets the newest sample and tap m the one m samples back: m = 1
                        // reads h[10], the latest in the history, and m = 11 reads h[0], the
                        // oldest.
                        float y = phase[0] * x;
                        for (size_t m = 1; m < 12; ++m)
                            y += phase[m] * h[11 - m];
                        blockPeak = std::max (blockPeak, std::abs (y));
                    }
                    h.erase (h.begin());
                    h.push_back (x);
                }
            }
            // The decay covers the whole block before the new peak is compared, wherever in the
            // block that peak lies. The reading therefore depends on the block size, and both
            // meters must get the same blocks. For 512 samples the factor is exp(-512 / 14400), a
            // fall of about 0.31 dB.
            held = std::max (held * std::pow (decay, (float) b.getNumSamples()), blockPeak);
            return std::max (-100.0f, 20.0f * std::log10 (std::max (held, 1e-6f)));
        }
    };

    // Loud noise, then a quieter tone, with non-finite samples; then a
    // quarter-rate sine whose peaks fall between samples, fading at about the
    // hold's own rate, so each block's peak lands near the decayed reading.
    auto fading = sine (fs / 4.0, fs, (int) (0.3 * fs), 0.9f, juce::MathConstants<double>::pi / 4.0);
    // The tone fades with a 0.29 s constant against the hold's 0.3 s: over 512 samples it drops
    // about 0.32 dB and the hold 0.31 dB, so a small error in either could change which one wins.
    for (size_t i = 0; i < fading.size(); ++i)
        fading[i] *= (float) std::exp (-(double) i / (0.29 * fs));
    auto left = concat (concat (noise ((int) (0.2 * fs), 0.9f, 3), sine (11000.0, fs, (int) (0.3 * fs), 0.3f)), fading);
    auto right = concat (concat (sine (5000.0, fs, (int) (0.2 * fs), 0.7f, 0.4), noise ((int) (0.3 * fs), 0.1f, 4)),
                         scaled (fading, -3.0f));
    left[700] = std::numeric_limits<float>::quiet_NaN();
    right[9000] = -std::numeric_limits<float>::infinity();
    for (const int channels : { 2, 1 })
        for (const int blockSize : { 512, 1, 13, 64, 4096 })
        {
            juce::AudioBuffer<float> input (channels, (int) left.size());
            for (int ch = 0; ch < channels; ++ch)
                input.copyFrom (ch, 0, (ch == 0 ? left : right).data(), (int) left.size());
            ndsp::TruePeakMeter m;
            m.prepare (fs, channels);
            Reference reference;
            for (int start = 0; start < input.getNumSamples(); start += blockSize)
            {
                const int len = std::min (blockSize, input.getNumSamples() - start);
                const juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), channels, start, len);
                ASSERT_EQ (m.process (block), reference.process (block)) << channels << " ch, blocks of " << blockSize << ", at " << start;
            }
        }
}

TEST (TruePeakMeter, HoldDecaysWithThreeHundredMsConstant)
{
    ndsp::TruePeakMeter m;
    m.prepare (fs, 1);
    auto loud = toBuffer (sine (1000.0, fs, 480, 0.5f));
    const float held = m.process (loud);

    auto quiet = toBuffer (silence ((int) (0.3 * fs)));
    // The last block is shorter than 512, but the decay follows the number of samples, so 14400
    // silent samples add up to exactly one time constant.
    forEachBlock (quiet, 512, [&] (auto& block) { m.process (block); });
    // One time constant later the held peak has fallen by a factor e (8.69 dB).
    EXPECT_NEAR (m.getPeakDb(), held - 8.686f, 0.01f);

    // Ten seconds are about 33 time constants, a fall of some 290 dB, far past the floor at which
    // the reading must stop.
    auto longSilence = toBuffer (silence ((int) (10 * fs)));
    forEachBlock (longSilence, 512, [&] (auto& block) { m.process (block); });
    EXPECT_FLOAT_EQ (m.getPeakDb(), -100.0f);
}

TEST (KWeighting, BothChannelsInOnePassComputeWhatEachChannelsFiltersCompute)
{
    const int n = 9600;
    auto left = mix (softNoise (n, fs, 3), sine (60.0, fs, n, 0.5f));
    auto right = sine (3000.0, fs, n, 0.3f);
    left[100] = std::numeric_limits<float>::quiet_NaN();
    right[4000] = std::numeric_limits<float>::infinity();

    const auto prepared = [] (ndsp::KWeighting::FilterPair& pre, ndsp::KWeighting::FilterPair& rlb) {
        for (auto& f : pre)
            f.coefficients = ndsp::KWeighting::makePreFilter (fs);
        for (auto& f : rlb)
            f.coefficients = ndsp::KWeighting::makeRlbFilter (fs);
    };
    // Each channel's two filters one after the other; non-finite input reads as 0.
    ndsp::KWeighting::FilterPair refPre, refRlb;
    prepared (refPre, refRlb);
    std::array<Signal, 2> expected { Signal ((size_t) n), Signal ((size_t) n) };
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            const float x = (ch == 0 ? left : right)[i];
            expected[ch][i] = refRlb[ch].processSample (refPre[ch].processSample (std::isfinite (x) ? x : 0.0f));
        }

    for (const int blockSize : { 1, 2, 37, 512 })
        for (const int channels : { 1, 2 })
        {
            // The filters live outside the block loop, so their state carries from block to block
            // as it does in the unbroken reference run. A fresh pair for each combination keeps
            // one case from affecting the next.
            ndsp::KWeighting::FilterPair pre, rlb;
            prepared (pre, rlb);
            std::array<Signal, 2> actual;
            for (int start = 0; start < n; start += blockSize)
            {
                const int len = std::min (blockSize, n - start);
                const float* in[2] = { left.data() + start, right.data() + start };
                // The callback takes both outputs of one sample, in time order. Collecting them by
                // push_back also checks the count, as vectors of different lengths compare
                // unequal.
                ndsp::KWeighting::run (pre, rlb, in, channels, len, [&] (float l, float r) {
                    actual[0].push_back (l);
                    actual[1].push_back (r);
                });
            }
            EXPECT_EQ (actual[0], expected[0]) << "block " << blockSize << ", " << channels << " channels";
            // With one channel the right input is still passed but must not be read into the
            // result: the callback gets 0 for it at every sample.
            EXPECT_EQ (actual[1], channels == 2 ? expected[1] : Signal ((size_t) n, 0.0f)) << "block " << blockSize;
        }
}

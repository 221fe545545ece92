/*
 * Drives the capture engine's separation and the STFT beneath it with synthetic signals, and
 * compares the results with values worked out by hand. The STFT tests call the transform directly.
 * The separation tests go through a fixture that plants a song and its full-mix stem in the engine
 * under its lock, runs the separation on the calling thread and returns copies of the stems that
 * follow the mix. Those stems come in a fixed order of bass, mid, high and drums, which the
 * decimation table and the loops over it rely on.
 */
#include "Measure.h"
#include "Signals.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"
#include "zorbel/capture/Stft.h"

#include <gtest/gtest.h>

#include <cmath>

using zorbel::capture::CaptureEngine;
using zorbel::capture::Stft;
using testsupport::Signal;
// Of the song's rate, per register, at 44.1 kHz: bass, mid, high, drums.
constexpr int decimation[] = { 8, 4, 1, 1 };

namespace
{
// 4096 is 2 to the power 12, and the hop of 2048 is half a window. Each frame holds 4096 / 2 + 1 =
// 2049 bins.
const Stft stft { 12, 4096, 2048 };

struct SeparationFixture : ::testing::Test
{
    // Both channels must have the same length, because the buffer is sized from the left one
    // alone. Stem 0 has to be in place beforehand: the result is everything after it, so a run
    // that finds nothing returns an empty vector.
    std::vector<zorbel::capture::Stem> separate (const Signal& left, const Signal& right, double rate = 44100.0)
    {
        {
            const juce::ScopedLock sl (engine.lock);
            engine.songBuffer.setSize (2, (int) left.size());
            engine.songBuffer.copyFrom (0, 0, left.data(), (int) left.size());
            engine.songBuffer.copyFrom (1, 0, right.data(), (int) right.size());
            engine.songRate = rate;
            engine.stems.clear();
            engine.stems.push_back ({ "FULL MIX", engine.songBuffer, rate, false });
        }
        engine.separateHpss();
        const juce::ScopedLock sl (engine.lock);
        // The copy is made while the lock is still held, so the caller can read the stems without
        // it.
        return { engine.stems.begin() + 1, engine.stems.end() };
    }

    // Declared before the engine, which keeps its address: members are built in this order and
    // destroyed in reverse.
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };
};
} // namespace

TEST (ZorbelStft, FrameCountsFollowTheHop)
{
    // From one window up the count is 1 + (n - 4096) / 2048 rounded down: 6143 gives 1, 6144 gives
    // 2 and 10000 gives 1 + 2 = 3. Anything shorter than a window still gets one frame.
    const std::pair<int, size_t> cases[] = { { 1, 1 }, { 4000, 1 }, { 4096, 1 }, { 6143, 1 }, { 6144, 2 }, { 8192, 3 }, { 10000, 3 } };
    for (const auto& [n, frames] : cases)
    {
        const auto x = testsupport::noise (n, 0.5f);
        const auto spectrogram = stft.forward (x.data(), n);
        EXPECT_EQ (spectrogram.size(), frames) << n << " samples";
        for (const auto& frame : spectrogram)
            EXPECT_EQ (frame.size(), 2049u);
    }
}

TEST (ZorbelStft, ForwardIsUnscaledAndTheRoundTripRestoresTheSignal)
{
    // A sine on bin 100 under a Hann window reads A x size / 4 there.
    const double rate = 44100.0;
    const auto tone = testsupport::sine (100.0 * rate / 4096.0, rate, 4096, 0.5f);
    const auto spectrum = stft.forward (tone.data(), 4096);
    EXPECT_NEAR (std::abs (spectrum[0][100]), 0.5f * 4096.0f / 4.0f, 1.0f);

    struct Case
    {
        int n;
        // (frames - 1) x 2048 + 4096. For 20000 samples that is 8 frames and 7 x 2048 + 4096 =
        // 18432, leaving 1568 samples that no frame reaches.
        int covered; // samples the frames span
    };
    for (const auto c : { Case { 4096, 4096 }, Case { 10000, 8192 }, Case { 20000, 18432 } })
    {
        SCOPED_TRACE (c.n);
        const auto x = testsupport::noise (c.n, 0.5f, 3);
        // Filled with 1 so that the zeros expected below must have been written by the inverse,
        // not left over.
        Signal y ((size_t) c.n, 1.0f);
        stft.inverse (stft.forward (x.data(), c.n), y.data(), c.n);
        EXPECT_EQ (y[0], 0.0f) << "the window starts at 0";
        for (int i = c.covered; i < c.n; ++i)
            ASSERT_EQ (y[(size_t) i], 0.0f) << "past the last frame, sample " << i;
        // Away from the ends two windows overlap and their squares sum near 1.
        float worst = 0.0f;
        for (int i = 1024; i < c.covered - 1024; ++i)
            worst = std::max (worst, std::abs (y[(size_t) i] - x[(size_t) i]));
        EXPECT_LT (worst, 1.0e-5f);
    }
}

TEST (ZorbelStft, AShortOutputTakesOnlyItsOwnSamples)
{
    const auto x = testsupport::noise (10000, 0.5f, 4);
    const auto spectrogram = stft.forward (x.data(), 10000);
    // The last 16 samples of `part` lie beyond the length given to the inverse and act as a guard.
    Signal full (10000), part (5000 + 16, 7.0f);
    stft.inverse (spectrogram, full.data(), 10000);
    stft.inverse (spectrogram, part.data(), 5000);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (part[(size_t) i], full[(size_t) i]) << i;
    for (size_t i = 5000; i < part.size(); ++i)
        ASSERT_EQ (part[i], 7.0f) << "written past the output";
}

TEST_F (SeparationFixture, ASongUnderTwoFramesGivesNoStems)
{
    // The limit is two whole windows, 2 x 4096 = 8192 samples, not two hops: 8191 samples would
    // already hold two overlapping frames.
    const auto x = testsupport::noise (8191, 0.3f);
    EXPECT_TRUE (separate (x, x).empty());
    EXPECT_EQ (engine.getStageText(), "Finding instruments...");

    const auto y = testsupport::noise (8192, 0.3f);
    const auto stems = separate (y, y);
    ASSERT_EQ (stems.size(), 4u);
    const char* names[] = { "Bass register", "Mid register", "High register", "Drums" };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (stems[i].name, names[i]);
        EXPECT_EQ (stems[i].buffer.getNumChannels(), 2);
        EXPECT_EQ (stems[i].buffer.getNumSamples(), 8192 / decimation[i]);
        EXPECT_EQ (stems[i].sampleRate, 44100.0 / decimation[i]);
        EXPECT_FALSE (stems[i].neural);
    }
}

TEST_F (SeparationFixture, EachRegisterKeepsTheRateItsBandNeeds)
{
    // The bass at an eighth of the song's rate and the middle at a quarter,
    // as long as that leaves them 5 and 10 kHz; the rest at the song's rate.
    struct Case
    {
        double rate;
        int bass, mid;
    };
    // The divisor is halved until the band fits. At 32 kHz an eighth would leave the bass 4 kHz,
    // below 5, so it takes a quarter (8 kHz); a quarter would leave the middle 8 kHz, below 10, so
    // it takes a half.
    for (const auto& c : { Case { 48000.0, 8, 4 }, Case { 44100.0, 8, 4 }, Case { 32000.0, 4, 2 }, Case { 16000.0, 2, 1 },
                           Case { 8000.0, 1, 1 } })
    {
        SCOPED_TRACE (c.rate);
        const auto x = testsupport::noise (16384, 0.3f);
        const auto stems = separate (x, x, c.rate);
        ASSERT_EQ (stems.size(), 4u);
        const int expected[] = { c.bass, c.mid, 1, 1 };
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ (stems[i].sampleRate, c.rate / expected[i]) << stems[i].name;
            EXPECT_EQ (stems[i].buffer.getNumSamples(), (16384 + expected[i] - 1) / expected[i]) << stems[i].name;
        }
    }
}

TEST_F (SeparationFixture, StemsSpanTheSongAndTogetherRebuildIt)
{
    // Tones in each register over clicks, the same in both channels.
    const double rate = 44100.0;
    const int n = 30000;
    Signal song = testsupport::mix (testsupport::sine (100.0, rate, n, 0.2f), testsupport::sine (600.0, rate, n, 0.2f));
    song = testsupport::mix (song, testsupport::sine (5000.0, rate, n, 0.1f));
    for (int i = 3000; i < n; i += 5000)
        song[(size_t) i] += 0.8f;

    const auto stems = separate (song, song, rate);
    ASSERT_EQ (stems.size(), 4u);
    // 1 + (30000 - 4096) / 2048 rounds down to 13 frames, which end at sample 28672.
    const int covered = 2048 * 13 + 4096 - 2048; // 13 frames

    // The registers made at a fraction of the rate come back up to it
    // (as a song's remainder is made) to be summed.
    juce::AudioBuffer<float> sum (2, n);
    sum.clear();
    for (size_t s = 0; s < stems.size(); ++s)
    {
        const auto& stem = stems[s];
        SCOPED_TRACE (stem.name);
        const int d = decimation[s];
        ASSERT_EQ (stem.buffer.getNumSamples(), (n + d - 1) / d);
        const auto left = testsupport::channel (stem.buffer, 0), right = testsupport::channel (stem.buffer, 1);
        EXPECT_EQ (left, right) << "a centred source stays centred";
        EXPECT_TRUE (testsupport::allFinite (left));
        EXPECT_EQ (left[0], 0.0f);
        for (int i = (covered + d - 1) / d; i < (int) left.size(); ++i)
            ASSERT_EQ (left[(size_t) i], 0.0f) << "past the last frame, sample " << i;
        zorbel::capture::detail::addStem (sum, rate, stem, 1.0f);
    }
    // The soft masks and register weights add up to 1 at every bin.
    const auto rebuilt = testsupport::channel (sum, 0);
    // Leaves out 2048 samples at either end of the covered part, where a single frame does the
    // work. Samples 2048 to 26623 are compared, so the click at 28000 is not among them.
    Signal error ((size_t) (covered - 4096));
    for (size_t i = 0; i < error.size(); ++i)
        error[i] = rebuilt[i + 2048] - song[i + 2048];
    // The limit is relative: the error must stay under a ten-thousandth of the song's RMS level.
    EXPECT_LT (testsupport::rmsDb (error), testsupport::rmsDb (song) - 80.0f);
}

TEST_F (SeparationFixture, ASongWithoutASampleRateGivesNoStems)
{
    const auto x = testsupport::noise (20000, 0.3f);
    // The song is long enough to separate, so the rate alone (zero, not a number, or infinite) has
    // to stop it.
    for (const double odd : { 0.0, std::nan (""), HUGE_VAL })
        EXPECT_TRUE (separate (x, x, odd).empty()) << odd;
}

TEST_F (SeparationFixture, SilenceGivesSilentStems)
{
    // Twice the minimum length, so silence takes the full path and yields four stems rather than
    // none.
    const auto quiet = testsupport::silence (16384);
    const auto stems = separate (quiet, quiet);
    ASSERT_EQ (stems.size(), 4u);
    for (const auto& stem : stems)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (stem.buffer.getMagnitude (ch, 0, stem.buffer.getNumSamples()), 0.0f) << stem.name << ": a silent bin masks to 0";
}

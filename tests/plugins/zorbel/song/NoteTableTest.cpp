/*
 * Checks the period finder and the wavetable builder that turns a recorded note into single-cycle
 * frames. Synthetic tones of known pitch go in, so the right period and the right harmonics follow
 * from arithmetic. The period tests call yinPeriod directly, with a range of lags in samples, and
 * expect 0 where there is no pitch or the input is unusable. The table tests look at numFrames and
 * at the spectrum of level-0 frames, and expect null where no table can be made.
 */
#include "zorbel/song/NoteTable.h"

#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
// Level-0 frame f of a table as a signal of one cycle.
Signal frameOf (const zorbel::Wavetable& t, int f)
{
    // Level 0 must hold frameLength values for this frame; they are copied, so the signal does not
    // depend on the table.
    const float* p = t.level (f, 0);
    return Signal (p, p + zorbel::Wavetable::frameLength);
}

// A sawtooth-like tone of a few harmonics, so a table's shape can be checked.
Signal harmonics (double hz, double rate, int n)
{
    return mix (mix (sine (hz, rate, n, 0.6f), sine (2 * hz, rate, n, 0.3f)), sine (3 * hz, rate, n, 0.15f));
}
} // namespace

TEST (ZorbelYin, FindsThePeriodOfPitchedInput)
{
    struct Case
    {
        const char* what;
        Signal signal;
        double expected; // samples; 0: no period
        double tolerance;
    };
    const double rate = 48000.0;
    // Periods are in samples: 48000 / 440 is about 109.09, and a tolerance of 0.05 demands a
    // result finer than whole lags. The 110 Hz tone has harmonics, so answering with half its
    // period of 436.4 would be an octave error. Silence and noise must give exactly 0.
    const Case cases[] = {
        { "440 Hz sine", sine (440.0, rate, 4800), rate / 440.0, 0.05 },
        { "110 Hz harmonics", harmonics (110.0, rate, 4800), rate / 110.0, 0.1 },
        { "1500 Hz sine", sine (1500.0, rate, 4800), 32.0, 0.1 },
        { "silence", silence (4800), 0.0, 0.0 },
        { "white noise", noise (4800, 0.5f), 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        const float period = zorbel::detail::yinPeriod (c.signal.data(), (int) c.signal.size(), 24, 1600);
        EXPECT_NEAR (period, c.expected, c.tolerance) << c.what;
    }
}

TEST (ZorbelYin, RefusesInputItCannotAnalyse)
{
    auto s = sine (440.0, 48000.0, 4800);
    // Two windows of the longest lag need 2 * 1600 = 3200 samples, and this is one short although
    // the pitch is clear.
    EXPECT_EQ (zorbel::detail::yinPeriod (s.data(), 3199, 24, 1600), 0.0f) << "shorter than two windows";
    EXPECT_EQ (zorbel::detail::yinPeriod (s.data(), 4800, 24, 25), 0.0f) << "lag range under 2";
    EXPECT_EQ (zorbel::detail::yinPeriod (s.data(), 4800, 0, 1600), 0.0f) << "lag 0";
    EXPECT_EQ (zorbel::detail::yinPeriod (nullptr, 4800, 24, 1600), 0.0f);
    // Done last, because it spoils the signal that the checks above share.
    s[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (zorbel::detail::yinPeriod (s.data(), 4800, 24, 1600), 0.0f) << "a NaN sample";
}

TEST (ZorbelNoteTable, CutsFramesFromAHeldNote)
{
    const double rate = 48000.0;
    const auto note = sine (440.0, rate, 2 * 48000);
    const auto table = zorbel::wavetableFromNote (toBuffer (note, 2), rate, "Held");
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->numFrames, 64);
    EXPECT_EQ (table->name, "Held");
    // The first, a middle and the last of the 64 frames, so a drift along the note would show.
    for (int f : { 0, 31, 63 })
    {
        const auto cycle = frameOf (*table, f);
        // One period per frame: everything sits in harmonic 1.
        EXPECT_LT (cycleHarmonicDb (cycle, 2), cycleHarmonicDb (cycle, 1) - 40.0f) << "frame " << f;
        EXPECT_LT (cycleHarmonicDb (cycle, 0), -60.0f) << "frame " << f << " DC";
    }

    // A richer note keeps its harmonic balance (the second harmonic 6 dB under the first).
    const auto rich = zorbel::wavetableFromNote (toBuffer (harmonics (220.0, rate, 48000)), rate, "Rich");
    ASSERT_NE (rich, nullptr);
    const auto cycle = frameOf (*rich, 0);
    // The amplitudes are 0.6 and 0.3, and a ratio of 2 is 20 * log10(2) = 6.02 dB.
    EXPECT_NEAR (cycleHarmonicDb (cycle, 1) - cycleHarmonicDb (cycle, 2), 6.02f, 0.5f);
}

TEST (ZorbelNoteTable, ReturnsNullOrOneFrameAtTheEdges)
{
    const double rate = 48000.0;
    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> audio;
        int frames; // 0: null
    };
    const auto tone = sine (440.0, rate, 4000);
    // An inverted copy for the other channel: the two add up to zero at each sample, so their mix
    // is silent though neither channel is.
    Signal negative (tone.size());
    std::transform (tone.begin(), tone.end(), negative.begin(), [] (float v) { return -v; });
    // The shortest usable input is 1024 samples, and 1023 gives null. The 100 Hz note has a period
    // of 480 samples, so 1500 samples hold just over three of them and yield a single frame.
    Case cases[] = {
        { "1023 samples", toBuffer (sine (440.0, rate, 1023)), 0 },
        { "1024 samples", toBuffer (sine (440.0, rate, 1024)), 4 },
        { "silence", toBuffer (silence (48000), 2), 0 },
        { "channels that cancel", stereo (tone, negative), 0 },
        { "short low note: one frame from its start", toBuffer (sine (100.0, rate, 1500)), 1 },
        { "no channels", juce::AudioBuffer<float> (0, 4000), 0 },
    };
    for (auto& c : cases)
    {
        const auto table = zorbel::wavetableFromNote (c.audio, rate, "x");
        if (c.frames == 0)
            EXPECT_EQ (table, nullptr) << c.what;
        else if (table == nullptr)
            ADD_FAILURE() << c.what << ": no table";
        else
            EXPECT_EQ (table->numFrames, c.frames) << c.what;
    }
    EXPECT_EQ (zorbel::wavetableFromNote (toBuffer (tone), 0.0, "x"), nullptr) << "rate 0";
    // Each comparison with NaN is false, so a check such as rate <= 0 alone would let this one
    // through.
    EXPECT_EQ (zorbel::wavetableFromNote (toBuffer (tone), std::nan (""), "x"), nullptr) << "NaN rate";
}

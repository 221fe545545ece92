/*
 * Runs whole signals through a real engine and measures what comes out: delay, level, frequency,
 * steps between samples, and the histogram and trace it leaves behind. A test sets parameters in a
 * Rig, calls prepare, then run, which cuts the signal into blocks and processes them in place. The
 * engine keeps its state from one run to the next, and several tests rely on that to switch a
 * setting in the middle of a sound. Output lags the input by the reported latency, so measurements
 * skip or subtract it and usually leave some settling time as well.
 */
#include "ombrel/Engine.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// Equal temperament with note 69 at 440 Hz: 81 gives 880 Hz. Fractions are allowed, so 59.6 is a
// pitch 40 cents below note 60.
double hz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

// An engine with its own parameter values, starting with every character
// stage at zero, correction off and HQ on.
struct Rig
{
    // The braces start every value at 0, which is what a parameter has when neither the
    // constructor nor a test sets it. Params keeps pointers into this array; atomics can be
    // neither copied nor moved, so a Rig can't be either, and the pointers stay valid for its
    // lifetime.
    std::array<std::atomic<float>, omb::Params::numSlots> values {};
    omb::Params params;
    std::unique_ptr<omb::Engine> engine = std::make_unique<omb::Engine>();

    // The slots are wired first, then the neutral values, then all twelve notes on, and the
    // caller's settings last so that they win. That is how a test can pass note1 = 0 to take a
    // note out of the custom scale.
    explicit Rig (std::map<std::string, float> settings = {})
    {
        for (int i = 0; i < omb::Params::numSlots; ++i)
            params.slot (i) = &values[(size_t) i];
        const std::map<std::string, float> neutral { { "formant", 50.0f }, { "mix", 100.0f }, { "rspeed", 100.0f },
                                                     { "hq", 1.0f }, { "midi", 1.0f } };
        for (const auto& [id, v] : neutral)
            set (id, v);
        for (int i = 0; i < 12; ++i)
            set ("note" + std::to_string (i), 1.0f);
        for (const auto& [id, v] : settings)
            set (id, v);
    }

    // Finds the slot by a linear search over the ids. An unknown id fails the test, because a
    // misspelt name would otherwise leave the old value in place and the test would measure the
    // wrong setup.
    void set (const std::string& id, float v)
    {
        for (int i = 0; i < omb::Params::numSlots; ++i)
            if (id == omb::Params::ids[(size_t) i])
            {
                values[(size_t) i].store (v);
                return;
            }
        ADD_FAILURE() << "no parameter " << id;
    }

    // Unlike set, an unknown id quietly reads as 0 here.
    float get (const std::string& id) const
    {
        for (int i = 0; i < omb::Params::numSlots; ++i)
            if (id == omb::Params::ids[(size_t) i])
                return values[(size_t) i].load();
        return 0.0f;
    }

    // Hands the HQ and live flags to the engine before its prepare, since the latency is worked
    // out from them. A test that changes either one and wants the new latency calls this again.
    // Returns the Rig so that calls can be chained.
    Rig& prepare (double rate = fs, int blockSize = 512, int channels = 2)
    {
        engine->setHq (get ("hq") > 0.5f);
        engine->setLive (get ("live") > 0.5f);
        engine->prepare (rate, blockSize, channels);
        return *this;
    }

    int latency() const { return engine->getLatencySamples(); }

    // Overwrites the buffer with the output. The block size may differ from the prepared one, and
    // a length that is no multiple of it ends in a shorter block.
    void run (juce::AudioBuffer<float>& buffer, int blockSize = 512)
    {
        forEachBlock (buffer, blockSize, [&] (auto& block) { engine->process (block, params); });
    }

    // Channel 0 of a stereo run of the signal.
    Signal run (const Signal& input, int blockSize = 512)
    {
        auto b = toBuffer (input, 2);
        run (b, blockSize);
        return channel (b, 0);
    }
};

Signal slice (const Signal& s, size_t start, size_t length = SIZE_MAX)
{
    // The default length means up to the end. start must not lie past the end: the subtraction is
    // unsigned and would wrap to a huge length.
    length = std::min (length, s.size() - start);
    return Signal (s.begin() + (long) start, s.begin() + (long) (start + length));
}

// Largest minus smallest RMS over consecutive windows, in dB.
float levelSwingDb (const Signal& s, size_t window)
{
    float lo = 1000.0f, hi = -1000.0f;
    // Only whole windows count: 1000 samples with a window of 480 give two, and the last 40 are
    // left out. The signal must hold at least one window, or the result is -2000.
    for (size_t start = 0; start + window <= s.size(); start += window)
    {
        const float db = rmsDb (s, start, window);
        lo = std::min (lo, db);
        hi = std::max (hi, db);
    }
    return hi - lo;
}

float largestStep (const Signal& s, size_t start = 1)
{
    float step = 0.0f;
    // Starts at 1 at the earliest because each sample is compared with the one before it. A start
    // of 24000 thus includes the step from sample 23999.
    for (size_t i = std::max<size_t> (start, 1); i < s.size(); ++i)
        step = std::max (step, std::abs (s[i] - s[i - 1]));
    return step;
}
} // namespace

TEST (OmbrelEngine, LatencyFollowsTheFlagsSetBeforePrepare)
{
    // One engine through every case: each prepare must use the flags just set,
    // not the ones the previous case left behind.
    struct Case { double rate; bool hq, live; int expected; };
    // In these rows HQ adds 61 samples whatever the rate or live flag, as in 2672 - 2611 and 707 -
    // 646. The last row repeats the first, so anything left over from the cases between would
    // show.
    const Case cases[] = {
        { 48000.0, true, false, 2672 }, { 48000.0, false, false, 2611 }, { 48000.0, true, true, 765 },
        { 48000.0, false, true, 704 },  { 44100.0, true, false, 2459 },  { 44100.0, false, false, 2398 },
        { 44100.0, true, true, 707 },   { 44100.0, false, true, 646 },   { 96000.0, false, false, 5217 },
        { 48000.0, true, false, 2672 },
    };
    Rig rig;
    for (const auto& c : cases)
    {
        rig.set ("hq", c.hq ? 1.0f : 0.0f);
        rig.set ("live", c.live ? 1.0f : 0.0f);
        rig.prepare (c.rate);
        EXPECT_EQ (rig.latency(), c.expected) << c.rate << " hq " << c.hq << " live " << c.live;
        // A block with the same settings keeps it.
        auto b = toBuffer (silence (256), 2);
        rig.run (b);
        EXPECT_EQ (rig.latency(), c.expected) << c.rate << " hq " << c.hq << " live " << c.live;
    }

    // Channel counts are held to 1..2.
    for (auto [given, kept] : { std::pair { 6, 2 }, std::pair { 0, 1 }, std::pair { 1, 1 } })
    {
        rig.prepare (fs, 512, given);
        EXPECT_EQ (rig.engine->numChannels, kept) << given;
    }
}

TEST (OmbrelEngine, BypassIsTheInputDelayedByTheLatencyBitExact)
{
    const auto left = noise (12000, 0.5f, 3);
    const auto right = noise (12000, 0.5f, 4);
    for (bool hq : { true, false })
        for (int blockSize : { 512, 333, 64, 1 })
        {
            // Correction and flavor are turned up on purpose: bypass has to ignore them and still
            // give the bare input.
            Rig rig ({ { "bypass", 1.0f }, { "hq", hq ? 1.0f : 0.0f }, { "correct", 90.0f }, { "flavor", 70.0f } });
            rig.prepare (fs, 512);
            const int latency = rig.latency();
            ASSERT_EQ (latency, hq ? 2672 : 2611);

            juce::AudioBuffer<float> b (2, (int) left.size());
            b.copyFrom (0, 0, left.data(), (int) left.size());
            // The channels carry different noise, so swapped or mixed channels would count as
            // mismatches.
            b.copyFrom (1, 0, right.data(), (int) right.size());
            rig.run (b, blockSize);
            int mismatches = 0;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& in = ch == 0 ? left : right;
                // Exact comparison, no tolerance. With a latency of 2672, samples 0 to 2671 must
                // be exactly 0 and sample 2672 must equal input sample 0.
                for (int i = 0; i < b.getNumSamples(); ++i)
                    mismatches += b.getSample (ch, i) != (i >= latency ? in[(size_t) (i - latency)] : 0.0f);
            }
            EXPECT_EQ (mismatches, 0) << "hq " << hq << ", blocks of " << blockSize;
        }
}

// The formant peaks and the air shelf run staggered across a block, its first
// and last samples apart from the rest: blocks short enough to be all edge, of
// odd lengths and whole ones must give the same samples.
TEST (OmbrelEngine, ToneStagesGiveTheSameSamplesInAnyBlockLength)
{
    const auto left = noise (6000, 0.5f, 5);
    const auto right = noise (6000, 0.5f, 6);
    std::vector<juce::AudioBuffer<float>> outputs;
    // The run in blocks of 512 is the reference for the others. Each run gets a fresh engine
    // prepared for 512, so only the way the signal is cut differs.
    for (int blockSize : { 512, 333, 5, 4, 3, 2, 1 })
    {
        Rig rig ({ { "formant", 85.0f }, { "flavor", 60.0f } });
        rig.prepare (fs, 512);
        juce::AudioBuffer<float> b (2, (int) left.size());
        b.copyFrom (0, 0, left.data(), (int) left.size());
        b.copyFrom (1, 0, right.data(), (int) right.size());
        rig.run (b, blockSize);
        outputs.push_back (b);
    }
    for (size_t k = 1; k < outputs.size(); ++k)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channel (outputs[k], ch), channel (outputs[0], ch)) << "run " << k << ", channel " << ch;
}

TEST (OmbrelEngine, MatchRaisesTheBypassToTheProcessedLoudnessWith120MsSmoothing)
{
    // Formant 0 % puts a +5 dB peak on a 600 Hz tone: the processed signal is
    // about 6 dB louder than the input.
    Rig rig ({ { "formant", 0.0f }, { "match", 1.0f } });
    rig.prepare();
    const auto tone = sine (600.0, fs, 96000, 0.1f);
    const auto processed = rig.run (tone);
    // The processed level is taken from the second half only, past the latency and any settling.
    // This measured gain, not a fixed 6 dB, is what the bypass is compared with below.
    const float gainDb = rmsDb (processed, 48000) - rmsDb (tone);
    EXPECT_NEAR (gainDb, 6.0f, 1.0f);

    rig.set ("bypass", 1.0f);
    // The first run held exactly 1200 cycles of 600 Hz, so a tone starting at phase 0 carries on
    // without a jump.
    const auto bypassed = rig.run (sine (600.0, fs, 48000, 0.1f));
    const float inputDb = rmsDb (tone);
    // 120 ms in: 1 - e^-1 of the way (in gain); a second in: all of it.
    const float expectedAt120 = 20.0f * std::log10 (1.0f + (1.0f - std::exp (-1.0f)) * (std::pow (10.0f, gainDb / 20.0f) - 1.0f));
    // 120 ms are 5760 samples, and the window of 80 around them is one full period of 600 Hz, so
    // its RMS does not depend on the phase. For a gain of 6 dB, a factor of 1.995, the expected
    // value is 1 + 0.632 * 0.995 = 1.629, or 4.2 dB.
    EXPECT_NEAR (rmsDb (bypassed, 5760 - 40, 80) - inputDb, expectedAt120, 0.4f);
    // The last 100 ms start 7.5 time constants after the switch, when less than 0.1 % of the way
    // is left.
    EXPECT_NEAR (rmsDb (bypassed, 43200) - inputDb, gainDb, 0.3f);

    // Match off: back to unity.
    rig.set ("match", 0.0f);
    // Bypass stays on from above; only the gain has to return to 1.
    const auto unmatched = rig.run (sine (600.0, fs, 48000, 0.1f));
    EXPECT_NEAR (rmsDb (unmatched, 43200) - inputDb, 0.0f, 0.05f);
}

TEST (OmbrelEngine, CorrectsTowardsTheChosenTarget)
{
    struct Case
    {
        const char* name;
        double inputHz;
        std::map<std::string, float> settings;
        std::vector<int> held;
        float forced;
        double expectedHz;
    };
    // A negative forced value means no forced note. 333.6 Hz is note 64.2, 2.2 semitones from held
    // 62 and 1.8 from held 66, so it goes up to 66. A# and C# lie between two notes of C major,
    // and the lower one is expected.
    const Case cases[] = {
        { "chromatic", 450.0, {}, {}, -1.0f, 440.0 },
        { "C major, A# to A", 466.2, { { "scale", 1.0f } }, {}, -1.0f, 440.0 },
        { "C major, C# to C", 277.2, { { "scale", 1.0f } }, {}, -1.0f, 261.63 },
        { "held 62 and 66", 333.6, {}, { 62, 66 }, -1.0f, 369.99 },
        { "forced 64 wins over held notes", 450.0, {}, { 62, 66 }, 64.0f, 329.63 },
        { "custom C and G only", 370.0, { { "scale", 3.0f }, { "note1", 0 }, { "note2", 0 }, { "note3", 0 },
            { "note4", 0 }, { "note5", 0 }, { "note6", 0 }, { "note8", 0 }, { "note9", 0 }, { "note10", 0 },
            { "note11", 0 } }, {}, -1.0f, 392.0 },
    };
    for (const auto& c : cases)
    {
        Rig rig (c.settings);
        // Set after the case's own settings, so every row is corrected in full.
        rig.set ("correct", 100.0f);
        rig.prepare();
        uint64_t low = 0, high = 0;
        // One bit per MIDI note, 0 to 63 in low and 64 to 127 in high: 62 sets bit 62 of low, 66
        // sets bit 2 of high. The 1 has to be 64 bits wide, as shifting a plain int that far is
        // undefined.
        for (int n : c.held)
            (n < 64 ? low : high) |= uint64_t { 1 } << (n & 63);
        rig.engine->corrector.setHeldNotes (low, high);
        rig.engine->corrector.setForcedTarget (c.forced);

        const auto out = rig.run (sine (c.inputHz, fs, 72000, 0.5f));
        // From 200 ms after the output starts.
        const auto settled = slice (out, (size_t) rig.latency() + 9600);
        EXPECT_NEAR (dominantFrequency (settled, fs), c.expectedHz, 1.0) << c.name;
    }
}

TEST (OmbrelEngine, PartialCorrectionMovesTheVoiceAsOnePitch)
{
    Rig rig ({ { "correct", 50.0f } });
    rig.prepare();
    const auto out = rig.run (sine (450.0, fs, 96000, 0.5f));
    // 450 Hz lies 0.389 semitones above note 69, so at 50 % the target is 69.195, about 445 Hz.
    // The first 400 ms of output are left out as settling time.
    const auto settled = slice (out, (size_t) rig.latency() + 19200);
    // Half way from 450 to 440 Hz (in pitch), and no trace of the sung 450 Hz.
    EXPECT_NEAR (dominantFrequency (settled, fs), hz (69.0 + 0.5 * 12.0 * std::log2 (450.0 / 440.0)), 1.0);
    EXPECT_LT (goertzelDb (settled, 450.0, fs) - rmsDb (settled), -20.0f);
    // Two pitches would beat at their 5 Hz difference.
    EXPECT_LT (levelSwingDb (settled, 480), 0.5f);

    // Correct 0: an exact delayed copy.
    Rig off ({ { "correct", 0.0f }, { "hq", 0.0f } });
    off.prepare();
    const auto input = sine (450.0, fs, 24000, 0.5f);
    const auto copy = off.run (input);
    const int latency = off.latency();
    float worst = 0.0f;
    // Starts at the latency, where the first input sample comes out; an earlier index would wrap
    // in the unsigned subtraction.
    for (size_t i = (size_t) latency; i < copy.size(); ++i)
        worst = std::max (worst, std::abs (copy[i] - input[i - (size_t) latency]));
    EXPECT_LT (worst, 1e-6f);
}

TEST (OmbrelEngine, MixBlendsOnlyTheCharacterChainAlignedWithTheOversampler)
{
    // Every character amount at zero, HQ on: the mix has nothing to blend, so
    // any mix gives the same output; a dry side not delayed like the
    // oversampled path would comb-filter.
    const auto input = mix (sine (450.0, fs, 48000, 0.3f), sine (3100.0, fs, 48000, 0.1f));
    std::vector<Signal> outs;
    for (float m : { 0.0f, 50.0f, 100.0f })
    {
        Rig rig ({ { "correct", 100.0f }, { "mix", m } });
        rig.prepare();
        outs.push_back (slice (rig.run (input), 24000));
    }
    // outs[2], the run at 100 %, is the reference for mix 0 and mix 50.
    for (size_t k : { 0u, 1u })
    {
        Signal diff (outs[k].size());
        for (size_t i = 0; i < diff.size(); ++i)
            diff[i] = outs[k][i] - outs[2][i];
        // One sample of misalignment would turn the 3100 Hz part by 23 degrees and leave a
        // difference far above -50 dB.
        EXPECT_LT (rmsDb (diff) - rmsDb (outs[2]), -50.0f) << "mix " << (k == 0 ? 0 : 50);
    }
}

TEST (OmbrelEngine, CharacterStagesShapeTheirBands)
{
    struct Case
    {
        const char* name;
        std::map<std::string, float> settings;
        double toneHz, probeHz;
        float expectedDb, tolerance;
    };
    // Levels are relative to the input tone. Robot leaves half of it, -6.02 dB, and puts a
    // quarter, -12.04 dB, into a sideband 60 Hz away. The octave layer at 0.28 is -11.1 dB, and up
    // to 3 dB more where the taps align, hence -9.5 with a tolerance of 2.
    const Case cases[] = {
        { "formant 50 % is skipped", { { "formant", 50.0f } }, 2400.0, 2400.0, 0.0f, 0.01f },
        { "formant 100 %: +5 dB peak moved to 2400 Hz", { { "formant", 100.0f } }, 2400.0, 2400.0, 5.3f, 0.6f },
        { "formant 0 %: +5 dB peak moved to 600 Hz", { { "formant", 0.0f } }, 600.0, 600.0, 5.3f, 0.6f },
        // The shifter's two crossfaded taps add up to 3 dB where they align.
        { "flavor 100 %: octave layer at 0.28", { { "flavor", 100.0f } }, 1000.0, 2000.0, -9.5f, 2.0f },
        { "robot 100 %: half the tone stays", { { "robot", 100.0f } }, 1000.0, 1000.0, -6.02f, 0.5f },
        { "robot 100 %: 60 Hz sidebands", { { "robot", 100.0f } }, 1000.0, 1060.0, -12.04f, 0.5f },
    };
    for (const auto& c : cases)
    {
        Rig rig (c.settings);
        rig.set ("hq", 0.0f);
        rig.prepare();
        // The remaining 33600 samples are 0.7 s, a whole number of cycles of every tone and probe
        // in the table, so a strong tone does not leak into a probe beside it: 700 cycles at 1000
        // Hz, 742 at 1060 Hz.
        const auto out = slice (rig.run (sine (c.toneHz, fs, 48000, 0.25f)), 14400);
        EXPECT_NEAR (goertzelDb (out, c.probeHz, fs) - 20.0f * std::log10 (0.25f), c.expectedDb, c.tolerance) << c.name;
    }
}

TEST (OmbrelEngine, SafetyLimiterHoldsTheCeiling)
{
    // A 400 Hz square wave at twice full scale, 60 samples per half period, so the limiter has to
    // work throughout.
    Signal square (48000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 60) % 2 == 0 ? 2.0f : -2.0f;
    for (bool hq : { true, false })
    {
        Rig rig ({ { "hq", hq ? 1.0f : 0.0f }, { "smooth", 45.0f }, { "flavor", 70.0f } });
        rig.prepare();
        auto b = toBuffer (square, 2);
        rig.run (b);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE (b.getMagnitude (ch, 0, b.getNumSamples()), 0.96605086f) << "hq " << hq;
        // The ceiling of 0.966 is -0.3 dB. This lower bound keeps a silent or heavily turned down
        // output from passing.
        EXPECT_GT (b.getMagnitude (0, 0, b.getNumSamples()), 0.9f);
    }
}

TEST (OmbrelEngine, SnapOffsetMovesTheVoiceAndRampsWithoutAStep)
{
    const auto input = noise (24000, 0.3f, 9);
    Rig zero, later ({ { "snapOff", 10.0f } }), early ({ { "snapOff", -20.0f } });
    for (auto* r : { &zero, &later, &early })
        r->prepare();
    const auto a = zero.run (input);
    // With offset 0 the voice arrives exactly at the reported latency.
    EXPECT_EQ (delayBetween (input, a, 4000), zero.latency());
    EXPECT_EQ (delayBetween (a, later.run (input), 1000), 480);
    // -20 ms are 960 samples, so the voice comes out at 2672 - 960 = 1712. The offset is taken out
    // of the latency, which itself is not reported differently.
    EXPECT_EQ (delayBetween (input, early.run (input), 4000), zero.latency() - 960);

    // Switching 0 -> +10 while a tone plays: a ramp over 80 ms, never a jump.
    Rig rig;
    rig.prepare();
    const auto tone = sine (150.0, fs, 96000, 0.5f);
    auto b = toBuffer (tone, 2);
    // Both buffers point into the memory of b and own nothing, so b holds the joined output of the
    // two runs and must outlive them.
    juce::AudioBuffer<float> first (b.getArrayOfWritePointers(), 2, 0, 48000);
    juce::AudioBuffer<float> second (b.getArrayOfWritePointers(), 2, 48000, 48000);
    rig.run (first);
    rig.set ("snapOff", 10.0f);
    rig.run (second);
    const auto out = channel (b, 0);
    // Taken from the half second before the switch, as the measure of a normal step: about 0.01
    // for 150 Hz at 0.5. The next check covers the switch as well.
    const float steadyStep = largestStep (slice (out, 24000, 24000));
    EXPECT_LT (largestStep (out, 24000), 1.2f * steadyStep);
    // After the ramp the tone sits 480 samples (1.5 periods) later.
    float worst = 0.0f;
    // Starts 250 ms after the switch, well past the ramp. At 150 Hz a period is 320 samples, so
    // the extra 480 invert the tone and an offset that never arrived would miss by up to 1.
    for (size_t i = 60000; i < out.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - tone[i - (size_t) rig.latency() - 480]));
    EXPECT_LT (worst, 0.01f);
}

TEST (OmbrelEngine, KeyHistogramCountsEachNewPitchOnce)
{
    Rig rig;
    rig.prepare();
    // 1 s of A in 32-sample blocks: 1500 blocks but only ~140 analyses.
    rig.run (sine (440.0, fs, 48000, 0.5f), 32);
    auto& h = rig.engine->keyHistogram;
    EXPECT_GT (h[9].load(), 5.0f);
    // The upper bound is what catches counting per block, which would come to about 1500.
    EXPECT_LT (h[9].load(), 150.0f);
    for (size_t bin = 0; bin < 12; ++bin)
        EXPECT_EQ (h[bin].load() > 0.0f, bin == 9) << bin;

    // 59.6 and then 60.4 both count as C.
    rig.prepare();
    // prepare has emptied the bins, so all of bin 0 comes from here. 59.6 has to round to 60;
    // cutting it off would put it in bin 11.
    rig.run (sine (hz (59.6), fs, 24000, 0.5f));
    const float afterFirst = h[0].load();
    EXPECT_GT (afterFirst, 0.5f);
    // The start phase is the one the first tone ended on, so the pitch changes without a click.
    rig.run (sine (hz (60.4), fs, 24000, 0.5f, juce::MathConstants<double>::twoPi * hz (59.6) * 24000.0 / fs));
    EXPECT_GT (h[0].load(), afterFirst + 0.5f);
    EXPECT_EQ (h[11].load() + h[1].load(), 0.0f);

    // Silence and bypassed blocks add nothing; prepare clears.
    rig.run (silence (24000));
    // The first stretch of silence lets the end of the tone drain out of the analysis; only from
    // here on must the count stand still.
    const float before = h[0].load();
    rig.run (silence (24000));
    rig.set ("bypass", 1.0f);
    // Note 62 would land in bin 2, which is still empty, so a bypassed block that was counted
    // would show there.
    rig.run (sine (hz (62.0), fs, 24000, 0.5f));
    EXPECT_EQ (h[0].load(), before);
    EXPECT_EQ (h[2].load(), 0.0f);
    rig.prepare();
    for (auto& bin : h)
        EXPECT_EQ (bin.load(), 0.0f);
}

TEST (OmbrelEngine, TraceQueueHoldsOnePointPerPlayingBlock)
{
    Rig rig;
    rig.prepare();
    auto& e = *rig.engine;

    rig.run (silence (4096), 512);
    EXPECT_EQ (e.traceFifo.getNumReady(), 0); // host stopped

    // From here each block that is not bypassed adds a point. The test sets the position once, so
    // the points carry the same ppq.
    e.hostPlaying = true;
    e.hostPpq = 12.5;
    rig.run (silence (1024), 512);
    rig.run (sine (440.0, fs, 24000, 0.5f), 512);
    rig.set ("bypass", 1.0f);
    rig.run (silence (1024), 512); // bypassed: no points
    // 1024 samples make 2 blocks, and 24000 / 512 = 46.9 makes 47, the last one shorter. An
    // assert, because the points read below depend on this count.
    ASSERT_EQ (e.traceFifo.getNumReady(), 2 + 47);

    std::vector<omb::Engine::TracePoint> points ((size_t) e.traceFifo.getNumReady());
    {
        // Nothing has wrapped yet, so all 49 points lie in the first part and the second is not
        // read. The points are released when scope is destroyed, so the inner braces empty the
        // queue before it is filled again.
        const auto scope = e.traceFifo.read ((int) points.size());
        for (int i = 0; i < scope.blockSize1; ++i)
            points[(size_t) i] = e.traceBuffer[(size_t) (scope.startIndex1 + i)];
    }
    EXPECT_FLOAT_EQ (points.front().ppq, 12.5f);
    EXPECT_EQ (points.front().confidence, 0.0f); // unvoiced
    EXPECT_GT (points.back().confidence, 0.9f);
    EXPECT_NEAR (points.back().detectedNote, 69.0f, 0.05f);
    EXPECT_EQ (points.back().targetNote, 69.0f);

    // A full queue (16383 points) drops new ones.
    rig.set ("bypass", 0.0f);
    auto tiny = toBuffer (silence (16400), 2);
    // Blocks of one sample give one point each: of 16400 the first 16383 fit and the last 17 are
    // dropped. One slot of the queue stays free, hence traceSize - 1.
    rig.run (tiny, 1);
    EXPECT_EQ (e.traceFifo.getNumReady(), omb::Engine::traceSize - 1);
}

TEST (OmbrelEngine, MonoBlockOnAStereoEngineReadsFullCorrelation)
{
    Rig rig ({ { "width", 100.0f } });
    rig.prepare (fs, 512, 2);
    auto stereo = toBuffer (noise (4800, 0.3f), 2);
    // Turning the right channel over makes it the opposite of the left, which brings the
    // correlation below 0. Without this, the 1 expected from the mono block could be a value that
    // never moved.
    stereo.applyGain (1, 0, stereo.getNumSamples(), -1.0f);
    rig.run (stereo);
    EXPECT_LT (rig.engine->getCorrelation(), 0.0f);

    auto mono = toBuffer (noise (4800, 0.3f), 1);
    // The engine was prepared for two channels but gets one, so it must not reach for a second,
    // and the negative reading from before must not linger.
    rig.run (mono);
    EXPECT_EQ (rig.engine->getCorrelation(), 1.0f);
    EXPECT_TRUE (allFinite (channel (mono, 0)));
}

TEST (OmbrelEngine, NoAudioFromBeforeABypassReachesTheOutput)
{
    // Tone A runs through the chain; bypass (tone B) for less than the chain's
    // delay; after bypass no tone A may come out, and the output has no gap.
    const double a = 300.0, b = 440.0;
    Rig rig ({ { "correct", 90.0f }, { "double", 40.0f }, { "width", 45.0f }, { "flavor", 70.0f },
               { "smooth", 25.0f }, { "feel", 10.0f }, { "robot", 0.0f } });
    rig.prepare();
    rig.run (sine (a, fs, 48000, 0.5f));
    rig.set ("bypass", 1.0f);
    // 960 samples are 20 ms, well under the latency of 2672, so tone A is still inside the engine
    // when bypass ends. The start phases count from sample 0, 48000 here and 48960 next, which
    // makes B one unbroken tone.
    rig.run (sine (b, fs, 960, 0.5f, 2.0 * juce::MathConstants<double>::pi * b * 48000.0 / fs));
    rig.set ("bypass", 0.0f);
    const auto after = rig.run (sine (b, fs, 24000, 0.5f, 2.0 * juce::MathConstants<double>::pi * b * 48960.0 / fs));

    // The bypass path is tone A delayed by the latency, so A legitimately
    // plays until then; afterwards only B.
    const auto rest = slice (after, (size_t) rig.latency());
    // B sits exactly on note 69, so correction leaves it at 440 Hz and the next line can look for
    // it there.
    EXPECT_LT (goertzelDb (rest, a, fs) - rmsDb (rest), -60.0f);
    EXPECT_GT (goertzelDb (rest, b, fs) - rmsDb (rest), -6.0f);
    // A gap shorter than the whole stretch would hardly change the overall level, so every 5 ms
    // window has to stay within 6 dB of it.
    for (size_t start = (size_t) rig.latency(); start + 240 <= after.size(); start += 240)
        ASSERT_GT (rmsDb (after, start, 240), rmsDb (rest) - 6.0f) << start;
}

TEST (OmbrelEngine, UnpreparedOrEmptyBlocksAreLeftAlone)
{
    Rig rig ({ { "correct", 100.0f }, { "flavor", 100.0f } });
    auto b = toBuffer (noise (512, 0.5f), 2);
    const auto before = b;
    // prepare has not been called yet: the block must pass through untouched even with correction
    // and flavor at 100.
    rig.run (b);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (channel (b, ch), channel (before, ch));

    rig.prepare();
    juce::AudioBuffer<float> empty (2, 0);
    // Goes to process directly, so that a block of 0 samples really reaches the engine. It must
    // return without advancing the output ring.
    rig.engine->process (empty, rig.params);
    EXPECT_EQ (rig.engine->outputRing.writeCount(), 0u);
}

TEST (OmbrelEngine, ProcessDoesNotAllocateThroughSwitchesAndBypass)
{
    Rig rig ({ { "correct", 90.0f }, { "flavor", 70.0f }, { "formant", 55.0f }, { "robot", 20.0f },
               { "double", 40.0f }, { "width", 45.0f }, { "smooth", 25.0f }, { "feel", 10.0f }, { "scale", 2.0f } });
    rig.prepare();
    // Also brings the writing of trace points under the guard, as they are queued only while the
    // host plays.
    rig.engine->hostPlaying = true;
    auto warm = toBuffer (sine (440.0, fs, 4800, 0.5f), 2);
    rig.run (warm);

    // The block and the step list use the heap, so both must exist before the guard starts.
    auto block = toBuffer (sine (450.0, fs, 512, 0.5f), 2);
    const std::vector<std::pair<const char*, float>> steps {
        { "hq", 0.0f },     { "live", 1.0f },   { "bypass", 1.0f },  { "bypass", 0.0f }, { "live", 0.0f },
        { "hq", 1.0f },     { "scale", 3.0f },  { "formant", 80.0f }, { "flavor", 20.0f }, { "snapOff", 20.0f },
        { "monitor", 1.0f }, { "monitor", 3.0f }, { "mix", 40.0f },    { "match", 1.0f },   { "bypass", 1.0f },
        { "bypass", 0.0f },
    };
    AllocationGuard guard;
    for (const auto& [id, v] : steps)
    {
        // set takes a std::string, built here inside the guarded stretch. The ids have at most
        // seven characters, which the common standard libraries store without the heap; a long id
        // could count as an allocation.
        rig.set (id, v);
        // Three blocks are 32 ms, shorter than the 80 ms snap ramp, so later switches arrive while
        // that one is still moving. Each pass feeds the previous output back in, as the block is
        // processed in place.
        for (int i = 0; i < 3; ++i)
            rig.engine->process (block, rig.params);
    }
    EXPECT_TRUE (guard.clean()) << guard.describe();
}

/*
 * Runs the complete processor on synthetic signals and speech and measures what comes out:
 * limiting, stereo width, hum and noise removal, bypass changes, analysis readings and target
 * responses. A typical test sets parameters, prepares, runs a stereo buffer through in host-sized
 * blocks and compares levels at the input and output. Latency is read after prepare, and outputs
 * are shifted by it where they are compared with the input in time. Tests that try several
 * settings build a fresh processor for each, so no filter state or meter reading carries over.
 */
#include "brackwell/PluginProcessor.h"
#include "brackwell/Presets.h"

#include "EffectHost.h"

#include "AllocGuard.h"
#include "Measure.h"
#include "tools/common/Speech.h"

#include <gtest/gtest.h>

#include <complex>

using namespace testsupport;
using namespace effecthost;

namespace
{
// The JUCE initialiser is declared before the processor, so it is set up first and torn down last,
// as the processor needs it for its whole life.
struct EngineTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrackwellProcessor p;

    // Call this before aligned(), which otherwise would remove a latency of 0. Parameters set
    // beforehand are in force from the first block.
    void prepare (int blockSize = 512)
    {
        p.prepareToPlay (fs, blockSize);
        latency = p.getLatencySamples();
    }

    // Output aligned with the input (the reported latency removed).
    Signal aligned (const juce::AudioBuffer<float>& out, int ch = 0) const
    {
        // The result is shorter than the input by the latency, so lengths and loop bounds have to
        // come from it. The min keeps the erase valid for a signal shorter than the latency.
        auto s = channel (out, ch);
        s.erase (s.begin(), s.begin() + std::min ((size_t) latency, s.size()));
        return s;
    }

    int latency = 0;
};

double seconds (double s)
{
    return s * fs;
}

// Magnitude response in dB of an impulse response at one frequency.
double responseDb (const Signal& h, double frequency)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * (double) n / fs);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

TEST_F (EngineTest, LimiterHoldsTheCeilingEvenWhenDrivenHard)
{
    // The right channel is a scaled copy of the left with the opposite sign, so both polarities
    // are pushed against the ceiling. 0.9660509 is about -0.3 dB, with a little slack for
    // rounding.
    set (p, "output", 24.0f);
    prepare();
    const auto hot = scaled (withNoise (sine (220.0, fs, (int) seconds (1.5)), -6.0f), 12.0f);
    auto audio = stereo (hot, scaled (hot, -1.0f));
    run (p, audio, 512);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LE (peakDb (channel (audio, ch)), juce::Decibels::gainToDecibels (0.9660509f) + 1e-4f) << ch;
}

TEST_F (EngineTest, WidthZeroKeepsIdenticalChannelsIdentical)
{
    struct Case
    {
        float width;
        bool identical;
    };
    // Equality is sample for sample. The case at 100 has to differ, which proves that the width
    // stage is active and the match at 0 is not trivial.
    for (const auto& c : { Case { 0.0f, true }, Case { 100.0f, false } })
    {
        BrackwellProcessor q;
        set (q, "width", c.width);
        q.prepareToPlay (fs, 512);
        const auto s = withNoise (sine (300.0, fs, (int) seconds (1.0), 0.3f), -30.0f);
        auto audio = stereo (s, s);
        run (q, audio, 512);
        EXPECT_EQ (channel (audio, 0) == channel (audio, 1), c.identical) << c.width;
    }
}

TEST_F (EngineTest, SilenceInGivesSilenceOut)
{
    for (const char* preset : { "Voice Memo Gold", "Old Cell Call", "Full Restoration" })
    {
        BrackwellProcessor q;
        // The preset goes in before prepareToPlay, so the chain starts in that state and does not
        // change over during the measured second.
        nui::applyFactoryPreset (q.getParameterTree(), bkw::presets::all(), preset);
        q.prepareToPlay (fs, 512);
        auto audio = stereo (silence ((int) seconds (1.0)), silence ((int) seconds (1.0)));
        run (q, audio, 512);
        EXPECT_LE (peakDb (channel (audio, 0)), -120.0f) << preset;
    }
}

TEST_F (EngineTest, DeHumRemovesMainsHum)
{
    const auto hum = sine (60.0, fs, (int) seconds (4.0), juce::Decibels::decibelsToGain (-20.0f));
    set (p, "hum", 100.0f);
    prepare();
    auto audio = stereo (hum, hum);
    AllocationGuard guard;
    run (p, audio, 512);
    EXPECT_TRUE (guard.clean()) << guard.describe();

    const auto out = aligned (audio);
    // Measures just the last second of four, when the hum removal has had time to settle. Each
    // signal counts back from its own end, because the aligned output is shorter.
    const size_t tail = (size_t) seconds (1.0);
    const float before = goertzelDb (hum, 60.0, fs, hum.size() - tail, tail);
    const float after = goertzelDb (out, 60.0, fs, out.size() - tail, tail);
    EXPECT_LE (after, before - 25.0f) << "before " << before << " after " << after;
}

TEST_F (EngineTest, AnalysisDoesNotDependOnTheHostBlockSize)
{
    // The two tones follow one another, so a reading that depended on where block edges fall would
    // differ between the block sizes.
    const auto s = withNoise (concat (sine (180.0, fs, (int) seconds (0.6), 0.3f), sine (3400.0, fs, (int) seconds (0.6), 0.2f)), -40.0f);
    std::vector<std::array<float, 6>> readings;
    for (int block : { 64, 512, 2048 })
    {
        BrackwellProcessor q;
        q.prepareToPlay (fs, block);
        auto audio = stereo (s, s);
        run (q, audio, block);
        auto& e = q.getEngine();
        readings.push_back ({ e.lowRms.load(), e.bodyRms.load(), e.boxRms.load(), e.harshRms.load(), e.airRms.load(), e.levelRms.load() });
    }
    for (size_t i = 1; i < readings.size(); ++i)
        for (size_t k = 0; k < 6; ++k)
            EXPECT_NEAR (readings[i][k], readings[0][k], 0.01f * readings[0][k] + 1e-6f) << "block case " << i << " statistic " << k;
    // Index 3 is harshRms and index 1 bodyRms. The later tone is the quieter one, 0.2 against 0.3,
    // so harsh cannot lead by input level alone.
    EXPECT_GT (readings[0][3], readings[0][1]) << "the 3400 Hz band holds the later tone";
}

TEST_F (EngineTest, NoAudioFromBeforeABypassReachesTheOutputAfterIt)
{
    // A tone fills the repair chain, then bypass with silence in, then back.
    set (p, "hq", 0.0f);
    prepare();
    auto tone = stereo (sine (1000.0, fs, (int) seconds (0.5), 0.5f), sine (1000.0, fs, (int) seconds (0.5), 0.5f));
    run (p, tone, 512);

    set (p, "bypass", 1.0f);
    // Eight blocks of silence under bypass. Any tone the chain still held in a delay or filter at
    // this point would be released once processing resumes, and the last run would show it.
    auto quiet = stereo (silence (4096), silence (4096));
    run (p, quiet, 512);

    set (p, "bypass", 0.0f);
    auto after = stereo (silence ((int) seconds (0.3)), silence ((int) seconds (0.3)));
    run (p, after, 512);
    EXPECT_LE (peakDb (channel (after, 0)), -90.0f);
}

TEST_F (EngineTest, LeavingBypassHasNoGapOrClick)
{
    // Everything at rest so the chain is close to transparent; a steady tone
    // passes bypass -> processed without a dropout or a step in level.
    for (const char* id : { "fix", "room", "boxy", "harsh", "level", "body", "air", "width", "target", "nr" })
        set (p, id, 0.0f);
    set (p, "bypass", 1.0f);
    prepare();
    // A second of 500 Hz is a whole number of cycles, so the second buffer continues the first
    // without a phase jump that could be taken for a click.
    const auto tone = sine (500.0, fs, (int) seconds (1.0), 0.3f);
    auto first = stereo (tone, tone);
    run (p, first, 512);
    set (p, "bypass", 0.0f);
    auto second = stereo (tone, tone);
    run (p, second, 512);

    const auto out = channel (second, 0);
    // Also exactly one period of the 500 Hz tone (48000 / 500 = 96), so the RMS of a window does
    // not ripple with the phase it starts at.
    const size_t window = 96; // 2 ms
    // Start values beyond the expected range: a tone of amplitude 0.3 has an RMS near -13.5 dB, so
    // the first window replaces both.
    float lowest = 0.0f, highest = -200.0f;
    for (size_t start = 0; start + window <= out.size() / 2; start += window)
    {
        lowest = std::min (lowest, rmsDb (out, start, window));
        highest = std::max (highest, rmsDb (out, start, window));
    }
    const float steady = rmsDb (tone);
    EXPECT_GT (lowest, steady - 6.0f) << "gap after bypass";
    EXPECT_LT (highest, steady + 3.0f) << "click after bypass";
}

TEST_F (EngineTest, DegradedVoiceGetsCleanerAtTheStartUpPreset)
{
    const auto take = quorvi::degradedSpeech (fs);
    if (take.getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng is not available";

    prepare();
    const auto in = channel (take, 0);
    auto audio = stereo (in, in);
    AllocationGuard guard;
    run (p, audio, 512);
    EXPECT_TRUE (guard.clean()) << guard.describe();
    const auto out = aligned (audio);
    ASSERT_TRUE (allFinite (out));

    // The take is recorded hot, so the leveller turns it down; the speech it
    // keeps is judged against the same preset with denoise and the room gate,
    // the two stages that work between words, off.
    BrackwellProcessor reference;
    set (reference, "nr", 0.0f);
    set (reference, "room", 0.0f);
    reference.prepareToPlay (fs, 512);
    auto referenceAudio = stereo (in, in);
    run (reference, referenceAudio, 512);
    const auto kept = aligned (referenceAudio); // the same latency as p

    // 20 ms frames. Pauses between words: frames whose input, and that of the
    // two frames either side, stays within 3 dB of the quietest tenth (so the
    // edges of words, which every stage smears by a few ms, do not count).
    // Speech: the loudest three tenths. The first second is skipped while the
    // denoiser learns the noise.
    const size_t frame = (size_t) seconds (0.02), skip = (size_t) seconds (1.0);
    std::vector<float> level;
    // Frame i starts at sample skip + i * frame, the relation used below to turn frame indices
    // back into positions. Bounding the loop by the shorter output keeps the same positions valid
    // in input and output.
    for (size_t start = skip; start + frame <= out.size(); start += frame)
        level.push_back (rmsDb (in, start, frame));
    ASSERT_GT (level.size(), 40u);
    auto sorted = level;
    std::sort (sorted.begin(), sorted.end());
    const float pauseLevel = sorted[sorted.size() / 10] + 3.0f;
    const float speechLevel = sorted[sorted.size() * 7 / 10];

    std::vector<size_t> pauses, speechFrames;
    // Two frames are left out at either end so that the five-frame window around i stays inside
    // the vector.
    for (size_t i = 2; i + 2 < level.size(); ++i)
    {
        const float loudestAround = *std::max_element (level.begin() + (long) i - 2, level.begin() + (long) i + 3);
        if (loudestAround <= pauseLevel)
            pauses.push_back (skip + i * frame);
        if (level[i] >= speechLevel)
            speechFrames.push_back (skip + i * frame);
    }
    // Besides making the average meaningful, this rules out a division by zero in it for the
    // pauses.
    ASSERT_GE (pauses.size(), 10u);

    // Averages power and converts back to dB, so loud frames weigh as they do in energy. Two
    // frames at 0 and -20 dB give about -3 dB, not -10.
    const auto average = [&] (const Signal& s, const std::vector<size_t>& starts) {
        double power = 0.0;
        for (auto start : starts)
            power += std::pow (10.0, rmsDb (s, start, frame) / 10.0);
        return 10.0 * std::log10 (power / (double) starts.size());
    };
    const double noiseIn = average (in, pauses), noiseOut = average (out, pauses);
    const double speechOut = average (out, speechFrames), speechKept = average (kept, speechFrames);
    EXPECT_LE (noiseOut, noiseIn - 6.0) << "noise floor between words " << noiseIn << " -> " << noiseOut << " dB";
    EXPECT_NEAR (speechOut, speechKept, 3.0) << "speech level " << speechKept << " -> " << speechOut << " dB";
}

TEST_F (EngineTest, SnapshotDemoFeedsTheMetersAndContinuesItsSignal)
{
    // Calling prepareToPlay directly does not store rate and block size in the JUCE base class;
    // this call does, so the processor's own getters return them.
    p.setRateAndBufferSizeDetails (fs, 256);
    prepare (256);
    p.renderSnapshotDemo (0);
    // Zero blocks must leave the meters untouched. The 20 blocks after that advance the write
    // position by 20 * 256 = 5120 samples.
    EXPECT_EQ (p.getEngine().displayWritePos.load(), 0u);
    p.renderSnapshotDemo (20);
    EXPECT_EQ (p.getEngine().displayWritePos.load(), 20u * 256u);
    EXPECT_GT (p.getEngine().outputPeak.load(), 0.0f);
    EXPECT_GT (p.getEngine().harshRms.load(), 0.0f);
}

TEST_F (EngineTest, TargetResponsesAreMinimumPhaseCurvesWithAFadedTail)
{
    prepare();
    auto& e = p.getEngine();

    // A flat curve gives a unit impulse.
    const auto flat = e.buildTargetIR (0);
    ASSERT_EQ (flat.getNumSamples(), 1024);
    EXPECT_NEAR (flat.getSample (0, 0), 1.0f, 1e-3f);
    // All the energy has to sit in the first sample, as expected of a minimum phase response; a
    // linear phase one would have its peak in the middle.
    EXPECT_LT (flat.getMagnitude (0, 1, 1023), 1e-3f);

    // Out-of-range targets use the last row; the response follows its curve
    // (U87-style: +4.5 dB shelf at 12 kHz; SM7B-style: +3.5 dB at 5 kHz).
    const auto sm7b = e.buildTargetIR (2);
    // Covers an index past the end and a negative one; both must give the same samples as row 2
    // and not read outside the table.
    for (int t : { 5, -1 })
        EXPECT_EQ (channel (e.buildTargetIR (t), 0), channel (sm7b, 0)) << t;
    const auto u87 = channel (e.buildTargetIR (1), 0);
    // Taking the difference to 1 kHz removes any overall gain. 18 kHz lies well above the shelf's
    // corner, where most of the boost has been reached.
    EXPECT_NEAR (responseDb (u87, 18000.0) - responseDb (u87, 1000.0), 4.5, 1.5);
    const auto s = channel (sm7b, 0);
    EXPECT_NEAR (responseDb (s, 5000.0) - responseDb (s, 1000.0), 3.5, 1.0);
    // The last sample must be at least 42 dB below the first, so cutting the response off at 1024
    // samples leaves no audible step.
    EXPECT_LT (std::abs (s[1023]), std::abs (s[0]) / 128.0f);
}

TEST_F (EngineTest, TimerRefillsATakenResponseWithoutTheAudioThreadAllocating)
{
    prepare();
    auto& e = p.getEngine();
    // Set after prepare, so the switch to the new response happens inside the guarded processing
    // call.
    set (p, "target", 1.0f);
    auto audio = stereo (noise (512, 0.2f), noise (512, 0.2f, 4));
    {
        AllocationGuard guard;
        run (p, audio, 512);
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
    // The audio side hands the live buffer over by moving it, which needs no allocation but leaves
    // it empty. The cleared flag tells the refill that this slot has to be filled again.
    EXPECT_FALSE (e.irReady[1].load());
    EXPECT_EQ (e.liveIR[1].getNumSamples(), 0) << "the convolution took the samples";

    // Called by hand in place of the timer. It restores the live response from the staged one,
    // which keeps its samples and can serve later refills too.
    e.refillTargetResponses();
    EXPECT_TRUE (e.irReady[1].load());
    EXPECT_EQ (channel (e.liveIR[1], 0), channel (e.stagedIR[1], 0));
}

TEST_F (EngineTest, MainsHumUnderAVoiceIsRemovedAndTheVoiceKept)
{
    const auto take = quorvi::degradedSpeech (fs);
    if (take.getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng is not available";

    struct Case
    {
        double mains;
        float humDb;
    };
    // The same preset has to deal with both mains frequencies, with nothing in the test telling it
    // which one is present.
    for (const auto& c : { Case { 60.0, -30.0f }, Case { 50.0, -24.0f } })
    {
        BrackwellProcessor q;
        nui::applyFactoryPreset (q.getParameterTree(), bkw::presets::all(), "Hum Exterminator");
        q.prepareToPlay (fs, 512);
        const int lat = q.getLatencySamples();

        auto in = channel (take, 0);
        const auto hum = sine (c.mains, fs, (int) in.size(), juce::Decibels::decibelsToGain (c.humDb));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] += hum[i];
        auto audio = stereo (in, in);
        AllocationGuard guard;
        run (q, audio, 512);
        EXPECT_TRUE (guard.clean()) << guard.describe();

        auto out = channel (audio, 0);
        out.erase (out.begin(), out.begin() + lat);
        // The first two seconds are left out while the hum removal settles. The length comes from
        // the shortened output, so both signals are measured over the same stretch of the take.
        const size_t from = (size_t) seconds (2.0), length = out.size() - from;
        const float humIn = goertzelDb (in, c.mains, fs, from, length), humOut = goertzelDb (out, c.mains, fs, from, length);
        EXPECT_LE (humOut, humIn - 20.0f) << c.mains << " Hz: " << humIn << " -> " << humOut;
        // The overall level has to stay within 4 dB, so removing the hum by turning everything
        // down by 20 dB would not pass.
        EXPECT_NEAR (rmsDb (out, from, length), rmsDb (in, from, length), 4.0f) << c.mains << " Hz";
    }
}

// Every factory preset, HQ on and off: a 120 Hz tone A fills the chain, bypass
// plays a 1 kHz tone B, then silence comes in. Once the dry tail of B has
// played out, nothing of A may come back (the de-hummer rings longest).
struct AfterBypass : ::testing::TestWithParam<int>
{
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_P (AfterBypass, NoToneFromBeforeTheBypassComesBack)
{
    const auto presets = bkw::presets::all();
    // Must agree with the range given to INSTANTIATE_TEST_SUITE_P: it keeps the index below valid
    // and fails when a preset is added without extending the range.
    ASSERT_EQ (presets.size(), 26u);
    const auto& preset = presets[(size_t) GetParam()];
    for (bool hq : { true, false })
    {
        BrackwellProcessor p;
        nui::applyFactoryPreset (p.getParameterTree(), presets, preset.name);
        // Set after the preset so that the preset cannot override it, and before prepareToPlay so
        // that the latency read next belongs to this mode.
        set (p, "hq", hq ? 1.0f : 0.0f);
        p.prepareToPlay (fs, 512);
        const int latency = p.getLatencySamples();

        const auto toneA = sine (120.0, fs, (int) seconds (1.0), 0.5f);
        auto before = stereo (toneA, toneA);
        run (p, before, 512);

        set (p, "bypass", 1.0f);
        const auto toneB = sine (1000.0, fs, 8192, 0.5f);
        auto during = stereo (toneB, toneB);
        run (p, during, 512);

        set (p, "bypass", 0.0f);
        auto after = stereo (silence ((int) seconds (0.5)), silence ((int) seconds (0.5)));
        run (p, after, 512);
        // The measurement starts one latency into the silence, because until then the delayed dry
        // signal of tone B is still legitimately playing.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE (peakDb (channel (after, ch), (size_t) latency), -90.0f) << preset.name << (hq ? ", HQ" : ", Eco") << ", ch " << ch;
    }
}

// The upper bound is exclusive, so this yields the indices 0 to 25, one test for each preset.
INSTANTIATE_TEST_SUITE_P (FactoryPresets, AfterBypass, ::testing::Range (0, 26));

/*
 * Runs the Caddock processor the way a host does: set parameters, prepare, feed blocks of chosen
 * sizes, then measure the audio that comes back. Besides the parameter list and the presets it
 * covers dry paths, tempo-synced echoes and gating, ducking, single effects and allocation during
 * processing. Tests that need exact numbers first switch the effects off and turn on one, and
 * those that loop over cases build a new processor for each so that no delay or filter state
 * carries over. Sample positions assume 48 kHz, where a beat at 120 BPM is 24000 samples.
 */
#include "Host.h"

#include "caddock/Presets.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

using namespace caddocktest;
using namespace testsupport;

namespace
{
// Members are built in this order and destroyed in reverse, so JUCE is running before the
// processor exists and until after it has gone.
struct CaddockProcessorTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    CaddockProcessor p;
};
} // namespace

TEST_F (CaddockProcessorTest, HostSeesSeventeenParametersAndStartsAtBehindYou)
{
    // The order matters as much as the names: the loop compares by index, so a parameter inserted
    // in the middle fails here.
    const char* ids[] = { "throw", "demon", "width", "phone", "reverse", "stutter", "space", "decay", "size",
                          "duck", "freeze", "mix", "sync", "bypass", "match", "monitor", "simple" };
    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 17);
    for (int i = 0; i < all.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), ids[i]);
        // "simple" only chooses the editor's view, so it is the one parameter a host may not
        // automate.
        EXPECT_EQ (withId->isAutomatable(), juce::String (ids[i]) != "simple") << ids[i];
    }
    EXPECT_EQ (p.getName(), "Caddock");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 4.0);
    EXPECT_FALSE (p.acceptsMidi());

    struct Value { const char* id; float value; };
    const Value startUp[] = { { "throw", 35 }, { "demon", 10 }, { "width", 70 }, { "phone", 0 }, { "reverse", 40 },
                              { "stutter", 0 }, { "space", 55 }, { "decay", 60 }, { "size", 70 }, { "mix", 100 },
                              { "duck", 0 }, { "sync", 4 }, { "freeze", 0 }, { "bypass", 0 }, { "match", 0 },
                              { "monitor", 0 }, { "simple", 1 } };
    for (const auto& v : startUp)
        EXPECT_FLOAT_EQ (get (p, v.id), v.value) << v.id;
    EXPECT_EQ (p.getParameterTree().state.getProperty ("presetName").toString(), "Behind You");

    prepare (p, 512);
    // Checked after prepare, since that is where a processor would normally report a delay to the
    // host.
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST_F (CaddockProcessorTest, PresetsNeverWriteSyncOrUtilitiesAndResetDuck)
{
    const auto presets = caddock::presets::all();
    ASSERT_EQ (presets.size(), 29u);
    juce::StringArray names;
    for (const auto& preset : presets)
    {
        // Of the 17 parameters a preset leaves out seven: sync, duck, freeze, bypass, match,
        // monitor and simple. That leaves ten.
        EXPECT_EQ (preset.values.size(), 10u) << preset.name;
        for (const auto& v : preset.values)
            EXPECT_FALSE (v.id == "sync" || v.id == "duck" || v.id == "freeze") << preset.name;
        // Compared in lower case, so two names that differ only in their capitals count as one and
        // miss the 29 below.
        names.addIfNotAlreadyThere (preset.name.toLowerCase());
    }
    EXPECT_EQ (names.size(), 29);

    // All three are moved off their start-up values, so a reset and a value left alone can be told
    // apart afterwards.
    set (p, "duck", 40.0f);
    set (p, "freeze", 1.0f);
    set (p, "sync", 7.0f);
    nui::applyFactoryPreset (p.getParameterTree(), presets, "frozen lake");
    // Duck goes from 40 back to 0 although no preset lists it; freeze and sync are not listed
    // either but keep what the user set.
    EXPECT_FLOAT_EQ (get (p, "duck"), 0.0f);
    EXPECT_FLOAT_EQ (get (p, "decay"), 100.0f);
    EXPECT_FLOAT_EQ (get (p, "freeze"), 1.0f);
    EXPECT_FLOAT_EQ (get (p, "sync"), 7.0f);
}

// Bypass with match off, and Mix 0 below the ceiling, give back the input
// sample for sample, however the host cuts its blocks.
TEST_F (CaddockProcessorTest, BypassAndDryMixAreBitExactForAnyHostBlock)
{
    // The two channels differ, so swapping or mixing them would show. Both peaks stay well under
    // the output ceiling, which would otherwise alter the Mix 0 case.
    const auto input = stereo (sine (330.0, fs, 24000, 0.5f), noise (24000, 0.4f));
    struct Case { const char* id; float value; int hostBlock; };
    // Blocks smaller than, equal to and larger than the prepared 256. 1000 and 777 are no
    // multiples of it and leave odd remainders of 232 and 9 samples.
    const Case cases[] = { { "bypass", 1, 64 }, { "bypass", 1, 1000 }, { "mix", 0, 256 }, { "mix", 0, 777 } };
    for (const auto& c : cases)
    {
        CaddockProcessor fresh;
        prepare (fresh, 256);
        // Set after prepare, yet sample 0 already has to match: a value changed before the first
        // block must apply at once and not fade in.
        set (fresh, c.id, c.value);
        auto out = input;
        run (fresh, out, c.hostBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), input.getSample (ch, i)) << c.id << " block " << c.hostBlock << " sample " << i;
    }
}

TEST_F (CaddockProcessorTest, UnpreparedProcessorPassesAudioThroughAndDemoOnlySetsTempo)
{
    const auto input = stereo (sine (220.0, fs, 2048, 0.5f), sine (330.0, fs, 2048, 0.5f));
    auto out = input;
    run (p, out, 2048);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (out.getSample (0, i), input.getSample (0, i));
    // Starts from 90 so that the 120 below can only have been written by the demo.
    p.getEngine().bpm = 90.0;
    p.renderSnapshotDemo (3);
    EXPECT_DOUBLE_EQ (p.getEngine().bpm.load(), 120.0);

    prepare (p, 512);
    p.renderSnapshotDemo (3);
    // Once prepared, the same call also has to run audio through the engine and leave a level for
    // the meters.
    EXPECT_GT (p.getEngine().outputPeak.load(), 0.05f);
}

// A left-only click: the first echo on the right one note value later, the
// second on the left one more later at 0.45 of the first.
TEST_F (CaddockProcessorTest, ThrowsPingPongOnTheHostTempo)
{
    struct Case { int sync; double bpm; int firstEcho; };
    // At 120 BPM sync 4 is 0.75 of a beat: 0.75 * 24000 = 18000. At 90 BPM a beat is 32000 samples
    // and sync 2 is two thirds of it, 21333. The last case expects 67200 samples, which is 1400
    // ms.
    const Case cases[] = { { 4, 120.0, 18000 }, { 2, 90.0, 21333 }, { 1, 40.0, 67200 } };
    for (const auto& c : cases)
    {
        CaddockProcessor fresh;
        PlayHead head;
        prepare (fresh, 512);
        allEffectsOff (fresh);
        set (fresh, "throw", 50.0f);
        set (fresh, "sync", (float) c.sync);
        // Long enough to hold the second echo at twice the delay, with 4000 samples to spare.
        const int n = 2 * c.firstEcho + 4000;
        auto audio = stereo (impulse (n, 0, 0.5f), silence (n));
        runPlaying (fresh, head, audio, 512, c.bpm);
        const auto left = channel (audio, 0), right = channel (audio, 1);

        // A fractional delay spreads the click over neighbouring samples.
        const auto peakNear = [] (const Signal& s, int at) {
            float sum = 0.0f;
            // Adding seven samples around the expected place recovers the click's full height,
            // because the interpolation shares it out among neighbours.
            for (int i = at - 3; i <= at + 3; ++i)
                sum += s[(size_t) i];
            return sum;
        };
        const float first = peakNear (right, c.firstEcho);
        // The click of 0.5 comes back at 0.3 of its height, so about 0.15.
        EXPECT_NEAR (first, 0.5f * 0.3f, 0.02f) << "sync " << c.sync;
        EXPECT_LT (peakNear (left, c.firstEcho), 1e-4f);
        // The right input is silent, so nothing may arrive early. The range stops 20 samples short
        // to keep clear of the spread-out echo.
        EXPECT_LT (peakDb (right, 10, (size_t) c.firstEcho - 20), -80.0f);
        // Dividing by the first echo takes the throw level out, leaving only the loss from one
        // echo to the next.
        EXPECT_NEAR (peakNear (left, 2 * c.firstEcho) / first, 0.45f, 0.02f) << "sync " << c.sync;
    }
}

TEST_F (CaddockProcessorTest, DuckSilencesTheEchoesWhileTheDryPlays)
{
    PlayHead head;
    prepare (p, 512);
    allEffectsOff (p);
    set (p, "throw", 50.0f);
    set (p, "duck", 100.0f);
    const int loud = (int) fs;
    // The tone is on the left only, so the right channel carries echoes and no dry signal.
    auto audio = stereo (concat (sine (300.0, fs, loud, 0.5f), silence (loud)), silence (2 * loud));
    runPlaying (p, head, audio, 512, 120.0);
    const auto right = channel (audio, 1);
    // The first echo on the right lasts from sample 18000 to 66000, so there is something to duck
    // in this window. The next one starts at 60000, after the tone has stopped, while that echo is
    // still sounding.
    EXPECT_LT (rmsDb (right, 24000, 24000), -60.0f);           // echoes of the loud part, ducked
    EXPECT_GT (rmsDb (right, (size_t) loud + 12000, 12000), -30.0f); // they return when it stops
}

// Stutter 100 at 120 BPM from ppq 0: open for the first 1500 samples of every
// 3000, the same for long host blocks cut into pieces and for positions that
// arrive only in the first block.
TEST_F (CaddockProcessorTest, StutterFollowsTheBeatGridAcrossPiecesAndBlocks)
{
    const int n = 24000;
    // Renders a constant 0.5, so the output traces the gate's own shape. `prepared` is the block
    // size promised to the processor and `hostBlock` the size actually sent.
    const auto render = [&] (int prepared, int hostBlock, bool positionEveryBlock) {
        CaddockProcessor fresh;
        PlayHead head;
        prepare (fresh, prepared);
        allEffectsOff (fresh);
        set (fresh, "stutter", 100.0f);
        auto audio = stereo (Signal ((size_t) n, 0.5f), Signal ((size_t) n, 0.5f));
        runPlaying (fresh, head, audio, hostBlock, 120.0, positionEveryBlock);
        return channel (audio, 0);
    };
    const auto reference = render (256, 256, true);
    for (int slice = 0; slice < n / 3000; ++slice)
    {
        // Probes the middle of the open half and of the closed half, away from the edges where the
        // gate is changing.
        EXPECT_NEAR (reference[(size_t) (slice * 3000 + 750)], 0.5f, 1e-3f) << "slice " << slice;
        EXPECT_NEAR (reference[(size_t) (slice * 3000 + 2250)], 0.0f, 1e-3f) << "slice " << slice;
    }
    // The three cases below split the causes: long blocks with a position each, long blocks with
    // only the first position, and blocks of the prepared size with only the first position.
    struct Case { int prepared, hostBlock; bool positionEveryBlock; };
    // A slice edge may round to the neighbouring sample; a grid that
    // restarts in a piece or a block would be off by half a slice.
    const Case cases[] = { { 256, 1024, true }, { 256, 1000, false }, { 512, 512, false } };
    for (const auto& c : cases)
    {
        const auto out = render (c.prepared, c.hostBlock, c.positionEveryBlock);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (out[(size_t) i], reference[(size_t) i], 0.01f)
                << "prepared " << c.prepared << " block " << c.hostBlock << " sample " << i;
    }
}

TEST_F (CaddockProcessorTest, DemonPhoneAndCeiling)
{
    const auto render = [] (const char* id, const Signal& input) {
        CaddockProcessor fresh;
        prepare (fresh, 512);
        allEffectsOff (fresh);
        set (fresh, id, 100.0f);
        auto audio = stereo (input, input);
        run (fresh, audio, 512);
        return channel (audio, 0);
    };
    const int n = (int) fs;
    const auto demon = render ("demon", sine (440.0, fs, n, 0.3f));
    // An octave below 440 Hz. Measuring from sample 12000 skips the quarter second in which the
    // effect starts up.
    EXPECT_NEAR (dominantFrequency (demon, fs, 12000, 24000), 220.0, 5.0);

    const float low = rmsDb (render ("phone", sine (100.0, fs, n, 0.3f)), 12000);
    const float mid = rmsDb (render ("phone", sine (1000.0, fs, n, 0.3f)), 12000);
    // 100 Hz has to come out at less than a tenth of the level of 1 kHz; both tones go in equally
    // loud.
    EXPECT_LT (low, mid - 20.0f);

    const auto loud = render ("phone", noise (n, 1.0f));
    // peakDb gives decibels, so they are turned back into a sample value. 0.96605086 is about -0.3
    // dB, and full-scale noise has to stay at or below it.
    EXPECT_LE (std::pow (10.0f, peakDb (loud) / 20.0f), 0.96605086f);
}

TEST_F (CaddockProcessorTest, ProcessBlockAllocatesNothingAcrossTempoMonitorAndPreset)
{
    PlayHead head;
    prepare (p, 512);
    p.setPlayHead (&head);
    set (p, "stutter", 60.0f);
    set (p, "phone", 40.0f);
    auto audio = stereo (noise (512, 0.5f), noise (512, 0.5f, 3));
    juce::MidiBuffer midi;
    const auto presets = caddock::presets::all();
    for (int round = 0; round < 8; ++round)
    {
        // The tempo alternates and the position jumps half a beat each round, while a block of 512
        // covers only about 0.02 of a beat, so the transport jumps every time.
        head.set (round % 2 == 0 ? 120.0 : 87.0, round * 0.5, true);
        // Eight rounds take the monitor through its four settings twice.
        set (p, "monitor", (float) (round % 4));
        if (round == 3)
            nui::applyFactoryPreset (p.getParameterTree(), presets, "Caddock Hell");
        // One plate alone: the plates' shared shimmer shifter hands over.
        if (round == 5)
            set (p, "space", 0.0f);
        if (round == 6)
            set (p, "space", 50.0f);
        // Starts after the parameter and preset changes, which may allocate; only processBlock is
        // held to the rule.
        AllocationGuard guard;
        p.processBlock (audio, midi);
        EXPECT_TRUE (guard.clean()) << "round " << round;
    }
}

// Width adds a slow equal-power auto-pan: 0.6 Hz, the pan angle swinging
// 0.35 of a quarter turn either side of the centre. The widener before it
// turns a steady input into steady left and right levels, which the pan then
// scales: at 40000 samples (half a cycle) both gains are 1.
TEST_F (CaddockProcessorTest, AutoPanSweepsAtEqualPower)
{
    prepare (p, 512);
    allEffectsOff (p);
    set (p, "width", 100.0f);
    // Two seconds are 1.2 turns of the pan, since one turn at 0.6 Hz takes 80000 samples. Both
    // extremes are therefore covered.
    const int n = 2 * (int) fs;
    auto audio = stereo (Signal ((size_t) n, 0.25f), Signal ((size_t) n, 0.25f));
    run (p, audio, 500);   // blocks that do not line up with any inner step
    const auto left = channel (audio, 0), right = channel (audio, 1);
    const double leftLevel = left[40000], rightLevel = right[40000];
    // The loop divides by these levels, so a silent channel has to fail here first.
    ASSERT_GT (std::min (leftLevel, rightLevel), 0.1);
    // Skips the first tenth of a second. A step of 97 shares no factor with the block size, so the
    // probes fall at changing places within the blocks.
    for (int i = 4800; i < n; i += 97)
    {
        const double s = std::sin (juce::MathConstants<double>::twoPi * 0.6 * i / fs);
        // At sample 20000 the sine is 1 and the angle 1.35 * 45 = 60.75 degrees, giving about 0.69
        // on the left and 1.23 on the right. Their squares add up to 2, as they do at the centre.
        const double angle = (1.0 + 0.35 * s) * juce::MathConstants<double>::pi / 4.0;
        ASSERT_NEAR (left[(size_t) i] / leftLevel, std::sqrt (2.0) * std::cos (angle), 1e-4) << i;
        ASSERT_NEAR (right[(size_t) i] / rightLevel, std::sqrt (2.0) * std::sin (angle), 1e-4) << i;
    }
}

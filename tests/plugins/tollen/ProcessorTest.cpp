/*
 * Drives a whole QuorviTollenProcessor as a host does: parameters are set, the processor is
 * prepared, stereo blocks go through it in place, and the samples, reported latency, saved state
 * and meters are compared with what is expected. The delay checks are exact to the sample, so the
 * input is kept in a second buffer and shifted by the latency for the comparison. Latency
 * listeners and allocation guards are put in place after prepareToPlay, so its own reports and
 * allocations stay out of their counts.
 */
#include "Host.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <random>

using namespace testsupport;
using namespace tollentest;

namespace
{
struct ProcessorTest : ::testing::Test
{
    // A fixture member outlives the test body, so processors made as locals there are built and
    // destroyed while JUCE is initialised.
    juce::ScopedJuceInitialiser_GUI juce;
};

struct LatencyCounter : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // This callback also reports other kinds of change, so the flag decides what counts.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { latencyChanges += d.latencyChanged ? 1 : 0; }
};

// True when `out` is `in` moved later by `latency` samples with exact zeros before it. With a
// latency of 3, out[2] must be 0 and out[3] must equal in[0]; the last three input samples fall
// past the end and are not compared. A latency of 0 asks for an untouched copy.
bool delayedExactly (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int latency)
{
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            if (out.getSample (ch, i) != (i >= latency ? in.getSample (ch, i - latency) : 0.0f))
                return false;
    return true;
}
} // namespace

TEST_F (ProcessorTest, HostFacts)
{
    QuorviTollenProcessor p;
    EXPECT_EQ (p.getName(), "Quorvi Tollen");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.5);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getBypassParameter(), p.getParameterTree().getParameter ("bypass"));

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool ok;
    };
    for (const auto& c : { Case { Set::stereo(), Set::stereo(), true }, Case { Set::mono(), Set::mono(), true },
                           Case { Set::mono(), Set::stereo(), false }, Case { Set::stereo(), Set::mono(), false } })
        EXPECT_EQ (acceptsLayout (p, c.in, c.out), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST_F (ProcessorTest, StateRoundTripAndRejectedBlobs)
{
    QuorviTollenProcessor a;
    const std::pair<const char*, float> values[] = { { "tollen", 12.3f }, { "gas", 1.0f },   { "air", 99.9f },   { "smooth", 0.0f },
                                                     { "harsh", 64.0f },  { "sprotect", 5.5f }, { "bus", 80.0f }, { "ceiling", -2.7f },
                                                     { "mix", 42.0f },    { "bypass", 1.0f }, { "match", 1.0f },  { "satchar", 2.0f },
                                                     { "monitor", 3.0f }, { "simple", 0.0f }, { "hq", 0.0f } };
    for (const auto& [id, v] : values)
        set (a, id, v);
    // The preset name is a property of the state tree and not a parameter, so the value checks
    // would not notice its loss.
    a.getParameterTree().state.setProperty (nui::presetNameProperty, "Mine", nullptr);
    const auto good = stateOf (a);

    QuorviTollenProcessor b;
    b.setStateInformation (good.getData(), (int) good.getSize());
    for (const auto& [id, v] : values)
        EXPECT_NEAR (get (b, id), v, 1e-4f) << id;
    EXPECT_EQ (b.getParameterTree().state.getProperty (nui::presetNameProperty).toString(), "Mine");

    for (const auto& c : refusedStates (good, "<PARAMS><PARAM id="))
    {
        QuorviTollenProcessor p;
        // Each refused blob meets a fresh processor. Comparing whole states catches a blob that is
        // applied in part before it is turned down.
        const auto before = stateOf (p);
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (stateOf (p), before) << c.name;
    }

    QuorviTollenProcessor p;
    // The fixed seed repeats the same damage on each run, and one processor takes all 200 blobs in
    // a row.
    std::mt19937 rng (5);
    for (int i = 0; i < 200; ++i)
    {
        const auto m = cutAndScrambled (good, rng, i);
        p.setStateInformation (m.getData(), (int) m.getSize());
    }
    // A damaged blob may be accepted or refused, but each normalised value must end up in 0 to 1.
    // A NaN fails too, as both comparisons are false for it.
    for (auto* param : p.getParameters())
        EXPECT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f);
}

TEST_F (ProcessorTest, LatencyIsTheActiveOversamplersReportedAtPrepareThenOnChange)
{
    const int hq = oversamplerLatency (true), eco = oversamplerLatency (false);
    // The steps below tell the two oversamplers apart by latency alone, so equal or zero values
    // would prove nothing.
    ASSERT_GT (hq, 0);
    ASSERT_GT (eco, 0);
    ASSERT_NE (hq, eco);

    QuorviTollenProcessor p;
    p.prepareToPlay (fs, 512);
    EXPECT_EQ (p.getLatencySamples(), hq);

    LatencyCounter counter;
    p.addListener (&counter);
    auto audio = stereo (noise (4096, 0.1f), noise (4096, 0.1f, 3));
    run (p, audio, 512);
    EXPECT_EQ (counter.latencyChanges, 0);

    // The switch takes effect while blocks run, without a second prepareToPlay. The 4096 samples
    // make eight blocks of 512, yet the listener must hear of one change.
    set (p, "hq", 0.0f);
    run (p, audio, 512);
    EXPECT_EQ (p.getLatencySamples(), eco);
    EXPECT_EQ (counter.latencyChanges, 1);

    set (p, "hq", 1.0f);
    run (p, audio, 512);
    EXPECT_EQ (p.getLatencySamples(), hq);
    EXPECT_EQ (counter.latencyChanges, 2);
    // The counter is declared after the processor and so destroyed before it; left in the list, it
    // would be a dangling pointer.
    p.removeListener (&counter);

    // A restored state with "hq" off is prepared and reported for 2x at once,
    // and its first block has nothing to change.
    QuorviTollenProcessor source, restored;
    set (source, "hq", 0.0f);
    const auto m = stateOf (source);
    restored.setStateInformation (m.getData(), (int) m.getSize());
    restored.prepareToPlay (fs, 512);
    EXPECT_EQ (restored.getLatencySamples(), eco);
    LatencyCounter restoredCounter;
    restored.addListener (&restoredCounter);
    run (restored, audio, 512);
    EXPECT_EQ (restoredCounter.latencyChanges, 0);
    restored.removeListener (&restoredCounter);
}

TEST_F (ProcessorTest, BypassAndDryMixAreTheInputDelayedByTheLatencyForAnyHostBlock)
{
    // Full-scale noise would meet the ceiling; the mix case stays below it.
    const auto input = stereo (noise (20000, 0.5f, 11), noise (20000, 0.5f, 12));
    enum class Mode { bypass, dryMix };
    // Two modes, two oversamplers and five block sizes make 20 runs. Preparation is for 512
    // samples, so 1280 (two full blocks and 256 more) and 4096 go beyond the prepared size.
    for (auto mode : { Mode::bypass, Mode::dryMix })
        for (bool hq : { true, false })
            for (int hostBlock : { 1, 7, 512, 1280, 4096 })
            {
                QuorviTollenProcessor p;
                set (p, "hq", hq ? 1.0f : 0.0f);
                if (mode == Mode::bypass)
                {
                    set (p, "bypass", 1.0f);
                    set (p, "monitor", 1.0f); // the monitor never plays in bypass
                }
                else
                {
                    set (p, "mix", 0.0f);
                }
                p.prepareToPlay (fs, 512);
                const int latency = p.getLatencySamples();
                ASSERT_EQ (latency, oversamplerLatency (hq));

                auto audio = input;
                // Copying the input allocates, so the guard starts after it.
                AllocationGuard guard;
                run (p, audio, hostBlock);
                EXPECT_TRUE (guard.clean()) << guard.describe();
                EXPECT_TRUE (delayedExactly (audio, input, latency))
                    << (mode == Mode::bypass ? "bypass" : "mix 0") << ", hq " << hq << ", host block " << hostBlock;
            }
}

TEST_F (ProcessorTest, ProcessBlockNeverAllocatesAcrossSwitchesAndPresets)
{
    QuorviTollenProcessor p;
    p.prepareToPlay (fs, 512);
    auto audio = stereo (noise (512, 0.7f, 1), noise (512, 0.7f, 2));
    juce::MidiBuffer midi;

    // The steps build on each other in this order: the monitor set in the fifth, for example, is
    // still on when the sixth turns bypass on.
    const std::function<void()> changes[] = {
        [&] { set (p, "hq", 0.0f); },
        [&] { set (p, "hq", 1.0f); },
        [&] { set (p, "ceiling", -2.5f); },
        [&] { nui::applyFactoryPreset (p.getParameterTree(), tollen::presets::all(), "CLUB Pack"); },
        [&] { set (p, "monitor", 3.0f); },
        [&] { set (p, "bypass", 1.0f); set (p, "match", 1.0f); },
        [&] { set (p, "bypass", 0.0f); set (p, "satchar", 1.0f); set (p, "mix", 40.0f); },
    };
    for (const auto& change : changes)
    {
        // Setting parameters or a preset may allocate; the guard covers just the blocks that
        // follow, each of which processes the output of the one before.
        change();
        AllocationGuard guard;
        for (int i = 0; i < 4; ++i)
            p.processBlock (audio, midi);
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
}

TEST_F (ProcessorTest, BeforePrepareAudioPassesAndTheDemoStaysInItsBuffers)
{
    QuorviTollenProcessor p;
    auto audio = stereo (sine (440.0, fs, 2000, 0.5f), noise (2000, 0.3f));
    const auto original = audio;
    run (p, audio, 2000);
    EXPECT_TRUE (delayedExactly (audio, original, 0));

    // No sample rate and no block size yet: one-sample blocks at 1/48000 s.
    const double start = p.getDemoTime();
    p.renderSnapshotDemo (0);
    EXPECT_EQ (p.getDemoTime(), start);
    // 480 samples at 1/48000 s each are 0.01 s.
    p.renderSnapshotDemo (480);
    EXPECT_NEAR (p.getDemoTime() - start, 0.01, 1e-9);
}

TEST_F (ProcessorTest, DemoPhraseReachesTheMeters)
{
    QuorviTollenProcessor p;
    p.setRateAndBufferSizeDetails (fs, 512); // as a host does before preparing
    p.prepareToPlay (fs, 512);
    auto& e = p.getEngine();
    const auto written = e.displayWritePos.load();
    p.renderSnapshotDemo (20); // about 0.21 s of the phrase
    EXPECT_NEAR (p.getDemoTime(), 0.05 + 20 * 512 / fs, 1e-9);
    EXPECT_EQ (e.displayWritePos.load() - written, 20u * 512u);
    EXPECT_GT (e.outputPeak.load(), 0.1f);
    EXPECT_GT (e.lufsMeter.getMomentary(), -40.0f);
    // The upper bound is -1 dB as a gain, 10^(-1/20) or about 0.891, with a little room for
    // rounding.
    EXPECT_LE (e.outputPeak.load(), std::pow (10.0f, -1.0f / 20.0f) + 1e-6f);
}

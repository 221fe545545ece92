/*
 * Drives a whole SorvaneProcessor the way a host does and checks what it publishes and what its
 * audio does. The fixture gives each test a new processor, and its helpers change parameters in
 * plain units through the parameter tree, which also feeds the saved state. For audio, the bus
 * layout is set before prepareToPlay, and processBlock then works in place on one buffer that
 * holds the main channels first and the sidechain channels after them. Tests that need a second
 * instance, or a new one per layout, build it themselves.
 */
#include "PluginProcessor.h"
#include "Presets.h"

#include "AllocGuard.h"
#include "Measure.h"
#include "ParameterTable.h"
#include "ProcessorDrive.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

struct ProcessorTest : ::testing::Test
{
    // Declared before the processor so that JUCE's message system is up first and, as members are
    // destroyed in reverse order, still there while the processor is torn down.
    juce::ScopedJuceInitialiser_GUI juce;
    SorvaneProcessor p;

    // setValueNotifyingHost takes a normalised value, so the plain one goes through the
    // parameter's own range first: "bounce" at 100, the top of its range, becomes 1.0. The id must
    // exist in the tree, as getParameter returns null for an unknown one.
    void set (const char* id, float plainValue)
    {
        auto* param = p.getParameterTree().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    }

    // The raw value is in plain units, not 0 to 1, so it compares directly with the values stored
    // in a preset.
    float get (const char* id) { return p.getParameterTree().getRawParameterValue (id)->load(); }

    void useLayout (const juce::AudioChannelSet& main, const juce::AudioChannelSet& sidechain)
    {
        // Starting from the current layout keeps the number of buses right. Main input and output
        // get the same set, because the processor refuses a main bus whose two sides differ.
        auto layout = p.getBusesLayout();
        layout.inputBuses.getReference (0) = main;
        layout.outputBuses.getReference (0) = main;
        layout.inputBuses.getReference (1) = sidechain;
        ASSERT_TRUE (p.setBusesLayout (layout));
    }

    // Every sound control at 0 but Bounce at 100 %.
    void bounceAlone()
    {
        for (const char* id : { "knock", "dirt", "space", "weight", "width", "clip", "sdrive", "feel" })
            set (id, 0.0f);
        set ("hit", 0.0f);
        set ("bounce", 100.0f);
    }
};
} // namespace

TEST_F (ProcessorTest, ParametersInTableOrderWithNamesRangesAndLabels)
{
    // The last column is false for the three view and quality switches at the end, which leaves 18
    // of the 21 rows for the count of automatable parameters below.
    const std::vector<ParameterRow> rows = {
        { "inGain", "Input", -24, 24, 0, "dB", true },       { "outGain", "Output", -24, 24, 0, "dB", true },
        { "knock", "Knock", 0, 100, 35, "%", true },         { "bounce", "Bounce", 0, 100, 18, "%", true },
        { "dirt", "Dirt", 0, 100, 12, "%", true },           { "space", "Space", 0, 100, 15, "%", true },
        { "weight", "808", 0, 100, 30, "%", true },          { "width", "Width", 0, 100, 25, "%", true },
        { "clip", "Clip", 0, 100, 25, "%", true },           { "sdrive", "Drive", 0, 100, 0, "%", true },
        { "e808tune", "808 Tune", -12, 12, 0, "st", true },  { "hit", "Make It Hit", 0, 1, 0, "", true },
        { "satchar", "Saturation", 0, 2, 0, "", true },      { "feel", "Feel", 0, 100, 0, "%", true },
        { "sync", "Delay Sync", 0, 8, 3, "", true },         { "bypass", "Bypass (A/B)", 0, 1, 0, "", true },
        { "match", "Loudness Match", 0, 1, 0, "", true },    { "monitor", "Monitor", 0, 3, 0, "", true },
        { "simple", "Simple View", 0, 1, 1, "", false },     { "hq", "HQ", 0, 1, 1, "", false },
        { "subsolo", "Sub Solo", 0, 1, 0, "", false },
    };
    // A fatal failure inside the helper would return only from the helper, so the macro is what
    // ends this test too.
    ASSERT_NO_FATAL_FAILURE (expectParameterTable (p, rows));
    const auto& params = p.getParameters();
    EXPECT_EQ (std::count_if (params.begin(), params.end(), [] (auto* param) { return param->isAutomatable(); }), 18);
    EXPECT_EQ (p.getName(), "Sorvane");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 3.0);
    EXPECT_FALSE (p.acceptsMidi());
}

TEST_F (ProcessorTest, FactoryPresetsAndTheStartUpPreset)
{
    const auto presets = snv::presets::all();
    ASSERT_EQ (presets.size(), (size_t) 36);
    // The order matters beyond this loop: the spot checks below read values[10] as "e808tune" and
    // values[11] as "sync".
    const char* ids[] = { "knock", "bounce", "dirt", "space", "weight", "width", "clip",
                          "hit", "satchar", "sdrive", "e808tune", "sync", "feel" };
    for (const auto& preset : presets)
    {
        EXPECT_TRUE (preset.isFactory);
        // Fatal on purpose, since the loop after it indexes the preset's values by the length of
        // ids.
        ASSERT_EQ (preset.values.size(), std::size (ids)) << preset.name;
        for (size_t i = 0; i < std::size (ids); ++i)
            EXPECT_EQ (preset.values[i].id, ids[i]) << preset.name;
    }
    EXPECT_EQ (presets[4].name, "Sorvane Drums");
    EXPECT_EQ (presets[4].tag, "Drums");
    EXPECT_EQ (presets[30].name, "Club Slammer");
    EXPECT_EQ (presets[30].tag, "Modern");
    struct Spot { size_t index; const char* name; float tune; float sync; };
    for (const auto& s : { Spot { 11, "808 Octave Up", 12, 3 }, Spot { 12, "808 Dark Fifth", -5, 3 },
                           Spot { 29, "Rage Fifth Sub", 7, 8 }, Spot { 35, "Hit Pocket", 0, 3 } })
    {
        EXPECT_EQ (presets[s.index].name, s.name);
        EXPECT_EQ (presets[s.index].values[10].value, s.tune) << s.name;
        EXPECT_EQ (presets[s.index].values[11].value, s.sync) << s.name;
    }

    // A fresh instance holds "Sorvane Drums"; "sync" keeps the layout's "1/8".
    for (const auto& v : presets[4].values)
        EXPECT_EQ (get (v.id.toRawUTF8()), v.value) << v.id;
    // The name is a property of the state tree, not a parameter, so matching values alone would
    // not show that it was set.
    EXPECT_EQ (p.getParameterTree().state.getProperty (nui::presetNameProperty).toString(), "Sorvane Drums");
    EXPECT_EQ (get ("sync"), 3.0f);
}

TEST_F (ProcessorTest, BusLayoutsOfTheTable)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out, sidechain; bool accepted; };
    // Main input and output must be the same set, mono or stereo, and the sidechain off, mono or
    // stereo in either case. The last row shows that the sets themselves are compared, not channel
    // counts: one discrete channel is refused where mono is accepted.
    const Case cases[] = {
        { Set::mono(), Set::mono(), Set::disabled(), true },     { Set::mono(), Set::mono(), Set::mono(), true },
        { Set::mono(), Set::mono(), Set::stereo(), true },       { Set::stereo(), Set::stereo(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::mono(), true },     { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), Set::disabled(), false },  { Set::stereo(), Set::mono(), Set::disabled(), false },
        { Set::stereo(), Set::stereo(), Set::create5point1(), false },
        { Set::create5point1(), Set::create5point1(), Set::disabled(), false },
        { Set::stereo(), Set::stereo(), Set::discreteChannels (1), false },
    };
    // Fatal because the next lines dereference input bus 1.
    ASSERT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled()) << "the sidechain is off by default";
    for (const auto& c : cases)
    {
        auto layout = p.getBusesLayout();
        layout.inputBuses.getReference (0) = c.in;
        layout.outputBuses.getReference (0) = c.out;
        layout.inputBuses.getReference (1) = c.sidechain;
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " / " << c.out.getDescription() << " / " << c.sidechain.getDescription();
    }
}

TEST_F (ProcessorTest, LatencyAtPrepareFollowsTheRestoredQuality)
{
    p.prepareToPlay (fs, 512);
    EXPECT_EQ (p.getLatencySamples(), 124);

    // A state saved with "hq" off reports the Eco path's latency at once.
    set ("hq", 0.0f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    // A new processor starts with "hq" at 1, so the 112 below can only come from the restored
    // state. The state goes in before prepareToPlay, which has to pick the path from it.
    SorvaneProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    restored.prepareToPlay (fs, 512);
    EXPECT_EQ (restored.getLatencySamples(), 112);

    // Switching re-reports after the block that made it.
    juce::MidiBuffer midi;
    auto block = toBuffer (silence (512), 2);
    restored.getParameterTree().getParameter ("hq")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (restored.getLatencySamples(), 112);
    restored.processBlock (block, midi);
    // No message loop runs between the block and this check, so the new latency has to be in place
    // when processBlock returns.
    EXPECT_EQ (restored.getLatencySamples(), 124);
}

TEST_F (ProcessorTest, TempoFromTheHost)
{
    HostPlayHead head;
    head.playing = true;
    p.setPlayHead (&head);
    p.prepareToPlay (fs, 512);
    juce::MidiBuffer midi;
    auto block = toBuffer (silence (512), 2);
    // Each step builds on the tempo the one before it left. A missing tempo or position holds the
    // last value, 1.5, while a tempo that is given but too low is replaced by 120: 1.0 falls back,
    // 1.5 is still taken.
    struct Step { bool known; std::optional<double> bpm; double expected; };
    for (const auto& s : { Step { true, 0.5, 120.0 }, Step { true, 1.5, 1.5 }, Step { true, std::nullopt, 1.5 },
                           Step { false, 90.0, 1.5 }, Step { true, 1.0, 120.0 }, Step { true, 140.0, 140.0 } })
    {
        head.hasPosition = s.known;
        head.bpm = s.bpm;
        p.processBlock (block, midi);
        EXPECT_DOUBLE_EQ (p.getEngine().bpm, s.expected);
    }
    // The processor belongs to the fixture and outlives the local play head, so the pointer is
    // taken back before head goes out of scope.
    p.setPlayHead (nullptr);
}

// A host block longer than prepared reaches the engine in prepared-size
// pieces with the sidechain's matching slices: a burst in the sidechain at
// sample 600 of a 1000-sample block ducks the main tone from sample 600 on.
TEST_F (ProcessorTest, LongHostBlocksSplitWithTheirSidechainSlices)
{
    useLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo());
    bounceAlone();
    p.prepareToPlay (fs, 256);
    const int latency = p.getLatencySamples();
    juce::MidiBuffer midi;
    // Channels 0 and 1 are the main bus, 2 and 3 the sidechain. At 256 prepared samples the block
    // splits into 256, 256, 256 and 232, so sample 600 falls in the third piece, 88 samples in; a
    // sidechain read from its start for each piece would miss the burst.
    juce::AudioBuffer<float> buffer (4, 1000);
    const auto tone = sine (3000.0, fs, 1000, 0.25f);
    float before = 0.0f, after = 0.0f;
    // The first two blocks let the engine settle with a silent sidechain; only the third carries
    // the burst and is measured. The tone is copied in each time because processBlock overwrites
    // it.
    for (int b = 0; b < 3; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data(), 1000);
        buffer.clear (2, 0, 1000);
        buffer.clear (3, 0, 1000);
        if (b == 2)
            for (int ch = 2; ch < 4; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch, 600), 0.5f, 400);
        p.processBlock (buffer, midi);
        if (b == 2)
        {
            const auto out = channel (buffer, 0);
            // Output lags by the latency, so both windows shift by it. With 124 samples they cover
            // 660 to 707, ending just before the delayed burst at 724, and 924 to 971, once the
            // duck has had 200 samples to act. A window of 48 samples holds three whole periods of
            // 3 kHz, so the peak does not depend on phase.
            before = peakDb (out, (size_t) (600 + latency - 64), 48);
            after = peakDb (out, (size_t) (600 + latency + 200), 48);
        }
    }
    EXPECT_GT (before - after, 6.0f) << "the duck starts where the burst does";
}

TEST_F (ProcessorTest, ProcessBlockDoesNotAllocateWithAStereoSidechain)
{
    for (const auto& main : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        SorvaneProcessor q;
        auto layout = q.getBusesLayout();
        layout.inputBuses.getReference (0) = main;
        layout.outputBuses.getReference (0) = main;
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (q.setBusesLayout (layout));
        q.getParameterTree().getParameter ("match")->setValueNotifyingHost (1.0f);
        q.prepareToPlay (fs, 256);
        const int channels = main.size() + 2;
        auto buffer = toBuffer (noise (1000, 0.5f), channels);
        juce::MidiBuffer midi;
        // One block runs ahead of the guard, so only the steady state is counted. Blocks of 1000
        // against 256 prepared samples put the splitting under the guard as well.
        q.processBlock (buffer, midi);
        testsupport::AllocationGuard guard;
        for (int b = 0; b < 4; ++b)
            q.processBlock (buffer, midi);
        EXPECT_TRUE (guard.clean()) << guard.describe() << " main " << main.getDescription();
    }
}

/*
 * Tests the processor around the engine: cutting host blocks, passing on transport, effect order,
 * table and body updates, latency, buses, saved state and allocation. Most tests use the fixture's
 * processor, change a parameter and then call directly what a host or timer would call. They judge
 * the outcome by counters and atomics in the engine, such as slot versions, and not by the sound.
 * Body responses are built in the background, so those tests wait for the pending flag to clear
 * before they read anything.
 */
#include "Fixture.h"

#include "AllocGuard.h"

using namespace zorbeltest;

namespace
{
// What one callback from splitBlock received: the length of the view, the event positions relative
// to its start, and which MIDI buffer was passed.
struct Call
{
    int length;
    std::vector<int> events;
    bool hostMidi;
};

// Records what splitBlock hands the engine.
std::vector<Call> split (int preparedSize, int n, std::vector<int> eventPositions)
{
    // Only lengths and event positions are recorded, so the samples are never filled in.
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi, slice;
    for (int pos : eventPositions)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), pos);
    std::vector<Call> calls;
    ZorbelProcessor::splitBlock (buffer, midi, slice, preparedSize, [&] (juce::AudioBuffer<float>& view, juce::MidiBuffer& events) {
        // Compares addresses to tell whether the callback got the host's own MIDI buffer or the
        // scratch slice. Only the first avoids copying events, and it is expected when the block
        // is not split.
        Call c { view.getNumSamples(), {}, &events == &midi };
        // Positions are copied out at once, because the slice is reused for the next sub-block.
        for (const auto e : events)
            c.events.push_back (e.samplePosition);
        calls.push_back (c);
    });
    return calls;
}

// A play head that gives back a fixed position. A null optional plays the part of a host that has
// a play head but no position to offer.
class PlayHead final : public juce::AudioPlayHead
{
public:
    explicit PlayHead (juce::Optional<PositionInfo> p) : position (p) {}
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};
} // namespace

TEST (ZorbelProcessorSplit, LongHostBlocksSplitAtThePreparedSize)
{
    struct Case
    {
        const char* what;
        int prepared, n;
        std::vector<int> events;
        std::vector<Call> calls;
    };
    // Event positions must be shifted to the start of their sub-block: with 512 prepared, 600
    // becomes 88 in the second call. In the remainder case 511 is the last sample of the first
    // part and 512 becomes 0 in the second, so no event is lost or doubled at the seam. A prepared
    // size of 0 means no limit is known yet, and the block goes through whole.
    const Case cases[] = {
        { "two halves", 512, 1024, { 600 }, { { 512, {}, false }, { 512, { 88 }, false } } },
        { "remainder", 512, 700, { 0, 511, 512, 699 }, { { 512, { 0, 511 }, false }, { 188, { 0, 187 }, false } } },
        { "equal to prepared", 512, 512, { 100 }, { { 512, { 100 }, true } } },
        { "shorter", 512, 64, {}, { { 64, {}, true } } },
        { "before prepare", 0, 4096, { 3000 }, { { 4096, { 3000 }, true } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto calls = split (c.prepared, c.n, c.events);
        // Fatal, as the loop indexes the expected calls by the actual count.
        ASSERT_EQ (calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); ++i)
        {
            EXPECT_EQ (calls[i].length, c.calls[i].length);
            EXPECT_EQ (calls[i].events, c.calls[i].events);
            EXPECT_EQ (calls[i].hostMidi, c.calls[i].hostMidi);
        }
    }
}

// 1100 samples at a prepared size of 512 split into 512, 512 and 76, so the engine runs three
// times. The epoch rises by two for each run, which gives the expected 6.
TEST_F (ProcessorFixture, ProcessBlockRunsTheEngineOncePerSubBlockAndConsumesTheMidi)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 1100);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 600);
    const auto before = processor.engine.publisher.currentEpoch();
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.engine.publisher.currentEpoch() - before, 6u) << "three engine calls";
    EXPECT_TRUE (midi.isEmpty()) << "the instrument emits no MIDI";
}

// Covers three kinds of host: one that reports everything, one that reports a position without
// details, and one that reports no position at all.
TEST_F (ProcessorFixture, HostTransportReachesTheEngine)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // 256 samples fit in the prepared 512, so each call makes a single pass through the engine
    // with the given play head.
    auto run = [&] (juce::AudioPlayHead* head) {
        processor.setPlayHead (head);
        processor.processBlock (buffer, midi);
    };

    juce::AudioPlayHead::PositionInfo full;
    // These numbers are exact in binary, so the doubles can be compared with plain equality.
    full.setBpm (90.0);
    full.setIsPlaying (true);
    full.setTimeInSeconds (2.5);
    full.setPpqPosition (3.75);
    PlayHead fullHead (full);
    run (&fullHead);
    EXPECT_EQ (processor.engine.hostBpm.load(), 90.0);
    EXPECT_TRUE (processor.engine.hostPlaying.load());
    EXPECT_EQ (processor.engine.hostTimeSeconds.load(), 2.5);
    EXPECT_EQ (processor.engine.hostPpq.load(), 3.75);

    // The position exists but its fields are unset. Tempo keeps its last value, while playing
    // falls to false, time to 0 and the beat position to -1, which no longer looks like beat 0.
    PlayHead bare (juce::AudioPlayHead::PositionInfo {});
    run (&bare);
    EXPECT_EQ (processor.engine.hostBpm.load(), 90.0) << "no tempo keeps the last one";
    EXPECT_FALSE (processor.engine.hostPlaying.load());
    EXPECT_EQ (processor.engine.hostTimeSeconds.load(), 0.0);
    EXPECT_EQ (processor.engine.hostPpq.load(), -1.0);

    // Restores the full transport first. After the bare play head the time is 0, and the test
    // could not tell "unchanged" from "reset".
    run (&fullHead);
    PlayHead silent (juce::nullopt);
    run (&silent);
    run (nullptr);
    EXPECT_EQ (processor.engine.hostTimeSeconds.load(), 2.5) << "no position changes nothing";
    EXPECT_TRUE (processor.engine.hostPlaying.load());
    // The play heads are locals and die before the fixture's processor, so the pointer is taken
    // back here.
    processor.setPlayHead (nullptr);
}

TEST_F (ProcessorFixture, EffectsOrderAlwaysHoldsEachStageOnce)
{
    // Entries outside 0 to 7 and repeats are dropped, then the missing stages follow in ascending
    // order: "3,3,9,1" keeps 3 and 1 and appends 0, 2, 4, 5, 6, 7. Text without leading digits
    // counts as 0, so "7,,6" gives 7, 0, 6, and "4x" counts as 4. Numbers too large for an int
    // must be dropped, not wrapped round into a valid stage.
    const std::pair<const char*, const char*> cases[] = {
        { "", "0,1,2,3,4,5,6,7" },
        { "3,3,9,1", "3,1,0,2,4,5,6,7" },
        { "7,,6", "7,0,6,1,2,3,4,5" },
        { "7,6,5,4,3,2,1,0", "7,6,5,4,3,2,1,0" },
        { "0,1,2,3,4,5,6,7,7,6", "0,1,2,3,4,5,6,7" },
        { " 5, +6,-1,abc,4x", "5,6,0,4,1,2,3,7" },
        { "99999999999,2", "2,0,1,3,4,5,6,7" },
        { "2147483648,-2147483649,3", "3,0,1,2,4,5,6,7" },
        { "0003,-0", "3,0,1,2,4,5,6,7" },
        { ",,,", "0,1,2,3,4,5,6,7" },
    };
    for (const auto& [text, order] : cases)
    {
        // No expected result equals this order, so a call that ignored its text would fail.
        processor.setFxOrder ("1,2,3,4,5,6,7,0"); // a different order before each case
        processor.setFxOrder (text);
        EXPECT_EQ (processor.getFxOrder(), order) << "'" << text << "'";
    }
    processor.setFxOrder ("");
    // The order is packed at four bits per entry, with the first entry in the lowest bits: 0 to 7
    // in sequence becomes 0x76543210.
    EXPECT_EQ (processor.engine.fxOrderPacked.load(), 0x76543210u);
}

TEST_F (ProcessorFixture, TablesArePublishedOnlyWhenTheSelectionChanges)
{
    auto& engine = processor.engine;
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE (engine.tableSlotA.read(), nullptr) << "the constructor publishes the start-up tables";
    EXPECT_EQ (engine.tableSlotA.read()->name, "Basics");

    set (processor, "aTable", 2.0f);
    set (processor, "bTable", 5.0f);
    // Called directly so the test need not wait for the timer. The slots are then compared with
    // the new selection.
    processor.refreshTables();
    EXPECT_EQ (engine.tableSlotA.read()->name, "Harmonia");
    EXPECT_EQ (engine.tableSlotB.read(), processor.tables[5]);

    // The version counts publications, so a repeated publication of the same table is visible here
    // even though the pointer would look unchanged.
    const auto versionA = engine.tableSlotA.getVersion(), versionB = engine.tableSlotB.getVersion();
    processor.refreshTables();
    processor.timerCallback();
    EXPECT_EQ (engine.tableSlotA.getVersion(), versionA);
    EXPECT_EQ (engine.tableSlotB.getVersion(), versionB);

    // A null capture keeps slot 5 but still republishes both oscillators.
    const auto slot5 = processor.tables[5];
    processor.setCapturedTable (nullptr);
    EXPECT_EQ (processor.tables[5], slot5);
    EXPECT_EQ (engine.tableSlotA.getVersion(), versionA + 1);
    EXPECT_EQ (engine.tableSlotB.getVersion(), versionB + 1);

    auto captured = std::make_shared<zorbel::Wavetable>();
    captured->name = "my capture";
    // Oscillator B still has entry 5 selected from above, so after this both use the captured
    // table. refreshTables is left out on purpose of the check below.
    set (processor, "aTable", 5.0f);
    processor.setCapturedTable (captured);
    EXPECT_EQ (engine.tableSlotA.read(), captured) << "the call itself republishes";
    EXPECT_EQ (engine.tableSlotB.read(), captured);
}

// Follows the last built settings kept in the engine, while the next test counts the builds
// themselves.
TEST_F (ProcessorFixture, BodyRebuildIsQueuedOnlyForPluckAndHammerAndOnlyOnChange)
{
    auto& engine = processor.engine;
    // Runs the timer once, then waits up to 500 * 2 ms, about a second, for the background build.
    // The assertion leaves only this lambda, so the test goes on after a timeout.
    auto tick = [&] {
        processor.timerCallback();
        for (int i = 0; i < 500 && processor.bodyIrPending.load(); ++i)
            juce::Thread::sleep (2);
        ASSERT_FALSE (processor.bodyIrPending.load());
    };

    set (processor, "engine", 0.0f);
    tick();
    set (processor, "engine", 3.0f);
    tick();
    // -1 is the value before any body has been built.
    EXPECT_EQ (engine.lastBodyKind.load(), -1) << "Wavetable and Sample never queue a rebuild";

    set (processor, "engine", 1.0f);
    set (processor, "pkBody", 40.0f);
    tick();
    EXPECT_EQ (engine.lastBodyKind.load(), 1);
    EXPECT_FLOAT_EQ (engine.lastPkBody.load(), 40.0f);
    EXPECT_EQ (engine.bodyIrStale.load(), 0.0f);

    // Exactly 0.5 away from the built 40, and the limit itself does not count as a change.
    set (processor, "pkBody", 40.5f);
    tick();
    EXPECT_FLOAT_EQ (engine.lastPkBody.load(), 40.0f) << "a move of 0.5 or less keeps the body";

    // The distance is taken from the last built value, 40, so this is a move of 1.0 and triggers a
    // build.
    set (processor, "pkBody", 41.0f);
    tick();
    EXPECT_FLOAT_EQ (engine.lastPkBody.load(), 41.0f);

    set (processor, "engine", 2.0f);
    tick();
    EXPECT_EQ (engine.lastBodyKind.load(), 2);
}

// Each rebuild publishes one response: count them.
TEST_F (ProcessorFixture, TimerQueuesOneRebuildPerChange)
{
    auto& engine = processor.engine;
    // Returns how many responses were published over the given ticks. Each tick waits for its
    // build, so the next one sees the finished state and any needless second build is counted too.
    auto rebuildsAfterTicks = [&] (int ticks) {
        const auto before = engine.bodySlot.getVersion();
        for (int t = 0; t < ticks; ++t)
        {
            processor.timerCallback();
            for (int i = 0; i < 500 && processor.bodyIrPending.load(); ++i)
                juce::Thread::sleep (2);
        }
        return engine.bodySlot.getVersion() - before;
    };

    struct Step { const char* id; float value; uint64_t rebuilds; };
    // The steps build on each other. After the build at 50, moving to 50.5 and then to 49.6 queues
    // nothing: the second is 0.9 from the previous setting but only 0.4 from the built value. 52
    // is 2 away and builds once. Wood, engine and soundboard changes each build once.
    const Step steps[] = {
        { "engine", 0.0f, 0 }, { "engine", 3.0f, 0 }, { "engine", 1.0f, 1 }, { "pkBody", 50.5f, 0 },
        { "pkBody", 49.6f, 0 }, { "pkBody", 52.0f, 1 }, { "pkWood", 2.0f, 1 }, { "engine", 2.0f, 1 }, { "hmBoard", 10.0f, 1 },
    };
    // Sets a known starting value, so the first build happens at 50 and the distances in the table
    // hold.
    set (processor, "pkBody", 50.0f);
    for (const auto& s : steps)
    {
        set (processor, s.id, s.value);
        EXPECT_EQ (rebuildsAfterTicks (3), s.rebuilds) << s.id << " = " << s.value;
    }
}

// prepare reads "hq" itself, so the first latency report is the selected
// oversampler's, also after restoring a state saved with "hq" off.
TEST_F (ProcessorFixture, LatencyFollowsHqRightFromPrepare)
{
    // Compares the two oversamplers by their reported latency: higher with HQ on, but above zero
    // in both modes.
    processor.prepareToPlay (48000.0, 512);
    const int hq = processor.getLatencySamples();
    set (processor, "hq", 0.0f);
    processor.prepareToPlay (48000.0, 512);
    const int eco = processor.getLatencySamples();
    EXPECT_GT (hq, eco);
    EXPECT_GT (eco, 0);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // A new instance starts with HQ on and runs a block, so it holds the longer latency before the
    // state with HQ off arrives. After the next prepare it must report the shorter one, without a
    // block being processed in between.
    ZorbelProcessor other;
    other.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    other.processBlock (buffer, midi);
    EXPECT_EQ (other.getLatencySamples(), hq);
    other.setStateInformation (state.getData(), (int) state.getSize());
    other.prepareToPlay (48000.0, 512);
    EXPECT_EQ (other.getLatencySamples(), eco);
}

TEST_F (ProcessorFixture, FixedAnswersAndBuses)
{
    EXPECT_EQ (processor.getName(), "Quorvi Zorbel");
    EXPECT_EQ (processor.getTailLengthSeconds(), 6.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter ("bypass"));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    // Without a value the layout has no output bus at all, which is a different case from a bus
    // with a channel set that is refused.
    auto layout = [] (std::optional<Set> out) {
        juce::AudioProcessor::BusesLayout l;
        if (out)
            l.outputBuses.add (*out);
        return l;
    };
    // Mono and stereo outputs are accepted; six channels and no output are refused.
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::stereo())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::mono())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::create5point1())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (std::nullopt)));

    // The distortion's oversampler is the only latency.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), processor.engine.latencySamples());
    EXPECT_GT (processor.getLatencySamples(), 0);
}

TEST_F (ProcessorFixture, StateRoundTripRestoresValuesAndPresetName)
{
    nui::applyFactoryPreset (processor.apvts, zorbel::presets::all(), "Fold Rage");
    set (processor, "outGain", -3.5f);
    set (processor, "mod7Amt", -42.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // Normalised values in host order, compared by index after the restore.
    std::vector<float> saved;
    for (auto* p : processor.getParameters())
        saved.push_back (p->getValue());

    // Loads a different sound before restoring, so a restore that did nothing would be noticed.
    // The output gain is moved by hand because a preset load does not touch it.
    nui::applyFactoryPreset (processor.apvts, zorbel::presets::all(), "Studio Grand");
    set (processor, "outGain", 6.0f);
    processor.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_EQ (processor.apvts.state.getProperty (nui::presetNameProperty).toString(), "Fold Rage");
    for (int i = 0; i < processor.getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (processor.getParameters()[i]->getValue(), saved[(size_t) i]) << processor.getParameters()[i]->getName (64);
}

TEST_F (ProcessorFixture, DamagedStateBlobsNeverCrashAndLeaveAValidTree)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto* bytes = static_cast<const char*> (state.getData());

    // Feeds about a hundred truncated copies, starting with an empty one. The lower bound of 1
    // keeps the loop moving when the state is shorter than 97 bytes and the division gives 0.
    for (size_t cut = 0; cut < state.getSize(); cut += std::max<size_t> (1, state.getSize() / 97))
        processor.setStateInformation (bytes, (int) cut);

    // The fixed seed makes a failure repeatable.
    juce::Random random (1234);
    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock blob (state);
        // Overwrites up to 16 bytes of a fresh copy at random places, so the damage does not pile
        // up from round to round.
        for (int k = 0; k < 16; ++k)
            static_cast<char*> (blob.getData())[random.nextInt ((int) blob.getSize())] = (char) random.nextInt (256);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        // Pure noise of 0 to 63 bytes, which covers the empty block as well.
        juce::MemoryBlock noise ((size_t) random.nextInt (64));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        processor.setStateInformation (noise.getData(), (int) noise.getSize());
    }
    // A null pointer with a size that claims 100 bytes: the size alone must not lead to a read.
    processor.setStateInformation (nullptr, 100);

    // After all that the tree must still have its root type, finite parameter values, and be able
    // to run a block.
    EXPECT_TRUE (processor.apvts.state.hasType ("PARAMS"));
    for (auto* p : processor.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue())) << p->getName (64);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor.prepareToPlay (48000.0, 512);
    processor.processBlock (buffer, midi);
}

// 2000 samples split into 512, 512, 512 and 464, with note events in each part, so the path that
// copies events into slices is measured as well.
TEST_F (ProcessorFixture, ProcessBlockAllocatesNothingWithHostBlocksLongerThanPrepared)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 2000);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    juce::MidiBuffer events;
    // The modulo keeps the notes between 40 and 89: position 1999 gives 40 + 49 = 89, the other
    // four give 40, which the note-off at 1800 then releases.
    for (int pos : { 0, 300, 700, 1500, 1999 })
        events.addEvent (juce::MidiMessage::noteOn (1, 40 + pos % 50, 0.7f), pos);
    events.addEvent (juce::MidiMessage::noteOff (1, 40, 0.0f), 1800);

    for (int round = 0; round < 3; ++round)
    {
        // processBlock empties the buffer, so it is refilled each round. This happens before the
        // guard exists, so only allocations made during processBlock are counted. The first round
        // is measured too, with no warm-up.
        midi.clear();
        midi.addEvents (events, 0, -1, 0);
        testsupport::AllocationGuard guard;
        processor.processBlock (buffer, midi);
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
}

/*
 * Drives the engine block by block without a host and checks what a run leaves behind: the
 * publisher's epoch, the LFO values, heap use and the output samples. The LFO tests write
 * parameters through the processor, call `prepare` again so the phase starts from zero, then run
 * blocks and read the atomics the engine fills. Modulation sums and the splitting of a block at
 * its events are checked as free functions on hand-made input, with no processor.
 */
#include "Fixture.h"

#include "AllocGuard.h"

#include <cmath>

using namespace zorbeltest;

namespace
{
struct EngineFixture : ProcessorFixture
{
    zorbel::Engine& engine = processor.engine;

    void SetUp() override { engine.prepare (48000.0, 512, 2); }

    // Runs `total` samples through the engine in blocks of `block`.
    void run (int total, int block)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int done = 0; done < total; done += block)
        {
            // A window onto the same memory, cut short for the last block: 36000 samples in blocks
            // of 512 end with one of 160.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, std::min (block, total - done));
            engine.process (view, midi, processor.params);
        }
    }
};
} // namespace

TEST_F (EngineFixture, EveryCallEntersAndLeavesTheEpochOnce)
{
    for (int n : { 0, 1, 512, 0 })
    {
        juce::AudioBuffer<float> buffer (2, n);
        juce::MidiBuffer midi;
        const auto before = engine.publisher.currentEpoch();
        engine.process (buffer, midi, processor.params);
        // One step on entering and one on leaving, so the epoch is even between calls, empty
        // blocks included.
        EXPECT_EQ (engine.publisher.currentEpoch(), before + 2) << n << " samples";
        EXPECT_EQ (engine.publisher.currentEpoch() % 2, 0u);
    }
}

TEST_F (EngineFixture, SyncedLfoFollowsTheTempoWhateverTheBlockSize)
{
    set (processor, "lfo1Shape", 2.0f); // saw: the value shows the phase
    set (processor, "lfo1Sync", 1.0f);  // 1/4
    for (int block : { 64, 500, 512, 37 })
    {
        SCOPED_TRACE (block);
        // Restarts the phase; without it each block size would go on from where the last one
        // stopped.
        engine.prepare (48000.0, 512, 2);
        const int total = 36000; // 0.75 s: one and a half cycles of 0.5 s at 120 bpm
        run (total, block);
        // Half a cycle is left over after one and a half, and the saw is twice the phase minus
        // one, so 0.
        EXPECT_NEAR (engine.lfoValues[0].load(), 0.0f, 2e-3f);
    }

    engine.hostBpm = 60.0; // 1/4 is now 1 s
    engine.prepare (48000.0, 512, 2);
    run (12000, 512);
    EXPECT_NEAR (engine.lfoValues[0].load(), -0.5f, 2e-3f);

    // No `prepare` here: the bad tempo meets a running phase. A NaN added once would stay in it,
    // as every later sum would be NaN too.
    engine.hostBpm = std::numeric_limits<double>::quiet_NaN();
    run (4096, 512);
    EXPECT_TRUE (std::isfinite (engine.lfoValues[0].load())) << "a NaN tempo never reaches the phase";
}

TEST_F (EngineFixture, FreeLfoMovesByTheRateOncePerBlock)
{
    struct Case
    {
        float rate;
        int block, total;
        float expectedSaw;
    };
    // Expected values are 2 * phase - 1 at the end of the run. The last row runs 94 blocks, 20.053
    // cycles, and keeps the fraction 0.053, which gives about -0.893.
    const Case cases[] = {
        { 0.01f, 64, 64, 2.0f * 64.0f * 0.01f / 48000.0f - 1.0f },
        { 2.0f, 480, 12000, 0.0f },    // a quarter second: half a cycle
        { 20.0f, 512, 48128, 2.0f * std::fmod (48128.0f * 20.0f / 48000.0f, 1.0f) - 1.0f },
    };
    set (processor, "lfo2Shape", 2.0f);
    for (const auto& c : cases)
    {
        set (processor, "lfo2Rate", c.rate);
        engine.prepare (48000.0, 512, 2);
        run (c.total, c.block);
        EXPECT_NEAR (engine.lfoValues[1].load(), c.expectedSaw, 2e-3f) << c.rate << " Hz";
    }

    // The other shapes at a quarter cycle.
    const std::pair<float, float> shapes[] = { { 0.0f, 1.0f }, { 1.0f, 0.0f }, { 3.0f, 1.0f } };
    for (const auto& [shape, value] : shapes)
    {
        set (processor, "lfo2Shape", shape);
        set (processor, "lfo2Rate", 1.0f);
        engine.prepare (48000.0, 512, 2);
        run (12000, 480);
        EXPECT_NEAR (engine.lfoValues[1].load(), value, 2e-3f) << "shape " << shape;
    }
}

TEST_F (EngineFixture, SampleAndHoldDrawsOnTheFirstBlockAndOnEachWrapOnly)
{
    set (processor, "lfo3Shape", 4.0f);
    set (processor, "lfo3Rate", 10.0f);
    engine.prepare (48000.0, 512, 2);

    // About 0.107 cycles a block, so the first wrap falls in block 10, where the sum goes from
    // 0.96 to 1.067.
    const double perBlock = 512.0 * 10.0 / 48000.0;
    float previous = 2.0f; // no LFO value is 2
    int draws = 0;
    for (int k = 1; k <= 200; ++k)
    {
        run (512, 512);
        const float value = engine.lfoValues[2].load();
        EXPECT_GE (value, -1.0f);
        EXPECT_LT (value, 1.0f);
        const bool wrapped = std::floor (k * perBlock) > std::floor ((k - 1) * perBlock);
        const bool changed = value != previous;
        EXPECT_EQ (changed, k == 1 || wrapped) << "block " << k;
        draws += changed ? 1 : 0;
        previous = value;
    }
    // 21.33 cycles give 21 wraps, plus the draw of the first block: 22.
    EXPECT_EQ (draws, 1 + (int) std::floor (200 * perBlock));
}

TEST (ZorbelEngineModulation, SumsRowsWithASourceADestinationAndAnAmount)
{
    zorbel::ModContext context;
    context.lfo[0] = 0.5f;
    context.lfo[3] = -1.0f;
    context.macro1 = 0.25f;
    context.macro2 = 1.0f;
    context.modWheel = 0.8f;
    // Each row is source, destination, amount. Macro 2 stands at 1, so the rows that use it
    // without a destination or an amount would show up clearly if they were counted wrongly.
    const zorbel::ModSlot rows[12] = {
        { 5, 13, 1.0f },   // LFO 1 -> drive
        { 8, 13, 0.5f },   // LFO 4 -> drive
        { 11, 14, -1.0f }, // macro 1 -> delay mix
        { 13, 15, 0.5f },  // mod wheel -> reverb mix
        { 12, 8, 1.0f },   // macro 2 -> cutoff: summed, the rack ignores it
        { 1, 15, 1.0f },   // envelope: per voice only
        { 9, 15, 1.0f },   // velocity: per voice only
        { 10, 15, 1.0f },  // key track: per voice only
        { 0, 15, 1.0f },   // no source
        { 12, 0, 1.0f },   // no destination
        { 12, 14, 0.0f },  // no amount
        { 6, 14, 1.0f },   // LFO 2 (0 this block)
    };
    std::copy (std::begin (rows), std::end (rows), context.slots);

    const auto sums = zorbel::engineModulation (context);
    // Starts at zero, so destinations that no valid row names are checked too, index 0 among them.
    // The two drive rows cancel: 0.5 * 1 + -1 * 0.5.
    std::array<float, 16> expected {};
    expected[13] = 0.5f - 0.5f;
    expected[14] = -0.25f;
    expected[15] = 0.4f;
    expected[8] = 1.0f;
    for (size_t d = 0; d < 16; ++d)
        EXPECT_FLOAT_EQ (sums[d], expected[d]) << "destination " << d;
}

TEST (ZorbelRenderSegments, VoicesRenderUpToEachEventInTimeOrder)
{
    struct Case
    {
        const char* what;
        std::vector<int> midi, sequencer;
        int n;
        std::string trace;
    };
    // In a trace, r is a rendered span, s a sequencer event and m a MIDI event. Events past the
    // end come after the full span, those before the start come first, and no empty span is
    // rendered at either edge.
    const Case cases[] = {
        { "no events", {}, {}, 512, "r0-512" },
        { "sequencer first on a tie", { 100 }, { 100 }, 512, "r0-100 s100 m100 r100-512" },
        { "interleaved", { 10, 300 }, { 200 }, 512, "r0-10 m10 r10-200 s200 r200-300 m300 r300-512" },
        { "beyond the block", { 700 }, { 600 }, 512, "r0-512 s512 m512" },
        { "negative offset", {}, { -40, 0 }, 64, "s0 s0 r0-64" },
        { "at the start", { 0 }, {}, 64, "m0 r0-64" },
        { "at the end", { 64 }, {}, 64, "r0-64 m64" },
    };
    for (const auto& c : cases)
    {
        juce::MidiBuffer midi;
        for (int pos : c.midi)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), pos);
        std::vector<zorbel::SequencerEvent> sequencer;
        for (int pos : c.sequencer)
            sequencer.push_back ({ pos });

        std::string trace;
        auto add = [&] (const std::string& s) { trace += (trace.empty() ? "" : " ") + s; };
        // Moved on by the render callback only, so the event callbacks report how far rendering
        // had got and not the event's own offset: -40 shows as s0.
        int position = 0;
        zorbel::renderSegments (
            midi, sequencer.data(), (int) sequencer.size(), c.n,
            [&] (int start, int count) {
                add ("r" + std::to_string (start) + "-" + std::to_string (start + count));
                position = start + count;
            },
            [&] (const zorbel::SequencerEvent&) { add ("s" + std::to_string (position)); },
            [&] (const juce::uint8*, int) { add ("m" + std::to_string (position)); });
        EXPECT_EQ (trace, c.trace) << c.what;
    }
}

TEST_F (EngineFixture, ProcessAllocatesNothingEvenWithSysExInTheBlock)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // With its two framing bytes the message is 15 bytes long. A `MidiMessage` holds only short
    // messages in place, so building one from this inside `process` would take heap memory.
    const juce::uint8 sysex[] = { 0x7e, 0x7f, 0x09, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x10, 0x20 };
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.9f), 20);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 30);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 40);

    for (int n : { 512, 100, 0 })
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
        testsupport::AllocationGuard guard;
        engine.process (view, midi, processor.params);
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
}

TEST_F (EngineFixture, OutputOverwritesEveryHostChannel)
{
    for (int channels : { 0, 1, 2, 6 })
    {
        juce::AudioBuffer<float> buffer (channels, 256);
        // Filled with a value that is not zero, so a channel the engine skips would be seen.
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.7f, 256);
        juce::MidiBuffer midi;
        engine.process (buffer, midi, processor.params);
        EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f) << channels << " channels: nothing plays, nothing is left";
    }
}

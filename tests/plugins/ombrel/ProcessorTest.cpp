/*
 * Drives OmbrelLiteProcessor the way a host does and checks what can be observed from outside:
 * parameter values, stored state, reported latency, held notes, forced pitch and rendered audio. A
 * typical test sets parameters, notes or a state blob, calls prepareToPlay, pushes a buffer
 * through processBlock in host-sized pieces and then reads the processor's getters or the buffer
 * itself. Order matters, because several expectations depend on whether a change comes before
 * prepareToPlay or between two blocks. The parameter tree's state carries the values, preset name
 * and drawn notes from one instance to another.
 */
#include "ombrel/PluginProcessor.h"
#include "ombrel/Presets.h"

#include "AllocGuard.h"
#include "ProcessorDrive.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <set>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// Takes a value in the parameter's own unit and sends it through the normalised host path, so the
// range's snapping applies. An unknown id fails the test, but the ASSERT leaves only this helper
// and the caller runs on.
void setPlain (OmbrelLiteProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterTree().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the unnormalised value: a choice gives its index, a switch 0 or 1. There is no null check,
// so the id must exist.
float plain (OmbrelLiteProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

// One MIDI buffer, empty at the start, is handed to all the blocks, so the processor sees audio
// without notes.
void runBlocks (OmbrelLiteProcessor& p, juce::AudioBuffer<float>& audio, int hostBlock)
{
    juce::MidiBuffer midi;
    forEachBlock (audio, hostBlock, [&] (auto& block) { p.processBlock (block, midi); });
}

// Packs XML the way JUCE stores plug-in state: a magic number, the text length, then the text. The
// parse result is dereferenced unchecked, so the XML must be well formed.
juce::MemoryBlock wrap (const juce::String& xml)
{
    juce::MemoryBlock m;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), m);
    return m;
}

// The pitch a fresh processor forces with the host at `position` (in beats),
// once `giveNotes` has handed it its drawn notes, after one block.
template <typename GiveNotes>
float forcedTargetAt (double position, GiveNotes&& giveNotes)
{
    OmbrelLiteProcessor p;
    HostPlayHead head;
    head.ppq = position;
    p.setPlayHead (&head);
    p.prepareToPlay (fs, 512);
    // Notes arrive after prepareToPlay here, so the block that follows has to pick up a change
    // made on an already prepared processor.
    giveNotes (p);
    auto audio = toBuffer (silence (64), 2);
    runBlocks (p, audio, 64);
    // The head is declared after the processor and is destroyed first, so it is detached before
    // the pointer would dangle.
    p.setPlayHead (nullptr);
    return p.getForcedTarget();
}
} // namespace

TEST (OmbrelParameters, ThirtyFiveInTableOrder)
{
    OmbrelLiteProcessor p;
    const auto& ps = p.getParameters();
    // Compared by index below, so moving an entry fails the test even when the set of ids is
    // unchanged.
    const juce::StringArray ids { "flavor", "formant", "robot", "double", "width", "smooth", "mix", "feel", "correct",
                                  "rspeed", "humanize", "key", "scale", "note0", "note1", "note2", "note3", "note4",
                                  "note5", "note6", "note7", "note8", "note9", "note10", "note11", "bypass", "match",
                                  "monitor", "simple", "hq", "noir", "live", "midi", "graph", "snapOff" };
    ASSERT_EQ (ps.size(), 35);
    int automatable = 0;
    for (int i = 0; i < ps.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (ps[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), ids[i]) << i;
        automatable += ps[i]->isAutomatable() ? 1 : 0;
    }
    // 35 parameters less the six named in the next loop leaves 29; snapOff, though last in the
    // table, is automatable.
    EXPECT_EQ (automatable, 29);
    for (const char* id : { "simple", "hq", "noir", "live", "midi", "graph" })
        EXPECT_FALSE (p.getParameterTree().getParameter (id)->isAutomatable()) << id;

    struct Case { const char* id; const char* name; const char* label; };
    for (const auto& c : { Case { "flavor", "Tune Flavor", "%" }, Case { "rspeed", "Retune", "%" },
                           Case { "note1", "Note b2", "" }, Case { "note11", "Note 7", "" },
                           Case { "snapOff", "Snap Offset", "ms" }, Case { "noir", "Midnight Marble", "" } })
    {
        auto* param = p.getParameterTree().getParameter (c.id);
        EXPECT_EQ (param->getName (64), c.name) << c.id;
        EXPECT_EQ (param->getLabel(), c.label) << c.id;
    }
    // Values snap to the nearest step rather than being cut down: 7 ms becomes 10. Flavor keeps
    // one decimal, and its comparison needs a tolerance because 33.3 has no exact float form.
    setPlain (p, "snapOff", 7.0f);
    EXPECT_EQ (plain (p, "snapOff"), 10.0f);
    setPlain (p, "flavor", 33.33f);
    EXPECT_NEAR (plain (p, "flavor"), 33.3f, 1e-4f);
    auto* key = dynamic_cast<juce::AudioParameterChoice*> (p.getParameterTree().getParameter ("key"));
    EXPECT_EQ (key->choices[0], "C");
    EXPECT_EQ (key->choices[11], "B");
    // Joining the names lets one search cover all twelve. It is case-sensitive, so the key B
    // passes while a flat such as "Db" would fail.
    EXPECT_FALSE (key->choices.joinIntoString ("").containsChar ('b'));

    const auto& params = p.getParams();
    // Compares addresses, not values: a copied Params must still point at the tree's own atomics,
    // or it would stop following parameter changes.
    auto copy = params;
    for (int i = 0; i < omb::Params::numSlots; ++i)
        EXPECT_EQ (copy.slot (i), p.getParameterTree().getRawParameterValue (omb::Params::ids[(size_t) i])) << i;
}

TEST (OmbrelPresets, TwentyEightAndAFreshInstanceHoldsRageTune)
{
    const auto list = omb::presets::all();
    ASSERT_EQ (list.size(), 28u);
    // Capacity equal to size shows the list was sized for its contents; one grown by doubling
    // would end at 32.
    EXPECT_EQ (list.capacity(), 28u);
    std::set<juce::String> names;
    for (size_t i = 0; i < list.size(); ++i)
    {
        // Lower-casing makes two names that differ only in case collide, which the set's size then
        // reveals.
        names.insert (list[i].name.toLowerCase());
        EXPECT_TRUE (list[i].isFactory);
        EXPECT_EQ (list[i].values.size(), i == 7 ? 13u : 12u) << list[i].name;
    }
    EXPECT_EQ (names.size(), 28u);
    EXPECT_EQ (list[11].name, "Rage Tune");
    EXPECT_EQ (list[11].tag, "Rage");

    OmbrelLiteProcessor p;
    // These 23 values and the twelve notes checked afterwards cover the whole table of 35. The map
    // orders its keys by pointer, which is harmless because each id is looked up on its own.
    const std::map<const char*, float> rage { { "correct", 90 }, { "rspeed", 100 }, { "humanize", 0 }, { "scale", 2 },
                                              { "key", 0 }, { "flavor", 70 }, { "formant", 55 }, { "robot", 20 },
                                              { "double", 40 }, { "width", 45 }, { "smooth", 25 }, { "mix", 100 },
                                              { "feel", 10 }, { "bypass", 0 }, { "match", 0 }, { "monitor", 0 },
                                              { "simple", 1 }, { "hq", 1 }, { "noir", 0 }, { "live", 0 },
                                              { "midi", 1 }, { "graph", 0 }, { "snapOff", 0 } };
    for (const auto& [id, v] : rage)
        EXPECT_EQ (plain (p, id), v) << id;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (plain (p, ("note" + juce::String (i)).toRawUTF8()), 1.0f) << i;
    EXPECT_EQ (p.getParameterTree().state.getProperty (nui::presetNameProperty).toString(), "Rage Tune");
    // A fresh instance has no GRAPH child at all, unlike one whose notes were cleared, which keeps
    // an empty child.
    EXPECT_FALSE (p.getParameterTree().state.getChildWithName ("GRAPH").isValid());
    EXPECT_TRUE (p.getGraphNotes().empty());

    // Every factory preset returns the key to C and every degree on.
    for (const auto& preset : list)
    {
        // Key and one degree are spoiled before each preset; otherwise a preset that leaves them
        // alone would pass on the values set by the one before.
        setPlain (p, "key", 5.0f);
        setPlain (p, "note3", 0.0f);
        nui::applyFactoryPreset (p.getParameterTree(), list, preset.name);
        EXPECT_EQ (plain (p, "key"), 0.0f) << preset.name;
        EXPECT_EQ (plain (p, "note3"), 1.0f) << preset.name;
    }
}

TEST (OmbrelProcessor, LatencyAtPrepareFollowsTheRestoredFlagsAndChangesAreReportedOnce)
{
    // Declared first, so JUCE's message manager outlives the processors created below.
    juce::ScopedJuceInitialiser_GUI juce;
    struct Case { double rate; float hq, live; int expected; };
    // At 48 kHz hq adds 61 samples whether live is on or off (2672 - 2611 and 765 - 704), and live
    // takes away 1907 with either hq setting. The last case shows that the sample count depends on
    // the rate.
    for (const auto& c : { Case { fs, 1, 0, 2672 }, Case { fs, 0, 0, 2611 }, Case { fs, 0, 1, 704 },
                           Case { fs, 1, 1, 765 }, Case { 44100.0, 0, 0, 2398 } })
    {
        // The flags arrive through a restored state, as a host's project reload.
        OmbrelLiteProcessor source;
        setPlain (source, "hq", c.hq);
        setPlain (source, "live", c.live);
        const auto state = stateOf (source);

        OmbrelLiteProcessor p;
        // Restoring before prepareToPlay is the point: the first latency a host reads must already
        // reflect the stored flags, not the defaults.
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), c.expected) << c.rate << " hq " << c.hq << " live " << c.live;
    }

    // The same flags changed while running. A fresh instance has hq on and live off, so it starts
    // at 2672; each change shows up in the latency after the next block, first 2611, then 704.
    OmbrelLiteProcessor p;
    p.prepareToPlay (fs, 512);
    auto audio = toBuffer (silence (512), 2);
    setPlain (p, "hq", 0.0f);
    runBlocks (p, audio, 512);
    EXPECT_EQ (p.getLatencySamples(), 2611);
    setPlain (p, "live", 1.0f);
    runBlocks (p, audio, 512);
    EXPECT_EQ (p.getLatencySamples(), 704);
}

TEST (OmbrelProcessor, BypassIsTheInputDelayedByTheLatencyForAnyHostBlock)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto input = noise (9000, 0.5f, 5);
    // 1000 is larger than the 512 announced to prepareToPlay, so a host that exceeds its promised
    // size is covered too.
    for (int hostBlock : { 1, 7, 256, 512, 1000 })
    {
        OmbrelLiteProcessor p;
        setPlain (p, "bypass", 1.0f);
        p.prepareToPlay (fs, 512);
        const int latency = p.getLatencySamples();
        auto audio = toBuffer (input, 2);
        runBlocks (p, audio, hostBlock);
        // The comparison is exact, with no tolerance, so bypass may not touch the signal. With a
        // latency of 2672, output sample 3000 must equal input sample 328, and the first 2672
        // samples must be zero. Mismatches are counted to give one message per block size instead
        // of thousands.
        int mismatches = 0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            mismatches += audio.getSample (1, i) != (i >= latency ? input[(size_t) (i - latency)] : 0.0f);
        EXPECT_EQ (mismatches, 0) << "host blocks of " << hostBlock;
    }
}

TEST (OmbrelProcessor, DrawnNotesForceThePitchUnderThePlayPosition)
{
    using Note = OmbrelLiteProcessor::GraphNote;
    struct Case
    {
        const char* name;
        std::vector<Note> notes;
        double position;
        float expected;
    };
    std::vector<Note> many;
    // Quarter-beat notes laid end to end from 0 to 50, so position 49.9 falls in the last one,
    // which spans 49.75 to 50.
    for (int i = 0; i < 200; ++i)
        many.push_back ({ 0.25 * i, 0.25 * (i + 1), 64 });
    auto longFirst = many;
    // Placed at the front, this note covers the whole range and must win over the later note that
    // also spans 49.9.
    longFirst.insert (longFirst.begin(), { 0.0, 1000.0, 57 });
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A note covers its start but not its end, and -1 means that no note forces the pitch. Notes
    // with an unusable number or span are passed over, and the search goes on to the next one.
    const Case cases[] = {
        { "start", { { 4, 8, 64 } }, 4.0, 64 },
        { "inside", { { 4, 8, 64 } }, 7.999, 64 },
        { "end is outside", { { 4, 8, 64 } }, 8.0, -1 },
        { "the first stored wins over an earlier start", { { 2, 4, 67 }, { 0, 8, 60 } }, 3.0, 67 },
        { "the last of 200 notes", many, 49.9, 64 },
        { "a long first note over 200 later ones", longFirst, 49.9, 57 },
        { "note number out of range", { { 0, 8, 99999 } }, 1.0, -1 },
        { "span not a number", { { nan, 8, 62 }, { 0, nan, 63 } }, 1.0, -1 },
        { "a bad note does not hide a good one", { { 0, 8, -5 }, { 0, 8, 62 } }, 1.0, 62 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (forcedTargetAt (c.position, [&] (auto& p) { p.setGraphNotes (c.notes); }), c.expected) << c.name;

    // A restored state's notes: where they overlap, the one stored first
    // wins, whatever its start, also after an edit elsewhere (a note added
    // far away, as the graph does).
    struct Restored
    {
        const char* graph;
        double position;
        float expected;
    };
    // With 67 on 2 to 6 stored before 62 on 0 to 4, beat 3 lies in both and gives 67, beat 1 only
    // in the second, beat 5 only in the first. In the last row -4 is skipped and 66 beats 64,
    // which starts earlier but is stored later.
    const Restored restored[] = {
        { R"(<N s="2" e="6" n="67"/><N s="0" e="4" n="62"/>)", 3.0, 67 },
        { R"(<N s="2" e="6" n="67"/><N s="0" e="4" n="62"/>)", 1.0, 62 },
        { R"(<N s="2" e="6" n="67"/><N s="0" e="4" n="62"/>)", 5.0, 67 },
        { R"(<N s="0" e="4" n="62"/><N s="2" e="6" n="67"/>)", 3.0, 62 },
        { R"(<N s="3" e="4" n="70"/><N s="0" e="9" n="-4"/><N s="1" e="9" n="64"/><N s="2" e="9" n="66"/>)", 3.5, 70 },
        { R"(<N s="0" e="9" n="-4"/><N s="2" e="9" n="66"/><N s="1" e="9" n="64"/>)", 3.5, 66 },
    };
    for (const auto& c : restored)
    {
        const auto blob = wrap (juce::String (R"(<params><GRAPH>)") + c.graph + "</GRAPH></params>");
        const auto restore = [&] (auto& p) { p.setStateInformation (blob.getData(), (int) blob.getSize()); };
        EXPECT_EQ (forcedTargetAt (c.position, restore), c.expected) << c.graph << " at " << c.position;
        // The added note at 40 to 41 covers none of the tested positions, so a different result
        // could only come from the existing notes being reordered or dropped on the way through
        // getGraphNotes and setGraphNotes.
        const auto restoreAndEdit = [&] (auto& p) {
            restore (p);
            auto notes = p.getGraphNotes();
            notes.push_back ({ 40, 41, 50 });
            p.setGraphNotes (notes);
        };
        EXPECT_EQ (forcedTargetAt (c.position, restoreAndEdit), c.expected) << c.graph << " at " << c.position << ", edited";
    }

    // Without a play head the position stays 0: a note from 0 acts.
    OmbrelLiteProcessor p;
    p.setGraphNotes ({ { 0, 4, 65 } });
    // This processor is never prepared, yet the block still works out the forced target.
    auto audio = toBuffer (silence (64), 2);
    runBlocks (p, audio, 64);
    EXPECT_EQ (p.getForcedTarget(), 65.0f);
    EXPECT_FALSE (p.getEngine().hostPlaying);
}

TEST (OmbrelProcessor, HeldNotesFollowTheMidiInputAtBlockGranularity)
{
    OmbrelLiteProcessor p;
    p.prepareToPlay (fs, 512);
    auto audio = toBuffer (silence (512), 2);
    // Sends the events at successive sample positions, so they keep their order, and returns the
    // held notes after the block as two 64-bit words: notes 0 to 63 in the first, 64 to 127 in the
    // second. The processor is shared, so notes stay held from one call to the next.
    auto block = [&] (std::initializer_list<juce::MidiMessage> events) {
        juce::MidiBuffer midi;
        int pos = 0;
        for (const auto& e : events)
            midi.addEvent (e, pos++);
        p.processBlock (audio, midi);
        EXPECT_TRUE (midi.isEmpty()) << "no event leaves the plug-in";
        const auto held = p.getHeldNotes();
        return std::pair { held[0], held[1] };
    };
    const uint64_t bit60 = uint64_t { 1 } << 60, bit100 = uint64_t { 1 } << (100 - 64);

    EXPECT_EQ (block ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }), std::pair (bit60, uint64_t { 0 }));
    // Channels share one set of held notes: note 100 on channel 3 joins note 60 from channel 1, as
    // bit 36 of the second word.
    EXPECT_EQ (block ({ juce::MidiMessage::noteOn (3, 100, (juce::uint8) 90) }), std::pair (bit60, bit100));
    // Clock and program change carry one and two bytes.
    EXPECT_EQ (block ({ juce::MidiMessage::midiClock(), juce::MidiMessage::programChange (1, 60) }), std::pair (bit60, bit100));
    // In MIDI a note-on with velocity 0 counts as a note-off.
    EXPECT_EQ (block ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) }), std::pair (uint64_t { 0 }, bit100));
    // Controller 123 is "all notes off". Sent on channel 5, it still releases the note that was
    // started on channel 3.
    EXPECT_EQ (block ({ juce::MidiMessage::controllerEvent (5, 123, 0) }), std::pair (uint64_t { 0 }, uint64_t { 0 }));
    // A note that starts and ends within one block leaves no trace, since the held set is read
    // after the block.
    EXPECT_EQ (block ({ juce::MidiMessage::noteOn (1, 62, (juce::uint8) 80), juce::MidiMessage::noteOff (1, 62) }),
               std::pair (uint64_t { 0 }, uint64_t { 0 }));
    // Holds a note first, so that the all-sound-off on another channel has something to clear.
    block ({ juce::MidiMessage::noteOn (1, 62, (juce::uint8) 80) });
    EXPECT_EQ (block ({ juce::MidiMessage::allSoundOff (9) }), std::pair (uint64_t { 0 }, uint64_t { 0 }));
}

TEST (OmbrelProcessor, CorrectsAndFollowsHeldNotesOnlyWithMidiOn)
{
    juce::ScopedJuceInitialiser_GUI juce;
    struct Case { double inputHz; bool midiOn; std::vector<int> held; double expectedHz; };
    // 450 Hz lies about 39 cents above A and goes to 440. 333.6 Hz is nearest to E at 329.63, but
    // with D (62) and F sharp (66) held it is about 2.2 semitones above the one and 1.8 below the
    // other, so it goes up to 369.99. With midi off the held notes are ignored and E wins again.
    for (const auto& c : { Case { 450.0, true, {}, 440.0 }, Case { 333.6, true, { 62, 66 }, 369.99 },
                           Case { 333.6, false, { 62, 66 }, 329.63 } })
    {
        OmbrelLiteProcessor p;
        setPlain (p, "scale", 0.0f);
        setPlain (p, "correct", 100.0f);
        setPlain (p, "midi", c.midiOn ? 1.0f : 0.0f);
        p.prepareToPlay (fs, 512);
        juce::MidiBuffer notes;
        for (int n : c.held)
            notes.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 100), 0);
        auto audio = toBuffer (sine (c.inputHz, fs, 72000, 0.5f), 2);
        bool first = true;
        forEachBlock (audio, 512, [&] (auto& b) {
            juce::MidiBuffer midi;
            // The note-ons come with the first block alone; the later blocks rely on the processor
            // keeping them held.
            if (first)
                midi = notes;
            first = false;
            p.processBlock (b, midi);
        });
        const auto out = channel (audio, 0);
        // Skips the latency plus 0.2 s, so the silent start and the settling of the correction
        // stay out of the measurement. The 1 Hz tolerance is narrower than the 4 Hz between 333.6
        // and 329.63, so uncorrected audio cannot pass.
        const auto from = (size_t) (p.getLatencySamples() + 9600);
        EXPECT_NEAR (dominantFrequency (out, fs, from, out.size() - from), c.expectedHz, 1.0) << c.inputHz << " midi " << c.midiOn;
    }
}

TEST (OmbrelState, RoundTripKeepsValuesNameAndNotesInOrder)
{
    OmbrelLiteProcessor p;
    setPlain (p, "correct", 42.0f);
    setPlain (p, "key", 7.0f);
    setPlain (p, "live", 1.0f);
    p.getParameterTree().state.setProperty (nui::presetNameProperty, "Mine", nullptr);
    // Deliberately out of order and overlapping: sorting by start anywhere on the way would put 60
    // first and fail the checks below.
    p.setGraphNotes ({ { 2, 4, 62 }, { 0, 1, 60 }, { 2, 3, 70 } });
    const auto graph = p.getParameterTree().state.getChildWithName ("GRAPH");
    ASSERT_EQ (graph.getNumChildren(), 3);
    // Stored as given: where notes overlap, the order says which plays.
    EXPECT_EQ ((int) graph.getChild (0).getProperty ("n"), 62);
    EXPECT_EQ ((int) graph.getChild (1).getProperty ("n"), 60);
    const auto state = stateOf (p);

    OmbrelLiteProcessor q;
    q.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (plain (q, "correct"), 42.0f);
    EXPECT_EQ (plain (q, "key"), 7.0f);
    EXPECT_EQ (plain (q, "live"), 1.0f);
    EXPECT_EQ (q.getParameterTree().state.getProperty (nui::presetNameProperty).toString(), "Mine");
    const auto notes = q.getGraphNotes();
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[0].note, 62);
    EXPECT_EQ (notes[1].note, 60);
    EXPECT_EQ (notes[2].note, 70);

    // Clearing leaves an empty GRAPH; a restore without GRAPH drops the notes.
    q.setGraphNotes ({});
    EXPECT_TRUE (q.getParameterTree().state.getChildWithName ("GRAPH").isValid());
    OmbrelLiteProcessor blank;
    const auto fresh = stateOf (blank);
    // The target still holds three notes, so an empty result proves that the restore replaced them
    // rather than merging.
    p.setStateInformation (fresh.getData(), (int) fresh.getSize());
    EXPECT_TRUE (p.getGraphNotes().empty());
}

TEST (OmbrelState, AcceptsOnlyItsOwnTreeAndReadsHandMadeNotes)
{
    OmbrelLiteProcessor p;
    p.setGraphNotes ({ { 0, 4, 64 } });
    setPlain (p, "correct", 33.0f);

    // The rejected blobs with a wrong magic number and broken XML are copies of this one with a
    // single byte changed, so nothing else can explain their refusal.
    const auto good = wrap (R"(<params presetName="Hand"><PARAM id="correct" value="77"/>)"
                            R"(<GRAPH><N s="8" e="9" n="65"/><N s="1.5" e="3"/><X s="1.5" e="2" n="99999"/></GRAPH></params>)");
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto otherRoot = wrap (R"(<STATE><PARAM id="correct" value="10"/></STATE>)");
    juce::MemoryBlock badXml (good);
    // Eight bytes of magic number and length come first, so byte 9 is the second character of the
    // XML: the header passes and the parse has to fail.
    static_cast<char*> (badXml.getData())[9] = '!';

    // A refused blob must leave both the parameter and the drawn note as they were, with no
    // half-applied state.
    for (const auto* blob : { &wrongMagic, &otherRoot, &badXml })
    {
        p.setStateInformation (blob->getData(), (int) blob->getSize());
        EXPECT_EQ (plain (p, "correct"), 33.0f);
        ASSERT_EQ (p.getGraphNotes().size(), 1u);
    }
    p.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_EQ (plain (p, "correct"), 77.0f);
    const auto notes = p.getGraphNotes();
    // Children of GRAPH count as notes whatever their tag, so the X element is the third. Its
    // number is read back unchanged even though it is far outside the MIDI range.
    ASSERT_EQ (notes.size(), 3u);
    // In stored order; a missing "n" reads 60.
    EXPECT_EQ (notes[0].note, 65);
    EXPECT_EQ (notes[1].start, 1.5);
    EXPECT_EQ (notes[1].end, 3.0);
    EXPECT_EQ (notes[1].note, 60);
    EXPECT_EQ (notes[2].note, 99999);
    // The state keeps what was stored.
    EXPECT_EQ ((int) p.getParameterTree().state.getChildWithName ("GRAPH").getChild (2).getProperty ("n"), 99999);

    // Corrupted blobs never crash.
    const auto base = stateOf (p);
    // A fixed seed makes a failing round repeatable.
    juce::Random random (7);
    for (int i = 0; i < 300; ++i)
    {
        // Starts from the intact state each round, so damage does not pile up in the blob, while
        // the processor carries on with whatever the previous round left in it.
        juce::MemoryBlock m (base);
        auto* bytes = static_cast<uint8_t*> (m.getData());
        // Overwrites one to eight random bytes; every third round then also cuts the blob to a
        // random shorter length, possibly zero.
        for (int k = 0; k < 1 + i % 8; ++k)
            bytes[random.nextInt ((int) m.getSize())] = (uint8_t) random.nextInt (256);
        if (i % 3 == 0)
            m.setSize ((size_t) random.nextInt ((int) m.getSize()));
        p.setStateInformation (m.getData(), (int) m.getSize());
    }
    SUCCEED();
}

TEST (OmbrelProcessor, DemoRendersBeforePrepareAndProcessingDoesNotAllocate)
{
    {
        OmbrelLiteProcessor p;
        p.renderSnapshotDemo (0);
        p.renderSnapshotDemo (3);   // unprepared: the engine leaves the audio alone
        p.setRateAndBufferSizeDetails (fs, 480);   // as a host does before preparing
        p.prepareToPlay (fs, 480);
        p.renderSnapshotDemo (20);
        // Once prepared, the demo has to reach the engine and leave a signal in its peak meter.
        EXPECT_GT (p.getEngine().outputPeak.load(), 0.0f);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    OmbrelLiteProcessor p;
    HostPlayHead head;
    head.playing = true;
    p.setPlayHead (&head);
    std::vector<OmbrelLiteProcessor::GraphNote> notes;
    for (int i = 0; i < 200; ++i)
        notes.push_back ({ 0.25 * i, 0.25 * (i + 1), 60 + i % 12 });
    p.setGraphNotes (notes);
    p.prepareToPlay (fs, 512);

    auto audio = toBuffer (sine (220.0, fs, 512, 0.5f), 2);
    juce::MidiBuffer midi;
    // Reserved before the guard starts, so the test's own addEvent calls do not count as
    // allocations. The processor empties the buffer in each block, and two events per block fit
    // easily.
    midi.ensureSize (4096);
    {
        AllocationGuard guard;
        for (int b = 0; b < 100; ++b)
        {
            // Moves two notes ahead per block and ends at beat 49.5, inside the 50 beats of drawn
            // notes, so the note lookup has a match to find in all 100 blocks.
            head.ppq = 0.5 * b;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b % 12, (juce::uint8) 100), b % 512);
            midi.addEvent (juce::MidiMessage::noteOff (1, 61 + b % 12), (b * 7) % 512);
            p.processBlock (audio, midi);
        }
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
    // The head is destroyed before the processor, so the processor must let go of it here.
    p.setPlayHead (nullptr);
}

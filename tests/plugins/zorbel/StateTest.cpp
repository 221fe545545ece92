// The instrument's host state: parameters, effects order and the asset blob.
#include "Fixture.h"

#include "zorbel/song/AssetBlob.h"
#include "zorbel/song/LosslessAudio.h"

#include "../../ui/TempHome.h"
#include "AllocGuard.h"
#include "ProcessorDrive.h"

#include <cmath>
#include <random>
#include <thread>

using namespace zorbeltest;

namespace
{
// Little-endian bytes, as the blob holds them.
struct Bytes
{
    // The bytes written so far. Each call on the builder appends here and nothing rewinds, so the
    // order of the chained calls is the order of the fields in the blob.
    juce::MemoryBlock data;

    // Opens a stream that continues after the bytes already in `data`. The stream grows the block
    // in larger steps and trims it to the written length when it is destroyed, so the size of
    // `data` is right only once this call has returned.
    template <typename Write>
    Bytes& put (Write&& write)
    {
        juce::MemoryOutputStream out (data, true);
        write (out);
        return *this;
    }
    Bytes& i32 (int v) { return put ([&] (auto& o) { o.writeInt (v); }); }
    Bytes& f32 (float v) { return put ([&] (auto& o) { o.writeFloat (v); }); }
    Bytes& f64 (double v) { return put ([&] (auto& o) { o.writeDouble (v); }); }
    Bytes& byte (int v) { return put ([&] (auto& o) { o.writeByte ((char) v); }); }
    // Writes the terminating zero as well, which marks where the text ends: "T" takes two bytes.
    Bytes& str (const char* s) { return put ([&] (auto& o) { o.write (s, std::strlen (s) + 1); }); }
    // A run of equal samples, 4 bytes apiece, written through one stream. A count of 0 writes
    // nothing, which `audio (0, 0)` relies on.
    Bytes& floats (int count, float v = 0.25f)
    {
        return put ([&] (auto& o) {
            for (int i = 0; i < count; ++i)
                o.writeFloat (v);
        });
    }
    // Eight bytes: the magic, then the version. The cases below have versions 1, 4 and 5 accepted
    // and 0 and 6 refused. Blobs with coded or repeated records ask for version 5.
    Bytes& header (int version = 4) { return i32 (0x5A52424C).i32 (version); }
    // A table section of `frames` frames of one sine cycle each.
    Bytes& table (int frames, const char* name)
    {
        // Writes the section's body only: frame count, name, then 2048 floats (8192 bytes) a
        // frame. The byte saying that a table is present comes first and is the caller's to write,
        // as in `byte (1).table (2, "T")`.
        i32 (frames).str (name);
        for (int f = 0; f < frames; ++f)
            for (int k = 0; k < 2048; ++k)
                f32 ((float) std::sin (k * juce::MathConstants<double>::twoPi / 2048.0));
        return *this;
    }
    // Root note 60, then rate, a float of 1, the channel and sample counts and the samples. The
    // counts go in as given, even ones the reader must refuse, such as 3 channels or a rate of 0,
    // and the sample data matches them so that nothing else is wrong.
    Bytes& zone (int channels, int samples, double rate = 44100.0) { return i32 (60).f64 (rate).f32 (1.0f).i32 (channels).i32 (samples).floats (channels * samples); }
    // Notes are tuples of start, length, pitch and velocity, 24 bytes each in the blob. They are
    // written in the order given and unclamped, which lets a test hand the reader unsorted notes,
    // infinite starts or velocities outside 0 to 1.
    Bytes& lane (const char* name, std::vector<std::tuple<double, double, int, float>> notes)
    {
        str (name).i32 ((int) 0xff20e6ff).i32 ((int) notes.size());
        for (auto [s, l, p, v] : notes)
            f64 (s).f64 (l).i32 (p).f32 (v);
        return *this;
    }
    // An uncompressed source: both counts, then the floats. A song carries two sources in a row,
    // and `audio (0, 0)`, 8 bytes of zero counts, stands for one that is absent.
    Bytes& audio (int channels, int samples) { return i32 (channels).i32 (samples).floats (channels * samples); }
    Bytes& raw (const juce::MemoryBlock& bytes) { return put ([&] (auto& o) { o.write (bytes.getData(), bytes.getSize()); }); }
    // A coded audio record: the stream's byte count `stated` (-1: its size).
    Bytes& coded (int channels, int samples, const juce::MemoryBlock& stream, int stated = -1)
    {
        // The bit 0x20000, set above the channel count, marks the record as coded. `stated` lets a
        // case lie about the stream's length while the real bytes still follow, so the reader
        // meets a count that disagrees with the data.
        return i32 (channels | 0x20000).i32 (samples).f32 (1.0f / 32768.0f).i32 (stated < 0 ? (int) stream.getSize() : stated).raw (stream);
    }
    // A second source repeating the first's `channels` x `samples`.
    Bytes& repeated (int channels, int samples) { return i32 (channels | 0x40000).i32 (samples); }
    // A lane-instrument record of the full layout.
    Bytes& instrument (int kind = 1, int mode = 2)
    {
        // The floats rise from 10 to 21 so that a reader off by one field shows up as a wrong
        // value. The record takes 95 bytes: 4 for the kind, 48 for the twelve floats, 1, 16 for
        // four more, 4 for the mode, 20 for five more and 2 closing bytes.
        i32 (kind);
        for (int i = 0; i < 12; ++i)
            f32 (10.0f + (float) i);
        byte (1);
        for (float v : { 7.0f, 300.0f, 50.0f, 200.0f })
            f32 (v);
        i32 (mode);
        for (float v : { 1000.0f, 20.0f, 5.0f, 0.0f, 30.0f })
            f32 (v);
        return byte (0).byte (0);
    }
    // An old-layout record: no envelope 2 and no filter.
    Bytes& oldInstrument (int kind = 1)
    {
        // Starts with the same kind and twelve floats as the full record but then goes straight to
        // its three closing bytes, 55 bytes in all. Which of the two layouts applies is told by
        // the tag in front of the records, not by the record itself.
        i32 (kind);
        for (int i = 0; i < 12; ++i)
            f32 (10.0f + (float) i);
        return byte (0).byte (0).byte (0);
    }
    // Returns a copy, so a chain that starts from a temporary `Bytes()` can end here and the
    // result outlives it.
    juce::MemoryBlock block() const { return data; }
};

// A song section of one lane of two notes and one-channel source audio of
// 4 samples, with `trailer` written after it.
Bytes songOf (Bytes b, std::function<void (Bytes&)> trailer = {})
{
    // Appends to whatever the caller has written, which must already include the byte saying that
    // a song is present. The order is lane count, tempo, lanes, source rate and the two sources.
    // `b` is taken by value, so the caller's own bytes stay as they were.
    b.i32 (1).f64 (100.0).lane ("BASS", { { 0.0, 1.0, 40, 0.5f }, { 1.0, 1.0, 43, 0.7f } }).f64 (44100.0).audio (1, 4).audio (0, 0);
    // The default `trailer` is an empty function, and calling that would throw.
    if (trailer)
        trailer (b);
    return b;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& state)
{
    // Gives null when the wrapper's magic or stored length is wrong, so callers that start from a
    // good state can use the result directly.
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

juce::MemoryBlock wrap (const juce::XmlElement& xml)
{
    // Packs the edited tree with a fresh magic and a length that fits its new text. Tests can
    // therefore change attributes freely and still get past the wrapper, so that what is judged is
    // the content.
    juce::MemoryBlock m;
    juce::AudioProcessor::copyXmlToBinary (xml, m);
    return m;
}

// The state of `p` with its blob attribute's text replaced (empty: removed).
juce::MemoryBlock withBlobText (ZorbelProcessor& p, const juce::String& text)
{
    // The state is taken from `p` at the moment of the call, so the parameters and effects order
    // set just before are the ones it carries. Tests set the values to restore, call this, then
    // move the live values elsewhere.
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto xml = xmlOf (state);
    xml->removeAttribute ("base64:assetData");
    if (text.isNotEmpty())
        xml->setAttribute ("base64:assetData", text);
    return wrap (*xml);
}

juce::MemoryBlock withBlob (ZorbelProcessor& p, const juce::MemoryBlock& blob)
{
    // JUCE's text form puts the byte count and a dot before the characters, the form the restore
    // reads back.
    return withBlobText (p, blob.toBase64Encoding());
}

// Gives the tests a processor with known assets in it and short ways to ask what a restore left
// behind.
struct StateFixture : ProcessorFixture
{
    // Something to lose: a captured table, a sample set and a song.
    void fillAssets()
    {
        // The marks are chosen to tell three outcomes apart: a table named "before" and a song of
        // 3 lanes mean untouched, no song means cleared, and the crafted blobs bring other names
        // and 0 or 1 lanes. It is called again before each restore, because the restore before it
        // may have replaced or cleared them.
        auto before = std::make_shared<zorbel::Wavetable>();
        before->build ({ {} });
        before->name = "before";
        processor.setCapturedTable (before);
        auto set = std::make_shared<zorbel::SampleSet>();
        set->zones.resize (1);
        set->zones[0].audio.setSize (1, 10);
        processor.setSampleSet (set);
        auto song = std::make_shared<zorbel::Song>();
        song->lanes.resize (3);
        processor.engine.setSong (song);
    }

    // The pointer is loaded atomically because a restore, which may run on another thread, can
    // replace the table in this slot.
    juce::String slot5() { return std::atomic_load (&processor.tables[5])->name; }
    int songLanes()
    {
        // Keeps no song (-1) apart from a song without lanes (0). The cases with coded sources
        // depend on this, since the song they restore has no lanes at all.
        const auto s = processor.engine.songSlot.current();
        return s == nullptr ? -1 : (int) s->lanes.size();
    }
    bool hasSet() { return processor.engine.sampleSetSlot.current() != nullptr; }
};
} // namespace

TEST_F (StateFixture, AFreshInstanceSavesTheCapturedPlaceholderAndNothingElse)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    ASSERT_EQ (juce::ByteOrder::littleEndianInt (state.getData()), 0x21324356u) << "VC2!";
    // Nine bytes are not counted: 4 of magic, 4 of length and the zero that ends the text. A state
    // of 1009 bytes would store 1000.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.getData()) + 4), state.getSize() - 9);

    const auto xml = xmlOf (state);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Solar Lead");
    EXPECT_EQ (xml->getStringAttribute ("fxOrder"), "0,1,2,3,4,5,6,7");
    EXPECT_FALSE (xml->hasAttribute ("assetId"));
    EXPECT_FALSE (xml->hasAttribute ("assetData")) << "the framework's own attribute form";

    // The framework's base-64: "<size>." then 6 bits per character, low bits first.
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (xml->getStringAttribute ("base64:assetData")));
    const auto expected = Bytes().header (5).byte (1).i32 (1).str ("Captured (empty)");
    // The prefix is 30 bytes: 8 of header, 1 for the table's presence, 4 of frame count and 17 of
    // name with its zero. One frame of 2048 floats adds 8192 and the two absence bytes bring the
    // blob to 8224. The frame's samples are counted here but not compared.
    ASSERT_EQ (blob.getSize(), expected.data.getSize() + 8192 + 2);
    EXPECT_EQ (std::memcmp (blob.getData(), expected.data.getData(), expected.data.getSize()), 0);
    const auto* tail = static_cast<const char*> (blob.getData()) + blob.getSize() - 2;
    EXPECT_EQ (tail[0], 0) << "no sample set";
    EXPECT_EQ (tail[1], 0) << "no song";

    // Restoring it puts an equal table back and leaves set and song empty.
    fillAssets();
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (slot5(), "Captured (empty)");
    // An absent section clears what the processor held instead of leaving it: the set and song put
    // in by `fillAssets` must be gone.
    EXPECT_FALSE (hasSet());
    EXPECT_EQ (songLanes(), -1);
}

// Gives parts of the state values unlike their defaults, saves it and restores it into a second
// processor, so that nothing can pass merely because it was still there from before.
TEST_F (StateFixture, RoundTripRestoresParametersOrderAndAssets)
{
    set (processor, "cutoff", 1234.5f);
    processor.setFxOrder ("7,6,5,4,3,2,1,0");

    auto table = std::make_shared<zorbel::Wavetable>();
    std::vector<std::array<float, 2048>> frames (3);
    // Frame f holds f + 1 cycles, so frames that were swapped or repeated would not match.
    for (size_t f = 0; f < frames.size(); ++f)
        for (int k = 0; k < 2048; ++k)
            frames[f][(size_t) k] = (float) std::sin ((double) (f + 1) * k * juce::MathConstants<double>::twoPi / 2048.0);
    table->build (frames);
    table->name = "grab";
    processor.setCapturedTable (table);

    auto set = std::make_shared<zorbel::SampleSet>();
    set->name = "kit";
    // Zone 0 is left without audio on purpose, to see it come back as one empty channel. Zone 1
    // carries the values to compare.
    set->zones.resize (2);
    set->zones[1].audio.setSize (2, 100);
    // `setSize` leaves new memory unset, so it is cleared first. The single mark then sits in the
    // last sample of the second channel, where a lost channel or a shortened buffer would miss it.
    // Its value, 0.5, is a power of two and comes back exactly, which allows the plain equality
    // below.
    set->zones[1].audio.clear();
    set->zones[1].audio.setSample (1, 99, 0.5f);
    set->zones[1].rootNote = 72;
    set->zones[1].sampleRate = 22050.0;
    processor.setSampleSet (set);

    auto song = std::make_shared<zorbel::Song>();
    song->bpm = 93.0;
    song->sourceRate = 44100.0;
    auto stem = std::make_shared<juce::AudioBuffer<float>> (1, 1000);
    stem->clear();
    stem->setSample (0, 500, -0.25f);
    song->stemAudio = stem;
    song->lanes.resize (2);
    song->lanes[0].name = "KEYS";
    song->lanes[0].notes = { { 0.5, 0.25, 64, 0.9f }, { 1.0, 2.0, 67, 0.3f } };
    auto instrument = std::make_shared<zorbel::LaneInstrument>();
    // Only lane 1 gets an instrument, so the test also shows that the records stay with their own
    // lanes: lane 0 must come back without one.
    instrument->kind = 2;
    instrument->env2R = 777.0f;
    instrument->fltMode = 3;
    instrument->hmUna = true;
    instrument->wavetable = table;
    song->lanes[1].instrument = instrument;
    processor.engine.setSong (song);

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    ZorbelProcessor other;
    other.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (get (other, "cutoff"), 1234.5f, 0.1f);
    EXPECT_EQ (other.getFxOrder(), "7,6,5,4,3,2,1,0");
    const auto restoredTable = std::atomic_load (&other.tables[5]);
    EXPECT_EQ (restoredTable->name, "grab");
    ASSERT_EQ (restoredTable->numFrames, 3);
    // Steps of 97 compare 22 points in each frame, from 0 to 2037, at places that do not line up
    // with the cycles of the sines.
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 2048; k += 97)
            EXPECT_NEAR (restoredTable->level (f, 0)[k], table->level (f, 0)[k], 1e-5f);

    const auto restoredSet = other.engine.sampleSetSlot.current();
    ASSERT_NE (restoredSet, nullptr);
    EXPECT_EQ (restoredSet->name, "kit");
    ASSERT_EQ (restoredSet->zones.size(), 2u);
    EXPECT_EQ (restoredSet->zones[1].rootNote, 72);
    EXPECT_EQ (restoredSet->zones[1].sampleRate, 22050.0);
    EXPECT_EQ (restoredSet->zones[1].audio.getSample (1, 99), 0.5f);
    EXPECT_EQ (restoredSet->zones[0].audio.getNumChannels(), 1) << "a zone without audio is saved as one empty channel";

    const auto restoredSong = other.engine.songSlot.current();
    ASSERT_NE (restoredSong, nullptr);
    EXPECT_EQ (restoredSong->bpm, 93.0);
    EXPECT_EQ (restoredSong->sourceRate, 44100.0);
    ASSERT_NE (restoredSong->stemAudio, nullptr);
    EXPECT_EQ (restoredSong->stemAudio->getSample (0, 500), -0.25f);
    ASSERT_EQ (restoredSong->lanes.size(), 2u);
    EXPECT_EQ (restoredSong->lanes[0].name, "KEYS");
    ASSERT_EQ (restoredSong->lanes[0].notes.size(), 2u);
    EXPECT_EQ (restoredSong->lanes[0].notes[1].pitch, 67);
    EXPECT_FLOAT_EQ (restoredSong->lanes[0].notes[1].velocity, 0.3f);
    EXPECT_EQ (restoredSong->lanes[0].instrument, nullptr);
    const auto& ri = restoredSong->lanes[1].instrument;
    ASSERT_NE (ri, nullptr);
    EXPECT_EQ (ri->kind, 2);
    EXPECT_EQ (ri->env2R, 777.0f);
    EXPECT_EQ (ri->fltMode, 3);
    EXPECT_TRUE (ri->hmUna);
    ASSERT_NE (ri->wavetable, nullptr);
    EXPECT_EQ (ri->wavetable->numFrames, 3);

    // The live tree keeps neither blob nor identifier.
    EXPECT_FALSE (other.apvts.state.hasProperty ("assetData"));
    EXPECT_FALSE (other.apvts.state.hasProperty ("assetId"));
    EXPECT_TRUE (other.apvts.state.hasProperty ("fxOrder"));
}

// Feeds one blob after another, good and bad, to the same processor. The blob is judged as a
// whole: a fault in any section refuses all of it, while the parameters and effects order beside
// it in the state are restored regardless.
TEST_F (StateFixture, CraftedBlobsKeepWhatTheyMay)
{
    struct Expect
    {
        const char* table; // slot 5 afterwards ("before": unchanged)
        bool sampleSet;
        int songLanes;     // -1: no song
        bool instruments;  // lane 0 has one
    };
    // What a refused blob leaves: the captured table stays as it was, but the sample set and song
    // are cleared, even though `fillAssets` had put both in place.
    const Expect rejected { "before", false, -1, false };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Ends a blob with the byte that says no song follows.
    auto noSong = [] (Bytes b) { return b.byte (0); };
    (void) inf;

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        Expect expect;
    };
    // Sources of a song of no lanes: a coded stereo stream of 3000 samples.
    constexpr int n = 3000;
    // The encoder asks for spans of a channel, so each value is worked out from `start + i` and
    // the tone runs on whatever the spans are. The second channel has twice the pitch of the
    // first, which makes the two differ, and 8000 stays well within 16 bits.
    const auto stream = zorbel::lossless::encode (2, n, [] (int c, int start, int count, int* dest) {
        for (int i = 0; i < count; ++i)
            dest[i] = (int) (8000.0 * std::sin (0.01 * (start + i) * (c + 1)));
    });
    auto flippedStream = stream;
    // One bit in the middle of the stream changes while its length stays the same, so no count
    // gives the damage away.
    static_cast<char*> (flippedStream.getData())[stream.getSize() / 2] ^= 0x04;
    // Writes all that precedes the sources: no table, no set, then a song with no lanes, a tempo
    // of 120 and a rate of 48000. `records` must append both sources.
    auto sources = [] (std::function<void (Bytes&)> records) {
        Bytes b;
        b.header (5).byte (0).byte (0).byte (1).i32 (0).f64 (120.0).f64 (48000.0);
        records (b);
        return b.block();
    };
    // Zero lanes means the song was accepted, against -1 for a refused one.
    const Expect emptySong { "before", false, 0, false };
    // Sources and zones come first, then versions and headers, tables, sets and songs. Two
    // outcomes are easy to mix up: a trailer with an unknown tag is passed over and the song is
    // kept without instruments, whereas a known tag followed by a bad record, such as kind 4 or
    // filter mode 5, refuses the whole blob.
    const Case cases[] = {
        { "coded sources", sources ([&] (Bytes& b) { b.coded (2, n, stream).coded (2, n, stream); }), emptySong },
        { "a coded source and its repeat", sources ([&] (Bytes& b) { b.coded (2, n, stream).repeated (2, n); }), emptySong },
        { "a coded source with one bit flipped", sources ([&] (Bytes& b) { b.coded (2, n, flippedStream).audio (0, 0); }), rejected },
        { "a coded source stating more bytes than remain", sources ([&] (Bytes& b) { b.coded (2, n, stream, (int) stream.getSize() + 1); }), rejected },
        { "a coded source stating fewer bytes than it holds", sources ([&] (Bytes& b) { b.coded (2, n, stream, (int) stream.getSize() - 8).audio (0, 0); }), rejected },
        { "a coded source claiming one sample more", sources ([&] (Bytes& b) { b.coded (2, n + 1, stream).audio (0, 0); }), rejected },
        { "a coded source read as mono", sources ([&] (Bytes& b) { b.coded (1, n, stream).audio (0, 0); }), rejected },
        { "a coded and 16-bit source at once", sources ([&] (Bytes& b) { b.i32 (2 | 0x30000).i32 (n).f32 (1.0f).i32 ((int) stream.getSize()).raw (stream).audio (0, 0); }), rejected },
        { "a first source marked as a repeat", sources ([&] (Bytes& b) { b.repeated (2, n).audio (0, 0); }), rejected },
        { "a repeat of no source", sources ([&] (Bytes& b) { b.audio (0, 0).repeated (2, n); }), rejected },
        { "a repeat of another length", sources ([&] (Bytes& b) { b.coded (2, n, stream).repeated (2, n - 1); }), rejected },
        { "a repeat of another channel count", sources ([&] (Bytes& b) { b.coded (2, n, stream).repeated (1, n); }), rejected },
        { "a coded zone", Bytes().header (5).byte (0).byte (1).str ("kit").i32 (1).i32 (60).f64 (48000.0).f32 (1.0f).coded (2, n, stream).byte (0).block(), { "before", true, -1, false } },
        { "a coded zone with one bit flipped", Bytes().header (5).byte (0).byte (1).str ("kit").i32 (1).i32 (60).f64 (48000.0).f32 (1.0f).coded (2, n, flippedStream).byte (0).block(), rejected },
        { "a zone marked as a repeat", Bytes().header (5).byte (0).byte (1).str ("kit").i32 (1).i32 (60).f64 (48000.0).f32 (1.0f).repeated (2, n).byte (0).block(), rejected },
        { "table only", Bytes().header().byte (1).table (2, "T").byte (0).byte (0).block(), { "T", false, -1, false } },
        { "version 1 reads as 4", Bytes().header (1).byte (1).table (1, "old").byte (0).byte (0).block(), { "old", false, -1, false } },
        { "version 5", Bytes().header (5).byte (1).table (1, "T").byte (0).byte (0).block(), { "T", false, -1, false } },
        { "version 6", Bytes().header (6).byte (1).table (1, "T").byte (0).byte (0).block(), rejected },
        { "version 0", Bytes().header (0).byte (0).byte (0).byte (0).block(), rejected },
        { "wrong magic", Bytes().i32 (0x12345678).i32 (4).byte (0).byte (0).byte (0).block(), rejected },
        { "short magic", Bytes().i32 (0x5A52424C).block(), rejected },
        { "257 frames", Bytes().header().byte (1).i32 (257).str ("T").block(), rejected },
        { "0 frames", Bytes().header().byte (1).i32 (0).str ("T").byte (0).byte (0).block(), rejected },
        { "frame data cut short", Bytes().header().byte (1).i32 (1).str ("T").floats (2047).block(), rejected },
        { "set with one zone", Bytes().header().byte (0).byte (1).str ("kit").i32 (1).zone (2, 16).byte (0).block(), { "before", true, -1, false } },
        { "set with zero zones", Bytes().header().byte (0).byte (1).str ("kit").i32 (0).byte (0).block(), rejected },
        { "set with 65 zones", Bytes().header().byte (0).byte (1).str ("kit").i32 (65).block(), rejected },
        { "zone of 3 channels", Bytes().header().byte (0).byte (1).str ("kit").i32 (1).zone (3, 4).byte (0).block(), rejected },
        { "zone rate 0", Bytes().header().byte (0).byte (1).str ("kit").i32 (1).zone (1, 4, 0.0).byte (0).block(), rejected },
        { "zone rate NaN", Bytes().header().byte (0).byte (1).str ("kit").i32 (1).zone (1, 4, (double) nan).byte (0).block(), rejected },
        { "song with the full trailer", songOf (Bytes().header().byte (0).byte (0).byte (1), [] (Bytes& b) { b.i32 (0x4c414e32).byte (1).instrument(); }).block(), { "before", false, 1, true } },
        { "song without trailer", songOf (Bytes().header().byte (0).byte (0).byte (1)).block(), { "before", false, 1, false } },
        { "song with an unknown tag", songOf (Bytes().header().byte (0).byte (0).byte (1), [] (Bytes& b) { b.i32 (0x1234).byte (1).instrument(); }).block(), { "before", false, 1, false } },
        { "song with the old trailer", songOf (Bytes().header().byte (0).byte (0).byte (1), [] (Bytes& b) { b.i32 (0x4c414e49).byte (1).oldInstrument(); }).block(), { "before", false, 1, true } },
        { "instrument kind 4", songOf (Bytes().header().byte (0).byte (0).byte (1), [] (Bytes& b) { b.i32 (0x4c414e32).byte (1).instrument (4); }).block(), rejected },
        { "filter mode 5", songOf (Bytes().header().byte (0).byte (0).byte (1), [] (Bytes& b) { b.i32 (0x4c414e32).byte (1).instrument (1, 5); }).block(), rejected },
        { "65 lanes", Bytes().header().byte (0).byte (0).byte (1).i32 (65).f64 (120.0).block(), rejected },
        { "200001 notes", Bytes().header().byte (0).byte (0).byte (1).i32 (1).f64 (120.0).str ("L").i32 (0).i32 (200001).block(), rejected },
        { "audio of 3 channels", Bytes().header().byte (0).byte (0).byte (1).i32 (0).f64 (120.0).f64 (48000.0).audio (3, 1).audio (0, 0).block(), rejected },
        { "tempo NaN", Bytes().header().byte (0).byte (0).byte (1).i32 (0).f64 ((double) nan).f64 (48000.0).audio (0, 0).audio (0, 0).block(), rejected },
        { "note start infinite", Bytes().header().byte (0).byte (0).byte (1).i32 (1).f64 (120.0).lane ("L", { { inf, 1.0, 60, 0.5f } }).f64 (48000.0).audio (0, 0).audio (0, 0).block(), rejected },
        { "velocity NaN", Bytes().header().byte (0).byte (0).byte (1).i32 (1).f64 (120.0).lane ("L", { { 0.0, 1.0, 60, nan } }).f64 (48000.0).audio (0, 0).audio (0, 0).block(), rejected },
        { "source rate 0", Bytes().header().byte (0).byte (0).byte (1).i32 (0).f64 (120.0).f64 (0.0).audio (0, 0).audio (0, 0).block(), rejected },
        { "source rate negative", Bytes().header().byte (0).byte (0).byte (1).i32 (0).f64 (120.0).f64 (-48000.0).audio (0, 0).audio (0, 0).block(), rejected },
        { "a NaN source sample", Bytes().header().byte (0).byte (0).byte (1).i32 (0).f64 (120.0).f64 (48000.0).i32 (1).i32 (2).f32 (0.0f).f32 (nan).audio (0, 0).block(), rejected },
        { "bytes after the song are ignored", noSong (Bytes().header().byte (0).byte (0)).i32 (99).block(), { "before", false, -1, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        set (processor, "cutoff", 5000.0f);
        processor.setFxOrder ("1,0");
        juce::MemoryBlock state;
        {
            // These values go into the saved state, because `withBlob` saves the processor as it
            // stands. The live values are then moved to 5000 and "1,0", so finding 800 and
            // "3,2,1,0" afterwards proves that the restore applied them.
            set (processor, "cutoff", 800.0f);
            processor.setFxOrder ("3,2,1,0");
            state = withBlob (processor, c.blob);
            set (processor, "cutoff", 5000.0f);
            processor.setFxOrder ("1,0");
        }
        fillAssets();
        processor.setStateInformation (state.getData(), (int) state.getSize());

        EXPECT_NEAR (get (processor, "cutoff"), 800.0f, 0.5f) << "parameters restore in every case";
        // An order that names only some effects is completed with the missing ones in rising
        // order: "3,2,1,0" becomes "3,2,1,0,4,5,6,7".
        EXPECT_EQ (processor.getFxOrder(), "3,2,1,0,4,5,6,7");
        EXPECT_EQ (slot5(), c.expect.table);
        EXPECT_EQ (hasSet(), c.expect.sampleSet);
        EXPECT_EQ (songLanes(), c.expect.songLanes);
        // The sources cases restore a song without lanes, where `lanes[0]` would be out of range.
        if (const auto song = processor.engine.songSlot.current(); song != nullptr && ! song->lanes.empty())
            EXPECT_EQ (song->lanes[0].instrument != nullptr, c.expect.instruments);
    }
}

TEST_F (StateFixture, OldLaneRecordsKeepTheDefaultEnvelopeAndFilter)
{
    const auto blob = songOf (Bytes().header().byte (0).byte (0).byte (1), [] (Bytes& b) { b.i32 (0x4c414e49).byte (1).oldInstrument (3); }).block();
    const auto state = withBlob (processor, blob);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    const auto song = processor.engine.songSlot.current();
    ASSERT_NE (song, nullptr);
    const auto& i = song->lanes[0].instrument;
    ASSERT_NE (i, nullptr);
    EXPECT_EQ (i->kind, 3);
    // The twelve floats count up from 10, so the second reads 11 and the twelfth 21. Checking one
    // near each end shows that the whole run was read in place.
    EXPECT_EQ (i->env1A, 11.0f);
    EXPECT_EQ (i->hmInharm, 21.0f);
    const zorbel::LaneInstrument defaults;
    // None of these values is in the record, so finding them shows that the reader did not take
    // bytes beyond the shorter layout for envelope or filter settings.
    EXPECT_EQ (std::make_tuple (i->env2A, i->env2D, i->env2S, i->env2R), std::make_tuple (5.0f, 250.0f, 0.0f, 150.0f));
    EXPECT_EQ (std::make_tuple (i->fltMode, i->cutoff, i->res, i->fltDrive, i->fltKey, i->fltEnv),
               std::make_tuple (0, 20000.0f, 0.0f, 0.0f, 0.0f, 0.0f));
}

// A velocity out of range is corrected, unlike a NaN one, which refuses the blob. Sorting carries
// the whole note along: the starts 2.0, 0.5, 1.0 come back as 0.5, 1.0, 2.0, so the velocity of
// -0.5 ends up first as 0 and the 1.5 last as 1.
TEST_F (StateFixture, NotesAreSortedAndVelocitiesClampedOnReading)
{
    const auto blob = Bytes()
                          .header()
                          .byte (0)
                          .byte (0)
                          .byte (1)
                          .i32 (1)
                          .f64 (120.0)
                          .lane ("L", { { 2.0, 0.5, 60, 1.5f }, { 0.5, 0.5, 62, -0.5f }, { 1.0, 0.5, 64, 0.5f } })
                          .f64 (48000.0)
                          .audio (0, 0)
                          .audio (0, 0)
                          .block();
    const auto state = withBlob (processor, blob);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    const auto song = processor.engine.songSlot.current();
    ASSERT_NE (song, nullptr);
    const auto& notes = song->lanes[0].notes;
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[0].start, 0.5);
    EXPECT_EQ (notes[1].start, 1.0);
    EXPECT_EQ (notes[2].start, 2.0);
    EXPECT_EQ (notes[0].velocity, 0.0f);
    EXPECT_EQ (notes[2].velocity, 1.0f);
}

// A count in the blob is a claim until the bytes behind it are known to exist. Each case claims
// far more than it holds or has a malformed size in its text, and the restore must refuse it
// without first allocating for the claim.
TEST_F (StateFixture, UntrustedSizesAllocateNoMoreThanTheStateHolds)
{
    struct Case
    {
        const char* what;
        juce::String blobText; // the "base64:assetData" attribute's text
    };
    // A 60-byte blob whose song claims two channels of 345,600,000 samples.
    const auto claim = Bytes().header().byte (0).byte (0).byte (1).i32 (0).f64 (120.0).f64 (48000.0).i32 (2).i32 (345600000).floats (5).byte (0).block();
    // Guards the hand count: 31 bytes up to the sources, 8 of counts, 20 of floats and 1 at the
    // end. The two channels claimed would need 2,764,800,000 bytes.
    ASSERT_EQ (claim.getSize(), 60u);
    // The last three cases fail before there is a blob at all. JUCE's decoder sizes its block from
    // the number in front of the dot before it reads a character, so that number has to be checked
    // against the text first.
    const Case cases[] = {
        { "a blob claiming 2 x 345,600,000 samples", claim.toBase64Encoding() },
        { "a zone claiming 2 x 2,880,000 samples", Bytes().header().byte (0).byte (1).str ("k").i32 (1).i32 (60).f64 (48000.0).f32 (1.0f).i32 (2).i32 (2880000).floats (4).block().toBase64Encoding() },
        { "a coded source claiming 2 x 345,600,000 samples", Bytes().header (5).byte (0).byte (0).byte (1).i32 (0).f64 (120.0).f64 (48000.0).i32 (2 | 0x20000).i32 (345600000).f32 (1.0f).i32 (64).floats (16).byte (0).block().toBase64Encoding() },
        { "a coded zone claiming 2 x 2,880,000 samples", Bytes().header (5).byte (0).byte (1).str ("k").i32 (1).i32 (60).f64 (48000.0).f32 (1.0f).i32 (2 | 0x20000).i32 (2880000).f32 (1.0f).i32 (64).floats (16).block().toBase64Encoding() },
        { "a lane claiming 200,000 notes", Bytes().header().byte (0).byte (0).byte (1).i32 (1).f64 (120.0).str ("L").i32 (0).i32 (200000).block().toBase64Encoding() },
        { "a table claiming 256 frames", Bytes().header().byte (1).i32 (256).str ("T").floats (8).block().toBase64Encoding() },
        { "a text claiming 2,000,000,000 bytes", "2000000000.A" },
        { "a text claiming -1 bytes", "-1.A" },
        { "a size with no dot", "123" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        set (processor, "cutoff", 800.0f);
        const auto state = withBlobText (processor, c.blobText);
        set (processor, "cutoff", 5000.0f);
        fillAssets();

        // Set up after the state has been built, and read straight after the restore, so that
        // neither the preparation nor the checks below add to the figure.
        testsupport::AllocationGuard guard;
        EXPECT_NO_THROW (processor.setStateInformation (state.getData(), (int) state.getSize()));
        const auto largest = guard.largestAllocation();
        // The limit grows with the state's real size, not with what it claims: a state of 1000
        // bytes may allocate at most 264,144 bytes at once.
        EXPECT_LE (largest, 2 * state.getSize() + 262144) << "bytes in one allocation";

        EXPECT_NEAR (get (processor, "cutoff"), 800.0f, 0.5f);
        EXPECT_EQ (slot5(), "before");
        EXPECT_EQ (songLanes(), -1);
        EXPECT_FALSE (hasSet());
    }
}

TEST_F (StateFixture, EmptyAssetsAreSavedAsAbsentSoTheRestSurvives)
{
    // A set without zones and a lane table without frames would be refused on
    // reading, taking the song with them.
    processor.setSampleSet (std::make_shared<zorbel::SampleSet>());
    // The song comes after the set in the blob, so it can be read back only if the empty set
    // before it was written as absent. Lane 1 repeats the same test one level down, with an empty
    // table and an empty set inside its instrument.
    auto song = std::make_shared<zorbel::Song>();
    song->lanes.resize (2);
    auto instrument = std::make_shared<zorbel::LaneInstrument>();
    instrument->wavetable = std::make_shared<zorbel::Wavetable>();
    instrument->sampleSet = std::make_shared<zorbel::SampleSet>();
    song->lanes[1].instrument = instrument;
    processor.engine.setSong (song);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    ZorbelProcessor other;
    other.setStateInformation (state.getData(), (int) state.getSize());
    const auto restored = other.engine.songSlot.current();
    ASSERT_NE (restored, nullptr);
    ASSERT_EQ (restored->lanes.size(), 2u);
    ASSERT_NE (restored->lanes[1].instrument, nullptr);
    EXPECT_EQ (restored->lanes[1].instrument->wavetable, nullptr);
    EXPECT_EQ (restored->lanes[1].instrument->sampleSet, nullptr);
    EXPECT_EQ (other.engine.sampleSetSlot.current(), nullptr);
}

// A fault in the wrapper or the root tag stops the restore before anything is touched. This
// differs from a refused blob, which still restores the parameters and clears the set and song.
TEST_F (StateFixture, WrapperAndTreeFaultsLeaveEverythingAsItWas)
{
    juce::MemoryBlock good;
    processor.getStateInformation (good);
    auto xml = xmlOf (good);

    // Works on a copy, since `xml` is the starting point for the other cases too.
    auto retagged = [&] (const char* tag) {
        auto copy = std::make_unique<juce::XmlElement> (*xml);
        copy->setTagName (tag);
        return wrap (*copy);
    };
    auto withoutOrder = [&] {
        auto copy = std::make_unique<juce::XmlElement> (*xml);
        copy->removeAttribute ("fxOrder");
        return wrap (*copy);
    };
    juce::MemoryBlock badMagic = good;
    static_cast<char*> (badMagic.getData())[0] = 'X';
    juce::MemoryBlock zeroLength = good;
    // Bytes 4 to 7 hold the length of the text; the text itself is still there after them.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);

    struct Case
    {
        const char* what;
        juce::MemoryBlock state;
        bool applied;
    };
    const Case cases[] = {
        { "8 bytes", juce::MemoryBlock (good.getData(), 8), false },
        { "wrong wrapper magic", badMagic, false },
        { "stored length 0", zeroLength, false },
        { "another root tag", retagged ("OTHER"), false },
        { "root tag in lower case", retagged ("params"), true },
        { "no fxOrder", withoutOrder(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setFxOrder ("5,4");
        fillAssets();
        processor.setStateInformation (c.state.getData(), (int) c.state.getSize());
        // `good` was saved from a fresh processor, so an applied state brings the default order. A
        // state without the attribute ends there too, which shows that a missing order resets to
        // the default instead of keeping "5,4". Where nothing is applied, "5,4" stays in its
        // completed form.
        EXPECT_EQ (processor.getFxOrder(), c.applied ? "0,1,2,3,4,5,6,7" : "5,4,0,1,2,3,6,7");
        EXPECT_EQ (slot5(), c.applied ? "Captured (empty)" : "before");
        EXPECT_EQ (songLanes(), c.applied ? -1 : 3);
    }
}

// Some states name their assets by an identifier of 32 hexadecimal digits instead of carrying
// them. The test puts one such file in the cache and restores states that point to it, or fail to.
TEST_F (StateFixture, LegacyIdentifiersReadTheCacheFileAndNeverTouchIt)
{
    presettest::TempHome home;
    const auto folder = ZorbelProcessor::legacyCacheFolder();
    // Checked before the first write, because the test creates files in this folder and later
    // deletes it with its contents. It must lie in the temporary home, not the user's own.
    ASSERT_TRUE (folder.getFullPathName().startsWith (home.root.getFullPathName()));
    ASSERT_TRUE (folder.getFullPathName().endsWith ("Quorvi/Zorbel/Cache"));
    folder.createDirectory();
    const juce::String id = "0123456789abcdef0123456789abcdef";
    const auto file = folder.getChildFile (id + ".zorbeldata");
    const auto blob = Bytes().header().byte (1).table (1, "legacy").byte (0).byte (0).block();
    ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));

    struct Case
    {
        const char* what;
        juce::String assetId;
        const char* table;
    };
    // Upper case still finds the file, whose name is in lower case. The others leave the table
    // alone: dashes are not accepted even though the digits are right, and the last identifier has
    // the right length but ends in "g".
    const Case cases[] = {
        { "upper-case identifier", id.toUpperCase(), "legacy" },
        { "identifier with dashes", "01234567-89ab-cdef-0123-456789abcdef", "before" },
        { "identifier of another file", "ffffffffffffffffffffffffffffffff", "before" },
        { "all zero", "00000000000000000000000000000000", "before" },
        { "not hexadecimal", "0123456789abcdef0123456789abcdeg", "before" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto xml = xmlOf (state);
        // With the embedded blob gone, the identifier is the only place the assets can come from.
        xml->removeAttribute ("base64:assetData");
        xml->setAttribute ("assetId", c.assetId);
        const auto crafted = wrap (*xml);
        fillAssets();
        processor.setStateInformation (crafted.getData(), (int) crafted.getSize());
        EXPECT_EQ (slot5(), c.table);
        // The identifier is dropped from the live tree whether or not it led to a file.
        EXPECT_FALSE (processor.apvts.state.hasProperty ("assetId"));
    }

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, blob) << "the cache file is only read";
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    EXPECT_FALSE (saved.toString().contains ("assetId"));
    // Still the one file put there by the test: neither restoring nor saving adds another.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // A missing cache folder is made by a restore that names one.
    folder.deleteRecursively();
    auto xml = xmlOf (saved);
    xml->removeAttribute ("base64:assetData");
    xml->setAttribute ("assetId", id);
    const auto crafted = wrap (*xml);
    processor.setStateInformation (crafted.getData(), (int) crafted.getSize());
    EXPECT_TRUE (folder.isDirectory());
}

// Damages the decoded blob, not its text or the wrapper, so that the bytes reach the blob's reader
// instead of being turned away earlier.
TEST_F (StateFixture, RandomCorruptionsOfTheBlobNeverCrash)
{
    fillAssets();
    // Replaces the bare song from `fillAssets` with one holding a note, an instrument and audio,
    // so that the damage can fall in those records as well as in the table and set.
    auto song = std::make_shared<zorbel::Song>();
    song->lanes.resize (2);
    song->lanes[0].notes = { { 0.0, 1.0, 60, 0.5f } };
    song->lanes[1].instrument = std::make_shared<zorbel::LaneInstrument>();
    auto mix = std::make_shared<juce::AudioBuffer<float>> (2, 64);
    mix->clear();
    song->mixAudio = mix;
    processor.engine.setSong (song);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (xmlOf (state)->getStringAttribute ("base64:assetData")));

    // A fixed seed makes the same 300 blobs on every run, so a failure can be repeated.
    std::mt19937 random (2024);
    for (int i = 0; i < 300; ++i)
    {
        const auto bad = testsupport::damagedCopy (blob, random, i);
        const auto crafted = withBlob (processor, bad);
        EXPECT_NO_THROW (processor.setStateInformation (crafted.getData(), (int) crafted.getSize()));
    }
    // Whatever was applied plays.
    processor.prepareToPlay (48000.0, 512);
    // Without this the restored song would not take part in the blocks below. Twenty blocks of 512
    // samples are 10,240 samples, about 0.21 seconds at 48 kHz.
    processor.engine.songPlaying = true;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
        processor.processBlock (buffer, midi);
    EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, 512)));
}

TEST_F (StateFixture, RestoresOnAHostThreadWhileTheTimerRefreshesTables)
{
    // Two states selecting different tables, restored over and over on a
    // second thread while the timer's refresh runs here.
    set (processor, "aTable", 1.0f);
    juce::MemoryBlock one;
    processor.getStateInformation (one);
    set (processor, "aTable", 3.0f);
    juce::MemoryBlock three;
    processor.getStateInformation (three);

    std::atomic<bool> done { false };
    std::thread host ([&] {
        // The count is even, so the last round, i = 399, restores `three`. The checks after the
        // join rely on that.
        for (int i = 0; i < 400; ++i)
        {
            const auto& s = i % 2 == 0 ? one : three;
            processor.setStateInformation (s.getData(), (int) s.getSize());
        }
        done = true;
    });
    // Calls the timer's work by hand for as long as the other thread is restoring, so the two
    // overlap as much as possible.
    while (! done)
        processor.timerCallback();
    // Must come before the checks: they read what the other thread wrote, and destroying a thread
    // that has not been joined ends the program.
    host.join();
    // The last restore selected table 3; whatever ran last, the oscillator plays it.
    EXPECT_EQ ((int) get (processor, "aTable"), 3);
    // Compares the pointers, not the contents: the engine must hold the very table now in slot 3,
    // not an earlier one.
    EXPECT_EQ (processor.engine.tableSlotA.current(), std::atomic_load (&processor.tables[3]));
}

namespace
{
// One channel of `n` samples of a decaying tone whose peak is exactly `peak`.
std::shared_ptr<juce::AudioBuffer<float>> toneOf (float peak, int n = 4000)
{
    // The tone stays within 0.8 of `peak`, so the one sample set to -peak in the middle is the
    // largest. That gives the exact peak a case asks for, which the sine alone would miss.
    auto audio = std::make_shared<juce::AudioBuffer<float>> (1, n);
    for (int i = 0; i < n; ++i)
        audio->setSample (0, i, 0.8f * peak * std::exp (-3.0f * (float) i / (float) n) * std::sin (0.05f * (float) i));
    audio->setSample (0, n / 2, -peak);
    return audio;
}

// Frames from a sine to a bright, offset saw: what a capture's table looks
// like before it is built.
std::shared_ptr<const zorbel::Wavetable> capturedLikeTable (int frames)
{
    // Frame 0 is a pure sine and the last a pure saw, both raised by 0.3, so the saw runs from
    // -0.7 to nearly 1.3. Building has to remove the offset and rescale. The `std::max` keeps a
    // single frame from dividing by zero.
    std::vector<std::array<float, 2048>> data ((size_t) frames);
    for (int f = 0; f < frames; ++f)
        for (int k = 0; k < 2048; ++k)
        {
            const float x = (float) k / 2048.0f, t = (float) f / (float) std::max (1, frames - 1);
            data[(size_t) f][(size_t) k] = 0.3f + (1.0f - t) * std::sin (juce::MathConstants<float>::twoPi * x) + t * (2.0f * x - 1.0f);
        }
    auto table = std::make_shared<zorbel::Wavetable>();
    table->build (data);
    table->name = "grab";
    return table;
}

juce::MemoryBlock rewritten (const juce::MemoryBlock& blob)
{
    // A blob that cannot be read gives an empty block, which then fails the caller's comparison
    // instead of crashing here.
    const auto assets = zorbel::assetblob::read (blob.getData(), blob.getSize());
    return assets ? zorbel::assetblob::write (*assets) : juce::MemoryBlock();
}
} // namespace

// Read and written again, a blob repeats to the byte, so a state saved after
// a load is the state that was loaded. Rebuilding tables from their saved
// level moved them in the last bits; 16-bit audio whose peak rounds to the
// lowest step count of its scale read back a power of two and was written
// at half the step.
TEST (AssetBlobBytes, ReadAndWrittenAgainRepeatToTheByte)
{
    struct Case
    {
        const char* what;
        zorbel::assetblob::Assets assets;
    };
    auto zonesAt = [] (std::initializer_list<float> peaks) {
        auto set = std::make_shared<zorbel::SampleSet>();
        for (float peak : peaks)
        {
            zorbel::SampleZone zone;
            zone.audio = *toneOf (peak);
            set->zones.push_back (std::move (zone));
        }
        return set;
    };
    // Only the mix takes the peak under test. The stem stays at 0.3, and the lane's table sends a
    // built wavetable through the instrument record as well.
    auto songWith = [] (float peak) {
        auto song = std::make_shared<zorbel::Song>();
        song->mixAudio = toneOf (peak, 20000);
        song->stemAudio = toneOf (0.3f, 20000);
        song->lanes.resize (1);
        song->lanes[0].notes = { { 0.0, 1.0, 40, 0.5f } };
        auto instrument = std::make_shared<zorbel::LaneInstrument>();
        instrument->wavetable = capturedLikeTable (16);
        song->lanes[0].instrument = instrument;
        return std::shared_ptr<const zorbel::Song> (song);
    };
    // With steps of 1/16384 this peak is 8192.02 steps and rounds to 8192, which reads back as
    // exactly 0.5. The second write sees a slightly different peak from the first and must still
    // choose the same step.
    const float justOverHalf = 0.5f + 1.0e-6f; // 8192.02 steps of its scale
    const Case cases[] = {
        { "a captured table", { capturedLikeTable (64), nullptr, nullptr } },
        { "the empty placeholder", { zorbel::makeFactoryTables()[5], nullptr, nullptr } },
        { "zones at and around powers of two", { nullptr, zonesAt ({ justOverHalf, 0.5f, 0.75f, 0.999999f, 1.0e-3f }), nullptr } },
        { "a song with a lane table", { nullptr, nullptr, songWith (0.9f) } },
        { "a song whose audio peaks just over a power of two", { nullptr, nullptr, songWith (justOverHalf) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto first = zorbel::assetblob::write (c.assets);
        const auto second = rewritten (first);
        // Sizes are compared first, so a failed read, which gives 0 bytes, stops the case here
        // with both numbers shown.
        ASSERT_EQ (second.getSize(), first.getSize());
        EXPECT_TRUE (second == first);
        // A third pass shows that the bytes have settled and are not drifting from one save to the
        // next.
        EXPECT_TRUE (rewritten (second) == second);
    }
}

// Frames some other writer saved as they were (offset, unscaled) are still
// built into a proper table, and from then on repeat.
TEST (AssetBlobBytes, AForeignTableIsBuiltOnceThenRepeats)
{
    // The samples swing between -2.5 and 3.5. Taking away the offset of 0.5 leaves a sine of
    // height 3, and scaling brings that to 1, which is what the checks below measure on the second
    // frame.
    Bytes b;
    b.header().byte (1).i32 (2).str ("raw");
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 2048; ++k)
            b.f32 (0.5f + 3.0f * (float) std::sin (k * juce::MathConstants<double>::twoPi / 2048.0));
    b.byte (0).byte (0);

    const auto assets = zorbel::assetblob::read (b.data.getData(), b.data.getSize());
    ASSERT_TRUE (assets && assets->table != nullptr);
    const float* level = assets->table->level (1, 0);
    float peak = 0.0f, sum = 0.0f;
    for (int k = 0; k < 2048; ++k)
    {
        peak = std::max (peak, std::abs (level[k]));
        sum += level[k];
    }
    EXPECT_NEAR (peak, 1.0f, 1e-5f) << "scaled to full level";
    EXPECT_NEAR (sum / 2048.0f, 0.0f, 1e-5f) << "without the offset";

    // The comparison starts from the first rewrite, not from `b`: building changed the samples, so
    // the bytes of the foreign blob itself cannot come back.
    const auto once = zorbel::assetblob::write (*assets);
    EXPECT_TRUE (rewritten (once) == once);
}

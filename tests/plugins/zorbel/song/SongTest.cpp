#include "zorbel/song/AssetBlob.h"
#include "zorbel/song/Song.h"

#include <gtest/gtest.h>

using zorbel::Song;
using zorbel::SongLane;
using zorbel::SongNote;

TEST (ZorbelSong, DefaultLaneIsNamedColouredAndPlaysThroughTheFrontPanel)
{
    const SongLane lane;
    EXPECT_EQ (lane.name, "LANE");
    EXPECT_EQ ((uint32_t) lane.colour, 0xff20e6ffu);
    EXPECT_EQ (lane.instrument, nullptr);
    EXPECT_TRUE (lane.notes.empty());
}

TEST (ZorbelSong, LaneExportWritesMatchedNotesOnTheLanesChannel)
{
    struct Case
    {
        const char* what;
        SongNote note;
        int channel;
        double ticksPerSecond;
        int status, key, velocity; // of the note-on
        double onTick, offTick;
    };
    const Case cases[] = {
        { "full velocity", { 0.0, 0.25, 60, 1.0f }, 1, 960.0, 0x90, 60, 127, 0.0, 240.0 },
        // A note-on of velocity 0 is a note-off to MIDI: the note would vanish.
        { "zero velocity", { 0.0, 0.25, 60, 0.0f }, 1, 960.0, 0x90, 60, 1, 0.0, 240.0 },
        { "velocity rounding to 0", { 0.0, 0.25, 60, 0.001f }, 1, 960.0, 0x90, 60, 1, 0.0, 240.0 },
        { "velocity above 1", { 0.0, 0.25, 60, 1.5f }, 1, 960.0, 0x90, 60, 127, 0.0, 240.0 },
        { "negative velocity", { 0.0, 0.25, 60, -0.3f }, 1, 960.0, 0x90, 60, 1, 0.0, 240.0 },
        { "NaN velocity", { 0.0, 0.25, 60, std::numeric_limits<float>::quiet_NaN() }, 1, 960.0, 0x90, 60, 1, 0.0, 240.0 },
        { "rounded velocity", { 0.0, 0.25, 60, 0.5f }, 1, 960.0, 0x90, 60, 64, 0.0, 240.0 },
        { "drum channel", { 0.0, 0.25, 36, 0.8f }, 10, 960.0, 0x99, 36, 102, 0.0, 240.0 },
        { "channel 0", { 0.0, 0.25, 60, 0.8f }, 0, 960.0, 0x9f, 60, 102, 0.0, 240.0 },
        { "channel 17", { 0.0, 0.25, 60, 0.8f }, 17, 960.0, 0x9f, 60, 102, 0.0, 240.0 },
        { "pitch masked to 7 bits", { 0.0, 0.25, 200, 0.8f }, 1, 960.0, 0x90, 72, 102, 0.0, 240.0 },
        { "negative pitch", { 0.0, 0.25, -1, 0.8f }, 1, 960.0, 0x90, 127, 102, 0.0, 240.0 },
        { "pitch -128", { 0.0, 0.25, -128, 0.8f }, 1, 960.0, 0x90, 0, 102, 0.0, 240.0 },
        { "ticks from seconds", { 1.5, 0.5, 64, 0.8f }, 1, 1920.0, 0x90, 64, 102, 2880.0, 3840.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SongLane lane;
        lane.name = "BASS";
        lane.notes.push_back (c.note);
        juce::MidiMessageSequence sequence;
        Song::toMidiFile (sequence, lane, c.channel, c.ticksPerSecond);

        ASSERT_EQ (sequence.getNumEvents(), 3);
        const auto& name = sequence.getEventPointer (0)->message;
        EXPECT_TRUE (name.isTrackNameEvent());
        EXPECT_EQ (name.getTextFromTextMetaEvent(), "BASS");
        EXPECT_EQ (name.getTimeStamp(), 0.0);

        const auto* on = sequence.getEventPointer (1);
        const auto* raw = on->message.getRawData();
        EXPECT_EQ (raw[0], c.status);
        EXPECT_EQ (raw[1], c.key);
        EXPECT_EQ (raw[2], c.velocity);
        EXPECT_DOUBLE_EQ (on->message.getTimeStamp(), c.onTick);

        const auto& off = sequence.getEventPointer (2)->message;
        EXPECT_EQ (off.getRawData()[0], (c.status & 0x0f) | 0x80);
        EXPECT_EQ (off.getRawData()[1], c.key);
        EXPECT_EQ (off.getRawData()[2], 0);
        EXPECT_DOUBLE_EQ (off.getTimeStamp(), c.offTick);
        EXPECT_EQ (on->noteOffObject, sequence.getEventPointer (2)) << "note-on linked to its note-off";
    }
}

TEST (ZorbelSong, EmptyLaneExportsOnlyItsName)
{
    juce::MidiMessageSequence sequence;
    Song::toMidiFile (sequence, SongLane(), 1, 960.0);
    ASSERT_EQ (sequence.getNumEvents(), 1);
    EXPECT_EQ (sequence.getEventPointer (0)->message.getTextFromTextMetaEvent(), "LANE");
}

TEST (ZorbelSong, SavedSourcesAndZonesLoadAsFloatsFromOldStatesAndAsSixteenBitsFromNewOnes)
{
    // A song's two sources and one lane's sampled zone, in the float32
    // records older states hold, then written as states are written today.
    const std::vector<float> samples { 0.5f, -0.25f, 0.125f, 0.1f, -0.75f, 0.0f };
    const int n = (int) samples.size();
    juce::MemoryOutputStream old;
    old.writeInt (zorbel::assetblob::magic);
    old.writeInt (zorbel::assetblob::version);
    old.writeByte (0); // no table
    old.writeByte (1); // a sample set of one zone
    old.writeString ("kit");
    old.writeInt (1);
    old.writeInt (60);
    old.writeDouble (6000.0);
    old.writeFloat (1.0f);
    old.writeInt (1);
    old.writeInt (n);
    for (float v : samples)
        old.writeFloat (v);
    old.writeByte (1); // a song of no lanes with both sources
    old.writeInt (0);
    old.writeDouble (120.0);
    old.writeDouble (48000.0);
    for (int source = 0; source < 2; ++source)
    {
        old.writeInt (2);
        old.writeInt (n);
        for (int ch = 0; ch < 2; ++ch)
            for (float v : samples)
                old.writeFloat (ch == 0 ? v : -v);
    }
    const auto fromOld = zorbel::assetblob::read (old.getData(), old.getDataSize());
    ASSERT_TRUE (fromOld.has_value());
    ASSERT_NE (fromOld->song, nullptr);
    ASSERT_NE (fromOld->sampleSet, nullptr);
    EXPECT_EQ (fromOld->sampleSet->zones[0].sampleRate, 6000.0);
    for (const auto& source : { fromOld->song->mixAudio, fromOld->song->stemAudio })
    {
        ASSERT_NE (source, nullptr);
        ASSERT_EQ (source->getNumSamples(), n);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ (source->getSample (0, i), samples[(size_t) i]) << "float records load exactly";
            EXPECT_EQ (source->getSample (1, i), -samples[(size_t) i]);
            EXPECT_EQ (fromOld->sampleSet->zones[0].audio.getSample (0, i), samples[(size_t) i]);
        }
    }

    const auto again = zorbel::assetblob::write (*fromOld);
    EXPECT_LT (again.getSize(), old.getDataSize()) << "written as 16-bit samples";
    const auto fromNew = zorbel::assetblob::read (again.getData(), again.getSize());
    ASSERT_TRUE (fromNew.has_value());
    ASSERT_NE (fromNew->song, nullptr);
    ASSERT_NE (fromNew->song->stemAudio, nullptr);
    ASSERT_NE (fromNew->sampleSet, nullptr);
    EXPECT_EQ (fromNew->sampleSet->zones[0].sampleRate, 6000.0) << "a zone keeps its own rate";
    for (int i = 0; i < n; ++i)
    {
        EXPECT_NEAR (fromNew->song->stemAudio->getSample (1, i), -samples[(size_t) i], 1.0f / 32768.0f);
        EXPECT_NEAR (fromNew->sampleSet->zones[0].audio.getSample (0, i), samples[(size_t) i], 1.0f / 32768.0f);
    }
}

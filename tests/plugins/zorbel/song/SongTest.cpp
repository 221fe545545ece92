/*
 * Checks how a song's lanes are written as MIDI events and how songs and samples survive the saved
 * asset blob. The export tests give one note to toMidiFile and read the raw bytes and ticks of the
 * events. The blob tests build older states by hand, field by field in the order the reader
 * expects, then read them, write them again and read the result. They hold loading to the exact
 * stored values, rewriting to a smaller size, and repeated saving to identical bytes.
 */
#include "zorbel/song/AssetBlob.h"
#include "zorbel/song/Song.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cstring>

using zorbel::Song;
using zorbel::SongLane;
using zorbel::SongNote;

TEST (ZorbelSong, DefaultLaneIsNamedColouredAndPlaysThroughTheFrontPanel)
{
    const SongLane lane;
    EXPECT_EQ (lane.name, "LANE");
    EXPECT_EQ ((uint32_t) lane.colour, 0xff20e6ffu);
    // A null instrument is the default, which here means that the lane plays through the front
    // panel.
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
    // Velocity is scaled by 127, rounded and kept within 1 to 127: 0.5 gives 63.5 and so 64, 0.8
    // gives 102. Pitch keeps its low 7 bits, so 200 becomes 200 - 128 = 72 and -1 becomes 127.
    // Channels 0 and 17 both come out as 16, status 0x9f. Ticks are seconds times the rate: a
    // start of 1.5 at 1920 is 2880, and the end at 2.0 is 3840.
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

        // The track name, the note-on and the note-off, in that order. The assertion stops the
        // test before the event pointers below could be null.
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
        // The note-off keeps the channel in the low four bits and changes the type: 0x99 answers
        // to 0x89.
        EXPECT_EQ (off.getRawData()[0], (c.status & 0x0f) | 0x80);
        EXPECT_EQ (off.getRawData()[1], c.key);
        EXPECT_EQ (off.getRawData()[2], 0);
        EXPECT_DOUBLE_EQ (off.getTimeStamp(), c.offTick);
        // JUCE finds a note's end through this link, so an export that adds the events without
        // pairing them would fail here.
        EXPECT_EQ (on->noteOffObject, sequence.getEventPointer (2)) << "note-on linked to its note-off";
    }
}

TEST (ZorbelSong, EmptyLaneExportsOnlyItsName)
{
    juce::MidiMessageSequence sequence;
    // A lane without notes still writes its track name.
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
    // The channel count stands plain here and is followed by the length and the floats. The 16-bit
    // records in the version 4 test below add 0x10000 to it.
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
        // Channels are stored one after the other, not interleaved. The second is the first
        // negated, so swapped or mixed channels would be caught.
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
    // The old state holds 6 + 2 * 2 * 6 = 30 floats, or 120 bytes of samples, against 60 at two
    // bytes each.
    EXPECT_LT (again.getSize(), old.getDataSize()) << "written as 16-bit samples";
    const auto fromNew = zorbel::assetblob::read (again.getData(), again.getSize());
    ASSERT_TRUE (fromNew.has_value());
    ASSERT_NE (fromNew->song, nullptr);
    ASSERT_NE (fromNew->song->stemAudio, nullptr);
    ASSERT_NE (fromNew->sampleSet, nullptr);
    EXPECT_EQ (fromNew->sampleSet->zones[0].sampleRate, 6000.0) << "a zone keeps its own rate";
    for (int i = 0; i < n; ++i)
    {
        // One 16-bit step at full scale is the most that rewriting may cost.
        EXPECT_NEAR (fromNew->song->stemAudio->getSample (1, i), -samples[(size_t) i], 1.0f / 32768.0f);
        EXPECT_NEAR (fromNew->sampleSet->zones[0].audio.getSample (0, i), samples[(size_t) i], 1.0f / 32768.0f);
    }
}

namespace
{
// Two seconds of something like music: tones over quieter filtered noise,
// stereo.
std::shared_ptr<juce::AudioBuffer<float>> musicLike (float gain, uint32_t seed)
{
    const int n = 96000;
    // Each channel gets its own seed, so the two differ in noise as well as in tone and the coder
    // cannot treat them as copies.
    const auto hiss = [n] (uint32_t s) { return testsupport::scaled (testsupport::softNoise (n, 48000.0, s), -30.0f); };
    const auto tone = testsupport::mix (testsupport::sine (196.0, 48000.0, n, 0.5f), hiss (seed));
    const auto other = testsupport::mix (testsupport::sine (294.0, 48000.0, n, 0.4f), hiss (seed + 1));
    auto audio = std::make_shared<juce::AudioBuffer<float>> (testsupport::stereo (tone, other));
    audio->applyGain (gain);
    return audio;
}

// Everything but the two sources is fixed, so any difference in size between two of these blobs
// comes from the audio.
juce::MemoryBlock blobOfSong (const zorbel::SourceAudio& mix, const zorbel::SourceAudio& stem)
{
    auto song = std::make_shared<Song>();
    song->lanes.resize (1);
    song->lanes[0].notes = { { 0.0, 1.0, 48, 0.5f } };
    song->mixAudio = mix;
    song->stemAudio = stem;
    return zorbel::assetblob::write ({ nullptr, nullptr, song });
}
} // namespace

// States saved before the audio was coded hold plain 16-bit records under
// version 4: they load as saved, and are written again coded, in far fewer
// bytes, to the same samples.
TEST (ZorbelSong, SixteenBitSourcesOfVersionFourLoadAsSavedAndComeBackCodedWithoutLoss)
{
    const auto music = musicLike (0.6f, 3);
    const int n = music->getNumSamples();
    const float scale = 1.0f / 16384.0f; // a peak under 2^0 at 8193..16384 steps
    // Turns a sample into whole steps: 0.3 * 16384 = 4915.2 becomes 4915. The scale is a power of
    // two, so steps times scale is exact in a float and the loaded values can be compared for
    // equality.
    auto stepsOf = [&] (int ch, int i) { return (int) std::lround (music->getSample (ch, i) / scale); };
    juce::MemoryOutputStream old;
    old.writeInt (zorbel::assetblob::magic);
    // The number is written out because this state has to stay version 4 when the version constant
    // moves on.
    old.writeInt (4);
    old.writeByte (0); // no table
    old.writeByte (1); // a sample set of one mono zone
    old.writeString ("kit");
    old.writeInt (1);
    old.writeInt (60);
    old.writeDouble (44100.0);
    old.writeFloat (1.0f);
    // One channel, with the 0x10000 bit marking 16-bit samples. The length and then one scale for
    // the whole record come before the values.
    old.writeInt (1 | 0x10000);
    old.writeInt (n);
    old.writeFloat (scale);
    for (int i = 0; i < n; ++i)
        old.writeShort ((short) stepsOf (0, i));
    old.writeByte (1); // a song of no lanes whose sources are the stereo music, twice
    old.writeInt (0);
    old.writeDouble (120.0);
    old.writeDouble (48000.0);
    for (int source = 0; source < 2; ++source)
    {
        old.writeInt (2 | 0x10000);
        old.writeInt (n);
        old.writeFloat (scale);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                old.writeShort ((short) (source == 0 ? stepsOf (ch, i) : -stepsOf (ch, i)));
    }

    const auto fromOld = zorbel::assetblob::read (old.getData(), old.getDataSize());
    ASSERT_TRUE (fromOld.has_value());
    ASSERT_TRUE (fromOld->song != nullptr && fromOld->song->mixAudio != nullptr && fromOld->song->stemAudio != nullptr);
    ASSERT_NE (fromOld->sampleSet, nullptr);
    const auto& zone = fromOld->sampleSet->zones[0].audio;
    ASSERT_EQ (zone.getNumSamples(), n);
    ASSERT_EQ (fromOld->song->stemAudio->getNumSamples(), n);
    // A stride of 97 checks about a thousand positions across the two seconds.
    for (int i = 0; i < n; i += 97)
    {
        ASSERT_EQ (zone.getSample (0, i), (float) stepsOf (0, i) * scale);
        ASSERT_EQ (fromOld->song->mixAudio->getSample (1, i), (float) stepsOf (1, i) * scale);
        ASSERT_EQ (fromOld->song->stemAudio->getSample (1, i), (float) -stepsOf (1, i) * scale);
    }

    const auto again = zorbel::assetblob::write (*fromOld);
    // The version follows the four bytes of the magic number, and writeInt stores it
    // little-endian.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (again.getData()) + 4), 5u) << "written as version 5";
    EXPECT_LT (again.getSize(), old.getDataSize() * 6 / 10) << "coded, the audio takes far fewer bytes";
    const auto fromNew = zorbel::assetblob::read (again.getData(), again.getSize());
    ASSERT_TRUE (fromNew.has_value() && fromNew->song != nullptr && fromNew->sampleSet != nullptr);
    // Compares shape first, so that memcmp stays within both buffers, and then the bits. That is
    // stricter than ==, which would take 0.0 and -0.0 as equal.
    const auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };
    EXPECT_TRUE (same (fromNew->sampleSet->zones[0].audio, zone)) << "every sample as it was";
    EXPECT_TRUE (same (*fromNew->song->mixAudio, *fromOld->song->mixAudio));
    EXPECT_TRUE (same (*fromNew->song->stemAudio, *fromOld->song->stemAudio));
    // One pass may change the format, but after that loading and saving must settle, so an
    // unchanged song gives an unchanged state.
    EXPECT_TRUE (zorbel::assetblob::write (*fromNew) == again) << "and from then on repeats to the byte";
}

// A capture whose lanes took nothing out of the song has the song as both of
// its sources: written once, read back as one buffer, and still repeating to
// the byte. Sources that differ by one sample are both kept.
TEST (ZorbelSong, SourcesHoldingTheSameSamplesAreKeptOnce)
{
    const auto music = musicLike (0.5f, 7);
    const auto copy = std::make_shared<juce::AudioBuffer<float>> (*music);
    auto nudged = std::make_shared<juce::AudioBuffer<float>> (*music);
    // The change is about 328 steps of 1/32768, far more than rounding to 16 bits could hide.
    nudged->setSample (1, 50000, nudged->getSample (1, 50000) + 0.01f);
    // The size with a single buffer as both sources is the yardstick for the cases below.
    const auto once = blobOfSong (music, music).getSize();

    struct Case
    {
        const char* what;
        zorbel::SourceAudio stem;
        bool shared;
    };
    // The equal copy is a separate buffer, so sharing has to be decided by content and not by
    // pointer.
    const Case cases[] = {
        { "one buffer as both", music, true },
        { "an equal copy", copy, true },
        { "one sample differing", nudged, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto blob = blobOfSong (music, c.stem);
        if (c.shared)
            EXPECT_EQ (blob.getSize(), once);
        else
            EXPECT_GT (blob.getSize(), once * 16 / 10);
        const auto back = zorbel::assetblob::read (blob.getData(), blob.getSize());
        ASSERT_TRUE (back.has_value() && back->song != nullptr && back->song->mixAudio != nullptr);
        // This compares pointers: shared audio must come back as one buffer, which saves memory as
        // well as bytes in the state.
        EXPECT_EQ (back->song->mixAudio == back->song->stemAudio, c.shared);
        ASSERT_NE (back->song->stemAudio, nullptr);
        // Read at the altered position, where the nudged source would give the wrong value if the
        // mix had been kept in its place.
        EXPECT_NEAR (back->song->stemAudio->getSample (1, 50000), c.stem->getSample (1, 50000), 1.0f / 32768.0f);
        EXPECT_TRUE (zorbel::assetblob::write (*back) == blob);
    }
}

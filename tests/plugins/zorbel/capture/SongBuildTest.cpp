// Song building from lane captures.
#include "Signals.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include <gtest/gtest.h>

using zorbel::capture::CaptureEngine;
using zorbel::capture::FitResult;
using zorbel::capture::LaneCapture;
using zorbel::capture::Stem;
using zorbel::capture::TranscribedNote;

namespace
{
constexpr double rate = 44100.0;

// About the least that passes the publish gate: the valid flag and a sample set that merely
// exists.
FitResult zonesFit()
{
    FitResult fit;
    fit.valid = true;
    fit.kind = 0;
    fit.samples = std::make_shared<zorbel::SampleSet>();
    return fit;
}

// `count` notes every `spacing` seconds from `first`, given latest first.
std::vector<TranscribedNote> notesEvery (int count, double spacing, double first = 0.5)
{
    // Pitch rises with time, so after sorting the earliest note is the one at pitch 40. Each note
    // lasts half the spacing, and a count of 0 gives an empty list.
    std::vector<TranscribedNote> notes;
    for (int i = count; --i >= 0;)
        notes.push_back ({ first + spacing * i, spacing * 0.5, 40 + i, 0.7f });
    return notes;
}

// The default fit is made anew at each call, so lanes do not share a sample set. A fidelity of -1
// stands for a lane that was not measured.
LaneCapture laneOf (const juce::String& name, int stem, std::vector<TranscribedNote> notes, FitResult fit = zonesFit(),
                    int fidelity = -1, bool drum = false)
{
    return { name, stem, drum, std::move (notes), std::move (fit), fidelity };
}

// With a constant level a mix can be checked at any sample index by plain arithmetic.
Stem constantStem (const juce::String& name, float left, float right, int samples)
{
    Stem stem;
    stem.name = name;
    stem.sampleRate = rate;
    stem.buffer.setSize (2, samples);
    stem.buffer.clear();
    for (int i = 0; i < samples; ++i)
    {
        stem.buffer.setSample (0, i, left);
        stem.buffer.setSample (1, i, right);
    }
    return stem;
}

// The JUCE initialiser comes first so that it outlives the engine, and the registry precedes the
// engine that points to it.
struct SongFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };

    // A song of constant 1.0 / 0.5 and stems 0 ("FULL MIX") to `count` - 1
    // of constant 0.1 x index on both channels, 1000 samples each.
    void setStems (int count)
    {
        const juce::ScopedLock sl (engine.lock);
        engine.songBuffer = constantStem ("", 1.0f, 0.5f, 1000).buffer;
        engine.songRate = rate;
        engine.stems.clear();
        for (int i = 0; i < count; ++i)
            engine.stems.push_back (constantStem (i == 0 ? "FULL MIX" : "Stem " + juce::String (i), 0.1f * (float) i,
                                                  0.1f * (float) i, 1000));
    }

    void setLanes (std::vector<LaneCapture> lanes)
    {
        const juce::ScopedLock sl (engine.lock);
        engine.laneCaptures = std::move (lanes);
    }

    // A null song gives an empty list, so a comparison of names fails cleanly instead of crashing.
    static juce::StringArray namesOf (const std::shared_ptr<zorbel::Song>& song)
    {
        juce::StringArray names;
        if (song != nullptr)
            for (const auto& lane : song->lanes)
                names.add (lane.name);
        return names;
    }
};
} // namespace

TEST_F (SongFixture, EveryPassingLaneBecomesANamedColouredSongLane)
{
    setStems (5);
    setLanes ({ laneOf ("Bass register", 1, notesEvery (4, 0.5)), laneOf ("Mid register (poly)", 2, notesEvery (3, 0.5), zonesFit(), 80),
                laneOf ("Drums", 4, notesEvery (6, 0.25), zonesFit(), 35, true) });
    // -1 asks for the whole song, built from the lanes of all stems that pass the gate; an index
    // asks for one stem. Names are put in capitals and lose a trailing bracket, as "Mid register
    // (poly)" shows.
    const auto song = engine.buildSong (-1);
    ASSERT_NE (song, nullptr);
    EXPECT_EQ (namesOf (song), juce::StringArray ({ "BASS REGISTER", "MID REGISTER", "DRUMS" }));
    std::vector<juce::uint32> colours;
    for (const auto& lane : song->lanes)
        colours.push_back ((juce::uint32) lane.colour);
    EXPECT_EQ (colours, (std::vector<juce::uint32> { 0xff20e6ff, 0xffc879ff, 0xffffd166 }));

    const auto& bass = song->lanes[0];
    ASSERT_NE (bass.instrument, nullptr);
    // The fit had kind 0, so the build maps a zone fit to a different instrument kind rather than
    // copying the number.
    EXPECT_EQ (bass.instrument->kind, 3);
    ASSERT_EQ (bass.notes.size(), 4u);
    for (size_t i = 1; i < bass.notes.size(); ++i)
        EXPECT_LT (bass.notes[i - 1].start, bass.notes[i].start) << "sorted by start";
    EXPECT_EQ (bass.notes[0].pitch, 40);
    EXPECT_EQ (bass.notes[0].velocity, 0.7f);
    EXPECT_EQ (bass.notes[0].length, 0.25);
    // The bass has a note every 0.5 s, and 60 / 0.5 = 120. That is also the default tempo, so the
    // tempo tests further down use other spacings.
    EXPECT_EQ (song->bpm, 120.0);
    EXPECT_EQ (song->sourceRate, rate);
}

TEST_F (SongFixture, ThePublishGateAndItsOverride)
{
    setStems (3);
    FitResult noSound;
    noSound.valid = true;
    noSound.kind = 1; // a pluck plays without zones or a table, but the gate wants them
    FitResult invalid = zonesFit();
    invalid.valid = false;
    // Lanes on both sides of each limit: a measured fidelity must reach 35, three notes are
    // needed, the fit must be valid, and it must bring zones or a table. The drum lane with the
    // same soundless fit shows that drums are excused from the last rule.
    const std::vector<LaneCapture> lanes {
        laneOf ("Unmeasured", 1, notesEvery (3, 0.5), zonesFit(), -1),
        laneOf ("Fidelity 35", 1, notesEvery (3, 0.5), zonesFit(), 35),
        laneOf ("Fidelity 34", 1, notesEvery (3, 0.5), zonesFit(), 34),
        laneOf ("Two notes", 1, notesEvery (2, 0.5)),
        laneOf ("One note", 1, notesEvery (1, 0.5)),
        laneOf ("No notes", 1, {}),
        laneOf ("Nothing to sound", 2, notesEvery (5, 0.5), noSound),
        laneOf ("Drum pluck", 2, notesEvery (5, 0.5), noSound, -1, true),
        laneOf ("Invalid", 2, notesEvery (5, 0.5), invalid),
    };
    setLanes (lanes);
    EXPECT_EQ (namesOf (engine.buildSong (-1)).joinIntoString (", "), "UNMEASURED, FIDELITY 35, DRUM PLUCK");

    // The override lifts only the fidelity and note count limits. A lane still needs at least one
    // note, a valid fit and something to sound, so three of the nine stay out.
    engine.forcePublish = true;
    const auto forced = engine.buildSong (-1);
    EXPECT_EQ (namesOf (forced).joinIntoString (", "), "UNMEASURED, FIDELITY 35, FIDELITY 34, TWO NOTES, ONE NOTE, DRUM PLUCK");
    // Palette entries go by selection order.
    ASSERT_EQ (forced->lanes.size(), 6u);
    // The drum pluck is the eighth lane captured but the sixth taken, so it gets the sixth colour:
    // skipped lanes use up no palette entry.
    EXPECT_EQ ((juce::uint32) forced->lanes[5].colour, 0xffff6bd6u);

    engine.forcePublish = false;
    // One lane refused for its fidelity, one for its note count and one for having no sound.
    setLanes ({ lanes[2], lanes[3], lanes[6] });
    EXPECT_EQ (engine.buildSong (-1), nullptr) << "nothing passes";
    setLanes ({});
    EXPECT_EQ (engine.buildSong (-1), nullptr) << "no lane captures";
}

TEST_F (SongFixture, ALaneOfManyNotesIsNotDroppedForItsFidelityAlone)
{
    setStems (2);
    using zorbel::capture::detail::manyNotes;
    // At exactly `manyNotes` a fidelity of 20 is forgiven; one note fewer and even 34 is refused.
    setLanes ({ laneOf ("Busy", 1, notesEvery (manyNotes, 0.25), zonesFit(), 20),
                laneOf ("Sparse", 1, notesEvery (manyNotes - 1, 0.25), zonesFit(), 34) });
    EXPECT_EQ (namesOf (engine.buildSong (-1)).joinIntoString (", "), "BUSY");
    // The result line and the song agree lane for lane.
    const juce::ScopedLock sl (engine.lock);
    // The gate is asked directly here and must give the verdicts the build has just acted on.
    EXPECT_TRUE (zorbel::capture::detail::lanePublishes (engine.laneCaptures[0], false));
    EXPECT_FALSE (zorbel::capture::detail::lanePublishes (engine.laneCaptures[1], false));
}

TEST_F (SongFixture, TheSongsOwnPulseSetsItsTempoWhenKnown)
{
    setStems (2);
    // Notes 0.6 s apart would give 100 bpm on their own, so 93.5 can only come from `songBpm`.
    setLanes ({ laneOf ("Bass", 1, notesEvery (8, 0.6)) });
    {
        const juce::ScopedLock sl (engine.lock);
        engine.songBpm = 93.5;
    }
    EXPECT_EQ (engine.buildSong (-1)->bpm, 93.5);
    EXPECT_EQ (engine.buildSong (1)->bpm, 93.5);
}

TEST_F (SongFixture, TheTempoComesFromTheFirstBassOrLowLaneThenTheDrums)
{
    setStems (4);
    // 100 bpm: a note per beat of 0.6 s; 140 bpm: one per 0.4286 s; 90 bpm: 0.6667 s.
    const auto at100 = notesEvery (8, 0.6), at140 = notesEvery (8, 60.0 / 140.0), at90 = notesEvery (8, 60.0 / 90.0);
    struct Case
    {
        const char* what;
        std::vector<LaneCapture> lanes;
        double bpm;
    };
    // The order of choice is the first bass or low lane in list order, then a drum lane, then the
    // first lane of all. The lane has to have more than three notes: three are enough to be
    // published but not to set the tempo, and when the first lane falls short the result is 120,
    // not the next lane's tempo.
    const Case cases[] = {
        { "Other / Low before a drum lane",
          { laneOf ("Vocals", 1, at90), laneOf ("Drums", 3, at140, zonesFit(), -1, true), laneOf ("Other / Low", 2, at100) }, 100.0 },
        { "the first of bass and low", { laneOf ("Bass register", 1, at140), laneOf ("Other / Low", 2, at100) }, 140.0 },
        { "a bass lane of three notes does not count",
          { laneOf ("Bass", 1, notesEvery (3, 0.6)), laneOf ("Drums", 3, at140, zonesFit(), -1, true) }, 140.0 },
        { "else the first lane", { laneOf ("Vocals", 1, at90), laneOf ("Lead", 2, at100) }, 90.0 },
        { "a first lane of three notes", { laneOf ("Vocals", 1, notesEvery (3, 0.6)), laneOf ("Lead", 2, at100) }, 120.0 },
    };
    for (const auto& c : cases)
    {
        setLanes (c.lanes);
        const auto song = engine.buildSong (-1);
        ASSERT_NE (song, nullptr) << c.what;
        EXPECT_EQ (song->bpm, c.bpm) << c.what;
    }
}

TEST_F (SongFixture, TheMixLosesEachCapturedStemOnce)
{
    setStems (4);
    // Stem 2 appears in two lanes but is taken out once; twice would leave 1.0 - 0.4 - 0.3 = 0.3
    // on the left. "Quiet" has too few notes to be published yet its stem still goes, and stem 9
    // does not exist, so it takes nothing away.
    setLanes ({ laneOf ("Other / Low", 2, notesEvery (4, 0.5)), laneOf ("Other / High", 2, notesEvery (4, 0.5)),
                laneOf ("Quiet", 3, notesEvery (1, 0.5)), laneOf ("Gone", 9, notesEvery (4, 0.5)) });
    const auto song = engine.buildSong (-1);
    ASSERT_NE (song, nullptr);
    // The song (1.0 / 0.5) less stems 2 and 3 (0.2 and 0.3 each), whether
    // their lanes were published or not.
    ASSERT_EQ (song->mixAudio->getNumChannels(), 2);
    ASSERT_EQ (song->mixAudio->getNumSamples(), 1000);
    EXPECT_FLOAT_EQ (song->mixAudio->getSample (0, 500), 0.5f);
    EXPECT_FLOAT_EQ (song->mixAudio->getSample (1, 999), 0.0f);
    // JUCE skips work on a buffer still flagged as cleared, so a stale flag would make later
    // operations treat the mix as silence.
    EXPECT_FALSE (song->mixAudio->hasBeenCleared());
    EXPECT_FLOAT_EQ (song->stemAudio->getSample (0, 10), 1.0f) << "the whole song";
    EXPECT_FLOAT_EQ (song->stemAudio->getSample (1, 10), 0.5f);
}

TEST_F (SongFixture, OneStemsLanesOrItsSelection)
{
    setStems (5);
    // Only stem 2 is built first. Its second lane has one note and a fidelity of 10, which the
    // whole-song gate would refuse, and the lane without notes is still dropped.
    setLanes ({ laneOf ("Stem 1", 1, notesEvery (4, 0.5)), laneOf ("Other / Low", 2, notesEvery (4, 0.6)),
                laneOf ("Other / High (x)", 2, notesEvery (1, 0.5), zonesFit(), 10), laneOf ("Empty", 2, {}) });

    auto song = engine.buildSong (2);
    ASSERT_NE (song, nullptr);
    EXPECT_EQ (namesOf (song), juce::StringArray ({ "OTHER / LOW", "OTHER / HIGH" })) << "no gate but a valid fit and a note";
    EXPECT_EQ ((juce::uint32) song->lanes[1].colour, 0xffc879ffu);
    EXPECT_EQ (song->bpm, 100.0);
    EXPECT_FLOAT_EQ (song->stemAudio->getSample (0, 0), 0.2f) << "the stem itself";
    // Only the requested stem leaves the mix: 1.0 - 0.2 on the left and 0.5 - 0.2 on the right.
    // Stem 1 has a lane too but stays in.
    EXPECT_FLOAT_EQ (song->mixAudio->getSample (0, 0), 0.8f);
    EXPECT_FLOAT_EQ (song->mixAudio->getSample (1, 0), 0.3f);

    // Stem 3 has no lane, but it is selected with notes and a valid fit.
    {
        // The fallback for a stem without lanes uses the engine's current notes and fit, and only
        // when that stem is the selected one. Here the bracket in the stem's name is kept, unlike
        // in a lane's name.
        const juce::ScopedLock sl (engine.lock);
        engine.stems[3].name = "Keys (poly)";
        engine.selectedStem = 3;
        engine.notes = notesEvery (4, 0.5);
        engine.selectedFit = zonesFit();
    }
    song = engine.buildSong (3);
    ASSERT_NE (song, nullptr);
    EXPECT_EQ (namesOf (song), juce::StringArray ("KEYS (POLY)"));
    EXPECT_EQ ((juce::uint32) song->lanes[0].colour, 0xff20e6ffu);
    EXPECT_EQ (song->lanes[0].notes.size(), 4u);
    EXPECT_FLOAT_EQ (song->mixAudio->getSample (0, 0), 0.7f);

    EXPECT_EQ (engine.buildSong (4), nullptr) << "neither a lane nor the selection";
    EXPECT_EQ (engine.buildSong (7), nullptr) << "stem 7 of 5";
    // One past the last index, since five stems run from 0 to 4.
    EXPECT_EQ (engine.buildSong (5), nullptr);
}

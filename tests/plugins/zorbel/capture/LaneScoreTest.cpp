// Lane fidelity and fit score.
#include "Signals.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include <gtest/gtest.h>

#include <cmath>

using zorbel::capture::CaptureEngine;
using zorbel::capture::FitResult;
using zorbel::capture::LaneCapture;
using zorbel::capture::TranscribedNote;

namespace
{
// Checks the numbers that rate a lane: a fidelity measured from the stem's audio, a fit score per
// lane, and one score for the whole capture. Fidelity comes first, with -1 meaning unmeasured; the
// lane score uses it when present and otherwise estimates from the fit, and the engine averages
// the lane scores into fitScore. Most tests call the free functions with synthetic audio, and the
// fixture tests go through the engine's shared stems and lanes, set under its lock. Expected
// values are worked out by hand, with ranges where onset or pitch detection may vary.
constexpr double rate = 44100.0;

// The default pitch suits drum lanes, where these tests vary only the start times; pitched tests
// pass their own note.
std::vector<TranscribedNote> notesAt (const std::vector<double>& starts, int note = 36, double length = 0.2)
{
    std::vector<TranscribedNote> notes;
    for (double start : starts)
        notes.push_back ({ start, length, note, 0.8f });
    return notes;
}

// The table and the sample set are default-built, so the scoring tests depend on their presence
// and not on their content.
FitResult fitWith (bool valid, bool table, bool samples, int kind = 0)
{
    FitResult fit;
    fit.valid = valid;
    fit.kind = kind;
    if (table)
        fit.table = std::make_shared<zorbel::Wavetable>();
    if (samples)
        fit.samples = std::make_shared<zorbel::SampleSet>();
    return fit;
}

// Pitch 57 is 220 Hz, the tone that the engine test below puts in its stem, so these notes measure
// as correct there. They start every half second and last 0.4 s.
LaneCapture laneOf (const juce::String& name, int notes, FitResult fit, int fidelity, int stem = 0, bool drum = false)
{
    LaneCapture lane;
    lane.name = name;
    lane.stemIndex = stem;
    lane.drum = drum;
    for (int i = 0; i < notes; ++i)
        lane.notes.push_back ({ 0.5 * i, 0.4, 57, 0.8f });
    lane.fit = std::move (fit);
    lane.fidelity = fidelity;
    return lane;
}

// A 1 kHz tone at 0.05 whose level rises threefold over 5 ms at each of
// `rises` and falls back slowly 150 ms later: onsets of strength about 3,
// which count for recall (>= 2) but are no detected onsets (< 4).
juce::AudioBuffer<float> steppedTone (const std::vector<double>& rises, double seconds)
{
    const int n = (int) (seconds * rate);
    testsupport::Signal s ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double gain = 1.0;
        // A rise shapes the gain for 0.35 s: 5 ms up, a hold at 3 until 150 ms, then 200 ms down
        // to 1. Where two rises lie closer than that, the later one in the list replaces the gain
        // instead of adding to it, so callers should space them wider.
        for (double r : rises)
        {
            if (t >= r && t < r + 0.005)
                gain = 1.0 + 2.0 * (t - r) / 0.005;
            else if (t >= r + 0.005 && t < r + 0.15)
                gain = 3.0;
            else if (t >= r + 0.15 && t < r + 0.35)
                gain = 3.0 - 2.0 * (t - r - 0.15) / 0.2;
        }
        // The level moves between 0.05 and 0.15. The tone never stops, so each rise is measured
        // against a sounding background and not against silence.
        s[(size_t) i] = (float) (0.05 * gain * std::sin (2.0 * M_PI * 1000.0 * t));
    }
    return testsupport::toBuffer (s, 2);
}

struct ScoreFixture : ::testing::Test
{
    // Declared first so that JUCE is running for the whole life of the engine; the registry comes
    // before the engine because the engine is given its address.
    juce::ScopedJuceInitialiser_GUI juce;
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };
};
} // namespace

TEST (ZorbelLaneScore, AnUnmeasuredLaneIsEstimatedFromItsFitAndAMeasuredOneTakesItsFidelity)
{
    struct Case
    {
        const char* what;
        LaneCapture lane;
        int score;
    };
    // Unmeasured lanes add up parts: 6 per note, 25 for a valid fit, 20 for a table and 20 for an
    // instrument, up to 100. Three notes with a table give 18 + 25 + 20 + 20 = 83, and ten would
    // pass 100 and stop there. Kind 1 counts as an instrument without a table. A measured lane
    // takes its fidelity, held to 40 if the fit is invalid or has no instrument: 87 becomes 40,
    // while 12 stays 12. A measured 0 is a real result, not a missing one, and a lane without
    // notes scores 0 either way.
    const Case cases[] = {
        { "3 notes, table and instrument", laneOf ("Lead", 3, fitWith (true, true, false), -1), 18 + 25 + 20 + 20 },
        { "10 notes, table and instrument", laneOf ("Lead", 10, fitWith (true, true, false), -1), 100 },
        { "5 notes, invalid fit and nothing else", laneOf ("Lead", 5, fitWith (false, false, false), -1), 30 },
        { "valid, no table, no instrument", laneOf ("Lead", 2, fitWith (true, false, false), -1), 12 + 25 },
        { "pluck: valid and an instrument, no table", laneOf ("Lead", 2, fitWith (true, false, false, 1), -1), 12 + 25 + 20 },
        { "no notes", laneOf ("Lead", 0, fitWith (true, true, true), -1), 0 },
        { "measured 87 with an instrument", laneOf ("Lead", 4, fitWith (true, true, false), 87), 87 },
        { "measured 87, valid but no instrument", laneOf ("Lead", 4, fitWith (true, false, false), 87), 40 },
        { "measured 87, invalid fit", laneOf ("Lead", 4, fitWith (false, true, true), 87), 40 },
        { "measured 12, invalid fit", laneOf ("Lead", 4, fitWith (false, false, false), 12), 12 },
        { "measured 0 with an instrument", laneOf ("Lead", 4, fitWith (true, true, false), 0), 0 },
        { "measured, no notes", laneOf ("Lead", 0, fitWith (true, true, false), 90), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorbel::capture::computeLaneFitScore (c.lane), c.score) << c.what;
}

TEST_F (ScoreFixture, TheFitScoreWeighsLanesByTheRootOfTheirNoteCounts)
{
    // Valid and of kind 1, so the 40 limit does not apply and each lane with notes scores exactly
    // the fidelity it is given.
    const auto playable = fitWith (true, false, false, 1);
    struct Case
    {
        const char* what;
        std::vector<LaneCapture> lanes;
        int score;
    };
    // 16 notes weigh 4 and 1 note weighs 1, so (80 x 4 + 20 x 1) / 5 = 68. A lane without notes
    // scores 0 whatever its fidelity, yet still weighs 1: 340 / 6 = 56.7, which rounds to 57. The
    // last case averages to 50.5 and gives 51. Without lanes the result is -1, which keeps
    // "nothing to score" apart from a score of 0.
    const Case cases[] = {
        { "no lanes", {}, -1 },
        { "80 x 16 notes and 20 x 1 note", { laneOf ("A", 16, playable, 80), laneOf ("B", 1, playable, 20) }, 68 },
        { "and a lane without notes",
          { laneOf ("A", 16, playable, 80), laneOf ("B", 1, playable, 20), laneOf ("C", 0, playable, 50) },
          57 },
        { "a half goes up", { laneOf ("A", 1, playable, 50), laneOf ("B", 1, playable, 51) }, 51 },
    };
    for (const auto& c : cases)
    {
        {
            const juce::ScopedLock sl (engine.lock);
            engine.laneCaptures = c.lanes;
        }
        // An impossible score, so a refresh that writes nothing cannot pass on the value left by
        // the previous case.
        engine.fitScore = 12345;
        engine.refreshFitScoreAtomic();
        EXPECT_EQ (engine.fitScore.load(), c.score) << c.what;
    }
}

TEST (ZorbelLaneScore, NothingToMeasureScoresZero)
{
    const auto tone = testsupport::toBuffer (testsupport::sine (220.0, rate, (int) rate, 0.3f), 2);
    const auto notes = notesAt ({ 0.2, 0.5 }, 57);
    const auto silent = [] (int channels, int samples)
    {
        juce::AudioBuffer<float> b (channels, samples);
        // JUCE does not zero the samples of a new buffer, so without this the stem would not be
        // silent.
        b.clear();
        return b;
    };
    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> buffer;
        double rate;
        std::vector<TranscribedNote> notes;
        bool drumsToo; // a silent drum stem has no onsets, so its precision counts
    };
    // In the last case the stem is 1 s long: a 0.2 s note at 0.95 s runs over the end and one at
    // 3.0 s lies wholly beyond it, so no note is left to measure.
    const Case cases[] = {
        { "no notes", tone, rate, {}, true },
        { "4095 samples", silent (2, 4095), rate, notes, true },
        { "no channel", silent (0, 44100), rate, notes, true },
        { "rate under 1 kHz", tone, 999.0, notes, true },
        { "silent stem", silent (2, 44100), rate, notes, false },
        { "every note past the end", tone, rate, notesAt ({ 0.95, 3.0 }, 57), false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (zorbel::capture::measureLaneFidelity (c.buffer, c.rate, c.notes, false), 0) << c.what;
        if (c.drumsToo)
            EXPECT_EQ (zorbel::capture::measureLaneFidelity (c.buffer, c.rate, c.notes, true), 0) << c.what << ", drums";
    }
    // The control: the tone and notes used above score high when nothing is wrong with them, so
    // the zeros come from the one thing each case changes.
    EXPECT_GT (zorbel::capture::measureLaneFidelity (tone, rate, notes, false), 90) << "the same stem and notes, measured";
}

TEST (ZorbelLaneScore, APitchedLaneScoresItsPitchAndAudibility)
{
    // An 880 Hz tone (MIDI 81) from 0.5 s to 1.5 s in 2.0 s: high enough that
    // a semitone lies outside the main lobe of even the shortest window.
    auto signal = testsupport::silence ((int) (2.0 * rate));
    const auto tone = testsupport::sine (880.0, rate, (int) rate, 0.3f);
    // One second of tone copied in at 0.5 s ends at 1.5 s, inside the 2 s buffer, and leaves half
    // a second of silence on either side.
    std::copy (tone.begin(), tone.end(), signal.begin() + (int) (0.5 * rate));
    const auto stem = testsupport::toBuffer (signal, 2);
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
        int fidelity;
    };
    // Pitch is worth 70 and audibility 30. A note a semitone off is still heard, so it keeps the
    // 30, while a note in the silence gets neither. Pitch 69 is 440 Hz, whose second harmonic is
    // the 880 Hz tone, so an octave too low counts as right. The 3 s note is read from 1.1 s to
    // 1.45 s, just before the tone stops.
    const Case cases[] = {
        { "right pitch", { { 0.6, 0.3, 81, 0.8f } }, 100 },
        { "a semitone off", { { 0.6, 0.3, 82, 0.8f } }, 30 },
        { "an octave down: its second harmonic sounds", { { 0.6, 0.3, 69, 0.8f } }, 100 },
        { "in the silence", { { 1.7, 0.2, 81, 0.8f } }, 0 },
        // p = (1/2 - 0.2) / 0.8, both audible: 70 x 0.375 + 30.
        { "half right", { { 0.6, 0.3, 81, 0.8f }, { 1.0, 0.3, 82, 0.8f } }, 56 },
        // Shorter than 0.07 s: read over 0.06 s, so still measured.
        { "a 20 ms note", { { 0.6, 0.02, 81, 0.8f } }, 100 },
        // Longer than 0.36 s: read over 0.35 s, which fits the stem and the tone.
        { "a 3 s note", { { 1.1, 3.0, 81, 0.8f } }, 100 },
        // The window runs past the stem's end: not counted at all.
        { "a note past the end does not count", { { 0.6, 0.3, 81, 0.8f }, { 1.9, 0.3, 40, 0.8f } }, 100 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorbel::capture::measureLaneFidelity (stem, rate, c.notes, false), c.fidelity) << c.what;
}

TEST (ZorbelLaneScore, ADrumLaneScoresOnsetRecallAndPrecision)
{
    const auto hits = std::vector<testsupport::DrumHit> {
        { 0.5, testsupport::Drum::kick }, { 1.0, testsupport::Drum::snare }, { 1.5, testsupport::Drum::kick },
        { 2.0, testsupport::Drum::snare }, { 2.5, testsupport::Drum::hat },  { 3.0, testsupport::Drum::kick },
    };
    const auto loop = testsupport::toBuffer (testsupport::drumPattern (hits, rate, (int) (3.5 * rate)), 2);
    struct Case
    {
        const char* what;
        std::vector<double> starts;
        int lo, hi;
    };
    // Exact values are asked only when every hit has a note. Three right notes out of six hits
    // lose recall but no precision, so they land in the middle. Starts between the hits are 0.25 s
    // from the nearest one and should match nothing; the range up to 20 leaves room for a stray
    // onset.
    const Case cases[] = {
        { "every hit", { 0.5, 1.0, 1.5, 2.0, 2.5, 3.0 }, 100, 100 },
        { "half the hits", { 0.5, 1.5, 2.5 }, 65, 85 },
        { "between the hits", { 0.75, 1.25, 1.75, 2.25 }, 0, 20 },
    };
    for (const auto& c : cases)
    {
        const int fidelity = zorbel::capture::measureLaneFidelity (loop, rate, notesAt (c.starts), true);
        EXPECT_GE (fidelity, c.lo) << c.what;
        EXPECT_LE (fidelity, c.hi) << c.what;
    }
}

TEST (ZorbelLaneScore, WithoutDetectedOnsetsADrumLaneScoresSixtyTimesRecallPlusForty)
{
    const auto stem = steppedTone ({ 0.5, 1.2, 1.9, 2.6 }, 3.2);
    struct Case
    {
        std::vector<double> starts;
        int fidelity;
    };
    // With no detected onsets the precision part stays at its full 40, so misplaced notes cost
    // recall alone. All four rises met gives 60 + 40 = 100. In the second case 0.5 and 1.2 match
    // and 0.9 and 2.2 do not, so 60 x 0.5 + 40 = 70. In the third each start is at least 0.2 s
    // from a rise, which leaves 40.
    const Case cases[] = {
        { { 0.5, 1.2, 1.9, 2.6 }, 100 },
        { { 0.5, 1.2, 0.9, 2.2 }, 70 },
        { { 0.3, 0.9, 1.6, 2.2 }, 40 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorbel::capture::measureLaneFidelity (stem, rate, notesAt (c.starts), true), c.fidelity);
    // A silent stem has no onsets either.
    EXPECT_EQ (zorbel::capture::measureLaneFidelity (testsupport::toBuffer (testsupport::silence ((int) rate), 2), rate,
                                                     notesAt ({ 0.2, 0.5 }), true),
               40);
}

TEST (ZorbelLaneScore, ADrumStemNeedsThirtyTwoBlocks)
{
    // 5 ms blocks at 44.1 kHz are 221 samples.
    for (const auto& [blocks, scored] : { std::pair { 32, true }, std::pair { 31, false } })
    {
        // 32 blocks are 7072 samples and 31 are 6851. Both are well over the 4095 samples refused
        // in an earlier test, so it is the block count that decides here. A steady tone has no
        // rise to recall, hence 40 and not more.
        const auto stem = testsupport::toBuffer (testsupport::sine (1000.0, rate, blocks * 221, 0.3f), 2);
        const int fidelity = zorbel::capture::measureLaneFidelity (stem, rate, notesAt ({ 0.01 }), true);
        EXPECT_EQ (fidelity, scored ? 40 : 0) << blocks << " blocks";
    }
}

TEST_F (ScoreFixture, MeasuringFillsTheUnmeasuredLanesOnly)
{
    const auto tone = testsupport::sine (220.0, rate, 2 * (int) rate, 0.3f);
    {
        const juce::ScopedLock sl (engine.lock);
        engine.stems = { { "Lead", testsupport::toBuffer (tone, 2), rate, false } };
        // Three notes end at 1.4 s, inside the 2 s stem. The lanes cover the three paths: to be
        // measured, already measured, and pointing at stem 4 when there is only stem 0.
        engine.laneCaptures = {
            laneOf ("Lead", 3, fitWith (true, true, false), -1, 0),
            laneOf ("Kept", 3, fitWith (true, true, false), 17, 0),
            laneOf ("Lost stem", 3, fitWith (true, true, false), -1, 4),
        };
    }
    engine.measureLaneFidelities();
    const auto lanes = engine.getLaneCaptures();
    ASSERT_EQ (lanes.size(), 3u);
    EXPECT_GT (lanes[0].fidelity, 90);
    EXPECT_EQ (lanes[1].fidelity, 17) << "measured lanes are not measured again";
    EXPECT_EQ (lanes[2].fidelity, -1) << "a lane whose stem is gone stays unmeasured";

    // A cancelled run writes nothing back.
    {
        const juce::ScopedLock sl (engine.lock);
        // Back to unmeasured, so that a cancelled run which still wrote a result would show up as
        // a changed value.
        engine.laneCaptures[0].fidelity = -1;
    }
    // The flag is not cleared again, so later measuring in this test would be cancelled too.
    engine.cancel = true;
    engine.measureLaneFidelities();
    EXPECT_EQ (engine.getLaneCaptures()[0].fidelity, -1);
}

TEST (ZorbelLaneScore, TheWriteBackSkipsLanesThatChangedMeanwhile)
{
    const auto fit = fitWith (true, true, false);
    // The lanes as they were when measuring began; results holds one fidelity for each, in the
    // same order.
    const std::vector<LaneCapture> measured { laneOf ("Bass", 4, fit, -1), laneOf ("Lead", 5, fit, -1) };
    const std::vector<int> results { 70, 80 };
    struct Case
    {
        const char* what;
        std::vector<LaneCapture> now;
        std::vector<int> fidelities;
    };
    // Lanes are matched by position, then checked by name and notes: a renamed or edited lane is
    // skipped while its neighbour still gets its result. If the number of lanes differs, positions
    // can no longer be relied on and nothing is written, not even for a Bass lane that still
    // matches. The 9 and the 3 are values already in place, which must survive the skip.
    const Case cases[] = {
        { "unchanged", measured, { 70, 80 } },
        { "renamed", { laneOf ("Bass / Low", 4, fit, -1), laneOf ("Lead", 5, fit, -1) }, { -1, 80 } },
        { "notes changed", { laneOf ("Bass", 4, fit, -1), laneOf ("Lead", 3, fit, 9) }, { 70, 9 } },
        { "a lane more", { laneOf ("Bass", 4, fit, -1), laneOf ("Lead", 5, fit, -1), laneOf ("Pad", 5, fit, -1) }, { -1, -1, -1 } },
        { "a lane less", { laneOf ("Bass", 4, fit, 3) }, { 3 } },
    };
    for (const auto& c : cases)
    {
        auto lanes = c.now;
        zorbel::capture::detail::storeFidelities (lanes, measured, results);
        std::vector<int> got;
        for (const auto& lane : lanes)
            got.push_back (lane.fidelity);
        EXPECT_EQ (got, c.fidelities) << c.what;
    }
}

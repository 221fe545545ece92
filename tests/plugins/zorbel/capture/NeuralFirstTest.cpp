// The model-first capture: where the whole song's notes split into a bass
// line and the rest.
#include "zorbel/capture/Capture.h"

#include <gtest/gtest.h>

using zorbel::capture::TranscribedNote;

namespace
{
// `count` notes cycling through the pitches from..to, a quarter second apart.
std::vector<TranscribedNote> notesIn (int from, int to, int count, double startAt = 0.0)
{
    // Each note lasts 0.2 s of its 0.25 s step, so notes of one call never overlap. The pitch
    // wraps after `to`: 64 notes from 29 to 48 go through the 20 pitches three times and then play
    // the lowest four again. A count below the width of the range leaves the top pitches out.
    std::vector<TranscribedNote> out;
    for (int i = 0; i < count; ++i)
        out.push_back ({ startAt + 0.25 * i, 0.2, from + i % (to - from + 1), 0.8f });
    return out;
}

// Puts b behind a without sorting by time. Where the order of starts matters, the result goes
// through byStart.
std::vector<TranscribedNote> joined (std::vector<TranscribedNote> a, const std::vector<TranscribedNote>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// The split is the lowest pitch of the upper part: bass notes lie strictly below it and the rest
// at or above it. Both parts start at time 0, so they sound together and pitch is what tells them
// apart.
TEST (NeuralFirst, BassSplitFallsBetweenABassLineAndTheRest)
{
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> low, high; // what must fall under and over the split
    };
    // The second case is the tightest: the bass ends at 47 and the chords start at 52, so a split
    // from 48 to 52 is right. Eight bass notes are enough; the next test has seven, which are not.
    const Case cases[] = {
        { "a walking bass under a melody", notesIn (29, 48, 64), notesIn (65, 77, 60) },
        { "a bass under chords and a melody", notesIn (31, 47, 48), joined (notesIn (52, 62, 96), notesIn (69, 79, 43)) },
        { "a bass of eight notes", notesIn (36, 43, 8), notesIn (60, 72, 40) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int split = zorbel::capture::detail::bassSplit (joined (c.low, c.high));
        for (const auto& n : c.low)
            EXPECT_LT (n.note, split);
        for (const auto& n : c.high)
            EXPECT_GE (n.note, split);
    }
}

// A split of 0 means there is no bass line, since all pitches lie at or above it. Seven low notes
// of 47 are more than a tenth but too few in number; nine of 109 are enough in number but only
// about 8 percent.
TEST (NeuralFirst, BassSplitLeavesAMelodyWhole)
{
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
    };
    const Case cases[] = {
        { "a guitar melody with many low notes", joined (notesIn (59, 60, 12), notesIn (61, 74, 52)) },
        { "a melody above the bass register", notesIn (65, 86, 70) },
        { "seven low notes under a melody", joined (notesIn (36, 42, 7), notesIn (60, 72, 40)) },
        { "low notes under a tenth of the song's", joined (notesIn (36, 43, 9), notesIn (60, 72, 100)) },
        { "no notes", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorbel::capture::detail::bassSplit (c.notes), 0) << c.what;
}

TEST (NeuralFirst, AMelodyHeardWithItsOvertonesIsStillOneLine)
{
    // Every third note of a melody also heard at an interval over it, struck
    // with it, or every note in a triad.
    const auto melody = notesIn (60, 72, 24);
    // Adds a softer note to 8 of the 24, each 0.01 s late, so struckTogether has to allow for a
    // small delay. The extras are appended behind the melody, and the sort puts them back beside
    // their notes.
    const auto withEveryThird = [&melody] (int interval)
    {
        auto out = melody;
        for (size_t i = 0; i < melody.size(); i += 3)
            out.push_back ({ melody[i].start + 0.01, 0.1, melody[i].note + interval, 0.5f });
        std::stable_sort (out.begin(), out.end(), [] (const TranscribedNote& a, const TranscribedNote& b) { return a.start < b.start; });
        return out;
    };
    std::vector<TranscribedNote> triads;
    for (const auto& n : notesIn (48, 55, 16))
        for (const int step : { 0, 4, 7 })
            triads.push_back ({ n.start, n.length, n.note + step, 0.8f });
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
        double lowest, highest;
    };
    // 12, 19 and 31 semitones are the second, third and sixth harmonics, so those pairs count as
    // one note. A fifth is no harmonic of the lower note: 8 pairs make 16 of 32 notes struck
    // together, a share of 0.5. In triads all notes are.
    const Case cases[] = {
        { "a melody", melody, 0.0, 0.0 },
        { "with octaves", withEveryThird (12), 0.0, 0.0 },
        { "with twelfths", withEveryThird (19), 0.0, 0.0 },
        { "with two octaves and a fifth", withEveryThird (31), 0.0, 0.0 },
        { "with fifths: a second part", withEveryThird (7), 0.4, 0.5 },
        { "triads", triads, 1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        const double share = zorbel::capture::detail::struckTogether (c.notes);
        EXPECT_GE (share, c.lowest) << c.what;
        EXPECT_LE (share, c.highest) << c.what;
    }
}

namespace
{
// The sort is stable, so notes that start together, as in a chord, keep the order in which they
// were added.
std::vector<TranscribedNote> byStart (std::vector<TranscribedNote> notes)
{
    std::stable_sort (notes.begin(), notes.end(), [] (const TranscribedNote& a, const TranscribedNote& b) { return a.start < b.start; });
    return notes;
}

// Block chords of three notes (G3 to E4) on every beat, held.
std::vector<TranscribedNote> blockChords (int beats, double beat = 0.5, double offset = 0.0, double length = 0.45)
{
    // Each row runs from low to high, and PartsOfNotesLeaveOnePartWhole relies on that to find the
    // top note at every third index.
    static constexpr int chords[][3] = { { 55, 59, 62 }, { 57, 60, 64 }, { 55, 60, 64 }, { 54, 57, 62 } };
    std::vector<TranscribedNote> out;
    for (int b = 0; b < beats; ++b)
        for (const int key : chords[b % 4])
            out.push_back ({ offset + beat * b, length, key, 0.7f });
    return out;
}

// A picked line between the beats, short and soft, from among the chords'
// notes up to two octaves over them.
std::vector<TranscribedNote> lineBetween (int beats, double beat = 0.5)
{
    // 62 is also a chord note, and the others lie over the chords. At the default beat a line note
    // sounds from 0.25 to 0.35 s while the chord is held to 0.45 s, so the two overlap in time and
    // differ in when they are struck.
    static constexpr int line[] = { 62, 69, 74, 79, 66, 76, 71, 81 };
    std::vector<TranscribedNote> out;
    for (int b = 0; b < beats; ++b)
        out.push_back ({ beat * b + beat / 2, 0.1, line[b % 8], 0.45f });
    return out;
}
} // namespace

// partsOfNotes gives one number for each note, in the order of its input: 0 for the chords and 1
// for the line. The size is checked first because the loop uses the same index for both lists.
TEST (NeuralFirst, PartsOfNotesFollowWhatPlaysThemNotTheRegister)
{
    // Chords and a line that share a register: no pitch splits them (the
    // line plays the chords' own notes too), how they are struck does.
    const auto chords = blockChords (32);
    const auto line = lineBetween (32);
    const auto notes = byStart (joined (chords, line));
    const auto part = zorbel::capture::detail::partsOfNotes (notes);
    ASSERT_EQ (part.size(), notes.size());
    int chordPart[2] = { 0, 0 }, linePart[2] = { 0, 0 };
    for (size_t i = 0; i < notes.size(); ++i)
    {
        // The lengths tell the test where a note came from: 0.45 s in the chords, 0.1 s in the
        // line.
        const bool inLine = notes[i].length < 0.2;
        ++(inLine ? linePart : chordPart)[part[i]];
    }
    EXPECT_EQ (chordPart[1], 0) << "chord notes with the line";
    EXPECT_EQ (linePart[0], 0) << "line notes with the chords";
    EXPECT_EQ (chordPart[0], (int) chords.size());
}

// One part means that no note is numbered 1. The stabs have the same times and length as the notes
// of lineBetween, but are three notes at once, and that alone must not make them a second part.
TEST (NeuralFirst, PartsOfNotesLeaveOnePartWhole)
{
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
    };
    // Chords whose top notes alone last longer: one part all the same.
    auto voiced = blockChords (32);
    // Index 2 and each third one after it is the top note of a chord.
    for (size_t i = 2; i < voiced.size(); i += 3)
        voiced[i].length = 0.1;
    const Case cases[] = {
        { "block chords", blockChords (32) },
        { "chords with short top notes", voiced },
        { "long chords on the beat and short stabs between", byStart (joined (blockChords (32), blockChords (32, 0.5, 0.25, 0.1))) },
        { "a line", lineBetween (40) },
        { "a melody over two octaves", notesIn (55, 79, 48) },
        { "too few notes", byStart (joined (blockChords (3), lineBetween (3))) },
        { "no notes", {} },
    };
    for (const auto& c : cases)
    {
        const auto part = zorbel::capture::detail::partsOfNotes (c.notes);
        ASSERT_EQ (part.size(), c.notes.size()) << c.what;
        EXPECT_EQ (std::count (part.begin(), part.end(), 1), 0) << c.what;
    }
}

// The name follows where the bulk of the notes lies, not the extremes: 12 of 52 notes up to 62
// leave a bass a bass, and a melody that dips to 45 stays a melody. No notes give the melody's
// name.
TEST (NeuralFirst, ALoneLineIsNamedForItsRegister)
{
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
        const char* name;
    };
    const Case cases[] = {
        { "a walking bass", notesIn (28, 47, 60), "Bass register" },
        { "a bass line reaching up to a melody's notes", joined (notesIn (31, 45, 40), notesIn (55, 62, 12)), "Bass register" },
        { "a melody", notesIn (60, 84, 60), "Melody" },
        { "a low melody", notesIn (45, 64, 40), "Melody" },
        { "no notes", {}, "Melody" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorbel::capture::detail::lineName (c.notes), juce::String (c.name)) << c.what;
}

TEST (NeuralFirst, OneLineLosesTheOvertonesHeardAsNotes)
{
    // A walking bass; every other note also heard a partial over it, softer
    // (or, as a second player's doubling would be, louder).
    const auto bass = notesIn (31, 45, 32);
    // Adds 16 notes to the 32 of the bass, each 0.02 s late. The bass has velocity 0.8, so 0.4 is
    // softer than the note below it and 0.9 is louder.
    const auto withPartials = [&bass] (int interval, float velocity)
    {
        auto out = bass;
        for (size_t i = 0; i < bass.size(); i += 2)
            out.push_back ({ bass[i].start + 0.02, 0.15, bass[i].note + interval, velocity });
        return byStart (out);
    };
    std::vector<TranscribedNote> triads;
    for (const auto& n : notesIn (48, 55, 16))
        for (const int step : { 0, 4, 7, 12 })
            triads.push_back ({ n.start, n.length, n.note + step, step == 12 ? 0.5f : 0.8f });
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
        size_t kept;
    };
    // A note goes when it is softer than the line note it is struck with and lies a harmonic over
    // it; then 32 of 48 stay. If it is louder, or a fifth, all 48 stay. The triads keep their soft
    // octaves, all 64 notes, because they are not a single line.
    const Case cases[] = {
        { "a line alone", bass, bass.size() },
        { "with softer octaves", withPartials (12, 0.4f), bass.size() },
        { "with softer twelfths", withPartials (19, 0.4f), bass.size() },
        { "with softer two octaves", withPartials (24, 0.4f), bass.size() },
        { "with louder octaves: a doubling", withPartials (12, 0.9f), bass.size() + 16 },
        { "with softer fifths: no partial", withPartials (7, 0.4f), bass.size() + 16 },
        { "chords with a soft octave on top", triads, triads.size() },
        { "no notes", {}, 0 },
    };
    for (const auto& c : cases)
    {
        const auto kept = zorbel::capture::detail::withoutLineOvertones (c.notes);
        EXPECT_EQ (kept.size(), c.kept) << c.what;
        // Whatever stays must be a note of the input with its pitch and start unchanged.
        for (const auto& n : kept)
            EXPECT_TRUE (std::any_of (c.notes.begin(), c.notes.end(), [&n] (const TranscribedNote& o)
                                      { return o.note == n.note && o.start == n.start; })) << c.what;
    }
    // What stays of a line with its octaves is the line itself.
    const auto kept = zorbel::capture::detail::withoutLineOvertones (withPartials (12, 0.4f));
    ASSERT_EQ (kept.size(), bass.size());
    for (size_t i = 0; i < bass.size(); ++i)
        EXPECT_EQ (kept[i].note, bass[i].note);
}

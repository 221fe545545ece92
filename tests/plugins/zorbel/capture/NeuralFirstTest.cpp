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
    std::vector<TranscribedNote> out;
    for (int i = 0; i < count; ++i)
        out.push_back ({ startAt + 0.25 * i, 0.2, from + i % (to - from + 1), 0.8f });
    return out;
}

std::vector<TranscribedNote> joined (std::vector<TranscribedNote> a, const std::vector<TranscribedNote>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST (NeuralFirst, BassSplitFallsBetweenABassLineAndTheRest)
{
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> low, high; // what must fall under and over the split
    };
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

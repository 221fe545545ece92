/*
 * Checks how audio becomes notes, using tones whose right answer is known in advance. The tests
 * join tones and silences into a signal, give it to the engine's transcribers as a buffer or a
 * named stem, and compare the pitches, starts and lengths that come back. The calls are direct and
 * return their notes, so no capture job or song file is involved. Many segment lengths are chosen
 * to fall on the transcriber's frame edges, so changing a rate or a length can change the expected
 * notes. The last test gives hand-written note lists to the merging step alone.
 */
#include "Signals.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include <gtest/gtest.h>

#include <cmath>

using zorbel::capture::CaptureEngine;
using zorbel::capture::Stem;
using zorbel::capture::TranscribedNote;
using testsupport::Signal;

namespace
{
// Takes fractional pitches, which the glide and vibrato signals need: 69.5 lies halfway between
// two semitones.
double hz (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

Signal tone (double midi, double rate, int numSamples, float amplitude = 0.5f)
{
    return testsupport::sine (hz (midi), rate, numSamples, amplitude);
}

Stem stemOf (const juce::String& name, const Signal& s, double rate)
{
    return { name, testsupport::toBuffer (s, 2), rate, false };
}

// Keeps order and repeats, so a comparison also catches a note that was split in two or came out
// of turn.
std::vector<int> pitches (const std::vector<TranscribedNote>& notes)
{
    std::vector<int> p;
    for (const auto& n : notes)
        p.push_back (n.note);
    return p;
}

bool hasPitch (const std::vector<TranscribedNote>& notes, int pitch)
{
    return std::any_of (notes.begin(), notes.end(), [pitch] (const TranscribedNote& n) { return n.note == pitch; });
}

// The engine is given the registry's address, so the registry must be declared first.
struct PitchFixture : ::testing::Test
{
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };
};
} // namespace

TEST_F (PitchFixture, AYinNoteNeedsFourFrames)
{
    // At 8 kHz YIN reads the first 354 samples of each 512-sample hop, so a
    // middle segment of 512 (k - 1) + 354 samples owns exactly k frames.
    const double rate = 8000.0;
    const int start = 16 * 512;
    struct Case
    {
        int frames;
        std::vector<int> notes;
    };
    for (const auto c : { Case { 3, { 60, 67 } }, Case { 4, { 60, 64, 67 } } })
    {
        SCOPED_TRACE (c.frames);
        // Four frames need 3 * 512 + 354 = 1890 samples. The middle tone then runs from 8192 to
        // 10082, and the next hop, at 10240, already lies wholly in the last tone. Three frames
        // need 1378.
        const int middle = 512 * (c.frames - 1) + 354;
        const auto s = testsupport::concat (testsupport::concat (tone (60, rate, start), tone (64, rate, middle)),
                                            tone (67, rate, 8000));
        const auto notes = engine.transcribeYin (testsupport::toBuffer (s, 2), rate);
        // The notes are indexed below, so a wrong count must stop the test here.
        ASSERT_EQ (pitches (notes), c.notes);
        EXPECT_DOUBLE_EQ (notes[0].start, 0.0);
        // The first note is 8192 / 8000 = 1.024 s long in both cases: it is not stretched over the
        // three frames that were too few to make a note.
        EXPECT_DOUBLE_EQ (notes[0].length, start / rate);
        if (c.frames == 4)
        {
            EXPECT_DOUBLE_EQ (notes[1].start, start / rate);
            EXPECT_DOUBLE_EQ (notes[1].length, 4 * 512 / rate);
        }
    }
}

TEST_F (PitchFixture, DriftAndReattackSplitNotes)
{
    const double rate = 44100.0;
    const int n = (int) (1.5 * rate);
    const auto sweep = [&] (double fromMidi, double toMidi, double vibrato)
    {
        Signal s ((size_t) n);
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            const double midi = fromMidi + (toMidi - fromMidi) * t / 1.5 + vibrato * std::sin (2.0 * M_PI * 5.0 * t);
            // The phase is summed step by step from the pitch of the moment, so the wave stays
            // continuous while its frequency moves.
            phase += 2.0 * M_PI * hz (midi) / rate;
            s[(size_t) i] = 0.5f * (float) std::sin (phase);
        }
        return s;
    };
    const auto dipped = [&] (float depth)
    {
        auto s = tone (62, rate, n);
        // A tenth of a second is turned down in the middle of one steady pitch. A factor of 0.2 is
        // -14 dB and 0.8 is -2 dB, so only the depth differs between the two dip cases.
        for (int i = (int) (0.6 * rate); i < (int) (0.7 * rate); ++i)
            s[(size_t) i] *= depth;
        return s;
    };
    struct Case
    {
        const char* what;
        Signal signal;
        std::vector<int> notes;
    };
    const Case cases[] = {
        { "vibrato of 0.3 semitone", sweep (62, 62, 0.3), { 62 } },
        { "a glide of 3 semitones", sweep (60, 63, 0.0), { 61, 62, 63 } }, // each part read at its mean
        { "a dip to -14 dB", dipped (0.2f), { 62, 62 } },
        { "a dip to -2 dB", dipped (0.8f), { 62 } },
    };
    for (const auto& c : cases)
    {
        const auto notes = engine.transcribeYin (testsupport::toBuffer (c.signal, 2), rate);
        EXPECT_EQ (pitches (notes), c.notes) << c.what;
    }
    const auto split = engine.transcribeYin (testsupport::toBuffer (dipped (0.2f), 2), rate);
    ASSERT_EQ (split.size(), 2u);
    // A frame's time is its window's start, up to 2048 samples before the attack.
    EXPECT_GE (split[1].start, 0.7 - 2048 / rate);
    EXPECT_LE (split[1].start, 0.7);
}

TEST_F (PitchFixture, ChordNotesAreAddedOnlyToSparsePolyphonicStems)
{
    // k loud notes YIN finds, then a quiet note under YIN's level gate that
    // only the spectral picker hears.
    const double rate = 22050.0;
    const auto stem = [&] (int loudNotes)
    {
        Signal s;
        // The loud notes climb by semitones from 55 and reach 62 at most. None is 76 or an octave
        // below it, so the quiet note cannot be taken for an echo of one. The gaps keep them apart
        // as separate notes.
        for (int i = 0; i < loudNotes; ++i)
            s = testsupport::concat (testsupport::concat (s, tone (55 + i, rate, (int) (0.3 * rate))),
                                     testsupport::silence ((int) (0.1 * rate)));
        s = testsupport::concat (s, testsupport::silence ((int) (0.5 * rate)));
        return testsupport::concat (s, tone (76, rate, (int) rate, 0.5f * 0.00316f)); // -50 dB
    };
    struct Case
    {
        const char* name;
        int loudNotes;
        bool quietNote;
    };
    // Seven loud notes still leave a guitar sparse and eight do not. The lead has seven as well
    // and gets no chord notes, so the stem's name decides too.
    const Case cases[] = {
        { "Guitar", 7, true }, { "GUITAR", 8, false }, { "Lead", 7, false },
        { "Mid register", 7, true }, { "Other", 5, true }, { "Piano", 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (c.loudNotes) + " notes");
        const auto notes = engine.transcribeAuto (stemOf (c.name, stem (c.loudNotes), rate));
        EXPECT_EQ (hasPitch (notes, 76), c.quietNote);
        for (int i = 0; i < c.loudNotes; ++i)
            EXPECT_TRUE (hasPitch (notes, 55 + i));
        // Notes from the second picker must be placed by start time, not put at the end of the
        // list.
        EXPECT_TRUE (std::is_sorted (notes.begin(), notes.end(),
                                     [] (const TranscribedNote& a, const TranscribedNote& b) { return a.start < b.start; }));
    }
}

TEST_F (PitchFixture, AChordNoteAnOctaveAboveASoundingNoteIsAnEcho)
{
    // The loud note ends where a spectral frame starts; the quiet one starts
    // there, still inside the loud note's time as the merge reads it.
    const double rate = 44100.0;
    // 40960 samples, or 0.93 s. The two tones follow each other without a gap, and the second is
    // 50 dB quieter.
    const int edge = 4 * 5 * 2048;
    struct Case
    {
        int interval;
        bool added;
    };
    // Level and timing are the same in all three cases, so the interval alone decides: the octave
    // is dropped, while the third and the fifth are kept.
    for (const auto c : { Case { 12, false }, Case { 4, true }, Case { 7, true } })
    {
        SCOPED_TRACE (c.interval);
        const auto s = testsupport::concat (tone (57, rate, edge), tone (57 + c.interval, rate, (int) rate, 0.5f * 0.00316f));
        const auto notes = engine.transcribeAuto (stemOf ("Piano", s, rate));
        ASSERT_FALSE (notes.empty());
        EXPECT_EQ (notes[0].note, 57);
        EXPECT_EQ (hasPitch (notes, 57 + c.interval), c.added);
    }
}

TEST_F (PitchFixture, ShortOrSilentStemsGiveNoNotes)
{
    const double rate = 44100.0;
    struct Case
    {
        const char* what;
        Stem stem;
    };
    // Apart from the silent and the empty stem, these hold a clear tone, so the length or the
    // sample rate must be what stops them. A rate that is not a finite number has to be refused
    // before times are worked out from it.
    const Case cases[] = {
        { "silence", stemOf ("Guitar", testsupport::silence (44100), rate) },
        { "shorter than one frame", stemOf ("Guitar", tone (60, rate, 1963), rate) },
        { "no channels", { "Guitar", juce::AudioBuffer<float> (), rate, false } },
        { "a NaN sample rate", stemOf ("Guitar", tone (60, rate, 44100), std::nan ("")) },
        { "an infinite sample rate", stemOf ("Guitar", tone (60, rate, 44100), HUGE_VAL) },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (engine.transcribeAuto (c.stem).empty()) << c.what;
}

TEST (ZorbelCaptureNotes, ReStrikesOfAHeldNoteAreMerged)
{
    using zorbel::capture::TranscribedNote;
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
        std::vector<TranscribedNote> merged;
    };
    // A merged note keeps the first start, the later end and the higher velocity. In the second
    // case the ends are 1.1 and 1.35, so the length becomes 0.35 and the velocity stays 0.6. In
    // the first the re-strike ends at 1.36, before 1.5, so the length stays 0.5. Overlapping notes
    // of different pitch are left alone.
    const Case cases[] = {
        { "a re-strike 60 ms in", { { 1.0, 0.5, 60, 0.6f }, { 1.06, 0.3, 60, 0.9f } }, { { 1.0, 0.5, 60, 0.9f } } },
        { "a re-strike that outlasts it", { { 1.0, 0.1, 60, 0.6f }, { 1.05, 0.3, 60, 0.5f } }, { { 1.0, 0.35, 60, 0.6f } } },
        { "a repeat 120 ms on", { { 1.0, 0.1, 60, 0.6f }, { 1.12, 0.1, 60, 0.6f } }, { { 1.0, 0.1, 60, 0.6f }, { 1.12, 0.1, 60, 0.6f } } },
        { "another pitch", { { 1.0, 0.5, 60, 0.6f }, { 1.03, 0.3, 62, 0.6f } }, { { 1.0, 0.5, 60, 0.6f }, { 1.03, 0.3, 62, 0.6f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto merged = zorbel::capture::detail::mergeRestrikes (c.notes);
        ASSERT_EQ (merged.size(), c.merged.size());
        for (size_t i = 0; i < merged.size(); ++i)
        {
            EXPECT_DOUBLE_EQ (merged[i].start, c.merged[i].start);
            // A merged length is the difference of two times and can be off by rounding, while
            // start, pitch and velocity are expected as they were given.
            EXPECT_NEAR (merged[i].length, c.merged[i].length, 1.0e-9);
            EXPECT_EQ (merged[i].note, c.merged[i].note);
            EXPECT_EQ (merged[i].velocity, c.merged[i].velocity);
        }
    }
}

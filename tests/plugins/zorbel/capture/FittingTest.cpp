// Instrument fitting: fit, fitDrums and instrumentFromFit on
// small generated stems.
#include "Signals.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using zorbel::capture::CaptureEngine;
using zorbel::capture::FitResult;
using zorbel::capture::Stem;
using zorbel::capture::TranscribedNote;

namespace
{
// The mono signal goes into a two-channel buffer, and the rate is only a label on the stem: the
// samples are not resampled, so one signal can be tested at several rates.
Stem stemOf (const juce::String& name, const testsupport::Signal& mono, double rate)
{
    Stem stem;
    stem.name = name;
    stem.sampleRate = rate;
    stem.buffer = testsupport::toBuffer (mono, 2);
    return stem;
}

// A square wave of +-1 (period 96 samples) whose level is levels[b] over
// 256-sample block b: every block's RMS is exactly its level.
testsupport::Signal blockSquare (const std::vector<float>& levels)
{
    testsupport::Signal s;
    for (float level : levels)
        for (int i = 0; i < 256; ++i)
        {
            // The phase counts from the start of the whole signal, not of the block. 256 is no
            // multiple of 96, so restarting it in each block would cut a cycle short at every
            // block edge.
            const int at = (int) s.size();
            s.push_back ((at % 96) < 48 ? level : -level);
        }
    return s;
}

// Returns the first match. A missing key records a failure without ending the test, and the -1
// that comes back matches no engine number the caller expects.
float patchValue (const FitResult& fit, const char* id)
{
    for (const auto& [key, value] : fit.patch)
        if (key == id)
            return value;
    ADD_FAILURE() << "no " << id << " in the patch";
    return -1.0f;
}

// Member order matters: JUCE is initialised before the registry and the engine and shut down after
// them, and the registry must exist before the engine takes its address and must outlive it.
struct FitFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };
};
} // namespace

TEST_F (FitFixture, ZonesComeFromAtMostTwelveNotesSpreadFromTheLowestUp)
{
    const double rate = 44100.0;
    struct Case
    {
        int distinct;
        std::vector<int> roots;
    };
    // Up to twelve pitches are all kept. Above that a whole-number stride picks them from the
    // bottom: 25 and 30 pitches both expect every second one, ending at 62 after twelve, although
    // 30 pitches run up to 69.
    const Case cases[] = {
        { 30, { 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62 } },
        { 11, { 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50 } },
        { 25, { 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.distinct);
        // Notes of 0.1 s given from the highest down; each pitch twice, the
        // second take louder, so the louder take is the zone.
        testsupport::Signal signal;
        std::vector<TranscribedNote> notes;
        // Both takes carry velocity 0.8, so only the audio can tell the louder one. The descending
        // order makes sure the ascending roots expected below do not simply follow the input.
        for (int take = 0; take < 2; ++take)
            for (int k = c.distinct - 1; k >= 0; --k)
            {
                // The start is the signal's length so far, so it must be read before the tone is
                // appended. Every note has the same tone whatever its number, so the roots have to
                // come from the notes, not from the audio's pitch.
                notes.push_back ({ signal.size() / rate, 0.1, 40 + k, 0.8f });
                // Two whole cycles per 256-sample block: every block's RMS is amplitude / sqrt 2.
                const auto tone = testsupport::sine (rate / 128.0, rate, 4410, take == 0 ? 0.1f : 0.2f);
                signal.insert (signal.end(), tone.begin(), tone.end());
            }
        // Half a second of silence at the end leaves room for the last note's quarter-second tail.
        // Without it that zone would be cut short and miss the length expected below.
        signal.resize (signal.size() + 22050, 0.0f);
        const auto fit = engine.fit (stemOf ("Keys", signal, rate), notes);
        ASSERT_TRUE (fit.valid);
        ASSERT_NE (fit.samples, nullptr);
        EXPECT_EQ (fit.samples->name, "Keys");
        std::vector<int> roots;
        for (const auto& zone : fit.samples->zones)
        {
            roots.push_back (zone.rootNote);
            EXPECT_EQ (zone.sampleRate, rate);
            // The louder take, plus a quarter second.
            EXPECT_EQ (zone.audio.getNumSamples(), 4410 + 11025);
            // The gain brings the take's RMS to 0.35: 0.2 / sqrt 2 is 0.1414, which gives about
            // 2.475. The quieter take would give about 4.95, so this also shows which take was
            // cut.
            EXPECT_NEAR (zone.gain, 0.35f / (0.2f / std::sqrt (2.0f)), 0.01f);
        }
        EXPECT_EQ (roots, c.roots);
    }
}

// A block is 256 samples, so three blocks are 768: 767 is the longest note refused and 768 the
// shortest accepted. A refused note is skipped by itself, and the fit is invalid only when no note
// is left.
TEST_F (FitFixture, NotesUnderThreeBlocksAreNotAnalysed)
{
    const double rate = 48000.0;
    const auto tone = testsupport::sine (220.0, rate, (int) rate, 0.3f);
    struct Case
    {
        int samples;
        bool valid;
    };
    for (const auto& c : { Case { 767, false }, Case { 768, true }, Case { 200, false } })
    {
        SCOPED_TRACE (c.samples);
        // The extra half sample keeps rounding from deciding the case: 768.5 / rate times rate
        // truncates to 768 even if the product comes out slightly low.
        const double length = (c.samples + 0.5) / rate;
        const std::vector<TranscribedNote> notes { { 0.1, length, 57, 0.8f }, { 0.5, length, 59, 0.8f } };
        const auto fit = engine.fit (stemOf ("Lead", tone, rate), notes);
        EXPECT_EQ (fit.valid, c.valid);
        if (! c.valid)
        {
            EXPECT_EQ (fit.summary, "No usable notes to fit.");
            EXPECT_EQ (fit.samples, nullptr);
        }
    }

    // A short note beside a long one leaves no zone.
    const std::vector<TranscribedNote> mixed { { 0.1, 767.5 / rate, 57, 0.8f }, { 0.5, 0.2, 59, 0.8f } };
    // The fit still succeeds on the long note of 0.2 s (9600 samples), and the one zone left must
    // have its root, 59, not the short note's 57.
    const auto fit = engine.fit (stemOf ("Lead", tone, rate), mixed);
    ASSERT_NE (fit.samples, nullptr);
    ASSERT_EQ (fit.samples->zones.size(), 1u);
    EXPECT_EQ (fit.samples->zones[0].rootNote, 59);

    // Silence and a note past the stem's end have nothing to analyse.
    EXPECT_EQ (engine.fit (stemOf ("Lead", testsupport::silence ((int) rate), rate), mixed).summary, "No usable notes to fit.");
    // The stem lasts one second, so a note at 5 s lies wholly outside it. An empty note list must
    // end the same way, as an invalid fit.
    EXPECT_FALSE (engine.fit (stemOf ("Lead", tone, rate), { { 5.0, 1.0, 57, 0.8f } }).valid);
    EXPECT_FALSE (engine.fit (stemOf ("Lead", tone, rate), {}).valid);
}

TEST_F (FitFixture, ASustainedNoteIsAWavetableWithTheLongestScanAndRelease)
{
    const double rate = 48000.0;
    // 375 Hz: two whole cycles per 256-sample block, so the level holds.
    testsupport::Signal saw ((size_t) (2.5 * rate));
    // The ramp has a period of 128 samples and runs from -0.3 to just under 0.3. 48000 / 128 is
    // 375 Hz, close to the 370 Hz of note 66 that is passed with it.
    for (size_t i = 0; i < saw.size(); ++i)
        saw[i] = 0.3f * (2.0f * (float) (i % 128) / 128.0f - 1.0f);
    const auto fit = engine.fit (stemOf ("Pad", saw, rate), { { 0.0, 2.0, 66, 0.9f } });
    ASSERT_TRUE (fit.valid);
    EXPECT_EQ (fit.kind, 0);
    ASSERT_NE (fit.table, nullptr);
    EXPECT_EQ (fit.table->name, "PAD");
    EXPECT_GE (fit.table->numFrames, 2);
    // The whole patch is compared, order included, so adding, dropping or moving an entry in the
    // fit breaks this test. The first entry repeats the fit's kind, 0 for a wavetable.
    const std::vector<std::pair<juce::String, float>> expected {
        { "engine", 0.0f }, { "aTable", 5.0f }, { "aOn", 1.0f },  { "bOn", 0.0f },      { "env1A", 1.0f },
        { "env1D", 400.0f }, { "env1S", 95.0f }, { "env1R", 2000.0f }, { "__posScan", 6.0f },
    };
    EXPECT_EQ (fit.patch, expected);
    EXPECT_EQ (fit.summary, "Modeled as a wavetable. Song uses sampled zones; Apply Fit loads the model.");
    // A finished fit leaves the engine's progress at 0.9, not at 1.
    EXPECT_FLOAT_EQ (engine.progress, 0.9f);
}

// Each threshold is tried with a value right on it and one just past it, so changing a strict
// comparison to one that admits equality fails here.
TEST_F (FitFixture, TheDecisionThresholdsAreStrict)
{
    // Sustain: 262 of 375 blocks at full level, then the sustain level; a
    // slow fall and a table, so only the sustain decides the Wavetable.
    for (const auto& [sustain, wavetable] : { std::pair { 0.45f, false }, std::pair { 0.46f, true } })
    {
        SCOPED_TRACE (sustain);
        std::vector<float> levels (375, 1.0f);
        // 375 blocks of 256 samples are exactly the 2 s note at 48 kHz, and the last 113, about 30
        // %, hold the sustain level. The peak is 1, so that level is also the share of the peak:
        // 0.45 is not enough for a wavetable and 0.46 is.
        std::fill (levels.begin() + 262, levels.end(), sustain);
        const auto signal = blockSquare (levels);
        const auto fit = engine.fit (stemOf ("Pad", signal, 48000.0), { { 0.0, 2.0, 69, 0.9f } });
        ASSERT_TRUE (fit.valid);
        ASSERT_NE (fit.table, nullptr);
        EXPECT_EQ (fit.kind == 0, wavetable) << fit.summary;
    }

    // Attack: the peak in block 1, so the attack is 256 / rate; a fast decay
    // rules out the hammer, so it is plucked exactly when attack < 0.025.
    std::vector<float> levels { 0.5f, 1.0f };
    while (levels.size() < 40)
        levels.push_back (levels.back() * 0.5f);
    // One signal serves both rates, so only the length of a block in seconds changes: 256 / 10240
    // is exactly 0.025 and fails the strict test, while 256 / 10241 is just under it and passes.
    // Its 40 blocks last one second at 10240 Hz.
    const auto signal = blockSquare (levels);
    for (const auto& [rate, pluck] : { std::pair { 10240.0, false }, std::pair { 10241.0, true } })
    {
        SCOPED_TRACE (rate);
        // With wavetable and hammer ruled out, an attack that is too slow for a pluck leaves kind
        // 3, the sampled zones.
        const auto fit = engine.fit (stemOf ("Guitar", signal, rate), { { 0.0, 1.0, 69, 0.9f } });
        ASSERT_TRUE (fit.valid);
        EXPECT_EQ (fit.kind, pluck ? 1 : 3) << fit.summary;
    }
}

TEST_F (FitFixture, ADecayingStiffStringIsAStringModel)
{
    const double rate = 44100.0;
    // Partials stretched as a stiff string's (B = 0.001), decaying over a
    // second: struck; partials in tune dying within a few tenths: plucked.
    struct Case
    {
        double stiffness, decaySeconds;
        int kind;
    };
    for (const auto& c : { Case { 0.001, 0.6, 2 }, Case { 0.0, 0.15, 1 } })
    {
        SCOPED_TRACE (c.stiffness);
        testsupport::Signal s ((size_t) (1.5 * rate), 0.0f);
        const double f0 = 110.0;
        for (int k = 1; k <= 8; ++k)
        {
            // Stiffness raises the upper partials more than the lower ones: with 0.001 the eighth
            // moves from 880 to about 908 Hz. With 0 every partial is an exact multiple of 110 Hz,
            // the pitch of note 45.
            const double f = k * f0 * std::sqrt (1.0 + c.stiffness * k * k);
            // Each partial starts at 0.3 / k and falls to 1/e of that after decaySeconds. After
            // 0.3 s the struck string still has about 61 % of its level, the plucked one about 14
            // %.
            for (size_t i = 0; i < s.size(); ++i)
                s[i] += (float) (0.3 / k * std::exp (-(double) i / rate / c.decaySeconds) * std::sin (2.0 * M_PI * f * i / rate));
        }
        const auto fit = engine.fit (stemOf ("Strings", s, rate), { { 0.0, 1.4, 45, 0.9f } });
        ASSERT_TRUE (fit.valid);
        EXPECT_EQ (fit.kind, c.kind) << fit.summary;
        // The patch names the engine by the same number as the kind, so the two must agree.
        EXPECT_FLOAT_EQ (patchValue (fit, "engine"), (float) c.kind);
    }
}

TEST_F (FitFixture, AnyFitWithZonesPlaysAsSampledZones)
{
    auto zones = std::make_shared<zorbel::SampleSet>();
    // One empty zone is enough, since only the presence of zones is meant to decide. The table is
    // set as well, to show that zones win over it for every kind.
    zones->zones.resize (1);
    const auto table = std::make_shared<zorbel::Wavetable>();
    for (int kind : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (kind);
        FitResult fit;
        fit.valid = true;
        fit.kind = kind;
        fit.table = table;
        fit.samples = zones;
        fit.patch = { { "env1A", 40.0f }, { "env1R", 900.0f }, { "cutoff", 3000.0f } };
        const auto instrument = CaptureEngine::instrumentFromFit (fit);
        ASSERT_NE (instrument, nullptr);
        EXPECT_EQ (instrument->kind, 3);
        // This compares pointers: the instrument shares the fit's sample set and does not copy the
        // zones.
        EXPECT_EQ (instrument->sampleSet, zones);
        // Sampled zones get a fixed envelope, which replaces the 40 and 900 given in the patch.
        EXPECT_EQ (std::make_tuple (instrument->env1A, instrument->env1D, instrument->env1S, instrument->env1R),
                   std::make_tuple (1.0f, 5.0f, 100.0f, 50.0f));
        EXPECT_EQ (instrument->cutoff, 3000.0f) << "the rest of the patch still applies";
    }
}

TEST_F (FitFixture, AnInstrumentWithoutZonesNeedsWhatItsEnginePlays)
{
    const auto table = std::make_shared<zorbel::Wavetable>();
    struct Case
    {
        const char* what;
        bool valid;
        int kind;
        bool hasTable;
        int expectedKind; // -1: no instrument
    };
    // Pluck and hammer need no table. A sample fit without zones falls back to the wavetable
    // engine, kind 0, if it has a table, while an unknown kind with a table keeps its number. The
    // invalid case is a pluck, which would otherwise give an instrument, so only the flag can
    // refuse it.
    const Case cases[] = {
        { "invalid", false, 1, true, -1 },       { "wavetable with a table", true, 0, true, 0 },
        { "wavetable without", true, 0, false, -1 }, { "pluck", true, 1, false, 1 },
        { "hammer", true, 2, false, 2 },         { "sample with a table", true, 3, true, 0 },
        { "sample without", true, 3, false, -1 }, { "unknown with a table", true, 7, true, 7 },
        { "unknown without", true, 7, false, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FitResult fit;
        fit.valid = c.valid;
        fit.kind = c.kind;
        if (c.hasTable)
            fit.table = table;
        const auto instrument = CaptureEngine::instrumentFromFit (fit);
        if (c.expectedKind < 0)
        {
            EXPECT_EQ (instrument, nullptr);
            continue;
        }
        ASSERT_NE (instrument, nullptr);
        EXPECT_EQ (instrument->kind, c.expectedKind);
    }
}

// Kind 1 needs neither table nor zones, so everything checked here comes from the patch or from
// the instrument's defaults.
TEST_F (FitFixture, APatchSetsTheInstrumentByFirstExactKey)
{
    FitResult fit;
    fit.valid = true;
    fit.kind = 1;
    fit.patch = { { "engine", 2.0f },   { "pkDamp", 12.0f },  { "pkDamp", 70.0f }, { "PKHARD", 5.0f },
                  { "fltMode", 2.9f },  { "pkPos", 80.0f },   { "__posScan", 4.5f }, { "env2S", 33.0f },
                  { "hmInharm", 7.0f } };
    const auto instrument = CaptureEngine::instrumentFromFit (fit);
    ASSERT_NE (instrument, nullptr);
    EXPECT_EQ (instrument->kind, 1) << "\"engine\" does not enter the instrument";
    EXPECT_EQ (instrument->pkDamp, 12.0f) << "the first pair wins";
    EXPECT_EQ (instrument->pkHard, 60.0f) << "keys are case-sensitive";
    // The mode is cut to a whole number, not rounded: 2.9 gives 2.
    EXPECT_EQ (instrument->fltMode, 2);
    EXPECT_EQ (instrument->pkPos, 20.0f) << "pkPos stays at its default";
    EXPECT_EQ (instrument->posScan, 4.5f);
    EXPECT_EQ (instrument->env2S, 33.0f);
    EXPECT_EQ (instrument->hmInharm, 7.0f);
    EXPECT_EQ (instrument->env1A, 3.0f) << "defaults where the patch says nothing";

    fit.patch.clear();
    // The fit stays valid without a patch, so the instrument is still built and posScan shows its
    // default of 2 in place of the 4.5 above.
    EXPECT_EQ (CaptureEngine::instrumentFromFit (fit)->posScan, 2.0f);
}

TEST_F (FitFixture, ADrumKitHasOneZonePerPieceFound)
{
    const double rate = 44100.0;
    testsupport::Signal signal ((size_t) (3 * rate), 0.0f);
    // The stem is silent except for this one sample, 10 ms after the kick at 0.5 s. Pieces whose
    // stretch is silent still get their zones, so the notes decide which zones exist.
    signal[(size_t) (0.51 * rate)] = 0.9f;
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
        juce::String summary;
        std::vector<std::pair<int, int>> zones; // root note, samples
    };
    // Zones come in the order kick, snare, hat, whatever the order of the notes, and last at most
    // 0.45, 0.35 and 0.2 s. The stem's end cuts them shorter: a kick at 2.9 s of a 3 s stem keeps
    // 0.1 s, or 4410 samples. The summary counts all hits, so five hits can make three zones.
    // Notes of other drums make none, and their message differs from the one for an empty list.
    const Case cases[] = {
        { "kick, snare and hat",
          { { 0.1, 0.3, 42, 0.5f }, { 0.4, 0.3, 36, 0.4f }, { 0.5, 0.3, 36, 0.9f }, { 0.9, 0.2, 38, 0.7f }, { 1.2, 0.2, 42, 0.5f } },
          "5 drum hits -> 3-zone kit.",
          { { 36, 19845 }, { 38, 15434 }, { 42, 8820 } } },
        // 0.35 s x 44100 truncates to 15434.
        { "snare only", { { 0.2, 0.2, 38, 0.6f }, { 0.7, 0.2, 38, 0.6f } }, "2 drum hits -> 1-zone kit.", { { 38, 15434 } } },
        { "hit near the end", { { 2.9, 0.2, 36, 0.6f } }, "1 drum hits -> 1-zone kit.", { { 36, 4410 } } },
        { "no kick, snare or hat", { { 0.2, 0.2, 37, 0.6f }, { 0.7, 0.2, 49, 0.6f } }, "No drum hits strong enough to cut.", {} },
        { "no notes", {}, "No drum hits found.", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto fit = engine.fitDrums (stemOf ("Drums", signal, rate), c.notes);
        EXPECT_EQ (fit.summary, c.summary);
        EXPECT_EQ (fit.valid, ! c.zones.empty());
        if (c.zones.empty())
        {
            EXPECT_EQ (fit.samples, nullptr);
            continue;
        }
        EXPECT_EQ (fit.kind, 3);
        ASSERT_NE (fit.samples, nullptr);
        EXPECT_EQ (fit.samples->name, "Drums KIT");
        std::vector<std::pair<int, int>> zones;
        for (const auto& zone : fit.samples->zones)
            zones.emplace_back (zone.rootNote, zone.audio.getNumSamples());
        EXPECT_EQ (zones, c.zones);
    }

    // The loudest kick is the one cut: its click sits at the zone's start,
    // and the zone is scaled to a peak of 0.5.
    const auto fit = engine.fitDrums (stemOf ("Drums", signal, rate), cases[0].notes);
    // The kick comes first in the zone order, so index 0 is the kick. The reference points into
    // the fit's sample set, so the fit must be kept in a variable while it is used.
    const auto& kick = fit.samples->zones[0];
    EXPECT_FLOAT_EQ (kick.gain, 0.5f / 0.9f);
    // A stem of 255 samples, one short of a block, gives the same message as an empty note list,
    // although five notes are passed.
    EXPECT_EQ (engine.fitDrums (stemOf ("Drums", testsupport::silence (255), rate), cases[0].notes).summary,
               "No drum hits found.");
}

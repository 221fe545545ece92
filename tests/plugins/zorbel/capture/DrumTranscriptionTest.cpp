#include "RunTool.h"
#include "Signals.h"

#include "tools/common/Speech.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using zorbel::capture::CaptureEngine;
using zorbel::capture::Stem;
using zorbel::capture::TranscribedNote;
using testsupport::Drum;
using testsupport::Signal;

namespace
{
constexpr double rate = 44100.0;

Stem drumStem (const Signal& s)
{
    Stem stem;
    stem.name = "Drums";
    stem.sampleRate = rate;
    stem.buffer = testsupport::toBuffer (s, 2);
    return stem;
}

std::vector<int> pitches (const std::vector<TranscribedNote>& notes)
{
    std::vector<int> p;
    for (const auto& n : notes)
        p.push_back (n.note);
    return p;
}

// A low tone that starts like a kick but does not die away.
Signal heldLowTone (int numSamples, int start)
{
    auto s = testsupport::sine (60.0, rate, numSamples, 0.1f);
    std::fill (s.begin(), s.begin() + start, 0.0f);
    return s;
}

// 60 ms of white noise dying away from start on.
Signal noiseBurst (int numSamples, int start)
{
    auto s = testsupport::noise (numSamples, 0.5f);
    for (int i = 0; i < numSamples; ++i)
        s[(size_t) i] *= i < start ? 0.0f : std::exp (-(float) (i - start) / (0.015f * (float) rate));
    return s;
}

struct DrumFixture : ::testing::Test
{
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };
};
} // namespace

TEST_F (DrumFixture, EachHitGetsItsClassAtItsOnset)
{
    struct Case
    {
        Drum drum;
        int note;
    };
    for (const auto c : { Case { Drum::kick, 36 }, Case { Drum::snare, 38 }, Case { Drum::hat, 42 } })
    {
        SCOPED_TRACE (c.note);
        const auto notes = engine.transcribeDrums (drumStem (testsupport::drumPattern ({ { 0.3, c.drum } }, rate, 44100)), 0.0f);
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].note, c.note);
        EXPECT_NEAR (notes[0].start, 0.3, 0.025);
        EXPECT_GE (notes[0].velocity, 0.2f);
        EXPECT_LE (notes[0].velocity, 1.0f);
    }
}

TEST_F (DrumFixture, StemsUnder4096SamplesAreNotAnalysed)
{
    const auto hit = testsupport::drumPattern ({ { 1024 / rate, Drum::snare } }, rate, 4096);
    EXPECT_EQ (pitches (engine.transcribeDrums (drumStem (hit), 0.0f)), std::vector<int> { 38 });
    const Signal shorter (hit.begin(), hit.end() - 1);
    EXPECT_TRUE (engine.transcribeDrums (drumStem (shorter), 0.0f).empty());
}

TEST_F (DrumFixture, OddSampleRatesGiveNoNotes)
{
    for (const double odd : { 0.0, -44100.0, std::nan (""), HUGE_VAL })
    {
        auto stem = drumStem (testsupport::drumPattern ({ { 0.3, Drum::snare } }, rate, 44100));
        stem.sampleRate = odd;
        EXPECT_TRUE (engine.transcribeDrums (stem, 0.0f).empty()) << odd;
    }
}

TEST_F (DrumFixture, AStemFarUnderTheMixIsIgnored)
{
    const auto stem = drumStem (testsupport::drumPattern ({ { 0.2, Drum::snare }, { 0.6, Drum::kick } }, rate, 44100));
    const double level = zorbel::capture::detail::summedChannelRms (stem.buffer);
    struct Case
    {
        const char* what;
        float mixLevel;
        size_t notes;
    };
    const Case cases[] = {
        { "3.4 % of the mix", (float) (level / 0.034), 0 },
        { "3.6 % of the mix", (float) (level / 0.036), 2 },
        { "no mix level", 0.0f, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (engine.transcribeDrums (stem, c.mixLevel).size(), c.notes) << c.what;
}

TEST_F (DrumFixture, HitsOfOneDrumCloserThan90MsCountOnce)
{
    struct Case
    {
        const char* what;
        Signal stem;
        std::vector<int> notes;
    };
    const int n = 44100;
    const Case cases[] = {
        { "snares 60 ms apart", testsupport::drumPattern ({ { 0.3, Drum::snare }, { 0.36, Drum::snare } }, rate, n), { 38 } },
        { "snares 150 ms apart", testsupport::drumPattern ({ { 0.3, Drum::snare }, { 0.45, Drum::snare } }, rate, n), { 38, 38 } },
        // The held tone is a candidate but no kick; it still blocks what follows.
        // Each drum has its own band: a held low tone blocks no snare.
        { "a snare 60 ms after a held low tone",
          testsupport::mix (heldLowTone (n, 13230), testsupport::drumPattern ({ { 0.36, Drum::snare } }, rate, n)), { 38 } },
        { "a kick under a hi-hat", testsupport::drumPattern ({ { 0.3, Drum::kick }, { 0.3, Drum::hat } }, rate, n), { 36, 42 } },
        { "a kick 60 ms before a snare", testsupport::drumPattern ({ { 0.3, Drum::kick }, { 0.36, Drum::snare } }, rate, n), { 36, 38 } },
        { "a snare 150 ms after a held low tone",
          testsupport::mix (heldLowTone (n, 13230), testsupport::drumPattern ({ { 0.45, Drum::snare } }, rate, n)), { 38 } },
        { "a decaying kick", testsupport::drumPattern ({ { 0.3, Drum::kick } }, rate, n), { 36 } },
        { "a held low tone", heldLowTone (n, 13230), {} },
        // White noise rises as much per bin everywhere, so mostly above 6
        // kHz: a cymbal, whose spill into the snare's band makes no snare.
        { "a burst of white noise", noiseBurst (n, 13230), { 42 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pitches (engine.transcribeDrums (drumStem (c.stem), 0.0f)), c.notes) << c.what;
}

// A General MIDI groove played by a sound font's own kit: hi-hats on every
// eighth, kicks under some of them, snares (or side sticks, which count as
// snares) on the back beats, and in every other bar a kick and a snare
// struck together. Empty when fluidsynth or the font is missing.
struct KitGroove
{
    juce::AudioBuffer<float> audio;
    std::map<int, std::vector<double>> hits; // seconds, by note
};

KitGroove renderGroove (const juce::String& font, int snareNote, const juce::File& dir)
{
    constexpr double bpm = 110.0, ticksPerQuarter = 480.0, eighth = ticksPerQuarter / 2.0;
    KitGroove groove;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60.0e6 / bpm)), 0.0);
    const auto strike = [&] (int note, int velocity, double tick)
    {
        track.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) velocity), tick);
        track.addEvent (juce::MidiMessage::noteOff (10, note), tick + eighth / 2.0);
        groove.hits[note].push_back (tick / ticksPerQuarter * 60.0 / bpm);
    };
    constexpr int bars = 8;
    for (int e = 0; e < bars * 8; ++e)
    {
        const double tick = 0.5 * bpm / 60.0 * ticksPerQuarter + e * eighth; // the groove starts at 0.5 s
        strike (42, e % 2 == 0 ? 90 : 70, tick);
        const int inBar = e % 8, bar = e / 8;
        if (inBar == 0 || inBar == 5 || (bar % 2 == 1 && inBar == 6))
            strike (36, 110, tick);
        if (inBar == 2 || inBar == 6)
            strike (snareNote, 105, tick);
    }
    const double end = (0.5 + bars * 4 * 60.0 / bpm + 1.0) * bpm / 60.0 * ticksPerQuarter;
    track.addEvent (juce::MidiMessage::endOfTrack(), end);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote ((int) ticksPerQuarter);
    midi.addTrack (track);
    {
        juce::FileOutputStream out (dir.getChildFile ("groove.mid"));
        if (! out.openedOk() || ! midi.writeTo (out))
            return {};
    }
    const auto made = testsupport::runTool ("fluidsynth", { "-ni", "-q", "-g", "0.5", "-r", "48000", "-O", "float", "-T", "wav",
                                                            "-F", "groove.wav", font, "groove.mid" },
                                            dir);
    double rate = 0.0;
    juce::String error;
    if (made.exitCode == 0)
        groove.audio = quorvi::readAudioFile (dir.getChildFile ("groove.wav"), rate, error);
    if (rate != 48000.0)
        groove.audio = {};
    return groove;
}

// The share of `truth` found by `found` and of `found` that is true, each
// hit matched once within 50 ms.
std::pair<double, double> recallAndPrecision (const std::vector<double>& truth, const std::vector<double>& found)
{
    std::vector<bool> used (found.size(), false);
    int matched = 0;
    for (const double t : truth)
        for (size_t i = 0; i < found.size(); ++i)
            if (! used[i] && std::abs (found[i] - t) <= 0.05)
            {
                used[i] = true;
                ++matched;
                break;
            }
    return { truth.empty() ? 0.0 : (double) matched / (double) truth.size(),
             found.empty() ? 0.0 : (double) matched / (double) found.size() };
}

TEST_F (DrumFixture, KickSnareAndHiHatOfTwoGeneralMidiKitsAreToldApart)
{
    // Each font's kit sounds its own way (the small one's hi-hat hardly
    // reaches above 10 kHz); hits struck together are each found. A side
    // stick is a short click, so a kick struck with a hi-hat (a low thump
    // and a click at once) must not read as a kick and a snare.
    struct Kit
    {
        const char* font;
        int snareNote;
    };
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-kits-" + juce::Uuid().toString());
    ASSERT_TRUE (dir.createDirectory());
    for (const auto kit : { Kit { "/usr/share/sounds/sf2/FluidR3_GM.sf2", 38 }, Kit { "/usr/share/sounds/sf2/TimGM6mb.sf2", 38 },
                            Kit { "/usr/share/sounds/sf2/TimGM6mb.sf2", 37 } })
    {
        SCOPED_TRACE (juce::String (kit.font) + ", snare " + juce::String (kit.snareNote));
        const auto groove = renderGroove (kit.font, kit.snareNote, dir);
        ASSERT_GT (groove.audio.getNumSamples(), 48000 * 10) << "fluidsynth and the sound fonts (scripts/setup.sh)";
        Stem stem;
        stem.name = "Drums";
        stem.sampleRate = 48000.0;
        stem.buffer = groove.audio;
        EXPECT_TRUE (zorbel::capture::detail::passesDrumCheck (groove.audio, 48000.0)) << "no Drums lane for this kit";
        std::map<int, std::vector<double>> found;
        for (const auto& note : engine.transcribeDrums (stem, 0.0f))
            found[note.note].push_back (note.start);
        // Every kick and snare is found, and no kick or hi-hat reads as a
        // snare; a hi-hat struck with a kick or a snare is mostly under it:
        // half of these hi-hats are.
        struct Class
        {
            int played, written;
            double leastF1;
        };
        for (const auto c : { Class { 36, 36, 0.95 }, Class { kit.snareNote, 38, 0.95 }, Class { 42, 42, 0.65 } })
        {
            const auto [recall, precision] = recallAndPrecision (groove.hits.at (c.played), found[c.written]);
            const double f1 = recall + precision > 0.0 ? 2.0 * recall * precision / (recall + precision) : 0.0;
            EXPECT_GE (f1, c.leastF1) << "note " << c.played << ": recall " << recall << ", precision " << precision;
        }
    }
    dir.deleteRecursively();
}

TEST (ZorbelTempo, BpmFromNoteOnsets)
{
    const auto grid = [] (double spacing, int count)
    {
        std::vector<TranscribedNote> notes;
        for (int i = 0; i < count; ++i)
            notes.push_back ({ 0.2 + i * spacing, 0.1, 38, 0.8f });
        return notes;
    };
    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
        double bpm;
    };
    const Case cases[] = {
        { "three notes", grid (0.4, 3), 120.0 },
        { "all at once", grid (0.0, 8), 70.0 },
        { "gaps over 4 s", grid (4.5, 6), 70.0 },
        { "sixteenths at 120", grid (0.125, 32), 120.0 },
        { "eighths at 120", grid (0.25, 16), 120.0 },
        { "quarters at 120", grid (0.5, 16), 120.0 },
        { "quarters at 100", grid (0.6, 16), 100.0 },
        { "quarters at 140", grid (60.0 / 140.0, 16), 140.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CaptureEngine::bpmFromNotes (c.notes), c.bpm) << c.what;
}

TEST (ZorbelTempo, TheSongsPulseGivesItsQuarterNoteTempoOrTwiceOrHalfIt)
{
    // A host's tempo counts quarter notes: twice or half it still puts the
    // grid on the beats, a dotted beat (x2/3) or a third more does not. Bars
    // of kick, snare and eighth hi-hats over and over, some swung, with a
    // held bass tone under them; 6/8 and 12/8 bars put the kick and snare on
    // dotted quarters, and their tempo is still the quarter note's.
    struct Case
    {
        double bpm, swing;
        int eighthsPerBar; // 8: 4/4 (kicks on 1 and 3, snares on 2 and 4); 6 or 12: kick, snare every three eighths
    };
    const Case cases[] = { { 84.0, 0.5, 8 }, { 100.0, 0.5, 8 }, { 126.0, 0.5, 8 }, { 92.0, 0.64, 8 }, { 143.0, 0.5, 8 },
                           { 100.0, 0.5, 6 }, { 150.0, 0.5, 6 }, { 120.0, 0.5, 12 }, { 84.0, 0.5, 12 } };
    for (const auto c : cases)
    {
        SCOPED_TRACE (juce::String (c.bpm) + " BPM, " + juce::String (c.eighthsPerBar) + " eighths a bar");
        const double beat = 60.0 / c.bpm, eighth = beat / 2.0, bar = c.eighthsPerBar * eighth;
        std::vector<testsupport::DrumHit> hits;
        for (double at = 0.0; at < 19.0; at += bar)
        {
            for (int e = 0; e < c.eighthsPerBar; ++e)
            {
                const double t = at + (e / 2 + (e % 2 == 1 ? c.swing : 0.0)) * beat;
                hits.push_back ({ t, Drum::hat });
                if (c.eighthsPerBar == 8 && e % 2 == 0)
                    hits.push_back ({ t, e % 4 == 0 ? Drum::kick : Drum::snare });
                else if (c.eighthsPerBar != 8 && e % 3 == 0)
                    hits.push_back ({ t, e % 6 == 0 ? Drum::kick : Drum::snare });
            }
        }
        const int n = (int) (20.0 * rate);
        const auto song = testsupport::mix (testsupport::drumPattern (hits, rate, n), testsupport::sine (55.0, rate, n, 0.1f));
        const double found = zorbel::capture::detail::tempoOfSong (testsupport::toBuffer (song, 2), rate);
        bool right = false;
        for (const double multiple : { 1.0, 2.0, 0.5 })
            right = right || std::abs (found / (c.bpm * multiple) - 1.0) <= 0.02;
        EXPECT_TRUE (right) << found;
    }
    const auto quiet = testsupport::silence ((int) (20.0 * rate));
    EXPECT_EQ (zorbel::capture::detail::tempoOfSong (testsupport::toBuffer (quiet, 2), rate), 0.0) << "no pulse";
    const auto shortSong = testsupport::noise ((int) (5.0 * rate), 0.3f);
    EXPECT_EQ (zorbel::capture::detail::tempoOfSong (testsupport::toBuffer (shortSong, 2), rate), 0.0) << "under six seconds";
}

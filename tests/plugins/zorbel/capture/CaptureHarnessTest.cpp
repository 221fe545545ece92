// The capture commands of zorbel-harness on generated files, through the
// built program as a user runs it.
#include "RunTool.h"
#include "Signals.h"

#include "tools/common/Speech.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

using testsupport::Drum;
using testsupport::Signal;

namespace
{
// The rate of every generated signal and of the files Folder writes, so sample counts and expected
// times in the tests derive from it.
constexpr double rate = 44100.0;

// A temporary folder that lasts as long as the test. The random name keeps tests running side by
// side apart, and the destructor deletes the folder with everything the harness wrote there.
struct Folder
{
    Folder()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-capture-" + juce::Uuid().toString());
        root.createDirectory();
    }
    ~Folder() { root.deleteRecursively(); }

    // Returns the bare name, not the full path, because harness runs with this folder as its
    // working directory. Both channels must be equally long, as the buffer is sized from left. A
    // failed write is recorded as a test failure, yet the name is still returned.
    juce::String write (const juce::String& name, const Signal& left, const Signal& right)
    {
        juce::AudioBuffer<float> audio (2, (int) left.size());
        audio.copyFrom (0, 0, left.data(), (int) left.size());
        audio.copyFrom (1, 0, right.data(), (int) right.size());
        juce::String error;
        EXPECT_TRUE (quorvi::writeWavFile (root.getChildFile (name), audio, rate, error)) << error;
        return name;
    }
    juce::String write (const juce::String& name, const Signal& mono) { return write (name, mono, mono); }

    juce::File root;
};

testsupport::ToolRun harness (const juce::StringArray& args, const juce::File& cwd)
{
    return testsupport::runTool (ZORBEL_HARNESS, args, cwd, false, 120000);
}

// Values of every "key: value" line with that key, in order.
juce::StringArray valuesOf (const juce::String& output, const juce::String& key)
{
    juce::StringArray values;
    // The ": " belongs to the match, so asking for "stem" does not pick up "stems: " lines, nor
    // "song" the "songlane: " ones. The value is all that follows the first ": ", including later
    // colons.
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (key + ": "))
            values.add (line.fromFirstOccurrenceOf (": ", false, false));
    return values;
}

// Maps stem names to levels. A line "stem: Bass register rms_db=-12.5" gives "Bass register" and
// -12.5; cutting at the rms_db mark and not at a space keeps names of several words whole.
std::map<juce::String, float> stemLevels (const juce::String& output)
{
    std::map<juce::String, float> levels;
    for (const auto& v : valuesOf (output, "stem"))
        levels[v.upToLastOccurrenceOf (" rms_db=", false, false)] = v.fromLastOccurrenceOf ("rms_db=", false, false).getFloatValue();
    return levels;
}

// One printed note: start and length in seconds, pitch as a MIDI number.
struct Note
{
    double start, length;
    int pitch;
};

// Splits each note line at spaces, so "note: 0.2 0.4 57" becomes start 0.2, length 0.4 and pitch
// 57. JUCE returns an empty string for a missing field, which reads as 0 here and then fails the
// caller's comparison.
std::vector<Note> notesOf (const juce::String& output)
{
    std::vector<Note> notes;
    for (const auto& v : valuesOf (output, "note"))
    {
        const auto f = juce::StringArray::fromTokens (v, " ", "");
        notes.push_back ({ f[0].getDoubleValue(), f[1].getDoubleValue(), f[2].getIntValue() });
    }
    return notes;
}

// Equal temperament around A 440 at MIDI 69; twelve steps double or halve the frequency, so 57
// gives 220 Hz.
double hz (int midi) { return 440.0 * std::pow (2.0, (midi - 69) / 12.0); }

// A loop of kicks on beats 1 and 3, snares on 2 and 4 and hats between the beats.
std::vector<testsupport::DrumHit> drumLoop (double bpm, int bars, double lead)
{
    // Hits are added in time order, which lets a test compare hit i with transcribed note i. At
    // 120 bpm a beat is 0.5 s, so two bars give 8 beats and 16 hits, starting at lead and ending
    // with a hat 3.75 s later.
    std::vector<testsupport::DrumHit> hits;
    const double beat = 60.0 / bpm;
    for (int b = 0; b < 4 * bars; ++b)
    {
        hits.push_back ({ lead + b * beat, b % 2 == 0 ? Drum::kick : Drum::snare });
        hits.push_back ({ lead + (b + 0.5) * beat, Drum::hat });
    }
    return hits;
}

// Sawtooth notes one after another, each held at full level for `seconds`.
Signal sawNotes (const std::vector<int>& pitches, double seconds)
{
    Signal s;
    for (int pitch : pitches)
    {
        double phase = 0.0;
        const int n = (int) (seconds * rate);
        for (int i = 0; i < n; ++i)
        {
            phase = std::fmod (phase + hz (pitch) / rate, 1.0);
            // Ramps the first and last 200 samples, about 4.5 ms, so that neighbouring notes meet
            // near zero. A hard edge would add a click, which could pass for a drum hit or a false
            // onset.
            const float edge = (float) std::min ({ 1.0, i / 200.0, (n - i) / 200.0 });
            s.push_back (0.3f * edge * (float) (2.0 * phase - 1.0));
        }
    }
    return s;
}

// Plucked strings (Karplus-Strong): a noise burst in a loop that loses its
// highs and level on every pass.
Signal pluckedNotes (const std::vector<int>& pitches, double seconds)
{
    Signal s;
    uint32_t seed = 3;
    for (int pitch : pitches)
    {
        // The loop length sets the pitch: MIDI 48 is about 130.8 Hz, so 44100 / 130.8 rounds to
        // 337 samples. A new seed for each note gives every pluck its own noise while the file
        // stays the same from run to run.
        auto loop = testsupport::noise ((int) std::round (rate / hz (pitch)), 1.0f, seed++);
        size_t at = 0;
        for (int i = 0; i < (int) (seconds * rate); ++i)
        {
            const float v = loop[at];
            // Averaging with the next sample dulls the highs, and the factor 0.996 lowers the
            // level a little on each pass. The old value v has to be read first, since this line
            // overwrites it.
            loop[at] = 0.996f * 0.5f * (v + loop[(at + 1) % loop.size()]);
            at = (at + 1) % loop.size();
            s.push_back (0.4f * v);
        }
    }
    return s;
}
} // namespace

TEST (ZorbelCaptureHarness, EachSourceLandsInItsOwnStem)
{
    Folder folder;
    const int n = 3 * (int) rate;
    Signal clicks ((size_t) n, 0.0f);
    // Single-sample clicks every 0.25 s from 0.1 s on, twelve in 3 s. Each spreads over the whole
    // spectrum for an instant, which makes it a drum and not a tone of some register.
    for (int i = (int) (0.1 * rate); i < n; i += (int) (0.25 * rate))
        clicks[(size_t) i] = 0.9f;
    struct Case
    {
        const char* file;
        Signal signal;
        const char* stem;
    };
    const Case cases[] = {
        { "100.wav", testsupport::sine (100.0, rate, n, 0.3f), "Bass register" },
        { "600.wav", testsupport::sine (600.0, rate, n, 0.3f), "Mid register" },
        { "5000.wav", testsupport::sine (5000.0, rate, n, 0.3f), "High register" },
        { "clicks.wav", clicks, "Drums" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto run = harness ({ "separate", folder.write (c.file, c.signal) }, folder.root);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto levels = stemLevels (run.output);
        ASSERT_EQ (levels.size(), 4u) << run.output;
        // The expected stem must lead each of the others by 10 dB, roughly three times their
        // amplitude. Comparing levels within one run keeps the test free of absolute loudness.
        for (const auto& [name, db] : levels)
            if (name != c.stem)
                EXPECT_GE (levels.at (c.stem) - db, 10.0f) << name << "\n" << run.output;
    }
}

TEST (ZorbelCaptureHarness, SeparateWritesTheStemsAtTheSongsLengthAndTheirRates)
{
    Folder folder;
    const auto song = testsupport::mix (testsupport::sine (100.0, rate, 20000, 0.3f), testsupport::noise (20000, 0.05f));
    const auto run = harness ({ "separate", folder.write ("song.wav", song, testsupport::scaled (song, -6.0f)), "--out", "stems" },
                              folder.root);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The bass register is kept at an eighth of the song's rate, the middle
    // at a quarter.
    for (const auto& [name, decimation] : { std::pair { "Bass register", 8 }, std::pair { "Mid register", 4 },
                                            std::pair { "High register", 1 }, std::pair { "Drums", 1 } })
    {
        double fileRate = 0.0;
        juce::String error;
        const auto stem = quorvi::readAudioFile (folder.root.getChildFile ("stems").getChildFile (juce::String (name) + ".wav"),
                                                 fileRate, error);
        EXPECT_EQ (stem.getNumChannels(), 2) << name << ": " << error;
        // From 20000 samples the bass keeps 2500 and the middle 5000, while the other two keep
        // them all.
        EXPECT_EQ (stem.getNumSamples(), 20000 / decimation) << name;
        // A WAV header stores a whole number of hertz, so the bass rate 44100 / 8 = 5512.5 reads
        // back as 5512. The middle's 11025 is exact.
        EXPECT_EQ (fileRate, std::floor (rate / decimation)) << name;
    }
}

TEST (ZorbelCaptureHarness, BadFilesAndUsageAreReported)
{
    Folder folder;
    folder.root.getChildFile ("text.wav").replaceWithText ("not audio");
    folder.write ("short.wav", testsupport::sine (440.0, rate, 8191, 0.3f));
    struct Case
    {
        const char* what;
        juce::StringArray args;
        int exitCode;
        const char* says;
    };
    // Exit code 2 stands for a mistake in the arguments and 1 for a file that could not be used.
    // The usage cases name files that do not exist and still expect 2, so arguments must be
    // checked before a file is opened.
    const Case cases[] = {
        { "no file", { "separate" }, 2, "FILE is required" },
        { "two files", { "tempo", "a.wav", "b.wav" }, 2, "unexpected argument b.wav" },
        { "tempo takes no name", { "tempo", "a.wav", "--name", "x" }, 2, "unknown option --name" },
        { "missing file", { "transcribe", "missing.wav" }, 1, "message: Couldn't read" },
        { "not audio", { "separate", "text.wav" }, 1, "message: Couldn't read" },
        { "too short to split", { "separate", "short.wav" }, 1, "message: No stems" },
    };
    for (const auto& c : cases)
    {
        const auto run = harness (c.args, folder.root);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.what << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.what << "\n" << run.output;
    }
}

TEST (ZorbelCaptureHarness, AMelodyTranscribesNoteForNote)
{
    Folder folder;
    const int melody[] = { 57, 60, 62, 64, 65, 67, 69, 72 };
    Signal s = testsupport::silence ((int) (0.2 * rate));
    // Each tone lasts 0.4 s and is followed by 0.1 s of silence, so notes start every 0.5 s after
    // the first 0.2 s; the third one is due at 1.2 s.
    for (int pitch : melody)
        s = testsupport::concat (testsupport::concat (s, testsupport::sine (hz (pitch), rate, (int) (0.4 * rate), 0.4f)),
                                 testsupport::silence ((int) (0.1 * rate)));
    const auto run = harness ({ "transcribe", folder.write ("melody.wav", s) }, folder.root);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto notes = notesOf (run.output);
    ASSERT_EQ (notes.size(), 8u) << run.output;
    EXPECT_EQ (valuesOf (run.output, "notes"), juce::StringArray ("8"));
    for (size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (notes[i].pitch, melody[i]);
        EXPECT_NEAR (notes[i].start, 0.2 + 0.5 * (double) i, 0.03);
        EXPECT_NEAR (notes[i].length, 0.4, 0.06);
    }
}

TEST (ZorbelCaptureHarness, ADrumLoopTranscribesHitForHit)
{
    Folder folder;
    const auto hits = drumLoop (120.0, 2, 0.25);
    // The last hat falls at 0.25 + 7.5 * 0.5 = 4.0 s, so 4.5 s leaves it half a second to ring
    // out.
    const auto loop = testsupport::drumPattern (hits, rate, (int) (4.5 * rate));
    const auto run = harness ({ "transcribe", folder.write ("loop.wav", loop), "--drums" }, folder.root);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto notes = notesOf (run.output);
    ASSERT_EQ (notes.size(), hits.size()) << run.output;
    for (size_t i = 0; i < hits.size(); ++i)
    {
        SCOPED_TRACE (i);
        // 36, 38 and 42 are the General MIDI numbers for bass drum, snare and closed hi-hat.
        EXPECT_EQ (notes[i].pitch, hits[i].drum == Drum::kick ? 36 : hits[i].drum == Drum::snare ? 38 : 42);
        EXPECT_NEAR (notes[i].start, hits[i].time, 0.025);
    }
}

TEST (ZorbelCaptureHarness, TempoOfDrumLoops)
{
    Folder folder;
    for (const int bpm : { 100, 140 })
    {
        // Room for eight beats plus half a second: 5.3 s at 100 bpm and about 3.9 s at 140. With
        // the hats between the beats, hits come at twice the tempo, so a count of hits would
        // report 200 for the first loop; the exact comparison below catches such doubling.
        const auto loop = testsupport::drumPattern (drumLoop (bpm, 2, 0.1), rate, (int) ((0.5 + 8 * 60.0 / bpm) * rate));
        const auto file = folder.write ("loop" + juce::String (bpm) + ".wav", loop);
        const auto run = harness ({ "tempo", file, "--drums" }, folder.root);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (valuesOf (run.output, "bpm"), juce::StringArray (juce::String (bpm))) << run.output;
    }
}

TEST (ZorbelCaptureHarness, FitMakesTheInstrumentTheSoundCallsFor)
{
    Folder folder;
    const auto loop = testsupport::drumPattern (drumLoop (120.0, 2, 0.25), rate, (int) (4.5 * rate));
    struct Case
    {
        const char* what;
        juce::String file;
        juce::StringArray options;
        juce::StringArray kinds; // any of these
        juce::String summary;    // when not empty
        bool table;              // at least two captured frames
    };
    // The kit has three zones because the loop uses kick, snare and hat, and 16 hits because two
    // bars hold 8 beats and 8 hats. A pluck may come out as either of two kinds. Silence still
    // exits with 0, since a fit that finds nothing is a result and not an error.
    const Case cases[] = {
        { "sustained saws", folder.write ("saw.wav", sawNotes ({ 48, 52, 55, 60 }, 2.0)), {}, { "0" }, {}, true },
        { "plucked strings", folder.write ("pluck.wav", pluckedNotes ({ 48, 52, 55, 60, 64, 67 }, 1.0)), {}, { "1", "2" }, {}, false },
        { "a drum loop", folder.write ("loop.wav", loop), { "--drums" }, { "3" }, "16 drum hits -> 3-zone kit.", false },
        { "silence", folder.write ("silence.wav", testsupport::silence (3 * (int) rate)), {}, { "0" }, "No usable notes to fit.", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray args { "fit", c.file };
        args.addArray (c.options);
        const auto run = harness (args, folder.root);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto fit = valuesOf (run.output, "fit");
        ASSERT_EQ (fit.size(), 1) << run.output;
        // Fields are read by position: valid first, kind second, table_frames fourth. A change to
        // the order of the harness's fit line has to be made here as well.
        const auto fields = juce::StringArray::fromTokens (fit[0], " ", "");
        EXPECT_TRUE (c.kinds.contains (fields[1].fromFirstOccurrenceOf ("kind=", false, false))) << run.output;
        if (c.summary.isNotEmpty())
            EXPECT_EQ (valuesOf (run.output, "summary"), juce::StringArray (c.summary));
        if (c.table)
            EXPECT_GE (fields[3].fromFirstOccurrenceOf ("table_frames=", false, false).getIntValue(), 2) << run.output;
        const bool valid = fields[0] == "valid=1";
        // Wrapping one side in juce::String makes this compare the text; two const char pointers
        // would compare addresses.
        EXPECT_EQ (valid, c.what != juce::String ("silence")) << run.output;
        // A song plays the fit's sampled zones.
        EXPECT_EQ (valuesOf (run.output, "instrument"), juce::StringArray (valid ? "kind=3" : "none"));
        EXPECT_EQ (valuesOf (run.output, "fidelity").size(), 1);
    }
}

namespace
{
// Shared by the generator and by the check of song.mid, so the two cannot drift apart. The
// fundamentals run from about 82 to 123 Hz.
constexpr std::array<int, 4> bassPitches { 40, 43, 45, 47 };

// A bass line of sawtooth quarter notes at 120 bpm: `count` notes cycling
// through MIDI 40, 43, 45, 47.
Signal bassLine (int count)
{
    std::vector<int> pitches;
    for (int i = 0; i < count; ++i)
        pitches.push_back (bassPitches[(size_t) i % 4]);
    // Half a second a note, so the count sets the length: 16 notes last 8 s, 60 last 30 s and 600
    // last five minutes.
    return sawNotes (pitches, 0.5);
}

// Each note-on of the track named `name` in a MIDI file: seconds, pitch.
std::vector<std::pair<double, int>> midiNotes (const juce::File& file, const juce::String& name)
{
    juce::MidiFile midi;
    juce::FileInputStream in (file);
    // An unreadable file gives an empty list, which the caller's check of the note count turns
    // into a failure.
    if (! in.openedOk() || ! midi.readFrom (in))
        return {};
    // Event times are in ticks until this call, so it must come before any of them is read as
    // seconds.
    midi.convertTimestampTicksToSeconds();
    std::vector<std::pair<double, int>> notes;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto* track = midi.getTrack (t);
        // Reset for each track, so a match does not carry over into the next one. Notes count from
        // the name event onward, which relies on the name standing ahead of the notes in its
        // track.
        bool named = false;
        for (const auto* event : *track)
        {
            if (event->message.isTextMetaEvent() && event->message.getTextFromTextMetaEvent() == name)
                named = true;
            // JUCE does not treat a note-on of velocity 0 as a note-on by default, so note ends
            // written that way are not counted.
            if (named && event->message.isNoteOn())
                notes.emplace_back (event->message.getTimeStamp(), event->message.getNoteNumber());
        }
    }
    return notes;
}
} // namespace

TEST (ZorbelCaptureHarness, ABassLineCapturesToItsRegisterLaneAndASong)
{
    Folder folder;
    const auto run = harness ({ "capture", folder.write ("bass.wav", bassLine (16)), "--out", "out" }, folder.root);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (valuesOf (run.output, "stems"), juce::StringArray ("FULL MIX, Bass register, Mid register, High register, Drums"));
    const auto lanes = valuesOf (run.output, "lane");
    ASSERT_FALSE (lanes.isEmpty()) << run.output;
    // All 16 notes of the line must arrive in the first lane, and as a pitched lane. The fidelity
    // value is left open here; the fitscore check sets a floor for quality.
    EXPECT_TRUE (lanes[0].startsWith ("Bass register | drum=0 | notes=16 | fidelity=")) << run.output;
    EXPECT_GE (valuesOf (run.output, "fitscore")[0].getIntValue(), 50) << run.output;
    EXPECT_TRUE (valuesOf (run.output, "result")[0].contains (" ready: Bass register")) << run.output;
    EXPECT_TRUE (valuesOf (run.output, "stage").contains ("Reading your song...")) << run.output;

    const auto song = valuesOf (run.output, "song");
    ASSERT_EQ (song.size(), 1);
    EXPECT_TRUE (song[0].endsWith (" bpm=120")) << run.output;
    EXPECT_TRUE (valuesOf (run.output, "songlane").contains ("BASS REGISTER notes=16 kind=3")) << run.output;

    // The song's lane in song.mid holds the line, note for note.
    const auto out = folder.root.getChildFile ("out");
    // Song lanes carry the stem's name in capitals, so the track is looked up as BASS REGISTER
    // while the WAV file is called Bass register.
    const auto notes = midiNotes (out.getChildFile ("song.mid"), "BASS REGISTER");
    ASSERT_EQ (notes.size(), 16u) << run.output;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (notes[i].second, bassPitches[i % 4]);
        // The line starts at 0 with a note every half second, so the last one is due at 7.5 s. The
        // 0.03 s allowance applies to each note by itself, so drift cannot build up along the
        // song.
        EXPECT_NEAR (notes[i].first, 0.5 * (double) i, 0.03);
    }
    for (const char* stem : { "FULL MIX.wav", "Bass register.wav", "Drums.wav" })
        EXPECT_TRUE (out.getChildFile (stem).existsAsFile()) << stem;

    // The saved state carries the song: a bounce of it sounds.
    const auto bounce = harness ({ "bounce", "--load-state", "out/state.bin", "--lane", "-1", "--out", "song.wav" }, folder.root);
    // A separate run of the harness loads the state, so nothing but the saved file can carry the
    // song over.
    ASSERT_EQ (bounce.exitCode, 0) << bounce.output;
    double fileRate = 0.0;
    juce::String error;
    const auto rendered = quorvi::readAudioFile (folder.root.getChildFile ("song.wav"), fileRate, error);
    EXPECT_GT (rendered.getRMSLevel (0, 0, rendered.getNumSamples()), 0.01f) << error;
}

TEST (ZorbelCaptureHarness, ACancelledCaptureSaysSo)
{
    Folder folder;
    // Thirty seconds of audio give the capture enough work to be still running when the cancel
    // comes. A cancelled run exits with 0, so the result, progress and song lines have to show
    // that it left nothing behind.
    const auto run = harness ({ "capture", folder.write ("long.wav", bassLine (60)), "--cancel-after", "0.2" }, folder.root);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (valuesOf (run.output, "result"), juce::StringArray ("Capture cancelled.")) << run.output;
    EXPECT_EQ (valuesOf (run.output, "progress"), juce::StringArray ("0.00"));
    EXPECT_EQ (valuesOf (run.output, "song"), juce::StringArray ("none"));
}

TEST (ZorbelCaptureHarness, ClosingDuringTheCaptureOfAFiveMinuteSongIsQuick)
{
    Folder folder;
    const auto run = harness ({ "capture", folder.write ("five.wav", bassLine (600)), "--destroy-after", "1" }, folder.root);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The harness measures the teardown itself, so starting the process and reading a five-minute
    // file do not count towards the limit.
    const auto ms = valuesOf (run.output, "destroyed_ms");
    ASSERT_EQ (ms.size(), 1) << run.output;
    EXPECT_LT (ms[0].getDoubleValue(), 2000.0) << run.output;
}

TEST (ZorbelCaptureHarness, ASongThatCannotBeReadSaysSo)
{
    Folder folder;
    folder.root.getChildFile ("text.wav").replaceWithText ("not audio");
    // A valid WAV of 1000 samples, about 23 ms. Capture gives it the same message as a file that
    // is not audio, and exits with 0 for both, where separate and transcribe exit with 1.
    folder.write ("short.wav", testsupport::sine (440.0, rate, 1000, 0.3f));
    for (const char* file : { "text.wav", "short.wav" })
    {
        const auto run = harness ({ "capture", file }, folder.root);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (valuesOf (run.output, "result"), juce::StringArray ("Couldn't read that file.")) << file;
        EXPECT_EQ (valuesOf (run.output, "progress"), juce::StringArray ("0.00"));
        EXPECT_EQ (valuesOf (run.output, "stems"), juce::StringArray (""));
        EXPECT_EQ (valuesOf (run.output, "song"), juce::StringArray ("none"));
    }
}

TEST (ZorbelCaptureHarness, AHeaderClaimingGigabytesCostsNoMemory)
{
    // 100 bytes whose WAV header claims 2 GB of 16-bit stereo, at 1 MHz and
    // at 48 kHz. The capture runs with its data segment limited to 64 MB
    // (the harness itself needs about 40): a song buffer sized from the header
    // alone (138 MB for six minutes at 48 kHz) could not be had.
    Folder folder;
    for (const auto claimedRate : { 1000000, 48000 })
    {
        juce::MemoryOutputStream wav;
        wav.write ("RIFF", 4);
        // RIFF sizes leave out the first 8 bytes, so this is the claimed 2000000000 bytes of data
        // plus 36 for the rest of the header. writeInt and writeShort store little-endian, as WAV
        // requires.
        wav.writeInt (2000000036);
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort (1);
        wav.writeShort (2);
        wav.writeInt (claimedRate);
        // Bytes per second: two channels of two bytes make 4 bytes a frame, which is also the
        // block size written next.
        wav.writeInt (claimedRate * 4);
        wav.writeShort (4);
        wav.writeShort (16);
        wav.write ("data", 4);
        wav.writeInt (2000000000);
        // The header takes 44 bytes, so 56 bytes of sound follow: 14 frames where 500 million are
        // claimed.
        while (wav.getDataSize() < 100)
            wav.writeByte (1);
        const auto name = "claims" + juce::String (claimedRate) + ".wav";
        folder.root.getChildFile (name).replaceWithData (wav.getData(), wav.getDataSize());

        // The missing file is the control: it shows that the harness starts and reports within the
        // limit, so a failure on the second file comes from its header.
        for (const auto& file : { juce::String ("missing.wav"), name })
        {
            SCOPED_TRACE (file);
            // prlimit sets the limit and then runs the harness, which inherits it. 67108864 bytes
            // are 64 MB, while six minutes at 48 kHz need 360 * 48000 * 2 channels * 4 bytes =
            // 138240000.
            const auto run = testsupport::runTool ("prlimit", { "--data=67108864", ZORBEL_HARNESS, "capture", file }, folder.root,
                                                   false, 120000);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_EQ (valuesOf (run.output, "result"), juce::StringArray ("Couldn't read that file.")) << run.output;
        }
    }
}

// Note transcription with an installed note-transcription network: stand-in
// networks whose activation grids are fixed, so the notes they must give are
// known. A tone of A3 goes in; the grids encode middle C (key 39).
#include "Signals.h"
#include "StandInModels.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include "tools/common/Speech.h"

#include <cmath>

using zorbel::capture::CaptureEngine;
using zorbel::capture::ModelManager;
using zorbel::capture::TranscribedNote;

namespace
{
constexpr double rate = 44100.0;
constexpr double hop = 36164.0, onsetLag = 0.02;

// Seconds of frame j of window w, in the network's time base (22050 Hz,
// frames 256 samples apart, after a lead-in of 3840 zeros), less the 20 ms
// the network's onsets come after the attack.
double frameTime (int w, int j)
{
    return (w * hop + j * 256.0 - 3840.0) / 22050.0 - onsetLag;
}

juce::AudioBuffer<float> toneOf (double seconds)
{
    return testsupport::toBuffer (testsupport::sine (220.0, rate, (int) (seconds * rate), 0.5f), 2);
}

struct Expected
{
    int window, first, end; // the note spans frames first .. end - 1 of that window
    float velocity = 0.8f;  // mean note activation over the note's frames
    int note = 60;          // key 39 of the grids
};

// The cells of a note of `key` struck at frame `from` and held to frame `to`,
// well over the onset and note thresholds.
juce::String struck (int key, int from, int to)
{
    return juce::String::formatted ("onset:%d:%d:0.9;note:%d-%d:%d:0.8", from, key, from, to, key);
}

// The same, heard weaker (0.6) than a note struck with struck(): how the
// network hears a louder note's partial.
juce::String faint (int key, int from, int to)
{
    return juce::String::formatted ("onset:%d:%d:0.9;note:%d-%d:%d:0.6", from, key, from, to, key);
}

std::vector<TranscribedNote> transcribeWith (const juce::StringArray& gridArgs, double seconds)
{
    zorbeltest::ModelFolder folder;
    juce::StringArray args { "--pad", "204800" };
    args.addArray (gridArgs);
    folder.make ("models/nmp.onnx", "grid", args);
    ModelManager registry (folder.root.getChildFile ("models"), folder.root.getChildFile ("system"));
    CaptureEngine engine (&registry);
    return engine.transcribeNeural (toneOf (seconds), rate);
}
} // namespace

TEST (NeuralTranscription, TurnsOnsetAndNoteGridsIntoNotes)
{
    struct Case
    {
        const char* what;
        juce::StringArray cells;
        double seconds;
        std::vector<Expected> notes;
        juce::StringArray options {};
    };
    const Case cases[] = {
        { "onset at the threshold", { "onset:30:39:0.5", "note:30-45:39:0.8" }, 1.0, { { 0, 30, 46 } } },
        { "onset just below it", { "onset:30:39:0.49", "note:30-45:39:0.8" }, 1.0, {} },
        { "a rising onset starts on its peak only", { "onset:29:39:0.9", "onset:30:39:0.5", "note:29-45:39:0.8" }, 1.0,
          { { 0, 29, 46 } } },
        { "note frames at their threshold hold it", { "onset:30:39:0.9", "note:30-45:39:0.4" }, 1.0, { { 0, 30, 46, 0.4f } } },
        { "just below it they do not", { "onset:30:39:0.9", "note:30-45:39:0.39" }, 1.0, {} },
        { "six frames make a note", { "onset:30:39:0.9", "note:31-35:39:0.8" }, 1.0, { { 0, 30, 36, 5 * 0.8f / 6 } } },
        { "five do not", { "onset:30:39:0.59", "note:31-34:39:0.8" }, 1.0, {} },
        // A clear onset (0.6 and over) makes a note of three frames.
        { "three after a clear onset", { "onset:30:39:0.6", "note:31-32:39:0.8" }, 1.0, { { 0, 30, 33, 2 * 0.8f / 3 } } },
        { "two do not", { "onset:30:39:0.9", "note:31:39:0.8" }, 1.0, {} },
        { "eleven frames between two notes of their own", { struck (39, 30, 40), struck (39, 55, 70) }, 1.0,
          { { 0, 30, 41 }, { 0, 55, 71 } } },
        // Keys 51, 58 and 63 lie an octave, an octave and a fifth and two
        // octaves over key 39, key 27 an octave under it, key 46 a fifth over.
        { "a weaker short note an octave over a longer one is its overtone",
          { struck (39, 30, 60), faint (51, 40, 47) }, 1.0, { { 0, 30, 61 } } },
        { "an octave and a fifth over it", { struck (39, 30, 60), faint (58, 40, 47) }, 1.0, { { 0, 30, 61 } } },
        { "two octaves over it, struck just before it", { struck (39, 32, 60), faint (63, 30, 37) }, 1.0, { { 0, 32, 61 } } },
        { "an octave under a longer one", { struck (39, 30, 60), faint (27, 40, 47) }, 1.0, { { 0, 30, 61 } } },
        // A part played over another (a banjo's pluck an octave over the
        // piano) sounds as loud as the note under it; a partial never does.
        { "as loud as the longer one, it is a note of its own", { struck (39, 30, 60), struck (51, 40, 47) }, 1.0,
          { { 0, 30, 61 }, { 0, 40, 48, 0.8f, 72 } } },
        { "as loud an octave and a fifth over it", { struck (39, 30, 60), struck (58, 40, 47) }, 1.0,
          { { 0, 30, 61 }, { 0, 40, 48, 0.8f, 79 } } },
        { "as loud an octave under it", { struck (39, 30, 60), struck (27, 40, 47) }, 1.0,
          { { 0, 30, 61 }, { 0, 40, 48, 0.8f, 48 } } },
        { "a fifth over it is a note of its own", { struck (39, 30, 60), faint (46, 40, 47) }, 1.0,
          { { 0, 30, 61 }, { 0, 40, 48, 0.6f, 67 } } },
        { "an octave over a note that has ended is a note of its own", { struck (39, 30, 45), faint (51, 50, 57) }, 1.0,
          { { 0, 30, 46 }, { 0, 50, 58, 0.6f, 72 } } },
        { "a long note an octave over another is a note of its own", { struck (39, 30, 60), faint (51, 30, 50) }, 1.0,
          { { 0, 30, 61 }, { 0, 30, 51, 0.6f, 72 } } },
        { "struck with it, weaker at the attack and held, it is its partial",
          { struck (39, 30, 60), "onset:30:51:0.7", "note:30-60:51:0.5" }, 1.0, { { 0, 30, 61 } } },
        { "two octaves over it", { struck (39, 30, 60), "onset:31:63:0.7", "note:31-60:63:0.5" }, 1.0, { { 0, 30, 61 } } },
        { "an octave under it, that note heard low", { struck (39, 30, 60), "onset:31:27:0.7", "note:31-60:27:0.5" }, 1.0,
          { { 0, 30, 61 } } },
        { "struck as clearly, it is a doubled octave", { struck (39, 30, 60), "onset:30:51:0.9", "note:30-60:51:0.5" }, 1.0,
          { { 0, 30, 61 }, { 0, 30, 61, 0.5f, 72 } } },
        { "held as loud, it is a doubled octave", { struck (39, 30, 60), "onset:30:51:0.7", "note:30-60:51:0.8" }, 1.0,
          { { 0, 30, 61 }, { 0, 30, 61, 0.8f, 72 } } },
        { "a weaker fifth over it is a note of its own", { struck (39, 30, 60), "onset:30:46:0.7", "note:30-60:46:0.5" }, 1.0,
          { { 0, 30, 61 }, { 0, 30, 61, 0.5f, 67 } } },
        { "ten quiet frames are bridged", { struck (39, 30, 35), "note:46-50:39:0.8" }, 1.0, { { 0, 30, 51, 11 * 0.8f / 21 } } },
        { "the eleventh ends the note", { struck (39, 30, 41), "note:53-56:39:0.8" }, 1.0, { { 0, 30, 42 } } },
        { "repeated onsets on one key", { "onset:30:39:0.9", "onset:50:39:0.9", "note:30-70:39:0.8" }, 1.0,
          { { 0, 30, 50 }, { 0, 50, 71 } } },
        { "a weaker onset inside a held note that rises no further is another sound's attack heard through it",
          { "onset:30:39:0.9", "onset:50:39:0.6", "note:30-70:39:0.8" }, 1.0, { { 0, 30, 71 } } },
        { "with the note rising after it, the key was struck again",
          { "onset:30:39:0.9", "onset:50:39:0.6", "note:30-49:39:0.5", "note:50-70:39:0.9" }, 1.0,
          { { 0, 30, 50, 0.5f }, { 0, 50, 71, 0.9f } } },
        // An attack heard early or again: the onset grid stays up between
        // the two peaks.
        { "a weaker onset soon after is the attack heard again",
          { "onset:30:39:0.9", "onset:31-35:39:0.3", "onset:36:39:0.6", "note:30-50:39:0.8" }, 1.0, { { 0, 30, 51 } } },
        { "after a stronger one, the short start is dropped",
          { "onset:30:39:0.6", "onset:31-35:39:0.3", "onset:36:39:0.9", "note:30-50:39:0.8" }, 1.0, { { 0, 36, 51 } } },
        { "a short note ending three frames before a stronger onset of its key was its attack",
          { "onset:30:39:0.6", "onset:31-38:39:0.3", "note:30-35:39:0.8", struck (39, 39, 60) }, 1.0, { { 0, 39, 61 } } },
        { "the onset grid falling to a fifth of the first peak is still one attack",
          { "onset:30:39:0.5", "onset:31-35:39:0.1", "onset:36:39:0.9", "note:30-50:39:0.8" }, 1.0, { { 0, 36, 51 } } },
        // Falling back further between them, the key was struck twice.
        { "under a fifth, the short start is a note of its own",
          { "onset:30:39:0.5", "onset:31-35:39:0.09", "onset:36:39:0.9", "note:30-50:39:0.8" }, 1.0,
          { { 0, 30, 36 }, { 0, 36, 51 } } },
        { "and so is a weaker onset soon after",
          { "onset:30:39:0.9", "onset:36:39:0.6", "note:30-50:39:0.8" }, 1.0, { { 0, 30, 36 }, { 0, 36, 51 } } },
        { "and a short note ending three frames before a stronger onset",
          { "onset:30:39:0.6", "note:30-35:39:0.8", struck (39, 39, 60) }, 1.0, { { 0, 30, 36 }, { 0, 39, 61 } } },
        // The song's first frame (frame 15 of the first window) can start a
        // note: the frame before the song is silent.
        { "an onset in the song's first frame", { struck (39, 15, 30) }, 1.0, { { 0, 15, 31 } } },
        // The key a semitone up, struck with it, is the same note heard sharp.
        { "a neighbouring key's frames are spent",
          { "onset:30:39:0.9", "onset:30:40:0.9", "note:30-45:39:0.8", "note:30-45:40:0.8" }, 1.0, { { 0, 30, 46 } } },
        { "unnamed grids: the fuller one holds the notes", { "a:30-45:39:0.8", "b:30:39:0.9" }, 1.0, { { 0, 30, 46 } },
          { "--outputs", "a,b" } },
        { "a dynamic input is fed windows of the default length", { struck (39, 30, 45) }, 1.0, { { 0, 30, 46 } },
          { "--length", "n" } },
        // Three seconds take two windows, 36164 samples apart; each sees the onset.
        { "every window", { struck (39, 20, 35) }, 3.0, { { 0, 20, 36 }, { 1, 20, 36 } } },
        // Frames past 156 belong to the next window, but only the last reaches
        // them; its last frame (1.7995 s) ends the note.
        { "the last window uses its late frames", { struck (39, 157, 171) }, 1.8, { { 0, 157, 170 } } },
        { "an earlier window does not", { struck (39, 157, 171) }, 3.0, {} },
        // Frames later than the song are dropped, with the note past them.
        { "frames after the song's end", { struck (39, 100, 115) }, 1.0, {} },
        // A window no longer than the overlap of two windows would never advance.
        { "a window of 7680 samples", { struck (39, 30, 45) }, 1.0, {}, { "--length", "7680" } },
        { "a NaN onset starts nothing", { "onset:30:39:nan", "note:30-45:39:0.8" }, 1.0, {} },
        { "NaN frames hold nothing", { "onset:30:39:0.9", "note:31-45:39:nan" }, 1.0, {} },
        { "one grid only", { "onset:30:39:0.9" }, 1.0, {}, { "--outputs", "onset" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto args = c.options;
        args.addArray ({ "--cells", c.cells.joinIntoString (";") });
        const auto notes = transcribeWith (args, c.seconds);
        EXPECT_EQ (notes.size(), c.notes.size());
        if (notes.size() != c.notes.size())
            continue;
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto& e = c.notes[i];
            EXPECT_EQ (notes[i].note, e.note);
            EXPECT_NEAR (notes[i].start, std::max (0.0, frameTime (e.window, e.first)), 1e-6);
            EXPECT_NEAR (notes[i].start + notes[i].length, frameTime (e.window, e.end), 1e-6);
            EXPECT_NEAR (notes[i].velocity, e.velocity, 1e-4f);
        }
    }
}

namespace
{
// The harness run with a home of its own, beside a tone of A3 (a3.wav) and a
// stand-in note network whose grids hold `cells`.
struct HarnessRun
{
    explicit HarnessRun (const juce::String& cells)
    {
        home.createDirectory();
        standIn = folder.make ("nmp.onnx", "grid", { "--pad", "204800", "--cells", cells });
        juce::String error;
        EXPECT_TRUE (quorvi::writeWavFile (folder.root.getChildFile ("a3.wav"), toneOf (1.0), rate, error)) << error;
    }

    testsupport::ToolRun operator() (const juce::StringArray& args) const
    {
        juce::StringArray all { "-u", "XDG_CONFIG_HOME", "HOME=" + home.getFullPathName(), ZORBEL_HARNESS };
        all.addArray (args);
        return testsupport::runTool ("/usr/bin/env", all, folder.root, false, 120000);
    }

    zorbeltest::ModelFolder folder;
    juce::File home = folder.root.getChildFile ("home");
    juce::File standIn;
};
} // namespace

TEST (NeuralTranscription, TranscribeUsesTheInstalledModelInsteadOfYin)
{
    const HarnessRun run ("onset:30:39:0.9;note:30-100:39:0.8");
    const auto yin = run ({ "transcribe", "a3.wav", "--name", "Lead" });
    EXPECT_TRUE (yin.output.contains ("notes: 1\n")) << yin.output;
    EXPECT_TRUE (yin.output.contains (" 57 ")) << yin.output;

    const auto imported = run ({ "import", "basicpitch", run.standIn.getFullPathName() });
    ASSERT_EQ (imported.exitCode, 0) << imported.output;
    const auto neural = run ({ "transcribe", "a3.wav", "--name", "Lead" });
    EXPECT_TRUE (neural.output.contains ("notes: 1\n")) << neural.output;
    EXPECT_TRUE (neural.output.contains ("note: " + juce::String (frameTime (0, 30), 4) + " ")) << neural.output;
    EXPECT_TRUE (neural.output.contains (" 60 ")) << neural.output;
}

// A key struck again 81 ms later (seven frames), the onset grid falling back
// between the strikes: the decoding keeps two notes, and nothing after it
// folds them into one as a wobble in the level.
TEST (NeuralTranscription, AKeyStruckTwiceQuicklyStaysTwoNotes)
{
    const HarnessRun run ("onset:30:39:0.9;onset:37:39:0.8;note:30-60:39:0.8");
    ASSERT_EQ (run ({ "import", "basicpitch", run.standIn.getFullPathName() }).exitCode, 0);
    const auto neural = run ({ "transcribe", "a3.wav", "--name", "Lead" });
    EXPECT_TRUE (neural.output.contains ("notes: 2\n")) << neural.output;
    for (const int frame : { 30, 37 })
        EXPECT_TRUE (neural.output.contains ("note: " + juce::String (frameTime (0, frame), 4) + " ")) << neural.output;
}

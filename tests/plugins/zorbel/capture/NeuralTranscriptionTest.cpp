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
constexpr double windowLength = 43844.0, hop = 36164.0, frames = 172.0;

// Seconds of frame j of window w, in the network's time base (22050 Hz, after
// a lead-in of 3840 zeros).
double frameTime (int w, int j)
{
    return (w * hop + j * windowLength / frames - 3840.0) / 22050.0;
}

juce::AudioBuffer<float> toneOf (double seconds)
{
    return testsupport::toBuffer (testsupport::sine (220.0, rate, (int) (seconds * rate), 0.5f), 2);
}

struct Expected
{
    int window, first, end; // the note spans frames first .. end - 1 of that window
    float velocity = 0.8f;  // mean note activation over the note's frames
};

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
        juce::StringArray args;
        double seconds;
        std::vector<Expected> notes;
    };
    const Case cases[] = {
        { "onset at the threshold", { "--cells", "onset:30:39:0.4;note:30-40:39:0.8" }, 1.0, { { 0, 30, 41 } } },
        { "onset just below it", { "--cells", "onset:30:39:0.39;note:30-40:39:0.8" }, 1.0, {} },
        { "a rising onset starts on its peak only", { "--cells", "onset:29:39:0.9;onset:30:39:0.4;note:29-40:39:0.8" }, 1.0,
          { { 0, 29, 41 } } },
        { "four frames make a note", { "--cells", "onset:30:39:0.9;note:31-33:39:0.8" }, 1.0, { { 0, 30, 34, 0.6f } } },
        { "three do not", { "--cells", "onset:30:39:0.9;note:31-32:39:0.8" }, 1.0, {} },
        { "eleven quiet frames are bridged", { "--cells", "onset:30:39:0.9;note:30-35:39:0.8;note:47-50:39:0.8" }, 1.0,
          { { 0, 30, 51, 10 * 0.8f / 21 } } },
        { "the twelfth ends the note", { "--cells", "onset:30:39:0.9;note:30-35:39:0.8;note:48-51:39:0.8" }, 1.0,
          { { 0, 30, 36 } } },
        { "repeated onsets on one key", { "--cells", "onset:30:39:0.9;onset:50:39:0.9;note:30-70:39:0.8" }, 1.0,
          { { 0, 30, 50 }, { 0, 50, 71 } } },
        { "unnamed grids: the fuller one holds the notes", { "--outputs", "a,b", "--cells", "a:30-40:39:0.8;b:30:39:0.9" }, 1.0,
          { { 0, 30, 41 } } },
        { "a dynamic input is fed windows of the default length", { "--length", "n", "--cells", "onset:30:39:0.9;note:30-40:39:0.8" },
          1.0, { { 0, 30, 41 } } },
        // Three seconds take two windows, 36164 samples apart; each sees the onset.
        { "every window", { "--cells", "onset:20:39:0.9;note:20-30:39:0.8" }, 3.0, { { 0, 20, 31 }, { 1, 20, 31 } } },
        // Frames past 156 belong to the next window, but only the last reaches them.
        { "the last window uses its late frames", { "--cells", "onset:160:39:0.9;note:160-165:39:0.8" }, 1.8, { { 0, 160, 166 } } },
        { "an earlier window does not", { "--cells", "onset:160:39:0.9;note:160-165:39:0.8" }, 3.0, {} },
        // Frames later than the song are dropped, with the note past them.
        { "frames after the song's end", { "--cells", "onset:100:39:0.9;note:100-110:39:0.8" }, 1.0, {} },
        // A window no longer than the overlap of two windows would never advance.
        { "a window of 7680 samples", { "--length", "7680", "--cells", "onset:30:39:0.9;note:30-40:39:0.8" }, 1.0, {} },
        { "one grid only", { "--outputs", "onset", "--cells", "onset:30:39:0.9" }, 1.0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto notes = transcribeWith (c.args, c.seconds);
        ASSERT_EQ (notes.size(), c.notes.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto& e = c.notes[i];
            EXPECT_EQ (notes[i].note, 60);
            EXPECT_NEAR (notes[i].start, frameTime (e.window, e.first), 1e-6);
            EXPECT_NEAR (notes[i].start + notes[i].length, frameTime (e.window, e.end), 1e-6);
            EXPECT_NEAR (notes[i].velocity, e.velocity, 1e-4f);
        }
    }
}

TEST (NeuralTranscription, TranscribeUsesTheInstalledModelInsteadOfYin)
{
    zorbeltest::ModelFolder folder;
    const auto home = folder.root.getChildFile ("home");
    home.createDirectory();
    const auto standIn = folder.make ("nmp.onnx", "grid", { "--pad", "204800", "--cells", "onset:30:39:0.9;note:30-100:39:0.8" });
    juce::String error;
    ASSERT_TRUE (quorvi::writeWavFile (folder.root.getChildFile ("a3.wav"), toneOf (1.0), rate, error)) << error;
    auto run = [&] (const juce::StringArray& args)
    {
        juce::StringArray all { "-u", "XDG_CONFIG_HOME", "HOME=" + home.getFullPathName(), ZORBEL_HARNESS };
        all.addArray (args);
        return testsupport::runTool ("/usr/bin/env", all, folder.root, false, 120000);
    };

    const auto yin = run ({ "transcribe", "a3.wav", "--name", "Lead" });
    EXPECT_TRUE (yin.output.contains ("notes: 1\n")) << yin.output;
    EXPECT_TRUE (yin.output.contains (" 57 ")) << yin.output;

    const auto imported = run ({ "import", "basicpitch", standIn.getFullPathName() });
    ASSERT_EQ (imported.exitCode, 0) << imported.output;
    const auto neural = run ({ "transcribe", "a3.wav", "--name", "Lead" });
    EXPECT_TRUE (neural.output.contains ("notes: 1\n")) << neural.output;
    EXPECT_TRUE (neural.output.contains ("note: " + juce::String (frameTime (0, 30), 4) + " ")) << neural.output;
    EXPECT_TRUE (neural.output.contains (" 60 ")) << neural.output;
}

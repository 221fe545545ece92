// zorbel-harness runs, through the built program as a user runs it.
#include "MidiFiles.h"
#include "RunTool.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
// A working folder of its own for each test. The random part of the name keeps tests that run at
// the same time apart, and since the program is started in this folder, the relative names in its
// arguments end up here.
struct Folder
{
    Folder()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-harness-" + juce::Uuid().toString());
        root.createDirectory();
    }
    // A failed ASSERT returns from the test early, and the folder is still removed.
    ~Folder() { root.deleteRecursively(); }
    juce::File root;
};

testsupport::ToolRun harness (const juce::StringArray& args, const juce::File& cwd)
{
    return testsupport::runTool (ZORBEL_HARNESS, args, cwd, false, 120000);
}
} // namespace

TEST (ZorbelHarness, RefusesBadUsageWithStatusTwo)
{
    Folder folder;
    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* says;
    };
    // After the first two rows, each is a bounce with a single thing wrong, so the message can be
    // traced to it. The lane is -2 because -1 is valid and means the full song; "nan" must be
    // refused like any word that is not a number.
    const Case cases[] = {
        { "no command", {}, "usage: zorbel-harness" },
        { "unknown command", { "frobnicate" }, "unknown command frobnicate" },
        { "unknown option", { "bounce", "--out", "a.wav", "--loud" }, "unknown option --loud" },
        { "stray argument", { "bounce", "--out", "a.wav", "extra" }, "unexpected argument extra" },
        { "missing --out", { "bounce" }, "--out is required" },
        { "option without its value", { "bounce", "--out" }, "--out needs a value" },
        { "lane out of range", { "bounce", "--out", "a.wav", "--lane", "-2" }, "--lane needs a whole number" },
        { "rate not a number", { "bounce", "--out", "a.wav", "--rate", "fast" }, "--rate needs a number" },
        { "rate NaN", { "bounce", "--out", "a.wav", "--rate", "nan" }, "--rate needs a number" },
        { "unknown parameter", { "bounce", "--out", "a.wav", "--set", "nosuch=1" }, "no parameter nosuch" },
        { "set without =", { "bounce", "--out", "a.wav", "--set", "cutoff" }, "--set needs ID=VALUE" },
        { "refused value", { "bounce", "--out", "a.wav", "--set", "cutoff=loud" }, "cutoff takes a number" },
    };
    for (const auto& c : cases)
    {
        const auto run = harness (c.args, folder.root);
        EXPECT_EQ (run.exitCode, 2) << c.what << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.what << "\n" << run.output;
    }
    // Checked once after the loop: no refused command may have begun to write its output.
    EXPECT_FALSE (folder.root.getChildFile ("a.wav").exists());
}

TEST (ZorbelHarness, ReportsAnUnreadableStateAsAFailure)
{
    Folder folder;
    // The command line itself is well formed, so the status is 1 for a failed run and not 2 for
    // bad usage.
    const auto run = harness ({ "bounce", "--out", "a.wav", "--load-state", "missing.state" }, folder.root);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("ok: 0")) << run.output;
    EXPECT_TRUE (run.output.contains ("message: Could not read the state file")) << run.output;
}

namespace
{
// A MIDI file of one track per entry: its name, then notes {pitch, start beat, end beat}, at `bpm`.
juce::File writeSong (const juce::File& file, double bpm,
                      const std::vector<std::pair<juce::String, std::vector<std::tuple<int, double, double>>>>& tracks)
{
    // The first track holds nothing but the tempo, in microseconds per quarter note: 100 bpm gives
    // 60000000 / 100 = 600000. The named tracks follow it, and the first of them is lane 0.
    std::vector<juce::MidiMessageSequence> sequences (1);
    sequences[0].addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / bpm)), 0.0);
    for (const auto& [name, notes] : tracks)
    {
        // This reference is good until the next emplace_back, which may move the sequences, so it
        // is used within this round only.
        auto& track = sequences.emplace_back();
        track.addEvent (juce::MidiMessage::textMetaEvent (3, name), 0.0);
        for (const auto& [pitch, start, end] : notes)
        {
            // Beats become ticks here. The sequence keeps its events in time order, so the notes
            // may be listed in any order.
            track.addEvent (juce::MidiMessage::noteOn (1, pitch, 0.8f), start * testsupport::midiTicksPerQuarter);
            track.addEvent (juce::MidiMessage::noteOff (1, pitch), end * testsupport::midiTicksPerQuarter);
        }
    }
    testsupport::writeMidiTracks (file, sequences);
    return file;
}

struct Wav
{
    // Stays at -1 when the file cannot be read, a length no real file has.
    juce::int64 frames = -1;
    int channels = 0, bits = 0;
};

Wav readWav (const juce::File& file)
{
    // The `true` hands the stream over: JUCE deletes it if no reader can be made, and otherwise
    // the reader owns it and closes the file when this function returns.
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return {};
    return { reader->lengthInSamples, (int) reader->numChannels, (int) reader->bitsPerSample };
}

juce::StringArray temporariesIn (const juce::File& folder)
{
    juce::StringArray names;
    // Looks for working files named after take.wav, directly in the folder, so it suits only tests
    // that render to that name.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        if (f.getFileName().startsWith ("take.wav.part-") || f.getFileName().startsWith ("take.wav.float-"))
            names.add (f.getFileName());
    return names;
}
} // namespace

TEST (ZorbelHarness, BouncesALaneOfAMidiSong)
{
    Folder folder;
    // At 60 bpm beat 10 is 10.0 s: with the 6 s tail, 16 s at 44.1 kHz.
    writeSong (folder.root.getChildFile ("song.mid"), 60.0, { { "KEYS", { { 60, 8.0, 10.0 }, { 64, 0.0, 1.0 } } } });
    const auto run = harness ({ "bounce", "--out", "take.wav", "--midi", "song.mid", "--rate", "44100" }, folder.root);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // The line break pins the whole value, as "ok: 1" alone would also match a longer number.
    EXPECT_TRUE (run.output.contains ("ok: 1\n")) << run.output;
    EXPECT_TRUE (run.output.contains ("message: Rendered synth lane to take.wav")) << run.output;
    const auto wav = readWav (folder.root.getChildFile ("take.wav"));
    // 16 * 44100 = 705600, which is not a multiple of a block size such as 512, so a length
    // rounded up to whole blocks would fail.
    EXPECT_EQ (wav.frames, 705600);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_TRUE (temporariesIn (folder.root).isEmpty());
}

TEST (ZorbelHarness, ReportsWhatCannotBeRenderedAndLeavesNothingBehind)
{
    Folder folder;
    writeSong (folder.root.getChildFile ("song.mid"), 120.0, { { "A", { { 60, 0.0, 1.0 } } }, { "B", { { 67, 0.0, 1.0 } } } });
    folder.root.getChildFile ("folder.wav").createDirectory();
    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* message;
        // The file that must not exist afterwards. It is null for the row whose target is a folder
        // made beforehand, which is checked after the loop instead.
        const char* target;
    };
    // The song has lanes 0 and 1. The mute value 3 has both their bits set, and lane 2 is the
    // first one past the end.
    const Case cases[] = {
        { "a whole song with every lane muted", { "--lane", "-1", "--mute", "3", "--out", "take.wav" }, "Nothing audible to render (check mute/solo).", "take.wav" },
        { "a lane past the last", { "--lane", "2", "--out", "take.wav" }, "No active song lane to render.", "take.wav" },
        { "a folder in the target's place", { "--out", "folder.wav" }, "Could not write the rendered lane.", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray args { "bounce", "--midi", "song.mid" };
        args.addArray (c.args);
        const auto run = harness (args, folder.root);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("ok: 0\n")) << run.output;
        EXPECT_TRUE (run.output.contains (juce::String ("message: ") + c.message)) << run.output;
        if (c.target != nullptr)
            EXPECT_FALSE (folder.root.getChildFile (c.target).exists());
        // Matches the working files by the middle of their names, because the last row's target is
        // not take.wav.
        for (const auto& f : folder.root.findChildFiles (juce::File::findFilesAndDirectories, false))
            EXPECT_FALSE (f.getFileName().contains (".part-") || f.getFileName().contains (".float-")) << f.getFileName();
    }
    EXPECT_TRUE (folder.root.getChildFile ("folder.wav").isDirectory());
}

TEST (ZorbelHarness, AHammerSongsSavedStateBouncesBitIdentically)
{
    Folder folder;
    writeSong (folder.root.getChildFile ("song.mid"), 100.0,
               { { "LOW", { { 43, 0.0, 1.5 }, { 50, 1.0, 2.0 } } }, { "HIGH", { { 67, 0.5, 1.0 }, { 71, 1.5, 3.0 } } } });
    const auto first = harness ({ "bounce", "--midi", "song.mid", "--set", "engine=Hammer", "--lane", "-1", "--save-state", "song.state",
                                  "--out", "a.wav" },
                                folder.root);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_TRUE (first.output.contains ("message: Rendered full song to a.wav")) << first.output;

    // Neither --midi nor --set is given here, so the song and the Hammer engine must both come
    // from the saved state.
    const auto again = harness ({ "bounce", "--load-state", "song.state", "--lane", "-1", "--out", "b.wav" }, folder.root);
    ASSERT_EQ (again.exitCode, 0) << again.output;
    juce::MemoryBlock a, b;
    // The loads are asserted because two blocks left empty would compare equal. The comparison
    // covers the whole files, headers included.
    ASSERT_TRUE (folder.root.getChildFile ("a.wav").loadFileAsData (a));
    ASSERT_TRUE (folder.root.getChildFile ("b.wav").loadFileAsData (b));
    EXPECT_EQ (a, b);

    // A state cut short loads without its song.
    juce::MemoryBlock state;
    ASSERT_TRUE (folder.root.getChildFile ("song.state").loadFileAsData (state));
    // Keeps the first half of the bytes. Unlike a missing state file, this one is not reported as
    // unreadable; the run fails later, for want of a song.
    state.setSize (state.getSize() / 2);
    ASSERT_TRUE (folder.root.getChildFile ("cut.state").replaceWithData (state.getData(), state.getSize()));
    const auto cut = harness ({ "bounce", "--load-state", "cut.state", "--out", "c.wav" }, folder.root);
    EXPECT_EQ (cut.exitCode, 1) << cut.output;
    EXPECT_TRUE (cut.output.contains ("message: No active song to render.")) << cut.output;
    EXPECT_FALSE (folder.root.getChildFile ("c.wav").exists());
}

TEST (ZorbelHarness, OpensTheModelRuntimeOnlyFromItsOwnFolder)
{
    Folder folder;
    const auto withRuntime = harness ({ "ort" }, folder.root);
    EXPECT_EQ (withRuntime.exitCode, 0) << withRuntime.output;
    // The version is matched exactly, so moving to another runtime release means changing this
    // text too.
    EXPECT_EQ (withRuntime.output.trim(), "ort: loaded 1.20.1");

    // A copy of the program without the library beside it: the runtime on
    // the build machine is not found elsewhere.
    const auto alone = folder.root.getChildFile ("zorbel-harness");
    ASSERT_TRUE (juce::File (ZORBEL_HARNESS).copyFileTo (alone));
    // Without the execute permission the copy could not start, and the failure would say nothing
    // about the library.
    alone.setExecutePermission (true);
    // Calls runTool directly, as harness() starts the built program and not the copy.
    const auto without = testsupport::runTool (alone.getFullPathName(), { "ort" }, folder.root);
    EXPECT_EQ (without.exitCode, 1) << without.output;
    EXPECT_TRUE (without.output.startsWith ("ort: failed ONNX Runtime not found")) << without.output;
}

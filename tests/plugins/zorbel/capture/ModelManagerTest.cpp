// The model registry: in a process of its own with a temporary HOME through
// zorbel-harness (the models folder is fixed once per process), and over
// folders of its own in this process.
#include "LoopbackServer.h"
#include "StandInModels.h"

#include "zorbel/capture/ModelManager.h"

using zorbel::capture::ModelManager;

namespace
{
// Size at which a separator file counts as installed: 20 MiB, or 20 * 1024 * 1024 bytes. One byte
// less and the registry reports the file as incomplete.
constexpr juce::int64 separatorBytes = 20971520;

// A home folder for one test. The harness runs as a child process with HOME set to a folder in
// here, so the models folder it fixes for its lifetime is this one. What is on disk carries over
// between runs of the same Home, while states held in memory end with each process.
struct Home
{
    zorbeltest::ModelFolder folder;
    juce::File config() const { return folder.root.getChildFile ("home/.config"); }
    juce::File models() const { return config().getChildFile ("Quorvi/Zorbel/Models"); }
    // One level above models(): the legacy path has no Zorbel folder in it.
    juce::File legacy() const { return config().getChildFile ("Quorvi/Models"); }

    // Runs the harness, or a copy of it given as `program`, through env. XDG_CONFIG_HOME is unset
    // because a value there takes precedence over HOME/.config, and the run would then work
    // outside the temporary home.
    testsupport::ToolRun run (const juce::StringArray& args, const juce::String& program = ZORBEL_HARNESS) const
    {
        // env takes its options first, then the NAME=value pairs, then the program, so whatever is
        // in args reaches the program.
        juce::StringArray all { "-u", "XDG_CONFIG_HOME", "HOME=" + folder.root.getChildFile ("home").getFullPathName(), program };
        all.addArray (args);
        folder.root.getChildFile ("home").createDirectory();
        return testsupport::runTool ("/usr/bin/env", all, folder.root, false, 120000);
    }

    // Names of temporary files left in the models folder.
    juce::StringArray leftovers() const
    {
        // Matching anywhere in the name catches both a plain .part and a .part- with an identifier
        // behind it. Subfolders are not searched, and a models folder that does not exist gives an
        // empty list.
        juce::StringArray names;
        for (const auto& f : models().findChildFiles (juce::File::findFiles, false))
            if (f.getFileName().contains (".part") || f.getFileName().contains (".incoming-"))
                names.add (f.getFileName());
        return names;
    }
};

// Makes a file of exactly `bytes` letters x, along with its parent folders. It is no graph, so it
// serves where size alone decides or where loading has to fail. The stream closes on return, so
// the caller sees the full size.
juce::File sized (const juce::File& f, juce::int64 bytes)
{
    f.getParentDirectory().createDirectory();
    juce::FileOutputStream out (f);
    // A juce::FileOutputStream opens an existing file at its end, so without going back to 0 and
    // cutting there, old content would stay in front of the new.
    out.setPosition (0);
    out.truncate();
    std::vector<char> zeros ((size_t) bytes, 'x');
    out.write (zeros.data(), zeros.size());
    return f;
}

// The whole line the harness prints for one model. The newline belongs to it: a search for a line
// with an empty message then cannot match a line that has one.
juce::String line (const juce::String& id, const juce::String& state, const juce::String& message = {})
{
    return "model: " + id + " state=" + state + " message=" + message + "\n";
}

// A graph that passes for Basic Pitch, padded so that it also passes the size check at 204800
// bytes. Without the padding an import or a download would be refused before the graph was looked
// at.
juce::File basicPitchStandIn (const zorbeltest::ModelFolder& folder, const juce::String& name = "standin-nmp.onnx")
{
    return folder.make (name, "grid", { "--pad", "204800" });
}
} // namespace

// The whole output is compared, so the order of the entries counts and an extra line fails the
// test. run() creates just the home folder, so the models folder found at the end was made by the
// harness.
TEST (ModelRegistry, StartsWithSixMissingEntriesInItsOwnFolder)
{
    Home home;
    const auto run = home.run ({ "models" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.output, line ("basicpitch", "missing") + line ("sep-vocals", "missing") + line ("sep-drums", "missing")
                               + line ("sep-bass", "missing") + line ("sep-other", "missing") + line ("demucs6", "missing"));
    EXPECT_TRUE (home.models().isDirectory());
}

// Sizes on both sides of each limit: 204799 bytes are incomplete and 204800 are ready, and
// likewise for the separators at 20 MiB. The files hold nothing but the letter x, so listing the
// models goes by size and does not load the graph.
TEST (ModelRegistry, FileSizesDecideInstalledOrIncomplete)
{
    struct Case
    {
        const char* file;
        juce::int64 bytes;
        juce::String expected;
    };
    const Case cases[] = {
        { "nmp.onnx", 204799, line ("basicpitch", "missing", "file is incomplete") },
        { "nmp.onnx", 204800, line ("basicpitch", "ready") },
        { "umx-drums.onnx", separatorBytes - 1, line ("sep-drums", "missing", "file is incomplete") },
        { "umx-drums.onnx", separatorBytes, line ("sep-drums", "ready") },
    };
    for (const auto& c : cases)
    {
        Home home;
        sized (home.models().getChildFile (c.file), c.bytes);
        const auto run = home.run ({ "models" });
        EXPECT_TRUE (run.output.contains (c.expected)) << c.file << " " << c.bytes << "\n" << run.output;
    }
}

// The harness is copied into a folder of its own, away from the ONNX Runtime library. A model
// whose file is complete then reads as missing with the reason, while one without a file keeps the
// empty message.
TEST (ModelRegistry, InstalledFilesWithoutTheRuntimeReadNotBuiltIn)
{
    Home home;
    sized (home.models().getChildFile ("nmp.onnx"), 204800);
    const auto alone = home.folder.root.getChildFile ("bin/zorbel-harness");
    alone.getParentDirectory().createDirectory();
    ASSERT_TRUE (juce::File (ZORBEL_HARNESS).copyFileTo (alone));
    alone.setExecutePermission (true);
    const auto run = home.run ({ "models" }, alone.getFullPathName());
    EXPECT_TRUE (run.output.contains (line ("basicpitch", "missing", "ONNX Runtime is not built into this plug-in"))) << run.output;
    EXPECT_TRUE (run.output.contains (line ("sep-vocals", "missing"))) << run.output;
}

// What is left from interrupted work goes once it is old enough, with the limit somewhere between
// 11 and 13 hours, so that the work of another running process survives. The name must also start
// with a model's file name: notes.txt.part is 13 hours old and stays.
TEST (ModelRegistry, ConstructionClearsStaleWorkAndSeedsFromTheLegacyFolder)
{
    Home home;
    const auto now = juce::Time::getCurrentTime();
    struct Case
    {
        const char* name;
        double hoursOld;
        bool stays;
    };
    const Case cases[] = {
        { "nmp.onnx.part", 13, false },
        { "nmp.onnx.part-0123456789abcdef0123456789abcdef", 13, false },
        { "umx-bass.onnx.incoming-0123456789abcdef0123456789abcdef", 13, false },
        { "nmp.onnx.part-fedcba9876543210fedcba9876543210", 11, true },
        { "umx-drums.onnx.incoming-fedcba9876543210fedcba9876543210", 11, true },
        { "notes.txt.part", 13, true },
    };
    // The time is set after the file is written, since writing would move it back to the present.
    for (const auto& c : cases)
        sized (home.models().getChildFile (c.name), 10).setLastModificationTime (now - juce::RelativeTime::hours (c.hoursOld));
    sized (home.legacy().getChildFile ("umx-bass.onnx"), 300);
    sized (home.legacy().getChildFile ("umx-other.onnx"), 300);
    // Present in both folders, and smaller than the legacy copy. Seeding goes by existence here,
    // so the 200 bytes stay; the system folder in the last test of this file does replace a
    // smaller model.
    sized (home.models().getChildFile ("umx-other.onnx"), 200);

    const auto run = home.run ({ "models" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    for (const auto& c : cases)
        EXPECT_EQ (home.models().getChildFile (c.name).exists(), c.stays) << c.name;
    EXPECT_EQ (home.models().getChildFile ("umx-bass.onnx").getSize(), 300);
    EXPECT_EQ (home.models().getChildFile ("umx-other.onnx").getSize(), 200) << "an existing model is never overwritten";
}

// The cases share one home and run in order, so the installed drums model has to outlast two
// refusals. Each import is a new process, so a failure in one case does not colour the state in
// the next.
TEST (ModelRegistry, ImportsValidateBeforeTheyReplace)
{
    Home home;
    const auto installed = sized (home.models().getChildFile ("umx-drums.onnx"), separatorBytes + 5);
    const auto tiny = sized (home.folder.root.getChildFile ("tiny.onnx"), 10);
    // 1025 bins are neither 513 nor 2049. The padding gets the file past the size check, so it is
    // the graph that is refused.
    const auto wrongBins = home.folder.make ("bins.onnx", "identity", { "--shape", "64,1,2,1025", "--pad", juce::String (separatorBytes) });
    const auto standIn = basicPitchStandIn (home.folder);

    struct Case
    {
        const char* id;
        juce::File file;
        int exitCode;
        juce::String expected;
    };
    const Case cases[] = {
        { "sep-drums", tiny, 1, line ("sep-drums", "failed", "file too small") },
        { "sep-drums", wrongBins, 1,
          line ("sep-drums", "failed",
                "incompatible separator graph (expected frames x 1 x 2 x bins or 1 x 2 x bins x frames, with 513/2049 bins)") },
        { "demucs6", tiny, 1, line ("demucs6", "failed", "file too small") },
        { "basicpitch", standIn, 0, line ("basicpitch", "ready") },
    };
    for (const auto& c : cases)
    {
        const auto run = home.run ({ "import", c.id, c.file.getFullPathName() });
        EXPECT_EQ (run.exitCode, c.exitCode) << c.id << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.expected)) << c.id << "\n" << run.output;
        EXPECT_TRUE (home.leftovers().isEmpty()) << home.leftovers().joinIntoString (" ");
    }
    EXPECT_EQ (installed.getSize(), separatorBytes + 5) << "a refused import leaves the installed model";
    EXPECT_FALSE (home.models().getChildFile ("htdemucs_6s_fp16weights.onnx").exists());
    EXPECT_EQ (home.models().getChildFile ("nmp.onnx").loadFileAsString(), standIn.loadFileAsString());
}

// Downloads come from a server on this machine, where plain http is accepted. The good case runs
// last, so the file compared at the end comes from it and the refusals before it ran with no model
// installed.
TEST (ModelRegistry, DownloadsOnlyWhatItMayAndChecksTheAnswer)
{
    Home home;
    const auto standIn = basicPitchStandIn (home.folder, "www/models/nmp.onnx");
    // Large enough to be taken for a model but with the wrong graph, so the download itself
    // succeeds and validation has to stop it.
    home.folder.make ("www/models/other.onnx", "identity", { "--shape", "1,4", "--pad", "204800" });
    testsupport::LoopbackServer server (home.folder.root.getChildFile ("www"));
    ASSERT_TRUE (server.isRunning());

    struct Case
    {
        const char* what;
        juce::StringArray args;
        int exitCode;
        juce::String expected;
    };
    const Case cases[] = {
        { "not found", { "download", "basicpitch", "--url", server.url ("/models/missing.onnx") }, 1,
          line ("basicpitch", "failed", "download failed") },
        { "plain http off this machine", { "download", "basicpitch", "--url", "http://192.0.2.1/nmp.onnx" }, 1,
          line ("basicpitch", "failed", "could not start download") },
        { "another scheme", { "download", "basicpitch", "--url", "file://" + standIn.getFullPathName() }, 1,
          line ("basicpitch", "failed", "could not start download") },
        { "not a note-transcription graph", { "download", "basicpitch", "--url", server.url ("/models/other.onnx") }, 1,
          line ("basicpitch", "failed", "incompatible Basic Pitch graph (needs one audio input and note/onset outputs)") },
        { "import-only model", { "download", "sep-vocals" }, 1, line ("sep-vocals", "missing") },
        { "good", { "download", "basicpitch", "--url", server.url ("/models/nmp.onnx") }, 0, line ("basicpitch", "ready") },
    };
    for (const auto& c : cases)
    {
        const auto run = home.run (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.what << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.expected)) << c.what << "\n" << run.output;
        EXPECT_TRUE (home.leftovers().isEmpty()) << c.what << ": " << home.leftovers().joinIntoString (" ");
    }
    EXPECT_EQ (home.models().getChildFile ("nmp.onnx").loadFileAsString(), standIn.loadFileAsString());
    EXPECT_FALSE (home.models().getChildFile ("umx-vocals.onnx").exists());
}

TEST (ModelRegistry, ValidationChecksEachGraphForItsUse)
{
    zorbeltest::ModelFolder folder;
    const juce::String separatorText =
        "incompatible separator graph (expected frames x 1 x 2 x bins or 1 x 2 x bins x frames, with 513/2049 bins)";
    const juce::String pitchText = "incompatible Basic Pitch graph (needs one audio input and note/onset outputs)";
    struct Case
    {
        const char* id;
        juce::File file;
        juce::String error; // empty: valid
    };
    const Case cases[] = {
        { "sep-vocals", folder.make ("f.onnx", "identity", { "--shape", "64,1,2,2049" }), {} },
        { "sep-vocals", folder.make ("c.onnx", "identity", { "--shape", "1,2,513,frames" }), {} },
        { "sep-bass", folder.make ("b.onnx", "identity", { "--shape", "64,1,2,1025" }), separatorText },
        { "sep-bass", folder.make ("two.onnx", "identity", { "--shape", "64,1,2,2049", "--outputs", "a,b" }), separatorText },
        { "basicpitch", folder.make ("bp.onnx", "grid"), {} },
        { "basicpitch", folder.make ("dyn.onnx", "grid", { "--length", "n" }), {} },
        { "basicpitch", folder.make ("one.onnx", "grid", { "--outputs", "note" }), pitchText },
        { "basicpitch", folder.make ("keys.onnx", "grid", { "--keys", "87" }), pitchText },
        { "basicpitch", folder.make ("frames.onnx", "grid", { "--frames", "172,171" }),
          "incompatible Basic Pitch graph (note/onset frame counts differ)" },
        { "demucs6", folder.make ("dm.onnx", "waves"), {} },
        { "demucs6", folder.make ("short.onnx", "waves", { "--length", "1000" }), "incompatible HT-Demucs 6-stem graph" },
        { "demucs6", folder.make ("flat.onnx", "identity", { "--shape", "1,2,343980" }), "incompatible HT-Demucs 6-stem graph" },
        { "anything", folder.make ("any.onnx", "identity", { "--shape", "3" }), {} },
    };
    for (const auto& c : cases)
    {
        // New for each case, so a valid graph is held to leaving the text empty.
        juce::String error;
        EXPECT_EQ (ModelManager::validateFile (c.file, c.id, error), c.error.isEmpty()) << c.id << " " << c.file.getFileName();
        EXPECT_EQ (error, c.error) << c.id << " " << c.file.getFileName();
    }
    juce::String error;
    const auto junk = folder.root.getChildFile ("junk.onnx");
    junk.replaceWithText ("no graph here");
    EXPECT_FALSE (ModelManager::validateFile (junk, "basicpitch", error));
    // The rest of the message is the runtime's own wording, so just the start is compared.
    EXPECT_TRUE (error.startsWith ("ONNX load failed: ")) << error;
}

// The registry works over two given folders here, and its constructor does the copying, so the
// files must be in place before it. All of them are far below the install size: the copy is
// decided by comparing 300 bytes with what is already there, not by completeness.
TEST (ModelRegistry, AFailedEntryStaysFailedAndSystemModelsAreCopiedWhole)
{
    zorbeltest::ModelFolder folder;
    const auto models = folder.root.getChildFile ("models");
    const auto system = folder.root.getChildFile ("system");
    const auto standIn = basicPitchStandIn (folder);
    sized (system.getChildFile ("umx-vocals.onnx"), 300);
    sized (system.getChildFile ("umx-bass.onnx"), 300);
    sized (system.getChildFile ("umx-other.onnx"), 300);
    sized (models.getChildFile ("umx-bass.onnx"), 200);
    sized (models.getChildFile ("umx-other.onnx"), 400);

    ModelManager registry (models, system);
    EXPECT_EQ (models.getChildFile ("umx-vocals.onnx").getSize(), 300) << "missing: copied";
    EXPECT_EQ (models.getChildFile ("umx-bass.onnx").getSize(), 300) << "smaller: replaced";
    EXPECT_EQ (models.getChildFile ("umx-other.onnx").getSize(), 400) << "larger: kept";
    EXPECT_EQ (models.findChildFiles (juce::File::findFiles, false, "*.incoming-*").size(), 0);

    ASSERT_TRUE (standIn.copyFileTo (models.getChildFile ("nmp.onnx")));
    // The file arrived after construction, so the entry turns ready through this refresh.
    registry.refresh();
    ModelManager::Entry e;
    ASSERT_TRUE (registry.getEntry ("basicpitch", e));
    EXPECT_EQ (e.state, ModelManager::ready);

    // 204800 letters x pass the size check and fail when the graph is loaded, which gives the
    // message expected below.
    registry.importModel ("basicpitch", sized (folder.root.getChildFile ("bad.onnx"), 204800));
    registry.refresh();
    ASSERT_TRUE (registry.getEntry ("basicpitch", e));
    EXPECT_EQ (e.state, ModelManager::failed) << "a good file in place does not clear a failure";
    EXPECT_TRUE (e.message.startsWith ("ONNX load failed: ")) << e.message;
    EXPECT_EQ (models.getChildFile ("nmp.onnx").loadFileAsString(), standIn.loadFileAsString());
    EXPECT_EQ (registry.fileFor ("basicpitch"), models.getChildFile ("nmp.onnx"));
    // An unknown id gives an empty File, not a path inside the models folder.
    EXPECT_EQ (registry.fileFor ("nothing"), juce::File());
}

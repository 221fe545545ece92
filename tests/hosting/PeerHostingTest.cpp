// Debian's own LV2 plug-ins through the render tool, as a user on Linux runs
// them: found by bundle or URI (urn: schemes, bundles of many plug-ins,
// instruments), their parameters set and read back, and every installed one
// with audio in and out rendered or refused with a reason, never crashing.
#include "tools/render/Host.h"

#include "Measure.h"
#include "HostState.h"
#include "RenderTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

using namespace testsupport;
using hosting::renderWithTool;
using hosting::runRenderTool;
using hosting::writeMidiFile;

namespace
{
constexpr double fs = 48000.0;
const juce::File lv2Folder ("/usr/lib/lv2");

// A fixture bundle scripts/setup.sh installs.
juce::File installed (const char* bundle)
{
    const auto file = lv2Folder.getChildFile (bundle);
    if (! file.isDirectory())
        ADD_FAILURE() << file.getFullPathName() << " is missing: scripts/setup.sh installs Debian's LV2 plug-ins the tests host";
    return file;
}

Signal left (const juce::AudioBuffer<float>& b)
{
    return b.getNumSamples() > 0 ? channel (b, 0) : Signal {};
}

// A 440 Hz sine at -6 dBFS, 0.5 s, as a WAV file the tool reads.
struct ToneFile
{
    ToneFile()
    {
        const auto tone = sine (440.0, fs, (int) fs / 2, 0.5f);
        auto buffer = toBuffer (tone, 2);
        juce::String error;
        written = quorvi::writeWavFile (file.getFile(), buffer, fs, error);
    }
    juce::String path() const { return file.getFile().getFullPathName(); }
    juce::TemporaryFile file { ".wav" };
    bool written = false;
};
} // namespace

// A plug-in named by bundle path or by URI, in a bundle of one or of many, and
// an instrument: each renders, and a parameter set with --set changes the
// audio and is read back into the report.
TEST (PeerHosting, SetChangesTheAudioOfPluginsFoundByBundleOrUri)
{
    const ToneFile tone;
    ASSERT_TRUE (tone.written);
    const juce::TemporaryFile midi (".mid");
    writeMidiFile (midi.getFile(), { { 57, 0.0, 0.4 }, { 64, 0.0, 0.4 } });

    struct Case
    {
        const char* what;
        juce::String target;
        juce::StringArray pick;     // --plugin, when the bundle holds several
        juce::StringArray input;
        const char* set;            // changes the level by `changeDb` or more
        const char* shown;          // the report's read-back
        float changeDb;
    };
    const Case cases[] = {
        { "a urn: plug-in by its bundle", installed ("ZamDelay.lv2").getFullPathName(), {}, { "--in", tone.path() },
          "gain=-12", "gain = -12", 6.0f },
        { "a urn: plug-in by its URI", "urn:dragonfly:plate", {}, { "--in", tone.path() }, "dry_level=0", "dry_level = 0", 3.0f },
        { "one of many in a bundle, by URI", installed ("calf.lv2").getFullPathName(),
          { "--plugin", "http://calf.sourceforge.net/plugins/Compressor" }, { "--in", tone.path() }, "makeup=4", "makeup = 4", 6.0f },
        { "one of many in a bundle with a prefixed manifest", installed ("dpl.lv2").getFullPathName(),
          { "--plugin", "http://gareus.org/oss/lv2/dpl#stereo" }, { "--in", tone.path() }, "threshold=-10", "threshold = -10", 3.0f },
        { "an instrument", installed ("synthv1.lv2").getFullPathName(), {},
          { "--signal", "silence", "--seconds", "0.5", "--midi", midi.getFile().getFullPathName() }, "OUT1_VOLUME=0", "OUT1_VOLUME = 0",
          1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray base (c.pick);
        base.addArray (c.input);
        juce::String plainReport, setReport;
        const auto plain = renderWithTool (c.target, base, &plainReport);
        auto withSet = base;
        withSet.addArray ({ "--set", c.set });
        const auto changed = renderWithTool (c.target, withSet, &setReport);
        ASSERT_GT (plain.getNumSamples(), 0) << plainReport;
        ASSERT_EQ (changed.getNumSamples(), plain.getNumSamples()) << setReport;
        EXPECT_GT (rmsDb (left (plain)), -60.0f) << "the plug-in plays: " << plainReport;
        EXPECT_TRUE (setReport.contains (juce::String ("set          ") + c.shown)) << setReport;
        const float difference = differenceDb (left (plain), left (changed));
        EXPECT_GT (difference, -40.0f) << "--set " << c.set << " changed nothing";
        EXPECT_GE (std::abs (rmsDb (left (changed)) - rmsDb (left (plain))), c.changeDb) << c.set;
    }
}

// A bundle of many without --plugin, or with one that names none of them:
// the error lists what the bundle holds, by index and URI, and an index
// picks the plug-in it lists.
TEST (PeerHosting, ABundleOfManyListsItsPluginsAndAnIndexPicksOne)
{
    const auto calf = installed ("calf.lv2");
    const auto listed = runRenderTool (calf, { "--list" });
    EXPECT_EQ (listed.exitCode, 2);
    EXPECT_TRUE (listed.report.contains ("calf.lv2 holds ")) << listed.report;
    EXPECT_TRUE (listed.report.contains ("http://calf.sourceforge.net/plugins/Compressor")) << listed.report;

    const auto wrong = runRenderTool (calf, { "--plugin", "http://example.org/none", "--list" });
    EXPECT_EQ (wrong.exitCode, 2);
    EXPECT_TRUE (wrong.report.contains ("--plugin http://example.org/none: calf.lv2 holds no such plug-in")) << wrong.report;
    EXPECT_TRUE (wrong.report.contains ("http://calf.sourceforge.net/plugins/Compressor")) << wrong.report;

    // The index the listing gives the compressor loads the compressor.
    int index = -1;
    for (const auto& line : juce::StringArray::fromLines (listed.report))
        if (line.trim().endsWith ("(Calf Compressor)"))
            index = line.trim().getIntValue();
    ASSERT_GE (index, 0) << listed.report;
    const auto byIndex = runRenderTool (calf, { "--plugin", juce::String (index), "--list" });
    EXPECT_EQ (byIndex.exitCode, 0) << byIndex.report;
    EXPECT_TRUE (byIndex.report.startsWith ("Calf Compressor (LV2)")) << byIndex.report;

    const auto noSuch = runRenderTool (juce::File ("/nonexistent/none.lv2"), {});
    EXPECT_EQ (noSuch.exitCode, 1);
    EXPECT_TRUE (noSuch.report.contains ("No such plug-in bundle: /nonexistent/none.lv2")) << noSuch.report;
    const auto notInstalled = testsupport::runRenderTool ("urn:nobody:nothing", {}, juce::File::getCurrentWorkingDirectory());
    EXPECT_EQ (notInstalled.exitCode, 1);
    EXPECT_TRUE (notInstalled.output.contains ("no LV2 plug-in urn:nobody:nothing is installed")) << notInstalled.output;
}

// A plug-in stuck in a call it never returns from (activate, a block,
// cleanup) is refused with the stage it hung in, in about the tool's bound
// for that stage (shortened here), never leaving the caller waiting; one that
// crashes in a block is refused with the signal and the stage.
TEST (PeerHosting, APluginThatHangsOrCrashesIsRefusedWithTheStageItFailedIn)
{
    const juce::File bundle (QUORVI_STUCK_LV2);
    ASSERT_TRUE (bundle.getChildFile ("stuck.so").existsAsFile()) << bundle.getFullPathName();
    struct Case
    {
        const char* uri;
        const char* message;
    };
    const Case cases[] = {
        { "urn:quorvi:test:stuck-in-activate", "is stuck: it did not finish preparing to play within 2 s" },
        { "urn:quorvi:test:stuck-in-run", "is stuck: it did not finish playing a block within 2 s" },
        { "urn:quorvi:test:stuck-in-cleanup", "is stuck: it did not finish unloading within 2 s" },
        { "urn:quorvi:test:crash-in-run", "crashed (SIGSEGV) while playing a block" },
    };
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("stuck-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uri);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto run = testsupport::runTool ("env", { "QUORVI_RENDER_STAGE_LIMIT=2", QUORVI_RENDER_TOOL, bundle.getFullPathName(),
                                                        "--plugin", c.uri, "--signal", "noise", "--seconds", "0.05", "--out",
                                                        folder.getChildFile ("out.wav").getFullPathName() },
                                               folder, false, 60000);
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        ASSERT_TRUE (run.finished) << "the tool hung on " << c.uri << ":\n" << run.output;
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (bundle.getFullPathName() + " " + c.message)) << run.output;
        // Loading the LV2 world takes its time on a loaded machine; the stuck
        // stage itself ends after its 2 s.
        EXPECT_LT (seconds, 45.0);
    }
    folder.deleteRecursively();
}

namespace
{
// The plug-ins the loop in the suite renders: every eighth by URI, and those
// that show what the tool must survive: a sidechain input left silent (LSP),
// plug-ins the tool refuses (Rubber Band's r3, x42's crossfader), the LV2
// worker (LSP's sampler) and a multi-channel bus (Calf's mono-to-stereo).
// QUORVI_PEER_LOOP=1 renders every one.
std::vector<quorvi::host::Candidate> pluginsToRender (std::vector<quorvi::host::Candidate> all, bool everyOne)
{
    std::sort (all.begin(), all.end(), [] (const auto& a, const auto& b) { return a.id < b.id; });
    if (everyOne)
        return all;
    const juce::StringArray always { "http://lsp-plug.in/plugins/lv2/sc_gate_stereo", "http://lsp-plug.in/plugins/lv2/sc_compressor_lr",
                                     "http://breakfastquay.com/rdf/lv2-rubberband#r3stereo", "http://gareus.org/oss/lv2/xfade",
                                     "http://lsp-plug.in/plugins/lv2/sampler_stereo", "http://calf.sourceforge.net/plugins/StereoTools" };
    std::vector<quorvi::host::Candidate> picked;
    for (size_t i = 0; i < all.size(); ++i)
        if (i % 8 == 0 || always.contains (all[i].id))
            picked.push_back (all[i]);
    return picked;
}
} // namespace

// Installed LV2 plug-ins with audio in and out, in a short render: each
// renders, or the tool refuses it with a message saying why; none crashes
// the tool, and none keeps it past its bounds. What it refuses is printed.
TEST (PeerHosting, InstalledPluginsWithAudioInAndOutRenderOrAreRefusedWithAReason)
{
    juce::ScopedJuceInitialiser_GUI juce;
    installed ("calf.lv2");
    std::vector<quorvi::host::Candidate> withAudio;
    for (const auto& p : quorvi::host::lv2PluginsUnder (juce::FileSearchPath (lv2Folder.getFullPathName())))
        if (p.audioInputs > 0 && p.audioOutputs > 0)
            withAudio.push_back (p);
    ASSERT_GT (withAudio.size(), 100u) << "Debian's LV2 packages (scripts/setup.sh) are installed";
    const bool everyOne = std::getenv ("QUORVI_PEER_LOOP") != nullptr;
    const auto plugins = pluginsToRender (withAudio, everyOne);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("peer-loop-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    struct Run
    {
        testsupport::ToolRun tool;
        double seconds = 0.0;
    };
    std::vector<Run> runs (plugins.size());
    std::atomic<size_t> next { 0 };
    auto worker = [&]
    {
        for (size_t i; (i = next++) < plugins.size();)
        {
            const auto out = folder.getChildFile (juce::String ((int) i) + ".wav").getFullPathName();
            const auto started = juce::Time::getMillisecondCounterHiRes();
            // Past the tool's own bounds for every stage together: only a tool
            // that hangs despite them meets this one.
            runs[i].tool = testsupport::runRenderTool (plugins[i].id, { "--signal", "noise", "--seconds", "0.05", "--out", out }, folder,
                                                       false, 300000);
            runs[i].seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < (everyOne ? 4 : 2); ++t)
        workers.emplace_back (worker);
    for (auto& t : workers)
        t.join();

    int rendered = 0;
    double slowest = 0.0;
    juce::String slowestUri;
    juce::StringArray refused;
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        const auto& run = runs[i].tool;
        const auto& uri = plugins[i].id;
        if (runs[i].seconds > slowest)
            slowest = runs[i].seconds, slowestUri = uri;
        ASSERT_TRUE (run.finished) << uri << " hung the tool past every bound:\n" << run.output;
        // A crash reads as exit 0 through ChildProcess: a render also says what it wrote.
        if (run.exitCode == 0 && run.output.contains ("wrote        "))
        {
            ++rendered;
            continue;
        }
        EXPECT_TRUE (run.exitCode == 1 || run.exitCode == 2) << uri << " crashed the tool:\n" << run.output;
        const auto why = run.output.fromFirstOccurrenceOf ("quorvi-render: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (why.isNotEmpty()) << uri << " failed without a reason:\n" << run.output;
        refused.add (uri + ": " + why);
    }
    folder.deleteRecursively();
    std::cout << rendered << " of " << plugins.size() << " LV2 plug-ins with audio in and out rendered (of " << withAudio.size()
              << " installed; slowest " << juce::String (slowest, 1) << " s, " << slowestUri << ")";
    if (! refused.isEmpty())
        std::cout << "; refused:\n  " << refused.joinIntoString ("\n  ");
    std::cout << std::endl;
    // Debian's plug-ins are nearly all hostable: a loss of more than a few is a fault of the tool's.
    EXPECT_GE (rendered, (int) plugins.size() - std::max (4, (int) plugins.size() / 50)) << refused.joinIntoString ("\n");
}

// A plug-in that writes no audio (x42's onset trigger turns a kick into MIDI)
// has nothing to render: the tool says so and writes nothing, instead of
// passing its input off as output. It still lists. The channels a render
// reports are the input's and the plug-in's own, and a mono plug-in's output
// is one channel, not the input's second passed through.
TEST (PeerHosting, NoAudioOutputIsSaidPlainlyAndChannelsAreReportedAsTheyAre)
{
    const ToneFile tone;   // two channels
    ASSERT_TRUE (tone.written);
    installed ("onsettrigger.lv2");
    const juce::TemporaryFile out (".wav");
    const std::pair<const char*, int> triggers[] = { { "http://gareus.org/oss/lv2/onsettrigger#bassdrum_mono", 1 },
                                                     { "http://gareus.org/oss/lv2/onsettrigger#bassdrum_stereo", 2 } };
    for (const auto& [uri, inputs] : triggers)
    {
        SCOPED_TRACE (uri);
        const auto run = runRenderTool (uri, { "--in", tone.path(), "--out", out.getFile().getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << run.report;
        EXPECT_TRUE (run.report.contains ("has no audio output (it takes " + juce::String (inputs)
                                          + " audio input channel(s)): there is no output to write"))
            << run.report;
        EXPECT_FALSE (run.report.contains ("wrote ")) << run.report;
        EXPECT_FALSE (out.getFile().exists());
        const auto listed = runRenderTool (uri, { "--list" });
        EXPECT_EQ (listed.exitCode, 0) << listed.report;
        EXPECT_TRUE (listed.report.contains ("threshold")) << listed.report;
    }

    installed ("dpl.lv2");
    struct Case
    {
        const char* uri;
        int outputs;
        bool warned;   // the input has more channels than the plug-in takes
    };
    const Case cases[] = {
        { "http://gareus.org/oss/lv2/dpl#mono", 1, true },
        { "http://gareus.org/oss/lv2/dpl#stereo", 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uri);
        juce::String report;
        const auto rendered = renderWithTool (c.uri, { "--in", tone.path() }, &report);
        EXPECT_EQ (rendered.getNumChannels(), c.outputs) << report;
        EXPECT_GT (rmsDb (channel (rendered, c.outputs - 1)), -20.0f) << "every channel written is the plug-in's output";
        EXPECT_TRUE (report.contains (", 0.50 s, 2 channel(s),")) << report;
        EXPECT_TRUE (report.contains ("output       " + juce::String (c.outputs) + " channel(s)")) << report;
        EXPECT_EQ (report.contains ("warning: the input has 2 channels and the plug-in takes 1: only the first is played"), c.warned) << report;
    }
}

// An instrument given only MIDI plays it over silence: the default speech
// would pass through one with audio inputs (synthv1 mixes them in). Given
// --signal or --in, it gets that.
TEST (PeerHosting, AnInstrumentGivenOnlyMidiIsFedSilence)
{
    const auto synth = installed ("synthv1.lv2");
    const juce::TemporaryFile midi (".mid");
    writeMidiFile (midi.getFile(), { { 60, 0.4, 0.7 } });
    struct Case
    {
        juce::StringArray input;
        bool silentBeforeTheNote;
        const char* shown;   // the report's input line
    };
    const Case cases[] = {
        { {}, true, "input        silence, " },
        { { "--signal", "noise" }, false, "input        noise, " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        juce::StringArray args { "--midi", midi.getFile().getFullPathName(), "--seconds", "0.8" };
        args.addArray (c.input);
        juce::String report;
        const auto rendered = renderWithTool (synth, args, &report);
        ASSERT_EQ (rendered.getNumSamples(), (int) (0.8 * fs)) << report;
        EXPECT_TRUE (report.contains (c.shown)) << report;
        const auto before = rmsDb (left (rendered), 0, (size_t) (0.35 * fs));
        if (c.silentBeforeTheNote)
        {
            EXPECT_LT (before, -120.0f) << report;
        }
        else
        {
            EXPECT_GT (before, -40.0f) << report;
        }
        EXPECT_GT (rmsDb (left (rendered), (size_t) (0.45 * fs), (size_t) (0.2 * fs)), -40.0f) << "the note plays";
    }
}

// A bundle outside the folders LV2 hosts search is read alone: the other
// files and folders beside it are not taken for bundles (each would be
// complained of), and the plug-in loads.
TEST (PeerHosting, ABundleIsReadAloneNotWithEverythingBesideIt)
{
    const auto bundles = hosting::bundlesOf ("Brackwell");
    const auto built = std::find_if (bundles.begin(), bundles.end(), [] (const auto& b) { return b.format == "LV2"; });
    ASSERT_NE (built, bundles.end());

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("beside-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto bundle = folder.getChildFile (built->file.getFileName());
    ASSERT_TRUE (built->file.createSymbolicLink (bundle, false));
    folder.getChildFile ("notes.txt").replaceWithText ("not a bundle");
    folder.getChildFile ("empty").createDirectory();
    folder.getChildFile ("broken.lv2").createDirectory();
    folder.getChildFile ("broken.lv2/manifest.ttl").replaceWithText ("not Turtle at all");

    const auto listed = runRenderTool (bundle, { "--list" });
    folder.deleteRecursively (false);
    EXPECT_EQ (listed.exitCode, 0) << listed.report;
    EXPECT_TRUE (listed.report.startsWith ("Brackwell (LV2)")) << listed.report;
    for (const auto* beside : { "notes.txt", "empty", "broken.lv2", "manifest.ttl", "error" })
        EXPECT_FALSE (listed.report.contains (beside)) << listed.report;
}

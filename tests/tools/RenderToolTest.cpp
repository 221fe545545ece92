// quorvi-render as a user runs it, on the files a careless or hostile source
// hands it: it never destroys, truncates or appends to a file, never hangs
// on a special file and refuses what it cannot use, saying why.
#include "RunTool.h"
#include "SpecialFiles.h"
#include "tools/common/Speech.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace
{
using Run = ToolRun;

// Fixes the bundle under test, so the cases below give only arguments. Relative file names in args
// are meant against cwd, which is the fixture's folder in each test here. Tests that start some
// other program call testsupport::runTool by its qualified name instead.
Run runTool (const juce::StringArray& args, const juce::File& cwd, bool asOtherUser = false, int timeoutMs = 60000)
{
    return runRenderTool (QUORVI_TEST_BUNDLE, args, cwd, asOtherUser, timeoutMs);
}

// Every entry of a folder as it is on disk: kind, link target and bytes.
std::map<juce::String, juce::String> snapshot (const juce::File& folder)
{
    // Keyed by relative path and kept sorted by the map, so two snapshots compare equal with ==
    // whatever order the folder scan returned.
    std::map<juce::String, juce::String> entries;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, true))
    {
        // lstat describes a link itself, not what it points to, so a link to /dev/zero or to a
        // FIFO is recorded without being opened. The struct starts zeroed, so an entry that cannot
        // be examined reads as mode 0.
        struct stat st {};
        ::lstat (f.getFullPathName().toRawUTF8(), &st);
        // S_IFMT keeps the kind of entry and drops the permission bits: a file replaced by a link
        // shows up, a plain chmod does not. Permissions need a check of their own, as the test of
        // the replaced take makes.
        juce::String what = "mode " + juce::String ((int) (st.st_mode & S_IFMT));
        if (S_ISLNK (st.st_mode))
            what << " -> " << f.getLinkedTarget().getFullPathName();
        else if (S_ISREG (st.st_mode))
        {
            // Contents are read for regular files only, because loading a FIFO would wait for a
            // writer and loading a device might never end.
            juce::MemoryBlock bytes;
            f.loadFileAsData (bytes);
            what << " " << juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0);
        }
        entries[f.getRelativePathFrom (folder)] = what;
    }
    // Hidden files too: a temporary file left behind would be one.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, ".*"))
        entries[f.getRelativePathFrom (folder)] = "hidden";
    // Hidden files are recorded by name alone, so one that appears or goes makes two snapshots
    // differ, while changed bytes inside one do not.
    return entries;
}

// Turns text into file contents: its UTF-8 bytes without a terminating zero. No WAV header is
// added, so the result serves equally for presets and for files that are not audio at all.
juce::MemoryBlock wavBytes (const juce::String& text)
{
    juce::MemoryBlock m;
    m.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return m;
}

// A WAV of `dataBytes` bytes of 16-bit mono at 48 kHz whose header claims `claimedFrames`.
juce::MemoryBlock lyingWav (juce::uint32 claimedFrames, int dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of format chunk and 8 of data
    // chunk header make 36, plus 2 bytes a claimed frame. For 2^28 frames that is 536870948, which
    // still fits a signed int.
    out.writeInt ((int) (36 + claimedFrames * 2));
    out.write ("WAVEfmt ", 8);
    // A 16-byte PCM format that is consistent in itself: 1 channel of 16 bits is 2 bytes a frame,
    // and 48000 frames of 2 bytes make 96000 bytes a second. Only the sizes derived from
    // claimedFrames can be untrue.
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (48000);
    out.writeInt (96000);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) (claimedFrames * 2));
    // Writes dataBytes bytes whatever the header promised. The multiplier gives a repeatable
    // pattern that is not silence.
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (i * 37));
    return out.getMemoryBlock();
}

// A WAV whose format chunk holds the given fields, followed by `dataBytes`
// bytes of data: the fields need not agree with each other or the data.
struct WavHeader
{
    // The test table fills these fields by position, so their order is part of the interface, and
    // fields left out at the end keep the defaults. The defaults agree with each other: 2 channels
    // of 16 bits are 4 bytes a frame, and 48000 of those are 192000 bytes a second.
    int fmtBytes = 16, tag = 1, channels = 2, rate = 48000, byteRate = 192000, blockAlign = 4, bits = 16;
    // Used both as the size the data chunk declares and as the number of bytes written, so those
    // two always match. The default of 4800 holds 1200 frames of 4 bytes.
    int dataBytes = 4800;
    bool dataFirst = false;
};

// Builds the format and data chunks in streams of their own, so that they can be written in either
// order, and wraps them in a RIFF header whose size fits what was built.
juce::MemoryBlock wavWith (const WavHeader& h)
{
    juce::MemoryOutputStream fmt, data;
    fmt.write ("fmt ", 4);
    fmt.writeInt (h.fmtBytes);
    // The cast keeps the low 16 bits, so a tag such as 0xfffe, too large for a signed short, still
    // lands in the file with its bits unchanged.
    fmt.writeShort ((short) h.tag);
    fmt.writeShort ((short) h.channels);
    fmt.writeInt (h.rate);
    fmt.writeInt (h.byteRate);
    fmt.writeShort ((short) h.blockAlign);
    fmt.writeShort ((short) h.bits);
    // Fills a format chunk longer than the 16 bytes of fields above: 18 gives two zero bytes more.
    // With 12 nothing is added and all the fields are still written, so the block align and the
    // bits lie beyond the end the chunk declares.
    fmt.writeRepeatedByte (0, (size_t) std::max (0, h.fmtBytes - 16));
    data.write ("data", 4);
    data.writeInt (h.dataBytes);
    for (int i = 0; i < h.dataBytes; ++i)
        data.writeByte ((char) (i * 37));

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // 4 bytes of WAVE and both chunks with their 8-byte headers. With the defaults that is 4 + 24
    // + 4808 = 4836.
    out.writeInt ((int) (4 + fmt.getDataSize() + data.getDataSize()));
    out.write ("WAVE", 4);
    out << (h.dataFirst ? data : fmt).getMemoryBlock() << (h.dataFirst ? fmt : data).getMemoryBlock();
    return out.getMemoryBlock();
}

// Gives each test a fresh folder holding in.wav, a real render of 0.2 s, and removes it
// afterwards. Tests name files relative to that folder, because runs are started with it as their
// working directory.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder has to exist before a run can start in it. The mode set next lets other users
        // enter and read it but not create files there, which the run as another user relies on.
        ASSERT_TRUE (dir.createDirectory());
        ::chmod (dir.getFullPathName().toRawUTF8(), 0755);
        // A short WAV to take as input, made by the tool itself.
        const auto made = runTool ({ "--signal", "sine:440", "--seconds", "0.2", "--out", "in.wav" }, dir);
        // A fatal failure here keeps the test body from running, so a tool that cannot render at
        // all is reported once, with its output, and not as a string of odd refusals.
        ASSERT_EQ (made.exitCode, 0) << made.output;
    }

    void TearDown() override
    {
        // Entries cannot be removed from a folder without write permission, such as the 0555 one
        // of the failed write test, so the modes are opened up before the delete.
        for (const auto& f : dir.findChildFiles (juce::File::findDirectories, true))
            ::chmod (f.getFullPathName().toRawUTF8(), 0755);
        dir.deleteRecursively();
    }

    // Writes bytes to a file in the test folder, replacing one of that name and creating parent
    // folders first, so a name such as locked/target.wav works.
    juce::File put (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto f = dir.getChildFile (name);
        f.getParentDirectory().createDirectory();
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }

    // The random part of the name keeps tests that run at the same time, or a folder left by an
    // aborted run, out of each other's way. The test framework builds a new fixture for each test,
    // so each gets its own.
    const juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("quorvi-render-test-" + juce::Uuid().toString());
};
} // namespace

// The runner every tool test uses: a tool that dies on a signal must not
// read as a success, and its own exit codes must come through.
TEST_F (RenderTool, TheTestRunnerReportsHowAToolEnded)
{
    // The last two scripts make the shell kill itself, so it ends by a signal and has no exit code
    // of its own. The runner is expected to report 128 plus the signal number, as shells do: 139
    // for SEGV and 134 for ABRT.
    const struct { const char* script; int exitCode; } cases[] = {
        { "exit 0", 0 },
        { "exit 3", 3 },
        { "kill -SEGV $$", 128 + 11 },
        { "kill -ABRT $$", 128 + 6 },
    };
    for (const auto& c : cases)
    {
        const auto run = testsupport::runTool ("sh", { "-c", c.script }, dir);
        EXPECT_TRUE (run.finished) << c.script;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.script;
    }
}

// Sets up one folder with every awkward kind of path, then runs the tool once for each case and
// demands the right exit code, the right reason and a folder that is the same afterwards.
TEST_F (RenderTool, RefusesEveryOutputThatWouldDestroyAFile)
{
    // No case names this file, so a change to it in a snapshot means a run touched something it
    // was never given.
    put ("other.wav", wavBytes ("not audio, but mine"));
    makeLink (dir.getChildFile ("link-to-in.wav"), dir.getChildFile ("in.wav").getFullPathName());
    ::link (dir.getChildFile ("in.wav").getFullPathName().toRawUTF8(), dir.getChildFile ("hard-in.wav").getFullPathName().toRawUTF8());
    dir.getChildFile ("empty-folder").createDirectory();
    makeFifo (dir.getChildFile ("pipe"));
    makeLink (dir.getChildFile ("null-link"), "/dev/null");
    makeLink (dir.getChildFile ("dangling"), dir.getChildFile ("gone.wav").getFullPathName());
    // Has to exist for ./sub/../in.wav to resolve on disk, since the system looks up each folder
    // on the way.
    dir.getChildFile ("sub").createDirectory();

    struct Case
    {
        const char* what;
        juce::StringArray args;
        int exitCode; // 1: an unreadable input, 2: an output refused
        const char* message;
    };
    makeLink (dir.getChildFile ("zero.wav"), "/dev/zero");
    // The input has several disguises because comparing path strings would miss most of them. A
    // hard link is the hardest: hard-in.wav and in.wav are two equal names for one file, with no
    // link to follow from one to the other.
    const Case cases[] = {
        { "a FIFO as input", { "--in", "pipe", "--out", "out.wav" }, 1, "it is not a regular file" },
        { "a link to a device as input", { "--in", "zero.wav", "--out", "out.wav" }, 1, "it is not a regular file" },
        { "the input as output", { "--in", "in.wav", "--out", "in.wav" }, 2, "is the input file" },
        { "the input by another relative path", { "--in", "in.wav", "--out", "./sub/../in.wav" }, 2, "is the input file" },
        { "the input through a link", { "--in", "in.wav", "--out", "link-to-in.wav" }, 2, "is the input file" },
        { "the input through a hard link", { "--in", "hard-in.wav", "--out", "in.wav" }, 2, "is the input file" },
        { "the input in bypass", { "--in", "in.wav", "--out", "in.wav", "--set", "bypass=1" }, 2, "is the input file" },
        { "an empty folder", { "--in", "in.wav", "--out", "empty-folder" }, 2, "is a folder" },
        { "a FIFO", { "--in", "in.wav", "--out", "pipe" }, 2, "is not a regular file" },
        { "a link to a device", { "--in", "in.wav", "--out", "null-link" }, 2, "is not a regular file" },
        { "a dangling link", { "--in", "in.wav", "--out", "dangling" }, 2, "is a link to nothing" },
        { "a missing folder", { "--in", "in.wav", "--out", "nowhere/out.wav" }, 2, "does not exist" },
    };
    for (const auto& c : cases)
    {
        // Taken anew for each case, so damage done by one run is blamed on that case and not on
        // those after it.
        const auto before = snapshot (dir);
        // No FifoUnblocker runs in this test, so a tool that opened the pipe and waited on it
        // would stay there until the 20 s limit instead of refusing.
        const auto run = runTool (c.args, dir, false, 20000);
        EXPECT_TRUE (run.finished) << c.what;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.what << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << c.what << "\n" << run.output;
        // Covers new files as well as changed ones: an out.wav created before the refusal would be
        // an extra entry. A link replaced by a regular file shows as a different kind.
        EXPECT_EQ (snapshot (dir), before) << c.what;
    }
}

TEST_F (RenderTool, AFailedWriteLeavesTheTargetAsItWasAndSaysSo)
{
    // A folder the user may not create files in, holding a file they may write.
    const auto locked = dir.getChildFile ("locked");
    locked.createDirectory();
    // The file itself may be written by anyone, but its folder lets nobody add a file. A tool that
    // writes a temporary file beside the target fails here, and must not fall back to overwriting
    // the target in place.
    const auto target = put ("locked/target.wav", wavBytes ("an older take, to be kept"));
    ::chmod (target.getFullPathName().toRawUTF8(), 0666);
    ::chmod (locked.getFullPathName().toRawUTF8(), 0555);
    const auto before = snapshot (dir);

    // Mode bits do not hold back root, so the run is made as another user, for whom 0555 and 0666
    // apply as they stand.
    const auto run = runTool ({ "--signal", "sine:440", "--seconds", "0.2", "--out", "locked/target.wav" }, dir, true);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("cannot write")) << run.output;
    // A report of success next to the error would mislead a user or a script that reads the
    // output, so the word must not appear at all.
    EXPECT_FALSE (run.output.contains ("wrote")) << run.output;
    EXPECT_EQ (snapshot (dir), before);
}

TEST_F (RenderTool, AnExistingFileIsReplacedWholeKeepingItsPermissions)
{
    // 900000 bytes, far longer than a render of 0.2 s, so writing over the start of the file
    // without shortening it would leave a tail the size check below finds.
    const auto target = put ("take.wav", wavBytes (juce::String::repeatedString ("old data ", 100000)));
    ::chmod (target.getFullPathName().toRawUTF8(), 0640);

    const auto run = runTool ({ "--signal", "sine:440", "--seconds", "0.2", "--out", "take.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::MemoryBlock bytes;
    target.loadFileAsData (bytes);
    // Stops the test on a file too short for a WAV header, since the checks below read its first 8
    // bytes through a raw pointer.
    ASSERT_GT (bytes.getSize(), 44u);
    EXPECT_EQ (juce::String (static_cast<const char*> (bytes.getData()), 4), "RIFF");
    // The RIFF size at offset 4 leaves out the 8 bytes of the tag and the size itself, so adding 8
    // must give the exact length of the file.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + 4) + 8, bytes.getSize())
        << "one RIFF, nothing of the old file after it";
    double rate = 0.0;
    juce::String error;
    // 0.2 s at 48 kHz is 9600 frames.
    EXPECT_EQ (quorvi::readAudioFile (target, rate, error).getNumSamples(), 9600) << error;

    struct stat st {};
    ::stat (target.getFullPathName().toRawUTF8(), &st);
    // A newly created file commonly gets 0644, so 0640 shows that the old permissions were carried
    // over to the new contents.
    EXPECT_EQ (st.st_mode & 0777, 0640u);
    EXPECT_TRUE (dir.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "a temporary file was left behind";
}

TEST_F (RenderTool, ReadsWhatAnInputHoldsAndRefusesWhatMemoryCannot)
{
    // 96 bytes whose header claims 2^28 frames: 26 frames exist.
    put ("lying.wav", lyingWav (1u << 28, 52));
    // 44 bytes of header and 52 of data. This guards the helper: the test means nothing if the
    // file on disk is not the small one intended.
    ASSERT_EQ (dir.getChildFile ("lying.wav").getSize(), 96);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto run = runTool ({ "--in", "lying.wav", "--out", "out.wav" }, dir, false, 60000);
    // Half the run's own time limit, so a tool that works through the claimed 2^28 frames fails
    // here even if it would finish in the end.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 30000.0);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // 268435456 is 2^28, the claim, and 26 is the 52 data bytes divided by 2 bytes a frame.
    EXPECT_TRUE (run.output.contains ("warning: lying.wav: the header claims 268435456 frames, the file holds 26")) << run.output;
    // Leaves room for a header and 26 frames but not for padding up to the claimed length.
    EXPECT_LT (dir.getChildFile ("out.wav").getSize(), 1000);
    double rate = 0.0;
    juce::String error;
    EXPECT_EQ (quorvi::readAudioFile (dir.getChildFile ("out.wav"), rate, error).getNumSamples(), 26) << error;

    // An hour of noise at 384 kHz would need about 22 GB: refused before
    // anything is rendered or written.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // 3600 s at 384000 Hz is 1382400000 frames, about 5.5 GB for a single channel of floats, which
    // is already beyond the 2048 MB limit.
    const auto refused = runTool ({ "--signal", "noise", "--seconds", "3600", "--rate", "384000", "--out", "big.wav" }, dir, false, 30000);
    // Rendering an hour at that rate would take far longer, so a quick end shows that the size was
    // worked out beforehand.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 10000.0);
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (refused.output.contains ("needs more than the 2048 MB a render may hold")) << refused.output;
    EXPECT_FALSE (dir.getChildFile ("big.wav").exists());
}

TEST_F (RenderTool, ValuesThatAreNeitherNumbersNorChoicesAreRefused)
{
    struct Case
    {
        const char* set;
        int exitCode;
        const char* message;   // on stderr
        const char* shown;     // the "set" line of the report
    };
    // Two kinds of outcome: a value that cannot be read as a number or a choice stops the run with
    // 2 and no file, while a number out of range is moved to the nearest end with a warning and
    // still renders. Choices match whatever their case, and the report shows the value actually
    // used.
    const Case cases[] = {
        { "fix=abc", 2, "--set fix=abc: fix takes a number from 0 to 100", nullptr },
        { "fix=", 2, "--set fix=: fix takes a number from 0 to 100", nullptr },
        { "fix=12abc", 2, "--set fix=12abc: fix takes a number from 0 to 100", nullptr },
        { "target=Banana", 2, "--set target=Banana: target takes one of Off, U87-style, SM7B-style (or their index from 0 to 2)", nullptr },
        { "monitor=LOUD", 2, "--set monitor=LOUD: monitor takes one of OFF, PHONE, LAPTOP, CLUB (or their index from 0 to 3)", nullptr },
        { "fix=150", 0, "warning: --set fix=150: 150 is outside 0 to 100; using 100", "fix = 100.0" },
        { "fix=-3", 0, "warning: --set fix=-3: -3 is outside 0 to 100; using 0", "fix = 0.0" },
        { "target=7", 0, "warning: --set target=7: 7 is not a choice index from 0 to 2; using 2 (SM7B-style)", "target = SM7B-style" },
        { "target=sm7b-style", 0, "", "target = SM7B-style" },
        { "target=1", 0, "", "target = U87-style" },
        { "fix=42.5", 0, "", "fix = 42.5" },
    };
    for (const auto& c : cases)
    {
        // Removes the render of the case before, so that the file's existence below says something
        // about this case only.
        dir.getChildFile ("out.wav").deleteFile();
        const auto run = runTool ({ "--signal", "sine:440", "--seconds", "0.1", "--set", c.set, "--out", "out.wav" }, dir);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.set << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << c.set << "\n" << run.output;
        EXPECT_EQ (dir.getChildFile ("out.wav").existsAsFile(), c.exitCode == 0) << c.set;
        if (c.shown != nullptr)
            EXPECT_TRUE (run.output.contains (juce::String ("set          ") + c.shown)) << c.set << "\n" << run.output;
    }
}

TEST_F (RenderTool, PresetFilesAreReadOnlyWhenRegularAndBounded)
{
    const auto fifo = makeFifo (dir.getChildFile ("pipe.qvrpreset"));
    // The 5 s count from here for the whole test, not for each case, and from then on the pipe is
    // opened again and again until the test ends. Being a local, it is destroyed, and its thread
    // joined, before TearDown deletes the folder.
    FifoUnblocker unblocker ({ fifo }, 5000);
    // 200000 open brackets and nothing to close them: a parser that goes one call deeper for each
    // would risk running out of stack, so the depth has to be limited.
    put ("deep.qvrpreset", wavBytes (juce::String::repeatedString ("[", 200000)));
    // 1048577 bytes, a single byte over 1 MB, which tests the limit right at its edge.
    put ("huge.qvrpreset", wavBytes (juce::String::repeatedString (" ", (1 << 20) + 1)));

    struct Case
    {
        juce::File preset;
        const char* why;
    };
    const Case cases[] = {
        { dir.getChildFile ("deep.qvrpreset"), "it is nested too deeply to be a preset" },
        { dir.getChildFile ("huge.qvrpreset"), "it is larger than 1 MB" },
        { makeLink (dir.getChildFile ("zero.qvrpreset"), "/dev/zero"), "it is not a regular file" },
        { makeLink (dir.getChildFile ("random.qvrpreset"), "/dev/urandom"), "it is not a regular file" },
        { fifo, "it is not a regular file" },
        { makeLink (dir.getChildFile ("fifo-link.qvrpreset"), fifo.getFullPathName()), "it is not a regular file" },
    };
    for (const auto& c : cases)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The preset is given by its bare name, while the message checked below holds the full
        // path, so the tool has to resolve the name against its working directory before reporting
        // it.
        const auto run = runTool ({ "--signal", "sine:440", "--seconds", "0.1", "--preset", c.preset.getFileName(), "--out", "out.wav" }, dir,
                                  false, 30000);
        // A read that waited on the pipe is released by the unblocker and then
        // fails on the message; the bound only catches a run that never returns,
        // and is loose because loading the bundle is slow on a loaded machine.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 25000.0) << c.preset.getFileName();
        EXPECT_EQ (run.exitCode, 2) << c.preset.getFileName() << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("cannot use the preset " + c.preset.getFullPathName() + ": " + c.why))
            << c.preset.getFileName() << "\n" << run.output;
        // No case in this test succeeds, so no run may leave this file and it need not be deleted
        // between cases.
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
    }
}

TEST_F (RenderTool, StateFilesItCannotReadOrWriteAreRefusedBeforeAnythingIsWritten)
{
    const auto fifo = makeFifo (dir.getChildFile ("pipe.state"));
    // Needed for the pipe.state case: a tool that opens the pipe gets an end of file after about 5
    // s and then fails on the message instead of hanging.
    FifoUnblocker unblocker ({ fifo }, 5000);
    dir.getChildFile ("empty.state").create();
    dir.getChildFile ("folder.state").createDirectory();
    makeLink (dir.getChildFile ("zero.state"), "/dev/zero");

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        juce::String message;
    };
    // The messages name the state file by its full path, though the arguments give it relative to
    // the working directory.
    const auto path = [this] (const char* name) { return dir.getChildFile (name).getFullPathName(); };
    const Case cases[] = {
        { { "--state", "missing.state" }, 1, "cannot read the state file " + path ("missing.state") + ": " },
        { { "--state", "empty.state" }, 1, "cannot read the state file " + path ("empty.state") + ": it is empty" },
        { { "--state", "folder.state" }, 1, "cannot read the state file " + path ("folder.state") + ": " },
        { { "--state", "zero.state" }, 1, "cannot read the state file " + path ("zero.state") + ": it is not a regular file" },
        { { "--state", "pipe.state" }, 1, "cannot read the state file " + path ("pipe.state") + ": it is not a regular file" },
        { { "--save-state", "folder.state" }, 2, "--save-state " + path ("folder.state") + " is a folder" },
        { { "--save-state", "nowhere/s.state" }, 2, "does not exist" },
        { { "--save-state", "out.wav" }, 2, "is also the input or output of this render" },
    };
    for (const auto& c : cases)
    {
        const auto before = snapshot (dir);
        auto args = c.args;
        // The common arguments ask for both a render and a saved state, so a run that refuses too
        // late leaves out.wav or saved.state behind for the snapshot to find.
        args.addArray ({ "--in", "in.wav", "--out", "out.wav", "--save-state", "saved.state" });
        // A case that brings its own --save-state loses the common one, the last two arguments, so
        // the option is given once. For out.wav this leaves --save-state out.wav --in in.wav --out
        // out.wav.
        if (c.args[0] == "--save-state")
            args.removeRange (args.size() - 2, 2);
        const auto run = runTool (args, dir, false, 30000);
        EXPECT_EQ (run.exitCode, c.exitCode) << args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_EQ (snapshot (dir), before) << args.joinIntoString (" ");
    }

    // A saved state restores every value, and --set still wins over it.
    ASSERT_EQ (runTool ({ "--in", "in.wav", "--out", "out.wav", "--set", "fix=42.5", "--save-state", "s.state" }, dir).exitCode, 0);
    // Reads the s.state the run above has just saved. No --set is given here, so 42.5 can only
    // come from that file.
    const auto restored = runTool ({ "--in", "in.wav", "--state", "s.state", "--list" }, dir);
    EXPECT_TRUE (restored.output.contains ("Fix") && restored.output.contains ("42.5")) << restored.output;
    const auto overridden = runTool ({ "--in", "in.wav", "--state", "s.state", "--set", "fix=10", "--list" }, dir);
    // The saved value must be gone altogether, not merely listed beside the new one.
    EXPECT_FALSE (overridden.output.contains ("42.5")) << overridden.output;
    EXPECT_TRUE (overridden.output.contains ("set          fix = 10.0")) << overridden.output;
}

// A WAV header whose fields disagree with each other or with the data is
// refused with what is wrong, before anything is rendered or written; one
// whose fields agree renders every frame it holds.
TEST_F (RenderTool, RefusesWavHeadersThatDisagreeWithTheirData)
{
    struct Case
    {
        const char* what;
        WavHeader header;
        const char* message;   // empty: it renders
    };
    // Fields are in the order WavHeader declares them. The refused cases start from a header that
    // agrees and spoil one thing, so the message can be tied to it: in the byte rate case, 48000
    // frames of 4 bytes need 192000 where 96000 is claimed.
    const Case cases[] = {
        { "16-bit stereo, all agreeing", {}, "" },
        { "32-bit float stereo, all agreeing", { 16, 3, 2, 48000, 384000, 8, 32, 9600 }, "" },
        { "float claiming 7 bits a sample", { 16, 3, 2, 48000, 384000, 8, 7, 9600 },
          "its format claims 7-bit float samples, which no WAV holds" },
        { "integer claiming 12 bits a sample", { 16, 1, 2, 48000, 192000, 4, 12 }, "its format claims 12-bit integer samples" },
        { "a frame size that is not the channels' samples", { 16, 1, 2, 48000, 96000, 2, 16 },
          "its format claims 2 bytes a frame, but 2 channels of 16 bits make 4" },
        { "a byte rate that is not the frames'", { 16, 1, 2, 48000, 96000, 4, 16 },
          "its format claims 96000 bytes a second, but 48000 frames of 4 bytes make 192000" },
        { "no channels", { 16, 1, 0, 48000, 0, 0, 16 }, "its format claims 0 channels" },
        { "a rate of 0 Hz", { 16, 1, 2, 0, 0, 4, 16 }, "at 0 Hz" },
        { "data that is not whole frames", { 16, 1, 2, 48000, 192000, 4, 16, 4801 }, "not a whole number of 4-byte frames" },
        { "a format chunk too short", { 12, 1, 2, 48000, 192000, 4, 16 }, "too short for a format" },
        { "an extensible format too short for one", { 18, 0xfffe, 2, 48000, 192000, 4, 16 }, "too short for one" },
        { "data before the format", { 16, 1, 2, 48000, 192000, 4, 16, 4800, true }, "its data comes before any format chunk" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto in = put ("header.wav", wavWith (c.header));
        // Some cases render and some do not, so the file of an earlier case has to go before its
        // existence can count.
        dir.getChildFile ("out.wav").deleteFile();
        const auto run = runTool ({ "--in", "header.wav", "--out", "out.wav" }, dir);
        const bool refused = juce::String (c.message).isNotEmpty();
        EXPECT_EQ (run.exitCode, refused ? 1 : 0) << run.output;
        EXPECT_EQ (dir.getChildFile ("out.wav").existsAsFile(), ! refused);
        if (refused)
        {
            EXPECT_TRUE (run.output.contains ("Cannot use " + in.getFullPathName() + ": ")) << run.output;
            EXPECT_TRUE (run.output.contains (c.message)) << run.output;
            // The report's plug-in line must be missing, which shows that the header was judged
            // before any processing began.
            EXPECT_FALSE (run.output.contains ("plug-in      ")) << "refused before a plug-in ran\n" << run.output;
            continue;
        }
        double rate = 0.0;
        juce::String error;
        const auto written = quorvi::readAudioFile (dir.getChildFile ("out.wav"), rate, error);
        // Both headers that render hold 1200 frames: 4800 / 4 and 9600 / 8. The case with a block
        // align of 0 expects a refusal and has left the loop body by now, so the division never
        // meets it.
        EXPECT_EQ (written.getNumSamples(), c.header.dataBytes / c.header.blockAlign) << error;
    }
}

// The float WAVs the tool writes are read by two other programs' readers
// without a warning and with every frame: sox (which wants the format
// chunk's extension size) and libsndfile (which wants the fact chunk).
TEST_F (RenderTool, WritesFloatWavsOtherReadersTakeWithoutWarnings)
{
    // 0.25 s at 48 kHz is the 12000 frames both readers must report below.
    ASSERT_EQ (runTool ({ "--signal", "sine:440", "--seconds", "0.25", "--out", "out.wav" }, dir).exitCode, 0);
    const auto out = dir.getChildFile ("out.wav").getFullPathName();

    // An outside reader checks what the tool's own reader might forgive. The exit code is asserted
    // first, so a missing program is reported as such and not as a bad file.
    const auto soxi = testsupport::runTool ("soxi", { out }, dir);
    ASSERT_EQ (soxi.exitCode, 0) << "soxi is missing? scripts/setup.sh installs sox\n" << soxi.output;
    EXPECT_FALSE (soxi.output.containsIgnoreCase ("warn")) << soxi.output;
    EXPECT_TRUE (soxi.output.contains ("12000 samples")) << soxi.output;
    EXPECT_TRUE (soxi.output.contains ("32-bit Floating Point PCM")) << soxi.output;

    const auto sndfile = testsupport::runTool ("sndfile-info", { out }, dir);
    ASSERT_EQ (sndfile.exitCode, 0) << "sndfile-info is missing? scripts/setup.sh installs sndfile-programs\n" << sndfile.output;
    EXPECT_FALSE (sndfile.output.contains ("****")) << sndfile.output;
    EXPECT_FALSE (sndfile.output.containsIgnoreCase ("warning")) << sndfile.output;
    EXPECT_TRUE (sndfile.output.contains ("Frames      : 12000")) << sndfile.output;
}

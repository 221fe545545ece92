// zorbel-harness runs, through the built program as a user runs it.
#include "RunTool.h"

#include <gtest/gtest.h>

namespace
{
struct Folder
{
    Folder()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-harness-" + juce::Uuid().toString());
        root.createDirectory();
    }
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
    EXPECT_FALSE (folder.root.getChildFile ("a.wav").exists());
}

TEST (ZorbelHarness, ReportsAnUnreadableStateAsAFailure)
{
    Folder folder;
    const auto run = harness ({ "bounce", "--out", "a.wav", "--load-state", "missing.state" }, folder.root);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("ok: 0")) << run.output;
    EXPECT_TRUE (run.output.contains ("message: Could not read the state file")) << run.output;
}

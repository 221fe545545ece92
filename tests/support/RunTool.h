#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <thread>

#include <unistd.h>

// Runs the command-line tools as a user runs them: a process in a folder of its own.
namespace testsupport
{
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
    bool finished = false;
};

// Runs `program` with `args` in `cwd`. As root, `asOtherUser` runs it as
// nobody, so folder permissions hold as they do for a user.
inline ToolRun runTool (const juce::String& program, const juce::StringArray& args, const juce::File& cwd,
                        bool asOtherUser = false, int timeoutMs = 60000)
{
    juce::StringArray command { "env", "-C", cwd.getFullPathName() };
    if (asOtherUser && ::geteuid() == 0)
        command.addArray ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    // Through a shell that waits for the tool: JUCE reports a child killed by
    // a signal as exit code 0, the shell reports it as 128 + the signal.
    command.addArray ({ "sh", "-c", "\"$@\"; exit $?", "sh", program });
    command.addArray (args);

    juce::ChildProcess process;
    ToolRun run;
    {
        // JUCE's pipe to the child is not closed on exec: a child that
        // another thread forks while this pipe's write end is still open here
        // inherits it, and our read then waits for that sibling to end too.
        // One start at a time: the parent closes its write end before the next fork.
        static std::mutex starting;
        const std::lock_guard<std::mutex> one (starting);
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return run;
    }
    // The output is read while the tool runs: a tool printing more than the
    // pipe holds (a VST3 instrument's parameter list) would otherwise block
    // on its write until the timeout.
    std::thread reader ([&process, &run] { run.output = process.readAllProcessOutput(); });
    run.finished = process.waitForProcessToFinish (timeoutMs);
    if (! run.finished)
        process.kill();
    reader.join();
    run.exitCode = run.finished ? (int) process.getExitCode() : -1;
    return run;
}

#ifdef QUORVI_RENDER_TOOL
// Runs quorvi-render on `bundle` with `args` in `cwd`.
inline ToolRun runRenderTool (const juce::String& bundle, const juce::StringArray& args, const juce::File& cwd,
                              bool asOtherUser = false, int timeoutMs = 60000)
{
    juce::StringArray all { bundle };
    all.addArray (args);
    return runTool (QUORVI_RENDER_TOOL, all, cwd, asOtherUser, timeoutMs);
}
#endif

} // namespace testsupport

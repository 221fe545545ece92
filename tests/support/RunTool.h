#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// A run whose peak memory is known: the program is the direct child (no shell
// between), so wait4 reports its own largest resident set.
struct MeasuredRun
{
    int exitCode = -1;      // -1: it did not exit on its own
    int signal = 0;         // the signal that ended it, if one did
    bool finished = false;  // within the time allowed
    juce::String output;    // stdout and stderr together
    long maxResidentKb = 0;
};

inline MeasuredRun runToolMeasured (const juce::String& program, const juce::StringArray& args, int timeoutMs = 60000)
{
    MeasuredRun run;
    const juce::TemporaryFile log (".log");
    std::vector<std::string> words { program.toStdString() };
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    const auto logPath = log.getFile().getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return run;

    int status = 0;
    rusage usage {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const pid_t ended = ::wait4 (pid, &status, WNOHANG, &usage);
        if (ended == pid)
        {
            run.finished = true;
            break;
        }
        if (ended < 0 || std::chrono::steady_clock::now() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::wait4 (pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        run.signal = WTERMSIG (status);
    run.maxResidentKb = usage.ru_maxrss;
    run.output = log.getFile().loadFileAsString();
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

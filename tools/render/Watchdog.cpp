#include "Watchdog.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

namespace quorvi::host
{
namespace
{
std::atomic<Watchdog*> current { nullptr };
constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

// Writes the parts to stderr without allocating: safe in a signal handler
// and with the allocator's lock held by a stuck thread.
void say (std::initializer_list<const char*> parts)
{
    for (const auto* part : parts)
    {
        const auto n = std::strlen (part);
        const auto written = ::write (STDERR_FILENO, part, n);
        (void) written;
    }
}
} // namespace

Watchdog::Watchdog (std::string what, int exitStatus) : message (std::move (what)), status (exitStatus)
{
    // Its own stack, so a plug-in that overflows the thread's still gets a message.
    static char alternateStack[64 * 1024];
    stack_t ss {};
    ss.ss_sp = alternateStack;
    ss.ss_size = sizeof (alternateStack);
    ::sigaltstack (&ss, nullptr);

    current = this;
    struct sigaction action {};
    action.sa_handler = &Watchdog::crashed;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset (&action.sa_mask);
    for (const int signal : fatalSignals)
        ::sigaction (signal, &action, nullptr);
    thread = std::thread ([this] { watch(); });
}

Watchdog::~Watchdog()
{
    stop();
    current = nullptr;
}

void Watchdog::crashed (int signal)
{
    const auto* w = current.load();
    const char* stage = w != nullptr ? w->stageName.load() : nullptr;
    if (stage == nullptr)
    {
        // Not in a plug-in's stage: the default action (a crash, a core).
        ::raise (signal);
        return;
    }
    const char* name = signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS" : signal == SIGILL ? "SIGILL"
                     : signal == SIGFPE  ? "SIGFPE"  : "SIGABRT";
    say ({ "quorvi-render: ", w->message.c_str(), " crashed (", name, ") while ", stage, "\n" });
    ::_exit (w->status);
}

void Watchdog::stage (const char* name, double seconds)
{
    const std::lock_guard<std::mutex> l (lock);
    stageName = name;
    stageSeconds = seconds;
    ++stageGeneration;
    wake.notify_all();
}

void Watchdog::stop()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        stopping = true;
        wake.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

void Watchdog::watch()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> l (lock);
    auto since = Clock::now();
    std::uint64_t seenGeneration = stageGeneration, seenTicks = ticks.load (std::memory_order_relaxed);

    while (! stopping)
    {
        const auto now = Clock::now();
        const auto t = ticks.load (std::memory_order_relaxed);
        if (stageGeneration != seenGeneration || t != seenTicks)
        {
            seenGeneration = stageGeneration;
            seenTicks = t;
            since = now;
        }
        else if (stageName.load() != nullptr && std::chrono::duration<double> (now - since).count() > stageSeconds)
        {
            // The stuck thread may hold any lock, the allocator's too: write
            // straight to the descriptor and end at once.
            char seconds[32];
            std::snprintf (seconds, sizeof (seconds), "%.0f", stageSeconds);
            say ({ "quorvi-render: ", message.c_str(), " is stuck: it did not finish ", stageName.load(), " within ", seconds, " s\n" });
            ::_exit (status);
        }
        wake.wait_for (l, std::chrono::milliseconds (100));
    }
}
} // namespace quorvi::host

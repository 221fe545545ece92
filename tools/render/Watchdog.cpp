#include "Watchdog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace quorvi::host
{
Watchdog::Watchdog (std::string onExpiry, int exitStatus) : message (std::move (onExpiry)), status (exitStatus)
{
    thread = std::thread ([this] { watch(); });
}

Watchdog::~Watchdog()
{
    stop();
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
        else if (stageName != nullptr && std::chrono::duration<double> (now - since).count() > stageSeconds)
        {
            // The stuck thread may hold any lock, the allocator's too: format
            // on the stack, write straight to the descriptor, end at once.
            char text[1024];
            const int n = std::snprintf (text, sizeof (text), "quorvi-render: %s is stuck: it did not finish %s within %.0f s\n",
                                         message.c_str(), stageName, stageSeconds);
            if (n > 0)
            {
                const auto written = ::write (STDERR_FILENO, text, (size_t) std::min (n, (int) sizeof (text) - 1));
                (void) written;
            }
            ::_exit (status);
        }
        wake.wait_for (l, std::chrono::milliseconds (100));
    }
}
} // namespace quorvi::host

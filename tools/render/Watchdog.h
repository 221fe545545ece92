#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Bounds the time a plug-in may take in each stage of a render (loading,
// preparing, each block, unloading). A plug-in stuck in one, on a lock or a
// thread of its own, ends the tool with a message naming the stage, exit
// status 1, instead of leaving whoever waits on the tool without an answer.
// A plug-in that crashes inside a stage (a fatal signal) ends it the same
// way; outside the stages a crash stays a crash, the tool's own fault.
namespace quorvi::host
{
class Watchdog
{
public:
    // `what` (the plug-in) starts each message written to stderr, followed
    // by the stage, before the process ends; `exitStatus` is what it ends
    // with. One watchdog per process: it takes over the fatal signals.
    explicit Watchdog (std::string what, int exitStatus = 1);
    ~Watchdog();

    // Enters a stage that must finish within `seconds` (restarts the clock);
    // a null name watches nothing until the next stage. `name` is a literal.
    void stage (const char* name, double seconds);

    // Progress inside a stage (a block rendered): restarts its clock. Lock-
    // and allocation-free.
    void tick() noexcept { ticks.fetch_add (1, std::memory_order_relaxed); }
    std::atomic<std::uint64_t>& progress() noexcept { return ticks; }

    // Stops watching: the rest may take as long as it takes.
    void stop();

private:
    void watch();

    static void crashed (int signal);

    const std::string message;
    const int status;
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<const char*> stageName { nullptr };
    double stageSeconds = 0.0;
    std::uint64_t stageGeneration = 0;
    bool stopping = false;
    std::atomic<std::uint64_t> ticks { 0 };
    std::thread thread;
};
} // namespace quorvi::host

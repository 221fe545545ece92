#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zorbel
{
// One background thread that runs jobs in the order they came. Unlike
// juce::ThreadPool it never kills its thread: a JUCE thread killed mid-run
// aborts the whole process (its catch-all swallows the forced unwind), and on
// a loaded machine a pool's half-second stop could do that to a host closing
// the instrument. A job that may run long watches its owner's own flag.
class Worker
{
public:
    Worker() : thread ([this] { run(); }) {}

    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            jobs.clear();
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void addJob (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (stopping)
                return;
            jobs.push_back (std::move (job));
        }
        wake.notify_all();
    }

    // Drops the jobs not yet started and waits for the one running.
    void removeAllJobs()
    {
        std::unique_lock<std::mutex> lock (mutex);
        jobs.clear();
        idle.wait (lock, [this] { return ! running; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return stopping || ! jobs.empty(); });
            if (jobs.empty())
                return;
            auto job = std::move (jobs.front());
            jobs.pop_front();
            running = true;
            lock.unlock();
            try
            {
                job();
            }
            catch (...)
            {
                // A job reports its own failures; one that throws must not
                // take the thread, and the host with it.
            }
            job = nullptr; // its captures go before the owner may
            lock.lock();
            running = false;
            idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool stopping = false;
    std::thread thread;
};
} // namespace zorbel

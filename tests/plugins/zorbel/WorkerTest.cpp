// The instrument's background jobs: in order, one at a time, and a close that
// waits for the running job instead of killing its thread.
#include "Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

TEST (ZorbelWorker, RunsJobsInOrderOnItsOwnThreadAndOutlivesAThrowingJob)
{
    std::vector<int> order;
    std::promise<std::thread::id> lastThread;
    {
        zorbel::Worker worker;
        worker.addJob ([&] { order.push_back (1); });
        worker.addJob ([] { throw std::runtime_error ("a failed job"); });
        worker.addJob ([&] { order.push_back (2); });
        worker.addJob ([&] { order.push_back (3); lastThread.set_value (std::this_thread::get_id()); });
        auto ran = lastThread.get_future();
        ASSERT_EQ (ran.wait_for (10s), std::future_status::ready);
        EXPECT_NE (ran.get(), std::this_thread::get_id());
    }
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3 }));
}

TEST (ZorbelWorker, ClosingWaitsForTheRunningJobAndDropsTheRest)
{
    // Longer than the half second after which a juce::ThreadPool kills its
    // thread, and with it the process.
    std::atomic<bool> started { false }, finished { false }, laterRan { false };
    {
        zorbel::Worker worker;
        worker.addJob ([&] {
            started = true;
            std::this_thread::sleep_for (700ms);
            finished = true;
        });
        worker.addJob ([&] { laterRan = true; });
        while (! started)
            std::this_thread::sleep_for (1ms);
    }
    EXPECT_TRUE (finished);
    EXPECT_FALSE (laterRan);
}

TEST (ZorbelWorker, RemoveAllJobsWaitsForTheRunningOneAndTheWorkerGoesOn)
{
    zorbel::Worker worker;
    std::atomic<bool> started { false }, finished { false }, droppedRan { false };
    worker.addJob ([&] {
        started = true;
        std::this_thread::sleep_for (100ms);
        finished = true;
    });
    worker.addJob ([&] { droppedRan = true; });
    while (! started)
        std::this_thread::sleep_for (1ms);
    worker.removeAllJobs();
    EXPECT_TRUE (finished);
    EXPECT_FALSE (droppedRan);

    std::promise<void> after;
    worker.addJob ([&] { after.set_value(); });
    EXPECT_EQ (after.get_future().wait_for (10s), std::future_status::ready);
}
} // namespace

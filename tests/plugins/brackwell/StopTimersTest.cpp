// A host deleting a plug-in on its own thread while the plug-in's message
// thread is inside a timer callback.
#include "common/StopTimers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace std::chrono_literals;

struct SlowTimer : juce::Timer
{
    void timerCallback() override
    {
        entered = running = true;
        std::this_thread::sleep_for (150ms);
        finished = true;
        running = false;
        ++calls;
    }
    std::atomic<bool> entered { false }, finished { false }, running { false };
    std::atomic<int> calls { 0 };
};

void dispatchUntil (const std::atomic<bool>& flag)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! flag && juce::Time::getMillisecondCounter() - start < 5000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}
} // namespace

TEST (StopTimers, OffTheMessageThreadReturnsOnlyOnceARunningCallbackHasEnded)
{
    const juce::ScopedJuceInitialiser_GUI gui; // this thread dispatches messages
    SlowTimer timer;
    timer.startTimer (1);

    std::atomic<bool> stopped { false }, callbackEndedFirst { false };
    std::thread host ([&] {
        while (! timer.entered)
            std::this_thread::sleep_for (1ms);
        quorvi::stopTimersBeforeDeletion ({ &timer });
        callbackEndedFirst = timer.finished.load();
        stopped = true;
    });
    dispatchUntil (stopped);
    host.join();
    EXPECT_TRUE (callbackEndedFirst);

    const int calls = timer.calls;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (timer.calls, calls) << "a callback ran after the stop";
}

// JUCE's VST3 wrapper deletes the processor holding the message thread's
// lock: the message thread is parked outside every callback and cannot run
// anything until the deletion is over, so waiting for it would only ever end
// at the limit (a second for each call, when a host removes the plug-in).
TEST (StopTimers, AThreadHoldingTheMessageManagerLockDoesNotWaitForTheMessageThread)
{
    const juce::ScopedJuceInitialiser_GUI gui; // this thread dispatches messages
    SlowTimer timer;
    timer.startTimer (1);

    constexpr int waitLimitMs = 20000;
    std::atomic<bool> stopped { false }, callbackRunning { true };
    double seconds = 0.0;
    std::thread host ([&] {
        while (! timer.entered)
            std::this_thread::sleep_for (1ms);
        const juce::MessageManagerLock lock;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        quorvi::stopTimersBeforeDeletion ({ &timer }, waitLimitMs);
        seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        callbackRunning = timer.running.load();
        stopped = true;
    });
    dispatchUntil (stopped);
    host.join();
    // Returning takes microseconds; waiting, the whole limit.
    EXPECT_LT (seconds, waitLimitMs / 2000.0) << "waited on the message thread it holds";
    EXPECT_FALSE (callbackRunning);

    const int calls = timer.calls;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (timer.calls, calls) << "a callback ran after the stop";
    EXPECT_FALSE (timer.isTimerRunning());
}

TEST (StopTimers, AMessageThreadThatIsNotDispatchingCostsTheWaitLimitOnly)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    SlowTimer timer;
    timer.startTimer (1000);

    double seconds = 0.0;
    std::thread host ([&] {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        quorvi::stopTimersBeforeDeletion ({ &timer }, 200);
        seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    });
    host.join(); // this thread, the message thread, dispatches nothing meanwhile
    EXPECT_GE (seconds, 0.19);
    EXPECT_LT (seconds, 2.0);

    // The message left behind runs later and touches nothing freed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (timer.calls, 0);
    EXPECT_FALSE (timer.isTimerRunning());
}

#include "StopTimers.h"

#include <memory>

namespace quorvi
{
void stopTimersBeforeDeletion (std::initializer_list<juce::Timer*> timers, int waitLimitMs)
{
    for (auto* timer : timers)
        timer->stopTimer();

    // On the message thread no callback is running. A thread holding the
    // message thread's lock (JUCE's VST3 wrapper deletes the processor holding
    // it) has the message thread parked outside every callback, unable to run
    // the message below until the deletion is over: waiting would only cost
    // the whole limit.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->currentThreadHasLockedMessageManager())
        return;

    // Messages run one after another: once this one has run, no callback that
    // began before the timers stopped is still running. The event is shared,
    // so a message that runs after the wait gave up touches nothing freed.
    auto done = std::make_shared<juce::WaitableEvent>();
    if (juce::MessageManager::callAsync ([done] { done->signal(); }))
        done->wait (waitLimitMs);
}
} // namespace quorvi

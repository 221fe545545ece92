#include "StopTimers.h"

#include <memory>

namespace quorvi
{
void stopTimersBeforeDeletion (std::initializer_list<juce::Timer*> timers, int waitLimitMs)
{
    for (auto* timer : timers)
        timer->stopTimer();

    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
        return;

    // Messages run one after another: once this one has run, no callback that
    // began before the timers stopped is still running. The event is shared,
    // so a message that runs after the wait gave up touches nothing freed.
    auto done = std::make_shared<juce::WaitableEvent>();
    if (juce::MessageManager::callAsync ([done] { done->signal(); }))
        done->wait (waitLimitMs);
}
} // namespace quorvi

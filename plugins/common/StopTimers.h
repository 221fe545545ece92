#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>

namespace quorvi
{
// Stops a deleting object's timers from whatever thread the host deletes it
// on. Hosts may delete a plug-in on a thread of their own while the plug-in's
// message thread (its own thread under LV2, and under VST3 until an editor
// opens) is inside one of those timers' callbacks, which would then run on
// into freed members. Off the message thread this waits, up to waitLimitMs,
// until the message thread has finished what it was running and what was
// queued before; a message thread that is not dispatching costs that limit
// and no more. A thread holding the MessageManagerLock does not wait.
void stopTimersBeforeDeletion (std::initializer_list<juce::Timer*> timers, int waitLimitMs = 1000);

// The parameter tree's own timer (it derives privately from Timer), which
// copies parameter values into the tree.
inline juce::Timer& treeTimer (juce::AudioProcessorValueTreeState& tree) { return (juce::Timer&) tree; }
} // namespace quorvi

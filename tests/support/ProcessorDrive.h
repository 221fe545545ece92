#pragma once

#include "Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Drives any processor with a parameter tree the way a host does; each
// product's test header names its own processor type on top of these.
namespace testsupport
{
template <typename Processor>
void setPlain (Processor& p, const char* id, float plainValue)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

template <typename Processor>
float getPlain (Processor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

// Runs the buffer through processBlock in host blocks of hostBlock samples.
template <typename Processor>
void runInHostBlocks (Processor& p, juce::AudioBuffer<float>& audio, int hostBlock)
{
    juce::MidiBuffer midi;
    forEachBlock (audio, hostBlock, [&] (auto& block) { p.processBlock (block, midi); });
}
} // namespace testsupport

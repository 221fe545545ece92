#pragma once

#include "ProcessorDrive.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Drives an effect processor the way a host does, for any product: the short
// names the effects' tests use (a product's own test header may add more).
namespace effecthost
{
inline constexpr double fs = 48000.0;

template <typename Processor>
void set (Processor& p, const char* id, float plainValue)
{
    testsupport::setPlain (p, id, plainValue);
}

template <typename Processor>
float get (Processor& p, const char* id)
{
    return testsupport::getPlain (p, id);
}

template <typename Processor>
void prepare (Processor& p, int blockSize)
{
    p.setRateAndBufferSizeDetails (fs, blockSize);
    p.prepareToPlay (fs, blockSize);
}

template <typename Processor>
void run (Processor& p, juce::AudioBuffer<float>& audio, int hostBlock)
{
    testsupport::runInHostBlocks (p, audio, hostBlock);
}

using testsupport::stereo;
} // namespace effecthost

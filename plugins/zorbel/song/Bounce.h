#pragma once

#include <juce_core/juce_core.h>

// Pure parts of the offline bounce (ZorbelProcessor::bounceSongLane).
namespace zorbel::bounce
{
// Samples a render of a song ending at `endSeconds` takes with its tail, in
// 64 bits (a 32-bit count turns negative after about 12 hours at 48 kHz);
// 0 when the length is not a positive finite number.
juce::int64 renderLength (double endSeconds, double tailSeconds, double sampleRate);

// The level correction for a render's peak: 0.891 / peak above 0.999, else 1.
float gainFor (float peak);

// " (lowered <dB> dB to avoid clipping)" with one decimal, empty at gain 1.
juce::String gainNote (float gain);

// The temporary files beside the target: "<name>.float-<id>", "<name>.part-<id>".
juce::File floatTemporary (const juce::File& target, const juce::String& id);
juce::File partTemporary (const juce::File& target, const juce::String& id);
} // namespace zorbel::bounce

/*
 * Gives the processor tests short names for setting and reading parameters in plain units, running
 * audio in host-sized blocks and building stereo input. All but the buffer builder forward to the
 * shared testsupport helpers.
 */
#pragma once

#include "brackwell/PluginProcessor.h"
#include "brackwell/Presets.h"

#include "ProcessorDrive.h"

// Drives a BrackwellProcessor the way a host does.
namespace brackwelltest
{
inline constexpr double fs = 48000.0;

inline void set (BrackwellProcessor& p, const char* id, float plainValue) { testsupport::setPlain (p, id, plainValue); }

inline float get (BrackwellProcessor& p, const char* id) { return testsupport::getPlain (p, id); }

inline void run (BrackwellProcessor& p, juce::AudioBuffer<float>& audio, int hostBlock) { testsupport::runInHostBlocks (p, audio, hostBlock); }

// The left signal sets the buffer length, so right must have the same number of samples.
inline juce::AudioBuffer<float> stereo (const testsupport::Signal& left, const testsupport::Signal& right)
{
    juce::AudioBuffer<float> b (2, (int) left.size());
    b.copyFrom (0, 0, left.data(), (int) left.size());
    b.copyFrom (1, 0, right.data(), (int) right.size());
    return b;
}
} // namespace brackwelltest

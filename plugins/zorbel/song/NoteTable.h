#pragma once

#include "Song.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// Turning recorded audio into material for the Wavetable engine. Both run off
// the audio thread and allocate freely.
namespace zorbel
{
namespace detail
{
// YIN pitch period of x (n samples available) between minLag and maxLag:
// the period in samples, fractional, or 0 when the input is too short, holds
// non-finite samples or has no clear period. The analysis window is maxLag
// samples, so n must be at least 2 maxLag.
float yinPeriod (const float* x, int n, int minLag, int maxLag);
} // namespace detail

// One held note (any channel count) as a wavetable named `name`: up to 64
// single periods cut evenly over the note around its measured period, each
// resampled to one frame. Null when the note is shorter than 1024 samples or
// has no period between 30 and 2000 Hz.
std::shared_ptr<Wavetable> wavetableFromNote (const juce::AudioBuffer<float>& audio, double sampleRate,
                                              const juce::String& name);
} // namespace zorbel

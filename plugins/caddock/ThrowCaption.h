#pragma once

#include <juce_core/juce_core.h>

namespace caddock::caption
{
// About -48 dBFS: below it no vocal is playing into the throws.
inline constexpr float silencePeak = 0.004f;

// What the engine published, as the caption reads it.
struct Readings
{
    float inputPeak = 0.0f;     // linear
    float duckGain = 1.0f;      // 0..1, 1 = open
    float duckDb = 0.0f;        // deepest duck of the block
    float throwTimeMs = 0.0f;   // the musical throw time
    double bpm = 120.0;
};

// The live line under the Simple view's dial, e.g.
// "Gating 62%  ·  GR -4.5 dB  ·  375 ms at 120 BPM".
juce::String throwLine (const Readings& r);
} // namespace caddock::caption

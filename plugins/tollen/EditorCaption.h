#pragma once

#include <juce_core/juce_core.h>

namespace tollen::caption
{
// About -48 dBFS: below it no vocal is playing.
inline constexpr float silencePeak = 0.004f;
// Readings at or below this are no measurement yet.
inline constexpr float floorDb = -70.0f;
// A true peak this far over the ceiling counts as over it.
inline constexpr float overMarginDb = 0.1f;
// Below this short-term loudness a mix sounds quiet on the radio.
inline constexpr float radioLufs = -14.0f;

// What the engine published, as the caption reads it.
struct Readings
{
    float inputPeak = 0.0f;   // linear
    float air = 0.0f;         // phrase air, 0..1
    float lufs = -100.0f;     // short-term loudness
    float truePeakDb = -100.0f;
    float ceilingDb = -1.0f;
};

// The live line under the Simple view's dial: how far the air is open and
// how the output stands against a radio level and the ceiling.
juce::String phraseAirLine (const Readings& r);
} // namespace tollen::caption

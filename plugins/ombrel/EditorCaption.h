#pragma once

#include <juce_core/juce_core.h>

namespace omb::caption
{
// The reported latency in whole milliseconds (halves away from zero); a rate
// not above 0 (before the first prepare) counts as 48 kHz.
int latencyMs (int latencySamples, double sampleRate);

// "Hard", "Melodic", "Natural" or "Light": how the correction settings sound.
juce::String styleWord (float correct, float rspeed, float humanize);

// The line under the Simple view's dial, e.g. "Hard  ·  Retune 99%  ·  20 ms latency".
juce::String heroLine (float correct, float rspeed, float humanize, int latencyMs);

// The Live button's second line: the latency while live, else "For recording".
juce::String liveLine (bool live, int latencyMs);

// The Auto key button's second line from the raw "key" and "scale": "D minor",
// "A custom", or "Detect the key" for Chromatic.
juce::String autoKeyLine (float key, float scale);

// "snapOff" to whole milliseconds, halves away from zero.
int snapOffsetMs (float snapOff);
// The Snap button's second line: "+10 ms", "0 ms", "-20 ms".
juce::String snapLine (int offsetMs);
} // namespace omb::caption

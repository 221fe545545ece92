/*
 * Turns raw parameter values and the reported latency into the editor's short texts. heroLine
 * builds on styleWord, while latencyMs and snapOffsetMs do the rounding to the whole milliseconds
 * that the line builders take.
 */
#include "EditorCaption.h"

#include "Parameters.h"

#include "ui/Captions.h"

#include <cmath>

namespace omb::caption
{
int latencyMs (int latencySamples, double sampleRate)
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    return (int) std::round ((double) latencySamples * 1000.0 / rate);
}

juce::String styleWord (float correct, float rspeed, float humanize)
{
    // Tested from strictest to loosest, first match wins: correct 80, rspeed 90 and humanize 30
    // miss Hard on humanize alone and give Melodic.
    if (correct >= 75.0f && rspeed >= 85.0f && humanize <= 20.0f)
        return "Hard";
    if (correct >= 55.0f && rspeed >= 60.0f)
        return "Melodic";
    if (correct >= 40.0f)
        return "Natural";
    return "Light";
}

juce::String heroLine (float correct, float rspeed, float humanize, int latency)
{
    // The retune figure is cut, not rounded: 99.9 is not yet 100 %.
    return styleWord (correct, rspeed, humanize) + nui::caption::dot() + "Retune " + juce::String ((int) rspeed) + "%"
         + nui::caption::dot() + juce::String (latency) + " ms latency";
}

juce::String liveLine (bool live, int latency)
{
    return live ? juce::String (latency) + " ms latency" : juce::String ("For recording");
}

juce::String autoKeyLine (float key, float scale)
{
    // Cut to a whole index and limited to the twelve names, so an out-of-range key still reads a
    // valid one.
    const auto k = juce::jlimit (0, 11, (int) key);
    const auto& name = noteNames()[k];
    switch ((int) scale)
    {
        case 1: return name + " major";
        case 2: return name + " minor";
        case 3: return name + " custom";
        default: return "Detect the key";
    }
}

int snapOffsetMs (float snapOff)
{
    return (int) std::round (snapOff);
}

juce::String snapLine (int offsetMs)
{
    // Only a positive offset needs its sign added; a negative number brings its own minus.
    return (offsetMs > 0 ? "+" : "") + juce::String (offsetMs) + " ms";
}
} // namespace omb::caption

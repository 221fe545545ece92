/*
 * Builds the parameter list the host sees and binds the engine to it. createParameterLayout gives
 * each parameter a string id; once a tree exists with that layout, fromTree looks the ids up and
 * keeps pointers to the live values. The two meet only through those strings, so an id has to
 * change in both places.
 */
#include "Parameters.h"

#include "common/ParameterBuilders.h"

namespace caddock
{
namespace
{
using quorvi::params::choice;
using quorvi::params::percent;
using quorvi::params::toggle;
} // namespace

juce::AudioParameterFloatAttributes suffix (const juce::String& label)
{
    return quorvi::params::withLabel (label);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The number closing the sync entry is an index into its list: 4 selects "1/8.", a note of 375
    // ms at 120 BPM.
    layout.add (percent ("throw", "Throw", 18.0f),
                percent ("demon", "Demon", 0.0f),
                percent ("width", "Width", 30.0f),
                percent ("phone", "Phone", 0.0f),
                percent ("reverse", "Reverse", 12.0f),
                percent ("stutter", "Stutter", 0.0f),
                percent ("space", "Space", 25.0f),
                percent ("decay", "Decay", 78.0f),
                percent ("size", "Size", 85.0f),
                percent ("duck", "Duck", 0.0f),
                toggle ("freeze", "Freeze", false),
                percent ("mix", "Mix", 100.0f),
                choice ("sync", "Throw Sync", { "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T" }, 4),
                toggle ("bypass", "Bypass (A/B)", false),
                toggle ("match", "Loudness Match", false),
                choice ("monitor", "Monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" }, 0),
                toggle ("simple", "Simple View", true, false));
    return layout;
}

Params Params::fromTree (juce::AudioProcessorValueTreeState& tree)
{
    Params p;
    // Entry i receives the value of ids[i], so both lists must keep one order. The assert below
    // checks only the count: two swapped entries would compile and cross their controls.
    std::atomic<float>** slots[] = { &p.throwAmount, &p.demon, &p.width,  &p.phone, &p.reverse, &p.stutter,
                                     &p.space,       &p.decay, &p.size,   &p.duck,  &p.freeze,  &p.mix,
                                     &p.sync,        &p.bypass, &p.match, &p.monitor };
    static_assert (std::size (slots) == numSlots);
    for (int i = 0; i < numSlots; ++i)
        *slots[i] = tree.getRawParameterValue (ids[(size_t) i]);
    return p;
}
} // namespace caddock

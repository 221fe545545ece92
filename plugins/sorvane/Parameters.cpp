/*
 * Declares the parameters the host sees and collects pointers to their live raw values, so the
 * engine can read them without looking up ids. The layout goes to the processor's base class,
 * which builds the tree; fromTree then needs that finished tree. Choice parameters are stored as
 * indices, so the order of their strings is part of every preset.
 */
#include "Parameters.h"

#include "common/ParameterBuilders.h"

namespace snv
{
namespace
{
using quorvi::params::choice;
using quorvi::params::percent;
using quorvi::params::ranged;
using quorvi::params::toggle;
} // namespace

juce::AudioParameterFloatAttributes suffix (const juce::String& label)
{
    return quorvi::params::withLabel (label);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // "sync" counts from 0, so its default of 3 is "1/8". Inserting a note value earlier in that
    // list would shift the presets' stored indices.
    layout.add (ranged ("inGain", "Input", -24.0f, 24.0f, 0.0f, "dB"),
                ranged ("outGain", "Output", -24.0f, 24.0f, 0.0f, "dB"),
                percent ("knock", "Knock", 35.0f),
                percent ("bounce", "Bounce", 18.0f),
                percent ("dirt", "Dirt", 12.0f),
                percent ("space", "Space", 15.0f),
                percent ("weight", "808", 30.0f),
                percent ("width", "Width", 25.0f),
                percent ("clip", "Clip", 25.0f),
                percent ("sdrive", "Drive", 0.0f),
                ranged ("e808tune", "808 Tune", -12.0f, 12.0f, 0.0f, "st"),
                toggle ("hit", "Make It Hit", false),
                choice ("satchar", "Saturation", { "Tube", "Tape", "Transformer" }),
                percent ("feel", "Feel", 0.0f),
                choice ("sync", "Delay Sync", { "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T" }, 3),
                toggle ("bypass", "Bypass (A/B)", false),
                toggle ("match", "Loudness Match", false),
                choice ("monitor", "Monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" }),
                toggle ("simple", "Simple View", true, false),
                toggle ("hq", "HQ", true, false),
                toggle ("subsolo", "Sub Solo", false, false));
    return layout;
}

Params Params::fromTree (juce::AudioProcessorValueTreeState& tree)
{
    const auto raw = [&tree] (const char* id) { return tree.getRawParameterValue (id); };
    // Slots are filled by position and share one type, so a swapped pair still compiles. This
    // order is the struct's, not the layout's: "hit" is tenth here and twelfth there.
    return { raw ("inGain"), raw ("outGain"), raw ("knock"), raw ("bounce"), raw ("dirt"),
             raw ("space"), raw ("weight"), raw ("width"), raw ("clip"), raw ("hit"),
             raw ("satchar"), raw ("sdrive"), raw ("e808tune"), raw ("sync"), raw ("bypass"),
             raw ("match"), raw ("monitor"), raw ("feel"), raw ("hq"), raw ("subsolo") };
}
} // namespace snv

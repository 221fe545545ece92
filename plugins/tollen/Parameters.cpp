/*
 * Builds the parameter tree's layout and hands out direct pointers to its raw values.
 * createParameterLayout sets the ids, ranges and defaults, and Params::fromTree later looks up the
 * same ids, so an id changed in one place must change in the other. Presets and the editor's knob
 * table use these id strings too.
 */
#include "Parameters.h"

#include "common/ParameterBuilders.h"

namespace tollen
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
    // The order of a choice's names fixes its numbers: "satchar" reads 0 for Tube, 1 for Tape and
    // 2 for Transformer, and the preset table stores those numbers. Ceiling is in dB, in steps of
    // 0.1 from -3 to 0.
    layout.add (percent ("tollen", "Presence", 35.0f),
                percent ("gas", "Gas", 18.0f),
                percent ("air", "Air", 40.0f),
                percent ("smooth", "Smooth", 44.0f),
                percent ("harsh", "Harshness", 35.0f),
                percent ("sprotect", "S-Protect", 70.0f),
                percent ("bus", "Bus Glue", 30.0f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "ceiling", 1 }, "Ceiling",
                                                             juce::NormalisableRange<float> (-3.0f, 0.0f, 0.1f),
                                                             -1.0f, suffix ("dB")),
                percent ("mix", "Mix", 100.0f),
                toggle ("bypass", "Bypass (A/B)", false),
                toggle ("match", "Level Match", false),
                choice ("satchar", "Analog Voicing", { "Tube", "Tape", "Transformer" }),
                choice ("monitor", "Monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" }),
                toggle ("simple", "Simple View", true, false),
                toggle ("hq", "HQ", true, false));
    return layout;
}

Params Params::fromTree (juce::AudioProcessorValueTreeState& tree)
{
    struct Field
    {
        const char* id;
        std::atomic<float>* Params::*member;
    };
    // Each row ties an id to the member that receives its pointer, so the loop below needs no code
    // per parameter.
    static constexpr Field fields[] = {
        { "tollen", &Params::tollen },   { "gas", &Params::gas },         { "air", &Params::air },
        { "smooth", &Params::smooth },   { "harsh", &Params::harsh },     { "sprotect", &Params::sprotect },
        { "bus", &Params::bus },         { "ceiling", &Params::ceiling }, { "mix", &Params::mix },
        { "bypass", &Params::bypass },   { "match", &Params::match },     { "satchar", &Params::satchar },
        { "monitor", &Params::monitor }, { "hq", &Params::hq },
    };
    // A field added to Params needs a row here and a higher numFields; a mismatch between those
    // two stops the build.
    static_assert (std::size (fields) == numFields);

    Params p;
    // The tree owns these atomics, so a Params must not be used after its tree is gone.
    for (const auto& f : fields)
        p.*f.member = tree.getRawParameterValue (f.id);
    return p;
}
} // namespace tollen

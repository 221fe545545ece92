/*
 * Declares the host parameters with their ranges and defaults, and resolves the raw value pointers
 * the engine reads. The layout goes to the processor's base class first; fromTree then looks the
 * ids up in the resulting tree. The two are tied together by the id strings alone, so an id has to
 * be spelled the same in both.
 */
#include "Parameters.h"

#include "common/ParameterBuilders.h"

namespace bkw
{
namespace
{
using quorvi::params::choice;
using quorvi::params::percent;
using quorvi::params::toggle;

// The position in this list is the parameter's value, so reordering would change what existing
// presets mean: a preset with mode 8 selects "Discord Mic". The editor's "Recorded on" selector
// repeats the same names in the same order.
juce::StringArray modeChoices()
{
    return { "iPhone Voice Memo", "AirPods Mic", "Cheap USB Mic", "Laptop Mic", "Car Recording",
             "Closet Vocal", "Echo Room", "Bathroom Vocal", "Discord Mic", "Sent From Notes App" };
}
} // namespace

juce::AudioParameterFloatAttributes suffix (const juce::String& label)
{
    return quorvi::params::withLabel (label);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (choice ("mode", "Mic", modeChoices()),
                choice ("target", "Target Mic", { "Off", "U87-style", "SM7B-style" }),
                percent ("fix", "Fix", 50.0f),
                percent ("room", "Room", 25.0f),
                percent ("nr", "Denoise", 0.0f),
                percent ("declick", "De-click", 0.0f),
                percent ("declip", "De-clip", 0.0f),
                percent ("hum", "De-hum", 0.0f),
                percent ("boxy", "Boxy", 30.0f),
                percent ("harsh", "Harsh", 30.0f),
                percent ("level", "Leveler", 35.0f),
                percent ("body", "Body", 35.0f),
                percent ("air", "Air", 40.0f),
                percent ("width", "Width", 15.0f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "output", 1 }, "Output",
                                                             juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f),
                                                             0.0f, suffix ("dB")),
                toggle ("bypass", "Bypass (A/B)", false),
                toggle ("match", "Loudness Match", false),
                choice ("monitor", "Monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" }),
                toggle ("simple", "Simple View", true, false),
                toggle ("hq", "HQ", true, false),
                toggle ("cell", "Cell Phone FX", false));
    return layout;
}

Params Params::fromTree (juce::AudioProcessorValueTreeState& tree)
{
    // Pairs an id with a pointer to the member it fills, so a single loop can serve all the slots.
    struct Slot
    {
        const char* id;
        std::atomic<float>* Params::*member;
    };
    static constexpr Slot slots[] = {
        { "mode", &Params::mode },     { "target", &Params::target }, { "fix", &Params::fix },
        { "room", &Params::room },     { "nr", &Params::nr },         { "declick", &Params::declick },
        { "declip", &Params::declip }, { "hum", &Params::hum },       { "boxy", &Params::boxy },
        { "harsh", &Params::harsh },   { "level", &Params::level },   { "body", &Params::body },
        { "air", &Params::air },       { "width", &Params::width },   { "output", &Params::output },
        { "bypass", &Params::bypass }, { "match", &Params::match },   { "monitor", &Params::monitor },
        { "hq", &Params::hq },         { "cell", &Params::cell },
    };
    // Stops the build when the table and numSlots disagree. It compares counts only, so a new
    // member also needs its own row or its pointer stays null.
    static_assert (std::size (slots) == numSlots);

    Params p;
    // The tree owns the atomics behind these pointers, so a Params must not be used after its tree
    // is gone.
    for (const auto& s : slots)
        p.*s.member = tree.getRawParameterValue (s.id);
    return p;
}
} // namespace bkw

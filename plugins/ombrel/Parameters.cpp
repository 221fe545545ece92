#include "Parameters.h"

namespace omb
{
namespace
{
std::unique_ptr<juce::AudioParameterFloat> percent (const char* id, const char* name, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f),
                                                        defaultValue, suffix ("%"));
}

std::unique_ptr<juce::AudioParameterBool> toggle (const juce::String& id, const juce::String& name, bool defaultValue,
                                                  bool automatable = true)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue,
                                                       juce::AudioParameterBoolAttributes().withAutomatable (automatable));
}

std::unique_ptr<juce::AudioParameterChoice> choice (const char* id, const char* name, const juce::StringArray& choices)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, 0);
}
} // namespace

const juce::StringArray& noteNames()
{
    static const juce::StringArray names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names;
}

juce::AudioParameterFloatAttributes suffix (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // Degree names of the Custom scale's switches, semitones 0..11 above the key.
    static const juce::StringArray degreeNames { "Root", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7" };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (percent ("flavor", "Tune Flavor", 30.0f),
                percent ("formant", "Formant", 50.0f),
                percent ("robot", "Robot", 5.0f),
                percent ("double", "Double", 25.0f),
                percent ("width", "Width", 30.0f),
                percent ("smooth", "Smooth", 45.0f),
                percent ("mix", "Mix", 100.0f),
                percent ("feel", "Feel", 0.0f),
                percent ("correct", "Correct", 50.0f),
                percent ("rspeed", "Retune", 80.0f),
                percent ("humanize", "Humanize", 0.0f),
                choice ("key", "Key", noteNames()),
                choice ("scale", "Scale", { "Chromatic", "Major", "Minor", "Custom" }));
    for (int i = 0; i < 12; ++i)
        layout.add (toggle ("note" + juce::String (i), "Note " + degreeNames[i], true));
    layout.add (toggle ("bypass", "Bypass (A/B)", false),
                toggle ("match", "Loudness Match", false),
                choice ("monitor", "Monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" }),
                toggle ("simple", "Simple View", true, false),
                toggle ("hq", "HQ", true, false),
                toggle ("noir", "Midnight Marble", false, false),
                toggle ("live", "Live Tracking", false, false),
                toggle ("midi", "MIDI Target Notes", true, false),
                toggle ("graph", "Graph Mode", false, false),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "snapOff", 1 }, "Snap Offset",
                                                             juce::NormalisableRange<float> (-20.0f, 20.0f, 10.0f),
                                                             0.0f, suffix ("ms")));
    return layout;
}

Params Params::fromTree (juce::AudioProcessorValueTreeState& tree)
{
    Params p;
    for (int i = 0; i < numSlots; ++i)
        p.slot (i) = tree.getRawParameterValue (ids[(size_t) i]);
    return p;
}
} // namespace omb

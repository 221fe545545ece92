/*
 * Declares the host parameters and binds the ones the engine reads to their raw values.
 * createParameterLayout builds the layout for a value tree, and Params::fromTree later looks up an
 * atomic in that tree for each id in Params::ids. The two meet only through the id strings, so an
 * id must be spelled alike in both places.
 */
#include "Parameters.h"

#include "common/ParameterBuilders.h"

namespace omb
{
namespace
{
using quorvi::params::choice;
using quorvi::params::percent;
using quorvi::params::toggle;
} // namespace

const juce::StringArray& noteNames()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The index is the semitone above C, which makes it the value of "key".
    static const juce::StringArray names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names;
}

juce::AudioParameterFloatAttributes suffix (const juce::String& label)
{
    return quorvi::params::withLabel (label);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // Degree names of the Custom scale's switches, semitones 0..11 above the key.
    static const juce::StringArray degreeNames { "Root", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7" };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The order of these calls is the order of the parameters: 13 here, 12 note switches and 10
    // more make the 35. "simple", "noir" and "graph" have no slot in Params, which leaves its 32.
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
    // The id carries the semitone above the key and the name its degree: i = 3 gives "note3" and
    // "Note b3".
    for (int i = 0; i < 12; ++i)
        layout.add (toggle ("note" + juce::String (i), "Note " + degreeNames[i], true));
    // "snapOff" moves in steps of 10, so it takes five values from -20 to 20.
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
    // ids and slot() must list the parameters in the same order: index 19 is "snapOff", and 20 is
    // "note0" in note[0]. The pointers lead into the tree's own storage, so the tree must outlive
    // the Params.
    for (int i = 0; i < numSlots; ++i)
        p.slot (i) = tree.getRawParameterValue (ids[(size_t) i]);
    return p;
}
} // namespace omb

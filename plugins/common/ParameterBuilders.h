/*
 * Builds the parameter objects for a plug-in's parameter layout and hands each over as a
 * unique_ptr. percent goes through ranged, which takes its label from withLabel; toggle makes the
 * suite's own Toggle, and choice a JUCE choice parameter.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "common/Toggle.h"

#include <memory>

// The parameter kinds every effect lists: version-1 ids, a 0.1 step on
// numbers, a unit label.
namespace quorvi::params
{
inline juce::AudioParameterFloatAttributes withLabel (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label);
}

// start, end and defaultValue are in the parameter's own unit, not normalised; steps count from
// start, so with a start of 0 a value of 33.37 snaps to 33.4.
inline std::unique_ptr<juce::AudioParameterFloat> ranged (const juce::String& id, const juce::String& name, float start,
                                                          float end, float defaultValue, const juce::String& unit)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (start, end, 0.1f), defaultValue,
                                                        withLabel (unit));
}

// The value runs from 0 to 100, so code that needs a fraction divides by 100.
inline std::unique_ptr<juce::AudioParameterFloat> percent (const juce::String& id, const juce::String& name, float defaultValue)
{
    return ranged (id, name, 0.0f, 100.0f, defaultValue, "%");
}

inline std::unique_ptr<Toggle> toggle (const juce::String& id, const juce::String& name, bool defaultValue,
                                      bool automatable = true)
{
    return std::make_unique<Toggle> (juce::ParameterID { id, 1 }, name, defaultValue, automatable);
}

// The value is an index into choices, so inserting or reordering entries changes what a saved
// index selects.
inline std::unique_ptr<juce::AudioParameterChoice> choice (const juce::String& id, const juce::String& name,
                                                           const juce::StringArray& choices, int defaultIndex = 0)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
}
} // namespace quorvi::params

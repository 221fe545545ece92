#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace nui
{
// One stored parameter value, in the parameter's plain units (percent, dB,
// choice index, 0 or 1 for a switch), not normalised.
struct PresetValue
{
    juce::String id;
    float value = 0.0f;
};

// One preset: a sound of the plug-in. Ids it does not list return to their
// defaults when it is applied.
struct Preset
{
    juce::String name;
    juce::String tag { "General" };
    bool isFactory = true;
    std::vector<PresetValue> values;

    // User presets only: the file the preset was read from or written to, so
    // that replacing or deleting it touches exactly that file even when two
    // names share one legal file name. Empty for factory presets.
    juce::File file {};
};

// Property on the root of the processor's state tree holding the name of the
// preset applied last (empty after Randomize).
extern const juce::Identifier presetNameProperty;

// Sets a property on the root of the state tree under the tree's own lock,
// the one its timer flushes parameter values under and that copyState and
// replaceState hold. A plain setProperty from another thread (a host builds
// and saves instances on its own threads while the plug-in's message thread
// runs that timer) calls the tree's listeners alongside the flush, which
// corrupts the listener list and crashes at teardown.
void setStateProperty (juce::AudioProcessorValueTreeState& tree, const juce::Identifier& id,
                       const juce::var& value);

// True for the ids that presets never touch: monitoring, metering,
// comparison and view switches.
bool isUtilityParam (const juce::String& id);
const juce::StringArray& utilityParamIds();

// What applying a preset does to the parameter `id`: nothing for a utility
// id; otherwise its listed (finite) plain value, or its default when the
// preset does not list it. The one rule the plug-ins' preset loading and the
// render tool's --preset both follow.
struct PresetWrite
{
    bool applies = false;
    std::optional<float> plainValue;   // empty: the parameter's default
};
PresetWrite presetWriteFor (const Preset& preset, const juce::String& id);

// Writes the preset into every ranged, non-utility parameter of the tree's
// processor: listed ids get their value, the rest their default. Parameters
// already at their target are left alone; each change is its own gesture.
void writeSoundValues (juce::AudioProcessorValueTreeState& tree, const Preset& preset);

// True when every sound parameter holds what writeSoundValues would give it
// from this preset (to within what a saved state or file keeps of a float).
bool holdsSoundValues (juce::AudioProcessorValueTreeState& tree, const Preset& preset);

// Factory presets from a table: each row's name, tag and one value per id,
// in the ids' order.
template <typename Ids, typename Row, size_t count>
std::vector<Preset> factoryPresets (const Ids& ids, const Row (&rows)[count])
{
    std::vector<Preset> list;
    list.reserve (count);
    for (const auto& row : rows)
    {
        Preset p;
        p.name = row.name;
        p.tag = row.tag;
        p.isFactory = true;
        p.values.reserve (std::size (ids) + 1);
        for (size_t i = 0; i < std::size (ids); ++i)
            p.values.push_back ({ ids[i], row.values[i] });
        list.push_back (std::move (p));
    }
    return list;
}

// Applies the first preset named like name (ignoring case) and stores its
// name, as written in the list, in presetNameProperty. No match: no change.
void applyFactoryPreset (juce::AudioProcessorValueTreeState& tree,
                         const std::vector<Preset>& presets,
                         const juce::String& name);
} // namespace nui

/*
 * Turns a preset into parameter values on a processor and tests whether they are still in place.
 * presetWriteFor decides what an id gets and targetOf converts that to the 0 to 1 scale;
 * writeSoundValues and holdsSoundValues both go through targetOf, so applying and checking agree.
 * applyFactoryPreset finds a preset by name, writes its values, then records the name in the state
 * tree.
 */
#include "ui/Presets.h"

#include "dsp/Maths.h"

#include <cmath>

namespace nui
{
const juce::Identifier presetNameProperty { "presetName" };

const juce::StringArray& utilityParamIds()
{
    static const juce::StringArray ids { "inGain", "outGain", "output", "bypass",
                                         "match",  "monitor", "simple", "hq",
                                         "noir",   "subsolo", "live",   "midi",
                                         "graph",  "freeze",  "sync",   "snapOff" };
    return ids;
}

bool isUtilityParam (const juce::String& id)
{
    return utilityParamIds().contains (id);
}

namespace
{
// The first entry wins when an id is listed twice. The pointer reaches into preset.values, so it
// holds only until that vector changes.
const PresetValue* findValue (const Preset& preset, const juce::String& id)
{
    for (const auto& v : preset.values)
        if (v.id == id)
            return &v;
    return nullptr;
}

// The normalised value the preset gives a sound parameter: its listed value, else the default.
float targetOf (const juce::RangedAudioParameter& param, const Preset& preset)
{
    // convertTo0to1 snaps to the legal range first, so a stored 150 on a linear 0 to 100 parameter
    // becomes 1.0. The default below is already normalised.
    if (const auto write = presetWriteFor (preset, param.getParameterID()); write.plainValue)
        return param.convertTo0to1 (*write.plainValue);
    return param.getDefaultValue();
}
} // namespace

PresetWrite presetWriteFor (const Preset& preset, const juce::String& id)
{
    if (isUtilityParam (id))
        return {};
    // A non-finite value (a damaged file) counts as not listed.
    if (const auto* stored = findValue (preset, id); stored != nullptr && std::isfinite (stored->value))
        return { true, stored->value };
    return { true, std::nullopt };
}

bool holdsSoundValues (juce::AudioProcessorValueTreeState& tree, const Preset& preset)
{
    for (auto* p : tree.processor.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        // Both sides are normalised, so on a linear 0 to 100 parameter the tolerance is 0.001.
        if (param != nullptr && ! isUtilityParam (param->getParameterID())
            && std::abs (param->getValue() - targetOf (*param, preset)) > 1.0e-5f)
            return false;
    }
    return true;
}

void writeSoundValues (juce::AudioProcessorValueTreeState& tree, const Preset& preset)
{
    for (auto* p : tree.processor.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (param == nullptr || isUtilityParam (param->getParameterID()))
            continue;

        const auto target = targetOf (*param, preset);

        if (ndsp::approximatelyEqual (param->getValue(), target))
            continue;

        param->beginChangeGesture();
        param->setValueNotifyingHost (target);
        param->endChangeGesture();
    }
}

void setStateProperty (juce::AudioProcessorValueTreeState& tree, const juce::Identifier& id,
                       const juce::var& value)
{
    // The copy is detached, so editing it reaches no listener of the live tree; an unchanged value
    // returns early and spares the replacement.
    auto copy = tree.copyState();
    if (! copy.isValid() || copy.getProperty (id) == value)
        return;
    copy.setProperty (id, value, nullptr);
    tree.replaceState (copy);
}

void applyFactoryPreset (juce::AudioProcessorValueTreeState& tree,
                         const std::vector<Preset>& presets,
                         const juce::String& name)
{
    for (const auto& preset : presets)
    {
        if (preset.name.compareIgnoreCase (name) != 0)
            continue;

        // copyState, called by setStateProperty, flushes parameter values into the tree, so the
        // state put back with the name already holds this sound.
        writeSoundValues (tree, preset);
        setStateProperty (tree, presetNameProperty, preset.name);
        return;
    }
}
} // namespace nui

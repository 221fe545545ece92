/*
 * Stands in for both ends of a parameter change: a processor that owns the parameters, and a
 * listener that turns the processor's callbacks into readable strings. A change sent to the host
 * reaches HostLog with only an index, which it looks up in the processor to name the parameter
 * before appending to its lists. HostLog keeps a reference to the processor, so it has to be
 * created after it and destroyed before it.
 */
#pragma once

// A processor with a small parameter table shaped like the suite's plug-ins:
// sound parameters of each kind, some utility ids and one parameter that is not
// ranged. Records every gesture and change the host would see.
#include "TreeProcessor.h"
#include "ui/Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

namespace presettest
{
// Derives straight from AudioProcessorParameter, so it has no ID and a cast to
// RangedAudioParameter gives null. setValue only stores the number and notifies no listener, so
// calling it leaves no entry in a HostLog.
class UnrangedParameter : public juce::AudioProcessorParameter
{
public:
    float getValue() const override { return value; }
    void setValue (float v) override { value = v; }
    float getDefaultValue() const override { return 0.3f; }
    juce::String getName (int) const override { return "Unranged"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& t) const override { return t.getFloatValue(); }

    float value = 0.3f;
};

class TestProcessor : public uitest::TreeProcessor
{
public:
    TestProcessor() : TreeProcessor (layout())
    {
        unranged = new UnrangedParameter();
        // The processor takes ownership here; the member pointer is for access only and must not
        // be deleted.
        addParameter (unranged);
    }

    // Static because it runs to build the base class, before this object exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        using namespace juce;
        AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<AudioParameterFloat> (ParameterID { "fix", 1 }, "Fix", NormalisableRange<float> (0.0f, 100.0f), 50.0f));
        l.add (std::make_unique<AudioParameterFloat> (ParameterID { "output", 1 }, "Output", NormalisableRange<float> (-24.0f, 24.0f), 0.0f));
        l.add (std::make_unique<AudioParameterFloat> (ParameterID { "air", 1 }, "Air", NormalisableRange<float> (-12.0f, 12.0f), 0.0f));
        // Ten entries give indices 0 to 9, so index 4 normalises to 4 / 9 = 0.444.
        l.add (std::make_unique<AudioParameterChoice> (ParameterID { "device", 1 }, "Device",
                                                       StringArray { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" }, 0));
        l.add (std::make_unique<AudioParameterBool> (ParameterID { "bypass", 1 }, "Bypass", false));
        l.add (std::make_unique<AudioParameterBool> (ParameterID { "gate", 1 }, "Gate", false));
        l.add (std::make_unique<AudioParameterBool> (ParameterID { "match", 1 }, "Match", false));
        // The 0.4 skew bends the scale: 35 normalises to 0.35^0.4 = 0.657, and converting back can
        // leave a small rounding error.
        l.add (std::make_unique<AudioParameterFloat> (ParameterID { "room", 1 }, "Room", NormalisableRange<float> (0.0f, 100.0f, 0.0f, 0.4f), 20.0f));
        return l;
    }

    UnrangedParameter* unranged = nullptr;
};

// What a host sees: one entry per gesture begin, end and value change, in order.
class HostLog : public juce::AudioProcessorListener
{
public:
    explicit HostLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ("set " + idOf (index));
        written.push_back ({ idOf (index), value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ("begin " + idOf (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ("end " + idOf (index)); }

    // Matches the whole string, so pass the prefix too, as in "set fix".
    int count (const juce::String& event) const { return (int) std::count (events.begin(), events.end(), event); }
    void clear()
    {
        events.clear();
        written.clear();
    }

    std::vector<juce::String> events;
    std::vector<std::pair<juce::String, float>> written; // normalised values as sent

private:
    juce::String idOf (int index)
    {
        // A parameter that is not ranged, or an index out of range, gives null here and is logged
        // by number, such as "#3".
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]))
            return ranged->getParameterID();
        return "#" + juce::String (index);
    }

    juce::AudioProcessor& processor;
};
} // namespace presettest

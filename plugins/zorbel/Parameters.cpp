/*
 * Turns the shared parameter rows into JUCE parameters for the host and into a block of raw value
 * pointers for the engine. Small builder functions describe a row as a Kind, and add() creates the
 * matching JUCE parameter. The row macro is expanded with different helpers for the layout, the
 * member pointer table and the pointer lookup. The layout has to exist first, because prepare()
 * finds the pointers by id in a tree built from it.
 */
#include "Parameters.h"

#include "common/Toggle.h"

#include <cmath>

namespace zorbel
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// What a row asks for; turned into a JUCE parameter by add().
struct Kind
{
    // The type decides what add() reads: label for Float, choices for Choice, range for Float and
    // Int. The default is a float throughout, 0 or 1 for a Bool and the index for a Choice.
    enum Type { Float, Bool, Choice, Int } type = Float;
    juce::NormalisableRange<float> range {};
    const char* label = "";
    float defaultValue = 0.0f;
    const juce::StringArray* choices = nullptr;
};

Kind skewed (float min, float max, float step, float skew, const char* label, float defaultValue)
{
    Kind k;
    k.range = juce::NormalisableRange<float> (min, max, step, skew);
    k.label = label;
    k.defaultValue = defaultValue;
    return k;
}

Kind linear (float min, float max, float step, const char* label, float defaultValue)
{
    return skewed (min, max, step, 1.0f, label, defaultValue);
}

Kind percent (float defaultValue) { return linear (0.0f, 100.0f, 0.1f, "%", defaultValue); }
Kind bipolar() { return linear (-100.0f, 100.0f, 0.1f, "%", 0.0f); }

// Milliseconds, skewed so that sqrt(max(min, max / 100) * max) sits at mid-travel.
Kind timeMs (float min, float max, float defaultValue)
{
    // The max / 100 floor keeps the centre above a minimum of zero. For 0 to 500 ms it gives
    // sqrt(5 * 500) = 50 ms.
    const float centre = std::sqrt (std::max (min, max / 100.0f) * max);
    // Solves ((centre - min) / (max - min)) ^ skew = 0.5. For 0 to 500 ms that is log(0.5) /
    // log(0.1), about 0.301.
    const float skew = std::log (0.5f) / std::log ((centre - min) / (max - min));
    return skewed (min, max, 0.01f, skew, "ms", defaultValue);
}

Kind toggle (bool defaultValue)
{
    Kind k;
    k.type = Kind::Bool;
    k.defaultValue = defaultValue ? 1.0f : 0.0f;
    return k;
}

Kind integer (int min, int max, int defaultValue)
{
    Kind k;
    k.type = Kind::Int;
    k.range = juce::NormalisableRange<float> ((float) min, (float) max, 1.0f);
    k.defaultValue = (float) defaultValue;
    return k;
}

Kind choice (const juce::StringArray& list, int defaultIndex)
{
    Kind k;
    k.type = Kind::Choice;
    // Only the address is kept, so the list must outlive the Kind. The lists below live at
    // namespace scope for that reason.
    k.choices = &list;
    k.defaultValue = (float) defaultIndex;
    return k;
}

// A choice's raw value is its index, so reordering a list changes what the code reads: the
// processor tests this one for 1 and 2, Pluck and Hammer.
const juce::StringArray engineList { "Wavetable", "Pluck", "Hammer", "Sample" };
const juce::StringArray polyList { "Poly", "Mono", "Legato" };
// The indices match the processor's table slots 0 to 5, and setCapturedTable() replaces slot 5.
const juce::StringArray tableList { "Basics", "Pulse", "Harmonia", "Vox", "Digital", "Captured" };
const juce::StringArray warpList { "No warp", "Sync", "Bend", "PWM", "FM from B" };
const juce::StringArray subOctaveList { "-1 octave", "-2 octaves" };
const juce::StringArray subShapeList { "Sine", "Triangle", "Square" };
const juce::StringArray filterList { "Low-pass 12", "Low-pass ladder", "High-pass 12", "Band-pass 12", "Notch" };
// "Free" shifts this list by one against syncBeats: "1/8" is index 4 here but syncBeats[3]. The
// delay list below has no such shift.
const juce::StringArray lfoSyncList { "Free", "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T" };
const juce::StringArray delayTimeList { "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T" };
const juce::StringArray lfoShapeList { "Sine", "Triangle", "Saw", "Square", "Sample & hold" };
const juce::StringArray modSourceList { "Off", "Env 1", "Env 2", "Env 3", "Env 4", "LFO 1", "LFO 2",
                                        "LFO 3", "LFO 4", "Velocity", "Key track", "Macro 1", "Macro 2", "Mod wheel" };
const juce::StringArray modDestinationList { "Off", "A position", "B position", "A level", "B level", "A warp",
                                             "B warp", "Pitch", "Cutoff", "Resonance", "Pan", "Sub level",
                                             "Noise level", "Drive", "Delay mix", "Reverb mix" };
const juce::StringArray woodList { "Spruce", "Maple", "Mahogany", "Rosewood" };
const juce::StringArray distortionList { "Tube", "Tape", "Transformer", "Fold" };

void add (Layout& layout, const char* id, const char* name, const Kind& k)
{
    const juce::ParameterID pid { id, 1 };
    switch (k.type)
    {
        case Kind::Float:
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                pid, name, k.range, k.defaultValue, juce::AudioParameterFloatAttributes().withLabel (k.label)));
            break;
        case Kind::Bool:
            layout.add (std::make_unique<quorvi::params::Toggle> (pid, name, k.defaultValue > 0.5f));
            break;
        case Kind::Choice:
            layout.add (std::make_unique<juce::AudioParameterChoice> (pid, name, *k.choices, (int) k.defaultValue));
            break;
        case Kind::Int:
            layout.add (std::make_unique<juce::AudioParameterInt> (pid, name, (int) k.range.start, (int) k.range.end,
                                                                   (int) k.defaultValue));
            break;
    }
}

#define ZORBEL_MEMBER(id, name, kind) &Params::id,
#define ZORBEL_NONE(id, name, kind)
// Holds the members in row order without the VIEW row, so slot() can turn an index into a member.
constexpr ParamSlot slotMembers[] = { ZORBEL_PARAMETERS (ZORBEL_MEMBER, ZORBEL_NONE) };
#undef ZORBEL_MEMBER
#undef ZORBEL_NONE
// Stops the build when a slot row is added or removed without changing numSlots.
static_assert (std::size (slotMembers) == Params::numSlots);
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;
// The same helper serves both row types, so "simple" becomes a host parameter although it has no
// slot.
#define ZORBEL_ADD(id, name, kind) add (layout, #id, name, kind);
    ZORBEL_PARAMETERS (ZORBEL_ADD, ZORBEL_ADD)
#undef ZORBEL_ADD
    return layout;
}

void Params::prepare (juce::AudioProcessorValueTreeState& tree)
{
// The string lookup happens once here; later reads just load an atomic. The tree must outlive
// these pointers.
#define ZORBEL_FILL(id, name, kind) id = tree.getRawParameterValue (#id);
#define ZORBEL_SKIP(id, name, kind)
    ZORBEL_PARAMETERS (ZORBEL_FILL, ZORBEL_SKIP)
#undef ZORBEL_FILL
#undef ZORBEL_SKIP
}

std::atomic<float>* Params::slot (int k) const noexcept
{
    // There is no range check, and the result is null until prepare() has run.
    return this->*slotMembers[k];
}
} // namespace zorbel

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace omb
{
// The 35 host parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Attributes of a percentage or millisecond parameter: defaults plus the unit label.
juce::AudioParameterFloatAttributes suffix (const juce::String& label);

// The pitch-class names of "key", sharps only.
const juce::StringArray& noteNames();

// Raw (plain) parameter values the engine reads every block, in the order the
// processor fills them. Percentages arrive as 0..100, "key" 0..11, "scale"
// 0..3, "monitor" 0..3, "snapOff" -20..20 ms, switches 0 or 1.
struct Params
{
    std::atomic<float>* flavor = nullptr;
    std::atomic<float>* formant = nullptr;
    std::atomic<float>* robot = nullptr;
    std::atomic<float>* doubleAmount = nullptr;   // "double": a C++ keyword
    std::atomic<float>* width = nullptr;
    std::atomic<float>* smooth = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* match = nullptr;
    std::atomic<float>* monitor = nullptr;
    std::atomic<float>* feel = nullptr;
    std::atomic<float>* correct = nullptr;
    std::atomic<float>* rspeed = nullptr;
    std::atomic<float>* humanize = nullptr;
    std::atomic<float>* key = nullptr;
    std::atomic<float>* scale = nullptr;
    std::atomic<float>* hq = nullptr;
    std::atomic<float>* live = nullptr;
    std::atomic<float>* midi = nullptr;
    std::atomic<float>* snapOff = nullptr;
    std::array<std::atomic<float>*, 12> note {};   // "note0" .. "note11"

    static constexpr int numSlots = 32;
    static constexpr std::array<const char*, numSlots> ids {
        "flavor", "formant", "robot", "double", "width", "smooth", "mix", "bypass", "match", "monitor", "feel",
        "correct", "rspeed", "humanize", "key", "scale", "hq", "live", "midi", "snapOff",
        "note0", "note1", "note2", "note3", "note4", "note5", "note6", "note7", "note8", "note9", "note10", "note11"
    };

    // Slot by position in `ids`.
    std::atomic<float>*& slot (int index) noexcept
    {
        std::atomic<float>** named[] = { &flavor, &formant, &robot, &doubleAmount, &width, &smooth, &mix,
                                         &bypass, &match, &monitor, &feel, &correct, &rspeed, &humanize,
                                         &key, &scale, &hq, &live, &midi, &snapOff };
        constexpr int numNamed = (int) (sizeof (named) / sizeof (named[0]));
        return index < numNamed ? *named[index] : note[(size_t) (index - numNamed)];
    }

    // Every slot from the tree, in slot order (null for an id the tree lacks).
    static Params fromTree (juce::AudioProcessorValueTreeState& tree);
};
} // namespace omb

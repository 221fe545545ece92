#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace caddock
{
// The 17 host parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Attributes of a percentage parameter: defaults plus the unit label.
juce::AudioParameterFloatAttributes suffix (const juce::String& label);

// Raw (plain) parameter values the engine reads once per block. "simple" has
// no slot: only the editor reads it.
struct Params
{
    std::atomic<float>* throwAmount = nullptr;   // "throw": a C++ keyword
    std::atomic<float>* demon = nullptr;
    std::atomic<float>* width = nullptr;
    std::atomic<float>* phone = nullptr;
    std::atomic<float>* reverse = nullptr;
    std::atomic<float>* stutter = nullptr;
    std::atomic<float>* space = nullptr;
    std::atomic<float>* decay = nullptr;
    std::atomic<float>* size = nullptr;
    std::atomic<float>* duck = nullptr;
    std::atomic<float>* freeze = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* sync = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* match = nullptr;
    std::atomic<float>* monitor = nullptr;

    static constexpr int numSlots = 16;
    static constexpr std::array<const char*, numSlots> ids { "throw", "demon", "width", "phone", "reverse",
                                                             "stutter", "space", "decay", "size", "duck",
                                                             "freeze", "mix", "sync", "bypass", "match",
                                                             "monitor" };

    // Fills every slot from the tree, in slot order (null for an id the tree lacks).
    static Params fromTree (juce::AudioProcessorValueTreeState& tree);
};
} // namespace caddock

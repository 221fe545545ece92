#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace bkw
{
// The 21 host parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Attributes of a percentage or decibel parameter: defaults plus the unit label.
juce::AudioParameterFloatAttributes suffix (const juce::String& label);

// Raw (plain) parameter values the engine reads by position. "simple" is the
// only parameter without a slot: the engine never reads it.
struct Params
{
    std::atomic<float>* mode = nullptr;
    std::atomic<float>* target = nullptr;
    std::atomic<float>* fix = nullptr;
    std::atomic<float>* room = nullptr;
    std::atomic<float>* nr = nullptr;
    std::atomic<float>* declick = nullptr;
    std::atomic<float>* declip = nullptr;
    std::atomic<float>* hum = nullptr;
    std::atomic<float>* boxy = nullptr;
    std::atomic<float>* harsh = nullptr;
    std::atomic<float>* level = nullptr;
    std::atomic<float>* body = nullptr;
    std::atomic<float>* air = nullptr;
    std::atomic<float>* width = nullptr;
    std::atomic<float>* output = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* match = nullptr;
    std::atomic<float>* monitor = nullptr;
    std::atomic<float>* hq = nullptr;
    std::atomic<float>* cell = nullptr;

    static constexpr int numSlots = 20;

    // Fills every slot from the tree, in slot order (null for an id the tree lacks).
    static Params fromTree (juce::AudioProcessorValueTreeState& tree);
};
} // namespace bkw

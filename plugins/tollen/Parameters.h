#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace tollen
{
// The 15 host parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Attributes of a percentage or decibel parameter: defaults plus the unit label.
juce::AudioParameterFloatAttributes suffix (const juce::String& label);

// Raw (plain) parameter values the engine reads. "simple" has no field: the
// engine never reads it.
struct Params
{
    std::atomic<float>* tollen = nullptr;
    std::atomic<float>* gas = nullptr;
    std::atomic<float>* air = nullptr;
    std::atomic<float>* smooth = nullptr;
    std::atomic<float>* harsh = nullptr;
    std::atomic<float>* sprotect = nullptr;
    std::atomic<float>* bus = nullptr;
    std::atomic<float>* ceiling = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* match = nullptr;
    std::atomic<float>* satchar = nullptr;
    std::atomic<float>* monitor = nullptr;
    std::atomic<float>* hq = nullptr;

    static constexpr int numFields = 14;

    // Fills every field from the tree, in field order (null for an id the tree lacks).
    static Params fromTree (juce::AudioProcessorValueTreeState& tree);
};
} // namespace tollen

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace snv
{
// The 21 host parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Attributes of a percentage, decibel or semitone parameter: defaults plus the unit label.
juce::AudioParameterFloatAttributes suffix (const juce::String& label);

// Raw (plain) parameter values the engine reads, in the order it reads them.
// Every parameter but "simple" has a slot. A null slot reads as its default:
// 0 dB for the gains, 0 for the amounts and switches, "Tube" for "satchar",
// "1/8" for "sync", "match" on and "hq" on.
struct Params
{
    std::atomic<float>* inGain = nullptr;
    std::atomic<float>* outGain = nullptr;
    std::atomic<float>* knock = nullptr;
    std::atomic<float>* bounce = nullptr;
    std::atomic<float>* dirt = nullptr;
    std::atomic<float>* space = nullptr;
    std::atomic<float>* weight = nullptr;
    std::atomic<float>* width = nullptr;
    std::atomic<float>* clip = nullptr;
    std::atomic<float>* hit = nullptr;
    std::atomic<float>* satchar = nullptr;
    std::atomic<float>* sdrive = nullptr;
    std::atomic<float>* e808tune = nullptr;
    std::atomic<float>* sync = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* match = nullptr;
    std::atomic<float>* monitor = nullptr;
    std::atomic<float>* feel = nullptr;
    std::atomic<float>* hq = nullptr;
    std::atomic<float>* subsolo = nullptr;

    static constexpr int numSlots = 20;

    // Fills every slot from the tree, in slot order (null for an id the tree lacks).
    static Params fromTree (juce::AudioProcessorValueTreeState& tree);
};
} // namespace snv

#pragma once

#include "caddock/PluginProcessor.h"

#include "EffectHost.h"

// Caddock's own additions to the shared effect host: a play head of its own,
// a clean slate and host blocks while the transport plays.
namespace caddocktest
{
using namespace effecthost;

struct PlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;

    void set (double bpm, double ppq, bool playing)
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        position = info;
    }
};

// Every effect off, mix 100: a clean slate for one stage at a time.
inline void allEffectsOff (CaddockProcessor& p)
{
    for (const char* id : { "throw", "demon", "width", "phone", "reverse", "stutter", "space", "duck" })
        set (p, id, 0.0f);
    set (p, "mix", 100.0f);
}

// Host blocks with the play head at each block's own position (playing from
// ppq 0); with positionEveryBlock false only the first block brings one, as
// LV2 hosts do while the transport runs on.
inline void runPlaying (CaddockProcessor& p, PlayHead& head, juce::AudioBuffer<float>& audio, int hostBlock,
                        double bpm, bool positionEveryBlock = true)
{
    juce::MidiBuffer midi;
    p.setPlayHead (&head);
    int start = 0;
    testsupport::forEachBlock (audio, hostBlock, [&] (auto& block) {
        if (start == 0 || positionEveryBlock)
            head.set (bpm, start * bpm / 60.0 / fs, true);
        else
            head.position = {};
        p.processBlock (block, midi);
        start += block.getNumSamples();
    });
}
} // namespace caddocktest

#pragma once

#include "caddock/PluginProcessor.h"

#include "ProcessorDrive.h"

// Drives a CaddockProcessor the way a host does, with a play head of its own.
namespace caddocktest
{
inline constexpr double fs = 48000.0;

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

inline void set (CaddockProcessor& p, const char* id, float plainValue) { testsupport::setPlain (p, id, plainValue); }

inline float get (CaddockProcessor& p, const char* id) { return testsupport::getPlain (p, id); }

inline void prepare (CaddockProcessor& p, int blockSize)
{
    p.setRateAndBufferSizeDetails (fs, blockSize);
    p.prepareToPlay (fs, blockSize);
}

// Every effect off, mix 100: a clean slate for one stage at a time.
inline void allEffectsOff (CaddockProcessor& p)
{
    for (const char* id : { "throw", "demon", "width", "phone", "reverse", "stutter", "space", "duck" })
        set (p, id, 0.0f);
    set (p, "mix", 100.0f);
}

inline void run (CaddockProcessor& p, juce::AudioBuffer<float>& audio, int hostBlock) { testsupport::runInHostBlocks (p, audio, hostBlock); }

inline juce::AudioBuffer<float> stereo (const testsupport::Signal& left, const testsupport::Signal& right)
{
    juce::AudioBuffer<float> b (2, (int) left.size());
    b.copyFrom (0, 0, left.data(), (int) left.size());
    b.copyFrom (1, 0, right.data(), (int) right.size());
    return b;
}
} // namespace caddocktest

namespace caddocktest
{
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

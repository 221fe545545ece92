#pragma once

#include "Lfo.h"
#include "PitchTime.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace ndsp
{
// Four-line feedback delay network (modulated reads, one-pole damping,
// Householder feedback) with mid/side width, freeze and an octave-up shimmer
// that feeds back into the tank. Replaces its input with a 100 % wet signal.
class PlateReverb
{
public:
    PlateReverb();

    void prepare (double sampleRate, int numChannels, int maxBlock);
    void reset() noexcept;

    // right may be null (mono); numSamples must not exceed the chunk length.
    void processChunk (float* left, float* right, int numSamples) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    void setSize (float x) noexcept { sizeFactor = juce::jlimit (0.3f, 1.0f, 0.3f + 0.7f * x); }
    void setDecay (float x) noexcept { feedback = 0.5f + 0.42f * juce::jlimit (0.0f, 1.0f, x); }
    void setDamping (float x) noexcept { damping = 0.85f * x; }
    void setPredelayMs (float ms) noexcept
    {
        predelay = juce::jlimit (1.0f, (float) (0.2 * sampleRate), (float) (ms * 0.001 * sampleRate));
    }
    void setShimmer (float x) noexcept { shimmer = juce::jlimit (0.0f, 1.0f, x); }
    void setWidth (float w) noexcept { width = w; }
    void setFreeze (bool shouldFreeze) noexcept { freeze = shouldFreeze; }

    int getNumChannels() const noexcept { return numChannels; }
    int getChunkLength() const noexcept { return chunkLength; }

    static constexpr int numLines = 4;

private:
    float returnHighPass (float x) noexcept;

    double sampleRate = 44100.0;
    int numChannels = 2;
    std::array<std::vector<float>, numLines> lines;
    std::array<int, numLines> nominalLengths {};
    std::array<int, numLines> writePositions {};
    std::array<float, numLines> dampingStates {};
    std::array<SineLfo, numLines> lfos;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> predelayLine { 48000 };
    PitchShifter shimmerShifter;
    juce::AudioBuffer<float> shimmerBuffer;
    std::vector<float> shimmerFeedback;
    int chunkLength = 512;
    float sizeFactor = 0.7f;
    float feedback = 0.8f;
    float damping = 0.4f;
    float predelay = 1.0f;
    float shimmer = 0.0f;
    float width = 1.0f;
    bool freeze = false;

    // The shifter's crossfade turns low tank modes into low sidebands, which
    // would lift the shimmer loop's gain above 1; the return is high-passed.
    std::array<float, 5> returnCoefs {}; // b0, b1, b2, a1, a2
    std::array<float, 2> returnState {};
};
} // namespace ndsp

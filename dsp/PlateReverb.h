#pragma once

#include "Lfo.h"

#include "Guard.h"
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

    // processChunk in its stages, for an owner that shifts two plates'
    // shimmer sends in one two-channel shifter (its second channel costs far
    // less than a second shifter): processTank (it returns the samples it
    // took, 0 for none), then, when the plate sends shimmer, its send
    // shifted an octave up in place (shiftShimmer, or the owner's shifter),
    // then returnShimmer.
    int processTank (float* left, float* right, int numSamples) noexcept;
    // processTank for two plates at once, the same to the bit: their
    // modulation and damping step side by side in eight-lane vectors, and
    // plates whose modulation phases are the same share their sines. Both
    // take the same samples; it returns a's count, as processTank would.
    static int processTanks (PlateReverb& a, float* aLeft, float* aRight, PlateReverb& b, float* bLeft,
                              float* bRight, int numSamples) noexcept;
    bool sendsShimmer() const noexcept { return shimmer > 0.001f; }
    float* getShimmerSend() noexcept { return shimmerBuffer.getWritePointer (0); }
    void shiftShimmer (int numSamples) noexcept;
    void returnShimmer (float* left, float* right, int numSamples) noexcept;
    // returnShimmer for two plates at once, the same to the bit: their
    // return high-passes step side by side in the lanes of one vector.
    static void returnShimmers (PlateReverb& a, float* aLeft, float* aRight, PlateReverb& b, float* bLeft,
                                float* bRight, int numSamples) noexcept;
    // Goes on from a two-channel shifter (prepared at this plate's rate, ratio
    // 2) that has shifted this plate's send as its channel `lane` (0 or 1):
    // its own shifter becomes a copy of it. No allocation.
    void takeShimmerShifter (const PitchShifter& shifter, int lane) noexcept;

    // Controls 0..1 (pre-delay 0..200 ms); a non-finite value is ignored.
    void setSize (float x) noexcept { sizeFactor = clampedOr (0.3f + 0.7f * x, 0.3f, 1.0f, sizeFactor); }
    void setDecay (float x) noexcept { feedback = 0.5f + 0.42f * clampedOr (x, 0.0f, 1.0f, (feedback - 0.5f) / 0.42f); }
    void setDamping (float x) noexcept { damping = 0.85f * clampedOr (x, 0.0f, 1.0f, damping / 0.85f); }
    void setPredelayMs (float ms) noexcept
    {
        predelay = clampedOr ((float) (ms * 0.001 * sampleRate), 1.0f, (float) (0.2 * sampleRate), predelay);
    }
    void setShimmer (float x) noexcept { shimmer = clampedOr (x, 0.0f, 1.0f, shimmer); }
    void setWidth (float w) noexcept
    {
        if (std::isfinite (w))
            width = w;
    }
    void setFreeze (bool shouldFreeze) noexcept { freeze = shouldFreeze; }

    int getNumChannels() const noexcept { return numChannels; }
    int getChunkLength() const noexcept { return chunkLength; }

    static constexpr int numLines = 4;

private:
    int beginTank (const float* left, const float* right, int numSamples) noexcept;
    int stretchLength() const noexcept;
    void advancePhases (int n) noexcept;
    static void advancePhases (PlateReverb& a, PlateReverb& b, int n) noexcept;
    void modulationSines (int n) noexcept;
    bool hasSamePhasesAs (const PlateReverb& other) const noexcept;
    void readLines (std::array<float*, numLines>& y, int n) noexcept;
    void dampLines (const std::array<float*, numLines>& y, int n) noexcept;
    static void dampLines (PlateReverb& a, const std::array<float*, numLines>& ya, PlateReverb& b,
                           const std::array<float*, numLines>& yb, int n) noexcept;
    void endStretch (const std::array<float*, numLines>& y, float* left, float* right, int start, int n) noexcept;

    double sampleRate = 44100.0;
    int numChannels = 2;
    std::array<std::vector<float>, numLines> lines;
    std::array<int, numLines> nominalLengths {};
    std::array<int, numLines> writePositions {};
    std::array<float, numLines> dampingStates {};
    std::array<SineLfo, numLines> lfos;
    // Pre-delay: a power-of-two ring, read with linear interpolation.
    std::vector<float> predelayRing;
    int predelayMask = 0;
    int predelayWrite = 0;
    // Two channels, this plate's send on `shimmerLane` (1 only after
    // takeShimmerShifter; channel 0 then shifts silence).
    PitchShifter shimmerShifter;
    int shimmerLane = 0;
    juce::AudioBuffer<float> shimmerBuffer;
    std::vector<float> silentLane;
    std::vector<float> shimmerFeedback;
    // Per-chunk scratch: each line's read fractions, then its outputs; the
    // whole read indices of the line being read; the pre-delayed tank input;
    // the sum of the lines' outputs.
    std::array<std::vector<float>, numLines> readPositions;
    std::vector<int> tapIndices;
    std::vector<float> tankInput, tankSums;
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

#pragma once

#include "Iir.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace ndsp
{
class LufsMeter;

// One-pole attack/release smoother.
class EnvelopeFollower
{
public:
    EnvelopeFollower (float attack = 10.0f, float release = 100.0f) noexcept
        : attackMs (attack), releaseMs (release) {}

    void prepare (double sampleRate);
    void setTimes (float newAttackMs, float newReleaseMs) noexcept;
    void reset() noexcept { env = 0.0f; }

    float step (float x) noexcept
    {
        const float k = x > env ? attackCoef : releaseCoef;
        env = x + (env - x) * k;
        return env;
    }

    float getEnvelope() const noexcept { return env; }

    // step() over a block, keeping only the last envelope.
    void stepAll (const float* input, int numSamples) noexcept;

    // Steps up to four followers side by side, in the lanes of one vector
    // (lane by lane step()'s arithmetic): envelopes[k][i] is what
    // followers[k]->step (inputs[k][i]) returns, in order (an envelope may
    // replace its input in place).
    static void stepTogether (EnvelopeFollower* const* followers, int count, const float* const* inputs,
                              float* const* envelopes, int numSamples) noexcept;

private:
    // The matcher steps its two followers in the lanes of one vector.
    friend class LoudnessMatcher;

    void updateCoefficients() noexcept;

    double sampleRate = 48000.0;
    float attackMs;
    float releaseMs;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float env = 0.0f;
};

// Keeps the bypassed (dry) signal at the loudness the processed signal had,
// so a bypass comparison judges tone rather than level. The owning engine
// calls measureInput every block, updateRatio after its chain on processed
// blocks, and applyBypass on bypassed blocks.
class LoudnessMatcher
{
public:
    using FilterPair = std::array<IirSection, 2>;

    LoudnessMatcher();

    void prepare (double sampleRate, int numChannels);
    void reset();

    // K-weighted RMS of the block through the given follower and filters.
    static float measure (const juce::AudioBuffer<float>& buffer, EnvelopeFollower& follower,
                          FilterPair& preFilters, FilterPair& rlbFilters) noexcept;

    void measureInput (const juce::AudioBuffer<float>& input) noexcept;
    void updateRatio (const juce::AudioBuffer<float>& output) noexcept;
    // measureInput (input) then updateRatio (output), to the bit, for a
    // processed block whose input is still at hand: for two channels the
    // eight filters of both measures step side by side in one wide vector.
    void measureInputAndUpdateRatio (const juce::AudioBuffer<float>& input,
                                     const juce::AudioBuffer<float>& output) noexcept;
    // The same, and the LUFS meter of the same output takes the output's
    // weighted squares from this pass when its filters stand where the
    // output measure's do (they would weight it to the same bits): it then
    // reads what its own process (output) would read. Returns whether it
    // did; if not, the meter is left to process the output itself.
    bool measureInputAndUpdateRatio (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                                     LufsMeter& outputMeter) noexcept;
    void applyBypass (juce::AudioBuffer<float>& dry, bool matchOn) noexcept;

    float getMatchRatio() const noexcept { return matchRatio; }
    float getBypassGain() const noexcept { return bypassGain; }
    float getInputLevel() const noexcept { return inLevel; }

private:
    void followOutput (float outLevel, int numSamples) noexcept;
    // Both measures in one pass; the output's squares go to the meter if given.
    void measureBoth (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                      LufsMeter* outputMeter) noexcept;

    EnvelopeFollower inFollower { 50.0f, 300.0f };
    EnvelopeFollower outFollower { 50.0f, 300.0f };
    FilterPair inPreFilter, inRlbFilter;
    FilterPair outPreFilter, outRlbFilter;
    float inLevel = 0.0f;
    float bypassGain = 1.0f;
    float bypassGainCoef = 0.0f;
    float matchRatio = 1.0f;
    float matchRatioCoef = 0.0f;
};
} // namespace ndsp

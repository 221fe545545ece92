#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace ndsp
{
// Static waveshaper blended into the dry signal as a difference:
// dry + wetMix x (shaped - dry). Curves: 0 tanh (and any unknown value),
// 1 biased tanh (even harmonics; its difference passes a 10 Hz DC blocker),
// 2 cubic soft clip, 3 arctangent. makeupGain maps a unit input to unit level.
class Saturator
{
public:
    static constexpr int maxBlockedChannels = 8;

    // An owner running this inside an oversampled block passes that rate.
    // Safe on the audio thread: nothing is allocated.
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // Stores drive and wet mix and recomputes makeupGain for the current curve;
    // call again after changing curve or inputGain.
    void setDrive (float newDrive, float newWetMix) noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Curve value for u = drive x inputGain x x, before makeupGain.
    static float shape (int curve, float u) noexcept;

    int curve = 0;
    float drive = 1.0f;
    float wetMix = 0.0f;
    float makeupGain = 1.0f;
    float inputGain = 1.0f;
    // Matches dcCoef's initial value, so a first prepare at any other rate redesigns it.
    double sampleRate = 44100.0;
    float dcCoef = 0.998576f; // exp(-2 pi 10 / 44100)
    std::array<float, maxBlockedChannels> dcPrev {};
    std::array<float, maxBlockedChannels> dcState {};
};
} // namespace ndsp

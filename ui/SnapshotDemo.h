#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace nui
{
// One sample of the kick-and-snare demo beat at time t (seconds): every half
// second a kick with an 808 tail, then a snare. kickEnv carries the tail's
// level from sample to sample; the snare's noise comes from `random`.
inline float demoBeatSample (double t, double& kickEnv, juce::Random& random) noexcept
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    const double p = std::fmod (t, 0.5);
    const auto tf = (float) t;
    float s = 0.0f;
    if (p < 0.34)
    {
        if (p < 0.03)
        {
            const auto e = (float) (1.0 - p / 0.03);
            s = 0.95f * e * std::sin (twoPi * 55.0f * tf) + 0.55f * e * std::sin (twoPi * 40.0f * tf);
            kickEnv = 1.0;
        }
        else
        {
            kickEnv *= 0.9975;
            s = 0.55f * (float) kickEnv * std::sin (twoPi * 50.0f * tf);
        }
    }
    else
    {
        const auto q = (float) (p - 0.34);
        if (q < 0.015f)
            s = (2.0f * random.nextFloat() - 1.0f) * 0.75f * (1.0f - q / 0.015f);
        if (q < 0.09f)
            s += ((2.0f * random.nextFloat() - 1.0f) * 0.28f + 0.42f * std::sin (twoPi * 220.0f * tf)) * (1.0f - q / 0.09f);
    }
    return std::clamp (s, -1.0f, 1.0f);
}

// Lets an effect processor run a synthetic test signal through its own engine
// so that meters and displays show activity without a host playing audio.
// Implementations run the engine's process: never call this while the host's
// audio thread is processing the same instance.
class SnapshotDemoSource
{
public:
    virtual ~SnapshotDemoSource() {}

    // Renders the given number of blocks and discards the audio; 0 or less
    // renders nothing.
    virtual void renderSnapshotDemo (int blocks) = 0;
};
} // namespace nui

#pragma once

#include "dsp/Maths.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

// What the engine's frame (Engine.cpp) and its stages (Stages.cpp) both use.
namespace snv
{
inline constexpr float twoPi = juce::MathConstants<float>::twoPi;

inline float read (const std::atomic<float>* p, float fallback) noexcept
{
    if (p == nullptr)
        return fallback;
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

inline float unit (const std::atomic<float>* p) noexcept
{
    return std::clamp (read (p, 0.0f) / 100.0f, 0.0f, 1.0f);
}

inline bool isOn (const std::atomic<float>* p, bool fallback = false) noexcept
{
    return read (p, fallback ? 1.0f : 0.0f) > 0.5f;
}

inline float dbToGain (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

inline float coefficient (double seconds, double sampleRate) noexcept
{
    return (float) ndsp::retentionPerSample (seconds, sampleRate);
}

inline float largestMagnitude (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    return peak;
}

inline float wrap (float phase) noexcept
{
    return phase >= 1.0f ? phase - 1.0f : phase;
}

inline float fraction (double x) noexcept
{
    return (float) (x - std::floor (x));
}

// Length of the echo's note value in beats, by "sync" index.
inline double syncBeats (int index) noexcept
{
    static constexpr std::array<double, 9> beats { 1.0, 1.5, 2.0 / 3.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0 };
    if (index < 0)
        return 1.0;
    return beats[(size_t) std::min (index, 8)];
}

// tanh as a [7/6] Pade approximant, within 1e-4 of it everywhere (the input
// is held where the approximant meets 1): the clipper runs it at 4x the rate,
// where the library's tanh alone cost more than the rest of the chain.
inline float fastTanh (float x) noexcept
{
    x = std::clamp (x, -4.97f, 4.97f);
    const float x2 = x * x;
    const float num = x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2)));
    const float den = 135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f));
    return num / den;
}

inline void setRamp (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, float target) noexcept
{
    if (! ndsp::approximatelyEqual (ramp.getTargetValue(), target))
        ramp.setTargetValue (target);
}
} // namespace snv

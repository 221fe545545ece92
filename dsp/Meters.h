#pragma once

#include "Iir.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace ndsp
{
// K-weighting: a high shelf (1681 Hz, +4 dB, Q 0.7071) followed by a high-pass
// (38 Hz, Q 0.5). Shared by the LUFS meter and the loudness matcher.
struct KWeighting
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    static Coefficients::Ptr makePreFilter (double sampleRate);
    static Coefficients::Ptr makeRlbFilter (double sampleRate);
};

// Momentary (400 ms) and short-term (3 s) K-weighted loudness, ungated.
class LufsMeter
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset();
    float process (const juce::AudioBuffer<float>& buffer) noexcept;

    float getMomentary() const noexcept { return momentary.load(); }
    float getShortTerm() const noexcept { return shortTerm.load(); }

private:
    static constexpr int shortSlots = 30;

    double sampleRate = 48000.0;
    int numChannels = 1;
    int momentaryLength = 1;
    int momentaryPos = 0;
    int shortBlockLength = 1;
    int shortBlockCount = 0;
    int shortRingPos = 0;
    int shortRingFill = 0;
    double shortAccumulator = 0.0;
    std::array<double, shortSlots> shortRing {};
    std::atomic<float> shortTerm { -100.0f };
    std::array<IirSection, 2> preFilter;
    std::array<IirSection, 2> rlbFilter;
    std::array<std::vector<float>, 2> momentaryRing;
    std::array<double, 2> momentarySum {};
    double momentaryPower = 0.0;
    std::atomic<float> momentary { -100.0f };
};

// Held 4x-oversampled peak in dBTP, decaying with a 300 ms time constant.
class TruePeakMeter
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset();
    float process (const juce::AudioBuffer<float>& buffer) noexcept;

    float getPeakDb() const noexcept { return peakDb.load(); }

private:
    static constexpr int numPhases = 4;
    static constexpr int tapsPerPhase = 12;

    std::array<std::array<float, tapsPerPhase>, numPhases> taps {};
    std::array<std::array<float, tapsPerPhase>, 2> history {};
    int numChannels = 1;
    float decayPerSample = 1.0f;
    float heldPeak = 0.0f;
    std::atomic<float> peakDb { -100.0f };
};
} // namespace ndsp

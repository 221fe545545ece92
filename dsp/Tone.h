#pragma once

#include "Loudness.h"

#include "Guard.h"
#include "Iir.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace ndsp
{
// Tames one resonant band: follows the envelope of a band-pass component and,
// above a threshold, subtracts a growing share of that band from the signal.
// Stereo is linked (one cut for both channels). The band-pass is scaled to
// unity gain at its centre, so a share of 1 removes the band and no more.
class DynamicBandCut
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    void setBand (float centreHz, float resonance) noexcept;
    void setThreshold (float linear) noexcept { threshold = clampedOr (linear, 1.0e-6f, 1.0f, threshold); }
    // No bypass inside: at 0 it still removes up to 30 % of the band above the threshold.
    void setAmount (float a) noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Largest reduction of the last block in dB, 0 or below.
    std::atomic<float> reductionDb { 0.0f };

private:
    double sampleRate = 48000.0;
    int numChannels = 2;
    Svf band;
    EnvelopeFollower follower { 1.0f, 45.0f };
    float threshold = 0.05f;
    float ratio = 4.0f;
    float maxCut = 1.0f;
    float baseCut = 0.0f;
    float bandGain = 1.0f; // 1 / resonance: the filter's centre gain is its resonance
};

// Sibilance control: two band-passes (6.5 and 10.5 kHz) each cut like the band
// cut, weighted by how far the bands dominate the full-band level. The two cuts
// are applied one after the other, so where the bands overlap the removed
// shares never add up to more than the signal.
class DeEsser
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    void setAmount (float s) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Reduction of the 6.5-10.5 kHz region under the largest cuts of the last
    // block, in dB, 0 or below.
    std::atomic<float> reductionDb { 0.0f };

private:
    static constexpr int gridSize = 9;
    
    static void makeBandPass (Svf& f, double sampleRate, int numChannels, float centreHz);
    float bandGainFor (float cutLow, float cutHigh) const noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    Svf lowBand, highBand;
    Svf highCut; // the high band again, on the signal after the low cut
    EnvelopeFollower lowFollower { 0.7f, 55.0f };
    EnvelopeFollower highFollower { 0.7f, 55.0f };
    EnvelopeFollower levelFollower { 5.0f, 120.0f };
    float amount = 0.0f;
    float ratio = 6.0f;
    float maxCut = 0.8f;
    float threshold = 0.05f;
    float bandGain = 1.0f;
    // Detuning Q (f / fc - fc / f) of each band at frequencies between the two centres.
    std::array<float, gridSize> gridLow {}, gridHigh {};
};

// Adds harmonics to the top end: a high-passed copy is driven into two tanh
// curves whose difference is added to the signal.
class Exciter
{
public:
    // The rate it runs at: an owner running it inside an oversampled block passes that rate.
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    // Redesigns the high-pass for another rate without allocating (for an owner
    // whose oversampling is switched while audio runs); clears the filter state.
    void setSampleRate (double newSampleRate) noexcept;

    void setFrequency (float hz) noexcept;
    void setAmount (float e) noexcept;

    void process (juce::dsp::AudioBlock<float> block) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept { process (juce::dsp::AudioBlock<float> (buffer)); }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    void applyCutoff() noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    float frequency = 7500.0f;
    Svf band;
    float drive = 1.0f;
    float wetGain = 0.0f;
};
} // namespace ndsp

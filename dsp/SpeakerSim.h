#pragma once

#include "OutputStages.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace ndsp
{
// Monitoring through a small speaker: a band limit (second-order high- and
// low-pass) and one peaking resonance per mode; the phone also folds to mono.
// Modes: 0 off, 1 phone, 2 laptop, 3 club. The resonances raise peaks, so
// the simulated output passes a peak limiter at the owner's ceiling: left on
// in a bounce, it never goes over what the owner's own limiter allows.
class SpeakerSim
{
public:
    SpeakerSim();

    void prepare (double sampleRate, int numChannels, float ceiling = SafetyLimiter::defaultCeiling);
    void setMode (int newMode) noexcept;
    // For an owner whose ceiling moves while audio runs (linear).
    void setCeiling (float linear) noexcept { limiter.setCeiling (linear); }
    void reset() noexcept;

    // Takes the "monitor" choice value (its integer part is the mode), then processes.
    void process (juce::AudioBuffer<float>& buffer, float monitor) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    int getMode() const noexcept { return mode; }

private:
    using Filter = juce::dsp::IIR::Filter<float>;

    double sampleRate = 48000.0;
    int numChannels = 2;
    int mode = 0;
    bool built = false;
    bool monoFold = false;
    std::array<Filter, 2> highPass;
    std::array<Filter, 2> lowPass;
    std::array<Filter, 2> resonance;
    SafetyLimiter limiter;
};
} // namespace ndsp

#pragma once

#include "dsp/Meters.h"
#include "dsp/OutputStages.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace zorbel
{
// The engine's last steps on its two-channel bus: a 5 Hz DC blocker, the
// loudness meter that also drives "match" (toward -16, at most 12 dB either
// way), the output gain with the "bypass" fade, a peak guard while a song
// runs, the true-peak, correlation and peak meters, and the copy into the
// host's channels.
class OutputStage
{
public:
    void prepare (double sampleRate);
    // DC states, the match gain and the peak guard; the bypass fade keeps its
    // value, so a bypassed instance stays silent across a prepare.
    void reset() noexcept;

    // bus: 2 channels of at least n samples; host: any channel count.
    // Returns the output's peak magnitude (linear).
    float process (juce::AudioBuffer<float>& bus, juce::AudioBuffer<float>& host, int n, float outGainDb, bool bypass,
                  bool match, bool songRunning) noexcept;

    float getMomentaryLufs() const noexcept { return loudness.getMomentary(); }
    float getShortTermLufs() const noexcept { return loudness.getShortTerm(); }
    float getTruePeakDb() const noexcept { return truePeak.getPeakDb(); }
    float getCorrelation() const noexcept { return correlation.getCorrelation(); }
    float getMatchGain() const noexcept { return matchGain; }

private:
    static constexpr float guardCeiling = 0.891f; // -1 dBFS

    ndsp::LufsMeter loudness;
    ndsp::TruePeakMeter truePeak;
    ndsp::CorrelationMeter correlation;
    double sampleRate = 48000.0;
    float dcCoef = 0.999288f;
    float dcX[2] {}, dcY[2] {};
    float guardRecovery = 0.0f;
    float matchGain = 1.0f;
    float bypassGain = 1.0f;
    float peakGuardGain = 1.0f;
};
} // namespace zorbel

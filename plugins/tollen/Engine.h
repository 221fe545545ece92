#pragma once

#include "Parameters.h"

#include "dsp/Dynamics.h"
#include "dsp/Loudness.h"
#include "dsp/Meters.h"
#include "dsp/OutputStages.h"
#include "dsp/Oversampling.h"
#include "dsp/Saturator.h"
#include "dsp/StereoBiquad.h"
#include "dsp/SpeakerSim.h"
#include "dsp/Tone.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace tollen
{
// The vocal finishing engine: presence, gas and air filters, an oversampled
// exciter on the air band blended by phrase level, smoothing, analog voicing,
// glue, harshness and sibilance control, mix, ceiling and meters.
//
// Only the air band passes through the oversampler. The main path and the dry
// copy are delayed by the same latency, so every path meets in line and the
// output is the input delayed by exactly what the processor reports.
class Engine
{
public:
    using Biquad = ndsp::DuplicatedBiquad;

    static constexpr int displaySize = ndsp::DisplayRing::size;

    Engine();

    void prepare (double sampleRate, int blockSize, int numChannels);
    void reset();
    void process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;

    // Selects the 4x (on) or 2x oversampler; the exciter follows its rate. The
    // processor sets it before prepare, so a restored "hq" off is designed and
    // reported from the start.
    void setHq (bool hq) noexcept;
    // The quality "hq" asks for, as process follows it (the latency moves with it).
    void followQuality (const Params& params) noexcept;
    // Host bypass without a bypass parameter (LV2): plays the bypass path.
    void setHostBypassed (bool b) noexcept { hostBypassed = b; }

    // The active oversampler's latency (0 before prepare).
    int latencySamples() const noexcept { return overSampler.latencySamples(); }
    bool isPrepared() const noexcept { return maxBlockSize > 0; }

    float getCorrelation() const noexcept { return correlationMeter.getCorrelation(); }
    // Copies the newest n samples of the output's channel average, oldest first.
    void copyDisplay (float* dst, int n) const noexcept { displayRing.copyLatest (dst, n); }

    // Published readings (audio thread writes, editor reads).
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<float> phraseAir { 1.0f };
    std::atomic<float> busGrDb { 0.0f };
    std::atomic<float> harshGrDb { 0.0f };
    std::atomic<float> essGrDb { 0.0f };
    std::atomic<float> ceilingDb { -1.0f };

private:
    void processBlock (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;
    void designFilters (float p, float g, float a, float s) noexcept;
    void blendAir (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& dry,
                   const juce::AudioBuffer<float>& air, float a, float sp) noexcept;
    void runSaturator (juce::AudioBuffer<float>& block, int voicing, float s) noexcept;
    void runBusGlue (juce::AudioBuffer<float>& block, float b) noexcept;
    void updateMeters (juce::AudioBuffer<float>& block, bool processed) noexcept;

public:
    double sampleRate = 44100.0;
    int numChannels = 2;

    Biquad presenceFilter, gasFilter, airShelf, smoothFilter;
    ndsp::Exciter exciter;
    ndsp::OverSampler overSampler;
    ndsp::Saturator saturator;
    ndsp::KneeCompressor busGlue;
    ndsp::DynamicBandCut harshCut;
    ndsp::DeEsser deEsser;
    ndsp::EnvelopeFollower airFollower { 12.0f, 280.0f };
    ndsp::SafetyLimiter ceilingLimiter;
    ndsp::LatencyMatchedDry dryPath;
    ndsp::LatencyMatchedDry mainDelay;
    ndsp::SpeakerSim speakerSim;
    ndsp::LoudnessMatcher loudnessMatcher;
    ndsp::TruePeakMeter truePeakMeter;
    ndsp::LufsMeter lufsMeter;
    ndsp::CorrelationMeter correlationMeter;
    ndsp::DisplayRing displayRing;
    // The ring's write counter under the name the editor and tests know.
    const std::atomic<uint32_t>& displayWritePos { displayRing.counter() };

private:
    juce::AudioBuffer<float> dryCopy, airCopy;
    float lastPresence = -1.0f, lastGas = -1.0f, lastAir = -1.0f, lastSmooth = -1.0f;
    float phraseState = 1.0f;
    int maxBlockSize = 0;
    bool hostBypassed = false;
};
} // namespace tollen

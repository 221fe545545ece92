#pragma once

#include "Parameters.h"

#include "dsp/BeatStages.h"
#include "dsp/Loudness.h"
#include "dsp/Meters.h"
#include "dsp/OutputStages.h"
#include "dsp/Oversampling.h"
#include "dsp/PitchCorrector.h"
#include "dsp/PitchTime.h"
#include "dsp/Ring.h"
#include "dsp/Saturator.h"
#include "dsp/StereoBiquad.h"
#include "dsp/SpeakerSim.h"
#include "dsp/Tone.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace omb
{
// The pitch-correction engine: the corrector, the character chain (formant
// peaks, flavor, robot, double, smooth, feel, width), the mix, the snap delay,
// the safety limiter, loudness match and bypass, meters and display rings.
class Engine
{
public:
    // A second-order section the engine runs itself: the formant peaks and
    // the air shelf share one pass over the block (see runTone). Assign a
    // design with `*state = ...`.
    struct Section
    {
        juce::dsp::IIR::Coefficients<float>::Ptr state { new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f) };
        ndsp::cascade::Memory memory {};

        void reset() noexcept { memory = {}; }
    };

    // One pitch-trace point per unbypassed block while the host plays.
    struct TracePoint
    {
        float ppq = 0.0f;
        float detectedNote = 0.0f;
        float targetNote = 0.0f;
        float confidence = 0.0f;
    };
    static constexpr int traceSize = 16384;

    Engine();

    void prepare (double sampleRate, int blockSize, int numChannels);
    void process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;

    // The quality and tracking mode the next prepare designs for, so a restored
    // state reports the right latency before its first block.
    void setHq (bool hq) noexcept;
    void setLive (bool live) { corrector.setLowLatency (live); }

    // The oversampler's share while HQ is on, the corrector's delay and the
    // snap stage's 20 ms base delay unless live.
    int getLatencySamples() const noexcept;
    // "live" and "hq" as the next block follows them (the latency moves with them).
    void followLatencySettings (const Params& params) noexcept;
    bool isHq() const noexcept { return overSampler.isHq(); }
    bool isLive() const noexcept { return corrector.isLowLatency(); }
    float getCorrelation() const noexcept { return correlationMeter.getCorrelation(); }

    // Published readings (any thread).
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

    double sampleRate = 44100.0;
    int numChannels = 2;

    juce::AudioBuffer<float> preCharacter, octaveCopy;
    juce::AudioBuffer<float> matchInput;   // a processed block's input, for the loudness matcher
    ndsp::LinearDelay snapDelay;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> snapDelaySamples { 0.0f };
    bool snapActive = false;

    // The processor writes the held notes and the forced target into it
    // before each block; the editor reads its detector values.
    ndsp::PitchCorrector corrector;

    std::array<Section, 3> formantPeaks;
    Section airShelf;
    ndsp::PitchShifter octaveShifter;

    struct RobotMod
    {
        double sampleRate = 44100.0;
        int numChannels = 2;
        double oscillatorRate = 44100.0;
        float phase = 0.0f, increment = 0.0f, mix = 0.0f;
        float dcCoef = 0.998576f;
        std::array<float, 2> dcIn {}, dcOut {};
    } robotMod;

    ndsp::ModDelay doubler;
    ndsp::DynamicBandCut harshCut;
    ndsp::DeEsser deEsser;
    ndsp::Saturator saturator;
    ndsp::OverSampler overSampler;
    ndsp::StereoWidener widener;
    ndsp::FeelEngine feelEngine;
    ndsp::SafetyLimiter safetyLimiter;
    ndsp::LatencyMatchedDry dryDelay;
    ndsp::SpeakerSim speakerSim;
    ndsp::LoudnessMatcher matcher;
    ndsp::TruePeakMeter truePeak;
    ndsp::LufsMeter lufs;
    ndsp::CorrelationMeter correlationMeter;
    ndsp::DisplayRing outputRing;   // channel average at the metering point
    ndsp::DisplayRing inputRing;    // channel average entering the character chain

    float lastFormantShift = -999.0f;
    float lastFlavor = -1.0f;
    std::array<std::atomic<float>, 12> keyHistogram {};
    float lastCountedPitch = -1.0f;
    juce::AbstractFifo traceFifo { traceSize };
    std::array<TracePoint, traceSize> traceBuffer {};

    // Written by the processor before each block.
    double hostPpq = 0.0;
    bool hostPlaying = false;

private:
    void processBlock (juce::AudioBuffer<float>& buffer, const Params& p) noexcept;
    void switchLive (bool live) noexcept;
    void setUpCorrector (const Params& p) noexcept;
    void countAndTrace() noexcept;
    void runTone (juce::AudioBuffer<float>& buffer, float formant, float flavor) noexcept;
    float designFormant (float f) noexcept;
    bool designAir (float flavor) noexcept;
    void runOctave (juce::AudioBuffer<float>& buffer, float flavor) noexcept;
    void runRobot (juce::AudioBuffer<float>& buffer, float robot) noexcept;
    void runDouble (juce::AudioBuffer<float>& buffer, float amount) noexcept;
    void runSmooth (juce::AudioBuffer<float>& buffer, float smooth) noexcept;
    void runMix (juce::AudioBuffer<float>& buffer, float mix) noexcept;
    void runSnap (juce::AudioBuffer<float>& buffer, float snapOff) noexcept;
    void meter (const juce::AudioBuffer<float>& buffer, bool lufsToo = true) noexcept;
    void clearRunningState() noexcept;

    // The dry side of the mix passes a second oversampler of the same design,
    // in step with the character chain's (same quality, same blocks, reset
    // together), so it takes the same delay and response: with no stage
    // acting, any mix equals the processed side.
    ndsp::OverSampler dryPath;
    bool dryPathRunning = false;
    // After a bypass the running path starts from cleared stages; the aligned
    // dry signal plays until they have refilled.
    ndsp::BypassRefill refill;
    double saturatorRate = 0.0;
    int maxBlockSize = 0;
};
} // namespace omb

#pragma once

#include "Parameters.h"

#include "dsp/BeatStages.h"
#include "dsp/Loudness.h"
#include "dsp/Meters.h"
#include "dsp/OutputStages.h"
#include "dsp/Oversampling.h"
#include "dsp/PitchTime.h"
#include "dsp/PlateReverb.h"
#include "dsp/Ring.h"
#include "dsp/Saturator.h"
#include "dsp/StereoBiquad.h"
#include "dsp/SpeakerSim.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace snv
{
// The beat and 808 finisher: Knock, 808, Dirt, Space, Bounce, Feel, Width and
// an oversampled Clip before a true-peak limiter, with meters and a sub analysis
// for the editor. Handles blocks of the prepared channel count (1 or 2) and
// at most the prepared length.
class Engine
{
public:
    using Biquad = ndsp::DuplicatedBiquad;

    static constexpr float limiterCeiling = 0.9660509f; // -0.3 dB, in true peak
    static constexpr double limiterRelease = 0.06;
    // A keyed Bounce keeps ducking through sidechain silences shorter than
    // this (the gaps between the hits of a kick track), releasing toward no
    // ducking; only a longer silence falls back to the tempo pump.
    static constexpr double sidechainHoldSeconds = 2.0;

    Engine();

    // The quality prepare designs for and reports (a restored state may hold
    // "hq" off); process() follows the "hq" parameter from then on.
    void setHq (bool hq) noexcept { overSampler.setHq (hq); }
    // Host bypass without a bypass parameter (LV2): plays the dry path like "bypass".
    void setHostBypassed (bool b) noexcept { hostBypassed = b; }
    // Host transport once per host block: while playing, the Bounce phases
    // follow the position (quarter notes at the start of the next block).
    void setHostPosition (double quarterNotes, bool playing) noexcept;

    void prepare (double sampleRate, int blockSize, int numChannels);
    void setSidechain (const juce::AudioBuffer<float>& slice, bool active) noexcept;
    void process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;

    // The selected oversampler's latency and the ceiling's lookahead, in whole samples.
    int latencySamples() const noexcept { return overSampler.latencySamples() + ceilingLimiter.latencySamples(); }
    bool isHq() const noexcept { return overSampler.isHq(); }

    float limiterGainReading() const noexcept { return limiterGain.load (std::memory_order_relaxed); }
    float correlationReading() const noexcept { return correlationMeter.getCorrelation(); }

    // Published readings.
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<float> subLevel { 0.0f };
    std::atomic<float> subHz { 0.0f };
    std::atomic<float> kickLevel { 0.0f };
    std::atomic<float> snareLevel { 0.0f };
    std::atomic<float> kickSnareBalance { 0.0f };
    std::atomic<float> limiterGain { 1.0f };

    double sampleRate = 44100.0;
    // Written by the processor before the sub-blocks of a host block.
    double bpm = 120.0;
    int blockSize = 512;
    int numChannels = 2;

    struct Envelope
    {
        float attackMs = 0.0f, releaseMs = 0.0f;
        float attackCoef = 0.0f, releaseCoef = 0.0f;
        float value = 0.0f;

        void prepare (double sampleRate, float attack, float release) noexcept;
        float step (float x) noexcept
        {
            value = x + (value - x) * (x > value ? attackCoef : releaseCoef);
            return value;
        }
    };

    struct KnockShaper
    {
        Envelope fast, slow;
        float attackGain = 0.0f;
        float sustainGain = 0.0f;
        float smoothedGain = 1.0f;
        float gainCoef = 0.0f;
        int boostCounter = 0;
        std::atomic<float> punchDb { 0.0f };
        std::atomic<float> punchMs { 0.0f };
    };

    struct Crusher
    {
        int holdLength = 1;
        int holdCounter = 0;
        float amount = 0.0f;
        float bits = 16.0f;
        float step = 0.0f;
        std::array<float, 2> held {};
    };

    struct Crackle
    {
        ndsp::RandomSequence random;
        float amount = 0.0f;
        Envelope envelope;
    };

    struct Pump
    {
        float phase = 0.0f;
        float increment = 0.0f;
        float depth = 0.0f;
        Envelope duck;
    };

    struct Oscillator
    {
        float phase = 0.0f;
        float increment = 0.0f;
        float depth = 0.0f;
    };

    struct Clipper
    {
        float drive = 1.0f;
        float active = 0.0f;
        float makeup = 1.0f;
        float dcCoef = 0.999288f;
        std::array<float, 8> dcInput {};
        std::array<float, 8> dcOutput {};
    };

    struct SubTracker
    {
        float lowPass = 0.0f;
        float envelope = 0.0f;
        float previous = 0.0f;
        float pitch = 0.0f;
        int count = 0;
    };

    struct BeatDetector
    {
        float lp90 = 0.0f, lp280 = 0.0f;
        float kick = 0.0f, snare = 0.0f;
        float previousBand = 0.0f;
    };

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inGainRamp { 0.0f }, outGainRamp { 0.0f };
    KnockShaper knockShaper;
    Biquad knockEq;
    ndsp::Saturator punchSaturator;
    ndsp::Eight08 eight08;
    ndsp::Saturator dirtSaturator;
    Crusher crusher;
    ndsp::ModDelay dirtWobble;
    Crackle crackle;
    ndsp::Chorus chorus;
    ndsp::LinearDelay echo;
    juce::AudioBuffer<float> echoBuffer;
    ndsp::PlateReverb plate;
    juce::AudioBuffer<float> plateBuffer;
    Pump pump;
    Oscillator tremolo;
    Oscillator autoPan;
    std::vector<float> bounceAngles; // a block of the Bounce LFOs' angles, then gains
    std::vector<float> bouncePans;   // the left channel's pan angles, then gains
    juce::AudioBuffer<float> sidechain;
    bool sidechainPresent = false;
    ndsp::StereoWidener widener;
    ndsp::FeelEngine feelEngine;
    Clipper clipper;
    ndsp::OverSampler overSampler;
    ndsp::TruePeakLimiter ceilingLimiter;
    ndsp::LatencyMatchedDry dryDelay;
    ndsp::SpeakerSim speakerSim;
    std::array<juce::dsp::StateVariableTPTFilter<float>, 2> subSoloFilters;
    ndsp::LoudnessMatcher matcher;
    ndsp::TruePeakMeter truePeak;
    ndsp::LufsMeter lufs;
    ndsp::CorrelationMeter correlationMeter;
    float lastKnockEqDb = -1.0f;
    SubTracker subTracker;
    BeatDetector beatDetector;
    // Keeps the bypassed dry signal under the ceiling while "match" raises it.
    ndsp::SafetyLimiter bypassLimiter;

private:
    void processChain (juce::AudioBuffer<float>& buffer, const Params& p) noexcept;
    void runBypass (juce::AudioBuffer<float>& buffer, bool match) noexcept;

    void runInput (juce::AudioBuffer<float>& buffer, const Params& p) noexcept;
    void detectBeat (juce::AudioBuffer<float>& buffer) noexcept;
    void runKnock (juce::AudioBuffer<float>& buffer, float k, bool hit) noexcept;
    void runEight08 (juce::AudioBuffer<float>& buffer, const Params& p) noexcept;
    void runDirt (juce::AudioBuffer<float>& buffer, float d) noexcept;
    void runSpace (juce::AudioBuffer<float>& buffer, float s, const Params& p) noexcept;
    void runBounce (juce::AudioBuffer<float>& buffer, float b) noexcept;
    void runClip (juce::AudioBuffer<float>& buffer, float cp, bool hit, bool hq) noexcept;
    void runOutput (juce::AudioBuffer<float>& buffer, const Params& p, bool hit) noexcept;
    void runMeters (const juce::AudioBuffer<float>& buffer) noexcept;
    void trackSub (const juce::AudioBuffer<float>& buffer) noexcept;

    void designKnockEq (float db) noexcept;
    void alignBounceToHost() noexcept;

    bool prepared = false;
    bool hostBypassed = false;
    // Host transport, advanced by each processed block.
    double hostQuarterNotes = 0.0;
    bool hostPlaying = false;
    // Sidechain silence since it last carried signal, while keyed.
    bool sidechainKeyed = false;
    int sidechainSilentSamples = 0;
    int sidechainHoldSamples = 0;
    int sidechainSamples = 0;
};
} // namespace snv

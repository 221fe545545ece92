#pragma once

#include "Parameters.h"

#include "dsp/Denoiser.h"
#include "dsp/Dynamics.h"
#include "dsp/Iir.h"
#include "dsp/Loudness.h"
#include "dsp/Meters.h"
#include "dsp/OutputStages.h"
#include "dsp/Oversampling.h"
#include "dsp/Repair.h"
#include "dsp/Saturator.h"
#include "dsp/SpeakerSim.h"
#include "dsp/StereoBiquad.h"
#include "dsp/Tone.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace bkw
{
// The vocal-repair engine: repair chain, tone, finishing, metering.
class Engine
{
public:
    using Biquad = ndsp::StereoBiquad;

    // The repairer's 192 samples plus the denoiser's 1024.
    static constexpr int fixedLatency = 1216;
    static constexpr int displaySize = ndsp::DisplayRing::size;

    Engine();

    // `target` is the target microphone selected as playback starts: its
    // response is in place from the first sample.
    void prepare (double sampleRate, int blockSize, int numChannels, int target = 0);
    void process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;

    // The quality the next prepare designs for (restored states may hold "hq" off).
    void setHq (bool hq) noexcept;
    // The quality "hq" asks for, as process follows it (the latency moves with it).
    void followQuality (const Params& params) noexcept;
    // Host bypass without a bypass parameter (LV2): plays the dry path like "bypass".
    void setHostBypassed (bool b) noexcept { hostBypassed = b; }
    // Offline (a render), a target switch builds its response on the
    // processing thread, so the result never depends on thread timing.
    void setOffline (bool b) noexcept { offline = b; }

    // Total latency of the current settings: the repair chain plus the
    // selected oversampler.
    int latencySamples() const noexcept { return fixedLatency + overSampler.latencySamples(); }

    // Message thread (the processor's timer): copies each staged target
    // response back into its emptied live buffer and marks it ready.
    void refillTargetResponses();

    juce::AudioBuffer<float> buildTargetIR (int target) const;

    using Profile = std::array<float, 8>;
    using TargetProfile = std::array<float, 11>;
    static const Profile& profile (int mode) noexcept;
    static const TargetProfile& targetProfile (int target) noexcept;

    // Published readings.
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

    // A knee compressor whose threshold follows the vocal's tracked level.
    struct Leveller
    {
        ndsp::KneeCompressor compressor;
        ndsp::WindowPeakTracker level;
        std::atomic<float> reading { 0.0f };
    };

    struct RoomGate
    {
        double sampleRate = 44100.0;
        int numChannels = 2;
        ndsp::EnvelopeFollower follower { 1.0f, 60.0f };
        float threshold = 0.001f, floorGain = 0.05f;
        float gain = 1.0f;
        float openCoef = 0.0f, closeCoef = 0.0f;
        int holdLength = 0, holdCounter = 0;
    };

private:
    void processBlock (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;
    struct BandAnalysis;
    void analyse (const juce::AudioBuffer<float>& buffer) noexcept;
    void runAnalysis() noexcept;
    void runBypass (juce::AudioBuffer<float>& buffer, bool match) noexcept;
    void designTone (const Profile& row, float fix01, float boxy01, float room01, float body01, float air01) noexcept;
    void runRoomGate (juce::AudioBuffer<float>& buffer, float room01, float fix01, const Profile& row) noexcept;
    void runLeveller (juce::AudioBuffer<float>& buffer, float level01) noexcept;
    void runQualityStage (juce::AudioBuffer<float>& buffer) noexcept;
    void runTarget (juce::AudioBuffer<float>& buffer, float target) noexcept;
    void takeTarget (int target, bool handOverLive);
    void runCellPhone (juce::AudioBuffer<float>& buffer) noexcept;
    void updateMeters (juce::AudioBuffer<float>& buffer, bool writeDisplay) noexcept;
    void resetChain();
    void clearChainAudio() noexcept;

public:
    double sampleRate = 44100.0;
    int numChannels = 2;

    Biquad lowCut, boxCut, roomCut, bodyBoost, presenceBoost, airShelf;
    std::array<Biquad, 4> cellBands;
    juce::dsp::Compressor<float> cellCompressor;
    float cellHold[2] {};
    float cellPhase = 0.0f;

    ndsp::Exciter exciter;
    ndsp::Denoiser denoiser;
    ndsp::Repairer repairer;
    ndsp::DeHummer deHummer;
    ndsp::OverSampler overSampler;
    Leveller leveller;
    ndsp::DynamicBandCut bandCut;
    ndsp::DeEsser deEsser;
    RoomGate roomGate;
    ndsp::StereoWidener widener;
    ndsp::SafetyLimiter limiter;
    ndsp::LatencyMatchedDry dryDelay;
    ndsp::SpeakerSim speakerSim;
    juce::SmoothedValue<float> outputGain { 0.0f };
    ndsp::LoudnessMatcher loudnessMatcher;
    ndsp::TruePeakMeter truePeakMeter;
    ndsp::LufsMeter lufsMeter;
    ndsp::CorrelationMeter correlationMeter;
    ndsp::DisplayRing displayRing;
    // The ring's write counter under the name the editor and tests know.
    const std::atomic<uint32_t>& displayWritePos { displayRing.counter() };
    ndsp::Convolver convolver;
    ndsp::Saturator targetSaturator;
    std::array<juce::AudioBuffer<float>, 3> stagedIR;
    std::array<juce::AudioBuffer<float>, 3> liveIR;
    std::array<std::atomic<bool>, 3> irReady {};
    int loadedTarget = -1;
    bool offline = false;
    std::array<float, 7> toneCache { -1.0f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1.0f };
    std::array<ndsp::IirSection, 5> analysisBands;
    std::atomic<float> lowRms { 0.0f }, bodyRms { 0.0f }, boxRms { 0.0f }, harshRms { 0.0f }, airRms { 0.0f }, levelRms { 0.0f };

private:
    // Mean squares behind the analysis statistics, smoothed per sample so the
    // readings do not depend on the host's block size.
    std::array<double, 6> analysisMeanSquare {};
    double analysisCoef = 0.0;
    // The block's mono mix, waiting for the analysis bands to run on it.
    std::vector<float> analysisMix;
    int analysisLength = 0;

    // Serialises prepare's rebuild of the target responses with the timer's
    // refill, whichever threads they run on. The audio thread never takes it.
    std::mutex irMutex;

    // After a bypass the repair chain still holds audio from before it: the
    // dry path keeps playing until the chain has been refilled, then fades over.
    ndsp::BypassRefill refill;
    int maxBlockSize = 0;
    bool hostBypassed = false;
};
} // namespace bkw

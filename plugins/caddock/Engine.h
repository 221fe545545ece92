#pragma once

#include "Parameters.h"

#include "dsp/Loudness.h"
#include "dsp/Meters.h"
#include "dsp/OutputStages.h"
#include "dsp/PitchTime.h"
#include "dsp/PlateReverb.h"
#include "dsp/SpeakerSim.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace caddock
{
// The ad-lib throws engine: Demon, Phone, Stutter, ping-pong throws that duck
// under the dry vocal, the Space plate with freeze, the Reverse swell plate,
// width and auto-pan, mix, safety limiter, loudness-matched bypass, meters,
// display ring and monitor simulation.
class Engine
{
public:
    void prepare (double sampleRate, int blockSize, int numChannels);
    void reset();
    void process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;

    bool isPrepared() const noexcept { return maxBlockSize > 0; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getTruePeakDb() const noexcept { return truePeakMeter.getPeakDb(); }
    float getMomentaryLufs() const noexcept { return lufsMeter.getMomentary(); }
    float getCorrelation() const noexcept { return correlationMeter.getCorrelation(); }
    const ndsp::DisplayRing& getDisplayRing() const noexcept { return displayRing; }

    // Published for the editor: written by the audio thread once per block.
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<float> throwDuckGain { 1.0f };
    std::atomic<float> throwDuckDb { 0.0f };
    std::atomic<float> throwTimeMs { 0.0f };

    // The host transport, written by the processor before each piece; the
    // editor's caption reads bpm too.
    std::atomic<double> bpm { 120.0 };
    double ppq = 0.0;
    bool playing = false;

    // Delay of the throws in ms for a "sync" index at a tempo (a tempo of 1
    // or less counts as 120), before the line's 1.4 s limit.
    static double throwTimeFor (int syncIndex, double beatsPerMinute) noexcept;

private:
    void processPiece (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;
    void runDemon (juce::AudioBuffer<float>& buffer, float amount) noexcept;
    void runPhone (juce::AudioBuffer<float>& buffer, float amount) noexcept;
    void runStutter (juce::AudioBuffer<float>& buffer, float amount) noexcept;
    void followDry (int numChannels, int numSamples, bool throwOn, float duck, bool spaceDuckOn, bool swellOn) noexcept;
    void runThrow (juce::AudioBuffer<float>& buffer, float amount, int syncIndex) noexcept;
    void runPlates (const juce::AudioBuffer<float>& buffer, bool spaceOn, bool swellOn, float decay,
                    float size) noexcept;
    void runPlatePair (int numSamples) noexcept;
    void splitShimmer() noexcept;
    void addSpace (juce::AudioBuffer<float>& buffer, float amount, float duck, bool frozen) noexcept;
    void addSwell (juce::AudioBuffer<float>& buffer, float amount) noexcept;
    void runAutoPan (juce::AudioBuffer<float>& buffer, float width) noexcept;
    void runPlate (ndsp::PlateReverb& plate, juce::AudioBuffer<float>& copy, int numSamples) noexcept;
    void meter (juce::AudioBuffer<float>& buffer, bool lufsToo = true) noexcept;

    using Biquad = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    double sampleRate = 44100.0;
    int numChannels = 2;
    int maxBlockSize = 0;

    juce::AudioBuffer<float> dryCopy, phoneCopy, spaceCopy, swellCopy;
    ndsp::PitchShifter demonShifter;
    Biquad phoneHighPass, phoneLowPass;

    struct StutterGate
    {
        float phase = 0.0f;
        float gain = 1.0f;
        float smoothing = 0.0f;
    } stutterGate;

    // The ping-pong line: one power-of-two ring per side, read with linear
    // interpolation (newer sample plus the fraction of the step to the older).
    std::array<std::vector<float>, 2> throwRing;
    int throwMask = 0;
    int throwWrite = 0;
    // Per-sample gains from the dry vocal's followers (see followDry).
    std::vector<float> throwGains, spaceDucks, swellGates;
    ndsp::PlateReverb spacePlate, swellPlate;
    // Both plates' shimmer shifted in one two-channel shifter (Space on
    // channel 0) while both have run in every block since the reset; from
    // the first block one runs alone, each plate goes on with a copy.
    ndsp::PitchShifter pairedShimmer;
    bool shimmerPaired = true;
    ndsp::EnvelopeFollower swellFollower { 8.0f, 220.0f };
    ndsp::EnvelopeFollower spaceDuckFollower { 5.0f, 160.0f };
    ndsp::EnvelopeFollower throwFastFollower { 3.0f, 90.0f };
    ndsp::EnvelopeFollower throwSlowFollower { 40.0f, 420.0f };
    ndsp::StereoWidener widthStage;

    struct AutoPan
    {
        float phase = 0.0f;
    } autoPan;

    ndsp::SafetyLimiter safetyLimiter;
    ndsp::SpeakerSim speakerSim;
    ndsp::LoudnessMatcher loudnessMatcher;
    ndsp::TruePeakMeter truePeakMeter;
    ndsp::LufsMeter lufsMeter;
    ndsp::CorrelationMeter correlationMeter;
    ndsp::DisplayRing displayRing;
};
} // namespace caddock

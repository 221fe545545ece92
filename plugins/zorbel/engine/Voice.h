#pragma once

#include "SamplePlayer.h"
#include "song/Song.h"
#include "Strings.h"
#include "Wavetable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <vector>

namespace zorbel
{
struct ModContext;

// One ADSR envelope; coefficients from milliseconds, one step per sample.
struct Envelope
{
    enum Stage { idle = 0, attack = 1, decay = 2, sustaining = 3, releasing = 4 };

    void set (float attackMs, float decayMs, float sustainPercent, float releaseMs) noexcept;
    void step() noexcept;
    // The same as numSteps calls of step().
    void advance (int numSteps) noexcept;

    int stage = idle;
    double sampleRate = 48000.0;
    float level = 0.0f;
    float sustain = 0.0f;
    float attackCoef = 0.0f, decayCoef = 0.0f, releaseCoef = 0.0f;
    // What the coefficients were worked out from: set is called every chunk,
    // the settings move far less often.
    float setFrom[4] { -1.0f, -1.0f, -1.0f, -1.0f };
    double setAtRate = 0.0;
};

struct SubOsc
{
    double sampleRate = 48000.0;
    float phase = 0.0f;
};

struct NoiseSource
{
    double sampleRate = 48000.0;
    float state = 0.0f;
    juce::Random random;
};

// Two-pole state-variable filter (low, high, band, notch) and a four-stage
// ladder, both behind a tanh drive stage.
struct VoiceFilter
{
    void setup (int newMode, float cutoffHz, float resonance, float drive) noexcept;
    void process (float* samples, int numSamples, float* svf, float* ladder) const noexcept;
    // Both channels, with their own states: what process gives for each.
    void processStereo (float* left, float* right, int numSamples) noexcept;

    float svfL[2] {}, svfR[2] {};
    float ladderL[4] {}, ladderR[4] {};
    double sampleRate = 48000.0;
    int mode = 0;
    float g = 0.0f, k = 2.0f, driveGain = 1.0f, driveNorm = 1.0f, ladderK = 0.0f, ladderG = 0.0f;
};

// One note: four envelopes, the per-voice modulation matrix, glide, the
// Wavetable engine with sub oscillator and noise, the filter and the gain
// ramp, and a click-free take-over when a sounding voice is restarted. The
// Pluck, Hammer and Sample engines end once they are silent and the key is up.
class Voice
{
public:
    Voice();

    void prepare (double newSampleRate, int maxBlock);
    void noteOn (int newNote, float newVelocity, const ModContext& ctx, bool legato,
                 std::shared_ptr<const LaneInstrument> newInstrument, int newLane, int newLaneNoteId) noexcept;
    void release (const ModContext& ctx) noexcept;
    void damp() noexcept;
    // Adds numSamples samples to the two channels; never clears them.
    void render (float* outL, float* outR, int numSamples, const ModContext& ctx) noexcept;
    // Silences the voice at once (prepare, all notes off).
    void stop() noexcept;
    // Seeds the random sources (the oscillators' unison phases, which are
    // drawn again, the noise and the pluck's burst).
    void seed (juce::int64 oscASeed, juce::int64 oscBSeed, juce::int64 noiseSeed, juce::int64 pluckSeed) noexcept;

    float mod[16] {};
    double sampleRate = 48000.0;
    int note = 60;
    int kind = 0;
    int age = 0;
    int lane = -1;
    int laneNoteId = 0;
    std::shared_ptr<const LaneInstrument> instrument;
    int samplesSinceOn = 0;
    float velocity = 0.0f;
    float pitch = 60.0f;
    float targetPitch = 60.0f;
    float glideCoef = 1.0f;
    float lastGain = 0.0f;
    float lastOut[2] {};
    float fadeOut[2] {};
    int fadeLeft = 0;
    bool active = false;
    bool gate = false;
    bool pedalHeld = false; // the hammer's: released while "hmPedal" holds the dampers off
    WavetableOsc oscA, oscB;
    SubOsc sub;
    NoiseSource noise;
    PluckString pluck;
    HammerString hammer;
    SamplePlayer sampler;
    VoiceFilter filter;
    std::array<Envelope, 4> env;
    std::vector<float> bufL, bufR, fmBuf;

    static constexpr int chunk = 32;

private:
    void setEnvelopes (const ModContext& ctx) noexcept;
    void renderChunk (float* outL, float* outR, int len, const ModContext& ctx) noexcept;
    void renderWavetable (int len, float base, const float* d, const ModContext& ctx) noexcept;
    void renderModulator (int len, float freqB, float positionB) noexcept;
    void renderSubAndNoise (int len, float base, const float* d, const ModContext& ctx) noexcept;
    bool engineSounds() const noexcept;
};
} // namespace zorbel

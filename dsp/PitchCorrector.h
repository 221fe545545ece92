#pragma once

#include "Fft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace ndsp
{
// Adds `count` grain samples to each channel's output from writeSlot on: the
// window times gain times the input read wholes[c] - wholes[0] samples after
// readSlot, interpolated toward the next by fractions[c]. Where the processor
// has AVX2 eight samples go at a time (the same sums) unless allowWide is
// false; the input must then hold 16 readable floats past each read.
void addGrain (const std::array<float*, 2>& out, const std::array<const float*, 2>& in, int channels, int writeSlot,
               int readSlot, const int* wholes, const float* fractions, const float* window, float gain, int count,
               bool allowWide = true) noexcept;

// Real-time vocal pitch correction: a YIN detector on the channel average picks
// the sung note, a target is chosen (forced note, nearest held MIDI note, or the
// nearest note of a key and scale), the output note glides toward it at the
// retune speed, and pitch-synchronous overlap-add resynthesis (with a formant
// read rate) is cross-faded with the equally delayed dry signal by
// correction x confidence. The output is delayed by getLatencySamples().
class PitchCorrector
{
public:
    // Largest correction either way, in semitones: two octaves, as far as a
    // voice can usefully be bent. Also bounds the grain count per output sample.
    static constexpr float maxShiftSemitones = 24.0f;

    void prepare (double sampleRate, int numChannels, int maxBlock);
    void reset();
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Target for a detected note under the current key and scale.
    float snapToScale (float note) const noexcept;

    void setLowLatency (bool shouldBeLow);
    void setCorrection (float amount) noexcept;
    void setRetuneSpeed (float speed) noexcept;
    void setHumanize (float amount) noexcept;
    void setFormant (float amount) noexcept;
    void setKey (int newKey) noexcept;
    void setScale (int newScale) noexcept;
    void setCustomScale (int mask) noexcept;
    void setFollowMidi (bool shouldFollow) noexcept { followMidi = shouldFollow; }
    void setHeldNotes (uint64_t low, uint64_t high) noexcept { heldNotes = { low, high }; }
    void setForcedTarget (float note) noexcept { forcedTarget = note; }

    // Readable from any thread (the editor's tuner and latency polling): the
    // audio thread publishes them with relaxed stores; a reading may be one
    // analysis hop stale or mix two hops, which a display accepts.
    int getLatencySamples() const noexcept { return published.latency.load (std::memory_order_relaxed); }
    float getDetectedNote() const noexcept { return published.detectedNote.load (std::memory_order_relaxed); }
    float getTargetNote() const noexcept { return published.targetNote.load (std::memory_order_relaxed); }
    float getConfidence() const noexcept { return published.confidence.load (std::memory_order_relaxed); }
    bool isVoiced() const noexcept { return published.voiced.load (std::memory_order_relaxed); }
    bool isLowLatency() const noexcept { return published.lowLatency.load (std::memory_order_relaxed); }

private:
    void configure() noexcept;
    void publish() noexcept;
    void updateRetuneCoefficient() noexcept;
    void analyse() noexcept;
    void selectTarget() noexcept;
    float heldTarget (int nearest) const noexcept;
    bool isHeld (int note) const noexcept;
    bool inScale (int note) const noexcept;
    void record (const std::array<float*, 2>& data, int numChannels, int start, int count) noexcept;
    void emit (const std::array<float*, 2>& data, int numChannels, int start, int64_t firstOutput, int count,
               float amount) noexcept;
    float blendAmount() const noexcept;
    // Samples from the next on (at most `most`) that only move the counters.
    int samplesToSkip (int most, float grainSpan) const noexcept;
    void synthesise (int64_t position, int grainHalf, float grainSpan) noexcept;
    // grainHalf: the voice's period, which bounds how far a grain reads;
    // half: the half-length this grain is given (see shortenedHalf).
    void placeGrain (int64_t position, int grainHalf, int half, float synthesisPeriod) noexcept;
    static int shortenedHalf (int grainHalf, float ratio) noexcept;
    void removeGrainMean (int firstSlot, int oldestSlot, const int* wholes, const float* fractions, const float* window,
                          float gain, int count) noexcept;
    // The ring the detector reads: the input itself when it is mono.
    const std::vector<float>& analysedRing() const noexcept { return channelCount == 1 ? inputRings[0] : monoRing; }
    double directDifference (int lag) const noexcept;

    double sampleRate = 44100.0;
    int channelCount = 2;
    bool lowLatency = false;
    float lowestFrequency = 70.0f;
    float highestFrequency = 900.0f;
    int shortestLag = 48;
    int longestLag = 700;
    int analysisLength = 1400;
    int ringSize = 32768;
    int ringMask = 32767;
    int hop = 256;
    int hopCounter = 0;
    int latency = 0;
    std::array<std::vector<float>, 2> inputRings;
    std::array<std::vector<float>, 2> outputRings;
    std::vector<float> monoRing;
    std::vector<float> normalisedDifference;
    // The difference function comes from the window's autocorrelation (one
    // FFT size per latency mode, each at least twice the longest lag), with
    // running energy sums; the lags the result is read from are recomputed
    // directly, so the period is the one the plain sum would give. The
    // analysed window is read from windowTime; both time buffers keep their
    // zero padding past what the last analysis wrote.
    std::array<std::unique_ptr<RealFft>, 2> correlationFfts;
    AlignedFloats headTime, windowTime, headBins, windowBins, correlationTime;
    int headWritten = 0, windowWritten = 0;
    std::vector<double> differences, cumulativeDifferences;
    // Each window sample squared (exact in double), then the change of the
    // shifted window's energy lag by lag.
    std::vector<double> squares, energySteps;
    std::vector<float> grainWindow;
    int windowHalf = -1;
    // Per grain sample: the input read's whole samples after the oldest held
    // sample and its fraction toward the next.
    std::vector<int> grainWholes;
    std::vector<float> grainFractions;
    int64_t writtenCount = 0;
    int64_t outputCount = 0;
    double nextSynthesisMark = 0.0;
    float period = 200.0f;
    float smoothedPeriod = 200.0f;
    float smoothedNote = 60.0f;   // the note of smoothedPeriod
    bool voiced = false;
    float confidence = 0.0f;
    float detectedNote = 60.0f;
    float targetNote = 60.0f;
    float outputNote = 60.0f;
    float correction = 0.0f;
    float retuneSpeed = 0.5f;
    float retuneCoefficient = 0.5f;
    float formantRatio = 1.0f;
    float humanize = 0.0f;
    float effectiveCorrection = 0.0f;
    float noteAge = 0.0f;
    int lastTarget = -1;
    int key = 0;
    int scale = 0;
    int customScale = 4095;
    std::array<uint64_t, 2> heldNotes {};
    bool followMidi = true;
    float forcedTarget = -1.0f;

    // The output note and the smoothed period start from the first voiced
    // detection after a reset, so the first note neither glides in from an
    // arbitrary pitch nor resynthesises with a period it does not have.
    bool seededFromVoice = false;
    double lastAnalysisCentre = 0.0;
    bool peakLocked = false;   // grain centres follow the voice's pulses

    // Copies of the working values above for readers on other threads.
    struct Published
    {
        std::atomic<int> latency { 0 };
        std::atomic<float> detectedNote { 60.0f };
        std::atomic<float> targetNote { 60.0f };
        std::atomic<float> confidence { 0.0f };
        std::atomic<bool> voiced { false };
        std::atomic<bool> lowLatency { false };
    } published;
};
} // namespace ndsp

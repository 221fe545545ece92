#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace ndsp
{
// Widens a stereo pair: raises the side signal by up to 2x and adds, as extra
// side, the mid delayed 12 ms through two first-order all-passes, so a mono
// source widens too. Mono engines and mono blocks pass untouched.
class StereoWidener
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    // width: 0..1 (1 doubles the side and adds 0.45 x the decorrelated mid).
    void process (juce::AudioBuffer<float>& buffer, float width) noexcept;

private:
    std::vector<float> midRing;
    int numChannels = 2;
    int writePos = 0;
    int delay = 0;
    float allPass1 = 0.0f;
    float allPass2 = 0.0f;
    static constexpr float allPassCoef = 0.6f;
};

// Peak limiter for the first two channels (linked): instant attack, a one-pole
// release, ceiling -0.3 dBFS so the output keeps clear of inter-sample overs.
class SafetyLimiter
{
public:
    static constexpr float defaultCeiling = 0.96605086f;

    void prepare (double sampleRate, float ceiling = defaultCeiling, double releaseSeconds = 0.08);
    void reset() noexcept;
    // A new ceiling (linear) while audio runs; the current gain carries on.
    void setCeiling (float linear) noexcept { ceiling = linear; }
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Smallest gain applied in the last block (1 = untouched).
    float getGain() const noexcept { return reading.load (std::memory_order_relaxed); }

private:
    float ceiling = defaultCeiling;
    float releaseCoef = 0.0f;
    float gain = 1.0f;
    std::atomic<float> reading { 1.0f };
};

// Lookahead limiter that keeps the first two channels (linked) under a ceiling
// in true peak, not only in sample peak: a sample's level is the largest of
// its magnitude and the signal's, reconstructed at eighth-sample steps, on
// either side of it. The gain falls in a straight line over the attack to
// meet a peak before it leaves, then rises with a one-pole release. The audio
// comes out latencySamples() late; while nothing nears the ceiling the gain
// is exactly 1, so audio under it comes out as it went in, only later.
class TruePeakLimiter
{
public:
    // The reconstruction reads this many samples on either side of a gap:
    // shorter ones miss a few tenths of a dB of what clipped drums hold
    // between 20 kHz and Nyquist.
    static constexpr int halfTaps = 16;
    static constexpr double defaultAttackSeconds = 0.001;

    void prepare (double sampleRate, int numChannels, float ceiling, double releaseSeconds,
                  double attackSeconds = defaultAttackSeconds);
    void reset() noexcept;
    // A new ceiling (linear) while audio runs; the current gain carries on.
    void setCeiling (float linear) noexcept { ceiling = linear; }
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    int latencySamples() const noexcept { return latency; }
    // Smallest gain applied in the last block (1 = untouched).
    float getGain() const noexcept { return reading.load (std::memory_order_relaxed); }

private:
    static constexpr int taps = 2 * halfTaps;
    static constexpr int numPhases = 7;   // every eighth of the way across a gap
    static constexpr int chunk = 256;

    // Each gap's level (both sides, the seven points between, all channels)
    // into levels[0, len); whether the chunk may reach the ceiling at all.
    bool measureGaps (const juce::AudioBuffer<float>& buffer, int start, int len) noexcept;
    // The gain for the sample leaving as the one whose right-hand gap has
    // level `level` arrives.
    float nextGain (float level) noexcept;
    bool atRest() const noexcept { return queueSize == 0 && envelope == 1.0 && boxBelowOne == 0; }

    // Phases f and 1 - f read mirrored taps: for gap samples x_s and their
    // mirrors x_(taps-1-s), s < halfTaps, their outputs are S + D and S - D with
    // S the sums of (x_s + mirror) x pairSums and D of (x_s - mirror) x
    // pairDifferences, half the products of two phases apart. The middle
    // phase is its own mirror: S alone, over middleTaps.
    static constexpr int numPairs = numPhases / 2;
    std::array<std::array<float, halfTaps>, numPairs> pairSums {}, pairDifferences {};
    std::array<float, halfTaps> middleTaps {};
    float reach = 1.0f;   // what the reconstruction can make of inputs of magnitude 1
    int numChannels = 2;
    int attack = 1;
    int latency = halfTaps;
    float ceiling = 1.0f;
    double releaseCoef = 0.0;

    // Per channel: the last taps - 1 inputs, then the chunk being measured.
    std::array<std::array<float, taps - 1 + chunk>, 2> run {};
    std::array<float, chunk> levels {};
    std::array<float, chunk> gains {};
    float previousLevel = 0.0f;

    std::array<std::vector<float>, 2> delayLine;
    int delayMask = 0;
    int delayPos = 0;

    // The attack window's smallest required gain: a queue of rising values
    // (those under 1 only), each with the sample count it arrived at.
    struct Required
    {
        std::int64_t at = 0;
        float gain = 1.0f;
    };
    std::vector<Required> queue;
    int queueMask = 0, queueHead = 0, queueSize = 0;
    std::int64_t arrived = 0;

    // In double: a float one-pole creeping up to 1 stalls a few ulps short of it.
    double envelope = 1.0;
    // The attack's moving average of the envelope, with a count of the
    // values under 1 so that unity comes back exactly.
    std::vector<float> box;
    int boxPos = 0;
    int boxBelowOne = 0;
    double boxSum = 0.0;

    std::atomic<float> reading { 1.0f };
};

// Smoothed (150 ms) correlation of the first two channels, -1..1; 1 while the
// meter or the block has a single channel.
class CorrelationMeter
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    float getCorrelation() const noexcept { return reading.load (std::memory_order_relaxed); }

private:
    // Each average is a one-pole smoother, avg' = k avg + (1 - k) x. Over a
    // span of m samples that is avg k^m plus the samples weighted by
    // (1 - k) k^(m - 1 - i): sums that vectorise, where the sample-by-sample
    // recursion would wait on itself.
    static constexpr int span = 256;
    int numChannels = 2;
    std::array<float, span> weights {}; // (1 - k) k^(span - 1 - t)
    std::array<float, span + 1> decays {}; // k^m
    float avgLR = 0.0f, avgLL = 0.0f, avgRR = 0.0f;
    std::atomic<float> reading { 1.0f };
};

// The newest 16384 samples of a block's channel average, for spectrum views.
// The audio thread writes; the message thread copies without a lock (a torn
// frame is acceptable for a display). The counter is unsigned so it wraps
// cleanly after 2^32 samples instead of overflowing.
class DisplayRing
{
public:
    static constexpr int size = 16384;
    static constexpr uint32_t mask = (uint32_t) size - 1;

    void push (const juce::AudioBuffer<float>& buffer) noexcept;
    // Copies the newest n samples (n <= size), oldest first.
    void copyLatest (float* dst, int n) const noexcept { copyLatest (samples.data(), writeCount(), dst, n); }
    static void copyLatest (const std::atomic<float>* ring, uint32_t writeIndex, float* dst, int n) noexcept;

    const std::atomic<float>* data() const noexcept { return samples.data(); }
    const std::atomic<uint32_t>& counter() const noexcept { return written; }
    uint32_t writeCount() const noexcept { return written.load (std::memory_order_acquire); }

private:
    std::array<std::atomic<float>, size> samples {};
    std::atomic<uint32_t> written { 0 };
};

// After a bypass the processing chain still holds audio from before it. The
// owner keeps playing its latency-aligned dry path until the chain has taken
// in only new audio, then this crossfades (10 ms) to the processed signal.
//
// Per running block: resume() (true on the first block after a bypass), then
// while isActive() fill dryBlock() with the aligned dry signal, run the chain,
// and blend() the result.
class BypassRefill
{
public:
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset() noexcept;

    void markBypassed() noexcept { wasBypassed = true; }
    // Starts holding the dry path for holdSamples when the previous block was
    // bypassed; returns whether it was.
    bool resume (int holdSamples) noexcept;
    bool isActive() const noexcept { return holdRemaining > 0 || fadePos < fadeLength; }

    // A view of the scratch holding a copy of the input's first channels, for
    // the owner to turn into the aligned dry signal. Empty when the block is
    // longer than prepared.
    juce::AudioBuffer<float> copyDry (const juce::AudioBuffer<float>& input) noexcept;
    void blend (juce::AudioBuffer<float>& wet) noexcept;

private:
    juce::AudioBuffer<float> dry;
    int dryChannels = 0;
    int drySamples = 0;
    int holdRemaining = 0;
    int fadeLength = 1;
    int fadePos = 1;
    bool wasBypassed = false;
};
} // namespace ndsp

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

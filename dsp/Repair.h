#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace ndsp
{
// Second-order section in transposed direct form II, a0 normalised to 1.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = 0.0f; }
};

// Mains hum remover: picks 50 or 60 Hz by itself (two narrow detectors on the
// mid signal, with hysteresis) and cuts the base and four overtones with five
// narrow peaking sections whose depth follows one control. Publishes the hum
// strength relative to the whole signal.
class DeHummer
{
public:
    static constexpr int numHarmonics = 5;

    void prepare (double sampleRate, int numChannels);
    // Clears energies and filter states; keeps the base frequency and depth.
    void reset() noexcept;

    void setDepth (float newDepth) noexcept;
    void rebuild() noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    int getHumHz() const noexcept { return humHz; }
    float getDepth() const noexcept { return depth; }

    // Hum strength 0..1, stored once per process call.
    std::atomic<float> humRatio { 0.0f };

private:
    void runNotchesStereo (float* left, float* right, int numSamples) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    int humHz = 60;
    bool dirty = true;
    float depth = 0.0f;
    float energySmoothing = 0.001f;
    float energy50 = 1.0e-8f, energy60 = 1.0e-8f, energyTotal = 1.0e-8f;
    std::array<std::array<Biquad, numHarmonics>, 2> notch {};
    Biquad detect50, detect60;
    bool notchRunning = false;
};

// Click and clip repair. Marks suspect samples (clicks: outliers of the second
// difference against its running envelope; clips: tops near the running peak
// that hold their level between two sharp corners, or stay straight where a
// crest would bend, so clipping still reads after a DC blocker, band-limiting,
// dither or faint noise) and, once a marked run has ended, bridges it with a
// cubic Hermite curve between the good samples on either side. A top that a
// high-pass tilted after the clip is found by its corners alone (two sharp
// turns against its sign with a smooth stretch between) and gets back a cap
// shaped by the slopes the clip cut, added to its samples. A top low-passed
// after the clip has neither corners nor a straight stretch, only a plateau
// that rings: it is found as a crest far wider near its top than a rounded
// crest is, at the same level as the crest before it, and is bridged between
// the samples where it reaches the plateau. The output is delayed by
// `latency` samples so the samples after a run are known before it plays.
class Repairer
{
public:
    static constexpr int historySize = 4096;
    static constexpr int latency = 192;
    static constexpr int rawSize = 256;
    static constexpr int turnSize = 256;

    void prepare (double sampleRate, int numChannels);
    // Clears histories, envelopes, open runs and statistics; the published readings keep their values.
    void reset() noexcept;

    void setAmounts (float declick, float declip) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Clicks per second (per channel: an impulse or step far above the second
    // differences around it, whatever de-click is set to) and share of
    // clipped-looking samples, stored once per process call.
    std::atomic<float> clicksPerSecond { 0.0f };
    std::atomic<float> clipFraction { 0.0f };

private:
    struct RepairChannel
    {
        std::vector<float> history;
        // The unrepaired input, for the shape tests (bridges rewrite history).
        std::vector<float> raw;
        float prev1 = 0.0f, prev2 = 0.0f;
        float residualEnv = 1.0e-4f;
        float noiseEnv = 1.0f;
        // The same for fourth differences, which a tone's own curvature
        // hardly reaches: the noise under a crest, for the plateau test.
        float turn1 = 0.0f, turn2 = 0.0f;
        float fineEnv = 1.0e-4f, fineNoise = 1.0f;
        float peakEnv = 1.0e-3f;
        int64_t runStart = -1;
        int goodCount = 0;
        // The open clipped top: first and last sample, its largest level,
        // and whether it was seen straight over the wide span (else only
        // between two corners).
        int64_t clipStart = -1, clipEnd = -1;
        float clipTop = 0.0f;
        bool clipStraight = false;
        // The largest recent step, fading per sample: how sharply the waveform
        // turned onto the level it now holds.
        float cornerEnv = 0.0f;
        float entryCorner = 0.0f;
        int quietSteps = 0;
        bool exactlyFlat = false;
        // A top bent by filtering after the clip: opened by a sharp turn
        // against its sign, closed by another one, smooth in between.
        // The turns' sizes are the slopes the clip cut; their weighted
        // positions place the corners between samples.
        int bentSign = 0;
        int64_t bentStart = -1, bentClose = -1;
        float bentCorner = 0.0f, bentInside = 0.0f;
        float openAt = 0.0f, closeFirst = 0.0f, closeTurn = 0.0f, closeAt = 0.0f;
        // Last sample of the latest top each detector repaired or counted.
        int64_t flatDone = -1, bentDone = -1;
        // The open loud excursion (a lobe above a share of the running peak,
        // one sign), and the level and end of the latest wide crest of each
        // sign: clipping holds every crest it cuts at one plateau.
        int lobeSign = 0;
        int64_t lobeStart = -1;
        float lobeTop = 0.0f;
        std::array<float, 2> wideLevel {};
        std::array<int64_t, 2> wideAt {};
    };

    struct BlockCounts
    {
        int onsets = 0, clipped = 0;
    };

    // What the envelopes give per sample of a stretch, both channels at once,
    // for the detectors that follow each channel's shapes.
    // Per sample the lanes as they come (channel 0 first, then channel 1);
    // `noise` holds the fourth differences' noise in lanes 2 and 3.
    static constexpr int stretch = 64;
    using Lanes = float __attribute__ ((vector_size (16)));
    using FlagLanes = int __attribute__ ((vector_size (16)));
    struct Envelopes
    {
        std::array<Lanes, stretch> turn, peak, corner, noise;
        std::array<FlagLanes, stretch> flags;
        // Per channel, a bit per sample that asks more of the shape detectors
        // than storing it and following the loud excursions (a flag, a turn
        // that may open a bent top, or the end of an excursion that may be
        // judged); the others are taken in bulk.
        std::array<uint64_t, 2> busy;
    };
    // `loudFlag` and `negativeFlag`: the loud excursion the sample belongs to, and its sign.
    static constexpr int markedFlag = 1, corneredFlag = 2, audibleTopFlag = 4, countedFlag = 8;
    static constexpr int loudFlag = 16, negativeFlag = 32;
    using SumLanes = double __attribute__ ((vector_size (16)));

    // The click reading's own detector, both channels in lanes: recent second
    // differences, the summed magnitudes of the windows either side of the
    // sample under test, and how many samples a counted click still covers.
    struct ClickCounter
    {
        std::array<Lanes, turnSize> turns {};
        std::array<SumLanes, turnSize> sizes {}; // their magnitudes, for the sums
        SumLanes sumBefore {}, sumAfter {};
        FlagLanes hold {};
    };

    void followEnvelopes (float* const* data, int numUsed, int64_t firstIndex, int len, Envelopes& out) noexcept;
    void processChannel (RepairChannel& c, float* data, int64_t firstIndex, int numSamples, float prev1,
                         const Envelopes& env, int ch, BlockCounts& counts) noexcept;
    bool straightTop (const float* raw, int64_t index, float x, float peak) const noexcept;
    void followBentTop (RepairChannel& c, int64_t index, float turn, float level, float peak, float corner, bool declipOn,
                        BlockCounts& counts) noexcept;
    void closeBentTop (RepairChannel& c, bool declipOn, BlockCounts& counts) noexcept;
    void closeClip (RepairChannel& c, int64_t index, bool declipOn, BlockCounts& counts) noexcept;
    void closeLobe (RepairChannel& c, int64_t end, float peak, float noise, bool declipOn, BlockCounts& counts) noexcept;
    static void bridge (std::vector<float>& history, int64_t runStart, int64_t closingIndex) noexcept;
    void updateStatistics (int numSamples, int numProcessed, BlockCounts counts) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    int64_t sampleIndex = 0;
    float declickAmount = 0.0f, declipAmount = 0.0f;
    float clickFactor = 14.0f;
    float clipLevel = 0.985f;
    float peakDecay = 0.999f;
    float rateDecay = 0.99999f;
    float clickCount = 0.0f;
    float clipShare = 0.0f;
    float flatTolerance = 1.0e-5f;
    float noiseRise = 1.0004f;
    // Straight-top test: span in samples, and the largest bend and slope a
    // clipped top (tilted by a DC blocker, dithered, noisy) keeps, relative to its level.
    int topSpan = 6;
    float topBend = 3.4e-4f;
    float topSlope = 0.013f;
    // Click reading: samples in each window beside the sample under test.
    int countWindow = 24;
    float countScale = 7.0f / 24.0f; // count factor over the window length
    // Plateau test: the narrowest crest (samples at half its height) it
    // judges, and how far apart two crests at one plateau may lie.
    float lobeMinWidth = 6.0f;
    int64_t lobeRepeat = 2400;
    std::array<RepairChannel, 2> channels;
    ClickCounter clickCounter;
};
} // namespace ndsp

#pragma once

#include "Iir.h"
#include "Simd.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace ndsp
{
// K-weighting: a high shelf (1681 Hz, +4 dB, Q 0.7071) followed by a high-pass
// (38 Hz, Q 0.5). Shared by the LUFS meter and the loudness matcher.
struct KWeighting
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    using FilterPair = std::array<IirSection, 2>;

    static Coefficients::Ptr makePreFilter (double sampleRate);
    static Coefficients::Ptr makeRlbFilter (double sampleRate);

    // Runs the first numChannels (1 or 2) channels through each channel's
    // pre and RLB filter, calling perSample (left, right) with the weighted
    // samples in order (right is 0 for one channel); non-finite input counts
    // as 0. For two channels the four filters share the lanes of one vector,
    // each pre-filter one sample ahead of its RLB filter, so one vector step
    // a sample runs them all; lane by lane it is IirSection's arithmetic.
    template <typename PerSample>
    static void run (FilterPair& pre, FilterPair& rlb, const float* const* input, int numChannels, int numSamples,
                     PerSample&& perSample) noexcept;
};

template <typename PerSample>
void KWeighting::run (FilterPair& pre, FilterPair& rlb, const float* const* input, int numChannels, int numSamples,
                      PerSample&& perSample) noexcept
{
    const auto clean = [] (float x) { return std::isfinite (x) ? x : 0.0f; };
    if (numSamples <= 0 || numChannels <= 0)
        return;
    if (numChannels == 1)
    {
        const auto p = pre[0].taps(), r = rlb[0].taps();
        float p1 = pre[0].s1, p2 = pre[0].s2, r1 = rlb[0].s1, r2 = rlb[0].s2;
        for (int i = 0; i < numSamples; ++i)
            perSample (r.step (p.step (clean (input[0][i]), p1, p2), r1, r2), 0.0f);
        pre[0].s1 = p1;
        pre[0].s2 = p2;
        rlb[0].s1 = r1;
        rlb[0].s2 = r2;
        return;
    }

    // Lanes: left pre, right pre, left RLB, right RLB.
    const auto p = pre[0].taps(), r = rlb[0].taps();
    const auto pr = pre[1].taps(), rr = rlb[1].taps();
    const FloatLanes b0 { p.b0, pr.b0, r.b0, rr.b0 }, b1 { p.b1, pr.b1, r.b1, rr.b1 }, b2 { p.b2, pr.b2, r.b2, rr.b2 };
    const FloatLanes a1 { p.a1, pr.a1, r.a1, rr.a1 }, a2 { p.a2, pr.a2, r.a2, rr.a2 };
    FloatLanes s1 { pre[0].s1, pre[1].s1, rlb[0].s1, rlb[1].s1 }, s2 { pre[0].s2, pre[1].s2, rlb[0].s2, rlb[1].s2 };
    const float* l = input[0];
    const float* rt = input[1];

    // The first sample's pre-filters alone, then the pipeline, then the last
    // sample's RLB filters alone.
    float preL, preR;
    {
        float ls1 = pre[0].s1, ls2 = pre[0].s2, rs1 = pre[1].s1, rs2 = pre[1].s2;
        preL = p.step (clean (l[0]), ls1, ls2);
        preR = pr.step (clean (rt[0]), rs1, rs2);
        s1[0] = ls1;
        s2[0] = ls2;
        s1[1] = rs1;
        s2[1] = rs2;
    }
    for (int i = 1; i < numSamples; ++i)
    {
        const FloatLanes x { clean (l[i]), clean (rt[i]), preL, preR };
        const FloatLanes y = (b0 * x) + s1;
        s1 = (b1 * x) - (a1 * y) + s2;
        s2 = (b2 * x) - (a2 * y);
        perSample (y[2], y[3]);
        preL = y[0];
        preR = y[1];
    }
    float ls1 = s1[2], ls2 = s2[2], rs1 = s1[3], rs2 = s2[3];
    const float lastL = r.step (preL, ls1, ls2), lastR = rr.step (preR, rs1, rs2);
    perSample (lastL, lastR);

    pre[0].s1 = s1[0];
    pre[0].s2 = s2[0];
    pre[1].s1 = s1[1];
    pre[1].s2 = s2[1];
    rlb[0].s1 = ls1;
    rlb[0].s2 = ls2;
    rlb[1].s1 = rs1;
    rlb[1].s2 = rs2;
}

// Momentary (400 ms) and short-term (3 s) K-weighted loudness, ungated.
class LufsMeter
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset();
    float process (const juce::AudioBuffer<float>& buffer) noexcept;

    float getMomentary() const noexcept { return momentary.load(); }
    float getShortTerm() const noexcept { return shortTerm.load(); }

private:
    // The loudness matcher weights the same output for its own measure and
    // hands this meter the squares (see its measureInputAndUpdateRatio).
    friend class LoudnessMatcher;

    static constexpr int shortSlots = 30;

    // Two channels: K-weighted as KWeighting::run does, each sample's squares
    // taken into the windows as addSquares takes them.
    void weighAndAdd (const float* left, const float* right, int numSamples) noexcept;
    // The windows' part of process for n channels' K-weighted squares; then,
    // once per block, the reading.
    void addSquares (const float* squaresLeft, const float* squaresRight, int n, int numSamples) noexcept;
    // After a run of samples up to the next window end: the windows that end there close.
    void endRun (int n, int run) noexcept;
    float endBlock (int n, int numSamples) noexcept;

    // Whether this meter has two channels and its filters stand exactly where
    // these do: fed the same samples, they would give the same squares.
    bool weightsLike (const KWeighting::FilterPair& pre, const KWeighting::FilterPair& rlb) const noexcept;
    // Moves the filters to where those that weighted the squares ended.
    void takeWeighting (const KWeighting::FilterPair& pre, const KWeighting::FilterPair& rlb) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 1;
    int momentaryLength = 1;
    int momentaryPos = 0;
    int shortBlockLength = 1;
    int shortBlockCount = 0;
    int shortRingPos = 0;
    int shortRingFill = 0;
    double shortAccumulator = 0.0;
    std::array<double, shortSlots> shortRing {};
    std::atomic<float> shortTerm { -100.0f };
    std::array<IirSection, 2> preFilter;
    std::array<IirSection, 2> rlbFilter;
    std::array<std::vector<float>, 2> momentaryRing;
    std::array<double, 2> momentarySum {};
    // The running sums after the last sample added, before any re-summing.
    std::array<double, 2> lastSums {};
    double momentaryPower = 0.0;
    std::atomic<float> momentary { -100.0f };
};

// Held 4x-oversampled peak in dBTP, decaying with a 300 ms time constant.
class TruePeakMeter
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset();
    float process (const juce::AudioBuffer<float>& buffer) noexcept;

    float getPeakDb() const noexcept { return peakDb.load(); }

private:
    static constexpr int numPhases = 4;
    static constexpr int tapsPerPhase = 12;

    std::array<std::array<float, tapsPerPhase>, numPhases> taps {};
    // The same taps, each spread over a vector, phase by phase.
    std::array<FloatLanes8, numPhases * tapsPerPhase> spreadTaps {};
    std::array<std::array<float, tapsPerPhase>, 2> history {};
    // The largest of the phases' sums of tap magnitudes: what an output can
    // reach for inputs of magnitude 1.
    float largestTapSum = 0.0f;
    int numChannels = 1;
    float decayPerSample = 1.0f;
    float heldPeak = 0.0f;
    std::atomic<float> peakDb { -100.0f };
};
} // namespace ndsp

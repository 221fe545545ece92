#include "Tone.h"

#include "Guard.h"

#include "Maths.h"

#include <cmath>
#include <cstring>

namespace ndsp
{
namespace
{
// Cut-offs at or above Nyquist would make the filters unstable.
float safeCutoff (float hz, double sampleRate) noexcept
{
    return std::clamp (hz, 1.0f, (float) (0.49 * sampleRate));
}

float reductionFromGain (float gain) noexcept
{
    return std::max (20.0f * std::log10 (std::max (gain, 0.001f)), -100.0f);
}

juce::dsp::ProcessSpec specFor (double sampleRate, int numChannels)
{
    return { sampleRate, 512, (juce::uint32) numChannels };
}

// The exciter's added harmonics: tanh of the driven high band less tanh of
// half of it, mixed in.
NDSP_WIDE_VECTORS void addHarmonics (float* __restrict y, const float* __restrict u, int len, float gain,
                                     float wet) noexcept
{
    for (int i = 0; i < len; ++i)
        y[i] += tanhMinusHalf (gain * u[i]) * wet;
}

// std::max (from, x[0]), then with x[1], and so on: only a larger value ever
// replaces the one held, so eight lanes may each hold their own and meet at
// the end with the same result.
NDSP_WIDE_VECTORS float largestOf (const float* x, int n, float from) noexcept
{
    FloatLanes8 held { from, from, from, from, from, from, from, from };
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        FloatLanes8 v;
        std::memcpy (&v, x + i, sizeof v);
        held = held < v ? v : held;
    }
    float largest = from;
    for (int k = 0; k < 8; ++k)
        largest = std::max (largest, held[k]);
    for (; i < n; ++i)
        largest = std::max (largest, x[i]);
    return largest;
}

// A second-order state-space recursion (s' = A s + b x, y = c s + d x)
// advanced four samples at a time: the four outputs come from the state at the
// group's start and its four inputs in one vector expression, and the state
// jumps four samples at once (A^4). The chain from one group's state to the
// next is as long as one sample's was, so a loop runs about four times as far
// per unit of that latency. The matrices come from the one-sample form in
// double; the results differ from the one-sample recursion by float rounding.
struct FourStep
{
    FloatLanes p1, p2;                // lanes j: (c A^j) s
    // Per input m: lanes j < 4 its weight on output j (lower triangular),
    // lanes 4 and 5 its share of the next state (A^(3 - m) b): both sums in
    // one eight-lane expression.
    std::array<FloatLanes8, 4> taps;
    float a11, a12, a21, a22;         // A^4
    Svf::StateSpace one;              // for a tail shorter than four samples

    static FourStep of (const Svf::Coeffs& k, Svf::Type output) noexcept
    {
        const double g = k.g, h = k.h, r2 = k.R2;
        const double hd = h, h1 = -h * (g + r2), h2 = -h;
        const double bd = g * hd, bs1 = g * h1 + 1.0, bs2 = g * h2;
        const double A[2][2] = { { 1.0 + 2.0 * g * h1, 2.0 * g * h2 }, { 2.0 * g * bs1, 1.0 + 2.0 * g * bs2 } };
        const double b[2] = { 2.0 * g * hd, 2.0 * g * bd };
        double c[2], d;
        switch (output)
        {
            case Svf::Type::highpass: c[0] = h1; c[1] = h2; d = hd; break;
            case Svf::Type::bandpass: c[0] = bs1; c[1] = bs2; d = bd; break;
            case Svf::Type::lowpass:
            default: c[0] = g * bs1; c[1] = g * bs2 + 1.0; d = g * bd; break;
        }
        // Powers of A: pw[j] = A^j.
        double pw[5][2][2];
        pw[0][0][0] = 1.0; pw[0][0][1] = 0.0; pw[0][1][0] = 0.0; pw[0][1][1] = 1.0;
        for (int j = 1; j <= 4; ++j)
            for (int r = 0; r < 2; ++r)
                for (int col = 0; col < 2; ++col)
                    pw[j][r][col] = A[r][0] * pw[j - 1][0][col] + A[r][1] * pw[j - 1][1][col];
        // c A^j and A^j b.
        const auto cA = [&] (int j, int col) { return c[0] * pw[j][0][col] + c[1] * pw[j][1][col]; };
        const auto Ab = [&] (int j, int r) { return pw[j][r][0] * b[0] + pw[j][r][1] * b[1]; };
        FourStep f;
        for (int j = 0; j < 4; ++j)
        {
            f.p1[j] = (float) cA (j, 0);
            f.p2[j] = (float) cA (j, 1);
            for (int m = 0; m < 4; ++m)
            {
                double w = 0.0;
                if (j == m)
                    w = d;
                else if (j > m)
                    w = c[0] * Ab (j - 1 - m, 0) + c[1] * Ab (j - 1 - m, 1);
                f.taps[(size_t) m][j] = (float) w;
            }
        }
        f.a11 = (float) pw[4][0][0];
        f.a12 = (float) pw[4][0][1];
        f.a21 = (float) pw[4][1][0];
        f.a22 = (float) pw[4][1][1];
        for (int m = 0; m < 4; ++m)
        {
            f.taps[(size_t) m][4] = (float) Ab (3 - m, 0);
            f.taps[(size_t) m][5] = (float) Ab (3 - m, 1);
            f.taps[(size_t) m][6] = f.taps[(size_t) m][7] = 0.0f;
        }
        f.one = Svf::StateSpace::of (k, output);
        return f;
    }

    // Four samples of x into y (may be the same array): the outputs from the
    // state and the inputs, then the state four samples on.
    [[gnu::always_inline]] void step (const float* x, float* y, float& s1, float& s2) const noexcept
    {
        const float x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
        const FloatLanes8 in = (taps[0] * x0 + taps[1] * x1) + (taps[2] * x2 + taps[3] * x3);
        const FloatLanes out = (p1 * s1 + p2 * s2) + __builtin_shufflevector (in, in, 0, 1, 2, 3);
        const float n1 = (a11 * s1 + in[4]) + a12 * s2;
        s2 = (a21 * s1 + in[5]) + a22 * s2;
        s1 = n1;
        std::memcpy (y, &out, sizeof (out));
    }
};

// Filters `len` samples of x into y (may be the same array).
NDSP_WIDE_VECTORS void run (const FourStep& f, const float* x, float* y, int len, float& state1, float& state2) noexcept
{
    // The state in locals: the stores to y could otherwise alias it.
    float s1 = state1, s2 = state2;
    int i = 0;
    for (; i + 4 <= len; i += 4)
        f.step (x + i, y + i, s1, s2);
    for (; i < len; ++i)
        y[i] = f.one.step (x[i], s1, s2);
    state1 = s1;
    state2 = s2;
}

// Two FourSteps in one eight-lane pass: per four samples, the first's outputs
// in lanes 0-3 and the second's in lanes 4-7, and both next states (lanes 0-1
// and 4-5), each lane from the same operations in the same order as
// FourStep::step, so the same samples.
struct PairStep
{
    std::array<FloatLanes8, 4> outTaps, stateTaps;
    FloatLanes8 p1, p2, c1, c2;

    static PairStep of (const FourStep& f, const FourStep& g) noexcept
    {
        PairStep q;
        for (size_t m = 0; m < 4; ++m)
        {
            const auto& a = f.taps[m];
            const auto& b = g.taps[m];
            q.outTaps[m] = FloatLanes8 { a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3] };
            q.stateTaps[m] = FloatLanes8 { a[4], a[5], 0.0f, 0.0f, b[4], b[5], 0.0f, 0.0f };
        }
        q.p1 = FloatLanes8 { f.p1[0], f.p1[1], f.p1[2], f.p1[3], g.p1[0], g.p1[1], g.p1[2], g.p1[3] };
        q.p2 = FloatLanes8 { f.p2[0], f.p2[1], f.p2[2], f.p2[3], g.p2[0], g.p2[1], g.p2[2], g.p2[3] };
        q.c1 = FloatLanes8 { f.a11, f.a21, 0.0f, 0.0f, g.a11, g.a21, 0.0f, 0.0f };
        q.c2 = FloatLanes8 { f.a12, f.a22, 0.0f, 0.0f, g.a12, g.a22, 0.0f, 0.0f };
        return q;
    }

    // x: the first's four inputs in lanes 0-3, the second's in lanes 4-7.
    // s: the states (lanes 0-1 and 4-5), moved four samples on. u: the outputs.
    [[gnu::always_inline]] void step (const FloatLanes8& x, FloatLanes8& s, FloatLanes8& u) const noexcept
    {
        const FloatLanes8 x0 = __builtin_shufflevector (x, x, 0, 0, 0, 0, 4, 4, 4, 4);
        const FloatLanes8 x1 = __builtin_shufflevector (x, x, 1, 1, 1, 1, 5, 5, 5, 5);
        const FloatLanes8 x2 = __builtin_shufflevector (x, x, 2, 2, 2, 2, 6, 6, 6, 6);
        const FloatLanes8 x3 = __builtin_shufflevector (x, x, 3, 3, 3, 3, 7, 7, 7, 7);
        const FloatLanes8 in = (outTaps[0] * x0 + outTaps[1] * x1) + (outTaps[2] * x2 + outTaps[3] * x3);
        const FloatLanes8 next = (stateTaps[0] * x0 + stateTaps[1] * x1) + (stateTaps[2] * x2 + stateTaps[3] * x3);
        const FloatLanes8 s1 = __builtin_shufflevector (s, s, 0, 0, 0, 0, 4, 4, 4, 4);
        const FloatLanes8 s2 = __builtin_shufflevector (s, s, 1, 1, 1, 1, 5, 5, 5, 5);
        u = (p1 * s1 + p2 * s2) + in;
        s = (c1 * s1 + next) + c2 * s2;
    }

    // Halves joined and split in registers: through memory, the whole vector's
    // load after two half stores would wait for them (no store forwarding).
    [[gnu::always_inline]] static void load (const float* a, const float* b, FloatLanes8& x) noexcept
    {
        FloatLanes lo, hi;
        std::memcpy (&lo, a, sizeof lo);
        std::memcpy (&hi, b, sizeof hi);
        x = __builtin_shufflevector (lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }

    [[gnu::always_inline]] static void store (const FloatLanes8& y, float* a, float* b) noexcept
    {
        const FloatLanes lo = __builtin_shufflevector (y, y, 0, 1, 2, 3);
        const FloatLanes hi = __builtin_shufflevector (y, y, 4, 5, 6, 7);
        std::memcpy (a, &lo, sizeof lo);
        std::memcpy (b, &hi, sizeof hi);
    }
};

// Two recursions side by side in one loop, each giving what run() gives
// (pair, made once per block as PairStep::of (f, g), while four samples remain).
NDSP_WIDE_VECTORS void runTwo (const PairStep& pair, const FourStep& f, const float* fx, float* fy, float& fState1,
                               float& fState2, const FourStep& g, const float* gx, float* gy, float& gState1, float& gState2,
                               int len) noexcept
{
    FloatLanes8 s { fState1, fState2, 0.0f, 0.0f, gState1, gState2, 0.0f, 0.0f };
    int i = 0;
    for (; i + 4 <= len; i += 4)
    {
        FloatLanes8 x, u;
        PairStep::load (fx + i, gx + i, x);
        pair.step (x, s, u);
        PairStep::store (u, fy + i, gy + i);
    }
    float f1 = s[0], f2 = s[1], g1 = s[4], g2 = s[5];
    for (; i < len; ++i)
    {
        fy[i] = f.one.step (fx[i], f1, f2);
        gy[i] = g.one.step (gx[i], g1, g2);
    }
    fState1 = f1;
    fState2 = f2;
    gState1 = g1;
    gState2 = g2;
}

// runTwo() on two channels at once, the same two filters on each channel's
// input: both channels' recursions in one loop, so the processor overlaps
// their chains. Each lane's arithmetic as in runTwo, so the same samples.
NDSP_WIDE_VECTORS void runTwoOnBoth (const PairStep& pair, const FourStep& f, Svf& fFilter, const FourStep& g,
                                     Svf& gFilter, const float* const* x, float* const* fy, float* const* gy, int len) noexcept
{
    FloatLanes8 s[2];
    for (size_t c = 0; c < 2; ++c)
        s[c] = FloatLanes8 { fFilter.s1[c], fFilter.s2[c], 0.0f, 0.0f, gFilter.s1[c], gFilter.s2[c], 0.0f, 0.0f };
    int i = 0;
    for (; i + 4 <= len; i += 4)
        for (int c = 0; c < 2; ++c)
        {
            FloatLanes8 in, u;
            PairStep::load (x[c] + i, x[c] + i, in);
            pair.step (in, s[c], u);
            PairStep::store (u, fy[c] + i, gy[c] + i);
        }
    for (size_t c = 0; c < 2; ++c)
    {
        float f1 = s[c][0], f2 = s[c][1], g1 = s[c][4], g2 = s[c][5];
        for (int j = i; j < len; ++j)
        {
            fy[c][j] = f.one.step (x[c][j], f1, f2);
            gy[c][j] = g.one.step (x[c][j], g1, g2);
        }
        fFilter.s1[c] = f1;
        fFilter.s2[c] = f2;
        gFilter.s1[c] = g1;
        gFilter.s2[c] = g2;
    }
}

// tanhMinusHalf on eight lanes, operation for operation: the same samples. Its
// exponential's clamp to +-80 is left out, as the argument already lies in
// [0, 20] (or is NaN, which the clamp passes through).
using IntLanes8 = int32_t __attribute__ ((vector_size (32)));

// In place: each x[k] becomes tanhMinusHalf (x[k]) lane by lane. Each step is
// written across all the vectors before the next, so their long chains (the
// polynomial, the division) interleave and the processor finds work that is
// ready instead of waiting on one chain. between (0) to between (6) run after
// each of the polynomial's seven steps: other work woven into the chains.
template <size_t count, typename Between = void (*) (int)>
[[gnu::always_inline]] inline void tanhMinusHalfLanes (std::array<FloatLanes8, count>& x, Between between = [] (int) {}) noexcept
{
    const IntLanes8 signBit = IntLanes8 {} + (int32_t) 0x80000000u;
    const FloatLanes8 limit = FloatLanes8 {} + 20.0f;
    std::array<IntLanes8, count> bits;
    std::array<FloatLanes8, count> m, n, f, p, e;
#pragma GCC unroll 8
    for (size_t k = 0; k < count; ++k)
    {
        bits[k] = (IntLanes8) x[k];
        const FloatLanes8 a = (FloatLanes8) (bits[k] & ~signBit);
        m[k] = limit < a ? limit : a; // std::min (a, 20)
    }
#pragma GCC unroll 8
    for (size_t k = 0; k < count; ++k)
        expReduce (m[k], n[k], f[k]);
    // expTaylor7, each step across the vectors.
#pragma GCC unroll 8
    for (size_t k = 0; k < count; ++k)
        p[k] = FloatLanes8 {} + expTaylorFirst;
    int stage = 0;
#pragma GCC unroll 7
    for (const float term : expTaylorSteps)
    {
#pragma GCC unroll 8
        for (size_t k = 0; k < count; ++k)
            p[k] = p[k] * f[k] + term;
        between (stage++);
    }
#pragma GCC unroll 8
    for (size_t k = 0; k < count; ++k)
        e[k] = p[k] * (FloatLanes8) (__builtin_convertvector (n[k] + 127.0f, IntLanes8) << 23);
#pragma GCC unroll 8
    for (size_t k = 0; k < count; ++k)
    {
        const FloatLanes8 d = (2.0f * e[k]) * (e[k] - 1.0f) / ((e[k] + 1.0f) * (e[k] * e[k] + 1.0f));
        x[k] = (FloatLanes8) (((IntLanes8) d & ~signBit) | (bits[k] & signBit));
    }
}

// The exciter on two channels in one pass: per four samples, both channels'
// high-pass outputs and next states as FourStep::step computes them (one
// channel in lanes 0-3, the other in lanes 4-7), then the curves added in
// place. Sample for sample what run() and addHarmonics() give per channel.
// The filter's steps go in groups, and a group's curves run while the next
// group's steps advance, one after each of the curves' polynomial steps: on
// their own, the curves' long chains would hold the processor's queues while
// the filter's recursion waits, and the recursion would wait for them.
NDSP_WIDE_VECTORS void exciteTwo (const FourStep& k, float* a, float* b, int len, float gain, float wet, float& a1, float& a2,
                                  float& b1, float& b2) noexcept
{
    const auto pair = PairStep::of (k, k);
    // Lanes 0 and 1 one channel's state, lanes 4 and 5 the other's.
    FloatLanes8 s { a1, a2, 0.0f, 0.0f, b1, b2, 0.0f, 0.0f };
    constexpr int group = 6;
    static_assert (group <= 7, "one filter step after each of the polynomial's steps");
    using Group = std::array<FloatLanes8, group>;
    const auto filter = [&] (Group& x, Group& u, int at, int j) {
        PairStep::load (a + at + 4 * j, b + at + 4 * j, x[(size_t) j]);
        pair.step (x[(size_t) j], s, u[(size_t) j]);
    };
    const auto finish = [&] (const Group& x, Group& u, int at) {
        for (size_t j = 0; j < group; ++j)
            PairStep::store (x[j] + u[j] * wet, a + at + 4 * (int) j, b + at + 4 * (int) j);
    };
    int i = 0;
    if (len >= 4 * group)
    {
        Group x, u;
        for (int j = 0; j < group; ++j)
            filter (x, u, 0, j);
        for (i = 4 * group; i + 4 * group <= len; i += 4 * group)
        {
            Group nx, nu;
            for (size_t j = 0; j < group; ++j)
                u[j] = gain * u[j];
            tanhMinusHalfLanes (u, [&] (int stage) {
                if (stage < group)
                    filter (nx, nu, i, stage);
            });
            finish (x, u, i - 4 * group);
            x = nx;
            u = nu;
        }
        for (size_t j = 0; j < group; ++j)
            u[j] = gain * u[j];
        tanhMinusHalfLanes (u);
        finish (x, u, i - 4 * group);
    }
    for (; i + 4 <= len; i += 4)
    {
        std::array<FloatLanes8, 1> x, u;
        PairStep::load (a + i, b + i, x[0]);
        pair.step (x[0], s, u[0]);
        u[0] = gain * u[0];
        tanhMinusHalfLanes (u);
        PairStep::store (x[0] + u[0] * wet, a + i, b + i);
    }
    float sa1 = s[0], sa2 = s[1], sb1 = s[4], sb2 = s[5];
    for (; i < len; ++i)
    {
        a[i] += tanhMinusHalf (gain * k.one.step (a[i], sa1, sa2)) * wet;
        b[i] += tanhMinusHalf (gain * k.one.step (b[i], sb1, sb2)) * wet;
    }
    a1 = sa1;
    a2 = sa2;
    b1 = sb1;
    b2 = sb2;
}
} // namespace

//==============================================================================
void DynamicBandCut::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    band.prepare (specFor (sampleRate, numChannels));
    band.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    band.setCutoffFrequency (safeCutoff (band.getCutoffFrequency(), sampleRate));
    bandGain = 1.0f / band.getResonance();
    follower.prepare (sampleRate);
    follower.setTimes (1.0f, 45.0f);
    reset();
}

void DynamicBandCut::reset() noexcept
{
    band.reset();
    follower.reset();
    reductionDb.store (0.0f, std::memory_order_relaxed);
}

void DynamicBandCut::setBand (float centreHz, float resonance) noexcept
{
    if (! (std::isfinite (centreHz) && std::isfinite (resonance)))
        return;
    resonance = std::clamp (resonance, 0.01f, 100.0f);
    band.setCutoffFrequency (safeCutoff (centreHz, sampleRate));
    band.setResonance (resonance);
    bandGain = 1.0f / resonance;
}

void DynamicBandCut::setAmount (float a) noexcept
{
    if (! std::isfinite (a))
        return;
    a = std::clamp (a, 0.0f, 1.0f);
    ratio = 1.0f + 11.0f * a;
    maxCut = 0.3f + 0.7f * a;
    baseCut = 0.0f;
}

NDSP_WIDE_VECTORS void DynamicBandCut::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0 || buffer.getNumChannels() <= 0)
    {
        reductionDb.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const bool linked = numChannels == 2 && buffer.getNumChannels() >= 2;
    const int channelsUsed = linked ? 2 : 1;
    float* x[2] = { buffer.getWritePointer (0), linked ? buffer.getWritePointer (1) : nullptr };

    // Per chunk: the band of each channel four samples at a time, then the
    // follower's recursion, then the cut. The next chunk's band does not wait
    // on this chunk's cut, so for a linked pair it runs in the follower's loop:
    // two recursions side by side, each at its own pace.
    constexpr int chunk = 64;
    float bandsOf[2][2][chunk], key[chunk];
    const auto k = FourStep::of (band.coeffs(), Svf::Type::bandpass);
    const auto kk = PairStep::of (k, k);
    const float gainOfBand = bandGain, thresholdNow = threshold, ratioNow = ratio, maxCutNow = maxCut, base = baseCut;
    auto env = follower;
    float largest = 0.0f;
    const auto filterBand = [&] (int start, float (&into)[2][chunk]) {
        const int len = std::min (chunk, numSamples - start);
        if (linked)
            runTwo (kk, k, x[0] + start, into[0], band.s1[0], band.s2[0], k, x[1] + start, into[1], band.s1[1], band.s2[1], len);
        else
            run (k, x[0] + start, into[0], len, band.s1[0], band.s2[0]);
    };
    filterBand (0, bandsOf[0]);
    for (int start = 0, at = 0; start < numSamples; start += chunk, at ^= 1)
    {
        const int len = std::min (chunk, numSamples - start);
        float (&bands)[2][chunk] = bandsOf[at];
        for (int ch = 0; ch < channelsUsed; ++ch)
            for (int i = 0; i < len; ++i)
                bands[ch][i] *= gainOfBand;
        if (linked)
            for (int i = 0; i < len; ++i)
                key[i] = std::max (std::abs (bands[0][i]), std::abs (bands[1][i]));
        else
            for (int i = 0; i < len; ++i)
                key[i] = std::max (std::abs (bands[0][i]), 0.0f);

        // The follower's recursion, then the cuts (vectorised).
        const int next = start + chunk;
        if (linked && len == chunk && numSamples - next >= chunk)
        {
            float(&nextBands)[2][chunk] = bandsOf[at ^ 1];
            FloatLanes8 state { band.s1[0], band.s2[0], 0.0f, 0.0f, band.s1[1], band.s2[1], 0.0f, 0.0f };
            for (int i = 0; i < chunk; i += 4)
            {
                FloatLanes8 in, u;
                PairStep::load (x[0] + next + i, x[1] + next + i, in);
                kk.step (in, state, u);
                PairStep::store (u, nextBands[0] + i, nextBands[1] + i);
                for (int j = i; j < i + 4; ++j)
                    key[j] = env.step (key[j]);
            }
            band.s1 = { state[0], state[4] };
            band.s2 = { state[1], state[5] };
        }
        else
        {
            for (int i = 0; i < len; ++i)
                key[i] = env.step (key[i]);
            if (next < numSamples)
                filterBand (next, bandsOf[at ^ 1]);
        }
        for (int i = 0; i < len; ++i)
        {
            const float e = key[i];
            const float cut = e > thresholdNow ? std::min ((e - thresholdNow) * ratioNow, maxCutNow) : 0.0f;
            key[i] = std::min (1.0f, cut + base);
        }
        largest = largestOf (key, len, largest);

        for (int ch = 0; ch < channelsUsed; ++ch)
        {
            float* y = x[ch] + start;
            for (int i = 0; i < len; ++i)
                y[i] -= bands[ch][i] * key[i];
        }
    }
    follower = env;

    reductionDb.store (reductionFromGain (1.0f - largest), std::memory_order_relaxed);
}

//==============================================================================
namespace
{
constexpr float deEssLowHz = 6500.0f;
constexpr float deEssHighHz = 10500.0f;
constexpr float deEssResonance = 0.7f;
} // namespace

void DeEsser::makeBandPass (Svf& f, double sampleRate, int numChannels, float centreHz)
{
    f.prepare (specFor (sampleRate, numChannels));
    f.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    f.setCutoffFrequency (safeCutoff (centreHz, sampleRate));
    f.setResonance (deEssResonance);
}

void DeEsser::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    makeBandPass (lowBand, sampleRate, numChannels, deEssLowHz);
    makeBandPass (highBand, sampleRate, numChannels, deEssHighHz);
    makeBandPass (highCut, sampleRate, numChannels, deEssHighHz);
    bandGain = 1.0f / deEssResonance;
    lowFollower.prepare (sampleRate);
    lowFollower.setTimes (0.7f, 55.0f);
    highFollower.prepare (sampleRate);
    highFollower.setTimes (0.7f, 55.0f);
    levelFollower.prepare (sampleRate);
    levelFollower.setTimes (5.0f, 120.0f);

    // The filters are bilinear with prewarping: at frequency f each band responds
    // like its analog prototype at tan(pi f / fs) / tan(pi fc / fs).
    const double pi = juce::MathConstants<double>::pi;
    const double gLow = std::tan (pi * lowBand.getCutoffFrequency() / sampleRate);
    const double gHigh = std::tan (pi * highBand.getCutoffFrequency() / sampleRate);
    for (int k = 0; k < gridSize; ++k)
    {
        const double t = gLow * std::pow (gHigh / gLow, (double) k / (gridSize - 1));
        const double nuLow = t / gLow, nuHigh = t / gHigh;
        gridLow[(size_t) k] = (float) (deEssResonance * (nuLow - 1.0 / nuLow));
        gridHigh[(size_t) k] = (float) (deEssResonance * (nuHigh - 1.0 / nuHigh));
    }
    reset();
}

void DeEsser::reset() noexcept
{
    lowBand.reset();
    highBand.reset();
    highCut.reset();
    lowFollower.reset();
    highFollower.reset();
    levelFollower.reset();
    reductionDb.store (0.0f, std::memory_order_relaxed);
}

void DeEsser::setAmount (float s) noexcept
{
    // Above 1 the cut would exceed the band and invert it.
    if (! std::isfinite (s))
        return;
    s = std::clamp (s, 0.0f, 1.0f);
    amount = s;
    ratio = 2.0f + 14.0f * s;
    maxCut = 0.3f + 0.65f * s;
    threshold = 0.1f - 0.08f * s;
}

float DeEsser::bandGainFor (float cutLow, float cutHigh) const noexcept
{
    // |1 - c H|^2 for a unity-peak band-pass H = 1 / (1 + jq) is
    // ((1 - c)^2 + q^2) / (1 + q^2); the two cuts multiply. Sibilance is
    // broadband, so the reading is the power average across the region
    // between the two centres rather than the depth at one frequency.
    auto stage = [] (float c, float q) { return ((1.0f - c) * (1.0f - c) + q * q) / (1.0f + q * q); };
    float sum = 0.0f;
    for (int k = 0; k < gridSize; ++k)
        sum += stage (cutLow, gridLow[(size_t) k]) * stage (cutHigh, gridHigh[(size_t) k]);
    return std::sqrt (sum / (float) gridSize);
}

NDSP_WIDE_VECTORS void DeEsser::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int numSamples = buffer.getNumSamples();
    if (amount <= 1.0e-4f || numSamples <= 0 || buffer.getNumChannels() <= 0)
    {
        reductionDb.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const bool linked = numChannels == 2 && buffer.getNumChannels() >= 2;
    const int channelsUsed = linked ? 2 : 1;
    float* x[2] = { buffer.getWritePointer (0), linked ? buffer.getWritePointer (1) : nullptr };

    // Per chunk: the two detecting bands of each channel four samples at a
    // time, then the followers' recursions and the cuts, then the cuts applied
    // (the second band's filter on the signal after the first cut).
    constexpr int chunk = 64;
    float lowsOf[2][2][chunk], highsOf[2][2][chunk], cutsLow[chunk], cutsHigh[chunk], level[chunk];
    const auto low = FourStep::of (lowBand.coeffs(), Svf::Type::bandpass);
    const auto high = FourStep::of (highBand.coeffs(), Svf::Type::bandpass);
    const auto cutFilter = FourStep::of (highCut.coeffs(), Svf::Type::bandpass);
    const auto lowHigh = PairStep::of (low, high), cutPair = PairStep::of (cutFilter, cutFilter);
    const float gainOfBand = bandGain, thresholdNow = threshold, ratioNow = ratio, maxCutNow = maxCut;
    auto lowEnv = lowFollower, highEnv = highFollower, levelEnv = levelFollower;
    float c1[2] = { highCut.s1[0], highCut.s1[1] }, c2[2] = { highCut.s2[0], highCut.s2[1] };

    const auto filterBands = [&] (int start, float (&lows)[2][chunk], float (&highs)[2][chunk]) {
        const int len = std::min (chunk, numSamples - start);
        if (linked)
        {
            const float* in[2] = { x[0] + start, x[1] + start };
            float* lowsOut[2] = { lows[0], lows[1] };
            float* highsOut[2] = { highs[0], highs[1] };
            runTwoOnBoth (lowHigh, low, lowBand, high, highBand, in, lowsOut, highsOut, len);
        }
        else
        {
            runTwo (lowHigh, low, x[0] + start, lows[0], lowBand.s1[0], lowBand.s2[0], high, x[0] + start, highs[0],
                    highBand.s1[0], highBand.s2[0], len);
        }
    };

    float largestLow = 0.0f, largestHigh = 0.0f;
    filterBands (0, lowsOf[0], highsOf[0]);
    for (int start = 0, at = 0; start < numSamples; start += chunk, at ^= 1)
    {
        const int len = std::min (chunk, numSamples - start);
        float(&a)[2][chunk] = lowsOf[at];
        float(&h)[2][chunk] = highsOf[at];
        for (int ch = 0; ch < channelsUsed; ++ch)
            for (int i = 0; i < len; ++i)
            {
                a[ch][i] *= gainOfBand;
                h[ch][i] *= gainOfBand;
            }
        // The keys: each band's and the input's larger magnitude of the channels.
        if (linked)
            for (int i = 0; i < len; ++i)
            {
                cutsLow[i] = std::max (std::abs (a[0][i]), std::abs (a[1][i]));
                cutsHigh[i] = std::max (std::abs (h[0][i]), std::abs (h[1][i]));
                level[i] = std::max (std::abs (x[0][start + i]), std::abs (x[1][start + i]));
            }
        else
            for (int i = 0; i < len; ++i)
            {
                cutsLow[i] = std::abs (a[0][i]);
                cutsHigh[i] = std::abs (h[0][i]);
                level[i] = std::abs (x[0][start + i]);
            }

        // The followers' recursions, then the cuts (vectorised). The next
        // chunk's bands do not wait on this chunk's cuts, so for a linked pair
        // they run in the followers' loop: the recursions side by side.
        const int next = start + chunk;
        if (linked && len == chunk && numSamples - next >= chunk)
        {
            FloatLanes8 state[2];
            for (size_t c = 0; c < 2; ++c)
                state[c] = FloatLanes8 { lowBand.s1[c], lowBand.s2[c], 0.0f, 0.0f, highBand.s1[c], highBand.s2[c], 0.0f, 0.0f };
            for (int i = 0; i < chunk; i += 4)
            {
                for (int c = 0; c < 2; ++c)
                {
                    FloatLanes8 in, u;
                    PairStep::load (x[c] + next + i, x[c] + next + i, in);
                    lowHigh.step (in, state[c], u);
                    PairStep::store (u, lowsOf[at ^ 1][c] + i, highsOf[at ^ 1][c] + i);
                }
                for (int j = i; j < i + 4; ++j)
                {
                    cutsLow[j] = lowEnv.step (cutsLow[j]);
                    cutsHigh[j] = highEnv.step (cutsHigh[j]);
                    level[j] = levelEnv.step (level[j]);
                }
            }
            for (size_t c = 0; c < 2; ++c)
            {
                lowBand.s1[c] = state[c][0];
                lowBand.s2[c] = state[c][1];
                highBand.s1[c] = state[c][4];
                highBand.s2[c] = state[c][5];
            }
        }
        else
        {
            EnvelopeFollower* followers[] = { &lowEnv, &highEnv, &levelEnv };
            float* keys[] = { cutsLow, cutsHigh, level };
            EnvelopeFollower::stepTogether (followers, 3, keys, keys, len);
            if (next < numSamples)
                filterBands (next, lowsOf[at ^ 1], highsOf[at ^ 1]);
        }
        for (int i = 0; i < len; ++i)
        {
            const float envLow = cutsLow[i], envHigh = cutsHigh[i], envLevel = level[i];
            // No cutting while the bands hold under 18 % of the level, full weight from 43 %.
            const float w = std::clamp (4.0f * ((envLow + envHigh) / (envLevel + 1.0e-6f) - 0.18f), 0.0f, 1.0f);
            const float cutLow = envLow > thresholdNow ? std::min ((envLow - thresholdNow) * ratioNow, maxCutNow) * w : 0.0f;
            const float cutHigh = envHigh > thresholdNow ? std::min ((envHigh - thresholdNow) * ratioNow, maxCutNow) * w : 0.0f;
            cutsLow[i] = cutLow;
            cutsHigh[i] = cutHigh;
        }
        largestLow = largestOf (cutsLow, len, largestLow);
        largestHigh = largestOf (cutsHigh, len, largestHigh);
        for (int i = 0; i < len; ++i)
            cutsHigh[i] *= gainOfBand;

        // The signal after the first cut is known for the whole chunk, so the
        // second band's filter runs on it four samples at a time too.
        for (int ch = 0; ch < channelsUsed; ++ch)
        {
            float* y = x[ch] + start;
            for (int i = 0; i < len; ++i)
                y[i] -= a[ch][i] * cutsLow[i];
        }
        if (linked)
            runTwo (cutPair, cutFilter, x[0] + start, h[0], c1[0], c2[0], cutFilter, x[1] + start, h[1], c1[1], c2[1], len);
        else
            run (cutFilter, x[0] + start, h[0], len, c1[0], c2[0]);
        for (int ch = 0; ch < channelsUsed; ++ch)
        {
            float* y = x[ch] + start;
            for (int i = 0; i < len; ++i)
                y[i] -= cutsHigh[i] * h[ch][i];
        }
    }
    highCut.s1 = { c1[0], c1[1] };
    highCut.s2 = { c2[0], c2[1] };
    lowFollower = lowEnv;
    highFollower = highEnv;
    levelFollower = levelEnv;

    reductionDb.store (reductionFromGain (bandGainFor (largestLow, largestHigh)), std::memory_order_relaxed);
}

//==============================================================================
void Exciter::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    band.prepare (specFor (sampleRate, numChannels));
    band.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    band.setResonance (0.5f);
    applyCutoff();
    reset();
}

void Exciter::reset() noexcept
{
    band.reset();
}

void Exciter::setSampleRate (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.0) || newSampleRate == sampleRate)
        return;

    sampleRate = newSampleRate;
    // Same channel count as before, so the filter's state vectors keep their storage.
    band.prepare (specFor (sampleRate, numChannels));
    applyCutoff();
}

void Exciter::applyCutoff() noexcept
{
    band.setCutoffFrequency (safeCutoff (frequency, sampleRate));
}

void Exciter::setFrequency (float hz) noexcept
{
    frequency = clampedOr (hz, 1.0f, 40000.0f, frequency);
    applyCutoff();
}

void Exciter::setAmount (float e) noexcept
{
    if (! std::isfinite (e))
        return;
    e = std::clamp (e, 0.0f, 1.0f);
    drive = 1.0f + 5.0f * e;
    wetGain = 0.5f * e;
}

void Exciter::process (juce::dsp::AudioBlock<float> block) noexcept
{
    const ProcessGuard guard (block, *this);
    if (wetGain <= 1.0e-4f)
        return;

    const int nc = std::min ((int) block.getNumChannels(), numChannels);
    const int numSamples = (int) block.getNumSamples();
    if (nc <= 0)
        return;
    // The filter runs four samples at a time in its state-space form. A pair
    // of channels shares one pass with the curves; a single channel's curves
    // run over a chunk at once, where the compiler vectorises them (the gain
    // read into a local first: the block's stores could otherwise alias the member).
    constexpr int chunk = 64;
    const float wet = wetGain, gain = drive;
    float u[chunk];
    const auto k = FourStep::of (band.coeffs(), Svf::Type::highpass);
    float* x[2] = { block.getChannelPointer (0), nc > 1 ? block.getChannelPointer (1) : nullptr };
    float a1 = band.s1[0], a2 = band.s2[0], b1 = band.s1[1], b2 = band.s2[1];
    if (nc > 1)
        exciteTwo (k, x[0], x[1], numSamples, gain, wet, a1, a2, b1, b2);
    else
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int len = std::min (chunk, numSamples - start);
            run (k, x[0] + start, u, len, a1, a2);
            addHarmonics (x[0] + start, u, len, gain, wet);
        }
    band.s1 = { a1, b1 };
    band.s2 = { a2, b2 };
}
} // namespace ndsp

#include "HalfBandFir.h"

#include "Maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ndsp
{
namespace
{
std::vector<float> evenTaps (const float* fir, int count)
{
    std::vector<float> taps;
    for (int k = 0; k < count; k += 2)
        taps.push_back (fir[k]);
    return taps;
}

// sum[i] = the sum over j of (a[i + j] + a[i + h - j]) x taps[j], added from
// zero in ascending j for every output, as the framework adds them.
using Lanes4 = float __attribute__ ((vector_size (16)));
using Lanes8 = FloatLanes8;

// Unaligned loads and stores of a whole vector (by reference: a vector wider
// than the plain build's registers is never passed by value).
template <typename V>
__attribute__ ((always_inline)) inline void load (V& v, const float* p) noexcept
{
    std::memcpy (&v, p, sizeof v);
}

template <typename V>
__attribute__ ((always_inline)) inline void store (float* p, const V& v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

template <typename V>
__attribute__ ((always_inline)) inline void addPair (V& s, const float* x0, const float* x1, float c) noexcept
{
    V u, w;
    load (u, x0);
    load (w, x1);
    s += (u + w) * c;
}

// Eight vectors of outputs from i on, their sums in registers across all
// taps (each tap's broadcast and the loop then serve twice as many outputs
// as with four).
template <typename V>
__attribute__ ((always_inline)) inline void pairSumsBlockOfEight (const float* a, int h, const float* taps, int numTaps,
                                                                  float* sum, int i) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (float));
    V s0 {}, s1 {}, s2 {}, s3 {}, s4 {}, s5 {}, s6 {}, s7 {};
    for (int j = 0; j < numTaps; ++j)
    {
        const float c = taps[j];
        const float* x0 = a + i + j;
        const float* x1 = a + i + h - j;
        addPair (s0, x0, x1, c);
        addPair (s1, x0 + lanes, x1 + lanes, c);
        addPair (s2, x0 + 2 * lanes, x1 + 2 * lanes, c);
        addPair (s3, x0 + 3 * lanes, x1 + 3 * lanes, c);
        addPair (s4, x0 + 4 * lanes, x1 + 4 * lanes, c);
        addPair (s5, x0 + 5 * lanes, x1 + 5 * lanes, c);
        addPair (s6, x0 + 6 * lanes, x1 + 6 * lanes, c);
        addPair (s7, x0 + 7 * lanes, x1 + 7 * lanes, c);
    }
    store (sum + i, s0);
    store (sum + i + lanes, s1);
    store (sum + i + 2 * lanes, s2);
    store (sum + i + 3 * lanes, s3);
    store (sum + i + 4 * lanes, s4);
    store (sum + i + 5 * lanes, s5);
    store (sum + i + 6 * lanes, s6);
    store (sum + i + 7 * lanes, s7);
}

// Twelve vectors of outputs from i on, their sums in registers across all
// taps (each tap's broadcast and the loop then serve three times as many
// outputs as with four; twelve sums, the tap and two operands fill the
// sixteen registers of the wider copies).
template <typename V>
__attribute__ ((always_inline)) inline void pairSumsBlockOfTwelve (const float* a, int h, const float* taps, int numTaps,
                                                                   float* sum, int i) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (float));
    V s0 {}, s1 {}, s2 {}, s3 {}, s4 {}, s5 {}, s6 {}, s7 {}, s8 {}, s9 {}, s10 {}, s11 {};
    for (int j = 0; j < numTaps; ++j)
    {
        const float c = taps[j];
        const float* x0 = a + i + j;
        const float* x1 = a + i + h - j;
        addPair (s0, x0, x1, c);
        addPair (s1, x0 + lanes, x1 + lanes, c);
        addPair (s2, x0 + 2 * lanes, x1 + 2 * lanes, c);
        addPair (s3, x0 + 3 * lanes, x1 + 3 * lanes, c);
        addPair (s4, x0 + 4 * lanes, x1 + 4 * lanes, c);
        addPair (s5, x0 + 5 * lanes, x1 + 5 * lanes, c);
        addPair (s6, x0 + 6 * lanes, x1 + 6 * lanes, c);
        addPair (s7, x0 + 7 * lanes, x1 + 7 * lanes, c);
        addPair (s8, x0 + 8 * lanes, x1 + 8 * lanes, c);
        addPair (s9, x0 + 9 * lanes, x1 + 9 * lanes, c);
        addPair (s10, x0 + 10 * lanes, x1 + 10 * lanes, c);
        addPair (s11, x0 + 11 * lanes, x1 + 11 * lanes, c);
    }
    store (sum + i, s0);
    store (sum + i + lanes, s1);
    store (sum + i + 2 * lanes, s2);
    store (sum + i + 3 * lanes, s3);
    store (sum + i + 4 * lanes, s4);
    store (sum + i + 5 * lanes, s5);
    store (sum + i + 6 * lanes, s6);
    store (sum + i + 7 * lanes, s7);
    store (sum + i + 8 * lanes, s8);
    store (sum + i + 9 * lanes, s9);
    store (sum + i + 10 * lanes, s10);
    store (sum + i + 11 * lanes, s11);
}

template <typename V>
__attribute__ ((always_inline)) inline void pairSumsIn (const float* a, int h, const float* taps, int numTaps, float* sum,
                                                        int n) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (float));
    int i = 0;
    for (; i + 12 * lanes <= n; i += 12 * lanes)
        pairSumsBlockOfTwelve<V> (a, h, taps, numTaps, sum, i);
    for (; i + 8 * lanes <= n; i += 8 * lanes)
        pairSumsBlockOfEight<V> (a, h, taps, numTaps, sum, i);
    for (; i + 4 * lanes <= n; i += 4 * lanes)
    {
        V s0 {}, s1 {}, s2 {}, s3 {};
        for (int j = 0; j < numTaps; ++j)
        {
            const float c = taps[j];
            const float* x0 = a + i + j;
            const float* x1 = a + i + h - j;
            addPair (s0, x0, x1, c);
            addPair (s1, x0 + lanes, x1 + lanes, c);
            addPair (s2, x0 + 2 * lanes, x1 + 2 * lanes, c);
            addPair (s3, x0 + 3 * lanes, x1 + 3 * lanes, c);
        }
        store (sum + i, s0);
        store (sum + i + lanes, s1);
        store (sum + i + 2 * lanes, s2);
        store (sum + i + 3 * lanes, s3);
    }
    for (; i + lanes <= n; i += lanes)
    {
        V s {};
        for (int j = 0; j < numTaps; ++j)
            addPair (s, a + i + j, a + i + h - j, taps[j]);
        store (sum + i, s);
    }
    for (; i < n; ++i)
    {
        float s = 0.0f;
        for (int j = 0; j < numTaps; ++j)
            s += (a[i + j] + a[i + h - j]) * taps[j];
        sum[i] = s;
    }
}

void pairSumsNarrow (const float* a, int h, const float* taps, int numTaps, float* sum, int n) noexcept
{
    pairSumsIn<Lanes4> (a, h, taps, numTaps, sum, n);
}

#if NDSP_HAS_AVX512_BUILD
using Lanes16 = float __attribute__ ((vector_size (64)));

NDSP_AVX512_BUILD void pairSumsWidest (const float* a, int h, const float* taps, int numTaps, float* sum, int n) noexcept
{
    pairSumsIn<Lanes16> (a, h, taps, numTaps, sum, n);
}
#endif

#if NDSP_HAS_AVX_BUILD
NDSP_AVX_BUILD void pairSumsWide (const float* a, int h, const float* taps, int numTaps, float* sum, int n) noexcept
{
    pairSumsIn<Lanes8> (a, h, taps, numTaps, sum, n);
}
#endif
} // namespace

void pairedTapSums (const float* a, int h, const float* taps, int numTaps, float* sum, int n, bool wide) noexcept
{
#if NDSP_HAS_AVX512_BUILD
    if (wide && hasAvx512())
    {
        pairSumsWidest (a, h, taps, numTaps, sum, n);
        return;
    }
#endif
#if NDSP_HAS_AVX_BUILD
    if (wide && hasWideVectors())
    {
        pairSumsWide (a, h, taps, numTaps, sum, n);
        return;
    }
#endif
    juce::ignoreUnused (wide);
    pairSumsNarrow (a, h, taps, numTaps, sum, n);
}

float FractionalDelay::compensationFor (float latency) noexcept
{
    float d = 1.0f - (latency - std::floor (latency));
    if (d == 1.0f)
        return 0.0f;
    return d < 0.618f ? d + 1.0f : d;
}

void FractionalDelay::setDelay (float samples) noexcept
{
    delay = samples > 0.0f ? std::clamp (samples, 0.618f, 1.618f) : 0.0f;
    // The framework's split: a fraction below 0.618 borrows the whole sample.
    const int whole = (int) std::floor (delay);
    float fraction = delay - (float) whole;
    if (fraction < 0.618f && whole >= 1)
        fraction += 1.0f;
    alpha = (1.0f - fraction) / (1.0f + fraction);
    reset();
}

void FractionalDelay::reset() noexcept
{
    lastIn = {};
    lastOut = {};
}

void FractionalDelay::process (float* x, int channel, int numSamples) noexcept
{
    if (delay <= 0.0f)
        return;
    const auto ch = (size_t) std::clamp (channel, 0, 1);
    float in1 = lastIn[ch], out1 = lastOut[ch];
    const float a = alpha;
    for (int i = 0; i < numSamples; ++i)
    {
        const float y = in1 + a * (x[i] - out1);
        in1 = x[i];
        out1 = y;
        x[i] = y;
    }
    lastIn[ch] = in1;
    lastOut[ch] = out1;
}

NDSP_WIDE_VECTORS void FractionalDelay::process (float* const* x, int channels, int numSamples) noexcept
{
    if (channels < 2)
    {
        if (channels == 1)
            process (x[0], 0, numSamples);
        return;
    }
    if (delay <= 0.0f)
        return;
    // The two channels in the lanes of one vector: lane by lane the scalar
    // arithmetic above.
    using Lanes = Lanes4;
    float* l = x[0];
    float* r = x[1];
    Lanes in { lastIn[0], lastIn[1], 0.0f, 0.0f }, out { lastOut[0], lastOut[1], 0.0f, 0.0f };
    const float a = alpha;
    for (int i = 0; i < numSamples; ++i)
    {
        const Lanes v { l[i], r[i], 0.0f, 0.0f };
        const Lanes y = in + a * (v - out);
        in = v;
        out = y;
        l[i] = y[0];
        r[i] = y[1];
    }
    lastIn = { in[0], in[1] };
    lastOut = { out[0], out[1] };
}

void HalfBandFirCascade::prepare (int channels, const std::vector<StageSpec>& specs, int maxBlockSize)
{
    numChannels = clampChannels (channels);
    stages.assign (specs.size(), {});
    factor = 1;
    latency = 0.0f;
    int maxInput = std::max (maxBlockSize, 1);
    size_t longest = 0;

    for (size_t s = 0; s < specs.size(); ++s)
    {
        using Design = juce::dsp::FilterDesign<float>;
        const auto up = Design::designFIRLowpassHalfBandEquirippleMethod (specs[s].transitionUp, specs[s].stopbandUpDb);
        const auto down = Design::designFIRLowpassHalfBandEquirippleMethod (specs[s].transitionDown, specs[s].stopbandDownDb);
        auto& st = stages[s];

        // A half-band design has an odd length N: the sums pair the even taps
        // below N / 2 and the centre tap alone makes the other phase.
        const int nUp = (int) up->getFilterOrder() + 1;
        const int nDown = (int) down->getFilterOrder() + 1;
        jassert (nUp % 2 == 1 && nDown % 2 == 1);
        st.upTaps = evenTaps (up->getRawCoefficients(), nUp / 2);
        st.downTaps = evenTaps (down->getRawCoefficients(), nDown / 2);
        st.upHistory = (nUp - 1) / 2;
        st.downHistory = (nDown - 1) / 2;
        st.centreTap = up->getRawCoefficients()[nUp / 2];
        st.oddDelay = nDown / 4 + 1;
        st.downCentreTap = down->getRawCoefficients()[nDown / 2];
        st.upOddTap = (nUp / 2 + 1) / 2;
        st.maxInput = maxInput;

        st.upScratch.setSize (numChannels, st.upHistory + maxInput);
        st.downScratch.setSize (numChannels, st.downHistory + maxInput);
        st.oddRing.setSize (numChannels, st.oddDelay + maxInput);
        st.output.setSize (numChannels, 2 * maxInput);

        factor *= 2;
        st.latency = (float) ((nUp - 1) + (nDown - 1)) * 0.5f;
        latency += st.latency / (float) factor;
        longest = std::max (longest, (size_t) maxInput);
        maxInput *= 2;
    }
    accumulator.assign (longest, 0.0f);

    delay.setDelay (FractionalDelay::compensationFor (latency));
    reset();
}

void HalfBandFirCascade::reset() noexcept
{
    for (auto& st : stages)
    {
        st.upScratch.clear();
        st.downScratch.clear();
        st.oddRing.clear();
        st.output.clear();
    }
    delay.reset();
}

NDSP_WIDEST_VECTORS void HalfBandFirCascade::Stage::up (const float* in, float* out, int ch, int n, std::vector<float>& acc) noexcept
{
    float* a = upScratch.getWritePointer (ch);
    const int h = upHistory;
    for (int i = 0; i < n; ++i)
        a[h + i] = 2.0f * in[i];

    // out[2i] = sum over j of (a[i + j] + a[i + h - j]) x tap j, in the
    // framework's order of j; out[2i + 1] = a[i + q] x centre tap.
    float* sum = acc.data();
    pairedTapSums (a, h, upTaps.data(), (int) upTaps.size(), sum, n);
    const float* odd = a + upOddTap;
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = sum[i];
        out[2 * i + 1] = odd[i] * centreTap;
    }
    std::copy (a + n, a + n + h, a);
}

NDSP_WIDEST_VECTORS void HalfBandFirCascade::Stage::down (const float* in, float* out, int ch, int n, std::vector<float>& acc) noexcept
{
    float* e = downScratch.getWritePointer (ch);
    float* o = oddRing.getWritePointer (ch);
    const int h = downHistory;
    const int d = oddDelay;
    for (int i = 0; i < n; ++i)
    {
        e[h + i] = in[2 * i];
        o[d + i] = in[2 * i + 1];
    }

    float* sum = acc.data();
    pairedTapSums (e, h, downTaps.data(), (int) downTaps.size(), sum, n);
    for (int i = 0; i < n; ++i)
        out[i] = sum[i] + o[i] * downCentreTap;
    std::copy (e + n, e + n + h, e);
    std::copy (o + n, o + n + d, o);
}

juce::dsp::AudioBlock<float> HalfBandFirCascade::processSamplesUp (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    const int chans = std::min ((int) block.getNumChannels(), numChannels);
    int n = (int) block.getNumSamples();
    if (stages.empty() || n > stages.front().maxInput)
        return {};

    for (size_t s = 0; s < stages.size(); ++s)
    {
        auto& st = stages[s];
        for (int ch = 0; ch < chans; ++ch)
        {
            const float* in = s == 0 ? block.getChannelPointer ((size_t) ch) : stages[s - 1].output.getReadPointer (ch);
            st.up (in, st.output.getWritePointer (ch), ch, n, accumulator);
        }
        n *= 2;
    }
    auto& last = stages.back().output;
    return juce::dsp::AudioBlock<float> (last.getArrayOfWritePointers(), (size_t) chans, (size_t) n);
}

void HalfBandFirCascade::processSamplesDown (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int chans = std::min ((int) block.getNumChannels(), numChannels);
    const int n = (int) block.getNumSamples();
    if (stages.empty() || n > stages.front().maxInput)
        return;

    for (int s = (int) stages.size() - 1; s >= 0; --s)
    {
        auto& st = stages[(size_t) s];
        const int outputs = n << s;
        for (int ch = 0; ch < chans; ++ch)
        {
            float* out = s == 0 ? block.getChannelPointer ((size_t) ch) : stages[(size_t) s - 1].output.getWritePointer (ch);
            st.down (st.output.getReadPointer (ch), out, ch, outputs, accumulator);
        }
    }

    if (chans <= 0)
        return;
    float* channels[2] = { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    delay.process (channels, std::min (chans, 2), n);
}
} // namespace ndsp

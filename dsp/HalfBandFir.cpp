/*
 * Takes audio up through stages that each double the rate and back down again with half-band FIR
 * filters, then pads the round trip to a whole number of samples with a fractional all-pass delay.
 * prepare designs the filters and sizes the buffers and must come first. processSamplesUp returns
 * a view of the last stage's output; processSamplesDown, called afterwards with the same sample
 * count, filters whatever that buffer then holds and writes the result to the caller's block. Both
 * directions share the paired-tap sums and one accumulator, and each stage carries its filter
 * history from block to block.
 */
#include "HalfBandFir.h"

#include "Maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ndsp
{
namespace
{
// Apart from the centre tap, a half-band filter's taps at an even distance from the centre are
// zero, so the even indices hold the rest. The filter is symmetric, so the lower half is enough:
// 11 taps give count 5 and keep indices 0, 2 and 4.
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

// Count vectors of outputs from i on, their sums in registers across all
// taps: each tap's broadcast and the loop serve Count vectors at once (twelve
// sums, the tap and two operands fill the sixteen registers of the wider
// copies).
template <typename V, int Count>
__attribute__ ((always_inline)) inline void pairSumsBlock (const float* a, int h, const float* taps, int numTaps, float* sum,
                                                           int i) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (float));
    V s[(size_t) Count] {};
    for (int j = 0; j < numTaps; ++j)
    {
        const float c = taps[j];
        // The two reads close in on each other as j grows. With h = 5 and three taps, output i
        // pairs a[i] with a[i + 5], a[i + 1] with a[i + 4] and a[i + 2] with a[i + 3].
        const float* x0 = a + i + j;
        const float* x1 = a + i + h - j;
#pragma GCC unroll 12
        for (int k = 0; k < Count; ++k)
            addPair (s[k], x0 + k * lanes, x1 + k * lanes, c);
    }
#pragma GCC unroll 12
    for (int k = 0; k < Count; ++k)
        store (sum + i + k * lanes, s[k]);
}

// Covers n outputs in shrinking blocks: eight lanes and n = 150 give one block of 96, one of 32,
// two of 8 and six scalar outputs. Input is read up to a[n + h - 1]. sum must not overlap a, since
// early blocks are stored before later ones are read.
template <typename V>
__attribute__ ((always_inline)) inline void pairSumsIn (const float* a, int h, const float* taps, int numTaps, float* sum,
                                                        int n) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (float));
    int i = 0;
    for (; i + 12 * lanes <= n; i += 12 * lanes)
        pairSumsBlock<V, 12> (a, h, taps, numTaps, sum, i);
    for (; i + 8 * lanes <= n; i += 8 * lanes)
        pairSumsBlock<V, 8> (a, h, taps, numTaps, sum, i);
    for (; i + 4 * lanes <= n; i += 4 * lanes)
        pairSumsBlock<V, 4> (a, h, taps, numTaps, sum, i);
    for (; i + lanes <= n; i += lanes)
        pairSumsBlock<V, 1> (a, h, taps, numTaps, sum, i);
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

// Tries the widest copy first; each needs both a build that contains it and a passing run-time
// check. With wide false the four-lane copy runs whatever the processor offers.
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

// The delay that brings latency up to a whole number, kept at 0.618 or more by borrowing a sample.
// A latency of 7.25 gives 0.75 (total 8); 7.5 gives 0.5, raised to 1.5 (total 9). A whole latency
// needs none and returns 0.
float FractionalDelay::compensationFor (float latency) noexcept
{
    float d = 1.0f - (latency - std::floor (latency));
    if (d == 1.0f)
        return 0.0f;
    return d < 0.618f ? d + 1.0f : d;
}

void FractionalDelay::setDelay (float samples) noexcept
{
    // Zero, a negative value or NaN turns the delay off, and process then leaves the samples
    // alone.
    delay = samples > 0.0f ? std::clamp (samples, 0.618f, 1.618f) : 0.0f;
    // The framework's split: a fraction below 0.618 borrows the whole sample.
    const int whole = (int) std::floor (delay);
    float fraction = delay - (float) whole;
    if (fraction < 0.618f && whole >= 1)
        fraction += 1.0f;
    // First-order all-pass coefficient whose delay at low frequencies is `fraction` samples: 1.5
    // gives -0.5 / 2.5 = -0.2. The old state belongs to the old coefficient, so it is cleared
    // next.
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
        // y[i] = x[i - 1] + a (x[i] - y[i - 1]): all frequencies keep their level and only the
        // phase moves. The input is saved before x[i] is overwritten, because the filter runs in
        // place.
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
    // The two spare lanes start at zero and are fed zeros, so they stay zero. Channels past the
    // second are not touched.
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
    // Samples per channel entering the current stage. It doubles with each stage, so a block of
    // 512 and two stages give 512, then 1024, and a final output of 2048.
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
        // Low-rate samples kept from earlier blocks: 11 taps reach back 5 samples.
        st.upHistory = (nUp - 1) / 2;
        st.downHistory = (nDown - 1) / 2;
        st.centreTap = up->getRawCoefficients()[nUp / 2];
        // The centre tap of 11 lies 5 high-rate samples back. Output i sits on even input 2i, so
        // it needs odd input 2i - 5, which is three odd samples before the current one: 11 / 4 + 1
        // = 3.
        st.oddDelay = nDown / 4 + 1;
        st.downCentreTap = down->getRawCoefficients()[nDown / 2];
        // Offset into the scratch of the sample under the centre tap: 3 for 11 taps, two low-rate
        // samples behind the newest at offset 5.
        st.upOddTap = (nUp / 2 + 1) / 2;
        st.maxInput = maxInput;

        st.upScratch.setSize (numChannels, st.upHistory + maxInput);
        st.downScratch.setSize (numChannels, st.downHistory + maxInput);
        st.oddRing.setSize (numChannels, st.oddDelay + maxInput);
        st.output.setSize (numChannels, 2 * maxInput);

        factor *= 2;
        // Each linear-phase filter delays by half its order, counted at the stage's high rate;
        // dividing by factor turns that into base-rate samples. Two 11-tap filters delay by 10,
        // which adds 5 in the first stage and 2.5 in the second.
        st.latency = (float) ((nUp - 1) + (nDown - 1)) * 0.5f;
        latency += st.latency / (float) factor;
        longest = std::max (longest, (size_t) maxInput);
        maxInput *= 2;
    }
    // Holds one stage's sums at a time, so it is sized for the longest stage input.
    accumulator.assign (longest, 0.0f);

    delay.setDelay (FractionalDelay::compensationFor (latency));
    // Needed after the resizing too: the new buffers are not cleared by setSize, and the first
    // block reads their history part.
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

// Filters n samples into 2n. Conceptually a zero follows each input sample, so each output meets
// either the even taps or the centre tap alone. Doubling the input makes up for the level those
// zeros take away.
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
    // The newest h samples move to the front as history for the next block. When n is below h the
    // ranges overlap, which a forward copy to a lower address handles.
    std::copy (a + n, a + n + h, a);
}

// Filters 2n samples into n, working out only the outputs that are kept. Even inputs meet the
// paired taps and odd inputs only the centre tap, so the two are split into separate buffers with
// their own history.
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
    // o starts d samples in the past, so o[i] is the odd sample the centre tap falls on.
    for (int i = 0; i < n; ++i)
        out[i] = sum[i] + o[i] * downCentreTap;
    std::copy (e + n, e + n + h, e);
    std::copy (o + n, o + n + d, o);
}

juce::dsp::AudioBlock<float> HalfBandFirCascade::processSamplesUp (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    const int chans = std::min ((int) block.getNumChannels(), numChannels);
    int n = (int) block.getNumSamples();
    // An empty block comes back before prepare, or when the input is longer than the buffers were
    // sized for; callers must check for it.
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
    // The view points into the last stage's own buffer, so it holds only until the next call that
    // writes or resizes it.
    return juce::dsp::AudioBlock<float> (last.getArrayOfWritePointers(), (size_t) chans, (size_t) n);
}

void HalfBandFirCascade::processSamplesDown (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int chans = std::min ((int) block.getNumChannels(), numChannels);
    const int n = (int) block.getNumSamples();
    // In these cases the caller's block keeps its contents.
    if (stages.empty() || n > stages.front().maxInput)
        return;

    for (int s = (int) stages.size() - 1; s >= 0; --s)
    {
        auto& st = stages[(size_t) s];
        // Output count of stage s: with n = 256 and two stages, stage 1 turns 1024 samples into
        // 512 and stage 0 turns those into 256.
        const int outputs = n << s;
        for (int ch = 0; ch < chans; ++ch)
        {
            // Each stage writes over the upsampled signal held by the stage below, which is no
            // longer needed by now. The caller's block is only written here, never read.
            float* out = s == 0 ? block.getChannelPointer ((size_t) ch) : stages[(size_t) s - 1].output.getWritePointer (ch);
            st.down (st.output.getReadPointer (ch), out, ch, outputs, accumulator);
        }
    }

    if (chans <= 0)
        return;
    float* channels[2] = { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    // Runs at the base rate, once the whole cascade is done, because the compensation was worked
    // out in base-rate samples.
    delay.process (channels, std::min (chans, 2), n);
}
} // namespace ndsp

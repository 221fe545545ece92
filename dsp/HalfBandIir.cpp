/*
 * Resamples audio by a power of two with a chain of 2x half-band stages, where each stage splits
 * its filter into a direct and a delayed path of allpass sections and runs both paths of both
 * channels in one four-lane vector. Filter designs, state and buffers are set up in prepare, which
 * has to come before any processing. Up-sampling leaves its result in the last stage's buffer and
 * hands out a view of it. Down-sampling starts from that same buffer, so edits made through the
 * view are what it filters. State carries over from block to block until a reset.
 */
#include "HalfBandIir.h"

#include "Maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace ndsp
{
namespace
{
using Lanes = HalfBandIirCascade::Lanes;

// The longest allpass chain a kernel keeps in registers; longer designs run
// the same sums with the state in memory.
constexpr int maxFixedSections = 12;

// The framework's section coefficients: every direct-path section, then the
// delayed path's after its leading delay.
std::pair<std::vector<float>, std::vector<float>> sectionCoefficients (float transition, float stopbandDb)
{
    // An allpass section is fixed by one number, which the design stores as its first numerator
    // coefficient, so that entry is enough to rebuild the section.
    const auto s = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transition, stopbandDb);
    std::vector<float> direct, delayed;
    for (int i = 0; i < s.directPath.size(); ++i)
        direct.push_back (s.directPath.getObjectPointer (i)->coefficients[0]);
    // Entry 0 is the path's one-sample delay and has no section here. Up-sampling realises it by
    // writing the delayed path to the odd outputs, down-sampling by holding that path's output
    // until the next pair.
    for (int i = 1; i < s.delayedPath.size(); ++i)
        delayed.push_back (s.delayedPath.getObjectPointer (i)->coefficients[0]);
    // The framework splits one list: the first ceil (n / 2) direct, the rest delayed.
    jassert (direct.size() == delayed.size() || direct.size() == delayed.size() + 1);
    return { direct, delayed };
}

// Lanes 0 and 1 are the first channel's direct and delayed path, lanes 2 and 3 the second
// channel's. When the direct path has one section more, the delayed lanes are padded with a
// coefficient of 1. From a zero state such a section gives y = x + 0 and a new state of x - y = 0,
// so it passes its input through unchanged. Direct sections {p, q} and a delayed {r} become {p, r,
// p, r} and {q, 1, q, 1}.
std::vector<Lanes> laneCoefficients (const std::vector<float>& direct, const std::vector<float>& delayed)
{
    std::vector<Lanes> c (std::max (direct.size(), delayed.size()));
    for (size_t k = 0; k < c.size(); ++k)
    {
        const float a = k < direct.size() ? direct[k] : 1.0f;
        const float b = k < delayed.size() ? delayed[k] : 1.0f;
        c[k] = Lanes { a, b, a, b };
    }
    return c;
}

// One allpass section per lane, as the framework computes it.
template <int N>
struct Chain
{
    // N = 0 stands for a length known only at run time, with room for 64 sections, the bound
    // prepare asserts.
    static constexpr size_t capacity = N > 0 ? (size_t) N : 64;
    Lanes a[capacity], s[capacity];
    const int count;

    // Works on local copies, so the compiler can hold coefficients and state in registers across
    // the sample loop. Nothing reaches the stage's own state until store is called.
    Chain (const std::vector<Lanes>& c, const std::vector<Lanes>& state) noexcept : count (N > 0 ? N : (int) c.size())
    {
        for (int k = 0; k < count; ++k)
        {
            a[k] = c[(size_t) k];
            s[k] = state[(size_t) k];
        }
    }

    // Sends one sample per lane through all sections in turn, each with a single state value. With
    // a = 0.5 and zero state, an input of 1 gives y = 0.5 and leaves s = 1 - 0.25 = 0.75. A
    // following 0 gives y = 0.75 and leaves s = -0.375.
    Lanes run (Lanes x) noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            const Lanes y = a[k] * x + s[k];
            // Needs the new y and the section's own input, so it has to sit between the output sum
            // and the hand-over of x to the next section.
            s[k] = x - a[k] * y;
            x = y;
        }
        return x;
    }

    // A mono block leaves the second channel's state as it was.
    void store (std::vector<Lanes>& state, bool stereo) const noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            auto& t = state[(size_t) k];
            // In a mono block lanes 2 and 3 ran on a copy of the first channel, and storing them
            // would replace the second channel's history with the first's.
            t = stereo ? s[k] : Lanes { s[k][0], s[k][1], t[2], t[3] };
        }
    }
};

// in: n samples per channel; out: 2n, the direct path's on the even samples.
template <int N>
[[gnu::always_inline]] inline void upBody (std::vector<Lanes>& state, const std::vector<Lanes>& c, const float* l, const float* r, float* outL,
               float* outR, int n, bool stereo) noexcept
{
    Chain<N> chain (c, state);
    for (int i = 0; i < n; ++i)
    {
        // Both paths get the same input and each yields one output, so input 3 becomes outputs 6
        // and 7. No scaling is needed: an allpass passes a constant at gain 1, so both outputs
        // settle at the input's level.
        const Lanes y = chain.run (Lanes { l[i], l[i], r[i], r[i] });
        outL[2 * i] = y[0];
        outL[2 * i + 1] = y[1];
        outR[2 * i] = y[2];
        outR[2 * i + 1] = y[3];
    }
    chain.store (state, stereo);
}

// in: 2n samples per channel; out: n, the mean of the direct path's output and
// the delayed path's previous one.
template <int N>
[[gnu::always_inline]] inline void downBody (std::vector<Lanes>& state, const std::vector<Lanes>& c, Lanes& delayed, const float* l, const float* r,
                 float* outL, float* outR, int n, bool stereo) noexcept
{
    Chain<N> chain (c, state);
    // Starts from the delayed path's last output of the previous block, which keeps the seam
    // between blocks inaudible to the filter: output 0 is computed like any other.
    float dl = delayed[1], dr = delayed[3];
    for (int i = 0; i < n; ++i)
    {
        // Even inputs feed the direct path and odd ones the delayed path. Input 5 enters at i = 2,
        // but its result is held in dl and meets input 6 in output 3, which is the path's
        // one-sample delay.
        const Lanes y = chain.run (Lanes { l[2 * i], l[2 * i + 1], r[2 * i], r[2 * i + 1] });
        // Each path has a gain of 1 for a constant, so the sum is halved to keep the level.
        outL[i] = (dl + y[0]) * 0.5f;
        outR[i] = (dr + y[2]) * 0.5f;
        dl = y[1];
        dr = y[3];
    }
    chain.store (state, stereo);
    delayed[1] = dl;
    if (stereo)
        delayed[3] = dr;
}

// Lanes picked from two vectors, a's numbered 0-3 and b's 4-7 (the values
// move unchanged).
template <int i, int j, int k, int l>
Lanes pick (Lanes a, Lanes b) noexcept
{
    using Mask = int __attribute__ ((vector_size (16)));
    // For example, pick<0, 4, 2, 6> (a, b) gives { a[0], b[0], a[2], b[2] }.
    return __builtin_shuffle (a, b, Mask { i, j, k, l });
}

// Copying bytes asks for no more than float alignment, which matters because p points into
// ordinary sample buffers at any multiple of four samples.
Lanes loadLanes (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

void storeLanes (float* p, Lanes v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

// Two stereo stages in one pass, the first stage's two outputs per input
// going straight into the second's chain: the same sums as stage after
// stage, without the trip through the first stage's buffer. in: n samples
// per channel; out: 4n.
template <int N0, int N1>
[[gnu::always_inline]] inline void upPairBody (std::vector<Lanes>& state0, const std::vector<Lanes>& c0,
                                               std::vector<Lanes>& state1, const std::vector<Lanes>& c1, const float* l,
                                               const float* r, float* outL, float* outR, int n) noexcept
{
    Chain<N0> first (c0, state0);
    Chain<N1> second (c1, state1);
    for (int i = 0; i < n; ++i)
    {
        const Lanes y = first.run (Lanes { l[i], l[i], r[i], r[i] });
        // The second stage must see the first's even output before its odd one, since each run
        // advances the chain's state. Index 6 is lane 2 of y, so the second channel's sample fills
        // the upper two lanes.
        const Lanes even = second.run (pick<0, 0, 6, 6> (y, y));
        const Lanes odd = second.run (pick<1, 1, 7, 7> (y, y));
        // Each run made two neighbouring outputs per channel, and the lower lanes of both runs
        // together are the first channel's four outputs in time order.
        storeLanes (outL + 4 * i, pick<0, 1, 4, 5> (even, odd));
        storeLanes (outR + 4 * i, pick<2, 3, 6, 7> (even, odd));
    }
    first.store (state0, true);
    second.store (state1, true);
}

// The way back: in: 4n samples per channel (the second stage's rate); out: n.
// Each stage's mean of the direct path's output and the delayed path's
// previous one is taken in lanes 0 and 2.
template <int N0, int N1>
[[gnu::always_inline]] inline void downPairBody (std::vector<Lanes>& state0, const std::vector<Lanes>& c0, Lanes& delayed0,
                                                 std::vector<Lanes>& state1, const std::vector<Lanes>& c1, Lanes& delayed1,
                                                 const float* l, const float* r, float* outL, float* outR, int n) noexcept
{
    Chain<N0> first (c0, state0);
    Chain<N1> second (c1, state1);
    const Lanes half { 0.5f, 0.5f, 0.5f, 0.5f };
    // The delayed paths' previous outputs, moved to lanes 0 and 2.
    Lanes d0 = pick<1, 1, 3, 3> (delayed0, delayed0), d1 = pick<1, 1, 3, 3> (delayed1, delayed1);
    for (int i = 0; i < n; ++i)
    {
        const Lanes inL = loadLanes (l + 4 * i), inR = loadLanes (r + 4 * i);
        // Takes samples 4i and 4i + 1 of both channels, the earlier of the two pairs this pass
        // reduces. The later pair has to follow it through the same chain.
        const Lanes ya = second.run (pick<0, 1, 4, 5> (inL, inR));
        // Lanes 1 and 3 of this sum mean nothing and are dropped by the later picks.
        const Lanes a = (d1 + ya) * half;
        const Lanes yb = second.run (pick<2, 3, 6, 7> (inL, inR));
        // The previous delayed output is now the one just computed in ya, so it is used directly
        // and d1 is set from yb for the next pass.
        const Lanes b = (pick<1, 1, 3, 3> (ya, ya) + yb) * half;
        d1 = pick<1, 1, 3, 3> (yb, yb);
        // Puts the second stage's two results in time order per channel, a as the even and b as
        // the odd input of the first stage.
        const Lanes y = first.run (pick<0, 4, 2, 6> (a, b));
        const Lanes out = (d0 + y) * half;
        d0 = pick<1, 1, 3, 3> (y, y);
        outL[i] = out[0];
        outR[i] = out[2];
    }
    first.store (state0, true);
    second.store (state1, true);
    // Moves the values back to lanes 1 and 3, where the single-stage kernels look for them, so a
    // mono block can follow a stereo one without losing the history.
    delayed0[1] = d0[0];
    delayed0[3] = d0[2];
    delayed1[1] = d1[0];
    delayed1[3] = d1[2];
}

// Each kernel also in a copy built for AVX, chosen where the processor has
// it: the same four-lane arithmetic (no fused multiply-add), so the same
// samples, in three-operand instructions that need no register copies.
template <int N>
void upKernel (std::vector<Lanes>& state, const std::vector<Lanes>& c, const float* l, const float* r, float* outL,
               float* outR, int n, bool stereo) noexcept
{
    upBody<N> (state, c, l, r, outL, outR, n, stereo);
}

template <int N>
NDSP_AVX_BUILD void upKernelAvx (std::vector<Lanes>& state, const std::vector<Lanes>& c, const float* l, const float* r,
                                 float* outL, float* outR, int n, bool stereo) noexcept
{
    // The shared body is forced inline, so it is compiled with this function's instruction set and
    // not as a separate baseline function.
    upBody<N> (state, c, l, r, outL, outR, n, stereo);
}

template <int N>
void downKernel (std::vector<Lanes>& state, const std::vector<Lanes>& c, Lanes& delayed, const float* l, const float* r,
                 float* outL, float* outR, int n, bool stereo) noexcept
{
    downBody<N> (state, c, delayed, l, r, outL, outR, n, stereo);
}

template <int N>
NDSP_AVX_BUILD void downKernelAvx (std::vector<Lanes>& state, const std::vector<Lanes>& c, Lanes& delayed, const float* l,
                                   const float* r, float* outL, float* outR, int n, bool stereo) noexcept
{
    downBody<N> (state, c, delayed, l, r, outL, outR, n, stereo);
}

using UpKernel = decltype (&upKernel<1>);
using DownKernel = decltype (&downKernel<1>);

// Entry 0 is the run-time-length kernel and entry k the one for k sections: the sequence 0 to 11
// becomes 1 to 12, which makes 13 entries.
template <size_t... I>
constexpr std::array<UpKernel, sizeof...(I) + 1> upKernels (std::index_sequence<I...>, bool avx)
{
    return avx ? std::array<UpKernel, sizeof...(I) + 1> { &upKernelAvx<0>, &upKernelAvx<(int) I + 1>... }
               : std::array<UpKernel, sizeof...(I) + 1> { &upKernel<0>, &upKernel<(int) I + 1>... };
}

template <size_t... I>
constexpr std::array<DownKernel, sizeof...(I) + 1> downKernels (std::index_sequence<I...>, bool avx)
{
    return avx ? std::array<DownKernel, sizeof...(I) + 1> { &downKernelAvx<0>, &downKernelAvx<(int) I + 1>... }
               : std::array<DownKernel, sizeof...(I) + 1> { &downKernel<0>, &downKernel<(int) I + 1>... };
}

constexpr auto upTable = upKernels (std::make_index_sequence<maxFixedSections>(), false);
constexpr auto downTable = downKernels (std::make_index_sequence<maxFixedSections>(), false);
// Without an AVX build this table holds the baseline kernels, so the choice between tables needs
// no special case.
constexpr auto upTableAvx = upKernels (std::make_index_sequence<maxFixedSections>(), NDSP_HAS_AVX_BUILD != 0);
constexpr auto downTableAvx = downKernels (std::make_index_sequence<maxFixedSections>(), NDSP_HAS_AVX_BUILD != 0);

template <int N0, int N1>
void upPairKernel (std::vector<Lanes>& state0, const std::vector<Lanes>& c0, std::vector<Lanes>& state1,
                   const std::vector<Lanes>& c1, const float* l, const float* r, float* outL, float* outR, int n) noexcept
{
    upPairBody<N0, N1> (state0, c0, state1, c1, l, r, outL, outR, n);
}

template <int N0, int N1>
NDSP_AVX_BUILD void upPairKernelAvx (std::vector<Lanes>& state0, const std::vector<Lanes>& c0, std::vector<Lanes>& state1,
                                     const std::vector<Lanes>& c1, const float* l, const float* r, float* outL, float* outR,
                                     int n) noexcept
{
    upPairBody<N0, N1> (state0, c0, state1, c1, l, r, outL, outR, n);
}

template <int N0, int N1>
void downPairKernel (std::vector<Lanes>& state0, const std::vector<Lanes>& c0, Lanes& delayed0, std::vector<Lanes>& state1,
                     const std::vector<Lanes>& c1, Lanes& delayed1, const float* l, const float* r, float* outL, float* outR,
                     int n) noexcept
{
    downPairBody<N0, N1> (state0, c0, delayed0, state1, c1, delayed1, l, r, outL, outR, n);
}

template <int N0, int N1>
NDSP_AVX_BUILD void downPairKernelAvx (std::vector<Lanes>& state0, const std::vector<Lanes>& c0, Lanes& delayed0,
                                       std::vector<Lanes>& state1, const std::vector<Lanes>& c1, Lanes& delayed1,
                                       const float* l, const float* r, float* outL, float* outR, int n) noexcept
{
    downPairBody<N0, N1> (state0, c0, delayed0, state1, c1, delayed1, l, r, outL, outR, n);
}

using UpPairKernel = decltype (&upPairKernel<1, 1>);
using DownPairKernel = decltype (&downPairKernel<1, 1>);

// Two-stage kernels for stages of pairMin to pairMax sections each (the
// oversampler's 4x designs among them); other designs run stage by stage.
constexpr int pairMin = 2, pairMax = 5, pairSpan = pairMax - pairMin + 1;

// A table index's section counts of the first and the second stage.
constexpr int firstOf (size_t index)
{
    // With pairSpan = 4, index 6 gives 2 + 6 / 4 = 3 sections in the first stage, and secondOf
    // gives 2 + 6 % 4 = 4 in the second.
    return pairMin + (int) index / pairSpan;
}

constexpr int secondOf (size_t index)
{
    return pairMin + (int) index % pairSpan;
}

template <size_t... I>
constexpr std::array<UpPairKernel, sizeof...(I)> upPairKernels (std::index_sequence<I...>, bool avx)
{
    return avx ? std::array<UpPairKernel, sizeof...(I)> { &upPairKernelAvx<firstOf (I), secondOf (I)>... }
               : std::array<UpPairKernel, sizeof...(I)> { &upPairKernel<firstOf (I), secondOf (I)>... };
}

template <size_t... I>
constexpr std::array<DownPairKernel, sizeof...(I)> downPairKernels (std::index_sequence<I...>, bool avx)
{
    return avx ? std::array<DownPairKernel, sizeof...(I)> { &downPairKernelAvx<firstOf (I), secondOf (I)>... }
               : std::array<DownPairKernel, sizeof...(I)> { &downPairKernel<firstOf (I), secondOf (I)>... };
}

constexpr auto upPairTable = upPairKernels (std::make_index_sequence<pairSpan * pairSpan>(), false);
constexpr auto downPairTable = downPairKernels (std::make_index_sequence<pairSpan * pairSpan>(), false);
constexpr auto upPairTableAvx = upPairKernels (std::make_index_sequence<pairSpan * pairSpan>(), NDSP_HAS_AVX_BUILD != 0);
constexpr auto downPairTableAvx = downPairKernels (std::make_index_sequence<pairSpan * pairSpan>(), NDSP_HAS_AVX_BUILD != 0);

// The table index for two stages' section counts, or -1 without a kernel.
int pairFor (size_t first, size_t second) noexcept
{
    const auto inRange = [] (size_t k) { return k >= (size_t) pairMin && k <= (size_t) pairMax; };
    if (! inRange (first) || ! inRange (second))
        return -1;
    // The inverse of firstOf and secondOf, and it has to stay so, or a kernel would run with the
    // wrong section counts: 3 and 4 sections give 1 * 4 + 2 = 6.
    return ((int) first - pairMin) * pairSpan + ((int) second - pairMin);
}

const auto& upKernelsFor (bool wide) noexcept
{
    // Both tables have the same type, so this yields a reference to one of them and copies
    // nothing.
    return wide && hasWideVectors() ? upTableAvx : upTable;
}

const auto& downKernelsFor (bool wide) noexcept
{
    return wide && hasWideVectors() ? downTableAvx : downTable;
}

size_t kernelFor (size_t sections) noexcept
{
    // A design of 13 sections maps to entry 0, which reads its length from the coefficients.
    return sections <= (size_t) maxFixedSections ? sections : 0;
}

// The framework snaps each state below 1e-8 to zero after every block.
void snap (std::vector<Lanes>& state) noexcept
{
    // Keeps a decaying tail from sinking into subnormal floats, which many processors handle
    // slowly. As it runs between blocks, the block length can affect the very smallest values.
    for (auto& s : state)
        for (int lane = 0; lane < 4; ++lane)
        {
            float x = s[lane];
            juce::dsp::util::snapToZero (x);
            s[lane] = x;
        }
}
} // namespace

void HalfBandIirCascade::prepare (int channels, const std::vector<StageSpec>& specs, int maxBlockSize)
{
    numChannels = clampChannels (channels);
    stages.assign (specs.size(), {});
    factor = 1;
    // At least one sample, so the buffers have a size even for a block size of zero or less.
    int samples = std::max (maxBlockSize, 1);

    // The framework's object for the same stages reports the latency: the
    // same float sums of each stage's phase delay, then its compensation.
    juce::dsp::Oversampling<float> reference ((size_t) numChannels);
    // Keeps the reference's figure free of its own compensation, which is worked out below and
    // would otherwise be counted twice.
    reference.setUsingIntegerLatency (false);

    for (size_t s = 0; s < specs.size(); ++s)
    {
        const auto& spec = specs[s];
        auto& st = stages[s];
        const auto [upDirect, upDelayed] = sectionCoefficients (spec.transitionUp, spec.stopbandUpDb);
        const auto [downDirect, downDelayed] = sectionCoefficients (spec.transitionDown, spec.stopbandDownDb);
        st.up.coefficients = laneCoefficients (upDirect, upDelayed);
        st.down.coefficients = laneCoefficients (downDirect, downDelayed);
        jassert (st.up.coefficients.size() <= 64 && st.down.coefficients.size() <= 64);
        // One state per coefficient set, because a chain loads and stores both by the same index.
        st.up.state.assign (st.up.coefficients.size(), Lanes {});
        st.down.state.assign (st.down.coefficients.size(), Lanes {});
        samples *= 2;
        // Two channels even for mono, since the kernels write a second output in every case. A
        // block size of 512 gives buffers of 1024 and then 2048 samples.
        st.output.setSize (2, samples);
        factor *= 2;
        reference.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, spec.transitionUp,
                                        spec.stopbandUpDb, spec.transitionDown, spec.stopbandDownDb);
    }

    const float uncompensated = specs.empty() ? 0.0f : reference.getLatencyInSamples();
    delay.setDelay (FractionalDelay::compensationFor (uncompensated));
    latency = uncompensated + delay.getDelay();
    // Must come after the sizing: setSize leaves new samples undefined by default, and reset
    // clears them.
    reset();
}

// Clears signal history but keeps designs, sizes and latency, and allocates nothing. Zero state is
// also what the padded sections need in order to pass their input through.
void HalfBandIirCascade::reset() noexcept
{
    for (auto& st : stages)
    {
        for (auto* d : { &st.up, &st.down })
            std::fill (d->state.begin(), d->state.end(), Lanes {});
        st.downDelay = Lanes {};
        // Down-sampling reads the last of these buffers, so it gets silence if no block has been
        // up-sampled since.
        st.output.clear();
    }
    delay.reset();
}

juce::dsp::AudioBlock<float> HalfBandIirCascade::processSamplesUp (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    const int chans = std::min ((int) block.getNumChannels(), numChannels);
    int n = (int) block.getNumSamples();
    // Refuses a block longer than prepared for: with a maximum of 512 the first buffer holds 1024,
    // and 513 samples would need 1026. Later buffers grow by the same factor, so this one test
    // covers them. The caller gets an empty view and the filter state stays as it was.
    if (stages.empty() || chans <= 0 || 2 * n > stages.front().output.getNumSamples())
        return {};

    const bool stereo = chans > 1;
    if (stereo && stages.size() == 2)
    {
        auto& first = stages[0].up;
        auto& second = stages[1].up;
        const int pair = pairFor (first.coefficients.size(), second.coefficients.size());
        if (pair >= 0)
        {
            auto& out = stages[1].output;
            const auto& table = wide && hasWideVectors() ? upPairTableAvx : upPairTable;
            // Writes straight to the second stage's buffer; the first stage's is left untouched on
            // this route.
            table[(size_t) pair](first.state, first.coefficients, second.state, second.coefficients, block.getChannelPointer (0),
                                 block.getChannelPointer (1), out.getWritePointer (0), out.getWritePointer (1), n);
            snap (first.state);
            snap (second.state);
            return juce::dsp::AudioBlock<float> (out.getArrayOfWritePointers(), (size_t) chans, (size_t) (4 * n));
        }
    }
    for (size_t s = 0; s < stages.size(); ++s)
    {
        auto& st = stages[s];
        const float* l = s == 0 ? block.getChannelPointer (0) : stages[s - 1].output.getReadPointer (0);
        const float* r = ! stereo ? l : s == 0 ? block.getChannelPointer (1) : stages[s - 1].output.getReadPointer (1);
        // A mono block's second lanes run on a copy of the first channel into
        // the unused second output channel.
        upKernelsFor (wide)[kernelFor (st.up.coefficients.size())](st.up.state, st.up.coefficients, l, r, st.output.getWritePointer (0),
                                                        st.output.getWritePointer (1), n, stereo);
        snap (st.up.state);
        // This stage's outputs are the next one's inputs: 100 samples become 200, then 400.
        n *= 2;
    }
    auto& last = stages.back().output;
    // The view spans the channels really processed, which hides a mono block's duplicate second
    // channel.
    return juce::dsp::AudioBlock<float> (last.getArrayOfWritePointers(), (size_t) chans, (size_t) n);
}

// The block supplies the length and channel count and receives the result; its incoming samples
// are not read. The input is the last stage's buffer, as filled by processSamplesUp and possibly
// changed since through its view.
void HalfBandIirCascade::processSamplesDown (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int chans = std::min ((int) block.getNumChannels(), numChannels);
    const int n = (int) block.getNumSamples();
    if (stages.empty() || chans <= 0 || 2 * n > stages.front().output.getNumSamples())
        return;

    const bool stereo = chans > 1;
    // Looked up apart from the up-sampling pair, because the down designs can have other section
    // counts. One direction may run paired while the other goes stage by stage, on separate
    // states.
    const int pair = stereo && stages.size() == 2
                         ? pairFor (stages[0].down.coefficients.size(), stages[1].down.coefficients.size())
                         : -1;
    if (pair >= 0)
    {
        auto& first = stages[0];
        auto& second = stages[1];
        const auto& table = wide && hasWideVectors() ? downPairTableAvx : downPairTable;
        table[(size_t) pair](first.down.state, first.down.coefficients, first.downDelay, second.down.state,
                             second.down.coefficients, second.downDelay, second.output.getReadPointer (0),
                             second.output.getReadPointer (1), block.getChannelPointer (0), block.getChannelPointer (1), n);
        snap (second.down.state);
        snap (first.down.state);
    }
    // Runs from the highest rate to the lowest, and starts at -1 to skip the loop when the pair
    // kernel has done the work.
    for (int s = pair >= 0 ? -1 : (int) stages.size() - 1; s >= 0; --s)
    {
        auto& st = stages[(size_t) s];
        // Stage s delivers n * 2^s samples: for n = 100 and two stages, stage 1 makes 200 from 400
        // and stage 0 makes 100 from those 200.
        const int outputs = n << s;
        // An intermediate result overwrites what up-sampling left in the lower stage's buffer,
        // which is no longer needed by then.
        float* outL = s == 0 ? block.getChannelPointer (0) : stages[(size_t) s - 1].output.getWritePointer (0);
        // A mono block's second lanes run on a copy of the first channel into
        // this stage's unused second channel.
        float* outR = ! stereo ? st.output.getWritePointer (1)
                    : s == 0  ? block.getChannelPointer (1)
                              : stages[(size_t) s - 1].output.getWritePointer (1);
        const float* l = st.output.getReadPointer (0);
        const float* r = stereo ? st.output.getReadPointer (1) : l;
        downKernelsFor (wide)[kernelFor (st.down.coefficients.size())](st.down.state, st.down.coefficients, st.downDelay, l, r,
                                                            outL, outR, outputs, stereo);
        snap (st.down.state);
    }

    float* channels[2] = { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    // The compensation runs once, at the base rate, after all stages. The latency reported for the
    // cascade already includes it, so leaving it out would put the output out of step with that
    // figure.
    delay.process (channels, std::min (chans, 2), n);
}
} // namespace ndsp

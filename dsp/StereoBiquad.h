#pragma once

#include "Iir.h"
#include "Simd.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>

namespace ndsp
{
// Second-order sections on up to two channels with their state in registers:
// a cascade runs sample by sample through every section of both channels in
// one pass, so the sections' recursions overlap instead of each waiting for
// the previous channel or section to finish the block. The arithmetic is
// IirSection's (the framework's, to the bit).
namespace cascade
{
// Per section: left s1, s2, right s1, s2.
using Memory = std::array<float, 4>;

using IntLanes = int __attribute__ ((vector_size (16)));

// Four lanes picked from two vectors, a's numbered 0-3 and b's 4-7. The
// values move unchanged.
template <int i, int j, int k, int l>
FloatLanes pickLanes (FloatLanes a, FloatLanes b) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (a, b, i, j, k, l);
#else
    return __builtin_shuffle (a, b, IntLanes { i, j, k, l });
#endif
}

// An even number of sections on two channels as a wavefront: at step t
// section k works on sample t - k, so all of them (two per vector, channels
// in lane pairs) step at once instead of each waiting for the one before.
// Per lane it is the same arithmetic on the same values as section after
// section; the first and last N - 1 steps leave the sections with no sample
// yet (or any more) untouched.
template <size_t N>
NDSP_WIDE_VECTORS void runWavefront (const std::array<IirSection::Taps, N>& taps, std::array<Memory, N>& m, float* l,
                                     float* r, int numSamples) noexcept
{
    static_assert (N % 2 == 0);
    constexpr size_t V = N / 2;
    std::array<FloatLanes, V> b0, b1, b2, a1, a2, s1, s2, y;
    for (size_t j = 0; j < V; ++j)
    {
        const auto& p = taps[2 * j];
        const auto& q = taps[2 * j + 1];
        b0[j] = FloatLanes { p.b0, p.b0, q.b0, q.b0 };
        b1[j] = FloatLanes { p.b1, p.b1, q.b1, q.b1 };
        b2[j] = FloatLanes { p.b2, p.b2, q.b2, q.b2 };
        a1[j] = FloatLanes { p.a1, p.a1, q.a1, q.a1 };
        a2[j] = FloatLanes { p.a2, p.a2, q.a2, q.a2 };
        const auto& u = m[2 * j];
        const auto& v = m[2 * j + 1];
        s1[j] = FloatLanes { u[0], u[2], v[0], v[2] };
        s2[j] = FloatLanes { u[1], u[3], v[1], v[3] };
        y[j] = FloatLanes {};
    }

    // Sections whose sample lies outside the block keep their state: the
    // lanes of section k are live while 0 <= t - k < numSamples.
    const auto edgeStep = [&] (int t) noexcept
    {
        const FloatLanes in = t < numSamples ? FloatLanes { l[t], r[t], 0.0f, 0.0f } : FloatLanes {};
        std::array<FloatLanes, V> x;
        x[0] = pickLanes<0, 1, 4, 5> (in, y[0]);
        for (size_t j = 1; j < V; ++j)
            x[j] = pickLanes<2, 3, 4, 5> (y[j - 1], y[j]);
        for (size_t j = 0; j < V; ++j)
        {
            const int k0 = t - (int) (2 * j), k1 = k0 - 1;
            const int live0 = k0 >= 0 && k0 < numSamples ? -1 : 0;
            const int live1 = k1 >= 0 && k1 < numSamples ? -1 : 0;
            const IntLanes live { live0, live0, live1, live1 };
            const FloatLanes yj = (b0[j] * x[j]) + s1[j];
            const FloatLanes n1 = (b1[j] * x[j]) - (a1[j] * yj) + s2[j];
            const FloatLanes n2 = (b2[j] * x[j]) - (a2[j] * yj);
            y[j] = yj;
            s1[j] = live != 0 ? n1 : s1[j];
            s2[j] = live != 0 ? n2 : s2[j];
        }
        const int out = t - (int) N + 1;
        if (out >= 0 && out < numSamples)
        {
            l[out] = y[V - 1][2];
            r[out] = y[V - 1][3];
        }
    };

    const int last = numSamples + (int) N - 2;
    const int fullFrom = (int) N - 1, fullTo = numSamples - 1; // every section live
    int t = 0;
    for (; t <= last && t < fullFrom; ++t)
        edgeStep (t);
    for (; t <= fullTo; ++t)
    {
        const FloatLanes in { l[t], r[t], 0.0f, 0.0f };
        std::array<FloatLanes, V> x;
        x[0] = pickLanes<0, 1, 4, 5> (in, y[0]);
        for (size_t j = 1; j < V; ++j)
            x[j] = pickLanes<2, 3, 4, 5> (y[j - 1], y[j]);
        for (size_t j = 0; j < V; ++j)
        {
            y[j] = (b0[j] * x[j]) + s1[j];
            s1[j] = (b1[j] * x[j]) - (a1[j] * y[j]) + s2[j];
            s2[j] = (b2[j] * x[j]) - (a2[j] * y[j]);
        }
        l[t - (int) N + 1] = y[V - 1][2];
        r[t - (int) N + 1] = y[V - 1][3];
    }
    for (; t <= last; ++t)
        edgeStep (t);

    for (size_t j = 0; j < V; ++j)
    {
        m[2 * j] = { s1[j][0], s2[j][0], s1[j][1], s2[j][1] };
        m[2 * j + 1] = { s1[j][2], s2[j][2], s1[j][3], s2[j][3] };
    }
}

template <size_t N>
void run (const std::array<IirSection::Taps, N>& taps, std::array<Memory*, N> memory, float* const* channels,
          int numChannels, int numSamples) noexcept
{
    std::array<Memory, N> m;
    for (size_t k = 0; k < N; ++k)
        m[k] = *memory[k];
    if constexpr (N % 2 == 0)
    {
        if (numChannels >= 2)
        {
            runWavefront (taps, m, channels[0], channels[1], numSamples);
            for (size_t k = 0; k < N; ++k)
                *memory[k] = m[k];
            return;
        }
    }
    if (numChannels >= 2)
    {
        // Both channels in the lanes of one vector (the upper two idle): lane
        // by lane the same arithmetic, half the instructions.
        std::array<FloatLanes, N> b0, b1, b2, a1, a2, s1, s2;
        for (size_t k = 0; k < N; ++k)
        {
            const auto& t = taps[k];
            b0[k] = FloatLanes { t.b0, t.b0, 0.0f, 0.0f };
            b1[k] = FloatLanes { t.b1, t.b1, 0.0f, 0.0f };
            b2[k] = FloatLanes { t.b2, t.b2, 0.0f, 0.0f };
            a1[k] = FloatLanes { t.a1, t.a1, 0.0f, 0.0f };
            a2[k] = FloatLanes { t.a2, t.a2, 0.0f, 0.0f };
            s1[k] = FloatLanes { m[k][0], m[k][2], 0.0f, 0.0f };
            s2[k] = FloatLanes { m[k][1], m[k][3], 0.0f, 0.0f };
        }
        float* l = channels[0];
        float* r = channels[1];
        for (int i = 0; i < numSamples; ++i)
        {
            FloatLanes x { l[i], r[i], 0.0f, 0.0f };
            for (size_t k = 0; k < N; ++k)
            {
                const FloatLanes y = (b0[k] * x) + s1[k];
                s1[k] = (b1[k] * x) - (a1[k] * y) + s2[k];
                s2[k] = (b2[k] * x) - (a2[k] * y);
                x = y;
            }
            l[i] = x[0];
            r[i] = x[1];
        }
        for (size_t k = 0; k < N; ++k)
            m[k] = { s1[k][0], s2[k][0], s1[k][1], s2[k][1] };
    }
    else if (numChannels == 1)
    {
        float* l = channels[0];
        for (int i = 0; i < numSamples; ++i)
        {
            float a = l[i];
            for (size_t k = 0; k < N; ++k)
                a = taps[k].step (a, m[k][0], m[k][1]);
            l[i] = a;
        }
    }
    for (size_t k = 0; k < N; ++k)
        *memory[k] = m[k];
}

// A design's taps: anything but a first- or second-order design passes the
// audio unchanged.
inline IirSection::Taps tapsOf (const juce::dsp::IIR::Coefficients<float>* c) noexcept
{
    if (c == nullptr || (c->getFilterOrder() != 1 && c->getFilterOrder() != 2))
        return {};
    const float* r = c->getRawCoefficients();
    if (c->getFilterOrder() == 1)
        return { r[0], r[1], 0.0f, r[2], 0.0f };
    return { r[0], r[1], r[2], r[3], r[4] };
}
} // namespace cascade

// One second-order design on up to two channels, run sample by sample. The
// framework's block processing rounds small states to zero at the end of
// every block, so its output depends on where the host's blocks end; here
// the audio thread's flush-to-zero mode deals with denormals instead.
class StereoBiquad
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    // Shared by both channels: assign a design with `*state = ...`. Anything
    // but a second-order design passes the audio unchanged.
    Coefficients::Ptr state { new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f) };

    void reset() noexcept { memory = {}; }

    void process (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
    {
        processCascade (std::array { this }, buffer, numChannels);
    }

    // The sections one after another over the buffer, as if each processed
    // it in turn.
    template <size_t N>
    static void processCascade (const std::array<StereoBiquad*, N>& sections, juce::AudioBuffer<float>& buffer,
                                int numChannels) noexcept
    {
        std::array<IirSection::Taps, N> taps;
        std::array<cascade::Memory*, N> memory;
        for (size_t k = 0; k < N; ++k)
        {
            const auto* c = sections[k]->state.get();
            taps[k] = c != nullptr && c->coefficients.size() == 5 ? cascade::tapsOf (c) : IirSection::Taps {};
            memory[k] = &sections[k]->memory;
        }
        cascade::run (taps, memory, buffer.getArrayOfWritePointers(), std::min ({ numChannels, buffer.getNumChannels(), 2 }),
                      buffer.getNumSamples());
    }

private:
    cascade::Memory memory {};
};

// What the framework's duplicated IIR filter
// (ProcessorDuplicator<IIR::Filter<float>, IIR::Coefficients<float>>)
// computes on up to two channels, to the bit: the same steps and the same
// rounding of small states to zero after every block, with both channels'
// recursions (and a cascade's sections) in one pass.
class DuplicatedBiquad
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    // Shared by both channels: assign a design with `*state = ...`.
    Coefficients::Ptr state { new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f) };

    void prepare (const juce::dsp::ProcessSpec&) noexcept { reset(); }
    void reset() noexcept { memory = {}; }

    // The first two channels of the block; a bypassed context's output is its input.
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
    {
        if (context.isBypassed)
            return;
        auto& block = context.getOutputBlock();
        processCascade (std::array { this }, block);
    }

    template <size_t N>
    static void processCascade (const std::array<DuplicatedBiquad*, N>& sections, juce::dsp::AudioBlock<float> block) noexcept
    {
        std::array<IirSection::Taps, N> taps;
        std::array<cascade::Memory*, N> memory;
        for (size_t k = 0; k < N; ++k)
        {
            taps[k] = cascade::tapsOf (sections[k]->state.get());
            memory[k] = &sections[k]->memory;
        }
        const int channels = (int) std::min<size_t> (block.getNumChannels(), 2);
        float* pointers[2] = { channels > 0 ? block.getChannelPointer (0) : nullptr,
                               channels > 1 ? block.getChannelPointer (1) : nullptr };
        cascade::run (taps, memory, pointers, channels, (int) block.getNumSamples());
        for (auto* s : sections)
            for (auto& v : s->memory)
                juce::dsp::util::snapToZero (v);
    }

private:
    cascade::Memory memory {};
};
} // namespace ndsp

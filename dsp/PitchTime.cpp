#include "PitchTime.h"

#include "Guard.h"

#include "Maths.h"
#include "Ring.h"
#include "Simd.h"

#if NDSP_HAS_AVX2_BUILD
    #include <immintrin.h>
#endif

namespace ndsp
{

namespace
{
// readStepping's general form, from read j on.
template <int Stride>
NDSP_WIDE_VECTORS void readSteppingFrom (int j, const float* __restrict from, const int* __restrict at,
                                         float* __restrict out, int n) noexcept
{
    for (; j + 8 <= n; j += 8)
    {
        const int first = at[j];
        bool stepping = true;
        for (int u = 0; u < 8; ++u)
            stepping &= at[j + u] == first + Stride * u;
        if (stepping)
            for (int u = 0; u < 8; ++u)
                out[j + u] = from[first + Stride * u];
        else
            for (int u = 0; u < 8; ++u)
                out[j + u] = from[at[j + u]];
    }
    for (; j < n; ++j)
        out[j] = from[at[j]];
}

#if NDSP_HAS_AVX2_BUILD
// p[0], p[Stride], ... p[7 Stride] for the octave up's strides: 2 takes every
// other sample of two loads (the second ending on the last read, so no sample
// past it is touched), -1 reverses one load.
template <int Stride>
NDSP_AVX2_BUILD inline __m256 pickStepping (const float* p) noexcept
{
    static_assert (Stride == 2 || Stride == -1);
    if constexpr (Stride == 2)
    {
        // Lanes 0, 2, 4, 6 of the first load and 1, 3, 5, 7 of the second.
        const __m256 low = _mm256_loadu_ps (p), high = _mm256_loadu_ps (p + 7);
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (low, high, 0xd8)), 0xd8));
    }
    else
    {
        return _mm256_permutevar8x32_ps (_mm256_loadu_ps (p - 7), _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
    }
}

// readStepping's eight at a time in AVX2. Returns how many it read.
template <int Stride>
NDSP_AVX2_BUILD int readSteppingWide (const float* from, const int* at, float* out, int n) noexcept
{
    const __m256i steps = _mm256_setr_epi32 (0, Stride, 2 * Stride, 3 * Stride, 4 * Stride, 5 * Stride, 6 * Stride,
                                             7 * Stride);
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        const int first = at[j];
        const __m256i reads = _mm256_loadu_si256 ((const __m256i*) (at + j));
        const __m256i expected = _mm256_add_epi32 (_mm256_set1_epi32 (first), steps);
        if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (reads, expected)) != -1)
        {
            for (int u = 0; u < 8; ++u)
                out[j + u] = from[at[j + u]];
            continue;
        }
        _mm256_storeu_ps (out + j, pickStepping<Stride> (from + first));
    }
    return j;
}

template <int Stride>
NDSP_AVX2_BUILD int readStridedWide (const float* from, float* out, int n) noexcept
{
    int j = 0;
    for (; j + 8 <= n; j += 8)
        _mm256_storeu_ps (out + j, pickStepping<Stride> (from + Stride * j));
    return j;
}
#endif

// out[j] = from[Stride x j].
template <int Stride>
NDSP_WIDE_VECTORS void readStridedFrom (int j, const float* from, float* __restrict out, int n) noexcept
{
    for (; j < n; ++j)
        out[j] = from[Stride * j];
}

template <int Stride>
void readStrided (const float* from, float* out, int n) noexcept
{
    int j = 0;
#if NDSP_HAS_AVX2_BUILD
    if (hasAvx2())
        j = readStridedWide<Stride> (from, out, n);
#endif
    readStridedFrom<Stride> (j, from, out, n);
}

// out[j] = from[at[j]], the values read whole. Where eight reads in a row step
// by Stride they come from plain loads picked apart; the rest one by one.
template <int Stride>
void readStepping (const float* from, const int* at, float* out, int n) noexcept
{
    int j = 0;
#if NDSP_HAS_AVX2_BUILD
    if (hasAvx2())
        j = readSteppingWide<Stride> (from, at, out, n);
#endif
    readSteppingFrom<Stride> (j, from, at, out, n);
}

#if NDSP_HAS_AVX2_BUILD
// Eight reads of readLinearAll at a time. Where the eight and the samples
// after them lie within sixteen in a row short of the ring's end (as a slowly
// swept delay's do), they are picked out of two plain loads rather than
// gathered; others are read one by one. readLinear's arithmetic throughout.
NDSP_AVX2_BUILD int readNearWide (const float* ring, int length, const float* positions, float* out, int n) noexcept
{
    const __m256i len = _mm256_set1_epi32 (length), last = _mm256_set1_epi32 (length - 1);
    const __m256i one = _mm256_set1_epi32 (1), seven = _mm256_set1_epi32 (7), fourteen = _mm256_set1_epi32 (14);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 p = _mm256_loadu_ps (positions + i);
        __m256i i0 = _mm256_cvttps_epi32 (p);
        const __m256 frac = _mm256_sub_ps (p, _mm256_cvtepi32_ps (i0));
        i0 = _mm256_sub_epi32 (i0, _mm256_and_si256 (_mm256_cmpgt_epi32 (i0, last), len));
        const int base = _mm256_cvtsi256_si32 (i0);
        const __m256i fromA = _mm256_sub_epi32 (i0, _mm256_set1_epi32 (base));
        const __m256i outside = _mm256_or_si256 (_mm256_cmpgt_epi32 (fromA, fourteen),
                                                 _mm256_cmpgt_epi32 (_mm256_setzero_si256(), fromA));
        if (! _mm256_testz_si256 (outside, outside) || base > length - 16)
        {
            for (int u = 0; u < 8; ++u)
                out[i + u] = readLinear (ring, length, positions[i + u]);
            continue;
        }
        const __m256i fromB = _mm256_add_epi32 (fromA, one);
        const __m256 low = _mm256_loadu_ps (ring + base), high = _mm256_loadu_ps (ring + base + 8);
        const __m256 a = _mm256_blendv_ps (_mm256_permutevar8x32_ps (low, fromA), _mm256_permutevar8x32_ps (high, fromA),
                                           _mm256_castsi256_ps (_mm256_cmpgt_epi32 (fromA, seven)));
        const __m256 b = _mm256_blendv_ps (_mm256_permutevar8x32_ps (low, fromB), _mm256_permutevar8x32_ps (high, fromB),
                                           _mm256_castsi256_ps (_mm256_cmpgt_epi32 (fromB, seven)));
        _mm256_storeu_ps (out + i, _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), frac)));
    }
    return i;
}
#endif

// readLinearAll (out may be positions), for reads that move about a sample a sample.
void readNear (const float* ring, int length, const float* positions, float* out, int n) noexcept
{
    int i = 0;
#if NDSP_HAS_AVX2_BUILD
    if (hasAvx2())
        i = readNearWide (ring, length, positions, out, n);
#endif
    for (; i < n; ++i)
        out[i] = readLinear (ring, length, positions[i]);
}
} // namespace

//==============================================================================
void PitchShifter::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    windowLength = std::max (2, (int) (0.06 * sampleRate));
    ringLength = 2 * windowLength + 16;
    for (auto& ring : rings)
        ring.assign ((size_t) ringLength, 0.0f);
    writePos = 0;
    phase = 0.0f;

    // The gains process() forms, pi x (a / w) through the kit's sine, at every
    // whole phase a.
    wholeSines.clear();
    if (windowLength % 2 == 0)
    {
        constexpr float pi = juce::MathConstants<float>::pi;
        const auto w = (float) windowLength;
        wholeSines.resize ((size_t) windowLength);
        for (int a = 0; a < windowLength; ++a)
            wholeSines[(size_t) a] = pi * ((float) a / w);
        sinesOfPhaseAngles (wholeSines.data(), windowLength);
    }
}

void PitchShifter::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    phase = 0.0f;
}

NDSP_WIDEST_VECTORS void PitchShifter::process (juce::AudioBuffer<float>& buffer, float mix) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (n <= 0 || numSamples <= 0 || rings[0].empty())
        return;

    constexpr float pi = juce::MathConstants<float>::pi;
    const auto w = (float) windowLength;
    const auto ringLen = (float) ringLength;
    const float step = 1.0f - ratio;
    const float dry = 1.0f - mix;

    for (int offset = 0; offset < numSamples; offset += chunk)
    {
        const int count = std::min (chunk, numSamples - offset);
        const int firstWrite = writePos;

        // The first tap's phase sample by sample; then, in loops without a
        // dependency between samples, the taps' positions and gains.
        // The phase in a local (a store to the member arrays might otherwise
        // change the member, for all the compiler knows) and the usual wraps
        // as selects.
        float ph = phase;
        // Whole phases stay whole under a whole step and the wraps by w.
        const bool onWholeSamples = std::floor (ph) == ph && std::floor (step) == step;
        if (onWholeSamples && std::abs (step) * (float) count < w)
        {
            // There every phase is a whole number (exact in a float), so
            // the loop below gives (a0 + s i) mod w, and within a stretch of
            // less than a window's travel one wrap either way reaches it:
            // the same phases with no dependency from one sample to the next.
            const auto a0 = (int) ph, s = (int) step, length = windowLength;
            const auto wrap = [length] (int a) { return a < 0 ? a + length : (a >= length ? a - length : a); };
            for (int i = 0; i < count; ++i)
                gainsA[(size_t) i] = (float) wrap (a0 + s * i);
            phase = (float) wrap (a0 + s * count);
            if (processWhole (buffer, n, offset, count, firstWrite, mix, s))
            {
                writePos = (firstWrite + count) % ringLength;
                continue;
            }
            ph = phase;
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                gainsA[(size_t) i] = ph;
                ph += step;
                // Within the window the wraps below leave the phase as it
                // is: a branch the processor predicts, so that from one
                // sample to the next the phase waits on its addition alone.
                if (ph >= 0.0f && ph < w) [[likely]]
                    continue;
                ph = ph >= w ? ph - w : (ph < 0.0f ? ph + w : ph);
                if (! (ph >= 0.0f && ph < w)) // ratios beyond a window per sample
                {
                    ph = std::fmod (ph, w);
                    if (ph < 0.0f)
                        ph += w;
                    if (! (ph >= 0.0f && ph < w))
                        ph = 0.0f;
                }
            }
        }
        phase = ph;
        if (onWholeSamples && processWhole (buffer, n, offset, count, firstWrite, mix, (int) step))
        {
            writePos = (firstWrite + count) % ringLength;
            continue;
        }
        // A position w - a with 0 <= a < w needs at most one wrap each way
        // (wrapInto's result: one below zero, or rounded onto the length).
        const auto wrapOnce = [ringLen] (float p) {
            p = p < 0.0f ? p + ringLen : p;
            return p >= ringLen ? p - ringLen : p;
        };
        const auto taps = [&] (int i, int at) {
            const float a = gainsA[(size_t) i];
            float b = a + 0.5f * w;
            if (b >= w)
                b -= w;
            // pi x (a / w) keeps the unity-ratio tap gains exactly 0 and 1.
            gainsA[(size_t) i] = pi * (a / w);
            gainsB[(size_t) i] = pi * (b / w);
            readsA[(size_t) i] = wrapOnce ((float) at - a);
            readsB[(size_t) i] = wrapOnce ((float) at - b);
        };
        if (firstWrite + count <= ringLength)
            for (int i = 0; i < count; ++i)
                taps (i, firstWrite + i);
        else
            for (int i = 0, at = firstWrite; i < count; ++i, at = at + 1 < ringLength ? at + 1 : 0)
                taps (i, at);
        writePos = (firstWrite + count) % ringLength;
        sinesOfPhaseAngles (gainsA.data(), count);
        sinesOfPhaseAngles (gainsB.data(), count);

        // Each channel's ring takes a sample before its taps read. A tap
        // reads at most a window back and never past the sample just
        // written but for a zero fraction (a tap exactly on it), so with the
        // ring longer than a window plus the stretch the stretch can be
        // written first and all its taps read after (in bulk), the same
        // samples to the bit.
        if (count + windowLength < ringLength)
        {
            for (int ch = 0; ch < n; ++ch)
            {
                float* x = buffer.getWritePointer (ch, offset);
                float* ring = rings[(size_t) ch].data();
                const int head = std::min (count, ringLength - firstWrite);
                std::copy (x, x + head, ring + firstWrite);
                std::copy (x + head, x + count, ring);
                readLinearAll (ring, ringLength, readsA.data(), wetA.data(), count);
                readLinearAll (ring, ringLength, readsB.data(), wetB.data(), count);
                for (int i = 0; i < count; ++i)
                {
                    const float wet = wetA[(size_t) i] * gainsA[(size_t) i] + wetB[(size_t) i] * gainsB[(size_t) i];
                    x[i] = x[i] * dry + wet * mix;
                }
            }
            continue;
        }
        for (int ch = 0; ch < n; ++ch)
        {
            float* x = buffer.getWritePointer (ch, offset);
            float* ring = rings[(size_t) ch].data();
            int wp = firstWrite;
            for (int i = 0; i < count; ++i)
            {
                ring[wp] = x[i];
                if (++wp >= ringLength)
                    wp = 0;
                const float wet = readLinear (ring, ringLength, readsA[(size_t) i]) * gainsA[(size_t) i]
                                + readLinear (ring, ringLength, readsB[(size_t) i]) * gainsB[(size_t) i];
                // This form keeps mix 0 and mix 1 bit-exact.
                x[i] = x[i] * dry + wet * mix;
            }
        }
    }
}

template <typename ReadTaps>
[[gnu::always_inline]] inline void PitchShifter::mixTaps (juce::AudioBuffer<float>& buffer, int channels, int offset,
                                                          int count, int firstWrite, float mix, ReadTaps&& readTaps) noexcept
{
    const float dry = 1.0f - mix;
    for (int ch = 0; ch < channels; ++ch)
    {
        float* __restrict x = buffer.getWritePointer (ch, offset);
        float* ring = rings[(size_t) ch].data();
        const int head = std::min (count, ringLength - firstWrite);
        std::copy (x, x + head, ring + firstWrite);
        std::copy (x + head, x + count, ring);
        float* __restrict tapA = wetA.data();
        float* __restrict tapB = wetB.data();
        readTaps (ring, tapA, tapB);
        const float* __restrict gainA = gainsA.data();
        const float* __restrict gainB = gainsB.data();
        for (int i = 0; i < count; ++i)
        {
            const float wet = tapA[i] * gainA[i] + tapB[i] * gainB[i];
            x[i] = x[i] * dry + wet * mix;
        }
    }
}

// The stretch with every tap on a whole sample: the gains looked up, the
// reads plain (a linear read at a zero fraction is the sample itself), the
// stretch written before its taps read as in process(). Returns false, doing
// nothing, where the table or the ring's room does not allow it.
NDSP_WIDEST_VECTORS bool PitchShifter::processWhole (juce::AudioBuffer<float>& buffer, int channels, int offset,
                                                   int count, int firstWrite, float mix, int wholeStep) noexcept
{
    if (wholeSines.empty() || count + windowLength >= ringLength)
        return false;
    const int half = windowLength / 2, w = windowLength, length = ringLength;
    if (wholeStep == -1 && processOctaveRun (buffer, channels, offset, count, firstWrite, mix))
        return true;
    {
        const float* __restrict phases = gainsA.data();
        int* __restrict phaseA = wholePhasesA.data();
        int* __restrict phaseB = wholePhasesB.data();
        int* __restrict readA = wholeReadsA.data();
        int* __restrict readB = wholeReadsB.data();
        for (int i = 0; i < count; ++i)
        {
            const int at = firstWrite + i < length ? firstWrite + i : firstWrite + i - length;
            const auto a = (int) phases[i];
            const int b = a + half < w ? a + half : a + half - w;
            const int fromA = at - a, fromB = at - b;
            readA[i] = fromA < 0 ? fromA + length : fromA;
            readB[i] = fromB < 0 ? fromB + length : fromB;
            phaseA[i] = a;
            phaseB[i] = b;
        }
    }
    // An octave up (a step of -1) reads the sine table backwards and the ring
    // two samples at a time.
    const bool octaveUp = wholeStep == -1;
    const auto readTable = [&] (const int* at, float* out) {
        if (octaveUp)
            readStepping<-1> (wholeSines.data(), at, out, count);
        else
            readWholes (wholeSines.data(), at, out, count);
    };
    const auto readRing = [&] (const float* ring, const int* at, float* out) {
        if (octaveUp)
            readStepping<2> (ring, at, out, count);
        else
            readWholes (ring, at, out, count);
    };
    readTable (wholePhasesA.data(), gainsA.data());
    readTable (wholePhasesB.data(), gainsB.data());

    mixTaps (buffer, channels, offset, count, firstWrite, mix, [&] (const float* ring, float* tapA, float* tapB) {
        readRing (ring, wholeReadsA.data(), tapA);
        readRing (ring, wholeReadsB.data(), tapB);
    });
    return true;
}

// An octave up: between wraps (of the ring's end, either tap's phase or
// read) each tap's gains read the table backwards from the run's first phase
// and its samples the ring two at a time from the run's first read, as
// processWhole's index tables would give them. The stretch goes in such
// runs; returns false, doing nothing, where it would take too many.
NDSP_WIDEST_VECTORS bool PitchShifter::processOctaveRun (juce::AudioBuffer<float>& buffer, int channels, int offset,
                                                       int count, int firstWrite, float mix) noexcept
{
    const int half = windowLength / 2, w = windowLength, length = ringLength;
    // processWhole's indices for the stretch's i-th sample.
    struct Indices
    {
        int at, a, b, readA, readB;
    };
    const auto indices = [&] (int i) {
        const int at = firstWrite + i < length ? firstWrite + i : firstWrite + i - length;
        const auto a = (int) gainsA[(size_t) i];
        const int b = a + half < w ? a + half : a + half - w;
        const int fromA = at - a, fromB = at - b;
        return Indices { at, a, b, fromA < 0 ? fromA + length : fromA, fromB < 0 ? fromB + length : fromB };
    };
    // Writes step by one, phases fall by one and reads rise by two a sample;
    // a wrap anywhere between two samples breaks the line between them.
    const auto straight = [] (const Indices& from, const Indices& to, int k) {
        return to.at == from.at + k && to.a == from.a - k && to.b == from.b - k && to.readA == from.readA + 2 * k
            && to.readB == from.readB + 2 * k;
    };

    // The runs: each the longest straight one from its start.
    constexpr int mostRuns = 32;
    std::array<Indices, mostRuns> firsts;
    std::array<int, mostRuns + 1> starts;
    int runs = 0;
    for (int start = 0; start < count; ++runs)
    {
        if (runs == mostRuns)
            return false;
        const Indices first = indices (start);
        int good = start, bad = count;
        if (! straight (first, indices (count - 1), count - 1 - start))
        {
            bad = count - 1;
            while (bad - good > 1)
            {
                const int mid = good + (bad - good) / 2;
                (straight (first, indices (mid), mid - start) ? good : bad) = mid;
            }
        }
        firsts[(size_t) runs] = first;
        starts[(size_t) runs] = start;
        start = bad == count ? count : good + 1;
    }
    starts[(size_t) runs] = count;

    const auto forRuns = [&] (auto&& fn) {
        for (int r = 0; r < runs; ++r)
            fn (firsts[(size_t) r], starts[(size_t) r], starts[(size_t) r + 1] - starts[(size_t) r]);
    };
    forRuns ([this] (const Indices& first, int start, int n) {
        readStrided<-1> (wholeSines.data() + first.a, gainsA.data() + start, n);
        readStrided<-1> (wholeSines.data() + first.b, gainsB.data() + start, n);
    });
    mixTaps (buffer, channels, offset, count, firstWrite, mix, [&] (const float* ring, float* tapA, float* tapB) {
        forRuns ([&] (const Indices& first, int start, int n) {
            readStrided<2> (ring + first.readA, tapA + start, n);
            readStrided<2> (ring + first.readB, tapB + start, n);
        });
    });
    return true;
}

//==============================================================================
void ModDelay::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    ringLength = std::max (4, (int) (0.2 * sampleRate) + 4);
    for (auto& ring : rings)
        ring.assign ((size_t) ringLength, 0.0f);
    for (auto& lfo : lfos)
        lfo.sampleRate = sampleRate;
    writePos = 0;
    lfos[0].phase = 0.0f;
    lfos[1].phase = 0.25f;
}

void ModDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    lfos[0].phase = 0.0f;
    lfos[1].phase = 0.25f;
}

void ModDelay::followInput (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // While the wet share is off the rings keep taking the input (without
    // feedback), so a later resume plays recent audio, not what preceded the pause.
    const int numSamples = buffer.getNumSamples();
    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < n; ++ch)
            rings[(size_t) ch][(size_t) writePos] = buffer.getSample (ch, i);
        if (++writePos >= ringLength)
            writePos = 0;
    }
}

NDSP_WIDEST_VECTORS void ModDelay::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    if (rings[0].empty())
        return;

    const int n = std::min (buffer.getNumChannels(), numChannels);
    if (mix <= 0.0001f)
    {
        followInput (buffer, n);
        return;
    }

    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    if (n <= 0)
    {
        writePos = (int) ((writePos + numSamples) % ringLength);
        return;
    }

    // A stretch at a time: both channels' LFOs in bulk together (the same
    // values as one at a time), then each channel on its own, its ring in
    // locals.
    const auto ringLen = (float) ringLength;
    const float maxDelay = ringLen - 2.0f;
    const int length = ringLength;
    const float base = baseDelay, sweep = depth, fb = feedback, wet = mix;
    int w = writePos;
    for (int offset = 0; offset < numSamples; offset += lfoChunk)
    {
        const int count = std::min (lfoChunk, numSamples - offset);
        if (n > 1)
            lfos[0].fillTogether (lfos[1], lfoValues[0].data(), lfoValues[1].data(), count);
        else
            lfos[0].fill (lfoValues[0].data(), count);
        // Every read at least count + 2 samples back never meets a sample
        // written in this stretch: the reads then run first, the writes
        // and the mix after (the same samples, in loops without a
        // dependency from one sample to the next).
        const float shortest = juce::jlimit (1.0f, maxDelay, base - sweep);
        const bool readsFirst = shortest >= (float) (count + 2);
        int next = w;
        for (int ch = 0; ch < n; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            float* ring = rings[(size_t) ch].data();
            float* v = lfoValues[(size_t) ch].data();
            int at = w;
            if (readsFirst)
            {
                // The delay as jlimit bounds it, in min and max (the LFO and
                // the settings are finite, so they agree to the bit).
                for (int i = 0; i < count; ++i)
                {
                    const float d = std::min (maxDelay, std::max (1.0f, base + sweep * v[i]));
                    const int from = at + i < length ? at + i : at + i - length;
                    float r = (float) from - d;
                    if (r < 0.0f)
                        r += ringLen;
                    v[i] = r;
                }
                readNear (ring, length, v, v, count);
                float* y = x + offset;
                for (int i = 0; i < count;)
                {
                    const int run = std::min (count - i, length - at);
                    float* to = ring + at;
                    for (int j = 0; j < run; ++j)
                    {
                        const float in = y[i + j];
                        to[j] = in + fb * v[i + j];
                        y[i + j] = (1.0f - wet) * in + wet * v[i + j];
                    }
                    i += run;
                    at = at + run < length ? at + run : 0;
                }
            }
            else
            {
                for (int i = 0; i < count; ++i)
                {
                    const float d = juce::jlimit (1.0f, maxDelay, base + sweep * v[i]);
                    float r = (float) at - d;
                    if (r < 0.0f)
                        r += ringLen;
                    const float read = readLinear (ring, length, r);
                    float& sample = x[offset + i];
                    const float in = sample;
                    ring[at] = in + fb * read;
                    sample = (1.0f - wet) * in + wet * read;
                    if (++at >= length)
                        at = 0;
                }
            }
            next = at;
        }
        w = next;
    }
    writePos = w;
}

//==============================================================================
namespace
{
// The framework chorus's limits: the longest delay the LFO can ask for.
constexpr float chorusMaxDepth = 1.0f, chorusMaxCentreDelayMs = 100.0f, chorusOscVolume = 0.5f, chorusModulationMs = 20.0f;
} // namespace

Chorus::Chorus()
{
    update();
}

void Chorus::prepare (double newSampleRate, int maxBlockSize, int channels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    numChannels = clampChannels (channels);
    const auto longest = std::ceil ((chorusModulationMs * chorusMaxDepth * chorusOscVolume + chorusMaxCentreDelayMs) * sampleRate / 1000.0);
    delay.prepare (numChannels, (int) longest);
    delayTimes.assign ((size_t) std::max (maxBlockSize, 1), 0.0f);
    feedbackGains.assign (delayTimes.size(), 0.0f);
    fractions.assign (delayTimes.size(), 0.0f);
    wholes.assign (delayTimes.size(), 0);
    dry.setSize (numChannels, std::max (maxBlockSize, 1));
    for (auto* s : { &frequency, &oscVolume, &feedbackVolume[0], &feedbackVolume[1], &dryVolume, &wetVolume })
        s->reset (sampleRate, 0.05);
    update();
    reset();
}

void Chorus::reset() noexcept
{
    lastOutput.fill (0.0f);
    delay.reset();
    phase = 0.0f;
    // Settled on the targets, over the same 50 ms ramps.
    for (auto* s : { &frequency, &oscVolume, &feedbackVolume[0], &feedbackVolume[1], &dryVolume, &wetVolume })
        s->setCurrentAndTargetValue (s->getTargetValue());
}

void Chorus::setRate (float hz) noexcept
{
    rate = hz;
    update();
}

void Chorus::setDepth (float newDepth) noexcept
{
    depth = newDepth;
    update();
}

void Chorus::setCentreDelay (float ms) noexcept
{
    centreDelay = juce::jlimit (1.0f, chorusMaxCentreDelayMs, ms);
}

void Chorus::setFeedback (float newFeedback) noexcept
{
    feedback = newFeedback;
    update();
}

void Chorus::setMix (float newMix) noexcept
{
    mix = newMix;
    update();
}

void Chorus::update() noexcept
{
    frequency.setTargetValue (rate);
    oscVolume.setTargetValue (depth * chorusOscVolume);
    const float wet = juce::jlimit (0.0f, 1.0f, mix);
    dryVolume.setTargetValue (1.0f - wet);
    wetVolume.setTargetValue (wet);
    for (auto& v : feedbackVolume)
        v.setTargetValue (feedback);
}

NDSP_WIDE_VECTORS void Chorus::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int chans = std::min (buffer.getNumChannels(), numChannels);
    const int n = std::min (buffer.getNumSamples(), (int) delayTimes.size());
    if (chans <= 0 || n <= 0)
        return;

    // The LFO, from the phase before each advance, scaled by the depth.
    constexpr float twoPi = juce::MathConstants<float>::twoPi, pi = juce::MathConstants<float>::pi;
    const float baseIncrement = twoPi / (float) sampleRate;
    float* d = delayTimes.data();
    const auto advance = [this] (float increment) {
        const float last = phase;
        float next = last + increment;
        while (next >= twoPi)
            next -= twoPi;
        phase = next;
        return last;
    };
    if (frequency.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            d[i] = std::sin (advance (baseIncrement * frequency.getNextValue()) - pi);
    }
    else
    {
        const float increment = baseIncrement * frequency.getNextValue();
        for (int i = 0; i < n; ++i)
            d[i] = std::sin (advance (increment) - pi);
    }
    if (oscVolume.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            d[i] *= oscVolume.getNextValue();
    }
    else
    {
        const float v = oscVolume.getTargetValue();
        for (int i = 0; i < n; ++i)
            d[i] *= v;
    }
    for (int i = 0; i < n; ++i)
    {
        const float ms = std::max (1.0f, chorusModulationMs * d[i] + centreDelay);
        d[i] = (float) (ms * sampleRate / 1000.0);
    }

    for (int ch = 0; ch < chans; ++ch)
        dry.copyFrom (ch, 0, buffer, ch, 0, n);

    // The delay's split once for all channels.
    for (int i = 0; i < n; ++i)
        delay.split (d[i], wholes[(size_t) i], fractions[(size_t) i]);

    for (int ch = 0; ch < chans; ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        auto& fb = feedbackVolume[(size_t) ch];
        float* gains = feedbackGains.data();
        if (fb.isSmoothing())
            for (int i = 0; i < n; ++i)
                gains[i] = fb.getNextValue();
        else
            std::fill (gains, gains + n, fb.getTargetValue());
        const int* whole = wholes.data();
        const float* fraction = fractions.data();
        float last = lastOutput[(size_t) ch];
        auto c = delay.cursor (ch);
        for (int i = 0; i < n; ++i)
        {
            c.push (x[i] - last);
            const float y = c.pop (whole[i], fraction[i]);
            x[i] = y;
            last = y * gains[i];
        }
        delay.keep (ch, c);
        lastOutput[(size_t) ch] = last;
    }

    // The linear mix: the wet share on the delayed signal, the dry share on
    // the copy, then their sum.
    const auto scale = [&] (float* const* channels, Smoothed& volume) {
        if (volume.isSmoothing())
        {
            for (int i = 0; i < n; ++i)
            {
                const float g = volume.getNextValue();
                for (int ch = 0; ch < chans; ++ch)
                    channels[ch][i] *= g;
            }
            return;
        }
        const float g = volume.getTargetValue();
        for (int ch = 0; ch < chans; ++ch)
            juce::FloatVectorOperations::multiply (channels[ch], g, n);
    };
    scale (buffer.getArrayOfWritePointers(), wetVolume);
    scale (dry.getArrayOfWritePointers(), dryVolume);
    for (int ch = 0; ch < chans; ++ch)
        buffer.addFrom (ch, 0, dry, ch, 0, n);
}
} // namespace ndsp

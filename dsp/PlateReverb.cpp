#include "PlateReverb.h"

#include "Guard.h"

#include "Iir.h"
#include "Maths.h"
#include "Ring.h"
#include "Simd.h"

#include <algorithm>
#include <cstring>

namespace ndsp
{
namespace
{
constexpr std::array<double, PlateReverb::numLines> lineSeconds { 0.037, 0.043, 0.053, 0.061 };
constexpr std::array<float, PlateReverb::numLines> lfoRates { 0.71f, 1.13f, 0.53f, 0.97f };
constexpr double returnHighPassHz = 100.0;

// The stereo outputs of a stretch from the four lines' outputs and their sum,
// and the mono mix the shimmer takes. Its own function so that the pointers
// are known apart and the loop vectorises.
inline void writeOutputs (const std::array<float*, PlateReverb::numLines>& lines, const float* __restrict sums,
                          float spread, float* __restrict left, float* __restrict right,
                          float* __restrict toShimmer, int n) noexcept
{
    const float* __restrict y0 = lines[0];
    const float* __restrict y1 = lines[1];
    const float* __restrict y2 = lines[2];
    const float* __restrict y3 = lines[3];
    if (right == nullptr)
    {
        for (int i = 0; i < n; ++i)
        {
            const float mid = 0.5f * sums[i];
            const float side = 0.5f * ((y0[i] + y2[i]) - (y1[i] + y3[i])) * spread;
            const float lOut = (mid + side) * 0.6f;
            left[i] = lOut;
            toShimmer[i] = (lOut + (mid - side) * 0.6f) * 0.5f;
        }
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const float mid = 0.5f * sums[i];
        const float side = 0.5f * ((y0[i] + y2[i]) - (y1[i] + y3[i])) * spread;
        const float lOut = (mid + side) * 0.6f;
        const float rOut = (mid - side) * 0.6f;
        left[i] = lOut;
        right[i] = rOut;
        toShimmer[i] = (lOut + rOut) * 0.5f;
    }
}
// transposeLanes in each half of four vectors of eight at once: two plates'
// four lines. Shuffles only.
inline void transposeHalves (FloatLanes8& a, FloatLanes8& b, FloatLanes8& c, FloatLanes8& d) noexcept
{
    using Mask = int __attribute__ ((vector_size (32)));
    const FloatLanes8 t0 = __builtin_shuffle (a, b, Mask { 0, 8, 1, 9, 4, 12, 5, 13 });
    const FloatLanes8 t1 = __builtin_shuffle (a, b, Mask { 2, 10, 3, 11, 6, 14, 7, 15 });
    const FloatLanes8 t2 = __builtin_shuffle (c, d, Mask { 0, 8, 1, 9, 4, 12, 5, 13 });
    const FloatLanes8 t3 = __builtin_shuffle (c, d, Mask { 2, 10, 3, 11, 6, 14, 7, 15 });
    a = __builtin_shuffle (t0, t2, Mask { 0, 1, 8, 9, 4, 5, 12, 13 });
    b = __builtin_shuffle (t0, t2, Mask { 2, 3, 10, 11, 6, 7, 14, 15 });
    c = __builtin_shuffle (t1, t3, Mask { 0, 1, 8, 9, 4, 5, 12, 13 });
    d = __builtin_shuffle (t1, t3, Mask { 2, 3, 10, 11, 6, 7, 14, 15 });
}
} // namespace

PlateReverb::PlateReverb() = default;

void PlateReverb::prepare (double newSampleRate, int newNumChannels, int maxBlock)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);

    // Room for the longest pre-delay and the sample after it.
    int ringSize = 4;
    while (ringSize < (int) (0.2 * sampleRate) + 10)
        ringSize <<= 1;
    predelayRing.assign ((size_t) ringSize, 0.0f);
    predelayMask = ringSize - 1;

    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        const int samples = (int) (lineSeconds[k] * sampleRate);
        nominalLengths[k] = samples + 1;
        lines[k].assign ((size_t) samples + 9, 0.0f);
        writePositions[k] = 0;
        dampingStates[k] = 0.0f;
        lfos[k].sampleRate = sampleRate;
        lfos[k].increment = (float) (lfoRates[k] / sampleRate);
    }

    shimmerShifter.prepare (sampleRate, 2);
    shimmerShifter.setRatio (2.0f);
    shimmerLane = 0;

    chunkLength = std::max (maxBlock, 1);
    shimmerBuffer.setSize (1, chunkLength);
    silentLane.assign ((size_t) chunkLength, 0.0f);
    shimmerFeedback.assign ((size_t) chunkLength, 0.0f);
    for (auto& r : readPositions)
        r.assign ((size_t) chunkLength, 0.0f);
    tankInput.assign ((size_t) chunkLength, 0.0f);
    tankSums.assign ((size_t) chunkLength, 0.0f);
    tapIndices.assign ((size_t) chunkLength, 0);

    // Second-order Butterworth high-pass, bilinear with prewarping.
    const double k = std::tan (juce::MathConstants<double>::pi * std::min (returnHighPassHz, 0.45 * sampleRate) / sampleRate);
    const double q = juce::MathConstants<double>::sqrt2 * 0.5;
    const double a0 = 1.0 + k / q + k * k;
    returnCoefs = { (float) (1.0 / a0), (float) (-2.0 / a0), (float) (1.0 / a0), (float) (2.0 * (k * k - 1.0) / a0),
                    (float) ((1.0 - k / q + k * k) / a0) };

    reset();
}

void PlateReverb::reset() noexcept
{
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        std::fill (lines[k].begin(), lines[k].end(), 0.0f);
        writePositions[k] = 0;
        dampingStates[k] = 0.0f;
        lfos[k].phase = 0.0f;
    }
    std::fill (predelayRing.begin(), predelayRing.end(), 0.0f);
    predelayWrite = 0;
    // All its state back to silence, lane 0 is as good as lane 1.
    shimmerShifter.reset();
    shimmerLane = 0;
    shimmerBuffer.clear();
    std::fill (shimmerFeedback.begin(), shimmerFeedback.end(), 0.0f);
    returnState = {};
}

void PlateReverb::processChunk (float* left, float* right, int numSamples) noexcept
{
    numSamples = processTank (left, right, numSamples);
    if (numSamples <= 0)
        return;
    if (sendsShimmer())
        shiftShimmer (numSamples);
    returnShimmer (left, right, numSamples);
}

void PlateReverb::shiftShimmer (int numSamples) noexcept
{
    numSamples = std::clamp (numSamples, 0, chunkLength);
    // Views on the existing memory: no allocation.
    if (shimmerLane == 0)
    {
        juce::AudioBuffer<float> view (shimmerBuffer.getArrayOfWritePointers(), 1, 0, numSamples);
        shimmerShifter.process (view, 1.0f);
        return;
    }
    std::fill (silentLane.begin(), silentLane.begin() + numSamples, 0.0f);
    float* channels[] = { silentLane.data(), shimmerBuffer.getWritePointer (0) };
    juce::AudioBuffer<float> view (channels, 2, numSamples);
    shimmerShifter.process (view, 1.0f);
}

void PlateReverb::takeShimmerShifter (const PitchShifter& shifter, int lane) noexcept
{
    shimmerShifter = shifter;
    shimmerLane = std::clamp (lane, 0, 1);
}

// Its loops also get an eight-lane copy where the processor has them.
NDSP_WIDE_VECTORS int PlateReverb::processTank (float* left, float* right, int numSamples) noexcept
{
    numSamples = beginTank (left, right, numSamples);
    if (numSamples <= 0)
        return 0;
    const int stretch = stretchLength();
    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min (stretch, numSamples - start);
        advancePhases (n);
        modulationSines (n);
        std::array<float*, numLines> y;
        readLines (y, n);
        dampLines (y, n);
        endStretch (y, left, right, start, n);
    }
    return numSamples;
}

// Two plates' tanks, the same to the bit as each one's processTank: every
// step is the same per sample, so both run over stretches short enough for
// either, and their modulation phases and damping recursions step side by
// side in the lanes of one eight-lane vector.
NDSP_WIDE_VECTORS int PlateReverb::processTanks (PlateReverb& a, float* aLeft, float* aRight, PlateReverb& b,
                                                  float* bLeft, float* bRight, int numSamples) noexcept
{
    if (a.chunkLength != b.chunkLength || aLeft == nullptr || bLeft == nullptr || &a == &b || a.lines[0].empty()
        || b.lines[0].empty())
    {
        const int taken = a.processTank (aLeft, aRight, numSamples);
        b.processTank (bLeft, bRight, numSamples);
        return taken;
    }
    // Both prepared with one chunk length: both take the same samples.
    numSamples = a.beginTank (aLeft, aRight, numSamples);
    if (b.beginTank (bLeft, bRight, numSamples) != numSamples || numSamples <= 0)
        return numSamples;
    // Plates prepared at one rate, reset together and run over the same
    // samples since have the same modulation phases (their rates are the same
    // constants): their sines are then worked out once for both.
    const bool samePhases = a.hasSamePhasesAs (b);
    const int stretch = std::min (a.stretchLength(), b.stretchLength());
    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min (stretch, numSamples - start);
        if (samePhases)
        {
            a.advancePhases (n);
            a.modulationSines (n);
            for (size_t k = 0; k < (size_t) numLines; ++k)
            {
                std::copy_n (a.readPositions[k].data(), n, b.readPositions[k].data());
                b.lfos[k].phase = a.lfos[k].phase;
            }
        }
        else
        {
            advancePhases (a, b, n);
            a.modulationSines (n);
            b.modulationSines (n);
        }
        std::array<float*, numLines> ya, yb;
        a.readLines (ya, n);
        b.readLines (yb, n);
        dampLines (a, ya, b, yb, n);
        a.endStretch (ya, aLeft, aRight, start, n);
        b.endStretch (yb, bLeft, bRight, start, n);
    }
    return numSamples;
}

// The tank's input for the whole chunk, through the pre-delay; the samples
// the chunk takes, 0 for none.
NDSP_WIDE_VECTORS int PlateReverb::beginTank (const float* left, const float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples <= 0 || lines[0].empty())
        return 0;
    numSamples = std::min (numSamples, chunkLength);

    // A predelay set at a higher rate than the last prepare still fits the line.
    const float delay = std::min (predelay, (float) (0.2 * sampleRate));
    const int delayWhole = (int) std::floor (delay);
    const float delayFraction = delay - (float) delayWhole;

    // The tank's input for the whole chunk: the mono sum and the shimmer's
    // return, through the pre-delay.
    float* tankIn = tankInput.data();
    {
        const float* feedbackIn = shimmerFeedback.data();
        if (freeze)
            std::fill (tankIn, tankIn + numSamples, 0.0f);
        else if (right != nullptr)
            for (int i = 0; i < numSamples; ++i)
                tankIn[i] = (left[i] + right[i]) * 0.5f + feedbackIn[i];
        else
            for (int i = 0; i < numSamples; ++i)
                tankIn[i] = left[i] + feedbackIn[i];

        // Every read reaches at least one sample back, so a stretch can be
        // written whole and then read, as long as no write of the stretch
        // lands on a sample one of its reads still needs.
        float* ring = predelayRing.data();
        const int mask = predelayMask;
        const int longest = std::max (1, mask - delayWhole);
        int w = predelayWrite;
        for (int start = 0; start < numSamples;)
        {
            const int len = std::min (longest, numSamples - start);
            const int first = (w + 1) & mask;
            const int head = std::min (len, mask + 1 - first);
            std::copy (tankIn + start, tankIn + start + head, ring + first);
            std::copy (tankIn + start + head, tankIn + start + len, ring);
            readBehind (ring, first - delayWhole, mask, delayFraction, tankIn + start, len);
            w = (w + len) & mask;
            start += len;
        }
        predelayWrite = w;
    }

    return numSamples;
}

int PlateReverb::stretchLength() const noexcept
{
    // Every line is read at least (its delay - 4) samples behind its write,
    // so over a stretch shorter than that no read reaches a sample written in
    // the same stretch: each line is then read for the whole stretch at once
    // (these loops vectorise), then written. A stretch of one sample is the
    // plain per-sample order, which tiny sizes at low rates come down to.
    float shortestDelay = (float) nominalLengths[0] * sizeFactor;
    for (size_t k = 1; k < (size_t) numLines; ++k)
        shortestDelay = std::min (shortestDelay, (float) nominalLengths[k] * sizeFactor);
    return std::max (1, (int) shortestDelay - 6);
}

// The four lines' modulation angles for the next n samples, into readPositions.
NDSP_WIDE_VECTORS void PlateReverb::advancePhases (int n) noexcept
{
    static_assert (numLines == 4, "one vector lane per line");
    // The four modulation phases advance in the lanes of one vector (the
    // same steps as SineLfo::next, lane by lane), four samples at a time
    // turned into each line's angles.
    {
        FloatLanes phase { lfos[0].phase, lfos[1].phase, lfos[2].phase, lfos[3].phase };
        const FloatLanes increment { lfos[0].increment, lfos[1].increment, lfos[2].increment, lfos[3].increment };
        float* angles[numLines] = { readPositions[0].data(), readPositions[1].data(), readPositions[2].data(),
                                    readPositions[3].data() };
        const auto advance = [&] {
            const FloatLanes angle = SineLfo::twoPi * phase;
            phase += increment;
            phase = phase >= 1.0f ? phase - 1.0f : phase;
            return angle;
        };
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            FloatLanes a[numLines];
            for (auto& angle : a)
                angle = advance();
            transposeLanes (a[0], a[1], a[2], a[3]);
            for (size_t k = 0; k < (size_t) numLines; ++k)
                std::memcpy (angles[k] + i, &a[k], sizeof (FloatLanes));
        }
        for (; i < n; ++i)
        {
            const FloatLanes angle = advance();
            for (size_t k = 0; k < (size_t) numLines; ++k)
                angles[k][i] = angle[k];
        }
        for (size_t k = 0; k < (size_t) numLines; ++k)
            lfos[k].phase = phase[k];
    }
}

// advancePhases for two plates: a's phases in lanes 0-3, b's in 4-7.
NDSP_WIDE_VECTORS void PlateReverb::advancePhases (PlateReverb& a, PlateReverb& b, int n) noexcept
{
    FloatLanes8 phase { a.lfos[0].phase, a.lfos[1].phase, a.lfos[2].phase, a.lfos[3].phase,
                        b.lfos[0].phase, b.lfos[1].phase, b.lfos[2].phase, b.lfos[3].phase };
    const FloatLanes8 increment { a.lfos[0].increment, a.lfos[1].increment, a.lfos[2].increment, a.lfos[3].increment,
                                  b.lfos[0].increment, b.lfos[1].increment, b.lfos[2].increment, b.lfos[3].increment };
    float* angles[2][numLines];
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        angles[0][k] = a.readPositions[k].data();
        angles[1][k] = b.readPositions[k].data();
    }
    // The angle written in place, not returned: a returned eight-lane vector would
    // change the plain copy's calling convention.
    const auto advance = [&] (FloatLanes8& angle) {
        angle = SineLfo::twoPi * phase;
        phase += increment;
        phase = phase >= 1.0f ? phase - 1.0f : phase;
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        FloatLanes8 t[numLines];
        for (auto& angle : t)
            advance (angle);
        transposeHalves (t[0], t[1], t[2], t[3]);
        for (size_t k = 0; k < (size_t) numLines; ++k)
            for (size_t h = 0; h < 2; ++h)
                std::memcpy (angles[h][k] + i, reinterpret_cast<const float*> (&t[k]) + 4 * h, sizeof (FloatLanes));
    }
    for (; i < n; ++i)
    {
        FloatLanes8 angle;
        advance (angle);
        for (size_t k = 0; k < (size_t) numLines; ++k)
            for (size_t h = 0; h < 2; ++h)
                angles[h][k][i] = angle[4 * h + k];
    }
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        a.lfos[k].phase = phase[k];
        b.lfos[k].phase = phase[4 + k];
    }
}

// The sines of the angles advancePhases left, in place.
// (Sines in float, within 2e-7, moved renders of noise by -84 dB at their
// peaks: the tank keeps such errors.)
void PlateReverb::modulationSines (int n) noexcept
{
    for (auto& r : readPositions)
        sinesOfPhaseAngles (r.data(), n);
}

bool PlateReverb::hasSamePhasesAs (const PlateReverb& other) const noexcept
{
    for (size_t k = 0; k < (size_t) numLines; ++k)
        if (lfos[k].phase != other.lfos[k].phase || lfos[k].increment != other.lfos[k].increment)
            return false;
    return true;
}

// The four lines read at their modulated delays for the next n samples,
// from the sines modulationSines left: y points at each line's outputs.
NDSP_WIDE_VECTORS void PlateReverb::readLines (std::array<float*, numLines>& y, int n) noexcept
{
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        float* r = readPositions[k].data();
        const float base = (float) nominalLengths[k] * sizeFactor;
        const float* line = lines[k].data();
        const int length = (int) lines[k].size();
        const float len = (float) length;
        // In two runs split where the write position wraps, so that each
        // run's loop vectorises. The interpolated read is split the same
        // way: whole index here, the loads below.
        int* whole = tapIndices.data();
        for (int i = 0, w = writePositions[k]; i < n; w = 0)
        {
            const int end = std::min (n, i + length - w);
            const int offset = w - i;
            for (int j = i; j < end; ++j)
            {
                // The delay stays within (0, length), so one wrap either
                // way does what wrapInto would.
                const float lineDelay = std::max (base + 4.0f * r[j], 1.0f);
                const float back = (float) (j + offset) - lineDelay;
                const float wrapped = back < 0.0f ? back + len : back;
                const float position = wrapped >= len ? wrapped - len : wrapped;
                // As readLinear: a position rounded onto length reads index 0.
                const int i0 = (int) position;
                r[j] = position - (float) i0;
                whole[j] = i0 >= length ? i0 - length : i0;
            }
            i = end;
        }
        readLinearSplit (line, length, whole, r, r, n);
        y[k] = r;
    }

}

// The damping of the four lines in the lanes of one vector: their
// recursions run side by side instead of one after another.
NDSP_WIDE_VECTORS void PlateReverb::dampLines (const std::array<float*, numLines>& y, int n) noexcept
{
    const float d = freeze ? 0.0f : damping;
    const float oneMinusD = 1.0f - d;
    // The damping of the four lines in the lanes of one vector: their
    // recursions run side by side instead of one after another.
    {
        FloatLanes state { dampingStates[0], dampingStates[1], dampingStates[2], dampingStates[3] };
        const FloatLanes keep = FloatLanes {} + d, take = FloatLanes {} + oneMinusD;
        // Four samples at a time, turned so that each step takes one
        // sample of every line, and turned back.
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            FloatLanes t[numLines];
            for (size_t k = 0; k < (size_t) numLines; ++k)
                std::memcpy (&t[k], y[k] + i, sizeof (FloatLanes));
            transposeLanes (t[0], t[1], t[2], t[3]);
            for (auto& tap : t)
            {
                state = tap * take + state * keep;
                tap = state;
            }
            transposeLanes (t[0], t[1], t[2], t[3]);
            for (size_t k = 0; k < (size_t) numLines; ++k)
                std::memcpy (y[k] + i, &t[k], sizeof (FloatLanes));
        }
        for (; i < n; ++i)
        {
            const FloatLanes tap { y[0][i], y[1][i], y[2][i], y[3][i] };
            state = tap * take + state * keep;
            for (size_t k = 0; k < (size_t) numLines; ++k)
                y[k][i] = state[k];
        }
        for (size_t k = 0; k < (size_t) numLines; ++k)
            dampingStates[k] = state[k];
    }
}

// dampLines for two plates: a's lines in lanes 0-3, b's in 4-7.
NDSP_WIDE_VECTORS void PlateReverb::dampLines (PlateReverb& a, const std::array<float*, numLines>& ya, PlateReverb& b,
                                               const std::array<float*, numLines>& yb, int n) noexcept
{
    const float da = a.freeze ? 0.0f : a.damping, db = b.freeze ? 0.0f : b.damping;
    FloatLanes8 state { a.dampingStates[0], a.dampingStates[1], a.dampingStates[2], a.dampingStates[3],
                        b.dampingStates[0], b.dampingStates[1], b.dampingStates[2], b.dampingStates[3] };
    const FloatLanes8 keep { da, da, da, da, db, db, db, db };
    const FloatLanes8 take { 1.0f - da, 1.0f - da, 1.0f - da, 1.0f - da, 1.0f - db, 1.0f - db, 1.0f - db, 1.0f - db };
    const std::array<float*, numLines>* ys[2] = { &ya, &yb };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        FloatLanes8 t[numLines];
        for (size_t k = 0; k < (size_t) numLines; ++k)
            for (size_t h = 0; h < 2; ++h)
                std::memcpy (reinterpret_cast<float*> (&t[k]) + 4 * h, (*ys[h])[k] + i, sizeof (FloatLanes));
        transposeHalves (t[0], t[1], t[2], t[3]);
        for (auto& tap : t)
        {
            state = tap * take + state * keep;
            tap = state;
        }
        transposeHalves (t[0], t[1], t[2], t[3]);
        for (size_t k = 0; k < (size_t) numLines; ++k)
            for (size_t h = 0; h < 2; ++h)
                std::memcpy ((*ys[h])[k] + i, reinterpret_cast<const float*> (&t[k]) + 4 * h, sizeof (FloatLanes));
    }
    for (; i < n; ++i)
    {
        const FloatLanes8 tap { ya[0][i], ya[1][i], ya[2][i], ya[3][i], yb[0][i], yb[1][i], yb[2][i], yb[3][i] };
        state = tap * take + state * keep;
        for (size_t k = 0; k < (size_t) numLines; ++k)
        {
            ya[k][i] = state[k];
            yb[k][i] = state[4 + k];
        }
    }
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        a.dampingStates[k] = state[k];
        b.dampingStates[k] = state[4 + k];
    }
}

// The lines' sum, the Householder feedback written into the lines, and the
// outputs of samples [start, start + n) of the chunk.
NDSP_WIDE_VECTORS void PlateReverb::endStretch (const std::array<float*, numLines>& y, float* left, float* right,
                                                int start, int n) noexcept
{
    const float fb = freeze ? 1.0f : feedback;
    const float* tankIn = tankInput.data();
    float* shimmerOut = shimmerBuffer.getWritePointer (0);
    float* sums = tankSums.data();
    const float* p = tankIn + start;
    for (int i = 0; i < n; ++i)
        sums[i] = y[0][i] + y[1][i] + y[2][i] + y[3][i];

    // Householder feedback: each line takes its output less half the sum.
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        float* line = lines[k].data();
        const int length = (int) lines[k].size();
        const float* yk = y[k];
        int w = writePositions[k];
        for (int i = 0; i < n;)
        {
            const int end = std::min (n, i + length - w);
            float* to = line + w;
            for (int j = 0; j < end - i; ++j)
                to[j] = (yk[i + j] + -0.5f * sums[i + j]) * fb + p[i + j];
            w += end - i;
            if (w >= length)
                w = 0;
            i = end;
        }
        writePositions[k] = w;
    }

    writeOutputs (y, sums, width + 0.5f, left + start, right != nullptr ? right + start : nullptr,
                  shimmerOut + start, n);
}

NDSP_WIDE_VECTORS void PlateReverb::returnShimmer (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples <= 0)
        return;
    numSamples = std::min (numSamples, chunkLength);
    const float* shimmerOut = shimmerBuffer.getReadPointer (0);
    if (sendsShimmer())
    {
        // The high-pass's coefficients and state in locals: kept in members,
        // every sample's state went through memory (the outputs might alias it).
        const auto [b0, b1, b2, a1, a2] = returnCoefs;
        float s1 = returnState[0], s2 = returnState[1];
        const float amount = shimmer;
        for (int i = 0; i < numSamples; ++i)
            left[i] += shimmerOut[i] * amount;
        if (right != nullptr)
            for (int i = 0; i < numSamples; ++i)
                right[i] += shimmerOut[i] * amount;
        float* toTank = shimmerFeedback.data();
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = shimmerOut[i] * amount;
            // The return's high-pass, transposed direct form II.
            const float y = b0 * v + s1;
            s1 = b1 * v - a1 * y + s2;
            s2 = b2 * v - a2 * y;
            toTank[i] = 0.45f * y;
        }
        returnState = { s1, s2 };
    }
    else
    {
        std::fill (shimmerFeedback.begin(), shimmerFeedback.begin() + numSamples, 0.0f);
    }
}

NDSP_WIDE_VECTORS void PlateReverb::returnShimmers (PlateReverb& a, float* aLeft, float* aRight, PlateReverb& b,
                                                    float* bLeft, float* bRight, int numSamples) noexcept
{
    numSamples = std::min ({ numSamples, a.chunkLength, b.chunkLength });
    if (! (a.sendsShimmer() && b.sendsShimmer()) || aLeft == nullptr || bLeft == nullptr || numSamples <= 0)
    {
        a.returnShimmer (aLeft, aRight, numSamples);
        b.returnShimmer (bLeft, bRight, numSamples);
        return;
    }

    // Each plate's returned shimmer, as returnShimmer forms it, into its
    // outputs and then into its feedback buffer, where the high-pass runs
    // over it in place.
    PlateReverb* plates[] = { &a, &b };
    float* outputs[2][2] = { { aLeft, aRight }, { bLeft, bRight } };
    for (int k = 0; k < 2; ++k)
    {
        const float* send = plates[k]->shimmerBuffer.getReadPointer (0);
        const float amount = plates[k]->shimmer;
        for (float* out : outputs[k])
            if (out != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    out[i] += send[i] * amount;
        float* v = plates[k]->shimmerFeedback.data();
        for (int i = 0; i < numSamples; ++i)
            v[i] = send[i] * amount;
    }

    // Lanes: a's high-pass, b's, two unused.
    const auto lanes = [&] (size_t c) { return FloatLanes { a.returnCoefs[c], b.returnCoefs[c], 0.0f, 0.0f }; };
    const FloatLanes b0 = lanes (0), b1 = lanes (1), b2 = lanes (2), a1 = lanes (3), a2 = lanes (4);
    FloatLanes s1 { a.returnState[0], b.returnState[0], 0.0f, 0.0f }, s2 { a.returnState[1], b.returnState[1], 0.0f, 0.0f };
    float* toA = a.shimmerFeedback.data();
    float* toB = b.shimmerFeedback.data();
    for (int i = 0; i < numSamples; ++i)
    {
        const FloatLanes v { toA[i], toB[i], 0.0f, 0.0f };
        // The return's high-pass, transposed direct form II.
        const FloatLanes y = b0 * v + s1;
        s1 = b1 * v - a1 * y + s2;
        s2 = b2 * v - a2 * y;
        const FloatLanes fed = 0.45f * y;
        toA[i] = fed[0];
        toB[i] = fed[1];
    }
    a.returnState = { s1[0], s2[0] };
    b.returnState = { s1[1], s2[1] };
}

void PlateReverb::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (n <= 0 || numSamples <= 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = n >= 2 ? buffer.getWritePointer (1) : nullptr;
    for (int start = 0; start < numSamples; start += chunkLength)
        processChunk (left + start, right != nullptr ? right + start : nullptr, std::min (numSamples - start, chunkLength));
}
} // namespace ndsp

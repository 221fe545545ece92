#include "PitchCorrector.h"

#include "Simd.h"

#if defined(__SSE2__)
    #include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>

// Finding the voice's period (YIN on an FFT autocorrelation) and the note it is steered to.
namespace ndsp
{
namespace
{
constexpr float silenceRms = 0.0001f;
constexpr float yinThreshold = 0.15f;
constexpr float yinReject = 0.55f;
constexpr float periodSmoothing = 0.3f;
constexpr float noteAgeSeconds = 0.35f;

int roundHalfAway (float x) noexcept
{
    return (int) std::lround (std::clamp (x, -1.0e6f, 1.0e6f));
}
} // namespace

namespace
{
// The plain sum of (a[j] - b[j])^2 over j < count, accumulated as the
// detector always has: eight float partial sums (lane u takes j = u mod 8),
// the samples past the last eight, then the eight in order. The partial sums
// fit one vector, so the wide copy is the same sums a vector at a time.
NDSP_WIDE_VECTORS float squaredDistance (const float* __restrict a, const float* __restrict b, int count) noexcept
{
    std::array<float, 8> acc {};
    int j = 0;
    for (; j + 8 <= count; j += 8)
        for (int u = 0; u < 8; ++u)
        {
            const float diff = a[j + u] - b[j + u];
            acc[(size_t) u] += diff * diff;
        }
    float d = 0.0f;
    for (; j < count; ++j)
        d += (a[j] - b[j]) * (a[j] - b[j]);
    for (auto v : acc)
        d += v;
    return d;
}
} // namespace

double PitchCorrector::directDifference (int lag) const noexcept
{
    // The plain sum, for the few lags the period is read from.
    const float* a = windowTime.data();
    return squaredDistance (a, a + lag, longestLag);
}

namespace
{
// The head's spectrum times the window's conjugate, bin by bin (no 16-lane
// copy: the compiler would fuse this complex product's multiplies and adds).
NDSP_WIDE_VECTORS void crossSpectrum (float* __restrict h, const float* __restrict w, int bins) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        const float hr = h[2 * k], hi = h[2 * k + 1], wr = w[2 * k], wi = w[2 * k + 1];
        h[2 * k] = hr * wr + hi * wi;
        h[2 * k + 1] = hr * wi - hi * wr;
    }
}

NDSP_WIDEST_VECTORS void square (const float* __restrict x, double* __restrict y, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        y[i] = (double) x[i] * x[i];
}

NDSP_WIDEST_VECTORS void subtract (const double* __restrict a, const double* __restrict b, double* __restrict y,
                                 int count) noexcept
{
    for (int i = 0; i < count; ++i)
        y[i] = a[i] - b[i];
}

// One sum after the other, as a running total adds them.
double sumInOrder (const double* x, int count, double sum) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        sum += x[i];
        sum += x[i + 1];
        sum += x[i + 2];
        sum += x[i + 3];
    }
    for (; i < count; ++i)
        sum += x[i];
    return sum;
}

// d(t) = E(head) + E(window at t) - 2 r(t), the correlation unscaled by the FFT size.
NDSP_WIDEST_VECTORS void combine (double head, const double* __restrict shifted, const float* __restrict r,
                                double twiceOverSize, double* __restrict d, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        d[i] = std::max (0.0, head + shifted[i] - twiceOverSize * r[i]);
}

// Zeroes what an earlier, longer copy left past `length` in a padded buffer.
void copyPadded (const float* from, int length, float* to, int& written) noexcept
{
    std::copy (from, from + length, to);
    if (written > length)
        std::fill (to + length, to + written, 0.0f);
    written = length;
}

// Running sums of x[0..count) after `sum`, each kept in sums: the additions in
// order, four to a loop pass.
double accumulate (const double* __restrict x, double* __restrict sums, int count, double sum) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        sums[i] = sum += x[i];
        sums[i + 1] = sum += x[i + 1];
        sums[i + 2] = sum += x[i + 2];
        sums[i + 3] = sum += x[i + 3];
    }
    for (; i < count; ++i)
        sums[i] = sum += x[i];
    return sum;
}

// Bit u set where lag t + u is a dip under the threshold (nd[t + u] below
// it and below the lag before), for u < 4.
int dipsFrom (const float* nd, int t) noexcept
{
#if defined(__SSE2__)
    const __m128 v = _mm_loadu_ps (nd + t), before = _mm_loadu_ps (nd + t - 1);
    return _mm_movemask_ps (_mm_and_ps (_mm_cmplt_ps (v, _mm_set1_ps (yinThreshold)), _mm_cmpgt_ps (before, v)));
#else
    int dips = 0;
    for (int u = 0; u < 4; ++u)
        dips |= (nd[t + u] < yinThreshold && nd[t + u - 1] > nd[t + u] ? 1 : 0) << u;
    return dips;
#endif
}

// Cumulative-mean-normalised difference over lags [first, first + count).
NDSP_WIDEST_VECTORS void normalise (const double* __restrict d, const double* __restrict sums, float* __restrict nd,
                                  int first, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        nd[i] = sums[i] > 0.0 ? (float) (d[i] * (first + i) / sums[i]) : 1.0f;
}
} // namespace

void PitchCorrector::analyse() noexcept
{
    const int L = longestLag;
    const int length = analysisLength;
    const auto& fft = *correlationFfts[lowLatency ? 1 : 0];
    const int size = fft.size();
    float* nd = normalisedDifference.data();
    const auto& ring = analysedRing();

    // The window, copied in at most two pieces around the ring's end.
    float* x = windowTime.data();
    {
        const auto first = (int) ((writtenCount - length) & ringMask);
        const int part = std::min (length, ringSize - first);
        std::copy (ring.data() + first, ring.data() + first + part, x);
        std::copy (ring.data(), ring.data() + (length - part), x + part);
        if (windowWritten > length)
            std::fill (x + length, x + windowWritten, 0.0f);
        windowWritten = length;
    }

    // The head's energy is where the window's sum passes its first L samples.
    // The rest of that sum and the shifted window's energy, which steps by
    // the sample entering less the one leaving (summed lag by lag in order),
    // both go on from it: the two running sums share one loop, so neither
    // waits on the other's additions.
    double* sq = squares.data();
    square (x, sq, length);
    const double head = sumInOrder (sq, L, 0.0);
    double* steps = energySteps.data();
    subtract (sq + L, sq, steps + 1, L);
    double energy = head, shifted = head;
    {
        const double* entering = sq + L - 1;
        int t = 1;
        for (; t + 3 <= L; t += 4)
        {
            energy += entering[t];
            steps[t] = shifted += steps[t];
            energy += entering[t + 1];
            steps[t + 1] = shifted += steps[t + 1];
            energy += entering[t + 2];
            steps[t + 2] = shifted += steps[t + 2];
            energy += entering[t + 3];
            steps[t + 3] = shifted += steps[t + 3];
        }
        for (; t <= L; ++t)
        {
            energy += entering[t];
            steps[t] = shifted += steps[t];
        }
    }

    if (! (std::sqrt (energy / length) >= silenceRms))
    {
        voiced = false;
        peakLocked = false;
        confidence = 0.0f;
        return;
    }

    // Difference at every lag: d(t) = E(head) + E(window at t) - 2 r(t), with
    // r(t) the correlation of the first L samples with the window at t.
    {
        copyPadded (x, L, headTime.data(), headWritten);
        fft.forward (headTime.data(), headBins.data());
        fft.forward (x, windowBins.data());
        crossSpectrum (headBins.data(), windowBins.data(), size / 2 + 1);
        fft.inverse (headBins.data(), correlationTime.data());

        combine (head, steps + 1, correlationTime.data() + 1, 2.0 / size, differences.data() + 1, L);
    }

    // Cumulative-mean-normalised difference, evaluated only as far as needed
    // (in stretches, so the divisions run side by side).
    nd[0] = 1.0f;
    int computed = 0;
    double runningSum = 0.0;
    auto ensure = [&] (int lag) {
        if (computed >= lag)
            return;
        constexpr int stretch = 32;
        const int first = computed + 1;
        const int upTo = std::min (L, std::max (lag, computed + stretch));
        runningSum = accumulate (differences.data() + first, cumulativeDifferences.data() + first, upTo - computed,
                                 runningSum);
        normalise (differences.data() + first, cumulativeDifferences.data() + first, nd + first, first, upTo - computed);
        computed = upTo;
    };

    // Dips are searched from the shortest lags up, so a pitch above the range is
    // found (and rejected below) rather than mistaken for its sub-octave; four
    // lags a step, the first dip among them taken.
    int tau = -1;
    for (int t = 2; t <= L; t += 4)
    {
        const int lastLag = std::min (t + 3, L);
        ensure (lastLag);
        int dips = dipsFrom (nd, t);
        if (lastLag < t + 3)
            dips &= (1 << (lastLag - t + 1)) - 1;
        if (dips != 0)
        {
            tau = t;
            while ((dips & 1) == 0)
            {
                dips >>= 1;
                ++tau;
            }
            while (tau < L)
            {
                ensure (tau + 1);
                if (! (nd[tau + 1] < nd[tau]))
                    break;
                ++tau;
            }
            break;
        }
    }

    if (tau < 0)
    {
        ensure (L);
        float best = 1.0f;
        for (int t = 2; t <= L; ++t)
            if (nd[t] < best)
            {
                best = nd[t];
                tau = t;
            }
    }

    // The lags the period and confidence are read from get the plain sum.
    if (tau > 0)
    {
        const int last = std::min (tau + 1, computed);
        double sum = tau >= 2 ? cumulativeDifferences[(size_t) (tau - 2)] : 0.0;
        for (int t = std::max (1, tau - 1); t <= last; ++t)
        {
            const double d = directDifference (t);
            sum += d;
            nd[t] = sum > 0.0 ? (float) (d * t / sum) : 1.0f;
        }
    }

    if (tau < 0 || ! (nd[tau] <= yinReject))
    {
        voiced = false;
        peakLocked = false;
        confidence *= 0.5f;
        return;
    }

    double refined = tau;
    if (shortestLag < tau && tau < L)
    {
        ensure (tau + 1);
        const double u = nd[tau - 1], v = nd[tau], w = nd[tau + 1];
        const double den = u + w - 2.0 * v;
        if (std::abs (den) > 1.0e-9)
            refined = tau + 0.5 * (u - w) / den;
    }

    const double frequency = sampleRate / std::max (refined, 1.0);
    if (! (frequency >= lowestFrequency && frequency <= highestFrequency))
    {
        voiced = false;
        peakLocked = false;
        confidence *= 0.5f;
        return;
    }

    voiced = true;
    confidence = std::clamp (1.0f - nd[tau], 0.0f, 1.0f);
    period = (float) refined;
    if (seededFromVoice)
        smoothedPeriod += periodSmoothing * (period - smoothedPeriod);
    else
        smoothedPeriod = period;
    smoothedNote = (float) (69.0 + 12.0 * std::log2 (sampleRate / ((double) smoothedPeriod * 440.0)));
    detectedNote = (float) (69.0 + 12.0 * std::log2 (frequency / 440.0));
    selectTarget();
}

void PitchCorrector::selectTarget() noexcept
{
    float target = 0.0f;
    if (forcedTarget >= 0.0f)
        target = forcedTarget;
    else if (followMidi && (heldNotes[0] | heldNotes[1]) != 0)
        target = heldTarget (roundHalfAway (detectedNote));
    else
        target = snapToScale (detectedNote);

    targetNote = target;
    if (! seededFromVoice)
    {
        outputNote = detectedNote;
        seededFromVoice = true;
    }
    outputNote = target + retuneCoefficient * (outputNote - target);

    if ((int) target == lastTarget)
    {
        noteAge = std::min (1.0f, noteAge + (float) hop / (noteAgeSeconds * (float) sampleRate));
    }
    else
    {
        lastTarget = (int) target;
        noteAge = 0.0f;
    }
    effectiveCorrection = correction * (1.0f - 0.75f * humanize * noteAge);
}

bool PitchCorrector::isHeld (int note) const noexcept
{
    return note >= 0 && note < 128 && ((heldNotes[(size_t) (note >> 6)] >> (note & 63)) & 1u) != 0;
}

float PitchCorrector::heldTarget (int nearest) const noexcept
{
    if (isHeld (nearest))
        return (float) nearest;

    for (int d = 1; d <= 60; ++d)
    {
        const bool below = isHeld (nearest - d);
        const bool above = isHeld (nearest + d);
        if (below && above)
            return (float) (detectedNote > (float) nearest ? nearest + d : nearest - d);
        if (below)
            return (float) (nearest - d);
        if (above)
            return (float) (nearest + d);
    }
    return (float) nearest;
}

bool PitchCorrector::inScale (int note) const noexcept
{
    static constexpr std::array<bool, 12> major { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 };
    static constexpr std::array<bool, 12> minor { 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0 };

    const auto degree = (size_t) (((note - key) % 12 + 12) % 12);
    switch (scale)
    {
        case 1: return major[degree];
        case 2: return minor[degree];
        case 3: return ((customScale >> degree) & 1) != 0;
        default: return true;
    }
}

float PitchCorrector::snapToScale (float note) const noexcept
{
    if (! std::isfinite (note))
        return note;

    const int nearest = roundHalfAway (note);
    if (scale == 0 || (scale == 3 && customScale == 0))
        return (float) nearest;

    // Nearest allowed note to the detected pitch itself (not to its rounded
    // value). Scanning upward, a higher note must be nearer by more than a cent,
    // finer than detection can tell, so the lower note wins a tie. Every
    // non-empty scale has a note within 6 semitones.
    constexpr float tieSemitones = 0.01f;
    int best = nearest;
    float bestDistance = 1.0e9f;
    for (int candidate = nearest - 7; candidate <= nearest + 7; ++candidate)
    {
        if (! inScale (candidate))
            continue;
        const float distance = std::abs ((float) candidate - note);
        if (distance < bestDistance - tieSemitones)
        {
            bestDistance = distance;
            best = candidate;
        }
    }
    return (float) best;
}
} // namespace ndsp

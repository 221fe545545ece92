#include "Dynamics.h"

#include "Maths.h"
#include "Simd.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>

namespace ndsp
{
void KneeCompressor::prepare (double sampleRate, float attackMs, float releaseMs)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    attackCoef = (float) retentionPerSample (0.001 * attackMs, fs);
    releaseCoef = (float) retentionPerSample (0.001 * releaseMs, fs);
    slowReleaseCoef = (float) retentionPerSample (0.004 * releaseMs, fs);
    reset();
}

void KneeCompressor::reset() noexcept
{
    envelopeDb = -120.0f;
    gainReductionDb = 0.0f;
}

void KneeCompressor::setCurve (float newThresholdDb, float ratio, float newKneeDb, float newMakeupDb) noexcept
{
    thresholdDb = newThresholdDb;
    slope = 1.0f / std::max (ratio, 1.0f) - 1.0f;
    kneeDb = std::max (newKneeDb, 0.0f);
    makeupDb = newMakeupDb;
}

float KneeCompressor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int chans = buffer.getNumChannels();
    return process (chans > 0 ? buffer.getWritePointer (0) : nullptr, chans > 1 ? buffer.getWritePointer (1) : nullptr,
                    buffer.getNumSamples());
}

float KneeCompressor::processFollowing (juce::AudioBuffer<float>& buffer, WindowPeakTracker& follow, float depthDb,
                                        float lowestDb, float highestDb) noexcept
{
    const int chans = buffer.getNumChannels();
    float* c0 = chans > 0 ? buffer.getWritePointer (0) : nullptr;
    float* c1 = chans > 1 ? buffer.getWritePointer (1) : nullptr;
    const int n = buffer.getNumSamples();
    if (c0 == nullptr)
        return 0.0f;

    float deepest = 0.0f;
    for (int done = 0; done < n;)
    {
        const int len = std::min (n - done, follow.samplesLeftInWindow());
        thresholdDb = std::clamp (follow.getLevelDb() - depthDb, lowestDb, highestDb);
        float* l = c0 + done;
        float* r = c1 != nullptr ? c1 + done : nullptr;
        follow.push (l, r, len);
        deepest = std::min (deepest, process (l, r, len));
        done += len;
    }
    return deepest;
}

namespace
{
// Floats in the order of their values as integers (both zeros at 0), and back.
int32_t orderOf (float x) noexcept
{
    const auto bits = std::bit_cast<int32_t> (x);
    return bits >= 0 ? bits : -(bits & 0x7fffffff);
}

float floatAt (int32_t order) noexcept
{
    return order >= 0 ? std::bit_cast<float> (order) : std::bit_cast<float> ((int32_t) (-order) | INT32_MIN);
}

// The smallest finite float in [from, to] (as orders) where `holds` is true,
// for a test that is false below some float and true from it on; NaN if none.
template <typename Test>
float firstHolding (int32_t from, int32_t to, Test&& holds) noexcept
{
    if (from > to || ! holds (floatAt (to)))
        return std::numeric_limits<float>::quiet_NaN();
    while (from < to)
    {
        const auto mid = (int32_t) (((int64_t) from + (int64_t) to) >> 1); // floor: from <= mid < to
        if (holds (floatAt (mid)))
            to = mid;
        else
            from = mid + 1;
    }
    return floatAt (from);
}
} // namespace

NDSP_WIDE_VECTORS float KneeCompressor::process (float* c0, float* c1, int numSamples) noexcept
{
    if (c0 == nullptr)
        return 0.0f;

    // dB = 20 log10 x = (20 log10 2) log2 x; gain = 10^(dB / 20) = e^(dB ln 10 / 20).
    constexpr float dbPerOctave = 6.02059991f, nepersPerDb = 0.115129255f;
    // Per chunk: the levels of all its samples first, the detector's
    // recursion sample by sample, then the curve and the gains, vectorised.
    // The arithmetic per sample is the same as in one loop.
    constexpr int chunk = 64;
    float v[chunk];
    const float halfKnee = 0.5f * kneeDb, knee = kneeDb, threshold = thresholdDb, sl = slope, makeup = makeupDb;
    const float twiceKnee = 2.0f * knee;
    const bool kneeOn = halfKnee > 0.0f;
    const float attack = attackCoef, release = releaseCoef, slowRelease = slowReleaseCoef;
    const auto reductionAt = [=] (float e) {
        const float over = e - threshold;
        if (kneeOn && std::abs (over) <= halfKnee)
            return sl * (over + halfKnee) * (over + halfKnee) / twiceKnee;
        return over > halfKnee ? sl * over : 0.0f;
    };

    // The release slows where the curve takes more than 3 dB. Each stretch of
    // the curve (nothing, the knee, the straight line) covers one range of
    // envelopes and falls as the envelope rises (every rounding step keeps
    // that order), so "more than 3 dB" is, found once per call, the
    // envelopes from `slowFrom` up, save those in [gapFrom, gapTo) where
    // the knee's top already is and the line's start not yet is past 3 dB.
    // The recursion then waits on a comparison instead of on the curve.
    const int32_t highest = orderOf (std::numeric_limits<float>::max()), lowest = -highest;
    const float lineFrom = firstHolding (lowest, highest, [=] (float e) { return e - threshold > halfKnee; });
    const int32_t lineOrder = std::isnan (lineFrom) ? highest + 1 : orderOf (lineFrom);
    const float lineSlow = firstHolding (lineOrder, highest, [=] (float e) { return sl * (e - threshold) < -3.0f; });
    float kneeSlow = std::numeric_limits<float>::quiet_NaN();
    if (kneeOn)
    {
        const float kneeFrom = firstHolding (lowest, lineOrder - 1, [=] (float e) { return e - threshold >= -halfKnee; });
        if (! std::isnan (kneeFrom))
            kneeSlow = firstHolding (orderOf (kneeFrom), lineOrder - 1, [&] (float e) { return reductionAt (e) < -3.0f; });
    }
    float slowFrom = lineSlow, gapFrom = std::numeric_limits<float>::quiet_NaN(), gapTo = gapFrom;
    if (! std::isnan (kneeSlow))
    {
        slowFrom = kneeSlow;
        // Only if the line's first envelopes fall short of 3 dB where the knee's last did not.
        if (! std::isnan (lineFrom) && (std::isnan (lineSlow) || lineSlow != lineFrom))
        {
            gapFrom = lineFrom;
            gapTo = lineSlow;
        }
    }
    const auto slowAt = [=] (float e) {
        return e >= slowFrom && ! (e >= gapFrom && ! (e >= gapTo));
    };

    float env = envelopeDb, reduction = gainReductionDb;
    bool slow = reduction < -3.0f;
    float deepest = 0.0f;
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        float* l = c0 + start;
        float* r = c1 != nullptr ? c1 + start : nullptr;
        const auto levelOf = [] (float x) {
            // A non-finite sample must not stick in the detector for good.
            return std::isfinite (x) ? dbPerOctave * log2Approx (std::max (x, 1e-6f)) : 0.0f;
        };
        if (r != nullptr)
            for (int i = 0; i < len; ++i)
                v[i] = levelOf (std::max (std::abs (l[i]), std::abs (r[i])));
        else
            for (int i = 0; i < len; ++i)
                v[i] = levelOf (std::abs (l[i]));

        for (int i = 0; i < len; ++i)
        {
            const float level = v[i];
            const float k = level > env ? attack : (slow ? slowRelease : release);
            env = level + (env - level) * k;
            slow = slowAt (env);
            v[i] = env;
        }

        // The curve at each envelope, eight at a time.
        using Lanes = FloatLanes8;
        using Mask = int __attribute__ ((vector_size (32)));
        constexpr int width = 8;
        const auto takeMagnitude = [] (Lanes& x) {
            Mask bits;
            std::memcpy (&bits, &x, sizeof (x));
            bits &= 0x7fffffff;
            std::memcpy (&x, &bits, sizeof (x));
        };
        const Mask kneeLanes = Mask {} + (kneeOn ? -1 : 0);
        Lanes least = Lanes {};
        int n = 0;
        for (; n + width <= len; n += width)
        {
            Lanes e;
            std::memcpy (&e, v + n, sizeof (e));
            const Lanes over = e - threshold;
            const Lanes q = over + halfKnee;
            const Lanes curved = sl * q * q / twiceKnee;
            const Lanes straight = sl * over;
            Lanes size = over;
            takeMagnitude (size);
            const Lanes taken = (kneeLanes & (size <= halfKnee)) ? curved : (over > halfKnee ? straight : Lanes {});
            least = taken < least ? taken : least;
            const Lanes total = taken + makeup;
            std::memcpy (v + n, &total, sizeof (total));
            reduction = taken[width - 1];
        }
        for (int j = 0; j < width; ++j)
            deepest = std::min (deepest, least[j]);
        for (; n < len; ++n)
        {
            reduction = reductionAt (v[n]);
            deepest = std::min (deepest, reduction);
            v[n] = reduction + makeup;
        }

        const auto gainOf = [] (float totalDb) { return totalDb <= -100.0f ? 0.0f : expApprox (totalDb * nepersPerDb); };
        if (r != nullptr)
            for (int i = 0; i < len; ++i)
            {
                const float gain = gainOf (v[i]);
                l[i] *= gain;
                r[i] *= gain;
            }
        else
            for (int i = 0; i < len; ++i)
                l[i] *= gainOf (v[i]);
    }
    envelopeDb = env;
    gainReductionDb = reduction;
    return deepest;
}

void WindowPeakTracker::prepare (double sampleRate, double windowSeconds, double riseSeconds, double fallSeconds,
                                 float gateDb, float newStartDb)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    windowLength = std::max (1, (int) std::lround (fs * windowSeconds));
    riseCoef = (float) std::exp (-windowLength / (fs * riseSeconds));
    fallCoef = (float) std::exp (-windowLength / (fs * fallSeconds));
    gate = std::pow (10.0f, gateDb / 20.0f);
    startDb = newStartDb;
    reset();
}

void WindowPeakTracker::reset() noexcept
{
    windowFill = 0;
    windowPeak = 0.0f;
    levelDb = startDb;
}

namespace
{
// The largest finite magnitude of [from, to) of one or two channels (linked
// by std::max of their magnitudes, as the scalar loop did), or `peak` if
// larger. Eight running maxima side by side, merged at the end: a maximum of
// non-negative finite values does not depend on the order they come in.
NDSP_WIDE_VECTORS float largestFinite (const float* c0, const float* c1, int from, int to, float peak) noexcept
{
    using Lanes = float __attribute__ ((vector_size (32)));
    using Mask = int __attribute__ ((vector_size (32)));
    constexpr int width = 8;
    const auto takeMagnitude = [] (Lanes& v) {
        Mask bits;
        std::memcpy (&bits, &v, sizeof (v));
        bits &= 0x7fffffff;
        std::memcpy (&v, &bits, sizeof (v));
    };
    Lanes lanes = Lanes {} + peak;
    const Lanes largestFloat = Lanes {} + std::numeric_limits<float>::max();
    int i = from;
    for (; i + width <= to; i += width)
    {
        Lanes x, y;
        std::memcpy (&x, c0 + i, sizeof (x));
        takeMagnitude (x);
        if (c1 != nullptr)
        {
            std::memcpy (&y, c1 + i, sizeof (y));
            takeMagnitude (y);
            x = x < y ? y : x;
        }
        // Not NaN nor infinite: at most the largest float.
        lanes = (x > lanes) & (x <= largestFloat) ? x : lanes;
    }
    for (int j = 0; j < width; ++j)
        peak = lanes[j] > peak ? lanes[j] : peak;
    for (; i < to; ++i)
    {
        const float x = c1 != nullptr ? std::max (std::abs (c0[i]), std::abs (c1[i])) : std::abs (c0[i]);
        if (x > peak && std::isfinite (x))
            peak = x;
    }
    return peak;
}
} // namespace

void WindowPeakTracker::push (const float* c0, const float* c1, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, windowLength - windowFill);
        // Without samples the window takes silence.
        windowPeak = c0 == nullptr ? windowPeak : largestFinite (c0, c1, done, done + n, windowPeak);
        windowFill += n;
        done += n;
        if (windowFill < windowLength)
            break;

        if (windowPeak > gate)
        {
            const float l = 20.0f * std::log10 (windowPeak);
            levelDb = l + (levelDb - l) * (l > levelDb ? riseCoef : fallCoef);
        }
        windowFill = 0;
        windowPeak = 0.0f;
    }
}
} // namespace ndsp

#include "OutputStages.h"

#include "Guard.h"
#include "Iir.h"
#include "Maths.h"
#include "Simd.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace ndsp
{
void StereoWidener::prepare (double sampleRate, int channels)
{
    numChannels = clampChannels (channels);
    midRing.assign ((size_t) (int) (0.03 * sampleRate) + 4, 0.0f);
    delay = (int) (0.012 * sampleRate);
    reset();
}

void StereoWidener::reset() noexcept
{
    std::fill (midRing.begin(), midRing.end(), 0.0f);
    writePos = 0;
    allPass1 = allPass2 = 0.0f;
}

NDSP_WIDE_VECTORS void StereoWidener::process (juce::AudioBuffer<float>& buffer, float widthValue) noexcept
{
    const float width = std::isfinite (widthValue) ? std::clamp (widthValue, 0.0f, 1.0f) : 0.0f;
    if (numChannels < 2 || buffer.getNumChannels() < 2 || width <= 1e-4f || midRing.empty())
        return;

    float* l = buffer.getWritePointer (0);
    float* r = buffer.getWritePointer (1);
    // The state in locals: the block's stores could alias the members, which
    // would send every sample's recursion through memory.
    float* ring = midRing.data();
    const int ringSize = (int) midRing.size(), numSamples = buffer.getNumSamples();
    const float coef = allPassCoef, sideGain = 1.0f + width, delayedGain = 0.45f * width;
    int pos = writePos;
    int readPos = pos - delay;
    if (readPos < 0)
        readPos += ringSize;
    float ap1 = allPass1, ap2 = allPass2;
    // One pass per sample: the all-passes' recursion sets the pace, and the
    // rest (the mid into the ring, the delayed one out, the new sides) rides
    // along in its shadow. Each read lies `delay` behind its write, so a
    // sample written in this run is written before it is read. Runs end where
    // either position wraps.
    for (int i = 0; i < numSamples;)
    {
        const int run = std::min ({ numSamples - i, ringSize - pos, ringSize - readPos });
        float* lp = l + i;
        float* rp = r + i;
        float* to = ring + pos;
        const float* from = ring + readPos;
        for (int j = 0; j < run; ++j)
        {
            const float mid = 0.5f * (lp[j] + rp[j]);
            const float side = 0.5f * (lp[j] - rp[j]);
            to[j] = mid;
            const float q = from[j];
            const float a1 = ap1 - coef * q;
            ap1 = q + coef * a1;
            const float a2 = ap2 - coef * a1;
            ap2 = a1 + coef * a2;
            const float wide = sideGain * side + delayedGain * a2;
            lp[j] = mid + wide;
            rp[j] = mid - wide;
        }
        i += run;
        pos = pos + run < ringSize ? pos + run : 0;
        readPos = readPos + run < ringSize ? readPos + run : 0;
    }
    writePos = pos;
    allPass1 = ap1;
    allPass2 = ap2;
}

//==============================================================================
void SafetyLimiter::prepare (double sampleRate, float newCeiling, double releaseSeconds)
{
    ceiling = newCeiling;
    releaseCoef = (float) retentionPerSample (releaseSeconds, sampleRate);
    reset();
}

void SafetyLimiter::reset() noexcept
{
    gain = 1.0f;
    reading.store (1.0f, std::memory_order_relaxed);
}

NDSP_WIDE_VECTORS void SafetyLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int chans = buffer.getNumChannels();
    float* c0 = chans > 0 ? buffer.getWritePointer (0) : nullptr;
    float* c1 = chans > 1 ? buffer.getWritePointer (1) : nullptr;
    // At rest (gain exactly 1) a block that stays under the ceiling leaves
    // every sample and the gain as they are: the loop below would multiply
    // by 1 throughout.
    if (gain == 1.0f && c0 != nullptr)
    {
        const int n = buffer.getNumSamples();
        float peakValue = buffer.getMagnitude (0, 0, n);
        if (c1 != nullptr)
            peakValue = std::max (peakValue, buffer.getMagnitude (1, 0, n));
        if (peakValue <= ceiling)
        {
            reading.store (1.0f, std::memory_order_relaxed);
            return;
        }
    }
    if (c0 == nullptr)
    {
        reading.store (1.0f, std::memory_order_relaxed);
        return;
    }
    float smallest = 1.0f;
    // The state in locals, so the block's stores cannot alias it.
    const float top = ceiling, release = releaseCoef;
    float g = gain;
    // A stretch's targets in a loop that vectorises (a division each), then
    // the gain's recursion alone, sample by sample, then the gains applied:
    // each sample's arithmetic as it was in one loop.
    constexpr int chunk = 256;
    float gains[chunk];
    for (int start = 0; start < buffer.getNumSamples(); start += chunk)
    {
        const int len = std::min (chunk, buffer.getNumSamples() - start);
        float* x0 = c0 + start;
        float* x1 = c1 != nullptr ? c1 + start : nullptr;
        const auto targetFor = [top] (float peakValue) {
            // Rounding can leave peak x (ceiling / peak) a step above the
            // ceiling: the target then takes the next float towards zero
            // (one less in its bits, for any finite non-zero quotient).
            const float quotient = top / peakValue;
            const float lowered = std::bit_cast<float> (std::bit_cast<std::uint32_t> (quotient) - 1u);
            const float limited = peakValue * quotient > top ? lowered : quotient;
            return peakValue > top ? limited : 1.0f;
        };
        if (x1 != nullptr)
            for (int i = 0; i < len; ++i)
                gains[i] = targetFor (std::max (std::abs (x0[i]), std::abs (x1[i])));
        else
            for (int i = 0; i < len; ++i)
                gains[i] = targetFor (std::abs (x0[i]));
        for (int i = 0; i < len; ++i)
        {
            const float target = gains[i];
            g = g > target ? target : target + (g - target) * release;
            gains[i] = g;
            smallest = std::min (smallest, g);
        }
        for (int i = 0; i < len; ++i)
            x0[i] *= gains[i];
        if (x1 != nullptr)
            for (int i = 0; i < len; ++i)
                x1[i] *= gains[i];
    }
    gain = g;
    reading.store (smallest, std::memory_order_relaxed);
}

//==============================================================================
void TruePeakLimiter::prepare (double sampleRate, int channels, float newCeiling, double releaseSeconds,
                               double attackSeconds)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 44100.0;
    numChannels = clampChannels (channels);
    ceiling = newCeiling;
    releaseCoef = retentionPerSample (releaseSeconds, fs);
    attack = std::max (1, (int) std::lround (attackSeconds * fs));
    // A gap's level is known halfTaps samples after its left sample, and the
    // gain must have come down over the whole attack by the time it leaves.
    latency = halfTaps + attack - 1;

    // Windowed sinc, each phase scaled to pass DC at 1. A wide Kaiser window
    // (beta 1): on clipped, saturated drums the true peak depends on what lies
    // within a few hundred Hz of Nyquist, which a smoother window at this
    // length under-reads by half a dB.
    const double pi = juce::MathConstants<double>::pi;
    const double beta = 1.0;
    reach = 1.0f;
    for (int p = 0; p < numPhases; ++p)
    {
        const double f = (p + 1) / (double) (numPhases + 1);
        std::array<double, taps> h {};
        double sum = 0.0;
        for (int t = 0; t < taps; ++t)
        {
            const double d = f - (t - halfTaps + 1);
            const double edge = std::sqrt (std::max (0.0, 1.0 - (d / halfTaps) * (d / halfTaps)));
            h[(size_t) t] = std::sin (pi * d) / (pi * d) * std::cyl_bessel_i (0.0, beta * edge) / std::cyl_bessel_i (0.0, beta);
            sum += h[(size_t) t];
        }
        double magnitude = 0.0;
        for (int t = 0; t < taps; ++t)
        {
            h[(size_t) t] /= sum;
            magnitude += std::abs (h[(size_t) t]);
        }
        reach = std::max (reach, (float) magnitude);
        // The phases past the middle are the mirrors of those before it.
        for (int m = 0; m < halfTaps; ++m)
        {
            const double near = h[(size_t) m], far = h[(size_t) (taps - 1 - m)];
            if (p < numPairs)
            {
                pairSums[(size_t) p][(size_t) m] = (float) (0.5 * (near + far));
                pairDifferences[(size_t) p][(size_t) m] = (float) (0.5 * (near - far));
            }
            else if (p == numPairs)
            {
                middleTaps[(size_t) m] = (float) near;
            }
        }
    }
    // Room for the float rounding of the products.
    reach *= 1.001f;

    int size = 1;
    while (size <= latency)
        size <<= 1;
    for (auto& d : delayLine)
        d.assign ((size_t) size, 0.0f);
    delayMask = size - 1;

    size = 1;
    while (size <= attack)
        size <<= 1;
    queue.assign ((size_t) size, {});
    queueMask = size - 1;
    box.assign ((size_t) attack, 1.0f);
    reset();
}

void TruePeakLimiter::reset() noexcept
{
    for (auto& r : run)
        r.fill (0.0f);
    previousLevel = 0.0f;
    for (auto& d : delayLine)
        std::fill (d.begin(), d.end(), 0.0f);
    delayPos = 0;
    queueHead = queueSize = 0;
    arrived = 0;
    envelope = 1.0;
    std::fill (box.begin(), box.end(), 1.0f);
    boxPos = 0;
    boxBelowOne = 0;
    boxSum = (double) box.size();
    reading.store (1.0f, std::memory_order_relaxed);
}

NDSP_WIDE_VECTORS bool TruePeakLimiter::measureGaps (const juce::AudioBuffer<float>& buffer, int start, int len) noexcept
{
    const int chans = std::min (buffer.getNumChannels(), numChannels);
    constexpr int past = taps - 1;
    bool loud = false;
    for (int ch = 0; ch < chans; ++ch)
    {
        auto& r = run[(size_t) ch];
        const float* x = buffer.getReadPointer (ch, start);
        float largest = 0.0f;
        for (int i = 0; i < past; ++i)
            largest = std::max (largest, std::abs (r[(size_t) i]));
        for (int i = 0; i < len; ++i)
        {
            r[(size_t) (past + i)] = finiteOrZero (x[i]);
            largest = std::max (largest, std::abs (r[(size_t) (past + i)]));
        }
        // No reconstruction of these samples can reach the ceiling: nothing to measure.
        loud = loud || largest * reach > ceiling;
    }

    std::fill (levels.begin(), levels.begin() + len, 0.0f);
    if (loud)
    {
        // levels[i] covers the gap whose right-hand reconstruction tap is the
        // chunk's sample i: samples r[i + halfTaps - 1] and r[i + halfTaps].
        // Eight gaps a step, each pair of phases' sums held in vectors.
        using Lanes = FloatLanes8;
        for (int ch = 0; ch < chans; ++ch)
        {
            const float* r = run[(size_t) ch].data();
            for (int i = 0; i < len; ++i)
                levels[(size_t) i] = std::max ({ levels[(size_t) i], std::abs (r[i + halfTaps - 1]), std::abs (r[i + halfTaps]) });
            int i = 0;
            for (; i + 8 <= len; i += 8)
            {
                std::array<Lanes, halfTaps> outer, inner;
                for (int m = 0; m < halfTaps; ++m)
                {
                    Lanes a, b;
                    std::memcpy (&a, r + i + m, sizeof (a));
                    std::memcpy (&b, r + i + taps - 1 - m, sizeof (b));
                    outer[(size_t) m] = a + b;
                    inner[(size_t) m] = a - b;
                }
                Lanes largest;
                std::memcpy (&largest, levels.data() + i, sizeof (largest));
                for (int p = 0; p < numPairs; ++p)
                {
                    Lanes sum {}, difference {};
                    for (int m = 0; m < halfTaps; ++m)
                    {
                        sum += pairSums[(size_t) p][(size_t) m] * outer[(size_t) m];
                        difference += pairDifferences[(size_t) p][(size_t) m] * inner[(size_t) m];
                    }
                    // The larger of |S + D| and |S - D|.
                    const Lanes both = (sum < 0.0f ? -sum : sum) + (difference < 0.0f ? -difference : difference);
                    largest = both > largest ? both : largest;
                }
                Lanes middle {};
                for (int m = 0; m < halfTaps; ++m)
                    middle += middleTaps[(size_t) m] * outer[(size_t) m];
                middle = middle < 0.0f ? -middle : middle;
                largest = middle > largest ? middle : largest;
                std::memcpy (levels.data() + i, &largest, sizeof (largest));
            }
            for (; i < len; ++i)
            {
                float largest = levels[(size_t) i], middle = 0.0f;
                for (int p = 0; p < numPairs; ++p)
                {
                    float sum = 0.0f, difference = 0.0f;
                    for (int m = 0; m < halfTaps; ++m)
                    {
                        sum += pairSums[(size_t) p][(size_t) m] * (r[i + m] + r[i + taps - 1 - m]);
                        difference += pairDifferences[(size_t) p][(size_t) m] * (r[i + m] - r[i + taps - 1 - m]);
                    }
                    largest = std::max (largest, std::abs (sum) + std::abs (difference));
                }
                for (int m = 0; m < halfTaps; ++m)
                    middle += middleTaps[(size_t) m] * (r[i + m] + r[i + taps - 1 - m]);
                levels[(size_t) i] = std::max (largest, std::abs (middle));
            }
        }
    }

    for (int ch = 0; ch < chans; ++ch)
    {
        auto& r = run[(size_t) ch];
        std::copy (r.begin() + len, r.begin() + len + past, r.begin());
    }
    return loud;
}

float TruePeakLimiter::nextGain (float level) noexcept
{
    // The sample between the previous gap and this one: the larger level of the two.
    const float peak = std::max (level, previousLevel);
    previousLevel = level;
    // A millionth inside the ceiling: the quotient, the average and the
    // product each round, and a sample at the ceiling stays at or under it.
    const float required = peak > ceiling ? ceiling * 0.999999f / peak : 1.0f;

    // The smallest requirement of the last `attack` arrivals.
    if (required < 1.0f)
    {
        while (queueSize > 0 && queue[(size_t) ((queueHead + queueSize - 1) & queueMask)].gain >= required)
            --queueSize;
        queue[(size_t) ((queueHead + queueSize) & queueMask)] = { arrived, required };
        ++queueSize;
    }
    while (queueSize > 0 && queue[(size_t) queueHead].at <= arrived - attack)
    {
        queueHead = (queueHead + 1) & queueMask;
        --queueSize;
    }
    const float least = queueSize > 0 ? queue[(size_t) queueHead].gain : 1.0f;
    ++arrived;

    // Down at once, up by the release; the last millionth is taken in one
    // step, so the gain comes back to exactly 1.
    if (least < envelope || least - envelope < 1.0e-6)
        envelope = least;
    else
        envelope = least - (least - envelope) * releaseCoef;

    // Averaged over the attack, the gain ramps down ahead of a peak and is
    // at most the requirement of every sample within the attack after it.
    const float leaving = box[(size_t) boxPos];
    const auto value = (float) envelope;
    box[(size_t) boxPos] = value;
    boxPos = boxPos + 1 < (int) box.size() ? boxPos + 1 : 0;
    boxBelowOne += (value < 1.0f ? 1 : 0) - (leaving < 1.0f ? 1 : 0);
    if (boxBelowOne == 0)
    {
        boxSum = (double) box.size();
        return 1.0f;
    }
    boxSum += (double) value - (double) leaving;
    return std::min (1.0f, (float) (boxSum / (double) box.size()));
}

NDSP_WIDE_VECTORS void TruePeakLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int chans = std::min (buffer.getNumChannels(), numChannels);
    if (chans == 0 || box.empty())
    {
        reading.store (1.0f, std::memory_order_relaxed);
        return;
    }

    float smallest = 1.0f;
    const int numSamples = buffer.getNumSamples();
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        const bool loud = measureGaps (buffer, start, len);
        const bool unity = ! loud && atRest();
        if (unity)
        {
            arrived += len;
            previousLevel = 0.0f;
        }
        else
        {
            for (int i = 0; i < len; ++i)
            {
                gains[(size_t) i] = nextGain (levels[(size_t) i]);
                smallest = std::min (smallest, gains[(size_t) i]);
            }
        }

        for (int ch = 0; ch < chans; ++ch)
        {
            float* x = buffer.getWritePointer (ch, start);
            float* d = delayLine[(size_t) ch].data();
            int pos = delayPos;
            for (int i = 0; i < len; ++i)
            {
                d[pos] = x[i];
                x[i] = d[(pos - latency) & delayMask];
                pos = (pos + 1) & delayMask;
            }
            if (! unity)
                for (int i = 0; i < len; ++i)
                    x[i] *= gains[(size_t) i];
        }
        delayPos = (delayPos + len) & delayMask;
    }
    reading.store (smallest, std::memory_order_relaxed);
}

//==============================================================================
void CorrelationMeter::prepare (double sampleRate, int channels)
{
    numChannels = clampChannels (channels);
    const double k = retentionPerSample (0.15, sampleRate);
    for (int m = 0; m <= span; ++m)
        decays[(size_t) m] = (float) std::pow (k, m);
    for (int t = 0; t < span; ++t)
        weights[(size_t) t] = (float) ((1.0 - k) * std::pow (k, span - 1 - t));
    reset();
}

void CorrelationMeter::reset() noexcept
{
    avgLR = avgLL = avgRR = 0.0f;
    reading.store (1.0f, std::memory_order_relaxed);
}

void CorrelationMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (numChannels < 2 || buffer.getNumChannels() < 2)
    {
        reading.store (1.0f, std::memory_order_relaxed);
        return;
    }

    const float* l = buffer.getReadPointer (0);
    const float* r = buffer.getReadPointer (1);
    const int numSamples = buffer.getNumSamples();
    for (int start = 0; start < numSamples; start += span)
    {
        const int m = std::min (span, numSamples - start);
        const float* w = weights.data() + (span - m);
        const float* x = l + start;
        const float* y = r + start;
        FloatLanes lr {}, ll {}, rr {};
        int i = 0;
        for (; i + 4 <= m; i += 4)
        {
            FloatLanes a, b, c;
            std::memcpy (&a, x + i, sizeof (a));
            std::memcpy (&b, y + i, sizeof (b));
            std::memcpy (&c, w + i, sizeof (c));
            lr += a * b * c;
            ll += a * a * c;
            rr += b * b * c;
        }
        float sumLR = (lr[0] + lr[1]) + (lr[2] + lr[3]);
        float sumLL = (ll[0] + ll[1]) + (ll[2] + ll[3]);
        float sumRR = (rr[0] + rr[1]) + (rr[2] + rr[3]);
        for (; i < m; ++i)
        {
            sumLR += x[i] * y[i] * w[i];
            sumLL += x[i] * x[i] * w[i];
            sumRR += y[i] * y[i] * w[i];
        }
        const float decay = decays[(size_t) m];
        avgLR = avgLR * decay + sumLR;
        avgLL = avgLL * decay + sumLL;
        avgRR = avgRR * decay + sumRR;
    }
    reading.store (std::clamp (avgLR / std::sqrt (std::max (avgLL * avgRR, 1e-9f)), -1.0f, 1.0f),
                   std::memory_order_relaxed);
}

//==============================================================================
NDSP_WIDE_VECTORS void DisplayRing::push (const juce::AudioBuffer<float>& buffer) noexcept
{
    auto w = written.load (std::memory_order_relaxed);
    const int chans = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const float scale = 1.0f / (float) std::max (chans, 1);
    // A stretch's channel sums channel by channel (the same additions in the
    // same order as sample by sample, from zero), scaled, then stored in runs
    // up to the ring's end.
    constexpr int chunk = 256;
    float sums[chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        if (chans == 2)
        {
            const float* x0 = buffer.getReadPointer (0, start);
            const float* x1 = buffer.getReadPointer (1, start);
            for (int i = 0; i < len; ++i)
                sums[i] = ((0.0f + x0[i]) + x1[i]) * scale;
        }
        else
        {
            std::fill (sums, sums + len, 0.0f);
            for (int ch = 0; ch < chans; ++ch)
            {
                const float* x = buffer.getReadPointer (ch, start);
                for (int i = 0; i < len; ++i)
                    sums[i] += x[i];
            }
            for (int i = 0; i < len; ++i)
                sums[i] *= scale;
        }
        for (int i = 0; i < len;)
        {
            const int at = (int) (w & mask);
            const int run = std::min (len - i, size - at);
            std::atomic<float>* to = samples.data() + at;
            // Each store stays a store of its own (the reader may look at
            // any time); unrolled, the loop's counting no longer outweighs them.
#pragma GCC unroll 8
            for (int j = 0; j < run; ++j)
                to[j].store (sums[i + j], std::memory_order_relaxed);
            i += run;
            w += (uint32_t) run;
        }
    }
    written.store (w, std::memory_order_release);
}

void DisplayRing::copyLatest (const std::atomic<float>* ring, uint32_t writeIndex, float* dst, int n) noexcept
{
    n = std::clamp (n, 0, size);
    for (int i = 0; i < n; ++i)
        dst[i] = ring[(writeIndex - (uint32_t) n + (uint32_t) i) & mask].load (std::memory_order_relaxed);
}

//==============================================================================
void BypassRefill::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    dry.setSize (clampChannels (numChannels), std::max (maxBlockSize, 1));
    fadeLength = std::max (1, (int) (0.01 * sampleRate));
    reset();
}

void BypassRefill::reset() noexcept
{
    dry.clear();
    dryChannels = drySamples = 0;
    holdRemaining = 0;
    fadePos = fadeLength;
    wasBypassed = false;
}

bool BypassRefill::resume (int holdSamples) noexcept
{
    if (! wasBypassed)
        return false;
    wasBypassed = false;
    holdRemaining = std::max (holdSamples, 0);
    fadePos = 0;
    return true;
}

juce::AudioBuffer<float> BypassRefill::copyDry (const juce::AudioBuffer<float>& input) noexcept
{
    const int n = input.getNumSamples();
    dryChannels = n <= dry.getNumSamples() ? std::min (input.getNumChannels(), dry.getNumChannels()) : 0;
    drySamples = n;
    for (int ch = 0; ch < dryChannels; ++ch)
        dry.copyFrom (ch, 0, input, ch, 0, n);
    return juce::AudioBuffer<float> (dry.getArrayOfWritePointers(), dryChannels, dryChannels > 0 ? n : 0);
}

void BypassRefill::blend (juce::AudioBuffer<float>& wet) noexcept
{
    const int n = std::min (wet.getNumSamples(), drySamples);
    const int chans = std::min (wet.getNumChannels(), dryChannels);
    for (int i = 0; i < n; ++i)
    {
        float w;
        if (holdRemaining > 0)
        {
            --holdRemaining;
            w = 0.0f;
        }
        else if (fadePos < fadeLength)
        {
            w = (float) ++fadePos / (float) fadeLength;
        }
        else
        {
            break;
        }
        for (int ch = 0; ch < chans; ++ch)
        {
            const float d = dry.getSample (ch, i);
            wet.setSample (ch, i, d + w * (wet.getSample (ch, i) - d));
        }
    }
}
} // namespace ndsp

#include "OutputStages.h"

#include "Iir.h"
#include "Maths.h"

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

#include "Meters.h"

#include "Guard.h"

#include "Maths.h"

#include <cstring>

namespace ndsp
{
namespace
{
float loudnessFromPower (double power) noexcept
{
    const auto lufs = power > 1e-10 ? 10.0 * std::log10 (power) - 0.691 : -100.0;
    return (float) std::clamp (lufs, -100.0, 0.0);
}

// The largest magnitude of the four phases' outputs for `len` samples at x,
// x[-11..-1] holding the samples before them. Each output sums its taps in
// order, eight outputs of each phase at once in registers: each run of input
// is loaded once for all four phases, and each tap comes already spread over
// a vector (`spread`, phase by phase), so a product is one instruction.
NDSP_WIDE_VECTORS float largestPhaseOutput (const float* x, int len, const std::array<std::array<float, 12>, 4>& taps,
                                            const FloatLanes8* spread) noexcept
{
    constexpr int numTaps = 12;
    FloatLanes8 peak {};
    int i = 0;
    for (; i + 8 <= len; i += 8)
    {
        FloatLanes8 y[4] {};
        for (int m = 0; m < numTaps; ++m)
        {
            FloatLanes8 r;
            std::memcpy (&r, x + i - m, sizeof (r));
            for (int p = 0; p < 4; ++p)
                y[p] += spread[p * numTaps + m] * r;
        }
        for (const auto& v : y)
        {
            const FloatLanes8 magnitude = v < 0.0f ? -v : v;
            peak = magnitude > peak ? magnitude : peak;
        }
    }
    float largest = 0.0f;
    for (int lane = 0; lane < 8; ++lane)
        largest = std::max (largest, peak[lane]);
    for (; i < len; ++i)
        for (const auto& phase : taps)
        {
            float y = 0.0f;
            for (int m = 0; m < numTaps; ++m)
                y += phase[(size_t) m] * x[i - m];
            largest = std::max (largest, std::abs (y));
        }
    return largest;
}
// The largest magnitude of n finite samples, as bits: a finite float's
// magnitude orders as its bits without the sign do, and an integer maximum
// vectorises where a float one would not.
inline std::uint32_t largestMagnitudeBits (const float* x, int n) noexcept
{
    std::uint32_t largest = 0;
    for (int i = 0; i < n; ++i)
        largest = std::max (largest, std::bit_cast<std::uint32_t> (x[i]) & 0x7fffffffu);
    return largest;
}
} // namespace

KWeighting::Coefficients::Ptr KWeighting::makePreFilter (double sampleRate)
{
    const auto fs = (float) sampleRate;
    const float w0 = juce::MathConstants<float>::twoPi * 1681.0f / fs;
    const float cw = std::cos (w0);
    const float a = 1.258925438f;
    const float am1 = 0.258925438f;
    const float ap1 = 2.258925438f;
    const float twoSqrtAAlpha = std::sin (w0) * 1.1220185f / 0.7071f;

    return new Coefficients (a * (ap1 + am1 * cw + twoSqrtAAlpha),
                             -2.0f * a * (am1 + ap1 * cw),
                             a * (ap1 + am1 * cw - twoSqrtAAlpha),
                             ap1 - am1 * cw + twoSqrtAAlpha,
                             2.0f * (am1 - ap1 * cw),
                             ap1 - am1 * cw - twoSqrtAAlpha);
}

KWeighting::Coefficients::Ptr KWeighting::makeRlbFilter (double sampleRate)
{
    const auto k = (float) std::tan (juce::MathConstants<double>::pi * 38.0 / sampleRate);
    const float n = 1.0f / (1.0f + 2.0f * k + k * k);
    return new Coefficients (n, -2.0f * n, n, 1.0f, 2.0f * (k * k - 1.0f) * n, (1.0f - 2.0f * k + k * k) * n);
}

//==============================================================================
void LufsMeter::prepare (double newSampleRate, int channels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (channels);

    const auto pre = KWeighting::makePreFilter (sampleRate);
    const auto rlb = KWeighting::makeRlbFilter (sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        preFilter[(size_t) ch].coefficients = pre;
        rlbFilter[(size_t) ch].coefficients = rlb;
    }

    momentaryLength = (int) (0.4 * sampleRate);
    shortBlockLength = (int) (0.1 * sampleRate);
    if (momentaryLength < 2)
        momentaryLength = 1;
    if (shortBlockLength < 2)
        shortBlockLength = 1;

    for (int ch = 0; ch < numChannels; ++ch)
        momentaryRing[(size_t) ch].assign ((size_t) momentaryLength, 0.0f);

    reset();
}

void LufsMeter::reset()
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        // reset() also sizes the filter state for the coefficients' order, so
        // process never has to.
        preFilter[(size_t) ch].reset();
        rlbFilter[(size_t) ch].reset();
        std::fill (momentaryRing[(size_t) ch].begin(), momentaryRing[(size_t) ch].end(), 0.0f);
        momentarySum[(size_t) ch] = 0.0;
    }
    momentaryPos = 0;
    shortBlockCount = 0;
    shortRingPos = 0;
    shortRingFill = 0;
    shortAccumulator = 0.0;
    shortRing.fill (0.0);
    lastSums = {};
    momentaryPower = 0.0;
    momentary.store (-100.0f);
    shortTerm.store (-100.0f);
}

NDSP_WIDE_VECTORS void LufsMeter::weighAndAdd (const float* left, const float* right, int numSamples) noexcept
{
    // KWeighting::run's two-channel pipeline (lanes: left pre, right pre,
    // left RLB, right RLB), with the input cleaned in a loop of its own, and
    // each sample's squares taken into the windows as addSquares takes them,
    // in the same loop: the filters' chain and the sums' chains do not wait
    // on one another, so they run side by side. Runs end at the windows' ends.
    constexpr int chunk = 256;
    float clean[2][chunk];
    const auto p = preFilter[0].taps(), r = rlbFilter[0].taps();
    const auto pr = preFilter[1].taps(), rr = rlbFilter[1].taps();
    const FloatLanes b0 { p.b0, pr.b0, r.b0, rr.b0 }, b1 { p.b1, pr.b1, r.b1, rr.b1 }, b2 { p.b2, pr.b2, r.b2, rr.b2 };
    const FloatLanes a1 { p.a1, pr.a1, r.a1, rr.a1 }, a2 { p.a2, pr.a2, r.a2, rr.a2 };
    for (int done = 0; done < numSamples;)
    {
        const int len = std::min ({ numSamples - done, chunk, momentaryLength - momentaryPos,
                                    shortBlockLength - shortBlockCount });
        for (int i = 0; i < len; ++i)
        {
            const float x = left[done + i], y = right[done + i];
            clean[0][i] = std::isfinite (x) ? x : 0.0f;
            clean[1][i] = std::isfinite (y) ? y : 0.0f;
        }

        float* ringL = momentaryRing[0].data() + momentaryPos;
        float* ringR = momentaryRing[1].data() + momentaryPos;
        double sumL = momentarySum[0], sumR = momentarySum[1], accumulator = shortAccumulator;
        const auto add = [&] (int i, float squareL, float squareR) {
            const double wideL = (double) squareL, wideR = (double) squareR;
            sumL = (wideL - (double) ringL[i]) + sumL;
            sumR = (wideR - (double) ringR[i]) + sumR;
            ringL[i] = squareL;
            ringR[i] = squareR;
            accumulator += wideL;
            accumulator += wideR;
        };

        float ls1 = preFilter[0].s1, ls2 = preFilter[0].s2, rs1 = preFilter[1].s1, rs2 = preFilter[1].s2;
        float preL = p.step (clean[0][0], ls1, ls2);
        float preR = pr.step (clean[1][0], rs1, rs2);
        FloatLanes s1 { ls1, rs1, rlbFilter[0].s1, rlbFilter[1].s1 }, s2 { ls2, rs2, rlbFilter[0].s2, rlbFilter[1].s2 };
        for (int i = 1; i < len; ++i)
        {
            const FloatLanes x { clean[0][i], clean[1][i], preL, preR };
            const FloatLanes y = (b0 * x) + s1;
            s1 = (b1 * x) - (a1 * y) + s2;
            s2 = (b2 * x) - (a2 * y);
            const FloatLanes squared = y * y;
            add (i - 1, squared[2], squared[3]);
            preL = y[0];
            preR = y[1];
        }
        float l1 = s1[2], l2 = s2[2], r1 = s1[3], r2 = s2[3];
        const float lastL = r.step (preL, l1, l2), lastR = rr.step (preR, r1, r2);
        add (len - 1, lastL * lastL, lastR * lastR);
        preFilter[0].s1 = s1[0];
        preFilter[0].s2 = s2[0];
        preFilter[1].s1 = s1[1];
        preFilter[1].s2 = s2[1];
        rlbFilter[0].s1 = l1;
        rlbFilter[0].s2 = l2;
        rlbFilter[1].s1 = r1;
        rlbFilter[1].s2 = r2;

        momentarySum = { sumL, sumR };
        lastSums = { sumL, sumR };
        shortAccumulator = accumulator;
        done += len;
        endRun (2, len);
    }
}

NDSP_WIDE_VECTORS float LufsMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();

    if (n == 2)
    {
        weighAndAdd (buffer.getReadPointer (0), buffer.getReadPointer (1), numSamples);
        return endBlock (n, numSamples);
    }

    // One channel: the weighted squares of a chunk first, then the windows take them.
    constexpr int chunk = 256;
    float squares[2][chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        if (n == 1)
        {
            const float* input[2] = { buffer.getReadPointer (0) + start, nullptr };
            int i = 0;
            KWeighting::run (preFilter, rlbFilter, input, n, len, [&] (float yLeft, float yRight) {
                squares[0][i] = yLeft * yLeft;
                squares[1][i] = yRight * yRight;
                ++i;
            });
        }
        addSquares (squares[0], squares[1], n, len);
    }
    return endBlock (n, numSamples);
}

bool LufsMeter::weightsLike (const KWeighting::FilterPair& pre, const KWeighting::FilterPair& rlb) const noexcept
{
    const auto same = [] (const IirSection& a, const IirSection& b) {
        const auto p = a.taps(), q = b.taps();
        const auto bits = [] (float x) { return std::bit_cast<std::uint32_t> (x); };
        return p.b0 == q.b0 && p.b1 == q.b1 && p.b2 == q.b2 && p.a1 == q.a1 && p.a2 == q.a2 && bits (a.s1) == bits (b.s1)
            && bits (a.s2) == bits (b.s2);
    };
    return numChannels == 2 && same (preFilter[0], pre[0]) && same (preFilter[1], pre[1]) && same (rlbFilter[0], rlb[0])
        && same (rlbFilter[1], rlb[1]);
}

void LufsMeter::takeWeighting (const KWeighting::FilterPair& pre, const KWeighting::FilterPair& rlb) noexcept
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        preFilter[ch].s1 = pre[ch].s1;
        preFilter[ch].s2 = pre[ch].s2;
        rlbFilter[ch].s1 = rlb[ch].s1;
        rlbFilter[ch].s2 = rlb[ch].s2;
    }
}

NDSP_WIDE_VECTORS void LufsMeter::addSquares (const float* squaresLeft, const float* squaresRight, int n,
                                              int numSamples) noexcept
{
    // The windows take the squares in runs up to the next window end, each
    // channel's running sum and the short-term sum in the order a sample at
    // a time would add them. Only the last sample's momentary power is read:
    // the sums it comes from are kept per sample, the power worked out once
    // after the block (endBlock).
    constexpr int chunk = 256;
    const float* squares[2] = { squaresLeft, squaresRight };
    for (int done = 0; done < numSamples;)
    {
        const int run = std::min ({ numSamples - done, chunk, momentaryLength - momentaryPos,
                                    shortBlockLength - shortBlockCount });
        // Each step's difference and each square (in double, as the sums
        // take them) come first, in a loop that vectorises; the sums then
        // add them in order, straight from memory.
        double steps[2][chunk], wide[2][chunk];
        for (int ch = 0; ch < n; ++ch)
        {
            const float* s = squares[ch] + done;
            float* ring = momentaryRing[(size_t) ch].data() + momentaryPos;
            double* d = steps[ch];
            double* q = wide[ch];
            for (int i = 0; i < run; ++i)
            {
                q[i] = (double) s[i];
                d[i] = q[i] - (double) ring[i];
            }
            std::copy (s, s + run, ring);
        }
        double sums[2] = { momentarySum[0], momentarySum[1] };
        double accumulator = shortAccumulator;
        if (n == 2)
        {
#pragma GCC unroll 4
            for (int i = 0; i < run; ++i)
            {
                sums[0] = steps[0][i] + sums[0];
                sums[1] = steps[1][i] + sums[1];
                accumulator += wide[0][i];
                accumulator += wide[1][i];
            }
        }
        else if (n == 1)
        {
#pragma GCC unroll 4
            for (int i = 0; i < run; ++i)
            {
                sums[0] = steps[0][i] + sums[0];
                accumulator += wide[0][i];
            }
        }
        for (int ch = 0; ch < n; ++ch)
        {
            momentarySum[(size_t) ch] = sums[ch];
            lastSums[(size_t) ch] = sums[ch];
        }
        shortAccumulator = accumulator;
        done += run;
        endRun (n, run);
    }
}

void LufsMeter::endRun (int n, int run) noexcept
{
    momentaryPos += run;
    if (momentaryPos >= momentaryLength)
    {
        momentaryPos = 0;
        // Re-summing once per window bounds the running sums' drift. Each
        // channel's sum in order, the two side by side (each alone waits on
        // its own additions).
        double sums[2] {};
        const float* left = momentaryRing[0].data();
        const float* right = n == 2 ? momentaryRing[1].data() : nullptr;
        if (right != nullptr)
            for (int i = 0; i < momentaryLength; ++i)
            {
                sums[0] += (double) left[i];
                sums[1] += (double) right[i];
            }
        else if (n == 1)
            for (int i = 0; i < momentaryLength; ++i)
                sums[0] += (double) left[i];
        for (int ch = 0; ch < n; ++ch)
            momentarySum[(size_t) ch] = sums[ch];
    }

    shortBlockCount += run;
    if (shortBlockCount >= shortBlockLength)
    {
        shortRing[(size_t) shortRingPos] = shortAccumulator / shortBlockLength;
        shortRingPos = (shortRingPos + 1) % shortSlots;
        shortRingFill = std::min (shortRingFill + 1, shortSlots);
        shortAccumulator = 0.0;
        shortBlockCount = 0;

        double sum = 0.0;
        for (int slot = 0; slot < shortRingFill; ++slot)
            sum += shortRing[(size_t) slot];
        // Always over the full 3 s: unwritten slots count as silence.
        shortTerm.store (loudnessFromPower (sum / shortSlots));
    }
}

float LufsMeter::endBlock (int n, int numSamples) noexcept
{
    if (numSamples > 0)
    {
        double power = 0.0;
        for (int ch = 0; ch < n; ++ch)
            power += std::max (lastSums[(size_t) ch], 0.0) / momentaryLength;
        momentaryPower = power;
    }
    const auto m = loudnessFromPower (momentaryPower);
    momentary.store (m);
    return m;
}

//==============================================================================
void TruePeakMeter::prepare (double sampleRate, int channels)
{
    numChannels = clampChannels (channels);
    decayPerSample = (float) retentionPerSample (0.3, sampleRate);

    constexpr int totalTaps = numPhases * tapsPerPhase;
    std::array<double, totalTaps> c {};
    for (int k = 0; k < totalTaps; ++k)
    {
        const double t = k - 23.5;
        const double pi = juce::MathConstants<double>::pi;
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * (k + 0.5) / totalTaps);
        c[(size_t) k] = std::sin (pi * t / 4.0) / (pi * t) * window;
    }

    for (int p = 0; p < numPhases; ++p)
    {
        double sum = 0.0;
        for (int m = 0; m < tapsPerPhase; ++m)
            sum += c[(size_t) (4 * m + p)];
        for (int m = 0; m < tapsPerPhase; ++m)
        {
            taps[(size_t) p][(size_t) m] = (float) (c[(size_t) (4 * m + p)] / sum);
            spreadTaps[(size_t) (p * tapsPerPhase + m)] = FloatLanes8 {} + taps[(size_t) p][(size_t) m];
        }
    }
    largestTapSum = 0.0f;
    for (const auto& phase : taps)
    {
        float sum = 0.0f;
        for (const float t : phase)
            sum += std::abs (t);
        largestTapSum = std::max (largestTapSum, sum);
    }

    reset();
}

void TruePeakMeter::reset()
{
    for (auto& h : history)
        h.fill (0.0f);
    heldPeak = 0.0f;
    peakDb.store (-100.0f);
}

NDSP_WIDE_VECTORS float TruePeakMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    const float decayed = heldPeak * std::pow (decayPerSample, (float) numSamples);
    float blockPeak = 0.0f;

    // Each phase's output as a dot product over a run of samples: the last
    // taps - 1 samples of history, then the block in chunks. A piece whose
    // outputs cannot reach the reading so far (the decayed hold or a larger
    // output of this block) cannot change it and is not summed: no output
    // exceeds its phase's sum of tap magnitudes times the largest input
    // magnitude it reads (the piece's own samples and those before it), and
    // the rounding of twelve float sums stays far inside the margin.
    constexpr int chunk = 512, piece = 16, past = tapsPerPhase - 1;
    constexpr int maxPieces = chunk / piece;
    const float reach = largestTapSum * 1.0001f;
    std::array<float, past + chunk> run {};
    std::array<std::uint32_t, maxPieces> reads {};
    for (int ch = 0; ch < n; ++ch)
    {
        auto& h = history[(size_t) ch];
        const float* x = buffer.getReadPointer (ch);
        // h[m] is the sample m steps back: oldest first in the run.
        for (int m = 0; m < past; ++m)
            run[(size_t) (past - 1 - m)] = h[(size_t) m];
        // The largest magnitude among the samples a piece's first outputs
        // reach back to.
        std::uint32_t before = largestMagnitudeBits (run.data(), past);
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int len = std::min (chunk, numSamples - start);
            for (int i = 0; i < len; ++i)
                run[(size_t) (past + i)] = finiteOrZero (x[start + i]);
            // Each piece's largest input magnitude read, as bits.
            int pieces = 0;
            for (int from = 0; from < len; from += piece, ++pieces)
            {
                const int count = std::min (piece, len - from);
                const std::uint32_t own = largestMagnitudeBits (run.data() + past + from, count);
                reads[(size_t) pieces] = std::max (before, own);
                before = count >= past ? own : std::max (before, own);
            }
            // The pieces that may raise the reading, consecutive ones summed
            // in one call (each output is summed alone, so the grouping does
            // not change it).
            const auto mayRaise = [&] (int k) {
                return std::bit_cast<float> (reads[(size_t) k]) * reach > std::max (decayed, blockPeak);
            };
            const auto sum = [&] (int from, int to) {
                const int begin = from * piece, count = std::min (to * piece, len) - begin;
                blockPeak = std::max (blockPeak, largestPhaseOutput (run.data() + past + begin, count, taps,
                                                                     spreadTaps.data()));
            };
            for (int k = 0; k < pieces;)
            {
                if (! mayRaise (k))
                {
                    ++k;
                    continue;
                }
                int end = k + 1;
                while (end < pieces && mayRaise (end))
                    ++end;
                sum (k, end);
                k = end;
            }
            // The last samples become the history of the next chunk.
            for (int m = 0; m < past; ++m)
                run[(size_t) m] = run[(size_t) (len + m)];
        }
        for (int m = 0; m < past; ++m)
            h[(size_t) m] = run[(size_t) (past - 1 - m)];
    }

    heldPeak = std::max (decayed, blockPeak);
    const float db = std::max (-100.0f, 20.0f * std::log10 (std::max (heldPeak, 1e-6f)));
    peakDb.store (db);
    return db;
}
} // namespace ndsp

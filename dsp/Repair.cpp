#include "Repair.h"

#include "Guard.h"

#include "Iir.h"
#include "Maths.h"
#include "Simd.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace ndsp
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr int64_t historyMask = Repairer::historySize - 1;
// Longest marked region (closing index minus run start) that is bridged.
constexpr int64_t maxRunSpan = 98;
// A clean crest at this frequency still moves by about (2 pi f / fs)^2 / 2 of its
// peak per sample; a clipped run repeats its value exactly. The flatness
// tolerance sits at half that, so clean tones down to about 35 Hz never read as flat.
constexpr double lowestCleanTone = 50.0;
// Samples at or above this share of the running peak can belong to a clipped top.
constexpr float topLevel = 0.85f;
// Steps up to this share of the running peak count as holding a level
// (dither, faint noise and a DC blocker's tilt stay under it).
constexpr float topStep = 0.004f;
// A corner onto or off a held level is a step this many times the small ones.
constexpr float cornerRatio = 3.5f;
// A corner smeared over a few samples (band-limited) still counts: recent
// steps are remembered, fading by this much per sample. A smooth crest's
// steps shrink steadily into its top and stay under cornerRatio small steps.
constexpr float cornerDecay = 0.75f;
// A counted click jumps and turns straight back: two neighbouring second
// differences of opposite sign, each this many times the mean second
// difference on either side of it (white noise reaches it about never).
constexpr float countFactor = 7.0f;
constexpr float countFloor = 0.001f;
// Steps up to this many times the noise's second-difference envelope count
// as holding a level (three standard deviations of a noise step).
constexpr float noiseSteps = 2.2f;
// Plateau test. A loud excursion starts above this share of the running peak
// and is judged when its crest reaches lobeNear of it: clipping cuts the
// loudest crests, so its plateaus stand at the running peak.
constexpr float lobeEnter = 0.35f;
constexpr float lobeNear = 0.94f;
// A rounded crest (a sine's) spends acos (0.85) / acos (0.5) = 0.53 of its
// time above half its height above 0.85 of it; a clipped top low-passed
// after the clip, ringing around its plateau, 0.6 to 0.8, and averages
// over 0.94 of its top there (a sine's crest 0.95 only within the narrower
// span). A voice has a few crests that wide, but seldom two in a row at one
// level, as clipping leaves them.
constexpr float plateauDepth = 0.15f;
constexpr float plateauWidth = 0.55f;
// Noise moves where a crest crosses a level, by about its RMS over the
// slope there: the share a crest must reach grows with the noise (in
// second-difference units, about twice its RMS) against the crest's top.
constexpr float plateauNoise = 12.0f;
constexpr float plateauMean = 0.94f;
constexpr float plateauMatch = 0.03f;
// A short copy, four samples at a time: a copy of a few dozen bytes through
// the library's (or the compiler's string-move) routine costs more in
// setting up than in moving.
#if defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
#endif
void copySamples (float* to, const float* from, int count) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        std::memcpy (to + k, from + k, 4 * sizeof (float));
    for (; k < count; ++k)
        to[k] = from[k];
}

// Copies `count` samples into a ring of `size` (a power of two) from the
// slot of `index` on, wrapping at its end.
void storeRing (float* ring, int size, int64_t index, const float* from, int count) noexcept
{
    const auto at = (int) (index & (size - 1));
    const int first = std::min (count, size - at);
    copySamples (ring + at, from, first);
    copySamples (ring, from + first, count - first);
}
} // namespace

void Repairer::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    for (auto& c : channels)
    {
        c.history.assign ((size_t) historySize, 0.0f);
        c.raw.assign ((size_t) rawSize, 0.0f);
    }
    peakDecay = (float) std::exp (-1.0 / (0.5 * sampleRate));
    rateDecay = (float) std::exp (-1.0 / (2.0 * sampleRate));
    const double w = twoPi * lowestCleanTone / sampleRate;
    flatTolerance = (float) (0.25 * w * w);

    // A clean crest bends back by about (w r)^2 of its level over a span of r
    // samples either side; a clipped top stays straight. Half the bend of the
    // lowest clean tone separates them with room for dither and faint noise.
    topSpan = std::clamp ((int) std::lround (6.0 * sampleRate / 48000.0), 2, rawSize / 4 - 2);
    topBend = (float) (0.5 * (w * topSpan) * (w * topSpan));
    // A DC blocker up to about 100 Hz tilts a clipped top by at most this share per sample.
    topSlope = (float) (twoPi * 100.0 / sampleRate);
    // Half a millisecond either side: longer than any click, shorter than a syllable.
    // The noise envelope follows the second-difference envelope down at once
    // and rises by a factor of e in 50 ms, so the quiet between crests shows it.
    noiseRise = (float) std::exp (1.0 / (0.05 * sampleRate));
    countWindow = std::clamp ((int) std::lround (0.0005 * sampleRate), 4, (turnSize - 8) / 2);
    countScale = countFactor / (float) countWindow;
    // Narrower crests (a tone's above about 1.8 kHz) hold too few samples to judge their shape.
    lobeMinWidth = (float) std::max (4.0, 9.0 * sampleRate / 48000.0);
    lobeRepeat = (int64_t) std::lround (0.05 * sampleRate);
    reset();
}

void Repairer::reset() noexcept
{
    for (auto& c : channels)
    {
        std::fill (c.history.begin(), c.history.end(), 0.0f);
        c.prev1 = c.prev2 = 0.0f;
        c.residualEnv = 1.0e-4f;
        c.noiseEnv = 1.0f; // unknown until the second differences show it
        c.turn1 = c.turn2 = 0.0f;
        c.fineEnv = 1.0e-4f;
        c.fineNoise = 1.0f;
        c.peakEnv = 1.0e-3f;
        c.runStart = -1;
        c.goodCount = 0;
        std::fill (c.raw.begin(), c.raw.end(), 0.0f);
        c.clipStart = c.clipEnd = -1;
        c.clipTop = 0.0f;
        c.clipStraight = false;
        c.cornerEnv = c.entryCorner = 0.0f;
        c.quietSteps = 0;
        c.exactlyFlat = false;
        c.bentSign = 0;
        c.bentStart = c.bentClose = -1;
        c.bentCorner = c.bentInside = c.openAt = c.closeFirst = c.closeTurn = c.closeAt = 0.0f;
        c.flatDone = c.bentDone = -1;
        c.lobeSign = 0;
        c.lobeStart = -1;
        c.lobeTop = 0.0f;
        c.wideLevel.fill (0.0f);
        c.wideAt.fill (0);
    }
    clickCounter = ClickCounter {};
    sampleIndex = 0;
    clickCount = 0.0f;
    clipShare = 0.0f;
}

void Repairer::setAmounts (float declick, float declip) noexcept
{
    declick = clampedOr (declick, 0.0f, 1.0f, declickAmount);
    declip = clampedOr (declip, 0.0f, 1.0f, declipAmount);
    declickAmount = declick;
    declipAmount = declip;
    clickFactor = 14.0f - 9.0f * declick;
    clipLevel = 0.985f - 0.135f * declip;
}

void Repairer::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    const int nc = std::min (buffer.getNumChannels(), numChannels);
    BlockCounts counts;
    // Unprepared channels have no history to run through.
    const bool prepared = channels[0].history.size() == (size_t) historySize;
    if (prepared && nc > 0)
    {
        Envelopes env;
        float* data[2] = { buffer.getWritePointer (0), nc > 1 ? buffer.getWritePointer (1) : nullptr };
        for (int start = 0; start < numSamples; start += stretch)
        {
            const int len = std::min (stretch, numSamples - start);
            float* part[2] = { data[0] + start, data[1] != nullptr ? data[1] + start : nullptr };
            // The sample before the stretch, for the detectors' first sample.
            const float before[2] = { channels[0].prev1, channels[1].prev1 };
            followEnvelopes (part, nc, sampleIndex + start, len, env);
            for (int ch = 0; ch < nc; ++ch)
                processChannel (channels[(size_t) ch], part[ch], sampleIndex + start, len, before[ch], env, ch, counts);
        }
    }

    sampleIndex += numSamples;
    updateStatistics (numSamples, nc, counts);
}

bool Repairer::straightTop (const float* raw, int64_t index, float x, float peak) const noexcept
{
    // Three short averages, topSpan apart, ending at this sample: a top stands
    // near the running peak on one side of zero, and is straight there,
    // neither bending back like a crest nor steeper than a DC blocker tilts it.
    constexpr int64_t rawMask = rawSize - 1;
    const float near = topLevel * peak;
    const auto at = [&] (int64_t i) { return i == index ? x : raw[i & rawMask]; };
    const auto average = [&] (int64_t end) { return (at (end) + at (end - 1) + at (end - 2)) * (1.0f / 3.0f); };
    const float p = average (index), q = average (index - topSpan), r = average (index - 2 * topSpan);
    const bool top = (p >= near && q >= near && r >= near) || (p <= -near && q <= -near && r <= -near);
    if (! top)
        return false;
    const float level = std::abs (q);
    const float bend = topBend * level;
    if (std::abs (p - 2.0f * q + r) > bend || std::abs (p - r) > 2.0f * (float) topSpan * topSlope * level)
        return false;

    // Only where the samples are smooth enough to see a crest's bend: under
    // noise or dither a quiet low crest looks just as straight.
    float roughness = 0.0f;
    for (int64_t k = index - 2 * topSpan; k <= index; ++k)
        roughness += std::abs (at (k) - 2.0f * at (k - 1) + at (k - 2));
    return bend >= 4.0f * roughness / (float) (2 * topSpan + 1);
}

__attribute__ ((always_inline)) inline void Repairer::followBentTop (RepairChannel& c, int64_t index, float turn, float level,
                                                                    float peak, float corner, bool declipOn,
                                                                    BlockCounts& counts) noexcept
{
    // turn is the second difference centred on the previous sample, whose level is `level`.
    const int64_t k = index - 1;
    constexpr float smoothness = 6.0f;
    if (c.bentSign != 0)
    {
        const float against = -(float) c.bentSign * turn;
        if (c.bentClose >= 0)
        {
            // A corner smeared over up to three samples turns on each of them.
            if (k - c.bentClose <= 2 && against >= 0.25f * c.closeFirst)
            {
                c.closeTurn += against;
                c.closeAt += against * (float) (k - c.bentStart);
                if (k - c.bentClose < 2)
                    return;
            }
            closeBentTop (c, declipOn, counts);
            return;
        }
        const int64_t age = k - c.bentStart;
        if (age == 1 && against >= 0.25f * c.bentCorner)
        {
            // A corner falling between two samples turns on both.
            c.bentCorner += against;
            c.openAt += against;
            return;
        }
        if (age >= 5 && against >= corner && against >= smoothness * c.bentInside)
        {
            c.bentClose = k;
            c.closeFirst = c.closeTurn = against;
            c.closeAt = against * (float) age;
            return;
        }
        c.bentInside = std::max (c.bentInside, std::abs (turn));
        if (c.bentCorner < smoothness * c.bentInside || age > maxRunSpan)
            c.bentSign = 0;
        else
            return;
    }
    if (std::abs (turn) < corner)
        return;
    const int sign = level >= 0.0f ? 1 : -1;
    if (-(float) sign * turn >= corner && std::abs (level) >= 0.4f * peak && peak > 0.05f)
    {
        c.bentSign = sign;
        c.bentStart = k;
        c.bentClose = -1;
        c.bentCorner = -(float) sign * turn;
        c.openAt = 0.0f;
        c.bentInside = 0.0f;
    }
}

namespace
{
using IntLanes = int __attribute__ ((vector_size (16)));

FloatLanes lanesOf (float v) noexcept
{
    return FloatLanes {} + v;
}

FloatLanes absLanes (FloatLanes v) noexcept
{
    IntLanes bits;
    std::memcpy (&bits, &v, sizeof (v));
    bits &= 0x7fffffff;
    std::memcpy (&v, &bits, sizeof (v));
    return v;
}

// As std::max and std::min pick, lane by lane.
FloatLanes maxLanes (FloatLanes a, FloatLanes b) noexcept
{
    return a < b ? b : a;
}

FloatLanes minLanes (FloatLanes a, FloatLanes b) noexcept
{
    return b < a ? b : a;
}
} // namespace

NDSP_WIDE_VECTORS void Repairer::followEnvelopes (float* const* data, int numUsed, int64_t firstIndex, int len,
                                                  Envelopes& out) noexcept
{
    // The envelopes of both channels side by side in the lanes of one vector:
    // lane by lane the scalar arithmetic, so each channel's values are its own.
    const bool declickOn = declickAmount > 0.001f;
    auto& a = channels[0];
    auto& b = channels[1];
    const auto pairOf = [&a, &b] (float RepairChannel::*field) { return FloatLanes { a.*field, b.*field, 0.0f, 0.0f }; };
    // The second- and fourth-difference envelopes follow one rule: the upper
    // two lanes carry the fourth-difference ones, so one vector serves both.
    const auto quadOf = [&a, &b] (float RepairChannel::*low, float RepairChannel::*high) {
        return FloatLanes { a.*low, b.*low, a.*high, b.*high };
    };
    FloatLanes prev1 = quadOf (&RepairChannel::prev1, &RepairChannel::turn1);
    FloatLanes prev2 = quadOf (&RepairChannel::prev2, &RepairChannel::turn2);
    FloatLanes residualEnv = quadOf (&RepairChannel::residualEnv, &RepairChannel::fineEnv);
    FloatLanes noiseEnv = quadOf (&RepairChannel::noiseEnv, &RepairChannel::fineNoise);
    FloatLanes peakEnv = pairOf (&RepairChannel::peakEnv);
    FloatLanes cornerEnv = pairOf (&RepairChannel::cornerEnv), entryCorner = pairOf (&RepairChannel::entryCorner);
    IntLanes quietSteps { a.quietSteps, b.quietSteps, 0, 0 };
    IntLanes exactlyFlat { a.exactlyFlat ? -1 : 0, b.exactlyFlat ? -1 : 0, 0, 0 };

    const FloatLanes decay = lanesOf (peakDecay), clickAt = lanesOf (clickFactor), rise = lanesOf (noiseRise);
    const FloatLanes flat = lanesOf (flatTolerance);
    const IntLanes markedIf = IntLanes {} + (declickOn ? markedFlag : 0);

    // A single channel runs in both lanes: nothing of the second one is kept.
    const float* left = data[0];
    const float* right = numUsed > 1 ? data[1] : left;
    for (int i = 0; i < len; ++i)
    {
        const FloatLanes x { left[i], right[i], 0.0f, 0.0f };

        const FloatLanes turn = x - 2.0f * prev1 + prev2;
        // The samples and their second differences: differenced again, the
        // second differences (lower lanes) and the fourth ones (upper lanes).
        const FloatLanes now = __builtin_shufflevector (x, turn, 0, 1, 4, 5);
        const FloatLanes e = absLanes (now - 2.0f * prev1 + prev2);
        // Both steps formed before the choice, off the envelope's own path.
        const FloatLanes gap = e - residualEnv;
        residualEnv += e > 4.0f * residualEnv ? gap * 0.002f : gap * 0.05f;
        peakEnv = maxLanes (absLanes (x), peakEnv * decay);

        const IntLanes click = (e > clickAt * maxLanes (residualEnv, lanesOf (1.0e-5f))) & (e > 0.001f);

        const FloatLanes step = absLanes (x - prev1);
        noiseEnv = minLanes (residualEnv, noiseEnv * rise);
        const FloatLanes smallStep = maxLanes (topStep * peakEnv, noiseSteps * noiseEnv);
        const IntLanes audibleTop = (peakEnv > 0.05f) & (absLanes (x) >= topLevel * peakEnv);
        const IntLanes quiet = (step <= smallStep) & audibleTop;
        entryCorner = (quiet & (quietSteps == 0)) ? cornerEnv : entryCorner;
        quietSteps = quiet ? quietSteps + 1 : IntLanes {};
        cornerEnv = maxLanes (step, cornerDecay * cornerEnv);
        exactlyFlat = step > flat * peakEnv ? IntLanes {} : (quietSteps == 1 ? IntLanes {} - 1 : exactlyFlat);
        // At least two quiet steps on an exactly flat top (-1), else three.
        const IntLanes cornered = (quietSteps >= 3 + exactlyFlat) & (entryCorner >= cornerRatio * smallStep);
        const FloatLanes corner = maxLanes (topStep * peakEnv, 4.0f * noiseEnv);

        prev2 = prev1;
        prev1 = now;

        const auto at = (size_t) i;
        out.turn[at] = turn;
        out.peak[at] = peakEnv;
        out.corner[at] = corner;
        out.noise[at] = noiseEnv;
        out.flags[at] = (click & markedIf) | (cornered & corneredFlag) | (audibleTop & audibleTopFlag);
    }

    // The click reading counts where the waveform jumps and turns straight
    // back (an impulse or a step), whatever de-click is set to, far above
    // the second differences just before and just after it. A clipped top's
    // corner turns once; a consonant or a word's onset stays rough after it.
    // The pair under test sits between the two windows: [centre - 2 - w,
    // centre - 3] before it, [centre + 3, centre + 2 + w] after it.
    auto& counter = clickCounter;
    constexpr int64_t mask = turnSize - 1;
    const int64_t w = countWindow;
    using Pair = float __attribute__ ((vector_size (8)));
    // Widened as a whole vector, one instruction, then the two lanes kept.
    using WideSums = double __attribute__ ((vector_size (32)));
    const auto sumsOf = [] (FloatLanes v) {
        const auto wide = __builtin_convertvector (v, WideSums);
        return __builtin_shufflevector (wide, wide, 0, 1);
    };
    const auto ringAt = [&counter] (int64_t i) -> FloatLanes& { return counter.turns[(size_t) (i & mask)]; };
    const auto sizeAt = [&counter] (int64_t i) -> SumLanes& { return counter.sizes[(size_t) (i & mask)]; };
    // A channel not running now keeps its detector as it was.
    const IntLanes used { -1, numUsed > 1 ? -1 : 0, 0, 0 };
    SumLanes sumBefore = counter.sumBefore, sumAfter = counter.sumAfter;
    IntLanes hold = counter.hold;
    const SumLanes keptBefore = sumBefore, keptAfter = sumAfter;
    const IntLanes keptHold = hold;
    const auto usedSums = __builtin_convertvector (__builtin_shufflevector (used, used, 0, 1), SumLanes) != 0;
    const FloatLanes countAt = lanesOf (countScale), countLeast = lanesOf (countFloor);
    // Its own loop over the stretch's second differences: inside the
    // envelopes' loop the two need more registers than there are.
    // `whole`: both channels run and every pair under test lies past the
    // start, so nothing is kept back lane by lane (the upper lanes are never read).
    const auto countClicks = [&] (auto whole) {
        // Each pair's second turn is the next pair's first (no write between reaches it).
        FloatLanes t0 = ringAt (firstIndex - w - 2);
        for (int i = 0; i < len; ++i)
        {
            const auto at = (size_t) i;
            const FloatLanes turn = out.turn[at];
            const FloatLanes e = absLanes (turn);
            const int64_t index = firstIndex + i;
            auto& slotNow = ringAt (index);
            const SumLanes size = sumsOf (e);
            auto& sizeNow = sizeAt (index);
            if constexpr (whole)
            {
                slotNow = turn;
                sizeNow = size;
            }
            else
            {
                slotNow = used != 0 ? turn : slotNow;
                sizeNow = usedSums ? size : sizeNow;
            }
            sumAfter += size - sizeAt (index - w);
            sumBefore += sizeAt (index - w - 5) - sizeAt (index - 2 * w - 5);
            const int64_t centre = index - w - 2;
            const IntLanes holding = hold > 0;
            const FloatLanes t1 = ringAt (centre + 1);
            const Pair largest = __builtin_convertvector (sumBefore < sumAfter ? sumAfter : sumBefore, Pair);
            const FloatLanes local = __builtin_shufflevector (largest, largest, 0, 1, 0, 1) * countAt;
            const FloatLanes a0 = absLanes (t0), a1 = absLanes (t1);
            IntLanes counted = (holding == 0) & (t0 * t1 < 0.0f) & ((a1 < a0 ? a1 : a0) > maxLanes (local, countLeast));
            if constexpr (! whole)
                counted &= (centre >= 2 ? -1 : 0);
            hold = holding != 0 ? hold - 1 : (counted != 0 ? IntLanes {} + 4 : hold); // the rest of the same impulse
            t0 = t1;

            out.flags[at] |= counted & countedFlag;
        }
    };
    if (numUsed > 1 && firstIndex >= w + 4)
        countClicks (std::true_type {});
    else
        countClicks (std::false_type {});

    // The samples the shape detectors must visit one by one. A loud
    // excursion is keyed by its sign (0 while not loud); its end matters
    // only where it came near the running peak: a crest that ends below
    // lobeNear of the peak then is not judged, and the peak falls by less
    // than 2 % over the longest excursion judged, so a crest whose samples
    // all stayed under 0.92 of the peak as they came is passed over (the
    // stretch's first excursion, begun before it, is visited all the same).
    IntLanes key { a.lobeSign, b.lobeSign, 0, 0 };
    IntLanes nearPeak = key != 0;
    const FloatLanes enter = lanesOf (lobeEnter), near = lanesOf (0.92f);
    constexpr int ownFlags = markedFlag | corneredFlag | audibleTopFlag | countedFlag;
    uint64_t busyLeft = 0, busyRight = 0;
    static_assert (stretch <= 64);
    for (int i = 0; i < len; ++i)
    {
        const auto at = (size_t) i;
        const FloatLanes x { left[i], right[i], 0.0f, 0.0f };
        const FloatLanes size = absLanes (x);
        const IntLanes loud = size >= enter * out.peak[at];
        const IntLanes now = loud & (x >= 0.0f ? IntLanes {} + 1 : IntLanes {} - 1);
        const IntLanes changed = now != key;
        // As the bent-top test asks: a turn not below the corner size (NaN included).
        const IntLanes turning = (absLanes (out.turn[at]) < out.corner[at]) == 0;
        const IntLanes busy = ((out.flags[at] & ownFlags) != 0) | turning | (changed & nearPeak);
        nearPeak = (nearPeak & ~changed) | (size >= near * out.peak[at]);
        key = now;
        out.flags[at] |= (loud & loudFlag) | (now < 0 ? IntLanes {} + negativeFlag : IntLanes {});
        busyLeft |= (uint64_t) (busy[0] & 1) << i;
        busyRight |= (uint64_t) (busy[1] & 1) << i;
    }
    out.busy = { busyLeft, busyRight };

    counter.sumBefore = usedSums ? sumBefore : keptBefore;
    counter.sumAfter = usedSums ? sumAfter : keptAfter;
    counter.hold = used != 0 ? hold : keptHold;

    for (int ch = 0; ch < numUsed; ++ch)
    {
        auto& c = channels[(size_t) ch];
        c.prev1 = prev1[ch];
        c.prev2 = prev2[ch];
        c.residualEnv = residualEnv[ch];
        c.noiseEnv = noiseEnv[ch];
        c.peakEnv = peakEnv[ch];
        c.turn1 = prev1[ch + 2];
        c.turn2 = prev2[ch + 2];
        c.fineEnv = residualEnv[ch + 2];
        c.fineNoise = noiseEnv[ch + 2];
        c.cornerEnv = cornerEnv[ch];
        c.entryCorner = entryCorner[ch];
        c.quietSteps = quietSteps[ch];
        c.exactlyFlat = exactlyFlat[ch] != 0;
    }
}

void Repairer::processChannel (RepairChannel& c, float* __restrict data, int64_t firstIndex, int numSamples, float prev1,
                               const Envelopes& env, int ch, BlockCounts& counts) noexcept
{
    const bool declipOn = declipAmount > 0.001f;
    float* __restrict history = c.history.data();
    float* __restrict raw = c.raw.data();
    constexpr int64_t rawMask = rawSize - 1;
    const auto lane = (size_t) ch;
    // The envelopes' own record holds the stretch's last peak; the clip test
    // reads the peak at its closing sample meanwhile.
    const float lastPeak = c.peakEnv;

    // One sample through every detector.
    const auto step = [&] (int i) __attribute__ ((always_inline)) {
        const int64_t index = firstIndex + i;
        const float x = data[i];
        const float turn = env.turn[(size_t) i][lane];
        const float peakEnv = env.peak[(size_t) i][lane];
        const int flag = env.flags[(size_t) i][lane];

        if ((flag & countedFlag) != 0)
            ++counts.onsets;

        // Clipped tops: small steps near the peak after a sharp corner
        // (the envelopes' test), or a straight stretch there.
        const bool cornered = (flag & corneredFlag) != 0;
        const bool audibleTop = (flag & audibleTopFlag) != 0;
        const bool straight = audibleTop && index >= 2 * topSpan + 2 && straightTop (raw, index, x, peakEnv);
        if (cornered || straight)
        {
            // Each test covers the samples it looked at.
            const int64_t reach = straight ? 2 * (int64_t) topSpan + 2 : 2;
            if (c.clipStart < 0)
                c.clipStart = std::max (index - reach, c.clipEnd + 1);
            c.clipEnd = index;
            c.clipTop = std::max (c.clipTop, std::abs (x));
            c.clipStraight = c.clipStraight || straight;
        }

        followBentTop (c, index, turn, prev1, peakEnv, env.corner[(size_t) i][lane], declipOn, counts);

        prev1 = x;
        history[index & historyMask] = x;
        raw[index & rawMask] = x;

        if ((flag & markedFlag) != 0)
        {
            if (c.runStart < 0)
                c.runStart = index;
            c.goodCount = 0;
        }
        else if (c.runStart >= 0 && c.goodCount++ >= 2)
        {
            // Third good sample after the run: both sides are known now.
            const int64_t span = index - c.runStart;
            if (c.runStart >= 3 && span >= 3 && span <= maxRunSpan)
                bridge (c.history, c.runStart, index);
            c.runStart = -1;
        }

        if (c.clipStart >= 0 && index == c.clipEnd + 3)
        {
            c.peakEnv = peakEnv;
            closeClip (c, index, declipOn, counts);
        }

        // Loud excursions, judged whole for the plateau test once they end.
        const int sign = x >= 0.0f ? 1 : -1;
        const bool loud = std::abs (x) >= lobeEnter * peakEnv;
        if (c.lobeSign != 0 && (! loud || sign != c.lobeSign))
        {
            // White noise's fourth differences are sqrt (70 / 6) times its second ones.
            closeLobe (c, index, peakEnv, 0.29f * env.noise[(size_t) i][lane + 2], declipOn, counts);
            c.lobeSign = 0;
        }
        if (loud)
        {
            if (c.lobeSign == 0)
            {
                c.lobeSign = sign;
                c.lobeStart = index;
                c.lobeTop = 0.0f;
            }
            c.lobeTop = std::max (c.lobeTop, std::abs (x));
        }
    };

    // Samples that no detector needs are only stored (and follow the loud
    // excursions) while no run, clipped top or bent top is open.
    const uint64_t busy = env.busy[lane];
    int i = 0;
    while (i < numSamples)
    {
        if (c.bentSign == 0 && c.runStart < 0 && c.clipStart < 0)
        {
            const uint64_t ahead = busy >> i;
            const int next = ahead == 0 ? numSamples : i + __builtin_ctzll (ahead);
            if (next > i)
            {
                // Loud excursions open and close here, none judged (see
                // followEnvelopes): only the last one matters, still open
                // after the stretch or not.
                const auto keyAt = [&env, lane] (int k) { return env.flags[(size_t) k][lane] & (loudFlag | negativeFlag); };
                const int lastKey = keyAt (next - 1);
                int from = next - 1;
                while (from > i && keyAt (from - 1) == lastKey)
                    --from;
                const int sign = lastKey == 0 ? 0 : ((lastKey & negativeFlag) != 0 ? -1 : 1);
                if (sign != 0)
                {
                    const bool goesOn = from == i && sign == c.lobeSign;
                    if (! goesOn)
                        c.lobeStart = firstIndex + from;
                    float top = goesOn ? c.lobeTop : 0.0f;
                    for (int k = from; k < next; ++k)
                        top = std::max (top, std::abs (data[k]));
                    c.lobeTop = top;
                }
                c.lobeSign = sign;
                storeRing (history, historySize, firstIndex + i, data + i, next - i);
                storeRing (raw, rawSize, firstIndex + i, data + i, next - i);
                prev1 = data[next - 1];
                i = next;
                if (i == numSamples)
                    break;
            }
        }
        step (i);
        ++i;
    }
    c.peakEnv = lastPeak;

    // The delayed output, copied after the loop: a repair reaches back less
    // than `latency` samples from where it is found (a lobe's bridge is
    // bounded to), so no later sample of the stretch changes one already due.
    i = 0;
    for (; i < numSamples && firstIndex + i < latency; ++i)
        data[i] = 0.0f;
    while (i < numSamples)
    {
        const auto from = (size_t) ((firstIndex + i - latency) & historyMask);
        const int count = std::min (numSamples - i, historySize - (int) from);
        copySamples (data + i, history + from, count);
        i += count;
    }
}

void Repairer::closeBentTop (RepairChannel& c, bool declipOn, BlockCounts& counts) noexcept
{
    // Corners at their weighted positions (relative to the opening turn).
    const float a = c.openAt / c.bentCorner;
    const float b = c.closeAt / c.closeTurn;
    const int64_t first = c.bentStart + (int64_t) std::floor (a) + 1;
    const int64_t last = c.bentStart + (int64_t) std::ceil (b) - 1;
    const float sign = (float) c.bentSign;
    const float slopeIn = c.bentCorner, slopeOut = c.closeTurn;
    c.bentSign = 0;
    c.bentClose = -1;
    // A flat top the other tests found is theirs to count and repair.
    const bool flatOpen = c.clipStart >= 0 && c.clipStart <= last;
    if (last < first || flatOpen || c.flatDone >= first)
        return;

    counts.clipped += (int) (last - first + 1);
    c.bentDone = last;
    if (! declipOn || first < 3)
        return;
    // What the clip cut off: a cap rising from the opening corner with the
    // slope the wave had there and falling into the closing one with the
    // slope it left with; added to the samples, so a top tilted or rounded
    // by filtering keeps its own shape under it.
    // The full cubic through both slopes is the tallest cap they allow; a
    // voice's crest turns faster than a cubic, so half of it comes closer.
    const float span = b - a, height = 0.5f * span;
    for (int64_t i = first; i <= last; ++i)
    {
        const float t = ((float) (i - c.bentStart) - a) / span;
        const float cap = height * (t * (1.0f - t) * ((1.0f - t) * slopeIn + t * slopeOut));
        auto& h = c.history[(size_t) (i & historyMask)];
        h = std::clamp (h + sign * cap, -1.25f, 1.25f);
    }
}

void Repairer::closeClip (RepairChannel& c, int64_t index, bool declipOn, BlockCounts& counts) noexcept
{
    // Third sample past the top: a top seen only between corners must also
    // leave it by a sharp corner.
    const auto* raw = c.raw.data();
    constexpr int64_t rawMask = rawSize - 1;
    const auto stepAfter = [&] (int64_t k) { return std::abs (raw[(c.clipEnd + k) & rawMask] - raw[(c.clipEnd + k - 1) & rawMask]); };
    const float exitCorner = std::max ({ stepAfter (1), cornerDecay * stepAfter (2), cornerDecay * cornerDecay * stepAfter (3) });
    const bool clipped = c.clipStraight || exitCorner >= cornerRatio * topStep * c.peakEnv;

    if (clipped && c.bentDone < c.clipStart)
    {
        c.flatDone = c.clipEnd;
        counts.clipped += (int) (c.clipEnd - c.clipStart + 1);
        const int64_t span = index - c.clipStart;
        const bool reaches = c.clipTop >= 0.985f || c.clipTop >= clipLevel * c.peakEnv;
        if (declipOn && reaches && c.clipStart >= 3 && span >= 3 && span <= maxRunSpan)
            bridge (c.history, c.clipStart, index);
    }
    c.clipStart = c.clipEnd = -1;
    c.clipTop = 0.0f;
    c.clipStraight = false;
}

void Repairer::closeLobe (RepairChannel& c, int64_t end, float peak, float noise, bool declipOn, BlockCounts& counts) noexcept
{
    // The excursion holds [lobeStart, end); sample `end` is in the raw record too.
    const int64_t start = c.lobeStart;
    const float top = c.lobeTop;
    if (start < 4 || end - start > rawSize - 8 || top < lobeNear * peak || top <= 0.05f)
        return;

    // Where the crest first reaches a level and last leaves it, between samples.
    const auto* raw = c.raw.data();
    constexpr int64_t rawMask = rawSize - 1;
    const float sign = (float) c.lobeSign;
    const auto v = [&] (int64_t i) { return sign * raw[i & rawMask]; };
    const auto reach = [&] (float level, float& first, float& last) {
        int64_t a = start;
        while (v (a) < level)
            ++a;
        int64_t b = end - 1;
        while (v (b) < level)
            --b;
        const float rise = v (a) - v (a - 1), fall = v (b) - v (b + 1);
        first = (float) a - (rise > 0.0f ? std::min (1.0f, (v (a) - level) / rise) : 0.0f);
        last = (float) b + (fall > 0.0f ? std::min (1.0f, (v (b) - level) / fall) : 0.0f);
    };
    float halfFirst, halfLast, plateauFirst, plateauLast;
    reach (0.5f * top, halfFirst, halfLast);
    const float halfWidth = halfLast - halfFirst;
    if (halfWidth < lobeMinWidth)
        return;
    reach ((1.0f - plateauDepth) * top, plateauFirst, plateauLast);
    const float plateau = plateauLast - plateauFirst;
    if (plateau < (plateauWidth + plateauNoise * noise / top) * halfWidth)
        return;
    // One plateau, not two crests with a dip between.
    float sum = 0.0f;
    int n = 0;
    for (int64_t i = (int64_t) plateauFirst + 1; i <= (int64_t) plateauLast; ++i, ++n)
    {
        if (v (i) < (1.0f - 2.0f * plateauDepth) * top)
            return;
        sum += v (i);
    }
    if (sum < (float) n * plateauMean * top)
        return;

    const size_t side = c.lobeSign > 0 ? 0 : 1;
    const bool repeats = c.wideLevel[side] > 0.0f && std::abs (top - c.wideLevel[side]) <= plateauMatch * top
                         && start - c.wideAt[side] <= lobeRepeat;
    c.wideLevel[side] = top;
    c.wideAt[side] = end;
    // A flat top the other tests found is theirs to count and repair (their
    // bridge starts at the clip itself); one found by its corners is not
    // counted twice, and the bridge over the whole plateau replaces its cap.
    if (! repeats || c.flatDone >= start || c.clipStart >= 0)
        return;
    // Counted and bridged from where the crest reaches the plateau's top to
    // where it leaves it: lower down, the bridge would reshape more of a
    // voice's crest, and a top clipped by a tenth is no wider than that.
    float bridgeFirst, bridgeLast, countFirst, countLast;
    reach (0.92f * top, bridgeFirst, bridgeLast);
    reach (0.95f * top, countFirst, countLast);
    if (c.bentDone < start)
        counts.clipped += std::max (1, (int) std::lround (countLast - countFirst));
    const bool reaches = top >= 0.985f || top >= clipLevel * peak;
    if (! declipOn || ! reaches)
        return;
    const int64_t before = (int64_t) std::floor (bridgeFirst) - 1;
    const int64_t after = (int64_t) std::ceil (bridgeLast) + 1;
    if (before - 1 >= end - latency && after + 1 <= end && after - before <= maxRunSpan)
        bridge (c.history, before + 2, after + 1);
}

void Repairer::bridge (std::vector<float>& history, int64_t runStart, int64_t closingIndex) noexcept
{
    auto h = [&history] (int64_t i) -> float& { return history[(size_t) (i & historyMask)]; };

    const int64_t a = runStart - 2;
    const int64_t b = closingIndex - 1;
    const float span = (float) (b - a);
    const float p0 = h (a), m0 = h (a) - h (a - 1);
    const float p1 = h (b), m1 = h (closingIndex) - h (b);

    for (int64_t i = a + 1; i < b; ++i)
    {
        const float t = (float) (i - a) / span;
        const float t2 = t * t, t3 = t2 * t;
        const float v = (2.0f * t3 - 3.0f * t2 + 1.0f) * p0 + (t3 - 2.0f * t2 + t) * span * m0
                        + (-2.0f * t3 + 3.0f * t2) * p1 + (t3 - t2) * span * m1;
        h (i) = std::clamp (v, -1.25f, 1.25f);
    }
}

void Repairer::updateStatistics (int numSamples, int numProcessed, BlockCounts counts) noexcept
{
    const float d = (float) std::pow ((double) rateDecay, (double) numSamples);
    const float total = (float) std::max (1, numProcessed * numSamples);

    clickCount = d * clickCount + (float) counts.onsets;
    clipShare = d * clipShare + (1.0f - d) * (float) counts.clipped / total;
    clicksPerSecond.store (0.5f * clickCount, std::memory_order_relaxed);
    clipFraction.store (clipShare, std::memory_order_relaxed);
}
} // namespace ndsp

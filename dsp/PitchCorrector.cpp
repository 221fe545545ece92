#include "PitchCorrector.h"

#include "Simd.h"

#if NDSP_HAS_AVX2_BUILD
    #include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace ndsp
{
namespace
{
constexpr float minimumFrequency = 70.0f;   // sizes everything, so low latency never reallocates
constexpr float lowLatencyFrequency = 110.0f;
constexpr float fadeInCorrection = 0.05f;

// Setter arguments are 0..1 amounts; anything else (including NaN) is pulled in.
float unitAmount (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

int maxLagFor (double sampleRate, float lowest) noexcept
{
    return (int) std::ceil (sampleRate / lowest);
}
} // namespace

void PitchCorrector::prepare (double newSampleRate, int numChannels, int maxBlock)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    channelCount = std::clamp (numChannels, 1, 2);
    highestFrequency = 900.0f;
    shortestLag = std::max (2, (int) std::floor (sampleRate / 900.0));

    const int floorLag = maxLagFor (sampleRate, minimumFrequency);
    const int needed = std::max (0, maxBlock) + 6 * floorLag + 7;
    ringSize = 1;
    while (ringSize <= needed)
        ringSize <<= 1;
    ringMask = ringSize - 1;

    for (int ch = 0; ch < 2; ++ch)
    {
        // One slot past the end repeats the first, so a read and its next
        // sample never straddle the wrap; the grains' vector loads may look
        // up to 16 floats past a read.
        inputRings[(size_t) ch].assign (ch < channelCount ? (size_t) ringSize + 16 : 0, 0.0f);
        outputRings[(size_t) ch].assign (ch < channelCount ? (size_t) ringSize : 0, 0.0f);
    }
    monoRing.assign (channelCount > 1 ? (size_t) ringSize : 0, 0.0f);
    normalisedDifference.assign ((size_t) (floorLag + 4), 0.0f);
    differences.assign ((size_t) (floorLag + 4), 0.0);
    cumulativeDifferences.assign ((size_t) (floorLag + 4), 0.0);
    squares.assign ((size_t) (2 * floorLag + 4), 0.0);
    energySteps.assign ((size_t) (floorLag + 4), 0.0);
    grainWindow.assign ((size_t) (2 * floorLag + 8), 0.0f);
    grainWholes.assign (grainWindow.size(), 0);
    grainFractions.assign (grainWindow.size(), 0.0f);
    windowHalf = -1;

    // Zero-padded to twice the lag at least, the circular correlation holds
    // the plain one for every lag up to it.
    const auto orderFor = [] (int lag) {
        int order = 1;
        while ((1 << order) < 2 * lag)
            ++order;
        return order;
    };
    // The half-size path: these transforms are most of the detector's cost.
    correlationFfts[0] = std::make_unique<RealFft> (orderFor (floorLag), RealFft::Path::halfSizeComplex);
    correlationFfts[1] = std::make_unique<RealFft> (orderFor (maxLagFor (sampleRate, lowLatencyFrequency)),
                                                 RealFft::Path::halfSizeComplex);
    headTime = correlationFfts[0]->makeTimeBuffer();
    windowTime = correlationFfts[0]->makeTimeBuffer();
    headBins = correlationFfts[0]->makeBinBuffer();
    windowBins = correlationFfts[0]->makeBinBuffer();
    correlationTime = correlationFfts[0]->makeTimeBuffer();
    headWritten = windowWritten = 0;

    configure();
    reset();
}

void PitchCorrector::configure() noexcept
{
    lowestFrequency = lowLatency ? lowLatencyFrequency : minimumFrequency;
    longestLag = maxLagFor (sampleRate, lowestFrequency);
    analysisLength = 2 * longestLag;
    // ceil(L x 2.4) or ceil(L x 1.6) in integers, so no rounding error adds a sample.
    const int tenths = lowLatency ? 16 : 24;
    latency = (longestLag * tenths + 9) / 10 + 4;
    hop = std::max (128, longestLag / 2);
    updateRetuneCoefficient();
    publish();
}

void PitchCorrector::publish() noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    published.latency.store (latency, relaxed);
    published.lowLatency.store (lowLatency, relaxed);
    published.detectedNote.store (detectedNote, relaxed);
    published.targetNote.store (targetNote, relaxed);
    published.confidence.store (confidence, relaxed);
    published.voiced.store (voiced, relaxed);
}

void PitchCorrector::reset()
{
    for (auto& ring : inputRings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    for (auto& ring : outputRings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (monoRing.begin(), monoRing.end(), 0.0f);

    hopCounter = 0;
    writtenCount = 0;
    outputCount = 0;
    period = smoothedPeriod = (float) (sampleRate / 160.0);
    smoothedNote = (float) (69.0 + 12.0 * std::log2 (160.0 / 440.0));
    voiced = false;
    confidence = 0.0f;
    detectedNote = targetNote = outputNote = 60.0f;
    seededFromVoice = false;
    noteAge = 0.0f;
    lastTarget = -1;
    effectiveCorrection = correction;
    // Marks count output samples, which start at 0 once the latency has
    // passed; starting later would leave the first grains out and mute the
    // opening of a sound that begins at a reset.
    nextSynthesisMark = 0.0;
    lastAnalysisCentre = 0.0;
    peakLocked = false;
    publish();
}

void PitchCorrector::setLowLatency (bool shouldBeLow)
{
    if (shouldBeLow == lowLatency)
        return;
    lowLatency = shouldBeLow;
    configure();
    reset();
}

void PitchCorrector::setCorrection (float amount) noexcept
{
    correction = unitAmount (amount);
    effectiveCorrection = std::min (effectiveCorrection, correction);
}

void PitchCorrector::setRetuneSpeed (float speed) noexcept
{
    retuneSpeed = unitAmount (speed);
    updateRetuneCoefficient();
}

void PitchCorrector::updateRetuneCoefficient() noexcept
{
    const double tauMs = 120.0 - 119.0 * retuneSpeed;
    retuneCoefficient = (float) std::exp (-(double) std::max (hop, 1) / (tauMs * 0.001 * sampleRate));
}

void PitchCorrector::setHumanize (float amount) noexcept
{
    humanize = unitAmount (amount);
}

void PitchCorrector::setFormant (float amount) noexcept
{
    formantRatio = std::pow (2.0f, (14.0f * unitAmount (amount) - 7.0f) / 12.0f);
}

void PitchCorrector::setKey (int newKey) noexcept
{
    key = ((newKey % 12) + 12) % 12;
}

void PitchCorrector::setScale (int newScale) noexcept
{
    scale = std::clamp (newScale, 0, 3);
}

void PitchCorrector::setCustomScale (int mask) noexcept
{
    customScale = mask & 0xfff;
}

//==============================================================================
void PitchCorrector::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int n = std::min (buffer.getNumChannels(), channelCount);
    if (numSamples <= 0 || n <= 0 || inputRings[0].empty())
        return;

    const std::array<float*, 2> data { buffer.getWritePointer (0), n > 1 ? buffer.getWritePointer (1) : nullptr };

    // The grain size is fixed for the call.
    const int grainHalf = (int) std::floor (smoothedPeriod);
    const float grainSpan = smoothedPeriod;

    // A stretch up to the next analysis at a time: its input is recorded
    // whole (grains still read only what has arrived by their own sample),
    // grains are placed sample by sample, and the output is mixed whole, as
    // no grain placed later reaches a sample already due. Only the stretch's
    // last sample can follow an analysis.
    for (int i = 0; i < numSamples;)
    {
        const int count = std::min (numSamples - i, std::max (1, hop - hopCounter));
        record (data, n, i, count);
        const float amountBefore = blendAmount();
        const int64_t firstOutput = outputCount;
        int silent = 0;
        for (int s = 0; s < count; ++s)
        {
            // Up to the stretch's last sample (the only one that can end a
            // hop), samples still inside the latency or short of the next
            // grain only move the counters: they move in one step.
            if (s + 1 < count)
            {
                const int skip = samplesToSkip (count - 1 - s, grainSpan);
                if (skip > 0)
                {
                    const int mute = (int) std::clamp<int64_t> (latency - writtenCount, 0, skip);
                    writtenCount += skip;
                    hopCounter += skip;
                    silent += mute;
                    outputCount += skip - mute;
                    s += skip - 1;
                    continue;
                }
            }
            const int64_t writtenBefore = writtenCount++;
            if (++hopCounter >= hop)
            {
                hopCounter = 0;
                if (writtenCount >= analysisLength)
                    analyse();
                else if (voiced)
                    selectTarget();
            }

            if (writtenBefore < latency)
            {
                ++silent;
                continue;
            }
            const int64_t r = outputCount++;
            if ((double) r >= nextSynthesisMark - grainSpan)
                synthesise (r, grainHalf, grainSpan);
        }

        for (int ch = 0; ch < n; ++ch)
            std::fill (data[(size_t) ch] + i, data[(size_t) ch] + i + silent, 0.0f);
        const int outputs = count - silent;
        if (outputs > 0)
        {
            emit (data, n, i + silent, firstOutput, outputs - 1, amountBefore);
            emit (data, n, i + count - 1, firstOutput + outputs - 1, 1, blendAmount());
        }
        i += count;
    }
    publish();
}

int PitchCorrector::samplesToSkip (int most, float grainSpan) const noexcept
{
    // Silent ones first: they leave the output count as it is.
    const auto mute = (int) std::clamp<int64_t> (latency - writtenCount, 0, most);
    if (mute > 0)
        return mute;
    // An output r is due once (double) r >= mark - span, which for a whole r
    // is r >= ceil (mark - span).
    const double due = nextSynthesisMark - (double) grainSpan;
    if (! (due > (double) outputCount))
        return 0;
    if (due >= (double) (outputCount + most))
        return most;
    return (int) ((int64_t) std::ceil (due) - outputCount);
}

float PitchCorrector::blendAmount() const noexcept
{
    // The correction amount scales the shift, not the blend: blending a
    // partly shifted voice with the dry one would sound two pitches. The
    // blend follows the detector, and fades in over the lowest amounts so
    // that 0 stays an exact delayed copy.
    return std::min (1.0f, effectiveCorrection * (1.0f / fadeInCorrection)) * (voiced ? confidence : 0.0f);
}

namespace
{
void copyIn (float* __restrict ring, const float* __restrict x, int count) noexcept
{
    if (x == nullptr)
        std::fill (ring, ring + count, 0.0f);
    else
        std::copy (x, x + count, ring);
}

// The channel average as the per-sample sum formed it, a missing second
// channel adding silence.
NDSP_WIDEST_VECTORS void averageIn (float* __restrict mono, const float* __restrict left, const float* __restrict right,
                                  int count, float inverseCount) noexcept
{
    if (right == nullptr)
    {
        for (int i = 0; i < count; ++i)
            mono[i] = ((0.0f + left[i]) + 0.0f) * inverseCount;
        return;
    }
    for (int i = 0; i < count; ++i)
        mono[i] = ((0.0f + left[i]) + right[i]) * inverseCount;
}

NDSP_WIDEST_VECTORS void blendOut (float* __restrict out, const float* __restrict dry, float* __restrict wet, int count,
                                 float amount) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float d = dry[i], w = wet[i];
        wet[i] = 0.0f;
        out[i] = d + (w - d) * amount;
    }
}
} // namespace

void PitchCorrector::record (const std::array<float*, 2>& data, int numChannels, int start, int count) noexcept
{
    // A prepared channel missing from this buffer records silence, so it
    // never replays stale audio when it comes back.
    const float inverseCount = 1.0f / (float) numChannels;
    for (int done = 0; done < count;)
    {
        const auto j = (size_t) ((writtenCount + done) & ringMask);
        const int part = std::min (count - done, ringSize - (int) j);
        std::array<const float*, 2> in {};
        for (int ch = 0; ch < channelCount; ++ch)
        {
            in[(size_t) ch] = ch < numChannels ? data[(size_t) ch] + start + done : nullptr;
            float* ring = inputRings[(size_t) ch].data();
            copyIn (ring + j, in[(size_t) ch], part);
            if (j == 0)
                ring[ringSize] = ring[0];
        }
        if (channelCount > 1)
            averageIn (monoRing.data() + j, in[0], in[1], part, inverseCount);
        done += part;
    }
}

void PitchCorrector::emit (const std::array<float*, 2>& data, int numChannels, int start, int64_t firstOutput, int count,
                           float amount) noexcept
{
    for (int done = 0; done < count;)
    {
        const auto k = (size_t) ((firstOutput + done) & ringMask);
        const int part = std::min (count - done, ringSize - (int) k);
        for (int ch = 0; ch < channelCount; ++ch)
        {
            float* wet = outputRings[(size_t) ch].data() + k;
            if (ch < numChannels)
                blendOut (data[(size_t) ch] + start + done, inputRings[(size_t) ch].data() + k, wet, part, amount);
            else
                std::fill (wet, wet + part, 0.0f);
        }
        done += part;
    }
}

//==============================================================================
namespace
{
// Where a grain's input reads fall: the clamped position's whole samples
// after `earliest` and its fraction toward the next sample.
NDSP_WIDEST_VECTORS void locateReads (double centre, double ratio, int firstK, int count, double earliest, double latest,
                                    int* __restrict wholes, float* __restrict fractions) noexcept
{
    for (int c = 0; c < count; ++c)
    {
        const double source = std::clamp (centre + (double) (firstK + c) * ratio, earliest, latest);
        const double below = std::floor (source);
        wholes[c] = (int) (below - earliest);
        fractions[c] = (float) (source - below);
    }
}

#if NDSP_HAS_AVX2_BUILD
// y += weight x (a + (b - a) x fraction), eight lanes.
NDSP_AVX2_BUILD inline void addWeighted (float* y, __m256 a, __m256 b, __m256 fraction, __m256 weight) noexcept
{
    const __m256 value = _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), fraction));
    _mm256_storeu_ps (y, _mm256_add_ps (_mm256_loadu_ps (y), _mm256_mul_ps (weight, value)));
}

// Reads within eight in a row (a formant ratio up to 1 always): each read's
// next sample is the same lane of a load one on.
NDSP_AVX2_BUILD inline void addNear (const float* p, float* y, __m256i fromA, __m256 fraction, __m256 weight) noexcept
{
    addWeighted (y, _mm256_permutevar8x32_ps (_mm256_loadu_ps (p), fromA),
                 _mm256_permutevar8x32_ps (_mm256_loadu_ps (p + 1), fromA), fraction, weight);
}

// Reads within sixteen in a row, picked out of two loads.
NDSP_AVX2_BUILD inline void addPicked (const float* p, float* y, __m256i fromA, __m256i fromB, __m256 highA,
                                       __m256 highB, __m256 fraction, __m256 weight) noexcept
{
    const __m256 low = _mm256_loadu_ps (p), high = _mm256_loadu_ps (p + 8);
    addWeighted (y,
                 _mm256_blendv_ps (_mm256_permutevar8x32_ps (low, fromA), _mm256_permutevar8x32_ps (high, fromA), highA),
                 _mm256_blendv_ps (_mm256_permutevar8x32_ps (low, fromB), _mm256_permutevar8x32_ps (high, fromB), highB),
                 fraction, weight);
}

// Reads anywhere: pairs (a, b) for samples 0-3 and 4-7 gathered as 64-bit
// values, split into a and b, the halves put back in sample order.
NDSP_AVX2_BUILD inline void addGathered (const float* from, float* y, __m128i atLow, __m128i atHigh, __m256 fraction,
                                         __m256 weight) noexcept
{
    const auto* base = (const long long*) from;
    const __m256 low = _mm256_castsi256_ps (_mm256_i32gather_epi64 (base, atLow, 4));
    const __m256 high = _mm256_castsi256_ps (_mm256_i32gather_epi64 (base, atHigh, 4));
    addWeighted (y, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (low, high, 0x88)), 0xd8)),
                 _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (low, high, 0xdd)), 0xd8)),
                 fraction, weight);
}

// Eight grain samples at a time, lane by lane the arithmetic of addGrain.
// Eight reads that span at most 16 samples (a formant ratio below 2) are
// picked out of plain loads; others are gathered, each read and the sample
// after it as one 64-bit pair. Returns how many samples it added.
NDSP_AVX2_BUILD int addGrainWide (const std::array<float*, 2>& out, const std::array<const float*, 2>& in, int channels,
                                  int writeSlot, int readSlot, const int* wholes, const float* fractions,
                                  const float* window, float gain, int count) noexcept
{
    if (channels <= 0)
        return 0;
    // The channels' pointers in locals: the vector stores could alias the arrays.
    const bool stereo = channels > 1;
    const float* const fromL = in[0] + readSlot;
    const float* const fromR = stereo ? in[1] + readSlot : fromL;
    float* const toL = out[0] + writeSlot;
    float* const toR = stereo ? out[1] + writeSlot : toL;

    const __m256i first = _mm256_set1_epi32 (wholes[0]);
    const __m256 gains = _mm256_set1_ps (gain);
    const int whole8 = count & ~7;
    for (int c = 0; c < whole8; c += 8)
    {
        const __m256i at = _mm256_sub_epi32 (_mm256_loadu_si256 ((const __m256i*) (wholes + c)), first);
        const __m256 weight = _mm256_mul_ps (gains, _mm256_loadu_ps (window + c));
        const __m256 fraction = _mm256_loadu_ps (fractions + c);
        const int spread = wholes[c + 7] - wholes[c];
        if (spread <= 14)
        {
            const int offset = wholes[c] - wholes[0];
            const __m256i fromA = _mm256_sub_epi32 (at, _mm256_set1_epi32 (offset));
            if (spread <= 7)
            {
                addNear (fromL + offset, toL + c, fromA, fraction, weight);
                if (stereo)
                    addNear (fromR + offset, toR + c, fromA, fraction, weight);
                continue;
            }
            const __m256i fromB = _mm256_add_epi32 (fromA, _mm256_set1_epi32 (1));
            const __m256i seven = _mm256_set1_epi32 (7);
            const __m256 highA = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (fromA, seven));
            const __m256 highB = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (fromB, seven));
            addPicked (fromL + offset, toL + c, fromA, fromB, highA, highB, fraction, weight);
            if (stereo)
                addPicked (fromR + offset, toR + c, fromA, fromB, highA, highB, fraction, weight);
            continue;
        }
        const __m128i atLow = _mm256_castsi256_si128 (at), atHigh = _mm256_extracti128_si256 (at, 1);
        addGathered (fromL, toL + c, atLow, atHigh, fraction, weight);
        if (stereo)
            addGathered (fromR, toR + c, atLow, atHigh, fraction, weight);
    }
    return whole8;
}
#endif

} // namespace

void addGrain (const std::array<float*, 2>& out, const std::array<const float*, 2>& in, int channels, int writeSlot,
               int readSlot, const int* wholes, const float* fractions, const float* window, float gain, int count,
               bool allowWide) noexcept
{
    int done = 0;
#if NDSP_HAS_AVX2_BUILD
    if (allowWide && hasAvx2())
        done = addGrainWide (out, in, channels, writeSlot, readSlot, wholes, fractions, window, gain, count);
#else
    (void) allowWide;
#endif
    const int firstWhole = wholes[0];
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* __restrict a = in[(size_t) ch] + readSlot;
        float* __restrict y = out[(size_t) ch] + writeSlot;
        for (int c = done; c < count; ++c)
        {
            const int at = wholes[c] - firstWhole;
            y[c] += (gain * window[c]) * (a[at] + (a[at + 1] - a[at]) * fractions[c]);
        }
    }
}

int PitchCorrector::shortenedHalf (int grainHalf, float ratio) noexcept
{
    // A grain two periods long passes the voice's partials through a window
    // whose response falls to nothing an input frequency away from each:
    // raised by an octave, a partial lands on that null (a plain tone all
    // but vanishes). Beyond a fifth up the grain shortens so that the
    // raised partial keeps at least half its amplitude; smaller shifts keep
    // the full grain and its finer formant detail.
    if (! (ratio > 1.5f))
        return grainHalf;
    return std::max (2, (int) std::floor ((float) grainHalf / (2.0f * (ratio - 1.0f))));
}

void PitchCorrector::synthesise (int64_t position, int grainHalf, float grainSpan) noexcept
{
    while ((double) position >= nextSynthesisMark - grainSpan)
    {
        // From the pitch the grains are cut at (the smoothed period), so a
        // full correction lands on the output note even while the voice drifts.
        const float shift = std::clamp (effectiveCorrection * (outputNote - smoothedNote),
                                        -maxShiftSemitones, maxShiftSemitones);
        const float ratio = std::max (std::exp2 (shift / 12.0f), 0.25f);
        const float synthesisPeriod = std::max (smoothedPeriod / ratio, 2.0f);

        if (! ((double) (writtenCount - 2) > nextSynthesisMark + grainSpan))
            return;

        if (grainHalf >= 2)
            placeGrain (position, grainHalf, shortenedHalf (grainHalf, ratio), synthesisPeriod);

        nextSynthesisMark += synthesisPeriod;
    }
}

void PitchCorrector::placeGrain (int64_t position, int grainHalf, int half, float synthesisPeriod) noexcept
{
    const double mark = nextSynthesisMark;
    const auto centre = (int64_t) std::llround (mark);
    const double sp = std::max ((double) smoothedPeriod, 1.0);

    // The analysis centre sits a whole number of periods from the previous one,
    // nearest the mark: consecutive grains then start at the same phase of the
    // voice even while its period moves (a grid anchored at sample 0 would jump
    // by many periods' worth of error at each period update).
    double analysisCentre = lastAnalysisCentre + (double) std::llround ((mark - lastAnalysisCentre) / sp) * sp;

    // Never read input that has not arrived: the grain's far end may reach a
    // period x formant ratio past the mark. Step the analysis centre back by
    // whole periods (keeping it pitch-synchronous) until it fits; anything still
    // outside the received span is clamped when read.
    const int64_t newest = writtenCount - 1;
    const int64_t oldest = writtenCount - ringSize + 1;
    const double reach = grainHalf * (double) formantRatio;
    for (int step = 0; step < 4 && analysisCentre + reach > (double) (newest - 1); ++step)
    {
        if (analysisCentre - sp - reach < (double) oldest)
            break;
        analysisCentre -= sp;
    }

    // Centre the grain on the voice's peak, so overlapping grain edges fall
    // between pulses rather than on them: the strongest within half a period
    // when a voice (re)appears, then the local one within a tenth, so the
    // centres follow the voice without jumping between its pulses.
    const auto span = (int64_t) std::max (1.0, (peakLocked ? 0.1 : 0.5) * sp);
    peakLocked = true;
    const auto predicted = (int64_t) std::llround (analysisCentre);
    const int64_t low = std::max (predicted - span, oldest + (int64_t) std::ceil (reach));
    const int64_t high = std::min (predicted + span, newest - 1 - (int64_t) std::ceil (reach));
    if (low <= high)
    {
        const auto& analysed = analysedRing();
        int64_t peakAt = low;
        float peak = -1.0f;
        for (int64_t j = low; j <= high; ++j)
        {
            const float magnitude = std::abs (analysed[(size_t) (j & ringMask)]);
            if (magnitude > peak)
            {
                peak = magnitude;
                peakAt = j;
            }
        }
        analysisCentre = (double) peakAt;
    }
    lastAnalysisCentre = analysisCentre;

    // Grains spaced a synthesis period apart overlap grainHalf / period deep, so
    // raising the pitch would raise the level. Harmonic material adds in power,
    // so scaling by the square root of the inverse keeps a voice's level flat.
    // A shortened grain keeps the full grain's gain: it holds less of the
    // voice's energy, but its neighbours add more coherently.
    const float overlapGain = std::sqrt (synthesisPeriod / (float) grainHalf);
    // The grain's raised cosine, kept while the grain size stays (a grain is
    // at most the longest period, which the table is sized for).
    if (half != windowHalf)
    {
        const float phaseStep = juce::MathConstants<float>::pi / (float) half;
        const int points = std::min (2 * half + 1, (int) grainWindow.size());
        for (int j = 0; j < points; ++j)
            grainWindow[(size_t) j] = 0.5f - 0.5f * std::cos (phaseStep * (float) j);
        windowHalf = half;
    }
    const int lastK = std::min (half, (int) grainWindow.size() - 1 - half);

    // Outputs before `position` have already been played.
    const int firstK = (int) std::max<int64_t> (-half, position - centre);
    if (firstK > lastK)
        return;
    const int count = lastK - firstK + 1;

    // Each input read clamped into the received span and interpolated
    // linearly, its position worked out once for both channels. Positions
    // grow with k, so the reads that land on the newest sample (taken as it
    // is) are the last ones.
    int* wholes = grainWholes.data();
    float* fractions = grainFractions.data();
    locateReads (analysisCentre, (double) formantRatio, firstK, count, (double) oldest, (double) newest, wholes,
                 fractions);
    const auto newestWhole = (int) (newest - oldest);
    int interpolated = count;
    while (interpolated > 0 && wholes[interpolated - 1] >= newestWhole)
        --interpolated;

    const float* window = grainWindow.data() + half + firstK;
    const auto oldestSlot = (int) (oldest & ringMask);
    const auto firstSlot = (int) ((centre + firstK) & ringMask);
    const std::array<const float*, 2> in { inputRings[0].data(), channelCount > 1 ? inputRings[1].data() : nullptr };
    const std::array<float*, 2> out { outputRings[0].data(), channelCount > 1 ? outputRings[1].data() : nullptr };

    // In stretches whose reads (up to the slot past the end) and writes do
    // not wrap around the rings' end: plain offsets from the stretch's first read.
    for (int c = 0; c < interpolated;)
    {
        const int readSlot = (oldestSlot + wholes[c]) & ringMask;
        const int writeSlot = (firstSlot + c) & ringMask;
        const int* end = std::lower_bound (wholes + c, wholes + std::min (interpolated, c + ringSize - writeSlot),
                                           ringSize - readSlot + wholes[c]);
        const int stretch = (int) (end - wholes) - c;
        addGrain (out, in, channelCount, writeSlot, readSlot, wholes + c, fractions + c, window + c, overlapGain, stretch);
        c += stretch;
    }
    for (int c = interpolated; c < count; ++c)
    {
        const auto slot = (size_t) ((firstSlot + c) & ringMask);
        const auto s0 = (size_t) ((oldestSlot + wholes[c]) & ringMask);
        for (int ch = 0; ch < channelCount; ++ch)
            out[(size_t) ch][slot] += (overlapGain * window[c]) * in[(size_t) ch][s0];
    }
    if (half < grainHalf)
        removeGrainMean (firstSlot, oldestSlot, wholes, fractions, window, overlapGain, count);
}

void PitchCorrector::removeGrainMean (int firstSlot, int oldestSlot, const int* wholes, const float* fractions,
                                      const float* window, float gain, int count) noexcept
{
    // A grain shorter than the voice's period, centred on a pulse, holds
    // that pulse's offset: each adds it again, a period apart, which would
    // build a constant offset. The grain's windowed mean is taken back out.
    float windowSum = 0.0f;
    for (int c = 0; c < count; ++c)
        windowSum += window[c];
    if (! (windowSum > 0.0f) || count <= 0)
        return;
    // Reads (and the sample after each, the slot past the end repeating the
    // first) and writes without wrapping, or slot by slot where they wrap.
    const int firstRead = oldestSlot + wholes[0];
    const bool readsWrap = (firstRead & ringMask) + wholes[count - 1] - wholes[0] + 1 > ringSize;
    const bool writesWrap = firstSlot + count > ringSize;
    for (int ch = 0; ch < channelCount; ++ch)
    {
        const float* x = inputRings[(size_t) ch].data();
        float* y = outputRings[(size_t) ch].data();
        float sum = 0.0f;
        if (readsWrap)
        {
            for (int c = 0; c < count; ++c)
            {
                const auto at = (size_t) ((oldestSlot + wholes[c]) & ringMask);
                sum += window[c] * (x[at] + (x[at + 1] - x[at]) * fractions[c]);
            }
        }
        else
        {
            const float* a = x + (firstRead & ringMask);
            for (int c = 0; c < count; ++c)
            {
                const int at = wholes[c] - wholes[0];
                sum += window[c] * (a[at] + (a[at + 1] - a[at]) * fractions[c]);
            }
        }
        const float scaled = gain * (sum / windowSum);
        if (writesWrap)
        {
            for (int c = 0; c < count; ++c)
                y[(size_t) ((firstSlot + c) & ringMask)] -= window[c] * scaled;
        }
        else
        {
            float* to = y + firstSlot;
            for (int c = 0; c < count; ++c)
                to[c] -= window[c] * scaled;
        }
    }
}

} // namespace ndsp

#include "Denoiser.h"

#include "Guard.h"

#include "Iir.h"
#include "Maths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace ndsp
{
namespace
{
constexpr float initialNoise = 1e-6f;

// Moves a buffer's contents `by` samples towards its start; the tail keeps its old values.
void shiftLeft (std::vector<float>& v, int by) noexcept
{
    std::memmove (v.data(), v.data() + by, sizeof (float) * (v.size() - (size_t) by));
}

// The frame's per-bin and per-sample loops, each also in an eight-lane copy
// where the processor has one (no fused multiply-add: the same results).
NDSP_WIDE_VECTORS void multiplyInto (float* __restrict out, const float* __restrict a, const float* __restrict b,
                                     int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
}

NDSP_WIDE_VECTORS void addProduct (float* __restrict out, const float* __restrict a, const float* __restrict b,
                                   int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] += a[i] * b[i];
}

// The channels' mean magnitude per bin, from interleaved bins.
NDSP_WIDE_VECTORS void meanMagnitudes (float* __restrict mag, const float* __restrict d0, const float* __restrict d1,
                                       int numBins, float perChannel) noexcept
{
    if (d1 != nullptr)
        for (int k = 0; k < numBins; ++k)
            mag[k] = (std::sqrt (d0[2 * k] * d0[2 * k] + d0[2 * k + 1] * d0[2 * k + 1])
                      + std::sqrt (d1[2 * k] * d1[2 * k] + d1[2 * k + 1] * d1[2 * k + 1]))
                     * perChannel;
    else
        for (int k = 0; k < numBins; ++k)
            mag[k] = std::sqrt (d0[2 * k] * d0[2 * k] + d0[2 * k + 1] * d0[2 * k + 1]) * perChannel;
}

// The noise follows falls at once and rises (at `rate`) only in noise-like
// frames, away from peaks (bins above `peaks`; null: no rise at all).
NDSP_WIDE_VECTORS void followNoise (float* __restrict noise, const float* __restrict mag, const float* __restrict peaks,
                                    float rate, int numBins) noexcept
{
    if (peaks != nullptr)
        for (int b = 0; b < numBins; ++b)
        {
            const float m = mag[b], n = noise[b];
            noise[b] = m < n ? n + 0.45f * (m - n) : (m > n && ! (m > peaks[b]) ? n + rate * (m - n) : n);
        }
    else
        for (int b = 0; b < numBins; ++b)
        {
            const float m = mag[b], n = noise[b];
            noise[b] = m < n ? n + 0.45f * (m - n) : n;
        }
}

// Gain law, then smoothing over time (attenuation grows slowly, releases faster).
NDSP_WIDE_VECTORS void gainLaw (float* __restrict raw, const float* __restrict noise, const float* __restrict mag,
                                bool active, float lowest, float over, int numBins) noexcept
{
    for (int k = 0; k < numBins; ++k)
    {
        const float g = active ? std::max (lowest, 1.0f - over * noise[k] / (mag[k] + 1e-9f)) : 1.0f;
        const float keep = g <= raw[k] ? 0.75f : 0.45f;
        raw[k] = g + keep * (raw[k] - g);
    }
}

// Smoothing across bins, the ends kept.
NDSP_WIDE_VECTORS void smoothAcross (float* __restrict out, const float* __restrict raw, int numBins) noexcept
{
    out[0] = raw[0];
    out[numBins - 1] = raw[numBins - 1];
    for (int k = 1; k < numBins - 1; ++k)
        out[k] = 0.25f * raw[k - 1] + 0.5f * raw[k] + 0.25f * raw[k + 1];
}

// Adds the squares of n samples to sum in sample order: the squares eight at a
// time in lanes (exact in double), the sum one by one as before.
NDSP_WIDE_VECTORS void addSquares (double& sum, const float* __restrict x, int n) noexcept
{
    double total = sum;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        double sq[8];
        for (int j = 0; j < 8; ++j)
            sq[j] = (double) x[i + j] * x[i + j];
        for (int j = 0; j < 8; ++j)
            total += sq[j];
    }
    for (; i < n; ++i)
        total += (double) x[i] * x[i];
    sum = total;
}

// As std::frexp for a normal number, without the call; anything else goes to it.
inline double takeExponent (double v, int& exponent) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &v, sizeof (v));
    const int biased = (int) ((bits >> 52) & 0x7ff);
    if (biased == 0 || biased == 0x7ff)
    {
        int e = 0;
        v = std::frexp (v, &e);
        exponent += e;
        return v;
    }
    exponent += biased - 1022;
    bits = (bits & ~(std::uint64_t { 0x7ff } << 52)) | (std::uint64_t { 1022 } << 52);
    std::memcpy (&v, &bits, sizeof (v));
    return v;
}

// Spectral flatness's sums over bins 4..256: the logarithms' sum is the
// logarithm of the product, kept in range by taking out its exponent every
// eight bins (one logarithm instead of 253). The bins' values eight at a time
// in lanes; the product and the sum run in bin order as one by one.
NDSP_WIDE_VECTORS void flatnessSums (const float* __restrict mag, double& logSum, double& linSum) noexcept
{
    double product = 1.0, lin = 0.0;
    int exponent = 0;
    // Bins 4..251 in groups of eight, the exponent taken out after each.
    for (int k = 4; k + 8 <= 252; k += 8)
    {
        double v[8];
        for (int j = 0; j < 8; ++j)
            v[j] = (double) mag[k + j] + 1e-12;
        for (int j = 0; j < 8; ++j)
        {
            product *= v[j];
            lin += v[j];
        }
        product = takeExponent (product, exponent);
    }
    for (int k = 252; k <= 256; ++k)
    {
        const double v = (double) mag[k] + 1e-12;
        product *= v;
        lin += v;
    }
    logSum = std::log (product) + (double) exponent * 0.69314718055994530942;
    linSum = lin;
}

// The neighbour sums of the bins from `first` whose whole reach (3 to 10 bins
// either side) lies inside the spectrum, eight bins at a time in the lanes of
// one vector, nearest-first from below as for every bin. Returns how many
// bins it summed, a multiple of eight.
NDSP_WIDE_VECTORS int innerNeighbourSums (const float* __restrict mag, float* __restrict sums, int first, int last) noexcept
{
    constexpr int reach = 10, gap = 3;
    int k = first;
    for (; k + 8 <= last + 1; k += 8)
    {
        FloatLanes8 sum {};
        const auto add = [&] (int o) {
            FloatLanes8 a;
            std::memcpy (&a, mag + k + o, sizeof (a));
            sum += a;
        };
        // Unrolled: the offsets are known, so no test remains in the loop.
#pragma GCC unroll 8
        for (int o = -reach; o <= -gap; ++o)
            add (o);
#pragma GCC unroll 8
        for (int o = gap; o <= reach; ++o)
            add (o);
        std::memcpy (sums + k, &sum, sizeof (sum));
    }
    return k - first;
}

// Four times the mean of 16 neighbours, for the bins whose whole reach lies inside.
NDSP_WIDE_VECTORS void innerThresholds (float* __restrict sums, int first, int last) noexcept
{
    for (int b = first; b <= last; ++b)
        sums[b] = 4.0f * (sums[b] / 16.0f);
}

// Interleaved bins times their gains.
NDSP_WIDE_VECTORS void applyGains (float* __restrict d, const float* __restrict gain, int numBins) noexcept
{
    for (int k = 0; k < numBins; ++k)
    {
        d[2 * k] *= gain[k];
        d[2 * k + 1] *= gain[k];
    }
}
} // namespace

void Denoiser::prepare (int channels)
{
    numChannels = clampChannels (channels);
    fft = std::make_unique<RealFft> (fftOrder);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        frameIn[ch].assign (frameSize, 0.0f);
        overlapOut[ch].assign (frameSize, 0.0f);
        hopIn[ch].assign (hopSize, 0.0f);
        hopOut[ch].assign (hopSize, 0.0f);
        fftData[ch] = fft->makeBinBuffer();
    }

    timeData = fft->makeTimeBuffer();
    window.resize (frameSize);
    for (int n = 0; n < frameSize; ++n)
        window[(size_t) n] = 0.5f - 0.5f * std::cos ((float) n * 6.283185f / (float) frameSize);
    // The squared periodic Hann at four-fold overlap sums to 1.5; the inverse
    // transform is unscaled.
    synthesisWindow.resize (frameSize);
    identityWindow.resize (frameSize);
    for (size_t n = 0; n < (size_t) frameSize; ++n)
    {
        synthesisWindow[n] = window[n] * (2.0f / 3.0f) / (float) frameSize;
        identityWindow[n] = window[n] * window[n] * (2.0f / 3.0f);
    }

    noiseSpectrum.assign (numBins, initialNoise);
    rawGain.assign (numBins, 1.0f);
    binGain.assign (numBins, 1.0f);
    magnitude.assign (numBins, 0.0f);
    reset();
}

void NoiseFloorTracker::reset() noexcept
{
    hops = {};
    minima = {};
    open = 0.0;
    hopsSeen = nextHop = openHops = filled = next = 0;
}

void NoiseFloorTracker::pushHop (double meanSquare) noexcept
{
    hops[(size_t) nextHop] = std::isfinite (meanSquare) ? meanSquare : 0.0;
    nextHop = (nextHop + 1) % frameHops;
    hopsSeen = std::min (hopsSeen + 1, frameHops);
    if (hopsSeen < frameHops)
        return;

    double frame = 0.0;
    for (double h : hops)
        frame += h;
    frame /= frameHops;
    open = openHops == 0 ? frame : std::min (open, frame);
    if (++openHops == subWindowHops)
    {
        minima[(size_t) next] = open;
        next = (next + 1) % numSubWindows;
        filled = std::min (filled + 1, numSubWindows);
        openHops = 0;
    }
}

float NoiseFloorTracker::getDb() const noexcept
{
    if (hopsSeen < frameHops)
        return -100.0f;
    double lowest = openHops > 0 ? open : minima[(size_t) ((next + numSubWindows - 1) % numSubWindows)];
    for (int i = 0; i < filled; ++i)
        lowest = std::min (lowest, minima[(size_t) i]);
    if (lowest <= 1.0e-10)
        return -100.0f;
    // The quietest of some hundred noise frames sits under their mean: about
    // 0.4 dB for white noise, 2.3 dB for pink, whose lowest octaves swing more.
    constexpr double minimumBias = 1.35;
    return (float) std::max (10.0 * std::log10 (minimumBias * lowest), -100.0);
}

void Denoiser::reset() noexcept
{
    clearAudio();
    floorTracker.reset();
    hopSquares = 0.0;
    std::fill (noiseSpectrum.begin(), noiseSpectrum.end(), initialNoise);
    std::fill (rawGain.begin(), rawGain.end(), 1.0f);
}

void Denoiser::clearAudio() noexcept
{
    for (size_t ch = 0; ch < 2; ++ch)
        for (auto* v : { &frameIn[ch], &overlapOut[ch], &hopIn[ch], &hopOut[ch] })
            std::fill (v->begin(), v->end(), 0.0f);
    hopPos = 0;
    hopSquares = 0.0;
}

void Denoiser::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    if (fft == nullptr)
        return;

    const int nc = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (nc <= 0)
        return;

    for (int pos = 0; pos < numSamples;)
    {
        const int n = std::min (numSamples - pos, hopSize - hopPos);
        for (int ch = 0; ch < nc; ++ch)
        {
            auto* x = buffer.getWritePointer (ch, pos);
            const auto c = (size_t) ch;
            std::copy (x, x + n, hopIn[c].begin() + hopPos);
            addSquares (hopSquares, x, n);
            std::copy (hopOut[c].begin() + hopPos, hopOut[c].begin() + hopPos + n, x);
        }
        pos += n;
        hopPos += n;
        if (hopPos == hopSize)
        {
            floorTracker.pushHop (hopSquares / ((double) hopSize * nc));
            hopSquares = 0.0;
            processFrame (nc);
            hopPos = 0;
        }
    }
}

void Denoiser::processFrame (int nc) noexcept
{
    if (fft == nullptr)
        return;
    nc = std::clamp (nc, 1, numChannels);

    // Analysis.
    for (size_t ch = 0; ch < (size_t) nc; ++ch)
    {
        auto& in = frameIn[ch];
        shiftLeft (in, hopSize);
        std::copy (hopIn[ch].begin(), hopIn[ch].end(), in.end() - hopSize);

        multiplyInto (timeData.data(), in.data(), window.data(), frameSize);
        fft->forward (timeData.data(), fftData[ch].data());
    }

    // Channel-averaged magnitude.
    const float perChannel = 1.0f / (float) nc;
    meanMagnitudes (magnitude.data(), fftData[0].data(), nc > 1 ? fftData[1].data() : nullptr, numBins, perChannel);

    // Spectral flatness over bins 4..256 decides how fast the noise is learned:
    // tonal (voiced) frames are not learned at all.
    double logSum = 0.0, linSum = 0.0;
    flatnessSums (magnitude.data(), logSum, linSum);
    const double flatness = std::exp (logSum / 253.0) / std::max (linSum / 253.0, 1e-12);
    const float rate = 0.0035f * (float) std::clamp ((flatness - 0.2) * 4.0, 0.0, 1.0);

    // Spectral peaks stand out of their neighbourhood; they are signal. The
    // neighbours are summed nearest-first from below, the same order for
    // every bin; a bin whose whole reach lies inside the spectrum sums in
    // registers, eight bins at a time.
    constexpr int reach = 10, gap = 3;
    if (rate > 0.0f)
    {
        const float* mag = magnitude.data();
        float* sums = neighbours.data();
        const auto edgeSum = [mag] (int k) {
            float sum = 0.0f;
            const int first = k < reach ? -k : -reach, last = numBins - 1 - k < reach ? numBins - 1 - k : reach;
            for (int o = first; o <= -gap; ++o)
                sum += mag[k + o];
            for (int o = gap; o <= last; ++o)
                sum += mag[k + o];
            return sum;
        };
        constexpr int first = reach, last = numBins - 1 - reach;
        for (int k = 0; k < first; ++k)
            sums[k] = edgeSum (k);
        int k = first + innerNeighbourSums (mag, sums, first, last);
        for (; k < numBins; ++k)
            sums[k] = edgeSum (k);

        // A bin is a peak above four times its neighbours' mean; the bins
        // whose whole reach lies inside the spectrum have 16 neighbours.
        const auto edgeThreshold = [&] (int b) {
            const int localCount = std::min (numBins - 1, b + reach) - std::max (0, b - reach) + 1
                                   - (std::min (numBins - 1, b + gap - 1) - std::max (0, b - gap + 1) + 1);
            return localCount > 0 ? 4.0f * (sums[b] / (float) localCount) : std::numeric_limits<float>::infinity();
        };
        for (int b = 0; b < first; ++b)
            sums[b] = edgeThreshold (b);
        innerThresholds (sums, first, last);
        for (int b = last + 1; b < numBins; ++b)
            sums[b] = edgeThreshold (b);

        followNoise (noiseSpectrum.data(), mag, sums, rate, numBins);
    }
    else
    {
        followNoise (noiseSpectrum.data(), magnitude.data(), nullptr, rate, numBins);
    }

    noiseFloorDb.store (floorTracker.getDb(), std::memory_order_relaxed);

    gainLaw (rawGain.data(), noiseSpectrum.data(), magnitude.data(), amount > 0.001f, floorGain, 3.57f * strength, numBins);
    smoothAcross (binGain.data(), rawGain.data(), numBins);

    // Synthesis. Unity gain in every bin gives the windowed frame back: add
    // it in the time domain, free of the transforms' rounding.
    const bool unity = std::all_of (binGain.begin(), binGain.end(), [] (float g) { return g == 1.0f; });
    for (size_t ch = 0; ch < (size_t) nc; ++ch)
    {
        auto& out = overlapOut[ch];
        if (unity)
        {
            addProduct (out.data(), frameIn[ch].data(), identityWindow.data(), frameSize);
        }
        else
        {
            auto& d = fftData[ch];
            applyGains (d.data(), binGain.data(), numBins);
            fft->inverse (d.data(), timeData.data());
            addProduct (out.data(), timeData.data(), synthesisWindow.data(), frameSize);
        }

        std::copy (out.begin(), out.begin() + hopSize, hopOut[ch].begin());
        shiftLeft (out, hopSize);
        std::fill (out.end() - hopSize, out.end(), 0.0f);
    }
}
} // namespace ndsp

/*
 * Measures test signals offline and gives levels in dB, frequencies in Hz and delays in samples.
 * Most functions first cut the asked range down to the signal, then gather sums in double and turn
 * a linear amplitude into dB through one shared helper, with -200 standing for silence or nothing
 * to measure. The distortion and band measures are built from repeated single-frequency
 * measurements, while the frequency finders use an FFT peak or an autocorrelation. No signal is
 * changed and no result depends on an earlier call.
 */
#include "Measure.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace testsupport
{
namespace
{
// Half open: `end` is one past the last sample, so begin == end means empty.
struct Range
{
    size_t begin, end;
};

// A start past the end gives an empty range, and a length of SIZE_MAX means up to the end, tested
// first because adding it to b would wrap. With 100 samples, start 90 and length 20 give [90,
// 100).
Range clampRange (const Signal& s, size_t start, size_t length)
{
    const size_t b = std::min (start, s.size());
    const size_t e = length == SIZE_MAX ? s.size() : std::min (s.size(), b + length);
    return { b, e };
}

// The limit 1e-10 is exactly -200 dB, so the scale has no jump there. A NaN fails the comparison
// and reads -200 as well; allFinite tells it from silence.
float toDb (double linear) { return linear > 1e-10 ? (float) (20.0 * std::log10 (linear)) : -200.0f; }
} // namespace

float rmsDb (const Signal& s, size_t start, size_t length)
{
    const auto r = clampRange (s, start, length);
    if (r.end <= r.begin)
        return -200.0f;
    double sum = 0.0;
    for (size_t i = r.begin; i < r.end; ++i)
        sum += (double) s[i] * s[i];
    return toDb (std::sqrt (sum / (double) (r.end - r.begin)));
}

// Error power relative to the reference's power, over the length both share; a longer tail is
// ignored. An actual signal at half the reference leaves a quarter of its power as error, about -6
// dB.
float differenceDb (const Signal& reference, const Signal& actual)
{
    const size_t n = std::min (reference.size(), actual.size());
    double diff = 0.0, ref = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = (double) actual[i] - (double) reference[i];
        diff += d * d;
        ref += (double) reference[i] * reference[i];
    }
    // Has to come before the comparisons below, which are false for NaN. The high value makes a
    // test for a small difference fail.
    if (! std::isfinite (diff) || ! std::isfinite (ref))
        return 200.0f;
    if (n == 0 || diff <= 0.0)
        return -200.0f;
    // Any difference from a silent reference has no finite ratio, so it counts as the worst
    // result.
    if (ref <= 0.0)
        return 200.0f;
    return std::max (-200.0f, (float) (10.0 * std::log10 (diff / ref)));
}

// Cuts the range into 20 ms frames (960 samples at 48 kHz), drops an incomplete last one, and
// gives the RMS level of the quietest `share` of them. Short loud events therefore do not raise
// the result.
float quietFloorDb (const Signal& s, double sampleRate, size_t start, size_t length, float share)
{
    const auto r = clampRange (s, start, length);
    const auto frame = (size_t) std::max (1.0, 0.02 * sampleRate);
    std::vector<double> powers;
    for (size_t b = r.begin; b + frame <= r.end; b += frame)
    {
        double sum = 0.0;
        for (size_t i = b; i < b + frame; ++i)
            sum += (double) s[i] * s[i];
        powers.push_back (sum / (double) frame);
    }
    if (powers.empty())
        return -200.0f;
    std::sort (powers.begin(), powers.end());
    // At least one frame is used: a share of 0.1 takes 5 of 50 frames, but of 5 frames it would
    // round down to none.
    const auto count = std::max<size_t> (1, (size_t) ((double) share * (double) powers.size()));
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += powers[i];
    return toDb (std::sqrt (sum / (double) count));
}

float peakDb (const Signal& s, size_t start, size_t length)
{
    const auto r = clampRange (s, start, length);
    double peak = 0.0;
    for (size_t i = r.begin; i < r.end; ++i)
        peak = std::max (peak, (double) std::abs (s[i]));
    return toDb (peak);
}

// Goertzel's recursion gives the level of one frequency without a whole FFT, and the frequency
// need not fall on a bin.
float goertzelDb (const Signal& s, double frequency, double sampleRate, size_t start, size_t length)
{
    const auto r = clampRange (s, start, length);
    const size_t n = r.end - r.begin;
    if (n == 0)
        return -200.0f;

    // Hann-windowed so neighbouring components do not leak in.
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double win = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) n);
        windowSum += win;
        const double s0 = win * s[r.begin + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Dividing by the window's sum undoes its loss, and the 2 restores the half of a real sine
    // that lies at the negative frequency. A sine of amplitude 0.5 thus reads about -6 dB.
    // Rounding can push the power just below zero, hence the max.
    return toDb (2.0 * std::sqrt (std::max (power, 0.0)) / windowSum);
}

float harmonicDistortionDb (const Signal& s, double fundamental, double sampleRate, size_t start, size_t length,
                            int lastHarmonic)
{
    double power = 0.0;
    // Harmonics add as powers and stop below half the sample rate, where they would fold back. For
    // 5 kHz at 48 kHz that leaves the 2nd to the 4th.
    for (int h = 2; h <= lastHarmonic && h * fundamental < 0.5 * sampleRate; ++h)
        power += std::pow (10.0, goertzelDb (s, h * fundamental, sampleRate, start, length) / 10.0);
    // The small term keeps the logarithm finite when there are no harmonics. Harmonics at -46 dB
    // over a fundamental at -6 dB give -40.
    return 10.0f * (float) std::log10 (power + 1.0e-30) - goertzelDb (s, fundamental, sampleRate, start, length);
}

// Averages the power at 32 evenly spaced frequencies, both ends included, so the result is a mean
// level and does not grow with the band's width. From 100 to 3200 Hz the probes lie 100 Hz apart.
float bandPowerDb (const Signal& s, double sampleRate, double loHz, double hiHz)
{
    constexpr int points = 32;
    double power = 0.0;
    for (int i = 0; i < points; ++i)
    {
        const double hz = loHz + (hiHz - loHz) * (double) i / (double) (points - 1);
        power += std::pow (10.0, goertzelDb (s, hz, sampleRate) / 10.0);
    }
    return toDb (std::sqrt (power / points));
}

// One DFT bin over a buffer that must hold exactly one period. Every harmonic then fits a whole
// number of times, so no window is needed.
float cycleHarmonicDb (const Signal& cycle, int harmonic)
{
    const size_t n = cycle.size();
    if (n == 0)
        return -200.0f;
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < n; ++k)
    {
        const double phase = juce::MathConstants<double>::twoPi * (double) harmonic * (double) k / (double) n;
        re += cycle[k] * std::cos (phase);
        im -= cycle[k] * std::sin (phase);
    }
    return toDb (2.0 * std::sqrt (re * re + im * im) / (double) n);
}

double dominantFrequency (const Signal& s, double sampleRate, size_t start, size_t length)
{
    return peakFrequencyIn (s, sampleRate, 0.0, sampleRate / 2.0, start, length);
}

double peakFrequencyIn (const Signal& s, double sampleRate, double loHz, double hiHz, size_t start, size_t length)
{
    const auto r = clampRange (s, start, length);
    const size_t n = r.end - r.begin;
    if (n < 4)
        return 0.0;

    int order = 2;
    // Rounds up to a power of two and pads with zeros: 3000 samples use a transform of 4096.
    while ((size_t) (1 << order) < n && order < 20)
        ++order;
    const size_t fftSize = (size_t) 1 << order;

    // JUCE's frequency-only transform works in place and needs room for twice its size.
    std::vector<float> data (2 * fftSize, 0.0f);
    for (size_t i = 0; i < n; ++i)
        data[i] = s[r.begin + i] * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) n));

    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    const auto binOf = [&] (double hz) { return (size_t) std::max (0.0, hz * (double) fftSize / sampleRate); };
    // Bin 0 is left out so that a DC offset cannot win. `last` is exclusive, so the added 1 keeps
    // the bin of hiHz itself in the search.
    const size_t first = std::max ((size_t) 1, binOf (loHz));
    const size_t last = std::min (fftSize / 2, binOf (hiHz) + 1);
    if (first >= last)
        return 0.0;
    size_t best = first;
    for (size_t k = first; k < last; ++k)
        if (data[k] > data[best])
            best = k;

    // Parabolic interpolation on log magnitudes.
    double offset = 0.0;
    if (best > 0 && best + 1 < fftSize / 2)
    {
        // The top of the parabola through three bins lies a fraction of a bin from the middle one.
        // Log values 1, 2 and 1.5 give 0.5 * -0.5 / -1.5, about 0.17 bins upwards. A flat top has
        // no curvature and keeps offset 0.
        const double a = std::log (data[best - 1] + 1e-12), b = std::log (data[best] + 1e-12),
                     c = std::log (data[best + 1] + 1e-12);
        const double denom = a - 2.0 * b + c;
        if (std::abs (denom) > 1e-12)
            offset = 0.5 * (a - c) / denom;
    }
    return ((double) best + offset) * sampleRate / (double) fftSize;
}

// Finds the period by comparing the signal with shifted copies of itself, so it also works when
// the fundamental is weaker than its harmonics. Returns 0 when the range is too short or nothing
// correlates.
double fundamentalFrequency (const Signal& s, double sampleRate, double minHz, double maxHz, size_t start,
                             size_t length)
{
    const auto r = clampRange (s, start, length);
    const int maxLag = (int) std::ceil (sampleRate / minHz) + 1;
    const int minLag = std::max (1, (int) std::floor (sampleRate / maxHz));
    const int n = (int) (r.end - r.begin) - maxLag;
    // More than twice maxLag samples are required. With minHz 50 at 48 kHz, maxLag is 961 and the
    // range needs at least 1923.
    if (n <= maxLag)
        return 0.0;

    const float* x = s.data() + r.begin;
    std::vector<double> corr ((size_t) maxLag + 2, 0.0);
    double e0 = 0.0;
    for (int i = 0; i < n; ++i)
        e0 += (double) x[i] * x[i];
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double c = 0.0, e1 = 0.0;
        for (int i = 0; i < n; ++i)
        {
            c += (double) x[i] * x[i + lag];
            e1 += (double) x[i + lag] * x[i + lag];
        }
        // Dividing by both energies keeps the score within -1 to 1, so a fading note does not
        // favour short lags. Silence scores 0.
        corr[(size_t) lag] = e0 > 0.0 && e1 > 0.0 ? c / std::sqrt (e0 * e1) : 0.0;
    }

    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max (best, corr[(size_t) lag]);
    if (best <= 0.0)
        return 0.0;

    // A period of 100 samples matches just as well at 200 and 300. Taking the first peak within
    // 90% of the best, not the best itself, avoids an answer one or more octaves too low.
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double a = corr[(size_t) lag - 1], b = corr[(size_t) lag], c = corr[(size_t) lag + 1];
        if (b >= 0.9 * best && b >= a && b >= c)
        {
            const double denom = a - 2.0 * b + c;
            const double offset = std::abs (denom) > 1e-12 ? 0.5 * (a - c) / denom : 0.0;
            return sampleRate / ((double) lag + offset);
        }
    }
    return 0.0;
}

// Tries lags from 0 to maxLag and keeps the one with the largest sum of products. An impulse at 10
// in the reference and 74 in the delayed signal gives 64. Ties keep the smaller lag, so silence
// gives 0.
int delayBetween (const Signal& reference, const Signal& delayed, int maxLag)
{
    int bestLag = 0;
    double bestScore = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double score = 0.0;
        for (size_t i = 0; i + (size_t) lag < delayed.size() && i < reference.size(); ++i)
            score += (double) reference[i] * delayed[i + (size_t) lag];
        if (score > bestScore)
        {
            bestScore = score;
            bestLag = lag;
        }
    }
    return bestLag;
}

float truePeakDb (const Signal& s)
{
    return truePeakDb (s, 0, s.size());
}

// Finds peaks between samples by evaluating 31 points after each sample of the range, 1/32 sample
// apart. Neighbours outside the range but inside the signal still take part, so a range does not
// create false edges.
float truePeakDb (const Signal& s, size_t start, size_t length)
{
    constexpr int factor = 32;
    constexpr int halfTaps = 64;   // input samples on each side
    // Phase 0 is the sample itself, which the plain peak loop below covers.
    constexpr int phases = factor - 1;
    const auto first = (int) std::min (start, s.size());
    // The length is cut to what remains before it is added, so a huge length cannot wrap.
    const auto end = (int) std::min (s.size(), (size_t) first + std::min (length, s.size() - (size_t) first));
    double peak = 0.0;
    for (int i = first; i < end; ++i)
        peak = std::max (peak, (double) std::abs (s[(size_t) i]));

    // The windowed sinc at t - k = f / factor + j depends on f and j only:
    // one table instead of a sine per tap. Stored tap by tap with the phases
    // side by side, so the sums of one sample's phases run side by side
    // (each still adds its terms in the order of j, as one at a time would).
    const double pi = juce::MathConstants<double>::pi;
    // Built on the first call and shared by later ones, since it depends on constants alone.
    static const auto kernel = [pi] {
        std::vector<double> table ((size_t) 2 * halfTaps * phases);
        for (int j = -halfTaps; j < halfTaps; ++j)
            for (int f = 1; f < factor; ++f)
            {
                // f starts at 1, so d is never 0 and the sinc needs no special case.
                const double d = (double) f / factor + j;
                // Reaches zero at 65 samples, just beyond the farthest tap.
                const double window = 0.5 + 0.5 * std::cos (pi * d / (halfTaps + 1));
                table[(size_t) ((j + halfTaps) * phases + f - 1)] = std::sin (pi * d) / (pi * d) * window;
            }
        return table;
    }();

    const auto n = (int) s.size();
    std::array<double, phases> y;
    for (int i = first; i < end; ++i)
    {
        // Entry f collects the value at i + (f + 1) / 32. The limits on j keep i - j inside the
        // signal, so samples beyond either end count as zero.
        y.fill (0.0);
        // k = i - j for j in [-halfTaps, halfTaps).
        for (int j = std::max (-halfTaps, i - n + 1); j <= std::min (halfTaps - 1, i); ++j)
        {
            const double x = s[(size_t) (i - j)];
            const double* taps = kernel.data() + (size_t) (j + halfTaps) * phases;
            for (int f = 0; f < phases; ++f)
                y[(size_t) f] += x * taps[f];
        }
        for (const double v : y)
            peak = std::max (peak, std::abs (v));
    }
    return toDb (peak);
}

float loudnessLufs (const std::vector<Signal>& channels, double sampleRate)
{
    // The K-weighting of the loudness standard: a high shelf, then a high-pass.
    const double pi = juce::MathConstants<double>::pi;
    // Coefficients are already divided by a0, and s1 and s2 carry the state from sample to sample.
    struct Biquad
    {
        double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
        double run (double x)
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };
    const auto shelf = [&] {
        // The tangent adapts the filter to the sample rate, so its corner stays at the same
        // frequency at other rates.
        const double k = std::tan (pi * 1681.974450955533 / sampleRate), q = 0.7071752369554196;
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0), vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        // The gain is 1 at DC and vh, about 4 dB, at the top.
        return Biquad { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                        2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    };
    const auto highPass = [&] {
        const double k = std::tan (pi * 38.13547087602444 / sampleRate), q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        // The numerator sums to zero, so DC is removed entirely.
        return Biquad { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    };

    double power = 0.0;
    for (const auto& c : channels)
    {
        if (c.empty())
            continue;
        // New filters for each channel keep one channel's state out of the next.
        auto first = shelf();
        auto second = highPass();
        double sum = 0.0;
        for (const auto x : c)
        {
            const double z = second.run (first.run (x));
            sum += z * z;
        }
        // Channels add with equal weight and without gating, so two identical channels read about
        // 3 dB above one.
        power += sum / (double) c.size();
    }
    return power > 1e-20 ? (float) (-0.691 + 10.0 * std::log10 (power)) : -200.0f;
}

bool allFinite (const Signal& s)
{
    // An empty signal passes.
    return std::all_of (s.begin(), s.end(), [] (float x) { return std::isfinite (x); });
}
} // namespace testsupport

/*
 * Builds band-limited wavetables and plays them with up to eight unison voices. build stores each
 * frame as a series of levels with fewer and fewer harmonics, and levelFor picks the level whose
 * harmonics fit below half the sample rate at the pitch played. render blends the two frames
 * around the position: it first works out phases for a stretch of samples, one voice at a time
 * when a warp is on and all together otherwise, then addReads turns them into sound. The wide code
 * paths have to give the same samples as the plain ones. makeFactoryTables computes the built-in
 * tables.
 */
#include "Wavetable.h"

#include "dsp/Fft.h"
#include "dsp/Simd.h"

#if NDSP_HAS_AVX2_BUILD
    #include <immintrin.h>
#endif

#include <cmath>
#include <cstring>

namespace zorbel
{
namespace
{
// One sine cycle: harmonic h of sample k is entry (h k) mod 2048, so additive
// sums cost a lookup per term instead of a sine.
const std::array<float, 2048>& sineCycle()
{
    // A static local is filled on the first call and shared after that; the language makes this
    // first call safe even when threads meet here.
    static const auto cycle = [] {
        std::array<float, 2048> c {};
        for (int k = 0; k < 2048; ++k)
            c[(size_t) k] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * k / 2048.0);
        return c;
    }();
    return cycle;
}

} // namespace

void Wavetable::build (const std::vector<std::array<float, frameLength>>& frames)
{
    // Frames beyond maxFrames are dropped. An empty list gives zero frames and no samples, which
    // the oscillator checks for before reading.
    numFrames = std::min ((int) frames.size(), maxFrames);
    samples.assign ((size_t) numFrames * floatsPerFrame, 0.0f);

    constexpr int n = frameLength;
    // The transform has 2^11 = 2048 points, which has to match frameLength.
    const ndsp::RealFft fft (11);
    auto time = fft.makeTimeBuffer();
    auto spectrum = fft.makeBinBuffer();
    auto bins = fft.makeBinBuffer();
    // Starts just above zero, so that silent frames do not lead to a division by zero at the end.
    float largest = 1e-9f;

    for (int f = 0; f < numFrames; ++f)
    {
        std::copy (frames[(size_t) f].begin(), frames[(size_t) f].end(), time.begin());
        fft.forward (time.data(), spectrum.data());
        spectrum[0] = spectrum[1] = 0.0f; // no DC

        for (int l = 0; l < numLevels; ++l)
        {
            // Bin h is harmonic h: keep 1 .. 512 >> l (the Nyquist bin never).
            const int highest = 512 >> l;
            std::fill (bins.begin(), bins.end(), 0.0f);
            std::copy (spectrum.begin() + 2, spectrum.begin() + 2 * (highest + 1), bins.begin() + 2);
            // Reusing the time buffer is fine, since this frame's spectrum was taken before the
            // loop over the levels.
            fft.inverse (bins.data(), time.data());

            // The inverse is unscaled (N times the input).
            float* out = samples.data() + (size_t) (f * numLevels + l) * levelLength;
            for (int k = 0; k < n; ++k)
                out[k] = time[(size_t) k] * (1.0f / (float) n) * (1.0f / 2048.0f);
            // One extra sample repeats the start of the cycle, so that interpolating after the
            // last sample needs no wrap.
            out[n] = out[0];
            // The peak comes from the fullest level of all frames, and one common scale is applied
            // to everything. Frames and levels so keep their loudness relative to each other.
            if (l == 0)
                for (int k = 0; k < n; ++k)
                    largest = std::max (largest, std::abs (out[k]));
        }
    }

    const float scale = 1.0f / largest;
    for (auto& v : samples)
        v *= scale;
}

WavetableOsc::WavetableOsc()
{
    random.setSeedRandomly();
}

void WavetableOsc::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    drawPhases();
}

void WavetableOsc::drawPhases() noexcept
{
    for (auto& p : phases)
    {
        // The cap keeps the phase below 1. Both phases start together, so a hard sync begins in
        // step.
        const float r = std::min (random.nextFloat(), 0.9999999f);
        p.phase = r;
        p.syncPhase = r;
    }
}

int WavetableOsc::levelFor (float increment, int warpKind, float warpAmount) noexcept
{
    // m is how many harmonics fit below half the sample rate. For 440 Hz at 48 kHz it is 54.5, so
    // the first level that fits is 4, with 32 harmonics, the highest at 14080 Hz. If not even two
    // fit, level 9 remains.
    const float m = 0.5f / std::max (increment, 0.000001f);
    int l = 9;
    for (int i = 0; i < 9; ++i)
    {
        if (m >= (float) (512 >> i))
        {
            l = i;
            break;
        }
    }
    // A strong warp adds harmonics of its own, so it reads one level duller. The min keeps the
    // result at 9 at most.
    if (warpKind != none && warpAmount > 0.35f)
        l = std::min (l, 8) + 1;
    return l;
}

float WavetableOsc::read (const float* level, float q) noexcept
{
    // x - floor(x) of a tiny negative x rounds to exactly 1 in single
    // precision; that is the wrap, and reading it as 1 would look one sample
    // past the level.
    if (! (q < 1.0f))
        q = 0.0f;
    // A phase of 0.1 gives x = 204.8, so the result lies 0.8 of the way from sample 204 to 205.
    // For the last sample, k + 1 is the repeated first one. The phase must not be negative.
    const float x = q * (float) Wavetable::frameLength;
    const int k = std::min ((int) x, Wavetable::frameLength - 1);
    const float t = x - (float) k;
    return level[k] + t * (level[k + 1] - level[k]);
}

namespace
{
// Phases are worked out a stretch at a time, then read in one pass.
constexpr int stretch = 64;

#if NDSP_HAS_AVX2_BUILD
// Both neighbours level[k], level[k + 1] of eight reads: four 64-bit gathers'
// worth of pairs (half the elements of two 32-bit gathers), split into the
// lower and the upper neighbours in sample order.
NDSP_AVX2_BUILD inline void gatherPairs (const float* level, __m256i k, __m256& lower, __m256& upper) noexcept
{
    // Each 64-bit element starts at float index k, because the gather scales by 4 bytes, and so
    // covers two neighbouring floats.
    const auto* pairs = reinterpret_cast<const long long*> (level);
    const __m256 first = _mm256_castsi256_ps (_mm256_i32gather_epi64 (pairs, _mm256_castsi256_si128 (k), 4));
    const __m256 second = _mm256_castsi256_ps (_mm256_i32gather_epi64 (pairs, _mm256_extracti128_si256 (k, 1), 4));
    // Per half: samples 0 1 4 5 | 2 3 6 7; the 64-bit swap puts them in order.
    const __m256 evens = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
    const __m256 odds = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1));
    lower = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (evens), _MM_SHUFFLE (3, 1, 2, 0)));
    upper = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (odds), _MM_SHUFFLE (3, 1, 2, 0)));
}

// Eight phases at a time, lane by lane the arithmetic of the plain loop in
// addReads (the wrap, truncation, both neighbours, no fused multiply-add),
// so both compute the same samples.
NDSP_AVX2_BUILD int addReadsWide (const float* a0, const float* a1, const float* phases, int stride, int n, float ff,
                                  float left, float right, float* outL, float* outR) noexcept
{
    // Offsets 0, stride, 2 * stride and so on, to pick one voice's phases out of the interleaved
    // layout.
    const __m256i strided = _mm256_mullo_epi32 (_mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32 (stride));
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 length = _mm256_set1_ps ((float) Wavetable::frameLength);
    const __m256i last = _mm256_set1_epi32 (Wavetable::frameLength - 1);
    const __m256 blend = _mm256_set1_ps (ff), gainL = _mm256_set1_ps (left), gainR = _mm256_set1_ps (right);
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        __m256 q = stride == 1 ? _mm256_loadu_ps (phases + j) : _mm256_i32gather_ps (phases + j * stride, strided, 4);
        // The mask clears phases that are not below 1 to zero, the same wrap as in read.
        q = _mm256_and_ps (q, _mm256_cmp_ps (q, one, _CMP_LT_OQ));
        const __m256 x = _mm256_mul_ps (q, length);
        const __m256i k = _mm256_min_epi32 (_mm256_cvttps_epi32 (x), last);
        const __m256 t = _mm256_sub_ps (x, _mm256_cvtepi32_ps (k));
        __m256 b0, c0, b1, c1;
        gatherPairs (a0, k, b0, c0);
        gatherPairs (a1, k, b1, c1);
        const __m256 s0 = _mm256_add_ps (b0, _mm256_mul_ps (t, _mm256_sub_ps (c0, b0)));
        const __m256 s1 = _mm256_add_ps (b1, _mm256_mul_ps (t, _mm256_sub_ps (c1, b1)));
        const __m256 v = _mm256_add_ps (s0, _mm256_mul_ps (_mm256_sub_ps (s1, s0), blend));
        _mm256_storeu_ps (outL + j, _mm256_add_ps (_mm256_loadu_ps (outL + j), _mm256_mul_ps (v, gainL)));
        _mm256_storeu_ps (outR + j, _mm256_add_ps (_mm256_loadu_ps (outR + j), _mm256_mul_ps (v, gainR)));
    }
    // The count done is a multiple of eight; addReads carries on from there.
    return j;
}
#endif

// Adds the reads of two neighbouring frames at the given phases (every
// stride-th), blended by ff, to both outputs with their gains.
void addReads (const float* a0, const float* a1, const float* phases, int stride, int n, float ff, float left,
               float right, float* outL, float* outR) noexcept
{
    int j = 0;
#if NDSP_HAS_AVX2_BUILD
    // The processor is asked at run time, since calling the AVX2 version without that support
    // would crash. Otherwise j stays 0 and the plain loop does all the reads.
    if (ndsp::hasAvx2())
        j = addReadsWide (a0, a1, phases, stride, n, ff, left, right, outL, outR);
#endif
    for (; j < n; ++j)
    {
        const float q = phases[j * stride];
        const float s0 = WavetableOsc::read (a0, q), s1 = WavetableOsc::read (a1, q);
        const float v = s0 + (s1 - s0) * ff;
        outL[j] += v * left;
        outR[j] += v * right;
    }
}

using Lanes = ndsp::FloatLanes8;

// Without a warp the unison voices' phases step side by side, one voice in
// each lane (the same add and wrap as one voice alone); phases[8 j + i] is
// voice i's at sample j.
NDSP_WIDE_VECTORS void walkSideBySide (float* __restrict phases, float* __restrict p, const float* __restrict increments,
                                       int n) noexcept
{
    Lanes at, step;
    // Eight floats are always loaded, so both arrays need eight entries even for fewer voices.
    std::memcpy (&at, p, sizeof (at));
    std::memcpy (&step, increments, sizeof (step));
    const Lanes one = Lanes {} + 1.0f;
    for (int j = 0; j < n; ++j)
    {
        // The phase is stored before it advances, so the first sample uses the phase left by the
        // previous call.
        std::memcpy (phases + 8 * j, &at, sizeof (at));
        at = at + step;
        at = at >= one ? at - one : at;
    }
    std::memcpy (p, &at, sizeof (at));
}
} // namespace

void WavetableOsc::updateSpread (int count) noexcept
{
    // The powers and sines below are costly, so they are redone only when one of their three
    // inputs changes. The pitch is not among them, because the ratios multiply it later.
    if (count == spreadCount && detune == spreadDetune && width == spreadWidth)
        return;
    spreadCount = count;
    spreadDetune = detune;
    spreadWidth = width;
    for (int i = 0; i < count; ++i)
    {
        // Spreads the voices evenly from -1 to 1: three voices get -1, 0 and 1. A single voice
        // sits at 0, which also avoids dividing by zero.
        const float u = count == 1 ? 0.0f : 2.0f * (float) i / (float) (count - 1) - 1.0f;
        // With width 0 each voice sits in the middle, at equal gain left and right; with width 1
        // the outer two sit fully at the sides. Full detune puts them 38 cents below and above.
        const float phi = (u * width * 0.5f + 0.5f) * juce::MathConstants<float>::halfPi;
        spread[(size_t) i] = { std::pow (2.0f, detune * u * 38.0f / 1200.0f), std::cos (phi), std::sin (phi) };
    }
}

void WavetableOsc::render (float* outL, float* outR, int numSamples, float freq, float position, float gain, float pan,
                           const float* pm) noexcept
{
    const double increment = (double) freq / sampleRate;
    // Leaves the outputs as they are and the phases where they stand. The negated comparison also
    // rejects an increment that is not a number.
    if (table == nullptr || gain <= 0.00001f || table->samples.empty() || table->numFrames < 1 || ! (increment < 0.5)
        || voices <= 0)
        return;

    const int n = table->numFrames;
    const float fp = (float) (n - 1) * position;
    const int i0 = juce::jlimit (0, n - 1, (int) fp);
    const int i1 = std::max (0, std::min (i0 + 1, n - 1));
    const float ff = fp - std::trunc (fp);

    const int count = std::min (voices, 8);
    // Voices with unrelated phases add up in power, so dividing by the square root keeps the
    // loudness about the same: four voices play at half gain each.
    const float g = gain / std::sqrt ((float) count);
    if (! (pan == panOf))
    {
        // The pan moves far less often than a chunk passes.
        panOf = pan;
        // Equal-power pan: the centre gives 0.707 to both sides, and the squares of the two gains
        // always sum to 1.
        const float theta = (pan * 0.5f + 0.5f) * juce::MathConstants<float>::halfPi;
        panCos = std::cos (theta);
        panSin = std::sin (theta);
    }
    const float gL = g * panCos, gR = g * panSin;
    const float inc = (float) increment;
    // Both render paths below read spread, so it has to be up to date before they part.
    updateSpread (count);

    if (warp == none)
    {
        renderSideBySide (outL, outR, numSamples, count, inc, gL, gR, i0, i1, ff);
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        const auto& slot = spread[(size_t) i];
        const float incI = inc * slot.ratio;
        const float left = gL * slot.cosine, right = gR * slot.sine;
        // Chosen per voice, since a voice detuned upwards may need a duller level than its
        // neighbour.
        const int l = levelFor (incI, warp, warpAmt);
        const float* a0 = table->level (i0, l);
        const float* a1 = table->level (i1, l);
        // The amount from 0 to 1 makes the synced phase run 1 to 8 times as fast, bends with a
        // power of 1 to 7, and narrows the pulse width from 0.5 to 0.05, so the divisions by it
        // stay valid.
        const float syncInc = (warpAmt * 7.0f + 1.0f) * incI;
        const float bendPower = 6.0f * warpAmt + 1.0f;
        const float pulseWidth = 0.5f - 0.45f * warpAmt;

        float p = phases[(size_t) i].phase;
        float sp = phases[(size_t) i].syncPhase;
        for (int start = 0; start < numSamples; start += stretch)
        {
            const int m = std::min (stretch, numSamples - start);
            float q[stretch];
            // One loop per warp: the phases run serially, so the read pass after them can run wide.
            auto walk = [&] (auto&& warped) {
                // The warp sees the phase before it advances. p and sp live outside the stretches,
                // so the wave runs on unbroken from one to the next.
                for (int j = 0; j < m; ++j)
                {
                    q[j] = warped (j);
                    p += incI;
                    if (p >= 1.0f)
                        p -= 1.0f;
                }
            };
            switch (warp)
            {
                case sync:
                    walk ([&] (int) {
                        // Resets on the sample where the main phase is about to wrap. Between
                        // resets sp may grow past 1, and only the returned value is folded back.
                        sp = (p + incI >= 1.0f) ? 0.0f : sp + syncInc;
                        return sp - std::floor (sp);
                    });
                    break;
                case bend: walk ([&] (int) { return std::pow (p, bendPower); }); break;
                case pwm:
                    walk ([&] (int) {
                        // The first half of the wave is squeezed into the part below pulseWidth
                        // and the second half stretched over the rest; both meet at 0.5.
                        return p < pulseWidth ? 0.5f * p / pulseWidth : 0.5f + 0.5f * (p - pulseWidth) / (1.0f - pulseWidth);
                    });
                    break;
                case fmFromB:
                    if (pm != nullptr)
                    {
                        walk ([&] (int j) {
                            // With full amount, a modulator value of 1 shifts the phase by half a
                            // cycle. floor wraps shifts in both directions.
                            const float x = p + 0.5f * warpAmt * pm[start + j];
                            return x - std::floor (x);
                        });
                        break;
                    }
                    walk ([&] (int) { return p; });
                    break;
                default: walk ([&] (int) { return p; }); break;
            }
            addReads (a0, a1, q, 1, m, ff, left, right, outL + start, outR + start);
        }
        phases[(size_t) i].phase = p;
        phases[(size_t) i].syncPhase = sp;
    }
}

void WavetableOsc::renderSideBySide (float* outL, float* outR, int numSamples, int count, float inc, float gL, float gR,
                                     int i0, int i1, float ff) noexcept
{
    struct Reader
    {
        const float *a0, *a1;
        float left, right;
    };
    std::array<Reader, 8> voice {};
    // Lanes without a voice keep phase and increment at zero, so they step along without effect.
    float p[8] {}, increments[8] {};
    for (int i = 0; i < count; ++i)
    {
        const auto& slot = spread[(size_t) i];
        const float incI = inc * slot.ratio;
        const int l = levelFor (incI, warp, warpAmt);
        voice[(size_t) i] = { table->level (i0, l), table->level (i1, l), gL * slot.cosine, gR * slot.sine };
        p[i] = phases[(size_t) i].phase;
        increments[i] = incI;
    }

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int m = std::min (stretch, numSamples - start);
        // Holds 64 samples for eight lanes, interleaved; voice i is read from q + i with a stride
        // of 8.
        alignas (32) float q[stretch * 8];
        walkSideBySide (q, p, increments, m);
        for (int i = 0; i < count; ++i)
        {
            const auto& v = voice[(size_t) i];
            addReads (v.a0, v.a1, q + i, 8, m, ff, v.left, v.right, outL + start, outR + start);
        }
    }
    // Only the main phase is written back, because the sync phase plays no part without a warp.
    for (int i = 0; i < count; ++i)
        phases[(size_t) i].phase = p[i];
}

namespace
{
using Frame = std::array<float, Wavetable::frameLength>;
constexpr float twoPi = 6.2831855f;
constexpr float step = 1.0f / 2048.0f;

// The table is filled while it is still modifiable, then handed out as const, so later readers can
// share it without changing it.
std::shared_ptr<const Wavetable> finish (const std::vector<Frame>& frames, const char* name)
{
    auto table = std::make_shared<Wavetable>();
    table->build (frames);
    table->name = name;
    return table;
}

template <typename Fill>
std::shared_ptr<const Wavetable> tableOf64 (const char* name, Fill&& fill)
{
    std::vector<Frame> frames (64);
    // Dividing by 63 makes the first frame exactly 0 and the last exactly 1.
    for (int i = 0; i < 64; ++i)
    {
        frames[(size_t) i].fill (0.0f);
        fill (frames[(size_t) i], (float) i / 63.0f);
    }
    return finish (frames, name);
}

} // namespace

std::array<std::shared_ptr<const Wavetable>, 6> makeFactoryTables()
{
    std::array<std::shared_ptr<const Wavetable>, 6> t;

    t[0] = tableOf64 ("Basics", [] (Frame& f, float t) {
        for (int k = 0; k < 2048; ++k)
        {
            const float x = (float) k * step;
            const float s = std::sin (((float) k * twoPi) * step);
            const float tri = 4.0f * std::abs (x - 0.5f) - 1.0f;
            const float saw = 2.0f * x - 1.0f;
            const float sq = x < 0.5f ? 1.0f : -1.0f;
            float v;
            // Each quarter of the range fades between two neighbouring shapes, ending on the shape
            // the next one starts from: t = 0.125 is half sine and half triangle.
            if (t < 0.25f)
                v = s + (tri - s) * (4.0f * t);
            else if (t < 0.5f)
                v = tri + (saw - tri) * (4.0f * (t - 0.25f));
            else if (t < 0.75f)
                v = saw + (sq - saw) * (4.0f * (t - 0.5f));
            else
            {
                const float m = 4.0f * (t - 0.75f);
                // In the last quarter the pulse narrows from 50 % to 15 % while it is faded in, so
                // t = 0.75 is still the plain square.
                const float pw = 0.5f - 0.35f * juce::jlimit (0.0f, 1.0f, 4.0f * (t - 0.75f));
                const float pulse = x < pw ? 1.0f : -1.0f;
                v = sq + (pulse - sq) * m;
            }
            f[(size_t) k] = v;
        }
    });

    t[1] = tableOf64 ("Pulse", [] (Frame& f, float t) {
        // w, where the sign flips, moves from 0.5 to 0.02 of the cycle, and s shrinks from 0.08 to
        // 0.005 without reaching zero.
        const float w = 0.5f - 0.48f * t, s = 0.08f - 0.075f * t, q = 0.5f - w / 2.0f;
        for (int k = 0; k < 2048; ++k)
        {
            const float x = (float) k * step;
            const float a = juce::jlimit (-1.0f, 1.0f, (w * 0.5f + (w - std::abs (x - w / 2.0f))) / s);
            const float b = juce::jlimit (-1.0f, 1.0f, (std::abs (x - 0.5f - w / 2.0f) - q) / s);
            const float v = 0.7f + 0.3f * (0.5f * (a - b));
            f[(size_t) k] = x < w ? v : -v;
        }
    });

    t[2] = tableOf64 ("Harmonia", [] (Frame& f, float t) {
        // The spacing of the weakened harmonics goes from every 2nd to every 11th, and they drop
        // to 12 %. The falling tilt strengthens the upper harmonics along the way.
        const int period = (int) (9.0f * t) + 2;
        const float tilt = 1.9f - 1.2f * t;
        const float shift = t * 1.5707964f;
        for (int h = 1; h <= 64; ++h)
        {
            float amp = 1.0f / std::pow ((float) h, tilt);
            if (h % period == 0)
                amp *= 0.12f;
            // sin (a + phase) = sin a cos phase + cos a sin phase
            const float phase = h % 3 == 0 ? shift : 0.0f;
            const float sinPart = amp * std::cos (phase), cosPart = amp * std::sin (phase);
            const auto& cycle = sineCycle();
            for (int k = 0; k < 2048; ++k)
            {
                // The mask is the remainder by 2048, and 512 entries ahead is a quarter cycle,
                // which turns the sine into a cosine.
                const int i = (h * k) & 2047;
                f[(size_t) k] += sinPart * cycle[(size_t) i] + cosPart * cycle[(size_t) ((i + 512) & 2047)];
            }
        }
    });

    t[3] = tableOf64 ("Vox", [] (Frame& f, float t) {
        // Two peaks slide down the harmonics, from 9 to 3.5 and from 22 to 9. The 0.15 further
        // down keeps some level in the harmonics between them.
        const float f1 = 9.0f - 5.5f * t, f2 = 22.0f - 13.0f * t;
        for (int h = 1; h <= 96; ++h)
        {
            const float d1 = ((float) h - f1) / 1.6f, d2 = ((float) h - f2) / 2.4f;
            const float g1 = std::exp (-0.5f * d1 * d1), g2 = std::exp (-0.5f * d2 * d2);
            const float amp = ((0.6f * g2 + g1) * 2.2f + 0.15f) * (1.0f / (float) h);
            const auto& cycle = sineCycle();
            for (int k = 0; k < 2048; ++k)
                f[(size_t) k] += amp * cycle[(size_t) ((h * k) & 2047)];
        }
    });

    t[4] = tableOf64 ("Digital", [] (Frame& f, float t) {
        // Rounding down gives whole ratios from 1 to 5, so the inner sine completes full cycles
        // and the ends of the frame meet without a step.
        const float ratio = std::floor (4.0f * t) + 1.0f;
        const float index = 6.3f * t + 0.2f;
        for (int k = 0; k < 2048; ++k)
        {
            const float theta = ((float) k * twoPi) * step;
            f[(size_t) k] = std::sin (std::sin (ratio * theta) * index + theta);
        }
    });

    // A single sine frame: with one frame both neighbours are frame 0, so the position changes
    // nothing.
    std::vector<Frame> one (1);
    for (int k = 0; k < 2048; ++k)
        one[0][(size_t) k] = std::sin (((float) k * twoPi) * step);
    t[5] = finish (one, "Captured (empty)");
    return t;
}
} // namespace zorbel

#include "Wavetable.h"

#include "dsp/Fft.h"

#include <cmath>

namespace zorbel
{
namespace
{
// One sine cycle: harmonic h of sample k is entry (h k) mod 2048, so additive
// sums cost a lookup per term instead of a sine.
const std::array<float, 2048>& sineCycle()
{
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
    numFrames = std::min ((int) frames.size(), maxFrames);
    samples.assign ((size_t) numFrames * floatsPerFrame, 0.0f);

    constexpr int n = frameLength;
    const ndsp::RealFft fft (11);
    auto time = fft.makeTimeBuffer();
    auto spectrum = fft.makeBinBuffer();
    auto bins = fft.makeBinBuffer();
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
            fft.inverse (bins.data(), time.data());

            // The inverse is unscaled (N times the input).
            float* out = samples.data() + (size_t) (f * numLevels + l) * levelLength;
            for (int k = 0; k < n; ++k)
                out[k] = time[(size_t) k] * (1.0f / (float) n) * (1.0f / 2048.0f);
            out[n] = out[0];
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
        const float r = std::min (random.nextFloat(), 0.9999999f);
        p.phase = r;
        p.syncPhase = r;
    }
}

int WavetableOsc::levelFor (float increment, int warpKind, float warpAmount) noexcept
{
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
    const float x = q * (float) Wavetable::frameLength;
    const int k = std::min ((int) x, Wavetable::frameLength - 1);
    const float t = x - (float) k;
    return level[k] + t * (level[k + 1] - level[k]);
}

void WavetableOsc::render (float* outL, float* outR, int numSamples, float freq, float position, float gain, float pan,
                           const float* pm) noexcept
{
    const double increment = (double) freq / sampleRate;
    if (table == nullptr || gain <= 0.00001f || table->samples.empty() || table->numFrames < 1 || ! (increment < 0.5)
        || voices <= 0)
        return;

    const int n = table->numFrames;
    const float fp = (float) (n - 1) * position;
    const int i0 = juce::jlimit (0, n - 1, (int) fp);
    const int i1 = std::max (0, std::min (i0 + 1, n - 1));
    const float ff = fp - std::trunc (fp);

    const int count = std::min (voices, 8);
    const float g = gain / std::sqrt ((float) count);
    const float theta = (pan * 0.5f + 0.5f) * juce::MathConstants<float>::halfPi;
    const float gL = g * std::cos (theta), gR = g * std::sin (theta);
    const float inc = (float) increment;

    for (int i = 0; i < count; ++i)
    {
        const float u = count == 1 ? 0.0f : 2.0f * (float) i / (float) (count - 1) - 1.0f;
        const float incI = inc * std::pow (2.0f, detune * u * 38.0f / 1200.0f);
        const float phi = (u * width * 0.5f + 0.5f) * juce::MathConstants<float>::halfPi;
        const float left = gL * std::cos (phi), right = gR * std::sin (phi);
        const int l = levelFor (incI, warp, warpAmt);
        const float* a0 = table->level (i0, l);
        const float* a1 = table->level (i1, l);
        const float syncInc = (warpAmt * 7.0f + 1.0f) * incI;
        const float bendPower = 6.0f * warpAmt + 1.0f;
        const float pulseWidth = 0.5f - 0.45f * warpAmt;

        float p = phases[(size_t) i].phase;
        float sp = phases[(size_t) i].syncPhase;
        for (int j = 0; j < numSamples; ++j)
        {
            float q = p;
            switch (warp)
            {
                case sync:
                    sp = (p + incI >= 1.0f) ? 0.0f : sp + syncInc;
                    q = sp - std::floor (sp);
                    break;
                case bend: q = std::pow (p, bendPower); break;
                case pwm: q = p < pulseWidth ? 0.5f * p / pulseWidth : 0.5f + 0.5f * (p - pulseWidth) / (1.0f - pulseWidth); break;
                case fmFromB:
                    if (pm != nullptr)
                    {
                        const float x = p + 0.5f * warpAmt * pm[j];
                        q = x - std::floor (x);
                    }
                    break;
                default: break;
            }
            const float s0 = read (a0, q);
            const float s1 = read (a1, q);
            const float v = s0 + (s1 - s0) * ff;
            outL[j] += v * left;
            outR[j] += v * right;
            p += incI;
            if (p >= 1.0f)
                p -= 1.0f;
        }
        phases[(size_t) i].phase = p;
        phases[(size_t) i].syncPhase = sp;
    }
}

namespace
{
using Frame = std::array<float, Wavetable::frameLength>;
constexpr float twoPi = 6.2831855f;
constexpr float step = 1.0f / 2048.0f;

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
            if (t < 0.25f)
                v = s + (tri - s) * (4.0f * t);
            else if (t < 0.5f)
                v = tri + (saw - tri) * (4.0f * (t - 0.25f));
            else if (t < 0.75f)
                v = saw + (sq - saw) * (4.0f * (t - 0.5f));
            else
            {
                const float m = 4.0f * (t - 0.75f);
                const float pw = 0.5f - 0.35f * juce::jlimit (0.0f, 1.0f, 4.0f * (t - 0.75f));
                const float pulse = x < pw ? 1.0f : -1.0f;
                v = sq + (pulse - sq) * m;
            }
            f[(size_t) k] = v;
        }
    });

    t[1] = tableOf64 ("Pulse", [] (Frame& f, float t) {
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
                const int i = (h * k) & 2047;
                f[(size_t) k] += sinPart * cycle[(size_t) i] + cosPart * cycle[(size_t) ((i + 512) & 2047)];
            }
        }
    });

    t[3] = tableOf64 ("Vox", [] (Frame& f, float t) {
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
        const float ratio = std::floor (4.0f * t) + 1.0f;
        const float index = 6.3f * t + 0.2f;
        for (int k = 0; k < 2048; ++k)
        {
            const float theta = ((float) k * twoPi) * step;
            f[(size_t) k] = std::sin (std::sin (ratio * theta) * index + theta);
        }
    });

    std::vector<Frame> one (1);
    for (int k = 0; k < 2048; ++k)
        one[0][(size_t) k] = std::sin (((float) k * twoPi) * step);
    t[5] = finish (one, "Captured (empty)");
    return t;
}
} // namespace zorbel

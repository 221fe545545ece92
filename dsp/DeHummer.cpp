#include "Repair.h"

#include "Guard.h"
#include "Iir.h"

#include "Maths.h"
#include "Simd.h"

#include <cmath>

namespace ndsp
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Detector band-pass with constant peak gain, Q 8.
Biquad makeDetector (double frequency, double sampleRate)
{
    const double w = twoPi * frequency / sampleRate;
    const double alpha = std::sin (w) / 16.0;
    const double a0 = 1.0 + alpha;
    Biquad b;
    b.b0 = (float) (alpha / a0);
    b.b1 = 0.0f;
    b.b2 = (float) (-alpha / a0);
    b.a1 = (float) (-2.0 * std::cos (w) / a0);
    b.a2 = (float) ((1.0 - alpha) / a0);
    return b;
}

// Below this mean-square level of the mid signal (-80 dBFS) there is nothing to
// call hum; the energies also start here, so a fresh or silent block reads 0.
constexpr float humSilenceFloor = 1.0e-8f;
// Depths at or below this leave the audio untouched.
constexpr float depthOff = 0.001f;
// Smaller depth changes are ignored, to spare filter rebuilds.
constexpr float depthStep = 0.005f;
} // namespace

void DeHummer::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    detect50 = makeDetector (50.0, sampleRate);
    detect60 = makeDetector (60.0, sampleRate);
    energySmoothing = (float) (1.0 - std::exp (-1.0 / (0.4 * sampleRate)));
    reset();
    rebuild();
}

void DeHummer::reset() noexcept
{
    detect50.clear();
    detect60.clear();
    for (auto& sections : notch)
        for (auto& s : sections)
            s.clear();
    energy50 = energy60 = energyTotal = 1.0e-8f;
    notchRunning = false;
}

void DeHummer::setDepth (float newDepth) noexcept
{
    newDepth = newDepth >= 0.0f ? std::min (newDepth, 1.0f) : 0.0f; // also catches NaN
    // Switching off always takes effect, however small the step, so depth 0 stays bit-exact.
    const bool switchingOff = newDepth <= depthOff && depth > depthOff;
    if (std::abs (newDepth - depth) > depthStep || switchingOff)
    {
        depth = newDepth;
        dirty = true;
    }
}

void DeHummer::rebuild() noexcept
{
    const double A = std::pow (10.0, -34.0 * depth / 40.0);
    for (int h = 1; h <= numHarmonics; ++h)
    {
        const double f = h * humHz;
        if (f >= 0.45 * sampleRate)
            continue;

        const double w = twoPi * f / sampleRate;
        const double alpha = std::sin (w) / 50.0;
        const double a0 = 1.0 + alpha / A;
        for (auto& sections : notch)
        {
            auto& s = sections[(size_t) (h - 1)];
            s.b0 = (float) ((1.0 + alpha * A) / a0);
            s.b1 = s.a1 = (float) (-2.0 * std::cos (w) / a0);
            s.b2 = (float) ((1.0 - alpha * A) / a0);
            s.a2 = (float) ((1.0 - alpha / A) / a0);
        }
    }
    dirty = false;
}

NDSP_WIDE_VECTORS void DeHummer::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int nc = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (nc <= 0)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (nc >= 2 ? 1 : 0);
    {
        // The two detectors in lanes 0 and 1 of one vector and the three
        // energies in lanes of another, all in registers for the block: lane
        // by lane the same arithmetic as one section at a time.
        const auto lanes = [this] (float Biquad::*field) { return FloatLanes { detect50.*field, detect60.*field, 0.0f, 0.0f }; };
        const FloatLanes b0 = lanes (&Biquad::b0), b1 = lanes (&Biquad::b1), b2 = lanes (&Biquad::b2),
                         a1 = lanes (&Biquad::a1), a2 = lanes (&Biquad::a2);
        FloatLanes s1 = lanes (&Biquad::s1), s2 = lanes (&Biquad::s2);
        FloatLanes energy { energy50, energy60, energyTotal, 0.0f };
        const FloatLanes k = FloatLanes {} + energySmoothing;
        for (int i = 0; i < numSamples; ++i)
        {
            const float m = 0.5f * (left[i] + right[i]);
            const FloatLanes x = FloatLanes {} + m;
            const FloatLanes y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            const FloatLanes v { y[0], y[1], m, 0.0f };
            energy += k * (v * v - energy);
        }
        detect50.s1 = s1[0];
        detect50.s2 = s2[0];
        detect60.s1 = s1[1];
        detect60.s2 = s2[1];
        energy50 = energy[0];
        energy60 = energy[1];
        energyTotal = energy[2];
    }

    const float ratio = energyTotal <= humSilenceFloor
                            ? 0.0f
                            : std::min (1.0f, std::sqrt (std::max (energy50, energy60) / std::max (energyTotal, 1.0e-12f)));
    humRatio.store (ratio, std::memory_order_relaxed);

    // Leaving 50 needs 60 Hz half again as strong; leaving 60 needs it below two thirds.
    const float margin = humHz == 60 ? 0.67f : 1.5f;
    const int wanted = energy60 > energy50 * margin ? 60 : 50;
    if (wanted != humHz)
    {
        humHz = wanted;
        dirty = true;
    }

    if (depth <= depthOff)
    {
        notchRunning = false;
        return;
    }

    if (dirty)
        rebuild();

    // States left from before a pause would replay old audio through the narrow notches.
    if (! notchRunning)
        for (auto& sections : notch)
            for (auto& section : sections)
                section.clear();
    notchRunning = true;

    if (nc == 2)
    {
        runNotchesStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
        return;
    }
    for (int ch = 0; ch < nc; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        auto& sections = notch[(size_t) ch];
        for (int i = 0; i < numSamples; ++i)
        {
            float y = x[i];
            for (auto& section : sections)
                y = section.process (y);
            x[i] = y;
        }
    }
}

void DeHummer::runNotchesStereo (float* left, float* right, int numSamples) noexcept
{
    // Both channels' sections in lanes 0 and 1, their states in registers for
    // the block: lane by lane the arithmetic of one channel at a time.
    std::array<FloatLanes, numHarmonics> b0, b1, b2, a1, a2, s1, s2;
    for (size_t h = 0; h < (size_t) numHarmonics; ++h)
    {
        const auto& l = notch[0][h];
        const auto& r = notch[1][h];
        b0[h] = FloatLanes { l.b0, r.b0, 0.0f, 0.0f };
        b1[h] = FloatLanes { l.b1, r.b1, 0.0f, 0.0f };
        b2[h] = FloatLanes { l.b2, r.b2, 0.0f, 0.0f };
        a1[h] = FloatLanes { l.a1, r.a1, 0.0f, 0.0f };
        a2[h] = FloatLanes { l.a2, r.a2, 0.0f, 0.0f };
        s1[h] = FloatLanes { l.s1, r.s1, 0.0f, 0.0f };
        s2[h] = FloatLanes { l.s2, r.s2, 0.0f, 0.0f };
    }
    for (int i = 0; i < numSamples; ++i)
    {
        FloatLanes y { left[i], right[i], 0.0f, 0.0f };
        for (size_t h = 0; h < (size_t) numHarmonics; ++h)
        {
            const FloatLanes x = y;
            y = b0[h] * x + s1[h];
            s1[h] = b1[h] * x - a1[h] * y + s2[h];
            s2[h] = b2[h] * x - a2[h] * y;
        }
        left[i] = y[0];
        right[i] = y[1];
    }
    for (size_t h = 0; h < (size_t) numHarmonics; ++h)
    {
        notch[0][h].s1 = s1[h][0];
        notch[0][h].s2 = s2[h][0];
        notch[1][h].s1 = s1[h][1];
        notch[1][h].s2 = s2[h][1];
    }
}
} // namespace ndsp

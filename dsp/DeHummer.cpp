#include "Repair.h"

#include "Guard.h"

#include "Maths.h"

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

void DeHummer::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int nc = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (nc <= 0)
        return;

    const float k = energySmoothing;
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (nc >= 2 ? 1 : 0);
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = 0.5f * (left[i] + right[i]);
        const float y50 = detect50.process (m);
        const float y60 = detect60.process (m);
        energy50 += k * (y50 * y50 - energy50);
        energy60 += k * (y60 * y60 - energy60);
        energyTotal += k * (m * m - energyTotal);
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
} // namespace ndsp

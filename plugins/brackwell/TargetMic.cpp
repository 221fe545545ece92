/*
 * Turns a row of equaliser settings into a 1024-sample impulse response, then convolves the buffer
 * with it and saturates the result by an amount from the same row. The flag irReady passes each
 * live slot between two sides: while it is false refillTargetResponses may copy the staged
 * response in, and while it is true the slot is left for runTarget to move out. That way runTarget
 * takes no lock.
 */
#include "Engine.h"

#include <cmath>
#include <complex>
#include <functional>

// The target microphones: their curves made minimum phase off the audio thread,
// handed to the convolver that plays them.
namespace bkw
{
namespace
{
// One cookbook biquad of a target-microphone curve, evaluated in double.
struct Section
{
    double b0, b1, b2, a1, a2;

    // Here z stands for one sample of delay and a0 is taken as 1, so coefficients must have passed
    // through normalised.
    double magnitude (double f, double fs) const noexcept
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / fs);
        const auto num = b0 + b1 * z + b2 * z * z;
        const auto den = 1.0 + a1 * z + a2 * z * z;
        return std::abs (num / den);
    }
};

Section normalised (float b0, float b1, float b2, float a0, float a1, float a2) noexcept
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

float shelfA (float db) noexcept
{
    // A is 10^(db/40), half the decibels, because the filters reach A squared at full gain: 6 dB
    // gives g near 1.995 and A near 1.413. The floor keeps A above zero, as peak divides by it.
    const float g = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    return std::sqrt (std::max (g, 1e-15f));
}

float omega (float f, double fs) noexcept
{
    return 2.0f * juce::MathConstants<float>::pi * std::max (f, 2.0f) / (float) fs;
}

Section peak (float f, float db, float q, double fs) noexcept
{
    const float A = shelfA (db), w = omega (f, fs);
    const float alpha = std::sin (w) / (2.0f * q), c = std::cos (w);
    return normalised (1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * c, 1.0f - alpha / A);
}

Section lowShelf (float f, float db, float q, double fs) noexcept
{
    const float A = shelfA (db), w = omega (f, fs), c = std::cos (w);
    const float beta = std::sqrt (A) * std::sin (w) / q;
    return normalised (A * ((A + 1) - (A - 1) * c + beta), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - beta),
                       (A + 1) + (A - 1) * c + beta, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - beta);
}

Section highShelf (float f, float db, float q, double fs) noexcept
{
    const float A = shelfA (db), w = omega (f, fs), c = std::cos (w);
    const float beta = std::sqrt (A) * std::sin (w) / q;
    return normalised (A * ((A + 1) + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - beta),
                       (A + 1) - (A - 1) * c + beta, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - beta);
}
} // namespace

const Engine::TargetProfile& Engine::targetProfile (int target) noexcept
{
    // Columns: low shelf frequency and gain; two peaks as frequency, gain and q; high shelf
    // frequency and gain; saturation amount. Row 0 has 0 dB throughout, so A is 1, numerators
    // equal denominators and the curve is flat.
    static constexpr std::array<TargetProfile, 3> rows { {
        { 200, 0, 500, 0, 0.8f, 6000, 0, 0.8f, 12000, 0, 0 },
        { 200, 1.5f, 500, -2, 0.8f, 7000, 3, 0.7f, 12000, 4.5f, 0.05f },
        { 180, 2.5f, 480, -1, 0.8f, 5000, 3.5f, 0.9f, 9000, -2, 0.14f },
    } };
    return rows[(size_t) std::clamp (target, 0, 2)];
}

void Engine::refillTargetResponses()
{
    const std::lock_guard<std::mutex> lock (irMutex);
    for (size_t t = 1; t <= 2; ++t)
    {
        if (irReady[t].load (std::memory_order_acquire) || stagedIR[t].getNumSamples() == 0)
            continue;
        liveIR[t].makeCopyOf (stagedIR[t]);
        // Stored after the copy with release order, so an acquire load that sees true also sees
        // the finished samples.
        irReady[t].store (true, std::memory_order_release);
    }
}

juce::AudioBuffer<float> Engine::buildTargetIR (int target) const
{
    const auto& row = targetProfile (target == 0 || target == 1 ? target : 2);
    const double fs = sampleRate;
    const std::array<Section, 4> sections { lowShelf (row[0], row[1], 0.7f, fs), peak (row[2], row[3], row[4], fs),
                                           peak (row[5], row[6], row[7], fs), highShelf (row[8], row[9], 0.6f, fs) };
    const std::function<float (float)> curve = [sections, fs] (float f) {
        const double at = f < 10.0f ? 10.0 : std::min ((double) f, fs / 2.0 - 1.0);
        double m = 1.0;
        for (const auto& s : sections)
            m *= s.magnitude (at, fs);
        return (float) m;
    };

    // Minimum phase from the real cepstrum: fold the cepstrum onto positive
    // quefrencies and exponentiate.
    constexpr int order = 12, n = 1 << order;
    juce::dsp::FFT fft (order);
    using Complex = std::complex<float>;
    std::vector<Complex> x ((size_t) n), y ((size_t) n);

    const auto inverse = [&] (std::vector<Complex>& in, std::vector<Complex>& out) {
        fft.perform (in.data(), out.data(), true); // JUCE scales its inverse by 1/N
    };

    for (int k = 0; k < n; ++k)
    {
        // Bins above n / 2 mirror those below, which makes the cepstrum real: at 48 kHz bins 1 and
        // 4095 both stand for about 11.7 Hz. The 1e-6 floor keeps the logarithm finite.
        const float fk = (float) (k <= n / 2 ? k : n - k) * (float) fs / (float) n;
        x[(size_t) k] = { std::log (std::max (curve (fk), 1e-6f)), 0.0f };
    }
    inverse (x, y);
    for (int i = 0; i < n; ++i)
    {
        const float q = y[(size_t) i].real();
        // Doubling 1 to 2047 makes up for the zeroed upper half; 0 and 2048 have no mirror partner
        // and stay single. The forward transform then keeps the log magnitude as its real part and
        // gains the minimum phase as its imaginary part.
        x[(size_t) i] = { i == 0 || i == n / 2 ? q : (i < n / 2 ? 2.0f * q : 0.0f), 0.0f };
    }
    fft.perform (x.data(), y.data(), false);
    for (auto& v : y)
        v = std::exp (v);
    inverse (y, x);

    constexpr int length = 1024, fade = 128;
    juce::AudioBuffer<float> ir (1, length);
    for (int i = 0; i < length; ++i)
    {
        float s = x[(size_t) i].real();
        // The gain falls from 128/128 at sample 896 to 1/128 at 1023, so the shortened response
        // ends without a step.
        if (i >= length - fade)
            s *= (float) (length - i) / (float) fade;
        ir.setSample (0, i, s);
    }
    return ir;
}

void Engine::runTarget (juce::AudioBuffer<float>& buffer, float targetValue) noexcept
{
    const int t = (int) targetValue;
    if (t <= 0)
    {
        // Forgetting the loaded target makes the next choice, even of the same microphone, ask for
        // a fresh response.
        loadedTarget = 0;
        return;
    }
    const int i = std::min (t, 2);
    // If the slot is not ready, loadedTarget stays unchanged, so the convolver keeps what it has
    // and the next call tries again.
    if (i != loadedTarget && irReady[(size_t) i].load (std::memory_order_acquire))
    {
        takeTarget (i, true);
        // Cleared only after the move, because from here on the refill may write the slot.
        irReady[(size_t) i].store (false, std::memory_order_release);
    }
    convolver.process (buffer);
    targetSaturator.process (buffer);
}

void Engine::takeTarget (int i, bool handOverLive)
{
    auto& live = liveIR[(size_t) i];
    if (handOverLive && live.getNumSamples() > 0)
    {
        // Offline the install allocates on this thread; in real time the
        // framework's loader builds the response and nothing here waits.
        if (offline)
            convolver.install (std::move (live));
        else
            convolver.load (std::move (live));
    }
    loadedTarget = i;
    // For target 2, x is 0.14 and the first drive argument 1.28.
    const float x = targetProfile (i)[10];
    targetSaturator.setDrive (1.0f + 2.0f * x, x);
}
} // namespace bkw

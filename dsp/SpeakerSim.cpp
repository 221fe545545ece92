/*
 * Colours a buffer with the response of a small speaker by running each channel through a
 * high-pass, a low-pass and a peaking biquad, then limiting the result. A table row per mode
 * supplies the corners and resonance, and setMode turns that row into coefficients for the current
 * sample rate. The constructor gives every filter its own coefficient object, which later designs
 * overwrite in place. Call prepare before processing, since both the designs and the limiter
 * depend on its rate.
 */
#include "SpeakerSim.h"

#include "Guard.h"

#include "Maths.h"

namespace ndsp
{
namespace
{
// One row per mode, indexed by the mode number. Row 0 is designed like the others, but process
// returns before the filters in mode 0, so its values shape no audio.
struct ModeDesign
{
    double highPassHz, lowPassHz, resonanceHz, resonanceDivisor, resonanceGain;
};

// Divisor is 2Q; gains are linear (+1, +5, +3, +5 dB).
constexpr std::array<ModeDesign, 4> designs { {
    { 20.0, 20000.0, 1000.0, 1.4, 1.1220184543 },
    { 520.0, 4200.0, 2400.0, 2.2, 1.7782794100 },
    { 260.0, 13000.0, 3200.0, 1.8, 1.4125375446 },
    { 35.0, 12000.0, 70.0, 1.6, 1.7782794100 },
} };

constexpr double invQ = 1.4144272; // 1 / 0.707

using Coefs = std::array<float, 6>;

// Corners at or above Nyquist would turn the prewarped tan() negative and the
// filter unstable (the laptop low-pass below 26 kHz), so keep them below it.
double limitToNyquist (double hz, double fs) noexcept
{
    return std::min (hz, 0.45 * fs);
}

// Bilinear design with a prewarped corner, already divided by a0, hence the 1.0f in fourth place.
// With the corner at a quarter of the rate, k is 1, n is about 0.293 and a1 is 0.
Coefs designHighPass (double hz, double fs) noexcept
{
    const double k = std::tan (juce::MathConstants<double>::pi * hz / fs);
    const double n = 1.0 / (1.0 + invQ * k + k * k);
    return { (float) n, (float) (-2.0 * n), (float) n,
             1.0f, (float) (2.0 * n * (k * k - 1.0)), (float) (n * (1.0 - invQ * k + k * k)) };
}

// The mirror of designHighPass: m is the cotangent, so the same denominator shape applies and the
// gain at DC is exactly 1.
Coefs designLowPass (double hz, double fs) noexcept
{
    const double m = 1.0 / std::tan (juce::MathConstants<double>::pi * hz / fs);
    const double o = 1.0 / (1.0 + invQ * m + m * m);
    return { (float) o, (float) (2.0 * o), (float) o,
             1.0f, (float) (2.0 * o * (1.0 - m * m)), (float) (o * (1.0 - invQ * m + m * m)) };
}

// Unlike the other two designs this one is not divided by a0; assigning the six values to a JUCE
// Coefficients object does that.
Coefs designPeak (double hz, double divisor, double gain, double fs) noexcept
{
    const double w0 = juce::MathConstants<double>::twoPi * hz / fs;
    const double alpha = std::sin (w0) / divisor;
    // The root is split between numerator and denominator, so the centre gain is a squared: 1.778
    // gives a = 1.334 and a peak of 1.778. The floor keeps alpha / a finite for a gain of zero.
    const double a = std::sqrt (std::max (1e-15, gain));
    const double c = -2.0 * std::cos (w0);
    return { (float) (1.0 + alpha * a), (float) c, (float) (1.0 - alpha * a),
             (float) (1.0 + alpha / a), (float) c, (float) (1.0 - alpha / a) };
}

juce::dsp::IIR::Coefficients<float>::Ptr makeBiquad()
{
    return new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}
} // namespace

SpeakerSim::SpeakerSim()
{
    // Second-order coefficient objects from the start, so the filters' state
    // is sized once here and never reallocated when a mode is built.
    for (auto* stage : { &highPass, &lowPass, &resonance })
        for (auto& f : *stage)
        {
            f.coefficients = makeBiquad();
            f.reset();
        }
}

void SpeakerSim::prepare (double newSampleRate, int channels, float ceiling)
{
    // A zero, negative or NaN rate keeps the previous one.
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
    limiter.prepare (sampleRate, ceiling);
    numChannels = clampChannels (channels);
    reset();
    // Without this, setMode would return early for an unchanged mode and keep coefficients made
    // for the old rate.
    built = false;
    setMode (mode);
    reset();
}

void SpeakerSim::setMode (int newMode) noexcept
{
    newMode = std::clamp (newMode, 0, 3);
    if (newMode == mode && built)
        return;

    mode = newMode;
    monoFold = mode == 1;

    const auto& d = designs[(size_t) mode];
    const double fs = sampleRate;
    const auto hp = designHighPass (limitToNyquist (d.highPassHz, fs), fs);
    const auto lp = designLowPass (limitToNyquist (d.lowPassHz, fs), fs);
    const auto pk = designPeak (limitToNyquist (d.resonanceHz, fs), d.resonanceDivisor, d.resonanceGain, fs);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        *highPass[ch].coefficients = hp;
        *lowPass[ch].coefficients = lp;
        *resonance[ch].coefficients = pk;
    }
    built = true;
}

void SpeakerSim::reset() noexcept
{
    for (auto* stage : { &highPass, &lowPass, &resonance })
        for (auto& f : *stage)
            f.reset();
    limiter.reset();
}

void SpeakerSim::process (juce::AudioBuffer<float>& buffer, float monitor) noexcept
{
    // The clamp comes before the cast because converting an out-of-range float to int is
    // undefined. 2.7 gives mode 2, 4.0 ends as 3 in setMode, and NaN or infinity switches the
    // simulation off.
    setMode (std::isfinite (monitor) ? (int) std::clamp (monitor, -1.0f, 4.0f) : 0);
    process (buffer);
}

void SpeakerSim::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // Off, the block passes as it is: one pass silencing non-finite samples
    // does all the guard's two would (nothing between them could make one).
    if (mode == 0)
    {
        silenceNonFinite (buffer);
        return;
    }
    const ProcessGuard guard (buffer, *this);

    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();

    if (n >= 2 && monoFold)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        // Averaging keeps identical channels at their level (0.8 and 0.8 stay 0.8), while opposite
        // ones cancel.
        for (int i = 0; i < numSamples; ++i)
            left[i] = right[i] = 0.5f * (left[i] + right[i]);
    }

    for (int ch = 0; ch < n; ++ch)
    {
        const auto c = (size_t) ch;
        auto* x = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            x[i] = resonance[c].processSample (lowPass[c].processSample (highPass[c].processSample (x[i])));
    }
    limiter.process (buffer);
}
} // namespace ndsp

/*
 * Builds deterministic test audio as mono sample sequences: tones, noise and drum sounds made from
 * scratch, then helpers that degrade, level, join, shift or fade a signal, and converters to and
 * from JUCE buffers. The generators build on each other: the low-passed noise filters the white
 * noise, the snare filters that again through its envelope, and the pattern sums single drum hits.
 * Modifiers take their input by value or const reference and return a new signal, so calls can be
 * nested and the caller's copy stays as it was. No random state is shared between calls;
 * randomness comes from the seed passed in.
 */
#include "Signals.h"

#include "tools/common/Speech.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace testsupport
{
Signal sine (double frequency, double sampleRate, int numSamples, float amplitude, double phase)
{
    Signal s ((size_t) numSamples);
    // Phase advance per sample: 1000 Hz at 48000 Hz gives 2 pi / 48, so a cycle lasts 48 samples.
    // Multiplying by i below, instead of summing, keeps rounding errors from building up over long
    // signals.
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    for (int i = 0; i < numSamples; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (w * i + phase);
    return s;
}

Signal sungNotes (const std::vector<double>& midiNotes, double noteSeconds, double sampleRate, double vibratoCents,
                  float amplitude)
{
    const auto perNote = std::max (1, (int) std::lround (noteSeconds * sampleRate));
    Signal s;
    s.reserve (midiNotes.size() * (size_t) perNote);
    // Phase and t both run on across note boundaries: restarting the phase would put a click at
    // each note change, restarting t would jolt the vibrato.
    double phase = 0.0;
    int t = 0;
    for (const auto note : midiNotes)
        for (int i = 0; i < perNote; ++i, ++t)
        {
            const auto cents = vibratoCents * std::sin (juce::MathConstants<double>::twoPi * 5.5 * t / sampleRate);
            // Note 69 without vibrato gives 440 Hz and note 81 gives 880 Hz; 100 cents shift the
            // pitch by one semitone.
            const auto hz = 440.0 * std::exp2 ((note - 69.0 + cents / 100.0) / 12.0);
            phase += juce::MathConstants<double>::twoPi * hz / sampleRate;
            const auto v = std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.25 * std::sin (3.0 * phase);
            // The three partials can sum to at most 1 + 0.5 + 0.25 = 1.75, so the division keeps
            // the peak within amplitude.
            s.push_back (amplitude * (float) (v / 1.75));
        }
    return s;
}

Signal impulse (int numSamples, int position, float amplitude)
{
    Signal s ((size_t) numSamples, 0.0f);
    // A position outside the signal leaves it silent.
    if (position >= 0 && position < numSamples)
        s[(size_t) position] = amplitude;
    return s;
}

Signal noise (int numSamples, float amplitude, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Signal s ((size_t) numSamples);
    for (auto& x : s)
        x = dist (rng);
    return s;
}

// Programme-like noise: most energy below 3 kHz, so measurements do not hinge
// on how a block treats the top octave.
Signal softNoise (int numSamples, double sampleRate, uint32_t seed)
{
    auto s = noise (numSamples, 1.0f, seed);
    // One-pole coefficient, about 0.675 at 48 kHz. The weights 1 - a and a sum to 1, so low
    // frequencies pass at unity gain and the result stays within the noise's own range.
    const auto a = (float) std::exp (-juce::MathConstants<double>::twoPi * 3000.0 / sampleRate);
    for (int pass = 0; pass < 2; ++pass)
    {
        // Each pass starts from a cleared filter state; the second pass doubles the slope to about
        // 12 dB per octave.
        float y = 0.0f;
        for (auto& x : s)
            x = y = x * (1.0f - a) + y * a;
    }
    return s;
}

// Every drum lasts 0.4 s and decays exponentially. The seed matters to the snare and the hat; the
// kick is a pure swept sine and ignores it.
Signal drumHit (Drum drum, double sampleRate, uint32_t seed)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    const int length = (int) (0.4 * sampleRate);
    Signal s ((size_t) length, 0.0f);
    if (drum == Drum::kick)
    {
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            // The pitch falls from 130 Hz towards 45 Hz, passing about 76 Hz after 30 ms. Because
            // the frequency changes, it has to be accumulated into a phase rather than multiplied
            // by t.
            phase += twoPi * (45.0 + 85.0 * std::exp (-t / 0.03)) / sampleRate;
            s[(size_t) i] = (float) (0.8 * std::exp (-t / 0.08) * std::sin (phase));
        }
        return s;
    }
    if (drum == Drum::snare)
    {
        const auto rattle = softNoise (length, sampleRate, seed);
        // The small floor keeps the division by the peak below defined even if the rattle were all
        // zeros.
        float rattlePeak = 1.0e-6f;
        for (float x : rattle)
            rattlePeak = std::max (rattlePeak, std::abs (x));
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double body = 0.4 * std::sin (twoPi * 160.0 * t);
            s[(size_t) i] = (float) (std::exp (-t / 0.06) * (0.7 * rattle[(size_t) i] / rattlePeak + body));
        }
        return s;
    }
    // Hat: white noise through two one-pole high-passes near 7 kHz.
    auto hiss = noise (length, 1.0f, seed);
    const auto a = (float) std::exp (-twoPi * 7000.0 / sampleRate);
    for (int pass = 0; pass < 2; ++pass)
    {
        float low = 0.0f;
        for (auto& x : hiss)
        {
            low = x * (1.0f - a) + low * a;
            // Subtracting the low-passed part leaves the high-passed remainder.
            x -= low;
        }
    }
    for (int i = 0; i < length; ++i)
        s[(size_t) i] = (float) (std::exp (-(i / sampleRate) / 0.025)) * 0.8f * hiss[(size_t) i];
    return s;
}

Signal drumPattern (const std::vector<DrumHit>& hits, double sampleRate, int numSamples)
{
    Signal s ((size_t) std::max (0, numSamples), 0.0f);
    // Each hit takes the next seed, kicks included, so repeated snares or hats differ, and
    // inserting a hit changes the noise of those after it.
    uint32_t seed = 9;
    for (const auto& hit : hits)
    {
        const auto one = drumHit (hit.drum, sampleRate, seed++);
        const auto start = (long) std::llround (hit.time * sampleRate);
        // Hits may overlap, in which case they add up. One that starts before zero or runs past
        // the end keeps just the samples that fall inside.
        for (size_t i = 0; i < one.size(); ++i)
            if (start + (long) i >= 0 && start + (long) i < numSamples)
                s[(size_t) (start + (long) i)] += one[i];
    }
    return s;
}

Signal silence (int numSamples) { return Signal ((size_t) numSamples, 0.0f); }

Signal clipped (Signal signal, float threshold)
{
    for (auto& x : signal)
        x = std::clamp (x, -threshold, threshold);
    return signal;
}

Signal withNoise (Signal signal, float noiseDb, uint32_t seed)
{
    // Uniform noise of amplitude a has RMS a / sqrt(3).
    const float amplitude = std::pow (10.0f, noiseDb / 20.0f) * std::sqrt (3.0f);
    const auto n = noise ((int) signal.size(), amplitude, seed);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += n[i];
    return signal;
}

Signal withPinkNoise (Signal signal, float noiseDb, uint32_t seed)
{
    // White noise through three one-poles whose sum falls 3 dB per octave
    // (within 0.5 dB from 10 Hz to 20 kHz at 44.1-48 kHz), scaled to the RMS asked for.
    auto n = noise ((int) signal.size(), 1.0f, seed);
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    double sum = 0.0;
    for (auto& x : n)
    {
        b0 = 0.99765f * b0 + x * 0.0990460f;
        b1 = 0.96300f * b1 + x * 0.2965164f;
        b2 = 0.57000f * b2 + x * 1.0526913f;
        x = b0 + b1 + b2 + x * 0.1848f;
        sum += (double) x * x;
    }
    // Measured over the whole filtered noise, start-up included, so the added noise has the
    // requested RMS over exactly this length. The lower bound of 1 avoids 0 / 0 on an empty
    // signal, which then gets gain 0.
    const double rms = std::sqrt (sum / (double) std::max<size_t> (n.size(), 1));
    const float gain = rms > 0.0 ? (float) (std::pow (10.0, noiseDb / 20.0) / rms) : 0.0f;
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += gain * n[i];
    return signal;
}

Signal dithered16 (Signal signal, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> lsb (-0.5f, 0.5f);
    for (auto& v : signal)
        v = std::round (v * 32767.0f + lsb (rng) + lsb (rng)) / 32767.0f;
    return signal;
}

Signal scaled (Signal signal, float gainDb)
{
    const float g = std::pow (10.0f, gainDb / 20.0f);
    for (auto& x : signal)
        x *= g;
    return signal;
}

Signal concat (const Signal& a, const Signal& b)
{
    Signal s (a);
    s.insert (s.end(), b.begin(), b.end());
    return s;
}

// The result has the length of a: a longer b is cut, a shorter one counts as silence after its
// end.
Signal mix (const Signal& a, const Signal& b)
{
    Signal s (a);
    for (size_t i = 0; i < s.size() && i < b.size(); ++i)
        s[i] += b[i];
    return s;
}

// The length stays the same, so zeros fill the start and the last samples drop off the end.
Signal delayed (const Signal& s, int samples)
{
    Signal d (s.size(), 0.0f);
    for (size_t i = (size_t) std::max (samples, 0); i < s.size(); ++i)
        d[i] = s[i - (size_t) samples];
    return d;
}

Signal faded (Signal signal, int fadeSamples)
{
    // Limiting the fade to half the signal keeps the two ramps from overlapping; with n = 0 the
    // loop, and its division by n, is skipped.
    const int n = std::min (fadeSamples, (int) signal.size() / 2);
    for (int i = 0; i < n; ++i)
    {
        // Raised-cosine gain taken at half-sample points: for n = 4 it runs from about 0.04 to
        // 0.96.
        const auto g = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (i + 0.5) / n));
        signal[(size_t) i] *= g;
        signal[signal.size() - 1 - (size_t) i] *= g;
    }
    return signal;
}

Signal speech (double sampleRate)
{
    const auto buffer = quorvi::synthesiseSpeech (sampleRate);
    return buffer.getNumSamples() > 0 ? channel (buffer, 0) : Signal {};
}

juce::AudioBuffer<float> toBuffer (const Signal& signal, int numChannels)
{
    juce::AudioBuffer<float> buffer (numChannels, (int) signal.size());
    for (int ch = 0; ch < numChannels; ++ch)
        std::copy (signal.begin(), signal.end(), buffer.getWritePointer (ch));
    return buffer;
}

// Both sides need the same length: the buffer is sized from left and not cleared before the
// copies.
juce::AudioBuffer<float> stereo (const Signal& left, const Signal& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    buffer.copyFrom (0, 0, left.data(), (int) left.size());
    buffer.copyFrom (1, 0, right.data(), (int) right.size());
    return buffer;
}

Signal channel (const juce::AudioBuffer<float>& buffer, int ch)
{
    const float* p = buffer.getReadPointer (ch);
    return Signal (p, p + buffer.getNumSamples());
}
} // namespace testsupport

// The Pluck and Hammer string models and the body responses, measured on
// the audio they make.
#include "zorbel/engine/Strings.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

float noteHz (int note) { return 440.0f * std::exp2 ((float) (note - 69) / 12.0f); }

double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

template <typename Model>
Signal renderString (Model& model, int numSamples)
{
    Signal out ((size_t) numSamples, 0.0f);
    for (int i = 0; i < numSamples; i += 32)
        model.render (out.data() + i, std::min (32, numSamples - i));
    return out;
}

Signal pluckAt (float hz, float damp = 0.4f, float mute = 0.0f, int numSamples = 65536 + 2048)
{
    zorbel::PluckString string;
    string.prepare (fs);
    string.pluck (hz, 0.8f, 0.25f, 0.6f, damp, mute);
    return renderString (string, numSamples);
}

Signal hammerAt (int note, float hz, int numSamples = 65536 + 2048)
{
    zorbel::HammerString strings;
    strings.prepare (fs);
    strings.noteOn (hz, 0.8f, note, 0.55f, 0.0f, 0.0f, false);
    return renderString (strings, numSamples);
}

// The fundamental, from the spectral peak near where it should be (the loop
// filters make the upper partials a little sharp, so they say nothing of it).
double fundamental (const Signal& s, double expectedHz)
{
    return peakFrequencyIn (s, fs, expectedHz * 0.94, expectedHz * 1.06, 2048);
}
} // namespace

// The loop's damping filter and all-passes delay it by more than a sample;
// left in, every note sounded flat, by up to 23 cents.
TEST (ZorbelStrings, NotesSoundInTuneAcrossTheKeyboard)
{
    for (int note : { 36, 43, 50, 57, 60, 64, 69, 76, 81, 84 })
    {
        const double expected = noteHz (note);
        EXPECT_NEAR (cents (fundamental (pluckAt ((float) expected), expected), expected), 0.0, 2.0) << "pluck, note " << note;
        EXPECT_NEAR (cents (fundamental (hammerAt (note, (float) expected), expected), expected), 0.0, 2.0) << "hammer, note " << note;
    }
}

TEST (ZorbelStrings, FrequenciesOutsideTheStringsRangeAreClamped)
{
    struct Case { const char* what; bool hammer; float asked; double sounds; };
    const Case cases[] = {
        { "pluck above 2500 Hz", false, 3200.0f, 2500.0 },
        { "pluck below 25 Hz", false, 18.0f, 25.0 },
        { "hammer above 4200 Hz", true, 5000.0f, 4200.0 },
        { "hammer below 26 Hz", true, 20.0f, 26.0 },
    };
    for (const auto& c : cases)
    {
        // The top of the range dies within milliseconds: measured from the
        // strike, where it is far closer to the clamp than to the asked pitch.
        const auto out = c.hammer ? hammerAt (60, c.asked) : pluckAt (c.asked);
        const bool top = c.sounds > 1000.0;
        const double measured = top ? peakFrequencyIn (out, fs, c.sounds * 0.8, c.sounds * 1.25, 0, 4096) : fundamental (out, c.sounds);
        EXPECT_NEAR (cents (measured, c.sounds), 0.0, top ? 80.0 : 5.0) << c.what;
    }
}

// Fall of the fundamental in dB per second, between two windows.
double decayDbPerSecond (const Signal& s, double hz, double fromSeconds, double toSeconds)
{
    const auto window = (size_t) (0.05 * fs);
    const auto a = goertzelDb (s, hz, fs, (size_t) (fromSeconds * fs), window);
    const auto b = goertzelDb (s, hz, fs, (size_t) (toSeconds * fs), window);
    return (a - b) / (toSeconds - fromSeconds);
}

TEST (ZorbelStrings, PalmMuteShortensTheDecayToAboutSixPercent)
{
    const float hz = 220.0f;
    const auto open = pluckAt (hz, 0.4f, 0.0f, (int) (2.0 * fs));
    const auto muted = pluckAt (hz, 0.4f, 1.0f, (int) (0.4 * fs));
    const double openRate = decayDbPerSecond (open, hz, 0.2, 1.5);
    const double mutedRate = decayDbPerSecond (muted, hz, 0.05, 0.2);
    ASSERT_GT (openRate, 0.0) << "the open string decays";
    EXPECT_NEAR (openRate / mutedRate, 0.06, 0.015) << "the decay time shrinks to about 6 %";
}

TEST (ZorbelStrings, HammeredNotesUseOneTwoOrThreeStrings)
{
    struct Case { int note; int strings; };
    for (const auto& c : { Case { 31, 1 }, Case { 32, 2 }, Case { 47, 2 }, Case { 48, 3 } })
    {
        zorbel::HammerString strings;
        strings.prepare (fs);
        strings.noteOn (noteHz (c.note), 0.8f, c.note, 0.5f, 1.0f, 0.0f, false);
        EXPECT_EQ (strings.numStrings, c.strings) << "note " << c.note;
    }
}

// Inharmonicity sets the dispersion all-pass, growing with the key up to its limit.
TEST (ZorbelStrings, DispersionFollowsInharmonicityAndKey)
{
    struct Case { int note; float inharm; float coefficient; };
    const Case cases[] = { { 21, 0.0f, 0.0f }, { 60, 0.0f, 0.0f }, { 21, 1.0f, -0.1456f }, { 98, 1.0f, -0.6f }, { 108, 1.0f, -0.6f } };
    for (const auto& c : cases)
    {
        zorbel::HammerString strings;
        strings.prepare (fs);
        strings.noteOn (noteHz (c.note), 0.8f, c.note, 0.5f, 0.0f, c.inharm, false);
        EXPECT_NEAR (strings.strings[0].dispCoef, c.coefficient, 1e-4f) << "note " << c.note << ", inharmonicity " << c.inharm;
    }

}

TEST (ZorbelBody, ModesAtOrAboveThe045LimitAreLeftOut)
{
    struct Case { float hz; bool heard; };
    for (const auto& c : { Case { 21600.0f, false }, Case { 23000.0f, false }, Case { 21500.0f, true } })
    {
        const auto ir = zorbel::bodyir::render (fs, { { c.hz, 0.2f, 1.0f } }, 0.1, 3.0f);
        const auto tail = channel (ir, 0);
        EXPECT_EQ (peakDb (tail, 1) > -150.0f, c.heard) << c.hz << " Hz";
        if (! c.heard)
            EXPECT_FLOAT_EQ (tail[0], 1.0f) << "the direct impulse alone, at unit gain";
    }
}

// The strongest resonance stands three times the direct sound (+6 to +12 dB
// over it, by the phase they meet at), not tens of dB: measured against the
// direct sound far above the modes.
TEST (ZorbelBody, ResponsesAreAtLeast256SamplesAndTheirResonancesBounded)
{
    const auto shortOne = zorbel::bodyir::render (fs, { { 300.0f, 0.1f, 1.0f } }, 0.001, 3.0f);
    EXPECT_EQ (shortOne.getNumSamples(), 256);

    struct Case { const char* what; juce::AudioBuffer<float> ir; int length; double loHz, hiHz; };
    const Case cases[] = {
        { "wood body", zorbel::bodyir::woodBody (fs, 50.0f, 0), 24000, 50.0, 300.0 },
        { "soundboard", zorbel::bodyir::soundboard (fs, 60.0f), 38400, 50.0, 300.0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.ir.getNumSamples(), c.length) << c.what;
        const auto h = channel (c.ir, 0);
        // The response's gain at a frequency: a steady sine's, from the samples.
        const auto gainDb = [&h] (double hz) {
            std::complex<double> sum;
            for (size_t k = 0; k < h.size(); ++k)
                sum += (double) h[k] * std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / fs * (double) k);
            return 20.0 * std::log10 (std::abs (sum));
        };
        // The strongest ringing, then the exact top of its peak.
        const double near = peakFrequencyIn (h, fs, c.loHz, c.hiHz);
        double strongestHz = near, top = -300.0;
        for (double hz = near - 4.0; hz <= near + 4.0; hz += 0.05)
            if (gainDb (hz) > top)
            {
                top = gainDb (hz);
                strongestHz = hz;
            }
        const double rise = top - gainDb (12000.0);
        EXPECT_GT (rise, 6.0f) << c.what << " at " << strongestHz << " Hz";
        EXPECT_LT (rise, 12.5f) << c.what << " at " << strongestHz << " Hz";
    }
}

TEST (ZorbelBody, TwoSoundboardsAreIdentical)
{
    const auto a = channel (zorbel::bodyir::soundboard (fs, 60.0f), 0);
    const auto b = channel (zorbel::bodyir::soundboard (fs, 60.0f), 0);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, channel (zorbel::bodyir::soundboard (fs, 20.0f), 0)) << "the board setting still matters";
}

// A larger body lowers every mode: the strongest resonance moves down.
TEST (ZorbelBody, ALargerBodySoundsLower)
{
    const auto small = channel (zorbel::bodyir::woodBody (fs, 0.0f, 0), 0);
    const auto large = channel (zorbel::bodyir::woodBody (fs, 100.0f, 0), 0);
    const double smallHz = peakFrequencyIn (small, fs, 50.0, 200.0, 1);
    const double largeHz = peakFrequencyIn (large, fs, 50.0, 200.0, 1);
    EXPECT_NEAR (smallHz, 122.0, 3.0);
    EXPECT_NEAR (largeHz, 82.0, 3.0);
}

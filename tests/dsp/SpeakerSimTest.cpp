/*
 * Measures a simulator that filters a buffer in place according to a mode passed with each block:
 * off, phone, laptop or club. Most tests send sines, noise or silence through run(), which cuts
 * the buffer into blocks, and then read levels from the result. Filter states and the current mode
 * persist in the simulator between calls, so tests that need a clean start build a new one, while
 * others rely on what an earlier run left behind. The remaining checks cover exact bypass, stereo
 * folding, stability, allocation and the output ceiling.
 */
#include "dsp/SpeakerSim.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// The numbers match what getMode() returns; process() takes the same values as a float.
enum Mode
{
    off = 0,
    phone = 1,
    laptop = 2,
    club = 3
};

// Takes the buffer by value, so the caller's input stays available for comparison. The simulator
// keeps its state for the next run.
juce::AudioBuffer<float> run (ndsp::SpeakerSim& sim, juce::AudioBuffer<float> buffer, int mode, int blockSize = 512)
{
    forEachBlock (buffer, blockSize, [&] (auto& block) { sim.process (block, (float) mode); });
    return buffer;
}

// Steady-state gain of a sine through a stereo simulator fed `channels`
// channels, measured after a settling second.
float gainDb (ndsp::SpeakerSim& sim, int mode, double frequency, int channels = 1, double sampleRate = fs)
{
    // The level of 0.25 keeps even a 5 dB resonance at about 0.44, well under full scale, so the
    // reading reflects the filters rather than the ceiling.
    const auto out = run (sim, toBuffer (sine (frequency, sampleRate, (int) (2 * sampleRate), 0.25f), channels), mode);
    const auto settled = (size_t) sampleRate;
    return goertzelDb (channel (out, 0), frequency, sampleRate, settled) - 20.0f * std::log10 (0.25f);
}

// Uses a fresh simulator for each measurement, so no earlier tone or mode affects it. It is
// prepared for two channels even when fed one.
float gainDb (int mode, double frequency, int channels = 1, double sampleRate = fs)
{
    ndsp::SpeakerSim sim;
    sim.prepare (sampleRate, 2);
    return gainDb (sim, mode, frequency, channels, sampleRate);
}
} // namespace

TEST (SpeakerSim, PhoneResponseAt48k)
{
    struct Case
    {
        double hz;
        float expectedDb;
    };
    const Case cases[] = { { 100.0, -28.7f }, { 520.0, -2.8f }, { 1000.0, 0.6f },
                           { 2400.0, 4.6f }, { 4200.0, -1.2f }, { 8000.0, -12.3f } };

    // A mono buffer filters its single channel; equal stereo channels fold to the same signal.
    for (int channels : { 1, 2 })
        for (const auto& c : cases)
            EXPECT_NEAR (gainDb (phone, c.hz, channels), c.expectedDb, 0.5f) << c.hz << " Hz, " << channels << " ch";
}

TEST (SpeakerSim, ModesShapeTheirOwnBands)
{
    struct Case
    {
        int mode;
        double hz;
        float minDb, maxDb;
    };
    // Wide limits check only that each band is cut or lifted in the right place; the lower bounds
    // also catch an output that has gone silent.
    const Case cases[] = {
        { laptop, 100.0, -40.0f, -12.0f },  // below the 260 Hz corner
        { laptop, 3200.0, 2.5f, 4.0f },     // resonance peak +3 dB
        { laptop, 18000.0, -40.0f, -6.0f }, // above the 13 kHz corner
        { club, 70.0, 4.0f, 6.0f },         // resonance peak +5 dB
        { club, 15.0, -40.0f, -3.0f },      // below the 35 Hz corner
        { club, 1000.0, -0.5f, 0.5f },      // flat in the middle
    };
    for (const auto& c : cases)
    {
        const float g = gainDb (c.mode, c.hz);
        EXPECT_GT (g, c.minDb) << "mode " << c.mode << " at " << c.hz;
        EXPECT_LT (g, c.maxDb) << "mode " << c.mode << " at " << c.hz;
    }
}

TEST (SpeakerSim, PreparingAtANewRateRedesignsTheCurrentMode)
{
    ndsp::SpeakerSim sim;
    sim.prepare (fs, 2);
    EXPECT_NEAR (gainDb (sim, phone, 100.0), -28.7f, 0.5f);
    for (double rate : { 96000.0, 44100.0 })
    {
        // The mode is phone before and after this call, so a redesign triggered only by a mode
        // change would keep the coefficients of the old rate and shift the corners with it.
        sim.prepare (rate, 2);
        EXPECT_NEAR (gainDb (sim, phone, 100.0, 1, rate), -28.7f, 0.5f) << rate;
        EXPECT_NEAR (gainDb (sim, phone, 2400.0, 1, rate), 4.6f, 0.5f) << rate;
    }
}

TEST (SpeakerSim, OffIsBitIdenticalEvenAfterOtherModes)
{
    ndsp::SpeakerSim sim;
    sim.prepare (fs, 2);
    const auto input = toBuffer (noise (4800, 0.5f), 2);
    // The output is dropped; the run only leaves phone mode and filled filter states behind.
    run (sim, input, phone);

    // 333 does not divide 4800, so the last block is a short one of 138 samples.
    const auto out = run (sim, input, off, 333);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (channel (out, ch), channel (input, ch)) << ch;
}

TEST (SpeakerSim, PhoneFoldsAntiphaseStereoToSilence)
{
    ndsp::SpeakerSim sim;
    sim.prepare (fs, 2);
    const auto s = sine (1000.0, fs, 9600, 0.5f);
    juce::AudioBuffer<float> buffer (2, (int) s.size());
    for (int i = 0; i < (int) s.size(); ++i)
    {
        buffer.setSample (0, i, s[(size_t) i]);
        // The right channel is the exact negative of the left, so the two cancel when folded to
        // mono.
        buffer.setSample (1, i, -s[(size_t) i]);
    }
    const auto out = run (sim, buffer, phone);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (peakDb (channel (out, ch)), -150.0f) << ch;

    // Laptop does not fold: the same signal keeps its level.
    ndsp::SpeakerSim laptopSim;
    laptopSim.prepare (fs, 2);
    const auto laptopOut = run (laptopSim, buffer, laptop);
    // A sine of amplitude 0.5 has an RMS of about -9 dB, which leaves the laptop mode less than 1
    // dB of loss at 1 kHz.
    EXPECT_GT (rmsDb (channel (laptopOut, 1), 4800), -10.0f);
}

TEST (SpeakerSim, ModeChangeKeepsFilterStates)
{
    // A reset on the change would silence the tail; carried-over states ring on.
    ndsp::SpeakerSim sim;
    sim.prepare (fs, 1);
    run (sim, toBuffer (sine (300.0, fs, 4800, 0.5f)), phone);
    // The input is silent, so whatever comes out stems from the states the phone run left. Only
    // the first 32 samples are checked, before the ringing fades.
    const auto tail = run (sim, toBuffer (silence (256)), laptop);
    EXPECT_GT (peakDb (channel (tail, 0), 0, 32), -40.0f);
    EXPECT_EQ (sim.getMode(), (int) laptop);
}

TEST (SpeakerSim, OutputDoesNotDependOnBlockSize)
{
    const auto input = toBuffer (withNoise (sine (700.0, fs, 9000, 0.3f), -20.0f), 2);
    ndsp::SpeakerSim reference;
    reference.prepare (fs, 2);
    const auto expected = run (reference, input, phone, 512);
    // Single samples, blocks of 37 that leave a tail of 9, and blocks longer than the reference's
    // 512. The comparison is exact, so state must carry over each boundary unchanged.
    for (int blockSize : { 1, 37, 4096 })
    {
        ndsp::SpeakerSim sim;
        sim.prepare (fs, 2);
        const auto out = run (sim, input, phone, blockSize);
        EXPECT_EQ (channel (out, 0), channel (expected, 0)) << blockSize;
        EXPECT_EQ (channel (out, 1), channel (expected, 1)) << blockSize;
    }
}

TEST (SpeakerSim, StableAndBoundedAtEverySampleRate)
{
    // Corners above Nyquist (the laptop's 13 kHz below 26 kHz) must not blow up.
    for (double rate : { 22050.0, 32000.0, 44100.0, 96000.0, 192000.0 })
        for (int mode : { phone, laptop, club })
        {
            // Each rate and mode starts from zeroed states, so an unstable filter cannot be blamed
            // on the previous combination.
            ndsp::SpeakerSim sim;
            sim.prepare (rate, 2);
            const auto out = run (sim, toBuffer (noise ((int) rate, 0.5f), 2), mode);
            const auto left = channel (out, 0);
            ASSERT_TRUE (allFinite (left)) << rate << " mode " << mode;
            EXPECT_LT (peakDb (left), 12.0f) << rate << " mode " << mode;
            // The limit is loose because only a gross error matters here: at 22050 Hz the laptop's
            // upper corner lies above the 11025 Hz Nyquist frequency.
            EXPECT_NEAR (gainDb (mode, 1000.0, 1, rate), 0.0f, 6.0f) << rate << " mode " << mode;
        }
}

TEST (SpeakerSim, OddBuffersAndModeValues)
{
    ndsp::SpeakerSim sim;
    sim.prepare (fs, 0); // clamps to one channel

    // Extra channels pass untouched; the first is filtered.
    auto wide = toBuffer (noise (1024, 0.5f), 3);
    const auto input = wide;
    // Three channels go into a simulator prepared for one, so phone mode has no second channel to
    // fold and must leave the other two as they were.
    sim.process (wide, (float) phone);
    EXPECT_NE (channel (wide, 0), channel (input, 0));
    for (int ch = 1; ch < 3; ++ch)
        EXPECT_EQ (channel (wide, ch), channel (input, ch)) << ch;

    juce::AudioBuffer<float> noChannels (0, 64), noSamples (2, 0);
    sim.process (noChannels, (float) phone);
    sim.process (noSamples, (float) phone);

    struct Case
    {
        float monitor;
        int mode;
    };
    // Values outside the range are clamped, and 1.9 is cut down to 1, not rounded to 2. NaN has to
    // be caught before the conversion, as turning it into an int is undefined in C++.
    for (const auto& c : { Case { -3.0f, off }, Case { 1.9f, phone }, Case { 7.0f, club },
                           Case { std::numeric_limits<float>::quiet_NaN(), off } })
    {
        // Silence is enough, since only the choice of mode is checked.
        auto b = toBuffer (silence (16));
        sim.process (b, c.monitor);
        EXPECT_EQ (sim.getMode(), c.mode) << c.monitor;
    }
}

TEST (SpeakerSim, ProcessAndModeChangesDoNotAllocate)
{
    ndsp::SpeakerSim sim;
    sim.prepare (fs, 2);
    auto buffer = toBuffer (noise (512, 0.5f), 2);

    AllocationGuard guard;
    // Neighbouring entries differ, so the switches between modes happen under the guard too.
    for (int mode : { phone, laptop, club, off, phone })
        sim.process (buffer, (float) mode);
    EXPECT_TRUE (guard.clean()) << guard.describe();
    EXPECT_TRUE (allFinite (channel (buffer, 0)));
}

TEST (SpeakerSim, SimulatedOutputStaysAtOrUnderTheCeiling)
{
    // What reaches it is already limited to the ceiling; the resonances would
    // lift it over full scale.
    const float ceiling = ndsp::SafetyLimiter::defaultCeiling;
    Signal square (96000);
    // 480 samples per half period make 960 per cycle at 48 kHz. The signal sits at the ceiling
    // throughout, and its steep edges excite the resonances.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 480) % 2 == 0 ? ceiling : -ceiling;   // 50 Hz
    auto voice = speech (fs);
    // Raises or lowers the speech so that its peak meets the ceiling: a peak at -9 dB under a
    // ceiling of -1 dB would get 8 dB of gain. An empty recording is left as it is and skipped
    // below.
    if (! voice.empty())
        voice = scaled (voice, juce::Decibels::gainToDecibels (ceiling) - peakDb (voice));

    struct Case
    {
        const char* name;
        Signal signal;
    };
    const Case cases[] = { { "square", square },
                           { "sine at the phone resonance", sine (2400.0, fs, 48000, ceiling) },
                           { "sine at the club resonance", sine (70.0, fs, 96000, ceiling) },
                           { "speech", voice } };

    for (int mode : { phone, laptop, club })
        for (const auto& c : cases)
        {
            if (c.signal.empty())
                continue;
            ndsp::SpeakerSim sim;
            sim.prepare (fs, 2);
            const auto out = run (sim, toBuffer (c.signal, 2), mode);
            // The small allowance covers rounding in the conversion to decibels.
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_LE (peakDb (channel (out, ch)), juce::Decibels::gainToDecibels (ceiling) + 1e-4f)
                    << c.name << ", mode " << mode;
            // An output muted to stay under the ceiling would pass the peak check, so the level
            // must also stay up.
            EXPECT_GT (rmsDb (channel (out, 0)), -40.0f) << c.name << ", mode " << mode << ": still audible";
        }
}

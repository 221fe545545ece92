#include "dsp/Denoiser.h"

#include "AllocGuard.h"
#include "Measure.h"
#include "tools/common/Speech.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int latency = ndsp::Denoiser::latencySamples;

struct Settings
{
    float amount = 1.0f, strength = 1.0f, floorGain = 0.5f;
};

juce::AudioBuffer<float> run (ndsp::Denoiser& d, juce::AudioBuffer<float> buffer, Settings s = {}, int blockSize = 512)
{
    d.amount = s.amount;
    d.strength = s.strength;
    d.floorGain = s.floorGain;
    forEachBlock (buffer, blockSize, [&] (auto& block) { d.process (block); });
    return buffer;
}

juce::AudioBuffer<float> denoise (const Signal& s, Settings settings = {}, int channels = 1, int blockSize = 512)
{
    ndsp::Denoiser d;
    d.prepare (channels);
    return run (d, toBuffer (s, channels), settings, blockSize);
}

float maxError (const Signal& a, const Signal& b)
{
    float e = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        e = std::max (e, std::abs (a[i] - b[i]));
    return e;
}

Signal shifted (const Signal& s, int d)
{
    Signal out (s.size(), 0.0f);
    for (size_t i = (size_t) d; i < s.size(); ++i)
        out[i] = s[i - (size_t) d];
    return out;
}
} // namespace

TEST (Denoiser, AmountZeroIsTheInputDelayedBy1024)
{
    const auto s = withNoise (sine (440.0, fs, 20000, 0.5f), -30.0f);
    for (int blockSize : { 1, 100, 512, 4096 })
    {
        const auto out = channel (denoise (s, { 0.0f }, 1, blockSize), 0);
        EXPECT_LT (peakDb (out, 0, latency), -150.0f) << blockSize; // silence first
        EXPECT_LT (maxError (out, shifted (s, latency)), 1e-5f) << blockSize;
        EXPECT_EQ (delayBetween (s, out, 2000), latency) << blockSize;
    }
}

TEST (Denoiser, SteadyToneIsKept)
{
    for (double hz : { 220.0, 1000.0, 4000.0 })
    {
        const auto s = sine (hz, fs, (int) (6 * fs), 0.25f);
        const auto out = channel (denoise (s), 0);
        const auto tail = (size_t) (3 * fs);
        EXPECT_NEAR (goertzelDb (out, hz, fs, tail) - goertzelDb (s, hz, fs, tail), 0.0f, 0.5f) << hz;
    }
}

TEST (Denoiser, WhiteNoiseSettlesAtTheFloorGain)
{
    struct Case
    {
        const char* name;
        Settings settings;
        float expectedDb, toleranceDb;
    };
    const Case cases[] = {
        { "floor 0.5", { 1.0f, 1.0f, 0.5f }, -6.02f, 1.0f },
        { "no over-subtraction", { 1.0f, 0.0f, 0.5f }, 0.0f, 0.1f },
    };
    for (const auto& c : cases)
    {
        const auto s = noise ((int) (12 * fs), 0.3f);
        const auto out = channel (denoise (s, c.settings), 0);
        const auto tail = (size_t) (9 * fs);
        EXPECT_NEAR (rmsDb (out, tail) - rmsDb (s, tail), c.expectedDb, c.toleranceDb) << c.name;
    }
}

TEST (Denoiser, TonePassesWhileNoiseUnderItIsReduced)
{
    const auto tone = sine (1000.0, fs, (int) (10 * fs), 0.25f);
    const auto s = withNoise (tone, -40.0f);
    const auto out = channel (denoise (s), 0);
    const auto tail = (size_t) (7 * fs);
    EXPECT_NEAR (goertzelDb (out, 1000.0, fs, tail), goertzelDb (s, 1000.0, fs, tail), 0.5f);
    // Noise well away from the tone drops towards the floor.
    EXPECT_LT (goertzelDb (out, 7000.0, fs, tail) - goertzelDb (s, 7000.0, fs, tail), -3.0f);
}

TEST (Denoiser, FloorReadingTracksLevelChanges)
{
    struct Case
    {
        const char* name;
        float firstDb, secondDb, secondSeconds;
    };
    // The estimate falls fast and rises slowly, so a rise needs longer to settle.
    for (const auto& c : { Case { "falls 20 dB", -20.0f, -40.0f, 3.0f }, Case { "rises 20 dB", -40.0f, -20.0f, 20.0f } })
    {
        ndsp::Denoiser d;
        d.prepare (1);
        EXPECT_FLOAT_EQ (d.noiseFloorDb.load(), -100.0f);

        run (d, toBuffer (scaled (noise ((int) (20 * fs), 1.0f, 11), c.firstDb)));
        const float first = d.noiseFloorDb.load();
        run (d, toBuffer (scaled (noise ((int) (c.secondSeconds * fs), 1.0f, 12), c.secondDb)));
        const float second = d.noiseFloorDb.load();

        EXPECT_GT (first, -100.0f) << c.name;
        EXPECT_NEAR (second - first, c.secondDb - c.firstDb, 1.0f) << c.name;
    }
}

// Under a voice the floor reading is the noise actually there: white or pink
// noise from -60 to -30 dB RMS reads within 3 dB of its level, and clean
// speech (digital silence between words) reads no floor. Read while the
// voice still plays, at the end of the take cut before its closing pause.
TEST (Denoiser, FloorReadingIsTheNoiseUnderSpeech)
{
    auto voice = speech (fs);
    if (voice.empty())
        GTEST_SKIP() << "espeak-ng is not available";
    voice.resize (voice.size() * 4 / 5);

    const auto read = [] (const Signal& take) {
        ndsp::Denoiser d;
        d.prepare (2);
        run (d, toBuffer (take, 2), { 0.5f, 1.5f, 0.1f });
        return d.noiseFloorDb.load();
    };
    EXPECT_LE (read (voice), -90.0f) << "clean speech";
    for (bool pink : { false, true })
        for (float noiseDb : { -60.0f, -50.0f, -40.0f, -30.0f })
        {
            const auto take = pink ? withPinkNoise (voice, noiseDb) : withNoise (voice, noiseDb);
            EXPECT_NEAR (read (take), noiseDb, 3.0f) << (pink ? "pink" : "white") << " noise at " << noiseDb << " dB";
        }

    // The demo the main job renders: phone hiss under the voice, measured
    // between its words.
    auto demo = channel (quorvi::degradedSpeech (fs), 0);
    demo.resize (demo.size() * 4 / 5);
    EXPECT_NEAR (read (demo), quietFloorDb (demo, fs), 3.0f) << "the demo's phone take";
}

TEST (Denoiser, StereoSharesOneGainCurve)
{
    // Right is left at half level: one gain curve keeps that ratio exactly.
    const auto s = withNoise (sine (300.0, fs, (int) (4 * fs), 0.2f), -30.0f);
    juce::AudioBuffer<float> buffer (2, (int) s.size());
    for (int i = 0; i < (int) s.size(); ++i)
    {
        buffer.setSample (0, i, s[(size_t) i]);
        buffer.setSample (1, i, 0.5f * s[(size_t) i]);
    }
    ndsp::Denoiser d;
    d.prepare (2);
    const auto out = run (d, buffer);
    const auto left = channel (out, 0), right = channel (out, 1);
    float worst = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
        worst = std::max (worst, std::abs (0.5f * left[i] - right[i]));
    EXPECT_LT (worst, 1e-6f);
    EXPECT_LT (rmsDb (left, (size_t) (3 * fs)), rmsDb (s, (size_t) (3 * fs)));
}

TEST (Denoiser, ResetForgetsTheLearnedNoise)
{
    ndsp::Denoiser d;
    d.prepare (1);
    run (d, toBuffer (noise ((int) (8 * fs), 0.3f)));

    // Without the reset the learned noise would be cut by about 6 dB at once.
    d.reset();
    const auto s = noise (4096, 0.3f, 5);
    const auto out = channel (run (d, toBuffer (s)), 0);
    // Silent but for the faint pre-echo that frame-wise gains below 1 leave.
    EXPECT_LT (peakDb (out, 0, latency), -60.0f);
    EXPECT_NEAR (rmsDb (out, latency, 2048), rmsDb (s, 0, 2048), 1.0f);
}

TEST (Denoiser, OddBuffers)
{
    // Extra channels are left unchanged and undelayed.
    ndsp::Denoiser d;
    d.prepare (1);
    auto wide = toBuffer (noise (3000, 0.5f), 3);
    const auto before = wide;
    run (d, wide);
    d.process (wide);
    for (int ch = 1; ch < 3; ++ch)
        EXPECT_EQ (channel (wide, ch), channel (before, ch)) << ch;

    juce::AudioBuffer<float> noChannels (0, 300), noSamples (1, 0);
    d.process (noChannels);
    d.process (noSamples);

    // Not prepared: the block passes as it is.
    ndsp::Denoiser unprepared;
    auto b = toBuffer (noise (600));
    const auto in = channel (b, 0);
    unprepared.process (b);
    unprepared.processFrame (2);
    EXPECT_EQ (channel (b, 0), in);
}

TEST (Denoiser, ProcessDoesNotAllocate)
{
    ndsp::Denoiser d;
    d.prepare (2);
    d.amount = 1.0f;
    auto buffer = toBuffer (noise (4096, 0.3f), 2);

    AllocationGuard guard;
    d.process (buffer);
    EXPECT_TRUE (guard.clean()) << guard.describe();
    EXPECT_TRUE (allFinite (channel (buffer, 0)));
}

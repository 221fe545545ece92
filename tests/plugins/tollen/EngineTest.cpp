/*
 * Runs Tollen's engine on synthetic signals and checks the sound it returns together with the
 * meters it publishes. Parameter values live in a test-side struct, and the engine reads them
 * through pointers at every process call, so a test can change a value between runs. The usual
 * path is to set the values, prepare the engine, send a whole signal through in blocks and measure
 * the returned copy. Engine state carries over from one run to the next, which the tests on pauses
 * and bypass rely on.
 */
#include "tollen/Engine.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <map>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// The engine's parameter values, owned by the test.
struct Knobs
{
    // params points into this map. A std::map never relocates its nodes, not even when the map
    // itself is moved, so the pointers still hold after zazaAir returns its Knobs by value.
    std::map<juce::String, std::atomic<float>> values;
    tollen::Params params;

    Knobs()
    {
        // The fields of params are filled by position, so this list has to follow the order in
        // which tollen::Params declares them. A swapped pair would still compile and feed one
        // control's value to another.
        const std::pair<const char*, float> defaults[] = {
            { "tollen", 0 }, { "gas", 0 },     { "air", 0 },    { "smooth", 0 },  { "harsh", 0 },
            { "sprotect", 0 }, { "bus", 0 },   { "ceiling", -1 }, { "mix", 100 }, { "bypass", 0 },
            { "match", 0 },  { "satchar", 0 }, { "monitor", 0 }, { "hq", 1 },
        };
        for (const auto& [id, v] : defaults)
            values[id].store (v);
        std::atomic<float>** fields = reinterpret_cast<std::atomic<float>**> (&params);
        for (size_t i = 0; i < std::size (defaults); ++i)
            fields[i] = &values[defaults[i].first];
    }

    Knobs& with (const char* id, float v)
    {
        // at throws for an unknown id, where operator[] would quietly add a value that no field of
        // params points to.
        values.at (id).store (v);
        return *this;
    }
};

// The start-up preset's sound.
Knobs zazaAir()
{
    Knobs k;
    k.with ("tollen", 55).with ("gas", 28).with ("air", 75).with ("smooth", 40).with ("harsh", 35).with ("sprotect", 75).with ("bus", 25);
    return k;
}

// The audio comes in by value and is processed in place, so the caller's input stays intact for
// comparison. A last block may be shorter: 1000 samples run as 512 and 488.
juce::AudioBuffer<float> runEngine (tollen::Engine& e, const Knobs& k, juce::AudioBuffer<float> audio, int block = blockSize)
{
    forEachBlock (audio, block, [&] (auto& b) { e.process (b, k.params); });
    return audio;
}

float largestMagnitude (const juce::AudioBuffer<float>& b)
{
    float m = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        m = std::max (m, b.getMagnitude (ch, 0, b.getNumSamples()));
    return m;
}
} // namespace

TEST (TollenEngine, AirBandMeetsTheMainPathInLine)
{
    // Without the main path delayed to meet the oversampled air band, Air 60
    // combs the top end (about -15 dB at 4 kHz in HQ).
    const int n = (int) fs;
    const auto input = mix (mix (sine (1000.0, fs, n, 0.0316f), sine (4000.0, fs, n, 0.0316f)), sine (6000.0, fs, n, 0.0316f));
    for (bool hq : { true, false })
    {
        Knobs k;
        // The quality goes in both as a parameter and, before prepare, through setHq, so the two
        // agree from the first block.
        k.with ("air", 60).with ("hq", hq ? 1.0f : 0.0f);
        tollen::Engine e;
        e.setHq (hq);
        e.prepare (fs, blockSize, 2);
        const auto out = channel (runEngine (e, k, toBuffer (input, 2)), 0);

        // Only the second half is measured, after the start-up has passed. Its 24000 samples hold
        // whole cycles of all three tones (500, 2000 and 3000), so they do not leak into each
        // other's reading.
        const size_t from = (size_t) n / 2, length = (size_t) n / 2;
        const auto gainAt = [&] (double f) { return goertzelDb (out, f, fs, from, length) - goertzelDb (input, f, fs, from, length); };
        // 1 kHz serves as the reference, so a gain common to all three tones cancels out.
        const float g1 = gainAt (1000.0);
        EXPECT_NEAR (gainAt (4000.0), g1, 2.0f) << "hq " << hq;
        EXPECT_NEAR (gainAt (6000.0), g1, 2.0f) << "hq " << hq;
    }
}

TEST (TollenEngine, OutputStaysWithinTheCeilingAtAnyRate)
{
    const auto loud = noise (48000, 1.0f, 4);
    for (float ceiling : { -3.0f, -1.0f, 0.0f })
    {
        auto k = zazaAir();
        k.with ("bus", 100).with ("ceiling", ceiling);
        tollen::Engine e;
        e.prepare (fs, blockSize, 2);
        const auto out = runEngine (e, k, toBuffer (loud, 2));
        // The ceiling is turned into a linear peak, for example -3 dB into about 0.708, and no
        // tolerance is added.
        EXPECT_LE (largestMagnitude (out), std::pow (10.0f, ceiling / 20.0f)) << ceiling;
        EXPECT_LT (e.busGrDb.load(), -1.0f);
        EXPECT_NEAR (e.ceilingDb.load(), ceiling, 1e-6f);
    }

    // The speaker resonances raise peaks: the monitor keeps to the ceiling too.
    for (float monitor : { 1.0f, 2.0f, 3.0f })
    {
        auto k = zazaAir();
        k.with ("ceiling", -3).with ("monitor", monitor);
        tollen::Engine e;
        e.prepare (fs, blockSize, 2);
        const auto out = runEngine (e, k, toBuffer (mix (sine (120.0, fs, 48000, 0.7f), sine (2000.0, fs, 48000, 0.3f)), 2));
        EXPECT_LE (largestMagnitude (out), std::pow (10.0f, -3.0f / 20.0f)) << "monitor " << monitor;
    }

    // Below 24 kHz the 12 kHz air shelf would sit above Nyquist.
    for (double rate : { 22050.0, 16000.0 })
    {
        auto k = zazaAir();
        tollen::Engine e;
        e.prepare (rate, blockSize, 2);
        const auto out = runEngine (e, k, toBuffer (withNoise (sine (3000.0, rate, (int) rate, 0.5f), -20.0f), 2));
        // Checked before the peak, because std::max in largestMagnitude passes over a NaN and the
        // ceiling test could then succeed on broken output.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_TRUE (allFinite (channel (out, ch))) << rate;
        EXPECT_LE (largestMagnitude (out), std::pow (10.0f, -1.0f / 20.0f)) << rate;
        EXPECT_GT (rmsDb (channel (out, 0)), -30.0f) << rate << ": the signal must survive";
    }
}

TEST (TollenEngine, HarshnessStillCutsAStrong3k2BandAtZero)
{
    const int n = 24000;
    const auto gainAt3k2 = [&] (float amplitude, float& reduction) {
        Knobs k;
        // At a ceiling of 0 dB the strong tone, 0.5 or about -6 dB, has room to spare, which keeps
        // the limit out of the comparison.
        k.with ("ceiling", 0);
        tollen::Engine e;
        e.prepare (fs, blockSize, 2);
        const auto in = sine (3200.0, fs, n, amplitude);
        const auto out = channel (runEngine (e, k, toBuffer (in, 2)), 0);
        reduction = e.harshGrDb.load();
        return goertzelDb (out, 3200.0, fs, (size_t) n / 2) - goertzelDb (in, 3200.0, fs, (size_t) n / 2);
    };
    float weakCut = 0.0f, strongCut = 0.0f;
    const float weak = gainAt3k2 (0.01f, weakCut);
    // The weak tone at -40 dB gives the uncut gain to compare with. Taking away 30 % of the band
    // leaves 0.7, or -3.1 dB, hence the lower bound of 3.5 dB.
    const float strong = gainAt3k2 (0.5f, strongCut);
    EXPECT_NEAR (weakCut, 0.0f, 1e-3f);
    EXPECT_LT (strongCut, -1.0f);
    EXPECT_LT (strong, weak - 1.0f) << "a strong 3.2 kHz band is cut at Harshness 0";
    EXPECT_GT (strong, weak - 3.5f) << "by at most 30 % of the band";
}

TEST (TollenEngine, AirOpensBetweenPhrases)
{
    Knobs k;
    k.with ("air", 100).with ("sprotect", 100);
    tollen::Engine e;
    e.prepare (fs, blockSize, 2);

    // Both runs use the same engine without another prepare, so the silence continues from the
    // closed state the noise left behind.
    runEngine (e, k, toBuffer (noise ((int) fs, 0.6f, 9), 2));
    EXPECT_NEAR (e.phraseAir.load(), 0.1f, 0.03f) << "a strong phrase closes the air to 1 - k";
    runEngine (e, k, toBuffer (silence (2 * (int) fs), 2));
    EXPECT_GT (e.phraseAir.load(), 0.97f) << "a pause opens it again";
}

TEST (TollenEngine, MonoRunsEveryStageOnTheOneChannel)
{
    auto k = zazaAir();
    k.with ("bus", 100).with ("ceiling", -3).with ("sprotect", 100);
    tollen::Engine e;
    e.prepare (fs, blockSize, 1);
    // A strong 7 kHz tone gives the ess stage something to reduce, so its meter shows that it ran
    // in mono.
    const auto out = runEngine (e, k, toBuffer (withNoise (sine (7000.0, fs, 48000, 0.9f), -6.0f), 1));
    EXPECT_LE (largestMagnitude (out), std::pow (10.0f, -3.0f / 20.0f));
    EXPECT_LT (e.busGrDb.load(), -1.0f);
    EXPECT_LT (e.essGrDb.load(), -0.5f);
    EXPECT_EQ (e.getCorrelation(), 1.0f);
}

TEST (TollenEngine, BypassFreezesTheDisplayAndEmptyBlocksPublishNothing)
{
    // At 48 kHz a signed 32-bit count reaches 2^31 after about 44,700 seconds; an unsigned one
    // wraps around by definition.
    static_assert (std::is_same_v<std::decay_t<decltype (tollen::Engine {}.displayWritePos.load())>, uint32_t>,
                   "a signed counter would overflow after about 12 hours");
    auto k = zazaAir();
    tollen::Engine e;
    e.prepare (fs, blockSize, 2);
    runEngine (e, k, toBuffer (noise (1000, 0.3f), 2));
    // The position counts samples, not blocks: 512 and 488 add up to exactly 1000.
    EXPECT_EQ (e.displayWritePos.load(), 1000u);

    k.with ("bypass", 1);
    runEngine (e, k, toBuffer (noise (1000, 0.3f), 2));
    EXPECT_EQ (e.displayWritePos.load(), 1000u);
    const float peak = e.outputPeak.load();
    EXPECT_GT (peak, 0.1f);

    // The peak kept above is over 0.1, so an empty block that published a peak of 0 would show up
    // here.
    juce::AudioBuffer<float> empty (2, 0);
    e.process (empty, k.params);
    EXPECT_EQ (e.outputPeak.load(), peak);
}

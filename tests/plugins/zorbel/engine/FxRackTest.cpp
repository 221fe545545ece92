// The effects rack on its own: order, the stages' switches, limits and
// levels, measured on what comes out.
#include "Fixture.h"
#include "Measure.h"

#include "zorbel/engine/FxRack.h"

#include <cmath>

using namespace testsupport;
using namespace zorbeltest;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 512;

// Order words: the stage id of position i in bits 4i..4i+3; 15 is empty.
constexpr uint32_t only (uint32_t id) { return 0xfffffff0u | id; }
constexpr uint32_t emptyRack = 0xffffffffu;

struct Rack : ProcessorFixture
{
    std::array<float, 16> fxMod {};

    // A value as the engine reads it, past the parameter's own steps.
    void raw (const char* id, float value) { processor.apvts.getRawParameterValue (id)->store (value); }

    // Every stage off, the EQ flat.
    void SetUp() override
    {
        for (auto* id : { "dstOn", "choOn", "phsOn", "dlyOn", "rvbOn", "cmpOn", "widOn" })
            set (processor, id, 0.0f);
        set (processor, "eqLow", 0.0f);
        set (processor, "eqHigh", 0.0f);
    }

    // The signal (both channels, or left and right) through a fresh rack.
    juce::AudioBuffer<float> run (const Signal& left, const Signal& right, uint32_t order, double bpm = 120.0, bool hq = true)
    {
        zorbel::FxRack rack;
        rack.prepare (fs, block, hq);
        auto audio = toBuffer (left, 2);
        audio.copyFrom (1, 0, right.data(), (int) right.size());
        forEachBlock (audio, block, [&] (auto& b) { rack.process (b, processor.params, fxMod, order, hq, bpm); });
        return audio;
    }
    juce::AudioBuffer<float> run (const Signal& s, uint32_t order, double bpm = 120.0) { return run (s, s, order, bpm); }
};

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < 2; ++ch)
        if (channel (a, ch) != channel (b, ch))
            return false;
    return true;
}

Signal constant (float value, int n) { return Signal ((size_t) n, value); }
} // namespace

// Positions 0, 1 and 2 holding 3, 4 and 0 run the delay, then the plate,
// then the distortion; ids 8 to 15 leave their positions empty.
TEST_F (Rack, RunsTheStagesInThePackedOrder)
{
    set (processor, "dlyOn", 1.0f);
    set (processor, "rvbOn", 1.0f);
    set (processor, "dstOn", 1.0f);
    set (processor, "dstDrive", 80.0f);
    const auto in = softNoise ((int) fs, fs);

    const auto chained = [&] (std::initializer_list<uint32_t> ids) {
        auto audio = toBuffer (in, 2);
        for (auto id : ids)
        {
            audio = run (channel (audio, 0), channel (audio, 1), only (id));
        }
        return audio;
    };
    const auto racked = run (in, 0xfffff043u);
    EXPECT_TRUE (identical (racked, chained ({ 3, 4, 0 })));
    EXPECT_FALSE (identical (racked, chained ({ 0, 3, 4 })));
    EXPECT_TRUE (identical (run (in, emptyRack), toBuffer (in, 2))) << "ids 8..15 are empty positions";
}

TEST_F (Rack, DistortionSwitchesDriveAndMix)
{
    set (processor, "dstOn", 1.0f);
    const auto in = sine (220.0, fs, 24000, 0.5f);

    set (processor, "dstDrive", 50.0f);
    const auto byKnob = run (in, only (0));

    // Drive 0 with the matrix adding 0.5 sounds as drive 50 %.
    set (processor, "dstDrive", 0.0f);
    fxMod[13] = 0.5f;
    EXPECT_TRUE (identical (run (in, only (0)), byKnob));
    fxMod[13] = 0.0f;
    EXPECT_TRUE (identical (run (in, only (0)), toBuffer (in, 2))) << "drive 0 does nothing";

    set (processor, "dstDrive", 50.0f);
    set (processor, "dstMix", 0.0f);
    EXPECT_TRUE (identical (run (in, only (0)), toBuffer (in, 2))) << "mix 0 turns the stage off";
}

// Through the oversampler a settled constant shows the static curve.
TEST_F (Rack, FoldAndTubeCurvesOnAConstant)
{
    set (processor, "dstOn", 1.0f);
    set (processor, "dstDrive", 100.0f);
    set (processor, "dstMix", 100.0f);

    set (processor, "dstChar", 3.0f); // Fold
    const auto fold = run (constant (1.0f, 4096), only (0));
    EXPECT_NEAR (fold.getSample (0, 4000), std::sin (10.0f) / std::sqrt (10.0f) * 1.26f, 2e-3f);

    // Tube: the shaped difference passes a 10 Hz blocker, so a constant
    // comes back to the dry input.
    set (processor, "dstChar", 0.0f);
    const auto tube = run (constant (0.5f, (int) fs), only (0));
    EXPECT_GT (std::abs (tube.getSample (0, 200) - 0.5f), 0.05f) << "shaped at first";
    EXPECT_NEAR (tube.getSample (0, (int) fs - 1), 0.5f, 1e-3f);
}

TEST_F (Rack, DelayRepeatsOnTheBeatWithFeedbackLimitedTo092)
{
    set (processor, "dlyOn", 1.0f);
    set (processor, "dlyFb", 100.0f);
    set (processor, "dlyMix", 100.0f);
    set (processor, "dlySync", 0.0f); // 1/4

    struct Case { double bpm; int beat; };
    for (const auto& c : { Case { 0.0, 24000 }, Case { 120.0, 24000 }, Case { 150.0, 19200 } })
    {
        // The time glides in over 80 ms after prepare; the click comes later.
        const int click = 8000;
        const auto out = channel (run (impulse (click + 3 * c.beat, click), only (3), c.bpm), 0);
        const float first = out[(size_t) (click + c.beat)];
        const float second = out[(size_t) (click + 2 * c.beat)];
        EXPECT_NEAR (first, 1.0f, 1e-3f) << c.bpm << " bpm";
        EXPECT_NEAR (second / first, 0.92f, 1e-3f) << c.bpm << " bpm";
        EXPECT_LT (peakDb (out, (size_t) click + 1, (size_t) c.beat - 2), -100.0f) << "nothing between";
    }
}

TEST_F (Rack, PlateAddsTheWetSignalAtTheMix)
{
    set (processor, "rvbOn", 1.0f);
    const auto in = impulse (24000, 100);

    set (processor, "rvbMix", 0.0f);
    EXPECT_TRUE (identical (run (in, only (4)), toBuffer (in, 2)));

    set (processor, "rvbMix", 100.0f);
    const auto full = channel (run (in, only (4)), 0);
    set (processor, "rvbMix", 50.0f);
    const auto half = channel (run (in, only (4)), 0);
    for (size_t i = 0; i < in.size(); i += 97)
        ASSERT_NEAR (half[i] - in[i], 0.5f * (full[i] - in[i]), 1e-6f) << i;
    EXPECT_GT (rmsDb (full, 2000), -60.0f) << "the plate rings";
}

TEST_F (Rack, EqRunsFromFiveHundredthsOfADecibel)
{
    const auto in = softNoise (24000, fs);
    struct Case { float low, high; bool runs; };
    for (const auto& c : { Case { 0.04f, -0.04f, false }, Case { 0.05f, 0.0f, true }, Case { 0.0f, -0.05f, true } })
    {
        raw ("eqLow", c.low);
        raw ("eqHigh", c.high);
        EXPECT_EQ (! identical (run (in, only (5)), toBuffer (in, 2)), c.runs) << c.low << " / " << c.high << " dB";
    }

    set (processor, "eqLow", 12.0f);
    set (processor, "eqHigh", -12.0f);
    EXPECT_NEAR (rmsDb (channel (run (sine (40.0, fs, 48000, 0.1f), only (5)), 0), 24000) - rmsDb (sine (40.0, fs, 48000, 0.1f)), 12.0f, 0.5f);
    EXPECT_NEAR (rmsDb (channel (run (sine (16000.0, fs, 48000, 0.1f), only (5)), 0), 24000) - rmsDb (sine (16000.0, fs, 48000, 0.1f)), -12.0f, 0.5f);
}

// Amount 100 %: threshold -28 dB, ratio 6, then +8 dB. A constant level
// reads the same on the detector whatever its averaging.
TEST_F (Rack, CompressorAtFullAmount)
{
    set (processor, "cmpOn", 1.0f);
    set (processor, "cmpAmt", 100.0f);
    struct Case { float inDb; float outDb; };
    // -9 dB is 19 dB over the threshold, leaving 19 / 6.
    for (const auto& c : { Case { -9.0f, -28.0f + 19.0f / 6.0f + 8.0f }, Case { -40.0f, -32.0f } })
    {
        const auto out = channel (run (constant (juce::Decibels::decibelsToGain (c.inDb), 48000), only (6)), 0);
        EXPECT_NEAR (rmsDb (out, 24000), c.outDb, 0.2f) << c.inDb << " dB in";
    }
}

// A mono input gains a side signal: the 12 ms delayed, all-passed mid at
// 0.45 x the amount.
TEST_F (Rack, WidthAddsADecorrelatedSideToMono)
{
    set (processor, "widOn", 1.0f);
    set (processor, "widAmt", 100.0f);
    const auto in = softNoise (48000, fs);
    const auto out = run (in, only (7));
    Signal side (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        side[i] = 0.5f * (out.getSample (0, (int) i) - out.getSample (1, (int) i));
    EXPECT_NEAR (rmsDb (side, 4800) - rmsDb (in, 4800), juce::Decibels::gainToDecibels (0.45f), 0.5f);
    EXPECT_LT (peakDb (side, 0, 570), -120.0f) << "the side starts 12 ms late";

    set (processor, "widOn", 0.0f);
    EXPECT_TRUE (identical (run (in, only (7)), toBuffer (in, 2)));
}

// The latency each oversampler reports; the economy one is the smaller.
TEST_F (Rack, EconomyOversamplerHasTheSmallerLatency)
{
    zorbel::FxRack rack;
    rack.prepare (fs, block, true);
    EXPECT_GT (rack.latencySamples (true), rack.latencySamples (false));
    EXPECT_GT (rack.latencySamples (false), 0);
}

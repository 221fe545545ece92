// The output stage: "match", the "bypass" fade, the peak guard, the
// true-peak meter's fall and the copy into the host's channels.
#include "Measure.h"

#include "zorbel/engine/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 512;

struct Settings
{
    bool bypass = false;
    bool match = false;
    bool songRunning = false;
};

// Runs the signal (both bus channels) through the stage block by block into
// a stereo host buffer; returns the left output.
Signal run (zorbel::OutputStage& stage, const Signal& in, Settings s)
{
    auto bus = toBuffer (in, 2);
    juce::AudioBuffer<float> host (2, (int) in.size());
    for (int start = 0; start < (int) in.size(); start += block)
    {
        const int n = std::min (block, (int) in.size() - start);
        juce::AudioBuffer<float> busView (bus.getArrayOfWritePointers(), 2, start, n);
        juce::AudioBuffer<float> hostView (host.getArrayOfWritePointers(), 2, start, n);
        stage.process (busView, hostView, n, 0.0f, s.bypass, s.match, s.songRunning);
    }
    return channel (host, 0);
}

// A stereo 1 kHz sine whose summed loudness reads about `lufs`.
Signal tone (float lufs, double seconds)
{
    return sine (1000.0, fs, (int) (seconds * fs), juce::Decibels::decibelsToGain (lufs + 0.691f));
}
} // namespace

TEST (ZorbelOutputStage, MatchLevelsTowardMinus16ByAtMost12Decibels)
{
    struct Case { float inLufs; float gainDb; };
    for (const auto& c : { Case { -30.0f, 12.0f }, Case { -4.0f, -12.0f }, Case { -20.0f, 4.0f } })
    {
        zorbel::OutputStage stage;
        stage.prepare (fs);
        const auto in = tone (c.inLufs, 4.0);
        const auto out = run (stage, in, { false, true, false });
        const size_t tail = (size_t) (3.5 * fs);
        // The weighting lifts 1 kHz a little: unclamped, the gain follows the reading.
        const float expected = juce::jlimit (-12.0f, 12.0f, -16.0f - stage.getMomentaryLufs());
        EXPECT_NEAR (expected, c.gainDb, 0.6f) << c.inLufs << " LUFS in";
        EXPECT_NEAR (rmsDb (out, tail) - rmsDb (in, tail), expected, 0.1f) << c.inLufs << " LUFS in";
    }
}

TEST (ZorbelOutputStage, MatchHoldsItsGainThroughSilence)
{
    zorbel::OutputStage stage;
    stage.prepare (fs);
    run (stage, tone (-30.0f, 4.0), { false, true, false });
    run (stage, silence ((int) (2 * fs)), { false, true, false });
    const auto in = tone (-30.0f, 0.05);
    const auto out = run (stage, in, { false, true, false });
    EXPECT_NEAR (rmsDb (out, 1024) - rmsDb (in, 1024), 12.0f, 0.3f) << "the gain did not drift during the silence";
}

// 0.998 per sample: -60 dB after about 3450 samples, and back at the same rate.
TEST (ZorbelOutputStage, BypassFadesOutAndBackIn)
{
    zorbel::OutputStage stage;
    stage.prepare (fs);
    const auto in = sine (1000.0, fs, 3584, 0.5f);
    const auto open = run (stage, in, {});
    const auto fading = run (stage, in, { true, false, false });
    const auto back = run (stage, in, {});

    // Windows of 96 samples centred on the sample named.
    const auto ratioDb = [&] (const Signal& s, size_t at) { return rmsDb (s, at - 48, 96) - rmsDb (open, at - 48, 96); };
    EXPECT_NEAR (ratioDb (fading, 1000), 20.0f * std::log10 (std::pow (0.998f, 1000.0f)), 0.3f);
    EXPECT_LT (ratioDb (fading, 3450), -59.0f);
    EXPECT_NEAR (ratioDb (back, 1000), 20.0f * std::log10 (1.0f - std::pow (0.998f, 1000.0f)), 0.3f);
    EXPECT_GT (ratioDb (back, 3450), -0.02f);

    // A bypassed stage stays silent across a prepare: the fade goes on
    // from where it was (-62 dB) instead of starting again at full level.
    run (stage, in, { true, false, false });
    stage.prepare (fs);
    EXPECT_LT (peakDb (run (stage, in, { true, false, false })), -66.0f);
}

TEST (ZorbelOutputStage, PeakGuardHoldsARunningSongAtMinusOneDecibel)
{
    Signal square ((size_t) fs);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 240) % 2 == 0 ? 1.0f : -1.0f;

    for (const bool running : { true, false })
    {
        zorbel::OutputStage stage;
        stage.prepare (fs);
        const auto out = run (stage, square, { false, false, running });
        const float peak = juce::Decibels::decibelsToGain (peakDb (out, 4800));
        if (running)
            EXPECT_NEAR (peak, 0.891f, 1e-3f);
        else
            EXPECT_GT (peak, 0.99f) << "without a song the square passes";
    }
}

TEST (ZorbelOutputStage, TruePeakFallsAbout29DecibelsPerSecond)
{
    zorbel::OutputStage stage;
    stage.prepare (fs);
    run (stage, sine (1000.0, fs, (int) (0.5 * fs), 0.5f), {});
    const float held = stage.getTruePeakDb();
    EXPECT_NEAR (held, -6.0f, 0.3f);
    run (stage, silence ((int) fs), {});
    EXPECT_NEAR (held - stage.getTruePeakDb(), 20.0f * std::log10 (std::exp (1.0f)) / 0.3f, 0.5f);
}

TEST (ZorbelOutputStage, HostChannelsGetTheMixOrTheRightChannel)
{
    zorbel::OutputStage stage;
    stage.prepare (fs);
    const int n = 256;
    juce::AudioBuffer<float> bus (2, n);
    for (int i = 0; i < n; ++i)
    {
        bus.setSample (0, i, 0.3f);
        bus.setSample (1, i, -0.1f);
    }
    // The DC blocker passes the first sample unchanged.
    for (const int channels : { 1, 3 })
    {
        stage.reset();
        auto copy = bus;
        juce::AudioBuffer<float> host (channels, n);
        stage.process (copy, host, n, 0.0f, false, false, false);
        if (channels == 1)
            EXPECT_FLOAT_EQ (host.getSample (0, 0), 0.1f);
        else
        {
            EXPECT_FLOAT_EQ (host.getSample (0, 0), 0.3f);
            EXPECT_FLOAT_EQ (host.getSample (1, 0), -0.1f);
            EXPECT_FLOAT_EQ (host.getSample (2, 0), -0.1f);
        }
    }
}

#include "dsp/Repair.h"

#include "AllocGuard.h"
#include "Measure.h"
#include "tools/common/Speech.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

size_t seconds (double t, double rate = fs) { return (size_t) (t * rate); }

//==============================================================================
struct HumRun
{
    Signal out;
    int humHz;
    float ratio;
};

HumRun deHum (const Signal& in, float depth, double rate = fs, int channels = 2, int blockSize = 512)
{
    ndsp::DeHummer d;
    d.prepare (rate, channels);
    d.setDepth (depth);
    auto buffer = toBuffer (in, channels);
    forEachBlock (buffer, blockSize, [&] (auto& block) { d.process (block); });
    return { channel (buffer, 0), d.getHumHz(), d.humRatio.load() };
}
} // namespace

TEST (DeHummer, NotchesTheDetectedMainsAndItsOvertonesOnly)
{
    struct Case
    {
        double rate;
        double mains;
    };
    for (const auto& c : { Case { 48000.0, 60.0 }, Case { 48000.0, 50.0 }, Case { 44100.0, 50.0 }, Case { 96000.0, 60.0 } })
    {
        const int n = (int) (2.0 * c.rate);
        // Mains, its third overtone and a voice-range tone.
        const auto hum = mix (sine (c.mains, c.rate, n, 0.2f), sine (3.0 * c.mains, c.rate, n, 0.05f));
        const auto in = mix (hum, sine (1000.0, c.rate, n, 0.2f));
        const auto r = deHum (in, 1.0f, c.rate);

        EXPECT_EQ (r.humHz, (int) c.mains) << c.rate << " Hz, mains " << c.mains;
        // Settled within the first second. About 34 dB: neighbouring sections
        // deepen an overtone a little, float coefficients limit the depth at high rates.
        const auto tail = seconds (1.0, c.rate);
        for (double h : { 1.0, 3.0 })
        {
            const double f = h * c.mains;
            const float cut = goertzelDb (r.out, f, c.rate, tail) - goertzelDb (in, f, c.rate, tail);
            EXPECT_GT (cut, -37.0f) << c.rate << " Hz, harmonic at " << f;
            EXPECT_LT (cut, -31.0f) << c.rate << " Hz, harmonic at " << f;
        }
        EXPECT_NEAR (goertzelDb (r.out, 1000.0, c.rate, tail), goertzelDb (in, 1000.0, c.rate, tail), 0.1f) << c.rate;
    }
}

TEST (DeHummer, StereoNotchesMatchEachChannelAlone)
{
    // Both channels' notches run side by side in one vector: each channel
    // must come out as it does through a mono de-hummer, to the bit. The
    // same 60 Hz hum under different noise keeps every run at 60 Hz.
    const int n = (int) (1.5 * fs);
    const auto hum = sine (60.0, fs, n, 0.2f);
    const Signal left = withNoise (hum, -30.0f, 3), right = withNoise (scaled (hum, -3.0f), -24.0f, 4);
    for (const int blockSize : { 512, 37 })
    {
        ndsp::DeHummer stereo;
        stereo.prepare (fs, 2);
        stereo.setDepth (0.8f);
        juce::AudioBuffer<float> both (2, n);
        both.copyFrom (0, 0, toBuffer (left), 0, 0, n);
        both.copyFrom (1, 0, toBuffer (right), 0, 0, n);
        forEachBlock (both, blockSize, [&] (auto& block) { stereo.process (block); });
        ASSERT_EQ (stereo.getHumHz(), 60);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto alone = deHum (ch == 0 ? left : right, 0.8f, fs, 1, blockSize);
            ASSERT_EQ (alone.humHz, 60);
            const auto out = channel (both, ch);
            size_t differing = 0;
            for (size_t i = 0; i < out.size(); ++i)
                differing += out[i] != alone.out[i] ? 1u : 0u;
            EXPECT_EQ (differing, 0u) << "channel " << ch << ", blocks of " << blockSize;
            // Not a pass-through: the hum is cut.
            EXPECT_LT (goertzelDb (out, 60.0, fs, seconds (1.0)), goertzelDb (channel (toBuffer (ch == 0 ? left : right), 0), 60.0, fs, seconds (1.0)) - 20.0f);
        }
    }
}

TEST (DeHummer, BaseFrequencySwitchesWithHysteresis)
{
    // Energy ratios 60/50 of 1.2 sit inside the hysteresis band (0.67..1.5): the base stays put.
    const int n = (int) (2.0 * fs);
    const auto pure50 = sine (50.0, fs, n, 0.2f);
    const auto pure60 = sine (60.0, fs, n, 0.2f);
    const auto balanced = mix (sine (50.0, fs, n, 0.2f), sine (60.0, fs, n, 0.2f * std::sqrt (1.2f)));

    struct Step
    {
        const Signal* signal;
        int expectedHz;
    };
    ndsp::DeHummer d;
    d.prepare (fs, 1);
    for (const auto& step : { Step { &balanced, 60 }, Step { &pure50, 50 }, Step { &balanced, 50 }, Step { &pure60, 60 } })
    {
        auto buffer = toBuffer (*step.signal);
        forEachBlock (buffer, 512, [&] (auto& block) { d.process (block); });
        EXPECT_EQ (d.getHumHz(), step.expectedHz);
    }
}

TEST (DeHummer, HumRatioReadsHumShareAndZeroOnSilence)
{
    struct Case
    {
        const char* name;
        Signal signal;
        float low, high;
    };
    const int n = (int) (3.0 * fs);
    const Case cases[] = {
        { "pure hum", sine (60.0, fs, n, 0.1f), 0.9f, 1.0f },
        { "voice tone", sine (1000.0, fs, n, 0.3f), 0.0f, 0.05f },
        { "hum 20 dB under a tone", mix (sine (50.0, fs, n, 0.03f), sine (700.0, fs, n, 0.3f)), 0.07f, 0.13f },
        { "silence", silence (n), 0.0f, 0.0f },
        { "inaudible noise", scaled (noise (n), -100.0f), 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto r = deHum (c.signal, 0.0f);
        EXPECT_GE (r.ratio, c.low) << c.name;
        EXPECT_LE (r.ratio, c.high) << c.name;
    }

    // Silence right after prepare must not read as hum in any block.
    ndsp::DeHummer d;
    d.prepare (fs, 2);
    juce::AudioBuffer<float> quiet (2, 512);
    quiet.clear();
    float worst = 0.0f;
    for (int block = 0; block < 400; ++block)
    {
        d.process (quiet);
        worst = std::max (worst, d.humRatio.load());
    }
    EXPECT_EQ (worst, 0.0f);
}

TEST (DeHummer, DepthZeroIsBitExactWhateverCameBefore)
{
    // Each sequence of depths ends at 0; the last step is smaller than the
    // rebuild dead band in the middle two cases.
    const std::vector<std::vector<float>> sequences { { 0.0f }, { 0.5f, 0.004f, 0.0f }, { 1.0f, 0.003f, 0.0f }, { 0.002f, 0.0f } };
    const auto in = mix (sine (60.0, fs, 24000, 0.2f), noise (24000, 0.1f));
    for (const auto& depths : sequences)
    {
        ndsp::DeHummer d;
        d.prepare (fs, 2);
        auto buffer = toBuffer (in, 2);
        for (float depth : depths)
        {
            d.setDepth (depth);
            buffer = toBuffer (in, 2);
            d.process (buffer);
        }
        EXPECT_EQ (channel (buffer, 0), in) << depths.size() << " steps, first " << depths.front();
        EXPECT_EQ (channel (buffer, 1), in);
    }
}

TEST (DeHummer, ResumingDoesNotReplayEarlierAudio)
{
    ndsp::DeHummer d;
    d.prepare (fs, 1);
    auto hum = toBuffer (sine (60.0, fs, 24000, 0.5f));
    d.setDepth (1.0f);
    d.process (hum);
    d.setDepth (0.0f);
    hum = toBuffer (sine (60.0, fs, 24000, 0.5f));
    d.process (hum);

    auto quiet = toBuffer (silence (4800));
    d.setDepth (1.0f);
    d.process (quiet);
    EXPECT_LT (peakDb (channel (quiet, 0)), -120.0f);
}

TEST (DeHummer, OddBlocksRatesAndChannelsAreSafeAndAllocationFree)
{
    for (double rate : { 22050.0, 44100.0, 192000.0 })
    {
        ndsp::DeHummer d;
        d.prepare (rate, 2);
        d.setDepth (1.0f);
        const auto in = mix (sine (50.0, rate, 9000, 0.3f), noise (9000, 0.2f));
        auto wide = toBuffer (in, 3);
        juce::AudioBuffer<float> none (0, 64), empty (2, 0);
        auto mono = toBuffer (in);

        AllocationGuard guard;
        for (int blockSize : { 1, 7, 512, 4096 })
            forEachBlock (wide, blockSize, [&] (auto& block) { d.process (block); });
        d.process (none);
        d.process (empty);
        d.setDepth (0.3f);
        d.process (mono);
        EXPECT_TRUE (guard.clean()) << guard.describe();

        EXPECT_TRUE (allFinite (channel (wide, 0)) && allFinite (channel (mono, 0))) << rate;
        EXPECT_EQ (channel (wide, 2), in) << "channel beyond the prepared two is left alone";
    }
}

//==============================================================================
namespace
{
Signal repair (const Signal& in, float declick, float declip, int channels = 1, int blockSize = 512,
               ndsp::Repairer* out = nullptr)
{
    ndsp::Repairer local;
    auto& r = out != nullptr ? *out : local;
    r.prepare (fs, channels);
    auto buffer = toBuffer (in, channels);
    forEachBlock (buffer, blockSize, [&] (auto& block) {
        r.setAmounts (declick, declip);
        r.process (block);
    });
    return channel (buffer, 0);
}
} // namespace

namespace
{
// What happens to a clipped take on its way into a file.
struct Shape
{
    const char* name;
    Signal (*apply) (Signal);
};

Signal filtered (Signal s, juce::dsp::IIR::Coefficients<float>::Ptr coefficients)
{
    juce::dsp::IIR::Filter<float> f (coefficients);
    for (auto& v : s)
        v = f.processSample (v);
    return s;
}

using Coefficients = juce::dsp::IIR::Coefficients<float>;
const Shape shapes[] = {
    { "bit-flat", [] (Signal s) { return s; } },
    { "noise at -100 dBFS", [] (Signal s) { return withNoise (s, -100.0f); } },
    { "noise at -80 dBFS", [] (Signal s) { return withNoise (s, -80.0f); } },
    { "16-bit dither", [] (Signal s) { return dithered16 (s); } },
    { "20 Hz DC blocker", [] (Signal s) { return filtered (s, Coefficients::makeFirstOrderHighPass (fs, 20.0)); } },
    { "band-limited to 16 kHz", [] (Signal s) { return filtered (s, Coefficients::makeLowPass (fs, 16000.0)); } },
    { "DC blocker and dither", [] (Signal s) { return dithered16 (filtered (s, Coefficients::makeFirstOrderHighPass (fs, 20.0))); } },
    { "low-passed to 3.4 kHz", [] (Signal s) { return filtered (s, Coefficients::makeLowPass (fs, 3400.0)); } },
};

// Share of samples that clipping at `level` changed.
float clippedShare (const Signal& s, float level)
{
    return (float) std::count_if (s.begin(), s.end(), [level] (float v) { return std::abs (v) > level; }) / (float) s.size();
}
} // namespace

TEST (Repairer, ReadsClippingAsItArrivesInFiles)
{
    // The reading is a leaky average over 2 s, so 4 s of steady clipping reads
    // 1 - e^-2 of the clipped share.
    const float settled = 1.0f - std::exp (-2.0f);
    for (double f : { 150.0, 400.0, 1000.0 })
        for (float level : { 0.5f, 0.7f, 0.9f })
        {
            const auto original = sine (f, fs, (int) (4 * fs), 1.0f, 0.3);
            const float truth = settled * clippedShare (original, level);
            for (const auto& shape : shapes)
            {
                ndsp::Repairer r;
                repair (shape.apply (clipped (original, level)), 0.0f, 0.0f, 1, 512, &r);
                const float read = r.clipFraction.load();
                EXPECT_GT (read, 0.5f * truth) << shape.name << ", " << f << " Hz clipped at " << level;
                EXPECT_LT (read, 1.25f * truth) << shape.name << ", " << f << " Hz clipped at " << level;
            }
        }
}

TEST (Repairer, RepairsClippingAsItArrivesInFiles)
{
    const auto original = sine (400.0, fs, (int) (2 * fs), 1.0f, 0.3);
    const size_t start = seconds (0.1), length = seconds (1.5);
    for (const auto& shape : shapes)
    {
        // The shape's own filtering applies to the unclipped reference too.
        const auto in = shape.apply (clipped (original, 0.7f));
        const auto clean = delayed (shape.apply (original), ndsp::Repairer::latency);
        const auto out = repair (in, 0.0f, 1.0f);
        const auto untouched = delayed (in, ndsp::Repairer::latency);
        Signal errorOut (length), errorIn (length);
        for (size_t i = 0; i < length; ++i)
        {
            errorOut[i] = out[start + i] - clean[start + i];
            errorIn[i] = untouched[start + i] - clean[start + i];
        }
        EXPECT_LT (rmsDb (errorOut), rmsDb (errorIn) - 3.0f) << shape.name;
    }
}

// Speech and a tone, clipped by a factor at full scale (the converter) or at
// -6 dBFS (clipped, then turned down), then stored with a DC blocker, dither
// or noise up to -60 dBFS, or high-passed at 300 Hz as a phone's codec path
// does (which tilts the clipped tops): the clip reading is the share actually
// clipped, and de-clip brings the take closer to what was played. The same
// takes unclipped read no clipping and pass de-clip unchanged.
TEST (Repairer, ClippedSpeechAndTonesUnderNoiseReadAndRepair)
{
    const auto voice = speech (fs);
    if (voice.empty())
        GTEST_SKIP() << "espeak-ng is not available";
    const float voicePeak = std::pow (10.0f, peakDb (voice) / 20.0f);
    const auto tone = sine (400.0, fs, (int) (4 * fs), 1.0f, 0.3);
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    // errorDropDb: how far de-clip must bring the take closer to what was
    // played, as sample error. A high-pass after the clip also shifts the
    // tone's fundamental under the whole cycle, which no repair of the tops
    // can undo; there the tone's harmonic distortion must drop by hdDropDb
    // instead, and the sample error must not grow.
    // speechShare: the least share of the clipped samples read on speech.
    struct Stored
    {
        Shape shape;
        float errorDropDb, hdDropDb, speechShare = 0.4f;
    };
    const Stored stored[] = {
        { { "as is", [] (Signal s) { return s; } }, 1.5f, 0.0f },
        { { "20 Hz DC blocker", [] (Signal s) { return filtered (s, Coefficients::makeFirstOrderHighPass (fs, 20.0)); } }, 1.5f, 0.0f },
        { { "noise at -100 dBFS", [] (Signal s) { return withNoise (s, -100.0f); } }, 1.5f, 0.0f },
        { { "noise at -80 dBFS", [] (Signal s) { return withNoise (s, -80.0f); } }, 1.5f, 0.0f },
        { { "noise at -60 dBFS", [] (Signal s) { return withNoise (s, -60.0f); } }, 1.5f, 0.0f },
        { { "16-bit dither", [] (Signal s) { return dithered16 (s); } }, 1.5f, 0.0f },
        { { "DC blocker and dither", [] (Signal s) { return dithered16 (filtered (s, Coefficients::makeFirstOrderHighPass (fs, 20.0))); } }, 1.5f, 0.0f },
        { { "300 Hz high-pass", [] (Signal s) { return filtered (s, Coefficients::makeHighPass (fs, 300.0)); } }, 0.0f, 3.0f },
        { { "300 Hz first-order high-pass", [] (Signal s) { return filtered (s, Coefficients::makeFirstOrderHighPass (fs, 300.0)); } }, 0.5f, 3.0f },
        { { "300 Hz high-pass and dither", [] (Signal s) { return dithered16 (filtered (s, Coefficients::makeHighPass (fs, 300.0))); } }, 0.0f, 3.0f },
        // Low-passed after the clip, the top is a ringing plateau with
        // rounded corners; on speech only the widest plateaus are told from
        // a voice's own wide crests.
        { { "3.4 kHz low-pass", [] (Signal s) { return filtered (s, Coefficients::makeLowPass (fs, 3400.0)); } }, 0.4f, 0.5f, 0.1f },
    };
    for (const bool isSpeech : { false, true })
        for (const float level : { 1.0f, 0.5f })
            for (const float factor : { 1.0f, 1.4f, 2.0f, 4.0f })
            {
                const auto played = isSpeech ? scaled (voice, 20.0f * std::log10 (factor * level / voicePeak))
                                             : scaled (tone, 20.0f * std::log10 (factor * level));
                const auto take = factor > 1.0f ? clipped (played, level) : played;
                const float settled = 1.0f - std::exp (-0.5f * (float) played.size() / (float) fs);
                const float truth = settled * clippedShare (played, level);
                for (const auto& [shape, errorDropDb, hdDropDb, speechShare] : stored)
                {
                    const auto name = std::string (isSpeech ? "speech" : "400 Hz") + " x" + std::to_string (factor).substr (0, 3)
                                      + " at " + std::to_string (level).substr (0, 3) + ", " + shape.name;
                    const auto in = shape.apply (take);
                    ndsp::Repairer r;
                    const auto out = repair (in, 0.0f, 1.0f, 1, 512, &r);
                    const auto untouched = delayed (in, ndsp::Repairer::latency);
                    if (factor == 1.0f)
                    {
                        // Well under the share at which Auto fix starts proposing de-clip.
                        EXPECT_LT (r.clipFraction.load(), 2.5e-4f) << name;
                        // A voice has a few crests as flat as a clip's top
                        // (a handful of samples): a bridge there moves the take
                        // by a hair, some 55 dB under it.
                        if (isSpeech)
                            EXPECT_LT (differenceDb (untouched, out), -50.0f) << name;
                        else
                            EXPECT_EQ (out, untouched) << name;
                        continue;
                    }
                    const float read = r.clipFraction.load();
                    EXPECT_GT (read, (isSpeech ? speechShare : 0.4f) * truth) << name;
                    EXPECT_LT (read, 1.25f * truth) << name;

                    // Beyond twice its level no bridge gives a tone its top back.
                    if (factor > 2.0f && ! isSpeech)
                        continue;
                    const auto reference = delayed (shape.apply (played), ndsp::Repairer::latency);
                    Signal errorOut (in.size()), errorIn (in.size());
                    for (size_t i = 0; i < in.size(); ++i)
                    {
                        errorOut[i] = out[i] - reference[i];
                        errorIn[i] = untouched[i] - reference[i];
                    }
                    EXPECT_LT (rmsDb (errorOut), rmsDb (errorIn) - errorDropDb) << name;
                    if (! isSpeech && hdDropDb > 0.0f)
                    {
                        const size_t start = seconds (0.5), length = seconds (2.0);
                        EXPECT_LT (harmonicDistortionDb (out, 400.0, fs, start, length),
                                   harmonicDistortionDb (untouched, 400.0, fs, start, length) - hdDropDb)
                            << name;
                    }
                }
            }

    // The demo the main job renders, clipped at full scale after its phone filters.
    const auto demo = channel (quorvi::degradedSpeech (fs), 0);
    ndsp::Repairer r;
    repair (demo, 0.0f, 0.0f, 1, 512, &r);
    const float truth = (1.0f - std::exp (-0.5f * (float) demo.size() / (float) fs)) * clippedShare (demo, 0.9999f);
    EXPECT_GT (r.clipFraction.load(), 0.5f * truth) << "the demo";
    EXPECT_LT (r.clipFraction.load(), 1.25f * truth) << "the demo";
}

TEST (Repairer, ZeroAmountsAreAnExactDelay)
{
    const auto in = mix (withNoise (sine (440.0, fs, 20000, 0.5f), -30.0f), impulse (20000, 5000, 0.7f));
    for (int blockSize : { 1, 37, 512, 4096 })
    {
        ndsp::Repairer r;
        r.prepare (fs, 2);
        auto buffer = toBuffer (in, 2);
        forEachBlock (buffer, blockSize, [&] (auto& block) { r.process (block); });
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channel (buffer, ch), delayed (in, ndsp::Repairer::latency)) << blockSize << " ch " << ch;
    }
}

TEST (Repairer, RemovesClicksFromAQuietSine)
{
    struct Case
    {
        int position;
        float spike;
    };
    const auto clean = sine (440.0, fs, 12000, 0.1f);
    const int latency = ndsp::Repairer::latency;
    for (const auto& c : { Case { 3001, 0.6f }, Case { 6100, -0.4f }, Case { 511, 0.3f } })
    {
        auto in = clean;
        in[(size_t) c.position] += c.spike;
        ndsp::Repairer r;
        const auto out = repair (in, 1.0f, 0.0f, 1, 512, &r);
        const auto reference = delayed (clean, latency);

        // Around the click the bridge follows the sine closely...
        float worst = 0.0f;
        for (int i = c.position - 1; i <= c.position + 3; ++i)
            worst = std::max (worst, std::abs (out[(size_t) (i + latency)] - reference[(size_t) (i + latency)]));
        EXPECT_LT (worst, 0.005f) << c.position;
        // ...and everywhere else the output is the input, delayed.
        const auto plain = delayed (in, latency);
        for (size_t i = 0; i < out.size(); ++i)
        {
            const bool nearClick = (int) i >= c.position - 1 + latency && (int) i <= c.position + 3 + latency;
            if (! nearClick)
            {
                ASSERT_EQ (out[i], plain[i]) << c.position << " at " << i;
            }
        }
        EXPECT_GT (r.clicksPerSecond.load(), 0.4f);
    }
}

TEST (Repairer, RestoresClippedPeaks)
{
    struct Case
    {
        double frequency;
        float clipLevel;
    };
    for (const auto& c : { Case { 400.0, 0.5f }, Case { 400.0, 0.8f }, Case { 1000.0, 0.7f }, Case { 150.0, 0.9f } })
    {
        const auto original = sine (c.frequency, fs, (int) (4 * fs));
        const auto clippedIn = clipped (original, c.clipLevel);
        ndsp::Repairer r;
        const auto out = repair (clippedIn, 0.0f, 1.0f, 2, 512, &r);
        const auto reference = delayed (original, ndsp::Repairer::latency);

        const size_t start = seconds (0.1), length = seconds (3.0);
        EXPECT_GT (peakDb (out, start, length), 20.0f * std::log10 (c.clipLevel) + 0.5f) << c.frequency << " " << c.clipLevel;
        EXPECT_LE (peakDb (out, start, length), 20.0f * std::log10 (1.25f) + 1e-4f);
        EXPECT_TRUE (allFinite (out));

        // Closer to the unclipped sine than the clipped input was.
        const auto clippedDelayed = delayed (clippedIn, ndsp::Repairer::latency);
        Signal errorOut (length), errorClipped (length);
        for (size_t i = 0; i < length; ++i)
        {
            errorOut[i] = out[start + i] - reference[start + i];
            errorClipped[i] = clippedDelayed[start + i] - reference[start + i];
        }
        EXPECT_LT (rmsDb (errorOut), rmsDb (errorClipped) - 3.0f) << c.frequency << " " << c.clipLevel;
        EXPECT_GT (r.clipFraction.load(), 0.05f);
    }
}

TEST (Repairer, CleanTonesAreNeitherClipsNorReshaped)
{
    struct Case
    {
        double rate, frequency;
        float amplitude;
    };
    std::vector<Case> cases;
    for (double f : { 50.0, 100.0, 400.0, 1000.0, 2000.0, 5000.0 })
        for (float a : { 1.0f, 0.5f, 0.1f })
            cases.push_back ({ 48000.0, f, a });
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (double f : { 50.0, 1000.0 })
            cases.push_back ({ rate, f, 1.0f });

    for (const auto& c : cases)
    {
        const auto tone = sine (c.frequency, c.rate, (int) (2 * c.rate), c.amplitude, 0.3);
        // As it arrives in a file: exact, dithered to 16 bits, or over faint noise.
        for (const auto& in : { tone, dithered16 (tone), withNoise (tone, -100.0f) })
        {
            ndsp::Repairer r;
            r.prepare (c.rate, 1);
            auto buffer = toBuffer (in);
            forEachBlock (buffer, 512, [&] (auto& block) {
                r.setAmounts (0.0f, 1.0f);
                r.process (block);
            });
            EXPECT_LT (r.clipFraction.load(), 1e-4f) << c.rate << " Hz rate, " << c.frequency << " Hz at " << c.amplitude;
            EXPECT_EQ (channel (buffer, 0), delayed (in, ndsp::Repairer::latency)) << c.rate << " " << c.frequency << " " << c.amplitude;
        }
        const auto& in = tone;

        // The same tone clipped flat still reads as clipped.
        ndsp::Repairer rc;
        repair (clipped (in, 0.7f * c.amplitude), 0.0f, 0.0f, 1, 512, &rc);
        if (c.frequency <= 2000.0)
        {
            EXPECT_GT (rc.clipFraction.load(), 0.05f) << c.rate << " " << c.frequency << " " << c.amplitude;
        }
    }
}

TEST (Repairer, ClickRateCountsOnsetsPerChannel)
{
    // Ten clicks a second for six seconds on a quiet tone.
    const int n = (int) (6 * fs);
    auto in = sine (300.0, fs, n, 0.05f);
    for (int i = 2400; i < n; i += 4800)
        in[(size_t) i] += 0.5f;

    for (int channels : { 1, 2 })
    {
        ndsp::Repairer r;
        repair (in, 0.0f, 0.0f, channels, 480, &r); // counted even with de-click off
        const float expected = 10.0f * (float) channels * (1.0f - std::exp (-3.0f));
        EXPECT_NEAR (r.clicksPerSecond.load(), expected, 0.1f * expected) << channels;
    }
}

// The click reading runs both channels side by side, in a loop of its own
// once both run: a stereo take reads exactly what its channels read alone.
TEST (Repairer, StereoClickReadingIsWhatEachChannelReadsAlone)
{
    const int n = (int) (3 * fs);
    auto clicks = sine (300.0, fs, n, 0.05f);
    for (int i = 2400; i < n; i += 4800)
        clicks[(size_t) i] += 0.5f;
    const Signal silence ((size_t) n, 0.0f);

    ndsp::Repairer alone;
    repair (clicks, 0.0f, 0.0f, 1, 480, &alone);
    const float mono = alone.clicksPerSecond.load();
    ASSERT_GT (mono, 1.0f);

    struct Case
    {
        const char* second;
        const Signal& signal;
        float factor;
    };
    for (const auto& c : { Case { "the same take", clicks, 2.0f }, Case { "silence", silence, 1.0f } })
    {
        ndsp::Repairer r;
        r.prepare (fs, 2);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, clicks.data(), n);
        buffer.copyFrom (1, 0, c.signal.data(), n);
        forEachBlock (buffer, 480, [&] (auto& block) {
            r.setAmounts (0.0f, 0.0f);
            r.process (block);
        });
        EXPECT_EQ (r.clicksPerSecond.load(), c.factor * mono) << "second channel: " << c.second;
    }
}

// The click reading on speech: under one a second on clean and noisy speech
// and on the demo's phone take, none of which holds a click, and inserted
// clicks counted within 20 %. Read while the voice still speaks, at the end
// of the take (cut before its closing pause) played twice.
TEST (Repairer, ClickRateOnSpeechIsTheClicksThatAreThere)
{
    const auto voice = speech (fs);
    const auto phone = quorvi::degradedSpeech (fs);
    if (voice.empty() || phone.getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng is not available";
    const auto twice = [] (Signal s) {
        s.resize (s.size() * 4 / 5);
        return concat (s, s);
    };
    // Four clicks a second at -14 dBFS, alternating in sign, wherever they fall.
    const auto withClicks = [] (Signal s) {
        const auto every = (size_t) (fs / 4.0);
        for (size_t i = every / 2; i < s.size(); i += every)
            s[i] += (i / every) % 2 == 0 ? 0.2f : -0.2f;
        return s;
    };

    struct Case
    {
        std::string name;
        Signal take;
        float clicksPerChannel;
    };
    std::vector<Case> cases { { "clean speech", twice (voice), 0.0f }, { "the demo's phone take", twice (channel (phone, 0)), 0.0f } };
    for (float noiseDb : { -60.0f, -50.0f, -40.0f, -30.0f })
    {
        const auto db = std::to_string ((int) noiseDb);
        cases.push_back ({ "speech under white noise at " + db, twice (withNoise (voice, noiseDb)), 0.0f });
        cases.push_back ({ "speech under pink noise at " + db, twice (withPinkNoise (voice, noiseDb)), 0.0f });
        if (noiseDb < -30.0f)
            cases.push_back ({ "clicks in speech under white noise at " + db, withClicks (twice (withNoise (voice, noiseDb))), 4.0f });
    }
    cases.push_back ({ "clicks in clean speech", withClicks (twice (voice)), 4.0f });

    for (const auto& c : cases)
    {
        // Stereo: a click on both channels counts on each.
        ndsp::Repairer r;
        repair (c.take, 0.0f, 0.0f, 2, 512, &r);
        const float expected = 2.0f * c.clicksPerChannel * (1.0f - std::exp (-0.5f * (float) c.take.size() / (float) fs));
        const float read = r.clicksPerSecond.load();
        if (c.clicksPerChannel == 0.0f)
            EXPECT_LT (read, 1.0f) << c.name;
        else
            EXPECT_NEAR (read, expected, 0.2f * expected) << c.name;
    }
}

TEST (Repairer, OddBlocksRatesAndChannelsAreSafeAndAllocationFree)
{
    for (double rate : { 22050.0, 44100.0, 192000.0 })
    {
        ndsp::Repairer r;
        r.prepare (rate, 2);
        const auto in = mix (clipped (sine (400.0, rate, 9000), 0.6f), impulse (9000, 4000, 0.5f));
        auto wide = toBuffer (in, 3);
        juce::AudioBuffer<float> none (0, 64), empty (2, 0);
        auto mono = toBuffer (in);

        AllocationGuard guard;
        for (int blockSize : { 1, 7, 512, 4096 })
            forEachBlock (wide, blockSize, [&] (auto& block) {
                r.setAmounts (1.0f, 1.0f);
                r.process (block);
            });
        r.process (none);
        r.process (empty);
        r.process (mono);
        EXPECT_TRUE (guard.clean()) << guard.describe();

        EXPECT_TRUE (allFinite (channel (wide, 0)) && allFinite (channel (mono, 0))) << rate;
        EXPECT_EQ (channel (wide, 2), in) << "channel beyond the prepared two is left alone";
    }

    ndsp::Repairer unprepared;
    auto buffer = toBuffer (sine (400.0, fs, 512), 2);
    unprepared.process (buffer);
    EXPECT_TRUE (allFinite (channel (buffer, 0)));
}

#include "dsp/OutputStages.h"
#include "dsp/Maths.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

Signal negated (Signal s)
{
    for (auto& x : s)
        x = -x;
    return s;
}
} // namespace

TEST (StereoWidener, IdenticalChannelsGainTheDelayedMidAsSide)
{
    ndsp::StereoWidener w;
    w.prepare (fs, 2);
    const auto tone = sine (300.0, fs, 9600, 0.5f);
    auto b = toBuffer (tone, 2);
    forEachBlock (b, 512, [&] (auto& block) { w.process (block, 1.0f); });

    Signal side ((size_t) b.getNumSamples());
    for (size_t i = 0; i < side.size(); ++i)
        side[i] = 0.5f * (b.getSample (0, (int) i) - b.getSample (1, (int) i));
    // Nothing before the 12 ms delay, then 0.45 x the (level-keeping) all-passed mid.
    EXPECT_LT (peakDb (side, 0, 576), -150.0f);
    EXPECT_NEAR (rmsDb (side, 4800), rmsDb (tone, 4800) + 20.0f * std::log10 (0.45f), 0.2f);

    // Width 0, a mono block, or a mono widener: untouched.
    struct Case { int preparedChannels, blockChannels; float width; };
    for (const auto& c : { Case { 2, 2, 0.0f }, Case { 2, 1, 1.0f }, Case { 1, 2, 1.0f } })
    {
        ndsp::StereoWidener u;
        u.prepare (fs, c.preparedChannels);
        auto x = toBuffer (noise (2048, 0.5f), c.blockChannels);
        const auto before = x;
        u.process (x, c.width);
        for (int ch = 0; ch < c.blockChannels; ++ch)
            EXPECT_EQ (channel (x, ch), channel (before, ch)) << c.preparedChannels << c.blockChannels << c.width;
    }
}

TEST (StereoWidener, EachSampleIsThePlainPerSampleWidenersToTheBit)
{
    // The widener as one per-sample loop over the whole history of mids:
    // the mid 12 ms back, through the two all-passes, added as side.
    struct Model
    {
        int delay;
        std::vector<float> mids;
        float ap1 = 0.0f, ap2 = 0.0f;
        void process (juce::AudioBuffer<float>& b, float width)
        {
            float* l = b.getWritePointer (0);
            float* r = b.getWritePointer (1);
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float mid = 0.5f * (l[i] + r[i]);
                const float side = 0.5f * (l[i] - r[i]);
                mids.push_back (mid);
                const float q = mids.size() > (size_t) delay ? mids[mids.size() - 1 - (size_t) delay] : 0.0f;
                const float a1 = ap1 - 0.6f * q;
                ap1 = q + 0.6f * a1;
                const float a2 = ap2 - 0.6f * a1;
                ap2 = a1 + 0.6f * a2;
                const float wide = (1.0f + width) * side + (0.45f * width) * a2;
                l[i] = mid + wide;
                r[i] = mid - wide;
            }
        }
    };
    struct Case
    {
        int block;
        float width;
        double rate;
    };
    // Block lengths that meet the ring's end at every kind of place, over
    // several trips round it.
    for (const auto& c : { Case { 512, 1.0f, fs }, Case { 1, 0.3f, 44100.0 }, Case { 300, 0.7f, 96000.0 },
                           Case { 4096, 0.5f, 22050.0 } })
    {
        ndsp::StereoWidener w;
        w.prepare (c.rate, 2);
        Model model { (int) (0.012 * c.rate), {} };
        const int n = 24000;
        auto x = stereo (mix (noise (n, 0.4f, 7), sine (440.0, c.rate, n, 0.3f)), softNoise (n, c.rate, 8));
        auto expected = x;
        forEachBlock (x, c.block, [&] (auto& block) { w.process (block, c.width); });
        model.process (expected, c.width);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channel (x, ch), channel (expected, ch)) << "block " << c.block << ", " << c.rate << " Hz";
    }
}

TEST (SafetyLimiter, HoldsTheCeilingAndReleasesIn80Ms)
{
    ndsp::SafetyLimiter lim;
    lim.prepare (fs);
    Signal square (9600);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 == 0 ? 2.0f : -2.0f;
    auto loud = stereo (square, scaled (square, -6.0f));
    forEachBlock (loud, 512, [&] (auto& block) { lim.process (block); });
    EXPECT_LE (peakDb (channel (loud, 0)), 20.0f * std::log10 (ndsp::SafetyLimiter::defaultCeiling) + 1e-4f);
    // Linked: the quieter channel keeps its 6 dB distance.
    EXPECT_NEAR (peakDb (channel (loud, 0), 4800) - peakDb (channel (loud, 1), 4800), 6.0f, 0.01f);
    EXPECT_LT (lim.getGain(), 0.5f);

    // Half a second of a quiet tone later, the gain is back to unity (e^-6).
    auto quiet = toBuffer (sine (440.0, fs, 24000, 0.25f), 2);
    forEachBlock (quiet, 512, [&] (auto& block) { lim.process (block); });
    EXPECT_NEAR (peakDb (channel (quiet, 0), 19200), 20.0f * std::log10 (0.25f), 0.05f);
}

TEST (SafetyLimiter, EachSampleIsThePlainPerSampleLimitersToTheBit)
{
    // The limiter as one per-sample loop: peak, target (a step towards zero
    // where rounding leaves it above the ceiling), gain, product.
    struct Model
    {
        float ceiling, release, gain = 1.0f;
        void process (juce::AudioBuffer<float>& b)
        {
            float* c0 = b.getWritePointer (0);
            float* c1 = b.getNumChannels() > 1 ? b.getWritePointer (1) : nullptr;
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float peak = c1 != nullptr ? std::max (std::abs (c0[i]), std::abs (c1[i])) : std::abs (c0[i]);
                float target = 1.0f;
                if (peak > ceiling)
                {
                    target = ceiling / peak;
                    if (peak * target > ceiling)
                        target = std::nextafter (target, 0.0f);
                }
                gain = gain > target ? target : target + (gain - target) * release;
                c0[i] *= gain;
                if (c1 != nullptr)
                    c1[i] *= gain;
            }
        }
    };
    struct Case
    {
        int channels, block;
        float ceiling;
        double rate;
    };
    for (const auto& c : { Case { 2, 512, ndsp::SafetyLimiter::defaultCeiling, fs }, Case { 1, 300, 0.5f, 44100.0 },
                           Case { 2, 1, 0.25f, fs }, Case { 2, 4096, 1.0f, 96000.0 } })
    {
        ndsp::SafetyLimiter lim;
        lim.prepare (c.rate, c.ceiling);
        Model model { c.ceiling, (float) ndsp::retentionPerSample (0.08, c.rate) };
        // Bursts far over the ceiling, a quiet stretch for the release and a
        // tone just over the ceiling, whose quotients round either way.
        const int n = 24000;
        auto x = toBuffer (concat (concat (noise (n / 3, 3.0f, 5), sine (97.0, c.rate, n / 3, 0.1f)),
                                   sine (1000.0, c.rate, n - 2 * (n / 3), 1.02f * c.ceiling)),
                           c.channels);
        if (c.channels > 1)
            x.applyGain (1, 0, n, 0.7f);
        auto expected = x;
        forEachBlock (x, c.block, [&] (auto& block) { lim.process (block); });
        model.process (expected);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (channel (x, ch), channel (expected, ch)) << c.channels << " channels, block " << c.block;
        // It did limit: the bursts came down to the ceiling.
        EXPECT_LE (peakDb (channel (x, 0)), 20.0f * std::log10 (c.ceiling) + 1e-4f);
    }
}

namespace
{
// The limiter's true peak over both channels, in dB.
float truePeakOf (const juce::AudioBuffer<float>& b)
{
    float peak = -200.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        peak = std::max (peak, truePeakDb (channel (b, ch)));
    return peak;
}

Signal drumsAt (double rate, float gainDb)
{
    const int n = (int) (0.6 * rate);
    return scaled (drumPattern ({ { 0.0, Drum::kick }, { 0.15, Drum::hat }, { 0.3, Drum::snare },
                                  { 0.45, Drum::hat } },
                                rate, n),
                   gainDb);
}
} // namespace

// What a sample-peak limiter lets through: peaks between the samples. Each
// case, at any rate and host block, comes out under the ceiling in true peak
// (the reference meter, 32x) but for what the limiter's shorter
// reconstruction misses (0.13 dB at most here, on clipped white noise).
TEST (TruePeakLimiter, HoldsTheCeilingBetweenTheSamples)
{
    const float ceiling = 0.9660509f; // -0.3 dB
    const float ceilingDb = 20.0f * std::log10 (ceiling);
    struct Case
    {
        const char* name;
        double rate;
        int block;
        std::function<juce::AudioBuffer<float> (double)> make;
    };
    const double pi = juce::MathConstants<double>::pi;
    const Case cases[] = {
        // Samples at +-0.85 of a +1.6 dBTP sine: a sample-peak limiter at -0.3 dB leaves it.
        { "quarter-rate sine between its samples", fs, 512,
          [pi] (double r) { return toBuffer (sine (r / 4.0, r, (int) (0.3 * r), 1.2f, pi / 4.0), 2); } },
        { "17 kHz tone 6 dB over", fs, 37, [] (double r) { return toBuffer (sine (17000.0, r, (int) (0.3 * r), 2.0f), 2); } },
        { "hard-clipped noise 12 dB over", 44100.0, 512,
          [] (double r) { return stereo (clipped (noise ((int) (0.3 * r), 4.0f, 3), 2.0f), clipped (noise ((int) (0.3 * r), 4.0f, 4), 2.0f)); } },
        { "drum hits 9 dB over", 96000.0, 1, [] (double r) { return toBuffer (drumsAt (r, 9.0f), 2); } },
        { "drum hits 9 dB over, one channel", fs, 300,
          [] (double r) { const auto d = drumsAt (r, 9.0f); return stereo (d, scaled (d, -12.0f)); } },
    };
    for (const auto& c : cases)
    {
        ndsp::TruePeakLimiter lim;
        lim.prepare (c.rate, 2, ceiling, 0.06);
        const auto made = c.make (c.rate);
        ASSERT_GT (truePeakOf (made), ceilingDb + 0.5f) << c.name << ": the case must start over the ceiling";
        // Followed by silence, so all of it leaves the delay.
        juce::AudioBuffer<float> b (2, made.getNumSamples() + lim.latencySamples() + 128);
        b.clear();
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, made, ch, 0, made.getNumSamples());
        forEachBlock (b, c.block, [&] (auto& block) { lim.process (block); });
        EXPECT_LE (truePeakOf (b), ceilingDb + 0.2f) << c.name;
        EXPECT_LT (lim.getGain(), 1.0f) << c.name;
    }
}

// Under the ceiling the output is the input late by exactly the reported
// latency, to the bit, at any block size; so is it again once a loud burst has
// been released.
TEST (TruePeakLimiter, UnderTheCeilingTheAudioIsOnlyDelayed)
{
    struct Case { const char* name; double rate; int block; int latency; float burst; };
    // The latency: sixteen samples of reconstruction ahead plus the 1 ms attack.
    for (const auto& c : { Case { "48 kHz, 512", fs, 512, 63, 0.0f }, Case { "48 kHz, 1", fs, 1, 63, 0.0f },
                           Case { "44.1 kHz, 37", 44100.0, 37, 59, 0.0f }, Case { "96 kHz, 512, after a burst", 96000.0, 512, 111, 4.0f } })
    {
        ndsp::TruePeakLimiter lim;
        lim.prepare (c.rate, 2, 0.9660509f, 0.06);
        EXPECT_EQ (lim.latencySamples(), c.latency) << c.name;

        // A burst far over the ceiling, then two seconds for the release.
        if (c.burst > 0.0f)
        {
            auto loud = toBuffer (concat (noise ((int) (0.1 * c.rate), c.burst, 8), silence ((int) (2.0 * c.rate))), 2);
            forEachBlock (loud, c.block, [&] (auto& block) { lim.process (block); });
        }

        // A 1 kHz tone at -1 dBTP and quiet noise, in the two channels.
        const int n = (int) (0.5 * c.rate);
        const auto left = sine (1000.0, c.rate, n, 0.89f), right = noise (n, 0.3f, 6);
        auto b = stereo (left, right);
        forEachBlock (b, c.block, [&] (auto& block) { lim.process (block); });
        int mismatches = 0;
        const int skip = c.burst > 0.0f ? 0 : c.latency;   // after the burst the delay line holds its silent tail
        for (int i = skip; i < n; ++i)
        {
            const float inL = i >= c.latency ? left[(size_t) (i - c.latency)] : 0.0f;
            const float inR = i >= c.latency ? right[(size_t) (i - c.latency)] : 0.0f;
            mismatches += b.getSample (0, i) != inL || b.getSample (1, i) != inR ? 1 : 0;
        }
        EXPECT_EQ (mismatches, 0) << c.name;
        EXPECT_EQ (lim.getGain(), 1.0f) << c.name;
    }
}

// One gain for both channels, falling in a straight line over the attack
// ahead of the peak: the quiet channel keeps its distance and nothing before
// the attack is touched.
TEST (TruePeakLimiter, LinkedGainRampsDownAheadOfThePeak)
{
    ndsp::TruePeakLimiter lim;
    lim.prepare (fs, 2, 0.5f, 0.06);
    const int n = 4800, at = 2400;
    // A 200 Hz tone at 0.25 with one cycle at 1.0 around `at`.
    Signal tone = sine (200.0, fs, n, 0.25f);
    for (int i = at - 120; i < at + 120; ++i)
        tone[(size_t) i] *= 4.0f;
    auto b = stereo (tone, scaled (tone, -20.0f));
    forEachBlock (b, 512, [&] (auto& block) { lim.process (block); });

    const int latency = lim.latencySamples();
    const int attack = latency - ndsp::TruePeakLimiter::halfTaps + 1;
    int firstTouched = -1;
    for (int i = latency; i < n; ++i)
    {
        const float in = tone[(size_t) (i - latency)];
        if (std::abs (in) < 1e-3f)
            continue;
        const float gainL = b.getSample (0, i) / in;
        const float gainR = b.getSample (1, i) / (in * std::pow (10.0f, -1.0f));
        ASSERT_NEAR (gainL, gainR, 1e-5f) << "at " << i;
        if (firstTouched < 0 && gainL < 1.0f)
            firstTouched = i - latency;
    }
    // The loud cycle first goes over 0.5 between its samples 20 and 21
    // (at - 100): the gain starts down one attack ahead of that.
    EXPECT_GE (firstTouched, at - 100 - attack - 1);
    EXPECT_LE (firstTouched, at - 100 - attack + 2);
    EXPECT_LE (truePeakDb (channel (b, 0)), 20.0f * std::log10 (0.5f) + 0.05f);
}

TEST (CorrelationMeter, ReadsTheRelationOfTheFirstTwoChannels)
{
    const auto a = noise (9600, 0.5f, 1);
    const auto b = noise (9600, 0.5f, 2);
    struct Case { const char* name; juce::AudioBuffer<float> block; int prepared; float expected, tolerance; };
    const Case cases[] = {
        { "identical", stereo (a, a), 2, 1.0f, 1e-4f },
        { "inverted", stereo (a, negated (a)), 2, -1.0f, 1e-4f },
        { "independent", stereo (a, b), 2, 0.0f, 0.1f },
        { "mono block", toBuffer (a, 1), 2, 1.0f, 0.0f },
        { "mono meter", stereo (a, negated (a)), 1, 1.0f, 0.0f },
    };
    for (auto c : cases)
    {
        ndsp::CorrelationMeter m;
        m.prepare (fs, c.prepared);
        forEachBlock (c.block, 512, [&] (auto& block) { m.process (block); });
        EXPECT_NEAR (m.getCorrelation(), c.expected, c.tolerance) << c.name;
    }
}

TEST (DisplayRing, KeepsTheNewestChannelAverage)
{
    auto ring = std::make_unique<ndsp::DisplayRing>();
    Signal ramp (20000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;
    auto b = stereo (ramp, silence (20000));   // average = ramp / 2
    forEachBlock (b, 333, [&] (auto& block) { ring->push (block); });
    EXPECT_EQ (ring->writeCount(), 20000u);

    std::vector<float> latest (100);
    ring->copyLatest (latest.data(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ (latest[(size_t) i], 0.5f * (float) (19900 + i)) << i;
}

// The write counter wraps after 2^32 samples (about a day at 48 kHz): a copy
// just before and just after the wrap reads the same newest samples.
TEST (DisplayRing, CopyAcrossTheCounterWrapStaysInOrder)
{
    static std::array<std::atomic<float>, ndsp::DisplayRing::size> ring;
    for (int i = 0; i < ndsp::DisplayRing::size; ++i)
        ring[(size_t) i].store ((float) i);
    struct Case { uint32_t writeIndex; float first, last; };
    const Case cases[] = { { 84u, 14420.0f, 83.0f },                       // 2^32 + 84 samples written
                           { 0xFFFFFFF0u, 16384.0f - 16.0f - 2048.0f, 16383.0f - 16.0f },
                           { 0u, 14336.0f, 16383.0f } };
    for (const auto& c : cases)
    {
        std::vector<float> dst (2048, -1.0f);
        ndsp::DisplayRing::copyLatest (ring.data(), c.writeIndex, dst.data(), 2048);
        EXPECT_EQ (dst.front(), c.first) << c.writeIndex;
        EXPECT_EQ (dst.back(), c.last) << c.writeIndex;
        for (size_t i = 1; i < dst.size(); ++i)
            ASSERT_EQ (dst[i], dst[i - 1] == 16383.0f ? 0.0f : dst[i - 1] + 1.0f) << c.writeIndex << " at " << i;
    }
}

TEST (BypassRefill, HoldsTheDryPathThenFadesToTheProcessedSignal)
{
    ndsp::BypassRefill refill;
    refill.prepare (fs, 512, 2);
    EXPECT_FALSE (refill.resume (100));   // no bypass before
    EXPECT_FALSE (refill.isActive());

    refill.markBypassed();
    EXPECT_TRUE (refill.resume (100));
    Signal out;
    for (int block = 0; block < 3 && refill.isActive(); ++block)
    {
        auto dry = toBuffer (Signal (512, 1.0f), 2);
        auto copy = refill.copyDry (dry);
        ASSERT_EQ (copy.getNumChannels(), 2);
        auto wet = toBuffer (silence (512), 2);
        refill.blend (wet);
        const auto c = channel (wet, 1);
        out.insert (out.end(), c.begin(), c.end());
    }
    EXPECT_FALSE (refill.isActive());
    // 100 samples of dry, a 10 ms (480-sample) ramp without a step, then wet.
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ (out[i], 1.0f) << i;
    for (size_t i = 100; i < 580; ++i)
        ASSERT_NEAR (out[i], 1.0f - (float) (i - 99) / 480.0f, 1e-5f) << i;
    for (size_t i = 580; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
}

TEST (OutputStages, ProcessDoesNotAllocate)
{
    ndsp::StereoWidener w;
    ndsp::SafetyLimiter lim;
    ndsp::TruePeakLimiter truePeakLimiter;
    ndsp::CorrelationMeter m;
    auto ring = std::make_unique<ndsp::DisplayRing>();
    ndsp::BypassRefill refill;
    w.prepare (fs, 2);
    lim.prepare (fs);
    truePeakLimiter.prepare (fs, 2, 0.5f, 0.06);
    m.prepare (fs, 2);
    refill.prepare (fs, 512, 2);
    auto b = toBuffer (noise (512, 2.0f), 2);

    AllocationGuard guard;
    refill.markBypassed();
    refill.resume (64);
    auto dry = refill.copyDry (b);
    w.process (b, 1.0f);
    lim.process (b);
    truePeakLimiter.process (b);
    m.process (b);
    ring->push (b);
    refill.blend (b);
    EXPECT_TRUE (guard.clean()) << guard.describe();
    EXPECT_EQ (dry.getNumSamples(), 512);
}

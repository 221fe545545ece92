// One bad sample or parameter value, fed to each block of the kit: the block
// recovers by the next block, its readings recover, and setters keep their range.
#include "dsp/BeatStages.h"
#include "dsp/Denoiser.h"
#include "dsp/Loudness.h"
#include "dsp/Meters.h"
#include "dsp/Oversampling.h"
#include "dsp/PitchTime.h"
#include "dsp/PlateReverb.h"
#include "dsp/Repair.h"
#include "dsp/Saturator.h"
#include "dsp/SpeakerSim.h"
#include "dsp/Tone.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
// Serves both as the size given to the stages whose prepare asks for one and as the length the
// tests feed per call.
constexpr int blockSize = 512;

// A block of the kit behind one process call, prepared for stereo at fs.
struct Kit
{
    const char* name;
    // Calling make builds and prepares a new instance and returns its process call. Tests call it
    // once per case, so state spoiled by one bad value cannot carry over into the next.
    std::function<std::function<void (juce::AudioBuffer<float>&)>()> make;
};

// Hides the differing types and signatures of the stages behind one callable. prepare runs once,
// right here; process runs at each later call on the same instance.
template <typename T, typename Prepare, typename Process>
std::function<void (juce::AudioBuffer<float>&)> hold (Prepare&& prepare, Process&& process)
{
    // Shared ownership, because std::function needs a copyable target. Copies of the returned
    // callable therefore drive one and the same block, which lives as long as the last of them.
    auto block = std::make_shared<T>();
    prepare (*block);
    return [block, process] (juce::AudioBuffer<float>& b) { process (*block, b); };
}

const std::vector<Kit>& kitBlocks()
{
    // Built on first use and kept, but it holds only recipes; no stage exists until make is
    // called. The settings switch the effects on so that a bad sample reaches their memory: with a
    // feedback of 0.6, a NaN left in the modulated delay's loop would come round again for good,
    // as NaN times anything is NaN. The oversampler gets an empty callback, so its own path is
    // what is tested.
    static const std::vector<Kit> blocks {
        { "de-hummer", [] { return hold<ndsp::DeHummer> ([] (auto& d) { d.prepare (fs, 2); d.setDepth (1.0f); }, [] (auto& d, auto& b) { d.process (b); }); } },
        { "repairer", [] { return hold<ndsp::Repairer> ([] (auto& r) { r.prepare (fs, 2); r.setAmounts (1.0f, 1.0f); }, [] (auto& r, auto& b) { r.process (b); }); } },
        { "denoiser", [] { return hold<ndsp::Denoiser> ([] (auto& d) { d.prepare (2); d.amount = 1.0f; d.strength = 2.0f; d.floorGain = 0.1f; }, [] (auto& d, auto& b) { d.process (b); }); } },
        { "band cut", [] { return hold<ndsp::DynamicBandCut> ([] (auto& c) { c.prepare (fs, 2); c.setBand (3600.0f, 1.3f); c.setAmount (1.0f); }, [] (auto& c, auto& b) { c.process (b); }); } },
        { "de-esser", [] { return hold<ndsp::DeEsser> ([] (auto& d) { d.prepare (fs, 2); d.setAmount (1.0f); }, [] (auto& d, auto& b) { d.process (b); }); } },
        { "exciter", [] { return hold<ndsp::Exciter> ([] (auto& e) { e.prepare (fs, 2); e.setFrequency (3000.0f); e.setAmount (1.0f); }, [] (auto& e, auto& b) { e.process (b); }); } },
        { "saturator", [] { return hold<ndsp::Saturator> ([] (auto& s) { s.prepare (fs); s.curve = 1; s.setDrive (4.0f, 1.0f); }, [] (auto& s, auto& b) { s.process (b); }); } },
        { "plate", [] { return hold<ndsp::PlateReverb> ([] (auto& p) { p.prepare (fs, 2, blockSize); p.setShimmer (0.5f); }, [] (auto& p, auto& b) { p.process (b); }); } },
        { "pitch shifter", [] { return hold<ndsp::PitchShifter> ([] (auto& p) { p.prepare (fs, 2); p.setSemitones (7.0f); }, [] (auto& p, auto& b) { p.process (b, 0.5f); }); } },
        { "modulated delay", [] { return hold<ndsp::ModDelay> ([] (auto& d) { d.prepare (fs, 2); d.setDelayMs (20.0f); d.setDepthMs (3.0f); d.setRate (1.0f); d.setFeedback (0.6f); d.setMix (0.5f); }, [] (auto& d, auto& b) { d.process (b); }); } },
        { "808 stage", [] { return hold<ndsp::Eight08> ([] (auto& e) { e.prepare (fs, 2, blockSize); e.setLowBoost (1.0f); e.setSub (1.0f); e.setDrive (1.0f); }, [] (auto& e, auto& b) { e.process (b); }); } },
        { "feel engine", [] { return hold<ndsp::FeelEngine> ([] (auto& f) { f.prepare (fs, 2); f.setAmount (1.0f); }, [] (auto& f, auto& b) { f.process (b); }); } },
        { "speaker sim", [] { return hold<ndsp::SpeakerSim> ([] (auto& s) { s.prepare (fs, 2); }, [] (auto& s, auto& b) { s.process (b, 3.0f); }); } },
        { "oversampler", [] { return hold<ndsp::OverSampler> ([] (auto& o) { o.prepare (fs, blockSize, 2); o.setHq (true); }, [] (auto& o, auto& b) { o.process (b, [] (juce::dsp::AudioBlock<float>&) {}); }); } },
        { "latency-matched dry", [] { return hold<ndsp::LatencyMatchedDry> ([] (auto& d) { d.prepare (fs, 2); }, [] (auto& d, auto& b) { d.process (b, 300, true); }); } },
    };
    return blocks;
}

juce::AudioBuffer<float> music (int numSamples)
{
    // The channels carry different material, so a result taken from the wrong channel does not
    // pass for the right one.
    auto left = mix (sine (220.0, fs, numSamples, 0.3f), sine (4000.0, fs, numSamples, 0.1f));
    auto right = mix (sine (330.0, fs, numSamples, 0.3f), noise (numSamples, 0.05f, 5));
    juce::AudioBuffer<float> b (2, numSamples);
    b.copyFrom (0, 0, left.data(), numSamples);
    b.copyFrom (1, 0, right.data(), numSamples);
    return b;
}

// The caller keeps start + length within the buffer. The range lets a test skip the block that
// holds the bad sample; an empty range counts as finite.
bool finite (const juce::AudioBuffer<float>& b, int start, int length)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

// All three are needed because they slip past different checks: NaN fails every ordered
// comparison, while an infinity compares normally and turns into NaN later, for instance when
// subtracted from itself.
constexpr float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };
} // namespace

TEST (Guard, TheScanFindsEveryNonFiniteValueAtEveryPlaceAndNothingElse)
{
    // Lengths around the vector widths and the scan's groups of four vectors,
    // so every lane, every group and the tails after them are hit.
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // NaNs come with either sign and in the signaling form, so a scan that matches one particular
    // bit pattern is not enough.
    const float bad[] = { inf, -inf, nan, -nan, std::numeric_limits<float>::signaling_NaN() };
    // The hard neighbours of the bad values: the largest floats have an exponent just one step
    // below that of infinity, and the smallest denormal and negative zero have unusual bits yet
    // are finite.
    const float good[] = { std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(), -0.0f, 1.0f };
    // For example, with eight floats to a vector, a length of 77 makes two groups of 32, one
    // single vector and a tail of 5, and the value visits each place in turn.
    for (int n = 1; n <= 77; ++n)
        for (int at = 0; at < n; ++at)
        {
            for (const float g : good)
            {
                // The filler is finite, so a hit here could only be a false alarm on g.
                std::vector<float> x ((size_t) n, 0.25f);
                x[(size_t) at] = g;
                ASSERT_FALSE (ndsp::anyNonFinite (x.data(), n)) << g << " at " << at << " of " << n;
            }
            for (const float b : bad)
            {
                std::vector<float> x ((size_t) n, 0.25f);
                x[(size_t) at] = b;
                // The plain scan goes first, since silenceNonFinite overwrites the value. That
                // call must report that it found something, put zero in its place and leave a
                // buffer the scan accepts.
                ASSERT_TRUE (ndsp::anyNonFinite (x.data(), n)) << b << " at " << at << " of " << n;
                ASSERT_TRUE (ndsp::silenceNonFinite (x.data(), n));
                EXPECT_EQ (x[(size_t) at], 0.0f);
                EXPECT_FALSE (ndsp::anyNonFinite (x.data(), n));
            }
        }
    // A length of zero must return false without touching the pointer, which is null here.
    EXPECT_FALSE (ndsp::anyNonFinite (nullptr, 0));
}

TEST (Guard, OneBadSampleInOneChannelLeavesEveryBlockFiniteFromTheNextBlockOn)
{
    // 60 blocks of 512 samples make 0.64 s, long enough to tell a stage that recovers from one
    // that stays spoiled or silent.
    const int numBlocks = 60;
    for (const auto& kit : kitBlocks())
        for (float bad : badValues)
        {
            auto process = kit.make();
            auto audio = music (numBlocks * blockSize);
            // Sample 1636, inside block 3: three good blocks fill the stage's memory first, and
            // the bad value arrives away from the block's edge.
            audio.setSample (0, 3 * blockSize + 100, bad);
            // Created after the stage and the music, both of which allocate, so only processing is
            // counted, including the handling of the bad sample.
            AllocationGuard guard;
            forEachBlock (audio, blockSize, [&] (auto& b) { process (b); });
            EXPECT_TRUE (guard.clean()) << kit.name;
            // Checking starts at sample 2048, the first of block 4. What comes out of block 3
            // itself is left open.
            EXPECT_TRUE (finite (audio, 4 * blockSize, (numBlocks - 4) * blockSize)) << kit.name << ", bad sample " << bad;
            // A stage that muted itself for good would pass the finite check, so the last ten
            // blocks must still carry sound. The right channel is used, which never received the
            // bad sample.
            EXPECT_GT (rmsDb (channel (audio, 1), (size_t) (numBlocks - 10) * blockSize), -60.0f) << kit.name << ": audio carries on";
        }
}

TEST (Guard, MetersRecoverFromABadSample)
{
    for (float bad : badValues)
    {
        ndsp::LufsMeter lufs;
        ndsp::TruePeakMeter truePeak;
        ndsp::LoudnessMatcher matcher;
        lufs.prepare (fs, 2);
        truePeak.prepare (fs, 2);
        matcher.prepare (fs, 2);
        // Short-term loudness looks back 3 s and the signal lasts 4 s, so the bad sample at about
        // 0.02 s has long left the window. It can spoil the final reading only by sticking in the
        // meter's state.
        auto audio = music ((int) (4 * fs));
        audio.setSample (0, 1000, bad);
        forEachBlock (audio, blockSize, [&] (auto& b) {
            lufs.process (b);
            truePeak.process (b);
            matcher.measureInput (b);
            matcher.updateRatio (b);
        });
        // This also catches NaN, because a comparison with NaN is false and the expectation fails.
        EXPECT_GT (lufs.getShortTerm(), -30.0f) << bad;
        EXPECT_TRUE (std::isfinite (lufs.getMomentary())) << bad;
        // Here the whole signal goes through in one call instead of in blocks, and the returned
        // peak is tested. The upper limit rejects NaN and plus infinity but would let minus
        // infinity through, which is why the finite check follows.
        EXPECT_LT (truePeak.process (audio), 1.0f) << bad;   // dBTP, the music peaks near -7
        EXPECT_TRUE (std::isfinite (truePeak.process (audio))) << bad;
    }
}

TEST (Guard, HumReadingDoesNotStickAfterABadSample)
{
    ndsp::DeHummer d;
    d.prepare (fs, 2);
    d.setDepth (1.0f);
    // Nearly 6 s of music follow the bad sample, giving the hum estimate time to settle again.
    auto audio = music ((int) (6 * fs));
    audio.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    forEachBlock (audio, blockSize, [&] (auto& b) { d.process (b); });
    // A reading stuck at NaN fails here too, since NaN is not less than 0.2. The value is read
    // through load because it is atomic.
    EXPECT_LT (d.humRatio.load(), 0.2f) << "no hum in the music";
}

TEST (Guard, SettersIgnoreNonFiniteValuesAndClampToTheirRange)
{
    // Each case renders music through a block set up twice: once with a bad
    // call on top of good settings and once with what that call must amount
    // to; the two renders must be equal.
    struct Case
    {
        const char* name;
        // The flag changes only the setup; prepare, the shared settings and the process call are
        // the same for both renders.
        std::function<std::function<void (juce::AudioBuffer<float>&)> (bool bad)> make;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two kinds of expectation appear. An out-of-range number must act like the limit: damping 1.5
    // like 1.0, feedback 3 like 0.95, exciter amount 5 like 1. A NaN must change nothing, so it
    // follows the good calls and the value set before has to survive; where no good call comes
    // first, as with the plate's decay, the value in force after prepare has to.
    const std::vector<Case> cases {
        { "plate size NaN", [=] (bool bad) { return hold<ndsp::PlateReverb> ([=] (auto& p) { p.prepare (fs, 2, blockSize); p.setSize (0.5f); if (bad) p.setSize (nan); }, [] (auto& p, auto& b) { p.process (b); }); } },
        { "plate damping 1.5", [=] (bool bad) { return hold<ndsp::PlateReverb> ([=] (auto& p) { p.prepare (fs, 2, blockSize); p.setDamping (bad ? 1.5f : 1.0f); }, [] (auto& p, auto& b) { p.process (b); }); } },
        { "plate decay, predelay, width NaN", [=] (bool bad) { return hold<ndsp::PlateReverb> ([=] (auto& p) { p.prepare (fs, 2, blockSize); if (bad) { p.setDecay (nan); p.setPredelayMs (nan); p.setWidth (nan); p.setDamping (nan); p.setShimmer (nan); } }, [] (auto& p, auto& b) { p.process (b); }); } },
        { "delay time NaN", [=] (bool bad) { return hold<ndsp::ModDelay> ([=] (auto& d) { d.prepare (fs, 2); d.setDelayMs (20.0f); d.setMix (0.5f); if (bad) { d.setDelayMs (nan); d.setDepthMs (nan); d.setRate (nan); d.setFeedback (nan); d.setMix (nan); } }, [] (auto& d, auto& b) { d.process (b); }); } },
        { "delay feedback 3", [=] (bool bad) { return hold<ndsp::ModDelay> ([=] (auto& d) { d.prepare (fs, 2); d.setDelayMs (20.0f); d.setMix (0.5f); d.setFeedback (bad ? 3.0f : 0.95f); }, [] (auto& d, auto& b) { d.process (b); }); } },
        { "de-esser amount 2", [=] (bool bad) { return hold<ndsp::DeEsser> ([=] (auto& d) { d.prepare (fs, 2); d.setAmount (bad ? 2.0f : 1.0f); }, [] (auto& d, auto& b) { d.process (b); }); } },
        { "band cut amount NaN", [=] (bool bad) { return hold<ndsp::DynamicBandCut> ([=] (auto& c) { c.prepare (fs, 2); c.setBand (3600.0f, 1.3f); c.setAmount (0.5f); if (bad) { c.setAmount (nan); c.setBand (nan, nan); c.setThreshold (nan); } }, [] (auto& c, auto& b) { c.process (b); }); } },
        { "exciter amount 5", [=] (bool bad) { return hold<ndsp::Exciter> ([=] (auto& e) { e.prepare (fs, 2); e.setAmount (bad ? 5.0f : 1.0f); if (bad) e.setFrequency (nan); }, [] (auto& e, auto& b) { e.process (b); }); } },
        { "saturator NaN", [=] (bool bad) { return hold<ndsp::Saturator> ([=] (auto& s) { s.prepare (fs); s.setDrive (3.0f, 0.5f); if (bad) s.setDrive (nan, nan); }, [] (auto& s, auto& b) { s.process (b); }); } },
        { "repairer NaN", [=] (bool bad) { return hold<ndsp::Repairer> ([=] (auto& r) { r.prepare (fs, 2); r.setAmounts (0.5f, 0.5f); if (bad) r.setAmounts (nan, nan); }, [] (auto& r, auto& b) { r.process (b); }); } },
        { "808 NaN", [=] (bool bad) { return hold<ndsp::Eight08> ([=] (auto& e) { e.prepare (fs, 2, blockSize); e.setSub (0.5f); e.setDrive (0.5f); if (bad) { e.setSub (nan); e.setDrive (nan); e.setTune (nan); e.setLowBoost (nan); e.setCrossover (nan); } }, [] (auto& e, auto& b) { e.process (b); }); } },
        { "shifter NaN", [=] (bool bad) { return hold<ndsp::PitchShifter> ([=] (auto& p) { p.prepare (fs, 2); p.setSemitones (5.0f); if (bad) p.setSemitones (nan); }, [] (auto& p, auto& b) { p.process (b, 1.0f); }); } },
    };

    for (const auto& c : cases)
    {
        // The music is made once and copied, so both renders start from identical samples and a
        // difference can only come from the setup.
        auto good = music ((int) fs), bad = good;
        auto runGood = c.make (false), runBad = c.make (true);
        forEachBlock (good, blockSize, [&] (auto& b) { runGood (b); });
        forEachBlock (bad, blockSize, [&] (auto& b) { runBad (b); });
        // Must come before the comparison: NaN is unequal even to itself, so a spoiled render
        // would otherwise show up as a puzzling mismatch. Being an assertion, it also ends the
        // test, and later cases do not run.
        ASSERT_TRUE (finite (bad, 0, bad.getNumSamples())) << c.name;
        // Samples are compared exactly. Even a slight shift in a setting, too small to hear,
        // counts as the bad call having had an effect.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channel (bad, ch), channel (good, ch)) << c.name << ", ch " << ch;
    }
}

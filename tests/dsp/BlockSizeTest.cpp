/*
 * Runs a range of audio processors over the same stereo speech signal, cut into blocks of
 * different lengths, and compares the results. A table of factories builds each processor already
 * prepared and set up, wrapped as a function that processes one buffer in place. The test renders
 * the whole input once per block length with a newly made processor, then measures how far the
 * other renders stray from the first. Renders are compared with each other and not with the input,
 * so a processor's own delay or tone change does not count as a difference.
 */
#include "dsp/Denoiser.h"
#include "dsp/Dynamics.h"
#include "dsp/OutputStages.h"
#include "dsp/Repair.h"
#include "dsp/Saturator.h"
#include "dsp/SpeakerSim.h"
#include "dsp/StereoBiquad.h"
#include "dsp/Tone.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// A block prepared and set up, as a function that processes one block.
using Stage = std::function<void (juce::AudioBuffer<float>&)>;

struct Case
{
    const char* name;
    // A factory and not a finished stage, because processors carry state: each render needs one
    // with no history.
    std::function<Stage()> make;
};

// std::function needs a copyable callable. Capturing a shared_ptr by value meets that, keeps the
// processor alive after the factory returns, and lets copies of a Stage work on the same state.
template <typename Block>
std::shared_ptr<Block> shared()
{
    return std::make_shared<Block>();
}

// Settings should stay away from neutral: a processor that does nothing matches itself at any
// block length and proves nothing.
const Case cases[] = {
    { "leveller",
      [] {
          auto c = shared<ndsp::KneeCompressor>();
          auto level = shared<ndsp::WindowPeakTracker>();
          c->prepare (fs, 6.0f, 160.0f);
          c->setCurve (0.0f, 4.0f, 10.0f, 6.0f);
          // 512 / 48000 is about 0.0107, the length in seconds of 512 samples at fs. It stays
          // fixed whatever block length the test passes.
          level->prepare (fs, 512.0 / 48000.0, 0.3, 1.5, -60.0f, -30.0f);
          // Captures both objects, so the tracker's state lasts from block to block along with the
          // compressor's.
          return Stage ([c, level] (auto& b) { c->processFollowing (b, *level, 12.0f, -45.0f, -6.0f); });
      } },
    { "second-order filter",
      [] {
          auto f = shared<ndsp::StereoBiquad>();
          *f->state = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (fs, 20.0f, 0.707f);
          return Stage ([f] (auto& b) { f->process (b, 2); });
      } },
    { "denoiser",
      [] {
          auto d = shared<ndsp::Denoiser>();
          d->prepare (2);
          d->amount = 0.5f;
          d->strength = 1.5f;
          d->floorGain = 0.1f;
          return Stage ([d] (auto& b) { d->process (b); });
      } },
    { "repairer",
      [] {
          auto r = shared<ndsp::Repairer>();
          r->prepare (fs, 2);
          r->setAmounts (0.6f, 0.6f);
          return Stage ([r] (auto& b) { r->process (b); });
      } },
    { "de-hummer",
      [] {
          auto h = shared<ndsp::DeHummer>();
          h->prepare (fs, 2);
          h->setDepth (0.8f);
          return Stage ([h] (auto& b) { h->process (b); });
      } },
    { "band cut",
      [] {
          auto c = shared<ndsp::DynamicBandCut>();
          c->prepare (fs, 2);
          c->setAmount (0.8f);
          return Stage ([c] (auto& b) { c->process (b); });
      } },
    { "de-esser",
      [] {
          auto d = shared<ndsp::DeEsser>();
          d->prepare (fs, 2);
          d->setAmount (0.8f);
          return Stage ([d] (auto& b) { d->process (b); });
      } },
    { "exciter",
      [] {
          auto e = shared<ndsp::Exciter>();
          e->prepare (fs, 2);
          e->setAmount (0.8f);
          return Stage ([e] (auto& b) { e->process (b); });
      } },
    { "saturator",
      [] {
          auto s = shared<ndsp::Saturator>();
          s->prepare (fs);
          s->setDrive (3.0f, 0.5f);
          return Stage ([s] (auto& b) { s->process (b); });
      } },
    { "safety limiter",
      [] {
          auto l = shared<ndsp::SafetyLimiter>();
          l->prepare (fs, 0.25f);
          return Stage ([l] (auto& b) { l->process (b); });
      } },
    { "speaker simulator",
      [] {
          auto s = shared<ndsp::SpeakerSim>();
          s->prepare (fs, 2);
          return Stage ([s] (auto& b) { s->process (b, 2.0f); });
      } },
};
} // namespace

// Every level-dependent block of the kit gives the same output whether the
// host passes 32, 512 or 4096 samples at a time.
TEST (BlockSize, LevelDependentBlocksGiveTheSameOutputForAnyBlockSize)
{
    const auto voice = speech (fs);
    // Without a voice there is nothing to compare, so the test reports itself skipped instead of
    // passing on empty buffers.
    if (voice.empty())
        GTEST_SKIP() << "espeak-ng is not available";
    // Loud, noisy and clipped, so every detector has something to act on.
    const auto left = clipped (withNoise (scaled (voice, 6.0f), -45.0f), 0.9f);
    // Differs from the left in level, noise and clipping, so the two channels do not carry the
    // same signal.
    const auto right = withNoise (voice, -50.0f, 3);
    juce::AudioBuffer<float> input (2, (int) left.size());
    input.copyFrom (0, 0, left.data(), (int) left.size());
    input.copyFrom (1, 0, right.data(), (int) right.size());

    for (const auto& c : cases)
    {
        std::vector<juce::AudioBuffer<float>> renders;
        // 512 comes first because renders[0] is the reference; the failure message below also
        // relies on this order to name the block length.
        for (int block : { 512, 32, 4096 })
        {
            auto stage = c.make();
            // Processing overwrites the buffer, so each render works on its own copy.
            auto audio = input;
            forEachBlock (audio, block, stage);
            renders.push_back (std::move (audio));
        }
        for (size_t i = 1; i < renders.size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto a = channel (renders[0], ch), b = channel (renders[i], ch);
                Signal difference (a.size());
                for (size_t k = 0; k < a.size(); ++k)
                    difference[k] = a[k] - b[k];
                // The limit is relative to the reference: 120 dB down is a millionth of its RMS
                // amplitude, so a channel at -20 dB allows a difference below -140 dB. That leaves
                // room for rounding but not for gains that move at other moments.
                EXPECT_LT (rmsDb (difference), rmsDb (a) - 120.0f) << c.name << ", blocks of " << (i == 1 ? 32 : 4096) << ", ch " << ch;
            }
    }
}

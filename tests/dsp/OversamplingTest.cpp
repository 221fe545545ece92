/*
 * Feeds known signals through an oversampler, a convolver and a delayed dry path in host-sized
 * blocks, then compares the result with the input, with JUCE's own oversampling object or with a
 * plain loop. Processing is in place, so the tests keep a copy of the input to compare with. The
 * processors carry state from one block, and from one helper call, to the next; several tests rely
 * on this when they look for old audio after a switch or a reset. Noise serves for finding delays
 * and for exact comparison, sines for reading a level at one frequency. Where allocation is
 * checked, buffers are built before the guard, because building them allocates.
 */
#include "dsp/Oversampling.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
using Block = juce::dsp::AudioBlock<float>;

// Noise smoothed by a moving average: broadband enough to locate a delay,
// far below the oversampler's half-band edges.
Signal lowNoise (int numSamples, uint32_t seed = 4)
{
    // Eight samples more than asked for, so the window of the last output, which reads up to index
    // numSamples + 6, stays inside the noise.
    const auto n = noise (numSamples + 8, 0.5f, seed);
    Signal s ((size_t) numSamples);
    for (size_t i = 0; i < s.size(); ++i)
    {
        float sum = 0.0f;
        for (size_t k = 0; k < 8; ++k)
            sum += n[i + k];
        s[i] = sum / 8.0f;
    }
    return s;
}

// Takes the buffer by value, so the caller's input survives for the comparison. The oversampler
// and the stage are used by reference: two calls in a row act as one continuous stream, with the
// filter tails of the first running into the second.
template <typename Stage>
juce::AudioBuffer<float> runOversampled (ndsp::OverSampler& os, juce::AudioBuffer<float> buffer, Stage&& stage, int blockSize = 512)
{
    forEachBlock (buffer, blockSize, [&] (auto& block) { os.process (block, stage); });
    return buffer;
}

const auto identity = [] (Block&) {};

// A second-order low-pass the owner designs for the rate its stage runs at.
struct LowPassStage
{
    // One filter per channel, indexed by the block's channel number, so the stage takes two
    // channels at most.
    std::array<juce::dsp::IIR::Filter<float>, 2> filters;
    double designedFor = 0.0;

    LowPassStage()
    {
        for (auto& f : filters)
        {
            // Starts as a second-order pass-through (b0 = a0 = 1, the rest 0). The order matters:
            // reset() sizes the filter's state from it, and design() later swaps in other
            // second-order values without another reset.
            f.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
            f.reset();
        }
    }

    void design (double rate)
    {
        designedFor = rate;
        // The new values are written into the coefficient objects the filters already hold, so the
        // filters keep their state across a redesign.
        const auto c = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (rate, 2000.0f);
        for (auto& f : filters)
            *f.coefficients = c;
    }

    // Runs at whatever rate the block has. The corner is right only if design() was last called
    // with that same rate.
    void operator() (Block& block)
    {
        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
            for (size_t i = 0; i < block.getNumSamples(); ++i)
                block.setSample ((int) ch, (int) i, filters[ch].processSample (block.getSample ((int) ch, (int) i)));
    }
};
} // namespace

TEST (OverSampler, HqRunsTheStageAtFourTimesTheRateWithTheObjectsLatency)
{
    ndsp::OverSampler os;
    os.prepare (fs, 512, 2);
    ASSERT_TRUE (os.hasSelected());
    EXPECT_EQ (os.activeFactor(), 4);

    // Counts what the stage is given over all blocks: 4 x 9600 = 38400. The last host block has
    // only 384 samples (9600 = 18 x 512 + 384), so a short block must be raised fourfold too.
    size_t stageSamples = 0;
    auto counting = [&] (Block& b) { stageSamples += b.getNumSamples(); };
    const auto input = toBuffer (lowNoise (9600), 2);
    const auto out = runOversampled (os, input, counting);
    EXPECT_EQ (stageSamples, (size_t) 4 * 9600);

    // JUCE's object for the same stages reports the integer-compensated
    // latency; the audio must agree with it.
    juce::dsp::Oversampling<float> reference (2);
    reference.setUsingIntegerLatency (true);
    // Each stage takes a transition width and a stopband level for the way up, then a pair for the
    // way down. These figures must match the ones the oversampler uses, or the two latencies need
    // not agree. The second stage can be wider because at its higher rate the images lie further
    // from the audio.
    reference.addOversamplingStage (ndsp::OverSampler::Oversampling::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    reference.addOversamplingStage (ndsp::OverSampler::Oversampling::filterHalfBandPolyphaseIIR, 0.10f, -80.0f, 0.12f, -65.0f);
    reference.initProcessing (512);
    const int latency = os.latencySamples();
    EXPECT_EQ (latency, (int) std::lround (reference.getLatencyInSamples()));
    EXPECT_GT (latency, 0);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (delayBetween (channel (input, ch), channel (out, ch), 64), latency) << ch;

    // A tone passes at its level.
    ndsp::OverSampler tone;
    tone.prepare (fs, 512, 1);
    const auto sineOut = runOversampled (tone, toBuffer (sine (1000.0, fs, 9600, 0.5f)), identity);
    EXPECT_NEAR (goertzelDb (channel (sineOut, 0), 1000.0, fs, 4800), 20.0f * std::log10 (0.5f), 0.05f);
}

TEST (OverSampler, EcoRunsTheStageAtTheBaseRateWithoutLatency)
{
    ndsp::OverSampler os;
    os.prepare (fs, 512, 2);
    // True because HQ is on after a plain prepare, so this call is a change.
    EXPECT_TRUE (os.setHq (false));
    EXPECT_FALSE (os.hasSelected());
    EXPECT_EQ (os.activeFactor(), 1);
    EXPECT_EQ (os.latencySamples(), 0);

    // Full-band noise will do here, unlike in the HQ test: with no filter in the path even the
    // highest frequencies must come back exactly.
    const auto input = toBuffer (noise (4000, 0.5f), 2);
    // 333 does not divide 4000, so the run ends on a block of 4 samples.
    const auto out = runOversampled (os, input, [] (Block& b) { b.multiplyBy (0.5f); }, 333);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Halving a float is exact at these levels, so the comparison can ask for equality instead
        // of a tolerance.
        auto expected = channel (input, ch);
        for (auto& x : expected)
            x *= 0.5f;
        EXPECT_EQ (channel (out, ch), expected) << ch;
    }
}

TEST (OverSampler, FlagChangesReportTheNewRateForTheStage)
{
    // The owner redesigns its stage whenever setHq reports a change, so a 2 kHz
    // low-pass keeps its corner whichever rate it runs at.
    for (bool startHq : { false, true })
    {
        // The flag is set before prepare, so both starting states are covered, and it must survive
        // the prepare that follows.
        ndsp::OverSampler os;
        os.setHq (startHq);
        os.prepare (fs, 512, 1);
        LowPassStage stage;
        stage.design (os.activeRate());

        // The opposite state comes first and the starting state second, which makes each first
        // setHq call below a real change.
        for (bool hq : { ! startHq, startHq })
        {
            // The first call reports the change, the repeat reports none. An owner can therefore
            // call setHq for each block and redesign only on true.
            EXPECT_TRUE (os.setHq (hq));
            EXPECT_FALSE (os.setHq (hq));
            stage.design (os.activeRate());
            EXPECT_DOUBLE_EQ (stage.designedFor, hq ? 4 * fs : fs);

            // At the corner a second-order low-pass reads -3.01 dB, two octaves below it about 0
            // dB. A design left over from the other rate misses by far more than the 0.3 dB
            // allowed: made for 48 kHz but run at 192 kHz its corner moves to 8 kHz, and 2 kHz
            // reads about 0 dB; the other way round it falls to 500 Hz.
            for (auto [hz, expectedDb] : { std::pair { 2000.0, -3.01f }, std::pair { 500.0, 0.0f } })
            {
                const auto out = runOversampled (os, toBuffer (sine (hz, fs, 9600, 0.5f)), std::ref (stage));
                EXPECT_NEAR (goertzelDb (channel (out, 0), hz, fs, 4800) - 20.0f * std::log10 (0.5f), expectedDb, 0.3f)
                    << hz << " Hz, hq " << hq << ", prepared with hq " << startHq;
            }
        }
    }
}

TEST (OverSampler, ReturningToHqDoesNotReplayOldAudio)
{
    ndsp::OverSampler os;
    os.prepare (fs, 512, 1);
    // Loud noise leaves its tail in the 4x filters. The silence after it runs with HQ off, at
    // factor 1, so it does not push that tail out of the 4x path; anything still held there would
    // sound in the first samples after the return to HQ.
    runOversampled (os, toBuffer (noise (4096, 0.9f)), identity);
    os.setHq (false);
    runOversampled (os, toBuffer (silence (4096)), identity);
    os.setHq (true);
    const auto out = runOversampled (os, toBuffer (silence (1024)), identity);
    EXPECT_LT (peakDb (channel (out, 0)), -150.0f);
}

TEST (OverSampler, LongBlocksOddBuffersAndNoPrepare)
{
    const auto input = toBuffer (lowNoise (3000), 2);

    // The reference gets blocks of exactly its prepared size, so nothing has to be split.
    ndsp::OverSampler reference;
    reference.prepare (fs, 64, 2);
    const auto expected = runOversampled (reference, input, identity, 64);

    // Host blocks longer than the prepared size go through in pieces.
    ndsp::OverSampler os;
    os.prepare (fs, 64, 2);
    // 1000 = 15 x 64 + 40, so the host blocks cannot be cut along the reference's 64-sample grid
    // all the way. Equality to the bit shows that the result does not depend on where the stream
    // is cut.
    const auto out = runOversampled (os, input, identity, 1000);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (channel (out, ch), channel (expected, ch)) << ch;

    // Channels beyond the prepared ones are left alone.
    ndsp::OverSampler mono;
    // Zero channels are prepared, yet the stage is expected to see one: the count is raised to at
    // least 1.
    mono.prepare (fs, 512, 0);
    auto wide = toBuffer (noise (512, 0.5f), 3);
    const auto before = wide;
    int stageChannels = 0;
    // The stage clears all it is given, so a further channel that reached it would come back
    // silent and fail the comparison below.
    mono.process (wide, [&] (Block& b) { stageChannels = (int) b.getNumChannels(); b.clear(); });
    EXPECT_EQ (stageChannels, 1);
    for (int ch = 1; ch < 3; ++ch)
        EXPECT_EQ (channel (wide, ch), channel (before, ch)) << ch;

    // A block with no channels and one with no samples: in both cases the stage must not be called
    // at all.
    juce::AudioBuffer<float> noChannels (0, 64), noSamples (2, 0);
    bool ran = false;
    mono.process (noChannels, [&] (Block&) { ran = true; });
    mono.process (noSamples, [&] (Block&) { ran = true; });
    EXPECT_FALSE (ran);

    // Before prepare there is no object: the stage runs at the base rate.
    ndsp::OverSampler unprepared;
    EXPECT_EQ (unprepared.latencySamples(), 0);
    size_t seen = 0;
    auto b = toBuffer (silence (100));
    unprepared.process (b, [&] (Block& block) { seen = block.getNumSamples(); });
    EXPECT_EQ (seen, (size_t) 100);
}

TEST (OverSampler, FilterTypeAndEcoFactorChosenAtPrepare)
{
    // The four set-ups the products use: each selected path runs its stage at
    // its factor, and the audio's delay is the latency it reports.
    using OS = ndsp::OverSampler::Oversampling;
    struct Case
    {
        ndsp::OverSampler::FilterType type;
        int ecoFactor;
        // The factor that results from the one asked for. In the last case 3 is not offered and
        // falls back to 1, the base rate.
        int expectedEcoFactor;
    };
    const Case cases[] = {
        { OS::filterHalfBandPolyphaseIIR, 1, 1 },
        { OS::filterHalfBandPolyphaseIIR, 2, 2 },
        { OS::filterHalfBandFIREquiripple, 1, 1 },
        { OS::filterHalfBandFIREquiripple, 2, 2 },
        { OS::filterHalfBandFIREquiripple, 3, 1 },
    };
    const auto input = toBuffer (lowNoise (9600), 2);
    for (const auto& c : cases)
    {
        ndsp::OverSampler os;
        os.prepare (fs, 512, 2, c.type, c.ecoFactor);
        // Read while HQ is selected, then compared again in both states: the HQ latency must not
        // depend on the path in use.
        const int hqLatency = os.hqLatencySamples();
        for (bool hq : { true, false })
        {
            os.setHq (hq);
            EXPECT_EQ (os.activeFactor(), hq ? 4 : c.expectedEcoFactor);
            // With HQ off an object is in use only for eco factor 2; factor 1 runs the stage
            // directly on the host's block.
            EXPECT_EQ (os.hasSelected(), hq || c.expectedEcoFactor == 2);
            size_t stageSamples = 0;
            const auto out = runOversampled (os, input, [&] (Block& b) { stageSamples += b.getNumSamples(); });
            // For example 4 x 9600 = 38400 samples with HQ on and 2 x 9600 = 19200 on the eco path
            // with factor 2.
            EXPECT_EQ (stageSamples, (size_t) os.activeFactor() * 9600) << c.type << " hq " << hq;
            EXPECT_EQ (delayBetween (channel (input, 0), channel (out, 0), 128), os.latencySamples()) << c.type << " hq " << hq;
            EXPECT_EQ (os.hqLatencySamples(), hqLatency);
        }
        // The loop above ended with HQ off, so the latency read here belongs to the eco path.
        if (c.ecoFactor == 2)
        {
            EXPECT_GT (os.latencySamples(), 0);
        }
    }

    // The FIR 4x reports its 59.5 samples rounded by integer compensation.
    ndsp::OverSampler fir;
    fir.prepare (fs, 512, 2, OS::filterHalfBandFIREquiripple);
    EXPECT_EQ (fir.latencySamples(), 61);
}

TEST (OverSampler, CascadesComputeWhatTheFrameworksStagesDo)
{
    // The same stages in the framework's object, fed the same blocks (odd
    // lengths included) around the same nonlinear stage: equal sample for
    // sample, for both filter types, stereo and mono.
    using OS = ndsp::OverSampler::Oversampling;
    // The tanh creates harmonics above the base band, so the filters on the way down have
    // something to remove and a difference in them shows.
    const auto drive = [] (Block& b) {
        for (size_t ch = 0; ch < b.getNumChannels(); ++ch)
            for (size_t i = 0; i < b.getNumSamples(); ++i)
                b.getChannelPointer (ch)[i] = std::tanh (3.0f * b.getChannelPointer (ch)[i]);
    };
    struct Case
    {
        ndsp::OverSampler::FilterType type;
        int stages;
        int channels;
    };
    const Case cases[] = {
        { OS::filterHalfBandFIREquiripple, 1, 2 }, { OS::filterHalfBandFIREquiripple, 2, 2 },
        { OS::filterHalfBandFIREquiripple, 2, 1 }, { OS::filterHalfBandPolyphaseIIR, 1, 2 },
        { OS::filterHalfBandPolyphaseIIR, 2, 2 },  { OS::filterHalfBandPolyphaseIIR, 2, 1 },
    };
    for (const auto& c : cases)
    {
        juce::dsp::Oversampling<float> reference ((size_t) c.channels);
        reference.setUsingIntegerLatency (true);
        reference.addOversamplingStage (c.type, 0.05f, -90.0f, 0.06f, -75.0f);
        if (c.stages > 1)
            reference.addOversamplingStage (c.type, 0.10f, -80.0f, 0.12f, -65.0f);
        reference.initProcessing (512);
        reference.reset();

        ndsp::OverSampler os;
        // Eco factor 2 gives a one-stage cascade next to the two-stage HQ one, so the flag on the
        // next line picks the number of stages to compare.
        os.prepare (fs, 512, c.channels, c.type, 2);
        os.setHq (c.stages > 1);
        const auto label = ::testing::Message() << c.type << ", " << c.stages << " stages, " << c.channels << " channels";
        EXPECT_EQ (os.latencySamples(), (int) std::lround (reference.getLatencyInSamples())) << label;

        auto ours = toBuffer (noise (9000, 0.7f, 4), c.channels);
        // Copied before any processing, since both sides work in place on their own buffer.
        auto theirs = ours;
        int start = 0;
        // The lengths add up to 2427 samples, well inside the 9000 in the buffers. Only that part
        // has been processed, so the comparison further down stops at `start`.
        for (const int n : { 512, 1, 77, 512, 300, 511, 2, 512 })
        {
            // Both blocks are views into the long buffers, so the results stay there for the
            // comparison at the end.
            juce::AudioBuffer<float> a (ours.getArrayOfWritePointers(), c.channels, start, n);
            os.process (a, drive);
            juce::dsp::AudioBlock<float> b (theirs.getArrayOfWritePointers(), (size_t) c.channels, (size_t) start, (size_t) n);
            // `up` points into the reference's own memory. The stage must change it in place
            // before processSamplesDown, which reads that memory and writes the result back into
            // b.
            auto up = reference.processSamplesUp (b);
            drive (up);
            reference.processSamplesDown (b);
            start += n;
        }
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < start; ++i)
                ASSERT_EQ (ours.getSample (ch, i), theirs.getSample (ch, i)) << label << ", channel " << ch << " at " << i;
    }
}

TEST (OverSampler, IirCascadeIsTheSameInEitherVectorWidth)
{
    // The allpass kernels' AVX copy (where the processor has it) against the
    // plain one: every section count the designs give, stereo and mono, odd
    // block lengths.
    const std::vector<ndsp::HalfBandIirCascade::StageSpec> designs[] = {
        { { 0.05f, -90.0f, 0.06f, -75.0f }, { 0.10f, -80.0f, 0.12f, -65.0f } },
        { { 0.01f, -120.0f, 0.02f, -110.0f } },
        { { 0.2f, -40.0f, 0.3f, -30.0f } },
    };
    for (const auto& stages : designs)
        for (const int channels : { 2, 1 })
        {
            ndsp::HalfBandIirCascade plain, wide;
            plain.prepare (channels, stages, 512);
            wide.prepare (channels, stages, 512);
            // Only this cascade is switched over; the other keeps the setting that prepare left it
            // with. The call comes after prepare, so the choice applies to the prepared cascade.
            plain.useWideVectors (false);
            auto a = toBuffer (noise (3000, 0.7f, 5), channels);
            auto b = a;
            int start = 0;
            for (const int n : { 512, 1, 77, 512, 300, 511, 2, 512 })
            {
                // Each cascade has its own buffer and sees the same blocks in the same order, so
                // their states should stay equal throughout.
                for (auto [cascade, buffer] : { std::pair { &plain, &a }, std::pair { &wide, &b } })
                {
                    Block block (buffer->getArrayOfWritePointers(), (size_t) channels, (size_t) start, (size_t) n);
                    auto up = cascade->processSamplesUp (block);
                    // Written into the raised block itself, because processSamplesDown gets only
                    // the output block and takes its input from the cascade's own memory.
                    for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
                        for (size_t i = 0; i < up.getNumSamples(); ++i)
                            up.getChannelPointer (ch)[i] = std::tanh (2.0f * up.getChannelPointer (ch)[i]);
                    cascade->processSamplesDown (block);
                }
                start += n;
            }
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (channel (a, ch), channel (b, ch)) << stages.size() << " stages, " << channels << " channels";
        }
}

TEST (OverSampler, PairedTapSumsAreTheSameInEitherVectorWidth)
{
    // The half-band stages' sums on 4-lane and (where the processor has
    // them) 8-lane vectors, against the plain loop: every length from one
    // sample past a whole vector block, every tap count the stages use.
    const auto x = noise (4200, 0.9f, 12);
    const auto taps = noise (30, 0.5f, 13);
    for (const int numTaps : { 30, 20, 13, 9, 1 })
        for (const int n : { 1, 3, 4, 7, 8, 15, 16, 31, 32, 33, 63, 64, 77, 96, 191, 512, 1024, 2048 })
        {
            // Distance from the first to the last sample under the filter. With 30 taps h is 59:
            // tap 0 pairs samples i and i + 59, tap 29 the two middle ones, i + 29 and i + 30.
            // With one tap h is 1, a pair of neighbours.
            const int h = 2 * numTaps - 1;
            std::vector<float> plain ((size_t) n), narrow ((size_t) n), wide ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                // The order of additions is part of the expected result. Float sums round
                // differently in another order, so a vector version must add the taps in this
                // order for each output to match to the bit.
                float s = 0.0f;
                for (int j = 0; j < numTaps; ++j)
                    s += (x[(size_t) (i + j)] + x[(size_t) (i + h - j)]) * taps[(size_t) j];
                plain[(size_t) i] = s;
            }
            ndsp::pairedTapSums (x.data(), h, taps.data(), numTaps, narrow.data(), n, false);
            ndsp::pairedTapSums (x.data(), h, taps.data(), numTaps, wide.data(), n, true);
            EXPECT_EQ (narrow, plain) << numTaps << " taps, " << n << " samples";
            EXPECT_EQ (wide, plain) << numTaps << " taps, " << n << " samples";
        }
}

TEST (OverSampler, SwitchingToAnEcoObjectDoesNotReplayOldAudio)
{
    ndsp::OverSampler os;
    // Eco factor 2 gives the eco path filters of its own, which can hold a tail just as the HQ
    // ones can.
    os.prepare (fs, 512, 1, ndsp::OverSampler::Oversampling::filterHalfBandFIREquiripple, 2);
    os.setHq (false);
    // The noise fills the eco filters, the silence then goes through the HQ path, and the switch
    // back must not bring out what the eco filters were left with.
    runOversampled (os, toBuffer (noise (4096, 0.9f)), identity);
    os.setHq (true);
    runOversampled (os, toBuffer (silence (4096)), identity);
    os.setHq (false);
    const auto out = runOversampled (os, toBuffer (silence (1024)), identity);
    EXPECT_LT (peakDb (channel (out, 0)), -150.0f);
}

TEST (OverSampler, ProcessAndSwitchingDoNotAllocate)
{
    ndsp::OverSampler os;
    os.prepare (fs, 512, 2);
    // Built before the guard starts, as its own allocation would otherwise count.
    auto buffer = toBuffer (noise (512, 0.5f), 2);

    AllocationGuard guard;
    // HQ is already on, so the first round only processes; the other two switch down and up again,
    // each followed by a block.
    for (bool hq : { true, false, true })
    {
        os.setHq (hq);
        os.process (buffer, [] (Block& b) { b.multiplyBy (0.9f); });
    }
    EXPECT_TRUE (guard.clean()) << guard.describe();
}

//==============================================================================
namespace
{
// Processes the whole stream block by block, giving the loader thread time
// until the output departs from the input (the response is installed).
// Returns the first sample after the crossfade (0.05 s later), or -1 when the
// response never arrived.
// Streams `input` through the convolver once the response (an impulse of
// `gain` at `delay` samples) is in place. `probe` holds at least blockSize
// samples; it is allocated by the caller so this can run under an allocation
// guard. Returns the first sample from which the output is fully the response's,
// or -1 when it never got installed.
int streamUntilInstalled (ndsp::Convolver& c, const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& buffer,
                          int blockSize, juce::AudioBuffer<float>& probe, int delay, float gain)
{
    // A background thread installs the response, and the framework may build
    // more than one engine on the way. Keep feeding the same block, as a host
    // keeps calling, for up to 10 s of wall-clock time until the output is
    // exactly what the response makes of that repeating block.
    const int channels = input.getNumChannels();
    // Wraps the caller's memory. For the few channels used here JUCE keeps the pointer list inside
    // the object, so this view allocates nothing under the guard.
    juce::AudioBuffer<float> current (probe.getArrayOfWritePointers(), channels, 0, blockSize);
    bool installed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! installed && std::chrono::steady_clock::now() < deadline)
    {
        // The last round's output replaced the input, so the block is filled afresh each time.
        for (int ch = 0; ch < channels; ++ch)
            current.copyFrom (ch, 0, input, ch, 0, blockSize);
        c.process (current);
        float error = 0.0f;
        for (int i = 0; i < blockSize; ++i)
        {
            // The same block is repeated, so what came before its start is its own end. With a
            // delay of 10 and a block of 512, output 3 comes from input (3 - 10 + 512) % 512 =
            // 505. This needs a delay no longer than the block.
            const float expected = gain * input.getSample (0, (i - delay + blockSize) % blockSize);
            error = std::max (error, std::abs (current.getSample (0, i) - expected));
        }
        // The input must not be silent and the response must not be a plain unit impulse at 0: in
        // either case the untouched pass-through would already match and count as installed.
        installed = error < 1e-4f;
        if (! installed)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    if (! installed)
        return -1;

    // Only now does the caller's own stream run, in place and from its first sample. The last
    // block may be shorter: 96000 samples in blocks of 512 leave 256.
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        c.process (block);
    }
    // Past the response's reach into the probe block that came before.
    return std::max (delay, 1);
}

// A mono response with one non-zero sample, so convolving with it delays by `delay` and scales by
// `gain`, both easy to measure. The delay must lie below the length, hence the longer response for
// a delay of 700.
juce::AudioBuffer<float> delayResponse (int delay, float gain, int length = 64)
{
    return toBuffer (impulse (length, delay, gain));
}
} // namespace

TEST (Convolver, PassesThroughUntilAResponseIsLoaded)
{
    const auto input = toBuffer (noise (2048, 0.5f), 2);

    ndsp::Convolver unprepared;
    // A response given before prepare is not kept: isLoaded stays false and the audio passes
    // unchanged.
    unprepared.load (delayResponse (10, 0.5f));
    EXPECT_FALSE (unprepared.isLoaded());
    auto a = input;
    unprepared.process (a);
    EXPECT_EQ (channel (a, 0), channel (input, 0));

    ndsp::Convolver c;
    c.prepare (fs, 512, 2);
    // One response without samples, one without channels. Neither counts as loaded, so the output
    // must still equal the input to the bit.
    c.load (juce::AudioBuffer<float> (1, 0));
    c.load (juce::AudioBuffer<float> (0, 64));
    EXPECT_FALSE (c.isLoaded());
    auto b = input;
    c.process (b);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (channel (b, ch), channel (input, ch)) << ch;
}

TEST (Convolver, LoadedResponseShapesTheOutput)
{
    struct Case
    {
        const char* name;
        int preparedBlock, hostBlock, channels;
    };
    // Host blocks longer than the prepared size are convolved in pieces.
    for (const auto& c : { Case { "stereo", 512, 512, 2 }, Case { "long host blocks", 128, 1000, 2 },
                           Case { "mono", 256, 256, 1 } })
    {
        ndsp::Convolver conv;
        conv.prepare (fs, c.preparedBlock, c.channels);

        {
            // Built before the guard and, being declared first, destroyed after it. Moving it in
            // hands over its memory instead of copying it.
            auto response = delayResponse (10, 0.5f);
            AllocationGuard guard;
            conv.load (std::move (response));
            EXPECT_TRUE (guard.clean()) << guard.describe() << " " << c.name;
        }
        EXPECT_TRUE (conv.isLoaded());

        const auto input = toBuffer (lowNoise ((int) (4 * fs)), c.channels);
        auto buffer = input;
        int settled = -1;
        // Allocated out here because the streaming below runs under the guard.
        juce::AudioBuffer<float> probe (c.channels, 2 * c.hostBlock);
        {
            // Installing the response and crossfading to it allocate and free nothing here.
            AllocationGuard guard;
            settled = streamUntilInstalled (conv, input, buffer, c.hostBlock, probe, 10, 0.5f);
            EXPECT_TRUE (guard.clean()) << guard.describe() << " " << c.name;
        }
        ASSERT_GE (settled, 0) << c.name << ": the response was never installed";

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto in = channel (input, ch), out = channel (buffer, ch);
            // Both tails start at the same sample, so the delay between them is still the
            // response's 10 samples.
            const Signal inTail (in.begin() + settled, in.begin() + settled + 8192);
            const Signal outTail (out.begin() + settled, out.begin() + settled + 8192);
            EXPECT_EQ (delayBetween (inTail, outTail, 40), 10) << c.name << " ch " << ch;
            // A gain of 0.5 is 20 log10 (0.5) = -6.02 dB. The response has one channel, so this
            // also shows that it is applied to each audio channel.
            EXPECT_NEAR (rmsDb (outTail, 100) - rmsDb (inTail, 100), -6.02f, 0.1f) << c.name << " ch " << ch;
        }
    }
}

TEST (Convolver, ChannelsStayApart)
{
    // The two channels share the transforms: each must still hear only itself.
    for (int silent : { 0, 1 })
    {
        ndsp::Convolver conv;
        conv.prepare (fs, 512, 2);
        // install, unlike load, needs no waiting loop: the response acts from the first block on.
        conv.install (delayResponse (10, 0.5f));
        juce::AudioBuffer<float> buffer (2, 48000);
        buffer.clear();
        const auto s = noise (48000, 0.5f);
        // The noise goes into the other channel: for silent = 0 that is channel 1. Both orders are
        // tried, as a leak could run one way only.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (1 - silent, i, s[(size_t) i]);
        forEachBlock (buffer, 512, [&] (auto& block) { conv.process (block); });
        const auto heard = channel (buffer, 1 - silent), quiet = channel (buffer, silent);
        EXPECT_EQ (delayBetween (s, heard, 40), 10) << "silent " << silent;
        // A limit rather than exact silence, which leaves room for rounding in the shared
        // transforms.
        EXPECT_LT (peakDb (quiet), -120.0f) << "silent " << silent;
    }
}

TEST (Convolver, IdenticalChannelsStayIdentical)
{
    // The same input in both channels gives the same output to the bit: from
    // the start, and again once a stretch that differed has left the response's reach.
    ndsp::Convolver conv;
    conv.prepare (fs, 512, 2);
    // The delay of 700 is longer than a 512-sample block, so the output depends on input from
    // earlier blocks.
    conv.install (delayResponse (700, 0.5f, 1024));
    const int n = 48000, differFrom = 12000, differTo = 18000;
    const auto s = noise (n, 0.5f), other = noise (n, 0.5f, 3);
    juce::AudioBuffer<float> buffer (2, n);
    for (int i = 0; i < n; ++i)
    {
        buffer.setSample (0, i, s[(size_t) i]);
        buffer.setSample (1, i, i >= differFrom && i < differTo ? other[(size_t) i] : s[(size_t) i]);
    }
    // 480 differs from the prepared 512, so the host's block edges drift against that size.
    forEachBlock (buffer, 480, [&] (auto& block) { conv.process (block); });
    const auto left = channel (buffer, 0), right = channel (buffer, 1);
    const auto same = [&] (int from, int to) { return Signal (left.begin() + from, left.begin() + to) == Signal (right.begin() + from, right.begin() + to); };
    EXPECT_TRUE (same (0, differFrom)) << "from the start";
    // The difference goes in at 12000 to 18000 and, 700 samples late, comes out at about 12700 to
    // 18700.
    EXPECT_FALSE (same (differFrom, differTo + 700)) << "while they differ";
    // The response is 1024 samples long; 4096 leaves a margin beyond that before equality to the
    // bit is asked for again.
    EXPECT_TRUE (same (differTo + 4096, n)) << "once the difference has passed";
    // The left channel carried s without a break, so its delay can be measured over the whole run.
    EXPECT_EQ (delayBetween (s, left, 800), 700);
}

TEST (Convolver, ProcessDoesNotAllocateAndLeavesExtraChannels)
{
    ndsp::Convolver conv;
    conv.prepare (fs, 512, 2);
    conv.load (delayResponse (0, 0.25f));

    const auto input = toBuffer (lowNoise ((int) (2 * fs)), 2);
    auto stream = input;
    juce::AudioBuffer<float> probe (2, 1024);
    // A delay of 0 is reported as 1, and only a response that never arrived gives -1, so any
    // result from 0 up will do.
    ASSERT_GE (streamUntilInstalled (conv, input, stream, 512, probe, 0, 0.25f), 0);

    // Three channels and one channel against the two prepared: the third must stay as it was, and
    // the mono block must still be convolved.
    auto wide = toBuffer (noise (512, 0.5f), 3);
    auto mono = toBuffer (noise (512, 0.5f, 9));
    const auto wideBefore = wide, monoBefore = mono;
    AllocationGuard guard;
    conv.process (wide);
    conv.process (mono);
    EXPECT_TRUE (guard.clean()) << guard.describe();
    EXPECT_EQ (channel (wide, 2), channel (wideBefore, 2));
    // A gain of 0.25 is -12.04 dB. With a delay of 0 each block can be compared directly with its
    // own input.
    EXPECT_NEAR (rmsDb (channel (wide, 1)) - rmsDb (channel (wideBefore, 1)), -12.04f, 0.1f);
    EXPECT_NEAR (rmsDb (channel (mono, 0)) - rmsDb (channel (monoBefore, 0)), -12.04f, 0.1f);
}

TEST (Convolver, InstalledResponseIsInPlaceFromTheFirstSampleAndSwitchesTheSameOnEveryRun)
{
    // An offline render: the response is put in place before the first
    // sample, switched half-way, and every run gives the same samples.
    const auto input = toBuffer (lowNoise ((int) fs), 2);
    // 24576 = 48 x 512, so the switch falls on the start of a block. The render compares block
    // starts with this value: a host block length that does not divide it would never switch.
    const int switchAt = 24576, blockSize = 512;
    const auto renderOnce = [&] (int hostBlock) {
        // A new convolver for each run, so nothing carries over and equal output means a
        // repeatable render.
        ndsp::Convolver conv;
        conv.prepare (fs, blockSize, 2);
        conv.install (delayResponse (10, 0.5f));
        auto buffer = input;
        for (int start = 0; start < buffer.getNumSamples(); start += hostBlock)
        {
            if (start == switchAt)
                conv.install (delayResponse (30, 0.25f));
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                            std::min (hostBlock, buffer.getNumSamples() - start));
            conv.process (block);
        }
        return buffer;
    };

    const auto first = renderOnce (blockSize);
    const auto fade = (size_t) std::lround (ndsp::Convolver::installFadeSeconds * fs);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto in = channel (input, ch), out = channel (first, ch);
        float before = 0.0f, after = 0.0f;
        // The first 10 samples are checked too: they must be near silence, because the response
        // delays from the start and no dry audio may pass before it.
        for (size_t i = 0; i < (size_t) switchAt; ++i)
            before = std::max (before, std::abs (out[i] - (i >= 10 ? 0.5f * in[i - 10] : 0.0f)));
        // The crossfade itself is left out. Only from its end on must the output be the second
        // response alone, 30 samples late at a quarter of the level.
        for (size_t i = (size_t) switchAt + fade; i < in.size(); ++i)
            after = std::max (after, std::abs (out[i] - 0.25f * in[i - 30]));
        EXPECT_LT (before, 1e-5f) << "ch " << ch << ": the first response from sample 0";
        EXPECT_LT (after, 1e-5f) << "ch " << ch << ": the second response once faded in";
    }

    const auto again = renderOnce (blockSize);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (channel (again, ch), channel (first, ch)) << "ch " << ch;
}

//==============================================================================
namespace
{
// Passes the same delay and bypass flag with each block. The buffer comes by value, so the
// caller's signal stays as the reference.
juce::AudioBuffer<float> runDry (ndsp::LatencyMatchedDry& dry, juce::AudioBuffer<float> buffer, int delay, bool bypassed, int blockSize)
{
    forEachBlock (buffer, blockSize, [&] (auto& block) { dry.process (block, delay, bypassed); });
    return buffer;
}
} // namespace

TEST (LatencyMatchedDry, BypassedOutputIsTheInputDelayedExactly)
{
    struct Case
    {
        double rate;
        int delay, expected;
    };
    // Requests out of range are clamped: -5 becomes 0, 20000 at 48 kHz becomes 16383 and 40000 at
    // 96 kHz becomes 32767. The limit grows with the rate, which is why 20000 is met in full at 96
    // kHz.
    const Case cases[] = {
        { fs, 0, 0 },           { fs, 1, 1 },           { fs, 1216, 1216 },     { fs, 16383, 16383 },
        { fs, 20000, 16383 },   { fs, -5, 0 },          { 44100.0, 16383, 16383 },
        { 96000.0, 20000, 20000 }, { 96000.0, 40000, 32767 }, { 192000.0, 60000, 60000 },
    };
    for (const auto& c : cases)
        for (int blockSize : { 1, 333, 512 })
        {
            if (blockSize == 1 && c.delay > 2000)
                continue; // same path as the others, just slow
            ndsp::LatencyMatchedDry dry;
            dry.prepare (c.rate, 2);
            // 3000 samples more than the delay, so the output holds delayed signal and not just
            // the silence before it.
            const auto s = noise (std::max (c.delay, 0) + 3000, 0.5f);
            const auto out = runDry (dry, toBuffer (s, 2), c.delay, true, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (channel (out, ch), delayed (s, c.expected))
                    << c.rate << " Hz, delay " << c.delay << ", block " << blockSize << ", ch " << ch;
        }
}

TEST (LatencyMatchedDry, RecordsWhileNotBypassedSoSwitchingKeepsTime)
{
    ndsp::LatencyMatchedDry dry;
    dry.prepare (fs, 1);
    const auto s = noise (6000, 0.5f);
    auto buffer = toBuffer (s);

    // Two views of one buffer, so the calls below form a single stream with the bypass switched on
    // at sample 3000.
    juce::AudioBuffer<float> first (buffer.getArrayOfWritePointers(), 1, 0, 3000);
    juce::AudioBuffer<float> second (buffer.getArrayOfWritePointers(), 1, 3000, 3000);
    // Without bypass the audio passes as it is, but it must still be recorded: the next call needs
    // it.
    dry.process (first, 1000, false);
    dry.process (second, 1000, true);

    const auto out = channel (buffer, 0);
    const auto expected = delayed (s, 1000);
    EXPECT_EQ (Signal (out.begin(), out.begin() + 3000), Signal (s.begin(), s.begin() + 3000));
    // The first bypassed sample, 3000, is input sample 2000, which came in during the block before
    // the switch.
    EXPECT_EQ (Signal (out.begin() + 3000, out.end()), Signal (expected.begin() + 3000, expected.end()));
}

TEST (LatencyMatchedDry, OddBuffers)
{
    ndsp::LatencyMatchedDry dry;
    dry.prepare (fs, 1);

    // Channels beyond the prepared one are untouched.
    auto wide = toBuffer (noise (100, 0.5f, 3), 2);
    // Copied before the call: these 100 samples are what the delay must give back further down.
    const auto a = channel (wide, 0);
    dry.process (wide, 50, false);

    // A block without channels still advances time.
    juce::AudioBuffer<float> noChannels (0, 50);
    // Time stands at 100 before this block and at 150 after it, although there is no audio to
    // record.
    dry.process (noChannels, 150, true);

    auto b = toBuffer (silence (100));
    // The block starts at time 150, so a delay of 150 reads from time 0 and returns the first
    // block whole. Had the empty block not counted, the output would begin 50 samples too early,
    // ahead of anything recorded.
    dry.process (b, 150, true);
    EXPECT_EQ (channel (b, 0), a);

    // Nothing to check afterwards: the call only has to return.
    juce::AudioBuffer<float> noSamples (1, 0);
    dry.process (noSamples, 10, true);

    ndsp::LatencyMatchedDry unprepared;
    auto c = toBuffer (noise (64));
    const auto before = channel (c, 0);
    // Without prepare there is no history to read, so the input passes unchanged even though
    // bypass is on.
    unprepared.process (c, 10, true);
    EXPECT_EQ (channel (c, 0), before);
}

TEST (LatencyMatchedDry, ResetSilencesTheHistoryAndProcessDoesNotAllocate)
{
    ndsp::LatencyMatchedDry dry;
    dry.prepare (fs, 2);
    // Fills the history with 4000 samples of noise; with bypass off they are only recorded.
    runDry (dry, toBuffer (noise (4000, 0.5f), 2), 0, false, 512);
    dry.reset();

    auto buffer = toBuffer (silence (512), 2);
    AllocationGuard guard;
    // Without the reset this would read from 1216 samples back, positions 2784 to 3295 of the
    // noise, and the block would be loud.
    dry.process (buffer, 1216, true);
    EXPECT_TRUE (guard.clean()) << guard.describe();
    EXPECT_LT (peakDb (channel (buffer, 0)), -150.0f);
}

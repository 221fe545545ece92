/*
 * Checks three tone processors: a dynamic band cut, a de-esser and an exciter. The helpers build a
 * processor, set it up, send a signal through in blocks and return the output, for the first two
 * together with the reduction reported after the last block. The tests compare that report with
 * the level actually lost, and check that deeper settings cut or add more without inverting the
 * signal. Others demand bit-equal results between mono and paired channels, between fresh and
 * re-prepared instances, and at zero amount. Odd rates, block sizes and channel counts come last.
 */
#include "dsp/Tone.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <random>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// Flat-spectrum noise between two frequencies: equal-amplitude sines at random
// phases, 20 Hz apart, scaled to the given RMS.
Signal bandNoise (double lowHz, double highHz, int numSamples, float rms, double rate = fs)
{
    // The fixed seed gives the same phases on each run, so the measured levels do not vary from
    // run to run.
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> phase (0.0, juce::MathConstants<double>::twoPi);
    Signal s ((size_t) numSamples, 0.0f);
    int count = 0;
    for (double f = lowHz; f <= highHz; f += 20.0, ++count)
    {
        const auto tone = sine (f, rate, numSamples, 1.0f, phase (rng));
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += tone[i];
    }
    // Sines of amplitude 1 at different frequencies add up to an RMS of sqrt (count / 2), which
    // this gain undoes. From 6 to 10 kHz there are 201 sines, so an RMS of 0.15 needs a gain of
    // about 0.015. At least one sine is required, as a count of 0 would divide by zero.
    const float gain = rms * std::sqrt (2.0f / (float) count);
    for (auto& x : s)
        x *= gain;
    return s;
}

// Correlation of two signals over a range: negative when one is the other inverted.
double correlation (const Signal& a, const Signal& b, size_t start)
{
    // The result is normalised to between -1 and 1, so level does not matter. The tiny term in the
    // root turns silence into 0 instead of 0 / 0. The second signal must be at least as long as
    // the first.
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = start; i < a.size(); ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (aa * bb + 1e-30);
}

// Level of the sibilance region alone: the input or output run through a steep
// high-pass (four cascaded 2 kHz sections), so a voice-range tone drops out.
Signal highBandOf (const Signal& s)
{
    // Designed for 48 kHz, so the signal must be at that rate. Each section falls by 12 dB per
    // octave, and four of them push a 300 Hz tone down by roughly 130 dB.
    auto coeffs = juce::dsp::IIR::Coefficients<float>::makeHighPass (fs, 2000.0);
    std::array<juce::dsp::IIR::Filter<float>, 4> filters;
    Signal out (s);
    for (auto& f : filters)
    {
        f.coefficients = coeffs;
        f.reset();
        for (auto& x : out)
            x = f.processSample (x);
    }
    return out;
}

// The first output channel, and the reduction as it stood after the last block.
struct BandCutRun
{
    Signal out;
    float reductionDb;
};

// Sends the signal, copied to each channel, through a fresh band cut centred on 3.6 kHz with a
// threshold of 0.1. The amount is set again before each block, which must not disturb the running
// state.
BandCutRun bandCut (const Signal& in, float amount, int channels = 2)
{
    ndsp::DynamicBandCut b;
    b.prepare (fs, channels);
    b.setBand (3600.0f, 1.3f);
    b.setThreshold (0.1f);
    auto buffer = toBuffer (in, channels);
    forEachBlock (buffer, 512, [&] (auto& block) {
        b.setAmount (amount);
        b.process (block);
    });
    return { channel (buffer, 0), b.reductionDb.load() };
}
} // namespace

TEST (DynamicBandCut, CutAtTheCentreIsWhatItReports)
{
    struct Case
    {
        float amount, amplitude;
    };
    // From a barely-over-threshold 5 % cut to the full band share.
    const Case cases[] = { { 0.0f, 0.15f }, { 0.5f, 0.15f }, { 1.0f, 0.15f }, { 0.0f, 1.0f }, { 1.0f, 0.17f } };
    for (const auto& c : cases)
    {
        const auto in = sine (3600.0, fs, (int) fs, c.amplitude);
        const auto r = bandCut (in, c.amount);
        // Measures the second half second only, when the envelope has settled and the reduction
        // holds steady.
        const size_t tail = 24000;
        const float measured = goertzelDb (r.out, 3600.0, fs, tail) - goertzelDb (in, 3600.0, fs, tail);
        // Requires a real cut, because a processor that did nothing and reported 0 dB would pass
        // the comparison below.
        EXPECT_LT (r.reductionDb, -0.2f) << c.amount << " " << c.amplitude;
        EXPECT_NEAR (measured, r.reductionDb, 0.25f) << c.amount << " " << c.amplitude;
    }

    // The worked case: a band envelope peaking at threshold + 0.05 at amount 0
    // removes 5 % (about -0.45 dB). The 1 ms attack keeps the envelope about 5 %
    // under the peaks of a 3.6 kHz tone.
    const auto r = bandCut (sine (3600.0, fs, (int) fs, 0.1583f), 0.0f);
    // 0.1583 less 5 % is about 0.150, which is 0.05 over the threshold, and 20 log10 (0.95) is
    // about -0.446 dB.
    EXPECT_NEAR (r.reductionDb, -0.45f, 0.05f);
}

TEST (DynamicBandCut, DeeperWithAmountAndNeverInverted)
{
    // A loud band-centre tone drives the cut to its limit at every amount.
    const auto in = sine (3600.0, fs, (int) fs, 0.8f);
    const size_t tail = 24000;
    float previous = 1.0f;
    for (float amount : { 0.0f, 0.25f, 0.5f, 0.75f, 0.95f })
    {
        const auto r = bandCut (in, amount);
        const float level = goertzelDb (r.out, 3600.0, fs, tail) - goertzelDb (in, 3600.0, fs, tail);
        // Starting from 1 dB, the first amount only has to stay below 0.5 dB; each later one must
        // cut over 0.5 dB deeper than the one before.
        EXPECT_LT (level, previous - 0.5f) << amount;
        // A level reading has no sign, so a band removed more than once over would look like a
        // milder cut. The correlation would turn negative and reveal it.
        EXPECT_GT (correlation (in, r.out, tail), 0.99) << "the band keeps its polarity at " << amount;
        EXPECT_NEAR (level, r.reductionDb, 0.25f) << amount;
        previous = level;
    }
}

TEST (DynamicBandCut, MonoBufferRunsTheMonoPathAndExtraChannelsAreUntouched)
{
    const auto in = mix (sine (3600.0, fs, 9600, 0.5f), noise (9600, 0.1f));
    const auto mono = bandCut (in, 0.7f, 1);

    ndsp::DynamicBandCut stereo;
    stereo.prepare (fs, 2);
    stereo.setBand (3600.0f, 1.3f);
    stereo.setThreshold (0.1f);
    stereo.setAmount (0.7f);
    auto one = toBuffer (in, 1);
    auto three = toBuffer (in, 3);
    // Runs all 9600 samples in one call, while bandCut() used blocks of 512 on an instance
    // prepared for one channel. Equal output means neither the block size nor the prepared channel
    // count matters.
    stereo.process (one);
    EXPECT_EQ (channel (one, 0), mono.out);

    // The mono pass advanced the state of the first channel, so both must return to the same start
    // before equal inputs can give equal outputs.
    stereo.reset();
    stereo.process (three);
    EXPECT_EQ (channel (three, 2), in);
    EXPECT_EQ (channel (three, 0), channel (three, 1));
}

//==============================================================================
namespace
{
struct DeEssRun
{
    Signal in, out;
    float reductionDb;
};

// Runs a fresh de-esser over the signal, copied to each channel, and sets the amount before each
// block. The reported reduction is that of the last block, so a signal should end in the state to
// be measured.
DeEssRun deEss (const Signal& in, float amount, int channels = 2, double rate = fs)
{
    ndsp::DeEsser d;
    d.prepare (rate, channels);
    auto buffer = toBuffer (in, channels);
    forEachBlock (buffer, 512, [&] (auto& block) {
        d.setAmount (amount);
        d.process (block);
    });
    return { in, channel (buffer, 0), d.reductionDb.load() };
}
} // namespace

TEST (DeEsser, SibilantBurstIsReducedByWhatItReports)
{
    // A voice-range tone with a 6-10 kHz burst in its second half.
    const int n = (int) fs;
    const auto voice = sine (300.0, fs, n, 0.3f);
    const auto burst = concat (silence (n / 2), bandNoise (6000.0, 10000.0, n / 2, 0.15f));
    const auto in = mix (voice, burst);
    // The burst begins at 0.5 s; measuring from 0.6 to 0.95 s leaves out its onset, while the
    // de-esser is still reacting.
    const size_t start = (size_t) (0.6 * fs), length = (size_t) (0.35 * fs);

    float previous = 0.0f;
    for (float amount : { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f })
    {
        const auto r = deEss (in, amount);
        // The 300 Hz tone has an RMS of about 0.21 against 0.15 for the burst, so without the
        // high-pass it would hide much of the reduction.
        const float measured = rmsDb (highBandOf (r.out), start, length) - rmsDb (highBandOf (in), start, length);
        // Each step of 0.2 in the amount must take off over 1 dB more than the last, and the first
        // step over 1 dB from the untouched input.
        EXPECT_LT (measured, previous - 1.0f) << amount;
        EXPECT_NEAR (measured, r.reductionDb, 1.0f) << amount;
        EXPECT_NEAR (goertzelDb (r.out, 300.0, fs, start, length), goertzelDb (in, 300.0, fs, start, length), 0.1f) << "voice kept at " << amount;
        previous = measured;
    }
}

TEST (DeEsser, TonesInTheBandsAreCutDeeperWithAmountAndNeverTurnedOver)
{
    // Where the two bands overlap (around 8 kHz) their removed shares must not
    // add up to more than the signal.
    const size_t tail = 24000;
    // One tone near each band centre, 6.5 and 10.5 kHz, and two in the overlap between them.
    for (double frequency : { 6500.0, 8000.0, 8500.0, 10500.0 })
    {
        const auto in = sine (frequency, fs, (int) fs, 0.5f);
        float previous = 0.0f;
        for (float amount : { 0.1f, 0.4f, 0.7f, 1.0f })
        {
            const auto r = deEss (in, amount);
            const float measured = goertzelDb (r.out, frequency, fs, tail) - goertzelDb (in, frequency, fs, tail);
            // The comparison starts at 0 dB, so even the smallest amount has to cut something.
            EXPECT_LT (measured, previous) << frequency << " at " << amount;
            // Phase-shifted by the other band, but never turned over.
            EXPECT_GT (correlation (in, r.out, tail), 0.3) << frequency << " at " << amount;
            previous = measured;
        }
    }
}

TEST (DeEsser, LeavesSignalsWithoutSibilanceAlone)
{
    // Loud, but nothing near 6.5 or 10.5 kHz: the sibilance weight stays 0.
    const auto in = mix (sine (200.0, fs, (int) fs, 0.6f), sine (900.0, fs, (int) fs, 0.3f));
    const auto r = deEss (in, 1.0f);
    // Exactly zero, not merely small: loud signals without sibilance must not open the cut at all.
    EXPECT_EQ (r.reductionDb, 0.0f);
    EXPECT_NEAR (rmsDb (r.out, 4800), rmsDb (in, 4800), 0.01f);
}

//==============================================================================
TEST (ToneBlocks, ZeroAmountsAreBitExact)
{
    // Holds plenty of energy where both processors work, so an unchanged output can only come from
    // the zero amount.
    const auto in = mix (bandNoise (5000.0, 12000.0, 9600, 0.3f), sine (300.0, fs, 9600, 0.4f));

    const auto r = deEss (in, 0.0f);
    EXPECT_EQ (r.out, in) << "de-esser";
    EXPECT_EQ (r.reductionDb, 0.0f);

    ndsp::Exciter e;
    e.prepare (fs, 2);
    e.setFrequency (9000.0f);
    e.setAmount (0.0f);
    auto buffer = toBuffer (in, 2);
    e.process (buffer);
    EXPECT_EQ (channel (buffer, 0), in) << "exciter";
    EXPECT_EQ (channel (buffer, 1), in) << "exciter";
}

namespace
{
// `buffer` (one or two channels) through an exciter with these settings, in
// blocks of blockSize.
juce::AudioBuffer<float> excited (juce::AudioBuffer<float> buffer, double rate, float frequency, float amount,
                                  int blockSize = 512)
{
    // The buffer arrives by value and is returned processed, so callers can reuse their input. The
    // exciter is prepared for as many channels as the buffer has.
    ndsp::Exciter e;
    e.prepare (rate, buffer.getNumChannels());
    e.setFrequency (frequency);
    e.setAmount (amount);
    forEachBlock (buffer, blockSize, [&] (auto& block) { e.process (juce::dsp::AudioBlock<float> (block)); });
    return buffer;
}

Signal excite (const Signal& in, float amount, double rate, float frequency = 9000.0f)
{
    return channel (excited (toBuffer (in), rate, frequency, amount), 0);
}
} // namespace

TEST (Exciter, LiftsTheTopEndAndLeavesLowsAlone)
{
    // The 14 kHz tone is kept at 0.01, where the curve is almost a straight line, so its level
    // shows how much is added rather than how much is squashed.
    const auto in = mix (sine (300.0, fs, 9600, 0.5f), sine (14000.0, fs, 9600, 0.01f));
    // Starts at the dry level, so the lowest amount already has to lift the tone by over 0.5 dB.
    float previous = goertzelDb (in, 14000.0, fs, 4800);
    for (float amount : { 0.3f, 0.6f, 1.0f })
    {
        const auto out = excite (in, amount, fs);
        const float high = goertzelDb (out, 14000.0, fs, 4800);
        EXPECT_GT (high, previous + 0.5f) << amount;
        EXPECT_NEAR (goertzelDb (out, 300.0, fs, 4800), goertzelDb (in, 300.0, fs, 4800), 0.05f) << amount;
        previous = high;
    }
}

TEST (Exciter, DrivenHighsGainOddHarmonicsOnly)
{
    // Run at 4 x 48 kHz as inside an oversampled block, so the harmonics have room.
    const double rate = 4.0 * fs;
    // At 48 kHz the third harmonic at 30 kHz would fold down to 18 kHz; at 192 kHz it lies well
    // below the 96 kHz Nyquist frequency.
    const auto in = sine (10000.0, rate, (int) (0.2 * rate), 0.5f);
    const auto out = excite (in, 1.0f, rate);
    const size_t tail = (size_t) (0.05 * rate);
    const float fundamental = goertzelDb (out, 10000.0, rate, tail);
    EXPECT_GT (goertzelDb (out, 30000.0, rate, tail), fundamental - 40.0f) << "third harmonic";
    // The curve is odd, so it creates no harmonic at twice the frequency. A bias in it would show
    // here.
    EXPECT_LT (goertzelDb (out, 20000.0, rate, tail), fundamental - 90.0f) << "no second harmonic";
}

TEST (Exciter, AddsWhatTheFrameworkFilterAndLibraryTanhAddWithinFloatRounding)
{
    // The reference: the framework's TPT high-pass and the library's tanh,
    // written out as the exciter's curve, on two different channels.
    struct Case
    {
        double rate;
        float frequency, amount;
    };
    for (const Case c : { Case { fs, 9000.0f, 0.6f }, Case { 4.0 * fs, 9000.0f, 1.0f }, Case { 4.0 * fs, 1500.0f, 0.3f },
                          Case { 2.0 * fs, 300.0f, 1.0f } })
    {
        const int n = (int) (0.25 * c.rate);
        const auto left = noise (n, 0.5f, 3);
        const auto right = mix (sine (3000.0, c.rate, n, 0.6f), softNoise (n, c.rate, 4));

        juce::dsp::StateVariableTPTFilter<float> reference;
        reference.prepare ({ c.rate, 512, 2 });
        reference.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        // Set explicitly because the JUCE filter otherwise uses a resonance of 1 / sqrt (2).
        reference.setResonance (0.5f);
        reference.setCutoffFrequency (c.frequency);
        // An amount of 0.6 gives a drive of 4 and a wet share of 0.3.
        const float drive = 1.0f + 5.0f * c.amount, wet = 0.5f * c.amount;

        const auto buffer = excited (stereo (left, right), c.rate, c.frequency, c.amount, 480);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& in = ch == 0 ? left : right;
            Signal expectedAdded ((size_t) n), added ((size_t) n);
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                const float u = drive * reference.processSample (ch, in[i]);
                // For small u the difference is about u / 2; at u = 1 it is 0.2995 and for large u
                // it falls back to zero. Quiet highs are therefore lifted more than loud ones.
                expectedAdded[i] = (std::tanh (u) - std::tanh (0.5f * u)) * wet;
                // Subtracting the input isolates the added part, but it also brings in the
                // rounding of the sum, so the match is judged by level and not bit for bit.
                added[i] = buffer.getSample (ch, (int) i) - in[i];
            }
            EXPECT_LT (differenceDb (expectedAdded, added), -110.0f) << c.rate << " Hz, " << c.frequency << " Hz, ch " << ch;
        }
    }
}

TEST (Exciter, RateChangeRedesignsWithoutAllocating)
{
    const auto in = mix (sine (7000.0, fs, 4800, 0.4f), sine (11000.0, fs, 4800, 0.3f));
    const auto reference = excite (in, 0.6f, fs);

    ndsp::Exciter e;
    e.prepare (4.0 * fs, 1);
    e.setFrequency (9000.0f);
    e.setAmount (0.6f);
    auto buffer = toBuffer (in);
    {
        AllocationGuard guard;
        // The filter must be redesigned for 9 kHz at the new rate. Coefficients kept from 192 kHz
        // would put the corner near 2.25 kHz.
        e.setSampleRate (fs);
        forEachBlock (buffer, 512, [&] (auto& block) { e.process (block); });
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
    EXPECT_EQ (channel (buffer, 0), reference);
}

TEST (Exciter, PairedChannelsGiveEachChannelsOwnSamples)
{
    // A pair of channels shares one pass; each must come out sample for sample
    // as the same signal run alone, including block tails shorter than four.
    struct Case
    {
        double rate;
        float frequency, amount;
        int blockSize;
    };
    // 131 and 7 both leave three samples over after groups of four, and blocks of one sample
    // consist of nothing but a tail.
    for (const Case c : { Case { fs, 9000.0f, 0.6f, 512 }, Case { 4.0 * fs, 9000.0f, 1.0f, 131 },
                          Case { 2.0 * fs, 300.0f, 0.3f, 7 }, Case { fs, 4000.0f, 1.0f, 1 } })
    {
        const int n = 4800;
        // Loud enough to reach the curves' saturated ends, and both signs.
        const auto left = mix (noise (n, 4.0f, 5), sine (12000.0, c.rate, n, 3.0f));
        const auto right = mix (sine (3000.0, c.rate, n, 0.6f), softNoise (n, c.rate, 6));

        const auto buffer = excited (stereo (left, right), c.rate, c.frequency, c.amount, c.blockSize);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The single run uses the same block size, so groups and tails fall on the same
            // samples in both.
            const auto single = excited (toBuffer (ch == 0 ? left : right), c.rate, c.frequency, c.amount, c.blockSize);
            EXPECT_EQ (channel (buffer, ch), channel (single, 0)) << c.rate << " Hz, block " << c.blockSize << ", ch " << ch;
        }
    }
}

TEST (ToneBlocks, LinkedPairOfEqualChannelsMatchesTheMonoRun)
{
    // Linked channels filter both channels in one pass; with the same signal
    // on both, each must come out sample for sample as the mono run, block
    // tails shorter than four included.
    const auto in = mix (bandNoise (4000.0, 12000.0, 9600, 0.5f), sine (3600.0, fs, 9600, 0.5f));
    // Works for either processor, since both offer the same prepare() and process(). The caller
    // sets the amount and band beforehand, and those settings have to survive both prepare()
    // calls.
    const auto runBoth = [&] (auto& processor, int blockSize) {
        auto pair = toBuffer (in, 2);
        auto mono = toBuffer (in, 1);
        processor.prepare (fs, 2);
        forEachBlock (pair, blockSize, [&] (auto& block) { processor.process (block); });
        // Besides switching to one channel, this must clear the filters and envelopes left by the
        // pair, or the mono run would start from a different state.
        processor.prepare (fs, 1);
        forEachBlock (mono, blockSize, [&] (auto& block) { processor.process (block); });
        EXPECT_EQ (channel (pair, 0), channel (mono, 0)) << "block " << blockSize;
        EXPECT_EQ (channel (pair, 1), channel (mono, 0)) << "block " << blockSize;
    };
    for (int blockSize : { 512, 131, 7 })
    {
        ndsp::DeEsser ess;
        ess.setAmount (0.8f);
        runBoth (ess, blockSize);
        ndsp::DynamicBandCut cut;
        cut.setBand (3600.0f, 1.3f);
        cut.setThreshold (0.1f);
        cut.setAmount (0.7f);
        runBoth (cut, blockSize);
    }
}

//==============================================================================
TEST (ToneBlocks, OddBlocksRatesAndChannelsAreSafeAndAllocationFree)
{
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        ndsp::DynamicBandCut cut;
        ndsp::DeEsser ess;
        ndsp::Exciter exc;
        cut.prepare (rate, 2);
        cut.setBand (3600.0f, 1.3f);
        cut.setThreshold (0.1f);
        ess.prepare (rate, 2);
        exc.prepare (rate, 2);
        exc.setFrequency (9000.0f);

        // The noise reaches up to 0.45 of the rate, just under Nyquist: 9922.5 Hz at 22050 Hz and
        // 86.4 kHz at 192 kHz.
        const auto in = mix (bandNoise (3000.0, 0.45 * rate, 6000, 0.4f, rate), sine (200.0, rate, 6000, 0.5f));
        auto wide = toBuffer (in, 3);
        auto mono = toBuffer (in);
        juce::AudioBuffer<float> none (0, 64), empty (2, 0);

        // Starts once the processors are prepared and the buffers built, so only setting amounts
        // and processing is watched.
        AllocationGuard guard;
        // The buffer is processed in place four times over, so each block size works on the output
        // of the one before.
        for (int blockSize : { 1, 7, 512, 4096 })
            forEachBlock (wide, blockSize, [&] (auto& block) {
                cut.setAmount (1.0f);
                ess.setAmount (1.0f);
                exc.setAmount (1.0f);
                cut.process (block);
                ess.process (block);
                exc.process (block);
            });
        // The buffer without samples goes last on purpose: the reductions checked below must be
        // those it leaves, reset to 0 rather than kept from the loud blocks.
        for (auto* b : { &mono, &none, &empty })
        {
            cut.process (*b);
            ess.process (*b);
            exc.process (*b);
        }
        EXPECT_TRUE (guard.clean()) << guard.describe();

        EXPECT_TRUE (allFinite (channel (wide, 0)) && allFinite (channel (wide, 1)) && allFinite (channel (mono, 0))) << rate;
        // Compared bit for bit after the passes at each block size, so a single stray write to the
        // third channel would show.
        EXPECT_EQ (channel (wide, 2), in) << "channel beyond the prepared two is left alone";
        EXPECT_EQ (cut.reductionDb.load(), 0.0f) << "empty block";
        EXPECT_EQ (ess.reductionDb.load(), 0.0f) << "empty block";
    }
}

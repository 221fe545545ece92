/*
 * Checks a pitch shifter, a swept delay and a chorus in three ways: bit for bit against a plain
 * per-sample form or JUCE's own chorus, against results that can be worked out by hand, and
 * against awkward buffers while allocations are watched. Test signals are vectors that are copied
 * into a buffer, processed in place block by block, then read back per channel. The processors
 * keep rings, phases and write positions between calls, so a block's output depends on the blocks
 * before it. The plain forms do the same arithmetic in the same order as is expected of the real
 * ones; regrouping a float expression in them can break the exact comparisons.
 */
#include "dsp/PitchTime.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;


// Runs a new one-channel shifter fully wet, so each call starts from an empty ring and the result
// includes the silent lead-in.
Signal shifted (const Signal& input, float semitones, double sampleRate = fs, int blockSize = 512)
{
    ndsp::PitchShifter shifter;
    shifter.prepare (sampleRate, 1);
    shifter.setSemitones (semitones);
    auto buffer = toBuffer (input);
    forEachBlock (buffer, blockSize, [&] (auto& block) { shifter.process (block, 1.0f); });
    return channel (buffer, 0);
}

Signal ramp (int numSamples, float step)
{
    Signal s ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        s[(size_t) i] = step * (float) i;
    return s;
}
} // namespace

// At ratio 1 the phase never moves from 0. The first tap then has gain sin(0) = 0 and the second,
// half a window behind, has gain sin(pi/2) = 1, so the output is one clean delayed copy. An odd
// window would put that second tap between two samples, and interpolation would spoil the
// equality.
TEST (PitchShifter, UnityRatioIsAnExactHalfWindowDelay)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 }) // rates with an even window
    {
        const int halfWindow = (int) (0.06 * rate) / 2;
        const auto input = noise (3 * halfWindow + 777);
        const auto output = shifted (input, 0.0f, rate, 333);
        bool exact = true;
        for (size_t i = 0; i < input.size(); ++i)
            exact = exact && output[i] == (i < (size_t) halfWindow ? 0.0f : input[i - (size_t) halfWindow]);
        EXPECT_TRUE (exact) << rate;
    }
    // Ties the window formula to the literal 1440 used as the delay in the mix-zero test: 0.06 *
    // 48000 = 2880, and half of that is 1440.
    EXPECT_EQ ((int) (0.06 * fs) / 2, 1440);
}

// The shifter sample by sample in its plainest form: two taps half a window
// apart, each read linearly from the ring just after its sample is written.
struct PlainShifter
{
    // The write index stays in 0 .. ringLength - 1. The ring is over twice the window, so a tap,
    // which trails by less than one window, never reaches the slot about to be overwritten.
    int window, ringLength, write = 0;
    // The phase is the first tap's delay in samples, kept between 0 and the window; it is shared
    // by the channels so that they splice at the same moment.
    float phase = 0.0f, ratio;
    std::vector<std::vector<float>> rings;

    // Members initialise in declaration order, so window must stay declared before ringLength, and
    // ringLength before rings. At 48000 Hz the window is 2880 and the ring 5776. The floor of 2
    // keeps the later divisions by the window away from zero.
    PlainShifter (double rate, int channels, float r)
        : window (std::max (2, (int) (0.06 * rate))), ringLength (2 * window + 16), ratio (r),
          rings ((size_t) channels, std::vector<float> ((size_t) ringLength, 0.0f))
    {
    }

    void process (juce::AudioBuffer<float>& b, float mix)
    {
        constexpr float pi = juce::MathConstants<float>::pi;
        const auto w = (float) window, len = (float) ringLength;
        // One wrap is enough because a tap trails the write index by at most a window. The second
        // test is for rounding: a tiny negative position plus 5776 can round to exactly 5776,
        // which is one past the last slot.
        const auto wrapOnce = [len] (float p) {
            p = p < 0.0f ? p + len : p;
            return p >= len ? p - len : p;
        };
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // The phase is taken before it advances, so the first sample after construction uses a
            // delay of 0.
            const float a = phase;
            // The delay changes by 1 - ratio per sample. At ratio 2 it shrinks by one each time,
            // so the tap moves two samples through the input for each one written; at 0.5 it grows
            // by half a sample. One correction by the window suffices while that step is smaller
            // than the window.
            phase += 1.0f - ratio;
            if (phase >= w)
                phase -= w;
            else if (phase < 0.0f)
                phase += w;
            // The second tap is half a window further round. With a window of 2880 and a = 2000, c
            // is 3440 - 2880 = 560.
            float c = a + 0.5f * w;
            if (c >= w)
                c -= w;
            // Each gain is half a sine over the window, so a tap is silent when its delay jumps
            // from one end to the other. The squares of the two gains sum to 1: at a = 720 of 2880
            // both are about 0.707.
            const float gainA = ndsp::sinOfPhaseAngle (pi * (a / w)), gainB = ndsp::sinOfPhaseAngle (pi * (c / w));
            const float readA = wrapOnce ((float) write - a), readB = wrapOnce ((float) write - c);
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
            {
                auto& ring = rings[(size_t) ch];
                float& x = b.getWritePointer (ch)[i];
                // The input has to be stored before the reads, since a tap with delay 0 reads this
                // very slot, and before x is overwritten with the mix.
                ring[(size_t) write] = x;
                const float wet = ndsp::readLinear (ring.data(), ringLength, readA) * gainA
                                + ndsp::readLinear (ring.data(), ringLength, readB) * gainB;
                x = x * (1.0f - mix) + wet * mix;
            }
            write = write + 1 < ringLength ? write + 1 : 0;
        }
    }
};

// However its work is arranged, the shifter gives the plain form's samples to
// the bit: ratios up and down (and unity, where a tap sits on the sample just
// written), host blocks of odd sizes across the ring's end, one and two channels.
TEST (PitchShifter, SamplesMatchThePlainFormToTheBit)
{
    struct Case
    {
        float ratio, mix;
        int channels, block;
        double rate;
    };
    const Case cases[] = {
        { 0.933f, 1.0f, 2, 512, 48000.0 },  { 2.0f, 1.0f, 1, 512, 48000.0 },  { 1.0f, 0.5f, 2, 333, 44100.0 },
        { 0.5f, 0.3f, 2, 1000, 96000.0 },   { 1.26f, 0.7f, 1, 17, 48000.0 },  { 3.7f, 1.0f, 2, 64, 22050.0 },
        // Whole steps: the taps stay on whole samples (an odd window at 22050 Hz puts the second between two).
        { 2.0f, 1.0f, 2, 512, 48000.0 },    { 2.0f, 0.6f, 2, 300, 44100.0 },  { 3.0f, 1.0f, 2, 100, 22050.0 },
        { 3.0f, 0.8f, 1, 4096, 96000.0 },
        // An octave up at low rates: a window (240, 480) shorter than a 256-sample stretch's travel, and longer.
        { 2.0f, 1.0f, 2, 512, 4000.0 },     { 2.0f, 0.9f, 2, 100, 8000.0 },
    };
    for (const auto& c : cases)
    {
        // Six windows plus 901 samples is more than three times round the ring: at 48000 Hz, 18181
        // samples against a ring of 5776.
        const int length = 3 * (int) (0.06 * c.rate) * 2 + 901;
        juce::AudioBuffer<float> input (c.channels, length);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Seed and sine frequency differ per channel, so swapped or shared rings would show up
            // as a mismatch.
            const auto s = mix (noise (length, 0.3f, (uint32_t) (4 + ch)), sine (220.0 + 110.0 * ch, c.rate, length, 0.5f));
            input.copyFrom (ch, 0, s.data(), length);
        }

        ndsp::PitchShifter shifter;
        shifter.prepare (c.rate, c.channels);
        // The ratio is set directly so that both forms work from the identical float, with no
        // semitone conversion in between.
        shifter.setRatio (c.ratio);
        PlainShifter plain (c.rate, c.channels, c.ratio);
        juce::AudioBuffer<float> fast (input), slow (input);
        forEachBlock (fast, c.block, [&] (auto& block) { shifter.process (block, c.mix); });
        forEachBlock (slow, c.block, [&] (auto& block) { plain.process (block, c.mix); });

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (fast.getSample (ch, i), slow.getSample (ch, i))
                    << "ratio " << c.ratio << ", rate " << c.rate << ", block " << c.block << ", channel " << ch << ", sample " << i;
    }
}

// No ratio is set, so the second half relies on a newly prepared shifter being at unity, where the
// wet signal is a plain delay of 1440 samples.
TEST (PitchShifter, MixZeroPassesInputButKeepsTheRingsRunning)
{
    ndsp::PitchShifter shifter;
    shifter.prepare (fs, 2);
    const auto input = noise (8000);
    auto buffer = toBuffer (input, 2);
    // Both halves are views onto the same memory, so processing them changes buffer itself.
    auto first = juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), 2, 0, 4000);
    auto second = juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), 2, 4000, 4000);

    shifter.process (first, 0.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input[(size_t) i]);

    // The wet tap now reads what went in during the dry pass.
    shifter.process (second, 1.0f);
    // Samples 4000 to 5439 come from input 2560 to 3999, which went through while the mix was 0.
    // They are right only if the ring was still being written then.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 4000; i < 8000; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input[(size_t) i - 1440]);
}

TEST (PitchShifter, TransposesBySemitones)
{
    // Splicing every window puts a steady tone's output on a grid of lines
    // fs / W apart around the input frequency: tones with a whole number of
    // cycles per window land exactly, others on the nearest strong line.
    struct Case
    {
        double in;
        float semitones;
        double expected, tolerance;
    };
    // The spacing is 48000 / 2880, about 16.67 Hz. A 200 Hz tone has 12 whole cycles per window
    // and 100 Hz has 6, but 220 Hz has 13.2, which is why the last two cases allow a full line of
    // error.
    const double line = fs / 2880.0;
    // For 200 Hz up 7 semitones the ideal is 299.66 Hz, while the nearest line is 200 + 6 * 16.67
    // = 300 Hz, so the error of 0.34 Hz fits in the 0.5 Hz tolerance.
    for (const auto& c : { Case { 200.0, 12.0f, 400.0, 0.5 }, Case { 200.0, -12.0f, 100.0, 0.5 }, Case { 100.0, 12.0f, 200.0, 0.5 },
                           Case { 100.0, -12.0f, 50.0, 0.5 }, Case { 200.0, 7.0f, 200.0 * std::pow (2.0, 7.0 / 12.0), 0.5 },
                           Case { 220.0, 12.0f, 440.0, line }, Case { 440.0, -5.0f, 440.0 * std::pow (2.0, -5.0 / 12.0), line } })
    {
        const auto out = shifted (sine (c.in, fs, (int) (2.5 * fs), 0.5f), c.semitones);
        EXPECT_NEAR (dominantFrequency (out, fs, (size_t) (0.5 * fs)), c.expected, c.tolerance) << c.in << " Hz by " << c.semitones;
    }
}

// Noise read half a window apart is nearly uncorrelated, so the powers of the two taps add, and
// with squared gains summing to 1 the level should hold at each shift.
TEST (PitchShifter, LevelDoesNotDependOnTheShift)
{
    const auto input = softNoise ((int) (4 * fs), fs);
    const float inDb = rmsDb (input, (size_t) fs);
    for (float st = -12.0f; st <= 12.0f; st += 3.0f)
    {
        const auto out = shifted (input, st);
        EXPECT_NEAR (rmsDb (out, (size_t) fs), inDb, 1.5f) << st << " semitones";
    }
}

TEST (PitchShifter, ChannelsBeyondThePreparedOnesAndEmptyBuffersAreLeftAlone)
{
    ndsp::PitchShifter shifter;
    shifter.prepare (fs, 1);
    shifter.setSemitones (12.0f);

    const auto a = noise (1024, 1.0f, 1), b = noise (1024, 1.0f, 2);
    juce::AudioBuffer<float> buffer (3, 1024);
    buffer.copyFrom (0, 0, a.data(), 1024);
    buffer.copyFrom (1, 0, b.data(), 1024);
    buffer.copyFrom (2, 0, b.data(), 1024);

    // These are built before the guard starts, so that setting up the test does not count as an
    // allocation made by process.
    juce::AudioBuffer<float> empty (2, 0), noChannels (0, 64);
    AllocationGuard guard;
    shifter.process (buffer, 1.0f);
    shifter.process (empty, 1.0f);
    shifter.process (noChannels, 1.0f);
    EXPECT_TRUE (guard.clean()) << guard.describe();

    EXPECT_EQ (channel (buffer, 1), b);
    EXPECT_EQ (channel (buffer, 2), b);
    EXPECT_NE (channel (buffer, 0), a);
    EXPECT_TRUE (allFinite (channel (buffer, 0)));

    ndsp::PitchShifter unprepared;
    unprepared.process (buffer, 1.0f);
    EXPECT_EQ (channel (buffer, 1), b);
}

TEST (PitchShifter, ExtremeRatiosStayFinite)
{
    // The semitones ask for ratios of 1/256, 1/16, 32 and about 104000. The last would move the
    // phase by far more than the 2880-sample window in one step, where a single wrap is not enough
    // to bring it back.
    for (float st : { -96.0f, -48.0f, 60.0f, 200.0f })
    {
        // Blocks of one sample make the shifter carry its state across a call for each sample. The
        // bound below is 20 log10(2) = 6.02 dB, plus a little for rounding.
        const auto out = shifted (noise (20000), st, fs, 1);
        EXPECT_TRUE (allFinite (out)) << st;
        EXPECT_LT (peakDb (out), 6.1f) << st; // two taps of at most unit gain each
    }
}

//==============================================================================
namespace
{
// Keeps one delay alive across several runs, so a test can change settings between them and see
// what the ring still holds. The buffer holds just the latest run, for tests that look beyond the
// first channel.
struct DelayRun
{
    ndsp::ModDelay delay;
    juce::AudioBuffer<float> buffer;

    DelayRun (double rate, int channels) { delay.prepare (rate, channels); }

    Signal run (const Signal& input, int channels = 2, int blockSize = 512)
    {
        buffer = toBuffer (input, channels);
        forEachBlock (buffer, blockSize, [&] (auto& block) { delay.process (block); });
        return channel (buffer, 0);
    }
};
} // namespace

// The swept delay sample by sample in its plainest form: each channel's LFO
// value, the clamped delay, a linear read behind the write head, then the
// write (with feedback) and the mix.
struct PlainModDelay
{
    // The ring covers 0.2 s plus 4 samples, 9604 at 48000 Hz, which makes the longest usable delay
    // 9602.
    int length;
    float base, sweep, fb, wet;
    int write = 0;
    std::array<ndsp::SineLfo, 2> lfos;
    std::vector<std::vector<float>> rings;

    // Times become samples here: at 48000 Hz, 24 ms is a base of 1152 and a depth of 3 ms swings
    // it by 144 either way.
    PlainModDelay (double rate, float ms, float depthMs, float hz, float feedback, float mix)
        : length (std::max (4, (int) (0.2 * rate) + 4)), base ((float) (ms * 0.001 * rate)),
          sweep ((float) (depthMs * 0.001 * rate)), fb (feedback), wet (mix), rings (2, std::vector<float> ((size_t) length, 0.0f))
    {
        // Increments are in cycles per sample. The second channel runs 1.13 times as fast and
        // starts a quarter cycle ahead, so the two sweeps drift apart.
        lfos[0].increment = (float) (hz / rate);
        lfos[1].increment = (float) ((hz * 1.13f) / rate);
        lfos[1].phase = 0.25f;
    }

    // Takes at most two channels, because there are just two LFOs and two rings to index. State
    // carries over, so one long call and many short ones give the same samples.
    void process (juce::AudioBuffer<float>& b)
    {
        const auto maxDelay = (float) length - 2.0f;
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
            {
                // The read comes before this sample's write, so a delay of 0 would return the
                // value from a whole ring ago; hence the lower limit of 1. The LFO advances once
                // per sample even when the clamp hides its value.
                const float d = juce::jlimit (1.0f, maxDelay, base + sweep * lfos[(size_t) ch].next());
                // For example, write = 100 and d = 480 give -380, which wraps to 9224 in a ring of
                // 9604.
                float r = (float) write - d;
                if (r < 0.0f)
                    r += (float) length;
                auto& ring = rings[(size_t) ch];
                const float v = ndsp::readLinear (ring.data(), length, r);
                float& x = b.getWritePointer (ch)[i];
                const float in = x;
                // The ring gets the input plus feedback, not the mixed output, so the mix has no
                // effect on how echoes decay.
                ring[(size_t) write] = in + fb * v;
                x = (1.0f - wet) * in + wet * v;
            }
            write = write + 1 < length ? write + 1 : 0;
        }
    }
};

// However its reads are arranged, the delay gives the plain form's samples to
// the bit: slow sweeps (reads a sample apart, picked from plain loads), fast
// ones, delays too short for the block to be read first, feedback, and
// blocks of odd sizes across the ring's end.
TEST (ModDelay, SamplesMatchThePlainFormToTheBit)
{
    struct Case
    {
        double rate;
        float ms, depthMs, hz, feedback, mix;
        int block;
    };
    // In the third case 1 ms swept by 0.9 ms at 96000 Hz runs from 9.6 to 182.4 samples, so some
    // reads need samples written in the same 64-sample block. In the fourth, 150 ms swept by 200
    // ms meets both clamps.
    const Case cases[] = {
        { 48000.0, 24.0f, 3.0f, 0.25f, 0.0f, 0.2f, 512 }, { 44100.0, 10.0f, 2.0f, 5.0f, 0.5f, 0.7f, 333 },
        { 96000.0, 1.0f, 0.9f, 3.0f, 0.0f, 1.0f, 64 },    { 22050.0, 150.0f, 200.0f, 5.0f, 0.9f, 0.7f, 999 },
    };
    for (const auto& c : cases)
    {
        // Half a second is about two and a half times the ring, so the wrap is crossed more than
        // once at each rate.
        const int length = (int) (0.5 * c.rate) + 777;
        juce::AudioBuffer<float> input (2, length);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto s = mix (noise (length, 0.3f, (uint32_t) (9 + ch)), sine (330.0, c.rate, length, 0.5f));
            input.copyFrom (ch, 0, s.data(), length);
        }
        // The plain form has no smoothing, so equality from the first sample requires settings
        // made before the first block to apply at once.
        ndsp::ModDelay delay;
        delay.prepare (c.rate, 2);
        delay.setDelayMs (c.ms);
        delay.setDepthMs (c.depthMs);
        delay.setRate (c.hz);
        delay.setFeedback (c.feedback);
        delay.setMix (c.mix);
        PlainModDelay plain (c.rate, c.ms, c.depthMs, c.hz, c.feedback, c.mix);
        juce::AudioBuffer<float> fast (input), slow (input);
        forEachBlock (fast, c.block, [&] (auto& block) { delay.process (block); });
        // The plain form runs in a single call, so a match also shows that the block size does not
        // affect the real delay.
        plain.process (slow);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (fast.getSample (ch, i), slow.getSample (ch, i))
                    << c.rate << " Hz, " << c.ms << " ms, block " << c.block << ", channel " << ch << ", sample " << i;
    }
}

// Depth and feedback are not set, so this relies on both being zero in a new delay. The last case
// is the upper clamp: 0.2 * 48000 + 4 = 9604 slots, less 2, is 9602.
TEST (ModDelay, FixedTimeIsAnExactDelay)
{
    struct Case
    {
        double rate;
        float ms;
        int expected;
    };
    // Base delays outside 1 .. ring length - 2 samples are clamped.
    for (const auto& c : { Case { 48000.0, 10.0f, 480 }, Case { 44100.0, 10.0f, 441 }, Case { 96000.0, 5.0f, 480 },
                           Case { 48000.0, 0.0f, 1 }, Case { 48000.0, 1000.0f, 9602 } })
    {
        DelayRun r (c.rate, 2);
        r.delay.setDelayMs (c.ms);
        r.delay.setMix (1.0f);
        const auto input = noise (c.expected + 5000);
        r.run (input, 2, 100);
        bool exact = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < (int) input.size(); ++i)
                exact = exact && r.buffer.getSample (ch, i) == (i < c.expected ? 0.0f : input[(size_t) (i - c.expected)]);
        EXPECT_TRUE (exact) << c.rate << " Hz, " << c.ms << " ms";
    }
}

TEST (ModDelay, SweepsEachChannelWithItsOwnLfo)
{
    // A ramp through a linear-interpolating delay returns ramp(t - d(t)), so
    // the delay at each sample can be read back exactly.
    const float base = 480.0f, depth = 96.0f, rate = 2.0f, step = 1.0e-3f;
    DelayRun r (fs, 2);
    r.delay.setDelayMs (10.0f);
    r.delay.setDepthMs (2.0f);
    r.delay.setRate (rate);
    r.delay.setMix (1.0f);
    const auto input = ramp ((int) fs, step);
    r.run (input);

    const double twoPi = juce::MathConstants<double>::twoPi;
    double worst = 0.0;
    // The longest delay is 576, so from sample 1000 on the reads fall on the ramp and not on the
    // ring's initial zeros. A step of 97 does not divide the 24000-sample sweep, so the checks
    // land on varied phases.
    for (int i = 1000; i < (int) fs; i += 97)
    {
        const double left = base + depth * std::sin (twoPi * rate * i / fs);
        const double right = base + depth * std::sin (twoPi * (0.25 + 1.13 * rate * i / fs));
        // Input minus output, over the slope, is the delay: at sample 1000 the ramp is 1.0, and an
        // output of 0.424 means (1.0 - 0.424) / 0.001 = 576 samples.
        worst = std::max (worst, std::abs ((input[(size_t) i] - r.buffer.getSample (0, i)) / step - left));
        worst = std::max (worst, std::abs ((input[(size_t) i] - r.buffer.getSample (1, i)) / step - right));
    }
    // Float phase accumulation drifts by a fraction of a sample over a second.
    EXPECT_LT (worst, 0.3);
}

// The dry impulse leaves at 0.5. The first echo is the full impulse times the mix, also 0.5, and
// each further pass through the ring halves it: 0.25 at 960, 0.125 at 1440. Between the echoes the
// output must be silent.
TEST (ModDelay, FeedbackRepeatsTheEcho)
{
    DelayRun r (fs, 1);
    r.delay.setDelayMs (10.0f);
    r.delay.setFeedback (0.5f);
    r.delay.setMix (0.5f);
    const auto out = r.run (impulse (2000), 1);
    EXPECT_FLOAT_EQ (out[0], 0.5f);
    EXPECT_FLOAT_EQ (out[480], 0.5f);
    EXPECT_FLOAT_EQ (out[960], 0.25f);
    EXPECT_FLOAT_EQ (out[1440], 0.125f);
    EXPECT_FLOAT_EQ (rmsDb (out, 1, 479), -200.0f);
}

TEST (ModDelay, MixOffLeavesTheBufferAndResumesWithoutOldAudio)
{
    DelayRun r (fs, 2);
    r.delay.setDelayMs (20.0f);
    r.delay.setDepthMs (3.0f);
    r.delay.setRate (0.5f);
    r.delay.setFeedback (0.6f);
    r.delay.setMix (1.0f);
    r.run (sine (1000.0, fs, (int) fs));

    // Paused for longer than the ring while the input is silent: the buffer is
    // untouched, and on resume nothing from before the pause plays.
    r.delay.setMix (0.0001f);
    // 14400 samples outlast the 9604-sample ring. The noise is inaudible but not zero, so equality
    // tells an untouched buffer from a cleared one, and shows that a mix of 0.0001 counts as off
    // although the ring held a loud tone.
    const auto during = noise ((int) (0.3 * fs), 1.0e-30f);
    EXPECT_EQ (r.run (during), during);
    r.delay.setMix (1.0f);
    const auto after = r.run (silence (9600));
    EXPECT_EQ (peakDb (after), -200.0f); // the floor: every sample is 0
}

TEST (ModDelay, ResumeContinuesAsIfTheDelayHadRunThroughThePause)
{
    // With a fixed time and no feedback, a paused stretch only hides the wet
    // signal: afterwards the output equals an uninterrupted run.
    const auto input = noise (20000);
    DelayRun always (fs, 2), paused (fs, 2);
    for (auto* r : { &always, &paused })
    {
        r->delay.setDelayMs (10.0f);
        r->delay.setMix (1.0f);
    }
    const auto reference = always.run (input);

    auto buffer = toBuffer (input, 2);
    // The block counter lives in the lambda. Blocks 10 to 12 of 500 samples are paused, that is
    // samples 5000 to 6499.
    forEachBlock (buffer, 500, [&, block = 0] (auto& b) mutable {
        paused.delay.setMix (block >= 10 && block < 13 ? 0.0f : 1.0f);
        paused.delay.process (b);
        ++block;
    });
    const auto out = channel (buffer, 0);
    // Comparison starts at the first sample after the pause. Output 6500 is input 6020, which
    // arrived during the pause, so the ring's contents must be right for that stretch too.
    EXPECT_EQ (Signal (out.begin() + 6500, out.end()), Signal (reference.begin() + 6500, reference.end()));
}

TEST (ModDelay, OddBuffersNeverReachOutsideTheRing)
{
    for (double rate : { 22050.0, 192000.0 })
    {
        DelayRun r (rate, 2);
        r.delay.setDelayMs (150.0f);
        r.delay.setDepthMs (200.0f); // sweeps into both clamps
        r.delay.setRate (5.0f);
        r.delay.setFeedback (0.9f);
        r.delay.setMix (0.7f);

        const auto b = noise (999, 1.0f, 4);
        // The delay is prepared for two channels, so the other two must come through unchanged.
        juce::AudioBuffer<float> wide (4, 999), empty (2, 0), noChannels (0, 999);
        for (int ch = 0; ch < 4; ++ch)
            wide.copyFrom (ch, 0, b.data(), 999);

        AllocationGuard guard;
        for (int block = 0; block < 100; ++block)
        {
            // Processing is in place, so fresh input is copied in each time; otherwise the delay
            // would be fed its own output.
            for (int ch = 0; ch < 2; ++ch)
                wide.copyFrom (ch, 0, b.data(), 999);
            r.delay.process (wide);
            r.delay.process (empty);
            r.delay.process (noChannels);
        }
        // A view of the first sample of two channels, for one-sample blocks. It refers to existing
        // memory, which matters because the guard is already running.
        auto one = juce::AudioBuffer<float> (wide.getArrayOfWritePointers(), 2, 0, 1);
        for (int i = 0; i < 5000; ++i)
        {
            one.setSample (0, 0, b[(size_t) i % 999]);
            r.delay.process (one);
        }
        EXPECT_TRUE (guard.clean()) << guard.describe();

        EXPECT_TRUE (allFinite (channel (wide, 0))) << rate;
        EXPECT_EQ (channel (wide, 2), b) << rate;
        EXPECT_EQ (channel (wide, 3), b) << rate;
    }
}

TEST (Chorus, ComputesWhatTheFrameworksChorusComputes)
{
    // Settings changed between blocks of varied lengths (glides cut short
    // included), mono and stereo: equal sample for sample.
    struct Setting
    {
        float rate, depth, centreMs, feedback, mix;
    };
    // Two rows appear twice in a row, so a block with unchanged settings follows one that started
    // a glide.
    const Setting settings[] = {
        { 0.8f, 0.7f, 12.0f, 0.1f, 0.35f }, { 0.8f, 0.7f, 12.0f, 0.1f, 0.35f }, { 3.0f, 1.0f, 30.0f, -0.6f, 1.0f },
        { 0.2f, 0.0f, 0.5f, 0.9f, 0.0f },   { 7.0f, 0.4f, 100.0f, 0.3f, 0.5f }, { 7.0f, 0.4f, 100.0f, 0.3f, 0.5f },
    };
    // There are as many lengths as settings, so each row keeps its length in all three rounds, and
    // a round only differs in the state it starts from. A round is 5362 samples, which makes 16086
    // in total, within the 30000 available.
    const int lengths[] = { 512, 37, 1, 512, 300, 4000 };
    for (const int channels : { 1, 2 })
    {
        juce::dsp::Chorus<float> reference;
        reference.prepare ({ fs, 512, (juce::uint32) channels });
        ndsp::Chorus ours;
        ours.prepare (fs, 512, channels);

        auto input = toBuffer (noise (30000, 0.7f, 5), channels);
        auto expected = input;
        int start = 0, step = 0;
        for (int round = 0; round < 3; ++round)
            for (const auto& s : settings)
            {
                // Both get the same settings in the same order before the block, so that glides
                // begin at the same sample.
                reference.setRate (s.rate);
                reference.setDepth (s.depth);
                reference.setCentreDelay (s.centreMs);
                reference.setFeedback (s.feedback);
                reference.setMix (s.mix);
                ours.setRate (s.rate);
                ours.setDepth (s.depth);
                ours.setCentreDelay (s.centreMs);
                ours.setFeedback (s.feedback);
                ours.setMix (s.mix);
                const int length = lengths[(size_t) (step++) % std::size (lengths)];
                // Both were prepared for at most 512 samples, so longer lengths are split: 4000
                // becomes seven full blocks and one of 416.
                for (int done = 0; done < length; done += 512)
                {
                    const int n = std::min (512, length - done);
                    juce::AudioBuffer<float> a (input.getArrayOfWritePointers(), channels, start, n);
                    ours.process (a);
                    juce::dsp::AudioBlock<float> b (expected.getArrayOfWritePointers(), (size_t) channels, (size_t) start, (size_t) n);
                    reference.process (juce::dsp::ProcessContextReplacing<float> (b));
                    start += n;
                }
            }
        ASSERT_LE (start, 30000);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < start; ++i)
                ASSERT_EQ (input.getSample (ch, i), expected.getSample (ch, i)) << channels << " channels, channel " << ch << " at " << i;

        // The last settings have feedback 0.3 and mix 0.5, so anything left in the delay line
        // would be heard in the silent block.
        ours.reset();
        reference.reset();
        auto quiet = toBuffer (silence (2000), channels);
        ours.process (quiet);
        EXPECT_EQ (quiet.getMagnitude (0, 2000), 0.0f) << "nothing from before the reset";
    }
}

/*
 * Checks a plate reverb by what comes out of it: impulses, noise and tones go in, and onset time,
 * decay, level or a single frequency is measured in the result. A plate is prepared first, then
 * given its settings, then run in place over a buffer; render does this on a fresh plate for one
 * signal, while tests that need freeze, a second prepare or raw channel pointers drive the plate
 * themselves. The later tests compare two routes through the same processing sample by sample: big
 * against small chunks, mono against stereo, and the separate tank, shimmer shift and shimmer
 * return stages against processChunk.
 */
#include "dsp/PlateReverb.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// Control values as the setters take them, not the internal factors. The onsets expected below fit
// a size factor of 0.3 + 0.7 x size, so 4/7 gives 0.3 + 0.4 = 0.7.
struct Settings
{
    float size = 4.0f / 7.0f; // the default size factor 0.7
    float decay = 0.7142857f; // the default feedback 0.8
    float damping = 0.4f / 0.85f;
    float predelayMs = 0.0f;
    float shimmer = 0.0f;
    float width = 1.0f;
};

// Sets the six controls together, so a test changes one field and the rest keep the values in
// Settings. Freeze is not among them and is set by the tests that need it.
void apply (ndsp::PlateReverb& r, const Settings& s)
{
    r.setSize (s.size);
    r.setDecay (s.decay);
    r.setDamping (s.damping);
    r.setPredelayMs (s.predelayMs);
    r.setShimmer (s.shimmer);
    r.setWidth (s.width);
}

// Runs a mono signal into both channels; returns the stereo output.
juce::AudioBuffer<float> render (const Signal& input, const Settings& s, double rate = fs, int blockSize = 512)
{
    ndsp::PlateReverb r;
    r.prepare (rate, 2, blockSize);
    apply (r, s);
    auto buffer = toBuffer (input, 2);
    forEachBlock (buffer, blockSize, [&] (auto& block) { r.process (block); });
    return buffer;
}


// Compares with exact zero, so even a tiny leak ahead of the first arrival counts as the onset. An
// output that stays silent gives -1, which falls outside the ranges the tests accept.
int firstNonZero (const Signal& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0.0f)
            return (int) i;
    return -1;
}

// RT60 from the Schroeder integral of an impulse response, fitted on -5..-35 dB.
double rt60 (const Signal& ir, double rate)
{
    // Summed from the end backwards, so energy[i] is what remains from sample i on and energy[0]
    // is the total. The extra last entry stays 0 and starts the sum.
    std::vector<double> energy (ir.size() + 1, 0.0);
    for (size_t i = ir.size(); i-- > 0;)
        energy[i] = energy[i + 1] + (double) ir[i] * ir[i];
    // Level of the remaining energy relative to the total. The tiny offset keeps the logarithm
    // finite once nothing remains. For a silent response 0 / 0 gives NaN, both searches below stop
    // at once and the result is 0 s.
    const auto levelAt = [&] (size_t i) { return 10.0 * std::log10 (energy[i] / energy[0] + 1e-300); };
    size_t t5 = 0, t35 = 0;
    while (t5 < ir.size() && levelAt (t5) > -5.0)
        ++t5;
    t35 = t5;
    while (t35 < ir.size() && levelAt (t35) > -35.0)
        ++t35;
    // The two crossings are 30 dB apart, so their distance is doubled to stand for 60 dB. At 48
    // kHz, t5 = 4800 and t35 = 28800 are 0.5 s apart and give 1.0 s.
    return 2.0 * (double) (t35 - t5) / rate;
}
} // namespace

TEST (PlateReverb, SilentUntilItsShortestLine)
{
    struct Case
    {
        float size;
        int onset; // shortest line (1777 samples at 48 kHz) times the size factor
    };
    // Expected onsets are 1777 x 0.3 = 533, 1777 x 0.7 = 1244 and 1777 x 1.0 = 1777 samples. The
    // few samples of tolerance leave room for the modulation of the lines.
    for (const auto& c : { Case { 0.0f, 533 }, Case { 4.0f / 7.0f, 1244 }, Case { 1.0f, 1777 } })
    {
        Settings s;
        s.size = c.size;
        const auto out = render (impulse (4000), s);
        for (int ch = 0; ch < 2; ++ch)
        {
            const int first = firstNonZero (channel (out, ch));
            EXPECT_GE (first, c.onset - 4) << c.size;
            EXPECT_LE (first, c.onset + 6) << c.size;
        }
    }
}

TEST (PlateReverb, DecayTimeFollowsSizeAndDecay)
{
    struct Case
    {
        const char* name;
        Settings settings;
        double low, high;
    };
    Settings big;
    big.size = 1.0f;
    big.decay = 1.0f;
    for (const auto& c : { Case { "defaults", Settings {}, 0.6, 1.6 }, Case { "size 1, decay 1", big, 2.5, 8.0 } })
    {
        // Twelve seconds outlast the longest decay accepted here: at 8 s per 60 dB the response
        // has fallen by 90 dB at its end, so cutting it there hardly bends the energy curve.
        const auto out = render (impulse ((int) (12 * fs)), c.settings);
        const auto t = rt60 (channel (out, 0), fs);
        EXPECT_GT (t, c.low) << c.name;
        EXPECT_LT (t, c.high) << c.name;
    }
}

TEST (PlateReverb, FreezeHoldsTheTailAndIgnoresInput)
{
    for (float shimmer : { 0.0f, 0.6f })
    {
        Settings s;
        s.shimmer = shimmer;
        Signal outputs[2];
        // Each run starts from a new plate with the same settings and the same fill, so whatever
        // is fed after the freeze is the only difference between the two.
        for (int run = 0; run < 2; ++run)
        {
            ndsp::PlateReverb r;
            r.prepare (fs, 2, 512);
            apply (r, s);
            auto fill = toBuffer (softNoise ((int) fs, fs), 2);
            forEachBlock (fill, 512, [&] (auto& block) { r.process (block); });

            r.setFreeze (true);
            // Run 0 keeps feeding loud noise, run 1 silence: frozen, both are ignored.
            auto held = toBuffer (run == 0 ? noise ((int) (5.5 * fs), 1.0f, 9) : silence ((int) (5.5 * fs)), 2);
            forEachBlock (held, 512, [&] (auto& block) { r.process (block); });
            outputs[run] = channel (held, 0);
        }
        // Exact equality, because even a faint trace of the loud input in the tank or the output
        // would make the runs differ.
        EXPECT_EQ (outputs[0], outputs[1]) << shimmer;
        // Compares the first half second of the hold with the last one, 5 s later. The tail may
        // lose up to 6 dB but gain less than 1 dB, so a loop that slowly builds up fails as well.
        const float start = rmsDb (outputs[0], 0, (size_t) (0.5 * fs));
        const float end = rmsDb (outputs[0], (size_t) (5.0 * fs), (size_t) (0.5 * fs));
        EXPECT_GT (end, start - 6.0f) << shimmer;
        EXPECT_LT (end, start + 1.0f) << shimmer;
    }
}

TEST (PlateReverb, PredelayShiftsTheOnsetAndIsClampedToAFifthOfASecond)
{
    struct Case
    {
        double rate;
        float ms;
        int samples;
    };
    // The line modulation moves the first arrival by up to 4 samples.
    for (const auto& c : { Case { 48000.0, 0.0f, 1 }, Case { 48000.0, 100.0f, 4800 }, Case { 48000.0, 500.0f, 9600 },
                           Case { 44100.0, 500.0f, 8820 } })
    {
        Settings s;
        s.predelayMs = 0.0f;
        // Rendered at the same rate without predelay, so the travel time through the shortest line
        // cancels out in the difference.
        const int reference = firstNonZero (channel (render (impulse (16000), s, c.rate), 0));
        s.predelayMs = c.ms;
        const int first = firstNonZero (channel (render (impulse (16000), s, c.rate), 0));
        EXPECT_NEAR (first - reference, c.samples - 1, 5) << c.rate << " Hz, " << c.ms << " ms";
    }
}

TEST (PlateReverb, PredelaySetAtAHigherRateIsClampedAfterPreparingAgain)
{
    ndsp::PlateReverb r;
    r.prepare (192000.0, 2, 512);
    r.setPredelayMs (200.0f); // 38400 samples at 192 kHz
    // The predelay is not set again after this call: prepare itself has to bring the stored value
    // within the 8820 samples allowed at the new rate.
    r.prepare (44100.0, 2, 512);
    auto buffer = toBuffer (impulse (12000), 2);
    forEachBlock (buffer, 512, [&] (auto& block) { r.process (block); });
    // 0.2 s at 44.1 kHz, then the shortest line (0.7 x 1632 samples).
    EXPECT_NEAR (firstNonZero (channel (buffer, 0)), 8820 + 1142, 6);
}

TEST (PlateReverb, ShimmerAddsTheOctaveAbove)
{
    const auto tone = sine (300.0, fs, (int) (3 * fs), 0.5f);
    Settings plain, shimmering;
    shimmering.shimmer = 1.0f;
    const auto a = channel (render (tone, plain), 0);
    const auto b = channel (render (tone, shimmering), 0);
    const size_t from = (size_t) fs;
    // 600 Hz is the octave of the 300 Hz input. Subtracting the plain render's level at 600 Hz
    // removes what the tone and the reverb put there without shimmer. The first second is skipped
    // so the tail can build up.
    EXPECT_GT (goertzelDb (b, 600.0, fs, from) - goertzelDb (a, 600.0, fs, from), 15.0f);
}

TEST (PlateReverb, EveryShimmerSettingDecaysWhenInputStops)
{
    // The shimmer return once grew without bound below ~100 Hz (size 1 / shimmer 1
    // and the instrument's "Shimmer Field" settings, size 88 / shimmer 60, among others).
    struct Case
    {
        double rate;
        float size, decay, damping, shimmer;
    };
    for (const auto& c : { Case { 48000.0, 1.0f, 1.0f, 0.0f, 1.0f }, Case { 48000.0, 0.88f, 1.0f, 0.0f, 0.6f },
                           Case { 48000.0, 0.88f, 0.5f, 0.47f, 0.6f }, Case { 48000.0, 0.0f, 1.0f, 1.0f, 1.0f },
                           Case { 48000.0, 1.0f, 1.0f, 0.47f, 0.3f }, Case { 44100.0, 1.0f, 1.0f, 0.0f, 1.0f },
                           Case { 96000.0, 0.88f, 1.0f, 0.0f, 0.6f } })
    {
        Settings s;
        s.size = c.size;
        s.decay = c.decay;
        s.damping = c.damping;
        s.shimmer = c.shimmer;
        // Half a second of noise, then silence. The early window is the first second after the
        // burst and the late one the last second of the take, so the tail has 11 s to fall by 60
        // dB.
        const auto burst = concat (noise ((int) (0.5 * c.rate), 0.5f), silence ((int) (12 * c.rate)));
        const auto out = render (burst, s, c.rate);
        const auto left = channel (out, 0), right = channel (out, 1);
        ASSERT_TRUE (allFinite (left) && allFinite (right));
        const float early = rmsDb (left, (size_t) (0.5 * c.rate), (size_t) c.rate);
        const float late = rmsDb (left, (size_t) (11.5 * c.rate), (size_t) c.rate);
        EXPECT_LT (late, early - 60.0f) << c.rate << " size " << c.size << " decay " << c.decay << " damping " << c.damping
                                        << " shimmer " << c.shimmer;
    }
}

TEST (PlateReverb, WidthScalesTheSideSignal)
{
    Settings narrow;
    narrow.width = -0.5f; // side x 0: mono
    const auto mono = render (noise (20000), narrow);
    // Both channels get the same input, so a difference between them can only come from the plate.
    // With the side scaled by zero they must match exactly.
    EXPECT_EQ (channel (mono, 0), channel (mono, 1));

    const auto wide = render (noise (20000), Settings {});
    Signal side (20000);
    for (int i = 0; i < 20000; ++i)
        side[(size_t) i] = wide.getSample (0, i) - wide.getSample (1, i);
    // Skips the first 4000 samples, which include the silence before the first arrival at 1244.
    EXPECT_GT (rmsDb (side, 4000), rmsDb (channel (wide, 0), 4000) - 10.0f);
}

TEST (PlateReverb, MonoUsesTheLeftChannelAlone)
{
    Settings s;
    s.shimmer = 0.5f;
    const auto input = noise (6000);
    const auto stereo = render (input, s);

    ndsp::PlateReverb r;
    // Prepared for one channel but handed two: the right one must come back as it went in. The
    // left can equal the stereo render because render feeds both channels the same signal.
    r.prepare (fs, 1, 512);
    apply (r, s);
    auto buffer = toBuffer (input, 2);
    forEachBlock (buffer, 512, [&] (auto& block) { r.process (block); });
    EXPECT_EQ (channel (buffer, 0), channel (stereo, 0));
    EXPECT_EQ (channel (buffer, 1), input);

    // The chunk form with a null right pointer reads and writes left only.
    ndsp::PlateReverb direct;
    direct.prepare (fs, 2, 512);
    apply (direct, s);
    auto left = input;
    // 6000 is not a multiple of 512: eleven full chunks end at 5632 and the last one holds 368
    // samples.
    for (int start = 0; start < 6000; start += 512)
        direct.processChunk (left.data() + start, nullptr, std::min (512, 6000 - start));
    EXPECT_EQ (left, channel (stereo, 0));
}

TEST (PlateReverb, LongBuffersRunInChunksLikeOnePass)
{
    const auto input = noise (8192);
    const auto whole = render (input, Settings {}, fs, 8192);

    ndsp::PlateReverb r;
    // Prepared for 100 samples but given 8192 in one call, so process has to split the buffer
    // itself. Equality to the bit means no state may depend on where a chunk ends.
    r.prepare (fs, 2, 100);
    apply (r, Settings {});
    auto buffer = toBuffer (input, 2);
    r.process (buffer);
    EXPECT_EQ (channel (buffer, 0), channel (whole, 0));
    EXPECT_EQ (channel (buffer, 1), channel (whole, 1));
}

TEST (PlateReverb, OddBuffersAndRatesNeverAllocateOrFail)
{
    for (double rate : { 22050.0, 44100.0, 192000.0 })
    {
        ndsp::PlateReverb r;
        r.prepare (rate, 2, 256);
        Settings s;
        s.shimmer = 0.8f;
        s.predelayMs = 1000.0f;
        apply (r, s);
        r.setFreeze (false);

        const auto b = noise (1000, 1.0f, 3);
        // Made before the guard starts, since creating these buffers allocates. They cover more
        // channels than prepared, no samples, no channels, and a single sample on one channel.
        juce::AudioBuffer<float> wide (4, 1000), empty (2, 0), noChannels (0, 64), one (1, 1);
        AllocationGuard guard;
        for (int block = 0; block < 50; ++block)
        {
            // process works in place, so the input is written afresh for each block. It also lets
            // channels 2 and 3 be compared with b afterwards.
            for (int ch = 0; ch < 4; ++ch)
                wide.copyFrom (ch, 0, b.data(), 1000);
            r.process (wide);
            r.process (empty);
            r.process (noChannels);
            one.setSample (0, 0, b[(size_t) block]);
            r.process (one);
            r.processChunk (one.getWritePointer (0), nullptr, 0);
        }
        // Read before the comparisons below, so what they allocate is not counted.
        EXPECT_TRUE (guard.clean()) << guard.describe();
        EXPECT_TRUE (allFinite (channel (wide, 0)) && allFinite (channel (wide, 1))) << rate;
        EXPECT_EQ (channel (wide, 2), b) << rate;
        EXPECT_EQ (channel (wide, 3), b) << rate;
    }
}

// Two plates whose shimmer sends go through one two-channel shifter (the
// stages processTank, the shared shift, returnShimmer or returnShimmers for
// both) give, to the bit,
// what each plate's processChunk gives; a plate that takes over the shared
// shifter (on either lane) then goes on exactly as it would have, and none
// of it allocates.
TEST (PlateReverb, ShimmerShiftedForTwoPlatesInOneShifterIsEachPlatesOwn)
{
    constexpr int block = 256;
    Settings first, second;
    first.shimmer = 0.2f;
    first.predelayMs = 25.0f;
    second.shimmer = 0.3f;
    second.size = 0.9f;
    second.decay = 0.9f;
    // The plates get different noise and different tones, so a mix-up of the two lanes would show
    // in the comparison.
    const std::array<Signal, 2> inputs { mix (noise (block * 40, 0.5f, 5), sine (220.0, fs, block * 40, 0.3f)),
                                         mix (noise (block * 40, 0.4f, 6), sine (330.0, fs, block * 40, 0.3f)) };

    for (const int handOverAt : { 12, 25 })
    {
        std::array<ndsp::PlateReverb, 2> alone, paired;
        for (size_t k = 0; k < 2; ++k)
            for (auto* r : { &alone[k], &paired[k] })
            {
                r->prepare (fs, 2, block);
                apply (*r, k == 0 ? first : second);
            }
        ndsp::PitchShifter shared;
        shared.prepare (fs, 2);
        shared.setRatio (2.0f);

        std::array<juce::AudioBuffer<float>, 2> a { toBuffer (inputs[0], 2), toBuffer (inputs[1], 2) };
        std::array<juce::AudioBuffer<float>, 2> p { toBuffer (inputs[0], 2), toBuffer (inputs[1], 2) };
        AllocationGuard guard;
        for (int b = 0; b < 40; ++b)
        {
            const int start = b * block;
            for (size_t k = 0; k < 2; ++k)
                alone[k].processChunk (a[k].getWritePointer (0, start), a[k].getWritePointer (1, start), block);
            // Done before the block is processed, and plate k takes lane k, the one that has
            // carried its send so far. From this block on each plate shifts its own shimmer inside
            // processChunk.
            if (b == handOverAt)
                for (size_t k = 0; k < 2; ++k)
                    paired[k].takeShimmerShifter (shared, (int) k);
            if (b < handOverAt)
            {
                for (size_t k = 0; k < 2; ++k)
                    ASSERT_EQ (paired[k].processTank (p[k].getWritePointer (0, start), p[k].getWritePointer (1, start), block), block);
                // The view refers to the plates' own send buffers, so the shift happens in place
                // and allocates nothing. It must come after both processTank calls, which fill the
                // sends, and before the returns, which read them.
                float* sends[] = { paired[0].getShimmerSend(), paired[1].getShimmerSend() };
                juce::AudioBuffer<float> view (sends, 2, block);
                shared.process (view, 1.0f);
                // Both returns at once, or one after the other.
                if (b % 2 == 0)
                    ndsp::PlateReverb::returnShimmers (paired[0], p[0].getWritePointer (0, start), p[0].getWritePointer (1, start),
                                                       paired[1], p[1].getWritePointer (0, start), p[1].getWritePointer (1, start), block);
                else
                    for (size_t k = 0; k < 2; ++k)
                        paired[k].returnShimmer (p[k].getWritePointer (0, start), p[k].getWritePointer (1, start), block);
            }
            else
                for (size_t k = 0; k < 2; ++k)
                    paired[k].processChunk (p[k].getWritePointer (0, start), p[k].getWritePointer (1, start), block);
        }
        EXPECT_TRUE (guard.clean()) << guard.describe();
        for (size_t k = 0; k < 2; ++k)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (channel (p[k], ch), channel (a[k], ch)) << "plate " << k << ", channel " << ch << ", handed over at " << handOverAt;
        // Two silent outputs would also be equal, so this makes sure there was a signal to
        // compare.
        EXPECT_GT (rmsDb (channel (a[1], 0)), -40.0f);
    }
}

// Two plates' tanks run side by side (processTanks, then each plate's own
// shimmer stages) give, to the bit, what each plate's processChunk gives:
// plates of different sizes (one with stretches shorter than the chunk),
// blocks not a multiple of four, one plate frozen for a while, mono; none of
// it allocates.
TEST (PlateReverb, TwoTanksSideBySideAreEachPlatesOwn)
{
    struct Case
    {
        double rate;
        int block;
        int channels;
        float secondSize;
        // Blocks the first plate runs alone before the two run side by side:
        // its modulation phases are then ahead of the second's.
        int aloneBlocks;
    };
    // Blocks of 509, 250, 131 and 97 leave a remainder when divided by four. With size 0 the
    // shortest line is about 0.3 x 1632 = 489 samples at 44.1 kHz, shorter than the 509-sample
    // block, and about 245 at 22.05 kHz, shorter than 250.
    const Case cases[] = { { 48000.0, 512, 2, 0.9f, 0 }, { 44100.0, 509, 2, 0.0f, 0 }, { 22050.0, 250, 1, 0.0f, 0 },
                           { 96000.0, 131, 2, 0.5f, 0 }, { 48000.0, 512, 2, 0.9f, 3 }, { 44100.0, 97, 1, 0.2f, 1 } };
    for (const auto& c : cases)
    {
        constexpr int blocks = 30;
        Settings first, second;
        first.shimmer = 0.2f;
        first.predelayMs = 25.0f;
        second.shimmer = 0.3f;
        second.size = c.secondSize;
        second.decay = 0.9f;
        second.damping = 0.1f;
        const int length = c.block * blocks;
        const std::array<Signal, 2> inputs { mix (noise (length, 0.5f, 7), sine (220.0, c.rate, length, 0.3f)),
                                             mix (noise (length, 0.4f, 8), sine (330.0, c.rate, length, 0.3f)) };
        std::array<ndsp::PlateReverb, 2> alone, paired;
        for (size_t k = 0; k < 2; ++k)
            for (auto* r : { &alone[k], &paired[k] })
            {
                r->prepare (c.rate, c.channels, c.block);
                apply (*r, k == 0 ? first : second);
            }
        std::array<juce::AudioBuffer<float>, 2> a { toBuffer (inputs[0], c.channels), toBuffer (inputs[1], c.channels) };
        std::array<juce::AudioBuffer<float>, 2> p { toBuffer (inputs[0], c.channels), toBuffer (inputs[1], c.channels) };
        // A mono buffer has no channel 1 to point into, so the plate gets a null right pointer
        // instead.
        const auto right = [&] (juce::AudioBuffer<float>& buffer, int start) {
            return c.channels > 1 ? buffer.getWritePointer (1, start) : nullptr;
        };
        AllocationGuard guard;
        for (int b = 0; b < blocks; ++b)
        {
            const int start = b * c.block;
            const bool frozen = b >= 10 && b < 15;
            // Both copies of the second plate freeze for blocks 10 to 14 while the first plate
            // runs on, so for that time the two tanks in one processTanks call are in different
            // states.
            alone[1].setFreeze (frozen);
            paired[1].setFreeze (frozen);
            if (b < c.aloneBlocks)
            {
                alone[0].processChunk (a[0].getWritePointer (0, start), right (a[0], start), c.block);
                paired[0].processChunk (p[0].getWritePointer (0, start), right (p[0], start), c.block);
                // The second plate skips these blocks in both sets. Its buffers keep the plain
                // input there, the same in a and p, so the comparison at the end still holds.
                continue;
            }
            for (size_t k = 0; k < 2; ++k)
                alone[k].processChunk (a[k].getWritePointer (0, start), right (a[k], start), c.block);
            // The return value must be the whole block even where a line is shorter than it,
            // because the shift and return stages below run over c.block samples.
            ASSERT_EQ (ndsp::PlateReverb::processTanks (paired[0], p[0].getWritePointer (0, start), right (p[0], start),
                                                        paired[1], p[1].getWritePointer (0, start), right (p[1], start), c.block),
                       c.block);
            for (size_t k = 0; k < 2; ++k)
            {
                // The shift runs only for a plate that sends shimmer, while returnShimmer runs
                // either way. The order tank, shift, return must be kept, as each stage uses what
                // the one before left.
                if (paired[k].sendsShimmer())
                    paired[k].shiftShimmer (c.block);
                paired[k].returnShimmer (p[k].getWritePointer (0, start), right (p[k], start), c.block);
            }
        }
        EXPECT_TRUE (guard.clean()) << guard.describe();
        for (size_t k = 0; k < 2; ++k)
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ (channel (p[k], ch), channel (a[k], ch)) << "plate " << k << ", channel " << ch << " at " << c.rate << " Hz";
        EXPECT_GT (rmsDb (channel (a[1], 0)), -40.0f);
    }
}

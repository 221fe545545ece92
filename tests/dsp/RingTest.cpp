/*
 * Checks a linear-interpolating delay line and the bulk ring-reading functions for exact equality,
 * with no tolerance. Each faster or newer path runs beside a plainer one on the same noise: JUCE's
 * delay line, the delay's own push and pop per sample, or a formula written out in the loop. The
 * delay lines keep state between calls, so both sides must see the same delays, pushes and pops in
 * the same order within a channel. An early mismatch would otherwise spread through the feedback
 * into later samples.
 */
#include "dsp/Ring.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

using namespace testsupport;

TEST (LinearDelay, GivesWhatTheFrameworksDelayLineGives)
{
    // Fixed, fractional, swept and out-of-range delays, with the sample pushed
    // before or after the pop (a plain delay, an echo with feedback), across
    // the ring's end many times: equal sample for sample.
    struct Case
    {
        const char* name;
        int maxDelay;
        bool popFirst;
        // Gain on the popped sample when it is fed back: added to the same iteration's push when
        // popping first, carried to the next sample's push otherwise.
        float feedback;
        // Takes the sample index and returns a delay in samples, which may lie outside 0 to
        // maxDelay.
        std::function<float (int)> delayAt;
    };
    const Case cases[] = {
        { "whole", 200, false, 0.0f, [] (int) { return 37.0f; } },
        { "zero, push first", 50, false, 0.0f, [] (int) { return 0.0f; } },
        { "zero, pop first", 50, true, 0.0f, [] (int) { return 0.0f; } },
        { "maximum", 50, false, 0.0f, [] (int) { return 50.0f; } },
        { "beyond", 50, true, 0.0f, [] (int i) { return i % 2 == 0 ? 80.0f : -3.0f; } },
        { "fraction", 300, false, 0.0f, [] (int) { return 123.37f; } },
        { "swept", 1000, false, 0.0f, [] (int i) { return 500.0f + 480.0f * std::sin (0.001f * (float) i); } },
        { "echo", 900, true, 0.36f, [] (int) { return 600.5f; } },
        { "short echo", 900, true, 0.5f, [] (int i) { return 1.0f + 0.25f * (float) (i % 9); } },
    };
    const auto input = noise (20000, 0.8f, 3);
    for (const auto& c : cases)
    {
        // Built anew for each case, as is the line under test, so no samples carry over from the
        // case before.
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> reference (c.maxDelay);
        reference.prepare ({ 48000.0, 512, 2 });
        ndsp::LinearDelay ours;
        ours.prepare (2, c.maxDelay);
        // The clamp below uses maxDelay as the limit, so both lines must agree on their capacity
        // before outputs can be compared.
        ASSERT_EQ (ours.getMaximumDelayInSamples(), reference.getMaximumDelayInSamples()) << c.name;

        std::array<float, 2> ourEcho {}, theirEcho {};
        for (int i = 0; i < (int) input.size(); ++i)
        {
            const float d = c.delayAt (i);
            // Only the reference gets a clamped delay. The line under test receives the raw value
            // and has to match anyway: in the "beyond" case 80 must act as 50, and -3 as 0.
            reference.setDelay (std::clamp (d, 0.0f, (float) c.maxDelay));
            ours.setDelay (d);
            for (int ch = 0; ch < 2; ++ch)
            {
                // The channels carry different signals, so a read from the wrong channel's ring
                // shows up as a mismatch.
                const float x = (ch == 0 ? 1.0f : -0.5f) * input[(size_t) i];
                float a = 0.0f, b = 0.0f;
                if (c.popFirst)
                {
                    a = ours.popSample (ch);
                    b = reference.popSample (ch);
                    // Each line is fed its own output, not a shared one, so the two feedback loops
                    // stay independent.
                    ours.pushSample (ch, x + c.feedback * a);
                    reference.pushSample (ch, x + c.feedback * b);
                }
                else
                {
                    ours.pushSample (ch, x + ourEcho[(size_t) ch]);
                    reference.pushSample (ch, x + theirEcho[(size_t) ch]);
                    a = ours.popSample (ch);
                    b = reference.popSample (ch);
                    ourEcho[(size_t) ch] = c.feedback * a;
                    theirEcho[(size_t) ch] = c.feedback * b;
                }
                ASSERT_EQ (a, b) << c.name << ", channel " << ch << " at " << i;
            }
        }
    }
}

TEST (LinearDelay, BlockFormAndResetMatchTheSampleForm)
{
    ndsp::LinearDelay perSample, perBlock;
    perSample.prepare (1, 700);
    perBlock.prepare (1, 700);
    auto signal = noise (5000, 0.5f, 8);
    auto blockOut = signal;
    // State runs on from one delay to the next without a reset, so changing the delay on a filled
    // ring is covered too. 640 and 700 exceed the 500-sample block, while 3 and 0 fall well inside
    // it.
    for (const float d : { 640.0f, 3.0f, 0.0f, 700.0f })
    {
        perSample.setDelay (d);
        perBlock.setDelay (d);
        for (int start = 0; start < 5000; start += 500)
        {
            perBlock.pushThenPop (blockOut.data() + start, 0, 500);
            for (int i = start; i < start + 500; ++i)
            {
                perSample.pushSample (0, signal[(size_t) i]);
                // Overwrites the input just pushed, as the block form does in place. Each pass's
                // output is therefore the next delay's input, and the two buffers must be equal
                // for the next comparison to mean anything.
                signal[(size_t) i] = perSample.popSample (0);
            }
        }
        EXPECT_EQ (blockOut, signal) << d;
    }
    perBlock.reset();
    perBlock.setDelay (10.0f);
    // With a delay of 10, the first ten of these twenty outputs reach back before the block, so
    // leftover samples would appear there.
    std::vector<float> quiet (20, 0.0f);
    perBlock.pushThenPop (quiet.data(), 0, 20);
    EXPECT_EQ (quiet, std::vector<float> (20, 0.0f)) << "nothing from before the reset";
}

TEST (LinearDelay, EchoStretchMatchesPopThenPushSampleBySample)
{
    // Delays longer than the stretch (read whole, then written), as long as
    // the ring, fractional, and shorter than the stretch (sample by sample),
    // in stretches of several lengths that cross the ring's end.
    ndsp::LinearDelay perSample, perStretch;
    perSample.prepare (2, 900);
    perStretch.prepare (2, 900);
    const auto input = noise (30000, 0.7f, 5);
    std::vector<float> wet (512);
    int start = 0;
    for (const float d : { 600.0f, 600.5f, 900.0f, 511.0f, 513.25f, 3.0f, 0.0f, 899.75f })
        for (const int length : { 512, 37, 1, 300 })
        {
            perSample.setDelay (d);
            perStretch.setDelay (d);
            // The start moves on only after both channels have run. Wrapping at 20000 keeps reads
            // inside the 30000 samples: the furthest end is 19999 + 1 + 512 = 20512.
            for (int round = 0; round < 4; ++round, start = (start + length) % 20000)
                for (int ch = 0; ch < 2; ++ch)
                {
                    // Offsetting by the channel number gives the two channels different input.
                    const float* x = input.data() + start + ch;
                    perStretch.popThenPushEcho (ch, x, wet.data(), length, 0.36f);
                    for (int i = 0; i < length; ++i)
                    {
                        const float y = perSample.popSample (ch);
                        perSample.pushSample (ch, x[i] + 0.36f * y);
                        // Only the popped samples are compared directly. What was pushed is
                        // checked when later pops read it back.
                        ASSERT_EQ (wet[(size_t) i], y) << "delay " << d << ", stretch " << length << ", sample " << i;
                    }
                }
        }
}

TEST (RingReads, BulkReadsEqualReadLinear)
{
    // Fractional, whole, first, last and rounded-onto-the-end positions, in
    // runs of every length around the eight-read step and read in place: the
    // bulk reads give readLinear's values to the bit.
    for (const int length : { 1, 2, 9, 300 })
    {
        const auto ring = noise (length, 0.8f, 7);
        const auto len = (float) length;
        std::vector<float> positions;
        // A position equal to the length is allowed, and nextafter gives the largest float below
        // it. These seven come first, so the runs of 1 and 7 below use only them.
        for (const float p : { 0.0f, len, len - 1.0f, len - 0.5f, std::nextafter (len, 0.0f), 0.25f, 0.999f })
            positions.push_back (p);
        const auto spread = noise (61, 1.0f, 11);
        // Maps -1 to 1 onto 0 to len: with length 300, 0.5 becomes 225. The min guards against
        // exceeding len.
        for (const float u : spread)
            positions.push_back (std::min (0.5f * (u + 1.0f) * len, len));

        for (const int n : { 1, 7, 8, 9, 16, 23, (int) positions.size() })
        {
            std::vector<float> all (positions.begin(), positions.begin() + n);
            // Positions and results share one buffer, so each position must be read before its
            // slot is overwritten.
            ndsp::readLinearAll (ring.data(), length, all.data(), all.data(), n);

            std::vector<int> wholes ((size_t) n);
            std::vector<float> fractions ((size_t) n), split ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const int i0 = (int) positions[(size_t) i];
                // Taken from the index before it is folded: position 300 in a ring of 300 gives
                // fraction 0 and index 0. Subtracting the folded index would give 300.
                fractions[(size_t) i] = positions[(size_t) i] - (float) i0;
                wholes[(size_t) i] = i0 >= length ? i0 - length : i0;
            }
            ndsp::readLinearSplit (ring.data(), length, wholes.data(), fractions.data(), split.data(), n);
            std::vector<float> plain ((size_t) n);
            ndsp::readWholes (ring.data(), wholes.data(), plain.data(), n);

            for (int i = 0; i < n; ++i)
            {
                // Uses the untouched positions, since the in-place call has replaced its copy with
                // results.
                const float expected = ndsp::readLinear (ring.data(), length, positions[(size_t) i]);
                ASSERT_EQ (all[(size_t) i], expected) << "length " << length << ", n " << n << ", at " << positions[(size_t) i];
                ASSERT_EQ (split[(size_t) i], expected) << "length " << length << ", n " << n << ", at " << positions[(size_t) i];
                ASSERT_EQ (plain[(size_t) i], ring[(size_t) wholes[(size_t) i]]) << "length " << length << ", n " << n;
            }
        }
    }
}

TEST (RingReads, ReadsBehindTheHeadEqualTheSampleBySampleRead)
{
    // Runs that start before, at and after the ring's end (first negative or
    // past it, as a write head minus a delay gives), of lengths around the
    // eight-read step and longer than the ring: each read is the newer sample
    // moved toward the one before it, to the bit.
    for (const int size : { 4, 16, 64 })
    {
        const auto ring = noise (size, 0.8f, 5);
        // Works because each size is a power of two. With size 16 the mask is 15, so -1 becomes
        // 15, -19 becomes 13 and 37 becomes 5.
        const int mask = size - 1;
        for (const int first : { -size - 3, -1, 0, 1, size - 9, size - 1, size, 2 * size + 5 })
            for (const int count : { 1, 7, 8, 9, 17, 3 * size + 1 })
                for (const float fraction : { 0.0f, 0.3f, 1.0f })
                {
                    std::vector<float> out ((size_t) count);
                    ndsp::readBehind (ring.data(), first, mask, fraction, out.data(), count);
                    for (int i = 0; i < count; ++i)
                    {
                        const float newer = ring[(size_t) ((first + i) & mask)];
                        const float older = ring[(size_t) ((first + i - 1) & mask)];
                        // Fraction 0 gives the newer sample and 1 moves fully to the older. Since
                        // equality is exact, rearranging this arithmetic could change the rounding
                        // and fail the test.
                        ASSERT_EQ (out[(size_t) i], newer + fraction * (older - newer))
                            << "size " << size << ", first " << first << ", count " << count << ", read " << i;
                    }
                }
    }
}

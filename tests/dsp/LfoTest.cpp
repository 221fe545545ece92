#include "dsp/Lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The modulation of the reverb, the modulated delay and the feel engine rests
// on this sine: it must stay as exact as std::sin, across the whole cycle.
TEST (SineLfo, SineMatchesTheLibrarySineOverTheCycle)
{
    constexpr float twoPi = ndsp::SineLfo::twoPi;
    float worst = 0.0f;
    for (int i = 0; i <= 1 << 20; ++i)
    {
        const float x = twoPi * (float) i / (float) (1 << 20);
        worst = std::max (worst, std::abs (ndsp::sinOfPhaseAngle (x) - std::sin (x)));
    }
    EXPECT_LE (worst, 6.0e-8f);
    for (const float x : { 0.0f, twoPi })
        EXPECT_NEAR (ndsp::sinOfPhaseAngle (x), 0.0f, 1.0e-6f) << x;
    EXPECT_FLOAT_EQ (ndsp::sinOfPhaseAngle (0.5f * twoPi * 0.5f), 1.0f);
    EXPECT_FLOAT_EQ (ndsp::sinOfPhaseAngle (1.5f * twoPi * 0.5f), -1.0f);
}

// Blocks that fill a chunk at once must hear the same modulation as those
// stepping sample by sample, across wraps of the phase and odd lengths (and
// from a phase set beyond the cycle, which steps back one wrap a sample).
TEST (SineLfo, FillGivesTheSameValuesAsNext)
{
    struct Case
    {
        float hz;
        float startPhase;
        int length;
    };
    for (const auto& c : { Case { 0.71f, 0.0f, 512 }, Case { 6.3f, 0.25f, 37 }, Case { 1000.0f, 0.9f, 4096 },
                           Case { 24000.0f, 0.5f, 9 }, Case { 3.0f, 2.5f, 64 } })
    {
        ndsp::SineLfo stepped, filled;
        stepped.sampleRate = filled.sampleRate = 48000.0;
        stepped.setRate (c.hz);
        filled.setRate (c.hz);
        stepped.phase = filled.phase = c.startPhase;

        std::vector<float> block ((size_t) c.length);
        for (int round = 0; round < 3; ++round)
        {
            filled.fill (block.data(), c.length);
            for (int i = 0; i < c.length; ++i)
                ASSERT_EQ (block[(size_t) i], stepped.next()) << c.hz << " Hz, sample " << i;
            EXPECT_EQ (filled.phase, stepped.phase);
        }
    }
}

// Two LFOs filled together (a stereo pair, a wow and a flutter) each hear
// exactly what they would alone: neither's rate, phase or wrap leaks into
// the other's, at any length (tails of one to three samples too).
TEST (SineLfo, FillTogetherGivesEachItsOwnValues)
{
    struct Case
    {
        float hz, startPhase, otherHz, otherStartPhase;
        int length;
    };
    for (const auto& c : { Case { 6.3f, 0.0f, 0.08f, 0.0f, 256 }, Case { 0.25f, 0.0f, 0.2825f, 0.25f, 511 },
                           Case { 1000.0f, 0.9f, 3.0f, 0.1f, 37 }, Case { 24000.0f, 0.5f, 0.0f, 0.7f, 9 },
                           Case { 0.0f, 0.3f, 17000.0f, 0.99f, 2 } })
    {
        ndsp::SineLfo alone, otherAlone, together, otherTogether;
        for (auto* l : { &alone, &otherAlone, &together, &otherTogether })
            l->sampleRate = 48000.0;
        alone.setRate (c.hz);
        together.setRate (c.hz);
        otherAlone.setRate (c.otherHz);
        otherTogether.setRate (c.otherHz);
        alone.phase = together.phase = c.startPhase;
        otherAlone.phase = otherTogether.phase = c.otherStartPhase;

        std::vector<float> a ((size_t) c.length), b ((size_t) c.length), ta ((size_t) c.length), tb ((size_t) c.length);
        for (int round = 0; round < 3; ++round)
        {
            alone.fill (a.data(), c.length);
            otherAlone.fill (b.data(), c.length);
            together.fillTogether (otherTogether, ta.data(), tb.data(), c.length);
            EXPECT_EQ (ta, a) << c.hz << " Hz, round " << round;
            EXPECT_EQ (tb, b) << c.otherHz << " Hz, round " << round;
            EXPECT_EQ (together.phase, alone.phase);
            EXPECT_EQ (otherTogether.phase, otherAlone.phase);
        }
    }
}

// The bulk sines feed every LFO and window of the kit: at either vector width
// (and for lengths that leave a tail) they are sinOfPhaseAngle to the bit.
TEST (SineLfo, BulkSinesAreTheSineToTheBitAtBothWidths)
{
    constexpr float twoPi = ndsp::SineLfo::twoPi;
    std::vector<float> angles;
    for (int i = 0; i <= 1 << 16; ++i)
        angles.push_back (twoPi * (float) i / (float) (1 << 16));
    // Past the cycle and below zero, as the pan law and windows may ask.
    for (const float x : { -1.0f, -0.0f, 0.5f * twoPi * 0.5f, twoPi + 0.25f, 9.0f })
        angles.push_back (x);

    for (const bool wide : { false, true })
        for (const int length : { (int) angles.size(), 7, 1 })
        {
            std::vector<float> sines (angles.begin(), angles.begin() + length);
            ndsp::sinesOfPhaseAngles (sines.data(), length, wide);
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (sines[(size_t) i], ndsp::sinOfPhaseAngle (angles[(size_t) i]))
                    << (wide ? "wide" : "narrow") << ", angle " << angles[(size_t) i];
        }
}

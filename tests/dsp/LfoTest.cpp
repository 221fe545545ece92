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
// stepping sample by sample, across wraps of the phase and odd lengths.
TEST (SineLfo, FillGivesTheSameValuesAsNext)
{
    struct Case
    {
        float hz;
        float startPhase;
        int length;
    };
    for (const auto& c : { Case { 0.71f, 0.0f, 512 }, Case { 6.3f, 0.25f, 37 }, Case { 1000.0f, 0.9f, 4096 },
                           Case { 24000.0f, 0.5f, 9 } })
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

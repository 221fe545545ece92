/*
 * Checks the short texts built for the editor from raw parameter values, sample counts and rates.
 * The caption functions take plain numbers, so no editor or engine has to exist here. Most tests
 * walk a table whose rows sit at and just beside a threshold, a rounding point or a clamp, and the
 * row's inputs are printed when it fails.
 */
#include "ombrel/EditorCaption.h"

#include "ui/Captions.h"

#include <gtest/gtest.h>

using namespace omb::caption;

TEST (OmbrelCaption, StyleWordFromTheCorrectionSettings)
{
    struct Case { float correct, rspeed, humanize; const char* word; };
    // At 75 / 85 / 20 Hard still holds, while correct 74.9 loses it. Strong correction alone does
    // not make Melodic: 90 with rspeed 59.9 is Natural, 55 with 60 is Melodic.
    const Case cases[] = {
        { 75.0f, 85.0f, 20.0f, "Hard" },
        { 75.0f, 85.0f, 21.0f, "Melodic" },   // a little humanize is no longer hard
        { 74.9f, 100.0f, 0.0f, "Melodic" },
        { 55.0f, 60.0f, 50.0f, "Melodic" },
        { 54.9f, 90.0f, 0.0f, "Natural" },
        { 90.0f, 59.9f, 0.0f, "Natural" },
        { 40.0f, 0.0f, 100.0f, "Natural" },
        { 39.9f, 100.0f, 0.0f, "Light" },
        { 39.9f, 0.0f, 100.0f, "Light" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (styleWord (c.correct, c.rspeed, c.humanize), c.word) << c.correct << " " << c.rspeed << " " << c.humanize;
}

TEST (OmbrelCaption, HeroLineCutsTheRetuneFigureAndReadsTheLatency)
{
    const auto& dot = nui::caption::dot();
    // 99.9 must read 99 and not round up to 100.
    EXPECT_EQ (heroLine (75.0f, 99.9f, 20.0f, latencyMs (960, 48000.0)), "Hard" + dot + "Retune 99%" + dot + "20 ms latency");
    EXPECT_EQ (heroLine (30.0f, 0.0f, 0.0f, 0), "Light" + dot + "Retune 0%" + dot + "0 ms latency");
}

TEST (OmbrelCaption, LatencyInWholeMilliseconds)
{
    struct Case { int samples; double rate; int ms; };
    const Case cases[] = {
        { 960, 48000.0, 20 }, { 960, 0.0, 20 },   // before the first prepare: counted at 48 kHz
        { 960, -1.0, 20 },    { 882, 44100.0, 20 },
        { 24, 48000.0, 1 },   // 0.5 ms rounds away from zero
        { 23, 48000.0, 0 },   { 0, 96000.0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (latencyMs (c.samples, c.rate), c.ms) << c.samples << " at " << c.rate;
    // The live line shows the figure only when its flag is true; with false the 20 is ignored.
    EXPECT_EQ (liveLine (true, 20), "20 ms latency");
    EXPECT_EQ (liveLine (false, 20), "For recording");
}

TEST (OmbrelCaption, AutoKeyLineNamesKeyAndScale)
{
    struct Case { float key, scale; const char* text; };
    const Case cases[] = {
        { 0.0f, 0.0f, "Detect the key" }, { 9.0f, 0.0f, "Detect the key" },   // Chromatic, whatever the key
        { 2.0f, 2.0f, "D minor" },        { 9.0f, 3.0f, "A custom" },
        { 1.0f, 1.0f, "C# major" },       { 11.0f, 1.0f, "B major" },
        { 14.0f, 1.0f, "B major" },       { -3.0f, 2.0f, "C minor" },   // clamped into the twelve names
    };
    for (const auto& c : cases)
        EXPECT_EQ (autoKeyLine (c.key, c.scale), c.text) << c.key << " " << c.scale;
}

TEST (OmbrelCaption, SnapLineSignsTheOffset)
{
    struct Case { float snapOff; const char* text; };
    // Rounding comes before the sign: 0.4 becomes a plain 0 ms without a plus, and 9.5 and -9.5 go
    // away from zero to +10 and -10.
    const Case cases[] = { { -20.0f, "-20 ms" }, { -10.0f, "-10 ms" }, { 0.0f, "0 ms" }, { 10.0f, "+10 ms" },
                           { 20.0f, "+20 ms" },  { 9.5f, "+10 ms" },   { -9.5f, "-10 ms" }, { 0.4f, "0 ms" } };
    for (const auto& c : cases)
        EXPECT_EQ (snapLine (snapOffsetMs (c.snapOff)), c.text) << c.snapOff;
}

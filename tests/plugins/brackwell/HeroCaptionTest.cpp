/*
 * Checks the two functions behind the dial's caption against tables of cases, with no processor or
 * editor involved. liveLine turns a set of meter readings and the details flag into text, and
 * autoFixStillShowing decides from two millisecond counters whether a message is still due. Both
 * loops use non-fatal checks tagged with the case, so one wrong row does not hide the rest.
 */
#include "brackwell/HeroCaption.h"

#include <gtest/gtest.h>

namespace
{
// Spelled out here instead of taken from bkw::caption::dot(), so a changed separator in the
// caption code fails these tests.
const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
}

TEST (HeroCaption, LiveLine)
{
    struct Case
    {
        const char* what;
        bkw::caption::Readings r;
        bool details;
        juce::String expected;
    };
    // The first reading is the peak, compared with 0.004. A NaN compares false with everything, so
    // its row passes only if silence is tested as "peak below the limit".
    const Case cases[] = {
        { "no audio", { 0.0f, -3.2f, -1.5f, -0.8f }, false, "Play a vocal to hear the fix" },
        { "just below the threshold", { 0.0039f, 0.0f, 0.0f, 0.0f }, false, "Play a vocal to hear the fix" },
        { "at the threshold", { 0.004f, 0.0f, 0.0f, 0.0f }, false, "Level 0.0 dB" },
        { "a not-a-number peak is not silence", { std::nanf (""), 0.0f, 0.0f, 0.0f }, false, "Level 0.0 dB" },
        { "a tiny reduction keeps its sign", { 0.5f, -0.04f, 0.0f, 0.0f }, false, "Level -0.0 dB" },
        { "level alone", { 0.5f, -3.2f, -0.3f, -0.2f }, false, "Level -3.2 dB" },
        { "0.4 is not above 0.4", { 0.5f, -3.2f, -0.4f, -0.3f }, false, "Level -3.2 dB" },
        { "stronger ess", { 0.5f, -3.2f, -1.5f, -0.8f }, false, "Level -3.2 dB" + dot + "Ess -1.5" },
        { "ess wins a tie", { 0.5f, -3.2f, -0.6f, -0.6f }, false, "Level -3.2 dB" + dot + "Ess -0.6" },
        { "stronger harshness", { 0.5f, -1.0f, -0.2f, -2.25f }, false, "Level -1.0 dB" + dot + "Harsh -2.3" },
        { "details show all three", { 0.5f, -3.2f, -1.5f, -0.8f }, true, "Level -3.2 dB" + dot + "Ess -1.5" + dot + "Harsh -0.8" },
        { "details show small values too", { 0.5f, 0.0f, -0.1f, 0.0f }, true, "Level 0.0 dB" + dot + "Ess -0.1" + dot + "Harsh 0.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bkw::caption::liveLine (c.r, c.details), c.expected) << c.what;
}

TEST (HeroCaption, AutoFixLineLastsSixSecondsAcrossCounterWrap)
{
    struct Case
    {
        juce::uint32 stamp, now;
        bool shows;
    };
    const juce::uint32 T = 1000000;
    // Adding 3000 to this stamp wraps to 1999, yet unsigned subtraction of the stamp still gives
    // 3000, which is under 6000.
    const juce::uint32 nearWrap = 0xffffffffu - 1000u;
    const Case cases[] = {
        { T, T, true },
        { T, T + 5990, true },
        { T, T + 5999, true },
        { T, T + 6000, false },
        { T, T + 60000, false },
        { nearWrap, nearWrap + 3000u, true },  // wrapped past zero, 3 s later
        { nearWrap, nearWrap + 7000u, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bkw::caption::autoFixStillShowing (c.stamp, c.now), c.shows) << c.stamp << " " << c.now;
}

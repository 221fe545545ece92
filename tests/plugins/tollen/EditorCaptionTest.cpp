/*
 * Checks the one-line caption Tollen builds from its meter readings, with a table that walks the
 * line from the idle hint through the air percentage and the loudness to the verdict. Later parts
 * depend on earlier ones: without a usable loudness there is no verdict, however high the peak.
 */
#include "tollen/EditorCaption.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (TollenCaption, PhraseAirLine)
{
    // fromUTF8 is needed because juce::String's plain constructor expects ASCII.
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    struct Case
    {
        const char* what;
        tollen::caption::Readings r;
        juce::String expected;
    };
    // The readings are, in order, the input level, the air as a fraction, the loudness, the peak
    // and the ceiling. A peak 0.05 dB above the ceiling still passes, 0.2 dB does not. The
    // rounding rows use 0.125, 0.375 and 0.625, which a float holds exactly, so 12.5, 37.5 and
    // 62.5 are true halves.
    const Case cases[] = {
        { "silent input", { 0.0f, 0.42f, -9.96f, -0.2f, -1.0f }, "Play a vocal to see the air open up" },
        { "just below the threshold", { 0.0039f, 0.5f, -12.0f, -3.0f, -1.0f }, "Play a vocal to see the air open up" },
        { "at the threshold", { 0.004f, 0.5f, -80.0f, -100.0f, -1.0f }, "Air 50%" },
        { "over the ceiling", { 0.01f, 0.42f, -9.96f, -0.2f, -1.0f }, "Air 42%" + dot + "-10.0 LUFS" + dot + "Over ceiling" },
        { "quiet", { 0.01f, 0.3f, -16.04f, -3.0f, -1.0f }, "Air 30%" + dot + "-16.0 LUFS" + dot + "Quiet for radio" },
        { "0.05 dB over is not over", { 0.01f, 0.3f, -13.0f, -0.95f, -1.0f }, "Air 30%" + dot + "-13.0 LUFS" + dot + "Radio ready" },
        { "exactly -14 is radio ready", { 0.01f, 0.3f, -14.0f, -3.0f, -1.0f }, "Air 30%" + dot + "-14.0 LUFS" + dot + "Radio ready" },
        { "no loudness yet", { 0.01f, 0.5f, -80.0f, -0.2f, -1.0f }, "Air 50%" },
        { "-70 is no reading", { 0.01f, 0.5f, -70.0f, -3.0f, -1.0f }, "Air 50%" },
        { "loudness without a peak", { 0.01f, 0.5f, -20.0f, -100.0f, -1.0f }, "Air 50%" + dot + "-20.0 LUFS" },
        { "a half rounds away from zero", { 0.01f, 0.125f, -80.0f, -100.0f, -1.0f }, "Air 13%" },
        { "full air", { 0.5f, 1.0f, -80.0f, -100.0f, -1.0f }, "Air 100%" },
        { "a negative half rounds away from zero", { 0.5f, -0.375f, -80.0f, -100.0f, -1.0f }, "Air -38%" },
        { "62.5 rounds up", { 0.5f, 0.625f, -80.0f, -100.0f, -1.0f }, "Air 63%" },
        { "a ceiling of 0 dB", { 0.5f, 0.2f, -8.0f, 0.05f, 0.0f }, "Air 20%" + dot + "-8.0 LUFS" + dot + "Radio ready" },
        { "0.2 dB over a 0 dB ceiling", { 0.5f, 0.2f, -8.0f, 0.2f, 0.0f }, "Air 20%" + dot + "-8.0 LUFS" + dot + "Over ceiling" },
        { "no loudness reading that is a number", { 0.5f, 0.2f, std::nanf (""), -3.0f, -1.0f }, "Air 20%" },
        { "no air reading that is a number", { 0.5f, std::nanf (""), -80.0f, -100.0f, -1.0f }, "Air 0%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tollen::caption::phraseAirLine (c.r), c.expected) << c.what;
}

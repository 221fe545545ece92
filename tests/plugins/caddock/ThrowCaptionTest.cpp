/*
 * Pins the exact text that throwLine makes from one set of engine readings: the prompt when the
 * input is quiet, otherwise a word with the duck gain, the reduction in dB and the throw time with
 * the tempo.
 */
#include "caddock/ThrowCaption.h"

#include <gtest/gtest.h>

using caddock::caption::Readings;

TEST (CaddockThrowCaption, WordsTheDuckItsDepthAndTheThrowTime)
{
    const juce::String dot = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00B7) + "  ";
    struct Case
    {
        Readings r;
        juce::String text;
    };
    // The pairs mark the borders: a peak of 0.0039 still prompts, 0.004 does not; 1 ms leaves the
    // time out, 1.01 shows it. Halves round away from zero, so 62.5 % reads 63 and -4.25 dB reads
    // -4.3. A NaN gain prints 0 %.
    const Case cases[] = {
        { { 0.0f, 1.0f, 0.0f, 375.0f, 120.0 }, "Play a vocal to hear the throws" },
        { { 0.0039f, 1.0f, 0.0f, 375.0f, 120.0 }, "Play a vocal to hear the throws" },
        { { 0.004f, 1.0f, 0.0f, 0.0f, 120.0 }, "Open 100%" + dot + "GR 0.0 dB" + dot + "120 BPM" },
        { { 0.5f, 0.75f, -2.5f, 375.0f, 120.0 }, "Open 75%" + dot + "GR -2.5 dB" + dot + "375 ms at 120 BPM" },
        { { 0.5f, 0.4f, -8.0f, 375.0f, 120.0 }, "Ducked 40%" + dot + "GR -8.0 dB" + dot + "375 ms at 120 BPM" },
        { { 0.5f, 0.5f, -4.5f, 375.0f, 120.0 }, "Gating 50%" + dot + "GR -4.5 dB" + dot + "375 ms at 120 BPM" },
        { { 0.5f, 0.625f, -4.25f, 1.0f, 120.0 }, "Gating 63%" + dot + "GR -4.3 dB" + dot + "120 BPM" },
        { { 0.5f, 0.9f, -0.75f, 1.01f, 92.5 }, "Open 90%" + dot + "GR -0.8 dB" + dot + "1 ms at 93 BPM" },
        { { 0.5f, 1.0f, 0.0f, 1400.5f, 40.0 }, "Open 100%" + dot + "GR 0.0 dB" + dot + "1401 ms at 40 BPM" },
        { { 0.5f, 0.0f, -60.0f, 486.5f, 92.5 }, "Ducked 0%" + dot + "GR -60.0 dB" + dot + "487 ms at 93 BPM" },
        { { 0.5f, std::nanf (""), -3.0f, 375.0f, 120.0 }, "Gating 0%" + dot + "GR -3.0 dB" + dot + "375 ms at 120 BPM" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (caddock::caption::throwLine (c.r), c.text) << c.text;
}

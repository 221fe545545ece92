/*
 * Pins the separator's characters and bytes, and the text of one-decimal numbers, where a small
 * negative keeps its sign.
 */
#include "ui/Captions.h"

#include <gtest/gtest.h>

namespace
{
const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
}

TEST (Captions, SeparatorIsTwoSpacesMiddleDotTwoSpaces)
{
    EXPECT_EQ (nui::caption::dot(), dot);
    EXPECT_EQ (nui::caption::dot().length(), 5);
    EXPECT_STREQ (nui::caption::dot().toRawUTF8(), "  \xc2\xb7  ");
}

TEST (Captions, NumbersRoundHalvesAwayFromZero)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // 2.25 is exact in binary, so it is a true tie: 2.3 here, where half-to-even would give 2.2.
    for (const auto& c : { Case { -2.25f, "-2.3" }, Case { 2.25f, "2.3" }, Case { -0.04f, "-0.0" }, Case { 0.0f, "0.0" },
                           Case { -12.0f, "-12.0" }, Case { 0.06f, "0.1" }, Case { -3.14f, "-3.1" } })
        EXPECT_EQ (nui::caption::oneDecimal (c.value), c.text) << c.value;
}

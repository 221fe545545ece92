/*
 * Checks the text the Sorvane editor shows for the drums, the limiter and the sub, and the list
 * and menu of hit packs. The readout functions are fed numbers directly, so no engine or editor is
 * needed, and each table sits on the limits where the wording changes. The pack test takes the
 * list built from the factory presets and passes the same list on to the menu, so that both are
 * held to one expected order.
 */
#include "HitPacks.h"
#include "Presets.h"
#include "Readouts.h"

#include "ui/Captions.h"

#include <gtest/gtest.h>

using snv::readout::Beat;

namespace
{
const juce::String dot = nui::caption::dot();

// The gain is linear, with 1 for no limiting; the punch is already in dB and milliseconds.
Beat beat (float kick, float snare, float balance, float punchDb, float punchMs, float gain)
{
    Beat b;
    b.kick = kick;
    b.snare = snare;
    b.balance = balance;
    b.punchDb = punchDb;
    b.punchMs = punchMs;
    b.limiterGain = gain;
    return b;
}
} // namespace

TEST (SauceLine, ReadsWhatTheEngineDoesToTheDrums)
{
    struct Case { Beat b; juce::String expected; };
    // Rows three and four differ only in balance: 0.13 names the kick although the snare is
    // louder, 0.12 still names the snare. Rounding shows in 2.04 dB as +2.0, 0.6 ms as 1 and 12.5
    // ms as 13, and a gain of 0.5 is 20 * log10 (0.5), or -6.0 dB.
    const Case cases[] = {
        { beat (0, 0, 0, 0, 0, 1), "Play a beat to see the kick and snare" },
        { beat (0.08f, 0.08f, 0, 3, 20, 0.5f), "Play a beat to see the kick and snare" },
        { beat (0.3f, 0.5f, 0.13f, 0, 0, 1), "Kick" + dot + "Knock off" },
        { beat (0.3f, 0.5f, 0.12f, 0, 0, 1), "Snare" + dot + "Knock off" },
        { beat (0.5f, 0.5f, -1, 0.05f, 0.5f, 1), "Kick" + dot + "Knock off" },
        { beat (0.5f, 0.1f, 0, 2.04f, 0.6f, 1), "Kick punch +2.0 dB" + dot + "1 ms" },
        { beat (0.5f, 0.1f, 0, 0, 12.5f, 0.5f), "Kick" + dot + "13 ms" + dot + "Limit -6.0" },
        { beat (0.5f, 0.1f, 0, 0, 0, 0), "Kick" + dot + "Knock off" + dot + "Limit -60.0" },
        { beat (0.5f, 0.1f, 0, 0, 0, 0.97f), "Kick" + dot + "Knock off" },   // -0.26 dB is no limiting yet
    };
    for (const auto& c : cases)
        EXPECT_EQ (snv::readout::sauceLine (c.b), c.expected);
}

TEST (SauceLine, LimitLaneNeverGoesBelowMinus60)
{
    struct Case { float gain, db; };
    // 0.0001 would be -80 dB and is held at -60; zero, negative and NaN gains have no usable
    // logarithm and land on the same floor.
    for (const auto& c : { Case { 1.0f, 0.0f }, Case { 0.5f, -6.0206f }, Case { 0.0001f, -60.0f }, Case { 0.0f, -60.0f },
                           Case { -0.5f, -60.0f }, Case { std::nanf (""), -60.0f } })
        EXPECT_NEAR (snv::readout::limitDb (c.gain), c.db, 1e-3f) << c.gain;
}

TEST (SubLine, NamesTheDetectedNote)
{
    struct Case { float hz; juce::String expected; };
    // The reading has to be above 20 Hz: 20.0 is refused, 20.1 is shown. The nearest note is
    // named, so 20.1 Hz, about 15.6 on the MIDI scale, becomes note 16, E0.
    for (const auto& c : { Case { 55.0f, "55.0 Hz" + dot + "A1" }, Case { 61.7f, "61.7 Hz" + dot + "B1" },
                           Case { 20.0f, "Below 120 Hz" }, Case { 0.0f, "Below 120 Hz" }, Case { 20.1f, "20.1 Hz" + dot + "E0" },
                           Case { 32.7f, "32.7 Hz" + dot + "C1" }, Case { std::nanf (""), "Below 120 Hz" } })
        EXPECT_EQ (snv::readout::subLine (c.hz), c.expected) << c.hz;
}

TEST (HitPackList, FeaturedNamesFirstThenTheHitAndDrumsPresets)
{
    const auto packs = snv::packs::list (snv::packs::factoryCache(), snv::packs::featured());
    // "Rage Drums" has neither a "Hit" nor a "Drums" tag, so it can only be here as a featured
    // name.
    const char* expected[][2] = { { "Hit Pocket", "Hit" },      { "808 Pocket", "Hit" },         { "Trap Snap", "Hit" },
                                  { "Indie Kick", "Hit" },      { "Sorvane Drums", "Drums" },    { "Rage Drums", "Rage" },
                                  { "Transformer Punch", "Drums" }, { "444 Bounce", "Drums" },   { "Tape Shells", "Drums" },
                                  { "Boom Bap Dust", "Drums" }, { "Trap Hats Snap", "Drums" } };
    ASSERT_EQ (packs.size(), std::size (expected));
    for (size_t i = 0; i < packs.size(); ++i)
    {
        EXPECT_EQ (packs[i]->name, expected[i][0]) << i;
        EXPECT_EQ (packs[i]->tag, expected[i][1]) << i;
    }

    // The menu: the header, then the items with ids from 1.
    auto menu = snv::packs::menu (packs);
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_TRUE (it.getItem().isSectionHeader);
    EXPECT_EQ (it.getItem().text, "Hit packs");
    for (size_t i = 0; i < packs.size(); ++i)
    {
        ASSERT_TRUE (it.next());
        // Item ids start at 1 because a JUCE menu returns 0 when it is dismissed; the index into
        // packs is the id minus one.
        EXPECT_EQ (it.getItem().itemID, (int) i + 1);
        EXPECT_EQ (it.getItem().text, juce::String (expected[i][0]) + dot + expected[i][1]);
        EXPECT_TRUE (it.getItem().isEnabled);
        EXPECT_FALSE (it.getItem().isTicked);
    }
    EXPECT_FALSE (it.next());

    // Nothing to offer: no featured name and no "Hit" or "Drums" tag.
    std::vector<nui::Preset> others { { "Lo", "Other", true, {} } };
    EXPECT_TRUE (snv::packs::list (others, snv::packs::featured()).empty());
    EXPECT_TRUE (snv::packs::list ({}, snv::packs::featured()).empty());
}

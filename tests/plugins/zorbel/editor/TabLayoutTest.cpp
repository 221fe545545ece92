/*
 * Calls the layout functions behind the editor's tabs with plain rectangles and compares the
 * results with exact pixel values, so no processor, editor or window is involved. Many
 * expectations start from one wide and one narrow content rectangle; others probe the widths and
 * heights at which a layout changes shape. A control that is not placed comes back as an empty
 * rectangle, and the card list is checked for its titles and their order. The last test uses tiny
 * areas and asks only that no size goes negative.
 */
#include "zorbel/editor/TabLayout.h"

#include <gtest/gtest.h>

#include <set>

using juce::Rectangle;
using R = juce::Rectangle<int>;

namespace
{
// The content rectangle the Pro frame leaves at the two usual sizes.
const R content1360 { 16, 118, 1328, 534 };
const R content1200 { 16, 118, 1168, 450 };

std::vector<juce::String> titles (const std::vector<zorbel::Card>& cards)
{
    std::vector<juce::String> t;
    for (const auto& c : cards)
        t.push_back (c.title);
    return t;
}

// An empty inner rectangle passes wherever it lies, because the layouts return one for a control
// they leave out. A test that needs the control to exist must check isEmpty() itself.
bool inside (R outer, R inner)
{
    return inner.isEmpty() || outer.contains (inner);
}

// The first number of each shape equals its index, since the tests look strips up by stage and not
// by place in the chain. EQ has both flags false, and its strip is expected to have no enable
// rectangle.
std::vector<zorbel::FxStripShape> rackShapes()
{
    return { { 0, "Distortion", true, true, 2 }, { 1, "Chorus", true, false, 3 }, { 2, "Phaser", true, false, 3 },
             { 3, "Delay", true, true, 2 },      { 4, "Reverb", true, false, 3 }, { 5, "EQ", false, false, 2 },
             { 6, "Compressor", true, false, 1 }, { 7, "Width", true, false, 1 } };
}
} // namespace

// At 1360 the 534 px of height split into 267, a 12 px gap and 255. The lower row shares 1328 - 24
// = 1304 px by weights 3, 5 and 7 of 15: 260, 434 and the remaining 610. At 1200 the weights are
// 3, 4 and 8 of 1144 px: 228, 305 and 611.
TEST (ZorbelTabLayout, SynthTabAtBothSizes)
{
    const struct Case
    {
        R content, oscA, oscB, subNoise, filter, envVoice, env1Curve, env2Curve, subReadout;
        bool stacked;
    } cases[] = {
        { content1360, { 16, 118, 658, 267 }, { 686, 118, 658, 267 }, { 16, 397, 260, 255 }, { 288, 397, 434, 255 },
          { 734, 397, 610, 255 }, { 744, 469, 77, 79 }, { 744, 556, 77, 80 }, { 130, 405, 130, 18 }, true },
        { content1200, { 16, 118, 578, 225 }, { 606, 118, 578, 225 }, { 16, 355, 228, 213 }, { 256, 355, 305, 213 },
          { 573, 355, 611, 213 }, { 583, 423, 188, 44 }, { 783, 423, 188, 44 }, { 114, 363, 114, 18 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.content.toString());
        const auto l = zorbel::layoutSynthTab (c.content, 0, 8);
        EXPECT_EQ (l.oscA, c.oscA);
        EXPECT_EQ (l.oscB, c.oscB);
        EXPECT_EQ (l.subNoise, c.subNoise);
        EXPECT_EQ (l.filter, c.filter);
        EXPECT_EQ (l.envVoice, c.envVoice);
        EXPECT_EQ (l.env1Curve, c.env1Curve);
        EXPECT_EQ (l.env2Curve, c.env2Curve);
        EXPECT_EQ (l.subReadout, c.subReadout);
        // Stacked envelopes put the filter envelope's knobs below the amp's.
        ASSERT_EQ (l.env1Knobs.size(), 4u);
        ASSERT_EQ (l.env2Knobs.size(), 4u);
        EXPECT_EQ (l.env2Knobs[0].getY() > l.env1Knobs[0].getY(), c.stacked);
        EXPECT_EQ (titles (l.cards), (std::vector<juce::String> { "Oscillator A", "Oscillator B", "Sub and noise", "Filter",
                                                                  "Envelopes and voice" }));
        for (const auto& osc : l.osc)
        {
            ASSERT_EQ (osc.knobs.size(), 10u);
            for (const auto& k : osc.knobs)
                EXPECT_FALSE (k.getWidth() > 96 || k.isEmpty());
        }
        for (const auto& k : l.voiceKnobs)
            EXPECT_TRUE (inside (l.envVoice, k)) << k.toString();
    }

    // The oscillator A title row at 1360: warp at the right, then the table
    // selector and the On switch, each 6 px apart.
    const auto l = zorbel::layoutSynthTab (content1360, 0, 8);
    EXPECT_EQ (l.osc[0].warp, R (552, 123, 112, 24));
    EXPECT_EQ (l.osc[0].table, R (386, 123, 160, 24));
    EXPECT_EQ (l.osc[0].on, R (336, 123, 44, 24));
    EXPECT_EQ (l.osc[0].wave, R (26, 156, 178, 213));
    EXPECT_EQ (l.filterMode, R (572, 402, 140, 24));
    EXPECT_EQ (l.voiceMode, R (1224, 402, 110, 24));
    ASSERT_EQ (l.chips.size(), 8u);
    EXPECT_EQ (l.chips[0], R (744, 431, 68, 26));
    EXPECT_EQ (l.chips[7], R (1262, 431, 68, 26));
}

// The second argument selects the engine, and 0 is the one with two oscillator cards. For engine 2
// one card spans all 1328 px at the same height, with the button centred across it: 570 + 220 / 2
// = 16 + 1328 / 2 = 680.
TEST (ZorbelTabLayout, SynthTabUnderAnotherEngineShowsOneOscillatorCard)
{
    const auto l = zorbel::layoutSynthTab (content1360, 2, 8);
    EXPECT_EQ (titles (l.cards), (std::vector<juce::String> { "Oscillators", "Sub and noise", "Filter", "Envelopes and voice" }));
    EXPECT_EQ (l.cards[0].area, R (16, 118, 1328, 267));
    EXPECT_EQ (l.openInstrumentButton, R (570, 278, 220, 36));
    EXPECT_TRUE (zorbel::layoutSynthTab (content1360, 0, 8).openInstrumentButton.isEmpty());
}

TEST (ZorbelTabLayout, SynthTabEdges)
{
    // The filter card widens from 1260 px (weights 3, 5, 7 against 3, 4, 8).
    const struct
    {
        // Two gaps take 24 px before the split. 1235 * 4 / 15 rounds down to 329 and 1236 * 5 / 15
        // is 412, while the first card's 3 / 15 stays at 247 on both sides of the step.
        int width, subNoise, filter;
    } widths[] = { { 1259, 247, 329 }, { 1260, 247, 412 } };
    for (const auto& w : widths)
    {
        const auto l = zorbel::layoutSynthTab ({ 0, 0, w.width, 534 }, 0, 8);
        EXPECT_EQ (l.subNoise.getWidth(), w.subNoise) << w.width;
        EXPECT_EQ (l.filter.getWidth(), w.filter) << w.width;
    }

    // Chips: one row of 26 px while the pitch is above 71, else two rows of 22.
    {
        const auto one = zorbel::layoutSynthTab ({ 16, 118, 1168, 450 }, 0, 8);
        EXPECT_EQ (one.chips[5].getY(), one.chips[0].getY());
        EXPECT_EQ (one.chips[5].getHeight(), 26);
        // At 1100 px the envelope card is only 575 px wide. Chip 5 is then the second chip of the
        // second row, so each row holds four: 96 px across is a 90 px chip and a 6 px gap, and 26
        // px down is a 22 px chip and a 4 px gap.
        const auto two = zorbel::layoutSynthTab ({ 0, 0, 1100, 450 }, 0, 8);
        const auto x0 = two.envVoice.getX() + 10, y0 = two.envVoice.getY() + 34;
        EXPECT_EQ (two.chips[0], R (x0, y0, 90, 22));
        EXPECT_EQ (two.chips[5], R (x0 + 96, y0 + 26, 90, 22));
        // The envelopes start below the two-row band and its 6 px gap.
        EXPECT_EQ (two.env1Curve.getY(), y0 + 54);
    }

    // Envelopes side by side below 168 px of envelope height, stacked from 168.
    {
        // An even split of the rows leaves the lower cards 247 px at a height of 518 and 248 px at
        // 520, so the two cases sit right on either side of the switch. Once stacked, the 168 px
        // divide into halves of 84, the distance between the curves.
        const auto side = zorbel::layoutSynthTab ({ 0, 0, 1328, 518 }, 0, 8);
        EXPECT_EQ (side.env1Curve.getY(), side.env2Curve.getY());
        EXPECT_GT (side.env2Curve.getX(), side.env1Curve.getRight());
        const auto stacked = zorbel::layoutSynthTab ({ 0, 0, 1328, 520 }, 0, 8);
        EXPECT_EQ (stacked.env1Curve.getX(), stacked.env2Curve.getX());
        EXPECT_EQ (stacked.env2Curve.getY(), stacked.env1Curve.getY() + 84);
    }

    // A short editor keeps the oscillator row at 200 px, or the whole height.
    EXPECT_EQ (zorbel::layoutSynthTab ({ 0, 0, 1200, 300 }, 0, 8).oscA.getHeight(), 200);
    EXPECT_EQ (zorbel::layoutSynthTab ({ 0, 0, 1200, 150 }, 0, 8).oscA.getHeight(), 150);
}

// The heights add up to the content: 118 + 192 + 12 + 330 = 652. LFO rows repeat every 71 px, a 65
// px row and a 6 px gap.
TEST (ZorbelTabLayout, ModTab)
{
    const auto l = zorbel::layoutModTab (content1360);
    EXPECT_EQ (l.envelopes, R (16, 118, 1328, 192));
    EXPECT_EQ (l.lfos, R (16, 322, 548, 330));
    EXPECT_EQ (l.matrix, R (576, 322, 768, 330));
    EXPECT_EQ (l.env3Curve, R (26, 156, 140, 138));
    EXPECT_EQ (l.env4Curve, R (692, 156, 140, 138));
    const auto& lfo1 = l.lfoRows[0];
    EXPECT_EQ (lfo1.caption, R (26, 359, 48, 65));
    EXPECT_EQ (lfo1.scope, R (74, 359, 120, 65));
    EXPECT_EQ (lfo1.rate, R (202, 359, 84, 65));
    EXPECT_EQ (lfo1.sync, R (294, 377, 127, 28));
    EXPECT_EQ (lfo1.shape, R (427, 377, 127, 28));
    EXPECT_EQ (l.lfoRows[3].caption.getY(), 359 + 3 * 71);
    EXPECT_EQ (l.slots[0].source, R (586, 459, 117, 28));
    EXPECT_EQ (l.slots[0].destination, R (709, 459, 117, 28));
    EXPECT_EQ (l.slots[0].amount, R (834, 459, 120, 28));
    // The slots run down two columns of six, so slot 6 is back at y 459 and starts 12 px after
    // slot 0's amount ends at 834 + 120 = 954. Slot 11 is five steps of 30 px below it.
    EXPECT_EQ (l.slots[6].source, R (966, 459, 117, 28));
    EXPECT_EQ (l.slots[11].amount.getBottom(), 459 + 5 * 30 + 28);
    EXPECT_EQ (titles (l.cards), (std::vector<juce::String> { "Envelopes 3 and 4", "LFOs", "Mod matrix" }));

    // Everything stays inside its card at the smaller size too.
    const auto s = zorbel::layoutModTab (content1200);
    // inside() lets empty rectangles through, so these loops catch a control that spills over its
    // card, not one that is missing.
    for (const auto& row : s.lfoRows)
        for (const auto& r : { row.caption, row.scope, row.rate, row.sync, row.shape })
            EXPECT_TRUE (inside (s.lfos, r)) << r.toString();
    for (const auto& slot : s.slots)
        for (const auto& r : { slot.source, slot.destination, slot.amount })
            EXPECT_TRUE (inside (s.matrix, r)) << r.toString();
}

// Strips are indexed by stage, and slot holds the 1-based place in the chain, or 0 for a stage
// left out. Cards are indexed by place, so after the swap strips[0] and cards[1] describe the same
// effect.
TEST (ZorbelTabLayout, FxStripsFollowTheChain)
{
    const auto shapes = rackShapes();
    {
        const auto l = zorbel::layoutFxTab (content1360, { 0, 1, 2, 3, 4, 5, 6, 7 }, shapes);
        const auto& dist = l.strips[0];
        // Four cards share a row, (1328 - 3 * 12) / 4 = 323, and two rows share the height, (534 -
        // 12) / 2 = 261. Stage 5 is thus in the second column of the second row, at 16 + 323 + 12
        // = 351 and 118 + 261 + 12 = 391.
        EXPECT_EQ (dist.card, R (16, 118, 323, 261));
        EXPECT_EQ (dist.later, R (305, 123, 24, 24));
        EXPECT_EQ (dist.earlier, R (279, 123, 24, 24));
        EXPECT_EQ (dist.enable, R (227, 123, 44, 24));
        EXPECT_EQ (dist.combo, R (26, 152, 303, 28));
        EXPECT_EQ (l.strips[5].card, R (351, 391, 323, 261));
        EXPECT_TRUE (l.strips[5].enable.isEmpty());
        EXPECT_FALSE (dist.earlierEnabled);
        EXPECT_TRUE (dist.laterEnabled);
        EXPECT_FALSE (l.strips[7].laterEnabled);
        EXPECT_EQ (l.cards[0].title, "1  Distortion");
        EXPECT_EQ (l.cards[7].title, "8  Width");
    }
    {
        // Distortion moved later: Chorus takes slot 1 and its place.
        const auto l = zorbel::layoutFxTab (content1360, { 1, 0, 2, 3, 4, 5, 6, 7 }, shapes);
        EXPECT_EQ (l.strips[1].slot, 1);
        EXPECT_EQ (l.strips[1].card, R (16, 118, 323, 261));
        EXPECT_FALSE (l.strips[1].earlierEnabled);
        EXPECT_EQ (l.strips[0].slot, 2);
        EXPECT_EQ (l.strips[0].card, R (351, 118, 323, 261));
        EXPECT_TRUE (l.strips[0].earlierEnabled && l.strips[0].laterEnabled);
        EXPECT_EQ (l.cards[1].title, "2  Distortion");
    }
    {
        // An id that matches no strip takes no place; the last placed strip
        // has no later move.
        const auto l = zorbel::layoutFxTab (content1360, { 9, 2, 4 }, shapes);
        EXPECT_EQ (l.strips[2].slot, 1);
        EXPECT_EQ (l.strips[2].card.getX(), 16);
        EXPECT_EQ (l.strips[4].slot, 2);
        EXPECT_FALSE (l.strips[4].laterEnabled);
        EXPECT_EQ (l.strips[0].slot, 0);
        EXPECT_EQ (l.cards.size(), 2u);
        // One row only: the strips take the whole height.
        EXPECT_EQ (l.strips[2].card.getHeight(), 534);
    }
    // Tokens that are not numbers leave neither a gap nor a zero: "x" and the empty token vanish,
    // and the rest keep their order.
    EXPECT_EQ (zorbel::parseFxOrder ("1,0,x,,7"), (std::vector<int> { 1, 0, 7 }));
}

// The engine buttons start 3 px inside their strip and repeat every 128 px, so the fourth is at 75
// + 3 * 128 = 459. The instrument cards share 1328 - 12 = 1316 px in the ratio of their six and
// five knobs: 1316 * 6 / 11 gives 717, and 599 remain.
TEST (ZorbelTabLayout, InstrumentTab)
{
    const auto l = zorbel::layoutInstTab (content1360);
    EXPECT_EQ (l.engineCaption, R (16, 118, 56, 34));
    EXPECT_EQ (l.engineStrip, R (72, 118, 520, 34));
    EXPECT_EQ (l.engineButtons[0], R (75, 121, 128, 28));
    EXPECT_EQ (l.engineButtons[3], R (459, 121, 128, 28));
    EXPECT_EQ (l.pluck, R (16, 164, 717, 292));
    EXPECT_EQ (l.hammer, R (745, 164, 599, 292));
    EXPECT_EQ (l.captureNote, R (16, 468, 1328, 184));
    EXPECT_EQ (l.dropZone, R (26, 502, 1308, 138));
    EXPECT_EQ (l.wood, R (593, 169, 130, 24));
    EXPECT_EQ (l.unaCorda, R (1238, 169, 96, 24));
    EXPECT_EQ (l.pedal, R (1116, 169, 116, 24));
    // Building the middle dot from its code point keeps the expected titles independent of the
    // encoding in which this source is read.
    const juce::String dot = juce::String::charToString ((juce::juce_wchar) 0x00b7);
    EXPECT_EQ (titles (l.cards), (std::vector<juce::String> { "Pluck  " + dot + "  guitar", "Hammer  " + dot + "  piano",
                                                              "Capture a note" }));
    EXPECT_EQ (l.pluckKnobs.size(), 6u);
    EXPECT_EQ (l.hammerKnobs.size(), 5u);

    const auto s = zorbel::layoutInstTab (content1200);
    for (const auto& k : s.pluckKnobs)
        EXPECT_TRUE (inside (s.pluck, k));
    for (const auto& k : s.hammerKnobs)
        EXPECT_TRUE (inside (s.hammer, k));
    EXPECT_EQ (s.captureNote.getBottom(), content1200.getBottom());
}

TEST (ZorbelTabLayout, CaptureTab)
{
    zorbel::CaptureTabInput in;
    in.forcePublishVisible = true;
    const auto l = zorbel::layoutCaptureTab (content1360, in);
    EXPECT_EQ (l.load, R (26, 152, 130, 36));
    EXPECT_EQ (l.rebuildSong, R (164, 152, 130, 36));
    EXPECT_EQ (l.cancel, R (302, 152, 90, 36));
    EXPECT_EQ (l.advancedModels, R (1184, 152, 150, 36));
    EXPECT_EQ (l.forcePublish, R (976, 152, 200, 36));
    EXPECT_EQ (l.stemSelector, R (26, 196, 220, 32));
    EXPECT_EQ (l.sendToSong, R (618, 196, 120, 32));
    EXPECT_EQ (l.status, R (26, 240, 1308, 20));
    EXPECT_EQ (l.fitResult, R (26, 260, 1308, 20));
    EXPECT_EQ (l.progress, R (26, 288, 1308, 8));
    EXPECT_EQ (l.refit, R (1244, 360, 90, 36));
    EXPECT_EQ (l.playReal, R (1008, 360, 110, 36));
    EXPECT_EQ (l.compare, R (26, 360, 970, 36));
    EXPECT_EQ (l.guide, R (16, 420, 1328, 232));
    EXPECT_TRUE (l.importStems.isEmpty());
    EXPECT_EQ (titles (l.cards), (std::vector<juce::String> { "Capture", "Refine", "How capture works" }));

    // The models panel replaces the guide; the stem selector narrows below 880.
    in.modelsPanelVisible = true;
    in.modelCount = 3;
    in.forcePublishVisible = false;
    const auto m = zorbel::layoutCaptureTab ({ 0, 0, 860, 534 }, in);
    EXPECT_TRUE (m.guide.isEmpty());
    EXPECT_TRUE (m.forcePublish.isEmpty());
    // Margins of 10 px on each side leave 840 of the 860 px, so the selector shrinks from 220 to
    // 210.
    EXPECT_EQ (m.stemSelector.getWidth(), 840 / 4);
    EXPECT_EQ (titles (m.cards).back(), "Optional models");
    ASSERT_EQ (m.modelButtons.size(), 3u);
    // Model rows are 34 px high from y 336, and the 3 px offset centres a 28 px button in its row.
    // The status text starts 12 px after the button.
    EXPECT_EQ (m.modelButtons[1], R (10, 336 + 34 + 3, 100, 28));
    EXPECT_EQ (m.modelStatus[1], R (122, 336 + 34, 728, 34));
    EXPECT_EQ (m.importStems, R (680, 307, 170, 24));
}

TEST (ZorbelTabLayout, ModelRowsKeepAButtonsHeight)
{
    // The six rows at the smallest and the default editor size: one column
    // where 28 px rows fit, more where they do not.
    const struct Case
    {
        // The heights cover three outcomes. At 1200 the card is 148 px high, and the 114 px under
        // its title band cannot hold six rows of 28, so a second column opens. At 1360 there are
        // 198 px, at most 33 for each row, which is enough for one column. At a height of 900
        // there is room to spare, yet a row may not exceed 34.
        R content;
        int columns;
    } cases[] = { { content1200, 2 }, { content1360, 1 }, { R (16, 118, 1328, 900), 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.content.toString());
        zorbel::CaptureTabInput in;
        in.modelsPanelVisible = true;
        in.modelCount = 6;
        const auto l = zorbel::layoutCaptureTab (c.content, in);
        const auto card = l.cards.back().area;
        ASSERT_EQ (l.modelButtons.size(), 6u);
        std::set<int> columns;
        for (size_t i = 0; i < 6; ++i)
        {
            EXPECT_EQ (l.modelButtons[i].getHeight(), 28);
            EXPECT_GE (l.modelStatus[i].getHeight(), 28);
            EXPECT_LE (l.modelStatus[i].getHeight(), 34);
            EXPECT_TRUE (card.contains (l.modelButtons[i]) && card.contains (l.modelStatus[i]));
            EXPECT_FALSE (l.modelStatus[i].intersects (l.importStems));
            // Looking back at earlier rows only visits each pair once. The button check matters
            // with two columns, where a button of the second could run into a status text of the
            // first.
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE (l.modelStatus[i].intersects (l.modelStatus[j]) || l.modelButtons[i].intersects (l.modelStatus[j]));
            columns.insert (l.modelButtons[i].getX());
        }
        EXPECT_EQ ((int) columns.size(), c.columns);
        // Read down, then across.
        EXPECT_LT (l.modelButtons[0].getY(), l.modelButtons[1].getY());
    }
}

// The piano roll takes what two toolbar rows leave: 118 + 32 + 8 = 158, 158 + 30 + 12 = 200, and
// 452 px down to 652. Render and bpmGrid end at the right edge, 1344.
TEST (ZorbelTabLayout, SongTabRows)
{
    const auto l = zorbel::layoutSongTab (content1360);
    EXPECT_EQ (l.play, R (16, 118, 80, 32));
    EXPECT_EQ (l.followHost, R (102, 118, 110, 32));
    // (1328 - 216) / 5 would be 222, so at this width the lane selector has its full 220 px; the
    // narrow row at the end gives it 784 / 5 = 156.
    EXPECT_EQ (l.lane, R (232, 118, 220, 32));
    EXPECT_EQ (l.mute, R (458, 118, 64, 32));
    EXPECT_EQ (l.solo, R (526, 118, 64, 32));
    EXPECT_EQ (l.undo, R (610, 118, 64, 32));
    EXPECT_EQ (l.quantize, R (746, 118, 84, 32));
    EXPECT_EQ (l.render, R (1254, 118, 90, 32));
    EXPECT_EQ (l.midiDrag, R (1138, 118, 110, 32));
    EXPECT_EQ (l.editPatch, R (16, 158, 100, 30));
    EXPECT_EQ (l.saveToLane, R (122, 158, 110, 30));
    EXPECT_EQ (l.originalCaption, R (256, 158, 60, 30));
    EXPECT_EQ (l.songLevel, R (316, 158, 160, 30));
    EXPECT_EQ (l.stemCaption, R (496, 158, 40, 30));
    EXPECT_EQ (l.stemLevel, R (536, 158, 160, 30));
    EXPECT_EQ (l.bpmGrid, R (1214, 158, 130, 30));
    EXPECT_EQ (l.pianoRoll, R (16, 200, 1328, 452));
    // The lane selector takes a fifth of what is left on a narrow row.
    EXPECT_EQ (zorbel::layoutSongTab ({ 0, 0, 1000, 400 }).lane.getWidth(), (1000 - 216) / 5);
}

// A juce::Rectangle can hold a negative size, so subtracting margins and gaps from a tiny area may
// yield one without any error. Empty results are fine here. The last area is wide but only 40 px
// high, so height runs out on its own.
TEST (ZorbelTabLayout, TinyContentGivesNoNegativeRectangle)
{
    for (const auto& c : { R (0, 0, 0, 0), R (5, 5, 30, 20), R (0, 0, 90, 60), R (0, 0, 2000, 40) })
    {
        SCOPED_TRACE (c.toString());
        std::vector<R> all;
        const auto s = zorbel::layoutSynthTab (c, 0, 8);
        all.insert (all.end(), { s.oscA, s.oscB, s.subNoise, s.filter, s.envVoice, s.subOct, s.subShape, s.subReadout,
                                 s.filterMode, s.voiceMode, s.env1Curve, s.env2Curve });
        for (const auto& o : s.osc)
            all.insert (all.end(), { o.warp, o.table, o.on, o.wave });
        all.insert (all.end(), s.chips.begin(), s.chips.end());
        const auto m = zorbel::layoutModTab (c);
        all.insert (all.end(), { m.envelopes, m.lfos, m.matrix, m.env3Curve, m.env4Curve });
        for (const auto& slot : m.slots)
            all.insert (all.end(), { slot.source, slot.destination, slot.amount });
        for (const auto& row : m.lfoRows)
            all.insert (all.end(), { row.caption, row.scope, row.rate, row.sync, row.shape });
        // Ranging over a data member of the returned temporary keeps the whole result alive for
        // the loop. An accessor function returning a reference would not.
        for (const auto& strip : zorbel::layoutFxTab (c, { 0, 1, 2, 3, 4, 5, 6, 7 }, rackShapes()).strips)
            all.insert (all.end(), { strip.card, strip.earlier, strip.later, strip.enable, strip.combo });
        const auto i = zorbel::layoutInstTab (c);
        all.insert (all.end(), { i.engineCaption, i.engineStrip, i.pluck, i.hammer, i.captureNote, i.wood, i.pedal,
                                 i.unaCorda, i.dropZone });
        const auto cap = zorbel::layoutCaptureTab (c, {});
        all.insert (all.end(), { cap.load, cap.stemSelector, cap.status, cap.progress, cap.compare, cap.guide });
        const auto song = zorbel::layoutSongTab (c);
        all.insert (all.end(), { song.play, song.lane, song.render, song.midiDrag, song.stemLevel, song.pianoRoll });
        for (const auto& r : all)
            EXPECT_FALSE (r.getWidth() < 0 || r.getHeight() < 0) << r.toString();
    }
}

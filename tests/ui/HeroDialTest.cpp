/*
 * Drives a dial that moves several parameters at once, each along its own line between two values,
 * and checks both directions: dial to parameters and parameters back to dial. Tests set the
 * slider, type into the label or send mouse events, then read the parameters from a test
 * processor; the timer callback is called by hand to follow outside changes. Further tests cover
 * gesture counts, number rounding, recentred spans, layout and the inline editor.
 */
#include "ui/HeroDial.h"
#include "ui/ZovaLookAndFeel.h"

#include "UiTestSupport.h"

using namespace uitest;
using Mapping = nui::HeroDial::Mapping;

namespace
{
struct HeroDialTest : ::testing::Test
{
    void SetUp() override { ensureGui(); }

    // Calls the slider's mouse handlers directly with a purely horizontal move of dx pixels, so no
    // window or real pointer is needed. Press, drag and release must come in this order to make
    // one complete gesture.
    void drag (nui::HeroDial& dial, float dx)
    {
        auto& s = dial.slider;
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> start (10.0f, 10.0f), end (10.0f + dx, 10.0f);
        auto event = [&] (juce::Point<float> p) {
            // The last argument is the flag for "mouse was dragged": false for the press at the
            // start point, true for the two later events unless dx is 0.
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier,
                                     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &s, &s, now, start, now, 1, p != start);
        };
        s.mouseDown (event (start));
        s.mouseDrag (event (end));
        s.mouseUp (event (end));
    }

    TestProcessor processor;
};
} // namespace

TEST_F (HeroDialTest, WritesEveryTargetAlongItsLine)
{
    nui::HeroDial dial (processor.tree, "Fix", "Mic repair", nui::ds::accent::brackwell,
                        { { "a", 40.0f, 85.0f }, { "b", 60.0f, 20.0f }, { "missing", 0.0f, 1.0f } });
    ASSERT_EQ (dial.targets.size(), 3u);
    // An ID without a parameter keeps its place as a null target, so targets and mappings still
    // share their indexes.
    EXPECT_EQ (dial.targets[2], nullptr);

    struct Case
    {
        double dial;
        float a, b;
    };
    // Both targets at 0 derive the dial to 50 (a clamps to 0, b to 1), so start elsewhere.
    EXPECT_NEAR (dial.getValue(), 50.0, 1e-6);
    // Each target gets from + (to - from) * dial / 100. At 25, a is 40 + 45 * 0.25 = 51.25 and b,
    // whose span runs downwards, is 60 - 40 * 0.25 = 50.
    for (const auto& c : { Case { 25.0, 51.25f, 50.0f }, Case { 50.0, 62.5f, 40.0f }, Case { 0.0, 40.0f, 60.0f }, Case { 100.0, 85.0f, 20.0f } })
    {
        dial.slider.setValue (c.dial, juce::sendNotificationSync);
        EXPECT_NEAR (processor.plain ("a"), c.a, 1e-3f) << c.dial;
        EXPECT_NEAR (processor.plain ("b"), c.b, 1e-3f) << c.dial;
    }
}

TEST_F (HeroDialTest, DerivesTheMeanPositionOfItsTargets)
{
    processor.setPlain ("a", 25.0f);   // 25 % of 0..100
    processor.setPlain ("b", 85.0f);   // 75 % of 40..100
    processor.setPlain ("c", 0.5f);
    nui::HeroDial dial (processor.tree, "Fix", "", nui::ds::accent::brackwell,
                        { { "a", 0.0f, 100.0f }, { "b", 40.0f, 100.0f }, { "c", 0.3f, 0.3f }, { "missing", 0.0f, 1.0f } });
    // The mean of 25 % and 75 %. The entry for c has equal ends and so no position to derive, and
    // the missing one has no value; neither enters the mean.
    EXPECT_NEAR (dial.getValue(), 50.0, 1e-6);

    // One step puts both targets back on their common line; the fixed mapping is written too.
    dial.slider.setValue (50.1, juce::sendNotificationSync);
    EXPECT_NEAR (processor.plain ("a"), 50.1f, 1e-3f);
    EXPECT_NEAR (processor.plain ("b"), 40.0f + 0.501f * 60.0f, 1e-3f);
    EXPECT_NEAR (processor.plain ("c"), 0.3f, 1e-5f);

    // A target outside its span counts as 0 (or 1), never beyond.
    processor.setPlain ("a", 0.0f);
    processor.setPlain ("b", 20.0f);
    // b at 20 lies below its span and clamps to 0, and a is at 0, so the mean is 0. Unclamped, b
    // would count as -33 % and drag the mean below zero.
    nui::HeroDial below (processor.tree, "Fix", "", nui::ds::accent::brackwell, { { "b", 40.0f, 100.0f }, { "a", 0.0f, 100.0f } });
    EXPECT_NEAR (below.getValue(), 0.0, 1e-6);

    // Nothing counts: the dial stays where it is.
    nui::HeroDial none (processor.tree, "Fix", "", nui::ds::accent::brackwell, { { "c", 1.0f, 1.0f } });
    EXPECT_EQ (none.getValue(), 0.0);

    // The timer follows targets moved from elsewhere.
    processor.setPlain ("a", 30.0f);
    processor.setPlain ("b", 70.0f);
    // Called directly, so the test needs no running message loop. a stands at 30 % and b at (70 -
    // 40) / 60 = 50 %, which gives 40.
    dial.timerCallback();
    EXPECT_NEAR (dial.getValue(), 40.0, 0.05);
}

TEST_F (HeroDialTest, GesturesFrameDragsAndTypedAmounts)
{
    // The spans run against each other, so b is always 100 minus the dial after a write, and one
    // drag has to open and close a gesture on both.
    nui::HeroDial dial (processor.tree, "Fix", "", nui::ds::accent::brackwell, { { "a", 0.0f, 100.0f }, { "b", 100.0f, 0.0f } });
    dial.setBounds (0, 0, 300, 340);
    GestureCounter gestures (processor);

    const auto start = dial.getValue();
    drag (dial, 60.0f);
    EXPECT_EQ (gestures.beginsOf ("a"), 1);
    EXPECT_EQ (gestures.endsOf ("a"), 1);
    EXPECT_EQ (gestures.beginsOf ("b"), 1);
    EXPECT_EQ (gestures.endsOf ("b"), 1);
    EXPECT_GT (gestures.changesOf ("a"), 0);
    EXPECT_NEAR (dial.getValue() - start, 25.0, 0.2);   // 60 of 240 px

    struct Case
    {
        const char* typed;
        double value;
        int gestures;
    };
    // The gesture counts are running totals that start from the one drag above. "150" is limited
    // to 100, "12.34" rounds to one decimal, the minus of "-20" is ignored, and "loud" holds no
    // number, so it changes nothing and opens no gesture.
    const Case cases[] = { { "150", 100.0, 2 }, { "12.34", 12.3, 3 }, { "-20", 20.0, 4 }, { "loud", 20.0, 4 } };
    for (const auto& c : cases)
    {
        dial.valueLabel.setText (c.typed, juce::sendNotificationSync);
        EXPECT_NEAR (dial.getValue(), c.value, 1e-6) << c.typed;
        EXPECT_EQ (gestures.beginsOf ("a"), c.gestures) << c.typed;
        EXPECT_EQ (gestures.endsOf ("b"), c.gestures) << c.typed;
    }
    EXPECT_NEAR (processor.plain ("b"), 80.0f, 1e-3f);
}

TEST_F (HeroDialTest, NumberRoundsHalvesToEven)
{
    nui::HeroDial dial (processor.tree, "Fix", "", nui::ds::accent::brackwell, { { "a", 0.0f, 100.0f } });
    // Rounding halves upwards would turn 72.5 into 73%; rounding to even gives 72%, while 73.5
    // goes up to 74% under both rules.
    for (auto [value, text] : { std::pair { 72.5, "72%" }, std::pair { 73.5, "74%" }, std::pair { 0.0, "0%" }, std::pair { 100.0, "100%" } })
    {
        dial.slider.setValue (value, juce::sendNotificationSync);
        EXPECT_EQ (dial.valueLabel.getText(), text) << value;
    }
}

TEST_F (HeroDialTest, RecentreKeepsSpansInsideTheRange)
{
    processor.setPlain ("a", 50.0f);
    processor.setPlain ("b", 90.0f);
    processor.setPlain ("c", -0.9f);
    nui::HeroDial dial (processor.tree, "Fix", "", nui::ds::accent::brackwell,
                        { { "a", 40.0f, 85.0f }, { "b", 60.0f, 20.0f }, { "c", -1.0f, 1.0f }, { "amount", 5.0f, 5.0f } });
    dial.recentre();
    struct Case
    {
        size_t index;
        float from, to;
    };
    // Each span keeps its width and direction, is centred on the current value and is then
    // shifted, not cut, into the range. a: width 45 around 50 gives 27.5 to 72.5. b: 110 to 70
    // around 90 would pass 100, so it becomes 100 to 60. c: -1.9 to 0.1 becomes -1 to 1. A span
    // with equal ends stays fixed.
    for (const auto& c : { Case { 0, 27.5f, 72.5f }, Case { 1, 100.0f, 60.0f }, Case { 2, -1.0f, 1.0f }, Case { 3, 5.0f, 5.0f } })
    {
        EXPECT_NEAR (dial.mappings[c.index].from, c.from, 1e-4f) << c.index;
        EXPECT_NEAR (dial.mappings[c.index].to, c.to, 1e-4f) << c.index;
    }
    // Spans come from the built table, so a window squeezed by the range earlier regains its width.
    processor.setPlain ("c", 0.0f);
    dial.recentre();
    EXPECT_NEAR (dial.mappings[2].from, -1.0f, 1e-4f);
    EXPECT_NEAR (dial.mappings[2].to, 1.0f, 1e-4f);
    // a sits at 50 % of its new span, b at (100 - 90) / 40 = 25 % and c at 50 %; the fixed entry
    // is left out of the mean.
    EXPECT_NEAR (dial.getValue(), (50.0 + 25.0 + 50.0) / 3.0, 0.1);
}

TEST_F (HeroDialTest, LaysOutAndPaintsTitleAndCaption)
{
    nui::ZovaLookAndFeel lnf (nui::ds::accent::caddock);
    nui::HeroDial dial (processor.tree, "Throw", "Ad-lib throws", nui::ds::accent::caddock, { { "a", 0.0f, 100.0f } });
    dial.setLookAndFeel (&lnf);
    dial.setBounds (0, 0, 300, 360);
    // The dial is a square of the width less 4 px on each side, 300 - 8 = 292. The label is
    // centred on it: 68 + 164 / 2 = 150.
    EXPECT_EQ (dial.slider.getBounds(), juce::Rectangle<int> (4, 19, 292, 292));
    EXPECT_EQ (dial.valueLabel.getBounds(), juce::Rectangle<int> (68, 117, 164, 82));
    EXPECT_NEAR (dial.valueLabel.getFont().getHeight(), 292.0f * 0.27f, 0.01f);

    const auto image = render (dial);
    EXPECT_GT (brightPixels (image, dial.valueLabel.getBounds()), 50);            // "0%"
    EXPECT_GT (brightPixels (image, { 68, 190, 164, 24 }, 0.3f), 10);             // "THROW"
    EXPECT_GT (brightPixels (image, { 0, 338, 300, 22 }, 0.2f), 10);              // caption
    EXPECT_FALSE (paintsOutsideBounds (dial));
    dial.setLookAndFeel (nullptr);
}

TEST_F (HeroDialTest, EditorOpensWithTheAmountSelected)
{
    nui::HeroDial dial (processor.tree, "Fix", "", nui::ds::accent::brackwell, { { "a", 0.0f, 100.0f } });
    dial.setBounds (0, 0, 300, 360);
    dial.slider.setValue (42.3, juce::sendNotificationSync);
    dial.valueLabel.showEditor();
    auto* editor = dial.valueLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "42.3");
    // The editor shows the amount to one decimal although the label shows whole percents, and all
    // four characters are selected so that typing replaces them.
    EXPECT_EQ (editor->getHighlightedRegion(), juce::Range<int> (0, 4));
    EXPECT_EQ (editor->getJustificationType(), juce::Justification::centred);
    // The filter keeps digits and points, at most six characters.
    editor->setText ("", false);
    // The minus and the letter are dropped, leaving 1234.567, which is then cut to six characters.
    editor->insertTextAtCaret ("-12a34.567");
    EXPECT_EQ (editor->getText(), "1234.5");
    // While the editor is open the number is left alone.
    dial.slider.setValue (10.0, juce::sendNotificationSync);
    EXPECT_EQ (editor->getText(), "1234.5");
    // Passing true discards the text, so the 1234.5 is not committed to the dial.
    dial.valueLabel.hideEditor (true);
}

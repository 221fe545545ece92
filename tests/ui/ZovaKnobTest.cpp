/*
 * Tests the knob widget at two levels. The KnobText tests call its text formatting and parsing
 * directly, with no component or processor. The KnobTest tests build knobs on a TestProcessor's
 * parameter tree, act on them through their label, slider, bounds or timer callback, and then read
 * the parameter, the label text, the layout or rendered pixels. Calls are made synchronously on
 * the test's own thread, so no test here has to pump messages.
 */
#include "ui/ZovaKnob.h"
#include "ui/ZovaLookAndFeel.h"

#include "UiTestSupport.h"

using namespace uitest;

namespace
{
struct KnobTest : ::testing::Test
{
    void SetUp() override { ensureGui(); }
    // gtest builds a new fixture for every test, so parameters start at their layout defaults.
    // Within one test they keep what earlier cases wrote.
    TestProcessor processor;
};
} // namespace

TEST (KnobText, FormatsByUnit)
{
    struct Case
    {
        const char* text;
        const char* unit;
        const char* shown;
    };
    // The unit picks the scale and the size picks the decimals. Magnitude decides, not sign, so
    // -2500 Hz becomes -2.50 kHz. The decimals are settled before rounding: 9999.4 Hz is 9.9994
    // kHz, which takes two decimals and shows as 10.00, while 12000 gets one. Halves in
    // one-decimal values go away from zero (12.25 ms to 12.3, -3.25 dB to -3.3), unlike the
    // percent rows. Text that is no number, such as Phone, passes through with its unit.
    const Case cases[] = {
        { "42.5", "%", "42%" },   { "43.5", "%", "44%" },   // halves to even
        { "9999.4", "Hz", "10.00 kHz" }, { "12000", "Hz", "12.0 kHz" }, { "150.6", "Hz", "151 Hz" },
        { "55.55", "Hz", "55.6 Hz" }, { "5", "Hz", "5.00 Hz" }, { "-2500", "Hz", "-2.50 kHz" },
        { "1234", "ms", "1.23 s" }, { "250.4", "ms", "250 ms" }, { "12.25", "ms", "12.3 ms" }, { "0.5", "ms", "0.50 ms" },
        { "4", ":1", "4.0:1" },   { "-3.25", "dB", "-3.3 dB" }, { "3.25", "dB", "3.3 dB" }, { "7", "st", "7.0 st" },
        { "12.5", "ct", "12.5 ct" }, { "-3", "ct", "-3 ct" },
        { "0.25", "x", "0.25 x" }, { "Phone", "dB", "Phone dB" }, { "1.5", "", "1.5" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nui::ZovaKnob::formatValue (c.text, c.unit), c.shown) << c.text << " " << c.unit;
}

TEST (KnobText, ParsesTypedValuesInTheParameterUnit)
{
    struct Case
    {
        const char* typed;
        const char* unit;
        double value;
    };
    // Results are in the parameter's own unit, so 1.2s on an ms knob gives 1200. A comma counts as
    // the decimal point, and surrounding spaces and a leading plus are accepted.
    const Case cases[] = {
        { "2.5k", "Hz", 2500.0 }, { "2.5 kHz", "Hz", 2500.0 }, { " 440 ", "Hz", 440.0 },
        { "1.2s", "ms", 1200.0 }, { "0.5s", "ms", 500.0 },     { "500ms", "ms", 500.0 },
        { "1,5", "dB", 1.5 },     { "-3 dB", "dB", -3.0 },      { "+6", "dB", 6.0 },
        { "2.5k", "dB", 2.5 },    // only Hz knobs read k as thousands
    };
    for (const auto& c : cases)
    {
        const auto v = nui::ZovaKnob::parseTyped (c.typed, c.unit);
        // Stops the test here on a failed parse, as reading an empty optional below would be
        // undefined.
        ASSERT_TRUE (v.has_value()) << c.typed;
        EXPECT_NEAR (*v, c.value, 1e-9) << c.typed;
    }
    EXPECT_FALSE (nui::ZovaKnob::parseTyped ("loud", "dB").has_value());
    EXPECT_FALSE (nui::ZovaKnob::parseTyped ("", "dB").has_value());
}

TEST_F (KnobTest, TypedEntryWritesTheParameterAndShowsItsText)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float plain;
        const char* shown;
    };
    // The cases share one processor, so order matters: the last row expects 50 because no earlier
    // row touches amount.
    const Case cases[] = {
        { "freq", "2.5k", 2500.0f, "2.50 kHz" },
        { "time", "1.2s", 1200.0f, "1.20 s" },
        { "gain", "1,5", 1.5f, "1.5 dB" },
        { "gain", "99", 12.0f, "12.0 dB" },   // clamped to the range
        { "amount", "letters", 50.0f, "50%" },  // ignored, reverts to the value
    };
    for (const auto& c : cases)
    {
        nui::ZovaKnob knob (processor.tree, c.id, "Knob", nui::ds::accent::brackwell);
        // The synchronous notification runs the label's listeners before setText returns, just as
        // if a user had committed the edit.
        knob.valueLabel().setText (c.typed, juce::sendNotificationSync);
        EXPECT_NEAR (processor.plain (c.id), c.plain, 0.01f) << c.typed;
        EXPECT_EQ (knob.valueLabel().getText(), c.shown) << c.typed;
    }

    // The label follows parameter changes from elsewhere.
    nui::ZovaKnob knob (processor.tree, "time", "Release", nui::ds::accent::brackwell);
    // The label is read straight after this with no message loop in between, so the knob has to
    // follow the change within the call.
    processor.setPlain ("time", 42.0f);
    EXPECT_EQ (knob.valueLabel().getText(), "42.0 ms");
}

TEST_F (KnobTest, UnknownParameterLeavesTheKnobInert)
{
    // TestProcessor's layout has no parameter with this ID, so the knob has nothing to attach to.
    // It must still construct, and its label must stay blank.
    nui::ZovaKnob knob (processor.tree, "missing", "Ghost", nui::ds::accent::brackwell);
    EXPECT_TRUE (knob.valueLabel().getText().isEmpty());
    knob.valueLabel().setText ("5", juce::sendNotificationSync);
    // Without a parameter nothing parses or reformats the entry, so the text stays as typed and
    // gains no unit.
    EXPECT_EQ (knob.valueLabel().getText(), "5");
    EXPECT_FALSE (knob.slider.isDoubleClickReturnEnabled());
}

TEST_F (KnobTest, DoubleClickReturnsToTheDefault)
{
    nui::ZovaKnob knob (processor.tree, "freq", "Freq", nui::ds::accent::brackwell);
    EXPECT_TRUE (knob.slider.isDoubleClickReturnEnabled());
    // The return value is in real units, the 1000 Hz default of freq, not its normalised position.
    EXPECT_NEAR (knob.slider.getDoubleClickReturnValue(), 1000.0, 0.01);
    EXPECT_EQ (knob.getTitle(), "Freq control");
}

TEST_F (KnobTest, LayoutStacksCaptionKnobAndValue)
{
    nui::ZovaKnob knob (processor.tree, "gain", "Gain", nui::ds::accent::brackwell);
    knob.setBounds (0, 0, 60, 120);
    EXPECT_EQ (knob.captionLabel().getBounds(), juce::Rectangle<int> (0, 0, 60, 18));
    EXPECT_EQ (knob.valueLabel().getBounds(), juce::Rectangle<int> (0, 102, 60, 18));
    // The caption and value strips take 18 px each, leaving rows 18 to 102. The dial is a square
    // limited by the width, 60 less 4 on each side, and centred in that gap: 34 + 26 = 60.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (4, 34, 52, 52));
    EXPECT_TRUE (knob.captionLabel().isVisible());

    // A knob too short for all three keeps its dial and drops the caption.
    knob.setBounds (0, 0, 84, 51);
    // With both strips only 51 - 36 = 15 px would remain for the dial. Dropping the caption leaves
    // 33, enough for a 29 px dial with 2 px above and below.
    EXPECT_FALSE (knob.captionLabel().isVisible());
    EXPECT_EQ (knob.valueLabel().getBounds(), juce::Rectangle<int> (0, 33, 84, 18));
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (27, 2, 29, 29));
    // Hiding the caption must not stick: growing the knob again brings it back.
    knob.setBounds (0, 0, 84, 120);
    EXPECT_TRUE (knob.captionLabel().isVisible());

    struct Case
    {
        const char* caption;
        int width;
        float low, high;
    };
    // A caption that fits keeps its 12 px font, a tight one shrinks, and a hopelessly long one
    // stops at the 10 px floor.
    for (const auto& c : { Case { "Gain", 96, 12.0f, 12.0f }, Case { "Harshness", 48, 10.0f, 11.5f },
                           Case { "A very long caption indeed", 40, 10.0f, 10.0f } })
    {
        nui::ZovaKnob k (processor.tree, "gain", c.caption, nui::ds::accent::brackwell);
        k.setBounds (0, 0, c.width, 120);
        const auto h = k.captionLabel().getFont().getHeight();
        EXPECT_GE (h, c.low) << c.caption;
        EXPECT_LE (h, c.high) << c.caption;
    }
}

TEST_F (KnobTest, DragSweepsTheRangeIn240PixelsOr1400WithShift)
{
    struct Case
    {
        juce::ModifierKeys mods;
        float expected;
    };
    // The drag covers 120 px, so the plain case expects 120 / 240 = 0.5 of the range and the shift
    // case 120 / 1400, about 0.086.
    for (const auto& c : { Case { {}, 0.5f }, Case { juce::ModifierKeys::shiftModifier, 120.0f / 1400.0f } })
    {
        // Both cases share the processor, so the value the first drag left behind is cleared.
        processor.setPlain ("amount", 0.0f);
        nui::ZovaKnob knob (processor.tree, "amount", "Amount", nui::ds::accent::brackwell);
        knob.setBounds (0, 0, 96, 124);
        auto& s = knob.slider;
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> start (20.0f, 20.0f), end (140.0f, 20.0f);
        auto event = [&] (juce::Point<float> p) {
            // Adds the left button to the case's modifiers, so shift stays held for the whole
            // gesture. The handlers are called directly, so the slider needs no window.
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, c.mods.withFlags (juce::ModifierKeys::leftButtonModifier),
                                     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &s, &s, now, start, now, 1, p != start);
        };
        s.mouseDown (event (start));
        s.mouseDrag (event (end));
        s.mouseUp (event (end));
        EXPECT_NEAR (processor.plain ("amount") / 100.0f, c.expected, 0.01f);
    }
}

TEST_F (KnobTest, GlowOnlyWithAnActivitySource)
{
    nui::ZovaKnob knob (processor.tree, "gain", "Gain", nui::ds::accent::brackwell);
    knob.setBounds (0, 0, 96, 124);
    // Ticks are made by hand so that each one is exact; JUCE's own timer cannot add one, because
    // no messages are dispatched here.
    knob.timerCallback();
    EXPECT_EQ (knob.getGlow(), 0.0f);
    knob.activitySource = [] { return 2.0f; };
    knob.timerCallback();
    // A source reading of 2 moves the glow from 0 to 0.55 in one tick, not to 1.1, so an oversized
    // reading does not overdrive it.
    EXPECT_NEAR (knob.getGlow(), 0.55f, 1e-6f);
    knob.activitySource = [] { return 0.0f; };
    knob.timerCallback();
    // With the source silent the glow fades by a factor per tick, 0.55 to 0.484, and does not drop
    // at once.
    EXPECT_NEAR (knob.getGlow(), 0.55f * 0.88f, 1e-6f);
}

TEST_F (KnobTest, RendersCaptionArcAndValue)
{
    nui::ZovaLookAndFeel lnf (nui::ds::accent::ombrel);
    // Moves gain off its 0 dB default so there is a value arc to find: +6 on a -12 to 12 range is
    // three quarters of the way round.
    processor.setPlain ("gain", 6.0f);
    nui::ZovaKnob knob (processor.tree, "gain", "Gain", nui::ds::accent::ombrel);
    knob.setLookAndFeel (&lnf);
    knob.setBounds (0, 0, 96, 124);
    const auto image = render (knob);
    // The threshold is lower than the default 0.45, so dimmer caption ink counts too.
    EXPECT_GT (brightPixels (image, knob.captionLabel().getBounds(), 0.3f), 5);
    EXPECT_GT (brightPixels (image, knob.valueLabel().getBounds()), 5);
    EXPECT_GT (countPixels (image, knob.slider.getBounds(), [] (juce::Colour c) { return near (c, nui::ds::accent::ombrel, 20); }), 20);
    knob.setLookAndFeel (nullptr);
}

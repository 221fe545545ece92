/*
 * Checks how the suite's look and feel draws stock JUCE widgets, mostly by rendering a component
 * into an image and testing the colour or alpha of chosen pixels. Widgets select a style through
 * component properties such as ds.variant, ds.bipolar and heroDial, which the tests set before
 * rendering. Other tests call the look and feel directly for text fitting, popup and tooltip
 * geometry, typefaces and scrollbars. The last group of state checked is JUCE's global default
 * look and feel, which the editors' look and feel objects install and remove. A component must let
 * go of a look and feel before that object is destroyed, hence the repeated resets to nullptr.
 */
#include "ui/ZovaLookAndFeel.h"

#include "BareXServer.h"
#include "UiTestSupport.h"

using namespace uitest;

namespace
{
struct LookAndFeelTest : ::testing::Test
{
    // The fixture has no data members, so nothing that needs the GUI is built before this call.
    void SetUp() override { ensureGui(); }

    // The look and feel lives only for this call, so the component is detached before returning.
    // It is attached before the bounds are set so that any layout done on resize already uses it.
    // Properties and values must be set on the component beforehand.
    template <typename C>
    juce::Image renderWith (C& c, juce::Colour accent, int w, int h)
    {
        nui::SuiteLookAndFeel lnf (accent);
        c.setLookAndFeel (&lnf);
        c.setBounds (0, 0, w, h);
        auto image = render (c);
        c.setLookAndFeel (nullptr);
        return image;
    }

    // near compares only red, green and blue, so the alpha test is what rejects faint accent
    // pixels such as antialiased edges.
    static bool isAccent (juce::Colour c, juce::Colour accent) { return c.getAlpha() > 200 && near (c, accent, 12); }
};
} // namespace

TEST_F (LookAndFeelTest, PrimaryButtonTextContrastsWithTheAccent)
{
    struct Case
    {
        juce::Colour accent, text;
    };
    // The text colour depends on the accent: dark bg0 on brackwell, white on ombrel.
    for (const auto& c : { Case { nui::ds::accent::brackwell, nui::ds::bg0 }, Case { nui::ds::accent::ombrel, juce::Colours::white } })
    {
        juce::TextButton button ("MMMM");
        button.getProperties().set ("ds.variant", "primary");
        const auto image = renderWith (button, c.accent, 120, 40);
        // Four pixels in from the left, at half height, lies on the body and clear of the centred
        // text.
        EXPECT_TRUE (isAccent (image.getPixelAt (4, 20), c.accent));
        // Looks only at the middle of the button, where the wide letters leave plenty of solid
        // ink. The tolerance of 20 admits slightly blended pixels.
        EXPECT_GT (countPixels (image, { 30, 10, 60, 20 }, [&] (juce::Colour p) { return near (p, c.text, 20); }), 10);
    }
}

TEST_F (LookAndFeelTest, ButtonVariantsDrawTheirBodies)
{
    struct Case
    {
        const char* variant;
        bool enabled, on;
        int expectedAlpha;   // alpha of the body near its bottom
    };
    // The disabled row's 102 is 0.4 x 255. A ghost button that is on gets only a faint tint, 41 of
    // 255 or about 0.16.
    const Case cases[] = {
        { "", true, false, 255 },
        { "", false, false, 102 },       // disabled: bg3 at 0.4 alpha
        { "segment", true, false, 0 },   // an idle off segment draws no body at all
        { "segment", true, true, 255 },
        { "ghost", true, false, 0 },
        { "ghost", true, true, 41 },
    };
    for (const auto& c : cases)
    {
        juce::TextButton button;
        button.getProperties().set ("ds.variant", c.variant);
        button.setEnabled (c.enabled);
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = renderWith (button, nui::ds::accent::brackwell, 80, 30);
        // Row 26 of 30 is close to the bottom edge but still inside the body.
        const auto p = image.getPixelAt (40, 26);
        EXPECT_NEAR (p.getAlpha(), c.expectedAlpha, 2) << c.variant << " enabled " << c.enabled << " on " << c.on;
        if (c.variant == juce::String() && ! c.on)
        {
            // Colours read back from an image are unpremultiplied and near ignores alpha, so one
            // comparison serves both the solid body and the one at alpha 102.
            EXPECT_TRUE (near (p, nui::ds::bg3, 2)) << "enabled " << c.enabled;
        }
    }
}

TEST_F (LookAndFeelTest, BareComboBoxHasNoBodyAndSerifCentredText)
{
    juce::ComboBox box;
    box.getProperties().set ("ds.variant", "bare");
    box.addItem ("Voice Memo Gold", 1);
    box.setSelectedId (1);
    nui::SuiteLookAndFeel lnf (nui::ds::accent::brackwell);
    box.setLookAndFeel (&lnf);
    box.setBounds (0, 0, 300, 34);
    const auto image = render (box);
    // One point by the left edge and one by the top, both away from the text: any body or outline
    // fill would show there.
    EXPECT_EQ (image.getPixelAt (5, 17).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (150, 2).getAlpha(), 0);

    // The combo box's first child is the label that holds its text, and the look and feel
    // positions it.
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    // The insets are equal, 28 px on each side of 300, so centred text sits at the middle of the
    // whole box.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (28, 1, 244, 32));
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (label->getFont().getTypefaceName(), "Instrument Serif");
    // lnf is declared after box and so is destroyed first; without this, box would outlive the
    // look and feel it points to.
    box.setLookAndFeel (nullptr);

    juce::ComboBox plain;
    plain.setLookAndFeel (&lnf);
    plain.setBounds (0, 0, 200, 28);
    EXPECT_GT (render (plain).getPixelAt (5, 14).getAlpha(), 200);
    auto* plainLabel = dynamic_cast<juce::Label*> (plain.getChildComponent (0));
    // The standard box is lopsided by comparison: 10 px on the left and 200 - 176 = 24 px on the
    // right.
    EXPECT_EQ (plainLabel->getBounds(), juce::Rectangle<int> (10, 1, 166, 26));
    EXPECT_EQ (plainLabel->getFont().getTypefaceName(), "Inter");
    plain.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, FavouriteStarInTheSerifComboIsDrawnWithAFaceThatHasIt)
{
    // Instrument Serif has no star: the preset box's "★  Warm" must not show a box.
    const auto serif = nui::ds::display (18.0f, false);
    // Built with fromUTF8 because a plain char string given to juce::String is expected to be
    // ASCII.
    const auto starred = juce::String::fromUTF8 ("\xe2\x98\x85  Warm");
    ASSERT_FALSE (missingGlyphs (serif, starred).isEmpty()) << "the serif face gained a star: this test is moot";

    struct Case
    {
        juce::String text;
        int runs;
    };
    // The star needs another face, so the starred text splits into two runs, while a plain name
    // stays in one.
    for (const auto& c : { Case { starred, 2 }, Case { "Warm", 1 } })
    {
        const auto runs = nui::withSymbolFallback (c.text, serif, juce::Colours::white);
        // Splitting into runs may change fonts only; the characters must come through untouched.
        EXPECT_EQ (runs.getText(), c.text);
        ASSERT_EQ (runs.getNumAttributes(), c.runs) << c.text;
        for (int i = 0; i < runs.getNumAttributes(); ++i)
        {
            const auto& a = runs.getAttribute (i);
            // The run's range has an exclusive end, as substring expects, so this is exactly the
            // text that the run's font has to draw.
            const auto part = runs.getText().substring (a.range.getStart(), a.range.getEnd());
            EXPECT_TRUE (missingGlyphs (a.font, part).isEmpty()) << part;
            // The fallback face keeps the serif's height, so the star does not upset the line.
            EXPECT_FLOAT_EQ (a.font.getHeight(), serif.getHeight());
        }
    }
}

TEST_F (LookAndFeelTest, StarredNamesShortenWithAnEllipsisLikeUnstarredOnes)
{
    // A favourite's long name used to run past both ends of the preset box,
    // losing the star; a plain name is squeezed, then cut with dots.
    const auto serif = nui::ds::display (18.0f, false);
    const auto star = juce::String::fromUTF8 ("\xe2\x98\x85  ");
    const juce::String longName = "Podcast Interview Over A Very Long And Noisy Phone Line From Abroad";
    const juce::Rectangle<float> area (28.0f, 1.0f, 200.0f, 28.0f);

    // Reads the text back from the laid-out glyphs, which shows what is really drawn after
    // shortening. The arrangement is taken by value because getGlyph is not const.
    const auto textOf = [] (juce::GlyphArrangement g)
    {
        juce::String t;
        for (int i = 0; i < g.getNumGlyphs(); ++i)
            t << juce::String::charToString (g.getGlyph (i).getCharacter());
        return t;
    };

    struct Case
    {
        juce::String text;
        bool shortened;
    };
    // Each length is tried with and without the star, so both paths must meet the same limits.
    for (const auto& c : { Case { star + longName, true }, Case { longName, true }, Case { star + "Warm", false }, Case { "Warm", false } })
    {
        auto glyphs = nui::fittedWithSymbolFallback (c.text, serif, area, juce::Justification::centred, 0.85f);
        const auto shown = textOf (glyphs);
        // A count of -1 takes in every glyph, and true includes whitespace.
        const auto box = glyphs.getBoundingBox (0, -1, true);
        EXPECT_GE (box.getX(), area.getX() - 0.5f) << c.text;
        EXPECT_LE (box.getRight(), area.getRight() + 0.5f) << c.text;
        // The star must survive exactly when the input had one, even though the name behind it is
        // cut.
        EXPECT_EQ (shown.startsWithChar (0x2605), c.text.startsWithChar (0x2605)) << shown;
        if (c.shortened)
        {
            EXPECT_TRUE (shown.endsWith ("...")) << "[" << shown << "]";
            // Without its three dots and any space before them, the shown text must be a prefix of
            // the original, so the cut is made at the end and not in the middle.
            EXPECT_TRUE (c.text.startsWith (shown.dropLastCharacters (3).trimEnd())) << shown;
            EXPECT_GT (shown.length(), 12) << "the name gives way only as far as it must: " << shown;
        }
        else
        {
            EXPECT_EQ (shown, c.text);
            // Text that fits stays centred in the area, around x = 28 + 100 = 128.
            EXPECT_NEAR (box.getCentreX(), area.getCentreX(), 1.0f) << c.text;
        }
    }

    // The plain name is cut where the framework's own label cuts it.
    juce::GlyphArrangement plain;
    plain.addFittedText (serif, longName, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Justification::centred, 1, 0.85f);
    // Both results are compared only up to their last space, so a difference of a few letters
    // within the final, cut word is allowed.
    EXPECT_EQ (textOf (nui::fittedWithSymbolFallback (longName, serif, area, juce::Justification::centred, 0.85f)).upToLastOccurrenceOf (" ", false, false),
               textOf (plain).upToLastOccurrenceOf (" ", false, false));
}

TEST_F (LookAndFeelTest, RotaryValueArcStartsAtZeroOnBipolarRanges)
{
    const auto accent = nui::ds::accent::sorvane;
    auto knob = [&] (double lo, double hi, double value, int size) {
        juce::Slider s (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // Angles run clockwise from the top, so this is a 270 degree sweep from lower left to
        // lower right, with the middle of the range at 2 pi, straight up.
        s.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
        s.setRange (lo, hi);
        s.setValue (value);
        s.setColour (juce::Slider::rotarySliderFillColourId, accent);
        return renderWith (s, accent, size, size);
    };
    auto accentPixels = [&] (const juce::Image& image, juce::Rectangle<int> area) {
        return countPixels (image, area, [&] (juce::Colour p) { return isAccent (p, accent); });
    };

    EXPECT_EQ (knob (-12, 12, 0, 80).getBounds().getWidth(), 80);
    // Zero on a bipolar range is the arc's own starting point, so there is nothing to fill.
    EXPECT_EQ (accentPixels (knob (-12, 12, 0, 80), { 0, 0, 80, 80 }), 0);
    const auto plus6 = knob (-12, 12, 6, 80);
    // +6 sweeps from the top to the right. Columns 39 and 40 are left out of both checks because
    // the arc starts there and may spread to either side.
    EXPECT_GT (accentPixels (plus6, { 41, 0, 39, 80 }), 20);
    EXPECT_EQ (accentPixels (plus6, { 0, 0, 39, 80 }), 0);
    // Unipolar ranges fill from the start, at the lower left.
    EXPECT_GT (accentPixels (knob (0, 1, 0.5, 80), { 0, 40, 39, 40 }), 20);
    // Too small to draw: R = 5.5.
    EXPECT_EQ (countPixels (knob (0, 1, 0.5, 15), { 0, 0, 15, 15 }, [] (juce::Colour p) { return p.getAlpha() > 0; }), 0);
}

TEST_F (LookAndFeelTest, HeroDialDrawsTicksAndThickArc)
{
    juce::Slider s (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // This property switches the rotary drawing to the large dial style.
    s.getProperties().set ("heroDial", true);
    s.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    s.setRange (0, 100);
    // Half of the range puts the arc's end at the top centre, which separates the lit left half
    // from the unlit right half.
    s.setValue (50);
    const auto image = renderWith (s, nui::ds::accent::caddock, 300, 300);
    // Value arc on the left half, unlit track on the right, tick marks near the rim.
    EXPECT_GT (countPixels (image, { 0, 0, 150, 300 }, [] (juce::Colour p) { return isAccent (p, nui::ds::accent::caddock); }), 200);
    // Starts 10 px right of the centre at 150, leaving room for the thick arc's end.
    EXPECT_EQ (countPixels (image, { 160, 0, 140, 300 }, [] (juce::Colour p) { return isAccent (p, nui::ds::accent::caddock); }), 0);
    // A narrow strip at the top centre, only 12 px deep, where just the marks near the rim can
    // appear.
    EXPECT_GT (countPixels (image, { 140, 0, 20, 12 }, [] (juce::Colour p) { return p.getAlpha() > 60; }), 0);
}

TEST_F (LookAndFeelTest, LinearSliderFillsFromZeroOnlyWhenBipolar)
{
    const auto accent = nui::ds::accent::zorbel;
    // The track slider and the value bar (a matrix amount) follow one rule.
    for (const auto style : { juce::Slider::LinearHorizontal, juce::Slider::LinearBar })
    {
        SCOPED_TRACE (style == juce::Slider::LinearBar ? "bar" : "track");
        // Returns the accent-coloured columns along one row, in ascending order, so the first and
        // last entries are the edges of the fill.
        auto fillColumns = [&] (double lo, double hi, double value, bool bipolar) {
            juce::Slider s (style, juce::Slider::NoTextBox);
            s.getProperties().set ("ds.bipolar", bipolar);
            s.setRange (lo, hi);
            s.setValue (value);
            const auto image = renderWith (s, accent, 200, 20);
            // The bar fills a strip along its bottom; the track runs through the middle.
            const auto row = style == juce::Slider::LinearBar ? 16 : 10;
            juce::Array<int> columns;
            for (int x = 0; x < 200; ++x)
                if (isAccent (image.getPixelAt (x, row), accent))
                    columns.add (x);
            return columns;
        };
        // The bipolar flag alone is not enough: on 0 to 1 the fill still starts at the left end.
        const auto unipolar = fillColumns (0, 1, 0.5, true);
        // getFirst on an empty array returns 0, which would pass the next check with nothing
        // drawn.
        ASSERT_FALSE (unipolar.isEmpty());
        EXPECT_LT (unipolar.getFirst(), 20);
        const auto bipolar = fillColumns (-1, 1, 0.5, true);
        ASSERT_FALSE (bipolar.isEmpty());
        // Zero lies near column 100 of 200, and the fill for +0.5 starts there. With the flag off,
        // the same value fills from the left end instead.
        EXPECT_GT (bipolar.getFirst(), 95);
        const auto notBipolar = fillColumns (-1, 1, 0.5, false);
        EXPECT_LT (notBipolar.getFirst(), 20);
        // Negative values fill leftwards from the centre.
        const auto negative = fillColumns (-1, 1, -0.5, true);
        ASSERT_FALSE (negative.isEmpty());
        // -0.5 sits near column 50, so the fill runs from about there to the centre.
        EXPECT_GT (negative.getFirst(), 30);
        EXPECT_LT (negative.getLast(), 105);
    }
}

TEST_F (LookAndFeelTest, AValueBarLeavesItsDigitsOnTheWell)
{
    // A matrix amount as the instrument's Mod tab builds it, at the heights
    // its rows take from the smallest to the largest editor.
    const auto accent = nui::ds::accent::zorbel;
    // Covers both directions from zero and a full bar, the value with the most accent to keep away
    // from the digits.
    for (const int height : { 20, 24, 30 })
        for (const double value : { 30.0, -30.0, 100.0 })
        {
            SCOPED_TRACE (juce::String (value) + " at " + juce::String (height) + " px");
            juce::Slider s (juce::Slider::LinearBar, juce::Slider::TextBoxRight);
            s.getProperties().set ("ds.bipolar", true);
            s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 44, 20);
            s.setRange (-100.0, 100.0, 0.1);
            s.setValue (value);
            const auto image = renderWith (s, accent, 118, height);
            writeTestPng (image, "value-bar-" + juce::String (value) + "-" + juce::String (height) + ".png");

            // The digits: bright grey ink; the bar: the accent.
            juce::Rectangle<int> digits;
            // Grows one rectangle around every pixel that looks like ink. Low saturation keeps the
            // accent out and high brightness keeps the dark background out.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < 118; ++x)
                    if (const auto c = image.getPixelAt (x, y); c.getSaturation() < 0.2f && c.getBrightness() > 0.5f)
                        digits = digits.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : digits.getUnion ({ x, y, 1, 1 });
            // Proves that ink was found; with an empty rectangle the next check would count
            // nothing and pass.
            ASSERT_GT (digits.getWidth(), 12) << "the value is written";
            // The rectangle also spans the gaps between the digits, which is where a bar drawn
            // behind them would show.
            EXPECT_EQ (countPixels (image, digits, [&] (juce::Colour p) { return isAccent (p, accent); }), 0)
                << "the bar runs behind the digits";
            EXPECT_GT (countPixels (image, { 0, 0, 118, height }, [&] (juce::Colour p) { return isAccent (p, accent); }), 20)
                << "the bar shows the value";
        }
}

TEST_F (LookAndFeelTest, AnAlertsIconStandsWholeInsideTheBox)
{
    struct Case { juce::MessageBoxIconType icon; const char* name; };
    for (const auto& c : { Case { juce::MessageBoxIconType::InfoIcon, "info" },
                           Case { juce::MessageBoxIconType::WarningIcon, "warning" },
                           Case { juce::MessageBoxIconType::QuestionIcon, "question" } })
    {
        SCOPED_TRACE (c.name);
        // The alert is a window of its own: a bare server needs the atoms.
        presettest::BareXServerAtoms atoms;
        nui::SuiteLookAndFeel lnf (nui::ds::accent::zorbel);
        juce::AlertWindow alert ("Quorvi Zorbel", "Rendered the lane to zorbel-Keys.wav.", c.icon);
        alert.setLookAndFeel (&lnf);
        alert.addButton ("OK", 1);
        const auto image = render (alert);
        alert.setLookAndFeel (nullptr);
        writeTestPng (image, juce::String ("alert-") + c.name + ".png");

        // The icon: whatever differs from the box inside its outline, in the
        // column left of the text, above the buttons.
        const auto box = lnf.findColour (juce::AlertWindow::backgroundColourId);
        // Starts 2 px in to skip the outline, stops at x = 80 and ends at least 50 px above the
        // bottom, or at row 100 if that comes first.
        const juce::Rectangle<int> column (2, 2, 78, std::min (image.getHeight() - 50, 100) - 2);
        juce::Rectangle<int> icon;
        for (int y = column.getY(); y < column.getBottom(); ++y)
            for (int x = column.getX(); x < column.getRight(); ++x)
                if (const auto p = image.getPixelAt (x, y); p.getAlpha() == 255 && ! near (p, box, 24))
                    icon = icon.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : icon.getUnion ({ x, y, 1, 1 });
        ASSERT_FALSE (icon.isEmpty()) << "an icon is drawn";
        // The search begins at 2, so an icon cut off at the edge would be found touching it; a
        // whole one leaves clear box around it.
        EXPECT_GE (icon.getX(), 8) << "cut at the box's left edge";
        EXPECT_GE (icon.getY(), 8) << "cut at the box's top edge";
        EXPECT_LE (icon.getRight(), 72);
        // A circle clipped on one side would be narrower than it is tall, or the reverse.
        EXPECT_NEAR (icon.getWidth(), icon.getHeight(), 2) << "a whole circle";
    }
}

TEST_F (LookAndFeelTest, ProgressBarShowsTrackMinimumFillAndBusySweep)
{
    const auto accent = nui::ds::accent::brackwell;
    auto accentColumns = [&] (double progress) {
        double p = progress;
        // The bar keeps a reference to this variable rather than a copy of its value, so it is
        // declared first and outlives the bar.
        juce::ProgressBar bar (p);
        const auto image = renderWith (bar, accent, 300, 10);
        // Antialiased ends count too: anything that is not the bare track.
        return countPixels (image, { 0, 5, 300, 1 }, [&] (juce::Colour c) { return ! near (c, nui::ds::bg4, 8); });
    };
    EXPECT_EQ (accentColumns (0.0), 0);
    // One percent of 300 px is only 3, yet about 6 are expected: a small non-zero progress is
    // widened so it can be seen, while zero draws no fill.
    EXPECT_NEAR (accentColumns (0.01), 6, 1);
    EXPECT_NEAR (accentColumns (0.5), 150, 2);
    // JUCE treats progress outside 0 to 1 as unknown length and shows a busy animation, so only
    // the presence of some fill is checked.
    EXPECT_GT (accentColumns (1.5), 0);
}

TEST_F (LookAndFeelTest, PopupItemSizesAndTooltipPlacement)
{
    nui::SuiteLookAndFeel lnf (nui::ds::accent::brackwell);
    int w = 0, h = 0;
    // The width and height come back through the last two arguments. A separator gets its own
    // fixed size and ignores the standard height of 40.
    lnf.getIdealPopupMenuItemSize ("", true, 40, w, h);
    EXPECT_EQ (w, 50);
    EXPECT_EQ (h, 9);
    for (int standard : { 10, 24, 60 })
    {
        lnf.getIdealPopupMenuItemSize ("Delete", false, standard, w, h);
        // Rows are 28 px whether the suggested height is smaller or larger, and the width is the
        // measured text plus 64 px of padding.
        EXPECT_EQ (h, 28);
        EXPECT_EQ (w, juce::roundToInt (lnf.getPopupMenuFont().getStringWidthFloat ("Delete")) + 64);
    }

    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    // The pointer is 100 px from both far edges, too near for this tip to open right and below, so
    // it flips to the left and above.
    const auto nearBottomRight = lnf.getTooltipBounds ("Bypass (B) for a loudness-matched A/B.", { 900, 700 }, parent);
    EXPECT_LT (nearBottomRight.getRight(), 900);
    EXPECT_LT (nearBottomRight.getBottom(), 700);
    const auto nearTopLeft = lnf.getTooltipBounds ("Short", { 100, 100 }, parent);
    // Where there is room the tip opens 16 px right of the pointer and 18 px below it.
    EXPECT_EQ (nearTopLeft.getPosition(), juce::Point<int> (116, 118));
    // Even from the parent's last pixel the tip has to end up fully inside.
    EXPECT_TRUE (parent.contains (lnf.getTooltipBounds ("Edge", { 999, 799 }, parent)));
}

TEST_F (LookAndFeelTest, DefaultSansFontsResolveToInterByStyle)
{
    nui::SuiteLookAndFeel lnf (nui::ds::accent::brackwell);
    struct Case
    {
        const char* style;
        const char* expected;
    };
    // Bold is served by the SemiBold face, and a style without a face of its own, such as Italic,
    // falls back to Regular.
    for (const auto& c : { Case { "Regular", "Regular" }, Case { "Bold", "SemiBold" }, Case { "SemiBold", "SemiBold" },
                           Case { "Medium", "Medium" }, Case { "Italic", "Regular" } })
    {
        juce::Font f (juce::Font::getDefaultSansSerifFontName(), c.style, 14.0f);
        auto face = lnf.getTypefaceForFont (f);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), "Inter") << c.style;
        EXPECT_EQ (face->getStyle(), c.expected) << c.style;
    }
    // Only the default sans name is redirected: a serif request must not turn into Inter, though
    // getting no typeface at all is acceptable.
    juce::Font serif (juce::Font::getDefaultSerifFontName(), "Regular", 14.0f);
    auto other = lnf.getTypefaceForFont (serif);
    EXPECT_TRUE (other == nullptr || other->getName() != "Inter");
}

TEST_F (LookAndFeelTest, SuiteDefaultLivesAsLongAsAnEditorLookAndFeel)
{
    auto isSuite = [] { return dynamic_cast<nui::SuiteLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr; };
    // Needs a clean start: a look and feel left alive by an earlier test would already have
    // installed the suite default.
    EXPECT_FALSE (isSuite());
    auto first = std::make_unique<nui::ZovaLookAndFeel> (nui::ds::accent::brackwell);
    auto second = std::make_unique<nui::ZovaLookAndFeel> (nui::ds::accent::ombrel);
    EXPECT_TRUE (isSuite());
    // The shared default uses the neutral text0 as its accent, not that of either editor.
    EXPECT_EQ (dynamic_cast<nui::SuiteLookAndFeel&> (juce::LookAndFeel::getDefaultLookAndFeel()).accent, nui::ds::text0);
    // The default must not belong to the first object: destroying that one leaves it in place
    // while the second lives, and it goes with the last.
    first.reset();
    EXPECT_TRUE (isSuite());
    // Widgets without a look and feel of their own now draw in the suite font.
    juce::Label label ("l", "x");
    EXPECT_EQ (label.getFont().getTypefacePtr()->getName(), "Inter");
    second.reset();
    EXPECT_FALSE (isSuite());
}

TEST_F (LookAndFeelTest, ToggleSwitchScrollbarAndResizer)
{
    const auto accent = nui::ds::accent::ombrel;
    for (bool on : { false, true })
    {
        juce::ToggleButton toggle ("Width");
        toggle.setToggleState (on, juce::dontSendNotification);
        const auto image = renderWith (toggle, accent, 120, 24);
        // Knob at the right of the track in the accent when on, at the left in text1 when off.
        EXPECT_EQ (isAccent (image.getPixelAt (22, 12), accent), on);
        EXPECT_EQ (near (image.getPixelAt (8, 12), nui::ds::text1, 12), ! on);
        // The label is looked for from x = 38 on, beyond the switch itself.
        EXPECT_GT (countPixels (image, { 38, 0, 82, 24 }, [] (juce::Colour c) { return near (c, nui::ds::text1, 30) && c.getAlpha() > 150; }), 10);
    }

    nui::SuiteLookAndFeel lnf (accent);
    juce::ScrollBar bar (true);
    // Calls the drawing routine directly on a cleared image, with a thumb that starts at row 20;
    // the bar itself is never laid out.
    auto draw = [&] (int thumbSize, bool over) {
        juce::Image image (juce::Image::ARGB, 10, 100, true);
        juce::Graphics g (image);
        lnf.drawScrollbar (g, bar, 0, 0, 10, 100, true, 20, thumbSize, over, false);
        return image;
    };
    // A thumb size of 0 means there is nothing to scroll, and then not one pixel may be touched.
    EXPECT_EQ (countPixels (draw (0, false), { 0, 0, 10, 100 }, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    const auto thumb = draw (40, true);
    // The thumb covers rows 20 to 60, so row 40 is its middle. The hover alpha 0x3d is 61 of 255,
    // about 0.24.
    EXPECT_NEAR (thumb.getPixelAt (5, 40).getAlpha(), 0x3d, 2);
    EXPECT_EQ (thumb.getPixelAt (5, 10).getAlpha(), 0);   // no track
    // A 4 px pill centred in 10 px covers columns 3 to 6, so column 1 stays clear.
    EXPECT_EQ (thumb.getPixelAt (1, 40).getAlpha(), 0);   // 4 px pill

    juce::Image corner (juce::Image::ARGB, 20, 20, true);
    {
        // The inner scope ends this Graphics before the image's pixels are read.
        juce::Graphics g (corner);
        lnf.drawCornerResizer (g, 20, 20, true, false);
    }
    // The grip is drawn towards the lower right corner, and the opposite corner must stay
    // transparent.
    EXPECT_TRUE (near (corner.getPixelAt (16, 16), nui::ds::text1, 20));
    EXPECT_EQ (corner.getPixelAt (4, 4).getAlpha(), 0);
}

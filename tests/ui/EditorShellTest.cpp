/*
 * Checks how an editor is scaled to its display, how its area is split into bands, rows and grids,
 * and how the bypass veil and the compare strip follow their parameters. Layout results are
 * compared with exact pixel values. Where a click or a parameter change has to reach the other
 * side, messages are pumped first or the pending update is run by hand. Fades are stepped by
 * calling the timer callback directly, so their length is counted in ticks, not in time.
 */
#include "ui/EditorShell.h"

#include "UiTestSupport.h"

#include <cmath>

using namespace uitest;
using juce::Rectangle;

namespace
{
// gtest builds a new fixture for each test, so parameters start from their defaults and no change
// leaks into the next test.
struct ShellTest : ::testing::Test
{
    void SetUp() override { ensureGui(); }
    TestProcessor processor;
};

// With setBase off, base keeps its initial value, which shows what refit() does for an editor that
// never set it. base is filled before refit() because refit() reads it.
class SizedEditor : public nui::FittedEditor
{
public:
    SizedEditor (juce::AudioProcessor& p, int w, int h, bool setBase) : nui::FittedEditor (p)
    {
        setSize (w, h);
        if (setBase)
            base = { 0, 0, w, h };
        refit();
    }
    float scale() const { return getTransform().mat00; }
};
} // namespace

TEST (FitRule, ScalesToTheDisplayWithinLimits)
{
    const Rectangle<int> design (0, 0, 1220, 720);
    struct Case
    {
        int w, h;
        double displayScale;
        float hostScale, expected;
    };
    // The expected values follow from the smaller of 80 % of the height minus 40 and 85 % of the
    // width, over the design size. 900 x 0.8 - 40 = 680, over 720, gives 0.9444, and a display
    // scale of 2 does not alter that. 640 x 0.85 / 1220 = 0.4459 is raised to 0.5. A host factor
    // of 1.5 divides: (864 - 40) / 1.5 / 720 = 0.7630.
    const Case cases[] = {
        { 1280, 800, 1.0, 1.0f, 0.8333f },   // height bound: (640 - 40) / 720
        { 1440, 900, 2.0, 1.0f, 0.9444f },
        { 2560, 1440, 1.0, 1.0f, 1.0f },     // never enlarged
        { 640, 480, 1.0, 1.0f, 0.5f },       // 0.4459 clamped
        { 1920, 1080, 1.0, 1.5f, 0.7630f },  // the host's factor replaces the display's
    };
    for (const auto& c : cases)
        EXPECT_NEAR (nui::FittedEditor::fitFor ({ 0, 0, c.w, c.h }, c.displayScale, c.hostScale, design), c.expected, 1e-4f)
            << c.w << "x" << c.h;
}

TEST_F (ShellTest, RefitSetsTheScaleTransformOnlyWhenNeeded)
{
    SizedEditor small (processor, 100, 100, true);
    EXPECT_FLOAT_EQ (small.getFit(), 1.0f);
    EXPECT_FALSE (small.isTransformed());

    small.setScaleFactor (1.5f);
    EXPECT_NEAR (small.scale(), 1.5f, 1e-5f);
    EXPECT_EQ (small.getWidth(), 100);   // the editor keeps its design size
    small.setScaleFactor (1.0f);         // back to 1: the transform is reset
    EXPECT_TRUE (small.getTransform().isIdentity());

    // Too large for a display, so the fit meets its lower limit of 0.5.
    SizedEditor huge (processor, 20000, 20000, true);
    EXPECT_FLOAT_EQ (huge.getFit(), 0.5f);
    EXPECT_NEAR (huge.scale(), 0.5f, 1e-5f);

    SizedEditor unset (processor, 20000, 20000, false);   // never set its base: fit stays 1
    EXPECT_FLOAT_EQ (unset.getFit(), 1.0f);
    EXPECT_FALSE (unset.isTransformed());
}

TEST (ShellLayout, SplitsTheEditorIntoBands)
{
    // 56 + 620 + 44 = 720. The 34 px preset row is centred in the header, (56 - 34) / 2 = 11, and
    // horizontally between the title's right edge and the mode switch: (252 + 1076) / 2 = 664 =
    // 344 + 320.
    const auto s = nui::chrome::layoutShell (1220, 720);
    EXPECT_EQ (s.header, Rectangle<int> (0, 0, 1220, 56));
    EXPECT_EQ (s.body, Rectangle<int> (0, 56, 1220, 620));
    EXPECT_EQ (s.footer, Rectangle<int> (0, 676, 1220, 44));
    EXPECT_EQ (s.titleArea, Rectangle<int> (16, 0, 236, 56));
    EXPECT_EQ (s.presetArea, Rectangle<int> (344, 11, 640, 34));
    EXPECT_EQ (s.modeArea, Rectangle<int> (1076, 13, 128, 30));
    EXPECT_EQ (nui::chrome::stripArea (s, 622), Rectangle<int> (16, 676, 622, 44));
    // Too wide a request is cut to the footer less 16 px on both sides: 1220 - 32 = 1188.
    EXPECT_EQ (nui::chrome::stripArea (s, 5000), Rectangle<int> (16, 676, 1188, 44));

    const auto tiny = nui::chrome::layoutShell (20, 30);   // degenerate sizes stay non-negative
    EXPECT_EQ (tiny.header.getHeight(), 30);
    EXPECT_EQ (tiny.footer.getHeight(), 0);
    EXPECT_GE (tiny.presetArea.getWidth(), 0);
}

TEST (ShellLayout, SplitRowSharesTheRowByWeight)
{
    using V = std::vector<Rectangle<int>>;
    const Rectangle<int> row (0, 0, 1000, 100);
    // Two gaps leave 976 for seven shares: 976 x 3 / 7 = 418 and 976 x 2 / 7 = 278, both rounded
    // down. The last cell takes the rest, 280, so the row ends at exactly 1000.
    EXPECT_EQ (nui::chrome::splitRow (row, { 3, 2, 2 }, 12), (V { { 0, 0, 418, 100 }, { 430, 0, 278, 100 }, { 720, 0, 280, 100 } }));
    const auto zeroWeight = nui::chrome::splitRow (row, { 0, 5 }, 12);
    ASSERT_EQ (zeroWeight.size(), 2u);
    // A weight of 0 counts as 1: one gap leaves 988, shared 1 to 5.
    EXPECT_EQ (zeroWeight[0].getWidth(), 988 / 6);
    EXPECT_EQ (zeroWeight[1].getRight(), 1000);
    EXPECT_TRUE (nui::chrome::splitRow (row, {}, 12).empty());
    // Too narrow: widths never go negative and stay inside the row.
    for (const auto& r : nui::chrome::splitRow ({ 0, 0, 20, 10 }, { 1, 1, 1, 1 }, 12))
    {
        EXPECT_GE (r.getWidth(), 0);
        EXPECT_LE (r.getRight(), 20);
    }
}

TEST (ShellLayout, PlaceGridCentresRowsOfKnobs)
{
    std::vector<std::unique_ptr<juce::Component>> owned;
    // Clearing owned deletes the components of the previous call, so a list may be used only until
    // the next make().
    auto make = [&] (int n) {
        juce::Array<juce::Component*> list;
        owned.clear();
        for (int i = 0; i < n; ++i)
            list.add (owned.emplace_back (std::make_unique<juce::Component>()).get());
        return list;
    };

    auto five = make (5);
    nui::chrome::placeGrid ({ 0, 0, 300, 200 }, five, 96, 124);
    // Three columns of 96 fit into 300 and start at (300 - 288) / 2 = 6. Two rows share 200 px, so
    // cells are 100 high, below the limit of 124. The last row of two is centred on its own: (300
    // - 192) / 2 = 54.
    const Rectangle<int> expected[] = { { 6, 0, 96, 100 }, { 102, 0, 96, 100 }, { 198, 0, 96, 100 }, { 54, 100, 96, 100 }, { 150, 100, 96, 100 } };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (five[i]->getBounds(), expected[i]) << i;

    auto four = make (4);
    nui::chrome::placeGrid ({ 0, 0, 120, 400 }, four, 96, 124);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (four[i]->getBounds(), Rectangle<int> (12, 100 * i, 96, 100)) << i;

    auto withNull = make (2);
    withNull.insert (1, nullptr);
    nui::chrome::placeGrid ({ 0, 0, 300, 124 }, withNull, 96, 124);
    // The null entry counts when the row is centred, giving three cells from x = 6, but takes no
    // cell itself: the component behind it gets the second, at 102.
    EXPECT_EQ (withNull[0]->getBounds(), Rectangle<int> (6, 0, 96, 124));
    EXPECT_EQ (withNull[2]->getBounds(), Rectangle<int> (102, 0, 96, 124));

    auto untouched = make (1);
    untouched[0]->setBounds (1, 2, 3, 4);
    nui::chrome::placeGrid ({ 0, 0, 0, 100 }, untouched, 96, 124);
    EXPECT_EQ (untouched[0]->getBounds(), Rectangle<int> (1, 2, 3, 4));
}

TEST (ShellLayout, GridCellsAreWherePlaceGridPutsComponents)
{
    struct Case
    {
        Rectangle<int> area;
        int count, maxW, maxH;
    };
    // Rows, columns, a cell cap, a narrow panel, one large knob, too little room.
    const Case cases[] = { { { 0, 0, 300, 200 }, 5, 96, 124 }, { { 10, 20, 341, 148 }, 3, 128, 124 },
                           { { 0, 0, 120, 400 }, 4, 96, 124 }, { { 5, 5, 60, 300 }, 7, 128, 124 },
                           { { 0, 0, 500, 500 }, 1, 128, 124 }, { { 0, 0, 30, 0 }, 2, 128, 124 } };
    for (const auto& c : cases)
    {
        std::vector<std::unique_ptr<juce::Component>> owned;
        juce::Array<juce::Component*> list;
        for (int i = 0; i < c.count; ++i)
            list.add (owned.emplace_back (std::make_unique<juce::Component>()).get());
        nui::chrome::placeGrid (c.area, list, c.maxW, c.maxH);
        const auto cells = nui::chrome::gridCells (c.area, c.count, c.maxW, c.maxH);
        // An empty area gives no cells at all. A wrong count has to stop the test, since the loop
        // indexes list by cell.
        ASSERT_EQ (cells.size(), c.area.isEmpty() ? 0u : (size_t) c.count) << c.area.toString();
        for (size_t i = 0; i < cells.size(); ++i)
        {
            EXPECT_EQ (cells[i], list[(int) i]->getBounds()) << c.area.toString() << " " << i;
            EXPECT_TRUE (c.area.contains (cells[i])) << c.area.toString() << " " << i;
        }
    }
    // Three knobs in a 341 x 148 panel interior: one row of 113 x 124 cells.
    const auto three = nui::chrome::gridCells ({ 10, 20, 341, 148 }, 3, 128, 124);
    // 341 / 3 = 113, so three columns are kept by narrowing the cells below their 128 limit. The
    // spare 2 px and 24 px are halved: x = 10 + 1, y = 20 + 12.
    EXPECT_EQ (three[0], Rectangle<int> (11, 32, 113, 124));
    EXPECT_EQ (three[2], Rectangle<int> (237, 32, 113, 124));
}

TEST_F (ShellTest, BKeyFlipsBypassInOneGesture)
{
    GestureCounter gestures (processor);
    const juce::KeyPress presses[] = { juce::KeyPress ('b'), juce::KeyPress ('B', juce::ModifierKeys::shiftModifier, 'B') };
    float expected = 0.0f;
    int n = 0;
    for (const auto& key : presses)
    {
        EXPECT_TRUE (nui::toggleBypassOnKey (processor.tree, key)) << key.getTextDescription();
        expected = 1.0f - expected;
        ++n;
        EXPECT_EQ (processor.plain ("bypass"), expected);
        // Begin and end counts both equal to n mean one complete gesture per press; a host records
        // automation by gestures.
        EXPECT_EQ (gestures.beginsOf ("bypass"), n);
        EXPECT_EQ (gestures.endsOf ("bypass"), n);
    }
    EXPECT_FALSE (nui::toggleBypassOnKey (processor.tree, juce::KeyPress ('c')));
    EXPECT_FALSE (nui::toggleBypassOnKey (processor.tree, juce::KeyPress (juce::KeyPress::spaceKey)));
    // Without the parameter the key is left to the host.
    EXPECT_FALSE (nui::toggleBypassOnKey (processor.tree, juce::KeyPress ('b'), "noBypass"));
    EXPECT_EQ (gestures.beginsOf ("bypass"), n);
}

TEST_F (ShellTest, ShellPaintShowsTitlesMarkAndAccentGlow)
{
    const auto shell = nui::chrome::layoutShell (1220, 720);
    juce::Image image (juce::Image::ARGB, 1220, 720, true);
    {
        juce::Graphics g (image);
        nui::paintShell (g, shell, "Brackwell", "Vocal repair", nui::ds::accent::brackwell);
    }
    EXPECT_TRUE (near (image.getPixelAt (600, 400), nui::ds::bg0, 3));
    // The accent glow tints the top centre, the shade darkens the bottom.
    EXPECT_GT (image.getPixelAt (610, 60).getGreen(), image.getPixelAt (610, 60).getRed());
    EXPECT_LT (image.getPixelAt (600, 710).getBrightness(), image.getPixelAt (600, 300).getBrightness());
    // Mark in the accent, title and subtitle text beside it.
    EXPECT_GT (countPixels (image, { 16, 17, 34, 22 }, [] (juce::Colour c) { return near (c, nui::ds::accent::brackwell, 30); }), 20);
    EXPECT_GT (brightPixels (image, { 62, 8, 190, 24 }), 30);
    EXPECT_GT (countPixels (image, { 62, 32, 190, 16 }, [] (juce::Colour c) { return c.getBrightness() > 0.3f; }), 10);
}

TEST_F (ShellTest, VeilFadesInAndOutWithBypass)
{
    auto& bypass = processor.param ("bypass");
    nui::BypassVeil veil (processor.tree, "bypass");
    veil.setBounds (0, 0, 1220, 720);
    EXPECT_FALSE (veil.isVisible());
    bool self = true, children = true;
    // Both flags start true, so false afterwards comes from the veil: clicks pass through to what
    // is below.
    veil.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    bypass.setValueNotifyingHost (1.0f);
    pumpMessages();
    EXPECT_TRUE (veil.isVisible());
    // The veil's own timer may already have stepped while messages ran.
    int ticks = (int) std::lround (veil.getOpacity() / nui::BypassVeil::step);
    while (veil.isFading() && ticks < 50)
    {
        veil.timerCallback();
        ++ticks;
    }
    EXPECT_EQ (ticks, 9);
    EXPECT_FLOAT_EQ (veil.getOpacity(), 1.0f);

    const auto pill = veil.pillBounds();
    EXPECT_NEAR (pill.getCentreX(), 610.0f, 0.01f);
    EXPECT_EQ (pill.getY(), 68.0f);
    EXPECT_EQ (pill.getHeight(), 28.0f);
    const auto image = render (veil);
    EXPECT_EQ (image.getPixelAt (10, 30).getAlpha(), 0);    // header undimmed
    EXPECT_EQ (image.getPixelAt (10, 700).getAlpha(), 0);   // footer undimmed
    EXPECT_NEAR (image.getPixelAt (10, 300).getAlpha(), 140, 2);
    EXPECT_GT (brightPixels (image, pill.toNearestInt()), 30);   // the notice text

    bypass.setValueNotifyingHost (0.0f);
    pumpMessages();
    ticks = (int) std::lround ((1.0f - veil.getOpacity()) / nui::BypassVeil::step);
    while (veil.isFading() && ticks < 50)
    {
        veil.timerCallback();
        ++ticks;
    }
    // One tick more than the fade-in, until the veil is hidden.
    EXPECT_EQ (ticks, 10);
    EXPECT_FALSE (veil.isVisible());

    // A change mid-fade reverses from where the fade stands. The pending
    // update runs here rather than from the message loop, so the veil's own
    // timer takes no step in between.
    bypass.setValueNotifyingHost (1.0f);
    veil.handleAsyncUpdate();
    for (int i = 0; i < 4; ++i)
        veil.timerCallback();
    bypass.setValueNotifyingHost (0.0f);
    veil.handleAsyncUpdate();
    veil.timerCallback();
    // Four steps up and one down, with a step of 1 / 9.
    EXPECT_NEAR (veil.getOpacity(), 3.0f / 9.0f, 1e-4f);
}

TEST_F (ShellTest, VeilOpensShownWhenBypassIsOnAndNeverBlocksClicks)
{
    // Set before the veil exists: it has to open at full opacity, with no fade and no pumping.
    processor.param ("bypass").setValueNotifyingHost (1.0f);
    juce::Component editor;
    editor.setBounds (0, 0, 400, 300);
    editor.setVisible (true);
    juce::TextButton under ("A/B");
    editor.addAndMakeVisible (under);
    under.setBounds (20, 260, 52, 28);
    nui::BypassVeil veil (processor.tree, "bypass");
    editor.addChildComponent (veil);
    veil.setBounds (editor.getLocalBounds());
    EXPECT_TRUE (veil.isVisible());
    EXPECT_FLOAT_EQ (veil.getOpacity(), 1.0f);
    EXPECT_FALSE (veil.isFading());
    // The veil was added last and covers the editor, yet the hit goes to the button, or to the
    // editor itself where no button lies.
    EXPECT_EQ (editor.getComponentAt (30, 270), &under);
    EXPECT_EQ (editor.getComponentAt (200, 150), &editor);

    nui::BypassVeil unknown (processor.tree, "nope");
    processor.param ("bypass").setValueNotifyingHost (0.0f);
    pumpMessages();
    EXPECT_FALSE (unknown.isVisible());
}

TEST_F (ShellTest, CompareStripLaysOutItsSlots)
{
    nui::AbControls strip (processor.tree, "bypass", "match", nui::ds::accent::brackwell);
    // A/B 52, gap 8 and Match 68 make 128; a gap of 16 and the readout's 300 make 316. HQ then
    // adds 8 + 44 and the monitor 8 + 118, which gives 622.
    EXPECT_EQ (strip.preferredWidth(), 316 + 128);
    strip.enableHq (processor.tree, "hq");
    strip.enableMonitor (processor.tree, "monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" });
    EXPECT_EQ (strip.preferredWidth(), 622);
    strip.setBounds (0, 0, 622, 44);
    EXPECT_EQ (strip.abButton().getBounds(), Rectangle<int> (0, 8, 52, 28));
    EXPECT_EQ (strip.matchButton().getBounds(), Rectangle<int> (60, 8, 68, 28));
    EXPECT_EQ (strip.hqButton().getBounds(), Rectangle<int> (136, 8, 44, 28));
    EXPECT_EQ (strip.monitorBox()->getBounds(), Rectangle<int> (188, 8, 118, 28));
    EXPECT_EQ (strip.readout.getBounds(), Rectangle<int> (322, 0, 300, 44));

    auto* box = strip.monitorBox();
    ASSERT_EQ (box->getNumItems(), 4);
    const char* texts[] = { "Monitor off", "Phone", "Laptop", "Club" };
    // Ids are the index plus 1, since ComboBox reserves 0 for no selection; choice 2 therefore
    // selects id 3 below.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (box->getItemText (i), texts[i]);
        EXPECT_EQ (box->getItemId (i), i + 1);
    }
    processor.param ("monitor").setValueNotifyingHost (processor.param ("monitor").convertTo0to1 (2.0f));
    pumpMessages();
    EXPECT_EQ (box->getSelectedId(), 3);

    strip.setCompact (true);
    EXPECT_EQ (strip.preferredWidth(), 52);
    EXPECT_TRUE (strip.abButton().isVisible());
    EXPECT_FALSE (strip.matchButton().isVisible());
    EXPECT_FALSE (strip.hqButton().isVisible());
    EXPECT_FALSE (box->isVisible());
    EXPECT_FALSE (strip.readout.isVisible());
    strip.setCompact (false);
    EXPECT_TRUE (box->isVisible());

    // The extra slot takes its share of width and place.
    strip.enableExtra (processor.tree, "gain", "Trim");
    // The slot adds 8 + 120: 44 px stay free in front of the 76 px control, and the monitor moves
    // from 188 to 316.
    EXPECT_EQ (strip.preferredWidth(), 750);
    strip.setBounds (0, 0, 750, 44);
    EXPECT_EQ (strip.extraControl()->getBounds(), Rectangle<int> (232, 8, 76, 28));
    EXPECT_EQ (strip.monitorBox()->getBounds(), Rectangle<int> (316, 8, 118, 28));
}

TEST_F (ShellTest, CompareStripTogglesBindToParameters)
{
    nui::AbControls strip (processor.tree, "bypass", "match", nui::ds::accent::brackwell);
    strip.setBounds (0, 0, 444, 44);
    EXPECT_EQ (strip.abButton().getProperties()["ds.variant"].toString(), "ghost");
    GestureCounter gestures (processor);
    // One direction is click to parameter, in a single gesture; the match check below covers the
    // other, parameter to button. triggerClick() posts a message, so it takes effect in
    // pumpMessages().
    strip.abButton().triggerClick();
    pumpMessages();
    EXPECT_GT (processor.plain ("bypass"), 0.5f);
    EXPECT_EQ (gestures.beginsOf ("bypass"), 1);
    processor.param ("match").setValueNotifyingHost (1.0f);
    pumpMessages();
    EXPECT_TRUE (strip.matchButton().getToggleState());
}

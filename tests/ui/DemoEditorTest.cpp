/*
 * Draws the demo editor off screen and checks the picture by counting pixels, then drives it
 * through its buttons and dial. Colour checks of cards and widgets use areas taken from the
 * editor's own layout, and glyph checks cover the labels found in the component tree plus texts
 * given by hand. Button clicks are posted as messages, so their effect is read after
 * pumpMessages().
 */
#include "DemoEditor.h"

#include "UiTestSupport.h"

using namespace uitest;

namespace
{
// Visits c itself, then its children depth first, so labels nested inside widgets are found too;
// out is added to, not cleared.
void collectLabels (juce::Component& c, juce::Array<juce::Label*>& out)
{
    if (auto* label = dynamic_cast<juce::Label*> (&c))
        out.add (label);
    for (auto* child : c.getChildren())
        collectLabels (*child, out);
}
} // namespace

TEST (DemoEditor, ShowsTheSuiteLookWithEveryGlyph)
{
    ensureGui();
    uidemo::DemoProcessor processor;
    uidemo::DemoEditor editor (processor);
    editor.runTicks (40);
    const auto image = uidemo::renderDemo (editor);
    ASSERT_EQ (image.getWidth(), uidemo::DemoEditor::width);

    // Dark cards on the darker background, the accent in the hero arc and the spectrum curve.
    const auto card = editor.knobCard;
    EXPECT_TRUE (near (image.getPixelAt (card.getX() + 20, card.getBottom() - 20), nui::ds::bg2, 6));
    auto accentPixels = [&] (juce::Rectangle<int> area) {
        return countPixels (image, area, [&] (juce::Colour c) { return near (c, editor.accent, 25); });
    };
    EXPECT_GT (accentPixels (editor.hero.getBoundsInParent()), 500);
    EXPECT_GT (accentPixels (editor.spectrum.getBoundsInParent()), 300);
    EXPECT_GT (accentPixels (editor.levels.getBoundsInParent()), 300);

    // Serif title and subtitle in the header, knob values below their knobs.
    EXPECT_GT (brightPixels (image, { 62, 8, 180, 24 }), 40);
    // A label's bounds are relative to its knob, so the knob's position is added to get picture
    // coordinates.
    for (auto& knob : editor.knobs)
        EXPECT_GT (brightPixels (image, knob->valueLabel().getBounds() + knob->getPosition()), 5) << knob->valueLabel().getText();

    // The check itself can fail: the suite fonts carry no CJK.
    EXPECT_FALSE (missingGlyphs (nui::ds::font (12.0f, nui::ds::Weight::medium), juce::String (juce::CharPointer_UTF8 ("\xe6\xbc\xa2"))).isEmpty());

    juce::Array<juce::Label*> labels;
    collectLabels (editor, labels);
    // Guards the loop below, which would pass on an empty list.
    EXPECT_GT (labels.size(), 20);
    for (auto* label : labels)
        EXPECT_TRUE (missingGlyphs (label->getFont(), label->getText()).isEmpty()) << label->getText();
    // Includes text of states not on show here, such as the bypass notice.
    for (const auto& text : { "Brackwell", "Vocal repair", "Bypassed - you're hearing the dry signal", "LUFS", "TP", "CORR",
                              "Play audio to see the spectrum", "No gain reduction", "Monitor off", "-14.6 0.82" })
    {
        EXPECT_TRUE (missingGlyphs (nui::ds::font (12.0f, nui::ds::Weight::medium), text).isEmpty()) << text;
        EXPECT_TRUE (missingGlyphs (nui::ds::display (18.0f, false), text).isEmpty()) << text;
        EXPECT_TRUE (missingGlyphs (nui::ds::display (14.0f, true), text).isEmpty()) << text;
    }
}

TEST (DemoEditor, ModeToggleAndBypassDriveTheEditor)
{
    ensureGui();
    uidemo::DemoProcessor processor;
    uidemo::DemoEditor editor (processor);
    juce::Array<bool> modes;
    // Replaces the handler set in the constructor, so the click is recorded but changes no layout;
    // showMode() is called by hand below.
    editor.mode.onModeChange = [&] (bool simple) { modes.add (simple); };
    editor.mode.simpleButton().triggerClick();
    pumpMessages();
    EXPECT_EQ (modes, juce::Array<bool> { true });
    editor.showMode (true);
    EXPECT_EQ (editor.strip.getWidth(), 52);
    EXPECT_FALSE (editor.knobs.front()->isVisible());

    editor.strip.abButton().triggerClick();
    pumpMessages();
    EXPECT_TRUE (editor.veil.isVisible());

    // The dial drives its mapped targets.
    editor.hero.slider.setValue (100.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.tree.getRawParameterValue ("fix")->load(), 85.0f, 1e-3f);
    EXPECT_NEAR (processor.tree.getRawParameterValue ("air")->load(), 65.0f, 1e-3f);
}

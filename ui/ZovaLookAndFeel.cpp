/*
 * Draws the suite's widgets for JUCE: colours are registered once in the constructor, then the
 * framework calls the draw, font and layout overrides while components paint or lay out. Those
 * overrides read the colours back, mostly through the component so that a colour set on it wins,
 * and mix them with the fixed ds palette. String and bool properties on a component pick drawing
 * variants. Some methods rely on each other's numbers: tooltip size and tooltip painting share one
 * layout, and combo text placement leaves room for the chevron. DefaultScope makes one such object
 * the application default for as long as the scope lives.
 */
#include "ui/ZovaLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace nui
{
namespace
{
using ds::alphaTimes;

// A component without the property yields an empty string, which matches no variant name, so the
// callers fall through to their standard drawing.
juce::String variantOf (const juce::Component& c)
{
    return c.getProperties().getWithDefault ("ds.variant", juce::var()).toString();
}

// Opacity multiplier used by the button, combo and linear slider drawing. Disabled widgets keep
// their shapes and colours and are faded to 40 percent rather than drawn in a separate grey set.
float enabledFactor (const juce::Component& c)
{
    return c.isEnabled() ? 1.0f : 0.4f;
}

juce::Colour white (float opacity)
{
    return ds::atOpacity (juce::Colours::white, opacity);
}

// Takes the alpha as a byte, unlike white() above, which takes a fraction. The cast keeps the low
// 8 bits, so the argument has to stay within 0 to 255.
juce::Colour whiteAlpha (int alpha)
{
    return juce::Colours::white.withAlpha ((juce::uint8) alpha);
}

// Replaces the alpha of the colour instead of scaling it, so a translucent colour passed in loses
// its own alpha.
juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8) alpha);
}

// Both getTooltipBounds and drawTooltip build their text here. The wrapping has to be identical in
// the two, otherwise the window would be sized for other line breaks than the ones painted. Lines
// wrap at 300 px at most, and the balanced layout evens out their lengths instead of leaving a
// short last line.
juce::TextLayout tooltipLayout (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, ds::font (12.5f, ds::Weight::regular), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 300.0f);
    return layout;
}

// Both gradient points have x = 0, so the colour changes with y alone. Above y0 and below y1 the
// end colours simply continue, which lets a highlight that ends in transparent white vanish for
// the rest of the outline.
void strokeVerticalGradient (juce::Graphics& g, const juce::Path& p, juce::Colour top, float y0, juce::Colour bottom,
                             float y1, float thickness)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, y0, bottom, 0.0f, y1, false));
    g.strokePath (p, juce::PathStrokeType (thickness));
}

// Angles are in radians, clockwise from twelve o'clock, as JUCE passes them to rotary sliders. The
// final argument starts a new sub-path, so no line is drawn from the origin to the arc.
juce::Path centredArc (juce::Point<float> centre, float radius, float from, float to)
{
    juce::Path p;
    p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    return p;
}

// Uses the same angle convention as centredArc, hence sine for x and minus cosine for y: angle 0
// gives the point straight above the centre, and a quarter turn gives the point to its right.
// Ticks, thumbs and arcs line up because of this.
juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

// A drag counts as hovering even when the pointer has left the slider, so the highlight does not
// flicker during a long drag.
bool hovering (const juce::Slider& s)
{
    return (s.isMouseOverOrDragging()) && s.isEnabled();
}
} // namespace

SuiteLookAndFeel::SuiteLookAndFeel (juce::Colour accentColour)
    : accent (accentColour)
{
    using namespace ds;
    const auto a = accent;
    const auto a99 = withAlphaByte (a, 0x99);

    // This has to come before the setColour calls. LookAndFeel_V4 registers its whole default
    // colour table again when the scheme changes, which would overwrite anything set earlier. The
    // nine colours are positional: window, widget and menu background, outline, default text,
    // default fill, highlighted text, highlighted fill, menu text.
    setColourScheme ({ bg0, bg3, juce::Colour (0xff1a1a1b), lineStrong, text0, bg4, text0,
                       withAlphaByte (a, 0x4c), text0 });

    setColour (juce::ResizableWindow::backgroundColourId, bg0);

    setColour (juce::Slider::rotarySliderFillColourId, a);
    setColour (juce::Slider::rotarySliderOutlineColourId, line);
    setColour (juce::Slider::thumbColourId, text0);
    setColour (juce::Slider::trackColourId, a);
    setColour (juce::Slider::backgroundColourId, bg3);
    setColour (juce::Slider::textBoxTextColourId, text0);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);

    setColour (juce::Label::textColourId, text0);
    setColour (juce::Label::backgroundWhenEditingColourId, bg3);
    setColour (juce::Label::textWhenEditingColourId, text0);
    setColour (juce::Label::outlineWhenEditingColourId, a99);

    setColour (juce::TextButton::buttonColourId, bg3);
    setColour (juce::TextButton::buttonOnColourId, a);
    setColour (juce::TextButton::textColourOffId, text0);
    // The accent moved 18 percent towards the normal text colour, so that the label of a
    // switched-on button stands out from the accent tint that drawButtonBackground puts behind it.
    setColour (juce::TextButton::textColourOnId, a.interpolatedWith (text0, 0.18f));

    setColour (juce::ToggleButton::textColourId, text1);
    setColour (juce::ToggleButton::tickColourId, a);

    setColour (juce::ComboBox::backgroundColourId, bg3);
    setColour (juce::ComboBox::textColourId, text0);
    setColour (juce::ComboBox::outlineColourId, line);
    setColour (juce::ComboBox::arrowColourId, text2);
    setColour (juce::ComboBox::focusedOutlineColourId, a99);

    setColour (juce::ProgressBar::foregroundColourId, a);
    setColour (juce::ProgressBar::backgroundColourId, bg4);

    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1a1a1b));
    setColour (juce::PopupMenu::textColourId, text0);
    setColour (juce::PopupMenu::headerTextColourId, text2);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, whiteAlpha (0x12));
    setColour (juce::PopupMenu::highlightedTextColourId, text0);

    setColour (juce::TextEditor::backgroundColourId, bg3);
    setColour (juce::TextEditor::textColourId, text0);
    setColour (juce::TextEditor::outlineColourId, line);
    setColour (juce::TextEditor::focusedOutlineColourId, a99);
    setColour (juce::TextEditor::highlightColourId, withAlphaByte (a, 0x4c));
    setColour (juce::TextEditor::highlightedTextColourId, text0);

    setColour (juce::CaretComponent::caretColourId, a);

    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff1d1d1f));
    setColour (juce::TooltipWindow::textColourId, text0);
    setColour (juce::TooltipWindow::outlineColourId, lineStrong);

    setColour (juce::AlertWindow::backgroundColourId, bg2);
    setColour (juce::AlertWindow::textColourId, text0);
    setColour (juce::AlertWindow::outlineColourId, lineStrong);

    setColour (juce::ScrollBar::thumbColourId, bg4);
    setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);

    setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xffe9e6e0));
    setColour (juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour (0xff1a1a1b));
    setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colour (0x33000000));
    // The overlays are painted on top of the keys, so they stay translucent: about 25 percent
    // accent under the mouse and 70 percent while a key is down. The key colour still shows
    // through.
    setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, withAlphaByte (a, 0x40));
    setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, withAlphaByte (a, 0xb2));
    setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colours::transparentBlack);
    setColour (juce::MidiKeyboardComponent::textLabelColourId, text2);
    setColour (juce::KeyboardComponentBase::upDownButtonBackgroundColourId, bg3);
    setColour (juce::KeyboardComponentBase::upDownButtonArrowColourId, text1);
}

SuiteLookAndFeel::~SuiteLookAndFeel() = default;

// The thumb is a 4 px line centred across the bar and inset by 2 px at both ends. In a vertical
// bar 12 px wide it starts 4 px from the left edge. No track is painted.
void SuiteLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                      bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool mouseDown)
{
    // A size of zero means there is nothing to scroll, so no thumb is drawn.
    if (thumbSize <= 0)
        return;

    const auto thumb = vertical ? juce::Rectangle<float> ((float) x + (float) (width - 4) / 2.0f, (float) thumbStart + 2.0f,
                                                          4.0f, (float) thumbSize - 4.0f)
                                : juce::Rectangle<float> ((float) thumbStart + 2.0f, (float) y + (float) (height - 4) / 2.0f,
                                                          (float) thumbSize - 4.0f, 4.0f);
    g.setColour (whiteAlpha (mouseDown ? 0x52 : (mouseOver ? 0x3d : 0x24)));
    g.fillRoundedRectangle (thumb, 2.0f);
}

// JUCE asks the default look and feel for the typeface when a font is not yet in its cache, so the
// result is reused until that cache is cleared; DefaultScope does so at both ends of its life.
juce::Typeface::Ptr SuiteLookAndFeel::getTypefaceForFont (const juce::Font& f)
{
    // Fonts that name a typeface of their own keep it. The default sans-serif placeholder name
    // alone is redirected to the suite's faces.
    if (f.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
        return LookAndFeel_V4::getTypefaceForFont (f);

    // Style names are matched loosely and without regard to case. Both "Bold" and "Semibold" end
    // up as semiBold, which is the heaviest weight handed out here; a style that matches nothing
    // is drawn as regular.
    const auto style = f.getTypefaceStyle().toLowerCase();
    auto weight = ds::Weight::regular;
    if (style.contains ("bold") || style.contains ("semi"))
        weight = ds::Weight::semiBold;
    else if (style.contains ("medium"))
        weight = ds::Weight::medium;

    // A null face falls through to the framework's own choice, so text still has a typeface when
    // the suite's one is not available.
    if (auto face = faces->sans (weight))
        return face;
    return LookAndFeel_V4::getTypefaceForFont (f);
}

// The background colour handed in is ignored. The accent is looked up as buttonOnColourId on the
// button itself, so a button can override it, whereas a buttonColourId set on a single button has
// no effect on this drawing.
void SuiteLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    const auto e = enabledFactor (button);
    const auto on = button.getToggleState();
    const auto P = button.findColour (juce::TextButton::buttonOnColourId);
    const auto W = (float) std::max (button.getWidth() - 1, 0);
    const auto H = (float) std::max (button.getHeight() - 1, 0);
    // Moved by half a pixel and one pixel smaller than the component, which puts 1 px outlines on
    // pixel centres. The radius is capped at half the height: a button 11 px high gets H = 10 and
    // r = 5, fully round ends, while from 15 px on it stays at 7.
    const juce::Rectangle<float> body (0.5f, 0.5f, W, H);
    const auto r = std::min (H / 2.0f, 7.0f);
    const auto variant = variantOf (button);

    if (variant == "primary")
    {
        g.setColour (alphaTimes (P.withMultipliedBrightness (down ? 0.88f : (highlighted ? 1.08f : 1.0f)), e));
        g.fillRoundedRectangle (body, r);
        return;
    }

    // An unselected segment that is not hovered paints nothing, so the surface behind the group
    // shows through. The radius is 1 px smaller than for other buttons.
    if (variant == "segment")
    {
        if (on)
        {
            g.setColour (alphaTimes (ds::bg4, e));
            g.fillRoundedRectangle (body, r - 1.0f);
            g.setColour (alphaTimes (ds::lineStrong, e));
            g.drawRoundedRectangle ({ 1.0f, 1.0f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f) }, r - 1.0f, 1.0f);
        }
        else if (highlighted)
        {
            g.setColour (white (0.04f * e));
            g.fillRoundedRectangle (body, r - 1.0f);
        }
        return;
    }

    if (variant == "ghost")
    {
        if (on)
        {
            g.setColour (withAlphaByte (P, juce::roundToInt (41.0f * e)));
            g.fillRoundedRectangle (body, r);
        }
        // Painted over the accent tint rather than instead of it, so a ghost button that is on
        // still reacts to hover and press.
        if (highlighted || down)
        {
            g.setColour (white ((down ? 0.09f : 0.06f) * e));
            g.fillRoundedRectangle (body, r);
        }
        return;
    }

    // The on state comes first, so a switched-on button keeps its 20 percent accent tint whether
    // or not it is hovered or pressed. That tint is translucent and lets the parent's background
    // through.
    auto base = on ? withAlphaByte (P, 0x33) : (down ? ds::bg3.darker (0.15f) : (highlighted ? ds::bg4 : ds::bg3));
    // A pressed button has equal gradient ends and looks flat. The upper colour is derived before
    // either one is faded; taken afterwards it would carry the disabled factor twice.
    auto top = down ? base : base.brighter (0.06f);
    base = alphaTimes (base, e);
    top = alphaTimes (top, e);
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.5f, base, 0.0f, H + 0.5f, false));
    g.fillRoundedRectangle (body, r);

    juce::Path highlight;
    highlight.addRoundedRectangle (1.0f, 1.0f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), r);
    // The light edge runs out at half the height, so it suggests light from above and leaves the
    // lower half without an outline.
    strokeVerticalGradient (g, highlight, white ((on ? 0.12f : 0.08f) * e), 0.5f, white (0.0f), H / 2.0f + 0.5f, 1.0f);
}

// Scales with the button between 11 and 13 px: a height of 28 gives 12.32, while 25 and less stays
// at 11 and 30 and more at 13.
juce::Font SuiteLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return ds::font (juce::jlimit (11.0f, 13.0f, 0.44f * (float) buttonHeight), ds::Weight::medium);
}

void SuiteLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    // A primary button is filled with the accent, so the normal text colours do not apply. Accents
    // brighter than 0.62 get the dark background colour as text, darker ones get white, which
    // keeps the label readable with any accent.
    if (variantOf (button) == "primary")
    {
        const auto P = button.findColour (juce::TextButton::buttonOnColourId);
        colour = ds::perceivedBrightness (P) > 0.62f ? ds::bg0 : juce::Colours::white;
    }

    g.setColour (alphaTimes (colour, enabledFactor (button)));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // One line with 6 px kept free on each side. The text may be squeezed to 90 percent of its
    // width before it is shortened.
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (6, 0, std::max (button.getWidth() - 12, 0), button.getHeight()),
                      juce::Justification::centred, 1, 0.9f);
}

// Draws a 30 by 16 px switch at the left, centred vertically, with the optional text to its right.
void SuiteLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto e = enabledFactor (button);
    const auto on = button.getToggleState();
    const auto T = button.findColour (juce::ToggleButton::tickColourId);
    const auto width = button.getWidth(), height = button.getHeight();
    const auto sw = std::min (width, 30);
    // Zero at normal widths. In a component narrower than the switch it turns negative, so the
    // switch stays centred and both ends are cut equally: a width of 20 gives -5.
    const auto tx = (float) (sw - 30) / 2.0f;
    const auto ty = (float) (height - 16) / 2.0f;

    g.setColour (alphaTimes (on ? withAlphaByte (T, 0x47) : ds::bg3, e));
    g.fillRoundedRectangle ({ tx, ty, 30.0f, 16.0f }, 8.0f);

    const auto outline = on ? withAlphaByte (T, 0x99) : (highlighted ? ds::lineStrong : ds::line);
    g.setColour (alphaTimes (outline, e));
    g.drawRoundedRectangle ({ tx + 0.5f, ty + 0.5f, 29.0f, 15.0f }, 8.0f, 1.0f);

    g.setColour (alphaTimes (on ? T : ds::text1, e));
    // The knob is 10 px wide and sits 3 px from the end it rests at: off starts at 3, on starts at
    // 17, because 17 + 10 + 3 = 30.
    g.fillEllipse ({ on ? tx + 17.0f : tx + 3.0f, ty + 3.0f, 10.0f, 10.0f });

    if (button.getButtonText().isEmpty())
        return;
    g.setColour (alphaTimes (button.findColour (juce::ToggleButton::textColourId), e));
    g.setFont (ds::font (13.0f, ds::Weight::medium));
    // The gap shrinks before the text width can go negative. With a width of 34 the switch takes
    // 30, the gap 4, and the text gets 0.
    const auto gap = std::min (width - sw, 8);
    g.drawFittedText (button.getButtonText(), juce::Rectangle<int> (sw + gap, 0, width - sw - gap, height),
                      juce::Justification::centredLeft, 1);
}

// The text argument is not drawn. A progress inside 0 to 1 is shown as a filled part; a value
// outside that range means the duration is unknown and shows a moving block instead.
void SuiteLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                        double progress, const juce::String&)
{
    const auto F = bar.findColour (juce::ProgressBar::foregroundColourId);
    const auto th = (float) std::min (height, 6);
    const juce::Rectangle<float> track (0.0f, ((float) height - th) / 2.0f, (float) width, th);
    g.setColour (ds::bg4);
    g.fillRoundedRectangle (track, th / 2.0f);

    g.setColour (F);
    // Exactly 0 matches neither branch and leaves the empty track.
    if (progress > 0.0 && progress <= 1.0)
    {
        // The fill is at least as wide as it is high, so that even 1 percent appears as a complete
        // round dot rather than a squashed sliver.
        g.fillRoundedRectangle ({ track.getX(), track.getY(), std::max ((float) (width * progress), th), th }, th / 2.0f);
    }
    else if (progress < 0.0 || progress > 1.0)
    {
        // The position comes from the clock, so there is no animation state to keep. The factor
        // 0.0006 per millisecond makes one pass last about 1.67 seconds, and the fraction f runs
        // from 0 up to 1 and starts over.
        const auto t = juce::Time::getMillisecondCounterHiRes() * 0.0006;
        const auto f = (float) (t - std::floor (t));
        const auto s = 0.25f * (float) width;
        juce::Graphics::ScopedSaveState saved (g);
        // The block enters from beyond the left edge and leaves beyond the right one. At a width
        // of 200 it is 50 wide and its left side travels from -50 to 200, so it is clipped to the
        // track. The saved state removes the clip afterwards.
        g.reduceClipRegion (track.getSmallestIntegerContainer());
        g.fillRoundedRectangle ({ f * ((float) width + s) - s, track.getY(), s, th }, th / 2.0f);
    }
}

void SuiteLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle ({ 0.0f, 0.0f, (float) width, (float) height }, 6.0f);
}

void SuiteLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! editor.isEnabled())
        return;
    // A read-only editor can hold the focus for selecting and copying, but it keeps the plain
    // outline because typing has no effect there.
    const auto focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle ({ 0.5f, 0.5f, (float) std::max (width - 1, 0), (float) std::max (height - 1, 0) }, 6.0f, 1.0f);
}

void SuiteLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
    g.setColour (ds::lineStrong);
    g.drawRect (0, 0, width, height, 1);
}

// The row is divided from left to right into a gutter for icon or tick, the text, an optional
// submenu arrow and a right margin. Each part takes its width with std::min, so a very narrow row
// cannot produce a negative text width.
void SuiteLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                          bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                          const juce::String& text, const juce::String& shortcutKeyText,
                                          const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour (ds::line);
        g.fillRect (area.getX() + 10, area.getY() + (area.getHeight() - 1) / 2, area.getWidth() - 20, 1);
        return;
    }

    const juce::Rectangle<float> r ((float) area.getX() + 4.0f, (float) area.getY() + 1.0f,
                                    (float) std::max (area.getWidth() - 8, 0), (float) std::max (area.getHeight() - 2, 0));
    // Inactive items are not highlighted, so the pointer does not suggest that they can be chosen.
    if (isActive && isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (r, 5.0f);
    }

    // A colour given for the single item replaces the menu's text colour, and fading comes last so
    // that it applies to both.
    auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
    colour = alphaTimes (colour, isActive ? 1.0f : 0.35f);

    // Gutter of up to 24 px, reserved even when it stays empty, so that the texts of all items
    // start at the same x.
    const auto k = std::min (r.getWidth(), 24.0f);
    if (icon != nullptr)
    {
        // 5 px of padding on each side: the 24 px gutter and a 28 px row leave 14 by 16 px. The
        // max calls keep the size at zero or above. Icons are scaled down to fit but not enlarged.
        const juce::Rectangle<float> iconArea (r.getX() + 5.0f, r.getY() + 5.0f, std::max (k, 10.0f) - 10.0f,
                                               std::max ((float) area.getHeight() - 2.0f, 10.0f) - 10.0f);
        // The icon takes precedence: an item that has one and is also ticked shows no dot.
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        g.setColour (accent);
        g.fillEllipse (r.getX() + k / 2.0f - 3.0f, r.getY() + r.getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);
    }

    auto rest = r.getWidth() - k;
    if (hasSubMenu)
    {
        const auto aw = std::min (rest, 18.0f);
        const auto cx = r.getX() + r.getWidth() - aw + aw / 2.0f;
        const auto cy = r.getY() + r.getHeight() / 2.0f;
        juce::Path arrow;
        arrow.startNewSubPath (cx - 2.0f, cy - 4.0f);
        arrow.lineTo (cx + 2.0f, cy);
        arrow.lineTo (cx - 2.0f, cy + 4.0f);
        g.setColour (ds::text2);
        g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        rest -= aw;
    }
    // Right margin. In a row 200 px wide the inset leaves 192, the gutter 168, a submenu arrow
    // 150, and this margin 142 for the text.
    rest -= std::min (rest, 8.0f);

    const auto textArea = juce::Rectangle<float> (r.getX() + k, r.getY(), rest, r.getHeight());
    g.setFont (getPopupMenuFont());
    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (ds::text2);
        g.drawText (shortcutKeyText, textArea, juce::Justification::centredRight, true);
    }
    g.setColour (colour);
    g.drawFittedText (text, textArea.toNearestInt(), juce::Justification::centredLeft, 1);
}

void SuiteLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                   const juce::String& sectionName)
{
    ds::paintCaption (g,
                      { (float) area.getX() + 12.0f, (float) area.getY() + 4.0f, (float) std::max (area.getWidth() - 24, 0),
                        (float) std::max (area.getHeight() - 4, 0) },
                      sectionName, findColour (juce::PopupMenu::headerTextColourId));
}

juce::Font SuiteLookAndFeel::getPopupMenuFont()
{
    return ds::font (13.5f, ds::Weight::regular);
}

// The suggested standard item height is ignored, so rows are 28 px high and separators 9 px.
void SuiteLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int, int& idealWidth,
                                                  int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 9;
        return;
    }
    idealHeight = 28;
    // The 64 px cover what drawPopupMenuItem takes away from the text: 8 for the row inset, 24 for
    // the gutter, 18 for the arrow and 8 for the margin, 58 in total, which leaves 6 to spare.
    // Change these numbers together, or the text will be squeezed.
    idealWidth = juce::roundToInt (getPopupMenuFont().getStringWidthFloat (text)) + 64;
}

// The text is not painted here, since it belongs to the box's label, which positionComboBoxText
// places.
void SuiteLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                     juce::ComboBox& box)
{
    const auto e = enabledFactor (box);
    const auto W = (float) std::max (width - 1, 0);
    const auto H = (float) std::max (height - 1, 0);
    const auto r = std::min (H / 2.0f, 7.0f);
    // The label covers much of the box, so children are included in the test; without that the
    // hover look would drop out whenever the pointer is over the text.
    const auto hover = box.isMouseOver (true) && box.isEnabled();
    const juce::Rectangle<float> body (0.5f, 0.5f, W, H);

    if (variantOf (box) == "bare")
    {
        // A bare box has no frame or fill at rest, just a faint wash while hovered or pressed.
        if (isButtonDown || hover)
        {
            g.setColour (whiteAlpha (isButtonDown ? 0x12 : 0x0a));
            g.fillRect (body);
        }
    }
    else
    {
        auto base = isButtonDown ? ds::bg3.darker (0.15f) : (hover ? ds::bg4 : box.findColour (juce::ComboBox::backgroundColourId));
        auto top = alphaTimes (base.brighter (0.05f), e);
        base = alphaTimes (base, e);
        g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.5f, base, 0.0f, H + 0.5f, false));
        g.fillRoundedRectangle (body, r);

        const juce::Rectangle<float> inner (1.0f, 1.0f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f));
        // The focus ring takes the place of the top highlight, as both run along the same inner
        // outline.
        if (box.hasKeyboardFocus (true))
        {
            g.setColour (alphaTimes (box.findColour (juce::ComboBox::focusedOutlineColourId), e));
            g.drawRoundedRectangle (inner, r, 1.0f);
        }
        else
        {
            juce::Path p;
            p.addRoundedRectangle (inner, r);
            strokeVerticalGradient (g, p, white (0.07f * e), 0.5f, white (0.0f), H / 2.0f + 0.5f, 1.0f);
        }
    }

    // The chevron occupies 16 px and ends 8 px before the right edge. The label widths in
    // positionComboBoxText depend on this start at width - 24.
    ds::paintChevron (g, { (float) width - 24.0f, 0.0f, 16.0f, (float) height },
                      alphaTimes (box.findColour (juce::ComboBox::arrowColourId), e));
}

// The size follows the box height within limits. A bare box uses the display face, with 18 px
// reached at a height of 30; a normal box of 28 px gets 12.88.
juce::Font SuiteLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    const auto h = (float) box.getHeight();
    if (variantOf (box) == "bare")
        return ds::display (juce::jlimit (15.0f, 18.0f, 0.6f * h), false);
    return ds::font (juce::jlimit (12.0f, 13.5f, 0.46f * h), ds::Weight::medium);
}

void SuiteLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto bare = variantOf (box) == "bare";
    if (bare)
    {
        // Equal margins of 28 px keep the centred text in the middle of the whole box and still
        // clear the 24 px that the chevron needs on the right.
        label.setBounds (28, 1, std::max (box.getWidth() - 56, 0), box.getHeight() - 2);
        label.setJustificationType (juce::Justification::centred);
    }
    else
    {
        // Starting at 10 with the width less 34, the label ends at width - 24, exactly where the
        // chevron area begins.
        label.setBounds (10, 1, std::max (box.getWidth() - 34, 0), box.getHeight() - 2);
        label.setJustificationType (juce::Justification::centredLeft);
    }

    // The font depends on the height of the box, so it is worked out again on each layout. Font
    // and scale are written just when they differ, which avoids needless repaints.
    const auto f = getComboBoxFont (box);
    if (label.getFont() != f)
        label.setFont (f);
    if (label.getMinimumHorizontalScale() != 0.85f)
    {
        label.setMinimumHorizontalScale (0.85f);
        label.repaint();
    }
}

// Returns the label's own font, so the one that positionComboBoxText sets is also the one used for
// drawing.
juce::Font SuiteLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

// Splits the text into alternating runs below and from U+2000 on. A star followed by " Pad" gives
// two runs, the star in the text face and " Pad", space included, in the given font. Typographic
// dashes, curly quotes and the ellipsis character also lie above that limit and change face.
juce::AttributedString withSymbolFallback (const juce::String& text, const juce::Font& font, juce::Colour colour)
{
    // The display face has Latin text only: symbols such as the favourite star
    // in a preset name take the text face at the same height.
    const auto symbolFont = ds::font (font.getHeight(), ds::Weight::regular);
    juce::AttributedString runs;
    runs.setWordWrap (juce::AttributedString::none);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const bool symbol = *p >= 0x2000;
        auto end = p;
        // The first character matches its own class by definition, so the inner loop moves on by
        // at least one character and the outer loop is sure to end.
        while (! end.isEmpty() && (*end >= 0x2000) == symbol)
            ++end;
        runs.append (juce::String (p, end), symbol ? symbolFont : font, colour);
        p = end;
    }
    return runs;
}

// Lays the runs out side by side on a baseline at zero, makes the line fit the width of the area,
// and moves it into place as a last step. The white colour is a placeholder: a glyph arrangement
// carries no colour, so the text is drawn in whatever colour the caller has set.
juce::GlyphArrangement fittedWithSymbolFallback (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                                                 juce::Justification justification, float minimumHorizontalScale)
{
    const auto runs = withSymbolFallback (text.trim(), font, juce::Colours::white);
    juce::GlyphArrangement glyphs;
    float x = 0.0f;
    int kept = 0;   // glyphs of a leading symbol run, never cut
    for (int i = 0; i < runs.getNumAttributes(); ++i)
    {
        const auto& run = runs.getAttribute (i);
        glyphs.addLineOfText (run.font, runs.getText().substring (run.range.getStart(), run.range.getEnd()), x, 0.0f);
        // The next run starts at the right edge of the last glyph so far, so a change of font
        // leaves neither gap nor overlap.
        if (glyphs.getNumGlyphs() > 0)
            x = glyphs.getGlyph (glyphs.getNumGlyphs() - 1).getRight();
        if (i == 0 && run.range.getStart() == 0 && runs.getText()[0] >= 0x2000)
            kept = glyphs.getNumGlyphs();
    }

    const auto n = glyphs.getNumGlyphs();
    const auto width = x;
    const auto room = area.getWidth();
    // A minimum scale of 0 is treated as 1: the text is then not squeezed at all and goes straight
    // to being cut.
    const auto minScale = minimumHorizontalScale > 0.0f ? minimumHorizontalScale : 1.0f;
    if (n > 0 && width > room)
    {
        // Example with a room of 100 and a minimum of 0.85: a width of 110 could shrink to 93.5,
        // so it is stretched by 100 / 110 and fills the room exactly. A width of 130 would still
        // need 110.5 and is cut below.
        if (width * minScale <= room)
        {
            glyphs.stretchRangeOfGlyphs (0, n, room / width);
        }
        else
        {
            // As the framework fits a plain label: narrowest scale, then the
            // last glyphs give way to three dots.
            glyphs.stretchRangeOfGlyphs (0, n, minScale);
            // The dots get the same horizontal scale as the squeezed text, so that they match it
            // and their measured width is right for the loop below.
            const auto dots = font.withHorizontalScale (font.getHorizontalScale() * minScale);
            const auto dotsWidth = dots.getStringWidthFloat ("...");
            auto end = glyphs.getNumGlyphs();
            // Glyphs are taken off the end until the dots fit behind the last one left. Stopping
            // at kept preserves a leading symbol such as the star, even when the room is too small
            // for it.
            while (end > kept && glyphs.getGlyph (end - 1).getRight() + dotsWidth > room)
                glyphs.removeRangeOfGlyphs (--end, 1);
            // Spaces before the dots would read as a gap, not a cut word.
            while (end > kept && glyphs.getGlyph (end - 1).isWhitespace())
                glyphs.removeRangeOfGlyphs (--end, 1);
            glyphs.addLineOfText (dots, "...", end > 0 ? glyphs.getGlyph (end - 1).getRight() : 0.0f, 0.0f);
        }
    }

    // Moves the finished line from the origin into the area, both across and down. It has to
    // follow the fitting, because centring and right alignment depend on the final width.
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
    return glyphs;
}

// Labels without symbols, and labels being edited, are left to the framework. Just those with a
// character from U+2000 on take the path with two fonts.
void SuiteLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto text = label.getText();
    bool hasSymbols = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && ! hasSymbols; ++p)
        hasSymbols = *p >= 0x2000;
    if (label.isBeingEdited() || ! hasSymbols)
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    // Half opacity when disabled equals the framework's own label drawing, so labels with and
    // without symbols dim alike.
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()).toFloat();
    fittedWithSymbolFallback (text, getLabelFont (label), area, label.getJustificationType(), label.getMinimumHorizontalScale())
        .draw (g);
}

void SuiteLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    // Filling from zero has to be requested through the property and also needs a range with zero
    // strictly inside it. With 0 to 10 the flag has no effect and the fill starts at the minimum.
    const auto bipolarRange = (bool) slider.getProperties().getWithDefault ("ds.bipolar", false)
                           && slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    if (style == juce::Slider::LinearBar)
    {
        // A value bar under the slider's own text: a well with a strip along
        // its bottom, filled from the minimum (or from 0 on a bipolar range)
        // to the value. The digits keep the well behind them.
        const auto e = enabledFactor (slider);
        const juce::Rectangle<float> well ((float) x, (float) y, (float) width, (float) height);
        g.setColour (alphaTimes (ds::well, e));
        g.fillRoundedRectangle (well, 4.0f);
        const auto from = bipolarRange ? (float) slider.getPositionOfValue (0.0) : (float) x;
        // Below zero the value lies left of the origin, so the two positions are sorted to keep
        // the width from going negative.
        const auto lo = std::min (from, sliderPos), hi = std::max (from, sliderPos);
        const auto strip = linearBarStrip (well);
        g.setColour (withAlphaByte (slider.findColour (juce::Slider::trackColourId), juce::roundToInt (255.0f * e)));
        // The slider positions span the whole well, while the strip is inset by 2 px on each side.
        // The intersection trims the fill to the strip: in a well from 0 to 100 with the value at
        // 50, it runs from 2 to 50.
        g.fillRect (juce::Rectangle<float> (lo, strip.getY(), hi - lo, strip.getHeight()).getIntersection (strip));
        return;
    }

    const auto horizontal = style == juce::Slider::LinearHorizontal;
    // The remaining styles, such as those with two or three thumbs, keep the framework's drawing.
    if (! horizontal && style != juce::Slider::LinearVertical)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto e = enabledFactor (slider);
    const auto track = horizontal ? juce::Rectangle<float> ((float) x, (float) y + (float) (height - 4) / 2.0f, (float) width, 4.0f)
                                  : juce::Rectangle<float> ((float) x + (float) (width - 4) / 2.0f, (float) y, 4.0f, (float) height);
    g.setColour (alphaTimes (ds::bg4, e));
    g.fillRoundedRectangle (track, 2.0f);

    // A vertical slider has its minimum at the bottom, and y grows downwards, so the fill starts
    // at y + height and sliderPos is the smaller number. Sorting into lo and hi below serves both
    // directions.
    float from = horizontal ? (float) x : (float) (y + height);
    if (bipolarRange)
        from = (float) slider.getPositionOfValue (0.0);
    const auto lo = std::min (from, sliderPos), hi = std::max (from, sliderPos);
    const auto fill = horizontal ? juce::Rectangle<float> (lo, track.getY(), hi - lo, 4.0f)
                                 : juce::Rectangle<float> (track.getX(), lo, 4.0f, hi - lo);
    g.setColour (withAlphaByte (slider.findColour (juce::Slider::trackColourId), juce::roundToInt (255.0f * e)));
    g.fillRoundedRectangle (fill, 2.0f);

    const auto d = slider.isMouseOverOrDragging() ? 14.0f : 12.0f;
    const auto centre = horizontal ? juce::Point<float> (sliderPos, track.getY() + 2.0f)
                                   : juce::Point<float> (track.getX() + 2.0f, sliderPos);
    g.setColour (alphaTimes (ds::text0, e));
    g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (centre));
}

// Draws one of two dials, a large one with a ring of ticks when the heroDial property is set,
// otherwise the standard knob. Sizes derive from the radius R, with limits so that lines stay
// visible on small dials and do not get heavy on large ones.
void SuiteLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                         float startAngle, float endAngle, juce::Slider& slider)
{
    // Leaves a 2 px margin around the dial. Anything under 16 px on its shorter side falls below
    // the limit and is not drawn.
    const auto R = (float) std::min (width, height) / 2.0f - 2.0f;
    if (R < 6.0f)
        return;

    const juce::Point<float> M ((float) x + (float) width / 2.0f, (float) y + (float) height / 2.0f);
    const auto toAngle = startAngle + pos * (endAngle - startAngle);
    const auto F = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const auto hover = hovering (slider);
    const auto enabled = slider.isEnabled();

    if ((bool) slider.getProperties().getWithDefault ("heroDial", false))
    {
        const auto tw = juce::jlimit (4.0f, 8.0f, 0.04f * R);
        const auto o = juce::jlimit (5.0f, 10.0f, 0.055f * R);
        // The arc radius leaves room outside for the ticks (o), half the thumb (1.5 tw) and 6 px
        // of air. With R = 100, tw is 4 and o is 5.5, so A = 82.5; the thumb reaches 88.5 and the
        // ticks begin at 94.5.
        const auto A = R - o - 1.5f * tw - 6.0f;

        // 41 ticks split the sweep into 40 equal steps, and every fourth is longer and stronger.
        for (int i = 0; i <= 40; ++i)
        {
            const auto p = (float) i / 40.0f;
            const auto major = i % 4 == 0;
            // The small tolerance lights a tick that the value has reached but misses by float
            // rounding. At position 0 the first tick is already lit.
            const auto lit = pos + 0.001f >= p;
            const auto opacity = lit ? (major ? 0.55f : 0.32f) : (major ? 0.16f : 0.08f);
            const auto angle = startAngle + p * (endAngle - startAngle);
            g.setColour (white (opacity));
            g.drawLine (juce::Line<float> (onCircle (M, R - o, angle), onCircle (M, major ? R : R - 0.35f * o, angle)),
                        major ? 1.4f : 1.0f);
        }

        // Keeps the inner disc clear of the arc: half the stroke plus 6 percent of R. For R = 100
        // that is 8 px, which leaves a disc 149 px across.
        const auto gb = 0.5f * tw + 0.06f * R;
        const auto D = std::max (2.0f * A - 2.0f * gb, 0.0f);
        const juce::Rectangle<float> body (M.x - A + gb, M.y - A + gb, D, D);
        g.setGradientFill (juce::ColourGradient (whiteAlpha (hover ? 0x0d : 0x09), 0.0f, body.getY(), whiteAlpha (0x01),
                                                 0.0f, body.getBottom(), false));
        g.fillEllipse (body);
        g.setGradientFill (juce::ColourGradient (whiteAlpha (0x1f), 0.0f, body.getY(), whiteAlpha (0), 0.0f,
                                                 body.getCentreY(), false));
        g.drawEllipse (body.reduced (0.5f).withSize (std::max (D - 1.0f, 0.0f), std::max (D - 1.0f, 0.0f)), 1.0f);

        const juce::PathStrokeType stroke (tw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (whiteAlpha (0x12));
        g.strokePath (centredArc (M, A, startAngle, endAngle), stroke);
        // This arc starts at the beginning of the sweep even when the range spans zero, unlike the
        // standard knob below. A sweep too short to matter is skipped, since the thumb covers that
        // spot.
        if (toAngle - startAngle > 0.005f)
        {
            g.setColour (enabled ? F : ds::text2);
            g.strokePath (centredArc (M, A, startAngle, toAngle), stroke);
        }

        const auto P = onCircle (M, A, toAngle);
        const auto d = 3.0f * tw;
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
        // Shadow of the thumb, 2 px wider and 1.5 px lower. It has to be painted first so that the
        // thumb lies on top.
        g.fillEllipse (juce::Rectangle<float> (d + 2.0f, d + 2.0f).withCentre (P.translated (0.0f, 1.5f)));
        const auto dt = hover ? d + 2.0f : d;
        g.setColour (enabled ? ds::text0 : ds::text2);
        g.fillEllipse (juce::Rectangle<float> (dt, dt).withCentre (P));
        return;
    }

    const auto tw = juce::jlimit (2.0f, 3.0f, 0.065f * R);
    // The stroke is centred on its path, so half its thickness is taken off to make the outer edge
    // end at R.
    const auto A = R - tw / 2.0f;
    const juce::PathStrokeType stroke (tw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (whiteAlpha (0x12));
    g.strokePath (centredArc (M, A, startAngle, endAngle), stroke);

    auto fromAngle = startAngle;
    // When the range spans zero the arc grows from the angle of zero, without any property being
    // needed. Going through the slider's own mapping respects a skewed range; on a linear -24 to
    // 24 the proportion is 0.5, the middle of the sweep.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        fromAngle = startAngle + (float) slider.valueToProportionOfLength (0.0) * (endAngle - startAngle);
    if (std::abs (toAngle - fromAngle) > 0.01f)
    {
        g.setColour ((enabled ? F : ds::text2).withMultipliedBrightness (hover ? 1.08f : 1.0f));
        // Arcs below zero run backwards from the origin, hence the sorted angles.
        g.strokePath (centredArc (M, A, std::min (fromAngle, toAngle), std::max (fromAngle, toAngle)), stroke);
    }

    // Radius of the knob body, inside the arc with a gap of at least 3 px. R = 30 gives tw = 2, A
    // = 29 and b = 29 - 1 - 4.2 = 23.8. At the smallest R drawn, 6, it is still 1, so the diameter
    // stays positive.
    const auto b = A - tw / 2.0f - std::max (0.14f * R, 3.0f);
    const auto D = 2.0f * b;
    const auto left = M.x - b, top = M.y - b;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.fillEllipse (left - 0.5f, top + 1.0f, std::max (D + 1.0f, 0.0f), std::max (D + 1.0f, 0.0f));
    g.setGradientFill (juce::ColourGradient (juce::Colour (hover ? 0xff2c2c2f : 0xff262628), 0.0f, top,
                                             juce::Colour (0xff161617), 0.0f, top + D, false));
    g.fillEllipse (left, top, D, D);
    g.setGradientFill (juce::ColourGradient (whiteAlpha (hover ? 0x38 : 0x26), 0.0f, top, whiteAlpha (0), 0.0f,
                                             top + 1.2f * b, false));
    g.drawEllipse (juce::Rectangle<float> (left, top, D, D).reduced (0.5f), 1.0f);

    const auto dd = juce::jlimit (3.5f, 6.0f, 0.17f * b);
    g.setColour (enabled ? ds::text0 : ds::text2);
    // The pointer dot sits inside the rim, its outer edge 0.8 dd away from it. With b = 23.8 the
    // dot is about 4 px wide and its centre lies about 18.5 px from the middle.
    g.fillEllipse (juce::Rectangle<float> (dd, dd).withCentre (onCircle (M, b - 1.3f * dd, toAngle)));
}

juce::Rectangle<int> SuiteLookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout (text, ds::text0);
    // Rounded up so that no fraction of a glyph is cut off. The extra 20 and 14 px are the margins
    // of 10 and 7 px per side that drawTooltip uses.
    const auto w = (int) std::ceil (layout.getWidth()) + 20;
    const auto h = (int) std::ceil (layout.getHeight()) + 14;
    // The tip opens towards the middle of the parent area, left of the pointer in the right half
    // and above it in the lower half. With the pointer at x = 1900 in an area from 0 to 1920, a
    // tip 120 wide starts at 1768. The final constraint handles what still sticks out.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 16;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 8) : screenPos.y + 18;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

juce::Rectangle<float> SuiteLookAndFeel::linearBarStrip (juce::Rectangle<float> well)
{
    // 3 px, 2 px above the bottom: below the glyphs of text centred in a bar
    // at least 16 px high.
    const auto height = std::min (3.0f, well.getHeight());
    // The limits serve wells too small for the normal strip: a well 2 px high gives a 2 px strip
    // at its top edge, and a width below 4 px gives an empty one. A well of 100 by 20 at the
    // origin gives 96 by 3 at (2, 15).
    return { well.getX() + 2.0f, std::max (well.getY(), well.getBottom() - 2.0f - height),
             std::max (well.getWidth() - 4.0f, 0.0f), height };
}

juce::Rectangle<float> SuiteLookAndFeel::alertIconArea()
{
    // The window keeps 80 px left of its text for the icon and starts the
    // text 30 px down.
    return { 20.0f, 24.0f, 40.0f, 40.0f };
}

void SuiteLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                     juce::TextLayout& textLayout)
{
    const auto bounds = alert.getLocalBounds().toFloat();
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    auto iconSpace = 0.0f;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        const auto warning = type == juce::MessageBoxIconType::WarningIcon;
        // Warnings have their own colour whatever the accent is. An accent identical to the main
        // text colour gives way to text1, which keeps the icon distinct from the message text.
        const auto colour = warning ? ds::warn : (accent == ds::text0 ? ds::text1 : accent);
        const auto icon = alertIconArea();
        g.setColour (colour.withAlpha ((juce::uint8) 0x26));
        g.fillEllipse (icon);
        g.setColour (colour);
        g.drawEllipse (icon.reduced (0.75f), 1.5f);
        g.setFont (ds::font (22.0f, ds::Weight::semiBold));
        g.drawText (warning ? "!" : type == juce::MessageBoxIconType::InfoIcon ? "i" : "?", icon,
                    juce::Justification::centred, false);
        // Moves the text past the icon, which ends at x = 60. Without an icon the text uses the
        // full width.
        iconSpace = 80.0f;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The height leaves out the row of buttons and 20 px more, so the message is laid out above
    // them.
    textLayout.draw (g, { bounds.getX() + iconSpace, 30.0f, bounds.getWidth() - iconSpace,
                          bounds.getHeight() - (float) getAlertWindowButtonHeight() - 20.0f });
}

void SuiteLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle ({ 0.0f, 0.0f, (float) width, (float) height }, 6.0f);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle ({ 0.5f, 0.5f, (float) std::max (width - 1, 0), (float) std::max (height - 1, 0) }, 6.0f, 1.0f);
    // The text is laid out again from the same helper that sized the window, and is drawn inside
    // the margins that getTooltipBounds added.
    tooltipLayout (text, findColour (juce::TooltipWindow::textColourId))
        .draw (g, { 10.0f, 7.0f, (float) std::max (width - 20, 0), (float) std::max (height - 14, 0) });
}

void SuiteLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool mouseOver, bool dragging)
{
    g.setColour (mouseOver || dragging ? ds::text1 : withAlphaByte (ds::text2, 0x99));
    // Six dots in a triangle against the bottom right corner, 4 px apart: three in the last
    // column, two in the one before, one in the third.
    const juce::Point<int> dots[] = { { w - 4, h - 12 }, { w - 8, h - 8 }, { w - 12, h - 4 },
                                      { w - 4, h - 8 },  { w - 8, h - 4 }, { w - 4, h - 4 } };
    for (auto p : dots)
        g.fillEllipse (juce::Rectangle<float> (2.4f, 2.4f).withCentre (p.toFloat()));
}

ZovaLookAndFeel::ZovaLookAndFeel (juce::Colour accentColour)
    : SuiteLookAndFeel (accentColour)
{
}

// The default is switched before the cache is emptied, so that the next font lookups go through
// getTypefaceForFont of this object instead of reusing faces found by the previous default.
ZovaLookAndFeel::DefaultScope::DefaultScope()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
}

ZovaLookAndFeel::DefaultScope::~DefaultScope()
{
    // Resets the default just when it is still this object, so a look and feel installed later is
    // left in place. Otherwise the framework would keep a pointer to a member about to be
    // destroyed. The default returns to the framework's own, not to the one set before this scope.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    // Done in both cases, so that faces handed out through this object do not stay in the cache
    // after it is gone.
    juce::Typeface::clearTypefaceCache();
}
} // namespace nui

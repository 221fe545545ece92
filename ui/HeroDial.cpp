/*
 * Runs one rotary control that moves a set of plugin parameters together, each along its own
 * straight line. A drag or a typed amount changes the slider, whose callback writes the parameters
 * inside a host change gesture. In the other direction a timer reads the parameters back and
 * places the slider at their average position, without writing to them. The lists of mappings,
 * targets and built spans share one index, so they must stay the same length and order.
 */
#include "ui/HeroDial.h"

#include <cmath>
#include <limits>

namespace nui
{
namespace
{
// Equality relative to the larger value, so it works for frequencies as well as for small gains.
// It guards the division in deriveFromTargets() against a window without width.
bool sameValue (float a, float b)
{
    const auto diff = std::abs (b - a);
    return diff < std::numeric_limits<float>::min()
        || diff <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<float>::epsilon();
}

// In the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven (float v)
{
    return (int) std::nearbyint (v);
}
} // namespace

HeroDial::HeroDial (juce::AudioProcessorValueTreeState& t, juce::String titleText, juce::String captionText,
                    juce::Colour accentColour, std::vector<Mapping> maps)
    : mappings (std::move (maps)), tree (t), title (std::move (titleText)), caption (std::move (captionText)),
      accent (accentColour)
{
    // An id the tree does not know gives a null target; the entry stays so that the indices still
    // match, and the loops skip it. The span keeps its sign, negative where a parameter falls as
    // the dial rises.
    for (const auto& m : mappings)
    {
        targets.push_back (tree.getParameter (m.id));
        builtSpans.push_back (m.to - m.from);
    }

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.getProperties().set ("heroDial", true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    // A sweep of 270 degrees, from 1.25 pi to 2.75 pi, that stops at both ends.
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    slider.setRange (0.0, 100.0, 0.1);
    slider.setDoubleClickReturnValue (true, 50.0, juce::ModifierKeys::altModifier);
    slider.setTitle (title);
    slider.setTooltip (title + ": one knob that dials in the whole sound. Switch to Pro for full control.");
    addAndMakeVisible (slider);

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setColour (juce::Label::textColourId, ds::text0);
    valueLabel.setColour (juce::Label::backgroundWhenEditingColourId, ds::bg3);
    valueLabel.setColour (juce::Label::textWhenEditingColourId, ds::text0);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, accent.withAlpha ((juce::uint8) 0x99));
    // Editing starts on a double-click, not a single click, and losing focus keeps the typed text.
    valueLabel.setEditable (false, true, false);
    valueLabel.setTooltip ("Double-click to type an exact amount (0-100). Shift-drag for fine moves.");
    valueLabel.setAccessible (false);
    valueLabel.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    valueLabel.onEditorShow = [this] { prepareEditor(); };
    valueLabel.onTextChange = [this] { applyTypedAmount(); };
    addAndMakeVisible (valueLabel);

    slider.onDragStart = [this] { openGesture(); };
    slider.onDragEnd = [this] { closeGesture(); };
    slider.onValueChange = [this] { writeTargets(); };

    deriveFromTargets();
    updateValueText();
    startTimer (83);
}

HeroDial::~HeroDial()
{
    stopTimer();
    // A dial destroyed in the middle of a drag still ends the gesture, so the host gets an end for
    // each begin.
    closeGesture();
}

// Dial 25 on a window from 200 to 1000 writes 200 + 800 * 0.25 = 400. A window from 10 to 2 runs
// downwards and gives 8.
void HeroDial::writeTargets()
{
    if (deriving)
        return;

    const auto d = (float) slider.getValue() / 100.0f;
    for (size_t i = 0; i < mappings.size(); ++i)
    {
        auto* target = targets[i];
        if (target == nullptr)
            continue;
        const auto& m = mappings[i];
        const auto plain = m.from + (m.to - m.from) * d;
        target->setValueNotifyingHost (target->convertTo0to1 (plain));
    }
    updateValueText();
}

// The flag makes a repeated open or close harmless, so begin and end calls to the host stay
// paired.
void HeroDial::openGesture()
{
    if (gestureOpen)
        return;
    gestureOpen = true;
    for (auto* target : targets)
        if (target != nullptr)
            target->beginChangeGesture();
}

void HeroDial::closeGesture()
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    for (auto* target : targets)
        if (target != nullptr)
            target->endChangeGesture();
}

// The inverse of writeTargets(): each target's place in its window, clamped to 0..1, is averaged.
// Targets at 0.25 and 0.75 put the dial at 50. With no usable target the dial stays where it is.
void HeroDial::deriveFromTargets()
{
    float sum = 0.0f;
    int count = 0;
    for (size_t i = 0; i < mappings.size(); ++i)
    {
        auto* target = targets[i];
        const auto& m = mappings[i];
        if (target == nullptr || sameValue (m.from, m.to))
            continue;
        const auto plain = target->convertFrom0to1 (target->getValue());
        sum += juce::jlimit (0.0f, 1.0f, (plain - m.from) / (m.to - m.from));
        ++count;
    }
    if (count == 0)
        return;

    // The flag makes writeTargets() return early, so a position that was merely derived is not
    // written back over the parameters.
    deriving = true;
    slider.setValue (sum / (float) count * 100.0f, juce::dontSendNotification);
    deriving = false;
}

// With a span of 40 and a value of 10 in a range of 0..100, the window -10..30 slides to 0..40 and
// the dial then reads 25. Without a slide the value sits mid-window, at 50.
void HeroDial::recentre()
{
    for (size_t i = 0; i < mappings.size(); ++i)
    {
        auto* target = targets[i];
        // Taken from the built span and not from the current window, which the clamp below may
        // have narrowed on an earlier call.
        const auto span = builtSpans[i];
        if (target == nullptr || std::abs (span) <= std::numeric_limits<float>::min())
            continue;

        const auto& range = target->getNormalisableRange();
        const auto v = target->convertFrom0to1 (target->getValue());
        auto from = v - span / 2.0f, to = v + span / 2.0f;
        // An inverted mapping has from above to, so the ends are sorted before they are compared
        // with the range.
        const auto lower = std::min (from, to), upper = std::max (from, to);
        float shift = 0.0f;
        if (lower < range.start)
            shift = range.start - lower;
        else if (upper > range.end)
            shift = range.end - upper;
        from += shift;
        to += shift;
        // The slide corrects one side; the clamp matters when the span is wider than the whole
        // range.
        mappings[i].from = juce::jlimit (range.start, range.end, from);
        mappings[i].to = juce::jlimit (range.start, range.end, to);
    }
    deriveFromTargets();
    updateValueText();
}

void HeroDial::setCaption (const juce::String& text)
{
    if (text == caption)
        return;
    caption = text;
    repaint (captionArea);
}

void HeroDial::updateValueText()
{
    // The timer calls this too, and must not replace text while the user is typing.
    if (valueLabel.isBeingEdited())
        return;
    const auto size = (float) std::max (96, slider.getWidth());
    const auto font = ds::display (size * 0.27f, false);
    if (valueLabel.getFont() != font)
        valueLabel.setFont (font);
    valueLabel.setText (juce::String (roundHalfEven ((float) slider.getValue())) + "%", juce::dontSendNotification);
}

void HeroDial::applyTypedAmount()
{
    const auto t = valueLabel.getText().retainCharacters ("0123456789.").trim();
    if (t.isEmpty())
    {
        updateValueText();
        return;
    }
    // The synchronous notification runs writeTargets() before closeGesture(), so the writes fall
    // inside the gesture. An amount of 150 is clamped to 100.
    openGesture();
    slider.setValue (juce::jlimit (0.0, 100.0, t.getDoubleValue()), juce::sendNotificationSync);
    closeGesture();
    // Needed even if the value did not change: typing "50.0" at 50 triggers no callback, and the
    // label must return to "50%".
    updateValueText();
}

void HeroDial::prepareEditor()
{
    if (auto* editor = valueLabel.getCurrentTextEditor())
    {
        editor->setJustification (juce::Justification::centred);
        editor->setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (6, "0123456789."), true);
        // The editor starts from one decimal, such as 42.3, where the label shows a rounded 42%.
        editor->setText (juce::String (slider.getValue(), 1), false);
        editor->selectAll();
    }
}

void HeroDial::timerCallback()
{
    // While the mouse is held the dial leads and the targets follow. Deriving now could pull it
    // back to their clamped average in mid-drag. The label counts as well because it forwards its
    // drags to the slider.
    if (slider.isMouseButtonDown (false) || valueLabel.isMouseButtonDown (false))
        return;
    deriveFromTargets();
    updateValueText();
}

void HeroDial::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto captionHeight = std::min (h, 30);
    const auto a = h - captionHeight;
    captionArea = { 0, a, w, captionHeight };

    // The dial is a square of at most 300 pixels. A component of 400 by 250 leaves 220 above the
    // caption, so the dial is 212 wide and sits at (94, 4).
    const auto s = std::max (0, std::min ({ 300, a - 8, w - 8 }));
    slider.setBounds ((w - s) / 2, (a - s) / 2, s, s);

    const auto centre = slider.getBounds().toFloat().getCentre();
    const auto S = (float) s;
    // The number's box is centred slightly above the middle of the dial, which leaves room for the
    // title beneath it.
    valueLabel.setBounds (roundHalfEven (centre.x - 0.28f * S), roundHalfEven (centre.y - 0.025f * S - 0.14f * S),
                          roundHalfEven (0.56f * S), roundHalfEven (0.28f * S));
    const auto m = std::max (16.0f, 0.06f * S);
    titleArea = { valueLabel.getX(), roundHalfEven (centre.y + 0.15f * S - m / 2.0f), valueLabel.getWidth(), roundHalfEven (m) };
    // The number's font follows the slider's width, so it is refreshed once the bounds are set.
    updateValueText();
}

void HeroDial::paint (juce::Graphics& g)
{
    const auto size = (float) std::max (96, slider.getWidth());

    const auto text = title.toUpperCase();
    if (text.isNotEmpty())
    {
        const auto font = ds::font (juce::jlimit (10.5f, 13.0f, 0.042f * size), ds::Weight::medium);
        const auto spacing = juce::jlimit (2.0f, 3.5f, 0.011f * size);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);

        // Letter-spaced run: each glyph starts where the previous ended plus the spacing.
        juce::Path path;
        float x = 0.0f;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        {
            auto glyph = glyphs.getGlyph (i);
            const auto advance = glyph.getRight() - glyph.getLeft();
            glyph.moveBy (x - glyph.getLeft(), 0.0f);
            juce::Path outline;
            glyph.createPath (outline);
            path.addPath (outline);
            x += advance + spacing;
        }
        // The loop adds spacing after the last glyph too; taking it off keeps the title centred.
        const auto run = std::max (0.0f, x - spacing);
        const auto area = titleArea.toFloat();
        // Half of ascent minus descent below the centre puts the baseline where the text looks
        // vertically centred.
        const auto baseline = area.getCentreY() + font.getAscent() / 2.0f - font.getDescent() / 2.0f;
        path.applyTransform (juce::AffineTransform::translation (area.getCentreX() - run / 2.0f, baseline));
        if (! g.getClipBounds().isEmpty() && ! path.isEmpty())
        {
            g.setColour (ds::text1);
            g.fillPath (path);
        }
    }

    if (caption.isNotEmpty())
    {
        g.setColour (ds::text2);
        g.setFont (ds::font (12.0f, ds::Weight::medium));
        const auto area = captionArea.withTrimmedTop (8);
        g.drawFittedText (caption, area.withHeight (std::max (0, captionArea.getHeight() - 8)),
                          juce::Justification::centredTop, 1, 0.85f);
    }
}
} // namespace nui

/*
 * A captioned rotary control tied to one parameter. Drags, host changes and typed numbers all pass
 * through the slider: its attachment carries values to and from the parameter, and its change
 * callback rewrites the value line from the parameter's own text. Typed text goes through
 * parseTyped before it is set on the slider. Separately, a timer turns an optional activity source
 * into a glow painted behind the dial.
 */
#include "ui/ZovaKnob.h"

#include <cmath>
#include <sstream>

namespace nui
{
namespace
{
// n decimals, the last one rounded half away from zero.
juce::String fixed (double v, int decimals)
{
    // Rounding before the conversion settles ties here: 2.25 with one decimal becomes 22.5, then
    // 23, and prints as 2.3.
    const auto scale = std::pow (10.0, decimals);
    const auto rounded = std::round (v * scale) / scale;
    return juce::String (rounded, decimals);
}

// Under the default rounding mode ties go to the even neighbour, so 2.5 prints as 2 and 3.5 as 4.
juce::String halfEven (double v)
{
    return juce::String ((long long) std::nearbyint (v));
}

// Default stream formatting keeps up to six significant digits and no trailing zeros: 7.0 prints
// as 7, 12.5 as 12.5.
juce::String streamForm (double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}
} // namespace

void FineSlider::mouseDown (const juce::MouseEvent& e)
{
    setMouseDragSensitivity (e.mods.isShiftDown() ? fineDrag : normalDrag);
    juce::Slider::mouseDown (e);
}

void FineSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Checked again on each move, so pressing or releasing Shift during a drag takes effect
    // without a new click.
    setMouseDragSensitivity (e.mods.isShiftDown() ? fineDrag : normalDrag);
    if (isEnabled())
        juce::Slider::mouseDrag (e);
}

//==============================================================================
ZovaKnob::ZovaKnob (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId,
                    const juce::String& captionString, juce::Colour accentColour)
    : captionText (captionString), accent (accentColour)
{
    setTitle (captionText + " control");
    setDescription ("Adjusts " + captionText);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    // Angles run clockwise from twelve o'clock, giving a 270 degree sweep from lower left to lower
    // right; the final true stops the drag at the ends.
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    slider.setTooltip (captionText + ": drag to adjust, shift-drag for fine, double-click to reset, double-click the value to type.");
    slider.setTitle (captionText);
    slider.setDescription ("Adjust " + captionText + ". Shift-drag for fine control; double-click to reset.");
    slider.setWantsKeyboardFocus (true);
    addAndMakeVisible (slider);

    caption.setText (captionText, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setFont (ds::font (12.0f, ds::Weight::medium));
    caption.setColour (juce::Label::textColourId, ds::text1);
    caption.setMinimumHorizontalScale (0.8f);
    caption.setInterceptsMouseClicks (false, false);
    caption.setAccessible (false);
    addAndMakeVisible (caption);

    value.setJustificationType (juce::Justification::centred);
    value.setFont (ds::display (19.0f, false));
    value.setColour (juce::Label::textColourId, ds::text0);
    value.setColour (juce::Label::backgroundWhenEditingColourId, ds::bg3);
    value.setColour (juce::Label::textWhenEditingColourId, ds::text0);
    value.setColour (juce::Label::outlineWhenEditingColourId, accent.withAlpha ((juce::uint8) 0x99));
    value.setMinimumHorizontalScale (0.8f);
    // Editing starts on a double click, and losing focus commits the text instead of discarding
    // it.
    value.setEditable (false, true, false);
    value.setTooltip ("Double-click to type an exact value.");
    value.setAccessible (false);
    addAndMakeVisible (value);

    // The attachment sets the slider's range and value before the callbacks below are assigned, so
    // the first text comes from the explicit refreshValueText at the end.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterId, slider);

    parameter = tree.getParameter (parameterId);
    // An unknown id leaves parameter null, and the text methods then do nothing. The default is
    // converted because the slider works in plain units.
    if (parameter != nullptr)
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);

    slider.onValueChange = [this] { refreshValueText(); };
    value.onTextChange = [this] { applyTypedText(); };
    refreshValueText();
}

ZovaKnob::~ZovaKnob()
{
    // The timer stops before its source is cleared, and the attachment goes while the slider it
    // refers to still exists.
    stopTimer();
    activitySource = nullptr;
    attachment.reset();
}

juce::String ZovaKnob::formatValue (const juce::String& text, const juce::String& unit)
{
    if (unit.isEmpty())
        return text;

    const auto trimmed = text.trim();
    // Text that is not a plain number, such as "Off", skips the numeric formatting and just gets
    // the unit appended.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("-0123456789."))
        return text + " " + unit;

    const auto v = text.getDoubleValue();
    const auto a = std::abs (v);
    if (unit == "%")
        return halfEven (v) + "%";
    // Precision falls as the value grows: 5.25 Hz, 55.5 Hz, 440 Hz, 1.23 kHz for 1234 and 12.3 kHz
    // for 12345. The branch is picked before rounding, so 999.6 prints as 1000 Hz.
    if (unit == "Hz")
    {
        if (a >= 10000.0)
            return fixed (v / 1000.0, 1) + " kHz";
        if (a >= 1000.0)
            return fixed (v / 1000.0, 2) + " kHz";
        if (a >= 100.0)
            return halfEven (v) + " Hz";
        return fixed (v, a >= 10.0 ? 1 : 2) + " Hz";
    }
    if (unit == "ms")
    {
        if (a >= 1000.0)
            return fixed (v / 1000.0, 2) + " s";
        if (a >= 100.0)
            return halfEven (v) + " ms";
        return fixed (v, a >= 10.0 ? 1 : 2) + " ms";
    }
    if (unit == ":1")
        return fixed (v, 1) + ":1";
    if (unit == "dB" || unit == "st")
        return fixed (v, 1) + " " + unit;
    if (unit == "ct")
        return streamForm (v) + " ct";
    return text + " " + unit;
}

std::optional<double> ZovaKnob::parseTyped (const juce::String& typed, const juce::String& unit)
{
    const auto s = typed.trim().toLowerCase();
    // A comma counts as a decimal point, so "1,5k" on a Hz parameter gives 1.5 and then 1500.
    // Input with none of these characters gives nothing, and the caller keeps the old value.
    const auto digits = s.retainCharacters ("0123456789.,-+").replaceCharacter (',', '.');
    if (digits.isEmpty())
        return std::nullopt;

    auto v = digits.getDoubleValue();
    if (unit == "Hz" && s.containsChar ('k'))
        v *= 1000.0;
    else if (unit == "ms" && s.endsWith ("s") && ! s.endsWith ("ms"))
        v *= 1000.0;
    return v;
}

void ZovaKnob::refreshValueText()
{
    // Text being typed must not be overwritten by a value change arriving meanwhile.
    if (parameter == nullptr || value.isBeingEdited())
        return;
    // Without dontSendNotification this would fire onTextChange and feed the formatted, rounded
    // text back in as typed input.
    value.setText (formatValue (parameter->getCurrentValueAsText(), parameter->getLabel()), juce::dontSendNotification);
}

void ZovaKnob::applyTypedText()
{
    if (parameter == nullptr)
        return;
    // The synchronous notification lets the attachment update the parameter before the refresh
    // below, which also restores the old reading when parsing failed.
    if (const auto v = parseTyped (value.getText(), parameter->getLabel()))
        slider.setValue (*v, juce::sendNotificationSync);
    refreshValueText();
}

void ZovaKnob::resized()
{
    const auto w = getWidth(), h = getHeight();

    auto font = ds::font (12.0f, ds::Weight::medium);
    // Steps down until the caption fits. The smallest size is taken unmeasured, and the label's
    // horizontal scaling absorbs what remains.
    for (auto size : { 11.5f, 11.0f, 10.5f, 10.0f })
    {
        if (font.getStringWidthFloat (captionText) <= (float) (w - 4))
            break;
        font = ds::font (size, ds::Weight::medium);
    }
    caption.setFont (font);

    // Too short for caption, dial and value: the dial keeps its place and
    // the caption gives way (the value line still names the unit).
    constexpr int smallestDial = 16;
    auto captionHeight = std::min (h, 18);
    // At w = 80, h = 60 leaves a 20 pixel dial and keeps the caption; h = 50 would leave 10, so
    // the caption goes and the dial gets 28.
    if (std::min (h - captionHeight - std::min (h - captionHeight, 18) - 4, w - 8) < smallestDial)
        captionHeight = 0;
    caption.setVisible (captionHeight > 0);
    caption.setBounds (0, 0, w, captionHeight);
    const auto rest = h - captionHeight;
    const auto valueHeight = std::min (rest, 18);
    const auto middle = rest - valueHeight;
    value.setBounds (0, captionHeight + middle, w, valueHeight);

    const auto diameter = std::max (0, std::min ({ 76, middle - 4, w - 8 }));
    slider.setBounds ((w - diameter) / 2, captionHeight + (middle - diameter) / 2, diameter, diameter);
}

void ZovaKnob::timerCallback()
{
    if (! activitySource)
        return;
    const auto x = juce::jlimit (0.0f, 1.0f, activitySource());
    const auto old = glow;
    // The glow rises faster than it fades, and changes of 0.01 or less are not worth a repaint.
    glow += (x - old) * (x > old ? 0.55f : 0.12f);
    if (std::abs (glow - old) > 0.01f)
        repaint();
}

void ZovaKnob::paint (juce::Graphics& g)
{
    if (glow <= 0.02f)
        return;
    const auto b = slider.getBounds().toFloat();
    // Insets the ellipse by 8% on each side: a 50 pixel dial gets a 42 pixel glow.
    const auto i = 0.08f * b.getWidth();
    g.setColour (ds::atOpacity (accent, glow * 0.16f));
    g.fillEllipse (b.getX() + i, b.getY() + i, std::max (0.0f, b.getWidth() - 2.0f * i), std::max (0.0f, b.getHeight() - 2.0f * i));
}
} // namespace nui

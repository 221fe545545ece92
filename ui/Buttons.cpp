/*
 * Paints the editors' buttons and carries clicks to plug-in parameters. MacroButton and ModeToggle
 * both write through writeWithGesture(), but learn of outside changes differently: the first
 * compares its parameter with a cached state on a timer, the second listens and moves the news to
 * the message thread. Both also work without a parameter, on state of their own. The parameter
 * pointers are borrowed from the tree, which therefore has to outlive the components. IconButton
 * has no parameter and draws from the state juce::Button hands it.
 */
#include "ui/Buttons.h"

#include <cmath>

namespace nui
{
namespace
{
// Brackets the write in a begin/end pair, so that a host recording automation sees one complete
// user gesture. `normalised` is in 0..1, not in the parameter's own range.
void writeWithGesture (juce::RangedAudioParameter& p, float normalised)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}

// A factor for alpha, not brightness: a disabled button's opaque colour goes from alpha 255 to
// 102.
float dimming (const juce::Component& c)
{
    return c.isEnabled() ? 1.0f : 0.4f;
}
} // namespace

//==============================================================================
MacroButton::MacroButton (const juce::String& captionText, juce::Colour accentColour)
    : caption (captionText), accent (accentColour)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTitle (caption);
    // Runs for the button's whole life, because it both notices parameter changes and counts a
    // flash down.
    startTimer (tickMs);
}

MacroButton::~MacroButton()
{
    stopTimer();
}

// An id the tree doesn't know yields a null parameter, and the button then behaves as an unbound
// one. Taking `on` here keeps the first tick from seeing a change that never happened.
void MacroButton::attachToggle (juce::AudioProcessorValueTreeState& t, const juce::String& id)
{
    tree = &t;
    parameterId = id;
    parameter = t.getParameter (id);
    on = isOn();
}

bool MacroButton::isOn() const
{
    // Either source lights the button, so setActive (false) does not darken it while the parameter
    // is on.
    return active || (parameter != nullptr && parameter->getValue() > 0.5f);
}

void MacroButton::setSubText (const juce::String& text)
{
    idleSubText = text;
    // During a flash only the idle text changes; the new text appears when the flash runs out.
    if (flashRemaining <= 0)
        subText = text;
    repaint();
}

void MacroButton::flash (const juce::String& text, int milliseconds)
{
    if (idleSubText.isEmpty())
        idleSubText = subText;
    subText = text;
    // Replaces the time left of an earlier flash instead of adding to it.
    flashRemaining = milliseconds;
    repaint();
}

void MacroButton::setPrimary (bool shouldBePrimary)
{
    primary = shouldBePrimary;
    repaint();
}

void MacroButton::setActive (bool shouldBeActive)
{
    active = shouldBeActive;
    repaint();
}

void MacroButton::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void MacroButton::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

// Only shows the pressed look. The action waits for mouseUp(), so that dragging off the button
// cancels it.
void MacroButton::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void MacroButton::mouseUp (const juce::MouseEvent& e)
{
    pressed = false;
    // JUCE sends the release to the component that was pressed, wherever the pointer is by then,
    // so the position has to be tested. At width 100, x from 0 to 99 counts as inside.
    const auto inside = e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < getHeight();
    if (inside)
    {
        // A lit button always writes 0. With `active` set that holds even if the parameter is
        // already off, and `active` itself stays as its owner left it.
        if (parameter != nullptr)
            writeWithGesture (*parameter, (active || parameter->getValue() > 0.5f) ? 0.0f : 1.0f);
        // Brought up to date before the callback, so the next tick doesn't take this click for an
        // outside change.
        on = isOn();
        if (onClick)
            onClick();
    }
    // Follows onClick, so the callback must not delete this button.
    repaint();
}

void MacroButton::timerCallback()
{
    if (flashRemaining > 0)
    {
        const auto before = flashRemaining;
        flashRemaining -= tickMs;
        // The tick that would reach zero or pass it ends the flash. With 100 ms, the first tick
        // leaves 34 and the second restores the idle text, so a flash lasts a whole number of
        // ticks.
        if (before <= tickMs)
        {
            flashRemaining = 0;
            subText = idleSubText;
            repaint();
        }
    }

    // Catches automation, preset loads and anything else that moves the parameter without a click.
    // Repainting on a difference alone keeps an idle button from redrawing at every tick.
    const auto nowOn = isOn();
    if (nowOn != on)
    {
        on = nowOn;
        repaint();
    }
}

void MacroButton::paint (juce::Graphics& g)
{
    // One pixel less than the component, drawn from 0.5: at width 100 the body runs from 0.5 to
    // 99.5. The lower bound of 0 covers a component that has no size yet.
    const auto W = (float) std::max (0, getWidth() - 1);
    const auto H = (float) std::max (0, getHeight() - 1);
    const auto corner = std::min (8.0f, H / 2.0f);
    const juce::Rectangle<float> body (0.5f, 0.5f, W, H);
    const auto d = dimming (*this);
    const auto dim = [d] (juce::Colour c) { return ds::alphaTimes (c, d); };
    const auto onNow = isOn();

    juce::Colour textColour, secondColour;
    // A primary button is filled with the accent whether it is on or off; only hover and press
    // change its brightness.
    if (primary)
    {
        g.setColour (dim (accent.withMultipliedBrightness (pressed ? 0.88f : (hover ? 1.08f : 1.0f))));
        g.fillRoundedRectangle (body, corner);
        // Picks the text for contrast with the accent. Pure green has a brightness of about 0.83
        // and gets bg0, pure blue about 0.26 and gets white.
        textColour = ds::perceivedBrightness (accent) > 0.62f ? ds::bg0 : juce::Colours::white;
        secondColour = textColour.withAlpha ((juce::uint8) 0xb8);
    }
    else
    {
        juce::Colour top, bottom;
        if (onNow)
        {
            // Alpha 0x33 is a fifth, so the background shows through the tint. While pressed, both
            // ends of the gradient are equal and the body looks flat.
            bottom = accent.withAlpha ((juce::uint8) 0x33);
            top = pressed ? bottom : accent.brighter (0.06f).withAlpha ((juce::uint8) 0x33);
        }
        else if (pressed)
            top = bottom = ds::bg3.darker (0.15f);
        else if (hover)
            bottom = ds::bg4, top = ds::bg4.brighter (0.06f);
        else
            bottom = ds::bg3, top = ds::bg3.brighter (0.06f);

        g.setGradientFill (juce::ColourGradient (dim (top), 0.0f, 0.5f, dim (bottom), 0.0f, H + 0.5f, false));
        g.fillRoundedRectangle (body, corner);

        juce::Path highlight;
        // Half a pixel inside the body, so the outer edge of the one-pixel stroke falls exactly on
        // the body's edge.
        highlight.addRoundedRectangle (1.0f, 1.0f, std::max (0.0f, W - 1.0f), std::max (0.0f, H - 1.0f), corner);
        g.setGradientFill (juce::ColourGradient (dim (ds::atOpacity (juce::Colours::white, onNow ? 0.12f : 0.08f)), 0.0f, 0.5f,
                                                 juce::Colours::white.withAlpha ((juce::uint8) 0), 0.0f, H / 2.0f + 0.5f, false));
        g.strokePath (highlight, juce::PathStrokeType (1.0f));

        if (onNow)
        {
            textColour = accent.interpolatedWith (ds::text0, 0.18f);
            secondColour = textColour.withAlpha ((juce::uint8) 0xbf);
        }
        else
        {
            textColour = ds::text0;
            secondColour = ds::text2;
        }
    }

    const auto T = (int) std::max (0.0f, W - 20.0f);
    // The two lines take 19 + 15 = 34 pixels and need H of at least 38. At a height of 44, H is 43
    // and y0 is 5: the caption spans 5 to 24, the sub text 24 to 39.
    if (subText.isNotEmpty() && H >= 38.0f)
    {
        const auto y0 = 0.5f + (H - 34.0f) / 2.0f;
        g.setColour (dim (textColour));
        g.setFont (ds::display (18.0f, false));
        g.drawFittedText (caption, { 10, juce::roundToInt (y0), T, 19 }, juce::Justification::centred, 1, 0.8f);
        g.setColour (dim (secondColour));
        g.setFont (ds::font (10.5f, ds::Weight::medium));
        g.drawFittedText (subText, { 10, juce::roundToInt (y0 + 19.0f), T, 15 }, juce::Justification::centred, 1, 0.75f);
        return;
    }

    // With one line only, a flash takes the caption's place for its duration, at full opacity
    // since it is now the main text. Outside a flash the sub text is not drawn here.
    const auto flashing = flashRemaining > 0 && subText.isNotEmpty();
    g.setColour (dim (flashing ? secondColour.withAlpha (1.0f) : textColour));
    g.setFont (ds::display (18.0f, false));
    g.drawFittedText (flashing ? subText : caption, { 10, 0, T, (int) H }, juce::Justification::centred, 1, 0.8f);
}

//==============================================================================
ModeToggle::ModeToggle (juce::AudioProcessorValueTreeState& t, juce::String id, juce::Colour accentColour)
    : tree (&t), parameterId (std::move (id)), accent (accentColour)
{
    parameter = t.getParameter (parameterId);
    // Without the parameter the toggle still works, as a local switch that choose() keeps in
    // lastSimple.
    if (parameter != nullptr)
        parameter->addListener (this);

    styleSegment (simple);
    styleSegment (pro);
    simple.setTooltip ("Simple: one hero knob + essentials. Great starting point.");
    pro.setTooltip ("Pro: full control over every module.");
    simple.onClick = [this] { choose (true); };
    pro.onClick = [this] { choose (false); };

    // Starts as Simple when there is no parameter. onModeChange cannot be set yet, so the owner
    // reads the initial mode from isSimple().
    lastSimple = parameter == nullptr || parameter->getValue() > 0.5f;
    showMode (lastSimple);
}

ModeToggle::~ModeToggle()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
    // Comes after the listener is removed; the other way round, a change arriving in between could
    // queue an update for a destroyed object.
    cancelPendingUpdate();
}

void ModeToggle::styleSegment (juce::TextButton& segment)
{
    segment.setClickingTogglesState (true);
    segment.getProperties().set ("ds.variant", "segment");
    segment.setColour (juce::TextButton::buttonOnColourId, accent);
    segment.setColour (juce::TextButton::textColourOffId, ds::text2);
    segment.setColour (juce::TextButton::textColourOnId, ds::text0);
    segment.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (segment);
}

void ModeToggle::showMode (bool simpleMode)
{
    // Without notification, because a notifying toggle would run onClick and so call choose()
    // again.
    simple.setToggleState (simpleMode, juce::dontSendNotification);
    pro.setToggleState (! simpleMode, juce::dontSendNotification);
}

void ModeToggle::choose (bool simpleMode)
{
    if (parameter != nullptr)
    {
        // The listener brings the segments in line and reports a real change.
        writeWithGesture (*parameter, simpleMode ? 1.0f : 0.0f);
        // JUCE has already flipped the clicked segment's own toggle, so a click on the selected
        // one would leave it unlit. Setting both from the stored value restores the pair.
        showMode (parameter->getValue() > 0.5f);
        return;
    }

    // No listener will report this change, so the callback is made here, and only if the mode
    // differs. A click on the current mode just lights its segment again.
    const auto changed = lastSimple != simpleMode;
    lastSimple = simpleMode;
    showMode (simpleMode);
    if (changed && onModeChange)
        onModeChange (simpleMode);
}

void ModeToggle::parameterValueChanged (int, float)
{
    // Hosts may change parameters from the audio thread, where components must not be touched. The
    // first test avoids creating a MessageManager merely to ask which thread this is.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        // This call handles the current value, so an update still queued from another thread has
        // nothing left to do.
        cancelPendingUpdate();
        handleAsyncUpdate();
        return;
    }
    // Several triggers may merge into one update. The handler reads the parameter afresh, so a
    // quick switch there and back reports nothing.
    triggerAsyncUpdate();
}

void ModeToggle::handleAsyncUpdate()
{
    const auto simpleMode = parameter == nullptr || parameter->getValue() > 0.5f;
    showMode (simpleMode);
    if (simpleMode != lastSimple)
    {
        // Stored before the callback, so isSimple() already gives the new mode inside it.
        lastSimple = simpleMode;
        if (onModeChange)
            onModeChange (simpleMode);
    }
}

void ModeToggle::paint (juce::Graphics& g)
{
    const auto W = (float) std::max (0, getWidth() - 1);
    const auto H = (float) std::max (0, getHeight() - 1);
    const auto corner = std::min (8.0f, H / 2.0f);
    g.setColour (ds::bg0);
    g.fillRoundedRectangle ({ 0.5f, 0.5f, W, H }, corner);
    g.setColour (ds::line);
    g.drawRoundedRectangle ({ 1.0f, 1.0f, std::max (0.0f, W - 1.0f), std::max (0.0f, H - 1.0f) }, corner, 1.0f);
}

void ModeToggle::resized()
{
    const juce::Rectangle<int> inner (3, 3, std::max (0, getWidth() - 6), std::max (0, getHeight() - 6));
    // An odd pixel goes to the right segment: at width 101 the inner width is 95, split into 47
    // and 48.
    const auto half = inner.getWidth() / 2;
    simple.setBounds (inner.withWidth (half));
    pro.setBounds (inner.withTrimmedLeft (half));
}

//==============================================================================
IconButton::IconButton (Icon i, juce::Colour c)
    : juce::Button ({}), icon (i), colour (c)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    // Half the shorter side. The icon shapes are given as fractions of it, so they scale with the
    // button and stay undistorted in a wide one.
    const auto f = std::min (width, height) / 2.0f;
    const auto cx = width / 2.0f, cy = height / 2.0f;
    const auto enabled = isEnabled();

    if (enabled && (highlighted || down))
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (down ? 0x17 : 0x0d)));
        g.fillRoundedRectangle ({ 1.0f, 1.0f, std::max (0.0f, width - 2.0f), std::max (0.0f, height - 2.0f) }, 7.0f);
    }

    const auto c = ! enabled ? ds::text2.withAlpha ((juce::uint8) 0x80) : ((highlighted || down) ? ds::text0 : ds::text1);

    switch (icon)
    {
        case Icon::chevronLeft:
        case Icon::chevronRight:
        {
            // The sign turns the arrow round: with f = 10, the left chevron has its tip at cx -
            // 2.2 and its open ends at cx + 2.2.
            const auto s = (icon == Icon::chevronLeft ? -0.22f : 0.22f) * f;
            juce::Path p;
            p.startNewSubPath (cx - s, cy - 0.42f * f);
            p.lineTo (cx + s, cy);
            p.lineTo (cx - s, cy + 0.42f * f);
            g.setColour (c);
            g.strokePath (p, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            break;
        }
        case Icon::star:
        {
            juce::Path p;
            // The tips reach 0.54 f upwards but only about 0.44 f downwards, so a slightly lower
            // centre makes the star look centred.
            const auto sy = cy + 0.04f * f;
            // Ten corners 36 degrees apart, even ones on the outer radius and odd ones on the
            // inner. The first, at angle 0, points straight up.
            for (int i = 0; i < 10; ++i)
            {
                const auto radius = (i % 2 == 0 ? 0.54f : 0.24f) * f;
                const auto a = juce::degreesToRadians (36.0f * (float) i);
                const juce::Point<float> pt (cx + radius * std::sin (a), sy - radius * std::cos (a));
                if (i == 0)
                    p.startNewSubPath (pt);
                else
                    p.lineTo (pt);
            }
            p.closeSubPath();
            const juce::PathStrokeType outline (1.4f, juce::PathStrokeType::curved);
            // A toggled star is filled in the button's own colour; otherwise only the outline is
            // drawn, in the shade for the current state.
            if (getToggleState())
            {
                g.setColour (colour);
                g.fillPath (p);
                g.strokePath (p, outline);
            }
            else
            {
                g.setColour (c);
                g.strokePath (p, outline);
            }
            break;
        }
        case Icon::dice:
        {
            const auto square = juce::Rectangle<float> (f, f).withCentre ({ cx, cy });
            g.setColour (c);
            g.drawRoundedRectangle (square, 0.22f * f, 1.5f);
            const auto d = 0.17f * f;
            // Three pips on the diagonal: with f = 20 their centres lie 6, 10 and 14 pixels from
            // the square's left and top edges.
            for (auto t : { 0.3f, 0.5f, 0.7f })
                g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (
                    { square.getX() + t * square.getWidth(), square.getY() + t * square.getHeight() }));
            break;
        }
        case Icon::dots:
        {
            const auto d = 0.2f * f;
            g.setColour (c);
            for (auto dx : { -0.38f, 0.0f, 0.38f })
                g.fillEllipse (juce::Rectangle<float> (d, d).withCentre ({ cx + dx * f, cy }));
            break;
        }
    }
}
} // namespace nui

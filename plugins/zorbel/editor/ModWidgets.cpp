/*
 * Carries a modulation source from a draggable chip to a knob and draws the resulting routes as
 * arcs round that knob. The drag payload is a string with the source index behind a prefix; the
 * knob checks the prefix while the drag hovers and reads the index back on the drop. The knob
 * keeps no routes of its own: painting, counting, dropping and clearing scan the slot parameters
 * afresh. A timer compares route counts, so that routes made or removed elsewhere also lead to a
 * repaint.
 */
#include "ModWidgets.h"

#include "ui/EditorShell.h"

namespace zorbel::modroute
{
const juce::String descriptionPrefix ("modsrc:");

juce::var describeSource (int source)
{
    return descriptionPrefix + juce::String (source);
}

bool isSourceDescription (const juce::var& description)
{
    return description.toString().startsWith (descriptionPrefix);
}

// Does not check the prefix, so a caller relies on isSourceDescription having accepted the drag
// first. "modsrc:12" gives 12.
int sourceOf (const juce::var& description)
{
    const auto digits = description.toString().fromFirstOccurrenceOf (":", false, false).initialSectionContainingOnly ("0123456789");
    return digits.getIntValue();
}

namespace
{
    // Slots count from 1, as the loops below do: slot 3 with "Src" gives "mod3Src".
    juce::String slotId (int slot, const char* suffix)
    {
        return "mod" + juce::String (slot) + suffix;
    }
} // namespace
} // namespace zorbel::modroute

//==============================================================================
ModSourceChip::ModSourceChip (int s, juce::String l, juce::Colour c) : source (s), label (std::move (l)), colour (c)
{
    setTooltip ("Drag onto a knob to route " + label + " to it.");
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setRepaintsOnMouseActivity (true);
}

void ModSourceChip::mouseDrag (const juce::MouseEvent&)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // Dragging sends a stream of these events, so the ones after the first must not start a second
    // drag.
    if (container == nullptr || container->isDragAndDropActive())
        return;
    // With an empty image the container drags a snapshot of the chip; false keeps the drag inside
    // this window.
    container->startDragging (zorbel::modroute::describeSource (source), this, juce::ScaledImage(), false);
}

void ModSourceChip::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    // A low chip gets fully round ends, a taller one stops at 7: an outline 10 high gives 5, one
    // 24 high gives 7.
    const auto corner = std::min (r.getHeight() / 2.0f, 7.0f);
    g.setColour (isMouseOver() ? nui::ds::bg4 : nui::ds::bg3);
    g.fillRoundedRectangle (r, corner);
    g.setColour (nui::ds::lineStrong);
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);

    auto strip = r.reduced (8.0f, 0.0f);
    const auto dot = strip.removeFromLeft (6.0f);
    g.setColour (colour);
    g.fillEllipse (dot.withSizeKeepingCentre (6.0f, 6.0f));
    strip.removeFromLeft (6.0f);
    g.setColour (nui::ds::text0);
    g.setFont (nui::ds::font (12.0f, nui::ds::Weight::medium));
    g.drawText (label, strip, juce::Justification::centredLeft, false);
}

//==============================================================================
ModRingKnob::ModRingKnob (ZorbelProcessor& p, const juce::String& parameterId, const juce::String& caption,
                          juce::Colour a, int d)
    : processor (p), knob (p.apvts, parameterId, caption, a), accent (a), destination (d)
{
    addAndMakeVisible (knob);
    // The knob covers this component; its clicks come here too so that a
    // right-click on it reaches the clearing (off macOS Ctrl-click is no
    // popup-menu click).
    knob.addMouseListener (this, true);
    startTimer (250);
}

ModRingKnob::~ModRingKnob()
{
    knob.removeMouseListener (this);
}

// Raw values are in the parameter's own units: a choice comes back as its index, an amount as 30
// rather than 0.3. An unknown id reads as 0, which for a source means a free slot.
float ModRingKnob::slotValue (int slot, const char* suffix) const
{
    if (auto* v = processor.apvts.getRawParameterValue (zorbel::modroute::slotId (slot, suffix)))
        return v->load();
    return 0.0f;
}

int ModRingKnob::countAssignments() const
{
    int n = 0;
    for (int k = 1; k <= zorbel::modroute::slotCount; ++k)
        if ((int) slotValue (k, "Dst") == destination && (int) slotValue (k, "Src") != 0)
            ++n;
    return n;
}

void ModRingKnob::clearRoutes()
{
    using zorbel::modroute::slotId;
    for (int k = 1; k <= zorbel::modroute::slotCount; ++k)
    {
        // The source is not looked at, so a slot aimed here without a source is reset too, though
        // countAssignments leaves it out. The amount stays; a later drop into the slot writes its
        // own.
        if ((int) slotValue (k, "Dst") != destination)
            continue;
        nui::writePlainInGesture (processor.apvts, slotId (k, "Src"), 0.0f);
        nui::writePlainInGesture (processor.apvts, slotId (k, "Dst"), 0.0f);
    }
    repaint();
}

void ModRingKnob::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        clearRoutes();
}

void ModRingKnob::resized()
{
    knob.setBounds (getLocalBounds());
}

juce::Rectangle<float> ModRingKnob::ringBounds() const
{
    // The slider's bounds are relative to the knob, hence the shift; the extra 3.5 pixels put the
    // arcs just outside the slider.
    return knob.slider.getBounds().translated (knob.getX(), knob.getY()).toFloat().expanded (3.5f);
}

// Drawn over the children because the knob fills this component and would cover anything drawn in
// paint.
void ModRingKnob::paintOverChildren (juce::Graphics& g)
{
    const auto ring = ringBounds();
    const auto centre = ring.getCentre();
    const auto rx = std::max (ring.getWidth(), 0.0f) / 2.0f, ry = std::max (ring.getHeight(), 0.0f) / 2.0f;
    int n = 0;
    for (int k = 1; k <= zorbel::modroute::slotCount; ++k)
    {
        if ((int) slotValue (k, "Dst") != destination || (int) slotValue (k, "Src") == 0)
            continue;
        const auto a = slotValue (k, "Amt") / 100.0f;
        const auto start = 0.35f * (float) n - 2.4f;
        // Angles are radians clockwise from twelve o'clock. The first arc starts at -2.4 and the
        // next ones 0.35 further on each, counted by arcs drawn rather than by slot. An amount of
        // 50 sweeps 1.2, from -2.4 to -1.2; 100 would sweep 2.4 and is held at 2.2. Negative
        // amounts sweep the other way.
        const auto sweep = juce::jlimit (-2.2f, 2.2f, 2.4f * a);
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, rx, ry, 0.0f, start, start + sweep, true);
        g.setColour ((a >= 0.0f ? accent : nui::ds::warn).withAlpha ((juce::uint8) 0xe6));
        g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        ++n;
    }
    if (dragHover)
    {
        const auto r = getLocalBounds().toFloat();
        g.setColour (accent.withAlpha ((juce::uint8) 0x1f));
        g.fillRoundedRectangle (r, 7.0f);
        g.setColour (accent.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (r.reduced (0.5f), 7.0f, 1.0f);
    }
}

bool ModRingKnob::isInterestedInDragSource (const SourceDetails& details)
{
    return zorbel::modroute::isSourceDescription (details.description);
}

void ModRingKnob::itemDragEnter (const SourceDetails&)
{
    dragHover = true;
    repaint();
}

void ModRingKnob::itemDragExit (const SourceDetails&)
{
    dragHover = false;
    repaint();
}

void ModRingKnob::itemDropped (const SourceDetails& details)
{
    using zorbel::modroute::slotId;
    // A drop need not be followed by itemDragExit, so the highlight is cleared here as well.
    dragHover = false;
    const auto source = zorbel::modroute::sourceOf (details.description);
    for (int k = 1; k <= zorbel::modroute::slotCount; ++k)
    {
        // A slot is free when its source is 0, whatever its destination says. With every slot
        // taken, the loop ends and the drop changes nothing.
        if ((int) slotValue (k, "Src") != 0)
            continue;
        nui::writePlainInGesture (processor.apvts, slotId (k, "Src"), (float) source);
        nui::writePlainInGesture (processor.apvts, slotId (k, "Dst"), (float) destination);
        nui::writePlainInGesture (processor.apvts, slotId (k, "Amt"), zorbel::modroute::newRouteAmount);
        break;
    }
    repaint();
}

void ModRingKnob::timerCallback()
{
    const auto n = countAssignments();
    if (n != assignmentCount)
    {
        assignmentCount = n;
        repaint();
    }
}

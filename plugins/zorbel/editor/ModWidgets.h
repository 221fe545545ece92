#pragma once

#include "PluginProcessor.h"

#include "ui/ZovaKnob.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Modulation by drag and drop. The routes live only in the twelve matrix slot
// parameters ("mod<k>Src", "mod<k>Dst", "mod<k>Amt"): the chip drags a source
// index, the ring knob writes it into the first free slot and draws one arc
// per slot routed to its destination, so the Mod tab, automation and the
// engine always see the same matrix.
namespace zorbel::modroute
{
constexpr int slotCount = 12;
constexpr float newRouteAmount = 30.0f;
extern const juce::String descriptionPrefix; // "modsrc:"

juce::var describeSource (int source);
bool isSourceDescription (const juce::var& description);
// The decimal after the first ":" (its leading digits; 0 without any).
int sourceOf (const juce::var& description);
} // namespace zorbel::modroute

class ModSourceChip : public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    ModSourceChip (int source, juce::String label, juce::Colour colour);

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    int getSource() const noexcept { return source; }
    const juce::String& getLabel() const noexcept { return label; }

private:
    int source;
    juce::String label;
    juce::Colour colour;
};

class ModRingKnob : public juce::Component,
                    public juce::DragAndDropTarget,
                    public juce::Timer
{
public:
    ModRingKnob (ZorbelProcessor& processor, const juce::String& parameterId, const juce::String& caption,
                 juce::Colour accent, int destination);
    ~ModRingKnob() override;

    // Also hears the inner knob's clicks, which cover the whole ring knob:
    // a popup-menu click anywhere on it clears the destination's routes.
    void mouseDown (const juce::MouseEvent&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    void timerCallback() override;

    int countAssignments() const;
    // Resets source and destination of every slot aimed at this destination.
    void clearRoutes();

    int getDestination() const noexcept { return destination; }
    bool isDragHovering() const noexcept { return dragHover; }
    int getAssignmentCount() const noexcept { return assignmentCount; }
    nui::ZovaKnob& getKnob() noexcept { return knob; }

    // The rings' ellipse in this component's coordinates.
    juce::Rectangle<float> ringBounds() const;

private:
    float slotValue (int slot, const char* suffix) const;

    ZorbelProcessor& processor;
    nui::ZovaKnob knob;
    juce::Colour accent;
    int destination;
    bool dragHover = false;
    int assignmentCount = 0;
};

// The Instrument tab: the engine selector, the Pluck and Hammer controls and
// the import and capture drop zone.
#include "PluginEditor.h"

// Creates the Instrument tab's controls and routes engine choice into the parameter state. Labels,
// knobs, combos and toggles go into instComponents, while the engine buttons and the drop zone
// have owners of their own. The components added directly here start hidden, as addChildComponent
// does not show them. A click on an engine button passes its index to selectEngine, which writes
// the "engine" parameter.
void ZorbelEditor::buildInstTab()
{
    auto& list = instComponents;
    addLabel (list, "Engine", nui::ds::text2, 10.0f);
    for (int i = 0; i < engineShort.size(); ++i)
    {
        auto* b = engineButtons.add (new juce::TextButton (engineShort[i]));
        b->setClickingTogglesState (true);
        // The shared group id makes the buttons exclusive: turning one on turns its siblings off.
        b->setRadioGroupId (7801);
        b->getProperties().set ("ds.variant", "segment");
        b->setColour (juce::TextButton::textColourOffId, nui::ds::text1);
        b->setColour (juce::TextButton::textColourOnId, nui::ds::text0);
        // Tips are matched to names by index, so both arrays must keep the same order; a missing
        // tip reads as an empty string.
        b->setTooltip (engineTips[i]);
        b->onClick = [this, i] { selectEngine (i); };
        addChildComponent (b);
    }

    addLabel (list, "Pluck", nui::ds::text1, 10.0f);
    addKnob (list, "pkPos", "Pick position", accent);
    addKnob (list, "pkHard", "Pick hardness", accent);
    addKnob (list, "pkDamp", "String age", accent);
    addKnob (list, "pkBody", "Body size", accent);
    addCombo (list, "pkWood", choicesOf ("pkWood"), "Body wood: each renders a different body resonance into the convolver.");
    addKnob (list, "pkMute", "Palm mute", accent);
    addKnob (list, "pkStrum", "Strum", accent);

    addLabel (list, "Hammer", nui::ds::text1, 10.0f);
    addKnob (list, "hmHard", "Felt", accent);
    addKnob (list, "hmDetune", "String detune", accent);
    addKnob (list, "hmInharm", "Stiffness", accent);
    addKnob (list, "hmBoard", "Soundboard", accent);
    addKnob (list, "hmSym", "Sympathy", accent);
    addToggle (list, "hmPedal", "Sustain pedal", "Dampers stay off after note-off.");
    addToggle (list, "hmUna", "Una corda", "Soft pedal: wider, softer hammer contact.");

    addLabel (list, "Capture a note", nui::ds::text1, 10.0f);
    wavetableDropZone = std::make_unique<zorbel::WavetableDropZone> (processor, accent);
    addChildComponent (*wavetableDropZone);
}

void ZorbelEditor::selectEngine (int index)
{
    // The index itself is the value handed over, so the third button passes 2.0.
    nui::writePlainInGesture (processor.apvts, "engine", (float) index);
}

// The Instrument tab: the engine selector, the Pluck and Hammer controls and
// the import and capture drop zone.
#include "InstTab.h"

namespace zorbel
{
const juce::StringArray InstTab::engineShort { "Wavetable", "Pluck", "Hammer", "Sample" };
const juce::StringArray InstTab::engineTips {
    "Two mip-mapped wavetable oscillators, plus sub and noise.",
    "Extended Karplus-Strong string with a real body impulse: the guitar a wavetable can't build.",
    "Commuted-synthesis piano: detuned string pairs, inharmonicity and a soundboard.",
    "Multisampled zones built by Capture: the closest match to the original."
};

InstTab::InstTab (EditorHost& h, juce::Colour tabAccent) : TabPanel (h, tabAccent)
{
    addLabel ("Engine", nui::ds::text2, 10.0f);
    for (int i = 0; i < engineShort.size(); ++i)
    {
        auto* b = engineButtons.add (new juce::TextButton (engineShort[i]));
        b->setClickingTogglesState (true);
        b->setRadioGroupId (7801);
        b->getProperties().set ("ds.variant", "segment");
        b->setColour (juce::TextButton::textColourOffId, nui::ds::text1);
        b->setColour (juce::TextButton::textColourOnId, nui::ds::text0);
        b->setTooltip (engineTips[i]);
        b->onClick = [this, i] { selectEngine (i); };
        addChildComponent (b);
    }

    addLabel ("Pluck", nui::ds::text1, 10.0f);
    addKnob ("pkPos", "Pick position");
    addKnob ("pkHard", "Pick hardness");
    addKnob ("pkDamp", "String age");
    addKnob ("pkBody", "Body size");
    addCombo ("pkWood", choicesOf ("pkWood"), "Body wood: each renders a different body resonance into the convolver.");
    addKnob ("pkMute", "Palm mute");
    addKnob ("pkStrum", "Strum");

    addLabel ("Hammer", nui::ds::text1, 10.0f);
    addKnob ("hmHard", "Felt");
    addKnob ("hmDetune", "String detune");
    addKnob ("hmInharm", "Stiffness");
    addKnob ("hmBoard", "Soundboard");
    addKnob ("hmSym", "Sympathy");
    addToggle ("hmPedal", "Sustain pedal", "Dampers stay off after note-off.");
    addToggle ("hmUna", "Una corda", "Soft pedal: wider, softer hammer contact.");

    addLabel ("Capture a note", nui::ds::text1, 10.0f);
    wavetableDropZone = std::make_unique<WavetableDropZone> (processor, accent);
    addChildComponent (*wavetableDropZone);
}

void InstTab::selectEngine (int index)
{
    nui::writePlainInGesture (processor.apvts, "engine", (float) index);
}

void InstTab::refresh()
{
    const auto e = (int) raw ("engine");
    for (int i = 0; i < engineButtons.size(); ++i)
        engineButtons[i]->setToggleState (i == e, juce::dontSendNotification);
}

void InstTab::showTab (bool shown)
{
    setVisible (shown);
    showComponents (shown);
    for (auto* b : engineButtons)
        b->setVisible (shown);
    wavetableDropZone->setVisible (shown);
}

void InstTab::layoutContent (Rect content, std::vector<Card>& cards)
{
    coverContent (content);
    engineStripArea = {};
    if (components.size() < 18)
        return;
    const auto l = layoutInstTab (content);
    engineStripArea = l.engineStrip;
    cards.insert (cards.end(), l.cards.begin(), l.cards.end());

    const auto at = [this] (size_t i) { return components[i].get(); };
    place (at (0), l.engineCaption);
    for (int i = 0; i < engineButtons.size() && i < 4; ++i)
        place (engineButtons[i], l.engineButtons[(size_t) i]);
    for (size_t i : { 1u, 9u, 17u })
        place (at (i), {});
    place (at (6), l.wood);
    placeCells ({ at (2), at (3), at (4), at (5), at (7), at (8) }, l.pluckKnobs);
    placeCells ({ at (10), at (11), at (12), at (13), at (14) }, l.hammerKnobs);
    place (at (15), l.pedal);
    place (at (16), l.unaCorda);
    place (wavetableDropZone.get(), l.dropZone);
}

} // namespace zorbel

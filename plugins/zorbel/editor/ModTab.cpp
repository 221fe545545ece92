// The Mod tab's widgets, in the order the layout finds them by.
#include "ModTab.h"

namespace zorbel
{
ModTab::ModTab (EditorHost& h, juce::Colour tabAccent) : TabPanel (h, tabAccent)
{
    for (int e : { 3, 4 })
    {
        addLabel ("Envelope " + juce::String (e), nui::ds::text1, 10.0f);
        const auto id = "env" + juce::String (e);
        addKnob (id + "A", "Attack");
        addKnob (id + "D", "Decay");
        addKnob (id + "S", "Sustain");
        addKnob (id + "R", "Release");
    }

    const auto syncItems = choicesOf ("lfo1Sync");
    auto shapeItems = choicesOf ("lfo1Shape");
    // The box spells out the parameter's "Sample & hold".
    shapeItems.set (4, "Sample and hold");
    for (int n = 1; n <= 4; ++n)
    {
        const auto id = "lfo" + juce::String (n);
        addLabel ("LFO " + juce::String (n), nui::ds::text1, 10.0f);
        addKnob (id + "Rate", "Rate");
        addCombo (id + "Sync", syncItems, "Free runs at the rate knob. Note values lock to the host tempo.");
        addCombo (id + "Shape", shapeItems, "LFO shape.");
    }

    addLabel ("Macros", nui::ds::text1, 10.0f);
    addKnob ("macro1", "Macro 1");
    addKnob ("macro2", "Macro 2");

    addLabel ("Mod matrix", nui::ds::text1, 10.0f);
    const auto sources = choicesOf ("mod1Src");
    const auto destinations = choicesOf ("mod1Dst");
    for (int n = 1; n <= 12; ++n)
    {
        const auto id = "mod" + juce::String (n);
        addCombo (id + "Src", sources, "Modulation source.");
        addCombo (id + "Dst", destinations, "Modulation destination.");

        auto slider = std::make_unique<juce::Slider>();
        slider->setSliderStyle (juce::Slider::LinearBar);
        slider->getProperties().set ("ds.bipolar", true);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 44, 20);
        slider->setTooltip ("Modulation amount. Double-click to reset.");
        slider->setTitle ("Route " + juce::String (n) + " amount");
        addChildComponent (*slider);
        attachSlider (id + "Amt", *slider);
        // Double-click and Alt-click go back to 0, the centre of the range,
        // in place of the parameter default the attachment set.
        slider->setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
        components.push_back (std::move (slider));
    }

    env3Curve = std::make_unique<AdsrCurve> (processor, 3, accent);
    env4Curve = std::make_unique<AdsrCurve> (processor, 4, accent);
    addChildComponent (*env3Curve);
    addChildComponent (*env4Curve);
    for (int k = 0; k < 4; ++k)
    {
        lfoScopes[(size_t) k] = std::make_unique<LfoScope> (processor, k + 1, accent);
        addChildComponent (*lfoScopes[(size_t) k]);
    }
}

AdsrCurve* ModTab::getEnvelopeCurve (int envelope) const noexcept
{
    switch (envelope)
    {
        case 3: return env3Curve.get();
        case 4: return env4Curve.get();
        default: return nullptr;
    }
}

void ModTab::showTab (bool shown)
{
    setVisible (shown);
    showComponents (shown);
    env3Curve->setVisible (shown);
    env4Curve->setVisible (shown);
    for (auto& scope : lfoScopes)
        scope->setVisible (shown);
}

void ModTab::layoutContent (Rect content, std::vector<Card>& cards)
{
    coverContent (content);
    if (components.size() < 66)
        return;
    const auto l = layoutModTab (content);
    matrixArea = local (l.matrix);
    cards.insert (cards.end(), l.cards.begin(), l.cards.end());

    const auto at = [this] (size_t i) { return components[i].get(); };
    for (size_t i : { 0u, 5u, 26u, 29u })
        place (at (i), {});
    place (env3Curve.get(), l.env3Curve);
    place (env4Curve.get(), l.env4Curve);
    placeCells ({ at (1), at (2), at (3), at (4) }, l.env3Knobs);
    placeCells ({ at (6), at (7), at (8), at (9) }, l.env4Knobs);
    for (size_t k = 0; k < 4; ++k)
    {
        const auto& row = l.lfoRows[k];
        const auto b = 10 + 4 * k;
        place (at (b), row.caption);
        place (lfoScopes[k].get(), row.scope);
        place (at (b + 1), row.rate);
        place (at (b + 2), row.sync);
        place (at (b + 3), row.shape);
    }
    placeCells ({ at (27), at (28) }, l.macroKnobs);
    for (size_t k = 0; k < 12; ++k)
    {
        const auto& slot = l.slots[k];
        place (at (30 + 3 * k), slot.source);
        place (at (31 + 3 * k), slot.destination);
        place (at (32 + 3 * k), slot.amount);
    }
}

void ModTab::paint (juce::Graphics& g)
{
    if (matrixArea.isEmpty())
        return;
    const auto& m = matrixArea;
    g.setColour (nui::ds::text2);
    g.setFont (nui::ds::font (12.0f, nui::ds::Weight::regular));
    g.drawText ("Or drag a source chip onto a ringed knob on the Synth tab", m.getX() + 16, m.getY() + 2,
                m.getWidth() - 32, 34, juce::Justification::centredRight, true);
}
} // namespace zorbel

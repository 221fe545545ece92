// The Mod tab: envelopes 3 and 4, the four LFOs, the second pair of macro
// knobs and the twelve matrix slots, in the order the layout finds them by.
#include "PluginEditor.h"

void ZorbelEditor::buildModTab()
{
    auto& list = modComponents;
    for (int e : { 3, 4 })
    {
        addLabel (list, "Envelope " + juce::String (e), nui::ds::text1, 10.0f);
        const auto id = "env" + juce::String (e);
        addKnob (list, id + "A", "Attack", accent);
        addKnob (list, id + "D", "Decay", accent);
        addKnob (list, id + "S", "Sustain", accent);
        addKnob (list, id + "R", "Release", accent);
    }

    const auto syncItems = choicesOf ("lfo1Sync");
    auto shapeItems = choicesOf ("lfo1Shape");
    // The box spells out the parameter's "Sample & hold".
    shapeItems.set (4, "Sample and hold");
    for (int n = 1; n <= 4; ++n)
    {
        const auto id = "lfo" + juce::String (n);
        addLabel (list, "LFO " + juce::String (n), nui::ds::text1, 10.0f);
        addKnob (list, id + "Rate", "Rate", accent);
        addCombo (list, id + "Sync", syncItems, "Free runs at the rate knob. Note values lock to the host tempo.");
        addCombo (list, id + "Shape", shapeItems, "LFO shape.");
    }

    addLabel (list, "Macros", nui::ds::text1, 10.0f);
    addKnob (list, "macro1", "Macro 1", accent);
    addKnob (list, "macro2", "Macro 2", accent);

    addLabel (list, "Mod matrix", nui::ds::text1, 10.0f);
    const auto sources = choicesOf ("mod1Src");
    const auto destinations = choicesOf ("mod1Dst");
    for (int n = 1; n <= 12; ++n)
    {
        const auto id = "mod" + juce::String (n);
        addCombo (list, id + "Src", sources, "Modulation source.");
        addCombo (list, id + "Dst", destinations, "Modulation destination.");

        auto slider = std::make_unique<juce::Slider>();
        slider->setSliderStyle (juce::Slider::LinearBar);
        slider->getProperties().set ("ds.bipolar", true);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 44, 20);
        slider->setTooltip ("Modulation amount. Double-click to reset.");
        slider->setTitle ("Route " + juce::String (n) + " amount");
        addChildComponent (*slider);
        sliderAttachments.push_back (std::make_unique<SliderAttachment> (processor.apvts, id + "Amt", *slider));
        // Double-click and Alt-click go back to 0, the centre of the range,
        // in place of the parameter default the attachment set.
        slider->setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
        list.push_back (std::move (slider));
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

#pragma once

#include "Displays.h"
#include "ModWidgets.h"
#include "TabPanel.h"

#include <array>

namespace zorbel
{
// The Synth tab: two wavetable oscillators, sub and noise, the filter, the
// amp and filter envelopes, the voice and the modulation chips. Under another
// engine the wavetable-only widgets hide and a pointer to the Instrument tab
// shows in their place.
class SynthTab : public TabPanel
{
public:
    SynthTab (EditorHost&, juce::Colour accent);

    void showTab (bool shown) override;
    void layoutContent (Rect content, std::vector<Card>& cards) override;
    void paint (juce::Graphics&) override;
    // The timer's work: the sub readout follows the played note.
    void refresh();

    // The engine the widgets were last shown for (0: wavetable).
    int getShownEngine() const noexcept { return shownEngine; }

    const std::vector<std::unique_ptr<ModRingKnob>>& getRingKnobs() const noexcept { return ringKnobs; }
    const std::vector<std::unique_ptr<ModSourceChip>>& getModSourceChips() const noexcept { return modSourceChips; }
    const std::vector<juce::Component*>& getWavetableComponents() const noexcept { return wavetableComponents; }
    juce::TextButton& getOpenInstrumentTabButton() noexcept { return openInstrumentTabButton; }
    nui::ZovaKnob* getMacroKnob (int i) const noexcept { return i == 0 ? macro1Knob : macro2Knob; }
    WaveView* getWaveView (int i) const noexcept { return (i == 0 ? waveViewA : waveViewB).get(); }
    AdsrCurve* getEnvelopeCurve (int envelope) const noexcept;
    juce::Label& getSubReadoutLabel() noexcept { return *subReadoutLabel; }

private:
    juce::TextButton openInstrumentTabButton { "Open the Instrument tab" };
    std::vector<std::unique_ptr<ModRingKnob>> ringKnobs;
    std::vector<std::unique_ptr<ModSourceChip>> modSourceChips;
    std::unique_ptr<WaveView> waveViewA, waveViewB;
    std::unique_ptr<AdsrCurve> env1Curve, env2Curve;
    std::vector<juce::Component*> wavetableComponents;
    juce::Label* subReadoutLabel = nullptr;
    nui::ZovaKnob* macro1Knob = nullptr;
    nui::ZovaKnob* macro2Knob = nullptr;
    Rect oscAArea, oscBArea, subNoiseArea; // local
    int shownEngine = -1;
};
} // namespace zorbel

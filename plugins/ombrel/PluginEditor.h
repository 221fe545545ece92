#pragma once

#include "PitchGraph.h"
#include "PluginProcessor.h"
#include "TunerReadout.h"

#include "common/EffectEditor.h"

#include <memory>
#include <utility>
#include <vector>

// The pitch corrector's editor: Simple (the "Tune" dial, Auto key, Hard tune,
// Live, the two spectra, the tuner and the pitch graph), Pro with knobs (key,
// scale, the macro buttons, four knob sections, tuner, spectrum and levels)
// and Pro with the pitch graph in place of the knobs; a Custom scale adds the
// note row.
class OmbrelLiteEditor : public quorvi::EffectEditor
{
public:
    static constexpr int numKnobs = 11, timerMs = 125;

    explicit OmbrelLiteEditor (OmbrelLiteProcessor&);

    void refreshSnapButton();

    // The button actions.
    void applyAuto();
    void applyHardTune();
    void cycleSnapOffset();

    // The "Tune" windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();
    // What Hard tune writes, in order (id, plain value).
    static const std::vector<std::pair<const char*, float>>& hardTuneSetting();
    // The snap offset (ms) that follows `current` in the Snap button's cycle.
    static int nextSnapOffset (int current);
    // The Custom row's labels: semitones above the key.
    static const juce::StringArray& degreeNames();

    // Read access for the host tools and tests.
    bool isGraphView() const noexcept { return graphView; }
    bool isCustomScale() const noexcept { return customScale; }
    juce::TextButton& noteButton (int index) const { return *noteButtons[index]; }
    nui::MacroButton& getAutoKeyButton() const noexcept { return *autoKeyButton; }
    nui::MacroButton& getHardTuneButton() const noexcept { return *hardTuneButton; }
    nui::MacroButton& getSnapButton() const noexcept { return *snapButton; }
    nui::MacroButton& getLiveButton() const noexcept { return *liveButton; }
    nui::MacroButton& getMidiButton() const noexcept { return *midiButton; }
    nui::MacroButton& getGraphButton() const noexcept { return *graphButton; }
    TunerReadout& getTuner() const noexcept { return *tuner; }
    omb::PitchGraph& getPitchGraph() const noexcept { return *pitchGraph; }
    nui::SpectrumView& getDrySpectrum() const noexcept { return *drySpectrum; }
    nui::SpectrumView& getTuneSpectrum() const noexcept { return *tuneSpectrum; }
    Selector& keySelector() noexcept { return keyField; }
    Selector& scaleSelector() noexcept { return scaleField; }
    juce::Label& getNotesLabel() noexcept { return notesLabel; }

private:
    void showView (bool simple) override;
    juce::String heroCaption() override;
    void refreshReadouts() override;
    void refreshLiveCaption();
    void refreshAutoKeyCaption();
    quorvi::layout::Result layOut (const quorvi::layout::Input& frame) override;
    float raw (const char* id) const;
    int latencyMs() const;
    bool scaleShowsCustom() const;

    OmbrelLiteProcessor& processor;
    Selector keyField, scaleField;
    juce::Label notesLabel;
    juce::OwnedArray<juce::TextButton> noteButtons;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> noteAttachments;
    std::unique_ptr<nui::MacroButton> autoKeyButton, hardTuneButton, snapButton, liveButton, midiButton, graphButton;
    std::unique_ptr<TunerReadout> tuner;
    std::unique_ptr<omb::PitchGraph> pitchGraph;
    std::unique_ptr<nui::SpectrumView> drySpectrum, tuneSpectrum;
    bool graphView = false, customScale = false;
    juce::String lastLiveCaption, lastAutoKeyCaption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrelLiteEditor)
};

#pragma once

#include "PitchGraph.h"
#include "PluginProcessor.h"
#include "TunerReadout.h"

#include "ui/Buttons.h"
#include "ui/EditorShell.h"
#include "ui/HeroDial.h"
#include "ui/LevelMeter.h"
#include "ui/PresetBrowser.h"
#include "ui/SpectrumView.h"
#include "ui/ZovaKnob.h"
#include "ui/ZovaLookAndFeel.h"

#include <memory>
#include <utility>
#include <vector>

// The pitch corrector's editor: Simple (the "Tune" dial, Auto key, Hard tune,
// Live, the two spectra, the tuner and the pitch graph), Pro with knobs (key,
// scale, the macro buttons, four knob sections, tuner, spectrum and levels)
// and Pro with the pitch graph in place of the knobs; a Custom scale adds the
// note row.
class OmbrelLiteEditor : public nui::FittedEditor,
                         private juce::Timer
{
public:
    struct Section
    {
        juce::String title;
        int first = 0;
        int count = 0;
    };

    static constexpr int numKnobs = 11;
    static constexpr int timerMs = 125;

    explicit OmbrelLiteEditor (OmbrelLiteProcessor&);
    ~OmbrelLiteEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void applyMode();
    void refreshHeroCaption();
    void refreshLiveCaption();
    void refreshAutoKeyCaption();
    void refreshSnapButton();

    // The button actions.
    void applyAuto();
    void applyHardTune();
    void cycleSnapOffset();

    // One 125 ms tick (the timer runs it; tests call it directly).
    void timerCallback() override;

    // The "Tune" windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();
    // What Hard tune writes, in order (id, plain value).
    static const std::vector<std::pair<const char*, float>>& hardTuneSetting();
    // The snap offset (ms) that follows `current` in the Snap button's cycle.
    static int nextSnapOffset (int current);
    // The Custom row's labels: semitones above the key.
    static const juce::StringArray& degreeNames();

    // Read access for the host tools and tests.
    bool isSimpleView() const noexcept { return simpleView; }
    bool isGraphView() const noexcept { return graphView; }
    bool isCustomScale() const noexcept { return customScale; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<juce::Rectangle<int>>& getSectionBounds() const noexcept { return sectionBounds; }
    const nui::chrome::Shell& getShell() const noexcept { return shell; }
    nui::ZovaKnob& knob (int index) const { return *knobs[index]; }
    juce::TextButton& noteButton (int index) const { return *noteButtons[index]; }
    nui::HeroDial& getHeroDial() const noexcept { return *heroDial; }
    nui::PresetBrowser& getPresetBrowser() const noexcept { return *presetBrowser; }
    nui::ModeToggle& getModeToggle() const noexcept { return *modeToggle; }
    nui::AbControls& getCompareStrip() const noexcept { return *abControls; }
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
    nui::LevelsCard& getLevels() const noexcept { return *levels; }
    nui::BypassVeil& getBypassVeil() const noexcept { return *bypassVeil; }
    juce::ComboBox& getKeyBox() noexcept { return keyBox; }
    juce::ComboBox& getScaleBox() noexcept { return scaleBox; }
    juce::Label& getKeyLabel() noexcept { return keyLabel; }
    juce::Label& getScaleLabel() noexcept { return scaleLabel; }
    juce::Label& getNotesLabel() noexcept { return notesLabel; }

private:
    void recentreHeroDial();
    float raw (const char* id) const;
    int latencyMs() const;
    bool scaleShowsCustom() const;

    OmbrelLiteProcessor& processor;
    juce::Colour accent;
    nui::ZovaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltips;
    std::unique_ptr<nui::PresetBrowser> presetBrowser;
    std::unique_ptr<nui::ModeToggle> modeToggle;
    std::unique_ptr<nui::AbControls> abControls;
    juce::OwnedArray<nui::ZovaKnob> knobs;
    std::vector<Section> sections;
    juce::Label keyLabel, scaleLabel, notesLabel;
    juce::ComboBox keyBox, scaleBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> keyAttachment, scaleAttachment;
    juce::OwnedArray<juce::TextButton> noteButtons;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> noteAttachments;
    std::unique_ptr<nui::HeroDial> heroDial;
    std::unique_ptr<nui::MacroButton> autoKeyButton, hardTuneButton, snapButton, liveButton, midiButton, graphButton;
    std::unique_ptr<TunerReadout> tuner;
    std::unique_ptr<omb::PitchGraph> pitchGraph;
    std::unique_ptr<nui::SpectrumView> drySpectrum, tuneSpectrum;
    std::unique_ptr<nui::LevelsCard> levels;
    std::unique_ptr<nui::BypassVeil> bypassVeil;
    bool simpleView = true;
    bool graphView = false, customScale = false;
    juce::String lastLiveCaption, lastAutoKeyCaption;
    nui::chrome::Shell shell;
    std::vector<juce::Rectangle<int>> sectionBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrelLiteEditor)
};

#pragma once

#include "PluginProcessor.h"

#include "ui/Buttons.h"
#include "ui/EditorShell.h"
#include "ui/HeroDial.h"
#include "ui/LevelMeter.h"
#include "ui/PresetBrowser.h"
#include "ui/SpectrumView.h"
#include "ui/ZovaKnob.h"
#include "ui/ZovaLookAndFeel.h"

#include <memory>
#include <vector>

class CaddockEditor : public nui::FittedEditor,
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
    static constexpr int timerMs = 83;

    explicit CaddockEditor (CaddockProcessor&);
    ~CaddockEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void applyMode();
    void refreshThrowCaption();
    void refreshFreeze();
    // Centres every hero-dial window on its target's value and re-derives the
    // dial (when the editor opens and after every preset).
    void afterPreset();

    // The hero dial's windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();
    // Copies the n newest samples of the engine's display ring, oldest first.
    static void copyNewest (const caddock::Engine& engine, float* dst, int n) noexcept;

    // Read access for the host tools and tests.
    bool isSimpleView() const noexcept { return simpleMode; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<juce::Rectangle<int>>& getSectionRects() const noexcept { return sectionRects; }
    const nui::chrome::Shell& getShell() const noexcept { return shell; }
    nui::ZovaKnob& knob (int index) const { return *static_cast<nui::ZovaKnob*> (knobs[index]); }
    nui::HeroDial& heroDial() const noexcept { return *hero; }
    nui::MacroButton& freeze() const noexcept { return *freezeButton; }
    nui::PresetBrowser& presets() const noexcept { return *presetBrowser; }
    nui::ModeToggle& mode() const noexcept { return *modeToggle; }
    nui::AbControls& compareStrip() const noexcept { return *abControls; }
    nui::SpectrumView& spectrumView() const noexcept { return *spectrum; }
    nui::GrTraceView& traceView() const noexcept { return *grTrace; }
    nui::LevelsCard& levelsCard() const noexcept { return *levels; }
    nui::BypassVeil& bypassVeil() const noexcept { return *veil; }
    juce::Label& syncCaption() noexcept { return syncLabel; }
    juce::ComboBox& syncChoice() noexcept { return syncBox; }

private:
    void timerCallback() override;

    CaddockProcessor& processor;
    juce::Colour accent;
    nui::ZovaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<nui::PresetBrowser> presetBrowser;
    std::unique_ptr<nui::ModeToggle> modeToggle;
    std::unique_ptr<nui::AbControls> abControls;
    juce::OwnedArray<juce::Component> knobs;
    std::vector<Section> sections;
    std::unique_ptr<nui::HeroDial> hero;
    std::unique_ptr<nui::MacroButton> freezeButton;
    juce::Label syncLabel;
    juce::ComboBox syncBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> syncAttachment;
    std::unique_ptr<nui::SpectrumView> spectrum;
    std::unique_ptr<nui::GrTraceView> grTrace;
    std::unique_ptr<nui::LevelsCard> levels;
    std::unique_ptr<nui::BypassVeil> veil;
    bool simpleMode = true;
    bool freezeShown = false;
    nui::chrome::Shell shell;
    std::vector<juce::Rectangle<int>> sectionRects;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaddockEditor)
};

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

#include <functional>
#include <memory>
#include <vector>

// The beat and 808 finisher's editor: Simple (the "Sauce" dial, "Make it hit",
// "808 solo" and the hit-shape trace) and Pro (twelve knobs in four sections,
// the selectors, hit packs, trace and levels).
class SorvaneEditor : public nui::FittedEditor,
                      private juce::Timer
{
public:
    struct Section
    {
        juce::String title;
        int first = 0;
        int count = 0;
    };

    static constexpr int numKnobs = 12;
    static constexpr int timerMs = 125;

    explicit SorvaneEditor (SorvaneProcessor&);
    ~SorvaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    void applyMode();
    void refreshSauceCaption();
    void refreshSubReadout();

    // The "Hit pack" button's click: the menu, shown asynchronously.
    void showHitPacks();
    // What the menu runs when it closes: applies pack result - 1 of `packs`
    // while this editor still exists, nothing once it is gone or for 0.
    std::function<void (int)> hitPackCallback (std::vector<const nui::Preset*> packs);

    // The "Sauce" windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();

    // Read access for the host tools and tests.
    bool isSimpleView() const noexcept { return simpleView; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<juce::Rectangle<int>>& getSectionBounds() const noexcept { return sectionBounds; }
    const nui::chrome::Shell& getShell() const noexcept { return shell; }
    nui::ZovaKnob& knob (int index) const { return *knobs[index]; }
    nui::HeroDial& getHeroDial() const noexcept { return *heroDial; }
    nui::PresetBrowser& getPresetBrowser() const noexcept { return *presetBrowser; }
    nui::ModeToggle& getModeToggle() const noexcept { return *modeToggle; }
    nui::AbControls& getCompareStrip() const noexcept { return *abControls; }
    nui::MacroButton& getHitButton() const noexcept { return *hitButton; }
    nui::MacroButton& getHitPacksButton() const noexcept { return *hitPacksButton; }
    nui::MacroButton& getSubSoloButton() const noexcept { return *subSoloButton; }
    nui::GrTraceView& getTrace() const noexcept { return *grTrace; }
    nui::LevelsCard& getLevels() const noexcept { return *levels; }
    nui::BypassVeil& getBypassVeil() const noexcept { return *bypassVeil; }
    juce::ComboBox& getSatBox() noexcept { return satBox; }
    juce::ComboBox& getSyncBox() noexcept { return syncBox; }
    juce::Label& getSatLabel() noexcept { return satLabel; }
    juce::Label& getSyncLabel() noexcept { return syncLabel; }

private:
    void timerCallback() override;
    void applyHitPack (const std::vector<const nui::Preset*>& packs, int result);
    void recentreHeroDial();

    SorvaneProcessor& processor;
    juce::Colour accent;
    nui::ZovaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltips;
    std::unique_ptr<nui::PresetBrowser> presetBrowser;
    std::unique_ptr<nui::ModeToggle> modeToggle;
    std::unique_ptr<nui::AbControls> abControls;
    juce::OwnedArray<nui::ZovaKnob> knobs;
    std::vector<Section> sections;
    std::unique_ptr<nui::HeroDial> heroDial;
    std::unique_ptr<nui::MacroButton> hitButton, hitPacksButton, subSoloButton;
    juce::Label satLabel, syncLabel;
    juce::ComboBox satBox, syncBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> satAttachment, syncAttachment;
    std::unique_ptr<nui::GrTraceView> grTrace;
    std::unique_ptr<nui::LevelsCard> levels;
    std::unique_ptr<nui::BypassVeil> bypassVeil;
    bool simpleView = true;
    juce::String lastSubCaption;
    nui::chrome::Shell shell;
    std::vector<juce::Rectangle<int>> sectionBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneEditor)
};

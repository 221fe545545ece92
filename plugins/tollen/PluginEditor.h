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

// Quorvi Tollen's editor: a Simple view around the "Tollen" dial with its live
// air caption and the air-pack button, and a Pro view with every sound knob,
// the voicing, the spectrum, the gain-reduction traces and the meters.
class QuorviTollenEditor : public nui::FittedEditor,
                           private juce::Timer
{
public:
    struct Section
    {
        juce::String title;
        int first = 0;
        int count = 0;
    };

    using AirPackList = std::vector<const nui::Preset*>;

    static constexpr int numKnobs = 9;
    static constexpr int timerMs = 100;
    static constexpr int loadedFlashMs = 1800;
    static constexpr int noPacksFlashMs = 2200;

    explicit QuorviTollenEditor (QuorviTollenProcessor&);
    ~QuorviTollenEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void applyMode();
    void refreshPhraseAirCaption();
    // Opens the air-pack menu at the button, or says there are none.
    void showAirPacks();
    void showAirPacks (const AirPackList& packs);
    // The menu: a header, then one item per pack (id = index + 1).
    static juce::PopupMenu buildAirPackMenu (const AirPackList& packs);
    // What the menu's choice does: 0 (dismissed) or an id outside the list
    // changes nothing.
    void applyAirPack (const AirPackList& packs, int chosenId);
    // Centres every hero-dial window on its target's value, then re-derives
    // the dial (after presets, air packs and when the editor opens).
    void recentreHeroDial();

    // The hero dial's windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();

    // Read access for the host tools and tests.
    bool isSimpleView() const noexcept { return simpleMode; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<juce::Rectangle<int>>& getSectionRects() const noexcept { return sectionRects; }
    const nui::chrome::Shell& getShell() const noexcept { return shell; }

    nui::ZovaKnob& knob (int index) const;
    nui::HeroDial& heroDial() const noexcept { return *hero; }
    nui::PresetBrowser& presetBrowserView() const noexcept { return *presetBrowser; }
    nui::ModeToggle& modeToggleView() const noexcept { return *modeToggle; }
    nui::AbControls& compareStrip() const noexcept { return *abControls; }
    nui::MacroButton& airPackButtonView() const noexcept { return *airPackButton; }
    nui::SpectrumView& spectrumView() const noexcept { return *spectrum; }
    nui::GrTraceView& traceView() const noexcept { return *grTrace; }
    nui::LevelsCard& levelsCard() const noexcept { return *levels; }
    nui::BypassVeil& bypassVeil() const noexcept { return *veil; }
    juce::ComboBox& voicingBoxView() noexcept { return voicingBox; }
    juce::Label& voicingLabelView() noexcept { return voicingLabel; }

private:
    void timerCallback() override;

    QuorviTollenProcessor& processor;
    juce::Colour accent;
    nui::ZovaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<nui::PresetBrowser> presetBrowser;
    std::unique_ptr<nui::ModeToggle> modeToggle;
    std::unique_ptr<nui::AbControls> abControls;
    juce::OwnedArray<juce::Component> knobs;
    std::vector<Section> sections;
    std::unique_ptr<nui::MacroButton> airPackButton;
    juce::Label voicingLabel;
    juce::ComboBox voicingBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> voicingAttachment;
    std::unique_ptr<nui::HeroDial> hero;
    std::unique_ptr<nui::SpectrumView> spectrum;
    std::unique_ptr<nui::GrTraceView> grTrace;
    std::unique_ptr<nui::LevelsCard> levels;
    std::unique_ptr<nui::BypassVeil> veil;
    bool simpleMode = true;
    nui::chrome::Shell shell;
    std::vector<juce::Rectangle<int>> sectionRects;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorviTollenEditor)
};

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

#include <atomic>
#include <memory>
#include <vector>

namespace bkw
{
// Copies the newest n samples of a display ring of Engine::displaySize slots
// into dst, oldest first, ending just before writeIndex.
void copyLatest (const std::atomic<float>* ring, juce::uint32 writeIndex, float* dst, int n) noexcept;
} // namespace bkw

class BrackwellEditor : public nui::FittedEditor,
                        private juce::Timer
{
public:
    struct Section
    {
        juce::String title;
        int firstKnob = 0;
        int knobCount = 0;
    };

    static constexpr int numKnobs = 13;
    static constexpr int timerMs = 83;

    explicit BrackwellEditor (BrackwellProcessor&);
    ~BrackwellEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void applyMode();
    void setRepairOpen (bool open);
    void refreshHeroCaption();
    // Listens to what the engine measured and dials in a repair (the Auto fix button).
    void applyAuto();
    // The Details button's click.
    void toggleDetails();
    // Centres every hero-dial window on its target's value (after presets,
    // Auto fix and when the editor opens).
    void recentreHeroDial();

    // Read access for the host tools and tests.
    bool isSimpleView() const noexcept { return simpleView; }
    bool areDetailsShown() const noexcept { return detailsShown; }
    bool isRepairOpen() const noexcept { return repairOpen; }
    const juce::String& getAutoFixMessage() const noexcept { return autoFixMessage; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<juce::Rectangle<int>>& getSectionAreas() const noexcept { return sectionAreas; }
    const std::vector<int>& getSectionAreaIndex() const noexcept { return sectionAreaIndex; }
    const nui::chrome::Shell& getShell() const noexcept { return shell; }

    nui::ZovaKnob& knob (int index) const { return *knobs[index]; }
    nui::HeroDial& heroDial() const noexcept { return *hero; }
    nui::PresetBrowser& presetBrowser() const noexcept { return *browser; }
    nui::ModeToggle& modeToggle() const noexcept { return *toggle; }
    nui::AbControls& compareStrip() const noexcept { return *strip; }
    nui::MacroButton& autoFixButton() const noexcept { return *autoFix; }
    nui::MacroButton& detailsButton() const noexcept { return *details; }
    nui::MacroButton& cellFxButton() const noexcept { return *cellFx; }
    nui::MacroButton& repairButton() const noexcept { return *repair; }
    nui::SpectrumView& spectrumView() const noexcept { return *spectrum; }
    nui::GrTraceView& traceView() const noexcept { return *trace; }
    nui::LevelsCard& levelsCard() const noexcept { return *levels; }
    nui::BypassVeil& bypassVeil() const noexcept { return *veil; }
    juce::ComboBox& recordedOnBox() noexcept { return recordedOn; }
    juce::ComboBox& emulateMicBox() noexcept { return emulateMic; }
    juce::Label& recordedOnLabel() noexcept { return recordedOnCaption; }
    juce::Label& emulateMicLabel() noexcept { return emulateMicCaption; }

    // The hero dial's windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();

private:
    void timerCallback() override;
    void setAutoFixMessage (const juce::String& message);
    float reading (const std::atomic<float>& value) const noexcept;

    BrackwellProcessor& processor;
    juce::Colour accent;
    nui::ZovaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<nui::PresetBrowser> browser;
    std::unique_ptr<nui::ModeToggle> toggle;
    std::unique_ptr<nui::AbControls> strip;
    juce::Label recordedOnCaption, emulateMicCaption;
    juce::ComboBox recordedOn, emulateMic;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> recordedOnAttachment, emulateMicAttachment;
    juce::OwnedArray<nui::ZovaKnob> knobs;
    std::vector<Section> sections;
    std::unique_ptr<nui::HeroDial> hero;
    std::unique_ptr<nui::MacroButton> autoFix, details, cellFx, repair;
    std::unique_ptr<nui::SpectrumView> spectrum;
    std::unique_ptr<nui::GrTraceView> trace;
    std::unique_ptr<nui::LevelsCard> levels;
    std::unique_ptr<nui::BypassVeil> veil;
    bool simpleView = true;
    bool detailsShown = false;
    bool repairOpen = false;
    juce::String autoFixMessage;
    juce::uint32 autoFixTime = 0;
    nui::chrome::Shell shell;
    std::vector<juce::Rectangle<int>> sectionAreas;
    std::vector<int> sectionAreaIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrackwellEditor)
};

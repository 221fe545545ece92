#pragma once

#include "common/EffectLayout.h"
#include "common/EffectProcessor.h"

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

namespace quorvi
{
// The editor skeleton of the effect plug-ins: the header (title, preset
// browser, Simple/Pro toggle), the compare strip with its loudness readout,
// the hero dial, the knob sections, the levels card, the bypass veil and its
// B key, and the refresh timer. A product adds its own panels between
// addKnobs and finishOpening, shows them in showView and places them in
// layOut, and refreshes its captions in refreshReadouts.
class EffectEditor : public nui::FittedEditor,
                     protected juce::Timer
{
public:
    struct Section
    {
        juce::String title;
        int first = 0;
        int count = 0;
    };

    // Knob k shows parameter `id` under `caption`.
    struct Knob
    {
        const char* id;
        const char* caption;
    };

    // A selector with its field caption, bound to a choice parameter.
    struct Selector
    {
        juce::Label label;
        juce::ComboBox box;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    };

    // Where the compare strip's readout reads the engine's meters.
    struct Meters
    {
        std::function<float()> lufs, truePeak, correlation;
    };

    ~EffectEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // Shows what the present view holds, then the product's own widgets.
    void applyMode();
    // Centres every hero-dial window on its target's value and re-derives the
    // dial (when the editor opens and after every preset).
    void recentreHeroDial();
    // Writes the product's live line under the hero dial (Simple view only).
    void refreshHeroCaption();
    // One tick of the refresh timer (tests call it directly).
    void timerCallback() final;

    // Read access for the host tools and tests.
    bool isSimpleView() const noexcept { return simpleView; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<juce::Rectangle<int>>& getSectionAreas() const noexcept { return sectionAreas; }
    const std::vector<int>& getSectionAreaIndex() const noexcept { return sectionAreaIndex; }
    const nui::chrome::Shell& getShell() const noexcept { return shell; }
    nui::ZovaKnob& knob (int index) const { return *knobs[index]; }
    nui::HeroDial& heroDial() const noexcept { return *hero; }
    nui::PresetBrowser& presetBrowser() const noexcept { return *browser; }
    nui::ModeToggle& modeToggle() const noexcept { return *toggle; }
    nui::AbControls& compareStrip() const noexcept { return *strip; }
    nui::LevelsCard& levelsCard() const noexcept { return *levels; }
    nui::GrTraceView& traceView() const noexcept { return *trace; }
    nui::SpectrumView& spectrumView() const noexcept { return *spectrum; }
    nui::BypassVeil& bypassVeil() const noexcept { return *veil; }

protected:
    // Builds the header: the preset browser (`title` names the product's
    // presets and heads the window) and the Simple/Pro toggle.
    EffectEditor (EffectProcessor& processor, const juce::String& title, const juce::String& tagline, juce::Colour accent,
                  std::vector<nui::Preset> presets);

    // The build steps a product calls, in its own order.
    void addKnobs (const std::vector<Knob>& table, std::vector<Section> knobSections);
    // The compare strip: A/B, Match, the monitor choice and, with `hq`, HQ.
    void addCompareStrip (bool hq, Meters meters);
    void addHeroDial (const juce::String& title, const juce::String& subtitle, std::vector<nui::HeroDial::Mapping> mappings);
    void addLevels (std::function<float()> inputPeak, std::function<float()> outputPeak);
    // The trace of what the engine takes away (or adds), under its title.
    nui::GrTraceView& addTrace (const juce::String& traceTitle);
    // The spectrum in the accent, of what `source` copies (the newest samples,
    // oldest first), shown in the Pro view.
    nui::SpectrumView& addSpectrum (std::function<void (float*, int)> source);
    // A macro button added visible, with its sub line (none when empty) and tooltip.
    std::unique_ptr<nui::MacroButton> addButton (const juce::String& caption, const juce::String& subText,
                                                 const juce::String& tooltip);
    // Adds both visible; binds the box to `id` when the tree has that parameter.
    void addSelector (Selector& selector, const juce::String& caption, const juce::StringArray& items,
                      const juce::String& tooltip, const juce::String& id);
    // The last step of every constructor: the veil over everything, the
    // first view, the dial centred, the timer and the size.
    void finishOpening (int timerMs, const layout::Size& size);

    // The product's widgets for the view (the skeleton has already shown or
    // hidden its own: dial in Simple, knobs, levels and spectrum in Pro).
    virtual void showView (bool simple) = 0;
    // The live line under the hero dial, from what the engine measures.
    virtual juce::String heroCaption() = 0;
    // The product's other live captions and readouts: on every tick and
    // after every change of view.
    virtual void refreshReadouts() {}
    // The product's layout for `frame` (size, view, strip width, section
    // knob counts): places the product's own widgets and returns the result,
    // whose shared part the skeleton places.
    virtual layout::Result layOut (const layout::Input& frame) = 0;

    juce::AudioProcessorValueTreeState& params;
    const juce::String title, tagline;
    const juce::Colour accent;
    bool simpleView = true;

private:
    nui::ZovaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<nui::PresetBrowser> browser;
    std::unique_ptr<nui::ModeToggle> toggle;
    juce::OwnedArray<nui::ZovaKnob> knobs;
    std::vector<Section> sections;
    std::unique_ptr<nui::AbControls> strip;
    std::unique_ptr<nui::HeroDial> hero;
    std::unique_ptr<nui::LevelsCard> levels;
    std::unique_ptr<nui::GrTraceView> trace;
    std::unique_ptr<nui::SpectrumView> spectrum;
    std::unique_ptr<nui::BypassVeil> veil;
    nui::chrome::Shell shell;
    std::vector<juce::Rectangle<int>> sectionAreas;
    std::vector<int> sectionAreaIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectEditor)
};
} // namespace quorvi

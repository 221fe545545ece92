#pragma once

#include "PluginProcessor.h"

#include "common/EffectEditor.h"

#include <memory>
#include <vector>

// Quorvi Tollen's editor: a Simple view around the "Tollen" dial with its live
// air caption and the air-pack button, and a Pro view with every sound knob,
// the voicing, the spectrum, the gain-reduction traces and the meters.
class QuorviTollenEditor : public quorvi::EffectEditor
{
public:
    using AirPackList = std::vector<const nui::Preset*>;

    static constexpr int numKnobs = 9;
    static constexpr int timerMs = 100;
    static constexpr int loadedFlashMs = 1800;
    static constexpr int noPacksFlashMs = 2200;

    explicit QuorviTollenEditor (QuorviTollenProcessor&);

    // Opens the air-pack menu at the button, or says there are none.
    void showAirPacks();
    void showAirPacks (const AirPackList& packs);
    // The menu: a header, then one item per pack (id = index + 1).
    static juce::PopupMenu buildAirPackMenu (const AirPackList& packs);
    // What the menu's choice does: 0 (dismissed) or an id outside the list
    // changes nothing.
    void applyAirPack (const AirPackList& packs, int chosenId);

    // The hero dial's windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();

    // Read access for the host tools and tests.
    nui::MacroButton& airPackButtonView() const noexcept { return *airPackButton; }
    Selector& voicingSelector() noexcept { return voicing; }

private:
    void showView (bool simple) override;
    quorvi::layout::Result layOut (const quorvi::layout::Input& frame) override;
    juce::String heroCaption() override;

    QuorviTollenProcessor& processor;
    std::unique_ptr<nui::MacroButton> airPackButton;
    Selector voicing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorviTollenEditor)
};

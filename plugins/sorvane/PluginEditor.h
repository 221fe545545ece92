#pragma once

#include "PluginProcessor.h"

#include "common/EffectEditor.h"

#include <functional>
#include <memory>
#include <vector>

// The beat and 808 finisher's editor: Simple (the "Sauce" dial, "Make it hit",
// "808 solo" and the hit-shape trace) and Pro (twelve knobs in four sections,
// the selectors, hit packs, trace and levels).
class SorvaneEditor : public quorvi::EffectEditor
{
public:
    static constexpr int numKnobs = 12, timerMs = 125;

    explicit SorvaneEditor (SorvaneProcessor&);

    // What the menu runs when it closes: applies pack result - 1 of `packs`
    // while this editor still exists, nothing once it is gone or for 0.
    std::function<void (int)> hitPackCallback (std::vector<const nui::Preset*> packs);
    // The "Hit pack" button's click: the menu, shown asynchronously.
    void showHitPacks();

    // The "Sauce" windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();

    // Read access for the host tools and tests.
    nui::MacroButton& getHitButton() const noexcept { return *hitButton; }
    nui::MacroButton& getHitPacksButton() const noexcept { return *hitPacksButton; }
    nui::MacroButton& getSubSoloButton() const noexcept { return *subSoloButton; }
    Selector& saturationSelector() noexcept { return saturation; }
    Selector& syncSelector() noexcept { return sync; }

private:
    void showView (bool simple) override;
    quorvi::layout::Result layOut (const quorvi::layout::Input& frame) override;
    juce::String heroCaption() override;
    void refreshReadouts() override;
    void applyHitPack (const std::vector<const nui::Preset*>& packs, int result);

    SorvaneProcessor& processor;
    std::unique_ptr<nui::MacroButton> hitButton, hitPacksButton, subSoloButton;
    Selector saturation, sync;
    juce::String lastSubCaption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneEditor)
};

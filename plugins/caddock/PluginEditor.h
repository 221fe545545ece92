#pragma once

#include "PluginProcessor.h"

#include "common/EffectEditor.h"

#include <memory>
#include <vector>

class CaddockEditor : public quorvi::EffectEditor
{
public:
    static constexpr int numKnobs = 11, timerMs = 83;

    explicit CaddockEditor (CaddockProcessor&);

    // The hero dial's windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();
    // Copies the n newest samples of the engine's display ring, oldest first.
    static void copyNewest (const caddock::Engine& engine, float* dst, int n) noexcept;

    // Read access for the host tools and tests.
    nui::MacroButton& freeze() const noexcept { return *freezeButton; }
    Selector& syncSelector() noexcept { return sync; }

private:
    void showView (bool) override {}
    quorvi::layout::Result layOut (const quorvi::layout::Input& frame) override;
    juce::String heroCaption() override;
    void refreshReadouts() override { refreshFreeze(); }
    // The Freeze button's sub line follows the parameter (also automation).
    void refreshFreeze();

    CaddockProcessor& processor;
    std::unique_ptr<nui::MacroButton> freezeButton;
    Selector sync;
    bool freezeShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaddockEditor)
};

#pragma once

#include "PluginProcessor.h"

#include "common/EffectEditor.h"

#include <atomic>
#include <memory>
#include <vector>

namespace bkw
{
// Copies the newest n samples of a display ring of Engine::displaySize slots
// into dst, oldest first, ending just before writeIndex.
void copyLatest (const std::atomic<float>* ring, juce::uint32 writeIndex, float* dst, int n) noexcept;
} // namespace bkw

class BrackwellEditor : public quorvi::EffectEditor
{
public:
    static constexpr int numKnobs = 13, timerMs = 83;

    explicit BrackwellEditor (BrackwellProcessor&);

    void setRepairOpen (bool open);
    // Listens to what the engine measured and dials in a repair (the Auto fix button).
    void applyAuto();
    // The Details button's click.
    void toggleDetails();

    // Read access for the host tools and tests.
    bool areDetailsShown() const noexcept { return detailsShown; }
    bool isRepairOpen() const noexcept { return repairOpen; }
    const juce::String& getAutoFixMessage() const noexcept { return autoFixMessage; }
    nui::MacroButton& autoFixButton() const noexcept { return *autoFix; }
    nui::MacroButton& detailsButton() const noexcept { return *details; }
    nui::MacroButton& cellFxButton() const noexcept { return *cellFx; }
    nui::MacroButton& repairButton() const noexcept { return *repair; }
    Selector& recordedOnSelector() noexcept { return recordedOnField; }
    Selector& emulateMicSelector() noexcept { return emulateMicField; }

    // The hero dial's windows as built (id, plain value at 0, plain value at 100).
    static std::vector<nui::HeroDial::Mapping> heroMappings();

private:
    void showView (bool simple) override;
    quorvi::layout::Result layOut (const quorvi::layout::Input& frame) override;
    juce::String heroCaption() override;
    void setAutoFixMessage (const juce::String& message);
    float reading (const std::atomic<float>& value) const noexcept;

    BrackwellProcessor& processor;
    Selector recordedOnField, emulateMicField;
    std::unique_ptr<nui::MacroButton> autoFix, details, cellFx, repair;
    bool detailsShown = false;
    bool repairOpen = false;
    juce::String autoFixMessage;
    juce::uint32 autoFixTime = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrackwellEditor)
};

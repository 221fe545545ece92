#pragma once

#include "TabPanel.h"

#include "ui/Buttons.h"

namespace zorbel
{
// The FX tab: one strip per rack stage, built in stage order and placed in
// the processor's chain order; each strip moves its stage along the chain.
class FxTab : public TabPanel
{
public:
    struct FxStrip
    {
        int stage = 0;
        juce::String name;
        std::vector<juce::Component*> knobs;
        nui::IconButton* earlierButton = nullptr;
        nui::IconButton* laterButton = nullptr;
        juce::TextButton* enableButton = nullptr;
        juce::ComboBox* combo = nullptr;
        juce::Rectangle<int> card;
        int slot = 0;
    };

    FxTab (EditorHost&, juce::Colour accent);

    void showTab (bool shown) override;
    void layoutContent (Rect content, std::vector<Card>& cards) override;

    // Moves a rack stage by delta places through the processor's order.
    void moveFxStage (int stage, int delta);

    const std::vector<FxStrip>& getFxStrips() const noexcept { return fxStrips; }

private:
    std::vector<FxStrip> fxStrips;
};
} // namespace zorbel

#pragma once

#include "Displays.h"
#include "TabPanel.h"

#include <array>

namespace zorbel
{
// The Mod tab: envelopes 3 and 4, the four LFOs, the second pair of macro
// knobs and the twelve matrix slots.
class ModTab : public TabPanel
{
public:
    ModTab (EditorHost&, juce::Colour accent);

    void showTab (bool shown) override;
    void layoutContent (Rect content, std::vector<Card>& cards) override;
    void paint (juce::Graphics&) override;

    AdsrCurve* getEnvelopeCurve (int envelope) const noexcept;
    LfoScope* getLfoScope (int i) const noexcept { return lfoScopes[(size_t) i].get(); }

private:
    std::unique_ptr<AdsrCurve> env3Curve, env4Curve;
    std::array<std::unique_ptr<LfoScope>, 4> lfoScopes;
    Rect matrixArea; // local
};
} // namespace zorbel

#pragma once

#include "TabPanel.h"
#include "WavetableDropZone.h"

namespace zorbel
{
// The Instrument tab: the engine selector, the Pluck and Hammer controls and
// the import and capture drop zone.
class InstTab : public TabPanel
{
public:
    static const juce::StringArray engineShort;
    static const juce::StringArray engineTips;

    InstTab (EditorHost&, juce::Colour accent);

    void showTab (bool shown) override;
    void layoutContent (Rect content, std::vector<Card>& cards) override;
    // The timer's work: the engine buttons follow the parameter.
    void refresh();

    // The engine buttons' action: "engine" = index in one gesture.
    void selectEngine (int index);

    const juce::OwnedArray<juce::TextButton>& getEngineButtons() const noexcept { return engineButtons; }
    WavetableDropZone* getWavetableDropZone() const noexcept { return wavetableDropZone.get(); }
    // The engine selector's strip, which the editor paints like its tab bar
    // (editor coordinates; empty while the tab is not laid out).
    Rect getEngineStripArea() const noexcept { return engineStripArea; }

private:
    juce::OwnedArray<juce::TextButton> engineButtons;
    std::unique_ptr<WavetableDropZone> wavetableDropZone;
    Rect engineStripArea;
};
} // namespace zorbel

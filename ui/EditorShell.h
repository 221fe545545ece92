#pragma once

#include "ui/Buttons.h"
#include "ui/LevelMeter.h"
#include "ui/PresetBrowser.h"
#include "ui/ZovaLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace nui
{
// Base of every editor: designed at one size (base), scaled down to fit the
// display it opens on and scaled by the host's factor.
class FittedEditor : public juce::AudioProcessorEditor
{
public:
    explicit FittedEditor (juce::AudioProcessor& processor);
    ~FittedEditor() override;

    void setScaleFactor (float newScale) override;
    void refit();

    // Sizes the editor at its design size, lets the host resize it within
    // the limits (with a corner resizer), keeps that size as the base the
    // fit scales from and fits it to the display. Editors call it once, last.
    void setDesignSize (int width, int height, int minWidth, int minHeight, int maxWidth, int maxHeight);

    // The fit rule on its own: at most 85 % of the display's usable width and
    // 80 % of its usable height less 40 px, never enlarged, never below half.
    static float fitFor (juce::Rectangle<int> userArea, double displayScale, float hostScale, juce::Rectangle<int> base);

    float getFit() const noexcept { return fit; }
    float getHostScale() const noexcept { return hostScale; }

protected:
    juce::Rectangle<int> base;
    float hostScale = 1.0f;
    float fit = 1.0f;
};

namespace chrome
{
    struct Shell
    {
        juce::Rectangle<int> header, body, footer, titleArea, presetArea, modeArea;
    };

    // The shell rule every editor applies in resized().
    Shell layoutShell (int width, int height);
    // Where the compare strip goes in the footer.
    juce::Rectangle<int> stripArea (const Shell& shell, int preferredWidth);

    // The shell plus what sits on it in every effect editor: the veil over
    // the whole window, preset browser and mode toggle in the header, the
    // compare strip in the footer, and the content area inside the body
    // (inset 16, and 8 more a side in the Simple view).
    struct Frame
    {
        Shell shell;
        juce::Rectangle<int> veil, presetBrowser, modeToggle, compareStrip, content;
    };
    Frame layoutFrame (int width, int height, int stripWidth, bool simple);

    std::vector<juce::Rectangle<int>> splitRow (juce::Rectangle<int> row, const std::vector<int>& weights, int gap);

    // Takes widths from a row, left to right or right to left; each takes at
    // most what is left, never a negative width.
    struct Row
    {
        int left, right;

        int remaining() const { return std::max (0, right - left); }

        juce::Rectangle<int> fromLeft (int wanted, int y, int h)
        {
            const auto w = std::max (0, std::min (remaining(), wanted));
            juce::Rectangle<int> r { left, y, w, h };
            left += w;
            return r;
        }

        juce::Rectangle<int> fromRight (int wanted, int y, int h)
        {
            const auto w = std::max (0, std::min (remaining(), wanted));
            right -= w;
            return { right, y, w, h };
        }

        void gapLeft (int wanted) { left += std::max (0, std::min (remaining(), wanted)); }
        void gapRight (int wanted) { right -= std::max (0, std::min (remaining(), wanted)); }
    };
    // The cells placeGrid gives `count` components in `area`, in order; empty
    // when nothing can be placed. Layout functions use it without components.
    std::vector<juce::Rectangle<int>> gridCells (juce::Rectangle<int> area, int count, int maxCellW, int maxRowH);
    void placeGrid (juce::Rectangle<int> area, const juce::Array<juce::Component*>& components, int maxCellW, int maxRowH);
    // The knob cells of one titled section card: the title takes 34 px at the
    // top, 12 at the bottom, 10 a side; cells at most 128 x 124.
    std::vector<juce::Rectangle<int>> sectionKnobCells (juce::Rectangle<int> section, int count);
} // namespace chrome

// A field caption beside a selector: small medium-weight text, left-aligned.
void styleFieldLabel (juce::Label& label, const juce::String& text);

// The effect editors' key handler: B (either case) flips the bypass parameter
// in one gesture and reports the key as used; other keys, or a tree without
// that parameter, are left to the host.
bool toggleBypassOnKey (juce::AudioProcessorValueTreeState& tree, const juce::KeyPress& key,
                        const juce::String& bypassId = "bypass");

// An editor action's write: the plain value, converted to the parameter's
// range, in a change gesture of its own. An id the tree lacks is skipped
// (returns false).
bool writePlainInGesture (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float plainValue);

// The two header controls every effect editor builds first, added visible to
// `editor`: its preset browser, which runs `afterPreset` once a preset is
// applied, and the Simple/Pro toggle bound to "simple". `simple` takes the
// stored view at once and every change after it, then `onChange` runs.
std::unique_ptr<PresetBrowser> addPresetBrowser (juce::Component& editor, juce::AudioProcessorValueTreeState& tree,
                                                 const juce::String& product, juce::Colour accent,
                                                 std::vector<Preset> presets, std::function<void()> afterPreset);
std::unique_ptr<ModeToggle> addModeToggle (juce::Component& editor, juce::AudioProcessorValueTreeState& tree,
                                           juce::Colour accent, bool& simple, std::function<void()> onChange);

void paintShell (juce::Graphics& g, const chrome::Shell& shell, const juce::String& title, const juce::String& subtitle,
                 juce::Colour accent);

// Dims the body and shows a notice while the bypass parameter is on. Never
// takes clicks, so the controls under it keep working.
class BypassVeil : public juce::Component,
                   private juce::AudioProcessorValueTreeState::Listener,
                   private juce::AsyncUpdater,
                   private juce::Timer
{
public:
    static constexpr float step = 0.11111111f;
    static constexpr const char* notice = "Bypassed - you're hearing the dry signal";

    BypassVeil (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId);
    ~BypassVeil() override;

    float getOpacity() const noexcept { return opacity; }
    bool isFading() const noexcept { return isTimerRunning(); }
    juce::Rectangle<float> pillBounds() const;

    void paint (juce::Graphics&) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

private:
    void parameterChanged (const juce::String&, float) override;
    bool parameterIsOn() const;

    juce::AudioProcessorValueTreeState& tree;
    juce::String parameterId;
    float opacity = 0.0f;
    bool targetOn = false;
};

// The compare strip in the footer: A/B (bypass), Match, optional HQ and
// monitor selector, and the loudness readout.
class AbControls : public juce::Component
{
public:
    AbControls (juce::AudioProcessorValueTreeState& tree, const juce::String& bypassId, const juce::String& matchId,
                juce::Colour accent);
    ~AbControls() override;

    void enableMonitor (juce::AudioProcessorValueTreeState& tree, const juce::String& id, const juce::StringArray& choices);
    void enableHq (juce::AudioProcessorValueTreeState& tree, const juce::String& id);
    // A small labelled slider in the extra slot.
    void enableExtra (juce::AudioProcessorValueTreeState& tree, const juce::String& id, const juce::String& label);
    void setCompact (bool compact);
    int preferredWidth() const;
    void styleToggle (juce::TextButton& button);

    juce::TextButton& abButton() noexcept { return ab; }
    juce::TextButton& matchButton() noexcept { return match; }
    juce::TextButton& hqButton() noexcept { return hq; }
    juce::ComboBox* monitorBox() noexcept { return monitor.get(); }
    juce::Component* extraControl() noexcept { return extra.get(); }

    void resized() override;

    MeterReadout readout;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    juce::Colour accent;
    juce::TextButton ab { "A/B" }, match { "Match" };
    std::unique_ptr<ButtonAttachment> abAttachment, matchAttachment;

    juce::Label extraLabel;
    std::unique_ptr<juce::Component> extra;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> extraAttachment;
    bool hasExtra = false;

    juce::Label monitorLabel;
    std::unique_ptr<juce::ComboBox> monitor;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> monitorAttachment;
    bool hasMonitor = false;

    juce::TextButton hq { "HQ" };
    std::unique_ptr<ButtonAttachment> hqAttachment;
    bool hasHq = false;

    bool compact = false;
};
} // namespace nui

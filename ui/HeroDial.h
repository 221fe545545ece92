#pragma once

#include "ui/ZovaKnob.h"

#include <vector>

namespace nui
{
// The Simple view's macro dial, 0..100: every move writes each target along
// its own line from `from` (dial 0) to `to` (dial 100); when the targets move
// by other means the dial re-derives its position from them.
class HeroDial : public juce::Component,
                 private juce::Timer
{
public:
    struct Mapping
    {
        juce::String id;
        float from = 0.0f;
        float to = 0.0f;
    };

    // The number in the centre: drags and wheel moves go to the dial,
    // double-click edits the amount.
    class ValueLabel : public juce::Label
    {
    public:
        explicit ValueLabel (juce::Slider& s) : slider (&s) {}
        void mouseDown (const juce::MouseEvent& e) override { slider->mouseDown (e.getEventRelativeTo (slider)); }
        void mouseDrag (const juce::MouseEvent& e) override { slider->mouseDrag (e.getEventRelativeTo (slider)); }
        void mouseUp (const juce::MouseEvent& e) override { slider->mouseUp (e.getEventRelativeTo (slider)); }
        void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& w) override
        {
            slider->mouseWheelMove (e.getEventRelativeTo (slider), w);
        }

    private:
        juce::Slider* slider;
    };

    HeroDial (juce::AudioProcessorValueTreeState& tree, juce::String title, juce::String caption, juce::Colour accent,
              std::vector<Mapping> mappings);
    ~HeroDial() override;

    void deriveFromTargets();
    void updateValueText();

    // Centres every mapping's window on its target's current value, keeping
    // the span it was built with and sliding it back inside the parameter's
    // range; then re-derives the dial. Editors run it after presets.
    void recentre();

    double getValue() const { return slider.getValue(); }

    // The line under the dial; editors use it as a status line. Repaints only
    // the caption's strip, and only when the text changes.
    void setCaption (const juce::String& text);
    const juce::String& getCaption() const noexcept { return caption; }

    // Owners read and rewrite the windows in place.
    std::vector<Mapping> mappings;
    std::vector<juce::RangedAudioParameter*> targets;

    FineSlider slider;
    ValueLabel valueLabel { slider };

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    void writeTargets();
    void openGesture();
    void closeGesture();
    void applyTypedAmount();
    void prepareEditor();

    juce::AudioProcessorValueTreeState& tree;
    juce::String title, caption;
    juce::Colour accent;
    std::vector<float> builtSpans;
    juce::Rectangle<int> titleArea, captionArea;
    bool deriving = false;
    bool gestureOpen = false;
};
} // namespace nui

/*
 * Button components for the editors, which take their state from different places. MacroButton
 * combines a parameter with a flag set by its owner and polls the two; ModeToggle follows its
 * parameter as a listener and reports changes of mode. Both borrow the parameter from the tree
 * passed in, so the tree must outlive them. IconButton relies on juce::Button for clicks and
 * toggling and adds only the drawing.
 */
#pragma once

#include "ui/Design.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace nui
{
// Large two-line action or toggle button: bound to a boolean parameter or not,
// runs a callback, and can flash a temporary status line.
class MacroButton : public juce::Component,
                    public juce::SettableTooltipClient,
                    private juce::Timer
{
public:
    // About 15 ticks a second. It is also the step in which a flash is counted down.
    static constexpr int tickMs = 66;

    MacroButton (const juce::String& caption, juce::Colour accent);
    ~MacroButton() override;

    void attachToggle (juce::AudioProcessorValueTreeState& tree, const juce::String& id);
    void setSubText (const juce::String& text);
    void flash (const juce::String& text, int milliseconds);
    void setPrimary (bool shouldBePrimary);
    // Lights the button without touching any parameter, for states that only the owner knows.
    void setActive (bool shouldBeActive);

    bool isOn() const;
    // The text on show, which during a flash is the flashed one.
    const juce::String& getSubText() const noexcept { return subText; }

    // Runs after the parameter has been written, so it can read the new state from isOn().
    std::function<void()> onClick;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    // subText is what paint() draws; idleSubText is what comes back after a flash.
    juce::String caption, subText, idleSubText;
    juce::Colour accent;
    bool pressed = false, hover = false, primary = false, active = false;
    // The state at the last check, kept only to detect changes; paint() asks isOn() instead.
    bool on = false;
    // Milliseconds left, 0 when no flash is running.
    int flashRemaining = 0;
    juce::AudioProcessorValueTreeState* tree = nullptr;
    juce::String parameterId;
    juce::RangedAudioParameter* parameter = nullptr;
};

// The "Simple" / "Pro" segment switch bound to a boolean parameter (on = Simple).
class ModeToggle : public juce::Component,
                   private juce::AudioProcessorParameter::Listener,
                   private juce::AsyncUpdater
{
public:
    ModeToggle (juce::AudioProcessorValueTreeState& tree, juce::String parameterId, juce::Colour accent);
    ~ModeToggle() override;

    // Called on the message thread when the mode actually changes (true = Simple).
    std::function<void (bool simple)> onModeChange;

    // Can trail the parameter briefly after a change from another thread, until the queued update
    // has run.
    bool isSimple() const noexcept { return lastSimple; }
    juce::TextButton& simpleButton() noexcept { return simple; }
    juce::TextButton& proButton() noexcept { return pro; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override;
    void choose (bool simpleMode);
    void styleSegment (juce::TextButton& segment);
    void showMode (bool simpleMode);

    juce::AudioProcessorValueTreeState* tree;
    juce::String parameterId;
    juce::Colour accent;
    juce::TextButton simple { "Simple" }, pro { "Pro" };
    juce::RangedAudioParameter* parameter = nullptr;
    // The mode last shown, against which a new value is compared before onModeChange is called.
    bool lastSimple = true;
};

// A button that draws one vector icon.
class IconButton : public juce::Button
{
public:
    enum class Icon
    {
        chevronLeft = 0,
        chevronRight = 1,
        star = 2,
        dice = 3,
        dots = 4
    };

    IconButton (Icon icon, juce::Colour colour);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    Icon icon;
    juce::Colour colour;
};
} // namespace nui

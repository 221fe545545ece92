#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ZorbelProcessor;

namespace zorbel
{
// The Instrument tab's target for turning an audio file into oscillator A's
// wavetable: a whole number of 2048-sample frames imports as a stack of
// single cycles, anything else as one held note. Dropped or browsed; the
// outcome is the status text, the captured slot and "aTable".
class WavetableDropZone : public juce::Component,
                          public juce::FileDragAndDropTarget,
                          public juce::SettableTooltipClient
{
public:
    WavetableDropZone (ZorbelProcessor& processor, juce::Colour accent);

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;

    void importFile (const juce::File& file);

    const juce::String& getStatus() const noexcept { return status; }
    bool isDragHovering() const noexcept { return dragHover; }

    static constexpr int frameLength = 2048;
    static constexpr int stackReadLimit = 524288;
    static constexpr int capturedSlot = 5;

    // The extensions offered: those of the usual list that this build's
    // audio formats decode (MP3 only where its reader is compiled in).
    static const juce::StringArray& acceptedExtensions();
    // The first path with an accepted extension, or an empty string.
    static juce::String firstAccepted (const juce::StringArray& files);

private:
    ZorbelProcessor& processor;
    juce::Colour accent;
    juce::String status { "Drop a WAV: a 2048-frame wavetable stack, or any single held note" };
    bool dragHover = false;
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace zorbel

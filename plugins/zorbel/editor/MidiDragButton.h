#pragma once

#include "song/Song.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ZorbelProcessor;

namespace zorbel
{
// A button dragged, not clicked, to carry song lanes into a host as a
// standard MIDI file: past 8 pixels of a press it writes the current song's
// lane (or, with Shift, every lane as a named track after a tempo track) into
// a new file in the temporary folder and starts an external drag of it.
class MidiDragButton : public juce::TextButton
{
public:
    static constexpr int ticksPerQuarterNote = 960;
    static constexpr int dragThreshold = 8;

    explicit MidiDragButton (ZorbelProcessor& processor);
    ~MidiDragButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    // Lane a plain drag exports; set by the owner whenever its choice changes.
    int laneIndex = -1;

    // Starts the external drag (the framework's XDnD drag by default); returns
    // false when it could not start, in which case `done` is never called.
    std::function<bool (const juce::StringArray& files, juce::Component& source, std::function<void()> done)> startDrag;

    bool isDragActive() const noexcept { return dragActive; }

    // The file of one lane (0 <= lane < lanes) or of every lane.
    static juce::MidiFile buildMidiFile (const Song& song, int lane);
    // Channel of each lane in an all-lanes file: 10 for drum and percussion
    // lanes, the others 1..9, 11..16 in turn, then 16.
    static std::vector<int> laneChannels (const Song& song);
    // $TMPDIR, else the system's temporary folder.
    static juce::File temporaryFolder();
    // 16 hex digits from the system's random source: names nobody can guess.
    static juce::String randomName();
    // Writes the bytes into a file created new for this export, owner-only,
    // following no link, named prefix + name + ".mid" with a fresh name from
    // `nextName` for as long as the one tried is taken. Returns the file, or an
    // invalid file (and nothing left behind) when it could not be created or
    // written whole.
    static juce::File writeNewFile (const juce::File& folder, const juce::String& prefix, const juce::MemoryBlock& bytes,
                                    const std::function<juce::String()>& nextName = randomName);

private:
    void showFailure();

    ZorbelProcessor& processor;
    bool dragActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiDragButton)
};
} // namespace zorbel

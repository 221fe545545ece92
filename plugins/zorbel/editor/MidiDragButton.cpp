/*
 * Exports the current song, or one lane of it, as a MIDI file that the user drags out of the
 * plugin. A drag past the threshold builds the file in memory, writes it under a fresh name in the
 * temporary folder and hands its path to the system's drag and drop. A failed build or write
 * changes the button's caption until the next press. dragActive spans the time from the hand-over
 * to the end of the drop, so that one gesture exports once.
 */
#include "MidiDragButton.h"

#include "PluginProcessor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace zorbel
{
namespace
{
const juce::String caption ("Drag MIDI");
const juce::String failedCaption ("Export failed");

bool isDrumLane (const SongLane& lane)
{
    // Any name containing either word counts, in any case: "Perc Loop" is a drum lane.
    return lane.name.containsIgnoreCase ("DRUM") || lane.name.containsIgnoreCase ("PERC");
}

juce::MidiMessageSequence tempoTrack (double bpm, bool named)
{
    juce::MidiMessageSequence track;
    if (named)
        track.addEvent (juce::MidiMessage::textMetaEvent (3, "ZORBEL TEMPO"), 0.0);
    // MIDI tempo is in microseconds per quarter note: 120 bpm gives 500000. The floor of 20 bpm
    // rules out a division by zero and caps the value at 3000000, within the event's 24 bits.
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / std::max (bpm, 20.0))), 0.0);
    return track;
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        // One write may take only part of the data, so the loop advances by what was accepted. An
        // interrupted call is simply repeated.
        const auto n = ::write (fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

MidiDragButton::MidiDragButton (ZorbelProcessor& p) : juce::TextButton (caption), processor (p)
{
    startDrag = [] (const juce::StringArray& files, juce::Component& source, std::function<void()> done)
    {
        // The true flag allows the drop target to move the file instead of copying it.
        return juce::DragAndDropContainer::performExternalDragDropOfFiles (files, true, &source, std::move (done));
    };
}

MidiDragButton::~MidiDragButton() = default;

std::vector<int> MidiDragButton::laneChannels (const Song& song)
{
    std::vector<int> channels;
    int next = 1;
    for (const auto& lane : song.lanes)
    {
        if (isDrumLane (lane))
        {
            channels.push_back (10);
            continue;
        }
        channels.push_back (next);
        // Channel 10 is kept for drums, so the other lanes run 1 to 9, then 11 to 16. That covers
        // 15 lanes; further ones share 16. Drum lanes do not use up a number.
        next = next == 9 ? 11 : std::min (next + 1, 16);
    }
    return channels;
}

juce::MidiFile MidiDragButton::buildMidiFile (const Song& song, int lane)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    // Converts lane times from seconds to ticks: at 120 bpm, two quarter notes' worth of ticks per
    // second.
    const double ticksPerSecond = song.bpm / 60.0 * ticksPerQuarterNote;

    // A single lane shares one track with its tempo event and goes out on channel 1. Any index
    // outside the lanes, such as the -1 of a shift-drag, falls through to the full export.
    if (lane >= 0 && lane < (int) song.lanes.size())
    {
        auto track = tempoTrack (song.bpm, false);
        Song::toMidiFile (track, song.lanes[(size_t) lane], 1, ticksPerSecond);
        file.addTrack (track);
        return file;
    }

    // The tempo track comes first, so lane k ends up in track k + 1.
    file.addTrack (tempoTrack (song.bpm, true));
    const auto channels = laneChannels (song);
    for (size_t k = 0; k < song.lanes.size(); ++k)
    {
        juce::MidiMessageSequence track;
        Song::toMidiFile (track, song.lanes[k], channels[k], ticksPerSecond);
        file.addTrack (track);
    }
    return file;
}

juce::File MidiDragButton::temporaryFolder()
{
    // juce::File expects an absolute path, so a relative TMPDIR is passed over before a File is
    // made from it. One that names no existing folder is ignored too.
    if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && juce::File::isAbsolutePath (tmp))
        if (const juce::File folder (tmp); folder.isDirectory())
            return folder;
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

juce::String MidiDragButton::randomName()
{
    std::random_device source;
    const auto high = (juce::uint64) source() << 32;
    // Two 32-bit draws make one 64-bit number. Padding keeps the name at 16 digits when the
    // leading ones are zero.
    return juce::String::toHexString ((juce::int64) (high | source())).paddedLeft ('0', 16);
}

juce::File MidiDragButton::writeNewFile (const juce::File& folder, const juce::String& prefix,
                                         const juce::MemoryBlock& bytes, const std::function<juce::String()>& nextName)
{
    // The folder is shared with other users: a name taken (by another export,
    // or a file or link planted there) is never reused or followed, and nobody
    // else may read or swap what is written. Random names make a clash all
    // but impossible; the bound only keeps a broken source from spinning.
    for (int attempt = 0; attempt < 256; ++attempt)
    {
        const auto file = folder.getChildFile (prefix + nextName() + ".mid");
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            // Only a taken name is worth another try; other errors, such as a missing folder,
            // would come back with each new name.
            if (errno == EEXIST || errno == ELOOP)
                continue;
            return {};
        }
        const bool written = writeAll (fd, bytes.getData(), bytes.getSize());
        // Closed before the results are tested, so the descriptor is released on failure too.
        // close can itself report a late write error, hence its part in the check.
        const bool closed = ::close (fd) == 0;
        if (written && closed)
            return file;
        ::unlink (file.getFullPathName().toRawUTF8());
        return {};
    }
    return {};
}

void MidiDragButton::showFailure()
{
    // Shown until the next press, which tries again.
    setButtonText (failedCaption);
}

void MidiDragButton::mouseDown (const juce::MouseEvent& e)
{
    setButtonText (caption);
    juce::TextButton::mouseDown (e);
}

void MidiDragButton::mouseDrag (const juce::MouseEvent& e)
{
    // Drag events keep arriving while the mouse moves; without this test each one past the
    // threshold would export another file.
    if (dragActive)
        return;
    if (juce::roundToInt (e.position.getDistanceFrom (e.mouseDownPosition)) < dragThreshold)
        return;

    const auto song = processor.engine.songSlot.current();
    // With nothing to export the gesture is ignored and the caption stays as it is.
    if (song == nullptr || song->lanes.empty())
        return;

    const int lane = e.mods.isShiftDown() ? -1 : laneIndex;
    juce::MemoryOutputStream bytes;
    // Type 1 stores the tracks side by side. Building in memory first means a failure here leaves
    // no file behind.
    if (! buildMidiFile (*song, lane).writeTo (bytes, 1))
    {
        showFailure();
        return;
    }

    const juce::String prefix = juce::String ("Zorbel-") + (lane < 0 ? "ALL-" : "");
    const auto file = writeNewFile (temporaryFolder(), prefix, bytes.getMemoryBlock());
    if (file == juce::File())
    {
        showFailure();
        return;
    }

    // Set before the call, because the callback may run before startDrag returns; setting it
    // afterwards would then leave the button blocked.
    dragActive = true;
    // The drop can end after the editor (and this button) closed.
    const bool started = startDrag && startDrag (juce::StringArray (file.getFullPathName()), *this,
                                                 [safe = juce::Component::SafePointer<MidiDragButton> (this)]
                                                 {
                                                     if (safe != nullptr)
                                                         safe->dragActive = false;
                                                 });
    // Without a started drag the callback cannot be relied on to clear the flag.
    if (! started)
        dragActive = false;
}
} // namespace zorbel

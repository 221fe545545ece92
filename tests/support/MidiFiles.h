#pragma once

// Standard MIDI files the tests write for the render tool and the harnesses.
#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace testsupport
{
// 960 ticks a quarter note: at the files' 120 bpm, 1920 ticks a second.
constexpr int midiTicksPerQuarter = 960;
constexpr double midiTicksPerSecond = midiTicksPerQuarter * 2.0;

// Writes the tracks (time stamps in ticks) as a standard MIDI file, replacing
// the file; false when it cannot be written.
inline bool writeMidiTracks (const juce::File& file, std::vector<juce::MidiMessageSequence> tracks,
                             int ticksPerQuarter = midiTicksPerQuarter)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    for (auto& track : tracks)
    {
        track.updateMatchedPairs();
        midi.addTrack (track);
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && midi.writeTo (out);
}

struct TimedMidi
{
    double seconds;
    juce::MidiMessage message;
};

// One track holding the messages at their times, at 120 bpm.
inline bool writeMidiFile (const juce::File& file, const std::vector<TimedMidi>& messages)
{
    juce::MidiMessageSequence track;
    for (const auto& m : messages)
        track.addEvent (m.message, m.seconds * midiTicksPerSecond);
    return writeMidiTracks (file, { track });
}
} // namespace testsupport

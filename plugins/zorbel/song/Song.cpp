#include "Song.h"

namespace zorbel
{
void Song::toMidiFile (juce::MidiMessageSequence& sequence, const SongLane& lane, int channel, double ticksPerSecond)
{
    sequence.addEvent (juce::MidiMessage::textMetaEvent (3, lane.name), 0.0);

    const int nibble = (channel >= 1 && channel <= 16) ? channel - 1 : 15;
    for (const auto& note : lane.notes)
    {
        const auto key = (juce::uint8) (note.pitch & 0x7f);
        // A note-on of velocity 0 is a note-off in MIDI and the note would
        // vanish in the host: the quietest note-on is 1 (NaN included).
        const float scaled = note.velocity * 127.0f;
        const int velocity = scaled >= 1.0f ? (int) std::nearbyint (std::min (scaled, 127.0f)) : 1;
        sequence.addEvent (juce::MidiMessage ((juce::uint8) (0x90 | nibble), key, (juce::uint8) velocity),
                           note.start * ticksPerSecond);
        sequence.addEvent (juce::MidiMessage ((juce::uint8) (0x80 | nibble), key, (juce::uint8) 0),
                           (note.start + note.length) * ticksPerSecond);
    }
    sequence.updateMatchedPairs();
}
} // namespace zorbel

#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <vector>

namespace omb
{
// A drawn note: forces the pitch to `note` while the host's position p in
// quarter notes lies in start <= p < end.
struct GraphNote
{
    double start = 0.0;
    double end = 0.0;
    int note = 60;

    // Damaged or hand-made states may hold notes no one drew: such notes stay
    // in the state but never force the pitch.
    bool canAct() const noexcept;
    bool covers (double position) const noexcept { return canAct() && start <= position && position < end; }
};

// The drawn notes as stored: a "GRAPH" child of the state holding one "N" per
// note with "s", "e" and "n". One implementation serves the restore and the
// pitch graph's writes.
namespace graph
{
inline const juce::Identifier type { "GRAPH" };

// The notes of the first GRAPH child, in stored order (none without one).
std::vector<GraphNote> read (const juce::ValueTree& state);
// Replaces the GRAPH child by one holding the notes in the given order.
void write (juce::ValueTree& state, const std::vector<GraphNote>& notes);
// Stable sort by start; notes whose start is not a number go last.
void sortByStart (std::vector<GraphNote>& notes);
} // namespace graph

// The sorted notes with what the audio thread needs to find the one under the
// play position in O(log n): reach[i] = the largest end among the acting
// notes 0..i. The first acting note covering p is the first i with
// reach[i] > p, when that note starts at or before p.
struct GraphIndex
{
    std::vector<GraphNote> notes;
    std::vector<double> reach;

    static GraphIndex build (std::vector<GraphNote> sortedNotes);
    // Index of the first note that may cover the position (notes.size() when none).
    size_t firstCandidate (double position) const noexcept;
};

// The audio thread's bounded copy: up to 128 notes from the first that may
// cover the play position on.
struct GraphWindow
{
    static constexpr int capacity = 128;
    std::array<GraphNote, capacity> notes {};
    int count = 0;

    void fill (const GraphIndex& index, double position) noexcept;
    // The first copied note covering the position, as a MIDI note; -1 for none.
    float forcedTarget (double position) const noexcept;
};
} // namespace omb

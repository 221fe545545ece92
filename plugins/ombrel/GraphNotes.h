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
// The start the index orders by; notes whose start is not a number go last.
double startKey (const GraphNote& n) noexcept;
} // namespace graph

// The notes sorted by start with what the audio thread needs to find the
// ones under the play position in O(log n): reach[i] = the largest end among
// the acting notes 0..i, so no note before the first i with reach[i] > p
// covers p. order[i] = where note i was stored: where notes overlap, the one
// stored first forces the pitch.
struct GraphIndex
{
    std::vector<GraphNote> notes;
    std::vector<double> reach;
    std::vector<int> order;

    // From the notes in stored order.
    static GraphIndex build (const std::vector<GraphNote>& storedNotes);
    // The notes back in stored order.
    std::vector<GraphNote> storedNotes() const;
    // Index of the first note that may cover the position (notes.size() when none).
    size_t firstCandidate (double position) const noexcept;
};

// The audio thread's bounded copy: up to 128 notes from the first that may
// cover the play position on.
struct GraphWindow
{
    static constexpr int capacity = 128;
    std::array<GraphNote, capacity> notes {};
    std::array<int, capacity> order {};
    int count = 0;

    void fill (const GraphIndex& index, double position) noexcept;
    // Of the copied notes covering the position, the one stored first, as a
    // MIDI note; -1 for none.
    float forcedTarget (double position) const noexcept;
};
} // namespace omb

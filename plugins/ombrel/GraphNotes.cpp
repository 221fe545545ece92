/*
 * Moves drawn notes between the state tree and plain vectors, and prepares them for quick lookup
 * by position. Notes from read go in stored order into GraphIndex::build, which sorts them by
 * start and keeps both their stored places and a running largest end. GraphWindow::fill searches
 * that index and copies a bounded run of notes, and forcedTarget then answers from the copy alone.
 * storedNotes undoes the sort, so that write can keep the order on which precedence between
 * overlapping notes rests.
 */
#include "GraphNotes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace omb
{
bool GraphNote::canAct() const noexcept
{
    // A note whose end is not after its start passes here too, but covers() then finds no position
    // inside it.
    return std::isfinite (start) && std::isfinite (end) && note >= 0 && note <= 127;
}

namespace graph
{
namespace
{
const juce::Identifier noteType { "N" }, startId { "s" }, endId { "e" }, noteId { "n" };

} // namespace

double startKey (const GraphNote& n) noexcept
{
    // NaN compares false with everything, which would break the strict ordering that sorting
    // relies on.
    return std::isnan (n.start) ? std::numeric_limits<double>::infinity() : n.start;
}

std::vector<GraphNote> read (const juce::ValueTree& state)
{
    std::vector<GraphNote> notes;
    const auto g = state.getChildWithName (type);
    if (! g.isValid())
        return notes;
    notes.reserve ((size_t) g.getNumChildren());
    // Missing properties fall back to 0, 0 and 60: an empty span that covers no position.
    for (const auto& child : g)
        notes.push_back ({ (double) child.getProperty (startId, 0.0), (double) child.getProperty (endId, 0.0),
                           (int) child.getProperty (noteId, 60) });
    return notes;
}

void write (juce::ValueTree& state, const std::vector<GraphNote>& notes)
{
    // The old child goes first because read takes the first GRAPH it finds, and the new one is
    // appended at the end.
    const auto old = state.getChildWithName (type);
    if (old.isValid())
        state.removeChild (old, nullptr);
    juce::ValueTree g (type);
    for (const auto& n : notes)
        g.appendChild (juce::ValueTree (noteType, { { startId, n.start }, { endId, n.end }, { noteId, n.note } }), nullptr);
    state.appendChild (g, nullptr);
}

} // namespace graph

GraphIndex GraphIndex::build (const std::vector<GraphNote>& storedNotes)
{
    GraphIndex index;
    index.order.resize (storedNotes.size());
    for (size_t i = 0; i < storedNotes.size(); ++i)
        index.order[i] = (int) i;
    // Stable, so equal starts keep their stored order: starts 4, 1, 4 give order 1, 0, 2.
    std::stable_sort (index.order.begin(), index.order.end(), [&] (int a, int b) {
        return graph::startKey (storedNotes[(size_t) a]) < graph::startKey (storedNotes[(size_t) b]);
    });
    index.notes.reserve (storedNotes.size());
    for (int i : index.order)
        index.notes.push_back (storedNotes[(size_t) i]);
    index.reach.reserve (index.notes.size());
    double reach = -std::numeric_limits<double>::infinity();
    for (const auto& n : index.notes)
    {
        // A note that cannot act repeats the reach before it, so a damaged end never holds the
        // search back. Ends 8, 3, 10 give reaches 8, 8, 10.
        if (n.canAct())
            reach = std::max (reach, n.end);
        index.reach.push_back (reach);
    }
    return index;
}

std::vector<GraphNote> GraphIndex::storedNotes() const
{
    std::vector<GraphNote> stored (notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
        stored[(size_t) order[i]] = notes[i];
    return stored;
}

size_t GraphIndex::firstCandidate (double position) const noexcept
{
    // reach never falls, so the notes before the first reach beyond the
    // position all end at or before it.
    const auto it = std::upper_bound (reach.begin(), reach.end(), position);
    // An equal reach is passed over as well, since ends are exclusive: reaches 8, 8, 10 at
    // position 8 give index 2.
    return (size_t) (it - reach.begin());
}

void GraphWindow::fill (const GraphIndex& index, double position) noexcept
{
    // A position that is not finite starts past the last note and so leaves the window empty.
    const size_t first = std::isfinite (position) ? index.firstCandidate (position) : index.notes.size();
    const size_t last = std::min (index.notes.size(), first + (size_t) capacity);
    count = 0;
    for (size_t i = first; i < last; ++i)
    {
        notes[(size_t) count] = index.notes[i];
        order[(size_t) count++] = index.order[i];
    }
}

float GraphWindow::forcedTarget (double position) const noexcept
{
    int chosen = -1;
    // Starts ascend, so the first one beyond the position ends the scan. The negated test lets a
    // NaN start through, and covers() rejects it. Notes left out in front ended by the filled
    // position, so later positions need no look at them.
    for (int i = 0; i < count && ! (notes[(size_t) i].start > position); ++i)
        if (notes[(size_t) i].covers (position) && (chosen < 0 || order[(size_t) i] < order[(size_t) chosen]))
            chosen = i;
    return chosen < 0 ? -1.0f : (float) notes[(size_t) chosen].note;
}
} // namespace omb

#include "Capture.h"

// Instrument fitting, register lanes and lane scores are still to come: until
// then a fit reports that it made no instrument, so no lane is captured.
namespace zorbel::capture
{
FitResult CaptureEngine::fit (const Stem&, const std::vector<TranscribedNote>&)
{
    FitResult result;
    result.summary = "Instrument fitting is not available yet.";
    return result;
}

FitResult CaptureEngine::fitDrums (const Stem& stem, const std::vector<TranscribedNote>& stemNotes)
{
    return fit (stem, stemNotes);
}

void CaptureEngine::expandInstrumentLanes() {}

void CaptureEngine::measureLaneFidelities() {}

void CaptureEngine::refreshFitScoreAtomic()
{
    const juce::ScopedLock sl (lock);
    if (laneCaptures.empty())
        fitScore = -1;
}
} // namespace zorbel::capture

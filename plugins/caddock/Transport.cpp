/*
 * Follows the host's transport, filling in between its reports by counting samples.
 */
#include "Transport.h"

namespace caddock
{
void Transport::update (bool hasPlayHead, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    if (! hasPlayHead)
    {
        ppq = 0.0;
        playing = false;
        return;
    }
    if (! position.hasValue())
        return;

    // A missing tempo keeps the last one; an unusable one becomes 120.
    if (const auto tempo = position->getBpm())
        bpm = *tempo > 1.0 && std::isfinite (*tempo) ? *tempo : 120.0;
    const auto hostPpq = position->getPpqPosition();
    ppq = hostPpq.hasValue() && std::isfinite (*hostPpq) ? *hostPpq : 0.0;
    playing = position->getIsPlaying();
}

void Transport::advance (int numSamples, double sampleRate) noexcept
{
    // At 120 BPM and 48 kHz, 480 samples add 0.02.
    if (playing && sampleRate > 0.0)
        ppq += numSamples * bpm / 60.0 / sampleRate;
}
} // namespace caddock

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>



namespace caddock
{
// The host's tempo, position and play state as the engine follows them.
struct Transport
{
    double bpm = 120.0;
    double ppq = 0.0;      // quarter notes at the start of the next piece
    bool playing = false;

    // Once per host block, before its first piece. hasPlayHead false: no play
    // head at all (ppq 0, stopped). position empty: the host said nothing this
    // block (LV2 hosts send a position only when the transport changes), so a
    // playing transport carries on from where the last block ended.
    void update (bool hasPlayHead, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

    // After each piece: moves ppq on by the piece's length, so the next piece
    // (and a following block without a position) starts at its own position.
    void advance (int numSamples, double sampleRate) noexcept;
};
} // namespace caddock

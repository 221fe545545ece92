#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace zorbel::capture
{
struct SongAudio
{
    juce::AudioBuffer<float> buffer; // two channels
    double sampleRate = 0.0;
    bool truncated = false; // the file was longer than six minutes
};

// Reads a song the way a capture does: at most its first six minutes, the
// file's first two channels (a mono file in both). False when the file is not
// audio the basic formats read, holds fewer than 1024 samples or claims a
// sample rate no recording has.
bool readSong (const juce::File& file, SongAudio& song);
} // namespace zorbel::capture

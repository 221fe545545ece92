#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>

namespace zorbel::capture
{
struct SongAudio
{
    juce::AudioBuffer<float> buffer; // two channels
    double sampleRate = 0.0;
    bool truncated = false; // the file held more than six minutes
    bool damaged = false;   // the file stopped decoding part way: the buffer holds what decoded
};

// The most frames a file of `bytes` bytes can hold in the reader's format,
// whatever its header claims: its bytes past the smallest header over the
// bytes of one frame for WAV and AIFF; for compressed formats 8192 frames per byte, more than any of
// them packs even into silence.
juce::int64 framesTheBytesCanHold (const juce::AudioFormatReader& reader, juce::int64 bytes);

// Reads a song the way a capture does: at most its first six minutes, the
// file's first two channels (a mono file in both). False when the file is not
// a regular file of audio the basic formats read, holds fewer than 1024
// frames, or claims a sample rate below 1 kHz or above 768 kHz. A file that
// stops decoding part way gives what decoded before (marked damaged) when
// that is at least 1024 frames. The buffer is
// sized from what the file's bytes can hold, never from the header alone.
// When `stop` turns true the read ends early and gives false.
bool readSong (const juce::File& file, SongAudio& song, const std::atomic<bool>* stop = nullptr);
} // namespace zorbel::capture

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// 16-bit audio coded without loss as a FLAC stream (Debian's libFLAC), for
// the recorded audio a saved state keeps: music takes about half the bytes
// of its plain samples. The decoder takes nothing on trust: the stream must
// be exactly the channels and samples its record states, in frames no longer
// than the encoder writes, every frame intact and the whole matching the
// checksum it carries.
namespace zorbel::lossless
{
// Samples per frame the encoder writes and the most a decoded frame may hold.
inline constexpr int frameSamples = 4096;

// Writes `count` 16-bit values of `channel`, from sample `start`, to `dest`.
using Fill = std::function<void (int channel, int start, int count, int* dest)>;

// The stream of `channels` (1 or 2) x `samples` values; empty without samples.
juce::MemoryBlock encode (int channels, int samples, const Fill& fill);

// The fewest bytes a stream of `samples` can take (every frame silent): a
// record holding fewer cannot be what it claims, and is refused before
// anything is allocated for it.
juce::int64 minimumBytes (int channels, juce::int64 samples);

// Decodes `size` bytes as a stream of `channels` x `samples`. `begin` runs
// once the stream's header agrees (before any sample), then `take` receives
// each frame's values of each channel. False on any fault, or when `begin`
// returns false; `take` may then have seen part of the audio.
bool decode (const void* data, size_t size, int channels, int samples, const std::function<bool()>& begin,
             const std::function<void (int channel, int start, int count, const int* values)>& take);
} // namespace zorbel::lossless

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvi
{
// The default demo sentence: voiced and unvoiced sounds, sibilants and pauses.
inline constexpr const char* demoSentence =
    "She sells sea shells by the sea shore. The quick brown fox jumps over the lazy dog.";

// Speech synthesised by espeak-ng, mono, resampled to sampleRate.
// Returns an empty buffer when espeak-ng is missing or fails.
juce::AudioBuffer<float> synthesiseSpeech (double sampleRate, const juce::String& text = demoSentence);

// The demo vocal as a cheap phone records it too hot: a hiss 28 dB under the
// speech, both band-limited to 300 Hz-3.4 kHz, and every loud peak clipped.
// Mono; empty when espeak-ng is missing.
juce::AudioBuffer<float> degradedSpeech (double sampleRate);

// Reads a regular file in any format JUCE's basic formats understand; an
// empty buffer on failure, with the reason in error. A WAV or AIFF header
// claiming more frames than the file holds is read up to what it holds, with
// the reason in warning (when given); audio that would take more than
// maxBytes as floats is refused before it is read.
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate, juce::String& error,
                                        juce::String* warning = nullptr, juce::int64 maxBytes = (juce::int64) 1 << 30);

// Writes audio as a 32-bit float WAV to `out`, with the format chunk's
// extension size and the fact chunk other programs' readers (sox, libsndfile)
// expect of float data. False when it cannot: no channels, more than 4 GB, or
// a failed write.
bool writeFloatWav (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate);

// Writes audio as a 32-bit float WAV file that replaces `file` whole, or
// leaves it as it was and returns false with the reason in error.
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error);

// Linear-phase-free Lagrange resampling, good enough for test material.
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& in, double fromRate, double toRate);
} // namespace quorvi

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

// The demo vocal as a phone would record it: a noise floor 45 dB under the
// speech, both band-limited to 300 Hz-3.4 kHz, and the loudest peaks clipped.
// Mono; empty when espeak-ng is missing.
juce::AudioBuffer<float> degradedSpeech (double sampleRate);

// Reads any file JUCE's basic formats understand; an empty buffer on failure,
// with the reason in error.
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate, juce::String& error);

// Linear-phase-free Lagrange resampling, good enough for test material.
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& in, double fromRate, double toRate);
} // namespace quorvi

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// Test signals. Mono signals are std::vector<float>; toBuffer makes an
// AudioBuffer with the same signal in every channel.
namespace testsupport
{
using Signal = std::vector<float>;

Signal sine (double frequency, double sampleRate, int numSamples, float amplitude = 1.0f, double phase = 0.0);
Signal impulse (int numSamples, int position = 0, float amplitude = 1.0f);
Signal noise (int numSamples, float amplitude = 1.0f, uint32_t seed = 1);   // uniform white noise
Signal softNoise (int numSamples, double sampleRate, uint32_t seed = 11);  // white noise through two one-poles at ~3 kHz
Signal silence (int numSamples);
Signal clipped (Signal signal, float threshold);                             // hard clip at +-threshold
Signal withNoise (Signal signal, float noiseDb, uint32_t seed = 7);          // adds white noise at noiseDb RMS
Signal withPinkNoise (Signal signal, float noiseDb, uint32_t seed = 9);      // adds pink (-3 dB/octave) noise at noiseDb RMS
Signal dithered16 (Signal signal, uint32_t seed = 5);                        // to 16 bits with TPDF dither, as a file holds it
Signal scaled (Signal signal, float gainDb);
Signal concat (const Signal& a, const Signal& b);
Signal mix (const Signal& a, const Signal& b);                               // sample-wise sum, length of a
Signal delayed (const Signal& s, int samples);                               // zeros first, same length
Signal faded (Signal signal, int fadeSamples);                               // raised-cosine fade in and out

// A sung line: one note after another (MIDI numbers, each noteSeconds long),
// phase-continuous, with a 5.5 Hz vibrato of +-vibratoCents and a few
// harmonics so a pitch tracker sees a voice rather than a test tone.
Signal sungNotes (const std::vector<double>& midiNotes, double noteSeconds, double sampleRate, double vibratoCents = 20.0,
                  float amplitude = 0.4f);

// Synthesised drum hits: a kick (a sine falling from 130 to 45 Hz, 80 ms decay),
// a snare (noise mostly below 3 kHz over a 160 Hz body, 60 ms decay) and a
// closed hat (noise above about 7 kHz, 25 ms decay); each peaks near 0.8.
enum class Drum
{
    kick,
    snare,
    hat
};
Signal drumHit (Drum drum, double sampleRate, uint32_t seed = 9);
struct DrumHit
{
    double time; // seconds
    Drum drum;
};
Signal drumPattern (const std::vector<DrumHit>& hits, double sampleRate, int numSamples);

// espeak-ng speech at sampleRate; the test is skipped by the caller when empty.
Signal speech (double sampleRate);

juce::AudioBuffer<float> toBuffer (const Signal& signal, int numChannels = 1);
// Two signals of one length as the channels of one buffer.
juce::AudioBuffer<float> stereo (const Signal& left, const Signal& right);
Signal channel (const juce::AudioBuffer<float>& buffer, int ch);

// Runs process(block) over consecutive views of at most blockSize samples,
// the way a host splits a stream.
template <typename Fn>
void forEachBlock (juce::AudioBuffer<float>& buffer, int blockSize, Fn&& process)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        process (block);
    }
}
} // namespace testsupport

#pragma once

#include "Signals.h"

// Measurements on what comes out of a block.
namespace testsupport
{
// RMS and sample peak in dB (floor -200), over [start, start + length) or all.
float rmsDb (const Signal& s, size_t start = 0, size_t length = SIZE_MAX);
float peakDb (const Signal& s, size_t start = 0, size_t length = SIZE_MAX);

// RMS in dB of the quietest `share` of the 20 ms frames in [start, start +
// length): on speech, the noise floor between words.
// How far `actual` is from `reference`: the RMS of their difference in dB
// relative to the reference's RMS: -200 when equal, +200 when only the
// reference is silent or anything is non-finite. The shorter length counts.
float differenceDb (const Signal& reference, const Signal& actual);

float quietFloorDb (const Signal& s, double sampleRate, size_t start = 0, size_t length = SIZE_MAX, float share = 0.1f);

// Level of one frequency component in dB relative to a full-scale sine
// (a sine of amplitude A reads 20 log10 A).
float goertzelDb (const Signal& s, double frequency, double sampleRate, size_t start = 0, size_t length = SIZE_MAX);

// Harmonic distortion of a tone: the summed power of harmonics 2..lastHarmonic
// against the fundamental, in dB.
float harmonicDistortionDb (const Signal& s, double fundamental, double sampleRate, size_t start = 0,
                            size_t length = SIZE_MAX, int lastHarmonic = 7);

// Mean power of the band [loHz, hiHz] in dB, from Goertzel levels at 32
// evenly spaced frequencies: on noise, the output's band power minus the
// input's is a filter's gain in that band.
float bandPowerDb (const Signal& s, double sampleRate, double loHz, double hiHz);

// Level of harmonic h of a signal holding exactly one cycle (or a whole
// number of cycles of the fundamental it is measured against), in dB re a
// full-scale sine: the plain DFT bin, which for periodic data leaks nothing.
float cycleHarmonicDb (const Signal& cycle, int harmonic);

// Frequency of the strongest spectral peak (Hann window, interpolated bin).
double dominantFrequency (const Signal& s, double sampleRate, size_t start = 0, size_t length = SIZE_MAX);
// As dominantFrequency, the strongest peak within [loHz, hiHz] only: the
// fundamental of a tone whose overtones are stronger, or one partial of many.
double peakFrequencyIn (const Signal& s, double sampleRate, double loHz, double hiHz, size_t start = 0,
                        size_t length = SIZE_MAX);

// Fundamental of a periodic signal in Hz (0 when none is found): the first
// normalised-autocorrelation peak in [minHz, maxHz] within 10 % of the best,
// refined by parabolic interpolation. Unlike dominantFrequency it follows the
// pitch of harmonic-rich material such as a vowel.
double fundamentalFrequency (const Signal& s, double sampleRate, double minHz, double maxHz,
                             size_t start = 0, size_t length = SIZE_MAX);

// Lag in samples (0..maxLag) at which `delayed` best matches `reference`.
int delayBetween (const Signal& reference, const Signal& delayed, int maxLag);

// True peak in dBTP by 32x windowed-sinc interpolation (a reference, not the kit's meter).
// With a range, the peak of the samples and points between them within
// [start, start + length), interpolated from the whole signal: a stream cut
// short (a render's last samples still in a plug-in's delay) reads as a step
// to silence, whose ringing is the cut's, not the audio's.
float truePeakDb (const Signal& s);
float truePeakDb (const Signal& s, size_t start, size_t length);

// Loudness in LUFS of the channels together over their whole length: the
// K-weighted mean square of the loudness standard, without gating (a
// reference, not the kit's meter); -200 for silence.
float loudnessLufs (const std::vector<Signal>& channels, double sampleRate);

// Whether every sample is finite.
bool allFinite (const Signal& s);
} // namespace testsupport

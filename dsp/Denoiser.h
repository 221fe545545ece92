#pragma once

#include "Fft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace ndsp
{
// The quietest stretch of a signal over the last few seconds, full band: the
// pauses between words show the noise under a voice. Fed the mean square of
// each 256-sample hop; reads the mean square of the quietest 1024 samples
// (four hops) within the last 8 x 64 hops (2.7 s at 48 kHz) as RMS in dB,
// corrected for the minimum's bias.
class NoiseFloorTracker
{
public:
    static constexpr int frameHops = 4;
    static constexpr int subWindowHops = 64;
    static constexpr int numSubWindows = 8;

    void reset() noexcept;
    void pushHop (double meanSquare) noexcept;
    // -100 until a whole frame has been seen, and for digital silence.
    float getDb() const noexcept;

private:
    std::array<double, frameHops> hops {};
    std::array<double, numSubWindows> minima {};
    double open = 0.0;
    int hopsSeen = 0, nextHop = 0, openHops = 0, filled = 0, next = 0;
};

// Broadband noise reducer on 1024-sample frames every 256 samples. It learns
// the noise spectrum from noise-like frames by itself and applies one gain
// curve to all channels, so the stereo image stays put. Output is the input
// delayed by 1024 samples.
class Denoiser
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int frameSize = 1 << fftOrder;
    static constexpr int hopSize = frameSize / 4;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int latencySamples = frameSize;

    void prepare (int numChannels);
    void reset() noexcept;
    // Forgets the audio it holds (frames, overlap, the delay) but keeps the
    // noise it has learned, for an owner whose input jumps (after a bypass).
    void clearAudio() noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void processFrame (int numChannels) noexcept;

    // Controls the owner writes before each process call.
    float amount = 0.0f;    // 0..1; the gain law runs only above 0.001
    float strength = 1.0f;  // over-subtraction multiplier
    float floorGain = 0.5f; // lowest gain a bin may get

    // The noise floor under the input: RMS in dB re full scale of its
    // quietest stretch (NoiseFloorTracker), stored once per frame.
    std::atomic<float> noiseFloorDb { -100.0f };

private:
    std::unique_ptr<RealFft> fft;
    int numChannels = 2;
    int hopPos = 0;
    double hopSquares = 0.0;
    NoiseFloorTracker floorTracker;
    std::vector<float> window;
    std::vector<float> synthesisWindow;
    std::vector<float> identityWindow;
    std::vector<float> noiseSpectrum;
    std::vector<float> rawGain;
    std::vector<float> binGain;
    std::vector<float> magnitude;
    // Per bin, the sum of the magnitudes 3 to 10 bins away on either side,
    // then four times their mean: above it the bin is a peak.
    std::array<float, numBins> neighbours {};
    std::array<std::vector<float>, 2> frameIn;
    std::array<std::vector<float>, 2> overlapOut;
    std::array<std::vector<float>, 2> hopIn;
    std::array<std::vector<float>, 2> hopOut;
    std::array<AlignedFloats, 2> fftData;
    AlignedFloats timeData;
};
} // namespace ndsp

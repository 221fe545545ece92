#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace ndsp
{
class WindowPeakTracker;

// Feed-forward compressor on the first two channels (linked by their larger
// magnitude) with a dB-domain detector and a soft knee. The release slows to
// four times its time while more than 3 dB is taken, so a held phrase is not
// pumped. The owner sets the curve per block; the detector runs per sample.
class KneeCompressor
{
public:
    void prepare (double sampleRate, float attackMs, float releaseMs);
    void reset() noexcept;

    // ratio below 1 counts as 1; makeupDb is added to every sample's gain.
    // processFollowing sets the threshold itself.
    void setCurve (float thresholdDb, float ratio, float kneeDb, float makeupDb) noexcept;

    // Returns the deepest gain change of the block in dB (0 or below).
    float process (juce::AudioBuffer<float>& buffer) noexcept;
    // As process, with the threshold depthDb under the level `follow` tracks
    // of the input (kept within [lowestDb, highestDb]). The threshold moves
    // only where the tracker's windows close, so the result does not depend
    // on where blocks start and end.
    float processFollowing (juce::AudioBuffer<float>& buffer, WindowPeakTracker& follow, float depthDb, float lowestDb,
                            float highestDb) noexcept;

    float getEnvelopeDb() const noexcept { return envelopeDb; }
    float getGainReductionDb() const noexcept { return gainReductionDb; }
    float getMakeupDb() const noexcept { return makeupDb; }

private:
    float process (float* left, float* right, int numSamples) noexcept;

    float attackCoef = 0.0f, releaseCoef = 0.0f, slowReleaseCoef = 0.0f;
    float thresholdDb = 0.0f, slope = 0.0f, kneeDb = 6.0f, makeupDb = 0.0f;
    float envelopeDb = -120.0f, gainReductionDb = 0.0f;
};

// Smoothed peak level of a signal, read from the peak of fixed windows rather
// than of whatever block arrives, so it never depends on the host's block
// size. A window whose peak is below the gate leaves the level where it is,
// so pauses do not drag it down.
class WindowPeakTracker
{
public:
    void prepare (double sampleRate, double windowSeconds, double riseSeconds, double fallSeconds, float gateDb,
                  float startDb);
    void reset() noexcept;

    // How many samples the open window still takes: a caller that changes
    // something on the reading cuts its block there.
    int samplesLeftInWindow() const noexcept { return windowLength - windowFill; }
    // Takes in up to numSamples of the first two channels (linked by their
    // larger magnitude); right may be null. Non-finite samples count as silence.
    void push (const float* left, const float* right, int numSamples) noexcept;

    float getLevelDb() const noexcept { return levelDb; }

private:
    int windowLength = 512, windowFill = 0;
    float windowPeak = 0.0f;
    float riseCoef = 0.0f, fallCoef = 0.0f, gate = 0.0f;
    float startDb = -30.0f, levelDb = -30.0f;
};
} // namespace ndsp

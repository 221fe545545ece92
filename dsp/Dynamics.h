#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace ndsp
{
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
    void setCurve (float thresholdDb, float ratio, float kneeDb, float makeupDb) noexcept;

    // Returns the deepest gain change of the block in dB (0 or below).
    float process (juce::AudioBuffer<float>& buffer) noexcept;

    float getEnvelopeDb() const noexcept { return envelopeDb; }
    float getGainReductionDb() const noexcept { return gainReductionDb; }
    float getMakeupDb() const noexcept { return makeupDb; }

private:
    float attackCoef = 0.0f, releaseCoef = 0.0f, slowReleaseCoef = 0.0f;
    float thresholdDb = 0.0f, slope = 0.0f, kneeDb = 6.0f, makeupDb = 0.0f;
    float envelopeDb = -120.0f, gainReductionDb = 0.0f;
};
} // namespace ndsp

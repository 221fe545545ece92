#pragma once

#include "Lfo.h"

#include "Guard.h"
#include "Ring.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace ndsp
{
// Two read taps sweep through a ring half a window apart, each weighted by a
// sine window that is zero where its tap jumps back. Output is delayed by
// 0..W samples (W / 2 on average); no latency is reported.
class PitchShifter
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    void setSemitones (float st) noexcept { setRatio (exp2f (st / 12.0f)); }
    void setRatio (float newRatio) noexcept
    {
        ratio = clampedOr (newRatio, 0.25f, 4.0f, ratio);
    }
    float getRatio() const noexcept { return ratio; }
    int getWindowLength() const noexcept { return windowLength; }

    // mix 1 gives only the shifted signal, 0 the input (the rings still run).
    void process (juce::AudioBuffer<float>& buffer, float mix) noexcept;

private:
    double sampleRate = 44100.0;
    int numChannels = 2;
    int windowLength = 2048;
    int ringLength = 4096;
    int writePos = 0;
    float phase = 0.0f;
    float ratio = 1.0f;
    std::array<std::vector<float>, 2> rings;
    // A stretch of taps' read positions and gains, worked out for all channels.
    static constexpr int chunk = 256;
    std::array<float, chunk> readsA {}, readsB {}, gainsA {}, gainsB {}, wetA {}, wetB {};
    // A whole-number step (an octave up: -1 a sample) keeps the taps on whole
    // samples: their gains then come from this table of the window's sine at
    // each whole phase (empty for an odd window, whose second tap sits between
    // samples) and their reads need no interpolation.
    std::vector<float> wholeSines;
    std::array<int, chunk> wholeReadsA {}, wholeReadsB {}, wholePhasesA {}, wholePhasesB {};
    bool processWhole (juce::AudioBuffer<float>& buffer, int channels, int offset, int count, int firstWrite,
                       float mix, int wholeStep) noexcept;
    // Each channel's stretch into its ring, readTaps (ring, tapA, tapB) filling
    // the taps' samples from it, and the taps mixed in with gainsA and gainsB.
    template <typename ReadTaps>
    void mixTaps (juce::AudioBuffer<float>& buffer, int channels, int offset, int count, int firstWrite, float mix,
                  ReadTaps&& readTaps) noexcept;
    bool processOctaveRun (juce::AudioBuffer<float>& buffer, int channels, int offset, int count, int firstWrite,
                           float mix) noexcept;
};

// Short stereo delay swept by one sine LFO per channel (the right one 1.13
// times faster, a quarter cycle ahead), with feedback and a dry/wet mix.
class ModDelay
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    // Delay and depth 0..200 ms (the ring), rate 0..20 Hz, feedback -0.95..0.95, mix 0..1;
    // a non-finite value is ignored.
    void setDelayMs (float ms) noexcept { baseDelay = clampedOr ((float) (ms * 0.001 * sampleRate), 0.0f, (float) ringLength, baseDelay); }
    void setDepthMs (float ms) noexcept { depth = clampedOr ((float) (ms * 0.001 * sampleRate), 0.0f, (float) ringLength, depth); }
    void setRate (float hz) noexcept
    {
        if (! std::isfinite (hz))
            return;
        hz = std::clamp (hz, 0.0f, 20.0f);
        lfos[0].increment = (float) (hz / sampleRate);
        lfos[1].increment = (float) ((hz * 1.13f) / sampleRate);
    }
    void setFeedback (float gain) noexcept { feedback = clampedOr (gain, -0.95f, 0.95f, feedback); }
    void setMix (float wet) noexcept { mix = clampedOr (wet, 0.0f, 1.0f, mix); }

    void process (juce::AudioBuffer<float>& buffer) noexcept;

private:
    void followInput (const juce::AudioBuffer<float>& buffer, int n) noexcept;

    double sampleRate = 44100.0;
    int numChannels = 2;
    int ringLength = 0;
    int writePos = 0;
    std::array<std::vector<float>, 2> rings;
    std::array<SineLfo, 2> lfos;
    static constexpr int lfoChunk = 256;
    std::array<std::array<float, lfoChunk>, 2> lfoValues {};
    float baseDelay = 0.0f;
    float depth = 0.0f;
    float feedback = 0.0f;
    float mix = 0.0f;
};

// The framework's chorus (juce::dsp::Chorus<float>), computed the same way to
// the bit: the same sine LFO and smoothed depth, feedback and linear dry/wet
// mix, one delay line shared by the channels. Its delay line and mixer run
// inline, and its modulation is worked out once per block for all channels.
// Up to two channels, blocks of at most the prepared size.
class Chorus
{
public:
    Chorus();

    // Allocates: call from prepare. Starts settled on the current settings.
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset() noexcept;

    // The framework's ranges: rate below 100 Hz, depth 0..1, centre delay
    // 1..100 ms, feedback -1..1, mix 0..1. Changes glide over 50 ms.
    void setRate (float hz) noexcept;
    void setDepth (float newDepth) noexcept;
    void setCentreDelay (float ms) noexcept;
    void setFeedback (float newFeedback) noexcept;
    void setMix (float newMix) noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept;

private:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void update() noexcept;

    double sampleRate = 44100.0;
    float rate = 1.0f, depth = 0.25f, feedback = 0.0f, mix = 0.5f, centreDelay = 7.0f;
    int numChannels = 2;
    Smoothed frequency { 440.0f };
    float phase = 0.0f;
    Smoothed oscVolume;
    std::array<Smoothed, 2> feedbackVolume;
    Smoothed dryVolume, wetVolume;
    std::array<float, 2> lastOutput {};
    LinearDelay delay;
    std::vector<float> delayTimes, feedbackGains, fractions;
    std::vector<int> wholes;
    juce::AudioBuffer<float> dry;
};
} // namespace ndsp

#pragma once

#include "Fft.h"
#include "Guard.h"
#include "HalfBandFir.h"
#include "HalfBandIir.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace ndsp
{
// A 4x oversampler (the HQ slot) and an Eco slot of factor 1 (empty: the
// stage runs at the base rate) or 2 (the HQ cascade's first stage alone),
// chosen per block by the "hq" flag. Both use the filter type given at
// prepare, at maximum quality and with integer latency. The owner runs its
// nonlinear stage through process(). Each type runs on the kit's own cascade,
// which computes what the framework's stages of that type do, sample for
// sample, at a fraction of their cost.
class OverSampler
{
public:
    using Oversampling = juce::dsp::Oversampling<float>;
    using FilterType = Oversampling::FilterType;

    OverSampler() = default;
    ~OverSampler();

    // ecoFactor: 1 (no Eco oversampler) or 2; anything else counts as 1.
    void prepare (double sampleRate, int maxBlockSize, int numChannels,
                  FilterType filterType = Oversampling::filterHalfBandPolyphaseIIR, int ecoFactor = 1);

    // Returns true when the flag changed the selected object: the stage the
    // owner runs inside must then be redesigned for activeRate(), or it would
    // keep filters designed for the other rate.
    bool setHq (bool hq) noexcept;
    bool isHq() const noexcept { return useHq.load(); }

    // Whether the selected slot oversamples (false: the stage runs at the base rate).
    bool hasSelected() const noexcept { return selectedIir() != nullptr || selectedFir() != nullptr; }
    int activeFactor() const noexcept { return factor[isHq() ? 0 : 1]; }
    double activeRate() const noexcept { return sampleRate * activeFactor(); }
    int latencySamples() const noexcept { return latencySamples (isHq()); }
    // The latency of the slot the flag would select, rounded to whole samples.
    int latencySamples (bool hq) const noexcept;
    // The HQ cascade's latency whichever slot is selected (0 before prepare).
    int hqLatencySamples() const noexcept;
    void reset() noexcept;

    // Runs stage(juce::dsp::AudioBlock<float>&) on the first min(buffer, prepared)
    // channels: inside the selected cascade (4x the samples, in pieces of at
    // most the prepared block size) or directly on the block when none is.
    template <typename Stage>
    void process (juce::AudioBuffer<float>& buffer, Stage&& stage) noexcept
    {
        const ProcessGuard guard (buffer, *this);
        const int n = std::min (buffer.getNumChannels(), numChannels);
        const int numSamples = buffer.getNumSamples();
        if (n <= 0 || numSamples <= 0)
            return;

        juce::dsp::AudioBlock<float> whole (buffer.getArrayOfWritePointers(), (size_t) n, (size_t) numSamples);
        if (auto* f = selectedFir())
            runInside (*f, whole, stage);
        else if (auto* i = selectedIir())
            runInside (*i, whole, stage);
        else
            stage (whole);
    }

private:
    template <typename Cascade, typename Stage>
    void runInside (Cascade& cascade, juce::dsp::AudioBlock<float>& whole, Stage& stage) noexcept
    {
        const auto numSamples = whole.getNumSamples();
        for (size_t start = 0; start < numSamples; start += (size_t) maxBlockSize)
        {
            auto block = whole.getSubBlock (start, std::min ((size_t) maxBlockSize, numSamples - start));
            auto up = cascade.processSamplesUp (block);
            stage (up);
            cascade.processSamplesDown (block);
        }
    }

    HalfBandFirCascade* selectedFir() const noexcept { return firCascade[isHq() ? 0 : 1].get(); }
    HalfBandIirCascade* selectedIir() const noexcept { return iirCascade[isHq() ? 0 : 1].get(); }

    std::array<std::unique_ptr<HalfBandFirCascade>, 2> firCascade;
    std::array<std::unique_ptr<HalfBandIirCascade>, 2> iirCascade;
    std::atomic<bool> useHq { true };
    int numChannels = 1;
    std::array<int, 2> factor { 4, 1 };
    double sampleRate = 48000.0;
    int maxBlockSize = 1;
};

// Zero-latency convolution of up to two channels with one response (its
// first channel), uniformly partitioned on the kit's FFT: each call transforms
// the partly filled current partition, so no latency is added, and the older
// partitions' share is summed once per partition. The two channels travel as
// the real and imaginary parts of one complex signal: the response is real,
// so they stay apart, and one complex transform each way serves both. A new response fades in
// over installFadeSeconds from the one playing (or from the dry signal when
// none was); it starts from the whole input history, so after the fade the
// output is exactly the new response's. load() works on the audio thread and
// neither allocates nor frees; install() may allocate (prepare or offline).
class Convolver
{
public:
    // Samples over which a switch fades from the old response.
    static constexpr double installFadeSeconds = 0.05;
    // The longest response load() takes without allocating, unless prepare
    // names another length.
    static constexpr double defaultMaxResponseSeconds = 1.0;

    Convolver();
    ~Convolver();

    void prepare (double sampleRate, int maxBlockSize, int numChannels, int maxResponseSamples = 0);
    void reset() noexcept;

    // Takes the response's samples (the caller's buffer is left empty or
    // holding an earlier spent response; nothing is freed here). Samples
    // beyond the prepared maximum length are dropped.
    void load (juce::AudioBuffer<float>&& response) noexcept;
    // As load, for a response its owner keeps (one handed over through a
    // publish slot): only its first channel is read.
    void load (const juce::AudioBuffer<float>& response) noexcept;

    // Puts the response in place for the very next sample, or, when one is
    // already playing, fades to it. Allocates when the response is longer
    // than prepared: call it from prepare or offline only.
    void install (juce::AudioBuffer<float>&& response);

    void process (juce::AudioBuffer<float>& buffer) noexcept;

    bool isLoaded() const noexcept { return loaded.load(); }

private:
    struct Response
    {
        AlignedFloats spectra; // `segments` whole spectra, `stride` floats apart
        int segments = 0;
    };
    // Both channels, interleaved as one complex signal (left real, right imaginary).
    struct Channel
    {
        AlignedFloats history;          // input partitions' spectra, newest at `newest`
        AlignedFloats input;            // the current partition, zero-padded
        AlignedFloats sum, sumOld;      // older partitions' share for this partition
        AlignedFloats tail, tailOld;    // the previous partition's overflow
    };

    void allocate (int maxSegments);
    bool takeResponse (const juce::AudioBuffer<float>& response) noexcept;
    void accumulate (const Response& r, const Channel& c, int fromSegment, int age, float* out) const noexcept;
    void finishPartition (Channel& c) noexcept;
    void runPiece (Channel& c, float* left, float* right, int len, int offset, bool fading, bool mirrored) noexcept;
    float* slot (AlignedFloats& v, int index) const noexcept { return v.data() + (size_t) index * (size_t) stride; }
    const float* slot (const AlignedFloats& v, int index) const noexcept { return v.data() + (size_t) index * (size_t) stride; }

    std::unique_ptr<ComplexFft> fft;
    int partition = 0, fftSize = 0, stride = 0, maxSegments = 0;
    int numChannels = 1, filled = 0, newest = 0;
    // current, outgoing and a spare for the next response.
    std::array<Response, 3> responses;
    Response* current = nullptr;
    Response* outgoing = nullptr;
    Response* spare = nullptr;
    bool fadeFromDry = false;
    Channel pair;
    AlignedFloats bins, out, outOld, segmentTime;
    juce::AudioBuffer<float> taken;
    int fadeLength = 1, fadePos = 0;
    // Samples since the two channels' inputs last differed: once every input
    // the responses reach is the same in both, the right channel takes the
    // left's output, so identical channels stay identical to the bit (the
    // complex transform rounds its two parts differently).
    int64_t sameSamples = 0;
    double sampleRate = 48000.0;
    std::atomic<bool> loaded { false };
};

// Records the input every block so that a bypassed block can play it back
// delayed by exactly the latency the processor reports.
class LatencyMatchedDry
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer, int delay, bool bypassed) noexcept;

    int getRingSize() const noexcept { return ringSize; }

private:
    std::array<std::vector<float>, 2> ring;
    int numChannels = 1;
    int ringSize = 0;
    int writePos = 0;
};
} // namespace ndsp

#include "Oversampling.h"

#include "Guard.h"

#include "Maths.h"

namespace ndsp
{
OverSampler::~OverSampler()
{
    firCascade = {};
    oversampling[1].reset();
    oversampling[0].reset();
}

namespace
{
// Maximum-quality half-band stages (transition width and stop-band gain, up
// then down): the first for the 2x step, the second for the next.
std::unique_ptr<OverSampler::Oversampling> makeOversampling (int channels, int stages, OverSampler::FilterType type,
                                                              int maxBlockSize)
{
    auto o = std::make_unique<OverSampler::Oversampling> ((size_t) channels);
    o->setUsingIntegerLatency (true);
    o->addOversamplingStage (type, 0.05f, -90.0f, 0.06f, -75.0f);
    if (stages > 1)
        o->addOversamplingStage (type, 0.10f, -80.0f, 0.12f, -65.0f);
    o->initProcessing ((size_t) maxBlockSize);
    o->reset();
    return o;
}
} // namespace

void OverSampler::prepare (double newSampleRate, int newMaxBlockSize, int channels, FilterType filterType, int ecoFactor)
{
    numChannels = clampChannels (channels);
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
    const bool ecoOversamples = ecoFactor == 2;
    factor = { 4, ecoOversamples ? 2 : 1 };
    maxBlockSize = std::max (newMaxBlockSize, 1);

    if (filterType == Oversampling::filterHalfBandFIREquiripple)
    {
        const std::vector<HalfBandFirCascade::StageSpec> specs { { 0.05f, -90.0f, 0.06f, -75.0f },
                                                                { 0.10f, -80.0f, 0.12f, -65.0f } };
        for (size_t slot = 0; slot < 2; ++slot)
        {
            oversampling[slot].reset();
            firCascade[slot].reset();
            if (slot == 1 && ! ecoOversamples)
                continue;
            firCascade[slot] = std::make_unique<HalfBandFirCascade>();
            firCascade[slot]->prepare (numChannels, slot == 0 ? specs : std::vector { specs[0] }, maxBlockSize);
        }
        return;
    }

    firCascade = {};
    oversampling[0] = makeOversampling (numChannels, 2, filterType, maxBlockSize);
    if (ecoOversamples)
        oversampling[1] = makeOversampling (numChannels, 1, filterType, maxBlockSize);
    else
        oversampling[1].reset();
}

bool OverSampler::setHq (bool hq) noexcept
{
    const bool previous = useHq.exchange (hq);
    if (previous == hq)
        return false;

    // The newly selected filters still hold audio from the last time they
    // ran, which would be replayed as a short burst.
    if (auto* o = selected())
        o->reset();
    if (auto* f = selectedFir())
        f->reset();
    return true;
}

OverSampler::Oversampling* OverSampler::selected() const noexcept
{
    return oversampling[isHq() ? 0 : 1].get();
}

int OverSampler::latencySamples() const noexcept
{
    if (auto* f = selectedFir())
        return (int) std::lround (f->getLatencyInSamples());
    if (auto* o = selected())
        return (int) std::lround (o->getLatencyInSamples());
    return 0;
}

int OverSampler::hqLatencySamples() const noexcept
{
    if (firCascade[0] != nullptr)
        return (int) std::lround (firCascade[0]->getLatencyInSamples());
    if (oversampling[0] != nullptr)
        return (int) std::lround (oversampling[0]->getLatencyInSamples());
    return 0;
}

void OverSampler::reset() noexcept
{
    for (auto& o : oversampling)
        if (o != nullptr)
            o->reset();
    for (auto& f : firCascade)
        if (f != nullptr)
            f->reset();
}

//==============================================================================
Convolver::Convolver() = default;
Convolver::~Convolver() = default;

void Convolver::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    // The framework's convolution handles mono and stereo only.
    spec = { sampleRate, (juce::uint32) std::max (maxBlockSize, 1), (juce::uint32) clampChannels (numChannels) };

    auto fresh = std::make_unique<juce::dsp::Convolution>();
    fresh->prepare (spec);
    convolution = std::move (fresh);
    outgoing.reset();
    fadeScratch.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize);
    fadeLength = std::max (1, (int) std::lround (installFadeSeconds * sampleRate));
    fadePos = fadeLength;
    loaded.store (false);
}

void Convolver::reset() noexcept
{
    if (convolution != nullptr)
        convolution->reset();
    outgoing.reset();
    fadePos = fadeLength;
}

void Convolver::load (juce::AudioBuffer<float>&& response) noexcept
{
    if (convolution == nullptr || response.getNumSamples() <= 0 || response.getNumChannels() <= 0)
        return;

    convolution->loadImpulseResponse (std::move (response), sampleRate, juce::dsp::Convolution::Stereo::no,
                                      juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    loaded.exchange (true);
}

std::unique_ptr<juce::dsp::Convolution> Convolver::makeConvolution (juce::AudioBuffer<float>&& response) const
{
    auto c = std::make_unique<juce::dsp::Convolution>();
    // The framework queues the response for its loader thread; preparing
    // afterwards runs what is queued and builds the engine here, so the
    // response is in place before the first sample with nothing to fade from.
    c->loadImpulseResponse (std::move (response), sampleRate, juce::dsp::Convolution::Stereo::no,
                            juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    c->prepare (spec);
    return c;
}

void Convolver::install (juce::AudioBuffer<float>&& response)
{
    if (convolution == nullptr || response.getNumSamples() <= 0 || response.getNumChannels() <= 0)
        return;

    auto fresh = makeConvolution (std::move (response));
    if (loaded.load())
    {
        outgoing = std::move (convolution);
        fadePos = 0;
    }
    convolution = std::move (fresh);
    loaded.exchange (true);
}

void Convolver::run (juce::dsp::Convolution& c, juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // The framework's buffers hold one prepared block; longer blocks go in pieces.
    const int numSamples = buffer.getNumSamples();
    const int maxBlock = (int) spec.maximumBlockSize;
    juce::dsp::AudioBlock<float> whole (buffer.getArrayOfWritePointers(), (size_t) n, (size_t) numSamples);
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        auto block = whole.getSubBlock ((size_t) start, (size_t) std::min (maxBlock, numSamples - start));
        c.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

void Convolver::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    if (convolution == nullptr || ! loaded.load())
        return;

    const int n = std::min (buffer.getNumChannels(), (int) spec.numChannels);
    const int numSamples = buffer.getNumSamples();
    if (n <= 0)
        return;

    if (outgoing == nullptr || fadePos >= fadeLength)
    {
        run (*convolution, buffer, n);
        return;
    }

    // Offline switch: the old response fades out under the new one, in
    // prepared-size pieces so the scratch buffer always holds one.
    const int maxBlock = (int) spec.maximumBlockSize;
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int len = std::min (maxBlock, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), n, start, len);
        juce::AudioBuffer<float> old (fadeScratch.getArrayOfWritePointers(), n, 0, len);
        for (int ch = 0; ch < n; ++ch)
            old.copyFrom (ch, 0, piece, ch, 0, len);
        run (*outgoing, old, n);
        run (*convolution, piece, n);

        for (int i = 0; i < len; ++i)
        {
            const float in = std::min (1.0f, (float) (fadePos + i) / (float) fadeLength);
            for (int ch = 0; ch < n; ++ch)
                piece.setSample (ch, i, in * piece.getSample (ch, i) + (1.0f - in) * old.getSample (ch, i));
        }
        fadePos = std::min (fadeLength, fadePos + len);
    }
}

//==============================================================================
void LatencyMatchedDry::prepare (double sampleRate, int channels)
{
    numChannels = clampChannels (channels);
    const int n = std::max (1, (int) std::ceil (0.25 * std::max (sampleRate, 0.0)));
    ringSize = 1;
    while (ringSize <= n)
        ringSize <<= 1;

    for (auto& r : ring)
        r.assign ((size_t) ringSize, 0.0f);
    writePos = 0;
}

void LatencyMatchedDry::reset() noexcept
{
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    writePos = 0;
}

void LatencyMatchedDry::process (juce::AudioBuffer<float>& buffer, int delay, bool bypassed) noexcept
{
    const ProcessGuard guard (buffer, *this);
    if (ringSize <= 0)
        return;

    const int d = std::clamp (delay, 0, ringSize - 1);
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int mask = ringSize - 1;
    const int numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < n; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        auto* r = ring[(size_t) ch].data();
        int pos = writePos;
        for (int i = 0; i < numSamples; ++i)
        {
            r[pos] = x[i];
            if (bypassed)
                x[i] = r[(pos - d) & mask];
            pos = (pos + 1) & mask;
        }
    }
    writePos = (writePos + numSamples) & mask;
}
} // namespace ndsp

#include "Oversampling.h"

#include "Guard.h"

#include "Maths.h"
#include "Simd.h"

#include <cstring>
#include <limits>

namespace ndsp
{
OverSampler::~OverSampler() = default;

void OverSampler::prepare (double newSampleRate, int newMaxBlockSize, int channels, FilterType filterType, int ecoFactor)
{
    numChannels = clampChannels (channels);
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
    const bool ecoOversamples = ecoFactor == 2;
    factor = { 4, ecoOversamples ? 2 : 1 };
    maxBlockSize = std::max (newMaxBlockSize, 1);

    // Maximum-quality half-band stages (transition width and stop-band gain, up
    // then down): the first for the 2x step, the second for the next.
    const std::vector<HalfBandFirCascade::StageSpec> specs { { 0.05f, -90.0f, 0.06f, -75.0f },
                                                            { 0.10f, -80.0f, 0.12f, -65.0f } };
    const bool fir = filterType == Oversampling::filterHalfBandFIREquiripple;
    for (size_t slot = 0; slot < 2; ++slot)
    {
        firCascade[slot].reset();
        iirCascade[slot].reset();
        if (slot == 1 && ! ecoOversamples)
            continue;
        const auto slotSpecs = slot == 0 ? specs : std::vector { specs[0] };
        if (fir)
        {
            firCascade[slot] = std::make_unique<HalfBandFirCascade>();
            firCascade[slot]->prepare (numChannels, slotSpecs, maxBlockSize);
        }
        else
        {
            iirCascade[slot] = std::make_unique<HalfBandIirCascade>();
            iirCascade[slot]->prepare (numChannels, slotSpecs, maxBlockSize);
        }
    }
}

bool OverSampler::setHq (bool hq) noexcept
{
    const bool previous = useHq.exchange (hq);
    if (previous == hq)
        return false;

    // The newly selected filters still hold audio from the last time they
    // ran, which would be replayed as a short burst.
    if (auto* f = selectedIir())
        f->reset();
    if (auto* f = selectedFir())
        f->reset();
    return true;
}

int OverSampler::latencySamples (bool hq) const noexcept
{
    const size_t slot = hq ? 0 : 1;
    if (auto* f = firCascade[slot].get())
        return (int) std::lround (f->getLatencyInSamples());
    if (auto* i = iirCascade[slot].get())
        return (int) std::lround (i->getLatencyInSamples());
    return 0;
}

int OverSampler::hqLatencySamples() const noexcept
{
    if (firCascade[0] != nullptr)
        return (int) std::lround (firCascade[0]->getLatencyInSamples());
    if (iirCascade[0] != nullptr)
        return (int) std::lround (iirCascade[0]->getLatencyInSamples());
    return 0;
}

void OverSampler::reset() noexcept
{
    for (auto& f : iirCascade)
        if (f != nullptr)
            f->reset();
    for (auto& f : firCascade)
        if (f != nullptr)
            f->reset();
}

//==============================================================================
Convolver::Convolver() = default;
Convolver::~Convolver() = default;

namespace
{
// out = from + a * b over interleaved complex bins (out may be from; no
// from: zeros, added all the same, so a product of -0 comes out as +0 as
// it would from a cleared sum), four bins per vector: the real part as
// ar br + (-ai bi), the imaginary part as ai br + ar bi, which round as the
// scalar ar br - ai bi and ar bi + ai br.
NDSP_WIDE_VECTORS void multiplyAdd (const float* a, const float* b, const float* from, float* out, int numBins) noexcept
{
    using Wide = float __attribute__ ((vector_size (32)));
    using Ints = int __attribute__ ((vector_size (32)));
    const Wide sign { -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f };
    int k = 0;
    for (; k + 4 <= numBins; k += 4)
    {
        Wide va, vb, vf {};
        std::memcpy (&va, a + 2 * k, sizeof (va));
        std::memcpy (&vb, b + 2 * k, sizeof (vb));
        if (from != nullptr)
            std::memcpy (&vf, from + 2 * k, sizeof (vf));
        const Wide re = __builtin_shuffle (vb, Ints { 0, 0, 2, 2, 4, 4, 6, 6 });
        const Wide im = __builtin_shuffle (vb, Ints { 1, 1, 3, 3, 5, 5, 7, 7 });
        const Wide swapped = __builtin_shuffle (va, Ints { 1, 0, 3, 2, 5, 4, 7, 6 }) * sign;
        const Wide r = vf + (va * re + swapped * im);
        std::memcpy (out + 2 * k, &r, sizeof (r));
    }
    for (; k < numBins; ++k)
    {
        const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        const float fr = from != nullptr ? from[2 * k] : 0.0f, fi = from != nullptr ? from[2 * k + 1] : 0.0f;
        out[2 * k] = fr + (ar * br - ai * bi);
        out[2 * k + 1] = fi + (ar * bi + ai * br);
    }
}

int segmentsFor (int samples, int partition) noexcept
{
    return (samples + partition - 1) / partition;
}
} // namespace

void Convolver::prepare (double newSampleRate, int maxBlockSize, int channelCount, int maxResponseSamples)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    numChannels = clampChannels (channelCount);
    // One partition holds the largest block, so a block never spans more than
    // two; below 32 samples the transforms would cost more than they save.
    partition = (int) juce::nextPowerOfTwo (std::clamp (maxBlockSize, 32, 1 << 16));
    fftSize = 2 * partition;
    int order = 0;
    while ((1 << order) < fftSize)
        ++order;
    fft = std::make_unique<ComplexFft> (order);
    // Whole complex spectra, 64 bytes apart, so every one is aligned for FFTW's SIMD code.
    stride = (2 * fftSize + 15) / 16 * 16;
    bins.assign ((size_t) stride, 0.0f);
    out.assign ((size_t) (2 * fftSize), 0.0f);
    outOld.assign ((size_t) (2 * fftSize), 0.0f);
    segmentTime.assign ((size_t) (2 * fftSize), 0.0f);
    for (auto& r : responses)
        r.segments = 0;
    maxSegments = 0;
    const int capacity = maxResponseSamples > 0 ? maxResponseSamples : (int) std::lround (defaultMaxResponseSeconds * sampleRate);
    allocate (segmentsFor (std::max (capacity, 1), partition));

    current = &responses[0];
    outgoing = nullptr;
    spare = &responses[1];
    fadeLength = std::max (1, (int) std::lround (installFadeSeconds * sampleRate));
    loaded.store (false);
    reset();
}

void Convolver::allocate (int segments)
{
    maxSegments = std::max (segments, maxSegments);
    // Responses keep their spectra: a slot's place does not depend on the count.
    for (auto& r : responses)
        r.spectra.resize ((size_t) maxSegments * (size_t) stride, 0.0f);
    // One more input spectrum than segments: the partition in progress.
    auto& c = pair;
    c.history.assign ((size_t) (maxSegments + 1) * (size_t) stride, 0.0f);
    c.input.assign ((size_t) (2 * fftSize), 0.0f);
    for (auto* v : { &c.sum, &c.sumOld })
        v->assign ((size_t) stride, 0.0f);
    for (auto* v : { &c.tail, &c.tailOld })
        v->assign ((size_t) (2 * partition), 0.0f);
}

void Convolver::reset() noexcept
{
    auto& c = pair;
    for (auto* v : { &c.history, &c.input, &c.sum, &c.sumOld, &c.tail, &c.tailOld })
        std::fill (v->begin(), v->end(), 0.0f);
    filled = 0;
    newest = 0;
    outgoing = nullptr;
    fadeFromDry = false;
    fadePos = fadeLength;
    // The cleared history is the same in both channels.
    sameSamples = std::numeric_limits<int64_t>::max() / 2;
}

// out = the sum over segments j >= fromSegment of the input spectrum `age + j`
// partitions back times the response's segment j.
void Convolver::accumulate (const Response& r, const Channel& c, int fromSegment, int age, float* o) const noexcept
{
    if (fromSegment >= r.segments)
    {
        std::fill (o, o + 2 * fftSize, 0.0f);
        return;
    }
    // The first product onto zeros: the sum a cleared `o` would give.
    const int ring = maxSegments + 1;
    for (int j = fromSegment; j < r.segments; ++j)
        multiplyAdd (slot (c.history, ((newest - age - j) % ring + ring) % ring), slot (r.spectra, j),
                     j == fromSegment ? nullptr : o, o, fftSize);
}

bool Convolver::takeResponse (const juce::AudioBuffer<float>& response) noexcept
{
    const int length = std::min (response.getNumSamples(), maxSegments * partition);
    if (fft == nullptr || length <= 0 || response.getNumChannels() <= 0)
        return false;

    // The inverse transform's 1 / N goes into the response.
    const float scale = 1.0f / (float) fftSize;
    const float* h = response.getReadPointer (0);
    auto& r = *spare;
    r.segments = segmentsFor (length, partition);
    for (int s = 0; s < r.segments; ++s)
    {
        std::fill (segmentTime.begin(), segmentTime.end(), 0.0f);
        const int from = s * partition, count = std::min (partition, length - from);
        for (int i = 0; i < count; ++i)
            segmentTime[(size_t) (2 * i)] = scale * h[from + i];
        fft->forward (segmentTime.data(), slot (r.spectra, s));
    }

    // The new response continues from the whole input history: the older
    // partitions' share of this one and the last partition's overflow.
    auto* previous = loaded.load() ? current : nullptr;
    current = spare;
    for (int i = 0; i < 3; ++i)
        if (&responses[(size_t) i] != current && &responses[(size_t) i] != previous)
            spare = &responses[(size_t) i];
    auto& c = pair;
    std::swap (c.sum, c.sumOld);
    std::swap (c.tail, c.tailOld);
    accumulate (*current, c, 1, 0, c.sum.data());
    accumulate (*current, c, 0, 1, bins.data());
    fft->inverse (bins.data(), out.data());
    std::copy (out.begin() + 2 * partition, out.end(), c.tail.begin());
    outgoing = previous;
    fadeFromDry = previous == nullptr;
    return true;
}

void Convolver::load (juce::AudioBuffer<float>&& response) noexcept
{
    if (! takeResponse (response))
        return;
    fadePos = 0;
    // The samples are kept here, and whatever was kept goes back to the
    // caller, so nothing is freed on this thread.
    std::swap (taken, response);
    loaded.store (true);
}

void Convolver::load (const juce::AudioBuffer<float>& response) noexcept
{
    if (! takeResponse (response))
        return;
    fadePos = 0;
    loaded.store (true);
}

void Convolver::install (juce::AudioBuffer<float>&& response)
{
    if (fft == nullptr || response.getNumSamples() <= 0 || response.getNumChannels() <= 0)
        return;
    const int needed = segmentsFor (response.getNumSamples(), partition);
    if (needed > maxSegments)
    {
        // A longer response than prepared for: the input history starts again.
        allocate (needed);
        reset();
    }
    const bool fade = loaded.load();
    const juce::AudioBuffer<float> gone (std::move (response));
    takeResponse (gone);
    fadePos = fade ? 0 : fadeLength;
    if (! fade)
    {
        outgoing = nullptr;
        fadeFromDry = false;
    }
    loaded.store (true);
}

void Convolver::runPiece (Channel& c, float* left, float* right, int len, int offset, bool fading, bool mirrored) noexcept
{
    // A partition's first call clears what the rest of it will fill; the
    // padding half is never written and stays zero.
    if (offset == 0)
        std::fill (c.input.begin() + 2 * len, c.input.begin() + 2 * partition, 0.0f);
    float* in = c.input.data() + 2 * offset;
    for (int i = 0; i < len; ++i)
    {
        in[2 * i] = left[i];
        in[2 * i + 1] = right != nullptr ? right[i] : 0.0f;
    }
    float* spectrum = slot (c.history, newest);
    fft->forward (c.input.data(), spectrum);

    multiplyAdd (spectrum, current->spectra.data(), c.sum.data(), bins.data(), fftSize);
    fft->inverse (bins.data(), out.data());

    const bool ends = offset + len == partition;
    const bool old = fading && outgoing != nullptr;
    if (old)
    {
        multiplyAdd (spectrum, outgoing->spectra.data(), c.sumOld.data(), bins.data(), fftSize);
        fft->inverse (bins.data(), outOld.data());
    }

    float* channelData[2] = { left, mirrored ? nullptr : right };
    for (int part = 0; part < 2; ++part)
    {
        float* x = channelData[part];
        if (x == nullptr)
            continue;
        const float* now = out.data() + 2 * offset + part;
        const float* tail = c.tail.data() + 2 * offset + part;
        if (! fading)
        {
            for (int i = 0; i < len; ++i)
                x[i] = now[2 * i] + tail[2 * i];
            continue;
        }
        const float* was = outOld.data() + 2 * offset + part;
        const float* wasTail = c.tailOld.data() + 2 * offset + part;
        for (int i = 0; i < len; ++i)
        {
            const float in01 = std::min (1.0f, (float) (fadePos + i) / (float) fadeLength);
            const float y = now[2 * i] + tail[2 * i];
            const float before = old ? was[2 * i] + wasTail[2 * i] : x[i];
            x[i] = in01 * y + (1.0f - in01) * before;
        }
    }

    if (mirrored)
        std::copy (left, left + len, right);

    if (ends)
    {
        std::copy (out.begin() + 2 * partition, out.end(), c.tail.begin());
        if (old)
            std::copy (outOld.begin() + 2 * partition, outOld.end(), c.tailOld.begin());
    }
}

void Convolver::finishPartition (Channel& c) noexcept
{
    accumulate (*current, c, 1, 0, c.sum.data());
    if (outgoing != nullptr && fadePos < fadeLength)
        accumulate (*outgoing, c, 1, 0, c.sumOld.data());
}

void Convolver::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    if (fft == nullptr || ! loaded.load())
        return;

    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (n <= 0)
        return;

    for (int pos = 0; pos < numSamples;)
    {
        const int len = std::min (partition - filled, numSamples - pos);
        const bool fading = fadePos < fadeLength;
        float* left = buffer.getWritePointer (0) + pos;
        float* right = n > 1 ? buffer.getWritePointer (1) + pos : nullptr;
        bool mirrored = false;
        if (right != nullptr)
        {
            sameSamples = std::memcmp (left, right, sizeof (float) * (size_t) len) == 0 ? sameSamples + len : 0;
            // Every input the playing responses reach: their segments and the partition in progress.
            const int reach = std::max (current->segments, outgoing != nullptr ? outgoing->segments : 0) + 1;
            mirrored = sameSamples >= (int64_t) reach * partition;
        }
        runPiece (pair, left, right, len, filled, fading, mirrored);
        if (fading)
        {
            fadePos = std::min (fadeLength, fadePos + len);
            if (fadePos >= fadeLength)
            {
                outgoing = nullptr;
                fadeFromDry = false;
            }
        }
        filled += len;
        pos += len;
        if (filled == partition)
        {
            filled = 0;
            newest = (newest + 1) % (maxSegments + 1);
            finishPartition (pair);
        }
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

    // While the delay and the block fit the ring together, no read meets a
    // sample written after it in the same block: the block is copied in
    // whole, then read out whole.
    const bool whole = d + numSamples <= ringSize;
    for (int ch = 0; ch < n; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        auto* r = ring[(size_t) ch].data();
        if (whole)
        {
            const int first = std::min (numSamples, ringSize - writePos);
            std::copy (x, x + first, r + writePos);
            std::copy (x + first, x + numSamples, r);
            if (bypassed)
            {
                const int from = (writePos - d) & mask;
                const int run = std::min (numSamples, ringSize - from);
                std::copy (r + from, r + from + run, x);
                std::copy (r, r + (numSamples - run), x + run);
            }
            continue;
        }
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

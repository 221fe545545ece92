#include "Engine.h"

#include "dsp/Iir.h"
#include "dsp/Ring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace caddock
{
namespace
{
constexpr float threshold = 0.001f;
constexpr double maxThrowSeconds = 1.4;

float fraction (const std::atomic<float>* p) noexcept
{
    const float v = p != nullptr ? p->load (std::memory_order_relaxed) : 0.0f;
    return std::isfinite (v) ? std::clamp (v / 100.0f, 0.0f, 1.0f) : 0.0f;
}

float raw (const std::atomic<float>* p) noexcept
{
    const float v = p != nullptr ? p->load (std::memory_order_relaxed) : 0.0f;
    return std::isfinite (v) ? v : 0.0f;
}


// Lane by lane `a < b ? x : y` of the scalar code, spelled as masks: the
// compiler keeps the vector ternary's lanes apart otherwise. A macro, not a
// function: an eight-lane vector returned by value would change the plain
// copy's calling convention.
#define CADDOCK_SELECT(a, b, x, y) \
    ((ndsp::FloatLanes8) ((((a) < (b)) & (LaneMask) (x)) | (~((a) < (b)) & (LaneMask) (y))))

// The throws' gains from the fast and slow followers of the dry vocal, eight
// at a time: lane by lane the scalar tail's arithmetic and selects.
NDSP_WIDE_VECTORS void duckGains (const float* fastEnv, const float* slowEnv, float duckAmount, float* gains,
                                  int n) noexcept
{
    using Lanes = ndsp::FloatLanes8;
    using LaneMask = int __attribute__ ((vector_size (32)));
    const Lanes zero {}, one = zero + 1.0f;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Lanes fast, slow;
        std::memcpy (&fast, fastEnv + i, sizeof (Lanes));
        std::memcpy (&slow, slowEnv + i, sizeof (Lanes));
        const Lanes u = 5.5f * slow - 2.0f * fast;
        const Lanes capped = CADDOCK_SELECT (one, u, one, u);
        const Lanes held = CADDOCK_SELECT (u, zero, zero, 0.95f * capped);
        const Lanes loud = 7.0f * fast;
        const Lanes larger = CADDOCK_SELECT (held, loud, loud, held);
        const Lanes limited = CADDOCK_SELECT (one, larger, one, larger);
        const Lanes activity = CADDOCK_SELECT (larger, zero, zero, limited);
        const Lanes g = 1.0f - duckAmount * activity;
        std::memcpy (gains + i, &g, sizeof (Lanes));
    }
    for (; i < n; ++i)
    {
        const float fast = fastEnv[i];
        const float u = 5.5f * slowEnv[i] - 2.0f * fast;
        const float held = u < 0.0f ? 0.0f : 0.95f * std::min (u, 1.0f);
        const float activity = std::clamp (std::max (held, 7.0f * fast), 0.0f, 1.0f);
        gains[i] = 1.0f - duckAmount * activity;
    }
}

// The smallest of n values, eight running minima side by side (the order of
// a minimum's comparisons does not change it); 1 for none.
NDSP_WIDE_VECTORS float smallest (const float* x, int n) noexcept
{
    using Lanes = ndsp::FloatLanes8;
    using LaneMask = int __attribute__ ((vector_size (32)));
    Lanes low = Lanes {} + 1.0f;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Lanes v;
        std::memcpy (&v, x + i, sizeof (Lanes));
        low = CADDOCK_SELECT (v, low, v, low);
    }
    float result = 1.0f;
    for (int lane = 0; lane < 8; ++lane)
        result = std::min (result, low[lane]);
    for (; i < n; ++i)
        result = std::min (result, x[i]);
    return result;
}
#undef CADDOCK_SELECT

// A straight piece of the throw line's writes: the echo fed back plus the
// input. Its own function so that the pointers are known apart and the loop
// vectorises.
void feedLine (float* __restrict to, const float* __restrict echo, const float* __restrict input, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        to[i] = 0.45f * echo[i] + input[i];
}

void addEchoes (float* __restrict x, const float* __restrict echo, float level, const float* __restrict gains,
                int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] += echo[i] * level * gains[i];
}

// The largest magnitude of n samples, as bits (a NaN's above infinity's):
// magnitudes order as their bits without the sign do, and an integer
// maximum vectorises where a float one would not.
NDSP_WIDE_VECTORS std::uint32_t largestMagnitudeBits (const float* x, int n) noexcept
{
    std::uint32_t largest = 0;
    for (int i = 0; i < n; ++i)
        largest = std::max (largest, std::bit_cast<std::uint32_t> (x[i]) & 0x7fffffffu);
    return largest;
}

// The largest magnitude over every channel, as getMagnitude reads it for
// finite samples, on the bits of the samples (see largestMagnitudeBits).
float largestMagnitude (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    std::uint32_t largest = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        largest = std::max (largest, largestMagnitudeBits (buffer.getReadPointer (ch), buffer.getNumSamples()));
    return std::bit_cast<float> (largest);
}

float coefficient (double seconds, double sampleRate) noexcept
{
    return (float) std::exp (-1.0 / (seconds * sampleRate));
}
} // namespace

double Engine::throwTimeFor (int syncIndex, double beatsPerMinute) noexcept
{
    static constexpr double factors[] = { 1.0, 1.5, 2.0 / 3.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0 };
    const double quarterMs = beatsPerMinute > 1.0 && std::isfinite (beatsPerMinute) ? 60000.0 / beatsPerMinute : 500.0;
    return quarterMs * factors[std::clamp (syncIndex, 0, 8)];
}

void Engine::prepare (double newSampleRate, int blockSize, int channels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    numChannels = std::clamp (channels, 1, 2);
    maxBlockSize = std::max (1, blockSize);
    const auto sr = sampleRate;
    const juce::dsp::ProcessSpec spec { sr, (juce::uint32) maxBlockSize, (juce::uint32) numChannels };

    for (auto* copy : { &dryCopy, &phoneCopy, &spaceCopy, &swellCopy })
        copy->setSize (numChannels, maxBlockSize, false, true, true);
    for (auto* gains : { &throwGains, &spaceDucks, &swellGates })
        gains->assign ((size_t) maxBlockSize, 1.0f);

    demonShifter.prepare (sr, numChannels);
    demonShifter.setRatio (1.0f);

    phoneHighPass.prepare (spec);
    phoneLowPass.prepare (spec);
    *phoneHighPass.state = *juce::dsp::IIR::Coefficients<float>::makeHighPass (sr, 450.0, 0.9);
    *phoneLowPass.state = *juce::dsp::IIR::Coefficients<float>::makeLowPass (sr, 3200.0, 0.9);

    stutterGate.smoothing = coefficient (0.0015, sr);

    // Room for the longest throw and the older sample read beside it.
    int ringSize = 4;
    while (ringSize < (int) std::floor (maxThrowSeconds * sr) + 2)
        ringSize <<= 1;
    for (auto& ring : throwRing)
        ring.assign ((size_t) ringSize, 0.0f);
    throwMask = ringSize - 1;

    spacePlate.prepare (sr, numChannels, maxBlockSize);
    spacePlate.setSize (0.85f);
    spacePlate.setDecay (0.78f);
    spacePlate.setDamping (0.25f);
    spacePlate.setPredelayMs (25.0f);
    spacePlate.setShimmer (0.12f);
    spacePlate.setWidth (1.0f);

    swellPlate.prepare (sr, numChannels, maxBlockSize);
    swellPlate.setSize (0.95f);
    swellPlate.setDecay (0.88f);
    swellPlate.setDamping (0.12f);
    swellPlate.setPredelayMs (50.0f);
    swellPlate.setShimmer (0.3f);
    swellPlate.setWidth (1.0f);

    pairedShimmer.prepare (sr, 2);
    pairedShimmer.setRatio (2.0f);

    for (auto* f : { &swellFollower, &spaceDuckFollower, &throwFastFollower, &throwSlowFollower })
        f->prepare (sr);

    widthStage.prepare (sr, numChannels);
    safetyLimiter.prepare (sr);
    speakerSim.prepare (sr, numChannels);
    loudnessMatcher.prepare (sr, numChannels);
    truePeakMeter.prepare (sr, numChannels);
    lufsMeter.prepare (sr, numChannels);
    correlationMeter.prepare (sr, numChannels);
    reset();
}

void Engine::reset()
{
    demonShifter.reset();
    phoneHighPass.reset();
    phoneLowPass.reset();
    stutterGate.phase = 0.0f;
    stutterGate.gain = 1.0f;
    for (auto& ring : throwRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    throwWrite = 0;
    spacePlate.reset();
    swellPlate.reset();
    pairedShimmer.reset();
    shimmerPaired = true;
    for (auto* f : { &swellFollower, &spaceDuckFollower, &throwFastFollower, &throwSlowFollower })
        f->reset();
    throwDuckGain = 1.0f;
    throwDuckDb = 0.0f;
    widthStage.reset();
    autoPan.phase = 0.0f;
    safetyLimiter.reset();
    speakerSim.reset();
    loudnessMatcher.reset();
    truePeakMeter.reset();
    lufsMeter.reset();
    correlationMeter.reset();
    for (auto* copy : { &dryCopy, &phoneCopy, &spaceCopy, &swellCopy })
        copy->clear();
}

void Engine::process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept
{
    if (! isPrepared() || buffer.getNumSamples() <= 0)
        return;

    // Only the prepared channels, and never more than the prepared length at
    // once: the work copies are sized for that.
    // Each piece runs at the musical position of its own first sample.
    const int channels = std::min (buffer.getNumChannels(), numChannels);
    const double blockPpq = ppq;
    const double quartersPerSample = bpm.load (std::memory_order_relaxed) / 60.0 / sampleRate;
    for (int start = 0; start < buffer.getNumSamples(); start += maxBlockSize)
    {
        const int n = std::min (maxBlockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, n);
        ppq = blockPpq + start * quartersPerSample;
        processPiece (piece, params);
    }
    ppq = blockPpq;
}

void Engine::processPiece (juce::AudioBuffer<float>& buffer, const Params& p) noexcept
{
    const int nc = buffer.getNumChannels();
    const int n = buffer.getNumSamples();

    inputPeak.store (largestMagnitude (buffer));
    const bool bypassed = raw (p.bypass) > 0.5f;
    const bool matchOn = raw (p.match) > 0.5f;

    if (bypassed)
    {
        loudnessMatcher.measureInput (buffer);
        loudnessMatcher.applyBypass (buffer, matchOn);
        meter (buffer);
        return;
    }

    for (int ch = 0; ch < nc; ++ch)
        dryCopy.copyFrom (ch, 0, buffer, ch, 0, n);

    const float demon = fraction (p.demon);
    const float phone = fraction (p.phone);
    const float stutter = fraction (p.stutter);
    const float throwAmount = fraction (p.throwAmount);
    const float space = fraction (p.space);
    const float reverse = fraction (p.reverse);
    const float width = fraction (p.width);
    const float mix = fraction (p.mix);
    const float duck = fraction (p.duck);
    const bool frozen = raw (p.freeze) > 0.5f;

    const bool throwOn = throwAmount > threshold;
    const bool spaceOn = space > threshold || frozen;
    const bool swellOn = reverse > threshold;
    followDry (nc, n, throwOn, duck, spaceOn && duck > threshold, swellOn);

    if (demon > threshold)
        runDemon (buffer, demon);
    if (phone > threshold)
        runPhone (buffer, phone);
    if (stutter > threshold)
        runStutter (buffer, stutter);
    if (throwOn)
        runThrow (buffer, throwAmount, (int) raw (p.sync));

    spacePlate.setFreeze (frozen);
    runPlates (buffer, spaceOn, swellOn, fraction (p.decay), fraction (p.size));
    if (spaceOn)
        addSpace (buffer, space, duck, frozen);
    if (swellOn)
        addSwell (buffer, reverse);

    widthStage.process (buffer, width);
    runAutoPan (buffer, width);

    if (mix < 0.999f)
        for (int ch = 0; ch < nc; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            const float* dry = dryCopy.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                x[i] = dry[i] + (x[i] - dry[i]) * mix;
        }

    safetyLimiter.process (buffer);
    // The dry copy still holds the block's input: both are measured at once,
    // and the LUFS meter takes the output's weighting from the same pass.
    const juce::AudioBuffer<float> dry (dryCopy.getArrayOfWritePointers(), nc, n);
    const bool lufsMetered = loudnessMatcher.measureInputAndUpdateRatio (dry, buffer, lufsMeter);
    meter (buffer, ! lufsMetered);
    speakerSim.process (buffer, raw (p.monitor));
}

void Engine::meter (juce::AudioBuffer<float>& buffer, bool lufsToo) noexcept
{
    truePeakMeter.process (buffer);
    if (lufsToo)
        lufsMeter.process (buffer);
    correlationMeter.process (buffer);
    displayRing.push (buffer);
    outputPeak.store (largestMagnitude (buffer));
}

void Engine::runDemon (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    demonShifter.setRatio (std::exp2 (-amount));
    demonShifter.process (buffer, std::min (1.2f * amount, 1.0f));
}

void Engine::runPhone (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    const int nc = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < nc; ++ch)
        phoneCopy.copyFrom (ch, 0, buffer, ch, 0, n);

    juce::dsp::AudioBlock<float> block (phoneCopy.getArrayOfWritePointers(), (size_t) nc, (size_t) n);
    juce::dsp::ProcessContextReplacing<float> context (block);
    phoneHighPass.process (context);
    phoneLowPass.process (context);

    for (int ch = 0; ch < nc; ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        const float* band = phoneCopy.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            x[i] += (1.4f * band[i] - x[i]) * amount;
    }
}

void Engine::runStutter (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    const int nc = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const double slices = amount < 0.4f ? 2.0 : (amount < 0.75f ? 4.0 : 8.0);
    const double tempo = bpm.load (std::memory_order_relaxed);
    const float increment = (float) (std::clamp (slices * tempo / 60.0, 0.5, 40.0) / sampleRate);
    auto& g = stutterGate;

    for (int i = 0; i < n; ++i)
    {
        bool open;
        if (playing)
        {
            const double pos = (i * (tempo / 60.0) / sampleRate + ppq) * slices;
            open = pos - std::floor (pos) < 0.5;
        }
        else
        {
            open = std::sin (juce::MathConstants<float>::twoPi * g.phase) >= 0.0f;
            g.phase += increment;
            if (g.phase >= 1.0f)
                g.phase -= 1.0f;
        }
        const float target = (1.0f - amount) + (open ? amount : 0.0f);
        g.gain = target + (g.gain - target) * g.smoothing;
        for (int ch = 0; ch < nc; ++ch)
            buffer.getWritePointer (ch)[i] *= g.gain;
    }
}

NDSP_WIDE_VECTORS void Engine::followDry (int nc, int n, bool throwOn, float duck, bool spaceDuckOn,
                                          bool swellOn) noexcept
{
    // The followers of the dry vocal that duck the throws and the Space plate
    // and gate the swell all follow the channels' mean magnitude; they step
    // side by side in the lanes of one vector, and each stage reads its gains
    // from the scratch filled here.
    const float* dryL = dryCopy.getReadPointer (0);
    const float* dryR = nc > 1 ? dryCopy.getReadPointer (1) : nullptr;
    const float duckAmount = std::max (duck, 0.35f);
    float display = throwDuckGain.load();
    float lowest = 1.0f;

    std::array<ndsp::EnvelopeFollower*, 4> followers {};
    int count = 0;
    if (throwOn)
    {
        followers[(size_t) count++] = &throwFastFollower;
        followers[(size_t) count++] = &throwSlowFollower;
    }
    if (spaceDuckOn)
        followers[(size_t) count++] = &spaceDuckFollower;
    if (swellOn)
        followers[(size_t) count++] = &swellFollower;

    constexpr int chunk = 256;
    float level[chunk];
    std::array<std::array<float, chunk>, 4> envelopes;
    std::array<float*, 4> out { envelopes[0].data(), envelopes[1].data(), envelopes[2].data(), envelopes[3].data() };
    for (int start = 0; start < n && count > 0; start += chunk)
    {
        const int len = std::min (chunk, n - start);
        // Half the sum of two magnitudes, or the one: the same value the
        // throw's and the plates' followers were each given.
        if (dryR != nullptr)
            for (int i = 0; i < len; ++i)
                level[i] = 0.5f * (std::abs (dryL[start + i]) + std::abs (dryR[start + i]));
        else
            for (int i = 0; i < len; ++i)
                level[i] = std::abs (dryL[start + i]);
        const float* in[] = { level, level, level, level };
        ndsp::EnvelopeFollower::stepTogether (followers.data(), count, in, out.data(), len);

        int lane = 0;
        if (throwOn)
        {
            float* gains = throwGains.data() + start;
            duckGains (out[0], out[1], duckAmount, gains, len);
            for (int i = 0; i < len; ++i)
                display = 0.9f * display + 0.1f * gains[i];
            lowest = std::min (lowest, smallest (gains, len));
            lane = 2;
        }
        if (spaceDuckOn)
        {
            const float* env = out[(size_t) lane++];
            float* ducks = spaceDucks.data() + start;
            for (int i = 0; i < len; ++i)
                ducks[i] = 1.0f - duck * std::min (8.0f * env[i], 1.0f);
        }
        if (swellOn)
        {
            const float* env = out[(size_t) lane];
            float* gates = swellGates.data() + start;
            for (int i = 0; i < len; ++i)
                gates[i] = std::clamp (1.0f - 6.0f * env[i], 0.0f, 1.0f);
        }
    }

    if (throwOn)
    {
        throwDuckGain.store (display);
        throwDuckDb.store (lowest > 0.0f ? std::max (-60.0f, 20.0f * std::log10 (lowest)) : -60.0f);
    }
    else
    {
        throwDuckGain.store (1.0f);
        throwDuckDb.store (0.0f);
    }
}

NDSP_WIDE_VECTORS void Engine::runThrow (juce::AudioBuffer<float>& buffer, float amount, int syncIndex) noexcept
{
    const int nc = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const double ms = throwTimeFor (syncIndex, bpm.load (std::memory_order_relaxed));
    throwTimeMs.store ((float) ms);
    const float delay = (float) std::clamp (ms * 0.001 * sampleRate, 1.0, maxThrowSeconds * sampleRate);
    const int whole = (int) std::floor (delay);
    const float fraction = delay - (float) whole;
    const float level = 0.6f * amount;

    float* l = buffer.getWritePointer (0);
    float* r = nc > 1 ? buffer.getWritePointer (1) : nullptr;
    float* ringL = throwRing[0].data();
    float* ringR = throwRing[1].data();
    const int mask = throwMask;
    int w = throwWrite;

    // Every read reaches at least `whole` samples back, so over a stretch no
    // longer than that no read meets a sample written in the same stretch:
    // the stretch is read, then written, in loops that vectorise.
    constexpr int maxStretch = 512;
    const int stretch = std::min (whole, maxStretch);
    float e0[maxStretch], e1[maxStretch];
    for (int start = 0; start < n; start += stretch)
    {
        const int len = std::min (stretch, n - start);
        const float* gains = throwGains.data() + start;
        float* x0 = l + start;
        if (r != nullptr)
        {
            // Each side of the line carries the other side's input and echo:
            // a sound on the left returns on the right, then on the left.
            float* x1 = r + start;
            ndsp::readBehind (ringL, w - whole, mask, fraction, e0, len);
            ndsp::readBehind (ringR, w - whole, mask, fraction, e1, len);
            // The line takes the input before the echoes join it.
            for (int i = 0; i < len;)
            {
                const int to = (w + i) & mask;
                const int piece = std::min (len - i, mask + 1 - to);
                feedLine (ringL + to, e1 + i, x1 + i, piece);
                feedLine (ringR + to, e0 + i, x0 + i, piece);
                i += piece;
            }
            addEchoes (x0, e0, level, gains, len);
            addEchoes (x1, e1, level, gains, len);
        }
        else
        {
            ndsp::readBehind (ringL, w - whole, mask, fraction, e0, len);
            for (int i = 0; i < len;)
            {
                const int to = (w + i) & mask;
                const int piece = std::min (len - i, mask + 1 - to);
                feedLine (ringL + to, e0 + i, x0 + i, piece);
                i += piece;
            }
            addEchoes (x0, e0, level, gains, len);
        }
        w = (w + len) & mask;
    }
    throwWrite = w;
}

void Engine::runPlate (ndsp::PlateReverb& plate, juce::AudioBuffer<float>& copy, int numSamples) noexcept
{
    const bool stereo = copy.getNumChannels() > 1 && plate.getNumChannels() > 1;
    const int chunk = std::max (1, plate.getChunkLength());
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        plate.processChunk (copy.getWritePointer (0) + start, stereo ? copy.getWritePointer (1) + start : nullptr, len);
    }
}

void Engine::runPlates (const juce::AudioBuffer<float>& buffer, bool spaceOn, bool swellOn, float decay,
                        float size) noexcept
{
    const int nc = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (spaceOn)
    {
        spacePlate.setSize (size);
        spacePlate.setDecay (decay);
        spacePlate.setDamping (0.25f);
        spacePlate.setPredelayMs (25.0f);
        spacePlate.setShimmer (0.12f + 0.18f * decay * size);
        spacePlate.setWidth (1.0f);
        for (int ch = 0; ch < nc; ++ch)
            spaceCopy.copyFrom (ch, 0, buffer, ch, 0, n);
    }
    if (swellOn)
        for (int ch = 0; ch < nc; ++ch)
            swellCopy.copyFrom (ch, 0, dryCopy, ch, 0, n);

    if (spaceOn && swellOn && shimmerPaired)
    {
        runPlatePair (n);
        return;
    }
    // One plate runs without the other: their shifters step apart from here.
    if (spaceOn != swellOn)
        splitShimmer();
    if (spaceOn)
        runPlate (spacePlate, spaceCopy, n);
    if (swellOn)
        runPlate (swellPlate, swellCopy, n);
}

void Engine::runPlatePair (int numSamples) noexcept
{
    // Both plates' shimmer shifters have stepped together since the reset:
    // the same ratio, the same pieces. So one two-channel shifter stands for
    // both, each plate's send on its own channel giving, to the bit, what the
    // plate's own shifter would, as long as neither channel could turn
    // non-finite (that would reset both channels); a send that grew beyond
    // any audio's size ends the pairing first.
    const bool stereo = numChannels > 1;
    const int chunk = std::max (1, std::min (spacePlate.getChunkLength(), swellPlate.getChunkLength()));
    const auto within = [] (const float* x, int n) { return largestMagnitudeBits (x, n) <= std::bit_cast<std::uint32_t> (1.0e18f); };
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        float* spaceL = spaceCopy.getWritePointer (0) + start;
        float* spaceR = stereo ? spaceCopy.getWritePointer (1) + start : nullptr;
        float* swellL = swellCopy.getWritePointer (0) + start;
        float* swellR = stereo ? swellCopy.getWritePointer (1) + start : nullptr;
        const int taken = ndsp::PlateReverb::processTanks (spacePlate, spaceL, spaceR, swellPlate, swellL, swellR, len);
        const bool spaceSends = spacePlate.sendsShimmer(), swellSends = swellPlate.sendsShimmer();
        if (shimmerPaired && spaceSends && swellSends && within (spacePlate.getShimmerSend(), taken)
            && within (swellPlate.getShimmerSend(), taken))
        {
            float* sends[] = { spacePlate.getShimmerSend(), swellPlate.getShimmerSend() };
            juce::AudioBuffer<float> view (sends, 2, taken);
            pairedShimmer.process (view, 1.0f);
        }
        else
        {
            if (spaceSends || swellSends)
                splitShimmer();
            if (spaceSends)
                spacePlate.shiftShimmer (taken);
            if (swellSends)
                swellPlate.shiftShimmer (taken);
        }
        ndsp::PlateReverb::returnShimmers (spacePlate, spaceL, spaceR, swellPlate, swellL, swellR, taken);
    }
}

void Engine::splitShimmer() noexcept
{
    if (! shimmerPaired)
        return;
    spacePlate.takeShimmerShifter (pairedShimmer, 0);
    swellPlate.takeShimmerShifter (pairedShimmer, 1);
    shimmerPaired = false;
}

NDSP_WIDE_VECTORS void Engine::addSpace (juce::AudioBuffer<float>& buffer, float amount, float duck,
                                         bool frozen) noexcept
{
    const int nc = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    // A frozen pad stays audible at half level with Space turned down.
    const float level = frozen && amount < 0.5f ? 0.275f : 0.55f * amount;
    if (duck > threshold)
    {
        for (int ch = 0; ch < nc; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            const float* wet = spaceCopy.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                x[i] += wet[i] * (level * spaceDucks[(size_t) i]);
        }
        return;
    }
    // A plain loop rather than addFrom: the same products and sums, on the
    // wider vectors this function is built for.
    if (level > 0.0f)
        for (int ch = 0; ch < nc; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            const float* wet = spaceCopy.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                x[i] += wet[i] * level;
        }
}

NDSP_WIDE_VECTORS void Engine::addSwell (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    const int nc = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    // Let the swell through only where the vocal falls silent.
    for (int ch = 0; ch < nc; ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        const float* wet = swellCopy.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            x[i] += wet[i] * swellGates[(size_t) i] * amount;
    }
}

NDSP_WIDE_VECTORS void Engine::runAutoPan (juce::AudioBuffer<float>& buffer, float width) noexcept
{
    const float depth = 0.35f * width;
    if (depth <= 0.0001f || buffer.getNumChannels() < 2)
        return;
    const float increment = (float) (0.6 / sampleRate);
    const auto gainsAt = [depth] (float phase) {
        const float s = std::sin (juce::MathConstants<float>::twoPi * phase);
        const float angle = (1.0f + depth * s) * juce::MathConstants<float>::pi * 0.25f;
        return std::pair { juce::MathConstants<float>::sqrt2 * std::cos (angle), juce::MathConstants<float>::sqrt2 * std::sin (angle) };
    };
    // The pan moves at 0.6 Hz: its gains are exact at every 32nd sample and
    // straight lines in between (off by far less than 0.001 dB), which spares
    // three sines per sample.
    constexpr int span = 32;
    float* l = buffer.getWritePointer (0);
    float* r = buffer.getWritePointer (1);
    const int n = buffer.getNumSamples();
    // A span's end gains are the next one's start gains (the same phase).
    auto [l0, r0] = gainsAt (autoPan.phase);
    for (int start = 0; start < n; start += span)
    {
        const int len = std::min (span, n - start);
        autoPan.phase += increment * (float) len;
        if (autoPan.phase >= 1.0f)
            autoPan.phase -= 1.0f;
        const auto [l1, r1] = gainsAt (autoPan.phase);
        const float dl = (l1 - l0) / (float) len, dr = (r1 - r0) / (float) len;
        for (int i = 0; i < len; ++i)
        {
            l[start + i] *= l0 + dl * (float) i;
            r[start + i] *= r0 + dr * (float) i;
        }
        l0 = l1;
        r0 = r1;
    }
}
} // namespace caddock

#include "Engine.h"

#include "dsp/Maths.h"

#include <cmath>

namespace omb
{
namespace
{
using Design = std::array<float, 6>; // b0, b1, b2, a0, a1, a2

// Beyond the reported latency, stages that restart from silence still delay
// part of the voice: the feel stage by about 12 ms, the doubler by 27 ms.
constexpr double refillMarginSeconds = 0.03;

// A mix from here up plays the processed side alone.
constexpr float fullMix = 0.999f;

float read (const std::atomic<float>* p, float fallback = 0.0f) noexcept
{
    if (p == nullptr)
        return fallback;
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

float unit (const std::atomic<float>* p) noexcept
{
    return std::clamp (read (p) / 100.0f, 0.0f, 1.0f);
}

bool on (const std::atomic<float>* p, float fallback = 0.0f) noexcept
{
    return read (p, fallback) > 0.5f;
}

constexpr Design flat { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };

// Peak filter with Q 3: alpha = sin(w) / 6.
Design formantPeak (float centreHz, float gainA, double fs) noexcept
{
    const float w = 2.0f * juce::MathConstants<float>::pi * centreHz / (float) fs;
    const float alpha = std::sin (w) / 6.0f, c = std::cos (w);
    return { 1.0f + alpha * gainA, -2.0f * c, 1.0f - alpha * gainA, 1.0f + alpha / gainA, -2.0f * c, 1.0f - alpha / gainA };
}

Design highShelf (float hz, float db, float q, double fs) noexcept
{
    const float g = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    const float A = std::sqrt (std::max (1e-15f, g));
    const float w = 2.0f * juce::MathConstants<float>::pi * std::min (hz, 0.45f * (float) fs) / (float) fs;
    const float c = std::cos (w), beta = std::sin (w) * std::sqrt (A) / q;
    return { A * ((A + 1) + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - beta),
             (A + 1) - (A - 1) * c + beta, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - beta };
}

// Assigns through the array form in prepare as well, so the coefficient
// storage is sized before the audio thread redesigns it.
void prepareSection (Engine::Section& f, const Design& design)
{
    *f.state = design;
    f.reset();
}

using Taps = ndsp::IirSection::Taps;
using Memory = ndsp::cascade::Memory;

// The formant peaks, their blend and the air shelf over two channels,
// staggered: one step takes the first peak to sample i, the second to i - 1,
// the third and the blend to i - 2 and the shelf to i - 4, so no filter waits
// on another within a step, and the blend (three operations between the third
// peak and the shelf) has a step of its own before the shelf takes it. All
// four filters of both channels share one eight-lane vector (lanes 0-3 the
// left channel's filters in chain order, 4-7 the right's); lane by lane each
// filter's own arithmetic.
NDSP_WIDE_VECTORS void stagedTonePass (const std::array<Taps, 3>& peaks, const std::array<Memory*, 3>& peakMemory,
                                       float strength, const Taps& shelf, Memory& shelfMemory, float* l, float* r,
                                       int numSamples) noexcept
{
    using Lanes = ndsp::FloatLanes8;
    using Mask = int __attribute__ ((vector_size (32)));
    const Taps* taps[4] = { &peaks[0], &peaks[1], &peaks[2], &shelf };
    Memory* memory[4] = { peakMemory[0], peakMemory[1], peakMemory[2], &shelfMemory };
    Lanes b0, b1, b2, a1, a2, s1, s2;
    for (int k = 0; k < 4; ++k)
    {
        const Taps& t = *taps[k];
        const Memory& m = *memory[k];
        b0[k] = b0[k + 4] = t.b0;
        b1[k] = b1[k + 4] = t.b1;
        b2[k] = b2[k + 4] = t.b2;
        a1[k] = a1[k + 4] = t.a1;
        a2[k] = a2[k + 4] = t.a2;
        s1[k] = m[0];
        s2[k] = m[1];
        s1[k + 4] = m[2];
        s2[k + 4] = m[3];
    }

    // The filters' inputs for the next step: lanes 0 and 4 take the new
    // sample, lanes 1, 2, 5 and 6 the previous filter's output and lanes 3
    // and 7 the blend made a step earlier (held meanwhile in `blend`).
    Lanes carried {}, blend {};
    const Lanes zero {};
    // Step i's sample in lane k (k = 0-3, the right channel's lanes alike).
    const auto sampleOf = [] (int i, int k) { return k < 3 ? i - k : i - 4; };
    const auto stage = [&] (int i) {
        Lanes x = carried;
        if (i < numSamples)
        {
            x[0] = l[i];
            x[4] = r[i];
        }
        const Lanes y = (b0 * x) + s1;
        const Lanes n1 = (b1 * x) - (a1 * y) + s2;
        const Lanes n2 = (b2 * x) - (a2 * y);
        // Only the filters whose sample lies in the block move on.
        Mask active {};
        for (int k = 0; k < 4; ++k)
        {
            const int at = sampleOf (i, k);
            active[k] = active[k + 4] = (at >= 0 && at < numSamples) ? -1 : 0;
        }
        s1 = active ? n1 : s1;
        s2 = active ? n2 : s2;
        if (i >= 4 && i - 4 < numSamples)
        {
            l[i - 4] = y[3];
            r[i - 4] = y[7];
        }
        const Lanes next = __builtin_shufflevector (y, zero, 8, 0, 1, 2, 8, 4, 5, 6);
        Lanes made {};
        if (i >= 2 && i - 2 < numSamples)
        {
            const float xl = l[i - 2], xr = r[i - 2];
            made[3] = xl + strength * (next[3] - xl);
            made[7] = xr + strength * (next[7] - xr);
        }
        carried = __builtin_shufflevector (next, blend, 0, 1, 2, 11, 4, 5, 6, 15);
        blend = made;
    };
    // As stage (i) away from the block's edges, with the blend on whole
    // vectors: one vector holds both the new samples (lanes 0 and 4) and the
    // samples the blend mixes back in (lanes 3 and 7), and each result takes
    // its lanes from the others.
    const Lanes amount { strength, strength, strength, strength, strength, strength, strength, strength };
    const auto steady = [&] (int i) {
        const Lanes in { l[i], 0.0f, 0.0f, l[i - 2], r[i], 0.0f, 0.0f, r[i - 2] };
        const Lanes x = __builtin_shufflevector (carried, in, 8, 1, 2, 3, 12, 5, 6, 7);
        const Lanes y = (b0 * x) + s1;
        s1 = (b1 * x) - (a1 * y) + s2;
        s2 = (b2 * x) - (a2 * y);
        l[i - 4] = y[3];
        r[i - 4] = y[7];
        const Lanes next = __builtin_shufflevector (y, zero, 8, 0, 1, 2, 8, 4, 5, 6);
        carried = __builtin_shufflevector (next, blend, 0, 1, 2, 11, 4, 5, 6, 15);
        blend = in + amount * (next - in);
    };
    int i = 0;
    for (; i < std::min (4, numSamples); ++i)
        stage (i);
    for (; i < numSamples; ++i)
        steady (i);
    for (; i < numSamples + 4; ++i)
        stage (i);

    for (int k = 0; k < 4; ++k)
        *memory[k] = { s1[k], s2[k], s1[k + 4], s2[k + 4] };
}

template <bool formant, bool air>
void tonePass (const std::array<Taps, 3>& peaks, std::array<Memory*, 3> peakMemory, float strength, const Taps& shelf,
               Memory& shelfMemory, float* const* channels, int numChannels, int numSamples) noexcept
{
    using Lanes = ndsp::FloatLanes;
    if (formant && air && numChannels >= 2)
    {
        stagedTonePass (peaks, peakMemory, strength, shelf, shelfMemory, channels[0], channels[1], numSamples);
    }
    else if (numChannels >= 2)
    {
        std::array<Lanes, 4> b0, b1, b2, a1, a2, s1, s2;
        const auto load = [&] (size_t k, const Taps& t, const Memory& m) {
            b0[k] = Lanes { t.b0, t.b0, 0.0f, 0.0f };
            b1[k] = Lanes { t.b1, t.b1, 0.0f, 0.0f };
            b2[k] = Lanes { t.b2, t.b2, 0.0f, 0.0f };
            a1[k] = Lanes { t.a1, t.a1, 0.0f, 0.0f };
            a2[k] = Lanes { t.a2, t.a2, 0.0f, 0.0f };
            s1[k] = Lanes { m[0], m[2], 0.0f, 0.0f };
            s2[k] = Lanes { m[1], m[3], 0.0f, 0.0f };
        };
        for (size_t k = 0; k < 3; ++k)
            load (k, peaks[k], *peakMemory[k]);
        load (3, shelf, shelfMemory);
        const auto step = [&] (size_t k, Lanes x) {
            const Lanes y = (b0[k] * x) + s1[k];
            s1[k] = (b1[k] * x) - (a1[k] * y) + s2[k];
            s2[k] = (b2[k] * x) - (a2[k] * y);
            return y;
        };

        float* l = channels[0];
        float* r = channels[1];
        for (int i = 0; i < numSamples; ++i)
        {
            Lanes x { l[i], r[i], 0.0f, 0.0f };
            if constexpr (formant)
            {
                Lanes y = x;
                for (size_t k = 0; k < 3; ++k)
                    y = step (k, y);
                x += strength * (y - x);
            }
            if constexpr (air)
                x = step (3, x);
            l[i] = x[0];
            r[i] = x[1];
        }
        for (size_t k = 0; k < 3; ++k)
            if (formant)
                *peakMemory[k] = { s1[k][0], s2[k][0], s1[k][1], s2[k][1] };
        if (air)
            shelfMemory = { s1[3][0], s2[3][0], s1[3][1], s2[3][1] };
    }
    else if (numChannels == 1)
    {
        std::array<Memory, 3> m { *peakMemory[0], *peakMemory[1], *peakMemory[2] };
        Memory a = shelfMemory;
        float* x = channels[0];
        for (int i = 0; i < numSamples; ++i)
        {
            float v = x[i];
            if constexpr (formant)
            {
                float y = v;
                for (size_t k = 0; k < 3; ++k)
                    y = peaks[k].step (y, m[k][0], m[k][1]);
                v += strength * (y - v);
            }
            if constexpr (air)
                v = shelf.step (v, a[0], a[1]);
            x[i] = v;
        }
        for (size_t k = 0; k < 3; ++k)
            if (formant)
                *peakMemory[k] = m[k];
        if (air)
            shelfMemory = a;
    }

    // As the framework's duplicated filter does after every block.
    const auto snap = [] (Memory& m) {
        for (auto& v : m)
            juce::dsp::util::snapToZero (v);
    };
    if (formant)
        for (auto* m : peakMemory)
            snap (*m);
    if (air)
        snap (shelfMemory);
}

float largestMagnitude (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    float peakValue = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peakValue = std::max (peakValue, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    return peakValue;
}

// What pushing each sample of x and popping the one `whole` pushes back
// gives, for a cursor that reads where it writes: the block goes into the ring
// and comes back out `whole` samples earlier, in stretches the ring holds.
void delayWhole (ndsp::LinearDelay::Cursor& c, float* x, int n, int whole) noexcept
{
    const int stretch = c.size - whole;
    for (int done = 0; done < n;)
    {
        const int count = std::min (n - done, stretch);
        float* block = x + done;
        const int firstPart = std::min (count, c.size - c.write);
        std::copy (block, block + firstPart, c.ring + c.write);
        std::copy (block + firstPart, block + count, c.ring);

        int from = c.read - whole;
        if (from < 0)
            from += c.size;
        const int readPart = std::min (count, c.size - from);
        std::copy (c.ring + from, c.ring + from + readPart, block);
        std::copy (c.ring, c.ring + (count - readPart), block + readPart);

        c.write = (c.write + count) % c.size;
        c.read = c.write;
        done += count;
    }
}

// A view of the first `channels` channels of a prepared scratch buffer, n samples long.
juce::AudioBuffer<float> view (juce::AudioBuffer<float>& scratch, int channels, int n) noexcept
{
    return juce::AudioBuffer<float> (scratch.getArrayOfWritePointers(), std::min (channels, scratch.getNumChannels()), n);
}
} // namespace

Engine::Engine() = default;

void Engine::setHq (bool hq) noexcept
{
    overSampler.setHq (hq);
}

int Engine::getLatencySamples() const noexcept
{
    const int snapBase = corrector.isLowLatency() ? 0 : (int) std::lround (sampleRate * 20.0 / 1000.0);
    return overSampler.latencySamples() + corrector.getLatencySamples() + snapBase;
}

void Engine::prepare (double newSampleRate, int blockSize, int channels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    numChannels = ndsp::clampChannels (channels);
    maxBlockSize = std::max (blockSize, 1);
    const double fs = sampleRate;

    for (auto* b : { &preCharacter, &octaveCopy, &matchInput })
        if (b->getNumChannels() != numChannels || b->getNumSamples() != maxBlockSize)
            b->setSize (numChannels, maxBlockSize);

    static constexpr std::array<float, 3> formantHz { 700.0f, 1200.0f, 2600.0f };
    for (size_t i = 0; i < formantPeaks.size(); ++i)
        prepareSection (formantPeaks[i], formantPeak (formantHz[i], 1.0f, fs));
    prepareSection (airShelf, highShelf (9000.0f, 0.0f, 0.5f, fs));

    corrector.prepare (fs, numChannels, maxBlockSize);

    octaveShifter.prepare (fs, numChannels);
    octaveShifter.setRatio (2.0f);

    robotMod.sampleRate = robotMod.oscillatorRate = fs;
    robotMod.numChannels = numChannels;
    robotMod.dcCoef = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 10.0 / fs);

    doubler.prepare (fs, numChannels);

    harshCut.prepare (fs, numChannels);
    harshCut.setBand (4000.0f, 1.2f);
    deEsser.prepare (fs, numChannels);

    overSampler.prepare (fs, maxBlockSize, numChannels, ndsp::OverSampler::Oversampling::filterHalfBandFIREquiripple, 1);
    saturatorRate = overSampler.activeRate();
    saturator.prepare (saturatorRate);
    saturator.curve = 0;
    saturator.setDrive (1.0f, 0.0f);

    widener.prepare (fs, numChannels);
    feelEngine.prepare (fs, numChannels);
    safetyLimiter.prepare (fs, ndsp::SafetyLimiter::defaultCeiling, 0.08);
    dryDelay.prepare (fs, numChannels);
    dryPath.prepare (fs, maxBlockSize, numChannels, ndsp::OverSampler::Oversampling::filterHalfBandFIREquiripple, 1);
    refill.prepare (fs, maxBlockSize, numChannels);
    speakerSim.prepare (fs, numChannels);
    matcher.prepare (fs, numChannels);
    truePeak.prepare (fs, numChannels);
    lufs.prepare (fs, numChannels);
    correlationMeter.prepare (fs, numChannels);

    snapDelay.prepare (numChannels, (int) std::lround (0.040 * fs) + 8);
    snapDelaySamples.reset ((int) std::floor (0.08 * fs));

    lastFormantShift = -999.0f;
    lastFlavor = -1.0f;
    for (auto& bin : keyHistogram)
        bin.store (0.0f, std::memory_order_relaxed);
    lastCountedPitch = -1.0f;

    clearRunningState();
    refill.reset();
    dryDelay.reset();
    matcher.reset();
    truePeak.reset();
    lufs.reset();
    correlationMeter.reset();
    speakerSim.reset();
}

// Everything that holds audio between blocks on the running path. Also used
// when a bypass ends, so no audio from before it reaches the output.
void Engine::clearRunningState() noexcept
{
    corrector.reset();
    for (auto& f : formantPeaks)
        f.reset();
    airShelf.reset();
    octaveShifter.reset();
    robotMod.phase = 0.0f;
    robotMod.dcIn.fill (0.0f);
    robotMod.dcOut.fill (0.0f);
    doubler.reset();
    harshCut.reset();
    deEsser.reset();
    saturator.reset();
    overSampler.reset();
    widener.reset();
    feelEngine.reset();
    safetyLimiter.reset();
    dryPath.reset();
    dryPathRunning = false;
    snapDelay.reset();
    snapDelaySamples.setCurrentAndTargetValue ((float) std::lround (0.020 * sampleRate));
    snapActive = false;
    preCharacter.clear();
    octaveCopy.clear();
}

void Engine::process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept
{
    const int n = buffer.getNumSamples();
    // Unprepared, nothing is sized yet: leave the audio as it is.
    if (n == 0 || maxBlockSize == 0)
        return;

    // Callers that skip the processor's splitting still stay within the
    // buffers sized at prepare.
    for (int offset = 0; offset < n; offset += maxBlockSize)
    {
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                       std::min (maxBlockSize, n - offset));
        processBlock (part, params);
    }
}

void Engine::switchLive (bool live) noexcept
{
    if (live == corrector.isLowLatency())
        return;
    // Clears its rings and tracking: it restarts silent for the new latency.
    corrector.setLowLatency (live);
}

void Engine::followLatencySettings (const Params& p) noexcept
{
    switchLive (on (p.live));

    // The quality is followed from the block's start in both paths, so the
    // delay of a bypassed block and the reported latency agree with "hq".
    if (overSampler.setHq (on (p.hq, 1.0f)))
        saturatorRate = 0.0; // redesign for the new rate in the next block
}

void Engine::processBlock (juce::AudioBuffer<float>& buffer, const Params& p) noexcept
{
    inputPeak.store (largestMagnitude (buffer), std::memory_order_relaxed);
    followLatencySettings (p);

    const bool bypassed = on (p.bypass);
    const bool match = on (p.match);
    // The matcher measures both sides on every block, whether "match" is on
    // or not, so turning it on during a bypass is matched at once; its ratio
    // is read only by a bypass with "match" on. A processed block's input is
    // kept for one pass over both sides at its end.
    const int latency = getLatencySamples();

    if (bypassed)
    {
        matcher.measureInput (buffer);
        dryDelay.process (buffer, latency, true);
        inputRing.push (buffer);
        matcher.applyBypass (buffer, match);
        meter (buffer);
        refill.markBypassed();
        return;
    }

    // Back from a bypass: start every stage from silence, and play the
    // aligned dry signal until the chain's delay has passed.
    if (refill.resume (latency + (int) std::lround (refillMarginSeconds * sampleRate)))
        clearRunningState();
    const bool refilling = refill.isActive();
    auto dry = refilling ? refill.copyDry (buffer) : juce::AudioBuffer<float>();
    if (dry.getNumChannels() > 0)
    {
        dryDelay.process (dry, latency, true);
        matcher.applyBypass (dry, match);
    }
    else
    {
        dryDelay.process (buffer, latency, false);
    }

    const int n = buffer.getNumSamples();
    const int inputChannels = std::min (buffer.getNumChannels(), numChannels);
    auto input = view (matchInput, inputChannels, n);
    for (int ch = 0; ch < inputChannels; ++ch)
        input.copyFrom (ch, 0, buffer, ch, 0, n);

    setUpCorrector (p);
    corrector.process (buffer);
    countAndTrace();

    const int chans = std::min (buffer.getNumChannels(), numChannels);
    auto pre = view (preCharacter, chans, n);
    for (int ch = 0; ch < chans; ++ch)
        pre.copyFrom (ch, 0, buffer, ch, 0, n);
    inputRing.push (pre);
    // Only a mix below full hears the dry side: the path runs meanwhile, and
    // starts from silence when it resumes rather than from audio it held.
    const float mix = unit (p.mix);
    if (mix < fullMix)
    {
        if (! dryPathRunning)
            dryPath.reset();
        dryPathRunning = true;
        dryPath.setHq (overSampler.isHq());
        dryPath.process (pre, [] (juce::dsp::AudioBlock<float>&) {});
    }
    else
    {
        dryPathRunning = false;
    }

    runTone (buffer, unit (p.formant), unit (p.flavor));
    runRobot (buffer, unit (p.robot));
    runDouble (buffer, unit (p.doubleAmount));
    runSmooth (buffer, unit (p.smooth));

    const float feel = unit (p.feel);
    if (feel > 0.0005f)
    {
        feelEngine.setAmount (feel);
        feelEngine.process (buffer);
    }
    widener.process (buffer, unit (p.width));

    runMix (buffer, mix);
    runSnap (buffer, read (p.snapOff));
    safetyLimiter.process (buffer);
    // Unless the refill still changes the block, the LUFS meter takes the
    // output's weighting from the matcher's pass.
    bool lufsMetered = false;
    if (refilling)
    {
        matcher.measureInputAndUpdateRatio (input, buffer);
        refill.blend (buffer);
    }
    else
    {
        lufsMetered = matcher.measureInputAndUpdateRatio (input, buffer, lufs);
    }

    meter (buffer, ! lufsMetered);
    speakerSim.process (buffer, read (p.monitor));
}

void Engine::setUpCorrector (const Params& p) noexcept
{
    corrector.setCorrection (unit (p.correct));
    corrector.setRetuneSpeed (unit (p.rspeed));
    corrector.setHumanize (unit (p.humanize));
    corrector.setFormant (unit (p.formant));
    const int scale = std::clamp ((int) read (p.scale), 0, 3);
    corrector.setScale (scale);
    corrector.setKey ((int) read (p.key));
    corrector.setFollowMidi (on (p.midi, 1.0f));
    if (scale == 3)
    {
        int mask = 0;
        for (size_t i = 0; i < p.note.size(); ++i)
            if (on (p.note[i]))
                mask |= 1 << i;
        corrector.setCustomScale (mask);
    }
}

void Engine::countAndTrace() noexcept
{
    const bool voiced = corrector.isVoiced();
    const float confidence = corrector.getConfidence();
    const float detected = corrector.getDetectedNote();

    if (voiced && confidence > 0.5f && ! ndsp::approximatelyEqual (detected, lastCountedPitch))
    {
        // Halves to even, the default rounding mode.
        const int bin = (((int) std::nearbyint (detected) % 12) + 12) % 12;
        auto& slot = keyHistogram[(size_t) bin];
        slot.store (slot.load (std::memory_order_relaxed) + confidence, std::memory_order_relaxed);
        lastCountedPitch = detected;
    }

    if (! hostPlaying)
        return;
    const auto scope = traceFifo.write (1);
    if (scope.blockSize1 > 0)
        traceBuffer[(size_t) scope.startIndex1] = { (float) hostPpq, detected, corrector.getTargetNote(), voiced ? confidence : 0.0f };
}

// The formant peaks' design for this block; returns how much of them to
// blend in (0: the stage is off).
float Engine::designFormant (float f) noexcept
{
    const float shift = std::clamp ((f - 0.5f) * 24.0f, -12.0f, 12.0f);
    const float strength = std::min (std::abs (shift) / 12.0f, 1.0f);
    if (strength <= 0.001f)
        return 0.0f;

    if (! ndsp::approximatelyEqual (shift, lastFormantShift))
    {
        static constexpr std::array<float, 3> centres { 700.0f, 1200.0f, 2600.0f };
        const float r = std::exp2 (shift / 12.0f);
        for (size_t i = 0; i < centres.size(); ++i)
            *formantPeaks[i].state = formantPeak (std::clamp (centres[i] * r, 100.0f, std::min (16000.0f, 0.45f * (float) sampleRate)),
                                                  1.3335215f, sampleRate);
        lastFormantShift = shift;
    }
    return strength;
}

// The flavor's air shelf for this block; false while the flavor is off.
bool Engine::designAir (float flavor) noexcept
{
    if (flavor <= 0.001f)
        return false;
    if (! ndsp::approximatelyEqual (flavor, lastFlavor))
    {
        *airShelf.state = highShelf (9000.0f, 4.5f * flavor, 0.5f, sampleRate);
        lastFlavor = flavor;
    }
    return true;
}

// The formant peaks, then the flavor (its air shelf, then its octave layer).
void Engine::runTone (juce::AudioBuffer<float>& buffer, float formant, float flavor) noexcept
{
    const float strength = designFormant (formant);
    const bool air = designAir (flavor);
    if (strength > 0.0f || air)
    {
        std::array<Taps, 3> peaks;
        std::array<Memory*, 3> peakMemory;
        for (size_t k = 0; k < peaks.size(); ++k)
        {
            peaks[k] = ndsp::cascade::tapsOf (formantPeaks[k].state.get());
            peakMemory[k] = &formantPeaks[k].memory;
        }
        const Taps shelf = ndsp::cascade::tapsOf (airShelf.state.get());
        const int chans = std::min ({ numChannels, buffer.getNumChannels(), 2 });
        float* const* channels = buffer.getArrayOfWritePointers();
        const int n = buffer.getNumSamples();
        if (strength > 0.0f && air)
            tonePass<true, true> (peaks, peakMemory, strength, shelf, airShelf.memory, channels, chans, n);
        else if (strength > 0.0f)
            tonePass<true, false> (peaks, peakMemory, strength, shelf, airShelf.memory, channels, chans, n);
        else
            tonePass<false, true> (peaks, peakMemory, strength, shelf, airShelf.memory, channels, chans, n);
    }
    if (air)
        runOctave (buffer, flavor);
}

void Engine::runOctave (juce::AudioBuffer<float>& buffer, float flavor) noexcept
{
    const int n = buffer.getNumSamples();
    const int chans = std::min (buffer.getNumChannels(), numChannels);
    auto copy = view (octaveCopy, chans, n);
    for (int ch = 0; ch < chans; ++ch)
        copy.copyFrom (ch, 0, buffer, ch, 0, n);
    octaveShifter.process (copy, 1.0f);
    for (int ch = 0; ch < chans; ++ch)
        buffer.addFrom (ch, 0, copy, ch, 0, n, 0.28f * flavor);
}

NDSP_WIDE_VECTORS void Engine::runRobot (juce::AudioBuffer<float>& buffer, float robot) noexcept
{
    if (robot <= 0.001f)
        return;
    auto& r = robotMod;
    r.mix = 0.5f * robot;
    r.increment = (float) (60.0 / r.oscillatorRate);
    const int chans = std::min (buffer.getNumChannels(), r.numChannels);
    const int n = buffer.getNumSamples();

    // The carrier by rotation from the block's start phase (a sine per sample
    // costs more than the rest of the stage); the phase itself advances exactly.
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const double start = twoPi * r.phase, step = twoPi * r.increment;
    double sinNow = std::sin (start), cosNow = std::cos (start);
    const double sinStep = std::sin (step), cosStep = std::cos (step);
    r.phase = (float) std::fmod ((double) r.phase + (double) n * r.increment, 1.0);
    if (chans <= 0)
        return;
    const auto nextCarrier = [&] {
        const auto s = (float) sinNow;
        const double nextSin = sinNow * cosStep + cosNow * sinStep;
        cosNow = cosNow * cosStep - sinNow * sinStep;
        sinNow = nextSin;
        return s;
    };

    // Both channels' modulation and DC blocker in the lanes of one vector:
    // lane by lane the scalar arithmetic.
    using Lanes = ndsp::FloatLanes;
    Lanes dcIn { r.dcIn[0], r.dcIn[1], 0.0f, 0.0f }, dcOut { r.dcOut[0], r.dcOut[1], 0.0f, 0.0f };
    const float dcCoef = r.dcCoef, mix = r.mix;
    if (chans > 1)
    {
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float s = nextCarrier();
            const Lanes x { left[i], right[i], 0.0f, 0.0f };
            const Lanes y = x * s;
            const Lanes h = (y - dcIn) + dcCoef * dcOut;
            dcIn = y;
            dcOut = h;
            const Lanes out = x + (h - x) * mix;
            left[i] = out[0];
            right[i] = out[1];
        }
    }
    else
    {
        float* x = buffer.getWritePointer (0);
        for (int i = 0; i < n; ++i)
        {
            const float s = nextCarrier();
            const float y = x[i] * s;
            const float h = (y - dcIn[0]) + dcCoef * dcOut[0];
            dcIn[0] = y;
            dcOut[0] = h;
            x[i] += (h - x[i]) * mix;
        }
    }
    // A channel the buffer lacks keeps its filter as it was.
    for (int ch = 0; ch < chans; ++ch)
    {
        r.dcIn[(size_t) ch] = dcIn[ch];
        r.dcOut[(size_t) ch] = dcOut[ch];
    }
}

void Engine::runDouble (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    if (amount <= 0.001f)
        return;
    doubler.setDelayMs (24.0f);
    doubler.setDepthMs (3.0f);
    doubler.setRate (0.25f); // the second channel runs 1.13 times faster: 0.2825 Hz
    doubler.setFeedback (0.0f);
    doubler.setMix (0.5f * amount);
    doubler.process (buffer);
}

void Engine::runSmooth (juce::AudioBuffer<float>& buffer, float smooth) noexcept
{
    const bool active = smooth > 0.001f;
    if (active)
    {
        harshCut.setThreshold (0.0794328f); // -22 dBFS
        harshCut.setAmount (0.6f * smooth);
        harshCut.process (buffer);
        deEsser.setAmount (std::min (0.5f * smooth, 1.0f));
        deEsser.process (buffer);
    }

    const double rate = overSampler.activeRate();
    if (rate != saturatorRate)
    {
        saturator.prepare (rate);
        saturatorRate = rate;
    }
    const float m = active ? 0.2f * smooth : 0.0f;
    saturator.setDrive (1.0f + 3.0f * m, m);

    // The whole signal passes the oversampler while HQ is on, even with
    // nothing to saturate, so its latency always applies.
    overSampler.process (buffer, [this] (juce::dsp::AudioBlock<float>& block) {
        std::array<float*, 2> chans { block.getChannelPointer (0),
                                      block.getNumChannels() > 1 ? block.getChannelPointer (1) : nullptr };
        juce::AudioBuffer<float> b (chans.data(), (int) std::min<size_t> (block.getNumChannels(), 2), (int) block.getNumSamples());
        saturator.process (b);
    });
}

void Engine::runMix (juce::AudioBuffer<float>& buffer, float mix) noexcept
{
    if (mix >= fullMix)
        return;
    const int n = buffer.getNumSamples();
    const int chans = std::min (buffer.getNumChannels(), preCharacter.getNumChannels());
    for (int ch = 0; ch < chans; ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        const float* d = preCharacter.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            x[i] = d[i] + mix * (x[i] - d[i]);
    }
}

void Engine::runSnap (juce::AudioBuffer<float>& buffer, float snapOff) noexcept
{
    if (corrector.isLowLatency())
    {
        snapActive = false;
        return;
    }

    const double ms = std::clamp ((double) std::lround (snapOff), -20.0, 20.0) + 20.0;
    const auto target = (float) std::lround (ms * sampleRate / 1000.0);
    if (! snapActive)
    {
        snapDelay.reset();
        snapDelaySamples.setCurrentAndTargetValue (target);
        snapActive = true;
    }
    else
    {
        snapDelaySamples.setTargetValue (target);
    }

    const int chans = std::min (numChannels, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    const auto maxDelay = (float) snapDelay.getMaximumDelayInSamples();
    if (! snapDelaySamples.isSmoothing())
    {
        // A settled delay is the same for the whole block.
        const float delay = std::clamp (snapDelaySamples.getNextValue(), 0.0f, maxDelay);
        snapDelay.setDelay (delay);
        int whole = 0;
        float fraction = 0.0f;
        snapDelay.split (delay, whole, fraction);
        for (int ch = 0; ch < chans; ++ch)
        {
            auto cursor = snapDelay.cursor (ch);
            // A whole-sample delay reads each sample as it was pushed (the
            // interpolation adds nothing): the block passes through the ring
            // in copies.
            if (fraction == 0.0f && cursor.read == cursor.write)
            {
                delayWhole (cursor, buffer.getWritePointer (ch), n, whole);
                snapDelay.keep (ch, cursor);
            }
            else
            {
                snapDelay.pushThenPop (buffer.getWritePointer (ch), ch, n);
            }
        }
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        snapDelay.setDelay (std::clamp (snapDelaySamples.getNextValue(), 0.0f, maxDelay));
        for (int ch = 0; ch < chans; ++ch)
        {
            snapDelay.pushSample (ch, buffer.getSample (ch, i));
            buffer.setSample (ch, i, snapDelay.popSample (ch));
        }
    }
}

void Engine::meter (const juce::AudioBuffer<float>& buffer, bool lufsToo) noexcept
{
    truePeak.process (buffer);
    if (lufsToo)
        lufs.process (buffer);
    correlationMeter.process (buffer);
    outputRing.push (buffer);
    outputPeak.store (largestMagnitude (buffer), std::memory_order_relaxed);
}
} // namespace omb

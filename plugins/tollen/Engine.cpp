/*
 * Runs the vocal chain in place, block by block: peak filters, an excited air band blended in by a
 * level follower, smoothing, saturation, bus compression, harshness and ess reduction, a dry/wet
 * mix and a ceiling limiter. The raw input, the main signal and the air band travel as three paths
 * held to one latency, so they line up where they are mixed. prepare has to run first, as it sizes
 * the work copies and filter states that process reuses. Parameters arrive through atomics, and
 * readings leave the same way.
 */
#include "Engine.h"

#include "dsp/Maths.h"

#include <algorithm>
#include <cmath>

namespace tollen
{
namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// A null pointer, NaN or infinity yields the fallback, so no such value reaches a gain or filter
// design. Relaxed order is enough because each parameter is read on its own.
float read (const std::atomic<float>* p, float fallback = 0.0f) noexcept
{
    if (p == nullptr)
        return fallback;
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

// Turns a percentage into 0..1: 35 gives 0.35, 140 is held at 1, and a null pointer counts as 0.
float unit (const std::atomic<float>* p) noexcept
{
    return std::clamp (read (p) / 100.0f, 0.0f, 1.0f);
}

// Keeps a design frequency below Nyquist: at 22.05 kHz the 12 kHz air shelf
// would otherwise sit above it and run away.
float belowNyquist (float f, double fs) noexcept
{
    // The cap is about 9.9 kHz at 22.05 kHz but 19.8 kHz at 44.1 kHz, where none of the design
    // frequencies are moved.
    return std::min (f, 0.45f * (float) fs);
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

// Sizes every channel's state for a second-order design at prepare, so the
// audio thread's first redesign never reallocates filter state.
void prepareBiquad (Engine::Biquad& f, const juce::dsp::ProcessSpec& spec)
{
    *f.state = std::array<float, 6> { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    // The coefficients above are a second-order pass-through. They must be set before this call,
    // which sizes the state from their order.
    f.prepare (spec);
    f.reset();
}

void runBiquad (Engine::Biquad& f, juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer);
    auto sub = block.getSubsetChannelBlock (0, (size_t) std::min (numChannels, buffer.getNumChannels()));
    f.process (juce::dsp::ProcessContextReplacing<float> (sub));
}

// A view of the first channels and samples of a work buffer sized at prepare.
juce::AudioBuffer<float> viewOf (juce::AudioBuffer<float>& work, int channels, int samples) noexcept
{
    // Refers to the work buffer's own memory, so writes land there and the view must not outlive a
    // resize.
    return juce::AudioBuffer<float> (work.getArrayOfWritePointers(), channels, 0, samples);
}

bool changed (float& cache, float value) noexcept
{
    // The cache moves only when a change is reported, so a slow drift is measured against the last
    // value acted on and still gets through.
    if (ndsp::approximatelyEqual (cache, value))
        return false;
    cache = value;
    return true;
}
} // namespace

Engine::Engine()
{
    // Coefficient sets exist from construction, so a design only assigns into them.
    for (auto* f : { &presenceFilter, &gasFilter, &airShelf, &smoothFilter })
        *f->state = std::array<float, 6> { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
}

// The exciter runs inside the oversampler, so its sample rate has to follow each switch of the
// factor.
void Engine::setHq (bool hq) noexcept
{
    if (overSampler.setHq (hq))
        exciter.setSampleRate (overSampler.activeRate());
}

void Engine::followQuality (const Params& p) noexcept
{
    setHq (read (p.hq, 1.0f) > 0.5f);
}

void Engine::prepare (double newSampleRate, int blockSize, int channels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    numChannels = ndsp::clampChannels (channels);
    maxBlockSize = std::max (blockSize, 1);

    for (auto* work : { &dryCopy, &airCopy })
        if (work->getNumChannels() != numChannels || work->getNumSamples() != maxBlockSize)
            work->setSize (numChannels, maxBlockSize, false, false, false);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maxBlockSize, (juce::uint32) numChannels };
    for (auto* f : { &presenceFilter, &gasFilter, &airShelf, &smoothFilter })
        prepareBiquad (*f, spec);

    // Polyphase IIR half-bands: 4x for HQ, 2x otherwise; the flag keeps its value.
    overSampler.prepare (sampleRate, maxBlockSize, numChannels,
                         ndsp::OverSampler::Oversampling::filterHalfBandPolyphaseIIR, 2);
    // Comes after the oversampler's prepare, because the exciter needs the rate that sets.
    exciter.prepare (overSampler.activeRate(), numChannels);
    exciter.setFrequency (8000.0f);

    saturator.prepare (sampleRate);
    saturator.setDrive (1.0f, 0.0f);

    loudnessMatcher.prepare (sampleRate, numChannels);
    truePeakMeter.prepare (sampleRate, numChannels);
    lufsMeter.prepare (sampleRate, numChannels);
    correlationMeter.prepare (sampleRate, numChannels);

    harshCut.prepare (sampleRate, numChannels);
    harshCut.setBand (3200.0f, 1.4f);
    harshCut.setThreshold (0.12589f); // -18 dBFS
    deEsser.prepare (sampleRate, numChannels);

    airFollower.prepare (sampleRate);
    ceilingLimiter.prepare (sampleRate, std::pow (10.0f, ceilingDb.load() / 20.0f), 0.08);
    busGlue.prepare (sampleRate, 8.0f, 140.0f);

    dryPath.prepare (sampleRate, numChannels);
    mainDelay.prepare (sampleRate, numChannels);
    speakerSim.prepare (sampleRate, numChannels, std::pow (10.0f, ceilingDb.load() / 20.0f));

    // -1 lies outside the 0..1 parameter range, so the next designFilters call redesigns all four
    // filters for the new sample rate.
    lastPresence = lastGas = lastAir = lastSmooth = -1.0f;
    reset();
}

void Engine::reset()
{
    for (auto* f : { &presenceFilter, &gasFilter, &airShelf, &smoothFilter })
        f->reset();
    exciter.reset();
    overSampler.reset();
    harshCut.reset();
    deEsser.reset();
    essGrDb.store (0.0f);
    airFollower.reset();
    // Resumes from the last published value, so the reading does not jump after a reset.
    phraseState = phraseAir.load();
    busGlue.reset();
    busGrDb.store (0.0f);
    saturator.reset();
    ceilingLimiter.reset();
    dryPath.reset();
    mainDelay.reset();
    speakerSim.reset();
    loudnessMatcher.reset();
    truePeakMeter.reset();
    lufsMeter.reset();
    correlationMeter.reset();
    dryCopy.clear();
    airCopy.clear();
}

void Engine::process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept
{
    const int n = buffer.getNumSamples();
    // Unprepared, nothing is sized yet: the audio passes as it is.
    if (n == 0 || maxBlockSize == 0)
        return;

    // Callers that skip the processor's splitting still stay within the work copies.
    for (int offset = 0; offset < n; offset += maxBlockSize)
    {
        // With a maximum of 512, a call with 1200 samples runs as 512, 512 and 176.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                       std::min (maxBlockSize, n - offset));
        processBlock (view, params);
    }
}

void Engine::processBlock (juce::AudioBuffer<float>& buffer, const Params& p) noexcept
{
    const int n = buffer.getNumSamples();
    const int nc = std::min (buffer.getNumChannels(), numChannels);

    inputPeak.store (largestMagnitude (buffer), std::memory_order_relaxed);
    loudnessMatcher.measureInput (buffer);

    if (read (p.bypass) > 0.5f || hostBypassed)
    {
        // Bypass keeps the latency, so switching it does not shift the audio in time. Both
        // branches feed this delay the raw input, so its history stays unbroken across the switch.
        dryPath.process (buffer, latencySamples(), true);
        loudnessMatcher.applyBypass (buffer, read (p.match) > 0.5f);
        updateMeters (buffer, false);
        return;
    }

    // The mode is chosen before anything is delayed, so this block's delays
    // and its oversampler agree, and the processor reports that latency after it.
    followQuality (p);
    const int latency = latencySamples();

    auto dry = viewOf (dryCopy, nc, n);
    for (int ch = 0; ch < nc; ++ch)
        dry.copyFrom (ch, 0, buffer, ch, 0, n);
    dryPath.process (dry, latency, true);

    const float a = unit (p.air);
    const float g = unit (p.gas);
    const float s = unit (p.smooth);
    const float sp = unit (p.sprotect);
    designFilters (unit (p.tollen), g, a, s);

    Biquad::processCascade (std::array { &presenceFilter, &gasFilter },
                            juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) nc));

    auto air = viewOf (airCopy, nc, n);
    // Copied after the presence and gas filters, so the air band carries their boosts too. From
    // here the main path is only delayed while this copy is shelved and excited.
    for (int ch = 0; ch < nc; ++ch)
        air.copyFrom (ch, 0, buffer, ch, 0, n);
    runBiquad (airShelf, air, nc);
    mainDelay.process (buffer, latency, true);

    // Air at 0.8 and gas at 0.5 give 0.4 + 0.3 = 0.7; both at full would reach 1.1 and are held at
    // 1.
    exciter.setAmount (std::clamp (0.5f * a + 0.6f * g, 0.0f, 1.0f));
    // Up and down run even when the exciter adds nothing, so the air band
    // always carries the latency the other paths are delayed by.
    overSampler.process (air, [this] (juce::dsp::AudioBlock<float>& block) { exciter.process (block); });

    blendAir (buffer, dry, air, a, sp);
    runBiquad (smoothFilter, buffer, nc);
    runSaturator (buffer, (int) read (p.satchar), s);
    runBusGlue (buffer, unit (p.bus));

    const float h = unit (p.harsh);
    harshCut.setThreshold (0.12589f);
    harshCut.setAmount (h);
    harshCut.process (buffer);
    harshGrDb.store (harshCut.reductionDb.load (std::memory_order_relaxed), std::memory_order_relaxed);

    if (sp > 0.0001f)
    {
        deEsser.setAmount (sp);
        deEsser.process (buffer);
        essGrDb.store (deEsser.reductionDb.load (std::memory_order_relaxed), std::memory_order_relaxed);
    }
    else
    {
        // Without this the readout would keep the last reduction from when the de-esser ran.
        essGrDb.store (0.0f, std::memory_order_relaxed);
    }

    const float m = unit (p.mix);
    // The dry copy is already delayed by the same latency, so a partial mix does not comb. Mixing
    // before the limiter keeps dry peaks under the ceiling stage as well.
    if (m < 0.999f)
        for (int ch = 0; ch < nc; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            const float* d = dry.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                x[i] = d[i] + m * (x[i] - d[i]);
        }

    // Held to -3..0 dB, with -1 when there is no reading. The linear value, about 0.708 for -3 dB,
    // is worked out again only on a change.
    const float cdb = std::clamp (read (p.ceiling, -1.0f), -3.0f, 0.0f);
    if (! ndsp::approximatelyEqual (cdb, ceilingDb.load (std::memory_order_relaxed)))
    {
        ceilingDb.store (cdb);
        const float linear = std::pow (10.0f, cdb / 20.0f);
        ceilingLimiter.setCeiling (linear);
        // The speaker resonances raise peaks: the monitor keeps to the same ceiling.
        speakerSim.setCeiling (linear);
    }
    ceilingLimiter.process (buffer);

    loudnessMatcher.updateRatio (buffer);
    updateMeters (buffer, true);
    // Runs after the matching and metering, so the readings describe the limited signal and not
    // the simulated speaker.
    speakerSim.process (buffer, read (p.monitor));
}

// Takes amounts in 0..1 and redesigns only the filters whose amount changed. Each amount scales a
// decibel gain, so zero is flat: presence at 0.5 gives 2.25 dB, a factor of about 1.296. Smooth is
// the one that cuts.
void Engine::designFilters (float p, float g, float a, float s) noexcept
{
    const double fs = sampleRate;
    const auto gain = [] (float db) { return std::pow (10.0f, db / 20.0f); };

    if (changed (lastPresence, p))
        *presenceFilter.state = ArrayCoefficients::makePeakFilter (fs, belowNyquist (3500.0f, fs), 0.9f, gain (4.5f * p));
    if (changed (lastGas, g))
        *gasFilter.state = ArrayCoefficients::makePeakFilter (fs, belowNyquist (7000.0f, fs), 0.8f, gain (3.5f * g));
    if (changed (lastAir, a))
        *airShelf.state = ArrayCoefficients::makeHighShelf (fs, belowNyquist (12000.0f, fs), 0.5f, gain (8.0f * a));
    if (changed (lastSmooth, s))
        *smoothFilter.state = ArrayCoefficients::makePeakFilter (fs, belowNyquist (2200.0f, fs), 1.0f, gain (-3.0f * s));
}

// Crossfades the main path towards the air band by an amount that falls as the dry signal gets
// louder. With a at 1 the blend is 1 in silence. Once the follower passes about 0.154 the clamp
// tops out: with sp at 0 openness is 0.45 and the blend about 0.64, with sp at 1 they are 0.1 and
// 0.415.
void Engine::blendAir (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& dry,
                       const juce::AudioBuffer<float>& air, float a, float sp) noexcept
{
    const int nc = dry.getNumChannels();
    const float k = 0.55f + 0.35f * sp;
    const float scale = 1.0f / (float) std::max (nc, 1);
    // The blend a stretch at a time (its follower runs sample by sample),
    // then the channels in loops that vectorise.
    constexpr int stretch = 128;
    float blends[stretch];
    const int n = block.getNumSamples();
    for (int start = 0; start < n; start += stretch)
    {
        const int len = std::min (stretch, n - start);
        for (int i = 0; i < len; ++i)
        {
            float level = 0.0f;
            for (int ch = 0; ch < nc; ++ch)
                level += std::abs (dry.getSample (ch, start + i));
            const float env = airFollower.step (level * scale);
            // Open between phrases, closing down to 1 - k while the vocal is strong.
            const float openness = 1.0f - k * std::clamp (6.5f * env, 0.0f, 1.0f);
            // This smoothing serves only the published reading; the blend uses the unsmoothed
            // openness.
            phraseState = 0.92f * phraseState + 0.08f * openness;
            blends[i] = a * (0.35f + 0.65f * openness);
        }
        for (int ch = 0; ch < nc; ++ch)
        {
            float* x = block.getWritePointer (ch) + start;
            const float* wet = air.getReadPointer (ch) + start;
            for (int i = 0; i < len; ++i)
                x[i] += blends[i] * (wet[i] - x[i]);
        }
    }
    phraseAir.store (phraseState, std::memory_order_relaxed);
}

void Engine::runSaturator (juce::AudioBuffer<float>& block, int voicing, float s) noexcept
{
    // Tube, Tape, Transformer: the biased tanh, the cubic, the arctangent.
    saturator.curve = std::clamp (voicing + 1, 0, 3);
    // Half smooth gives an amount of 0.15 and a drive of 1.45.
    const float amount = 0.3f * s;
    saturator.setDrive (1.0f + 3.0f * amount, amount);
    saturator.process (block); // clears its states and leaves the block at 0.0001 or less
}

void Engine::runBusGlue (juce::AudioBuffer<float>& block, float b) noexcept
{
    if (b <= 0.001f)
    {
        // Dropping the state here means the compressor starts afresh when it is turned up again.
        busGlue.reset();
        busGrDb.store (0.0f, std::memory_order_relaxed);
        return;
    }
    const float thresholdDb = -8.0f - 18.0f * b;
    const float ratio = 1.5f + 2.5f * b;
    // Makeup is 40 percent of the reduction a hard-knee curve would give a -6 dB level. At b = 0.5
    // the threshold is -17 dB and the ratio 2.75, giving about 2.8 dB; at b = 1 it just reaches
    // the 6 dB cap.
    const float makeupDb = std::min (0.4f * (1.0f - 1.0f / ratio) * (-6.0f - thresholdDb), 6.0f);
    busGlue.setCurve (thresholdDb, ratio, 8.0f, makeupDb);
    busGrDb.store (busGlue.process (block), std::memory_order_relaxed);
}

void Engine::updateMeters (juce::AudioBuffer<float>& block, bool processed) noexcept
{
    truePeakMeter.process (block);
    lufsMeter.process (block);
    correlationMeter.process (block);
    // Bypassed audio is metered but kept out of the display ring.
    if (processed)
        displayRing.push (block);
    outputPeak.store (largestMagnitude (block), std::memory_order_relaxed);
}
} // namespace tollen

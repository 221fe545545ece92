/*
 * Sizes and resets the beat chain, then runs it in place over audio cut into pieces of at most the
 * prepared length. For each piece, process measures the input, feeds the dry delay and takes
 * either the bypass path or the full chain. prepare must come first, since setSidechain and
 * process do no work without it. Sidechain audio and host position are handed over before the
 * process call that uses them, and the meter readings are published through atomics.
 */
#include "Engine.h"
#include "EngineShared.h"

#include "dsp/Maths.h"

#include <cmath>

namespace snv
{
void Engine::Envelope::prepare (double sampleRate, float attack, float release) noexcept
{
    // Times arrive in milliseconds, while coefficient expects seconds.
    attackMs = attack;
    releaseMs = release;
    attackCoef = coefficient (0.001 * attack, sampleRate);
    releaseCoef = coefficient (0.001 * release, sampleRate);
    value = 0.0f;
}

Engine::Engine() = default;

void Engine::setHostPosition (double quarterNotes, bool playing) noexcept
{
    // A position that is not finite counts as stopped, so it never reaches hostQuarterNotes, where
    // it would spoil every later sum.
    hostPlaying = playing && std::isfinite (quarterNotes);
    if (hostPlaying)
        hostQuarterNotes = quarterNotes;
}

void Engine::prepare (double newSampleRate, int newBlockSize, int channels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = std::max (newBlockSize, 1);
    numChannels = ndsp::clampChannels (channels);
    const auto fs = sampleRate;
    const int ch = numChannels;
    const juce::dsp::ProcessSpec spec { fs, (juce::uint32) blockSize, (juce::uint32) ch };

    for (auto* ramp : { &inGainRamp, &outGainRamp })
    {
        // Gain changes glide over 20 ms, 960 samples at 48 kHz. Jumping to the target here keeps a
        // restart from fading in from an old gain.
        ramp->reset ((int) std::floor (0.02 * fs));
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());
    }

    knockShaper.fast.prepare (fs, 0.5f, 40.0f);
    knockShaper.slow.prepare (fs, 25.0f, 180.0f);
    knockShaper.gainCoef = coefficient (0.0015, fs);
    knockShaper.smoothedGain = 1.0f;
    knockShaper.boostCounter = 0;
    knockShaper.punchDb.store (0.0f);
    knockShaper.punchMs.store (0.0f);

    // Flat until the first block designs the bell; sized here so the audio
    // thread never grows the filter state.
    *knockEq.state = std::array<float, 6> { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    knockEq.prepare (spec);

    for (auto* s : { &punchSaturator, &dirtSaturator })
    {
        s->prepare (fs);
        s->inputGain = 1.0f;
        s->setDrive (s->drive, 0.0f);
    }

    eight08.prepare (fs, ch, blockSize);
    eight08.reset();
    eight08.setCrossover (115.0f);

    crusher = {};
    dirtWobble.prepare (fs, ch);
    crackle.envelope.prepare (fs, 5.0f, 250.0f);
    crackle.amount = 0.0f;

    chorus.prepare (fs, blockSize, ch);
    echo.prepare (ch, (int) std::floor (0.8 * fs) + 4);
    echoBuffer.setSize (ch, blockSize);
    plate.prepare (fs, ch, blockSize);
    plateBuffer.setSize (ch, blockSize);

    pump.duck.prepare (fs, 2.0f, 140.0f);
    // Scratch space for one block, allocated here because process never hands a stage a view
    // longer than blockSize.
    bounceAngles.assign ((size_t) blockSize, 0.0f);
    bouncePans.assign ((size_t) blockSize, 0.0f);
    // Two channels whatever the main bus: a stereo sidechain may key a mono engine.
    sidechain.setSize (2, blockSize);
    sidechainHoldSamples = (int) (sidechainHoldSeconds * fs);

    widener.prepare (fs, ch);
    feelEngine.prepare (fs, ch);
    // The random parts (crackle, Feel) restart their sequences at every
    // prepare, so an offline render repeats exactly.
    feelEngine.setSeed (0x50f7a11e);
    crackle.random.setSeed (0x5c7ac1e);
    speakerSim.prepare (fs, ch);

    for (auto& f : subSoloFilters)
    {
        f.prepare (spec);
        f.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        f.setCutoffFrequency (120.0f);
        f.setResonance (0.7071f);
    }

    // The assignment also restores the default dcCoef, so the value for the actual rate has to be
    // set after it. At 44.1 kHz the 5 Hz formula gives about 0.999288.
    clipper = {};
    clipper.dcCoef = (float) std::exp (-juce::MathConstants<double>::twoPi * 5.0 / fs);

    overSampler.prepare (fs, blockSize, ch, ndsp::OverSampler::Oversampling::filterHalfBandFIREquiripple, 2);

    ceilingLimiter.prepare (fs, ch, limiterCeiling, limiterRelease);
    bypassLimiter.prepare (fs, limiterCeiling, limiterRelease);
    limiterGain.store (1.0f);

    dryDelay.prepare (fs, ch);
    matcher.prepare (fs, ch);
    truePeak.prepare (fs, ch);
    lufs.prepare (fs, ch);
    correlationMeter.prepare (fs, ch);
    lastKnockEqDb = -1.0f;

    // Running state.
    knockEq.reset();
    punchSaturator.reset();
    dirtSaturator.reset();
    dirtWobble.reset();
    chorus.reset();
    echo.reset();
    plate.reset();
    pump.phase = pump.duck.value = 0.0f;
    tremolo.phase = autoPan.phase = 0.0f;
    sidechain.clear();
    sidechainPresent = sidechainKeyed = false;
    sidechainSilentSamples = sidechainSamples = 0;
    widener.reset();
    feelEngine.reset();
    speakerSim.reset();
    for (auto& f : subSoloFilters)
        f.reset();
    overSampler.reset();
    matcher.reset();
    truePeak.reset();
    lufs.reset();
    correlationMeter.reset();
    echoBuffer.clear();
    plateBuffer.clear();
    subTracker = {};
    subLevel.store (0.0f);
    subHz.store (0.0f);

    // Set last, so before the first prepare has finished the guards in setSidechain and process
    // still hold.
    prepared = true;
}

void Engine::setSidechain (const juce::AudioBuffer<float>& slice, bool active) noexcept
{
    // Cleared before any early return, so an absent or empty slice never leaves the previous
    // length standing.
    sidechainSamples = 0;
    if (! active || ! prepared)
    {
        // A bus switched off or absent: the tempo pump takes over at once.
        sidechainPresent = sidechainKeyed = false;
        return;
    }

    const int n = std::min (slice.getNumSamples(), sidechain.getNumSamples());
    // An empty slice ends here with the keyed state and silence count unchanged.
    sidechainPresent = n > 0;
    if (n <= 0)
        return;

    // Within the two channels sized at prepare: nothing grows here.
    const int chans = std::min (slice.getNumChannels(), sidechain.getNumChannels());
    float peak = 0.0f;
    if (slice.hasBeenCleared() || chans == 0)
    {
        sidechain.clear (0, n);
    }
    else
    {
        for (int ch = 0; ch < chans; ++ch)
        {
            sidechain.copyFrom (ch, 0, slice, ch, 0, n);
            peak = std::max (peak, slice.getMagnitude (ch, 0, n));
        }
        // A mono key fills one channel only; the other is cleared so that no audio from an earlier
        // slice remains in it.
        for (int ch = chans; ch < sidechain.getNumChannels(); ++ch)
            sidechain.clear (ch, 0, n);
    }
    sidechainSamples = n;
    // Presence means a peak above -100 dBFS, so a connected but silent bus does not count as a
    // key.
    sidechainPresent = peak > 1e-5f;

    // Once keyed, a silent gap keeps the duck (releasing) until the hold runs out.
    if (sidechainPresent)
    {
        sidechainKeyed = true;
        sidechainSilentSamples = 0;
    }
    else if (sidechainKeyed)
    {
        // Silence is counted in samples across calls. At 48 kHz the hold is 96000 samples: with
        // 512-sample slices the key survives 187 silent ones (95744) and drops at the 188th.
        sidechainSilentSamples += n;
        sidechainKeyed = sidechainSilentSamples <= sidechainHoldSamples;
    }
}

void Engine::process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept
{
    const int n = buffer.getNumSamples();
    const int chans = std::min (buffer.getNumChannels(), numChannels);
    // Unprepared nothing is sized yet: the audio passes untouched.
    if (n == 0 || ! prepared || chans == 0)
        return;

    // Blocks longer than prepared (outside the processor's contract) run in
    // prepared-size views; channels beyond the prepared ones pass untouched.
    for (int offset = 0; offset < n; offset += blockSize)
    {
        // The view points into the caller's memory, so stages write straight to the output. With
        // 1200 samples and a prepared 512, the pieces are 512, 512 and 176.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), chans, offset, std::min (blockSize, n - offset));
        const bool bypass = isOn (params.bypass) || hostBypassed;

        // Both calls run whether bypassed or not, and before either path rewrites the view, so
        // they keep receiving the input across a bypass switch.
        matcher.measureInput (view);
        dryDelay.process (view, latencySamples(), bypass);

        if (bypass)
            runBypass (view, isOn (params.match, true));
        else
            processChain (view, params);

        // Advances the beat position between host updates, in bypass too: 512 samples at 120 bpm
        // and 48 kHz add about 0.0213 quarter notes.
        hostQuarterNotes += (double) view.getNumSamples() * bpm / (60.0 * sampleRate);
    }
}

void Engine::runBypass (juce::AudioBuffer<float>& buffer, bool match) noexcept
{
    inputPeak.store (largestMagnitude (buffer), std::memory_order_relaxed);

    // The gain is read before and after applyBypass because it may move during the call. With
    // matching off, the limiter is reset only once both readings are at or below unity.
    const bool raised = matcher.getBypassGain() > 1.0f;
    matcher.applyBypass (buffer, match);
    // Matching the clipped, limited output's loudness can raise the dry beat
    // by up to 4x: keep its peaks under the ceiling the processed path keeps.
    if (match || raised || matcher.getBypassGain() > 1.0f)
        bypassLimiter.process (buffer);
    else
        bypassLimiter.reset();

    runMeters (buffer);
}

void Engine::processChain (juce::AudioBuffer<float>& buffer, const Params& p) noexcept
{
    const bool hit = isOn (p.hit);
    // A null or non-finite parameter reads as 0, and the clamp keeps the amount within 0..1.
    const float knock = std::min (std::max (read (p.knock, 0.0f) / 100.0f, 0.0f), 1.0f);

    runInput (buffer, p);
    detectBeat (buffer);
    runKnock (buffer, knock, hit);
    runEight08 (buffer, p);
    runDirt (buffer, unit (p.dirt));
    runSpace (buffer, unit (p.space), p);
    runBounce (buffer, unit (p.bounce));

    if (p.feel != nullptr)
    {
        // The amount is passed on even when processing is skipped, so the stage also learns of a
        // move to zero. The threshold corresponds to 0.05 on the 0..100 parameter.
        feelEngine.setAmount (unit (p.feel));
        if (unit (p.feel) > 0.0005f)
            feelEngine.process (buffer);
    }

    widener.process (buffer, unit (p.width));
    // With no usable "hq" value the clip stage is told to run in high quality.
    runClip (buffer, unit (p.clip), hit, isOn (p.hq, true));
    runOutput (buffer, p, hit);
}

void Engine::runMeters (const juce::AudioBuffer<float>& buffer) noexcept
{
    // The meters only read the buffer, so they belong after the last gain change; in bypass that
    // is after the limiter.
    truePeak.process (buffer);
    lufs.process (buffer);
    correlationMeter.process (buffer);
    outputPeak.store (largestMagnitude (buffer), std::memory_order_relaxed);
}
} // namespace snv

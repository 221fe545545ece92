/*
 * Processes a block in place, stage by stage: input gain, beat detection, punch, 808 band, dirt,
 * space, beat-timed movement, oversampled clipping, then output protection, metering and
 * monitoring. Stages depend on earlier ones: runInput sets the curve and drive that the punch and
 * dirt saturators use, and detectBeat publishes the balance that runDirt reads. Filter memories,
 * envelopes and phases live in the engine's members, so sound continues smoothly across blocks.
 * Readings for the editor leave through relaxed atomics.
 */
#include "Engine.h"
#include "EngineShared.h"

#include "dsp/Simd.h"

#include <cmath>
#include <cstring>

// The chain's stages, in the order processChain runs them.
namespace snv
{
void Engine::runInput (juce::AudioBuffer<float>& buffer, const Params& p) noexcept
{
    const int satchar = p.satchar != nullptr ? (int) read (p.satchar, 0.0f) : 0;
    // The three characters 0 to 2 become curves 1 to 3, so Tape, stored as 1, picks curve 2.
    const int curve = std::clamp (satchar + 1, 0, 3);
    // Up to 18 dB of drive: a unit value of 0.5 is 9 dB, a factor of about 2.82.
    const float drive = std::pow (10.0f, 18.0f * unit (p.sdrive) / 20.0f);
    for (auto* s : { &punchSaturator, &dirtSaturator })
    {
        s->curve = curve;
        // The wet mix is passed back unchanged here; runKnock and runDirt set it later, once their
        // amounts are known.
        s->setDrive (drive, s->wetMix);
    }

    setRamp (inGainRamp, dbToGain (read (p.inGain, 0.0f)));
    inGainRamp.applyGain (buffer, buffer.getNumSamples());
    // Measured after the input gain, so the meter shows the level the rest of the chain receives.
    inputPeak.store (largestMagnitude (buffer), std::memory_order_relaxed);
}

// Follows kick and snare on the mono sum with two one-pole low-passes. Energy below 90 Hz counts
// as kick; sudden changes between 90 and 280 Hz count as snare. The audio itself is only read.
NDSP_WIDE_VECTORS void Engine::detectBeat (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const float* l = buffer.getReadPointer (0);
    const float* r = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : l;
    const auto fs = (float) sampleRate;
    // One-pole coefficients: at 48 kHz, 90 Hz gives about 0.988, so the filter moves about 1.2% of
    // the way to its input each sample.
    const float a90 = std::exp (-twoPi * 90.0f / fs);
    const float a280 = std::exp (-twoPi * 280.0f / fs);

    auto& d = beatDetector;
    double kickSum = 0.0, snareSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float m = (l[i] + r[i]) * 0.5f;
        d.lp90 += (m - d.lp90) * (1.0f - a90);
        d.lp280 += (m - d.lp280) * (1.0f - a280);
        // Subtracting the two low-passes leaves roughly the band between their corners.
        const float band = std::abs (d.lp280 - d.lp90);
        const float kick = std::abs (d.lp90);
        // Rises at once and falls 0.5% a sample, halving in about 138 samples.
        d.kick = kick > d.kick ? kick : d.kick * 0.995f;
        // The sample-to-sample change is used, not the level, so a sustained tone in the band
        // counts far less than a hit.
        const float onset = std::abs (band - d.previousBand);
        d.snare = onset > d.snare ? onset : d.snare * 0.992f;
        d.previousBand = band;
        kickSum += d.kick;
        snareSum += d.snare;
    }

    // The block's mean is scaled to fill 0 to 1: a mean kick envelope of 0.05 reads 0.4.
    const float kickValue = std::clamp (8.0f * (float) (kickSum / n), 0.0f, 1.0f);
    const float snareValue = std::clamp (14.0f * (float) (snareSum / n), 0.0f, 1.0f);
    kickLevel.store (kickValue, std::memory_order_relaxed);
    snareLevel.store (snareValue, std::memory_order_relaxed);
    // Smoothed once per block: with a steady difference of 0.4, the balance goes from 0 to 0.06,
    // then 0.111. This keeps one hit from swinging the caption or the dirt.
    const float balance = 0.85f * kickSnareBalance.load (std::memory_order_relaxed)
                        + 0.15f * std::clamp (kickValue - snareValue, -1.0f, 1.0f);
    kickSnareBalance.store (balance, std::memory_order_relaxed);
}

// Shapes transients by comparing a fast and a slow envelope, then adds a low boost at 110 Hz and
// saturation. The hit switch adds a fixed share to each of these, so the stage works even with the
// amount at zero.
NDSP_WIDE_VECTORS void Engine::runKnock (juce::AudioBuffer<float>& buffer, float k, bool hit) noexcept
{
    auto& ks = knockShaper;
    if (k <= 0.001f && ! hit)
    {
        // Clearing the envelopes and gain makes the next use start from unity, not from a boost
        // left over from old audio.
        ks.fast.value = ks.slow.value = 0.0f;
        ks.smoothedGain = 1.0f;
        ks.boostCounter = 0;
        ks.punchDb.store (0.0f, std::memory_order_relaxed);
        ks.punchMs.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const float h = hit ? 1.0f : 0.0f;
    // With k at 0.5 and hit on, attack is 0.325 + 0.3 = 0.625 and sustain is -0.05.
    ks.attackGain = std::min (0.65f * k + 0.3f * h, 1.0f);
    ks.sustainGain = -0.1f * k;

    // Reached only by amounts just above the cutoff, up to about 0.0015 with hit off. The shaper
    // is skipped, but the equaliser and saturator below still run.
    if (std::abs (ks.attackGain) < 0.001f && std::abs (ks.sustainGain) < 0.001f)
    {
        ks.punchDb.store (0.0f, std::memory_order_relaxed);
    }
    else
    {
        const int n = buffer.getNumSamples();
        float* l = buffer.getWritePointer (0);
        float* r = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
        const auto fs = (float) sampleRate;
        float largest = 1.0f;
        // The running state in locals: the block's stores could alias the members.
        auto fast = ks.fast, slow = ks.slow;
        float smoothed = ks.smoothedGain;
        int boostCounter = ks.boostCounter;
        const float attackGain = ks.attackGain, sustainGain = ks.sustainGain, gainCoef = ks.gainCoef;
        for (int i = 0; i < n; ++i)
        {
            // The louder channel drives one gain for both, so punches do not shift the stereo
            // image.
            const float x = r != nullptr ? std::max (std::abs (l[i]), std::abs (r[i])) : std::abs (l[i]);
            const float ef = fast.step (x);
            const float es = slow.step (x);
            // The floor prevents division by zero in silence.
            float ratio = ef / std::max (es, 1e-5f);
            float target;
            if (ratio >= 1.0f)
            {
                // Capping the ratio limits the boost: at attack 0.625 the highest target is 1 + 3
                // * 0.625 = 2.875, about 9.2 dB.
                ratio = std::min (ratio, 4.0f);
                target = 1.0f + (ratio - 1.0f) * attackGain;
            }
            else
            {
                // Both factors are negative or zero here, so tails are lifted slightly: ratio 0.5
                // with sustain -0.05 gives 1.025.
                target = 1.0f + (ratio - 1.0f) * sustainGain;
            }
            target = std::clamp (target, 0.25f, 4.0f);
            // The gain glides towards its target; a coefficient closer to 1 makes it slower.
            const float g = smoothed = target + (smoothed - target) * gainCoef;
            l[i] *= g;
            if (r != nullptr)
                r[i] *= g;

            // 1.122 is about +1 dB. The counter measures how long the gain stays above it and
            // survives block ends; the length is published when the boost is over, so 480 samples
            // at 48 kHz read as 10 ms.
            if (g > 1.122f)
            {
                ++boostCounter;
            }
            else if (boostCounter > 0)
            {
                ks.punchMs.store ((float) boostCounter * 1000.0f / fs, std::memory_order_relaxed);
                boostCounter = 0;
            }
            largest = std::max (largest, g);
        }
        ks.fast = fast;
        ks.slow = slow;
        ks.smoothedGain = smoothed;
        ks.boostCounter = boostCounter;
        // The largest gain starts from 1, so the published punch never falls below 0 dB.
        ks.punchDb.store (20.0f * std::log10 (largest), std::memory_order_relaxed);
    }

    designKnockEq (1.5f * h + 5.0f * k);
    juce::dsp::AudioBlock<float> block (buffer);
    knockEq.process (juce::dsp::ProcessContextReplacing<float> (block));

    // With k at 0.5 and hit on, the mix is 0.24 and the input gain 2.2. The drive set by runInput
    // is passed through unchanged.
    const float m = std::min (1.0f, 0.28f * k + 0.1f * h);
    punchSaturator.inputGain = 1.0f + 5.0f * m;
    punchSaturator.setDrive (punchSaturator.drive, m);
    punchSaturator.process (buffer);
}

// Designs a peaking filter at 110 Hz with a Q of 0.9. An unchanged boost returns early, which
// saves the trigonometry in most steady blocks.
void Engine::designKnockEq (float db) noexcept
{
    if (ndsp::approximatelyEqual (db, lastKnockEqDb))
        return;

    // The square root splits the boost between numerator and denominator: for 6 dB, A is about
    // 1.41 and the peak gain is A * A, about 2.
    const float A = std::sqrt (std::max (1e-15f, std::pow (10.0f, db / 20.0f)));
    const float w = twoPi * 110.0f / (float) sampleRate;
    const float alpha = std::sin (w) / 1.8f;
    const float c = std::cos (w);
    // Assigned in place: the coefficient storage was sized at prepare.
    *knockEq.state = std::array<float, 6> { 1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A,
                                            1.0f + alpha / A, -2.0f * c, 1.0f - alpha / A };
    lastKnockEqDb = db;
}

void Engine::runEight08 (juce::AudioBuffer<float>& buffer, const Params& p) noexcept
{
    const float w = unit (p.weight);
    const float tune = std::clamp (read (p.e808tune, 0.0f), -24.0f, 24.0f);
    const int satchar = std::clamp ((int) read (p.satchar, 0.0f), 0, 2);
    // Translates the menu order into the 808 stage's own shape numbers, so Transformer, stored as
    // 2, selects shape 0.
    static constexpr std::array<int, 3> shapes { 1, 2, 0 }; // Tube, Tape, Transformer

    eight08.setLowBoost (w);
    eight08.setSub (std::min (1.0f, 0.7f * w));
    eight08.setDrive (std::min (1.0f, 0.55f * w));
    eight08.setTune (tune);
    eight08.setShape (shapes[(size_t) satchar]);
    // Tune alone is enough to run the stage: with Weight at 0, a shift of one semitone is still
    // heard.
    if (w > 0.001f || std::abs (tune) > 0.01f)
        eight08.process (buffer);
}

// Wears the sound down in four steps, each fed by the last: saturation, bit and rate reduction, a
// wobbling delay, then noise and clicks. At most two channels get the crusher and crackle.
NDSP_WIDE_VECTORS void Engine::runDirt (juce::AudioBuffer<float>& buffer, float d) noexcept
{
    if (d <= 0.001f)
        return;

    const int n = buffer.getNumSamples();
    const int chans = std::min (buffer.getNumChannels(), 2);
    // Positive only when the snare leads, so snares get a little more dirt: a balance of -0.4
    // gives 0.4, a kick-led one gives 0.
    const float v = std::max (0.0f, -kickSnareBalance.load (std::memory_order_relaxed));

    const float m = std::clamp (0.12f * v + 0.45f * d, 0.0f, 1.0f);
    dirtSaturator.inputGain = 1.0f + 4.0f * m;
    dirtSaturator.setDrive (dirtSaturator.drive, m);
    dirtSaturator.process (buffer);

    auto& c = crusher;
    // For d at 0.5 and v at 0.4, the amount is 0.457, which leaves about 10.5 bits and a hold of
    // 13 samples. The step is 2 / 2^bits because the signal spans -1 to 1.
    c.amount = std::min (0.85f, 0.85f * d + 0.08f * v);
    c.bits = 16.0f - 12.0f * c.amount;
    c.step = 2.0f / std::pow (2.0f, c.bits);
    c.holdLength = std::max (1, (int) (1.0f + 27.0f * c.amount));
    if (c.amount > 1e-4f)
    {
        // Each channel on its own, a held value's run at a time (the same
        // samples as sample by sample across the channels).
        const float step = c.step, amount = c.amount;
        const int holdLength = c.holdLength;
        int counter = c.holdCounter;
        for (int ch = 0; ch < chans; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            float held = c.held[(size_t) ch];
            // Every channel restarts from the stored count, so both take new values on the same
            // samples. They cover equal lengths, so the last channel's count serves for all.
            counter = c.holdCounter;
            for (int i = 0; i < n;)
            {
                // A new value is taken and rounded to the nearest step only when a hold begins.
                if (counter == 0)
                    held = std::floor (x[i] / step + 0.5f) * step;
                // A count left past a hold since shortened ends at this sample.
                const int run = counter < holdLength ? std::min (n - i, holdLength - counter) : 1;
                // Blends towards the held value, so part of the clean signal remains below full
                // amount.
                for (int j = i; j < i + run; ++j)
                    x[j] += (held - x[j]) * amount;
                i += run;
                counter += run;
                if (counter >= holdLength)
                    counter = 0;
            }
            c.held[(size_t) ch] = held;
        }
        c.holdCounter = counter;
    }

    dirtWobble.setDelayMs (7.0f);
    dirtWobble.setDepthMs (3.5f * d);
    dirtWobble.setRate (0.7f); // the second channel runs 1.13x faster
    dirtWobble.setFeedback (0.0f);
    dirtWobble.setMix (0.45f * d);
    if (0.45f * d > 1e-4f)
        dirtWobble.process (buffer);

    crackle.amount = 0.35f * d;
    if (crackle.amount <= 1e-4f)
        return;
    // The click rate per second is the same at any sample rate.
    const float clickChance = 0.004f * d * 44100.0f / (float) sampleRate;
    // The running state in locals: the block's stores could alias the members.
    auto envelope = crackle.envelope;
    auto random = crackle.random;
    const float amount = crackle.amount;
    float* const* x = buffer.getArrayOfWritePointers();
    for (int i = 0; i < n; ++i)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < chans; ++ch)
            peak = std::max (peak, std::abs (x[ch][i]));
        // The gate follows the signal, so crackle fades out with the music. It is fully open once
        // the envelope reaches 0.125.
        const float gate = std::min (1.0f, 8.0f * envelope.step (peak));
        if (gate < 1e-4f)
            continue;
        const float noise = (2.0f * random.nextFloat() - 1.0f) * 0.02f;
        // With d at 0.5 the chance works out at about 88 clicks a second at any sample rate.
        const float click = random.nextFloat() < clickChance ? (2.0f * random.nextFloat() - 1.0f) * 0.5f : 0.0f;
        const float add = (noise + click) * gate * amount;
        // Both channels get the same crackle, which places it in the centre.
        for (int ch = 0; ch < chans; ++ch)
            x[ch][i] += add;
    }
    crackle.envelope = envelope;
    crackle.random = random;
}

//==============================================================================
NDSP_WIDE_VECTORS void Engine::runSpace (juce::AudioBuffer<float>& buffer, float s, const Params& p) noexcept
{
    // Below this point chorus, echo and plate run in series: the echo repeats the chorused sound,
    // and the plate reverberates both.
    if (s <= 0.001f)
        return;

    const int n = buffer.getNumSamples();
    const int chans = buffer.getNumChannels();
    const auto fs = sampleRate;

    chorus.setRate (0.8f);
    chorus.setDepth (s);
    chorus.setCentreDelay (12.0f);
    chorus.setFeedback (0.15f * s);
    chorus.setMix (std::min (1.0f, 0.5f * s));
    chorus.process (buffer);

    const int syncIndex = p.sync != nullptr ? (int) read (p.sync, 3.0f) : 3;
    const double beatMs = bpm > 1.0 ? 60000.0 / bpm : 500.0;
    // At 120 BPM and 48 kHz an eighth note is 250 ms, or 12000 samples. The upper limit is 0.79 s,
    // so a quarter note at 60 BPM is shortened from 1 s.
    const auto delay = (float) std::clamp (beatMs * syncBeats (syncIndex) * 0.001 * fs, 1.0, 0.79 * fs);
    echo.setDelay (delay);
    // The repeats go to a separate buffer, so their level can be set when they are added to the
    // direct sound.
    for (int ch = 0; ch < chans; ++ch)
        echo.popThenPushEcho (ch, buffer.getReadPointer (ch), echoBuffer.getWritePointer (ch), n, 0.36f);
    for (int ch = 0; ch < chans; ++ch)
        buffer.addFrom (ch, 0, echoBuffer, ch, 0, n, 0.28f * s);

    // The plate works in place, so it gets a copy and the direct sound stays intact.
    for (int ch = 0; ch < chans; ++ch)
        plateBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
    plate.setSize (std::clamp (0.4f * s + 0.55f, 0.4f, 1.0f));
    plate.setDecay (std::clamp (0.35f * s + 0.5f, 0.4f, 0.9f));
    plate.setDamping (0.35f); // 0.2975 of the tank's full damping
    plate.setPredelayMs (18.0f);
    plate.setShimmer (std::min (1.0f, 0.18f * s));
    plate.setWidth (1.0f);
    const bool stereo = chans > 1 && plate.getNumChannels() > 1;
    // The minimum of 1 keeps the loop advancing. A block of 100 with chunks of 64 runs as 64 and
    // 36.
    const int chunk = std::max (1, plate.getChunkLength());
    for (int start = 0; start < n; start += chunk)
        plate.processChunk (plateBuffer.getWritePointer (0, start), stereo ? plateBuffer.getWritePointer (1, start) : nullptr,
                            std::min (chunk, n - start));
    for (int ch = 0; ch < chans; ++ch)
        buffer.addFrom (ch, 0, plateBuffer, ch, 0, n, 0.4f * s);
}

void Engine::alignBounceToHost() noexcept
{
    // The dips belong on the host's beats: the phases come from its position
    // while it plays, and run free only without one.
    if (! hostPlaying)
        return;
    // The multipliers match the increments in runBounce: one pump cycle per quarter note, two for
    // tremolo, half for pan. At 5.25 quarter notes the phases are 0.25, 0.5 and 0.625.
    pump.phase = fraction (hostQuarterNotes);
    tremolo.phase = fraction (2.0 * hostQuarterNotes);
    autoPan.phase = fraction (0.5 * hostQuarterNotes);
}

NDSP_WIDE_VECTORS void Engine::runBounce (juce::AudioBuffer<float>& buffer, float b) noexcept
{
    if (b <= 0.001f)
        return;

    alignBounceToHost();

    const int n = buffer.getNumSamples();
    const int chans = buffer.getNumChannels();
    const auto fs = (float) sampleRate;
    const float f = (float) bpm / 60.0f;

    pump.depth = std::min (0.85f, 0.6f * b);
    // Cycles per sample: at 120 BPM and 48 kHz, one dip lasts 24000 samples.
    pump.increment = f / fs;
    const float depth = pump.depth;

    // A sidechain replaces the beat-timed pump; tremolo and pan still follow the tempo.
    if (sidechainPresent || sidechainKeyed)
    {
        if (depth > 1e-4f)
        {
            for (int i = 0; i < n; ++i)
            {
                float x = 0.0f;
                // Samples past the sidechain's end count as silence, so the ducking envelope
                // releases.
                if (i < sidechainSamples)
                    for (int ch = 0; ch < sidechain.getNumChannels(); ++ch)
                        x = std::max (x, std::abs (sidechain.getSample (ch, i)));
                const float e = pump.duck.step (x);
                // An envelope of 0.25 already gives the full dip. At depth 0.3, an envelope of 0.1
                // gives a gain of 0.88.
                const float gain = 1.0f - depth * std::clamp (4.0f * e, 0.0f, 1.0f);
                for (int ch = 0; ch < chans; ++ch)
                    buffer.getWritePointer (ch)[i] *= gain;
            }
        }
    }
    else if (depth > 1e-4f)
    {
        // The phases sample by sample, the gains and products in bulk.
        float* gains = bounceAngles.data();
        float phase = pump.phase;
        for (int i = 0; i < n; ++i)
        {
            gains[i] = phase;
            phase = wrap (phase + pump.increment);
        }
        pump.phase = phase;
        // Deepest on the beat, then recovering quickly at first: at depth 0.3 the gain is 0.7 at
        // phase 0, 0.85 at a quarter and nearly 1 at the end.
        for (int i = 0; i < n; ++i)
            gains[i] = (1.0f - depth) + depth * std::sqrt (gains[i]);
        for (int ch = 0; ch < chans; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), gains, n);
    }

    // The LFOs' phases sample by sample, their sines in bulk from the kit's
    // polynomial (within 6e-8 of the library's: gains move by -140 dB).
    float* angles = bounceAngles.data();
    tremolo.increment = 2.0f * f / fs;
    tremolo.depth = 0.25f * b;
    if (tremolo.depth > 1e-4f)
    {
        for (int i = 0; i < n; ++i)
        {
            angles[i] = twoPi * tremolo.phase;
            tremolo.phase = wrap (tremolo.phase + tremolo.increment);
        }
        ndsp::sinesOfPhaseAngles (angles, n);
        // Maps the sine onto 1 - depth to 1, so tremolo only ever lowers the level.
        for (int i = 0; i < n; ++i)
            angles[i] = 1.0f - 0.5f * tremolo.depth * (1.0f - angles[i]);
        for (int ch = 0; ch < chans; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), angles, n);
    }

    autoPan.increment = 0.5f * f / fs;
    autoPan.depth = 0.4f * b;
    if (autoPan.depth > 1e-4f && chans >= 2)
    {
        float* l = buffer.getWritePointer (0);
        float* r = buffer.getWritePointer (1);
        constexpr float quarterPi = juce::MathConstants<float>::pi * 0.25f;
        constexpr float halfPi = juce::MathConstants<float>::halfPi;
        for (int i = 0; i < n; ++i)
        {
            angles[i] = twoPi * autoPan.phase;
            autoPan.phase = wrap (autoPan.phase + autoPan.increment);
        }
        // The pan angle from the LFO, then the two channels' sines of it.
        float* leftAngles = bouncePans.data();
        ndsp::sinesOfPhaseAngles (angles, n);
        for (int i = 0; i < n; ++i)
        {
            // The centre is a quarter of pi, where both sines times sqrt2 equal 1, so an unpanned
            // signal keeps its level.
            const float angle = (1.0f + autoPan.depth * angles[i]) * quarterPi;
            angles[i] = angle;
            // The sine of the complementary angle is the cosine, which keeps the two channels'
            // combined power constant.
            leftAngles[i] = halfPi - angle;
        }
        ndsp::sinesOfPhaseAngles (leftAngles, n);
        ndsp::sinesOfPhaseAngles (angles, n);
        for (int i = 0; i < n; ++i)
        {
            l[i] *= leftAngles[i] * juce::MathConstants<float>::sqrt2;
            r[i] *= angles[i] * juce::MathConstants<float>::sqrt2;
        }
    }
}

namespace
{
// The clipper's curve over a channel of the oversampled block, eight samples
// a time in vector lanes (one AVX register where the processor has them):
// lane by lane fastTanh's arithmetic. Written out because the compiler turns
// the clamp of the plain loop into branches and leaves it scalar.
NDSP_WIDE_VECTORS void clipCurve (float* x, size_t n, float k, float makeup) noexcept
{
    using Lanes = ndsp::FloatLanes8;
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Lanes v;
        // memcpy loads eight floats without requiring alignment or breaking aliasing rules.
        std::memcpy (&v, x + i, sizeof (v));
        v = k * v;
        // The fraction below reaches 1 at about 4.97 and would keep growing past it, so the input
        // stops there.
        v = v < -4.97f ? -4.97f : v;
        v = v > 4.97f ? 4.97f : v;
        const Lanes v2 = v * v;
        const Lanes num = v * (135135.0f + v2 * (17325.0f + v2 * (378.0f + v2)));
        const Lanes den = 135135.0f + v2 * (62370.0f + v2 * (3150.0f + v2 * 28.0f));
        const Lanes y = makeup * (num / den);
        std::memcpy (x + i, &y, sizeof (y));
    }
    // Handles the up to seven samples left over: 20 samples make two vector passes and four single
    // steps.
    for (; i < n; ++i)
        x[i] = makeup * fastTanh (k * x[i]);
}
} // namespace

void Engine::runClip (juce::AudioBuffer<float>& buffer, float cp, bool hit, bool hq) noexcept
{
    overSampler.setHq (hq);

    // Hit alone gives 0.15, so the clipper works even with Clip at 0.
    const float a = std::min (1.0f, cp + (hit ? 0.15f : 0.0f));
    clipper.drive = 1.0f + 9.0f * a;
    clipper.active = a > 0.0f ? 1.0f : 0.0f;
    // Scales the curve so that an input of 1 comes out at about 0.85 whatever the drive.
    clipper.makeup = clipper.drive > 1.0f ? 0.85f / std::tanh (0.8f * clipper.drive) : 1.0f;

    const bool active = clipper.active > 0.0f;
    const float k = 0.8f * clipper.drive;
    const float makeup = clipper.makeup;
    // Up and down in every block, so the latency never changes with the amount.
    overSampler.process (buffer, [&] (juce::dsp::AudioBlock<float>& block) {
        if (! active)
            return;
        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
            clipCurve (block.getChannelPointer (ch), block.getNumSamples(), k, makeup);
    });
}

//==============================================================================
NDSP_WIDE_VECTORS void Engine::runOutput (juce::AudioBuffer<float>& buffer, const Params& p, bool hit) noexcept
{
    const int n = buffer.getNumSamples();
    const int chans = buffer.getNumChannels();

    // The factor is +3 dB; a buffer flagged as cleared is silent and skips it.
    if (hit && ! buffer.hasBeenCleared())
        buffer.applyGain (1.41253757f);

    setRamp (outGainRamp, dbToGain (read (p.outGain, 0.0f)));
    outGainRamp.applyGain (buffer, n);

    // Used by the DC blockers below, y = x - x1 + k * y1: a constant input cancels itself and the
    // remainder dies away by k each sample.
    const float k = clipper.dcCoef;
    int firstAlone = 0;
    if (chans >= 2)
    {
        // Both channels' blockers in one loop: neither waits on its own
        // previous sample alone.
        float* xl = buffer.getWritePointer (0);
        float* xr = buffer.getWritePointer (1);
        float l1 = clipper.dcInput[0], m1 = clipper.dcOutput[0];
        float r1 = clipper.dcInput[1], s1 = clipper.dcOutput[1];
        for (int i = 0; i < n; ++i)
        {
            const float yl = xl[i] - l1 + k * m1;
            const float yr = xr[i] - r1 + k * s1;
            // The raw input is saved before the output overwrites it, since the next sample needs
            // the unfiltered value.
            l1 = xl[i];
            r1 = xr[i];
            xl[i] = m1 = yl;
            xr[i] = s1 = yr;
        }
        clipper.dcInput[0] = l1;
        clipper.dcOutput[0] = m1;
        clipper.dcInput[1] = r1;
        clipper.dcOutput[1] = s1;
        firstAlone = 2;
    }
    // Handles mono, or channels 2 to 7 after a filtered pair.
    for (int ch = firstAlone; ch < std::min (8, chans); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        float x1 = clipper.dcInput[(size_t) ch], y1 = clipper.dcOutput[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            const float y = x[i] - x1 + k * y1;
            x1 = x[i];
            x[i] = y1 = y;
        }
        clipper.dcInput[(size_t) ch] = x1;
        clipper.dcOutput[(size_t) ch] = y1;
    }

    // Runs after the gains and DC removal, so it catches peaks that either of them raises.
    ceilingLimiter.process (buffer);
    limiterGain.store (ceilingLimiter.getGain(), std::memory_order_relaxed);

    // Matching, meters and pitch tracking read the limited signal here, before speaker simulation
    // and sub solo change what is heard.
    matcher.updateRatio (buffer);
    runMeters (buffer);
    trackSub (buffer);

    if (p.monitor != nullptr)
        speakerSim.process (buffer, read (p.monitor, 0.0f));

    if (isOn (p.subsolo))
    {
        juce::dsp::AudioBlock<float> block (buffer);
        for (auto& f : subSoloFilters)
            f.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    else
    {
        // Switching sub solo on starts from silence, not from old filter state.
        for (auto& f : subSoloFilters)
            f.reset();
    }
}

// Estimates the sub's pitch by timing rising zero crossings of the mono sum after a 100 Hz
// low-pass. Count, filter and pitch persist, so a cycle may span blocks.
NDSP_WIDE_VECTORS void Engine::trackSub (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const float* l = buffer.getReadPointer (0);
    const float* r = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : l;
    const auto fs = (float) sampleRate;
    const float a = std::exp (-twoPi * 100.0f / fs);
    const float release = coefficient (0.12, sampleRate);

    auto& t = subTracker;
    for (int i = 0; i < n; ++i)
    {
        const float m = (l[i] + r[i]) * 0.5f;
        t.lowPass += (m - t.lowPass) * (1.0f - a);
        const float level = std::abs (t.lowPass);
        t.envelope = level > t.envelope ? level : t.envelope * release;
        // At least two samples must pass between crossings, which rejects immediate jitter around
        // zero.
        if (t.previous < 0.0f && t.lowPass >= 0.0f && t.count >= 2)
        {
            // Counting the crossing sample itself gives the full period: 959 + 1 samples at 48 kHz
            // is 50 Hz.
            const float f = fs / (float) (t.count + 1);
            t.count = 0;
            // Periods outside 20 to 200 Hz restart the count but leave the pitch alone. Later
            // readings move it by a quarter, so 50 followed by 54 gives 51.
            if (f >= 20.0f && f <= 200.0f)
                t.pitch = t.pitch > 0.0f ? t.pitch + (f - t.pitch) * 0.25f : f;
        }
        else
        {
            ++t.count;
        }
        t.previous = t.lowPass;
    }

    subLevel.store (std::max (0.0f, std::min (1.0f, 2.4f * t.envelope)), std::memory_order_relaxed);
    // A faint sub reports 0 instead of a stale pitch, which makes subLine show its plain text.
    subHz.store (t.envelope > 0.004f ? t.pitch : 0.0f, std::memory_order_relaxed);
}
} // namespace snv

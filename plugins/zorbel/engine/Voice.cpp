/*
 * Turns one note into stereo audio, from key press to silence. noteOn picks one of four sound
 * engines, kept in kind, and restarts envelopes, filter and engine. render then splits the block
 * into chunks of at most 32 samples; renderChunk advances the envelopes, sums the modulation,
 * fills bufL and bufR, filters them and adds them to the caller's output. Modulation and filter
 * settings hold still within a chunk, while the gain moves per sample. When instrument is set, it
 * replaces many of the shared parameters. prepare has to come first, because it sizes the buffers
 * that rendering writes to.
 */
#include "Voice.h"

#include "Engine.h"

#include "dsp/Simd.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>

namespace zorbel
{
namespace
{
// One row per envelope in the order of env, with attack, decay, sustain and release as columns.
// setEnvelopes indexes it by number, so the order of both rows and columns matters.
constexpr ParamSlot envSlots[4][4] = {
    { &Params::env1A, &Params::env1D, &Params::env1S, &Params::env1R },
    { &Params::env2A, &Params::env2D, &Params::env2S, &Params::env2R },
    { &Params::env3A, &Params::env3D, &Params::env3S, &Params::env3R },
    { &Params::env4A, &Params::env4D, &Params::env4S, &Params::env4R },
};

// A slot is a pointer to a member that itself points at the live value, so each call loads the
// current setting. Two calls in one chunk may see different values; code that needs a steady value
// keeps it in a local.
float value (const Params& p, ParamSlot slot) noexcept { return (p.*slot)->load(); }
float value (const ModContext& ctx, ParamSlot slot) noexcept { return value (*ctx.params, slot); }
bool on (const ModContext& ctx, ParamSlot slot) noexcept { return value (ctx, slot) > 0.5f; }
int integer (const ModContext& ctx, ParamSlot slot) noexcept { return (int) value (ctx, slot); }

// Coefficient for a one-pole approach that has e^-4, about 1.8 %, of the distance left after scale
// * ms. For 10 ms at 48 kHz that is 480 samples and a coefficient of about 0.0083. The floor of
// one sample keeps a time of zero from dividing by zero; the level then covers about 98 % of the
// way in a single step.
float approach (float ms, float sampleRate, float scale = 1.0f) noexcept
{
    return 1.0f - std::exp (-4.0f / std::max (scale * ms * 0.001f * sampleRate, 1.0f));
}

float semitonesToRatio (float semitones) noexcept { return std::exp2 (semitones / 12.0f); }

// The string engines have no level of their own and ring far hotter than a
// wavetable voice: five-note chords at velocity 100 reached +8.9 dBTP on the
// factory pianos and +2.6 on the guitars. Each voice of theirs comes down by
// a fixed amount after its filter, so every preset of those engines keeps its
// sound, only quieter; the trims are as small as keeps those chords and
// notes at velocity 127 under 0 dBTP.
constexpr float hammerTrimDb = -10.0f;
constexpr float pluckTrimDb = -3.6f;
// As linear factors the trims are about 0.316 for the hammer and 0.661 for the pluck.
const float hammerTrim = std::pow (10.0f, hammerTrimDb / 20.0f);
const float pluckTrim = std::pow (10.0f, pluckTrimDb / 20.0f);

float engineTrim (int kind) noexcept
{
    switch (kind)
    {
        case 1: return pluckTrim;
        case 2: return hammerTrim;
        default: return 1.0f;
    }
}

// tanh within 1e-4 (JUCE's Pade form, held to the range where it is that
// close): the filter saturates every sample of every voice.
inline float saturate (float x) noexcept
{
    // The clamp is needed because the Pade form does not level off like tanh: far out it grows
    // roughly as x / 28.
    return juce::dsp::FastMathApproximations::tanh (juce::jlimit (-5.0f, 5.0f, x));
}

// The filter's drive stage: no sample waits on another here, so it runs eight
// at a time ahead of the filter's recursion, lane by lane saturate's
// arithmetic (the same clamp, the same Pade form, no fused multiply-add).
NDSP_WIDE_VECTORS void drive (float* __restrict x, int n, float gain, float norm) noexcept
{
    using Lanes = ndsp::FloatLanes8;
    const Lanes zero {};
    const Lanes lower = zero - 5.0f, upper = zero + 5.0f;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Lanes v;
        // memcpy loads the lanes without asking for an aligned pointer, which callers do not
        // promise.
        std::memcpy (&v, x + i, sizeof (v));
        v = v * gain;
        v = v < lower ? lower : (upper < v ? upper : v);
        const Lanes v2 = v * v;
        const Lanes numerator = v * (135135.0f + v2 * (17325.0f + v2 * (378.0f + v2)));
        const Lanes denominator = 135135.0f + v2 * (62370.0f + v2 * (3150.0f + 28.0f * v2));
        v = numerator / denominator * norm;
        std::memcpy (x + i, &v, sizeof (v));
    }
    // Takes the last one to seven samples. A full chunk of 32 divides evenly by eight, so this
    // runs only for a shorter chunk at the end of a block.
    for (; i < n; ++i)
        x[i] = saturate (x[i] * gain) * norm;
}

// The state-variable filter over driven input, both channels side by side
// (two independent recursions keep the processor busier than one).
template <int mode>
void runSvf (float* left, float* right, int n, float g, float k, float* stateL, float* stateR) noexcept
{
    // Solving the feedback loop in closed form lets the filter use the current input without a
    // sample of delay. The denominator is at least 1 while g and k are not negative, so the
    // division holds.
    const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
    auto tick = [=] (float in, float& ic1, float& ic2) {
        const float w = in - ic2;
        const float bp = a1 * ic1 + a2 * w;
        const float lp = ic2 + a2 * ic1 + a3 * w;
        // Trapezoidal integrator update: the new state is twice the output minus the old state.
        // Both outputs must be worked out before either state changes.
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
        // mode is a template argument, so the choice is settled at compile time and costs nothing
        // per sample. Modes outside 2 to 4 give the low-pass.
        switch (mode)
        {
            case 2: return in - k * bp - lp;
            case 3: return bp;
            case 4: return in - k * bp;
            default: return lp;
        }
    };
    // The states stay in locals during the loop, so writes to the sample buffers cannot force them
    // to be read again from memory. They go back through the pointers at the end for the next
    // chunk to continue from.
    float l1 = stateL[0], l2 = stateL[1], r1 = stateR[0], r2 = stateR[1];
    for (int i = 0; i < n; ++i)
    {
        left[i] = tick (left[i], l1, l2);
        right[i] = tick (right[i], r1, r2);
    }
    stateL[0] = l1;
    stateL[1] = l2;
    stateR[0] = r1;
    stateR[1] = r2;
}
} // namespace

void Envelope::set (float attackMs, float decayMs, float sustainPercent, float releaseMs) noexcept
{
    // Exact comparison is enough, since an unchanged setting arrives as the same float. The
    // initial -1 values and rate of 0 make the first call compute the coefficients.
    if (attackMs == setFrom[0] && decayMs == setFrom[1] && sustainPercent == setFrom[2] && releaseMs == setFrom[3]
        && sampleRate == setAtRate)
        return;
    setFrom[0] = attackMs;
    setFrom[1] = decayMs;
    setFrom[2] = sustainPercent;
    setFrom[3] = releaseMs;
    setAtRate = sampleRate;
    const auto sr = (float) sampleRate;
    attackCoef = approach (attackMs, sr, 0.4f);
    decayCoef = approach (decayMs, sr);
    releaseCoef = approach (releaseMs, sr);
    sustain = juce::jlimit (0.0f, 1.0f, sustainPercent / 100.0f);
}

void Envelope::step() noexcept
{
    switch (stage)
    {
        case attack:
            // The attack aims at 1.25 rather than 1: an exponential approach slows down near its
            // target, and aiming past the peak makes it cross 1 at a good slope. The level is then
            // pinned to exactly 1 before the decay starts.
            level += (1.25f - level) * attackCoef;
            if (level >= 1.0f)
            {
                level = 1.0f;
                stage = decay;
            }
            break;
        case decay:
            // An approach to sustain never quite arrives, so a margin of 0.0001 ends the stage. If
            // sustain is raised above the level during the decay, the test passes at once and the
            // level moves to the new sustain on the next step.
            level += (sustain - level) * decayCoef;
            if (level <= sustain + 0.0001f)
                stage = sustaining;
            break;
        case sustaining: level = sustain; break;
        case releasing:
            // Release starts from whatever level the envelope had, so letting go during the attack
            // makes no jump. Reaching idle is what later tells renderChunk that the voice is over.
            level += (0.0f - level) * releaseCoef;
            if (level <= 0.0001f)
            {
                level = 0.0f;
                stage = idle;
            }
            break;
        default: level = 0.0f; break;
    }
}

void Envelope::advance (int numSteps) noexcept
{
    // Stage by stage, each in a loop of its own; a held or idle level stays
    // as it is whatever the count.
    while (numSteps > 0)
    {
        switch (stage)
        {
            case attack:
                // The loop tests the stage as well as the count. If the attack peaks on the 10th
                // of 32 steps, that step is counted, the loop ends and the outer loop hands the
                // other 22 to the decay. The arithmetic has to stay identical to step().
                for (; numSteps > 0 && stage == attack; --numSteps)
                {
                    level += (1.25f - level) * attackCoef;
                    if (level >= 1.0f)
                    {
                        level = 1.0f;
                        stage = decay;
                    }
                }
                break;
            case decay:
                for (; numSteps > 0 && stage == decay; --numSteps)
                {
                    level += (sustain - level) * decayCoef;
                    if (level <= sustain + 0.0001f)
                        stage = sustaining;
                }
                break;
            case releasing:
                for (; numSteps > 0 && stage == releasing; --numSteps)
                {
                    level += (0.0f - level) * releaseCoef;
                    if (level <= 0.0001f)
                    {
                        level = 0.0f;
                        stage = idle;
                    }
                }
                break;
            case sustaining: level = sustain; return;
            default: level = 0.0f; return;
        }
    }
}

void VoiceFilter::setup (int newMode, float cutoffHz, float r, float drive) noexcept
{
    const auto fs = (float) sampleRate;
    // Keeps the cutoff between 20 Hz and 0.45 of the sample rate, 21600 Hz at 48 kHz. The tangent
    // below runs off to infinity at half the sample rate, and modulation can easily push the
    // cutoff that far.
    const float fc = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, 0.45f * fs);
    mode = newMode;
    g = std::tan (juce::MathConstants<float>::pi * fc / fs);
    // k is the damping: 2 without resonance, down to 0.1 at r = 1. It never reaches zero for r
    // within 0 to 1, so the state-variable modes always lose some energy.
    k = 2.0f - 1.9f * r;
    // Drive from 0 to 1 gives a gain of 1 to 8 into the tanh. The square root takes back only part
    // of it, 0.354 at full drive, so more drive is still louder for quiet input.
    driveGain = 1.0f + 7.0f * drive;
    driveNorm = 1.0f / std::sqrt (driveGain);
    ladderK = 4.2f * r;
    const float bigG = std::min (fc / fs, 0.49f) * juce::MathConstants<float>::pi;
    // G / (1 + G) keeps the step of each ladder stage below 1. At 1 kHz and 48 kHz, G is 0.0654
    // and the step 0.0614.
    ladderG = bigG / (1.0f + bigG);
}

void VoiceFilter::processStereo (float* left, float* right, int n) noexcept
{
    // The ladder path leaves before the drive calls because process applies the drive itself;
    // driving here too would saturate the signal twice.
    if (mode == 1)
    {
        process (left, n, svfL, ladderL);
        process (right, n, svfR, ladderR);
        return;
    }
    drive (left, n, driveGain, driveNorm);
    drive (right, n, driveGain, driveNorm);
    switch (mode)
    {
        case 2: runSvf<2> (left, right, n, g, k, svfL, svfR); break;
        case 3: runSvf<3> (left, right, n, g, k, svfL, svfR); break;
        case 4: runSvf<4> (left, right, n, g, k, svfL, svfR); break;
        default: runSvf<0> (left, right, n, g, k, svfL, svfR); break;
    }
}

// The caller picks the channel by passing its states, and only the set belonging to the current
// mode is touched. The state-variable branch repeats the arithmetic of runSvf, so a change to one
// has to be made in the other.
void VoiceFilter::process (float* x, int n, float* svf, float* s) const noexcept
{
    if (mode == 1)
    {
        // Feedback lowers the level of the passband, and this gives part of it back: a factor of 1
        // without resonance, 2.68 at the full feedback of 4.2.
        const float makeUp = 1.0f + 0.4f * ladderK;
        drive (x, n, driveGain, driveNorm);
        for (int i = 0; i < n; ++i)
        {
            const float in = x[i];
            // The saturated states are taken before any stage moves, since each stage subtracts
            // its own previous value. The feedback also uses s[3] from the previous sample, but
            // each later stage takes the freshly updated output of the one before it.
            const float t1 = saturate (s[0]), t2 = saturate (s[1]), t3 = saturate (s[2]), t4 = saturate (s[3]);
            const float u = saturate (in - ladderK * s[3]);
            s[0] += (u - t1) * ladderG;
            s[1] += (saturate (s[0]) - t2) * ladderG;
            s[2] += (saturate (s[1]) - t3) * ladderG;
            s[3] += (saturate (s[2]) - t4) * ladderG;
            x[i] = s[3] * makeUp;
        }
        return;
    }

    const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
    float ic1 = svf[0], ic2 = svf[1];
    for (int i = 0; i < n; ++i)
    {
        const float in = saturate (x[i] * driveGain) * driveNorm;
        const float w = in - ic2;
        const float bp = a1 * ic1 + a2 * w;
        const float lp = ic2 + a2 * ic1 + a3 * w;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
        switch (mode)
        {
            case 2: x[i] = in - k * bp - lp; break;
            case 3: x[i] = bp; break;
            case 4: x[i] = in - k * bp; break;
            default: x[i] = lp; break;
        }
    }
    svf[0] = ic1;
    svf[1] = ic2;
}

Voice::Voice()
{
    noise.random.setSeedRandomly();
}

void Voice::prepare (double newSampleRate, int maxBlock)
{
    // Sets the rate on each part and allocates the buffers, so that rendering itself needs no
    // memory. It also ends a sounding note.
    sampleRate = newSampleRate;
    oscA.prepare (sampleRate);
    oscB.prepare (sampleRate);
    sub = { sampleRate, 0.0f };
    noise.sampleRate = sampleRate;
    noise.state = 0.0f;
    pluck.prepare (sampleRate);
    hammer.prepare (sampleRate);
    sampler.prepare (sampleRate);
    filter = VoiceFilter {};
    // A default filter carries a rate of 48000, so the real rate has to be set again after the
    // reset. The new envelopes below likewise forget their cached settings and recompute on the
    // next set.
    filter.sampleRate = sampleRate;
    for (auto& e : env)
        e = Envelope { Envelope::idle, sampleRate };
    // At least one chunk long even for a smaller maxBlock, because a renderChunk call may fill up
    // to 32 samples.
    const auto size = (size_t) std::max (chunk, maxBlock);
    bufL.assign (size, 0.0f);
    bufR.assign (size, 0.0f);
    fmBuf.assign (size, 0.0f);
    stop();
}

void Voice::seed (juce::int64 oscASeed, juce::int64 oscBSeed, juce::int64 noiseSeed, juce::int64 pluckSeed) noexcept
{
    oscA.random.setSeed (oscASeed);
    oscB.random.setSeed (oscBSeed);
    noise.random.setSeed (noiseSeed);
    pluck.random.setSeed (pluckSeed);
    // The phases are drawn again after seeding, so that they too come from the new seeds.
    oscA.drawPhases();
    oscB.drawPhases();
}

void Voice::stop() noexcept
{
    // Clearing the last output and the fade matters here: a later noteOn then starts from silence
    // instead of fading out a sound that was already cut.
    active = false;
    gate = false;
    for (auto& e : env)
    {
        e.stage = Envelope::idle;
        e.level = 0.0f;
    }
    lastGain = 0.0f;
    lastOut[0] = lastOut[1] = 0.0f;
    fadeOut[0] = fadeOut[1] = 0.0f;
    fadeLeft = 0;
    laneNoteId = 0;
}

void Voice::setEnvelopes (const ModContext& ctx) noexcept
{
    for (int n = 0; n < 4; ++n)
    {
        // An instrument supplies the first two envelopes only; the third and fourth still follow
        // the parameters. As this runs for each chunk, turning a knob also changes notes that are
        // already sounding.
        if (instrument != nullptr && n == 0)
            env[0].set (instrument->env1A, instrument->env1D, instrument->env1S, instrument->env1R);
        else if (instrument != nullptr && n == 1)
            env[1].set (instrument->env2A, instrument->env2D, instrument->env2S, instrument->env2R);
        else
            env[(size_t) n].set (value (ctx, envSlots[n][0]), value (ctx, envSlots[n][1]), value (ctx, envSlots[n][2]),
                                 value (ctx, envSlots[n][3]));
    }
}

void Voice::noteOn (int newNote, float newVelocity, const ModContext& ctx, bool legato,
                    std::shared_ptr<const LaneInstrument> newInstrument, int newLane, int newLaneNoteId) noexcept
{
    // A restarted voice begins again at gain zero, which would make its output jump. The last
    // sample sent out is kept and faded to zero over 32 samples to bridge the gap. A legato note
    // on a sounding voice makes no jump, so a fade still running is left alone.
    if (active && ! legato)
    {
        fadeOut[0] = lastOut[0];
        fadeOut[1] = lastOut[1];
        fadeLeft = 32;
    }
    else if (! active)
    {
        fadeOut[0] = fadeOut[1] = 0.0f;
        fadeLeft = 0;
    }

    note = newNote;
    velocity = newVelocity;
    targetPitch = (float) newNote;
    instrument = std::move (newInstrument);
    lane = newLane;
    laneNoteId = newLaneNoteId;
    // The engine is chosen here, at the note, so changing the engine parameter does not switch a
    // voice that is already sounding.
    kind = instrument != nullptr ? instrument->kind : integer (ctx, &Params::engine);

    const float glideMs = value (ctx, &Params::glide);
    // Only a legato note on a sounding voice glides; otherwise the pitch jumps straight to the
    // target.
    if (! (legato && glideMs > 1.0f && active))
        pitch = targetPitch;
    // The glide advances once per chunk, so its time is counted in chunks. At 48 kHz, 100 ms are
    // 150 chunks and the coefficient is about 0.0066; after that time about 37 % of the interval
    // is left.
    glideCoef = glideMs > 0.5f ? 1.0f - std::exp (-1.0f / ((float) sampleRate * glideMs * 0.001f / (float) chunk)) : 1.0f;

    setEnvelopes (ctx);

    // A legato note keeps the envelopes, phases, filter and engine running, and has by now only
    // changed the note, velocity, settings and target pitch.
    if (legato && active)
    {
        age = 0;
        return;
    }

    // Only the stage is set, not the level, so a restarted envelope climbs from where it was. The
    // audible gain still starts at zero, through lastGain.
    for (auto& e : env)
        e.stage = Envelope::attack;

    lastGain = 0.0f;
    oscA.table = (instrument != nullptr && instrument->wavetable != nullptr) ? instrument->wavetable : ctx.tableA;
    oscB.table = ctx.tableB;
    oscA.drawPhases();
    oscB.drawPhases();
    sub.phase = 0.0f;
    // Without clearing these, the ringing of the previous note would leak into the new one.
    filter.svfL[0] = filter.svfL[1] = filter.svfR[0] = filter.svfR[1] = 0.0f;
    for (int i = 0; i < 4; ++i)
        filter.ladderL[i] = filter.ladderR[i] = 0.0f;
    samplesSinceOn = 0;
    pedalHeld = false;

    // The string engines get this frequency once, without pitch bend, and keep it for the whole
    // note.
    const float f = 440.0f * semitonesToRatio (pitch - 69.0f);
    const auto* inst = instrument.get();
    if (kind == 3)
    {
        sampler.start (newNote, inst != nullptr && inst->sampleSet != nullptr ? inst->sampleSet : ctx.sampleSet);
    }
    else if (kind == 2)
    {
        hammer.clear();
        if (inst != nullptr)
            hammer.noteOn (f, velocity, newNote, inst->hmHard / 100.0f, inst->hmDetune / 100.0f, inst->hmInharm / 100.0f, inst->hmUna);
        else
            hammer.noteOn (f, velocity, newNote, value (ctx, &Params::hmHard) / 100.0f, value (ctx, &Params::hmDetune) / 100.0f,
                           value (ctx, &Params::hmInharm) / 100.0f, on (ctx, &Params::hmUna));
    }
    else if (kind == 1)
    {
        if (inst != nullptr)
            pluck.pluck (f, velocity, inst->pkPos / 100.0f, inst->pkHard / 100.0f, inst->pkDamp / 100.0f, inst->pkMute / 100.0f);
        else
            pluck.pluck (f, velocity, value (ctx, &Params::pkPos) / 100.0f, value (ctx, &Params::pkHard) / 100.0f,
                         value (ctx, &Params::pkDamp) / 100.0f, value (ctx, &Params::pkMute) / 100.0f);
    }

    // Set at the end because the take-over, glide and legato tests above need to know whether the
    // voice was sounding before this note.
    active = true;
    gate = true;
    age = 0;
}

void Voice::release (const ModContext& ctx) noexcept
{
    gate = false;
    for (auto& e : env)
        if (e.stage != Envelope::idle)
            e.stage = Envelope::releasing;

    if (kind == 2)
    {
        // With the pedal down the string rings on and pedalHeld marks it for a later damp(). Notes
        // with an instrument ignore the pedal parameter and are damped at once.
        if (instrument == nullptr && on (ctx, &Params::hmPedal))
            pedalHeld = true;
        else
            damp();
    }
    else if (kind == 1)
    {
        pluck.releaseLimit ((instrument != nullptr ? instrument->pkMute : value (ctx, &Params::pkMute)) / 100.0f);
    }
}

void Voice::damp() noexcept
{
    hammer.damp();
    pedalHeld = false;
}

bool Voice::engineSounds() const noexcept
{
    switch (kind)
    {
        case 1: return pluck.active;
        case 2: return hammer.sounding;
        case 3: return sampler.sounding();
        // An oscillator never falls silent by itself, so a wavetable voice ends through its
        // envelope.
        default: return true;
    }
}

void Voice::render (float* outL, float* outR, int numSamples, const ModContext& ctx) noexcept
{
    if (! active)
        return;
    // Counts render calls since the last noteOn, not samples, so its pace depends on the block
    // size.
    ++age;
    // A block of 100 samples becomes chunks of 32, 32, 32 and 4. The loop also stops as soon as
    // renderChunk ends the voice.
    for (int offset = 0; offset < numSamples && active; offset += chunk)
        renderChunk (outL + offset, outR + offset, std::min (chunk, numSamples - offset), ctx);
}

void Voice::renderChunk (float* outL, float* outR, int len, const ModContext& ctx) noexcept
{
    // The envelopes move to the end of the chunk first, so the levels used below are those of its
    // last sample.
    setEnvelopes (ctx);
    for (auto& e : env)
        e.advance (len);

    // The first envelope ends any voice, whatever the engine. A string or sample that has died
    // away ends it sooner, but only once the key is up; until then the voice stays active.
    if (env[0].stage == Envelope::idle || (kind != 0 && ! gate && ! engineSounds()))
    {
        active = false;
        return;
    }

    // Matrix sources by index; the front panel only.
    float d[16] {};
    if (instrument == nullptr)
    {
        // Entry 0 stands for no source. The key source is 0 at note 60 and 1 at note 90, and goes
        // negative below 60.
        const float sources[14] = { 0.0f, env[0].level, env[1].level, env[2].level, env[3].level,
                                    ctx.lfo[0], ctx.lfo[1], ctx.lfo[2], ctx.lfo[3], velocity,
                                    (float) (note - 60) / 30.0f, ctx.macro1, ctx.macro2, ctx.modWheel };
        for (int i = 0; i < std::min (ctx.slotCount, 12); ++i)
        {
            const auto& row = ctx.slots[i];
            // The checks keep both indices inside their arrays. Rows with the same destination add
            // up, and limits are applied later, where each sum is used.
            if (row.source >= 1 && row.source <= 13 && row.destination >= 1 && row.destination <= 15 && row.amount != 0.0f)
                d[row.destination] += row.amount * sources[row.source];
        }
    }
    std::copy (std::begin (d), std::end (d), mod);

    pitch += (targetPitch - pitch) * glideCoef;

    // The oscillators add to these buffers, so what the previous chunk left has to go first.
    std::fill (bufL.begin(), bufL.begin() + len, 0.0f);
    std::fill (bufR.begin(), bufR.begin() + len, 0.0f);

    if (kind == 0)
    {
        // A full modulation amount of 1 on d[7] is 24 semitones. Note 69 without bend or
        // modulation gives 440 Hz.
        const float base = 440.0f * semitonesToRatio (d[7] * 24.0f + pitch + ctx.pitchBend - 69.0f);
        renderWavetable (len, base, d, ctx);
    }
    else if (kind == 1 || kind == 2)
    {
        // The strings fixed their pitch at the note start; they are mono.
        if (kind == 1)
            pluck.render (bufL.data(), len);
        else
            hammer.render (bufL.data(), len);
        std::copy (bufL.begin(), bufL.begin() + len, bufR.begin());
    }
    else if (kind == 3)
    {
        sampler.render (bufL.data(), bufR.data(), len);
    }

    // Filter.
    int mode;
    float cutoff, res, drive, keyTrack, envAmount;
    if (instrument != nullptr)
    {
        mode = instrument->fltMode;
        cutoff = instrument->cutoff;
        res = instrument->res;
        drive = instrument->fltDrive;
        keyTrack = instrument->fltKey;
        envAmount = instrument->fltEnv;
    }
    else
    {
        mode = integer (ctx, &Params::fltMode);
        cutoff = value (ctx, &Params::cutoff);
        res = value (ctx, &Params::res);
        drive = value (ctx, &Params::fltDrive);
        keyTrack = value (ctx, &Params::fltKey);
        envAmount = value (ctx, &Params::fltEnv);
    }
    const float r = juce::jlimit (0.0f, 1.0f, res / 100.0f + d[9]);
    // Adds up in semitones, so that the cutoff moves by ratios. Note 72 at 50 % key tracking gives
    // 6, and 25 % envelope amount at full level gives 12: together 18 semitones, or 2.83 times the
    // cutoff.
    const float shift = (float) (note - 60) * keyTrack / 100.0f + d[8] * 60.0f + envAmount / 100.0f * env[1].level * 48.0f;
    filter.setup (mode, cutoff * semitonesToRatio (shift), r, drive / 100.0f);
    filter.processStereo (bufL.data(), bufR.data(), len);

    // Gain ramp and take-over fade.
    const float target = (0.65f * velocity + 0.35f) * env[0].level * engineTrim (kind);
    // The ramp uses j + 1, so the last sample lands on target and the next chunk carries on from
    // there. Velocity scales the target from 0.35 at 0 up to 1 at 1.
    const float stepGain = (target - lastGain) / (float) len;
    const float* inL = bufL.data();
    const float* inR = bufR.data();
    // The take-over fade first, then the plain ramp.
    const int fading = std::min (fadeLeft, len);
    float left = 0.0f, right = 0.0f;
    for (int j = 0; j < fading; ++j)
    {
        const float gain = lastGain + (float) (j + 1) * stepGain;
        // Runs from 32/32 down to 1/32, so the first new sample starts at the old output value.
        // fadeLeft survives the chunk, so a short chunk leaves the rest of the fade to the next.
        const float f = (float) fadeLeft * (1.0f / 32.0f);
        --fadeLeft;
        left = inL[j] * gain + f * fadeOut[0];
        right = inR[j] * gain + f * fadeOut[1];
        outL[j] += left;
        outR[j] += right;
    }
    for (int j = fading; j < len; ++j)
    {
        const float gain = lastGain + (float) (j + 1) * stepGain;
        left = inL[j] * gain;
        right = inR[j] * gain;
        outL[j] += left;
        outR[j] += right;
    }
    // Includes what is left of the fade, so another restart in the middle of it still continues
    // from the value really sent out.
    lastOut[0] = left;
    lastOut[1] = right;
    lastGain = target;
    samplesSinceOn += len;
}

void Voice::renderWavetable (int len, float base, const float* d, const ModContext& ctx) noexcept
{
    // An instrument plays a single voice of oscillator A, and the settings are written each time
    // because the same oscillator also serves panel notes. The position sweeps the table once and
    // stops at its end: with posScan at 2, it is 0.25 after half a second. The floor of 0.05
    // avoids dividing by zero.
    if (instrument != nullptr)
    {
        oscA.voices = 1;
        oscA.warp = WavetableOsc::none;
        oscA.detune = 0.0f;
        oscA.width = 0.0f;
        oscA.warpAmt = 0.0f;
        const float position = juce::jlimit (0.0f, 1.0f, (float) samplesSinceOn / (float) sampleRate / std::max (instrument->posScan, 0.05f));
        oscA.render (bufL.data(), bufR.data(), len, base, position, 1.0f, 0.0f, nullptr);
        return;
    }

    const float positionB = juce::jlimit (0.0f, 1.0f, value (ctx, &Params::bPos) / 100.0f + d[2]);
    // Octaves, semitones and cents add up in octaves before the power: -1 octave and +7 semitones
    // is 2^-0.417, about 0.75 times the base.
    const float freqB = base * std::exp2 (value (ctx, &Params::bOct) + value (ctx, &Params::bSemi) / 12.0f
                                          + value (ctx, &Params::bFine) / 1200.0f);
    const int warpA = integer (ctx, &Params::aWarp);
    const bool bOn = on (ctx, &Params::bOn);
    if (bOn || warpA == WavetableOsc::fmFromB)
    {
        oscB.voices = juce::jlimit (1, 8, integer (ctx, &Params::bUni));
        oscB.detune = value (ctx, &Params::bDetune) / 100.0f;
        oscB.width = value (ctx, &Params::bWidth) / 100.0f;
        oscB.warp = integer (ctx, &Params::bWarp);
        oscB.warpAmt = juce::jlimit (0.0f, 1.0f, value (ctx, &Params::bWarpAmt) / 100.0f + d[6]);
    }
    // fmBuf has to be filled before oscillator A renders, because A reads it as its phase
    // modulation.
    if (warpA == WavetableOsc::fmFromB)
        renderModulator (len, freqB, positionB);

    if (on (ctx, &Params::aOn))
    {
        oscA.voices = juce::jlimit (1, 8, integer (ctx, &Params::aUni));
        oscA.detune = value (ctx, &Params::aDetune) / 100.0f;
        oscA.width = value (ctx, &Params::aWidth) / 100.0f;
        oscA.warp = warpA;
        oscA.warpAmt = juce::jlimit (0.0f, 1.0f, value (ctx, &Params::aWarpAmt) / 100.0f + d[5]);
        const float freqA = base * std::exp2 (value (ctx, &Params::aOct) + value (ctx, &Params::aSemi) / 12.0f
                                              + value (ctx, &Params::aFine) / 1200.0f);
        oscA.render (bufL.data(), bufR.data(), len, freqA, juce::jlimit (0.0f, 1.0f, value (ctx, &Params::aPos) / 100.0f + d[1]),
                     juce::jlimit (0.0f, 1.5f, value (ctx, &Params::aLevel) / 100.0f + d[3]),
                     juce::jlimit (-1.0f, 1.0f, value (ctx, &Params::aPan) / 100.0f + d[10]),
                     warpA == WavetableOsc::fmFromB ? fmBuf.data() : nullptr);
    }
    if (bOn)
        oscB.render (bufL.data(), bufR.data(), len, freqB, positionB,
                     juce::jlimit (0.0f, 1.5f, value (ctx, &Params::bLevel) / 100.0f + d[4]),
                     juce::jlimit (-1.0f, 1.0f, value (ctx, &Params::bPan) / 100.0f + d[10]), nullptr);

    renderSubAndNoise (len, base, d, ctx);
}

void Voice::renderModulator (int len, float freqB, float positionB) noexcept
{
    std::fill (fmBuf.begin(), fmBuf.begin() + len, 0.0f);
    const auto& table = oscB.table;
    const double increment = (double) freqB / sampleRate;
    // fmBuf is already zeroed here, so leaving early means no modulation rather than old data. The
    // negated test also turns away an increment that is not a number.
    if (table == nullptr || table->samples.empty() || table->numFrames < 1 || ! (increment < 0.5))
        return;

    const int n = table->numFrames;
    // Position spreads over the gaps between frames: with 64 frames, 0.5 gives 31.5, an equal mix
    // of frames 31 and 32. At the last frame i1 stays on i0, so nothing is read past the table.
    const float fp = (float) (n - 1) * positionB;
    const int i0 = juce::jlimit (0, n - 1, (int) fp);
    const int i1 = std::max (0, std::min (i0 + 1, n - 1));
    const float ff = fp - std::trunc (fp);
    const int level = WavetableOsc::levelFor ((float) increment, WavetableOsc::none, 0.0f);
    const float* a0 = table->level (i0, level);
    const float* a1 = table->level (i1, level);
    const auto inc = (float) increment;
    float p = oscB.phases[0].phase;
    for (int j = 0; j < len; ++j)
    {
        const float s0 = WavetableOsc::read (a0, p), s1 = WavetableOsc::read (a1, p);
        fmBuf[(size_t) j] = s0 + (s1 - s0) * ff;
        p += inc;
        if (p >= 1.0f)
            p -= 1.0f;
    }
}

void Voice::renderSubAndNoise (int len, float base, const float* d, const ModContext& ctx) noexcept
{
    const float subLevel = juce::jlimit (0.0f, 1.5f, value (ctx, &Params::subLevel) / 100.0f + d[11]);
    if (subLevel > 0.00001f)
    {
        // Half the base frequency is one octave down, a quarter is two.
        const float ratio = integer (ctx, &Params::subOct) == 0 ? 0.5f : 0.25f;
        const auto inc = (float) ((double) base * ratio / sub.sampleRate);
        if (inc < 0.5f)
        {
            const int shape = integer (ctx, &Params::subShape);
            float p = sub.phase;
            for (int j = 0; j < len; ++j)
            {
                float v;
                // Shape 1 is a triangle from 1 at phase 0 to -1 at 0.5, shape 2 a sine pushed
                // through tanh into a soft square, and the rest a plain sine.
                if (shape == 1)
                    v = 4.0f * std::abs (p - 0.5f) - 1.0f;
                else if (shape == 2)
                    v = std::tanh (6.0f * std::sin (juce::MathConstants<float>::twoPi * p));
                else
                    v = std::sin (juce::MathConstants<float>::twoPi * p);
                bufL[(size_t) j] += v * subLevel;
                bufR[(size_t) j] += v * subLevel;
                p += inc;
                // One subtraction is enough, as the increment is below 0.5.
                if (p >= 1.0f)
                    p -= 1.0f;
            }
            sub.phase = p;
        }
    }

    const float noiseLevel = juce::jlimit (0.0f, 1.5f, value (ctx, &Params::noiseLevel) / 100.0f + d[12]);
    if (noiseLevel > 0.00001f)
    {
        const float color = value (ctx, &Params::noiseColor) / 100.0f;
        // A one-pole low-pass follows the noise, with a coefficient of 0.02 at colour 0 and 0.5 at
        // either end. Negative colours output the low-pass itself; the others output what it
        // leaves over, the high part, with up to twice the gain.
        const float a = std::abs (color) * 0.48f + 0.02f;
        float state = noise.state;
        for (int j = 0; j < len; ++j)
        {
            const float w = 2.0f * std::min (noise.random.nextFloat(), 0.9999999f) - 1.0f;
            state += (w - state) * a;
            const float v = color < 0.0f ? state * noiseLevel : (w - state) * (1.0f + color) * noiseLevel;
            bufL[(size_t) j] += v;
            bufR[(size_t) j] += v;
        }
        noise.state = state;
    }
}
} // namespace zorbel

/*
 * Runs the vocal processing chain block by block and publishes levels for the display. prepare
 * sizes buffers and sets up the stages, and process splits long blocks before processBlock does
 * the work. processBlock first takes peaks and the mono mix of the untouched input. It then either
 * outputs the delayed dry signal for a bypass, or runs repair, tone, dynamics, colour and output
 * stages in a fixed order. The analysis bands are postponed to the room gate's loop or to
 * runAnalysis, with analysisLength telling whether they are still due. Readings leave through
 * relaxed atomics, each independent of the others.
 */
#include "Engine.h"

#include "dsp/Maths.h"
#include "dsp/Simd.h"

#include <cmath>

namespace bkw
{
namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// A non-finite value (automation, a restored state) reads as the fallback, so
// no stage ever sees it.
float read (const std::atomic<float>* p, float fallback = 0.0f) noexcept
{
    const float v = p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
    return std::isfinite (v) ? v : fallback;
}

// Percent to a 0 to 1 range. A null pointer reads as 0, so the stage it controls gets its lowest
// setting.
float unit (const std::atomic<float>* p) noexcept
{
    return std::clamp (read (p) / 100.0f, 0.0f, 1.0f);
}

float dbToGain (float db) noexcept
{
    return juce::Decibels::decibelsToGain (db);
}

// Second-order designs in single precision, for the cell-phone band limit
// and the analysis bands.
std::array<float, 6> highPass (float f, float q, double fs) noexcept
{
    // The tangent places the corner exactly at f after the bilinear transform. Values are ordered
    // b0, b1, b2, a0, a1, a2 and already divided by a0, which is why the fourth is 1. f must stay
    // below half of fs, where the tangent runs away.
    const float n = std::tan (juce::MathConstants<float>::pi * f / (float) fs);
    const float m = 1.0f / (1.0f + n / q + n * n);
    return { m, -2.0f * m, m, 1.0f, 2.0f * m * (n * n - 1.0f), m * (1.0f - n / q + n * n) };
}

std::array<float, 6> lowPass (float f, float q, double fs) noexcept
{
    const float n = 1.0f / std::tan (juce::MathConstants<float>::pi * f / (float) fs);
    const float m = 1.0f / (1.0f + n / q + n * n);
    return { m, 2.0f * m, m, 1.0f, 2.0f * m * (1.0f - n * n), m * (1.0f - n / q + n * n) };
}

std::array<float, 6> bandPass (float f, float q, double fs) noexcept
{
    const float n = 1.0f / std::tan (juce::MathConstants<float>::pi * f / (float) fs);
    const float m = 1.0f / (1.0f + n / q + n * n);
    // The band-pass has unit gain at its centre, so readings of different bands compare directly
    // whatever their q.
    return { m * n / q, 0.0f, -m * n / q, 1.0f, 2.0f * m * (1.0f - n * n), m * (1.0f - n / q + n * n) };
}

void prepareBiquad (Engine::Biquad& f, const std::array<float, 6>& design)
{
    *f.state = design;
    // Clearing the memory keeps samples filtered with the former design from leaking into the new
    // one.
    f.reset();
}

// Keeps a design frequency below Nyquist: at 22.05 kHz the air shelf and the
// top analysis band would otherwise sit at or above it and turn unstable.
float belowNyquist (float f, double fs) noexcept
{
    // At 22.05 kHz the limit is 9922.5 Hz, so centres of 11000 and 11500 Hz come down to it; at 48
    // kHz it is 21600 Hz and both pass unchanged.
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

constexpr int denoiserFrame = 1024;
constexpr double analysisSmoothingSeconds = 0.0656; // 0.15 per 512-sample block at 48 kHz
} // namespace

const Engine::Profile& Engine::profile (int mode) noexcept
{
    // The columns, by how they are used: low-cut Hz, box-cut Hz, box-cut dB, body dB, presence dB,
    // air dB (also the exciter's share), the share of fix for bandCut and deEsser, and the share
    // of fix for the room gate. Callers read them by index, so a column moved here must move in
    // designTone, processBlock and runRoomGate too.
    static constexpr std::array<Profile, 10> rows { {
        { 80, 350, 3, 3, 2, 4, 0.4f, 0.3f },
        { 90, 500, 5, 1, 4, 6, 0.3f, 0.35f },
        { 75, 400, 2, 2, 1, 3, 0.5f, 0.3f },
        { 100, 450, 5, 2, 3, 4, 0.35f, 0.45f },
        { 120, 250, 3, 0, 3, 3, 0.3f, 0.5f },
        { 70, 400, 2, 1, 4, 6, 0.25f, 0.2f },
        { 90, 350, 3, 1, 3, 3, 0.3f, 0.65f },
        { 110, 300, 4, 0, 3, 4, 0.35f, 0.7f },
        { 95, 450, 3, 2, 2, 5, 0.45f, 0.3f },
        { 100, 400, 4, 3, 3, 6, 0.5f, 0.4f },
    } };
    // A mode outside 0 to 9 takes the nearest row instead of reading past the table.
    return rows[(size_t) std::clamp (mode, 0, 9)];
}

Engine::Engine() = default;

void Engine::setHq (bool hq) noexcept
{
    // The exciter runs inside the oversampler: follow its rate when it switches.
    if (overSampler.setHq (hq))
        exciter.setSampleRate (overSampler.activeRate());
}

void Engine::followQuality (const Params& p) noexcept
{
    // A missing parameter counts as on, because the fallback is 1.
    setHq (read (p.hq, 1.0f) > 0.5f);
}

void Engine::prepare (double newSampleRate, int blockSize, int channels, int target)
{
    sampleRate = newSampleRate;
    numChannels = ndsp::clampChannels (channels);
    // At least 1, because process takes a size of 0 to mean that prepare has not run and would
    // step by this value when splitting.
    maxBlockSize = std::max (blockSize, 1);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maxBlockSize, (juce::uint32) numChannels };

    // Tone filters start flat; the first block designs them.
    for (auto* f : { &lowCut, &boxCut, &roomCut, &bodyBoost, &presenceBoost, &airShelf })
        prepareBiquad (*f, { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f });

    // Two second-order sections per edge, with different q values, make a fourth-order slope at
    // 310 Hz and another at 3400 Hz.
    prepareBiquad (cellBands[0], highPass (310.0f, 0.71f, sampleRate));
    prepareBiquad (cellBands[1], highPass (310.0f, 1.3f, sampleRate));
    prepareBiquad (cellBands[2], lowPass (3400.0f, 0.71f, sampleRate));
    prepareBiquad (cellBands[3], lowPass (3400.0f, 1.3f, sampleRate));

    cellCompressor.prepare (spec);
    cellCompressor.setRatio (6.0f);
    cellCompressor.setAttack (3.0f);
    cellCompressor.setRelease (70.0f);
    cellCompressor.setThreshold (-18.0f);

    convolver.prepare (sampleRate, maxBlockSize, numChannels);

    {
        // The responses are built before the lock is taken, so another thread waiting on irMutex
        // is held up just for the moves and copies. Index 0 stays empty because the targets count
        // from 1.
        std::array<juce::AudioBuffer<float>, 3> built { { {}, buildTargetIR (1), buildTargetIR (2) } };
        const std::lock_guard<std::mutex> lock (irMutex);
        for (size_t t = 1; t <= 2; ++t)
        {
            stagedIR[t] = std::move (built[t]);
            liveIR[t].makeCopyOf (stagedIR[t]);
            // Stored with release order after the copy, so a thread that sees the flag with an
            // acquire load also sees the finished samples in liveIR.
            irReady[t].store (true, std::memory_order_release);
        }
        loadedTarget = -1;
    }

    // Centre and q per band. The order is fixed by the readings: low, body, box, harsh, air, as
    // BandAnalysis::save writes them.
    static constexpr std::array<std::pair<float, float>, 5> bands { { { 70.0f, 0.7f }, { 180.0f, 1.0f }, { 400.0f, 1.1f }, { 3400.0f, 1.0f }, { 11000.0f, 0.7f } } };
    for (size_t i = 0; i < bands.size(); ++i)
    {
        auto& f = analysisBands[i];
        // Allocated once and then overwritten in place, so a later prepare reuses the same object.
        if (f.coefficients == nullptr)
            f.coefficients = new juce::dsp::IIR::Coefficients<float>();
        *f.coefficients = bandPass (belowNyquist (bands[i].first, sampleRate), bands[i].second, sampleRate);
        f.reset();
    }
    for (auto* s : { &lowRms, &bodyRms, &boxRms, &harshRms, &airRms, &levelRms })
        s->store (0.0f);
    analysisMeanSquare.fill (0.0);
    analysisCoef = ndsp::retentionPerSample (analysisSmoothingSeconds, sampleRate);
    analysisMix.assign ((size_t) maxBlockSize, 0.0f);
    analysisLength = 0;

    denoiser.prepare (numChannels);
    repairer.prepare (sampleRate, numChannels);
    deHummer.prepare (sampleRate, numChannels);

    overSampler.prepare (sampleRate, maxBlockSize, numChannels);
    // The oversampler has to be prepared first, since the exciter takes its rate from it.
    exciter.prepare (overSampler.activeRate(), numChannels);
    exciter.setFrequency (9000.0f);

    targetSaturator.prepare (sampleRate);

    bandCut.prepare (sampleRate, numChannels);
    bandCut.setBand (3600.0f, 1.3f);
    bandCut.setThreshold (0.1f);
    deEsser.prepare (sampleRate, numChannels);

    roomGate.sampleRate = sampleRate;
    roomGate.numChannels = numChannels;
    roomGate.follower.setTimes (1.0f, 60.0f);
    roomGate.follower.prepare (sampleRate);
    // Opening takes about 2 ms and closing about 120 ms, so word onsets come through quickly while
    // tails fade. The 20 ms hold is 960 samples at 48 kHz.
    roomGate.openCoef = (float) ndsp::retentionPerSample (0.002, sampleRate);
    roomGate.closeCoef = (float) ndsp::retentionPerSample (0.12, sampleRate);
    roomGate.holdLength = (int) (0.02 * sampleRate);

    widener.prepare (sampleRate, numChannels);

    leveller.compressor.prepare (sampleRate, 6.0f, 160.0f);
    // Peaks of 10.7 ms windows; rises in 0.3 s, falls in 1.5 s, ignores pauses under -60 dB.
    leveller.level.prepare (sampleRate, 512.0 / 48000.0, 0.3, 1.5, -60.0f, -30.0f);

    limiter.prepare (sampleRate);

    dryDelay.prepare (sampleRate, numChannels);
    refill.prepare (sampleRate, maxBlockSize, numChannels);

    speakerSim.prepare (sampleRate, numChannels);
    outputGain.reset (sampleRate, 0.02);
    outputGain.setCurrentAndTargetValue (outputGain.getTargetValue());

    loudnessMatcher.prepare (sampleRate, numChannels);
    truePeakMeter.prepare (sampleRate, numChannels);
    lufsMeter.prepare (sampleRate, numChannels);

    correlationMeter.prepare (sampleRate, numChannels);

    // Values that no parameter setting can produce, so the first designTone call finds every slot
    // changed and designs all six filters. Keeping the old cache would leave the filters flat as
    // set above.
    toneCache = { -1.0f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1.0f };
    resetChain();

    // The live copy stays ready for the audio thread; this one is built here.
    if (target > 0)
    {
        const int t = std::min (target, 2);
        // The staged response is copied before it is installed, so stagedIR keeps its own samples.
        // Targets above 2 use the second response.
        convolver.install (juce::AudioBuffer<float> (stagedIR[(size_t) t]));
        takeTarget (t, false);
    }
}

// The kit blocks start from silence through their own prepare; this clears
// the engine's own records.
void Engine::resetChain()
{
    for (auto* f : { &lowCut, &boxCut, &roomCut, &bodyBoost, &presenceBoost, &airShelf })
        f->reset();
    for (auto& f : cellBands)
        f.reset();
    cellCompressor.reset();
    cellHold[0] = cellHold[1] = 0.0f;
    cellPhase = 0.0f;
    for (auto& f : analysisBands)
        f.reset();

    leveller.compressor.reset();
    leveller.level.reset();
    leveller.reading.store (0.0f);

    roomGate.follower.reset();
    roomGate.gain = 1.0f;
    roomGate.holdCounter = 0;

    widener.reset();
    limiter.reset();
    correlationMeter.reset();
    refill.reset();
}

// Drops the sound left in the chain when a bypass ends. Unlike resetChain it leaves the analysis
// bands, the leveller's tracked level and refill alone: the first two describe the ongoing input,
// and refill has just started the hold that covers this restart.
void Engine::clearChainAudio() noexcept
{
    repairer.reset();
    deHummer.reset();
    denoiser.clearAudio();
    roomGate.follower.reset();
    roomGate.gain = 1.0f;
    roomGate.holdCounter = 0;
    for (auto* f : { &lowCut, &boxCut, &roomCut, &bodyBoost, &presenceBoost, &airShelf })
        f->reset();
    leveller.compressor.reset();
    bandCut.reset();
    deEsser.reset();
    exciter.reset();
    overSampler.reset();
    convolver.reset();
    targetSaturator.reset();
    widener.reset();
    for (auto& f : cellBands)
        f.reset();
    cellCompressor.reset();
    cellHold[0] = cellHold[1] = 0.0f;
    limiter.reset();
    speakerSim.reset();
}

void Engine::process (juce::AudioBuffer<float>& buffer, const Params& params) noexcept
{
    const int n = buffer.getNumSamples();

    // Callers that skip the processor's splitting still stay within the
    // buffers sized at prepare.
    // Unprepared, nothing is sized yet: leave the audio as it is.
    if (n == 0 || maxBlockSize == 0)
        return;

    if (n > maxBlockSize)
    {
        for (int offset = 0; offset < n; offset += maxBlockSize)
        {
            // The view shares the caller's samples, so processing it writes straight into the
            // buffer. With 1000 samples and a maximum of 512 the pieces are 512 and 488 long.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                           std::min (maxBlockSize, n - offset));
            processBlock (view, params);
        }
        return;
    }
    processBlock (buffer, params);
}

void Engine::processBlock (juce::AudioBuffer<float>& buffer, const Params& p) noexcept
{
    const int n = buffer.getNumSamples();

    // Peak and analysis come before any stage writes to the buffer, so they describe the raw input
    // in a bypass as well.
    inputPeak.store (largestMagnitude (buffer), std::memory_order_relaxed);
    analyse (buffer);

    const bool bypass = read (p.bypass) > 0.5f || hostBypassed;
    const bool match = read (p.match, 1.0f) > 0.5f;

    // The matcher's ratio is read only by a bypass with "match" on: it is
    // learned while "match" is on and held, with its followers, while off.
    if (match)
        loudnessMatcher.measureInput (buffer);

    const int delay = latencySamples();
    if (bypass)
    {
        // The room gate, which otherwise steps the bands, is not reached in a bypassed block, so
        // they are run here to keep the readings current.
        runAnalysis();
        dryDelay.process (buffer, delay, true);
        runBypass (buffer, match);
        refill.markBypassed();
        return;
    }

    // Hold the dry path until every stage has taken in only new audio:
    // the chain's own delay plus one denoiser frame of overlap. What the
    // chain still holds from before the bypass is dropped first: narrow
    // filters (the de-hummer's) would ring it out long after any hold.
    if (refill.resume (delay + denoiserFrame))
        clearChainAudio();
    const bool refilling = refill.isActive();
    auto dry = refilling ? refill.copyDry (buffer) : juce::AudioBuffer<float>();
    if (dry.getNumChannels() > 0)
    {
        // The dry copy gets the same delay and the same level matching as a real bypass, so the
        // blend at the end moves between signals that line up in time. Whichever branch is taken,
        // the delay line receives this block and has recent input ready for the next bypass.
        dryDelay.process (dry, delay, true);
        loudnessMatcher.applyBypass (dry, match);
    }
    else
    {
        dryDelay.process (buffer, delay, false);
    }

    const auto& row = profile ((int) read (p.mode));
    const float fix01 = unit (p.fix);
    const float harsh01 = unit (p.harsh);
    const float room01 = unit (p.room);
    const float air01 = unit (p.air);

    designTone (row, fix01, unit (p.boxy), room01, unit (p.body), air01);

    repairer.setAmounts (unit (p.declick), unit (p.declip));
    // Clicks, hum and noise are treated ahead of the boosts and the leveller, which could
    // otherwise raise them along with the voice.
    repairer.process (buffer);

    deHummer.setDepth (unit (p.hum));
    deHummer.process (buffer);

    const float nr01 = unit (p.nr);
    denoiser.amount = nr01;
    denoiser.strength = 0.8f + 1.4f * nr01;
    // More reduction both strengthens the denoiser and lowers its floor: nr at 0 gives strength
    // 0.8 and -6 dB, at 50 % 1.5 and -15 dB (a gain of about 0.18), at 100 % 2.2 and -24 dB.
    denoiser.floorGain = std::pow (10.0f, (-6.0f - 18.0f * nr01) / 20.0f);
    denoiser.process (buffer);

    runRoomGate (buffer, room01, fix01, row);

    Biquad::processCascade (std::array { &lowCut, &roomCut, &boxCut, &bodyBoost, &presenceBoost, &airShelf }, buffer,
                            numChannels);

    runLeveller (buffer, unit (p.level));

    // Both harshness stages mix the user's control with the mode's share of fix. With harsh at 50
    // %, fix at 100 % and row[6] = 0.4, bandCut gets 0.4 + 0.28 = 0.68 and deEsser 0.14 + 0.275 =
    // 0.415.
    bandCut.setAmount (std::clamp (0.8f * harsh01 + 0.7f * row[6] * fix01, 0.0f, 1.0f));
    bandCut.process (buffer);

    deEsser.setAmount (std::clamp (0.35f * row[6] * fix01 + 0.55f * harsh01, 0.0f, 1.0f));
    deEsser.process (buffer);

    const float excite = std::clamp (0.04f * row[5] * fix01 + 0.55f * air01, 0.0f, 1.0f);
    exciter.setAmount (excite);
    // Must come before the quality stage, so that the oversampler's rate and the exciter's agree
    // for this block.
    followQuality (p);
    runQualityStage (buffer);

    runTarget (buffer, read (p.target));
    widener.process (buffer, read (p.width) / 100.0f);

    if (read (p.cell) > 0.5f)
        runCellPhone (buffer);

    const float outDb = read (p.output);
    // At -100 dB and below the target is a true zero, not a very small gain. -6 dB gives about
    // 0.5.
    outputGain.setTargetValue (outDb > -100.0f ? std::pow (10.0f, outDb / 20.0f) : 0.0f);
    if (outputGain.isSmoothing())
    {
        // Step by step: a ramp spread over the block would depend on its length.
        for (int i = 0; i < n; ++i)
        {
            const float g = outputGain.getNextValue();
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.getWritePointer (ch)[i] *= g;
        }
    }
    else
    {
        buffer.applyGain (outputGain.getCurrentValue());
    }

    // The limiter follows the output gain, so a raised output still passes through it. The matcher
    // then learns from the limited signal, before refill mixes in dry audio that would pull its
    // ratio towards the input.
    limiter.process (buffer);
    if (match)
        loudnessMatcher.updateRatio (buffer);

    if (refilling)
        refill.blend (buffer);

    // Metered after the blend but before the speaker simulation, so the monitoring choice does not
    // alter the readings.
    updateMeters (buffer, true);

    speakerSim.process (buffer, read (p.monitor));
}

// The five analysis bands (second-order sections, one per lane of an
// eight-lane vector) on the mono mix, and the mean squares of their outputs
// and of the mix itself (lane 5) in two vectors of four doubles: lane by
// lane the same arithmetic as one band at a time. The state lives in locals
// (registers) for a block's run.
struct Engine::BandAnalysis
{
    using Lanes = float __attribute__ ((vector_size (32)));
    using Mask = int __attribute__ ((vector_size (32)));
    using Sums = double __attribute__ ((vector_size (32)));
    static constexpr size_t numBands = std::tuple_size_v<decltype (Engine::analysisBands)>;
    static_assert (numBands == 5);

    // Lanes 5 to 7 keep zero coefficients, so their filter output stays 0.
    Lanes b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, v1 {}, v2 {};
    Sums low {}, high {};
    double k = 0.0;

    // Takes a copy of the engine's filter states and mean squares. Until save writes them back the
    // engine's own values are out of date, so a second copy stepped meanwhile would lose one of
    // the two results.
    explicit BandAnalysis (const Engine& e) noexcept
        : low { e.analysisMeanSquare[0], e.analysisMeanSquare[1], e.analysisMeanSquare[2], e.analysisMeanSquare[3] },
          high { e.analysisMeanSquare[4], e.analysisMeanSquare[5], 0.0, 0.0 },
          k (e.analysisCoef)
    {
        for (size_t b = 0; b < numBands; ++b)
        {
            const auto taps = e.analysisBands[b].taps();
            b0[b] = taps.b0;
            b1[b] = taps.b1;
            b2[b] = taps.b2;
            a1[b] = taps.a1;
            a2[b] = taps.a2;
            v1[b] = e.analysisBands[b].s1;
            v2[b] = e.analysisBands[b].s2;
        }
    }

    __attribute__ ((always_inline)) void step (float m) noexcept
    {
        const Mask mixLane { 0, 0, 0, 0, 0, -1, 0, 0 };
        const Lanes x = Lanes {} + m;
        // Transposed direct form II. The order matters: y needs the old v1, and v1 needs the old
        // v2, so v2 is updated last.
        const Lanes y = (b0 * x) + v1;
        v1 = (b1 * x) - (a1 * y) + v2;
        v2 = (b2 * x) - (a2 * y);
        // The mask picks the unfiltered mix for lane 5 and the filter outputs for the rest.
        const Lanes level = mixLane != 0 ? x : y;
        const Sums yLow = __builtin_convertvector (__builtin_shufflevector (level, level, 0, 1, 2, 3), Sums);
        const Sums yHigh = __builtin_convertvector (__builtin_shufflevector (level, level, 4, 5, 6, 7), Sums);
        // A one-pole average of the squares, where k is the share of the old value kept per
        // sample: from 0, a steady output of 1 gives 1 - k after one step and approaches 1.
        low = yLow * yLow + (low - yLow * yLow) * k;
        high = yHigh * yHigh + (high - yHigh * yHigh) * k;
    }

    // Back into the bands and the readings.
    void save (Engine& e) const noexcept
    {
        for (size_t b = 0; b < numBands; ++b)
        {
            e.analysisBands[b].s1 = v1[b];
            e.analysisBands[b].s2 = v2[b];
            e.analysisBands[b].snapToZero();
        }
        e.analysisMeanSquare = { low[0], low[1], low[2], low[3], high[0], high[1] };
        // The pointers follow the lane order, with the mix level last. The square root turns a
        // mean square into an RMS value.
        std::atomic<float>* stats[] = { &e.lowRms, &e.bodyRms, &e.boxRms, &e.harshRms, &e.airRms, &e.levelRms };
        for (size_t b = 0; b < 6; ++b)
            stats[b]->store ((float) std::sqrt (e.analysisMeanSquare[b]), std::memory_order_relaxed);
    }
};

void Engine::analyse (const juce::AudioBuffer<float>& buffer) noexcept
{
    // The mono mix is kept; the bands run on it later, beside the room gate's
    // recursion (both wait on their own previous sample, so side by side they
    // take the time of one), or alone in a bypassed block.
    analysisLength = 0;
    if (buffer.getNumChannels() == 0)
        return;
    const int n = buffer.getNumSamples();
    const float* l = buffer.getReadPointer (0);
    // A mono buffer uses its channel twice, so the half sum below gives that channel back
    // unchanged.
    const float* r = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : l;
    if ((size_t) n > analysisMix.size())
    {
        // Longer than prepared for: run the bands on it now.
        BandAnalysis bands (*this);
        for (int i = 0; i < n; ++i)
            bands.step (0.5f * (l[i] + r[i]));
        bands.save (*this);
        // analysisLength is still 0 here, so neither the room gate nor runAnalysis steps the bands
        // over this block again.
        return;
    }
    float* mix = analysisMix.data();
    for (int i = 0; i < n; ++i)
        mix[i] = 0.5f * (l[i] + r[i]);
    analysisLength = n;
}

NDSP_WIDE_VECTORS void Engine::runAnalysis() noexcept
{
    // Zero means there is no input or the bands have already run on it, which makes a repeated
    // call harmless.
    if (analysisLength == 0)
        return;
    BandAnalysis bands (*this);
    for (int i = 0; i < analysisLength; ++i)
        bands.step (analysisMix[(size_t) i]);
    bands.save (*this);
    analysisLength = 0;
}

void Engine::runBypass (juce::AudioBuffer<float>& buffer, bool match) noexcept
{
    loudnessMatcher.applyBypass (buffer, match);
    updateMeters (buffer, false);
}

void Engine::designTone (const Profile& row, float fix01, float boxy01, float room01, float body01, float air01) noexcept
{
    // Compares a setting with the one last designed and records it when it differs, so steady
    // controls cost no filter design. It has a side effect: a call that returns true has already
    // updated the slot.
    const auto changed = [this] (size_t slot, float value) {
        if (ndsp::approximatelyEqual (toneCache[slot], value))
            return false;
        toneCache[slot] = value;
        return true;
    };
    const auto fs = sampleRate;

    // fix slides the corner from 20 Hz to the mode's frequency: fix at 50 % with row[0] = 80 gives
    // 50 Hz.
    const float lowCutHz = std::clamp (20.0f + fix01 * (row[0] - 20.0f), 20.0f, 300.0f);
    if (changed (0, lowCutHz))
        *lowCut.state = ArrayCoefficients::makeHighPass (fs, lowCutHz, 0.707f);

    const float boxDb = -(fix01 * row[2] + 8.0f * boxy01);
    // Evaluated on its own line because || would skip it when the gain has changed too. Slot 6
    // would then keep the old frequency and cause another design on the next block.
    const bool boxHzChanged = changed (6, row[1]);
    if (changed (1, boxDb) || boxHzChanged)
        *boxCut.state = ArrayCoefficients::makePeakFilter (fs, row[1], 1.2f, dbToGain (boxDb));

    const float roomDb = -2.5f * room01;
    if (changed (2, roomDb))
        *roomCut.state = ArrayCoefficients::makePeakFilter (fs, 260.0f, 1.0f, dbToGain (roomDb));

    const float bodyDb = fix01 * row[3] + 6.0f * body01;
    if (changed (3, bodyDb))
        *bodyBoost.state = ArrayCoefficients::makePeakFilter (fs, 180.0f, 0.9f, dbToGain (bodyDb));

    const float presenceDb = fix01 * row[4];
    if (changed (4, presenceDb))
        *presenceBoost.state = ArrayCoefficients::makePeakFilter (fs, belowNyquist (4200.0f, fs), 0.8f, dbToGain (presenceDb));

    // The mode's share and the user's control add up in dB: row[5] = 4 at full fix plus air at 50
    // % is 4 + 4 = 8 dB.
    const float airDb = fix01 * row[5] + 8.0f * air01;
    if (changed (5, airDb))
        *airShelf.state = ArrayCoefficients::makeHighShelf (fs, belowNyquist (11500.0f, fs), 0.5f, dbToGain (airDb));
}

NDSP_WIDE_VECTORS void Engine::runRoomGate (juce::AudioBuffer<float>& buffer, float room01, float fix01,
                                            const Profile& row) noexcept
{
    auto& g = roomGate;
    const float r = 0.8f * fix01 * row[7] + 0.6f * room01;
    // The depth runs from 6 dB up to 70 dB. With fix 50 %, row[7] = 0.3 and room 50 %, r is 0.12 +
    // 0.3 = 0.42 and the depth about 32.9 dB. Even at r = 0 a closed gate lowers the signal by 6
    // dB.
    const float depth = r < 0.0f ? 6.0f : 6.0f + 64.0f * std::min (1.0f, r);
    g.floorGain = std::pow (10.0f, -depth / 20.0f);
    // About -46 dB relative to full scale, compared with the follower's envelope.
    g.threshold = 0.005011872f;

    if (buffer.getNumChannels() == 0)
    {
        runAnalysis();
        return;
    }
    const int numSamples = buffer.getNumSamples();
    // The analysis bands step beside the gate (see analyse).
    if (analysisLength != numSamples)
        runAnalysis();
    // Stays true when the kept mix matches this buffer sample for sample. If the lengths differ,
    // runAnalysis has just used up the mix, and the copy of the bands made below is neither
    // stepped nor saved.
    const bool withBands = analysisLength > 0;
    BandAnalysis bands (*this);
    const float* mix = analysisMix.data();
    const bool stereo = g.numChannels >= 2 && buffer.getNumChannels() >= 2;
    float* l = buffer.getWritePointer (0);
    float* rr = stereo ? buffer.getWritePointer (1) : nullptr;
    // The gate's state in locals: the block's stores could alias the members.
    auto follower = g.follower;
    float gain = g.gain;
    int hold = g.holdCounter;
    const int holdLength = g.holdLength;
    const float threshold = g.threshold, floorGain = g.floorGain, openCoef = g.openCoef, closeCoef = g.closeCoef;
    // Per chunk: the keys of all its samples first and the gains last, both
    // vectorised; only the follower and the gain's recursion run sample by
    // sample between them. The arithmetic per sample is the same as in one loop.
    constexpr int chunk = 64;
    float v[chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        float* x = l + start;
        float* y = stereo ? rr + start : nullptr;
        if (stereo)
            for (int i = 0; i < len; ++i)
                v[i] = std::max (std::abs (x[i]), std::abs (y[i]));
        else
            for (int i = 0; i < len; ++i)
                v[i] = std::abs (x[i]);

        for (int i = 0; i < len; ++i)
        {
            // The mix was taken in analyse, before repair and denoising, so the readings describe
            // the input although the bands step here.
            if (withBands)
                bands.step (mix[start + i]);
            // The key is the louder channel and both channels get the same gain, so the gate does
            // not shift the stereo image.
            const float env = follower.step (v[i]);
            float target = 1.0f;
            if (env >= threshold)
                hold = holdLength;
            else if (hold > 0)
                --hold;
            else
                target = floorGain;
            // openCoef applies while the gain rises and closeCoef while it falls. The chosen
            // coefficient is the share of the remaining distance kept per sample, so the gain
            // glides to the target without a step.
            gain = target + (gain - target) * (gain <= target ? openCoef : closeCoef);
            // The key is no longer needed, so its slot now carries the gain for the loop below.
            v[i] = gain;
        }

        for (int i = 0; i < len; ++i)
            x[i] *= v[i];
        if (stereo)
            for (int i = 0; i < len; ++i)
                y[i] *= v[i];
    }
    // Written back so that the next block continues the same envelope, fade and hold.
    g.follower = follower;
    g.gain = gain;
    g.holdCounter = hold;
    if (withBands)
    {
        bands.save (*this);
        analysisLength = 0;
    }
}

void Engine::runLeveller (juce::AudioBuffer<float>& buffer, float lev) noexcept
{
    auto& v = leveller;
    // The vocal's level is tracked whether or not the leveller works.
    if (lev <= 0.001f || buffer.getNumChannels() == 0)
    {
        // Compressor memory is dropped while it is off, so turning it on later does not begin with
        // an old gain reduction.
        v.compressor.reset();
        const int chans = buffer.getNumChannels();
        v.level.push (chans > 0 ? buffer.getReadPointer (0) : nullptr, chans > 1 ? buffer.getReadPointer (1) : nullptr,
                      buffer.getNumSamples());
        v.reading.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const float depth = 3.0f + 9.0f * lev;
    const float ratio = 2.0f + 2.0f * lev;
    // With lev = 0.5 the depth is 7.5 and the ratio 3, so the last value is 0.5 * (2 / 3) * 7.5 =
    // 2.5. At lev = 1 it is 0.5 * 0.75 * 12 = 4.5.
    v.compressor.setCurve (0.0f, ratio, 10.0f, std::min (6.0f, 0.5f * (1.0f - 1.0f / ratio) * depth));
    const float deepest = v.compressor.processFollowing (buffer, v.level, depth, -45.0f, -6.0f);
    v.reading.store (deepest, std::memory_order_relaxed);
}

void Engine::runQualityStage (juce::AudioBuffer<float>& buffer) noexcept
{
    // The up- and down-sampling run even when the exciter adds nothing, so the
    // reported latency always applies.
    overSampler.process (buffer, [this] (juce::dsp::AudioBlock<float>& block) { exciter.process (block); });

}


void Engine::runCellPhone (juce::AudioBuffer<float>& buffer) noexcept
{
    Biquad::processCascade (std::array { &cellBands[0], &cellBands[1], &cellBands[2], &cellBands[3] }, buffer, numChannels);

    // Sample-and-hold at 8 kHz: at 48 kHz the step is 1/6, so a new value is taken every sixth
    // sample. The cap at 1 makes rates of 8 kHz and less refresh on every sample.
    const float step = (float) std::min (1.0, 8000.0 / sampleRate);
    const float norm = 1.0f / std::log (61.0f);
    const int chans = std::min (buffer.getNumChannels(), 2);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float p = cellPhase + step;
        const bool fresh = p >= 1.0f;
        // Subtracting 1 instead of zeroing keeps the fraction, so the average rate holds when the
        // sample rate is no multiple of 8 kHz. The phase is advanced once for both channels, which
        // therefore refresh together.
        cellPhase = fresh ? p - 1.0f : p;
        for (int ch = 0; ch < chans; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            if (fresh)
            {
                const float u = std::clamp (x[i], -1.0f, 1.0f);
                // A logarithmic curve scaled so that 1 stays 1, then rounded to steps of 1/127.
                // For u = 0.1, y is about 0.473, q is 60/127 or 0.472, and the held value is 0.1 +
                // 0.85 * 0.372, about 0.417: quiet sounds come out much louder.
                const float y = std::copysign (std::log (1.0f + 60.0f * std::abs (u)) * norm, u);
                const float q = std::round (127.0f * y) / 127.0f;
                cellHold[ch] = u + 0.85f * (q - u);
            }
            x[i] = cellHold[ch];
        }
    }

    juce::dsp::AudioBlock<float> block (buffer);
    // The compressor was prepared for numChannels, so further channels in the buffer are kept away
    // from it.
    auto sub = block.getSubsetChannelBlock (0, (size_t) std::min (buffer.getNumChannels(), numChannels));
    cellCompressor.process (juce::dsp::ProcessContextReplacing<float> (sub));
    // About +3 dB.
    buffer.applyGain (1.4125375f);
}

void Engine::updateMeters (juce::AudioBuffer<float>& buffer, bool writeDisplay) noexcept
{
    truePeakMeter.process (buffer);
    lufsMeter.process (buffer);

    correlationMeter.process (buffer);

    // Bypassed blocks are metered as well but are not pushed to the display ring.
    if (writeDisplay)
        displayRing.push (buffer);

    outputPeak.store (largestMagnitude (buffer), std::memory_order_relaxed);
}
} // namespace bkw

/*
 * Passes a two-channel buffer through the effect stages in the order packed into a 32-bit word,
 * each stage working in place on what the one before left. prepare must come first, because it
 * sizes the scratch buffers and the delay line and ends with reset; process then reads the
 * parameters anew for each block. A stage that is skipped leaves the samples alone and keeps its
 * own state, so an old tail can still be there when it runs again, unless reset came between.
 */
#include "FxRack.h"

#include <cmath>

namespace zorbel
{
namespace
{
// The pointer is not checked, so the parameter pointers a stage reads must be set before process
// runs.
float read (std::atomic<float>* p) noexcept { return p->load(); }
bool on (std::atomic<float>* p) noexcept { return p->load() >= 0.5f; }

using Shelf = juce::dsp::IIR::ArrayCoefficients<float>;
// About 1 / sqrt (2), the steepest shelf that doesn't overshoot around its corner.
constexpr float shelfQ = 0.707f;
} // namespace

FxRack::FxRack() = default;

void FxRack::prepare (double newSampleRate, int newBlockSize, bool hq)
{
    sampleRate = newSampleRate;
    // A size of 0 or less becomes 1, so the scratch buffers are never empty and the stretch loop
    // in runDelay has a step above 0.
    blockSize = std::max (1, newBlockSize);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    oversampler.prepare (sampleRate, blockSize, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, 2);
    oversampler.setHq (hq);
    // Room for the 4x rate, the larger of the two, so shape can resize it without allocating for
    // blocks up to blockSize.
    distDry.setSize (2, 4 * blockSize);

    chorus.prepare (spec);
    chorus.setCentreDelay (7.0f);
    chorus.setFeedback (0.15f);
    phaser.prepare (spec);
    phaser.setCentreFrequency (900.0f);
    phaser.setFeedback (0.2f);

    // runDelay clamps the time to 4 seconds, so this length and that clamp must change together;
    // at 48 kHz it is 192008 samples.
    delayLine.prepare (2, (int) (4.0 * sampleRate) + 8);
    delayWet.assign ((size_t) blockSize, 0.0f);
    delayTime.reset (sampleRate, 0.08);

    plate.prepare (sampleRate, 2, blockSize);
    plateWet.setSize (2, blockSize);

    // Unity shelves; process redesigns them in place when the gains move.
    *eqLow.state = Shelf::makeLowShelf (sampleRate, 200.0f, shelfQ, 1.0f);
    *eqHigh.state = Shelf::makeHighShelf (sampleRate, 4000.0f, shelfQ, 1.0f);
    // Has to agree with the unity designs above: runEq redesigns a shelf only when its gain
    // differs from this record, so an old value would leave the shelf flat after a new prepare.
    eqLowDb = eqHighDb = 0.0f;

    compressor.prepare (spec);
    compressor.setAttack (8.0f);
    compressor.setRelease (120.0f);
    widener.prepare (sampleRate, 2);
    reset();
}

// Leaves eqLowDb, eqHighDb and delayTime as they are, so a delay glide under way carries on.
void FxRack::reset() noexcept
{
    oversampler.reset();
    saturator.reset();
    chorus.reset();
    phaser.reset();
    delayLine.reset();
    plate.reset();
    eqLow.reset();
    eqHigh.reset();
    compressor.reset();
    widener.reset();
}

void FxRack::process (juce::AudioBuffer<float>& buffer, const Params& params, const std::array<float, 16>& fxMod,
                      uint32_t order, bool hq, double bpm) noexcept
{
    // Comes before the stages because runDistortion asks the oversampler for its active rate.
    oversampler.setHq (hq);
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) buffer.getNumSamples());
    juce::dsp::ProcessContextReplacing<float> context (block);

    for (int position = 0; position < 8; ++position)
    {
        // With order 0x88888830, position 0 gives 0 (distortion), position 1 gives 3 (delay) and
        // the other six give 8, which does nothing. A repeated id runs its stage again on the same
        // state, so an order of 0 is distortion eight times, not an empty rack.
        switch ((order >> (4 * position)) & 15u)
        {
            case distortion: runDistortion (buffer, params, fxMod[13]); break;
            case chorusStage:
                if (on (params.choOn))
                {
                    chorus.setRate (read (params.choRate));
                    chorus.setDepth (juce::jlimit (0.0f, 1.0f, read (params.choDepth) / 100.0f));
                    chorus.setMix (juce::jlimit (0.0f, 1.0f, read (params.choMix) / 100.0f));
                    chorus.setFeedback (0.15f);
                    chorus.process (context);
                }
                break;
            case phaserStage:
                if (on (params.phsOn))
                {
                    phaser.setRate (read (params.phsRate));
                    phaser.setDepth (juce::jlimit (0.0f, 1.0f, read (params.phsDepth) / 100.0f));
                    phaser.setMix (juce::jlimit (0.0f, 1.0f, read (params.phsMix) / 100.0f));
                    phaser.setCentreFrequency (900.0f);
                    phaser.setFeedback (0.2f);
                    phaser.process (context);
                }
                break;
            case delay: runDelay (buffer, params, fxMod[14], bpm); break;
            case plateStage: runPlate (buffer, params, fxMod[15]); break;
            case eq: runEq (buffer, params); break;
            case compressorStage: runCompressor (buffer, params); break;
            case width:
                // A percentage turned into a factor without a clamp: 100 becomes 1.0.
                if (on (params.widOn))
                    widener.process (buffer, read (params.widAmt) / 100.0f);
                break;
            default: break; // ids 8..15: an empty position
        }
    }
}

void FxRack::runDistortion (juce::AudioBuffer<float>& buffer, const Params& params, float driveMod) noexcept
{
    // The modulation is added after scaling: a knob at 40 with driveMod 0.25 gives 0.65, and a
    // negative sum stops at 0.
    const float drive = juce::jlimit (0.0f, 1.0f, read (params.dstDrive) / 100.0f + driveMod);
    const float mix = read (params.dstMix) / 100.0f;
    // Negated > tests rather than <=, so a NaN also counts as no effect and returns here.
    if (! on (params.dstOn) || ! (drive > 0.001f) || ! (mix > 0.001f))
        return;
    const int character = (int) read (params.dstChar);
    // The rate follows the hq flag, which may have changed since the last block.
    saturator.prepare (oversampler.activeRate());
    // shape runs between the up- and downsampling, so its dry copy passes through the same filters
    // as the shaped signal and the two stay aligned when blended.
    oversampler.process (buffer, [&] (juce::dsp::AudioBlock<float>& up) { shape (up, character, drive, mix); });
}

void FxRack::shape (juce::dsp::AudioBlock<float>& block, int character, float drive, float mix) noexcept
{
    const int channels = (int) block.getNumChannels();
    const int m = (int) block.getNumSamples();
    float* pointers[2] = { block.getChannelPointer (0), channels > 1 ? block.getChannelPointer (1) : block.getChannelPointer (0) };
    juce::AudioBuffer<float> audio (pointers, std::min (channels, 2), m);

    const bool blend = mix < 0.999f;
    if (blend)
    {
        // The last argument reuses the memory from prepare; the old contents aren't needed.
        distDry.setSize (2, m, false, false, true);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            distDry.copyFrom (ch, 0, audio, ch, 0, m);
    }

    if (character >= 3)
    {
        // "Fold": sin (h x) / sqrt (h) x 1.26. The folds' sharp corners
        // peak well above the curve's bound once band-limited (x 1.6 put the
        // factory fold lead's single notes at +1.05 dBTP); a level after the
        // curve, so a folded sound keeps its shape.
        const float h = 1.0f + 9.0f * drive;
        // Bounds the output, as the sine stays within 1: drive 0 gives h = 1 and a peak of 1.26,
        // drive 1 gives h = 10 and about 0.40. Quiet input still gets louder, by 1.26 x sqrt (h),
        // about 4 times at full drive.
        const float scale = 1.26f / std::sqrt (h);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            float* x = audio.getWritePointer (ch);
            for (int i = 0; i < m; ++i)
                x[i] = std::sin (h * x[i]) * scale;
        }
    }
    else
    {
        // Tube, Tape, Transformer are the kit's curves 1, 2 and 3 at a
        // pre-gain of 7 x drive + 1, blended by drive.
        saturator.curve = juce::jlimit (0, 3, character + 1);
        saturator.inputGain = 1.0f;
        saturator.setDrive (7.0f * drive + 1.0f, drive);
        saturator.process (audio);
    }

    if (blend)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            // A straight crossfade: dry 0.8, shaped 0.4 and mix 0.25 give 0.7.
            float* x = audio.getWritePointer (ch);
            const float* dry = distDry.getReadPointer (ch);
            for (int i = 0; i < m; ++i)
                x[i] = dry[i] + mix * (x[i] - dry[i]);
        }
}

void FxRack::runDelay (juce::AudioBuffer<float>& buffer, const Params& params, float mixMod, double bpm) noexcept
{
    if (! on (params.dlyOn))
        return;
    // Kept below 1 so that the repeats die away.
    const float feedback = juce::jlimit (0.0f, 0.92f, read (params.dlyFb) / 100.0f);
    const float mix = juce::jlimit (0.0f, 1.0f, read (params.dlyMix) / 100.0f + mixMod);
    // Both must be near zero to skip: with mix at 0 and feedback up, the line keeps filling and
    // its echoes are there once mix rises.
    if (feedback <= 0.001f && mix <= 0.001f)
        return;

    const int sync = juce::jlimit (0, 8, (int) read (params.dlySync));
    // Without a usable tempo a beat lasts 500 ms, as at 120 bpm.
    const double beatMs = bpm > 1.0 ? 60000.0 / bpm : 500.0;
    // At 48 kHz and 120 bpm, a syncBeats entry of 0.5 would give 48000 x 500 x 0.5 x 0.001 = 12000
    // samples.
    const auto samples = (float) juce::jlimit (1.0, 4.0 * sampleRate, sampleRate * beatMs * syncBeats[sync] * 0.001);
    if (samples != delayTime.getTargetValue())
        delayTime.setTargetValue (samples);

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    const int n = buffer.getNumSamples();
    // While the time glides, the delay differs at each sample, so the stretch-wise path below
    // can't be used.
    if (delayTime.isSmoothing() || delayWet.empty())
    {
        for (int i = 0; i < n; ++i)
        {
            // Advanced once per sample and shared by both channels, which keeps their echoes in
            // step.
            delayLine.setDelay (delayTime.getNextValue());
            const float yl = delayLine.popSample (0);
            // Written before the echo is mixed into left[i]; the other way round, mix would leak
            // into the feedback loop.
            delayLine.pushSample (0, left[i] + feedback * yl);
            left[i] += mix * yl;
            const float yr = delayLine.popSample (1);
            delayLine.pushSample (1, right[i] + feedback * yr);
            right[i] += mix * yr;
        }
        return;
    }

    // A steady time: each channel's echoes a stretch at a time.
    delayLine.setDelay (delayTime.getTargetValue());
    float* wet = delayWet.data();
    // wet holds one prepared block, so a longer buffer is split: 1000 samples with a blockSize of
    // 512 run as 512 and 488.
    for (int start = 0; start < n; start += (int) delayWet.size())
    {
        const int m = std::min ((int) delayWet.size(), n - start);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = (ch == 0 ? left : right) + start;
            // x must still be dry here, so the echo is added only afterwards.
            delayLine.popThenPushEcho (ch, x, wet, m, feedback);
            for (int i = 0; i < m; ++i)
                x[i] += mix * wet[i];
        }
    }
}

void FxRack::runPlate (juce::AudioBuffer<float>& buffer, const Params& params, float mixMod) noexcept
{
    if (! on (params.rvbOn))
        return;
    const float mix = juce::jlimit (0.0f, 1.0f, read (params.rvbMix) / 100.0f + mixMod);
    if (mix <= 0.001f)
        return;

    const int n = buffer.getNumSamples();
    plateWet.setSize (2, n, false, false, true);
    for (int ch = 0; ch < 2; ++ch)
        plateWet.copyFrom (ch, 0, buffer, ch, 0, n);

    const float size = read (params.rvbSize) / 100.0f;
    plate.setSize (size);                                        // line scale 0.3 + 0.7 size
    plate.setDecay (juce::jlimit (0.0f, 1.0f, 0.35f + 0.5f * size)); // feedback 0.647 .. 0.857
    plate.setDamping (0.35f);                                    // loop coefficient 0.2975
    plate.setPredelayMs (12.0f);
    plate.setShimmer (read (params.rvbShim) / 100.0f);
    plate.setWidth (1.0f);
    plate.setFreeze (false);

    // At least 1, or the loop below would never advance.
    const int chunk = std::max (1, plate.getChunkLength());
    for (int start = 0; start < n; start += chunk)
        plate.processChunk (plateWet.getWritePointer (0) + start, plateWet.getWritePointer (1) + start, std::min (chunk, n - start));

    // The dry signal stays at full level, so mix is a send amount and not a crossfade.
    for (int ch = 0; ch < 2; ++ch)
        buffer.addFrom (ch, 0, plateWet, ch, 0, n, mix);
}

void FxRack::runEq (juce::AudioBuffer<float>& buffer, const Params& params) noexcept
{
    const float lowDb = read (params.eqLow);
    const float highDb = read (params.eqHigh);
    if (std::abs (lowDb) < 0.05f && std::abs (highDb) < 0.05f)
        return;

    // Designed into the shelves' own coefficient arrays: no allocation.
    if (lowDb != eqLowDb)
    {
        *eqLow.state = Shelf::makeLowShelf (sampleRate, 200.0f, shelfQ, juce::Decibels::decibelsToGain (lowDb));
        eqLowDb = lowDb;
    }
    if (highDb != eqHighDb)
    {
        *eqHigh.state = Shelf::makeHighShelf (sampleRate, 4000.0f, shelfQ, juce::Decibels::decibelsToGain (highDb));
        eqHighDb = highDb;
    }
    // Both shelves run as soon as either gain reaches 0.05 dB; the other is then close to unity.
    eqLow.process (buffer, 2);
    eqHigh.process (buffer, 2);
}

void FxRack::runCompressor (juce::AudioBuffer<float>& buffer, const Params& params) noexcept
{
    const float amount = read (params.cmpAmt) / 100.0f;
    if (! on (params.cmpOn) || ! (amount > 0.001f))
        return;
    // One amount sets threshold, ratio and make-up gain together: 0.5 gives -17 dB, 3.75:1 and +4
    // dB; 1 gives -28 dB, 6:1 and +8 dB.
    compressor.setThreshold (-6.0f - 22.0f * amount);
    compressor.setRatio (1.5f + 4.5f * amount);
    compressor.setAttack (8.0f);
    compressor.setRelease (120.0f);
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) buffer.getNumSamples());
    compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
    buffer.applyGain (juce::Decibels::decibelsToGain (8.0f * amount));
}
} // namespace zorbel

#include "BeatStages.h"

#include "Guard.h"
#include "Ring.h"

#include "Maths.h"

#include <cstring>

namespace ndsp
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// The offset curve's added harmonics of the band above the crossover
// (out - low), before their DC blocker: in its own function, so that the
// loop vectorises (eight lanes where the processor has them).
NDSP_WIDE_VECTORS void offsetCurveDifferences (const float* __restrict out, const float* __restrict low,
                                               float* __restrict d, int n, float k, float t) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float h = out[i] - low[i];
        d[i] = (tanhApprox (k * h + 0.15f) - 0.14889f) * t - h;
    }
}

// std::min (shortest, x[i]) and std::max (longest, x[i]) taken in turn: only
// a smaller (larger) value ever replaces the one held, so eight lanes may
// each hold their own and meet at the end with the same results.
NDSP_WIDE_VECTORS void extremesOf (const float* x, int n, float& shortest, float& longest) noexcept
{
    using Lanes = FloatLanes8;
    const float s0 = shortest, l0 = longest;
    Lanes low { s0, s0, s0, s0, s0, s0, s0, s0 }, high { l0, l0, l0, l0, l0, l0, l0, l0 };
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Lanes v;
        std::memcpy (&v, x + i, sizeof v);
        low = v < low ? v : low;
        high = high < v ? v : high;
    }
    for (int k = 0; k < 8; ++k)
    {
        shortest = std::min (shortest, low[k]);
        longest = std::max (longest, high[k]);
    }
    for (; i < n; ++i)
    {
        shortest = std::min (shortest, x[i]);
        longest = std::max (longest, x[i]);
    }
}
} // namespace

Eight08::Eight08()
    : dcPole ((float) std::exp (-juce::MathConstants<double>::twoPi * 10.0 / 44100.0))
{
}

void Eight08::prepare (double newSampleRate, int newNumChannels, int maxBlock)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    // Only the processed channels are copied, in slices of at most maxBlock,
    // so no later buffer (sidechain channels, longer host blocks) can resize it.
    lowBand.setSize (numChannels, std::max (maxBlock, 1));
    for (auto* v : { &monoLow, &subWave, &shaped })
        v->assign ((size_t) std::max (maxBlock, 1), 0.0f);

    for (auto& f : lowPassFilters)
        f.reset();
    setCrossover (crossover);

    envelopeCoef = std::exp (-1.0f / (float) (0.012 * sampleRate));
    dcPole = (float) std::exp (-juce::MathConstants<double>::twoPi * 10.0 / sampleRate);
    glide = juce::jlimit (0.0f, 1.0f, glide);
    glideCoef = std::exp (-1.0f / (float) ((2.0f + 178.0f * glide) * 0.001 * sampleRate));

    reset();
}

void Eight08::reset() noexcept
{
    for (auto& f : lowPassFilters)
        f.reset();
    lowBand.clear();
    oscPhase = 0.0f;
    detectedHz = 55.0f;
    followedHz = 55.0f;
    previousMono = 0.0f;
    periodCounter = 0;
    envelope = 0.0f;
    dcInputs = {};
    dcOutputs = {};
}

void Eight08::setCrossover (float hz)
{
    crossover = clampedOr (hz, 50.0f, 400.0f, crossover);
    const auto design = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, crossover, 0.707f);
    if (lowPassCoefs == nullptr)
        lowPassCoefs = new juce::dsp::IIR::Coefficients<float> (design);
    else
        *lowPassCoefs = design; // in place: no allocation once designed
    for (auto& f : lowPassFilters)
        f.coefficients = lowPassCoefs;
}

void Eight08::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (n <= 0 || numSamples <= 0)
        return;

    const int slice = lowBand.getNumSamples();
    if (slice <= 0) // not prepared
        return;
    for (int start = 0; start < numSamples; start += slice)
        processSlice (buffer, n, start, std::min (slice, numSamples - start));
}

NDSP_WIDE_VECTORS void Eight08::processSlice (juce::AudioBuffer<float>& buffer, int n, int start, int numSamples) noexcept
{
    if (n == 2)
    {
        // Both channels' recursions in one loop, so that neither waits on
        // its own previous sample alone.
        const float* inL = buffer.getReadPointer (0, start);
        const float* inR = buffer.getReadPointer (1, start);
        float* lowL = lowBand.getWritePointer (0);
        float* lowR = lowBand.getWritePointer (1);
        const auto tapsL = lowPassFilters[0].taps(), tapsR = lowPassFilters[1].taps();
        float l1 = lowPassFilters[0].s1, l2 = lowPassFilters[0].s2, r1 = lowPassFilters[1].s1, r2 = lowPassFilters[1].s2;
        for (int i = 0; i < numSamples; ++i)
        {
            lowL[i] = tapsL.step (inL[i], l1, l2);
            lowR[i] = tapsR.step (inR[i], r1, r2);
        }
        lowPassFilters[0].s1 = l1;
        lowPassFilters[0].s2 = l2;
        lowPassFilters[1].s1 = r1;
        lowPassFilters[1].s2 = r2;
    }
    else
        for (int ch = 0; ch < n; ++ch)
        {
            const float* in = buffer.getReadPointer (ch, start);
            float* low = lowBand.getWritePointer (ch);
            auto& filter = lowPassFilters[(size_t) ch];
            const auto taps = filter.taps();
            float s1 = filter.s1, s2 = filter.s2;
            for (int i = 0; i < numSamples; ++i)
                low[i] = taps.step (in[i], s1, s2);
            filter.s1 = s1;
            filter.s2 = s2;
        }

    const float k = 1.0f + 9.0f * drive;
    const float t = 1.0f / std::tanh (k);
    const float boost = 1.0f + 1.25f * lowBoost;
    const bool subOn = sub > 0.001f;
    const bool driven = drive > 0.001f;
    const auto rate = (float) sampleRate;
    float* mono = monoLow.data();
    float* wave = subWave.data();

    // The mono low band in bulk, then its period and the sub's phase and
    // envelope sample by sample.
    std::fill (mono, mono + numSamples, 0.0f);
    for (int ch = 0; ch < n; ++ch)
    {
        const float* low = lowBand.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            mono[i] += low[i];
    }
    for (int i = 0; i < numSamples; ++i)
        mono[i] /= (float) n;
    // The running state in locals: the stores to the block's arrays could
    // alias the members.
    float previous = previousMono, detected = detectedHz, followed = followedHz, phase = oscPhase, env = envelope;
    int counter = periodCounter;
    const float glideBy = glideCoef, ratio = tuneRatio, envCoef = envelopeCoef;
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mono[i];

        if (previous < 0.0f && m >= 0.0f && counter >= 2)
        {
            const float f = rate / (float) (counter + 1);
            counter = 0;
            if (f >= 20.0f && f <= 400.0f)
                detected = f;
        }
        else
        {
            ++counter;
        }
        previous = m;

        if (subOn)
        {
            followed = detected + glideBy * (followed - detected);
            const float f = juce::jlimit (15.0f, 600.0f, followed * ratio);
            phase += f / rate;
            if (phase >= 1.0f)
                phase -= 1.0f;
            const float level = std::abs (m);
            env = level + envCoef * (env - level);
            wave[i] = twoPi * phase;
            shaped[(size_t) i] = env;
        }
    }
    previousMono = previous;
    detectedHz = detected;
    followedHz = followed;
    oscPhase = phase;
    envelope = env;
    periodCounter = counter;
    // The sub's sine in bulk, from the kit's polynomial (within 6e-8 of the
    // library's).
    if (subOn)
    {
        sinesOfPhaseAngles (wave, numSamples);
        for (int i = 0; i < numSamples; ++i)
            wave[i] = wave[i] * shaped[(size_t) i] * 1.6f * sub;
    }
    else
        std::fill (wave, wave + numSamples, 0.0f);

    for (int ch = 0; ch < n; ++ch)
    {
        float* out = buffer.getWritePointer (ch, start);
        const float* low = lowBand.getReadPointer (ch);
        const auto finish = [&] (int i, float h) { out[i] = h + mono[i] * boost + wave[i]; };
        if (! driven)
        {
            for (int i = 0; i < numSamples; ++i)
                finish (i, out[i] - low[i]);
            continue;
        }
        switch (shape)
        {
            case 1:
            {
                // The offset curve's added harmonics pass a 10 Hz DC blocker:
                // the curve in bulk, then the blocker's recursion.
                float* d = shaped.data();
                offsetCurveDifferences (out, low, d, numSamples, k, t);
                float x1 = dcInputs[(size_t) ch], y1 = dcOutputs[(size_t) ch];
                for (int i = 0; i < numSamples; ++i)
                {
                    const float y = d[i] - x1 + dcPole * y1;
                    x1 = d[i];
                    y1 = y;
                    finish (i, (out[i] - low[i]) + y);
                }
                dcInputs[(size_t) ch] = x1;
                dcOutputs[(size_t) ch] = y1;
                break;
            }
            case 2:
                for (int i = 0; i < numSamples; ++i)
                {
                    const float kh = k * (out[i] - low[i]);
                    const float q = kh > 1.0f ? 1.0f : (kh < -1.0f ? -1.0f : 1.5f * kh - 0.5f * kh * kh * kh);
                    finish (i, q * t);
                }
                break;
            case 3:
                for (int i = 0; i < numSamples; ++i)
                    finish (i, std::sin (k * (out[i] - low[i])) * t);
                break;
            default:
                for (int i = 0; i < numSamples; ++i)
                    finish (i, tanhApprox (k * (out[i] - low[i])) * t);
                break;
        }
    }
}

//==============================================================================
void FeelEngine::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    for (auto& ring : rings)
        ring.assign ((size_t) std::max (4, (int) (0.03 * sampleRate) + 4), 0.0f);
    baseDelay = (float) (0.01 * sampleRate);
    flutterLfo.sampleRate = wobbleLfo.sampleRate = sampleRate;
    flutterLfo.setRate (6.3f);
    wobbleLfo.setRate (0.08f);
    envelopeCoefs = { (float) retentionPerSample (0.005, sampleRate), (float) retentionPerSample (0.25, sampleRate) };
    reset();
}

void FeelEngine::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    flutterLfo.phase = 0.0f;
    wobbleLfo.phase = 0.0f;
    wow = walk = crackle = envelope = 0.0f;
    // The same disturbances after every reset, so an offline render repeats
    // exactly from run to run.
    random.setSeed (0x51ee7);
}

void FeelEngine::followInput (const juce::AudioBuffer<float>& buffer) noexcept
{
    // While off, the rings keep taking the input (the buffer stays untouched),
    // so a resume plays what just came in, never audio from before the pause;
    // a pending crackle and the envelope are dropped for the same reason.
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int length = (int) rings[0].size();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        for (int ch = 0; ch < n; ++ch)
            rings[(size_t) ch][(size_t) writePos] = buffer.getSample (ch, i);
        if (++writePos >= length)
            writePos = 0;
    }
    crackle = 0.0f;
    envelope = 0.0f;
}

NDSP_WIDEST_VECTORS void FeelEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int numSamples = buffer.getNumSamples();
    if (rings[0].empty() || numSamples <= 0)
        return;
    if (amount <= 0.0005f)
    {
        followInput (buffer);
        return;
    }

    const auto rate = (float) sampleRate;
    const float depth = 0.0018f * rate * amount;
    const float crackleChance = (44100.0f / rate) * 0.0001f * amount;
    const float wobbleDepth = 0.05f * amount;
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int length = (int) rings[0].size();

    const auto ringLength = (float) length;
    for (int offset = 0; offset < numSamples; offset += chunk)
    {
        const int count = std::min (chunk, numSamples - offset);
        flutterLfo.fillTogether (wobbleLfo, flutters.data(), wobbles.data(), count);

        // The peaks across the channels in bulk (the crackles' slots, each
        // read before its crackle lands there), then the envelope, wander and
        // crackle sample by sample.
        float* peaks = crackles.data();
        std::fill (peaks, peaks + count, 0.0f);
        for (int ch = 0; ch < n; ++ch)
        {
            const float* x = buffer.getReadPointer (ch, offset);
            for (int i = 0; i < count; ++i)
                peaks[i] = std::max (peaks[i], std::abs (x[i]));
        }
        // The running state in locals (the stores to the stretch's arrays
        // could alias the members); the delays and read positions after, in
        // a loop without a dependency between samples. The stretch's random
        // pairs are drawn ahead (the walk's steps from the first of each); a
        // crackle's extra draw starts the pairs after it again from where it
        // leaves the sequence.
        auto rng = random;
        float steps[chunk], chances[chunk];
        juce::int64 seeds[chunk];
        juce::uint32 bits[2 * chunk];
        const auto draw = [&] (int from) {
            rng.fillTwos (steps + from, chances + from, seeds + from, bits, count - from);
            for (int i = from; i < count; ++i)
                steps[i] = (2.0f * steps[i] - 1.0f) * 0.015f;
        };
        draw (0);
        float env = envelope, walked = walk, wowed = wow, crackled = crackle;
        float* wows = reads.data();
        const float attack = envelopeCoefs[0], release = envelopeCoefs[1];
        for (int i = 0; i < count;)
        {
            // Sample by sample up to the next crackle.
            bool crackling = false;
            for (; i < count; ++i)
            {
                const float peak = peaks[i];
                const float a = peak > env ? attack : release;
                env = peak + a * (env - peak);
                // jlimit's value for every finite input, as min and max: the
                // walk is the loop's longest chain from one sample to the next.
                walked = std::max (-1.0f, std::min (1.0f, (walked + steps[i]) * 0.9995f));
                wowed += (walked - wowed) * 0.0006f;
                wows[i] = wowed;
                if (crackleChance > chances[i])
                {
                    crackling = true;
                    break;
                }
                crackled = 0.55f * crackled;
                crackles[(size_t) i] = crackled;
            }
            if (! crackling)
                break;
            const float g = std::min (8.0f * env, 1.0f);
            rng.setSeed (seeds[i]);
            const float p = (2.0f * rng.nextFloat() - 1.0f) * amount * 0.35f * g;
            crackled = 0.55f * p;
            crackles[(size_t) i] = crackled;
            draw (++i);
        }
        random = rng;
        envelope = env;
        walk = walked;
        wow = wowed;
        crackle = crackled;

        int w = writePos;
        float shortest = ringLength, longest = 0.0f;
        if (count <= length)
        {
            // As below, in loops without a dependency between samples: the
            // write position wraps at most once in the stretch, and a read
            // position needing more than one step of wrapInto goes back to it.
            float* delays = flutters.data();
            for (int i = 0; i < count; ++i)
                delays[i] = (wows[i] + 0.28f * delays[i]) * depth + baseDelay;
            extremesOf (delays, count, shortest, longest);
            float* positions = reads.data();
            for (int i = 0; i < count; ++i)
            {
                const int at = w + i < length ? w + i : w + i - length;
                float p = (float) at - delays[i];
                p = p < 0.0f ? p + ringLength : p;
                p = p >= ringLength ? p - ringLength : p;
                positions[i] = p;
            }
            int outside = 0;
            for (int i = 0; i < count; ++i)
                outside |= positions[i] >= 0.0f && positions[i] < ringLength ? 0 : 1;
            for (int i = 0; i < count && outside != 0; ++i)
            {
                const int at = w + i < length ? w + i : w + i - length;
                reads[(size_t) i] = wrapInto ((float) at - delays[i], ringLength);
            }
            w = w + count < length ? w + count : w + count - length;
        }
        else
            for (int i = 0; i < count; ++i)
            {
                const float flutter = 0.28f * flutters[(size_t) i];
                const float delay = (wows[i] + flutter) * depth + baseDelay;
                shortest = std::min (shortest, delay);
                longest = std::max (longest, delay);
                reads[(size_t) i] = wrapInto ((float) w - delay, ringLength);
                if (++w >= length)
                    w = 0;
            }

        // Reads all at least count + 2 samples back (and short of the ring)
        // never meet a sample this stretch writes: the reads then run first,
        // the writes after (the same samples, in loops without a dependency
        // between samples).
        const bool readsFirst = shortest >= (float) (count + 2) && longest <= ringLength - 3.0f;
        for (int ch = 0; ch < n && readsFirst; ++ch)
        {
            float* x = buffer.getWritePointer (ch, offset);
            float* ring = rings[(size_t) ch].data();
            const float sign = ch == 0 ? 1.0f : -1.0f;
            float* v = flutters.data(); // spent: the stretch's reads
            readLinearAll (ring, length, reads.data(), v, count);
            for (int i = 0, wp = writePos; i < count;)
            {
                const int run = std::min (count - i, length - wp);
                std::copy (x + i, x + i + run, ring + wp);
                i += run;
                wp = wp + run < length ? wp + run : 0;
            }
            for (int i = 0; i < count; ++i)
            {
                const float wobble = wobbles[(size_t) i] * wobbleDepth;
                const float gain = sign > 0.0f ? 1.0f + wobble : 1.0f - wobble;
                x[i] = v[i] * gain + crackles[(size_t) i];
            }
        }
        for (int ch = 0; ch < n && ! readsFirst; ++ch)
        {
            float* x = buffer.getWritePointer (ch, offset);
            float* ring = rings[(size_t) ch].data();
            const float sign = ch == 0 ? 1.0f : -1.0f;
            int wp = writePos;
            for (int i = 0; i < count; ++i)
            {
                ring[wp] = x[i];
                if (++wp >= length)
                    wp = 0;
                const float v = readLinear (ring, length, reads[(size_t) i]);
                const float wobble = wobbles[(size_t) i] * wobbleDepth;
                const float gain = sign > 0.0f ? 1.0f + wobble : 1.0f - wobble;
                x[i] = v * gain + crackles[(size_t) i];
            }
        }
        writePos = w;
    }
}
} // namespace ndsp

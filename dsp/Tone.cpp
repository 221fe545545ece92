#include "Tone.h"

#include "Guard.h"

#include "Maths.h"

#include <cmath>

namespace ndsp
{
namespace
{
// Cut-offs at or above Nyquist would make the filters unstable.
float safeCutoff (float hz, double sampleRate) noexcept
{
    return std::clamp (hz, 1.0f, (float) (0.49 * sampleRate));
}

float reductionFromGain (float gain) noexcept
{
    return std::max (20.0f * std::log10 (std::max (gain, 0.001f)), -100.0f);
}

juce::dsp::ProcessSpec specFor (double sampleRate, int numChannels)
{
    return { sampleRate, 512, (juce::uint32) numChannels };
}
} // namespace

//==============================================================================
void DynamicBandCut::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    band.prepare (specFor (sampleRate, numChannels));
    band.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    band.setCutoffFrequency (safeCutoff (band.getCutoffFrequency(), sampleRate));
    bandGain = 1.0f / band.getResonance();
    follower.prepare (sampleRate);
    follower.setTimes (1.0f, 45.0f);
    reset();
}

void DynamicBandCut::reset() noexcept
{
    band.reset();
    follower.reset();
    reductionDb.store (0.0f, std::memory_order_relaxed);
}

void DynamicBandCut::setBand (float centreHz, float resonance) noexcept
{
    if (! (std::isfinite (centreHz) && std::isfinite (resonance)))
        return;
    resonance = std::clamp (resonance, 0.01f, 100.0f);
    band.setCutoffFrequency (safeCutoff (centreHz, sampleRate));
    band.setResonance (resonance);
    bandGain = 1.0f / resonance;
}

void DynamicBandCut::setAmount (float a) noexcept
{
    if (! std::isfinite (a))
        return;
    a = std::clamp (a, 0.0f, 1.0f);
    ratio = 1.0f + 11.0f * a;
    maxCut = 0.3f + 0.7f * a;
    baseCut = 0.0f;
}

void DynamicBandCut::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0 || buffer.getNumChannels() <= 0)
    {
        reductionDb.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const bool linked = numChannels == 2 && buffer.getNumChannels() >= 2;
    auto* left = buffer.getWritePointer (0);
    auto* right = linked ? buffer.getWritePointer (1) : nullptr;

    // Both channels' band-passes in the lanes of one vector (the filter's own
    // steps lane by lane, so the same samples); a mono block feeds the
    // second lane silence and leaves its state alone.
    const auto& k = band.coeffs();
    const FloatLanes g = FloatLanes {} + k.g, h = FloatLanes {} + k.h, r2 = FloatLanes {} + k.R2;
    FloatLanes s1 { band.s1[0], band.s1[1], 0.0f, 0.0f }, s2 { band.s2[0], band.s2[1], 0.0f, 0.0f };
    float largest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const FloatLanes x { left[i], linked ? right[i] : 0.0f, 0.0f, 0.0f };
        const FloatLanes hp = h * (x - s1 * (g + r2) - s2);
        const FloatLanes bp = hp * g + s1;
        s1 = hp * g + bp;
        const FloatLanes lp = bp * g + s2;
        s2 = bp * g + lp;

        const float b = bandGain * bp[0];
        const float br = linked ? bandGain * bp[1] : 0.0f;
        const float env = follower.step (std::max (std::abs (b), std::abs (br)));
        const float cut = env > threshold ? std::min ((env - threshold) * ratio, maxCut) : 0.0f;
        const float total = std::min (1.0f, cut + baseCut);

        left[i] -= b * total;
        if (linked)
            right[i] -= br * total;
        largest = std::max (largest, total);
    }
    band.s1[0] = s1[0];
    band.s2[0] = s2[0];
    if (linked)
    {
        band.s1[1] = s1[1];
        band.s2[1] = s2[1];
    }

    reductionDb.store (reductionFromGain (1.0f - largest), std::memory_order_relaxed);
}

//==============================================================================
namespace
{
constexpr float deEssLowHz = 6500.0f;
constexpr float deEssHighHz = 10500.0f;
constexpr float deEssResonance = 0.7f;
} // namespace

void DeEsser::makeBandPass (Svf& f, double sampleRate, int numChannels, float centreHz)
{
    f.prepare (specFor (sampleRate, numChannels));
    f.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    f.setCutoffFrequency (safeCutoff (centreHz, sampleRate));
    f.setResonance (deEssResonance);
}

void DeEsser::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    makeBandPass (lowBand, sampleRate, numChannels, deEssLowHz);
    makeBandPass (highBand, sampleRate, numChannels, deEssHighHz);
    makeBandPass (highCut, sampleRate, numChannels, deEssHighHz);
    bandGain = 1.0f / deEssResonance;
    lowFollower.prepare (sampleRate);
    lowFollower.setTimes (0.7f, 55.0f);
    highFollower.prepare (sampleRate);
    highFollower.setTimes (0.7f, 55.0f);
    levelFollower.prepare (sampleRate);
    levelFollower.setTimes (5.0f, 120.0f);

    // The filters are bilinear with prewarping: at frequency f each band responds
    // like its analog prototype at tan(pi f / fs) / tan(pi fc / fs).
    const double pi = juce::MathConstants<double>::pi;
    const double gLow = std::tan (pi * lowBand.getCutoffFrequency() / sampleRate);
    const double gHigh = std::tan (pi * highBand.getCutoffFrequency() / sampleRate);
    for (int k = 0; k < gridSize; ++k)
    {
        const double t = gLow * std::pow (gHigh / gLow, (double) k / (gridSize - 1));
        const double nuLow = t / gLow, nuHigh = t / gHigh;
        gridLow[(size_t) k] = (float) (deEssResonance * (nuLow - 1.0 / nuLow));
        gridHigh[(size_t) k] = (float) (deEssResonance * (nuHigh - 1.0 / nuHigh));
    }
    reset();
}

void DeEsser::reset() noexcept
{
    lowBand.reset();
    highBand.reset();
    highCut.reset();
    lowFollower.reset();
    highFollower.reset();
    levelFollower.reset();
    reductionDb.store (0.0f, std::memory_order_relaxed);
}

void DeEsser::setAmount (float s) noexcept
{
    // Above 1 the cut would exceed the band and invert it.
    if (! std::isfinite (s))
        return;
    s = std::clamp (s, 0.0f, 1.0f);
    amount = s;
    ratio = 2.0f + 14.0f * s;
    maxCut = 0.3f + 0.65f * s;
    threshold = 0.1f - 0.08f * s;
}

float DeEsser::bandGainFor (float cutLow, float cutHigh) const noexcept
{
    // |1 - c H|^2 for a unity-peak band-pass H = 1 / (1 + jq) is
    // ((1 - c)^2 + q^2) / (1 + q^2); the two cuts multiply. Sibilance is
    // broadband, so the reading is the power average across the region
    // between the two centres rather than the depth at one frequency.
    auto stage = [] (float c, float q) { return ((1.0f - c) * (1.0f - c) + q * q) / (1.0f + q * q); };
    float sum = 0.0f;
    for (int k = 0; k < gridSize; ++k)
        sum += stage (cutLow, gridLow[(size_t) k]) * stage (cutHigh, gridHigh[(size_t) k]);
    return std::sqrt (sum / (float) gridSize);
}

void DeEsser::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int numSamples = buffer.getNumSamples();
    if (amount <= 1.0e-4f || numSamples <= 0 || buffer.getNumChannels() <= 0)
    {
        reductionDb.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const bool linked = numChannels == 2 && buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer (0);
    float* right = linked ? buffer.getWritePointer (1) : nullptr;

    // The filters' own steps lane by lane, so the same samples as one call
    // per channel and band: the low and high bands of both channels in one
    // vector (left low, right low, left high, right high), the high cut's
    // two channels in another. A mono block feeds silence to the right lanes
    // and leaves their state alone.
    const auto& kl = lowBand.coeffs();
    const auto& kh = highBand.coeffs();
    const auto& kc = highCut.coeffs();
    const FloatLanes g { kl.g, kl.g, kh.g, kh.g }, h { kl.h, kl.h, kh.h, kh.h }, r2 { kl.R2, kl.R2, kh.R2, kh.R2 };
    const FloatLanes gc = FloatLanes {} + kc.g, hc = FloatLanes {} + kc.h, r2c = FloatLanes {} + kc.R2;
    FloatLanes s1 { lowBand.s1[0], lowBand.s1[1], highBand.s1[0], highBand.s1[1] };
    FloatLanes s2 { lowBand.s2[0], lowBand.s2[1], highBand.s2[0], highBand.s2[1] };
    FloatLanes c1 { highCut.s1[0], highCut.s1[1], 0.0f, 0.0f }, c2 { highCut.s2[0], highCut.s2[1], 0.0f, 0.0f };

    float largestLow = 0.0f, largestHigh = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = left[i];
        const float inR = linked ? right[i] : 0.0f;
        const FloatLanes x { inL, inR, inL, inR };
        const FloatLanes hp = h * (x - s1 * (g + r2) - s2);
        const FloatLanes bp = hp * g + s1;
        s1 = hp * g + bp;
        const FloatLanes lp = bp * g + s2;
        s2 = bp * g + lp;
        const FloatLanes band = bandGain * bp;

        float eLow = std::max (0.0f, std::abs (band[0]));
        float eHigh = std::max (0.0f, std::abs (band[2]));
        float eLevel = std::max (0.0f, std::abs (inL));
        if (linked)
        {
            eLow = std::max (eLow, std::abs (band[1]));
            eHigh = std::max (eHigh, std::abs (band[3]));
            eLevel = std::max (eLevel, std::abs (inR));
        }

        const float envLow = lowFollower.step (eLow);
        const float envHigh = highFollower.step (eHigh);
        const float envLevel = levelFollower.step (eLevel);

        // No cutting while the bands hold under 18 % of the level, full weight from 43 %.
        const float w = std::clamp (4.0f * ((envLow + envHigh) / (envLevel + 1.0e-6f) - 0.18f), 0.0f, 1.0f);
        const float cutLow = envLow > threshold ? std::min ((envLow - threshold) * ratio, maxCut) * w : 0.0f;
        const float cutHigh = envHigh > threshold ? std::min ((envHigh - threshold) * ratio, maxCut) * w : 0.0f;

        const FloatLanes afterLow { inL - band[0] * cutLow, inR - band[1] * cutLow, 0.0f, 0.0f };
        const FloatLanes chp = hc * (afterLow - c1 * (gc + r2c) - c2);
        const FloatLanes cbp = chp * gc + c1;
        c1 = chp * gc + cbp;
        const FloatLanes clp = cbp * gc + c2;
        c2 = cbp * gc + clp;
        const float scale = cutHigh * bandGain;
        left[i] = afterLow[0] - scale * cbp[0];
        if (linked)
            right[i] = afterLow[1] - scale * cbp[1];

        largestLow = std::max (largestLow, cutLow);
        largestHigh = std::max (largestHigh, cutHigh);
    }

    lowBand.s1[0] = s1[0];
    lowBand.s2[0] = s2[0];
    highBand.s1[0] = s1[2];
    highBand.s2[0] = s2[2];
    highCut.s1[0] = c1[0];
    highCut.s2[0] = c2[0];
    if (linked)
    {
        lowBand.s1[1] = s1[1];
        lowBand.s2[1] = s2[1];
        highBand.s1[1] = s1[3];
        highBand.s2[1] = s2[3];
        highCut.s1[1] = c1[1];
        highCut.s2[1] = c2[1];
    }

    reductionDb.store (reductionFromGain (bandGainFor (largestLow, largestHigh)), std::memory_order_relaxed);
}

//==============================================================================
void Exciter::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);
    band.prepare (specFor (sampleRate, numChannels));
    band.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    band.setResonance (0.5f);
    applyCutoff();
    reset();
}

void Exciter::reset() noexcept
{
    band.reset();
}

void Exciter::setSampleRate (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.0) || newSampleRate == sampleRate)
        return;

    sampleRate = newSampleRate;
    // Same channel count as before, so the filter's state vectors keep their storage.
    band.prepare (specFor (sampleRate, numChannels));
    applyCutoff();
}

void Exciter::applyCutoff() noexcept
{
    band.setCutoffFrequency (safeCutoff (frequency, sampleRate));
}

void Exciter::setFrequency (float hz) noexcept
{
    frequency = clampedOr (hz, 1.0f, 40000.0f, frequency);
    applyCutoff();
}

void Exciter::setAmount (float e) noexcept
{
    if (! std::isfinite (e))
        return;
    e = std::clamp (e, 0.0f, 1.0f);
    drive = 1.0f + 5.0f * e;
    wetGain = 0.5f * e;
}

void Exciter::process (juce::dsp::AudioBlock<float> block) noexcept
{
    const ProcessGuard guard (block, *this);
    if (wetGain <= 1.0e-4f)
        return;

    const int nc = std::min ((int) block.getNumChannels(), numChannels);
    const int numSamples = (int) block.getNumSamples();
    if (nc <= 0)
        return;
    // The filter runs sample by sample in its state-space form, both channels
    // in one pass so their recursions overlap; the curves then run over a
    // chunk at once, where the compiler vectorises them (the gain read into a
    // local first: the block's stores could otherwise alias the member).
    constexpr int chunk = 64;
    const float wet = wetGain, gain = drive;
    float u[2][chunk];
    const auto k = Svf::StateSpace::of (band.coeffs(), Svf::Type::highpass);
    float* x[2] = { block.getChannelPointer (0), nc > 1 ? block.getChannelPointer (1) : nullptr };
    float a1 = band.s1[0], a2 = band.s2[0], b1 = band.s1[1], b2 = band.s2[1];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        if (nc > 1)
        {
            const float* l = x[0] + start;
            const float* r = x[1] + start;
            for (int i = 0; i < len; ++i)
            {
                u[0][i] = gain * k.step (l[i], a1, a2);
                u[1][i] = gain * k.step (r[i], b1, b2);
            }
        }
        else
        {
            const float* l = x[0] + start;
            for (int i = 0; i < len; ++i)
                u[0][i] = gain * k.step (l[i], a1, a2);
        }
        for (int ch = 0; ch < nc; ++ch)
        {
            float* y = x[ch] + start;
            for (int i = 0; i < len; ++i)
            {
                float full, half;
                tanhAndHalf (u[ch][i], full, half);
                y[i] += (full - half) * wet;
            }
        }
    }
    band.s1 = { a1, b1 };
    band.s2 = { a2, b2 };
}
} // namespace ndsp

#include "BeatStages.h"

#include "Guard.h"
#include "Ring.h"

#include "Maths.h"

namespace ndsp
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
}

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

    for (auto& f : lowPassFilters)
        f.reset();
    setCrossover (crossover);

    envelopeCoef = std::exp (-1.0f / (float) (0.012 * sampleRate));
    dcPole = (float) std::exp (-juce::MathConstants<double>::twoPi * 10.0 / sampleRate);
    glide = juce::jlimit (0.0f, 1.0f, glide);
    glideCoef = std::exp (-1.0f / (float) ((2.0f + 178.0f * glide) * 0.001 * sampleRate));

    // After the second-order coefficients are in place, so the filters size
    // their state here and never on the audio thread.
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

void Eight08::processSlice (juce::AudioBuffer<float>& buffer, int n, int start, int numSamples) noexcept
{
    for (int ch = 0; ch < n; ++ch)
    {
        const float* in = buffer.getReadPointer (ch, start);
        float* low = lowBand.getWritePointer (ch);
        auto& filter = lowPassFilters[(size_t) ch];
        for (int i = 0; i < numSamples; ++i)
            low[i] = filter.processSample (in[i]);
    }

    const float k = 1.0f + 9.0f * drive;
    const float t = 1.0f / std::tanh (k);
    const float boost = 1.0f + 1.25f * lowBoost;
    const bool subOn = sub > 0.001f;
    const bool driven = drive > 0.001f;
    const auto rate = (float) sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        float mono = 0.0f;
        for (int ch = 0; ch < n; ++ch)
            mono += lowBand.getSample (ch, i);
        mono /= (float) n;

        if (previousMono < 0.0f && mono >= 0.0f && periodCounter >= 2)
        {
            const float f = rate / (float) (periodCounter + 1);
            periodCounter = 0;
            if (f >= 20.0f && f <= 400.0f)
                detectedHz = f;
        }
        else
        {
            ++periodCounter;
        }
        previousMono = mono;

        float s = 0.0f;
        if (subOn)
        {
            followedHz = detectedHz + glideCoef * (followedHz - detectedHz);
            const float f = juce::jlimit (15.0f, 600.0f, followedHz * tuneRatio);
            oscPhase += f / rate;
            if (oscPhase >= 1.0f)
                oscPhase -= 1.0f;
            const float level = std::abs (mono);
            envelope = level + envelopeCoef * (envelope - level);
            s = std::sin (twoPi * oscPhase) * envelope * 1.6f * sub;
        }

        for (int ch = 0; ch < n; ++ch)
        {
            float* out = buffer.getWritePointer (ch, start);
            const float x = out[i];
            float h = x - lowBand.getSample (ch, i);
            if (driven)
            {
                switch (shape)
                {
                    case 1:
                    {
                        // The offset curve's added harmonics pass a 10 Hz DC blocker.
                        const float d = (tanhApprox (k * h + 0.15f) - 0.14889f) * t - h;
                        const float y = d - dcInputs[(size_t) ch] + dcPole * dcOutputs[(size_t) ch];
                        dcInputs[(size_t) ch] = d;
                        dcOutputs[(size_t) ch] = y;
                        h = h + y;
                        break;
                    }
                    case 2:
                    {
                        const float kh = k * h;
                        const float q = kh > 1.0f ? 1.0f : (kh < -1.0f ? -1.0f : 1.5f * kh - 0.5f * kh * kh * kh);
                        h = q * t;
                        break;
                    }
                    case 3:
                        h = std::sin (k * h) * t;
                        break;
                    default:
                        h = tanhApprox (k * h) * t;
                        break;
                }
            }
            out[i] = h + mono * boost + s;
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

void FeelEngine::process (juce::AudioBuffer<float>& buffer) noexcept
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

    std::array<float*, 2> channels {};
    for (int ch = 0; ch < n; ++ch)
        channels[(size_t) ch] = buffer.getWritePointer (ch);

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < n; ++ch)
            peak = std::max (peak, std::abs (channels[(size_t) ch][i]));
        const float a = peak > envelope ? envelopeCoefs[0] : envelopeCoefs[1];
        envelope = peak + a * (envelope - peak);

        float u = random.nextFloat();
        walk = juce::jlimit (-1.0f, 1.0f, (walk + (2.0f * u - 1.0f) * 0.015f) * 0.9995f);
        wow += (walk - wow) * 0.0006f;

        const float flutter = 0.28f * flutterLfo.next();

        float p = crackle;
        u = random.nextFloat();
        if (crackleChance > u)
        {
            const float g = std::min (8.0f * envelope, 1.0f);
            p = (2.0f * random.nextFloat() - 1.0f) * amount * 0.35f * g;
        }

        const float delay = (wow + flutter) * depth + baseDelay;
        const float w = wobbleLfo.next();
        crackle = 0.55f * p;

        const float r = wrapInto ((float) writePos - delay, (float) length);

        for (int ch = 0; ch < n; ++ch)
        {
            auto& ring = rings[(size_t) ch];
            ring[(size_t) writePos] = channels[(size_t) ch][i];
            const float v = readLinear (ring.data(), length, r);
            const float gain = ch == 0 ? 1.0f + w * wobbleDepth : 1.0f - w * wobbleDepth;
            channels[(size_t) ch][i] = v * gain + crackle;
        }

        if (++writePos >= length)
            writePos = 0;
    }
}
} // namespace ndsp

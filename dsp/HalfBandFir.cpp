#include "HalfBandFir.h"

#include "Maths.h"

#include <algorithm>
#include <cmath>

namespace ndsp
{
namespace
{
std::vector<float> evenTaps (const float* fir, int count)
{
    std::vector<float> taps;
    for (int k = 0; k < count; k += 2)
        taps.push_back (fir[k]);
    return taps;
}
} // namespace

float FractionalDelay::compensationFor (float latency) noexcept
{
    float d = 1.0f - (latency - std::floor (latency));
    if (d == 1.0f)
        return 0.0f;
    return d < 0.618f ? d + 1.0f : d;
}

void FractionalDelay::setDelay (float samples) noexcept
{
    delay = samples > 0.0f ? std::clamp (samples, 0.618f, 1.618f) : 0.0f;
    // The framework's split: a fraction below 0.618 borrows the whole sample.
    const int whole = (int) std::floor (delay);
    float fraction = delay - (float) whole;
    if (fraction < 0.618f && whole >= 1)
        fraction += 1.0f;
    alpha = (1.0f - fraction) / (1.0f + fraction);
    reset();
}

void FractionalDelay::reset() noexcept
{
    lastIn = {};
    lastOut = {};
}

void FractionalDelay::process (float* x, int channel, int numSamples) noexcept
{
    if (delay <= 0.0f)
        return;
    const auto ch = (size_t) std::clamp (channel, 0, 1);
    float in1 = lastIn[ch], out1 = lastOut[ch];
    const float a = alpha;
    for (int i = 0; i < numSamples; ++i)
    {
        const float y = in1 + a * (x[i] - out1);
        in1 = x[i];
        out1 = y;
        x[i] = y;
    }
    lastIn[ch] = in1;
    lastOut[ch] = out1;
}

void HalfBandFirCascade::prepare (int channels, const std::vector<StageSpec>& specs, int maxBlockSize)
{
    numChannels = clampChannels (channels);
    stages.assign (specs.size(), {});
    factor = 1;
    latency = 0.0f;
    int maxInput = std::max (maxBlockSize, 1);
    size_t longest = 0;

    for (size_t s = 0; s < specs.size(); ++s)
    {
        using Design = juce::dsp::FilterDesign<float>;
        const auto up = Design::designFIRLowpassHalfBandEquirippleMethod (specs[s].transitionUp, specs[s].stopbandUpDb);
        const auto down = Design::designFIRLowpassHalfBandEquirippleMethod (specs[s].transitionDown, specs[s].stopbandDownDb);
        auto& st = stages[s];

        // A half-band design has an odd length N: the sums pair the even taps
        // below N / 2 and the centre tap alone makes the other phase.
        const int nUp = (int) up->getFilterOrder() + 1;
        const int nDown = (int) down->getFilterOrder() + 1;
        jassert (nUp % 2 == 1 && nDown % 2 == 1);
        st.upTaps = evenTaps (up->getRawCoefficients(), nUp / 2);
        st.downTaps = evenTaps (down->getRawCoefficients(), nDown / 2);
        st.upHistory = (nUp - 1) / 2;
        st.downHistory = (nDown - 1) / 2;
        st.centreTap = up->getRawCoefficients()[nUp / 2];
        st.oddDelay = nDown / 4 + 1;
        st.downCentreTap = down->getRawCoefficients()[nDown / 2];
        st.upOddTap = (nUp / 2 + 1) / 2;
        st.maxInput = maxInput;

        st.upScratch.setSize (numChannels, st.upHistory + maxInput);
        st.downScratch.setSize (numChannels, st.downHistory + maxInput);
        st.oddRing.setSize (numChannels, st.oddDelay + maxInput);
        st.output.setSize (numChannels, 2 * maxInput);

        factor *= 2;
        st.latency = (float) ((nUp - 1) + (nDown - 1)) * 0.5f;
        latency += st.latency / (float) factor;
        longest = std::max (longest, (size_t) maxInput);
        maxInput *= 2;
    }
    accumulator.assign (longest, 0.0f);

    delay.setDelay (FractionalDelay::compensationFor (latency));
    reset();
}

void HalfBandFirCascade::reset() noexcept
{
    for (auto& st : stages)
    {
        st.upScratch.clear();
        st.downScratch.clear();
        st.oddRing.clear();
        st.output.clear();
    }
    delay.reset();
}

void HalfBandFirCascade::Stage::up (const float* in, float* out, int ch, int n, std::vector<float>& acc) noexcept
{
    float* a = upScratch.getWritePointer (ch);
    const int h = upHistory;
    for (int i = 0; i < n; ++i)
        a[h + i] = 2.0f * in[i];

    // out[2i] = sum over j of (a[i + j] + a[i + h - j]) x tap j, in the
    // framework's order of j; out[2i + 1] = a[i + q] x centre tap.
    float* sum = acc.data();
    std::fill (sum, sum + n, 0.0f);
    for (size_t j = 0; j < upTaps.size(); ++j)
    {
        const float c = upTaps[j];
        const float* x0 = a + j;
        const float* x1 = a + h - (int) j;
        for (int i = 0; i < n; ++i)
            sum[i] += (x0[i] + x1[i]) * c;
    }
    const float* odd = a + upOddTap;
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = sum[i];
        out[2 * i + 1] = odd[i] * centreTap;
    }
    std::copy (a + n, a + n + h, a);
}

void HalfBandFirCascade::Stage::down (const float* in, float* out, int ch, int n, std::vector<float>& acc) noexcept
{
    float* e = downScratch.getWritePointer (ch);
    float* o = oddRing.getWritePointer (ch);
    const int h = downHistory;
    const int d = oddDelay;
    for (int i = 0; i < n; ++i)
    {
        e[h + i] = in[2 * i];
        o[d + i] = in[2 * i + 1];
    }

    float* sum = acc.data();
    std::fill (sum, sum + n, 0.0f);
    for (size_t j = 0; j < downTaps.size(); ++j)
    {
        const float c = downTaps[j];
        const float* x0 = e + j;
        const float* x1 = e + h - (int) j;
        for (int i = 0; i < n; ++i)
            sum[i] += (x0[i] + x1[i]) * c;
    }
    for (int i = 0; i < n; ++i)
        out[i] = sum[i] + o[i] * downCentreTap;
    std::copy (e + n, e + n + h, e);
    std::copy (o + n, o + n + d, o);
}

juce::dsp::AudioBlock<float> HalfBandFirCascade::processSamplesUp (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    const int chans = std::min ((int) block.getNumChannels(), numChannels);
    int n = (int) block.getNumSamples();
    if (stages.empty() || n > stages.front().maxInput)
        return {};

    for (size_t s = 0; s < stages.size(); ++s)
    {
        auto& st = stages[s];
        for (int ch = 0; ch < chans; ++ch)
        {
            const float* in = s == 0 ? block.getChannelPointer ((size_t) ch) : stages[s - 1].output.getReadPointer (ch);
            st.up (in, st.output.getWritePointer (ch), ch, n, accumulator);
        }
        n *= 2;
    }
    auto& last = stages.back().output;
    return juce::dsp::AudioBlock<float> (last.getArrayOfWritePointers(), (size_t) chans, (size_t) n);
}

void HalfBandFirCascade::processSamplesDown (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int chans = std::min ((int) block.getNumChannels(), numChannels);
    const int n = (int) block.getNumSamples();
    if (stages.empty() || n > stages.front().maxInput)
        return;

    for (int s = (int) stages.size() - 1; s >= 0; --s)
    {
        auto& st = stages[(size_t) s];
        const int outputs = n << s;
        for (int ch = 0; ch < chans; ++ch)
        {
            float* out = s == 0 ? block.getChannelPointer ((size_t) ch) : stages[(size_t) s - 1].output.getWritePointer (ch);
            st.down (st.output.getReadPointer (ch), out, ch, outputs, accumulator);
        }
    }

    for (int ch = 0; ch < chans; ++ch)
        delay.process (block.getChannelPointer ((size_t) ch), ch, n);
}
} // namespace ndsp

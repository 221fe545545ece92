#include "PlateReverb.h"

#include "Guard.h"
#include "Ring.h"

#include "Maths.h"

namespace ndsp
{
namespace
{
constexpr std::array<double, PlateReverb::numLines> lineSeconds { 0.037, 0.043, 0.053, 0.061 };
constexpr std::array<float, PlateReverb::numLines> lfoRates { 0.71f, 1.13f, 0.53f, 0.97f };
constexpr double returnHighPassHz = 100.0;
} // namespace

PlateReverb::PlateReverb() = default;

void PlateReverb::prepare (double newSampleRate, int newNumChannels, int maxBlock)
{
    sampleRate = newSampleRate;
    numChannels = clampChannels (newNumChannels);

    predelayLine.prepare ({ sampleRate, (juce::uint32) std::max (maxBlock, 1), 2 });
    predelayLine.setMaximumDelayInSamples ((int) (0.2 * sampleRate) + 8);

    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        const int samples = (int) (lineSeconds[k] * sampleRate);
        nominalLengths[k] = samples + 1;
        lines[k].assign ((size_t) samples + 9, 0.0f);
        writePositions[k] = 0;
        dampingStates[k] = 0.0f;
        lfos[k].sampleRate = sampleRate;
        lfos[k].increment = (float) (lfoRates[k] / sampleRate);
    }

    shimmerShifter.prepare (sampleRate, 1);
    shimmerShifter.setRatio (2.0f);

    chunkLength = std::max (maxBlock, 1);
    shimmerBuffer.setSize (1, chunkLength);
    shimmerFeedback.assign ((size_t) chunkLength, 0.0f);

    // Second-order Butterworth high-pass, bilinear with prewarping.
    const double k = std::tan (juce::MathConstants<double>::pi * std::min (returnHighPassHz, 0.45 * sampleRate) / sampleRate);
    const double q = juce::MathConstants<double>::sqrt2 * 0.5;
    const double a0 = 1.0 + k / q + k * k;
    returnCoefs = { (float) (1.0 / a0), (float) (-2.0 / a0), (float) (1.0 / a0), (float) (2.0 * (k * k - 1.0) / a0),
                    (float) ((1.0 - k / q + k * k) / a0) };

    reset();
}

void PlateReverb::reset() noexcept
{
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        std::fill (lines[k].begin(), lines[k].end(), 0.0f);
        writePositions[k] = 0;
        dampingStates[k] = 0.0f;
        lfos[k].phase = 0.0f;
    }
    predelayLine.reset();
    shimmerShifter.reset();
    shimmerBuffer.clear();
    std::fill (shimmerFeedback.begin(), shimmerFeedback.end(), 0.0f);
    returnState = {};
}

float PlateReverb::returnHighPass (float x) noexcept
{
    // Transposed direct form II.
    const float y = returnCoefs[0] * x + returnState[0];
    returnState[0] = returnCoefs[1] * x - returnCoefs[3] * y + returnState[1];
    returnState[1] = returnCoefs[2] * x - returnCoefs[4] * y;
    return y;
}

void PlateReverb::processChunk (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples <= 0 || lines[0].empty())
        return;
    numSamples = std::min (numSamples, chunkLength);

    // A predelay set at a higher rate than the last prepare still fits the line.
    const float delay = std::min (predelay, (float) (0.2 * sampleRate));
    const float fb = freeze ? 1.0f : feedback;
    const float d = freeze ? 0.0f : damping;
    float* shimmerOut = shimmerBuffer.getWritePointer (0);

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];
        const float u = freeze ? 0.0f : x + shimmerFeedback[(size_t) i];

        predelayLine.pushSample (0, u);
        const float p = predelayLine.popSample (0, delay);

        std::array<float, numLines> y;
        for (size_t k = 0; k < (size_t) numLines; ++k)
        {
            const auto& line = lines[k];
            const int length = (int) line.size();
            const float s = lfos[k].next();
            const float lineDelay = std::max ((float) nominalLengths[k] * sizeFactor + 4.0f * s, 1.0f);
            const float tap = readLinear (line.data(), length, wrapInto ((float) writePositions[k] - lineDelay, (float) length));
            dampingStates[k] = tap * (1.0f - d) + dampingStates[k] * d;
            y[k] = dampingStates[k];
        }

        const float sum = y[0] + y[1] + y[2] + y[3];
        const float h = -0.5f * sum;
        for (size_t k = 0; k < (size_t) numLines; ++k)
        {
            lines[k][(size_t) writePositions[k]] = (y[k] + h) * fb + p;
            if (++writePositions[k] >= (int) lines[k].size())
                writePositions[k] = 0;
        }

        const float mid = 0.5f * sum;
        const float side = 0.5f * ((y[0] + y[2]) - (y[1] + y[3])) * (width + 0.5f);
        const float l = (mid + side) * 0.6f;
        const float rOut = (mid - side) * 0.6f;
        left[i] = l;
        if (right != nullptr)
            right[i] = rOut;
        shimmerOut[i] = (l + rOut) * 0.5f;
    }

    if (shimmer > 0.001f)
    {
        // A view on the existing memory: no allocation.
        juce::AudioBuffer<float> view (shimmerBuffer.getArrayOfWritePointers(), 1, 0, numSamples);
        shimmerShifter.process (view, 1.0f);
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = shimmerOut[i] * shimmer;
            left[i] += v;
            if (right != nullptr)
                right[i] += v;
            shimmerFeedback[(size_t) i] = 0.45f * returnHighPass (v);
        }
    }
    else
    {
        std::fill (shimmerFeedback.begin(), shimmerFeedback.begin() + numSamples, 0.0f);
    }
}

void PlateReverb::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const ProcessGuard guard (buffer, *this);
    const int n = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (n <= 0 || numSamples <= 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = n >= 2 ? buffer.getWritePointer (1) : nullptr;
    for (int start = 0; start < numSamples; start += chunkLength)
        processChunk (left + start, right != nullptr ? right + start : nullptr, std::min (numSamples - start, chunkLength));
}
} // namespace ndsp

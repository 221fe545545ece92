#include "dsp/StereoBiquad.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
using Array = juce::dsp::IIR::ArrayCoefficients<float>;
using Framework = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

using Coefficients = juce::dsp::IIR::Coefficients<float>;

// Second-order designs of the kinds the products use.
const std::array<std::array<float, 6>, 4> designs { {
    Array::makePeakFilter (fs, 3500.0f, 0.9f, 1.7f),
    Array::makeHighShelf (fs, 12000.0f, 0.5f, 2.5f),
    Array::makeHighPass (fs, 40.0f, 0.707f),
    Array::makePeakFilter (fs, 220.0f, 1.2f, 0.4f),
} };

// The framework's filter assigned a design, its output sample by sample.
Coefficients designed (const std::array<float, 6>& d)
{
    return Coefficients (d[0], d[1], d[2], d[3], d[4], d[5]);
}

// Two different channels: speech-like noise on the left, a decaying tone on
// the right that ends far below the snapping threshold, where rounding tiny
// states to zero after each block shows.
juce::AudioBuffer<float> programme (int n)
{
    auto left = mix (softNoise (n, fs, 5), sine (180.0, fs, n, 0.3f));
    auto right = sine (5000.0, fs, n, 0.5f);
    for (size_t i = 0; i < right.size(); ++i)
        right[i] *= std::exp (-60.0f * (float) i / (float) fs);
    juce::AudioBuffer<float> b (2, n);
    b.copyFrom (0, 0, left.data(), n);
    b.copyFrom (1, 0, right.data(), n);
    return b;
}
} // namespace

TEST (DuplicatedBiquad, ComputesWhatTheFrameworksDuplicatedFilterComputesInAnyBlocks)
{
    for (const int blockSize : { 1, 37, 512 })
    {
        auto expected = programme (24000);
        auto actual = expected;

        // The last section is a first-order design.
        std::array<Framework, designs.size()> reference;
        std::array<ndsp::DuplicatedBiquad, designs.size()> ours;
        for (size_t k = 0; k < designs.size(); ++k)
        {
            const auto c = k + 1 < designs.size() ? designed (designs[k]) : Coefficients (0.8f, -0.8f, 1.0f, -0.6f);
            *reference[k].state = c;
            reference[k].prepare ({ fs, 512, 2 });
            *ours[k].state = c;
            ours[k].prepare ({ fs, 512, 2 });
        }

        forEachBlock (expected, blockSize, [&] (auto& block) {
            juce::dsp::AudioBlock<float> b (block);
            for (auto& f : reference)
                f.process (juce::dsp::ProcessContextReplacing<float> (b));
        });
        AllocationGuard guard;
        int blockCount = 0;
        forEachBlock (actual, blockSize, [&] (auto& block) {
            // Alternately one section at a time and the whole cascade in one pass.
            juce::dsp::AudioBlock<float> b (block);
            if (++blockCount % 2 == 0)
                ndsp::DuplicatedBiquad::processCascade (std::array { &ours[0], &ours[1], &ours[2], &ours[3] }, b);
            else
                for (auto& f : ours)
                    f.process (juce::dsp::ProcessContextReplacing<float> (b));
        });
        EXPECT_TRUE (guard.clean()) << guard.describe();

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channel (actual, ch), channel (expected, ch)) << "block " << blockSize << ", channel " << ch;
    }
}

TEST (StereoBiquad, CascadeComputesWhatTheFrameworksFilterComputesSampleBySample)
{
    // Sample by sample the framework's filter never rounds its state to zero,
    // so its output does not depend on where blocks end; neither may ours.
    // Blocks shorter than the cascade start and end inside its pipeline.
    for (const auto& [channels, blockSize] : { std::pair { 1, 300 }, { 2, 300 }, { 2, 1 }, { 2, 3 }, { 2, 7 } })
    {
        auto expected = programme (24000);
        expected.setSize (channels, expected.getNumSamples(), true);
        auto actual = expected;

        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = expected.getWritePointer (ch);
            for (const auto& d : designs)
            {
                juce::dsp::IIR::Filter<float> f (new Coefficients (designed (d)));
                for (int i = 0; i < expected.getNumSamples(); ++i)
                    x[i] = f.processSample (x[i]);
            }
        }

        std::array<ndsp::StereoBiquad, designs.size()> ours;
        for (size_t k = 0; k < designs.size(); ++k)
            *ours[k].state = designed (designs[k]);
        int blockCount = 0;
        forEachBlock (actual, blockSize, [&] (auto& block) {
            // Alternately one section at a time and the whole cascade in one pass.
            if (++blockCount % 2 == 0)
                ndsp::StereoBiquad::processCascade (std::array { &ours[0], &ours[1], &ours[2], &ours[3] }, block, channels);
            else
                for (auto& f : ours)
                    f.process (block, channels);
        });
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ (channel (actual, ch), channel (expected, ch))
                << channels << " channels, block " << blockSize << ", channel " << ch;
    }
}

#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>

namespace ndsp
{
// One second-order design on up to two channels, run sample by sample. The
// framework's block processing rounds small states to zero at the end of
// every block, so its output depends on where the host's blocks end; here
// the audio thread's flush-to-zero mode deals with denormals instead.
class StereoBiquad
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    // Shared by both channels: assign a design with `*state = ...`. Anything
    // but a second-order design passes the audio unchanged.
    Coefficients::Ptr state { new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f) };

    void reset() noexcept { memory = {}; }

    void process (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
    {
        if (state == nullptr || state->coefficients.size() != 5)
            return;
        const float* c = state->getRawCoefficients();
        const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        const int chans = std::min ({ numChannels, buffer.getNumChannels(), 2 });
        for (int ch = 0; ch < chans; ++ch)
        {
            auto& m = memory[(size_t) ch];
            float s1 = m[0], s2 = m[1];
            float* x = buffer.getWritePointer (ch);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float in = x[i];
                const float out = b0 * in + s1;
                s1 = b1 * in - a1 * out + s2;
                s2 = b2 * in - a2 * out;
                x[i] = out;
            }
            m = { s1, s2 };
        }
    }

private:
    std::array<std::array<float, 2>, 2> memory {};
};
} // namespace ndsp

#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

namespace ndsp
{
// Four floats in one vector. Plain vector arithmetic on them is the scalar
// arithmetic lane by lane, so the results are the same.
using FloatLanes = float __attribute__ ((vector_size (16)));

// Turns four vectors of four as a 4 x 4 matrix: afterwards a holds the first
// lanes of the old a, b, c, d, and so on. Shuffles only: the values move
// unchanged. For recursions run side by side in lanes over samples stored
// one array per recursion.
inline void transposeLanes (FloatLanes& a, FloatLanes& b, FloatLanes& c, FloatLanes& d) noexcept
{
#if defined(__clang__)
    const FloatLanes t0 = __builtin_shufflevector (a, b, 0, 4, 1, 5), t1 = __builtin_shufflevector (a, b, 2, 6, 3, 7);
    const FloatLanes t2 = __builtin_shufflevector (c, d, 0, 4, 1, 5), t3 = __builtin_shufflevector (c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
#else
    using Mask = int __attribute__ ((vector_size (16)));
    const FloatLanes t0 = __builtin_shuffle (a, b, Mask { 0, 4, 1, 5 }), t1 = __builtin_shuffle (a, b, Mask { 2, 6, 3, 7 });
    const FloatLanes t2 = __builtin_shuffle (c, d, Mask { 0, 4, 1, 5 }), t3 = __builtin_shuffle (c, d, Mask { 2, 6, 3, 7 });
    a = __builtin_shuffle (t0, t2, Mask { 0, 1, 4, 5 });
    b = __builtin_shuffle (t0, t2, Mask { 2, 3, 6, 7 });
    c = __builtin_shuffle (t1, t3, Mask { 0, 1, 4, 5 });
    d = __builtin_shuffle (t1, t3, Mask { 2, 3, 6, 7 });
#endif
}

// A second-order section that computes, to the bit, what
// juce::dsp::IIR::Filter computes with the same coefficients (transposed
// direct form II), with its state held inline: a loop over samples keeps it
// in registers instead of going through the framework's heap state and order
// loop. Set `coefficients` (second order), then reset().
struct IirSection
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    // b0, b1, b2, a1, a2 (a0 normalised to 1), read once per block.
    struct Taps
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

        float step (float x, float& s1, float& s2) const noexcept
        {
            const float y = (b0 * x) + s1;
            s1 = (b1 * x) - (a1 * y) + s2;
            s2 = (b2 * x) - (a2 * y);
            return y;
        }
    };

    Coefficients::Ptr coefficients;
    float s1 = 0.0f, s2 = 0.0f;

    void reset() noexcept { s1 = s2 = 0.0f; }

    void snapToZero() noexcept
    {
        juce::dsp::util::snapToZero (s1);
        juce::dsp::util::snapToZero (s2);
    }

    Taps taps() const noexcept
    {
        if (coefficients == nullptr)
            return {};
        const float* c = coefficients->getRawCoefficients();
        if (coefficients->getFilterOrder() == 1)
            return { c[0], c[1], 0.0f, c[2], 0.0f };
        return { c[0], c[1], c[2], c[3], c[4] };
    }

    float processSample (float x) noexcept { return taps().step (x, s1, s2); }
};
} // namespace ndsp

namespace ndsp
{
// A topology-preserving-transform state-variable filter of up to two channels
// that computes, to the bit, what juce::dsp::StateVariableTPTFilter computes
// with the same settings, inline and with its state in the object (a hot loop
// takes coeffs() and the state into locals).
class Svf
{
public:
    using Type = juce::dsp::StateVariableTPTFilterType;

    struct Coeffs
    {
        float g = 0.0f, h = 0.0f, R2 = 0.0f;

        // One sample: the high-, band- and low-pass outputs.
        void tick (float x, float& s1, float& s2, float& hp, float& bp) const noexcept
        {
            hp = h * (x - s1 * (g + R2) - s2);
            bp = hp * g + s1;
            s1 = hp * g + bp;
            const float lp = bp * g + s2;
            s2 = bp * g + lp;
        }
        float highpass (float x, float& s1, float& s2) const noexcept
        {
            float hp, bp;
            tick (x, s1, s2, hp, bp);
            return hp;
        }
        float bandpass (float x, float& s1, float& s2) const noexcept
        {
            float hp, bp;
            tick (x, s1, s2, hp, bp);
            return bp;
        }
    };

    // The same filter, states and outputs as a plain state-space recursion
    // (s' = A s + b x, output = c s + d x). tick's longest chain from one
    // sample's state to the next is seven dependent operations; here it is
    // three, so a loop runs about twice as fast where that chain limits it.
    // The results differ from tick's by float rounding (about -130 dB).
    struct StateSpace
    {
        float a11 = 1.0f, a12 = 0.0f, a21 = 0.0f, a22 = 1.0f, b1 = 0.0f, b2 = 0.0f;
        float c1 = 0.0f, c2 = 0.0f, d = 1.0f;

        // A one-output form of the coefficients, in double so the rounding
        // of the products stays below the recursion's own.
        static StateSpace of (const Coeffs& k, Type output) noexcept
        {
            const double g = k.g, h = k.h, r2 = k.R2;
            // hp = h (x - (g + R2) s1 - s2); bp = g hp + s1; s1' = 2 g hp + s1;
            // s2' = 2 g bp + s2; lp = g bp + s2.
            const double hd = h, h1 = -h * (g + r2), h2 = -h;
            const double bd = g * hd, bs1 = g * h1 + 1.0, bs2 = g * h2;
            StateSpace m;
            m.a11 = (float) (1.0 + 2.0 * g * h1);
            m.a12 = (float) (2.0 * g * h2);
            m.b1 = (float) (2.0 * g * hd);
            m.a21 = (float) (2.0 * g * bs1);
            m.a22 = (float) (1.0 + 2.0 * g * bs2);
            m.b2 = (float) (2.0 * g * bd);
            switch (output)
            {
                case Type::highpass: m.c1 = (float) h1; m.c2 = (float) h2; m.d = (float) hd; break;
                case Type::bandpass: m.c1 = (float) bs1; m.c2 = (float) bs2; m.d = (float) bd; break;
                case Type::lowpass:
                default: m.c1 = (float) (g * bs1); m.c2 = (float) (g * bs2 + 1.0); m.d = (float) (g * bd); break;
            }
            return m;
        }

        float step (float x, float& s1, float& s2) const noexcept
        {
            const float y = c1 * s1 + c2 * s2 + d * x;
            const float n1 = a11 * s1 + b1 * x + a12 * s2;
            s2 = a21 * s1 + b2 * x + a22 * s2;
            s1 = n1;
            return y;
        }
    };

    Svf() { update(); }

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        sampleRate = spec.sampleRate;
        reset();
        update();
    }
    void setType (Type t) noexcept { type = t; }
    void setCutoffFrequency (float hz) noexcept
    {
        cutoff = hz;
        update();
    }
    void setResonance (float r) noexcept
    {
        resonance = r;
        update();
    }
    float getCutoffFrequency() const noexcept { return cutoff; }
    float getResonance() const noexcept { return resonance; }

    void reset() noexcept
    {
        s1 = {};
        s2 = {};
    }

    float processSample (int channel, float x) noexcept
    {
        const auto c = (size_t) channel;
        float hp, bp;
        const float before2 = s2[c];
        k.tick (x, s1[c], s2[c], hp, bp);
        switch (type)
        {
            case Type::bandpass: return bp;
            case Type::highpass: return hp;
            case Type::lowpass:
            default: return bp * k.g + before2;
        }
    }

    const Coeffs& coeffs() const noexcept { return k; }
    std::array<float, 2> s1 {}, s2 {};

private:
    void update() noexcept
    {
        // The framework's arithmetic, types included.
        k.g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
        k.R2 = static_cast<float> (1.0 / resonance);
        k.h = static_cast<float> (1.0 / (1.0 + k.R2 * k.g + k.g * k.g));
    }

    Coeffs k;
    Type type = Type::lowpass;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
};
} // namespace ndsp

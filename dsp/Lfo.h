#pragma once

#include <cmath>

#include "Guard.h"

namespace ndsp
{
// sin(x) for x in [0, 2 pi], within 6e-8 of std::sin for a float (one unit in
// the last place near the peaks) at a fraction of its cost: the argument is
// folded onto [0, pi / 2] with no branch or select, so loops over many angles
// vectorise, and a degree-13 odd polynomial runs in double. Its coefficients
// are the minimax fit on [0, pi / 2] (within 5e-14 of the sine, far below a
// float's half unit), so its float result is the correctly rounded sine's
// all but about once in 150000 angles, and then one unit off.
inline float sinOfPhaseAngle (float radians) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double t = (double) radians - pi;                          // sin (x) = -sin (t)
    const double u = 0.5 * pi - std::abs (0.5 * pi - std::abs (t)); // sin |t| = sin u, any t
    const double u2 = u * u;
    double p = 1.5387396215639763e-10;
    p = p * u2 - 2.502845955572108e-08;
    p = p * u2 + 2.7556901374917965e-06;
    p = p * u2 - 1.9841266009888945e-4;
    p = p * u2 + 8.333333316512224e-3;
    p = p * u2 - 1.6666666666402202e-1;
    return (float) -(std::copysign (1.0, t) * (u + u * u2 * p));
}

// Replaces each of x[0..n) (angles as sinOfPhaseAngle takes them) by its
// sine, on the widest vectors the processor has unless `wide` is false; both
// give sinOfPhaseAngle's values to the bit.
void sinesOfPhaseAngles (float* x, int n, bool wide = true) noexcept;

// Sine LFO shared by the reverb, the modulated delay and the feel engine:
// phase in cycles in [0, 1), output taken before the advance.
struct SineLfo
{
    double sampleRate = 44100.0;
    float phase = 0.0f;
    float increment = 0.0f;

    void setRate (float hz) noexcept { increment = clampedOr ((float) (hz / sampleRate), 0.0f, 0.5f, increment); }

    float next() noexcept { return sinOfPhaseAngle (twoPi * advance (phase, increment)); }

    // The next n values of next(), the same to the bit, computed in bulk:
    // the phases first (from one sample to the next the phase waits on one
    // addition alone), then their angles and sines in loops without a
    // dependency. A step that cannot lower the phase leaves four in a row
    // unwrapped when the fourth stays below 1. The phase and increment in
    // locals: the stores to out could alias them.
    void fill (float* out, int n) noexcept
    {
        float ph = phase;
        const float step = increment;
        int i = 0;
        if (step >= 0.0f)
            for (; i + 4 <= n; i += 4)
                fourPhases (ph, step, out + i);
        for (; i < n; ++i)
            out[i] = advance (ph, step);
        phase = ph;
        sinesOfPhases (out, n);
    }

    // fill (out, n) and other.fill (otherOut, n), the same values, with the
    // two phases advancing in one loop: each waits on its own additions
    // alone, so the two chains run side by side instead of one after the other.
    void fillTogether (SineLfo& other, float* out, float* otherOut, int n) noexcept
    {
        const float step = increment, otherStep = other.increment;
        if (step < 0.0f || otherStep < 0.0f)
        {
            fill (out, n);
            other.fill (otherOut, n);
            return;
        }
        float ph = phase, otherPh = other.phase;
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            fourPhases (ph, step, out + i);
            fourPhases (otherPh, otherStep, otherOut + i);
        }
        for (; i < n; ++i)
        {
            out[i] = advance (ph, step);
            otherOut[i] = advance (otherPh, otherStep);
        }
        phase = ph;
        other.phase = otherPh;
        sinesOfPhases (out, n);
        sinesOfPhases (otherOut, n);
    }

    static constexpr float twoPi = 6.28318530717958647692f;

private:
    // next()'s phase step: the phase before it, ph left after it.
    static float advance (float& ph, float step) noexcept
    {
        const float now = ph;
        ph += step;
        if (ph >= 1.0f)
            ph -= 1.0f;
        return now;
    }

    // Four advance() calls (a step of at least 0).
    static void fourPhases (float& ph, float step, float* out) noexcept
    {
        const float p1 = ph + step, p2 = p1 + step, p3 = p2 + step, p4 = p3 + step;
        if (p4 >= 1.0f)
        {
            for (int u = 0; u < 4; ++u)
                out[u] = advance (ph, step);
            return;
        }
        out[0] = ph;
        out[1] = p1;
        out[2] = p2;
        out[3] = p3;
        ph = p4;
    }

    static void sinesOfPhases (float* out, int n) noexcept
    {
        for (int j = 0; j < n; ++j)
            out[j] = twoPi * out[j];
        sinesOfPhaseAngles (out, n);
    }
};
} // namespace ndsp

#pragma once

#include <cmath>

#include "Guard.h"

namespace ndsp
{
// sin(x) for x in [0, 2 pi], within 6e-8 of std::sin for a float (one unit in
// the last place near the peaks) at a fraction of its cost: the argument is
// folded onto [0, pi / 2] with no branch or select, so loops over many angles
// vectorise, and a degree-15 odd polynomial runs in double.
inline float sinOfPhaseAngle (float radians) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double t = (double) radians - pi;                          // sin (x) = -sin (t)
    const double u = 0.5 * pi - std::abs (0.5 * pi - std::abs (t)); // sin |t| = sin u, any t
    const double u2 = u * u;
    double p = -7.6471637318198164759e-13; // -1/15!
    p = p * u2 + 1.6059043836821614599e-10;
    p = p * u2 - 2.5052108385441718775e-8;
    p = p * u2 + 2.7557319223985890653e-6;
    p = p * u2 - 1.9841269841269841270e-4;
    p = p * u2 + 8.3333333333333333333e-3;
    p = p * u2 - 1.6666666666666666667e-1; // -1/3!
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

    float next() noexcept
    {
        const float s = sinOfPhaseAngle (twoPi * phase);
        phase += increment;
        if (phase >= 1.0f)
            phase -= 1.0f;
        return s;
    }

    // The next n values of next(), the same to the bit, computed in bulk.
    void fill (float* out, int n) noexcept
    {
        // The phase in runs up to its next wrap: from one sample to the next
        // it then waits on one addition alone, not on the wrap's compare and
        // select as well (the increment in a local: the stores to out could
        // alias it).
        float ph = phase;
        const float step = increment;
        for (int i = 0; i < n; ++i)
        {
            for (; i < n; ++i)
            {
                out[i] = twoPi * ph;
                ph += step;
                if (ph >= 1.0f)
                    break;
            }
            if (i < n)
                ph -= 1.0f;
        }
        phase = ph;
        sinesOfPhaseAngles (out, n);
    }

    static constexpr float twoPi = 6.28318530717958647692f;
};
} // namespace ndsp

#pragma once

#include <cmath>

#include "Guard.h"

namespace ndsp
{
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
        const float s = std::sin (twoPi * phase);
        phase += increment;
        if (phase >= 1.0f)
            phase -= 1.0f;
        return s;
    }

    static constexpr float twoPi = 6.28318530717958647692f;
};
} // namespace ndsp

#pragma once

namespace ndsp
{
// Brings a position into [0, length) of a circular buffer.
inline float wrapInto (float position, float length) noexcept
{
    while (position < 0.0f)
        position += length;
    while (position >= length)
        position -= length;
    return position;
}

// Linear read at a fractional position in [0, length); rounding of a wrapped
// position can land exactly on length, which reads index 0.
inline float readLinear (const float* ring, int length, float position) noexcept
{
    int i0 = (int) position;
    const float frac = position - (float) i0;
    if (i0 >= length)
        i0 -= length;
    const int i1 = i0 + 1 < length ? i0 + 1 : 0;
    return ring[i0] + (ring[i1] - ring[i0]) * frac;
}
} // namespace ndsp

#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

// readLinear at each of n positions: out[i] = readLinear (ring, length,
// positions[i]), to the bit (out may be positions). Eight reads at a time
// where the processor has AVX2, each read and its next sample one load.
void readLinearAll (const float* ring, int length, const float* positions, float* out, int n) noexcept;

// The same reads from positions already split: wholes[i] in [0, length) and
// fractions[i] as readLinear forms them (out may be fractions).
void readLinearSplit (const float* ring, int length, const int* wholes, const float* fractions, float* out,
                      int n) noexcept;

// out[i] = ring[wholes[i]] for each of n indices (eight at a time where the
// processor has AVX2).
void readWholes (const float* ring, const int* wholes, float* out, int n) noexcept;

// Reads behind a power-of-two ring's write head at a fixed delay: out[i] is
// the sample (first + i) & mask moved toward the one before it by fraction
// (newer + fraction * (older - newer)). The reads run in straight pieces
// between the ring's ends, where the loop vectorises; the one read whose
// older neighbour lies across the end is done on its own.
void readBehind (const float* ring, int first, int mask, float fraction, float* out, int count) noexcept;

// A linearly interpolated delay of up to two channels that gives, to the bit,
// what juce::dsp::DelayLine<float, Linear> gives with the same maximum delay
// and the same calls (push, pop with a delay, in either order), inline and
// without its per-sample divisions. The read position counts pops and the
// write position pushes, each channel on its own, as the framework's do.
class LinearDelay
{
public:
    // Allocates: call from prepare.
    void prepare (int numChannels, int maxDelaySamples)
    {
        size = std::max (4, maxDelaySamples + 1);
        for (size_t ch = 0; ch < rings.size(); ++ch)
            rings[ch].assign ((int) ch < numChannels ? (size_t) size : 0, 0.0f);
        reset();
    }

    void reset() noexcept
    {
        for (auto& ring : rings)
            std::fill (ring.begin(), ring.end(), 0.0f);
        writePos.fill (0);
        readPos.fill (0);
    }

    int getMaximumDelayInSamples() const noexcept { return size - 1; }

    // Clamped into [0, maximum] and split as the framework splits it.
    void setDelay (float samples) noexcept
    {
        delay = std::clamp (samples, 0.0f, (float) (size - 1));
        delayInt = (int) std::floor (delay);
        delayFrac = delay - (float) delayInt;
    }
    // The whole and fractional parts setDelay(samples) would use, for a
    // delay worked out once for several channels.
    void split (float samples, int& whole, float& fraction) const noexcept
    {
        const float d = std::clamp (samples, 0.0f, (float) (size - 1));
        whole = (int) std::floor (d);
        fraction = d - (float) whole;
    }
    float getDelay() const noexcept { return delay; }

    // One channel's ring and positions, for a loop to keep in registers;
    // keep() stores the positions back.
    struct Cursor
    {
        float* ring;
        int size, write, read;

        void push (float x) noexcept
        {
            ring[write] = x;
            write = write + 1 < size ? write + 1 : 0;
        }

        // The sample pushed `whole` pops ago (0: the one at this pop's own
        // place), toward the one before it by the fraction.
        float pop (int whole, float fraction) noexcept
        {
            int i1 = read - whole;
            if (i1 < 0)
                i1 += size;
            const int i2 = i1 > 0 ? i1 - 1 : size - 1;
            read = read + 1 < size ? read + 1 : 0;
            const float v1 = ring[i1], v2 = ring[i2];
            return v1 + fraction * (v2 - v1);
        }
    };

    Cursor cursor (int ch) noexcept { return { rings[(size_t) ch].data(), size, writePos[(size_t) ch], readPos[(size_t) ch] }; }
    void keep (int ch, const Cursor& c) noexcept
    {
        writePos[(size_t) ch] = c.write;
        readPos[(size_t) ch] = c.read;
    }

    void pushSample (int ch, float x) noexcept
    {
        auto c = cursor (ch);
        c.push (x);
        keep (ch, c);
    }

    float popSample (int ch) noexcept { return popSample (ch, delayInt, delayFrac); }

    // As popSample at a delay split(); the delay set is left as it was.
    float popSample (int ch, int whole, float fraction) noexcept
    {
        auto c = cursor (ch);
        const float y = c.pop (whole, fraction);
        keep (ch, c);
        return y;
    }

    // Pushes each sample of x and replaces it by the pop that follows, at the
    // delay set.
    void pushThenPop (float* x, int ch, int n) noexcept
    {
        auto c = cursor (ch);
        const int whole = delayInt;
        const float fraction = delayFrac;
        for (int i = 0; i < n; ++i)
        {
            c.push (x[i]);
            x[i] = c.pop (whole, fraction);
        }
        keep (ch, c);
    }

    // A feedback echo over a stretch, the same as, sample by sample,
    // y = popSample (ch); pushSample (ch, x + feedback * y); wet = y. When the
    // stretch's reads miss every place it writes (a delay longer than the
    // stretch), the pops run first for the whole stretch and the pushes after.
    void popThenPushEcho (int ch, const float* x, float* wet, int n, float feedback) noexcept
    {
        auto c = cursor (ch);
        const int whole = delayInt;
        const float fraction = delayFrac;
        // The first pop reads here and one place before it.
        int first = c.read - whole;
        if (first < 0)
            first += size;
        int lead = first - 1 - c.write; // where the reads start, past the first write
        if (lead < 0)
            lead += size;
        if (n <= 0 || lead < n || lead + n >= size)
        {
            for (int i = 0; i < n; ++i)
            {
                const float y = c.pop (whole, fraction);
                c.push (x[i] + feedback * y);
                wet[i] = y;
            }
            keep (ch, c);
            return;
        }

        const float* ring = c.ring;
        for (int i = 0, i1 = first; i < n;)
        {
            if (i1 == 0)
            {
                wet[i] = ring[0] + fraction * (ring[size - 1] - ring[0]);
                ++i;
                i1 = 1;
                continue;
            }
            const int m = std::min (n - i, size - i1);
            const float* v = ring + i1;
            float* out = wet + i;
            for (int j = 0; j < m; ++j)
                out[j] = v[j] + fraction * (v[j - 1] - v[j]);
            i += m;
            i1 = i1 + m < size ? i1 + m : 0;
        }
        for (int i = 0; i < n;)
        {
            const int m = std::min (n - i, size - c.write);
            float* to = c.ring + c.write;
            for (int j = 0; j < m; ++j)
                to[j] = x[i + j] + feedback * wet[i + j];
            i += m;
            c.write = c.write + m < size ? c.write + m : 0;
        }
        c.read = (int) (((long long) c.read + n) % size);
        keep (ch, c);
    }

private:
    std::array<std::vector<float>, 2> rings;
    std::array<int, 2> writePos {}, readPos {};
    int size = 4;
    float delay = 0.0f, delayFrac = 0.0f;
    int delayInt = 0;
};
} // namespace ndsp

#include "NoteTable.h"

#include <cmath>
#include <limits>
#include <vector>

namespace zorbel
{
namespace detail
{
float yinPeriod (const float* x, int n, int minLag, int maxLag)
{
    if (x == nullptr || minLag < 1 || maxLag - minLag < 2 || n / 2 < maxLag)
        return 0.0f;

    const int window = maxLag;
    const int count = maxLag - minLag + 1;
    std::vector<double> dn ((size_t) count);

    // Squared difference, then its mean normalised form accumulated from
    // minLag (not lag 1), so dn(minLag) is 1.
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const float* shifted = x + minLag + i;
        double d = 0.0;
        for (int j = 0; j < window; ++j)
        {
            const double diff = (double) x[j] - (double) shifted[j];
            d += diff * diff;
        }
        if (! std::isfinite (d))
            return 0.0f;
        sum += d;
        dn[(size_t) i] = sum > 0.0 ? d * (double) (i + 1) / sum : 1.0;
    }

    int best = -1;
    for (int i = 1; i + 1 < count; ++i)
    {
        if (dn[(size_t) i] < 0.15 && dn[(size_t) i + 1] >= dn[(size_t) i])
        {
            best = i;
            break;
        }
    }
    if (best < 0)
    {
        best = 0;
        for (int i = 1; i < count; ++i)
            if (dn[(size_t) i] < dn[(size_t) best])
                best = i;
        if (dn[(size_t) best] > 0.5)
            return 0.0f;
    }

    double period = (double) (minLag + best);
    if (best > 0 && best + 1 < count)
    {
        const double before = dn[(size_t) best - 1], at = dn[(size_t) best], after = dn[(size_t) best + 1];
        const double r = before - 2.0 * at + after;
        if (std::abs (r) > 1e-9)
            period += 0.5 * (before - after) / r;
    }
    return std::isfinite (period) ? (float) period : 0.0f;
}
} // namespace detail

std::shared_ptr<Wavetable> wavetableFromNote (const juce::AudioBuffer<float>& audio, double sampleRate,
                                              const juce::String& name)
{
    const int n = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (n <= 1023 || channels < 1 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return nullptr;

    std::vector<float> mono ((size_t) n, 0.0f);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::add (mono.data(), audio.getReadPointer (c), n);
    juce::FloatVectorOperations::multiply (mono.data(), 1.0f / (float) channels, n);

    // Lowest pitch 30 Hz, highest 2000 Hz.
    const int maxLag = (int) std::min (sampleRate / 30.0, (double) (n / 3));
    const int rawMinLag = (int) std::min (sampleRate / 2000.0, (double) std::numeric_limits<int>::max());
    const int minLag = rawMinLag < 3 ? 2 : rawMinLag;
    const int window = std::min (3 * maxLag, n);

    // The loudest window, reading every fourth sample.
    const int hop = n / 64 >= 257 ? n / 64 : 256;
    int bestStart = 0;
    double bestEnergy = 0.0;
    for (int s = 0; maxLag >= 1 && s + window <= n; s += hop)
    {
        double energy = 0.0;
        for (int i = 0; i < window; i += 4)
            energy += (double) mono[(size_t) (s + i)] * mono[(size_t) (s + i)];
        if (energy > bestEnergy)
        {
            bestEnergy = energy;
            bestStart = s;
        }
    }

    const float period = detail::yinPeriod (mono.data() + bestStart, window, minLag, maxLag);
    if (! (period >= (float) minLag))
        return nullptr;

    // Half the whole periods in the note, at most 64 frames spread from its
    // start to its end.
    const int wholePeriods = (int) ((float) (n - (int) period - 4) / period * 0.5f);
    int frames = std::min (wholePeriods, 64);
    if (frames < 2)
        frames = 1;
    const float span = (float) n - period - 4.0f - period;
    if (wholePeriods >= 2 && span < 0.0f)
        return nullptr;

    auto at = [&] (int j) { return mono[(size_t) juce::jlimit (0, n - 1, j)]; };
    std::vector<std::array<float, Wavetable::frameLength>> cut ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const float start = wholePeriods >= 2 ? (float) i / (float) (frames - 1) * span : 0.0f;
        auto& frame = cut[(size_t) i];
        double mean = 0.0;
        for (int k = 0; k < Wavetable::frameLength; ++k)
        {
            const float v = (float) k * period / (float) Wavetable::frameLength + start;
            const int j = (int) v;
            const float f = v - (float) j;
            const float p = at (std::max (j, 1) - 1), a = at (j), b = at (j + 1), q = at (j + 2);
            // Catmull-Rom through p, a, b, q.
            const float k3 = 1.5f * a - 0.5f * p - 1.5f * b + 0.5f * q;
            const float k2 = p - 2.5f * a + 2.0f * b - 0.5f * q;
            const float k1 = 0.5f * b - 0.5f * p;
            frame[(size_t) k] = ((k3 * f + k2) * f + k1) * f + a;
            mean += frame[(size_t) k];
        }
        const auto dc = (float) (mean / Wavetable::frameLength);
        for (auto& s : frame)
            s -= dc;
    }

    auto table = std::make_shared<Wavetable>();
    table->build (cut);
    table->name = name;
    return table;
}
} // namespace zorbel

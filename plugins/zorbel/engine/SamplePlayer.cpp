/*
 * Plays one sample zone at a time, repitched by cubic interpolation. start picks the zone and
 * fixes the read step, then render adds to the outputs and moves position on until the zone runs
 * out, which sounding reports. prepare must precede start, as the step depends on the output rate.
 */
#include "SamplePlayer.h"

#include <cmath>

namespace zorbel
{
void SamplePlayer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    zone = nullptr;
    position = 0.0;
}

void SamplePlayer::start (int note, std::shared_ptr<const SampleSet> newSet) noexcept
{
    // The set is kept until the next start, so a newly published set never
    // frees the zone being played. The previous one is still held by its
    // publisher, so letting it go here is not its last reference.
    set = std::move (newSet);
    zone = nullptr;
    if (set == nullptr || set->zones.empty())
        return;

    int best = 1 << 30;
    const SampleZone* chosen = nullptr;
    for (const auto& z : set->zones)
    {
        const int distance = std::abs (z.rootNote - note);
        // On a tie the earlier zone wins: with roots 48 then 60, note 54 takes 48.
        if (distance < best)
        {
            best = distance;
            chosen = &z;
        }
    }
    if (chosen == nullptr || chosen->audio.getNumChannels() < 1 || chosen->audio.getNumSamples() <= 7)
        return;

    zone = chosen;
    position = 0.0;
    // An octave above the root, a 44.1 kHz zone played at 48 kHz steps 2 x 0.91875 = 1.8375
    // samples.
    step = std::exp2 ((double) (note - zone->rootNote) / 12.0) * zone->sampleRate / sampleRate;
    gain = zone->gain;
}

bool SamplePlayer::sounding() const noexcept
{
    return zone != nullptr && position < (double) (zone->audio.getNumSamples() - 4);
}

void SamplePlayer::render (float* left, float* right, int len) noexcept
{
    if (! sounding())
        return;
    const auto& audio = zone->audio;
    const float* sources[2] = { audio.getReadPointer (0), audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0) };
    float* outs[2] = { left, right };
    const double end = (double) (audio.getNumSamples() - 4);
    for (int j = 0; j < len && position < end; ++j)
    {
        const int i = (int) position;
        const auto t = (float) (position - (double) i);
        for (int c = 0; c < 2; ++c)
        {
            const float* x = sources[c];
            // The first sample stands in for its missing predecessor; stopping 4 samples early
            // keeps i + 2 inside the zone.
            const float p = x[std::max (i, 1) - 1], a = x[i], b = x[i + 1], q = x[i + 2];
            // A Catmull-Rom cubic: t = 0 gives a, and t = 1 would give b, so neighbouring segments
            // join smoothly.
            const float k3 = 1.5f * a - 0.5f * p - 1.5f * b + 0.5f * q;
            const float k2 = p - 2.5f * a + 2.0f * b - 0.5f * q;
            const float k1 = 0.5f * b - 0.5f * p;
            outs[c][j] += (((k3 * t + k2) * t + k1) * t + a) * gain;
        }
        position += step;
    }
}
} // namespace zorbel

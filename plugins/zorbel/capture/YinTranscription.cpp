/*
 * Turns a buffer into notes in two passes. The first mixes it to mono and measures a pitch and an
 * energy for each overlapping frame; the second walks those frames in time order and joins
 * neighbours of steady pitch into notes. The loudest frame sets the scale for both the silence
 * gate and the velocities, so the second pass cannot start until the first has seen the whole
 * buffer.
 */
#include "Capture.h"

#include "song/NoteTable.h"

#include <algorithm>
#include <cmath>

namespace zorbel::capture
{
namespace
{
struct Frame
{
    float pitch = -1.0f; // MIDI, fractional; -1 unvoiced
    float energy = 0.0f; // sum of squares
};
} // namespace

std::vector<TranscribedNote> CaptureEngine::transcribeYin (const juce::AudioBuffer<float>& buffer, double sr)
{
    if (! (sr > 0.0 && std::isfinite (sr)) || buffer.getNumChannels() == 0)
        return {};
    const auto m = detail::halfSumMono (buffer);
    const int n = (int) m.size();
    // A register the split keeps at a quarter or an eighth of a 44.1 or
    // 48 kHz song's rate is read in frames as long in time as the song's.
    int shorter = 1;
    for (const double songRate : { 44100.0, 48000.0 })
        for (const int fraction : { 4, 8 })
            if (std::abs (sr * fraction - songRate) < 0.5)
                shorter = fraction;
    // At 11025 Hz, 11025 x 4 = 44100 gives a hop of 128 and a window of 512, the same 11.6 ms step
    // as 512 samples at 44100 Hz. Other rates keep 512 and 2048.
    const int hop = 512 / shorter, windowLength = 2048 / shorter;
    const int minPeriod = std::max (2, (int) (sr / 1800.0));
    // Two periods and the margin fit the window (1022 at 2048 samples).
    const int maxPeriod = std::min ((int) (sr / 45.0), windowLength / 2 - 2);

    std::vector<Frame> frames;
    for (int s = 0; s + 2 * maxPeriod + 4 < n; s += hop)
    {
        if (isClosing())
            return {};
        Frame frame;
        const int available = std::min (n - s, windowLength);
        for (int j = 0; j < available; ++j)
            frame.energy += m[(size_t) (s + j)] * m[(size_t) (s + j)];
        const float period = zorbel::detail::yinPeriod (m.data() + s, available, minPeriod, maxPeriod);
        if (period >= (float) minPeriod)
            frame.pitch = (float) (69.0 + 12.0 * std::log2 (sr / period / 440.0));
        frames.push_back (frame);
        if (frames.size() % 256 == 0)
            progress = 0.4f + 0.5f * (float) s / (float) n;
    }

    float maxEnergy = 1.0e-9f;
    for (const auto& frame : frames)
        maxEnergy = std::max (maxEnergy, frame.energy);
    // Squared because the energies are sums of squares: -42 dB is 0.00794 in amplitude.
    const float gate = maxEnergy * 0.00794328f * 0.00794328f; // -42 dB
    const double frameRate = sr / hop;

    std::vector<TranscribedNote> result;
    int first = -1, count = 0;
    double pitchSum = 0.0, energySum = 0.0;
    const auto open = [&] (int f)
    {
        first = f;
        count = 1;
        pitchSum = frames[(size_t) f].pitch;
        energySum = frames[(size_t) f].energy;
    };
    const auto emit = [&] (int end)
    {
        // Runs under four frames, about 46 ms at 44100 Hz, are dropped as too short for a note.
        if (count >= 4)
        {
            const double meanEnergy = energySum / count;
            // The root turns energy back into amplitude: a quarter of the peak energy gives 1.6 x
            // 0.5 = 0.8.
            const float velocity = (float) std::clamp (1.6 * std::sqrt (meanEnergy / maxEnergy), 0.15, 1.0);
            const int note = std::clamp ((int) std::round (pitchSum / count), 21, 108);
            result.push_back ({ first / frameRate, std::max ((end - first) / frameRate, 0.05), note, velocity });
        }
        first = -1;
        count = 0;
    };

    const int total = (int) frames.size();
    for (int f = 0; f < total; ++f)
    {
        const auto& frame = frames[(size_t) f];
        const bool voiced = frame.pitch > 0.0f && frame.energy > gate;
        if (! voiced)
        {
            emit (f);
            continue;
        }
        if (first < 0)
        {
            open (f);
            continue;
        }
        const double mean = pitchSum / count;
        // Compared with the running mean, not the previous frame, so a slow glide also splits once
        // it has drifted 0.7 semitone.
        if (std::abs (frame.pitch - mean) > 0.7)
        {
            emit (f);
            open (f);
            continue;
        }
        if (count >= 4)
        {
            // A dip well under the note's mean energy followed by a jump is a
            // new attack of the same pitch.
            float minEnergy = frame.energy;
            for (int g = std::max (first, f - 6); g < f; ++g)
                minEnergy = std::min (minEnergy, frames[(size_t) g].energy);
            // With a mean of 1.0, a dip to 0.2 and a frame at 0.7 split here, since 0.2 < 0.25 and
            // 0.7 > 0.6.
            if (minEnergy < 0.25 * (energySum / count) && frame.energy > 3.0f * minEnergy)
            {
                emit (f);
                open (f);
                continue;
            }
        }
        ++count;
        pitchSum += frame.pitch;
        energySum += frame.energy;
    }
    // A note still sounding at the end has no later frame to close it.
    if (first >= 0)
        emit (total);
    return result;
}
} // namespace zorbel::capture

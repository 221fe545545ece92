#pragma once

namespace zorbel
{
struct ModContext;

// One of the engine's 32 voices. The engine renders every active voice in
// segments that end at note events; a voice adds its output to the two
// channel pointers it is given.
class Voice
{
public:
    void prepare (double newSampleRate, int newBlockSize) noexcept
    {
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
    }

    // Silences the voice at once (prepare, all notes off).
    void stop() noexcept
    {
        active = false;
        gate = false;
    }

    // The voice's oscillators and envelopes are not built yet: no voice
    // becomes active, so nothing is added.
    void render (float* /*left*/, float* /*right*/, int /*numSamples*/, const ModContext&) noexcept {}

    bool active = false;
    bool gate = false;

private:
    double sampleRate = 48000.0;
    int blockSize = 512;
};
} // namespace zorbel

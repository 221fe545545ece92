#pragma once

#include "song/Song.h"

#include <juce_core/juce_core.h>

#include <array>
#include <limits>
#include <memory>

namespace zorbel
{
// Plays a Wavetable with up to 8 unison voices and five phase warps; adds to
// its outputs. Settings are rewritten by the voice every chunk.
struct WavetableOsc
{
    enum Warp { none = 0, sync = 1, bend = 2, pwm = 3, fmFromB = 4 };

    struct Phase
    {
        float phase = 0.0f;
        float syncPhase = 0.0f;
    };

    WavetableOsc();

    void prepare (double newSampleRate) noexcept;
    // A new start phase for every unison slot (non-legato note start, prepare).
    void drawPhases() noexcept;

    // Adds numSamples samples at freq Hz; position 0..1 across the frames;
    // pm (may be null) is the "FM from B" modulator.
    void render (float* outL, float* outR, int numSamples, float freq, float position, float gain, float pan,
                 const float* pm) noexcept;

    // The band-limited level for a phase increment (cycles per sample): the
    // one whose harmonics all lie below half the sample rate, one more when a
    // strong warp adds harmonics.
    static int levelFor (float increment, int warp, float warpAmount) noexcept;

    // Linear read of a level at phase q (0 <= q < 1); a q that rounds up to 1
    // reads the wrap, never past the level.
    static float read (const float* level, float q) noexcept;

    std::array<Phase, 8> phases {};
    std::shared_ptr<const Wavetable> table;
    double sampleRate = 48000.0;
    int voices = 1;
    int warp = none;
    float detune = 0.2f;
    float width = 0.6f;
    float warpAmt = 0.0f;
    juce::Random random;

private:
    // What the unison spread and the pan make of the settings, kept while
    // they stay (a chunk passes far more often than they move).
    struct Spread
    {
        float ratio = 1.0f, cosine = 1.0f, sine = 0.0f;
    };
    void updateSpread (int count) noexcept;
    void renderSideBySide (float* outL, float* outR, int numSamples, int count, float inc, float gL, float gR, int i0,
                           int i1, float ff) noexcept;

    std::array<Spread, 8> spread {};
    int spreadCount = 0;
    float spreadDetune = 0.0f, spreadWidth = 0.0f;
    float panOf = std::numeric_limits<float>::quiet_NaN(), panCos = 0.0f, panSin = 0.0f;
};

// The five factory tables and the captured-table placeholder, in slot order:
// "Basics", "Pulse", "Harmonia", "Vox", "Digital", "Captured (empty)".
std::array<std::shared_ptr<const Wavetable>, 6> makeFactoryTables();
} // namespace zorbel

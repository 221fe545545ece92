#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace zorbel
{
// Phase delay in samples, at angular frequency w (radians per sample), of the
// loop filters the string models use: the one-pole low-pass
// y += (x - y) c and the first-order all-pass (a + z^-1) / (1 + a z^-1).
float lowPassPhaseDelay (float c, float w) noexcept;
float allPassPhaseDelay (float a, float w) noexcept;
// The all-pass coefficient whose phase delay at w is exactly d samples (d in 0..2).
float allPassForDelay (float d, float w) noexcept;

// An extended Karplus-Strong string: delay line, fractional-delay all-pass,
// one-pole damping, a noise burst shaped by pick hardness and a pick-position
// comb. Mono, added to the voice's left work buffer.
class PluckString
{
public:
    PluckString();

    void prepare (double newSampleRate);
    // Clears the string and plucks it; pos, hard, damp and mute are fractions 0..1.
    void pluck (float f, float velocity, float pos, float hard, float damp, float mute) noexcept;
    void render (float* out, int len) noexcept;
    // The release: the loop gain falls to at most 0.999 (0.994 at full mute).
    void releaseLimit (float mute) noexcept;

    std::vector<float> line, excitation;
    double sampleRate = 48000.0;
    float freq = 110.0f;
    int writeIndex = 0;
    int period = 100;
    int pickOffset = 20;
    int burstLeft = 0;
    float frac = 0.0f;
    float apCoef = 0.0f, apY1 = 0.0f, apX1 = 0.0f;
    float loopGain = 0.0f;
    float dampCoef = 0.5f;
    float burstGain = 0.0f;
    float noiseCoef = 0.5f, noiseState = 0.0f;
    float dampState = 0.0f;
    float dcX1 = 0.0f, dcY1 = 0.0f;
    bool active = false;
    juce::Random random;
};

// One to three coupled, detuned strings with dispersion, excited by a
// raised-cosine hammer pulse through a strike-position comb. Mono, added to
// the voice's left work buffer.
class HammerString
{
public:
    struct StringState
    {
        std::vector<float> line;
        std::array<float, 512> hammerRing {};
        int ringWrite = 0;
        int lineWrite = 0;
        int delay = 100;
        int strikeDelay = 12;
        float apCoef = 0.0f, apY1 = 0.0f, apX1 = 0.0f;
        float dispCoef = 0.0f, dispState = 0.0f;
        float loopGain = 0.0f;
        float lpCoef = 0.5f, lpState = 0.0f;
    };

    void prepare (double newSampleRate);
    // Clears every line, ring and state (the voice does this before a strike).
    void clear() noexcept;
    // hard, detune and inharm are fractions 0..1.
    void noteOn (float f, float velocity, int newNote, float hard, float detune, float inharm, bool una) noexcept;
    void render (float* out, int len) noexcept;
    // The dampers: loop gains to at most 0.994, low-passes to at most 0.22.
    void damp() noexcept;

    std::array<StringState, 3> strings;
    double sampleRate = 48000.0;
    float freq = 220.0f;
    int note = 60;
    int numStrings = 1;
    int hammerLen = 64;
    int hammerLeft = 0;
    float hammerGain = 0.5f;
    float dcX1 = 0.0f, dcY1 = 0.0f;
    bool sounding = false;
    bool damped = false;
};

// Synthesised body responses, convolved with the whole voice bus.
namespace bodyir
{
struct Mode
{
    float freq = 100.0f; // Hz
    float decay = 0.5f;  // seconds to fall by 60 dB
    float gain = 1.0f;
};

// A sum of decaying sines (modes at or above 0.45 fs left out) over a
// direct impulse, so the dry string passes: the strongest resonance stands
// `resonance` times above the direct sound, and the mean power gain from
// 60 Hz to 5 kHz (each octave weighing the same) is 0 dB, so a note keeps its
// loudness. At least 256 samples.
juce::AudioBuffer<float> render (double sampleRate, const std::vector<Mode>& modes, double seconds, float resonance);

// The Pluck engine's wood body: "pkBody" 0..100, "pkWood" 0..3.
std::vector<Mode> woodBodyModes (float bodyPercent, int wood);
juce::AudioBuffer<float> woodBody (double sampleRate, float bodyPercent, int wood);
// The Hammer engine's soundboard, "hmBoard" 0..100; the same on every call.
std::vector<Mode> soundboardModes (float boardPercent);
juce::AudioBuffer<float> soundboard (double sampleRate, float boardPercent);
} // namespace bodyir
} // namespace zorbel

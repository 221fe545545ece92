#pragma once

#include "Lfo.h"

#include "Guard.h"
#include "Iir.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <limits>
#include <vector>

namespace ndsp
{
// juce::Random's sequence (the same seeds give the same floats), inline: the
// feel and crackle stages draw two or three numbers every sample.
class RandomSequence
{
public:
    void setSeed (juce::int64 newSeed) noexcept { seed = newSeed; }

    float nextFloat() noexcept
    {
        seed = (juce::int64) ((((juce::uint64) seed) * multiplier + 11) & mask);
        return valueOf (seed);
    }

    // Two nextFloat() calls' values. The second seed comes straight from the
    // first's predecessor (the recurrence taken twice, modulo 2^48), so the
    // sequence waits on one multiplication per pair, not two.
    void nextTwo (float& first, float& second) noexcept
    {
        constexpr juce::uint64 twiceMultiplier = multiplier * multiplier, twiceIncrement = multiplier * 11 + 11;
        const auto from = (juce::uint64) seed;
        const auto one = (juce::int64) ((from * multiplier + 11) & mask);
        seed = (juce::int64) ((from * twiceMultiplier + twiceIncrement) & mask);
        first = valueOf (one);
        second = valueOf (seed);
    }

    // n nextTwo() calls at once: their values in first and second and the
    // seed after each call in seeds. The seeds run as two chains, the even
    // calls' and the odd ones', each stepping four draws at a time (the
    // recurrence taken four times, modulo 2^48: the bits kept stay exact
    // when the mask waits until a seed is handed out), so a call waits on
    // half a multiplication; the values come from them after in a loop
    // without a dependency between calls.
    // first, second and seeds each hold n; bits holds 2 n.
    void fillTwos (float* first, float* second, juce::int64* seeds, juce::uint32* bits, int n) noexcept
    {
        constexpr juce::uint64 twiceMultiplier = multiplier * multiplier, twiceIncrement = multiplier * 11 + 11;
        constexpr juce::uint64 fourTimesMultiplier = twiceMultiplier * twiceMultiplier,
                               fourTimesIncrement = twiceIncrement * twiceMultiplier + twiceIncrement;
        // Bits 16 to 47 make a value: the wrap at 2^64 leaves them as at 2^48.
        const auto valueBits = [] (juce::uint64 s) { return (juce::uint32) (int) ((juce::int64) s >> 16); };
        juce::uint64 even = (juce::uint64) seed;                   // the seed before call k (k even)
        juce::uint64 odd = even * twiceMultiplier + twiceIncrement; // the seed before call k + 1
        int k = 0;
        for (; k + 2 <= n; k += 2)
        {
            const juce::uint64 afterOdd = even * fourTimesMultiplier + fourTimesIncrement;
            bits[k] = valueBits (even * multiplier + 11);
            bits[n + k] = valueBits (odd);
            seeds[k] = (juce::int64) (odd & mask);
            bits[k + 1] = valueBits (odd * multiplier + 11);
            bits[n + k + 1] = valueBits (afterOdd);
            seeds[k + 1] = (juce::int64) (afterOdd & mask);
            even = afterOdd;
            odd = odd * fourTimesMultiplier + fourTimesIncrement;
        }
        if (k < n)
        {
            bits[k] = valueBits (even * multiplier + 11);
            bits[n + k] = valueBits (odd);
            seeds[k] = (juce::int64) (odd & mask);
            even = odd;
        }
        seed = (juce::int64) (even & mask);
        for (int j = 0; j < n; ++j)
        {
            first[j] = valueOfBits (bits[j]);
            second[j] = valueOfBits (bits[n + j]);
        }
    }

    juce::int64 getSeed() const noexcept { return seed; }

private:
    static constexpr juce::uint64 multiplier = 0x5deece66dULL, mask = 0xffffffffffffULL;

    static float valueOfBits (juce::uint32 bits) noexcept
    {
        const auto value = (float) bits / ((float) std::numeric_limits<juce::uint32>::max() + 1.0f);
        return value == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : value;
    }

    static float valueOf (juce::int64 s) noexcept
    {
        return valueOfBits ((juce::uint32) (int) (s >> 16));
    }


    juce::int64 seed = 1;
};

// Reshapes the bottom of a beat: below the crossover the band goes mono and
// can be raised, a sine sub follows the low band's pitch (transposable), and
// everything above the crossover can be saturated with one of four curves.
class Eight08
{
public:
    Eight08();

    // Sized for buffers of up to maxBlock samples; longer ones run in slices.
    void prepare (double sampleRate, int numChannels, int maxBlock);
    void reset() noexcept;

    void setCrossover (float hz);
    // A non-finite value is ignored.
    void setLowBoost (float x) noexcept { lowBoost = clampedOr (x, 0.0f, 4.0f, lowBoost); }
    void setSub (float x) noexcept { sub = clampedOr (x, 0.0f, 1.0f, sub); }
    void setDrive (float x) noexcept { drive = clampedOr (x, 0.0f, 1.0f, drive); }
    void setTune (float st) noexcept
    {
        if (std::isfinite (st))
            tuneRatio = exp2f (juce::jlimit (-24.0f, 24.0f, st) / 12.0f);
    }
    void setShape (int newShape) noexcept { shape = newShape; }

    void process (juce::AudioBuffer<float>& buffer) noexcept;

private:
    void processSlice (juce::AudioBuffer<float>& buffer, int n, int start, int numSamples) noexcept;

    double sampleRate = 44100.0;
    int numChannels = 2;
    int shape = 0;
    float crossover = 110.0f;
    std::array<IirSection, 2> lowPassFilters;
    juce::AudioBuffer<float> lowBand;
    // Per slice: the mono low band, the sub's phase angle then its samples,
    // and a channel's shaped difference before its DC blocker.
    std::vector<float> monoLow, subWave, shaped;
    float lowBoost = 0.0f;
    float sub = 0.0f;
    float drive = 0.0f;
    float tuneRatio = 1.0f;
    float glide = 0.25f;
    float glideCoef = 0.0f;
    float oscPhase = 0.0f;
    float detectedHz = 55.0f;
    float followedHz = 55.0f;
    float previousMono = 0.0f;
    int periodCounter = 0;
    float envelopeCoef = 0.0f;
    float envelope = 0.0f;
    float dcPole = 0.0f;
    std::array<float, 2> dcInputs {};
    std::array<float, 2> dcOutputs {};
    juce::dsp::IIR::Coefficients<float>::Ptr lowPassCoefs;
};

// Tape-like instability: a 10 ms delay wandering with wow and flutter,
// envelope-scaled crackles and a slow opposite-polarity level wobble.
class FeelEngine
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    void setAmount (float x) noexcept { amount = clampedOr (x, 0.0f, 1.0f, amount); }
    // A fixed seed makes an offline render repeat exactly.
    void setSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    void process (juce::AudioBuffer<float>& buffer) noexcept;

private:
    void followInput (const juce::AudioBuffer<float>& buffer) noexcept;

    double sampleRate = 44100.0;
    int numChannels = 2;
    int writePos = 0;
    std::array<std::vector<float>, 2> rings;
    float baseDelay = 0.0f;
    float amount = 0.0f;
    float wow = 0.0f;
    float walk = 0.0f;
    float crackle = 0.0f;
    float envelope = 0.0f;
    std::array<float, 2> envelopeCoefs {}; // attack, release
    SineLfo flutterLfo;
    SineLfo wobbleLfo;
    RandomSequence random;
    // A stretch of the LFOs and of the per-sample read positions and crackle,
    // worked out once for all channels.
    static constexpr int chunk = 256;
    std::array<float, chunk> flutters {}, wobbles {}, reads {}, crackles {};
};
} // namespace ndsp

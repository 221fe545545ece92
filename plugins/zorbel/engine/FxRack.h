#pragma once

#include "Parameters.h"

#include "dsp/OutputStages.h"
#include "dsp/Oversampling.h"
#include "dsp/PlateReverb.h"
#include "dsp/Ring.h"
#include "dsp/Saturator.h"
#include "dsp/StereoBiquad.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zorbel
{
// The instrument's eight-stage effects rack on its two-channel bus:
// distortion (oversampled 4x with "hq", else 2x), chorus, phaser, tempo-synced
// delay, plate, EQ shelves, compressor and width, in a packed order (the
// stage id of position i in bits 4i..4i+3; ids 8..15 leave a position empty).
class FxRack
{
public:
    enum Stage { distortion = 0, chorusStage, phaserStage, delay, plateStage, eq, compressorStage, width };

    FxRack();

    // Allocates: prepare time only.
    void prepare (double sampleRate, int blockSize, bool hq);
    void reset() noexcept;

    // fxMod: the engine-level matrix sums; 13 drive, 14 delay mix, 15 reverb mix.
    void process (juce::AudioBuffer<float>& buffer, const Params& params, const std::array<float, 16>& fxMod,
                  uint32_t order, bool hq, double bpm) noexcept;

    // The latency of the oversampler the flag selects.
    int latencySamples (bool hq) const noexcept { return oversampler.latencySamples (hq); }

private:
    void runDistortion (juce::AudioBuffer<float>& buffer, const Params& params, float driveMod) noexcept;
    void shape (juce::dsp::AudioBlock<float>& block, int character, float drive, float mix) noexcept;
    void runDelay (juce::AudioBuffer<float>& buffer, const Params& params, float mixMod, double bpm) noexcept;
    void runPlate (juce::AudioBuffer<float>& buffer, const Params& params, float mixMod) noexcept;
    void runEq (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;
    void runCompressor (juce::AudioBuffer<float>& buffer, const Params& params) noexcept;

    double sampleRate = 44100.0;
    int blockSize = 512;

    ndsp::OverSampler oversampler;
    ndsp::Saturator saturator;
    juce::AudioBuffer<float> distDry;

    juce::dsp::Chorus<float> chorus;
    juce::dsp::Phaser<float> phaser;

    ndsp::LinearDelay delayLine;
    juce::SmoothedValue<float> delayTime;
    std::vector<float> delayWet;

    ndsp::PlateReverb plate;
    juce::AudioBuffer<float> plateWet;

    ndsp::StereoBiquad eqLow, eqHigh;
    float eqLowDb = 0.0f, eqHighDb = 0.0f; // what the shelves were designed for

    juce::dsp::Compressor<float> compressor;
    ndsp::StereoWidener widener;
};
} // namespace zorbel

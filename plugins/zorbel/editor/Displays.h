#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The Synth and Mod tabs' read-only displays. Each polls on its own timer and
// repaints only when what it shows has moved past a threshold; none takes
// mouse input.

// One cycle of an oscillator's table at its position, reshaped by its warp.
class WaveView : public juce::Component,
                 public juce::Timer
{
public:
    WaveView (ZorbelProcessor& processor, bool oscillatorB, juce::Colour colour);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // What one timer tick decides: true when the table or a parameter moved
    // since the last call (which remembers the new state).
    bool refreshSignature();

    // The warp's phase map of one point, x in 0..1, amount in 0..1.
    static float warpPhase (float x, int mode, float amount) noexcept;
    // "<frame> / <frames>" for a position of 0..1.
    static juce::String frameCounter (float position, int frames);
    // "FM <n>%" for FM from B with an amount above 0.1 %, else empty.
    static juce::String fmText (int mode, float amount);

private:
    float raw (const char* suffix) const;
    std::shared_ptr<const zorbel::Wavetable> loadTable() const;

    ZorbelProcessor& processor;
    juce::String prefix;
    juce::Colour colour;
    // The parameters as a float signature; the table itself by pointer, so a
    // replaced table always repaints (the pointer is compared, never used).
    float lastSignature = -1.0f;
    const zorbel::Wavetable* lastTable = nullptr;
};

class AdsrCurve : public juce::Component,
                  public juce::Timer
{
public:
    AdsrCurve (ZorbelProcessor& processor, int envelope, juce::Colour colour);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    juce::String title() const;
    bool refreshSignature();

private:
    float raw (const char* suffix) const;

    ZorbelProcessor& processor;
    int envelope;
    juce::Colour colour;
    float lastSignature = -1.0f;
};

class LfoScope : public juce::Component,
                 public juce::Timer
{
public:
    LfoScope (ZorbelProcessor& processor, int lfo, juce::Colour colour);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    bool refreshSignature();

    // The shape's value at phase ph (cycles; two cycles span the scope).
    static float shapeValue (int shape, float ph) noexcept;

private:
    float shape() const;
    float liveValue() const;

    ZorbelProcessor& processor;
    int lfo;
    juce::Colour colour;
    float lastValue = -2.0f;
    float lastShape = -1.0f;
};

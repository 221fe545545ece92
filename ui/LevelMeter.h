#pragma once

#include "ui/Design.h"

#include <functional>

namespace nui
{
// Small peak meter: bar, peak tick, clip latch, dB number and caption. Polls
// its source (linear peak, 1 = 0 dBFS) on the message thread every 33 ms.
class LevelMeter : public juce::Component,
                   private juce::Timer
{
public:
    LevelMeter (juce::Colour accent, bool gainReduction, const juce::String& caption);
    ~LevelMeter() override;

    std::function<float()> source;

    float getLevel() const noexcept { return level; }
    float getPeak() const noexcept { return peak; }
    float getDisplayDb() const noexcept { return displayDb; }
    bool isClipping() const noexcept { return clipTicks > 0; }
    juce::String numberText() const;
    juce::Colour numberColour() const;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    juce::Colour accent;
    bool gainReduction;
    juce::String caption;
    float level = 0.0f, peak = 0.0f;
    int holdTicks = 0, clipTicks = 0;
    float displayDb = -100.0f;
};

// The "Levels" card: In and Out meters with a dB scale between them.
class LevelsCard : public juce::Component
{
public:
    LevelsCard (juce::Colour accent, std::function<float()> inSource, std::function<float()> outSource);

    LevelMeter in, out;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Rectangle<float> scaleArea;
};

// One-line LUFS, true peak and correlation readout, polled every 66 ms.
class MeterReadout : public juce::Component,
                     private juce::Timer
{
public:
    explicit MeterReadout (juce::Colour accent);
    ~MeterReadout() override;

    std::function<float()> lufsSource, truePeakSource, correlationSource;
    float targetLufs = -14.0f;
    float ceilingDb = -1.0f;

    juce::Colour lufsColour() const;
    juce::Colour truePeakColour() const;
    // What the readout shows (-100 for no reading yet).
    float getLoudness() const noexcept { return loudness; }
    float getTruePeak() const noexcept { return truePeak; }
    float getCorrelation() const noexcept { return correlation; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    juce::Colour accent;
    float loudness = -100.0f, truePeak = -100.0f, correlation = 1.0f;
};
} // namespace nui

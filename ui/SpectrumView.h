#pragma once

#include "ui/Design.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <functional>
#include <vector>

namespace nui
{
// Smoothed spectrum of the processor's recent audio on a log frequency axis.
// Pulls the newest 2048 samples through its source every 33 ms.
class SpectrumView : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr int order = 11;
    static constexpr int size = 1 << order;
    static constexpr int bins = size / 2;

    explicit SpectrumView (juce::Colour accent);
    ~SpectrumView() override;

    // source (buffer, n) fills n newest samples, oldest first; rate may be empty.
    void setSource (std::function<void (float*, int)> sampleSource, std::function<double()> sampleRateSource);

    float binLevel (int bin) const { return spectrum[(size_t) bin]; }
    float getActivity() const noexcept { return activity; }
    // Tilted band level the curve draws at frequency f (for tests and overlays).
    float bandLevel (float frequency, double sampleRate) const;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    juce::Colour accent;
    juce::dsp::FFT transform { order };
    juce::dsp::WindowingFunction<float> window { (size_t) size, juce::dsp::WindowingFunction<float>::hann, true };
    std::function<void (float*, int)> sampleSource;
    std::function<double()> sampleRateSource;
    std::vector<float> frame, transformBuffer, spectrum;
    float activity = 0.0f;
};

// Scrolling traces of gain change in dB: reductions hang from the top of their
// strip, boosts (upward lanes) rise from the bottom.
class GrTraceView : public juce::Component,
                    private juce::Timer
{
public:
    static constexpr int historySize = 96;

    struct Lane
    {
        Lane (juce::String laneName, std::function<float()> laneSource, juce::Colour laneColour);
        ~Lane();
        Lane (Lane&&) = default;
        Lane& operator= (Lane&&) = default;

        juce::String name;
        std::function<float()> source;
        juce::Colour colour;
        float smoothed = 0.0f;
        std::array<float, historySize> history {};
        int writeIndex = 0;
        bool filled = false;
        bool upward = false;
    };

    explicit GrTraceView (juce::Colour accent);
    ~GrTraceView() override;

    void addLane (const juce::String& name, std::function<float()> source, juce::Colour colour);

    static juce::String valueText (const Lane& lane);

    juce::String title { "GR SHAPE" };
    std::vector<Lane> lanes;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    juce::Colour accent;
};
} // namespace nui

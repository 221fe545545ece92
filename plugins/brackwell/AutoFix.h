#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace bkw::autofix
{
// What the engine has measured on the playing vocal.
struct Stats
{
    float levelRms = 0.0f;
    float lowRms = 0.0f, bodyRms = 0.0f, boxRms = 0.0f, harshRms = 0.0f, airRms = 0.0f;
    float noiseFloorDb = -100.0f;
    float clicksPerSecond = 0.0f;
    float clipFraction = 0.0f;
    float humRatio = 0.0f;
};

struct Value
{
    const char* id;
    float value;
};

struct Proposal
{
    bool audible = false;
    // In the order they are written.
    std::array<Value, 11> values {};
    bool opensRepair = false;
    juce::String summary;
    juce::String flashText;
    int flashMs = 0;

    float valueOf (const juce::String& id) const;
};

inline constexpr float minimumLevel = 1.0e-4f;
inline constexpr float repairThreshold = 5.0f;
inline constexpr float mentionScore = 8.0f;

// Turns the measurements into parameter values and a summary of what changed.
Proposal propose (const Stats& s);
} // namespace bkw::autofix

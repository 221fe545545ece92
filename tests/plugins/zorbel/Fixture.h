#pragma once

#include "zorbel/PluginProcessor.h"
#include "zorbel/Presets.h"

#include <gtest/gtest.h>

// A processor as a host makes it, plus the few ways tests drive it.
namespace zorbeltest
{
inline void set (ZorbelProcessor& p, const char* id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float get (ZorbelProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

struct ProcessorFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZorbelProcessor processor;
};
} // namespace zorbeltest

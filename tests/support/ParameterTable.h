#pragma once

// A product's parameters as a host lists them, checked against its table.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <vector>

namespace testsupport
{
struct ParameterRow
{
    const char* id;
    const char* name;
    float min, max, defaultValue;
    const char* label;
    bool automatable;
};

// The processor's parameters are the rows, in the order a host lists them:
// id, name, range, default, unit label and whether a host may automate it.
// Call it inside ASSERT_NO_FATAL_FAILURE where later checks index the rows.
inline void expectParameterTable (juce::AudioProcessor& processor, const std::vector<ParameterRow>& rows)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), (int) rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getParameterID(), row.id) << i;
        EXPECT_EQ (p->getName (64), row.name) << row.id;
        EXPECT_EQ (p->getLabel(), row.label) << row.id;
        EXPECT_EQ (p->isAutomatable(), row.automatable) << row.id;
        EXPECT_EQ (p->getNormalisableRange().start, row.min) << row.id;
        EXPECT_EQ (p->getNormalisableRange().end, row.max) << row.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue) << row.id;
    }
}
} // namespace testsupport

#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace zorbel::capture
{
// The registry of optional neural models. This build knows no models and
// loads no model runtime, so every capture runs the built-in methods.
class ModelManager
{
public:
    struct Entry
    {
        juce::String id, label, fileName;
        juce::int64 minBytes = 1024;
        int state = 0; // 0 missing, 1 downloading, 2 importing, 3 ready, 4 failed
        juce::String message;
    };

    ModelManager() = default;

    juce::CriticalSection lock;
    std::vector<Entry> entries;

private:
    JUCE_DECLARE_NON_COPYABLE (ModelManager)
};
} // namespace zorbel::capture

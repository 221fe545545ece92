#pragma once

#include "ui/Captions.h"

#include <juce_core/juce_core.h>

namespace bkw::caption
{
inline constexpr juce::uint32 autoFixShowMs = 6000;
// About -48 dBFS: below it nothing worth describing is playing.
inline constexpr float silencePeak = 0.004f;
// Ess and harshness reductions smaller than this are not worth a mention.
inline constexpr float mentionDb = 0.4f;

using nui::caption::dot;
using nui::caption::oneDecimal;

struct Readings
{
    float inputPeak = 0.0f;
    float levelDb = 0.0f;
    float essDb = 0.0f;
    float harshDb = 0.0f;
};

// The live status line for the given readings.
juce::String liveLine (const Readings& r, bool detailsShown);

// Whether an Auto fix message stamped at `stampMs` still shows at `nowMs`;
// the millisecond counter may wrap in between.
bool autoFixStillShowing (juce::uint32 stampMs, juce::uint32 nowMs) noexcept;
} // namespace bkw::caption

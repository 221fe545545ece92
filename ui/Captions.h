#pragma once

#include <juce_core/juce_core.h>

// Pieces of the editors' live status lines, so every product words and
// rounds them the same way.
namespace nui::caption
{
// "  ·  ", the separator between the parts of a status line.
const juce::String& dot();

// One decimal place, halves away from zero, a leading "-" for any negative value.
juce::String oneDecimal (float value);
} // namespace nui::caption

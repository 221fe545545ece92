#include "ui/Captions.h"

#include <cmath>

namespace nui::caption
{
const juce::String& dot()
{
    static const juce::String separator = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00B7)
                                          + juce::String ("  ");
    return separator;
}

juce::String oneDecimal (float value)
{
    // JUCE 7 rounds exact halves to even (2.25 -> "2.2"); the lines round them
    // away from zero and keep the minus of any negative value ("-0.0").
    if (! std::isfinite (value))
        return juce::String ((double) value, 1);
    const auto tenths = std::round (std::abs ((double) value) * 10.0);
    return (value < 0.0f ? "-" : "") + juce::String (tenths / 10.0, 1);
}
} // namespace nui::caption

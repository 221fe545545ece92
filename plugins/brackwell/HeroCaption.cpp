#include "HeroCaption.h"

#include <cmath>

namespace bkw::caption
{
const juce::String& dot()
{
    static const juce::String separator = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00B7)
                                          + juce::String ("  ");
    return separator;
}

juce::String oneDecimal (float value)
{
    // JUCE 7 rounds exact halves to even (2.25 -> "2.2"); the line rounds them
    // away from zero and keeps the minus of any negative value ("-0.0").
    if (! std::isfinite (value))
        return juce::String ((double) value, 1);
    const auto tenths = std::round (std::abs ((double) value) * 10.0);
    return (value < 0.0f ? "-" : "") + juce::String (tenths / 10.0, 1);
}

juce::String liveLine (const Readings& r, bool detailsShown)
{
    if (r.inputPeak < silencePeak)
        return "Play a vocal to hear the fix";

    auto number = [] (float v) { return oneDecimal (v); };
    auto text = "Level " + number (r.levelDb) + " dB";

    if (detailsShown)
        return text + dot() + "Ess " + number (r.essDb) + dot() + "Harsh " + number (r.harshDb);

    const auto e = std::abs (r.essDb), h = std::abs (r.harshDb);
    if (e > mentionDb || h > mentionDb)
        text += e >= h ? dot() + "Ess " + number (r.essDb) : dot() + "Harsh " + number (r.harshDb);
    return text;
}

bool autoFixStillShowing (juce::uint32 stampMs, juce::uint32 nowMs) noexcept
{
    return (juce::uint32) (nowMs - stampMs) < autoFixShowMs;
}
} // namespace bkw::caption

/*
 * Turns the engine's level, ess and harsh readings into one line of status text, and decides from
 * two millisecond stamps whether an Auto fix message is still current.
 */
#include "HeroCaption.h"

#include <cmath>

namespace bkw::caption
{
juce::String liveLine (const Readings& r, bool detailsShown)
{
    if (r.inputPeak < silencePeak)
        return "Play a vocal to hear the fix";

    auto number = [] (float v) { return oneDecimal (v); };
    auto text = "Level " + number (r.levelDb) + " dB";

    if (detailsShown)
        return text + dot() + "Ess " + number (r.essDb) + dot() + "Harsh " + number (r.harshDb);

    const auto e = std::abs (r.essDb), h = std::abs (r.harshDb);
    // The compact line names only the larger reduction, and a tie goes to Ess.
    if (e > mentionDb || h > mentionDb)
        text += e >= h ? dot() + "Ess " + number (r.essDb) : dot() + "Harsh " + number (r.harshDb);
    return text;
}

bool autoFixStillShowing (juce::uint32 stampMs, juce::uint32 nowMs) noexcept
{
    // Unsigned subtraction gives the true age across a wrap: stamp 4294967000 and now 704 are 1000
    // ms apart.
    return (juce::uint32) (nowMs - stampMs) < autoFixShowMs;
}
} // namespace bkw::caption

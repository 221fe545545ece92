/*
 * Builds the caption in stages, air percentage, then loudness, then a verdict, and returns early
 * with the text so far when the next reading is not there yet.
 */
#include "EditorCaption.h"

#include "ui/Captions.h"

#include <cmath>

namespace tollen::caption
{
juce::String phraseAirLine (const Readings& r)
{
    if (r.inputPeak < silencePeak)
        return "Play a vocal to see the air open up";

    // Halves away from zero (JUCE's own rounding takes them to even).
    const auto percent = std::isfinite (r.air) ? std::lround (100.0 * (double) r.air) : 0L;
    auto text = "Air " + juce::String ((juce::int64) percent) + "%";
    // The negated comparison also catches NaN, which a plain less-or-equal test would let through.
    if (! (r.lufs > floorDb))
        return text;

    text += nui::caption::dot() + nui::caption::oneDecimal (r.lufs) + " LUFS";
    if (! (r.truePeakDb > floorDb))
        return text;

    if (r.truePeakDb > r.ceilingDb + overMarginDb)
        return text + nui::caption::dot() + "Over ceiling";
    return text + nui::caption::dot() + (r.lufs < radioLufs ? "Quiet for radio" : "Radio ready");
}
} // namespace tollen::caption

/*
 * Turns one set of engine readings into the caption text, or into a prompt while the input is
 * quiet.
 */
#include "ThrowCaption.h"

#include "ui/Captions.h"

#include <cmath>

namespace caddock::caption
{
namespace
{
    // Nearest whole number, halves away from zero (92.5 BPM reads 93).
    juce::String whole (double value)
    {
        return juce::String (std::isfinite (value) ? (juce::int64) std::llround (value) : 0);
    }
} // namespace

juce::String throwLine (const Readings& r)
{
    if (r.inputPeak < silencePeak)
        return "Play a vocal to hear the throws";

    const auto g = r.duckGain;
    // Both limits are inclusive: 0.75 reads "Open 75%", 0.4 reads "Ducked 40%".
    const juce::String word = g >= 0.75f ? "Open " : g <= 0.4f ? "Ducked " : "Gating ";
    auto text = word + whole (100.0 * (double) g) + "%";
    text += nui::caption::dot() + "GR " + nui::caption::oneDecimal (r.duckDb) + " dB";
    text += nui::caption::dot();
    // Without a usable time, the line goes straight to the tempo.
    if (r.throwTimeMs > 1.0f)
        text += whole ((double) r.throwTimeMs) + " ms at ";
    return text + whole (r.bpm) + " BPM";
}
} // namespace caddock::caption

/*
 * Turns engine readings into short display texts, treating silence and unusable numbers as cases
 * of their own.
 */
#include "Readouts.h"

#include "ui/Captions.h"

#include <cmath>

namespace snv::readout
{
float limitDb (float gain) noexcept
{
    // The negated test also catches NaN, which fails every comparison. A gain of 0.5 gives about
    // -6 dB.
    if (! (gain > 0.0f))
        return -60.0f;
    const auto db = 20.0f * std::log10 (gain);
    return std::isfinite (db) ? std::max (db, -60.0f) : -60.0f;
}

juce::String sauceLine (const Beat& b)
{
    if (b.kick <= 0.08f && b.snare <= 0.08f)
        return "Play a beat to see the kick and snare";

    // The smoothed balance can keep the kick in front: kick 0.4, snare 0.5 and balance 0.2 still
    // read "Kick".
    const bool kickLeads = b.kick >= b.snare || b.balance > 0.12f;
    juce::String line = kickLeads ? "Kick" : "Snare";
    if (b.punchDb > 0.05f)
        line << " punch +" << nui::caption::oneDecimal (b.punchDb) << " dB";
    line << nui::caption::dot();
    if (b.punchMs > 0.5f)
        line << juce::String ((int) std::lround (b.punchMs)) << " ms";
    else
        line << "Knock off";
    const auto g = limitDb (b.limiterGain);
    if (g < -0.3f)
        line << nui::caption::dot() << "Limit " << nui::caption::oneDecimal (g);
    return line;
}

juce::String subLine (float subHz)
{
    if (! (subHz > 20.0f) || ! std::isfinite (subHz))
        return "Below 120 Hz";
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // MIDI numbering, with 440 Hz as 69: 55 Hz gives 33, so 33 % 12 = 9 is "A" and 33 / 12 - 1 = 1
    // is the octave.
    const auto n = (int) std::lround (12.0 * std::log2 ((double) subHz / 440.0) + 69.0);
    return nui::caption::oneDecimal (subHz) + " Hz" + nui::caption::dot() + names[((n % 12) + 12) % 12]
         + juce::String (n / 12 - 1);
}
} // namespace snv::readout

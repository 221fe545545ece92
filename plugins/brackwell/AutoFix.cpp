/*
 * Turns one set of vocal measurements into parameter values, a flag for opening the repair tools
 * and short texts to show. The level is checked first: below minimumLevel the result carries just
 * a message, with audible left false. Otherwise band levels are divided by the overall level, so
 * playback loudness cancels out, and the ratios are mapped linearly onto value ranges. The same
 * scores then set the repair flag and rank the problems named in the summary.
 */
#include "AutoFix.h"

#include <algorithm>
#include <cmath>

namespace bkw::autofix
{
namespace
{
    // A reading that is not a number proposes nothing rather than a NaN value.
    float clamp01 (float x) { return std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f); }

    struct Hit
    {
        float score;
        const char* label;
    };
} // namespace

float Proposal::valueOf (const juce::String& id) const
{
    // An unknown id gives 0, which a caller cannot tell apart from a value that is really 0.
    for (const auto& v : values)
        if (id == v.id)
            return v.value;
    return 0.0f;
}

Proposal propose (const Stats& s)
{
    Proposal p;
    const auto L = s.levelRms;
    // Also refuses a not-a-number level: nothing trustworthy was analysed.
    if (! (L >= minimumLevel))
    {
        p.flashText = "Play the vocal first";
        p.flashMs = 2400;
        return p;
    }
    p.audible = true;

    // Linear between two ratios and flat outside them: lowRms / L of 0.55 gives (0.55 - 0.2) / 0.7
    // = 0.5, so room is 40; ratios up to 0.2 stay at 10.
    const auto room = 10.0f + 60.0f * clamp01 ((s.lowRms / L - 0.2f) / 0.7f);
    const auto boxy = 5.0f + 75.0f * clamp01 ((s.boxRms / L - 0.3f) / 0.8f);
    const auto harsh = 5.0f + 75.0f * clamp01 ((s.harshRms / L - 0.08f) / 0.37f);
    // More body when the 180 Hz band is weak, more air when the top band is.
    const auto body = 20.0f + 50.0f * clamp01 ((0.55f - s.bodyRms / L) / 0.4f);
    const auto air = 20.0f + 55.0f * clamp01 ((0.18f - s.airRms / L) / 0.16f);
    // With room 40, boxy 5 and harsh 5 this gives 45 + 50 / 6, about 53.3.
    const auto fix = std::clamp (45.0f + (room + boxy + harsh) / 6.0f, 40.0f, 85.0f);
    const auto nr = 65.0f * clamp01 ((s.noiseFloorDb + 80.0f) / 38.0f);
    const auto declick = 60.0f * clamp01 ((s.clicksPerSecond - 0.2f) / 5.8f);
    const auto declip = 70.0f * clamp01 ((s.clipFraction - 0.0005f) / 0.0195f);
    const auto hum = 70.0f * clamp01 ((s.humRatio - 0.04f) / 0.26f);

    p.values = { { { "fix", fix },
                   { "nr", nr },
                   { "declick", declick },
                   { "declip", declip },
                   { "hum", hum },
                   { "room", room },
                   { "boxy", boxy },
                   { "harsh", harsh },
                   { "body", body },
                   { "air", air },
                   { "width", 25.0f } } };

    p.opensRepair = nr > repairThreshold || declick > repairThreshold || declip > repairThreshold
                    || hum > repairThreshold;

    std::array<Hit, 8> hits { { { nr, "noise" },
                                { room, "room" },
                                { boxy, "boxiness" },
                                { harsh, "harshness" },
                                { declick, "clicks" },
                                { declip, "clipping" },
                                { hum, "hum" },
                                { air, "air" } } };
    // Highest score first; equal scores keep the order of the table above.
    std::stable_sort (hits.begin(), hits.end(), [] (const Hit& a, const Hit& b) { return a.score > b.score; });

    juce::StringArray named;
    for (size_t i = 0; i < 3; ++i)
        if (hits[i].score > mentionScore)
            named.add (hits[i].label);

    if (named.isEmpty())
    {
        p.summary = "tone only, the take is clean";
        p.flashText = "Clean take";
    }
    else
    {
        p.summary = named.joinIntoString (", ");
        p.flashText = "Done";
    }
    p.flashMs = 2800;
    return p;
}
} // namespace bkw::autofix

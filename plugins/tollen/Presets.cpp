/*
 * Holds the factory presets as a constant table and turns them into the preset objects that the
 * browser and the air-pack menu use. all() converts every row into a new vector, while airPacks()
 * keeps one converted table and returns pointers into it, ordered by selectAirPacks. Presets are
 * found by name elsewhere, so a renamed row must also be renamed in the preferred list and, for
 * the start-up preset, in the header.
 */
#include "Presets.h"

#include <array>
#include <cmath>

namespace tollen::presets
{
namespace
{
// Rows are filled by position, so the member order must match the columns of the table below.
// Swapping two float members would compile and quietly exchange their settings.
struct Row
{
    const char* name;
    const char* tag;
    float tollen, gas, air, smooth, harsh, sprotect, bus;
    float ceiling; // above 0 dB: not listed, so applying the preset returns it to its default
    float mix, satchar;
};

// Works as a marker because the ceiling parameter stops at 0 dB, so no real setting can equal it.
constexpr float unlisted = 1.0f;

// satchar: 0 Tube, 1 Tape, 2 Transformer.
constexpr Row rows[] = {
    { "Breath",           "Subtle",  18,  8, 22, 35, 25, 50, 10, unlisted,  70, 0 },
    { "Silk Touch",       "Subtle",  25, 12, 30, 45, 30, 55, 15, unlisted,  80, 1 },
    { "Just Presence",    "Subtle",  35, 15, 25, 30, 30, 55, 15, unlisted, 100, 2 },
    { "Parallel Shine",   "Subtle",  30, 25, 45, 40, 35, 60, 15, unlisted,  55, 0 },
    { "Zaza Air",         "Air",     55, 28, 75, 40, 35, 75, 25, unlisted, 100, 0 },
    { "Vantrel Shine",    "Air",     50, 40, 80, 45, 40, 75, 25, unlisted, 100, 0 },
    { "Angel Dust",       "Air",     45, 22, 88, 55, 45, 80, 25, unlisted,  90, 1 },
    { "Chrome Halo",      "Air",     58, 35, 70, 35, 38, 72, 25, unlisted, 100, 2 },
    { "Whisper Gloss",    "Air",     38, 18, 65, 60, 50, 85, 25, unlisted,  85, 1 },
    { "Gas Station",      "Energy",  50, 60, 55, 30, 50, 65, 50, unlisted, 100, 0 },
    { "Pressure",         "Energy",  70, 45, 60, 35, 45, 70, 60, unlisted, 100, 0 },
    { "Transformer Push", "Energy",  65, 55, 50, 25, 42, 68, 50, unlisted, 100, 2 },
    { "Tape Heat",        "Energy",  60, 50, 45, 55, 40, 65, 50, unlisted, 100, 1 },
    { "Front Row",        "Energy",  72, 65, 58, 28, 55, 70, 60, unlisted, 100, 2 },
    { "Clean Smoke",      "Smooth",  40, 20, 50, 60, 50, 75, 35, unlisted,  90, 0 },
    { "Not Fried",        "Smooth",  55, 35, 70, 50, 55, 85, 35, unlisted, 100, 0 },
    { "Cloudy Hook",      "Smooth",  45, 25, 55, 65, 45, 70, 35, unlisted,  85, 1 },
    { "De-Harsh Rescue",  "Smooth",  42, 15, 40, 55, 80, 90, 30, unlisted, 100, 1 },
    { "Ess Assassin",     "Smooth",  48, 20, 52, 45, 60, 95, 30, unlisted, 100, 0 },
    { "Velvet Rope",      "Smooth",  52, 30, 48, 70, 52, 78, 35, unlisted,  95, 2 },
    { "Shine Pack",       "Bright",  60, 35, 65, 45, 40, 70, 35, unlisted, 100, 0 },
    { "Too High",         "Bright",  75, 70, 85, 25, 30, 80, 35, unlisted, 100, 0 },
    { "Diamond Cut",      "Bright",  68, 48, 78, 30, 35, 75, 35, unlisted, 100, 2 },
    { "Zova Vocal",       "Bright",  62, 55, 72, 35, 42, 72, 35, unlisted, 100, 1 },
    { "PRINT Pack",       "Pack",    58, 38, 62, 48, 50, 78, 45, -0.5f,    100, 2 },
    { "STREAM Pack",      "Pack",    52, 28, 58, 55, 48, 80, 35, -1.0f,     95, 1 },
    { "CLUB Pack",        "Pack",    70, 50, 72, 35, 42, 72, 55, -0.3f,    100, 0 },
    { "Studio Pack",      "General", 50, 30, 60, 50, 45, 70, 30, unlisted, 100, 0 },
    { "Radio Ready",      "General", 58, 38, 62, 48, 50, 78, 45, -0.5f,    100, 2 },
    { "Demo Polish",      "General", 44, 26, 55, 52, 48, 72, 30, unlisted,  92, 1 },
    { "Ad-Read Warm",     "Spoken",  46, 18, 42, 62, 55, 82, 50, unlisted, 100, 1 },
    { "Podcast Presence", "Spoken",  54, 24, 50, 55, 58, 85, 50, unlisted, 100, 0 },
    { "Hook Finisher",    "General", 66, 44, 68, 42, 44, 74, 40, unlisted, 100, 2 },
};

// Values are in the parameters' plain units: percent, dB for the ceiling and the choice index for
// "satchar". The ids must match those in createParameterLayout.
nui::Preset toPreset (const Row& r)
{
    nui::Preset p;
    p.name = r.name;
    p.tag = r.tag;
    p.isFactory = true;
    p.values = { { "tollen", r.tollen }, { "gas", r.gas },     { "air", r.air },           { "smooth", r.smooth },
                 { "harsh", r.harsh },   { "sprotect", r.sprotect }, { "bus", r.bus } };
    // A row with -0.5 gets a "ceiling" entry; one marked 1.0 gets none.
    if (r.ceiling <= 0.0f)
        p.values.push_back ({ "ceiling", r.ceiling });
    p.values.push_back ({ "mix", r.mix });
    p.values.push_back ({ "satchar", r.satchar });
    return p;
}

// Picks in two passes, preferred names first and then the remaining entries by tag. The result
// points into the table passed in, so that table must outlive it and must not be resized.
std::vector<const nui::Preset*> selectAirPacks (const std::vector<nui::Preset>& table,
                                                const std::vector<juce::String>& prefer)
{
    std::vector<const nui::Preset*> result;
    // Compares names rather than addresses, so a second entry with the same name is also left out
    // of the tag pass.
    const auto listed = [&result] (const juce::String& name) {
        for (const auto* p : result)
            if (p->name == name)
                return true;
        return false;
    };

    // The outer loop runs over the names, so the menu follows the preferred order and not the
    // table's. A name the table lacks is skipped, and the first match ends the search.
    for (const auto& name : prefer)
        for (const auto& p : table)
            if (p.name == name)
            {
                result.push_back (&p);
                break;
            }

    // With the current rows this adds Whisper Gloss, Too High, Diamond Cut and Zova Vocal after
    // the ten preferred ones, 14 in all. Studio Pack and Radio Ready are tagged "General", so they
    // appear only because they are preferred.
    for (const auto& p : table)
        if ((p.tag == "Air" || p.tag == "Bright" || p.tag == "Pack") && ! listed (p.name))
            result.push_back (&p);
    return result;
}
} // namespace

std::vector<nui::Preset> all()
{
    std::vector<nui::Preset> table;
    // Reserves the full size up front, so the vector doesn't reallocate while it fills.
    table.reserve (std::size (rows));
    for (const auto& r : rows)
        table.push_back (toPreset (r));
    return table;
}

std::vector<const nui::Preset*> airPacks()
{
    // Function-local statics: their first construction is thread-safe.
    static const std::vector<juce::String> prefer { "PRINT Pack", "STREAM Pack", "CLUB Pack", "Shine Pack",
                                                    "Studio Pack", "Radio Ready", "Zaza Air", "Vantrel Shine",
                                                    "Angel Dust", "Chrome Halo" };
    // The table must be static: pointers into a temporary from all() would dangle as soon as this
    // function returned.
    static const std::vector<nui::Preset> cache = all();
    return selectAirPacks (cache, prefer);
}
} // namespace tollen::presets

/*
 * Holds the factory sounds as a compile-time table and turns it into the preset list used by the
 * browser, the start-up sound and the hit packs. Each row carries a name, a tag and one number per
 * id, matched purely by position. Values are plain parameter values, not normalised ones, so
 * switches are 0 or 1 and choices are indices. Gains, bypass, loudness match, monitoring, view,
 * quality and sub solo are not listed, so no preset stores them.
 */
#include "Presets.h"

#include <array>

namespace snv::presets
{
namespace
{
// Every factory preset lists these ids, in this order: the twelve sound
// controls and the echo's note value. "sync" is a utility id, so the kit's
// preset application leaves it alone; only the hit packs write it.
constexpr std::array<const char*, 13> ids { "knock", "bounce", "dirt", "space", "weight", "width", "clip",
                                            "hit", "satchar", "sdrive", "e808tune", "sync", "feel" };

// One table line before it becomes a preset. It holds only literals and floats, which lets the
// whole table be constexpr.
struct Row
{
    // Also a lookup key: the start-up preset and the featured packs are found by name, so renaming
    // a row means changing those names too.
    const char* name;
    // Decides more than browser grouping: "Hit" and "Drums" rows are also offered in the hit pack
    // menu.
    const char* tag;
    // Sized from the id list, so too many numbers fail to compile. Too few compile and leave the
    // last ones at 0; a number dropped from the middle would also shift every later value to the
    // wrong id.
    std::array<float, ids.size()> values;
};
} // namespace

// Builds a fresh list on each call, so pointers into one result do not refer to another; code that
// keeps pointers uses the hit packs' cache. To read a row, take "Rage Fifth Sub": knock 70, weight
// 75, "hit" on, "satchar" 2 for Transformer, drive 60, tune up 7 semitones, "sync" 8 for "1/16T"
// and feel 15. A new id needs a column in every row.
std::vector<nui::Preset> all()
{
    //                                 knock bounce dirt space weight width clip hit satchar sdrive tune sync feel
    static constexpr Row rows[] = {
        { "First Touch", "Subtle", {   18,    8,    4,   10,   12,   18,   10,    0,    0,    0,    0,    3,    6 } },
        { "Tape Kiss", "Subtle", {   12,    0,    8,    6,   10,   15,   14,    0,    1,   18,    0,    3,   12 } },
        { "Just Glue", "Subtle", {   22,    5,    0,    8,   18,   22,   20,    0,    2,   10,    0,    3,    0 } },
        { "Warm Master", "Subtle", {   15,    0,    6,    5,   15,   25,   25,    0,    0,   25,    0,    3,   10 } },
        { "Sorvane Drums", "Drums", {   70,   25,   20,   10,   35,   30,   50,    0,    0,   15,    0,    3,    8 } },
        { "444 Bounce", "Drums", {   45,   65,   18,   25,   40,   40,   35,    0,    0,   10,    0,    4,   10 } },
        { "Tape Shells", "Drums", {   60,   20,   25,    8,   30,   28,   45,    0,    1,   40,    0,    6,   18 } },
        { "Transformer Punch", "Drums", {   75,   15,   15,    5,   40,   25,   55,    0,    2,   50,    0,    3,    5 } },
        { "Boom Bap Dust", "Drums", {   55,   12,   48,   18,   28,   22,   40,    0,    1,   35,    0,    0,   40 } },
        { "Trap Hats Snap", "Drums", {   62,   35,   10,   15,   20,   45,   42,    0,    0,   12,    0,    8,    6 } },
        { "808 Evil", "808", {   50,   20,   30,   10,   85,   25,   55,    1,    0,   30,    0,    3,    8 } },
        { "808 Octave Up", "808", {   40,   15,   20,    8,   70,   20,   45,    0,    0,   20,   12,    3,    5 } },
        { "808 Dark Fifth", "808", {   45,   18,   25,   12,   78,   22,   50,    0,    1,   35,   -5,    3,   12 } },
        { "Sub Tape Slam", "808", {   55,   10,   35,    5,   90,   15,   65,    1,    1,   55,    0,    3,   15 } },
        { "Clean Knock 808", "808", {   48,   12,    8,    6,   65,   18,   38,    0,    2,   15,    0,    3,    0 } },
        { "Dark Loop", "Loops", {   40,   30,   55,   35,   50,   45,   40,    0,    1,   30,    0,    1,   30 } },
        { "Sample Flip", "Loops", {   35,   28,   45,   30,   30,   50,   30,    0,    1,   25,    0,    5,   35 } },
        { "Vinyl Memory", "Loops", {   25,   15,   65,   40,   25,   35,   28,    0,    1,   45,    0,    0,   60 } },
        { "Chop Shop", "Loops", {   52,   45,   38,   22,   42,   42,   45,    0,    2,   35,    0,    6,   20 } },
        { "Pluggnb Keys", "Melody", {   25,   25,   20,   70,   30,   65,   25,    0,    0,    8,    0,    4,   15 } },
        { "Bell Choir Wide", "Melody", {   20,   18,   10,   60,   22,   80,   20,    0,    0,    5,    0,    2,   10 } },
        { "Analog Pad Drift", "Melody", {   12,   10,   15,   55,   18,   60,   18,    0,    1,   28,    0,    0,   55 } },
        { "Guitar Glue", "Melody", {   30,    8,   22,   35,   20,   45,   30,    0,    2,   32,    0,    3,   25 } },
        { "Bedroom Beat", "Lo-Fi", {   30,   20,   25,   40,   35,   40,   20,    0,    0,   10,    0,    3,   30 } },
        { "Cassette Deck", "Lo-Fi", {   20,   10,   58,   30,   25,   30,   25,    0,    1,   50,    0,    0,   70 } },
        { "Broken Speaker", "Lo-Fi", {   35,   15,   75,   20,   30,   25,   60,    0,    2,   65,    0,    3,   45 } },
        { "TikTok Snippet", "Modern", {   60,   35,   20,   20,   45,   35,   65,    1,    0,   20,    0,    6,    8 } },
        { "YT Type Beat", "Modern", {   45,   25,   12,   25,   45,   45,   38,    0,    0,   12,    0,    3,   10 } },
        { "Rage Drums", "Rage", {   80,   30,   40,   15,   55,   40,   80,    1,    0,   45,    0,    6,   12 } },
        { "Rage Fifth Sub", "Rage", {   70,   40,   50,   18,   75,   45,   85,    1,    2,   60,    7,    8,   15 } },
        { "Club Slammer", "Modern", {   68,   50,   22,   28,   60,   50,   70,    1,    2,   40,    0,    3,    5 } },
        { "Full Send", "Rage", {   85,   45,   60,   25,   80,   55,   90,    1,    1,   75,    0,    6,   25 } },
        { "808 Pocket", "Hit", {   72,   22,   18,    8,   70,   28,   55,    1,    0,   22,    0,    3,    6 } },
        { "Trap Snap", "Hit", {   68,   40,   15,   12,   35,   48,   48,    1,    0,   18,    0,    6,    8 } },
        { "Indie Kick", "Hit", {   58,   28,   22,   20,   40,   35,   42,    1,    1,   28,    0,    3,   14 } },
        { "Hit Pocket", "Hit", {   65,   30,   20,   14,   48,   38,   50,    1,    2,   25,    0,    3,   10 } },
    };

    // Value i of a row belongs to id i, so both orders must change together.
    return nui::factoryPresets (ids, rows);
}
} // namespace snv::presets

/*
 * Holds the factory presets as a constant table and turns it into the list used by the preset
 * browser and by the processor at start-up. Each row carries bare numbers whose meaning comes only
 * from their position in ids, so the id list and all the rows have to change together.
 */
#include "Presets.h"

#include <array>

namespace caddock::presets
{
namespace
{
// Every factory preset lists these ids, in this order; "duck" is left out,
// so applying one returns it to 0.
constexpr std::array<const char*, 10> ids { "throw", "demon", "width", "phone", "reverse",
                                            "stutter", "space", "decay", "size", "mix" };

// One preset as written in the table: its name, its browser group and its percentages.
struct Row
{
    const char* name;
    const char* tag;
    // Sized from ids, so a row with too many numbers fails to compile. A row with too few does
    // compile, and its missing last values become 0, which would silence mix first.
    std::array<float, ids.size()> values;
};
} // namespace

std::vector<nui::Preset> all()
{
    // Read a row against ids: "Behind You" sets throw 35, demon 10, width 70, phone 0, reverse 40,
    // stutter 0, space 55, decay 60, size 70 and mix 100. That name must also match startUpName,
    // which the processor passes on to choose its first preset.
    static constexpr Row rows[] = {
        { "Just A Tail", "Subtle", { 10, 0, 30, 0, 0, 0, 25, 45, 50, 100 } },
        { "Small Room", "Subtle", { 0, 0, 25, 0, 0, 0, 35, 30, 35, 100 } },
        { "Slap Once", "Subtle", { 22, 0, 35, 0, 8, 0, 20, 35, 45, 100 } },
        { "Behind You", "Space", { 35, 10, 70, 0, 40, 0, 55, 60, 70, 100 } },
        { "Vesko Ghost", "Space", { 45, 25, 65, 15, 55, 0, 60, 70, 75, 100 } },
        { "Bathroom Club", "Space", { 25, 5, 50, 10, 35, 0, 75, 55, 60, 100 } },
        { "Distant Pain", "Space", { 50, 20, 60, 25, 50, 0, 65, 75, 80, 100 } },
        { "Quarter Throw", "Space", { 60, 0, 55, 0, 20, 0, 40, 50, 55, 100 } },
        { "Triplet Chase", "Space", { 55, 8, 62, 0, 25, 15, 45, 55, 60, 100 } },
        { "Cathedral Pad", "Ambient", { 15, 0, 75, 0, 30, 0, 80, 92, 95, 100 } },
        { "Shimmer Wash", "Ambient", { 20, 0, 85, 0, 45, 0, 85, 85, 88, 100 } },
        { "Frozen Lake", "Ambient", { 8, 0, 70, 0, 60, 0, 90, 100, 100, 100 } },
        { "Keys Expensive", "Ambient", { 12, 0, 68, 0, 15, 0, 60, 65, 72, 100 } },
        { "Left Ear Lie", "Width", { 25, 0, 90, 0, 20, 0, 30, 45, 55, 100 } },
        { "Crowd Chant", "Width", { 30, 0, 80, 0, 15, 0, 40, 50, 60, 100 } },
        { "Stadium Gang", "Width", { 40, 12, 95, 0, 30, 0, 55, 62, 78, 100 } },
        { "Basement Demon", "Demon", { 20, 70, 40, 20, 30, 0, 45, 55, 60, 100 } },
        { "Villain Layer", "Demon", { 30, 55, 55, 10, 35, 25, 45, 58, 62, 100 } },
        { "Caddock Hell", "Demon", { 55, 60, 70, 30, 60, 40, 70, 72, 78, 100 } },
        { "Undertaker", "Demon", { 15, 85, 35, 15, 45, 0, 55, 80, 70, 100 } },
        { "Whisper Track", "Lo-Fi", { 20, 0, 45, 70, 25, 0, 35, 45, 50, 100 } },
        { "Walkie Talkie", "Lo-Fi", { 35, 8, 30, 85, 10, 20, 25, 35, 40, 100 } },
        { "Answer Machine", "Lo-Fi", { 18, 0, 25, 90, 30, 0, 45, 50, 45, 100 } },
        { "Chop Gate", "Glitch", { 30, 0, 55, 0, 15, 65, 30, 40, 50, 100 } },
        { "Sixteenth Slice", "Glitch", { 45, 15, 60, 12, 20, 80, 35, 45, 52, 100 } },
        { "Glitch Ghost", "Glitch", { 50, 35, 72, 20, 55, 55, 60, 68, 74, 100 } },
        { "Inhale", "Reverse", { 15, 0, 50, 0, 75, 0, 50, 60, 65, 100 } },
        { "Seance", "Reverse", { 25, 40, 58, 10, 85, 0, 65, 78, 80, 100 } },
        { "Rewind Hook", "Reverse", { 40, 5, 65, 0, 65, 30, 45, 55, 62, 100 } },
    };

    return nui::factoryPresets (ids, rows);
}
} // namespace caddock::presets

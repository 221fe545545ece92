/*
 * Holds the factory presets as a table and turns it into the list that the editor is given and the
 * processor takes its start-up sound from. Each row has a name, a tag and one value per entry of
 * ids, and all() has the two paired up. One preset is then extended with a key, which the shared
 * columns do not carry.
 */
#include "Presets.h"

#include <algorithm>
#include <array>

namespace omb::presets
{
namespace
{
// Every factory preset lists these ids, in this order ("Ombrel Classic" adds
// "key" after "scale"). Key, degree switches and utilities are left out, so
// applying one returns the key to C and every degree on.
constexpr std::array<const char*, 12> ids { "correct", "rspeed", "humanize", "scale", "flavor", "formant",
                                            "robot", "double", "width", "smooth", "mix", "feel" };

// The array takes its size from ids, so a row with too many numbers does not compile. One with too
// few does compile and is filled up with zeros, so a new id needs a number in the same column of
// every row.
struct Row
{
    const char* name;
    const char* tag;
    std::array<float, ids.size()> values;
};
} // namespace

std::vector<nui::Preset> all()
{
    // Read a row against ids: "Ombrel Classic" has correct 75, rspeed 90, humanize 15 and scale 2,
    // which is Minor in the editor's selector. No row uses 3, the Custom scale, whose notes these
    // presets do not list.
    static constexpr Row rows[] = {
        { "Invisible Touch", "Subtle",    {  35,  35,  80, 0,  5, 50,  0, 10, 20, 60, 100,  5 } },
        { "Gentle Center", "Subtle",      {  45,  45,  65, 0, 10, 50,  0, 15, 25, 55, 100,  8 } },
        { "Warm Assist", "Subtle",        {  50,  50,  55, 1, 12, 50,  0, 20, 28, 58,  95, 15 } },
        { "Natural Tune", "Tuned",        {  60,  55,  65, 1, 15, 50,  0, 20, 30, 55, 100,  0 } },
        { "Clean Tune", "Clean",          {  55,  60,  45, 0, 25, 50,  0, 30, 35, 55,  90,  0 } },
        { "Session Singer", "Clean",      {  65,  48,  70, 1,  8, 50,  0, 12, 22, 62, 100,  0 } },
        { "Choir Straight", "Clean",      {  70,  52,  50, 1, 10, 48,  0, 40, 55, 58, 100,  5 } },
        { "Ombrel Classic", "Tuned",      {  75,  90,  15, 2, 45, 52,  8, 45, 55, 45, 100, 10 } },
        { "Melodic Snap", "Tuned",        {  82,  85,  25, 2, 35, 50,  5, 35, 45, 48, 100,  8 } },
        { "Major Shine", "Tuned",         {  78,  80,  30, 1, 40, 55,  6, 40, 50, 50, 100,  6 } },
        { "Late Night Slide", "Tuned",    {  68,  65,  40, 2, 55, 46, 12, 38, 48, 52, 100, 25 } },
        { "Rage Tune", "Rage",            {  90, 100,   0, 2, 70, 55, 20, 40, 45, 25, 100, 10 } },
        { "Overtuned", "Glass",           {  95, 100,   0, 0, 65, 55, 15, 50, 50, 40, 100,  0 } },
        { "Hyperpop Edge", "Glass",       { 100, 100,   0, 1, 85, 70, 25, 55, 65, 20, 100,  5 } },
        { "Snap Chromatic", "Rage",       {  92,  95,   5, 0, 60, 52, 18, 42, 40, 30, 100, 12 } },
        { "Pluggnb Glass", "Glass",       {  40,  70,  30, 2, 80, 65, 10, 50, 70, 45, 100,  8 } },
        { "Crystal Hook", "Glass",        {  55,  75,  20, 1, 72, 60,  8, 48, 62, 42, 100,  5 } },
        { "Icy Caddock", "Glass",         {  60,  88,  10, 2, 78, 68, 14, 58, 75, 35, 100, 10 } },
        { "Sad Robot", "Robot",           {  30,  60,  20, 0, 30, 40, 55, 30, 40, 50, 100, 20 } },
        { "Alien Hook", "Robot",          {  45,  72,  15, 0, 50, 75, 35, 45, 60, 35, 100, 15 } },
        { "Dead Phone", "Lo-Fi",          {  25,  55,  25, 0, 20, 45, 60, 25, 30, 60, 100, 35 } },
        { "Chrome Choir", "Robot",        {  70,  85,  10, 1, 45, 58, 45, 65, 70, 40, 100,  8 } },
        { "Pain Layer", "Double",         {  35,  60,  35, 2, 45, 48, 10, 70, 75, 45, 100, 18 } },
        { "Wide Stack", "Double",         {  55,  70,  25, 1, 38, 52,  5, 80, 85, 48, 100, 10 } },
        { "Ghost Harmony", "Double",      {  48,  62,  40, 2, 52, 44, 15, 62, 68, 52,  95, 22 } },
        { "Main Character", "General",    {  50,  75,  30, 2, 55, 55, 12, 55, 60, 45, 100, 10 } },
        { "Vintage Tape Vox", "General",  {  58,  58,  45, 1, 28, 47,  4, 32, 38, 58, 100, 55 } },
        { "Memory Lane", "General",       {  42,  50,  55, 2, 35, 46,  8, 28, 35, 62,  92, 70 } },
    };

    auto list = nui::factoryPresets (ids, rows);
    for (auto& p : list)
        if (p.name == "Ombrel Classic")
        {
            // Without a scale entry find_if returns end(), and the key is appended there, since
            // stepping past end() is invalid. Otherwise it goes right behind scale, the fourth id,
            // and becomes the fifth value. Inserting does not disturb the loop, which walks the
            // list and not p.values.
            const auto scale = std::find_if (p.values.begin(), p.values.end(), [] (const auto& v) { return v.id == "scale"; });
            p.values.insert (scale == p.values.end() ? scale : scale + 1, { "key", 0.0f });
        }
    return list;
}
} // namespace omb::presets

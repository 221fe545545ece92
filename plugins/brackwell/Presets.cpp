/*
 * Holds the factory presets as a compact table and expands it into the preset list used by the
 * processor and the editor. One shared id list gives the columns their meaning, and each row
 * supplies a name, a tag and one value per id. Values are matched to ids by position alone, so a
 * change to the id list has to be made in every row as well.
 */
#include "Presets.h"

#include <array>

namespace bkw::presets
{
namespace
{
// Every factory preset lists these ids, in this order. "level" and the
// utility parameters are left out, so applying one resets "level" to its
// default and leaves monitoring, comparison and output alone.
constexpr std::array<const char*, 14> ids { "mode", "target", "fix", "room", "nr", "declick", "declip",
                                            "hum", "boxy", "harsh", "body", "air", "width", "cell" };

// The array takes its size from ids. A row with too many values does not compile, but one with too
// few does, and its last columns become 0.
struct Row
{
    const char* name;
    const char* tag;
    // Plain values: choices by index, switches as 0 or 1, the rest in percent. "Car Vocal" starts
    // 4, 0, 60, 55, 30, which means mode "Car Recording", target "Off", fix 60 %, room 55 % and
    // denoise 30 %.
    std::array<float, ids.size()> values;
};
} // namespace

// The processor picks its start-up preset from this list by name, so renaming a row can affect
// what a new instance loads.
std::vector<nui::Preset> all()
{
    // Static storage keeps the rows alive after the function returns. The "FX" rows are the ones
    // with 1 in the last column, "cell"; because the others state 0 there, applying one of them
    // after an FX preset switches the phone effect off again.
    static constexpr Row rows[] = {
        { "Light Rinse", "Subtle", {    0,    0,   25,   15,   10,    0,    0,    0,   15,   15,   20,   25,   10,    0 } },
        { "Tone Only", "Subtle", {    2,    0,   30,    0,    0,    0,    0,    0,   25,   20,   30,   35,   15,    0 } },
        { "Quiet Cleanup", "Subtle", {    3,    0,   35,   25,   30,   10,    0,   20,   20,   20,   25,   30,   10,    0 } },
        { "iPhone Rescue", "Phone", {    0,    1,   70,   35,   35,   20,   15,    0,   45,   45,   45,   55,   25,    0 } },
        { "AirPods Save", "Phone", {    1,    1,   75,   40,   45,   25,   10,    0,   55,   50,   55,   60,   20,    0 } },
        { "Voice Memo Gold", "Phone", {    0,    2,   65,   30,   40,   15,   25,    0,   40,   40,   50,   45,   15,    0 } },
        { "Discord Talk", "Phone", {    8,    2,   72,   35,   50,   30,   20,    0,   55,   55,   50,   45,   15,    0 } },
        { "Speakerphone SOS", "Phone", {    1,    1,   85,   60,   55,   25,   35,   15,   65,   55,   60,   50,   10,    0 } },
        { "Cheap USB Fix", "Mic", {    2,    2,   65,   30,   30,   15,   10,   25,   40,   40,   40,   50,   25,    0 } },
        { "Laptop Cleanup", "Mic", {    3,    1,   68,   45,   45,   20,   15,   30,   50,   45,   50,   55,   20,    0 } },
        { "Podcast Warm", "Mic", {    2,    2,   55,   30,   25,   10,    5,   20,   35,   35,   55,   45,   20,    0 } },
        { "Gamer Headset", "Mic", {    8,    1,   70,   25,   55,   20,   15,   10,   60,   50,   45,   50,   15,    0 } },
        { "Camera Mic Fix", "Mic", {    4,    1,   66,   40,   40,   15,   10,   15,   45,   42,   48,   52,   20,    0 } },
        { "Car Vocal", "Room", {    4,    0,   60,   55,   30,   10,   10,    0,   45,   40,   45,   45,   20,    0 } },
        { "Closet Booth", "Room", {    5,    1,   62,   50,   25,   10,    5,    0,   40,   40,   45,   55,   25,    0 } },
        { "Echo Room Tame", "Room", {    6,    0,   66,   65,   30,   10,    5,   10,   45,   45,   40,   45,   15,    0 } },
        { "Bathroom Vox", "Room", {    7,    1,   64,   60,   35,   15,   10,    0,   50,   45,   45,   50,   20,    0 } },
        { "Kitchen Demo", "Room", {    6,    2,   58,   55,   40,   20,   10,   25,   42,   40,   42,   48,   18,    0 } },
        { "De-Noise Deep", "Repair", {    3,    0,   45,   30,   80,   30,   20,   40,   25,   30,   30,   35,   10,    0 } },
        { "Click Surgeon", "Repair", {    2,    0,   40,   15,   25,   85,   30,   10,   20,   25,   25,   30,   10,    0 } },
        { "Un-Clip Me", "Repair", {    0,    0,   50,   20,   30,   40,   90,    0,   30,   45,   35,   30,   10,    0 } },
        { "Hum Exterminator", "Repair", {    2,    0,   42,   20,   35,   10,    5,   95,   25,   25,   30,   35,   10,    0 } },
        { "Full Restoration", "Repair", {    3,    1,   75,   50,   65,   55,   50,   55,   45,   45,   45,   50,   15,    0 } },
        { "Old Cell Call", "FX", {    0,    0,   20,   20,    0,    0,    0,    0,   10,   20,   30,   10,    0,    1 } },
        { "Voicemail Verse", "FX", {    8,    0,   30,   30,   15,    0,    0,    0,   20,   25,   25,   15,    0,    1 } },
        { "Operator Skit", "FX", {    0,    0,   15,   10,    0,    0,    0,   30,    5,   10,   20,    5,    0,    1 } },
    };

    // Rows and ids go in together, since a row's numbers mean nothing without the id order.
    return nui::factoryPresets (ids, rows);
}
} // namespace bkw::presets

/*
 * Builds the instrument's built-in sounds as a list of named, tagged sets of parameter ids and
 * values. A private helper turns each literal table into one preset, and the public function
 * appends the results in a fixed order, with presets of the same tag next to each other. No state
 * is kept between calls and nothing is applied to the engine here; the values only travel out with
 * the list. A preset holds just the ids it names, so an effect it does not use is left out, not
 * listed as off.
 */
#include "Presets.h"

namespace zorbel::presets
{
namespace
{
// Copies the ids and values in the order written, without checking an id, clamping a value or
// filling in defaults. A misspelled id therefore compiles and travels on unchanged, so compare new
// ids with the parameter tree by hand.
nui::Preset make (const char* name, const char* tag, std::initializer_list<nui::PresetValue> values)
{
    nui::Preset p;
    p.name = name;
    p.tag = tag;
    // Set here and not by the caller, so no entry of the list can be added without it.
    p.isFactory = true;
    // The array behind an initializer_list lives only until the calling expression ends, so the
    // preset needs its own copy of the elements.
    p.values.assign (values.begin(), values.end());
    return p;
}
} // namespace

// The tables follow the engine value: 0 goes with the a and b oscillator ids, 1 with the pk ids
// and 2 with the hm ids. Table numbers stay within 0 to 4 of the processor's six slots; slot 5 is
// the one setCapturedTable can replace, so no built-in sound depends on a capture.
std::vector<nui::Preset> all()
{
    std::vector<nui::Preset> list;
    // Matches the number of push_back calls below, so the vector allocates once. One more preset
    // would still work, at the price of a reallocation, but this number and the count in the
    // header should move with it.
    list.reserve (28);

    list.push_back (make ("First Light", "Subtle",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 6 }, { "aUni", 1 }, { "aLevel", 70 }, { "bOn", 0 },
          { "cutoff", 9000 }, { "res", 8 }, { "env1A", 6 }, { "env1D", 300 }, { "env1S", 75 }, { "env1R", 220 },
          { "rvbOn", 1 }, { "rvbSize", 40 }, { "rvbMix", 14 } }));
    list.push_back (make ("Soft Keys", "Subtle",
        { { "engine", 0 }, { "aTable", 3 }, { "aPos", 22 }, { "aUni", 2 }, { "aDetune", 10 }, { "aLevel", 72 },
          { "bOn", 0 }, { "cutoff", 5200 }, { "res", 6 }, { "env1A", 4 }, { "env1D", 600 }, { "env1S", 55 },
          { "env1R", 380 }, { "choOn", 1 }, { "choMix", 22 }, { "rvbOn", 1 }, { "rvbMix", 16 } }));
    // The env2 values come together with fltEnv, here 18; Digital Kalimba is the only other preset
    // that sets either. Keep the two together when editing.
    list.push_back (make ("Warm Pad Intro", "Subtle",
        { { "engine", 0 }, { "aTable", 2 }, { "aPos", 15 }, { "aUni", 4 }, { "aDetune", 16 }, { "aWidth", 70 },
          { "aLevel", 66 }, { "bOn", 0 }, { "cutoff", 2600 }, { "res", 4 }, { "fltEnv", 18 }, { "env1A", 320 },
          { "env1D", 900 }, { "env1S", 80 }, { "env1R", 900 }, { "env2A", 500 }, { "env2D", 1500 }, { "env2S", 40 },
          { "env2R", 800 }, { "rvbOn", 1 }, { "rvbSize", 70 }, { "rvbMix", 26 } }));
    // Sets poly and glide as a pair, as 808 Cousin and Solar Lead do; no other preset lists either
    // id.
    list.push_back (make ("Round Sub", "Bass",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 0 }, { "aOct", -1 }, { "aUni", 1 }, { "aLevel", 85 },
          { "bOn", 0 }, { "subLevel", 60 }, { "subOct", 0 }, { "cutoff", 900 }, { "res", 10 }, { "poly", 1 },
          { "glide", 55 }, { "env1A", 2 }, { "env1D", 260 }, { "env1S", 85 }, { "env1R", 120 } }));
    // Both oscillators read table 0 at neighbouring positions (52 and 50) with the same octave
    // value, so bFine 18 is what sets B's pitch apart from A's. At 0 the two would nearly double
    // each other instead of beating.
    list.push_back (make ("Growl Reese", "Bass",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 52 }, { "aOct", -1 }, { "aUni", 6 }, { "aDetune", 34 },
          { "aWidth", 45 }, { "aLevel", 78 }, { "bOn", 1 }, { "bTable", 0 }, { "bPos", 50 }, { "bOct", -1 },
          { "bFine", 18 }, { "bLevel", 55 }, { "cutoff", 700 }, { "res", 22 }, { "fltMode", 1 }, { "fltDrive", 30 },
          { "dstOn", 1 }, { "dstDrive", 30 }, { "dstChar", 1 }, { "widOn", 1 }, { "widAmt", 20 }, { "env1A", 2 },
          { "env1D", 400 }, { "env1S", 90 }, { "env1R", 150 } }));
    // The sustain value is 0, so env1D 2600 shapes the note's fade, unlike Round Sub, which
    // sustains at 85.
    list.push_back (make ("808 Cousin", "Bass",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 2 }, { "aOct", -2 }, { "aLevel", 88 }, { "bOn", 0 },
          { "subLevel", 40 }, { "subOct", 0 }, { "poly", 1 }, { "glide", 80 }, { "cutoff", 520 }, { "dstOn", 1 },
          { "dstDrive", 26 }, { "dstChar", 0 }, { "env1A", 1 }, { "env1D", 2600 }, { "env1S", 0 }, { "env1R", 240 } }));
    // The name must stay identical to startUpName in the header, which picks the sound of a new
    // instance by this text. Renaming one without the other breaks the match.
    list.push_back (make ("Solar Lead", "Lead",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 48 }, { "aUni", 5 }, { "aDetune", 24 }, { "aWidth", 60 },
          { "aLevel", 76 }, { "bOn", 0 }, { "cutoff", 6800 }, { "res", 14 }, { "poly", 2 }, { "glide", 45 },
          { "dlyOn", 1 }, { "dlySync", 3 }, { "dlyFb", 30 }, { "dlyMix", 22 }, { "env1A", 2 }, { "env1D", 280 },
          { "env1S", 78 }, { "env1R", 160 } }));
    // aWarp is a selector and aWarpAmt its amount. The presets use selector values 1 to 4, so
    // renumbering the choices would change these sounds without any compile error.
    list.push_back (make ("Sync Scream", "Lead",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 44 }, { "aWarp", 1 }, { "aWarpAmt", 55 }, { "aUni", 3 },
          { "aDetune", 18 }, { "aLevel", 74 }, { "bOn", 0 }, { "cutoff", 8200 }, { "res", 18 }, { "fltDrive", 22 },
          { "dstOn", 1 }, { "dstDrive", 24 }, { "dstChar", 0 }, { "env1A", 1 }, { "env1D", 200 }, { "env1S", 82 },
          { "env1R", 120 } }));
    list.push_back (make ("Glass Whistle", "Lead",
        { { "engine", 0 }, { "aTable", 4 }, { "aPos", 30 }, { "aOct", 1 }, { "aUni", 2 }, { "aDetune", 8 },
          { "aLevel", 48 }, { "bOn", 0 }, { "cutoff", 12000 }, { "res", 10 }, { "rvbOn", 1 }, { "rvbSize", 60 },
          { "rvbShim", 35 }, { "rvbMix", 24 }, { "env1A", 8 }, { "env1D", 350 }, { "env1S", 70 }, { "env1R", 300 } }));
    list.push_back (make ("Vapor Choir", "Pad",
        { { "engine", 0 }, { "aTable", 3 }, { "aPos", 70 }, { "aUni", 7 }, { "aDetune", 22 }, { "aWidth", 85 },
          { "aLevel", 64 }, { "bOn", 1 }, { "bTable", 2 }, { "bPos", 30 }, { "bOct", 1 }, { "bLevel", 30 },
          { "cutoff", 3400 }, { "res", 6 }, { "choOn", 1 }, { "choMix", 30 }, { "rvbOn", 1 }, { "rvbSize", 82 },
          { "rvbMix", 34 }, { "env1A", 600 }, { "env1D", 1200 }, { "env1S", 85 }, { "env1R", 1400 } }));
    // noiseColor is negative here, as aOct and bOct are elsewhere, so preset values must not be
    // assumed to start at zero.
    list.push_back (make ("Tape Ghost", "Pad",
        { { "engine", 0 }, { "aTable", 2 }, { "aPos", 40 }, { "aUni", 4 }, { "aDetune", 14 }, { "aLevel", 62 },
          { "bOn", 0 }, { "noiseLevel", 8 }, { "noiseColor", -40 }, { "cutoff", 2100 }, { "dstOn", 1 },
          { "dstDrive", 18 }, { "dstChar", 1 }, { "rvbOn", 1 }, { "rvbSize", 75 }, { "rvbMix", 30 }, { "env1A", 400 },
          { "env1D", 1000 }, { "env1S", 78 }, { "env1R", 1200 } }));
    // Holds the highest rvbShim of the three presets that set it: 60, against 35 in Glass Whistle
    // and 25 in Haunted Hall.
    list.push_back (make ("Shimmer Field", "Pad",
        { { "engine", 0 }, { "aTable", 1 }, { "aPos", 12 }, { "aUni", 6 }, { "aDetune", 20 }, { "aWidth", 90 },
          { "aLevel", 27 }, { "bOn", 0 }, { "cutoff", 5200 }, { "rvbOn", 1 }, { "rvbSize", 88 }, { "rvbShim", 60 },
          { "rvbMix", 40 }, { "widOn", 1 }, { "widAmt", 30 }, { "env1A", 800 }, { "env1D", 1500 }, { "env1S", 88 },
          { "env1R", 2000 } }));
    // Both envelopes have sustain 0, and env2D 240 is shorter than env1D 420, so the second
    // envelope finishes falling before the first.
    list.push_back (make ("Digital Kalimba", "Pluck",
        { { "engine", 0 }, { "aTable", 4 }, { "aPos", 18 }, { "aUni", 1 }, { "aLevel", 76 }, { "bOn", 0 },
          { "cutoff", 7600 }, { "fltEnv", 32 }, { "env1A", 1 }, { "env1D", 420 }, { "env1S", 0 }, { "env1R", 260 },
          { "env2A", 1 }, { "env2D", 240 }, { "env2S", 0 }, { "env2R", 200 }, { "dlyOn", 1 }, { "dlySync", 6 },
          { "dlyFb", 25 }, { "dlyMix", 18 } }));
    list.push_back (make ("Bell Cycle", "Pluck",
        { { "engine", 0 }, { "aTable", 4 }, { "aPos", 62 }, { "aWarp", 4 }, { "aWarpAmt", 30 }, { "aLevel", 51 },
          { "bOn", 1 }, { "bTable", 4 }, { "bPos", 20 }, { "bOct", 1 }, { "bSemi", 7 }, { "bLevel", 19 },
          { "cutoff", 9000 }, { "env1A", 1 }, { "env1D", 900 }, { "env1S", 0 }, { "env1R", 500 }, { "rvbOn", 1 },
          { "rvbSize", 55 }, { "rvbMix", 22 } }));
    // The four guitars use pkWood 0, 2, 1 and 3 in list order, one value each. pkMute is written
    // out as 0 here, while Nylon Warm and Rosewood Ring leave it out.
    list.push_back (make ("Parlor Guitar", "Guitar",
        { { "engine", 1 }, { "pkPos", 28 }, { "pkHard", 55 }, { "pkDamp", 32 }, { "pkBody", 45 }, { "pkWood", 0 },
          { "pkMute", 0 }, { "pkStrum", 14 }, { "cutoff", 20000 }, { "env1A", 1 }, { "env1D", 3000 }, { "env1S", 100 },
          { "env1R", 260 }, { "rvbOn", 1 }, { "rvbSize", 35 }, { "rvbMix", 12 } }));
    list.push_back (make ("Nylon Warm", "Guitar",
        { { "engine", 1 }, { "pkPos", 42 }, { "pkHard", 25 }, { "pkDamp", 45 }, { "pkBody", 62 }, { "pkWood", 2 },
          { "pkStrum", 18 }, { "cutoff", 8200 }, { "env1A", 1 }, { "env1D", 3000 }, { "env1S", 100 }, { "env1R", 300 },
          { "rvbOn", 1 }, { "rvbSize", 42 }, { "rvbMix", 15 } }));
    list.push_back (make ("Muted Chug", "Guitar",
        { { "engine", 1 }, { "pkPos", 12 }, { "pkHard", 80 }, { "pkDamp", 55 }, { "pkBody", 30 }, { "pkWood", 1 },
          { "pkMute", 70 }, { "pkStrum", 6 }, { "dstOn", 1 }, { "dstDrive", 46 }, { "dstChar", 0 }, { "cutoff", 5600 },
          { "env1A", 1 }, { "env1D", 1500 }, { "env1S", 100 }, { "env1R", 120 } }));
    list.push_back (make ("Rosewood Ring", "Guitar",
        { { "engine", 1 }, { "pkPos", 34 }, { "pkHard", 62 }, { "pkDamp", 18 }, { "pkBody", 72 }, { "pkWood", 3 },
          { "pkStrum", 22 }, { "cutoff", 20000 }, { "env1A", 1 }, { "env1D", 4000 }, { "env1S", 100 }, { "env1R", 400 },
          { "choOn", 1 }, { "choMix", 14 }, { "rvbOn", 1 }, { "rvbSize", 55 }, { "rvbMix", 18 } }));
    // Like the guitars, the pianos hold env1S at 100, so the decay stage has no lower level to
    // fall to and env1D has little to shape.
    list.push_back (make ("Studio Grand", "Piano",
        { { "engine", 2 }, { "hmHard", 55 }, { "hmDetune", 28 }, { "hmInharm", 35 }, { "hmBoard", 65 }, { "hmSym", 30 },
          { "cutoff", 20000 }, { "env1A", 1 }, { "env1D", 5000 }, { "env1S", 100 }, { "env1R", 350 }, { "rvbOn", 1 },
          { "rvbSize", 45 }, { "rvbMix", 14 } }));
    // The only preset that sets hmUna; Haunted Hall is likewise the only one that sets hmPedal.
    list.push_back (make ("Felt Upright", "Piano",
        { { "engine", 2 }, { "hmHard", 22 }, { "hmDetune", 42 }, { "hmInharm", 45 }, { "hmBoard", 45 }, { "hmSym", 40 },
          { "hmUna", 1 }, { "cutoff", 6800 }, { "env1A", 1 }, { "env1D", 4000 }, { "env1S", 100 }, { "env1R", 500 },
          { "rvbOn", 1 }, { "rvbSize", 52 }, { "rvbMix", 20 } }));
    list.push_back (make ("Tack Attack", "Piano",
        { { "engine", 2 }, { "hmHard", 88 }, { "hmDetune", 55 }, { "hmInharm", 60 }, { "hmBoard", 38 }, { "hmSym", 20 },
          { "cutoff", 20000 }, { "env1A", 1 }, { "env1D", 3000 }, { "env1S", 100 }, { "env1R", 200 }, { "cmpOn", 1 },
          { "cmpAmt", 30 } }));
    list.push_back (make ("Haunted Hall", "Piano",
        { { "engine", 2 }, { "hmHard", 35 }, { "hmDetune", 65 }, { "hmInharm", 70 }, { "hmBoard", 80 }, { "hmSym", 60 },
          { "hmPedal", 1 }, { "cutoff", 9000 }, { "env1A", 1 }, { "env1D", 6000 }, { "env1S", 100 }, { "env1R", 900 },
          { "rvbOn", 1 }, { "rvbSize", 85 }, { "rvbShim", 25 }, { "rvbMix", 32 } }));
    // Contains the one fractional value in the list, lfo1Rate 0.35, so preset values cannot be
    // stored as integers.
    list.push_back (make ("PWM Drift", "Motion",
        { { "engine", 0 }, { "aTable", 1 }, { "aPos", 26 }, { "aWarp", 3 }, { "aWarpAmt", 45 }, { "aUni", 3 },
          { "aDetune", 15 }, { "aLevel", 72 }, { "bOn", 0 }, { "cutoff", 4800 }, { "mod1Src", 5 }, { "mod1Dst", 6 },
          { "mod1Amt", 35 }, { "lfo1Rate", 0.35f }, { "env1A", 90 }, { "env1D", 700 }, { "env1S", 72 },
          { "env1R", 600 } }));
    // Uses the same mod1Src as PWM Drift, 5, but sends it to destination 8 instead of 6 and sets
    // lfo1Sync where that preset sets lfo1Rate.
    list.push_back (make ("Wobble Bed", "Motion",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 55 }, { "aOct", -1 }, { "aUni", 4 }, { "aDetune", 20 },
          { "aLevel", 74 }, { "bOn", 0 }, { "cutoff", 1400 }, { "res", 28 }, { "fltMode", 1 }, { "mod1Src", 5 },
          { "mod1Dst", 8 }, { "mod1Amt", 45 }, { "lfo1Sync", 4 }, { "env1A", 4 }, { "env1D", 500 }, { "env1S", 88 },
          { "env1R", 200 } }));
    // Sources and destinations are plain numbers, so reordering the choices behind them would
    // redirect the modulation in all three presets that use mod1.
    list.push_back (make ("Vox Talkbox", "Motion",
        { { "engine", 0 }, { "aTable", 3 }, { "aPos", 10 }, { "aUni", 2 }, { "aDetune", 10 }, { "aLevel", 74 },
          { "bOn", 0 }, { "cutoff", 20000 }, { "mod1Src", 1 }, { "mod1Dst", 1 }, { "mod1Amt", 60 }, { "env1A", 6 },
          { "env1D", 420 }, { "env1S", 70 }, { "env1R", 240 } }));
    // bOn 1 with bLevel 0 is not the same state as bOn 0: B stays switched on, with its table,
    // position and pitch set, but is given no level.
    list.push_back (make ("FM Bellhouse", "Motion",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 4 }, { "aWarp", 4 }, { "aWarpAmt", 62 }, { "aLevel", 70 },
          { "bOn", 1 }, { "bTable", 4 }, { "bPos", 45 }, { "bSemi", 5 }, { "bLevel", 0 }, { "cutoff", 11000 },
          { "env1A", 1 }, { "env1D", 1100 }, { "env1S", 10 }, { "env1R", 600 }, { "dlyOn", 1 }, { "dlySync", 4 },
          { "dlyMix", 20 } }));
    // The levels are low for a stack of eight and a second oscillator: 22 + 11 + 7 = 40 in total,
    // less than aLevel alone in most wavetable presets. Adjust them together.
    list.push_back (make ("Anthem Saw Wall", "Big",
        { { "engine", 0 }, { "aTable", 0 }, { "aPos", 50 }, { "aUni", 8 }, { "aDetune", 32 }, { "aWidth", 95 },
          { "aLevel", 22 }, { "bOn", 1 }, { "bTable", 1 }, { "bPos", 8 }, { "bOct", -1 }, { "bLevel", 11 },
          { "subLevel", 7 }, { "cutoff", 9000 }, { "res", 8 }, { "dstOn", 1 }, { "dstDrive", 22 }, { "dstChar", 2 },
          { "widOn", 1 }, { "widAmt", 35 }, { "cmpOn", 1 }, { "cmpAmt", 70 }, { "env1A", 3 }, { "env1D", 380 },
          { "env1S", 85 }, { "env1R", 220 } }));
    // Carries the list's highest aWarpAmt (70) and dstDrive (55), and is the only preset with
    // dstChar 3.
    list.push_back (make ("Fold Rage", "Big",
        { { "engine", 0 }, { "aTable", 2 }, { "aPos", 85 }, { "aWarp", 2 }, { "aWarpAmt", 70 }, { "aUni", 5 },
          { "aDetune", 26 }, { "aLevel", 76 }, { "bOn", 0 }, { "cutoff", 5600 }, { "res", 20 }, { "fltDrive", 40 },
          { "dstOn", 1 }, { "dstDrive", 55 }, { "dstChar", 3 }, { "env1A", 1 }, { "env1D", 300 }, { "env1S", 80 },
          { "env1R", 140 } }));
    // Returned by value, so a caller may sort, edit or extend its list without changing what the
    // next call gives.
    return list;
}
} // namespace zorbel::presets

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The instrument's 151 host parameters, declared once. Each row is
// (id, host name, kind); the id is also the name of the engine's slot, so the
// layout and the parameter block are built from the same rows and cannot
// drift apart. The kinds (percent, time, choice...) are defined with the
// layout in Parameters.cpp.
#define ZORBEL_OSC_PARAMETERS(X, o, O, on, level) \
    X(o##On, "Osc " O " On", toggle (on)) \
    X(o##Table, "Osc " O " Table", choice (tableList, 0)) \
    X(o##Pos, "Osc " O " Position", percent (0.0f)) \
    X(o##Warp, "Osc " O " Warp", choice (warpList, 0)) \
    X(o##WarpAmt, "Osc " O " Warp Amt", percent (0.0f)) \
    X(o##Oct, "Osc " O " Octave", integer (-3, 3, 0)) \
    X(o##Semi, "Osc " O " Semi", integer (-12, 12, 0)) \
    X(o##Fine, "Osc " O " Fine", linear (-100.0f, 100.0f, 1.0f, "ct", 0.0f)) \
    X(o##Level, "Osc " O " Level", percent (level)) \
    X(o##Pan, "Osc " O " Pan", bipolar()) \
    X(o##Uni, "Osc " O " Unison", integer (1, 8, 1)) \
    X(o##Detune, "Osc " O " Detune", percent (20.0f)) \
    X(o##Width, "Osc " O " Uni Width", percent (60.0f))

#define ZORBEL_ENV_PARAMETERS(X, n, a, d, s, r) \
    X(env##n##A, "Env " #n " Attack", timeMs (0.1f, 5000.0f, a)) \
    X(env##n##D, "Env " #n " Decay", timeMs (1.0f, 8000.0f, d)) \
    X(env##n##S, "Env " #n " Sustain", percent (s)) \
    X(env##n##R, "Env " #n " Release", timeMs (1.0f, 8000.0f, r))

#define ZORBEL_LFO_PARAMETERS(X, n) \
    X(lfo##n##Rate, "LFO " #n " Rate", skewed (0.01f, 20.0f, 0.001f, 0.26695895f, "Hz", 1.0f)) \
    X(lfo##n##Sync, "LFO " #n " Sync", choice (lfoSyncList, 0)) \
    X(lfo##n##Shape, "LFO " #n " Shape", choice (lfoShapeList, 0))

#define ZORBEL_MOD_PARAMETERS(X, n) \
    X(mod##n##Src, "Mod " #n " Source", choice (modSourceList, 0)) \
    X(mod##n##Dst, "Mod " #n " Dest", choice (modDestinationList, 0)) \
    X(mod##n##Amt, "Mod " #n " Amount", bipolar())

// X: parameters with an engine slot; VIEW: "simple", which only the editor reads.
#define ZORBEL_PARAMETERS(X, VIEW) \
    X(outGain, "Output", linear (-24.0f, 24.0f, 0.1f, "dB", 0.0f)) \
    X(bypass, "Bypass", toggle (false)) \
    X(match, "Match", toggle (false)) \
    X(hq, "HQ", toggle (true)) \
    VIEW(simple, "Simple", toggle (true)) \
    X(engine, "Engine", choice (engineList, 0)) \
    X(poly, "Voice Mode", choice (polyList, 0)) \
    X(glide, "Glide", timeMs (0.0f, 500.0f, 40.0f)) \
    X(macro1, "Macro 1", percent (0.0f)) \
    X(macro2, "Macro 2", percent (0.0f)) \
    ZORBEL_OSC_PARAMETERS (X, a, "A", true, 80.0f) \
    ZORBEL_OSC_PARAMETERS (X, b, "B", false, 60.0f) \
    X(subLevel, "Sub Level", percent (0.0f)) \
    X(subOct, "Sub Octave", choice (subOctaveList, 0)) \
    X(subShape, "Sub Shape", choice (subShapeList, 0)) \
    X(noiseLevel, "Noise Level", percent (0.0f)) \
    X(noiseColor, "Noise Color", bipolar()) \
    X(fltMode, "Filter", choice (filterList, 0)) \
    X(cutoff, "Cutoff", skewed (20.0f, 20000.0f, 0.1f, 0.22198006f, "Hz", 20000.0f)) \
    X(res, "Resonance", percent (10.0f)) \
    X(fltDrive, "Flt Drive", percent (0.0f)) \
    X(fltEnv, "Flt Env", bipolar()) \
    X(fltKey, "Flt Keytrk", percent (0.0f)) \
    ZORBEL_ENV_PARAMETERS (X, 1, 2.0f, 200.0f, 80.0f, 120.0f) \
    ZORBEL_ENV_PARAMETERS (X, 2, 2.0f, 300.0f, 0.0f, 200.0f) \
    ZORBEL_ENV_PARAMETERS (X, 3, 5.0f, 250.0f, 50.0f, 150.0f) \
    ZORBEL_ENV_PARAMETERS (X, 4, 5.0f, 250.0f, 50.0f, 150.0f) \
    ZORBEL_LFO_PARAMETERS (X, 1) \
    ZORBEL_LFO_PARAMETERS (X, 2) \
    ZORBEL_LFO_PARAMETERS (X, 3) \
    ZORBEL_LFO_PARAMETERS (X, 4) \
    ZORBEL_MOD_PARAMETERS (X, 1) \
    ZORBEL_MOD_PARAMETERS (X, 2) \
    ZORBEL_MOD_PARAMETERS (X, 3) \
    ZORBEL_MOD_PARAMETERS (X, 4) \
    ZORBEL_MOD_PARAMETERS (X, 5) \
    ZORBEL_MOD_PARAMETERS (X, 6) \
    ZORBEL_MOD_PARAMETERS (X, 7) \
    ZORBEL_MOD_PARAMETERS (X, 8) \
    ZORBEL_MOD_PARAMETERS (X, 9) \
    ZORBEL_MOD_PARAMETERS (X, 10) \
    ZORBEL_MOD_PARAMETERS (X, 11) \
    ZORBEL_MOD_PARAMETERS (X, 12) \
    X(pkPos, "Pick Position", percent (25.0f)) \
    X(pkHard, "Pick Hardness", percent (60.0f)) \
    X(pkDamp, "String Damping", percent (40.0f)) \
    X(pkBody, "Body Size", percent (50.0f)) \
    X(pkWood, "Body Wood", choice (woodList, 0)) \
    X(pkMute, "Palm Mute", percent (0.0f)) \
    X(pkStrum, "Strum Spread", timeMs (0.0f, 60.0f, 12.0f)) \
    X(hmHard, "Hammer Hardness", percent (55.0f)) \
    X(hmDetune, "String Detune", percent (30.0f)) \
    X(hmInharm, "Inharmonicity", percent (35.0f)) \
    X(hmBoard, "Soundboard", percent (60.0f)) \
    X(hmSym, "Sympathetic", percent (30.0f)) \
    X(hmPedal, "Sustain Pedal", toggle (false)) \
    X(hmUna, "Una Corda", toggle (false)) \
    X(dstOn, "Dist On", toggle (false)) \
    X(dstDrive, "Dist Drive", percent (35.0f)) \
    X(dstChar, "Dist Character", choice (distortionList, 0)) \
    X(dstMix, "Dist Mix", percent (100.0f)) \
    X(choOn, "Chorus On", toggle (false)) \
    X(choRate, "Chorus Rate", skewed (0.05f, 8.0f, 0.001f, 0.2936002f, "Hz", 0.4f)) \
    X(choDepth, "Chorus Depth", percent (40.0f)) \
    X(choMix, "Chorus Mix", percent (50.0f)) \
    X(phsOn, "Phaser On", toggle (false)) \
    X(phsRate, "Phaser Rate", skewed (0.02f, 6.0f, 0.001f, 0.2747978f, "Hz", 0.25f)) \
    X(phsDepth, "Phaser Depth", percent (50.0f)) \
    X(phsMix, "Phaser Mix", percent (40.0f)) \
    X(dlyOn, "Delay On", toggle (false)) \
    X(dlySync, "Delay Time", choice (delayTimeList, 0)) \
    X(dlyFb, "Delay Feedback", percent (35.0f)) \
    X(dlyMix, "Delay Mix", percent (25.0f)) \
    X(rvbOn, "Reverb On", toggle (false)) \
    X(rvbSize, "Reverb Size", percent (55.0f)) \
    X(rvbShim, "Reverb Shimmer", percent (0.0f)) \
    X(rvbMix, "Reverb Mix", percent (25.0f)) \
    X(eqLow, "EQ Low", linear (-12.0f, 12.0f, 0.1f, "dB", 0.0f)) \
    X(eqHigh, "EQ High", linear (-12.0f, 12.0f, 0.1f, "dB", 0.0f)) \
    X(cmpOn, "Comp On", toggle (false)) \
    X(cmpAmt, "Comp Amount", percent (30.0f)) \
    X(widOn, "Width On", toggle (false)) \
    X(widAmt, "Width Amount", percent (30.0f))

namespace zorbel
{
// The 151 parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Raw (plain) values the engine reads, one slot per parameter except
// "simple", in host order. Slot k is named after its parameter's id. The
// parameters own the values; the block owns nothing.
struct Params
{
#define ZORBEL_PARAM_SLOT(id, name, kind) std::atomic<float>* id = nullptr;
#define ZORBEL_PARAM_NO_SLOT(id, name, kind)
    ZORBEL_PARAMETERS (ZORBEL_PARAM_SLOT, ZORBEL_PARAM_NO_SLOT)
#undef ZORBEL_PARAM_SLOT
#undef ZORBEL_PARAM_NO_SLOT

    static constexpr int numSlots = 150;

    // Fills every slot from the tree by exact id; null for an id it lacks.
    void prepare (juce::AudioProcessorValueTreeState& tree);

    // Slot k in host order (k < numSlots), for code that walks the block.
    std::atomic<float>* slot (int k) const noexcept;
};

using ParamSlot = std::atomic<float>* Params::*;

// The same note values as beats, shared by the synced LFOs and the delay:
// "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T".
inline constexpr double syncBeats[9] = { 1.0, 1.5, 2.0 / 3.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0 };
} // namespace zorbel

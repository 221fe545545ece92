#pragma once

#include "common/EffectLayout.h"

#include <array>

namespace omb::layout
{
using quorvi::layout::Rect;

inline constexpr quorvi::layout::Size size { 1300, 680, 1120, 600, 1800, 960 };

// The graph switch, Snap and the Custom note row besides the frame's input.
struct Input : quorvi::layout::Input
{
    bool graph = false;       // the "graph" switch: the graph replaces the knob sections
    bool showSnap = false;    // Snap joins the Pro row (the graph view shows it)
    bool noteRow = false;     // the scale selector shows Custom
};

// Ombrel's own widgets. The pitch corrector shows no trace.
struct Result : quorvi::layout::Result
{
    Rect autoKey, hardTune, live, midi, graph, snap;
    Rect keyLabel, keyBox, scaleLabel, scaleBox, notesLabel;
    std::array<Rect, 12> noteButtons;
    Rect tuner, pitchGraph, drySpectrum, tuneSpectrum;
};

Result compute (const Input& in);
} // namespace omb::layout

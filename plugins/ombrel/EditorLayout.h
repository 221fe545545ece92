#pragma once

#include "ui/EditorShell.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace omb::layout
{
using Rect = juce::Rectangle<int>;

inline constexpr int designWidth = 1300, designHeight = 680;
inline constexpr int minWidth = 1120, minHeight = 600;
inline constexpr int maxWidth = 1800, maxHeight = 960;

// What the layout depends on besides the editor's size.
struct Input
{
    int width = designWidth, height = designHeight;
    bool simple = true;
    bool graph = false;       // the "graph" switch: the graph replaces the knob sections
    bool showSnap = false;    // Snap joins the Pro row (the graph view shows it)
    bool noteRow = false;     // the scale selector shows Custom
    int stripWidth = 52;      // the compare strip's natural width
    std::vector<int> sectionKnobCounts;   // knob count per section, in section order
};

// Where every widget goes. Widgets the view does not place get an empty
// rectangle (the editor leaves their bounds alone).
struct Result
{
    nui::chrome::Shell shell;
    Rect veil, presetBrowser, modeToggle, compareStrip;
    Rect heroDial, autoKey, hardTune, live, midi, graph, snap;
    Rect keyLabel, keyBox, scaleLabel, scaleBox, notesLabel;
    std::array<Rect, 12> noteButtons;
    Rect tuner, pitchGraph, drySpectrum, tuneSpectrum, levels;
    std::vector<Rect> sectionRects;
    // One cell per knob, in section order; empty where not placed.
    std::vector<Rect> knobCells;
};

Result compute (const Input& in);
} // namespace omb::layout

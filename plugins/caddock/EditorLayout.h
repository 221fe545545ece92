#pragma once

#include "ui/EditorShell.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace caddock::layout
{
using Rect = juce::Rectangle<int>;

inline constexpr int designWidth = 1280, designHeight = 640;
inline constexpr int minWidth = 1080, minHeight = 580;
inline constexpr int maxWidth = 1700, maxHeight = 940;

// Knob count of each section ("Throw", "Character", "Space", "Output").
inline const std::vector<int> sectionKnobCounts { 4, 3, 3, 1 };

struct Input
{
    int width = designWidth, height = designHeight;
    bool simple = true;
    int stripWidth = 52;   // the compare strip's preferred width
};

// Where every widget goes. A view leaves the rectangles of what it hides
// empty (the widgets keep their last bounds): the Simple view places no
// knobs, spectrum or levels, the Pro view no hero dial.
struct Result
{
    nui::chrome::Shell shell;
    Rect veil, presetBrowser, modeToggle, compareStrip;
    Rect heroDial, syncLabel, syncBox, freeze;
    Rect trace, spectrum, levels;
    std::vector<Rect> sectionAreas;   // Pro view only
    std::vector<Rect> knobCells;      // one per knob, in knob order; empty where not placed
};

Result compute (const Input& in);
} // namespace caddock::layout

#pragma once

#include "ui/EditorShell.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tollen::layout
{
using Rect = juce::Rectangle<int>;

inline constexpr int designWidth = 1140, designHeight = 660;
inline constexpr int minWidth = 1000, minHeight = 580;
inline constexpr int maxWidth = 1600, maxHeight = 980;

// What the layout depends on besides the editor's size.
struct Input
{
    int width = designWidth, height = designHeight;
    bool simple = true;
    int stripWidth = 52;                 // the compare strip's preferred width
    std::vector<int> sectionKnobCounts;  // knob count per section, in section order
};

// Where every widget goes. Widgets the view hides get an empty rectangle
// (they keep their last bounds); so do the section panels in the Simple view.
struct Result
{
    nui::chrome::Shell shell;
    Rect veil, presetBrowser, modeToggle, compareStrip;
    Rect hero, airPack, voicingLabel, voicingBox;
    Rect spectrum, trace, levels;
    std::vector<Rect> sectionRects;
    // One cell per knob, in section order; empty where not placed.
    std::vector<Rect> knobCells;
};

Result compute (const Input& in);
} // namespace tollen::layout

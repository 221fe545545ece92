#pragma once

#include "ui/EditorShell.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace snv::layout
{
using Rect = juce::Rectangle<int>;

inline constexpr int designWidth = 1320, designHeight = 720;
inline constexpr int minWidth = 1080, minHeight = 640;
inline constexpr int maxWidth = 1800, maxHeight = 1040;

// What the layout depends on besides the editor's size.
struct Input
{
    int width = designWidth, height = designHeight;
    bool simple = true;
    int stripWidth = 52;                 // the compare strip's natural width
    std::vector<int> sectionKnobCounts;  // knob count per section, in section order
};

// Where every widget goes. Rectangles of widgets the view hides stay empty.
struct Result
{
    nui::chrome::Shell shell;
    Rect veil, presetBrowser, modeToggle, compareStrip;
    Rect heroDial, hit, subSolo, hitPacks;
    Rect satLabel, satBox, syncLabel, syncBox;
    Rect trace, levels;
    std::vector<Rect> sectionAreas;
    // One cell per knob in section order; empty where not placed.
    std::vector<Rect> knobCells;
};

Result compute (const Input& in);
} // namespace snv::layout

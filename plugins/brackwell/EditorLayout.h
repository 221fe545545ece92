#pragma once

#include "ui/EditorShell.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace bkw::layout
{
using Rect = juce::Rectangle<int>;

inline constexpr int designWidth = 1220, designHeight = 720;
inline constexpr int minWidth = 1060, minHeight = 640;
inline constexpr int maxWidth = 1700, maxHeight = 1000;

// What the layout depends on besides the editor's size.
struct Input
{
    int width = designWidth, height = designHeight;
    bool simple = true;
    bool detailsShown = false;
    bool repairOpen = false;
    int stripWidth = 52;                 // the compare strip's preferred width
    std::vector<int> sectionKnobCounts;  // knob count per section, in section order
};

// Where every widget goes. Rectangles of widgets the view hides are left
// empty, except the spectrum view, which keeps its last bounds when hidden.
struct Result
{
    nui::chrome::Shell shell;
    Rect veil, presetBrowser, modeToggle, compareStrip;
    Rect recordedOnLabel, recordedOnBox, emulateLabel, emulateBox;
    Rect heroDial, autoFix, details, cellFx, repair;
    Rect spectrum, trace, levels;
    bool placesSpectrum = false;

    std::vector<Rect> sectionAreas;
    std::vector<int> sectionAreaIndex;
    // One cell per knob, by section order and position; empty where not placed.
    std::vector<Rect> knobCells;
};

// The knob grid of one section column, `count` cells, as the Pro view lays
// them out (a caption strip on top, 10 px sides). Empty when nothing fits.
std::vector<Rect> knobGrid (Rect area, int count);

Result compute (const Input& in);
} // namespace bkw::layout

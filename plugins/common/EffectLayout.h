#pragma once

#include "ui/EditorShell.h"

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>
#include <vector>

// The layout shape every effect editor shares: pure functions of the size,
// the view and a few switches, tested without a window. A product's
// EditorLayout adds its own switches to Input and its own widgets to Result.
namespace quorvi::layout
{
using Rect = juce::Rectangle<int>;

// The editor's size at first opening and the limits a host may resize it to.
struct Size
{
    int designWidth, designHeight;
    int minWidth, minHeight;
    int maxWidth, maxHeight;
};

// What the layout depends on besides the product's own switches.
struct Input
{
    int width = 0, height = 0;
    bool simple = true;
    int stripWidth = 52;                 // the compare strip's preferred width
    std::vector<int> sectionKnobCounts;  // knob count per section, in section order
};

// What every effect editor places. Widgets the view hides get an empty
// rectangle (the editor leaves their bounds alone).
struct Result
{
    nui::chrome::Shell shell;
    Rect veil, presetBrowser, modeToggle, compareStrip;
    Rect heroDial, trace, levels, spectrum;
    std::vector<Rect> sectionAreas;   // one titled card per shown section (Pro view)
    std::vector<int> sectionAreaIndex;   // the section each card shows
    // One cell per knob, in section order; empty where not placed, and no
    // cells at all in a view that shows no sections.
    std::vector<Rect> knobCells;
};

// Fills the frame (shell, veil, header controls, compare strip) and returns
// the content area inside the body.
Rect placeFrame (const Input& in, Result& out);

// A product's layout: the frame, then the content area by the view's own
// function, `simple` or `pro` (each called with the input, the result and
// the content area).
template <typename ProductResult, typename ProductInput, typename SimpleView, typename ProView>
ProductResult compute (const ProductInput& in, SimpleView&& simple, ProView&& pro)
{
    ProductResult out;
    const auto content = placeFrame (in, out);
    if (in.simple)
        simple (in, out, content);
    else
        pro (in, out, content);
    return out;
}

// The product's own input with the frame's part taken from `frame`.
template <typename ProductInput>
ProductInput withFrame (const Input& frame)
{
    ProductInput in;
    static_cast<Input&> (in) = frame;
    return in;
}

// The Simple view's centre column: the hero dial over a row 44 high, the
// pair centred in `height` (less a 16 px gap above what lies below).
struct HeroColumn
{
    Rect dial;
    int rowTop = 0;      // where the row's band starts, under the dial
    int rowHeight = 0;   // the band's height, at most 44
    int rowY = 0;        // the 44-high row's top, moved up when the band is short
};
HeroColumn heroColumn (int x, int y, int width, int height);

// How high the Simple view's bottom band is: a `divisor`-th of the content,
// at most `cap`, when the content is at least `tall` high; `low` otherwise
// (never more than the content).
struct Band
{
    int tall, divisor, cap, low;
};
int bandHeight (int contentHeight, const Band& band);

// The Simple view of most effects: the trace across the bottom band, the
// hero column above it; returns the column, for the row under the dial.
HeroColumn placeSimple (Rect content, const Band& band, Result& out);

// One field of the Pro view's top row: its caption takes the row's height,
// its selector at most 30, centred; `gap` follows.
struct Field
{
    Rect* label;
    int labelWidth;
    Rect* box;
    int boxWidth;
    int gap;
};
// Lays the fields out from the left of a row `rowHeight` high at the top of
// `content`; returns the row with what is left of it.
nui::chrome::Row placeFields (Rect content, int rowHeight, std::initializer_list<Field> fields);

// The Pro view's section cards side by side in `band` (weighted by their
// knob counts, 12 apart) and the knob cells of each. `shown` (empty: all)
// picks the sections that get a card.
void placeSections (Rect band, const std::vector<int>& counts, Result& out, const std::vector<bool>& shown = {});

// The Pro view's bottom row: levels at the right (116 wide), then 12 apart
// the trace (two fifths of the rest) and the spectrum left of it.
Rect placeMeterRow (Rect row, Result& out);
} // namespace quorvi::layout

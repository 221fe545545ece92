#pragma once

#include "common/EffectLayout.h"

namespace bkw::layout
{
using quorvi::layout::Rect;

inline constexpr quorvi::layout::Size size { 1220, 720, 1060, 640, 1700, 1000 };

// The Details and Repair switches besides the frame's input.
struct Input : quorvi::layout::Input
{
    bool detailsShown = false;
    bool repairOpen = false;
};

// Brackwell's own widgets; the spectrum is placed in the Pro view and, with
// the details shown, in the Simple view (it keeps its last bounds when hidden).
struct Result : quorvi::layout::Result
{
    Rect recordedOnLabel, recordedOnBox, emulateLabel, emulateBox;
    Rect autoFix, details, cellFx, repair;
    bool placesSpectrum = false;
};

// The knob grid of one section column, `count` cells, as the Pro view lays
// them out (a caption strip on top, 10 px sides). Empty when nothing fits.
std::vector<Rect> knobGrid (Rect area, int count);

Result compute (const Input& in);
} // namespace bkw::layout

#pragma once

#include "common/EffectLayout.h"

namespace caddock::layout
{
using quorvi::layout::Input, quorvi::layout::Rect;

inline constexpr quorvi::layout::Size size { 1280, 640, 1080, 580, 1700, 940 };

// Knob count of each section ("Throw", "Character", "Space", "Output").
inline const std::vector<int> sectionKnobCounts { 4, 3, 3, 1 };

// Caddock's own widgets; the Simple view places no knobs, spectrum or
// levels, the Pro view no hero dial.
struct Result : quorvi::layout::Result
{
    Rect syncLabel, syncBox, freeze;
};

// Lays out the view; the sections are always Caddock's own four.
Result compute (const Input& in);
} // namespace caddock::layout

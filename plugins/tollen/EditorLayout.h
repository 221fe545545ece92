#pragma once

#include "common/EffectLayout.h"

namespace tollen::layout
{
using quorvi::layout::Input, quorvi::layout::Rect;

inline constexpr quorvi::layout::Size size { 1140, 660, 1000, 580, 1600, 980 };

// Tollen's own widgets; the Simple view places the air-pack button under
// the dial, the Pro view beside the voicing selector.
struct Result : quorvi::layout::Result
{
    Rect airPack, voicingLabel, voicingBox;
};

Result compute (const Input& in);
} // namespace tollen::layout

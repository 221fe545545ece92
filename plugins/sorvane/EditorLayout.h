#pragma once

#include "common/EffectLayout.h"

namespace snv::layout
{
using quorvi::layout::Input, quorvi::layout::Rect;

// Sorvane's own widgets: "Make it hit" and "808 solo" in both views, the
// selectors and "Hit pack" in the Pro view.
struct Result : quorvi::layout::Result
{
    Rect hit, subSolo, hitPacks;
    Rect satLabel, satBox, syncLabel, syncBox;
};

inline constexpr quorvi::layout::Size size { 1320, 720, 1080, 640, 1800, 1040 };

Result compute (const Input& in);
} // namespace snv::layout

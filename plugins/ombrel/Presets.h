#pragma once

#include "ui/Presets.h"

#include <vector>

namespace omb::presets
{
inline constexpr const char* startUpName = "Rage Tune";

// The 28 factory presets, in browser order.
std::vector<nui::Preset> all();
} // namespace omb::presets

#pragma once

#include "ui/Presets.h"

#include <vector>

namespace caddock::presets
{
inline constexpr const char* startUpName = "Behind You";

// The 29 factory presets, in browser order. None writes "sync": the kit's
// preset writer skips it, and the exported preset files must not carry it.
std::vector<nui::Preset> all();
} // namespace caddock::presets

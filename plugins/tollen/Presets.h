#pragma once

#include "ui/Presets.h"

#include <vector>

namespace tollen::presets
{
inline constexpr const char* startUpName = "Zaza Air";

// The 33 factory presets, in browser order; every call builds a new table.
std::vector<nui::Preset> all();

// The air-pack menu's entries, in menu order: ten preferred names, then the
// other "Air", "Bright" and "Pack" entries. The pointers point into a table
// built on the first call and kept for the life of the process.
std::vector<const nui::Preset*> airPacks();
} // namespace tollen::presets

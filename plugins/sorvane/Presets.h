#pragma once

#include "ui/Presets.h"

#include <vector>

namespace snv::presets
{
inline constexpr const char* startUpName = "Sorvane Drums";

// The 36 factory presets, in browser order.
std::vector<nui::Preset> all();
} // namespace snv::presets

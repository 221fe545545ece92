#pragma once

#include "ui/Presets.h"

#include <vector>

namespace zorbel::presets
{
// The preset a new instance starts on.
inline constexpr const char* startUpName = "Solar Lead";

// The 28 factory presets, built anew on every call.
std::vector<nui::Preset> all();
} // namespace zorbel::presets

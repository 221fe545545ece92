#pragma once

#include "ui/Presets.h"

#include <vector>

namespace bkw::presets
{
inline constexpr const char* startUpName = "Voice Memo Gold";

// The 26 factory presets, in browser order.
std::vector<nui::Preset> all();
} // namespace bkw::presets

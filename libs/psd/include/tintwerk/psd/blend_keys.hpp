#pragma once
// Four-character blend keys of PSD layer records and effects.

#include <optional>
#include <string_view>

#include "tintwerk/color/blend_mode.hpp"

namespace tintwerk::psd {

// The mode of a key ("mul " → Multiply), or nothing for a key that names no mode.
std::optional<color::BlendMode> blendModeFromPsdKey(std::string_view key);
// The key of a mode, or nullptr for the six modes that have none (Reflect … PaintNetColorDodge).
const char* psdKeyForBlendMode(color::BlendMode m);

}  // namespace tintwerk::psd

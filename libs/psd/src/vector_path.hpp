#pragma once
// Internal: vector mask and shape path records ("vmsk"/"vsms" blocks).

#include <cstdint>
#include <optional>
#include <span>

#include "tintwerk/doc/layer.hpp"

namespace tintwerk::psd {

// The block's path in document pixels, with its invert/link/enable flags; nothing when the
// block is malformed (a damaged vector mask is ignored, the layer itself still opens).
std::optional<doc::VectorMask> readVectorMask(std::span<const std::uint8_t> data, std::uint32_t width,
                                              std::uint32_t height);

}  // namespace tintwerk::psd

#pragma once
// Internal: path records of path resources and of vector mask and shape blocks ("vmsk"/"vsms").

#include <cstdint>
#include <optional>
#include <span>

#include "tintwerk/doc/layer.hpp"

namespace tintwerk::psd {

struct PathRecords {
  doc::Path path;
  bool initial_all = false;  // the initial-fill record asks to start from the whole canvas
};

// A run of 26-byte path records (saved and work path resources, the body of a vector mask
// block) in document pixels; nothing when a knot comes without its subpath.
std::optional<PathRecords> readPathRecords(std::span<const std::uint8_t> data, std::uint32_t width,
                                           std::uint32_t height);

// The block's path in document pixels, with its invert/link/enable flags; nothing when the
// block is malformed (a damaged vector mask is ignored, the layer itself still opens).
std::optional<doc::VectorMask> readVectorMask(std::span<const std::uint8_t> data, std::uint32_t width,
                                              std::uint32_t height);

}  // namespace tintwerk::psd

#pragma once
// Internal: turning composites into layer pixels.

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/engine/engine.hpp"

namespace tintwerk::engine::cmd {

// A surface of `fmt` holding the composite's pixels (converted from display RGBA into the
// format's mode); fully transparent tiles are left out when the format has alpha.
raster::Surface surfaceFromComposite(const compose::CompositeBuffer& b, raster::PixelFormat fmt);

std::string base64(const std::uint8_t* data, std::size_t n);

}  // namespace tintwerk::engine::cmd

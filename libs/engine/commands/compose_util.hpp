#pragma once
// Internal: turning composites into layer pixels.

#include "tintwerk/color/composite.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/engine/engine.hpp"

namespace tintwerk::engine::cmd {

// A surface of `fmt` holding the composite's pixels (converted from display RGBA into the
// format's mode); fully transparent tiles are left out when the format has alpha.
raster::Surface surfaceFromComposite(const compose::CompositeBuffer& b, raster::PixelFormat fmt);

std::string base64(const std::uint8_t* data, std::size_t n);

// One raster layer holding the composite of `ids`.
doc::Layer mergedLayer(const doc::Document& d, const std::vector<doc::LayerId>& ids, std::string name,
                       bool alpha = true);
// Replaces `ids` by `merged`, placed where the top-most of them was; returns its id.
doc::LayerId replaceWith(doc::Document& d, const std::vector<doc::LayerId>& ids, doc::Layer merged);

// Blends `src` samples (surface channels, one pixel) over `dst` in the surface's colour
// space. Modes other than Normal need RGB or grey channels.
void blendPixel(const raster::PixelFormat& fmt, const color::BlendParams& bp, float* dst,
                const float* src, float srcAlpha, std::int32_t x, std::int32_t y);

// Takes `after` back toward `before` (same format): `after` in `mode` over `before`, mixed in
// by `opacity` (0..1) — Fade, and a smart filter's blending options. Only tiles the two do
// not share are visited.
void fadeSurface(const raster::Surface& before, raster::Surface& after, color::BlendMode mode,
                 float opacity, bool unbounded);

}  // namespace tintwerk::engine::cmd

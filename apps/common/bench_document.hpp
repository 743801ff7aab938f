#pragma once
// A generated layered document for comparing composite speed natively and in the browser:
// pixel layers of noise with Normal, Multiply, Screen, Overlay and Soft Light, two masks and
// one clipped layer. Header-only, so the benchmark and the web module build the same thing.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::apps {

inline raster::Surface benchNoise(raster::PixelFormat fmt, int w, int h, std::uint32_t seed, bool opaque) {
  raster::Surface s(fmt);
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> tile(s.tileBytes());
  for (auto& b : tile) b = static_cast<std::uint8_t>(rng());
  const std::size_t ch = static_cast<std::size_t>(fmt.channels());
  if (opaque && fmt.alpha)
    for (std::size_t i = ch - 1; i < tile.size(); i += ch) tile[i] = 255;
  for (int ty = 0; ty * 256 < h; ++ty)
    for (int tx = 0; tx * 256 < w; ++tx) {
      auto t = raster::TileRef::allocate(tile.size(), false);
      std::memcpy(t.mutableData(), tile.data(), tile.size());
      tile[static_cast<std::size_t>(tx * 7 + ty) % tile.size()] ^= 0x5a;  // not all identical
      s.setTile({tx, ty}, std::move(t));
    }
  return s;
}

inline doc::Document benchDocument(int w, int h, int layers) {
  doc::Document d;
  d.size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  const color::BlendMode modes[] = {color::BlendMode::Normal,  color::BlendMode::Normal,  color::BlendMode::Multiply,
                                    color::BlendMode::Screen,  color::BlendMode::Overlay, color::BlendMode::SoftLight,
                                    color::BlendMode::Normal,  color::BlendMode::Multiply, color::BlendMode::Normal,
                                    color::BlendMode::Screen};
  for (int i = 0; i < layers; ++i) {
    doc::Layer l;
    char name[16];
    std::snprintf(name, sizeof name, "L%d", i);  // g++ 12 misreads "L" + to_string under -O3
    l.name = name;
    l.blend = modes[i % 10];
    l.opacity = i == 0 ? 1.f : 0.8f;
    l.content = doc::RasterContent{benchNoise(d.layerFormat(true), w, h, 100u + std::uint32_t(i), i == 0)};
    if (i % 10 == 3 || i % 10 == 6) {
      l.mask = doc::LayerMask{};
      l.mask->surface = benchNoise(raster::PixelFormat::mask8(), w, h, 900u + std::uint32_t(i), false);
    }
    if (i % 10 == 8) l.clipped = true;
    doc::insertAt(d, {}, d.layers.size(), std::move(l));
  }
  return d;
}

// The whole canvas in 256-pixel tiles, one after another, as the canvas view asks for it.
inline std::size_t compositeByTiles(const doc::Document& d) {
  const int w = static_cast<int>(d.size.width), h = static_cast<int>(d.size.height);
  std::size_t sink = 0;
  for (int y = 0; y < h; y += 256)
    for (int x = 0; x < w; x += 256)
      sink += compose::renderRegion(d, {x, y, std::min(x + 256, w), std::min(y + 256, h)}).rgba.size();
  return sink;
}

}  // namespace tintwerk::apps

#pragma once
// The layer stack compositor: renders any rectangle of a document to straight-alpha display
// RGBA floats, tile by tile.

#include <cstdint>
#include <optional>
#include <vector>

#include "tintwerk/doc/document.hpp"

namespace tintwerk::compose {

using doc::Document;
using doc::Layer;
using raster::Rect;

// A rectangle of straight-alpha RGBA pixels (display RGB), 4 floats per pixel, row-major.
struct CompositeBuffer {
  Rect rect;
  std::vector<float> rgba;

  std::size_t width() const { return static_cast<std::size_t>(rect.width()); }
  std::size_t height() const { return static_cast<std::size_t>(rect.height()); }
  float* pixel(std::int32_t x, std::int32_t y) {
    return rgba.data() + ((std::size_t(y - rect.y0) * width()) + std::size_t(x - rect.x0)) * 4;
  }
  const float* pixel(std::int32_t x, std::int32_t y) const {
    return rgba.data() + ((std::size_t(y - rect.y0) * width()) + std::size_t(x - rect.x0)) * 4;
  }
};

// The flattened image over r. Empty for an empty rectangle or one of more than 2^30 pixels.
CompositeBuffer renderRegion(const Document& d, const Rect& r);

// The flattened image of a subset of layers (merge commands): only the listed layers (and the
// descendants of listed groups) are drawn, in their tree order.
CompositeBuffer renderLayers(const Document& d, const std::vector<doc::LayerId>& layers, const Rect& r);

// Reduced-resolution render of r into outW × outH pixels (clamped to 1..the rectangle's size).
CompositeBuffer renderReduced(const Document& d, const Rect& r, int outW, int outH);
// Whether renderReduced samples decimated copies of the layers (its cost then follows the
// stored tiles and the output size, not the rectangle's area) rather than rendering r whole.
bool rendersReducedByProxy(const Document& d);
// As renderReduced, with each reduced pixel the mean of the pixels it stands for instead of one
// of them: free of aliasing (fine hatching shows as its mean), at the cost of reading every pixel.
CompositeBuffer renderReducedSmooth(const Document& d, const Rect& r, int outW, int outH);

// A layer's own pixels over r before blending (coverage applied, clipped layers not).
CompositeBuffer layerContent(const Document& d, const Layer& l, const Rect& r);

}  // namespace tintwerk::compose

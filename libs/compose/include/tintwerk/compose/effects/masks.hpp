#pragma once
// The building blocks of effect masks: planes of floats (0..1 per pixel, row-major) that are
// blurred, measured, dilated, reshaped and roughened. Each function gives every pixel a value
// that depends only on the values around it, never on where the plane starts, so masks built
// tile by tile equal masks built in one piece wherever the planes hold enough margin.

#include <array>
#include <cstdint>
#include <vector>

#include "tintwerk/doc/effects.hpp"
#include "tintwerk/raster/rect.hpp"
#include "tintwerk/raster/tile.hpp"

namespace tintwerk::compose::effects {

using raster::Rect;

// Effect blur: a separable box of width w (clamped to 1..512) with fractional end taps; for
// radius r = w/2 the taps k = −K..K (K = ceil(r − 0.5)) weigh
// max(0, min(k + 0.5, r) − max(k − 0.5, −r)), normalised to sum 1. Values outside the plane
// count as 0. A non-finite width leaves the plane as it is.
void effectBlur(float* plane, int w, int h, float width);
// How far the blur of width `width` reaches (K above; 0 for widths up to 1).
int blurReach(float width);

// Exact squared Euclidean distances (lower envelope of parabolas, one pass per column and one
// per row; "infinity" 1e20) from every pixel to the nearest pixel whose `feature` byte is set.
// With `nearest`, each pixel also gets the row-major index of that pixel (−1 when none).
void squaredDistances(const std::uint8_t* feature, int w, int h, float* out, std::int32_t* nearest = nullptr);

// Dilation by `radius` pixels: d is the distance from a pixel's centre to the edge of the
// plane's opaque part (pixels of at least half coverage); every value becomes
// max(value, clamp(radius + 0.5 − d)). The edge lies half a pixel beyond the last opaque
// pixel's centre.
void dilate(float* plane, int w, int h, float radius);

// A contour as a table over 0..1 (1024 steps, linear between them).
class ContourTable {
 public:
  ContourTable() = default;
  explicit ContourTable(const doc::Contour& c);
  bool identity() const { return identity_; }
  float operator()(float v) const;

 private:
  bool identity_ = true;
  std::array<float, 1025> t_{};
};

// Noise from the dissolve hash at document positions: every value m > 0 of the plane covering
// `r` becomes clamp(m × (1 + noise × 2 × (h − 0.5))).
void addNoise(float* plane, const Rect& r, float noise);

// The pixel offset of an effect cast by a light from `angleDeg` over `distance` pixels:
// dx = round(−d·cos θ), dy = round(d·sin θ) (y down).
struct Offset {
  int dx = 0, dy = 0;
};
Offset offsetFor(double angleDeg, double distance);

// Copies the part of a plane over `from` that lies in `to` (which must lie inside `from`).
void cropPlane(const std::vector<float>& src, const Rect& from, const Rect& to, float* out);

}  // namespace tintwerk::compose::effects

#pragma once
// Applying adjustments to straight-alpha display RGBA floats.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/raster/pixel_format.hpp"

namespace tintwerk::compose::adjust {

struct Settings {
  raster::ColorMode mode = raster::ColorMode::Rgb;
  raster::SampleType depth = raster::SampleType::U8;
  float gamma = 2.2f;  // linearising gamma for Exposure, Vibrance, PhotoFilter
};

// An adjustment ready to apply: tables built for one depth and mode.
class Prepared {
 public:
  Prepared(Adjustment a, const Settings& s);
  // Whether every channel is left as it is (the adjustment is skipped).
  bool identity() const { return identity_; }
  // Rewrites n pixels in place; (x0, y0) is the first pixel's document position and `width`
  // the row length, for the position-dependent dither.
  void apply(float* rgba, std::size_t n, std::int32_t x0 = 0, std::int32_t y0 = 0, std::size_t width = 0) const;
  const Adjustment& adjustment() const { return adj_; }

  struct Impl;

 private:
  Adjustment adj_;
  Settings s_;
  bool identity_ = false;
  std::shared_ptr<const Impl> impl_;
};

// Per-composite cache of prepared adjustments keyed by the stored record's address.
class Cache {
 public:
  std::shared_ptr<const Prepared> get(const doc::AdjustmentContent& c, const Settings& s);

 private:
  std::mutex m_;
  std::map<const doc::AdjustmentContent*, std::shared_ptr<const Prepared>> map_;
};

// One-shot: parse and apply (no cache). Returns the parse error, if any.
Status applyContent(const doc::AdjustmentContent& c, const Settings& s, float* rgba, std::size_t n);

// The gamma of an ICC profile's grey (or else green) tone curve, read at mid-grey: the power
// curve through the same point. 0 when the profile has no readable tone curve.
float profileGamma(const std::uint8_t* icc, std::size_t size);

// Table helpers shared with tests.
// 4096-point table lookup with linear interpolation.
inline float lookup(const float* t, float c) {
  const float p = (c <= 0.f ? 0.f : c >= 1.f ? 1.f : c) * 4095.f;
  const int i = static_cast<int>(p);
  const float f = p - static_cast<float>(i);
  return (1.f - f) * t[i] + f * t[i < 4095 ? i + 1 : 4095];
}
// Levels function of one channel (0..1 in; unclamped out unless `clipInput` holds t to 0..1,
// as the 8- and 16-bit tables do).
float levelsValue(const LevelsChannel& l, float v, bool clipInput = false);
// Curve through points (natural cubic spline or straight segments), sampled at x.
std::vector<float> curveSamples(const CurvePoints& pts, bool pencil, int n);
float curveValue(const CurvePoints& pts, bool pencil, float x);
std::function<float(float)> curveFunction(const CurvePoints& pts, bool pencil);
// Brightness/Contrast (new) table of 4096 entries.
std::array<float, 4096> brightnessContrastTable(float brightness, float contrast);

}  // namespace tintwerk::compose::adjust

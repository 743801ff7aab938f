#pragma once
// Shared pieces of the adjustment implementations.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tintwerk/compose/adjust/apply.hpp"

namespace tintwerk::compose::adjust {

// Float CMYK without alpha: the ink space adjustments of CMYK documents work in.
inline const raster::PixelFormat kCmykF{raster::ColorMode::Cmyk, raster::SampleType::F32, false};

}  // namespace tintwerk::compose::adjust

namespace tintwerk::compose::adjust::detail {

// Rewrites n RGBA pixels; (x0, y0) first pixel, w row length.
using Run = std::function<void(float* px, std::size_t n, std::int32_t x0, std::int32_t y0, std::size_t w)>;

Run perChannel(std::function<float(float)> f);
Run thresholdRun(const Threshold& t, const Settings& s);
Run posterizeRun(const Posterize& p, const Settings& s);
Run gradientMapRun(const GradientMap& g, const Settings& s);
Run lookupRun(const ColorLookup& l, const Settings& s);
// Exposure, Vibrance, HueSaturation, ColorBalance, BlackWhite, PhotoFilter, ChannelMixer,
// SelectiveColor.
Run colorRun(const Adjustment& a, const Settings& s, bool& identity);

// Table-driven channel functions (Levels, Curves) in one channel space.
struct ToneSet {
  ChannelSpace space = ChannelSpace::Rgb;
  std::vector<std::function<float(float)>> fns;  // per channel, master included
};
ToneSet levelsFns(const Levels& l, bool gray, bool clipInput);
ToneSet curvesFns(const Curves& c, bool gray);

// Position noise in [-0.5, 0.5)/255.
float ditherNoise(std::int32_t x, std::int32_t y);

// Hexcone HSL: h in [0, 1).
void rgbToHsl(const float* c, float& h, float& s, float& l);
void hslToRgb(float h, float s, float l, float* c);
// A colour of hue h (0..1) whose channels span mn..mx.
void fromHueRange(float h, float mn, float mx, float* c);

inline void position(std::size_t i, std::int32_t x0, std::int32_t y0, std::size_t w, std::int32_t& x, std::int32_t& y) {
  x = x0 + static_cast<std::int32_t>(i % w);
  y = y0 + static_cast<std::int32_t>(i / w);
}

}  // namespace tintwerk::compose::adjust::detail

#pragma once
// How the compositor applies an adjustment layer's adjustment. The adjustments code
// (adjust/apply.hpp) is installed by default; tests may swap it.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "tintwerk/doc/document.hpp"
#include "tintwerk/doc/layer.hpp"

namespace tintwerk::compose {

namespace adjust {
class Cache;
}

struct AdjustContext {
  raster::ColorMode mode = raster::ColorMode::Rgb;
  raster::SampleType depth = raster::SampleType::U8;
  // The pixels are the document's own channel values (native Lab render: normalised L, a, b)
  // rather than display RGB.
  bool native = false;
  adjust::Cache* cache = nullptr;  // per-composite prepared adjustments (none: prepared per call)
  // Document position of the first pixel and the row length, for position-dependent dither.
  std::int32_t x0 = 0, y0 = 0;
  std::size_t width = 0;
  // Linearising gamma for Exposure, Vibrance and Photo Filter; 0 means the default 2.2.
  float gamma = 0.f;
};

// Adjusts n straight-alpha display RGBA pixels in place.
using AdjustFn = std::function<void(const doc::AdjustmentContent&, float* rgba, std::size_t n,
                                    const AdjustContext&)>;

void setAdjustHook(AdjustFn fn);
const AdjustFn& adjustHook();

// Adjusts n pixels of CMYK ink values in place (C, M, Y, K, alpha per pixel) for the native
// Cmyk render. Only Brightness/Contrast, Levels, Curves, Posterize and Threshold come here;
// Invert is built in. Returns false when it cannot apply the adjustment in inks.
using InkAdjustFn = std::function<bool(const doc::AdjustmentContent&, float* cmyka, std::size_t n,
                                       const AdjustContext&)>;

void setInkAdjustHook(InkAdjustFn fn);
const InkAdjustFn& inkAdjustHook();

}  // namespace tintwerk::compose

namespace tintwerk::compose::adjust {
// The document's linearising gamma: its colour profile's, else 2.2.
float linearisingGamma(const doc::Document& d);
// The default hooks: apply the stored adjustment (display RGBA, or native Lab values), and
// the native Cmyk render's ink form.
void compositorAdjust(const doc::AdjustmentContent& a, float* rgba, std::size_t n, const AdjustContext& ctx);
bool compositorAdjustInks(const doc::AdjustmentContent& a, float* cmyka, std::size_t n, const AdjustContext& ctx);
}  // namespace tintwerk::compose::adjust

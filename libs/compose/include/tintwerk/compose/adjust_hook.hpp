#pragma once
// How the compositor applies an adjustment layer's adjustment: installed by the adjustments
// code. Without a hook an adjustment layer leaves colours as they are (it still quantises).

#include <cstddef>
#include <functional>

#include "tintwerk/doc/layer.hpp"

namespace tintwerk::compose {

struct AdjustContext {
  raster::ColorMode mode = raster::ColorMode::Rgb;
  raster::SampleType depth = raster::SampleType::U8;
  // The pixels are the document's own channel values (native Lab render: normalised L, a, b)
  // rather than display RGB.
  bool native = false;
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

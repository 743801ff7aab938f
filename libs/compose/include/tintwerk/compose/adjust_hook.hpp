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
};

// Adjusts n straight-alpha display RGBA pixels in place.
using AdjustFn = std::function<void(const doc::AdjustmentContent&, float* rgba, std::size_t n,
                                    const AdjustContext&)>;

void setAdjustHook(AdjustFn fn);
const AdjustFn& adjustHook();

}  // namespace tintwerk::compose

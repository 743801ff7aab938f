/*
 * Maps the export resample names and enum onto the transform library's resampler and runs it on a
 * packed RGBA float buffer. resampleMethodFromName accepts exactly six case-sensitive names and
 * returns nothing for any other. modeOf translates the enum, sending Bicubic to the plain bicubic
 * mode through its default branch. resampleRgba copies the source into a transform image and
 * returns the resampled pixel data.
 */
#include "tintwerk/io/resample.hpp"

#include <algorithm>

#include "tintwerk/algo/transform.hpp"

namespace tintwerk::io {

namespace {

algo::xform::ResampleMode modeOf(ResampleMethod m) {
  switch (m) {
    case ResampleMethod::Nearest: return algo::xform::ResampleMode::Nearest;
    case ResampleMethod::Bilinear: return algo::xform::ResampleMode::Bilinear;
    case ResampleMethod::BicubicSmoother: return algo::xform::ResampleMode::BicubicSmoother;
    case ResampleMethod::BicubicSharper: return algo::xform::ResampleMode::BicubicSharper;
    case ResampleMethod::BicubicAutomatic: return algo::xform::ResampleMode::BicubicAutomatic;
    // Bicubic has no case of its own and reaches the plain bicubic mode here.
    default: return algo::xform::ResampleMode::Bicubic;
  }
}

}  // namespace

std::optional<ResampleMethod> resampleMethodFromName(std::string_view n) {
  if (n == "nearest") return ResampleMethod::Nearest;
  if (n == "bilinear") return ResampleMethod::Bilinear;
  if (n == "bicubic") return ResampleMethod::Bicubic;
  if (n == "bicubicSmoother") return ResampleMethod::BicubicSmoother;
  if (n == "bicubicSharper") return ResampleMethod::BicubicSharper;
  if (n == "bicubicAutomatic") return ResampleMethod::BicubicAutomatic;
  return std::nullopt;
}

// The image resampler shared with resizing and transforms.
std::vector<float> resampleRgba(std::span<const float> src, int sw, int sh, int dw, int dh, ResampleMethod m,
                                bool clampToUnit) {
  algo::filter::Image img(raster::Rect::xywh(0, 0, sw, sh), 4, true);
  // A source shorter than sw * sh * 4 floats fills only the start of the image; a longer one is
  // cut at the image's size.
  std::copy(src.begin(), src.begin() + std::ptrdiff_t(std::min(src.size(), img.data.size())), img.data.begin());
  return algo::xform::resample(img, dw, dh, modeOf(m), clampToUnit).data;
}

}  // namespace tintwerk::io

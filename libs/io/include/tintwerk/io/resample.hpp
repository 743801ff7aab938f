#pragma once
// Resizing a flat straight-alpha RGBA image for export (premultiplied while filtering).

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tintwerk::io {

enum class ResampleMethod { Nearest, Bilinear, Bicubic, BicubicSmoother, BicubicSharper, BicubicAutomatic };

// "nearest", "bilinear", "bicubic", "bicubicSmoother", "bicubicSharper", "bicubicAutomatic".
std::optional<ResampleMethod> resampleMethodFromName(std::string_view name);

// Separable resize of 4-float pixels, rows top-down. Shrinking widens the kernel by the
// reduction factor so every source pixel contributes. `clampToUnit` keeps the results of
// ringing kernels within 0..1 (integer targets); otherwise only negative values are cut.
std::vector<float> resampleRgba(std::span<const float> src, int sw, int sh, int dw, int dh,
                                ResampleMethod method, bool clampToUnit = true);

}  // namespace tintwerk::io

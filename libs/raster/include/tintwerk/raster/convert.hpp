#pragma once
// Per-pixel colour conversions between a surface's own channels and display RGBA.
// All values are normalised floats (see surface.hpp).

#include <cstddef>

#include "tintwerk/raster/pixel_format.hpp"

namespace tintwerk::raster {

// Colour-managed CMYK transforms, installed by colour management when it is available.
// Each converts n pixels; rgb is 3 floats per pixel, cmyk 4.
using CmykToRgbFn = void (*)(const float* cmyk, float* rgb, std::size_t n);
using RgbToCmykFn = void (*)(const float* rgb, float* cmyk, std::size_t n);
void setCmykTransforms(CmykToRgbFn toRgb, RgbToCmykFn fromRgb);

// One pixel of `fmt` (channels() samples) to straight-alpha RGBA.
void toRgba(const PixelFormat& fmt, const float* samples, float rgba[4]);
// n pixels at once (same rules; faster for CMYK transforms and common modes).
void toRgba(const PixelFormat& fmt, const float* samples, float* rgba, std::size_t n);

// A display RGB colour (plus alpha) into `fmt`'s channels; alpha is written only when the
// format has an alpha channel.
void fromRgb(const PixelFormat& fmt, const float rgb[3], float alpha, float* out);

// Converts one pixel between formats: through display RGBA when the modes differ, otherwise
// the colour samples are copied and alpha is added (as 1) or dropped.
void convertPixel(const PixelFormat& from, const float* src, const PixelFormat& to, float* dst);

// CIE L*a*b* (D50; L 0..100, a/b -128..127) <-> sRGB (0..1, clamped on the way out).
void labToSrgb(float L, float a, float b, float rgb[3]);
void srgbToLab(const float rgb[3], float& L, float& a, float& b);

// Luma used for single-channel modes: 0.299 R + 0.587 G + 0.114 B.
inline float rgbToGray(const float rgb[3]) {
  return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
}

}  // namespace tintwerk::raster

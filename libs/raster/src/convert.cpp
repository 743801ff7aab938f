/*
 * Converts normalised colour samples between a surface's colour mode and straight-alpha display
 * RGBA. Grey and RGB-like modes copy or average channels. Lab goes through D50 XYZ with
 * Bradford-adapted matrices and the sRGB transfer curve. CMYK uses transforms installed through
 * setCmykTransforms, or simple complement formulas when none is set. convertPixel either copies
 * the samples or chains toRgba into fromRgb.
 */
#include "tintwerk/raster/convert.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tintwerk::raster {

namespace {

// Atomic so the transforms can be installed while conversions run; each direction is loaded on its
// own. Null selects the fallback formulas.
std::atomic<CmykToRgbFn> g_cmykToRgb{nullptr};
std::atomic<RgbToCmykFn> g_rgbToCmyk{nullptr};

// D50 reference white.
constexpr double kXn = 0.9642, kYn = 1.0, kZn = 0.8252;
// CIE threshold 6/29. labFinv compares f against it, while labF compares t against its cube (about
// 0.008856).
constexpr double kDelta = 6.0 / 29.0;

// XYZ (D50) -> linear sRGB, Bradford-adapted.
constexpr double kXyzToRgb[3][3] = {{3.1338561, -1.6168667, -0.4906146},
                                    {-0.9787684, 1.9161415, 0.0334540},
                                    {0.0719453, -0.2289914, 1.4052427}};
// Linear sRGB -> XYZ (D50), its inverse.
constexpr double kRgbToXyz[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                                    {0.2225045, 0.7168786, 0.0606169},
                                    {0.0139322, 0.0971045, 0.7141733}};

double labFinv(double t) {
  // Linear toe below the threshold. With L = 0, fy = 4/29, which maps to Y = 0.
  return t > kDelta ? t * t * t : 3.0 * kDelta * kDelta * (t - 4.0 / 29.0);
}
double labF(double t) {
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3.0 * kDelta * kDelta) + 4.0 / 29.0;
}
double srgbEncode(double x) {
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}
double srgbDecode(double x) {
  return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}
float clamp01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }

// Each channel is (1 - ink) * (1 - K) with no clamping. For example, c = 0.2 and K = 0.5 give r =
// 0.4.
void cmykFallbackToRgb(const float* cmyk, float* rgb) {
  float k = 1.f - cmyk[3];
  rgb[0] = (1.f - cmyk[0]) * k;
  rgb[1] = (1.f - cmyk[1]) * k;
  rgb[2] = (1.f - cmyk[2]) * k;
}

void rgbFallbackToCmyk(const float* rgbIn, float* cmyk) {
  float r = clamp01(rgbIn[0]), g = clamp01(rgbIn[1]), b = clamp01(rgbIn[2]);
  // K is 1 minus the brightest channel. For example, (0.8, 0.4, 0.2) gives K = 0.2 and C, M, Y =
  // 0, 0.5, 0.75.
  float k = 1.f - std::max({r, g, b});
  // Near black, 1 - K approaches 0 and the divisions below would blow up, so pure K is returned
  // instead.
  if (k >= 0.999999f) {
    cmyk[0] = cmyk[1] = cmyk[2] = 0.f;
    cmyk[3] = 1.f;
    return;
  }
  cmyk[0] = (1.f - r - k) / (1.f - k);
  cmyk[1] = (1.f - g - k) / (1.f - k);
  cmyk[2] = (1.f - b - k) / (1.f - k);
  cmyk[3] = k;
}

}  // namespace

void setCmykTransforms(CmykToRgbFn toRgb, RgbToCmykFn fromRgb) {
  g_cmykToRgb.store(toRgb);
  g_rgbToCmyk.store(fromRgb);
}

void labToSrgb(float L, float a, float b, float rgb[3]) {
  double fy = (L + 16.0) / 116.0;
  double fx = fy + a / 500.0;
  double fz = fy - b / 200.0;
  double xyz[3] = {kXn * labFinv(fx), kYn * labFinv(fy), kZn * labFinv(fz)};
  for (int i = 0; i < 3; ++i) {
    double lin = kXyzToRgb[i][0] * xyz[0] + kXyzToRgb[i][1] * xyz[1] + kXyzToRgb[i][2] * xyz[2];
    // Out-of-gamut colours are clipped in linear light, so pow in srgbEncode never sees a negative
    // value.
    lin = std::clamp(lin, 0.0, 1.0);
    rgb[i] = static_cast<float>(srgbEncode(lin));
  }
}

void srgbToLab(const float rgb[3], float& L, float& a, float& b) {
  double lin[3];
  // Inputs are clamped first, which keeps pow in srgbDecode defined. White (1, 1, 1) lands near L
  // = 100, a = b = 0.
  for (int i = 0; i < 3; ++i) lin[i] = srgbDecode(std::clamp<double>(rgb[i], 0.0, 1.0));
  double xyz[3];
  for (int i = 0; i < 3; ++i)
    xyz[i] = kRgbToXyz[i][0] * lin[0] + kRgbToXyz[i][1] * lin[1] + kRgbToXyz[i][2] * lin[2];
  double fx = labF(xyz[0] / kXn), fy = labF(xyz[1] / kYn), fz = labF(xyz[2] / kZn);
  L = static_cast<float>(116.0 * fy - 16.0);
  a = static_cast<float>(500.0 * (fx - fy));
  b = static_cast<float>(200.0 * (fy - fz));
}

void toRgba(const PixelFormat& fmt, const float* s, float rgba[4]) {
  const int cc = fmt.colorChannels();
  // Alpha is the sample after the colour channels. Formats without it are opaque.
  rgba[3] = fmt.alpha ? s[cc] : 1.f;
  switch (fmt.mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      rgba[0] = rgba[1] = rgba[2] = s[0];
      break;
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      rgba[0] = s[0];
      rgba[1] = s[1];
      rgba[2] = s[2];
      break;
    case ColorMode::Cmyk:
      if (auto fn = g_cmykToRgb.load()) {
        fn(s, rgba, 1);
      } else {
        cmykFallbackToRgb(s, rgba);
      }
      break;
    case ColorMode::Lab:
      // Lab samples are stored normalised. L = s0 * 100, and a and b = s * 255 - 128, so a sample
      // of 128/255 means a neutral a or b.
      labToSrgb(s[0] * 100.f, s[1] * 255.f - 128.f, s[2] * 255.f - 128.f, rgba);
      break;
  }
}

void toRgba(const PixelFormat& fmt, const float* s, float* rgba, std::size_t n) {
  const int ch = fmt.channels();
  const int cc = fmt.colorChannels();
  switch (fmt.mode) {
    case ColorMode::Rgb:
    case ColorMode::Indexed:
    case ColorMode::Multichannel:
      // Alpha sits at s[3] because these modes have three colour channels. The loop steps the
      // source by channels().
      for (std::size_t i = 0; i < n; ++i, s += ch, rgba += 4) {
        rgba[0] = s[0];
        rgba[1] = s[1];
        rgba[2] = s[2];
        rgba[3] = fmt.alpha ? s[3] : 1.f;
      }
      return;
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      for (std::size_t i = 0; i < n; ++i, s += ch, rgba += 4) {
        rgba[0] = rgba[1] = rgba[2] = s[0];
        rgba[3] = fmt.alpha ? s[1] : 1.f;
      }
      return;
    case ColorMode::Cmyk:
      if (auto fn = g_cmykToRgb.load()) {
        // The transform runs on runs of pixels: one call per chunk, not per pixel.
        constexpr std::size_t kChunk = 512;
        // The source stride is channels() (5 with alpha), so each chunk's CMYK values are packed
        // into a dense buffer first. For example, n = 1200 gives calls of 512, 512 and 176 pixels.
        float cmyk[kChunk * 4], rgb[kChunk * 3];
        for (std::size_t i = 0; i < n; i += kChunk) {
          const std::size_t m = std::min(kChunk, n - i);
          for (std::size_t k = 0; k < m; ++k) std::copy(s + k * ch, s + k * ch + 4, cmyk + k * 4);
          fn(cmyk, rgb, m);
          for (std::size_t k = 0; k < m; ++k, s += ch, rgba += 4) {
            rgba[0] = rgb[k * 3];
            rgba[1] = rgb[k * 3 + 1];
            rgba[2] = rgb[k * 3 + 2];
            rgba[3] = fmt.alpha ? s[cc] : 1.f;
          }
        }
        return;
      }
      // Without an installed transform, CMYK joins Lab on the per-pixel path.
      [[fallthrough]];
    default:
      for (std::size_t i = 0; i < n; ++i, s += ch, rgba += 4) toRgba(fmt, s, rgba);
      return;
  }
}

void fromRgb(const PixelFormat& fmt, const float rgb[3], float alpha, float* out) {
  switch (fmt.mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      out[0] = rgbToGray(rgb);
      break;
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      out[0] = rgb[0];
      out[1] = rgb[1];
      out[2] = rgb[2];
      break;
    case ColorMode::Cmyk:
      if (auto fn = g_rgbToCmyk.load()) {
        // The installed transform gets clamped RGB; the fallback clamps by itself.
        float c[3] = {clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2])};
        fn(c, out, 1);
      } else {
        rgbFallbackToCmyk(rgb, out);
      }
      break;
    case ColorMode::Lab: {
      float L, a, b;
      srgbToLab(rgb, L, a, b);
      // Inverse of the Lab scaling in toRgba.
      out[0] = L / 100.f;
      out[1] = (a + 128.f) / 255.f;
      out[2] = (b + 128.f) / 255.f;
      break;
    }
  }
  // `out` needs channels() floats. Alpha follows whichever number of colour channels the mode has.
  if (fmt.alpha) out[fmt.colorChannels()] = alpha;
}

void convertPixel(const PixelFormat& from, const float* src, const PixelFormat& to, float* dst) {
  // Matching modes skip the RGB round trip, so CMYK and Lab values stay exact.
  if (from.mode == to.mode) {
    const int cc = from.colorChannels();
    std::copy(src, src + cc, dst);
    if (to.alpha) dst[cc] = from.alpha ? src[cc] : 1.f;
    return;
  }
  float rgba[4];
  toRgba(from, src, rgba);
  // When `from` has no alpha, rgba[3] is already 1, so the target becomes opaque.
  fromRgb(to, rgba, rgba[3], dst);
}

}  // namespace tintwerk::raster

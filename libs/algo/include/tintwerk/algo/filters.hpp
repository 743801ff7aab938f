#pragma once
// Pixel filters on float images. Every filter reads a source image and writes the pixels of an
// output rectangle inside it; what lies beyond the source rectangle reads as 0, so the caller
// pads the source by the filter's reach (with the layer's own surroundings) when the edges
// matter. Each filter is a plain function of its parameters; the command layer picks the
// target, the areas and the merge through the selection.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/raster/rect.hpp"

namespace tintwerk::algo::filter {

using raster::Rect;

// Interleaved straight samples over a canvas rectangle; colour channels first, alpha last.
struct Image {
  Rect rect;
  int channels = 0;
  bool alpha = false;
  std::vector<float> data;

  Image() = default;
  Image(const Rect& r, int ch, bool hasAlpha);
  int colorChannels() const { return alpha ? channels - 1 : channels; }
  std::size_t index(std::int32_t x, std::int32_t y) const {
    return (std::size_t(y - rect.y0) * std::size_t(rect.width()) + std::size_t(x - rect.x0)) *
           std::size_t(channels);
  }
  float* at(std::int32_t x, std::int32_t y) { return data.data() + index(x, y); }
  const float* at(std::int32_t x, std::int32_t y) const { return data.data() + index(x, y); }
  // Sample c at (x, y), 0 outside the rectangle.
  float get(std::int32_t x, std::int32_t y, int c) const {
    return rect.contains(x, y) ? at(x, y)[c] : 0.f;
  }
  // The same image cut (or zero-extended) to r.
  Image crop(const Rect& r) const;
};

// Progress (0..0.98 while working) and the cancel flag of whoever runs the filter.
struct Control {
  std::atomic<float>* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled() const { return cancel && cancel->load(); }
};

// --- kinds ---------------------------------------------------------------------------------

enum class Kind : int {
  GaussianBlur = 0, BoxBlur, MotionBlur, RadialBlur, SurfaceBlur, UnsharpMask, SmartSharpen,
  HighPass, AddNoise, Median, DustAndScratches, Minimum, Maximum, Offset, Mosaic, Emboss,
  FindEdges, Solarize, Invert, Desaturate, Twirl, Pinch, Spherize, Wave, Ripple,
  PolarCoordinates, ColorHalftone, Crystallize, Facet, Fragment, Mezzotint, Pointillize, Diffuse,
  Extrude, OilPaint, Tiles, TraceContour, Wind, Displace, Shear, ZigZag, Clouds, Fibers, LensFlare,
  LightingEffects, Relight, ReduceNoise, SmartBlur, LensBlur, ShapeBlur, TiltShift, IrisBlur,
  FieldBlur, SpinBlur, PathBlur, Custom, HsbHsl, ColorToAlpha, DeInterlace, NtscColors,
  FilterGallery
};
inline constexpr int kKindCount = 61;
// History name of a kind ("Gaussian Blur"); `difference` names Difference Clouds.
const char* kindName(Kind k, bool difference = false);

// How far outside a pixel a kind reads.
struct Reach {
  bool whole = false;
  std::int32_t pixels = 0;
};

// --- parameters ----------------------------------------------------------------------------

enum class Distribution { Uniform, Gaussian };
enum class Preserve { Squareness, Roundness };
enum class Undefined { Wrap, Repeat, Transparent };

struct Params {
  Kind kind = Kind::GaussianBlur;
  double radius = 1, amount = 0, threshold = 0, angle = 0, distance = 0, reduceNoise = 0;
  Distribution distribution = Distribution::Uniform;
  bool monochromatic = false;
  std::uint32_t seed = 0;
  Preserve preserve = Preserve::Squareness;
  std::int64_t horizontal = 0, vertical = 0;
  Undefined undefinedAreas = Undefined::Wrap;
  // Custom: a 5×5 kernel, row-major, with its scale and offset (levels).
  std::vector<double> matrix;
  double scale = 1, offset = 0;
  bool cmyk = false;  // Minimum/Maximum invert colour in CMYK documents
};

// The reach of the core kinds; every "+1" saturates.
Reach reachOf(const Params& p);
// The distance the computation really reads (at least reachOf; the box passes of a wide
// Gaussian read a little further), used to pad sources so bands join without seams.
std::int32_t workingReach(const Params& p);

// Runs p's kind over `out` (inside src.rect, or src.rect when empty). Offset needs the canvas
// rectangle and a source that covers it. Returns nullopt when cancelled; an unchanged image
// (a parameter that leaves the pixels as they are) comes back as a copy of the source.
std::optional<Image> run(const Params& p, const Image& src, const Rect& out, const Control& ctl = {},
                         const Rect& canvas = {});
// Whether p's kind is one this library computes.
bool implemented(Kind k);

// --- building blocks (exposed for tests and benchmarks) ------------------------------------

// Sampled Gaussian of σ: 2h+1 taps, h = ceil(3σ), normalised; [1] for σ < 0.05.
std::vector<float> gaussianKernel(double sigma);
// The 7-tap kernel whose discrete variance is r² (0.05 ≤ r < 1).
std::vector<float> smallGaussianKernel(double r);
// Full widths of the three box passes that approximate a Gaussian of σ = r.
std::vector<int> gaussianBoxes(double r);
// Motion-blur taps (dx, dy, weight).
struct Tap {
  int dx, dy;
  float w;
};
std::vector<Tap> motionKernel(double angleDegrees, double distance);
// Stateless hash of a pixel: a value in [0, 1).
float pixelHash(std::int32_t x, std::int32_t y, std::uint32_t salt, std::uint32_t seed);
// Source coordinate of an Offset along one axis (nullopt: transparent).
std::optional<std::int32_t> offsetSource(std::int64_t x, std::int64_t shift, std::int32_t lo,
                                         std::int32_t hi, Undefined mode);

// Each filter below returns the pixels of `out`.
Image separable(const Image& src, const Rect& out, const std::vector<float>& k);
Image gaussianBlur(const Image& src, const Rect& out, double r);
Image boxBlur(const Image& src, const Rect& out, double r);
Image motionBlur(const Image& src, const Rect& out, double angle, double distance);
Image surfaceBlur(const Image& src, const Rect& out, double r, double threshold);
// The direct weighted mean over every window pixel (the reference for the histogram path).
Image surfaceBlurDirect(const Image& src, const Rect& out, double r, double threshold);
Image unsharpMask(const Image& src, const Rect& out, double amount, double r, double threshold);
Image smartSharpen(const Image& src, const Rect& out, double amount, double r, double reduceNoise);
Image highPass(const Image& src, const Rect& out, double r);
Image addNoise(const Image& src, const Rect& out, double amount, Distribution d, bool mono,
               std::uint32_t seed);
// Median, or Dust & Scratches when `threshold` is set (levels).
Image median(const Image& src, const Rect& out, double r, std::optional<double> threshold = {});
Image medianDirect(const Image& src, const Rect& out, double r, std::optional<double> threshold = {});
Image minMax(const Image& src, const Rect& out, double r, bool maximum, Preserve preserve, bool cmyk);
Image minMaxDirect(const Image& src, const Rect& out, double r, bool maximum, Preserve preserve, bool cmyk);
Image offset(const Image& src, const Rect& canvas, std::int64_t h, std::int64_t v, Undefined mode);
// 5×5 kernel (25 values, row-major), result Σ k·p / scale + offset/255, on premultiplied colour.
Image custom(const Image& src, const Rect& out, const std::vector<double>& matrix, double scale,
             double offset);

}  // namespace tintwerk::algo::filter

#pragma once
// Geometric transforms of float images: the projective mapping of a source frame, the
// resampler that draws a frame through it, and the separable image resampler used for
// reductions and image resizing.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tintwerk/algo/filters.hpp"
#include "tintwerk/base/expected.hpp"
#include "tintwerk/raster/surface.hpp"

namespace tintwerk::algo::xform {

using filter::Control;
using filter::Image;
using raster::Rect;

// Coordinates of frames, quads and destination bounds stay within ±kCoordLimit.
inline constexpr double kCoordLimit = 1048576;
// Largest destination area one transform may write (pixels).
inline constexpr std::int64_t kMaxDestPixels = std::int64_t(1) << 28;

struct Point {
  double x = 0, y = 0;
};

// Source frame [x0, x1) × [y0, y1) in document pixels.
struct Frame {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double cx() const { return (x0 + x1) / 2; }
  double cy() const { return (y0 + y1) / 2; }
};

// 3 × 3 projective matrix, row-major: x' = (m[0]x + m[1]y + m[2]) / w, y' = (m[3]x + m[4]y + m[5]) / w,
// w = m[6]x + m[7]y + m[8].
struct Matrix {
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  static Matrix identity() { return {}; }
  bool affine() const { return m[6] == 0 && m[7] == 0 && m[8] == 1; }
  // Maps (x, y); false when the point lies on or behind the horizon (w ≤ 0).
  bool map(double x, double y, double& ox, double& oy) const;
  double w(double x, double y) const { return m[6] * x + m[7] * y + m[8]; }
  bool finite() const;
};

Matrix multiply(const Matrix& a, const Matrix& b);  // a ∘ b (b first)

enum class Interpolation { Nearest = 0, Bilinear = 1, Bicubic = 2 };
// "nearest", "bilinear", "bicubic"; the bicubic variants of the image resampler render as bicubic.
std::optional<Interpolation> interpolationFromName(std::string_view name);

// The map sending the frame's corners (top-left, top-right, bottom-right, bottom-left) to
// `quad`; none when the quad is degenerate (three corners on a line, not finite).
std::optional<Matrix> fromQuad(const Frame& frame, const std::array<Point, 4>& quad);
// x' = a·x + c·y + e, y' = b·x + d·y + f.
Matrix fromAffine(double a, double b, double c, double d, double e, double f);
// Scale (factors) and rotate (degrees, clockwise on screen) about the frame's centre, then move.
Matrix fromRelative(const Frame& frame, double sx, double sy, double rotateDeg, double dx, double dy);
// The inverse; none when the map cannot be inverted. An inverse whose projective row is below
// 1e-12 is made exactly affine.
std::optional<Matrix> inverse(const Matrix& m);

enum class ResampleMode { Nearest, Bilinear, Bicubic, BicubicSmoother, BicubicSharper, BicubicAutomatic };

// --- drawing a frame through a mapping ---------------------------------------------------------

struct Plan {
  Matrix forward, backward;  // backward is applied to the possibly reduced source
  Rect source;               // the frame's pixels
  Rect dest;                 // destination bounds
  Interpolation interpolation = Interpolation::Bicubic;
  // Colour is kept within 0..1 (integer targets); float targets only lose negative values.
  bool clampToUnit = true;
  // Per-axis reduction applied to the source first (1: none), and its kernel.
  int reducedWidth = 0, reducedHeight = 0;
  ResampleMode reduction = ResampleMode::Bicubic;
  bool reduces() const { return reducedWidth != int(source.width()) || reducedHeight != int(source.height()); }
};

inline constexpr const char* kCollapses = "the transform collapses the layer";

// Plans drawing `source` through `m`: inverse, pre-reduction and destination bounds. Fails with
// kCollapses, or with a text naming the size when the destination exceeds kMaxDestPixels. When
// part of the frame lies behind the horizon its image is unbounded: `horizonClip` then limits
// the destination; `destClip` limits it always (what lies outside is not drawn).
Expected<Plan, std::string> plan(const Rect& source, const Matrix& m, Interpolation interp,
                                 std::optional<Rect> horizonClip = std::nullopt,
                                 std::optional<Rect> destClip = std::nullopt);

// Draws the source through the plan. `src` holds the straight samples of the frame (its rect is
// plan.source, colour channels then alpha). The result comes in bands of whole destination rows,
// straight alpha, pixels outside the image transparent. False when cancelled.
bool render(const Plan& plan, Image src, const Control& ctl, const std::function<void(Image&&)>& band,
            int bandRows = 64);
// The whole destination as one image (tests and small pieces).
Image renderAll(const Plan& plan, Image src);

// --- placed contents -----------------------------------------------------------------------------

// Draws `content` (straight samples, colour channels then alpha, its rect at the origin) through
// the map that sends its corners to `quad` onto a new surface of `fmt` (same channel count),
// limited to `clip`. Fails with kCollapses or the destination-size text of plan().
Expected<raster::Surface, std::string> placeImage(const Image& content, const std::array<Point, 4>& quad,
                                                  const raster::PixelFormat& fmt, const Rect& clip,
                                                  Interpolation interp = Interpolation::Bicubic,
                                                  ResampleMode reduction = ResampleMode::Bicubic);

// --- image resampler ---------------------------------------------------------------------------

// "nearest", "bilinear", "bicubic", "bicubicSmoother", "bicubicSharper", "bicubicAutomatic".
std::optional<ResampleMode> resampleModeFromName(std::string_view name);

// Separable resize of `src` (straight; premultiplied while filtering when it has alpha) to
// dw × dh at dstOrigin. Results are clamped to 0..1 when `clampToUnit`, else only alpha is.
Image resample(const Image& src, int dw, int dh, ResampleMode mode, bool clampToUnit = true);

}  // namespace tintwerk::algo::xform

#pragma once
// Selection masks: one-channel 8-bit surfaces (0 = not selected, 255 = fully selected, default
// 0 outside stored tiles). Shapes are built into dense MaskBuffers over their bounds, then
// stored as sparse surfaces: all-zero tiles are dropped and all-255 tiles share one buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"
#include "tintwerk/raster/surface.hpp"

namespace tintwerk::algo {

using raster::Rect;
using raster::Surface;

inline constexpr const char* kMsgTooLarge = "the selection is too large to modify";
inline constexpr const char* kMsgNeedsThreePoints = "needs at least 3 points";
inline constexpr const char* kMsgSelectionEmpty = "selection is empty";
inline constexpr const char* kMsgNoSelection = "no selection";

// Largest dense buffer an operation may allocate (pixels).
inline constexpr std::int64_t kMaxMaskPixels = std::int64_t(1) << 30;
inline bool fits(const Rect& r) { return r.area() <= kMaxMaskPixels; }

// --- dense buffers ------------------------------------------------------------------------

struct MaskBuffer {
  Rect rect;
  std::vector<std::uint8_t> data;  // rect.width() x rect.height(), row-major

  MaskBuffer() = default;
  explicit MaskBuffer(const Rect& r, std::uint8_t fill = 0);
  bool empty() const { return rect.empty(); }
  std::uint8_t* row(std::int32_t y) { return data.data() + std::size_t(y - rect.y0) * std::size_t(rect.width()); }
  const std::uint8_t* row(std::int32_t y) const {
    return data.data() + std::size_t(y - rect.y0) * std::size_t(rect.width());
  }
  // 0 outside rect.
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    return rect.contains(x, y) ? row(y)[x - rect.x0] : 0;
  }
};

// Byte of a 0..1 value: times 255, plus 0.5, truncated (clamped first).
inline std::uint8_t toByte(double v) {
  const double c = v > 0 ? (v < 1 ? v : 1) : 0;
  return static_cast<std::uint8_t>(c * 255.0 + 0.5);
}

// The same pixels over another rectangle (0 where m has none).
MaskBuffer reframe(const MaskBuffer& m, const Rect& r);

// --- surfaces -------------------------------------------------------------------------------

Surface emptyMask();
// The shared all-255 tile every fully selected tile refers to.
const raster::TileRef& fullTile();
// A surface holding `b` (zero tiles dropped, full tiles shared).
Surface toSurface(const MaskBuffer& b);
// The mask's bytes over r (0 where absent).
MaskBuffer readMask(const Surface& s, const Rect& r);
// Drops all-zero tiles and makes all-255 tiles share fullTile().
void normalizeMask(Surface& s);
// Tight bounds of the non-zero samples (empty when nothing is selected).
Rect maskBounds(const Surface& s);
bool maskIsEmpty(const Surface& s);
// Every sample 255 - v over `area` (outside it nothing is selected afterwards).
Surface invertMask(const Surface& s, const Rect& area);
// A mask of `area` fully selected.
Surface fullMask(const Rect& area);

// --- combining ------------------------------------------------------------------------------

enum class CombineMode : std::uint8_t { Replace, Add, Subtract, Intersect };
std::optional<CombineMode> combineModeFromName(std::string_view s);  // "replace", "add", ...
const char* combineModeName(CombineMode m);

// result[a * 256 + b] for existing byte a and new byte b.
const std::array<std::uint8_t, 65536>& combineTable(CombineMode m);

// Combines the current selection `a` with a new mask `b` (absent = nothing); absent result when
// nothing stays selected.
std::optional<Surface> combine(const std::optional<Surface>& a, const std::optional<Surface>& b,
                               CombineMode m);

// --- shapes -----------------------------------------------------------------------------------

struct PointF {
  double x = 0, y = 0;
};

// Fully selected rectangle, clipped to `clip`.
MaskBuffer rasterRect(const Rect& r, const Rect& clip);
// The ellipse inscribed in r: 4x4 sub-samples per pixel with anti-aliasing, else the centre.
MaskBuffer rasterEllipse(const Rect& r, bool antiAlias, const Rect& clip);
// Closed polygon, even-odd rule, 4 sub-rows per pixel row with anti-aliasing. Bounds are the
// points' box rounded outward plus one pixel, clipped to `clip`.
MaskBuffer rasterPolygon(const std::vector<PointF>& pts, bool antiAlias, const Rect& clip);

// --- sampling -----------------------------------------------------------------------------

// 8-bit straight RGBA image over a rectangle.
struct Rgba8Image {
  Rect rect;
  std::vector<std::uint8_t> px;  // 4 bytes per pixel
  const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
    return px.data() + (std::size_t(y - rect.y0) * std::size_t(rect.width()) + std::size_t(x - rect.x0)) * 4;
  }
};
// A surface's pixels over r as 8-bit RGBA, read tile by tile.
Rgba8Image sampleSurface(const Surface& s, const Rect& r);

// Tolerance rule: floor(tolerance + 0.001), at least 0.
int wandTolerance(double tolerance);
// Both fully transparent, or every channel within t.
inline bool colorMatches(const std::uint8_t* p, const std::uint8_t* s, int t) {
  if (p[3] == 0 && s[3] == 0) return true;
  for (int c = 0; c < 4; ++c) {
    const int d = int(p[c]) - int(s[c]);
    if (d > t || d < -t) return false;
  }
  return true;
}

struct WandOptions {
  std::int32_t x = 0, y = 0;
  double tolerance = 32;
  bool contiguous = true;
  bool antiAlias = true;
};
// Empty buffer when the seed lies outside the image.
MaskBuffer magicWand(const Rgba8Image& img, const WandOptions& o);

// The border treatment of a hard 0/255 result: bounds grow by one (within `clip`) and pixels
// with a mixed 3x3 neighbourhood get intermediate values.
MaskBuffer antiAliasHard(const MaskBuffer& hard, const Rect& clip);

// Grow (contiguous) and Similar: pixels within tolerance of a colour under the selection
// (samples >= 128), added to the selection. Empty result when the selection covers no pixel.
MaskBuffer growSelection(const Rgba8Image& img, const MaskBuffer& sel, double tolerance,
                         bool contiguous);

// --- modify ----------------------------------------------------------------------------------

// Gaussian blur with sigma = radius over the buffer grown by its reach (clipped to `canvas`).
// With applyAtCanvasBounds the area outside the canvas counts as unselected, else the edge
// samples extend outward.
MaskBuffer feather(const MaskBuffer& m, double radius, const Rect& canvas, bool applyAtCanvasBounds);
// Kernel reach (pixels per side) of a feather radius.
int featherReach(double radius);
MaskBuffer expand(const MaskBuffer& m, int radius, const Rect& canvas);
MaskBuffer contract(const MaskBuffer& m, int radius, const Rect& canvas, bool applyAtCanvasBounds);
MaskBuffer border(const MaskBuffer& m, int radius, const Rect& canvas);
MaskBuffer smooth(const MaskBuffer& m, int radius, const Rect& canvas, bool applyAtCanvasBounds);

// Luminosity (0.299 R + 0.587 G + 0.114 B, times alpha) of straight RGBA floats over r.
MaskBuffer luminosity(const std::vector<float>& rgba, const Rect& r);

// --- magnetic lasso -------------------------------------------------------------------------

struct EdgeMap {
  Rect rect;
  std::vector<float> strength;  // 0..1
  std::vector<float> dirX, dirY;  // unit gradient direction
};
// Premultiplied RGBA floats over r; Sobel per channel, strongest channel wins.
EdgeMap edgeMap(const std::vector<float>& premulRgba, const Rect& r);
// The outline through the fastening points: minimum-cost 8-connected paths within `width`
// pixels of each segment; `contrast` (0..1) drops weaker edges; the closing segment is
// straight when closeStraight.
std::vector<PointF> traceMagnetic(const EdgeMap& em, const std::vector<PointF>& points, int width,
                                  double contrast, bool closeStraight);

// --- mask read service ------------------------------------------------------------------------

// The selection over r as 0..1 floats (1 everywhere without a selection).
void selectionCoverage(const doc::Document& d, const Rect& r, float* out);
std::vector<float> selectionCoverage(const doc::Document& d, const Rect& r);

}  // namespace tintwerk::algo

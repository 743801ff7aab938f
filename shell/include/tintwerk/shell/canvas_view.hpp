#pragma once
// Per-document view state and the per-frame mapping between screen points and document pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tintwerk::shell {

struct Vec2 {
  double x = 0, y = 0;
};

// Zoom is device pixels per document pixel (1.0 = 100 %).
inline constexpr std::array<double, 33> kZoomTable = {
    0.001, 0.002, 0.003, 0.004, 0.005, 0.007, 0.01,    0.015,   0.02, 0.03, 0.04,
    0.05,  1. / 16, 1. / 12, 1. / 8, 1. / 6, 1. / 4, 1. / 3, 1. / 2, 2. / 3, 1.,  2.,
    3.,    4.,    5.,    6.,    7.,    8.,    12.,     16.,     32.,  64.,  128.};

struct ZoomLimits {
  double min = 0.001, max = 128;
};
ZoomLimits zoomLimits(std::uint32_t width, std::uint32_t height);
// Non-finite zooms become 1.0 (NaN counts as 128), then clamped.
double clampZoom(double z, const ZoomLimits& lim);
// One table step in or out from z.
double stepZoom(double z, bool in, const ZoomLimits& lim);

struct CanvasView {
  std::optional<Vec2> zoomAnchorDoc;
  float centerX = 0, centerY = 0;
  std::uint32_t width = 0, height = 0;  // the canvas size the view was laid out for
  float zoom = 1.f;
  float rotation = 0.f;  // degrees, positive turns the image clockwise on screen
  bool fitPending = true;
  bool fillPending = false;
  bool changed = false;
};

struct ScreenRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  Vec2 center() const { return {(x0 + x1) * 0.5, (y0 + y1) * 0.5}; }
};

struct CanvasTransform {
  ScreenRect rect;
  double scale = 1;  // screen points per document pixel
  Vec2 center;
  double rotation = 0;  // degrees
  double pixelAspect = 1;
  bool flip = false;

  static CanvasTransform make(const CanvasView& v, const ScreenRect& rect, double pixelsPerPoint,
                              bool flip, double pixelAspect = 1.0);
  Vec2 screenToDoc(Vec2 s) const;
  Vec2 docToScreen(Vec2 d) const;

 private:
  void cs(double& c, double& s) const;
};

// Per-frame layout: size change, pending fit or fill. Returns whether the view changed.
bool layoutView(CanvasView& v, std::uint32_t docW, std::uint32_t docH, const ScreenRect& area,
                double pixelsPerPoint, double pixelAspect = 1.0);
// Keeps D (the document point under screen point p) under p, or centres it when `centred`.
void zoomAbout(CanvasView& v, const ScreenRect& area, double pixelsPerPoint, bool flip, Vec2 p,
               double newZoom, bool centred, std::uint32_t docW, std::uint32_t docH);
// Pans by a screen-point delta.
void panBy(CanvasView& v, const ScreenRect& area, double pixelsPerPoint, bool flip, Vec2 delta);
// Pulls the centre back so that the document keeps touching the canvas area.
void keepReachable(CanvasView& v, const ScreenRect& area, double pixelsPerPoint);

// Wheel accumulator: returns the zoom steps for this event (±10 at most), keeps the rest.
struct WheelAccumulator {
  double accumulated = 0;
  double lastTime = -1e9;
  int feed(double deltaPoints, double now, double notch = 40.0);
};

// Rulers: tick marks along one screen axis in the document's units. `docAtStart` is the document
// coordinate (pixels) at screen coordinate `start`, `docPerPoint` document pixels per screen point
// and `unitsPerPixel` the ruler unit per document pixel (1 for pixels, 1/ppi for inches …).
struct RulerTick {
  double screen = 0;  // screen coordinate along the axis
  double value = 0;   // in ruler units
  int level = 0;      // 0 major (labelled), 1 middle, 2 minor
};
// The major step (1, 2 or 5 times a power of ten, in units) whose marks are at least
// `minMajorPoints` apart on screen, and how many parts it is divided into.
struct RulerStep {
  double major = 1;
  int parts = 1;
};
RulerStep rulerStep(double pointsPerUnit, double minMajorPoints = 64.0);
std::vector<RulerTick> rulerTicks(double start, double end, double docAtStart, double docPerPoint,
                                  double unitsPerPixel, double minMajorPoints = 64.0);
// Ruler units per document pixel for a `unitsAndRulers.rulerUnits` value; percent measures the
// given side (a document of `side` pixels is 100 %). Unknown units count as pixels.
double rulerUnitsPerPixel(std::string_view unit, double ppi, double side);
// The label of a major mark: whole numbers without a decimal point, others with up to three.
std::string rulerLabel(double value);

}  // namespace tintwerk::shell

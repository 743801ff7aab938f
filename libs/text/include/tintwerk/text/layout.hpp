#pragma once
// Laying text out into lines of positioned glyphs, and drawing them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tintwerk/raster/rect.hpp"
#include "tintwerk/raster/surface.hpp"
#include "tintwerk/text/fonts.hpp"
#include "tintwerk/text/model.hpp"

namespace tintwerk::text {

struct Glyph {
  int face = -1;          // FontLibrary face
  std::uint32_t id = 0;   // glyph index in the face
  std::size_t cluster = 0;  // first character it draws
  double x = 0, y = 0;    // pen position in text space (px), y on the baseline
  double advance = 0;
  double size_px = 0;
  double hscale = 1, vscale = 1;
  bool faux_bold = false, faux_italic = false;
  Rgb color;
};

struct Line {
  std::size_t start = 0, end = 0;  // characters [start, end), the break included
  double x = 0, baseline = 0, width = 0, ascent = 0, descent = 0;
  std::vector<Glyph> glyphs;
};

struct Layout {
  std::vector<Line> lines;
  double left = 0, top = 0, right = 0, bottom = 0;  // ink-free line boxes, text space
  bool missingFont = false;  // some run fell back to another font
};

// Points to pixels at the document's resolution (72 ppi: one point per pixel).
inline double ptToPx(double pt, double ppi) { return pt * (ppi > 0 ? ppi : 72.0) / 72.0; }

Layout layoutText(const TextModel& m, FontLibrary& fonts, double ppi);

// Coverage of the closed polygons in `contours` (points in pixels relative to r's origin is
// not assumed: absolute coordinates), one float per pixel of r. The signed areas of all
// edges accumulate and each pixel takes the magnitude of its running sum, clamped to 0–1, so
// an outline covers its pixels whichever way it winds.
void accumulateCoverage(const std::vector<std::vector<std::array<double, 2>>>& contours,
                        const raster::Rect& r, float* out);
// The anti-alias curve applied to one coverage value.
float shapeCoverage(AntiAlias a, float c);
// Source-over of a straight-alpha colour at weight a onto a straight-alpha pixel.
void compositeOver(const float src[3], float a, float dst[4]);

struct Rendered {
  raster::Rect bounds;         // document pixels the text touches
  std::vector<float> rgba;     // straight-alpha RGBA over bounds
};
// Draws the laid-out text through the model's transform, clipped to `clip`.
Rendered renderText(const TextModel& m, const Layout& lay, FontLibrary& fonts, const raster::Rect& clip);
// The text drawn into a surface of `fmt` (its cache).
raster::Surface renderToSurface(const TextModel& m, FontLibrary& fonts, double ppi,
                                const raster::PixelFormat& fmt, const raster::Rect& clip);

}  // namespace tintwerk::text

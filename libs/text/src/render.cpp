// Glyph outlines to coverage, coverage to pixels.

#include <algorithm>
#include <cmath>

#include "loaded_face.hpp"

#include FT_OUTLINE_H

#include "tintwerk/raster/convert.hpp"
#include "tintwerk/text/layout.hpp"

namespace tintwerk::text {
namespace {

using Pt = std::array<double, 2>;
using Contours = std::vector<std::vector<Pt>>;

// Collects an outline as polygons in document pixels.
struct Flattener {
  // Contour list that moveTo extends with a new polygon; it must point at the piece's contours
  // before the outline is decomposed.
  Contours* out;
  // Affine matrix applied as x' = m0·x + m2·y + m4 and y' = m1·x + m3·y + m5.
  double m[6];  // glyph space (px, y up) → document
  // Pen position in document pixels, which is the start point of the next segment.
  Pt last{};
  Pt map(const FT_Vector* v) const {
    // FreeType points are 26.6 fixed point, so dividing by 64 gives pixels: 640 maps to 10.0.
    const double x = v->x / 64.0, y = v->y / 64.0;
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
  }
  void cubic(Pt p1, Pt p2, Pt p3) {
    const Pt p0 = last;
    // dd is the larger second difference of the control polygon, a bound on how far the curve
    // bends away from its chord.
    const double dd = std::max(std::hypot(p0[0] - 2 * p1[0] + p2[0], p0[1] - 2 * p1[1] + p2[1]),
                               std::hypot(p1[0] - 2 * p2[0] + p3[0], p1[1] - 2 * p2[1] + p3[1]));
    // The piece count grows with the square root of the bend, at a 0.02 px flatness target. For dd
    // = 6, 6·0.75/0.02 = 225 and its square root gives 15 pieces. A straight segment (dd = 0)
    // still gets 1 piece, and the count is capped at 256.
    const int n = std::clamp(int(std::ceil(std::sqrt(dd * 0.75 / 0.02))), 1, 256);
    // Starting at i = 1 skips p0, which the contour already holds, and i = n lands on p3.
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      out->back().push_back({a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]});
    }
    // The pen is set to the exact end point, not the summed Bernstein value, so rounding does not
    // drift from segment to segment.
    last = p3;
  }
  static int moveTo(const FT_Vector* to, void* u) {
    auto* f = static_cast<Flattener*>(u);
    // Each move_to opens a new polygon. accumulateCoverage closes it by joining its last point
    // back to the first.
    f->out->emplace_back();
    f->last = f->map(to);
    f->out->back().push_back(f->last);
    return 0;
  }
  static int lineTo(const FT_Vector* to, void* u) {
    auto* f = static_cast<Flattener*>(u);
    f->last = f->map(to);
    f->out->back().push_back(f->last);
    return 0;
  }
  // Quadratic segments become cubic ones with their control points at two thirds.
  static int conicTo(const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* f = static_cast<Flattener*>(u);
    const Pt p0 = f->last, q = f->map(c), p3 = f->map(to);
    // Degree elevation: cubic control points at P0 + 2/3(Q−P0) and P3 + 2/3(Q−P3) trace the same
    // curve. For p0 = (0,0), q = (3,3), p3 = (6,0) they are (2,2) and (4,2).
    f->cubic({p0[0] + 2.0 / 3 * (q[0] - p0[0]), p0[1] + 2.0 / 3 * (q[1] - p0[1])},
             {p3[0] + 2.0 / 3 * (q[0] - p3[0]), p3[1] + 2.0 / 3 * (q[1] - p3[1])}, p3);
    return 0;
  }
  static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* f = static_cast<Flattener*>(u);
    f->cubic(f->map(c1), f->map(c2), f->map(to));
    return 0;
  }
};

// One edge's signed area into the accumulation rows (stride w + 2, so nothing spills over).
void accumulateLine(float* acc, int w, int h, Pt a, Pt b) {
  // Horizontal edges enclose no area. If any endpoint is not finite, the sum is not finite and the
  // edge is dropped.
  if (a[1] == b[1] || !std::isfinite(a[0] + a[1] + b[0] + b[1])) return;
  const int stride = w + 2;
  double dir = 1;
  // Edges are walked top to bottom. dir keeps the original direction so that the winding sign
  // survives the swap.
  if (a[1] > b[1]) std::swap(a, b), dir = -1;
  const double dxdy = (b[0] - a[0]) / (b[1] - a[1]);
  double y0 = a[1], x = a[0];
  // Clips the top at row 0 by sliding x along the edge to y = 0.
  if (y0 < 0) x -= y0 * dxdy, y0 = 0;
  const double y1 = std::min(b[1], double(h));
  if (y0 >= y1) return;
  // Clamping x to 0 puts area left of the raster into column 0, so every pixel still sees it.
  // Clamping to w sends area at the right into columns w and w+1, which the stride w + 2 provides
  // and the prefix sum never reads.
  auto cx = [&](double v) { return std::clamp(v, 0.0, double(w)); };
  for (int y = int(y0); y < int(std::ceil(y1)); ++y) {
    float* row = acc + std::size_t(y) * std::size_t(stride);
    // Share of this row's height that the edge spans.
    const double dy = std::min(double(y + 1), y1) - std::max(double(y), y0);
    const double xnext = x + dxdy * dy;
    const double d = dy * dir;
    const double x0 = cx(std::min(x, xnext)), x1 = cx(std::max(x, xnext));
    const double x0floor = std::floor(x0);
    const int x0i = int(x0floor);
    const double x1ceil = std::ceil(x1);
    const int x1i = int(x1ceil);
    // The crossing touches at most two columns. The area splits by the midpoint's fraction: for x0
    // = x1 = 2.25, xmf = 0.25, so column 2 gets 0.75·d and column 3 gets 0.25·d. After the prefix
    // sum, pixel 2 shows 0.75·d and every pixel to its right shows d.
    if (x1i <= x0i + 1) {
      const double xmf = 0.5 * (x0 + x1) - x0floor;
      row[x0i] += float(d - d * xmf);
      row[x0i + 1] += float(d * xmf);
    } else {
      // A wider crossing spreads its area. s is the inverse horizontal span, a0 and am are the
      // triangles in the first and last columns, and each full column between gets s.
      const double s = 1.0 / (x1 - x0);
      const double x0f = x0 - x0floor;
      const double a0 = 0.5 * s * (1 - x0f) * (1 - x0f);
      // x1f is the covered fraction of the last column, which is 1 when x1 is a whole number.
      const double x1f = x1 - x1ceil + 1;
      const double am = 0.5 * s * x1f * x1f;
      row[x0i] += float(d * a0);
      if (x1i == x0i + 2) {
        row[x0i + 1] += float(d * (1 - a0 - am));
      } else {
        const double a1 = s * (1.5 - x0f);
        row[x0i + 1] += float(d * (a1 - a0));
        for (int xi = x0i + 2; xi < x1i - 1; ++xi) row[xi] += float(d * s);
        // The per-column deltas a0, a1−a0, the run of s, 1−a2−am and am add up to exactly 1. This
        // makes every pixel right of the edge receive the full d.
        const double a2 = a1 + (x1i - x0i - 3) * s;
        row[x1i - 1] += float(d * (1 - a2 - am));
      }
      row[x1i] += float(d * am);
    }
    // Carries the edge's x to the top of the next row.
    x = xnext;
  }
}

}  // namespace

// The contours are in document pixels and are shifted so that r's corner is the origin. out
// receives r.width()·r.height() floats, row-major.
void accumulateCoverage(const Contours& contours, const raster::Rect& r, float* out) {
  const int w = int(r.width()), h = int(r.height());
  // An empty rect leaves out untouched.
  if (w <= 0 || h <= 0) return;
  const int stride = w + 2;
  std::vector<float> acc(std::size_t(stride) * std::size_t(h) + 2, 0.f);
  for (const auto& c : contours)
    for (std::size_t i = 0; i < c.size(); ++i) {
      const Pt& a = c[i];
      // The modulo joins each polygon's last point back to its first. A one-point polygon yields a
      // zero-height edge, which accumulateLine skips.
      const Pt& b = c[(i + 1) % c.size()];
      accumulateLine(acc.data(), w, h, {a[0] - r.x0, a[1] - r.y0}, {b[0] - r.x0, b[1] - r.y0});
    }
  for (int y = 0; y < h; ++y) {
    float sum = 0;
    const float* row = acc.data() + std::size_t(y) * std::size_t(stride);
    float* o = out + std::size_t(y) * std::size_t(w);
    for (int x = 0; x < w; ++x) {
      // The running sum turns per-column deltas into signed winding area. fabs makes either
      // winding cover, and the min caps overlaps, so two stacked contours summing to 2 give 1.
      sum += row[x];
      o[x] = std::min(std::fabs(sum), 1.f);
    }
  }
}

float shapeCoverage(AntiAlias a, float c) {
  // NaN and infinities map to 0 before clamping.
  if (!std::isfinite(c)) return 0.f;
  c = std::clamp(c, 0.f, 1.f);
  switch (a) {
    // The threshold is inclusive: 0.5 becomes 1.
    case AntiAlias::None: return c >= 0.5f ? 1.f : 0.f;
    case AntiAlias::Sharp:
    case AntiAlias::Windows:
    // Exponents above 1 thin partial pixels (0.5 gives about 0.22). The 0.55 below thickens them
    // (0.3 gives about 0.52). Endpoints 0 and 1 stay fixed.
    case AntiAlias::WindowsLcd: return std::pow(c, 2.2f);
    case AntiAlias::Crisp: return std::pow(c, 1.35f);
    case AntiAlias::Strong: return std::pow(c, 0.55f);
    case AntiAlias::Smooth: return c;
  }
  // Values outside the listed enumerators pass through unchanged.
  return c;
}

// Straight alpha: the colour is weighted by each side's alpha, so a glyph edge over
// transparent pixels keeps the glyph's colour instead of darkening towards black.
void compositeOver(const float src[3], float a, float dst[4]) {
  // Also rejects NaN and negative coverage.
  if (!(a > 0)) return;
  a = std::min(a, 1.f);
  // da is the destination's share that still shows through the new layer.
  const float da = dst[3] * (1 - a);
  const float outA = a + da;
  // Worked example: white at 0.5 over blue at alpha 0.5 gives da = 0.25 and outA = 0.75, so red =
  // 0.5/0.75 and blue = (0.5 + 0.25)/0.75 = 1.
  for (int i = 0; i < 3; ++i) dst[i] = outA > 0 ? (src[i] * a + dst[i] * da) / outA : src[i];
  dst[3] = outA;
}

// Builds one piece per glyph outline and per decoration rectangle, bounds them within clip, then
// composites them in order into one straight-alpha RGBA buffer.
Rendered renderText(const TextModel& m, const Layout& lay, FontLibrary& fonts, const raster::Rect& clip) {
  struct Piece {
    Contours contours;
    raster::Rect rect;
    Rgb color;
  };
  std::vector<Piece> pieces;
  const auto& T = m.transform;
  raster::Rect all;
  auto addPiece = [&](Piece&& p) {
    // An empty piece keeps x0 > x1, which the next test rejects.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const auto& c : p.contours)
      for (const Pt& q : c) x0 = std::min(x0, q[0]), y0 = std::min(y0, q[1]), x1 = std::max(x1, q[0]), y1 = std::max(y1, q[1]);
    // Refuses empty pieces, boxes wider or taller than 1e6 px and origins beyond 1e7. This keeps
    // the int conversions below in range.
    if (!(x0 <= x1) || x1 - x0 > 1e6 || y1 - y0 > 1e6 || std::fabs(x0) > 1e7 || std::fabs(y0) > 1e7) return;
    // The pixel rect is half-open: x from 3.2 to 7.8 gives columns 3 to 7, so x1 = 8.
    p.rect = raster::Rect{int(std::floor(x0)), int(std::floor(y0)), int(std::floor(x1)) + 1, int(std::floor(y1)) + 1};
    if (p.rect.intersect(clip).empty()) return;
    // Only the clipped part grows the output bounds. p.rect stays whole so that coverage is
    // computed on the entire outline.
    all = all.unite(p.rect.intersect(clip));
    pieces.push_back(std::move(p));
  };
  {
    // Setting the size, loading the glyph slot, emboldening and decomposing all mutate the shared
    // FreeType face, so the lock is held across all of them.
    std::lock_guard<std::mutex> lock(fonts.lock());
    for (const Line& line : lay.lines)
      for (const Glyph& g : line.glyphs) {
        LoadedFace* lf = fonts.load(g.face);
        if (!lf || !(g.size_px > 0)) continue;
        const double size = std::min(g.size_px, 10000.0);
        // At 72 dpi a point equals a pixel, so the 26.6 char size is size_px·64.
        if (FT_Set_Char_Size(lf->ft, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) != 0) continue;
        // Bitmap strikes are excluded, and any glyph that still is not an outline is skipped
        // below.
        if (FT_Load_Glyph(lf->ft, g.id, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) continue;
        if (lf->ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
        FT_Outline* o = &lf->ft->glyph->outline;
        if (g.faux_bold) {
          // FreeType widens by the given amount in total: 0.036 em outward on each side.
          const FT_Pos s = FT_Pos(std::lround(2 * 0.036 * size * 64));
          FT_Outline_EmboldenXY(o, s, s);
        }
        // Glyph space (px, y up) → text space → document.
        const double shear = g.faux_italic ? 0.2 : 0;
        // Maps glyph space into text space. x scales by hscale and y flips through −vscale,
        // turning y-up into y-down. The shear term moves x right by 0.2·vscale per unit of height,
        // and (g.x, g.y) is the glyph origin.
        const double gx[6] = {g.hscale, 0, shear * g.vscale, -g.vscale, g.x, g.y};
        Flattener f{nullptr, {}, {}};
        // f.m is T composed after gx, using the same six-entry layout that map() reads.
        f.m[0] = T[0] * gx[0] + T[2] * gx[1];
        f.m[1] = T[1] * gx[0] + T[3] * gx[1];
        f.m[2] = T[0] * gx[2] + T[2] * gx[3];
        f.m[3] = T[1] * gx[2] + T[3] * gx[3];
        f.m[4] = T[0] * gx[4] + T[2] * gx[5] + T[4];
        f.m[5] = T[1] * gx[4] + T[3] * gx[5] + T[5];
        Piece p;
        p.color = g.color;
        f.out = &p.contours;
        FT_Outline_Funcs funcs{};
        funcs.move_to = &Flattener::moveTo;
        funcs.line_to = &Flattener::lineTo;
        funcs.conic_to = &Flattener::conicTo;
        funcs.cubic_to = &Flattener::cubicTo;
        // If decomposition fails, the glyph and any contours it already produced are dropped.
        if (FT_Outline_Decompose(o, &funcs, &f) != 0) continue;
        addPiece(std::move(p));
      }
  }
  // Underline and strike-through as rectangles under and through each glyph's advance.
  for (const Line& line : lay.lines)
    for (const Glyph& g : line.glyphs) {
      // Decorations touch no FreeType state, so this loop runs outside the lock.
      const CharStyle& s = styleAt(m, g.cluster);
      for (int which = 0; which < 2; ++which) {
        if (which == 0 ? !s.underline : !s.strikethrough) continue;
        // Thickness is 5% of the size and at least 1 px, so 48 px gives 2.4 px. The underline is
        // centred 0.1 em below the baseline and the strike 0.3 em above it.
        const double thick = std::max(1.0, g.size_px * 0.05);
        const double yc = which == 0 ? g.y + g.size_px * 0.1 : g.y - g.size_px * 0.3;
        const Pt q[4] = {{g.x, yc - thick / 2}, {g.x + g.advance, yc - thick / 2}, {g.x + g.advance, yc + thick / 2}, {g.x, yc + thick / 2}};
        Piece p;
        p.color = g.color;
        p.contours.emplace_back();
        // Only T is applied, because the rectangle is already built in text space.
        for (const Pt& v : q) p.contours.back().push_back({T[0] * v[0] + T[2] * v[1] + T[4], T[1] * v[0] + T[3] * v[1] + T[5]});
        addPiece(std::move(p));
      }
    }

  Rendered out;
  out.bounds = all;
  // When nothing falls inside clip, rgba stays empty.
  if (all.empty()) return out;
  out.rgba.assign(std::size_t(all.area()) * 4, 0.f);
  std::vector<float> cov;
  for (const Piece& p : pieces) {
    cov.assign(std::size_t(p.rect.area()), 0.f);
    accumulateCoverage(p.contours, p.rect, cov.data());
    // Covers only pixels inside the output bounds. Pieces composite in order, glyphs first and
    // then decorations, each over what came before.
    const raster::Rect r = p.rect.intersect(all);
    const float src[3] = {p.color.r, p.color.g, p.color.b};
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        const float c = shapeCoverage(m.antialias, cov[std::size_t(y - p.rect.y0) * std::size_t(p.rect.width()) + std::size_t(x - p.rect.x0)]);
        compositeOver(src, c, &out.rgba[(std::size_t(y - all.y0) * std::size_t(all.width()) + std::size_t(x - all.x0)) * 4]);
      }
  }
  return out;
}

raster::Surface renderToSurface(const TextModel& m, FontLibrary& fonts, double ppi, const raster::PixelFormat& fmt,
                                const raster::Rect& clip) {
  // An empty surface of format fmt is the result when nothing is drawn.
  raster::Surface s(fmt);
  const Layout lay = layoutText(m, fonts, ppi);
  const Rendered r = renderText(m, lay, fonts, clip);
  if (r.bounds.empty()) return s;
  const int ch = fmt.channels();
  std::vector<float> px(std::size_t(r.bounds.area()) * std::size_t(ch));
  // Each straight-alpha RGBA pixel is converted into the channels of fmt.
  for (std::size_t i = 0; i < std::size_t(r.bounds.area()); ++i)
    raster::fromRgb(fmt, &r.rgba[i * 4], r.rgba[i * 4 + 3], &px[i * std::size_t(ch)]);
  (void)s.writeRegion(r.bounds, px);
  return s;
}

}  // namespace tintwerk::text

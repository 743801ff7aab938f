// Rectangle, ellipse and polygon rasterisation into masks.

#include <algorithm>
#include <cmath>

#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {

// Returns a fully opaque mask (every byte 255) over the part of r inside clip.
MaskBuffer rasterRect(const Rect& r, const Rect& clip) { return MaskBuffer(r.intersect(clip), 255); }

MaskBuffer rasterEllipse(const Rect& r, bool antiAlias, const Rect& clip) {
  MaskBuffer b(r.intersect(clip));
  if (b.empty()) return b;
  // Centre and semi-axes are in pixel-edge coordinates: r = (0,0,10,4) gives centre (5,2) and
  // semi-axes 5 and 2.
  const double cx = (double(r.x0) + double(r.x1)) / 2, cy = (double(r.y0) + double(r.y1)) / 2;
  const double rx = (double(r.x1) - double(r.x0)) / 2, ry = (double(r.y1) - double(r.y0)) / 2;
  auto inside = [&](double x, double y) {
    const double u = (x - cx) / rx, v = (y - cy) / ry;
    return u * u + v * v <= 1.0;
  };
  for (std::int32_t y = b.rect.y0; y < b.rect.y1; ++y) {
    std::uint8_t* row = b.row(y);
    for (std::int32_t x = b.rect.x0; x < b.rect.x1; ++x) {
      if (!antiAlias) {
        // Without anti-aliasing, each pixel is tested once, at its centre.
        row[x - b.rect.x0] = inside(x + 0.5, y + 0.5) ? 255 : 0;
        continue;
      }
      // Anti-aliasing samples a 4×4 grid of sub-pixel centres, and coverage is the hit count over
      // 16: 8 hits give 0.5.
      int k = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) k += inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
      row[x - b.rect.x0] = toByte(k / 16.0);
    }
  }
  return b;
}

MaskBuffer rasterPolygon(const std::vector<PointF>& pts, bool antiAlias, const Rect& clip) {
  // Fewer than three points enclose no area, so the result is an empty mask.
  if (pts.size() < 3) return {};
  double minx = pts[0].x, maxx = pts[0].x, miny = pts[0].y, maxy = pts[0].y;
  for (const PointF& p : pts) {
    // A single non-finite coordinate rejects the whole polygon.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    minx = std::min(minx, p.x);
    maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y);
    maxy = std::max(maxy, p.y);
  }
  // Clamp before converting: hostile coordinates must not overflow.
  auto clampI = [](double v) { return std::int32_t(std::max(-2.0e9, std::min(2.0e9, v))); };
  // The bounds are grown by one pixel on each side around the rounded-out extent of the points.
  const Rect bounds{clampI(std::floor(minx)) - 1, clampI(std::floor(miny)) - 1, clampI(std::ceil(maxx)) + 1,
                    clampI(std::ceil(maxy)) + 1};
  MaskBuffer b(bounds.intersect(clip));
  if (b.empty()) return b;
  const int sub = antiAlias ? 4 : 1;
  const std::size_t w = std::size_t(b.rect.width());
  std::vector<float> acc(w);
  std::vector<double> xs;
  const std::size_t n = pts.size();
  for (std::int32_t y = b.rect.y0; y < b.rect.y1; ++y) {
    std::fill(acc.begin(), acc.end(), 0.f);
    for (int k = 0; k < sub; ++k) {
      // Each scanline is sampled at sub-row centres: with 4 sub-rows these are y+0.125, y+0.375,
      // y+0.625 and y+0.875.
      const double sy = y + (k + 0.5) / sub;
      xs.clear();
      for (std::size_t i = 0; i < n; ++i) {
        const PointF& p = pts[i];
        const PointF& q = pts[(i + 1) % n];
        // Horizontal edges never cross a sample row, so they add no crossing.
        if (p.y == q.y) continue;
        const bool down = p.y < q.y;
        const double y0 = down ? p.y : q.y, y1 = down ? q.y : p.y;
        // The half-open range [y0, y1) counts a vertex shared by two edges only once.
        if (sy < y0 || sy >= y1) continue;
        xs.push_back(p.x + (sy - p.y) * (q.x - p.x) / (q.y - p.y));
      }
      // After sorting, consecutive pairs of crossings bound the inside spans (even-odd rule).
      std::sort(xs.begin(), xs.end());
      for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
        const double x0 = std::max(xs[i], double(b.rect.x0)), x1 = std::min(xs[i + 1], double(b.rect.x1));
        if (x1 <= x0) continue;
        if (!antiAlias) {
          // Pixels whose centre lies in [x0, x1).
          const std::int64_t first = std::int64_t(std::ceil(x0 - 0.5)), last = std::int64_t(std::ceil(x1 - 0.5));
          for (std::int64_t x = std::max<std::int64_t>(first, b.rect.x0); x < std::min<std::int64_t>(last, b.rect.x1); ++x)
            acc[std::size_t(x - b.rect.x0)] += 1.f;
          continue;
        }
        // Anti-aliased spans add fractional coverage at both ends: for x0=2.3 and x1=5.6, pixel 2
        // gains 0.7, pixels 3 and 4 gain 1, and pixel 5 gains 0.6.
        const std::int64_t ix0 = std::int64_t(std::floor(x0)), ix1 = std::int64_t(std::floor(x1));
        if (ix0 == ix1) {
          acc[std::size_t(ix0 - b.rect.x0)] += float(x1 - x0);
          continue;
        }
        acc[std::size_t(ix0 - b.rect.x0)] += float(double(ix0 + 1) - x0);
        for (std::int64_t x = ix0 + 1; x < ix1; ++x) acc[std::size_t(x - b.rect.x0)] += 1.f;
        // When x1 equals the right edge, ix1 is one past the buffer, so that part is skipped.
        if (ix1 < b.rect.x1) acc[std::size_t(ix1 - b.rect.x0)] += float(x1 - double(ix1));
      }
    }
    std::uint8_t* row = b.row(y);
    // Summed sub-row coverage is averaged over sub and capped at 1 before conversion to a byte.
    for (std::size_t i = 0; i < w; ++i) row[i] = toByte(std::min(1.0, double(acc[i]) / sub));
  }
  return b;
}

}  // namespace tintwerk::algo

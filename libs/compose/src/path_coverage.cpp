#include "tintwerk/compose/path_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tintwerk::compose {

namespace {

struct Edge {
  double x0, y0, x1, y1;
  int dir;
};

void flatten(const doc::Subpath& sp, std::vector<Edge>& edges) {
  const auto& k = sp.knots;
  if (k.size() < 2) return;
  const std::size_t segs = sp.closed ? k.size() : k.size() - 1;
  std::vector<doc::Point> pts;
  pts.push_back(k[0].anchor);
  for (std::size_t i = 0; i < segs; ++i) {
    const doc::Knot& a = k[i];
    const doc::Knot& b = k[(i + 1) % k.size()];
    const doc::Point p0 = a.anchor, p1 = a.out_ctrl, p2 = b.in_ctrl, p3 = b.anchor;
    const double len = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                       std::hypot(p3.x - p2.x, p3.y - p2.y);
    const int n = std::clamp(static_cast<int>(std::ceil(len / 2.0)), 1, 256);
    for (int s = 1; s <= n; ++s) {
      const double t = static_cast<double>(s) / n, u = 1 - t;
      pts.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                     u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
  }
  // Coverage treats every subpath as closed.
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const doc::Point& a = pts[i];
    const doc::Point& b = pts[(i + 1) % pts.size()];
    if (a.y == b.y) continue;
    edges.push_back({a.x, a.y, b.x, b.y, b.y > a.y ? 1 : -1});
  }
}

void subpathCoverage(const doc::Subpath& sp, doc::FillRule rule, const raster::Rect& r, float* out) {
  const std::size_t w = static_cast<std::size_t>(r.width());
  std::fill(out, out + static_cast<std::size_t>(r.area()), 0.f);
  std::vector<Edge> edges;
  flatten(sp, edges);
  if (edges.empty()) return;
  constexpr int kS = 4;
  std::vector<std::pair<double, int>> xs;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    float* row = out + static_cast<std::size_t>(y - r.y0) * w;
    for (int sy = 0; sy < kS; ++sy) {
      const double cy = y + (sy + 0.5) / kS;
      xs.clear();
      for (const Edge& e : edges) {
        const double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
        if (cy < lo || cy >= hi) continue;
        xs.emplace_back(e.x0 + (cy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir);
      }
      if (xs.empty()) continue;
      std::sort(xs.begin(), xs.end());
      int wind = 0;
      for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        wind += xs[i].second;
        const bool inside = rule == doc::FillRule::EvenOdd ? (wind & 1) != 0 : wind != 0;
        if (!inside) continue;
        // Samples at x + (sx + 0.5)/4 inside [xa, xb).
        const double xa = xs[i].first, xb = xs[i + 1].first;
        const long s0 = static_cast<long>(std::ceil(xa * kS - 0.5));
        const long s1 = static_cast<long>(std::ceil(xb * kS - 0.5));
        for (long s = std::max<long>(s0, static_cast<long>(r.x0) * kS);
             s < std::min<long>(s1, static_cast<long>(r.x1) * kS); ++s)
          row[s / kS - r.x0] += 1.f / (kS * kS);
      }
    }
  }
}

}  // namespace

void pathCoverage(const doc::Path& path, const raster::Rect& r, float* out) {
  const std::size_t n = static_cast<std::size_t>(r.area());
  std::fill(out, out + n, 0.f);
  std::vector<float> sub(n);
  // Subtracting or intersecting first starts from the whole plane; otherwise from nothing.
  if (!path.subpaths.empty() &&
      (path.subpaths[0].op == doc::PathOp::Subtract || path.subpaths[0].op == doc::PathOp::Intersect))
    std::fill(out, out + n, 1.f);
  for (const auto& sp : path.subpaths) {
    subpathCoverage(sp, path.fill_rule, r, sub.data());
    for (std::size_t i = 0; i < n; ++i) {
      const float a = out[i], b = std::min(1.f, sub[i]);
      switch (sp.op) {
        case doc::PathOp::Combine:
        case doc::PathOp::Join:
          out[i] = a + b - a * b;
          break;
        case doc::PathOp::Subtract:
          out[i] = a * (1 - b);
          break;
        case doc::PathOp::Intersect:
          out[i] = a * b;
          break;
        case doc::PathOp::Exclude:
          out[i] = a + b - 2 * a * b;
          break;
      }
    }
  }
  if (path.inverted)
    for (std::size_t i = 0; i < n; ++i) out[i] = 1.f - out[i];
}

}  // namespace tintwerk::compose

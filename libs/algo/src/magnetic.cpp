// Magnetic lasso: edge map and least-cost tracing between fastening points.

#include <algorithm>
#include <cmath>
#include <queue>

#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {

// Builds an edge map from a premultiplied four-sample-per-pixel buffer and traces a lasso along it
// between fastening points. edgeMap takes a Sobel gradient of each channel at every pixel and
// keeps the channel whose gradient has the largest squared magnitude; it stores that magnitude
// scaled and clamped to [0, 1] as strength, along with its unit direction. traceMagnetic runs
// tracePair on each pair of consecutive points and joins the pieces. tracePair is Dijkstra over
// 8-connected pixels, where steps onto strong edges cost less. Strength is indexed relative to
// em.rect, so the buffer passed to edgeMap must cover exactly that rect.
EdgeMap edgeMap(const std::vector<float>& premul, const Rect& r) {
  EdgeMap em;
  em.rect = r;
  const int w = int(r.width()), h = int(r.height());
  const std::size_t n = std::size_t(r.area());
  em.strength.assign(n, 0.f);
  em.dirX.assign(n, 0.f);
  em.dirY.assign(n, 0.f);
  auto at = [&](int x, int y, int c) {
    // Clamping repeats the border pixels, so the image edge itself reads as flat rather than as a
    // jump to zero.
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return premul[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + std::size_t(c)];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float bx = 0, by = 0, best = -1;
      for (int c = 0; c < 4; ++c) {
        const float gx = (at(x + 1, y - 1, c) + 2 * at(x + 1, y, c) + at(x + 1, y + 1, c)) -
                         (at(x - 1, y - 1, c) + 2 * at(x - 1, y, c) + at(x - 1, y + 1, c));
        const float gy = (at(x - 1, y + 1, c) + 2 * at(x, y + 1, c) + at(x + 1, y + 1, c)) -
                         (at(x - 1, y - 1, c) + 2 * at(x, y - 1, c) + at(x + 1, y - 1, c));
        const float m2 = gx * gx + gy * gy;
        if (m2 > best) {
          best = m2;
          bx = gx;
          by = gy;
        }
      }
      const float mag = std::sqrt(best);
      const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
      // A step of 1 across the pixel gives gx = 1 + 2 + 1 = 4, which maps to full strength 1.
      em.strength[i] = std::min(mag / 4.f, 1.f);
      // A flat pixel keeps direction (0, 0).
      if (mag > 0) {
        em.dirX[i] = bx / mag;
        em.dirY[i] = by / mag;
      }
    }
  return em;
}

namespace {

double segmentDistance(double px, double py, const PointF& a, const PointF& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // The projection onto ab is clamped to the segment; when a and b coincide, t stays 0 and this is
  // the distance to a.
  double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double qx = a.x + t * dx - px, qy = a.y + t * dy - py;
  return std::sqrt(qx * qx + qy * qy);
}

// Pixel centres from a to b along the cheapest 8-connected path inside the band.
std::vector<PointF> tracePair(const EdgeMap& em, const PointF& a, const PointF& b, int width, double contrast) {
  const Rect& R = em.rect;
  auto px = [&](double v, std::int32_t lo, std::int32_t hi) {
    return std::int32_t(std::clamp(std::floor(v), double(lo), double(hi - 1)));
  };
  const std::int32_t ax = px(a.x, R.x0, R.x1), ay = px(a.y, R.y0, R.y1);
  const std::int32_t bx = px(b.x, R.x0, R.x1), by = px(b.y, R.y0, R.y1);
  // The search box is the two pixels' bounding box grown by width on every side and clipped to the
  // map.
  const Rect box = Rect{std::min(ax, bx) - width, std::min(ay, by) - width, std::max(ax, bx) + width + 1,
                        std::max(ay, by) + width + 1}.intersect(R);
  const int w = int(box.width()), h = int(box.height());
  const PointF ca{ax + 0.5, ay + 0.5}, cb{bx + 0.5, by + 0.5};
  std::vector<double> dist(std::size_t(w) * std::size_t(h), 1e300);
  std::vector<std::int32_t> prev(dist.size(), -1);
  using Item = std::pair<double, std::int32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
  auto idx = [&](std::int32_t x, std::int32_t y) { return (y - box.y0) * w + (x - box.x0); };
  const std::int32_t start = idx(ax, ay), goal = idx(bx, by);
  dist[std::size_t(start)] = 0;
  pq.push({0, start});
  const std::size_t ew = std::size_t(R.width());
  while (!pq.empty()) {
    const auto [d, i] = pq.top();
    pq.pop();
    // Stale queue entries left behind by a later, cheaper push are skipped.
    if (d > dist[std::size_t(i)]) continue;
    if (i == goal) break;
    const std::int32_t x = box.x0 + i % w, y = box.y0 + i / w;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy) continue;
        const std::int32_t nx = x + dx, ny = y + dy;
        if (!box.contains(nx, ny)) continue;
        // Neighbours whose centre lies farther than width from the straight line between the
        // endpoint centres are never entered.
        if (segmentDistance(nx + 0.5, ny + 0.5, ca, cb) > width) continue;
        float e = em.strength[std::size_t(ny - R.y0) * ew + std::size_t(nx - R.x0)];
        // Edges weaker than contrast cost as much as flat pixels.
        if (e < contrast) e = 0;
        // Strong edges are cheap; a small floor keeps paths short along flat edges.
        const double step = (dx && dy) ? 1.41421356 : 1.0;
        // A straight step costs from 0.05 at strength 1 up to 1.05 at strength 0; a diagonal step
        // costs √2 times as much.
        const double nd = d + step * (0.05 + (1.0 - e));
        const std::int32_t j = idx(nx, ny);
        if (nd < dist[std::size_t(j)]) {
          dist[std::size_t(j)] = nd;
          prev[std::size_t(j)] = i;
          pq.push({nd, j});
        }
      }
  }
  std::vector<PointF> out;
  // When the band leaves the goal unreachable, the piece falls back to the straight pair of
  // endpoint centres.
  if (prev[std::size_t(goal)] < 0 && goal != start) return {ca, cb};
  for (std::int32_t i = goal; i >= 0; i = prev[std::size_t(i)]) {
    out.push_back({box.x0 + i % w + 0.5, box.y0 + i / w + 0.5});
    if (i == start) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<PointF> traceMagnetic(const EdgeMap& em, const std::vector<PointF>& points, int width, double contrast,
                                  bool closeStraight) {
  std::vector<PointF> out;
  // With fewer than two points, or an empty map, the points come back unchanged.
  if (points.size() < 2 || em.rect.empty()) return points;
  const std::size_t n = points.size();
  // With closeStraight, the last-to-first edge is not traced and stays straight.
  const std::size_t segments = closeStraight ? n - 1 : n;
  for (std::size_t s = 0; s < segments; ++s) {
    std::vector<PointF> part = tracePair(em, points[s], points[(s + 1) % n], width, contrast);
    // Each later piece starts on the previous piece's last point, so that duplicate is dropped.
    if (!out.empty() && !part.empty()) part.erase(part.begin());
    out.insert(out.end(), part.begin(), part.end());
  }
  // The polygon closes back to the first point by itself.
  if (!closeStraight && out.size() > 1) out.pop_back();
  return out;
}

}  // namespace tintwerk::algo

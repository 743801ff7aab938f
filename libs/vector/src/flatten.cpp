/*
 * Turns paths into polylines. checkPath rejects a path with too many knots, or with a coordinate
 * that is not finite or is out of range. segmentPieces picks how many chords approximate one
 * cubic, and flattenSegment appends those chords' end points. flattenPath checks the path and then
 * sums every segment's piece count. It scales all the counts down by one quality factor when the
 * total would pass kMaxPathPieces, then emits one polyline per non-empty subpath that begins at
 * its first anchor.
 */
#include "tintwerk/vector/flatten.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tintwerk::vector {

namespace {

double dist(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Whether c lies on the chord a–b: within 1e-9 of its length and between its ends.
bool onChord(Point a, Point b, Point c) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  if (len2 == 0) return c.x == a.x && c.y == a.y;
  const double len = std::sqrt(len2);
  const double off = std::fabs((c.x - a.x) * dy - (c.y - a.y) * dx) / len;
  // The negated test also rejects NaN offsets.
  if (!(off < 1e-9 * len)) return false;
  const double t = ((c.x - a.x) * dx + (c.y - a.y) * dy) / len2;
  return t >= -1e-9 && t <= 1 + 1e-9;
}

}  // namespace

int segmentPieces(Point p0, Point p1, Point p2, Point p3, double tol, double quality) {
  if (onChord(p0, p3, p1) && onChord(p0, p3, p2)) return 0;
  const double d = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                            std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
  const double len = dist(p0, p1) + dist(p1, p2) + dist(p2, p3);
  // The tolerance is capped at a thousandth of the control polygon's length, so small curves stay
  // smooth. A NaN tolerance uses that cap alone, and t never drops below 0.0001.
  double t = std::isnan(tol) ? 0.001 * len : std::min(tol, 0.001 * len);
  t = std::max(t, 0.0001);
  if (std::isnan(t)) t = 0.0001;
  const double raw = std::ceil(std::sqrt(0.75 * d / t));
  // A NaN or sub-1 count becomes 1, and large counts stop at kMaxSegmentPieces.
  int n = !(raw >= 1) ? 1 : raw >= kMaxSegmentPieces ? kMaxSegmentPieces : static_cast<int>(raw);
  // Quality below 1 shrinks the count but keeps at least one piece: 0.5 × 30 gives 15.
  if (quality < 1) n = std::max(1, static_cast<int>(std::floor(std::max(quality, 0.0) * n)));
  return n;
}

// Appends only the points after p0, since the caller has already pushed the start. The samples sit
// at evenly spaced parameters t = i/n, not at even lengths.
void flattenSegment(Point p0, Point p1, Point p2, Point p3, double tol, std::vector<Point>& out, double quality) {
  const int n = segmentPieces(p0, p1, p2, p3, tol, quality);
  if (n == 0) {
    out.push_back(p3);
    return;
  }
  for (int i = 1; i <= n; ++i) {
    if (i == n) {
      out.push_back(p3);  // exactly, so that outlines close
      break;
    }
    const double t = static_cast<double>(i) / n, u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    out.push_back({b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y});
  }
}

// Stops at the first problem and returns its message. Knots are counted across all subpaths
// together.
std::optional<std::string> checkPath(const Path& path) {
  std::size_t knots = 0;
  for (const Subpath& sp : path.subpaths) {
    knots += sp.knots.size();
    if (knots > kMaxKnots) return std::string("the path has too many points");
    for (const Knot& k : sp.knots)
      for (const Point& p : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::string("the path has a coordinate that is not a number");
        if (std::fabs(p.x) > kMaxCoordinate || std::fabs(p.y) > kMaxCoordinate)
          return std::string("the path has a coordinate out of range");
      }
  }
  return std::nullopt;
}

std::vector<Polyline> flattenPath(const Path& path, double tol) {
  std::vector<Polyline> out;
  // A path that fails the check yields no polylines at all.
  if (checkPath(path)) return out;
  const auto segments = [](const Subpath& sp) {
    return sp.knots.size() < 2 ? std::size_t{0} : sp.closed ? sp.knots.size() : sp.knots.size() - 1;
  };
  const auto ends = [](const Subpath& sp, std::size_t i) {
    const Knot& a = sp.knots[i];
    const Knot& b = sp.knots[(i + 1) % sp.knots.size()];
    return std::array<Point, 4>{a.anchor, a.out_ctrl, b.in_ctrl, b.anchor};
  };
  // Scale every segment's pieces down alike when the whole path would take too many.
  // With q = (cap − segments) / total, the sum of max(1, ⌊q·n⌋) stays within the cap.
  std::size_t total = 0, segs = 0;
  for (const Subpath& sp : path.subpaths)
    for (std::size_t i = 0; i < segments(sp); ++i, ++segs) {
      const auto p = ends(sp, i);
      total += static_cast<std::size_t>(std::max(1, segmentPieces(p[0], p[1], p[2], p[3], tol)));
    }
  const double quality = total > kMaxPathPieces
                             ? static_cast<double>(kMaxPathPieces - segs) / static_cast<double>(total)
                             : 1.0;
  for (const Subpath& sp : path.subpaths) {
    // Empty subpaths are dropped, but a one-knot subpath still gives a single-point polyline.
    if (sp.knots.empty()) continue;
    Polyline l;
    l.closed = sp.closed;
    l.op = sp.op;
    l.knots = sp.knots.size();
    l.pts.push_back(sp.knots[0].anchor);
    for (std::size_t i = 0; i < segments(sp); ++i) {
      const auto p = ends(sp, i);
      flattenSegment(p[0], p[1], p[2], p[3], tol, l.pts, quality);
    }
    // A closed polyline wraps to its first point on its own, so a repeated closing point is
    // removed.
    if (l.closed && l.pts.size() > 1 && l.pts.back() == l.pts.front()) l.pts.pop_back();
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace tintwerk::vector

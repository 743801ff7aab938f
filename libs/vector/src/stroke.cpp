#include <algorithm>
#include <cmath>

#include "tintwerk/vector/coverage.hpp"

namespace tintwerk::vector {

namespace {

using Poly = std::vector<Point>;

// Adds pts as a polygon wound one fixed way, so that a union of such polygons is their
// non-zero fill.
void addWound(Poly pts, std::vector<Poly>& out) {
  double area = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto& a = pts[i];
    const auto& b = pts[(i + 1) % pts.size()];
    area += a.x * b.y - b.x * a.y;
  }
  if (area == 0 || !std::isfinite(area)) return;
  if (area < 0) std::reverse(pts.begin(), pts.end());
  out.push_back(std::move(pts));
}

// A disc with as many sides as keep it within the drawing tolerance.
void addDisc(Point c, double radius, std::vector<Poly>& out) {
  if (!(radius > 0)) return;
  const double step = std::acos(std::max(-1.0, 1 - kDrawTolerance / radius));
  const int n = std::clamp(static_cast<int>(std::ceil(3.14159265358979323846 / std::max(step, 1e-6))), 8, 4096);
  Poly pts;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * 3.14159265358979323846 * i / n;
    pts.push_back({c.x + radius * std::cos(t), c.y + radius * std::sin(t)});
  }
  addWound(std::move(pts), out);
}

Point along(Point p, Point n, double e) { return {p.x + n.x * e, p.y + n.y * e}; }

// Whether p lies inside the path's closed outlines, combined as pathRegion combines them.
bool insideOutlines(const std::vector<Polyline>& lines, FillRule rule, bool inverted, Point p) {
  const auto joins = [](PathOp op) { return op == PathOp::Combine || op == PathOp::Join; };
  bool in = !lines.empty() && (lines[0].op == PathOp::Subtract || lines[0].op == PathOp::Intersect);
  for (std::size_t k = 0; k < lines.size();) {
    const PathOp op = lines[k].op;
    const bool merging = rule == FillRule::EvenOdd && joins(op);
    std::size_t end = k + 1;
    while (end < lines.size() && (lines[end].op == PathOp::Join || (merging && lines[end].op == PathOp::Combine))) ++end;
    int wind = 0;
    for (; k < end; ++k) {
      const Poly& pts = lines[k].pts;
      const std::size_t n = pts.size();
      for (std::size_t i = 0; i < n && n > 1; ++i) {
        const Point a = pts[i], b = pts[(i + 1) % n];
        if ((a.y <= p.y) == (b.y <= p.y)) continue;
        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > p.x) wind += b.y > a.y ? 1 : -1;
      }
    }
    const bool here = rule == FillRule::EvenOdd ? (wind & 1) != 0 : wind != 0;
    switch (op) {
      case PathOp::Combine:
      case PathOp::Join: in = in || here; break;
      case PathOp::Subtract: in = in && !here; break;
      case PathOp::Intersect: in = in && here; break;
      case PathOp::Exclude: in = in != here; break;
    }
  }
  return inverted ? !in : in;
}

// Whether the outward normals n1 (piece a–p) and n2 (piece p–c) lie on opposite sides of
// their pieces' directions.
bool flipped(Point a, Point p, Point c, Point n1, Point n2) {
  const double s1 = (p.x - a.x) * n1.y - (p.y - a.y) * n1.x;
  const double s2 = (c.x - p.x) * n2.y - (c.y - p.y) * n2.x;
  return (s1 > 0) != (s2 > 0);
}

// The stroke of one outline as polygons between offsets lo and hi along each piece's outward
// normal, with joins and caps. Only pieces on the shape's boundary are stroked (`onEdge`).
void strokePolygons(const Poly& pts, bool closed, const Poly& normals, const std::vector<char>& onEdge, double lo,
                    double hi, const StrokeGeometry& st, std::vector<Poly>& out) {
  const std::size_t n = pts.size();
  if (n < 2) {
    if (n == 1 && st.cap == StrokeCap::Round) addDisc(pts[0], st.width / 2, out);
    return;
  }
  const std::size_t segs = normals.size();
  for (std::size_t i = 0; i < segs; ++i) {
    if (!onEdge[i]) continue;
    Point a = pts[i], b = pts[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    const Point u{(b.x - a.x) / len, (b.y - a.y) / len};
    if (!closed && st.cap == StrokeCap::Square) {
      const double ext = st.width / 2;
      if (i == 0) a = along(a, u, -ext);
      if (i + 1 == segs) b = along(b, u, ext);
    }
    const Point nn = normals[i];
    addWound({along(a, nn, lo), along(b, nn, lo), along(b, nn, hi), along(a, nn, hi)}, out);
  }
  const std::size_t first = closed ? 0 : 1, last = closed ? n : n - 1;
  for (std::size_t v = first; v < last; ++v) {
    const std::size_t in = (v + segs - 1) % segs, outIdx = v % segs;
    if (!onEdge[in] || !onEdge[outIdx]) continue;
    const Point p = pts[v], n1 = normals[in], n2 = normals[outIdx];
    // Where the outline's inside changes sides (outlines that exclude or cross each other),
    // the two pieces bound different areas: no corner to join.
    if (flipped(pts[(v + n - 1) % n], p, pts[(v + 1) % n], n1, n2)) continue;
    if (st.join == StrokeJoin::Round) {
      addDisc(p, std::max(std::fabs(lo), std::fabs(hi)), out);
      continue;
    }
    const double dot = n1.x * n2.x + n1.y * n2.y;
    for (double e : {lo, hi}) {
      if (e == 0) continue;
      const Point p1 = along(p, n1, e), p2 = along(p, n2, e);
      // Miter tip: the offset lines meet at p + e (n1 + n2) / (1 + n1·n2).
      const double k = 1 + dot;
      const double miterRatio = k > 1e-9 ? std::sqrt(2 / k) : 1e9;
      if (st.join == StrokeJoin::Miter && miterRatio <= st.miter_limit) {
        const Point m{p.x + e * (n1.x + n2.x) / k, p.y + e * (n1.y + n2.y) / k};
        addWound({p, p1, m}, out);
        addWound({p, m, p2}, out);
      } else {
        addWound({p, p1, p2}, out);
      }
    }
  }
  if (!closed && st.cap == StrokeCap::Round) {
    addDisc(pts.front(), st.width / 2, out);
    addDisc(pts.back(), st.width / 2, out);
  }
}

bool dashed(const StrokeGeometry& st) {
  double total = 0;
  for (double d : st.dashes) total += std::isfinite(d) ? std::max(0.0, d) : 0.0;
  return total > 0;
}

// Splits the pieces of a polyline at the dash pattern's ends (lengths along the outline,
// alternating on and off, starting dash_offset into the pattern) and switches off the pieces
// that fall in gaps. Round caps become discs at each dash's ends (a zero-length dash is a dot).
void dash(Poly& pts, bool closed, Poly& normals, std::vector<char>& onEdge, const StrokeGeometry& st, double mid,
          std::vector<Poly>& out) {
  std::vector<double> pattern;
  for (double d : st.dashes) pattern.push_back(std::isfinite(d) ? std::max(0.0, d) : 0.0);
  if (pattern.size() % 2) pattern.insert(pattern.end(), pattern.begin(), pattern.end());
  double total = 0;
  for (double d : pattern) total += d;
  // Far more dashes than pixels along the outline draw as a solid line.
  double outline = 0;
  for (std::size_t i = 0; i + 1 < pts.size() || (closed && i < pts.size()); ++i) {
    const Point a = pts[i], b = pts[(i + 1) % pts.size()];
    outline += std::hypot(b.x - a.x, b.y - a.y);
  }
  if (outline / total > 1e6) return;
  std::size_t k = 0;
  double left = pattern[0];
  const double offset = std::isfinite(st.dash_offset) ? std::fmod(std::max(0.0, st.dash_offset), total) : 0.0;
  for (double off = offset; off > 0;) {
    if (off < left) {
      left -= off;
      break;
    }
    off -= left;
    k = (k + 1) % pattern.size();
    left = pattern[k];
  }
  const std::size_t n = pts.size(), segs = normals.size();
  Poly outPts, outNormals;
  std::vector<char> outOn;
  const bool round = st.cap == StrokeCap::Round;
  auto capAt = [&](Point p, Point nn) {
    if (round) addDisc(along(p, nn, mid), st.width / 2, out);
  };
  for (std::size_t i = 0; i < segs; ++i) {
    const Point a = pts[i], b = pts[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    double t = 0;
    outPts.push_back(a);
    while (true) {
      while (left <= 0) {
        if (k % 2 == 0 && onEdge[i] && len > 0) capAt(along(a, {(b.x - a.x) / len, (b.y - a.y) / len}, t), normals[i]);
        k = (k + 1) % pattern.size();
        left = pattern[k];
      }
      const bool on = k % 2 == 0;
      const double step = std::min(left, len - t);
      outNormals.push_back(normals[i]);
      outOn.push_back(static_cast<char>(on && onEdge[i]));
      t += step;
      left -= step;
      if (t >= len - 1e-9) break;
      const Point p{a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len};
      if (onEdge[i]) capAt(p, normals[i]);
      outPts.push_back(p);
    }
  }
  if (!closed) outPts.push_back(pts.back());
  pts = std::move(outPts);
  normals = std::move(outNormals);
  onEdge = std::move(outOn);
}

// The stroke's polygons over the whole path.
std::vector<Poly> strokePolys(const Path& path, const StrokeGeometry& st) {
  std::vector<Polyline> lines = flattenPath(path);
  for (auto& l : lines) l.closed = l.closed && l.knots > 2;
  std::vector<Polyline> closedLines;
  for (const auto& l : lines)
    if (l.closed) closedLines.push_back(l);
  std::vector<Poly> out;
  if (!(st.width > 0) || !std::isfinite(st.width)) return out;
  for (const Polyline& l : lines) {
    const std::size_t n = l.pts.size();
    if (n == 0) continue;
    const std::size_t segs = n < 2 ? 0 : l.closed ? n : n - 1;
    Poly normals(segs);
    std::vector<char> onEdge(segs, 0);
    for (std::size_t i = 0; i < segs; ++i) {
      const Point a = l.pts[i], b = l.pts[(i + 1) % n];
      const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
      if (len == 0) continue;
      Point nn{dy / len, -dx / len};
      if (!l.closed) {
        normals[i] = nn;
        onEdge[i] = 1;
        continue;
      }
      // Which side of the piece is outside the combined shape decides the outward normal;
      // inside on both sides or outside on both means the piece is not on the boundary.
      const Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
      const bool plus = insideOutlines(closedLines, path.fill_rule, path.inverted, along(mid, nn, 0.25));
      const bool minus = insideOutlines(closedLines, path.fill_rule, path.inverted, along(mid, nn, -0.25));
      if (plus == minus) continue;
      normals[i] = plus ? Point{-nn.x, -nn.y} : nn;
      onEdge[i] = 1;
    }
    double lo = -st.width / 2, hi = st.width / 2;
    if (l.closed && st.align == StrokeAlign::Outside) lo = 0, hi = st.width;
    if (l.closed && st.align == StrokeAlign::Inside) lo = -st.width, hi = 0;
    if (dashed(st)) {
      Poly pts = l.pts;
      dash(pts, l.closed, normals, onEdge, st, (lo + hi) / 2, out);
      strokePolygons(pts, l.closed, normals, onEdge, lo, hi, st, out);
    } else {
      strokePolygons(l.pts, l.closed, normals, onEdge, lo, hi, st, out);
    }
  }
  return out;
}

}  // namespace

void strokeCoverage(const Path& path, const StrokeGeometry& st, const raster::Rect& r, float* out, float* shapeUnion) {
  // The path's parts, then the stroke band (non-zero over its overlapping pieces) combined
  // with them as the alignment asks.
  Region reg = pathRegion(path);
  const std::uint32_t band = reg.addPart(FillRule::NonZero, Combine::Replace);
  if (!checkPath(path))
    for (const Poly& p : strokePolys(path, st)) reg.addPolygon(p, band);
  if (st.align == StrokeAlign::Inside) reg.setOp(band, Combine::Intersect);
  if (st.align == StrokeAlign::Outside) reg.setOp(band, Combine::ReverseDifference);
  regionCoverage(reg, r, out);
  if (!shapeUnion) return;
  if (st.align == StrokeAlign::Inside) {
    pathCoverage(path, r, shapeUnion);
    return;
  }
  reg.setOp(band, Combine::Union);
  regionCoverage(reg, r, shapeUnion);
}

}  // namespace tintwerk::vector

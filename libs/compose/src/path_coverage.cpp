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

// The subpath as a polyline (about 2 px per piece); a closed subpath does not repeat its start.
std::vector<doc::Point> flattenPoints(const doc::Subpath& sp) {
  const auto& k = sp.knots;
  std::vector<doc::Point> pts;
  if (k.empty()) return pts;
  pts.push_back(k[0].anchor);
  if (k.size() < 2) return pts;
  const std::size_t segs = sp.closed ? k.size() : k.size() - 1;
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
  if (sp.closed && pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
  return pts;
}

// Edges of the closed polygon through pts.
void addPolygon(const std::vector<doc::Point>& pts, std::vector<Edge>& edges) {
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const doc::Point& a = pts[i];
    const doc::Point& b = pts[(i + 1) % pts.size()];
    if (a.y == b.y) continue;
    edges.push_back({a.x, a.y, b.x, b.y, b.y > a.y ? 1 : -1});
  }
}

// Coverage treats every subpath as closed.
void flatten(const doc::Subpath& sp, std::vector<Edge>& edges) {
  if (sp.knots.size() < 2) return;
  addPolygon(flattenPoints(sp), edges);
}

// 4 × 4 samples per pixel of r inside the edges under `rule`.
// 16 × 16 samples per pixel of r, one bit each (sample row sy, column sx at bit sy·16 + sx),
// so that operations between outlines are exact per sample and edges land within 1/32.
struct Mask {
  std::uint64_t w[4] = {0, 0, 0, 0};
  Mask operator|(const Mask& o) const { return {{w[0] | o.w[0], w[1] | o.w[1], w[2] | o.w[2], w[3] | o.w[3]}}; }
  Mask operator&(const Mask& o) const { return {{w[0] & o.w[0], w[1] & o.w[1], w[2] & o.w[2], w[3] & o.w[3]}}; }
  Mask operator^(const Mask& o) const { return {{w[0] ^ o.w[0], w[1] ^ o.w[1], w[2] ^ o.w[2], w[3] ^ o.w[3]}}; }
  Mask operator~() const { return {{~w[0], ~w[1], ~w[2], ~w[3]}}; }
  static Mask full() { return {{~0ull, ~0ull, ~0ull, ~0ull}}; }
};
using Masks = std::vector<Mask>;

void edgeMasks(std::vector<Edge> edges, doc::FillRule rule, const raster::Rect& r, Mask* out) {
  const std::size_t w = static_cast<std::size_t>(r.width());
  std::fill(out, out + static_cast<std::size_t>(r.area()), Mask{});
  edges.erase(std::remove_if(edges.begin(), edges.end(),
                             [&](const Edge& e) { return std::max(e.y0, e.y1) < r.y0 || std::min(e.y0, e.y1) >= r.y1; }),
              edges.end());
  if (edges.empty()) return;
  constexpr int kS = 16;
  std::vector<std::pair<double, int>> xs;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    Mask* row = out + static_cast<std::size_t>(y - r.y0) * w;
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
      const int word = sy / 4, shift = (sy % 4) * 16;
      int wind = 0;
      for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        wind += xs[i].second;
        const bool inside = rule == doc::FillRule::EvenOdd ? (wind & 1) != 0 : wind != 0;
        if (!inside) continue;
        // Samples at x + (sx + 0.5)/16 inside [xa, xb), clipped to r.
        const double xa = xs[i].first, xb = xs[i + 1].first;
        const long s0 = std::max<long>(static_cast<long>(std::ceil(xa * kS - 0.5)), static_cast<long>(r.x0) * kS);
        const long s1 = std::min<long>(static_cast<long>(std::ceil(xb * kS - 0.5)), static_cast<long>(r.x1) * kS);
        if (s0 >= s1) continue;
        const long p0 = s0 / kS, p1 = (s1 - 1) / kS;
        for (long p = p0; p <= p1; ++p) {
          const int lo = p == p0 ? static_cast<int>(s0 % kS) : 0;
          const int hi = p == p1 ? static_cast<int>((s1 - 1) % kS) : kS - 1;
          const std::uint64_t bits = ((std::uint64_t{2} << hi) - 1) & ~((std::uint64_t{1} << lo) - 1);
          row[p - r.x0].w[word] |= bits << shift;
        }
      }
    }
  }
}

float share(const Mask& m) {
  return static_cast<float>(__builtin_popcountll(m.w[0]) + __builtin_popcountll(m.w[1]) +
                            __builtin_popcountll(m.w[2]) + __builtin_popcountll(m.w[3])) / 256.f;
}

// The end of the component of outlines that fill together from `first` (opAt(i) is outline
// i's operation): a `Join` outline belongs to the component before it, and under the even-odd rule
// so does a combining outline after a combining one, so that their overlaps are holes.
template <class OpAt>
std::size_t componentEnd(std::size_t first, std::size_t count, doc::FillRule rule, OpAt opAt) {
  const auto joins = [](doc::PathOp op) { return op == doc::PathOp::Combine || op == doc::PathOp::Join; };
  const bool merging = rule == doc::FillRule::EvenOdd && joins(opAt(first));
  std::size_t k = first + 1;
  while (k < count && (opAt(k) == doc::PathOp::Join || (merging && opAt(k) == doc::PathOp::Combine))) ++k;
  return k;
}

// The path's samples: each subpath's samples combined with the ones before by its operation
// (subtracting or intersecting first starts from the whole plane); `inverted` complements.
void pathMasks(const doc::Path& path, const raster::Rect& r, Mask* out) {
  const std::size_t n = static_cast<std::size_t>(r.area());
  const bool full = !path.subpaths.empty() && (path.subpaths[0].op == doc::PathOp::Subtract ||
                                               path.subpaths[0].op == doc::PathOp::Intersect);
  std::fill(out, out + n, full ? Mask::full() : Mask{});
  Masks sub(n);
  // A component's outlines fill together (holes by the fill rule), then combine with what
  // came before by its first operation.
  const auto opAt = [&](std::size_t i) { return path.subpaths[i].op; };
  for (std::size_t k = 0; k < path.subpaths.size();) {
    const doc::Subpath& sp = path.subpaths[k];
    std::vector<Edge> edges;
    const std::size_t end = componentEnd(k, path.subpaths.size(), path.fill_rule, opAt);
    while (k < end) flatten(path.subpaths[k++], edges);
    edgeMasks(std::move(edges), path.fill_rule, r, sub.data());
    for (std::size_t i = 0; i < n; ++i) {
      const Mask a = out[i], b = sub[i];
      switch (sp.op) {
        case doc::PathOp::Combine:
        case doc::PathOp::Join: out[i] = a | b; break;
        case doc::PathOp::Subtract: out[i] = a & ~b; break;
        case doc::PathOp::Intersect: out[i] = a & b; break;
        case doc::PathOp::Exclude: out[i] = a ^ b; break;
      }
    }
  }
  if (path.inverted)
    for (std::size_t i = 0; i < n; ++i) out[i] = ~out[i];
}

// Adds pts as a polygon wound one fixed way, so that a union of such polygons is their
// non-zero fill.
void addWound(std::vector<doc::Point> pts, std::vector<Edge>& edges) {
  double area = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto& a = pts[i];
    const auto& b = pts[(i + 1) % pts.size()];
    area += a.x * b.y - b.x * a.y;
  }
  if (area == 0) return;
  if (area < 0) std::reverse(pts.begin(), pts.end());
  addPolygon(pts, edges);
}

void addDisc(doc::Point c, double radius, std::vector<Edge>& edges) {
  const int n = std::clamp(static_cast<int>(std::ceil(radius * 2)), 8, 256);
  std::vector<doc::Point> pts;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * 3.14159265358979323846 * i / n;
    pts.push_back({c.x + radius * std::cos(t), c.y + radius * std::sin(t)});
  }
  addWound(std::move(pts), edges);
}

doc::Point along(doc::Point p, doc::Point n, double e) { return {p.x + n.x * e, p.y + n.y * e}; }

struct Polyline {
  std::vector<doc::Point> pts;
  bool closed = false;
  doc::PathOp op = doc::PathOp::Combine;
};

// Whether p lies inside the path: each closed outline's fill rule, combined in order by the
// outlines' operations, as pathCoverage does.
bool insidePath(const std::vector<Polyline>& lines, const doc::Path& path, doc::Point p) {
  bool in = !lines.empty() && (lines[0].op == doc::PathOp::Subtract || lines[0].op == doc::PathOp::Intersect);
  const auto opAt = [&](std::size_t i) { return lines[i].op; };
  for (std::size_t k = 0; k < lines.size();) {
    const Polyline& l = lines[k];
    int wind = 0;  // summed over the component, as pathMasks fills it
    const std::size_t end = componentEnd(k, lines.size(), path.fill_rule, opAt);
    while (k < end) {
      const Polyline& part = lines[k++];
      const std::size_t n = part.pts.size();
      for (std::size_t i = 0; i < n && n > 1; ++i) {
        const doc::Point a = part.pts[i], b = part.pts[(i + 1) % n];
        if ((a.y <= p.y) == (b.y <= p.y)) continue;
        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > p.x) wind += b.y > a.y ? 1 : -1;
      }
    }
    const bool here = path.fill_rule == doc::FillRule::EvenOdd ? (wind & 1) != 0 : wind != 0;
    switch (l.op) {
      case doc::PathOp::Combine:
      case doc::PathOp::Join: in = in || here; break;
      case doc::PathOp::Subtract: in = in && !here; break;
      case doc::PathOp::Intersect: in = in && here; break;
      case doc::PathOp::Exclude: in = in != here; break;
    }
  }
  return path.inverted ? !in : in;
}

// The stroke of one outline as polygons between offsets lo and hi along each piece's outward
// normal, with joins and caps. Only pieces on the shape's boundary are stroked (`onEdge`);
// outline parts buried inside or outside the combined shape draw nothing.
void strokePolygons(const std::vector<doc::Point>& pts, bool closed, const std::vector<doc::Point>& normals,
                    const std::vector<char>& onEdge, double lo, double hi, const doc::StrokeStyle& st,
                    std::vector<Edge>& edges) {
  const std::size_t n = pts.size();
  if (n < 2) {
    if (n == 1 && st.cap == doc::StrokeCap::Round) addDisc(pts[0], st.width / 2, edges);
    return;
  }
  const std::size_t segs = normals.size();
  for (std::size_t i = 0; i < segs; ++i) {
    if (!onEdge[i]) continue;
    doc::Point a = pts[i], b = pts[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    const doc::Point u{(b.x - a.x) / len, (b.y - a.y) / len};
    if (!closed && st.cap == doc::StrokeCap::Square) {
      const double ext = st.width / 2;
      if (i == 0) a = along(a, u, -ext);
      if (i + 1 == segs) b = along(b, u, ext);
    }
    const doc::Point nn = normals[i];
    addWound({along(a, nn, lo), along(b, nn, lo), along(b, nn, hi), along(a, nn, hi)}, edges);
  }
  // Joins at every vertex between two stroked pieces.
  const std::size_t first = closed ? 0 : 1, last = closed ? n : n - 1;
  for (std::size_t v = first; v < last; ++v) {
    const std::size_t in = (v + segs - 1) % segs, out = v % segs;
    if (!onEdge[in] || !onEdge[out]) continue;
    const doc::Point p = pts[v], n1 = normals[in], n2 = normals[out];
    if (st.join == doc::StrokeJoin::Round) {
      addDisc(p, std::max(std::fabs(lo), std::fabs(hi)), edges);
      continue;
    }
    const double dot = n1.x * n2.x + n1.y * n2.y;
    for (double e : {lo, hi}) {
      if (e == 0) continue;
      const doc::Point p1 = along(p, n1, e), p2 = along(p, n2, e);
      // Miter tip: the offset lines meet at p + e (n1 + n2) / (1 + n1·n2).
      const double k = 1 + dot;
      const double miterRatio = k > 1e-9 ? std::sqrt(2 / k) : 1e9;  // miter length / offset
      if (st.join == doc::StrokeJoin::Miter && miterRatio <= st.miter_limit) {
        const doc::Point m{p.x + e * (n1.x + n2.x) / k, p.y + e * (n1.y + n2.y) / k};
        addWound({p, p1, m}, edges);
        addWound({p, m, p2}, edges);
      } else {
        addWound({p, p1, p2}, edges);
      }
    }
  }
  if (!closed && st.cap == doc::StrokeCap::Round) {
    addDisc(pts.front(), st.width / 2, edges);
    addDisc(pts.back(), st.width / 2, edges);
  }
}

bool dashed(const doc::StrokeStyle& st) {
  double total = 0;
  for (double d : st.dashes) total += std::max(0.0, d);
  return total > 0 && st.dashes.size() >= 1;
}

// Splits the pieces of a polyline at the dash pattern's ends (lengths along the outline,
// alternating on and off, starting dash_offset into the pattern) and switches off the pieces
// that fall in gaps. Round caps become discs at each dash's ends (a zero-length dash is a dot)
// on the stroke's centre line `mid` offsets away.
void dash(std::vector<doc::Point>& pts, bool closed, std::vector<doc::Point>& normals, std::vector<char>& onEdge,
          const doc::StrokeStyle& st, double mid, std::vector<Edge>& edges) {
  std::vector<double> pattern;
  for (double d : st.dashes) pattern.push_back(std::max(0.0, d));
  if (pattern.size() % 2) pattern.insert(pattern.end(), pattern.begin(), pattern.end());
  double total = 0;
  for (double d : pattern) total += d;
  std::size_t k = 0;
  double left = pattern[0];
  for (double off = std::fmod(std::max(0.0, st.dash_offset), total); off > 0;) {
    if (off < left) {
      left -= off;
      break;
    }
    off -= left;
    k = (k + 1) % pattern.size();
    left = pattern[k];
  }
  const std::size_t n = pts.size(), segs = normals.size();
  std::vector<doc::Point> outPts, outNormals;
  std::vector<char> outOn;
  const bool round = st.cap == doc::StrokeCap::Round;
  auto capAt = [&](doc::Point p, doc::Point nn) {
    if (round) addDisc(along(p, nn, mid), st.width / 2, edges);
  };
  for (std::size_t i = 0; i < segs; ++i) {
    const doc::Point a = pts[i], b = pts[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    double t = 0;
    outPts.push_back(a);
    while (true) {
      // Zero-length dashes and gaps: pass them here, a dot for an empty dash.
      while (left <= 0) {
        if (k % 2 == 0 && onEdge[i]) capAt(along(a, {(b.x - a.x) / len, (b.y - a.y) / len}, t), normals[i]);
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
      const doc::Point p{a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len};
      if (onEdge[i]) capAt(p, normals[i]);
      outPts.push_back(p);
    }
  }
  if (!closed) outPts.push_back(pts.back());
  pts = std::move(outPts);
  normals = std::move(outNormals);
  onEdge = std::move(outOn);
}

// The stroke's polygons over the whole path, and whether the path's own outlines may be added
// to them for an exact union (all outlines combined, nothing inverted).
std::vector<Edge> strokeEdges(const doc::Path& path, const doc::StrokeStyle& st, std::vector<Polyline>& lines) {
  lines.clear();
  for (const auto& sp : path.subpaths) {
    Polyline l;
    l.pts = flattenPoints(sp);
    l.closed = sp.closed && sp.knots.size() > 2;
    l.op = sp.op;
    lines.push_back(std::move(l));
  }
  std::vector<Polyline> closedLines;
  for (const auto& l : lines)
    if (l.closed) closedLines.push_back(l);
  std::vector<Edge> edges;
  for (const Polyline& l : lines) {
    const std::size_t n = l.pts.size();
    if (n == 0) continue;
    const std::size_t segs = n < 2 ? 0 : l.closed ? n : n - 1;
    std::vector<doc::Point> normals(segs);
    std::vector<char> onEdge(segs, 0);
    for (std::size_t i = 0; i < segs; ++i) {
      const doc::Point a = l.pts[i], b = l.pts[(i + 1) % n];
      const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
      if (len == 0) continue;
      doc::Point nn{dy / len, -dx / len};
      if (!l.closed) {
        normals[i] = nn;
        onEdge[i] = 1;
        continue;
      }
      // Which side of the piece is outside the combined shape decides the outward normal;
      // inside on both sides or outside on both means the piece is not on the boundary.
      const doc::Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
      const bool plus = insidePath(closedLines, path, along(mid, nn, 0.25));
      const bool minus = insidePath(closedLines, path, along(mid, nn, -0.25));
      if (plus == minus) continue;
      normals[i] = plus ? doc::Point{-nn.x, -nn.y} : nn;
      onEdge[i] = 1;
    }
    double lo = -st.width / 2, hi = st.width / 2;
    if (l.closed && st.align == doc::StrokeAlign::Outside) lo = 0, hi = st.width;
    if (l.closed && st.align == doc::StrokeAlign::Inside) lo = -st.width, hi = 0;
    if (dashed(st)) {
      std::vector<doc::Point> pts = l.pts;
      dash(pts, l.closed, normals, onEdge, st, (lo + hi) / 2, edges);
      strokePolygons(pts, l.closed, normals, onEdge, lo, hi, st, edges);
    } else {
      strokePolygons(l.pts, l.closed, normals, onEdge, lo, hi, st, edges);
    }
  }
  return edges;
}

}  // namespace

void pathCoverage(const doc::Path& path, const raster::Rect& r, float* out) {
  const std::size_t n = static_cast<std::size_t>(r.area());
  Masks m(n);
  pathMasks(path, r, m.data());
  for (std::size_t i = 0; i < n; ++i) out[i] = share(m[i]);
}

void strokeCoverage(const doc::Path& path, const doc::StrokeStyle& st, const raster::Rect& r, float* out,
                    float* shapeUnion) {
  const std::size_t n = static_cast<std::size_t>(r.area());
  std::vector<Polyline> lines;
  Masks band(n), inside;
  edgeMasks(strokeEdges(path, st, lines), doc::FillRule::NonZero, r, band.data());
  if (st.align != doc::StrokeAlign::Center || shapeUnion) {
    inside.resize(n);
    pathMasks(path, r, inside.data());
  }
  // Sample by sample: one-sided strokes keep to their side of the outline (also where pieces
  // overlap at joins); the union is the path and its stroke together.
  for (std::size_t i = 0; i < n; ++i) {
    Mask m = band[i];
    if (st.align == doc::StrokeAlign::Inside) m = m & inside[i];
    if (st.align == doc::StrokeAlign::Outside) m = m & ~inside[i];
    out[i] = share(m);
    if (shapeUnion) shapeUnion[i] = share(m | inside[i]);
  }
}

}  // namespace tintwerk::compose

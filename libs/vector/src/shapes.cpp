/*
 * Builds the closed subpaths of the live shapes from a box, and fits whole paths into a box.
 * Straight-sided shapes use corner knots whose controls coincide with their anchors, so every
 * segment is a straight line. Curved outlines place their controls kArc times the radius along the
 * tangent at each anchor. fitPathToBox scales and offsets every anchor and control of a copy of
 * the path.
 */
#include "tintwerk/vector/shapes.hpp"

#include <algorithm>
#include <cmath>

namespace tintwerk::vector {

namespace {

// Control-point distance of a quarter circle of radius 1 drawn as one cubic.
constexpr double kArc = 0.55228474983079340;
constexpr double kPi = 3.14159265358979323846;

// Every segment touching this knot has its controls on the chord, so flattening draws it as one
// straight piece.
Knot corner(double x, double y) {
  Knot k;
  k.anchor = k.in_ctrl = k.out_ctrl = {x, y};
  return k;
}

Knot smoothKnot(Point a, Point in, Point out) { return Knot{a, in, out, true}; }

// The subpath op keeps its default, Combine.
Subpath closedOf(std::vector<Knot> knots) {
  Subpath s;
  s.closed = true;
  s.knots = std::move(knots);
  return s;
}

}  // namespace

// Width and height are never negative. For example, corners (10,5) and (4,9) give x 4, y 5, w 6, h
// 4.
Box boxFromCorners(Point a, Point b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

Subpath rectangleOutline(const Box& b, double radius) {
  const double x0 = b.x, y0 = b.y, x1 = b.x + b.w, y1 = b.y + b.h;
  const double r = std::clamp(radius, 0.0, std::min(b.w, b.h) / 2);
  // A NaN radius also survives the clamp and lands here, giving square corners.
  if (!(r > 0)) return closedOf({corner(x0, y0), corner(x1, y0), corner(x1, y1), corner(x0, y1)});
  const double c = r * kArc;
  // Two knots per corner, where the arc meets each side; the arcs' controls pull to the corner.
  std::vector<Knot> k;
  k.push_back({{x0 + r, y0}, {x0 + r - c, y0}, {x0 + r, y0}, false});
  k.push_back({{x1 - r, y0}, {x1 - r, y0}, {x1 - r + c, y0}, false});
  k.push_back({{x1, y0 + r}, {x1, y0 + r - c}, {x1, y0 + r}, false});
  k.push_back({{x1, y1 - r}, {x1, y1 - r}, {x1, y1 - r + c}, false});
  k.push_back({{x1 - r, y1}, {x1 - r + c, y1}, {x1 - r, y1}, false});
  k.push_back({{x0 + r, y1}, {x0 + r, y1}, {x0 + r - c, y1}, false});
  k.push_back({{x0, y1 - r}, {x0, y1 - r + c}, {x0, y1 - r}, false});
  k.push_back({{x0, y0 + r}, {x0, y0 + r}, {x0, y0 + r - c}, false});
  // Where the straight side has no length the two knots meet: keep one, with both arcs.
  std::vector<Knot> out;
  // For a 20×20 box with radius 10 each side has no length, so the eight knots merge into four
  // smooth ones.
  for (const Knot& q : k) {
    if (!out.empty() && out.back().anchor == q.anchor) {
      out.back().out_ctrl = q.out_ctrl;
      out.back().smooth = true;
    } else {
      out.push_back(q);
    }
  }
  if (out.size() > 1 && out.front().anchor == out.back().anchor) {
    out.front().in_ctrl = out.back().in_ctrl;
    out.front().smooth = true;
    out.pop_back();
  }
  return closedOf(std::move(out));
}

// The smooth knots sit at the top, right, bottom and left midpoints, in clockwise order with y
// pointing down.
Subpath ellipseOutline(const Box& b) {
  const double rx = b.w / 2, ry = b.h / 2, cx = b.x + rx, cy = b.y + ry;
  const double ox = rx * kArc, oy = ry * kArc;
  return closedOf({smoothKnot({cx, b.y}, {cx - ox, b.y}, {cx + ox, b.y}),
                   smoothKnot({b.x + b.w, cy}, {b.x + b.w, cy - oy}, {b.x + b.w, cy + oy}),
                   smoothKnot({cx, b.y + b.h}, {cx + ox, b.y + b.h}, {cx - ox, b.y + b.h}),
                   smoothKnot({b.x, cy}, {b.x, cy + oy}, {b.x, cy - oy})});
}

Subpath triangleOutline(const Box& b) {
  return closedOf({corner(b.x + b.w / 2, b.y), corner(b.x + b.w, b.y + b.h), corner(b.x, b.y + b.h)});
}

Subpath polygonOutline(const Box& b, int sides, double starRatio) {
  // A starRatio outside (0,1), or NaN, gives a plain polygon. A star doubles the vertex count, so
  // 5 sides become 10 vertices with the odd ones pulled in.
  sides = std::clamp(sides, 3, 100);
  const bool star = starRatio > 0 && starRatio < 1;
  const int n = star ? sides * 2 : sides;
  const double rx = b.w / 2, ry = b.h / 2, cx = b.x + rx, cy = b.y + ry;
  std::vector<Knot> k;
  for (int i = 0; i < n; ++i) {
    // Starting at −π/2 puts the first vertex at the top, because y points down.
    const double a = -kPi / 2 + 2 * kPi * i / n;
    const double f = star && (i % 2) ? starRatio : 1.0;
    k.push_back(corner(cx + f * rx * std::cos(a), cy + f * ry * std::sin(a)));
  }
  return closedOf(std::move(k));
}

Subpath lineOutline(Point a, Point b, double weight) {
  const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
  if (!(weight > 0) || !(len > 0)) return closedOf({});
  // The offset is half the weight along the unit normal. For example, a=(0,0), b=(10,0) and weight
  // 4 give the corners (0,2), (10,2), (10,−2) and (0,−2).
  const double nx = -dy / len * weight / 2, ny = dx / len * weight / 2;
  return closedOf({corner(a.x + nx, a.y + ny), corner(b.x + nx, b.y + ny), corner(b.x - nx, b.y - ny),
                   corner(a.x - nx, a.y - ny)});
}

Path fitPathToBox(const Path& p, const Box& b, bool keepAspect) {
  // The bounds cover control points as well as anchors, so they can be larger than the drawn
  // curve.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& sp : p.subpaths)
    for (const auto& k : sp.knots)
      for (const Point& q : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
        x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
      }
  // An empty path leaves the sentinels crossed, and a flat or NaN extent also fails this test.
  if (!(x1 > x0) || !(y1 > y0)) return p;
  double sx = b.w / (x1 - x0), sy = b.h / (y1 - y0), ox = b.x, oy = b.y;
  if (keepAspect) {
    // For example, 100×50 bounds in a 200×200 box give sx 2 and sy 4, so s is 2 and the result is
    // centred with oy moved down by 50.
    const double s = std::min(sx, sy);
    ox += (b.w - s * (x1 - x0)) / 2;
    oy += (b.h - s * (y1 - y0)) / 2;
    sx = sy = s;
  }
  const auto map = [&](Point q) { return Point{ox + (q.x - x0) * sx, oy + (q.y - y0) * sy}; };
  // Working on a copy keeps the fill rule, inversion, ops, closed flags and smooth flags
  // unchanged.
  Path out = p;
  for (auto& sp : out.subpaths)
    for (auto& k : sp.knots) {
      k.anchor = map(k.anchor);
      k.in_ctrl = map(k.in_ctrl);
      k.out_ctrl = map(k.out_ctrl);
    }
  return out;
}

}  // namespace tintwerk::vector

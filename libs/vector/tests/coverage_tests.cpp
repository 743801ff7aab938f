/*
 * Tests path flattening, coverage rasterisation, strokes and shape outlines against references
 * computed independently here. The helpers build closed straight-edged or four-arc subpaths and
 * run pathCoverage into a buffer pre-filled with -1, so any pixel left unwritten fails the checks.
 * Reference areas come from clipping a polygon to one pixel and applying the shoelace formula, or,
 * for self-crossing outlines, from counting signed crossings at many sample points. Flatten tests
 * recompute the piece count from the tolerance rule, coverage tests compare pixel by pixel or by
 * total area, and shape tests compare each generated outline's total coverage with its geometric
 * area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "tintwerk/vector/coverage.hpp"
#include "tintwerk/vector/shapes.hpp"

using namespace tintwerk;
using namespace tintwerk::vector;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Every knot has both controls on its anchor, so each edge between knots is a straight line.
Subpath polygon(std::vector<Point> pts, PathOp op = PathOp::Combine) {
  Subpath sp;
  sp.closed = true;
  sp.op = op;
  for (const Point& p : pts) sp.knots.push_back({p, p, p, false});
  return sp;
}

// Corners go (x0,y0), (x1,y0), (x1,y1), (x0,y1); the "opposite windings" case lists the same kind
// of corners in the reverse order.
Subpath rect(double x0, double y0, double x1, double y1, PathOp op = PathOp::Combine) {
  return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, op);
}

// A circle of four cubic arcs.
Subpath circle(Point c, double r) {
  // k is the usual control distance for a quarter circle drawn as one cubic; each knot's two
  // controls sit k along the tangent on either side of its anchor.
  const double k = 0.5522847498307936 * r;
  Subpath sp;
  sp.closed = true;
  sp.knots = {{{c.x + r, c.y}, {c.x + r, c.y - k}, {c.x + r, c.y + k}, true},
              {{c.x, c.y + r}, {c.x + k, c.y + r}, {c.x - k, c.y + r}, true},
              {{c.x - r, c.y}, {c.x - r, c.y + k}, {c.x - r, c.y - k}, true},
              {{c.x, c.y - r}, {c.x - k, c.y - r}, {c.x + k, c.y - r}, true}};
  return sp;
}

// The buffer has one float per pixel of r, row by row from r's top-left corner.
std::vector<float> cover(const Path& p, const raster::Rect& r) {
  std::vector<float> v(static_cast<std::size_t>(r.area()), -1.f);
  pathCoverage(p, r, v.data());
  return v;
}

double sum(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Exact area of a simple polygon inside the unit square at (px, py): the polygon clipped by
// the square's four sides, then the shoelace formula.
double clippedArea(std::vector<Point> poly, double px, double py) {
  // One clipping pass against a single half-plane: inside vertices are kept, and an intersection
  // point is added wherever an edge crosses the boundary. cut is only called when the two ends lie
  // on opposite sides, so the divisions in atX and atY never divide by zero.
  const auto clip = [&](auto inside, auto cut) {
    std::vector<Point> out;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const Point a = poly[i], b = poly[(i + 1) % poly.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cut(a, b));
    }
    poly = out;
  };
  const auto atX = [](double x) {
    return [x](Point a, Point b) { return Point{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
  };
  const auto atY = [](double y) {
    return [y](Point a, Point b) { return Point{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
  };
  // Four passes cut the polygon to [px,px+1]×[py,py+1]. A polygon that misses the pixel ends with
  // no vertices and an area of 0.
  clip([&](Point p) { return p.x >= px; }, atX(px));
  clip([&](Point p) { return p.x <= px + 1; }, atX(px + 1));
  clip([&](Point p) { return p.y >= py; }, atY(py));
  clip([&](Point p) { return p.y <= py + 1; }, atY(py + 1));
  double a = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point p = poly[i], q = poly[(i + 1) % poly.size()];
    // Shoelace sum; fabs makes the result independent of the outline's direction.
    a += p.x * q.y - q.x * p.y;
  }
  return std::fabs(a) / 2;
}

// Coverage by many samples per pixel under the fill rule, for self-crossing outlines.
double sampledCoverage(const std::vector<Point>& poly, FillRule rule, int px, int py, int n) {
  // Samples sit at the centres of an n×n grid, so n = 64 gives 4096 samples and a step of 1/4096
  // in coverage.
  int in = 0;
  for (int sy = 0; sy < n; ++sy)
    for (int sx = 0; sx < n; ++sx) {
      const double x = px + (sx + 0.5) / n, y = py + (sy + 0.5) / n;
      int w = 0;
      for (std::size_t i = 0; i < poly.size(); ++i) {
        const Point a = poly[i], b = poly[(i + 1) % poly.size()];
        // This half-open test skips horizontal edges and counts a vertex shared by two edges only
        // once.
        if ((a.y <= y) == (b.y <= y)) continue;
        // Counts edges crossed to the right of the sample, +1 for edges running towards larger y
        // and -1 for the others.
        if (a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y) > x) w += b.y > a.y ? 1 : -1;
      }
      in += rule == FillRule::EvenOdd ? (w & 1) : w != 0;
    }
  return static_cast<double>(in) / (n * n);
}

}  // namespace

// In the cases with an expectation of 0, both controls lie on the chord between the ends:
// segmentPieces gives 0 there, even where the rule below would give more. A control beyond the end
// goes through the rule.
TEST(Flatten, PiecesFollowTheToleranceRule) {
  const Point a{0, 0}, b{100, 0};
  struct Case {
    const char* what;
    Point p1, p2;
    double tol;
    int expect;  // -1: compute from the rule
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"controls on the chord, fine tolerance", {30, 0}, {70, 0}, 1e-9, 0},
      {"controls on the chord, coarse tolerance", {10, 0}, {90, 0}, 50, 0},
      {"controls at the ends", {0, 0}, {100, 0}, 0.01, 0},
      {"a control past the end", {0, 0}, {130, 0}, 0.01, -1},
      {"a gentle bend", {30, 10}, {70, 10}, 0.5, -1},
      {"tolerance not a number", {30, 10}, {70, 10}, nan, -1},
      {"a huge bend at the smallest tolerance", {0, 1e7}, {100, -1e7}, 0, kMaxSegmentPieces},
  };
  for (const Case& c : cases) {
    int expect = c.expect;
    if (expect < 0) {
      // d is the larger second difference of the control points. For the gentle bend, both are
      // hypot(10, 10) ≈ 14.14.
      const double d = std::max(std::hypot(a.x - 2 * c.p1.x + c.p2.x, a.y - 2 * c.p1.y + c.p2.y),
                                std::hypot(c.p1.x - 2 * c.p2.x + b.x, c.p1.y - 2 * c.p2.y + b.y));
      const double len = std::hypot(c.p1.x - a.x, c.p1.y - a.y) + std::hypot(c.p2.x - c.p1.x, c.p2.y - c.p1.y) +
                         std::hypot(b.x - c.p2.x, b.y - c.p2.y);
      // The tolerance is capped at 0.001 of the control polygon's length and floored at 0.0001,
      // and NaN takes the cap. Gentle bend: len ≈ 31.62 + 40 + 31.62 = 103.25, so t = min(0.5,
      // 0.103) = 0.103.
      const double t = std::max(std::isnan(c.tol) ? 0.001 * len : std::min(c.tol, 0.001 * len), 0.0001);
      // Gentle bend: sqrt(0.75 × 14.14 / 0.103) ≈ 10.1, so 11 pieces.
      expect = static_cast<int>(std::ceil(std::sqrt(0.75 * d / t)));
    }
    EXPECT_EQ(segmentPieces(a, c.p1, c.p2, b, c.tol), expect) << c.what;
    std::vector<Point> pts;
    flattenSegment(a, c.p1, c.p2, b, c.tol, pts);
    // flattenSegment appends one point per piece, leaving out the start and ending exactly on b. A
    // straight segment still gives its end point.
    EXPECT_EQ(pts.size(), static_cast<std::size_t>(std::max(expect, 1))) << c.what;
    EXPECT_EQ(pts.back(), b) << c.what;
  }
  // A tiny bend still takes one piece; the quality factor scales down but never below one.
  EXPECT_EQ(segmentPieces(a, {100.0 / 3, 1e-6}, {200.0 / 3, 0}, b, 10), 1);
  const int n = segmentPieces(a, {30, 40}, {70, 40}, b, 0.01);
  // The last argument scales the piece count, truncated by integer division, with at least one
  // piece.
  EXPECT_EQ(segmentPieces(a, {30, 40}, {70, 40}, b, 0.01, 0.5), n / 2);
  EXPECT_EQ(segmentPieces(a, {30, 40}, {70, 40}, b, 0.01, 1e-9), 1);
}

// Controls 5e6 away at a tolerance of 0.0001 would ask for far more pieces than the cap allows.
// The lower bound checks that the cap does not drop segments altogether.
TEST(Flatten, WholePathStaysWithinThePieceCap) {
  Path p;
  Subpath sp;
  for (int i = 0; i < 200; ++i) sp.knots.push_back({{i * 10.0, 0}, {i * 10.0, -5e6}, {i * 10.0, 5e6}, false});
  p.subpaths.push_back(sp);
  std::size_t total = 0;
  for (const Polyline& l : flattenPath(p, 0.0001)) total += l.pts.size() - 1;
  EXPECT_LE(total, kMaxPathPieces);
  EXPECT_GE(total, 199u);
}

// The path is inverted, so an accepted path would cover everything. A sum of 0 shows that a
// refused path covers nothing, not the complement of nothing.
TEST(Flatten, PathsWithBadCoordinatesAreRefusedAndCoverNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {inf, -inf, nan, 2 * kMaxCoordinate}) {
    Path p;
    p.subpaths.push_back(rect(0, 0, 8, 8));
    p.subpaths[0].knots[2].out_ctrl.x = bad;
    p.inverted = true;
    EXPECT_TRUE(checkPath(p).has_value()) << bad;
    EXPECT_TRUE(flattenPath(p).empty());
    const auto v = cover(p, {0, 0, 10, 10});
    EXPECT_EQ(sum(v), 0.0) << bad;
  }
  Path ok;
  // Coordinates at exactly ±kMaxCoordinate are accepted.
  ok.subpaths.push_back(rect(-kMaxCoordinate, 0, kMaxCoordinate, 1));
  EXPECT_FALSE(checkPath(ok).has_value());
}

// Every shape is a simple polygon, so both fill rules must give the exact clipped area, even for
// the edge pixels of the sliver and of the shape that runs past the rectangle.
TEST(Coverage, PolygonsMatchTheirExactAreaPixelByPixel) {
  const std::vector<std::vector<Point>> shapes = {
      {{1.3, 2.7}, {17.9, 4.1}, {6.2, 15.55}},                              // triangle
      {{2.5, 2.5}, {12.25, 3.75}, {14.1, 14.9}, {3.3, 11.0}},                // convex quad
      {{1, 1}, {18, 1}, {18, 18}, {9.5, 6.25}, {1, 18}},                      // concave
      {{0.1, 10}, {10, 0.1}, {19.9, 10}, {10, 19.9}},                         // diamond
      {{-5, 3.2}, {30, 3.6}, {30, 7.9}, {-5, 7.4}},                           // beyond the rect
      {{4, 4}, {4.0000001, 16}, {4.2, 16}},                                   // sliver
  };
  const raster::Rect r{0, 0, 20, 20};
  for (std::size_t s = 0; s < shapes.size(); ++s)
    for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      Path p;
      p.fill_rule = rule;
      p.subpaths.push_back(polygon(shapes[s]));
      const auto v = cover(p, r);
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
          ASSERT_NEAR(v[static_cast<std::size_t>(y * 20 + x)], clippedArea(shapes[s], x, y), 2e-6)
              << "shape " << s << " pixel " << x << "," << y;
    }
}

// Radius 25: exact area ≈ 1963.5, slack ≈ 1.18 plus 157.1 × kDrawTolerance.
TEST(Coverage, CircleAreaWithinTolerance) {
  for (double radius : {0.7, 3.3, 25.0, 180.0}) {
    Path p;
    p.subpaths.push_back(circle({200.5, 200.25}, radius));
    const auto v = cover(p, {0, 0, 402, 402});
    // Four cubic arcs run at most 2.8e-4 r outside the true circle; flattening adds at most the
    // tolerance along the perimeter.
    const double exact = kPi * radius * radius;
    EXPECT_NEAR(sum(v), exact, exact * 6e-4 + 2 * kPi * radius * kDrawTolerance) << radius;
    // Away from the outline, coverage is exactly 0 or 1 (no rounding noise).
    for (int y = 0; y < 402; ++y)
      for (int x = 0; x < 402; ++x) {
        // Distance is measured from the pixel centre; pixels within one pixel of the radius are
        // left out of the exact 0 and 1 checks.
        const double d = std::hypot(x + 0.5 - 200.5, y + 0.5 - 200.25);
        const float c = v[static_cast<std::size_t>(y * 402 + x)];
        if (d > radius + 1) {
          ASSERT_EQ(c, 0.f) << x << "," << y;
        }
        if (d < radius - 1) {
          ASSERT_EQ(c, 1.f) << x << "," << y;
        }
      }
  }
}

// The star's points go around two vertices at a time, so its outline crosses itself and winds
// twice around the centre pixel (16,16).
TEST(Coverage, CrossingOutlinesFollowTheFillRule) {
  // Pentagram: even-odd leaves the centre empty, non-zero fills it.
  std::vector<Point> star;
  for (int i = 0; i < 5; ++i) {
    const double a = -kPi / 2 + i * 4 * kPi / 5;
    star.push_back({16 + 15 * std::cos(a), 16 + 15 * std::sin(a)});
  }
  // Random self-crossing outlines against a sampled reference.
  std::vector<std::vector<Point>> shapes = {star};
  std::uint32_t seed = 12345;
  const auto rnd = [&] {
    // Linear congruential step; the top 24 bits of the state are scaled to [0, 32).
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / double(1 << 24) * 32;
  };
  for (int k = 0; k < 6; ++k) {
    std::vector<Point> poly;
    for (int i = 0; i < 7; ++i) poly.push_back({rnd(), rnd()});
    shapes.push_back(poly);
  }
  for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    Path p;
    p.fill_rule = rule;
    p.subpaths.push_back(polygon(star));
    const auto v = cover(p, {0, 0, 32, 32});
    EXPECT_NEAR(v[16 * 32 + 16], rule == FillRule::EvenOdd ? 0.f : 1.f, 1e-6);
    for (std::size_t s = 0; s < shapes.size(); ++s) {
      Path q;
      q.fill_rule = rule;
      q.subpaths.push_back(polygon(shapes[s]));
      const auto c = cover(q, {0, 0, 32, 32});
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          ASSERT_NEAR(c[static_cast<std::size_t>(y * 32 + x)], sampledCoverage(shapes[s], rule, x, y, 64), 0.02)
              << "shape " << s << " rule " << int(rule) << " pixel " << x << "," << y;
    }
  }
}

// A = [2,12]² has area 100 and so does B. Pixel (6,9) spans x 6–7 and B starts at 6.5, so only its
// left half lies in A alone: union gives 1, A minus B, intersection and exclusion give 0.5.
TEST(Coverage, OverlapsByRuleAndOperation) {
  // Squares A = [2,12]² and B = [6.5,16.5]²: overlap 5.5² = 30.25.
  const double a = 100, b = 100, both = 30.25;
  struct Case {
    FillRule rule;
    PathOp op;
    double area;
  };
  const Case cases[] = {
      {FillRule::NonZero, PathOp::Combine, a + b - both},    {FillRule::EvenOdd, PathOp::Combine, a + b - 2 * both},
      {FillRule::NonZero, PathOp::Subtract, a - both},       {FillRule::EvenOdd, PathOp::Subtract, a - both},
      {FillRule::NonZero, PathOp::Intersect, both},          {FillRule::NonZero, PathOp::Exclude, a + b - 2 * both},
      {FillRule::NonZero, PathOp::Join, a + b - both},       {FillRule::EvenOdd, PathOp::Join, a + b - 2 * both},
  };
  for (const Case& c : cases) {
    Path p;
    p.fill_rule = c.rule;
    p.subpaths = {rect(2, 2, 12, 12), rect(6.5, 6.5, 16.5, 16.5, c.op)};
    const auto v = cover(p, {0, 0, 20, 20});
    EXPECT_NEAR(sum(v), c.area, 1e-4) << int(c.rule) << " op " << int(c.op);
    // The overlap's edge pixel at (6, 9): half of it lies in B.
    const float edge = v[9 * 20 + 6];
    const float expect = c.op == PathOp::Intersect ? 0.5f
                         : c.area == a - both || c.area == a + b - 2 * both ? 0.5f
                                                                              : 1.f;
    EXPECT_NEAR(edge, expect, 1e-5) << int(c.rule) << " op " << int(c.op);
  }
}

// x = 10.3 splits pixel column 10 between the two pieces. Each case must fill it fully, and the
// total must be the 16 × 10 rectangle with no extra coverage.
TEST(Coverage, SharedEdgesLeaveNoSeam) {
  // Shapes that meet along an edge cut through pixels: the combined coverage is full there.
  struct Case {
    const char* what;
    std::vector<Subpath> subpaths;
  };
  const Case cases[] = {
      {"two rectangles", {rect(2, 2, 10.3, 12), rect(10.3, 2, 18, 12)}},
      {"two triangles on a diagonal", {polygon({{2, 2}, {18, 2}, {2, 12}}), polygon({{18, 2}, {18, 12}, {2, 12}})}},
      {"opposite windings", {rect(2, 2, 10.3, 12), polygon({{10.3, 2}, {10.3, 12}, {18, 12}, {18, 2}})}},
      {"excluded neighbours", {rect(2, 2, 10.3, 12), rect(10.3, 2, 18, 12, PathOp::Exclude)}},
  };
  for (const Case& c : cases) {
    Path p;
    p.subpaths = c.subpaths;
    const auto v = cover(p, {0, 0, 20, 14});
    for (int y = 3; y < 11; ++y)
      for (int x = 3; x < 17; ++x) ASSERT_NEAR(v[static_cast<std::size_t>(y * 20 + x)], 1.f, 1e-5) << c.what << " " << x << "," << y;
    EXPECT_NEAR(sum(v), 16 * 10, 1e-3) << c.what;
  }
}

// An empty inverted path covers the whole rectangle, negative coordinates included.
TEST(Coverage, InvertedPathsTakeTheComplement) {
  Path empty;
  empty.inverted = true;
  for (float c : cover(empty, {-5, -5, 7, 3})) ASSERT_EQ(c, 1.f);

  Path sq;
  sq.subpaths.push_back(rect(2.25, 2, 6, 6));
  const auto plain = cover(sq, {0, 0, 8, 8});
  sq.inverted = true;
  const auto inv = cover(sq, {0, 0, 8, 8});
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_NEAR(inv[i], 1.f - plain[i], 1e-6);
  // Pixel (2,3): the square starts at x = 2.25, so it covers 0.75 and the inverse covers 0.25.
  EXPECT_NEAR(inv[3 * 8 + 2], 0.25f, 1e-6);

  // A first subpath that subtracts starts from the whole plane.
  Path cut;
  cut.subpaths.push_back(rect(2.25, 2, 6, 6, PathOp::Subtract));
  const auto c = cover(cut, {0, 0, 8, 8});
  for (std::size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(c[i], inv[i], 1e-6);
}

// A tile's buffer is indexed from the tile's own origin with the tile's width, and must match the
// same pixels of the whole canvas.
TEST(Coverage, TilesAgreeWithTheWholeCanvas) {
  Path p;
  p.fill_rule = FillRule::EvenOdd;
  p.subpaths = {circle({40, 40}, 33), circle({52, 30}, 21)};
  const auto whole = cover(p, {0, 0, 80, 80});
  for (const raster::Rect t : {raster::Rect{0, 0, 16, 16}, raster::Rect{16, 32, 48, 64}, raster::Rect{64, 5, 80, 80}}) {
    const auto part = cover(p, t);
    for (int y = t.y0; y < t.y1; ++y)
      for (int x = t.x0; x < t.x1; ++x)
        ASSERT_NEAR(part[static_cast<std::size_t>((y - t.y0) * t.width() + (x - t.x0))],
                    whole[static_cast<std::size_t>(y * 80 + x)], 1e-5);
  }
}

// Width 2 centred on the 20 × 10 rectangle: 22×12 − 18×8 = 120. Inside: 200 − 96 = 104. Outside:
// 336 − 200 = 136. The second buffer sums to the outer rectangle, i.e. the band together with what
// it encloses.
TEST(Stroke, CentredStrokeOfARectangleHasItsBandArea) {
  Path p;
  p.subpaths.push_back(rect(10, 10, 30, 20));
  StrokeGeometry st;
  st.width = 2;
  std::vector<float> s(60 * 40), u(60 * 40);
  strokeCoverage(p, st, {0, 0, 60, 40}, s.data(), u.data());
  // Outer 22 × 12 minus inner 18 × 8 (miter joins square the corners).
  EXPECT_NEAR(sum(s), 22 * 12 - 18 * 8, 1e-3);
  EXPECT_NEAR(sum(u), 22 * 12, 1e-3);
  st.align = StrokeAlign::Inside;
  strokeCoverage(p, st, {0, 0, 60, 40}, s.data(), u.data());
  EXPECT_NEAR(sum(s), 20 * 10 - 16 * 6, 1e-3);
  EXPECT_NEAR(sum(u), 20 * 10, 1e-3);
  st.align = StrokeAlign::Outside;
  strokeCoverage(p, st, {0, 0, 60, 40}, s.data(), u.data());
  EXPECT_NEAR(sum(s), 24 * 14 - 20 * 10, 1e-3);
  EXPECT_NEAR(sum(u), 24 * 14, 1e-3);
}

// Live shapes: each outline covers the area its geometry gives.
TEST(Shapes, OutlinesCoverTheirGeometricArea) {
  // Rounded corners remove (4−π)r². A radius of 1000 is clamped to 20, half of the shorter side.
  // The ellipse has semi-axes 30 and 20. The pentagram with inner ratio 0.5 is ten triangles of
  // ½·R·0.5R·sin(π/5). The line is hypot(40, 30) = 50 long and 3 wide.
  const Box box{10.25, 20.5, 60, 40};
  const double r = 8;
  const double R = 20;  // circumradius in a 40 × 40 box
  struct Case {
    const char* what;
    Subpath outline;
    double area;
    double slack;  // arcs drawn as cubics (within 2.8e-4 r) and flattened (within the tolerance)
  };
  const Case cases[] = {
      {"rectangle", rectangleOutline(box), 60 * 40, 1e-6},
      {"rounded", rectangleOutline(box, r), 60 * 40 - (4 - kPi) * r * r, 2 * kPi * r * (kDrawTolerance + 6e-4)},
      {"radius beyond half the side is clamped", rectangleOutline(box, 1000), 60 * 40 - (4 - kPi) * 20 * 20, 2 * kPi * 20 * (kDrawTolerance + 6e-4)},
      {"ellipse", ellipseOutline(box), kPi * 30 * 20, 2 * kPi * 30 * (kDrawTolerance + 6e-4)},
      {"triangle", triangleOutline(box), 60 * 40 / 2.0, 1e-6},
      {"hexagon", polygonOutline({0.5, 0.5, 40, 40}, 6), 3 * std::sqrt(3.0) / 2 * R * R, 1e-6},
      {"pentagram", polygonOutline({0.5, 0.5, 40, 40}, 5, 0.5), 5 * R * 0.5 * R * std::sin(2 * kPi / 10), 1e-6},
      {"line", lineOutline({5.5, 5.5}, {45.5, 35.5}, 3), 50 * 3, 1e-6},
  };
  for (const Case& c : cases) {
    Path p;
    p.subpaths.push_back(c.outline);
    EXPECT_NEAR(sum(cover(p, {0, 0, 100, 100})), c.area, c.slack) << c.what;
  }
  // A zero-length line or zero weight covers nothing.
  EXPECT_TRUE(lineOutline({3, 3}, {3, 3}, 4).knots.empty());
  // A zero length or zero width gives an outline with no knots, so the path covers nothing.
  EXPECT_TRUE(lineOutline({3, 3}, {9, 3}, 0).knots.empty());
}

TEST(Shapes, BoxesAndFittingFollowTheCorners) {
  // The corners are put in order: (30,5) and (10,25) give x 10, y 5 and a size of 20 × 20.
  const Box b = boxFromCorners({30, 5}, {10, 25});
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 5);
  EXPECT_EQ(b.w, 20);
  EXPECT_EQ(b.h, 20);
  // A 2:1 outline fitted into a square box keeps its proportions and is centred.
  Path src;
  src.subpaths.push_back(rect(0, 0, 20, 10));
  // Keeping proportions, 20×10 scales by 2 to 40×20 and is centred with (40−20)/2 = 10 above it,
  // giving (100,110)–(140,130). Stretching scales x by 2 and y by 4.
  const Path fitted = fitPathToBox(src, {100, 100, 40, 40}, true);
  EXPECT_EQ(fitted.subpaths[0].knots[0].anchor, (Point{100, 110}));
  EXPECT_EQ(fitted.subpaths[0].knots[2].anchor, (Point{140, 130}));
  const Path stretched = fitPathToBox(src, {100, 100, 40, 40}, false);
  EXPECT_EQ(stretched.subpaths[0].knots[2].anchor, (Point{140, 140}));
  // Nothing to fit: unchanged.
  EXPECT_EQ(fitPathToBox(Path{}, {0, 0, 5, 5}, true), Path{});
}

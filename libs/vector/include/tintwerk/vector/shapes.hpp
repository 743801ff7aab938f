#pragma once
// Outlines of the parametric ("live") shapes the shape tools draw: each is one closed subpath,
// clockwise in document coordinates (y down), starting at its top-left-most natural corner.

#include "tintwerk/vector/path.hpp"

namespace tintwerk::vector {

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// The box spanned by two corners in any order.
Box boxFromCorners(Point a, Point b);

// A rectangle; `radius` rounds every corner with circular arcs (clamped to half the shorter side).
Subpath rectangleOutline(const Box& b, double radius = 0);
// The ellipse inscribed in the box, four cubic arcs.
Subpath ellipseOutline(const Box& b);
// An isosceles triangle: apex at the top centre, base along the bottom edge.
Subpath triangleOutline(const Box& b);
// A regular polygon inscribed in the ellipse of the box, first vertex at the top; with
// starRatio < 1 every other vertex moves in to that fraction of the radius (a star).
Subpath polygonOutline(const Box& b, int sides, double starRatio = 1);
// A bar of `weight` centred on the segment from a to b (a square end at each point); a weight
// or length of zero gives an empty subpath.
Subpath lineOutline(Point a, Point b, double weight);
// The path scaled and moved so its control bounds fill the box (keeping its proportions and
// centred when keepAspect); an empty or degenerate path comes back unchanged.
Path fitPathToBox(const Path& p, const Box& b, bool keepAspect);

}  // namespace tintwerk::vector

/*
 * Plain value types for a vector path. A Path holds subpaths of knots, a fill rule and an
 * inversion flag. Each pair of neighbouring knots in a subpath spans one cubic segment, and a
 * closed subpath also joins its last knot to its first.
 */
#pragma once
// Vector path model: cubic Bézier subpaths in document pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace tintwerk::vector {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Knot {
  Point anchor;
  Point in_ctrl;
  Point out_ctrl;
  bool smooth = false;
  friend bool operator==(const Knot&, const Knot&) = default;
};

// Subpaths are combined in order: Combine and Join add area, Subtract removes it, Intersect keeps
// only the overlap and Exclude toggles it.
enum class PathOp : std::uint8_t { Combine, Subtract, Intersect, Exclude, Join };
enum class FillRule : std::uint8_t { NonZero, EvenOdd };

struct Subpath {
  bool closed = false;
  std::vector<Knot> knots;
  PathOp op = PathOp::Combine;
  friend bool operator==(const Subpath&, const Subpath&) = default;
};

struct Path {
  std::vector<Subpath> subpaths;
  FillRule fill_rule = FillRule::NonZero;
  bool inverted = false;
  friend bool operator==(const Path&, const Path&) = default;
};

}  // namespace tintwerk::vector

#pragma once
// Flattening cubic segments into line pieces, and the limits a drawable path keeps to.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/vector/path.hpp"

namespace tintwerk::vector {

// Tolerance of the drawn outline against the curve, in pixels.
inline constexpr double kDrawTolerance = 0.01;
// The most line pieces one segment, and one whole path, flattens into.
inline constexpr int kMaxSegmentPieces = 65536;
inline constexpr std::size_t kMaxPathPieces = std::size_t{1} << 21;
// Paths with more knots or coordinates farther out are refused.
inline constexpr std::size_t kMaxKnots = std::size_t{1} << 20;
inline constexpr double kMaxCoordinate = 1e7;

// Pieces of the cubic p0..p3 at tolerance `tol` scaled by `quality` (≤ 1): 0 when both control
// points lie on the chord (a straight line: only its end point is emitted), else 1 … 65536.
int segmentPieces(Point p0, Point p1, Point p2, Point p3, double tol, double quality = 1);

// Appends the points at t = i/n, i = 1 … n (n from segmentPieces; the end point for a line).
void flattenSegment(Point p0, Point p1, Point p2, Point p3, double tol, std::vector<Point>& out,
                    double quality = 1);

// Why the path cannot be drawn (a coordinate that is not finite or lies beyond kMaxCoordinate,
// more than kMaxKnots knots), or nothing when it can.
std::optional<std::string> checkPath(const Path& path);

struct Polyline {
  std::vector<Point> pts;  // a closed outline does not repeat its first point
  bool closed = false;
  PathOp op = PathOp::Combine;
  std::size_t knots = 0;  // of the subpath
};

// Every subpath with at least one knot as a polyline. When the path's segments together would
// take more than kMaxPathPieces pieces, each segment's count is scaled down by the same factor.
// Nothing for a path checkPath refuses.
std::vector<Polyline> flattenPath(const Path& path, double tol = kDrawTolerance);

}  // namespace tintwerk::vector

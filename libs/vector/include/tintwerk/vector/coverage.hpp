#pragma once
// Exact area coverage of filled outlines, combined in order by Boolean operations.

#include <cstdint>
#include <vector>

#include "tintwerk/raster/rect.hpp"
#include "tintwerk/vector/flatten.hpp"
#include "tintwerk/vector/path.hpp"

namespace tintwerk::vector {

// How a part's area combines with the area accumulated from the parts before it.
enum class Combine : std::uint8_t {
  Union,
  Difference,         // accumulated minus the part
  Intersect,
  Xor,
  ReverseDifference,  // the part minus the accumulated
  Complement,         // the accumulated area's complement (the part's own area is not used)
  Replace,            // the part alone
};

// Closed polygons grouped into parts: each part fills by its own rule, then combines with what
// came before. Coverage is the exact area of the combined region in each pixel, worked out
// trapezoid by trapezoid, so outlines that meet along an edge leave no seam.
class Region {
 public:
  struct Edge {
    double x0, y0, x1, y1;  // y0 < y1
    int dir;                // +1 when the outline runs down
    std::uint32_t part;
  };
  struct Part {
    FillRule rule = FillRule::NonZero;
    Combine op = Combine::Union;
  };

  // The area before the first part: nothing, or the whole plane.
  bool start = false;

  std::uint32_t addPart(FillRule rule, Combine op);
  // Edges of the closed polygon through pts, into `part`.
  void addPolygon(const std::vector<Point>& pts, std::uint32_t part);

  void setOp(std::uint32_t part, Combine op) { parts_.at(part).op = op; }

  const std::vector<Edge>& edges() const { return edges_; }
  const std::vector<Part>& parts() const { return parts_; }

 private:
  std::vector<Edge> edges_;
  std::vector<Part> parts_;
};

// One float per pixel of r, 0 … 1.
void regionCoverage(const Region& region, const raster::Rect& r, float* out);

// The path's outlines as a region: subpaths form components (a Join subpath belongs to the one
// before; under the even-odd rule so does a combining subpath after a combining one, so that
// their overlaps are holes); each component combines by its first subpath's op; a first
// component that subtracts or intersects starts from the whole plane; `inverted` complements.
// Every subpath counts as closed. A path checkPath refuses covers nothing.
Region pathRegion(const Path& path, double tol = kDrawTolerance);
void pathCoverage(const Path& path, const raster::Rect& r, float* out);

enum class StrokeAlign : std::uint8_t { Inside, Center, Outside };
enum class StrokeCap : std::uint8_t { Butt, Round, Square };
enum class StrokeJoin : std::uint8_t { Miter, Round, Bevel };

struct StrokeGeometry {
  double width = 1;
  StrokeAlign align = StrokeAlign::Center;
  StrokeCap cap = StrokeCap::Butt;
  StrokeJoin join = StrokeJoin::Miter;
  double miter_limit = 4;
  std::vector<double> dashes;
  double dash_offset = 0;
};

// The area the stroke paints along the path's outlines (width, alignment to closed outlines,
// joins, caps, dashes); only the outline of the combined shape is stroked. With `shapeUnion`,
// also the coverage of the path and its stroke together.
void strokeCoverage(const Path& path, const StrokeGeometry& stroke, const raster::Rect& r, float* out,
                    float* shapeUnion = nullptr);

}  // namespace tintwerk::vector

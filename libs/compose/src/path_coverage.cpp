/*
 * Thin adapters from document paths and stroke styles to the vector coverage routines; stroke
 * enums are converted by numeric value into the vector library's equivalents.
 */
#include "tintwerk/compose/path_coverage.hpp"

#include "tintwerk/vector/coverage.hpp"

namespace tintwerk::compose {

void pathCoverage(const doc::Path& path, const raster::Rect& r, float* out) { vector::pathCoverage(path, r, out); }

void strokeCoverage(const doc::Path& path, const doc::StrokeStyle& st, const raster::Rect& r, float* out,
                    float* shapeUnion) {
  vector::StrokeGeometry g;
  g.width = st.width;
  g.align = static_cast<vector::StrokeAlign>(st.align);
  g.cap = static_cast<vector::StrokeCap>(st.cap);
  g.join = static_cast<vector::StrokeJoin>(st.join);
  g.miter_limit = st.miter_limit;
  g.dashes = st.dashes;
  g.dash_offset = st.dash_offset;
  vector::strokeCoverage(path, g, r, out, shapeUnion);
}

}  // namespace tintwerk::compose

#pragma once
// Anti-aliased coverage of a vector path over a rectangle (vector masks).

#include "tintwerk/doc/path.hpp"
#include "tintwerk/raster/rect.hpp"

namespace tintwerk::compose {

// One float per pixel of r, 0..1: 4 × 4 samples per pixel under the path's fill rule; each
// subpath is combined with the ones before it by its operation; `inverted` complements.
void pathCoverage(const doc::Path& path, const raster::Rect& r, float* out);

}  // namespace tintwerk::compose

#pragma once
// Anti-aliased coverage of a vector path over a rectangle (vector masks).

#include "tintwerk/doc/path.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/raster/rect.hpp"

namespace tintwerk::compose {

// One float per pixel of r, 0..1: the exact area the path covers in each pixel under its fill
// rule; each subpath is combined with the ones before it by its operation; `inverted`
// complements.
void pathCoverage(const doc::Path& path, const raster::Rect& r, float* out);

// One float per pixel of r, 0..1: the area the stroke style paints along the path's outlines
// (width, alignment to closed outlines, joins, caps, dashes). Only the
// outline of the combined shape is stroked. With `shapeUnion`, also the coverage of the path
// and its stroke together, so that a fill and its stroke can share edge pixels exactly.
void strokeCoverage(const doc::Path& path, const doc::StrokeStyle& stroke, const raster::Rect& r, float* out,
                    float* shapeUnion = nullptr);

}  // namespace tintwerk::compose

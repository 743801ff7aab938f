#pragma once
// Internal: layer coverage (vector mask × layer mask, feather and density applied) for the
// native-space renders.

#include "tintwerk/compose/compositor.hpp"

namespace tintwerk::compose {

// Writes r.area() coverage values; false (and nothing written) when the layer has no enabled
// mask, i.e. coverage 1 everywhere.
bool layerCoverage(const Document& d, const Layer& l, const Rect& r, float* out);

}  // namespace tintwerk::compose

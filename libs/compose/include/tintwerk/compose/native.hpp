#pragma once
// Flattening Cmyk and Lab documents in their own colour space, so their channel values do not
// make a round trip through display RGB.

#include <optional>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/raster/surface.hpp"

namespace tintwerk::compose {

// Whether a Cmyk document's visible stack can be composited in ink values: simple Normal
// Cmyk raster layers, plain Normal/PassThrough groups (at most 64 deep) and the adjustment
// kinds that have an ink form.
bool qualifiesForNativeCmyk(const Document& d);

// The stack composited in CMYK over r, in bands of rows: a Cmyk surface of the document's
// depth (with alpha, or without it when `flatten` lays the inks on paper). Nothing when the
// document does not qualify.
std::optional<raster::Surface> renderNativeCmyk(const Document& d, const Rect& r, bool flatten);

// renderNativeCmyk, or for stacks that do not qualify the RGB composite converted to Cmyk.
raster::Surface renderCmyk(const Document& d, const Rect& r, bool flatten);

// A Lab document composited on its own channel values (normalised L, a, b and alpha in the
// buffer's four slots), in bands of 256 rows. Empty for other modes.
CompositeBuffer renderNativeLab(const Document& d, const Rect& r);

// Decodes a native Lab buffer in place into display RGB; transparent pixels stay as they are.
void labToDisplay(CompositeBuffer& b);

}  // namespace tintwerk::compose

#pragma once
// The process-wide CMYK transforms of pixel-format conversion: the built-in CMYK profile to
// and from sRGB (relative colorimetric with black point compensation).

namespace tintwerk::cms {

// Installs them into raster's conversions; safe to call any number of times.
void installRasterTransforms();

}  // namespace tintwerk::cms

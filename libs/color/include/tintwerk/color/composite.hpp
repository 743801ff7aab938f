#pragma once
// Composite pixel: one straight-alpha source pixel over one backdrop pixel with a
// blend mode, opacity, fill opacity, blend gamma, the Lab Normal mix and the blend limit.
//
// With as = opacity × source alpha and ab = backdrop alpha:
//   1. as ≤ 0: the backdrop, unchanged.
//   2. ao = as + ab·(1 − as).
//   3. Normal:     c = (ab·(1 − as)·cb + as·cs)/ao
//   4. other mode: c = (ab·(1 − as)·cb + (1 − ab)·as·cs + ab·as·B(cb, cs))/ao
//   5. ao ≤ 0: transparent black; otherwise alpha ao.
// Fill: outside the fill-sensitive set fill multiplies opacity (as = opacity × fill × source
// alpha). A fill-sensitive mode with fill f < 1 uses B(cb, s') with the source pulled toward the
// mode's neutral colour (HardMix: its own fill formula), and
//   ao = ab + (1 − ab)·f·as,  c = (ab·(1 − as)·cb + ab·as·B + (1 − ab)·f·as·cs)/ao.
// Dissolve: the source alpha becomes 1 where dissolveThreshold(x, y) < opacity × fill × source
// alpha and 0 elsewhere; the pixel is then composited as Normal with opacity 1.

#include <cstdint>

#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/color/rgb.hpp"
#include "tintwerk/color/separable.hpp"

namespace tintwerk::color {

struct BlendParams {
  BlendMode mode = BlendMode::Normal;
  float opacity = 1.0f;  // 0..1
  float fill = 1.0f;     // fill opacity 0..1
  // Blend gamma g: 1 for everything but text layers (kTextBlendGamma). With g ≠ 1 the weighted
  // sums are formed on toBlendGamma values and mapped back with fromBlendGamma.
  float gamma = 1.0f;
  // kBoundedLimit (1) for 8- and 16-bit documents, kUnboundedLimit while a 32-bit document is
  // composited.
  float limit = 1.0f;
  // Lab document: the Normal composite (and Dissolve, which composites as Normal) mixes the
  // colours in L*a*b* (D50) where ab > 0 and ao > 0. Takes precedence over a blend gamma.
  bool lab = false;
  // Layer: the table's margins; Paint: the exact guards for painting, fills, fade and smart
  // filters.
  BlendVariant variant = BlendVariant::Layer;
};

// The composite of `source` over `backdrop`. (x, y) is the pixel's document position; only
// Dissolve uses it. PassThrough composites as Normal.
Rgba compositePixel(const BlendParams& p, Rgba backdrop, Rgba source, std::int32_t x = 0,
                    std::int32_t y = 0);

}  // namespace tintwerk::color

#pragma once
// Row blending for the compositor, painting and effects: n straight-alpha RGBA float source
// pixels (4 floats each, interleaved, alpha last) composited over n destination pixels in place
// with the composite-pixel rule of composite.hpp.
//
// blendSpan dispatches once per row to code specialised for the mode; Normal (and PassThrough)
// with blend gamma 1 outside Lab documents takes the premultiplied eight-pixel fast path
//   a = opacity × source alpha, k = ab·(1 − a), ao = a + k, c = (k·cb + a·cs)/ao
// (a ≤ 0 or source alpha ≤ 0 keeps the backdrop; ao ≤ 0 gives transparent black), which gives
// the same floats as the general rule. blendSpanReference runs compositePixel pixel by pixel.

#include <cstddef>
#include <cstdint>

#include "tintwerk/color/composite.hpp"

namespace tintwerk::color {

struct SpanOptions {
  // Optional n per-pixel factors (0..1) multiplying the opacity: pixel i is composited with
  // opacity × coverage[i].
  const float* coverage = nullptr;
  // Document position of the first pixel; pixel i is at (x + i, y). Used by Dissolve.
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Fill-sensitive modes on a layer with transparencyShapes off: the source alpha a
  // (which already includes the coverage m) is treated as fill rather than opacity. Pixel i is
  // composited with opacity × m, fill = clamp(fill) × min(1, a/m) and source alpha 1, where m
  // is coverage[i] (1 without coverage); m ≤ 0 keeps the backdrop. For the other modes the
  // flag only means that the coverage is already in the source alpha: it is not applied again.
  bool alphaAsFill = false;
};

// dst[i] = composite of src[i] over dst[i]. src and dst must not overlap.
void blendSpan(const BlendParams& p, float* dst, const float* src, std::size_t n,
               const SpanOptions& options = {});

// The same result through compositePixel for every pixel: the reference the specialised paths
// are tested against.
void blendSpanReference(const BlendParams& p, float* dst, const float* src, std::size_t n,
                        const SpanOptions& options = {});

// Whether blendSpan takes the Normal fast path for these parameters.
bool usesNormalFastPath(const BlendParams& p);

}  // namespace tintwerk::color

/*
 * Composites one pixel. compositePixel picks the variant, then compositeV switches on the mode to
 * the per-mode composite template, passing a context built from the params. Single pixels
 * therefore go through the same float steps as spans.
 */
#include "tintwerk/color/composite.hpp"

#include "kernel.hpp"

namespace tintwerk::color {
namespace {

template <BlendVariant V>
Rgba compositeV(const BlendParams& p, Rgba backdrop, Rgba source, std::int32_t x,
                std::int32_t y) {
  const detail::Context c = detail::contextOf(p);
  switch (p.mode) {
#define TINTWERK_CASE(m) \
  case BlendMode::m:     \
    return detail::composite<BlendMode::m, V>(backdrop, source, p.opacity, p.fill, c, x, y);
    TINTWERK_BLEND_MODES(TINTWERK_CASE)
#undef TINTWERK_CASE
  }
  // Reached only for a mode value that matches no enumerator; the backdrop is kept.
  return backdrop;
}

}  // namespace

Rgba compositePixel(const BlendParams& p, Rgba backdrop, Rgba source, std::int32_t x,
                    std::int32_t y) {
  return p.variant == BlendVariant::Paint
             ? compositeV<BlendVariant::Paint>(p, backdrop, source, x, y)
             : compositeV<BlendVariant::Layer>(p, backdrop, source, x, y);
}

}  // namespace tintwerk::color

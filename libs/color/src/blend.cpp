/*
 * Makes blend modes selectable at run time while the math stays in per-mode compile-time
 * templates. Two tables indexed by blendModeId, one per variant, hold a function pointer for each
 * separable mode and nullptr for the rest; separableFunction reads them and blendSeparable calls
 * through them. blendColor and blendColorWithFill pick the variant, then switch over every mode
 * listed by the mode X-macro to reach the matching template.
 */
#include "tintwerk/color/blend.hpp"

#include <array>

#include "kernel.hpp"

namespace tintwerk::color {
namespace {

// Wraps the template as an ordinary function with the SeparableFn signature, so that its address
// can be stored in a table.
template <BlendMode M, BlendVariant V>
float separableEntry(float b, float s, float limit) {
  return detail::separable<M, V>(b, s, limit);
}

template <BlendVariant V>
constexpr std::array<SeparableFn, kBlendModeCount> makeTable() {
  std::array<SeparableFn, kBlendModeCount> t{};
// Non-separable modes get nullptr, which blendSeparable turns into "return s".
#define TINTWERK_ENTRY(m)                                      \
  t[blendModeId(BlendMode::m)] = isNonSeparable(BlendMode::m) \
                                     ? nullptr                 \
                                     : &separableEntry<BlendMode::m, V>;
  TINTWERK_BLEND_MODES(TINTWERK_ENTRY)
#undef TINTWERK_ENTRY
  return t;
}

// Both tables are filled at compile time and have kBlendModeCount entries; a mode's slot is its
// blendModeId.
constexpr auto kLayerTable = makeTable<BlendVariant::Layer>();
constexpr auto kPaintTable = makeTable<BlendVariant::Paint>();

template <BlendVariant V>
Rgb blendColorV(BlendMode mode, Rgb b, Rgb s, float limit) {
  switch (mode) {
#define TINTWERK_CASE(m) \
  case BlendMode::m:     \
    return detail::blendRgb<BlendMode::m, V>(b, s, limit);
    TINTWERK_BLEND_MODES(TINTWERK_CASE)
#undef TINTWERK_CASE
  }
  // Reached only when the mode value matches no enumerator; the source colour comes back
  // unchanged.
  return s;
}

template <BlendVariant V>
Rgb blendColorFillV(BlendMode mode, Rgb b, Rgb s, float f, float limit) {
  switch (mode) {
#define TINTWERK_CASE(m)                                           \
  case BlendMode::m:                                               \
    if constexpr (isFillSensitive(BlendMode::m)) {                 \
      return detail::blendRgbFill<BlendMode::m, V>(b, s, f, limit); \
    } else {                                                       \
      return detail::blendRgb<BlendMode::m, V>(b, s, limit);       \
    }
    TINTWERK_BLEND_MODES(TINTWERK_CASE)
#undef TINTWERK_CASE
  }
  return s;
}

}  // namespace

SeparableFn separableFunction(BlendMode m, BlendVariant variant) {
  const auto id = static_cast<std::size_t>(blendModeId(m));
  // An id past the end gives nullptr, so blendSeparable then returns s instead of reading out of
  // range.
  if (id >= kLayerTable.size()) return nullptr;
  return variant == BlendVariant::Paint ? kPaintTable[id] : kLayerTable[id];
}

float blendSeparable(BlendMode m, float b, float s, float limit, BlendVariant variant) {
  const SeparableFn fn = separableFunction(m, variant);
  return fn ? fn(b, s, limit) : s;
}

Rgb blendColor(BlendMode mode, Rgb b, Rgb s, float limit, BlendVariant variant) {
  return variant == BlendVariant::Paint ? blendColorV<BlendVariant::Paint>(mode, b, s, limit)
                                        : blendColorV<BlendVariant::Layer>(mode, b, s, limit);
}

Rgb blendColorWithFill(BlendMode mode, Rgb b, Rgb s, float fill, float limit,
                       BlendVariant variant) {
  // Full fill, or a mode that ignores fill, gives exactly the blendColor result. A NaN fill fails
  // the >= test and falls through to the clamp.
  if (fill >= 1.0f || !isFillSensitive(mode)) return blendColor(mode, b, s, limit, variant);
  // For example, fill −0.2 becomes 0 and a NaN fill becomes 0, so the fill templates always get f
  // in 0..1.
  const float f = clamp01(fill);
  return variant == BlendVariant::Paint
             ? blendColorFillV<BlendVariant::Paint>(mode, b, s, f, limit)
             : blendColorFillV<BlendVariant::Layer>(mode, b, s, f, limit);
}

}  // namespace tintwerk::color

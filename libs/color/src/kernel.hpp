#pragma once
// Internal: the blend and composite rules specialised per mode at compile time. The public
// runtime entry points (blendColor, compositePixel) and the span paths all go through these
// templates, so every path does the same float operations in the same order.

#include <cstdint>

#include "tintwerk/color/blend.hpp"
#include "tintwerk/color/blend_gamma.hpp"
#include "tintwerk/color/blend_span.hpp"
#include "tintwerk/color/composite.hpp"
#include "tintwerk/color/dissolve.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::color::detail {

// X(mode) for every mode, in id order.
#define TINTWERK_BLEND_MODES(X)                                                              \
  X(PassThrough) X(Normal) X(Dissolve) X(Darken) X(Multiply) X(ColorBurn) X(LinearBurn)      \
  X(DarkerColor) X(Lighten) X(Screen) X(ColorDodge) X(LinearDodge) X(LighterColor)           \
  X(Overlay) X(SoftLight) X(HardLight) X(VividLight) X(LinearLight) X(PinLight) X(HardMix)   \
  X(Difference) X(Exclusion) X(Subtract) X(Divide) X(Hue) X(Saturation) X(Color)             \
  X(Luminosity) X(Reflect) X(Glow) X(Negation) X(Xor) X(PaintNetColorBurn)                   \
  X(PaintNetColorDodge)

using BM = BlendMode;
using BV = BlendVariant;

// Separable B(b, s) of mode M; s for Normal, Dissolve, PassThrough and non-separable modes.
template <BM M, BV V>
inline float separable(float b, float s, float limit) {
  (void)limit;
  constexpr bool paint = V == BV::Paint;
  if constexpr (M == BM::Darken) return blendDarken(b, s);
  else if constexpr (M == BM::Multiply) return blendMultiply(b, s);
  else if constexpr (M == BM::ColorBurn)
    return paint ? blendColorBurnExact(b, s) : blendColorBurn(b, s);
  else if constexpr (M == BM::LinearBurn) return blendLinearBurn(b, s);
  else if constexpr (M == BM::Lighten) return blendLighten(b, s);
  else if constexpr (M == BM::Screen) return blendScreen(b, s);
  else if constexpr (M == BM::ColorDodge)
    return paint ? blendColorDodgeExact(b, s) : blendColorDodge(b, s);
  else if constexpr (M == BM::LinearDodge) return blendLinearDodge(b, s, limit);
  else if constexpr (M == BM::Overlay) return blendOverlay(b, s);
  else if constexpr (M == BM::SoftLight) return blendSoftLight(b, s);
  else if constexpr (M == BM::HardLight) return blendHardLight(b, s);
  else if constexpr (M == BM::VividLight)
    return paint ? blendVividLightExact(b, s) : blendVividLight(b, s);
  else if constexpr (M == BM::LinearLight) return blendLinearLight(b, s);
  else if constexpr (M == BM::PinLight) return blendPinLight(b, s);
  else if constexpr (M == BM::HardMix) return paint ? blendHardMixExact(b, s) : blendHardMix(b, s);
  else if constexpr (M == BM::Difference) return blendDifference(b, s);
  else if constexpr (M == BM::Exclusion) return blendExclusion(b, s);
  else if constexpr (M == BM::Subtract) return blendSubtract(b, s);
  else if constexpr (M == BM::Divide) return blendDivide(b, s, limit);
  else if constexpr (M == BM::Reflect) return blendReflect(b, s);
  else if constexpr (M == BM::Glow) return blendGlow(b, s);
  else if constexpr (M == BM::Negation) return blendNegation(b, s);
  else if constexpr (M == BM::Xor) return blendXor(b, s);
  else if constexpr (M == BM::PaintNetColorBurn) return blendPaintNetColorBurn(b, s);
  else if constexpr (M == BM::PaintNetColorDodge) return blendPaintNetColorDodge(b, s);
  else return blendNormal(b, s);
}

// B(mode, b, s, limit) on a whole colour.
template <BM M, BV V>
inline Rgb blendRgb(Rgb b, Rgb s, float limit) {
  if constexpr (M == BM::DarkerColor) return blendDarkerColor(b, s);
  else if constexpr (M == BM::LighterColor) return blendLighterColor(b, s);
  else if constexpr (M == BM::Hue) return blendHue(b, s, limit);
  else if constexpr (M == BM::Saturation) return blendSaturation(b, s, limit);
  else if constexpr (M == BM::Color) return blendColorMode(b, s, limit);
  else if constexpr (M == BM::Luminosity) return blendLuminosity(b, s, limit);
  else
    return {separable<M, V>(b.r, s.r, limit), separable<M, V>(b.g, s.g, limit),
            separable<M, V>(b.b, s.b, limit)};
}

// Blend colour with fill f < 1 (f already clamped) for a fill-sensitive mode.
template <BM M, BV V>
inline Rgb blendRgbFill(Rgb b, Rgb s, float f, float limit) {
  if constexpr (M == BM::HardMix) {
    return {blendHardMixFill(b.r, s.r, f), blendHardMixFill(b.g, s.g, f),
            blendHardMixFill(b.b, s.b, f)};
  } else {
    constexpr float n = *fillNeutral(M);
    const Rgb pulled{pullToNeutral(s.r, n, f), pullToNeutral(s.g, n, f),
                     pullToNeutral(s.b, n, f)};
    return blendRgb<M, V>(b, pulled, limit);
  }
}

// What compositing needs besides the mode and the two pixels.
struct Context {
  float gamma = 1.0f;
  float limit = 1.0f;
  bool lab = false;
};

inline Context contextOf(const BlendParams& p) { return {p.gamma, p.limit, p.lab}; }

// c = (w1·v1 + w2·v2 + w3·v3)/ao per channel, on blend-gamma values when g ≠ 1.
inline Rgb weighted(float w1, Rgb v1, float w2, Rgb v2, float w3, Rgb v3, float ao, float g) {
  if (g == 1.0f) {
    return {(w1 * v1.r + w2 * v2.r + w3 * v3.r) / ao, (w1 * v1.g + w2 * v2.g + w3 * v3.g) / ao,
            (w1 * v1.b + w2 * v2.b + w3 * v3.b) / ao};
  }
  auto one = [&](float a, float b, float c) {
    const float u =
        (w1 * toBlendGamma(a, g) + w2 * toBlendGamma(b, g) + w3 * toBlendGamma(c, g)) / ao;
    return fromBlendGamma(u, g);
  };
  return {one(v1.r, v2.r, v3.r), one(v1.g, v2.g, v3.g), one(v1.b, v2.b, v3.b)};
}

// c = (w1·v1 + w2·v2)/ao per channel, on blend-gamma values when g ≠ 1.
inline Rgb weighted(float w1, Rgb v1, float w2, Rgb v2, float ao, float g) {
  if (g == 1.0f) {
    return {(w1 * v1.r + w2 * v2.r) / ao, (w1 * v1.g + w2 * v2.g) / ao,
            (w1 * v1.b + w2 * v2.b) / ao};
  }
  auto one = [&](float a, float b) {
    return fromBlendGamma((w1 * toBlendGamma(a, g) + w2 * toBlendGamma(b, g)) / ao, g);
  };
  return {one(v1.r, v2.r), one(v1.g, v2.g), one(v1.b, v2.b)};
}

// The Lab Normal mix: both colours to L*a*b* (D50), mixed with weights k and as, and back.
inline Rgb labMix(Rgb cb, Rgb cs, float k, float as, float ao) {
  const float rb[3] = {cb.r, cb.g, cb.b};
  const float rs[3] = {cs.r, cs.g, cs.b};
  float lb[3], ls[3];
  raster::srgbToLab(rb, lb[0], lb[1], lb[2]);
  raster::srgbToLab(rs, ls[0], ls[1], ls[2]);
  float m[3];
  for (int i = 0; i < 3; ++i) m[i] = (k * lb[i] + as * ls[i]) / ao;
  float out[3];
  raster::labToSrgb(m[0], m[1], m[2], out);
  return {out[0], out[1], out[2]};
}

// Steps 1 to 5 of the composite-pixel rule with as already formed.
template <BM M, BV V>
inline Rgba ordinary(Rgba cb, Rgba cs, float as, const Context& c) {
  if (as <= 0.0f) return cb;
  const float ab = cb.a;
  const float k = ab * (1.0f - as);
  const float ao = as + k;
  if (ao <= 0.0f) return {};
  if constexpr (M == BM::Normal || M == BM::PassThrough) {
    if (c.lab && ab > 0.0f) return Rgba::from(labMix(cb.rgb(), cs.rgb(), k, as, ao), ao);
    return Rgba::from(weighted(k, cb.rgb(), as, cs.rgb(), ao, c.gamma), ao);
  } else {
    const Rgb B = blendRgb<M, V>(cb.rgb(), cs.rgb(), c.limit);
    const float ws = (1.0f - ab) * as;
    const float wB = ab * as;
    return Rgba::from(weighted(k, cb.rgb(), ws, cs.rgb(), wB, B, ao, c.gamma), ao);
  }
}

// The fill rule of a fill-sensitive mode with fill < 1.
template <BM M, BV V>
inline Rgba withFill(Rgba cb, Rgba cs, float opacity, float fill, const Context& c) {
  const float f = clamp01(fill);
  const float as = opacity * cs.a;
  if (as <= 0.0f) return cb;
  const Rgb B = blendRgbFill<M, V>(cb.rgb(), cs.rgb(), f, c.limit);
  const float ab = cb.a;
  const float ao = ab + (1.0f - ab) * f * as;
  if (ao <= 0.0f) return {};
  const float wb = ab * (1.0f - as);
  const float wB = ab * as;
  const float ws = (1.0f - ab) * f * as;
  return Rgba::from(weighted(wb, cb.rgb(), wB, B, ws, cs.rgb(), ao, c.gamma), ao);
}

// The composite pixel of mode M.
template <BM M, BV V>
inline Rgba composite(Rgba cb, Rgba cs, float opacity, float fill, const Context& c,
                      std::int32_t x, std::int32_t y) {
  if constexpr (M == BM::Dissolve) {
    cs.a = dissolveThreshold(x, y) < opacity * fill * cs.a ? 1.0f : 0.0f;
    return ordinary<BM::Normal, V>(cb, cs, 1.0f * 1.0f * cs.a, c);
  } else if constexpr (isFillSensitive(M)) {
    if (!(fill >= 1.0f)) return withFill<M, V>(cb, cs, opacity, fill, c);
    return ordinary<M, V>(cb, cs, opacity * cs.a, c);
  } else {
    return ordinary<M, V>(cb, cs, opacity * fill * cs.a, c);
  }
}

// Per-pixel opacity, fill and source alpha under the span options.
struct PixelInputs {
  float opacity, fill, sourceAlpha;
  bool skip;  // keep the backdrop
};

inline PixelInputs pixelInputs(const BlendParams& p, const SpanOptions& o, std::size_t i,
                               float sourceAlpha) {
  const float m = o.coverage ? o.coverage[i] : 1.0f;
  if (o.alphaAsFill) {
    if (!isFillSensitive(p.mode)) return {p.opacity, p.fill, sourceAlpha, false};
    if (!(m > 0.0f)) return {0.0f, 0.0f, 0.0f, true};
    return {p.opacity * m, clamp01(p.fill) * minf(1.0f, sourceAlpha / m), 1.0f, false};
  }
  return {o.coverage ? p.opacity * m : p.opacity, p.fill, sourceAlpha, false};
}

}  // namespace tintwerk::color::detail

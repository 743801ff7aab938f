#pragma once
// Separable blend functions: B(b, s) per colour channel, b the backdrop value and
// s the source value, both normalised floats with straight alpha.
//
// Conventions, as the Part writes them:
// - min/max ignore a NaN operand (fmin/fmax semantics, see minf/maxf);
// - "clamp" is to 0..1 (clamp01; a NaN clamps to 0);
// - in every division a NaN quotient is treated as 1 before the min or the "1 -" is applied,
//   unless the function says otherwise;
// - `limit` is 1 in 8- and 16-bit documents and the largest finite float in 32-bit documents;
//   only LinearDodge and Divide use it.

#include <cmath>
#include <cstdint>

#include "tintwerk/color/blend_mode.hpp"

namespace tintwerk::color {

// Which guards ColorBurn, ColorDodge, VividLight and HardMix use. Layer compositing uses the
// 0.0001/0.9999 margins of the table; painting, fills, fade and smart-filter blending use the
// second variant with exact guards.
enum class BlendVariant : std::uint8_t { Layer = 0, Paint = 1 };

// --- helpers --------------------------------------------------------------------------------

// min(a, b) ignoring a NaN operand.
constexpr float minf(float a, float b) { return b < a ? b : (a == a ? a : b); }
// max(a, b) ignoring a NaN operand.
constexpr float maxf(float a, float b) { return b > a ? b : (a == a ? a : b); }
// clamp(v) to 0..1; NaN gives 0.
constexpr float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
// A quotient with NaN replaced by `nan`.
constexpr float nanAs(float q, float nan) { return q == q ? q : nan; }

// --- the table, layer-compositing variant ---------------------------------------------------

// Normal, Dissolve, PassThrough: B = s
constexpr float blendNormal(float /*b*/, float s) { return s; }

// Darken: B = min(b, s)
constexpr float blendDarken(float b, float s) { return minf(b, s); }

// Multiply: B = b·s
constexpr float blendMultiply(float b, float s) { return b * s; }

// ColorBurn: 1 if b ≥ 0.9999; else 0 if s ≤ 0; else 1 − min(1, (1 − b)/s)
constexpr float blendColorBurn(float b, float s) {
  if (b >= 0.9999f) return 1.0f;
  if (s <= 0.0f) return 0.0f;
  return 1.0f - minf(1.0f, nanAs((1.0f - b) / s, 1.0f));
}

// LinearBurn: max(0, b + s − 1) (NaN gives 0)
constexpr float blendLinearBurn(float b, float s) { return maxf(0.0f, b + s - 1.0f); }

// Lighten: B = max(b, s)
constexpr float blendLighten(float b, float s) { return maxf(b, s); }

// Screen: B = b + s − b·s
constexpr float blendScreen(float b, float s) { return b + s - b * s; }

// ColorDodge: 0 if b ≤ 0.0001; else 1 if s ≥ 1; else min(1, b/(1 − s))
constexpr float blendColorDodge(float b, float s) {
  if (b <= 0.0001f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  return minf(1.0f, nanAs(b / (1.0f - s), 1.0f));
}

// LinearDodge (Add): B = min(b + s, limit)
constexpr float blendLinearDodge(float b, float s, float limit) { return minf(b + s, limit); }

// Overlay: 2·b·s if b ≤ 0.5; else Screen(s, 2b − 1) = s + (2b − 1) − s·(2b − 1)
constexpr float blendOverlay(float b, float s) {
  if (b <= 0.5f) return 2.0f * b * s;
  return s + (2.0f * b - 1.0f) - s * (2.0f * b - 1.0f);
}

// SoftLight, with b clamped below at 0:
//   s ≤ 0.5: 2·b·s + b²·(1 − 2s)
//   s > 0.5: 2·b·(1 − s) + (2s − 1)·D(b), D(b) = √b for b > 0.25, else ((16b − 12)·b + 4)·b
inline float blendSoftLight(float b, float s) {
  b = maxf(b, 0.0f);
  if (s <= 0.5f) return 2.0f * b * s + b * b * (1.0f - 2.0f * s);
  const float d = b > 0.25f ? std::sqrt(b) : ((16.0f * b - 12.0f) * b + 4.0f) * b;
  return 2.0f * b * (1.0f - s) + (2.0f * s - 1.0f) * d;
}

// HardLight: 2·b·s if s ≤ 0.5; else Screen(b, 2s − 1)
constexpr float blendHardLight(float b, float s) {
  if (s <= 0.5f) return 2.0f * b * s;
  return blendScreen(b, 2.0f * s - 1.0f);
}

// VividLight: s > 0.5: 1 if s ≥ 1, else min(1, b/(2·(1 − s)));
//             s ≤ 0.5: 0 if s ≤ 0, else 1 − min(1, (1 − b)/(2s))
constexpr float blendVividLight(float b, float s) {
  if (s > 0.5f) {
    if (s >= 1.0f) return 1.0f;
    return minf(1.0f, nanAs(b / (2.0f * (1.0f - s)), 1.0f));
  }
  if (s <= 0.0f) return 0.0f;
  return 1.0f - minf(1.0f, nanAs((1.0f - b) / (2.0f * s), 1.0f));
}

// LinearLight: B = clamp(b + 2s − 1)
constexpr float blendLinearLight(float b, float s) { return clamp01(b + 2.0f * s - 1.0f); }

// PinLight: min(b, 2s) if s ≤ 0.5; else max(b, 2s − 1)
constexpr float blendPinLight(float b, float s) {
  if (s <= 0.5f) return minf(b, 2.0f * s);
  return maxf(b, 2.0f * s - 1.0f);
}

// HardMix: V = VividLight with guards (s > 0.5 and b ≤ 0.0001: V = 0; s ≤ 0.5 and b ≥ 0.9999:
// V = 1); B = 1 if V ≥ 0.499999, else 0. Both variants use this.
constexpr float blendHardMix(float b, float s) {
  float v;
  if (s > 0.5f && b <= 0.0001f) {
    v = 0.0f;
  } else if (s <= 0.5f && b >= 0.9999f) {
    v = 1.0f;
  } else {
    v = blendVividLight(b, s);
  }
  return v >= 0.499999f ? 1.0f : 0.0f;
}

// Difference: B = |b − s|
inline float blendDifference(float b, float s) { return std::fabs(b - s); }

// Exclusion: B = b + s − 2·b·s
constexpr float blendExclusion(float b, float s) { return b + s - 2.0f * b * s; }

// Subtract: max(0, b − s) (NaN gives 0)
constexpr float blendSubtract(float b, float s) { return maxf(0.0f, b - s); }

// Divide: s ≤ 0: 0 when b ≤ 0, else 1; otherwise min(b/s, limit) (NaN gives limit)
constexpr float blendDivide(float b, float s, float limit) {
  if (s <= 0.0f) return b <= 0.0f ? 0.0f : 1.0f;
  return minf(b / s, limit);
}

// Reflect: 1 if s ≥ 1; else min(1, b²/(1 − s))
constexpr float blendReflect(float b, float s) {
  if (s >= 1.0f) return 1.0f;
  return minf(1.0f, nanAs(b * b / (1.0f - s), 1.0f));
}

// Glow: 1 if b ≥ 1; else min(1, s²/(1 − b))
constexpr float blendGlow(float b, float s) {
  if (b >= 1.0f) return 1.0f;
  return minf(1.0f, nanAs(s * s / (1.0f - b), 1.0f));
}

// Negation: B = 1 − |1 − b − s|
inline float blendNegation(float b, float s) { return 1.0f - std::fabs(1.0f - b - s); }

// 8-bit level of a value for Xor: clamp, scale by 255, round to nearest (halves away from 0).
inline std::uint32_t xorLevel(float v) {
  return static_cast<std::uint32_t>(std::round(clamp01(v) * 255.0f));
}

// Xor: B = (b8 XOR s8)/255 with b8, s8 the 8-bit levels of b and s
inline float blendXor(float b, float s) {
  return static_cast<float>(xorLevel(b) ^ xorLevel(s)) / 255.0f;
}

// PaintNetColorBurn: 0 if s ≤ 0; else max(0, 1 − (1 − b)/s) (NaN gives 0)
constexpr float blendPaintNetColorBurn(float b, float s) {
  if (s <= 0.0f) return 0.0f;
  return maxf(0.0f, 1.0f - (1.0f - b) / s);
}

// PaintNetColorDodge: 1 if s ≥ 1; else min(1, b/(1 − s)) (NaN gives 1)
constexpr float blendPaintNetColorDodge(float b, float s) {
  if (s >= 1.0f) return 1.0f;
  return minf(1.0f, b / (1.0f - s));
}

// --- second variant (painting, fills, fade, smart filters): exact guards --------------------

// ColorBurn (paint): 1 if b ≥ 1; 0 if s ≤ 0; else 1 − min(1, (1 − b)/s)
constexpr float blendColorBurnExact(float b, float s) {
  if (b >= 1.0f) return 1.0f;
  if (s <= 0.0f) return 0.0f;
  return 1.0f - minf(1.0f, nanAs((1.0f - b) / s, 1.0f));
}

// ColorDodge (paint): 0 if b ≤ 0; 1 if s ≥ 1; else min(1, b/(1 − s))
constexpr float blendColorDodgeExact(float b, float s) {
  if (b <= 0.0f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  return minf(1.0f, nanAs(b / (1.0f - s), 1.0f));
}

// VividLight (paint): 0 if s ≤ 0; 1 if s ≥ 1;
//   s > 0.5: 0 if b ≤ 0, else ColorDodge(b, 2·(s − 0.5));
//   s ≤ 0.5: 1 if b ≥ 1, else ColorBurn(b, 2s)
constexpr float blendVividLightExact(float b, float s) {
  if (s <= 0.0f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  if (s > 0.5f) return b <= 0.0f ? 0.0f : blendColorDodgeExact(b, 2.0f * (s - 0.5f));
  return b >= 1.0f ? 1.0f : blendColorBurnExact(b, 2.0f * s);
}

// HardMix (paint): identical to the layer variant.
constexpr float blendHardMixExact(float b, float s) { return blendHardMix(b, s); }

// --- the table -------------------------------------------------------------------------------

// One separable function with the common signature.
using SeparableFn = float (*)(float b, float s, float limit);

// The separable function of `m` in `variant`; nullptr for the non-separable modes.
// Normal, Dissolve and PassThrough give blendNormal.
SeparableFn separableFunction(BlendMode m, BlendVariant variant = BlendVariant::Layer);

// B(b, s) of a separable mode; a non-separable mode gives s.
float blendSeparable(BlendMode m, float b, float s, float limit = 1.0f,
                     BlendVariant variant = BlendVariant::Layer);

}  // namespace tintwerk::color

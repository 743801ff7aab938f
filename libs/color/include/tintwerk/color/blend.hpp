#pragma once
// Whole-colour blending ("Blend colour" and "Blend colour with fill"):
// B(mode, backdrop RGB, source RGB, limit) -> RGB, separable modes applied per channel.

#include <limits>

#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/color/nonseparable.hpp"
#include "tintwerk/color/rgb.hpp"
#include "tintwerk/color/separable.hpp"

namespace tintwerk::color {

// The blend limit of 8- and 16-bit documents.
inline constexpr float kBoundedLimit = 1.0f;
// The blend limit while a 32-bit float document is composited: the largest finite float, so
// LinearDodge, Divide and the upper clip of SetLum do not clip at 1.
inline constexpr float kUnboundedLimit = std::numeric_limits<float>::max();

constexpr float blendLimit(bool float32Document) {
  return float32Document ? kUnboundedLimit : kBoundedLimit;
}

// B(mode, b, s, limit). Normal, Dissolve and PassThrough give s.
Rgb blendColor(BlendMode mode, Rgb b, Rgb s, float limit = kBoundedLimit,
               BlendVariant variant = BlendVariant::Layer);

// Fill rule, step 1: the source pulled toward the neutral colour n: s' = n + f·(s − n)
constexpr float pullToNeutral(float s, float n, float f) { return n + f * (s - n); }

// HardMix with fill f < 1: B = clamp((b − f·(1 − s))/(1 − f))
constexpr float blendHardMixFill(float b, float s, float f) {
  return clamp01((b - f * (1.0f - s)) / (1.0f - f));
}

// Blend colour with fill. For fill ≥ 1 or a mode outside the fill-sensitive set this is
// blendColor. Otherwise, with f = clamp(fill): HardMix gives blendHardMixFill per channel,
// the other fill-sensitive modes give B(b, s') with s' = pullToNeutral(s, fillNeutral(mode), f).
Rgb blendColorWithFill(BlendMode mode, Rgb b, Rgb s, float fill, float limit = kBoundedLimit,
                       BlendVariant variant = BlendVariant::Layer);

}  // namespace tintwerk::color

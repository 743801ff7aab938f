#pragma once
// Blend gamma: a composite with gamma g ≠ 1 forms its weighted sums on transformed
// values u = (sRGB-decode(v))^(1/g) and maps the sum back. Text layers use g = 1.45.

namespace tintwerk::color {

inline constexpr float kTextBlendGamma = 1.45f;

// sRGB-decode(v) = v/12.92 for v ≤ 0.04045, else ((v + 0.055)/1.055)^2.4
float srgbDecode(float v);

// sRGB-encode(x) = 12.92·x for x ≤ 0.0031308, else 1.055·x^(1/2.4) − 0.055
float srgbEncode(float x);

// u = (sRGB-decode(max(v, 0)))^(1/g)
float toBlendGamma(float v, float g);

// v = sRGB-encode(max(u, 0)^g), a NaN u taken as 0
float fromBlendGamma(float u, float g);

}  // namespace tintwerk::color

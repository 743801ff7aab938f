/*
 * Moves channel values between sRGB encoding and a blend-gamma space: toBlendGamma decodes sRGB to
 * linear and raises the result to 1/g, and fromBlendGamma does the reverse. Negative inputs clamp
 * to 0 first.
 */
#include "tintwerk/color/blend_gamma.hpp"

#include <cmath>

namespace tintwerk::color {

float srgbDecode(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float srgbEncode(float x) {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

float toBlendGamma(float v, float g) {
  return std::pow(srgbDecode(v > 0.0f ? v : 0.0f), 1.0f / g);
}

float fromBlendGamma(float u, float g) {
  return srgbEncode(std::pow(u > 0.0f ? u : 0.0f, g));
}

}  // namespace tintwerk::color

#pragma once
// Plain colour values: normalised display RGB and straight-alpha RGBA floats.

namespace tintwerk::color {

struct Rgb {
  float r = 0.0f, g = 0.0f, b = 0.0f;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

struct Rgba {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  constexpr Rgb rgb() const { return {r, g, b}; }
  static constexpr Rgba from(Rgb c, float alpha) { return {c.r, c.g, c.b, alpha}; }
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace tintwerk::color

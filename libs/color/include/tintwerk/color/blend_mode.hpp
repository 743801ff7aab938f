#pragma once
// The blend modes. The numeric value is stored in documents and is the mode's position.

#include <cstdint>

namespace tintwerk::color {

enum class BlendMode : std::uint8_t {
  PassThrough = 0,
  Normal,
  Dissolve,
  Darken,
  Multiply,
  ColorBurn,
  LinearBurn,
  DarkerColor,
  Lighten,
  Screen,
  ColorDodge,
  LinearDodge,
  LighterColor,
  Overlay,
  SoftLight,
  HardLight,
  VividLight,
  LinearLight,
  PinLight,
  HardMix,
  Difference,
  Exclusion,
  Subtract,
  Divide,
  Hue,
  Saturation,
  Color,
  Luminosity,
  Reflect,
  Glow,
  Negation,
  Xor,
  PaintNetColorBurn,
  PaintNetColorDodge,
};

inline constexpr int kBlendModeCount = 34;

}  // namespace tintwerk::color

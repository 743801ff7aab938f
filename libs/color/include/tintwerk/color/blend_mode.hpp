#pragma once
// BlendMode: the 34 ways a source colour combines with the backdrop beneath it.
// The numeric value is the id stored in documents; the names below are the stored names
// (native format) and the display names shown in menus.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tintwerk::color {

enum class BlendMode : std::uint8_t {
  PassThrough = 0,
  Normal = 1,
  Dissolve = 2,
  Darken = 3,
  Multiply = 4,
  ColorBurn = 5,
  LinearBurn = 6,
  DarkerColor = 7,
  Lighten = 8,
  Screen = 9,
  ColorDodge = 10,
  LinearDodge = 11,
  LighterColor = 12,
  Overlay = 13,
  SoftLight = 14,
  HardLight = 15,
  VividLight = 16,
  LinearLight = 17,
  PinLight = 18,
  HardMix = 19,
  Difference = 20,
  Exclusion = 21,
  Subtract = 22,
  Divide = 23,
  Hue = 24,
  Saturation = 25,
  Color = 26,
  Luminosity = 27,
  Reflect = 28,
  Glow = 29,
  Negation = 30,
  Xor = 31,
  PaintNetColorBurn = 32,
  PaintNetColorDodge = 33,
};

inline constexpr int kBlendModeCount = 34;

constexpr int blendModeId(BlendMode m) { return static_cast<int>(m); }

// The mode with this stored id, or nothing for ids outside 0..33.
constexpr std::optional<BlendMode> blendModeFromId(int id) {
  if (id < 0 || id >= kBlendModeCount) return std::nullopt;
  return static_cast<BlendMode>(id);
}

// Stored name: "PassThrough", "LinearDodge", "Xor", ...
std::string_view blendModeName(BlendMode m);
// Display name: "Pass Through", "Linear Dodge (Add)", "XOR", ...
std::string_view blendModeDisplayName(BlendMode m);
// Lower-camel name used in command parameters: "passThrough", "linearDodge", "xor", ...
std::string_view blendModeCamelName(BlendMode m);
// Lookup from the stored name ("Multiply") or the lower-camel name ("multiply"); exact spelling.
std::optional<BlendMode> blendModeFromName(std::string_view name);

// Fill-sensitive modes ("special eight"): ColorBurn, LinearBurn, ColorDodge, LinearDodge,
// VividLight, LinearLight, HardMix, Difference, as a bit set over ids.
inline constexpr std::uint64_t kFillSensitiveMask = 0x1B0C60;

constexpr bool isFillSensitive(BlendMode m) {
  return ((kFillSensitiveMask >> blendModeId(m)) & 1u) != 0;
}

// Non-separable modes: DarkerColor, LighterColor, Hue, Saturation, Color, Luminosity.
constexpr bool isNonSeparable(BlendMode m) {
  switch (m) {
    case BlendMode::DarkerColor:
    case BlendMode::LighterColor:
    case BlendMode::Hue:
    case BlendMode::Saturation:
    case BlendMode::Color:
    case BlendMode::Luminosity:
      return true;
    default:
      return false;
  }
}

// Neutral colour n of a fill-sensitive mode (the fill rule pulls the source toward it):
// 1 for ColorBurn, LinearBurn; 0.5 for VividLight, LinearLight; 0 for ColorDodge, LinearDodge,
// Difference. HardMix has its own fill formula and no neutral colour; it and every mode
// outside the fill-sensitive set give nothing.
constexpr std::optional<float> fillNeutral(BlendMode m) {
  switch (m) {
    case BlendMode::ColorBurn:
    case BlendMode::LinearBurn:
      return 1.0f;
    case BlendMode::VividLight:
    case BlendMode::LinearLight:
      return 0.5f;
    case BlendMode::ColorDodge:
    case BlendMode::LinearDodge:
    case BlendMode::Difference:
      return 0.0f;
    default:
      return std::nullopt;
  }
}

// PassThrough is valid only on groups.
inline constexpr std::string_view kPassThroughError = "Pass Through is for groups";

// The refusal text when `m` may not be set on a layer of this kind, else nothing.
constexpr std::optional<std::string_view> layerModeError(BlendMode m, bool isGroup) {
  if (m == BlendMode::PassThrough && !isGroup) return kPassThroughError;
  return std::nullopt;
}

}  // namespace tintwerk::color

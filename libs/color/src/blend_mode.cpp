/*
 * Gives each blend mode three spellings: stored, display and camelCase. Looking up a mode indexes
 * a table by its id. Parsing a name scans the stored and camel columns and casts the matching row
 * index back to a BlendMode, so row order has to follow the enum ids.
 */
#include "tintwerk/color/blend_mode.hpp"

#include <array>

namespace tintwerk::color {
namespace {

// Row i must describe the mode whose id is i, because blendModeFromName casts i straight back to a
// BlendMode.
struct Names {
  std::string_view stored, display, camel;
};

// In id order.
constexpr std::array<Names, kBlendModeCount> kNames{{
    {"PassThrough", "Pass Through", "passThrough"},
    {"Normal", "Normal", "normal"},
    {"Dissolve", "Dissolve", "dissolve"},
    {"Darken", "Darken", "darken"},
    {"Multiply", "Multiply", "multiply"},
    {"ColorBurn", "Color Burn", "colorBurn"},
    {"LinearBurn", "Linear Burn", "linearBurn"},
    {"DarkerColor", "Darker Color", "darkerColor"},
    {"Lighten", "Lighten", "lighten"},
    {"Screen", "Screen", "screen"},
    {"ColorDodge", "Color Dodge", "colorDodge"},
    {"LinearDodge", "Linear Dodge (Add)", "linearDodge"},
    {"LighterColor", "Lighter Color", "lighterColor"},
    {"Overlay", "Overlay", "overlay"},
    {"SoftLight", "Soft Light", "softLight"},
    {"HardLight", "Hard Light", "hardLight"},
    {"VividLight", "Vivid Light", "vividLight"},
    {"LinearLight", "Linear Light", "linearLight"},
    {"PinLight", "Pin Light", "pinLight"},
    {"HardMix", "Hard Mix", "hardMix"},
    {"Difference", "Difference", "difference"},
    {"Exclusion", "Exclusion", "exclusion"},
    {"Subtract", "Subtract", "subtract"},
    {"Divide", "Divide", "divide"},
    {"Hue", "Hue", "hue"},
    {"Saturation", "Saturation", "saturation"},
    {"Color", "Color", "color"},
    {"Luminosity", "Luminosity", "luminosity"},
    {"Reflect", "Reflect", "reflect"},
    {"Glow", "Glow", "glow"},
    {"Negation", "Negation", "negation"},
    {"Xor", "XOR", "xor"},
    {"PaintNetColorBurn", "Color Burn (Paint.NET)", "paintNetColorBurn"},
    {"PaintNetColorDodge", "Color Dodge (Paint.NET)", "paintNetColorDodge"},
}};

const Names& names(BlendMode m) {
  const auto id = static_cast<std::size_t>(blendModeId(m));
  // An id past the table falls back to row 1, the Normal names, so a bad mode still gets a valid
  // name.
  return kNames[id < kNames.size() ? id : 1];
}

}  // namespace

std::string_view blendModeName(BlendMode m) { return names(m).stored; }
std::string_view blendModeDisplayName(BlendMode m) { return names(m).display; }
std::string_view blendModeCamelName(BlendMode m) { return names(m).camel; }

// Matching is exact and case-sensitive against stored and camel names only. "LinearDodge" and
// "linearDodge" both parse, but the display name "Linear Dodge (Add)" gives nullopt.
std::optional<BlendMode> blendModeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].stored == name || kNames[i].camel == name) return static_cast<BlendMode>(i);
  }
  // An unknown or empty name gives no mode.
  return std::nullopt;
}

}  // namespace tintwerk::color

#pragma once
// BrushSettings: the brush a stroke paints with, its dynamics records, and their JSON form.
// Field order follows the stored order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/color/blend_mode.hpp"

namespace tintwerk::paint {

using Json = nlohmann::json;

// Display RGB, 0..1 per channel.
struct Rgb {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class Control : std::uint8_t {
  Off, Fade, PenPressure, PenTilt, StylusWheel, Rotation, InitialDirection, Direction
};

struct Dynamic {
  double jitter = 0;
  Control control = Control::Off;
  int fadeSteps = 25;
  double minimum = 0;
  // Response curve: (input, output) points on 0..1, sorted by input; empty is the identity.
  std::vector<std::pair<double, double>> curve;
  friend bool operator==(const Dynamic&, const Dynamic&) = default;
};

struct ShapeDynamics {
  bool enabled = false;
  Dynamic size;
  double tiltScale = 0;  // 0..2
  Dynamic angle;
  Dynamic roundness;
  bool flipXJitter = false;
  bool flipYJitter = false;
  bool brushProjection = false;
  friend bool operator==(const ShapeDynamics&, const ShapeDynamics&) = default;
};

struct Scattering {
  bool enabled = false;
  Dynamic scatter;  // its jitter is the scatter amount (in radii)
  bool bothAxes = false;
  int count = 1;  // 1..16
  Dynamic countJitter;
  friend bool operator==(const Scattering&, const Scattering&) = default;
};

// Texture and dual-brush modes.
enum class TextureMode : std::uint8_t {
  Multiply, Subtract, Darken, Overlay, ColorDodge, ColorBurn, LinearBurn, HardMix, LinearHeight,
  Height
};

struct Texture {
  bool enabled = false;
  std::string pattern;  // pattern id; empty: the built-in noise pattern
  bool invert = false;
  double scale = 100;      // percent, 1..1000
  double brightness = 0;   // -150..150
  double contrast = 0;     // -50..100
  bool eachTip = false;
  TextureMode mode = TextureMode::Multiply;
  double depth = 1;  // 0..1
  Dynamic depthJitter;
  friend bool operator==(const Texture&, const Texture&) = default;
};

struct DualBrush {
  bool enabled = false;
  TextureMode mode = TextureMode::Multiply;
  std::string tip = "round";
  double size = 25;
  double hardness = 1;
  double roundness = 1;
  double angle = 0;
  double spacing = 0.25;
  double scatter = 0;  // in radii
  bool bothAxes = false;
  int count = 1;
  bool flip = false;
  friend bool operator==(const DualBrush&, const DualBrush&) = default;
};

struct ColorDynamics {
  bool enabled = false;
  bool perTip = true;
  double fgBg = 0;
  double hueJitter = 0;
  double saturationJitter = 0;
  double brightnessJitter = 0;
  double purity = 0;  // -1..1
  friend bool operator==(const ColorDynamics&, const ColorDynamics&) = default;
};

struct Transfer {
  bool enabled = false;
  Dynamic opacity, flow, wetness, mix;
  friend bool operator==(const Transfer&, const Transfer&) = default;
};

struct Pose {
  bool enabled = false;
  double tiltX = 0, tiltY = 0, rotation = 0, pressure = 1;
  bool overrideTiltX = false, overrideTiltY = false, overrideRotation = false,
       overridePressure = false;
  friend bool operator==(const Pose&, const Pose&) = default;
};

struct Smoothing {
  bool enabled = false;
  double amount = 0;  // 0..1
  bool pulledString = false;
  bool catchUp = false;
  bool catchUpOnEnd = true;
  bool adjustForZoom = true;
  friend bool operator==(const Smoothing&, const Smoothing&) = default;
};

struct MixerSettings {
  double wet = 50, load = 50, mix = 50, flow = 100;  // 0..100
  bool sampleAllLayers = false;
  bool loadAfterStroke = true;
  bool reloadAfterStroke = false;
  bool cleanAfterStroke = false;
  friend bool operator==(const MixerSettings&, const MixerSettings&) = default;
};

enum class TipKind : std::uint8_t { Round, Sampled, Stored };

struct BrushSettings {
  double size = 13;
  double hardness = 1;
  double spacing = 0.25;
  bool spacingEnabled = true;
  double opacity = 1;
  double flow = 1;
  bool pressureSize = false;
  bool pressureOpacity = false;
  std::optional<Rgb> color;  // none: the foreground colour
  std::optional<Rgb> background;  // none: the background colour
  bool erase = false;
  bool behind = false;
  color::BlendMode mode = color::BlendMode::Normal;
  TipKind tip = TipKind::Round;
  // Sampled and stored tips: the tip library's id of the bitmap (empty: none chosen).
  std::string tipId;
  double angle = 0;  // degrees
  double roundness = 1;
  bool flipX = false, flipY = false;
  bool aliased = false;
  bool square = false;
  ShapeDynamics shapeDynamics;
  Scattering scattering;
  Texture texture;
  DualBrush dualBrush;
  ColorDynamics colorDynamics;
  Transfer transfer;
  Pose pose;
  bool noise = false;
  bool wetEdges = false;
  bool buildUp = false;
  double buildUpRate = 10;  // build-up dabs per second
  Smoothing smoothing;
  bool protectTexture = false;
  std::vector<std::string> locks;
  MixerSettings mixer;
  std::optional<std::uint64_t> seed;
  friend bool operator==(const BrushSettings&, const BrushSettings&) = default;
};

// Names of the lockable sections, in order.
const std::vector<std::string>& lockableSections();

// JSON form: every field by its stored name; colours as "#rrggbb".
Json toJson(const BrushSettings& b);
Json toJson(const Dynamic& d);
// Merges the fields present in `j` onto `b` (records are merged field by field). Unknown keys
// and wrong types fail with a message naming the field; numbers are clamped to their ranges.
Status mergeJson(BrushSettings& b, const Json& j);

// Keeps `b`'s locked sections (and the texture with protectTexture) when `next` is picked.
BrushSettings applyPreset(const BrushSettings& current, const BrushSettings& next);

// Enumeration names.
const char* controlName(Control c);
const char* textureModeName(TextureMode m);
const char* tipKindName(TipKind t);
std::optional<TextureMode> textureModeFromName(const std::string& s);

// Built-in tool presets.
struct ToolPreset {
  std::string name;
  std::string tool;  // "brush", "eraser", "gradient", "cloneStamp", ...
  Json settings;     // BrushSettings fields, or tool options for non-brush tools
};
const std::vector<ToolPreset>& builtinToolPresets();

// Size and hardness key steps.
double increasedSize(double size);
double decreasedSize(double size);
double steppedHardness(double hardness, int dir);

}  // namespace tintwerk::paint

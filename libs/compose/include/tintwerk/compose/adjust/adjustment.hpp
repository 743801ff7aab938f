#pragma once
// Typed adjustment records. doc::AdjustmentContent stores an adjustment as its command key
// (`kind`) and a JSON object of stored fields (`params`); this header reads and writes that
// form and turns command parameters (the user-facing scales) into records.
//
// Stored fields (params JSON):
//   brightnessContrast {brightness, contrast, legacy}
//   levels      {master: L, per_channel: [L...], space: "Rgb"|"Cmyk"|"Lab", black: L}
//               L = {in_black, in_white, gamma, out_black, out_white} (0..1 except gamma)
//   curves      {master: P, per_channel: [P...], space, black: P, pencil}, P = [[in, out]...]
//   exposure    {exposure, offset, gamma}
//   vibrance    {vibrance, saturation}
//   hueSaturation {hue, saturation, lightness, colorize,
//                  ranges: [{hue, saturation, lightness, bounds: [4 degrees]}] (six)}
//   colorBalance {shadows: [3], midtones: [3], highlights: [3], preserve_luminosity}
//   blackWhite  {weights: [6 percent], tint: null | [r, g, b]}
//   photoFilter {color: [r, g, b], density: 0..1, preserve_luminosity}
//   channelMixer {matrix: [[a, b, c, k] x3] (fractions), monochrome}
//   colorLookup {name, lut: [r, g, b, ...] (red fastest), size, tetrahedral, dither,
//                source: {format: "cube"|"3dl"|"look", bytes: base64}}
//   invert      {}
//   posterize   {levels}
//   threshold   {level} (level/255)
//   gradientMap {stops: gradient definition (fill.hpp), reverse, dither}
//   selectiveColor {relative, adjustments: [[C, M, Y, K] x9 percent]}
//                  groups: reds, yellows, greens, cyans, blues, magentas, whites, neutrals, blacks
//   unsupported {psd_key, raw}

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/compose/fill.hpp"
#include "tintwerk/doc/layer.hpp"

namespace tintwerk::compose::adjust {

using Json = nlohmann::json;
using Rgb3 = std::array<float, 3>;

enum class ChannelSpace { Rgb, Cmyk, Lab };

struct LevelsChannel {
  float in_black = 0, in_white = 1, gamma = 1, out_black = 0, out_white = 1;
  bool isIdentity() const { return in_black == 0 && in_white == 1 && gamma == 1 && out_black == 0 && out_white == 1; }
  friend bool operator==(const LevelsChannel&, const LevelsChannel&) = default;
};

using CurvePoints = std::vector<std::pair<float, float>>;

struct BrightnessContrast { float brightness = 0, contrast = 0; bool legacy = false; };
struct Levels {
  LevelsChannel master;
  std::vector<LevelsChannel> per_channel;
  ChannelSpace space = ChannelSpace::Rgb;
  LevelsChannel black;
};
struct Curves {
  CurvePoints master{{0.f, 0.f}, {1.f, 1.f}};
  std::vector<CurvePoints> per_channel;
  ChannelSpace space = ChannelSpace::Rgb;
  CurvePoints black;
  bool pencil = false;
};
struct Exposure { float exposure = 0, offset = 0, gamma = 1; };
struct Vibrance { float vibrance = 0, saturation = 0; };
struct HueRange {
  float hue = 0, saturation = 0, lightness = 0;
  std::array<float, 4> bounds{0, 0, 0, 0};
};
struct HueSaturation {
  float hue = 0, saturation = 0, lightness = 0;
  bool colorize = false;
  std::vector<HueRange> ranges;  // six: reds, yellows, greens, cyans, blues, magentas
};
struct ColorBalance {
  Rgb3 shadows{0, 0, 0}, midtones{0, 0, 0}, highlights{0, 0, 0};
  bool preserve_luminosity = true;
};
struct BlackWhite {
  std::array<float, 6> weights{40, 60, 40, 60, 20, 80};
  std::optional<Rgb3> tint;
};
struct PhotoFilter {
  Rgb3 color{236 / 255.f, 138 / 255.f, 0};
  float density = 0.25f;
  bool preserve_luminosity = true;
};
struct ChannelMixer {
  std::array<std::array<float, 4>, 3> matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  bool monochrome = false;
};
struct ColorLookup {
  std::string name;
  std::vector<float> lut;
  int size = 0;
  bool tetrahedral = false, dither = false;
  std::string source_format;  // "", "cube", "3dl", "look"
  std::string source_bytes;   // raw file bytes
};
struct Invert {};
struct Posterize { int levels = 4; };
struct Threshold { float level = 128.f / 255.f; };
struct GradientMap {
  Json stops = Json::array();  // gradient definition (as fill layers) or its stop list
  bool reverse = false, dither = false;
};
struct SelectiveColor {
  bool relative = true;
  std::array<std::array<float, 4>, 9> adjustments{};
};
struct Unsupported { std::string psd_key; Json raw; };

using Adjustment = std::variant<BrightnessContrast, Levels, Curves, Exposure, Vibrance, HueSaturation,
                                ColorBalance, BlackWhite, PhotoFilter, ChannelMixer, ColorLookup, Invert,
                                Posterize, Threshold, GradientMap, SelectiveColor, Unsupported>;

// Kind names: command key, menu name (empty for Unsupported), PSD key.
struct KindInfo {
  const char* key;
  const char* menuName;
  const char* psdKey;
};
// In the record's enum order (the Adjustment variant's order).
const std::vector<KindInfo>& kinds();
// Panel order: menu names alphabetically... as the menu-name column, Color Lookup last.
std::vector<std::string> panelOrder();
const KindInfo* kindByKey(const std::string& key);
std::string keyOf(const Adjustment& a);

// The default record of a kind (command key), or nothing for an unknown key.
std::optional<Adjustment> defaultFor(const std::string& key);

// Stored form <-> record. A record read from stored fields is validated: values out of range
// are clamped; a wrong kind or type is an error.
Expected<Adjustment> fromContent(const doc::AdjustmentContent& c);
doc::AdjustmentContent toContent(const Adjustment& a);

// Command parameters (user scales: levels 0..255, percent, ...) applied over `base` (the
// kind's default or an existing record). Out-of-range values are clamped, wrong types
// rejected with a message.
Expected<Adjustment> fromCommandParams(const std::string& key, const Json& params, const Adjustment* base = nullptr);

// Photo filter presets and built-in looks.
struct PhotoFilterPreset {
  const char* id;
  const char* name;
  int r, g, b;
};
const std::vector<PhotoFilterPreset>& photoFilterPresets();
struct BuiltinLook {
  const char* id;
  const char* name;
};
const std::vector<BuiltinLook>& builtinLooks();
// A 33-point table for a built-in look; nothing for an unknown id.
std::optional<ColorLookup> makeBuiltinLook(const std::string& id);

// Hue/Saturation default range bounds (degrees) for the six colour ranges.
std::array<float, 4> defaultHueBounds(int range);

}  // namespace tintwerk::compose::adjust

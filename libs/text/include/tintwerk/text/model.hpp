#pragma once
// The text of a type layer: characters with character-style runs and paragraph-style runs,
// how it is placed, and how it is anti-aliased. Stored as JSON in the layer's content.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::text {

using Json = nlohmann::json;

struct Rgb {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class Kerning : std::uint8_t { Metrics, Optical, Off };
enum class Caps : std::uint8_t { Normal, SmallCaps, AllCaps };
enum class Baseline : std::uint8_t { Normal, Superscript, Subscript };
enum class Align : std::uint8_t { Left, Center, Right, JustifyLeft, JustifyCenter, JustifyRight, JustifyAll };
enum class Direction : std::uint8_t { Auto, Ltr, Rtl };
enum class ShapeKind : std::uint8_t { Point, Box, Path, Area };
enum class Orientation : std::uint8_t { Horizontal, Vertical };
enum class AntiAlias : std::uint8_t { None, Sharp, Crisp, Strong, Smooth, Windows, WindowsLcd };

struct FontFeature {
  std::string tag;  // four letters
  std::uint32_t value = 1;
  friend bool operator==(const FontFeature&, const FontFeature&) = default;
};
struct FontVariation {
  std::string axis;  // four letters
  float value = 0;
  friend bool operator==(const FontVariation&, const FontVariation&) = default;
};

struct CharStyle {
  std::string font_family = "Liberation Sans";
  std::string font_style = "Regular";
  std::optional<std::string> postscript_name;
  unsigned weight = 400;
  bool italic = false;
  float size_pt = 12;
  Rgb color;
  float tracking = 0;                  // 1/1000 em after every character
  std::optional<float> leading_pt;     // none: automatic
  float baseline_shift_pt = 0;
  float horizontal_scale = 1, vertical_scale = 1;
  bool underline = false, strikethrough = false;
  bool faux_bold = false, faux_italic = false;
  Kerning kerning = Kerning::Metrics;
  float kern = 0;                      // 1/1000 em after this character
  Caps caps = Caps::Normal;
  Baseline baseline = Baseline::Normal;
  bool ligatures = true, discretionary_ligatures = false;
  std::vector<FontFeature> features;
  std::vector<FontVariation> variations;
  std::optional<std::string> language;
  bool rotate_roman = false;
  std::optional<std::string> style_sheet;
  friend bool operator==(const CharStyle&, const CharStyle&) = default;
};

struct ParagraphStyle {
  Align align = Align::Left;
  float first_line_indent_pt = 0, start_indent_pt = 0, end_indent_pt = 0;
  float space_before_pt = 0, space_after_pt = 0;
  float auto_leading = 1.2f;
  Direction direction = Direction::Auto;
  bool hyphenate = false;
  std::optional<std::string> style_sheet;
  friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

struct StyleRun {
  std::size_t len = 0;  // characters (code points)
  CharStyle style;
  friend bool operator==(const StyleRun&, const StyleRun&) = default;
};
struct ParagraphRun {
  std::size_t len = 0;
  ParagraphStyle style;
  friend bool operator==(const ParagraphRun&, const ParagraphRun&) = default;
};

struct TextShape {
  ShapeKind kind = ShapeKind::Point;
  std::array<double, 4> box{0, 0, 0, 0};  // x, y, width, height in text space (px)
  friend bool operator==(const TextShape&, const TextShape&) = default;
};

struct Warp {
  std::string style = "none";
  double value = 0, horizontal_distortion = 0, vertical_distortion = 0;
  bool horizontal = true;
  friend bool operator==(const Warp&, const Warp&) = default;
};

struct TextModel {
  std::string text;  // UTF-8; "\n" or "\r" ends a paragraph
  std::string font_family = "Liberation Sans";
  float size_pt = 12;
  Rgb color;
  std::array<double, 6> transform{1, 0, 0, 1, 0, 0};  // text space → document pixels
  std::vector<StyleRun> runs;
  std::vector<ParagraphRun> paragraphs;
  TextShape shape;
  Orientation orientation = Orientation::Horizontal;
  AntiAlias antialias = AntiAlias::Smooth;
  Warp warp;
  friend bool operator==(const TextModel&, const TextModel&) = default;
};

// Characters of UTF-8 text (invalid bytes count one each and read as U+FFFD).
std::u32string decodeUtf8(const std::string& s);
std::string encodeUtf8(const std::u32string& s);

// Runs made to cover the text exactly: zero-length runs dropped, the last run stretched or
// cut to the text's end, an empty run list filled with one run of the defaults.
void normalizeRuns(TextModel& m);

// The style of character `at` (the last character's at the end).
const CharStyle& styleAt(const TextModel& m, std::size_t at);

Json toJson(const TextModel& m);
Json toJson(const CharStyle& s);
Json toJson(const ParagraphStyle& s);
// Reads what toJson wrote; unknown or missing fields keep their defaults, values of the
// wrong kind are refused, runs are normalised to cover the text.
Expected<TextModel> modelFromJson(const Json& j);
// Character keys of a command ({"font", "size", "color", "tracking", ...}) applied to a style.
Status applyCharKeys(const Json& j, CharStyle& s);

const char* antiAliasName(AntiAlias a);
const char* alignName(Align a);

}  // namespace tintwerk::text

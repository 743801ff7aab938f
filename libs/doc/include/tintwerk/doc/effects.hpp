#pragma once
// Layer effects (a layer style): typed records for the ten effect kinds, their limits and
// defaults, and the stored form (the `effects` member of a layer record).
//
// Units: sizes, distances and phases are pixels; spread, range, jitter, noise, opacity and
// smoothness are fractions 0..1; angles are degrees; scales are percent; bevel depth is a
// factor (1 = 100 %).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/doc/rgb_color.hpp"

namespace tintwerk::doc {

enum class EffectKind : std::uint8_t {
  DropShadow, InnerShadow, OuterGlow, InnerGlow, Stroke, ColorOverlay, GradientOverlay, PatternOverlay,
  Satin, BevelEmboss
};
inline constexpr int kEffectKindCount = 10;

// Finite limits of the sized fields. Values from files and commands are clamped into them; a
// value that is not a finite number takes the field's default.
namespace fxlimits {
inline constexpr float kMaxSize = 250;        // shadow, glow and satin size, bevel size
inline constexpr float kMaxDistance = 30000;  // shadow and satin distance
inline constexpr float kMinStroke = 1, kMaxStroke = 250;
inline constexpr float kMaxSoften = 16;
inline constexpr float kMinDepth = 0.01f, kMaxDepth = 10;  // bevel depth 1 % .. 1000 %
inline constexpr float kMinTextureDepth = -10, kMaxTextureDepth = 10;
inline constexpr float kMinScale = 1, kMaxScale = 1000;    // percent
inline constexpr float kMaxPhase = 30000;
inline constexpr float kMaxOffset = 1000;  // gradient offset, percent of the box
}  // namespace fxlimits

struct FxCommon {
  bool enabled = true;
  color::BlendMode blend = color::BlendMode::Normal;
  float opacity = 1.f;
  friend bool operator==(const FxCommon&, const FxCommon&) = default;
};

struct ContourPoint {
  float x = 0, y = 0;  // 0..1
  bool corner = false;
  friend bool operator==(const ContourPoint&, const ContourPoint&) = default;
};

// Maps a mask value 0..1 through a curve; Linear is the identity.
struct Contour {
  enum class Method : std::uint8_t { Linear, Custom };
  Method method = Method::Linear;
  float smoothness = 1.f;  // 0: straight segments; 1: a smooth curve through the points
  std::vector<ContourPoint> stops;
  std::string name;  // preset name ("Linear", "Cone", ...); kept from files
  bool isLinear() const;
  friend bool operator==(const Contour&, const Contour&) = default;
};

enum class GradientStyle : std::uint8_t { Linear, Radial, Angle, Reflected, Diamond };
// How colours mix between stops; Smooth and Stripes are kept from files and drawn as Classic.
enum class GradientMethod : std::uint8_t { Classic, Perceptual, Linear, Smooth, Stripes };

struct FxGradientStop {
  float location = 0, midpoint = 0.5f;
  RgbColor color;
  friend bool operator==(const FxGradientStop&, const FxGradientStop&) = default;
};
struct FxOpacityStop {
  float location = 0, midpoint = 0.5f, opacity = 1.f;
  friend bool operator==(const FxOpacityStop&, const FxOpacityStop&) = default;
};
struct FxPoint {
  float x = 0, y = 0;
  friend bool operator==(const FxPoint&, const FxPoint&) = default;
};

struct FxGradient {
  std::vector<FxGradientStop> stops;  // at least two when drawn (black to white otherwise)
  std::vector<FxOpacityStop> opacity_stops;
  GradientStyle style = GradientStyle::Linear;
  float angle = 90;
  float scale = 100;
  bool reverse = false;
  bool align = true;  // spans the layer's bounds, else the canvas
  FxPoint offset;     // percent of the box
  bool dither = false;
  std::string name;
  float smoothness = 1.f;
  GradientMethod method = GradientMethod::Classic;
  friend bool operator==(const FxGradient&, const FxGradient&) = default;
};

struct FxPattern {
  std::string name;
  std::string id;  // a pattern of the document's `patterns`
  float scale = 100;
  float angle = 0;
  bool link = true;  // moves with the layer
  FxPoint phase;
  friend bool operator==(const FxPattern&, const FxPattern&) = default;
};

struct FxPaint {
  enum class Kind : std::uint8_t { Color, Gradient, Pattern };
  Kind kind = Kind::Color;
  RgbColor color;
  FxGradient gradient;
  FxPattern pattern;
  friend bool operator==(const FxPaint&, const FxPaint&) = default;
};

struct Shadow {
  FxCommon common{true, color::BlendMode::Multiply, 0.75f};
  RgbColor color;
  float angle = 120;
  bool use_global_light = true;
  float distance = 5;
  float spread = 0;  // choke for an inner shadow
  float size = 5;
  Contour contour;
  bool anti_alias = false;
  float noise = 0;
  bool knocks_out = true;  // drop shadow only
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

enum class GlowTechnique : std::uint8_t { Softer, Precise };
enum class GlowSource : std::uint8_t { Center, Edge };

struct Glow {
  FxCommon common{true, color::BlendMode::Screen, 0.75f};
  FxPaint paint{FxPaint::Kind::Color, RgbColor{1.f, 1.f, 190 / 255.f}, {}, {}};
  GlowTechnique technique = GlowTechnique::Softer;
  float spread = 0;  // choke for an inner glow
  float size = 5;
  Contour contour;
  bool anti_alias = false;
  float range = 0.5f;
  float jitter = 0;
  float noise = 0;
  GlowSource source = GlowSource::Edge;  // inner glow only
  friend bool operator==(const Glow&, const Glow&) = default;
};

enum class StrokePosition : std::uint8_t { Outside, Inside, Center };

struct StrokeFx {
  FxCommon common;
  float size = 3;
  StrokePosition position = StrokePosition::Outside;
  FxPaint paint{FxPaint::Kind::Color, RgbColor{1.f, 0.f, 0.f}, {}, {}};
  bool overprint = false;
  friend bool operator==(const StrokeFx&, const StrokeFx&) = default;
};

struct ColorOverlay {
  FxCommon common;
  RgbColor color{1.f, 0.f, 0.f};
  friend bool operator==(const ColorOverlay&, const ColorOverlay&) = default;
};

struct GradientOverlay {
  FxCommon common;
  FxGradient gradient;
  bool dither = false;
  GradientMethod interpolation = GradientMethod::Classic;
  friend bool operator==(const GradientOverlay&, const GradientOverlay&) = default;
};

struct PatternOverlay {
  FxCommon common;
  std::string name;
  std::string id;
  float scale = 100;
  float angle = 0;
  bool link = true;
  FxPoint phase;
  friend bool operator==(const PatternOverlay&, const PatternOverlay&) = default;
};

struct Satin {
  FxCommon common{true, color::BlendMode::Multiply, 0.5f};
  RgbColor color;
  float angle = 19;
  float distance = 11;
  float size = 14;
  Contour contour;
  bool anti_alias = true;
  bool invert = true;
  friend bool operator==(const Satin&, const Satin&) = default;
};

enum class BevelStyle : std::uint8_t { OuterBevel, InnerBevel, Emboss, PillowEmboss, StrokeEmboss };
enum class BevelTechnique : std::uint8_t { Smooth, ChiselHard, ChiselSoft };

struct BevelContour {
  Contour contour;
  float range = 1.f;
  bool anti_alias = false;
  friend bool operator==(const BevelContour&, const BevelContour&) = default;
};

struct BevelTexture {
  std::string name;
  std::string id;
  float scale = 100;
  float depth = 1.f;  // -10..10 (1 = 100 %)
  bool invert = false;
  bool link = true;
  FxPoint phase;
  friend bool operator==(const BevelTexture&, const BevelTexture&) = default;
};

struct Bevel {
  bool enabled = true;
  BevelStyle style = BevelStyle::InnerBevel;
  BevelTechnique technique = BevelTechnique::Smooth;
  float depth = 1.f;
  bool up = true;
  float size = 5;
  float soften = 0;
  float angle = 120;
  float altitude = 30;
  bool use_global_light = true;
  Contour gloss_contour;
  bool gloss_anti_alias = false;
  FxCommon highlight{true, color::BlendMode::Screen, 0.75f};
  RgbColor highlight_color{1.f, 1.f, 1.f};
  FxCommon shadow{true, color::BlendMode::Multiply, 0.75f};
  RgbColor shadow_color;
  std::optional<BevelContour> contour;   // absent: the contour option is off
  std::optional<BevelTexture> texture;   // absent: the texture option is off
  friend bool operator==(const Bevel&, const Bevel&) = default;
};

using EffectRecord = std::variant<Shadow, Glow, StrokeFx, ColorOverlay, GradientOverlay, PatternOverlay, Satin, Bevel>;

// One effect of a layer style. `kind` names the effect; `fx` holds the record of its type
// (Shadow for both shadows, Glow for both glows).
struct EffectItem {
  EffectKind kind = EffectKind::DropShadow;
  EffectRecord fx = Shadow{};

  // A new effect of `kind` with that kind's defaults.
  static EffectItem make(EffectKind kind);
  bool enabled() const;
  void setEnabled(bool on);
  // Blend mode and opacity of the effect (a bevel: those of its highlight).
  const FxCommon& common() const;
  FxCommon& common();
  friend bool operator==(const EffectItem&, const EffectItem&) = default;
};

struct Effects {
  bool enabled = true;  // master switch
  std::vector<EffectItem> items;
  std::vector<std::uint8_t> psd_raw;     // the effect block of an imported file, as read
  std::optional<std::string> reference;  // a style this one came from
  // View flag (not a history step, not stored): the Layers panel lists the effects.
  bool expanded = false;

  bool empty() const { return items.empty(); }
  // Whether anything is drawn: the master switch and at least one enabled item.
  bool drawn() const;
  friend bool operator==(const Effects& a, const Effects& b) {
    return a.enabled == b.enabled && a.items == b.items && a.psd_raw == b.psd_raw && a.reference == b.reference;
  }
};

// --- names ---------------------------------------------------------------------------------
// Stored names ("DropShadow"), command kind keys ("dropShadow"), display names ("Drop Shadow").
std::string_view effectKindName(EffectKind k);
std::string_view effectKindKey(EffectKind k);
std::string_view effectKindDisplayName(EffectKind k);
std::optional<EffectKind> effectKindFromName(std::string_view stored);
std::optional<EffectKind> effectKindFromKey(std::string_view key);
// The record type index (EffectRecord alternative) a kind uses.
std::size_t recordIndexFor(EffectKind k);

std::string_view gradientStyleName(GradientStyle s);
std::optional<GradientStyle> gradientStyleFromName(std::string_view s);  // stored or lower-case
std::string_view gradientMethodName(GradientMethod m);
std::optional<GradientMethod> gradientMethodFromName(std::string_view s);
std::string_view bevelStyleName(BevelStyle s);
std::optional<BevelStyle> bevelStyleFromName(std::string_view s);
std::string_view bevelTechniqueName(BevelTechnique t);
std::optional<BevelTechnique> bevelTechniqueFromName(std::string_view s);
std::string_view strokePositionName(StrokePosition p);
std::optional<StrokePosition> strokePositionFromName(std::string_view s);

// Built-in contour presets by name ("Linear", "Cone", "Cone - Inverted", "Cove - Deep",
// "Cove - Shallow", "Gaussian", "Half Round", "Ring", "Ring - Double", "Rolling Slope -
// Descending", "Rounded Steps", "Sawtooth 1").
const std::vector<Contour>& contourPresets();
std::optional<Contour> contourPreset(std::string_view name);

// --- limits ----------------------------------------------------------------------------------
// Clamps every field into its range; non-finite values take the field's default. Angles are
// brought into -180..180.
void sanitize(EffectItem& item);
void sanitize(Effects& e);
// Scales every size, distance and phase of the items by `factor` (Scale Effects), within the
// limits.
void scaleEffects(Effects& e, double factor);

// --- stored form ------------------------------------------------------------------------------
using OrderedJson = nlohmann::ordered_json;
// {"DropShadow": {record fields in stored order}}.
OrderedJson effectItemToStored(const EffectItem& item);
// Missing fields take their defaults; a field of the wrong type, an unknown kind or enumeration
// name is an error. The result is sanitised.
Expected<EffectItem> effectItemFromStored(const OrderedJson& j);
// The record as plain JSON (for command replies and the interface).
nlohmann::json effectItemToJson(const EffectItem& item);
Expected<EffectItem> effectItemFromJson(const nlohmann::json& j);

}  // namespace tintwerk::doc

/*
 * Gives each layer-effect kind and option enum its stored, key and display names, and builds a
 * default record for each kind. It also clamps records into valid ranges, scales size-like fields,
 * and converts records to and from JSON. The name tables are indexed by enum value and are shared
 * by the name functions, the Writer and the Reader. Reading builds a default record with
 * EffectItem::make, overlays the fields that are present, then runs sanitize. Writing emits every
 * field, so a written record read back gives the same values after sanitize, except for the paint
 * parts that are not active, which are never written.
 */
#include "tintwerk/doc/effects.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tintwerk::doc {

namespace {

// Three spellings per kind. stored is the single member name in the stored form, key is matched by
// effectKindFromKey, and display is only returned for showing.
struct FxKindNames {
  std::string_view stored, key, display;
};

// Lookups cast an EffectKind to an index here, so the rows must stay in the enum's declaration
// order.
constexpr std::array<FxKindNames, kEffectKindCount> kFxKindNames{{
    {"DropShadow", "dropShadow", "Drop Shadow"},
    {"InnerShadow", "innerShadow", "Inner Shadow"},
    {"OuterGlow", "outerGlow", "Outer Glow"},
    {"InnerGlow", "innerGlow", "Inner Glow"},
    {"Stroke", "stroke", "Stroke"},
    {"ColorOverlay", "colorOverlay", "Color Overlay"},
    {"GradientOverlay", "gradientOverlay", "Gradient Overlay"},
    {"PatternOverlay", "patternOverlay", "Pattern Overlay"},
    {"Satin", "satin", "Satin"},
    {"BevelEmboss", "bevelEmboss", "Bevel & Emboss"},
}};

// Each table is indexed by the enum value cast to size_t, so its order must follow the enum. These
// exact strings are what gets stored and parsed, so renaming an entry changes the stored form.
constexpr std::array<std::string_view, 5> kGradientStyleNames{"Linear", "Radial", "Angle", "Reflected", "Diamond"};
constexpr std::array<std::string_view, 5> kGradientMethodNames{"Classic", "Perceptual", "Linear", "Smooth", "Stripes"};
constexpr std::array<std::string_view, 5> kBevelStyleNames{"OuterBevel", "InnerBevel", "Emboss", "PillowEmboss",
                                                           "StrokeEmboss"};
constexpr std::array<std::string_view, 3> kBevelTechniqueNames{"Smooth", "ChiselHard", "ChiselSoft"};
constexpr std::array<std::string_view, 3> kStrokePositionNames{"Outside", "Inside", "Center"};
constexpr std::array<std::string_view, 2> kGlowTechniqueNames{"Softer", "Precise"};
constexpr std::array<std::string_view, 2> kGlowSourceNames{"Center", "Edge"};
constexpr std::array<std::string_view, 2> kContourMethodNames{"Linear", "Custom"};
constexpr std::array<std::string_view, 3> kPaintKindNames{"Color", "Gradient", "Pattern"};

// Folds only ASCII A to Z, and other bytes compare as they are. Strings of different length return
// false before any character is compared.
bool fxSameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Stored names match exactly; command values may differ in case ("linear", "outerBevel").
template <std::size_t N>
std::optional<std::size_t> fxNameIndex(const std::array<std::string_view, N>& names, std::string_view s) {
  // The exact pass runs first, so an exact entry wins over an earlier entry that matches only when
  // case is ignored. Example: "linear" in kGradientStyleNames misses the first pass and matches
  // index 0 in the second, giving Linear.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return i;
  for (std::size_t i = 0; i < N; ++i)
    if (fxSameIgnoringCase(names[i], s)) return i;
  return std::nullopt;
}

// Converts the found index straight to E, which is only correct while the table follows the enum's
// order.
template <class E, std::size_t N>
std::optional<E> fxEnumFromName(const std::array<std::string_view, N>& names, std::string_view s) {
  if (auto i = fxNameIndex(names, s)) return static_cast<E>(*i);
  return std::nullopt;
}

}  // namespace

// --- names -----------------------------------------------------------------------------------

std::string_view effectKindName(EffectKind k) { return kFxKindNames[static_cast<std::size_t>(k)].stored; }
// Returns the key spelling, such as "dropShadow"; only effectKindFromKey matches this spelling.
std::string_view effectKindKey(EffectKind k) { return kFxKindNames[static_cast<std::size_t>(k)].key; }
std::string_view effectKindDisplayName(EffectKind k) { return kFxKindNames[static_cast<std::size_t>(k)].display; }

// Only an exact, case-sensitive match on the stored spelling succeeds. So "dropShadow" fails here
// but succeeds in effectKindFromKey, and "dropshadow" fails in both.
std::optional<EffectKind> effectKindFromName(std::string_view stored) {
  for (std::size_t i = 0; i < kFxKindNames.size(); ++i)
    if (kFxKindNames[i].stored == stored) return static_cast<EffectKind>(i);
  return std::nullopt;
}
std::optional<EffectKind> effectKindFromKey(std::string_view key) {
  for (std::size_t i = 0; i < kFxKindNames.size(); ++i)
    if (kFxKindNames[i].key == key) return static_cast<EffectKind>(i);
  return std::nullopt;
}

// Gives the variant alternative index that holds each kind's record; sanitize compares it with
// fx.index(). DropShadow and InnerShadow share alternative 0, and the two glows share alternative
// 1. The return after the switch covers values outside the listed enumerators.
std::size_t recordIndexFor(EffectKind k) {
  switch (k) {
    case EffectKind::DropShadow:
    case EffectKind::InnerShadow: return 0;
    case EffectKind::OuterGlow:
    case EffectKind::InnerGlow: return 1;
    case EffectKind::Stroke: return 2;
    case EffectKind::ColorOverlay: return 3;
    case EffectKind::GradientOverlay: return 4;
    case EffectKind::PatternOverlay: return 5;
    case EffectKind::Satin: return 6;
    case EffectKind::BevelEmboss: return 7;
  }
  return 0;
}

// Each name function indexes its table with the enum value, and each FromName accepts exact or
// case-insensitive spellings through fxEnumFromName.
std::string_view gradientStyleName(GradientStyle s) { return kGradientStyleNames[static_cast<std::size_t>(s)]; }
std::optional<GradientStyle> gradientStyleFromName(std::string_view s) {
  return fxEnumFromName<GradientStyle>(kGradientStyleNames, s);
}
std::string_view gradientMethodName(GradientMethod m) { return kGradientMethodNames[static_cast<std::size_t>(m)]; }
std::optional<GradientMethod> gradientMethodFromName(std::string_view s) {
  return fxEnumFromName<GradientMethod>(kGradientMethodNames, s);
}
std::string_view bevelStyleName(BevelStyle s) { return kBevelStyleNames[static_cast<std::size_t>(s)]; }
std::optional<BevelStyle> bevelStyleFromName(std::string_view s) { return fxEnumFromName<BevelStyle>(kBevelStyleNames, s); }
std::string_view bevelTechniqueName(BevelTechnique t) { return kBevelTechniqueNames[static_cast<std::size_t>(t)]; }
std::optional<BevelTechnique> bevelTechniqueFromName(std::string_view s) {
  return fxEnumFromName<BevelTechnique>(kBevelTechniqueNames, s);
}
std::string_view strokePositionName(StrokePosition p) { return kStrokePositionNames[static_cast<std::size_t>(p)]; }
std::optional<StrokePosition> strokePositionFromName(std::string_view s) {
  return fxEnumFromName<StrokePosition>(kStrokePositionNames, s);
}

// --- records ---------------------------------------------------------------------------------

bool Contour::isLinear() const {
  // A Custom contour also counts as linear when it has exactly the two points (0,0) and (1,1);
  // corner flags are ignored. A three-point straight line such as (0,0),(0.5,0.5),(1,1) still
  // returns false.
  if (method == Method::Linear) return true;
  if (stops.size() != 2) return false;
  return stops[0].x == 0 && stops[0].y == 0 && stops[1].x == 1 && stops[1].y == 1;
}

// Most kinds take their record type's default members. InnerShadow differs from DropShadow only in
// that knocks_out is false. GradientOverlay gets a black-to-white ramp at locations 0 and 1, with
// midpoints 0.5 and full opacity at both ends.
EffectItem EffectItem::make(EffectKind kind) {
  EffectItem it;
  it.kind = kind;
  switch (kind) {
    case EffectKind::DropShadow: it.fx = Shadow{}; break;
    case EffectKind::InnerShadow: {
      Shadow s;
      s.knocks_out = false;
      it.fx = s;
      break;
    }
    case EffectKind::OuterGlow: it.fx = Glow{}; break;
    case EffectKind::InnerGlow: it.fx = Glow{}; break;
    case EffectKind::Stroke: it.fx = StrokeFx{}; break;
    case EffectKind::ColorOverlay: it.fx = ColorOverlay{}; break;
    case EffectKind::GradientOverlay: {
      GradientOverlay g;
      g.gradient.stops = {FxGradientStop{0, 0.5f, RgbColor{0, 0, 0}}, FxGradientStop{1, 0.5f, RgbColor{1, 1, 1}}};
      g.gradient.opacity_stops = {FxOpacityStop{0, 0.5f, 1}, FxOpacityStop{1, 0.5f, 1}};
      it.fx = g;
      break;
    }
    case EffectKind::PatternOverlay: it.fx = PatternOverlay{}; break;
    case EffectKind::Satin: it.fx = Satin{}; break;
    case EffectKind::BevelEmboss: it.fx = Bevel{}; break;
  }
  return it;
}

// Bevel keeps its own enabled flag outside any FxCommon, so it is checked before falling back to
// common().
bool EffectItem::enabled() const {
  if (const auto* b = std::get_if<Bevel>(&fx)) return b->enabled;
  return common().enabled;
}

void EffectItem::setEnabled(bool on) {
  if (auto* b = std::get_if<Bevel>(&fx)) b->enabled = on;
  else common().enabled = on;
}

// For a Bevel this returns the highlight section. Blend or opacity changed through common() on a
// bevel therefore touch the highlight only, never r.shadow.
const FxCommon& EffectItem::common() const {
  return std::visit(
      [](const auto& r) -> const FxCommon& {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Bevel>) return r.highlight;
        else return r.common;
      },
      fx);
}

// Reuses the const overload; the const_cast is sound because this overload is only reached through
// a non-const object.
FxCommon& EffectItem::common() { return const_cast<FxCommon&>(static_cast<const EffectItem&>(*this).common()); }

// True only when the container is enabled and at least one item reports enabled(). An empty item
// list gives false.
bool Effects::drawn() const {
  if (!enabled) return false;
  for (const auto& i : items)
    if (i.enabled()) return true;
  return false;
}

// --- contour presets ---------------------------------------------------------------------------

const std::vector<Contour>& contourPresets() {
  // Built once, on the first call, as a function-local static. The Linear entry does not pass
  // through make, so its method stays at Contour's default; its two stops satisfy isLinear in
  // either case. Sawtooth 1 has two points at x 0.5, a vertical jump that fixContour's stable sort
  // keeps in order.
  static const std::vector<Contour> presets = [] {
    auto make = [](const char* name, std::vector<ContourPoint> pts) {
      Contour c;
      c.method = Contour::Method::Custom;
      c.name = name;
      c.stops = std::move(pts);
      return c;
    };
    std::vector<Contour> v;
    Contour linear;
    linear.name = "Linear";
    linear.stops = {{0, 0, false}, {1, 1, false}};
    v.push_back(linear);
    v.push_back(make("Cone", {{0, 0, true}, {0.5f, 1, true}, {1, 0, true}}));
    v.push_back(make("Cone - Inverted", {{0, 1, true}, {0.5f, 0, true}, {1, 1, true}}));
    v.push_back(make("Cove - Deep", {{0, 0, false}, {0.5f, 0.1f, false}, {0.75f, 0.3f, false}, {1, 1, false}}));
    v.push_back(make("Cove - Shallow", {{0, 0, false}, {0.5f, 0.3f, false}, {1, 1, false}}));
    v.push_back(make("Gaussian", {{0, 0, false}, {0.25f, 0.06f, false}, {0.5f, 0.5f, false}, {0.75f, 0.94f, false},
                                  {1, 1, false}}));
    v.push_back(make("Half Round", {{0, 0, false}, {0.15f, 0.53f, false}, {0.5f, 0.87f, false}, {1, 1, false}}));
    v.push_back(make("Ring", {{0, 0, false}, {0.5f, 1, false}, {1, 0, false}}));
    v.push_back(make("Ring - Double", {{0, 0, false}, {0.25f, 1, false}, {0.5f, 0, false}, {0.75f, 1, false},
                                       {1, 0, false}}));
    v.push_back(make("Rolling Slope - Descending", {{0, 1, false}, {0.3f, 0.6f, false}, {0.7f, 0.4f, false},
                                                    {1, 0, false}}));
    v.push_back(make("Rounded Steps", {{0, 0, false}, {0.2f, 0.25f, false}, {0.3f, 0.25f, false}, {0.45f, 0.5f, false},
                                       {0.55f, 0.5f, false}, {0.7f, 0.75f, false}, {0.8f, 0.75f, false},
                                       {1, 1, false}}));
    v.push_back(make("Sawtooth 1", {{0, 0, true}, {0.5f, 1, true}, {0.5f, 0, true}, {1, 1, true}}));
    return v;
  }();
  return presets;
}

// Returns a copy of the first preset in list order whose name matches exactly or ignoring ASCII
// case, for example "gaussian" gives "Gaussian".
std::optional<Contour> contourPreset(std::string_view name) {
  for (const auto& c : contourPresets())
    if (c.name == name || fxSameIgnoringCase(c.name, name)) return c;
  return std::nullopt;
}

// --- limits ------------------------------------------------------------------------------------

namespace {

// A non-finite value is first replaced by def, and the result is then clamped, so a def outside
// [lo, hi] is clamped too. Example: NaN with def 100 and range 10..150 gives 100, and 200 gives
// 150.
void fixRange(float& v, float def, float lo, float hi) {
  if (!std::isfinite(v)) v = def;
  v = std::clamp(v, lo, hi);
}
void fixUnit(float& v, float def) { fixRange(v, def, 0.f, 1.f); }
// Folds any finite angle into (-180, 180]. Examples: 270 gives -90; -190 gives 170; 540 gives 180;
// -180 gives 180. Working in double keeps fmod exact before the result is narrowed back to float.
void fixAngle(float& v, float def) {
  if (!std::isfinite(v)) v = def;
  double a = std::fmod(static_cast<double>(v), 360.0);
  if (a > 180.0) a -= 360.0;
  if (a <= -180.0) a += 360.0;
  v = static_cast<float>(a);
}
void fixColor(RgbColor& c, const RgbColor& def) {
  fixUnit(c.r, def.r);
  fixUnit(c.g, def.g);
  fixUnit(c.b, def.b);
}
// Only opacity and blend are adjusted; enabled is left as it is. PassThrough is replaced by Normal
// on every effect section.
void fixCommon(FxCommon& c, const FxCommon& def) {
  fixUnit(c.opacity, def.opacity);
  if (c.blend == color::BlendMode::PassThrough) c.blend = color::BlendMode::Normal;
}
// Each coordinate is kept within ±limit, and a non-finite coordinate becomes 0.
void fixPoint(FxPoint& p, float limit) {
  fixRange(p.x, 0, -limit, limit);
  fixRange(p.y, 0, -limit, limit);
}

// Excess points or stops are dropped from the end before any sorting, so the input order decides
// which ones survive.
constexpr std::size_t kMaxContourPoints = 64;
constexpr std::size_t kMaxGradientStops = 256;

void fixContour(Contour& c) {
  fixUnit(c.smoothness, 1.f);
  if (c.stops.size() > kMaxContourPoints) c.stops.resize(kMaxContourPoints);
  for (auto& p : c.stops) {
    fixUnit(p.x, 0);
    // The unit clamp runs before the sort, so no NaN reaches the comparator and the ordering stays
    // valid.
    fixUnit(p.y, 0);
  }
  // The stable sort by x keeps points that share an x in their given order, which preserves
  // vertical steps such as the one in Sawtooth 1.
  std::stable_sort(c.stops.begin(), c.stops.end(), [](const ContourPoint& a, const ContourPoint& b) { return a.x < b.x; });
}

// Unlike contour points, gradient stops are clamped but not sorted. Empty stop lists stay empty.
void fixGradient(FxGradient& g) {
  if (g.stops.size() > kMaxGradientStops) g.stops.resize(kMaxGradientStops);
  if (g.opacity_stops.size() > kMaxGradientStops) g.opacity_stops.resize(kMaxGradientStops);
  for (auto& s : g.stops) {
    fixUnit(s.location, 0);
    fixUnit(s.midpoint, 0.5f);
    fixColor(s.color, RgbColor{});
  }
  for (auto& s : g.opacity_stops) {
    fixUnit(s.location, 0);
    fixUnit(s.midpoint, 0.5f);
    fixUnit(s.opacity, 1);
  }
  fixAngle(g.angle, 90);
  // Gradient scale is kept within 10 to 150 with a default of 100, separate from the pattern scale
  // limits.
  fixRange(g.scale, 100, 10, 150);
  fixPoint(g.offset, fxlimits::kMaxOffset);
  fixUnit(g.smoothness, 1);
}

void fixPattern(FxPattern& p) {
  fixRange(p.scale, 100, fxlimits::kMinScale, fxlimits::kMaxScale);
  fixAngle(p.angle, 0);
  fixPoint(p.phase, fxlimits::kMaxPhase);
}

// All three parts are fixed whatever the paint kind is, so parts that are not active are also kept
// in range.
void fixPaint(FxPaint& p, const RgbColor& defColor) {
  fixColor(p.color, defColor);
  fixGradient(p.gradient);
  fixPattern(p.pattern);
}

}  // namespace

// Replaces a record whose alternative does not match its kind with that kind's defaults, then
// clamps every numeric field. The defaults from make also serve as the fallback for non-finite
// values. This needs make and recordIndexFor to agree, because std::get<T> on def.fx throws
// bad_variant_access if they differ.
void sanitize(EffectItem& item) {
  // A record of the wrong type for its kind starts again from the kind's defaults.
  if (item.fx.index() != recordIndexFor(item.kind)) item.fx = EffectItem::make(item.kind).fx;
  // Built after the reset, so def always holds the same alternative as item.fx.
  const EffectItem def = EffectItem::make(item.kind);
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        const T& d = std::get<T>(def.fx);
        if constexpr (std::is_same_v<T, Shadow>) {
          fixCommon(r.common, d.common);
          fixColor(r.color, d.color);
          fixAngle(r.angle, d.angle);
          fixRange(r.distance, d.distance, 0, fxlimits::kMaxDistance);
          fixUnit(r.spread, d.spread);
          fixRange(r.size, d.size, 0, fxlimits::kMaxSize);
          fixContour(r.contour);
          fixUnit(r.noise, d.noise);
        } else if constexpr (std::is_same_v<T, Glow>) {
          fixCommon(r.common, d.common);
          fixPaint(r.paint, d.paint.color);
          fixUnit(r.spread, d.spread);
          fixRange(r.size, d.size, 0, fxlimits::kMaxSize);
          fixContour(r.contour);
          // Range has a lower bound of 0.01 rather than 0.
          fixRange(r.range, d.range, 0.01f, 1.f);
          fixUnit(r.jitter, d.jitter);
          fixUnit(r.noise, d.noise);
        } else if constexpr (std::is_same_v<T, StrokeFx>) {
          fixCommon(r.common, d.common);
          fixRange(r.size, d.size, fxlimits::kMinStroke, fxlimits::kMaxStroke);
          fixPaint(r.paint, d.paint.color);
        } else if constexpr (std::is_same_v<T, ColorOverlay>) {
          fixCommon(r.common, d.common);
          fixColor(r.color, d.color);
        } else if constexpr (std::is_same_v<T, GradientOverlay>) {
          fixCommon(r.common, d.common);
          fixGradient(r.gradient);
        } else if constexpr (std::is_same_v<T, PatternOverlay>) {
          fixCommon(r.common, d.common);
          fixRange(r.scale, d.scale, fxlimits::kMinScale, fxlimits::kMaxScale);
          fixAngle(r.angle, d.angle);
          fixPoint(r.phase, fxlimits::kMaxPhase);
        } else if constexpr (std::is_same_v<T, Satin>) {
          fixCommon(r.common, d.common);
          fixColor(r.color, d.color);
          fixAngle(r.angle, d.angle);
          fixRange(r.distance, d.distance, 0, fxlimits::kMaxDistance);
          fixRange(r.size, d.size, 0, fxlimits::kMaxSize);
          fixContour(r.contour);
        } else if constexpr (std::is_same_v<T, Bevel>) {
          // Bevel has no single common section; highlight and shadow are each an FxCommon with
          // their own blend and opacity.
          fixRange(r.depth, d.depth, fxlimits::kMinDepth, fxlimits::kMaxDepth);
          fixRange(r.size, d.size, 0, fxlimits::kMaxSize);
          fixRange(r.soften, d.soften, 0, fxlimits::kMaxSoften);
          fixAngle(r.angle, d.angle);
          fixRange(r.altitude, d.altitude, 0, 90);
          fixContour(r.gloss_contour);
          fixCommon(r.highlight, d.highlight);
          fixColor(r.highlight_color, d.highlight_color);
          fixCommon(r.shadow, d.shadow);
          fixColor(r.shadow_color, d.shadow_color);
          // The optional contour and texture are only fixed when present, with literal fallbacks
          // of 1 for range and 100 and 1 for texture scale and depth.
          if (r.contour) {
            fixContour(r.contour->contour);
            fixRange(r.contour->range, 1.f, 0.01f, 1.f);
          }
          if (r.texture) {
            fixRange(r.texture->scale, 100, fxlimits::kMinScale, fxlimits::kMaxScale);
            fixRange(r.texture->depth, 1.f, fxlimits::kMinTextureDepth, fxlimits::kMaxTextureDepth);
            fixPoint(r.texture->phase, fxlimits::kMaxPhase);
          }
        }
      },
      item.fx);
}

// Sanitizes each item in place; the container's own enabled flag is untouched.
void sanitize(Effects& e) {
  for (auto& i : e.items) sanitize(i);
}

// Multiplies the size-like fields by factor; a factor that is not finite or not positive leaves
// everything unchanged. Angles, opacities, spread and both gradient and color overlays are not
// scaled. Each item is sanitized afterwards, so results saturate at the limits: a size of 10
// scaled by 3 becomes 30, then is clamped to kMaxSize if that is lower. Scaling back down after
// such a clamp does not restore the old value.
void scaleEffects(Effects& e, double factor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  auto sc = [&](float& v) { v = static_cast<float>(v * factor); };
  for (auto& item : e.items) {
    std::visit(
        [&](auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, Shadow> || std::is_same_v<T, Satin>) {
            sc(r.distance);
            sc(r.size);
          } else if constexpr (std::is_same_v<T, Glow>) {
            sc(r.size);
          } else if constexpr (std::is_same_v<T, StrokeFx>) {
            sc(r.size);
          } else if constexpr (std::is_same_v<T, PatternOverlay>) {
            sc(r.scale);
          } else if constexpr (std::is_same_v<T, Bevel>) {
            sc(r.size);
            sc(r.soften);
            if (r.texture) sc(r.texture->scale);
          }
        },
        item.fx);
    // Runs for every item, including kinds with no scaled field, so this call also normalizes
    // records that were out of range.
    sanitize(item);
  }
}

// --- stored form -------------------------------------------------------------------------------

namespace {

// Writes every field of a record in stored order.
template <class J>
struct Writer {
  J out = J::object();

  // Non-finite numbers are written as null. The Reader treats null like a missing field, so on
  // reload such a field keeps the kind's default.
  static J number(float v) { return std::isfinite(v) ? J(static_cast<double>(v)) : J(nullptr); }
  static J color(const RgbColor& c) { return J{{"r", number(c.r)}, {"g", number(c.g)}, {"b", number(c.b)}}; }
  static J point(const FxPoint& p) { return J{{"x", number(p.x)}, {"y", number(p.y)}}; }
  static J common(const FxCommon& c) {
    // Blend is stored by its name from color::blendModeName, and the Reader maps it back with
    // blendModeFromName.
    return J{{"enabled", c.enabled}, {"blend", std::string(color::blendModeName(c.blend))}, {"opacity", number(c.opacity)}};
  }
  static J contour(const Contour& c) {
    J stops = J::array();
    for (const auto& p : c.stops) stops.push_back(J{{"x", number(p.x)}, {"y", number(p.y)}, {"corner", p.corner}});
    // Method is stored by its kContourMethodNames name; the preset name travels with the contour.
    return J{{"method", std::string(kContourMethodNames[static_cast<std::size_t>(c.method)])},
             {"smoothness", number(c.smoothness)},
             {"stops", std::move(stops)},
             {"name", c.name}};
  }
  static J gradient(const FxGradient& g) {
    J stops = J::array(), ops = J::array();
    for (const auto& s : g.stops)
      stops.push_back(J{{"location", number(s.location)}, {"midpoint", number(s.midpoint)}, {"color", color(s.color)}});
    for (const auto& s : g.opacity_stops)
      ops.push_back(J{{"location", number(s.location)}, {"midpoint", number(s.midpoint)}, {"opacity", number(s.opacity)}});
    return J{{"stops", std::move(stops)},
             {"opacity_stops", std::move(ops)},
             {"style", std::string(gradientStyleName(g.style))},
             {"angle", number(g.angle)},
             {"scale", number(g.scale)},
             {"reverse", g.reverse},
             {"align", g.align},
             {"offset", point(g.offset)},
             {"dither", g.dither},
             {"name", g.name},
             {"smoothness", number(g.smoothness)},
             {"method", std::string(gradientMethodName(g.method))}};
  }
  static J pattern(const FxPattern& p) {
    return J{{"name", p.name}, {"id", p.id}, {"scale", number(p.scale)}, {"angle", number(p.angle)},
             {"link", p.link}, {"phase", point(p.phase)}};
  }
  static J paint(const FxPaint& p) {
    // Paint is stored as an object with one member keyed by its kind name, for example
    // {"Gradient": {...}}. Only the active part is written, so after a round trip the other parts
    // return to their defaults.
    const std::string k(kPaintKindNames[static_cast<std::size_t>(p.kind)]);
    switch (p.kind) {
      case FxPaint::Kind::Color: return J{{k, color(p.color)}};
      case FxPaint::Kind::Gradient: return J{{k, gradient(p.gradient)}};
      case FxPaint::Kind::Pattern: return J{{k, pattern(p.pattern)}};
    }
    // Reached only for a kind outside the three enumerators; it falls back to writing the color.
    return J{{k, color(p.color)}};
  }

  J record(const Shadow& r, bool inner) {
    J o = J::object();
    o["common"] = common(r.common);
    o["color"] = color(r.color);
    o["angle"] = number(r.angle);
    o["use_global_light"] = r.use_global_light;
    o["distance"] = number(r.distance);
    o["spread"] = number(r.spread);
    o["size"] = number(r.size);
    o["contour"] = contour(r.contour);
    o["anti_alias"] = r.anti_alias;
    o["noise"] = number(r.noise);
    // An inner shadow is always written with knocks_out false, whatever its record holds.
    o["knocks_out"] = inner ? false : r.knocks_out;
    return o;
  }
  J record(const Glow& r) {
    J o = J::object();
    o["common"] = common(r.common);
    o["paint"] = paint(r.paint);
    o["technique"] = std::string(kGlowTechniqueNames[static_cast<std::size_t>(r.technique)]);
    o["spread"] = number(r.spread);
    o["size"] = number(r.size);
    o["contour"] = contour(r.contour);
    o["anti_alias"] = r.anti_alias;
    o["range"] = number(r.range);
    o["jitter"] = number(r.jitter);
    o["noise"] = number(r.noise);
    o["source"] = std::string(kGlowSourceNames[static_cast<std::size_t>(r.source)]);
    return o;
  }
  J record(const StrokeFx& r) {
    J o = J::object();
    o["common"] = common(r.common);
    o["size"] = number(r.size);
    o["position"] = std::string(strokePositionName(r.position));
    o["paint"] = paint(r.paint);
    o["overprint"] = r.overprint;
    return o;
  }
  J record(const ColorOverlay& r) {
    J o = J::object();
    o["common"] = common(r.common);
    o["color"] = color(r.color);
    return o;
  }
  J record(const GradientOverlay& r) {
    J o = J::object();
    o["common"] = common(r.common);
    o["gradient"] = gradient(r.gradient);
    o["dither"] = r.dither;
    o["interpolation"] = std::string(gradientMethodName(r.interpolation));
    return o;
  }
  J record(const PatternOverlay& r) {
    J o = J::object();
    o["common"] = common(r.common);
    o["name"] = r.name;
    o["id"] = r.id;
    o["scale"] = number(r.scale);
    o["angle"] = number(r.angle);
    o["link"] = r.link;
    o["phase"] = point(r.phase);
    return o;
  }
  J record(const Satin& r) {
    J o = J::object();
    o["common"] = common(r.common);
    o["color"] = color(r.color);
    o["angle"] = number(r.angle);
    o["distance"] = number(r.distance);
    o["size"] = number(r.size);
    o["contour"] = contour(r.contour);
    o["anti_alias"] = r.anti_alias;
    o["invert"] = r.invert;
    return o;
  }
  J record(const Bevel& r) {
    J o = J::object();
    o["enabled"] = r.enabled;
    o["style"] = std::string(bevelStyleName(r.style));
    o["technique"] = std::string(bevelTechniqueName(r.technique));
    o["depth"] = number(r.depth);
    o["up"] = r.up;
    o["size"] = number(r.size);
    o["soften"] = number(r.soften);
    o["angle"] = number(r.angle);
    o["altitude"] = number(r.altitude);
    o["use_global_light"] = r.use_global_light;
    o["gloss_contour"] = contour(r.gloss_contour);
    o["gloss_anti_alias"] = r.gloss_anti_alias;
    o["highlight"] = common(r.highlight);
    o["highlight_color"] = color(r.highlight_color);
    o["shadow"] = common(r.shadow);
    o["shadow_color"] = color(r.shadow_color);
    // An absent optional is written as null, which the Reader turns back into an empty optional.
    o["contour"] = r.contour ? J{{"contour", contour(r.contour->contour)},
                                 {"range", number(r.contour->range)},
                                 {"anti_alias", r.contour->anti_alias}}
                             : J(nullptr);
    o["texture"] = r.texture ? J{{"name", r.texture->name},
                                 {"id", r.texture->id},
                                 {"scale", number(r.texture->scale)},
                                 {"depth", number(r.texture->depth)},
                                 {"invert", r.texture->invert},
                                 {"link", r.texture->link},
                                 {"phase", point(r.texture->phase)}}
                             : J(nullptr);
    return o;
  }

  // Wraps the record as {storedKindName: record}. Only Shadow takes the inner flag, because both
  // shadow kinds share that type.
  J item(const EffectItem& it) {
    const bool inner = it.kind == EffectKind::InnerShadow;
    J rec = std::visit(
        [&](const auto& r) -> J {
          if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Shadow>) return record(r, inner);
          else return record(r);
        },
        it.fx);
    return J{{std::string(effectKindName(it.kind)), std::move(rec)}};
  }
};

// Reads the fields of a record; missing fields keep their defaults, null numbers too.
template <class J>
struct Reader {
  // Holds only the first failure message, because fail ignores every later one.
  std::string err;

  void fail(const std::string& where, const char* what) {
    if (err.empty()) err = "effect field `" + where + "` " + what;
  }
  // A missing member and a null member both give nullptr, so the field being read stays untouched.
  const J* member(const J& o, const char* k) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void boolean(const J& o, const char* k, bool& v) {
    if (const J* m = member(o, k)) {
      if (m->is_boolean()) v = m->template get<bool>();
      else fail(k, "must be a boolean");
    }
  }
  void number(const J& o, const char* k, float& v) {
    if (const J* m = member(o, k)) {
      // The value is read as double and narrowed to float. A value too large for float becomes
      // infinite, which sanitize then replaces with the default; for example 1e300 for opacity
      // ends as the default opacity.
      if (m->is_number()) v = static_cast<float>(m->template get<double>());
      else fail(k, "must be a number");
    }
  }
  void text(const J& o, const char* k, std::string& v) {
    if (const J* m = member(o, k)) {
      if (m->is_string()) v = m->template get<std::string>();
      else fail(k, "must be a string");
    }
  }
  template <class E, std::size_t N>
  void enumeration(const J& o, const char* k, const std::array<std::string_view, N>& names, E& v) {
    const J* m = member(o, k);
    if (!m) return;
    // fail returns void, so return fail(...) records the error and leaves in one step.
    if (!m->is_string()) return fail(k, "must be a string");
    // Accepts exact or case-insensitive names through fxNameIndex, so "outerbevel" still selects
    // OuterBevel.
    if (auto i = fxNameIndex(names, m->template get<std::string>())) v = static_cast<E>(*i);
    else fail(k, "has an unknown value");
  }
  void color(const J& o, const char* k, RgbColor& c) {
    if (const J* m = member(o, k)) {
      if (!m->is_object()) return fail(k, "must be an object");
      number(*m, "r", c.r);
      number(*m, "g", c.g);
      number(*m, "b", c.b);
    }
  }
  void point(const J& o, const char* k, FxPoint& p) {
    if (const J* m = member(o, k)) {
      if (!m->is_object()) return fail(k, "must be an object");
      number(*m, "x", p.x);
      number(*m, "y", p.y);
    }
  }
  void common(const J& o, const char* k, FxCommon& c) {
    const J* m = member(o, k);
    if (!m) return;
    if (!m->is_object()) return fail(k, "must be an object");
    boolean(*m, "enabled", c.enabled);
    if (const J* b = member(*m, "blend")) {
      // A blend that is not a string and a string naming no mode both report the same error.
      auto mode = b->is_string() ? color::blendModeFromName(b->template get<std::string>()) : std::nullopt;
      if (mode) c.blend = *mode;
      else fail("blend", "names no blend mode");
    }
    number(*m, "opacity", c.opacity);
  }
  void contour(const J& o, const char* k, Contour& c) {
    const J* m = member(o, k);
    if (!m) return;
    if (!m->is_object()) return fail(k, "must be an object");
    enumeration(*m, "method", kContourMethodNames, c.method);
    number(*m, "smoothness", c.smoothness);
    text(*m, "name", c.name);
    if (const J* s = member(*m, "stops")) {
      // A failure here stops reading this contour, but the calling record keeps going. The item
      // still fails, because err is now set.
      if (!s->is_array()) return fail("stops", "must be a list");
      c.stops.clear();
      for (const auto& p : *s) {
        if (!p.is_object()) return fail("stops", "must hold objects");
        // Each point starts from ContourPoint's defaults, so missing coordinates take those values
        // rather than a previous point's.
        ContourPoint cp;
        number(p, "x", cp.x);
        number(p, "y", cp.y);
        boolean(p, "corner", cp.corner);
        c.stops.push_back(cp);
      }
    }
  }
  void gradient(const J& g, FxGradient& out) {
    if (const J* s = member(g, "stops")) {
      if (!s->is_array()) return fail("stops", "must be a list");
      out.stops.clear();
      for (const auto& st : *s) {
        if (!st.is_object()) return fail("stops", "must hold objects");
        FxGradientStop gs;
        number(st, "location", gs.location);
        number(st, "midpoint", gs.midpoint);
        color(st, "color", gs.color);
        out.stops.push_back(gs);
      }
    }
    if (const J* s = member(g, "opacity_stops")) {
      if (!s->is_array()) return fail("opacity_stops", "must be a list");
      out.opacity_stops.clear();
      for (const auto& st : *s) {
        if (!st.is_object()) return fail("opacity_stops", "must hold objects");
        FxOpacityStop os;
        number(st, "location", os.location);
        number(st, "midpoint", os.midpoint);
        number(st, "opacity", os.opacity);
        out.opacity_stops.push_back(os);
      }
    }
    enumeration(g, "style", kGradientStyleNames, out.style);
    number(g, "angle", out.angle);
    number(g, "scale", out.scale);
    boolean(g, "reverse", out.reverse);
    boolean(g, "align", out.align);
    point(g, "offset", out.offset);
    boolean(g, "dither", out.dither);
    text(g, "name", out.name);
    number(g, "smoothness", out.smoothness);
    enumeration(g, "method", kGradientMethodNames, out.method);
  }
  void pattern(const J& p, FxPattern& out) {
    text(p, "name", out.name);
    text(p, "id", out.id);
    number(p, "scale", out.scale);
    number(p, "angle", out.angle);
    boolean(p, "link", out.link);
    point(p, "phase", out.phase);
  }
  void paint(const J& o, const char* k, FxPaint& p) {
    const J* m = member(o, k);
    if (!m) return;
    // Requires exactly one member, which mirrors the form Writer::paint produces.
    if (!m->is_object() || m->size() != 1) return fail(k, "must be an object with one member");
    const auto it = m->begin();
    auto kind = fxNameIndex(kPaintKindNames, it.key());
    if (!kind) return fail(k, "names no paint");
    // The kind is set before the value's shape is checked; if that check fails, the whole item is
    // rejected anyway.
    p.kind = static_cast<FxPaint::Kind>(*kind);
    const J& v = it.value();
    if (!v.is_object()) return fail(k, "must hold an object");
    // The color is read inline because v is already the color object, while color() looks up a
    // named member.
    if (p.kind == FxPaint::Kind::Color) {
      number(v, "r", p.color.r);
      number(v, "g", p.color.g);
      number(v, "b", p.color.b);
    } else if (p.kind == FxPaint::Kind::Gradient) {
      gradient(v, p.gradient);
    } else {
      pattern(v, p.pattern);
    }
  }

  void record(const J& o, Shadow& r) {
    common(o, "common", r.common);
    color(o, "color", r.color);
    number(o, "angle", r.angle);
    boolean(o, "use_global_light", r.use_global_light);
    number(o, "distance", r.distance);
    number(o, "spread", r.spread);
    number(o, "size", r.size);
    contour(o, "contour", r.contour);
    boolean(o, "anti_alias", r.anti_alias);
    number(o, "noise", r.noise);
    boolean(o, "knocks_out", r.knocks_out);
  }
  void record(const J& o, Glow& r) {
    common(o, "common", r.common);
    paint(o, "paint", r.paint);
    enumeration(o, "technique", kGlowTechniqueNames, r.technique);
    number(o, "spread", r.spread);
    number(o, "size", r.size);
    contour(o, "contour", r.contour);
    boolean(o, "anti_alias", r.anti_alias);
    number(o, "range", r.range);
    number(o, "jitter", r.jitter);
    number(o, "noise", r.noise);
    enumeration(o, "source", kGlowSourceNames, r.source);
  }
  void record(const J& o, StrokeFx& r) {
    common(o, "common", r.common);
    number(o, "size", r.size);
    enumeration(o, "position", kStrokePositionNames, r.position);
    paint(o, "paint", r.paint);
    boolean(o, "overprint", r.overprint);
  }
  void record(const J& o, ColorOverlay& r) {
    common(o, "common", r.common);
    color(o, "color", r.color);
  }
  void record(const J& o, GradientOverlay& r) {
    common(o, "common", r.common);
    // The gradient sits in its own nested object here, whereas a paint holds it under its kind
    // name.
    if (const J* g = member(o, "gradient")) {
      if (!g->is_object()) return fail("gradient", "must be an object");
      gradient(*g, r.gradient);
    }
    boolean(o, "dither", r.dither);
    enumeration(o, "interpolation", kGradientMethodNames, r.interpolation);
  }
  void record(const J& o, PatternOverlay& r) {
    common(o, "common", r.common);
    text(o, "name", r.name);
    text(o, "id", r.id);
    number(o, "scale", r.scale);
    number(o, "angle", r.angle);
    boolean(o, "link", r.link);
    point(o, "phase", r.phase);
  }
  void record(const J& o, Satin& r) {
    common(o, "common", r.common);
    color(o, "color", r.color);
    number(o, "angle", r.angle);
    number(o, "distance", r.distance);
    number(o, "size", r.size);
    contour(o, "contour", r.contour);
    boolean(o, "anti_alias", r.anti_alias);
    boolean(o, "invert", r.invert);
  }
  void record(const J& o, Bevel& r) {
    boolean(o, "enabled", r.enabled);
    enumeration(o, "style", kBevelStyleNames, r.style);
    enumeration(o, "technique", kBevelTechniqueNames, r.technique);
    number(o, "depth", r.depth);
    boolean(o, "up", r.up);
    number(o, "size", r.size);
    number(o, "soften", r.soften);
    number(o, "angle", r.angle);
    number(o, "altitude", r.altitude);
    boolean(o, "use_global_light", r.use_global_light);
    contour(o, "gloss_contour", r.gloss_contour);
    boolean(o, "gloss_anti_alias", r.gloss_anti_alias);
    common(o, "highlight", r.highlight);
    color(o, "highlight_color", r.highlight_color);
    common(o, "shadow", r.shadow);
    color(o, "shadow_color", r.shadow_color);
    // A contour object turns the optional on, built from BevelContour's defaults rather than from
    // any earlier value. A missing or null contour clears it.
    if (const J* c = member(o, "contour")) {
      if (!c->is_object()) return fail("contour", "must be an object");
      BevelContour bc;
      contour(*c, "contour", bc.contour);
      number(*c, "range", bc.range);
      boolean(*c, "anti_alias", bc.anti_alias);
      r.contour = bc;
    } else {
      r.contour.reset();
    }
    if (const J* t = member(o, "texture")) {
      if (!t->is_object()) return fail("texture", "must be an object");
      BevelTexture bt;
      text(*t, "name", bt.name);
      text(*t, "id", bt.id);
      number(*t, "scale", bt.scale);
      number(*t, "depth", bt.depth);
      boolean(*t, "invert", bt.invert);
      boolean(*t, "link", bt.link);
      point(*t, "phase", bt.phase);
      r.texture = bt;
    } else {
      r.texture.reset();
    }
  }

  // Checks the shape, resolves the kind from its stored name, and starts from make's defaults. It
  // then overlays the present fields, reports the first error with the kind appended, for example
  // "effect field `opacity` must be a number (DropShadow)", and finally sanitizes the result.
  Expected<EffectItem> item(const J& j) {
    if (!j.is_object() || j.size() != 1) return unexpected(std::string("an effect must be an object with one member"));
    const auto it = j.begin();
    const auto kind = effectKindFromName(it.key());
    // Uses the case-sensitive stored-name lookup, so a key spelling such as "dropShadow" is
    // rejected here.
    if (!kind) return unexpected("unknown effect kind `" + it.key() + "`");
    if (!it.value().is_object()) return unexpected("effect `" + it.key() + "` must be an object");
    EffectItem out = EffectItem::make(*kind);
    std::visit([&](auto& r) { record(it.value(), r); }, out.fx);
    if (!err.empty()) return unexpected(err + " (" + it.key() + ")");
    sanitize(out);
    return out;
  }
};

}  // namespace

// The same Writer and Reader templates serve OrderedJson, which keeps fields in write order, and
// nlohmann::json, which keeps keys sorted. Both forms carry identical content.
OrderedJson effectItemToStored(const EffectItem& item) { return Writer<OrderedJson>{}.item(item); }
Expected<EffectItem> effectItemFromStored(const OrderedJson& j) { return Reader<OrderedJson>{}.item(j); }
nlohmann::json effectItemToJson(const EffectItem& item) { return Writer<nlohmann::json>{}.item(item); }
Expected<EffectItem> effectItemFromJson(const nlohmann::json& j) { return Reader<nlohmann::json>{}.item(j); }

}  // namespace tintwerk::doc

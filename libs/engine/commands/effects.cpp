// Layer styles: the ten effects, clearing and replacing a style, copy and paste, hiding all
// effects, global light, scaling, turning effects into layers or pixels, the effect rows of the
// Layers panel, blending options, the user's defaults per kind and contour presets.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/effects.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;
using doc::EffectItem;
using doc::EffectKind;

using Fail = std::optional<CommandError>;
// Returns the error from the enclosing function when the expression yields a Fail that holds one;
// an empty Fail falls through to the next line. It only works inside functions that return Fail.
#define FX_TRY(expr)                 \
  if (Fail fail_ = (expr)) return fail_

// Shared refusal text, used when no targeted layer qualifies for a style change.
constexpr const char* kNoneCanTake = "none of the selected layers can take this layer style change";
constexpr const char* kNoEffects = "the layer has no layer effects";

// --- reading parameters ----------------------------------------------------------------------------

// Limits given as floats are read at float precision, so that messages say 0.01, not
// 0.00999999977.
double shortest(double v) {
  // Prints v with %g, which gives six significant digits, and parses the text back. For example,
  // 0.01f widened to double is 0.00999999977; it prints as "0.01" and returns the double 0.01.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return std::strtod(buf, nullptr);
}

// The set helpers share one rule: a key that is present but invalid returns an error, an absent
// key leaves `out` unchanged, and a valid key overwrites it. This lets applyParams lay a partial
// request over an existing record.
Fail setNumber(const Params& p, const char* k, double lo, double hi, float& out) {
  auto r = p.number(k, shortest(lo), shortest(hi));
  if (!r.ok()) return r.error();
  if (*r) out = static_cast<float>(**r);
  return {};
}
// Writes the boolean only when the key is present.
Fail setFlag(const Params& p, const char* k, bool& out) {
  auto r = p.boolean(k);
  if (!r.ok()) return r.error();
  if (*r) out = **r;
  return {};
}
// Colour keys accept whatever Params::color accepts and leave `out` alone when absent.
Fail setColor(const Params& p, const char* k, doc::RgbColor& out) {
  auto r = p.color(k);
  if (!r.ok()) return r.error();
  if (*r) out = **r;
  return {};
}
// Pass Through is refused for effects; any other mode overwrites `out`.
Fail setBlend(const Params& p, const char* k, color::BlendMode& out) {
  auto r = p.blend(k);
  if (!r.ok()) return r.error();
  if (*r) {
    if (**r == color::BlendMode::PassThrough) return p.error("Pass Through is for groups");
    out = **r;
  }
  return {};
}
// Maps the chosen name to its position in `names` and casts that to E, so `names` must follow the
// enum's order. For example, "radial" in the gradient style list gives E(1).
template <class E>
Fail setChoice(const Params& p, const char* k, const std::vector<std::string>& names, E& out) {
  auto r = p.choice(k, names);
  if (!r.ok()) return r.error();
  if (*r)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == **r) out = static_cast<E>(i);
  return {};
}

// A contour: a preset name, a list of [x, y] points on 0..1, or {"points", "corners",
// "smoothness", "name"}.
Fail setContour(const Params& p, const char* k, doc::Contour& out) {
  // An absent key changes nothing.
  if (!p.has(k)) return {};
  const Json& v = p.json()[k];
  const std::string bad = std::string("`") + k + "` must be a contour name or a list of [x, y] points on 0..1";
  // A string must name a preset, which replaces the whole contour, name included.
  if (v.is_string()) {
    auto c = doc::contourPreset(v.get<std::string>());
    if (!c) return p.error("unknown contour `" + v.get<std::string>() + "`");
    out = *c;
    return {};
  }
  // A bare array is the point list. An object carries `points` plus optional `corners`, `name` and
  // `smoothness`.
  const Json* pts = &v;
  const Json* corners = nullptr;
  doc::Contour c;
  c.method = doc::Contour::Method::Custom;
  if (v.is_object()) {
    if (!v.contains("points")) return p.error(bad);
    pts = &v["points"];
    if (v.contains("corners")) corners = &v["corners"];
    if (v.contains("name") && v["name"].is_string()) c.name = v["name"].get<std::string>();
    if (v.contains("smoothness")) {
      if (!v["smoothness"].is_number() || !std::isfinite(v["smoothness"].get<double>())) return p.error(bad);
      // A smoothness outside 0..1 is clamped rather than refused; only a non-number or a
      // non-finite value is an error.
      c.smoothness = std::clamp(v["smoothness"].get<float>(), 0.f, 1.f);
    }
  }
  // Between 2 and 64 points are accepted.
  if (!pts->is_array() || pts->size() < 2 || pts->size() > 64) return p.error(bad);
  for (std::size_t i = 0; i < pts->size(); ++i) {
    const Json& q = (*pts)[i];
    if (!q.is_array() || q.size() != 2 || !q[0].is_number() || !q[1].is_number()) return p.error(bad);
    const double x = q[0].get<double>(), y = q[1].get<double>();
    // The negated test also refuses NaN, because every comparison with NaN is false.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return p.error(bad);
    doc::ContourPoint cp{static_cast<float>(x), static_cast<float>(y), false};
    if (corners) {
      // `corners` must be a boolean array the same length as the points; it is checked for each
      // point as that point is read.
      if (!corners->is_array() || corners->size() != pts->size() || !(*corners)[i].is_boolean()) return p.error(bad);
      cp.corner = (*corners)[i].get<bool>();
    }
    c.stops.push_back(cp);
  }
  // Points are sorted by x. The sort is stable, so points with equal x keep their input order. For
  // example, [[1,1],[0,0]] becomes [[0,0],[1,1]].
  std::stable_sort(c.stops.begin(), c.stops.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  out = std::move(c);
  return {};
}

// Gradient keys: `stops` as [position 0..1, colour] pairs (at least two), or `from` and `to`
// colours; `style`, `angle`, `scale`, `reverse`, `align`, `dither`, `method`, `offset`.
Fail setGradient(const Params& p, doc::FxGradient& g) {
  // `stops` takes precedence; `from` and `to` are read only when there is no `stops`.
  if (p.has("stops")) {
    const Json& s = p.json()["stops"];
    const char* need = "`stops` needs at least 2 stops: [[position 0..1, colour], ...]";
    if (!s.is_array() || s.size() < 2) return p.error(need);
    if (s.size() > 256) return p.error("`stops` holds at most 256 stops");
    std::vector<doc::FxGradientStop> stops;
    for (const Json& st : s) {
      if (!st.is_array() || st.size() != 2 || !st[0].is_number()) return p.error(need);
      const double pos = st[0].get<double>();
      if (!(pos >= 0 && pos <= 1)) return p.error("a stop's position must be from 0 to 1");
      // The colour is wrapped in a named local that outlives cp, because Params keeps a reference.
      // Reusing Params::color means a stop accepts the same colour forms as any other key, and
      // errors carry the same command id.
      const Json holder{{"c", st[1]}};  // Params keeps a reference
      Params cp(p.error("").id, holder);
      auto col = cp.color("c");
      if (!col.ok() || !*col) return p.error("a stop's colour must be \"#rrggbb\" or [r, g, b] on 0..255");
      // Every stop gets a midpoint of 0.5.
      stops.push_back({static_cast<float>(pos), 0.5f, **col});
    }
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.location < b.location; });
    g.stops = std::move(stops);
    // A gradient with no opacity stops gets two fully opaque ones, at 0 and 1.
    if (g.opacity_stops.empty()) g.opacity_stops = {{0, 0.5f, 1}, {1, 0.5f, 1}};
  } else if (p.has("from") || p.has("to")) {
    // `from` and `to` default to the current first and last stop colours, or to black and white
    // when there are none. So giving only `to` keeps the existing start colour.
    doc::RgbColor from = g.stops.empty() ? doc::RgbColor{0, 0, 0} : g.stops.front().color;
    doc::RgbColor to = g.stops.empty() ? doc::RgbColor{1, 1, 1} : g.stops.back().color;
    FX_TRY(setColor(p, "from", from));
    FX_TRY(setColor(p, "to", to));
    g.stops = {{0, 0.5f, from}, {1, 0.5f, to}};
  }
  FX_TRY(setChoice(p, "style", {"linear", "radial", "angle", "reflected", "diamond"}, g.style));
  FX_TRY(setNumber(p, "angle", -360, 360, g.angle));
  FX_TRY(setNumber(p, "scale", 10, 150, g.scale));
  FX_TRY(setFlag(p, "reverse", g.reverse));
  FX_TRY(setFlag(p, "align", g.align));
  FX_TRY(setFlag(p, "dither", g.dither));
  FX_TRY(setChoice(p, "method", {"classic", "perceptual", "linear"}, g.method));
  if (p.has("offset")) {
    const Json& o = p.json()["offset"];
    // The negated bounds tests also refuse NaN offsets.
    if (!o.is_array() || o.size() != 2 || !o[0].is_number() || !o[1].is_number() ||
        !(std::fabs(o[0].get<double>()) <= 1000) || !(std::fabs(o[1].get<double>()) <= 1000))
      return p.error("`offset` must be [x, y] in percent from -1000 to 1000");
    g.offset = {o[0].get<float>(), o[1].get<float>()};
  }
  return {};
}

// A pattern by id (a pattern of the document).
Fail setPattern(const Params& p, const Document* d, std::string& id, std::string& name) {
  // With a document, the id must name one of its patterns, and that pattern's name is copied.
  // Without one, as when checking stored defaults, any id is taken and `name` is left as it was.
  auto r = p.str("pattern");
  if (!r.ok()) return r.error();
  if (!*r) return {};
  if (d) {
    const auto it = std::find_if(d->patterns.begin(), d->patterns.end(), [&](const doc::Pattern& pt) { return pt.id == **r; });
    if (it == d->patterns.end()) return p.error("the document has no pattern `" + **r + "`");
    name = it->name;
  }
  id = **r;
  return {};
}

Fail setCommon(const Params& p, doc::FxCommon& c, bool withColorKeys = true) {
  (void)withColorKeys;
  // Opacity is on 0..1 here, not a percentage.
  FX_TRY(setFlag(p, "enabled", c.enabled));
  FX_TRY(setBlend(p, "blend", c.blend));
  FX_TRY(setNumber(p, "opacity", 0, 1, c.opacity));
  return {};
}

constexpr double kMaxSize = doc::fxlimits::kMaxSize;
constexpr double kMaxDistance = doc::fxlimits::kMaxDistance;

// Applies a kind's command parameters to `item` (a record of that kind).
Fail applyParams(const std::string& id, const Json& j, EffectItem& item, const Document* d) {
  // Writes the request's keys into the variant alternative that item.kind selects, so the kind
  // must match what item.fx holds. An error returns partway, leaving `item` partly changed; the
  // callers pass copies, so the stored record is not affected.
  if (!j.is_object()) return CommandError::invalid(id, "`params` must be an object");
  const Params p(id, j);
  const std::vector<std::string> techniques{"softer", "precise"};
  switch (item.kind) {
    case EffectKind::DropShadow:
    case EffectKind::InnerShadow: {
      auto& s = std::get<doc::Shadow>(item.fx);
      FX_TRY(setCommon(p, s.common));
      FX_TRY(setColor(p, "color", s.color));
      FX_TRY(setNumber(p, "angle", -360, 360, s.angle));
      FX_TRY(setFlag(p, "useGlobalLight", s.use_global_light));
      FX_TRY(setNumber(p, "distance", 0, kMaxDistance, s.distance));
      // A drop shadow calls this key spread and an inner shadow calls it choke; both are stored in
      // s.spread.
      FX_TRY(setNumber(p, item.kind == EffectKind::DropShadow ? "spread" : "choke", 0, 1, s.spread));
      FX_TRY(setNumber(p, "size", 0, kMaxSize, s.size));
      FX_TRY(setContour(p, "contour", s.contour));
      FX_TRY(setFlag(p, "antiAlias", s.anti_alias));
      FX_TRY(setNumber(p, "noise", 0, 1, s.noise));
      // knocksOut is read only for drop shadows.
      if (item.kind == EffectKind::DropShadow) FX_TRY(setFlag(p, "knocksOut", s.knocks_out));
      break;
    }
    case EffectKind::OuterGlow:
    case EffectKind::InnerGlow: {
      auto& g = std::get<doc::Glow>(item.fx);
      FX_TRY(setCommon(p, g.common));
      // The paint kind follows the keys given. `color` selects Color, and `stops`, `from` or `to`
      // then switch to Gradient, so if both are given the gradient wins.
      if (p.has("color")) g.paint.kind = doc::FxPaint::Kind::Color;
      FX_TRY(setColor(p, "color", g.paint.color));
      if (p.has("stops") || p.has("from") || p.has("to")) {
        g.paint.kind = doc::FxPaint::Kind::Gradient;
        FX_TRY(setGradient(p, g.paint.gradient));
      }
      FX_TRY(setChoice(p, "technique", techniques, g.technique));
      // As with shadows, outer glow names the key spread and inner glow names it choke.
      FX_TRY(setNumber(p, item.kind == EffectKind::OuterGlow ? "spread" : "choke", 0, 1, g.spread));
      FX_TRY(setNumber(p, "size", 0, kMaxSize, g.size));
      FX_TRY(setNumber(p, "range", 0.01, 1, g.range));
      FX_TRY(setNumber(p, "jitter", 0, 1, g.jitter));
      FX_TRY(setContour(p, "contour", g.contour));
      FX_TRY(setFlag(p, "antiAlias", g.anti_alias));
      FX_TRY(setNumber(p, "noise", 0, 1, g.noise));
      // `source` is read only for inner glows.
      if (item.kind == EffectKind::InnerGlow) FX_TRY(setChoice(p, "source", {"center", "edge"}, g.source));
      break;
    }
    case EffectKind::Stroke: {
      auto& s = std::get<doc::StrokeFx>(item.fx);
      FX_TRY(setCommon(p, s.common));
      // Stroke size uses the stroke limits from fxlimits, unlike the 0..kMaxSize size of the other
      // effects.
      FX_TRY(setNumber(p, "size", doc::fxlimits::kMinStroke, doc::fxlimits::kMaxStroke, s.size));
      FX_TRY(setChoice(p, "position", {"outside", "inside", "center"}, s.position));
      FX_TRY(setFlag(p, "overprint", s.overprint));
      if (p.has("color")) s.paint.kind = doc::FxPaint::Kind::Color;
      FX_TRY(setColor(p, "color", s.paint.color));
      if (p.has("stops") || p.has("from") || p.has("to")) {
        s.paint.kind = doc::FxPaint::Kind::Gradient;
        FX_TRY(setGradient(p, s.paint.gradient));
      }
      // A `pattern` key switches the paint to Pattern after any colour or gradient keys.
      if (p.has("pattern")) {
        s.paint.kind = doc::FxPaint::Kind::Pattern;
        FX_TRY(setPattern(p, d, s.paint.pattern.id, s.paint.pattern.name));
      }
      // An explicit fillType is read last and overrides the kind the other keys implied. For
      // example, {"color":…, "fillType":"gradient"} stores the colour but paints with the
      // gradient.
      FX_TRY(setChoice(p, "fillType", {"color", "gradient", "pattern"}, s.paint.kind));
      break;
    }
    case EffectKind::ColorOverlay: {
      auto& o = std::get<doc::ColorOverlay>(item.fx);
      FX_TRY(setCommon(p, o.common));
      FX_TRY(setColor(p, "color", o.color));
      break;
    }
    case EffectKind::GradientOverlay: {
      auto& o = std::get<doc::GradientOverlay>(item.fx);
      FX_TRY(setCommon(p, o.common));
      FX_TRY(setGradient(p, o.gradient));
      // The overlay keeps its own dither and interpolation fields, copied from the gradient once
      // it has been parsed.
      o.dither = o.gradient.dither;
      o.interpolation = o.gradient.method;
      break;
    }
    case EffectKind::PatternOverlay: {
      auto& o = std::get<doc::PatternOverlay>(item.fx);
      FX_TRY(setCommon(p, o.common));
      FX_TRY(setPattern(p, d, o.id, o.name));
      FX_TRY(setNumber(p, "angle", -360, 360, o.angle));
      FX_TRY(setNumber(p, "scale", 1, 1000, o.scale));
      FX_TRY(setFlag(p, "link", o.link));
      break;
    }
    case EffectKind::Satin: {
      auto& s = std::get<doc::Satin>(item.fx);
      FX_TRY(setCommon(p, s.common));
      FX_TRY(setColor(p, "color", s.color));
      FX_TRY(setNumber(p, "angle", -360, 360, s.angle));
      FX_TRY(setNumber(p, "distance", 0, kMaxDistance, s.distance));
      FX_TRY(setNumber(p, "size", 0, kMaxSize, s.size));
      FX_TRY(setContour(p, "contour", s.contour));
      FX_TRY(setFlag(p, "antiAlias", s.anti_alias));
      FX_TRY(setFlag(p, "invert", s.invert));
      break;
    }
    case EffectKind::BevelEmboss: {
      auto& b = std::get<doc::Bevel>(item.fx);
      // A bevel has no common block. `enabled` is read directly, and its highlight and shadow each
      // carry their own blend and opacity.
      FX_TRY(setFlag(p, "enabled", b.enabled));
      FX_TRY(setChoice(p, "style", {"outerBevel", "innerBevel", "emboss", "pillowEmboss", "strokeEmboss"}, b.style));
      FX_TRY(setChoice(p, "technique", {"smooth", "chiselHard", "chiselSoft"}, b.technique));
      FX_TRY(setNumber(p, "depth", doc::fxlimits::kMinDepth, doc::fxlimits::kMaxDepth, b.depth));
      // "up" sets up = true and "down" sets false; without the key, the direction stays as it is.
      if (auto dir = p.choice("direction", {"up", "down"}); !dir.ok()) return dir.error();
      else if (*dir) b.up = **dir == "up";
      FX_TRY(setNumber(p, "size", 0, kMaxSize, b.size));
      FX_TRY(setNumber(p, "soften", 0, doc::fxlimits::kMaxSoften, b.soften));
      FX_TRY(setNumber(p, "angle", -360, 360, b.angle));
      FX_TRY(setFlag(p, "useGlobalLight", b.use_global_light));
      FX_TRY(setNumber(p, "altitude", 0, 90, b.altitude));
      FX_TRY(setContour(p, "glossContour", b.gloss_contour));
      FX_TRY(setFlag(p, "glossAntiAlias", b.gloss_anti_alias));
      FX_TRY(setBlend(p, "highlightBlend", b.highlight.blend));
      FX_TRY(setColor(p, "highlightColor", b.highlight_color));
      FX_TRY(setNumber(p, "highlightOpacity", 0, 1, b.highlight.opacity));
      FX_TRY(setBlend(p, "shadowBlend", b.shadow.blend));
      FX_TRY(setColor(p, "shadowColor", b.shadow_color));
      FX_TRY(setNumber(p, "shadowOpacity", 0, 1, b.shadow.opacity));
      // The shape contour: `contour` switches it on or off, `contourName` picks a preset.
      if (p.has("contour")) {
        const Json& c = p.json()["contour"];
        // true creates a default shape contour only if there is none, and false removes it. Any
        // other value is parsed as a contour that replaces the shape, creating the record when
        // needed.
        if (c.is_boolean()) {
          if (!c.get<bool>()) b.contour.reset();
          else if (!b.contour) b.contour = doc::BevelContour{};
        } else {
          doc::Contour shape;
          FX_TRY(setContour(p, "contour", shape));
          if (!b.contour) b.contour = doc::BevelContour{};
          b.contour->contour = shape;
        }
      }
      // contourName goes through the same setContour, so a point list is accepted there too.
      if (p.has("contourName")) {
        if (!b.contour) b.contour = doc::BevelContour{};
        FX_TRY(setContour(p, "contourName", b.contour->contour));
      }
      // A range or anti-alias key also creates the shape contour record if it is missing.
      if (p.has("contourRange") || p.has("contourAntiAlias")) {
        if (!b.contour) b.contour = doc::BevelContour{};
        FX_TRY(setNumber(p, "contourRange", 0.01, 1, b.contour->range));
        FX_TRY(setFlag(p, "contourAntiAlias", b.contour->anti_alias));
      }
      break;
    }
  }
  // Reached only when every key was accepted; an error returns earlier without sanitizing.
  doc::sanitize(item);
  return {};
}

// Parameter keys per kind, as the catalogue documents them.
std::string kindKeys(EffectKind k) {
  // Builds the parameter summary for the catalogue. The ranges here are written out as text, not
  // taken from fxlimits, so they must be kept in step with the limits in applyParams.
  const std::string common = "\"enabled\":bool?,\"blend\":mode?,\"opacity\":0..1?";
  const std::string contour = "\"contour\":name or list of [x,y] on 0..1?,\"antiAlias\":bool?";
  const std::string gradient =
      "\"stops\":list of [0..1,colour], at least 2?,\"from\":colour?,\"to\":colour?,\"style\":\"linear\"|\"radial\"|\"angle\"|"
      "\"reflected\"|\"diamond\"?,\"angle\":deg?,\"scale\":10..150?,\"reverse\":bool?,\"align\":bool?,"
      "\"dither\":bool?,\"method\":\"classic\"|\"perceptual\"|\"linear\"?,\"offset\":[x%,y%]?";
  switch (k) {
    case EffectKind::DropShadow:
      return common + ",\"color\":colour?,\"angle\":deg?,\"useGlobalLight\":bool?,\"distance\":0..30000?,"
                      "\"spread\":0..1?,\"size\":0..250?," + contour + ",\"noise\":0..1?,\"knocksOut\":bool?";
    case EffectKind::InnerShadow:
      return common + ",\"color\":colour?,\"angle\":deg?,\"useGlobalLight\":bool?,\"distance\":0..30000?,"
                      "\"choke\":0..1?,\"size\":0..250?," + contour + ",\"noise\":0..1?";
    case EffectKind::OuterGlow:
      return common + ",\"color\":colour?,\"technique\":\"softer\"|\"precise\"?,\"spread\":0..1?,\"size\":0..250?,"
                      "\"range\":0.01..1?,\"jitter\":0..1?," + contour + ",\"noise\":0..1?," + gradient;
    case EffectKind::InnerGlow:
      return common + ",\"color\":colour?,\"technique\":\"softer\"|\"precise\"?,\"source\":\"center\"|\"edge\"?,"
                      "\"choke\":0..1?,\"size\":0..250?,\"range\":0.01..1?,\"jitter\":0..1?," + contour +
             ",\"noise\":0..1?," + gradient;
    case EffectKind::Stroke:
      return "\"size\":1..250?,\"position\":\"outside\"|\"inside\"|\"center\"?," + common +
             ",\"overprint\":bool?,\"color\":colour?,\"fillType\":\"color\"|\"gradient\"|\"pattern\"?,"
             "\"pattern\":pattern id?," + gradient;
    case EffectKind::ColorOverlay: return common + ",\"color\":colour?";
    case EffectKind::GradientOverlay: return common + "," + gradient;
    case EffectKind::PatternOverlay:
      return common + ",\"pattern\":pattern id?,\"angle\":deg?,\"scale\":1..1000?,\"link\":bool?";
    case EffectKind::Satin:
      return common + ",\"color\":colour?,\"angle\":deg?,\"distance\":0..30000?,\"size\":0..250?," + contour +
             ",\"invert\":bool?";
    case EffectKind::BevelEmboss:
      return "\"enabled\":bool?,\"style\":\"outerBevel\"|\"innerBevel\"|\"emboss\"|\"pillowEmboss\"|\"strokeEmboss\"?,"
             "\"technique\":\"smooth\"|\"chiselHard\"|\"chiselSoft\"?,\"depth\":0.01..10?,\"direction\":\"up\"|\"down\"?,"
             "\"size\":0..250?,\"soften\":0..16?,\"angle\":deg?,\"useGlobalLight\":bool?,\"altitude\":0..90?,"
             "\"glossContour\":contour?,\"glossAntiAlias\":bool?,\"highlightBlend\":mode?,\"highlightColor\":colour?,"
             "\"highlightOpacity\":0..1?,\"shadowBlend\":mode?,\"shadowColor\":colour?,\"shadowOpacity\":0..1?,"
             "\"contour\":bool or contour?,\"contourName\":name?,\"contourRange\":0.01..1?,\"contourAntiAlias\":bool?";
  }
  // Reached only when k matches none of the cases above; it then lists just the common keys.
  return common;
}

// --- the user's defaults -------------------------------------------------------------------------------

const char* kDefaultsKey = "layerStyleDefaults";
// Preference key holding the user's contour list, stored as an array.
const char* kContoursKey = "contours";

// Returns the user's stored parameters for one kind. When the preference is missing, not an
// object, or has no object for this kind, it returns an empty object. The dump-and-parse round
// trip gives the caller its own copy.
Json userDefaults(const Engine& e, EffectKind k) {
  auto all = e.preferences().get(kDefaultsKey);
  if (!all.ok() || !all->is_object()) return Json::object();
  const std::string key(doc::effectKindKey(k));
  if (!all->contains(key) || !(*all)[key].is_object()) return Json::object();
  return nlohmann::json::parse((*all)[key].dump());
}

// A new effect of `kind`: the kind's defaults with the user's defaults over them.
EffectItem newEffect(const Engine& e, EffectKind kind, const Document* d) {
  EffectItem it = EffectItem::make(kind);
  // Stored defaults were checked when they were made; a pattern that this document lacks is
  // simply left out.
  Json defs = userDefaults(e, kind);
  if (defs.contains("pattern")) defs.erase("pattern");
  // The user's defaults are applied to a copy. If any stored key is now refused, the built-in
  // record is returned unchanged rather than a half-applied one.
  EffectItem with = it;
  if (!applyParams("layer.layerStyle.defaultFor", defs, with, d)) return with;
  return it;
}

// Whether a new effect opens its layer's effect list (the Layers panel option).
bool expandNewEffects(const Engine& e) {
  // A missing or non-boolean preference counts as true; only an explicit false keeps new effects
  // collapsed.
  auto v = e.preferences().get("interface.layersPanelOptions.expandNewEffects");
  return !v.ok() || !v->is_boolean() || v->get<bool>();
}

// --- targets ----------------------------------------------------------------------------------------------

bool canTakeStyle(const Document& d, const doc::Layer& l) {
  // Adjustment layers and the document's background layer can't take a layer style.
  if (l.kind() == doc::ContentKind::Adjustment) return false;
  if (d.background && *d.background == l.id) return false;
  return true;
}

// Drops what an imported file's effect blocks said, now that the records changed.
void dropImportedBlocks(doc::Layer& l) {
  // Once the records have been edited, the stored raw effect data and the listed blocks are
  // removed, so the layer no longer carries effect data that disagrees with its records.
  l.effects.psd_raw.clear();
  std::erase_if(l.psd_blocks, [](const doc::PsdBlock& b) {
    return b.key == "lfx2" || b.key == "lfxs" || b.key == "lmfx" || b.key == "lrFX";
  });
}

// Six flag keys. The first five map, in this order, to fields of layer.advanced, and the sixth to
// effects.enabled. applyBlending and replaceStyle's key check both read this table.
constexpr const char* kBlendingFlags[6] = {"blendInterior", "blendClipped", "transparencyShapes",
                                           "layerMaskHidesEffects", "vectorMaskHidesEffects", "effectsEnabled"};
// Declared ahead because replaceStyle calls it before its definition.
Fail applyBlending(const Params& p, Document& d, const std::vector<LayerId>& ids);

// Keeps the targeted layers that exist and can take a style. It fails only when none remain, so a
// mixed selection quietly skips, for example, an adjustment layer.
Expected<std::vector<LayerId>, CommandError> styleTargets(OpenDocument& od, const Params& p) {
  TW_TRY(ids, targetLayers(od, p));
  std::vector<LayerId> out;
  for (LayerId id : ids)
    if (const doc::Layer* l = doc::findLayer(od.doc(), id); l && canTakeStyle(od.doc(), *l)) out.push_back(id);
  if (out.empty()) return unexpected(CommandError::failed(kNoneCanTake));
  return out;
}

// The reply form of a style: its enabled and expanded states and each item in its JSON form.
Json effectsJson(const doc::Effects& fx) {
  Json items = Json::array();
  for (const auto& it : fx.items) items.push_back(doc::effectItemToJson(it));
  return {{"enabled", fx.enabled}, {"expanded", fx.expanded}, {"items", items}};
}

// --- the ten effects ---------------------------------------------------------------------------------------

CommandResult effectCommand(Engine& e, const Json& j, EffectKind kind) {
  // One handler serves all ten kinds. For each target layer it picks the effect to edit: the one
  // at `index` (single layer only, and it must be of this kind), else the first of this kind
  // unless `new` is set, else a fresh one built from defaults. Any refused layer fails the whole
  // command before anything is committed.
  const std::string id = "layer.layerStyle." + std::string(doc::effectKindKey(kind));
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, styleTargets(*od, p));
  TW_TRY(index, p.integer("index", 0, 1023));
  TW_TRY(addNew, p.boolean("new"));
  if (index && ids.size() != 1) return unexpected(p.error("`index` needs a single layer"));
  Document d = od->doc();
  Json params = j;
  // The targeting keys are removed, so only effect keys reach applyParams.
  for (const char* k : {"layer", "layers", "index", "new", "coalesce", "target"}) params.erase(k);
  std::size_t firstIndex = 0;
  EffectItem first;
  for (std::size_t n = 0; n < ids.size(); ++n) {
    doc::Layer& l = *doc::findLayer(d, ids[n]);
    auto& items = l.effects.items;
    // at == items.size() means append. For example, with drop shadows at 0 and 2 and neither
    // `index` nor `new`, at becomes 0 and the first one is edited.
    std::size_t at = items.size();
    if (index) {
      if (std::size_t(*index) >= items.size() || items[std::size_t(*index)].kind != kind)
        return unexpected(p.error("`index` must name an effect of this kind"));
      at = std::size_t(*index);
    } else if (!addNew.value_or(false)) {
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == kind) {
          at = i;
          break;
        }
    }
    const bool added = at == items.size();
    // An existing item is copied, so a failed applyParams leaves the layer's record untouched.
    EffectItem item = added ? newEffect(e, kind, &d) : items[at];
    if (Fail f = applyParams(id, params, item, &d)) return unexpected(*f);
    if (added) {
      items.push_back(item);
      if (expandNewEffects(e)) l.effects.expanded = true;
    } else {
      items[at] = item;
    }
    dropImportedBlocks(l);
    // The reply describes only the first layer's index and effect.
    if (n == 0) firstIndex = at, first = item;
  }
  // All target layers change in one history state, named after the kind.
  e.commit(*od, std::string(doc::effectKindDisplayName(kind)), std::move(d));
  return Json{{"layers", ids}, {"index", firstIndex}, {"effect", doc::effectItemToJson(first)}};
}

// --- clear and replace ---------------------------------------------------------------------------------------

CommandResult clearStyle(Engine& e, const Json& j) {
  Params p("layer.layerStyle.clear", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  std::optional<std::int64_t> effect;
  if (p.has("effect")) {
    const Json& v = j["effect"];
    // `effect` must be a non-negative integer, and it works on a single layer only.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0) return unexpected(p.error("`effect` must be an effect index"));
    effect = v.get<std::int64_t>();
    if (ids.size() != 1) return unexpected(p.error("`effect` needs a single layer"));
  }
  Document d = od->doc();
  std::vector<LayerId> changed;
  for (LayerId id : ids) {
    doc::Layer& l = *doc::findLayer(d, id);
    // Layers without effects are skipped; the command fails only when nothing changed.
    if (l.effects.empty()) continue;
    if (effect) {
      // An index past the layer's effect list fails the whole command.
      if (std::size_t(*effect) >= l.effects.items.size()) return unexpected(p.error("`effect` must be an effect index"));
      l.effects.items.erase(l.effects.items.begin() + static_cast<std::ptrdiff_t>(*effect));
    } else {
      // Clearing resets the whole style, including its enabled and expanded states.
      l.effects = doc::Effects{};
    }
    dropImportedBlocks(l);
    changed.push_back(id);
  }
  if (changed.empty()) return unexpected(CommandError::failed(kNoneCanTake));
  e.commit(*od, effect ? "Delete Effect" : "Clear Layer Style", std::move(d));
  return Json{{"layers", changed}};
}

// One entry of a style list: {kind, params} (command parameters over the kind's defaults) or
// {kind, fx} (the record's fields as stored).
Expected<EffectItem, CommandError> entryToItem(const Engine& e, const std::string& id, const Json& entry,
                                               const Document& d) {
  // The kind is accepted either as a key or as a name. `fx` replaces the defaults with a parsed
  // stored record, and `params` then apply on top, so both can be given together.
  if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string())
    return unexpected(CommandError::invalid(id, "each effect needs a `kind` string"));
  const std::string k = entry["kind"].get<std::string>();
  auto kind = doc::effectKindFromKey(k);
  if (!kind) kind = doc::effectKindFromName(k);
  if (!kind) return unexpected(CommandError::invalid(id, "unknown effect kind `" + k + "`"));
  EffectItem item = newEffect(e, *kind, &d);
  if (entry.contains("fx")) {
    // The record parser expects an object keyed by the kind's name that wraps the record's fields.
    auto rec = doc::effectItemFromJson(Json{{std::string(doc::effectKindName(*kind)), entry["fx"]}});
    if (!rec) return unexpected(CommandError::invalid(id, rec.error()));
    item = *rec;
  }
  if (entry.contains("params")) {
    if (!entry["params"].is_object()) return unexpected(CommandError::invalid(id, "`params` must be an object"));
    if (Fail f = applyParams(id, entry["params"], item, &d)) return unexpected(*f);
  }
  return item;
}

// An angle in degrees brought into (-180, 180].
double wrapAngle(double deg) {
  // std::fmod keeps the sign of its argument, and the two corrections map the result into (-180,
  // 180]. For example, 270 gives -90, -180 gives 180, 540 gives 180, and -450 gives -90.
  double a = std::fmod(deg, 360.0);
  if (a > 180) a -= 360;
  if (a <= -180) a += 360;
  return a;
}

// Builds the whole effect list once; every target layer then receives the same list. Blending
// options and global light are applied to the same copy, so everything lands in one "Layer Style"
// state.
CommandResult replaceStyle(Engine& e, const Json& j) {
  const std::string id = "layer.layerStyle.replace";
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, styleTargets(*od, p));
  TW_TRY(enabled, p.boolean("enabled"));
  if (!p.has("effects") || !j["effects"].is_array()) return unexpected(p.error("`effects` must be a list"));
  // A style holds at most 256 effects.
  if (j["effects"].size() > 256) return unexpected(p.error("a layer style holds at most 256 effects"));
  Document d = od->doc();
  std::vector<EffectItem> items;
  for (const Json& entry : j["effects"]) {
    TW_TRY(item, entryToItem(e, id, entry, d));
    items.push_back(std::move(item));
  }
  // The Layer Style dialog's blending options, in the same step.
  if (p.has("blending")) {
    const Json& b = j["blending"];
    if (!b.is_object()) return unexpected(p.error("`blending` must be an object"));
    // Every blending key must be one that applyBlending reads, or the request fails.
    for (const auto& kv : b.items()) {
      const std::string& k = kv.key();
      bool known = k == "blend" || k == "opacity" || k == "fillOpacity" || k == "knockout";
      for (const char* f : kBlendingFlags) known = known || k == f;
      if (!known) return unexpected(p.error("unknown blending option `" + k + "`"));
    }
    // Blending is applied to the copy before the effects. A Pass Through on a non-group fails the
    // whole request.
    if (Fail f = applyBlending(Params(id, b), d, ids)) return unexpected(*f);
  }
  // The dialog's global light, in the same step as the effects that follow it.
  if (p.has("globalLight")) {
    const Json& g = j["globalLight"];
    if (!g.is_object()) return unexpected(p.error("`globalLight` must be an object"));
    for (const auto& kv : g.items())
      if (kv.key() != "angle" && kv.key() != "altitude")
        return unexpected(p.error("unknown global light key `" + kv.key() + "`"));
    Params gp(id, g);
    TW_TRY(angle, gp.number("angle", -360, 360));
    TW_TRY(altitude, gp.number("altitude", 0, 90));
    // The angle is wrapped into (-180, 180]; the altitude is stored as given.
    if (angle) d.global_light.angle = wrapAngle(*angle);
    if (altitude) d.global_light.altitude = *altitude;
  }
  for (LayerId lid : ids) {
    doc::Layer& l = *doc::findLayer(d, lid);
    // Only the items are replaced, so each layer keeps its expanded state. `enabled` changes only
    // when it is given.
    l.effects.items = items;
    if (enabled) l.effects.enabled = *enabled;
    dropImportedBlocks(l);
  }
  e.commit(*od, "Layer Style", std::move(d));
  // The reply is read from the committed document, using the first target's style.
  return Json{{"layers", ids}, {"effects", effectsJson(doc::findLayer(od->doc(), ids.front())->effects)}};
}

// --- copy, paste, hide, show -----------------------------------------------------------------------------

CommandResult copyStyle(Engine& e, const Json& j) {
  // Needs a layer with effects. The raw imported data is cleared, so the clipboard holds records
  // only. The clipboard lives on the engine, so a style can be pasted into another document.
  Params p("layer.layerStyle.copyLayerStyle", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(lid, targetLayer(*od, p));
  const doc::Layer& l = *doc::findLayer(od->doc(), lid);
  if (l.effects.empty()) return unexpected(CommandError::failed(kNoEffects));
  doc::Effects copy = l.effects;
  copy.psd_raw.clear();
  e.styleClipboard = copy;
  return Json{{"layer", lid}, {"effects", copy.items.size()}};
}

CommandResult pasteStyle(Engine& e, const Json& j) {
  Params p("layer.layerStyle.pasteLayerStyle", j);
  TW_TRY(od, activeDocument(e));
  if (!e.styleClipboard) return unexpected(CommandError::failed("no layer style has been copied"));
  TW_TRY(ids, styleTargets(*od, p));
  Document d = od->doc();
  for (LayerId lid : ids) {
    doc::Layer& l = *doc::findLayer(d, lid);
    const bool expanded = l.effects.expanded;
    // Pasting replaces the whole style but keeps each target's own expanded state.
    l.effects = *e.styleClipboard;
    l.effects.expanded = expanded;
    dropImportedBlocks(l);
  }
  e.commit(*od, "Paste Layer Style", std::move(d));
  return Json{{"layers", ids}};
}

// Changes only the layers that have effects and a different enabled state. When none qualify it
// fails, so no empty history state is made.
CommandResult showAllEffects(Engine& e, const Json& j, bool show) {
  Params p(show ? "layer.layerStyle.showAllEffects" : "layer.layerStyle.hideAllEffects", j);
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  std::vector<LayerId> changed;
  doc::forEachLayerMut(d.layers, [&](doc::Layer& l) {
    if (l.effects.empty() || l.effects.enabled == show) return;
    l.effects.enabled = show;
    changed.push_back(l.id);
  });
  if (changed.empty())
    return unexpected(CommandError::failed(show ? "no layer has hidden effects" : "no layer has effects to hide"));
  e.commit(*od, show ? "Show All Effects" : "Hide All Effects", std::move(d));
  return Json{{"layers", changed}};
}

// --- global light, scale ------------------------------------------------------------------------------------

CommandResult globalLight(Engine& e, const Json& j) {
  // Commits only when `angle` or `altitude` is given. Otherwise it just reports the current
  // values, which are read from the document after any commit.
  Params p("layer.layerStyle.globalLight", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(angle, p.number("angle", -360, 360));
  TW_TRY(altitude, p.number("altitude", 0, 90));
  Document d = od->doc();
  if (angle) d.global_light.angle = wrapAngle(*angle);
  if (altitude) d.global_light.altitude = *altitude;
  if (angle || altitude) e.commit(*od, "Global Light", std::move(d));
  return Json{{"angle", od->doc().global_light.angle}, {"altitude", od->doc().global_light.altitude}};
}

// `scale` is required and is a percentage: 50 becomes a factor of 0.5. Layers without effects are
// skipped, and the command fails when no target has any.
CommandResult scaleStyle(Engine& e, const Json& j) {
  Params p("layer.layerStyle.scaleEffects", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  TW_TRY(scale, p.number("scale", 1, 1000));
  if (!scale) return unexpected(p.error("`scale` is needed: percent from 1 to 1000"));
  Document d = od->doc();
  std::vector<LayerId> changed;
  for (LayerId lid : ids) {
    doc::Layer& l = *doc::findLayer(d, lid);
    if (l.effects.empty()) continue;
    doc::scaleEffects(l.effects, *scale / 100.0);
    dropImportedBlocks(l);
    changed.push_back(lid);
  }
  if (changed.empty()) return unexpected(CommandError::failed(kNoEffects));
  e.commit(*od, "Scale Effects", std::move(d));
  return Json{{"layers", changed}, {"scale", *scale}};
}

// --- effects into layers and pixels ---------------------------------------------------------------------------

// The layer drawn alone over the canvas (Normal, full opacity, not clipped) with `fx` as its
// effects; `fill` overrides its fill opacity when not negative.
compose::CompositeBuffer drawAlone(const Document& d, const doc::Layer& l, const doc::Effects& fx, float fill) {
  // Copies the whole document and resets the layer's blend, opacity, clipping and visibility, so
  // the render shows only its own pixels and the given effects. It then renders that one layer
  // over the canvas. A group gets Pass Through instead of Normal.
  Document copy = d;
  doc::Layer* c = doc::findLayer(copy, l.id);
  c->blend = c->isGroup() ? color::BlendMode::PassThrough : color::BlendMode::Normal;
  c->opacity = 1.f;
  c->clipped = false;
  c->effects = fx;
  // A negative `fill` keeps the layer's fill opacity. A fill of 0, as createLayers uses, hides the
  // layer's own pixels so only the effects show.
  if (fill >= 0.f) c->fill_opacity = fill;
  c->visible = true;
  return compose::renderLayers(copy, {l.id}, copy.canvas());
}

}  // namespace

namespace cmd {
// Converts an RGBA render, four floats per pixel, into a new pixel layer's format, passing each
// pixel's alpha. Only tiles with at least one pixel of alpha above 0 are written.
doc::Layer pixelLayerFrom(const doc::Document& d, const compose::CompositeBuffer& b, std::string name) {
  doc::Layer nl = newPixelLayer(d, std::move(name));
  raster::Surface& s = nl.raster()->surface;
  const raster::PixelFormat f = s.format();
  const std::size_t n = b.width() * b.height();
  std::vector<float> px(n * std::size_t(f.channels()));
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = b.rgba.data() + i * 4;
    raster::fromRgb(f, p, p[3], px.data() + i * std::size_t(f.channels()));
  }
  // Only tiles that hold something are stored.
  for (std::int32_t ty = raster::tileOf(b.rect.y0); ty <= raster::tileOf(b.rect.y1 - 1); ++ty)
    for (std::int32_t tx = raster::tileOf(b.rect.x0); tx <= raster::tileOf(b.rect.x1 - 1); ++tx) {
      // Tile rectangles are clipped to the buffer rectangle and stay in document coordinates.
      const raster::Rect r = raster::tileRect({tx, ty}).intersect(b.rect);
      bool any = false;
      for (std::int32_t y = r.y0; y < r.y1 && !any; ++y)
        for (std::int32_t x = r.x0; x < r.x1 && !any; ++x) any = b.pixel(x, y)[3] > 0.f;
      if (!any) continue;
      std::vector<float> part(static_cast<std::size_t>(r.area()) * std::size_t(f.channels()));
      for (std::int32_t y = r.y0; y < r.y1; ++y)
        std::copy_n(px.data() + (std::size_t(y - b.rect.y0) * b.width() + std::size_t(r.x0 - b.rect.x0)) * std::size_t(f.channels()),
                    static_cast<std::size_t>(r.width()) * std::size_t(f.channels()),
                    part.data() + std::size_t(y - r.y0) * static_cast<std::size_t>(r.width()) * std::size_t(f.channels()));
      (void)s.writeRegion(r, part);
    }
  return nl;
}
}  // namespace cmd

namespace {

// Renders the layer with its effects and its own fill, then replaces the layer's content with that
// render. Groups and pixel-locked layers are refused.
CommandResult rasterizeStyle(Engine& e, const Json& j) {
  Params p("layer.rasterize.layerStyle", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(lid, targetLayer(*od, p));
  Document d = od->doc();
  doc::Layer& l = *doc::findLayer(d, lid);
  if (l.effects.empty()) return unexpected(CommandError::failed(kNoEffects));
  if (l.isGroup()) return unexpected(CommandError::failed("a group's layer style can't be rasterized"));
  if (l.locks.pixels || l.locks.all) return unexpected(CommandError::failed("the layer's pixels are locked"));
  const compose::CompositeBuffer b = drawAlone(d, l, l.effects, -1.f);
  doc::Layer nl = pixelLayerFrom(d, b, l.name);
  // The pixels hold the effects, the fill and the masks now; mode, opacity and clipping stay.
  l.content = std::move(nl.content);
  l.effects = doc::Effects{};
  l.fill_opacity = 1.f;
  l.mask.reset();
  l.vector_mask.reset();
  l.fill_cache.reset();
  dropImportedBlocks(l);
  e.commit(*od, "Rasterize Layer Style", std::move(d));
  return Json{{"layer", lid}};
}

// Turns each enabled effect into its own pixel layer. Drop shadows and outer glows go below the
// layer and the rest go above; a bevel gives two layers, one for highlights and one for shadows.
// The original's effects are cleared, and the whole change is one "Create Layers" state.
CommandResult createLayers(Engine& e, const Json& j) {
  Params p("layer.layerStyle.createLayer", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(lid, targetLayer(*od, p));
  Document d = od->doc();
  const doc::Layer original = *doc::findLayer(d, lid);
  if (!original.effects.drawn()) return unexpected(CommandError::failed(kNoEffects));
  // The layer's path is taken before any insertion, so it still names the original position.
  auto path = doc::findPath(d.layers, lid);
  std::vector<doc::Layer> below, above;
  for (const auto& it : original.effects.items) {
    if (!it.enabled()) continue;
    // Each effect alone, at full strength over nothing; the new layer carries its mode and
    // opacity.
    auto solo = [&](EffectItem item, const doc::FxCommon& carry, const std::string& what) {
      // Each solo render enables the item, turns its mode to Normal and its opacity to 1, turns
      // off knock-out, and renders with fill 0 so only the effect shows. The blend and opacity
      // from `carry` are then set on the new layer.
      item.setEnabled(true);
      if (auto* b = std::get_if<doc::Bevel>(&item.fx)) {
        b->highlight.blend = b->shadow.blend = color::BlendMode::Normal;
        b->highlight.opacity = b->shadow.opacity = 1.f;
      } else {
        item.common().blend = color::BlendMode::Normal;
        item.common().opacity = 1.f;
      }
      if (auto* s = std::get_if<doc::Shadow>(&item.fx)) s->knocks_out = false;
      doc::Effects fx;
      fx.items = {item};
      const compose::CompositeBuffer b = drawAlone(d, original, fx, 0.f);
      doc::Layer nl = pixelLayerFrom(d, b, original.name + "'s " + what);
      nl.blend = carry.blend;
      nl.opacity = carry.opacity;
      return nl;
    };
    const std::string what(doc::effectKindDisplayName(it.kind));
    if (const auto* b = std::get_if<doc::Bevel>(&it.fx)) {
      // A bevel is split into two copies: one with the shadow off and one with the highlight off.
      // Each new layer takes that part's own blend and opacity, and both go above.
      EffectItem hi = it, sh = it;
      std::get<doc::Bevel>(hi.fx).shadow.enabled = false;
      std::get<doc::Bevel>(sh.fx).highlight.enabled = false;
      if (b->highlight.enabled) above.push_back(solo(hi, b->highlight, "Inner Bevel Highlights"));
      if (b->shadow.enabled) above.push_back(solo(sh, b->shadow, "Inner Bevel Shadows"));
      continue;
    }
    doc::Layer nl = solo(it, it.common(), what);
    if (it.kind == EffectKind::DropShadow || it.kind == EffectKind::OuterGlow) {
      below.push_back(std::move(nl));
    } else {
      // Every layer placed above is clipped to the original, except a stroke's.
      nl.clipped = it.kind != EffectKind::Stroke;
      above.push_back(std::move(nl));
    }
  }
  doc::Layer& l = *doc::findLayer(d, lid);
  l.effects = doc::Effects{};
  dropImportedBlocks(l);
  // The new layers go into the original's parent at the original's index, so each layer placed
  // below pushes the original one place further. For example, with the original at 3, one layer
  // below and two above: the shadow goes to 3, the original moves to 4, and the others go to 5 and
  // 6.
  doc::LayerPath group(path->begin(), path->end() - 1);
  std::size_t at = path->back();
  for (auto& nl : below) doc::insertAt(d, group, at++, std::move(nl));
  at++;  // past the layer itself
  for (auto& nl : above) doc::insertAt(d, group, at++, std::move(nl));
  e.commit(*od, "Create Layers", std::move(d));
  return Json{{"layer", lid}, {"created", below.size() + above.size()}};
}

// --- the Layers panel's effect rows -------------------------------------------------------------------------------

CommandResult setEffectsExpanded(Engine& e, const Json& j) {
  // `expanded` sets the state; without it, the state is toggled.
  Params p("layer.setEffectsExpanded", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(expanded, p.boolean("expanded"));
  TW_TRY(all, p.boolean("all"));
  Document d = od->doc();
  bool now = false;
  std::vector<LayerId> changed;
  if (all.value_or(false)) {
    // Every layer with effects follows the first one's new state.
    std::optional<bool> target = expanded;
    doc::forEachLayerMut(d.layers, [&](doc::Layer& l) {
      if (l.effects.empty()) return;
      // With no `expanded`, the first layer that has effects toggles, and every later layer copies
      // its new state.
      if (!target) target = !l.effects.expanded;
      l.effects.expanded = *target;
      changed.push_back(l.id);
    });
    if (changed.empty()) return unexpected(CommandError::failed("no layer has layer effects"));
    now = *target;
  } else {
    TW_TRY(lid, targetLayer(*od, p));
    // For a single layer, a missing `expanded` toggles that layer's own state.
    doc::Layer& l = *doc::findLayer(d, lid);
    if (l.effects.empty()) return unexpected(CommandError::failed(kNoEffects));
    l.effects.expanded = expanded.value_or(!l.effects.expanded);
    now = l.effects.expanded;
    changed.push_back(lid);
  }
  // How the Layers panel shows the style, not a change to the document: no history state, no
  // new revision.
  od->current = std::make_shared<const Document>(std::move(d));
  return Json{{"layers", changed}, {"expanded", now}};
}

// With `index`, shows or hides one effect; without it, the whole style. A missing `visible`
// toggles the current state. Each call commits a history state.
CommandResult setEffectsVisible(Engine& e, const Json& j) {
  Params p("layer.setEffectsVisible", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(lid, targetLayer(*od, p));
  TW_TRY(index, p.integer("index", 0, 1023));
  TW_TRY(visible, p.boolean("visible"));
  Document d = od->doc();
  doc::Layer& l = *doc::findLayer(d, lid);
  if (l.effects.empty()) return unexpected(CommandError::failed(kNoEffects));
  bool now = false;
  if (index) {
    if (std::size_t(*index) >= l.effects.items.size()) return unexpected(p.error("`index` must be an effect index"));
    EffectItem& it = l.effects.items[std::size_t(*index)];
    it.setEnabled(visible.value_or(!it.enabled()));
    now = it.enabled();
  } else {
    l.effects.enabled = visible.value_or(!l.effects.enabled);
    now = l.effects.enabled;
  }
  e.commit(*od, now ? "Show Effect" : "Hide Effect", std::move(d));
  return Json{{"layer", lid}, {"visible", now}};
}

// `from` uses the usual target rules, and `to` is required. A single effect is appended to the
// target and, unless `copy` is set, removed from the source. The whole style replaces the target's
// instead, keeping the target's expanded state.
CommandResult transferEffects(Engine& e, const Json& j) {
  Params p("layer.layerStyle.transferEffects", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(from, targetLayer(*od, p, "from"));
  TW_TRY(to, targetLayer(*od, p, "to"));
  if (!p.has("to")) return unexpected(p.error("`to` must name a layer"));
  TW_TRY(effect, p.integer("effect", 0, 1023));
  TW_TRY(copy, p.boolean("copy"));
  // Moving a style onto the same layer is refused.
  if (from == to) return unexpected(CommandError::failed("the effects are already on that layer"));
  Document d = od->doc();
  doc::Layer& src = *doc::findLayer(d, from);
  doc::Layer& dst = *doc::findLayer(d, to);
  if (src.effects.empty()) return unexpected(CommandError::failed(kNoEffects));
  if (!canTakeStyle(d, dst)) return unexpected(CommandError::failed(kNoneCanTake));
  if (effect && std::size_t(*effect) >= src.effects.items.size()) return unexpected(p.error("`effect` must be an effect index"));
  const bool keep = copy.value_or(false);
  if (effect) {
    dst.effects.items.push_back(src.effects.items[std::size_t(*effect)]);
    if (!keep) src.effects.items.erase(src.effects.items.begin() + static_cast<std::ptrdiff_t>(*effect));
  } else {
    // The whole style: it replaces the target's.
    const bool expanded = dst.effects.expanded;
    dst.effects = src.effects;
    dst.effects.psd_raw.clear();
    dst.effects.expanded = expanded;
    if (!keep) src.effects = doc::Effects{};
  }
  // Both changed layers drop their imported effect data; the source is left alone when it was only
  // copied from.
  dropImportedBlocks(dst);
  if (!keep) dropImportedBlocks(src);
  e.commit(*od, keep ? "Copy Effects" : "Move Effects", std::move(d));
  return Json{{"from", from}, {"to", to}, {"copy", keep}};
}

// --- blending options -------------------------------------------------------------------------------------------------

// Reads the blending keys of `p` and applies them to the layers `ids` of `d`.
Fail applyBlending(const Params& p, Document& d, const std::vector<LayerId>& ids) {
  // Reads and checks every key once, before touching any layer, then applies them to each target.
  // A Pass Through on a non-group can fail after earlier targets in `d` were changed, but `d` is a
  // copy that is then not committed.
  auto blend = p.blend("blend");
  if (!blend.ok()) return blend.error();
  auto opacity = p.number("opacity", 0, 1);
  if (!opacity.ok()) return opacity.error();
  auto fill = p.number("fillOpacity", 0, 1);
  if (!fill.ok()) return fill.error();
  auto knockout = p.choice("knockout", {"none", "shallow", "deep"});
  if (!knockout.ok()) return knockout.error();
  // The flags are stored in the same order as kBlendingFlags. An absent key stays empty and
  // changes nothing.
  std::optional<bool> flags[6];
  for (int i = 0; i < 6; ++i) {
    auto f = p.boolean(kBlendingFlags[i]);
    if (!f.ok()) return f.error();
    flags[i] = *f;
  }
  for (LayerId lid : ids) {
    doc::Layer& l = *doc::findLayer(d, lid);
    if (*blend) {
      if (**blend == color::BlendMode::PassThrough && !l.isGroup())
        return CommandError::failed("Pass Through is for groups");
      l.blend = **blend;
    }
    if (*opacity) l.opacity = static_cast<float>(**opacity);
    if (*fill) l.fill_opacity = static_cast<float>(**fill);
    if (*knockout)
      l.advanced.knockout = **knockout == "none"      ? doc::Knockout::None
                            : **knockout == "shallow" ? doc::Knockout::Shallow
                                                      : doc::Knockout::Deep;
    auto& a = l.advanced;
    bool* targets[5] = {&a.blendInterior, &a.blendClipped, &a.transparencyShapes, &a.layerMaskHidesEffects,
                        &a.vectorMaskHidesEffects};
    for (int i = 0; i < 5; ++i)
      if (flags[i]) *targets[i] = *flags[i];
    if (flags[5]) l.effects.enabled = *flags[5];
  }
  return {};
}

// Applies the blending keys to every target layer. A state is committed only when the request
// holds some key beyond the targeting ones. The reply describes each layer from the document as it
// now stands.
CommandResult blendingOptions(Engine& e, const Json& j) {
  Params p("layer.layerStyle.blendingOptions", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  if (Fail f = applyBlending(p, d, ids)) return unexpected(*f);
  // Nothing to change (the Layers panel's double click): no history state.
  bool any = false;
  // For example, {"layer":5} alone leaves any false, so nothing is committed.
  for (const auto& kv : j.items()) any = any || (kv.key() != "layer" && kv.key() != "layers" && kv.key() != "coalesce" && kv.key() != "target");
  if (any) e.commit(*od, "Blending Options", std::move(d));
  Json out = Json::array();
  for (LayerId lid : ids) out.push_back(describeLayer(od->doc(), *doc::findLayer(od->doc(), lid), false));
  return Json{{"layers", out}};
}

// --- defaults and contours -----------------------------------------------------------------------------------------------

Expected<EffectKind, CommandError> kindParam(const Params& p) {
  // Unlike style entries, `kind` here must be a key, not a name.
  TW_TRY(k, p.str("kind"));
  if (!k) return unexpected(p.error("`kind` must name an effect: dropShadow, innerShadow, outerGlow, innerGlow, "
                                    "stroke, colorOverlay, gradientOverlay, patternOverlay, satin or bevelEmboss"));
  auto kind = doc::effectKindFromKey(*k);
  if (!kind) return unexpected(p.error("unknown effect kind `" + *k + "`"));
  return *kind;
}

// Returns the user's stored parameters for the kind together with the effect they produce. With no
// active document, no document is passed to newEffect.
CommandResult defaultFor(Engine& e, const Json& j) {
  Params p("layer.layerStyle.defaultFor", j);
  TW_TRY(kind, kindParam(p));
  const Document* d = e.active() ? &e.active()->doc() : nullptr;
  return Json{{"kind", doc::effectKindKey(kind)}, {"params", userDefaults(e, kind)},
              {"effect", doc::effectItemToJson(newEffect(e, kind, d))}};
}

// Checks `params` by applying them to a fresh record with no document, then stores them under the
// kind's key. `reset` removes that kind's entry instead. The whole defaults object is copied,
// edited and written back.
CommandResult makeDefault(Engine& e, const Json& j) {
  const std::string id = "layer.layerStyle.makeDefault";
  Params p(id, j);
  TW_TRY(kind, kindParam(p));
  TW_TRY(reset, p.boolean("reset"));
  Json params = p.has("params") ? j["params"] : Json::object();
  if (!params.is_object()) return unexpected(p.error("`params` must be an object"));
  EffectItem check = EffectItem::make(kind);
  // The pattern key is dropped before the check, so it is never stored.
  params.erase("pattern");  // patterns belong to documents
  if (Fail f = applyParams(id, params, check, nullptr)) return unexpected(*f);
  auto all = e.preferences().get(kDefaultsKey);
  Json defs = all.ok() && all->is_object() ? nlohmann::json::parse(all->dump()) : Json::object();
  const std::string key(doc::effectKindKey(kind));
  if (reset.value_or(false)) defs.erase(key);
  else defs[key] = params;
  if (auto s = e.preferences().set(kDefaultsKey, defs); !s) return unexpected(CommandError::failed(s.error()));
  return Json{{"kind", key}, {"params", reset.value_or(false) ? Json::object() : params}};
}

// Gives the points and corners as parallel arrays, the same form setContour accepts.
Json contourJson(const doc::Contour& c, bool builtIn) {
  Json pts = Json::array(), corners = Json::array();
  for (const auto& p : c.stops) {
    pts.push_back({p.x, p.y});
    corners.push_back(p.corner);
  }
  return {{"name", c.name}, {"points", pts}, {"corners", corners}, {"builtIn", builtIn}};
}

// Returns the stored user contour list, or an empty array when there is none or it is not an
// array.
Json userContours(const Engine& e) {
  auto all = e.preferences().get(kContoursKey);
  return all.ok() && all->is_array() ? nlohmann::json::parse(all->dump()) : Json::array();
}

// Lists the built-in presets first, marked builtIn, then the user's contours with builtIn forced
// to false.
CommandResult listContours(Engine& e, const Json&) {
  Json out = Json::array();
  for (const auto& c : doc::contourPresets()) out.push_back(contourJson(c, true));
  for (const auto& c : userContours(e)) {
    Json u = c;
    u["builtIn"] = false;
    out.push_back(u);
  }
  return Json{{"contours", out}};
}

// A named contour from {name, points, corners?}.
Expected<doc::Contour, CommandError> contourParam(const std::string& id, const Json& j) {
  // The name must be 1 to 255 bytes. Points and corners are rewrapped and run through setContour,
  // so they get the same checks as an effect's contour; the name is set afterwards and any other
  // key is ignored.
  Params p(id, j);
  TW_TRY(name, p.str("name"));
  if (!name || name->empty()) return unexpected(p.error("`name` must be a non-empty text"));
  if (name->size() > 255) return unexpected(p.error("`name` holds at most 255 bytes"));
  // A missing `points` becomes null, which setContour refuses because it is not an array.
  Json spec{{"points", j.value("points", Json())}};
  if (j.contains("corners")) spec["corners"] = j["corners"];
  const Json wrapped{{"contour", spec}};
  Params cp(id, wrapped);
  doc::Contour c;
  if (Fail f = setContour(cp, "contour", c)) return unexpected(*f);
  c.name = *name;
  return c;
}

Status storeContours(Engine& e, const Json& list) {
  if (auto s = e.preferences().set(kContoursKey, list); !s) return unexpected(s.error());
  return {};
}

// Names of built-in presets are refused. An existing user contour with the same name is replaced,
// and a new one is added only while fewer than 500 are stored.
CommandResult newContour(Engine& e, const Json& j) {
  TW_TRY(c, contourParam("layer.layerStyle.contours.new", j));
  if (doc::contourPreset(c.name)) return unexpected(CommandError::failed("a built-in contour has that name"));
  Json list = userContours(e);
  Json entry = contourJson(c, false);
  entry.erase("builtIn");
  bool replaced = false;
  // Every entry with that name is replaced, not just the first.
  for (auto& u : list)
    if (u.value("name", "") == c.name) u = entry, replaced = true;
  if (!replaced) {
    if (list.size() >= 500) return unexpected(CommandError::failed("too many contours: delete one first"));
    list.push_back(entry);
  }
  if (auto s = storeContours(e, list); !s) return unexpected(CommandError::failed(s.error()));
  return Json{{"contour", entry}};
}

CommandResult deleteContour(Engine& e, const Json& j) {
  Params p("layer.layerStyle.contours.delete", j);
  TW_TRY(name, p.str("name"));
  if (!name) return unexpected(p.error("`name` must name a contour"));
  // Removes every user entry with that name. When nothing was removed, the message tells a
  // built-in name apart from an unknown one.
  Json list = userContours(e), kept = Json::array();
  for (const auto& u : list)
    if (u.value("name", "") != *name) kept.push_back(u);
  if (kept.size() == list.size())
    return unexpected(CommandError::failed(doc::contourPreset(*name) ? "built-in contours can't be deleted"
                                                                     : "no contour named `" + *name + "`"));
  if (auto s = storeContours(e, kept); !s) return unexpected(CommandError::failed(s.error()));
  return Json{{"deleted", *name}};
}

// Contour files are JSON: {"contours": [{name, points, corners}]}.
CommandResult loadContours(Engine& e, const Json& j) {
  // Each entry is checked through contourParam, and any bad entry fails the whole load before
  // anything is stored. Entries with an existing name replace it. The 500 limit is checked on the
  // merged list, and `loaded` counts every entry read, replacements included.
  const std::string id = "layer.layerStyle.contours.load";
  Params p(id, j);
  TW_TRY(data, p.str("data"));
  TW_TRY(replace, p.boolean("replace"));
  if (!data) return unexpected(p.error("`data` must hold the contour file's text"));
  // Passing false makes nlohmann::json return a discarded value on bad text instead of throwing.
  const Json parsed = Json::parse(*data, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("contours") || !parsed["contours"].is_array())
    return unexpected(CommandError::failed("not a readable contour file"));
  Json list = replace.value_or(false) ? Json::array() : userContours(e);
  std::size_t added = 0;
  for (const Json& entry : parsed["contours"]) {
    if (!entry.is_object()) return unexpected(CommandError::failed("not a readable contour file"));
    Json spec{{"name", entry.value("name", Json())}, {"points", entry.value("points", Json())}};
    if (entry.contains("corners")) spec["corners"] = entry["corners"];
    TW_TRY(c, contourParam(id, spec));
    Json out = contourJson(c, false);
    out.erase("builtIn");
    bool replaced = false;
    for (auto& u : list)
      if (u.value("name", "") == c.name) u = out, replaced = true;
    if (!replaced) list.push_back(out);
    ++added;
  }
  if (list.size() > 500) return unexpected(CommandError::failed("too many contours: delete one first"));
  if (auto s = storeContours(e, list); !s) return unexpected(CommandError::failed(s.error()));
  return Json{{"loaded", added}};
}

// Without `names`, saves every user contour. With `names`, each name takes every matching user
// entry, or else the built-in preset of that name, and an unknown name fails. The text produced
// has the form loadContours reads.
CommandResult saveContours(Engine& e, const Json& j) {
  Params p("layer.layerStyle.contours.save", j);
  Json list = userContours(e);
  if (p.has("names")) {
    const Json& names = j["names"];
    if (!names.is_array()) return unexpected(p.error("`names` must be a list of contour names"));
    Json picked = Json::array();
    for (const Json& n : names) {
      if (!n.is_string()) return unexpected(p.error("`names` must be a list of contour names"));
      bool found = false;
      for (const auto& u : list)
        if (u.value("name", "") == n.get<std::string>()) picked.push_back(u), found = true;
      if (!found)
        if (auto c = doc::contourPreset(n.get<std::string>())) {
          Json b = contourJson(*c, false);
          b.erase("builtIn");
          picked.push_back(b), found = true;
        }
      if (!found) return unexpected(CommandError::failed("no contour named `" + n.get<std::string>() + "`"));
    }
    list = picked;
  }
  return Json{{"data", Json{{"contours", list}}.dump()}, {"count", list.size()}};
}

}  // namespace

// Registers one command per effect kind, with ids of the form "layer.layerStyle.<key>"; each
// lambda captures its kind for effectCommand.
void registerEffectsCommands(std::vector<CommandSpec>& out) {
  const std::string target = "\"layer\":id?,\"layers\":[id]?";
  // Assumes the kinds are numbered 0 to kEffectKindCount - 1.
  for (int k = 0; k < doc::kEffectKindCount; ++k) {
    const auto kind = static_cast<EffectKind>(k);
    const std::string key(doc::effectKindKey(kind));
    out.push_back({"layer.layerStyle." + key, std::string(doc::effectKindDisplayName(kind)) + "…",
                   {"Layer", "Layer Style"},
                   "{" + target + ",\"index\":n? (edit that effect),\"new\":bool? (add another)," + kindKeys(kind) +
                       "} → {layers, index, effect}",
                   needActiveLayer, [kind](Engine& e, const Json& j) { return effectCommand(e, j, kind); }, "", true, {}});
  }
  out.push_back({"layer.layerStyle.blendingOptions", "Blending Options…", {"Layer", "Layer Style"},
                 "{" + target + ",\"blend\":mode?,\"opacity\":0..1?,\"fillOpacity\":0..1?,"
                 "\"knockout\":\"none\"|\"shallow\"|\"deep\"?,\"blendInterior\":bool?,\"blendClipped\":bool?,"
                 "\"transparencyShapes\":bool?,\"layerMaskHidesEffects\":bool?,\"vectorMaskHidesEffects\":bool?,"
                 "\"effectsEnabled\":bool?} → {layers}",
                 needActiveLayer, blendingOptions, "", true, {}});
  out.push_back({"layer.layerStyle.clear", "Clear Layer Style", {"Layer", "Layer Style"},
                 "{" + target + ",\"effect\":index? (one effect)} → {layers}", needActiveLayer, clearStyle, "", true, {}});
  out.push_back({"layer.layerStyle.replace", "Layer Style", {},
                 "{" + target + ",\"effects\":[{\"kind\":key,\"params\":object?,\"fx\":record?}],\"enabled\":bool?,"
                 "\"blending\":object? (the keys of layer.layerStyle.blendingOptions),"
                 "\"globalLight\":{\"angle\":deg?,\"altitude\":0..90?}?} → {layers, effects}",
                 needActiveLayer, replaceStyle, "", true, {}});
  out.push_back({"layer.layerStyle.copyLayerStyle", "Copy Layer Style", {"Layer", "Layer Style"},
                 "{\"layer\":id?} → {layer, effects}", needActiveLayer, copyStyle, "", true, {}});
  out.push_back({"layer.layerStyle.pasteLayerStyle", "Paste Layer Style", {"Layer", "Layer Style"},
                 "{" + target + "} → {layers}",
                 [](const Engine& e) -> Availability {
                   // Paste also needs a copied style, on top of the usual active-layer check.
                   if (auto a = needActiveLayer(e); !a) return a;
                   if (!e.styleClipboard) return unexpected(std::string("no layer style has been copied"));
                   return {};
                 },
                 pasteStyle, "", true, {}});
  out.push_back({"layer.layerStyle.hideAllEffects", "Hide All Effects", {"Layer", "Layer Style"}, "{} → {layers}",
                 needDocument, [](Engine& e, const Json& j) { return showAllEffects(e, j, false); }, "", true, {}});
  out.push_back({"layer.layerStyle.showAllEffects", "Show All Effects", {"Layer", "Layer Style"}, "{} → {layers}",
                 needDocument, [](Engine& e, const Json& j) { return showAllEffects(e, j, true); }, "", true, {}});
  out.push_back({"layer.layerStyle.globalLight", "Global Light…", {"Layer", "Layer Style"},
                 "{\"angle\":deg?,\"altitude\":0..90?} → {angle, altitude}", needDocument, globalLight, "", true, {}});
  out.push_back({"layer.layerStyle.scaleEffects", "Scale Effects…", {"Layer", "Layer Style"},
                 "{" + target + ",\"scale\":1..1000 (percent)} → {layers, scale}", needActiveLayer, scaleStyle, "", true,
                 {}});
  out.push_back({"layer.layerStyle.createLayer", "Create Layers", {"Layer", "Layer Style"},
                 "{\"layer\":id?} → {layer, created}", needActiveLayer, createLayers, "", true, {}});
  out.push_back({"layer.rasterize.layerStyle", "Layer Style", {"Layer", "Rasterize"}, "{\"layer\":id?} → {layer}",
                 needActiveLayer, rasterizeStyle, "", true, {}});
  out.push_back({"layer.layerStyle.transferEffects", "Move Effects", {},
                 "{\"from\":id?,\"to\":id,\"effect\":index?,\"copy\":bool?} → {from, to, copy}", needActiveLayer,
                 transferEffects, "", true, {}});
  out.push_back({"layer.setEffectsExpanded", "Expand Effects", {},
                 "{\"layer\":id?,\"expanded\":bool?,\"all\":bool?} → {layers, expanded}", needDocument,
                 setEffectsExpanded, "", false, {}});
  out.push_back({"layer.setEffectsVisible", "Show Effect", {},
                 "{\"layer\":id?,\"index\":n? (one effect; without it the whole style),\"visible\":bool?} → {layer, visible}",
                 needActiveLayer, setEffectsVisible, "", true, {}});
  out.push_back({"layer.layerStyle.defaultFor", "Layer Style Defaults", {}, "{\"kind\":key} → {kind, params, effect}",
                 always, defaultFor, "", false, {}});
  out.push_back({"layer.layerStyle.makeDefault", "Make Default", {},
                 "{\"kind\":key,\"params\":object?,\"reset\":bool?} → {kind, params}", always, makeDefault, "", false, {}});
  out.push_back({"layer.layerStyle.contours.list", "Contours", {}, "{} → {contours}", always, listContours, "", false, {}});
  out.push_back({"layer.layerStyle.contours.new", "New Contour", {},
                 "{\"name\":text,\"points\":list of [x,y] on 0..1,\"corners\":list of bool?} → {contour}", always, newContour, "",
                 false, {}});
  out.push_back({"layer.layerStyle.contours.delete", "Delete Contour", {}, "{\"name\":text} → {deleted}", always,
                 deleteContour, "", false, {}});
  out.push_back({"layer.layerStyle.contours.load", "Load Contours", {}, "{\"data\":text,\"replace\":bool?} → {loaded}",
                 always, loadContours, "", false, {}});
  out.push_back({"layer.layerStyle.contours.save", "Save Contours", {}, "{\"names\":[text]?} → {data, count}", always,
                 saveContours, "", false, {}});
}

}  // namespace tintwerk::engine

/*
 * Shared machinery for the command families. registerAllCommands builds the command table by
 * calling each family's register function in turn. The availability checks decide whether a
 * command can run now, based on whether there is an active document, an active layer, or history
 * to undo or redo. Params reads typed, range-checked values from a command's JSON: a missing or
 * null key gives an empty optional, and a value of the wrong type gives an InvalidParams error.
 * Readers are chained with TW_TRY, which returns the first error it meets. targetLayer and
 * targetLayers work out which layers a command acts on, and the describe functions build the JSON
 * that commands return.
 */
#include "commands/common.hpp"

#include <cmath>
#include <set>

#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/color/blend_mode.hpp"

namespace tintwerk::engine {

// Each family appends its specs to `out`, so the order of the table follows the order of these
// calls.
void registerAllCommands(std::vector<CommandSpec>& out) {
  registerDocumentCommands(out);
  registerLayerCommands(out);
  registerEditCommands(out);
  registerHistoryCommands(out);
  registerSessionCommands(out);
  registerMergeCommands(out);
  registerFileCommands(out);
  registerPaintCommands(out);
  registerSelectCommands(out);
  registerChannelCommands(out);
  registerClipboardCommands(out);
  registerAdjustCommands(out);
  registerColorCommands(out);
  registerFilterCommands(out);
  registerTransferCommands(out);
  registerEffectsCommands(out);
  registerPathCommands(out);
  registerTransformCommands(out);
  registerGuideCommands(out);
}

namespace cmd {

// A default-constructed Availability means the command is available, so this places no requirement
// at all.
Availability always(const Engine&) { return {}; }

Availability needDocument(const Engine& e) {
  if (!e.active()) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  return {};
}

// Checks only that the selection names an active id. It does not check that the layer still exists
// in the tree; targetLayer does that when the command runs.
Availability needActiveLayer(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (!od->selection.active) return unexpected(std::string("no active layer"));
  return {};
}

// An empty undo stack still counts as undoable while `history.cleared` is set.
Availability canUndo(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (od->history.undo.empty() && !od->history.cleared)
    return unexpected(std::string("nothing to undo"));
  return {};
}

Availability canRedo(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (od->history.redo.empty()) return unexpected(std::string("nothing to redo"));
  return {};
}

// --- parameters --------------------------------------------------------------------------

Expected<std::optional<std::string>, CommandError> Params::str(const char* key) const {
  // Through has(), a key holding JSON null reads as absent. Callers therefore apply their defaults
  // to null and missing keys alike.
  if (!has(key)) return std::optional<std::string>{};
  if (!j_[key].is_string()) return unexpected(error(strprintf("`%s` must be a string", key)));
  return std::optional<std::string>(j_[key].get<std::string>());
}

// Built on str(), so a missing key still gives an empty optional, and only text that is present is
// scanned for NUL.
Expected<std::optional<std::string>, CommandError> Params::path(const char* key) const {
  TW_TRY(s, str(key));
  if (s && s->find('\0') != std::string::npos)
    return unexpected(error(strprintf("`%s` must not contain a NUL character", key)));
  return s;
}

Expected<std::optional<bool>, CommandError> Params::boolean(const char* key) const {
  if (!has(key)) return std::optional<bool>{};
  if (!j_[key].is_boolean()) return unexpected(error(strprintf("`%s` must be true or false", key)));
  return std::optional<bool>(j_[key].get<bool>());
}

// Both bounds are inclusive, and NaN or infinity is always rejected. For example, with lo = 1 and
// hi = 29999, the values 1 and 29999 pass while 0.5 and 30000 fail.
Expected<std::optional<double>, CommandError> Params::number(const char* key, double lo,
                                                             double hi) const {
  if (!has(key)) return std::optional<double>{};
  const Json& v = j_[key];
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < lo ||
      v.get<double>() > hi)
    return unexpected(error("`" + std::string(key) + "` must be a number from " +
                            formatNumber(lo) + " to " + formatNumber(hi)));
  return std::optional<double>(v.get<double>());
}

Expected<std::optional<std::int64_t>, CommandError> Params::integer(const char* key,
                                                                   std::int64_t lo,
                                                                   std::int64_t hi) const {
  if (!has(key)) return std::optional<std::int64_t>{};
  const Json& v = j_[key];
  // Accepts JSON integers. It also accepts floats with no fractional part whose magnitude is below
  // 9e15, a range in which doubles hold whole numbers exactly, so the cast is exact. For example,
  // 12.0 gives 12, while 12.5 and 1e16 are refused.
  bool ok = v.is_number_integer() ||
            (v.is_number_float() && std::isfinite(v.get<double>()) &&
             v.get<double>() == std::floor(v.get<double>()) && std::fabs(v.get<double>()) < 9e15);
  // The 0 is only a placeholder: when `ok` is false, the check below returns the error before `n`
  // is used.
  std::int64_t n = ok ? (v.is_number_integer() ? v.get<std::int64_t>()
                                               : static_cast<std::int64_t>(v.get<double>()))
                      : 0;
  if (!ok || n < lo || n > hi)
    return unexpected(error(strprintf("`%s` must be a whole number from %lld to %lld", key,
                                      static_cast<long long>(lo), static_cast<long long>(hi))));
  return std::optional<std::int64_t>(n);
}

Expected<std::optional<std::uint64_t>, CommandError> Params::id(const char* key) const {
  if (!has(key)) return std::optional<std::uint64_t>{};
  const Json& v = j_[key];
  if (v.is_number_unsigned()) return std::optional<std::uint64_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
  return unexpected(error(strprintf("`%s` must be a layer id (a whole number)", key)));
}

Expected<std::optional<std::vector<std::uint64_t>>, CommandError> Params::ids(
    const char* key) const {
  if (!has(key)) return std::optional<std::vector<std::uint64_t>>{};
  const Json& v = j_[key];
  if (!v.is_array()) return unexpected(error(strprintf("`%s` must be a list of layer ids", key)));
  std::vector<std::uint64_t> out;
  // One bad element rejects the whole list. Duplicates are kept here; targetLayers removes them
  // later.
  for (const auto& x : v) {
    if (!x.is_number_integer() || x.get<std::int64_t>() < 0)
      return unexpected(error(strprintf("`%s` must be a list of layer ids", key)));
    out.push_back(x.get<std::uint64_t>());
  }
  return std::optional<std::vector<std::uint64_t>>(std::move(out));
}

Expected<std::optional<doc::RgbColor>, CommandError> Params::color(const char* key) const {
  if (!has(key)) return std::optional<doc::RgbColor>{};
  const Json& v = j_[key];
  auto bad = [&] {
    return unexpected(error(strprintf("`%s` must be a colour \"#rrggbb\" or [r, g, b] on 0..255", key)));
  };
  // The hex form must be exactly seven characters: "#" followed by two hex digits per channel, in
  // either case. For example, "#FF8000" gives 255, 128 and 0, which become 1.0, about 0.502 and
  // 0.0. The short form "#f80" fails the size check.
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.size() != 7 || s[0] != '#') return bad();
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
      int val = 0;
      for (int k = 0; k < 2; ++k) {
        const char c = s[1 + 2 * i + k];
        int d = (c >= '0' && c <= '9') ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return bad();
        val = val * 16 + d;
      }
      rgb[i] = val;
    }
    return std::optional<doc::RgbColor>(
        doc::RgbColor{rgb[0] / 255.f, rgb[1] / 255.f, rgb[2] / 255.f});
  }
  // The array form takes three numbers, fractions allowed, each in 0..255 inclusive, and divides
  // each by 255. For example, [255, 127.5, 0] gives 1.0, 0.5 and 0.0.
  if (v.is_array() && v.size() == 3) {
    float c[3];
    for (int i = 0; i < 3; ++i) {
      if (!v[i].is_number() || v[i].get<double>() < 0 || v[i].get<double>() > 255) return bad();
      c[i] = static_cast<float>(v[i].get<double>() / 255.0);
    }
    return std::optional<doc::RgbColor>(doc::RgbColor{c[0], c[1], c[2]});
  }
  return bad();
}

// A non-string value and an unknown name both end at the same error.
Expected<std::optional<color::BlendMode>, CommandError> Params::blend(const char* key) const {
  if (!has(key)) return std::optional<color::BlendMode>{};
  const Json& v = j_[key];
  if (v.is_string())
    if (auto m = color::blendModeFromName(v.get<std::string>()))
      return std::optional<color::BlendMode>(*m);
  return unexpected(error("unknown blend mode"));
}

// An absent key passes unchecked. A present value must match one entry exactly, and the match is
// case-sensitive.
Expected<std::optional<std::string>, CommandError> Params::choice(
    const char* key, const std::vector<std::string>& allowed) const {
  TW_TRY(s, str(key));
  if (!s) return s;
  for (const auto& a : allowed)
    if (a == *s) return s;
  return unexpected(error(strprintf("`%s` must be one of %s", key, join(allowed, ", ").c_str())));
}

// --- documents -----------------------------------------------------------------------------

Expected<OpenDocument*, CommandError> activeDocument(Engine& e) {
  OpenDocument* od = e.active();
  if (!od) return unexpected(CommandError::noDocument());
  return od;
}

// An explicit id takes priority and must resolve in the tree. Otherwise the active layer is used,
// and if its id no longer resolves, the error is kMsgTreeChanged rather than NoSuchLayer.
Expected<LayerId, CommandError> targetLayer(const OpenDocument& od, const Params& p,
                                            const char* key) {
  TW_TRY(id, p.id(key));
  if (id) {
    if (!doc::findLayer(od.doc(), *id)) return unexpected(CommandError::noSuchLayer(*id));
    return *id;
  }
  if (!od.selection.active) return unexpected(CommandError::failed("no active layer"));
  if (!doc::findLayer(od.doc(), *od.selection.active))
    return unexpected(CommandError::failed(doc::kMsgTreeChanged));
  return *od.selection.active;
}

Expected<std::vector<LayerId>, CommandError> targetLayers(const OpenDocument& od, const Params& p) {
  TW_TRY(list, p.ids("layers"));
  std::vector<LayerId> out;
  if (list) {
    // An empty list names nothing: refused rather than read as "the active layer" or as a
    // step that changes nothing.
    if (list->empty()) return unexpected(p.error("`layers` is empty: name at least one layer"));
    out = *list;
  } else if (p.has("layer")) {
    TW_TRY(one, targetLayer(od, p));
    out.push_back(one);
  } else if (!od.selection.selected.empty()) {
    out = od.selection.selected;
  } else if (od.selection.active) {
    out.push_back(*od.selection.active);
  } else {
    return unexpected(CommandError::failed("no active layer"));
  }
  // Every candidate is checked before duplicates are removed, and the first id that does not
  // resolve is the one reported.
  for (LayerId id : out)
    if (!doc::findLayer(od.doc(), id)) return unexpected(CommandError::noSuchLayer(id));
  // Keep the first mention of each id.
  std::vector<LayerId> unique;
  // Keeps the order of first appearance. For example, [5, 3, 5] becomes [5, 3].
  for (LayerId id : out)
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  return unique;
}

// Each channel goes through quantizeU8 and is printed as two lower-case hex digits.
std::string colorHex(const doc::RgbColor& c) {
  auto q = [](float v) { return static_cast<int>(raster::quantizeU8(v)); };
  return strprintf("#%02x%02x%02x", q(c.r), q(c.g), q(c.b));
}

// Optional keys are added only when they apply. "background" appears only on the document's
// background layer, and mask, effects, bounds, fill and smartFilters appear only when the layer
// has them. Child layers are described with withChildren set to true, so a group brings its whole
// subtree.
Json describeLayer(const doc::Document& d, const Layer& l, bool withChildren) {
  Json j;
  j["id"] = l.id;
  j["name"] = l.name;
  j["kind"] = doc::contentDisplayName(l.kind());
  j["visible"] = l.visible;
  j["blend"] = std::string(color::blendModeName(l.blend));
  j["opacity"] = l.opacity;
  j["fillOpacity"] = l.fill_opacity;
  j["clipped"] = l.clipped;
  j["locks"] = {{"transparency", l.locks.transparency},
                {"pixels", l.locks.pixels},
                {"position", l.locks.position},
                {"artboard", l.locks.artboard},
                {"all", l.locks.all}};
  j["label"] = doc::labelColorName(l.label);
  if (d.background && *d.background == l.id) j["background"] = true;
  if (l.link_group) j["linkGroup"] = *l.link_group;
  if (l.mask)
    j["mask"] = {{"enabled", l.mask->enabled},
                 {"linked", l.mask->linked},
                 {"density", l.mask->density},
                 {"feather", l.mask->feather}};
  if (!l.effects.empty()) {
    Json items = Json::array();
    for (const auto& it : l.effects.items) items.push_back(doc::effectItemToJson(it));
    j["effects"] = {{"enabled", l.effects.enabled}, {"expanded", l.effects.expanded}, {"items", std::move(items)}};
  }
  const raster::Rect b = doc::layerBounds(l);
  if (!b.empty()) j["bounds"] = {b.x0, b.y0, b.x1, b.y1};
  if (const auto* f = std::get_if<doc::FillContent>(&l.content)) {
    // Indexed by the numeric value of the fill kind, so this list must keep the order of that
    // enum.
    static const char* kKinds[] = {"color", "gradient", "pattern"};
    j["fill"] = {{"kind", kKinds[static_cast<int>(f->kind)]}, {"color", colorHex(f->color)}};
  }
  if (const auto* sc = std::get_if<doc::SmartContent>(&l.content); sc && !sc->smart_filters.empty())
    j["smartFilters"] = describeSmartFilters(*sc);
  if (const auto* g = l.group()) {
    j["expanded"] = g->expanded;
    if (withChildren) {
      Json children = Json::array();
      for (const auto& c : g->children) children.push_back(describeLayer(d, c, true));
      j["children"] = std::move(children);
    }
  }
  return j;
}

// Describes only the top-level layers, in `d.layers` order; each entry carries its full subtree
// through describeLayer's default.
Json describeLayerTree(const doc::Document& d) {
  Json out = Json::array();
  for (const auto& l : d.layers) out.push_back(describeLayer(d, l));
  return out;
}

// "activeLayer" is JSON null when nothing is active.
Json selectionJson(const LayerSelection& s) {
  return {{"activeLayer", s.active ? Json(*s.active) : Json(nullptr)},
          {"selectedLayers", s.selected}};
}

Json describeHistory(const OpenDocument& od) {
  return {{"states", od.history.rowNames()},
          {"current", od.history.currentRow()},
          {"label", od.history.currentName}};
}

// Collects every name in the tree, including nested layers, and returns the first "base N" not
// taken, counting up from 1. For example, if "Layer 1" and "Layer 3" exist, the result is "Layer
// 2", so gaps are filled first.
std::string nextLayerName(const doc::Document& d, const char* base) {
  std::set<std::string> names;
  doc::forEachLayer(d.layers, [&](const Layer& l, int) { names.insert(l.name); });
  for (int n = 1;; ++n) {
    std::string candidate = std::string(base) + " " + std::to_string(n);
    if (!names.count(candidate)) return candidate;
  }
}

// Uses layerFormat(true), whereas the opaque Background layer built in file.new uses
// layerFormat(false).
Layer newPixelLayer(const doc::Document& d, std::string name) {
  Layer l;
  l.name = std::move(name);
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  return l;
}

}  // namespace cmd
}  // namespace tintwerk::engine

// Painting: brush, pencil, eraser and mixer strokes, the current brush and its presets,
// painting symmetry and live strokes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/color/blend.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/engine/live_paint.hpp"
#include "tintwerk/engine/tip_library.hpp"
#include "tintwerk/paint/live_stroke.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;
using paint::BrushSettings;
using raster::Surface;

// The Eraser has no value of its own: it is a Brush (or Pencil) stroke with `erase` set.
enum class Tool { Brush, Pencil, Mixer };

// --- brush state (kept in the preferences so it survives restarts) ------------------------------

BrushSettings currentBrush(const Engine& e) {
  // The stored brush is merged onto a copy of the defaults and kept only if the whole merge
  // succeeds, so a damaged record yields the default brush rather than a half-applied one.
  BrushSettings b;
  auto j = e.preferences().get("lastBrush");
  if (j.ok() && j->is_object() && !j->empty()) {
    BrushSettings stored = b;
    if (paint::mergeJson(stored, Json(*j)).ok()) b = stored;
  }
  return b;
}

// The brush and the presets live in the preferences; a change is written at once where the
// session keeps its preferences in a file (the headless interface has no writer of its own).
Status storeBrush(Engine& e, const BrushSettings& b) {
  auto st = e.preferences().set("lastBrush", paint::toJson(b));
  // A failed save is ignored; only the status of setting the value in memory is returned.
  if (st.ok()) (void)e.savePreferences();
  return st;
}

Json pickerRecord(const Engine& e, const char* key) {
  // Picker records live under keys prefixed "brushPicker."; a missing or failed read gives a null
  // JSON value.
  auto j = e.preferences().get(std::string("brushPicker.") + key);
  return j.ok() ? Json(*j) : Json();
}

Status setPickerRecord(Engine& e, const char* key, const Json& v) {
  auto st = e.preferences().set(std::string("brushPicker.") + key, v);
  if (st.ok()) (void)e.savePreferences();
  return st;
}

Json presetList(const Engine& e) {
  Json out = Json::array();
  // Built-in presets come first, each given empty group and folder and no captures, followed by
  // the user presets in their stored order.
  for (const auto& p : paint::builtinToolPresets()) {
    Json brush = p.settings;
    out.push_back({{"name", p.name}, {"tool", p.tool}, {"brush", brush}, {"builtin", true},
                   {"group", ""}, {"folder", ""}, {"captures", Json::array()}});
  }
  Json user = pickerRecord(e, "presets");
  // A user record that is not an array is ignored.
  if (user.is_array())
    for (const auto& p : user) out.push_back(p);
  return out;
}

Json userPresets(const Engine& e) {
  Json user = pickerRecord(e, "presets");
  return user.is_array() ? user : Json::array();
}

std::optional<Json> findPreset(const Engine& e, const std::string& name) {
  // Built-ins are searched first, so a built-in wins over a user preset with the same name.
  for (const auto& p : presetList(e))
    if (p.value("name", "") == name) return p;
  return std::nullopt;
}

// --- live strokes ---------------------------------------------------------------------------------

struct MixerRun;
struct Prepared;

struct LiveState {
  std::uint64_t document = 0;
  std::uint64_t revision = 0;
  std::string command;
  // Compared with the final command's key (see `strokeKey`) so only an identical stroke is
  // committed from the live one.
  Json params;  // the stroke's parameters without points
  // Every point added live, kept as raw JSON and compared with the final command's `points`.
  Json points = Json::array();
  std::unique_ptr<paint::LiveStroke> stroke;
  std::string history;
  Json faded;
  LayerId layer = 0;
  std::uint64_t seed = 0;
  std::function<Surface*(Document&)> locate;
  // Grows with each added batch and is handed over and reset by `liveDisplay`.
  Rect undisplayed;  // damage the shell has not taken yet
  std::shared_ptr<MixerRun> mixer;  // Mixer Brush strokes: the reservoir the dabs use
  // What the stroke was prepared from: its options point into this record's document (the
  // selection that clips the stroke), so it lives as long as the stroke.
  std::shared_ptr<Prepared> prepared;
};
std::map<const Engine*, LiveState>& liveStrokes() {
  // One live stroke per engine; starting a new one replaces the old one.
  static std::map<const Engine*, LiveState> m;
  return m;
}

// --- stroke preparation -----------------------------------------------------------------------

struct Prepared {
  paint::StrokeSetup setup;
  paint::CompositeOptions options;
  // A private copy of the open document; `target` and the selection clip point into it, and it is
  // what gets committed.
  Document doc;
  Surface* target = nullptr;
  std::vector<paint::Sample> points;
  std::string history;
  // Stays null for pixel and filter-mask targets and the Quick Mask.
  Json faded;  // {kind, target} for masks and channels
  LayerId layer = 0;
  bool fill = false;
  // Finds the same target in another copy of the document (the live display).
  std::function<Surface*(Document&)> locate;
};

std::uint64_t freshSeed() {
  static std::uint64_t counter = 0;
  const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The function-local counter is shared by all engines and mixed with the clock time.
  return paint::strokeRandom(t, ++counter, 0x5eedull) * 18446744073709551616.0 > 0
             ? (t * 0x9e3779b97f4a7c15ull) ^ (++counter * 0xd1b54a32d192ed03ull)
             : t;
}

paint::Rgb rgbOf(const doc::RgbColor& c) { return {c.r, c.g, c.b}; }

Expected<std::vector<paint::Sample>, CommandError> readPoints(const Params& p, bool required) {
  const Json& j = p.json();
  // An absent or null `points` gives an empty list when points are optional, but an empty array is
  // an error either way.
  if (!j.contains("points") || j["points"].is_null()) {
    if (!required) return std::vector<paint::Sample>{};
    return unexpected(p.error("missing `points`"));
  }
  if (!j["points"].is_array()) return unexpected(p.error("`points` must be a list of [x, y, ...] points"));
  if (j["points"].empty()) return unexpected(p.error("`points` is empty"));
  std::vector<paint::Sample> out;
  out.reserve(j["points"].size());
  for (std::size_t i = 0; i < j["points"].size(); ++i) {
    // The point's index is passed to the parser along with the point.
    auto s = paint::sampleFromJson(j["points"][i], i);
    if (!s.ok()) return unexpected(p.error(s.error()));
    out.push_back(*s);
  }
  return out;
}

Expected<std::vector<paint::Symmetry>, CommandError> activeSymmetry(const Engine& e) {
  std::vector<paint::Symmetry> out;
  Json s = pickerRecord(e, "symmetry");
  // No record, or symmetry disabled, means no symmetry; an unrecognised mode name falls back to
  // Vertical.
  if (!s.is_object() || !s.value("enabled", false)) return out;
  paint::Symmetry sym;
  const std::string mode = s.value("mode", "vertical");
  sym.mode = mode == "horizontal" ? paint::SymmetryMode::Horizontal
             : mode == "dual"     ? paint::SymmetryMode::Dual
             : mode == "diagonal" ? paint::SymmetryMode::Diagonal
             : mode == "line"     ? paint::SymmetryMode::Line
                                  : paint::SymmetryMode::Vertical;
  sym.cx = s.value("cx", 0.0);
  sym.cy = s.value("cy", 0.0);
  sym.rotation = s.value("rotation", 0.0);
  out.push_back(sym);
  return out;
}

// Reads the parameters common to the stroke commands and finds the surface to paint.
// Held by pointer: the target and selection pointers point into its document.
Expected<std::unique_ptr<Prepared>, CommandError> prepare(Engine& e, OpenDocument& od, const Params& p,
                                                         Tool tool, bool needPoints) {
  const Json& j = p.json();
  auto held = std::make_unique<Prepared>();
  Prepared& pr = *held;
  TW_TRY(points, readPoints(p, needPoints));
  pr.points = std::move(points);

  // Brush: the current brush or a preset, then `brush`, then the top-level shortcuts.
  BrushSettings b = currentBrush(e);
  TW_TRY(preset, p.str("preset"));
  if (preset) {
    auto found = findPreset(e, *preset);
    if (!found) return unexpected(CommandError::failed("unknown brush preset `" + *preset + "`"));
    BrushSettings pb;
    if (auto st = paint::mergeJson(pb, (*found)["brush"]); !st.ok())
      return unexpected(CommandError::failed(st.error()));
    // `applyPreset` combines the preset with the current brush rather than replacing it outright.
    b = paint::applyPreset(b, pb);
  }
  if (p.has("brush")) {
    if (auto st = paint::mergeJson(b, j["brush"]); !st.ok()) return unexpected(p.error(st.error()));
  }
  TW_TRY(size, p.number("size", 0.5, 5000));
  TW_TRY(hardness, p.number("hardness", 0, 1));
  TW_TRY(opacity, p.number("opacity", 0, 1));
  std::optional<double> flow;
  if (tool != Tool::Mixer) {  // the Mixer Brush's `flow` is its own 0..100 setting
    TW_TRY(f, p.number("flow", 0, 1));
    flow = f;
  }
  TW_TRY(spacing, p.number("spacing", 0, 10));
  TW_TRY(smoothing, p.number("smoothing", 0, 1));
  TW_TRY(erase, p.boolean("erase"));
  TW_TRY(fill, p.boolean("fill"));
  TW_TRY(colorParam, p.color("color"));
  if (size) b.size = *size;
  if (hardness) b.hardness = *hardness;
  if (opacity) b.opacity = *opacity;
  if (flow) b.flow = *flow;
  // Spacing 0 is raised to 0.01 so dabs never sit on top of each other endlessly.
  if (spacing) b.spacing = std::max(*spacing, 0.01);
  if (smoothing) {
    b.smoothing.amount = *smoothing;
    // Smoothing is switched on exactly when its amount is above 0.
    b.smoothing.enabled = *smoothing > 0;
  }
  if (erase) b.erase = *erase;
  double zoom = 1;
  if (p.has("zoom")) {
    if (!j["zoom"].is_number() || !(j["zoom"].get<double>() > 0) || !std::isfinite(j["zoom"].get<double>()))
      return unexpected(p.error("`zoom` must be a positive number"));
    zoom = j["zoom"].get<double>();
  }
  bool clear = false;
  if (p.has("mode")) {
    const std::string m = j["mode"].is_string() ? j["mode"].get<std::string>() : std::string();
    auto bm = color::blendModeFromName(m);
    // `clear` is not a blend mode: it turns the stroke into erasing below; `behind` is accepted
    // only for the Pencil.
    if (m == "clear") {
      clear = true;
    } else if (m == "behind" && tool == Tool::Pencil) {
      b.behind = true;
    } else if (bm && *bm != color::BlendMode::PassThrough) {
      b.mode = *bm;
    } else {
      return unexpected(p.error(tool == Tool::Pencil
                                    ? "unknown `mode` \"" + m + "\": use a blend mode, `clear` or `behind`"
                                    : "unknown `mode` \"" + m + "\": use a blend mode or `clear`"));
    }
  }
  std::optional<std::uint64_t> seedParam;
  if (p.has("seed")) {
    const Json& s = j["seed"];
    // Accepts unsigned JSON numbers or signed ones that are not negative, so -1 is rejected before
    // the unsigned read.
    if (!(s.is_number_unsigned() || (s.is_number_integer() && s.get<std::int64_t>() >= 0)))
      return unexpected(p.error("`seed` must be an unsigned 64-bit integer"));
    seedParam = s.get<std::uint64_t>();
  }
  pr.fill = fill.value_or(false);
  if (pr.fill) {
    // A filled shape needs at least three points to enclose an area, and cannot erase.
    if (pr.points.size() < 3) return unexpected(p.error("fill needs at least three points"));
    if (b.erase) return unexpected(p.error("fill doesn't work with the Eraser"));
    if (clear) return unexpected(p.error("fill can't be combined with the `clear` mode"));
  }

  // Pencil: aliased tip, optional block and auto-erase.
  if (tool == Tool::Pencil) {
    b.aliased = true;
    TW_TRY(block, p.boolean("block"));
    // The block size shrinks as zoom grows: at zoom 2 a block is 8 canvas pixels, so it stays 16
    // screen pixels.
    if (block.value_or(false)) pr.setup.block = 16.0 / zoom;
  }

  // Target surface.
  pr.doc = od.doc();
  Document& d = pr.doc;
  std::string targetKind = "pixels";
  std::optional<std::size_t> channel;
  if (p.has("target")) {
    const Json& t = j["target"];
    if (t.is_string() &&
        (t == "pixels" || t == "mask" || t == "filterMask" || t == "quickMask")) {
      targetKind = t.get<std::string>();
    } else if (t.is_object() && t.contains("channel") && t["channel"].is_number_integer() &&
               t["channel"].get<std::int64_t>() >= 0) {
      targetKind = "channel";
      channel = t["channel"].get<std::size_t>();
    } else {
      return unexpected(p.error("`target` must be \"pixels\", \"mask\", \"filterMask\", \"quickMask\" or {\"channel\": index}"));
    }
  }
  bool lockTransparency = false;
  if (targetKind == "quickMask") {
    if (!d.quick_mask) return unexpected(CommandError::failed("Quick Mask mode is off"));
    // With no selection in Quick Mask mode, an all-selected mask is created to paint into.
    if (!d.selection) {
      const float all = 1.f;
      d.selection = Surface::withDefault(raster::PixelFormat::mask8(), std::span<const float>(&all, 1));
    }
    pr.target = &*d.selection;
    pr.faded = Json();  // the selection is not a fadeable target
    // The lambda keeps a copy of that selection so a display copy without one gets the same
    // starting mask.
    pr.locate = [sel = *d.selection](Document& dd) -> Surface* {
      if (!dd.selection) dd.selection = sel;
      return &*dd.selection;
    };
  } else if (targetKind == "channel") {
    if (*channel >= d.channels.size())
      return unexpected(CommandError::failed(strprintf("no channel %zu", *channel)));
    pr.target = &d.channels[*channel].surface;
    pr.faded = {{"kind", "channel"}, {"target", *channel}};
    // Each `locate` finds the same target in another copy of the document and gives null when it
    // is gone there.
    pr.locate = [i = *channel](Document& dd) -> Surface* {
      return i < dd.channels.size() ? &dd.channels[i].surface : nullptr;
    };
  } else {
    TW_TRY(id, targetLayer(od, p));
    doc::Layer* layer = doc::findLayer(d, id);
    if (!layer) return unexpected(CommandError::noSuchLayer(id));
    pr.layer = id;
    if (targetKind == "mask") {
      if (!layer->mask) return unexpected(CommandError::failed("the layer has no layer mask"));
      pr.target = &layer->mask->surface;
      pr.faded = {{"kind", "mask"}, {"target", id}};
      pr.locate = [id](Document& dd) -> Surface* {
        doc::Layer* l = doc::findLayer(dd, id);
        return l && l->mask ? &l->mask->surface : nullptr;
      };
    } else if (targetKind == "filterMask") {
      auto* smart = std::get_if<doc::SmartContent>(&layer->content);
      if (!smart || !smart->filter_mask) return unexpected(CommandError::failed("the layer has no filter mask"));
      pr.target = &smart->filter_mask->surface;
      pr.locate = [id](Document& dd) -> Surface* {
        doc::Layer* l = doc::findLayer(dd, id);
        auto* sc = l ? std::get_if<doc::SmartContent>(&l->content) : nullptr;
        return sc && sc->filter_mask ? &sc->filter_mask->surface : nullptr;
      };
    } else {
      if (!layer->raster()) return unexpected(CommandError::failed("active layer is not a pixel layer"));
      // Pixel and full locks refuse the stroke; a transparency lock is passed on to the compositor
      // instead.
      if (layer->locks.pixels || layer->locks.all)
        return unexpected(CommandError::failed("the layer's pixels are locked"));
      lockTransparency = layer->locks.transparency;
      pr.target = &layer->raster()->surface;
      pr.locate = [id](Document& dd) -> Surface* {
        doc::Layer* l = doc::findLayer(dd, id);
        return l && l->raster() ? &l->raster()->surface : nullptr;
      };
    }
  }
  const raster::PixelFormat fmt = pr.target->format();
  // Four colour channels only mix as Normal (see `blendPixel`), so other modes are refused up
  // front.
  if (fmt.colorChannels() == 4 && b.mode != color::BlendMode::Normal)
    return unexpected(CommandError::failed("this blend mode can't paint in a CMYK document"));

  // Colours.
  paint::Rgb color = b.color ? *b.color : rgbOf(e.foreground);
  if (colorParam) color = rgbOf(*colorParam);
  const paint::Rgb background = b.background ? *b.background : rgbOf(e.background);
  if (tool == Tool::Pencil) {
    TW_TRY(autoErase, p.boolean("autoErase"));
    // Auto Erase: a stroke starting on the foreground colour paints the background colour.
    if (autoErase.value_or(false) && !pr.points.empty() && fmt.channels() >= 3) {
      const auto& s0 = pr.points.front();
      float px[raster::kMaxChannels], rgba[4];
      pr.target->readPixel(static_cast<std::int32_t>(std::floor(s0.x)),
                           static_cast<std::int32_t>(std::floor(s0.y)), px);
      raster::toRgba(fmt, px, rgba);
      // Colours are compared at 8 bits: 0.5 becomes lround(127.5) = 128, so tiny float differences
      // still count as equal.
      auto q = [](float v) { return std::lround(std::clamp(v, 0.f, 1.f) * 255.f); };
      // Without an alpha channel the pixel counts as opaque; otherwise more than half alpha is
      // required.
      const bool opaque = !fmt.alpha || rgba[3] > 0.5f;
      if (opaque && q(rgba[0]) == q(color.r) && q(rgba[1]) == q(color.g) && q(rgba[2]) == q(color.b))
        color = background;
    }
  }

  pr.setup.brush = b;
  pr.setup.color = color;
  pr.setup.background = background;
  // The seed comes from the parameter first, then the brush's own seed, and only otherwise a fresh
  // one.
  pr.setup.seed = seedParam ? *seedParam : b.seed ? *b.seed : freshSeed();
  pr.setup.zoom = zoom;
  pr.setup.clip = d.canvas();
  if (b.texture.enabled && !b.texture.pattern.empty()) {
    const doc::Pattern* pat = nullptr;
    // If several patterns share the id, the last one wins.
    for (const auto& pt : d.patterns)
      if (pt.id == b.texture.pattern) pat = &pt;
    if (!pat) return unexpected(CommandError::failed("unknown texture pattern `" + b.texture.pattern + "`"));
    auto tp = std::make_shared<paint::TexturePattern>();
    // Pattern sides are capped at 4096 and converted to grey; a zero-sized pattern leaves the
    // stroke without texture instead of failing.
    tp->width = static_cast<int>(std::min<std::uint32_t>(pat->width, 4096));
    tp->height = static_cast<int>(std::min<std::uint32_t>(pat->height, 4096));
    if (tp->width > 0 && tp->height > 0) {
      const auto rgba = pat->pixels.readRegionRgba(Rect::xywh(0, 0, tp->width, tp->height));
      tp->v.resize(static_cast<std::size_t>(tp->width) * tp->height);
      for (std::size_t i = 0; i < tp->v.size(); ++i) tp->v[i] = raster::rgbToGray(&rgba[i * 4]);
      pr.setup.pattern = tp;
    }
  }
  // Sampled and stored tips come from the tip library; without an id the round tip stands in.
  if (b.tip != paint::TipKind::Round && !b.tipId.empty()) {
    auto tip = sampledTip(b.tipId);
    if (!tip.ok()) return unexpected(CommandError::failed(tip.error()));
    pr.setup.tip = *tip;
  }
  // Mixer strokes never get painting symmetry.
  if (tool != Tool::Mixer) {
    TW_TRY(sym, activeSymmetry(e));
    pr.setup.symmetry = std::move(sym);
  }

  pr.options.mode = b.mode;
  pr.options.erase = b.erase || clear;
  pr.options.behind = b.behind;
  pr.options.opacity = static_cast<float>(b.opacity);
  // The Quick Mask target is the selection itself, so it is not also clipped by it.
  pr.options.selection = (targetKind == "quickMask" || !d.selection) ? nullptr : &*d.selection;
  pr.options.lockTransparency = lockTransparency;
  pr.options.color = color;
  pr.options.background = background;
  // Float documents may paint beyond 0..1.
  pr.options.limit = d.depth == raster::SampleType::F32 ? color::kUnboundedLimit : color::kBoundedLimit;
  // The history name: Mixer first, then any erasing (including `clear`), then Pencil, else Brush.
  pr.history = tool == Tool::Mixer ? "Mixer Brush"
               : pr.options.erase ? "Eraser"
               : tool == Tool::Pencil ? "Pencil"
                                      : "Brush Tool";
  return held;
}

Json rectJson(const Rect& r) {
  if (r.empty()) return Json();
  return Json{{"x", r.x0}, {"y", r.y0}, {"width", r.width()}, {"height", r.height()}};
}

// The parameters that define a stroke besides its points (live strokes must match them).
Json strokeKey(const Json& j) {
  // `points` and `coalesce` are removed so a live stroke begun without points can still match the
  // final command; a non-object yields an empty key.
  Json k = j.is_object() ? j : Json::object();
  k.erase("points");
  k.erase("coalesce");
  return k;
}

CommandResult finishCommit(Engine& e, OpenDocument& od, Prepared& pr, Surface result, const Rect& damage,
                           std::uint64_t dabs, bool fromLive) {
  *pr.target = std::move(result);
  const std::string name = pr.history;
  e.commit(od, name, std::move(pr.doc));
  Json out{{"damage", rectJson(damage)}, {"dabs", dabs}, {"seed", pr.setup.seed}};
  if (fromLive) out["fromLive"] = true;
  if (!pr.faded.is_null()) out["faded"] = pr.faded;
  return out;
}

CommandResult strokeCommand(Engine& e, const Json& j, const char* id, Tool tool) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  // Preparation runs first even when a live stroke is used, so the command's parameters are
  // validated the same way either way.
  TW_TRY(prp, prepare(e, *od, p, tool, true));
  Prepared& pr = *prp;

  // A live stroke of the same parameters and points is committed as it stands.
  auto& lives = liveStrokes();
  auto it = lives.find(&e);
  if (it != lives.end()) {
    // The live state is taken out of the map whether or not it matches, so any stroke command ends
    // the live stroke.
    LiveState ls = std::move(it->second);
    lives.erase(it);
    // Session, revision, command, parameter key and the full point list must all match; otherwise
    // the stroke is painted again from scratch.
    if (ls.document == od->sessionId && ls.revision == od->revision && ls.command == id &&
        ls.params == strokeKey(j) && ls.points == j["points"] && ls.stroke) {
      Surface result = ls.stroke->commit();
      if (!ls.stroke->stroke().status().ok())
        return unexpected(CommandError::failed(ls.stroke->stroke().status().error()));
      const Rect dmg = ls.stroke->damage().intersect(od->doc().canvas());
      // The live stroke's seed is reported, since its dabs were painted with it.
      pr.setup.seed = ls.seed;
      return finishCommit(e, *od, pr, std::move(result), dmg, ls.stroke->stroke().dabCount(), true);
    }
  }
  auto r = paint::paintStroke(pr.setup, *pr.target, pr.options, pr.points, pr.fill);
  if (!r.ok()) return unexpected(CommandError::failed(r.error()));
  return finishCommit(e, *od, pr, std::move(r->surface), r->damage, r->dabs, false);
}

// --- mixer brush ----------------------------------------------------------------------------------

struct MixerState {
  paint::Rgb reservoir{0, 0, 0};
  // The reservoir's fill level, kept in 0..1; 0 is a clean brush.
  double amount = 0;  // 0: clean
  paint::Rgb pickup{0, 0, 0};
  // Set once any dab has picked up colour from a pixel with some alpha.
  bool sampledOver = false;
  paint::Rgb color{0, 0, 0};  // the load colour
};

// Colours travel as 0..255 per channel; `rgbFrom` clamps back and divides, and falls back when the
// value is not three numbers.
Json rgbJson(const paint::Rgb& c) { return Json::array({c.r * 255.0, c.g * 255.0, c.b * 255.0}); }
paint::Rgb rgbFrom(const Json& j, paint::Rgb fallback) {
  if (!j.is_array() || j.size() != 3) return fallback;
  for (const auto& v : j)
    if (!v.is_number()) return fallback;
  return {static_cast<float>(std::clamp(j[0].get<double>(), 0.0, 255.0) / 255.0),
          static_cast<float>(std::clamp(j[1].get<double>(), 0.0, 255.0) / 255.0),
          static_cast<float>(std::clamp(j[2].get<double>(), 0.0, 255.0) / 255.0)};
}

Json mixerJson(const MixerState& m) {
  // The `spatial` entry is always written as null.
  return Json{{"reservoir", rgbJson(m.reservoir)}, {"amount", m.amount}, {"pickup", rgbJson(m.pickup)},
              {"sampledOver", m.sampledOver}, {"spatial", Json()}, {"color", rgbJson(m.color)}};
}

Expected<MixerState, std::string> mixerFrom(const Json& j) {
  if (!j.is_object()) return unexpected(std::string("`mixerState` must be an object"));
  MixerState m;
  m.reservoir = rgbFrom(j.value("reservoir", Json()), m.reservoir);
  if (j.contains("amount") && j["amount"].is_number()) m.amount = std::clamp(j["amount"].get<double>(), 0.0, 1.0);
  m.pickup = rgbFrom(j.value("pickup", Json()), m.pickup);
  if (j.contains("sampledOver") && j["sampledOver"].is_boolean()) m.sampledOver = j["sampledOver"].get<bool>();
  m.color = rgbFrom(j.value("color", Json()), m.color);
  // A non-null `spatial` is checked for 4096 entries but not kept in the state.
  if (j.contains("spatial") && !j["spatial"].is_null()) {
    if (!j["spatial"].is_array() || j["spatial"].size() != 4096)
      return unexpected(std::string("`mixerState.spatial` must hold 4096 colours"));
  }
  return m;
}

MixerState storedMixer(const Engine& e) {
  // A missing or invalid record gives the default clean state.
  Json j = pickerRecord(e, "mixerState");
  if (j.is_object()) {
    auto m = mixerFrom(j);
    if (m.ok()) return *m;
  }
  return {};
}

// Average straight colour of a square of `side` pixels centred on (x, y).
paint::Rgb sampleAverage(const Surface& s, double x, double y, int side, float* alphaOut = nullptr) {
  const int half = side / 2;
  // The square starts `side / 2` pixels left of and above the floored point: side 3 at x 10.7
  // covers columns 9 to 11; side 1 is the single pixel.
  const std::int32_t cx = static_cast<std::int32_t>(std::floor(x)), cy = static_cast<std::int32_t>(std::floor(y));
  const Rect r{cx - half, cy - half, cx - half + side, cy - half + side};
  const auto rgba = s.readRegionRgba(r);
  double acc[3] = {0, 0, 0}, wsum = 0;
  for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
    const double a = rgba[i * 4 + 3];
    // Colours are weighted by alpha so transparent pixels add nothing; `alphaOut` gets the mean
    // alpha over every pixel of the square.
    for (int c = 0; c < 3; ++c) acc[c] += rgba[i * 4 + c] * a;
    wsum += a;
  }
  if (alphaOut) *alphaOut = static_cast<float>(wsum / std::max<double>(1, static_cast<double>(rgba.size() / 4)));
  // A fully transparent square reads as white.
  if (wsum <= 0) return {1, 1, 1};
  return {static_cast<float>(acc[0] / wsum), static_cast<float>(acc[1] / wsum), static_cast<float>(acc[2] / wsum)};
}

// The visible image (all layers), rendered in 64 × 64 blocks as dabs reach them.
class CompositeSampler {
 public:
  explicit CompositeSampler(const Document& d) : doc_(d) {}
  // Straight colour and alpha at a pixel.
  paint::Rgb at(double x, double y, float* alpha) {
    // Far-off or non-finite coordinates read as transparent white without rendering.
    if (!(std::fabs(x) < 1e9) || !(std::fabs(y) < 1e9)) {
      *alpha = 0;
      return {1, 1, 1};
    }
    const std::int32_t px = static_cast<std::int32_t>(std::floor(x)), py = static_cast<std::int32_t>(std::floor(y));
    // The shift is a floor division by 64, so −1 lands in block −1, not block 0.
    const std::int32_t bx = px >> 6, by = py >> 6;
    // The whole cache is dropped once it holds 256 blocks, capping it at 256 blocks of 64 × 64
    // pixels.
    if (blocks_.size() >= 256) blocks_.clear();  // bounded memory on long strokes
    const std::uint64_t k = (std::uint64_t(std::uint32_t(bx)) << 32) | std::uint32_t(by);
    auto it = blocks_.find(k);
    if (it == blocks_.end())
      it = blocks_.emplace(k, compose::renderRegion(doc_, Rect::xywh(bx * 64, by * 64, 64, 64))).first;
    const compose::CompositeBuffer& b = it->second;
    if (b.rgba.empty() || px < b.rect.x0 || py < b.rect.y0 || px >= b.rect.x1 || py >= b.rect.y1) {
      *alpha = 0;
      return {1, 1, 1};
    }
    const float* c = b.pixel(px, py);
    *alpha = c[3];
    if (c[3] <= 0.f) return {1, 1, 1};
    return {c[0], c[1], c[2]};
  }

 private:
  // A reference: the document passed in must outlive the sampler.
  const Document& doc_;
  std::map<std::uint64_t, compose::CompositeBuffer> blocks_;
};

// One Mixer Brush stroke: its settings, the reservoir as the dabs change it and the canvas it
// picks colour up from. Held on the heap so a live stroke's dab hook can point at it.
struct MixerRun {
  std::unique_ptr<Prepared> pr;
  paint::MixerSettings ms;
  MixerState state;
  Surface source;
  std::unique_ptr<CompositeSampler> visible;
  // Keys of the distinct tiles the stroke's dabs have reached, in the same packing as the
  // sampler's blocks.
  std::vector<std::uint64_t> tiles;

  // The per-dab hook: it bounds the stroke, chooses the dab's colour and flow from the reservoir
  // and the canvas under it, and updates the reservoir for the next dab.
  Status dab(paint::Dab& d) {
    if (d.index >= 250000) return unexpected(std::string("stroke exceeds 250000 dabs; start another stroke"));
    // The footprint side is computed from the rounded-up radius: radius 10.2 gives a side of 23
    // and 529 pixels.
    const double side = 2 * std::ceil(d.radius) + 1;
    if (side * side > 4194304.0) return unexpected(std::string("Mixer Brush footprint exceeds 4194304 pixels"));
    const std::int32_t tx0 = raster::tileOf(static_cast<std::int32_t>(std::floor(d.x - d.radius)));
    const std::int32_t tx1 = raster::tileOf(static_cast<std::int32_t>(std::floor(d.x + d.radius)));
    const std::int32_t ty0 = raster::tileOf(static_cast<std::int32_t>(std::floor(d.y - d.radius)));
    const std::int32_t ty1 = raster::tileOf(static_cast<std::int32_t>(std::floor(d.y + d.radius)));
    for (std::int32_t ty = ty0; ty <= ty1; ++ty)
      for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
        const std::uint64_t k = (std::uint64_t(std::uint32_t(tx)) << 32) | std::uint32_t(ty);
        // A linear search keeps the list duplicate-free; the stroke fails once it spans more than
        // 256 distinct tiles.
        if (std::find(tiles.begin(), tiles.end(), k) == tiles.end()) tiles.push_back(k);
      }
    if (tiles.size() > 256) return unexpected(std::string("Mixer Brush stroke working set exceeds 256 tiles"));
    const double wetF = ms.wet / 100, loadF = ms.load / 100, mixF = ms.mix / 100, flowF = ms.flow / 100;
    // Canvas colour under the dab, picked up by wetness; the reservoir drains toward it.
    float alpha = 0;
    // With Sample All Layers the dab picks up what is seen, not just the target's pixels.
    const paint::Rgb canvas =
        ms.sampleAllLayers ? visible->at(d.x, d.y, &alpha) : sampleAverage(source, d.x, d.y, 1, &alpha);
    // How much canvas colour the dab takes: wet 50, mix 100 and an opaque canvas give 0.5, so the
    // colour lies halfway between reservoir and canvas.
    const double pick = wetF * alpha * mixF;
    auto lerp = [](float a, float b, double t) { return static_cast<float>(a + (b - a) * t); };
    paint::Rgb c{lerp(state.reservoir.r, canvas.r, pick), lerp(state.reservoir.g, canvas.g, pick),
                 lerp(state.reservoir.b, canvas.b, pick)};
    d.color = c;
    // A loaded brush paints with flow × max(amount, 1 − wet); a clean one only with 1 − wet, so a
    // clean brush at wet 100 lays nothing.
    d.flow *= flowF * (state.amount > 0 ? std::max(state.amount, 1 - wetF) : (1 - wetF));
    state.pickup = canvas;
    state.sampledOver = state.sampledOver || alpha > 0;
    // The reservoir itself drifts toward the canvas by 5% of wetness × alpha per dab.
    const double drift = wetF * alpha * 0.05;
    state.reservoir = {lerp(state.reservoir.r, canvas.r, drift), lerp(state.reservoir.g, canvas.g, drift),
                       lerp(state.reservoir.b, canvas.b, drift)};
    // The load drains 0.002 × (1 − load) per dab: at load 0 a full reservoir empties after 500
    // dabs, at load 100 it never drains.
    state.amount = std::max(0.0, state.amount - 0.002 * (1 - loadF));
    return {};
  }

  // After the stroke: clean or reload as the settings say, and remember the reservoir.
  Json finishState(Engine& e) {
    // Cleaning wins over reloading when both are set; the state is stored and also returned.
    if (ms.cleanAfterStroke) state.amount = 0;
    if (ms.loadAfterStroke && !ms.cleanAfterStroke) {
      state.reservoir = state.color;
      state.amount = 1;
    }
    (void)setPickerRecord(e, "mixerState", mixerJson(state));
    return mixerJson(state);
  }
};

Expected<std::unique_ptr<MixerRun>, CommandError> prepareMixer(Engine& e, OpenDocument& od, const Params& p,
                                                               bool needPoints) {
  const Json& j = p.json();
  TW_TRY(prp, prepare(e, od, p, Tool::Mixer, needPoints));
  auto run = std::make_unique<MixerRun>();
  run->pr = std::move(prp);
  Prepared& pr = *run->pr;
  paint::MixerSettings& ms = run->ms;
  ms = pr.setup.brush.mixer;
  TW_TRY(wet, p.number("wet", 0, 100));
  TW_TRY(load, p.number("load", 0, 100));
  TW_TRY(mix, p.number("mix", 0, 100));
  // This `flow` is the mixer's 0..100 setting, read here because `prepare` skips it for the Mixer.
  TW_TRY(mflow, p.number("flow", 0, 100));
  TW_TRY(sampleAll, p.boolean("sampleAllLayers"));
  TW_TRY(cleanAfter, p.boolean("cleanAfterStroke"));
  TW_TRY(loadAfter, p.boolean("loadAfterStroke"));
  if (wet) ms.wet = *wet;
  if (load) ms.load = *load;
  if (mix) ms.mix = *mix;
  if (mflow) ms.flow = *mflow;
  if (sampleAll) ms.sampleAllLayers = *sampleAll;
  if (cleanAfter) ms.cleanAfterStroke = *cleanAfter;
  if (loadAfter) ms.loadAfterStroke = *loadAfter;
  // `flow` here is the mixer's 0..100 flow, not the brush flow.
  pr.setup.brush.flow = currentBrush(e).flow;
  // The stored state is used unless the request supplies its own `mixerState`.
  run->state = storedMixer(e);
  if (p.has("mixerState")) {
    auto m = mixerFrom(j["mixerState"]);
    if (!m.ok()) return unexpected(p.error(m.error()));
    run->state = *m;
  }
  // An empty reservoir with load above 0 is filled with the stroke colour at the start of the
  // stroke.
  if (run->state.amount <= 0 && ms.load > 0) {
    run->state.reservoir = run->state.color = pr.setup.color;
    run->state.amount = 1;
  }
  // A snapshot of the target before painting, so dabs sample the old pixels, not the ones the
  // stroke just laid.
  run->source = *pr.target;
  // The document as it was before the stroke (the prepared copy changes only at the commit).
  run->visible = std::make_unique<CompositeSampler>(od.doc());
  MixerRun* self = run.get();
  // The hook holds a raw pointer, so the run must outlive the stroke; live strokes keep it through
  // `LiveState::mixer`.
  pr.setup.dabHook = [self](paint::Dab& d) { return self->dab(d); };
  return run;
}

CommandResult mixerBrush(Engine& e, const Json& j) {
  Params p("paint.mixerBrush", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(run, prepareMixer(e, *od, p, true));
  Prepared& pr = *run->pr;
  // A live stroke of the same parameters and points is committed as it stands, with the
  // reservoir its dabs left.
  auto& lives = liveStrokes();
  auto it = lives.find(&e);
  if (it != lives.end()) {
    LiveState ls = std::move(it->second);
    lives.erase(it);
    if (ls.document == od->sessionId && ls.revision == od->revision && ls.command == "paint.mixerBrush" &&
        ls.params == strokeKey(j) && ls.points == j["points"] && ls.stroke && ls.mixer) {
      Surface result = ls.stroke->commit();
      if (!ls.stroke->stroke().status().ok())
        return unexpected(CommandError::failed(ls.stroke->stroke().status().error()));
      const Rect dmg = ls.stroke->damage().intersect(od->doc().canvas());
      pr.setup.seed = ls.seed;
      // The reservoir comes from the live run, whose dabs were already painted.
      const Json state = ls.mixer->finishState(e);
      TW_TRY(res, finishCommit(e, *od, pr, std::move(result), dmg, ls.stroke->stroke().dabCount(), true));
      res["mixerState"] = state;
      return res;
    }
  }
  // Mixer strokes are never filled shapes.
  auto r = paint::paintStroke(pr.setup, *pr.target, pr.options, pr.points, false);
  if (!r.ok()) return unexpected(CommandError::failed(r.error()));
  // The reservoir is finished and stored before the commit.
  const Json state = run->finishState(e);
  TW_TRY(res, finishCommit(e, *od, pr, std::move(r->surface), r->damage, r->dabs, false));
  res["mixerState"] = state;
  return res;
}

CommandResult mixerLoad(Engine& e, const Json& j) {
  Params p("brush.mixer.load", j);
  TW_TRY(c, p.color("color"));
  MixerState m = storedMixer(e);
  // Loading sets both the load colour and the reservoir, fills the brush and clears the picked-up
  // flag.
  m.color = m.reservoir = c ? rgbOf(*c) : rgbOf(e.foreground);
  m.amount = 1;
  m.sampledOver = false;
  if (auto st = setPickerRecord(e, "mixerState", mixerJson(m)); !st.ok())
    return unexpected(CommandError::failed(st.error()));
  return Json{{"mixerState", mixerJson(m)}};
}

CommandResult mixerClean(Engine& e, const Json&) {
  MixerState m = storedMixer(e);
  // Cleaning only empties the reservoir; its colour stays as it was.
  m.amount = 0;
  m.sampledOver = false;
  (void)setPickerRecord(e, "mixerState", mixerJson(m));
  return Json{{"mixerState", mixerJson(m)}};
}

Expected<const Surface*, CommandError> sampleSurface(Engine& e) {
  TW_TRY(od, activeDocument(e));
  const auto& sel = od->selection;
  if (!sel.active) return unexpected(CommandError::failed("no active layer"));
  const doc::Layer* l = doc::findLayer(od->doc(), *sel.active);
  if (!l || !l->raster()) return unexpected(CommandError::failed("active layer is not a pixel layer"));
  // A pointer into the open document's active layer, not into a copy.
  return &l->raster()->surface;
}

CommandResult mixerSample(Engine& e, const Json& j) {
  Params p("brush.mixer.sample", j);
  // Points are required, so `n` below is never zero.
  TW_TRY(pts, readPoints(p, true));
  TW_TRY(s, sampleSurface(e));
  double acc[3] = {0, 0, 0};
  for (const auto& pt : pts) {
    // Each point samples one pixel; a transparent pixel counts as white in the average.
    const paint::Rgb c = sampleAverage(*s, pt.x, pt.y, 1);
    acc[0] += c.r, acc[1] += c.g, acc[2] += c.b;
  }
  MixerState m = storedMixer(e);
  const double n = static_cast<double>(pts.size());
  m.reservoir = m.color = {static_cast<float>(acc[0] / n), static_cast<float>(acc[1] / n), static_cast<float>(acc[2] / n)};
  m.amount = 1;
  m.sampledOver = true;
  (void)setPickerRecord(e, "mixerState", mixerJson(m));
  return Json{{"mixerState", mixerJson(m)}};
}

CommandResult paintMixerLoad(Engine& e, const Json& j) {
  Params p("paint.mixerLoad", j);
  TW_TRY(x, p.number("x", -1e9, 1e9));
  TW_TRY(y, p.number("y", -1e9, 1e9));
  if (!x || !y) return unexpected(p.error("`x` and `y` are required"));
  int side = 1;
  if (p.has("sampleSize")) {
    const Json& s = j["sampleSize"];
    // Only these square sizes are accepted; `"point"` means 1.
    const std::vector<int> ok = {1, 3, 5, 11, 31, 51, 101};
    if (s.is_string() && s == "point") {
      side = 1;
    } else if (s.is_number_integer() && std::find(ok.begin(), ok.end(), s.get<int>()) != ok.end()) {
      side = s.get<int>();
    } else {
      return unexpected(p.error("`sampleSize` must be \"point\", 1, 3, 5, 11, 31, 51 or 101"));
    }
  }
  TW_TRY(s, sampleSurface(e));
  MixerState m = storedMixer(e);
  m.reservoir = m.color = sampleAverage(*s, *x, *y, side);
  m.amount = 1;
  m.sampledOver = true;
  (void)setPickerRecord(e, "mixerState", mixerJson(m));
  return Json{{"mixerState", mixerJson(m)}};
}

// --- brush commands -----------------------------------------------------------------------------

CommandResult setBrush(Engine& e, const Json& j) {
  Params p("tools.setBrush", j);
  BrushSettings b = currentBrush(e);
  TW_TRY(reset, p.boolean("reset"));
  // `reset` starts from the default brush before a preset and the other fields are applied.
  if (reset.value_or(false)) b = BrushSettings{};
  TW_TRY(preset, p.str("preset"));
  if (preset) {
    auto found = findPreset(e, *preset);
    if (!found) return unexpected(CommandError::failed("unknown brush preset `" + *preset + "`"));
    BrushSettings pb;
    if (auto st = paint::mergeJson(pb, (*found)["brush"]); !st.ok()) return unexpected(CommandError::failed(st.error()));
    b = paint::applyPreset(b, pb);
  }
  // Control keys are removed so only brush fields reach the merge.
  Json fields = j;
  fields.erase("reset");
  fields.erase("preset");
  fields.erase("coalesce");
  fields.erase("target");
  if (auto st = paint::mergeJson(b, fields); !st.ok()) return unexpected(p.error(st.error()));
  // The stored brush is returned in full, not just the changed fields.
  if (auto st = storeBrush(e, b); !st.ok()) return unexpected(CommandError::failed(st.error()));
  return paint::toJson(b);
}

CommandResult stepBrush(Engine& e, const char* which) {
  BrushSettings b = currentBrush(e);
  const std::string w = which;
  Json change;
  // An unknown `which` sends an empty change, which stores the brush unchanged.
  if (w == "size+") change = {{"size", paint::increasedSize(b.size)}};
  if (w == "size-") change = {{"size", paint::decreasedSize(b.size)}};
  if (w == "hard+") change = {{"hardness", paint::steppedHardness(b.hardness, 1)}};
  if (w == "hard-") change = {{"hardness", paint::steppedHardness(b.hardness, -1)}};
  // Going through `tools.setBrush` shares its validation, storage and history with direct edits.
  auto r = e.execute("tools.setBrush", change);
  if (!r.ok()) return r;
  return Json{{"size", (*r)["size"]}, {"hardness", (*r)["hardness"]}};
}

CommandResult rotateBrush(Engine& e, const Json& j) {
  Params p("tools.rotateBrush", j);
  TW_TRY(deg, p.number("degrees", -360, 360));
  if (!deg) return unexpected(p.error("missing `degrees`"));
  BrushSettings b = currentBrush(e);
  // The angle is kept within −180..180: 170 + 30 = 200 becomes −160, and −170 − 30 = −200 becomes
  // 160.
  double a = std::fmod(b.angle + *deg, 360.0);
  if (a > 180) a -= 360;
  if (a < -180) a += 360;
  auto r = e.execute("tools.setBrush", Json{{"angle", a}});
  if (!r.ok()) return r;
  return Json{{"angle", (*r)["angle"]}};
}

CommandResult texturePattern(Engine& e, const Json& j) {
  Params p("brush.texturePattern", j);
  TW_TRY(pattern, p.str("pattern"));
  TW_TRY(scale, p.number("scale", 1, 1000));
  Json tex = Json::object();
  if (pattern) tex["pattern"] = *pattern;
  if (scale) tex["scale"] = *scale;
  // Setting the pattern always enables texture.
  tex["enabled"] = true;
  auto r = e.execute("tools.setBrush", Json{{"texture", tex}});
  if (!r.ok()) return r;
  return Json{{"texture", (*r)["texture"]}};
}

// Walks the presets: "," "." previous/next, with Shift first/last.
CommandResult walkPresets(Engine& e, int dir, bool toEnd) {
  const Json list = presetList(e);
  std::vector<std::string> names;
  for (const auto& p : list)
    if (p.value("tool", "brush") == "brush" || p.value("tool", "brush") == "eraser") names.push_back(p["name"]);
  if (names.empty()) return unexpected(CommandError::failed("there are no brush presets"));
  Json cur = pickerRecord(e, "current");
  std::size_t i = 0;
  // The last used name comes from the "current" record; when it is missing or unknown the walk
  // starts at index 0.
  if (cur.is_string())
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == cur.get<std::string>()) i = k;
  if (toEnd) i = dir < 0 ? 0 : names.size() - 1;
  else i = (i + names.size() + static_cast<std::size_t>(dir + static_cast<int>(names.size()))) % names.size();
  auto r = e.execute("tools.setBrush", Json{{"preset", names[i]}});
  if (!r.ok()) return r;
  (void)setPickerRecord(e, "current", names[i]);
  return Json{{"preset", names[i]}};
}

CommandResult presetsCommand(Engine& e, const Json& j, const std::string& op) {
  Params p("brush.presets." + op, j);
  if (op == "list") return Json{{"presets", presetList(e)}};
  TW_TRY(name, p.str("name"));
  if (!name || name->empty()) return unexpected(p.error("missing `name`"));
  Json user = userPresets(e);
  auto findUser = [&](const std::string& n) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < user.size(); ++i)
      if (user[i].value("name", "") == n) return i;
    return std::nullopt;
  };
  auto isBuiltin = [&](const std::string& n) {
    for (const auto& b : paint::builtinToolPresets())
      if (b.name == n) return true;
    return false;
  };
  // A new name must clash with no built-in and no user preset; the preset stores the current
  // brush.
  if (op == "save") {
    if (isBuiltin(*name) || findUser(*name))
      return unexpected(CommandError::failed("a brush preset named \"" + *name + "\" already exists"));
    TW_TRY(group, p.str("group"));
    TW_TRY(folder, p.str("folder"));
    Json captures = j.contains("captures") && j["captures"].is_array() ? j["captures"] : Json::array();
    user.push_back({{"name", *name}, {"tool", "brush"}, {"brush", paint::toJson(currentBrush(e))}, {"builtin", false},
                    {"group", group.value_or("")}, {"folder", folder.value_or("")}, {"captures", captures}});
  } else {
    // Only user presets can be changed; built-ins are refused before the lookup.
    if (isBuiltin(*name)) return unexpected(CommandError::failed("built-in brush presets can't be changed"));
    auto idx = findUser(*name);
    if (!idx) return unexpected(CommandError::failed("unknown brush preset `" + *name + "`"));
    if (op == "update") {
      user[*idx]["brush"] = paint::toJson(currentBrush(e));
    } else if (op == "delete") {
      user.erase(*idx);
    } else if (op == "rename") {
      TW_TRY(to, p.str("newName"));
      if (!to || to->empty()) return unexpected(p.error("missing `newName`"));
      if (isBuiltin(*to) || findUser(*to))
        return unexpected(CommandError::failed("a brush preset named \"" + *to + "\" already exists"));
      user[*idx]["name"] = *to;
    } else if (op == "move") {
      TW_TRY(to, p.integer("index", 0, 1000000));
      if (!to) return unexpected(p.error("missing `index`"));
      Json item = user[*idx];
      user.erase(*idx);
      // The target index is clamped to the end of the list after the preset is taken out.
      const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(*to), user.size());
      user.insert(user.begin() + static_cast<std::ptrdiff_t>(at), item);
    }
  }
  if (auto st = setPickerRecord(e, "presets", user); !st.ok()) return unexpected(CommandError::failed(st.error()));
  return Json{{"presets", presetList(e)}};
}

// --- symmetry ----------------------------------------------------------------------------------

CommandResult setSymmetry(Engine& e, const Json& j) {
  Params p("paint.setSymmetry", j);
  TW_TRY(mode, p.choice("mode", {"vertical", "horizontal", "dual", "diagonal"}));
  TW_TRY(rotation, p.number("rotation", -360, 360));
  double cx = 0, cy = 0;
  // Without an open document the default centre is (0, 0); with one, the canvas centre.
  if (const OpenDocument* od = e.active()) {
    cx = od->doc().size.width / 2.0;
    cy = od->doc().size.height / 2.0;
  }
  if (p.has("center")) {
    const Json& c = j["center"];
    if (!c.is_array() || c.size() != 2 || !c[0].is_number() || !c[1].is_number())
      return unexpected(p.error("`center` must be [x, y]"));
    cx = c[0].get<double>();
    cy = c[1].get<double>();
  }
  Json s{{"enabled", true}, {"mode", mode.value_or("vertical")}, {"cx", cx}, {"cy", cy},
         {"rotation", rotation.value_or(0)}};
  if (auto st = setPickerRecord(e, "symmetry", s); !st.ok()) return unexpected(CommandError::failed(st.error()));
  return s;
}

CommandResult symmetryFromPath(Engine& e, const Json& j) {
  Params p("paint.symmetryFromPath", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("path"));
  const doc::Path* path = nullptr;
  if (name) {
    // With several paths of the same name, the last one is used.
    for (const auto& np : od->doc().paths)
      if (np.name == *name) path = &np.path;
    if (!path) return unexpected(CommandError::failed("no path named \"" + *name + "\""));
  } else if (od->doc().work_path) {
    path = &*od->doc().work_path;
  } else {
    return unexpected(CommandError::failed("there is no path to make a symmetry path from"));
  }
  std::vector<doc::Point> anchors;
  for (const auto& sp : path->subpaths)
    for (const auto& k : sp.knots) anchors.push_back(k.anchor);
  // Only the first and last anchors of all subpaths define the line; they must differ.
  if (anchors.size() < 2 || (anchors[0] == anchors.back()))
    return unexpected(CommandError::failed("a symmetry path needs two distinct anchor points"));
  const doc::Point a = anchors.front(), b = anchors.back();
  // The y difference is negated so the angle counts counter-clockwise on the y-down canvas: from
  // (0, 0) to (10, −10) gives 45 degrees.
  const double rot = std::atan2(-(b.y - a.y), b.x - a.x) * 180.0 / 3.14159265358979323846;
  Json s{{"enabled", true}, {"mode", "line"}, {"cx", a.x}, {"cy", a.y}, {"rotation", rot}};
  if (auto st = setPickerRecord(e, "symmetry", s); !st.ok()) return unexpected(CommandError::failed(st.error()));
  return s;
}

CommandResult symmetryDisable(Engine& e, const Json&) {
  Json s = pickerRecord(e, "symmetry");
  if (!s.is_object()) s = Json::object();
  // Other symmetry settings stay stored, so enabling again can reuse them.
  s["enabled"] = false;
  if (auto st = setPickerRecord(e, "symmetry", s); !st.ok()) return unexpected(CommandError::failed(st.error()));
  return s;
}

// --- sampled tips --------------------------------------------------------------------------------

// The active layer's pixels inside the selection (or the canvas) become a tip: dark and opaque
// is full paint, white or transparent none; the result is trimmed to what paints.
CommandResult defineFromSelection(Engine& e, const Json& j) {
  Params p("brush.defineFromSelection", j);
  TW_TRY(name, p.str("name"));
  TW_TRY(od, activeDocument(e));
  TW_TRY(src, sampleSurface(e));
  const std::string presetName =
      name && !name->empty() ? *name : strprintf("Sampled Brush %zu", userPresets(e).size() + 1);
  if (findPreset(e, presetName))
    return unexpected(CommandError::failed("a brush preset named \"" + presetName + "\" already exists"));
  const Document& d = od->doc();
  Rect area = d.canvas();
  const Surface* sel = d.selection ? &*d.selection : nullptr;
  // A selection whose default sample is 1 or more counts as selecting everything and is ignored;
  // any other selection limits the area to its tile bounds.
  if (sel && !sel->defaultIsZero()) sel = sel->defaultSample(0) >= 1.f ? nullptr : sel;
  if (sel) area = area.intersect(sel->tileBounds());
  const std::string emptyText = "the selection holds nothing to make a brush tip from";
  if (area.empty()) return unexpected(CommandError::failed(emptyText));
  constexpr int kBand = 64;
  // Paint amount of the pixels of `r`, row by row.
  auto paintOf = [&](const Rect& r, std::vector<float>& out) {
    const auto rgba = src->readRegionRgba(r);
    std::vector<float> mask;
    if (sel) mask = sel->readRegion(r);
    out.resize(static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height()));
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float g = raster::rgbToGray(&rgba[i * 4]);
      // Paint amount is darkness × alpha × selection: grey 0.25 at full alpha inside the selection
      // gives 0.75.
      const float v = (1.f - std::clamp(g, 0.f, 1.f)) * std::clamp(rgba[i * 4 + 3], 0.f, 1.f) *
                      (sel ? std::clamp(mask[i], 0.f, 1.f) : 1.f);
      out[i] = v;
    }
  };
  // First pass: the bounds of what paints, in bands so a large canvas is never read at once.
  Rect trimmed;
  std::vector<float> band;
  for (std::int32_t y = area.y0; y < area.y1; y += kBand) {
    const Rect r{area.x0, y, area.x1, std::min(y + kBand, area.y1)};
    paintOf(r, band);
    for (std::int32_t yy = r.y0; yy < r.y1; ++yy)
      for (std::int32_t xx = r.x0; xx < r.x1; ++xx)
        if (band[static_cast<std::size_t>(yy - r.y0) * static_cast<std::size_t>(r.width()) +
                 static_cast<std::size_t>(xx - r.x0)] * 65535.f >= 0.5f)
          trimmed = trimmed.unite(Rect{xx, yy, xx + 1, yy + 1});
  }
  if (trimmed.empty()) return unexpected(CommandError::failed(emptyText));
  if (trimmed.width() > static_cast<std::int32_t>(paint::kMaxTipSide) ||
      trimmed.height() > static_cast<std::int32_t>(paint::kMaxTipSide))
    return unexpected(CommandError::failed(paint::kErrTipTooLarge));
  paint::StoredTip tip;
  tip.width = static_cast<std::uint32_t>(trimmed.width());
  tip.height = static_cast<std::uint32_t>(trimmed.height());
  tip.samples.reserve(static_cast<std::size_t>(tip.width) * tip.height);
  for (std::int32_t y = trimmed.y0; y < trimmed.y1; y += kBand) {
    const Rect r{trimmed.x0, y, trimmed.x1, std::min(y + kBand, trimmed.y1)};
    paintOf(r, band);
    // Each band covers the full trimmed width, so samples are appended row by row in order.
    for (float v : band) tip.samples.push_back(static_cast<std::uint16_t>(std::lround(v * 65535.f)));
  }
  tip.name = presetName.substr(0, paint::kMaxTipName);
  std::string storageError;
  // A storage error still returns an id; it only turns into the warning below.
  auto id = addTip(tip, &storageError);
  if (!id.ok()) return unexpected(CommandError::failed(id.error()));
  // The current brush takes the tip at its own size, and a preset keeps it.
  BrushSettings b = currentBrush(e);
  b.tip = paint::TipKind::Sampled;
  b.tipId = *id;
  b.size = std::max(tip.width, tip.height);
  b.angle = 0;
  b.roundness = 1;
  // The brush is stored before the preset is saved, because the save captures the current brush.
  if (auto st = storeBrush(e, b); !st.ok()) return unexpected(CommandError::failed(st.error()));
  TW_TRY(saved, presetsCommand(e, Json{{"name", presetName}}, "save"));
  (void)saved;
  (void)setPickerRecord(e, "current", presetName);
  Json out{{"tipId", *id}, {"width", tip.width}, {"height", tip.height}, {"preset", presetName}};
  if (!storageError.empty()) out["warnings"] = Json::array({"the tip is kept for this session only: " + storageError});
  return out;
}

// --- live strokes ------------------------------------------------------------------------------

CommandResult liveBegin(Engine& e, const Json& j) {
  Params p("brush.live.begin", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(command, p.choice("command", {"paint.stroke", "paint.pencil", "paint.mixerBrush"}));
  const std::string cmdId = command.value_or("paint.stroke");
  Json params = j.contains("params") ? j["params"] : Json::object();
  if (!params.is_object()) return unexpected(p.error("`params` must be an object"));
  // Filled shapes have no live form.
  if (params.contains("fill")) return unexpected(p.error("fill strokes are not painted live"));
  // Same validation and unknown-key rules as the final command.
  const CommandSpec* spec = Engine::lookup(cmdId);
  const ParamKeys pk = parseParamKeys(spec->params);
  // Keys are checked against the final command's parameter list, plus `coalesce` and `target`, so
  // a live stroke takes only what the final command would.
  for (const auto& item : params.items())
    if (item.key() != "coalesce" && item.key() != "target" &&
        std::find(pk.keys.begin(), pk.keys.end(), item.key()) == pk.keys.end())
      return unexpected(p.error("unknown parameter `" + item.key() + "`"));
  Params sp(cmdId, params);
  LiveState ls;
  std::unique_ptr<Prepared> prp;
  if (cmdId == "paint.mixerBrush") {
    TW_TRY(run, prepareMixer(e, *od, sp, false));
    prp = std::move(run->pr);
    ls.mixer = std::shared_ptr<MixerRun>(std::move(run));
  } else {
    TW_TRY(prepared, prepare(e, *od, sp, cmdId == "paint.pencil" ? Tool::Pencil : Tool::Brush, false));
    prp = std::move(prepared);
  }
  Prepared& pr = *prp;
  ls.document = od->sessionId;
  ls.revision = od->revision;
  ls.command = cmdId;
  ls.params = strokeKey(params);
  // A generated seed is written into the returned parameters; the final command must send it back
  // for its key to match the live stroke.
  if (!ls.params.contains("seed")) ls.params["seed"] = pr.setup.seed;
  ls.seed = pr.setup.seed;
  ls.history = pr.history;
  ls.layer = pr.layer;
  ls.locate = pr.locate;
  // The live stroke paints into the prepared copy's target, which `prepared` keeps alive.
  ls.stroke = std::make_unique<paint::LiveStroke>(pr.setup, *pr.target, pr.options);
  ls.prepared = std::move(prp);
  liveStrokes()[&e] = std::move(ls);
  return Json{{"command", cmdId}, {"params", liveStrokes()[&e].params}};
}

Expected<LiveState*, CommandError> currentLive(Engine& e) {
  auto it = liveStrokes().find(&e);
  const OpenDocument* od = e.active();
  // A live stroke for another document or an older revision is dropped here.
  if (it == liveStrokes().end() || !od || it->second.document != od->sessionId ||
      it->second.revision != od->revision) {
    if (it != liveStrokes().end()) liveStrokes().erase(it);
    return unexpected(CommandError::failed("no live stroke"));
  }
  return &it->second;
}

CommandResult liveAdd(Engine& e, const Json& j) {
  Params p("brush.live.add", j);
  TW_TRY(ls, currentLive(e));
  TW_TRY(pts, readPoints(p, true));
  // The raw points are kept so the final command's `points` can be compared with them.
  for (const auto& pt : j["points"]) ls->points.push_back(pt);
  const Rect r = ls->stroke->addSamples(pts);
  // The damage not yet shown accumulates until `liveDisplay` takes it.
  ls->undisplayed = ls->undisplayed.unite(r);
  if (!ls->stroke->stroke().status().ok()) return unexpected(CommandError::failed(ls->stroke->stroke().status().error()));
  return Json{{"damage", rectJson(r)}, {"points", ls->points.size()}};
}

CommandResult liveCancel(Engine& e, const Json&) {
  auto it = liveStrokes().find(&e);
  const bool had = it != liveStrokes().end();
  if (had) liveStrokes().erase(it);
  return Json{{"cancelled", had}};
}

}  // namespace

// The live stroke's preview of its target for the shell (nothing when none runs).
const Surface* livePreview(const Engine& e, std::uint64_t* layer, Json* params) {
  // Unlike `currentLive`, a stale stroke is not erased here, only ignored.
  auto it = liveStrokes().find(&e);
  if (it == liveStrokes().end() || !it->second.stroke) return nullptr;
  const OpenDocument* od = e.active();
  if (!od || od->sessionId != it->second.document || od->revision != it->second.revision) return nullptr;
  if (layer) *layer = it->second.layer;
  if (params) *params = it->second.params;
  return &it->second.stroke->preview();
}

bool liveDisplay(const Engine& e, Document& out, Rect* damage, Rect* touched) {
  auto it = liveStrokes().find(&e);
  if (it == liveStrokes().end() || !it->second.stroke || !it->second.locate) return false;
  LiveState& ls = it->second;
  const OpenDocument* od = e.active();
  if (!od || od->sessionId != ls.document || od->revision != ls.revision) return false;
  // The active document is copied into `out` and the target there is replaced by the preview.
  out = od->doc();
  Surface* s = ls.locate(out);
  if (!s) return false;
  *s = ls.stroke->preview();
  // The damage since the last call is handed over and then reset; `touched` gets the whole
  // stroke's damage.
  if (damage) *damage = ls.undisplayed;
  ls.undisplayed = Rect{};
  if (touched) *touched = ls.stroke->damage();
  return true;
}

CommandResult strokePointLists(Engine& e, const Json& params, const std::string& command,
                               const std::vector<Json>& lists, const std::string& history) {
  if (lists.empty()) return unexpected(CommandError::failed("nothing to stroke"));
  Json first = params;
  // The first list is used to validate the parameters and prepare the target.
  first["points"] = lists[0];
  Params p(command, first);
  TW_TRY(od, activeDocument(e));
  TW_TRY(prp, prepare(e, *od, p, command == "paint.pencil" ? Tool::Pencil : Tool::Brush, true));
  Prepared& pr = *prp;
  pr.history = history;
  Surface current = *pr.target;
  Rect damage;
  std::uint64_t dabs = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    Json each = Json::object();
    each["points"] = lists[i];
    // Each list is parsed again and painted onto the running result with the same setup and seed;
    // all of them form one history step.
    TW_TRY(points, readPoints(Params(command, each), true));
    auto r = paint::paintStroke(pr.setup, current, pr.options, points, pr.fill);
    if (!r.ok()) return unexpected(CommandError::failed(r.error()));
    current = std::move(r->surface);
    damage = damage.unite(r->damage);
    dabs += r->dabs;
  }
  return finishCommit(e, *od, pr, std::move(current), damage, dabs, false);
}

void registerPaintCommands(std::vector<CommandSpec>& out) {
  // Shared by the brush and pencil commands; the pencil adds its own keys.
  const std::string strokeKeys =
      "\"points\":[[x,y,pressure?,tiltX?,tiltY?,rotation?,timeMs?,wheel?]],\"brush\":BrushSettings?,"
      "\"preset\":name?,\"size\":0.5..5000?,\"hardness\":0..1?,\"opacity\":0..1?,\"flow\":0..1?,"
      "\"spacing\":0..10?,\"smoothing\":0..1?,\"color\":colour=foreground,\"mode\":mode|\"clear\"=\"normal\","
      "\"erase\":bool=false,\"fill\":bool=false,\"zoom\":number>0=1,\"seed\":uint?,"
      "\"target\":\"pixels\"|\"mask\"|\"filterMask\"|\"quickMask\"|{\"channel\":i}=\"pixels\",\"layer\":id?";
  out.push_back({"paint.stroke", "Brush Stroke", {}, "{" + strokeKeys + "} → {damage, dabs, seed, fromLive?}",
                 needActiveLayer, [](Engine& e, const Json& j) { return strokeCommand(e, j, "paint.stroke", Tool::Brush); },
                 "", true, {}});
  out.push_back({"paint.pencil", "Pencil", {},
                 "{" + strokeKeys + ",\"block\":bool=false,\"autoErase\":bool=false} (mode may also be \"behind\")"
                 " → {damage, dabs, seed, fromLive?}",
                 needActiveLayer, [](Engine& e, const Json& j) { return strokeCommand(e, j, "paint.pencil", Tool::Pencil); },
                 "", true, {}});
  out.push_back({"paint.mixerBrush", "Mixer Brush", {},
                 "{\"points\":[[x,y,...]],\"brush\":BrushSettings?,\"preset\":name?,\"size\":0.5..5000?,"
                 "\"hardness\":0..1?,\"opacity\":0..1?,\"color\":colour?,\"seed\":uint?,\"zoom\":number>0=1,"
                 "\"wet\":0..100?,\"load\":0..100?,\"mix\":0..100?,\"flow\":0..100?,\"sampleAllLayers\":bool?,"
                 "\"cleanAfterStroke\":bool?,\"loadAfterStroke\":bool?,\"mixerState\":MixerState?,"
                 "\"target\":target?,\"layer\":id?} → {damage, dabs, seed, mixerState}",
                 needActiveLayer, mixerBrush, "", true, {}});
  out.push_back({"brush.mixer.sample", "Mixer Brush reservoir", {}, "{\"points\":[[x,y]]} → {mixerState}",
                 needActiveLayer, mixerSample, "", true, {}});
  out.push_back({"brush.mixer.load", "Mixer Brush reservoir", {}, "{\"color\":colour=foreground} → {mixerState}",
                 always, mixerLoad, "", true, {}});
  out.push_back({"brush.mixer.clean", "Mixer Brush reservoir", {}, "{} → {mixerState}", always, mixerClean, "", true, {}});
  out.push_back({"paint.mixerLoad", "Mixer Brush reservoir", {},
                 "{\"x\":number,\"y\":number,\"sampleSize\":\"point\"|1|3|5|11|31|51|101=\"point\"} → {mixerState}",
                 needActiveLayer, paintMixerLoad, "", true, {}});
  out.push_back({"tools.setBrush", "Set Brush", {}, "{\"preset\":name?,\"reset\":bool?, ...BrushSettings fields} → brush",
                 always, setBrush, "", true, {}});
  out.push_back({"brush.get", "Get Brush", {}, "{} → brush", always,
                 [](Engine& e, const Json&) -> CommandResult { return paint::toJson(currentBrush(e)); }, "", false, {}});
  out.push_back({"tools.increaseBrushSize", "Increase Brush Size", {}, "{} → {size, hardness}", always,
                 [](Engine& e, const Json&) { return stepBrush(e, "size+"); }, "]", true, {}});
  out.push_back({"tools.decreaseBrushSize", "Decrease Brush Size", {}, "{} → {size, hardness}", always,
                 [](Engine& e, const Json&) { return stepBrush(e, "size-"); }, "[", true, {}});
  out.push_back({"tools.increaseBrushHardness", "Increase Brush Hardness", {}, "{} → {size, hardness}", always,
                 [](Engine& e, const Json&) { return stepBrush(e, "hard+"); }, "Shift+]", true, {}});
  out.push_back({"tools.decreaseBrushHardness", "Decrease Brush Hardness", {}, "{} → {size, hardness}", always,
                 [](Engine& e, const Json&) { return stepBrush(e, "hard-"); }, "Shift+[", true, {}});
  out.push_back({"tools.rotateBrush", "Rotate Brush Tip", {}, "{\"degrees\":-360..360} → {angle}", always, rotateBrush,
                 "", true, {}});
  out.push_back({"tools.previousBrush", "Previous Brush", {}, "{} → {preset}", always,
                 [](Engine& e, const Json&) { return walkPresets(e, -1, false); }, ",", true, {}});
  out.push_back({"tools.nextBrush", "Next Brush", {}, "{} → {preset}", always,
                 [](Engine& e, const Json&) { return walkPresets(e, 1, false); }, ".", true, {}});
  out.push_back({"tools.firstBrush", "First Brush", {}, "{} → {preset}", always,
                 [](Engine& e, const Json&) { return walkPresets(e, -1, true); }, "Shift+,", true, {}});
  out.push_back({"tools.lastBrush", "Last Brush", {}, "{} → {preset}", always,
                 [](Engine& e, const Json&) { return walkPresets(e, 1, true); }, "Shift+.", true, {}});
  out.push_back({"brush.texturePattern", "Brush Texture Pattern", {}, "{\"pattern\":id?,\"scale\":1..1000?} → {texture}",
                 always, texturePattern, "", true, {}});
  out.push_back({"brush.presets.list", "Brush Presets", {}, "{} → {presets}", always,
                 [](Engine& e, const Json& j) { return presetsCommand(e, j, "list"); }, "", false, {}});
  out.push_back({"brush.presets.save", "Save Brush Preset", {},
                 "{\"name\":string,\"group\":string?,\"folder\":string?,\"captures\":[string]?} → {presets}", always,
                 [](Engine& e, const Json& j) { return presetsCommand(e, j, "save"); }, "", true, {}});
  out.push_back({"brush.presets.update", "Update Brush Preset", {}, "{\"name\":string} → {presets}", always,
                 [](Engine& e, const Json& j) { return presetsCommand(e, j, "update"); }, "", true, {}});
  out.push_back({"brush.presets.delete", "Delete Brush Preset", {}, "{\"name\":string} → {presets}", always,
                 [](Engine& e, const Json& j) { return presetsCommand(e, j, "delete"); }, "", true, {}});
  out.push_back({"brush.presets.rename", "Rename Brush Preset", {}, "{\"name\":string,\"newName\":string} → {presets}",
                 always, [](Engine& e, const Json& j) { return presetsCommand(e, j, "rename"); }, "", true, {}});
  out.push_back({"brush.presets.move", "Move Brush Preset", {}, "{\"name\":string,\"index\":uint} → {presets}", always,
                 [](Engine& e, const Json& j) { return presetsCommand(e, j, "move"); }, "", true, {}});
  out.push_back({"brush.defineFromSelection", "Define Brush Preset", {},
                 "{\"name\":string?} → {tipId, width, height, preset, warnings?}", needActiveLayer,
                 defineFromSelection, "", true, {}});
  out.push_back({"paint.setSymmetry", "Painting Symmetry", {},
                 "{\"mode\":\"vertical\"|\"horizontal\"|\"dual\"|\"diagonal\"=\"vertical\",\"center\":[x,y]=canvas centre,"
                 "\"rotation\":-360..360=0} → symmetry",
                 always, setSymmetry, "", true, {}});
  out.push_back({"paint.symmetryFromPath", "Make Symmetry Path", {}, "{\"path\":name=work path} → symmetry",
                 needDocument, symmetryFromPath, "", true, {}});
  out.push_back({"paint.symmetryDisable", "Disable Painting Symmetry", {}, "{} → symmetry", always, symmetryDisable,
                 "", true, {}});
  out.push_back({"brush.live.begin", "Begin Live Stroke", {},
                 "{\"command\":\"paint.stroke\"|\"paint.pencil\"=\"paint.stroke\",\"params\":object} → {command, params}",
                 needActiveLayer, liveBegin, "", false, {}});
  out.push_back({"brush.live.add", "Add Live Stroke Samples", {}, "{\"points\":[[x,y,...]]} → {damage, points}",
                 needDocument, liveAdd, "", false, {}});
  out.push_back({"brush.live.cancel", "Cancel Live Stroke", {}, "{} → {cancelled}", always, liveCancel, "", false, {}});
}

}  // namespace tintwerk::engine

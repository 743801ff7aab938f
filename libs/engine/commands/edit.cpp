// Edit menu: undo and redo, fill, Fade, purge.

#include <algorithm>
#include <cmath>
#include <functional>

#include "commands/common.hpp"
#include "commands/compose_util.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/color/blend.hpp"
#include "tintwerk/color/composite.hpp"
#include "tintwerk/algo/selection.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {

// History Brush source resolution, shared with painting (history.cpp).
Expected<DocumentPtr, CommandError> resolveHistorySource(Engine& e, OpenDocument& od,
                                                         const Json& params);

namespace {

using namespace cmd;
using doc::Document;
using raster::Surface;

// Fills the target pixel layer across the whole canvas, limited by the selection, then commits a
// single "Fill" state. The paint is either one flat colour or, for "history", the pixels of the
// same layer in the History Brush source. Every parameter is read and checked before the document
// is copied, so a refused request leaves the document as it was.
CommandResult fill(Engine& e, const Json& j) {
  Params p("edit.fill", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(contents, p.choice("contents", {"foregroundColor", "backgroundColor", "color", "black",
                                          "white", "gray", "history", "pattern"}));
  TW_TRY(colorParam, p.color("color"));
  TW_TRY(opacity, p.number("opacity", 0, 100));
  TW_TRY(mode, p.blend("mode"));
  TW_TRY(preserve, p.boolean("preserveTransparency"));
  TW_TRY(id, targetLayer(*od, p));
  // Without `contents`, giving `color` selects a colour fill and giving neither selects the
  // foreground colour. For example, {"color":"#ff0000"} resolves to "color" and {} resolves to
  // "foregroundColor".
  const std::string what = contents.value_or(colorParam ? "color" : "foregroundColor");
  // "pattern" passes the choice check above but is always refused here.
  if (what == "pattern") return unexpected(CommandError::failed("the document has no patterns to fill with"));
  if (what == "color" && !colorParam) return unexpected(p.error("`color` is required with contents `color`"));
  if (mode && *mode == color::BlendMode::PassThrough)
    return unexpected(CommandError::failed("Pass Through is for groups"));

  // The fill works on a copy of the current document. The open document changes only at commit, so
  // any early return below leaves it untouched.
  Document d = od->doc();
  doc::Layer& layer = *doc::findLayer(d, id);
  Surface* s = doc::layerSurface(layer);
  if (!s || !layer.raster()) return unexpected(CommandError::failed("active layer is not a pixel layer"));
  if (layer.locks.pixels || layer.locks.all) return unexpected(CommandError::failed("the layer's pixels are locked"));
  const raster::PixelFormat fmt = s->format();
  const int ch = fmt.channels();
  const int cc = fmt.colorChannels();
  // Either the request's preserveTransparency or the layer's transparency lock makes each blended
  // pixel keep the alpha it had before.
  const bool keepAlpha = preserve.value_or(false) || layer.locks.transparency;

  DocumentPtr source;
  const Surface* sourceSurface = nullptr;
  // The history source is resolved with an empty parameter object, and the same layer id is looked
  // up in it. That layer's surface then supplies the paint for each pixel in place of the flat
  // colour.
  if (what == "history") {
    Json hp = Json::object();
    TW_TRY(src, resolveHistorySource(e, *od, hp));
    source = src;
    const doc::Layer* sl = doc::findLayer(*source, id);
    sourceSurface = sl ? doc::layerSurface(*sl) : nullptr;
    if (!sourceSurface) return unexpected(CommandError::failed("the layer did not exist in the History Brush source"));
  }

  // The foreground colour is the fallback, and each test below can override it, so exactly one
  // colour applies for each `what`. For "history" the colour is converted but not used, because
  // the source pointer points into the source's pixels instead.
  doc::RgbColor c = e.foreground;
  if (what == "backgroundColor") c = e.background;
  if (what == "color") c = *colorParam;
  if (what == "black") c = {0, 0, 0};
  if (what == "white") c = {1, 1, 1};
  if (what == "gray") c = {0.5f, 0.5f, 0.5f};
  float fillPx[raster::kMaxChannels];
  const float rgb[3] = {c.r, c.g, c.b};
  // Converts the RGB colour, with alpha 1, into the layer's own pixel format, so fillPx has the
  // same channel layout as each destination pixel.
  raster::fromRgb(fmt, rgb, 1.f, fillPx);

  color::BlendParams bp;
  bp.mode = mode.value_or(color::BlendMode::Normal);
  // Maps the 0..100 percentage to 0..1: 40 becomes 0.4, and a missing value becomes 100, which is
  // 1.0.
  bp.opacity = static_cast<float>(opacity.value_or(100) / 100.0);
  bp.variant = color::BlendVariant::Paint;
  // Float documents blend without clamping; integer sample types use the bounded limit.
  bp.limit = d.depth == raster::SampleType::F32 ? color::kUnboundedLimit : color::kBoundedLimit;
  // Four colour channels means a CMYK layout, where only Normal can fill.
  if (cc == 4 && bp.mode != color::BlendMode::Normal)
    return unexpected(CommandError::failed("this blend mode can't fill in a CMYK document"));

  const raster::Rect canvas = d.canvas();
  // The tile range covers the canvas. x1 and y1 are exclusive, so x1 - 1 is the last pixel column.
  // For example, if tiles were 256 pixels wide, a canvas spanning x 0..600 would cover tile
  // columns tileOf(0) to tileOf(599), which is 0 to 2.
  const std::int32_t tx0 = raster::tileOf(canvas.x0), tx1 = raster::tileOf(canvas.x1 - 1);
  const std::int32_t ty0 = raster::tileOf(canvas.y0), ty1 = raster::tileOf(canvas.y1 - 1);
  for (std::int32_t ty = ty0; ty <= ty1; ++ty) {
    for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
      // Edge tiles are clipped to the canvas, so r can be smaller than a tile. px, src and cover
      // all hold r.area() pixels, stored row by row with width w.
      const raster::Rect r = raster::tileRect({tx, ty}).intersect(canvas);
      std::vector<float> px = s->readRegion(r);
      std::vector<float> src;
      if (sourceSurface) src = sourceSurface->readRegion(r);
      // The selection limits the fill (everything when there is none).
      const std::vector<float> cover = algo::selectionCoverage(d, r);
      const std::size_t w = static_cast<std::size_t>(r.width());
      for (std::size_t i = 0; i < static_cast<std::size_t>(r.area()); ++i) {
        float* dst = &px[i * ch];
        const float* sp = sourceSurface ? &src[i * ch] : fillPx;
        // Unselected pixels are skipped and written back exactly as they were read.
        if (cover[i] <= 0.f) continue;
        // For a history fill with alpha, the source pixel's alpha is used; otherwise the alpha is
        // 1. Either way it is then scaled by the selection coverage. For example, a source alpha
        // of 0.5 under a half-selected pixel gives 0.25.
        const float srcAlpha = ((sourceSurface && fmt.alpha) ? sp[cc] : 1.f) * cover[i];
        const float oldAlpha = fmt.alpha ? dst[cc] : 1.f;
        // The document coordinates come from the index: column i % w and row i / w, offset by the
        // tile's origin. For example, i = w + 3 gives (r.x0 + 3, r.y0 + 1).
        blendPixel(fmt, bp, dst, sp, srcAlpha, r.x0 + static_cast<std::int32_t>(i % w),
                   r.y0 + static_cast<std::int32_t>(i / w));
        // Restores the alpha saved before the blend, so the blend can change colour but not
        // coverage.
        if (keepAlpha && fmt.alpha) dst[cc] = oldAlpha;
      }
      (void)s->writeRegion(r, px);
    }
  }
  // The commit happens once, after every tile has been written, so the whole fill is one undo
  // step.
  e.commit(*od, "Fill", std::move(d));
  return Json{{"layer", id}, {"contents", what}};
}

}  // namespace

namespace cmd {

// Blends one flat colour into layer `id` of `d` in place. The caller's callback gives the coverage
// of each pixel in a tile rectangle, and that coverage is multiplied by the selection. Nothing is
// committed: the caller owns `d` and its history. A non-pixel layer, a pixel lock, or a non-Normal
// mode on four colour channels returns an error text instead.
Status blendColorThrough(Document& d, LayerId id, const doc::RgbColor& c, color::BlendMode mode, float opacity,
                         const std::function<void(const raster::Rect&, float*)>& coverage) {
  doc::Layer* layer = doc::findLayer(d, id);
  Surface* s = layer ? doc::layerSurface(*layer) : nullptr;
  if (!s || !layer->raster()) return unexpected(std::string("active layer is not a pixel layer"));
  if (layer->locks.pixels || layer->locks.all) return unexpected(std::string("the layer's pixels are locked"));
  const raster::PixelFormat fmt = s->format();
  const int ch = fmt.channels();
  const int cc = fmt.colorChannels();
  float fillPx[raster::kMaxChannels];
  const float rgb[3] = {c.r, c.g, c.b};
  raster::fromRgb(fmt, rgb, 1.f, fillPx);
  color::BlendParams bp;
  bp.mode = mode;
  bp.opacity = opacity;
  bp.variant = color::BlendVariant::Paint;
  bp.limit = d.depth == raster::SampleType::F32 ? color::kUnboundedLimit : color::kBoundedLimit;
  if (cc == 4 && bp.mode != color::BlendMode::Normal) return unexpected(std::string("this blend mode can't fill in a CMYK document"));
  // Only the layer's transparency lock keeps alpha here; unlike fill, there is no request
  // parameter for it.
  const bool keepAlpha = layer->locks.transparency;
  const raster::Rect canvas = d.canvas();
  // An empty canvas returns success with nothing changed.
  if (canvas.empty()) return {};
  std::vector<float> cov;
  for (std::int32_t ty = raster::tileOf(canvas.y0); ty <= raster::tileOf(canvas.y1 - 1); ++ty)
    for (std::int32_t tx = raster::tileOf(canvas.x0); tx <= raster::tileOf(canvas.x1 - 1); ++tx) {
      const raster::Rect r = raster::tileRect({tx, ty}).intersect(canvas);
      // The buffer is zeroed before each call, so a callback that writes only some pixels leaves
      // the rest with no coverage.
      cov.assign(static_cast<std::size_t>(r.area()), 0.f);
      coverage(r, cov.data());
      // A tile with no coverage at all is skipped before its selection and pixels are read, and it
      // is not written back.
      if (std::all_of(cov.begin(), cov.end(), [](float v) { return v <= 0.f; })) continue;
      const std::vector<float> sel = algo::selectionCoverage(d, r);
      std::vector<float> px = s->readRegion(r);
      const std::size_t w = static_cast<std::size_t>(r.width());
      for (std::size_t i = 0; i < cov.size(); ++i) {
        // The effective alpha is callback coverage times selection. For example, 0.8 × 0.5 gives
        // 0.4, and a pixel outside the selection gives 0 and is skipped.
        const float a = cov[i] * sel[i];
        if (a <= 0.f) continue;
        float* dst = &px[i * ch];
        const float oldAlpha = fmt.alpha ? dst[cc] : 1.f;
        blendPixel(fmt, bp, dst, fillPx, a, r.x0 + static_cast<std::int32_t>(i % w), r.y0 + static_cast<std::int32_t>(i / w));
        if (keepAlpha && fmt.alpha) dst[cc] = oldAlpha;
      }
      (void)s->writeRegion(r, px);
    }
  return {};
}

}  // namespace cmd

namespace {

// Returns the engine's result for the undo as a JSON boolean: true when a step was undone.
CommandResult undo(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  return Json(e.undo(*od));
}

// Returns the engine's result for the redo as a JSON boolean: true when a step was redone.
CommandResult redo(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  return Json(e.redo(*od));
}

// Redoes when the redo list has anything, and undoes otherwise. Right after an undo it steps
// forward again; after a new step it steps back. The reply names the action taken and whether it
// changed anything.
CommandResult toggleLast(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  const bool redoing = !od->history.redo.empty();
  const bool done = redoing ? e.redo(*od) : e.undo(*od);
  return Json{{"action", redoing ? "redo" : "undo"}, {"changed", done}};
}

// --- Fade ---------------------------------------------------------------------------------

Availability fadeAvailable(const Engine& e) {
  // Fade is offered only while the fade record names the active document's session and current
  // revision, so any later commit ends it. It also needs an undo state to supply the pixels from
  // before the step, and the recorded channel index or layer must still exist.
  const OpenDocument* od = e.active();
  if (!e.fade || !od) return unexpected(std::string("nothing to fade"));
  if (od->sessionId != e.fade->document || od->revision != e.fade->revision)
    return unexpected(std::string("Fade is only available right after a filter, adjustment or painting step"));
  if (od->history.undo.empty()) return unexpected(std::string("nothing to fade"));
  if (e.fade->kind == FadeRecord::Kind::Channel) {
    if (e.fade->target >= od->doc().channels.size())
      return unexpected(std::string("the faded channel no longer exists"));
  } else if (!doc::findLayer(od->doc(), e.fade->target)) {
    return unexpected(std::string("the faded layer no longer exists"));
  }
  return {};
}

// Resolves the surface a fade record points at: a document channel by index, a layer's mask, or
// the layer's own surface. It returns null when any of these is gone. fade uses the same rule on
// the earlier and current documents, so both name the same target.
const Surface* fadeTarget(const Document& d, const FadeRecord& r) {
  if (r.kind == FadeRecord::Kind::Channel)
    return r.target < d.channels.size() ? &d.channels[r.target].surface : nullptr;
  const doc::Layer* l = doc::findLayer(d, r.target);
  if (!l) return nullptr;
  if (r.kind == FadeRecord::Kind::LayerMask) return l->mask ? &l->mask->surface : nullptr;
  return doc::layerSurface(*l);
}

Surface* fadeTargetMut(Document& d, const FadeRecord& r) {
  // Casting away const is valid here because `d` itself is not const; this only reuses
  // fadeTarget's lookup.
  return const_cast<Surface*>(fadeTarget(d, r));
}

// Blends the layer or channel as it was before the last step back over its current pixels. The
// earlier surface comes from the newest undo state's version, and the current one from a copy of
// the document. fadeSurface mixes them with the chosen mode and opacity, and the result is
// committed as "Fade <step name>". Availability is checked again here, so a direct call gets the
// same refusal as the menu.
CommandResult fade(Engine& e, const Json& j) {
  Params p("edit.fade", j);
  TW_TRY(od, activeDocument(e));
  if (auto a = fadeAvailable(e); !a.ok()) return unexpected(CommandError::failed(a.error()));
  TW_TRY(opacity, p.number("opacity", 0, 100));
  // The mode defaults to "normal", and only names in kModes are accepted.
  std::string modeName = "normal";
  if (p.has("mode")) {
    if (!j["mode"].is_string()) return unexpected(CommandError::failed("unknown blend mode"));
    modeName = j["mode"].get<std::string>();
  }
  static const std::vector<std::string> kModes = {"normal",   "multiply", "screen",     "overlay",
                                                  "softLight", "hardLight", "darken",   "lighten",
                                                  "difference", "color",  "luminosity"};
  if (std::find(kModes.begin(), kModes.end(), modeName) == kModes.end())
    return unexpected(CommandError::failed("unknown blend mode"));
  const color::BlendMode mode = *color::blendModeFromName(modeName);
  const FadeRecord rec = *e.fade;
  if (od->history.undo.empty()) return unexpected(CommandError::failed("no previous state"));
  const Document& before = *od->history.undo.back().version;
  const Surface* sb = fadeTarget(before, rec);
  if (!sb) return unexpected(CommandError::failed("the layer or channel did not exist before this step"));
  Document d = od->doc();
  Surface* sa = fadeTargetMut(d, rec);
  if (!sa) return unexpected(CommandError::failed("the faded layer or channel no longer exists"));
  // Fade mixes the two surfaces pixel for pixel, so a step that changed the format can't be faded.
  if (!(sa->format() == sb->format()))
    return unexpected(CommandError::failed("can't fade a step that changed the layer's pixel format"));

  const raster::PixelFormat fmt = sa->format();
  const int cc = fmt.colorChannels();
  // Only Normal works on every target; the other fade modes need three colour channels or one.
  if (mode != color::BlendMode::Normal && cc != 3 && cc != 1)
    return unexpected(CommandError::failed("this fade mode needs an RGB or grey target"));
  // A missing opacity is 100, which gives 1.0. The last argument is true only for float documents,
  // matching the bounded or unbounded choice made in fill.
  fadeSurface(*sb, *sa, mode, static_cast<float>(opacity.value_or(100) / 100.0), d.depth == raster::SampleType::F32);
  const std::string name = "Fade " + rec.stateName;
  e.commit(*od, name, std::move(d));
  return Json{{"faded", rec.stateName}, {"opacity", opacity.value_or(100)}, {"mode", modeName}};
}

// --- purge ----------------------------------------------------------------------------------

std::size_t bytesHeld(Engine& e) {
  // Sums the history bytes of every open document. The purges report the difference between a
  // reading taken before and one taken after.
  std::size_t total = 0;
  for (const auto& od : e.documents()) total += e.historyBytes(*od);
  return total;
}

// Purge Undo needs an active document with at least one undo or redo state.
Availability purgeUndoAvailable(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (od->history.undo.empty() && od->history.redo.empty()) return unexpected(std::string("nothing to purge"));
  return {};
}

Availability purgeHistoriesAvailable(const Engine& e) {
  // Available as soon as any open document has any undo or redo state.
  for (const auto& od : e.documents())
    if (!od->history.undo.empty() || !od->history.redo.empty()) return {};
  return unexpected(std::string("no history to purge"));
}

Availability purgeClipboardAvailable(const Engine& e) {
  if (e.clipboardBytes == 0) return unexpected(std::string("nothing to purge"));
  return {};
}

Availability purgeAllAvailable(const Engine& e) {
  // Purge All is available when either histories or the clipboard has something to drop.
  if (purgeHistoriesAvailable(e).ok() || purgeClipboardAvailable(e).ok()) return {};
  return unexpected(std::string("nothing to purge"));
}

// Drops every redo state and the newest undo state of the active document, counting each one. For
// example, 2 redo states and a non-empty undo list give states = 3. With no active document it
// returns an empty object.
Json purgeUndo(Engine& e) {
  OpenDocument* od = e.active();
  if (!od) return Json::object();
  const std::size_t before = bytesHeld(e);
  std::size_t n = od->history.redo.size();
  od->history.redo.clear();
  if (!od->history.undo.empty()) {
    od->history.undo.pop_back();
    ++n;
  }
  return Json{{"states", n}, {"bytes", before - bytesHeld(e)}};
}

// Zeroes the clipboard's byte count and drops its note, then reports the count it held before.
Json purgeClipboard(Engine& e) {
  const std::size_t bytes = e.clipboardBytes;
  e.clipboardBytes = 0;
  e.clipboardNote.reset();
  return Json{{"bytes", bytes}};
}

// Empties the undo, redo and cleared history of every open document, counting the states removed.
Json purgeHistories(Engine& e) {
  const std::size_t before = bytesHeld(e);
  std::size_t n = 0;
  for (auto& od : e.documents()) {
    n += od->history.undo.size() + od->history.redo.size();
    od->history.undo.clear();
    od->history.redo.clear();
    od->history.cleared.reset();
  }
  // The fade record is dropped as well, because Fade needs the undo state it was recorded after,
  // and that state is gone now.
  e.fade.reset();
  return Json{{"states", n}, {"bytes", before - bytesHeld(e)}};
}

}  // namespace

// Appends the Edit menu's commands to the registry list. Each entry gives the id, menu label, menu
// path, parameter summary, availability check, handler and shortcut.
void registerEditCommands(std::vector<CommandSpec>& out) {
  out.push_back({"edit.undo", "Undo", {"Edit"}, "{} → true when something was undone", canUndo, undo,
                 "Cmd+Z", false, {}});
  out.push_back({"edit.redo", "Redo", {"Edit"}, "{} → true when something was redone", canRedo, redo,
                 "Cmd+Shift+Z", false, {}});
  // Toggle Last State is available when redo is, and otherwise when undo is, which is the same
  // order toggleLast follows.
  out.push_back({"edit.toggleLastState", "Toggle Last State", {"Edit"}, "{} → {action, changed}",
                 [](const Engine& e) -> Availability {
                   if (canRedo(e).ok()) return {};
                   return canUndo(e);
                 },
                 toggleLast, "Cmd+Alt+Z", false, {}});
  out.push_back({"edit.fill", "Fill…", {"Edit"},
                 "{\"layer\":id?,\"contents\":\"foregroundColor\"|\"backgroundColor\"|\"color\"|\"black\"|"
                 "\"white\"|\"gray\"|\"history\"|\"pattern\"=\"foregroundColor\",\"color\":colour?,"
                 "\"opacity\":0..100=100,\"mode\":mode=\"normal\",\"preserveTransparency\":bool=false}"
                 " → {layer, contents}",
                 needActiveLayer, fill, "Shift+F5", true, {}});
  out.push_back({"edit.fade", "Fade…", {"Edit"},
                 "{\"opacity\":0..100=100,\"mode\":\"normal\"|\"multiply\"|\"screen\"|\"overlay\"|"
                 "\"softLight\"|\"hardLight\"|\"darken\"|\"lighten\"|\"difference\"|\"color\"|"
                 "\"luminosity\"=\"normal\"} → {faded, opacity, mode}",
                 fadeAvailable, fade, "Cmd+Shift+F", true, {}});
  out.push_back({"edit.purge.undo", "Undo", {"Edit", "Purge"}, "{} → {states, bytes}", purgeUndoAvailable,
                 [](Engine& e, const Json&) -> CommandResult { return purgeUndo(e); }, "", false, {}});
  out.push_back({"edit.purge.clipboard", "Clipboard", {"Edit", "Purge"}, "{} → {bytes}",
                 purgeClipboardAvailable,
                 [](Engine& e, const Json&) -> CommandResult { return purgeClipboard(e); }, "", false, {}});
  out.push_back({"edit.purge.histories", "Histories", {"Edit", "Purge"}, "{} → {states, bytes}",
                 purgeHistoriesAvailable,
                 [](Engine& e, const Json&) -> CommandResult { return purgeHistories(e); }, "", false, {}});
  // Runs the three purges in order: undo, then clipboard, then histories. purgeUndo counts its
  // states before purgeHistories clears the rest, so no state is counted twice.
  out.push_back({"edit.purge.all", "All", {"Edit", "Purge"}, "{} → {undo, clipboard, histories}",
                 purgeAllAvailable,
                 [](Engine& e, const Json&) -> CommandResult {
                   Json u = purgeUndo(e);
                   Json c = purgeClipboard(e);
                   Json h = purgeHistories(e);
                   return Json{{"undo", u}, {"clipboard", c}, {"histories", h}};
                 },
                 "", false, {}});
}

}  // namespace tintwerk::engine

// Clear, cut, copy, paste, Layer via Copy/Cut and the layer-mask commands that start from the
// selection.

#include <algorithm>
#include <map>
#include <mutex>

#include "commands/registry.hpp"
#include "commands/select_util.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;
using raster::Rect;
using raster::Surface;

// Copied pixels in the layer format (with alpha) of their document, at their place there.
struct Clip {
  // Always has an alpha channel. copyPixels forces alpha on, and copyComposite uses the document's
  // layer format with alpha.
  Surface pixels;
  // The work area at copy time, in the source document's coordinates. placeClip walks it, and
  // paste centres it.
  Rect rect;
};

// The engine keeps only a note naming its clipboard; the pixels live here under that note, so
// purging the clipboard (which drops the note) makes them unreachable.
std::mutex gClipMutex;
// A function-local static map from clipboard note to clip. storeClip and loadClip both access it
// only while holding gClipMutex.
std::map<std::string, Clip>& clips() {
  static std::map<std::string, Clip> m;
  return m;
}
// Incremented only inside storeClip under the mutex, so every stored clip gets a new note.
std::uint64_t gClipCounter = 0;

void storeClip(Engine& e, Clip c) {
  std::lock_guard<std::mutex> lk(gClipMutex);
  // The entry named by this engine's previous note is erased first, so the map keeps at most one
  // clip for this engine's note.
  if (e.clipboardNote) clips().erase(*e.clipboardNote);
  const std::string note = strprintf("selection-clip-%llu", static_cast<unsigned long long>(++gClipCounter));
  std::size_t bytes = 0;
  // The clip's size is the sum of its tiles' bytes. A clip with no tiles records 0 bytes, and
  // loadClip treats that as empty.
  for (const auto& t : c.pixels.tiles()) bytes += t.second.bytes();
  clips()[note] = std::move(c);
  e.clipboardNote = note;
  e.clipboardBytes = bytes;
}

std::optional<Clip> loadClip(const Engine& e) {
  std::lock_guard<std::mutex> lk(gClipMutex);
  // Nothing is returned when there is no note, when the recorded size is zero, or when the note no
  // longer has an entry. The clip is returned as a copy.
  if (!e.clipboardNote || e.clipboardBytes == 0) return std::nullopt;
  auto it = clips().find(*e.clipboardNote);
  if (it == clips().end()) return std::nullopt;
  return it->second;
}

// The area an operation covers: the selection's bounds, or the whole canvas without one.
Rect workArea(const Document& d) {
  // With a selection, the area is its mask bounds clipped to the canvas. This can be empty if the
  // selection lies off the canvas.
  if (!d.selection) return d.canvas();
  return algo::maskBounds(*d.selection).intersect(d.canvas());
}

// Calls `fn` once for each tile cell overlapping `area`, with the cell clipped to it. The far
// edges are exclusive, hence `- 1`. An empty area produces no calls.
void forTiles(const Rect& area, const std::function<void(const Rect&)>& fn) {
  if (area.empty()) return;
  for (std::int32_t ty = raster::tileOf(area.y0); ty <= raster::tileOf(area.y1 - 1); ++ty)
    for (std::int32_t tx = raster::tileOf(area.x0); tx <= raster::tileOf(area.x1 - 1); ++tx)
      fn(raster::tileRect({tx, ty}).intersect(area));
}

// The selected pixels of `src` (alpha times coverage) as a surface with alpha.
Expected<Clip, CommandError> copyPixels(const Document& d, const Surface& src) {
  // The colour channels are copied unchanged, and alpha is rebuilt as source alpha × coverage. For
  // example, alpha 0.8 under coverage 0.5 gives 0.4. A source without alpha counts as 1.
  const raster::PixelFormat in = src.format();
  raster::PixelFormat outFmt = in;
  outFmt.alpha = true;
  Clip c{Surface(outFmt), workArea(d)};
  const int ich = in.channels(), cc = in.colorChannels(), och = outFmt.channels();
  bool any = false;
  forTiles(c.rect, [&](const Rect& r) {
    const std::vector<float> px = src.readRegion(r);
    const std::vector<float> cov = algo::selectionCoverage(d, r);
    std::vector<float> out(std::size_t(r.area()) * std::size_t(och));
    for (std::size_t i = 0; i < cov.size(); ++i) {
      for (int k = 0; k < cc; ++k) out[i * std::size_t(och) + std::size_t(k)] = px[i * std::size_t(ich) + std::size_t(k)];
      const float a = (in.alpha ? px[i * std::size_t(ich) + std::size_t(cc)] : 1.f) * cov[i];
      out[i * std::size_t(och) + std::size_t(cc)] = a;
      if (a > 0) any = true;
    }
    (void)c.pixels.writeRegion(r, out);
  });
  // The copy fails when every pixel of the area came out with zero alpha.
  if (!any) return unexpected(CommandError::failed("the selected area is empty"));
  return c;
}

// The composite of the selected area, in the document's layer format.
Expected<Clip, CommandError> copyComposite(const Document& d) {
  // The composite is flattened through the selection into a new surface in the document's layer
  // format with alpha.
  const raster::PixelFormat fmt = d.layerFormat(true);
  Clip c{Surface(fmt), workArea(d)};
  const int ch = fmt.channels(), cc = fmt.colorChannels();
  bool any = false;
  forTiles(c.rect, [&](const Rect& r) {
    const compose::CompositeBuffer b = compose::renderRegion(d, r);
    const std::vector<float> cov = algo::selectionCoverage(d, r);
    std::vector<float> out(std::size_t(r.area()) * std::size_t(ch));
    // The loop also stops at the end of the rendered buffer, four floats per pixel.
    for (std::size_t i = 0; i < cov.size() && i * 4 < b.rgba.size(); ++i) {
      const float* p = &b.rgba[i * 4];
      // The rendered alpha is scaled by coverage. The converted alpha at index `cc` decides
      // whether anything was copied.
      raster::fromRgb(fmt, p, p[3] * cov[i], &out[i * std::size_t(ch)]);
      if (out[i * std::size_t(ch) + std::size_t(cc)] > 0) any = true;
    }
    (void)c.pixels.writeRegion(r, out);
  });
  if (!any) return unexpected(CommandError::failed("the selected area is empty"));
  return c;
}

// Reading needs only a layer surface. Writing also needs raster content and no pixel or all lock.
Expected<LayerId, CommandError> pixelTarget(const OpenDocument& od, const Params& p, bool writing) {
  TW_TRY(id, targetLayer(od, p));
  const doc::Layer* l = doc::findLayer(od.doc(), id);
  if (!doc::layerSurface(*l) || (writing && !l->raster()))
    return unexpected(CommandError::failed("active layer is not a pixel layer"));
  if (writing && (l->locks.pixels || l->locks.all))
    return unexpected(CommandError::failed("the layer's pixels are locked"));
  return id;
}

// Removes the selected pixels: transparent where the layer has alpha, else the background
// colour.
void clearPixels(const Document& d, Surface& s, const doc::RgbColor& bg) {
  const raster::PixelFormat fmt = s.format();
  const int ch = fmt.channels(), cc = fmt.colorChannels();
  float fill[raster::kMaxChannels];
  const float rgb[3] = {bg.r, bg.g, bg.b};
  // The background colour is converted once to the layer's format with alpha 1. It is used only
  // for layers without alpha.
  raster::fromRgb(fmt, rgb, 1.f, fill);
  forTiles(workArea(d), [&](const Rect& r) {
    std::vector<float> px = s.readRegion(r);
    const std::vector<float> cov = algo::selectionCoverage(d, r);
    for (std::size_t i = 0; i < cov.size(); ++i) {
      float* p = &px[i * std::size_t(ch)];
      if (fmt.alpha) {
        // Alpha is scaled by the unselected share. For example, coverage 0.25 leaves 75% of the
        // pixel's alpha.
        p[cc] *= 1.f - cov[i];
      } else {
        // Without alpha, each colour channel moves toward the background by the coverage, so a
        // fully selected pixel becomes the background colour.
        for (int k = 0; k < cc; ++k) p[k] += (fill[k] - p[k]) * cov[i];
      }
    }
    (void)s.writeRegion(r, px);
  });
}

CommandResult clear(Engine& e, const Json& j, const char* id) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  // Clear requires a selection, and this is checked before the layer.
  if (!od->doc().selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  TW_TRY(layer, pixelTarget(*od, p, true));
  Document d = od->doc();
  clearPixels(d, *doc::layerSurface(*doc::findLayer(d, layer)), e.background);
  e.commit(*od, "Clear", std::move(d));
  return Json{{"layer", layer}};
}

// Copying never commits: the document stays unchanged, and only the engine's clipboard is
// replaced.
CommandResult copy(Engine& e, const Json& j, bool merged) {
  Params p(merged ? "edit.copyMerged" : "edit.copy", j);
  TW_TRY(od, activeDocument(e));
  const Document& d = od->doc();
  // The size check runs on the area before any pixels are read.
  if (!algo::fits(workArea(d))) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  Expected<Clip, CommandError> c = [&]() -> Expected<Clip, CommandError> {
    if (merged) return copyComposite(d);
    TW_TRY(layer, pixelTarget(*od, p, false));
    return copyPixels(d, *doc::layerSurface(*doc::findLayer(d, layer)));
  }();
  if (!c.ok()) return unexpected(c.error());
  const Rect r = c->rect;
  storeClip(e, std::move(*c));
  return Json{{"copied", Json{{"x", r.x0}, {"y", r.y0}, {"width", r.width()}, {"height", r.height()}}}};
}

// The copy is taken from the working copy before clearPixels overwrites the same pixels. Both
// steps act on the same layer of `d`.
CommandResult cut(Engine& e, const Json& j) {
  Params p("edit.cut", j);
  TW_TRY(od, activeDocument(e));
  if (!od->doc().selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  TW_TRY(layer, pixelTarget(*od, p, true));
  Document d = od->doc();
  TW_TRY(c, copyPixels(d, *doc::layerSurface(*doc::findLayer(d, layer))));
  const Rect r = c.rect;
  clearPixels(d, *doc::layerSurface(*doc::findLayer(d, layer)), e.background);
  storeClip(e, std::move(c));
  e.commit(*od, "Cut Pixels", std::move(d));
  return Json{{"layer", layer}, {"copied", Json{{"x", r.x0}, {"y", r.y0}, {"width", r.width()}, {"height", r.height()}}}};
}

// The clip's pixels moved by (dx, dy) in the document's layer format.
Surface placeClip(const Clip& c, const Document& d, std::int32_t dx, std::int32_t dy) {
  const raster::PixelFormat fmt = d.layerFormat(true);
  Surface out(fmt);
  const int ch = fmt.channels();
  forTiles(c.rect, [&](const Rect& r) {
    // The destination is the source rect shifted by the offset. Surfaces are written at the
    // shifted coordinates, unclipped to the canvas.
    const Rect dst{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
    // A clip already in the layer format is copied tile for tile. Otherwise each pixel goes
    // through RGBA and is rebuilt with its alpha.
    if (c.pixels.format() == fmt) {
      (void)out.writeRegion(dst, c.pixels.readRegion(r));
      return;
    }
    const std::vector<float> rgba = c.pixels.readRegionRgba(r);
    std::vector<float> px(std::size_t(r.area()) * std::size_t(ch));
    for (std::size_t i = 0; i < std::size_t(r.area()); ++i)
      raster::fromRgb(fmt, &rgba[i * 4], rgba[i * 4 + 3], &px[i * std::size_t(ch)]);
    (void)out.writeRegion(dst, px);
  });
  return out;
}

LayerId addPixelLayer(Engine& e, OpenDocument& od, Document d, Surface pixels, const std::string& state) {
  // The new layer starts as a regular pixel layer with the next default name. Its content is then
  // replaced by the given pixels.
  doc::Layer l = newPixelLayer(d, nextLayerName(d));
  l.content = doc::RasterContent{std::move(pixels)};
  // The layer is placed relative to the active layer, and the commit selects it alone.
  const LayerId id = doc::placeNewLayer(d, std::move(l), od.selection.active);
  e.commit(od, state, std::move(d), LayerSelection{id, {id}});
  return id;
}

// Paste is available only when a document is open and a non-empty clip can be loaded.
Availability canPaste(const Engine& e) {
  if (!e.active()) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (!loadClip(e)) return unexpected(std::string("the clipboard is empty"));
  return {};
}

CommandResult paste(Engine& e, const Json&, bool inPlace) {
  TW_TRY(od, activeDocument(e));
  auto c = loadClip(e);
  if (!c) return unexpected(CommandError::failed("the clipboard is empty"));
  const Document& d = od->doc();
  std::int32_t dx = 0, dy = 0;
  if (!inPlace) {
    // Centred on the canvas.
    const Rect canvas = d.canvas();
    // The offset moves the clip's centre to the canvas centre. For example, with a canvas of
    // 0..100 and a clip of 10..30, dx = (0 + 100 - 10 - 30) / 2 = 30, so the clip lands at 40..60.
    // The sums are done in 64 bits, and the division truncates toward zero.
    dx = std::int32_t((std::int64_t(canvas.x0) + canvas.x1 - c->rect.x0 - c->rect.x1) / 2);
    dy = std::int32_t((std::int64_t(canvas.y0) + canvas.y1 - c->rect.y0 - c->rect.y1) / 2);
  }
  Surface pixels = placeClip(*c, d, dx, dy);
  // addPixelLayer takes the document by value, so the const reference `d` is copied here.
  const LayerId id = addPixelLayer(e, *od, d, std::move(pixels), inPlace ? "Paste in Place" : "Paste");
  return Json{{"layer", id}, {"x", c->rect.x0 + dx}, {"y", c->rect.y0 + dy}};
}

// Makes a new layer from the selected pixels at their original place. The engine clipboard is not
// touched.
CommandResult layerVia(Engine& e, const Json& j, bool cutting) {
  Params p(cutting ? "layer.new.layerViaCut" : "layer.new.layerViaCopy", j);
  TW_TRY(od, activeDocument(e));
  if (cutting && !od->doc().selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  // Only the cutting variant needs a writable layer. Copying needs just a surface.
  TW_TRY(layer, pixelTarget(*od, p, cutting));
  Document d = od->doc();
  if (!algo::fits(workArea(d))) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  TW_TRY(c, copyPixels(d, *doc::layerSurface(*doc::findLayer(d, layer))));
  if (cutting) clearPixels(d, *doc::layerSurface(*doc::findLayer(d, layer)), e.background);
  // An offset of zero keeps the pixels where they were.
  Surface pixels = placeClip(c, d, 0, 0);
  const LayerId id = addPixelLayer(e, *od, std::move(d), std::move(pixels), cutting ? "Layer via Cut" : "Layer via Copy");
  return Json{{"layer", id}, {"from", layer}};
}

CommandResult maskFromSelection(Engine& e, const Json& j, bool reveal) {
  Params p(reveal ? "layer.layerMask.revealSelection" : "layer.layerMask.hideSelection", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  Document d = od->doc();
  if (!d.selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  // The Background layer and layers that already have a mask are refused.
  if (d.background && *d.background == id)
    return unexpected(CommandError::failed("the Background layer can't have a layer mask"));
  doc::Layer& l = *doc::findLayer(d, id);
  if (l.mask) return unexpected(CommandError::failed("the layer already has a layer mask"));
  l.mask = doc::LayerMask{};
  if (reveal) {
    // Reveal Selection uses a copy of the selection itself as the mask.
    l.mask->surface = *d.selection;
  } else {
    // Hidden where selected; everything else, the area past the canvas included, shows.
    const Rect canvas = d.canvas();
    if (!algo::fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
    Surface inv = algo::invertMask(*d.selection, canvas);
    // The inverted selection is copied tile by tile over the canvas into a mask whose default
    // value is 1. Untiled areas, including everything past the canvas, therefore stay revealed.
    Surface m = Surface::withDefault(raster::PixelFormat::mask8(), std::vector<float>{1.f});
    forTiles(canvas, [&](const Rect& r) { (void)m.writeRegionRaw(r, inv.readRegionRaw(r)); });
    l.mask->surface = std::move(m);
  }
  e.commit(*od, "Add Layer Mask", std::move(d));
  return Json{{"layer", id}, {"mask", reveal ? "revealSelection" : "hideSelection"}};
}

Availability selectionAndLayer(const Engine& e) {
  // The selection check runs first, so its message wins when both conditions fail.
  if (auto a = needSelection(e); !a.ok()) return a;
  return needActiveLayer(e);
}

}  // namespace

// Registers the Edit commands, the Layer via Copy/Cut commands and the two mask-from-selection
// commands with their availability checks and shortcuts.
void registerClipboardCommands(std::vector<CommandSpec>& out) {
  const std::string rectOut = "{x, y, width, height}";
  out.push_back({"edit.clear", "Clear", {"Edit"}, "{\"layer\":id?} → {layer}", selectionAndLayer,
                 [](Engine& e, const Json& j) { return clear(e, j, "edit.clear"); }, "", true, {}});
  out.push_back({"edit.cut", "Cut", {"Edit"}, "{\"layer\":id?} → {layer, copied: " + rectOut + "}", selectionAndLayer,
                 cut, "Cmd+X", true, {}});
  out.push_back({"edit.copy", "Copy", {"Edit"}, "{\"layer\":id?} → {copied: " + rectOut + "}", needActiveLayer,
                 [](Engine& e, const Json& j) { return copy(e, j, false); }, "Cmd+C", false, {}});
  out.push_back({"edit.copyMerged", "Copy Merged", {"Edit"}, "{} → {copied: " + rectOut + "}", needDocument,
                 [](Engine& e, const Json& j) { return copy(e, j, true); }, "Cmd+Shift+C", false, {}});
  out.push_back({"edit.paste", "Paste", {"Edit"}, "{} → {layer, x, y}", canPaste,
                 [](Engine& e, const Json& j) { return paste(e, j, false); }, "Cmd+V", true, {}});
  out.push_back({"edit.pasteSpecial.pasteInPlace", "Paste in Place", {"Edit", "Paste Special"}, "{} → {layer, x, y}",
                 canPaste, [](Engine& e, const Json& j) { return paste(e, j, true); }, "Cmd+Shift+V", true, {}});
  out.push_back({"layer.new.layerViaCopy", "Layer via Copy", {"Layer", "New"}, "{\"layer\":id?} → {layer, from}",
                 needActiveLayer, [](Engine& e, const Json& j) { return layerVia(e, j, false); }, "Cmd+J", true, {}});
  out.push_back({"layer.new.layerViaCut", "Layer via Cut", {"Layer", "New"}, "{\"layer\":id?} → {layer, from}",
                 selectionAndLayer, [](Engine& e, const Json& j) { return layerVia(e, j, true); }, "Cmd+Shift+J", true,
                 {}});
  out.push_back({"layer.layerMask.revealSelection", "Reveal Selection", {"Layer", "Layer Mask"},
                 "{\"layer\":id?} → {layer, mask}", selectionAndLayer,
                 [](Engine& e, const Json& j) { return maskFromSelection(e, j, true); }, "", true, {}});
  out.push_back({"layer.layerMask.hideSelection", "Hide Selection", {"Layer", "Layer Mask"},
                 "{\"layer\":id?} → {layer, mask}", selectionAndLayer,
                 [](Engine& e, const Json& j) { return maskFromSelection(e, j, false); }, "", true, {}});
}

}  // namespace tintwerk::engine

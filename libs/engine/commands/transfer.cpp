// Layers copied from one open document into another: what a drag from one document's Layers
// panel onto another document's tab or canvas does.

#include <algorithm>
#include <cmath>
#include <functional>

#include "common.hpp"
#include "registry.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;

// Shifts a surface's pixels by whole pixels (tiles are rewritten where the shift is not whole tiles).
raster::Surface shifted(const raster::Surface& s, std::int32_t dx, std::int32_t dy) {
  // Starting from a copy keeps the surface's pixel format and default pixel, and clearing its
  // tiles leaves an empty plane that the moved pixels are written into.
  raster::Surface out = s;
  out.clearTiles();
  const raster::Rect b = s.tileBounds();
  // A surface with no tiles has nothing to move, so the empty copy is returned as it is.
  if (b.empty()) return out;
  // The whole tiled area is read in one pass and written back at the same size, offset by (dx,
  // dy). For example, bounds [0, 0, 256, 256] moved by dx 10 land on [10, 0, 266, 256].
  const std::vector<float> px = s.readRegion(b);
  (void)out.writeRegion(raster::Rect{b.x0 + dx, b.y0 + dy, b.x1 + dx, b.y1 + dy}, px);
  return out;
}

// Whether a layer (or a descendant) holds content that only moves with its own coordinates.
bool placeable(const Layer& l) {
  // A vector mask holds path geometry that shiftLayer does not move, so a layer carrying one is
  // never placeable.
  if (l.vector_mask) return false;
  // A group is placeable only if every child is. An empty group passes, because all_of over no
  // children is true.
  if (const auto* g = l.group()) return std::all_of(g->children.begin(), g->children.end(), placeable);
  // Raster layers are shifted pixel by pixel. Adjustment and fill contents also pass, and
  // shiftLayer leaves that content as it is.
  return l.raster() || std::holds_alternative<doc::AdjustmentContent>(l.content) ||
         std::holds_alternative<doc::FillContent>(l.content);
}

// Recurses into groups first, then shifts the layer's own raster surface and its layer mask by the
// same offset. Other content and vector masks are not touched.
void shiftLayer(Layer& l, std::int32_t dx, std::int32_t dy) {
  if (auto* g = l.group())
    for (Layer& c : g->children) shiftLayer(c, dx, dy);
  if (auto* r = l.raster()) r->surface = shifted(r->surface, dx, dy);
  if (l.mask) l.mask->surface = shifted(l.mask->surface, dx, dy);
}

// Validates both documents and the placement, picks the top-most named layers, works out one
// offset for all of them, inserts shifted copies into a copy of the target, brings patterns along,
// commits, and makes the target active.
CommandResult copyToDocument(Engine& e, const Json& j) {
  Params p("layer.copyToDocument", j);
  TW_TRY(targetId, p.id("document"));
  TW_TRY(sourceId, p.id("source"));
  if (!targetId) return unexpected(p.error("`document` must be an open document's id"));
  // Without `source`, the active document is the one copied from.
  OpenDocument* src = sourceId ? e.findDocument(*sourceId) : e.active();
  if (!src) return unexpected(p.error(sourceId ? "`source` must be an open document's id" : "no document is open"));
  OpenDocument* dst = e.findDocument(*targetId);
  if (!dst) return unexpected(p.error("`document` must be an open document's id"));
  // Source and target must be two different open documents.
  if (dst == src) return unexpected(p.error("`document` must be another document than `source`"));
  TW_TRY(center, p.boolean("center"));
  std::optional<std::array<double, 2>> at;
  // `at` is checked by hand: exactly two finite numbers, each within ±1e9, so rounding them to
  // int32 below stays in range.
  if (p.has("at")) {
    const Json& a = p.json()["at"];
    if (!a.is_array() || a.size() != 2 || !a[0].is_number() || !a[1].is_number() ||
        !std::isfinite(a[0].get<double>()) || !std::isfinite(a[1].get<double>()) ||
        std::fabs(a[0].get<double>()) > 1e9 || std::fabs(a[1].get<double>()) > 1e9)
      return unexpected(p.error("`at` must be [x, y]"));
    at = std::array<double, 2>{a[0].get<double>(), a[1].get<double>()};
  }
  if (at && center.value_or(false)) return unexpected(p.error("give `center` or `at`, not both"));
  const Document& from = src->doc();
  // Layers are copied as they are stored, so a mismatch in colour mode or bit depth is refused
  // rather than converted.
  if (from.mode != dst->doc().mode || from.depth != dst->doc().depth)
    return unexpected(CommandError::failed("the documents differ in colour mode or bit depth"));
  TW_TRY(ids, targetLayers(*src, p));

  // Top-most of the named layers only (a group carries its children), bottom-most first.
  std::vector<LayerId> order;
  // A named layer that sits inside another named layer is skipped, because copying that group
  // already brings it along. For example, naming group G and its child C yields only G.
  doc::forEachLayer(from.layers, [&](const Layer& l, int) {
    if (std::find(ids.begin(), ids.end(), l.id) == ids.end()) return;
    for (LayerId other : ids)
      if (other != l.id && doc::isSelfOrDescendant(from, l.id, other)) return;
    order.push_back(l.id);
  });
  if (order.empty()) return unexpected(p.error("no layers to copy"));

  // Where they go: as they were, centred on the target canvas, or with their bounds' corner at `at`.
  std::int32_t dx = 0, dy = 0;
  // An offset is only computed when a placement is asked for. Without `at` or `center`, the copies
  // keep their coordinates (dx = dy = 0).
  if (at || center.value_or(false)) {
    raster::Rect b;
    // The bounds of all the copied layers are united. If none of them has bounds, for example only
    // adjustments, the source canvas is used instead.
    for (LayerId id : order) b = b.unite(doc::layerBounds(*doc::findLayer(from, id)));
    if (b.empty()) b = from.canvas();
    if (at) {
      // For example, `at` [100.6, 50] with bounds starting at (20, 30) gives dx 81 and dy 20.
      dx = std::int32_t(std::lround(at->at(0))) - b.x0;
      dy = std::int32_t(std::lround(at->at(1))) - b.y0;
    } else {
      const raster::Rect c = dst->doc().canvas();
      // The two midpoints are matched using doubled centres, halved and floored. For example, a
      // target canvas 0..1000 and bounds 10..110 give (1000 − 120) / 2 = 440, which moves the
      // bounds to 450..550, centred on 500.
      dx = std::int32_t(std::floor((double(c.x0) + c.x1 - b.x0 - b.x1) / 2.0));
      dy = std::int32_t(std::floor((double(c.y0) + c.y1 - b.y0 - b.y1) / 2.0));
    }
    // A zero offset needs no shifting, so any layer may be copied in place. Only a real move
    // requires every copied layer to be placeable.
    if (dx != 0 || dy != 0)
      for (LayerId id : order)
        if (!placeable(*doc::findLayer(from, id)))
          return unexpected(CommandError::failed(
              "only pixel, adjustment and fill layers and their groups can be placed yet; copy the others in place"));
  }

  // Above the target's active layer, else on top.
  Document d = dst->doc();
  // By default the copies go at the root, after its last layer. If the target has an active layer,
  // they go just after it within that layer's parent; the path's last entry is that layer's index.
  doc::LayerPath parent;
  std::size_t index = d.layers.size();
  if (dst->selection.active)
    if (auto path = doc::findPath(d.layers, *dst->selection.active)) {
      parent.assign(path->begin(), path->end() - 1);
      index = path->back() + 1;
    }
  std::vector<LayerId> copies;
  for (LayerId id : order) {
    Layer copy = *doc::findLayer(from, id);
    // Ids are renewed against the target document `d`, before the copy is inserted into it.
    doc::assignFreshIds(d, copy);
    // Copies always land unclipped, whatever their state in the source.
    copy.clipped = false;
    if (dx != 0 || dy != 0) shiftLayer(copy, dx, dy);
    copies.push_back(copy.id);
    // `order` runs bottom-most first and the index increases, so each later copy sits above the
    // one before and the stack keeps its source order.
    doc::insertAt(d, parent, index++, std::move(copy));
  }
  // Patterns a copied pattern fill may refer to travel with it.
  std::function<bool(const Layer&)> patternFill = [&](const Layer& l) {
    if (const auto* g = l.group()) return std::any_of(g->children.begin(), g->children.end(), patternFill);
    const auto* f = std::get_if<doc::FillContent>(&l.content);
    return f && f->kind == doc::FillKind::Pattern;
  };
  const bool anyPattern = std::any_of(order.begin(), order.end(),
                                      [&](LayerId id) { return patternFill(*doc::findLayer(from, id)); });
  // If any copied layer, or a child of one, is a pattern fill, all of the source's patterns are
  // offered to the target. Those whose id the target already has are skipped.
  for (const auto& pat : anyPattern ? from.patterns : std::vector<doc::Pattern>{})
    if (std::none_of(d.patterns.begin(), d.patterns.end(), [&](const auto& q) { return q.id == pat.id; }))
      d.patterns.push_back(pat);
  // A single commit carries all the copies. The selection becomes the copies, with the
  // last-inserted (top-most) copy active.
  e.commit(*dst, copies.size() == 1 ? "Duplicate Layer" : "Duplicate Layers", std::move(d),
           LayerSelection{copies.back(), copies});
  // The target becomes the active document, so the result is shown where the layers landed.
  for (std::size_t i = 0; i < e.documents().size(); ++i)
    if (e.documents()[i].get() == dst) e.setActiveIndex(i);
  // The result reports the offset actually applied, (0, 0) when the layers were copied in place.
  return Json{{"document", dst->sessionId}, {"layers", copies}, {"offset", {dx, dy}}};
}

}  // namespace

void registerTransferCommands(std::vector<CommandSpec>& out) {
  out.push_back({"layer.copyToDocument", "Copy Layers to Document", {},
                 "{\"document\":id,\"source\":id?,\"layers\":[id]?,\"center\":bool?,\"at\":[x,y]?} → "
                 "{document, layers, offset}",
                 needActiveLayer, copyToDocument, "", true, {}});
}

}  // namespace tintwerk::engine

// Layer structure and properties: new, group, duplicate, delete, arrange, move, select,
// properties, links, clipping, visibility, labels, Background conversion.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;
using doc::LayerPath;
using raster::Surface;

// Depth-first tree order of the given ids (bottom-most first).
std::vector<LayerId> inTreeOrder(const Document& d, const std::vector<LayerId>& ids) {
  // forEachLayer walks the whole tree, so the result follows tree position and not the order of
  // `ids`, and ids that match no layer are dropped. Example: ids {5, 2} where layer 2 sits below
  // layer 5 gives {2, 5}. Each visit scans `ids`, so cost grows with layers times ids.
  std::vector<LayerId> out;
  doc::forEachLayer(d.layers, [&](const Layer& l, int) {
    if (std::find(ids.begin(), ids.end(), l.id) != ids.end()) out.push_back(l.id);
  });
  return out;
}

// Drops ids whose ancestor is also in the list (the ancestor carries them).
std::vector<LayerId> topmostOnly(const Document& d, const std::vector<LayerId>& ids) {
  // Keeps the input order. Example: ids {3, 7} where 7 is inside group 3 gives {3}, because
  // removing, moving or copying group 3 already takes 7 with it.
  std::vector<LayerId> out;
  for (LayerId id : ids) {
    bool covered = false;
    for (LayerId other : ids)
      if (other != id && doc::isSelfOrDescendant(d, id, other)) covered = true;
    if (!covered) out.push_back(id);
  }
  return out;
}

// Every parameter is optional; TW_TRY returns the parse error at once, so nothing below runs on
// bad input.
CommandResult newLayer(Engine& e, const Json& j) {
  Params p("layer.new.layer", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  TW_TRY(above, p.boolean("above"));
  TW_TRY(blend, p.blend("blend"));
  TW_TRY(opacity, p.number("opacity", 0, 1));
  TW_TRY(clipped, p.boolean("clipped"));
  // Pass Through is refused here, before the document is copied, so a failure leaves nothing to
  // discard.
  if (blend && *blend == color::BlendMode::PassThrough)
    return unexpected(CommandError::failed("Pass Through is for groups"));
  // Works on a copy of the document; the active document changes only through the commit at the
  // end.
  Document d = od->doc();
  Layer l = newPixelLayer(d, name ? *name : nextLayerName(d));
  if (blend) l.blend = *blend;
  if (opacity) l.opacity = static_cast<float>(*opacity);
  doc::PlacementOptions o;
  o.forceAbove = above.value_or(false);
  // The name is read before `l` is moved into the tree, because the reply needs it afterwards.
  const std::string layerName = l.name;
  // Placement is relative to the active layer; `forceAbove` comes from the optional `above` flag
  // and defaults to false.
  LayerId id = doc::placeNewLayer(d, std::move(l), od->selection.active, o);
  // Clipping is set after placement, on the layer looked up by its new id.
  if (clipped && *clipped) doc::findLayer(d, id)->clipped = true;
  e.commit(*od, "New Layer", std::move(d), LayerSelection{id, {id}});
  return Json{{"layer", id}, {"name", layerName}};
}

CommandResult newGroup(Engine& e, const Json& j) {
  Params p("layer.new.group", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  TW_TRY(above, p.boolean("above"));
  Document d = od->doc();
  Layer g;
  g.name = name ? *name : nextLayerName(d, "Group");
  // A new group defaults to Pass Through, the mode that newLayer refuses for pixel layers.
  g.blend = color::BlendMode::PassThrough;
  g.content = doc::GroupContent{};
  doc::PlacementOptions o;
  o.forceAbove = above.value_or(false);
  const std::string groupName = g.name;
  LayerId id = doc::placeNewLayer(d, std::move(g), od->selection.active, o);
  e.commit(*od, "New Group", std::move(d), LayerSelection{id, {id}});
  return Json{{"layer", id}, {"name", groupName}};
}

CommandResult groupLayers(Engine& e, const Json& j) {
  Params p("layer.groupLayers", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  // Any targeted Background layer fails the whole command before the tree is touched.
  for (LayerId id : ids)
    if (d.background && *d.background == id)
      return unexpected(CommandError::failed(doc::kMsgBackgroundCantMove));
  // Selected children of a selected group are dropped so they travel inside their group instead of
  // being pulled out of it.
  std::vector<LayerId> order = inTreeOrder(d, topmostOnly(d, ids));
  // The group takes the place of the top-most selected layer.
  const LayerId topId = order.back();
  // The group is inserted one slot above the top-most layer, in that layer's own parent list,
  // before any layer is removed.
  auto topPath = *doc::findPath(d.layers, topId);
  Layer g;
  g.name = name ? *name : nextLayerName(d, "Group");
  g.blend = color::BlendMode::PassThrough;
  g.content = doc::GroupContent{};
  const LayerId gid = doc::insertAt(d, LayerPath(topPath.begin(), topPath.end() - 1),
                                    topPath.back() + 1, std::move(g));
  // `order` runs bottom to top, so each push_back keeps the layers' stacking order inside the
  // group.
  for (LayerId id : order) {
    auto taken = doc::removeById(d, id);
    // A missing layer fails the command; the partly rebuilt copy is discarded because nothing was
    // committed.
    if (!taken) return unexpected(CommandError::failed(doc::kMsgTreeChanged));
    // The group is looked up by id on every pass, because each removal can shift the lists that
    // hold it.
    auto& children = doc::findLayer(d, gid)->group()->children;
    // The first child sits at the bottom of the group with nothing below to clip to, so its
    // clipping flag is cleared.
    if (children.empty()) taken->clipped = false;
    children.push_back(std::move(*taken));
  }
  e.commit(*od, "Group Layers", std::move(d), LayerSelection{gid, {gid}});
  return Json{{"layer", gid}, {"grouped", order}};
}

CommandResult ungroupLayers(Engine& e, const Json& j) {
  Params p("layer.ungroupLayers", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  std::vector<LayerId> freed;
  for (LayerId id : ids) {
    const Layer* l = doc::findLayer(d, id);
    // Missing layers and non-groups are skipped; the check below reports when no target was a
    // group.
    if (!l || !l->isGroup()) continue;
    // The path is taken before removal, so `path.back()` is the slot the group held in its parent
    // list.
    auto path = *doc::findPath(d.layers, id);
    Layer g = *doc::removeById(d, id);
    const LayerPath parent(path.begin(), path.end() - 1);
    // Children replace the group in order. Example: a group at index 2 holding [a, b] leaves a at
    // 2 and b at 3.
    std::size_t at = path.back();
    for (auto& c : g.group()->children) {
      freed.push_back(c.id);
      doc::insertAt(d, parent, at++, std::move(c));
    }
  }
  // Nothing to ungroup must not push an empty step (and drop the layer selection).
  if (std::none_of(ids.begin(), ids.end(),
                   [&](LayerId id) { return doc::findLayer(od->doc(), id)->isGroup(); }))
    return unexpected(CommandError::failed("the layer is not a group"));
  // The last freed child becomes active; with nothing freed the selection stays empty.
  LayerSelection sel;
  if (!freed.empty()) sel = {freed.back(), freed};
  e.commit(*od, "Ungroup Layers", std::move(d), sel);
  return Json{{"layers", freed}};
}

CommandResult duplicate(Engine& e, const Json& j) {
  Params p("layer.duplicate", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  // Copies are made bottom to top, and each lands directly above its original.
  std::vector<LayerId> order = inTreeOrder(d, topmostOnly(d, ids));
  std::vector<LayerId> copies;
  for (LayerId id : order) {
    Layer copy = *doc::findLayer(d, id);
    // The copy receives new ids from assignFreshIds so it can live in the same tree as the
    // original.
    doc::assignFreshIds(d, copy);
    // A given name is used only when exactly one layer is copied; otherwise each copy gets " copy"
    // added to its own name.
    copy.name = (name && order.size() == 1) ? *name : copy.name + " copy";
    // The path is looked up again on each pass, because copies inserted earlier shift the indices.
    auto path = *doc::findPath(d.layers, id);
    copies.push_back(copy.id);
    // Keep a clipping group unbroken: a copy slid under a clipped layer joins the clip.
    const LayerPath parent(path.begin(), path.end() - 1);
    const doc::LayerList* list = doc::listAt(d, parent);
    // If the layer right above the original is clipped, the copy is marked clipped too, so that
    // layer still clips to the same group.
    if (list && path.back() + 1 < list->size() && (*list)[path.back() + 1].clipped) copy.clipped = true;
    doc::insertAt(d, parent, path.back() + 1, std::move(copy));
  }
  e.commit(*od, copies.size() == 1 ? "Duplicate Layer" : "Duplicate Layers", std::move(d),
           LayerSelection{copies.back(), copies});
  return Json{{"layers", copies}};
}

CommandResult deleteLayers(Engine& e, const Json& j) {
  Params p("layer.delete", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  // Subtrees under a deleted group are counted once through the group, not again for selected
  // children.
  std::vector<LayerId> order = topmostOnly(d, ids);
  std::size_t removed = 0;
  // countLayers on a one-element list counts the layer and all of its descendants.
  for (LayerId id : order) removed += doc::countLayers({*doc::findLayer(d, id)});
  // True when every root layer is targeted. That would empty the root list even if the count check
  // alone would pass.
  const bool allRoots = std::all_of(d.layers.begin(), d.layers.end(), [&](const Layer& l) {
    return std::find(order.begin(), order.end(), l.id) != order.end();
  });
  // Example: one group holding two layers; deleting the group removes 3 of 3 layers, so the
  // command is refused.
  if (removed >= doc::countLayers(d.layers) || allRoots)
    return unexpected(CommandError::failed(doc::kMsgKeepOneLayer));
  // The nearest surviving layer below the top-most deleted one becomes active, else the
  // nearest above it, else its group; picked by id before removals shift the positions.
  const auto topPath = *doc::findPath(d.layers, inTreeOrder(d, order).back());
  std::optional<LayerId> next;
  {
    const auto slot = *doc::resolve(d, topPath);
    auto survives = [&](std::size_t i) {
      return std::find(order.begin(), order.end(), (*slot.list)[i].id) == order.end();
    };
    // `i-- > 0` walks from index-1 down to 0 without wrapping the unsigned index.
    for (std::size_t i = slot.index; i-- > 0 && !next;)
      if (survives(i)) next = (*slot.list)[i].id;
    for (std::size_t i = slot.index + 1; i < slot.list->size() && !next; ++i)
      if (survives(i)) next = (*slot.list)[i].id;
    // When no sibling survives, the parent group is chosen; this can be empty for a root layer.
    if (!next) next = doc::parentOf(d, (*slot.list)[slot.index].id);
  }
  for (LayerId id : order) {
    doc::removeById(d, id);
    // Deleting the Background layer also clears the document's Background marker.
    if (d.background && *d.background == id) d.background.reset();
  }
  // The last fallback is the top-most root layer left after removal.
  if (!next && !d.layers.empty()) next = d.layers.back().id;
  LayerSelection sel;
  if (next) sel = {next, {*next}};
  e.commit(*od, order.size() == 1 ? "Delete Layer" : "Delete Layers", std::move(d), sel);
  return Json{{"deleted", order}};
}

// `steps` is ±1 for one-step moves and ±10000 for front/back; the sign gives the direction.
CommandResult arrange(Engine& e, const Json& j, const std::string& id, int steps, const char* history) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  // Only the front/back variants use a step count above 1, and that picks which failure message is
  // shown.
  const bool frontBack = std::abs(steps) > 1;
  for (LayerId l : ids)
    if (d.background && *d.background == l)
      return unexpected(CommandError::failed(doc::kMsgBackgroundCantMove));
  std::vector<LayerId> order = inTreeOrder(d, topmostOnly(d, ids));
  // Moving up, the top-most layer goes first so it clears the way for the ones below; moving down
  // keeps bottom-first order.
  if (steps > 0) std::reverse(order.begin(), order.end());  // the top-most moves first
  const int dir = steps > 0 ? 1 : -1;
  int moved = 0;
  for (LayerId l : order) {
    for (int i = 0; i < std::abs(steps); ++i) {
      // A moving layer never passes another moving one, so the selection keeps its order.
      const auto slot = doc::resolve(d, *doc::findPath(d.layers, l));
      const std::size_t at = slot->index;
      const bool hasNext = dir > 0 ? at + 1 < slot->list->size() : at > 0;
      // Stops when the next neighbour in the direction of travel is also being moved, so selected
      // layers never jump over each other.
      if (hasNext && std::find(order.begin(), order.end(),
                               (*slot->list)[dir > 0 ? at + 1 : at - 1].id) != order.end())
        break;
      // moveBy returning 0 means the layer is already at the end of its list. Example: with 10000
      // steps, the loop stops here at the top.
      if (doc::moveBy(d, l, dir) == 0) break;
      // `moved` counts single steps across all layers; it is returned as `steps`.
      ++moved;
    }
  }
  if (moved == 0)
    return unexpected(CommandError::failed(frontBack ? doc::kMsgAlreadyAtEnd : doc::kMsgCantMoveFurther));
  e.commit(*od, history, std::move(d));
  return Json{{"layers", order}, {"steps", moved}};
}

CommandResult moveTo(Engine& e, const Json& j) {
  Params p("layer.moveTo", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  TW_TRY(into, p.id("into"));
  TW_TRY(above, p.id("above"));
  TW_TRY(below, p.id("below"));
  TW_TRY(index, p.integer("index", 0, 1 << 30));
  Document d = od->doc();
  for (LayerId l : ids)
    if (d.background && *d.background == l)
      return unexpected(CommandError::failed(doc::kMsgBackgroundCantMove));
  // When both `above` and `below` are given, `above` wins.
  std::optional<LayerId> anchor = above ? above : below;
  if (anchor && !doc::findLayer(d, *anchor)) return unexpected(CommandError::noSuchLayer(*anchor));
  // An `into` of 0 means the root list, so only nonzero values must name a group.
  if (into && *into != 0) {
    const Layer* g = doc::findLayer(d, *into);
    if (!g) return unexpected(CommandError::noSuchLayer(*into));
    if (!g->isGroup()) return unexpected(CommandError::failed("the target is not a group"));
  }
  for (LayerId l : ids) {
    // Refuses moving a group into itself or into one of its own descendants.
    if (into && *into != 0 && doc::isSelfOrDescendant(d, *into, l))
      return unexpected(CommandError::failed(doc::kMsgGroupIntoItself));
    // Refuses an anchor inside a moving group, since that anchor leaves the tree together with the
    // group.
    if (anchor && doc::isSelfOrDescendant(d, *anchor, l) && *anchor != l)
      return unexpected(CommandError::failed(doc::kMsgGroupIntoItself));
    if (anchor && *anchor == l) return unexpected(p.error("a layer can't be placed next to itself"));
  }
  std::vector<LayerId> order = inTreeOrder(d, topmostOnly(d, ids));
  std::vector<Layer> taken;
  // All layers are removed first, so the destination path and index below describe the tree after
  // removal.
  for (LayerId l : order) taken.push_back(*doc::removeById(d, l));
  LayerPath groupPath;
  std::size_t at = 0;
  if (anchor) {
    auto path = *doc::findPath(d.layers, *anchor);
    groupPath.assign(path.begin(), path.end() - 1);
    // `above` inserts right after the anchor's slot; `below` takes the anchor's slot and pushes
    // the anchor up.
    at = path.back() + (above ? 1 : 0);
  } else {
    if (into && *into != 0) groupPath = *doc::findPath(d.layers, *into);
    doc::LayerList* list = doc::listAt(d, groupPath);
    // With no index, layers go to the top of the list. An index past the end is clamped to the
    // end.
    at = index ? static_cast<std::size_t>(*index) : list->size();
    at = std::min(at, list->size());
  }
  // Never below the Background layer.
  if (groupPath.empty() && d.background && at == 0 && !d.layers.empty()) at = 1;
  for (auto& l : taken) {
    // A layer placed at the bottom of a list has nothing below to clip to, so its clipping flag is
    // cleared.
    if (at == 0) l.clipped = false;
    // `at++` keeps the moved layers in their tree order at the destination.
    doc::insertAt(d, groupPath, at++, std::move(l));
  }
  e.commit(*od, "Move Layer", std::move(d));
  return Json{{"layers", order}};
}

// Moves a surface's pixels by (dx, dy); whole-tile offsets just re-key the shared tiles.
Surface shifted(const Surface& s, std::int32_t dx, std::int32_t dy) {
  // The copy keeps the format and default sample; only the tiles are replaced.
  Surface out = s;
  out.clearTiles();
  // Exact multiples of the tile size, negative ones included, just move each tile's key. Example:
  // dx = 2×kTileSize moves tile (tx, ty) to (tx+2, ty).
  if (dx % raster::kTileSize == 0 && dy % raster::kTileSize == 0) {
    for (const auto& [c, t] : s.tiles())
      out.setTile({c.tx + dx / raster::kTileSize, c.ty + dy / raster::kTileSize}, t);
    return out;
  }
  // Otherwise each tile's pixels are copied raw into the shifted rectangle, which can span up to
  // four destination tiles.
  for (const auto& [c, t] : s.tiles()) {
    const raster::Rect r = raster::tileRect(c);
    auto bytes = s.readRegionRaw(r);
    (void)out.writeRegionRaw({r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}, bytes);
  }
  return out;
}

void translateLayer(Layer& l, std::int32_t dx, std::int32_t dy) {
  // Layers without a pixel surface skip this step but still move their masks and children.
  if (auto* s = doc::layerSurface(l)) *s = shifted(*s, dx, dy);
  // Only masks linked to the layer move with it; an unlinked mask stays put.
  if (l.mask && l.mask->linked) l.mask->surface = shifted(l.mask->surface, dx, dy);
  if (l.vector_mask && l.vector_mask->linked)
    for (auto& sp : l.vector_mask->path.subpaths)
      for (auto& k : sp.knots)
        for (doc::Point* pt : {&k.anchor, &k.in_ctrl, &k.out_ctrl}) {
          pt->x += dx;
          pt->y += dy;
        }
  // Children are moved as well, so moving a group moves everything inside it.
  if (auto* g = l.group())
    for (auto& c : g->children) translateLayer(c, dx, dy);
}

CommandResult translate(Engine& e, const Json& j) {
  Params p("layer.translate", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  TW_TRY(dx, p.integer("x", -(1 << 30), 1 << 30));
  TW_TRY(dy, p.integer("y", -(1 << 30), 1 << 30));
  Document d = od->doc();
  // Starts from the targets and adds each layer that shares a link group with one of them,
  // skipping layers already in the list.
  std::vector<LayerId> all = ids;
  // Linked layers move together.
  for (LayerId id : ids) {
    const Layer* l = doc::findLayer(d, id);
    if (!l->link_group) continue;
    doc::forEachLayer(d.layers, [&](const Layer& o, int) {
      if (o.link_group == l->link_group && std::find(all.begin(), all.end(), o.id) == all.end())
        all.push_back(o.id);
    });
  }
  // Only top-most layers are moved, because translateLayer already moves a group's children;
  // moving a child again would shift it twice.
  for (LayerId id : topmostOnly(d, all)) {
    Layer* l = doc::findLayer(d, id);
    // A locked layer or the Background fails the whole command, and layers already shifted in the
    // copy are discarded.
    if (l->locks.position || l->locks.all)
      return unexpected(CommandError::failed("the layer is locked"));
    if (d.background && *d.background == id)
      return unexpected(CommandError::failed(doc::kMsgBackgroundCantMove));
    translateLayer(*l, static_cast<std::int32_t>(dx.value_or(0)),
                   static_cast<std::int32_t>(dy.value_or(0)));
  }
  e.commit(*od, "Move", std::move(d));
  return Json{{"layers", all}, {"x", dx.value_or(0)}, {"y", dy.value_or(0)}};
}

CommandResult selectLayers(Engine& e, const Json& j) {
  Params p("layer.select", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(mode, p.choice("mode", {"replace", "add", "remove", "toggle"}));
  // The command requires an explicit `layer` or `layers` pick before the targets are resolved.
  if (!p.has("layer") && !p.has("layers"))
    return unexpected(p.error("name the `layer` or `layers` to select"));
  TW_TRY(ids, targetLayers(*od, p));
  LayerSelection sel = od->selection;
  const std::string m = mode.value_or("replace");
  if (m == "replace") {
    // Replace takes the resolved targets as they stand.
    sel.selected = ids;
  } else {
    for (LayerId id : ids) {
      auto it = std::find(sel.selected.begin(), sel.selected.end(), id);
      const bool present = it != sel.selected.end();
      // Toggle removes selected layers and adds unselected ones. Example: selected {1, 2} and
      // toggle {2, 3} gives {1, 3}.
      if ((m == "remove" || m == "toggle") && present) sel.selected.erase(it);
      else if ((m == "add" || m == "toggle") && !present) sel.selected.push_back(id);
    }
  }
  // The last layer in the selection list becomes active; an empty selection leaves no active
  // layer.
  sel.active = sel.selected.empty() ? std::optional<LayerId>() : sel.selected.back();
  // Commits the unchanged document with the new selection, so a selection change goes through the
  // same commit path as edits.
  e.commit(*od, "Select Layer", od->doc(), sel);
  // Reads the selection back after the commit, so the reply shows what the document now holds.
  return selectionJson(od->selection);
}

CommandResult deselectLayers(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  e.commit(*od, "Deselect Layers", od->doc(), LayerSelection{});
  return selectionJson(od->selection);
}

CommandResult setProps(Engine& e, const Json& j) {
  Params p("layer.setProps", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  TW_TRY(name, p.str("name"));
  TW_TRY(visible, p.boolean("visible"));
  TW_TRY(opacity, p.number("opacity", 0, 1));
  TW_TRY(fill, p.number("fillOpacity", 0, 1));
  TW_TRY(blend, p.blend("blend"));
  TW_TRY(clipped, p.boolean("clipped"));
  TW_TRY(label, p.str("label"));
  TW_TRY(excluded, p.integer("excludedChannels", 0, 0xffff));
  std::optional<doc::LabelColor> labelColor;
  // The label name is checked once, before any layer changes.
  if (label) {
    labelColor = doc::labelColorFromName(*label);
    if (!labelColor) return unexpected(p.error("unknown label colour `" + *label + "`"));
  }
  Document d = od->doc();
  std::vector<std::string> changed;
  // Any error inside this loop returns before the commit, so none of the changes made to the copy
  // are kept.
  for (LayerId id : ids) {
    Layer& l = *doc::findLayer(d, id);
    const bool isBackground = d.background && *d.background == id;
    if (blend && *blend == color::BlendMode::PassThrough && !l.isGroup())
      return unexpected(CommandError::failed("Pass Through is for groups"));
    if (p.has("locks")) {
      const Json& lk = j["locks"];
      if (!lk.is_object()) return unexpected(p.error("`locks` must be an object"));
      // Lock keys are applied in order; an unknown key or a non-boolean value fails the whole
      // command.
      for (const auto& item : lk.items()) {
        if (!item.value().is_boolean()) return unexpected(p.error("`locks` values must be true or false"));
        const bool v = item.value().get<bool>();
        if (item.key() == "transparency") {
          // The Background layer may clear its transparency lock but not set it.
          if (isBackground && v)
            return unexpected(CommandError::failed("the Background layer can't lock transparent pixels"));
          l.locks.transparency = v;
        } else if (item.key() == "pixels") l.locks.pixels = v;
        else if (item.key() == "position") l.locks.position = v;
        else if (item.key() == "artboard") l.locks.artboard = v;
        else if (item.key() == "all") l.locks.all = v;
        else return unexpected(p.error("unknown lock `" + item.key() + "`"));
      }
    }
    if (name) l.name = *name;
    if (visible) l.visible = *visible;
    if (opacity) l.opacity = static_cast<float>(*opacity);
    if (fill) l.fill_opacity = static_cast<float>(*fill);
    if (blend) l.blend = *blend;
    if (clipped) {
      if (isBackground && *clipped) return unexpected(CommandError::failed("the Background layer can't be clipped"));
      l.clipped = *clipped;
    }
    if (labelColor) l.label = *labelColor;
    if (excluded) l.excluded_channels = static_cast<std::uint32_t>(*excluded);
  }
  // A single changed property names the step; layer picks and context keys don't count.
  std::size_t props = 0;
  // Every key other than the layer picks and context keys counts as a property. Example: {"layer":
  // 4, "opacity": 0.5} gives 1, so the step is named "Opacity Change"; `locks` or `label` alone
  // fall back to "Layer Properties".
  for (const auto& item : j.items())
    if (item.key() != "layer" && item.key() != "layers" && item.key() != "coalesce" &&
        item.key() != "target")
      ++props;
  const bool one = props == 1;
  const char* stepName = "Layer Properties";
  if (name && one) stepName = "Rename Layer";
  else if (visible && one) stepName = *visible ? "Show Layer" : "Hide Layer";
  else if (opacity && one) stepName = "Opacity Change";
  else if (fill && one) stepName = "Fill Opacity Change";
  else if (blend && one) stepName = "Blending Change";
  e.commit(*od, stepName, std::move(d));
  Json out = Json::array();
  // Layers are described from the committed document.
  for (LayerId id : ids) out.push_back(describeLayer(od->doc(), *doc::findLayer(od->doc(), id), false));
  return Json{{"layers", out}};
}

CommandResult linkLayers(Engine& e, const Json& j) {
  Params p("layer.linkLayers", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  TW_TRY(unlink, p.boolean("unlink"));
  Document d = od->doc();
  // `group` stays empty when unlinking, so the loop below clears each target's link.
  std::optional<std::uint64_t> group;
  if (!unlink.value_or(false)) {
    // Linking needs at least two targets, since one layer alone has nothing to move with.
    if (ids.size() < 2) return unexpected(CommandError::failed("Link Layers needs two or more layers"));
    auto g = doc::allocateLinkGroup(d);
    if (!g.ok()) return unexpected(CommandError::failed(g.error()));
    group = *g;
  }
  // Any earlier link group of these layers is replaced, or cleared when unlinking.
  for (LayerId id : ids) doc::findLayer(d, id)->link_group = group;
  e.commit(*od, group ? "Link Layers" : "Unlink Layers", std::move(d));
  return Json{{"layers", ids}, {"linkGroup", group ? Json(*group) : Json(nullptr)}};
}

CommandResult createClip(Engine& e, const Json& j) {
  Params p("layer.createClippingMask", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  for (LayerId id : ids) {
    if (d.background && *d.background == id)
      return unexpected(CommandError::failed("the Background layer can't be clipped"));
    // Every target is flagged clipped; a Background target fails the whole command first.
    doc::findLayer(d, id)->clipped = true;
  }
  e.commit(*od, "Create Clipping Mask", std::move(d));
  return Json{{"layers", ids}};
}

CommandResult releaseClip(Engine& e, const Json& j) {
  Params p("layer.releaseClippingMask", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  std::vector<LayerId> released;
  for (LayerId id : ids) {
    auto path = *doc::findPath(d.layers, id);
    auto slot = *doc::resolve(d, path);
    // Each target must itself be clipped, or the command fails.
    if (!(*slot.list)[slot.index].clipped)
      return unexpected(CommandError::failed("the layer is not clipped"));
    // The layer and every clipped layer above it leave the clipping group.
    for (std::size_t i = slot.index; i < slot.list->size() && (*slot.list)[i].clipped; ++i) {
      (*slot.list)[i].clipped = false;
      released.push_back((*slot.list)[i].id);
    }
  }
  e.commit(*od, "Release Clipping Mask", std::move(d));
  return Json{{"layers", released}};
}

CommandResult setVisibility(Engine& e, const Json& j, bool show) {
  Params p(show ? "layer.showLayers" : "layer.hideLayers", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  Document d = od->doc();
  // Sets the same visibility on every target, whatever it was before.
  for (LayerId id : ids) doc::findLayer(d, id)->visible = show;
  e.commit(*od, show ? "Show Layers" : "Hide Layers", std::move(d));
  return Json{{"layers", ids}, {"visible", show}};
}

CommandResult showOnly(Engine& e, const Json& j) {
  Params p("layer.showOnly", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  Document d = od->doc();
  std::vector<LayerId> hidden;
  doc::forEachLayerMut(d.layers, [&](Layer& l) {
    // Keeps the target, its descendants and its ancestors. The ancestors must stay shown, or the
    // target would be hidden through its parent group.
    const bool keep = doc::isSelfOrDescendant(d, id, l.id) || doc::isSelfOrDescendant(d, l.id, id);
    // `hidden` lists only layers this call turned off; layers that were already hidden are left
    // out.
    if (!keep && l.visible) {
      l.visible = false;
      hidden.push_back(l.id);
    }
    // Kept layers are forced visible, including descendants that were hidden before.
    if (keep) l.visible = true;
  });
  e.commit(*od, "Show Only", std::move(d));
  return Json{{"layer", id}, {"hidden", hidden}};
}

CommandResult setLabel(Engine& e, const Json& j) {
  Params p("layer.setLabelColor", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  TW_TRY(name, p.str("color"));
  // A colour name is required here, unlike in setProps where the label is optional.
  if (!name) return unexpected(p.error("missing `color` (None, Red, Orange, Yellow, Green, Blue, Violet, Gray, Seafoam, Indigo, Magenta or Fuchsia)"));
  auto c = doc::labelColorFromName(*name);
  if (!c) return unexpected(p.error("unknown label colour `" + *name + "`"));
  Document d = od->doc();
  for (LayerId id : ids) doc::findLayer(d, id)->label = *c;
  e.commit(*od, "Label Color", std::move(d));
  return Json{{"layers", ids}, {"color", doc::labelColorName(*c)}};
}

CommandResult setExpanded(Engine& e, const Json& j) {
  Params p("layer.setExpanded", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  TW_TRY(expanded, p.boolean("expanded"));
  Document d = od->doc();
  // The target is assumed to exist; only a non-group is rejected.
  auto* g = doc::findLayer(d, id)->group();
  if (!g) return unexpected(CommandError::failed("the layer is not a group"));
  // With no `expanded` value the state is toggled.
  g->expanded = expanded.value_or(!g->expanded);
  const bool now = g->expanded;
  // Expanding is how the Layers panel shows the tree, not a change to the document.
  e.setViewState(*od, std::move(d));
  return Json{{"layer", id}, {"expanded", now}};
}

CommandResult layerFromBackground(Engine& e, const Json& j) {
  Params p("layer.new.layerFromBackground", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  Document d = od->doc();
  if (!d.background) return unexpected(CommandError::failed("the document has no Background layer"));
  Layer& l = *doc::findLayer(d, *d.background);
  // The Background layer is assumed to be a pixel layer holding a raster surface.
  Surface& s = l.raster()->surface;
  // Give the pixels an alpha channel (opaque everywhere the Background was).
  raster::PixelFormat fmt = s.format();
  fmt.alpha = true;
  const int cc = fmt.colorChannels();
  std::vector<float> def(static_cast<std::size_t>(fmt.channels()));
  // The default sample gets alpha 1, so areas without tiles stay opaque instead of turning
  // transparent.
  for (int c = 0; c < cc; ++c) def[c] = s.defaultSample(c);
  def[cc] = 1.f;
  Surface out = Surface::withDefault(fmt, def);
  for (const auto& [c, t] : s.tiles()) {
    const raster::Rect r = raster::tileRect(c);
    std::vector<float> px = s.readRegion(r);
    std::vector<float> withAlpha(static_cast<std::size_t>(r.area()) * fmt.channels());
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.area()); ++i) {
      // Source pixels use stride cc, output pixels cc+1. Example with cc = 3: source 3i..3i+2 goes
      // to 4i..4i+2, and alpha goes to 4i+3.
      for (int k = 0; k < cc; ++k) withAlpha[i * (cc + 1) + k] = px[i * cc + k];
      withAlpha[i * (cc + 1) + cc] = 1.f;
    }
    (void)out.writeRegion(r, withAlpha);
  }
  s = std::move(out);
  // The layer keeps its id; only its name and pixel format change.
  l.name = name ? *name : "Layer 0";
  // Clearing the marker frees the layer from the Background rules on moving, clipping and locking.
  d.background.reset();
  const LayerId id = l.id;
  e.commit(*od, "Layer From Background", std::move(d), LayerSelection{id, {id}});
  return Json{{"layer", id}, {"name", name ? *name : "Layer 0"}};
}

CommandResult backgroundFromLayer(Engine& e, const Json& j) {
  Params p("layer.new.backgroundFromLayer", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  Document d = od->doc();
  if (d.background) return unexpected(CommandError::failed("the document already has a Background layer"));
  // Works on a removed copy; if the checks fail, the copy is discarded and the tree is left
  // unchanged.
  Layer l = *doc::removeById(d, id);
  if (!l.raster()) return unexpected(CommandError::failed("the active layer is not a pixel layer"));
  // Flatten onto the background colour without alpha.
  Surface& s = l.raster()->surface;
  raster::PixelFormat fmt = s.format();
  fmt.alpha = false;
  const int cc = fmt.colorChannels();
  float bg[raster::kMaxChannels];
  const float rgb[3] = {e.background.r, e.background.g, e.background.b};
  // The engine's background colour is converted into this layer's colour format, so it can be used
  // as the fill.
  raster::fromRgb(fmt, rgb, 1.f, bg);
  // Areas without tiles take the background colour.
  Surface out = Surface::withDefault(fmt, std::span<const float>(bg, cc));
  const raster::Rect canvas = d.canvas();
  const bool hadAlpha = s.format().alpha;
  for (const auto& [c, t] : s.tiles()) {
    // Tiles are clipped to the canvas, so pixels outside the canvas are dropped.
    const raster::Rect r = raster::tileRect(c).intersect(canvas);
    if (r.empty()) continue;
    std::vector<float> px = s.readRegion(r);
    // The alpha sample sits right after the colour channels, at offset cc in each source pixel of
    // sch channels.
    const int sch = s.format().channels();
    std::vector<float> flat(static_cast<std::size_t>(r.area()) * cc);
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.area()); ++i) {
      const float a = hadAlpha ? px[i * sch + cc] : 1.f;
      // Composites over the background. Example: a = 0.25, colour 1 and background 0 give 0.25.
      // Without alpha, a = 1 and the colour is kept as is.
      for (int k = 0; k < cc; ++k) flat[i * cc + k] = px[i * sch + k] * a + bg[k] * (1.f - a);
    }
    (void)out.writeRegion(r, flat);
  }
  s = std::move(out);
  // Resets properties the Background layer may not keep: clipping, blending, opacity and the
  // transparency lock.
  l.name = "Background";
  l.blend = color::BlendMode::Normal;
  l.opacity = l.fill_opacity = 1.f;
  l.clipped = false;
  l.locks.transparency = false;
  // Inserted at the bottom of the root list, the slot that moveTo keeps for the Background.
  const LayerId lid = doc::insertAt(d, {}, 0, std::move(l));
  if (d.layers.size() > 1) d.layers[1].clipped = d.layers[1].clipped && false;
  d.background = lid;
  e.commit(*od, "Background From Layer", std::move(d), LayerSelection{lid, {lid}});
  return Json{{"layer", lid}};
}

CommandResult listLayers(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Json out = describeLayerTree(od->doc());
  // `activeLayer` is null when no layer is active.
  return Json{{"layers", out}, {"activeLayer", od->selection.active ? Json(*od->selection.active) : Json(nullptr)}};
}

}  // namespace

void registerLayerCommands(std::vector<CommandSpec>& out) {
  // Shared text describing the layer-pick parameters, reused in the signatures below.
  const std::string layersParam = "\"layers\":[id]?,\"layer\":id?";
  out.push_back({"layer.list", "List Layers", {}, "{} → {layers, activeLayer}", needDocument,
                 listLayers, "", false, {}});
  out.push_back({"layer.new.layer", "Layer…", {"Layer", "New"},
                 "{\"name\":text?,\"above\":bool? (directly above the active layer),"
                 "\"blend\":mode?=\"Normal\",\"opacity\":0..1?=1,\"clipped\":bool?} → {layer, name}",
                 needDocument, newLayer, "Cmd+Shift+N", true, {}});
  out.push_back({"layer.new.group", "Group…", {"Layer", "New"},
                 "{\"name\":text?,\"above\":bool?} → {layer, name}", needDocument, newGroup, "",
                 true, {}});
  out.push_back({"layer.groupLayers", "Group Layers", {"Layer"},
                 "{" + layersParam + ",\"name\":text?} → {layer, grouped}", needActiveLayer,
                 groupLayers, "Cmd+G", true, {}});
  out.push_back({"layer.ungroupLayers", "Ungroup Layers", {"Layer"}, "{" + layersParam + "} → {layers}",
                 needActiveLayer, ungroupLayers, "Cmd+Shift+G", true, {}});
  out.push_back({"layer.duplicate", "Duplicate Layer…", {"Layer"},
                 "{" + layersParam + ",\"name\":text? (one layer)} → {layers}", needActiveLayer,
                 duplicate, "", true, {}});
  out.push_back({"layer.delete", "Delete Layer", {"Layer", "Delete"}, "{" + layersParam + "} → {deleted}",
                 needActiveLayer, deleteLayers, "", true, {}});
  // One entry per arrange command. Steps of ±10000 mean "to the end", since arrange stops as soon
  // as a layer can move no further.
  struct Arr { const char* id; const char* label; int steps; const char* shortcut; };
  for (const Arr& a : {Arr{"layer.arrange.bringToFront", "Bring to Front", 10000, "Cmd+Shift+]"},
                       Arr{"layer.arrange.bringForward", "Bring Forward", 1, "Cmd+]"},
                       Arr{"layer.arrange.sendBackward", "Send Backward", -1, "Cmd+["},
                       Arr{"layer.arrange.sendToBack", "Send to Back", -10000, "Cmd+Shift+["}}) {
    // Copied into strings the lambda captures by value; `label.c_str()` stays valid for the whole
    // arrange call.
    const std::string id = a.id;
    const int steps = a.steps;
    const std::string label = a.label;
    out.push_back({id, label, {"Layer", "Arrange"}, "{" + layersParam + "} → {layers, steps}",
                   needActiveLayer,
                   [id, steps, label](Engine& e, const Json& j) { return arrange(e, j, id, steps, label.c_str()); },
                   a.shortcut, true, {}});
  }
  out.push_back({"layer.moveTo", "Move Layer", {},
                 "{" + layersParam + ",\"into\":id? (a group; 0 = the root list),\"index\":n? "
                 "(position in that list, 0 = bottom),\"above\":id?,\"below\":id?} → {layers}",
                 needActiveLayer, moveTo, "", true, {}});
  out.push_back({"layer.translate", "Move", {}, "{" + layersParam + ",\"x\":px=0,\"y\":px=0} → {layers, x, y}",
                 needActiveLayer, translate, "", true, {}});
  out.push_back({"layer.select", "Select Layer", {},
                 "{" + layersParam + ",\"mode\":\"replace\"|\"add\"|\"remove\"|\"toggle\"=\"replace\"} "
                 "→ {activeLayer, selectedLayers}",
                 needDocument, selectLayers, "", true, {}});
  out.push_back({"select.deselectLayers", "Deselect Layers", {"Select"}, "{} → {activeLayer, selectedLayers}",
                 needDocument, deselectLayers, "", true, {}});
  out.push_back({"layer.setProps", "Layer Properties", {},
                 "{" + layersParam + ",\"name\":text?,\"visible\":bool?,\"opacity\":0..1?,"
                 "\"fillOpacity\":0..1?,\"blend\":mode?,\"clipped\":bool?,\"locks\":{transparency,"
                 "pixels,position,artboard,all: bool}?,\"label\":colour name?,"
                 "\"excludedChannels\":bits?} → {layers}",
                 needActiveLayer, setProps, "", true, {}});
  out.push_back({"layer.linkLayers", "Link Layers", {"Layer"},
                 "{" + layersParam + ",\"unlink\":bool?=false} → {layers, linkGroup}", needActiveLayer,
                 linkLayers, "", true, {}});
  out.push_back({"layer.createClippingMask", "Create Clipping Mask", {"Layer"},
                 "{" + layersParam + "} → {layers}", needActiveLayer, createClip, "Cmd+Alt+G", true, {}});
  out.push_back({"layer.releaseClippingMask", "Release Clipping Mask", {"Layer"},
                 "{" + layersParam + "} → {layers}", needActiveLayer, releaseClip, "", true, {}});
  out.push_back({"layer.hideLayers", "Hide Layers", {"Layer"}, "{" + layersParam + "} → {layers, visible}",
                 needActiveLayer, [](Engine& e, const Json& j) { return setVisibility(e, j, false); },
                 "Cmd+,", true, {}});
  out.push_back({"layer.showLayers", "Show Layers", {}, "{" + layersParam + "} → {layers, visible}",
                 needActiveLayer, [](Engine& e, const Json& j) { return setVisibility(e, j, true); },
                 "", true, {}});
  out.push_back({"layer.showOnly", "Show Only This Layer", {}, "{\"layer\":id?} → {layer, hidden}",
                 needActiveLayer, showOnly, "", true, {}});
  out.push_back({"layer.setLabelColor", "Label Color", {},
                 "{" + layersParam + ",\"color\":\"None\"|\"Red\"|\"Orange\"|\"Yellow\"|\"Green\"|\"Blue\"|"
                 "\"Violet\"|\"Gray\"|\"Seafoam\"|\"Indigo\"|\"Magenta\"|\"Fuchsia\"} → {layers, color}",
                 needActiveLayer, setLabel, "", true, {}});
  // Registered with needDocument, because the handler checks for a group itself.
  out.push_back({"layer.setExpanded", "Expand Group", {}, "{\"layer\":id?,\"expanded\":bool?} → {layer, expanded}",
                 needDocument, setExpanded, "", false, {}});
  out.push_back({"layer.new.layerFromBackground", "Layer from Background…", {"Layer", "New"},
                 "{\"name\":text?=\"Layer 0\"} → {layer, name}", needDocument, layerFromBackground, "",
                 true, {}});
  out.push_back({"layer.new.backgroundFromLayer", "Background from Layer", {"Layer", "New"},
                 "{\"layer\":id?} → {layer}", needActiveLayer, backgroundFromLayer, "", true, {}});
}

}  // namespace tintwerk::engine

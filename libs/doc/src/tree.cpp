/*
 * Navigates and edits a nested layer tree in which group layers hold child lists and a layer is
 * addressed by a path of indices from the root list. findPath turns an id into a path, and resolve
 * and listAt turn a path back into a list and index, which the editing functions then change in
 * place. Layer ids come from a counter on the document that only grows, so removed ids are not
 * handed out again. On top of this sit placement of new layers, moves limited by the background
 * layer, link-group allocation, and walks over layers and surfaces.
 */
#include "tintwerk/doc/tree.hpp"

#include <algorithm>
#include <limits>

namespace tintwerk::doc {

namespace {

// Depth-first in list order: each index is pushed before testing and popped on a miss, so on
// success path holds the chain of indices from the outer list down to the match.
bool findIn(const LayerList& list, LayerId id, LayerPath& path) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    path.push_back(i);
    if (list[i].id == id) return true;
    if (const auto* g = list[i].group())
      if (findIn(g->children, id, path)) return true;
    path.pop_back();
  }
  return false;
}

// Returns 0 for an empty tree; groups are searched recursively.
LayerId maxId(const LayerList& list) {
  LayerId m = 0;
  for (const auto& l : list) {
    m = std::max(m, l.id);
    if (const auto* g = l.group()) m = std::max(m, maxId(g->children));
  }
  return m;
}

}  // namespace

std::optional<LayerPath> findPath(const LayerList& root, LayerId id) {
  LayerPath path;
  if (findIn(root, id, path)) return path;
  return std::nullopt;
}

// Every index but the last must name a group to descend into; an out-of-range index or a non-group
// step gives nullopt, as does an empty path.
std::optional<ListSlot> resolve(Document& d, const LayerPath& path) {
  if (path.empty()) return std::nullopt;
  LayerList* list = &d.layers;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] >= list->size()) return std::nullopt;
    auto* g = (*list)[path[i]].group();
    if (!g) return std::nullopt;
    list = &g->children;
  }
  if (path.back() >= list->size()) return std::nullopt;
  return ListSlot{list, path.back()};
}

// An empty path means the root list; a path that ends on a non-group layer gives nullptr.
LayerList* listAt(Document& d, const LayerPath& groupPath) {
  if (groupPath.empty()) return &d.layers;
  auto slot = resolve(d, groupPath);
  if (!slot) return nullptr;
  auto* g = (*slot->list)[slot->index].group();
  return g ? &g->children : nullptr;
}

Layer* findLayer(Document& d, LayerId id) {
  auto path = findPath(d.layers, id);
  if (!path) return nullptr;
  auto slot = resolve(d, *path);
  return slot ? &(*slot->list)[slot->index] : nullptr;
}

const Layer* findLayer(const Document& d, LayerId id) {
  return findLayer(const_cast<Document&>(d), id);
}

// Id 0 means "no id" (insertAt allocates when it sees it), so the counter skips 0.
LayerId allocateLayerId(Document& d) {
  if (d.next_layer_id == 0) d.next_layer_id = 1;
  return d.next_layer_id++;
}

// Recursive, so every descendant gets a new id as well.
void assignFreshIds(Document& d, Layer& l) {
  l.id = allocateLayerId(d);
  if (auto* g = l.group())
    for (auto& c : g->children) assignFreshIds(d, c);
}

// Raises the counter past the largest id in the tree without ever lowering it.
void syncNextLayerId(Document& d) {
  d.next_layer_id = std::max<LayerId>(d.next_layer_id, maxId(d.layers) + 1);
}

// Keeps a nonzero id on the layer. A group path that does not resolve appends to the top of the
// root list instead of failing, and an index past the end is clamped to the end.
LayerId insertAt(Document& d, const LayerPath& groupPath, std::size_t index, Layer layer) {
  if (layer.id == 0) layer.id = allocateLayerId(d);
  const LayerId id = layer.id;
  // Without this a later allocation could return the id just inserted.
  d.next_layer_id = std::max(d.next_layer_id, id + 1);
  LayerList* list = listAt(d, groupPath);
  if (!list) {
    d.layers.push_back(std::move(layer));
    return id;
  }
  index = std::min(index, list->size());
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
  return id;
}

// The removed layer is returned with all of its children.
std::optional<Layer> removeById(Document& d, LayerId id) {
  auto path = findPath(d.layers, id);
  if (!path) return std::nullopt;
  // resolve succeeds here because the path was just taken from the same tree.
  auto slot = resolve(d, *path);
  Layer out = std::move((*slot->list)[slot->index]);
  slot->list->erase(slot->list->begin() + static_cast<std::ptrdiff_t>(slot->index));
  return out;
}

// Swaps the layer with its neighbour in its own list: a positive dir goes toward the end (up), a
// negative one toward index 0. It returns false for an unknown id, dir 0, or a layer already at
// that end.
bool moveStep(Document& d, LayerId id, int dir) {
  auto path = findPath(d.layers, id);
  if (!path || dir == 0) return false;
  auto slot = resolve(d, *path);
  const std::size_t i = slot->index;
  if (dir > 0) {
    if (i + 1 >= slot->list->size()) return false;
    std::swap((*slot->list)[i], (*slot->list)[i + 1]);
  } else {
    if (i == 0) return false;
    std::swap((*slot->list)[i], (*slot->list)[i - 1]);
  }
  return true;
}

namespace {
// A set background layer must stay first in the root list.
bool backgroundRuleHolds(const Document& d) {
  if (!d.background) return true;
  return !d.layers.empty() && d.layers.front().id == *d.background;
}
}  // namespace

// Moves one step at a time; a step that breaks the background rule is undone and ends the loop.
// Returns the steps made, e.g. G in A, C, G, B with background A moving down 10000 makes one step
// and stops before passing A.
int moveBy(Document& d, LayerId id, int steps) {
  const int dir = steps > 0 ? 1 : -1;
  int done = 0;
  for (int i = 0; i < std::abs(steps); ++i) {
    if (!moveStep(d, id, dir)) break;
    if (!backgroundRuleHolds(d)) {
      moveStep(d, id, -dir);
      break;
    }
    ++done;
  }
  return done;
}

// Root-level layers (paths of length 1) have no parent; the last layer visited along the path
// prefix is the direct parent.
std::optional<LayerId> parentOf(const Document& d, LayerId id) {
  auto path = findPath(d.layers, id);
  if (!path || path->size() < 2) return std::nullopt;
  const LayerList* list = &d.layers;
  const Layer* parent = nullptr;
  for (std::size_t i = 0; i + 1 < path->size(); ++i) {
    parent = &(*list)[(*path)[i]];
    // group() is non-null here because findPath only descends through groups.
    list = &parent->group()->children;
  }
  return parent->id;
}

// Returns false whenever the ancestor id is not found, even if both ids are equal; otherwise only
// the ancestor's own subtree is searched.
bool isSelfOrDescendant(const Document& d, LayerId id, LayerId ancestor) {
  const Layer* a = findLayer(d, ancestor);
  if (!a) return false;
  if (id == ancestor) return true;
  const auto* g = a->group();
  return g && findPath(g->children, id).has_value();
}

// Picks a list and an index for a new layer from the active layer and the options, sets its clip
// flag to fit, then inserts it through insertAt.
LayerId placeNewLayer(Document& d, Layer layer, std::optional<LayerId> active,
                      const PlacementOptions& opts) {
  std::optional<LayerPath> activePath;
  if (active) activePath = findPath(d.layers, *active);

  LayerPath groupPath;  // list to insert into
  std::size_t index = 0;

  if (opts.isArtboard) {
    // Root list, above the root-level ancestor of the active layer, past its clipped run.
    index = activePath ? (*activePath)[0] + 1 : d.layers.size();
    while (index < d.layers.size() && d.layers[index].clipped) ++index;
    layer.clipped = false;
    return insertAt(d, {}, index, std::move(layer));
  }

  bool placed = false;
  // forceAbove skips the into-group rule and places the layer beside the active layer.
  if (activePath && !opts.forceAbove) {
    const Layer* act = findLayer(d, *active);
    if (const auto* g = act->group()) {
      bool into = false;
      if (g->artboard) {
        if (opts.bounds && !opts.bounds->empty()) {
          const double cx = (double(opts.bounds->x0) + opts.bounds->x1) / 2;
          const double cy = (double(opts.bounds->y0) + opts.bounds->y1) / 2;
          const Rect& r = g->artboard->rect;
          // Half-open test on the centre of the layer's bounds: bounds 10..20 have centre 15,
          // which lies inside an artboard of 0..50. Missing or empty bounds keep the layer out.
          into = cx >= r.x0 && cx < r.x1 && cy >= r.y0 && cy < r.y1;
        }
      } else {
        into = g->expanded;
      }
      if (into) {
        groupPath = *activePath;
        // Appending puts the layer at the top of the group's children.
        index = g->children.size();
        placed = true;
      }
    }
  }
  if (!placed) {
    if (activePath) {
      // Same list as the active layer, one slot above it; with no active layer, the top of the
      // root list.
      groupPath.assign(activePath->begin(), activePath->end() - 1);
      index = activePath->back() + 1;
    } else {
      index = d.layers.size();
    }
  }

  // When listAt fails, insertAt appends at the root and the clip adjustment is skipped.
  LayerList* list = listAt(d, groupPath);
  if (list) {
    // Keep a clipping group unbroken: a layer slid under a clipped layer joins the clip.
    if (index == 0) {
      layer.clipped = false;
    } else if (index < list->size() && (*list)[index].clipped) {
      layer.clipped = true;
    }
  }
  return insertAt(d, groupPath, index, std::move(layer));
}

// Pre-order walk: each layer is passed before its children, with depth 0 for the list given.
void forEachLayer(const LayerList& list, const std::function<void(const Layer&, int)>& fn) {
  std::function<void(const LayerList&, int)> walk = [&](const LayerList& l, int depth) {
    for (const auto& layer : l) {
      fn(layer, depth);
      if (const auto* g = layer.group()) walk(g->children, depth + 1);
    }
  };
  walk(list, 0);
}

// Same order; fn runs before the group check, so children are taken from the content fn leaves
// behind.
void forEachLayerMut(LayerList& list, const std::function<void(Layer&)>& fn) {
  for (auto& layer : list) {
    fn(layer);
    if (auto* g = layer.group()) forEachLayerMut(g->children, fn);
  }
}

std::size_t countLayers(const LayerList& list) {
  std::size_t n = 0;
  forEachLayer(list, [&](const Layer&, int) { ++n; });
  return n;
}

// Collects the nonzero link groups in use, sorted and without duplicates. It returns one above the
// largest, or when the largest is the type's maximum, the lowest gap counting from 1: {1, 7} gives
// 8, and {1, 7, max} gives 2.
Expected<std::uint64_t> allocateLinkGroup(const Document& d) {
  std::vector<std::uint64_t> used;
  forEachLayer(d.layers, [&](const Layer& l, int) {
    if (l.link_group && *l.link_group != 0) used.push_back(*l.link_group);
  });
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  if (used.empty()) return std::uint64_t{1};
  if (used.back() != std::numeric_limits<std::uint64_t>::max()) return used.back() + 1;
  std::uint64_t candidate = 1;
  for (std::uint64_t u : used) {
    if (u != candidate) return candidate;
    // Stops before candidate would overflow; reaching here means every value up to the maximum is
    // used.
    if (candidate == std::numeric_limits<std::uint64_t>::max()) break;
    ++candidate;
  }
  return unexpected(std::string(kMsgNoFreeLinkGroup));
}

// Per layer it visits the content surface, the mask, the fill cache, and a smart object's filter
// mask and unfiltered copy. Then it visits the document's channels, the selection, and the pattern
// pixels.
void forEachSurface(const Document& d, const std::function<void(const Surface&)>& fn) {
  forEachLayer(d.layers, [&](const Layer& l, int) {
    if (const Surface* s = layerSurface(l)) fn(*s);
    if (l.mask) fn(l.mask->surface);
    if (l.fill_cache) fn(*l.fill_cache);
    if (const auto* smart = std::get_if<SmartContent>(&l.content)) {
      if (smart->filter_mask) fn(smart->filter_mask->surface);
      if (smart->unfiltered) fn(*smart->unfiltered);
    }
  });
  for (const auto& c : d.channels) fn(c.surface);
  if (d.selection) fn(*d.selection);
  for (const auto& p : d.patterns) fn(p.pixels);
}

// A group's bounds are the union of its children's bounds, recursively; a layer with neither
// children nor a surface gives a default Rect.
Rect layerBounds(const Layer& l) {
  if (const auto* g = l.group()) {
    Rect r;
    for (const auto& c : g->children) r = r.unite(layerBounds(c));
    return r;
  }
  if (const Surface* s = layerSurface(l)) return s->tileBounds();
  return {};
}

}  // namespace tintwerk::doc

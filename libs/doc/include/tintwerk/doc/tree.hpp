#pragma once
// Structural operations on the layer tree. Every operation names layers by LayerId.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"

namespace tintwerk::doc {

// Chain of list indices from the root list down to a layer.
using LayerPath = std::vector<std::size_t>;

std::optional<LayerPath> findPath(const LayerList& root, LayerId id);
const Layer* findLayer(const Document& d, LayerId id);
Layer* findLayer(Document& d, LayerId id);

// The list that holds the layer at `path`, and its index there.
struct ListSlot {
  LayerList* list = nullptr;
  std::size_t index = 0;
};
std::optional<ListSlot> resolve(Document& d, const LayerPath& path);
// The child list named by a group path (empty path: the root list); null when it does not name
// a group.
LayerList* listAt(Document& d, const LayerPath& groupPath);

// Hands out a fresh id (ids only grow, so a deleted layer's id is never reused).
LayerId allocateLayerId(Document& d);
// Gives `l` and every descendant fresh ids.
void assignFreshIds(Document& d, Layer& l);
// Raises next_layer_id above every id in the tree (after loading or building by hand).
void syncNextLayerId(Document& d);

// Inserts into the list named by groupPath at index (clamped); when the path does not resolve
// the layer is appended to the root list. A layer without an id gets one. Returns the id.
LayerId insertAt(Document& d, const LayerPath& groupPath, std::size_t index, Layer layer);
// Takes a layer (with its descendants) out of the tree.
std::optional<Layer> removeById(Document& d, LayerId id);
// One step up (+1) or down (-1) within the layer's own list; false at that end.
bool moveStep(Document& d, LayerId id, int dir);
// Up to |steps| single steps; stops at the first step that fails and reverts a step that
// would put a layer below the Background layer. Returns the steps made.
int moveBy(Document& d, LayerId id, int steps);

struct PlacementOptions {
  bool forceAbove = false;        // directly above the active layer, never into a group
  bool isArtboard = false;        // the new layer is an artboard group
  std::optional<Rect> bounds;     // the new layer's bounds (for artboard containment)
};
// Places a new layer by the placement rules and returns its id.
LayerId placeNewLayer(Document& d, Layer layer, std::optional<LayerId> active,
                      const PlacementOptions& opts = {});

// Id of the group containing `id` (none for root-level layers or unknown ids).
std::optional<LayerId> parentOf(const Document& d, LayerId id);
// Whether `id` is `ancestor` or lies inside it.
bool isSelfOrDescendant(const Document& d, LayerId id, LayerId ancestor);

// Visits every layer depth-first, bottom-most first, parents before their children.
void forEachLayer(const LayerList& list, const std::function<void(const Layer&, int depth)>& fn);
void forEachLayerMut(LayerList& list, const std::function<void(Layer&)>& fn);
std::size_t countLayers(const LayerList& list);

// A new link group id: one more than the largest in use (1 when none), else the smallest free.
Expected<std::uint64_t> allocateLinkGroup(const Document& d);

// Visits every pixel surface a document holds: layer content and caches, masks, extra
// channels, the selection and patterns.
void forEachSurface(const Document& d, const std::function<void(const Surface&)>& fn);

// Pixel bounds of a layer's content (tile bounds of its surface, a group's union); empty for
// layers without pixels.
Rect layerBounds(const Layer& l);

inline constexpr const char* kMsgKeepOneLayer = "a document must keep at least one layer";
inline constexpr const char* kMsgBackgroundCantMove = "the Background layer can't be moved";
inline constexpr const char* kMsgAlreadyAtEnd = "the layer is already at the front or back";
inline constexpr const char* kMsgCantMoveFurther = "layer can't move further";
inline constexpr const char* kMsgGroupIntoItself = "group cannot be moved into itself";
inline constexpr const char* kMsgNoFreeLinkGroup = "no free link group id is left";
inline constexpr const char* kMsgMergeNeedsTwo = "Merge Layers needs two or more layers";
inline constexpr const char* kMsgAllHidden = "the selected layers are all hidden";
inline constexpr const char* kMsgTreeChanged = "layer tree changed";
inline constexpr const char* kMsgNoDocumentOpen = "no document open";

}  // namespace tintwerk::doc

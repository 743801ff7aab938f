/*
 * Keeps the open documents as shared immutable versions, each with an undo/redo history that
 * shares tiles between versions, and runs background jobs. execute checks a request's parameters,
 * sets the per-call context and calls run. run calls the handler, which either installs a new
 * version through commit or leaves a pendingJob that startJob hands to a worker thread (run inline
 * under Emscripten). commit pushes history, trims it to the memory budget and records the damaged
 * area from versionDifference; undo and redo move versions between the deques through stepTo.
 * pollJobs, on the editor thread, collects finished workers and applies their results.
 */
#include "tintwerk/engine/engine.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

#include "tintwerk/base/strings.hpp"
#include "tintwerk/doc/tree.hpp"
#ifdef TINTWERK_HAVE_CMS
#include "tintwerk/cms/raster_hooks.hpp"
#endif

namespace tintwerk::engine {

using doc::Layer;
using doc::Surface;

// --- jobs: hand-over between a worker and the editor thread ---------------------------------

struct Job::Shared {
  // m guards ready and outcome. The worker stores outcome, then sets ready and notifies cv, all
  // under the lock; pollJobs and waitJob read them under the same lock.
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::optional<Expected<JobApply, CommandError>> outcome;
#ifndef __EMSCRIPTEN__
  // Joined by pollJobs once the job is ready, or by the Engine destructor.
  std::thread thread;
#endif
};

Json Job::describe() const {
  // Indexed by the numeric value of state, so these names must stay in the order of Job::State's
  // values.
  static const char* kStates[] = {"running", "done", "failed", "cancelled"};
  // A running job's elapsed time is measured to now, and an ended job's to its recorded end.
  const auto now = state == State::Running ? std::chrono::steady_clock::now() : end;
  Json j = {{"id", id},
            {"command", command},
            {"label", label},
            {"document", document ? Json(*document) : Json(nullptr)},
            {"state", kStates[static_cast<int>(state)]},
            {"progress", status ? status->progress.load() : 0.f},
            {"message", status ? status->getMessage() : std::string()},
            {"elapsedMs",
             std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()}};
  if (state == State::Done) j["result"] = result;
  if (state == State::Failed || state == State::Cancelled) j["error"] = error;
  return j;
}

// --- history rows --------------------------------------------------------------------------

std::vector<std::string> History::rowNames() const {
  // Rows go oldest first. Redo is walked in reverse because its back is the next state to redo, so
  // the row after the current one is the next redo. Example: undo [A,B], current C, redo [E,D]
  // gives A,B,C,D,E.
  std::vector<std::string> rows;
  for (const auto& s : undo) rows.push_back(s.name);
  rows.push_back(currentName);
  for (auto it = redo.rbegin(); it != redo.rend(); ++it) rows.push_back(it->name);
  return rows;
}

// --- engine ----------------------------------------------------------------------------------

Engine::Engine() {
#ifdef TINTWERK_HAVE_CMS
  // CMYK pixels convert through the built-in press profile from the first conversion on.
  cms::installRasterTransforms();
#endif
}

// Every job is flagged as cancelled, then its thread is joined, so no worker is still running once
// the engine is gone. A worker only holds its own shared_ptrs to status and shared.
Engine::~Engine() {
  for (auto& j : jobs_) {
    if (j.status) j.status->cancel.store(true);
#ifndef __EMSCRIPTEN__
    if (j.shared && j.shared->thread.joinable()) j.shared->thread.join();
#endif
  }
}

const CommandSpec* Engine::lookup(std::string_view id) { return Catalogue::instance().find(id); }

// An unknown id is refused; a spec without an available predicate is always available.
Availability Engine::available(std::string_view id) const {
  const CommandSpec* spec = lookup(id);
  if (!spec) return unexpected(std::string("unknown command"));
  if (!spec->available) return {};
  return spec->available(*this);
}

void Engine::setActiveIndex(std::size_t i) {
  // An out-of-range index is ignored and the active document stays as it was.
  if (i < docs_.size()) active_ = i;
}

OpenDocument* Engine::findDocument(std::uint64_t sessionId) {
  for (auto& d : docs_)
    if (d->sessionId == sessionId) return d.get();
  return nullptr;
}

// The new document gets a session id, and a document id of 0 takes that same value. History limits
// come from preferences, with the memory budget capped at 1536 MB (a 4000 MB preference gives 1536
// × 1048576 bytes). The opening version is stored as snapshot 0, and the document becomes the
// active one.
OpenDocument& Engine::addDocument(Document d, LayerSelection selection) {
  auto od = std::make_unique<OpenDocument>();
  od->sessionId = allocateDocumentId();
  if (d.id == 0) d.id = od->sessionId;
  doc::syncNextLayerId(d);
  od->current = std::make_shared<const Document>(std::move(d));
  od->selection = std::move(selection);
  od->history.currentSelection = od->selection;
  od->history.maxStates = static_cast<std::size_t>(std::max(1, prefs_.historyStates()));
  od->history.memoryBudget =
      static_cast<std::size_t>(std::min<std::int64_t>(prefs_.memoryUsageMb(), 1536)) * 1048576u;
  od->history.nonLinear = prefs_.allowNonLinearHistory();
  od->snapshots.push_back(Snapshot{0, od->current->name, od->selection, od->current});
  docs_.push_back(std::move(od));
  active_ = docs_.size() - 1;
  return *docs_.back();
}

// A fade record that belongs to the closed document is dropped. The active index shifts down when
// it was after the removed document. When the active document itself was removed, the index stays
// at i, which is now the next document, or becomes the last one. Example: three documents, active
// 2, closing 2 leaves active 1.
void Engine::closeDocument(std::size_t i) {
  if (i >= docs_.size()) return;
  const std::uint64_t sid = docs_[i]->sessionId;
  docs_.erase(docs_.begin() + static_cast<std::ptrdiff_t>(i));
  if (fade && fade->document == sid) fade.reset();
  if (docs_.empty()) {
    active_.reset();
  } else if (active_) {
    if (*active_ > i) {
      --*active_;
    } else if (*active_ == i) {
      active_ = std::min(i, docs_.size() - 1);
    }
  }
}

// Reapplies the history preferences to every open document and trims each one, so a lowered budget
// or state count drops old states at once.
void Engine::applyHistorySettings() {
  for (auto& od : docs_) {
    od->history.maxStates = static_cast<std::size_t>(std::max(1, prefs_.historyStates()));
    od->history.memoryBudget =
        static_cast<std::size_t>(std::min<std::int64_t>(prefs_.memoryUsageMb(), 1536)) * 1048576u;
    od->history.nonLinear = prefs_.allowNonLinearHistory();
    trimMemory(*od);
  }
}

// Writes a .tmp file first and renames it over the preferences file, so a failed write leaves the
// old file as it was. An empty path means nothing is stored, which counts as success.
Status Engine::savePreferences() {
  if (prefsPath_.empty()) return {};
  const std::string tmp = prefsPath_ + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return unexpected(std::string("can't write ") + tmp);
    f << prefs_.serialize();
    f.flush();
    if (!f) return unexpected(std::string("can't write ") + tmp);
  }
  if (std::rename(tmp.c_str(), prefsPath_.c_str()) != 0)
    return unexpected(std::string("can't replace ") + prefsPath_);
  return {};
}

// --- version comparison --------------------------------------------------------------------

namespace {

bool sameSurface(const Surface& a, const Surface& b) { return a.samePixels(b); }

template <class T>
bool sameOptSurface(const std::optional<T>& a, const std::optional<T>& b) {
  // Two absent surfaces are equal; one present and one absent are not.
  if (a.has_value() != b.has_value()) return false;
  return !a || sameSurface(*a, *b);
}

bool sameMask(const std::optional<doc::LayerMask>& a, const std::optional<doc::LayerMask>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->enabled == b->enabled && a->linked == b->linked && a->density == b->density &&
         a->feather == b->feather && sameSurface(a->surface, b->surface);
}

bool sameLayerList(const doc::LayerList& a, const doc::LayerList& b);

// The variant alternatives are compared first. Each kind then compares its own fields, and the
// final branch reads whatever remains as SmartContent.
bool sameContent(const doc::LayerContent& a, const doc::LayerContent& b) {
  if (a.index() != b.index()) return false;
  if (auto* r = std::get_if<doc::RasterContent>(&a))
    return sameSurface(r->surface, std::get<doc::RasterContent>(b).surface);
  if (auto* g = std::get_if<doc::GroupContent>(&a)) {
    const auto& h = std::get<doc::GroupContent>(b);
    return g->expanded == h.expanded && g->artboard == h.artboard &&
           sameLayerList(g->children, h.children);
  }
  if (auto* ad = std::get_if<doc::AdjustmentContent>(&a))
    return *ad == std::get<doc::AdjustmentContent>(b);
  if (auto* f = std::get_if<doc::FillContent>(&a)) {
    const auto& g = std::get<doc::FillContent>(b);
    return f->kind == g.kind && f->color == g.color && f->gradient == g.gradient &&
           f->pattern == g.pattern;
  }
  if (auto* t = std::get_if<doc::TextContent>(&a)) {
    const auto& u = std::get<doc::TextContent>(b);
    return t->text == u.text && sameOptSurface(t->cache, u.cache);
  }
  if (auto* s = std::get_if<doc::ShapeContent>(&a)) {
    const auto& u = std::get<doc::ShapeContent>(b);
    return s->path == u.path && s->fill == u.fill && s->stroke == u.stroke && s->live == u.live &&
           sameOptSurface(s->cache, u.cache);
  }
  const auto& s = std::get<doc::SmartContent>(a);
  const auto& u = std::get<doc::SmartContent>(b);
  // Smart filters are compared pair by pair in order, so reordering filters counts as a change.
  if (s.smart_filters.size() != u.smart_filters.size()) return false;
  for (std::size_t i = 0; i < s.smart_filters.size(); ++i) {
    const auto& x = s.smart_filters[i];
    const auto& y = u.smart_filters[i];
    if (x.command != y.command || x.params != y.params || x.blend != y.blend ||
        x.opacity != y.opacity || x.visible != y.visible)
      return false;
  }
  return s.contents_id == u.contents_id && s.linked == u.linked && s.file_name == u.file_name &&
         s.blob == u.blob && s.path == u.path && s.filters_enabled == u.filters_enabled &&
         sameMask(s.filter_mask, u.filter_mask) && s.warp == u.warp &&
         s.stack_mode == u.stack_mode && s.perspective == u.perspective &&
         sameOptSurface(s.cache, u.cache) && sameOptSurface(s.unfiltered, u.unfiltered);
}

// Every stored field except the content's pixels.
bool sameLayerProps(const Layer& a, const Layer& b) {
  return a.id == b.id && a.name == b.name && a.visible == b.visible && a.locks == b.locks &&
         a.blend == b.blend && a.opacity == b.opacity && a.fill_opacity == b.fill_opacity &&
         a.clipped == b.clipped && a.vector_mask == b.vector_mask && a.effects == b.effects &&
         a.label == b.label && a.psd_blocks == b.psd_blocks && a.psd_id == b.psd_id &&
         a.link_group == b.link_group && a.excluded_channels == b.excluded_channels &&
         a.blend_if == b.blend_if && a.advanced == b.advanced && a.video == b.video &&
         a.xmp == b.xmp;
}

bool sameLayer(const Layer& a, const Layer& b) {
  return sameLayerProps(a, b) && sameMask(a.mask, b.mask) &&
         sameOptSurface(a.fill_cache, b.fill_cache) && sameContent(a.content, b.content);
}

bool sameLayerList(const doc::LayerList& a, const doc::LayerList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!sameLayer(a[i], b[i])) return false;
  return true;
}

bool sameChannels(const std::vector<doc::Channel>& a, const std::vector<doc::Channel>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.name != y.name || x.spot != y.spot || !(x.color == y.color) || x.opacity != y.opacity ||
        x.indicates != y.indicates || !sameSurface(x.surface, y.surface))
      return false;
  }
  return true;
}

bool samePatterns(const std::vector<doc::Pattern>& a, const std::vector<doc::Pattern>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].width != b[i].width ||
        a[i].height != b[i].height || !sameSurface(a[i].pixels, b[i].pixels))
      return false;
  return true;
}

// Canvas area where two surfaces differ, by tiles; none when their default pixels differ
// (the difference then reaches everywhere).
// A stored tile that holds only the surface's default pixel reads like no tile at all.
bool holdsDefault(const raster::TileRef& t, std::span<const std::uint8_t> px) {
  // True only when the tile's bytes are whole repeats of the default pixel. Example: a 4-byte
  // default pixel and a tile whose every 4-byte group matches it. A tile with no data, an empty
  // default pixel or a size that is not a multiple of it counts as changed.
  const std::size_t n = px.size();
  if (!t.data() || n == 0 || t.bytes() % n != 0) return false;
  for (std::size_t o = 0; o < t.bytes(); o += n)
    if (std::memcmp(t.data() + o, px.data(), n) != 0) return false;
  return true;
}

// A different format or default pixel returns nullopt, meaning the whole canvas. Otherwise both
// tile maps are merged by key, which relies on tiles() iterating in ascending key order.
std::optional<Rect> surfaceDifference(const Surface& a, const Surface& b) {
  if (!(a.format() == b.format()) ||
      !std::equal(a.defaultPixel().begin(), a.defaultPixel().end(), b.defaultPixel().begin(),
                  b.defaultPixel().end()))
    return std::nullopt;
  Rect r;
  auto ia = a.tiles().begin(), ib = b.tiles().begin();
  while (ia != a.tiles().end() || ib != b.tiles().end()) {
    // A tile present on only one side is damage unless it holds just the default pixel, since it
    // then looks the same as a missing tile.
    if (ib == b.tiles().end() || (ia != a.tiles().end() && ia->first < ib->first)) {
      if (!holdsDefault(ia->second, a.defaultPixel())) r = r.unite(raster::tileRect(ia->first));
      ++ia;
    } else if (ia == a.tiles().end() || ib->first < ia->first) {
      if (!holdsDefault(ib->second, b.defaultPixel())) r = r.unite(raster::tileRect(ib->first));
      ++ib;
    } else {
      // Commands clipped by a selection rewrite whole tiles; a rewritten tile with the same
      // bytes is no damage, and not uploading it again is worth one compare.
      const auto& ta = ia->second;
      const auto& tb = ib->second;
      // The same identity means a shared tile, so no compare is needed. A different size or
      // missing data counts as changed without reading the bytes.
      if (ta.identity() != tb.identity() &&
          (ta.bytes() != tb.bytes() || !ta.data() || !tb.data() ||
           std::memcmp(ta.data(), tb.data(), ta.bytes()) != 0))
        r = r.unite(raster::tileRect(ia->first));
      ++ia;
      ++ib;
    }
  }
  return r;
}

// Where a surface draws: its tiles, or everywhere when its default pixel is not empty.
std::optional<Rect> reach(const Surface& s) {
  // A non-zero default pixel draws everywhere, so nullopt makes the caller treat the whole canvas
  // as reached.
  if (!s.defaultIsZero()) return std::nullopt;
  return s.tileBounds();
}

// The 0 after each group's children makes moving a layer into or out of a group change the
// sequence. Example: [G{A}, B] gives G,A,0,B, while [G{A,B}] gives G,A,B,0.
void collectOrder(const doc::LayerList& list, std::vector<LayerId>& out) {
  for (const auto& l : list) {
    out.push_back(l.id);
    if (const auto* g = l.group()) {
      collectOrder(g->children, out);
      out.push_back(0);  // group end marker
    }
  }
}

}  // namespace

// Compares every stored document field, pixels included. commit and finishMove use it to keep a
// clean document clean when only view state changed.
bool sameSavedContent(const Document& a, const Document& b) {
  return a.id == b.id && a.name == b.name && a.size == b.size &&
         a.resolution_dpi == b.resolution_dpi && a.mode == b.mode && a.depth == b.depth &&
         a.icc_profile == b.icc_profile && sameLayerList(a.layers, b.layers) &&
         sameChannels(a.channels, b.channels) && a.guides == b.guides &&
         a.ruler_origin == b.ruler_origin && sameOptSurface(a.selection, b.selection) &&
         a.metadata == b.metadata && a.global_light == b.global_light && a.paths == b.paths &&
         a.work_path == b.work_path && a.clipping_path == b.clipping_path &&
         a.quick_mask == b.quick_mask && a.quick_mask_unselected == b.quick_mask_unselected &&
         samePatterns(a.patterns, b.patterns) && a.color_table == b.color_table &&
         a.duotone == b.duotone && a.layer_comps == b.layer_comps &&
         a.last_applied_comp == b.last_applied_comp &&
         a.last_document_state == b.last_document_state && a.variables == b.variables &&
         a.timeline == b.timeline && a.file_encoding == b.file_encoding &&
         a.measurement == b.measurement && a.notes == b.notes &&
         a.text_styles == b.text_styles && a.slices == b.slices && a.background == b.background;
}

// Returns nullopt for the whole canvas. That happens when size, mode or depth differ, when the
// layer order or nesting differs, or when any layer change reaches everywhere; otherwise it
// returns the union of the changed areas, clipped to the canvas.
std::optional<Rect> versionDifference(const Document& a, const Document& b) {
  if (!(a.size == b.size) || a.mode != b.mode || a.depth != b.depth) return std::nullopt;
  std::vector<LayerId> oa, ob;
  collectOrder(a.layers, oa);
  collectOrder(b.layers, ob);
  if (oa != ob) return std::nullopt;
  const Rect canvas = a.canvas();
  Rect r;
  bool whole = false;
  // A part of nullopt means "everywhere" and sets whole, which stops the walk early.
  auto add = [&](std::optional<Rect> part) {
    if (!part) whole = true;
    else r = r.unite(*part);
  };
  std::function<void(const doc::LayerList&, const doc::LayerList&)> walk =
      [&](const doc::LayerList& la, const doc::LayerList& lb) {
        // la and lb have the same length here, because the collected orders matched.
        for (std::size_t i = 0; i < la.size() && !whole; ++i) {
          const Layer& x = la[i];
          const Layer& y = lb[i];
          if (x.kind() != y.kind()) {
            whole = true;
            return;
          }
          // A group's property or mask change damages the bounds of the group in both versions;
          // its children are still compared one by one.
          if (x.isGroup()) {
            // A group's own change shows wherever its children draw.
            if (!sameLayerProps(x, y) || !sameMask(x.mask, y.mask)) {
              add(doc::layerBounds(x));
              add(doc::layerBounds(y));
            }
            walk(x.group()->children, y.group()->children);
            continue;
          }
          const Surface* sx = doc::layerSurface(x);
          const Surface* sy = doc::layerSurface(y);
          // Layers without a surface, such as fills and adjustments, damage the whole canvas on
          // any change.
          if (!sx || !sy) {
            if (!sameLayer(x, y)) whole = true;  // fills and adjustments reach the whole canvas
            continue;
          }
          // A property change such as opacity or blend mode repaints everything the layer draws,
          // in both versions.
          if (!sameLayerProps(x, y) || !sameOptSurface(x.fill_cache, y.fill_cache)) {
            add(reach(*sx));
            add(reach(*sy));
          }
          add(surfaceDifference(*sx, *sy));
          if (!sameMask(x.mask, y.mask)) {
            // When only the mask's pixels changed, just the differing mask tiles count. A change
            // to enabled, density or feather, or a mask that was added or removed, repaints the
            // layer's whole reach.
            const bool onlyPixels = x.mask && y.mask && x.mask->enabled == y.mask->enabled &&
                                    x.mask->density == y.mask->density &&
                                    x.mask->feather == y.mask->feather;
            if (onlyPixels) {
              add(surfaceDifference(x.mask->surface, y.mask->surface));
            } else {
              add(reach(*sx));
              add(reach(*sy));
            }
          }
        }
      };
  walk(a.layers, b.layers);
  if (whole) return std::nullopt;
  // An empty r means the versions draw the same pixels.
  return r.intersect(canvas);
}

// --- commit, push, trim ----------------------------------------------------------------------

void Engine::commit(OpenDocument& od, std::string stepName, Document after,
                    std::optional<LayerSelection> selection) {
  // before becomes the version stored in history and the base for the damage area.
  const DocumentPtr before = od.current;
  const LayerSelection selBefore = od.selection;
  DocumentPtr next = std::make_shared<const Document>(std::move(after));

  // Install and re-validate the session state against the new tree.
  od.current = next;
  LayerSelection sel = selection ? *selection : od.selection;
  // The selection is checked again against the new tree: an active layer or selected ids that no
  // longer exist are dropped.
  if (sel.active && !doc::findLayer(*next, *sel.active)) sel.active.reset();
  sel.selected.erase(std::remove_if(sel.selected.begin(), sel.selected.end(),
                                    [&](LayerId id) { return !doc::findLayer(*next, id); }),
                     sel.selected.end());
  od.selection = sel;

  const auto& key = ctx_.coalesce;
  // Coalescing: a commit with the same coalesce key as the previous one, while undo is not empty,
  // replaces the current version without a new history state. For example, a drag that sends the
  // same key on every update undoes in a single step back to its start.
  if (key && od.coalesceKey && *key == *od.coalesceKey && !od.history.undo.empty()) {
    od.history.currentSelection = sel;  // folded into the current state
  } else {
    // currentSelection is set back to the selection before the change, so push stores it with the
    // previous version's entry.
    od.history.currentSelection = selBefore;
    push(od, std::move(stepName), before, sel);
    od.coalesceKey = key;
  }
  trimMemory(od);

  // damaged is what the display must redraw; nullopt means the whole canvas.
  od.damaged = versionDifference(*before, *next);
  // When the document was clean and the saved content did not change (a view-only edit),
  // cleanRevision moves along with revision so the document stays clean.
  if (od.revision == od.cleanRevision && sameSavedContent(*before, *next)) ++od.cleanRevision;
  ++od.revision;
}

// Replaces the version with no history state, damage area or revision change.
void Engine::setViewState(OpenDocument& od, Document after) {
  od.current = std::make_shared<const Document>(std::move(after));
}

// The current state's id, name and selection are stored with the previous version as the newest
// undo entry, and the new current state gets a fresh id. discarded is cleared first, so afterwards
// it holds only the states this push dropped, which the caller can inspect.
void Engine::push(OpenDocument& od, std::string name, DocumentPtr previous,
                  LayerSelection selectionAfter) {
  History& h = od.history;
  h.discarded.clear();
  h.cleared.reset();  // any push discards a set-aside history
  HistoryState entry{h.currentId, h.currentName, h.currentSelection, std::move(previous)};
  h.currentName = std::move(name);
  h.currentId = h.nextStateId++;
  h.currentSelection = selectionAfter;
  h.undo.push_back(std::move(entry));
  h.nonLinearMoved = 0;
  if (!h.nonLinear) {
    for (auto& s : h.redo) h.discarded.push_back(std::move(s));
    h.redo.clear();
  } else {
    // The undone states stay in the list, in their order, before the new current state.
    while (!h.redo.empty()) {
      h.undo.push_back(std::move(h.redo.back()));
      h.redo.pop_back();
      ++h.nonLinearMoved;
    }
  }
  // At least one undo entry is kept. If the dropped entry is the brush source's state,
  // brushSourceDiscarded is set.
  while (h.undo.size() > std::max<std::size_t>(1, h.maxStates)) {
    if (h.brushSource && !h.brushSourceIsSnapshot && *h.brushSource == h.undo.front().id)
      h.brushSourceDiscarded = true;
    h.discarded.push_back(std::move(h.undo.front()));
    h.undo.pop_front();
  }
}

// Each distinct tile is counted once by identity across the current version, snapshots and undo
// entries. Redo entries are not counted.
std::size_t Engine::historyBytes(const OpenDocument& od) const {
  std::unordered_set<const void*> seen;
  std::size_t total = 0;
  auto add = [&](const Document& d) {
    doc::forEachSurface(d, [&](const Surface& s) {
      for (const auto& e : s.tiles())
        if (seen.insert(e.second.identity()).second) total += e.second.bytes();
    });
  };
  add(*od.current);
  for (const auto& s : od.snapshots) add(*s.version);
  for (const auto& s : od.history.undo) add(*s.version);
  return total;
}

// A budget of 0 turns trimming off, and at least one undo entry always stays.
void Engine::trimMemory(OpenDocument& od) {
  History& h = od.history;
  if (h.memoryBudget == 0 || h.undo.size() < 2) return;
  // For every distinct tile, the newest undo entry holding it (or "kept" when the current
  // version or a snapshot holds it); removing the oldest entries frees tiles held only by them.
  constexpr std::size_t kKept = SIZE_MAX;
  std::unordered_map<const void*, std::pair<std::size_t, std::size_t>> tiles;  // id -> bytes, holder
  auto visit = [&](const Document& d, std::size_t holder) {
    doc::forEachSurface(d, [&](const Surface& s) {
      for (const auto& e : s.tiles()) {
        // holder ends up as the newest undo index that holds the tile, or kKept when the current
        // version or a snapshot holds it. Tiles are visited after kKept holders, so a kept tile
        // never loses that mark.
        auto [it, inserted] = tiles.try_emplace(e.second.identity(), e.second.bytes(), holder);
        if (!inserted && it->second.second != kKept)
          it->second.second = holder == kKept ? kKept : std::max(it->second.second, holder);
      }
    });
  };
  visit(*od.current, kKept);
  for (const auto& s : od.snapshots) visit(*s.version, kKept);
  for (std::size_t i = 0; i < h.undo.size(); ++i) visit(*h.undo[i].version, i);
  std::size_t total = 0;
  std::vector<std::size_t> freedBy(h.undo.size(), 0);
  for (const auto& [id, info] : tiles) {
    total += info.first;
    if (info.second != kKept) freedBy[info.second] += info.first;
  }
  std::size_t i = 0;
  // freedBy[i] is the size of the tiles whose newest holder is entry i, so dropping entries 0..i
  // frees exactly those. Example: budget 100 MB, total 130 MB, freedBy [20,15,…] drops entry 0
  // (110 MB left), then entry 1 (95 MB left), then stops.
  while (total > h.memoryBudget && h.undo.size() > 1) {
    total -= freedBy[i++];
    if (h.brushSource && !h.brushSourceIsSnapshot && *h.brushSource == h.undo.front().id)
      h.brushSourceDiscarded = true;
    h.discarded.push_back(std::move(h.undo.front()));
    h.undo.pop_front();
  }
}

// --- undo / redo -------------------------------------------------------------------------------

bool Engine::jobRunningFor(const OpenDocument& od) const {
  for (const auto& j : jobs_)
    if (j.state == Job::State::Running && j.document && *j.document == od.sessionId) return true;
  return false;
}

namespace {
// Carries the visibility of every layer present in both versions from `from` into `to`.
Document carryVisibility(const Document& from, const Document& to) {
  Document out = to;
  doc::forEachLayerMut(out.layers, [&](Layer& l) {
    if (const Layer* src = doc::findLayer(from, l.id)) l.visible = src->visible;
  });
  return out;
}

// Whether some group of `to` that also exists in `from` is expanded differently there.
bool viewFlagsDiffer(const Document& from, const Document& to) {
  bool differ = false;
  doc::forEachLayer(to.layers, [&](const Layer& l, int) {
    const Layer* src = l.isGroup() ? doc::findLayer(from, l.id) : nullptr;
    if (src && src->isGroup() && src->group()->expanded != l.group()->expanded) differ = true;
  });
  return differ;
}

// View flags (expanded groups) are not history: they follow the document from `from` into `to`.
Document carryViewFlags(const Document& from, const Document& to) {
  Document out = to;
  doc::forEachLayerMut(out.layers, [&](Layer& l) {
    const Layer* src = l.isGroup() ? doc::findLayer(from, l.id) : nullptr;
    if (src && src->isGroup()) l.group()->expanded = src->group()->expanded;
  });
  return out;
}
}  // namespace

// The coalesce key is reset, so the next commit after an undo or redo always opens a new state.
// Damage and clean revision follow the same rules as commit.
void Engine::finishMove(OpenDocument& od, const DocumentPtr& from) {
  od.coalesceKey.reset();
  od.damaged = versionDifference(*from, *od.current);
  if (od.revision == od.cleanRevision && sameSavedContent(*from, *od.current)) ++od.cleanRevision;
  ++od.revision;
  if (od.selection.active && !doc::findLayer(*od.current, *od.selection.active))
    od.selection.active.reset();
}

bool Engine::undo(OpenDocument& od) {
  if (jobRunningFor(od)) return false;
  History& h = od.history;
  // A set-aside history is brought back by the first undo after it, instead of stepping. If the
  // document was clean before this, it stays clean.
  if (h.cleared) {
    h.undo = std::move(h.cleared->undo);
    h.redo = std::move(h.cleared->redo);
    h.brushSource = h.cleared->brushSource;
    h.brushSourceIsSnapshot = h.cleared->brushSourceIsSnapshot;
    h.cleared.reset();
    ++od.revision;
    if (od.revision - 1 == od.cleanRevision) ++od.cleanRevision;
    return true;
  }
  return stepTo(od, h.undo, h.redo);
}

bool Engine::redo(OpenDocument& od) {
  if (jobRunningFor(od)) return false;
  History& h = od.history;
  return stepTo(od, h.redo, h.undo);
}

// The back of from is the neighbouring state, and the current state moves onto the back of to with
// its selection. When visibility changes are not undoable, visibility is carried over from the
// version being left. Expanded groups are always carried over, and a copy is made only when they
// differ.
bool Engine::stepTo(OpenDocument& od, std::deque<HistoryState>& from, std::deque<HistoryState>& to) {
  if (from.empty()) return false;
  History& h = od.history;
  HistoryState e = std::move(from.back());
  from.pop_back();
  const DocumentPtr left = od.current;
  to.push_back(HistoryState{h.currentId, h.currentName, od.selection, od.current});
  DocumentPtr restored = e.version;
  if (!prefs_.makeLayerVisibilityChangesUndoable())
    restored = std::make_shared<const Document>(carryVisibility(*left, *restored));
  if (viewFlagsDiffer(*left, *restored))
    restored = std::make_shared<const Document>(carryViewFlags(*left, *restored));
  od.current = restored;
  h.currentId = e.id;
  h.currentName = e.name;
  h.currentSelection = e.selection;
  od.selection = e.selection;
  finishMove(od, left);
  return true;
}

// --- execution ---------------------------------------------------------------------------------

CommandResult Engine::execute(std::string_view id, const Json& paramsIn) {
  // The context is restored, and depth_ decremented, by Restore's destructor on every return or
  // exception. depth_ greater than 1 marks a nested command, which run does not record for Fade.
  const Context saved = ctx_;  // a handler may execute nested commands
  struct Restore {
    Engine& e;
    Context saved;
    ~Restore() {
      e.ctx_ = saved;
      --e.depth_;
    }
  } restore{*this, saved};
  ++depth_;

  const CommandSpec* spec = lookup(id);
  if (!spec) {
    CommandError err{CommandError::Kind::UnknownCommand, std::string(id), {}, 0, {}};
    auto s = Catalogue::instance().suggestions(id);
    for (auto& x : s) x = "`" + x + "`";
    // Up to three suggestions are joined into "; did you mean `a`, `b` or `c`?".
    if (s.size() == 1) err.message = "; did you mean " + s[0] + "?";
    if (s.size() == 2) err.message = "; did you mean " + s[0] + " or " + s[1] + "?";
    if (s.size() == 3) err.message = "; did you mean " + s[0] + ", " + s[1] + " or " + s[2] + "?";
    return unexpected(err);
  }
  // Null parameters are read as an empty object; any other non-object is refused.
  if (!paramsIn.is_null() && !paramsIn.is_object())
    return unexpected(CommandError::invalid(spec->id, "params must be a JSON object"));
  const Json params = paramsIn.is_null() ? Json::object() : paramsIn;

  // Checks run in order: the interceptor, then the spec's validate, then unknown keys. The first
  // error found is returned.
  if (interceptor)
    if (auto err = interceptor(spec->id, params)) return unexpected(*err);

  if (spec->validate)
    if (auto err = spec->validate(params)) return unexpected(*err);

  if (spec->id != "layer.hideLayers" && spec->id != "layer.showLayers") {
    const ParamKeys pk = parseParamKeys(spec->params);
    if (!pk.open) {
      for (const auto& item : params.items()) {
        const std::string& key = item.key();
        // coalesce and target are accepted by every command. A description marked open skips this
        // check.
        if (key == "coalesce" || key == "target") continue;
        if (std::find(pk.keys.begin(), pk.keys.end(), key) != pk.keys.end()) continue;
        std::string msg = "unknown parameter `" + key + "` ";
        msg += pk.keys.empty() ? "(no parameters)" : "(expected: " + join(pk.keys, ", ") + ")";
        return unexpected(CommandError::invalid(spec->id, msg));
      }
    }
  }

  ctx_.id = spec->id;
  ctx_.coalesce.reset();
  // A coalesce key counts only when it is a string.
  if (params.contains("coalesce") && params["coalesce"].is_string())
    ctx_.coalesce = params["coalesce"].get<std::string>();
  ctx_.target.reset();
  // Same reading as the handlers' `layer` parameter: any non-negative whole number.
  if (params.contains("layer") && (params["layer"].is_number_unsigned() ||
                                   (params["layer"].is_number_integer() &&
                                    params["layer"].get<std::int64_t>() >= 0)))
    ctx_.target = params["layer"].get<LayerId>();
  else if (const OpenDocument* od = active(); od && od->selection.active)
    ctx_.target = od->selection.active;

  // Failures are values; an exception that still escapes a handler (an allocation that failed,
  // a JSON value read with the wrong type) becomes an error here and changes nothing, because
  // handlers install their new version only at the end.
  try {
    // A handler that leaves a pendingJob and then throws would otherwise have that job started by
    // the next command, so the catch blocks clear it.
    return run(*spec, params);
  } catch (const std::bad_alloc&) {
    pendingJob.reset();
    return unexpected(CommandError::failed("not enough memory to run `" + spec->id + "`"));
  } catch (const std::exception& ex) {
    pendingJob.reset();
    return unexpected(CommandError::failed("`" + spec->id + "` failed: " + ex.what()));
  }
}

CommandResult Engine::run(const CommandSpec& spec, const Json& params) {
  // pendingJob is cleared first, and a handler sets it to ask for a background job. The job starts
  // only if the handler succeeded, and then the reply is the job's description.
  pendingJob.reset();
  CommandResult res = spec.handler(*this, params);
  ctx_.coalesce.reset();

  if (pendingJob) {
    PendingJob pj = std::move(*pendingJob);
    pendingJob.reset();
    if (!res.ok()) return res;
    Json description;
    startJob(spec, params, std::move(pj), description);
    return description;
  }
  if (!res.ok()) {
    CommandError err = std::move(res).error();
    // When the layer is truly missing from the active document, the error is upgraded with a list
    // of its layers, e.g. layers: 3 "Background", 7 "Sky".
    if (err.kind == CommandError::Kind::NoSuchLayer) {
      const OpenDocument* od = active();
      if (!od || !doc::findLayer(od->doc(), err.layer)) {
        std::vector<std::string> names;
        if (od)
          doc::forEachLayer(od->doc().layers, [&](const doc::Layer& l, int) {
            names.push_back(std::to_string(l.id) + " \"" + l.name + "\"");
          });
        err.kind = CommandError::Kind::NoSuchLayerHint;
        err.hint = names.empty() ? std::string("the document has no layers")
                                 : "layers: " + join(names, ", ");
      }
    }
    return unexpected(err);
  }

  // Fade follows the last successful pixel-changing command.
  const std::string& id = spec.id;
  static const char* kFadeable[] = {"edit.fill",       "edit.stroke",       "edit.contentAwareFill",
                                    "image.autoTone",  "image.autoContrast", "image.autoColor"};
  // Ids that can be faded: any id starting with filter., image.adjustments. or paint., plus the
  // ids listed above.
  bool fadeable = id.rfind("filter.", 0) == 0 || id.rfind("image.adjustments.", 0) == 0 ||
                  id.rfind("paint.", 0) == 0;
  for (const char* f : kFadeable) fadeable = fadeable || id == f;
  // Only top-level commands record a fade, and edit.fade never replaces its own record.
  if (depth_ == 1 && id != "edit.fade") {
    if (fadeable) {
      if (OpenDocument* od = active(); od && ctx_.target) {
        FadeRecord r;
        r.kind = FadeRecord::Kind::LayerPixels;
        r.target = *ctx_.target;
        bool none = false;
        // A handler can name what to fade through a "faded" member, which is removed from the
        // reply. Kind "none" clears the record, while "mask" and "channel" change its kind.
        if (res->is_object() && res->contains("faded") && (*res)["faded"].is_object()) {
          const Json& f = (*res)["faded"];
          none = f.value("kind", "") == "none";  // nothing a Fade could blend (a smart filter)
          if (f.value("kind", "") == "mask") r.kind = FadeRecord::Kind::LayerMask;
          if (f.value("kind", "") == "channel") r.kind = FadeRecord::Kind::Channel;
          r.target = f.value("target", r.target);
          res->erase("faded");
        }
        r.document = od->sessionId;
        r.revision = od->revision;
        r.stateName = od->history.currentName;
        if (none) fade.reset();
        else fade = r;
      }
    }
    // A later change leaves the record stale (its revision no longer matches) rather than
    // gone, so Fade can say why it is unavailable.
  }
  return res;
}

// --- jobs ----------------------------------------------------------------------------------------

void Engine::startJob(const CommandSpec& spec, const Json& params, PendingJob pj, Json& description) {
  // The body captures shared_ptrs to shared, status and the worker, so it does not depend on the
  // Job object that is moved into jobs_. Under Emscripten the body runs before startJob returns,
  // so the job is ready at the first poll.
  Job job;
  job.id = nextJobId_++;
  job.command = spec.id;
  job.label = pj.label.empty() ? spec.label : pj.label;
  job.params = params;
  if (const OpenDocument* od = active()) job.document = od->sessionId;
  job.status = std::make_shared<JobStatus>();
  job.shared = std::make_shared<Job::Shared>();
  job.start = std::chrono::steady_clock::now();
  auto shared = job.shared;
  auto status = job.status;
  auto worker = std::move(pj.worker);
  auto body = [shared, status, worker]() {
    // A worker runs on its own thread: nothing may escape it.
    std::optional<Expected<JobApply, CommandError>> out;
    try {
      out.emplace(worker(*status));
    } catch (const std::bad_alloc&) {
      out.emplace(unexpected(CommandError::failed("not enough memory")));
    } catch (const std::exception& ex) {
      out.emplace(unexpected(CommandError::failed(ex.what())));
    }
    std::lock_guard<std::mutex> lk(shared->m);
    shared->outcome = std::move(*out);
    shared->ready = true;
    shared->cv.notify_all();
  };
#ifdef __EMSCRIPTEN__
  body();
#else
  shared->thread = std::thread(body);
#endif
  description = job.describe();
  jobs_.push_back(std::move(job));
}

// Never blocks: jobs that are not ready are skipped. A ready job's thread is joined, and its
// result is applied on this thread.
std::vector<Job> Engine::pollJobs() {
  std::vector<Job> ended;
  for (auto& j : jobs_) {
    if (j.state != Job::State::Running) continue;
    std::optional<Expected<JobApply, CommandError>> outcome;
    {
      std::lock_guard<std::mutex> lk(j.shared->m);
      if (!j.shared->ready) continue;
      outcome = std::move(j.shared->outcome);
    }
#ifndef __EMSCRIPTEN__
    if (j.shared->thread.joinable()) j.shared->thread.join();
#endif
    j.end = std::chrono::steady_clock::now();
    if (!outcome->ok()) {
      const CommandError& e = outcome->error();
      j.state = e.kind == CommandError::Kind::Cancelled ? Job::State::Cancelled : Job::State::Failed;
      j.error = e.display();
    } else if (j.status->cancelled()) {
      j.state = Job::State::Cancelled;
      j.error = "cancelled";
    } else {
      // The preset error is what remains when applying throws bad_alloc, because that catch is
      // empty.
      CommandResult applied = unexpected(CommandError::failed("not enough memory"));
      try {
        applied = outcome->value()(*this);
      } catch (const std::bad_alloc&) {
      } catch (const std::exception& ex) {
        applied = unexpected(CommandError::failed(ex.what()));
      }
      if (applied.ok()) {
        j.state = Job::State::Done;
        j.result = *applied;
      } else {
        j.state = Job::State::Failed;
        j.error = applied.error().display();
      }
    }
    // Ended jobs are copied out, since they are erased from jobs_ below.
    ended.push_back(j);
  }
  // Finished jobs are reported once and then dropped.
  jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                             [](const Job& j) { return j.state != Job::State::Running; }),
              jobs_.end());
  return ended;
}

// Blocks on the job's condition variable until the worker is ready, then polls. A failure keeps
// the job's own message in hint.
CommandResult Engine::waitJob(std::uint64_t id) {
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == id; });
  if (it == jobs_.end()) return unexpected(CommandError::failed("no such job"));
  {
    auto shared = it->shared;
    std::unique_lock<std::mutex> lk(shared->m);
    shared->cv.wait(lk, [&] { return shared->ready; });
  }
  for (const Job& j : pollJobs()) {
    if (j.id != id) continue;
    if (j.state == Job::State::Done) return j.result;
    if (j.state == Job::State::Cancelled) return unexpected(CommandError::cancelled());
    CommandError err = CommandError::failed("the job failed");
    err.hint = j.error;  // the job's own message, for callers that report it
    return unexpected(err);
  }
  return unexpected(CommandError::failed("the job failed"));
}

// Only sets the cancel flag: a worker stops only when it checks the flag, and pollJobs then
// reports the job as cancelled. With no id, every running job is flagged. Returns the number
// flagged.
std::size_t Engine::cancelJobs(std::optional<std::uint64_t> id) {
  std::size_t n = 0;
  for (auto& j : jobs_) {
    if (j.state != Job::State::Running || (id && j.id != *id)) continue;
    j.status->cancel.store(true);
    ++n;
  }
  return n;
}

}  // namespace tintwerk::engine

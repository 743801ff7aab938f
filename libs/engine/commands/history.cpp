// History panel commands: steps, state selection, deletion, clearing, snapshots, the History
// Brush source and new documents from states.

#include <algorithm>

#include "commands/common.hpp"
#include "commands/compose_util.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;

// Each step command replies with describeHistory of the document as it stands after the step.
Json stepResult(const OpenDocument& od) { return describeHistory(od); }

// Fails when Engine::undo reports that nothing was undone. The availability check registered below
// also lets this run on a cleared history that has no undo entries.
CommandResult stepBackward(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  if (!e.undo(*od)) return unexpected(CommandError::failed("no earlier state"));
  return stepResult(*od);
}

CommandResult stepForward(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  if (!e.redo(*od)) return unexpected(CommandError::failed("no later state"));
  return stepResult(*od);
}

// Rows count from 0 at the oldest state. An absent or null state gives the current row unless
// required is set. A given value must be a whole number in 0..rowCount-1: with five rows, 4 passes
// while 2.5 and 5 are refused.
Expected<std::size_t, CommandError> rowParam(const Json& j, const char* id, const OpenDocument& od,
                                             bool required) {
  if (!j.contains("state") || j["state"].is_null()) {
    if (required)
      return unexpected(CommandError::failed("missing `state` (the History entry to return to, 0 = oldest)"));
    return od.history.currentRow();
  }
  const Json& v = j["state"];
  if (!v.is_number()) return unexpected(CommandError::failed("`state` must be a number"));
  const double r = v.get<double>();
  const std::size_t last = od.history.rowCount() - 1;
  if (r < 0 || r != static_cast<double>(static_cast<std::int64_t>(r)) || r > static_cast<double>(last))
    return unexpected(CommandError::invalid(
        id, "`state` = " + formatNumber(r) + " is not a state (0..=" + std::to_string(last) + ")"));
  return static_cast<std::size_t>(r);
}

// Moves one undo or redo step at a time toward the chosen row, stopping at the first step that
// fails.
CommandResult selectState(Engine& e, const Json& j) {
  TW_TRY(od, activeDocument(e));
  TW_TRY(r, rowParam(j, "history.selectState", *od, true));
  if (e.jobRunningFor(*od))
    return unexpected(CommandError::failed("the history can't move while a command is still running on this document"));
  std::size_t c = od->history.currentRow();
  if (r == c) return Json{{"state", r}, {"changed", false}, {"current", od->history.currentName}};
  // The starting version is kept so the damage set below spans the whole jump, not just the last
  // step.
  const DocumentPtr start = od->current;
  std::size_t moved = 0;
  while (c != r) {
    const bool ok = c > r ? e.undo(*od) : e.redo(*od);
    if (!ok) break;
    ++moved;
    c = od->history.currentRow();
  }
  if (moved == 0) return unexpected(CommandError::failed("the history can't step right now"));
  // This is set before the partial-move check, so a walk that stopped early still marks what
  // changed up to where it stopped.
  od->damaged = versionDifference(*start, *od->current);
  if (c != r) return unexpected(CommandError::failed("the history stopped at state " + std::to_string(c)));
  return Json{{"state", r}, {"changed", true}, {"current", od->history.currentName}};
}

CommandResult deleteState(Engine& e, const Json& j) {
  TW_TRY(od, activeDocument(e));
  // Without a state, the current row is deleted. Row 0 is always refused.
  TW_TRY(r, rowParam(j, "history.deleteState", *od, false));
  if (r == 0) return unexpected(CommandError::failed("the oldest state can't be deleted"));
  History& h = od->history;
  if (!h.nonLinear) {
    // The state and every later one go; the document returns to the state before it.
    while (h.currentRow() >= r) {
      if (!e.undo(*od)) return unexpected(CommandError::failed("the history can't step back right now"));
    }
    // A later (redo) row: the rows between the current one and it stay.
    while (h.currentRow() + 1 < r) {
      if (!e.redo(*od)) return unexpected(CommandError::failed("the history can't step back right now"));
    }
    // Clearing the redo list drops the deleted row and every later one. With rows 0..5 and current
    // row 5, deleting row 3 undoes twice to row 2. With current row 1, deleting row 4 first redoes
    // to row 3.
    h.redo.clear();
  } else {
    // Non-linear history removes only the chosen entry. The document changes only when that entry
    // is the current row.
    const std::size_t c = h.currentRow();
    if (r < c) {
      h.undo.erase(h.undo.begin() + static_cast<std::ptrdiff_t>(r));
    } else if (r > c) {
      // Redo rows are listed newest-undone last.
      const std::size_t k = r - c - 1;
      h.redo.erase(h.redo.end() - 1 - static_cast<std::ptrdiff_t>(k));
    } else {
      // Deleting the current row first steps back one. By the row order above, the state just left
      // is then at the back of redo, which pop_back removes.
      if (!e.undo(*od)) return unexpected(CommandError::failed("the history can't step back right now"));
      h.redo.pop_back();
    }
  }
  return Json{{"states", h.rowNames()}, {"current", h.currentRow()}};
}

CommandResult clearHistory(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  History& h = od->history;
  if (h.undo.empty() && h.redo.empty())
    return unexpected(CommandError::failed("the current state is the only state"));
  if (e.jobRunningFor(*od)) return unexpected(CommandError::failed("the history can't change while a job runs"));
  // Undo, redo and the brush source with its snapshot flag are moved into h.cleared rather than
  // discarded. The clears below make both lists empty whatever state the moves left them in.
  h.cleared = History::Cleared{std::move(h.undo), std::move(h.redo), h.brushSource, h.brushSourceIsSnapshot};
  h.undo.clear();
  h.redo.clear();
  h.brushSource.reset();
  return stepResult(*od);
}

// Snapshots the current version unchanged (fullDocument), flattened to one raster layer
// (mergedLayers), or cut down to the active layer (currentLayer). Each snapshot keeps a layer
// selection that matches it.
CommandResult newSnapshot(Engine& e, const Json& j) {
  Params p("history.newSnapshot", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  TW_TRY(replace, p.boolean("replaceExisting"));
  std::string from = "fullDocument";
  if (p.has("from")) {
    if (!j["from"].is_string() || (j["from"] != "fullDocument" && j["from"] != "mergedLayers" &&
                                   j["from"] != "currentLayer"))
      return unexpected(p.error("`from` must be fullDocument, mergedLayers or currentLayer"));
    from = j["from"].get<std::string>();
  }
  DocumentPtr version = od->current;
  LayerSelection sel = od->selection;
  if (from == "mergedLayers") {
    Document d = *od->current;
    doc::Layer merged;
    merged.name = "Merged Layers";
    // The whole-canvas composite becomes one raster layer that replaces every layer and the
    // background, and it becomes the selected layer.
    merged.content = doc::RasterContent{
        surfaceFromComposite(compose::renderRegion(d, d.canvas()), d.layerFormat(true))};
    d.layers.clear();
    d.background.reset();
    const LayerId mid = doc::insertAt(d, {}, 0, std::move(merged));
    sel = LayerSelection{mid, {mid}};
    version = std::make_shared<const Document>(std::move(d));
  } else if (from == "currentLayer") {
    if (!od->selection.active) return unexpected(CommandError::failed("no active layer"));
    Document d = *od->current;
    doc::Layer keep = *doc::findLayer(d, *od->selection.active);
    d.layers.clear();
    // The background is kept only when the kept layer was itself the background. The layer is
    // unclipped since no layer stays beneath it.
    if (!(d.background && *d.background == keep.id)) d.background.reset();
    keep.clipped = false;
    // keep is passed without std::move because its id is read afterwards for the selection.
    doc::insertAt(d, {}, 0, keep);
    version = std::make_shared<const Document>(std::move(d));
    sel = LayerSelection{keep.id, {keep.id}};
  }
  // A default name uses the counter and advances it only then. With the counter at 3, an unnamed
  // snapshot becomes "Snapshot 3" and the counter becomes 4.
  std::string finalName = name && !name->empty() ? *name : "Snapshot " + std::to_string(od->snapshotCounter);
  if (!name || name->empty()) ++od->snapshotCounter;
  // Replacing removes earlier snapshots of the same name, except any with id 0.
  if (replace.value_or(false))
    od->snapshots.erase(std::remove_if(od->snapshots.begin(), od->snapshots.end(),
                                       [&](const Snapshot& s) { return s.id != 0 && s.name == finalName; }),
                        od->snapshots.end());
  // Ids start at 1 and go one past the highest present. With ids 1 and 4 the new one gets 5, so
  // the id of a deleted highest snapshot can be given out again.
  std::uint64_t id = 1;
  for (const auto& s : od->snapshots) id = std::max(id, s.id + 1);
  od->snapshots.push_back(Snapshot{id, finalName, sel, version});
  return Json{{"snapshot", id}, {"name", finalName}};
}

// Returns a pointer into od.snapshots, which is valid only until that vector changes.
Expected<Snapshot*, CommandError> snapshotParam(OpenDocument& od, const Params& p) {
  TW_TRY(id, p.id("snapshot"));
  if (!id) return unexpected(p.error("missing `snapshot`"));
  for (auto& s : od.snapshots)
    if (s.id == *id) return &s;
  return unexpected(CommandError::failed("no such snapshot"));
}

CommandResult selectSnapshot(Engine& e, const Json& j) {
  Params p("history.selectSnapshot", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(s, snapshotParam(*od, p));
  if (e.jobRunningFor(*od)) return unexpected(CommandError::failed("the document is busy with a background job"));
  // The snapshot is copied so the values used after commit don't depend on that pointer.
  // Committing makes a new history state named after the snapshot, with its version and selection.
  const Snapshot snap = *s;
  e.commit(*od, snap.name, *snap.version, snap.selection);
  return Json{{"snapshot", snap.id}, {"name", snap.name}};
}

CommandResult renameSnapshot(Engine& e, const Json& j) {
  Params p("history.renameSnapshot", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  // The name is checked before the lookup, and it need not be unique.
  if (!name || name->empty()) return unexpected(CommandError::failed("`name` is required"));
  TW_TRY(s, snapshotParam(*od, p));
  s->name = *name;
  return Json{{"snapshot", s->id}, {"name", s->name}};
}

CommandResult deleteSnapshot(Engine& e, const Json& j) {
  Params p("history.deleteSnapshot", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(s, snapshotParam(*od, p));
  // The id is copied first because s points into the vector that the erase rearranges.
  const std::uint64_t id = s->id;
  od->snapshots.erase(std::remove_if(od->snapshots.begin(), od->snapshots.end(),
                                     [&](const Snapshot& x) { return x.id == id; }),
                      od->snapshots.end());
  History& h = od->history;
  // A brush source on this snapshot is flagged discarded rather than reset. resolveHistorySource
  // then reports the deletion instead of falling back to the oldest state.
  if (h.brushSource && h.brushSourceIsSnapshot && *h.brushSource == id) h.brushSourceDiscarded = true;
  Json left = Json::array();
  for (const auto& x : od->snapshots) left.push_back({{"id", x.id}, {"name", x.name}});
  return Json{{"snapshot", id}, {"snapshots", left}};
}

// The version shown at a History panel row.
DocumentPtr versionAtRow(const OpenDocument& od, std::size_t r) {
  // Rows before undo.size() are undo entries, that row itself is the current document, and later
  // rows read redo from its back. With three undo and two redo entries, row 4 is redo[1] and row 5
  // is redo[0]. The row is not range-checked here.
  const History& h = od.history;
  if (r < h.undo.size()) return h.undo[r].version;
  if (r == h.undo.size()) return od.current;
  return h.redo[h.redo.size() - 1 - (r - h.undo.size() - 1)].version;
}
// Uses the same row mapping as versionAtRow but returns the state's id. The current row uses
// h.currentId.
std::uint64_t idAtRow(const OpenDocument& od, std::size_t r) {
  const History& h = od.history;
  if (r < h.undo.size()) return h.undo[r].id;
  if (r == h.undo.size()) return h.currentId;
  return h.redo[h.redo.size() - 1 - (r - h.undo.size() - 1)].id;
}

CommandResult newDocumentFromState(Engine& e, const Json& j) {
  Params p("history.newDocument", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(r, rowParam(j, "history.newDocument", *od, false));
  TW_TRY(name, p.str("name"));
  Document d = *versionAtRow(*od, r);
  // The copy gets id 0 and either the given name or the row's label. The name is copied before d
  // is moved into addDocument.
  d.id = 0;
  d.name = name && !name->empty() ? *name : od->history.rowNames()[r];
  const std::string docName = d.name;
  std::optional<LayerId> top;
  // The top layer, last in the list, is selected in the new document. A document with no layers
  // gets an empty selection.
  if (!d.layers.empty()) top = d.layers.back().id;
  OpenDocument& nd = e.addDocument(std::move(d), top ? LayerSelection{top, {*top}} : LayerSelection{});
  return Json{{"document", nd.sessionId}, {"name", docName}};
}

CommandResult setSource(Engine& e, const Json& j) {
  Params p("history.setSource", j);
  TW_TRY(od, activeDocument(e));
  History& h = od->history;
  // A snapshot takes precedence when both keys are given. Either choice clears the discarded flag.
  if (p.has("snapshot")) {
    TW_TRY(s, snapshotParam(*od, p));
    h.brushSource = s->id;
    h.brushSourceIsSnapshot = true;
    h.brushSourceDiscarded = false;
    return Json{{"snapshot", s->id}, {"name", s->name}};
  }
  if (!p.has("state"))
    return unexpected(CommandError::failed(
        "pass the `state` (a History panel row, 0 = oldest) or the `snapshot` id to paint from"));
  TW_TRY(r, rowParam(j, "history.setSource", *od, true));
  // The source is stored as a state id rather than a row, and resolveHistorySource looks it up by
  // that id among the current, undo and redo states.
  h.brushSource = idAtRow(*od, r);
  h.brushSourceIsSnapshot = false;
  h.brushSourceDiscarded = false;
  return Json{{"state", r}, {"label", h.rowNames()[r]}};
}

CommandResult options(Engine& e, const Json& j) {
  Params p("history.options", j);
  TW_TRY(nonLinear, p.boolean("allowNonLinearHistory"));
  TW_TRY(vis, p.boolean("makeLayerVisibilityChangesUndoable"));
  // Each preference is written only when given, and a failing write ends the command. The result
  // of saving is ignored, and the reply reads both values back.
  if (nonLinear)
    if (auto s = e.preferences().set("historyOptions.allowNonLinearHistory", *nonLinear); !s.ok())
      return unexpected(CommandError::failed(s.error()));
  if (vis)
    if (auto s = e.preferences().set("historyOptions.makeLayerVisibilityChangesUndoable", *vis); !s.ok())
      return unexpected(CommandError::failed(s.error()));
  e.applyHistorySettings();
  (void)e.savePreferences();
  return Json{{"allowNonLinearHistory", e.preferences().allowNonLinearHistory()},
              {"makeLayerVisibilityChangesUndoable", e.preferences().makeLayerVisibilityChangesUndoable()}};
}

}  // namespace

// Picks the History Brush source in this order: an explicit state row, an explicit snapshot id,
// the stored brush source, then the oldest undo state, or the current document when there is none.
// The result must match the current canvas size.
Expected<DocumentPtr, CommandError> resolveHistorySource(Engine& e, OpenDocument& od, const Json& params) {
  (void)e;
  History& h = od.history;
  DocumentPtr v;
  auto findState = [&](std::uint64_t id) -> DocumentPtr {
    if (id == h.currentId) return od.current;
    for (const auto& s : h.undo)
      if (s.id == id) return s.version;
    for (const auto& s : h.redo)
      if (s.id == id) return s.version;
    return nullptr;
  };
  auto findSnap = [&](std::uint64_t id) -> DocumentPtr {
    for (const auto& s : od.snapshots)
      if (s.id == id) return s.version;
    return nullptr;
  };
  if (params.contains("state") && params["state"].is_number()) {
    const double r = params["state"].get<double>();
    // Unlike rowParam, this does not refuse fractions; the cast truncates them, so 2.7 reads row
    // 2. Values of rowCount or more are refused.
    if (r < 0 || r >= static_cast<double>(h.rowCount()))
      return unexpected(CommandError::failed("that history state or snapshot is gone"));
    v = versionAtRow(od, static_cast<std::size_t>(r));
  } else if (params.contains("snapshot") && params["snapshot"].is_number()) {
    v = findSnap(params["snapshot"].get<std::uint64_t>());
    if (!v) return unexpected(CommandError::failed("that history state or snapshot is gone"));
  } else if (h.brushSource) {
    v = h.brushSourceIsSnapshot ? findSnap(*h.brushSource) : findState(*h.brushSource);
    // A stored source whose version is no longer found, or one flagged discarded, gives the same
    // error.
    if (!v || h.brushSourceDiscarded)
      return unexpected(CommandError::failed(
          "the History Brush source was deleted: set a new source in the History panel"));
  } else {
    v = h.undo.empty() ? od.current : h.undo.front().version;
  }
  // The check is against od.current, so a source from before a canvas resize is refused, with both
  // sizes in the message.
  if (!(v->size == od.current->size))
    return unexpected(CommandError::failed(strprintf(
        "the current canvas size (%u×%u) does not match that of the History Brush source (%u×%u): set a source of this size in the History panel",
        od.current->size.width, od.current->size.height, v->size.width, v->size.height)));
  return v;
}

void registerHistoryCommands(std::vector<CommandSpec>& out) {
  // Undo and redo reply with the engine's boolean rather than failing when nothing moved.
  out.push_back({"history.undo", "Undo", {}, "{} → true when something was undone", canUndo,
                 [](Engine& e, const Json&) -> CommandResult {
                   TW_TRY(od, activeDocument(e));
                   return Json(e.undo(*od));
                 },
                 "", false, {}});
  out.push_back({"history.redo", "Redo", {}, "{} → true when something was redone", canRedo,
                 [](Engine& e, const Json&) -> CommandResult {
                   TW_TRY(od, activeDocument(e));
                   return Json(e.redo(*od));
                 },
                 "", false, {}});
  out.push_back({"history.stepBackward", "Step Backward", {}, "{} → {states, current, label}",
                 [](const Engine& e) -> Availability {
                   const OpenDocument* od = e.active();
                   if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
                   // Stepping back is also allowed when the history was cleared, even with no undo
                   // entries.
                   if (od->history.undo.empty() && !od->history.cleared)
                     return unexpected(std::string("no earlier state"));
                   return {};
                 },
                 stepBackward, "", false, {}});
  out.push_back({"history.stepForward", "Step Forward", {}, "{} → {states, current, label}", canRedo,
                 stepForward, "", false, {}});
  out.push_back({"history.selectState", "Select History State", {}, "{\"state\":index} → {state, changed, current}",
                 needDocument, selectState, "", false, {}});
  out.push_back({"history.deleteState", "Delete State", {}, "{\"state\":index?} → {states, current}",
                 needDocument, deleteState, "", false, {}});
  out.push_back({"history.clear", "Clear History", {}, "{} → {states, current, label}", needDocument,
                 clearHistory, "", false, {}});
  out.push_back({"history.newSnapshot", "New Snapshot", {},
                 "{\"name\":text?,\"from\":\"fullDocument\"|\"mergedLayers\"|\"currentLayer\"=\"fullDocument\","
                 "\"replaceExisting\":bool=false} → {snapshot, name}",
                 needDocument, newSnapshot, "", true, {}});
  out.push_back({"history.selectSnapshot", "Select Snapshot", {}, "{\"snapshot\":id} → {snapshot, name}",
                 needDocument, selectSnapshot, "", true, {}});
  out.push_back({"history.renameSnapshot", "Rename Snapshot", {}, "{\"snapshot\":id,\"name\":text} → {snapshot, name}",
                 needDocument, renameSnapshot, "", true, {}});
  out.push_back({"history.deleteSnapshot", "Delete Snapshot", {}, "{\"snapshot\":id} → {snapshot, snapshots}",
                 needDocument, deleteSnapshot, "", true, {}});
  out.push_back({"history.newDocument", "New Document from State", {},
                 "{\"state\":index?,\"name\":text?} → {document, name}", needDocument,
                 newDocumentFromState, "", true, {}});
  out.push_back({"history.setSource", "Set History Brush Source", {},
                 "{\"state\":row?,\"snapshot\":id?} → {state, label} or {snapshot, name}", needDocument,
                 setSource, "", false, {}});
  out.push_back({"history.options", "History Options…", {},
                 "{\"allowNonLinearHistory\":bool?,\"makeLayerVisibilityChangesUndoable\":bool?} → both values",
                 always, options, "", false, {}});
}

}  // namespace tintwerk::engine

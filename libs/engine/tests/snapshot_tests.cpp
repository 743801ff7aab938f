// Snapshots, the History Brush source, new documents from states and purging.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

class Snapshots : public EngineTest {
 protected:
  // White document whose Background was filled with red 10, 20 and 30 in turn.
  std::uint64_t threeFills() {
    newDoc("white");
    const std::uint64_t bg = inspect()["background"];
    // Each fill pushes one History row, so the panel holds four rows: state 0 is the white
    // opening, and states 1, 2 and 3 hold red 10, 20 and 30. Later tests pick rows by these
    // indices.
    for (int v : {10, 20, 30}) fill(bg, {v, 0, 0});
    return bg;
  }
  // Channel 0 of the layer's pixel; the tests compare it against a fill value times kLevel.
  float red(std::uint64_t id) { return pixel(id)[0]; }
  std::vector<std::string> snapshotNames() {
    std::vector<std::string> out;
    const Json d = inspect();
    // The first entry is the initial snapshot, named after the document, followed by the others in
    // the order they were made.
    for (const auto& s : d["snapshots"]) out.push_back(s["name"]);
    return out;
  }
};

TEST_F(Snapshots, NamesIdsAndReplacing) {
  threeFills();
  const std::string docName = inspect()["name"];
  // Id 0 belongs to the initial snapshot, so the first one made here gets id 1 and the default
  // name "Snapshot 1".
  EXPECT_EQ(run("history.newSnapshot"), Json({{"snapshot", 1}, {"name", "Snapshot 1"}}));
  EXPECT_EQ(run("history.newSnapshot", {{"name", "Keep"}})["name"], "Keep");
  // A given name leaves the counter alone.
  EXPECT_EQ(run("history.newSnapshot")["name"], "Snapshot 2");
  // Because "Keep" already exists and replaceExisting is set, the list keeps four names instead of
  // growing to five.
  run("history.newSnapshot", {{"name", "Keep"}, {"replaceExisting", true}});
  EXPECT_EQ(snapshotNames(), (std::vector<std::string>{docName, "Snapshot 1", "Snapshot 2", "Keep"}));
  run("history.newSnapshot", {{"name", "Keep"}});
  // Without replaceExisting a second "Keep" is added, so the count goes from 4 to 5.
  EXPECT_EQ(snapshotNames().size(), 5u);  // without replacing, names may repeat

  EXPECT_EQ(fail("history.newSnapshot", {{"from", "layers"}}).message,
            "`from` must be fullDocument, mergedLayers or currentLayer");
  run("select.deselectLayers");
  // With no layer selected, a currentLayer snapshot has nothing to capture.
  EXPECT_EQ(fail("history.newSnapshot", {{"from", "currentLayer"}}).message, "no active layer");
}

TEST_F(Snapshots, SelectingASnapshotIsANewState) {
  const std::uint64_t bg = threeFills();
  // Rewinding to state 1 (red 10) makes the snapshot capture the first fill.
  run("history.selectState", {{"state", 1}});
  const std::uint64_t snap = run("history.newSnapshot", {{"name", "Early"}})["snapshot"];
  run("history.selectState", {{"state", 3}});
  const std::uint64_t rev = inspect()["revision"];
  // Selecting the snapshot pushes a new state labelled with its name, so the rows go from 4 to 5
  // and the revision rises by one. Undo then returns to red 30.
  Json r = run("history.selectSnapshot", {{"snapshot", snap}});
  EXPECT_EQ(r, Json({{"snapshot", snap}, {"name", "Early"}}));
  EXPECT_NEAR(red(bg), 10 * kLevel, 1e-6);
  const Json d = inspect();
  EXPECT_EQ(d["history"]["label"], "Early");
  EXPECT_EQ(d["history"]["states"].size(), 5u);
  EXPECT_EQ(d["revision"], rev + 1);
  run("edit.undo");
  EXPECT_NEAR(red(bg), 30 * kLevel, 1e-6);
  // The initial snapshot holds the document as it was added.
  run("history.selectSnapshot", {{"snapshot", 0}});
  EXPECT_EQ(pixel(bg), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST_F(Snapshots, SnapshotsOutliveHistoryChangesAndLeaveThemAlone) {
  const std::uint64_t bg = threeFills();
  const std::uint64_t snap = run("history.newSnapshot")["snapshot"];
  // Clearing and purging leave only the current "Fill" row, yet the snapshot still restores red 30
  // after a later fill of 99.
  run("history.clear");
  run("edit.purge.histories");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Fill"}));
  fill(bg, {99, 0, 0});
  run("history.selectSnapshot", {{"snapshot", snap}});
  EXPECT_NEAR(red(bg), 30 * kLevel, 1e-6);

  const Json before = inspect();
  run("history.renameSnapshot", {{"snapshot", snap}, {"name", "Renamed"}});
  // Renaming and deleting snapshots touch neither history, revision nor layers. After deleting id
  // 0, only the renamed snapshot remains.
  Json r = run("history.deleteSnapshot", {{"snapshot", 0}});
  EXPECT_EQ(r["snapshots"], Json::array({{{"id", snap}, {"name", "Renamed"}}}));
  Json after = inspect();
  EXPECT_EQ(after["history"], before["history"]);
  EXPECT_EQ(after["revision"], before["revision"]);
  EXPECT_EQ(after["layers"], before["layers"]);

  EXPECT_EQ(fail("history.renameSnapshot", {{"snapshot", snap}}).message, "`name` is required");
  // Id 0 was deleted above, so renaming it now fails.
  EXPECT_EQ(fail("history.renameSnapshot", {{"snapshot", 0}, {"name", "x"}}).message, "no such snapshot");
  EXPECT_EQ(fail("history.selectSnapshot").message, "missing `snapshot`");
  EXPECT_EQ(fail("history.deleteSnapshot", {{"snapshot", 77}}).message, "no such snapshot");
}

TEST_F(Snapshots, CurrentLayerSnapshotHoldsOnlyThatLayer) {
  newDoc("white");
  const std::uint64_t a = newLayer("A");
  newLayer("B");
  select(a);
  const std::uint64_t snap = run("history.newSnapshot", {{"from", "currentLayer"}})["snapshot"];
  // The restored document holds layer A alone: B and the Background are gone, and A becomes the
  // active layer.
  run("history.selectSnapshot", {{"snapshot", snap}});
  EXPECT_EQ(tree(), "A");
  const Json d = inspect();
  EXPECT_EQ(d["activeLayer"], a);
  EXPECT_EQ(d["background"], nullptr);
}

TEST_F(Snapshots, HistoryFillPaintsFromTheSource) {
  const std::uint64_t bg = threeFills();
  // No source set: the oldest state still held.
  run("edit.fill", {{"contents", "history"}});
  EXPECT_EQ(pixel(bg), (std::array<float, 4>{1, 1, 1, 1}));

  // State 2 is the second fill (red 20). The reply echoes the row's index and its label.
  Json r = run("history.setSource", {{"state", 2}});
  EXPECT_EQ(r, Json({{"state", 2}, {"label", "Fill"}}));
  run("edit.fill", {{"contents", "history"}});
  EXPECT_NEAR(red(bg), 20 * kLevel, 1e-6);

  // The source is kept by state, not by row: it survives later pushes.
  fill(bg, {200, 0, 0});
  run("edit.fill", {{"contents", "history"}});
  EXPECT_NEAR(red(bg), 20 * kLevel, 1e-6);

  // This snapshot is taken right after the history fill, so it holds red 20. Painting 77
  // afterwards does not change what it restores.
  const std::uint64_t snap = run("history.newSnapshot")["snapshot"];
  fill(bg, {77, 0, 0});
  run("history.setSource", {{"snapshot", snap}});
  run("edit.fill", {{"contents", "history"}});
  EXPECT_NEAR(red(bg), 20 * kLevel, 1e-6);

  EXPECT_EQ(fail("history.setSource").message,
            "pass the `state` (a History panel row, 0 = oldest) or the `snapshot` id to paint from");
}

TEST_F(Snapshots, ADiscardedSourceIsReported) {
  const char* kGone = "the History Brush source was deleted: set a new source in the History panel";
  {
    const std::uint64_t bg = threeFills();
    run("history.setSource", {{"state", 1}});
    // Keeping only two states means the next fill drops rows 0 and 1. State 1 was the source, so
    // the failed fill must leave the document exactly as it was.
    run("prefs.set", {{"key", "performance.historyStates"}, {"value", 2}});
    fill(bg, {40, 0, 0});  // rows 0 and 1 drop out
    const Json before = inspect();
    EXPECT_EQ(fail("edit.fill", {{"contents", "history"}}).message, kGone);
    EXPECT_EQ(inspect(), before);
    // Closing the document lets the second block start from a fresh document with its own history.
    run("file.close");
  }
  {
    const std::uint64_t bg = threeFills();
    const std::uint64_t snap = run("history.newSnapshot")["snapshot"];
    run("history.setSource", {{"snapshot", snap}});
    run("history.deleteSnapshot", {{"snapshot", snap}});
    EXPECT_EQ(fail("edit.fill", {{"layer", bg}, {"contents", "history"}}).message, kGone);
  }
}

TEST_F(Snapshots, NewDocumentFromAState) {
  const std::uint64_t bg = threeFills();
  const std::uint64_t first = inspect()["document"];
  // The new document is named after the chosen row's label. Its history starts with a single
  // "Open" row, and it keeps the same layer ids with the pixels of state 1.
  Json r = run("history.newDocument", {{"state", 1}});
  EXPECT_EQ(r["name"], "Fill");
  const Json d = inspect();
  EXPECT_EQ(d["document"], r["document"]);
  EXPECT_NE(d["document"], first);
  EXPECT_EQ(d["history"]["states"], Json::array({"Open"}));
  EXPECT_EQ(d["background"], bg);  // layer ids travel with the version
  EXPECT_NEAR(red(bg), 10 * kLevel, 1e-6);
  EXPECT_EQ(run("history.newDocument", {{"name", "Copy"}})["name"], "Copy");

  // The source document is untouched: it still shows red 30 and has its four rows.
  run("document.activate", {{"document", first}});
  EXPECT_NEAR(red(bg), 30 * kLevel, 1e-6);
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(Snapshots, Purging) {
  // With no document open there is nothing to purge.
  EXPECT_EQ(e.available("edit.purge.histories").error(), "no history to purge");
  EXPECT_EQ(e.available("edit.purge.all").error(), "nothing to purge");
  EXPECT_EQ(e.available("edit.purge.clipboard").error(), "nothing to purge");

  const std::uint64_t bg = threeFills();
  const std::uint64_t first = inspect()["document"];
  threeFills();
  EXPECT_TRUE(e.available("edit.purge.histories").ok());
  EXPECT_TRUE(e.available("edit.purge.all").ok());
  Json r = run("edit.purge.histories");
  // Each of the two documents drops its three non-current rows, so 6 states are purged. Fade and
  // purge.undo then have nothing left to act on.
  EXPECT_EQ(r["states"], 6);
  EXPECT_GT(r["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Fill"}));
  EXPECT_EQ(e.available("edit.fade").error(), "nothing to fade");
  EXPECT_EQ(e.available("edit.purge.undo").error(), "nothing to purge");
  EXPECT_EQ(e.available("edit.purge.histories").error(), "no history to purge");
  // Purging covered the inactive document too: it keeps only its current row and still shows red
  // 30.
  run("document.activate", {{"document", first}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"Fill"}));
  EXPECT_NEAR(red(bg), 30 * kLevel, 1e-6);  // current states stay
}

}  // namespace
}  // namespace tintwerk::engine::test

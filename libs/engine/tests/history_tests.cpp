// Undo history: coalescing, limits, linear and non-linear pushes, visibility carry-over, the
// clean revision, Clear History and state selection.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

class History : public EngineTest {
 protected:
  // A transparent document with "Layer 1"; returns its id.
  std::uint64_t layerDoc() {
    // A transparent document opens with one layer, which is active.
    newDoc("transparent");
    return inspect()["activeLayer"].get<std::uint64_t>();
  }
  float opacity(std::uint64_t id) { return layer(id)["opacity"].get<float>(); }
  // Red of the layer's default sample point.
  float red(std::uint64_t id) { return pixel(id)[0]; }
};

TEST_F(History, SameCoalesceKeyMakesOneState) {
  const std::uint64_t l = layerDoc();
  // A rename without a key is a state of its own.
  run("layer.setProps", {{"layer", l}, {"name", "Base"}});
  // Three updates with the key "drag" fold into one "Opacity Change" state.
  run("layer.setProps", {{"layer", l}, {"opacity", 0.8}, {"coalesce", "drag"}});
  run("layer.setProps", {{"layer", l}, {"opacity", 0.6}, {"coalesce", "drag"}});
  run("layer.setProps", {{"layer", l}, {"opacity", 0.4}, {"coalesce", "drag"}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"Open", "Rename Layer", "Opacity Change"}));
  EXPECT_FLOAT_EQ(opacity(l), 0.4f);

  // Undo returns true when it moved to another state.
  EXPECT_EQ(run("edit.undo"), Json(true));
  EXPECT_FLOAT_EQ(opacity(l), 1.f);  // one undo reverts every update
  EXPECT_EQ(layer(l)["name"], "Base");
  // Current index 1 is "Rename Layer".
  EXPECT_EQ(history()["current"], 1);

  // After an undo the same key starts a new state instead of folding into "Rename Layer".
  run("layer.setProps", {{"layer", l}, {"opacity", 0.5}, {"coalesce", "drag"}});
  run("layer.setProps", {{"layer", l}, {"opacity", 0.3}, {"coalesce", "drag"}});
  // The row count stays three because the undone opacity state was replaced, not extended.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Open", "Rename Layer", "Opacity Change"}));
  EXPECT_EQ(history()["current"], 2);
  run("edit.undo");
  EXPECT_FLOAT_EQ(opacity(l), 1.f);
  EXPECT_EQ(layer(l)["name"], "Base");
}

TEST_F(History, DifferentOrMissingKeysMakeSeparateStates) {
  const std::uint64_t l = layerDoc();
  run("layer.setProps", {{"layer", l}, {"opacity", 0.8}, {"coalesce", "a"}});
  run("layer.setProps", {{"layer", l}, {"opacity", 0.6}, {"coalesce", "b"}});
  run("layer.setProps", {{"layer", l}, {"opacity", 0.4}});
  run("layer.setProps", {{"layer", l}, {"opacity", 0.2}});
  // Open plus one row for each of the four updates.
  EXPECT_EQ(rows().size(), 5u);
  run("edit.undo");
  // Each undo steps back by one update: first to 0.4, then to 0.6.
  EXPECT_FLOAT_EQ(opacity(l), 0.4f);
  run("edit.undo");
  EXPECT_FLOAT_EQ(opacity(l), 0.6f);
}

TEST_F(History, CoalescingNeedsAnEarlierState) {
  const std::uint64_t l = layerDoc();
  run("layer.setProps", {{"layer", l}, {"opacity", 0.5}, {"coalesce", "k"}});
  // Open plus one row.
  EXPECT_EQ(rows().size(), 2u);
  // With the undo list cleared the same key pushes again (and drops the cleared history).
  run("history.clear");
  run("layer.setProps", {{"layer", l}, {"opacity", 0.25}, {"coalesce", "k"}});
  // After the clear, only the current "Opacity Change" remains, so the same key finds no earlier
  // state to fold into and pushes a second row.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Opacity Change", "Opacity Change"}));
  run("edit.undo");
  EXPECT_FLOAT_EQ(opacity(l), 0.5f);
  // The push dropped the cleared rows, so nothing lies before the first row.
  EXPECT_FALSE(e.available("edit.undo").ok());
}

TEST_F(History, OneHistoryStateKeepsExactlyOneUndo) {
  const std::uint64_t l = layerDoc();
  // Only one undoable state is allowed.
  run("prefs.set", {{"key", "performance.historyStates"}, {"value", 1}});
  fill(l, {10, 0, 0});
  fill(l, {20, 0, 0});
  fill(l, {30, 0, 0});
  const Json h = history();
  // One undo state plus the current one.
  EXPECT_EQ(h["states"], Json::array({"Fill", "Fill"}));
  EXPECT_EQ(h["current"], 1);
  EXPECT_EQ(od().history.discarded.size(), 1u);  // the last push dropped one state

  EXPECT_EQ(run("edit.undo"), Json(true));
  EXPECT_NEAR(red(l), 20 * kLevel, 1e-6);
  const Availability a = e.available("edit.undo");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "nothing to undo");
  // Undo with nothing left returns false instead of failing.
  EXPECT_EQ(run("edit.undo"), Json(false));
  EXPECT_NEAR(red(l), 20 * kLevel, 1e-6);
}

TEST_F(History, LoweringTheLimitAppliesAtTheNextPush) {
  const std::uint64_t l = layerDoc();
  // Four fills plus Open make five rows.
  for (int i = 1; i <= 4; ++i) fill(l, {i * 10, 0, 0});
  run("prefs.set", {{"key", "performance.historyStates"}, {"value", 2}});
  // Lowering the limit trims nothing yet.
  EXPECT_EQ(rows().size(), 5u);
  fill(l, {50, 0, 0});
  // The next push trims to two undo states plus the current: three rows.
  EXPECT_EQ(rows().size(), 3u);
  run("edit.undo");
  run("edit.undo");
  // Two undos reach fill 30, the oldest state kept.
  EXPECT_NEAR(red(l), 30 * kLevel, 1e-6);
}

TEST_F(History, OptionsReachOpenDocumentsAtOnce) {
  const std::uint64_t l = layerDoc();
  Json r = run("history.options", {{"allowNonLinearHistory", true}});
  // Both options are returned; the one not passed keeps its value of true.
  EXPECT_EQ(r, Json({{"allowNonLinearHistory", true}, {"makeLayerVisibilityChangesUndoable", true}}));
  EXPECT_EQ(run("prefs.get", {{"key", "historyOptions.allowNonLinearHistory"}}), Json(true));
  // The document opened before the change pushes non-linearly now.
  fill(l, {10, 0, 0});
  run("edit.undo");
  fill(l, {20, 0, 0});
  EXPECT_EQ(rows().size(), 3u);
  // Setting the option through prefs.set with a `values` object also reaches the open document.
  run("prefs.set", {{"values", {{"historyOptions.allowNonLinearHistory", false}}}});
  run("edit.undo");
  fill(l, {30, 0, 0});
  EXPECT_EQ(rows().size(), 3u);  // the undone state went
  // A number where a boolean is expected is refused.
  EXPECT_EQ(fail("history.options", {{"allowNonLinearHistory", 1}}).kind, CommandError::Kind::InvalidParams);
}

// Steps A, B, C (renames), two undos, then D.
TEST_F(History, LinearAndNonLinearPush) {
  // The same steps run once in each mode, each on a new document.
  for (bool nonLinear : {false, true}) {
    SCOPED_TRACE(nonLinear);
    run("history.options", {{"allowNonLinearHistory", nonLinear}});
    const std::uint64_t l = layerDoc();
    for (const char* n : {"A", "B", "C"}) run("layer.setProps", {{"layer", l}, {"name", n}});
    run("edit.undo");
    run("edit.undo");
    // Two undos leave "A" current, with B and C as redo rows.
    EXPECT_EQ(history()["current"], 1);
    EXPECT_EQ(rows().size(), 4u);
    run("layer.setProps", {{"layer", l}, {"name", "D"}});
    // Linear drops B and C: Open, A, D. Non-linear keeps them: five rows.
    const std::size_t count = nonLinear ? 5 : 3;
    ASSERT_EQ(rows().size(), count);
    EXPECT_EQ(rows().front(), "Open");
    EXPECT_EQ(history()["current"], count - 1);
    EXPECT_FALSE(e.available("edit.redo").ok());
    EXPECT_EQ(layer(l)["name"], "D");

    // Every row still shows the version it was made with.
    std::vector<std::string> seen;
    for (std::size_t r = 0; r < count; ++r) {
      // Each row is selected in turn, and the layer name shows the version that row holds.
      run("history.selectState", {{"state", r}});
      seen.push_back(layer(l)["name"]);
    }
    // Only the first and last rows have fixed places, so the rows between are sorted before the
    // comparison.
    std::sort(seen.begin() + 1, seen.end() - 1);
    const std::vector<std::string> want =
        nonLinear ? std::vector<std::string>{"Layer 1", "A", "B", "C", "D"}
                  : std::vector<std::string>{"Layer 1", "A", "D"};
    EXPECT_EQ(seen, want);
    run("file.close");
  }
}

TEST_F(History, VisibilityChangesCanStayOutOfUndo) {
  for (bool undoable : {true, false}) {
    SCOPED_TRACE(undoable);
    // With the option off, hiding a layer is not undone by the undo steps.
    run("history.options", {{"makeLayerVisibilityChangesUndoable", undoable}});
    newDoc("white");
    const std::uint64_t a = newLayer("A");
    const std::uint64_t b = newLayer("B");
    fill(a, {200, 0, 0});
    run("layer.setProps", {{"layer", b}, {"visible", false}});
    run("edit.undo");  // the hide step
    // The layer is visible after undo exactly when hiding is undoable; with the option off, it
    // stays hidden through both undos and the redo.
    EXPECT_EQ(layer(b)["visible"], undoable);
    run("edit.undo");  // the fill
    EXPECT_EQ(layer(b)["visible"], undoable);
    EXPECT_EQ(pixel(a)[3], 0.f);
    run("edit.redo");
    EXPECT_EQ(layer(b)["visible"], undoable);
    // Redo puts the fill back in either mode.
    EXPECT_NEAR(pixel(a)[0], 200 * kLevel, 1e-6);
    run("file.close");
  }
}

TEST_F(History, SelectingALayerAfterASaveKeepsTheDocumentClean) {
  newDoc("white");
  const std::uint64_t a = newLayer("A");
  const std::uint64_t b = newLayer("B");
  EXPECT_EQ(inspect()["modified"], true);
  // Setting the clean revision to the current one marks the document unmodified.
  od().cleanRevision = od().revision;  // as a save records it
  EXPECT_EQ(inspect()["modified"], false);

  const std::uint64_t rev = inspect()["revision"];
  // Selecting a layer commits a new revision, yet the document stays clean because no saved field
  // differs.
  select(a);
  Json d = inspect();
  EXPECT_EQ(d["activeLayer"], a);
  EXPECT_EQ(d["revision"], rev + 1);  // still a committed change
  EXPECT_EQ(d["modified"], false);
  run("layer.select", {{"layers", {a, b}}});
  EXPECT_EQ(inspect()["modified"], false);
  run("edit.undo");  // back to the single selection: still no saved field differs
  EXPECT_EQ(inspect()["modified"], false);

  // A pixel change marks the document modified, and a later selection cannot make it look clean.
  fill(a, {1, 2, 3});
  EXPECT_EQ(inspect()["modified"], true);
  select(b);
  EXPECT_EQ(inspect()["modified"], true);  // a clean-looking step can't hide an earlier change
}

TEST_F(History, UndoRestoresAClearedHistoryWithoutTouchingPixels) {
  const std::uint64_t l = layerDoc();
  Availability a = e.available("edit.undo");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "nothing to undo");
  // With only Open there is nothing to clear, so the command fails.
  const CommandError err = fail("history.clear");
  EXPECT_EQ(err.message, "the current state is the only state");

  fill(l, {100, 0, 0});
  fill(l, {150, 0, 0});
  Json cleared = run("history.clear");
  // Clear keeps only the current state, labelled Fill, at index 0.
  EXPECT_EQ(cleared["states"], Json::array({"Fill"}));
  EXPECT_EQ(cleared["current"], 0);
  EXPECT_NEAR(red(l), 150 * kLevel, 1e-6);

  // After a clear, undo is available again: its first step restores the cleared rows.
  a = e.available("edit.undo");
  EXPECT_TRUE(a.ok());
  EXPECT_TRUE(e.available("history.stepBackward").ok());
  EXPECT_EQ(run("edit.undo"), Json(true));
  // The rows are back, with the last Fill current and the pixels unchanged.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Open", "Fill", "Fill"}));
  EXPECT_EQ(history()["current"], 2);
  EXPECT_NEAR(red(l), 150 * kLevel, 1e-6);  // restoring changes no pixels
  run("edit.undo");
  EXPECT_NEAR(red(l), 100 * kLevel, 1e-6);
}

TEST_F(History, APushDropsAClearedHistory) {
  const std::uint64_t l = layerDoc();
  fill(l, {100, 0, 0});
  run("history.clear");
  fill(l, {50, 0, 0});
  // A push after a clear drops the cleared rows for good; only the kept Fill and the new Fill
  // remain.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Fill", "Fill"}));
  run("edit.undo");
  EXPECT_NEAR(red(l), 100 * kLevel, 1e-6);
  EXPECT_FALSE(e.available("edit.undo").ok());
}

TEST_F(History, SelectState) {
  const std::uint64_t l = layerDoc();
  fill(l, {10, 0, 0});
  fill(l, {20, 0, 0});
  fill(l, {30, 0, 0});
  const Json before = inspect();

  // Selecting the current state changes nothing and reports `changed` false.
  Json r = run("history.selectState", {{"state", 3}});
  EXPECT_EQ(r, Json({{"state", 3}, {"changed", false}, {"current", "Fill"}}));
  EXPECT_EQ(inspect(), before);

  struct Bad {
    Json state;
    CommandError::Kind kind;
    const char* text;
  };
  // Numbers out of range or fractional are InvalidParams naming the range 0..=3 of the four rows;
  // a string and a null are plain failures.
  const Bad bad[] = {
      {Json(4), CommandError::Kind::InvalidParams,
       "invalid parameters for `history.selectState`: `state` = 4 is not a state (0..=3)"},
      {Json(-1), CommandError::Kind::InvalidParams,
       "invalid parameters for `history.selectState`: `state` = -1 is not a state (0..=3)"},
      {Json(1.5), CommandError::Kind::InvalidParams,
       "invalid parameters for `history.selectState`: `state` = 1.5 is not a state (0..=3)"},
      {Json("1"), CommandError::Kind::Failed, "`state` must be a number"},
      {Json(nullptr), CommandError::Kind::Failed,
       "missing `state` (the History entry to return to, 0 = oldest)"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.state.dump());
    const CommandError err = fail("history.selectState", {{"state", b.state}});
    EXPECT_EQ(err.kind, b.kind);
    EXPECT_EQ(err.display(), b.text);
    EXPECT_EQ(inspect(), before);
  }
  // Leaving `state` out gives the same message as a null.
  EXPECT_EQ(fail("history.selectState").message,
            "missing `state` (the History entry to return to, 0 = oldest)");

  r = run("history.selectState", {{"state", 1}});
  // Jumping from row 3 to row 1 undoes two steps, so the revision rises by two.
  EXPECT_EQ(r, Json({{"state", 1}, {"changed", true}, {"current", "Fill"}}));
  EXPECT_NEAR(red(l), 10 * kLevel, 1e-6);
  Json d = inspect();
  EXPECT_EQ(d["history"]["current"], 1);
  EXPECT_EQ(d["history"]["states"].size(), 4u);  // later states stay redoable
  EXPECT_EQ(d["revision"], before["revision"].get<std::uint64_t>() + 2);  // two steps

  // Row 0 is Open, where the layer is still transparent.
  r = run("history.selectState", {{"state", 0}});
  EXPECT_EQ(r["current"], "Open");
  EXPECT_EQ(pixel(l)[3], 0.f);
  // Jumping forward redoes to fill 30.
  run("history.selectState", {{"state", 3}});
  EXPECT_NEAR(red(l), 30 * kLevel, 1e-6);
}

TEST_F(History, StepBackwardAndForwardReportRows) {
  const std::uint64_t l = layerDoc();
  fill(l, {10, 0, 0});
  Json r = run("history.stepBackward");
  // Both commands return the rows, the new current index and its label.
  EXPECT_EQ(r, Json({{"states", {"Open", "Fill"}}, {"current", 0}, {"label", "Open"}}));
  // At the oldest row, stepping back fails.
  EXPECT_EQ(fail("history.stepBackward").message, "no earlier state");
  r = run("history.stepForward");
  EXPECT_EQ(r, Json({{"states", {"Open", "Fill"}}, {"current", 1}, {"label", "Fill"}}));
  EXPECT_EQ(fail("history.stepForward").message, "no later state");
}

TEST_F(History, UndoRestoresTheLayerSelectionOfEachState) {
  newDoc("white");
  const std::uint64_t a = newLayer("A");
  const std::uint64_t b = newLayer("B");
  // Selecting A is a history state of its own ("Select Layer").
  select(a);
  fill(a, {1, 1, 1});
  // Undoing the fill keeps A active.
  run("edit.undo");
  EXPECT_EQ(inspect()["activeLayer"], a);
  run("edit.undo");  // before "Select Layer": B was active
  EXPECT_EQ(inspect()["activeLayer"], b);
  run("edit.undo");  // before B existed: A was active
  Json d = inspect();
  EXPECT_EQ(d["activeLayer"], a);
  EXPECT_EQ(d["selectedLayers"], Json::array({a}));
  run("edit.undo");  // before A existed: the Background was active
  EXPECT_EQ(inspect()["activeLayer"], inspect()["background"]);
}

TEST_F(History, DuplicatedPixelsAreCountedOnce) {
  const std::uint64_t l = layerDoc();
  EXPECT_EQ(e.historyBytes(od()), 0u);  // a fresh transparent layer holds no tiles
  fill(l, {10, 20, 30});
  // The bytes of one tile, the unit for the checks that follow.
  const std::size_t oneTile = e.historyBytes(od());
  ASSERT_GT(oneTile, 0u);
  // The duplicate shares the tile, so the count does not change.
  run("layer.duplicate", {{"layer", l}});
  EXPECT_EQ(e.historyBytes(od()), oneTile);
  // A snapshot adds no tile of its own either.
  run("history.newSnapshot");
  EXPECT_EQ(e.historyBytes(od()), oneTile);
  // The new fill makes a new tile, and the old one is still held by history, giving two.
  fill(l, {40, 50, 60});
  EXPECT_EQ(e.historyBytes(od()), 2 * oneTile);
}

TEST_F(History, MemoryTrimDropsTheOldestStatesUntilTheRestFits) {
  const std::uint64_t l = layerDoc();
  fill(l, {10, 0, 0});
  const std::size_t tile = e.historyBytes(od());
  // A budget of 2.5 tiles: two fit, three don't.
  od().history.memoryBudget = tile * 5 / 2;
  fill(l, {20, 0, 0});
  // Open holds no tiles, and the two Fills hold two.
  EXPECT_EQ(rows().size(), 3u);  // two tiles fit
  fill(l, {30, 0, 0});
  // Three tiles: "Open" frees nothing, the first "Fill" frees its tile, then two fit.
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(e.historyBytes(od()), 2 * tile);
  // Open and the first Fill were dropped.
  EXPECT_EQ(od().history.discarded.size(), 2u);
  run("edit.undo");
  EXPECT_NEAR(red(l), 20 * kLevel, 1e-6);
  EXPECT_FALSE(e.available("edit.undo").ok());
}

TEST_F(History, MemoryTrimCountsSharedTilesOnce) {
  const std::uint64_t l = layerDoc();
  fill(l, {10, 0, 0});
  const std::size_t tile = e.historyBytes(od());
  // A budget of 1.5 tiles.
  od().history.memoryBudget = tile * 3 / 2;
  // The copy, the current layer and the "Fill" state share one tile: nothing to trim.
  run("layer.duplicate", {{"layer", l}});
  run("history.newSnapshot");
  // The snapshot adds no row here.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Open", "Fill", "Duplicate Layer"}));

  // Tiles the current version holds can't be freed; at least one undo state stays.
  fill(l, {20, 0, 0});
  // Two tiles exceed 1.5, so Open and the first Fill go, and Duplicate Layer stays as the one undo
  // state.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Duplicate Layer", "Fill"}));
  run("edit.undo");
  EXPECT_NEAR(red(l), 10 * kLevel, 1e-6);
}

TEST_F(History, DeleteStateInLinearHistory) {
  const std::uint64_t l = layerDoc();
  for (int v : {10, 20, 30, 40}) fill(l, {v, 0, 0});
  // Row 0 can never be deleted.
  EXPECT_EQ(fail("history.deleteState", {{"state", 0}}).message, "the oldest state can't be deleted");

  // The current row (the default): it and every later row go, the one before shows.
  Json r = run("history.deleteState");
  // Deleting the current fill 40 leaves four rows and shows fill 30.
  EXPECT_EQ(r, Json({{"states", {"Open", "Fill", "Fill", "Fill"}}, {"current", 3}}));
  EXPECT_NEAR(red(l), 30 * kLevel, 1e-6);
  EXPECT_FALSE(e.available("edit.redo").ok());

  // A redo row: the rows before it survive, whatever is current.
  run("edit.undo");
  run("edit.undo");
  // Current is row 1, fill 10.
  ASSERT_EQ(history()["current"], 1);
  // Deleting redo row 3 removes it and everything after it, leaving three rows.
  r = run("history.deleteState", {{"state", 3}});
  EXPECT_EQ(r["states"].size(), 3u);
  // Row 2 is fill 20.
  run("history.selectState", {{"state", 2}});
  EXPECT_NEAR(red(l), 20 * kLevel, 1e-6);

  // Deleting row 1 removes it and every later row, so the current state falls back to Open.
  r = run("history.deleteState", {{"state", 1}});
  EXPECT_EQ(r, Json({{"states", {"Open"}}, {"current", 0}}));
  EXPECT_EQ(pixel(l)[3], 0.f);
}

TEST_F(History, DeleteStateInNonLinearHistoryRemovesOnlyThatState) {
  run("history.options", {{"allowNonLinearHistory", true}});
  const std::uint64_t l = layerDoc();
  for (int v : {10, 20, 30}) fill(l, {v, 0, 0});
  // Only fill 10 goes; fill 30 stays current.
  Json r = run("history.deleteState", {{"state", 1}});
  EXPECT_EQ(r, Json({{"states", {"Open", "Fill", "Fill"}}, {"current", 2}}));
  EXPECT_NEAR(red(l), 30 * kLevel, 1e-6);
  run("edit.undo");
  // Undo reaches fill 20, now at row 1.
  EXPECT_NEAR(red(l), 20 * kLevel, 1e-6);
  // A redo row goes without moving the document.
  r = run("history.deleteState", {{"state", 2}});
  EXPECT_EQ(r, Json({{"states", {"Open", "Fill"}}, {"current", 1}}));
  EXPECT_NEAR(red(l), 20 * kLevel, 1e-6);
  run("edit.undo");
  // Fill 10 is gone, so undo goes straight to Open.
  EXPECT_EQ(pixel(l)[3], 0.f);
}

TEST_F(History, PurgeUndoDropsTheNewestUndoStateAndTheRedoList) {
  const std::uint64_t l = layerDoc();
  fill(l, {10, 0, 0});
  fill(l, {20, 0, 0});
  fill(l, {30, 0, 0});
  run("edit.undo");
  // With fill 20 current, the purge drops the redo row for fill 30 and the newest undo state,
  // leaving two rows; `states` reports that count.
  Json r = run("edit.purge.undo");
  EXPECT_EQ(r["states"], 2);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Open", "Fill"}));
  EXPECT_NEAR(red(l), 20 * kLevel, 1e-6);
  run("edit.undo");
  EXPECT_EQ(pixel(l)[3], 0.f);  // the first fill's state went
}

}  // namespace
}  // namespace tintwerk::engine::test

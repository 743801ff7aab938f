// Selection commands through Engine::execute: making, combining, modifying, undoing,
// reselecting, saving and loading, and a fill clipped by the selection.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

// These helpers wrap select.inspect and select.rect so each test can read back the selection as
// JSON bounds or single byte values.
class SelectTest : public EngineTest {
 protected:
  // Selection bytes over a rectangle (255 everywhere without a selection).
  std::vector<int> values(int x, int y, int w, int h) {
    // Returns every byte in the rectangle as one flat list; on a canvas with nothing selected each
    // byte is 255.
    return run("select.inspect", {{"x", x}, {"y", y}, {"width", w}, {"height", h}})["values"].get<std::vector<int>>();
  }
  // A single byte is read by asking select.inspect for a 1×1 rectangle.
  int value(int x, int y) { return values(x, y, 1, 1)[0]; }
  bool selected() { return run("select.inspect")["selected"].get<bool>(); }
  Json bounds() { return run("select.inspect")["bounds"]; }
  // box() builds the same JSON shape that select.inspect returns under "bounds", so bounds() can
  // be compared with it directly.
  static Json box(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }
  // The mode defaults to "replace"; the tests also use add, subtract and intersect.
  void rect(int x, int y, int w, int h, const char* mode = "replace") {
    run("select.rect", {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"mode", mode}});
  }
};

TEST_F(SelectTest, RectangleCombinesAndUndoes) {
  newDoc("white", 64, 48);
  rect(4, 4, 10, 10);
  EXPECT_EQ(bounds(), box(4, 4, 10, 10));
  rect(10, 10, 10, 10, "add");
  // A 4..13 square joined with a 10..19 square spans 4..19 on both axes, so the bounds are
  // 4,4,16,16.
  EXPECT_EQ(bounds(), box(4, 4, 16, 16));
  rect(0, 0, 12, 64, "subtract");
  // Removing x 0..11 moves the left edge to 12, leaving width 20 − 12 = 8.
  EXPECT_EQ(bounds(), box(12, 4, 8, 16));
  // Only the second square reaches x ≥ 15 (the first now covers only x 12..13), so the result is x
  // 15..19, y 10..19: box 15,10,5,10.
  rect(15, 0, 100, 100, "intersect");
  EXPECT_EQ(bounds(), box(15, 10, 5, 10));
  // All four calls share the state name "Rectangular Marquee", yet each is its own undo step: one
  // undo restores the subtract result, and three more clear the selection.
  EXPECT_EQ(rows().back(), "Rectangular Marquee");
  run("edit.undo");
  EXPECT_EQ(bounds(), box(12, 4, 8, 16));
  run("edit.undo");
  run("edit.undo");
  run("edit.undo");
  EXPECT_FALSE(selected());
  run("edit.redo");
  EXPECT_EQ(bounds(), box(4, 4, 10, 10));
}

TEST_F(SelectTest, EmptyShapesLeaveNoSelection) {
  newDoc("white", 32, 32);
  rect(2, 2, 5, 5);
  // In replace mode a zero-width rectangle is not refused; it clears the selection.
  rect(2, 2, 0, 5);
  EXPECT_FALSE(selected());
  rect(2, 2, 5, 5);
  // Entirely off the canvas.
  run("select.rect", {{"x", -100}, {"y", -100}, {"width", 10}, {"height", 10}});
  EXPECT_FALSE(selected());
  rect(2, 2, 5, 5);
  // x 40 lies outside the 32-pixel-wide canvas, so the replace-mode wand selects nothing and drops
  // the old selection.
  run("select.magicWand", {{"x", 40}, {"y", 3}});
  EXPECT_FALSE(selected());
  // With add the selection stays as it was.
  rect(2, 2, 5, 5);
  run("select.magicWand", {{"x", -1}, {"y", 3}, {"mode", "add"}});
  EXPECT_EQ(bounds(), box(2, 2, 5, 5));
}

TEST_F(SelectTest, MarqueeKindsAndStateNames) {
  newDoc("white", 40, 20);
  // 12 of 16 sub-samples is 255 × 12 / 16 = 191.25, stored as 191.
  run("select.rect", {{"x", 3}, {"y", 5}, {"width", 1}, {"height", 1}, {"ellipse", true}});
  EXPECT_EQ(value(3, 5), 191);  // 12 of 16 sub-samples
  EXPECT_EQ(rows().back(), "Elliptical Marquee");
  // With `line` set, only the one coordinate counts: a row at y 7 spans the full 40-pixel width,
  // and a column at x 9 spans the full 20-pixel height.
  run("select.rect", {{"y", 7}, {"line", "row"}});
  EXPECT_EQ(bounds(), box(0, 7, 40, 1));
  EXPECT_EQ(rows().back(), "Single Row Marquee");
  run("select.rect", {{"x", 9}, {"line", "column"}});
  EXPECT_EQ(bounds(), box(9, 0, 1, 20));
  EXPECT_EQ(rows().back(), "Single Column Marquee");
}

TEST_F(SelectTest, ParameterMessages) {
  newDoc();
  struct Case {
    const char* id;
    Json params;
    const char* message;
  };
  // Each message is matched as a substring, so the `mode` row passes whatever list of choices
  // follows "must be one of".
  const Case cases[] = {
      {"select.rect", {{"x", 0}, {"y", 0}, {"width", 4}, {"height", 4}, {"feather", 1001}},
       "feather must be a number in 0..1000"},
      {"select.lasso", {{"points", {{0, 0}, {5, 5}}}}, "needs at least 3 points"},
      {"select.lasso", {{"points", {{0, 0}, {5, 5}, {5, 0}}}, {"feather", -1}}, "feather must be a number in 0..1000"},
      {"select.magicWand", {{"x", 0}, {"y", 0}, {"tolerance", 256}}, "tolerance must be a number in 0..255"},
      {"select.magneticLasso", {{"points", {{0, 0}, {5, 5}, {5, 0}}}, {"width", 0}}, "width must be a number in 1..256"},
      {"select.rect", {{"x", 0}, {"y", 0}, {"width", 4}, {"height", 4}, {"mode", "xor"}}, "`mode` must be one of"},
  };
  for (const Case& c : cases) {
    const CommandError err = fail(c.id, c.params);
    EXPECT_EQ(err.kind, CommandError::Kind::InvalidParams) << c.id;
    EXPECT_NE(err.message.find(c.message), std::string::npos) << err.message;
  }
  // Failures leave no trace in the history.
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(SelectTest, NeedsASelection) {
  newDoc();
  for (const char* id : {"select.inverse", "select.deselect", "select.grow", "select.similar",
                         "select.modify.feather", "select.modify.expand", "select.saveSelection",
                         "layer.layerMask.revealSelection"}) {
    // The menus grey these out (availability); a direct call fails with the same text.
    EXPECT_EQ(e.available(id).error(), "no selection") << id;
    const CommandError err = fail(id);
    EXPECT_EQ(err.kind, CommandError::Kind::Failed) << id;
    EXPECT_EQ(err.message, "no selection") << id;
  }
  e.closeDocument(0);
  // With the document closed, availability reports the missing document instead of the missing
  // selection, and execute fails with NoDocument rather than Failed.
  EXPECT_EQ(e.available("select.all").error(), "no document open");
  EXPECT_EQ(fail("select.all").kind, CommandError::Kind::NoDocument);
}

TEST_F(SelectTest, InverseAllAndDeselect) {
  newDoc("white", 20, 10);
  run("select.rect", {{"x", 0}, {"y", 0}, {"width", 5}, {"height", 10}, {"ellipse", true}});
  const int edge = value(0, 5);
  run("select.inverse");
  // Inverse turns each byte v into 255 − v, so the soft ellipse edge flips and pixels the ellipse
  // never touched, such as 19,0, become fully selected.
  EXPECT_EQ(value(0, 5), 255 - edge);
  EXPECT_EQ(value(19, 0), 255);
  // After the inverse, every pixel outside the ellipse is selected, so the bounds cover the whole
  // 20×10 canvas.
  EXPECT_EQ(bounds(), box(0, 0, 20, 10));
  run("select.all");
  EXPECT_EQ(bounds(), box(0, 0, 20, 10));
  run("select.deselect");
  EXPECT_FALSE(selected());
  EXPECT_EQ(rows().back(), "Deselect");
}

TEST_F(SelectTest, ReselectUsesTheHistory) {
  newDoc("white", 32, 32);
  rect(1, 2, 3, 4);
  run("select.deselect");
  run("select.reselect");
  EXPECT_EQ(bounds(), box(1, 2, 3, 4));
  EXPECT_EQ(rows().back(), "Reselect");
  // Reselect is refused while something is selected.
  EXPECT_EQ(fail("select.reselect").message, "there is already a selection");
  run("select.deselect");
  run("history.clear");
  // history.clear drops the history that Reselect restores from, so once the selection is gone
  // there is nothing to bring back.
  EXPECT_EQ(fail("select.reselect").message, "there is no selection to restore");
}

TEST_F(SelectTest, MagicWandOnTheActiveLayerOrAllLayers) {
  newDoc("white", 32, 32);
  const auto bg = *od().selection.active;
  rect(8, 8, 8, 8);
  // The fill is clipped by the 8×8 rectangle, leaving a red square on white.
  fill(bg, {255, 0, 0});
  run("select.deselect");
  run("select.magicWand", {{"x", 10}, {"y", 10}, {"tolerance", 0}, {"antiAlias", false}});
  EXPECT_EQ(bounds(), box(8, 8, 8, 8));
  EXPECT_EQ(rows().back(), "Magic Wand");
  // A new empty layer on top: the wand samples it alone unless told to sample all layers.
  newLayer("Top");
  Json r = run("select.magicWand", {{"x", 10}, {"y", 10}, {"tolerance", 0}, {"antiAlias", false}});
  // The new layer is uniformly empty, so a zero-tolerance wand at 10,10 floods the whole 32×32
  // canvas, and the `sampled` result reports that same area.
  EXPECT_EQ(bounds(), box(0, 0, 32, 32));
  EXPECT_EQ(r["sampled"], box(0, 0, 32, 32));
  // Sampling all layers sees the red square through the empty top layer again.
  run("select.magicWand", {{"x", 10}, {"y", 10}, {"tolerance", 0}, {"antiAlias", false}, {"sampleAllLayers", true}});
  EXPECT_EQ(bounds(), box(8, 8, 8, 8));
  // Anti-aliased: grown by one with partial values on the border only.
  run("select.magicWand", {{"x", 10}, {"y", 10}, {"tolerance", 0}, {"sampleAllLayers", true}});
  // antiAlias is left out here, and the result grows by one pixel per side: 7..16.
  EXPECT_EQ(bounds(), box(7, 7, 10, 10));
  EXPECT_EQ(value(12, 12), 255);
  EXPECT_EQ(value(8, 12), 213);
  // The square's own edge column 8 is partly selected (213), the ring just outside it at column 7
  // only slightly (43), and the interior stays 255.
  EXPECT_EQ(value(7, 12), 43);
}

TEST_F(SelectTest, SelectionClipsAFill) {
  newDoc("white", 16, 16);
  const auto bg = *od().selection.active;
  run("select.rect", {{"x", 4}, {"y", 0}, {"width", 4}, {"height", 16}});
  fill(bg, {0, 0, 255});
  // Columns 4..7 are selected, so pixel 5,3 turns blue, while column 9 keeps red at 1.
  EXPECT_NEAR(pixel(bg, 5, 3)[2], 1.f, kLevel);
  EXPECT_NEAR(pixel(bg, 5, 3)[0], 0.f, kLevel);
  EXPECT_NEAR(pixel(bg, 9, 3)[0], 1.f, kLevel);  // still white
  // A half-selected pixel gets half the fill.
  run("select.lasso", {{"points", {{10.5, 0}, {16, 0}, {16, 16}, {10.5, 16}}}});
  fill(bg, {0, 0, 0});
  // The lasso edge at x 10.5 covers half of column 10, so black mixes half in and red falls to
  // about 0.5; the tolerance is doubled to allow for rounding.
  EXPECT_NEAR(pixel(bg, 10, 5)[0], 0.5f, 2 * kLevel);
  EXPECT_NEAR(pixel(bg, 12, 5)[0], 0.f, kLevel);
}

TEST_F(SelectTest, GrowAndSimilar) {
  newDoc("white", 30, 10);
  const auto bg = *od().selection.active;
  rect(10, 0, 2, 10);
  fill(bg, {0, 0, 0});  // a black wall at x 10..11
  rect(0, 0, 1, 1);
  // Grow starts from pixel 0,0 and spreads through touching white pixels at tolerance 0, stopping
  // at the black wall, so it reaches x 0..9.
  run("select.grow", {{"tolerance", 0}});
  EXPECT_EQ(bounds(), box(0, 0, 10, 10));
  EXPECT_EQ(rows().back(), "Grow");
  rect(0, 0, 1, 1);
  run("select.similar", {{"tolerance", 0}});
  // Similar picks the matching colour anywhere, so white past the wall at x 20 is selected and the
  // black wall at x 10 is not.
  EXPECT_EQ(value(20, 5), 255);
  EXPECT_EQ(value(10, 5), 0);
  // A barely selected pixel holds no colour to grow from.
  run("select.lasso", {{"points", {{0, 0}, {0.2, 0}, {0.2, 1}}}});
  // The triangle covers 0.2 × 1 / 2 = 0.1 of pixel 0,0, too little for Grow, which fails with
  // "selection is empty".
  EXPECT_EQ(fail("select.grow").message, "selection is empty");
}

TEST_F(SelectTest, ModifySteps) {
  newDoc("white", 100, 100);
  rect(40, 40, 10, 10);
  run("select.modify.expand", {{"radius", 3}});
  // Expanding by 3 moves the edge from 40 to 37 and the size from 10 to 16.
  EXPECT_EQ(bounds(), box(37, 37, 16, 16));
  EXPECT_EQ(rows().back(), "Expand Selection");
  run("select.modify.contract", {{"radius", 5}});
  // Contracting by 5 gives 37 + 5 = 42 and 16 − 10 = 6.
  EXPECT_EQ(bounds(), box(42, 42, 6, 6));
  run("select.modify.feather", {{"radius", 2}});
  EXPECT_GT(value(41, 45), 0);
  // Feathering softens both sides of the edge at x 42: outside pixel 41 becomes partly selected,
  // and inside pixel 42 is no longer fully selected.
  EXPECT_LT(value(42, 45), 255);
  EXPECT_EQ(rows().back(), "Feather Selection");
  run("select.modify.border", {{"radius", 2}});
  EXPECT_EQ(rows().back(), "Border Selection");
  rect(40, 40, 10, 10);
  run("select.modify.smooth", {{"radius", 2}});
  EXPECT_EQ(rows().back(), "Smooth Selection");
  // Smoothing a plain rectangle leaves its centre fully selected.
  EXPECT_EQ(value(45, 45), 255);
  // Contracting everything away leaves no selection.
  rect(40, 40, 3, 3);
  run("select.modify.contract", {{"radius", 4}});
  EXPECT_FALSE(selected());
  EXPECT_EQ(fail("select.modify.feather").message, "no selection");
  rect(40, 40, 3, 3);
  // The radius must be at least 0.1, so 0.05 is rejected even though a selection exists.
  EXPECT_EQ(fail("select.modify.feather", {{"radius", 0.05}}).message, "radius must be a number in 0.1..1000");
}

TEST_F(SelectTest, SaveAndLoadThroughChannels) {
  newDoc("white", 20, 20);
  rect(2, 2, 5, 5);
  Json r = run("select.saveSelection", {{"name", "Keep"}});
  // Saving under a new name makes a channel and returns its index, here 0; later calls address it
  // either by that index or by its name.
  EXPECT_EQ(r["channel"], 0);
  rect(4, 4, 10, 10);
  run("select.saveSelection", {{"channel", "Keep"}, {"operation", "add"}});
  run("select.deselect");
  run("select.loadSelection", {{"channel", "Keep"}});
  // Saving with add joins the new 4..13 square to the stored 2..6 square, so loading "Keep" gives
  // bounds 2..13: box 2,2,12,12.
  EXPECT_EQ(bounds(), box(2, 2, 12, 12));
  run("select.loadSelection", {{"channel", 0}, {"invert", true}, {"operation", "intersect"}});
  // The selection equals channel 0, and intersecting it with the inverted channel leaves nothing.
  EXPECT_FALSE(selected());
  run("select.loadSelection", {{"channel", "transparency"}});
  // On an opaque white background the transparency channel covers the whole canvas.
  EXPECT_EQ(bounds(), box(0, 0, 20, 20));
  EXPECT_EQ(fail("select.loadSelection", {{"channel", "Missing"}}).message, "no such channel");
}

TEST_F(SelectTest, QuickMaskTogglesWithoutAHistoryState) {
  newDoc();
  const std::size_t before = rows().size();
  // Called without `on`, the command turns quick mask on; `on` false turns it off, and neither
  // call adds a history row.
  EXPECT_TRUE(run("select.editInQuickMaskMode")["quickMask"].get<bool>());
  EXPECT_TRUE(run("select.inspect")["quickMask"].get<bool>());
  EXPECT_FALSE(run("select.editInQuickMaskMode", {{"on", false}})["quickMask"].get<bool>());
  EXPECT_EQ(rows().size(), before);
}

TEST_F(SelectTest, HostileRectanglesStayBounded) {
  newDoc("white", 50, 50);
  run("select.rect", {{"x", -2147483648LL}, {"y", -2147483648LL}, {"width", 4294967295LL}, {"height", 4294967295LL}});
  // A start at −2^31 with a width of 2^32 − 1 is not allowed to overflow; the rectangle is cut to
  // the canvas, 0,0,50,50.
  EXPECT_EQ(bounds(), box(0, 0, 50, 50));
  run("select.rect", {{"x", 2147483647}, {"y", 0}, {"width", 4294967295LL}, {"height", 10}});
  // A start at the largest int puts the whole rectangle right of the canvas, so nothing is
  // selected.
  EXPECT_FALSE(selected());
  run("select.rect", {{"x", -2147483648LL}, {"y", -2147483648LL}, {"width", 4294967295LL}, {"height", 4294967295LL},
                      {"ellipse", true}});
  // The huge ellipse's centre falls at about −0.5, −0.5, so the small canvas lies inside it and
  // stays selected.
  EXPECT_TRUE(selected());
  run("select.lasso", {{"points", {{-1e9, -1e9}, {1e9, -1e9}, {0, 1e9}}}});
  EXPECT_TRUE(selected());
}

}  // namespace
}  // namespace tintwerk::engine::test

// Layer tree commands end to end: placement, grouping, duplication, deletion, arranging,
// links and clipping.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

// Drives the engine through named layer commands with JSON parameters, then checks the
// bottom-first tree string, the `inspect()` state, history labels and refusal messages. The
// fixture builds a white document with a stack of pixel layers, and small helpers read the
// Background id, the active layer and a layer's clipped flag. The tests cover where new,
// duplicated and moved layers land relative to the active layer, groups and clipping runs, and how
// grouping, deleting, arranging, linking, selecting and property edits change the tree. Several
// tests undo afterwards and check that the earlier tree comes back. Case tables run their steps in
// order on one document unless a pass ends with `file.close`.
class LayerCommands : public EngineTest {
 protected:
  // White document with pixel layers named by `names`, bottom first; returns their ids.
  std::vector<std::uint64_t> stack(std::initializer_list<const char*> names) {
    // A white document starts with a Background, so the returned ids start above it; callers that
    // need the Background's id read it separately.
    newDoc("white");
    std::vector<std::uint64_t> ids;
    // Each new layer becomes active, so the next one lands directly above it and the ids come out
    // bottom first.
    for (const char* n : names) ids.push_back(newLayer(n));
    return ids;
  }
  std::uint64_t background() { return inspect()["background"]; }
  std::uint64_t active() { return inspect()["activeLayer"]; }
  // Reads the `clipped` flag from the layer's inspected JSON.
  bool clipped(std::uint64_t id) { return layer(id)["clipped"]; }
};

TEST_F(LayerCommands, NewLayerGoesDirectlyAboveTheActiveLayer) {
  newDoc("white");
  // With no name given, the engine numbers the layer itself: the first unnamed layer is "Layer 1".
  const Json r = run("layer.new.layer");
  EXPECT_EQ(r["name"], "Layer 1");
  const std::uint64_t l1 = r["layer"];
  EXPECT_EQ(active(), l1);
  select(background());
  // The active layer is now the Background, so Layer 2 goes directly above it and below Layer 1.
  const std::uint64_t l2 = run("layer.new.layer")["layer"];
  EXPECT_EQ(tree(), "Background, Layer 2, Layer 1");
  Json d = inspect();
  EXPECT_EQ(d["activeLayer"], l2);
  // The selection shrinks to the new layer alone.
  EXPECT_EQ(d["selectedLayers"], Json::array({l2}));
  EXPECT_EQ(d["history"]["label"], "New Layer");
  EXPECT_EQ(layer(l2)["kind"], "Pixel");
}

TEST_F(LayerCommands, NewLayerAndGroups) {
  const auto ids = stack({"A"});
  const std::uint64_t g = newGroup("G");
  newLayer("C");  // an expanded active group takes the new layer as its top child
  EXPECT_EQ(tree(), "Background, A, G[C]");
  select(g);
  // With G active and expanded, D becomes its top child, above C.
  newLayer("D");
  EXPECT_EQ(tree(), "Background, A, G[C, D]");
  select(g);
  // `above` puts the layer beside the group at its level, rather than inside it.
  run("layer.new.layer", {{"name", "E"}, {"above", true}});
  EXPECT_EQ(tree(), "Background, A, G[C, D], E");
  // Collapsing G changes where the next new layer goes.
  run("layer.setExpanded", {{"layer", g}, {"expanded", false}});
  select(g);
  newLayer("F");  // a collapsed group keeps it outside
  EXPECT_EQ(tree(), "Background, A, G[C, D], F, E");
  // A new group blends as PassThrough by default.
  EXPECT_EQ(layer(g)["blend"], "PassThrough");
  (void)ids;
}

// Expanding a group and selecting layers only change how the tree is shown: no history state,
// no modified mark, and they work with no active layer (as after opening a file).
TEST_F(LayerCommands, ExpandingGroupsAndSelectingLayersAreViewStateNotChanges) {
  newDoc("white");
  const std::uint64_t g = newGroup("G");
  const std::uint64_t a = newLayer("A");
  run("select.deselectLayers");
  // Marks the document clean at the current revision, so `modified` below reflects only later
  // changes.
  od().cleanRevision = od().revision;  // as a save records it
  // History rows are compared later to show that expanding and collapsing add no history state.
  const auto statesBefore = rows();
  const auto revision = od().revision;
  EXPECT_EQ(run("layer.setExpanded", {{"layer", g}, {"expanded", false}})["expanded"], false);
  EXPECT_EQ(layer(g)["expanded"], false);
  // Without `expanded` the flag flips: false becomes true here, and the next call sets it back to
  // false.
  EXPECT_EQ(run("layer.setExpanded", {{"layer", g}})["expanded"], true);  // toggles
  run("layer.setExpanded", {{"layer", g}});
  EXPECT_EQ(rows(), statesBefore);
  EXPECT_EQ(od().revision, revision);
  EXPECT_EQ(inspect()["modified"], false);
  run("layer.select", {{"layer", a}});
  EXPECT_EQ(inspect()["modified"], false);
  // Without a layer and without an active one there is nothing to expand.
  run("select.deselectLayers");
  EXPECT_EQ(fail("layer.setExpanded").message, "no active layer");
  // Moving through the history keeps the groups as the user left them.
  select(a);
  // The fill makes a history state while G is collapsed.
  fill(a, {255, 0, 0});
  EXPECT_EQ(layer(g)["expanded"], false);
  run("edit.undo");
  EXPECT_EQ(layer(g)["expanded"], false);
  // G is expanded between undo and redo; redo keeps that choice, so history states don't restore
  // the expanded flag.
  run("layer.setExpanded", {{"layer", g}, {"expanded", true}});
  run("edit.redo");
  EXPECT_EQ(layer(g)["expanded"], true);
}

TEST_F(LayerCommands, NewLayerKeepsAClippingGroupUnbroken) {
  const auto ids = stack({"A", "B"});
  // B becomes clipped to A.
  run("layer.createClippingMask", {{"layer", ids[1]}});
  ASSERT_TRUE(clipped(ids[1]));
  select(ids[0]);
  // A new layer between the base A and the clipped B joins the clip, so B stays clipped above a
  // clipped run.
  const std::uint64_t under = newLayer("Under B");
  EXPECT_EQ(tree(), "Background, A, Under B, B");
  EXPECT_TRUE(clipped(under));
  select(ids[1]);
  const std::uint64_t top = newLayer("Top");
  EXPECT_FALSE(clipped(top));  // nothing clipped above it
  select(ids[0]);
  // Releasing `under` also releases B above it, as the check below shows.
  run("layer.releaseClippingMask", {{"layer", under}});
  // Releasing takes the layer and the clipped run above it out of the clip.
  EXPECT_FALSE(clipped(under));
  EXPECT_FALSE(clipped(ids[1]));
  // B was already released together with `under`, so releasing it again is refused.
  EXPECT_EQ(fail("layer.releaseClippingMask", {{"layer", ids[1]}}).message, "the layer is not clipped");
  EXPECT_EQ(fail("layer.createClippingMask", {{"layer", background()}}).message,
            "the Background layer can't be clipped");
}

TEST_F(LayerCommands, GroupAndUngroupKeepStackingOrder) {
  const auto ids = stack({"A", "B", "C", "D"});
  // Named top-first on purpose: the group keeps tree order, not the order given.
  Json r = run("layer.groupLayers", {{"layers", {ids[3], ids[1]}}});
  const std::uint64_t g = r["layer"];
  // The grouped ids are reported in tree order, bottom first, whatever order they were given in.
  EXPECT_EQ(r["grouped"], Json::array({ids[1], ids[3]}));
  // The group takes the place of its top-most member D, so C, which sat between B and D, stays
  // below it.
  EXPECT_EQ(tree(), "Background, A, C, Group 1[B, D]");
  Json d = inspect();
  EXPECT_EQ(d["activeLayer"], g);
  EXPECT_EQ(d["history"]["label"], "Group Layers");

  // Ungrouping puts the children back at the group's place in their own order and selects them.
  r = run("layer.ungroupLayers", {{"layer", g}});
  EXPECT_EQ(r["layers"], Json::array({ids[1], ids[3]}));
  EXPECT_EQ(tree(), "Background, A, C, B, D");
  d = inspect();
  EXPECT_EQ(d["history"]["label"], "Ungroup Layers");
  EXPECT_EQ(d["selectedLayers"], Json::array({ids[1], ids[3]}));

  // The first undo reverts the ungroup and the second reverts the group, restoring the original
  // order.
  run("edit.undo");
  run("edit.undo");
  EXPECT_EQ(tree(), "Background, A, B, C, D");
  // The Background can't be moved into a group, so any request that includes it is refused.
  EXPECT_EQ(fail("layer.groupLayers", {{"layers", {background(), ids[0]}}}).message,
            "the Background layer can't be moved");
  EXPECT_EQ(fail("layer.ungroupLayers", {{"layer", ids[0]}}).message, "the layer is not a group");
}

TEST_F(LayerCommands, GroupingANestedSelectionTakesTheTopMostPlace) {
  const auto ids = stack({"A", "B"});
  const std::uint64_t g = newGroup("G");
  const std::uint64_t c = newLayer("C");
  EXPECT_EQ(tree(), "Background, A, B, G[C]");
  // A is at the top level and C sits inside G; Outer takes the place of the top-most member C, so
  // it lands inside G.
  run("layer.groupLayers", {{"layers", {ids[0], c}}, {"name", "Outer"}});
  EXPECT_EQ(tree(), "Background, B, G[Outer[A, C]]");
  (void)g;
}

TEST_F(LayerCommands, DuplicateNamesCopiesAndHistory) {
  const auto ids = stack({"A", "B"});
  fill(ids[0], {10, 20, 30});
  // The singular `layer` key duplicates one layer; the copy lands directly above its original.
  Json r = run("layer.duplicate", {{"layer", ids[0]}});
  ASSERT_EQ(r["layers"].size(), 1u);
  const std::uint64_t copy = r["layers"][0];
  EXPECT_NE(copy, ids[0]);
  EXPECT_NE(copy, ids[1]);
  EXPECT_EQ(tree(), "Background, A, A copy, B");
  EXPECT_EQ(inspect()["history"]["label"], "Duplicate Layer");
  EXPECT_EQ(active(), copy);
  // The copy holds the same pixels as its original.
  EXPECT_EQ(pixel(copy, 3, 3), pixel(ids[0], 3, 3));

  // Each layer is copied directly above its own original. The new copy of A sits below the earlier
  // "A copy", and names are not numbered, so both are "A copy".
  r = run("layer.duplicate", {{"layers", {ids[1], ids[0]}}});
  EXPECT_EQ(tree(), "Background, A, A copy, A copy, B, B copy");
  Json d = inspect();
  EXPECT_EQ(d["history"]["label"], "Duplicate Layers");
  EXPECT_EQ(d["selectedLayers"], r["layers"]);
  // The second entry of the returned copies becomes the active layer.
  EXPECT_EQ(d["activeLayer"], r["layers"][1]);
  EXPECT_EQ(d["layerCount"], 6);

  // `name` replaces the "copy" name; the copy still lands directly above B, below the earlier B
  // copy.
  run("layer.duplicate", {{"layer", ids[1]}, {"name", "Twin"}});
  EXPECT_EQ(tree(), "Background, A, A copy, A copy, B, Twin, B copy");
}

TEST_F(LayerCommands, DuplicateKeepsAClippingGroupUnbroken) {
  const auto ids = stack({"A", "B", "C"});
  run("layer.createClippingMask", {{"layer", ids[1]}});
  // A copy of the base lands under the clipped B and joins the clip.
  const std::uint64_t baseCopy = run("layer.duplicate", {{"layer", ids[0]}})["layers"][0];
  EXPECT_EQ(tree(), "Background, A, A copy, B, C");
  EXPECT_TRUE(clipped(baseCopy));
  // A copy of the clipped B lands above B and stays clipped to the same base.
  const std::uint64_t clipCopy = run("layer.duplicate", {{"layer", ids[1]}})["layers"][0];
  EXPECT_TRUE(clipped(clipCopy));
  // Nothing clipped above: the copy stays unclipped.
  const std::uint64_t topCopy = run("layer.duplicate", {{"layer", ids[2]}})["layers"][0];
  EXPECT_FALSE(clipped(topCopy));
  // Duplicating the base leaves the original base itself unclipped.
  EXPECT_FALSE(clipped(ids[0]));
}

TEST_F(LayerCommands, DuplicateGroupGivesEveryCopyAFreshId) {
  stack({"A"});
  const std::uint64_t g = newGroup("G");
  const std::uint64_t c = newLayer("C");
  // The group copy lands above G and carries a copy of its child.
  Json r = run("layer.duplicate", {{"layer", g}});
  EXPECT_EQ(tree(), "Background, A, G[C], G copy[C]");
  const Json copy = layer(r["layers"][0]);
  // The copied child has its own id, distinct from the original child and from the new group.
  const std::uint64_t childCopy = copy["children"][0]["id"];
  EXPECT_NE(childCopy, c);
  EXPECT_NE(childCopy, r["layers"][0]);
  // Ids keep growing: a new layer never reuses one.
  const std::uint64_t fresh = newLayer("N");
  EXPECT_GT(fresh, childCopy);
}

TEST_F(LayerCommands, DeleteKeepsAtLeastOneLayer) {
  const auto ids = stack({"A", "B"});
  const std::uint64_t bg = background();
  // Deleting every layer is refused, even with the Background among them.
  EXPECT_EQ(fail("layer.delete", {{"layers", {bg, ids[0], ids[1]}}}).message,
            "a document must keep at least one layer");
  // With the Background and A deleted, only B is left and the document has no Background.
  Json r = run("layer.delete", {{"layers", {bg, ids[0]}}});
  EXPECT_EQ(tree(), "B");
  Json d = inspect();
  EXPECT_EQ(d["background"], nullptr);
  EXPECT_EQ(d["history"]["label"], "Delete Layers");
  EXPECT_EQ(d["activeLayer"], ids[1]);
  // The one remaining layer can't be deleted.
  EXPECT_EQ(fail("layer.delete", {{"layer", ids[1]}}).message, "a document must keep at least one layer");
  // Undo brings back the Background with its original id.
  run("edit.undo");
  EXPECT_EQ(tree(), "Background, A, B");
  EXPECT_EQ(inspect()["background"], bg);
  run("layer.delete", {{"layer", ids[0]}});
  // Deleting one layer uses the singular history label.
  EXPECT_EQ(inspect()["history"]["label"], "Delete Layer");
  EXPECT_EQ(tree(), "Background, B");
}

TEST_F(LayerCommands, DeleteActivatesTheNearestLayerBelow) {
  struct Case {
    std::vector<std::size_t> deleted;  // indices into Background, A, B, C, G, g1, g2
    const char* tree;
    std::size_t active;
  };
  // Cases build Background, A, B, C, G[g1, g2] and delete by index. For example, {1, 6} deletes A
  // and g2: the top-most deleted layer is g2, the nearest layer below it is g1 (index 5), and g1
  // becomes active and the only selected layer.
  const Case cases[] = {
      {{1, 2}, "Background, C, G[g1, g2]", 0},        // below the top-most deleted: the Background
      {{2}, "Background, A, C, G[g1, g2]", 1},
      {{1, 6}, "Background, B, C, G[g1]", 5},         // inside the group, below g2
      {{5, 6}, "Background, A, B, C, G[]", 4},        // nothing left in the list: its group
      {{5}, "Background, A, B, C, G[g2]", 6},         // nothing below: the one above
      {{0, 1, 2, 3}, "G[g1, g2]", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    auto ids = stack({"A", "B", "C"});
    // Putting the Background first makes index 0 match the list in the comment above.
    ids.insert(ids.begin(), background());
    ids.push_back(newGroup("G"));
    // G is active and expanded, so g1 and then g2 go inside it.
    ids.push_back(newLayer("g1"));
    ids.push_back(newLayer("g2"));
    ASSERT_EQ(tree(), "Background, A, B, C, G[g1, g2]");
    Json del = Json::array();
    for (std::size_t i : c.deleted) del.push_back(ids[i]);
    run("layer.delete", {{"layers", del}});
    EXPECT_EQ(tree(), c.tree);
    const Json d = inspect();
    EXPECT_EQ(d["activeLayer"], ids[c.active]);
    EXPECT_EQ(d["selectedLayers"], Json::array({ids[c.active]}));
    // Closing the document gives the next case a fresh one.
    run("file.close");
  }
}

TEST_F(LayerCommands, DeletingAGroupWithAllOtherLayersIsRefused) {
  // A transparent document starts with a single "Layer 1" and no Background.
  newDoc("transparent");
  const std::uint64_t l1 = active();
  const std::uint64_t g = newGroup("G");
  newLayer("C");
  // Every layer of the document, counting the group's child.
  EXPECT_EQ(fail("layer.delete", {{"layers", {l1, g}}}).message, "a document must keep at least one layer");
  // Deleting G alone also removes its child C, which leaves Layer 1 active.
  run("layer.delete", {{"layer", g}});
  EXPECT_EQ(tree(), "Layer 1");
  EXPECT_EQ(active(), l1);
}

TEST_F(LayerCommands, Arrange) {
  const auto ids = stack({"A", "B", "C"});
  struct Step {
    const char* id;
    std::size_t layer;
    const char* tree;
    const char* label;
  };
  // Steps apply in turn to one document: A goes to the front (B, C, A), then back one (B, A, C),
  // then to the back but above the Background (A, B, C), and then B moves forward past C.
  const Step steps[] = {
      {"layer.arrange.bringToFront", 0, "Background, B, C, A", "Bring to Front"},
      {"layer.arrange.sendBackward", 0, "Background, B, A, C", "Send Backward"},
      {"layer.arrange.sendToBack", 0, "Background, A, B, C", "Send to Back"},  // stops above it
      {"layer.arrange.bringForward", 1, "Background, A, C, B", "Bring Forward"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.id);
    run(s.id, {{"layer", ids[s.layer]}});
    EXPECT_EQ(tree(), s.tree);
    EXPECT_EQ(inspect()["history"]["label"], s.label);
  }
}

TEST_F(LayerCommands, ArrangeWithoutBackgroundReachesTheBottom) {
  newDoc("transparent");
  const std::uint64_t a = newLayer("A");
  const std::uint64_t b = newLayer("B");
  // `steps` counts the places moved: B goes from the top of three layers to the bottom, which is
  // 2.
  Json r = run("layer.arrange.sendToBack", {{"layer", b}});
  EXPECT_EQ(r["steps"], 2);
  EXPECT_EQ(tree(), "B, Layer 1, A");
  // B is already at the bottom, so sending it back again is refused.
  EXPECT_EQ(fail("layer.arrange.sendToBack", {{"layer", b}}).message,
            "the layer is already at the front or back");
  // Several layers move together and keep their order.
  run("layer.arrange.bringToFront", {{"layers", {b, a}}});
  EXPECT_EQ(tree(), "Layer 1, B, A");
  // A is already at the top, so the pair can't move forward and the whole request is refused.
  EXPECT_EQ(fail("layer.arrange.bringForward", {{"layers", {a, b}}}).message, "layer can't move further");
  // From Layer 1, B, A, both move down one place together, which gives B, A, Layer 1.
  run("layer.arrange.sendBackward", {{"layers", {a, b}}});
  EXPECT_EQ(tree(), "B, A, Layer 1");
}

TEST_F(LayerCommands, MoveIntoAGroup) {
  const auto ids = stack({"A", "B"});
  const std::uint64_t g = newGroup("G");
  newLayer("C");
  // A is clipped before it moves, so the test can show the move drops the clip.
  run("layer.createClippingMask", {{"layer", ids[0]}});
  run("layer.moveTo", {{"layer", ids[0]}, {"into", g}, {"index", 0}});
  EXPECT_EQ(tree(), "Background, B, G[A, C]");
  EXPECT_FALSE(clipped(ids[0]));  // the bottom of a list can't clip
  // `into` 0 is the top level; without `index`, B goes to the top of that list.
  run("layer.moveTo", {{"layer", ids[1]}, {"into", 0}});
  EXPECT_EQ(tree(), "Background, G[A, C], B");
  // Index 0 at the top level is placed above the Background instead.
  run("layer.moveTo", {{"layer", ids[1]}, {"into", 0}, {"index", 0}});
  EXPECT_EQ(tree(), "Background, B, G[A, C]");  // never below the Background
  // `above` puts B directly over A in A's own list, inside G.
  run("layer.moveTo", {{"layer", ids[1]}, {"above", ids[0]}});
  EXPECT_EQ(tree(), "Background, G[A, B, C]");
  EXPECT_EQ(inspect()["history"]["label"], "Move Layer");
  EXPECT_EQ(fail("layer.moveTo", {{"layer", g}, {"into", ids[1]}}).message, "the target is not a group");
}

TEST_F(LayerCommands, LinkGroupIdsFollowTheLargestInUse) {
  const auto ids = stack({"A", "B", "C", "D", "E", "F"});
  Json r = run("layer.linkLayers", {{"layers", {ids[0], ids[1]}}});
  // The first link group gets id 1.
  EXPECT_EQ(r["linkGroup"], 1);
  // Relinking C and D moves them to a new id each time: 2, 3, ... 7.
  for (int expected = 2; expected <= 7; ++expected)
    EXPECT_EQ(run("layer.linkLayers", {{"layers", {ids[2], ids[3]}}})["linkGroup"], expected);
  EXPECT_EQ(layer(ids[0])["linkGroup"], 1);
  EXPECT_EQ(layer(ids[3])["linkGroup"], 7);
  // In use: 1 and 7.
  r = run("layer.linkLayers", {{"layers", {ids[4], ids[5]}}});
  EXPECT_EQ(r["linkGroup"], 8);
  EXPECT_EQ(layer(ids[5])["linkGroup"], 8);
  EXPECT_EQ(inspect()["history"]["label"], "Link Layers");

  // Unlinking returns a null link group and removes the field from the layers.
  r = run("layer.linkLayers", {{"layers", {ids[4], ids[5]}}, {"unlink", true}});
  EXPECT_EQ(r["linkGroup"], nullptr);
  EXPECT_FALSE(layer(ids[4]).contains("linkGroup"));
  EXPECT_EQ(inspect()["history"]["label"], "Unlink Layers");
  // After the unlink only 1 and 7 are in use again, so relinking gives 8 once more.
  EXPECT_EQ(run("layer.linkLayers", {{"layers", {ids[4], ids[5]}}})["linkGroup"], 8);
}

TEST_F(LayerCommands, LinkedLayersMoveTogether) {
  newDoc("transparent");
  const std::uint64_t l1 = active();
  const std::uint64_t a = newLayer("A");
  const std::uint64_t b = newLayer("B");
  // All three layers are filled, so an empty pixel shows that a layer has moved.
  for (std::uint64_t id : {l1, a, b}) fill(id, {255, 0, 0});
  run("layer.linkLayers", {{"layers", {a, b}}});
  // Only A is named, but B is linked to it and moves too, while Layer 1 stays put.
  run("layer.translate", {{"layer", a}, {"x", 256}});
  for (std::uint64_t id : {a, b}) {
    // Shifting 256 to the right leaves x = 10 empty and fills x = 266 on both linked layers.
    EXPECT_EQ(pixel(id, 10, 10)[3], 0.f) << id;
    EXPECT_EQ(pixel(id, 266, 10)[3], 1.f) << id;
  }
  EXPECT_EQ(pixel(l1, 10, 10)[3], 1.f);
}

TEST_F(LayerCommands, SelectModes) {
  const auto ids = stack({"A", "B", "C"});
  struct Step {
    const char* mode;
    std::vector<std::uint64_t> layers;
    std::vector<std::uint64_t> selected;
  };
  // Steps apply in turn: `add` appends in the order named, and `toggle` drops the selected A and
  // adds C, which leaves B and C.
  const Step steps[] = {
      {"replace", {ids[0]}, {ids[0]}},
      {"add", {ids[2], ids[1]}, {ids[0], ids[2], ids[1]}},
      {"remove", {ids[2]}, {ids[0], ids[1]}},
      {"toggle", {ids[0], ids[2]}, {ids[1], ids[2]}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mode);
    Json r = run("layer.select", {{"layers", s.layers}, {"mode", s.mode}});
    EXPECT_EQ(r["selectedLayers"], Json(s.selected));
    EXPECT_EQ(r["activeLayer"], s.selected.back());  // the last one named or kept
  }
  Json r = run("select.deselectLayers");
  EXPECT_EQ(r["activeLayer"], nullptr);
  EXPECT_EQ(r["selectedLayers"], Json::array());
  // `available` reports the refusal without running the command.
  EXPECT_EQ(e.available("layer.delete").error(), "no active layer");
  // Modes other than the ones that clear the selection need a layer to act on.
  EXPECT_EQ(fail("layer.select", {{"mode", "add"}}).message, "name the `layer` or `layers` to select");
}

TEST_F(LayerCommands, SetPropsNamesItsStep) {
  const auto ids = stack({"A"});
  struct Case {
    Json params;
    const char* label;
  };
  // Cases apply in turn to one layer. A single changed property names its own step, and two or
  // more give "Layer Properties". The `coalesce` and `target` keys don't count as properties, so
  // the cases with them keep the single-property label.
  const Case cases[] = {
      {{{"name", "X"}}, "Rename Layer"},
      {{{"visible", false}}, "Hide Layer"},
      {{{"visible", true}}, "Show Layer"},
      {{{"opacity", 0.5}}, "Opacity Change"},
      {{{"fillOpacity", 0.5}}, "Fill Opacity Change"},
      {{{"blend", "multiply"}}, "Blending Change"},
      {{{"name", "Y"}, {"opacity", 0.4}}, "Layer Properties"},
      {{{"visible", true}, {"coalesce", "v"}}, "Show Layer"},
      {{{"opacity", 0.4}, {"coalesce", "a"}, {"target", "t"}}, "Opacity Change"},
      {{{"name", "Y"}, {"visible", true}}, "Layer Properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Json p = c.params;
    p["layer"] = ids[0];
    run("layer.setProps", p);
    EXPECT_EQ(inspect()["history"]["label"], c.label);
  }
  // The final state is the sum of all cases: name Y, the multiply blend stored as "Multiply", and
  // the last opacity of 0.4.
  const Json l = layer(ids[0]);
  EXPECT_EQ(l["name"], "Y");
  EXPECT_EQ(l["blend"], "Multiply");
  EXPECT_FLOAT_EQ(l["opacity"].get<float>(), 0.4f);
}

}  // namespace
}  // namespace tintwerk::engine::test

// Layer style commands end to end: every change goes through execute and is read back from
// layer.list and the composite.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

// Tests that layer-style commands create, edit, refuse, clear, copy, move and bake effects, each
// driven through the fixture's run and fail helpers. Results are checked three ways: the layer
// records from layer.list, the history rows and labels, and colours read back at fixed points.
// Every test starts from square(), whose red square covers pixels 20..43 on both axes, so shadows,
// strokes and gradients can be located by probing just inside or just outside its edges. A refusal
// is shown by comparing the history rows from before and after the failing calls.
class EffectsCommands : public EngineTest {
 protected:
  // A white document with a red 20..44 square on "Shape" (active).
  std::uint64_t square() {
    // The fixture's default size gives a 64 by 64 white document, which leaves room around the
    // square for shadows and strokes to land on white.
    newDoc("white");
    const std::uint64_t id = newLayer("Shape");
    // A width of 24 starting at 20 covers pixels 20..43, so the fill below paints only the square.
    run("select.rect", {{"x", 20}, {"y", 20}, {"width", 24}, {"height", 24}});
    fill(id, {255, 0, 0});
    // Deselecting means no later command in a test runs inside the square's selection.
    run("select.deselect");
    return id;
  }
  // Each item is an object keyed by its effect kind, such as DropShadow or Stroke, holding that
  // effect's fields.
  Json items(std::uint64_t id) { return layer(id)["effects"]["items"]; }
  // Unlike the fixture's pixel(), this names no layer in document.pixel, and the tests read the
  // result as the composited colour with all effects applied.
  std::array<float, 4> at(int x, int y) {
    Json r = run("document.pixel", {{"x", x}, {"y", y}});
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = r["rgba"][i].get<float>();
    return out;
  }
};

// Each effect kind's own command, run once with no parameters, appends one effect with that kind's
// defaults, in call order.
TEST_F(EffectsCommands, EachKindStartsFromItsDefaultsAndEditsTheSameEffect) {
  const std::uint64_t id = square();
  const char* kinds[] = {"dropShadow", "innerShadow", "outerGlow", "innerGlow", "stroke",
                         "colorOverlay", "gradientOverlay", "patternOverlay", "satin", "bevelEmboss"};
  // Ten calls give items 0..9 in the order listed, so the drop shadow is at index 0, the satin at
  // 8 and the bevel at 9.
  for (const char* k : kinds) run(std::string("layer.layerStyle.") + k);
  ASSERT_EQ(items(id).size(), 10u);
  const Json drop = items(id)[0]["DropShadow"];
  EXPECT_FLOAT_EQ(drop["common"]["opacity"].get<float>(), 0.75f);
  EXPECT_EQ(drop["angle"], 120);
  EXPECT_EQ(drop["distance"], 5);
  EXPECT_EQ(items(id)[8]["Satin"]["angle"], 19);
  EXPECT_EQ(items(id)[9]["BevelEmboss"]["highlight"]["blend"], "Screen");
  // The newest history row is labelled with the bevel's display name rather than its command id.
  EXPECT_EQ(history()["label"], "Bevel & Emboss");
  // Without an index the first effect of the kind is edited; `new` adds another.
  run("layer.layerStyle.dropShadow", {{"distance", 12}, {"color", "#0000ff"}});
  // The count staying at 10 shows the existing drop shadow at index 0 was edited rather than a
  // second one added.
  EXPECT_EQ(items(id).size(), 10u);
  EXPECT_EQ(items(id)[0]["DropShadow"]["distance"], 12);
  // With `new`, a second stroke is appended after the ten, and the result reports its index, 10.
  const Json r = run("layer.layerStyle.stroke", {{"new", true}, {"size", 7}, {"position", "inside"}});
  EXPECT_EQ(r["index"], 10);
  // The lower-case "inside" given as a parameter is stored as "Inside".
  EXPECT_EQ(items(id)[10]["Stroke"]["position"], "Inside");
  run("layer.layerStyle.stroke", {{"index", 10}, {"size", 9}});
  EXPECT_EQ(items(id)[10]["Stroke"]["size"], 9);
  // The first stroke, at index 4, keeps its default size of 3; only the stroke that `index` named
  // changed.
  EXPECT_EQ(items(id)[4]["Stroke"]["size"], 3);
}

TEST_F(EffectsCommands, BadParametersChangeNothing) {
  const std::uint64_t id = square();
  // One drop shadow exists before the bad calls, so the stroke case's `index` 0 names an effect of
  // another kind and must be refused.
  run("layer.layerStyle.dropShadow");
  const auto states = rows();
  struct Case {
    const char* command;
    Json params;
    const char* message;
  };
  // A null message only requires that the call fails, without checking its text.
  const std::vector<Case> cases{
      {"layer.layerStyle.dropShadow", {{"distance", 1e9}}, "`distance` must be a number from 0 to 30000"},
      {"layer.layerStyle.dropShadow", {{"size", -1}}, "`size` must be a number from 0 to 250"},
      {"layer.layerStyle.dropShadow", {{"choke", 0.5}}, nullptr},  // inner shadows only: unknown key
      {"layer.layerStyle.bevelEmboss", {{"depth", 11}}, "`depth` must be a number from 0.01 to 10"},
      {"layer.layerStyle.bevelEmboss", {{"style", "sunken"}}, nullptr},
      {"layer.layerStyle.satin", {{"contour", "Sparkle"}}, "unknown contour `Sparkle`"},
      {"layer.layerStyle.gradientOverlay", {{"stops", {{0, "#ff0000"}}}},
       "`stops` needs at least 2 stops: [[position 0..1, colour], ...]"},
      {"layer.layerStyle.gradientOverlay", {{"stops", {{0, "#ff0000"}, {2, "#00ff00"}}}},
       "a stop's position must be from 0 to 1"},
      {"layer.layerStyle.patternOverlay", {{"pattern", "nope"}}, "the document has no pattern `nope`"},
      {"layer.layerStyle.stroke", {{"index", 0}}, "`index` must name an effect of this kind"},
  };
  for (const auto& c : cases) {
    // fail() records a test failure if the command succeeds, so every case must be refused.
    const CommandError err = fail(c.command, c.params);
    if (c.message) {
      EXPECT_EQ(err.message, c.message) << c.command << " " << c.params.dump();
    }
  }
  // After all the refusals the history rows are unchanged and the layer still has only its one
  // drop shadow.
  EXPECT_EQ(rows(), states);
  EXPECT_EQ(items(id).size(), 1u);
}

TEST_F(EffectsCommands, GradientOverlayTakesItsStops) {
  const std::uint64_t id = square();
  run("layer.layerStyle.gradientOverlay",
      {{"stops", {{0, "#ff0000"}, {0.5, "#00ff00"}, {1, "#0000ff"}}}, {"angle", 0}, {"style", "linear"}});
  const Json g = items(id)[0]["GradientOverlay"]["gradient"];
  ASSERT_EQ(g["stops"].size(), 3u);
  // A stop's position comes back under the name `location`.
  EXPECT_EQ(g["stops"][1]["location"], 0.5);
  // Aligned with the layer: red at its left edge, blue at its right.
  const auto left = at(20, 30), right = at(43, 30);
  // x = 20 and x = 43 are the square's first and last columns: red is strong on the left, blue on
  // the right.
  EXPECT_GT(left[0], 0.8f);
  EXPECT_GT(right[2], 0.8f);
}

TEST_F(EffectsCommands, ShadowFollowsTheGlobalLight) {
  square();
  // Size 0 gives a hard-edged shadow, and full opacity in black with normal blend makes shadowed
  // pixels exactly 0.
  run("layer.layerStyle.dropShadow", {{"distance", 8}, {"size", 0}, {"opacity", 1}, {"blend", "normal"},
                                      {"color", "#000000"}});
  // 120°: 4 right and 7 down.
  EXPECT_NEAR(at(46, 49)[0], 0.f, 1e-3f);
  // (12, 30) lies left of the square, away from a shadow offset to the right, so it stays white.
  EXPECT_NEAR(at(12, 30)[0], 1.f, 1e-3f);
  // Moving the global light moves this shadow too, since no angle of its own was set.
  run("layer.layerStyle.globalLight", {{"angle", 0}});
  EXPECT_EQ(history()["label"], "Global Light");
  // With the light from the right the shadow moves 8 pixels left to cover x 12..35, so (46, 49)
  // turns white again.
  EXPECT_NEAR(at(46, 49)[0], 1.f, 1e-3f);
  EXPECT_NEAR(at(14, 30)[0], 0.f, 1e-3f);  // light from the right: to the left
}

TEST_F(EffectsCommands, ClearOneOrAll) {
  const std::uint64_t id = square();
  // The overlay lands at index 0 and the stroke at index 1.
  run("layer.layerStyle.colorOverlay");
  run("layer.layerStyle.stroke");
  // A name and an out-of-range number are refused with the same message.
  EXPECT_EQ(fail("layer.layerStyle.clear", {{"effect", "first"}}).message, "`effect` must be an effect index");
  EXPECT_EQ(fail("layer.layerStyle.clear", {{"effect", 5}}).message, "`effect` must be an effect index");
  // Deleting index 0 removes the overlay, and the stroke moves down to index 0.
  run("layer.layerStyle.clear", {{"effect", 0}});
  EXPECT_EQ(history()["label"], "Delete Effect");
  ASSERT_EQ(items(id).size(), 1u);
  EXPECT_TRUE(items(id)[0].contains("Stroke"));
  // With no `effect`, the whole style is removed, and the layer record loses its `effects` key
  // entirely.
  run("layer.layerStyle.clear");
  EXPECT_EQ(history()["label"], "Clear Layer Style");
  EXPECT_FALSE(layer(id).contains("effects"));
  // Once the style is gone there is nothing to clear, and the refusal uses the same text as for a
  // layer that cannot take a style.
  EXPECT_EQ(fail("layer.layerStyle.clear").message, "none of the selected layers can take this layer style change");
  // The Background layer takes no style.
  select(inspect()["background"]);
  EXPECT_EQ(fail("layer.layerStyle.dropShadow").message, "none of the selected layers can take this layer style change");
}

TEST_F(EffectsCommands, ReplaceTakesParamsAndRecords) {
  const std::uint64_t id = square();
  // The first entry gives command-style `params` under a lower-case kind; the second gives `fx`
  // fields in the stored form, with the colour as an r, g, b object and the kind capitalised as
  // layer.list shows it.
  run("layer.layerStyle.replace",
      {{"effects", {{{"kind", "dropShadow"}, {"params", {{"size", 3}}}},
                    {{"kind", "ColorOverlay"}, {"fx", {{"color", {{"r", 0}, {"g", 1}, {"b", 0}}}}}}}}});
  EXPECT_EQ(history()["label"], "Layer Style");
  ASSERT_EQ(items(id).size(), 2u);
  EXPECT_EQ(items(id)[0]["DropShadow"]["size"], 3);
  EXPECT_EQ(items(id)[1]["ColorOverlay"]["color"]["g"], 1);
  // The green colour overlay turns the middle of the square green.
  EXPECT_NEAR(at(30, 30)[1], 1.f, 1e-3f);
  EXPECT_EQ(fail("layer.layerStyle.replace", {{"effects", {{{"params", Json::object()}}}}}).message,
            "each effect needs a `kind` string");
  EXPECT_EQ(fail("layer.layerStyle.replace", {{"effects", {{{"kind", "satin"}, {"params", 3}}}}}).message,
            "`params` must be an object");
  // The dialog's blending options come in the same step.
  const auto before = rows();
  // An empty effects list with blending options still makes exactly one new history state.
  run("layer.layerStyle.replace", {{"effects", Json::array()}, {"blending", {{"fillOpacity", 0.25}, {"blendInterior", true}}}});
  EXPECT_EQ(rows().size(), before.size() + 1);
  EXPECT_FLOAT_EQ(layer(id)["fillOpacity"].get<float>(), 0.25f);
  EXPECT_EQ(fail("layer.layerStyle.replace", {{"effects", Json::array()}, {"blending", {{"fill", 0.5}}}}).message,
            "unknown blending option `fill`");
  // An unknown blending key is refused, and the row count stays at one above the snapshot.
  EXPECT_EQ(rows().size(), before.size() + 1);
  // The dialog's global light too: one state that moves the light and every effect following it.
  run("layer.layerStyle.replace", {{"effects", {{{"kind", "dropShadow"}, {"params", {{"size", 0}, {"distance", 4}}}}}},
                                   {"globalLight", {{"angle", -180}, {"altitude", 45}}}});
  // Changing the effects and the global light together adds a single state, not two.
  EXPECT_EQ(rows().size(), before.size() + 2);
  const Json light = run("layer.layerStyle.globalLight");
  // An angle of -180 reads back as 180, the same direction.
  EXPECT_EQ(light["angle"], 180);
  EXPECT_EQ(light["altitude"], 45);
  // Lit from the left: the shadow (black at 75 %) falls to the right of the 20..43 square.
  EXPECT_NEAR(at(46, 30)[0], 0.25f, 1e-2f);
  EXPECT_NEAR(at(17, 30)[0], 1.f, 1e-3f);
  // A non-object, a text angle, an altitude above 90 and an unknown key are each refused.
  for (const Json& bad : {Json(3), Json{{"angle", "x"}}, Json{{"altitude", 91}}, Json{{"azimuth", 1}}})
    (void)fail("layer.layerStyle.replace", {{"effects", Json::array()}, {"globalLight", bad}});
  EXPECT_EQ(rows().size(), before.size() + 2);
  // The refused calls left the altitude at the 45 that was set before them.
  EXPECT_EQ(run("layer.layerStyle.globalLight")["altitude"], 45);
}

TEST_F(EffectsCommands, CopyPasteHideShowAndTransfer) {
  const std::uint64_t a = square();
  // The new layer sits above the square and becomes active, so `a` must be selected again before
  // styling it.
  const std::uint64_t b = newLayer("Other");
  select(a);
  run("layer.layerStyle.stroke", {{"size", 2}});
  run("layer.layerStyle.dropShadow");
  run("layer.layerStyle.copyLayerStyle");
  select(b);
  run("layer.layerStyle.pasteLayerStyle");
  EXPECT_EQ(items(b), items(a));
  // Hiding reaches both layers, including `a`, which is not the selected one.
  run("layer.layerStyle.hideAllEffects");
  EXPECT_EQ(layer(a)["effects"]["enabled"], false);
  EXPECT_EQ(layer(b)["effects"]["enabled"], false);
  // With every effect already hidden, a second hide finds nothing to act on.
  EXPECT_EQ(fail("layer.layerStyle.hideAllEffects").message, "no layer has effects to hide");
  run("layer.layerStyle.showAllEffects");
  EXPECT_EQ(layer(a)["effects"]["enabled"], true);
  // One effect moves; then the whole style is copied.
  run("layer.layerStyle.clear", {{"layer", b}});
  EXPECT_EQ(fail("layer.layerStyle.transferEffects", {{"from", a}, {"to", a}}).message,
            "the effects are already on that layer");
  // `b` has had its style cleared, so it has nothing to move.
  EXPECT_EQ(fail("layer.layerStyle.transferEffects", {{"from", b}, {"to", a}}).message, "the layer has no layer effects");
  // Index 1 is the drop shadow, added after the stroke at 0. It leaves `a` and becomes `b`'s only
  // effect.
  run("layer.layerStyle.transferEffects", {{"from", a}, {"to", b}, {"effect", 1}});
  EXPECT_EQ(history()["label"], "Move Effects");
  EXPECT_EQ(items(a).size(), 1u);
  ASSERT_EQ(items(b).size(), 1u);
  EXPECT_TRUE(items(b)[0].contains("DropShadow"));
  run("layer.layerStyle.transferEffects", {{"from", a}, {"to", b}, {"copy", true}});
  // `copy` gives `b` exactly `a`'s list, so `b`'s moved shadow is replaced rather than kept
  // alongside.
  EXPECT_EQ(items(b), items(a));
}

TEST_F(EffectsCommands, EffectRowsExpandWithoutHistoryAndHideWithIt) {
  const std::uint64_t id = square();
  run("layer.layerStyle.colorOverlay");
  EXPECT_EQ(layer(id)["effects"]["expanded"], true);  // new effects open the list
  const auto states = rows();
  const auto revision = od().revision;
  // With no parameters the command flips the list to collapsed and reports the new state.
  EXPECT_EQ(run("layer.setEffectsExpanded")["expanded"], false);
  EXPECT_EQ(layer(id)["effects"]["expanded"], false);
  EXPECT_EQ(rows(), states);
  // Expanding or collapsing adds no history row and leaves the revision unchanged.
  EXPECT_EQ(od().revision, revision);
  // Hiding one effect by index is a history step of its own.
  run("layer.setEffectsVisible", {{"index", 0}});
  EXPECT_EQ(items(id)[0]["ColorOverlay"]["common"]["enabled"], false);
  EXPECT_EQ(history()["label"], "Hide Effect");
  // With the overlay hidden the red square shows through, so the green channel is 0.
  EXPECT_NEAR(at(30, 30)[1], 0.f, 1e-3f);  // the layer's red shows again
  // `visible` without an index switches off the layer's whole effect list.
  run("layer.setEffectsVisible", {{"visible", false}});
  EXPECT_EQ(layer(id)["effects"]["enabled"], false);
}

TEST_F(EffectsCommands, RasterizeAndCreateLayersKeepTheLook) {
  const std::uint64_t id = square();
  run("layer.layerStyle.stroke", {{"size", 3}, {"color", "#00ff00"}});
  run("layer.layerStyle.dropShadow", {{"distance", 6}, {"size", 4}});
  // The probes cover the square's right edge, its inside, the shadow's offset corner and a far
  // background corner.
  const auto probes = {std::pair{45, 30}, std::pair{30, 30}, std::pair{48, 50}, std::pair{5, 5}};
  std::vector<std::array<float, 4>> before;
  for (auto [x, y] : probes) before.push_back(at(x, y));
  // The effects become layers of their own: the shadow below the shape, the stroke above it.
  run("layer.layerStyle.createLayer");
  EXPECT_EQ(history()["label"], "Create Layers");
  EXPECT_EQ(tree(), "Background, Shape's Drop Shadow, Shape, Shape's Stroke");
  std::size_t k = 0;
  for (auto [x, y] : probes) {
    const auto now = at(x, y);
    // The split result must match the styled composite to within two 8-bit levels on every
    // channel.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(now[std::size_t(c)], before[k][std::size_t(c)], 2 * kLevel) << x << "," << y;
    ++k;
  }
  // Undoing puts back the styled layer, so rasterizing starts from the same look as the probes
  // recorded.
  run("edit.undo");
  run("layer.rasterize.layerStyle");
  EXPECT_EQ(history()["label"], "Rasterize Layer Style");
  EXPECT_FALSE(layer(id).contains("effects"));
  k = 0;
  for (auto [x, y] : probes) {
    const auto now = at(x, y);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(now[std::size_t(c)], before[k][std::size_t(c)], 2 * kLevel) << x << "," << y;
    ++k;
  }
}

TEST_F(EffectsCommands, UserDefaultsAndContours) {
  const std::uint64_t id = square();
  // A user default replaces the built-in value only for fields it names, and defaultFor reports
  // it.
  run("layer.layerStyle.makeDefault", {{"kind", "dropShadow"}, {"params", {{"distance", 21}}}});
  EXPECT_EQ(run("layer.layerStyle.defaultFor", {{"kind", "dropShadow"}})["effect"]["DropShadow"]["distance"], 21);
  // New drop shadows start from the user default, so distance is 21 rather than 5.
  run("layer.layerStyle.dropShadow");
  EXPECT_EQ(items(id)[0]["DropShadow"]["distance"], 21);
  // A user default is checked against the same ranges as the effect command itself.
  EXPECT_EQ(fail("layer.layerStyle.makeDefault", {{"kind", "dropShadow"}, {"params", {{"distance", -2}}}}).message,
            "`distance` must be a number from 0 to 30000");
  // `reset` returns the kind to its built-in defaults, so the distance is 5 again.
  run("layer.layerStyle.makeDefault", {{"kind", "dropShadow"}, {"reset", true}});
  EXPECT_EQ(run("layer.layerStyle.defaultFor", {{"kind", "dropShadow"}})["effect"]["DropShadow"]["distance"], 5);

  // A user contour is added at the end of the list and marked as not built in.
  run("layer.layerStyle.contours.new", {{"name", "Step"}, {"points", {{0, 0}, {0.5, 0.2}, {1, 1}}}});
  const Json list = run("layer.layerStyle.contours.list")["contours"];
  EXPECT_EQ(list.back()["name"], "Step");
  EXPECT_EQ(list.back()["builtIn"], false);
  // The saved contours come back as a data string that can later be loaded.
  const std::string saved = run("layer.layerStyle.contours.save", {{"names", {"Step"}}})["data"];
  run("layer.layerStyle.contours.delete", {{"name", "Step"}});
  EXPECT_EQ(fail("layer.layerStyle.contours.delete", {{"name", "Step"}}).message, "no contour named `Step`");
  // Loading that data restores the one deleted contour, and the count of loaded contours is
  // returned.
  EXPECT_EQ(run("layer.layerStyle.contours.load", {{"data", saved}})["loaded"], 1);
  EXPECT_EQ(run("layer.layerStyle.contours.list")["contours"].back()["name"], "Step");
  EXPECT_EQ(fail("layer.layerStyle.contours.load", {{"data", "{"}}).message, "not a readable contour file");
}

}  // namespace
}  // namespace tintwerk::engine::test

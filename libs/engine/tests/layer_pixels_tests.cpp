// Commands that move or convert layer pixels: fill options, translate, Background conversion,
// visibility commands.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

// Checks commands that write or convert layer pixels: the fill options and refusals, fill blend
// modes, translation under locks, turning the Background into a layer and back, the show, hide and
// label commands, and which region a selection-bound fill damages. The fixture helper opens a
// transparent document and returns its one active layer. `expectPixel` compares channels within
// half of `kLevel`. Tests read pixels back after each command, and several undo or redo to check
// both directions.
class LayerPixels : public EngineTest {
 protected:
  std::uint64_t transparentLayer() {
    newDoc("transparent");
    return inspect()["activeLayer"];
  }
};

void expectPixel(const std::array<float, 4>& got, const std::array<float, 4>& want) {
  // The allowed error is half of `kLevel` plus a tiny slack, so 8-bit rounding passes but a
  // one-level change does not.
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 0.5f * kLevel + 1e-6f) << "channel " << c;
}

TEST_F(LayerPixels, FillOptions) {
  struct Case {
    Json params;
    std::array<float, 4> want;  // on an empty transparent layer
  };
  // Each fill hits an empty transparent layer. `opacity` is a percentage, so 50 gives alpha 0.5,
  // and `preserveTransparency` leaves the empty layer empty.
  const Case cases[] = {
      {{{"contents", "white"}}, {1, 1, 1, 1}},
      {{{"contents", "black"}}, {0, 0, 0, 1}},
      {{{"contents", "gray"}}, {0.5f, 0.5f, 0.5f, 1}},
      {{{"contents", "backgroundColor"}}, {1, 1, 1, 1}},
      {{{"color", "#ff0000"}}, {1, 0, 0, 1}},  // a colour alone picks `color`
      {{{"color", {0, 255, 0}}, {"opacity", 50}}, {0, 1, 0, 0.5f}},
      {{{"contents", "white"}, {"preserveTransparency", true}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const std::uint64_t l = transparentLayer();
    run("edit.fill", c.params);
    const std::array<float, 4> px = pixel(l, 31, 17);
    // A fully clear result is checked on alpha alone, because the colour of a clear pixel is not
    // compared.
    if (c.want[3] == 0.f) {
      EXPECT_EQ(px[3], 0.f);
    } else {
      expectPixel(px, c.want);
    }
    // Closing the document lets the next case start from a fresh transparent layer.
    run("file.close");
  }
}

TEST_F(LayerPixels, FillRefusals) {
  const std::uint64_t l = transparentLayer();
  EXPECT_EQ(fail("edit.fill", {{"contents", "color"}}).message, "`color` is required with contents `color`");
  EXPECT_EQ(fail("edit.fill", {{"contents", "pattern"}}).message, "the document has no patterns to fill with");
  // An unknown `contents` value is refused as invalid parameters rather than with a message.
  EXPECT_EQ(fail("edit.fill", {{"contents", "plaid"}}).kind, CommandError::Kind::InvalidParams);
  EXPECT_EQ(fail("edit.fill", {{"mode", "passThrough"}}).message, "Pass Through is for groups");
  run("layer.setProps", {{"layer", l}, {"locks", {{"pixels", true}}}});
  EXPECT_EQ(fail("edit.fill").message, "the layer's pixels are locked");
  // A transparency lock keeps the coverage, as the option does.
  run("layer.setProps", {{"layer", l}, {"locks", {{"pixels", false}, {"transparency", true}}}});
  run("edit.fill", {{"contents", "white"}});
  // With only transparency locked, white fills nothing on the empty layer and alpha stays 0.
  EXPECT_EQ(pixel(l)[3], 0.f);
}

TEST_F(LayerPixels, FillModesBlendWithTheLayer) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  fill(bg, {128, 64, 255});
  run("edit.fill", {{"color", {255, 128, 128}}, {"mode", "multiply"}});
  // Multiply gives, for each channel, the product of the layer's and the fill's values: 128 times
  // 255, 64 times 128, and 255 times 128, each level scaled by `kLevel`.
  expectPixel(pixel(bg), {128 * kLevel, 64 * 128 * kLevel * kLevel, 128 * kLevel, 1});
}

TEST_F(LayerPixels, TranslateMovesPixelsAndRespectsLocks) {
  const std::uint64_t l = transparentLayer();
  fill(l, {0, 0, 255});
  // The whole filled layer shifts 10 right and 5 up: column 9 empties while column 10 fills, the
  // right edge reaches 73, and the bottom rises to row 58.
  run("layer.translate", {{"layer", l}, {"x", 10}, {"y", -5}});
  EXPECT_EQ(inspect()["history"]["label"], "Move");
  EXPECT_EQ(pixel(l, 9, 20)[3], 0.f);
  EXPECT_EQ(pixel(l, 10, 20)[3], 1.f);
  EXPECT_EQ(pixel(l, 73, 58)[3], 1.f);
  EXPECT_EQ(pixel(l, 74, 58)[3], 0.f);
  EXPECT_EQ(pixel(l, 20, 59)[3], 0.f);
  run("edit.undo");
  // Undo puts the pixels back, so the corner is filled again.
  EXPECT_EQ(pixel(l, 0, 0)[3], 1.f);

  run("layer.setProps", {{"layer", l}, {"locks", {{"position", true}}}});
  // A position lock refuses the move.
  EXPECT_EQ(fail("layer.translate", {{"x", 3}}).message, "the layer is locked");
  run("file.close");
  newDoc("white");
  // In a white document the active layer is the Background, which can't be moved.
  EXPECT_EQ(fail("layer.translate", {{"x", 3}}).message, "the Background layer can't be moved");
}

TEST_F(LayerPixels, LayerFromBackgroundAndBack) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  Json r = run("layer.new.layerFromBackground");
  // The Background keeps its id, becomes "Layer 0", and the document has no Background after that.
  EXPECT_EQ(r, Json({{"layer", bg}, {"name", "Layer 0"}}));
  Json d = inspect();
  EXPECT_EQ(d["background"], nullptr);
  EXPECT_EQ(pixel(bg, 40, 40), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(fail("layer.new.layerFromBackground").message, "the document has no Background layer");
  // Now it can move and clip like any layer.
  const std::uint64_t top = newLayer("Top");
  // Once it is an ordinary layer, another layer can be sent below it.
  run("layer.arrange.sendToBack", {{"layer", top}});
  EXPECT_EQ(tree(), "Top, Layer 0");

  // Back to a Background: flattened onto the background colour, at the bottom.
  run("tools.setColors", {{"background", {0, 0, 0}}});
  run("edit.fill", {{"layer", top}, {"color", {255, 255, 255}}, {"opacity", 50}});
  r = run("layer.new.backgroundFromLayer", {{"layer", top}});
  EXPECT_EQ(r["layer"], top);
  d = inspect();
  EXPECT_EQ(d["background"], top);
  // The new Background is moved to the bottom of the tree.
  EXPECT_EQ(tree(), "Background, Layer 0");
  expectPixel(pixel(top, 3, 3), {0.5f, 0.5f, 0.5f, 1});
  EXPECT_EQ(fail("layer.new.backgroundFromLayer", {{"layer", bg}}).message,
            "the document already has a Background layer");
}

TEST_F(LayerPixels, VisibilityCommands) {
  newDoc("white");
  const std::uint64_t a = newLayer("A");
  const std::uint64_t g = newGroup("G");
  const std::uint64_t c = newLayer("C");
  const std::uint64_t bg = inspect()["background"];
  // The show and hide commands take any keys.
  run("layer.hideLayers", {{"layers", {a, c}}, {"anything", 1}});
  EXPECT_EQ(layer(a)["visible"], false);
  EXPECT_EQ(layer(c)["visible"], false);
  EXPECT_EQ(inspect()["history"]["label"], "Hide Layers");
  run("layer.showLayers", {{"layer", a}, {"whatever", true}});
  EXPECT_EQ(layer(a)["visible"], true);

  // Show Only keeps the layer, its groups and its contents.
  Json r = run("layer.showOnly", {{"layer", c}});
  EXPECT_EQ(r["hidden"], Json::array({bg, a}));
  for (std::uint64_t id : {g, c}) EXPECT_EQ(layer(id)["visible"], true) << id;
  for (std::uint64_t id : {bg, a}) EXPECT_EQ(layer(id)["visible"], false) << id;

  run("layer.setLabelColor", {{"layers", {a, g}}, {"color", "Violet"}});
  EXPECT_EQ(layer(g)["label"], "Violet");
  EXPECT_EQ(fail("layer.setLabelColor", {{"color", "Plaid"}}).message, "unknown label colour `Plaid`");
}

TEST_F(LayerPixels, UngroupingNoGroupIsRefused) {
  newDoc("white");
  const std::uint64_t a = newLayer("A");
  const std::uint64_t b = newLayer("B");
  const Json before = inspect();
  // Both the singular and plural forms are refused, and the document is left as it was.
  for (const Json& params : {Json{{"layer", a}}, Json{{"layers", {a, b}}}}) {
    SCOPED_TRACE(params.dump());
    EXPECT_EQ(fail("layer.ungroupLayers", params).message, "the layer is not a group");
    EXPECT_EQ(inspect(), before);
  }
}

// An edit held by a selection to one tile damages that tile only, although the command may
// rewrite every tile it passes; the canvas uploads what is damaged.
TEST_F(LayerPixels, SelectionHeldEditDamagesOnlyItsTile) {
  for (const char* background : {"white", "transparent"}) {
    SCOPED_TRACE(background);
    newDoc(background, 1024, 1024);
    const std::uint64_t l = inspect()["activeLayer"];
    // On the transparent document the layer is filled first, so the pixel outside the selection
    // has a known colour to check.
    if (std::string(background) == "transparent") fill(l, {200, 0, 0});
    run("select.rect", {{"x", 300}, {"y", 300}, {"width", 100}, {"height", 100}});
    run("edit.fill", {{"contents", "black"}});
    ASSERT_TRUE(od().damaged.has_value());
    const raster::Rect d = *od().damaged;
    // The selection spans 300 to 400, inside the 256 to 512 span, so the damaged rect must stay
    // within it.
    EXPECT_TRUE(d.x0 >= 256 && d.y0 >= 256 && d.x1 <= 512 && d.y1 <= 512)
        << d.x0 << "," << d.y0 << " " << d.x1 << "," << d.y1;
    EXPECT_FALSE(d.empty());
    // Undo also damages only that span.
    run("edit.undo");
    ASSERT_TRUE(od().damaged.has_value());
    EXPECT_TRUE(od().damaged->x0 >= 256 && od().damaged->x1 <= 512);
    // The pixels really changed inside and not outside.
    run("edit.redo");
    expectPixel(pixel(l, 350, 350), {0, 0, 0, 1});
    expectPixel(pixel(l, 100, 100), std::string(background) == "white" ? std::array<float, 4>{1, 1, 1, 1}
                                                                        : std::array<float, 4>{200 / 255.f, 0, 0, 1});
  }
}

}  // namespace
}  // namespace tintwerk::engine::test

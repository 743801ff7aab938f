// Merging, stamping, flattening, fill layers, layer masks and composite reads.

#include "engine_fixture.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::engine::test {
namespace {

// Tests commands that combine or read layers. The merge, stamp and flatten commands must keep the
// composite the same; others cover merge refusals, solid and gradient fill layers, the layer mask
// commands, the encoded composite read, and flattening CMYK and Lab float documents built
// directly. The fixture reads the composite through `document.pixel` and compares colours within
// 1.5 of `kLevel`. Tests compare the composite before and after a command, check the history
// label, and often undo to check the layer count comes back.
class MergeTest : public EngineTest {
 protected:
  // `document.pixel` returns the composite colour as an `rgba` array of four floats.
  std::array<float, 4> composite(int x = 0, int y = 0) {
    Json r = run("document.pixel", {{"x", x}, {"y", y}});
    return {r["rgba"][0].get<float>(), r["rgba"][1].get<float>(), r["rgba"][2].get<float>(),
            r["rgba"][3].get<float>()};
  }
  static void expectNear(std::array<float, 4> a, std::array<float, 4> b, float tol = 1.5f * kLevel) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[c], b[c], tol) << "channel " << c;
  }
};

TEST_F(MergeTest, MergeKeepsTheCompositeAndNamesItsHistoryStep) {
  // Merge Down composites the two layers by themselves, so the upper one is Normal here: a
  // Multiply layer would multiply onto transparency instead of the white below.
  struct Case {
    const char* command;
    const char* step;
    std::size_t layersLeft;
    const char* upperMode;
  };
  // Merge Down joins A and B, which leaves the Background and the merged layer (2); the other two
  // commands leave a single layer.
  const Case cases[] = {{"layer.mergeDown", "Merge Down", 2, "Normal"},
                        {"layer.mergeVisible", "Merge Visible", 1, "Multiply"},
                        {"layer.flattenImage", "Flatten Image", 1, "Multiply"}};
  for (const auto& c : cases) {
    newDoc("white", 32, 32);
    std::uint64_t a = newLayer("A");
    fill(a, {255, 0, 0});
    // A is half opaque, and B holds blue at alpha 0.5, so both layers reach the composite.
    run("layer.setProps", {{"layer", a}, {"opacity", 0.5}});
    std::uint64_t b = newLayer("B");
    run("edit.fill", {{"layer", b}, {"contents", "color"}, {"color", "#0000ff"}, {"opacity", 50}});
    run("layer.setProps", {{"layer", b}, {"blend", c.upperMode}});
    const auto before = composite(3, 3);
    run(c.command);
    // The composite at (3, 3) must match within the tolerance after the merge.
    expectNear(composite(3, 3), before);
    EXPECT_EQ(inspect()["layerCount"].get<std::size_t>(), c.layersLeft) << c.command;
    EXPECT_EQ(history()["label"], c.step);
    run("edit.undo");
    EXPECT_EQ(inspect()["layerCount"].get<std::size_t>(), 3u) << c.command;
    run("file.close");
  }
}

TEST_F(MergeTest, MergeLayersRefusals) {
  newDoc("white", 16, 16);
  std::uint64_t a = newLayer("A");
  std::uint64_t b = newLayer("B");
  run("layer.hideLayers", {{"layers", {a, b}}});
  const Json before = inspect();
  // When every selected layer is hidden the merge is refused and the document is left unchanged.
  EXPECT_EQ(fail("layer.mergeLayers", {{"layers", {a, b}}}).display(), "the selected layers are all hidden");
  EXPECT_EQ(inspect(), before);
  // One selected layer merges down into the one below.
  run("layer.showLayers", {{"layers", {a, b}}});
  run("layer.mergeLayers", {{"layers", {b}}});
  EXPECT_EQ(tree(), "Background, A");
}

TEST_F(MergeTest, StampVisibleAddsAMergedCopyOnTop) {
  newDoc("white", 16, 16);
  std::uint64_t a = newLayer("A");
  fill(a, {0, 255, 0});
  run("layer.setProps", {{"layer", a}, {"opacity", 0.25}});
  const auto before = composite();
  // The stamp goes on top, so there are 3 layers: the Background, A and the stamp.
  std::uint64_t s = run("layer.stampVisible")["layer"].get<std::uint64_t>();
  EXPECT_EQ(inspect()["layerCount"].get<std::size_t>(), 3u);
  // The stamp alone holds the composite.
  expectNear(pixel(s), before);
}

TEST_F(MergeTest, FillLayersDrawAndChangeColour) {
  newDoc("white", 16, 16);
  std::uint64_t f = run("layer.newFillLayer.solidColor", {{"color", "#336699"}})["layer"].get<std::uint64_t>();
  expectNear(composite(), {0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f, 1});
  // A colour can also be given as an array of 0 to 255 values.
  run("layer.fill.solidColor.set", {{"layer", f}, {"color", [] { return Json::array({255, 0, 0}); }()}});
  expectNear(composite(), {1, 0, 0, 1});
  EXPECT_EQ(layer(f)["kind"], "Fill");
  // A gradient fill from black (left) to white (right).
  run("layer.newFillLayer.gradient",
      {{"gradient", {{"type", "linear"}, {"angle", 0},
                     {"stops", {{{"location", 0}, {"color", "#000000"}}, {{"location", 1}, {"color", "#ffffff"}}}}}}});
  // At angle 0 the gradient runs from black on the left to white on the right, so x = 0 is dark
  // and x = 15 is light.
  EXPECT_LT(composite(0, 8)[0], 0.1f);
  EXPECT_GT(composite(15, 8)[0], 0.9f);
  EXPECT_EQ(fail("layer.newFillLayer.gradient", {{"gradient", {{"type", "spiral"}}}}).kind,
            CommandError::Kind::InvalidParams);
  EXPECT_EQ(fail("layer.fill.solidColor.set", {{"layer", 1}, {"color", "#000000"}}).display(),
            "the layer is not a solid colour fill layer");
}

TEST_F(MergeTest, LayerMaskCommands) {
  newDoc("white", 16, 16);
  std::uint64_t a = newLayer("A");
  fill(a, {255, 0, 0});
  // Hide All adds a mask that hides the whole layer, so the white Background shows through.
  run("layer.layerMask.hideAll", {{"layer", a}});
  expectNear(composite(), {1, 1, 1, 1});
  EXPECT_EQ(fail("layer.layerMask.revealAll", {{"layer", a}}).display(), "the layer already has a layer mask");
  // Without `enabled` the flag flips, and the history label names the new state.
  run("layer.layerMask.enabled", {{"layer", a}});  // toggles off
  expectNear(composite(), {1, 0, 0, 1});
  EXPECT_EQ(history()["label"], "Disable Layer Mask");
  // The mask is turned back on before it is applied, so applying the hiding mask clears the
  // layer's pixels and removes the mask.
  run("layer.layerMask.enabled", {{"layer", a}, {"enabled", true}});
  run("layer.layerMask.apply", {{"layer", a}});
  EXPECT_FALSE(layer(a).contains("mask"));
  EXPECT_NEAR(pixel(a)[3], 0.f, 1e-6);  // the hiding mask removed the pixels
  EXPECT_EQ(fail("layer.layerMask.delete", {{"layer", a}}).display(), "the layer has no layer mask");
  EXPECT_EQ(fail("layer.layerMask.revealAll", {{"layer", 1}}).display(),
            "the Background layer can't have a layer mask");
}

TEST_F(MergeTest, CompositeReadReturnsRgbaBytes) {
  newDoc("black", 4, 2);
  Json r = run("document.composite");
  // 4 by 2 pixels at 4 bytes each make 32 bytes. Base64 turns every 3 bytes into 4 characters and
  // pads the last group, so 11 groups give 44 characters.
  EXPECT_EQ(r["width"], 4);
  EXPECT_EQ(r["height"], 2);
  EXPECT_EQ(r["encoding"], "rgba8-base64");
  // 8 opaque black pixels: 32 bytes of 0,0,0,255 → "AAAA/w" repeated.
  const std::string data = r["data"].get<std::string>();
  EXPECT_EQ(data.size(), 44u);
  EXPECT_EQ(data.substr(0, 8), "AAAA/wAA");
}

}  // namespace
}  // namespace tintwerk::engine::test

namespace tintwerk::engine::test {
namespace {

// A layer of d's format holding `samples` (colour channels, then alpha) everywhere.
doc::Layer flatLayer(const doc::Document& d, std::vector<float> samples) {
  doc::Layer l;
  // The surface uses the document's layer format, so its channels match the document's mode.
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  std::vector<float> px;
  // `samples` is repeated once per canvas pixel, giving interleaved channels for the whole canvas.
  for (std::int64_t i = 0; i < d.canvas().area(); ++i) px.insert(px.end(), samples.begin(), samples.end());
  EXPECT_TRUE(l.raster()->surface.writeRegion(d.canvas(), px).ok());
  return l;
}

TEST_F(MergeTest, FlattenKeepsCmykInksAndLabValuesExact) {
  struct Case {
    raster::ColorMode mode;
    std::vector<float> bottom, top;  // top has alpha 0.5, bottom is opaque
    std::vector<float> want;
  };
  // Each channel mixes as top × 0.5 + bottom × 0.5. CMYK gives C = 0.3, M = 0.5, Y = 0.6 and K =
  // 0.35; Lab gives L = 0.6, a = 0.5 and b = 0.5. The wanted vectors have no alpha value.
  const Case cases[] = {
      // Inks: a = 0.5 over opaque inks.
      {raster::ColorMode::Cmyk, {0.1f, 0.9f, 0.3f, 0.7f, 1.f}, {0.5f, 0.1f, 0.9f, 0.f, 0.5f},
       {0.3f, 0.5f, 0.6f, 0.35f}},
      // Lab channel values mix linearly; a and b far outside what display RGB can hold.
      {raster::ColorMode::Lab, {0.4f, 0.05f, 0.95f, 1.f}, {0.8f, 0.95f, 0.05f, 0.5f},
       {0.6f, 0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    // The document is built directly in F32 so the values are not rounded to 8 bits; the bottom
    // layer goes at index 0 and the top at 1.
    doc::Document d;
    d.size = {16, 16};
    d.mode = c.mode;
    d.depth = raster::SampleType::F32;
    doc::insertAt(d, {}, 0, flatLayer(d, c.bottom));
    doc::insertAt(d, {}, 1, flatLayer(d, c.top));
    e.addDocument(std::move(d));
    run("layer.flattenImage");
    const doc::Document& out = e.active()->doc();
    ASSERT_EQ(out.layers.size(), 1u);
    const raster::Surface& s = out.layers[0].raster()->surface;
    EXPECT_EQ(s.format().mode, c.mode);
    // The number of channels read from the flattened surface must match the wanted values, so the
    // result carries no alpha channel.
    std::vector<float> got(static_cast<std::size_t>(s.format().channels()));
    s.readPixel(5, 9, got.data());
    ASSERT_EQ(got.size(), c.want.size());
    // 1e-5 allows float error only: inks and Lab values must not pass through display RGB.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5f) << i;
    run("file.close");
  }
}

}  // namespace
}  // namespace tintwerk::engine::test

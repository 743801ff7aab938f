// Transform commands: the request's errors, exact moves (identity, mirror, quarter turns),
// targets and linked masks, Transform Again, Transform Selection, hostile geometry.

#include "engine_fixture.hpp"
#include "tintwerk/algo/selection.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::engine::test {
namespace {

class Transforms : public EngineTest {
 protected:
  // A transparent layer holding a 16 × 8 gradient patch at (10, 20) on a white 64 × 64 document.
  std::uint64_t patchLayer() {
    newDoc("white");
    const std::uint64_t l = newLayer("Patch");
    raster::Surface& s = surface(l);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const float px[4] = {float(x) / 15, float(y) / 7, float((x * 7 + y * 3) % 11) / 10, 1.f};
        (void)s.writeRegion(raster::Rect::xywh(10 + x, 20 + y, 1, 1), px);
      }
    return l;
  }
  raster::Surface& surface(std::uint64_t id) {
    // Tests set up pixels directly in the current version (before any history of their own).
    return *doc::layerSurface(*doc::findLayer(const_cast<doc::Document&>(od().doc()), id));
  }
  const raster::Surface& pixels(std::uint64_t id) { return *doc::layerSurface(*doc::findLayer(od().doc(), id)); }
  std::array<std::uint8_t, 4> raw(std::uint64_t id, int x, int y) {
    auto b = pixels(id).readRegionRaw(raster::Rect::xywh(x, y, 1, 1));
    return {b[0], b[1], b[2], b[3]};
  }
};

TEST_F(Transforms, BadRequestsFailWithTheirTextsAndChangeNothing) {
  const std::uint64_t l = patchLayer();
  const auto rev = od().revision;
  const std::size_t states = rows().size();
  Json many = Json::array();
  for (int i = 0; i < 10001; ++i) many.push_back(l);
  const std::pair<Json, std::string> cases[] = {
      {{{"layers", Json::array()}, {"dx", 1}}, "`layers` is a non-empty list of at most 10000 layer ids, got []"},
      {{{"layers", {"a"}}, {"dx", 1}}, "`layers` is a non-empty list of at most 10000 layer ids, got [\"a\"]"},
      {{{"layers", many}, {"dx", 1}}, "`layers` is a non-empty list of at most 10000 layer ids, got "},
      {{{"layers", {l}}, {"layer", l}, {"dx", 1}}, "`layers` moves layers: pass it without `layer` or a mask or channel `target`"},
      {{{"layers", {l}}, {"target", "mask"}, {"dx", 1}}, "`layers` moves layers: pass it without `layer` or a mask or channel `target`"},
      {{{"rect", {5, 5, 5, 9}}, {"dx", 1}}, "nothing to transform"},
      {{{"quad", {{0, 0}, {5, 5}, {10, 10}, {0, 10}}}}, "degenerate quad"},
      {{{"matrix", {1, 0, 0, 1, 0}}}, "matrix must be [a, b, c, d, e, f]"},
      {{{"matrix", {1e300, 0, 0, 1, 0, 0}}}, "matrix must be [a, b, c, d, e, f]"},
      {{{"scaleX", 0}}, "`scaleX` and `scaleY` must not be 0"},
      {{{"scaleY", 0.00001}}, "`scaleX` and `scaleY` must not be 0"},
      {{{"matrix", {1, 2, 2, 4, 0, 0}}}, "the transform collapses the layer"},
      {{{"interpolation", "bicubic"}}, "pass `quad` (where the rect's corners go), `matrix`, or `scaleX`/`scaleY`/`rotate`/`dx`/`dy`"},
      {{{"rect", {0, 0, 1e7, 10}}, {"dx", 1}}, "`rect` must be [x0, y0, x1, y1] with x0 < x1 and y0 < y1, each within ±1048576"},
      // A huge scale or a quad through the horizon must not ask for terapixels.
      {{{"scaleX", 1e6}, {"scaleY", 1e6}}, "the transformed pixels would cover"},
  };
  for (const auto& [params, text] : cases) {
    const std::string got = fail("edit.transform", params).message;
    EXPECT_EQ(got.substr(0, text.size()), text) << params.dump().substr(0, 120);
  }
  EXPECT_EQ(od().revision, rev);
  EXPECT_EQ(rows().size(), states);
  EXPECT_FALSE(e.lastTransform);
  // An empty layer has nothing to transform; an adjustment layer neither.
  newLayer("Empty");
  EXPECT_EQ(fail("edit.transform", {{"dx", 3}}).message, "nothing to transform");
  run("layer.newAdjustmentLayer.invert");
  EXPECT_EQ(fail("edit.transform", {{"dx", 3}}).message, "Adjustment layers have nothing to transform");
  select(l);
  run("layer.setProps", {{"layer", l}, {"locks", {{"position", true}}}});
  EXPECT_EQ(fail("edit.transform", {{"dx", 3}}).message,
            "Could not complete the Free Transform command because the layer is locked.");
}

TEST_F(Transforms, IdentityMirrorAndQuarterTurnsAreExact) {
  const std::uint64_t l = patchLayer();
  const raster::Surface before = pixels(l);
  run("edit.transform", {{"layer", l}, {"matrix", {1, 0, 0, 1, 0, 0}}, {"interpolation", "nearest"}});
  EXPECT_TRUE(pixels(l).samePixels(before));
  EXPECT_EQ(rows().back(), "Free Transform");

  // −100 % mirrors about the frame's centre, for every interpolation.
  for (const char* interp : {"nearest", "bilinear", "bicubic"}) {
    run("edit.transform", {{"layer", l}, {"scaleX", -100}, {"interpolation", interp}});
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const auto want = before.readRegionRaw(raster::Rect::xywh(10 + x, 20 + y, 1, 1));
        const auto got = raw(l, 25 - x, 20 + y);
        for (int c = 0; c < 4; ++c) ASSERT_EQ(got[std::size_t(c)], want[std::size_t(c)]) << interp << " " << x << "," << y;
      }
    run("edit.undo");
  }
  // Rotate 180° twice, flips twice and four quarter turns give the layer back exactly.
  for (const auto& [id, times] : std::vector<std::pair<const char*, int>>{{"edit.transform.rotate180", 2},
                                                                           {"edit.transform.flipHorizontal", 2},
                                                                           {"edit.transform.flipVertical", 2},
                                                                           {"edit.transform.rotate90Cw", 4},
                                                                           {"edit.transform.rotate90Ccw", 4}}) {
    for (int i = 0; i < times; ++i) run(id, {{"layer", l}});
    EXPECT_TRUE(pixels(l).samePixels(before)) << id;
  }
  // A quarter turn clockwise: the patch's top-left pixel goes to the top-right of a 8 × 16 box
  // about the same centre.
  const Json r = run("edit.transform.rotate90Cw", {{"layer", l}});
  EXPECT_EQ(r["to"], Json::array({14, 16, 22, 32}));
  EXPECT_EQ(raw(l, 21, 16), (std::array<std::uint8_t, 4>{before.readRegionRaw(raster::Rect::xywh(10, 20, 1, 1))[0],
                                                         before.readRegionRaw(raster::Rect::xywh(10, 20, 1, 1))[1],
                                                         before.readRegionRaw(raster::Rect::xywh(10, 20, 1, 1))[2], 255}));
  // The same turn through edit.transform with nearest gives the same pixels.
  run("edit.undo");
  run("edit.transform", {{"layer", l}, {"rotate", 90}, {"interpolation", "nearest"}});
  const raster::Surface viaMatrix = pixels(l);
  run("edit.undo");
  run("edit.transform.rotate90Cw", {{"layer", l}});
  EXPECT_TRUE(pixels(l).samePixels(viaMatrix));
}

TEST_F(Transforms, LinkedMasksMoveAndTransformAgainRepeats) {
  const std::uint64_t l = patchLayer();
  run("layer.layerMask.hideAll", {{"layer", l}});
  const Json r = run("edit.transform", {{"layer", l}, {"dx", 5}, {"dy", -3}, {"interpolation", "nearest"}});
  EXPECT_EQ(r["rect"], Json::array({10, 20, 26, 28}));
  EXPECT_EQ(raw(l, 15, 17)[3], 255);
  EXPECT_EQ(raw(l, 10, 20)[3], 0);
  ASSERT_TRUE(e.lastTransform);
  // Transform Again moves by the same amount again.
  run("edit.transform.again");
  EXPECT_EQ(raw(l, 20, 14)[3], 255);
  EXPECT_EQ(raw(l, 19, 14)[3], 0);
  // Again on a copy: the source stays, the copy moves once more.
  const raster::Surface src = pixels(l);
  const Json c = run("edit.transform.againCopy");
  const std::uint64_t copy = c["layer"];
  EXPECT_TRUE(pixels(l).samePixels(src));
  EXPECT_EQ(raw(copy, 25, 11)[3], 255);
  EXPECT_EQ(raw(copy, 20, 14)[3], 0);
  EXPECT_EQ(rows().back(), "Transform Again");
}

TEST_F(Transforms, SelectionLimitsThePixelsAndTransformSelectionScalesIt) {
  const std::uint64_t l = patchLayer();
  // Only the selected left half of the patch moves down.
  run("select.rect", {{"x", 10}, {"y", 20}, {"width", 8}, {"height", 8}});
  const Json r = run("edit.transform", {{"layer", l}, {"dy", 10}, {"interpolation", "nearest"}});
  EXPECT_EQ(r["rect"], Json::array({10, 20, 18, 28}));
  EXPECT_EQ(raw(l, 12, 30)[3], 255);
  EXPECT_EQ(raw(l, 12, 22)[3], 0);
  EXPECT_EQ(raw(l, 20, 22)[3], 255);  // the unselected half stays
  // Transform Selection at 50 % about the top-left corner.
  const Json s = run("select.transformSelection", {{"scaleX", 50}, {"scaleY", 50}, {"reference", "topLeft"}});
  EXPECT_EQ(s["bounds"], Json::array({10, 20, 14, 24}));
  EXPECT_EQ(rows().back(), "Transform Selection");
  run("select.deselect");
  EXPECT_EQ(fail("select.transformSelection", {{"scaleX", 50}}).message, "Could not transform: nothing is selected");
}


TEST_F(Transforms, ImageGeometryCommandsMoveEveryPlane) {
  const std::uint64_t l = patchLayer();  // patch at (10, 20)–(26, 28) on 64 × 64
  const raster::Surface before = pixels(l);
  const auto px = [&](int x, int y) {
    auto b = before.readRegionRaw(raster::Rect::xywh(x, y, 1, 1));
    return std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]};
  };
  // Rotating the canvas a quarter turn clockwise: (x, y) goes to (H − 1 − y, x).
  run("image.imageRotation.90cw");
  EXPECT_EQ(raw(l, 63 - 20, 10), px(10, 20));
  EXPECT_EQ(raw(l, 63 - 27, 25), px(25, 27));
  run("image.imageRotation.90ccw");
  EXPECT_TRUE(pixels(l).samePixels(before));
  run("image.imageRotation.flipCanvasHorizontal");
  EXPECT_EQ(raw(l, 63 - 10, 20), px(10, 20));
  run("edit.undo");

  // Canvas Size anchored top-left keeps the pixels where they are; centred shifts them.
  EXPECT_EQ(run("image.canvasSize", {{"width", 100}, {"height", 80}, {"anchor", "topLeft"}})["offset"], Json::array({0, 0}));
  EXPECT_EQ(raw(l, 10, 20), px(10, 20));
  run("edit.undo");
  EXPECT_EQ(run("image.canvasSize", {{"width", 20}, {"height", 10}, {"relative", true}})["offset"], Json::array({10, 5}));
  EXPECT_EQ(raw(l, 20, 25), px(10, 20));
  EXPECT_EQ(inspect()["width"], 84);
  run("edit.undo");

  // Crop to the patch, then Reveal All has nothing to reveal (the cropped pixels are gone).
  run("image.crop", {{"rect", {10, 20, 26, 28}}});
  EXPECT_EQ(inspect()["width"], 16);
  EXPECT_EQ(raw(l, 0, 0), px(10, 20));
  run("edit.undo");
  run("image.crop", {{"rect", {12, 20, 26, 28}}, {"deleteCropped", false}});
  EXPECT_EQ(run("image.revealAll")["offset"], Json::array({2, 0}));
  EXPECT_EQ(raw(l, 2, 0), px(12, 20));
  run("edit.undo");
  run("edit.undo");

  // Image Size halves the canvas and the patch; the width alone keeps the aspect.
  EXPECT_EQ(run("image.imageSize", {{"width", 32}}), (Json{{"width", 32}, {"height", 32}}));
  EXPECT_NEAR(float(raw(l, 9, 12)[3]), 255.f, 1.f);
  EXPECT_EQ(raw(l, 2, 2)[3], 0);
  EXPECT_EQ(rows().back(), "Image Size");
  EXPECT_EQ(fail("image.imageSize", {{"width", 300000}, {"height", 300000}}).message.substr(0, 16), "the image would ");

  // Duplicate makes a second document with the same pixels.
  const std::uint64_t first = od().sessionId;
  const Json dup = run("image.duplicate");
  EXPECT_NE(dup["document"].get<std::uint64_t>(), first);
  EXPECT_TRUE(pixels(l).samePixels(*doc::layerSurface(*doc::findLayer(e.findDocument(first)->doc(), l))));
}

}  // namespace
}  // namespace tintwerk::engine::test

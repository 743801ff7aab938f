// Filter commands: availability and errors, areas and edges, the merge through the selection,
// bands, history, Fade and Last Filter.

#include <cmath>

#include "engine_fixture.hpp"
#include "tintwerk/algo/filters.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::engine::test {
namespace {

namespace fl = algo::filter;

class Filters : public EngineTest {
 protected:
  // A transparent layer with an opaque red square at (20, 20)–(40, 40) on a white document.
  std::uint64_t squareLayer() {
    newDoc("white");
    const std::uint64_t l = newLayer("Square");
    run("select.rect", {{"x", 20}, {"y", 20}, {"width", 20}, {"height", 20}});
    fill(l, {255, 0, 0});
    run("select.deselect");
    return l;
  }
  const raster::Surface& surfaceOf(std::uint64_t id) {
    return *doc::layerSurface(*doc::findLayer(od().doc(), id));
  }
};

TEST_F(Filters, AvailabilityAndErrorsUseTheirTexts) {
  EXPECT_EQ(fail("filter.blur.gaussianBlur").display(), "no document open");
  newDoc("white");
  EXPECT_EQ(fail("filter.lastFilter").display(), "no filter applied yet");
  EXPECT_EQ(e.available("filter.lastFilter").error(), "no filter applied yet");
  const std::uint64_t adj = run("layer.newAdjustmentLayer.invert")["layer"];
  EXPECT_EQ(fail("filter.blur.gaussianBlur").display(),
            "filters need a pixel layer (active layer is an Adjustment layer)");
  run("layer.delete", {{"layer", adj}});
  newGroup("G");
  EXPECT_EQ(e.available("filter.noise.median").error(), "filters need a pixel layer (active layer is a Group layer)");
  const std::uint64_t l = newLayer("Locked");
  run("layer.setProps", {{"layer", l}, {"locks", {{"pixels", true}}}});
  EXPECT_EQ(fail("filter.blur.boxBlur").display(),
            "Could not complete your request because the layer \"Locked\" is locked");
  EXPECT_EQ(fail("filter.distort.twirl").display(), "Twirl is not available yet");
  EXPECT_EQ(e.available("filter.liquify").error(), "Liquify is not available yet");
  EXPECT_EQ(fail("filter.filterGallery").display(),
            "filter.filterGallery needs `effects`: [{\"filter\": \"<key>\", \"params\": {...}}] (pass {\"list\": true} "
            "for the catalogue)");
  Json many = Json::array();
  for (int i = 0; i < 33; ++i) many.push_back({{"filter", "cutout"}});
  EXPECT_EQ(fail("filter.filterGallery", {{"effects", many}}).display(), "too many effects in filterGallery stack (max 32)");
  EXPECT_EQ(run("filter.filterGallery", {{"list", true}})["effects"].size(), 47u);
  // Parameters are checked before anything runs, and a failure leaves the document as it was.
  const auto rev = od().revision;
  const std::size_t states = rows().size();
  for (const auto& [id, params] : std::vector<std::pair<const char*, Json>>{
           {"filter.blur.gaussianBlur", {{"radius", 0}}},
           {"filter.noise.addNoise", {{"distribution", "pink"}}},
           {"filter.other.offset", {{"horizontal", 1.5}}},
           {"filter.other.custom", {{"matrix", {1, 2, 3}}}},
           {"filter.blur.boxBlur", {{"radius", 3}, {"sigma", 2}}}}) {
    EXPECT_EQ(fail(id, params).kind, CommandError::Kind::InvalidParams) << id;
  }
  EXPECT_EQ(od().revision, rev);
  EXPECT_EQ(rows().size(), states);
  EXPECT_FALSE(e.lastFilter);
}

TEST_F(Filters, AWhiteBackgroundKeptAsDefaultPixelStaysWhite) {
  // The new white Background stores no tiles: its pixels are the default pixel, and blurring
  // must read them as white, not as transparent black.
  newDoc("white", 80, 60);
  const std::uint64_t bg = inspect()["background"];
  run("filter.blur.gaussianBlur", {{"radius", 12}});
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {79, 59}, {40, 0}, {0, 30}}) {
    const auto p = pixel(bg, x, y);
    EXPECT_EQ(p[0], 1.f) << x << "," << y;
    EXPECT_EQ(p[3], 1.f);
  }
}

TEST_F(Filters, OpaqueEdgesAreNotDarkened) {
  newDoc("white", 50, 40);
  const std::uint64_t bg = inspect()["background"];
  fill(bg, {200, 120, 40});
  for (const char* id : {"filter.blur.gaussianBlur", "filter.blur.boxBlur", "filter.noise.median", "filter.blur.surfaceBlur",
                         "filter.other.minimum"}) {
    run(id, {{"radius", 6}});
    const auto p = pixel(bg, 0, 0);
    EXPECT_NEAR(p[0], 200 * kLevel, 1e-6) << id;
    EXPECT_NEAR(p[1], 120 * kLevel, 1e-6) << id;
    EXPECT_NEAR(pixel(bg, 49, 39)[2], 40 * kLevel, 1e-6) << id;
  }
}

TEST_F(Filters, ATransparentLayerBlursOutwardWithoutADarkFringe) {
  const std::uint64_t l = squareLayer();
  const Json r = run("filter.blur.gaussianBlur", {{"radius", 3}});
  EXPECT_EQ(r["filter"], "Gaussian Blur");
  EXPECT_EQ(rows().back(), "Gaussian Blur");
  // Outside the square: partly transparent, still pure red.
  const auto p = pixel(l, 18, 30);
  EXPECT_GT(p[3], 0.05f);
  EXPECT_LT(p[3], 0.95f);
  EXPECT_NEAR(p[0], 1.f, 1.5f * kLevel);
  EXPECT_NEAR(p[1], 0.f, 1e-6);
  // The area reached the reach around the stored pixels, not beyond the layer.
  EXPECT_EQ(pixel(l, 5, 5)[3], 0.f);
}

TEST_F(Filters, TheSelectionLimitsEveryFilter) {
  for (const char* id : {"filter.blur.gaussianBlur", "filter.blur.motionBlur", "filter.noise.addNoise",
                         "filter.other.offset", "filter.other.maximum", "filter.noise.median"}) {
    const std::uint64_t l = squareLayer();
    run("select.rect", {{"x", 30}, {"y", 0}, {"width", 34}, {"height", 64}});
    Json params = Json::object();
    if (std::string(id) == "filter.other.offset") params = {{"horizontal", 7}, {"vertical", 3}};
    if (std::string(id) == "filter.noise.addNoise") params = {{"amount", 50}};
    if (std::string(id) == "filter.noise.median") params = {{"radius", 3}};  // rounds the corners
    const raster::Surface before = surfaceOf(l);
    run(id, params);
    const raster::Surface& after = surfaceOf(l);
    bool changedInside = false;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        float a[4], b[4];
        before.readPixel(x, y, a);
        after.readPixel(x, y, b);
        const bool same = std::equal(a, a + 4, b);
        if (x < 30) {
          ASSERT_TRUE(same) << id << " changed (" << x << "," << y << ") outside the selection";
        } else if (!same) {
          changedInside = true;
        }
      }
    EXPECT_TRUE(changedInside) << id;
    run("file.close");
  }
}

TEST_F(Filters, UndoFadeAndLastFilterRestoreAndRepeatExactly) {
  const std::uint64_t l = squareLayer();
  const raster::Surface before = surfaceOf(l);
  run("filter.noise.addNoise", {{"amount", 80}, {"seed", 7}, {"monochromatic", true}});
  const raster::Surface noisy = surfaceOf(l);
  EXPECT_FALSE(noisy.samePixels(before));
  EXPECT_EQ(e.lastFilter->id, "filter.noise.addNoise");
  run("edit.undo");
  EXPECT_TRUE(surfaceOf(l).samePixels(before));
  run("filter.lastFilter");
  EXPECT_TRUE(surfaceOf(l).samePixels(noisy));
  EXPECT_EQ(rows().back(), "Add Noise");
  // Fade to 0 % gives back the pixels before the filter.
  run("edit.fade", {{"opacity", 0}});
  EXPECT_TRUE(surfaceOf(l).samePixels(before));
  // Fixed-parameter commands go by their own names.
  run("filter.blur.blurMore");
  EXPECT_EQ(rows().back(), "Blur More");
  run("filter.sharpen.sharpenEdges");
  EXPECT_EQ(rows().back(), "Sharpen Edges");
  EXPECT_EQ(e.lastFilter->id, "filter.sharpen.sharpenEdges");
}

TEST_F(Filters, BandsJoinWithoutSeams) {
  // Wide enough that the 8 M-sample source budget cuts the image into several bands.
  newDoc("white", 30000, 150);
  const std::uint64_t bg = inspect()["background"];
  run("filter.noise.addNoise", {{"amount", 60}, {"seed", 3}});
  const raster::Surface src = surfaceOf(bg);
  run("filter.blur.gaussianBlur", {{"radius", 2.5}});
  const raster::Surface& out = surfaceOf(bg);
  // The reference: one whole image, edge pixels repeated beyond the canvas.
  const Rect canvas = Rect::xywh(0, 0, 30000, 150);
  const Rect cut = Rect::xywh(14000, 0, 400, 150);
  const std::int32_t pad = 9;
  const Rect padded{cut.x0 - pad, cut.y0 - pad, cut.x1 + pad, cut.y1 + pad};
  const int ch = src.format().channels();
  fl::Image img(padded, ch, src.format().alpha);
  for (std::int32_t y = padded.y0; y < padded.y1; ++y)
    for (std::int32_t x = padded.x0; x < padded.x1; ++x)
      src.readPixel(std::clamp(x, canvas.x0, canvas.x1 - 1), std::clamp(y, canvas.y0, canvas.y1 - 1), img.at(x, y));
  const fl::Image ref = fl::gaussianBlur(img, cut, 2.5);
  for (std::int32_t y = cut.y0; y < cut.y1; ++y)
    for (std::int32_t x = cut.x0; x < cut.x1; ++x) {
      float got[5];
      out.readPixel(x, y, got);
      for (int c = 0; c < ch; ++c)
        ASSERT_NEAR(got[c], raster::quantizeU8(ref.at(x, y)[c]) / 255.f, 1e-6) << x << "," << y;
    }
}

TEST_F(Filters, BackgroundJobCommitsTheSameResult) {
  const std::uint64_t l = squareLayer();
  run("filter.blur.boxBlur", {{"radius", 4}});
  const raster::Surface sync = surfaceOf(l);
  run("edit.undo");
  const Json job = run("filter.blur.boxBlur", {{"radius", 4}, {"background", true}});
  ASSERT_TRUE(job.contains("id"));
  auto done = e.waitJob(job["id"].get<std::uint64_t>());
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_TRUE(surfaceOf(l).samePixels(sync));
  EXPECT_EQ(rows().back(), "Box Blur");
  EXPECT_TRUE(e.available("edit.fade").ok());
  EXPECT_EQ(e.lastFilter->params, Json({{"radius", 4}}));
}

TEST_F(Filters, ChannelTargetsAndTransparencyLock) {
  const std::uint64_t l = squareLayer();
  run("layer.setProps", {{"layer", l}, {"locks", {{"transparency", true}}}});
  run("filter.blur.gaussianBlur", {{"radius", 3}});
  EXPECT_EQ(pixel(l, 18, 30)[3], 0.f);  // alpha kept: nothing spreads into clear pixels
  run("channel.new", {{"name", "Alpha 1"}});
  const raster::Surface layerBefore = surfaceOf(l);
  run("select.rect", {{"x", 10}, {"y", 10}, {"width", 10}, {"height", 10}});
  run("filter.other.offset", {{"horizontal", 5}, {"target", {{"channel", 0}}}});
  EXPECT_TRUE(surfaceOf(l).samePixels(layerBefore));
  EXPECT_EQ(od().doc().channels.size(), 1u);
}

}  // namespace
}  // namespace tintwerk::engine::test

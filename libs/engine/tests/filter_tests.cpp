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
    // Each call opens a new document, so a test that calls this more than once must close the
    // previous document itself, as the per-filter loop below does.
    newDoc("white");
    const std::uint64_t l = newLayer("Square");
    // The rectangle covers x and y from 20 to 39 (origin plus 20, end exclusive), so the fill
    // paints a 20 by 20 block.
    run("select.rect", {{"x", 20}, {"y", 20}, {"width", 20}, {"height", 20}});
    fill(l, {255, 0, 0});
    // Deselecting lets later filters reach the whole layer; with the square still selected, a blur
    // could not spread past its edges.
    run("select.deselect");
    return l;
  }
  // Both lookups are dereferenced without a check, so the id must name a layer of the active
  // document that has a surface.
  const raster::Surface& surfaceOf(std::uint64_t id) {
    return *doc::layerSurface(*doc::findLayer(od().doc(), id));
  }
};

// Covers each refusal with its exact text: no document, no earlier filter, the wrong layer kind,
// locked pixels, filters not built yet, and a malformed or oversized gallery stack.
TEST_F(Filters, AvailabilityAndErrorsUseTheirTexts) {
  EXPECT_EQ(fail("filter.blur.gaussianBlur").display(), "no document open");
  newDoc("white");
  EXPECT_EQ(fail("filter.lastFilter").display(), "no filter applied yet");
  EXPECT_EQ(e.available("filter.lastFilter").error(), "no filter applied yet");
  // The new adjustment layer becomes the active layer, as the message naming an Adjustment layer
  // shows.
  const std::uint64_t adj = run("layer.newAdjustmentLayer.invert")["layer"];
  EXPECT_EQ(fail("filter.blur.gaussianBlur").display(),
            "filters need a pixel layer (active layer is an Adjustment layer)");
  // After the adjustment layer is deleted, the new group is active, which gives the Group variant
  // of the same message.
  run("layer.delete", {{"layer", adj}});
  newGroup("G");
  EXPECT_EQ(e.available("filter.noise.median").error(), "filters need a pixel layer (active layer is a Group layer)");
  const std::uint64_t l = newLayer("Locked");
  // Only the pixels lock is set; the refusal quotes the layer's name.
  run("layer.setProps", {{"layer", l}, {"locks", {{"pixels", true}}}});
  EXPECT_EQ(fail("filter.blur.boxBlur").display(),
            "Could not complete your request because the layer \"Locked\" is locked");
  EXPECT_EQ(fail("filter.distort.twirl").display(), "Twirl is not available yet");
  EXPECT_EQ(e.available("filter.liquify").error(), "Liquify is not available yet");
  EXPECT_EQ(fail("filter.filterGallery").display(),
            "filter.filterGallery needs `effects`: [{\"filter\": \"<key>\", \"params\": {...}}] (pass {\"list\": true} "
            "for the catalogue)");
  Json many = Json::array();
  // Thirty-three entries is one more than the limit of 32 that the message states.
  for (int i = 0; i < 33; ++i) many.push_back({{"filter", "cutout"}});
  EXPECT_EQ(fail("filter.filterGallery", {{"effects", many}}).display(), "too many effects in filterGallery stack (max 32)");
  // With `list` set, no `effects` are needed and the catalogue of 47 entries comes back.
  EXPECT_EQ(run("filter.filterGallery", {{"list", true}})["effects"].size(), 47u);
  // Parameters are checked before anything runs, and a failure leaves the document as it was.
  const auto rev = od().revision;
  // The history row count and the revision are recorded so the loop can show that no refused
  // filter commits or pushes anything.
  const std::size_t states = rows().size();
  // Each case carries one bad parameter: a zero radius, an unknown distribution, a fractional
  // offset, a three-entry matrix, and a `sigma` key on box blur; every case must be refused as
  // InvalidParams.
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
  // No filter has run in this test, and a refused one must not be recorded as the Last Filter
  // either.
  EXPECT_FALSE(e.lastFilter);
}

TEST_F(Filters, AWhiteBackgroundKeptAsDefaultPixelStaysWhite) {
  // The new white Background stores no tiles: its pixels are the default pixel, and blurring
  // must read them as white, not as transparent black.
  newDoc("white", 80, 60);
  const std::uint64_t bg = inspect()["background"];
  // A radius of 12 in an 80 by 60 document makes the sampled corners and edge midpoints read well
  // past the canvas.
  run("filter.blur.gaussianBlur", {{"radius", 12}});
  // Corners and edge midpoints are where reading outside or default pixels as transparent black
  // would pull red and alpha below one.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {79, 59}, {40, 0}, {0, 30}}) {
    const auto p = pixel(bg, x, y);
    // Exact equality: blurring a uniform white field must give back 1.0, not merely a value close
    // to it.
    EXPECT_EQ(p[0], 1.f) << x << "," << y;
    EXPECT_EQ(p[3], 1.f);
  }
}

// On an opaque layer of one colour every neighbourhood is that colour, so each filter must leave
// the corners as they were; padding with transparent black would darken them.
TEST_F(Filters, OpaqueEdgesAreNotDarkened) {
  newDoc("white", 50, 40);
  const std::uint64_t bg = inspect()["background"];
  fill(bg, {200, 120, 40});
  // The filters run one after another on the same layer, which stays uniform, so each pass is
  // checked against the original fill.
  for (const char* id : {"filter.blur.gaussianBlur", "filter.blur.boxBlur", "filter.noise.median", "filter.blur.surfaceBlur",
                         "filter.other.minimum"}) {
    run(id, {{"radius", 6}});
    const auto p = pixel(bg, 0, 0);
    // Fill levels are 8-bit and kLevel scales one level to the stored float range, so 200 becomes
    // 200 * kLevel.
    EXPECT_NEAR(p[0], 200 * kLevel, 1e-6) << id;
    EXPECT_NEAR(p[1], 120 * kLevel, 1e-6) << id;
    // The opposite corner is checked on the blue channel, so both ends of the canvas are covered.
    EXPECT_NEAR(pixel(bg, 49, 39)[2], 40 * kLevel, 1e-6) << id;
  }
}

TEST_F(Filters, ATransparentLayerBlursOutwardWithoutADarkFringe) {
  const std::uint64_t l = squareLayer();
  // The command reports the filter's display name, and the new history row carries the same name.
  const Json r = run("filter.blur.gaussianBlur", {{"radius", 3}});
  EXPECT_EQ(r["filter"], "Gaussian Blur");
  EXPECT_EQ(rows().back(), "Gaussian Blur");
  // Outside the square: partly transparent, still pure red.
  const auto p = pixel(l, 18, 30);
  EXPECT_GT(p[3], 0.05f);
  EXPECT_LT(p[3], 0.95f);
  // The 1.5-level tolerance only allows rounding; averaging colour with the clear pixels' black
  // would leave red well below one.
  EXPECT_NEAR(p[0], 1.f, 1.5f * kLevel);
  EXPECT_NEAR(p[1], 0.f, 1e-6);
  // The area reached the reach around the stored pixels, not beyond the layer.
  EXPECT_EQ(pixel(l, 5, 5)[3], 0.f);
}

TEST_F(Filters, TheSelectionLimitsEveryFilter) {
  // For every filter a fresh square layer is made and the selection covers x 30 to 63 over the
  // full height, cutting the square in half.
  for (const char* id : {"filter.blur.gaussianBlur", "filter.blur.motionBlur", "filter.noise.addNoise",
                         "filter.other.offset", "filter.other.maximum", "filter.noise.median"}) {
    const std::uint64_t l = squareLayer();
    run("select.rect", {{"x", 30}, {"y", 0}, {"width", 34}, {"height", 64}});
    Json params = Json::object();
    // Offset gets a shift and Add Noise an amount; the other filters run with their defaults.
    if (std::string(id) == "filter.other.offset") params = {{"horizontal", 7}, {"vertical", 3}};
    if (std::string(id) == "filter.noise.addNoise") params = {{"amount", 50}};
    if (std::string(id) == "filter.noise.median") params = {{"radius", 3}};  // rounds the corners
    // A copy is taken, not a reference, so it keeps the pixels from before the filter.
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
        // Columns left of 30 are outside the selection and must match bit for bit; columns from 30
        // on only need one changed pixel among them.
        if (x < 30) {
          // ASSERT stops at the first stray pixel rather than reporting thousands of them.
          ASSERT_TRUE(same) << id << " changed (" << x << "," << y << ") outside the selection";
        } else if (!same) {
          changedInside = true;
        }
      }
    // A filter that changed nothing would pass the outside check trivially, so a change inside is
    // required as well.
    EXPECT_TRUE(changedInside) << id;
    // Closing the document means the next filter starts from a new one made by squareLayer.
    run("file.close");
  }
}

TEST_F(Filters, UndoFadeAndLastFilterRestoreAndRepeatExactly) {
  const std::uint64_t l = squareLayer();
  const raster::Surface before = surfaceOf(l);
  // A fixed seed makes the noise repeatable, which the exact comparison after Last Filter depends
  // on.
  run("filter.noise.addNoise", {{"amount", 80}, {"seed", 7}, {"monochromatic", true}});
  const raster::Surface noisy = surfaceOf(l);
  EXPECT_FALSE(noisy.samePixels(before));
  EXPECT_EQ(e.lastFilter->id, "filter.noise.addNoise");
  run("edit.undo");
  EXPECT_TRUE(surfaceOf(l).samePixels(before));
  // Last Filter reruns the stored command with its stored parameters, seed included, so the result
  // equals the first run pixel for pixel.
  run("filter.lastFilter");
  EXPECT_TRUE(surfaceOf(l).samePixels(noisy));
  // The rerun is recorded under the filter's own name, not under Last Filter.
  EXPECT_EQ(rows().back(), "Add Noise");
  // Fade to 0 % gives back the pixels before the filter.
  run("edit.fade", {{"opacity", 0}});
  EXPECT_TRUE(surfaceOf(l).samePixels(before));
  // Fixed-parameter commands go by their own names.
  run("filter.blur.blurMore");
  EXPECT_EQ(rows().back(), "Blur More");
  run("filter.sharpen.sharpenEdges");
  EXPECT_EQ(rows().back(), "Sharpen Edges");
  // A fixed-parameter command also becomes the Last Filter once it runs.
  EXPECT_EQ(e.lastFilter->id, "filter.sharpen.sharpenEdges");
}

TEST_F(Filters, BandsJoinWithoutSeams) {
  // Wide enough that the 8 M-sample source budget cuts the image into several bands.
  newDoc("white", 30000, 150);
  const std::uint64_t bg = inspect()["background"];
  // Noise first, so the blur input differs everywhere; on flat white, a seam between bands could
  // not show.
  run("filter.noise.addNoise", {{"amount", 60}, {"seed", 3}});
  const raster::Surface src = surfaceOf(bg);
  run("filter.blur.gaussianBlur", {{"radius", 2.5}});
  const raster::Surface& out = surfaceOf(bg);
  // The reference: one whole image, edge pixels repeated beyond the canvas.
  const Rect canvas = Rect::xywh(0, 0, 30000, 150);
  // The compared strip runs from x 14000 to 14399 over the full height, far from both side edges.
  const Rect cut = Rect::xywh(14000, 0, 400, 150);
  const std::int32_t pad = 9;
  // Written as corners rather than xywh: the cut grows by the pad on every side, to x 13991..14409
  // and y -9..159.
  const Rect padded{cut.x0 - pad, cut.y0 - pad, cut.x1 + pad, cut.y1 + pad};
  const int ch = src.format().channels();
  fl::Image img(padded, ch, src.format().alpha);
  for (std::int32_t y = padded.y0; y < padded.y1; ++y)
    for (std::int32_t x = padded.x0; x < padded.x1; ++x)
      src.readPixel(std::clamp(x, canvas.x0, canvas.x1 - 1), std::clamp(y, canvas.y0, canvas.y1 - 1), img.at(x, y));
  // Only the cut is blurred; the padding just supplies the neighbours that the blur reads.
  const fl::Image ref = fl::gaussianBlur(img, cut, 2.5);
  for (std::int32_t y = cut.y0; y < cut.y1; ++y)
    for (std::int32_t x = cut.x0; x < cut.x1; ++x) {
      // Five floats leave room for every channel of the surface format, alpha included.
      float got[5];
      out.readPixel(x, y, got);
      for (int c = 0; c < ch; ++c)
        ASSERT_NEAR(got[c], raster::quantizeU8(ref.at(x, y)[c]) / 255.f, 1e-6) << x << "," << y;
    }
}

TEST_F(Filters, BackgroundJobCommitsTheSameResult) {
  const std::uint64_t l = squareLayer();
  // The synchronous run gives the expected pixels; undo puts the square back before the background
  // run.
  run("filter.blur.boxBlur", {{"radius", 4}});
  const raster::Surface sync = surfaceOf(l);
  run("edit.undo");
  // With `background` set, the command returns a job id at once; waitJob blocks until that job
  // commits or fails.
  const Json job = run("filter.blur.boxBlur", {{"radius", 4}, {"background", true}});
  ASSERT_TRUE(job.contains("id"));
  auto done = e.waitJob(job["id"].get<std::uint64_t>());
  ASSERT_TRUE(done.ok()) << done.error().display();
  // The committed job must match the synchronous pixels, add the same history label and leave Fade
  // available.
  EXPECT_TRUE(surfaceOf(l).samePixels(sync));
  EXPECT_EQ(rows().back(), "Box Blur");
  EXPECT_TRUE(e.available("edit.fade").ok());
  // Only the filter's own parameters are recorded; the `background` key is not.
  EXPECT_EQ(e.lastFilter->params, Json({{"radius", 4}}));
}

TEST_F(Filters, ChannelTargetsAndTransparencyLock) {
  const std::uint64_t l = squareLayer();
  // The transparency lock keeps every pixel's alpha as it is.
  run("layer.setProps", {{"layer", l}, {"locks", {{"transparency", true}}}});
  run("filter.blur.gaussianBlur", {{"radius", 3}});
  EXPECT_EQ(pixel(l, 18, 30)[3], 0.f);  // alpha kept: nothing spreads into clear pixels
  // The offset below targets channel 0, the channel made here, so the layer's pixels must stay
  // exactly as they were, and the document keeps that one channel.
  run("channel.new", {{"name", "Alpha 1"}});
  const raster::Surface layerBefore = surfaceOf(l);
  // The selection, x and y 10 to 19, lies outside the square.
  run("select.rect", {{"x", 10}, {"y", 10}, {"width", 10}, {"height", 10}});
  run("filter.other.offset", {{"horizontal", 5}, {"target", {{"channel", 0}}}});
  EXPECT_TRUE(surfaceOf(l).samePixels(layerBefore));
  EXPECT_EQ(od().doc().channels.size(), 1u);
}


// A smart object's rendering is its unfiltered pixels through the visible filters, so every
// change to the list renders the same pixels that the filters give on a pixel layer.
class SmartFilters : public Filters {
 protected:
  // Set by SetUp to the square layer; reference() reselects it, and a test may point it at another
  // smart object, as the transfer test does.
  std::uint64_t smart = 0;
  // The square's pixels before conversion, which the smart object's unfiltered pixels must keep.
  raster::Surface original;

  std::uint64_t source = 0;  // a pixel copy of the original, hidden

  // The copy must be made before the conversion so that it stays a plain pixel layer that
  // reference() can filter.
  void SetUp() override {
    smart = squareLayer();
    original = surfaceOf(smart);
    // Duplicate returns its new ids under `layers`; the first one is the copy.
    source = run("layer.duplicate", {{"layer", smart}, {"name", "Source"}})["layers"][0].get<std::uint64_t>();
    run("layer.setProps", {{"layer", source}, {"visible", false}});
    // The convert command acts on the active layer, as its later refusal naming "Square" shows, so
    // the smart layer is selected again first.
    select(smart);
    const Json r = run("filter.convertForSmartFilters");
    EXPECT_EQ(r["layer"], smart);
    EXPECT_EQ(rows().back(), "Convert to Smart Object");
    // Converting alone must not change what the layer shows.
    EXPECT_TRUE(surfaceOf(smart).samePixels(original));
  }
  // The pixels these filters give when run in order on a pixel copy of the original.
  raster::Surface reference(const std::vector<std::pair<const char*, Json>>& filters) {
    // Each call filters a fresh duplicate of the hidden copy; an empty list returns the original
    // pixels.
    const std::uint64_t ref = run("layer.duplicate", {{"layer", source}})["layers"][0].get<std::uint64_t>();
    for (const auto& [id, params] : filters) {
      Json p = params;
      // The explicit `layer` sends each filter to the copy, whatever layer is active.
      p["layer"] = ref;
      run(id, p);
    }
    // The surface is copied before the layer that owns it is deleted.
    raster::Surface out = surfaceOf(ref);
    run("layer.delete", {{"layer", ref}});
    // Later filter commands without a `layer` key must reach the smart object again.
    select(smart);
    return out;
  }
  // Equal around the square and its blur halo, within one level: the running sums of a wide
  // blur start where the filtered area starts, which differs when earlier filters grew it.
  static bool samePicture(const raster::Surface& a, const raster::Surface& b) {
    // The range -40 to 103 reaches well past the square at 20 to 39 on every side, coordinates
    // outside the canvas included.
    for (int y = -40; y < 104; ++y)
      for (int x = -40; x < 104; ++x) {
        float p[4], q[4];
        a.readPixel(x, y, p);
        b.readPixel(x, y, q);
        for (int c = 0; c < 4; ++c)
          if (std::abs(p[c] - q[c]) > 1.01f / 255) {
            // Only the first differing sample is reported; the function then returns false.
            ADD_FAILURE() << "(" << x << "," << y << ") channel " << c << ": " << p[c] << " vs " << q[c];
            return false;
          }
      }
    return true;
  }
  // std::get throws if the layer's content is not smart content, so a wrong id fails loudly.
  const doc::SmartContent& content() { return std::get<doc::SmartContent>(doc::findLayer(od().doc(), smart)->content); }
  // The layer's `smartFilters` entry as reported by layer.list.
  Json listed() { return findLayer(run("layer.list")["layers"], smart)["smartFilters"]; }
};

TEST_F(SmartFilters, ChangingHidingMovingOrRemovingAFilterRendersTheStackAgain) {
  const Json blur = {{"radius", 2}}, median = {{"radius", 3}};
  // Each filter added to a smart object returns its index in the list, starting at 0.
  EXPECT_EQ(run("filter.blur.gaussianBlur", blur)["smartFilter"], 0);
  EXPECT_EQ(run("filter.noise.median", median)["smartFilter"], 1);
  EXPECT_EQ(rows().back(), "Median");
  // The expected picture comes from running the same two filters in order on a plain copy.
  const raster::Surface both = reference({{"filter.blur.gaussianBlur", blur}, {"filter.noise.median", median}});
  EXPECT_TRUE(samePicture(surfaceOf(smart), both));
  ASSERT_TRUE(content().unfiltered);
  // The unfiltered pixels are kept beside the rendering, unchanged.
  EXPECT_TRUE(content().unfiltered->samePixels(original));
  EXPECT_EQ(listed()["items"].size(), 2u);
  EXPECT_EQ(listed()["items"][1]["name"], "Median");
  // Fade has nothing to blend after a smart filter.
  EXPECT_FALSE(e.available("edit.fade").ok());

  // One list command, the filters whose output the result must equal, and the history label that
  // the command must add.
  struct Step {
    const char* id;
    Json params;
    std::vector<std::pair<const char*, Json>> equals;  // the filters the result must equal
    const char* state;
  };
  // The steps build on each other: hide the blur, show it again (setVisible without `visible`),
  // put Median first, set the blur radius to 5, fade Median to 0 %, disable all, enable all again,
  // and delete the blur at index 1.
  const std::vector<Step> steps = {
      {"layer.smartFilter.setVisible", {{"index", 0}, {"visible", false}}, {{"filter.noise.median", median}}, "Hide Smart Filter"},
      {"layer.smartFilter.setVisible", {{"index", 0}}, {{"filter.blur.gaussianBlur", blur}, {"filter.noise.median", median}}, "Show Smart Filter"},
      {"layer.smartFilter.move", {{"index", 1}, {"to", 0}}, {{"filter.noise.median", median}, {"filter.blur.gaussianBlur", blur}}, "Move Smart Filter"},
      {"layer.smartFilter.setParams", {{"index", 1}, {"params", {{"radius", 5}}}},
       {{"filter.noise.median", median}, {"filter.blur.gaussianBlur", {{"radius", 5}}}}, "Edit Gaussian Blur"},
      {"layer.smartFilter.blendingOptions", {{"index", 0}, {"opacity", 0}}, {{"filter.blur.gaussianBlur", {{"radius", 5}}}},
       "Smart Filter Blending Options"},
      {"layer.smartFilter.disableSmartFilters", Json::object(), {}, "Disable Smart Filters"},
      {"layer.smartFilter.disableSmartFilters", Json::object(), {{"filter.blur.gaussianBlur", {{"radius", 5}}}}, "Enable Smart Filters"},
      {"layer.smartFilter.delete", {{"index", 1}}, {}, "Delete Smart Filter"},
  };
  for (const Step& s : steps) {
    // The reference runs first because its own commands add history rows; the label check then
    // sees only the step's row.
    const raster::Surface want = reference(s.equals);
    run(s.id, s.params);
    EXPECT_TRUE(samePicture(surfaceOf(smart), want)) << s.id << " " << s.params.dump();
    EXPECT_EQ(rows().back(), s.state);
  }
  // One filter left (the faded Median at 0 %): the unfiltered pixels show.
  EXPECT_EQ(content().smart_filters.size(), 1u);
  run("layer.smartFilter.clearSmartFilters");
  EXPECT_TRUE(content().smart_filters.empty());
  // Clearing the list also drops the kept unfiltered pixels.
  EXPECT_FALSE(content().unfiltered);
  EXPECT_TRUE(surfaceOf(smart).samePixels(original));
  // Undo brings the list and its rendering back as they were.
  run("edit.undo");
  EXPECT_EQ(content().smart_filters.size(), 1u);
  EXPECT_TRUE(content().unfiltered->samePixels(original));
}

TEST_F(SmartFilters, TheSelectionBecomesTheFilterMask) {
  // The selection covers x 30 to 63 over the full height.
  run("select.rect", {{"x", 30}, {"y", 0}, {"width", 34}, {"height", 64}});
  run("filter.blur.boxBlur", {{"radius", 4}});
  run("select.deselect");
  // The selection that was active when the filter was added became the smart object's filter mask.
  ASSERT_TRUE(content().filter_mask);
  const raster::Surface blurred = reference({{"filter.blur.boxBlur", {{"radius", 4}}}});
  float a[4], b[4];
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      surfaceOf(smart).readPixel(x, y, a);
      (x < 30 ? original : blurred).readPixel(x, y, b);
      ASSERT_TRUE(std::equal(a, a + 4, b)) << x << "," << y;
    }
  // Without the mask (disabled, then deleted) the whole layer is filtered.
  run("layer.smartFilter.disableFilterMask");
  EXPECT_EQ(rows().back(), "Disable Filter Mask");
  EXPECT_TRUE(surfaceOf(smart).samePixels(blurred));
  run("layer.smartFilter.disableFilterMask");
  run("layer.smartFilter.deleteFilterMask");
  EXPECT_FALSE(content().filter_mask);
  EXPECT_TRUE(surfaceOf(smart).samePixels(blurred));
  // With the mask gone, its delete command is unavailable with its own message.
  EXPECT_EQ(e.available("layer.smartFilter.deleteFilterMask").error(), "the smart filters have no filter mask");
}

TEST_F(SmartFilters, FailuresLeaveTheListAndHistoryAsTheyWere) {
  run("filter.blur.gaussianBlur", {{"radius", 2}});
  const auto rev = od().revision;
  const std::size_t states = rows().size();
  // Each command is expected to fail: an index past the single filter, a move with no `to`, a zero
  // radius, blending options with only an index, no mask to delete, a transfer with `to` set to 1,
  // and converting a smart object again.
  for (const auto& [id, params] : std::vector<std::pair<const char*, Json>>{
           {"layer.smartFilter.setVisible", {{"index", 1}}},
           {"layer.smartFilter.move", {{"index", 0}}},
           {"layer.smartFilter.setParams", {{"index", 0}, {"params", {{"radius", 0}}}}},
           {"layer.smartFilter.blendingOptions", {{"index", 0}}},
           {"layer.smartFilter.deleteFilterMask", Json::object()},
           {"layer.smartFilter.transfer", {{"from", smart}, {"to", 1}}},
           {"filter.convertForSmartFilters", Json::object()}}) {
    fail(id, params);
    // A refused command must neither commit a revision nor add a history row.
    EXPECT_EQ(od().revision, rev) << id;
    EXPECT_EQ(rows().size(), states) << id;
  }
  EXPECT_EQ(fail("filter.convertForSmartFilters").display(), "layer \"Square\" is already a Smart Object");
  // The refused edit to radius 0 left the stored parameters as they were.
  EXPECT_EQ(content().smart_filters.front().params, Json({{"radius", 2}}));
  // A pixel layer has no smart filters to change.
  const std::uint64_t plain = newLayer("Plain");
  // The new layer is active, so the availability check reports on it.
  EXPECT_EQ(e.available("layer.smartFilter.clearSmartFilters").error(),
            "smart filters need a smart object (layer \"Plain\" is a Pixel layer)");
  // Naming the layer explicitly gives the same refusal.
  EXPECT_EQ(fail("layer.smartFilter.delete", {{"layer", plain}, {"index", 0}}).display(),
            "smart filters need a smart object (layer \"Plain\" is a Pixel layer)");
}

TEST_F(SmartFilters, TransferCopiesOrMovesFiltersOntoAnotherSmartObject) {
  run("filter.blur.gaussianBlur", {{"radius", 2}});
  run("filter.noise.median", {{"radius", 2}});
  const std::uint64_t first = smart;
  // Duplicating a smart object copies its list of filters.
  const std::uint64_t second = run("layer.duplicate", {{"layer", first}})["layers"][0].get<std::uint64_t>();
  EXPECT_EQ(std::get<doc::SmartContent>(doc::findLayer(od().doc(), second)->content).smart_filters.size(), 2u);
  run("layer.smartFilter.clearSmartFilters", {{"layer", second}});
  // Copies Median, index 1, from the first layer onto the now-empty second.
  run("layer.smartFilter.transfer", {{"from", first}, {"to", second}, {"filter", 1}, {"copy", true}});
  EXPECT_EQ(rows().back(), "Copy Smart Filter");
  // reference() reselects `smart` when it finishes, so it now points at the second layer.
  smart = second;
  EXPECT_TRUE(surfaceOf(second).samePixels(reference({{"filter.noise.median", {{"radius", 2}}}})));
  // Without `filter` and `copy`, every filter moves; the second list becomes Median, blur, Median,
  // which puts the blur at index 1.
  run("layer.smartFilter.transfer", {{"from", first}, {"to", second}});
  EXPECT_EQ(rows().back(), "Move Smart Filter");
  const auto& list = std::get<doc::SmartContent>(doc::findLayer(od().doc(), second)->content).smart_filters;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].command, "filter.blur.gaussianBlur");
  EXPECT_TRUE(std::get<doc::SmartContent>(doc::findLayer(od().doc(), first)->content).smart_filters.empty());
  // With its list emptied, the first layer shows its original pixels.
  EXPECT_TRUE(surfaceOf(first).samePixels(original));
}

}  // namespace
}  // namespace tintwerk::engine::test

// Adjustment layers and image adjustments through the command interface.

#include <cmath>

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

class Adjustments : public EngineTest {
 protected:
  // Asks document.pixel without a layer, so the reply's rgba is the composite of every visible
  // layer, adjustment layers included; the four floats are copied out of the JSON array in order.
  std::array<float, 4> composite(int x = 0, int y = 0) {
    Json r = run("document.pixel", {{"x", x}, {"y", y}});
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = r["rgba"][i].get<float>();
    return out;
  }
};

TEST_F(Adjustments, AdjustmentLayerChangesTheCompositeButNotTheLayerBelow) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  fill(bg, {200, 100, 50});
  // Invert over the fill 200,100,50 gives 255 minus each channel, so the composite reads
  // 55,155,205. The background's own pixel still holds 200, because the adjustment layer changes
  // only what is composited.
  Json r = run("layer.newAdjustmentLayer.invert");
  EXPECT_EQ(r["name"], "Invert 1");
  const auto c = composite(3, 3);
  EXPECT_NEAR(c[0], 55 * kLevel, 1e-6);
  EXPECT_NEAR(c[1], 155 * kLevel, 1e-6);
  EXPECT_NEAR(c[2], 205 * kLevel, 1e-6);
  EXPECT_NEAR(pixel(bg, 3, 3)[0], 200 * kLevel, 1e-6);
  EXPECT_EQ(rows().back(), "New Invert Layer");
  // Threshold at its default (128) above it: 30·55 + 59·155 + 11·205 = 13050 > 12750, white.
  run("layer.newAdjustmentLayer.threshold");
  EXPECT_EQ(composite(3, 3)[0], 1.f);
  // Raising the level to 200 puts the bound above the same weighted sum of 13050, so the pixel
  // that was white turns black.
  run("layer.setAdjustment", {{"level", 200}});
  EXPECT_EQ(composite(3, 3)[0], 0.f);
  // The three undos remove the level change, the threshold layer and the invert layer in that
  // order. That leaves the bare fill, whose red channel is 200 again.
  for (int i = 0; i < 3; ++i) run("edit.undo");
  EXPECT_NEAR(composite(3, 3)[0], 200 * kLevel, 1e-6);
}

TEST_F(Adjustments, ParametersOnUserScalesAreStoredAndClamped) {
  newDoc("white");
  // Levels inputs arrive on the 0–255 scale and are stored on 0–1: 51/255 = 0.2 and 204/255 = 0.8.
  // The gray entry is reported back under master, and gamma 20 is above its range, so it is held
  // at 9.99.
  Json r = run("layer.newAdjustmentLayer.levels", {{"gray", {{"inBlack", 51}, {"inWhite", 204}, {"gamma", 20}}}});
  const Json& m = r["adjustment"]["master"];
  EXPECT_NEAR(m["in_black"].get<double>(), 0.2, 1e-6);
  EXPECT_NEAR(m["in_white"].get<double>(), 0.8, 1e-6);
  EXPECT_NEAR(m["gamma"].get<double>(), 9.99, 1e-6);  // clamped
  // Level 300 is clamped to 255 and stored as 1.0. Density 60 is a percentage stored as 0.6, and
  // the deepRed preset resolves to the colour 1,0,0.
  r = run("layer.newAdjustmentLayer.threshold", {{"level", 300}});
  EXPECT_NEAR(r["adjustment"]["level"].get<double>(), 1.0, 1e-6);
  r = run("layer.newAdjustmentLayer.photoFilter", {{"filter", "deepRed"}, {"density", 60}});
  EXPECT_EQ(r["adjustment"]["color"], Json::array({1.0, 0.0, 0.0}));
  EXPECT_NEAR(r["adjustment"]["density"].get<double>(), 0.6, 1e-6);
}

TEST_F(Adjustments, WrongParametersAreRejectedWithTheirMessages) {
  newDoc("white");
  // Each case pairs a command id and bad parameters with a fragment that must appear in the error
  // display. The check uses find rather than equality, so text around the message may vary.
  struct Case {
    const char* id;
    Json params;
    const char* message;
  } cases[] = {
      {"layer.newAdjustmentLayer.colorLookup", {{"lut", "warm"}, {"interpolation", "cubic"}},
       "`interpolation` must be \"trilinear\" or \"tetrahedral\", not \"cubic\""},
      {"layer.newAdjustmentLayer.photoFilter", {{"filter", "sunset"}}, "`filter` must be a preset id"},
      {"image.adjustments.brightnessContrast", {{"brightness", "bright"}}, "`brightness` must be a number"},
      {"image.adjustments.colorLookup", {{"lut", "nosuch"}}, "`lut` must be a built-in look id"},
  };
  // The history rows are captured before the failures so that the final check can show none of
  // them added a step.
  const auto before = rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const CommandError err = fail(c.id, c.params);
    EXPECT_NE(err.display().find(c.message), std::string::npos) << err.display();
  }
  EXPECT_EQ(rows(), before);  // nothing recorded
}

TEST_F(Adjustments, ImageAdjustmentRewritesOnlyTheSelectedPixelsAndCanBeFaded) {
  newDoc("white", 16, 16);
  const std::uint64_t bg = inspect()["background"];
  fill(bg, {100, 150, 200});
  // Only the left half, x 0–7, is selected. The invert gives 255 − 100 = 155 at x 2, while x 12
  // keeps 100.
  run("select.rect", {{"x", 0}, {"y", 0}, {"width", 8}, {"height", 16}});
  run("image.adjustments.invert");
  EXPECT_NEAR(pixel(bg, 2, 2)[0], 155 * kLevel, 1e-6);
  EXPECT_NEAR(pixel(bg, 12, 2)[0], 100 * kLevel, 1e-6);  // outside the selection
  EXPECT_EQ(rows().back(), "Invert");
  EXPECT_TRUE(e.available("edit.fade").ok());
  // Fade at opacity 0 blends the last adjustment fully back to the pixels from before it. The
  // half-level tolerance allows rounding in the blend.
  run("edit.fade", {{"opacity", 0}});
  EXPECT_NEAR(pixel(bg, 2, 2)[0], 100 * kLevel, 0.5 * kLevel + 1e-6);
}

TEST_F(Adjustments, PosterizeAndThresholdOnPixels) {
  newDoc("white", 8, 8);
  const std::uint64_t bg = inspect()["background"];
  fill(bg, {125, 130, 127});  // 0.49, 0.51, ...
  // Two levels split at the midpoint: 125/255 ≈ 0.49 drops to 0, and 130/255 ≈ 0.51 rises to 1.
  run("image.adjustments.posterize", {{"levels", 2}});
  const auto p = pixel(bg);
  EXPECT_EQ(p[0], 0.f);
  EXPECT_EQ(p[1], 1.f);
  // These two fills probe the boundary. A value of 128 at level 128 becomes white and 127 becomes
  // black, so a value equal to the level counts as above it.
  fill(bg, {128, 128, 128});
  run("image.adjustments.threshold", {{"level", 128}});
  EXPECT_EQ(pixel(bg)[0], 1.f);
  fill(bg, {127, 127, 127});
  run("image.adjustments.threshold", {{"level", 128}});
  EXPECT_EQ(pixel(bg)[0], 0.f);
}

TEST_F(Adjustments, SetAdjustmentMergesAndCoalescesDrags) {
  newDoc("white");
  const std::uint64_t id = run("layer.newAdjustmentLayer.brightnessContrast")["layer"];
  const std::size_t n = rows().size();
  // Every call here carries the same coalesce key, so three brightness drags and one contrast
  // change fold into a single history row. Each call changes only the keys it passes, which is why
  // brightness 30 survives the contrast edit.
  for (int b : {10, 20, 30}) run("layer.setAdjustment", {{"layer", id}, {"brightness", b}, {"coalesce", "drag-1"}});
  Json r = run("layer.setAdjustment", {{"layer", id}, {"contrast", 40}, {"coalesce", "drag-1"}});
  EXPECT_EQ(r["adjustment"]["brightness"], 30.0);  // kept from the earlier change
  EXPECT_EQ(r["adjustment"]["contrast"], 40.0);
  EXPECT_EQ(rows().size(), n + 1);
  // The background is a plain pixel layer, so setAdjustment refuses it by name.
  EXPECT_EQ(fail("layer.setAdjustment", {{"layer", inspect()["background"]}, {"brightness", 1}}).display().find("not an adjustment layer") != std::string::npos, true);
}

TEST_F(Adjustments, AutomaticCorrectionsStretchTheRange) {
  newDoc("white", 4, 1);
  const std::uint64_t bg = inspect()["background"];
  // Two tones: the darkest becomes black and the lightest white.
  fill(bg, {60, 60, 60});
  // The fill after this selection paints only x 2–3. That gives two tones: 60 on the left half and
  // 180 on the right.
  run("select.rect", {{"x", 2}, {"y", 0}, {"width", 2}, {"height", 1}});
  fill(bg, {180, 180, 180});
  run("select.deselect");
  // Auto Contrast stretches 60 to black and 180 to white. It reports its black input on the 0–1
  // scale, 60/255.
  Json r = run("image.autoContrast");
  EXPECT_NEAR(r["applied"]["master"]["in_black"].get<double>(), 60 / 255.0, 1e-6) << r.dump();
  EXPECT_EQ(pixel(bg, 0, 0)[0], 0.f);
  EXPECT_EQ(pixel(bg, 3, 0)[0], 1.f);
  EXPECT_EQ(rows().back(), "Auto Contrast");
}

// These indices are positions in the built-in look and preset lists. Reordering or resizing those
// lists changes what these checks expect.
TEST_F(Adjustments, ListsLooksAndPresets) {
  Json r = run("image.adjustments.colorLookup.list");
  ASSERT_EQ(r["looks"].size(), 8u);
  EXPECT_EQ(r["looks"][2]["name"], "Teal & Orange");
  ASSERT_EQ(r["photoFilters"].size(), 20u);
  EXPECT_EQ(r["photoFilters"][19]["id"], "underwater");
}

}  // namespace
}  // namespace tintwerk::engine::test

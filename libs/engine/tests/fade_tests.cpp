// Fade: mixing the last pixel step with the state before it, and when it is offered.

#include <cmath>

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

// Tests edit.fade, which mixes the most recent fill or other fadeable pixel step with the state
// before it and adds the result as one more history row, and the engine's availability check that
// decides when Fade is offered. fadeBlocked turns that check into an empty string when Fade is
// offered, or the refusal text otherwise. kNotRightAfter is the refusal once some other step has
// followed the fadeable one, as opposed to "nothing to fade" when there was none. Tests fill
// through the fixture, fade, then compare pixels using expectMix within half an 8-bit level.
constexpr const char* kNotRightAfter =
    "Fade is only available right after a filter, adjustment or painting step";

class Fade : public EngineTest {
 protected:
  std::string fadeBlocked() {
    const Availability a = e.available("edit.fade");
    return a.ok() ? std::string() : a.error();
  }
};

// An 8-bit read-back holds the exact mix to within half a level.
void expectMix(const std::array<float, 4>& got, const std::array<float, 4>& want) {
  // The tolerance is half of one 8-bit level plus a small float margin, so an exact mix that is
  // rounded once still passes.
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 0.5f * kLevel + 1e-6f) << "channel " << c;
}

TEST_F(Fade, NormalMixesBeforeAndAfterByOpacity) {
  const std::array<int, 3> after = {200, 101, 0};
  for (double opacity : {50.0, 0.0, 25.0, 100.0}) {
    SCOPED_TRACE(opacity);
    // Each opacity starts on a fresh document, and the document is closed at the end of the pass.
    newDoc("white");
    const std::uint64_t bg = inspect()["background"];
    fill(bg, after);
    EXPECT_EQ(fadeBlocked(), "");
    Json r = run("edit.fade", {{"opacity", opacity}, {"mode", "normal"}});
    // The result names the step that was faded.
    EXPECT_EQ(r["faded"], "Fill");
    EXPECT_EQ(r["mode"], "normal");
    EXPECT_EQ(rows().back(), "Fade Fill");
    const float k = static_cast<float>(opacity / 100);
    std::array<float, 4> want{};
    // Before is white (1.0), so the mix is 1 + (after − 1) × k. At 50 % the red 200 gives 1 +
    // (0.784 − 1) × 0.5 ≈ 0.892, which is 227.5 / 255.
    for (std::size_t c = 0; c < 3; ++c) want[c] = 1.f + (after[c] * kLevel - 1.f) * k;
    want[3] = 1.f;
    expectMix(pixel(bg, 5, 7), want);
    run("file.close");
  }
}

TEST_F(Fade, HalfwayIsTheAverageOfBothStates) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  fill(bg, {40, 80, 120});
  fill(bg, {240, 0, 61});
  run("edit.fade", {{"opacity", 50}});  // mode defaults to normal
  // Averages of the two fills: (40 + 240) / 2 = 140, (80 + 0) / 2 = 40 and (120 + 61) / 2 = 90.5.
  expectMix(pixel(bg), {140 * kLevel, 40 * kLevel, 90.5f * kLevel, 1.f});
  // The faded result is one more state; undo returns to the unfaded fill.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Open", "Fill", "Fill", "Fade Fill"}));
  run("edit.undo");
  // Undo returns to the second fill, unfaded.
  expectMix(pixel(bg), {240 * kLevel, 0, 61 * kLevel, 1.f});
}

TEST_F(Fade, TransparentPixelsMixPremultiplied) {
  newDoc("transparent");
  const std::uint64_t l = inspect()["activeLayer"];
  fill(l, {255, 51, 0});
  // The new layer of a transparent document starts empty, so the mix is between nothing and the
  // opaque fill.
  run("edit.fade", {{"opacity", 50}});
  // Before is transparent: only coverage halves, the colour stays the fill's.
  expectMix(pixel(l), {1.f, 51 * kLevel, 0.f, 0.5f});
}

TEST_F(Fade, OtherModesBlendAfterOverBeforeFirst) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  fill(bg, {128, 204, 255});
  fill(bg, {200, 100, 51});
  run("edit.fade", {{"opacity", 100}, {"mode", "multiply"}});
  // `b` is the first fill, which is the state before, and `a` the second fill, which is the state
  // after.
  const float b[3] = {128 * kLevel, 204 * kLevel, 1.f};
  const float a[3] = {200 * kLevel, 100 * kLevel, 51 * kLevel};
  // At 100 % the result is the multiply blend itself: each channel is before × after.
  expectMix(pixel(bg), {b[0] * a[0], b[1] * a[1], b[2] * a[2], 1.f});
}

TEST_F(Fade, FadesTheLayerTheFillNamed) {
  // The named layer, not the active one, is faded; ids may arrive signed or unsigned.
  for (bool signedId : {false, true}) {
    SCOPED_TRACE(signedId);
    newDoc("white");
    const std::uint64_t a = newLayer("A");
    const std::uint64_t b = newLayer("B");
    ASSERT_EQ(inspect()["activeLayer"], b);
    // The same id is sent as a signed 64-bit JSON number in one pass and as an unsigned one in the
    // other.
    const Json id = signedId ? Json(static_cast<std::int64_t>(a)) : Json(a);
    run("edit.fill", {{"layer", id}, {"contents", "color"}, {"color", {0, 0, 255}}});
    run("edit.fade", {{"opacity", 50}});
    // Layer A was empty before the fill, so fading to 50 % gives blue at half coverage. B, the
    // active layer, stays empty.
    expectMix(pixel(a), {0.f, 0.f, 1.f, 0.5f});
    EXPECT_EQ(pixel(b)[3], 0.f);
    run("file.close");
  }
}

TEST_F(Fade, OnlyRightAfterTheFadeableStep) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  EXPECT_EQ(fadeBlocked(), "nothing to fade");
  EXPECT_EQ(fail("edit.fade").message, "nothing to fade");

  struct Between {
    const char* id;
    Json params;
  };
  // Each of these steps comes after the fill and stops it from being faded: a new layer, a rename,
  // an undo and a fade itself.
  const Between between[] = {
      {"layer.new.layer", Json::object()},
      {"layer.setProps", {{"layer", bg}, {"name", "Base"}}},
      {"edit.undo", Json::object()},
      {"edit.fade", {{"opacity", 50}}},
  };
  for (const Between& step : between) {
    SCOPED_TRACE(step.id);
    // A fresh fill each pass makes Fade available again before the step under test runs.
    fill(bg, {10, 20, 30});
    // Reading the document changes nothing.
    run("document.inspect");
    run("layer.list");
    pixel(bg);
    EXPECT_EQ(fadeBlocked(), "");
    run(step.id, step.params);
    EXPECT_EQ(fadeBlocked(), kNotRightAfter);
    const Json before = inspect();
    const CommandError err = fail("edit.fade", {{"opacity", 50}});
    EXPECT_EQ(err.message, kNotRightAfter);
    // The refused fade leaves the whole inspected document unchanged.
    EXPECT_EQ(inspect(), before);
  }
}

TEST_F(Fade, FollowsTheDocumentItWasMadeIn) {
  const std::uint64_t first = newDoc("white");
  fill(inspect()["background"], {10, 20, 30});
  // A second document is now active, so Fade is not offered there.
  newDoc("white");
  EXPECT_EQ(fadeBlocked(), kNotRightAfter);
  run("document.activate", {{"document", first}});
  EXPECT_EQ(fadeBlocked(), "");
  run("file.close");
  // Closing the first document drops its fadeable step; the remaining document has nothing to
  // fade.
  EXPECT_EQ(fadeBlocked(), "nothing to fade");
}

TEST_F(Fade, ParameterChecks) {
  newDoc("white");
  fill(inspect()["background"], {10, 20, 30});
  EXPECT_EQ(fail("edit.fade", {{"mode", "dissolve"}}).message, "unknown blend mode");
  EXPECT_EQ(fail("edit.fade", {{"mode", 3}}).message, "unknown blend mode");
  EXPECT_EQ(fail("edit.fade", {{"opacity", 101}}).message, "`opacity` must be a number from 0 to 100");
  EXPECT_EQ(fail("edit.fade", {{"amount", 1}}).message,
            "unknown parameter `amount` (expected: opacity, mode)");
  // The three refused calls leave the fill still fadeable.
  EXPECT_EQ(fadeBlocked(), "");  // failed attempts don't use it up
}

}  // namespace
}  // namespace tintwerk::engine::test

// Painting commands: strokes on layers, masks and channels, failures, history names, Fade,
// live strokes, brush state, presets, keys, symmetry and the Mixer Brush.

#include <cmath>

#include "engine_fixture.hpp"
#include "tintwerk/engine/live_paint.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::engine::test {
namespace {

// Fixture for the painting tests. It adds shortcuts on top of EngineTest's run, fail and newDoc:
// one for running a stroke command and one for reading a layer's raw surface.
class Paint : public EngineTest {
 protected:
  void SetUp() override { e.setPreferencesPath(""); }

  // Defaults to the Brush command. Pencil and Mixer Brush tests pass their own command id, and the
  // command's result (damage, seed, fromLive, mixerState) comes back as Json.
  Json stroke(const Json& params, const char* id = "paint.stroke") { return run(id, params); }

  // Dereferences findLayer and raster() without checking, so the layer must exist in the open
  // document and hold pixels. Callers that need the pixels after the document is closed copy the
  // returned surface into a raster::Surface first, as paintOnce does.
  const raster::Surface& surfaceOf(std::uint64_t layer) {
    return doc::findLayer(od().doc(), layer)->raster()->surface;
  }

  // Keeps only the message of the failed command, so cases can compare whole error texts with
  // EXPECT_EQ.
  std::string failText(std::string_view id, const Json& params) { return fail(id, params).message; }
};

// A horizontal stroke from (10, 32) to (54, 32), shared by most tests. Points well off y = 32
// serve as untouched reference pixels.
const Json kLine = Json::array({Json::array({10, 32}), Json::array({54, 32})});

// One stroke must add exactly one history row named "Brush Tool". With hardness 1 and a red
// colour, the line centre must be pure red, and undo must restore it.
TEST_F(Paint, BrushStrokePaintsTheForegroundAndIsOneHistoryState) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  const Json r = stroke({{"points", kLine}, {"size", 10}, {"hardness", 1}, {"color", "#ff0000"}});
  EXPECT_EQ(rows().back(), "Brush Tool");
  const auto px = pixel(bg, 32, 32);
  EXPECT_NEAR(px[0], 1, kLevel);
  EXPECT_NEAR(px[1], 0, kLevel);
  // Off the stroke nothing changed.
  EXPECT_NEAR(pixel(bg, 32, 50)[1], 1, kLevel);
  // The damage covers the stroke: x 5..59 at least, y 27..37.
  EXPECT_LE(r["damage"]["x"].get<int>(), 5);
  // x + width is the exclusive right edge. A radius of 5 around the end point at x = 54 means it
  // must reach at least 59.
  EXPECT_GE(r["damage"]["x"].get<int>() + r["damage"]["width"].get<int>(), 59);
  // Green returning to 1 at the line centre shows the whole stroke was a single undoable state.
  run("edit.undo");
  EXPECT_NEAR(pixel(bg, 32, 32)[1], 1, kLevel);
}

// Every case is invalid input. Each must fail with exactly the given message and must not move the
// document revision, so no case may leave a history state behind.
TEST_F(Paint, FailuresNameTheProblemAndLeaveEverythingUntouched) {
  newDoc("white");
  // Captured once before the loop, because a failing command is expected to leave the revision
  // where it was.
  const std::uint64_t rev = od().revision;
  struct Case {
    const char* id;
    Json params;
    std::string text;
  };
  // The two mode messages differ on purpose: paint.stroke offers blend modes or `clear`, while
  // paint.pencil also accepts `behind`. So "behind" is refused only by the Brush command.
  const std::vector<Case> cases = {
      {"paint.stroke", Json::object(), "missing `points`"},
      {"paint.stroke", {{"points", Json::array()}}, "`points` is empty"},
      {"paint.pencil", {{"points", kLine}, {"zoom", 0}}, "`zoom` must be a positive number"},
      {"paint.pencil", {{"points", kLine}, {"zoom", -2}}, "`zoom` must be a positive number"},
      {"paint.stroke", {{"points", kLine}, {"mode", "behind"}}, "unknown `mode` \"behind\": use a blend mode or `clear`"},
      {"paint.pencil", {{"points", kLine}, {"mode", "sideways"}},
       "unknown `mode` \"sideways\": use a blend mode, `clear` or `behind`"},
      {"paint.stroke", {{"points", kLine}, {"fill", true}}, "fill needs at least three points"},
      {"paint.stroke", {{"points", {{0, 0}, {9, 0}, {9, 9}}}, {"fill", true}, {"erase", true}},
       "fill doesn't work with the Eraser"},
      {"paint.stroke", {{"points", {{0, 0}, {9, 0}, {9, 9}}}, {"fill", true}, {"mode", "clear"}},
       "fill can't be combined with the `clear` mode"},
      {"paint.stroke", {{"points", kLine}, {"target", "mask"}}, "the layer has no layer mask"},
      {"paint.stroke", {{"points", kLine}, {"target", {{"channel", 3}}}}, "no channel 3"},
      {"paint.stroke", {{"points", kLine}, {"target", "quickMask"}}, "Quick Mask mode is off"},
      {"paint.stroke", {{"points", kLine}, {"preset", "Nope"}}, "unknown brush preset `Nope`"},
  };
  for (const Case& c : cases) {
    // The parameter dump is streamed into the failure message so a broken case can be identified.
    EXPECT_EQ(failText(c.id, c.params), c.text) << c.params.dump();
    EXPECT_EQ(od().revision, rev);
  }
  // After all the failures, the history still holds only the row for opening the document.
  EXPECT_EQ(rows(), std::vector<std::string>{"Open"});
}

// Fill layers, text layers and pixel layers with locked pixels must all refuse a stroke, each with
// its own message.
TEST_F(Paint, NonPixelLayersAndLockedPixelsAreRefused) {
  newDoc("white");
  run("layer.newFillLayer.solidColor", {{"color", "#00ff00"}});
  EXPECT_EQ(failText("paint.stroke", {{"points", kLine}}), "active layer is not a pixel layer");
  // A text layer the same way.
  Document d = od().doc();
  // There is no text-layer command here, so the layer is built by hand on a copy of the document.
  // placeNewLayer puts it relative to the active layer, and the commit makes it the active and
  // only selected layer.
  doc::Layer text;
  text.name = "Title";
  text.content = doc::TextContent{};
  const LayerId tid = doc::placeNewLayer(d, std::move(text), od().selection.active);
  e.commit(od(), "New Text", std::move(d), LayerSelection{tid, {tid}});
  EXPECT_EQ(failText("paint.stroke", {{"points", kLine}}), "active layer is not a pixel layer");
  // newLayer makes a fresh pixel layer active, so the refusal that follows comes from the lock and
  // not from the layer kind.
  const std::uint64_t l = newLayer("Locked");
  run("layer.setProps", {{"layer", l}, {"locks", {{"pixels", true}}}});
  EXPECT_EQ(failText("paint.pencil", {{"points", kLine}}), "the layer's pixels are locked");
}

TEST_F(Paint, EraserAndClearRemoveCoverageUnderTheEraserName) {
  // The erase flag and the `clear` mode are run as two separate cases. Both must record the
  // history name "Eraser" and remove coverage the same way.
  for (const Json& how : {Json{{"erase", true}}, Json{{"mode", "clear"}}}) {
    newDoc("transparent");
    const std::uint64_t l = inspect()["activeLayer"];
    // A solid blue fill gives full coverage, so the reduction in alpha can be measured.
    fill(l, {0, 0, 255});
    Json params = how;
    params["points"] = kLine;
    params["size"] = 12;
    params["hardness"] = 1;
    params["opacity"] = 0.5;
    stroke(params);
    EXPECT_EQ(rows().back(), "Eraser");
    // At opacity 0.5 a hard eraser removes half the coverage on the line (alpha 1 → 0.5). The
    // point (32, 50) is 18 px from the line, outside the 6 px radius, so it keeps alpha 1.
    EXPECT_NEAR(pixel(l, 32, 32)[3], 0.5, kLevel);
    EXPECT_NEAR(pixel(l, 32, 50)[3], 1, kLevel);
    // Closing lets the next loop pass start from a fresh transparent document.
    run("file.close");
  }
}

// Size jitter and scattering with several copies per dab make the stroke random. Only the seed may
// make two runs match.
TEST_F(Paint, SameSeedRepaintsIdenticallyWithoutSeedStrokesDiffer) {
  const Json brush = {{"shapeDynamics", {{"enabled", true}, {"size", {{"jitter", 0.9}}}}},
                      {"scattering", {{"enabled", true}, {"scatter", {{"jitter", 1.5}}}, {"count", 3}}}};
  // Returns a copy of the painted surface, taken before the document closes, together with the
  // seed the stroke reported.
  auto paintOnce = [&](std::optional<std::uint64_t> seed) {
    newDoc("transparent", 96, 64);
    const std::uint64_t l = inspect()["activeLayer"];
    Json params = {{"points", kLine}, {"size", 14}, {"brush", brush}};
    // The seed is sent only when one is given. Otherwise the engine chooses one and still reports
    // it in the result's "seed".
    if (seed) params["seed"] = *seed;
    const Json r = stroke(params);
    raster::Surface s = surfaceOf(l);
    run("file.close");
    return std::make_pair(s, r["seed"].get<std::uint64_t>());
  };
  // The same explicit seed must be echoed back unchanged and must give identical pixels.
  const auto a = paintOnce(42), b = paintOnce(42);
  EXPECT_EQ(a.second, 42u);
  EXPECT_TRUE(a.first.samePixels(b.first));
  // Two seedless strokes must receive different seeds and produce different pixels.
  const auto c = paintOnce(std::nullopt), d = paintOnce(std::nullopt);
  EXPECT_NE(c.second, d.second);
  EXPECT_FALSE(c.first.samePixels(d.first));
  // The reported seed replays a seedless stroke.
  EXPECT_TRUE(paintOnce(c.second).first.samePixels(c.first));
}

// The same parameters and points, fed as a live stroke in batches and then committed, must give
// pixels identical to a single batch stroke.
TEST_F(Paint, LiveStrokeCommitEqualsTheBatchStroke) {
  const Json params = {{"size", 9}, {"hardness", 0.4}, {"color", "#3366cc"}, {"seed", 5}, {"smoothing", 0.3},
                       {"brush", {{"wetEdges", true}, {"shapeDynamics", {{"enabled", true}, {"angle", {{"jitter", 1}}}}}}}};
  Json pts = Json::array();
  // 30 points along a sine wave. Each point has seven values: x, y, a third value rising from 0.3
  // (i = 0) to 0.88 (i = 29), three zeros, and i × 10.
  for (int i = 0; i < 30; ++i) pts.push_back({4 + i * 2, 20 + 15 * std::sin(i * 0.4), 0.3 + i * 0.02, 0, 0, 0, i * 10});
  // Batch.
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  Json batch = params;
  batch["points"] = pts;
  // With no live stroke open, a batch stroke carries no "fromLive" key.
  EXPECT_FALSE(stroke(batch).contains("fromLive"));
  const raster::Surface want = surfaceOf(bg);
  run("file.close");
  // Live, in three batches.
  newDoc("white");
  // The live stroke starts with parameters only. Points arrive later through brush.live.add.
  run("brush.live.begin", {{"params", params}});
  // Batches of ten points: the adds start at indices 0, 10 and 20.
  for (std::size_t i = 0; i < pts.size(); i += 10) {
    Json part = Json::array();
    for (std::size_t k = i; k < std::min(pts.size(), i + 10); ++k) part.push_back(pts[k]);
    const Json r = run("brush.live.add", {{"points", part}});
    // Every batch must report a damage rectangle for the display to redraw.
    EXPECT_FALSE(r["damage"].is_null());
  }
  EXPECT_EQ(rows(), std::vector<std::string>{"Open"});  // nothing committed while painting
  // Committing with the same parameters and points as the live stroke reuses it, which the result
  // marks with "fromLive".
  const Json r = stroke(batch);
  EXPECT_EQ(r["fromLive"], true);
  EXPECT_EQ(rows().back(), "Brush Tool");
  EXPECT_TRUE(surfaceOf(inspect()["background"]).samePixels(want));
}

// The live stroke holds only the point (5, 5), so committing kLine must repaint from the given
// points and must not report "fromLive". After a cancel, adding points must fail because no live
// stroke remains.
TEST_F(Paint, LiveStrokeWithOtherPointsIsRepaintedAndCancelDropsIt) {
  newDoc("white");
  run("brush.live.begin", {{"params", {{"seed", 1}}}});
  run("brush.live.add", {{"points", {{5, 5}}}});
  EXPECT_FALSE(stroke({{"points", kLine}, {"seed", 1}}).contains("fromLive"));
  run("brush.live.begin", {{"params", {{"seed", 1}}}});
  EXPECT_EQ(run("brush.live.cancel")["cancelled"], true);
  EXPECT_EQ(failText("brush.live.add", {{"points", {{5, 5}}}}), "no live stroke");
}

// The selection clips a live stroke through every batch, long after the command that began it
// returned; the committed stroke equals the batch stroke under the same selection.
TEST_F(Paint, LiveStrokeInsideASelectionIsClippedByItUntilTheCommit) {
  for (const char* command : {"paint.stroke", "paint.pencil", "paint.mixerBrush"}) {
    SCOPED_TRACE(command);
    // The same parameters serve the batch run and the live run. The seed is fixed so both produce
    // identical dabs.
    const Json params = {{"size", 8}, {"hardness", 1}, {"color", "#000000"}, {"seed", 2}};
    Json pts = Json::array();
    // Fifteen points along y = 32, from x = 4 to 60, which cross the whole selection from left to
    // right.
    for (int x = 4; x <= 60; x += 4) pts.push_back({x, 32});
    Json batch = params;
    batch["points"] = pts;
    newDoc("white");
    const std::uint64_t bg = inspect()["background"];
    // Selects x 16..40 and y 16..48, so the stroke's two ends fall outside it.
    run("select.rect", {{"x", 16}, {"y", 16}, {"width", 24}, {"height", 32}});
    run("brush.mixer.clean");  // both Mixer Brush strokes start from the same reservoir
    run(command, batch);
    const raster::Surface want = surfaceOf(bg);
    run("file.close");

    newDoc("white");
    const std::uint64_t live = inspect()["background"];
    run("select.rect", {{"x", 16}, {"y", 16}, {"width", 24}, {"height", 32}});
    run("brush.mixer.clean");
    run("brush.live.begin", {{"command", command}, {"params", params}});
    // Batches of three points: the fifteen points take five adds.
    for (std::size_t i = 0; i < pts.size(); i += 3) {
      Json part = Json::array();
      for (std::size_t k = i; k < std::min(pts.size(), i + 3); ++k) part.push_back(pts[k]);
      run("brush.live.add", {{"points", part}});
    }
    // liveDisplay fills `shown` with the document plus the live stroke and reports the damage and
    // touched rectangles. It returns false when no live stroke is open.
    Document shown;
    raster::Rect damage, touched;
    ASSERT_TRUE(liveDisplay(e, shown, &damage, &touched));
    const raster::Surface& preview = doc::findLayer(shown, live)->raster()->surface;
    float px[4];
    // x = 8 lies left of the selection's left edge at 16, so the preview must still be white
    // there.
    preview.readPixel(8, 32, px);
    EXPECT_EQ(px[0], 1.f);  // left of the selection: untouched
    // x = 28 lies inside 16..40, so the black stroke must show there.
    preview.readPixel(28, 32, px);
    EXPECT_LT(px[0], 0.5f);  // inside: painted
    EXPECT_EQ(run(command, batch)["fromLive"], true);
    EXPECT_TRUE(surfaceOf(live).samePixels(want));
    // x = 50 lies right of the selection's right edge at 40, so the committed stroke must leave it
    // white.
    EXPECT_EQ(pixel(live, 50, 32)[0], 1.f);
    run("file.close");
  }
}

// A selection with partial values must scale the stroke by those values, not just clip it.
TEST_F(Paint, FeatheredSelectionScalesTheStroke) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  Document d = od().doc();
  // The selection is built by hand as an 8-bit mask surface covering the whole 64 × 64 area.
  raster::Surface sel(raster::PixelFormat::mask8());
  std::vector<float> ramp(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ramp[static_cast<std::size_t>(y * 64 + x)] = x < 32 ? 1.f : (x < 48 ? 0.5f : 0.f);
  ASSERT_TRUE(sel.writeRegion(raster::Rect::xywh(0, 0, 64, 64), ramp).ok());
  d.selection = sel;
  e.commit(od(), "Feather", std::move(d));
  stroke({{"points", kLine}, {"size", 12}, {"hardness", 1}, {"color", "#000000"}});
  // Full selection lets black reach red 0 at x = 20. At x = 40 the stroke is scaled by the stored
  // half value, and x = 52 stays white.
  EXPECT_NEAR(pixel(bg, 20, 32)[0], 0, kLevel);
  EXPECT_NEAR(pixel(bg, 40, 32)[0], 1 - 128 / 255.f, kLevel);  // 0.5 stored as 128
  EXPECT_NEAR(pixel(bg, 52, 32)[0], 1, kLevel);
}

// The Pencil must paint only fully opaque or fully clear pixels. Block mode must ignore the size
// and paint a square 16 screen pixels wide.
TEST_F(Paint, PencilIsAliasedAndBlockIsSixteenScreenPixels) {
  newDoc("transparent");
  const std::uint64_t l = inspect()["activeLayer"];
  stroke({{"points", kLine}, {"size", 5}, {"color", "#ff0000"}}, "paint.pencil");
  EXPECT_EQ(rows().back(), "Pencil");
  const raster::Surface& s = surfaceOf(l);
  for (int y = 26; y < 39; ++y) {
    float px[4];
    s.readPixel(30, y, px);
    EXPECT_TRUE(px[3] == 0.f || px[3] == 1.f) << y;
    // The formula reduces to |y − 32| ≤ 2.5, so rows 30..34 must be covered. At y = 29 it gives
    // |29.5 − 32.5| = 3 and at y = 35 it gives 3, so both stay clear.
    EXPECT_EQ(px[3], std::abs(y + 0.5 - 32.5) <= 2.5 ? 1.f : 0.f) << y;
  }
  // Block at zoom 2: an 8×8 square centred on the pixel corner (32, 32).
  newDoc("transparent");
  const std::uint64_t l2 = inspect()["activeLayer"];
  // At zoom 2, a block of 16 screen pixels is 8 image pixels wide, so 8 × 8 = 64. The size of 40
  // must have no effect.
  stroke({{"points", {{32, 32}}}, {"block", true}, {"zoom", 2}, {"size", 40}}, "paint.pencil");
  const raster::Surface& s2 = surfaceOf(l2);
  int covered = 0;
  for (int y = 20; y < 44; ++y)
    for (int x = 20; x < 44; ++x) {
      float px[4];
      s2.readPixel(x, y, px);
      // Counts pixels more than half covered inside the 24 × 24 window around the point.
      covered += px[3] > 0.5f;
    }
  EXPECT_EQ(covered, 64);
}

// With auto-erase, a Pencil stroke that starts on a pixel of the foreground colour paints the
// background colour instead. The test expects white to come out on the black canvas.
TEST_F(Paint, PencilAutoEraseStartingOnTheForegroundPaintsTheBackground) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  run("edit.fill", {{"contents", "black"}});  // foreground black everywhere
  stroke({{"points", kLine}, {"size", 3}, {"autoErase", true}}, "paint.pencil");
  EXPECT_NEAR(pixel(bg, 30, 32)[0], 1, kLevel);  // background white
}

// Strokes must be able to target the layer mask and an alpha channel, and Fade must apply to the
// mask stroke.
TEST_F(Paint, MaskChannelAndFadeTargets) {
  newDoc("white");
  const std::uint64_t l = newLayer("Masked");
  // Revealing all gives the new layer a white mask, so black paint shows as 0.
  run("layer.layerMask.revealAll");
  stroke({{"points", kLine}, {"size", 10}, {"hardness", 1}, {"color", "#000000"}, {"target", "mask"}});
  const doc::Layer* layer = doc::findLayer(od().doc(), l);
  ASSERT_TRUE(layer->mask);
  float v;
  // The mask surface has one value per pixel, so a single float is read.
  layer->mask->surface.readPixel(30, 32, &v);
  EXPECT_EQ(v, 0.f);
  // Fade works on the mask stroke: half way back to white.
  run("edit.fade", {{"opacity", 50}});
  doc::findLayer(od().doc(), l)->mask->surface.readPixel(30, 32, &v);
  EXPECT_NEAR(v, 0.5, kLevel);
  // The Fade history row is named after the stroke it fades.
  EXPECT_EQ(rows().back(), "Fade Brush Tool");

  // An empty channel is added directly on a copy of the document and committed as one state, so
  // channel 0 exists for the next stroke.
  Document d = od().doc();
  d.channels.push_back(doc::Channel{});
  e.commit(od(), "New Channel", std::move(d));
  // White paint on channel 0 must raise that channel to 1 on the line.
  stroke({{"points", kLine}, {"size", 10}, {"hardness", 1}, {"color", "#ffffff"}, {"target", {{"channel", 0}}}});
  od().doc().channels[0].surface.readPixel(30, 32, &v);
  EXPECT_EQ(v, 1.f);
}

// Fading to 25 keeps a quarter of the black stroke over white: red = 1 − 0.25 = 0.75.
TEST_F(Paint, FadeAfterAStrokeOnPixels) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  stroke({{"points", kLine}, {"size", 10}, {"hardness", 1}, {"color", "#000000"}});
  run("edit.fade", {{"opacity", 25}});
  EXPECT_NEAR(pixel(bg, 30, 32)[0], 0.75, kLevel);
}

// Reset with size 100 and hardness 0.3, then step with the keys. The test expects size 100 → 125 →
// 156 (125 × 1.25 = 156.25) and back down to 125. It expects hardness to move from 0.3 up to 0.5,
// then 0.75, and down again to 0.5.
TEST_F(Paint, BrushStateKeysAndRotation) {
  run("tools.setBrush", {{"reset", true}, {"size", 100}, {"hardness", 0.3}});
  EXPECT_EQ(run("brush.get")["size"], 100);
  struct Step { const char* id; double size, hardness; };
  for (const Step& s : {Step{"tools.increaseBrushSize", 125, 0.3}, Step{"tools.increaseBrushSize", 156, 0.3},
                        Step{"tools.decreaseBrushSize", 125, 0.3}, Step{"tools.increaseBrushHardness", 125, 0.5},
                        Step{"tools.increaseBrushHardness", 125, 0.75}, Step{"tools.decreaseBrushHardness", 125, 0.5}}) {
    const Json r = run(s.id);
    EXPECT_DOUBLE_EQ(r["size"].get<double>(), s.size) << s.id;
    EXPECT_DOUBLE_EQ(r["hardness"].get<double>(), s.hardness) << s.id;
  }
  // Size 1 does not shrink any further, and growing from 1 must reach 2, at least one pixel more.
  run("tools.setBrush", {{"size", 1}});
  EXPECT_DOUBLE_EQ(run("tools.decreaseBrushSize")["size"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(run("tools.increaseBrushSize")["size"].get<double>(), 2);
  // 5000 is the ceiling: increasing from it leaves it unchanged.
  run("tools.setBrush", {{"size", 5000}});
  EXPECT_DOUBLE_EQ(run("tools.increaseBrushSize")["size"].get<double>(), 5000);
  // 170 + 15 = 185 must come back as −175, so angles stay within ±180.
  run("tools.setBrush", {{"angle", 170}});
  EXPECT_DOUBLE_EQ(run("tools.rotateBrush", {{"degrees", 15}})["angle"].get<double>(), -175);
  // Deep merge keeps sibling fields; bad fields are refused by name.
  run("tools.setBrush", {{"shapeDynamics", {{"enabled", true}}}});
  run("tools.setBrush", {{"shapeDynamics", {{"size", {{"jitter", 0.5}}}}}});
  const Json b = run("brush.get");
  EXPECT_EQ(b["shapeDynamics"]["enabled"], true);
  EXPECT_EQ(b["shapeDynamics"]["size"]["jitter"], 0.5);
  EXPECT_EQ(failText("tools.setBrush", {{"wetEdges", 3}}), "`wetEdges` must be true or false");
  EXPECT_EQ(failText("tools.setBrush", {{"shapeDynamics", {{"bogus", 1}}}}), "unknown brush field `shapeDynamics.bogus`");
  // The alternative spelling.
  run("tools.setBrush", {{"pressure_size", true}});
  EXPECT_EQ(run("brush.get")["pressureSize"], true);
}

// Five built-in presets plus two saved ones make seven. Deleting one leaves six, which the final
// check confirms.
TEST_F(Paint, PresetsListSaveRenameMoveDelete) {
  const Json list = run("brush.presets.list")["presets"];
  ASSERT_GE(list.size(), 5u);
  EXPECT_EQ(list[0]["name"], "Soft Round 100 px");
  EXPECT_EQ(list[0]["builtin"], true);
  // Choosing a built-in preset replaces the brush size with the preset's 12.
  run("tools.setBrush", {{"preset", "Hard Round 12 px"}});
  EXPECT_EQ(run("brush.get")["size"], 12);
  run("tools.setBrush", {{"size", 33}});
  run("brush.presets.save", {{"name", "Mine"}});
  run("brush.presets.save", {{"name", "Other"}});
  // Saving under a name that already exists is refused, and the old preset is kept.
  EXPECT_EQ(failText("brush.presets.save", {{"name", "Mine"}}), "a brush preset named \"Mine\" already exists");
  run("brush.presets.rename", {{"name", "Mine"}, {"newName", "Mine 2"}});
  // The index counts among user presets only. Moving "Other" to index 0 puts it right after the
  // five built-ins, at list position 5.
  run("brush.presets.move", {{"name", "Other"}, {"index", 0}});
  Json names = Json::array();
  const Json presets = run("brush.presets.list")["presets"];
  for (const auto& p : presets) names.push_back(p["name"]);
  EXPECT_EQ(names[5], "Other");
  EXPECT_EQ(names[6], "Mine 2");
  // Choosing "Mine 2" must bring back the size 33 it was saved with, replacing the current 7.
  run("tools.setBrush", {{"size", 7}});
  run("tools.setBrush", {{"preset", "Mine 2"}});
  EXPECT_EQ(run("brush.get")["size"], 33);
  EXPECT_EQ(failText("brush.presets.delete", {{"name", "Soft Round 100 px"}}), "built-in brush presets can't be changed");
  run("brush.presets.delete", {{"name", "Mine 2"}});
  EXPECT_EQ(run("brush.presets.list")["presets"].size(), 6u);
}

// Vertical symmetry about x = 32 maps pixel 11 (centre 11.5) to pixel 52 (centre 52.5). Once
// disabled, a new stroke must not be mirrored.
TEST_F(Paint, SymmetryMirrorsStrokesUntilDisabled) {
  newDoc("transparent");
  const std::uint64_t l = inspect()["activeLayer"];
  run("paint.setSymmetry", {{"mode", "vertical"}});  // about x = 32
  stroke({{"points", {{10, 10}, {12, 10}}}, {"size", 4}, {"hardness", 1}});
  EXPECT_NEAR(pixel(l, 11, 10)[3], 1, kLevel);
  EXPECT_NEAR(pixel(l, 52, 10)[3], 1, kLevel);
  run("paint.symmetryDisable");
  stroke({{"points", {{10, 40}, {12, 40}}}, {"size", 4}, {"hardness", 1}});
  // The second stroke is on y = 40, so no earlier mirrored paint can hide a mirror it wrongly
  // made.
  EXPECT_NEAR(pixel(l, 52, 40)[3], 0, kLevel);
}

// Each limit must refuse the stroke before any history state is added. A dry, fully loaded stroke
// then paints the reservoir colour and keeps the reservoir.
TEST_F(Paint, MixerBrushLimitsAndReservoir) {
  newDoc("white");
  run("tools.setBrush", {{"reset", true}});
  // 0.5 px apart (the least spacing) back and forth inside one tile: 250001 dabs need 125000 px.
  Json zigzag = Json::array();
  // 1301 points alternating between x = 0 and x = 100 give 1300 segments of 100 px, or 130000 px.
  // At the 0.5 px floor on spacing that is 260000 dabs, beyond 250000.
  for (int i = 0; i <= 1300; ++i) zigzag.push_back({i % 2 ? 100 : 0, 5});
  EXPECT_EQ(failText("paint.mixerBrush", {{"points", zigzag}, {"size", 1}, {"spacing", 0.01}}),
            "stroke exceeds 250000 dabs; start another stroke");
  // A 2100 px brush has a 2100 × 2100 = 4410000 px footprint, above 4194304.
  EXPECT_EQ(failText("paint.mixerBrush", {{"points", {{0, 0}}}, {"size", 2100}}),
            "Mixer Brush footprint exceeds 4194304 pixels");
  // A 70000 px stroke spans more than 256 tiles even with a small brush.
  EXPECT_EQ(failText("paint.mixerBrush", {{"points", {{0, 0}, {70000, 0}}}, {"size", 20}}),
            "Mixer Brush stroke working set exceeds 256 tiles");
  EXPECT_EQ(rows(), std::vector<std::string>{"Open"});
  // A dry load paints the loaded colour; the reservoir is reported and kept.
  run("brush.mixer.load", {{"color", "#ff0000"}});
  // With wet 0 and mix 0 the canvas contributes nothing, so the stroke must paint pure loaded red.
  const Json r = run("paint.mixerBrush", {{"points", kLine}, {"size", 8}, {"hardness", 1}, {"wet", 0}, {"load", 100},
                                          {"mix", 0}, {"flow", 100}});
  EXPECT_EQ(rows().back(), "Mixer Brush");
  // The reservoir is reported after the stroke, with amount 1.
  EXPECT_EQ(r["mixerState"]["amount"], 1);
  const auto px = pixel(inspect()["background"], 30, 32);
  EXPECT_NEAR(px[0], 1, kLevel);
  EXPECT_NEAR(px[1], 0, kLevel);
  // Cleaning empties the reservoir, which shows as amount 0.
  EXPECT_EQ(run("brush.mixer.clean")["mixerState"]["amount"], 0);
  EXPECT_EQ(failText("paint.mixerLoad", {{"x", 3}, {"y", 3}, {"sampleSize", 4}}),
            "`sampleSize` must be \"point\", 1, 3, 5, 11, 31, 51 or 101");
  // Loading from the white canvas at (3, 3) must fill the reservoir with 255, 255, 255.
  const Json loaded = run("paint.mixerLoad", {{"x", 3}, {"y", 3}, {"sampleSize", 5}});
  EXPECT_EQ(loaded["mixerState"]["reservoir"], Json::array({255.0, 255.0, 255.0}));
}

TEST_F(Paint, LiveMixerBrushShowsItsPixelsAndCommitsLikeTheBatchStroke) {
  // Wet blue paint over a red stripe: the dabs pick red up, so the result depends on every
  // dab's reservoir step; the live commit must match the batch stroke pixel for pixel.
  const Json params = {{"size", 10}, {"hardness", 0.6}, {"seed", 9}, {"wet", 80}, {"mix", 60}, {"load", 40},
                       {"flow", 90},
                       {"mixerState", {{"reservoir", {0, 0, 255}}, {"amount", 1}, {"color", {0, 0, 255}}}}};
  Json pts = Json::array();
  for (int i = 0; i < 24; ++i) pts.push_back({6 + i * 2, 20 + i});
  // Both documents get the same red stripe at x = 32, painted with a fixed seed, so the Mixer
  // strokes start from identical pixels.
  auto setUpCanvas = [&] {
    newDoc("white");
    stroke({{"points", {{32, 4}, {32, 60}}}, {"size", 12}, {"hardness", 1}, {"color", "#ff0000"}, {"seed", 1}});
    return inspect()["background"].get<std::uint64_t>();
  };
  const std::uint64_t bgA = setUpCanvas();
  Json batch = params;
  batch["points"] = pts;
  // The batch result is kept to compare its final reservoir and dab count with the live commit.
  const Json want = run("paint.mixerBrush", batch);
  EXPECT_FALSE(want.contains("fromLive"));
  const raster::Surface wantPixels = surfaceOf(bgA);
  run("file.close");

  const std::uint64_t bgB = setUpCanvas();
  const auto statesBefore = rows();
  const Json begun = run("brush.live.begin", {{"command", "paint.mixerBrush"}, {"params", params}});
  // Beginning echoes the parameters back, including the fixed seed.
  EXPECT_EQ(begun["params"]["seed"], 9);
  // Batches of eight points: the 24 points take three adds.
  for (std::size_t i = 0; i < pts.size(); i += 8) {
    Json part = Json::array();
    for (std::size_t k = i; k < std::min(pts.size(), i + 8); ++k) part.push_back(pts[k]);
    run("brush.live.add", {{"points", part}});
  }
  // While dragging: the stroke's real pixels are shown, nothing is committed.
  Document shown;
  raster::Rect damage, touched;
  ASSERT_TRUE(liveDisplay(e, shown, &damage, &touched));
  EXPECT_FALSE(touched.empty());
  float mid[4];
  // (20, 27) is point i = 7 of the path (6 + 14, 20 + 7), so the live preview must show paint
  // there.
  doc::findLayer(shown, bgB)->raster()->surface.readPixel(20, 27, mid);
  EXPECT_LT(mid[0], 0.9f);  // paint, not the white page
  EXPECT_EQ(rows(), statesBefore);
  const Json got = run("paint.mixerBrush", batch);
  EXPECT_EQ(got["fromLive"], true);
  // The final reservoir and dab count must equal the batch stroke's, as well as the pixels.
  EXPECT_EQ(got["mixerState"], want["mixerState"]);
  EXPECT_EQ(got["dabs"], want["dabs"]);
  EXPECT_EQ(rows().back(), "Mixer Brush");
  EXPECT_TRUE(surfaceOf(bgB).samePixels(wantPixels));
  // A live Mixer Brush stroke whose points differ is repainted from the points given.
  run("brush.live.begin", {{"command", "paint.mixerBrush"}, {"params", params}});
  run("brush.live.add", {{"points", {{5, 5}}}});
  EXPECT_FALSE(run("paint.mixerBrush", batch).contains("fromLive"));
}

TEST_F(Paint, MixerBrushSampleAllLayersPicksUpWhatIsSeen) {
  // Blue in the reservoir, fully wet and mixing, over an empty layer above white: sampling the
  // layer alone finds nothing to pick up (blue paints); sampling all layers picks up white.
  for (const bool all : {false, true}) {
    newDoc("white");
    run("tools.setBrush", {{"reset", true}});
    // The new layer is empty and active, so the stroke lands on it with white beneath.
    const std::uint64_t top = newLayer("paint");
    run("brush.mixer.load", {{"color", "#0000ff"}});
    run("paint.mixerBrush", {{"points", kLine}, {"size", 8}, {"hardness", 1}, {"wet", 100}, {"load", 100},
                             {"mix", 100}, {"flow", 100}, {"sampleAllLayers", all}});
    const auto px = pixel(top, 30, 32);
    EXPECT_NEAR(px[3], 1, kLevel) << all;
    // Red 1 means white was picked up (the result is white). Red 0 means pure blue.
    EXPECT_NEAR(px[0], all ? 1 : 0, kLevel) << all;
    EXPECT_NEAR(px[2], 1, kLevel) << all;
    run("file.close");
  }
}

// Before any live stroke, liveDisplay returns false. Damage is handed out once: the first call
// reports it equal to the touched area, and the next call reports none. Committing ends the live
// stroke.
TEST_F(Paint, LiveDisplayShowsTheStrokeInItsTargetAndHandsOutDamageOnce) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  doc::Document shown;
  raster::Rect damage, touched;
  EXPECT_FALSE(liveDisplay(e, shown, &damage, &touched));
  run("brush.live.begin", {{"params", {{"seed", 3}, {"size", 10}, {"hardness", 1}, {"color", "#ff0000"}}}});
  run("brush.live.add", {{"points", kLine}});
  ASSERT_TRUE(liveDisplay(e, shown, &damage, &touched));
  EXPECT_FALSE(damage.empty());
  // Nothing has been reported before, so the first damage covers everything touched.
  EXPECT_EQ(damage, touched);
  float px[4];
  doc::findLayer(shown, bg)->raster()->surface.readPixel(32, 32, px);
  EXPECT_NEAR(px[0], 1, kLevel);
  EXPECT_NEAR(px[1], 0, kLevel);
  // The document itself is untouched until the commit.
  EXPECT_NEAR(pixel(bg, 32, 32)[1], 1, kLevel);
  // A second call with no new points must report empty damage, though the stroke is still shown.
  ASSERT_TRUE(liveDisplay(e, shown, &damage, &touched));
  EXPECT_TRUE(damage.empty());
  // Committing the matching stroke closes the live stroke, so liveDisplay returns false again.
  run("paint.stroke", {{"points", kLine}, {"seed", 3}, {"size", 10}, {"hardness", 1}, {"color", "#ff0000"}});
  EXPECT_FALSE(liveDisplay(e, shown, &damage, &touched));
}

}  // namespace
}  // namespace tintwerk::engine::test

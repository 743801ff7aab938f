// Layers panel rules (rows, filter bar, the commands its gestures issue, one coalesce key per
// eye sweep), thumbnails rendered off the frame, and the tool front door of the shell: letters,
// option reset, spring-loaded tools and the tool state surviving a restart.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../src/layer_thumbs.hpp"
#include "../src/layers_model.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/app.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

Json run(engine::Engine& e, const std::string& id, const Json& p = Json::object()) {
  auto r = engine::invoke(e, id, p);
  EXPECT_TRUE(r.ok()) << id << ": " << (r ? std::string() : r.error().display());
  return r ? *r : Json();
}

// Background, then "Paint" (pixel), "Group" holding "Inner", then "Top" in Multiply.
struct Fixture {
  engine::Engine e;
  doc::LayerId paint = 0, group = 0, inner = 0, top = 0;
  Fixture() {
    run(e, "file.new", {{"width", 64}, {"height", 32}});
    paint = newLayer("Paint");
    group = run(e, "layer.new.group", {{"name", "Group"}})["layer"].get<doc::LayerId>();
    inner = newLayer("Inner");
    run(e, "layer.moveTo", {{"layers", {inner}}, {"into", group}});
    top = newLayer("Top");
    run(e, "layer.moveTo", {{"layers", {top}}, {"index", 3}, {"into", 0}});
    run(e, "layer.setProps", {{"layer", top}, {"blend", "multiply"}});
  }
  doc::LayerId newLayer(const char* name) {
    return run(e, "layer.new.layer", {{"name", name}})["layer"].get<doc::LayerId>();
  }
  const doc::Document& doc() { return e.active()->doc(); }
};

std::vector<std::string> names(const std::vector<PanelRow>& rows) {
  std::vector<std::string> out;
  for (const PanelRow& r : rows) out.push_back(std::string(r.depth, '>') + r.layer->name);
  return out;
}

TEST(LayersPanelRows, TreeWalkAndFilterBar) {
  Fixture f;
  ASSERT_NE(f.group, 0u);
  LayerFilter none;
  EXPECT_EQ(names(buildPanelRows(f.doc(), none, true)),
            (std::vector<std::string>{"Top", "Group", ">Inner", "Paint", "Background"}));
  struct Case {
    LayerFilter filter;
    std::vector<std::string> rows;
  };
  LayerFilter byName;
  byName.by = "name";
  byName.name = "inn";  // case-insensitive, part of the name; the group stays for its child
  LayerFilter byMode;
  byMode.by = "mode";
  byMode.mode = color::BlendMode::Multiply;
  LayerFilter adjustments;
  adjustments.kinds[1] = true;
  LayerFilter pixels;
  pixels.kinds[0] = true;
  const Case cases[] = {
      {byName, {"Group", ">Inner"}},
      {byMode, {"Top"}},
      {adjustments, {}},
      {pixels, {"Top", "Group", ">Inner", "Paint", "Background"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(buildPanelRows(f.doc(), c.filter, true)), c.rows) << c.filter.by;
  // Hidden filter bar: every row.
  EXPECT_EQ(buildPanelRows(f.doc(), byMode, false).size(), 5u);
  // A collapsed group hides its children.
  run(f.e, "layer.setExpanded", {{"layer", f.group}, {"expanded", false}});
  EXPECT_EQ(names(buildPanelRows(f.doc(), none, true)),
            (std::vector<std::string>{"Top", "Group", "Paint", "Background"}));
}

TEST(LayersPanelGestures, EyeSweepIsOneHistoryStepWithOneKey) {
  Fixture f;
  auto* od = f.e.active();
  const std::size_t before = od->history.undo.size();
  const std::uint64_t revision = od->revision;
  VisibilitySweep sweep;
  std::vector<PanelCommand> cmds;
  cmds.push_back(sweep.begin(f.top, true));
  for (doc::LayerId id : {f.group, f.paint, f.top, f.paint})  // passing an eye twice does nothing
    if (auto c = sweep.pass(id, true)) cmds.push_back(*c);
  ASSERT_EQ(cmds.size(), 3u);
  for (const auto& [id, p] : cmds) {
    EXPECT_EQ(id, "layer.setProps");
    EXPECT_EQ(p["visible"], false);
    EXPECT_EQ(p["coalesce"], sweep.key());
    run(f.e, id, p);
  }
  EXPECT_EQ(od->history.undo.size(), before + 1);
  EXPECT_NE(od->revision, revision);
  for (doc::LayerId id : {f.top, f.group, f.paint}) EXPECT_FALSE(doc::findLayer(f.doc(), id)->visible);
  EXPECT_TRUE(doc::findLayer(f.doc(), f.inner)->visible);
  run(f.e, "edit.undo");
  for (doc::LayerId id : {f.top, f.group, f.paint}) EXPECT_TRUE(doc::findLayer(f.doc(), id)->visible);
  // A new sweep gets a new key; an eye already at the chosen value issues nothing.
  sweep.end();
  const std::string first = cmds[0].second["coalesce"];
  auto again = sweep.begin(f.paint, false);
  EXPECT_NE(again.second["coalesce"], first);
  EXPECT_FALSE(sweep.pass(f.top, true).has_value());
}

TEST(LayersPanelGestures, CommandsForClicksDropsAndButtons) {
  Fixture f;
  const auto rows = buildPanelRows(f.doc(), {}, false);
  // Drop zones within a row.
  EXPECT_EQ(dropPosition(0.1, false), "above");
  EXPECT_EQ(dropPosition(0.6, false), "below");
  EXPECT_EQ(dropPosition(0.5, true), "into");
  EXPECT_EQ(dropPosition(0.9, true), "below");
  // The selected rows travel together; a lone pressed row moves alone; no move onto itself.
  EXPECT_EQ(moveCommand({f.top, f.paint}, f.paint, f.group, "into")->second,
            Json({{"layers", {f.top, f.paint}}, {"into", f.group}}));
  EXPECT_EQ(moveCommand({f.top}, f.paint, f.inner, "above")->second, Json({{"layers", {f.paint}}, {"above", f.inner}}));
  EXPECT_FALSE(moveCommand({f.top, f.paint}, f.top, f.paint, "below").has_value());
  // Selecting: plain, Cmd toggles, Shift takes the range from the active row.
  EXPECT_EQ(selectCommand(rows, 3, f.top, false, false).second, Json({{"layer", f.paint}, {"mode", "replace"}}));
  EXPECT_EQ(selectCommand(rows, 3, f.top, true, false).second, Json({{"layer", f.paint}, {"mode", "toggle"}}));
  EXPECT_EQ(selectCommand(rows, 3, f.top, false, true).second,
            Json({{"layers", {f.top, f.group, f.inner, f.paint}}, {"mode", "replace"}}));
  // Cmd-click on a thumbnail: the operation follows the other modifiers.
  const std::tuple<bool, bool, std::string> ops[] = {
      {false, false, "new"}, {true, false, "add"}, {false, true, "subtract"}, {true, true, "intersect"}};
  for (const auto& [shift, alt, op] : ops) EXPECT_EQ(loadOperation(shift, alt), op);
  // The clip line and the mask button follow the layer's state.
  doc::Layer l = *doc::findLayer(f.doc(), f.top);
  EXPECT_EQ(clipCommand(l).first, "layer.createClippingMask");
  l.clipped = true;
  EXPECT_EQ(clipCommand(l).first, "layer.releaseClippingMask");
  EXPECT_EQ(addMaskCommand(l, false, false).first, "layer.layerMask.revealAll");
  EXPECT_EQ(addMaskCommand(l, true, false).first, "layer.layerMask.revealSelection");
  EXPECT_EQ(addMaskCommand(l, true, true).first, "layer.layerMask.hideSelection");
  EXPECT_EQ(addMaskCommand(l, false, true).first, "layer.layerMask.hideAll");
  l.mask = doc::LayerMask{};
  EXPECT_EQ(addMaskCommand(l, true, false).first, "layer.vectorMask.revealAll");
  // Double clicks by kind.
  EXPECT_EQ(doubleClickCommand(l, true).first, "layer.new.layerFromBackground");
  EXPECT_EQ(doubleClickCommand(l, false).first, "layer.layerStyle.blendingOptions");
  // Each command the panel builds is one the engine runs (or refuses with its own message).
  for (const PanelCommand& c : {clipCommand(*doc::findLayer(f.doc(), f.top)), *moveCommand({}, f.paint, f.top, "above")})
    EXPECT_TRUE(engine::invoke(f.e, c.first, c.second).ok()) << c.first;
  EXPECT_TRUE(doc::findLayer(f.doc(), f.top)->clipped);
}

TEST(LayersPanelGestures, PassThroughIsOfferedForGroupsOnly) {
  Fixture f;
  auto offersPassThrough = [&](const std::vector<doc::LayerId>& targets) {
    const auto modes = blendModeChoices(f.doc(), targets);
    EXPECT_NE(std::find(modes.begin(), modes.end(), color::BlendMode::Multiply), modes.end());
    return std::find(modes.begin(), modes.end(), color::BlendMode::PassThrough) != modes.end();
  };
  EXPECT_TRUE(offersPassThrough({f.group}));
  EXPECT_FALSE(offersPassThrough({f.paint}));
  EXPECT_FALSE(offersPassThrough({f.group, f.paint}));
  EXPECT_FALSE(offersPassThrough({}));
}

// Paints an opaque red square into the layer's surface of a document copy.
void paintRed(doc::Document& d, doc::LayerId id, raster::Rect r) {
  raster::Surface* s = doc::layerSurface(*doc::findLayer(d, id));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->format().channels(), 4);
  std::vector<float> px(std::size_t(r.area()) * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = 1.f;
    px[i + 3] = 1.f;
  }
  ASSERT_TRUE(s->writeRegion(r, px).ok());
}

const std::uint8_t* at(const ThumbImage& t, int x, int y) { return t.rgba.data() + (std::size_t(y) * t.w + x) * 4; }

TEST(LayerThumbnails, RenderFitsTheCanvasOrTheLayerBounds) {
  engine::Engine e;
  run(e, "file.new", {{"width", 1024}, {"height", 512}, {"background", "transparent"}});
  doc::Document d = e.active()->doc();
  const doc::LayerId id = d.layers.back().id;
  paintRed(d, id, raster::Rect{0, 0, 512, 512});
  const doc::Layer& l = *doc::findLayer(d, id);
  // Whole canvas: 40 × 20, left half red, right half the checkerboard (white and light grey).
  const ThumbImage t = renderThumbnail(d, l, false, 40, false);
  ASSERT_EQ(t.w, 40);
  ASSERT_EQ(t.h, 20);
  EXPECT_EQ(at(t, 5, 10)[0], 255);
  EXPECT_EQ(at(t, 5, 10)[1], 0);
  EXPECT_EQ(at(t, 30, 2)[0], at(t, 30, 2)[1]);  // grey: no red
  EXPECT_TRUE(at(t, 30, 2)[0] == 255 || at(t, 30, 2)[0] == 204);
  // Clipped to the layer's bounds (its two tiles): square and all red.
  const ThumbImage c = renderThumbnail(d, l, false, 40, true);
  ASSERT_EQ(c.w, 40);
  ASSERT_EQ(c.h, 40);
  EXPECT_EQ(at(c, 39, 39)[0], 255);
  EXPECT_EQ(at(c, 39, 39)[2], 0);
  // The mask thumbnail is the mask's grey: revealAll is white, hideAll black.
  run(e, "layer.layerMask.hideAll", {{"layer", id}});
  const doc::Document& masked = e.active()->doc();
  const ThumbImage m = renderThumbnail(masked, *doc::findLayer(masked, id), true, 16, false);
  ASSERT_EQ(m.w, 16);
  EXPECT_EQ(at(m, 3, 3)[0], 0);
  EXPECT_EQ(renderThumbnail(d, l, false, 0, false).w, 0);  // thumbnailSize none
}

// One-pixel black and white columns shrink to their mean grey, not to the colour of whichever
// column a sample hits.
TEST(LayerThumbnails, FineDetailShrinksToItsMean) {
  engine::Engine e;
  run(e, "file.new", {{"width", 512}, {"height", 512}, {"background", "transparent"}});
  doc::Document d = e.active()->doc();
  const doc::LayerId id = d.layers.back().id;
  raster::Surface& s = *doc::layerSurface(*doc::findLayer(d, id));
  std::vector<float> px(512 * 512 * 4, 1.f);
  for (std::size_t i = 0; i < 512 * 512; ++i)
    if (i % 2 == 0) px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = 0.f;
  ASSERT_TRUE(s.writeRegion(raster::Rect{0, 0, 512, 512}, px).ok());
  for (const int size : {16, 40, 64}) {
    const ThumbImage t = renderThumbnail(d, *doc::findLayer(d, id), false, size, false);
    ASSERT_EQ(t.w, size);
    for (int y = 0; y < t.h; y += 5)
      for (int x = 0; x < t.w; x += 3) EXPECT_NEAR(at(t, x, y)[0], 128, 8) << size << " at " << x << "," << y;
  }
  // The mask thumbnail likewise.
  run(e, "layer.layerMask.revealAll", {{"layer", id}});
  d = e.active()->doc();
  doc::LayerMask& m = *doc::findLayer(d, id)->mask;
  std::vector<float> stripes(512 * 512);
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = i % 2 ? 1.f : 0.f;
  ASSERT_TRUE(m.surface.writeRegion(raster::Rect{0, 0, 512, 512}, stripes).ok());
  for (const int size : {16, 64}) {  // 32 and 8 mask pixels under each thumbnail pixel
    const ThumbImage mt = renderThumbnail(d, *doc::findLayer(d, id), true, size, false);
    for (int x = 0; x < mt.w; x += 3) EXPECT_NEAR(at(mt, x, mt.h / 2)[0], 128, 1) << size << " at " << x;
  }
}

TEST(LayerThumbnails, SignatureFollowsTheLayersOwnContent) {
  engine::Engine e;
  run(e, "file.new", {{"width", 300}, {"height", 300}, {"background", "transparent"}});
  const doc::LayerId a = e.active()->doc().layers.back().id;
  const doc::LayerId b = run(e, "layer.new.layer")["layer"].get<doc::LayerId>();
  doc::Document d = e.active()->doc();
  const std::uint64_t sa = thumbnailSignature(*doc::findLayer(d, a), false);
  const std::uint64_t sb = thumbnailSignature(*doc::findLayer(d, b), false);
  paintRed(d, b, raster::Rect{0, 0, 10, 10});
  EXPECT_EQ(thumbnailSignature(*doc::findLayer(d, a), false), sa);
  EXPECT_NE(thumbnailSignature(*doc::findLayer(d, b), false), sb);
  EXPECT_NE(thumbnailSignature(*doc::findLayer(d, b), true), thumbnailSignature(*doc::findLayer(d, b), false));
}

// Adjustment layers show their adjustment applied to a fixed swatch (hues over a grey ramp),
// fill layers a square swatch of their fill; neither shows the canvas.
TEST(LayerThumbnails, AdjustmentAndFillLayersShowWhatTheyDo) {
  doc::Document d;
  d.size = {64, 32};
  doc::Layer adj;
  adj.name = "Invert";
  adj.content = doc::AdjustmentContent{"invert", Json::object()};
  const doc::LayerId inv = doc::insertAt(d, {}, 0, adj);
  doc::Layer fill;
  fill.name = "Fill";
  doc::FillContent fc;
  fc.color = {0.2f, 0.4f, 0.6f};
  fill.content = fc;
  const doc::LayerId fid = doc::insertAt(d, {}, 1, fill);

  // The swatch is square whatever the canvas; clip-to-bounds changes nothing for these kinds.
  for (bool clip : {false, true}) {
    const ThumbImage t = renderThumbnail(d, *doc::findLayer(d, inv), false, 32, clip);
    ASSERT_EQ(t.w, 32);
    ASSERT_EQ(t.h, 32);
    struct Case { int x, y; std::uint8_t r, g, b; };
    // Bottom half: grey 0 … 1 left to right, inverted. Top half: hues from red, inverted.
    for (const Case& c : {Case{0, 24, 255, 255, 255}, Case{31, 24, 0, 0, 0}, Case{0, 4, 0, 255, 255}}) {
      EXPECT_EQ(at(t, c.x, c.y)[0], c.r) << c.x << "," << c.y;
      EXPECT_EQ(at(t, c.x, c.y)[1], c.g) << c.x << "," << c.y;
      EXPECT_EQ(at(t, c.x, c.y)[2], c.b) << c.x << "," << c.y;
    }
    // A third of the way along the hues is green (before inversion): magenta after it.
    const std::uint8_t* g = at(t, 10, 4);
    EXPECT_GT(g[0], 200);
    EXPECT_LT(g[1], 60);
  }
  const ThumbImage f = renderThumbnail(d, *doc::findLayer(d, fid), false, 24, false);
  ASSERT_EQ(f.w, 24);
  ASSERT_EQ(f.h, 24);
  for (int y = 0; y < 24; y += 7)
    for (int x = 0; x < 24; x += 5) {
      EXPECT_EQ(at(f, x, y)[0], 51);
      EXPECT_EQ(at(f, x, y)[1], 102);
      EXPECT_EQ(at(f, x, y)[2], 153);
    }
}

TEST(LayerThumbnails, SignatureFollowsAdjustmentAndFillSettings) {
  doc::Layer a;
  a.content = doc::AdjustmentContent{"posterize", Json{{"levels", 4}}};
  const std::uint64_t sa = thumbnailSignature(a, false);
  std::get<doc::AdjustmentContent>(a.content).params["levels"] = 5;
  EXPECT_NE(thumbnailSignature(a, false), sa);
  doc::Layer f;
  f.content = doc::FillContent{};
  const std::uint64_t sf = thumbnailSignature(f, false);
  std::get<doc::FillContent>(f.content).color.g = 0.5f;
  const std::uint64_t sg = thumbnailSignature(f, false);
  EXPECT_NE(sg, sf);
  std::get<doc::FillContent>(f.content).kind = doc::FillKind::Gradient;
  EXPECT_NE(thumbnailSignature(f, false), sg);
}

// What a drop on another document's tab or canvas runs: the layers copied into that document as
// one step there, in place, at a corner or centred; refusals change nothing anywhere.
TEST(LayerDrop, CopyToDocumentCopiesIntoTheOtherDocumentOnly) {
  engine::Engine e;
  run(e, "file.new", {{"name", "A"}, {"width", 64}, {"height", 32}, {"background", "transparent"}});
  const std::uint64_t a = e.active()->sessionId;
  const doc::LayerId red = run(e, "layer.new.layer", {{"name", "Red"}})["layer"].get<doc::LayerId>();
  run(e, "select.rect", {{"x", 2}, {"y", 3}, {"width", 4}, {"height", 4}});
  run(e, "edit.fill", {{"contents", "color"}, {"color", {255, 0, 0}}});
  run(e, "select.deselect");
  run(e, "file.new", {{"name", "B"}, {"width", 300}, {"height", 200}, {"background", "white"}});
  const std::uint64_t b = e.active()->sessionId;
  run(e, "file.new", {{"name", "G"}, {"width", 16}, {"height", 16}, {"mode", "grayscale"}});
  const std::uint64_t g = e.active()->sessionId;
  const auto state = [&](std::uint64_t id) {
    const engine::OpenDocument* od = e.findDocument(id);
    return std::make_pair(od->revision, doc::countLayers(od->doc().layers));
  };
  const auto beforeA = state(a), beforeB = state(b), beforeG = state(g);
  for (const Json& bad : {Json{{"source", a}, {"layers", {red}}},
                          Json{{"document", 999}, {"source", a}, {"layers", {red}}},
                          Json{{"document", a}, {"source", a}, {"layers", {red}}},
                          Json{{"document", b}, {"source", a}, {"layers", {red}}, {"at", {1}}},
                          Json{{"document", b}, {"source", a}, {"layers", {red}}, {"at", {1, 2}}, {"center", true}},
                          Json{{"document", b}, {"source", a}, {"layers", {12345}}},
                          Json{{"document", g}, {"source", a}, {"layers", {red}}}}) {
    EXPECT_FALSE(engine::invoke(e, "layer.copyToDocument", bad).ok()) << bad;
    EXPECT_EQ(state(a), beforeA);
    EXPECT_EQ(state(b), beforeB);
    EXPECT_EQ(state(g), beforeG);
  }
  auto redAt = [&](std::uint64_t doc, doc::LayerId id, int x, int y) {
    float px[4] = {0, 0, 0, 0};
    doc::layerSurface(*doc::findLayer(e.findDocument(doc)->doc(), id))->readPixel(x, y, px);
    return px[0] > 0.99f && px[1] < 0.01f && px[3] > 0.99f;
  };
  // In place: same pixels, one new layer named as the source, one history step, B active.
  Json r = run(e, "layer.copyToDocument", {{"document", b}, {"source", a}, {"layers", {red}}});
  ASSERT_EQ(r["layers"].size(), 1u);
  const doc::LayerId c1 = r["layers"][0].get<doc::LayerId>();
  EXPECT_EQ(e.active()->sessionId, b);
  EXPECT_EQ(doc::findLayer(e.active()->doc(), c1)->name, "Red");
  EXPECT_TRUE(redAt(b, c1, 2, 3) && redAt(b, c1, 5, 6));
  EXPECT_FALSE(redAt(b, c1, 6, 7));
  EXPECT_EQ(state(a), beforeA);
  EXPECT_EQ(state(b).second, beforeB.second + 1);
  // At a point: the bounds' corner lands there.
  const raster::Rect bounds = doc::layerBounds(*doc::findLayer(e.findDocument(a)->doc(), red));
  r = run(e, "layer.copyToDocument", {{"document", b}, {"source", a}, {"layers", {red}}, {"at", {100, 50}}});
  const doc::LayerId c2 = r["layers"][0].get<doc::LayerId>();
  EXPECT_EQ(r["offset"], Json::array({100 - bounds.x0, 50 - bounds.y0}));
  EXPECT_TRUE(redAt(b, c2, 2 + 100 - bounds.x0, 3 + 50 - bounds.y0));
  EXPECT_FALSE(redAt(b, c2, 2, 3));
  // Centred on the canvas.
  r = run(e, "layer.copyToDocument", {{"document", b}, {"source", a}, {"layers", {red}}, {"center", true}});
  EXPECT_EQ(r["offset"], Json::array({(300 - bounds.x0 - bounds.x1) / 2, (200 - bounds.y0 - bounds.y1) / 2}));
  // Each copy is one step of B; undoing them leaves A as it was.
  for (int i = 0; i < 3; ++i) run(e, "history.undo");
  EXPECT_EQ(state(b).second, beforeB.second);
  EXPECT_EQ(state(a), beforeA);
}

class CountingTextures final : public TextureHost {
 public:
  void* create(int, int, const std::uint8_t*, bool, bool) override { return reinterpret_cast<void*>(++created); }
  void update(void*, int, int, const std::uint8_t*) override { ++updated; }
  void updateRegion(void*, int, int, int, int, const std::uint8_t*) override {}
  void destroy(void*) override { ++destroyed; }
  std::uintptr_t created = 0;
  int updated = 0, destroyed = 0;
};

TEST(LayerThumbnails, CacheRendersOffTheFrameAndOnlyWhenTheLayerChanged) {
  engine::Engine e;
  run(e, "file.new", {{"width", 200}, {"height", 100}});
  CountingTextures host;
  auto cache = std::make_unique<ThumbnailCache>(&host);
  auto* od = e.active();
  const doc::Layer& l = od->doc().layers.back();
  ThumbnailCache::Shown s = cache->request(od->current, od->sessionId, l, false, 24, false);
  EXPECT_TRUE(s.loading);
  EXPECT_EQ(s.texture, nullptr);
  // The worker finishes on its own; the frame only uploads.
  for (int i = 0; i < 2000 && !s.texture; ++i) {
    cache->poll();
    s = cache->request(od->current, od->sessionId, l, false, 24, false);
    if (!s.texture) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(s.texture, nullptr);
  EXPECT_FALSE(s.loading);
  EXPECT_EQ(s.w, 24);
  EXPECT_EQ(s.h, 12);
  EXPECT_EQ(cache->queued(), 0u);
  EXPECT_EQ(host.created, 1u);
  // Another layer's change leaves this entry current; a new size asks for a new render
  // while the old picture stays up.
  run(e, "layer.new.layer");
  const doc::Layer& same = *doc::findLayer(od->doc(), l.id);
  EXPECT_FALSE(cache->request(od->current, od->sessionId, same, false, 24, false).loading);
  const ThumbnailCache::Shown bigger = cache->request(od->current, od->sessionId, same, false, 40, false);
  EXPECT_TRUE(bigger.loading);
  EXPECT_EQ(bigger.texture, s.texture);
  cache.reset();
  EXPECT_EQ(host.destroyed, int(host.created));
}

// --- the shell's tool front door ---------------------------------------------------------------

class ToolFrontDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1200, 800);
    app = std::make_unique<App>(PlatformServices{});
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext();
  }
  void key(const char* text, bool down = true) {
    RawInput in;
    in.keys.push_back({*parseShortcut(text), down});
    app->rawInput(in);
  }
  std::unique_ptr<App> app;
};

TEST_F(ToolFrontDoor, LettersSelectAndPreferencesRemember) {
  auto& prefs = app->state().engine->preferences();
  key("B");
  EXPECT_EQ(app->state().tools.active(), Tool::Brush);
  key("B");  // cycling needs Shift by default
  EXPECT_EQ(app->state().tools.active(), Tool::Brush);
  key("Shift+B");
  EXPECT_EQ(app->state().tools.active(), Tool::Pencil);
  EXPECT_EQ(prefs.get("selectedTool")->get<std::string>(), "pencil");
  ASSERT_TRUE(prefs.set("tools.useShiftKeyForToolSwitch", false).ok());
  key("B");
  EXPECT_EQ(app->state().tools.active(), Tool::MixerBrush);
}

TEST_F(ToolFrontDoor, ResetToolRestoresTheActiveToolsKeysOnly) {
  auto& prefs = app->state().engine->preferences();
  ASSERT_TRUE(app->invoke("tools.select.magicWand").ok());
  ASSERT_TRUE(setToolOption(prefs, Tool::MagicWand, "tolerance", 9).ok());
  ASSERT_TRUE(setToolOption(prefs, Tool::PaintBucket, "tolerance", 9).ok());
  auto r = app->invoke("tool.reset");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["reset"], Json({"tolerance", "anti_alias", "contiguous"}));
  EXPECT_EQ(toolOption(prefs, Tool::MagicWand, "tolerance"), 32);
  EXPECT_EQ(toolOption(prefs, Tool::PaintBucket, "tolerance"), 9);
  // Reset All Tools asks first; the confirmed command resets every tool.
  EXPECT_EQ((*app->invoke("tool.resetAll"))["confirming"], true);
  EXPECT_EQ(toolOption(prefs, Tool::PaintBucket, "tolerance"), 9);
  ASSERT_TRUE(app->invoke("tool.resetAll", {{"confirmed", true}}).ok());
  EXPECT_EQ(toolOption(prefs, Tool::PaintBucket, "tolerance"), 32);
}

TEST_F(ToolFrontDoor, SpringLoadedToolsHoldAndReturn) {
  ASSERT_TRUE(app->invoke("tools.select.brush").ok());
  key("Space");
  EXPECT_EQ(app->state().temporaryTool, Tool::Hand);
  key("Space", false);
  EXPECT_FALSE(app->state().temporaryTool.has_value());
  key("`");
  EXPECT_EQ(app->state().temporaryTool, Tool::Eraser);
  key("`", false);
  key("Alt+Space");
  EXPECT_EQ(app->state().temporaryTool, Tool::Zoom);
  EXPECT_TRUE(app->state().temporaryStack.top()->zoomOut);
  key("Space", false);
  EXPECT_FALSE(app->state().temporaryTool.has_value());
  EXPECT_EQ(app->state().tools.active(), Tool::Brush);
  // The erase key does nothing to a tool that is not a Brush or Pencil.
  ASSERT_TRUE(app->invoke("tools.select.move").ok());
  key("`");
  EXPECT_FALSE(app->state().temporaryTool.has_value());
  key("`", false);
}

TEST_F(ToolFrontDoor, ToolStateSurvivesARestart) {
  ASSERT_TRUE(app->invoke("tools.select.gradient").ok());
  ASSERT_TRUE(setToolOption(app->state().engine->preferences(), Tool::Gradient, "gradient_style", "diamond").ok());
  const std::string stored = app->state().engine->preferences().serialize();
  app.reset();
  app = std::make_unique<App>(PlatformServices{});
  EXPECT_EQ(app->state().tools.active(), Tool::Move);
  app->loadPreferences(stored);
  EXPECT_EQ(app->state().tools.active(), Tool::Gradient);
  EXPECT_EQ(toolOption(app->state().engine->preferences(), Tool::Gradient, "gradient_style"), "diamond");
}

}  // namespace

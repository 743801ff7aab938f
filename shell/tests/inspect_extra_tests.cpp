// ui.inspect's stroke trace and histogram sections, and ui.focus moving keyboard focus into a
// dialog field so that ui.type lands there.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include "../src/inspect_extra.hpp"
#include "tintwerk/shell/app.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

// frame(stroking, sample, label) returns a line only on the first non-stroking frame after
// stroking frames. Idle frames and the frames during a stroke return nothing.
TEST(StrokeTrace, CollectsWhileStrokingAndSummarisesOnceAtTheEnd) {
  StrokeTrace t;
  EXPECT_FALSE(t.frame(false, {}, "Brush"));
  for (double iv : {10.0, 20.0, 30.0}) {
    StrokeSample s;
    s.interval = iv;
    s.moves = 1;
    // Stroke times 1, 2 and 3 ms, so their mean is 2 and their 95th percentile and maximum are
    // both 3.
    s.stroke = iv / 10;
    EXPECT_FALSE(t.frame(true, s, "Brush"));
  }
  EXPECT_TRUE(t.active());
  ASSERT_EQ(t.samples().size(), 3u);
  // The label passed when the stroke ends is ignored.
  const auto line = t.frame(false, {}, "Pencil");
  ASSERT_TRUE(line);
  // The label is the one the stroke began with; means 20 and 2, 95th percentile the largest.
  EXPECT_EQ(*line,
            "stroke trace Brush: 3 frames; interval mean 20.0 p95 30.0 max 30.0 ms; moves/frame mean 1.0 p95 1.0 "
            "max 1.0; stroke mean 2.0 p95 3.0 max 3.0 ms; canvas mean 0.0 p95 0.0 max 0.0 ms; ui mean 0.0 p95 "
            "0.0 max 0.0 ms; wait mean 0.0 p95 0.0 max 0.0 ms");
  EXPECT_EQ(t.lastSummary(), *line);
  EXPECT_FALSE(t.frame(false, {}, "Brush"));  // one line per stroke
  EXPECT_EQ(t.samples().size(), 3u);          // the finished stroke stays readable
  // A new stroke discards the finished samples, starts again from its own first sample and takes
  // the label it began with.
  EXPECT_TRUE(!t.frame(true, {}, "Eraser") && t.samples().size() == 1u && t.label() == "Eraser");
}

TEST(Histogram, LuminosityStatisticsAndRanges) {
  // Black, white, pure red (0.30 × 255 = 76.5 → 77) and one transparent pixel that is not counted.
  const float px[] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0.5f, 0.5f, 0.5f, 0};
  const HistogramStats h = luminosityHistogram(px, 4);
  EXPECT_EQ(h.pixels, 3u);
  EXPECT_EQ(h.bins[0], 1u);
  EXPECT_EQ(h.bins[77], 1u);
  EXPECT_EQ(h.bins[255], 1u);
  EXPECT_EQ(h.bins[128], 0u);
  // The counted levels are 0, 77 and 255. The mean is 332/3 ≈ 110.67, the standard deviation is
  // over n rather than n−1 (sqrt(34212.67/3) ≈ 106.79), and the middle value is 77.
  EXPECT_NEAR(h.mean, 332.0 / 3.0, 1e-9);
  EXPECT_NEAR(h.stdDev, 106.79055, 1e-4);
  EXPECT_EQ(h.median, 77);

  // The level is a bare number when the range covers a single level. The percentile is the share
  // of counted pixels at or below the range's top: [0,77] gives 2/3, [255,255] gives 3/3, and
  // [1,76] counts no pixel but still gives 1/3 from the black one.
  struct Case { Json range, level, count; double percentile; };
  for (const Case& c : {Case{Json::array({0, 77}), Json::array({0, 77}), 2, 200.0 / 3.0},
                        Case{Json::array({255, 255}), 255, 1, 100.0},
                        Case{Json::array({1, 76}), Json::array({1, 76}), 0, 100.0 / 3.0}}) {
    const Json j = histogramJson(h, c.range, 2, 3, true);
    EXPECT_EQ(j["range"], c.range);
    EXPECT_EQ(j["stats"]["level"], c.level) << c.range;
    EXPECT_EQ(j["stats"]["count"], c.count) << c.range;
    EXPECT_NEAR(j["stats"]["percentile"].get<double>(), c.percentile, 1e-9) << c.range;
  }
  const Json j = histogramJson(h, Json(), 2, 3, true);
  EXPECT_TRUE(j["stats"]["level"].is_null() && j["stats"]["count"].is_null() && j["stats"]["percentile"].is_null());
  // One of the three pixels sits at level 0 and one at level 255, so each clipped share is 33.3%.
  EXPECT_NEAR(j["stats"]["clipped"]["shadows"].get<double>(), 100.0 / 3.0, 1e-9);
  EXPECT_NEAR(j["stats"]["clipped"]["highlights"].get<double>(), 100.0 / 3.0, 1e-9);
  EXPECT_EQ(j["preview"], true);  // level 2 is an estimate from the cache
  EXPECT_EQ(j["channel"], "luminosity");
  EXPECT_TRUE(histogramJson(std::nullopt, Json(), 1, 1, false)["stats"].is_null());
  // No counted pixels: no division by zero.
  const HistogramStats none = luminosityHistogram(px + 12, 1);
  EXPECT_EQ(none.pixels, 0u);
  EXPECT_EQ(histogramJson(none, Json::array({0, 255}), 1, 1, true)["stats"]["percentile"], 0.0);
}

TEST(Histogram, CacheLevels) {
  // Worked cases: 6000x4000 keeps level 6 (4000/32 = 125 samples on the short side, while 4000/64
  // = 62.5 falls below 64). It uses level 4, because 750x500 is the first size at or under a
  // megapixel. A side of 1 stays at level 1, and a 100000 square stops at level 8, where 781
  // samples a side is about 0.61 MP.
  struct Case { std::uint32_t w, h; int max, used; };
  // Level n samples every 2^(n-1)th pixel: kept while the shorter side has 64 samples, used from
  // the first level with at most a megapixel.
  for (const Case& c : {Case{100, 100, 1, 1}, Case{1000, 800, 4, 1}, Case{6000, 4000, 6, 4},
                        Case{1, 100000, 1, 1}, Case{100000, 100000, 8, 8}}) {
    EXPECT_EQ(maxHistogramCacheLevel(c.w, c.h), c.max) << c.w << "x" << c.h;
    EXPECT_EQ(histogramCacheLevel(c.w, c.h), c.used) << c.w << "x" << c.h;
  }
}

class Channel final : public ControlChannel {
 public:
  std::vector<std::pair<std::uint64_t, std::string>> poll() override { return {}; }
  // Every reply line is parsed and kept, so tests can read answers that arrive during later
  // frames.
  void reply(std::uint64_t, const std::string& line) override { out.push_back(Json::parse(line)); }
  std::vector<Json> out;
};

class InspectApp : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1200, 800);
    PlatformServices p;
    p.control = &channel;
    app = std::make_unique<App>(std::move(p));
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext();
  }
  void frame() {
    // Each frame advances the clock by 16 ms, which is why recorded intervals are expected to be
    // at least 15.9.
    test_support::runFrame(*app, now += 0.016);
  }
  Json ask(Json req) {
    auto r = app->handleRequest(req, 1);
    return r ? *r : Json();
  }
  // Runs a command through the engine.execute request rather than the menu.
  Json exec(const std::string& command, Json params = Json::object()) {
    return ask({{"request", "engine.execute"}, {"command", command}, {"params", std::move(params)}});
  }
  Channel channel;
  std::unique_ptr<App> app;
  double now = 0;
};

TEST_F(InspectApp, HistogramFollowsTheDocumentAndTheRange) {
  ask({{"request", "ui.set"}, {"histogramPanel", true}});
  EXPECT_TRUE(app->inspect()["histogram"]["stats"].is_null());  // no document
  exec("file.new", {{"width", 8}, {"height", 4}, {"background", "white"}});
  Json h = app->inspect()["histogram"];
  EXPECT_EQ(h["cacheLevel"], 1);
  // A white 8x4 canvas gives 32 pixels, all at level 255, so every pixel is clipped in the
  // highlights.
  EXPECT_EQ(h["stats"]["pixels"], 32);
  EXPECT_EQ(h["stats"]["mean"], 255.0);
  EXPECT_EQ(h["stats"]["median"], 255);
  EXPECT_EQ(h["stats"]["clipped"]["highlights"], 100.0);
  // Half the canvas filled black: a new revision, new statistics.
  exec("select.rect", {{"x", 0}, {"y", 0}, {"width", 4}, {"height", 4}});
  exec("edit.fill", {{"contents", "black"}});
  ask({{"request", "ui.set"}, {"histogramRange", Json::array({0, 10})}});
  h = app->inspect()["histogram"];
  // After the fill, 16 pixels are black and 16 white. The mean is 127.5, and the range [0,10]
  // holds the 16 black pixels, which make up 50%.
  EXPECT_EQ(h["stats"]["mean"], 127.5);
  EXPECT_EQ(h["stats"]["count"], 16);
  EXPECT_EQ(h["stats"]["percentile"], 50.0);
  EXPECT_EQ(h["range"], Json::array({0, 10}));
  // The top of the range, 300, is outside 0..255, so the whole setting is rejected.
  EXPECT_EQ(ask({{"request", "ui.set"}, {"histogramRange", Json::array({10, 300})}})["error"],
            "histogramRange must be [from, to] levels 0..255, or null");
  ask({{"request", "ui.set"}, {"histogramPanel", false}});
  EXPECT_TRUE(app->inspect()["histogram"]["stats"].is_null());
}

TEST_F(InspectApp, StrokeTraceRecordsTheFramesOfABrushStroke) {
  EXPECT_EQ(ask({{"request", "ui.set"}, {"strokeTrace", "loud"}})["error"],
            "strokeTrace must be true, false, \"stderr\" or \"off\"");
  exec("file.new", {{"width", 200}, {"height", 200}, {"background", "white"}});
  ask({{"request", "ui.set"}, {"tool", "brush"}});
  for (int i = 0; i < 3; ++i) frame();
  Json st = app->inspect()["strokeTrace"];
  EXPECT_EQ(st["enabled"], false);
  EXPECT_EQ(st["frames"], Json::array());
  EXPECT_EQ(ask({{"request", "ui.set"}, {"strokeTrace", "stderr"}})["result"]["strokeTrace"], "stderr");
  const Json area = app->inspect()["canvasArea"];
  // canvasArea is read as [x0, y0, x1, y1], and the stroke starts at its centre.
  const double cx = (area[0].get<double>() + area[2].get<double>()) / 2;
  const double cy = (area[1].get<double>() + area[3].get<double>()) / 2;
  Json events = Json::array({{{"x", cx}, {"y", cy}, {"state", "move"}}, {{"x", cx}, {"y", cy}, {"state", "press"}}});
  // Six drag steps, 5 points apart, then a release 30 points to the right of the press.
  for (int i = 1; i <= 6; ++i) events.push_back({{"x", cx + 5 * i}, {"y", cy}, {"state", "drag"}});
  events.push_back({{"x", cx + 30}, {"y", cy}, {"state", "release"}});
  EXPECT_FALSE(app->handleRequest({{"request", "ui.pointer"}, {"events", events}, {"id", 7}}, 1).has_value());
  for (int i = 0; i < 14; ++i) frame();
  st = app->inspect()["strokeTrace"];
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(st["active"], false);
  EXPECT_EQ(st["label"], "Brush");
  // The press frame and the six drag frames, each with the pointer moving.
  ASSERT_GE(st["frames"].size(), 6u) << st.dump();
  // Between 6 and 8 frames are recorded, which allows for a frame either side of the press and
  // drag frames.
  ASSERT_LE(st["frames"].size(), 8u) << st.dump();
  int moved = 0;
  for (const Json& f : st["frames"]) {
    for (const char* k : {"interval", "moves", "stroke", "canvas", "ui", "wait"}) EXPECT_TRUE(f[k].is_number()) << k;
    EXPECT_GE(f["interval"].get<double>(), 15.9);  // frames 16 ms apart
    moved += f["moves"].get<int>();
  }
  EXPECT_GE(moved, 6);
  EXPECT_EQ(st["summary"].get<std::string>().rfind("stroke trace Brush: ", 0), 0u) << st["summary"];
  // Switched off: the next stroke is not traced.
  ask({{"request", "ui.set"}, {"strokeTrace", false}});
  EXPECT_FALSE(app->handleRequest({{"request", "ui.pointer"}, {"events", events}, {"id", 8}}, 1).has_value());
  for (int i = 0; i < 14; ++i) frame();
  // While tracing is off, the previous stroke's frames stay as they were and no new ones are
  // added.
  EXPECT_EQ(app->inspect()["strokeTrace"]["frames"].size(), st["frames"].size());
}

TEST_F(InspectApp, FocusMovesKeyboardFocusIntoADialogField) {
  ASSERT_TRUE(ask({{"request", "ui.dialog.open"}, {"kind", "newDocument"}}).contains("result"));
  frame();
  // A field the open dialog lacks is refused by name.
  EXPECT_EQ(ask({{"request", "ui.focus"}, {"focus", "dialog.nope"}})["error"], "the open dialog has no field `nope`");
  EXPECT_EQ(ask({{"request", "ui.focus"}, {"focus", "dialog.name"}})["result"]["focus"], "dialog.name");
  frame();
  frame();
  frame();
  // The focus request is used up within a few frames, after which the field holds keyboard input.
  EXPECT_TRUE(app->state().focusRequest.empty()) << app->state().focusRequest;
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);  // the field is active: text input goes to it
  EXPECT_FALSE(app->handleRequest({{"request", "ui.type"}, {"text", "Typed"}, {"id", 3}}, 1).has_value());
  for (int i = 0; i < 3; ++i) frame();
  // The reply to ui.type comes through the channel after the queued text has been delivered, not
  // as the request's return value.
  ASSERT_FALSE(channel.out.empty());
  EXPECT_TRUE(channel.out.back().contains("result")) << channel.out.back();
  const Json dialogs = app->inspect()["dialogs"];
  ASSERT_EQ(dialogs.size(), 1u);
  // Focus from code selects the field's text, as tabbing into it would: typing replaces it.
  EXPECT_EQ(dialogs[0]["fields"]["name"], "Typed");
  // Another field takes the focus; typing goes there and leaves the name alone.
  ask({{"request", "ui.focus"}, {"focus", "dialog.width"}});
  frame();
  frame();
  EXPECT_FALSE(app->handleRequest({{"request", "ui.type"}, {"text", "77"}, {"id", 4}}, 1).has_value());
  for (int i = 0; i < 3; ++i) frame();
  const Json after = app->inspect()["dialogs"][0]["fields"];
  // The typed "77" reaches the width field and is reported back as a number.
  EXPECT_EQ(after["width"], 77);
  EXPECT_EQ(after["name"], "Typed");
}

}  // namespace

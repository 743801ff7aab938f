// The shell's automation and front-door behaviour, driven without a window: a toolkit context
// with a built font atlas stands in for the platform.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include "tintwerk/shell/app.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

class Replies final : public ControlChannel {
 public:
  // Hands over every queued incoming line and leaves the queue empty, so each request a test
  // pushes into `in` is read exactly once.
  std::vector<std::pair<std::uint64_t, std::string>> poll() override {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    out.swap(in);
    return out;
  }
  // Each outgoing line is parsed back into JSON, so tests can compare deferred replies as objects
  // once a frame has sent them.
  void reply(std::uint64_t, const std::string& line) override { out.push_back(Json::parse(line)); }
  std::vector<std::pair<std::uint64_t, std::string>> in;
  std::vector<Json> out;
};

class AppTest : public ::testing::Test {
 protected:
  // Each test gets a fresh 1200 × 800 toolkit context and an App wired to this channel, with no
  // document open.
  void SetUp() override {
    test_support::startToolkit(1200, 800);
    PlatformServices p;
    p.control = &channel;
    // The fake capture always yields the three bytes 1, 2, 3, which is why every screenshot reply
    // below carries the Base64 text "AQID".
    p.capturePng = []() -> Expected<std::vector<std::uint8_t>> { return std::vector<std::uint8_t>{1, 2, 3}; };
    app = std::make_unique<App>(std::move(p));
  }
  void TearDown() override {
    // The App is released first, while the toolkit context it ran in still exists.
    app.reset();
    ImGui::DestroyContext();
  }
  // One whole frame: raw input, logic, interface, paint.
  void frame() {
    // Each frame advances the clock by 0.016 s, so time moves forward by the same step on every
    // call.
    test_support::runFrame(*app, now += 0.016);
  }
  Json ask(const Json& req) {
    // An empty answer means the reply is deferred to a later frame. `ask` expects an immediate
    // answer, fails the test otherwise, and returns null JSON.
    auto r = app->handleRequest(req, 1);
    EXPECT_TRUE(r.has_value()) << req.dump();
    return r ? *r : Json();
  }
  void newDocument(int w = 400, int h = 300) {
    ASSERT_TRUE(ask({{"request", "engine.execute"}, {"command", "file.new"},
                     {"params", {{"width", w}, {"height", h}}}})
                    .contains("result"));
  }

  Replies channel;
  std::unique_ptr<App> app;
  double now = 0;
};

// Shape checks run before the document check: {1, 2} is well formed and so reaches "no document
// open", while 5, {1, "a"}, three numbers or 1e300 are refused for their form first.
TEST_F(AppTest, UiSetValidatesItsValues) {
  struct Case {
    Json set;
    const char* error;
  } noDoc[] = {
      {{{"center", {1, 2}}}, "no document open"},
      {{{"center", 5}}, "center must be [x, y]"},
      {{{"center", {1, "a"}}}, "center must be [x, y] of two numbers"},
      {{{"center", {1, 2, 3}}}, "center must be exactly [x, y]"},
      {{{"center", {1e300, 2}}}, "center must be finite numbers within f32 range"},
      {{{"strokeTrace", "loud"}}, "strokeTrace must be true, false, \"stderr\" or \"off\""},
      {{{"zoom", 2}}, "no document open"},
      {{{"tool", "teleport"}}, "unknown tool `teleport`"},
      {{{"bogus", 1}}, "unknown interface state `bogus`"},
  };
  // Each case supplies only the key to set; the request name is added here.
  for (const Case& c : noDoc) {
    Json req = c.set;
    req["request"] = "ui.set";
    EXPECT_EQ(ask(req), Json({{"error", c.error}})) << req.dump();
  }
  newDocument(4000, 3000);
  frame();
  // Several keys set in one request are all applied, as the view and tool read back below show.
  EXPECT_TRUE(ask({{"request", "ui.set"}, {"center", {10, 20}}, {"rotation", 90}, {"tool", "zoom"}})
                  .contains("result"));
  const Json view = app->inspect()["documents"][0]["view"];
  EXPECT_EQ(view["center"], Json({10.0, 20.0}));
  EXPECT_EQ(view["rotation"], 90.0);
  EXPECT_EQ(app->inspect()["tool"], "Zoom");
  // Zoom is clamped to the document's limits.
  ask({{"request", "ui.set"}, {"zoom", 1e-6}});
  // Asking for 1e-6 on a 4000 × 3000 document gives the lower limit 2 / 3000, compared at float
  // precision.
  EXPECT_DOUBLE_EQ(app->inspect()["documents"][0]["view"]["zoom"].get<double>(), float(2.0 / 3000.0));
}

TEST_F(AppTest, OpenNeedsReadAuthority) {
  EXPECT_EQ(ask({{"request", "app.open"}}), Json({{"error", "missing `path`"}}));
  EXPECT_EQ(ask({{"request", "app.open"}, {"path", "/etc/passwd"}}),
            Json({{"error", "automation read authority is not configured"}}));
}

TEST_F(AppTest, ScreenshotsWaitForThePaintAndAreLimitedToFour) {
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(app->handleRequest({{"request", "ui.screenshot"}, {"id", i}}, 1).has_value());
  // A fifth request is refused at once because four are already pending.
  EXPECT_EQ(ask({{"request", "ui.screenshot"}}), Json({{"error", "too many screenshots pending (at most 4)"}}));
  EXPECT_TRUE(channel.out.empty());
  frame();
  // One frame answers all four, in the order asked, each echoing its request `id`.
  ASSERT_EQ(channel.out.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(channel.out[std::size_t(i)]["id"], i);
    EXPECT_EQ(channel.out[std::size_t(i)]["result"]["data"], "AQID");  // Base64 of 1, 2, 3
  }
}

TEST_F(AppTest, InputIsDeliveredInOrderAndRefusedWhenTheDocumentChanged) {
  newDocument();
  frame();
  // Two keys queued in order: V then H; the last one decides the tool.
  EXPECT_FALSE(app->handleRequest({{"request", "ui.key"}, {"key", "v"}, {"id", "a"}}, 1).has_value());
  EXPECT_FALSE(app->handleRequest({{"request", "ui.key"}, {"key", "h"}, {"id", "b"}}, 1).has_value());
  frame();
  frame();
  ASSERT_EQ(channel.out.size(), 2u);
  EXPECT_EQ(channel.out[0]["id"], "a");
  EXPECT_EQ(channel.out[1]["id"], "b");
  // Both keys were applied in order, so H, applied last, leaves the Hand tool active.
  EXPECT_EQ(app->inspect()["tool"], "Hand");
  // Input queued for one document and delivered after another became active is refused.
  channel.out.clear();
  EXPECT_FALSE(app->handleRequest({{"request", "ui.click"}, {"x", 5}, {"y", 5}, {"id", 7}}, 1).has_value());
  newDocument();
  // A new document becomes active before the queued click is delivered, so the click is answered
  // with a refusal instead of being applied.
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_EQ(channel.out.size(), 1u);
  EXPECT_EQ(channel.out[0], Json({{"error", "the active document or focus changed while the input was queued"}, {"id", 7}}));
  EXPECT_EQ(ask({{"request", "ui.key"}}), Json({{"error", "missing `key`"}}));
  EXPECT_EQ(ask({{"request", "ui.pointer"}, {"events", 3}}), Json({{"error", "events must be an array"}}));
}

TEST_F(AppTest, ShortcutsAndMenusGoThroughTheFrontDoor) {
  // Without a document the two commands refuse with their own texts, and `invoke` gives the same
  // refusal as the menu.
  EXPECT_EQ(ask({{"request", "ui.menu.invoke"}, {"command", "view.zoomIn"}})["error"], "no document");
  EXPECT_EQ(ask({{"request", "ui.menu.invoke"}, {"command", "layer.new.layer"}})["error"], "no document open");
  EXPECT_EQ(app->invoke("view.zoomIn").error().display(), "no document");
  newDocument(4000, 3000);
  frame();
  EXPECT_TRUE(ask({{"request", "ui.menu.invoke"}, {"command", "view.actualPixels"}}).contains("result"));
  EXPECT_DOUBLE_EQ(app->inspect()["documents"][0]["view"]["zoom"].get<double>(), 1.0);
  // Cmd+- is Ctrl+- on Linux: one step out of 100 %.
  EXPECT_FALSE(app->handleRequest({{"request", "ui.key"}, {"key", "Ctrl+-"}}, 1).has_value());
  frame();
  EXPECT_NEAR(app->inspect()["documents"][0]["view"]["zoom"].get<double>(), 2.0 / 3.0, 1e-6);
  // The window title follows the active document and its modified mark.
  frame();
  EXPECT_EQ(app->state().title, "Untitled-1 \u2014 Korvel Tintwerk");
  ask({{"request", "engine.execute"}, {"command", "layer.new.layer"}});
  frame();
  // A new layer marks the document modified, and the title gains a leading asterisk on the
  // following frame.
  EXPECT_EQ(app->state().title, "*Untitled-1 \u2014 Korvel Tintwerk");
}

TEST_F(AppTest, ThemeSwitchesAndPersistsInThePreferences) {
  EXPECT_TRUE(ask({{"request", "ui.set"}, {"theme", "proLight"}}).contains("result"));
  EXPECT_EQ(app->inspect()["theme"], "proLight");
  // The theme set through `ui.set` is also written to the `interface.theme` preference.
  EXPECT_EQ(app->state().engine->preferences().get("interface.theme")->get<std::string>(), "proLight");
  // The menu command switches back, and only the chosen theme reports as checked.
  EXPECT_TRUE(app->invoke("window.theme.pro").ok());
  EXPECT_TRUE(app->checked("window.theme.pro"));
  EXPECT_FALSE(app->checked("window.theme.proLight"));
}

}  // namespace

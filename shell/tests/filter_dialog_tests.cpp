// The Filter menu in the editor: dialogs with live preview, disabled items that say why, and
// Fade, driven through whole frames.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/app.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

class FilterReplies final : public ControlChannel {
 public:
  std::vector<std::pair<std::uint64_t, std::string>> poll() override { return {}; }
  void reply(std::uint64_t, const std::string&) override {}
};

class FilterDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1200, 900);
    PlatformServices p;
    p.control = &channel;
    app = std::make_unique<App>(std::move(p));
    ASSERT_TRUE(app->invoke("file.new", Json{{"width", 64}, {"height", 48}, {"background", "white"}}));
    layer = (*app->invoke("layer.new.layer", Json{{"name", "Dots"}}))["layer"].get<std::uint64_t>();
    ASSERT_TRUE(app->invoke("select.rect", Json{{"x", 20}, {"y", 10}, {"width", 8}, {"height", 8}}));
    ASSERT_TRUE(app->invoke("edit.fill", Json{{"contents", "color"}, {"color", {0, 0, 255}}}));
    ASSERT_TRUE(app->invoke("select.deselect"));
    frames(3);
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) test_support::runFrame(*app, now += 0.016);
  }
  Json request(const Json& req) {
    auto r = app->handleRequest(req, 1);
    return r ? *r : Json();
  }
  engine::OpenDocument& od() { return *app->state().engine->active(); }
  const raster::Surface& pixels() { return *doc::layerSurface(*doc::findLayer(od().doc(), layer)); }
  const Json* menuItem(const Json& items, const std::string& id) {
    for (const Json& m : items) {
      if (m.contains("command") && m["command"] == id) return &m;
      if (m.contains("items"))
        if (const Json* f = menuItem(m["items"], id)) return f;
    }
    return nullptr;
  }

  FilterReplies channel;
  std::unique_ptr<App> app;
  std::uint64_t layer = 0;
  double now = 0;
};

}  // namespace

// From the menu, Gaussian Blur opens its dialog; the preview shows the blur without a history
// state, Cancel puts the pixels back, OK commits one state.
TEST_F(FilterDialogTest, PreviewCancelAndOk) {
  const raster::Surface before = pixels();
  const std::size_t rows = od().history.rowCount();
  Json r = request({{"request", "ui.menu.invoke"}, {"command", "filter.blur.gaussianBlur"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  frames(2);
  Json inspect = request({{"request", "ui.inspect"}})["result"]["filters"];
  ASSERT_EQ(inspect["dialog"]["command"], "filter.blur.gaussianBlur");
  EXPECT_EQ(inspect["dialog"]["params"]["radius"], 1.0);
  EXPECT_TRUE(inspect["controls"].contains("field.radius"));
  r = request({{"request", "ui.filterDialog"}, {"params", {{"radius", 3}}}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  EXPECT_FALSE(pixels().samePixels(before));
  EXPECT_EQ(od().history.rowCount(), rows);
  // Other commands wait while the dialog is open.
  EXPECT_FALSE(app->invoke("edit.undo"));
  request({{"request", "ui.filterDialog"}, {"action", "cancel"}});
  EXPECT_TRUE(pixels().samePixels(before));
  EXPECT_EQ(od().history.rowCount(), rows);
  // Reopened, the dialog remembers nothing from a cancelled run but its values stay editable.
  request({{"request", "ui.menu.invoke"}, {"command", "filter.blur.gaussianBlur"}});
  frames(2);
  r = request({{"request", "ui.filterDialog"}, {"params", {{"radius", 2}}}, {"action", "ok"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  EXPECT_EQ(od().history.rowCount(), rows + 1);
  EXPECT_EQ(od().history.rowNames().back(), "Gaussian Blur");
  EXPECT_EQ(app->state().engine->lastFilter->params, Json({{"radius", 2}}));
  EXPECT_EQ(request({{"request", "ui.filterDialog"}, {"params", {{"sigma", 1}}}})["error"], "no filter dialog is open");
}

// Filters this build lacks are disabled with their reason; Last Filter says why until a filter ran.
TEST_F(FilterDialogTest, DisabledItemsSayWhy) {
  const Json menus = request({{"request", "ui.menu.list"}})["result"]["menus"];
  const Json* twirl = menuItem(menus, "filter.distort.twirl");
  ASSERT_TRUE(twirl);
  EXPECT_FALSE((*twirl)["enabled"].get<bool>());
  EXPECT_EQ((*twirl)["reason"], "Twirl is not available yet");
  const Json* last = menuItem(menus, "filter.lastFilter");
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["reason"], "no filter applied yet");
  // Cmd+Alt+F, shown with this platform's name for Cmd.
  const std::string keys = (*last)["shortcut"].get<std::string>();
  EXPECT_EQ(keys.substr(keys.size() - 6), "+Alt+F") << keys;
  const Json* gauss = menuItem(menus, "filter.blur.gaussianBlur");
  ASSERT_TRUE(gauss);
  EXPECT_TRUE((*gauss)["enabled"].get<bool>());
  EXPECT_FALSE(gauss->contains("reason"));
  Json r = request({{"request", "ui.menu.invoke"}, {"command", "filter.distort.twirl"}});
  EXPECT_EQ(r["error"], "Twirl is not available yet");
}

// A fixed-parameter filter runs at once; Fade from the menu asks for its opacity.
TEST_F(FilterDialogTest, FixedFiltersRunAndFadeAsks) {
  const raster::Surface before = pixels();
  request({{"request", "ui.menu.invoke"}, {"command", "filter.blur.blurMore"}});
  EXPECT_EQ(od().history.rowNames().back(), "Blur More");
  Json r = request({{"request", "ui.menu.invoke"}, {"command", "edit.fade"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  ASSERT_TRUE(r["result"].contains("dialog"));
  const std::string dialog = r["result"]["dialog"].get<std::string>();
  request({{"request", "ui.dialog.set"}, {"dialog", dialog}, {"fields", {{"opacity", 0}}}});
  r = request({{"request", "ui.dialog.confirm"}, {"dialog", dialog}});
  EXPECT_TRUE(pixels().samePixels(before)) << r.dump();
}

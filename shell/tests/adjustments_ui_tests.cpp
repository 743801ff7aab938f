// The Adjustments and Properties panels and the adjustment dialogs, driven through whole
// frames with synthetic pointer input at the positions the editor reports for its controls.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/adjustments.hpp"
#include "tintwerk/shell/app.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;
namespace adj = tintwerk::compose::adjust;

namespace {

class Replies final : public ControlChannel {
 public:
  std::vector<std::pair<std::uint64_t, std::string>> poll() override { return {}; }
  void reply(std::uint64_t, const std::string& line) override { out.push_back(Json::parse(line)); }
  std::vector<Json> out;
};

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1200, 900);
    PlatformServices p;
    p.control = &channel;
    app = std::make_unique<App>(std::move(p));
    ASSERT_TRUE(run("file.new", Json{{"width", 64}, {"height", 32}, {"background", "white"}}));
    frames(3);
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      test_support::runFrame(*app, now += 0.016);
    }
  }
  // Delivers queued input, then settles.
  void settle() {
    for (int i = 0; i < 200 && !app->state().synthetic.empty(); ++i) frames(1);
    frames(3);
  }
  engine::CommandResult run(const std::string& id, const Json& p = Json::object()) { return app->invoke(id, p); }
  Json adjustments() {
    auto r = app->handleRequest(Json{{"request", "ui.inspect"}}, 1);
    return r ? (*r)["result"]["adjustments"] : Json();
  }
  std::array<double, 4> control(const std::string& name) {
    const Json c = adjustments()["controls"];
    EXPECT_TRUE(c.contains(name)) << name << " in " << c.dump();
    if (!c.contains(name)) return {0, 0, 0, 0};
    return {c[name][0].get<double>(), c[name][1].get<double>(), c[name][2].get<double>(), c[name][3].get<double>()};
  }
  void click(const std::string& name) {
    const auto r = control(name);
    (void)app->handleRequest(Json{{"request", "ui.click"}, {"x", (r[0] + r[2]) / 2}, {"y", (r[1] + r[3]) / 2}}, 1);
    settle();
  }
  // Press at (x, y), move by (dx, dy) in steps, release.
  void drag(double x, double y, double dx, double dy, int steps = 6) {
    Json ev = Json::array({Json{{"x", x}, {"y", y}, {"state", "move"}}, Json{{"x", x}, {"y", y}, {"state", "press"}}});
    for (int k = 1; k <= steps; ++k)
      ev.push_back({{"x", x + dx * k / steps}, {"y", y + dy * k / steps}, {"state", "drag"}});
    ev.push_back({{"x", x + dx}, {"y", y + dy}, {"state", "release"}});
    (void)app->handleRequest(Json{{"request", "ui.pointer"}, {"events", ev}}, 1);
    settle();
  }
  engine::OpenDocument& od() { return *app->state().engine->active(); }
  const doc::Layer* activeLayer() { return doc::findLayer(od().doc(), *od().selection.active); }
  adj::Adjustment stored() {
    return *adj::fromContent(std::get<doc::AdjustmentContent>(activeLayer()->content));
  }

  Replies channel;
  std::unique_ptr<App> app;
  double now = 0;
};

}  // namespace

// The panel's Levels button makes a Levels layer above the active one and brings Properties
// forward with the layer's controls.
TEST_F(PanelTest, AdjustmentsButtonMakesLayerAndShowsProperties) {
  const std::uint64_t below = *od().selection.active;
  click("tab.Adjustments");
  const std::size_t rows = od().history.rowCount();
  click("adjustments.levels");
  ASSERT_EQ(od().history.rowCount(), rows + 1);
  const doc::Layer* l = activeLayer();
  ASSERT_NE(l->id, below);
  const auto* content = std::get_if<doc::AdjustmentContent>(&l->content);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->kind, "levels");
  EXPECT_EQ(adjustments()["propertiesLayer"], l->id);
  control("properties.inBlack");
}

// A curve point dragged in Properties: many updates, one history state, one undo.
TEST_F(PanelTest, CurveDragIsOneHistoryState) {
  ASSERT_TRUE(run("layer.newAdjustmentLayer.curves"));
  frames(3);
  const std::size_t rows = od().history.rowCount();
  const auto r = control("properties.curve");
  const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
  drag(cx, cy, 0, (r[3] - cy) * 0.5);
  EXPECT_EQ(od().history.rowCount(), rows + 1);
  EXPECT_FALSE(adjustments()["dragging"].get<bool>());
  const adj::CurvePoints pts = std::get<adj::Curves>(stored()).master;
  ASSERT_EQ(pts.size(), 3u);
  // Pressed on the diagonal's middle, dragged a quarter of the box down.
  EXPECT_NEAR(pts[1].first, 0.5, 0.02);
  EXPECT_NEAR(pts[1].second, 0.25, 0.03);
  EXPECT_EQ(od().history.rowNames().back(), "Modify Adjustment Layer");
  // A second drag is a state of its own.
  drag(cx, cy + (r[3] - cy) * 0.5, 0, -(r[3] - cy) * 0.25);
  EXPECT_EQ(od().history.rowCount(), rows + 2);
  ASSERT_TRUE(app->state().engine->undo(od()));
  frames(2);
  EXPECT_NEAR(std::get<adj::Curves>(stored()).master[1].second, 0.25, 0.03);
}

// The Layers panel's double-click runs `ui.properties`: the Properties tab comes forward even
// when the Adjustments tab was showing.
TEST_F(PanelTest, PropertiesCommandBringsThePanelForward) {
  ASSERT_TRUE(run("layer.newAdjustmentLayer.posterize"));
  const std::uint64_t layer = *od().selection.active;
  const std::uint64_t other =
      od().doc().layers.front().id == layer ? od().doc().layers.back().id : od().doc().layers.front().id;
  ASSERT_TRUE(run("layer.select", Json{{"layer", other}, {"mode", "replace"}}));
  frames(2);
  click("tab.Adjustments");
  EXPECT_TRUE(adjustments()["propertiesLayer"].is_null());
  auto r = run("ui.properties", Json{{"layer", layer}});
  ASSERT_TRUE(r) << r.error().display();
  frames(3);
  EXPECT_EQ(adjustments()["propertiesLayer"], layer);
  EXPECT_EQ(*od().selection.active, layer);
  control("properties.levels");
  auto bad = run("ui.properties", Json{{"layer", 999}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), engine::CommandError::noSuchLayer(999).display());
}

// Image ▸ Adjustments ▸ Posterize: the dialog previews on the canvas without history, Cancel
// puts back the very same version, OK commits one state.
TEST_F(PanelTest, DialogPreviewCancelAndOk) {
  const std::size_t rows = od().history.rowCount();
  const engine::DocumentPtr original = od().current;
  auto opened = app->handleRequest(Json{{"request", "ui.menu.invoke"}, {"command", "image.adjustments.posterize"}}, 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["result"], (Json{{"dialog", "posterize"}})) << opened->dump();
  frames(3);
  EXPECT_EQ(adjustments()["dialog"]["key"], "posterize");
  EXPECT_NE(od().current, original);  // the preview stands in
  EXPECT_EQ(od().history.rowCount(), rows);
  EXPECT_FALSE(od().modified());
  click("dialog.cancel");
  EXPECT_TRUE(adjustments()["dialog"].is_null());
  EXPECT_EQ(od().current, original);
  EXPECT_EQ(od().history.rowCount(), rows);

  (void)app->handleRequest(Json{{"request", "ui.menu.invoke"}, {"command", "image.adjustments.posterize"}}, 1);
  frames(3);
  const auto s = control("dialog.levels");
  drag(s[0] + 4, (s[1] + s[3]) / 2, (s[2] - s[0]) * 0.3, 0);
  const Json params = adjustments()["dialog"]["params"];
  ASSERT_TRUE(params.contains("levels")) << params.dump();
  EXPECT_GT(params["levels"].get<double>(), 4);
  EXPECT_EQ(od().history.rowCount(), rows);
  click("dialog.ok");
  EXPECT_TRUE(adjustments()["dialog"].is_null());
  EXPECT_EQ(od().history.rowCount(), rows + 1);
  EXPECT_EQ(od().history.rowNames().back(), "Posterize");
  // Commands run again.
  EXPECT_TRUE(run("layer.new.layer"));
}

// Layer ▸ Layer Style ▸ Drop Shadow: the Layer Style dialog previews on the canvas without
// history, Cancel puts back the very same version, and OK records one state with every effect
// the dialog shows.
TEST_F(PanelTest, LayerStyleDialogPreviewsAndCommitsOneState) {
  ASSERT_TRUE(run("layer.new.layer"));
  const std::uint64_t id = *od().selection.active;
  auto style = [&] {
    auto r = app->handleRequest(Json{{"request", "ui.inspect"}}, 1);
    return r ? (*r)["result"]["layerStyle"] : Json();
  };
  auto clickStyle = [&](const std::string& name) {
    const Json c = style()["controls"];
    ASSERT_TRUE(c.contains(name)) << name << " in " << c.dump();
    const double x = (c[name][0].get<double>() + c[name][2].get<double>()) / 2;
    const double y = (c[name][1].get<double>() + c[name][3].get<double>()) / 2;
    (void)app->handleRequest(Json{{"request", "ui.click"}, {"x", x}, {"y", y}}, 1);
    settle();
  };
  const std::size_t rows = od().history.rowCount();
  const engine::DocumentPtr original = od().current;
  auto opened = app->handleRequest(Json{{"request", "ui.menu.invoke"}, {"command", "layer.layerStyle.dropShadow"}}, 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["result"]["dialog"], "layerStyle") << opened->dump();
  frames(3);
  EXPECT_EQ(style()["dialog"]["page"], "dropShadow");
  EXPECT_NE(od().current, original);  // the preview stands in
  EXPECT_EQ(doc::findLayer(od().doc(), id)->effects.items.size(), 1u);
  EXPECT_EQ(od().history.rowCount(), rows);
  EXPECT_FALSE(run("layer.new.layer"));  // nothing else changes the document meanwhile
  clickStyle("style.cancel");
  EXPECT_TRUE(style()["dialog"].is_null());
  EXPECT_EQ(od().current, original);
  EXPECT_EQ(od().history.rowCount(), rows);

  (void)app->handleRequest(Json{{"request", "ui.menu.invoke"}, {"command", "layer.layerStyle.dropShadow"}}, 1);
  frames(3);
  clickStyle("style.check.colorOverlay");  // adds a colour overlay
  EXPECT_EQ(style()["dialog"]["params"]["effects"].size(), 2u);
  clickStyle("style.page.blendingOptions");
  clickStyle("style.blendInterior");
  EXPECT_EQ(od().history.rowCount(), rows);
  clickStyle("style.ok");
  EXPECT_TRUE(style()["dialog"].is_null());
  EXPECT_EQ(od().history.rowCount(), rows + 1);
  EXPECT_EQ(od().history.rowNames().back(), "Layer Style");
  const doc::Layer* l = doc::findLayer(od().doc(), id);
  ASSERT_EQ(l->effects.items.size(), 2u);
  EXPECT_EQ(l->effects.items[0].kind, doc::EffectKind::DropShadow);
  EXPECT_EQ(l->effects.items[1].kind, doc::EffectKind::ColorOverlay);
  EXPECT_TRUE(l->advanced.blendInterior);
  EXPECT_TRUE(run("layer.new.layer"));
}

// The interface as a user meets it, driven by whole frames and synthetic input: keys while a
// text field or a dialog has focus, features that are not built yet, the Layers panel's view
// state, the status line and notices, and the smaller behaviours of menus, tabs and panels.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "tintwerk/doc/effects.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/app.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

class Interface : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1200, 800);
    // As a platform backend would: named keys map to their own index.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) ImGui::GetIO().KeyMap[k] = k;
    app = std::make_unique<App>(PlatformServices{});
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext();
  }
  void frame(double dt = 0.016) { test_support::runFrame(*app, now += dt); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  Json ask(const Json& req) {
    auto r = app->handleRequest(req, 1);
    return r ? *r : Json();
  }
  // Queued input, delivered over the next frames.
  void input(const Json& req) {
    EXPECT_FALSE(app->handleRequest(req, 1).has_value()) << req.dump();
    frames(4);
  }
  void newDocument(int w = 400, int h = 300) {
    ASSERT_TRUE(app->invoke("file.new", Json{{"width", w}, {"height", h}}).ok());
    frames(2);
  }
  engine::OpenDocument& od() { return *app->state().engine->active(); }
  std::vector<std::string> history() { return od().history.rowNames(); }
  Json row(const std::string& name) {
    const Json panel = app->inspect()["layersPanel"];
    for (const Json& r : panel["rows"])
      if (r["name"] == name) return r;
    ADD_FAILURE() << "no row " << name << " in " << panel.dump();
    return Json();
  }
  Json menuItem(const Json& items, const std::string& id) {
    for (const Json& m : items) {
      if (m.value("command", "") == id) return m;
      if (m.contains("items"))
        if (Json f = menuItem(m["items"], id); !f.is_null()) return f;
    }
    return Json();
  }

  std::unique_ptr<App> app;
  double now = 0;
};

TEST_F(Interface, CtrlKeysEditTheFocusedTextFieldNotTheDocument) {
  newDocument();
  ASSERT_TRUE(app->invoke("layer.new.layer").ok());
  const auto states = history();
  input({{"request", "ui.key"}, {"key", "Ctrl+f"}});  // the command search takes the keyboard
  input({{"request", "ui.type"}, {"text", "lay"}});
  ASSERT_EQ(app->inspect()["focus"], "text");
  input({{"request", "ui.key"}, {"key", "Ctrl+a"}});
  input({{"request", "ui.key"}, {"key", "Ctrl+z"}});
  EXPECT_FALSE(od().doc().selection.has_value());  // no Select All
  EXPECT_EQ(history(), states);                    // no Undo
  EXPECT_FALSE(app->state().statusError);
  // Shortcuts that are not text editing still work from a text field.
  input({{"request", "ui.key"}, {"key", "Escape"}});
  input({{"request", "ui.key"}, {"key", "Ctrl+a"}});
  EXPECT_TRUE(od().doc().selection.has_value());
}

TEST_F(Interface, AModalDialogTakesTheKeysWithoutAnyStatusMessage) {
  newDocument();
  ASSERT_TRUE(app->invoke("layer.new.layer").ok());
  const auto states = history();
  const Json d = ask({{"request", "ui.dialog.open"}, {"kind", "newDocument"}});
  ASSERT_TRUE(d.contains("result")) << d.dump();
  frames(2);
  for (const char* key : {"Ctrl+z", "Ctrl+a", "Ctrl+d", "b", "F7"}) input({{"request", "ui.key"}, {"key", key}});
  EXPECT_EQ(history(), states);
  EXPECT_FALSE(od().doc().selection.has_value());
  EXPECT_EQ(app->inspect()["tool"], "Move");
  EXPECT_EQ(app->state().status, "");
  EXPECT_FALSE(app->state().statusError);
}

TEST_F(Interface, RulersToggleFromTheKeyAndTheMenuShowsTheState) {
  newDocument();
  auto rulers = [&] { return menuItem(ask({{"request", "ui.menu.list"}})["result"]["menus"], "view.rulers"); };
  ASSERT_TRUE(rulers().is_object());
  EXPECT_EQ(rulers()["enabled"], true);
  EXPECT_EQ(rulers()["checked"], false);
  input({{"request", "ui.key"}, {"key", "Ctrl+r"}});
  EXPECT_EQ(rulers()["checked"], true);
  EXPECT_FALSE(app->state().statusError);
  frames(2);  // drawn without trouble
  input({{"request", "ui.key"}, {"key", "Ctrl+r"}});
  EXPECT_EQ(rulers()["checked"], false);
}

TEST_F(Interface, GuidesComeOutOfTheRulersMoveWithTheMoveToolAndGoBackIntoThem) {
  newDocument(400, 300);
  input({{"request", "ui.key"}, {"key", "Ctrl+r"}});
  ASSERT_TRUE(app->state().rulers);
  ASSERT_EQ(app->inspect()["tool"], "Move");
  const ScreenRect a = app->state().canvasArea;
  auto docAt = [&](Vec2 p) {
    const AppState& s = app->state();
    const CanvasView& v = s.views[*s.engine->activeIndex()];
    return CanvasTransform::make(v, s.canvasArea, s.pixelsPerPoint, s.flip).screenToDoc(p);
  };
  auto drag = [&](Vec2 from, Vec2 to, Json mods = Json::array()) {
    Json ev = Json::array({Json{{"x", from.x}, {"y", from.y}, {"state", "move"}, {"modifiers", mods}},
                           Json{{"x", from.x}, {"y", from.y}, {"state", "press"}, {"modifiers", mods}}});
    for (int k = 1; k <= 4; ++k)
      ev.push_back({{"x", from.x + (to.x - from.x) * k / 4}, {"y", from.y + (to.y - from.y) * k / 4},
                    {"state", "drag"}, {"modifiers", mods}});
    ev.push_back({{"x", to.x}, {"y", to.y}, {"state", "release"}, {"modifiers", mods}});
    input({{"request", "ui.pointer"}, {"events", ev}});
    for (int i = 0; i < 100 && !app->state().synthetic.empty(); ++i) frame();
    frames(3);
  };
  // Down out of the top ruler: a horizontal guide at the whole pixel where it was let go.
  const Vec2 h{a.x0 + 230, a.y0 + 157};
  drag({a.x0 + 230, a.y0 + 6}, h);
  ASSERT_EQ(od().doc().guides.horizontal.size(), 1u);
  EXPECT_EQ(od().doc().guides.horizontal[0], std::round(docAt(h).y));
  EXPECT_EQ(history().back(), "New Guide");
  // Out of the left ruler: a vertical one.
  const Vec2 v{a.x0 + 301, a.y0 + 200};
  drag({a.x0 + 6, a.y0 + 200}, v);
  ASSERT_EQ(od().doc().guides.vertical.size(), 1u);
  EXPECT_EQ(od().doc().guides.vertical[0], std::round(docAt(v).x));
  // Let go over the ruler it came from: no guide.
  drag({a.x0 + 100, a.y0 + 6}, {a.x0 + 120, a.y0 + 8});
  EXPECT_EQ(od().doc().guides.horizontal.size(), 1u);
  // The Move tool moves a guide rather than the layer.
  const Vec2 h2{a.x0 + 120, a.y0 + 90};
  drag(h, h2);
  ASSERT_EQ(od().doc().guides.horizontal.size(), 1u);
  EXPECT_EQ(od().doc().guides.horizontal[0], std::round(docAt(h2).y));
  EXPECT_EQ(history().back(), "Move Guide");
  const auto rows = history();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Move"), 0);  // the layer stayed
  // Locked guides stay.
  ASSERT_TRUE(app->invoke("view.lockGuides").ok());
  EXPECT_TRUE(app->checked("view.lockGuides"));
  const doc::Guides locked = od().doc().guides;
  drag({v.x, v.y + 40}, {v.x + 60, v.y + 40});
  EXPECT_EQ(od().doc().guides, locked);
  ASSERT_TRUE(app->invoke("view.lockGuides").ok());
  // Dropped on a ruler, a guide goes.
  drag({v.x, v.y + 40}, {a.x0 + 6, v.y + 40});
  EXPECT_TRUE(od().doc().guides.vertical.empty());
  EXPECT_EQ(history().back(), "Delete Guide");
  // View > Show > Guides hides them and the View menu clears them.
  EXPECT_TRUE(app->checked("view.show.guides"));
  ASSERT_TRUE(ask({{"request", "ui.menu.invoke"}, {"command", "view.show.guides"}}).contains("result"));
  EXPECT_FALSE(app->checked("view.show.guides"));
  frames(2);
  ASSERT_TRUE(ask({{"request", "ui.menu.invoke"}, {"command", "view.clearGuides"}}).contains("result"));
  EXPECT_TRUE(od().doc().guides.horizontal.empty());
  EXPECT_EQ(history().back(), "Clear Guides");
  const Json clear = menuItem(ask({{"request", "ui.menu.list"}})["result"]["menus"], "view.clearGuides");
  EXPECT_EQ(clear["enabled"], false);
  EXPECT_EQ(clear["reason"], "the document has no guides");
  // New Guide from the menu asks where.
  const Json r = ask({{"request", "ui.menu.invoke"}, {"command", "view.newGuide"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  EXPECT_TRUE(r["result"].contains("dialog"));
  EXPECT_FALSE(app->state().statusError);
}

TEST_F(Interface, FeaturesNotBuiltYetAreDisabledAndSayWhy) {
  newDocument();
  const Json menus = ask({{"request", "ui.menu.list"}})["result"]["menus"];
  struct Case {
    const char* id;
    const char* reason;
  } cases[] = {
      {"view.snap", "Snap is not available yet"},
      {"view.show.grid", "Grid is not available yet"},
      {"edit.freeTransform", "Free Transform is not available yet"},
      {"select.selectAndMask", "Select and Mask is not available yet"},
      {"file.openAs", "Open As is not available yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Json item = menuItem(menus, c.id);
    ASSERT_TRUE(item.is_object());
    EXPECT_EQ(item["enabled"], false);
    EXPECT_EQ(item["reason"], c.reason);
    EXPECT_EQ(ask({{"request", "ui.menu.invoke"}, {"command", c.id}})["error"], c.reason);
  }
  // Their shortcuts say the same on the status line, not in red.
  input({{"request", "ui.key"}, {"key", "Ctrl+'"}});
  EXPECT_EQ(app->state().status, "Grid: Grid is not available yet");
  EXPECT_FALSE(app->state().statusError);
  // A tool that cannot work yet is chosen, says why, and sends nothing.
  input({{"request", "ui.key"}, {"key", "t"}});
  ASSERT_EQ(app->inspect()["tool"], "Type");
  EXPECT_EQ(app->inspect()["toolUnavailable"], "Horizontal Type Tool is not available yet");
  const auto states = history();
  const auto revision = od().revision;
  input({{"request", "ui.pointer"},
         {"events", {{{"x", 300}, {"y", 300}, {"state", "press"}},
                     {{"x", 400}, {"y", 380}, {"state", "drag"}},
                     {{"x", 400}, {"y", 380}, {"state", "release"}}}}});
  EXPECT_EQ(history(), states);
  EXPECT_EQ(od().revision, revision);
  EXPECT_FALSE(app->state().statusError);
  EXPECT_TRUE(app->state().notices.items().empty());
  // Tools that work say nothing of the kind.
  input({{"request", "ui.key"}, {"key", "b"}});
  EXPECT_TRUE(app->inspect()["toolUnavailable"].is_null());
}

TEST_F(Interface, CropToolDragCropsToTheBoxInOneStep) {
  newDocument();
  frames(2);
  input({{"request", "ui.key"}, {"key", "c"}});
  ASSERT_EQ(app->inspect()["tool"], "Crop");
  EXPECT_TRUE(app->inspect()["toolUnavailable"].is_null());
  const auto before = history();
  const double zoom = app->inspect()["documents"][0]["view"]["zoom"].get<double>();
  // A click crops nothing.
  input({{"request", "ui.pointer"},
         {"events", {{{"x", 300}, {"y", 300}, {"state", "press"}}, {{"x", 300}, {"y", 300}, {"state", "release"}}}}});
  EXPECT_EQ(history(), before);
  input({{"request", "ui.pointer"},
         {"events", {{{"x", 300}, {"y", 300}, {"state", "press"}},
                     {{"x", 400}, {"y", 380}, {"state", "drag"}},
                     {{"x", 400}, {"y", 380}, {"state", "release"}}}}});
  auto after = before;
  after.push_back("Crop");
  EXPECT_EQ(history(), after);
  EXPECT_FALSE(app->state().statusError) << app->state().status;
  EXPECT_NEAR(od().doc().size.width, 100 / zoom, 1.0);
  EXPECT_NEAR(od().doc().size.height, 80 / zoom, 1.0);
}

TEST_F(Interface, ShapeToolsDrawAShapeLayerFromADragInOneStep) {
  newDocument();
  frames(3);
  struct Case {
    const char* select;
    const char* kind;
  };
  const Case cases[] = {{"tools.select.rectangle", "rectangle"}, {"tools.select.ellipseShape", "ellipse"},
                        {"tools.select.triangle", "triangle"},   {"tools.select.polygon", "polygon"},
                        {"tools.select.line", "line"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(app->invoke(c.select).ok());
    EXPECT_TRUE(app->inspect()["toolUnavailable"].is_null());
    const auto states = history();
    input({{"request", "ui.pointer"},
           {"events", {{{"x", 300}, {"y", 300}, {"state", "press"}},
                       {{"x", 350}, {"y", 330}, {"state", "drag"}},
                       {{"x", 400}, {"y", 380}, {"state", "drag"}},
                       {{"x", 400}, {"y", 380}, {"state", "release"}}}}});
    const auto now = history();
    ASSERT_EQ(now.size(), states.size() + 1);
    EXPECT_EQ(now.back(), "New Shape Layer");
    const auto info = app->state().engine->execute("shape.info", Json::object());
    ASSERT_TRUE(info.ok());
    EXPECT_EQ((*info)["kind"], c.kind);
    // The drag spans the shape: wider than tall, as the pointer moved.
    EXPECT_GT((*info)["bounds"][2].get<double>(), (*info)["bounds"][3].get<double>());
    EXPECT_FALSE(app->state().statusError);
  }
}

TEST_F(Interface, LayersPanelDoubleClickOnAStyleSaysSoInsteadOfFailing) {
  newDocument();
  ASSERT_TRUE(app->invoke("layer.new.layer", Json{{"name", "Paint"}}).ok());
  frames(3);
  const auto states = history();
  const Json r = row("Paint");
  ASSERT_TRUE(r.is_object());
  // Double click on the row beside the name: Blending Options with nothing to change.
  input({{"request", "ui.click"}, {"x", r["rect"][2].get<double>() - 40}, {"y", r["nameAt"][1]}, {"count", 2}});
  EXPECT_FALSE(app->state().statusError);
  EXPECT_TRUE(app->state().notices.items().empty());
  // The clicks selected the row; nothing else happened.
  auto now = history();
  now.erase(std::remove(now.begin(), now.end(), "Select Layer"), now.end());
  EXPECT_EQ(now, states);
}

TEST_F(Interface, ExpandingAGroupInThePanelIsViewState) {
  newDocument();
  const auto group = app->invoke("layer.new.group", Json{{"name", "G"}});
  ASSERT_TRUE(group.ok());
  ASSERT_TRUE(app->invoke("layer.new.layer", Json{{"name", "Inside"}}).ok());
  ASSERT_TRUE(app->invoke("select.deselectLayers").ok());  // no active layer, as after an open
  od().cleanRevision = od().revision;                      // as a save leaves it
  frames(3);
  const auto states = history();
  Json g = row("G");
  ASSERT_TRUE(g.contains("expander"));
  EXPECT_EQ(g["expanded"], true);
  input({{"request", "ui.click"}, {"x", g["expander"][0]}, {"y", g["expander"][1]}});
  frames(2);
  EXPECT_EQ(row("G")["expanded"], false);
  const Json rows = app->inspect()["layersPanel"]["rows"];
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const Json& x) { return x["name"] == "Inside"; }));
  EXPECT_FALSE(od().modified());
  EXPECT_EQ(history(), states);
  EXPECT_FALSE(app->state().statusError) << app->state().status;
  EXPECT_EQ(app->state().title.front(), 'U');  // no "*" mark
}

// Effect rows in the Layers panel: the fx triangle is view state, each eye is one state, a
// double click opens the Layer Style dialog at that effect, and a dragged effect row or fx
// badge moves its effects to the layer it is dropped on (copies them with Alt), one state each.
TEST_F(Interface, EffectRowsExpandHideOpenTheDialogAndTravel) {
  newDocument();
  const auto lid = [](const engine::CommandResult& r) { return (*r)["layer"].get<std::uint64_t>(); };
  const auto b = app->invoke("layer.new.layer", Json{{"name", "B"}});
  const auto a = app->invoke("layer.new.layer", Json{{"name", "A"}});
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(app->invoke("layer.layerStyle.dropShadow").ok());
  ASSERT_TRUE(app->invoke("layer.layerStyle.stroke").ok());
  ASSERT_TRUE(app->invoke("layer.setEffectsExpanded", Json{{"expanded", false}}).ok());
  frames(3);
  auto fx = [&](std::uint64_t id) { return doc::findLayer(od().doc(), id)->effects; };
  auto effectRow = [&](const std::string& layer, int index) {
    for (const Json& r : row(layer).value("effectRows", Json::array()))
      if ((index < 0 && r["index"].is_null()) || r["index"] == index) return r;
    ADD_FAILURE() << "no effect row " << index << " under " << layer;
    return Json();
  };
  // Press on `from`, move in steps to `to`, release; Alt held throughout when asked.
  auto drag = [&](const Json& from, const Json& to, bool alt) {
    const double x0 = from[0], y0 = from[1], x1 = to[0], y1 = to[1];
    const Json mods = alt ? Json::array({"alt"}) : Json::array();
    Json ev = Json::array({Json{{"x", x0}, {"y", y0}, {"state", "move"}, {"modifiers", mods}},
                           Json{{"x", x0}, {"y", y0}, {"state", "press"}, {"modifiers", mods}}});
    for (int k = 1; k <= 8; ++k)
      ev.push_back({{"x", x0 + (x1 - x0) * k / 8}, {"y", y0 + (y1 - y0) * k / 8}, {"state", "drag"}, {"modifiers", mods}});
    ev.push_back({{"x", x1}, {"y", y1}, {"state", "release"}, {"modifiers", mods}});
    input({{"request", "ui.pointer"}, {"events", ev}});
    for (int i = 0; i < 100 && !app->state().synthetic.empty(); ++i) frame();
    frames(3);
  };
  auto states = history();
  Json r = row("A");
  ASSERT_TRUE(r.contains("effectsBadge")) << r.dump();
  EXPECT_FALSE(row("B").contains("effectsBadge"));
  EXPECT_FALSE(r.contains("effectRows"));
  input({{"request", "ui.click"}, {"x", r["effectsBadge"][0]}, {"y", r["effectsBadge"][1]}});
  frames(2);
  ASSERT_EQ(row("A")["effectRows"].size(), 3u);  // "Effects", the drop shadow, the stroke
  EXPECT_EQ(effectRow("A", -1)["name"], "Effects");
  EXPECT_EQ(effectRow("A", 1)["name"], "Stroke");
  EXPECT_EQ(history(), states);  // view state only

  // The stroke's eye, then the eye of the whole style.
  input({{"request", "ui.click"}, {"x", effectRow("A", 1)["eye"][0]}, {"y", effectRow("A", 1)["eye"][1]}});
  EXPECT_FALSE(fx(lid(a)).items[1].enabled());
  EXPECT_TRUE(fx(lid(a)).items[0].enabled());
  EXPECT_EQ(history().size(), states.size() + 1);
  EXPECT_EQ(effectRow("A", 1)["visible"], false);
  input({{"request", "ui.click"}, {"x", effectRow("A", -1)["eye"][0]}, {"y", effectRow("A", -1)["eye"][1]}});
  EXPECT_FALSE(fx(lid(a)).enabled);
  EXPECT_EQ(history().size(), states.size() + 2);
  states = history();

  // A double click on the stroke row: the dialog at that effect; Cancel changes nothing.
  const Json stroke = effectRow("A", 1);
  input({{"request", "ui.click"}, {"x", stroke["center"][0]}, {"y", stroke["center"][1]}, {"count", 2}});
  Json style = app->inspect()["layerStyle"];
  ASSERT_TRUE(style["dialog"].is_object()) << style.dump();
  EXPECT_EQ(style["dialog"]["page"], "stroke");
  EXPECT_EQ(style["dialog"]["layer"], lid(a));
  input({{"request", "ui.key"}, {"key", "Escape"}});
  EXPECT_TRUE(app->inspect()["layerStyle"]["dialog"].is_null());
  EXPECT_EQ(history(), states);

  // The drop shadow's row dropped on B moves it there: one state.
  drag(effectRow("A", 0)["center"], row("B")["nameAt"], false);
  ASSERT_EQ(fx(lid(b)).items.size(), 1u);
  EXPECT_EQ(fx(lid(b)).items[0].kind, doc::EffectKind::DropShadow);
  ASSERT_EQ(fx(lid(a)).items.size(), 1u);
  EXPECT_EQ(fx(lid(a)).items[0].kind, doc::EffectKind::Stroke);
  EXPECT_EQ(history().size(), states.size() + 1);
  EXPECT_EQ(history().back(), "Move Effects");
  // A's fx badge dropped on B with Alt copies the whole style, which replaces B's.
  drag(row("A")["effectsBadge"], row("B")["nameAt"], true);
  ASSERT_EQ(fx(lid(b)).items.size(), 1u);
  EXPECT_EQ(fx(lid(b)).items[0].kind, doc::EffectKind::Stroke);
  EXPECT_EQ(fx(lid(a)).items.size(), 1u);
  EXPECT_EQ(history().size(), states.size() + 2);
  EXPECT_EQ(history().back(), "Copy Effects");
  EXPECT_FALSE(app->state().statusError) << app->state().status;
}

TEST_F(Interface, AnErrorLeavesTheStatusLineWhenTheNextCommandSucceeds) {
  newDocument();
  EXPECT_FALSE(app->invoke("layer.delete", Json{{"layers", Json::array({987654})}}).ok());
  app->setStatus("no such layer 987654", true);
  ASSERT_TRUE(app->invoke("layer.new.layer").ok());
  EXPECT_FALSE(app->state().statusError);
  EXPECT_EQ(app->state().status, "");
  // A failure keeps its message.
  app->setStatus("something failed", true);
  EXPECT_FALSE(app->invoke("layer.delete", Json{{"layers", Json::array({987654})}}).ok());
  EXPECT_TRUE(app->state().statusError);
  EXPECT_EQ(app->state().status, "something failed");
}

TEST_F(Interface, NoticesHideAfterThePreferredTime) {
  app->pushNotice("Plain", "goes", 1);
  app->pushNotice("Sticky", "stays", 1, true);
  frame();
  frame(3.0);
  EXPECT_EQ(app->state().notices.items().size(), 2u);
  EXPECT_TRUE(app->wantsFrames() || app->state().noticeWake.has_value());
  frame(2.5);  // past the default five seconds
  ASSERT_EQ(app->state().notices.items().size(), 1u);
  EXPECT_EQ(app->state().notices.items()[0].title, "Sticky");
  // The preferred duration, and no hiding when auto-hide is off.
  ASSERT_TRUE(app->state().engine->preferences().set("interface.notificationDurationSeconds", 2).ok());
  app->pushNotice("Short", "", 0);
  frame();
  frame(2.5);
  EXPECT_EQ(app->state().notices.items().size(), 1u);
  ASSERT_TRUE(app->state().engine->preferences().set("interface.notificationAutoHide", false).ok());
  app->pushNotice("Kept", "", 0);
  frame();
  frame(30);
  EXPECT_EQ(app->state().notices.items().size(), 2u);
  EXPECT_FALSE(app->state().noticeWake.has_value());
}

TEST_F(Interface, EscapeClosesAnOpenMenu) {
  newDocument();
  // The File menu opens under a click on its title in the menu bar.
  input({{"request", "ui.click"}, {"x", 44}, {"y", 8}});
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  input({{"request", "ui.key"}, {"key", "Escape"}});
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  EXPECT_EQ(od().revision, 1u);
}

TEST_F(Interface, MenusTabsAndPanelsShowWhatTheDocumentIs) {
  // Tabs name the document's mode and depth.
  ASSERT_TRUE(app->invoke("file.new", Json{{"width", 64}, {"height", 64}, {"mode", "cmyk"}, {"depth", 16}}).ok());
  ASSERT_TRUE(app->invoke("file.new", Json{{"width", 64}, {"height", 64}, {"mode", "grayscale"}}).ok());
  frames(2);
  const Json tabs = app->inspect()["tabLabels"];
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_NE(tabs[0].get<std::string>().find("(CMYK/16)"), std::string::npos) << tabs[0];
  EXPECT_NE(tabs[1].get<std::string>().find("(Gray/8)"), std::string::npos) << tabs[1];
  // Menus show the Control key as Ctrl on this platform.
  const Json menus = ask({{"request", "ui.menu.list"}})["result"]["menus"];
  EXPECT_EQ(menuItem(menus, "file.saveAs")["shortcut"], "Ctrl+Shift+S");
  // The History panel keeps its current state in view.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(app->invoke("layer.new.layer").ok());
  frames(3);
  const Json h = app->inspect()["historyPanel"];
  EXPECT_GT(h["scrollMax"].get<double>(), 0.0);
  EXPECT_NEAR(h["scroll"].get<double>(), h["scrollMax"].get<double>(), 1.0);
  ASSERT_TRUE(app->invoke("history.selectState", Json{{"state", 0}}).ok());
  frames(3);
  EXPECT_EQ(app->inspect()["historyPanel"]["scroll"], 0.0);
}

TEST_F(Interface, AShortDockStillShowsBothColours) {
  // On this short window the fixed panel groups give up height; the Color group still shows
  // the foreground and background rows without scrolling.
  newDocument();
  frames(2);
  auto group = [](const char* id) -> const ImGuiWindow* {
    const std::string prefix = std::string("##dock/") + id + "_";
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string(w->Name).rfind(prefix, 0) == 0) return w;
    return nullptr;
  };
  const ImGuiWindow* color = group("g0");
  ASSERT_TRUE(color);
  EXPECT_LT(color->ScrollMax.y, 1.f) << "Color group " << color->Size.y << " high";
}

TEST_F(Interface, EditFillFromTheMenuAsksFirst) {
  newDocument();
  const auto revision = od().revision;
  const Json r = ask({{"request", "ui.menu.invoke"}, {"command", "edit.fill"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  EXPECT_TRUE(r["result"].contains("dialog"));
  EXPECT_EQ(od().revision, revision);
  const Json dialogs = app->inspect()["dialogs"];
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["command"], "edit.fill");
}

TEST_F(Interface, ExportAndAdjustmentDialogsAreListed) {
  newDocument();
  ASSERT_TRUE(ask({{"request", "ui.menu.invoke"}, {"command", "image.adjustments.hueSaturation"}}).contains("result"));
  frames(2);
  Json dialogs = app->inspect()["dialogs"];
  ASSERT_EQ(dialogs.size(), 1u) << dialogs.dump();
  EXPECT_EQ(dialogs[0]["kind"], "adjustment");
  EXPECT_EQ(dialogs[0]["key"], "hueSaturation");
  input({{"request", "ui.key"}, {"key", "Escape"}});
  ASSERT_TRUE(app->inspect()["dialogs"].empty()) << app->inspect()["dialogs"].dump();
  ASSERT_TRUE(ask({{"request", "ui.menu.invoke"}, {"command", "file.export.exportAs"}}).contains("result"));
  frames(2);
  dialogs = app->inspect()["dialogs"];
  ASSERT_EQ(dialogs.size(), 1u) << dialogs.dump();
  EXPECT_EQ(dialogs[0]["kind"], "exportAs");
}

TEST_F(Interface, SpaceHeldWithThePointerPansInsteadOfPainting) {
  newDocument(2000, 2000);
  input({{"request", "ui.key"}, {"key", "b"}});
  frames(2);
  const Json before = app->inspect()["documents"][0]["view"]["center"];
  const auto states = history();
  Json events = Json::array();
  events.push_back({{"x", 400}, {"y", 400}, {"state", "move"}, {"modifiers", {"space"}}});
  events.push_back({{"x", 400}, {"y", 400}, {"state", "press"}, {"modifiers", {"space"}}});
  for (int i = 1; i <= 5; ++i) events.push_back({{"x", 400 + 20 * i}, {"y", 400}, {"state", "drag"}, {"modifiers", {"space"}}});
  events.push_back({{"x", 500}, {"y", 400}, {"state", "release"}, {"modifiers", {"space"}}});
  input({{"request", "ui.pointer"}, {"events", events}});
  frames(int(events.size()) + 2);  // one frame per step, then the space bar comes up
  EXPECT_EQ(history(), states);   // nothing painted
  EXPECT_NE(app->inspect()["documents"][0]["view"]["center"], before);
  EXPECT_TRUE(app->inspect()["temporaryTool"].is_null());  // the space bar came up with the input
  EXPECT_EQ(app->inspect()["tool"], "Brush");
}

}  // namespace

namespace {

class OpenReplies final : public ControlChannel {
 public:
  std::vector<std::pair<std::uint64_t, std::string>> poll() override { return {}; }
  void reply(std::uint64_t, const std::string& line) override { out.push_back(Json::parse(line)); }
  std::vector<Json> out;
};

}  // namespace

// app.open runs as a job: the request is answered when the document has joined the session,
// frames keep running meanwhile, and the reader's warnings come as a notice too.
TEST(InterfaceOpen, AppOpenIsAJobAndItsWarningsAreANotice) {
  test_support::startToolkit(1200, 800);
  {
    const std::string dir = testing::TempDir();
    const std::string path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + "open-job.psd";
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("bytes", f);
      std::fclose(f);
    }
    OpenReplies channel;
    PlatformServices p;
    p.control = &channel;
    p.readAuthority = dir;
    App app(std::move(p));
    app.state().engine->fileIo.decode = [](std::span<const std::uint8_t>, const std::string& name,
                                           const std::optional<std::string>&,
                                           engine::JobStatus&) -> Expected<engine::OpenedFile> {
      engine::OpenedFile f;
      f.document.name = "open-job";
      f.document.size = {8, 8};
      f.warnings = {"type layers are shown as the file stores them: Title"};
      (void)name;
      return f;
    };
    EXPECT_FALSE(app.handleRequest({{"request", "app.open"}, {"path", path}, {"id", 5}}, 1).has_value());
    EXPECT_TRUE(app.wantsFrames());
    double now = 0;
    for (int i = 0; i < 200 && channel.out.empty(); ++i) test_support::runFrame(app, now += 0.016);
    ASSERT_EQ(channel.out.size(), 1u);
    EXPECT_EQ(channel.out[0]["id"], 5);
    EXPECT_EQ(channel.out[0]["result"]["name"], "open-job");
    EXPECT_EQ(channel.out[0]["result"]["warnings"].size(), 1u);
    ASSERT_EQ(app.state().engine->documents().size(), 1u);
    EXPECT_EQ(app.state().status, "Opened open-job");
    ASSERT_EQ(app.state().notices.items().size(), 1u);
    EXPECT_EQ(app.state().notices.items()[0].title, "Opened open-job with warnings");
    EXPECT_EQ(app.state().notices.items()[0].body, "type layers are shown as the file stores them: Title");
    std::remove(path.c_str());
  }
  ImGui::DestroyContext();
}

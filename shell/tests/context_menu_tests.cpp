// The canvas context menu: entries per tool and selection state, and choosing them as a user
// (right click, frames drawn) and through ui.context.choose.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include <algorithm>

#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/context_menu.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

std::vector<std::string> commands(const std::vector<ContextEntry>& v) {
  std::vector<std::string> out;
  for (const ContextEntry& e : v) out.push_back(e.separator ? "-" : e.command);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& c) { return std::find(v.begin(), v.end(), c) != v.end(); }

}  // namespace

// Each case lists commands that must appear and commands that must not for one tool with or
// without a selection, checked against the id list built by commands().
TEST(CanvasContextEntries, FollowTheToolAndTheSelection) {
  struct Case {
    Tool tool;
    bool selection;
    std::vector<std::string> present, absent;
  };
  // Read across rows: select.deselect is expected only in rows with a selection and refused in
  // rows without, and layer.duplicate is expected only for Move while Brush must not have it.
  const Case cases[] = {
      {Tool::RectMarquee, true, {"select.deselect", "select.inverse", "select.modify.feather", "edit.copy"}, {"select.all"}},
      {Tool::MagicWand, false, {"select.all", "select.reselect", "edit.paste"}, {"select.deselect", "edit.copy"}},
      {Tool::Brush, true, {"edit.undo", "edit.fill", "select.deselect"}, {"select.all", "layer.duplicate"}},
      {Tool::Eraser, false, {"edit.undo", "select.all"}, {"select.deselect"}},
      {Tool::Move, false, {"layer.duplicate", "layer.mergeDown", "layer.delete", "edit.freeTransform"}, {"select.deselect"}},
      {Tool::Hand, true, {"select.deselect", "select.inverse"}, {"layer.delete"}},
  };
  for (const Case& c : cases) {
    // Separators come out as "-" in ids, so the checks below treat them as ordinary entries.
    const auto entries = canvasContextEntries(c.tool, c.selection);
    const auto ids = commands(entries);
    for (const auto& p : c.present) EXPECT_TRUE(has(ids, p)) << toolInfo(c.tool).name << " lacks " << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(ids, a)) << toolInfo(c.tool).name << " has " << a;
    // Every menu ends with the view entries and never starts, ends or doubles a separator.
    EXPECT_EQ(ids.back(), "view.actualPixels");
    EXPECT_NE(ids.front(), "-");
    // Starting at 1 compares each entry with the one before it, so any two adjacent "-" entries
    // fail.
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_FALSE(ids[i] == "-" && ids[i - 1] == "-");
    // Entries that ask for parameters are the ones labelled with an ellipsis.
    for (const ContextEntry& e : entries) {
      if (e.separator) continue;
      // The dialog flag must match exactly whether the label contains U+2026, so a parameter entry
      // such as "Feather…" needs both the flag and the ellipsis.
      EXPECT_EQ(e.dialog, e.label.find("\u2026") != std::string::npos) << e.label;
    }
  }
}

namespace {

// The fixture drives a full App inside a live toolkit context at 1400 by 900, so menus can be
// opened both by calls and by simulated input.
class ContextMenuApp : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1400, 900);
    // As a platform backend would: named keys map to their own index.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) ImGui::GetIO().KeyMap[k] = k;
    app = std::make_unique<App>(PlatformServices{});
  }
  void TearDown() override {
    // The menu is closed and the app released before the toolkit context is destroyed, in that
    // order.
    closeCanvasContextMenu(*app);
    app.reset();
    ImGui::DestroyContext();
  }
  void frame() {
    // Each drawn frame moves the clock 0.1 forward, so time always increases between frames.
    test_support::runFrame(*app, now += 0.1);
  }
  // Every request is sent with id 1 and its reply is dereferenced without a check, so a test using
  // this expects a reply to exist.
  Json request(Json r) { return *app->handleRequest(r, 1); }
  // Needs an open document, since it goes straight through the active document.
  bool selection() { return app->state().engine->active()->doc().selection.has_value(); }
  std::unique_ptr<App> app;
  double now = 0;
};

}  // namespace

TEST_F(ContextMenuApp, ChooseRunsEnabledEntriesAndRefusesTheRest) {
  // Before any menu has been opened, choosing is refused with this message.
  EXPECT_EQ(request({{"request", "ui.context.choose"}, {"entry", "Select All"}})["error"],
            "no canvas context menu is open");
  // No document: nothing opens.
  EXPECT_FALSE(openCanvasContextMenu(*app, 100, 100));
  ASSERT_TRUE(app->invoke("file.new", Json{{"width", 64}, {"height", 64}}).ok());
  ASSERT_TRUE(app->invoke(toolInfo(Tool::RectMarquee).command).ok());
  frame();
  ASSERT_TRUE(openCanvasContextMenu(*app, 300, 200));
  frame();
  const Json menu = app->inspect()["canvasContextMenu"];
  ASSERT_TRUE(menu.is_object());
  EXPECT_EQ(menu["tool"], toolInfo(Tool::RectMarquee).name);
  // The revision is recorded so the refused choices below can be shown to leave the document
  // untouched.
  const auto revision = app->state().engine->active()->revision;
  // An entry that is not on this menu, and one that is disabled, change nothing.
  EXPECT_EQ(request({{"request", "ui.context.choose"}, {"entry", "Deselect"}})["error"], "context action is unavailable");
  // Entries can be named by command id as well as by label; layer.delete is not on a marquee menu.
  EXPECT_EQ(request({{"request", "ui.context.choose"}, {"entry", "layer.delete"}})["error"],
            "context action is unavailable");
  // Reselect's enabled state is read from the inspected menu, and a refusal is only expected when
  // the menu reports it disabled.
  bool reselectDisabled = false;
  for (const Json& e : menu["entries"])
    if (e.value("command", "") == "select.reselect") reselectDisabled = !e["enabled"].get<bool>();
  if (reselectDisabled) {
    EXPECT_EQ(request({{"request", "ui.context.choose"}, {"entry", "Reselect"}})["error"], "context action is unavailable");
  }
  // Refused choices neither change the revision nor close the menu.
  EXPECT_EQ(app->state().engine->active()->revision, revision);
  EXPECT_TRUE(canvasContextMenuOpen(*app));

  // A successful choice runs the command, closes the menu and clears the inspected menu to null.
  const Json chosen = request({{"request", "ui.context.choose"}, {"entry", "Select All"}});
  ASSERT_TRUE(chosen.contains("result")) << chosen.dump();
  EXPECT_TRUE(selection());
  EXPECT_FALSE(canvasContextMenuOpen(*app));
  EXPECT_TRUE(app->inspect()["canvasContextMenu"].is_null());
  frame();
  frame();

  // With a selection the menu offers Deselect; chosen by command id this time.
  ASSERT_TRUE(openCanvasContextMenu(*app, 300, 200));
  ASSERT_TRUE(request({{"request", "ui.context.choose"}, {"entry", "select.deselect"}}).contains("result"));
  EXPECT_FALSE(selection());
}

TEST_F(ContextMenuApp, EntriesWithParametersOpenTheirCommandDialog) {
  ASSERT_TRUE(app->invoke("file.new", Json{{"width", 64}, {"height", 64}}).ok());
  ASSERT_TRUE(app->invoke(toolInfo(Tool::RectMarquee).command).ok());
  ASSERT_TRUE(app->invoke("select.all").ok());
  ASSERT_TRUE(openCanvasContextMenu(*app, 300, 200));
  const Json r = request({{"request", "ui.context.choose"}, {"entry", "Feather\u2026"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  const Dialog* d = app->state().dialogs.find(r["result"]["dialog"].get<std::string>());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->command, "select.modify.feather");
  frame();
}

// Three frames are drawn first so the canvas area is laid out; its width must exceed 10 before its
// centre is used as a click target.
TEST_F(ContextMenuApp, RightClickOnTheCanvasOpensItAndEscapeClosesIt) {
  ASSERT_TRUE(app->invoke("file.new", Json{{"width", 64}, {"height", 64}}).ok());
  ASSERT_TRUE(app->invoke(toolInfo(Tool::Brush).command).ok());
  for (int i = 0; i < 3; ++i) frame();
  const ScreenRect area = app->state().canvasArea;
  ASSERT_GT(area.x1 - area.x0, 10.0);
  const double x = (area.x0 + area.x1) / 2, y = (area.y0 + area.y1) / 2;
  ASSERT_FALSE(request({{"request", "ui.click"}, {"x", x}, {"y", y}, {"button", "right"}}).contains("error"));
  for (int i = 0; i < 4; ++i) frame();
  const Json menu = app->inspect()["canvasContextMenu"];
  ASSERT_TRUE(menu.is_object());
  EXPECT_EQ(menu["tool"], toolInfo(Tool::Brush).name);
  // The menu opens where the right click landed, within one unit.
  EXPECT_NEAR(menu["x"].get<double>(), x, 1.0);
  // Escape followed by a few frames closes the menu.
  ASSERT_FALSE(request({{"request", "ui.key"}, {"key", "Escape"}}).contains("error"));
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_FALSE(canvasContextMenuOpen(*app));
}

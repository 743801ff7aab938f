/*
 * Exercises the shell's command layer: parsing, formatting and platform labels of shortcut text;
 * the ShortcutMap built from the shell command table; the table itself; the ordered enable rules;
 * and buildMenus with its label variants, customisation, recent files, workspaces and document
 * list. Menus are assembled from a MenuContext that holds shell and engine command sources plus
 * callbacks for enabled and checked state, so each test fills only the parts it needs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "tintwerk/shell/commands.hpp"

using namespace tintwerk::shell;

// By default Cmd parses to kModCtrl, and mods is a bit set: all three of Ctrl, Alt and Shift give
// 7. A single letter key is upper-cased ("x" becomes "X").
TEST(Shortcuts, ParseModifiersAndPunctuation) {
  struct Case {
    const char* text;
    std::uint8_t mods;
    const char* key;
  } cases[] = {
      {"Cmd+Shift+;", kModCtrl | kModShift, ";"}, {"Cmd+=", kModCtrl, "="},
      {"Cmd+-", kModCtrl, "-"},                   {"Ctrl+Shift+Tab", kModCtrl | kModShift, "Tab"},
      {"Alt+Shift+]", kModAlt | kModShift, "]"},  {"F12", 0, "F12"},
      {"`", 0, "`"},                              {"Cmd+\\", kModCtrl, "\\"},
      {"Alt+Backspace", kModAlt, "Backspace"},    {"Cmd+Alt+Shift+W", 7, "W"},
      {"x", 0, "X"},
  };
  for (const Case& c : cases) {
    auto k = parseShortcut(c.text);
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(k->mods, c.mods) << c.text;
    EXPECT_EQ(k->key, c.key) << c.text;
  }
  // Each of these is rejected: empty text, an unknown modifier, a missing key, F13 (the table ends
  // at F12), and an unknown key name.
  for (const char* bad : {"", "Hyper+A", "Cmd+", "F13", "Cmd+Shift+Foo"})
    EXPECT_FALSE(parseShortcut(bad)) << bad;
  // On a platform where Cmd is its own key it is not Control.
  EXPECT_EQ(parseShortcut("Cmd+S", false)->mods, kModSuper);
  // Formatting puts modifiers in a fixed Cmd, Alt, Shift order, whatever order they were written
  // in.
  EXPECT_EQ(formatShortcut(*parseShortcut("Shift+Alt+Cmd+W")), "Cmd+Alt+Shift+W");
}

TEST(Shortcuts, LabelsNameTheKeysOfThePlatform) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"Cmd+Shift+S", true, "Ctrl+Shift+S"}, {"Cmd+Alt+Shift+W", true, "Ctrl+Alt+Shift+W"},
      {"Ctrl+Tab", true, "Ctrl+Tab"},        {"F7", true, "F7"},
      {"Cmd+Shift+S", false, "\u21E7\u2318S"}, {"Ctrl+Tab", false, "\u2303Tab"},
      {"Cmd+Alt+Shift+W", false, "\u2325\u21E7\u2318W"}, {"Alt+Backspace", false, "\u2325Backspace"},
      {"", true, ""},
  };
  // With cmdIsCtrl true, labels spell Cmd as Ctrl. Otherwise they are glyphs with no plus signs,
  // in Alt, Shift, Cmd order before the key. Empty text gives an empty label.
  for (const auto& [text, cmdIsCtrl, shown] : cases) EXPECT_EQ(shortcutLabel(text, cmdIsCtrl), shown) << text;
}

TEST(Shortcuts, MapResolvesDefaultsAndCmdIsCtrlOnLinux) {
  ShortcutMap m;
  // Shortcuts written with Cmd in the table are stored as Ctrl, so the Ctrl+0 lookup finds them.
  // shortcutFor returns the original text ("Cmd+F"), and a combo not in the map gives an empty
  // result.
  for (const ShellCommand& c : shellCommands()) m.add(c.shortcut, c.id);
  EXPECT_EQ(m.lookup(*parseShortcut("Ctrl+0")), "view.fitOnScreen");
  EXPECT_EQ(m.lookup(*parseShortcut("F7")), "window.toggle.layers");
  EXPECT_EQ(m.lookup(*parseShortcut("Ctrl+Shift+Tab")), "window.previousDocument");
  EXPECT_EQ(m.lookup(KeyCombo{kModCtrl | kModShift, ";"}), "view.snap");
  EXPECT_FALSE(m.lookup(*parseShortcut("Ctrl+Alt+Shift+F1")));
  EXPECT_EQ(m.shortcutFor("edit.search"), "Cmd+F");
}

TEST(ShellTable, HasEveryCommandOnceWithValidShortcuts) {
  std::set<std::string> ids;
  for (const ShellCommand& c : shellCommands()) {
    // insert returns false on a duplicate, so a repeated id fails here. Only non-empty shortcut
    // strings are parsed.
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    if (*c.shortcut) {
      EXPECT_TRUE(parseShortcut(c.shortcut)) << c.id << " " << c.shortcut;
    }
  }
  // This exact count must change whenever a command is added to or removed from the shell table.
  EXPECT_EQ(ids.size(), 81u);
  const ShellCommand* dark = findShellCommand("window.theme.softDark");
  ASSERT_TRUE(dark);
  ASSERT_EQ(dark->menu.size(), 3u);
  EXPECT_STREQ(dark->menu[2], "Dark Theme");
}

TEST(Enabled, RulesApplyInOrder) {
  EnableContext c;
  // Three ids count as engine commands; engineReason clears only file.new, and the others report
  // no document.
  c.isEngineCommand = [](std::string_view id) {
    return id == "layer.new.layer" || id == "edit.undo" || id == "file.new";
  };
  c.engineReason = [](std::string_view id) -> std::optional<std::string> {
    if (id == "file.new") return std::nullopt;
    return std::string("no document open");
  };
  // Opening files, floating panels and themes are enabled without a document. view.zoomIn and
  // file.save need one, and type.editText is refused as well.
  EXPECT_TRUE(isEnabled("file.open", c));
  EXPECT_TRUE(isEnabled("window.panel.float", c));
  EXPECT_TRUE(isEnabled("window.theme.proLight", c));
  EXPECT_FALSE(isEnabled("view.zoomIn", c));
  EXPECT_FALSE(isEnabled("file.save", c));
  EXPECT_TRUE(isEnabled("file.new", c));
  // Engine commands follow engineReason, so layer.new.layer stays disabled even though it exists.
  EXPECT_FALSE(isEnabled("layer.new.layer", c));
  EXPECT_FALSE(isEnabled("type.editText", c));
  c.hasDocument = true;
  EXPECT_TRUE(isEnabled("view.zoomIn", c));
  EXPECT_TRUE(isEnabled("window.nextDocument", c));
  // A transform session decides undo instead of the document.
  EXPECT_FALSE(isEnabled("edit.undo", c));
  c.transformSession = true;
  EXPECT_TRUE(isEnabled("edit.undo", c));
  // A modal dialog disables everything, even the always-enabled commands.
  c.modalOpen = true;
  EXPECT_FALSE(isEnabled("file.open", c));
  EXPECT_FALSE(isEnabled("file.new", c));
}

TEST(Menus, BuildTenMenusWithSubmenusDocumentsAndFlags) {
  MenuContext c;
  for (const ShellCommand& s : shellCommands()) {
    MenuSource m{s.id, s.label, s.shortcut, {}};
    for (const char* p : s.menu) m.menu.push_back(p);
    c.shell.push_back(m);
  }
  c.engine.push_back({"file.new", "New\u2026", "Cmd+N", {"File"}});
  c.engine.push_back({"layer.new.layer", "Layer\u2026", "Cmd+Shift+N", {"Layer", "New"}});
  c.engine.push_back({"history.selectState", "Select State", "", {}});
  c.engine.push_back({"misc.elsewhere", "Nowhere", "", {"Nonexistent"}});
  c.documentNames = {"a.png", "b.png"};
  c.activeDocument = 1;
  // Only file.save is reported disabled and only window.theme.pro checked, so the later asserts
  // can tell the callbacks were applied.
  c.enabled = [](std::string_view id) { return id != "file.save"; };
  c.checked = [](std::string_view id) { return id == "window.theme.pro"; };
  const auto menus = buildMenus(c);
  ASSERT_EQ(menus.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(menus[i].label, kMenuBar[i]);
  // Shell items come before engine items in a menu; Exit ends File, after a separator.
  EXPECT_EQ(menus[0].children.front().id, "file.open");
  ASSERT_GE(menus[0].children.size(), 3u);
  EXPECT_EQ(menus[0].children.back().id, "file.exit");
  EXPECT_TRUE(menus[0].children[menus[0].children.size() - 2].separator);
  // Returns an item's index in File, or the child count when the id is absent.
  const auto at = [&](const char* id) {
    const auto& f = menus[0].children;
    return std::find_if(f.begin(), f.end(), [&](const MenuItem& m) { return m.id == id; }) - f.begin();
  };
  EXPECT_LT(at("file.new"), at("file.exit"));
  EXPECT_LT(at("file.saveAs"), at("file.exit"));
  const MenuItem* fnew = findMenuItem(menus, "file.new");
  ASSERT_TRUE(fnew);
  EXPECT_EQ(fnew->shortcut, "Cmd+N");
  EXPECT_FALSE(findMenuItem(menus, "file.save")->enabled);
  EXPECT_TRUE(findMenuItem(menus, "window.theme.pro")->checked);
  // An engine command with no menu path, or whose path names a top-level menu that does not exist,
  // gets no item.
  EXPECT_FALSE(findMenuItem(menus, "history.selectState"));
  EXPECT_FALSE(findMenuItem(menus, "misc.elsewhere"));
  // Nested submenus are created on first use.
  const MenuItem& window = menus[8];
  const MenuItem* theme = nullptr;
  for (const MenuItem& m : window.children)
    if (m.submenu && m.label == "Theme") theme = &m;
  ASSERT_TRUE(theme);
  ASSERT_GE(theme->children.size(), 3u);
  EXPECT_EQ(theme->children[0].id, "window.theme.system");
  EXPECT_TRUE(theme->children[1].submenu);
  EXPECT_EQ(theme->children[1].label, "Dark Theme");
  EXPECT_EQ(theme->children[1].children.size(), 7u);
  // Documents at the end of Window, the active one checked.
  const MenuItem* doc1 = findMenuItem(menus, "window.document.1");
  ASSERT_TRUE(doc1);
  EXPECT_EQ(doc1->label, "b.png");
  EXPECT_TRUE(doc1->checked);
  EXPECT_FALSE(findMenuItem(menus, "window.document.0")->checked);
}

namespace {

// Copies every shell command with its menu path and nothing else: no engine commands, documents,
// recent files or workspaces.
MenuContext shellOnly() {
  MenuContext c;
  for (const ShellCommand& s : shellCommands()) {
    MenuSource m{s.id, s.label, s.shortcut, {}};
    for (const char* p : s.menu) m.menu.push_back(p);
    c.shell.push_back(m);
  }
  return c;
}

}  // namespace

TEST(Menus, LabelVariantsFollowTheState) {
  struct Case {
    const char* id;
    LabelState state;
    std::optional<std::string> label;
  };
  // none leaves maskEnabled unset, so the mask entry has no variant. The same holds when
  // activeIsGroup is unset for merge.
  LabelState maskOn, maskOff, group, webp, none;
  maskOn.maskEnabled = true;
  maskOff.maskEnabled = false;
  group.activeIsGroup = true;
  webp.quickExportFormat = "webp";
  const Case cases[] = {
      {"layer.layerMask.enabled", maskOn, "Disable Layer Mask"},
      {"layer.layerMask.enabled", maskOff, "Enable Layer Mask"},
      {"layer.layerMask.enabled", none, std::nullopt},
      {"layer.mergeLayers", group, "Merge Group"},
      {"layer.mergeLayers", none, std::nullopt},
      {"file.export.quickExportAsPng", none, "Quick Export as PNG"},
      {"file.export.quickExportAsPng", webp, "Quick Export as WebP"},
      {"file.save", group, std::nullopt},
  };
  // labelVariant returns nullopt when no variant applies, and the quick-export label defaults to
  // PNG when no format is set.
  for (const Case& c : cases) EXPECT_EQ(labelVariant(c.id, c.state), c.label) << c.id;
  MenuContext c = shellOnly();
  c.engine.push_back({"layer.mergeLayers", "Merge Layers", "", {"Layer"}});
  c.labels = group;
  // buildMenus applies the variant from c.labels in place of the engine label "Merge Layers".
  EXPECT_EQ(findMenuItem(buildMenus(c), "layer.mergeLayers")->label, "Merge Group");
}

TEST(Menus, CustomisationRecentFilesWorkspacesAndDocumentsLast) {
  MenuContext c = shellOnly();
  c.custom.hidden = {"view.rulers"};
  c.custom.colors = {{"file.save", "red"}, {"file.open", "pink"}};  // pink is not a menu colour
  c.recentFiles = {"/tmp/a.png", "/tmp/b.inkl"};
  c.savedWorkspaces = {"Mine"};
  c.activeWorkspace = "Mine";
  c.documentNames = {"a.png"};
  const auto menus = buildMenus(c);
  // A hidden id gets no item. A colour outside the menu palette is dropped to an empty string.
  EXPECT_FALSE(findMenuItem(menus, "view.rulers"));
  EXPECT_EQ(findMenuItem(menus, "file.save")->color, "red");
  EXPECT_EQ(findMenuItem(menus, "file.open")->color, "");
  // Open Recent follows Open…, its files then Clear Recent Files.
  const auto& file = menus[0].children;
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[1].label, "Open Recent");
  // The submenu holds both files, then a separator and Clear Recent Files: four children.
  ASSERT_EQ(file[1].children.size(), 4u);
  EXPECT_EQ(file[1].children[0].id, "file.openRecent.0");
  EXPECT_EQ(file[1].children[1].label, "/tmp/b.inkl");
  EXPECT_TRUE(file[1].children[2].separator);
  EXPECT_EQ(file[1].children[3].id, "file.clearRecent");
  // Workspaces: built-in, then saved, the active one checked; the documents come last.
  const MenuItem& window = menus[8];
  const MenuItem* ws = nullptr;
  for (const MenuItem& m : window.children)
    if (m.submenu && m.label == "Workspace") ws = &m;
  ASSERT_TRUE(ws);
  // Five built-in workspaces come before the saved one, whose id is window.workspace.saved.<name>,
  // and only the active one is checked.
  ASSERT_EQ(ws->children.size(), 7u);
  EXPECT_EQ(ws->children[5].label, "Motion");
  EXPECT_EQ(ws->children[6].id, "window.workspace.saved.Mine");
  EXPECT_TRUE(ws->children[6].checked);
  EXPECT_FALSE(ws->children[0].checked);
  EXPECT_EQ(window.children.back().id, "window.document.0");
  // Nothing to clear without recent files.
  MenuContext empty = shellOnly();
  // With no recent files, Clear Recent Files is present but disabled.
  EXPECT_FALSE(findMenuItem(buildMenus(empty), "file.clearRecent")->enabled);
}

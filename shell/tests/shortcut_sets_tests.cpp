// Shortcut sets: conflicts, alternates, the set limit and the stored form.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include "tintwerk/prefs/preferences.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/shortcut_sets.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

// Builds fresh sets from a small default table: layer.new starts with no key, dup.first and
// dup.second share Cmd+J so duplicate handling can be seen, and the second list holds the tool
// letter B, which the conflict tests find reserved.
ShortcutSets small() {
  return ShortcutSets({{"file.save", "Cmd+S"}, {"file.open", "Cmd+O"}, {"edit.undo", "Cmd+Z"}, {"layer.new", ""},
                       {"dup.first", "Cmd+J"}, {"dup.second", "Cmd+J"}},
                      {{"tools.select.brush", "B"}});
}

// Parses `key` and asks the active set's key map which command answers it; the parse result is
// dereferenced directly, so callers pass only keys that parse.
std::optional<std::string> who(const ShortcutSets& s, const char* key) {
  return s.map().lookup(*parseShortcut(key));
}

}  // namespace

TEST(ShortcutSets, DefaultsAnswerUntilOverriddenAndTheFirstDuplicateWins) {
  ShortcutSets s = small();
  EXPECT_EQ(s.active(), kDefaultShortcutSet);
  // Ctrl+S finds the Cmd+S default because both spellings parse to the same key here.
  EXPECT_EQ(who(s, "Ctrl+S"), "file.save");
  // Both duplicates are written as Cmd+J, but only the one listed first answers the key.
  EXPECT_EQ(who(s, "Ctrl+J"), "dup.first");
  EXPECT_EQ(s.shortcutsFor("dup.second"), (std::vector<std::string>{"Cmd+J"}));  // written, never answering
  EXPECT_FALSE(s.conflict("Cmd+K").has_value());
  EXPECT_EQ(s.conflict("Ctrl+S")->command, "file.save");
  // The second argument names the command being assigned, so a key it already holds is not
  // reported against it.
  EXPECT_FALSE(s.conflict("Cmd+S", "file.save").has_value());  // its own key is no conflict
}

TEST(ShortcutSets, ConflictRules) {
  struct Case {
    const char* id;
    const char* key;
    bool alternate, takeOver;
    const char* error;  // "" for success
  };
  // Each case runs on a fresh set. Error texts quote the key in its Cmd spelling even when it was
  // typed as Ctrl, and a tool letter stays refused with or without Shift, even when takeOver is
  // set.
  const Case cases[] = {
      {"layer.new", "Cmd+S", false, false, "Cmd+S is already the shortcut of file.save"},
      {"layer.new", "Ctrl+S", false, false, "Cmd+S is already the shortcut of file.save"},  // Cmd is Control here
      {"layer.new", "B", false, true, "B chooses a tool (tools.select.brush) and can't be reassigned"},
      {"layer.new", "Shift+B", false, true, "Shift+B chooses a tool (tools.select.brush) and can't be reassigned"},
      {"layer.new", "Cmd+Shift+N", false, false, ""},
      {"layer.new", "Nonsense+Q", false, false, "`Nonsense+Q` is not a shortcut"},
      {"file.save", "Cmd+S", false, false, ""},  // re-assigning its own key
  };
  for (const Case& c : cases) {
    ShortcutSets s = small();
    // Cmd+S's owner is recorded first so that a refused assignment can be shown to leave the
    // lookup exactly as it was.
    const auto before = s.map().lookup(*parseShortcut("Cmd+S"));
    auto st = s.assign(c.id, c.key, c.alternate, c.takeOver);
    // An empty error string marks a case that must succeed.
    if (*c.error) {
      ASSERT_FALSE(st.ok()) << c.key;
      EXPECT_EQ(st.error(), c.error);
      // A refusal changes nothing.
      EXPECT_EQ(s.overrides(), ShortcutOverrides{}) << c.key;
      EXPECT_EQ(s.map().lookup(*parseShortcut("Cmd+S")), before);
    } else {
      EXPECT_TRUE(st.ok()) << c.key << ": " << st.error();
    }
  }
}

TEST(ShortcutSets, TakingOverMovesTheKeyAndAlternatesAddKeys) {
  ShortcutSets s = small();
  // With takeOver set, the key leaves file.save instead of the assignment being refused.
  ASSERT_TRUE(s.assign("layer.new", "Cmd+S", false, true).ok());
  EXPECT_EQ(who(s, "Cmd+S"), "layer.new");
  EXPECT_TRUE(s.shortcutsFor("file.save").empty());  // lost its only key
  // An alternate answers as well as the primary; taking an alternate leaves the primary.
  ASSERT_TRUE(s.assign("file.open", "Cmd+Shift+O", true).ok());
  EXPECT_EQ(s.shortcutsFor("file.open"), (std::vector<std::string>{"Cmd+O", "Cmd+Shift+O"}));
  EXPECT_EQ(who(s, "Cmd+Shift+O"), "file.open");
  // Taking over an alternate strips only that alternate from file.open. The key becomes
  // edit.undo's primary and replaces Cmd+Z, which is why Cmd+Z then answers nothing.
  ASSERT_TRUE(s.assign("edit.undo", "Cmd+Shift+O", false, true).ok());
  EXPECT_EQ(s.shortcutsFor("file.open"), (std::vector<std::string>{"Cmd+O"}));
  EXPECT_EQ(s.shortcutsFor("edit.undo"), (std::vector<std::string>{"Cmd+Shift+O"}));
  EXPECT_FALSE(who(s, "Cmd+Z").has_value());
  // Reset brings the default back; clear leaves none.
  s.reset("edit.undo");
  EXPECT_EQ(who(s, "Cmd+Z"), "edit.undo");
  s.clear("file.open");
  EXPECT_FALSE(who(s, "Cmd+O").has_value());
  // Assigning a command its default key again leaves no override behind.
  s.reset("file.open");
  // The default is restored first, so this assignment matches it and must store no primary
  // override.
  ASSERT_TRUE(s.assign("file.open", "Cmd+O").ok());
  EXPECT_EQ(s.overrides().primary.count("file.open"), 0u);
}

TEST(ShortcutSets, NamedSetsCopyTheActiveOneAndAreLimited) {
  ShortcutSets s = small();
  // This override is made in the defaults set before Mine exists, so create has something to copy.
  ASSERT_TRUE(s.assign("layer.new", "Cmd+Shift+N").ok());
  ASSERT_TRUE(s.create("Mine").ok());
  EXPECT_EQ(s.active(), "Mine");
  EXPECT_EQ(who(s, "Cmd+Shift+N"), "layer.new");  // copied
  ASSERT_TRUE(s.assign("layer.new", "Cmd+Alt+N").ok());
  ASSERT_TRUE(s.select(kDefaultShortcutSet).ok());
  // Mine's later change to Cmd+Alt+N stays in Mine; switching back shows the defaults' own
  // override.
  EXPECT_EQ(who(s, "Cmd+Shift+N"), "layer.new");  // the defaults' own override untouched
  EXPECT_FALSE(who(s, "Cmd+Alt+N").has_value());
  EXPECT_EQ(s.create("Mine").error(), "a shortcut set named \u201cMine\u201d already exists");
  EXPECT_EQ(s.create(kDefaultShortcutSet).error(), "a shortcut set named \u201cKorvel Tintwerk Defaults\u201d already exists");
  EXPECT_EQ(s.create("  ").error(), "a shortcut set needs a name");
  EXPECT_EQ(s.select("Nope").error(), "no shortcut set named \u201cNope\u201d");
  // Starts at 1 because Mine already fills one slot. The names list also counts the defaults,
  // hence kMaxShortcutSets + 1 afterwards.
  for (std::size_t i = 1; i < kMaxShortcutSets; ++i) ASSERT_TRUE(s.create("Set " + std::to_string(i)).ok()) << i;
  EXPECT_EQ(s.names().size(), kMaxShortcutSets + 1);
  EXPECT_EQ(s.create("One Too Many").error(), "There are too many sets: delete one first.");
  EXPECT_EQ(s.names().size(), kMaxShortcutSets + 1);
  EXPECT_EQ(s.remove(kDefaultShortcutSet).error(), "the defaults can't be deleted");
  ASSERT_TRUE(s.select("Mine").ok());
  ASSERT_TRUE(s.remove("Mine").ok());
  EXPECT_EQ(s.active(), kDefaultShortcutSet);  // removing the active set falls back
  // Removing Mine freed a slot, so the name refused earlier is now accepted.
  EXPECT_TRUE(s.create("One Too Many").ok());
}

TEST(ShortcutSets, StoredInTheFourPreferencesAndReadBackSkippingBadEntries) {
  ShortcutSets s = small();
  ASSERT_TRUE(s.assign("layer.new", "Cmd+Shift+N").ok());
  ASSERT_TRUE(s.create("Mine").ok());
  ASSERT_TRUE(s.assign("file.open", "F2", true).ok());
  prefs::Preferences p;
  // The defaults' overrides go under "shortcuts" and the active set's name under "shortcutSet".
  // Named sets go under "shortcutSets", with alternates stored as arrays.
  s.store(p);
  EXPECT_EQ(p.get("shortcutSet")->get<std::string>(), "Mine");
  EXPECT_EQ((*p.get("shortcuts"))["layer.new"], "Cmd+Shift+N");
  EXPECT_EQ((*p.get("shortcutSets"))["Mine"]["alternateShortcuts"]["file.open"].dump(), R"(["F2"])");
  ShortcutSets back = small();
  back.load(p);
  EXPECT_EQ(back.active(), "Mine");
  EXPECT_EQ(back.names(), s.names());
  EXPECT_EQ(who(back, "F2"), "file.open");
  EXPECT_EQ(who(back, "Cmd+Shift+N"), "layer.new");

  // Hand-edited values: unreadable entries are left out, an unknown active set means the defaults.
  prefs::Preferences q;
  // The number 5 and the unparseable Hyper+O are skipped, so file.open keeps its Cmd+O default,
  // while F3 is taken for edit.undo.
  ASSERT_TRUE(q.set("shortcuts", nlohmann::json{{"layer.new", 5}, {"file.open", "Hyper+O"}, {"edit.undo", "F3"}}).ok());
  ASSERT_TRUE(q.set("shortcutSet", "Gone").ok());
  ShortcutSets hand = small();
  hand.load(q);
  EXPECT_EQ(hand.active(), kDefaultShortcutSet);
  EXPECT_EQ(who(hand, "F3"), "edit.undo");
  EXPECT_EQ(who(hand, "Cmd+O"), "file.open");
}

TEST(ShortcutSets, TheEditorKeyMapAndMenusFollowStoredOverrides) {
  // The context made here is destroyed after the inner block, so the App is gone before its
  // toolkit context.
  test_support::startToolkit(1200, 800);
  {
    App app(PlatformServices{});
    // An empty string clears edit.undo's default key, so Cmd+Z answers nothing.
    app.loadPreferences(R"({"shortcuts": {"file.new": "F9", "edit.undo": ""}})");
    EXPECT_EQ(app.state().shortcuts.lookup(*parseShortcut("F9")), "file.new");
    EXPECT_FALSE(app.state().shortcuts.lookup(*parseShortcut("Cmd+Z")).has_value());
    // The list is kept in a named variable because the found item is a pointer into it; a
    // temporary would leave that pointer dangling.
    const std::vector<MenuItem> menus = app.menus();  // the item points into this list
    const MenuItem* item = findMenuItem(menus, "file.new");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->shortcut, "F9");
    // Tool letters still choose tools: the editor's sets reserve them.
    ShortcutSets sets = editorShortcutSets(true);
    // V selects the Move tool, so giving it to a menu command is refused.
    EXPECT_FALSE(sets.assign("file.new", "V").ok());
  }
  ImGui::DestroyContext();
}

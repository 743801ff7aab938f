/*
 * Tests for the preferences record, run against its schema defaults. They cover path lookup with
 * the `ui` alias, validated `set` calls that either apply completely or change nothing,
 * member-by-member merging of group objects, free-form records, a nesting-depth limit, `reset`,
 * and serialization that keeps order. They also cover `load` on broken, blank and partly
 * unreadable text. Each case checks that `revision` rises only when the stored content really
 * changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tintwerk/prefs/preferences.hpp"

using namespace tintwerk::prefs;
using nlohmann::json;

namespace {

// Returns keys in iteration order, so comparing two results checks their key sequence as well as
// their contents.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) {
    (void)v;
    out.push_back(k);
  }
  return out;
}

// Reports a failed lookup with its path and error, then returns a null Json so the test keeps
// running.
Json value(const Preferences& p, const char* path) {
  auto got = p.get(path);
  EXPECT_TRUE(got.ok()) << path << ": " << (got.ok() ? "" : got.error());
  return got.ok() ? *got : Json();
}

}  // namespace

TEST(Preferences, FreshRecordHoldsTheDefaults) {
  Preferences p;
  EXPECT_EQ(p.root(), defaultsOf(schema()));
  EXPECT_EQ(keysOf(p.root()), keysOf(defaultsOf(schema())));
  EXPECT_EQ(p.historyStates(), 50);
  EXPECT_EQ(p.memoryUsageMb(), 8192);
  EXPECT_FALSE(p.allowNonLinearHistory());
  EXPECT_TRUE(p.makeLayerVisibilityChangesUndoable());
}

TEST(Preferences, GetsLeavesGroupsAndEverything) {
  Preferences p;
  EXPECT_EQ(value(p, "performance.historyStates"), 50);
  // An empty path addresses the whole record. `ui` is accepted as another name for the `interface`
  // group.
  EXPECT_EQ(value(p, ""), p.root());
  Json perf = value(p, "performance");
  EXPECT_EQ(perf, p.root()["performance"]);
  EXPECT_EQ(value(p, "ui"), p.root()["interface"]);
  EXPECT_EQ(value(p, "ui.layersPanelOptions.thumbnailSize"),
            value(p, "interface.layersPanelOptions.thumbnailSize"));

  // These are unknown keys, paths past a leaf, a trailing dot, and entries that a fresh record
  // does not hold. Each one must give the same "unknown preference" message.
  for (const char* path : {"nope", "performance.nope", "performance.historyStates.x",
                           "performance.", "toolOptions.brush", "workspaces.0"}) {
    auto got = p.get(path);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error(), std::string("unknown preference `") + path + "`");
  }
}

TEST(Preferences, SetStoresValidValuesAndCountsRealChanges) {
  Preferences p;
  ASSERT_TRUE(p.set("performance.historyStates", 200).ok());
  EXPECT_EQ(p.historyStates(), 200);
  EXPECT_EQ(p.revision(), 1u);

  ASSERT_TRUE(p.set("performance.historyStates", 200).ok());
  // 200.0 equals the stored 200, so neither of these calls raises the revision.
  ASSERT_TRUE(p.set("performance.historyStates", 200.0).ok());
  EXPECT_EQ(p.revision(), 1u) << "an equal value is no change";

  ASSERT_TRUE(p.set("historyOptions.allowNonLinearHistory", true).ok());
  ASSERT_TRUE(p.set("ui.layersPanelOptions.thumbnailSize", "large").ok());
  EXPECT_TRUE(p.allowNonLinearHistory());
  EXPECT_EQ(value(p, "interface.layersPanelOptions.thumbnailSize"), "large");
  EXPECT_EQ(p.revision(), 3u);
  // A write made through the alias is stored under `interface`. No `ui` key ever appears in the
  // record.
  EXPECT_FALSE(p.root().contains("ui"));
}

TEST(Preferences, RefusedValuesLeaveTheRecordAlone) {
  struct Case {
    const char* path;
    json value;
    const char* error;
  };
  const Case cases[] = {
      {"performance.historyStates", 0, "`performance.historyStates` must be a number from 1 to 1000"},
      {"ui.layersPanelOptions.thumbnailSize", "huge",
       "`ui.layersPanelOptions.thumbnailSize` must be one of none, small, medium, large"},
      {"nope.deeper", 1, "unknown preference `nope.deeper`"},
      {"performance.historyStates.x", 1, "unknown preference `performance.historyStates.x`"},
      // The first member is fine; the second spoils the whole group.
      {"performance", json{{"cacheLevels", 2}, {"memoryUsageMb", 100}},
       "`performance.memoryUsageMb` must be a number from 256 to 1048576"},
      {"performance", json{{"cacheLevels", 2}, {"turbo", true}},
       "unknown preference `performance.turbo`"},
      {"", json{{"general", json{{"beepWhenDone", true}}}, {"export", 1}},
       "`export` must be an object"},
      {"", 7, "preferences must be an object"},
      {"toolOptions", json::array(), "`toolOptions` must be an object"},
  };
  // Each case starts from a record with one real change, so `before` is not just the defaults and
  // the revision is 1. A refused set must leave both untouched, even when an earlier member of a
  // group was valid.
  for (const auto& c : cases) {
    Preferences p;
    ASSERT_TRUE(p.set("interface.theme", "studio").ok());
    const Json before = p.root();
    const auto revision = p.revision();
    auto st = p.set(c.path, c.value);
    ASSERT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error(), c.error);
    EXPECT_EQ(p.root(), before) << c.path;
    EXPECT_EQ(p.revision(), revision) << c.path;
  }
}

TEST(Preferences, GroupObjectsMergeMemberByMember) {
  Preferences p;
  ASSERT_TRUE(p.set("performance.cacheLevels", 6).ok());
  ASSERT_TRUE(p.set("performance", json{{"historyStates", 10}, {"memoryUsageMb", 4096}}).ok());
  EXPECT_EQ(p.historyStates(), 10);
  EXPECT_EQ(p.memoryUsageMb(), 4096);
  // Setting a group object counts as one change, giving revision 2 here: one for cacheLevels and
  // one for the group.
  EXPECT_EQ(value(p, "performance.cacheLevels"), 6) << "members left out keep their value";
  EXPECT_EQ(keysOf(value(p, "performance")), keysOf(defaultsOf(*findNode("performance"))));
  EXPECT_EQ(p.revision(), 2u);

  ASSERT_TRUE(p.set("", json{{"historyOptions", json{{"allowNonLinearHistory", true}}},
                             {"workspaceLocked", true}})
                  .ok());
  EXPECT_TRUE(p.allowNonLinearHistory());
  EXPECT_EQ(value(p, "workspaceLocked"), true);
  // A partial root object merges in the same way, and the top-level keys stay in schema order.
  EXPECT_EQ(keysOf(p.root()), keysOf(defaultsOf(schema())));
}

TEST(Preferences, FreeFormRecordsTakeAnyValueOfTheirType) {
  Preferences p;
  json brush = {{"size", 12}, {"hardness", 0.5}};
  ASSERT_TRUE(p.set("toolOptions.brush", brush).ok());
  // The missing `eraser` entry is created on the way to `mode`.
  ASSERT_TRUE(p.set("toolOptions.eraser.mode", "block").ok());
  EXPECT_EQ(value(p, "toolOptions.brush.size"), 12);
  EXPECT_EQ(value(p, "toolOptions.eraser"), (Json{{"mode", "block"}}));
  EXPECT_EQ(p.revision(), 2u);

  // A scalar cannot hold entries.
  auto st = p.set("toolOptions.brush.size.unit", "px");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "unknown preference `toolOptions.brush.size.unit`");
  EXPECT_EQ(value(p, "toolOptions.brush.size"), 12);

  ASSERT_TRUE(p.set("shortcuts", json{{"file.open", "Cmd+O"}}).ok());
  ASSERT_TRUE(p.set("workspaces", json::array({json{{"name", "Retouch"}}})).ok());
  EXPECT_EQ(value(p, "workspaces")[0]["name"], "Retouch");

  // Resetting a free-form entry removes it. Resetting an entry that is already absent succeeds and
  // changes nothing.
  ASSERT_TRUE(p.reset("toolOptions.brush").ok());
  EXPECT_FALSE(p.get("toolOptions.brush").ok());
  EXPECT_EQ(value(p, "toolOptions.eraser.mode"), "block");
  const auto revision = p.revision();
  ASSERT_TRUE(p.reset("toolOptions.brush").ok());
  ASSERT_TRUE(p.reset("toolOptions.nothing.here").ok());
  EXPECT_EQ(p.revision(), revision);
}

TEST(Preferences, DeeplyNestedInputIsRefused) {
  Preferences p;
  json v = json::object();
  // Wrapping an empty object 100 times gives 101 levels under `dialogs`. That is one more than the
  // limit.
  for (int i = 0; i < 100; ++i) v = json{{"k", v}};
  auto st = p.set("dialogs", v);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "`dialogs` is nested more than 100 levels deep");

  json ok = json::object();
  for (int i = 0; i < 98; ++i) ok = json{{"k", ok}};
  ASSERT_TRUE(p.set("dialogs.a", ok).ok());  // 99 levels under a 100-level bound
  // This is one `k` level deeper than `dialogs.a` (1 + 1 + 99 = 101). The refusal must also leave
  // `dialogs.b` uncreated.
  st = p.set("dialogs.b.c", ok);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "`dialogs` is nested more than 100 levels deep");
  EXPECT_FALSE(p.get("dialogs.b").ok());
}

TEST(Preferences, ResetRestoresDefaults) {
  Preferences p;
  ASSERT_TRUE(p.set("performance.historyStates", 7).ok());
  ASSERT_TRUE(p.set("performance.memoryUsageMb", 1024).ok());
  ASSERT_TRUE(p.set("interface.theme", "classic").ok());
  ASSERT_TRUE(p.set("toolOptions.brush", json{{"size", 3}}).ok());
  auto revision = p.revision();

  ASSERT_TRUE(p.reset("performance.historyStates").ok());
  EXPECT_EQ(p.historyStates(), 50);
  EXPECT_EQ(p.memoryUsageMb(), 1024);
  // `++revision` both advances the expected count and compares against it.
  EXPECT_EQ(p.revision(), ++revision);

  // Resetting the group restores memoryUsageMb, which is a real change. The second group reset
  // finds the defaults already in place.
  ASSERT_TRUE(p.reset("performance").ok());
  EXPECT_EQ(p.memoryUsageMb(), 8192);
  ASSERT_TRUE(p.reset("performance").ok());
  EXPECT_EQ(p.revision(), ++revision) << "resetting a default group is no change";

  // Resetting everything still changes theme and the brush entry, so the revision rises once.
  ASSERT_TRUE(p.reset().ok());
  EXPECT_EQ(p.root(), defaultsOf(schema()));
  EXPECT_EQ(p.revision(), ++revision);

  auto st = p.reset("performance.turbo");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "unknown preference `performance.turbo`");
}

TEST(Preferences, SerializeRoundTripsInOrder) {
  Preferences p;
  ASSERT_TRUE(p.set("interface.theme", "softDark").ok());
  ASSERT_TRUE(p.set("interface.uiScale", 1.25).ok());
  // Free-form keys are given out of alphabetical order. The byte-for-byte round trip below checks
  // that they keep that order.
  ASSERT_TRUE(p.set("toolOptions", json{{"zeta", 1}, {"alpha", 2}}).ok());
  ASSERT_TRUE(p.set("enhancedControls.pressureCurve",
                    json::array({json::array({0, 0.1}), json::array({1, 0.9})}))
                  .ok());
  const std::string text = p.serialize();
  EXPECT_NE(text.find("\n  \"general\": {"), std::string::npos) << "pretty-printed";
  EXPECT_LT(text.find("\"general\""), text.find("\"interface\""));
  // scriptEvents sorts after layerMaskOverlay alphabetically, so this checks that schema order is
  // kept rather than sorted order.
  EXPECT_LT(text.find("\"scriptEvents\""), text.find("\"layerMaskOverlay\""));

  Preferences q;
  LoadReport report = q.load(text);
  EXPECT_FALSE(report.wasReset());
  EXPECT_TRUE(report.resetPaths.empty());
  EXPECT_TRUE(report.droppedPaths.empty());
  EXPECT_EQ(q.root(), p.root());
  EXPECT_EQ(q.serialize(), text);
}

TEST(Preferences, UnparsableTextResetsEverything) {
  struct Case {
    std::string text;
    std::string errorStart;
  };
  // Covers a truncated object, non-JSON text, and valid JSON that is not an object. Each one must
  // reset the whole record.
  const Case cases[] = {
      {"{\"performance\": {\"historyStates\": 20}", "parse error"},
      {"not json", "parse error"},
      {"[1, 2]", "the preferences are not a JSON object"},
      {"\"text\"", "the preferences are not a JSON object"},
  };
  for (const auto& c : cases) {
    Preferences p;
    ASSERT_TRUE(p.set("performance.historyStates", 20).ok());
    const auto revision = p.revision();
    LoadReport report = p.load(c.text);
    ASSERT_TRUE(report.wasReset()) << c.text;
    EXPECT_EQ(report.error.rfind(c.errorStart, 0), 0u) << report.error;
    // The error text must not carry the JSON library's exception tag.
    EXPECT_EQ(report.error.find("[json.exception"), std::string::npos) << report.error;
    EXPECT_EQ(p.root(), defaultsOf(schema()));
    // Resetting from historyStates 20 back to the defaults is a real change, so the revision rises
    // by one.
    EXPECT_EQ(p.revision(), revision + 1);
    EXPECT_EQ(report.resetMessage().text(), "Preferences were reset: " + report.error);
  }
}

TEST(Preferences, BlankTextMeansNothingStored) {
  Preferences p;
  // Text with only whitespace counts as no stored preferences. It is neither a reset nor a change.
  LoadReport report = p.load(" \n");
  EXPECT_FALSE(report.wasReset());
  EXPECT_TRUE(report.resetPaths.empty());
  EXPECT_EQ(p.root(), defaultsOf(schema()));
  EXPECT_EQ(p.revision(), 0u);
}

TEST(Preferences, UnreadableValuesFallBackOneByOne) {
  const char* text = R"({
    "interface": {"theme": "neon", "uiScale": 2, "shiny": true,
                  "layersPanelOptions": {"thumbnailSize": "large", "showFilters": "yes"}},
    "performance": {"historyStates": 0, "memoryUsageMb": 2048},
    "export": 5,
    "shortcuts": [],
    "toolOptions": {"brush": {"size": 9}},
    "selectedTool": "lasso",
    "future": {"anything": 1}
  })";
  Preferences p;
  LoadReport report = p.load(text);
  EXPECT_FALSE(report.wasReset());
  // Reset paths are listed in the record's order, not the text's: `export` comes after
  // `performance` in the input but is reported first.
  EXPECT_EQ(report.resetPaths,
            (std::vector<std::string>{"interface.theme",
                                      "interface.layersPanelOptions.showFilters",
                                      "export", "performance.historyStates", "shortcuts"}));
  // Unknown keys are dropped and reported apart from reset values. They do not appear in
  // `resetPaths`.
  EXPECT_EQ(report.droppedPaths, (std::vector<std::string>{"interface.shiny", "future"}));

  EXPECT_EQ(value(p, "interface.theme"), "pro");
  // The integer 2 in the text loads as uiScale 2.0.
  EXPECT_EQ(value(p, "interface.uiScale"), 2.0);
  EXPECT_EQ(value(p, "interface.layersPanelOptions.thumbnailSize"), "large");
  EXPECT_EQ(value(p, "interface.layersPanelOptions.showFilters"), true);
  EXPECT_EQ(p.historyStates(), 50);
  EXPECT_EQ(p.memoryUsageMb(), 2048);
  EXPECT_EQ(value(p, "export"), defaultsOf(*findNode("export")));
  // A `shortcuts` array has the wrong type, so it falls back to an empty object.
  EXPECT_EQ(value(p, "shortcuts"), Json::object());
  EXPECT_EQ(value(p, "toolOptions.brush.size"), 9);
  EXPECT_EQ(value(p, "selectedTool"), "lasso");
  EXPECT_FALSE(p.root().contains("future"));
  EXPECT_EQ(keysOf(p.root()), keysOf(defaultsOf(schema())));

  EXPECT_EQ(report.partialResetBody().text(),
            "The preferences file held values Korvel Tintwerk can't read for interface.theme, "
            "interface.layersPanelOptions.showFilters, export, performance.historyStates, "
            "shortcuts. Those settings are back to their defaults; the rest of your preferences "
            "loaded.");
}

TEST(Preferences, LoadCountsAsAChangeOnlyWhenTheRecordDiffers) {
  Preferences p;
  LoadReport report = p.load(Preferences().serialize());
  EXPECT_TRUE(report.resetPaths.empty());
  EXPECT_EQ(p.revision(), 0u);
  // Groups missing from the text keep their defaults. Only historyStates differs, so the load
  // counts as one change.
  report = p.load(R"({"performance": {"historyStates": 70}})");
  EXPECT_EQ(p.historyStates(), 70);
  EXPECT_EQ(p.revision(), 1u);
}

TEST(Preferences, SerializeSurvivesInvalidUtf8) {
  Preferences p;
  ASSERT_TRUE(p.set("plugIns.additionalPluginsFolder", std::string("C:\\pl\xffgins")).ok());
  const std::string text = p.serialize();
  Preferences q;
  LoadReport report = q.load(text);
  EXPECT_FALSE(report.wasReset()) << report.error;
  // The invalid byte is serialized as the UTF-8 replacement character, so the text reloads without
  // a reset.
  EXPECT_EQ(value(q, "plugIns.additionalPluginsFolder"), "C:\\pl\xEF\xBF\xBDgins");
}

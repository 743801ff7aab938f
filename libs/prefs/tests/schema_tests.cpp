/*
 * These tests pin the preference schema: the stored order of groups and keys, the defaults, ranges
 * and choices of named entries, how findNode resolves paths, and checkValue's normalised results
 * and exact refusal texts. The keysOf and node helpers turn a group into its member keys and a
 * dotted path into a node. That lets each test state its expectations as plain lists or tables of
 * cases looped over. Lists and messages are compared verbatim, so reordering members, renaming a
 * choice or rewording an error must be mirrored here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tintwerk/prefs/schema.hpp"

using namespace tintwerk::prefs;

namespace {

// Only direct members are listed, in stored order, so comparing the result with a vector checks
// order as well as content.
std::vector<std::string> keysOf(const Node& group) {
  std::vector<std::string> out;
  for (const auto& m : group.members) out.push_back(m.key);
  return out;
}

// A missing path records a failure but still returns a reference, to a static default-constructed
// Node, so the calling test goes on instead of dereferencing null; later checks on that empty node
// then fail with their own messages.
const Node& node(const std::string& path) {
  const Node* n = findNode(path);
  EXPECT_NE(n, nullptr) << path;
  static const Node empty;
  return n ? *n : empty;
}

}  // namespace

// The list is compared whole, so a new top-level group must be inserted here at the same position
// it takes in the schema.
TEST(Schema, TopLevelGroupsInStoredOrder) {
  const std::vector<std::string> expected = {
      "general", "interface", "workspace", "tools", "historyLog", "fileHandling", "export",
      "performance", "scratchDisks", "cursors", "transparencyAndGamut", "unitsAndRulers",
      "guidesGridAndSlices", "plugIns", "type", "enhancedControls", "rawDefaults", "integrations",
      "historyOptions", "shortcuts", "alternateShortcuts", "shortcutSets", "shortcutSet", "menus",
      "toolbar", "userDictionary", "workspaces", "workspaceLocked", "panelLayout", "colorPanel",
      "dialogs", "brushPicker", "lastBrush", "toolOptions", "toolBrushes", "selectedTool",
      "viewExtras", "scriptEvents", "layerStyleDefaults", "contours", "layerMaskOverlay"};
  EXPECT_EQ(keysOf(schema()), expected);
}

// Only a prefix is checked: interface may hold further members after these 24 keys
// (layersPanelOptions is one, since it is not among them).
TEST(Schema, InterfaceAppearanceKeysComeFirstInOrder) {
  const std::vector<std::string> appearance = {
      "theme", "appearanceMode", "darkTheme", "lightTheme", "favoriteThemes", "canvasColor",
      "canvasCustomColor", "showCanvasDots", "showHomeRecentFiles", "canvasBorder", "uiScale",
      "language", "uiFontSize", "showChannelsInColor", "dynamicColorSliders", "showMenuColors",
      "clipThumbnailsToLayerBounds", "showTooltips", "enableAnimations",
      "showBoundingBoxWhenDraggingLayer", "systemTitleBar", "showFileNameInTitle",
      "notificationAutoHide", "notificationDurationSeconds"};
  auto keys = keysOf(node("interface"));
  // This guards the iterator arithmetic below: keys.begin() + appearance.size() would run past the
  // end of a shorter list.
  ASSERT_GE(keys.size(), appearance.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + appearance.size()), appearance);
}

// A group nested inside a group is listed completely, so any member added here must also be added
// to this list.
TEST(Schema, LayersPanelOptionsInOrder) {
  EXPECT_EQ(keysOf(node("interface.layersPanelOptions")),
            (std::vector<std::string>{"thumbnailSize", "showFilters",
                                      "useDefaultMasksOnFillLayers", "expandNewEffects",
                                      "addCopyToCopiedLayersAndGroups",
                                      "previewOnCanvasWhenReorderingLayers",
                                      "showLayerMaskBadges"}));
}

// Defaults and limits that other parts of the editor rely on.
TEST(Schema, DocumentedDefaultsAndLimits) {
  struct Case {
    const char* path;
    Json def;
  };
  const Case cases[] = {
      {"performance.historyStates", 50},
      {"performance.memoryUsageMb", 8192},
      {"historyOptions.allowNonLinearHistory", false},
      {"historyOptions.makeLayerVisibilityChangesUndoable", true},
      {"transparencyAndGamut.customLight", Json::array({255, 255, 255})},
      {"transparencyAndGamut.customDark", Json::array({204, 204, 204})},
      {"interface.language", "auto"},
      {"plugIns.additionalPluginsFolder", ""},
  };
  // The path is streamed into each failure so that a failing row of the table can be identified.
  for (const auto& c : cases) EXPECT_EQ(defaultsOf(node(c.path)), c.def) << c.path;

  // These bounds match the refusal texts in ChecksRefuseWithReasons ("from 1 to 1000", "from 256
  // to 1048576"), which are built from min and max.
  EXPECT_EQ(node("performance.historyStates").min, 1);
  EXPECT_EQ(node("performance.historyStates").max, 1000);
  EXPECT_EQ(node("performance.memoryUsageMb").min, 256);
  EXPECT_EQ(node("performance.memoryUsageMb").max, 1048576);
}

TEST(Schema, DocumentedChoices) {
  // One list serves four keys, including the list-valued favoriteThemes, where the choices
  // constrain each item ("neon" is refused in ListAndCurveRules).
  const std::vector<std::string> themes = {
      "pro",      "proMedium",     "proLightGray", "proLight",    "studio",
      "studioLight", "classic",    "solarizedDark", "adwaita",    "adwaitaDark",
      "breezeLight", "breezeDark", "softDark",     "softLight"};
  struct Case {
    const char* path;
    std::vector<std::string> choices;
  };
  const Case cases[] = {
      {"interface.theme", themes},
      {"interface.darkTheme", themes},
      {"interface.lightTheme", themes},
      {"interface.favoriteThemes", themes},
      {"interface.appearanceMode", {"auto", "dark", "light"}},
      {"interface.canvasColor", {"default", "black", "darkGray", "mediumGray", "lightGray", "custom"}},
      {"export.quickExportFormat", {"png", "jpg", "gif", "webp", "exr"}},
      {"transparencyAndGamut.gridSize", {"none", "small", "medium", "large"}},
      {"transparencyAndGamut.gridColors",
       {"light", "medium", "dark", "red", "orange", "green", "blue", "purple", "custom"}},
      {"cursors.paintingCursors", {"standard", "precise", "normalTip", "fullSizeTip"}},
      {"cursors.otherCursors", {"standard", "precise"}},
      {"interface.layersPanelOptions.thumbnailSize", {"none", "small", "medium", "large"}},
  };
  // The order of choices matters, since it is the order in which error messages list them ("one of
  // auto, dark, light").
  for (const auto& c : cases) EXPECT_EQ(node(c.path).choices, c.choices) << c.path;
}

// A default that its own check refuses, or changes, would make every fresh record invalid.
TEST(Schema, EveryDefaultPassesItsOwnCheck) {
  // The walk is a std::function so the lambda can call itself. The root is walked with an empty
  // path, so top-level members get their bare key and deeper ones get dotted paths.
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& n,
                                                                   const std::string& path) {
    if (n.isGroup()) {
      // An empty group fails here; leaves are recognised by isGroup() returning false.
      EXPECT_FALSE(n.members.empty()) << path;
      for (const auto& m : n.members) walk(m, path.empty() ? m.key : path + "." + m.key);
      return;
    }
    auto checked = checkValue(n, n.defaultValue, path);
    // Inside the lambda, ASSERT returns only from the current call, so the walk still visits the
    // remaining siblings after one bad default.
    ASSERT_TRUE(checked.ok()) << path << ": " << checked.error();
    // Besides passing, the default must come back unchanged, so normalising never rewrites a fresh
    // record's values.
    EXPECT_EQ(*checked, n.defaultValue) << path;
    if (n.kind == Kind::Integer || n.kind == Kind::Number) {
      // The comparison is strict, so a numeric range can never be empty or a single value.
      EXPECT_LT(n.min, n.max) << path;
    }
  };
  walk(schema(), "");
}

TEST(Schema, FindNodeResolvesPaths) {
  EXPECT_EQ(findNode(""), &schema());
  // "ui" is an alias for "interface" as the first segment only; "interface.ui" and "general.ui"
  // below fail, and the alias also works in front of deeper segments.
  EXPECT_EQ(findNode("ui"), findNode("interface"));
  EXPECT_EQ(findNode("ui.layersPanelOptions.showFilters"),
            findNode("interface.layersPanelOptions.showFilters"));
  // Empty segments (leading, trailing or doubled) and paths that go below a leaf, such as
  // historyStates.value, all yield nullptr.
  for (const char* bad : {"nope", "performance.", ".performance", "performance..historyStates",
                          "performance.historyStates.value", "interface.ui", "general.ui"}) {
    EXPECT_EQ(findNode(bad), nullptr) << bad;
  }
  std::vector<std::string> rest;
  // With a rest vector, lookup stops at toolOptions, a free-form record, and hands back the
  // segments it could not descend into.
  const Node* n = findNode("toolOptions.brush.size", &rest);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->key, "toolOptions");
  EXPECT_EQ(rest, (std::vector<std::string>{"brush", "size"}));
  // An empty segment still fails inside the part that would go to rest.
  EXPECT_EQ(findNode("toolOptions..size"), nullptr);
}

// Accepted values may be normalised to the node's kind. 50.0 is stored as integer 50, 2 becomes
// 2.0 for a number key, colour part 1.0 becomes 1, and integer curve points become floats. Text
// such as "AUTO" or "zh_TW.UTF-8" is kept as given.
TEST(Schema, ChecksAcceptAndNormalise) {
  struct Case {
    const char* path;
    Json value;
    Json stored;
  };
  const Case cases[] = {
      {"performance.historyStates", 1, 1},
      {"performance.historyStates", 1000, 1000},
      {"performance.historyStates", 50.0, 50},
      {"interface.uiScale", 2, 2.0},
      {"interface.uiScale", 0.5, 0.5},
      {"interface.canvasCustomColor", Json::array({1.0, 0, 255}), Json::array({1, 0, 255})},
      {"interface.language", "zh_TW.UTF-8", "zh_TW.UTF-8"},
      {"interface.language", "AUTO", "AUTO"},
      {"interface.favoriteThemes", Json::array({"studio", "pro"}), Json::array({"studio", "pro"})},
      {"enhancedControls.pressureCurve", Json::array({Json::array({0, 0}), Json::array({0.5, 0.8}),
                                                       Json::array({1, 1})}),
       Json::array({Json::array({0.0, 0.0}), Json::array({0.5, 0.8}), Json::array({1.0, 1.0})})},
      {"shortcuts", Json{{"file.open", "Cmd+O"}}, Json{{"file.open", "Cmd+O"}}},
      {"workspaces", Json::array({Json{{"name", "Mine"}}}), Json::array({Json{{"name", "Mine"}}})},
  };
  for (const auto& c : cases) {
    auto checked = checkValue(node(c.path), c.value, c.path);
    ASSERT_TRUE(checked.ok()) << c.path << " " << c.value.dump() << ": " << checked.error();
    EXPECT_EQ(*checked, c.stored) << c.path;
    // The type is compared separately because Json equality treats 50 and 50.0 as equal numbers,
    // so the line above alone would not catch a missed normalisation.
    EXPECT_EQ(checked->type(), c.stored.type()) << c.path << " " << c.value.dump();
  }
}

// Each message names the path passed as the third argument in backticks. A non-number such as "50"
// gets the plain range text, while a fraction on an integer key gets the "whole number" wording.
TEST(Schema, ChecksRefuseWithReasons) {
  struct Case {
    const char* path;
    Json value;
    const char* error;
  };
  const Case cases[] = {
      {"performance.historyStates", 0, "`performance.historyStates` must be a number from 1 to 1000"},
      {"performance.historyStates", 1001,
       "`performance.historyStates` must be a number from 1 to 1000"},
      {"performance.historyStates", "50",
       "`performance.historyStates` must be a number from 1 to 1000"},
      {"performance.historyStates", 2.5,
       "`performance.historyStates` must be a whole number from 1 to 1000"},
      {"performance.memoryUsageMb", 255,
       "`performance.memoryUsageMb` must be a number from 256 to 1048576"},
      {"interface.uiScale", std::nan(""), "`interface.uiScale` must be a number from 0.5 to 3"},
      {"interface.showTooltips", 1, "`interface.showTooltips` must be true or false"},
      {"interface.appearanceMode", "Dark",
       "`interface.appearanceMode` must be one of auto, dark, light"},
      {"export.quickExportFormat", "tif",
       "`export.quickExportFormat` must be one of png, jpg, gif, webp, exr"},
      {"interface.canvasCustomColor", Json::array({256, 0, 0}),
       "`interface.canvasCustomColor` must be a color [r, g, b] with each part from 0 to 255"},
      {"interface.canvasCustomColor", Json::array({1, 2}),
       "`interface.canvasCustomColor` must be a color [r, g, b] with each part from 0 to 255"},
      {"interface.canvasCustomColor", Json::array({1.5, 2, 3}),
       "`interface.canvasCustomColor` must be a color [r, g, b] with each part from 0 to 255"},
      {"interface.language", "de DE",
       "`interface.language` must be `auto` or a language tag such as `de` or `pt-br`"},
      {"interface.language", "",
       "`interface.language` must be `auto` or a language tag such as `de` or `pt-br`"},
      {"plugIns.additionalPluginsFolder", Json::array(),
       "`plugIns.additionalPluginsFolder` must be text"},
      {"plugIns.additionalPluginsFolder", std::string(4097, 'a'),
       "`plugIns.additionalPluginsFolder` must be text of at most 4096 bytes"},
      {"scratchDisks.disks", Json::array({"C:", 3}), "`scratchDisks.disks` must be a list of text"},
      {"shortcuts", Json::array(), "`shortcuts` must be an object"},
      {"workspaces", Json::object(), "`workspaces` must be a list"},
      {"performance", 5, "`performance` must be an object"},
      {"performance", Json{{"historyStates", 10}, {"turbo", true}},
       "unknown preference `performance.turbo`"},
  };
  // Every case must fail, and its error text must match exactly.
  for (const auto& c : cases) {
    auto checked = checkValue(node(c.path), c.value, c.path);
    ASSERT_FALSE(checked.ok()) << c.path << " " << c.value.dump();
    EXPECT_EQ(checked.error(), c.error);
  }
}

// A pressure curve must hold 2 to 16 points, each exactly [x, y] with both from 0 to 1 and x
// strictly increasing. Every violation shares the single message below.
TEST(Schema, ListAndCurveRules) {
  const std::string curveError =
      "`enhancedControls.pressureCurve` must be a list of 2 to 16 points [x, y] from 0 to 1 with "
      "x increasing";
  auto point = [](double x, double y) { return Json::array({x, y}); };
  Json sixteen = Json::array();
  // The sixteen points run from 0 to 1 in steps of 1/15 and pass. The seventeen points, spaced by
  // 1/16 at y = 0.5, fail only on their count.
  for (int i = 0; i < 16; ++i) sixteen.push_back(point(i / 15.0, i / 15.0));
  Json seventeen = Json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back(point(i / 16.0, 0.5));
  struct Case {
    Json value;
    bool ok;
  };
  const Case curves[] = {
      {Json::array({point(0, 0)}), false},
      {sixteen, true},
      {seventeen, false},
      {Json::array({point(0, 0), point(0, 1)}), false},       // x must increase
      {Json::array({point(0.5, 0), point(0.2, 1)}), false},   // x going back
      {Json::array({point(0, 0), point(1, 1.5)}), false},     // y beyond 1
      {Json::array({point(0, 0), Json::array({1, 1, 1})}), false},
      {Json::array({point(0.1, 0.2), point(0.9, 0.7)}), true},
  };
  const Node& curve = node("enhancedControls.pressureCurve");
  for (const auto& c : curves) {
    auto checked = checkValue(curve, c.value, "enhancedControls.pressureCurve");
    EXPECT_EQ(checked.ok(), c.ok) << c.value.dump();
    if (!checked.ok()) {
      EXPECT_EQ(checked.error(), curveError);
    }
  }

  // Duplicates are refused even when each item is a valid choice.
  auto dup = checkValue(node("interface.favoriteThemes"), Json::array({"pro", "pro"}),
                        "interface.favoriteThemes");
  ASSERT_FALSE(dup.ok());
  // rfind(prefix, 0) == 0 is a starts-with test: only the start of the message, up to the first
  // choices, is pinned.
  EXPECT_EQ(dup.error().rfind("`interface.favoriteThemes` must be a list of distinct items from "
                              "pro, proMedium, ",
                              0),
            0u)
      << dup.error();
  // The path argument "x" only feeds the message; only the refusal of an unknown item is checked
  // here.
  EXPECT_FALSE(checkValue(node("interface.favoriteThemes"), Json::array({"neon"}), "x").ok());
}

TEST(Schema, FreeFormRecordsHaveADepthBound) {
  // nested(1) is {}, and each loop pass wraps one more object, so nested(100) has exactly 100
  // levels (accepted) and nested(101) has 101 (refused).
  auto nested = [](int depth) {
    Json v = Json::object();
    for (int i = 1; i < depth; ++i) v = Json{{"k", v}};
    return v;
  };
  EXPECT_TRUE(checkValue(node("toolOptions"), nested(100), "toolOptions").ok());
  auto deep = checkValue(node("toolOptions"), nested(101), "toolOptions");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "`toolOptions` is nested more than 100 levels deep");
}

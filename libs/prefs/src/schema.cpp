/*
 * Builds the tree of every known preference once, on first use, and answers lookups, defaults and
 * validation against it. A Node is either a group of ordered members or a leaf whose kind selects
 * its rule in checkValue; Record leaves mark free-form values, below which path segments are
 * passed through unchecked. findNode maps dotted paths to nodes, defaultsOf builds default JSON in
 * member order, and checkValue both validates a value and normalises it into its stored form,
 * merging group values into a base. Error texts name the offending path in backquotes.
 */
#include "tintwerk/prefs/schema.hpp"

#include <cmath>
#include <set>
#include <utility>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::prefs {

namespace {

// Free-form records come from other subsystems and from storage; a bound on nesting keeps
// printing and comparing them within the stack.
constexpr int kMaxRecordDepth = 100;
// A double because Text nodes carry this limit in Node::max, which checkValue compares against the
// string's size converted to double.
constexpr double kMaxTextBytes = 4096;

// Base builder for leaves; the kind-specific builders below add bounds or choices on top of it.
Node leaf(std::string key, Kind kind, Json def) {
  Node n;
  n.key = std::move(key);
  n.kind = kind;
  n.defaultValue = std::move(def);
  return n;
}

// Members keep the order given here, which becomes the key order of defaults, of loaded records
// and of serialised text.
Node group(std::string key, std::vector<Node> members) {
  Node n;
  n.key = std::move(key);
  n.kind = Kind::Group;
  n.members = std::move(members);
  return n;
}

Node boolean(std::string key, bool def) { return leaf(std::move(key), Kind::Boolean, def); }

// Integer bounds are kept as doubles in min and max, shared with Number nodes, so checkValue can
// compare any JSON number against them.
Node integer(std::string key, std::int64_t def, std::int64_t lo, std::int64_t hi) {
  Node n = leaf(std::move(key), Kind::Integer, def);
  n.min = static_cast<double>(lo);
  n.max = static_cast<double>(hi);
  return n;
}

// Number bounds stay doubles, so a lower bound such as 0.001 for gridlineEvery is possible.
Node number(std::string key, double def, double lo, double hi) {
  Node n = leaf(std::move(key), Kind::Number, def);
  n.min = lo;
  n.max = hi;
  return n;
}

Node choice(std::string key, std::string def, std::vector<std::string> choices) {
  Node n = leaf(std::move(key), Kind::Choice, std::move(def));
  n.choices = std::move(choices);
  return n;
}

// A choice list always defaults to empty.
Node choiceList(std::string key, std::vector<std::string> choices) {
  Node n = leaf(std::move(key), Kind::ChoiceList, Json::array());
  n.choices = std::move(choices);
  return n;
}

// Every text leaf gets the same limit of kMaxTextBytes.
Node text(std::string key, std::string def) {
  Node n = leaf(std::move(key), Kind::Text, std::move(def));
  n.max = kMaxTextBytes;
  return n;
}

Node textList(std::string key) { return leaf(std::move(key), Kind::TextList, Json::array()); }

// Colors default to a three-element list of integers.
Node color(std::string key, int r, int g, int b) {
  return leaf(std::move(key), Kind::Color, Json::array({r, g, b}));
}

// The default's JSON type is the only shape a Record checks later, so an object default accepts
// only objects and a list default only lists.
Node record(std::string key, Json def) { return leaf(std::move(key), Kind::Record, std::move(def)); }

// One list shared by theme, darkTheme, lightTheme and favoriteThemes, built once on first use.
const std::vector<std::string>& themes() {
  static const std::vector<std::string> v = {
      "pro",     "proMedium",   "proLightGray", "proLight",   "studio",   "studioLight", "classic",
      "solarizedDark", "adwaita", "adwaitaDark", "breezeLight", "breezeDark", "softDark",
      "softLight"};
  return v;
}

// Shared by rulerUnits and gridlineUnit.
const std::vector<std::string>& units() {
  static const std::vector<std::string> v = {"pixels", "inches", "centimeters", "millimeters",
                                             "points", "picas",  "percent"};
  return v;
}

// Top-level order here is the stored key order of the record. A member added here appears in
// defaults and loads; a key removed here becomes a dropped path when older text is loaded.
Node buildSchema() {
  std::vector<Node> top;

  top.push_back(group("general", {
      choice("imageInterpolation", "bicubicAutomatic",
             {"nearest", "bilinear", "bicubic", "bicubicSmoother", "bicubicSharper",
              "bicubicAutomatic"}),
      boolean("autoUpdateOpenDocuments", false),
      boolean("beepWhenDone", false),
      boolean("exportClipboard", true),
      boolean("resizeImageDuringPlace", true),
      boolean("alwaysCreateSmartObjectsWhenPlacing", true),
      boolean("skipTransformWhenPlacing", false),
      boolean("useLegacyFreeTransform", false),
      boolean("checkForUpdates", true),
  }));

  // The appearance keys come first, in their documented order; the Layers panel options
  // and notice dismissals follow (they are also addressed as `ui.*`).
  top.push_back(group("interface", {
      choice("theme", "pro", themes()),
      choice("appearanceMode", "dark", {"auto", "dark", "light"}),
      choice("darkTheme", "pro", themes()),
      choice("lightTheme", "proLight", themes()),
      choiceList("favoriteThemes", themes()),
      choice("canvasColor", "default",
             {"default", "black", "darkGray", "mediumGray", "lightGray", "custom"}),
      color("canvasCustomColor", 64, 64, 64),
      boolean("showCanvasDots", false),
      boolean("showHomeRecentFiles", true),
      choice("canvasBorder", "dropShadow", {"dropShadow", "line", "none"}),
      number("uiScale", 1.0, 0.5, 3.0),
      leaf("language", Kind::LanguageTag, "auto"),
      choice("uiFontSize", "small", {"tiny", "small", "medium", "large"}),
      boolean("showChannelsInColor", false),
      boolean("dynamicColorSliders", true),
      boolean("showMenuColors", true),
      boolean("clipThumbnailsToLayerBounds", false),
      boolean("showTooltips", true),
      boolean("enableAnimations", true),
      boolean("showBoundingBoxWhenDraggingLayer", true),
      boolean("systemTitleBar", false),
      boolean("showFileNameInTitle", true),
      boolean("notificationAutoHide", true),
      integer("notificationDurationSeconds", 5, 1, 60),
      group("layersPanelOptions", {
          choice("thumbnailSize", "small", {"none", "small", "medium", "large"}),
          boolean("showFilters", true),
          boolean("useDefaultMasksOnFillLayers", true),
          boolean("expandNewEffects", true),
          boolean("addCopyToCopiedLayersAndGroups", true),
          boolean("previewOnCanvasWhenReorderingLayers", true),
          boolean("showLayerMaskBadges", true),
      }),
      boolean("waylandFileDropGuidanceDismissed", false),
  }));

  top.push_back(group("workspace", {
      boolean("autoCollapseIconicPanels", false),
      boolean("autoShowHiddenPanels", true),
      boolean("openDocumentsAsTabs", true),
      boolean("enableFloatingDocumentWindowDocking", true),
      boolean("largeTabs", true),
      boolean("narrowOptionsBar", false),
  }));

  top.push_back(group("tools", {
      boolean("useShiftKeyForToolSwitch", true),
      boolean("zoomWithScrollWheel", false),
      boolean("animatedZoom", true),
      boolean("enableFlickPanning", true),
      boolean("overscroll", false),
      boolean("zoomClickedPointToCenter", false),
      boolean("zoomResizesWindows", false),
      boolean("snapVectorToolsAndTransformsToPixelGrid", true),
      choice("showTransformationValues", "topRight",
             {"never", "topLeft", "topRight", "bottomLeft", "bottomRight"}),
      boolean("bundleNudges", true),
      integer("nudgeBundlePauseMs", 1000, 0, 10000),
  }));

  top.push_back(group("historyLog", {
      boolean("saveLogItems", false),
      choice("saveLogTo", "metadata", {"metadata", "textFile", "both"}),
      text("logFilePath", ""),
      choice("editLogItems", "sessionsOnly", {"sessionsOnly", "concise", "detailed"}),
  }));

  // recentFileCount allows 0, while autoSaveIntervalMinutes starts at 1.
  top.push_back(group("fileHandling", {
      choice("imagePreviews", "always", {"always", "never", "askWhenSaving"}),
      choice("fileExtension", "lowerCase", {"lowerCase", "upperCase"}),
      choice("maximizePsdCompatibility", "always", {"always", "never", "ask"}),
      boolean("disablePsdCompression", false),
      boolean("saveInBackground", true),
      boolean("autoSaveRecoveryInfo", true),
      integer("autoSaveIntervalMinutes", 10, 1, 60),
      integer("recentFileCount", 20, 0, 100),
  }));

  // The qualities are Integers, so a stored 90.0 is kept as 90 while 90.5 is refused.
  top.push_back(group("export", {
      choice("quickExportFormat", "png", {"png", "jpg", "gif", "webp", "exr"}),
      choice("quickExportLocation", "askEachTime", {"askEachTime", "assetsFolder"}),
      integer("jpegQuality", 90, 0, 100),
      integer("webpQuality", 90, 0, 100),
      boolean("webpLossless", false),
      choice("metadata", "none", {"none", "exif", "all"}),
      boolean("convertToSrgb", true),
  }));

  // historyStates and memoryUsageMb are read directly by Preferences accessors, which rely on them
  // staying Integer leaves of this group.
  top.push_back(group("performance", {
      integer("historyStates", 50, 1, 1000),
      integer("memoryUsageMb", 8192, 256, 1048576),
      integer("cacheLevels", 4, 1, 8),
      boolean("useGraphicsProcessor", true),
      integer("gpuMemoryMb", 2048, 128, 65536),
  }));

  // The disk list accepts any strings, with no per-entry length limit.
  top.push_back(group("scratchDisks", {
      textList("disks"),
  }));

  top.push_back(group("cursors", {
      choice("paintingCursors", "normalTip", {"standard", "precise", "normalTip", "fullSizeTip"}),
      choice("otherCursors", "standard", {"standard", "precise"}),
      boolean("showCrosshairInBrushTip", false),
      boolean("showOnlyCrosshairWhilePainting", false),
      color("brushPreviewColor", 255, 0, 0),
  }));

  top.push_back(group("transparencyAndGamut", {
      choice("gridSize", "medium", {"none", "small", "medium", "large"}),
      choice("gridColors", "light",
             {"light", "medium", "dark", "red", "orange", "green", "blue", "purple", "custom"}),
      color("customLight", 255, 255, 255),
      color("customDark", 204, 204, 204),
      color("gamutWarningColor", 128, 128, 128),
      integer("gamutWarningOpacity", 100, 0, 100),
  }));

  // The resolutions are Numbers, so a stored 300 is kept as the float 300.0.
  top.push_back(group("unitsAndRulers", {
      choice("rulerUnits", "pixels", units()),
      choice("typeUnits", "points", {"pixels", "points", "millimeters"}),
      number("printResolutionPpi", 300, 1, 10000),
      number("screenResolutionPpi", 72, 1, 10000),
      choice("pointSize", "postScript", {"postScript", "traditional"}),
  }));

  // gridlineEvery is a Number, so fractional spacing is stored as a float; its lower bound keeps
  // it above zero.
  top.push_back(group("guidesGridAndSlices", {
      color("guideColor", 74, 255, 255),
      choice("guideStyle", "lines", {"lines", "dashedLines"}),
      color("smartGuideColor", 255, 0, 255),
      color("gridColor", 128, 128, 128),
      choice("gridStyle", "lines", {"lines", "dashedLines", "dots"}),
      number("gridlineEvery", 100, 0.001, 100000),
      choice("gridlineUnit", "pixels", units()),
      integer("gridSubdivisions", 4, 1, 100),
      color("sliceLineColor", 0, 128, 255),
      boolean("showSliceNumbers", true),
  }));

  top.push_back(group("plugIns", {
      text("additionalPluginsFolder", ""),
  }));

  top.push_back(group("type", {
      boolean("useSmartQuotes", true),
      boolean("enableMissingGlyphProtection", true),
      boolean("showFontNamesInEnglish", true),
      choice("fontPreviewSize", "medium",
             {"none", "small", "medium", "large", "extraLarge", "huge"}),
      boolean("fillNewTypeLayersWithPlaceholderText", true),
  }));

  // The default is the identity line from (0, 0) to (1, 1), built as float pairs, the same form
  // checkValue stores for a curve.
  Node curve = leaf("pressureCurve", Kind::Curve, Json::array({Json::array({0.0, 0.0}),
                                                                Json::array({1.0, 1.0})}));
  top.push_back(group("enhancedControls", {
      boolean("zoomWithTrackpadPinch", true),
      boolean("rotateViewWithTrackpad", false),
      boolean("useTabletPressure", true),
      curve,
  }));

  top.push_back(group("rawDefaults", {
      choice("whiteBalance", "asShot", {"asShot", "auto"}),
      choice("applySharpeningTo", "allImages", {"allImages", "previewImagesOnly"}),
      boolean("sixteenBitOutput", false),
  }));

  top.push_back(group("integrations", {
      boolean("openLinksInSystemBrowser", true),
  }));

  // Both flags are read directly by Preferences accessors, which rely on them staying Boolean
  // leaves of this group.
  top.push_back(group("historyOptions", {
      boolean("allowNonLinearHistory", false),
      boolean("makeLayerVisibilityChangesUndoable", true),
  }));

  // Free-form records of other subsystems: most default to an object, workspaces and contours to a
  // list, and dotted paths below them reach into their contents.
  top.push_back(record("shortcuts", Json::object()));
  top.push_back(record("alternateShortcuts", Json::object()));
  top.push_back(record("shortcutSets", Json::object()));
  // shortcutSet sits among the records but is a plain text leaf, checked like any other.
  top.push_back(text("shortcutSet", "Korvel Tintwerk Defaults"));
  top.push_back(record("menus", Json::object()));
  top.push_back(record("toolbar", Json::object()));
  top.push_back(textList("userDictionary"));
  top.push_back(record("workspaces", Json::array()));
  top.push_back(boolean("workspaceLocked", false));
  top.push_back(record("panelLayout", Json::object()));
  top.push_back(record("colorPanel", Json::object()));
  top.push_back(record("dialogs", Json::object()));
  top.push_back(record("brushPicker", Json::object()));
  top.push_back(record("lastBrush", Json::object()));
  top.push_back(record("toolOptions", Json::object()));
  top.push_back(record("toolBrushes", Json::object()));
  top.push_back(text("selectedTool", "move"));
  top.push_back(record("viewExtras", Json::object()));
  top.push_back(record("scriptEvents", Json::object()));
  top.push_back(record("layerStyleDefaults", Json::object()));
  top.push_back(record("contours", Json::array()));
  top.push_back(group("layerMaskOverlay", {
      color("color", 255, 0, 0),
      integer("opacity", 50, 0, 100),
  }));

  // The root group has an empty key, which checkGroup treats as "no prefix" when building member
  // paths.
  return group("", std::move(top));
}

std::string quoted(std::string_view path) { return "`" + std::string(path) + "`"; }

// Builds the "min to max" part of range errors from the node's double bounds.
std::string range(const Node& n) {
  return formatNumber(n.min) + " to " + formatNumber(n.max);
}

// Whole numbers arrive as integers or, from some writers, as integral floats.
bool wholeNumber(const Json& v, double& out) {
  // Integer and unsigned JSON values are whole by type.
  if (v.is_number_integer() || v.is_number_unsigned()) {
    out = v.get<double>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A float counts only when finite and without a fraction: 12.0 passes, 12.5 and NaN do not.
    if (std::isfinite(d) && d == std::trunc(d)) {
      out = d;
      return true;
    }
  }
  return false;
}

// Any number subtype passes if its double value is finite.
bool finiteNumber(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return std::isfinite(out);
}

// Exact, case-sensitive match against the node's choices; non-strings never match.
bool isChoice(const Node& n, const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  for (const auto& c : n.choices)
    if (c == s) return true;
  return false;
}

// A shape check, not a locale lookup: 1 to 64 bytes, an ASCII letter first, then letters, digits,
// '-', '_', '.' or '@'. "auto" passes as ordinary letters, and so does "zh_TW.UTF-8"; "1de" and
// "de-DE!" do not.
bool languageTag(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 64) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (char c : s) {
    bool ok = alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Returns the deepest level seen, counting a scalar as 1, but stops once any node passes
// kMaxRecordDepth, so for very deep values the result only shows that the bound was exceeded, not
// the true depth.
int depthOf(const Json& v) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> stack{{&v, 1}};
  while (!stack.empty()) {
    auto [p, d] = stack.back();
    stack.pop_back();
    if (d > deepest) deepest = d;
    if (d > kMaxRecordDepth) break;
    if (p->is_structured())
      for (const auto& child : *p) stack.emplace_back(&child, d + 1);
  }
  return deepest;
}

// Integer, unsigned and float all count as one number type; every other type must match exactly,
// so an object record refuses a list.
bool sameJsonType(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return true;
  return a.type() == b.type();
}

// Names the expected type in a record's error, judged from its default.
std::string typeWord(const Json& def) {
  if (def.is_object()) return "an object";
  if (def.is_array()) return "a list";
  if (def.is_string()) return "text";
  if (def.is_boolean()) return "true or false";
  if (def.is_number()) return "a number";
  return "null";
}

// Merges rather than replaces: each member named in value is checked against its current value in
// out, and the first bad member fails the whole group, so no partial merge escapes.
Expected<Json> checkGroup(const Node& node, const Json& value, std::string_view path,
                          const Json& base) {
  if (!value.is_object()) {
    // The root has an empty path, so its error names no key.
    if (path.empty()) return unexpected(std::string("preferences must be an object"));
    return unexpected(quoted(path) + " must be an object");
  }
  // With no object base (the two-argument checkValue), the merge starts from the group's defaults.
  Json out = base.is_object() ? base : defaultsOf(node);
  for (const auto& [key, v] : value.items()) {
    std::string childPath = path.empty() ? key : std::string(path) + "." + key;
    const Node* child = node.member(key);
    // An unknown key is an error here, unlike readGroup in loading, which drops it and carries on.
    if (!child) return unexpected(unknownPreference(childPath));
    // A nested group's base is its current content in out, so {"layersPanelOptions":
    // {"showFilters": false}} under interface keeps the other panel options.
    const Json& childBase = out.contains(key) ? out[key] : Json();
    auto checked = checkValue(*child, v, childPath, childBase);
    if (!checked) return unexpected(std::move(checked).error());
    // Assigning a key that out already holds keeps its position, so a full base stays in member
    // order.
    out[key] = std::move(*checked);
  }
  return out;
}

}  // namespace

// Linear search returning the first member with that key, or nullptr.
const Node* Node::member(std::string_view name) const {
  for (const auto& m : members)
    if (m.key == name) return &m;
  return nullptr;
}

// Built once, on the first call, and kept for the rest of the program.
const Node& schema() {
  static const Node root = buildSchema();
  return root;
}

// Only "ui" is an alias; any other name, known or not, is returned unchanged for findNode to
// judge.
std::string_view canonicalTopLevel(std::string_view name) {
  if (name == "ui") return "interface";
  return name;
}

// Walks the schema one segment at a time. A segment after a non-Record leaf fails the path. Once a
// Record is reached the node stays put and every later segment goes to rest: "shortcuts.file.open"
// returns the shortcuts node with rest ["file", "open"].
const Node* findNode(std::string_view dottedPath, std::vector<std::string>* rest) {
  // Cleared first so the caller's vector never carries segments from an earlier call.
  if (rest) rest->clear();
  const Node* node = &schema();
  if (dottedPath.empty()) return node;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t dot = dottedPath.find('.', start);
    std::string_view seg = dottedPath.substr(start, dot == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : dot - start);
    // An empty segment from a leading, trailing or doubled dot fails the whole path.
    if (seg.empty()) return nullptr;
    // Only the first segment goes through the alias; a "ui" further down is taken literally.
    if (first) seg = canonicalTopLevel(seg);
    first = false;
    if (node->kind == Kind::Record) {
      if (rest) rest->emplace_back(seg);
    } else if (node->isGroup()) {
      node = node->member(seg);
      if (!node) return nullptr;
    } else {
      return nullptr;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return node;
}

// Recurses through groups and copies each leaf's default, so every call gives a fresh object in
// member order.
Json defaultsOf(const Node& node) {
  if (!node.isGroup()) return node.defaultValue;
  Json out = Json::object();
  for (const auto& m : node.members) out[m.key] = defaultsOf(m);
  return out;
}

std::string unknownPreference(std::string_view path) {
  return "unknown preference " + quoted(path);
}

// With no base, a group value is merged into the group's defaults.
Expected<Json> checkValue(const Node& node, const Json& value, std::string_view path) {
  return checkValue(node, value, path, Json());
}

Expected<Json> checkValue(const Node& node, const Json& value, std::string_view path,
                          const Json& base) {
  const std::string name = quoted(path);
  double d = 0;
  switch (node.kind) {
    case Kind::Group:
      return checkGroup(node, value, path, base);

    case Kind::Boolean:
      if (!value.is_boolean()) return unexpected(name + " must be true or false");
      return value;

    // The range test runs before the whole-number test: 3.5 in range is told to be whole, while
    // 5000 for a 1 to 1000 leaf is told the range. Either way the stored form is an int64.
    case Kind::Integer:
      if (!finiteNumber(value, d) || d < node.min || d > node.max)
        return unexpected(name + " must be a number from " + range(node));
      if (!wholeNumber(value, d))
        return unexpected(name + " must be a whole number from " + range(node));
      return Json(static_cast<std::int64_t>(d));

    // Any finite number in range is accepted and stored as a float, so 1 becomes 1.0.
    case Kind::Number:
      if (!finiteNumber(value, d) || d < node.min || d > node.max)
        return unexpected(name + " must be a number from " + range(node));
      return Json(d);

    case Kind::Choice:
      if (!isChoice(node, value))
        return unexpected(name + " must be one of " + join(node.choices, ", "));
      return value;

    // The limit is on the string's byte length, so a multibyte character counts more than once.
    case Kind::Text:
      if (!value.is_string()) return unexpected(name + " must be text");
      if (static_cast<double>(value.get_ref<const std::string&>().size()) > node.max)
        return unexpected(name + " must be text of at most " + formatNumber(node.max) +
                          " bytes");
      return value;

    // Each part must be a whole number from 0 to 255; a part such as 128.0 is stored as the
    // integer 128.
    case Kind::Color: {
      std::string msg = name + " must be a color [r, g, b] with each part from 0 to 255";
      if (!value.is_array() || value.size() != 3) return unexpected(msg);
      Json out = Json::array();
      for (const auto& part : value) {
        if (!wholeNumber(part, d) || d < 0 || d > 255) return unexpected(msg);
        out.push_back(static_cast<std::int64_t>(d));
      }
      return out;
    }

    // An empty list is valid; duplicates are caught with a set of seen strings, and the list is
    // stored as given, order included.
    case Kind::ChoiceList: {
      std::string msg = name + " must be a list of distinct items from " + join(node.choices, ", ");
      if (!value.is_array()) return unexpected(msg);
      std::set<std::string> seen;
      for (const auto& item : value) {
        if (!isChoice(node, item) || !seen.insert(item.get<std::string>()).second)
          return unexpected(msg);
      }
      return value;
    }

    case Kind::TextList:
      if (!value.is_array()) return unexpected(name + " must be a list of text");
      for (const auto& item : value)
        if (!item.is_string()) return unexpected(name + " must be a list of text");
      return value;

    // lastX starts at -1, so the first x may be 0; each later x must be strictly greater, so
    // [[0,0],[0,1]] is refused. Points are rebuilt as float pairs.
    case Kind::Curve: {
      std::string msg = name +
                        " must be a list of 2 to 16 points [x, y] from 0 to 1 with x increasing";
      if (!value.is_array() || value.size() < 2 || value.size() > 16) return unexpected(msg);
      Json out = Json::array();
      double lastX = -1;
      for (const auto& p : value) {
        double x = 0, y = 0;
        if (!p.is_array() || p.size() != 2 || !finiteNumber(p[0], x) || !finiteNumber(p[1], y) ||
            x < 0 || x > 1 || y < 0 || y > 1 || x <= lastX)
          return unexpected(msg);
        lastX = x;
        out.push_back(Json::array({x, y}));
      }
      return out;
    }

    case Kind::LanguageTag:
      if (!languageTag(value))
        return unexpected(name + " must be `auto` or a language tag such as `de` or `pt-br`");
      return value;

    // Only the JSON type and nesting depth are checked; the contents are left to the subsystem
    // that owns the record.
    case Kind::Record:
      if (!sameJsonType(value, node.defaultValue))
        return unexpected(name + " must be " + typeWord(node.defaultValue));
      if (depthOf(value) > kMaxRecordDepth)
        return unexpected(name + " is nested more than " + std::to_string(kMaxRecordDepth) +
                          " levels deep");
      return value;
  }
  // Reached only for a kind value outside the enumerators, since every case returns.
  return unexpected(name + " cannot be stored");
}

}  // namespace tintwerk::prefs

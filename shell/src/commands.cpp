/*
 * Turns shortcut text into KeyCombo values and back, keeps the table of commands the shell owns,
 * decides whether a command id is enabled, and builds the menu bar tree. buildMenus places shell
 * MenuSource entries before engine ones, so a shell entry wins over an engine entry with the same
 * id. It then adds Open Recent, the workspaces and the open documents, and applies hiding, label
 * variants and colors last, so those also reach the generated entries. ShortcutMap keeps parsed
 * combos in insertion order, and the first binding added for a combo is the one that stays.
 */
#include "tintwerk/shell/commands.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tintwerk::shell {

namespace {

// Accepts F1 through F12: two or three characters, a leading 'F', then only digits. "F0" parses to
// 0 and "F13" to 13, and both are rejected; "F05" parses to 5 and is accepted.
bool isFunctionKey(std::string_view k) {
  if (k.size() < 2 || k.size() > 3 || k[0] != 'F') return false;
  int n = 0;
  for (char c : k.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 12;
}

// The match is case-sensitive. A single letter must already be upper case, which parseShortcut
// ensures before calling. Named keys must be spelled exactly as listed.
bool validKey(std::string_view k) {
  static const char* named[] = {"Tab",  "Delete", "Backspace", "Space", "Enter", "Escape",
                                "Left", "Right",  "Up",        "Down",  "Home",  "End",
                                "PageUp", "PageDown", "Insert"};
  if (k.size() == 1) {
    const char c = k[0];
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("[];',./\\=-`", c);
  }
  if (isFunctionKey(k)) return true;
  for (const char* n : named)
    if (k == n) return true;
  return false;
}

}  // namespace

// Modifier prefixes are peeled off from the left, and whatever is left is the key. For example,
// "Cmd+Shift+;" with cmdIsCtrl true gives Ctrl|Shift and key ";", and with cmdIsCtrl false gives
// Super|Shift. An unknown prefix rejects the whole text. Empty text leaves an empty key, which
// validKey rejects.
std::optional<KeyCombo> parseShortcut(std::string_view text, bool cmdIsCtrl) {
  KeyCombo k;
  while (!text.empty()) {
    // The key itself may be "+"-free punctuation; split at the first '+' that is not last.
    const std::size_t plus = text.find('+');
    // A '+' in the last position is not a separator, so in "Ctrl++" the trailing '+' stays as the
    // key text and is then judged by validKey.
    if (plus == std::string_view::npos || plus + 1 == text.size()) break;
    const std::string_view m = text.substr(0, plus);
    if (m == "Cmd") k.mods |= cmdIsCtrl ? kModCtrl : kModSuper;
    else if (m == "Ctrl") k.mods |= kModCtrl;
    else if (m == "Alt") k.mods |= kModAlt;
    else if (m == "Shift") k.mods |= kModShift;
    else return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  std::string key(text);
  // Upper-casing the single character makes "Cmd+s" and "Cmd+S" produce the same combo.
  // Punctuation passes through unchanged.
  if (key.size() == 1) key[0] = char(std::toupper(static_cast<unsigned char>(key[0])));
  if (!validKey(key)) return std::nullopt;
  k.key = std::move(key);
  return k;
}

// Writes the combo back in the notation parseShortcut reads for the same cmdIsCtrl. Where Cmd
// means Ctrl, the Ctrl bit is written as "Cmd+", so "Ctrl+S" comes back as "Cmd+S". With cmdIsCtrl
// false, Super|Ctrl|Shift and "Z" give "Cmd+Ctrl+Shift+Z".
std::string formatShortcut(const KeyCombo& k, bool cmdIsCtrl) {
  std::string s;
  if (cmdIsCtrl) {
    if (k.mods & kModCtrl) s += "Cmd+";
    if (k.mods & kModSuper) s += "Super+";
  } else {
    if (k.mods & kModSuper) s += "Cmd+";
    if (k.mods & kModCtrl) s += "Ctrl+";
  }
  if (k.mods & kModAlt) s += "Alt+";
  if (k.mods & kModShift) s += "Shift+";
  return s + k.key;
}

// Text that does not parse is shown unchanged. Otherwise the label is rebuilt from the parsed
// combo. With cmdIsCtrl true, "Cmd+Shift+S" shows as "Ctrl+Shift+S". With cmdIsCtrl false,
// "Cmd+Alt+T" shows as the Option sign, then the Command sign, then "T".
std::string shortcutLabel(std::string_view text, bool cmdIsCtrl) {
  const auto k = parseShortcut(text, cmdIsCtrl);
  if (!k) return std::string(text);
  if (!cmdIsCtrl) {
    // Where Cmd is its own key (macOS) menus show the key symbols in the system's order.
    std::string s;
    if (k->mods & kModCtrl) s += "\u2303";
    if (k->mods & kModAlt) s += "\u2325";
    if (k->mods & kModShift) s += "\u21E7";
    if (k->mods & kModSuper) s += "\u2318";
    return s + k->key;
  }
  std::string s;
  if (k->mods & kModCtrl) s += "Ctrl+";
  if (k->mods & kModSuper) s += "Super+";
  if (k->mods & kModAlt) s += "Alt+";
  if (k->mods & kModShift) s += "Shift+";
  return s + k->key;
}

// The table is built once, on the first call, and the returned reference stays valid from then on.
// Each row gives id, label, menu path and default shortcut. Shortcuts are written in "Cmd"
// notation, which parseShortcut resolves per platform. Rows with an empty path name no menu
// location.
const std::vector<ShellCommand>& shellCommands() {
  static const std::vector<ShellCommand> table = {
      {"window.panel.group", "Change Panel Group", {}, ""},
      {"window.panel.layout", "Change Panel Layout", {}, ""},
      {"window.panel.move", "Move Panel", {}, ""},
      {"window.panel.float", "Float Panel", {}, ""},
      {"window.panel.dock", "Dock Panel", {}, ""},
      {"window.panel.activate", "Activate Panel", {}, ""},
      {"window.panel.close", "Close Panel", {}, ""},
      {"window.panel.closeGroup", "Close Tab Group", {}, ""},
      {"window.panel.closeOthers", "Close Other Panels in Group", {}, ""},
      {"window.panel.minimize", "Minimize Panel", {}, ""},
      {"window.panel.iconic", "Collapse to Icons", {}, ""},
      {"window.panel.window", "Open Panel in Own Window", {}, ""},
      {"ui.dock", "Arrange Panels", {}, ""},
      {"layer.selectUnderCursor", "Select Layer Under Cursor", {}, ""},
      {"ui.symmetryTransform", "Transform Symmetry", {}, ""},
      {"tool.reset", "Reset Tool", {}, ""},
      {"tool.resetAll", "Reset All Tools", {}, ""},
      {"view.screenMode.cycle", "Cycle Screen Mode", {}, "F"},
      {"view.darkenInterface", "Darken Interface", {}, "Cmd+Shift+F1"},
      {"view.lightenInterface", "Lighten Interface", {}, "Cmd+Shift+F2"},
      {"edit.freeTransformCopy", "Free Transform a Copy", {}, "Cmd+Alt+T"},
      {"type.editText", "Edit Type", {}, ""},
      {"view.rotateView", "Rotate View", {}, ""},
      {"window.togglePanels", "Show/Hide All Panels", {}, "Tab"},
      {"window.toggle.dock", "Show/Hide Panels", {}, "Shift+Tab"},
      {"window.nextDocument", "Next Document", {}, "Ctrl+Tab"},
      {"window.previousDocument", "Previous Document", {}, "Ctrl+Shift+Tab"},
      {"file.open", "Open…", {"File"}, "Cmd+O"},
      {"file.save", "Save", {"File"}, "Cmd+S"},
      {"file.saveAs", "Save As…", {"File"}, "Cmd+Shift+S"},
      {"file.exit", "Exit", {"File"}, "Cmd+Q"},
      {"file.export.exportAs", "Export As…", {"File", "Export"}, "Cmd+Alt+Shift+W"},
      {"file.export.quickExportAsPng", "Quick Export as PNG", {"File", "Export"}, ""},
      {"edit.freeTransform", "Free Transform", {"Edit"}, "Cmd+T"},
      {"edit.search", "Search…", {"Edit"}, "Cmd+F"},
      {"edit.transform.scale", "Scale", {"Edit", "Transform"}, ""},
      {"edit.transform.rotate", "Rotate", {"Edit", "Transform"}, ""},
      {"edit.transform.skew", "Skew", {"Edit", "Transform"}, ""},
      {"edit.transform.distort", "Distort", {"Edit", "Transform"}, ""},
      {"edit.transform.perspective", "Perspective", {"Edit", "Transform"}, ""},
      {"select.selectAndMask", "Select and Mask…", {"Select"}, "Cmd+Alt+R"},
      {"view.rulers", "Rulers", {"View"}, "Cmd+R"},
      {"view.snap", "Snap", {"View"}, "Cmd+Shift+;"},
      {"view.lockGuides", "Lock Guides", {"View"}, "Cmd+Alt+;"},
      {"view.extras", "Extras", {"View"}, "Cmd+H"},
      {"view.zoomIn", "Zoom In", {"View"}, "Cmd+="},
      {"view.zoomOut", "Zoom Out", {"View"}, "Cmd+-"},
      {"view.fitOnScreen", "Fit on Screen", {"View"}, "Cmd+0"},
      {"view.actualPixels", "100%", {"View"}, "Cmd+1"},
      {"view.resetView", "Reset View", {"View"}, ""},
      {"view.show.grid", "Grid", {"View", "Show"}, "Cmd+'"},
      {"view.show.guides", "Guides", {"View", "Show"}, "Cmd+;"},
      {"view.show.targetPath", "Target Path", {"View", "Show"}, "Cmd+Shift+H"},
      {"window.toggle.layers", "Layers", {"Window"}, "F7"},
      {"window.toggle.history", "History", {"Window"}, ""},
      {"window.toggle.properties", "Properties", {"Window"}, ""},
      {"window.toggle.color", "Color", {"Window"}, "F6"},
      {"window.toggle.brushSettings", "Brush Settings", {"Window"}, "F5"},
      {"window.toggle.brushes", "Brushes", {"Window"}, ""},
      {"window.toggle.navigator", "Navigator", {"Window"}, ""},
      {"window.toggle.toolbar", "Tools", {"Window"}, ""},
      {"window.toggle.options", "Options", {"Window"}, ""},
      {"window.theme.toggle", "Next Appearance Mode", {"Window"}, ""},
      {"window.newWindowForDocument", "New Window for Document", {"Window", "Arrange"}, ""},
      {"window.theme.system", "Sync with system", {"Window", "Theme"}, ""},
      {"window.theme.pro", "Pro", {"Window", "Theme", "Dark Theme"}, ""},
      {"window.theme.proMedium", "Pro Medium Gray", {"Window", "Theme", "Dark Theme"}, ""},
      {"window.theme.studio", "Studio", {"Window", "Theme", "Dark Theme"}, ""},
      {"window.theme.solarizedDark", "Solarized", {"Window", "Theme", "Dark Theme"}, ""},
      {"window.theme.adwaitaDark", "Adwaita", {"Window", "Theme", "Dark Theme"}, ""},
      {"window.theme.breezeDark", "Breeze", {"Window", "Theme", "Dark Theme"}, ""},
      {"window.theme.softDark", "Soft", {"Window", "Theme", "Dark Theme"}, ""},
      {"window.theme.proLightGray", "Pro Light Gray", {"Window", "Theme", "Light Theme"}, ""},
      {"window.theme.proLight", "Pro Light", {"Window", "Theme", "Light Theme"}, ""},
      {"window.theme.studioLight", "Studio", {"Window", "Theme", "Light Theme"}, ""},
      {"window.theme.classic", "Classic", {"Window", "Theme", "Light Theme"}, ""},
      {"window.theme.adwaita", "Adwaita", {"Window", "Theme", "Light Theme"}, ""},
      {"window.theme.breezeLight", "Breeze", {"Window", "Theme", "Light Theme"}, ""},
      {"window.theme.softLight", "Soft", {"Window", "Theme", "Light Theme"}, ""},
      {"help.systemInfo", "System Info…", {"Help"}, ""},
      {"help.about", "About Korvel Tintwerk", {"Help"}, ""},
  };
  return table;
}

// Linear search for an exact id. The result points into the static table, or is nullptr when the
// id is absent.
const ShellCommand* findShellCommand(std::string_view id) {
  for (const ShellCommand& c : shellCommands())
    if (id == c.id) return &c;
  return nullptr;
}

// True only for an exact match against this fixed list. Prefixes are not considered, so
// "window.panel.other" returns false.
bool shellCommandPending(std::string_view id) {
  static const char* pending[] = {
      "window.panel.group", "window.panel.layout", "window.panel.move", "window.panel.float",
      "window.panel.dock", "window.panel.activate", "window.panel.close", "window.panel.closeGroup",
      "window.panel.closeOthers", "window.panel.minimize", "window.panel.iconic", "window.panel.window",
      "ui.dock", "layer.selectUnderCursor", "ui.symmetryTransform", "view.screenMode.cycle",
      "view.darkenInterface", "view.lightenInterface", "edit.freeTransform", "edit.freeTransformCopy",
      "edit.transform.scale", "edit.transform.rotate", "edit.transform.skew", "edit.transform.distort",
      "edit.transform.perspective", "type.editText", "select.selectAndMask", "view.snap",
      "view.show.grid", "view.show.targetPath",
      "window.toggle.brushSettings", "window.toggle.brushes", "window.toggle.navigator",
      "window.toggle.toolbar", "window.toggle.options", "window.newWindowForDocument", "help.systemInfo"};
  for (const char* p : pending)
    if (id == p) return true;
  return false;
}

// Strips at most one trailing ellipsis of each form, the single character first and then three
// dots. For example, "Open…" becomes "Open is not available yet".
std::string notAvailableYet(std::string_view label) {
  std::string l(label);
  for (const char* tail : {"\u2026", "..."})
    if (l.size() >= std::strlen(tail) && l.compare(l.size() - std::strlen(tail), std::string::npos, tail) == 0)
      l.resize(l.size() - std::strlen(tail));
  return l + " is not available yet";
}

// Uses the segment after the last dot, or the whole id when there is no dot. The first character
// is capitalised and a space is inserted before every later capital. For example,
// "view.fitOnScreen" becomes "Fit On Screen", and an empty id gives "".
std::string labelFromId(std::string_view id) {
  const std::size_t dot = id.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? id : id.substr(dot + 1);
  std::string out;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const char c = last[i];
    if (i == 0) {
      out += char(std::toupper(static_cast<unsigned char>(c)));
    } else if (std::isupper(static_cast<unsigned char>(c))) {
      out += ' ';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// A static table of hold-to-use tools with their labels and default shortcuts. The move entry has
// no default shortcut.
const std::vector<TemporaryTool>& temporaryTools() {
  static const std::vector<TemporaryTool> t = {
      {"tools.temporary.hand", "Hand Tool (hold)", "Space"},
      {"tools.temporary.zoomIn", "Zoom In (hold, drag to scrub)", "Cmd+Space"},
      {"tools.temporary.zoomOut", "Zoom Out (hold)", "Alt+Space"},
      {"tools.temporary.erase", "Erase with Brush or Pencil (hold)", "`"},
      {"tools.temporary.move", "temporary Move tool", ""},
  };
  return t;
}

namespace {

// substr clamps to the string length, so a string shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool inList(std::string_view id, std::initializer_list<std::string_view> l) {
  return std::find(l.begin(), l.end(), id) != l.end();
}

// These are the commands that stay enabled during a transform session. Besides the transform
// commands themselves, the set includes undo, redo, toggle last state and history state selection.
bool isTransformFamily(std::string_view id) {
  return id == "edit.freeTransform" || id == "edit.freeTransformCopy" ||
         startsWith(id, "edit.transform.") || id == "layer.smartObjects.warp" ||
         id == "edit.puppetWarp" || id == "edit.contentAwareScale" || id == "edit.undo" ||
         id == "edit.redo" || id == "edit.toggleLastState" || id == "history.selectState";
}

bool isPanelCommand(std::string_view id) {
  return startsWith(id, "window.panel.") || id == "ui.dock";
}

// The view commands that need an open document. The "view.zoom" prefix covers view.zoomIn,
// view.zoomOut and any other id with that start.
bool isViewCommand(std::string_view id) {
  return startsWith(id, "view.zoom") || inList(id, {"view.fitOnScreen", "view.fillScreen",
      "view.actualPixels", "view.twoHundredPercent", "view.printSize", "view.fitLayersOnScreen",
      "view.fitArtboardOnScreen", "view.rotateView", "view.resetView", "view.flipHorizontal",
      "view.pixelAspectRatioCorrection", "view.patternPreview", "view.pixelArtPreview",
      "view.extras", "view.show.targetPath", "view.screenMode.cycle"});
}

}  // namespace

// The first rule that matches decides, so the order is significant. For example, "edit.undo"
// during a transform session is enabled at step 2 whatever the engine would say, while an open
// modal refuses it at step 1 first. "view.rulers" is always enabled. "view.show.targetPath" is not
// in step 3, so it falls to step 4 and needs a document. Ids that match no rule and no fallback
// prefix are disabled.
bool isEnabled(std::string_view id, const EnableContext& c) {
  // 1. A modal dialog disables everything but its own commands.
  if (c.modalOpen) return false;
  // 2. A transform session decides its family (it allows them while it runs).
  if (c.transformSession && isTransformFamily(id)) return true;
  // 3. Always enabled.
  if (isPanelCommand(id) ||
      inList(id, {"file.open", "file.exit", "file.clearRecent", "file.removeRecent", "help.about",
                  "help.systemInfo", "edit.search", "window.togglePanels",
                  "view.darkenInterface", "view.lightenInterface", "view.rulers",
                  "view.show.grid", "view.show.guides", "view.snap", "view.lockGuides"}) ||
      startsWith(id, "file.openRecent.") || startsWith(id, "window.document.") ||
      startsWith(id, "window.theme.") || startsWith(id, "window.toggle."))
    return true;
  // 4. Need an open document.
  if (inList(id, {"file.save", "file.saveAs", "file.export.exportAs",
                  "file.export.quickExportAsPng", "window.nextDocument",
                  "window.previousDocument"}) ||
      isViewCommand(id))
    return c.hasDocument;
  // 5. Shell-decided special cases.
  if (id == "type.editText") return c.activeTextLayer;
  // Selection transform is not in the transform family, so it reaches this line and is refused
  // while a session runs.
  if (id == "select.transformSelection") return c.hasSelection && !c.transformSession;
  if (id == "tools.decreaseBrushHardness" || id == "tools.increaseBrushHardness")
    return c.paintingTool;
  // 6. Engine commands follow their availability check.
  if (c.isEngineCommand && c.isEngineCommand(id)) {
    // An engine command is disabled when no reason callback is supplied. Otherwise it is enabled
    // exactly when the callback returns no reason.
    if (!c.engineReason) return false;
    return !c.engineReason(id).has_value();
  }
  // Remaining shell, tool and temporary-tool commands need nothing.
  return findShellCommand(id) != nullptr || startsWith(id, "tools.") || startsWith(id, "tool.") ||
         startsWith(id, "window.workspace") || startsWith(id, "ui.");
}

namespace {

// Finds or creates a submenu by label. The returned reference points into `list`, so a later
// push_back into the same vector can invalidate references taken earlier.
MenuItem& submenu(std::vector<MenuItem>& list, const std::string& name) {
  for (MenuItem& m : list)
    if (m.submenu && m.label == name) return m;
  MenuItem m;
  m.label = name;
  m.submenu = true;
  list.push_back(std::move(m));
  return list.back();
}

// Resolves the top-level menu by its first path element and drops entries for unknown top-level
// names. It then creates or reuses each submenu along the rest of the path. The enabled and
// checked callbacks default to enabled and unchecked. A reason is only asked for items that are
// disabled.
void place(std::vector<MenuItem>& top, const MenuSource& s, const MenuContext& c) {
  std::vector<MenuItem>* list = nullptr;
  for (MenuItem& m : top)
    if (m.label == s.menu[0]) list = &m.children;
  if (!list) return;  // not one of the ten menus
  for (std::size_t i = 1; i < s.menu.size(); ++i) {
    list = &submenu(*list, s.menu[i]).children;
  }
  for (const MenuItem& m : *list)
    if (m.id == s.id) return;  // the shell entry wins over a same-named engine entry
  MenuItem item;
  item.id = s.id;
  item.label = s.label;
  item.shortcut = s.shortcut;
  item.enabled = c.enabled ? c.enabled(s.id) : true;
  item.checked = c.checked ? c.checked(s.id) : false;
  if (!item.enabled && c.reason) item.reason = c.reason(s.id);
  list->push_back(std::move(item));
}

// Depth-first search in menu order. Submenus and separators have empty ids and are never returned,
// so searching for "" finds nothing.
const MenuItem* findIn(const std::vector<MenuItem>& list, std::string_view id) {
  for (const MenuItem& m : list) {
    if (!m.id.empty() && m.id == id) return &m;
    if (const MenuItem* f = findIn(m.children, id)) return f;
  }
  return nullptr;
}

}  // namespace

// Returns a state-dependent label, or nullopt to keep the default. An unset maskEnabled gives no
// variant. For example, quickExportFormat "webp" gives "Quick Export as WebP", and an unlisted
// format leaves the default label.
std::optional<std::string> labelVariant(std::string_view id, const LabelState& s) {
  if (id == "layer.layerMask.enabled" && s.maskEnabled)
    return std::string(*s.maskEnabled ? "Disable Layer Mask" : "Enable Layer Mask");
  if (id == "layer.mergeLayers" && s.activeIsGroup) return std::string("Merge Group");
  if (id == "file.export.quickExportAsPng") {
    static const std::pair<const char*, const char*> names[] = {
        {"png", "PNG"}, {"jpg", "JPG"}, {"gif", "GIF"}, {"webp", "WebP"}, {"exr", "EXR"}};
    for (const auto& [key, name] : names)
      if (s.quickExportFormat == key) return "Quick Export as " + std::string(name);
  }
  return std::nullopt;
}

namespace {

// Only these fixed names are accepted as colors. Any other value leaves the item uncolored.
bool validMenuColor(std::string_view c) {
  for (const char* n : {"red", "orange", "yellow", "green", "blue", "violet", "gray"})
    if (c == n) return true;
  return false;
}

// Hidden items are removed before the recursion, so their children are never visited. Submenus
// without an id cannot be hidden here. When several color pairs name the same id, the last valid
// one wins because the loop does not stop.
void customise(std::vector<MenuItem>& list, const MenuContext& c) {
  const auto& hidden = c.custom.hidden;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const MenuItem& m) {
                              return !m.id.empty() && std::find(hidden.begin(), hidden.end(), m.id) != hidden.end();
                            }),
             list.end());
  for (MenuItem& m : list) {
    if (!m.id.empty()) {
      if (auto l = labelVariant(m.id, c.labels)) m.label = *l;
      for (const auto& [id, color] : c.custom.colors)
        if (id == m.id && validMenuColor(color)) m.color = color;
    }
    customise(m.children, c);
  }
}

}  // namespace

// Relies on the order of kMenuBar: top[0] is taken as File and top[8] as Window. Shell sources go
// in before engine sources, so place() keeps the shell entry when the same id appears in both.
std::vector<MenuItem> buildMenus(const MenuContext& c) {
  std::vector<MenuItem> top;
  for (const char* name : kMenuBar) {
    MenuItem m;
    m.label = name;
    m.submenu = true;
    top.push_back(std::move(m));
  }
  for (const MenuSource& s : c.shell)
    if (!s.menu.empty()) place(top, s, c);
  for (const MenuSource& s : c.engine)
    if (!s.menu.empty()) place(top, s, c);
  // Exit ends the File menu, after everything the engine adds to it.
  {
    // Moves Exit to the end of File, behind a new separator, after engine items have been
    // appended.
    auto& file = top[0].children;
    auto it = std::find_if(file.begin(), file.end(), [](const MenuItem& m) { return m.id == "file.exit"; });
    if (it != file.end()) {
      MenuItem exit = std::move(*it);
      file.erase(it);
      MenuItem sep;
      sep.separator = true;
      file.push_back(std::move(sep));
      file.push_back(std::move(exit));
    }
  }
  // Open Recent: one entry per file, then Clear Recent Files.
  {
    MenuItem recent;
    recent.label = "Open Recent";
    recent.submenu = true;
    for (std::size_t i = 0; i < c.recentFiles.size(); ++i) {
      MenuItem f;
      // The id carries the position in c.recentFiles, for example "file.openRecent.2", which is
      // how a choice maps back to a file.
      f.id = "file.openRecent." + std::to_string(i);
      f.label = c.recentFiles[i];
      f.enabled = c.enabled ? c.enabled(f.id) : true;
      recent.children.push_back(std::move(f));
    }
    if (!c.recentFiles.empty()) {
      MenuItem sep;
      sep.separator = true;
      recent.children.push_back(sep);
    }
    MenuItem clear;
    clear.id = "file.clearRecent";
    clear.label = "Clear Recent Files";
    // With no recent files, Clear Recent is disabled whatever the enabled callback says.
    clear.enabled = !c.recentFiles.empty() && (c.enabled ? c.enabled(clear.id) : true);
    recent.children.push_back(std::move(clear));
    auto& file = top[0].children;
    // Right after Open… when it is there.
    auto at = std::find_if(file.begin(), file.end(), [](const MenuItem& m) { return m.id == "file.open"; });
    // Inserted just after Open… when it is present, otherwise at the very top of File.
    file.insert(at == file.end() ? file.begin() : at + 1, std::move(recent));
  }
  MenuItem& window = top[8];
  // Workspaces: the built-in ones, then the saved ones.
  MenuItem& ws = submenu(window.children, "Workspace");
  // Clearing drops anything the sources placed under Workspace before the list is rebuilt.
  ws.children.clear();
  auto addWorkspace = [&](const std::string& id, const std::string& name) {
    MenuItem w;
    w.id = id;
    w.label = name;
    // The check mark comes from comparing display names with activeWorkspace, not ids.
    w.checked = name == c.activeWorkspace;
    ws.children.push_back(std::move(w));
  };
  for (const char* name :
       {"Essentials", "Photography", "Painting", "Pixel Art", "Graphic and Web", "Motion"})
    addWorkspace(std::string("window.workspace.select.") + name, name);
  for (const std::string& name : c.savedWorkspaces) addWorkspace("window.workspace.saved." + name, name);
  // Open documents at the end of Window.
  if (!c.documentNames.empty()) {
    MenuItem sep;
    sep.separator = true;
    window.children.push_back(sep);
  }
  for (std::size_t i = 0; i < c.documentNames.size(); ++i) {
    MenuItem d;
    d.id = "window.document." + std::to_string(i);
    d.label = c.documentNames[i];
    // Document ids carry the index into documentNames. The check mark goes to the entry whose
    // index equals activeDocument.
    d.checked = c.activeDocument && *c.activeDocument == i;
    window.children.push_back(std::move(d));
  }
  // Customisation runs last, so hiding, labels and colors also apply to the recent-file, workspace
  // and document entries.
  customise(top, c);
  return top;
}

const MenuItem* findMenuItem(const std::vector<MenuItem>& menus, std::string_view id) {
  return findIn(menus, id);
}

// Text that fails to parse is ignored. A combo already bound is ignored as well, so the earlier
// registration keeps it. The original text is stored so shortcutFor can return it unchanged. One
// id may hold several combos.
void ShortcutMap::add(std::string_view shortcut, std::string id, bool cmdIsCtrl) {
  auto k = parseShortcut(shortcut, cmdIsCtrl);
  if (!k) return;
  for (const Entry& e : entries_)
    if (e.combo == *k) return;  // first table wins
  entries_.push_back({*k, std::string(shortcut), std::move(id)});
}

// Linear search. Each combo is stored at most once, so at most one id can match.
std::optional<std::string> ShortcutMap::lookup(const KeyCombo& k) const {
  for (const Entry& e : entries_)
    if (e.combo == k) return e.id;
  return std::nullopt;
}

// Returns the text of the first entry registered for the id, as it was written rather than
// normalised.
std::optional<std::string> ShortcutMap::shortcutFor(std::string_view id) const {
  for (const Entry& e : entries_)
    if (e.id == id) return e.text;
  return std::nullopt;
}

}  // namespace tintwerk::shell

#pragma once
// The shell command table, shortcut text, the shortcut map and the menu model.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tintwerk::shell {

enum Mod : std::uint8_t { kModCtrl = 1, kModAlt = 2, kModShift = 4, kModSuper = 8 };

// A key with its modifiers. Keys are named as in shortcut text: "A".."Z", "0".."9", "F1".."F12",
// "Tab", "Delete", "Backspace", "Space", "Enter", "Escape", "Left", "Right", "Up", "Down" and
// the punctuation keys.
struct KeyCombo {
  std::uint8_t mods = 0;
  std::string key;
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// "Cmd+Shift+;" → combo. Cmd is the command modifier: Control when cmdIsCtrl (Linux,
// Windows), the Super/Command key otherwise. None for text that is not a shortcut.
std::optional<KeyCombo> parseShortcut(std::string_view text, bool cmdIsCtrl = true);
// Modifier names in the order Cmd, Ctrl, Alt, Shift, then the key.
std::string formatShortcut(const KeyCombo& k, bool cmdIsCtrl = true);
// A shortcut as menus and tooltips show it: with the keys' own names where Cmd is the Control
// key ("Cmd+Shift+S" reads "Ctrl+Shift+S"), unchanged where Cmd is its own key.
std::string shortcutLabel(std::string_view text, bool cmdIsCtrl = true);

struct ShellCommand {
  const char* id;
  const char* label;
  std::vector<const char*> menu;
  const char* shortcut;  // "" for none
};
const std::vector<ShellCommand>& shellCommands();
const ShellCommand* findShellCommand(std::string_view id);
// Shell-table commands whose feature is not built yet (among them Rulers and the Show items,
// whose flags nothing draws yet). The interface shows them disabled and says why instead of
// letting them answer with a failure.
bool shellCommandPending(std::string_view id);
// "{label} is not available yet", the label without its trailing ellipsis.
std::string notAvailableYet(std::string_view label);
// A readable name for a command id that has no label of its own: its last part with the
// words split ("layer.smartObjects.editContents" → "Edit Contents").
std::string labelFromId(std::string_view id);

// Temporary (spring-loaded) tool commands with their default keys.
struct TemporaryTool {
  const char* id;
  const char* label;
  const char* shortcut;
};
const std::vector<TemporaryTool>& temporaryTools();

// Everything the enabled rules look at.
struct EnableContext {
  bool modalOpen = false;
  bool hasDocument = false;
  bool transformSession = false;
  bool activeTextLayer = false;
  bool hasSelection = false;
  bool paintingTool = false;
  // Engine availability: empty optional = available, else the reason. Null: every engine
  // command is unavailable.
  std::function<std::optional<std::string>(std::string_view id)> engineReason;
  // Whether an id belongs to the engine catalogue.
  std::function<bool(std::string_view id)> isEngineCommand;
};
bool isEnabled(std::string_view id, const EnableContext& c);

struct MenuItem {
  std::string id;  // empty for submenus and separators
  std::string label;
  std::string shortcut;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
  bool submenu = false;
  std::string reason;  // why a disabled item is disabled (its tooltip)
  std::string color;  // from the menu customisation: red, orange, yellow, green, blue, violet, gray
  std::vector<MenuItem> children;
};

// What the state-dependent labels look at.
struct LabelState {
  std::optional<bool> maskEnabled;  // the active layer's mask; none without one
  bool activeIsGroup = false;
  std::string quickExportFormat = "png";
};
// The label an item shows in the current state, when it differs from its table label.
std::optional<std::string> labelVariant(std::string_view id, const LabelState& s);

// Menu customisation: per command id, whether it shows and its colour.
struct MenuCustomisation {
  std::vector<std::string> hidden;
  std::vector<std::pair<std::string, std::string>> colors;  // id, colour name
};

// One command as the menu builder sees it.
struct MenuSource {
  std::string id, label, shortcut;
  std::vector<std::string> menu;
};

struct MenuContext {
  std::vector<MenuSource> shell;   // shell table first
  std::vector<MenuSource> engine;  // then the engine catalogue
  std::vector<std::string> documentNames;
  std::optional<std::size_t> activeDocument;
  std::vector<std::string> recentFiles;      // File > Open Recent, newest first
  std::vector<std::string> savedWorkspaces;  // after the built-in ones
  std::string activeWorkspace = "Essentials";
  LabelState labels;
  MenuCustomisation custom;
  std::function<bool(std::string_view)> enabled;
  std::function<bool(std::string_view)> checked;
  std::function<std::string(std::string_view)> reason;  // of a disabled item
};
inline constexpr const char* kMenuBar[] = {"File", "Edit",   "Image", "Layer",  "Type",
                                           "Select", "Filter", "View",  "Window", "Help"};
// The ten menus in menu-bar order.
std::vector<MenuItem> buildMenus(const MenuContext& c);
// Finds an item by command id anywhere in the tree.
const MenuItem* findMenuItem(const std::vector<MenuItem>& menus, std::string_view id);

// Key → command, over the defaults of the shell table, the engine catalogue and the
// temporary tools (tool letters are handled by the tool state).
class ShortcutMap {
 public:
  void add(std::string_view shortcut, std::string id, bool cmdIsCtrl = true);
  std::optional<std::string> lookup(const KeyCombo& k) const;
  std::optional<std::string> shortcutFor(std::string_view id) const;

 private:
  struct Entry {
    KeyCombo combo;
    std::string text;
    std::string id;
  };
  std::vector<Entry> entries_;
};

}  // namespace tintwerk::shell

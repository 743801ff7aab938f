#pragma once
// The canvas context menu (right click on the canvas): what it offers depends on the tool and
// on whether there is a selection; automation chooses entries with `ui.context.choose`.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/shell/tools.hpp"

namespace tintwerk::shell {

class App;

struct ContextEntry {
  std::string label;
  std::string command;   // empty for separators
  bool dialog = false;   // asks for its parameters first (a command dialog)
  bool separator = false;
};

// The entries for a tool, with or without an active selection.
std::vector<ContextEntry> canvasContextEntries(Tool tool, bool hasSelection);

// Opens the menu at a screen point for the active tool and state; false without a document.
bool openCanvasContextMenu(App& app, double x, double y);
bool canvasContextMenuOpen(const App& app);
void closeCanvasContextMenu(const App& app);
// For ui.inspect: null when closed, else {x, y, tool, entries: [{label, command, enabled}]}.
nlohmann::json canvasContextMenuJson(const App& app);
// ui.context.choose with `entry` (a label or a command id); the reply.
nlohmann::json chooseCanvasContextEntry(App& app, const nlohmann::json& request);
// Opens on a right click over the canvas and draws the open menu.
void drawCanvasContextMenu(App& app, bool canvasHovered);

}  // namespace tintwerk::shell

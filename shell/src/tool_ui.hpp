#pragma once
// Tool selection, options bar widgets, Reset Tool / Reset All Tools and the spring-loaded
// tools, on top of the pure rules of tool_options.hpp.

#include <optional>
#include <string>

#include "tintwerk/shell/app.hpp"

namespace tintwerk::shell {

// Shell handling of tools.select.*, tool.reset, tool.resetAll and tools.temporary.*; none
// for every other id.
std::optional<engine::CommandResult> toolCommand(App& app, const std::string& id, const Json& params);

// Key transitions of the temporary-tool keys; true when the key was taken.
bool temporaryToolKey(App& app, const RawKeyEvent& k);

// Selects the tool remembered in the preferences (after they are loaded).
void restoreTools(App& app);

// The options bar widgets of `tool`'s option keys, with the reset menu.
void drawToolOptions(App& app, Tool tool);

// The tool's options as parameters of `command` (only the names the command declares).
Json toolCommandParams(const App& app, Tool tool, const std::string& command);

}  // namespace tintwerk::shell

namespace tintwerk::shell {

// The state behind label variants and the menu customisation (preference `menus`: per command
// id, `{"visible": false}` hides it and `{"color": "red"}` colours it).
void fillMenuState(const App& app, MenuContext& c);

}  // namespace tintwerk::shell

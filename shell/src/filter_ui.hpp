#pragma once
// The Filter menu in the editor: a dialog with live preview for each filter that takes
// parameters, a progress bar with Cancel while a filter runs in the background, and the Fade
// dialog.

#include <optional>
#include <string>

#include "tintwerk/engine/engine.hpp"

namespace tintwerk::shell {

class App;
using Json = nlohmann::json;

// From menus and shortcuts: the filter's dialog, or the filter itself (in the background on a
// large canvas); nothing for other commands or calls that bring their own parameters.
std::optional<engine::CommandResult> filterCommand(App& app, const std::string& id, const Json& params, bool fromMenu);
void drawFilterDialog(App& app);
void drawFilterProgress(App& app);
bool filterDialogOpen(const App& app);
// `ui.filterDialog`: sets fields ({"params": {...}}), switches the preview, presses OK or Cancel.
Json filterDialogRequest(App& app, const Json& req);
// The dialog's state for `ui.inspect`.
Json filterInspect(const App& app);

}  // namespace tintwerk::shell

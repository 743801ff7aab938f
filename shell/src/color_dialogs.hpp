#pragma once
// Edit ▸ Color Settings, Assign Profile and Convert to Profile as dialogs, and the question
// asked after opening a file whose profile is not the working space.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tintwerk/engine/engine.hpp"

namespace tintwerk::shell {

class App;

// Menu commands that open a dialog first; nullopt for every other command.
std::optional<engine::CommandResult> colorCommand(App& app, const std::string& id, const nlohmann::json& params,
                                                  bool fromMenu);
// Opens the profile question for each document that waits for one (once per document).
void askProfileQuestions(App& app);

}  // namespace tintwerk::shell

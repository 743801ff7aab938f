#pragma once
// Automation requests beyond input, menus and screenshots: dialogs, windows, focus, saving,
// the GPU switch, stored interface state and the extra inspect sections.

#include <cstdint>
#include <optional>
#include <string>

#include "tintwerk/shell/app.hpp"

namespace tintwerk::shell {

// True when the request is one of these; `reply` is then the answer (always given now).
bool automationRequest(App& app, const Json& req, std::uint64_t client, std::optional<Json>& reply);
// ui.set for keys kept in interface state; the error text on a bad value or unknown key.
std::optional<std::string> uiSetStored(App& app, const std::string& key, const Json& value, Json& applied);
// Adds dialogs, stored interface state, brush, jobs, focus and render-path figures.
void inspectMore(const App& app, Json& j);
// Switches the canvas to the CPU path with the fallback notice (once).
void gpuFallback(App& app, const std::string& info);

}  // namespace tintwerk::shell

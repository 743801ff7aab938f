#pragma once
// The Layer Style dialog: the blending options and every effect of one layer with their
// controls, previewed on the canvas; OK records one history state ("Layer Style").

#include <optional>
#include <string>

#include "tintwerk/engine/engine.hpp"

namespace tintwerk::shell {

class App;

// Opens the dialog on `layer` (default: the active layer) at the page of `id`
// (`layer.layerStyle.blendingOptions` or `layer.layerStyle.<kind>`): the effect `index` of the
// layer's list, else its first effect of the kind; a kind the layer lacks starts from its
// defaults. Nothing for other commands.
std::optional<engine::CommandResult> openLayerStyleDialog(App& app, const std::string& id,
                                                          std::optional<std::uint64_t> layer = std::nullopt,
                                                          std::optional<std::size_t> index = std::nullopt);
// From menus and shortcuts the layer style commands open the dialog; nothing otherwise.
std::optional<engine::CommandResult> layerStyleCommand(App& app, const std::string& id, const Json& params,
                                                       bool fromMenu);
void drawLayerStyleDialog(App& app);
bool layerStyleDialogOpen(const App& app);
// For automation (`ui.inspect`): the dialog's layer, page, the command it would run and the
// positions of its controls.
Json layerStyleInspect(const App& app);

}  // namespace tintwerk::shell

#pragma once
// Layers panel state that lives beside the shell's (thumbnails, filter bar, mask target).

#include <memory>
#include <optional>
#include <string>

#include "layer_thumbs.hpp"
#include "layers_model.hpp"
#include "tintwerk/shell/app.hpp"

namespace tintwerk::shell {

struct LayersPanelExtra {
  std::unique_ptr<ThumbnailCache> thumbs;
  VisibilitySweep sweep;
  LayerFilter filter;
  // What painting goes to: none (the pixels), "mask" or "vectorMask" of `maskLayer`.
  std::string maskTarget;
  doc::LayerId maskLayer = 0;
  bool optionsOpen = false;
  bool renameNext = false;  // Tab in the rename field moves it to the next row
  std::optional<doc::LayerId> dragPressed;
  Json shownRows = Json::array();  // rows of the last frame with their screen rectangles
  Json tabs = Json::object();      // document tab rectangles by session id, for drops
  // A drop on a document tab, run by the panel next frame: inside the tab bar, switching the
  // active document would be undone by the tab selection of that same frame.
  std::optional<std::pair<std::string, Json>> pendingDrop;
};

LayersPanelExtra& layersPanelExtra(App& app);
// The footer's "Create new fill or adjustment layer" entries (label, command id): the fill
// layers, then the adjustment layers, of the engine catalogue.
std::vector<std::pair<std::string, std::string>> newFillOrAdjustmentEntries();
// Gives the thumbnail textures back (the renderer is going away).
void releaseLayersPanelTextures(AppState& s);
// What automation sees of the panel: rows with rectangles, thumbnails pending, mask target.
Json layersPanelInspect(const App& app);
// ui.maskTarget / ui.vectorMaskTarget / ui.pixelTarget: none for other ids.
std::optional<engine::CommandResult> layersPanelCommand(App& app, const std::string& id, const Json& params);
// Right after a document's tab: rows dragged from another document and dropped on the tab are
// copied into that document, centred (layer.copyToDocument).
void acceptLayersOnDocumentTab(App& app, std::uint64_t session);

}  // namespace tintwerk::shell

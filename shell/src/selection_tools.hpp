#pragma once
// Selection tools on the canvas: marquee, lasso, polygonal and magnetic lasso and magic wand
// gestures, their options bar, marching ants, the Quick Mask overlay and the Channels panel.

#include <optional>
#include <string>
#include <utility>

#include "tintwerk/shell/app.hpp"

struct ImDrawList;

namespace tintwerk::shell {

// Whether `tool` is one of the selection tools handled here.
bool isSelectionTool(Tool tool);

// Called every frame while a canvas drag runs (the first call starts the gesture and takes
// its modifier mode).
void selectionToolDrag(Tool tool, Vec2 docPt, bool shift, bool alt);

// The command the gesture ends with (none while a polygonal lasso is still open).
std::optional<std::pair<std::string, Json>> selectionToolRelease(Tool tool, Vec2 startDoc, Vec2 endDoc, bool moved,
                                                                 const CanvasTransform& t);

// Marching ants around the selection, the Quick Mask tint and the outline being drawn.
void drawSelectionOverlay(ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t,
                          double pixelsPerPoint, Tool tool, Vec2 mouseDoc);

// Whether the ants need the next frame (they advance every 100 ms).
bool selectionAntsDue();

// The options bar of the selection tools.
void drawSelectionOptions(App& app, Tool tool);

// The Channels panel.
void drawChannelsPanel(App& app);

}  // namespace tintwerk::shell

#pragma once
// Brush, Pencil, Eraser and Mixer Brush on the canvas: live strokes while dragging, the brush
// outline cursor, and the Brush Settings and Brushes panels.

#include "tintwerk/engine/engine.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/canvas_view.hpp"
#include "tintwerk/shell/tools.hpp"

struct ImDrawList;

namespace tintwerk::shell {

// Handles the canvas gesture when `tool` paints; returns false for every other tool.
bool paintToolCanvas(App& app, Tool tool, const CanvasTransform& t, bool hovered, bool active);
// After the canvas is drawn: the live stroke's pixels (rendered tiles over the canvas) and the
// brush cursor.
void drawPaintOverlay(App& app, ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t);

}  // namespace tintwerk::shell

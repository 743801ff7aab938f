#pragma once
// Brush, Pencil, Eraser and Mixer Brush on the canvas: live strokes while dragging, the brush
// outline cursor, and the Brush Settings and Brushes panels.

#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/canvas_view.hpp"
#include "tintwerk/shell/tools.hpp"

namespace tintwerk::shell {

// Handles the canvas gesture when `tool` paints; returns false for every other tool.
bool paintToolCanvas(App& app, Tool tool, const CanvasTransform& t, bool hovered, bool active);

}  // namespace tintwerk::shell

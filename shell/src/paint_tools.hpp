#pragma once
// Brush, Pencil, Eraser and Mixer Brush on the canvas: live strokes while dragging, the brush
// outline cursor, and the Brush Settings and Brushes panels.

#include "tintwerk/engine/engine.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/canvas_view.hpp"
#include "tintwerk/shell/tools.hpp"

#include <string>
#include <vector>

struct ImDrawList;

namespace tintwerk::shell {

// One control of the Brush Settings panel: the brush field it edits (a path into the brush's
// JSON form) and how. The panel draws these in order under their section headers.
struct BrushControl {
  enum class Kind { Number, Integer, Check, Choice, Color, Text, Lock, Seed };
  std::string section;
  std::string label;
  std::vector<std::string> path;
  Kind kind = Kind::Number;
  double lo = 0, hi = 1;
  std::vector<std::string> choices;
};
const std::vector<BrushControl>& brushControls();
// The tools.setBrush parameters that set the control to `value` on `brush` (the current brush's
// JSON form): the nested field alone, or the whole lock list for a lock.
Json brushControlChange(const BrushControl& c, const Json& brush, const Json& value);

// Handles the canvas gesture when `tool` paints; returns false for every other tool.
bool paintToolCanvas(App& app, Tool tool, const CanvasTransform& t, bool hovered, bool active);
// After the canvas is drawn: the live stroke's pixels (rendered tiles over the canvas) and the
// brush cursor.
void drawPaintOverlay(App& app, ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t);

}  // namespace tintwerk::shell

#pragma once
// Canvas rulers (drawing; the tick arithmetic is in canvas_view).

#include <string>

#include "tintwerk/shell/canvas_view.hpp"

struct ImDrawList;
struct ImVec2;

namespace tintwerk::shell {

inline constexpr float kRulerThickness = 16.f;

struct RulerSetup {
  std::string unit = "pixels";  // unitsAndRulers.rulerUnits
  double ppi = 72;
  double width = 0, height = 0;  // document size in pixels (percent units)
};

void drawCanvasRulers(ImDrawList* dl, const CanvasTransform& t, const RulerSetup& r, ImVec2 mouse,
                      bool mouseInside);

}  // namespace tintwerk::shell

#pragma once
// Canvas rulers (drawing; the tick arithmetic is in canvas_view).

#include <optional>
#include <string>

#include "tintwerk/doc/document.hpp"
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

// Guides: the one nearest the pointer within `reach` screen points.
struct GuideHit {
  bool vertical = false;
  int index = 0;
};
std::optional<GuideHit> guideAt(const doc::Guides& g, const CanvasTransform& t, Vec2 mouse, double reach);
// Which ruler a screen point is on (rulers shown): 'h' along the top, 'v' along the left, 0 none.
char rulerAt(const ScreenRect& area, Vec2 p);
// Lines across the canvas area; `skip` (a guide being moved) is left out.
void drawGuides(ImDrawList* dl, const doc::Guides& g, const CanvasTransform& t,
                std::optional<GuideHit> skip);
void drawGuideLine(ImDrawList* dl, const CanvasTransform& t, bool vertical, double position, unsigned color);

}  // namespace tintwerk::shell

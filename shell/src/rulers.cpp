// Rulers along the top and left edges of the canvas, in the document's units, with the
// pointer's position marked.

#include "rulers.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace tintwerk::shell {

void drawCanvasRulers(ImDrawList* dl, const CanvasTransform& t, const RulerSetup& r, ImVec2 mouse,
                      bool mouseInside) {
  const float R = kRulerThickness;
  const ScreenRect& a = t.rect;
  if (a.x1 - a.x0 < 2 * R || a.y1 - a.y0 < 2 * R) return;
  const ImU32 bg = ImGui::GetColorU32(ImGuiCol_MenuBarBg);
  const ImU32 tick = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 mark = IM_COL32(60, 150, 255, 255);
  const float x0 = float(a.x0), y0 = float(a.y0), x1 = float(a.x1), y1 = float(a.y1);
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + R), bg);
  dl->AddRectFilled(ImVec2(x0, y0 + R), ImVec2(x0 + R, y1), bg);
  dl->AddLine(ImVec2(x0 + R, y0 + R - 0.5f), ImVec2(x1, y0 + R - 0.5f), tick);
  dl->AddLine(ImVec2(x0 + R - 0.5f, y0 + R), ImVec2(x0 + R - 0.5f, y1), tick);
  ImFont* font = ImGui::GetFont();
  const float fs = ImGui::GetFontSize() * 0.72f;
  const double unitsPerPixel = rulerUnitsPerPixel(r.unit, r.ppi, 0);
  const double unitsX = r.unit == "percent" ? rulerUnitsPerPixel(r.unit, r.ppi, r.width) : unitsPerPixel;
  const double unitsY = r.unit == "percent" ? rulerUnitsPerPixel(r.unit, r.ppi, r.height) : unitsPerPixel;

  // Along the top: the document x under each screen x of the ruler's bottom line.
  const Vec2 ta = t.screenToDoc({a.x0 + R, a.y0 + R}), tb = t.screenToDoc({a.x1, a.y0 + R});
  const double spanX = a.x1 - (a.x0 + R);
  if (tb.x > ta.x && spanX > 0) {
    for (const RulerTick& k : rulerTicks(a.x0 + R, a.x1, ta.x, (tb.x - ta.x) / spanX, unitsX)) {
      const float x = float(std::round(k.screen)) + 0.5f;
      const float len = k.level == 0 ? R : k.level == 1 ? R * 0.45f : R * 0.25f;
      dl->AddLine(ImVec2(x, y0 + R - len), ImVec2(x, y0 + R), tick);
      if (k.level == 0) {
        const std::string label = rulerLabel(k.value);
        dl->AddText(font, fs, ImVec2(x + 2, y0 + 1), text, label.c_str());
      }
    }
  }
  // Along the left: labels written downwards, one character under the other.
  const Vec2 la = t.screenToDoc({a.x0 + R, a.y0 + R}), lb = t.screenToDoc({a.x0 + R, a.y1});
  const double spanY = a.y1 - (a.y0 + R);
  if (lb.y > la.y && spanY > 0) {
    for (const RulerTick& k : rulerTicks(a.y0 + R, a.y1, la.y, (lb.y - la.y) / spanY, unitsY)) {
      const float y = float(std::round(k.screen)) + 0.5f;
      const float len = k.level == 0 ? R : k.level == 1 ? R * 0.45f : R * 0.25f;
      dl->AddLine(ImVec2(x0 + R - len, y), ImVec2(x0 + R, y), tick);
      if (k.level == 0) {
        const std::string label = rulerLabel(k.value);
        float cy = y + 2;
        for (char c : label) {
          const char s[2] = {c, 0};
          dl->AddText(font, fs, ImVec2(x0 + 2, cy), text, s);
          cy += fs * 0.85f;
        }
      }
    }
  }
  // The pointer's position.
  if (mouseInside) {
    if (mouse.x > x0 + R && mouse.x < x1)
      dl->AddLine(ImVec2(mouse.x, y0), ImVec2(mouse.x, y0 + R), mark, 1.f);
    if (mouse.y > y0 + R && mouse.y < y1)
      dl->AddLine(ImVec2(x0, mouse.y), ImVec2(x0 + R, mouse.y), mark, 1.f);
  }
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + R, y0 + R), bg);
}

}  // namespace tintwerk::shell

// Rulers along the top and left edges of the canvas, in the document's units, with the
// pointer's position marked.

#include "rulers.hpp"

#include <imgui.h>

#include "tintwerk/shell/app.hpp"

#include <algorithm>
#include <cmath>

namespace tintwerk::shell {

// Fills a strip of thickness R along the top and left of t.rect, draws ticks and level-0 labels
// for each axis, marks the pointer, then repaints the top-left square. Both axis blocks follow the
// same recipe but with their own scale factor and tick range.
void drawCanvasRulers(ImDrawList* dl, const CanvasTransform& t, const RulerSetup& r, ImVec2 mouse,
                      bool mouseInside) {
  const float R = kRulerThickness;
  const ScreenRect& a = t.rect;
  // Nothing is drawn when either side of the area is shorter than two ruler thicknesses.
  if (a.x1 - a.x0 < 2 * R || a.y1 - a.y0 < 2 * R) return;
  const ImU32 bg = ImGui::GetColorU32(ImGuiCol_MenuBarBg);
  const ImU32 tick = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 mark = IM_COL32(60, 150, 255, 255);
  const float x0 = float(a.x0), y0 = float(a.y0), x1 = float(a.x1), y1 = float(a.y1);
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + R), bg);
  dl->AddRectFilled(ImVec2(x0, y0 + R), ImVec2(x0 + R, y1), bg);
  // The half-pixel offset centres each one-pixel border line on the last pixel row or column of
  // its strip.
  dl->AddLine(ImVec2(x0 + R, y0 + R - 0.5f), ImVec2(x1, y0 + R - 0.5f), tick);
  dl->AddLine(ImVec2(x0 + R - 0.5f, y0 + R), ImVec2(x0 + R - 0.5f, y1), tick);
  ImFont* font = ImGui::GetFont();
  const float fs = ImGui::GetFontSize() * 0.72f;
  // For "percent", each axis gets a factor computed from that axis's document size. Every other
  // unit shares one factor computed with size 0.
  const double unitsPerPixel = rulerUnitsPerPixel(r.unit, r.ppi, 0);
  const double unitsX = r.unit == "percent" ? rulerUnitsPerPixel(r.unit, r.ppi, r.width) : unitsPerPixel;
  const double unitsY = r.unit == "percent" ? rulerUnitsPerPixel(r.unit, r.ppi, r.height) : unitsPerPixel;

  // Along the top: the document x under each screen x of the ruler's bottom line.
  const Vec2 ta = t.screenToDoc({a.x0 + R, a.y0 + R}), tb = t.screenToDoc({a.x1, a.y0 + R});
  const double spanX = a.x1 - (a.x0 + R);
  // The step passed to rulerTicks is document units per screen pixel. For example, ta.x = 10 and
  // tb.x = 260 over spanX = 500 gives 0.5. If the document x does not grow from left to right, as
  // in a flipped or turned view, the top ticks are skipped.
  if (tb.x > ta.x && spanX > 0) {
    for (const RulerTick& k : rulerTicks(a.x0 + R, a.x1, ta.x, (tb.x - ta.x) / spanX, unitsX)) {
      // Rounding and adding 0.5 puts the one-pixel tick exactly on a pixel column.
      const float x = float(std::round(k.screen)) + 0.5f;
      // Level 0 spans the full strip, level 1 spans 45% and deeper levels span 25%.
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
        // The characters are stacked one below the next, each 0.85 of the label font size further
        // down, starting 2 pixels below the tick.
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
    // The markers are drawn only where the pointer lies over the strip's own span, never over the
    // corner square.
    if (mouse.x > x0 + R && mouse.x < x1)
      dl->AddLine(ImVec2(mouse.x, y0), ImVec2(mouse.x, y0 + R), mark, 1.f);
    if (mouse.y > y0 + R && mouse.y < y1)
      dl->AddLine(ImVec2(x0, mouse.y), ImVec2(x0 + R, mouse.y), mark, 1.f);
  }
  // The corner is painted last, so anything drawn earlier that reached the top-left square is
  // hidden.
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + R, y0 + R), bg);
}


// --- guides ----------------------------------------------------------------------------------

namespace {

constexpr ImU32 kGuideColor = IM_COL32(0, 220, 230, 255);

// Finds the entry whose orientation and position match exactly, by double equality, and converts
// its 0..1 channels to bytes. For example, 0.5 clamps and rounds to 128. With no match, the
// default colour is used.
ImU32 guideColor(const doc::Guides& g, bool vertical, double position) {
  for (const doc::GuideColor& c : g.colors)
    if (c.vertical == vertical && c.position == position) {
      auto b = [](float v) { return int(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
      return IM_COL32(b(c.rgb.r), b(c.rgb.g), b(c.rgb.b), 255);
    }
  return kGuideColor;
}

}  // namespace

// Distance is measured in screen pixels: the document offset along the guide's axis times t.scale.
// For example, at scale 2 a guide at 99 is 3 pixels from d.x = 100.5, which is within a reach of
// 4. Because the test is <=, later guides win ties, and horizontals win over verticals. Returns
// nullopt when nothing is within reach.
std::optional<GuideHit> guideAt(const doc::Guides& g, const CanvasTransform& t, Vec2 mouse, double reach) {
  const Vec2 d = t.screenToDoc(mouse);
  std::optional<GuideHit> best;
  double bestDist = reach;
  auto consider = [&](const std::vector<double>& list, bool vertical) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const double dist = std::fabs((vertical ? d.x : d.y) - list[i]) * t.scale;
      if (dist <= bestDist) {
        bestDist = dist;
        best = GuideHit{vertical, int(i)};
      }
    }
  };
  consider(g.vertical, true);
  consider(g.horizontal, false);
  return best;
}

// Bounds are half-open. Returns 'h' for the top strip and 'v' for the left strip. It returns 0 for
// the corner square, the canvas area or anything outside the rectangle.
char rulerAt(const ScreenRect& a, Vec2 p) {
  const double R = kRulerThickness;
  if (p.x < a.x0 || p.x >= a.x1 || p.y < a.y0 || p.y >= a.y1) return 0;
  if (p.y < a.y0 + R && p.x >= a.x0 + R) return 'h';
  if (p.x < a.x0 + R && p.y >= a.y0 + R) return 'v';
  return 0;
}

void drawGuideLine(ImDrawList* dl, const CanvasTransform& t, bool vertical, double position, unsigned color) {
  // Two points far apart along the guide, so the line crosses the whole area at any rotation.
  const double far = 4.0 * (t.rect.width() + t.rect.height()) / std::max(t.scale, 1e-9);
  const Vec2 c = t.screenToDoc(t.rect.center());
  const Vec2 a = vertical ? Vec2{position, c.y - far} : Vec2{c.x - far, position};
  const Vec2 b = vertical ? Vec2{position, c.y + far} : Vec2{c.x + far, position};
  Vec2 sa = t.docToScreen(a), sb = t.docToScreen(b);
  // On a straight view, lines sit on whole pixels so they stay crisp.
  if (std::fmod(t.rotation, 90.0) == 0) {
    if (std::fabs(sa.x - sb.x) < 0.5) sa.x = sb.x = std::floor(sa.x) + 0.5;
    if (std::fabs(sa.y - sb.y) < 0.5) sa.y = sb.y = std::floor(sa.y) + 0.5;
  }
  dl->AddLine(ImVec2(float(sa.x), float(sa.y)), ImVec2(float(sb.x), float(sb.y)), color, 1.f);
}

void drawGuides(ImDrawList* dl, const doc::Guides& g, const CanvasTransform& t, std::optional<GuideHit> skip) {
  auto draw = [&](const std::vector<double>& list, bool vertical) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // skip leaves out the guide currently being dragged, so only its moving copy shows.
      if (skip && skip->vertical == vertical && skip->index == int(i)) continue;
      drawGuideLine(dl, t, vertical, list[i], guideColor(g, vertical, list[i]));
    }
  };
  draw(g.vertical, true);
  draw(g.horizontal, false);
}

// Press on a ruler: a new guide follows the pointer and is added where it is let go over the
// canvas (back over the ruler it is dropped). With the Move tool, or Ctrl held, an unlocked
// guide is moved the same way, and dropping it on a ruler deletes it.
bool App::guideGesture(const CanvasTransform& t, bool hovered, bool active) {
  // Returns true while a guide drag is underway and on the frame it ends, and false otherwise.
  // Without an active document, any drag is cancelled.
  ImGuiIO& io = ImGui::GetIO();
  auto* od = s_.engine->active();
  AppState::GuideDrag& g = s_.guideDrag;
  if (!od) {
    g.active = false;
    return false;
  }
  const Vec2 mouse{io.MousePos.x, io.MousePos.y};
  const Vec2 docPt = t.screenToDoc(mouse);
  const Tool tool = s_.temporaryTool ? *s_.temporaryTool : s_.tools.active();
  const bool movesGuides =
      s_.showGuides && s_.extras && !s_.lockGuides && (tool == Tool::Move || io.KeyCtrl || io.KeySuper);
  GuideHit under{};
  bool overGuide = false;
  if (hovered && movesGuides)
    if (const auto hit = guideAt(od->doc().guides, t, mouse, 4.0)) {
      under = *hit;
      overGuide = true;
    }
  // A drag starts only on the frame the item becomes active with the left button down. A ruler
  // press takes precedence over a guide under the pointer. An index of -1 marks a new guide.
  if (!g.active && ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    const char ruler = s_.rulers ? rulerAt(t.rect, mouse) : 0;
    if (ruler) {
      g = AppState::GuideDrag{true, ruler == 'v', -1, 0};
      if (!s_.showGuides || !s_.extras) s_.showGuides = s_.extras = true;  // a new guide is seen
    } else if (overGuide) {
      g = AppState::GuideDrag{true, under.vertical, under.index, 0};
    }
  }
  if (!g.active) {
    if (overGuide) ImGui::SetMouseCursor(under.vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    return false;
  }
  // Whole pixels, like the positions other editors store.
  g.position = std::round(g.vertical ? docPt.x : docPt.y);
  ImGui::SetMouseCursor(g.vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
  if (active && ImGui::IsMouseDown(ImGuiMouseButton_Left)) return true;
  // Let go.
  const AppState::GuideDrag done = g;
  g.active = false;
  const bool inside = mouse.x >= t.rect.x0 && mouse.x < t.rect.x1 && mouse.y >= t.rect.y0 && mouse.y < t.rect.y1;
  // Letting go outside the canvas rectangle, or over either strip or the corner square while
  // rulers are shown, counts as dropping on the ruler.
  const bool onRuler = !inside || (s_.rulers && rulerAt(t.rect, mouse)) ||
                       (s_.rulers && mouse.x < t.rect.x0 + kRulerThickness && mouse.y < t.rect.y0 + kRulerThickness);
  const char* orientation = done.vertical ? "vertical" : "horizontal";
  std::string id;
  Json params{{"orientation", orientation}};
  if (done.index < 0) {
    // A new guide dropped back on a ruler is discarded without any command, but the gesture still
    // reports true.
    if (onRuler) return true;
    id = "view.newGuide";
    params["position"] = done.position;
  } else if (onRuler) {
    id = "view.deleteGuide";
    params["index"] = done.index;
  } else {
    id = "view.moveGuide";
    params["index"] = done.index;
    params["position"] = done.position;
  }
  // All three outcomes go through the same command path, so the view change and its result report
  // are handled uniformly.
  reportResult(id, invoke(id, params));
  return true;
}

}  // namespace tintwerk::shell

// The Properties panel of an adjustment layer and the controls of every adjustment kind (the
// Image ▸ Adjustments dialogs draw the same controls).

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "adjustments_ui.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/app.hpp"

namespace tintwerk::shell {

namespace adj = compose::adjust;

namespace {

// Index 0 edits the master hue, saturation and lightness; indexes 1 to 6 edit v.ranges[index - 1].
// In colorize mode only the first entry is offered.
const char* const kRangeNames[7] = {"Master", "Reds", "Yellows", "Greens", "Cyans", "Blues", "Magentas"};
// Indexes into SelectiveColor::adjustments; the stored choice is clamped to 0..8 before use, so
// all nine entries stay reachable.
const char* const kGroupNames[9] = {"Reds",  "Yellows",  "Greens",   "Cyans", "Blues",
                                    "Magentas", "Whites", "Neutrals", "Blacks"};

// Controls of one frame: each records its rectangle and whether it changed the record.
struct Controls {
  // Shared editor state: drag gesture, change key, curve and gradient selections and the recorded
  // rectangles. It is held by reference, so a Controls must not outlive the AdjustmentsUi it was
  // built on.
  AdjustmentsUi& ui;
  // Prefix of every recorded rectangle name. It is held by reference, so the caller's string must
  // outlive this struct.
  const std::string& scope;
  // Set by continuous and discrete whenever their control reports a change; combo never sets it,
  // so view choices alone do not count as edits.
  bool changed = false;

  // The recorded name joins scope and control name, e.g. scope "properties" and name "gamma" give
  // "properties.gamma". Call it right after the item so it refers to that item.
  void rect(const std::string& name) { ui.recordRect(scope + "." + name); }
  // A continuous control: activation starts a drag, every change carries its key.
  bool continuous(const std::string& name, bool ch) {
    // IsItemActivated and IsItemDeactivated query the last submitted item, so this must run
    // directly after its widget. The press begins the drag and the release ends it, and each
    // change in between stores drag.key() as the change key.
    if (ImGui::IsItemActivated()) ui.drag.begin();
    if (ch) {
      changed = true;
      ui.changeKey = ui.drag.key();
    }
    if (ImGui::IsItemDeactivated()) ui.drag.end();
    rect(name);
    return ch;
  }
  // For one-shot edits such as checkboxes and buttons: the change key is cleared, so the edit
  // carries no drag key.
  bool discrete(const std::string& name, bool ch) {
    if (ch) {
      changed = true;
      ui.changeKey.clear();
    }
    rect(name);
    return ch;
  }
  bool slider(const char* label, const std::string& name, float& v, float lo, float hi, const char* fmt = "%.0f") {
    // A negative width ends the widget 90 px short of the right edge, which leaves room for the
    // label.
    ImGui::SetNextItemWidth(-90);
    // The "##name" suffix puts the control name into the ImGui ID, so equal labels stay distinct:
    // "Hue" appears as both "hue" and "rangeHue".
    const std::string id = std::string(label) + "##" + name;
    // AlwaysClamp also clamps values typed in with Ctrl+click, not only dragged ones.
    const bool ch = ImGui::SliderFloat(id.c_str(), &v, lo, hi, fmt, ImGuiSliderFlags_AlwaysClamp);
    return continuous(name, ch);
  }
  // A slider on a scale of the stored value (levels on 0..255, percent of a fraction).
  bool scaledSlider(const char* label, const std::string& name, float& v, float k, float lo, float hi,
                    const char* fmt = "%.0f") {
    // Example: in_black 0.1 with k = 255 shows 25.5. Only a changed slider writes s / k back, so
    // an untouched value never goes through the scale and back.
    float s = v * k;
    if (!slider(label, name, s, lo, hi, fmt)) return false;
    v = s / k;
    return true;
  }
  bool check(const char* label, const std::string& name, bool& v) {
    const std::string id = std::string(label) + "##" + name;
    return discrete(name, ImGui::Checkbox(id.c_str(), &v));
  }
  // Edits view state such as the channel or range index kept in ui. It records the rectangle but
  // neither sets changed nor touches the drag.
  bool combo(const char* label, const std::string& name, int& v, const char* const* items, int n) {
    ImGui::SetNextItemWidth(-90);
    const std::string id = std::string(label) + "##" + name;
    const bool ch = ImGui::Combo(id.c_str(), &v, items, n);
    rect(name);
    return ch;  // a view choice, not an edit
  }
  bool color(const char* label, const std::string& name, adj::Rgb3& c) {
    // ColorEdit3 works on a float array, so the colour is copied out and written back into c only
    // when the widget reports a change.
    float f[3] = {c[0], c[1], c[2]};
    const std::string id = std::string(label) + "##" + name;
    ImGui::SetNextItemWidth(-90);
    const bool ch = ImGui::ColorEdit3(id.c_str(), f, ImGuiColorEditFlags_DisplayRGB);
    if (ch) c = {f[0], f[1], f[2]};
    return continuous(name, ch);
  }
};

// Samples of a curve at n evenly spaced inputs: a natural cubic spline through the points,
// or straight segments in pencil mode; flat beyond the end points.
std::vector<float> curveSamples(const adj::CurvePoints& in, bool pencil, int n) {
  // Callers pass one sample per pixel column; each sample is clamped to 0..1.
  std::vector<float> out(static_cast<std::size_t>(n));
  // Kept points must rise strictly in x by more than 1e-6. Of {0,0},{0.5,0.3},{0.5,0.6},{1,1} the
  // second 0.5 point is dropped, and the first one stays.
  adj::CurvePoints p;
  for (const auto& q : in)
    if (p.empty() || q.first > p.back().first + 1e-6f) p.push_back(q);
  // With no points the output is the identity ramp i/(n-1). With one point every sample takes that
  // point's output.
  if (p.size() < 2) {
    for (int i = 0; i < n; ++i) out[std::size_t(i)] = p.empty() ? float(i) / float(n - 1) : p[0].second;
    return out;
  }
  const std::size_t m = p.size();
  // Second derivatives at the points. They stay zero in pencil mode and for two points, and then
  // the cubic formula below reduces to straight lines.
  std::vector<double> M(m, 0.0);
  if (!pencil && m > 2) {
    // Tridiagonal system for the second derivatives, zero at both ends.
    std::vector<double> a(m), b(m), c(m), r(m);
    // One row per interior point: h0/6·M[i-1] + (h0+h1)/3·M[i] + h1/6·M[i+1] = change in slope.
    // For (0,0),(0.5,1),(1,0) that gives a = c = 1/12, b = 1/3, r = -2 - 2 = -4, so M[1] = -12.
    for (std::size_t i = 1; i + 1 < m; ++i) {
      const double h0 = p[i].first - p[i - 1].first, h1 = p[i + 1].first - p[i].first;
      a[i] = h0 / 6;
      b[i] = (h0 + h1) / 3;
      c[i] = h1 / 6;
      r[i] = (p[i + 1].second - p[i].second) / h1 - (p[i].second - p[i - 1].second) / h0;
    }
    // Forward elimination (Thomas algorithm). It starts at row 2 because row 1's a term multiplies
    // M[0], which is fixed at zero.
    for (std::size_t i = 2; i + 1 < m; ++i) {
      const double w = a[i] / b[i - 1];
      b[i] -= w * c[i - 1];
      r[i] -= w * r[i - 1];
    }
    // Back substitution from the last interior row down. That row skips the c·M[i+1] term because
    // M[m-1] stays zero. The break at row 1 ends the loop before the unsigned index goes lower.
    for (std::size_t i = m - 2; i >= 1; --i) {
      M[i] = (r[i] - (i + 2 < m ? c[i] * M[i + 1] : 0.0)) / b[i];
      if (i == 1) break;
    }
  }
  // x only grows with k, so the segment index only moves forward and one pass covers all samples.
  std::size_t seg = 0;
  for (int k = 0; k < n; ++k) {
    // The sample grid covers 0..1 inclusive: k = 0 gives 0 and k = n-1 gives 1.
    const double x = double(k) / double(n - 1);
    double y;
    // Inputs before the first point or after the last one take that end point's output, so the
    // curve is flat there.
    if (x <= p.front().first) {
      y = p.front().second;
    } else if (x >= p.back().first) {
      y = p.back().second;
    } else {
      while (seg + 2 < m && x > p[seg + 1].first) ++seg;
      const double x0 = p[seg].first, x1 = p[seg + 1].first, h = x1 - x0;
      const double y0 = p[seg].second, y1 = p[seg + 1].second;
      const double t = (x - x0) / h;
      if (pencil) {
        y = y0 + t * (y1 - y0);
      } else {
        // At x0, A = 1 and the result is y0; at x1 it is y1. The cubic terms vanish at both ends.
        // In the three-point example, x = 0.25 gives A = B = 0.5 and y = 0.5 +
        // (-0.375)(-12)(0.25/6) = 0.6875.
        const double A = (x1 - x) / h, B = 1 - A;
        y = A * y0 + B * y1 + ((A * A * A - A) * M[seg] + (B * B * B - B) * M[seg + 1]) * h * h / 6;
      }
    }
    // The spline can overshoot between points, so each sample is clamped to the 0..1 range.
    out[std::size_t(k)] = float(std::clamp(y, 0.0, 1.0));
  }
  return out;
}

// The bins are expected in 0..1, as refreshHistogram stores them, and each bar rises height·h from
// the bottom.
void drawHistogram(const std::array<float, 256>& h, ImU32 col, float height) {
  const float w = std::max(60.f, ImGui::GetContentRegionAvail().x - 8);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + height), IM_COL32(30, 30, 30, 255));
  for (int i = 0; i < 256; ++i) {
    // The 256 bins are spread across w, and each bar is at least 1 px wide so narrow panels show
    // no gaps.
    const float x = p.x + w * float(i) / 256.f, x1 = p.x + w * float(i + 1) / 256.f;
    const float y = p.y + height * (1.f - h[std::size_t(i)]);
    dl->AddRectFilled(ImVec2(x, y), ImVec2(std::max(x1, x + 1), p.y + height), col);
  }
  // Drawing on the draw list does not move the layout cursor; the Dummy reserves the area so later
  // widgets go below it.
  ImGui::Dummy(ImVec2(w, height));
}

// The editable curve: press near a point to move it, elsewhere to add one; right-click or drag
// a point far out of the box to remove it (the two end points stay).
bool curveEditor(Controls& c, adj::CurvePoints& pts, bool pencil, ImU32 col) {
  AdjustmentsUi& ui = c.ui;
  // The square is at least 120 and at most 180 px on a side.
  const float size = std::clamp(ImGui::GetContentRegionAvail().x - 8, 120.f, 180.f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Both mouse buttons are enabled, so right clicks also interact with this button.
  ImGui::InvisibleButton("##curve", ImVec2(size, size), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  c.rect("curve");
  const bool activated = ImGui::IsItemActivated(), active = ImGui::IsItemActive();
  const bool rightClick = ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  const ImVec2 m = ImGui::GetIO().MousePos;
  // Curve coordinates with y flipped. Example: size 160 and the mouse 40 px right of and 40 px
  // below the top-left corner give mx = 0.25, my = 0.75.
  const float mx = std::clamp((m.x - p.x) / size, 0.f, 1.f), my = std::clamp(1.f - (m.y - p.y) / size, 0.f, 1.f);
  // Gives the index of the point closest to the mouse on screen, if it is within 8 px, otherwise
  // -1.
  auto nearest = [&]() {
    int best = -1;
    float bd = 8.f;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const float dx = pts[i].first * size - (m.x - p.x), dy = (1 - pts[i].second) * size - (m.y - p.y);
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d < bd) bd = d, best = int(i);
    }
    return best;
  };
  bool ch = false;
  // Only interior points can be removed, and only while more than two points remain, so both end
  // points always stay.
  if (rightClick && pts.size() > 2) {
    const int i = nearest();
    if (i > 0 && i + 1 < int(pts.size())) {
      pts.erase(pts.begin() + i);
      ch = true;
      ui.changeKey.clear();
    }
  }
  // ui.curvePoint keeps the dragged index across frames, because the editor is rebuilt every
  // frame.
  if (activated && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    ui.drag.begin();
    ui.curvePoint = nearest();
    if (ui.curvePoint < 0) {
      // A new point on the pressed spot, between its neighbours.
      auto it = std::lower_bound(pts.begin(), pts.end(), mx, [](const auto& a, float x) { return a.first < x; });
      ui.curvePoint = int(it - pts.begin());
      pts.insert(it, {mx, my});
      ch = true;
      ui.changeKey = ui.drag.key();
    }
  }
  // A zero threshold counts any movement while the button is held. The bounds check guards against
  // the point list having changed since the press.
  if (active && ui.curvePoint >= 0 && ui.curvePoint < int(pts.size()) && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.f)) {
    const std::size_t i = std::size_t(ui.curvePoint);
    // Measures how far the mouse is above or below the box. More than 24 px drops an interior
    // point and ends the drag on it.
    const float outside = std::max(m.y - (p.y + size), p.y - m.y);
    if (outside > 24.f && i > 0 && i + 1 < pts.size() && pts.size() > 2) {
      pts.erase(pts.begin() + std::ptrdiff_t(i));
      ui.curvePoint = -1;
    } else {
      // Keeps the point at least 1/255 from its neighbours, so x stays strictly increasing and
      // curveSamples keeps it. With neighbours at 0.2 and 0.6, x is limited to about 0.204..0.596.
      // The max keeps lo ≤ hi when neighbours are closer than 2/255.
      const float lo = i > 0 ? pts[i - 1].first + 1.f / 255.f : 0.f;
      const float hi = i + 1 < pts.size() ? pts[i + 1].first - 1.f / 255.f : 1.f;
      pts[i] = {std::clamp(mx, lo, std::max(lo, hi)), my};
    }
    ch = true;
    ui.changeKey = ui.drag.key();
  }
  // The release forgets the dragged point, so the next press picks one again.
  if (ImGui::IsItemDeactivated()) {
    ui.drag.end();
    ui.curvePoint = -1;
  }
  // Grid, diagonal, curve, points.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + size, p.y + size), IM_COL32(32, 32, 32, 255));
  for (int k = 1; k < 4; ++k) {
    const float f = size * float(k) / 4.f;
    dl->AddLine(ImVec2(p.x + f, p.y), ImVec2(p.x + f, p.y + size), IM_COL32(70, 70, 70, 255));
    dl->AddLine(ImVec2(p.x, p.y + f), ImVec2(p.x + size, p.y + f), IM_COL32(70, 70, 70, 255));
  }
  // A faint identity diagonal from bottom-left to top-right, as a reference line.
  dl->AddLine(ImVec2(p.x, p.y + size), ImVec2(p.x + size, p.y), IM_COL32(90, 90, 90, 255));
  // One curve sample per pixel column.
  const int n = int(size);
  const std::vector<float> ys = curveSamples(pts, pencil, n);
  std::vector<ImVec2> line;
  for (int k = 0; k < n; ++k)
    line.push_back(ImVec2(p.x + size * float(k) / float(n - 1), p.y + size * (1.f - ys[std::size_t(k)])));
  dl->AddPolyline(line.data(), int(line.size()), col, 0, 1.5f);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const ImVec2 q(p.x + pts[i].first * size, p.y + (1 - pts[i].second) * size);
    // The dragged point is drawn filled, and the others as outlines.
    if (int(i) == ui.curvePoint) dl->AddRectFilled(ImVec2(q.x - 4, q.y - 4), ImVec2(q.x + 4, q.y + 4), IM_COL32(255, 255, 255, 255));
    else dl->AddRect(ImVec2(q.x - 4, q.y - 4), ImVec2(q.x + 4, q.y + 4), IM_COL32(230, 230, 230, 255));
  }
  // The dragged point's input and output are shown on the 0..255 scale.
  if (ui.curvePoint >= 0 && ui.curvePoint < int(pts.size()))
    ImGui::Text("Input: %.0f   Output: %.0f", double(pts[std::size_t(ui.curvePoint)].first) * 255.0,
                double(pts[std::size_t(ui.curvePoint)].second) * 255.0);
  if (ch) c.changed = true;
  return ch;
}

// Gradient presets for the gradient map: black to white first, as a new map starts.
struct GradientPreset {
  // Preset name shown in the Gradient presets combo.
  const char* name;
  // Pairs of location (0..1) and hex colour.
  std::vector<std::pair<float, const char*>> stops;
};
// Built once on first use and shared by every call.
const std::vector<GradientPreset>& gradientPresets() {
  static const std::vector<GradientPreset> p{
      {"Black, White", {{0.f, "#000000"}, {1.f, "#ffffff"}}},
      {"Violet, Orange", {{0.f, "#290a59"}, {1.f, "#ff7c00"}}},
      {"Blue, Red, Yellow", {{0.f, "#0a00b2"}, {0.5f, "#ff0000"}, {1.f, "#fffc00"}}},
      {"Copper", {{0.f, "#000000"}, {0.5f, "#a0522d"}, {1.f, "#ffe0bd"}}},
      {"Sepia", {{0.f, "#1b0f05"}, {0.6f, "#9a6b3c"}, {1.f, "#fff4e0"}}},
      {"Teal, Cream", {{0.f, "#00303a"}, {1.f, "#fff1d0"}}},
  };
  return p;
}

// Wraps the preset in a linear gradient definition, and every stop gets a 0.5 midpoint.
Json presetStops(const GradientPreset& g) {
  Json stops = Json::array();
  for (const auto& [loc, col] : g.stops) stops.push_back({{"location", loc}, {"color", col}, {"midpoint", 0.5}});
  return Json{{"type", "linear"}, {"stops", stops}};
}

// Accepts either a full definition object or a bare stops array, which it wraps as a linear
// gradient.
void gradientBar(const Json& def, bool reverse) {
  auto g = compose::Gradient::fromJson(def.is_object() ? def : Json{{"type", "linear"}, {"stops", def}});
  const float w = std::max(60.f, ImGui::GetContentRegionAvail().x - 8), h = 18;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const int steps = 64;
  for (int i = 0; i < steps; ++i) {
    float rgba[4] = {0, 0, 0, 1};
    // Samples at cell centres, e.g. cell 0 of 64 at t = 1/128. With reverse set, the bar is
    // mirrored.
    float t = (float(i) + 0.5f) / float(steps);
    if (reverse) t = 1 - t;
    // If parsing gives nothing or no colour stops, the bar falls back to a black-to-white ramp.
    if (g && !g->colors.empty()) g->sample(t, rgba);
    else rgba[0] = rgba[1] = rgba[2] = t;
    const ImU32 c = IM_COL32(int(rgba[0] * 255), int(rgba[1] * 255), int(rgba[2] * 255), 255);
    // Each cell reaches 1 px further right, so rounding leaves no gaps between cells.
    dl->AddRectFilled(ImVec2(p.x + w * float(i) / float(steps), p.y), ImVec2(p.x + w * float(i + 1) / float(steps) + 1, p.y + h), c);
  }
  ImGui::Dummy(ImVec2(w, h));
}

// Stop editor: opacity stops above the bar, colour stops below it. Pressing an empty spot of a
// strip adds a stop there (colour or opacity as the gradient has it), pressing a stop selects
// it, dragging moves it along; the selected stop's settings follow.
void gradientStopEditor(Controls& c, adj::GradientMap& v, AdjustmentsUi& ui) {
  // A working copy of the stops. It is written back into v.stops only at the end, and only if
  // something was edited.
  compose::Gradient g = gradientMapStops(v.stops);
  bool edited = false;
  const float w = std::max(60.f, ImGui::GetContentRegionAvail().x - 8), strip = 12;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Marks both this editor and the Controls as changed, and tags the edit with the current drag
  // key.
  auto edit = [&] {
    edited = true;
    c.changed = true;
    ui.changeKey = ui.drag.key();
  };
  // Draws and handles one strip. Opacity is drawn above the bar and colour below it, and both
  // share ui.gradientStop.
  auto stops = [&](bool opacity) {
    auto& list = opacity ? g.opacities : g.colors;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(opacity ? "##opacityStops" : "##colorStops", ImVec2(w, strip));
    c.rect(opacity ? "opacityStops" : "colorStops");
    const float mouse = ImGui::GetIO().MousePos.x;
    const float t = std::clamp((mouse - p.x) / w, 0.f, 1.f);
    // A press within 7 px of a stop selects the nearest one. Otherwise a new stop is added at the
    // pressed spot, and the index addGradientStop returns becomes the selection.
    if (ImGui::IsItemActivated()) {
      ui.drag.begin();
      // Records which strip owns the selection, so a drag only moves stops in the strip that was
      // pressed.
      ui.gradientOpacity = opacity;
      int hit = -1;
      float best = 7;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const float d = std::fabs(p.x + list[i].location * w - mouse);
        if (d < best) best = d, hit = int(i);
      }
      if (hit >= 0) {
        ui.gradientStop = hit;
      } else {
        ui.gradientStop = addGradientStop(g, opacity, t);
        edit();
      }
    } else if (ImGui::IsItemActive() && ui.gradientOpacity == opacity && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.f)) {
      const int moved = moveGradientStop(g, opacity, ui.gradientStop, t);
      if (moved >= 0) {
        ui.gradientStop = moved;
        edit();
      }
    }
    if (ImGui::IsItemDeactivated()) ui.drag.end();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const float x = p.x + list[i].location * w;
      const bool selected = ui.gradientOpacity == opacity && ui.gradientStop == int(i);
      // Opacity stops are drawn as grey squares, with brightness set by their opacity value.
      const int grey = int(std::lround(std::clamp(list[i].value[0], 0.f, 1.f) * 255));
      const ImU32 fill = opacity ? IM_COL32(grey, grey, grey, 255)
                                 : IM_COL32(int(list[i].value[0] * 255), int(list[i].value[1] * 255), int(list[i].value[2] * 255), 255);
      dl->AddRectFilled(ImVec2(x - 4, p.y + 1), ImVec2(x + 4, p.y + strip - 1), fill);
      dl->AddRect(ImVec2(x - 4, p.y + 1), ImVec2(x + 4, p.y + strip - 1),
                  selected ? IM_COL32(255, 200, 40, 255) : IM_COL32(140, 140, 140, 255), 0, 0, selected ? 2.f : 1.f);
    }
  };
  stops(true);
  gradientBar(gradientMapDefinition(g), false);
  c.rect("gradient");
  stops(false);

  // The selection may belong to either strip, and that list may have changed, so the index is
  // clamped to it before use.
  auto& list = ui.gradientOpacity ? g.opacities : g.colors;
  ui.gradientStop = std::clamp(ui.gradientStop, 0, int(list.size()) - 1);
  compose::GradientStop& s = list[std::size_t(ui.gradientStop)];
  ImGui::TextDisabled("%s stop %d of %d", ui.gradientOpacity ? "Opacity" : "Color", ui.gradientStop + 1, int(list.size()));
  if (ui.gradientOpacity) {
    // The stored opacity is a fraction, and it is edited as a percent.
    float o = s.value[0] * 100;
    ImGui::SetNextItemWidth(-90);
    if (c.continuous("stopOpacity", ImGui::SliderFloat("Opacity##stopOpacity", &o, 0, 100, "%.0f%%", ImGuiSliderFlags_AlwaysClamp)))
      s.value[0] = o / 100, edited = true;
  } else {
    float col[3] = {s.value[0], s.value[1], s.value[2]};
    ImGui::SetNextItemWidth(-90);
    if (c.continuous("stopColor", ImGui::ColorEdit3("Color##stopColor", col, ImGuiColorEditFlags_DisplayRGB)))
      std::copy(col, col + 3, s.value), edited = true;
  }
  // Changing the location moves the stop through moveGradientStop, which gives its new index, so
  // the selection follows it when stops reorder.
  float loc = s.location * 100;
  ImGui::SetNextItemWidth(-90);
  if (c.continuous("stopLocation", ImGui::SliderFloat("Location##stopLocation", &loc, 0, 100, "%.0f%%", ImGuiSliderFlags_AlwaysClamp))) {
    ui.gradientStop = moveGradientStop(g, ui.gradientOpacity, ui.gradientStop, loc / 100);
    edited = true;
  }
  // The list is read again by index after the possible move, so the midpoint edit reaches the stop
  // that is now selected.
  auto& now = ui.gradientOpacity ? g.opacities : g.colors;
  float mid = now[std::size_t(ui.gradientStop)].midpoint * 100;
  ImGui::SetNextItemWidth(-90);
  // The midpoint is limited to 5..95 percent of the way to the next stop.
  if (c.continuous("stopMidpoint", ImGui::SliderFloat("Midpoint##stopMidpoint", &mid, 5, 95, "%.0f%%", ImGuiSliderFlags_AlwaysClamp)))
    now[std::size_t(ui.gradientStop)].midpoint = mid / 100, edited = true;
  // Deleting is disabled at two stops or fewer.
  ImGui::BeginDisabled(now.size() <= 2);
  const bool remove = ImGui::SmallButton("Delete Stop");
  ImGui::EndDisabled();
  c.rect("deleteStop");
  // After a delete, the selection steps back one stop (not below 0). The discrete call clears the
  // change key, so the delete is its own edit.
  if (remove && deleteGradientStop(g, ui.gradientOpacity, ui.gradientStop)) {
    c.discrete("deleteStop", true);
    ui.gradientStop = std::max(0, ui.gradientStop - 1);
    edited = true;
  }
  // The definition is rebuilt from the working copy, and the previous definition is passed along.
  if (edited) v.stops = gradientMapDefinition(g, v.stops);
}

// Channel 1 is red, 2 green and 3 blue; any other value, such as the composite, gets light grey.
ImU32 channelColour(int ch) {
  switch (ch) {
    case 1: return IM_COL32(235, 70, 70, 255);
    case 2: return IM_COL32(80, 210, 90, 255);
    case 3: return IM_COL32(80, 130, 255, 255);
    default: return IM_COL32(220, 220, 220, 255);
  }
}

// Falls back to RGB when no document is open.
raster::ColorMode documentMode(const App& app) {
  const auto* od = app.state().engine->active();
  return od ? od->doc().mode : raster::ColorMode::Rgb;
}

// The channel chosen in the set's list (the stored choice is an index into it).
int channelCombo(Controls& c, const AdjustmentChannels& set, int& choice) {
  std::vector<const char*> labels;
  for (const auto& ch : set.channels) labels.push_back(ch.label);
  choice = std::clamp(choice, 0, int(labels.size()) - 1);
  if (labels.size() > 1) c.combo("Channel", "channel", choice, labels.data(), int(labels.size()));
  return set.channels[std::size_t(choice)].slot;
}

// Histogram row and colour of a slot: an ink's curve acts on 1 - ink, which follows the
// matching RGB channel.
std::size_t histogramOf(const AdjustmentChannels& set, int slot) {
  if (slot < 0 || slot > 2 || set.space == adj::ChannelSpace::Lab) return 3;
  return std::size_t(slot);
}

// CMYK slots 0..2 get their ink colours. Lab and out-of-range slots get the neutral colour, and
// RGB slots the matching channel colour.
ImU32 slotColour(const AdjustmentChannels& set, int slot) {
  if (slot < 0 || slot > 2) return channelColour(0);
  if (set.space == adj::ChannelSpace::Cmyk) {
    static const ImU32 inks[3] = {IM_COL32(60, 200, 230, 255), IM_COL32(225, 70, 200, 255), IM_COL32(230, 215, 60, 255)};
    return inks[slot];
  }
  if (set.space == adj::ChannelSpace::Lab) return channelColour(0);
  return channelColour(slot + 1);
}

}  // namespace

// The result is cached by session, revision and layer, and recomputed only when one of them
// differs.
void refreshHistogram(App& app, AdjustmentsUi& ui, std::optional<std::uint64_t> layer) {
  const auto* od = app.state().engine->active();
  if (!od) return;
  if (ui.histSession == od->sessionId && ui.histRevision == od->revision && ui.histLayer == layer) return;
  ui.histSession = od->sessionId;
  ui.histRevision = od->revision;
  ui.histLayer = layer;
  // What the adjustment receives: the image with this layer and everything above it hidden.
  doc::Document d = od->doc();
  if (layer) {
    bool above = false;
    // Once the walk reaches the target layer, it and every later non-group layer are hidden.
    // Groups keep their visibility.
    doc::forEachLayerMut(d.layers, [&](doc::Layer& l) {
      if (l.id == *layer) above = true;
      if (above && !l.isGroup()) l.visible = false;
    });
  }
  // Each side is capped at 256 on its own, e.g. 4000×3000 renders at 256×256 and 100×3000 at
  // 100×256.
  const int w = int(std::min<std::uint32_t>(d.size.width, 256)), h = int(std::min<std::uint32_t>(d.size.height, 256));
  const compose::CompositeBuffer buf =
      compose::renderReduced(d, raster::Rect{0, 0, std::int32_t(d.size.width), std::int32_t(d.size.height)}, w, h);
  std::array<std::array<double, 256>, 4> acc{};
  // The buffer holds four floats per pixel. Fully transparent pixels are skipped, and the rest
  // count by their alpha.
  for (std::size_t i = 0; i + 3 < buf.rgba.size(); i += 4) {
    const float a = buf.rgba[i + 3];
    if (a <= 0.f) continue;
    float lum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const float v = std::clamp(buf.rgba[i + c], 0.f, 1.f);
      acc[c][std::size_t(std::lround(v * 255))] += a;
      // Luminosity uses weights 0.3, 0.59 and 0.11 on the clamped channels.
      lum += v * (c == 0 ? 0.3f : c == 1 ? 0.59f : 0.11f);
    }
    acc[3][std::size_t(std::lround(std::clamp(lum, 0.f, 1.f) * 255))] += a;
  }
  for (std::size_t c = 0; c < 4; ++c) {
    double mx = 0;
    for (double v : acc[c]) mx = std::max(mx, v);
    // Each row is scaled to its own peak and then square-rooted to lift small bins: a bin at a
    // quarter of the peak is drawn at half height. An all-empty row stays zero.
    for (std::size_t i = 0; i < 256; ++i) ui.hist[c][i] = mx > 0 ? float(std::sqrt(acc[c][i] / mx)) : 0.f;
  }
}

// Edits `a` in place and reports whether any control changed it. PushID gives each scope its own
// IDs, so the same controls can be drawn in two places.
bool adjustmentControls(App& app, adj::Adjustment& a, AdjustmentsUi& ui, const std::string& scope) {
  Controls c{ui, scope};
  ImGui::PushID(scope.c_str());
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, adj::BrightnessContrast>) {
          c.slider("Brightness", "brightness", v.brightness, -150, 150);
          // Contrast can go down to -100 only in legacy mode, otherwise to -50.
          c.slider("Contrast", "contrast", v.contrast, v.legacy ? -100.f : -50.f, 100);
          // Turning legacy off raises any contrast below -50 to -50.
          if (c.check("Use Legacy", "legacy", v.legacy) && !v.legacy) v.contrast = std::max(v.contrast, -50.f);
        } else if constexpr (std::is_same_v<T, adj::Levels>) {
          // Which channels are offered depends on the document's colour mode and on the
          // adjustment.
          const AdjustmentChannels set = adjustmentChannels(documentMode(app), a);
          const int slot = channelCombo(c, set, ui.levelsChannel);
          adj::LevelsChannel& l = levelsSlot(v, set, slot);
          drawHistogram(ui.hist[histogramOf(set, slot)], slotColour(set, slot), 70);
          c.rect("histogram");
          // Input black stops at 253 and input white starts at 2, so a two-level gap is always
          // possible.
          c.scaledSlider("Input Black", "inBlack", l.in_black, 255, 0, 253);
          c.slider("Gamma", "gamma", l.gamma, 0.01f, 9.99f, "%.2f");
          c.scaledSlider("Input White", "inWhite", l.in_white, 255, 2, 255);
          c.scaledSlider("Output Black", "outBlack", l.out_black, 255, 0, 255);
          c.scaledSlider("Output White", "outWhite", l.out_white, 255, 0, 255);
          // Keeps input white above input black. Example: black at 200/255 and white dragged to
          // 150/255 puts white at 202/255, capped at 1.
          if (l.in_white <= l.in_black) l.in_white = std::min(1.f, l.in_black + 2.f / 255.f);
        } else if constexpr (std::is_same_v<T, adj::Curves>) {
          const AdjustmentChannels set = adjustmentChannels(documentMode(app), a);
          const int slot = channelCombo(c, set, ui.curvesChannel);
          // An untouched channel shows the straight line and is stored once edited.
          adj::Curves probe = v;
          adj::CurvePoints* pts = &curvesSlot(probe, set, slot);
          adj::CurvePoints scratch;
          if (pts->empty()) pts = &(scratch = {{0.f, 0.f}, {1.f, 1.f}});
          else pts = &curvesSlot(v, set, slot);
          if (curveEditor(c, *pts, v.pencil, slotColour(set, slot)) && pts == &scratch) curvesSlot(v, set, slot) = scratch;
          c.check("Draw with pencil (straight segments)", "pencil", v.pencil);
          if (ImGui::SmallButton("Reset Channel")) {
            *pts = {{0.f, 0.f}, {1.f, 1.f}};
            c.discrete("resetChannel", true);
          }
        } else if constexpr (std::is_same_v<T, adj::Exposure>) {
          c.slider("Exposure", "exposure", v.exposure, -20, 20, "%.2f");
          c.slider("Offset", "offset", v.offset, -0.5f, 0.5f, "%.4f");
          c.slider("Gamma Correction", "gamma", v.gamma, 0.01f, 9.99f, "%.2f");
        } else if constexpr (std::is_same_v<T, adj::Vibrance>) {
          c.slider("Vibrance", "vibrance", v.vibrance, -100, 100);
          c.slider("Saturation", "saturation", v.saturation, -100, 100);
        } else if constexpr (std::is_same_v<T, adj::HueSaturation>) {
          // Pads the ranges to six, each with its default bounds, so v.ranges[r - 1] is valid for
          // every range entry.
          if (v.ranges.size() < 6)
            for (int i = int(v.ranges.size()); i < 6; ++i) v.ranges.push_back(adj::HueRange{0, 0, 0, adj::defaultHueBounds(i)});
          // In colorize mode the combo lists only its first entry.
          c.combo("Range", "range", ui.hueRange, kRangeNames, v.colorize ? 1 : 7);
          const int r = v.colorize ? 0 : std::clamp(ui.hueRange, 0, 6);
          if (r == 0) {
            // Hue is an absolute angle 0..360 when colorizing, and a shift of ±180 otherwise.
            c.slider("Hue", "hue", v.hue, v.colorize ? 0.f : -180.f, v.colorize ? 360.f : 180.f);
            c.slider("Saturation", "saturation", v.saturation, -100, 100);
            c.slider("Lightness", "lightness", v.lightness, -100, 100);
          } else {
            adj::HueRange& h = v.ranges[std::size_t(r - 1)];
            c.slider("Hue", "rangeHue", h.hue, -180, 180);
            c.slider("Saturation", "rangeSaturation", h.saturation, -100, 100);
            c.slider("Lightness", "rangeLightness", h.lightness, -100, 100);
            ImGui::SetNextItemWidth(-90);
            float b[4] = {h.bounds[0], h.bounds[1], h.bounds[2], h.bounds[3]};
            if (c.continuous("bounds", ImGui::DragFloat4("Bounds##bounds", b, 0.5f, -720.f, 720.f, "%.0f")))
              h.bounds = {b[0], b[1], b[2], b[3]};
          }
          if (c.check("Colorize", "colorize", v.colorize)) {
            // Toggling converts the hue between the two ranges: -90 becomes 270 when turning
            // colorize on, and 270 becomes -90 when turning it off. A zero saturation starts at 25
            // when colorizing.
            v.hue = v.colorize ? std::fmod(v.hue + 360.f, 360.f) : (v.hue > 180 ? v.hue - 360.f : v.hue);
            if (v.colorize && v.saturation == 0) v.saturation = 25;
          }
        } else if constexpr (std::is_same_v<T, adj::ColorBalance>) {
          static const char* const tones[3] = {"Shadows", "Midtones", "Highlights"};
          c.combo("Tone", "tone", ui.balanceTone, tones, 3);
          // Tone 0 edits shadows and 2 edits highlights; any other value edits midtones.
          adj::Rgb3& t = ui.balanceTone == 0 ? v.shadows : ui.balanceTone == 2 ? v.highlights : v.midtones;
          c.slider("Cyan / Red", "cyanRed", t[0], -100, 100);
          c.slider("Magenta / Green", "magentaGreen", t[1], -100, 100);
          c.slider("Yellow / Blue", "yellowBlue", t[2], -100, 100);
          c.check("Preserve Luminosity", "preserveLuminosity", v.preserve_luminosity);
        } else if constexpr (std::is_same_v<T, adj::BlackWhite>) {
          static const char* const names[6] = {"Reds", "Yellows", "Greens", "Cyans", "Blues", "Magentas"};
          static const char* const keys[6] = {"reds", "yellows", "greens", "cyans", "blues", "magentas"};
          if (ImGui::SmallButton("Default")) {
            // The default weights are taken from a default-constructed BlackWhite.
            v.weights = adj::BlackWhite{}.weights;
            c.discrete("default", true);
          }
          for (std::size_t i = 0; i < 6; ++i) c.slider(names[i], keys[i], v.weights[i], -200, 300, "%.0f%%");
          bool tint = v.tint.has_value();
          if (c.check("Tint", "tint", tint))
            v.tint = tint ? std::optional<adj::Rgb3>(adj::Rgb3{225 / 255.f, 211 / 255.f, 179 / 255.f}) : std::nullopt;
          if (v.tint) c.color("Tint Color", "tintColor", *v.tint);
        } else if constexpr (std::is_same_v<T, adj::PhotoFilter>) {
          const auto& presets = adj::photoFilterPresets();
          int current = -1;
          // Matches the colour to a preset by comparing rounded 0..255 components. The last match
          // wins, and with no match the combo shows "Custom".
          for (std::size_t i = 0; i < presets.size(); ++i)
            if (std::lround(v.color[0] * 255) == presets[i].r && std::lround(v.color[1] * 255) == presets[i].g &&
                std::lround(v.color[2] * 255) == presets[i].b)
              current = int(i);
          ImGui::SetNextItemWidth(-90);
          if (ImGui::BeginCombo("Filter##filter", current >= 0 ? presets[std::size_t(current)].name : "Custom")) {
            for (std::size_t i = 0; i < presets.size(); ++i)
              if (ImGui::Selectable(presets[i].name, int(i) == current)) {
                v.color = {presets[i].r / 255.f, presets[i].g / 255.f, presets[i].b / 255.f};
                c.discrete("filterChoice", true);
              }
            ImGui::EndCombo();
          }
          c.rect("filter");
          c.color("Color", "color", v.color);
          c.scaledSlider("Density", "density", v.density, 100, 0, 100, "%.0f%%");
          c.check("Preserve Luminosity", "preserveLuminosity", v.preserve_luminosity);
        } else if constexpr (std::is_same_v<T, adj::ChannelMixer>) {
          static const char* const outs[3] = {"Red", "Green", "Blue"};
          // In monochrome mode only row 0 is edited, shown as "Gray". The row index is clamped to
          // 0..2 in every case.
          if (v.monochrome) ui.mixerOutput = 0;
          static const char* const gray[1] = {"Gray"};
          c.combo("Output", "output", ui.mixerOutput, v.monochrome ? gray : outs, v.monochrome ? 1 : 3);
          auto& row = v.matrix[std::size_t(std::clamp(ui.mixerOutput, 0, 2))];
          c.scaledSlider("Red", "red", row[0], 100, -200, 300, "%.0f%%");
          c.scaledSlider("Green", "green", row[1], 100, -200, 300, "%.0f%%");
          c.scaledSlider("Blue", "blue", row[2], 100, -200, 300, "%.0f%%");
          // Sum of the three source weights, shown as a percent.
          ImGui::TextDisabled("Total: %+.0f%%", double(row[0] + row[1] + row[2]) * 100.0);
          c.scaledSlider("Constant", "constant", row[3], 100, -200, 300, "%.0f%%");
          c.check("Monochrome", "monochrome", v.monochrome);
        } else if constexpr (std::is_same_v<T, adj::ColorLookup>) {
          const auto& looks = adj::builtinLooks();
          const char* shown = v.name.empty() ? "Load 3D LUT..." : v.name.c_str();
          ImGui::SetNextItemWidth(-90);
          if (ImGui::BeginCombo("3DLUT##look", shown)) {
            for (const auto& l : looks)
              if (ImGui::Selectable(l.name, v.name == l.name)) {
                // If the built-in look is created, it takes over the current interpolation and
                // dither settings. If creation fails, nothing changes.
                if (auto look = adj::makeBuiltinLook(l.id)) {
                  look->tetrahedral = v.tetrahedral;
                  look->dither = v.dither;
                  v = std::move(*look);
                  c.discrete("lookChoice", true);
                }
              }
            ImGui::EndCombo();
          }
          c.rect("look");
          int interp = v.tetrahedral ? 1 : 0;
          static const char* const modes[2] = {"Trilinear", "Tetrahedral"};
          ImGui::SetNextItemWidth(-90);
          // Unlike c.combo, this choice changes the record, so it goes through discrete.
          if (c.discrete("interpolation", ImGui::Combo("Interpolation##interpolation", &interp, modes, 2)))
            v.tetrahedral = interp == 1;
          c.check("Dither", "dither", v.dither);
          if (v.size > 0) ImGui::TextDisabled("%d \xC3\x97 %d \xC3\x97 %d table", v.size, v.size, v.size);
        } else if constexpr (std::is_same_v<T, adj::Invert>) {
          ImGui::TextDisabled("Invert has no settings.");
        } else if constexpr (std::is_same_v<T, adj::Posterize>) {
          float l = float(v.levels);
          // The level count is edited as a float and stored rounded to an integer.
          if (c.slider("Levels", "levels", l, 2, 255)) v.levels = int(std::lround(l));
        } else if constexpr (std::is_same_v<T, adj::Threshold>) {
          drawHistogram(ui.hist[3], channelColour(0), 60);
          c.rect("histogram");
          // The level is shown as an integer 1..255 and stored divided by 255: 128 becomes about
          // 0.502.
          float t = std::round(v.level * 255);
          if (c.slider("Threshold Level", "level", t, 1, 255)) v.level = std::round(t) / 255.f;
        } else if constexpr (std::is_same_v<T, adj::GradientMap>) {
          const auto& presets = gradientPresets();
          // The stop editor is drawn first, and the presets combo below it always shows "Presets".
          gradientStopEditor(c, v, ui);
          ImGui::SetNextItemWidth(-90);
          if (ImGui::BeginCombo("Gradient##gradient", "Presets")) {
            for (const auto& g : presets)
              if (ImGui::Selectable(g.name)) {
                v.stops = presetStops(g);
                c.discrete("gradientChoice", true);
              }
            const auto& e = *app.state().engine;
            if (ImGui::Selectable("Foreground to Background")) {
              // Each 0..1 channel becomes two lowercase hex digits: 0.5 rounds to 128, which gives
              // "80".
              auto hex = [](const doc::RgbColor& col) {
                return strprintf("#%02x%02x%02x", int(std::lround(col.r * 255)), int(std::lround(col.g * 255)),
                                 int(std::lround(col.b * 255)));
              };
              v.stops = Json{{"type", "linear"},
                             {"stops", Json::array({Json{{"location", 0}, {"color", hex(e.foreground)}, {"midpoint", 0.5}},
                                                    Json{{"location", 1}, {"color", hex(e.background)}, {"midpoint", 0.5}}})}};
              c.discrete("gradientChoice", true);
            }
            ImGui::EndCombo();
          }
          c.rect("gradientPresets");
          c.check("Dither", "dither", v.dither);
          c.check("Reverse", "reverse", v.reverse);
        } else if constexpr (std::is_same_v<T, adj::SelectiveColor>) {
          c.combo("Colors", "group", ui.selectiveGroup, kGroupNames, 9);
          // The group index is clamped, so the value kept in ui may lie outside 0..8 without harm.
          auto& g = v.adjustments[std::size_t(std::clamp(ui.selectiveGroup, 0, 8))];
          c.slider("Cyan", "cyan", g[0], -100, 100, "%.0f%%");
          c.slider("Magenta", "magenta", g[1], -100, 100, "%.0f%%");
          c.slider("Yellow", "yellow", g[2], -100, 100, "%.0f%%");
          c.slider("Black", "black", g[3], -100, 100, "%.0f%%");
          // A radio button returns true when clicked, even if it was already selected, so each
          // click records an edit.
          if (ImGui::RadioButton("Relative", v.relative)) {
            v.relative = true;
            c.discrete("relative", true);
          }
          ImGui::SameLine();
          if (ImGui::RadioButton("Absolute", !v.relative)) {
            v.relative = false;
            c.discrete("absolute", true);
          }
        } else {
          // Any other adjustment kind gets only this note and no controls.
          ImGui::TextDisabled("This adjustment was imported and is kept as it is.");
        }
      },
      a);
  ImGui::PopID();
  return c.changed;
}

// Returns false when the active layer is not an adjustment layer, or nothing is selected;
// otherwise true.
bool drawAdjustmentProperties(App& app) {
  AdjustmentsUi& ui = adjustmentsUi(app);
  recordPanelTabs(ui);
  // A one-frame focus request set by openProperties, cleared on every draw.
  ui.focusProperties = false;
  auto* od = app.state().engine->active();
  if (!od || !od->selection.active) return false;
  const doc::Layer* l = doc::findLayer(od->doc(), *od->selection.active);
  const auto* content = l ? std::get_if<doc::AdjustmentContent>(&l->content) : nullptr;
  if (!content) {
    ui.propertiesLayer.reset();
    return false;
  }
  const std::uint64_t layerId = l->id;
  // Switching to another layer ends any drag and forgets the curve point, so editor state from the
  // previous layer does not carry over.
  if (ui.propertiesLayer != layerId) {
    ui.propertiesLayer = layerId;
    ui.drag.end();
    ui.curvePoint = -1;
  }
  const adj::KindInfo* kind = adj::kindByKey(content->kind);
  // Shows the kind's menu name when it is known and not empty, otherwise the raw kind key.
  ImGui::Text("%s", kind && *kind->menuName ? kind->menuName : content->kind.c_str());
  ImGui::SameLine();
  ImGui::TextDisabled("%s", l->name.c_str());
  auto rec = adj::fromContent(*content);
  // Records that cannot be read, or are marked unsupported, are only described. The panel still
  // counts as shown.
  if (!rec || content->kind == "unsupported") {
    ImGui::TextWrapped("Not rendered: this adjustment (%s) is kept as imported.", content->kind.c_str());
    return true;
  }
  // The original is kept so setAdjustmentParams can compare it with the edited copy.
  const adj::Adjustment before = *rec;
  adj::Adjustment edited = before;
  // Only Levels and Threshold draw a histogram, so only they refresh it.
  if (std::holds_alternative<adj::Levels>(edited) || std::holds_alternative<adj::Threshold>(edited))
    refreshHistogram(app, ui, layerId);
  ImGui::Separator();
  bool changed = adjustmentControls(app, edited, ui, "properties");
  ImGui::Separator();
  if (ImGui::Button("Reset to Defaults##propertiesReset")) {
    // If the kind has no default, the button does nothing.
    if (auto d = adj::defaultFor(content->kind)) {
      edited = *d;
      changed = true;
      ui.changeKey.clear();
    }
  }
  ui.recordRect("properties.reset");
  if (changed) {
    // No command is sent when setAdjustmentParams gives nothing. If the command fails, its error
    // is shown as a status message.
    if (auto p = setAdjustmentParams(layerId, before, edited, ui.changeKey)) {
      auto r = app.invoke("layer.setAdjustment", *p);
      if (!r) app.setStatus(r.error().display(), true);
    }
  }
  return true;
}

// Selects the layer when it is not already active. If that fails, the error goes to the status
// line and the panel is not opened. Otherwise the panel is shown, panels are unhidden and focus is
// requested.
void openProperties(App& app, std::uint64_t layer) {
  AppState& s = app.state();
  auto* od = s.engine->active();
  if (!od) return;
  if (od->selection.active != layer) {
    auto r = app.invoke("layer.select", Json{{"layer", layer}, {"mode", "replace"}});
    if (!r) {
      app.setStatus(r.error().display(), true);
      return;
    }
  }
  s.showProperties = true;
  s.panelsHidden = false;
  adjustmentsUi(app).focusProperties = true;
}

}  // namespace tintwerk::shell

// Selection tools on the canvas: gestures to select.* commands, the options bar, marching
// ants, the Quick Mask tint and the Channels panel.

#include "selection_tools.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tintwerk/algo/selection.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::shell {
namespace {

using Clock = std::chrono::steady_clock;

// Option values per the tools' option keys; they become the command parameters.
struct Options {
  // Index into kModeNames and the options bar labels (0 replace, 1 add, 2 subtract, 3 intersect);
  // only the options bar buttons set it, so it stays in 0..3. gestureMode falls back to it when no
  // modifier is held.
  int mode = 0;  // replace, add, subtract, intersect
  // Clamped to 0..1000 by the options bar and sent as "feather" with the marquee and lasso
  // commands; the magic wand command does not carry it.
  float feather = 0;
  bool antiAlias = true;
  // Clamped to 0..255 by the options bar and sent only with select.magicWand.
  int tolerance = 32;
  bool contiguous = true;
  bool sampleAllLayers = false;
  // The width is clamped to 1..256 and the contrast to 1..100 by the options bar; both are sent
  // only with select.magneticLasso.
  int magneticWidth = 10;
  int magneticContrast = 10;
};
// One option set shared by every selection tool, so switching tools keeps the same mode, feather
// and anti-alias values.
Options gOpt;

// Order must match gOpt.mode and the labels in drawSelectionOptions; the strings become the "mode"
// parameter of the select.* commands.
const char* kModeNames[] = {"replace", "add", "subtract", "intersect"};

// The gesture in progress.
struct Gesture {
  // Set by the first selectionToolDrag call of a gesture and cleared by selectionToolRelease, so
  // the mode is read from the modifiers only once per gesture.
  bool running = false;
  const char* mode = "replace";
  // Filled only for the freehand and magnetic lassos, with points at least half a document pixel
  // apart.
  std::vector<Vec2> path;  // lasso and magnetic lasso
};
Gesture gGesture;
// Outlives single gestures: each release appends a vertex until a closing click sends the command.
// drawSelectionOverlay empties it once another tool is active.
std::vector<Vec2> gPolygon;  // polygonal lasso vertices, kept across clicks
Tool gPolygonTool = Tool::PolygonLasso;

// One horizontal or vertical piece of the selection outline, in document pixels.
struct Run {
  // Coordinates lie on pixel boundaries; each run has either x0 == x1 (vertical) or y0 == y1
  // (horizontal).
  float x0, y0, x1, y1;
};
struct Outline {
  // Pointer identity of the document state the runs were traced from; drawSelectionOverlay
  // compares it with od.current.get() and retraces only when it differs.
  const void* version = nullptr;
  std::vector<Run> runs;
};
Outline gOutline;
// Time of the last frame that drew ants; selectionAntsDue measures its 100 ms from here.
Clock::time_point gLastAnts{};
bool gAntsShown = false;

// A pixel counts as selected when its mask value is at least 128. Rows and columns are scanned for
// boundaries between differing neighbours, and neighbouring cells along one boundary merge into
// one run. Example: only pixels x = 2..4 of row 5 selected gives runs (2,5)-(5,5) and (2,6)-(5,6)
// from the row pass and (2,5)-(2,6) and (5,5)-(5,6) from the column pass.
Outline traceOutline(const doc::Document& d) {
  Outline o;
  if (!d.selection) return o;
  const raster::Rect b = algo::maskBounds(*d.selection).intersect(d.canvas());
  if (b.empty()) return o;
  // Grown by one pixel so that sel(x, y - 1) on the first row and sel(x - 1, y) on the first
  // column read inside the buffer, against unselected pixels.
  const raster::Rect r{b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y1 + 1};
  const algo::MaskBuffer m = algo::readMask(*d.selection, r);
  auto sel = [&](std::int32_t x, std::int32_t y) { return m.at(x, y) >= 128; };
  // Checked only between whole rows and columns, so the count can pass the cap slightly before the
  // bounds replace the runs.
  constexpr std::size_t kMaxRuns = 400000;
  // Horizontal edges between rows y - 1 and y.
  for (std::int32_t y = b.y0; y <= b.y1 && o.runs.size() < kMaxRuns; ++y) {
    std::int32_t start = -1;
    // x reaches b.x1 with edge forced false there, which closes a run still open at the right end;
    // the column loop does the same at b.y1.
    for (std::int32_t x = b.x0; x <= b.x1; ++x) {
      const bool edge = x < b.x1 && sel(x, y - 1) != sel(x, y);
      if (edge && start < 0) start = x;
      if (!edge && start >= 0) {
        o.runs.push_back({float(start), float(y), float(x), float(y)});
        start = -1;
      }
    }
  }
  for (std::int32_t x = b.x0; x <= b.x1 && o.runs.size() < kMaxRuns; ++x) {
    std::int32_t start = -1;
    for (std::int32_t y = b.y0; y <= b.y1; ++y) {
      const bool edge = y < b.y1 && sel(x - 1, y) != sel(x, y);
      if (edge && start < 0) start = y;
      if (!edge && start >= 0) {
        o.runs.push_back({float(x), float(start), float(x), float(y)});
        start = -1;
      }
    }
  }
  if (o.runs.size() >= kMaxRuns) {
    // Too intricate to draw every edge: the bounds stand in.
    o.runs = {{float(b.x0), float(b.y0), float(b.x1), float(b.y0)}, {float(b.x1), float(b.y0), float(b.x1), float(b.y1)},
              {float(b.x0), float(b.y1), float(b.x1), float(b.y1)}, {float(b.x0), float(b.y0), float(b.x0), float(b.y1)}};
  }
  return o;
}

ImVec2 iv(Vec2 v) { return ImVec2(float(v.x), float(v.y)); }

// Dashes of 4w device pixels alternating white and black, marching 10w per second.
void drawAnts(ImDrawList* dl, Vec2 a, Vec2 b, double ppp, double seconds) {
  // The 0.01 keeps a scale just above a whole number, such as 2.005, at that number instead of
  // rounding up.
  const double w = std::clamp(std::ceil(ppp - 0.01), 1.0, 8.0);
  const double period = 8 * w, phase = std::fmod(seconds * 10 * w, period);
  const float thick = float(w / ppp);
  // A solid black line goes down first; only the white dashes are drawn over it.
  dl->AddLine(iv(a), iv(b), IM_COL32(0, 0, 0, 255), thick);
  const double len = std::hypot(b.x - a.x, b.y - a.y) * ppp;  // device pixels
  if (len <= 0) return;
  // The pattern position is the sum of the screen coordinates, so on horizontal and vertical runs
  // it grows with the distance travelled and runs that meet at a point continue the same dash.
  const double u0 = (a.x + a.y) * ppp - phase;
  double t = 0;
  while (t < len) {
    double u = std::fmod(u0 + t, period);
    if (u < 0) u += period;
    const bool white = u < 4 * w;
    // Jumps to the end of the current dash or gap, clipped to the segment end.
    const double next = std::min(len, t + (white ? 4 * w - u : period - u));
    if (white) {
      const Vec2 p{a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len};
      const Vec2 q{a.x + (b.x - a.x) * next / len, a.y + (b.y - a.y) * next / len};
      dl->AddLine(iv(p), iv(q), IM_COL32(255, 255, 255, 255), thick);
    }
    // The small step keeps the loop moving when rounding leaves next at or barely past t.
    t = next + 1e-9;
  }
}

// Quick Mask: unselected areas tinted red at half strength, sampled on a coarse screen grid.
void drawQuickMask(ImDrawList* dl, const doc::Document& d, const CanvasTransform& t) {
  const ImVec2 clipMin = dl->GetClipRectMin(), clipMax = dl->GetClipRectMax();
  const double cell = std::max(1.0, 6.0 / t.scale);  // document pixels per cell
  const raster::Rect canvas = d.canvas();
  // Document area under the screen area (axis-aligned bound of the four corners).
  double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
  for (Vec2 s : {Vec2{clipMin.x, clipMin.y}, Vec2{clipMax.x, clipMin.y}, Vec2{clipMin.x, clipMax.y}, Vec2{clipMax.x, clipMax.y}}) {
    const Vec2 p = t.screenToDoc(s);
    minx = std::min(minx, p.x);
    maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y);
    maxy = std::max(maxy, p.y);
  }
  // Clamped to plus or minus 1e9 before converting to 32-bit integers, since far zoom-out can map
  // the clip corners far outside that range.
  const raster::Rect view = raster::Rect{std::int32_t(std::max(-1e9, std::floor(minx))), std::int32_t(std::max(-1e9, std::floor(miny))),
                                         std::int32_t(std::min(1e9, std::ceil(maxx))), std::int32_t(std::min(1e9, std::ceil(maxy)))}
                                .intersect(canvas);
  if (view.empty()) return;
  const int cols = int(std::ceil(double(view.width()) / cell)), rows = int(std::ceil(double(view.height()) / cell));
  // Above 250000 cells the tint is not drawn at all.
  if (double(cols) * rows > 250000) return;
  for (int j = 0; j < rows; ++j) {
    const double y0 = view.y0 + j * cell, y1 = std::min(double(view.y1), y0 + cell);
    int runStart = 0, runLevel = -1;
    // The extra step at i == cols has level -1, which differs from any run and flushes the last
    // one.
    for (int i = 0; i <= cols; ++i) {
      int level = -1;
      if (i < cols) {
        const double cx = view.x0 + (i + 0.5) * cell, cy = (y0 + y1) / 2;
        // Sample points are kept on the last pixel of the view for a partial cell at the right or
        // bottom edge.
        const std::int32_t px = std::int32_t(std::min(double(view.x1 - 1), cx)), py = std::int32_t(std::min(double(view.y1 - 1), cy));
        float v = 0;
        if (d.selection) d.selection->readPixel(px, py, &v);
        level = int(std::lround((1.f - v) * 8));
      }
      if (level == runLevel) continue;
      // runLevel -1 (no run yet) and 0 (selected) produce no quad.
      if (runLevel > 0) {
        const double x0 = view.x0 + runStart * cell, x1 = std::min(double(view.x1), view.x0 + i * cell);
        const Vec2 p0 = t.docToScreen({x0, y0}), p1 = t.docToScreen({x1, y0}), p2 = t.docToScreen({x1, y1}),
                   p3 = t.docToScreen({x0, y1});
        dl->AddQuadFilled(iv(p0), iv(p1), iv(p2), iv(p3), IM_COL32(255, 0, 0, int(runLevel * 128 / 8)));
      }
      runStart = i;
      runLevel = level;
    }
  }
}

// Shift with Alt intersects, Shift alone adds, Alt alone subtracts; otherwise the options bar mode
// applies.
const char* gestureMode(bool shift, bool alt) {
  if (shift && alt) return "intersect";
  if (shift) return "add";
  if (alt) return "subtract";
  return kModeNames[gOpt.mode];
}

// Points are encoded as an array of [x, y] pairs.
Json pointList(const std::vector<Vec2>& pts) {
  Json a = Json::array();
  for (const Vec2& p : pts) a.push_back({p.x, p.y});
  return a;
}

// Fastening points every 16 document pixels along the dragged path.
std::vector<Vec2> fastenings(const std::vector<Vec2>& path) {
  std::vector<Vec2> out;
  double since = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) since += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    if (i == 0 || since >= 16 || i + 1 == path.size()) {
      out.push_back(path[i]);
      since = 0;
    }
  }
  return out;
}

}  // namespace

bool isSelectionTool(Tool tool) {
  switch (tool) {
    case Tool::RectMarquee:
    case Tool::EllipseMarquee:
    case Tool::SingleRowMarquee:
    case Tool::SingleColumnMarquee:
    case Tool::Lasso:
    case Tool::PolygonLasso:
    case Tool::MagneticLasso:
    case Tool::MagicWand:
      return true;
    default:
      return false;
  }
}

// The first call after a release starts a new gesture and fixes its mode; later calls only extend
// the lasso path. Other tools rely on the start and end points given to selectionToolRelease.
void selectionToolDrag(Tool tool, Vec2 docPt, bool shift, bool alt) {
  if (!isSelectionTool(tool)) return;
  if (!gGesture.running) {
    gGesture = Gesture{};
    gGesture.running = true;
    gGesture.mode = gestureMode(shift, alt);
  }
  if (tool == Tool::Lasso || tool == Tool::MagneticLasso) {
    if (gGesture.path.empty() || std::hypot(docPt.x - gGesture.path.back().x, docPt.y - gGesture.path.back().y) >= 0.5)
      gGesture.path.push_back(docPt);
  }
}

// The gesture is ended before any case runs, so every release starts the next gesture fresh; a
// release without a running gesture, such as a plain click, uses the options bar mode.
std::optional<std::pair<std::string, Json>> selectionToolRelease(Tool tool, Vec2 a, Vec2 b, bool moved,
                                                                 const CanvasTransform& t) {
  const std::string mode = gGesture.running ? gGesture.mode : kModeNames[gOpt.mode];
  std::vector<Vec2> path = std::move(gGesture.path);
  gGesture = Gesture{};
  const double feather = gOpt.feather;
  switch (tool) {
    case Tool::RectMarquee:
    case Tool::EllipseMarquee: {
      // A click without dragging deselects in replace mode and does nothing in the other modes.
      if (!moved) {
        if (mode == "replace") return std::make_pair(std::string("select.deselect"), Json::object());
        return std::nullopt;
      }
      // Corners are rounded outward to whole pixels. Example: a (2.3, 5.7) and b (10.1, 1.2) give
      // x 2, y 1, width 9, height 5.
      const double x0 = std::floor(std::min(a.x, b.x)), y0 = std::floor(std::min(a.y, b.y));
      const double x1 = std::ceil(std::max(a.x, b.x)), y1 = std::ceil(std::max(a.y, b.y));
      Json p{{"x", x0}, {"y", y0}, {"width", x1 - x0}, {"height", y1 - y0}, {"mode", mode},
             {"ellipse", tool == Tool::EllipseMarquee}, {"feather", feather}};
      if (tool == Tool::EllipseMarquee) p["antiAlias"] = gOpt.antiAlias;
      return std::make_pair(std::string("select.rect"), p);
    }
    case Tool::SingleRowMarquee:
      return std::make_pair(std::string("select.rect"),
                            Json{{"line", "row"}, {"y", std::floor(b.y)}, {"mode", mode}, {"feather", feather}});
    case Tool::SingleColumnMarquee:
      return std::make_pair(std::string("select.rect"),
                            Json{{"line", "column"}, {"x", std::floor(b.x)}, {"mode", mode}, {"feather", feather}});
    case Tool::Lasso:
      // Fewer than three points cannot enclose an area.
      if (path.size() < 3) {
        if (!moved && mode == "replace") return std::make_pair(std::string("select.deselect"), Json::object());
        return std::nullopt;
      }
      return std::make_pair(std::string("select.lasso"), Json{{"points", pointList(path)}, {"mode", mode},
                                                             {"antiAlias", gOpt.antiAlias}, {"feather", feather}});
    case Tool::MagneticLasso: {
      const std::vector<Vec2> pts = fastenings(path);
      // A short magnetic path returns nothing, without the deselect that the freehand lasso does.
      if (pts.size() < 3) return std::nullopt;
      return std::make_pair(std::string("select.magneticLasso"),
                            Json{{"points", pointList(pts)}, {"width", gOpt.magneticWidth},
                                 {"contrast", gOpt.magneticContrast}, {"mode", mode},
                                 {"antiAlias", gOpt.antiAlias}, {"feather", feather}});
    }
    case Tool::PolygonLasso: {
      if (gPolygonTool != tool) gPolygon.clear();
      gPolygonTool = tool;
      // A drag on the first click makes its start point the first vertex; the end point is
      // appended below.
      if (moved && gPolygon.empty()) gPolygon.push_back(a);
      // A click on the first vertex, or twice on the last one, closes the outline.
      auto near = [&](Vec2 p, Vec2 q) {
        const Vec2 sp = t.docToScreen(p), sq = t.docToScreen(q);
        // Measured in screen points, so the 6-point reach is the same at any zoom.
        return std::hypot(sp.x - sq.x, sp.y - sq.y) < 6.0;
      };
      // At least three vertices are needed before a click can close; the closing point itself is
      // not added.
      const bool closes = gPolygon.size() >= 3 && (near(b, gPolygon.front()) || near(b, gPolygon.back()));
      if (!closes) {
        gPolygon.push_back(b);
        return std::nullopt;
      }
      Json p{{"points", pointList(gPolygon)}, {"mode", mode}, {"antiAlias", gOpt.antiAlias}, {"feather", feather}};
      gPolygon.clear();
      return std::make_pair(std::string("select.lasso"), p);
    }
    case Tool::MagicWand:
      // Samples at the floored end point; no feather is sent.
      return std::make_pair(std::string("select.magicWand"),
                            Json{{"x", std::floor(b.x)}, {"y", std::floor(b.y)}, {"tolerance", gOpt.tolerance},
                                 {"contiguous", gOpt.contiguous}, {"antiAlias", gOpt.antiAlias},
                                 {"sampleAllLayers", gOpt.sampleAllLayers}, {"mode", mode}});
    default:
      return std::nullopt;
  }
}

// Draws in this order: Quick Mask tint, marching ants (left out in Quick Mask), then the open
// lasso or polygon outline.
void drawSelectionOverlay(ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t, double ppp, Tool tool,
                          Vec2 mouseDoc) {
  const doc::Document& d = od.doc();
  if (d.quick_mask) drawQuickMask(dl, d, t);
  // Only differences between these values matter, since they just drive the ants' phase.
  const double seconds = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  if (gOutline.version != od.current.get()) {
    gOutline = traceOutline(d);
    gOutline.version = od.current.get();
  }
  // False in Quick Mask or with no outline, which also stops selectionAntsDue from asking for
  // frames.
  gAntsShown = !d.quick_mask && !gOutline.runs.empty();
  if (gAntsShown) {
    gLastAnts = Clock::now();
    const ImVec2 cmin = dl->GetClipRectMin(), cmax = dl->GetClipRectMax();
    for (const Run& r : gOutline.runs) {
      const Vec2 a = t.docToScreen({r.x0, r.y0}), b = t.docToScreen({r.x1, r.y1});
      // Runs wholly outside the clip rectangle are skipped.
      if (std::max(a.x, b.x) < cmin.x || std::min(a.x, b.x) > cmax.x || std::max(a.y, b.y) < cmin.y ||
          std::min(a.y, b.y) > cmax.y)
        continue;
      drawAnts(dl, a, b, ppp, seconds);
    }
  }
  // Outlines being drawn.
  const ImU32 line = IM_COL32(255, 255, 255, 230), shadow = IM_COL32(0, 0, 0, 200);
  // A 2.5-wide dark shadow under a 1-wide white line; extra appends the pointer position to show
  // the pending polygon edge.
  auto poly = [&](const std::vector<Vec2>& pts, std::optional<Vec2> extra) {
    std::vector<ImVec2> s;
    for (const Vec2& p : pts) s.push_back(iv(t.docToScreen(p)));
    if (extra) s.push_back(iv(t.docToScreen(*extra)));
    if (s.size() < 2) return;
    dl->AddPolyline(s.data(), int(s.size()), shadow, 0, 2.5f);
    dl->AddPolyline(s.data(), int(s.size()), line, 0, 1.f);
  };
  if (gGesture.running && (tool == Tool::Lasso || tool == Tool::MagneticLasso)) poly(gGesture.path, std::nullopt);
  if (tool == Tool::PolygonLasso && !gPolygon.empty()) poly(gPolygon, mouseDoc);
  // Changing to another tool drops an unfinished polygon.
  if (tool != Tool::PolygonLasso && !gPolygon.empty()) gPolygon.clear();
}

bool selectionAntsDue() {
  return gAntsShown && Clock::now() - gLastAnts >= std::chrono::milliseconds(100);
}

// The active mode button is drawn with the ButtonActive colour, and the tooltips name the
// modifiers that gestureMode maps. Anti-alias is hidden for the rectangle and single-line marquees
// because their commands do not send it.
void drawSelectionOptions(App& app, Tool tool) {
  ImGui::AlignTextToFramePadding();
  static const char* kModeLabels[] = {"New", "Add", "Subtract", "Intersect"};
  static const char* kModeTips[] = {"New selection", "Add to selection  (Shift)", "Subtract from selection  (Alt)",
                                    "Intersect with selection  (Shift+Alt)"};
  for (int i = 0; i < 4; ++i) {
    ImGui::SameLine(0, i == 0 ? 0 : 2);
    const bool on = gOpt.mode == i;
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::SmallButton(kModeLabels[i])) gOpt.mode = i;
    if (on) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kModeTips[i]);
  }
  ImGui::SameLine(0, 14);
  if (tool == Tool::MagicWand) {
    ImGui::SetNextItemWidth(70);
    ImGui::InputInt("Tolerance", &gOpt.tolerance, 0);
    gOpt.tolerance = std::clamp(gOpt.tolerance, 0, 255);
    ImGui::SameLine();
    ImGui::Checkbox("Anti-alias", &gOpt.antiAlias);
    ImGui::SameLine();
    ImGui::Checkbox("Contiguous", &gOpt.contiguous);
    ImGui::SameLine();
    ImGui::Checkbox("Sample All Layers", &gOpt.sampleAllLayers);
  } else {
    ImGui::SetNextItemWidth(70);
    ImGui::InputFloat("Feather (px)", &gOpt.feather, 0, 0, "%.1f");
    gOpt.feather = std::clamp(gOpt.feather, 0.f, 1000.f);
    if (tool != Tool::SingleRowMarquee && tool != Tool::SingleColumnMarquee && tool != Tool::RectMarquee) {
      ImGui::SameLine();
      ImGui::Checkbox("Anti-alias", &gOpt.antiAlias);
    }
    if (tool == Tool::MagneticLasso) {
      ImGui::SameLine();
      ImGui::SetNextItemWidth(60);
      ImGui::InputInt("Width", &gOpt.magneticWidth, 0);
      gOpt.magneticWidth = std::clamp(gOpt.magneticWidth, 1, 256);
      ImGui::SameLine();
      ImGui::SetNextItemWidth(60);
      ImGui::InputInt("Contrast %", &gOpt.magneticContrast, 0);
      gOpt.magneticContrast = std::clamp(gOpt.magneticContrast, 1, 100);
    }
  }
  ImGui::SameLine(0, 14);
  // Both Inverse and Deselect are enabled by whether select.inverse is enabled.
  const bool canModify = app.enabled("select.inverse");
  ImGui::BeginDisabled(!canModify);
  for (const char* id : {"select.inverse", "select.deselect"}) {
    // id[7] is the first letter after "select.": 'd' puts Deselect on the same line and 'i' picks
    // the Inverse label.
    if (id[7] == 'd') ImGui::SameLine();
    if (ImGui::SmallButton(id[7] == 'i' ? "Inverse" : "Deselect")) {
      const engine::CommandResult r = app.invoke(id);
      if (!r.ok()) app.setStatus(r.error().display(), true);
    }
  }
  ImGui::EndDisabled();
}

// selected is a static row index kept across frames and reset to -1 once it no longer fits the
// channel list.
void drawChannelsPanel(App& app) {
  auto* od = app.state().engine->active();
  if (!od) return;
  const doc::Document& d = od->doc();
  static int selected = -1;
  if (selected >= int(d.channels.size())) selected = -1;
  // Commands run after the panel is drawn: each one may replace the document read here.
  std::vector<std::pair<std::string, Json>> commands;
  // Any mode other than RGB, CMYK and Lab is labelled Gray.
  const char* compositeName = d.mode == raster::ColorMode::Rgb ? "RGB" : d.mode == raster::ColorMode::Cmyk ? "CMYK"
                              : d.mode == raster::ColorMode::Lab ? "Lab" : "Gray";
  ImGui::TextDisabled("%s (composite)", compositeName);
  for (std::size_t i = 0; i < d.channels.size(); ++i) {
    const doc::Channel& c = d.channels[i];
    ImGui::PushID(int(i));
    bool vis = c.visible;
    // The checkbox edits a copy; the new value goes to channel.setVisible.
    if (ImGui::Checkbox("##eye", &vis)) commands.push_back({"channel.setVisible", Json{{"channel", i}, {"visible", vis}}});
    ImGui::SameLine();
    if (ImGui::Selectable(c.name.c_str(), selected == int(i), ImGuiSelectableFlags_AllowDoubleClick)) {
      selected = int(i);
      // Double-click loads the channel as the selection.
      if (ImGui::IsMouseDoubleClicked(0)) commands.push_back({"select.loadSelection", Json{{"channel", i}}});
    }
    ImGui::PopID();
  }
  if (d.quick_mask) ImGui::TextColored(ImVec4(1.f, 0.4f, 0.4f, 1.f), "Quick Mask");
  ImGui::Separator();
  if (ImGui::SmallButton("Load")) {
    // With no row selected Load does nothing.
    if (selected >= 0) commands.push_back({"select.loadSelection", Json{{"channel", selected}}});
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Load channel as selection");
  ImGui::SameLine();
  ImGui::BeginDisabled(!app.enabled("select.saveSelection"));
  if (ImGui::SmallButton("Save")) commands.push_back({"select.saveSelection", Json::object()});
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Save selection as channel");
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::SmallButton("New")) commands.push_back({"channel.new", Json::object()});
  ImGui::SameLine();
  ImGui::BeginDisabled(selected < 0);
  if (ImGui::SmallButton("Delete")) {
    commands.push_back({"channel.delete", Json{{"channel", selected}}});
    // Cleared at once because the deleted index will not name the same channel.
    selected = -1;
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::SmallButton(d.quick_mask ? "Standard" : "Quick Mask")) commands.push_back({"select.editInQuickMaskMode", Json::object()});
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", d.quick_mask ? "Edit in Standard Mode  (Q)" : "Edit in Quick Mask Mode  (Q)");
  // A failed command shows its error in the status line; the remaining queued commands still run.
  for (const auto& [id, params] : commands) {
    const engine::CommandResult r = app.invoke(id, params);
    if (!r.ok()) app.setStatus(r.error().display(), true);
  }
}

}  // namespace tintwerk::shell

// The frame interface: menu bar, options bar, toolbox, dock, document tabs and canvas,
// status bar, notices and dialogs.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "automation.hpp"
#include "canvas.hpp"
#include "cpu_canvas.hpp"
#include "export_dialog.hpp"
#include "filter_ui.hpp"
#include "inspect_extra.hpp"
#include "layers_panel.hpp"
#include "paint_tools.hpp"
#include "rulers.hpp"
#include "selection_tools.hpp"
#include "theme.hpp"
#include "tool_ui.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/context_menu.hpp"
#include "tintwerk/shell/icons.hpp"
#include "tintwerk/shell/adjustments.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/layer_style.hpp"
#include "tintwerk/shell/tool_options.hpp"

namespace tintwerk::shell {

namespace {

using Clock = std::chrono::steady_clock;
// Flags for the fixed panes laid out through place(): no title bar, no resizing, moving or
// collapsing, nothing saved to settings, and never brought to the front on focus.
constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_NoSavedSettings |
                                    ImGuiWindowFlags_NoBringToFrontOnFocus;

// Sets the position and size of the next window, so each Begin that follows gets a fixed rectangle
// in display coordinates.
void place(float x, float y, float w, float h) {
  ImGui::SetNextWindowPos(ImVec2(x, y));
  ImGui::SetNextWindowSize(ImVec2(w, h));
}

}  // namespace

// Builds the whole interface for one frame and times it. The layout is a menu bar, then a 34-point
// options bar, then a body above a 24-point status bar. The body is split into the 52-point
// toolbox, the document area, and a 300-point dock unless panels are hidden. Dialogs and notices
// are submitted last, after the panes.
void App::frameInterface() {
  const auto t0 = Clock::now();
  ImGuiIO& io = ImGui::GetIO();
  s_.windowW = int(io.DisplaySize.x);
  s_.windowH = int(io.DisplaySize.y);
  // Falls back to 1 when the framebuffer scale is zero or negative.
  s_.pixelsPerPoint = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0;
  s_.fps = io.Framerate;
  // Escape pressed over an open menu, flyout or other popup closes it (dialogs answer Escape
  // themselves).
  if (s_.closeMenus) {
    ImGui::ClosePopupsExceptModals();
    // The flag is cleared once handled, so each request closes popups on one frame only.
    s_.closeMenus = false;
  }

  drawMenuBar();
  // Read after the menu bar is drawn; the body starts below both the menu bar and the options bar.
  const float menuH = ImGui::GetFrameHeight();
  // toolW must match the 52-point width that drawToolbox gives to place().
  const float optH = 34, statusH = 24, toolW = 52;
  const float W = io.DisplaySize.x, H = io.DisplaySize.y;
  const float dockW = s_.panelsHidden ? 0.f : 300.f;
  drawOptionsBar(menuH, optH);
  // The body height is floored at 0 on windows too short for the bars.
  const float bodyY = menuH + optH, bodyH = std::max(0.f, H - bodyY - statusH);
  drawToolbox(bodyY, bodyH);
  if (!s_.panelsHidden) drawDock(W - dockW, bodyY, dockW, bodyH);
  drawDocumentArea(toolW, bodyY, std::max(0.f, W - toolW - dockW), bodyH);
  drawStatusBar(H - statusH, statusH);
  drawDialogs();
  drawNotices();

  // uiMs covers only the interface build, from t0 to here.
  s_.uiMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // uiMaxMs decays by 2% a frame, so it shows a recent peak: a 50 ms spike reads 49 ms on the next
  // frame and falls below 30 ms after 26 frames.
  s_.uiMaxMs = std::max(s_.uiMaxMs * 0.98, s_.uiMs);
  FrameRecord rec;
  rec.path = s_.options.cpuPath ? "cpu" : "gpu";
  rec.compositeMs = s_.canvas.compositeMs;
  rec.uploadMs = s_.canvas.uploadMs;
  rec.commandMs = s_.commandMs;
  rec.start = s_.frameStart;
  s_.lastFrameMs = s_.uiMs;
  // The frame record goes to s_.frames; when finish returns a line, it is printed to stderr.
  if (auto line = s_.frames.finish(rec, s_.uiMs, s_.frameStart)) std::fprintf(stderr, "%s\n", line->c_str());
  // Runs after uiMs is set, so the stroke trace sees this frame's timings, and before commandMs is
  // cleared, so command time can still be attributed to the stroke.
  inspectExtraFrame(*this);
  // Cleared for the next frame, so command time is counted per frame.
  s_.commandMs = 0;
}

// --- menu bar ----------------------------------------------------------------------------

static void drawMenuItems(App& app, const std::vector<MenuItem>& items) {
  // Recurses into submenus; a submenu with no children is skipped entirely.
  for (const MenuItem& m : items) {
    if (m.separator) {
      ImGui::Separator();
    } else if (m.submenu) {
      if (m.children.empty()) continue;
      if (ImGui::BeginMenu(m.label.c_str())) {
        drawMenuItems(app, m.children);
        ImGui::EndMenu();
      }
    } else {
      // Pushing the command id keeps items with equal labels in one menu distinct.
      ImGui::PushID(m.id.c_str());
      if (ImGui::MenuItem(m.label.c_str(), m.shortcut.empty() ? nullptr : m.shortcut.c_str(),
                          m.checked, m.enabled)) {
        auto r = app.invoke(m.id, Json::object(), true);
        // A failed command is reported twice: as an error in the status bar and as a kind-1 notice
        // titled with the item label, which drawNotices draws with the orange accent.
        if (!r) {
          app.setStatus(r.error().display(), true);
          app.pushNotice(m.label, r.error().display(), 1);
        }
      }
      // A disabled item says why.
      if (!m.enabled && !m.reason.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", m.reason.c_str());
      ImGui::PopID();
    }
  }
}

void App::drawMenuBar() {
  // EndMainMenuBar is reached only when BeginMainMenuBar succeeded.
  if (!ImGui::BeginMainMenuBar()) return;
  ImGui::TextColored(ImVec4(0.35f, 0.62f, 1.f, 1.f), "Kt");
  ImGui::Spacing();
  // The menu model is fetched from menus() on every frame, so enabled, checked and reason text
  // reflect the current state.
  const auto model = menus();
  for (const MenuItem& top : model) {
    if (ImGui::BeginMenu(top.label.c_str())) {
      drawMenuItems(*this, top.children);
      ImGui::EndMenu();
    }
  }
  // Caption on the right: the window title.
  const float tw = ImGui::CalcTextSize(s_.title.c_str()).x;
  // Right-aligns the title 16 points from the edge, but never closer than 20 points after the last
  // menu, so on a narrow window a long title follows the menus instead of overlapping them.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX() + 20.f, ImGui::GetWindowWidth() - tw - 16.f));
  ImGui::TextDisabled("%s", s_.title.c_str());
  ImGui::EndMainMenuBar();
}

// --- options bar ---------------------------------------------------------------------------

void App::drawOptionsBar(float y, float h) {
  place(0, y, ImGui::GetIO().DisplaySize.x, h);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 5));
  ImGui::Begin("##options", nullptr, kFixed);
  // A temporary tool, when set, takes precedence over the chosen one, so the bar shows the options
  // of the tool actually in use.
  const Tool active = s_.temporaryTool ? *s_.temporaryTool : s_.tools.active();
  const ToolInfo& ti = toolInfo(active);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(ti.label);
  ImGui::SameLine(0, 18);
  // Each preset button sits on the same line, is disabled while its command is not enabled, and
  // reports its command's result.
  auto button = [&](const char* label, const char* cmd) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled(cmd));
    if (ImGui::Button(label)) reportResult(cmd, invoke(cmd));
    ImGui::EndDisabled();
  };
  // A tool whose command is unavailable shows only the reason, with none of its options.
  const std::optional<std::string> toolWhy = unavailableReason(ti.command);
  if (toolWhy) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", toolWhy->c_str());
  } else switch (active) {
    // View tools get the zoom presets before their own options; Reset View appears only for the
    // rotate tool.
    case Tool::Hand:
    case Tool::Zoom:
    case Tool::RotateView:
      ImGui::TextDisabled("|");
      button("100%", "view.actualPixels");
      button("Fit Screen", "view.fitOnScreen");
      button("Fill Screen", "view.fillScreen");
      if (active == Tool::RotateView) button("Reset View", "view.resetView");
      ImGui::SameLine(0, 12);
      drawToolOptions(*this, active);
      break;
    default:
      // Selection tools draw their own options instead of the generic tool options.
      if (isSelectionTool(active)) {
        drawSelectionOptions(*this, active);
        break;
      }
      drawToolOptions(*this, active);
      break;
  }
  if (const CanvasView* v = activeView()) {  // found after the buttons ran their commands
    ImGui::SameLine(0, 30);
    // Zoom is stored as a factor and shown as a percentage.
    ImGui::TextDisabled("Zoom %.4g%%   Rotation %.0f\xC2\xB0", double(v->zoom) * 100.0, double(v->rotation));
  }
  ImGui::End();
  ImGui::PopStyleVar();
}

// --- toolbox ------------------------------------------------------------------------------

void App::drawToolbox(float y, float h) {
  // One column of 38×28 buttons, one per tool group, each showing its group's current tool.
  place(0, y, 52, h);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
  ImGui::Begin("##toolbox", nullptr, kFixed | ImGuiWindowFlags_NoScrollbar);
  const Tool active = s_.tools.active();
  const std::size_t groups = toolGroupCount();
  for (std::size_t g = 0; g < groups; ++g) {
    const Tool cur = s_.tools.groupCurrent(std::uint8_t(g));
    const ToolInfo& ti = toolInfo(cur);
    // A group is highlighted when the active tool belongs to it, even if its button shows another
    // member.
    const bool on = toolInfo(active).group == g;
    ImGui::PushID(int(g));
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    else ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    const std::string cap = toolCaption(cur);
    // A tool that cannot work yet looks disabled; it can still be chosen, and its options bar
    // says why it does nothing.
    const std::optional<std::string> why = unavailableReason(ti.command);
    if (why) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    // Icons when the icon font is in the atlas, the two-letter caption otherwise.
    ImFont* iconFont = toolboxIconFont();
    if (iconFont) ImGui::PushFont(iconFont);
    // With the icon font, the text is the icon followed by a hidden ##caption suffix, so the
    // button id still comes from the caption; without the font, the caption serves as both text
    // and id.
    const bool pressed = ImGui::Button(iconFont ? (std::string(toolIcon(cur)) + "##" + cap).c_str() : cap.c_str(),
                                       ImVec2(38, 28));
    if (iconFont) ImGui::PopFont();
    if (pressed) {
      (void)invoke(ti.command);
      // A double click on Hand fits the view and one on Zoom shows actual pixels; the first click
      // of the pair has already chosen the tool.
      if (ImGui::IsMouseDoubleClicked(0) && cur == Tool::Hand) (void)invoke("view.fitOnScreen");
      if (ImGui::IsMouseDoubleClicked(0) && cur == Tool::Zoom) (void)invoke("view.actualPixels");
    }
    // Pops mirror the pushes: the disabled text colour first when it was pushed, then the button
    // colour.
    if (why) ImGui::PopStyleColor();
    ImGui::PopStyleColor();
    // Groups with several tools have a corner mark and a flyout.
    int members = 0;
    // Group size is found by scanning the whole tool table on each frame.
    for (const ToolInfo& t : toolTable()) members += t.group == g;
    if (members > 1) {
      // A filled triangle with 5-point legs in the button's bottom-right corner.
      const ImVec2 br = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(br.x - 2, br.y - 7), ImVec2(br.x - 2, br.y - 2),
                                                    ImVec2(br.x - 7, br.y - 2),
                                                    ImGui::GetColorU32(ImGuiCol_TextDisabled));
    }
    if (ImGui::IsItemHovered()) {
      // The tooltip shows the label, the shortcut letter in parentheses when the tool has one, and
      // the unavailability reason on a new line.
      std::string tip = ti.letter ? strprintf("%s (%c)", ti.label, ti.letter) : std::string(ti.label);
      if (why) tip += "\n" + *why;
      ImGui::SetTooltip("%s", tip.c_str());
    }
    // The flyout opens on a right click or when the button is held.
    if (members > 1 && (ImGui::IsItemClicked(ImGuiMouseButton_Right) ||
                        (ImGui::IsItemActive() && ImGui::GetIO().MouseDownDuration[0] > 0.4f)))
      ImGui::OpenPopup("flyout");
    // The popup id is scoped by the group's PushID, so each group has its own flyout.
    if (ImGui::BeginPopup("flyout")) {
      for (const ToolInfo& t : toolTable()) {
        if (t.group != g) continue;
        // A one-character, null-terminated string for the shortcut column.
        char shortcut[4] = {t.letter, 0, 0, 0};
        const std::optional<std::string> tWhy = unavailableReason(t.command);
        const std::string item = iconFont ? std::string(toolIcon(t.tool)) + "  " + t.label : std::string(t.label);
        // Unavailable tools are listed disabled and cannot be chosen from the flyout, unlike the
        // toolbox button itself.
        if (ImGui::MenuItem(item.c_str(), t.letter ? shortcut : nullptr, t.tool == active, !tWhy)) (void)invoke(t.command);
        if (tWhy && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tWhy->c_str());
      }
      ImGui::EndPopup();
    }
    ImGui::PopID();
  }
  // Colour chips.
  ImGui::Dummy(ImVec2(0, 6));
  const auto& e = *s_.engine;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Converts float channels to bytes by truncation, so 0.5 becomes 127; alpha is always opaque.
  auto col = [](const doc::RgbColor& c) {
    return IM_COL32(int(c.r * 255), int(c.g * 255), int(c.b * 255), 255);
  };
  // The background chip is drawn first and offset down-right so the foreground chip overlaps it;
  // the Dummy below reserves the 38×38 area they cover.
  dl->AddRectFilled(ImVec2(p.x + 14, p.y + 14), ImVec2(p.x + 36, p.y + 36), col(e.background));
  dl->AddRect(ImVec2(p.x + 14, p.y + 14), ImVec2(p.x + 36, p.y + 36), IM_COL32(128, 128, 128, 255));
  dl->AddRectFilled(ImVec2(p.x + 2, p.y + 2), ImVec2(p.x + 24, p.y + 24), col(e.foreground));
  dl->AddRect(ImVec2(p.x + 2, p.y + 2), ImVec2(p.x + 24, p.y + 24), IM_COL32(200, 200, 200, 255));
  ImGui::Dummy(ImVec2(38, 38));
  ImGui::End();
  // Pops both style variables pushed at the top.
  ImGui::PopStyleVar(2);
}

// --- dock ---------------------------------------------------------------------------------

void App::drawDock(float x, float y, float w, float h) {
  place(x, y, w, h);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##dock", nullptr, kFixed | ImGuiWindowFlags_NoScrollbar);
  // The zero padding is popped right after Begin, so it applies to the dock window only; each
  // group child pushes its own padding.
  ImGui::PopStyleVar();
  // A dock group: its tabs, a preferred height (a negative height means take all remaining space),
  // and the AppState flag that shows or hides it.
  struct Group {
    const char* id;
    std::vector<std::pair<const char*, const char*>> tabs;  // id, title
    float height;
    bool* visible;
  };
  // Layers comes last, so it gets whatever height the fixed groups leave.
  Group groups[] = {
      {"g0", {{"color", "Color"}, {"swatches", "Swatches"}, {"gradients", "Gradients"}, {"patterns", "Patterns"}}, 130, &s_.showColor},
      {"g1", {{"properties", "Properties"}, {"adjustments", "Adjustments"}}, 300, &s_.showProperties},
      {"g4", {{"history", "History"}, {"actions", "Actions"}, {"layerComps", "Layer Comps"}}, 180, &s_.showHistory},
      {"g5", {{"layers", "Layers"}, {"channels", "Channels"}, {"paths", "Paths"}}, -1, &s_.showLayers},
  };
  // On short windows the fixed groups give up height so the Layers group keeps a usable one:
  // Color and History first, down to a few rows, then Properties (whose curves and levels need
  // room), then all of them alike.
  const float total = ImGui::GetContentRegionAvail().y;
  // The fixed groups share the total minus a reserve of 320 points or half the total, whichever is
  // larger. For example, a total of 800 reserves 400, leaving 400 for groups that want 130 + 300 +
  // 180 = 610.
  const float avail = std::max(0.f, total - std::max(320.f, total * 0.5f));
  float heights[4] = {0, 0, 0, 0};
  float sum = 0.f;
  // Only the first three groups have fixed heights; hidden groups contribute 0.
  for (int i = 0; i < 3; ++i) {
    heights[i] = *groups[i].visible ? groups[i].height : 0.f;
    sum += heights[i];
  }
  // Color keeps its tab row and both colour rows (window padding 4 and the border above and below).
  const float colorMin = ImGui::GetFrameHeightWithSpacing() * 3.f + 2.f * 4.f + 2.f;
  // Height floors for Color, Properties and History.
  const float mins[3] = {colorMin, 200.f, 90.f};
  // Two shrinking passes, first Color and History together, then Properties. In each pass, the
  // excess over avail is taken from the groups in proportion to how far each stands above its
  // floor.
  for (const std::initializer_list<int>& pass : {std::initializer_list<int>{0, 2}, std::initializer_list<int>{1}}) {
    float spare = 0.f;
    for (int i : pass) spare += std::max(0.f, heights[i] - mins[i]);
    // Continuing the example with Color's floor taken as 80: pass one can give 50 + 90 = 140
    // against an excess of 210, so Color and History drop to their floors and sum becomes 470;
    // pass two takes 70 from Properties, leaving 230, and sum equals avail.
    const float cut = std::min(spare, std::max(0.f, sum - avail));
    for (int i : pass)
      if (spare > 0) {
        const float part = cut * std::max(0.f, heights[i] - mins[i]) / spare;
        heights[i] -= part;
        sum -= part;
      }
  }
  // If the floors alone still exceed avail, every fixed height is scaled by the same factor, which
  // can take groups below their floors.
  const float scale = sum > avail && sum > 0 ? avail / sum : 1.f;
  for (int i = 0; i < 3; ++i) groups[i].height = heights[i] * scale;
  for (Group& g : groups) {
    if (!*g.visible) continue;
    const float remaining = ImGui::GetContentRegionAvail().y;
    // Layers takes all that remains, and other groups are capped by it. Drawing stops at the first
    // group shorter than 30 points, which hides it and every group after it.
    const float gh = g.height < 0 ? remaining : std::min(g.height, remaining);
    if (gh < 30) break;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
    // Each group is a bordered child with its own tab bar; only the selected tab's panel is drawn.
    ImGui::BeginChild(g.id, ImVec2(w, gh), true, ImGuiWindowFlags_AlwaysUseWindowPadding);
    if (ImGui::BeginTabBar("tabs")) {
      for (auto& [tid, title] : g.tabs) {
        if (ImGui::BeginTabItem(title)) {
          const std::string t = tid;
          if (t == "layers") drawLayersPanel();
          else if (t == "history") drawHistoryPanel();
          else if (t == "color") drawColorPanel();
          else if (t == "properties") drawPropertiesPanel();
          else if (t == "channels") drawChannelsPanel(*this);
          else if (t == "adjustments") drawAdjustmentsPanel(*this);
          else ImGui::TextDisabled("Nothing here yet.");
          ImGui::EndTabItem();
        }
      }
      // Runs for the Properties group after its tab items are submitted and before the tab bar
      // ends.
      if (std::string_view(g.id) == "g1") recordAdjustmentTabs(*this);
      ImGui::EndTabBar();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }
  ImGui::End();
}

void App::drawHistoryPanel() {
  const auto* od = s_.engine->active();
  if (!od) return;
  const auto names = od->history.rowNames();
  const std::size_t cur = od->history.currentRow();
  // The current state is scrolled into view whenever it or the list changes.
  const std::array<std::uint64_t, 3> shownNow{od->sessionId, cur, names.size()};
  // follow is true only on a frame where the session, current row or row count differs from the
  // last frame, so the list can be scrolled freely otherwise.
  const bool follow = shownNow != s_.historyShown;
  s_.historyShown = shownNow;
  std::optional<std::size_t> chosen;
  ImGui::BeginChild("history", ImVec2(0, 0));
  for (std::size_t i = 0; i < names.size(); ++i) {
    ImGui::PushID(int(i));
    const bool future = i > cur;
    // Rows after the current state use the disabled text colour but stay selectable.
    if (future) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    if (ImGui::Selectable(names[i].c_str(), i == cur)) chosen = i;
    if (i == cur && follow) ImGui::SetScrollHereY(0.5f);
    if (future) ImGui::PopStyleColor();
    ImGui::PopID();
  }
  s_.historyScroll = {ImGui::GetScrollY(), ImGui::GetScrollMaxY()};
  ImGui::EndChild();
  // The chosen state is applied after EndChild, so this frame's list shows the state as it was
  // before the click.
  if (chosen) reportResult("history.selectState", invoke("history.selectState", Json{{"state", *chosen}}));
}

void App::drawColorPanel() {
  auto& e = *s_.engine;
  // The engine colours are copied for the editors and written back only on a frame where an editor
  // reports a change.
  float fg[3] = {e.foreground.r, e.foreground.g, e.foreground.b};
  float bg[3] = {e.background.r, e.background.g, e.background.b};
  ImGui::SetNextItemWidth(-1);
  if (ImGui::ColorEdit3("Foreground", fg, ImGuiColorEditFlags_DisplayHex)) e.foreground = {fg[0], fg[1], fg[2]};
  ImGui::SetNextItemWidth(-1);
  if (ImGui::ColorEdit3("Background", bg, ImGuiColorEditFlags_DisplayHex)) e.background = {bg[0], bg[1], bg[2]};
}

void App::drawPropertiesPanel() {
  // When adjustment properties are drawn, they replace the document summary.
  if (drawAdjustmentProperties(*this)) return;
  const auto* od = s_.engine->active();
  if (!od) {
    ImGui::TextDisabled("No document");
    return;
  }
  const auto& d = od->doc();
  ImGui::Text("Document: %s", d.name.c_str());
  ImGui::TextDisabled("%u \xC3\x97 %u px at %.0f ppi", d.size.width, d.size.height, d.resolution_dpi);
  if (od->selection.active) {
    // The selected layer is looked up by id; when it is not found, no layer line is shown.
    if (const auto* l = doc::findLayer(d, *od->selection.active))
      ImGui::Text("Layer: %s (%s)", l->name.c_str(), doc::contentDisplayName(l->kind()));
  }
}

// --- document area and canvas ----------------------------------------------------------------

std::string documentTabLabel(const engine::OpenDocument& od, double zoom) {
  // Builds the tab text: an asterisk when modified, the name, the zoom as a percentage with three
  // significant digits, then the mode and bit depth. For example, a modified 16-bit RGB document
  // named a at zoom 0.5 gives *a @ 50% (RGB/16).
  const doc::Document& d = od.doc();
  const char* mode = "RGB";
  switch (d.mode) {
    case raster::ColorMode::Bitmap: mode = "Bitmap"; break;
    case raster::ColorMode::Grayscale: mode = "Gray"; break;
    case raster::ColorMode::Indexed: mode = "Index"; break;
    case raster::ColorMode::Rgb: mode = "RGB"; break;
    case raster::ColorMode::Cmyk: mode = "CMYK"; break;
    case raster::ColorMode::Lab: mode = "Lab"; break;
    case raster::ColorMode::Multichannel: mode = "Multichannel"; break;
    case raster::ColorMode::Duotone: mode = "Duotone"; break;
  }
  // Any depth other than U8 or U16 is shown as 32.
  const int bits = d.depth == raster::SampleType::U8 ? 8 : d.depth == raster::SampleType::U16 ? 16 : 32;
  return strprintf("%s%s @ %.3g%% (%s/%d)", od.modified() ? "*" : "", d.name.c_str(), zoom * 100.0, mode, bits);
}

void App::drawDocumentArea(float x, float y, float w, float h) {
  place(x, y, w, h);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(pasteboardColor(s_.theme)));
  ImGui::Begin("##documents", nullptr, kFixed | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  auto& docs = s_.engine->documents();
  if (docs.empty()) {
    // With no document open, the whole area counts as the canvas area, which drawNotices uses to
    // place notices.
    s_.canvasArea = ScreenRect{x, y, x + w, y + h};
    const char* msg = "No document open";
    const ImVec2 ts = ImGui::CalcTextSize(msg);
    ImGui::SetCursorPos(ImVec2((w - ts.x) * 0.5f, h * 0.42f));
    ImGui::TextDisabled("%s", msg);
    ImGui::SetCursorPos(ImVec2(w * 0.5f - 70, h * 0.42f + 28));
    if (ImGui::Button("New Document\xE2\x80\xA6", ImVec2(140, 0))) (void)invoke("file.new", Json::object(), true);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return;
  }
  // Holds the engine's active index as of the previous frame; as a function-level static, it is
  // shared by every App.
  static std::optional<std::size_t> shownActive;
  const auto activeIdx = s_.engine->activeIndex();
  std::optional<std::size_t> closeIdx;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 5));
  if (ImGui::BeginTabBar("docs", ImGuiTabBarFlags_AutoSelectNewTabs | ImGuiTabBarFlags_FittingPolicyScroll)) {
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const auto& od = *docs[i];
      // Views are matched to documents by index; a document without a view yet shows zoom 1.
      const double zoom = i < s_.views.size() ? s_.views[i].zoom : 1.0;
      const std::string label =
          documentTabLabel(od, zoom) + strprintf("###doc%llu", static_cast<unsigned long long>(od.sessionId));
      bool open = true;
      ImGuiTabItemFlags flags = 0;
      // When the engine's active document changed since the last frame, that tab is forced
      // selected for one frame.
      if (activeIdx && *activeIdx == i && shownActive != activeIdx) flags |= ImGuiTabItemFlags_SetSelected;
      if (ImGui::BeginTabItem(label.c_str(), &open, flags)) {
        if (!activeIdx || *activeIdx != i) {
          // A tab the user selected becomes active only when the engine's active index has not
          // just changed, since on that frame the tab bar may still report the previous tab and
          // would undo the engine's change.
          if (shownActive == activeIdx) s_.engine->setActiveIndex(i);
        }
        ImGui::EndTabItem();
      }
      // Runs after each tab item, so it targets that tab.
      acceptLayersOnDocumentTab(*this, od.sessionId);
      if (!open) closeIdx = i;
    }
    ImGui::EndTabBar();
  }
  ImGui::PopStyleVar();
  // Recorded after the tabs, so the next frame can tell whether the engine changed the active
  // document in between.
  shownActive = s_.engine->activeIndex();
  if (closeIdx) {
    // Closing waits until the tab bar has ended, so the document list does not change while it is
    // iterated; the views are then resynced and shownActive is cleared so the new active tab gets
    // selected.
    s_.engine->closeDocument(*closeIdx);
    syncViews();
    shownActive.reset();
  }
  if (s_.engine->active()) drawCanvas();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

void App::drawCanvas() {
  auto* od = s_.engine->active();
  CanvasView* v = activeView();
  if (!od || !v) return;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Nothing is laid out or drawn when the area has no room.
  if (avail.x < 1 || avail.y < 1) return;
  s_.canvasArea = ScreenRect{pos.x, pos.y, pos.x + avail.x, pos.y + avail.y};
  // One invisible button covering the area catches left, right and middle presses, providing the
  // hovered and active states the gesture code uses.
  ImGui::InvisibleButton("##canvas", avail,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  layoutView(*v, od->doc().size.width, od->doc().size.height, s_.canvasArea, s_.pixelsPerPoint);
  CanvasTransform t = CanvasTransform::make(*v, s_.canvasArea, s_.pixelsPerPoint, s_.flip);
  // Guide gestures take priority; tool gestures run only when the guide code does not take the
  // input.
  if (!guideGesture(t, hovered, active)) canvasGesture(t, hovered, active);
  drawCanvasContextMenu(*this, hovered);
  // Both may have run a command that closed, opened or replaced documents: nothing found
  // before them is used after them.
  od = s_.engine->active();
  v = activeView();
  if (!od || !v) return;
  const auto& d = od->doc();
  // The view is brought back within reach and the transform rebuilt, so drawing uses the view as
  // it stands after this frame's gestures.
  keepReachable(*v, s_.canvasArea, s_.pixelsPerPoint);
  t = CanvasTransform::make(*v, s_.canvasArea, s_.pixelsPerPoint, s_.flip);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(float(s_.canvasArea.x0), float(s_.canvasArea.y0)),
                   ImVec2(float(s_.canvasArea.x1), float(s_.canvasArea.y1)), true);
  // One tile cache per document session, created the first time the document is drawn.
  auto& cache = s_.tiles[od->sessionId];
  if (!cache) cache = std::make_unique<TileCache>(s_.platform.textures);
  // The CPU canvas is used when the options choose it or the document is over the GPU budget;
  // without a texture interface, no canvas is drawn.
  if (s_.platform.textures && (s_.options.cpuPath || overGpuBudget(*this, *od))) {
    drawCpuCanvas(*this, dl, *od, t);
  } else if (s_.platform.textures) {
    cache->syncDamage(*od);
    cache->syncDisplay(*od, displayPrefs(s_.engine->preferences()));
    // A pending screenshot waits for every visible tile; otherwise tiles arrive over frames.
    const double budget = s_.screenshots.empty() ? 14.0 : 1e9;
    cache->draw(dl, *od, t, s_.pixelsPerPoint, budget, s_.canvas, s_.extras && s_.pixelGrid);
    // A texture failure switches the app to the fallback path, giving the reason.
    if (cache->failed()) gpuFallback(*this, "a GPU texture could not be created");
  }
  drawPaintOverlay(*this, dl, *od, t);
  // Gesture overlays.
  const Tool tool = s_.temporaryTool ? *s_.temporaryTool : s_.tools.active();
  // The selection overlay also receives the mouse position in document coordinates.
  drawSelectionOverlay(dl, *od, t, s_.pixelsPerPoint, tool, t.screenToDoc({ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y}));
  if (s_.dragging) {
    const ImU32 ant = IM_COL32(255, 255, 255, 220), ant2 = IM_COL32(0, 0, 0, 220);
    const Vec2 a = s_.dragStartDoc, b = s_.dragLastDoc;
    // Box-like tools draw the dragged rectangle as a quad through the transform, so it follows
    // view rotation, with a 2-point dark outline under a 1-point light one.
    if (tool == Tool::RectMarquee || tool == Tool::EllipseMarquee || tool == Tool::Crop || shapeToolKind(tool)) {
      const Vec2 p0 = t.docToScreen({a.x, a.y}), p1 = t.docToScreen({b.x, a.y}),
                 p2 = t.docToScreen({b.x, b.y}), p3 = t.docToScreen({a.x, b.y});
      auto q = [&](ImU32 c, float th) {
        dl->AddQuad(ImVec2(float(p0.x), float(p0.y)), ImVec2(float(p1.x), float(p1.y)),
                    ImVec2(float(p2.x), float(p2.y)), ImVec2(float(p3.x), float(p3.y)), c, th);
      };
      q(ant2, 2.f);
      q(ant, 1.f);
    } else if (!s_.strokePoints.empty()) {
      std::vector<ImVec2> pts;
      for (const auto& p : s_.strokePoints) {
        const Vec2 sp = t.docToScreen({p[0], p[1]});
        pts.push_back(ImVec2(float(sp.x), float(sp.y)));
      }
      dl->AddPolyline(pts.data(), int(pts.size()), ant, 0, 2.f);
    } else if (tool == Tool::Move) {
      const Vec2 s0 = t.docToScreen({0, 0});
      const Vec2 s2 = t.docToScreen({double(d.size.width), double(d.size.height)});
      const float dx = float((b.x - a.x) * t.scale), dy = float((b.y - a.y) * t.scale);
      dl->AddRect(ImVec2(float(s0.x) + dx, float(s0.y) + dy), ImVec2(float(s2.x) + dx, float(s2.y) + dy),
                  IM_COL32(40, 140, 255, 255), 0, 0, 1.5f);
    }
  }
  if (s_.extras && s_.showGuides) {
    const AppState::GuideDrag& g = s_.guideDrag;
    std::optional<GuideHit> moving;
    // Only a non-negative index names an existing guide to mark as moving; the drag line itself is
    // drawn whenever a guide drag is active.
    if (g.active && g.index >= 0) moving = GuideHit{g.vertical, g.index};
    drawGuides(dl, d.guides, t, moving);
    if (g.active) drawGuideLine(dl, t, g.vertical, g.position, IM_COL32(0, 220, 230, 255));
  }
  if (s_.rulers) {
    RulerSetup rs;
    // The ruler unit comes from preferences only when it is a string; otherwise RulerSetup's
    // default stays.
    if (auto p = s_.engine->preferences().get("unitsAndRulers.rulerUnits"); p && p->is_string())
      rs.unit = p->get<std::string>();
    rs.ppi = d.resolution_dpi;
    rs.width = d.size.width;
    rs.height = d.size.height;
    drawCanvasRulers(dl, t, rs, ImGui::GetIO().MousePos, hovered);
  }
  dl->PopClipRect();
  if (hovered) {
    switch (tool) {
      case Tool::Hand: ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); break;
      case Tool::Move: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll); break;
      default: break;
    }
  }
}

void App::canvasGesture(const CanvasTransform& t, bool hovered, bool active) {
  ImGuiIO& io = ImGui::GetIO();
  auto* od = s_.engine->active();
  CanvasView* v = activeView();
  if (!od || !v) return;
  const std::uint32_t w = od->doc().size.width, h = od->doc().size.height;
  const Vec2 mouse{io.MousePos.x, io.MousePos.y};
  const Vec2 docPt = t.screenToDoc(mouse);
  // Wheel: zoom with Alt or Ctrl (or always with zoomWithScrollWheel), otherwise scroll.
  if (hovered && (io.MouseWheel != 0.f || io.MouseWheelH != 0.f)) {
    bool wheelZooms = false;
    if (auto p = s_.engine->preferences().get("tools.zoomWithScrollWheel"); p && p->is_boolean())
      wheelZooms = p->get<bool>();
    if (wheelZooms || io.KeyAlt || io.KeyCtrl) {
      // The wheel accumulator turns wheel motion, scaled by 40, into whole zoom steps, and each
      // step zooms in or out about the mouse depending on its sign.
      const int steps = s_.wheel.feed(io.MouseWheel * 40.0, now_);
      for (int i = 0; i < std::abs(steps); ++i)
        zoomAbout(*v, t.rect, s_.pixelsPerPoint, s_.flip, mouse,
                  stepZoom(v->zoom, steps > 0, zoomLimits(w, h)), false, w, h);
    } else {
      // Scrolling pans by 40 points per wheel unit; with Shift, the vertical wheel pans
      // horizontally instead.
      panBy(*v, t.rect, s_.pixelsPerPoint, s_.flip,
            {io.MouseWheelH * 40.0 + (io.KeyShift ? io.MouseWheel * 40.0 : 0.0),
             io.KeyShift ? 0.0 : io.MouseWheel * 40.0});
    }
  }
  // Middle button always pans.
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.f)) {
    panBy(*v, t.rect, s_.pixelsPerPoint, s_.flip, {io.MouseDelta.x, io.MouseDelta.y});
    // Returns so that no tool sees a middle-button drag.
    return;
  }
  const Tool tool = s_.temporaryTool ? *s_.temporaryTool : s_.tools.active();
  // Paint tools handle their own canvas input; when they do, the generic drag code below is
  // skipped.
  if (paintToolCanvas(*this, tool, t, hovered, active)) return;
  // A tool that cannot work yet sends nothing; its options bar says why.
  if (unavailableReason(toolInfo(tool).command)) {
    // Clearing drag state stops a drag begun before the tool became unavailable from completing
    // later.
    s_.dragging = false;
    s_.strokePoints.clear();
    return;
  }
  // A drag starts on the frame the canvas button becomes active with the left button down; a
  // right-button press alone does not start one.
  if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    s_.dragging = true;
    s_.dragStartDoc = s_.dragLastDoc = docPt;
    s_.dragStartScreen = mouse;
    s_.strokePoints.clear();
    const ToolInfo& ti = toolInfo(tool);
    // Tools whose engine command starts with paint. record points, beginning at the press
    // position.
    if (ti.engineCommand && std::string_view(ti.engineCommand).substr(0, 6) == "paint.")
      s_.strokePoints.push_back({docPt.x, docPt.y});
    const Vec2 c = t.rect.center();
    // The starting mouse angle around the canvas centre and the view rotation are saved for the
    // rotate tool.
    s_.rotateStartAngle = std::atan2(mouse.y - c.y, mouse.x - c.x);
    s_.rotateStartView = v->rotation;
  }
  if (s_.dragging && active) {
    // Selection tools receive every drag frame, along with the Shift and Alt state.
    selectionToolDrag(tool, docPt, io.KeyShift, io.KeyAlt);
    if (tool == Tool::Hand) {
      panBy(*v, t.rect, s_.pixelsPerPoint, s_.flip, {io.MouseDelta.x, io.MouseDelta.y});
    } else if (tool == Tool::RotateView) {
      const Vec2 c = t.rect.center();
      const double a = std::atan2(mouse.y - c.y, mouse.x - c.x);
      // The new rotation is the starting rotation plus the angle swept around the centre, in
      // degrees, and Shift snaps it to 15-degree steps. For example, starting at 10° and sweeping
      // 0.5 rad (about 28.6°) gives 38.6°, which snaps to 45°.
      double deg = s_.rotateStartView + (a - s_.rotateStartAngle) * 180.0 / 3.14159265358979;
      if (io.KeyShift) deg = std::round(deg / 15.0) * 15.0;
      // Adding 360 before fmod keeps the result within 0..360 for angles down to −360.
      v->rotation = float(std::fmod(deg + 360.0, 360.0));
    } else if (!s_.strokePoints.empty()) {
      const auto& last = s_.strokePoints.back();
      // A point is added only after the mouse moves at least half a document pixel from the last
      // one.
      if (std::hypot(docPt.x - last[0], docPt.y - last[1]) >= 0.5)
        s_.strokePoints.push_back({docPt.x, docPt.y});
    }
    s_.dragLastDoc = docPt;
  }
  // On release, the frame after the canvas button stops being active ends the drag and builds at
  // most one command.
  if (s_.dragging && !active) {
    s_.dragging = false;
    const Vec2 a = s_.dragStartDoc, b = s_.dragLastDoc;
    // moved is measured in screen points, so a drift of up to 2 points still counts as a click.
    const bool moved = std::hypot(mouse.x - s_.dragStartScreen.x, mouse.y - s_.dragStartScreen.y) > 2.0;
    const ToolInfo& ti = toolInfo(tool);
    std::optional<std::pair<std::string, Json>> cmd;
    switch (tool) {
      case Tool::Hand:
      case Tool::RotateView:
        break;
      case Tool::Zoom: {
        bool centred = false;
        if (auto p = s_.engine->preferences().get("tools.zoomClickedPointToCenter"); p && p->is_boolean())
          centred = p->get<bool>();
        // Zoom zooms in on release and out with Alt, centring the clicked point when the
        // preference is set.
        zoomAbout(*v, t.rect, s_.pixelsPerPoint, s_.flip, mouse,
                  stepZoom(v->zoom, !io.KeyAlt, zoomLimits(w, h)), centred, w, h);
        break;
      }
      case Tool::Move: {
        // The offset is rounded to whole pixels, so a drag of under half a pixel each way sends
        // nothing.
        const double dx = std::round(b.x - a.x), dy = std::round(b.y - a.y);
        if (dx != 0 || dy != 0) cmd = {"layer.translate", Json{{"x", dx}, {"y", dy}}};
        break;
      }
      case Tool::RectMarquee:
      case Tool::EllipseMarquee:
      case Tool::SingleRowMarquee:
      case Tool::SingleColumnMarquee:
      case Tool::Lasso:
      case Tool::PolygonLasso:
      case Tool::MagneticLasso:
      case Tool::MagicWand:
        cmd = selectionToolRelease(tool, a, b, moved, t);
        break;
      case Tool::Crop: {
        // The dragged box, in whole pixels, becomes the canvas; a click crops nothing.
        const double x0 = std::round(std::min(a.x, b.x)), x1 = std::round(std::max(a.x, b.x));
        // For example, a drag from (10.4, 5) to (3.6, 20.7) gives x from 4 to 10 and y from 5 to
        // 21; deleteCropped defaults to true unless the option is a boolean.
        const double y0 = std::round(std::min(a.y, b.y)), y1 = std::round(std::max(a.y, b.y));
        if (!moved || x1 <= x0 || y1 <= y0) break;
        const Json del = toolOption(s_.engine->preferences(), Tool::Crop, "crop_delete");
        cmd = {"image.crop", Json{{"rect", Json::array({x0, y0, x1, y1})},
                                  {"deleteCropped", del.is_boolean() ? del.get<bool>() : true}}};
        break;
      }
      default: {
        if (!ti.engineCommand) break;
        if (const char* kind = shapeToolKind(tool)) {
          // A drag spans the shape's box (a line's ends); a click places a default-sized one.
          cmd = {ti.engineCommand, moved ? Json{{"kind", kind}, {"x", a.x}, {"y", a.y}, {"x2", b.x}, {"y2", b.y}}
                                         : Json{{"kind", kind}, {"x", a.x}, {"y", a.y}}};
        } else if (!s_.strokePoints.empty()) {
          // Other tools send, in order of preference, the recorded points, the dragged box, or a
          // click's position floored to its pixel.
          cmd = {ti.engineCommand, Json{{"points", s_.strokePoints}}};
        } else if (moved) {
          cmd = {ti.engineCommand, Json{{"x", a.x}, {"y", a.y}, {"x2", b.x}, {"y2", b.y}}};
        } else {
          cmd = {ti.engineCommand, Json{{"x", std::floor(a.x)}, {"y", std::floor(a.y)}}};
        }
        break;
      }
    }
    s_.strokePoints.clear();
    // The tool's options become the parameters of the same names (those the command declares).
    if (cmd && ti.engineCommand && cmd->first == ti.engineCommand && !isSelectionTool(tool)) {
      // Applies only when the command is the tool's own engine command and the tool is not a
      // selection tool; parameters the command already has are kept.
      const Json fromOptions = toolCommandParams(*this, tool, cmd->first);
      for (auto it = fromOptions.begin(); it != fromOptions.end(); ++it)
        if (!cmd->second.contains(it.key())) cmd->second[it.key()] = *it;
    }
    if (cmd) {
      // The single command is invoked on release; a failure goes to the status bar and to a kind-1
      // notice titled with the tool label.
      auto r = invoke(cmd->first, cmd->second);
      if (!r) {
        setStatus(r.error().display(), true);
        pushNotice(ti.label, r.error().display(), 1);
      }
    }
  }
}

// --- status bar, notices, dialogs ------------------------------------------------------------

void App::drawStatusBar(float y, float h) {
  place(0, y, ImGui::GetIO().DisplaySize.x, h);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 4));
  ImGui::Begin("##status", nullptr, kFixed | ImGuiWindowFlags_NoScrollbar);
  if (const auto* od = s_.engine->active()) {
    const CanvasView* v = activeView();
    // Zoom shows 100% when the document has no view.
    ImGui::Text("%.4g%%", v ? double(v->zoom) * 100.0 : 100.0);
    ImGui::SameLine(0, 16);
    ImGui::TextDisabled("%u \xC3\x97 %u px (%.0f ppi)", od->doc().size.width, od->doc().size.height,
                        od->doc().resolution_dpi);
    ImGui::SameLine(0, 16);
  }
  if (s_.statusError) ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", s_.status.c_str());
  else ImGui::TextUnformatted(s_.status.c_str());
  // Right-aligned timing: the last interface build time and the tile uploads of the last frame.
  const std::string right = strprintf("%.1f ms  %d tiles", s_.lastFrameMs, s_.canvas.uploadsLastFrame);
  ImGui::SameLine(ImGui::GetWindowWidth() - ImGui::CalcTextSize(right.c_str()).x - 12);
  ImGui::TextDisabled("%s", right.c_str());
  ImGui::End();
  ImGui::PopStyleVar();
}

void App::drawNotices() {
  // Over the top right of the document area, clear of the panels; plain notices fade out.
  const float right = s_.canvasArea.x1 > s_.canvasArea.x0 ? float(s_.canvasArea.x1) : ImGui::GetIO().DisplaySize.x;
  // Notices start 10 points below the canvas top, but never above the menu and options bars (frame
  // height plus 34).
  float y = std::max(float(s_.canvasArea.y0), ImGui::GetFrameHeight() + 34) + 10;
  std::optional<std::uint64_t> dismiss;
  for (const Notice& n : s_.notices.items()) {
    // Each notice is a 320-point-wide, auto-height window placed 12 points from the right edge;
    // notices stack downward with 8 points between them.
    ImGui::SetNextWindowPos(ImVec2(right - 320 - 12, y));
    ImGui::SetNextWindowSize(ImVec2(320, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha,
                        float(NoticeQueue::opacity(n, now_, s_.noticeAutoHide, s_.noticeSeconds)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetStyleColorVec4(ImGuiCol_PopupBg));
    // The window id comes from the notice id, so each notice keeps its own window.
    const std::string wid = "##notice" + std::to_string(n.id);
    ImGui::Begin(wid.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
    // Kind 1 notices use the orange accent, and all others use blue.
    const ImVec4 accent = n.kind == 1 ? ImVec4(1.f, 0.7f, 0.25f, 1.f) : ImVec4(0.4f, 0.7f, 1.f, 1.f);
    ImGui::TextColored(accent, "%s", n.title.c_str());
    ImGui::SameLine(300);
    if (ImGui::SmallButton("x")) dismiss = n.id;
    ImGui::PushTextWrapPos(305);
    ImGui::TextUnformatted(n.body.c_str());
    ImGui::PopTextWrapPos();
    y += ImGui::GetWindowHeight() + 8;
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
  }
  // Removal waits until after the loop, so the list does not change while it is iterated.
  if (dismiss) s_.notices.remove(*dismiss);
}

void App::drawDialogs() {
  drawDialogStack(*this);
  drawAdjustmentDialog(*this);
  drawLayerStyleDialog(*this);
  drawFilterDialog(*this);
  drawFilterProgress(*this);
  drawExportDialog(*this);
  // Command search.
  if (s_.searchJustOpened) {
    ImGui::OpenPopup("Search");
    // OpenPopup runs once per request; the popup then stays open until it is closed.
    s_.searchJustOpened = false;
  }
  const ImGuiIO& io = ImGui::GetIO();
  // Centred horizontally, 90 points from the top, 460 points wide, with its height fitted to the
  // content.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, 90), ImGuiCond_Always, ImVec2(0.5f, 0));
  ImGui::SetNextWindowSize(ImVec2(460, 0));
  if (ImGui::BeginPopup("Search")) {
    // Keyboard focus moves into the field only on the frame the popup appears.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(-1);
    const bool enter = ImGui::InputTextWithHint("##q", "Search commands", s_.search, sizeof s_.search,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
    std::string q = s_.search;
    // Matching is case-insensitive, with tolower applied to both the query and each candidate.
    for (char& c : q) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::pair<std::string, std::string>> hits;  // id, label
    auto consider = [&](const std::string& id, const std::string& label) {
      // An empty query lists nothing, and at most 12 hits are kept, shell commands before engine
      // catalogue commands.
      if (q.empty() || hits.size() >= 12) return;
      // Both the label and the id are searched, so typing part of an id also finds the command.
      std::string l = label + " " + id;
      for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (l.find(q) != std::string::npos) hits.emplace_back(id, label);
    };
    for (const ShellCommand& c : shellCommands()) consider(c.id, c.label);
    for (const auto& c : engine::Catalogue::instance().all()) consider(c.id, c.label);
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow))) ++s_.searchSelected;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow))) --s_.searchSelected;
    // The selection is clamped to the hit list on every frame, and is 0 when there are no hits.
    s_.searchSelected = hits.empty() ? 0 : std::clamp(s_.searchSelected, 0, int(hits.size()) - 1);
    for (int i = 0; i < int(hits.size()); ++i) {
      const bool on = enabled(hits[i].first);
      ImGui::BeginDisabled(!on);
      const std::string label = hits[i].second + "##" + hits[i].first;
      bool clicked = ImGui::Selectable(label.c_str(), i == s_.searchSelected);
      ImGui::SameLine(300);
      ImGui::TextDisabled("%s", hits[i].first.c_str());
      ImGui::EndDisabled();
      // Enter runs the highlighted hit and a click runs the clicked one, but disabled hits never
      // run; the loop stops after running one, so no rows follow the closed popup.
      if ((clicked || (enter && i == s_.searchSelected)) && on) {
        ImGui::CloseCurrentPopup();
        s_.searchOpen = false;
        reportResult(hits[i].first, invoke(hits[i].first, Json::object(), true));
        break;
      }
    }
    ImGui::EndPopup();
  } else {
    // While the popup is not open, searchOpen is cleared, so closing the popup by any means is
    // reflected.
    s_.searchOpen = false;
  }
}

}  // namespace tintwerk::shell

// The canvas context menu.

#include "tintwerk/shell/context_menu.hpp"

#include <imgui.h>

#include <optional>

#include "tintwerk/shell/app.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {

namespace {

// The marquee, lasso and selection tools that get the selection-oriented context menu.
bool selectionTool(Tool t) {
  switch (t) {
    case Tool::RectMarquee: case Tool::EllipseMarquee: case Tool::SingleRowMarquee:
    case Tool::SingleColumnMarquee: case Tool::Lasso: case Tool::PolygonLasso: case Tool::MagneticLasso:
    case Tool::MagicWand: case Tool::QuickSelection: case Tool::ObjectSelection:
      return true;
    default:
      return false;
  }
}

// The paint, retouch and fill tools that get the Undo/Fill context menu.
bool paintingTool(Tool t) {
  switch (t) {
    case Tool::Brush: case Tool::Pencil: case Tool::MixerBrush: case Tool::ColorReplacement: case Tool::Eraser:
    case Tool::BackgroundEraser: case Tool::MagicEraser: case Tool::Gradient: case Tool::PaintBucket:
    case Tool::SpotHealing: case Tool::Healing: case Tool::CloneStamp: case Tool::PatternStamp:
    case Tool::HistoryBrush: case Tool::ArtHistoryBrush: case Tool::Blur: case Tool::Sharpen: case Tool::Smudge:
    case Tool::Dodge: case Tool::Burn: case Tool::Sponge:
      return true;
    default:
      return false;
  }
}

// One menu at a time for the whole editor; `owner` tells which App opened it.
struct MenuState {
  const App* owner = nullptr;
  // `open` is the logical state. `justOpened` asks the next draw to call OpenPopup. `shown` means
  // an ImGui popup is up, so a menu closed logically is still closed in ImGui on the next draw.
  bool open = false, justOpened = false, shown = false;
  double x = 0, y = 0;
  // The tool is captured when the menu opens, including a held temporary tool.
  Tool tool = Tool::Move;
  // Entries are built once when the menu opens. Only their enabled state is re-evaluated at draw
  // and query time.
  std::vector<ContextEntry> entries;
};
// A function-local static shared by every App, which is why `owner` is checked before any use.
MenuState& state() {
  static MenuState m;
  return m;
}

bool openFor(const App& app) { return state().open && state().owner == &app; }

// False when no document is active.
bool hasSelection(const App& app) {
  const auto* od = app.state().engine->active();
  return od && od->doc().selection.has_value();
}


// Runs an entry; the reply as automation sends it.
Json run(App& app, const ContextEntry& e) {
  // The menu is closed before the command runs, so it is closed even when the command fails.
  // Dialog entries open a dialog with the command instead of running it, and the reply carries the
  // new dialog id. Command failures are also shown as an error on the status line.
  closeCanvasContextMenu(app);
  if (e.dialog) {
    auto id = openDialog(app, Json{{"kind", "command"}, {"command", e.command}});
    if (!id) return err(id.error());
    return Json{{"result", {{"dialog", *id}}}};
  }
  auto r = app.invoke(e.command, Json::object(), true);
  if (!r) {
    app.setStatus(r.error().display(), true);
    return err(r.error().display());
  }
  return Json{{"result", *r}};
}

}  // namespace

// Entries depend on the tool kind and on whether a selection exists. The zoom entries always come
// last. For example, the Move tool without a selection gives Duplicate, Merge Down, Delete,
// separator, Free Transform, separator, then the four zoom entries.
std::vector<ContextEntry> canvasContextEntries(Tool tool, bool sel) {
  std::vector<ContextEntry> out;
  auto add = [&](const char* label, const char* command, bool dialog = false) {
    out.push_back({label, command, dialog, false});
  };
  auto separator = [&] {
    // Never adds a leading separator or two in a row.
    if (!out.empty() && !out.back().separator) out.push_back({"", "", false, true});
  };
  if (selectionTool(tool)) {
    if (sel) {
      add("Deselect", "select.deselect");
      add("Select Inverse", "select.inverse");
      separator();
      add("Feather\u2026", "select.modify.feather", true);
      add("Expand\u2026", "select.modify.expand", true);
      add("Contract\u2026", "select.modify.contract", true);
      add("Grow", "select.grow");
      add("Similar", "select.similar");
      separator();
      add("Save Selection\u2026", "select.saveSelection", true);
      add("Fill\u2026", "edit.fill", true);
      separator();
      add("Cut", "edit.cut");
      add("Copy", "edit.copy");
    } else {
      add("Select All", "select.all");
      add("Reselect", "select.reselect");
      separator();
      add("Paste", "edit.paste");
    }
  } else if (paintingTool(tool)) {
    add("Undo", "edit.undo");
    add("Fill\u2026", "edit.fill", true);
    separator();
    if (sel) {
      add("Deselect", "select.deselect");
      add("Select Inverse", "select.inverse");
    } else {
      add("Select All", "select.all");
    }
  } else if (tool == Tool::Move) {
    add("Duplicate Layer", "layer.duplicate");
    add("Merge Down", "layer.mergeDown");
    add("Delete Layer", "layer.delete");
    separator();
    add("Free Transform", "edit.freeTransform");
    if (sel) {
      separator();
      add("Deselect", "select.deselect");
    }
  } else if (sel) {
    add("Deselect", "select.deselect");
    add("Select Inverse", "select.inverse");
  } else {
    add("Select All", "select.all");
  }
  separator();
  add("Zoom In", "view.zoomIn");
  add("Zoom Out", "view.zoomOut");
  add("Fit on Screen", "view.fitOnScreen");
  add("100%", "view.actualPixels");
  return out;
}

bool openCanvasContextMenu(App& app, double x, double y) {
  const AppState& s = app.state();
  // Refuses when no document is active. Otherwise it takes ownership from any other App.
  if (!s.engine->active()) return false;
  MenuState& m = state();
  m.owner = &app;
  m.open = m.justOpened = true;
  m.x = x;
  m.y = y;
  // A held temporary tool takes precedence over the selected tool.
  m.tool = s.temporaryTool ? *s.temporaryTool : s.tools.active();
  m.entries = canvasContextEntries(m.tool, hasSelection(app));
  return true;
}

bool canvasContextMenuOpen(const App& app) { return openFor(app); }

void closeCanvasContextMenu(const App& app) {
  // Only the App that owns the menu can close it.
  if (state().owner == &app) state().open = false;
}

Json canvasContextMenuJson(const App& app) {
  // Returns null unless this App's menu is open. The enabled flags are computed at call time.
  if (!openFor(app)) return nullptr;
  const MenuState& m = state();
  Json entries = Json::array();
  for (const ContextEntry& e : m.entries) {
    if (e.separator) {
      entries.push_back(Json{{"separator", true}});
      continue;
    }
    entries.push_back(Json{{"label", e.label}, {"command", e.command}, {"enabled", app.enabled(e.command)}});
  }
  return Json{{"x", m.x}, {"y", m.y}, {"tool", toolInfo(m.tool).name}, {"entries", entries}};
}

Json chooseCanvasContextEntry(App& app, const Json& req) {
  if (!openFor(app)) return err("no canvas context menu is open");
  // "entry" takes precedence over "command". Either value is then matched against both the label
  // and the command of each entry, and the first match wins.
  const Json want = req.contains("entry") ? req["entry"] : req.value("command", Json());
  if (!want.is_string()) return err("context action is unavailable");
  const std::string w = want.get<std::string>();
  for (const ContextEntry& e : state().entries) {
    if (e.separator || (e.label != w && e.command != w)) continue;
    // A disabled match is refused without running anything.
    if (!app.enabled(e.command)) return err("context action is unavailable");
    const ContextEntry chosen = e;  // the list goes away when the menu closes
    return run(app, chosen);
  }
  return err("context action is unavailable");
}

void drawCanvasContextMenu(App& app, bool canvasHovered) {
  MenuState& m = state();
  const ImGuiIO& io = ImGui::GetIO();
  // A right click on the canvas opens the menu unless a drag is in progress.
  if (canvasHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !app.state().dragging)
    openCanvasContextMenu(app, io.MousePos.x, io.MousePos.y);
  // Nothing is drawn for another owner, or when the menu is neither logically open nor still
  // shown.
  if (m.owner != &app || (!m.open && !m.shown)) return;
  const char* id = "##canvasContextMenu";
  if (m.justOpened) {
    ImGui::OpenPopup(id);
    m.justOpened = false;
    m.shown = true;
  }
  // ImGuiCond_Appearing applies the click position only on the frame the popup appears.
  ImGui::SetNextWindowPos(ImVec2(float(m.x), float(m.y)), ImGuiCond_Appearing);
  if (!ImGui::BeginPopup(id)) {
    m.open = m.shown = false;  // dismissed by a click elsewhere or Escape
    return;
  }
  // A menu closed outside the draw loop still has its ImGui popup up, so it is closed here in the
  // next frame.
  if (!m.open) {  // closed by automation or a chosen entry
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    m.shown = false;
    return;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    m.open = m.shown = false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  std::optional<ContextEntry> chosen;
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    const ContextEntry& e = m.entries[i];
    if (e.separator) {
      ImGui::Separator();
      continue;
    }
    // IDs are pushed by index so items stay distinct whatever their labels.
    ImGui::PushID(int(i));
    const auto shortcut = app.state().shortcuts.shortcutFor(e.command);
    const std::string shown = shortcut ? shortcutLabel(*shortcut, app.state().platform.cmdIsCtrl) : std::string();
    // Disabled entries are drawn but cannot be chosen. Hovering one shows the reason, if there is
    // one.
    const bool on = app.enabled(e.command);
    if (ImGui::MenuItem(e.label.c_str(), shortcut ? shown.c_str() : nullptr, false, on)) chosen = e;
    if (!on && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      const std::string why = app.disabledReason(e.command);
      if (!why.empty()) ImGui::SetTooltip("%s", why.c_str());
    }
    ImGui::PopID();
  }
  ImGui::EndPopup();
  // The entry runs after EndPopup. run() closes the menu, and the next frame's !m.open branch
  // closes the popup.
  if (chosen) (void)run(app, *chosen);  // failures reach the status line
}

}  // namespace tintwerk::shell

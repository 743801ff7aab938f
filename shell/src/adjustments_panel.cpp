// The Adjustments panel (one button per kind) and the Image ▸ Adjustments dialogs with their
// live preview.

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>

#include "adjustments_ui.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/app.hpp"

namespace tintwerk::shell {

namespace adj = compose::adjust;

namespace {

// An opaque colour from 0..255 channels.
ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// A small drawn icon per kind, inside the square (p, p + s).
void drawIcon(ImDrawList* dl, const std::string& key, ImVec2 p, float s) {
  const ImU32 fg = rgb(225, 225, 225), dim = rgb(120, 120, 120);
  const ImVec2 c(p.x + s / 2, p.y + s / 2);
  const float r = s * 0.38f;
  // Maps unit coordinates inside the icon square to the screen, e.g. at(0.5, 0.5) is the centre.
  // Keys with no branch below draw nothing.
  auto at = [&](float x, float y) { return ImVec2(p.x + x * s, p.y + y * s); };
  if (key == "brightnessContrast") {
    dl->AddCircle(c, r, fg, 20, 1.5f);
    // With y pointing down, the arc from π/2 to 3π/2 runs through the left side, so the left half
    // of the circle is filled.
    dl->PathArcTo(c, r, float(M_PI) / 2, float(M_PI) * 1.5f, 12);
    dl->PathFillConvex(fg);
  } else if (key == "levels") {
    const float h[6] = {0.2f, 0.5f, 0.8f, 0.6f, 0.35f, 0.15f};
    for (int i = 0; i < 6; ++i)
      dl->AddRectFilled(at(0.14f + 0.12f * float(i), 0.86f - h[i] * 0.7f), at(0.24f + 0.12f * float(i), 0.86f), fg);
  } else if (key == "curves") {
    dl->AddRect(at(0.12f, 0.12f), at(0.88f, 0.88f), dim);
    dl->AddBezierCubic(at(0.12f, 0.88f), at(0.55f, 0.88f), at(0.45f, 0.12f), at(0.88f, 0.12f), fg, 1.8f);
  } else if (key == "exposure") {
    dl->AddRect(at(0.14f, 0.14f), at(0.86f, 0.86f), fg, 0, 0, 1.5f);
    dl->AddTriangleFilled(at(0.86f, 0.14f), at(0.86f, 0.86f), at(0.14f, 0.86f), fg);
    dl->AddLine(at(0.22f, 0.3f), at(0.42f, 0.3f), fg, 1.5f);
    dl->AddLine(at(0.32f, 0.2f), at(0.32f, 0.4f), fg, 1.5f);
    dl->AddLine(at(0.58f, 0.7f), at(0.78f, 0.7f), rgb(30, 30, 30), 1.5f);
  } else if (key == "vibrance") {
    dl->AddTriangle(at(0.15f, 0.2f), at(0.85f, 0.2f), at(0.5f, 0.85f), fg, 1.5f);
    dl->AddTriangleFilled(at(0.32f, 0.3f), at(0.68f, 0.3f), at(0.5f, 0.62f), rgb(230, 120, 200));
  } else if (key == "hueSaturation") {
    const ImU32 cols[3] = {rgb(230, 70, 70), rgb(90, 200, 90), rgb(80, 120, 240)};
    for (int i = 0; i < 3; ++i) dl->AddRectFilled(at(0.14f, 0.16f + 0.24f * float(i)), at(0.86f, 0.32f + 0.24f * float(i)), cols[i]);
  } else if (key == "colorBalance") {
    dl->AddLine(at(0.5f, 0.15f), at(0.5f, 0.85f), fg, 1.5f);
    dl->AddLine(at(0.15f, 0.35f), at(0.85f, 0.35f), fg, 1.5f);
    dl->AddTriangleFilled(at(0.08f, 0.62f), at(0.32f, 0.62f), at(0.2f, 0.38f), rgb(90, 200, 220));
    dl->AddTriangleFilled(at(0.68f, 0.62f), at(0.92f, 0.62f), at(0.8f, 0.38f), rgb(230, 80, 80));
  } else if (key == "blackWhite") {
    dl->AddRectFilled(at(0.14f, 0.14f), at(0.5f, 0.86f), rgb(15, 15, 15));
    dl->AddRectFilled(at(0.5f, 0.14f), at(0.86f, 0.86f), rgb(245, 245, 245));
    dl->AddRect(at(0.14f, 0.14f), at(0.86f, 0.86f), fg);
  } else if (key == "photoFilter") {
    dl->AddRectFilled(at(0.1f, 0.28f), at(0.9f, 0.82f), dim, 3.f);
    dl->AddCircleFilled(at(0.5f, 0.55f), s * 0.2f, rgb(236, 138, 0), 20);
    dl->AddRectFilled(at(0.34f, 0.18f), at(0.66f, 0.28f), dim);
  } else if (key == "channelMixer") {
    dl->AddCircle(at(0.38f, 0.38f), s * 0.22f, rgb(230, 80, 80), 16, 1.6f);
    dl->AddCircle(at(0.62f, 0.38f), s * 0.22f, rgb(90, 200, 90), 16, 1.6f);
    dl->AddCircle(at(0.5f, 0.62f), s * 0.22f, rgb(90, 130, 240), 16, 1.6f);
  } else if (key == "colorLookup") {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        dl->AddRectFilled(at(0.14f + 0.25f * float(i), 0.14f + 0.25f * float(j)), at(0.34f + 0.25f * float(i), 0.34f + 0.25f * float(j)),
                          rgb(70 + 70 * i, 70 + 60 * j, 200 - 50 * i));
  } else if (key == "invert") {
    dl->AddRectFilled(at(0.14f, 0.14f), at(0.86f, 0.86f), rgb(245, 245, 245));
    dl->AddTriangleFilled(at(0.14f, 0.86f), at(0.86f, 0.14f), at(0.86f, 0.86f), rgb(15, 15, 15));
    dl->AddRect(at(0.14f, 0.14f), at(0.86f, 0.86f), fg);
  } else if (key == "posterize") {
    for (int i = 0; i < 4; ++i) {
      const int v = 40 + 65 * i;
      dl->AddRectFilled(at(0.14f + 0.18f * float(i), 0.14f), at(0.32f + 0.18f * float(i), 0.86f), rgb(v, v, v));
    }
  } else if (key == "threshold") {
    dl->AddRectFilled(at(0.14f, 0.14f), at(0.86f, 0.86f), rgb(15, 15, 15));
    dl->AddCircleFilled(c, s * 0.24f, rgb(245, 245, 245), 16);
    dl->AddRect(at(0.14f, 0.14f), at(0.86f, 0.86f), fg);
  } else if (key == "gradientMap") {
    dl->AddRectFilledMultiColor(at(0.1f, 0.3f), at(0.9f, 0.7f), rgb(40, 20, 120), rgb(255, 140, 0), rgb(255, 140, 0),
                                rgb(40, 20, 120));
    dl->AddRect(at(0.1f, 0.3f), at(0.9f, 0.7f), fg);
  } else if (key == "selectiveColor") {
    const ImU32 cols[4] = {rgb(0, 190, 230), rgb(230, 0, 160), rgb(240, 220, 0), rgb(20, 20, 20)};
    for (int i = 0; i < 4; ++i) {
      dl->PathLineTo(c);
      // Four quarter wedges, each path starting at the centre so that the fill is a pie slice.
      dl->PathArcTo(c, r, float(i) * float(M_PI) / 2, float(i + 1) * float(M_PI) / 2, 8);
      dl->PathFillConvex(cols[i]);
    }
    dl->AddCircle(c, r, fg, 20);
  }
}

// Wraps an error or a message as a failed command result.
engine::CommandResult refused(engine::CommandError e) { return unexpected(std::move(e)); }
engine::CommandResult refused(std::string msg) { return refused(engine::CommandError::failed(std::move(msg))); }

// Gives the key of an "image.adjustments.<key>" id, e.g. "image.adjustments.levels" → "levels".
// Any other id gives "".
std::string keyOfCommand(const std::string& id) {
  const std::string prefix = "image.adjustments.";
  return id.compare(0, prefix.size(), prefix) == 0 ? id.substr(prefix.size()) : std::string();
}

// Brings the Properties tab of the panel group forward (called from inside the group's tab
// bar while another tab of it is shown).
void selectPropertiesTab() {
  // Uses Dear ImGui's internal state for the tab bar being submitted, and does nothing when there
  // is none.
  ImGuiTabBar* bar = GImGui ? GImGui->CurrentTabBar : nullptr;
  if (!bar) return;
  for (ImGuiTabItem& t : bar->Tabs)
    if (t.NameOffset >= 0 && std::strcmp(bar->GetTabName(&t), "Properties") == 0) bar->NextSelectedTabId = t.ID;
}

}  // namespace

// Records each named tab's screen rectangle under "tab.<name>", stamped with the frame number, for
// adjustmentsInspect to report.
void recordPanelTabs(AdjustmentsUi& ui) {
  ImGuiTabBar* bar = GImGui ? GImGui->CurrentTabBar : nullptr;
  if (!bar) return;
  for (ImGuiTabItem& t : bar->Tabs) {
    if (t.NameOffset < 0) continue;
    // Names of tabs not yet submitted this frame are stale; the full pass happens before EndTabBar.
    const char* name = bar->GetTabName(&t);
    if (t.NameOffset >= bar->TabsNames.size() || !*name) continue;
    // A tab's offset is relative to the bar and shifted by the bar's scroll position.
    const float x0 = bar->BarRect.Min.x + t.Offset - bar->ScrollingAnim;
    ui.rects[std::string("tab.") + name] =
        AdjustmentsUi::ControlRect{x0, bar->BarRect.Min.y, x0 + t.Width, bar->BarRect.Max.y, ImGui::GetFrameCount()};
  }
}

void recordAdjustmentTabs(App& app) { recordPanelTabs(adjustmentsUi(app)); }

void AdjustmentsUi::recordRect(const std::string& name) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  rects[name] = ControlRect{a.x, a.y, b.x, b.y, ImGui::GetFrameCount()};
}

// Creates the UI state on first use and keeps it in the app state, so every caller shares one
// instance.
AdjustmentsUi& adjustmentsUi(const App& app) {
  auto& slot = app.state().adjustmentsUi;
  if (!slot) slot = std::make_shared<AdjustmentsUi>();
  return *slot;
}

void drawAdjustmentsPanel(App& app) {
  AdjustmentsUi& ui = adjustmentsUi(app);
  recordPanelTabs(ui);
  // A layer created on an earlier frame brings Properties forward now, from inside the tab bar.
  if (ui.focusProperties) {
    selectPropertiesTab();
    ui.focusProperties = false;
  }
  ImGui::TextDisabled("Add an adjustment");
  const float s = 30.f;
  const float avail = ImGui::GetContentRegionAvail().x;
  // Buttons per row from the available width, at least one, e.g. 200 px with 8 px spacing → 200 /
  // 38 → 5.
  const int perRow = std::max(1, int(avail / (s + ImGui::GetStyle().ItemSpacing.x)));
  int n = 0;
  const bool docOpen = app.state().engine->active() != nullptr;
  for (const std::string& key : adj::panelOrder()) {
    const adj::KindInfo* k = adj::kindByKey(key);
    if (!k) continue;
    const std::string id = "layer.newAdjustmentLayer." + key;
    // Each button except the first of a row continues the current line.
    if (n % perRow != 0) ImGui::SameLine();
    ++n;
    ImGui::PushID(key.c_str());
    const bool on = docOpen && app.enabled(id);
    ImGui::BeginDisabled(!on);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Button("##add", ImVec2(s, s));
    ui.recordRect("adjustments." + key);
    // The icon is inset 3 px on every side of the button.
    drawIcon(ImGui::GetWindowDrawList(), key, ImVec2(p.x + 3, p.y + 3), s - 6);
    ImGui::EndDisabled();
    // The tooltip shows even on disabled buttons, so the kind is named when it can't be added.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", k->menuName);
    if (clicked) {
      auto r = app.invoke(id);
      if (r) {
        ui.focusProperties = true;
      } else {
        // A failure goes both to the status line and to a warning notice titled with the kind.
        app.setStatus(r.error().display(), true);
        app.pushNotice(k->menuName, r.error().display(), 1);
      }
    }
    ImGui::PopID();
  }
}

// --- Image ▸ Adjustments dialogs --------------------------------------------------------------

std::optional<engine::CommandResult> openAdjustmentDialog(App& app, const std::string& id) {
  // Only image.adjustments ids of kinds with a menu name open a dialog. A result of none means the
  // dialog did not take the command.
  const std::string key = keyOfCommand(id);
  const adj::KindInfo* k = key.empty() ? nullptr : adj::kindByKey(key);
  // Invert has nothing to set; desaturate and the others are not adjustment records.
  if (!k || !*k->menuName || key == "invert") return std::nullopt;
  AdjustmentsUi& ui = adjustmentsUi(app);
  // A second dialog is refused while one is open.
  if (ui.dialogOpen) return refused("command is unavailable while a modal dialog is open");
  if (!app.enabled(id)) return std::nullopt;  // the command itself reports why
  auto def = adj::defaultFor(key);
  if (!def) return std::nullopt;
  // The preview starts before any dialog state is set, so a refusal leaves the dialog closed.
  if (auto st = ui.preview.begin(*app.state().engine, key); !st) return refused(st.error());
  // The first preview finds what the command would refuse (a layer that has no pixels ...).
  if (auto st = ui.preview.update(Json::object()); !st) {
    ui.preview.cancel();
    return refused(st.error());
  }
  // The dialog starts from the kind's default record. Params are diffed against that default, so
  // untouched controls send nothing.
  ui.dialogValue = *def;
  ui.dialogOpen = ui.dialogJustOpened = true;
  ui.dialogDirty = false;
  ui.dialogPreview = true;
  ui.dialogError.clear();
  ui.dialogTitle = std::string(k->menuName) + "###adjustmentDialog";
  ui.drag.end();
  ui.curvePoint = -1;
  return engine::CommandResult(Json{{"dialog", key}});
}

bool adjustmentDialogOpen(const App& app) { return adjustmentsUi(app).dialogOpen; }

namespace {

// Opens the Properties panel for the given layer, or for the active one when none is passed. A
// given layer must be a non-negative integer that names an existing layer.
engine::CommandResult propertiesCommand(App& app, const Json& params) {
  const auto* od = app.state().engine->active();
  if (!od) return refused(engine::CommandError::noDocument());
  std::optional<std::uint64_t> layer = od->selection.active;
  if (params.is_object() && params.contains("layer")) {
    const Json& v = params["layer"];
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0)
      return refused(engine::CommandError::invalid("ui.properties", "`layer` must be a layer id"));
    layer = params["layer"].get<std::uint64_t>();
  }
  if (!layer) return refused("no active layer");
  if (!doc::findLayer(od->doc(), *layer)) return refused(engine::CommandError::noSuchLayer(*layer));
  openProperties(app, *layer);
  return Json{{"panel", "properties"}, {"layer", *layer}};
}

}  // namespace

// Handles ui.properties, new adjustment layers from the menu, and the menu's dialog kinds; a
// result of none means the command was not handled here.
std::optional<engine::CommandResult> adjustmentCommand(App& app, const std::string& id, const Json& params,
                                                       bool fromMenu) {
  if (id == "ui.properties") return propertiesCommand(app, params);
  const std::string newLayer = "layer.newAdjustmentLayer.";
  if (fromMenu && id.compare(0, newLayer.size(), newLayer) == 0) {
    // From the Layer menu as from the panel: the new layer's properties come forward.
    auto r = engine::invoke(*app.state().engine, id, params);
    // Reads the new layer's id from the command's result to open its properties.
    if (r) openProperties(app, (*r)["layer"].get<std::uint64_t>());
    return r;
  }
  if (fromMenu) return openAdjustmentDialog(app, id);
  return std::nullopt;
}

namespace {

// The dialog's parameters are its value's differences from the kind's default. An unknown key
// gives {}.
Json dialogParams(const AdjustmentsUi& ui) {
  auto def = adj::defaultFor(ui.preview.key());
  return def ? changedAdjustmentParams(*def, ui.dialogValue) : Json::object();
}

// Must be called inside the popup. It ends any drag and marks the dialog closed before closing the
// popup.
void closeDialog(AdjustmentsUi& ui) {
  ui.dialogOpen = false;
  ui.drag.end();
  ImGui::CloseCurrentPopup();
}

}  // namespace

// Validity is checked before BeginPopupModal, so a popup closed from outside can still cancel the
// preview. Edits mark the dialog dirty, and the preview is then refreshed once, from the full
// params, or shows the original when Preview is off.
void drawAdjustmentDialog(App& app) {
  AdjustmentsUi& ui = adjustmentsUi(app);
  if (!ui.dialogOpen) return;
  const bool valid = ui.preview.stillValid();
  if (ui.dialogJustOpened) {
    ImGui::OpenPopup(ui.dialogTitle.c_str());
    ui.dialogJustOpened = false;
  }
  ImGui::SetNextWindowSize(ImVec2(360, 0));
  if (!ImGui::BeginPopupModal(ui.dialogTitle.c_str(), nullptr, ImGuiWindowFlags_NoResize)) {
    // Closed from outside the dialog's buttons.
    if (valid) ui.preview.cancel();
    ui.dialogOpen = false;
    return;
  }
  if (!valid) {
    // The document went away under the dialog.
    closeDialog(ui);
    ImGui::EndPopup();
    return;
  }
  const std::string key = ui.preview.key();
  // The Levels and Threshold controls draw from a histogram.
  if (std::holds_alternative<adj::Levels>(ui.dialogValue) || std::holds_alternative<adj::Threshold>(ui.dialogValue))
    refreshHistogram(app, ui, std::nullopt);
  if (adjustmentControls(app, ui.dialogValue, ui, "dialog")) ui.dialogDirty = true;
  ImGui::Separator();
  if (ImGui::Checkbox("Preview", &ui.dialogPreview)) ui.dialogDirty = true;
  ui.recordRect("dialog.preview");
  if (ui.dialogDirty) {
    ui.dialogDirty = false;
    if (ui.dialogPreview) {
      auto st = ui.preview.update(dialogParams(ui));
      ui.dialogError = st ? std::string() : st.error();
    } else {
      ui.preview.showOriginal();
    }
  }
  if (!ui.dialogError.empty()) ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", ui.dialogError.c_str());
  // OK or Enter reads the params, closes the popup, then commits. commit() restores the original
  // and runs the command once, so it lands as a single change.
  if (ImGui::Button("OK", ImVec2(100, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
    ui.recordRect("dialog.ok");
    const Json params = dialogParams(ui);
    closeDialog(ui);
    auto r = ui.preview.commit(params);
    if (!r) {
      app.setStatus(r.error().display(), true);
      app.pushNotice(adj::kindByKey(key)->menuName, r.error().display(), 1);
    }
  } else {
    // The OK rectangle is recorded on both paths, so it is listed every frame.
    ui.recordRect("dialog.ok");
  }
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel", ImVec2(100, 0));
  ui.recordRect("dialog.cancel");
  // Checking dialogOpen keeps Cancel or Escape from cancelling on the frame OK has already
  // committed.
  if (ui.dialogOpen && (cancel || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))) {
    ui.preview.cancel();
    closeDialog(ui);
  }
  ImGui::EndPopup();
}

// Lists only the rectangles drawn in the latest frame or the one before. For example, with a
// latest frame of 120, rectangles stamped 119 and 120 are listed and older ones are dropped.
Json adjustmentsInspect(const App& app) {
  const AdjustmentsUi& ui = adjustmentsUi(app);
  Json out;
  out["dialog"] = ui.dialogOpen ? Json{{"key", ui.preview.key()}, {"params", dialogParams(ui)}, {"preview", ui.dialogPreview}}
                                : Json();
  // Null when no layer's properties are shown.
  out["propertiesLayer"] = ui.propertiesLayer ? Json(*ui.propertiesLayer) : Json();
  out["dragging"] = ui.drag.dragging();
  int latest = 0;
  for (const auto& [name, r] : ui.rects) latest = std::max(latest, r.frame);
  Json controls = Json::object();
  for (const auto& [name, r] : ui.rects)
    if (r.frame >= latest - 1) controls[name] = Json::array({r.x0, r.y0, r.x1, r.y1});
  out["controls"] = controls;
  return out;
}

}  // namespace tintwerk::shell

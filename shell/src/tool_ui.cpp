/*
 * Connects tools to the app through command handling for tool selection, option resets and
 * temporary tools, through keyboard holds of temporary tools, and through the options bar. Every
 * value change goes through the tool_options functions, so the preferences remain the single
 * store. applyTemporary must run after any change to the active tool or to the temporary stack to
 * recompute which tool gestures reach. The file also fills menu labels, visibility and colours
 * from the active document and the preferences.
 */
#include "tool_ui.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "layers_panel.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/tool_options.hpp"

namespace tintwerk::shell {

namespace {

engine::CommandResult fail(std::string msg) {
  return unexpected(engine::CommandError::failed(std::move(msg)));
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The tool that gestures go to right now.
void applyTemporary(AppState& s) {
  // Recomputes temporaryTool from scratch. When the top binding is the erase one and the active
  // tool is neither Brush nor Pencil, no temporary tool applies, and bindings lower in the stack
  // are not consulted.
  s.temporaryTool.reset();
  if (auto top = s.temporaryStack.top()) {
    // The erase key only turns a Brush or Pencil into an eraser.
    if (top->erase && s.tools.active() != Tool::Brush && s.tools.active() != Tool::Pencil) return;
    s.temporaryTool = top->tool;
  }
}

}  // namespace

// Returns nullopt for ids it does not handle so the caller can try others; layers panel commands
// get the first chance.
std::optional<engine::CommandResult> toolCommand(App& app, const std::string& id, const Json& params) {
  if (auto r = layersPanelCommand(app, id, params)) return r;
  AppState& s = app.state();
  auto& prefs = s.engine->preferences();
  if (auto tool = toolFromCommand(id)) {
    s.tools.select(*tool);
    rememberTool(prefs, *tool);
    applyTemporary(s);
    // The reply carries every option value with defaults filled in, so automation can read the
    // tool's settings back.
    return engine::CommandResult(Json{{"tool", toolKey(*tool)}, {"options", toolOptionValues(prefs, *tool)}});
  }
  if (id == "tool.reset") {
    const Tool tool = s.tools.active();
    const auto keys = resetToolOptions(prefs, tool);
    return engine::CommandResult(Json{{"tool", toolKey(tool)}, {"reset", keys}});
  }
  if (id == "tool.resetAll") {
    // Two-step confirmation: without confirmed:true it sets up a dialog that re-invokes this
    // command with confirmed:true, and nothing is reset until that happens.
    if (!(params.is_object() && params.value("confirmed", false))) {
      s.confirm = ConfirmDialog{};
      s.confirm.open = s.confirm.justOpened = true;
      s.confirm.title = "Reset All Tools";
      s.confirm.text = "Reset all tools to their default settings?";
      s.confirm.command = "tool.resetAll";
      s.confirm.params = Json{{"confirmed", true}};
      return engine::CommandResult(Json{{"confirming", true}});
    }
    resetAllToolOptions(prefs);
    return engine::CommandResult(Json{{"reset", "all"}});
  }
  if (startsWith(id, "tools.temporary.")) {
    auto b = temporaryBinding(id);
    if (!b) return fail("unknown temporary tool");
    // From automation or the menu: a press without a hold toggles the binding.
    if (params.is_object() && params.contains("down") && params["down"].is_boolean()) {
      if (params["down"].get<bool>()) s.temporaryStack.push(*b);
      else s.temporaryStack.release(id);
    } else {
      if (s.temporaryStack.top() && std::string_view(s.temporaryStack.top()->command) == id)
        s.temporaryStack.release(id);
      else
        s.temporaryStack.push(*b);
    }
    applyTemporary(s);
    return engine::CommandResult(
        Json{{"temporary", s.temporaryTool ? Json(toolKey(*s.temporaryTool)) : Json(nullptr)}});
  }
  return std::nullopt;
}

// Returns true when the key event was consumed.
bool temporaryToolKey(App& app, const RawKeyEvent& k) {
  AppState& s = app.state();
  if (!k.down) {
    // Releasing the key ends its hold, whatever modifiers are still down.
    bool taken = false;
    for (const TemporaryTool& t : temporaryTools()) {
      auto combo = parseShortcut(t.shortcut, s.platform.cmdIsCtrl);
      // Every binding that shares the released key is let go; with an empty stack nothing is
      // consumed.
      if (combo && combo->key == k.combo.key && s.temporaryStack.top()) {
        s.temporaryStack.release(t.id);
        taken = true;
      }
    }
    if (taken) applyTemporary(s);
    return taken;
  }
  // Presses are ignored while a text field wants input, so typing a shortcut letter does not
  // switch tools. Releases are handled above this check, so a hold begun earlier can still end.
  if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) return false;
  for (const TemporaryTool& t : temporaryTools()) {
    auto combo = parseShortcut(t.shortcut, s.platform.cmdIsCtrl);
    if (!combo || !(*combo == k.combo)) continue;
    if (auto b = temporaryBinding(t.id)) {
      s.temporaryStack.push(*b);
      applyTemporary(s);
      return true;
    }
  }
  return false;
}

void restoreTools(App& app) {
  AppState& s = app.state();
  s.tools.select(rememberedTool(s.engine->preferences()));
}

namespace {

// Edits v in place and returns true only when the user changed it. PushID on the key keeps the
// shared "##v" widget ids distinct between options.
bool optionWidget(const OptionDef& d, Json& v) {
  ImGui::PushID(d.key);
  bool changed = false;
  switch (d.kind) {
    case OptionKind::Bool: {
      bool on = v.is_boolean() && v.get<bool>();
      if (ImGui::Checkbox(d.label, &on)) {
        v = on;
        changed = true;
      }
      break;
    }
    case OptionKind::Int: {
      int x = v.is_number() ? v.get<int>() : 0;
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(d.label);
      ImGui::SameLine(0, 4);
      ImGui::SetNextItemWidth(56);
      // AlwaysClamp keeps dragged or typed values within the definition's range, so the range
      // check in setToolOption does not reject them.
      if (ImGui::DragInt("##v", &x, 1.f, int(d.min), int(d.max), "%d", ImGuiSliderFlags_AlwaysClamp)) {
        v = x;
        changed = true;
      }
      break;
    }
    case OptionKind::Number: {
      float x = v.is_number() ? v.get<float>() : 0.f;
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(d.label);
      ImGui::SameLine(0, 4);
      ImGui::SetNextItemWidth(64);
      if (ImGui::DragFloat("##v", &x, 0.5f, float(d.min), float(d.max), "%.4g", ImGuiSliderFlags_AlwaysClamp)) {
        v = double(x);
        changed = true;
      }
      break;
    }
    case OptionKind::Choice: {
      const std::string cur = v.is_string() ? v.get<std::string>() : std::string();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(d.label);
      ImGui::SameLine(0, 4);
      float w = 40;
      // The combo is as wide as the longest choice text plus 34, at least 40 and at most 170.
      for (const char* c : d.choices) w = std::max(w, ImGui::CalcTextSize(c).x + 34);
      ImGui::SetNextItemWidth(std::min(w, 170.f));
      if (ImGui::BeginCombo("##v", cur.c_str())) {
        for (const char* c : d.choices)
          if (ImGui::Selectable(c, cur == c)) {
            v = c;
            changed = true;
          }
        ImGui::EndCombo();
      }
      break;
    }
    case OptionKind::Text: {
      // 257 bytes hold the 256-byte limit that checkOptionValue enforces plus the terminator. The
      // edit is committed only when Enter is pressed.
      char buf[257];
      std::snprintf(buf, sizeof buf, "%s", v.is_string() ? v.get<std::string>().c_str() : "");
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(d.label);
      ImGui::SameLine(0, 4);
      ImGui::SetNextItemWidth(90);
      if (ImGui::InputText("##v", buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue)) {
        v = std::string(buf);
        changed = true;
      }
      break;
    }
  }
  ImGui::PopID();
  return changed;
}

}  // namespace

// Reads each value from the preferences every frame and writes only on change, with a rejected
// write shown in the status line. SameLine keeps every option on one row after the reset button.
void drawToolOptions(App& app, Tool tool) {
  auto& prefs = app.state().engine->preferences();
  // The reset menu sits before the options, as the tool preset picker would.
  if (ImGui::SmallButton("\xE2\x86\xBA")) ImGui::OpenPopup("##toolReset");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Reset Tool / Reset All Tools");
  if (ImGui::BeginPopup("##toolReset")) {
    if (ImGui::MenuItem("Reset Tool")) (void)app.invoke("tool.reset");
    if (ImGui::MenuItem("Reset All Tools")) (void)app.invoke("tool.resetAll");
    ImGui::EndPopup();
  }
  const auto& keys = toolOptionKeys(tool);
  for (const char* key : keys) {
    const OptionDef* d = findOption(key);
    if (!d) continue;
    ImGui::SameLine(0, 12);
    Json v = toolOption(prefs, tool, key);
    if (optionWidget(*d, v)) {
      if (Status st = setToolOption(prefs, tool, key, v); !st) app.setStatus(st.error(), true);
    }
  }
}

// Example: for MagicWand the keys tolerance, anti_alias and contiguous become tolerance, antiAlias
// and contiguous, and each is kept only if the command declares it. An unknown command yields an
// empty object.
Json toolCommandParams(const App& app, Tool tool, const std::string& command) {
  Json out = Json::object();
  const engine::CommandSpec* spec = engine::Engine::lookup(command);
  if (!spec) return out;
  const auto& prefs = app.state().engine->preferences();
  const engine::ParamKeys declared = engine::parseParamKeys(spec->params);
  for (const char* key : toolOptionKeys(tool)) {
    const std::string name = optionParamName(key);
    // Only parameters the command declares; the engine refuses unknown ones.
    if (std::find(declared.keys.begin(), declared.keys.end(), name) == declared.keys.end()) continue;
    out[name] = toolOption(prefs, tool, key);
  }
  return out;
}

}  // namespace tintwerk::shell

namespace tintwerk::shell {

// Labels come from the active document's selected layer, and maskEnabled is set only when that
// layer has a mask. Entries in the menus object with visible false are hidden, and colours are
// collected unless interface.showMenuColors is false. Without a menus object the function returns
// after the labels.
void fillMenuState(const App& app, MenuContext& c) {
  const AppState& s = app.state();
  const auto& prefs = s.engine->preferences();
  if (const auto* od = s.engine->active(); od && od->selection.active) {
    if (const doc::Layer* l = doc::findLayer(od->doc(), *od->selection.active)) {
      if (l->mask) c.labels.maskEnabled = l->mask->enabled;
      c.labels.activeIsGroup = l->isGroup();
    }
  }
  if (auto f = prefs.get("export.quickExportFormat"); f && f->is_string()) c.labels.quickExportFormat = f->get<std::string>();
  bool colors = true;
  if (auto v = prefs.get("interface.showMenuColors"); v && v->is_boolean()) colors = v->get<bool>();
  const auto& root = prefs.root();
  const auto menus = root.find("menus");
  if (menus == root.end() || !menus->is_object()) return;
  for (const auto& [id, entry] : menus->items()) {
    if (!entry.is_object()) continue;
    if (const auto v = entry.find("visible"); v != entry.end() && v->is_boolean() && !v->template get<bool>())
      c.custom.hidden.push_back(id);
    if (const auto col = entry.find("color"); colors && col != entry.end() && col->is_string())
      c.custom.colors.emplace_back(id, col->template get<std::string>());
  }
}

}  // namespace tintwerk::shell

// The Layers panel: rows, eyes with visibility sweeps, selection, rename, blend mode, opacity
// and fill of the selected layers, footer buttons and drag to reorder.

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/app.hpp"

namespace tintwerk::shell {

namespace {

struct Row {
  const doc::Layer* layer;
  int depth;
};

void collect(const doc::LayerList& list, int depth, std::vector<Row>& out) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    out.push_back({&*it, depth});
    if (const auto* g = it->group(); g && g->expanded) collect(g->children, depth + 1, out);
  }
}

bool contains(const std::vector<doc::LayerId>& v, doc::LayerId id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

}  // namespace

void App::drawLayersPanel() {
  auto* od = s_.engine->active();
  if (!od) return;
  const auto& d = od->doc();
  std::vector<Row> rows;
  collect(d.layers, 0, rows);
  const auto& sel = od->selection;
  auto& lp = s_.layers;
  ImGuiIO& io = ImGui::GetIO();
  std::vector<std::pair<std::string, Json>> commands;

  // Header: blend mode, opacity and fill of the selected layers.
  const doc::Layer* activeLayer = sel.active ? doc::findLayer(d, *sel.active) : nullptr;
  std::vector<doc::LayerId> targets = sel.selected;
  if (targets.empty() && sel.active) targets.push_back(*sel.active);
  ImGui::BeginDisabled(!activeLayer);
  {
    const color::BlendMode cur = activeLayer ? activeLayer->blend : color::BlendMode::Normal;
    ImGui::SetNextItemWidth(130);
    const std::string curName(color::blendModeDisplayName(cur));
    if (ImGui::BeginCombo("##blend", curName.c_str())) {
      for (int m = 0; m < color::kBlendModeCount; ++m) {
        const auto mode = static_cast<color::BlendMode>(m);
        const std::string label(color::blendModeDisplayName(mode));
        if (ImGui::Selectable(label.c_str(), mode == cur))
          commands.push_back({"layer.setProps", Json{{"layers", targets}, {"blend", std::string(color::blendModeCamelName(mode))}}});
      }
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Blend Mode");
    ImGui::SameLine();
    float opacity = activeLayer ? activeLayer->opacity * 100.f : 100.f;
    ImGui::SetNextItemWidth(-1);
    if (ImGui::SliderFloat("##opacity", &opacity, 0.f, 100.f, "Opacity: %.0f%%")) {
      if (ImGui::IsItemActivated() || lp.sliderKey.empty()) lp.sliderKey = strprintf("opacity-%llu", static_cast<unsigned long long>(++lp.sweepCounter));
      commands.push_back({"layer.setProps", Json{{"layers", targets}, {"opacity", opacity / 100.f}, {"coalesce", lp.sliderKey}}});
    }
    if (ImGui::IsItemDeactivated()) lp.sliderKey.clear();
    float fill = activeLayer ? activeLayer->fill_opacity * 100.f : 100.f;
    ImGui::SetNextItemWidth(-1);
    if (ImGui::SliderFloat("##fill", &fill, 0.f, 100.f, "Fill: %.0f%%")) {
      if (lp.sliderKey.empty()) lp.sliderKey = strprintf("fill-%llu", static_cast<unsigned long long>(++lp.sweepCounter));
      commands.push_back({"layer.setProps", Json{{"layers", targets}, {"fillOpacity", fill / 100.f}, {"coalesce", lp.sliderKey}}});
    }
    if (ImGui::IsItemDeactivated()) lp.sliderKey.clear();
  }
  ImGui::EndDisabled();
  ImGui::Separator();

  // Rows.
  const float footerH = ImGui::GetFrameHeightWithSpacing() + 4;
  ImGui::BeginChild("rows", ImVec2(0, -footerH), false);
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    lp.sweepTarget.reset();
    lp.sweepDone.clear();
  }
  const float rowH = 30.f;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const doc::Layer& l = *rows[i].layer;
    ImGui::PushID(static_cast<int>(l.id));
    const bool selected = contains(sel.selected, l.id) || (sel.active && *sel.active == l.id);
    const ImVec2 rowMin = ImGui::GetCursorScreenPos();
    const float rowW = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected)
      dl->AddRectFilled(rowMin, ImVec2(rowMin.x + rowW, rowMin.y + rowH), ImGui::GetColorU32(ImGuiCol_Header));
    dl->AddLine(ImVec2(rowMin.x, rowMin.y + rowH), ImVec2(rowMin.x + rowW, rowMin.y + rowH),
                ImGui::GetColorU32(ImGuiCol_Separator));
    // Eye.
    ImGui::InvisibleButton("eye", ImVec2(24, rowH));
    const ImVec2 ec((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                    (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
    if (l.visible) {
      dl->AddBezierQuadratic(ImVec2(ec.x - 7, ec.y), ImVec2(ec.x, ec.y - 8), ImVec2(ec.x + 7, ec.y), ImGui::GetColorU32(ImGuiCol_Text), 1.2f);
      dl->AddBezierQuadratic(ImVec2(ec.x - 7, ec.y), ImVec2(ec.x, ec.y + 8), ImVec2(ec.x + 7, ec.y), ImGui::GetColorU32(ImGuiCol_Text), 1.2f);
      dl->AddCircleFilled(ec, 2.2f, ImGui::GetColorU32(ImGuiCol_Text));
    } else {
      dl->AddRect(ImVec2(ec.x - 6, ec.y - 6), ImVec2(ec.x + 6, ec.y + 6), ImGui::GetColorU32(ImGuiCol_TextDisabled));
    }
    if (ImGui::IsItemActivated()) {
      lp.sweepTarget = !l.visible;
      lp.sweepKey = strprintf("eye-sweep-%llu", static_cast<unsigned long long>(++lp.sweepCounter));
      lp.sweepDone = {l.id};
      if (io.KeyAlt) commands.push_back({"layer.showOnly", Json{{"layer", l.id}}});
      else commands.push_back({"layer.setProps", Json{{"layer", l.id}, {"visible", *lp.sweepTarget}, {"coalesce", lp.sweepKey}}});
    } else if (lp.sweepTarget && !contains(lp.sweepDone, l.id) &&
               ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())) {
      lp.sweepDone.push_back(l.id);
      if (l.visible != *lp.sweepTarget)
        commands.push_back({"layer.setProps", Json{{"layer", l.id}, {"visible", *lp.sweepTarget}, {"coalesce", lp.sweepKey}}});
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip(l.visible ? "Hide layer" : "Show layer");
    ImGui::SameLine(0, 2 + float(rows[i].depth) * 14.f);
    // Thumbnail placeholder: a small page with the kind's letter.
    {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const ImVec2 a(p.x, p.y + 4), b(p.x + 30, p.y + rowH - 4);
      if (l.isGroup()) {
        dl->AddRectFilled(a, b, IM_COL32(120, 120, 120, 90), 2.f);
        dl->AddText(ImVec2(a.x + 8, a.y + 3), ImGui::GetColorU32(ImGuiCol_Text), l.group()->expanded ? "v" : ">");
      } else {
        dl->AddRectFilled(a, b, IM_COL32(235, 235, 235, 255));
        dl->AddRect(a, b, IM_COL32(0, 0, 0, 120));
      }
      ImGui::Dummy(ImVec2(34, rowH));
      if (l.isGroup() && ImGui::IsItemClicked())
        commands.push_back({"layer.setExpanded", Json{{"layer", l.id}}});
    }
    ImGui::SameLine();
    // Name: selectable, rename on double click, drag source and drop target.
    if (lp.renaming && *lp.renaming == l.id) {
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
      ImGui::SetNextItemWidth(-1);
      if (lp.renameFocus) {
        ImGui::SetKeyboardFocusHere();
        lp.renameFocus = false;
      }
      char buf[256];
      std::snprintf(buf, sizeof buf, "%s", lp.renameText.c_str());
      const bool done = ImGui::InputText("##rename", buf, sizeof buf,
                                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      lp.renameText = buf;
      if (done || ImGui::IsItemDeactivated()) {
        if (lp.renameText != l.name && !lp.renameText.empty())
          commands.push_back({"layer.setProps", Json{{"layer", l.id}, {"name", lp.renameText}}});
        lp.renaming.reset();
      }
    } else {
      const std::string label = l.name + "##name";
      ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.f, 0.5f));
      ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick, ImVec2(0, rowH));
      ImGui::PopStyleVar();
      if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
        lp.renaming = l.id;
        lp.renameText = l.name;
        lp.renameFocus = true;
      } else if (ImGui::IsItemClicked()) {
        if (io.KeyCtrl || io.KeySuper) {
          commands.push_back({"layer.select", Json{{"layer", l.id}, {"mode", "toggle"}}});
        } else if (io.KeyShift && sel.active) {
          // Range from the active row to this one.
          std::size_t a = i, b = i;
          for (std::size_t k = 0; k < rows.size(); ++k)
            if (rows[k].layer->id == *sel.active) a = k;
          if (a > b) std::swap(a, b);
          std::vector<doc::LayerId> range;
          for (std::size_t k = a; k <= b; ++k) range.push_back(rows[k].layer->id);
          commands.push_back({"layer.select", Json{{"layers", range}, {"mode", "replace"}}});
        } else {
          commands.push_back({"layer.select", Json{{"layer", l.id}, {"mode", "replace"}}});
        }
      }
      if (ImGui::BeginDragDropSource()) {
        const doc::LayerId id = l.id;
        ImGui::SetDragDropPayload("TW_LAYER", &id, sizeof id);
        ImGui::Text("Move %s", l.name.c_str());
        ImGui::EndDragDropSource();
      }
      if (ImGui::BeginDragDropTarget()) {
        const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
        const float rel = (io.MousePos.y - mn.y) / std::max(1.f, mx.y - mn.y);
        const bool into = l.isGroup() && rel > 0.3f && rel < 0.7f;
        const bool above = !into && rel < 0.5f;
        const float ly = above ? rowMin.y : rowMin.y + rowH;
        if (into) dl->AddRect(rowMin, ImVec2(rowMin.x + rowW, rowMin.y + rowH), IM_COL32(60, 140, 255, 255), 0, 0, 2.f);
        else dl->AddLine(ImVec2(rowMin.x, ly), ImVec2(rowMin.x + rowW, ly), IM_COL32(60, 140, 255, 255), 2.f);
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TW_LAYER", ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
          doc::LayerId dragged;
          std::memcpy(&dragged, p->Data, sizeof dragged);
          std::vector<doc::LayerId> moving = contains(sel.selected, dragged) ? sel.selected : std::vector<doc::LayerId>{dragged};
          if (!contains(moving, l.id)) {
            Json params{{"layers", moving}};
            if (into) params["into"] = l.id;
            else params[above ? "above" : "below"] = l.id;
            commands.push_back({"layer.moveTo", params});
          }
        }
        ImGui::EndDragDropTarget();
      }
    }
    ImGui::PopID();
  }
  // Empty space below the rows deselects.
  const ImVec2 rest = ImGui::GetContentRegionAvail();
  if (rest.y > 4) {
    ImGui::InvisibleButton("##below", ImVec2(std::max(1.f, rest.x), rest.y));
    if (ImGui::IsItemClicked()) commands.push_back({"select.deselectLayers", Json::object()});
  }
  ImGui::EndChild();

  // Footer.
  ImGui::Separator();
  auto footer = [&](const char* label, const char* tip) {
    ImGui::SameLine();
    const bool clicked = ImGui::Button(label, ImVec2(30, 0));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    return clicked;
  };
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 3 * (30 + ImGui::GetStyle().ItemSpacing.x) - 4);
  ImGui::Dummy(ImVec2(0, 0));
  if (footer("[ ]", "Create a new group")) commands.push_back({"layer.new.group", Json::object()});
  if (footer("+", "Create a new layer")) commands.push_back({"layer.new.layer", Json::object()});
  if (footer("Del", "Delete layer")) commands.push_back({"layer.delete", Json{{"__trash", true}}});

  for (auto& [id, params] : commands) reportResult(id, invoke(id, params));
}

}  // namespace tintwerk::shell

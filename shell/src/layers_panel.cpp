// The Layers panel: header (blend mode, opacity, fill, locks of the selected layers), filter
// bar, rows with eyes, thumbnails, masks, names and badges, footer buttons, context menus and
// the Layers Panel Options dialog. Every gesture becomes one command through the front door.

#include "layers_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <variant>
#include <cstring>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/doc/effects.hpp"
#include "tintwerk/shell/layer_style.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/icons.hpp"
#include "tintwerk/shell/adjustments.hpp"

namespace tintwerk::shell {

namespace {

// Linear search, so the cost grows with the vector's length. Used to test whether a layer is in
// the panel's selection and whether a dragged layer belongs to it.
bool contains(const std::vector<doc::LayerId>& v, doc::LayerId id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

// A dragged row names its document: layer ids are only unique within one document.
struct LayerDragPayload {
  // The value 0 in this field means "no layer": draggedHere returns 0 for a drag from another
  // document, and payloadOf leaves it at 0 when the payload has the wrong size.
  doc::LayerId layer = 0;
  std::uint64_t document = 0;
};

// Copies the payload only when its byte size matches this struct exactly. Any other payload, or
// none, comes back as all zeros (layer 0, document 0), which the callers treat as "not a layer
// drag from a known document".
LayerDragPayload payloadOf(const ImGuiPayload* p) {
  LayerDragPayload d;
  if (p && p->DataSize == int(sizeof d)) std::memcpy(&d, p->Data, sizeof d);
  return d;
}

// The dragged layer when it comes from `session`, else 0.
doc::LayerId draggedHere(const ImGuiPayload* p, std::uint64_t session) {
  // Comparing the session id keeps ids from two documents apart. For example, layer 7 dragged from
  // document 3 onto document 5's panel yields 0 here, so the drop copies the layers instead of
  // moving them.
  const LayerDragPayload d = payloadOf(p);
  return d.document == session ? d.layer : 0;
}

// A dragged fx badge (`effect` -1: the whole style) or effect row.
struct EffectDragPayload {
  // The layer whose style is dragged. effectDraggedHere rejects 0 as well as drags from other
  // documents.
  doc::LayerId layer = 0;
  std::uint64_t document = 0;
  // Signed, so that -1 can mark the whole style. Values of 0 and above index the layer's effect
  // list at the time the drag started.
  std::int64_t effect = -1;
};

// The dragged effect when it comes from `session`.
std::optional<EffectDragPayload> effectDraggedHere(const ImGuiPayload* p, std::uint64_t session) {
  // Three checks must all pass: the payload has exactly this struct's size, it comes from
  // `session`, and it names a non-zero layer. Effects therefore never travel between documents
  // through this path.
  EffectDragPayload d;
  if (!p || p->DataSize != int(sizeof d)) return std::nullopt;
  std::memcpy(&d, p->Data, sizeof d);
  if (d.document != session || d.layer == 0) return std::nullopt;
  return d;
}

// Maps the signed payload field to the optional index that the model functions take. For example,
// -1 gives nullopt (the whole style) and 2 gives index 2.
std::optional<std::size_t> effectIndex(const EffectDragPayload& d) {
  return d.effect < 0 ? std::nullopt : std::optional<std::size_t>(std::size_t(d.effect));
}

// Inside a drop target: an fx badge or effect row released here moves its effects to `to`
// (copies them with Alt).
void acceptEffects(std::vector<PanelCommand>& commands, std::uint64_t session, doc::LayerId to, bool alt) {
  // Three conditions must all hold before a command is queued: the payload has the effect type, it
  // comes from this document, and transferEffectsCommand produces a command. That last step yields
  // nothing when the source and target layer are the same.
  if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TW_EFFECT"))
    if (auto d = effectDraggedHere(p, session))
      if (auto c = transferEffectsCommand(d->layer, to, effectIndex(*d), alt)) commands.push_back(*c);
}

// Only called right after the fx badge or an effect row has been submitted, so the drag attaches
// to that item. The tooltip names the layer for the whole style (-1), or otherwise the effect kind
// at `effect`, which must be a valid index into l.effects.items.
void effectDragSource(const doc::Layer& l, std::uint64_t session, std::int64_t effect) {
  if (!ImGui::BeginDragDropSource()) return;
  const EffectDragPayload drag{l.id, session, effect};
  ImGui::SetDragDropPayload("TW_EFFECT", &drag, sizeof drag);
  if (effect < 0) ImGui::Text("Move the effects of %s", l.name.c_str());
  else ImGui::Text("Move %s", std::string(doc::effectKindDisplayName(l.effects.items[std::size_t(effect)].kind)).c_str());
  ImGui::EndDragDropSource();
}

// Looks at the payload currently in flight without accepting it. The row's drop target uses this
// to decide between effect handling and layer reordering before anything is dropped.
bool draggingEffect() {
  const ImGuiPayload* p = ImGui::GetDragDropPayload();
  return p && p->IsDataType("TW_EFFECT");
}

// Rows dragged from another document: its selected layers when the dragged one is among them.
PanelCommand copyFromOtherDocument(App& app, const ImGuiPayload* p, std::uint64_t session, bool center) {
  const LayerDragPayload d = payloadOf(p);
  std::vector<doc::LayerId> layers{d.layer};
  if (engine::OpenDocument* src = app.state().engine->findDocument(d.document))
    if (contains(src->selection.selected, d.layer)) layers = src->selection.selected;
  Json params{{"document", session}, {"source", d.document}, {"layers", layers}};
  if (center) params["center"] = true;
  return {"layer.copyToDocument", params};
}

// The defaults apply whenever a preference is missing or has the wrong JSON type.
struct PanelOptions {
  std::string thumbnailSize = "small";
  bool showFilters = true;
  bool clip = false;
};

// Each key is read on its own. A key that is absent or of another type keeps its default, so one
// bad preference does not reset the others.
PanelOptions readOptions(const prefs::Preferences& p) {
  PanelOptions o;
  if (auto v = p.get("interface.layersPanelOptions.thumbnailSize"); v && v->is_string())
    o.thumbnailSize = v->get<std::string>();
  if (auto v = p.get("interface.layersPanelOptions.showFilters"); v && v->is_boolean())
    o.showFilters = v->get<bool>();
  if (auto v = p.get("interface.clipThumbnailsToLayerBounds"); v && v->is_boolean()) o.clip = v->get<bool>();
  return o;
}

// The order here is the order of the swatches in the row context menu. "none" comes first and is
// drawn as a red slash rather than a swatch.
const char* kLabelColors[] = {"none", "red", "orange", "yellow", "green", "seafoam", "blue",
                              "indigo", "magenta", "fuchsia", "violet", "gray"};

// Lookup by string comparison. Any name not in the table, including "none", gives a fully
// transparent colour, so drawing it leaves nothing visible.
ImU32 labelSwatch(const char* name) {
  static const std::pair<const char*, ImU32> c[] = {
      {"red", IM_COL32(200, 70, 70, 255)},     {"orange", IM_COL32(220, 140, 60, 255)},
      {"yellow", IM_COL32(220, 200, 70, 255)}, {"green", IM_COL32(90, 170, 90, 255)},
      {"seafoam", IM_COL32(90, 190, 170, 255)}, {"blue", IM_COL32(80, 130, 210, 255)},
      {"indigo", IM_COL32(90, 90, 190, 255)},  {"magenta", IM_COL32(200, 80, 180, 255)},
      {"fuchsia", IM_COL32(230, 90, 150, 255)}, {"violet", IM_COL32(150, 100, 200, 255)},
      {"gray", IM_COL32(140, 140, 140, 255)}};
  for (const auto& [n, col] : c)
    if (std::strcmp(n, name) == 0) return col;
  return IM_COL32(0, 0, 0, 0);
}

// The engine spells label colours with a capital (None, Red …).
std::string engineLabel(const char* name) {
  // Uppercases only the first character, by ASCII offset, which requires a lowercase first letter.
  // Every entry of kLabelColors has one. For example, "seafoam" becomes "Seafoam".
  std::string s = name;
  s[0] = char(s[0] - 'a' + 'A');
  return s;
}

// A visible layer gets an open eye: two quadratic curves meeting at c.x±7 plus a filled pupil. A
// hidden layer gets an empty 12-pixel square in the disabled text colour.
void drawEye(ImDrawList* dl, ImVec2 c, bool visible) {
  if (visible) {
    dl->AddBezierQuadratic(ImVec2(c.x - 7, c.y), ImVec2(c.x, c.y - 8), ImVec2(c.x + 7, c.y), ImGui::GetColorU32(ImGuiCol_Text), 1.2f);
    dl->AddBezierQuadratic(ImVec2(c.x - 7, c.y), ImVec2(c.x, c.y + 8), ImVec2(c.x + 7, c.y), ImGui::GetColorU32(ImGuiCol_Text), 1.2f);
    dl->AddCircleFilled(c, 2.2f, ImGui::GetColorU32(ImGuiCol_Text));
  } else {
    dl->AddRect(ImVec2(c.x - 6, c.y - 6), ImVec2(c.x + 6, c.y + 6), ImGui::GetColorU32(ImGuiCol_TextDisabled));
  }
}

// A menu entry for `id`: disabled, with a tooltip saying why, when it cannot run now.
bool commandMenuItem(App& app, const char* label, const std::string& id) {
  // A reason from unavailableReason takes precedence over disabledReason. An empty reason string
  // is the only case in which the item is enabled.
  const std::optional<std::string> missing = app.unavailableReason(id, label);
  const std::string why = missing ? *missing : app.disabledReason(id);
  const bool chosen = ImGui::MenuItem(label, nullptr, false, why.empty());
  // AllowWhenDisabled is needed because a disabled item otherwise reports no hover, and the
  // tooltip explaining why it is disabled would never show.
  if (!why.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why.c_str());
  return chosen;
}

}  // namespace

// Fill layers, then adjustment layers, as the engine catalogue has them (Layer > New Fill Layer
// and New Adjustment Layer): the footer menu offers exactly the commands that exist.
std::vector<std::pair<std::string, std::string>> newFillOrAdjustmentEntries() {
  // Matches the two prefixes with rfind(prefix, 0) == 0, which is a starts-with test. Each group
  // keeps the catalogue's order. Fills are put before adjustments, and the footer menu relies on
  // that order to place its single separator.
  std::vector<std::pair<std::string, std::string>> fills, adjustments;
  for (const engine::CommandSpec& c : engine::Catalogue::instance().all()) {
    if (c.id.rfind("layer.newFillLayer.", 0) == 0) fills.emplace_back(c.label, c.id);
    else if (c.id.rfind("layer.newAdjustmentLayer.", 0) == 0) adjustments.emplace_back(c.label, c.id);
  }
  fills.insert(fills.end(), adjustments.begin(), adjustments.end());
  return fills;
}

// State shared by the panel, the target commands, the document tabs and the inspector, created on
// first use. Every function in this file reaches it through here, so none of them needs to check
// whether it exists yet.
LayersPanelExtra& layersPanelExtra(App& app) {
  auto& e = app.state().layers.extra;
  if (!e) e = std::make_shared<LayersPanelExtra>();
  return *e;
}

// Does nothing when the panel has never been drawn or has no thumbnail cache yet.
void releaseLayersPanelTextures(AppState& s) {
  if (s.layers.extra && s.layers.extra->thumbs) s.layers.extra->thumbs->releaseTextures();
}

// Reports what the last drawn frame showed: the row geometry, queued thumbnails, document tab
// rectangles and the painting target. An empty maskTarget is reported as "pixels", the same
// spelling that targetCommand returns.
Json layersPanelInspect(const App& app) {
  const auto& e = app.state().layers.extra;
  if (!e) return Json{{"rows", Json::array()}};
  return Json{{"rows", e->shownRows},
              {"thumbnailsQueued", e->thumbs ? e->thumbs->queued() : 0},
              {"documentTabs", e->tabs},
              {"target", e->maskTarget.empty() ? "pixels" : e->maskTarget},
              {"targetLayer", e->maskLayer}};
}

namespace {

// Handles ui.maskTarget, ui.vectorMaskTarget and ui.pixelTarget. The layer comes from
// params["layer"] when that is an unsigned number; otherwise the active layer is used. The command
// fails when the layer cannot be found, or when the mask being targeted does not exist on it.
engine::CommandResult targetCommand(App& app, const std::string& id, const Json& params) {
  auto* od = app.state().engine->active();
  if (!od) return unexpected(engine::CommandError::noDocument());
  doc::LayerId layer = od->selection.active.value_or(0);
  if (params.is_object() && params.contains("layer") && params["layer"].is_number_unsigned())
    layer = params["layer"].get<doc::LayerId>();
  const doc::Layer* l = doc::findLayer(od->doc(), layer);
  if (!l) return unexpected(engine::CommandError::failed("no such layer"));
  if (id == "ui.maskTarget" && !l->mask) return unexpected(engine::CommandError::failed("the layer has no layer mask"));
  if (id == "ui.vectorMaskTarget" && !l->vector_mask)
    return unexpected(engine::CommandError::failed("the layer has no vector mask"));
  LayersPanelExtra& x = layersPanelExtra(app);
  // The pixel target is stored as the empty string. Only "mask" draws brackets around a mask
  // thumbnail, and only the empty string draws them around the layer thumbnail.
  x.maskTarget = id == "ui.maskTarget" ? "mask" : id == "ui.vectorMaskTarget" ? "vectorMask" : "";
  x.maskLayer = layer;
  Json out = Json::object();
  out["layer"] = layer;
  out["target"] = x.maskTarget.empty() ? std::string("pixels") : x.maskTarget;
  return out;
}

}  // namespace

// Returns nullopt for any id other than the three target commands, which tells the caller that
// this handler did not take the command.
std::optional<engine::CommandResult> layersPanelCommand(App& app, const std::string& id, const Json& params) {
  if (id != "ui.maskTarget" && id != "ui.vectorMaskTarget" && id != "ui.pixelTarget") return std::nullopt;
  return targetCommand(app, id, params);
}

// Draws the whole panel in one pass and only collects commands while drawing. The pending tab drop
// runs first, then the header, filter bar, rows, footer and options dialog are drawn. The queued
// commands run at the very end.
void App::drawLayersPanel() {
  LayersPanelExtra& x = layersPanelExtra(*this);
  // A layer drop on a document tab is stored by acceptLayersOnDocumentTab and carried out here, at
  // the start of the next panel draw. The pending drop is reset before invoke, so it runs exactly
  // once even if invoke fails.
  if (auto drop = std::move(x.pendingDrop)) {
    x.pendingDrop.reset();
    const engine::CommandResult r = invoke(drop->first, drop->second);
    if (!r) setStatus(r.error().display(), true);
  }
  auto* od = s_.engine->active();
  // With no active document nothing is drawn, but a pending tab drop has already been carried out
  // above.
  if (!od) return;
  // The thumbnail cache is created on the first draw that has a document. It is polled every frame
  // so that finished renders can be shown.
  if (!x.thumbs) x.thumbs = std::make_unique<ThumbnailCache>(s_.platform.textures);
  x.thumbs->poll();
  const auto& d = od->doc();
  const auto& prefs = s_.engine->preferences();
  const PanelOptions opt = readOptions(prefs);
  const auto& sel = od->selection;
  auto& lp = s_.layers;
  ImGuiIO& io = ImGui::GetIO();
  const bool cmdKey = s_.platform.cmdIsCtrl ? io.KeyCtrl : io.KeySuper;
  // Gestures are collected here and run only after drawing, through runPanelCommands. No command
  // changes the document while this frame is still reading its layers through the row pointers.
  std::vector<PanelCommand> commands;

  // Header: blend mode, opacity, fill and locks of every selected layer.
  const doc::Layer* activeLayer = sel.active ? doc::findLayer(d, *sel.active) : nullptr;
  // The header and several menus act on the selection. When the selection is empty they fall back
  // to the active layer alone.
  std::vector<doc::LayerId> targets = sel.selected;
  if (targets.empty() && sel.active) targets.push_back(*sel.active);
  // The header shows the active layer's values even when several layers are selected, and it is
  // disabled when there is no active layer.
  ImGui::BeginDisabled(!activeLayer);
  {
    const color::BlendMode cur = activeLayer ? activeLayer->blend : color::BlendMode::Normal;
    ImGui::SetNextItemWidth(130);
    const std::string curName(color::blendModeDisplayName(cur));
    if (ImGui::BeginCombo("##blend", curName.c_str())) {
      // Mode choices come from blendModeChoices, so Pass Through is offered only when every target
      // is a group.
      for (const color::BlendMode mode : blendModeChoices(d, targets)) {
        const std::string label(color::blendModeDisplayName(mode));
        if (ImGui::Selectable(label.c_str(), mode == cur))
          commands.push_back({"layer.setProps", Json{{"layers", targets}, {"blend", std::string(color::blendModeCamelName(mode))}}});
      }
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Blend Mode");
    ImGui::SameLine();
    if (ImGui::SmallButton("\xE2\x89\xA1")) x.optionsOpen = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Panel Options\xE2\x80\xA6");
    // One coalesce key per slider drag: the whole drag is one history step.
    auto slider = [&](const char* id, const char* fmt, float value, const char* param) {
      float v = value * 100.f;
      ImGui::SetNextItemWidth(-1);
      if (ImGui::SliderFloat(id, &v, 0.f, 100.f, fmt)) {
        if (lp.sliderKey.empty())
          lp.sliderKey = strprintf("layers-%s-%llu", param, static_cast<unsigned long long>(++lp.sweepCounter));
        commands.push_back({"layer.setProps", Json{{"layers", targets}, {param, v / 100.f}, {"coalesce", lp.sliderKey}}});
      }
      // Clearing the key on release makes the next drag start a new history step instead of
      // extending this one.
      if (ImGui::IsItemDeactivated()) lp.sliderKey.clear();
    };
    slider("##opacity", "Opacity: %.0f%%", activeLayer ? activeLayer->opacity : 1.f, "opacity");
    slider("##fill", "Fill: %.0f%%", activeLayer ? activeLayer->fill_opacity : 1.f, "fillOpacity");
    // Locks.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Lock:");
    const doc::Locks locks = activeLayer ? activeLayer->locks : doc::Locks{};
    struct LockButton {
      const char* caption;
      const char* tip;
      const char* key;
      bool on;
    };
    const LockButton lockButtons[] = {
        {"Tr", "Lock transparent pixels", "transparency", locks.transparency},
        {"Px", "Lock image pixels", "pixels", locks.pixels},
        {"Ps", "Lock position", "position", locks.position},
        {"Ab", "Prevent auto-nesting in and out of Artboards and Frames", "artboard", locks.artboard},
        {"All", "Lock all", "all", locks.all},
    };
    for (const LockButton& b : lockButtons) {
      ImGui::SameLine(0, 3);
      // Push and pop are both conditioned on b.on, so the style stack stays balanced for each
      // button.
      if (b.on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
      if (ImGui::SmallButton(b.caption)) {
        // Sends the active layer's complete lock set with only the clicked flag inverted. Every
        // target therefore receives the active layer's other four flags as well.
        Json l{{"transparency", locks.transparency}, {"pixels", locks.pixels}, {"position", locks.position},
               {"artboard", locks.artboard}, {"all", locks.all}};
        l[b.key] = !b.on;
        commands.push_back({"layer.setProps", Json{{"layers", targets}, {"locks", l}}});
      }
      if (b.on) ImGui::PopStyleColor();
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", b.tip);
    }
  }
  ImGui::EndDisabled();

  // Filter bar.
  if (opt.showFilters) {
    // The filter bar only edits x.filter and queues no commands. The rows below read the filter in
    // the same frame.
    static const char* kBy[] = {"kinds", "name", "mode"};
    ImGui::SetNextItemWidth(70);
    if (ImGui::BeginCombo("##filterBy", x.filter.by.c_str())) {
      for (const char* b : kBy)
        if (ImGui::Selectable(b, x.filter.by == b)) x.filter.by = b;
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (x.filter.by == "name") {
      // The edit buffer holds the current filter text, up to 127 bytes.
      char buf[128];
      std::snprintf(buf, sizeof buf, "%s", x.filter.name.c_str());
      ImGui::SetNextItemWidth(-1);
      if (ImGui::InputTextWithHint("##filterName", "Layer name", buf, sizeof buf)) x.filter.name = buf;
    } else if (x.filter.by == "mode") {
      const std::string cur = x.filter.mode ? std::string(color::blendModeDisplayName(*x.filter.mode)) : "Any";
      ImGui::SetNextItemWidth(-1);
      if (ImGui::BeginCombo("##filterMode", cur.c_str())) {
        // "Any" clears the mode filter. The list below offers every blend mode by index, unlike
        // the header, which uses blendModeChoices.
        if (ImGui::Selectable("Any", !x.filter.mode)) x.filter.mode.reset();
        for (int m = 0; m < color::kBlendModeCount; ++m) {
          const auto mode = static_cast<color::BlendMode>(m);
          const std::string label(color::blendModeDisplayName(mode));
          if (ImGui::Selectable(label.c_str(), x.filter.mode == mode)) x.filter.mode = mode;
        }
        ImGui::EndCombo();
      }
    } else {
      static const char* kKindCaption[] = {icon::Image, icon::Tune, icon::Text, icon::Shape, icon::Smart};
      static const char* kKindTip[] = {"Filter for pixel layers", "Filter for adjustment layers",
                                       "Filter for type layers", "Filter for shape layers",
                                       "Filter for smart objects"};
      // Index k follows the order of LayerFilter::kinds: pixel, adjustment, type, shape, smart.
      // Clicking a button toggles that kind on or off.
      for (int k = 0; k < 5; ++k) {
        if (k) ImGui::SameLine(0, 3);
        const bool on = x.filter.kinds[k];
        if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::SmallButton(kKindCaption[k])) x.filter.kinds[k] = !on;
        if (on) ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kKindTip[k]);
      }
    }
  }
  ImGui::Separator();

  // Rows.
  const std::vector<PanelRow> rows = buildPanelRows(d, x.filter, opt.showFilters);
  const int thumbPx = thumbnailPixels(opt.thumbnailSize);
  // Rows are at least 30 pixels high, or the thumbnail size plus 8. For example, a 64-pixel
  // thumbnail gives 72-pixel rows.
  const float rowH = std::max(30.f, float(thumbPx) + 8.f);
  const float footerH = ImGui::GetFrameHeightWithSpacing() + 4;
  // A negative height leaves footerH below the child window for the footer buttons.
  ImGui::BeginChild("rows", ImVec2(0, -footerH), false);
  // Ending the sweep whenever the left button is up keeps a released drag from continuing on the
  // next press.
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) x.sweep.end();
  const bool hasSelection = d.selection.has_value();
  // Rebuilt from scratch every frame, so layersPanelInspect always describes the most recently
  // drawn rows.
  x.shownRows = Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const doc::Layer& l = *rows[i].layer;
    // The layer id scopes every widget id in the row, so rows for different layers never share
    // ids.
    ImGui::PushID(static_cast<int>(l.id));
    // The active layer counts as selected even when it is not in the selection list.
    const bool selected = contains(sel.selected, l.id) || (sel.active && *sel.active == l.id);
    const ImVec2 rowMin = ImGui::GetCursorScreenPos();
    const float rowW = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected)
      dl->AddRectFilled(rowMin, ImVec2(rowMin.x + rowW, rowMin.y + rowH), ImGui::GetColorU32(ImGuiCol_Header));
    if (l.label != doc::LabelColor::None)
      dl->AddRectFilled(rowMin, ImVec2(rowMin.x + 3, rowMin.y + rowH), labelSwatch(doc::labelColorName(l.label)));
    dl->AddLine(ImVec2(rowMin.x, rowMin.y + rowH), ImVec2(rowMin.x + rowW, rowMin.y + rowH),
                ImGui::GetColorU32(ImGuiCol_Separator));
    Json shown{{"layer", l.id}, {"name", l.name}, {"depth", rows[i].depth}, {"visible", l.visible},
               {"selected", selected}, {"rect", {rowMin.x, rowMin.y, rowMin.x + rowW, rowMin.y + rowH}},
               {"eye", {rowMin.x + 12, rowMin.y + rowH * 0.5f}}};
    // Eye, with the visibility sweep.
    ImGui::InvisibleButton("eye", ImVec2(24, rowH));
    drawEye(dl, ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                       (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f),
            l.visible);
    // A press on the eye starts the sweep, or with Alt sends layer.showOnly instead. The sweep's
    // first command already sets this eye.
    if (ImGui::IsItemActivated()) {
      if (io.KeyAlt) commands.push_back({"layer.showOnly", Json{{"layer", l.id}}});
      else commands.push_back(x.sweep.begin(l.id, l.visible));
    } else if (x.sweep.running() &&
               ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())) {
      if (auto c = x.sweep.pass(l.id, l.visible)) commands.push_back(*c);
    }
    if (ImGui::IsItemHovered() && !x.sweep.running()) ImGui::SetTooltip(l.visible ? "Hide layer" : "Show layer");
    // Indent by depth; clipped layers further, with the clipping arrow.
    ImGui::SameLine(0, 2 + float(rows[i].depth) * 14.f + (l.clipped ? 12.f : 0.f));
    if (l.clipped) {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      // The clipping arrow is drawn in the extra 12-pixel gap just left of the cursor.
      dl->AddText(ImVec2(p.x - 12, p.y + rowH * 0.5f - 8), ImGui::GetColorU32(ImGuiCol_TextDisabled), "\xE2\x86\xB3");
    }
    // Group triangle.
    if (l.isGroup()) {
      // The click sends the opposite of the current expanded state. The row list changes only
      // after the command runs, on a later frame.
      if (ImGui::ArrowButton("##expand", l.group()->expanded ? ImGuiDir_Down : ImGuiDir_Right))
        commands.push_back({"layer.setExpanded", Json{{"layer", l.id}, {"expanded", !l.group()->expanded}}});
      shown["expander"] = {(ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                           (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f};
      shown["expanded"] = l.group()->expanded;
      ImGui::SameLine(0, 2);
    }
    // Thumbnails: the layer, then its mask; brackets mark where painting goes.
    auto thumb = [&](bool mask) {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const float side = thumbPx > 0 ? float(thumbPx) : 0.f;
      if (side <= 0) return;
      // Separates the ids of the layer thumbnail and the mask thumbnail, which both use "##thumb".
      ImGui::PushID(mask ? 1 : 0);
      ImGui::InvisibleButton("##thumb", ImVec2(side + 4, rowH));
      const ImVec2 a(p.x + 2, p.y + (rowH - side) * 0.5f);
      const ImVec2 b(a.x + side, a.y + side);
      // Requested every frame. The result may carry no texture yet, and `loading` is set while a
      // render is outstanding.
      const ThumbnailCache::Shown t = x.thumbs->request(od->current, od->sessionId, l, mask, thumbPx, opt.clip);
      // Adjustment and fill layers render a swatch of what they do (layer_thumbs.cpp).
      const bool rendersPixels = mask || doc::layerSurface(l) || l.isGroup() ||
                                 std::holds_alternative<doc::AdjustmentContent>(l.content) ||
                                 std::holds_alternative<doc::FillContent>(l.content);
      // The texture is centred inside the square of side `side`, using its own width and height.
      if (t.texture && rendersPixels) {
        const float sw = float(t.w), sh = float(t.h);
        const ImVec2 ia(a.x + (side - sw) * 0.5f, a.y + (side - sh) * 0.5f);
        dl->AddImage(reinterpret_cast<ImTextureID>(t.texture), ia, ImVec2(ia.x + sw, ia.y + sh));
      } else {
        dl->AddRectFilled(a, b, IM_COL32(235, 235, 235, 255));
        // Kinds that render no pixels show a light tile with the first character of their
        // content's display name.
        if (!rendersPixels) {
          const char* k = doc::contentDisplayName(l.kind());
          dl->AddText(ImVec2(a.x + 3, a.y + 2), IM_COL32(60, 60, 60, 255), std::string(k, 1).c_str());
        }
      }
      dl->AddRect(a, b, IM_COL32(0, 0, 0, 120));
      // The blue dot appears only before the first texture exists. Once an older texture is
      // available, it is shown while the new one renders.
      if (t.loading && !t.texture && rendersPixels)  // loading badge until the first render arrives
        dl->AddCircleFilled(ImVec2(b.x - 4, b.y - 4), 3.f, IM_COL32(60, 140, 255, 255));
      shown[mask ? "maskThumbnail" : "thumbnail"] = {{"center", {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}},
                                                     {"loaded", t.texture != nullptr || !x.thumbs || !rendersPixels},
                                                     {"current", !t.loading}};
      // Brackets show only on the selected row that holds the painting target. A "vectorMask"
      // target brackets neither thumbnail.
      const bool targeted = x.maskLayer == l.id && ((mask && x.maskTarget == "mask") || (!mask && x.maskTarget.empty()));
      if (targeted && selected) {
        const ImU32 c = ImGui::GetColorU32(ImGuiCol_Text);
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), c, 0, 0, 1.5f);
      }
      // Cmd loads the layer's transparency, or its mask, as a selection, with the operation set by
      // Shift and Alt. Alt on the mask toggles the mask view, or its overlay with Shift. A plain
      // click selects the layer first, when it is not selected, and then moves the painting
      // target.
      if (ImGui::IsItemClicked()) {
        if (cmdKey) {
          commands.push_back({"select.loadSelection", Json{{"layer", l.id}, {"channel", mask ? "mask" : "transparency"},
                                                           {"operation", loadOperation(io.KeyShift, io.KeyAlt)}}});
        } else if (mask && io.KeyAlt) {
          commands.push_back({"view.layerMask", Json{{"layer", l.id}, {"mode", io.KeyShift ? "toggleOverlay" : "toggleGray"}}});
        } else {
          if (!selected) commands.push_back({"layer.select", Json{{"layer", l.id}, {"mode", "replace"}}});
          commands.push_back({mask ? "ui.maskTarget" : "ui.pixelTarget", Json{{"layer", l.id}}});
        }
      }
      // The mask's context menu. Its entries take their enabled state and the reason shown from
      // commandMenuItem.
      if (mask && ImGui::BeginPopupContextItem("##maskMenu")) {
        const bool on = l.mask && l.mask->enabled;
        if (commandMenuItem(*this, on ? "Disable Layer Mask" : "Enable Layer Mask", "layer.layerMask.enabled"))
          commands.push_back({"layer.layerMask.enabled", Json{{"layer", l.id}, {"enabled", !on}}});
        if (commandMenuItem(*this, "Delete Layer Mask", "layer.layerMask.delete"))
          commands.push_back({"layer.layerMask.delete", Json{{"layer", l.id}}});
        if (commandMenuItem(*this, "Apply Layer Mask", "layer.layerMask.apply"))
          commands.push_back({"layer.layerMask.apply", Json{{"layer", l.id}}});
        ImGui::Separator();
        const std::pair<const char*, const char*> ops[] = {{"Add Mask to Selection", "add"},
                                                           {"Subtract Mask from Selection", "subtract"},
                                                           {"Intersect Mask with Selection", "intersect"}};
        // All three entries check the availability of select.loadSelection and differ only in the
        // operation they send.
        for (const auto& [label, op] : ops)
          if (commandMenuItem(*this, label, "select.loadSelection"))
            commands.push_back({"select.loadSelection", Json{{"layer", l.id}, {"channel", "mask"}, {"operation", op}}});
        ImGui::Separator();
        if (commandMenuItem(*this, "Select and Mask\xE2\x80\xA6", "select.selectAndMask"))
          commands.push_back({"select.selectAndMask", Json::object()});
        ImGui::EndPopup();
      }
      ImGui::PopID();
      ImGui::SameLine(0, 2);
    };
    thumb(false);
    // The chain and the mask thumbnail exist only for layers with a layer mask. A linked mask
    // shows a 10-pixel vertical bar, and a click sends layer.layerMask.linked with only the layer
    // id.
    if (l.mask) {
      // The chain between layer and mask.
      ImGui::PushID("chain");
      ImGui::InvisibleButton("##chain", ImVec2(8, rowH));
      const ImVec2 c((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                     (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
      if (l.mask->linked) dl->AddLine(ImVec2(c.x, c.y - 5), ImVec2(c.x, c.y + 5), ImGui::GetColorU32(ImGuiCol_Text), 2.f);
      if (ImGui::IsItemClicked()) commands.push_back({"layer.layerMask.linked", Json{{"layer", l.id}}});
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip(l.mask->linked ? "Unlink the mask from the layer" : "Link the mask to the layer");
      ImGui::PopID();
      ImGui::SameLine(0, 2);
      thumb(true);
    }
    // Name: selection, rename on double click, context menu, drag source and drop target.
    if (lp.renaming && *lp.renaming == l.id) {
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (rowH - ImGui::GetFrameHeight()) * 0.5f);
      ImGui::SetNextItemWidth(-1);
      // Focus is requested once, on the first frame of a rename, so that the user can afterwards
      // click away to commit.
      if (lp.renameFocus) {
        ImGui::SetKeyboardFocusHere();
        lp.renameFocus = false;
      }
      char buf[256];
      std::snprintf(buf, sizeof buf, "%s", lp.renameText.c_str());
      const bool done = ImGui::InputText("##rename", buf, sizeof buf,
                                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      lp.renameText = buf;
      // Tab commits like Enter does, then moves the rename to the next row down the panel. On the
      // last row the rename simply ends.
      const bool tab = ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab));
      if (done || tab || ImGui::IsItemDeactivated()) {
        // An empty name, or one equal to the current name, sends nothing.
        if (lp.renameText != l.name && !lp.renameText.empty())
          commands.push_back({"layer.setProps", Json{{"layer", l.id}, {"name", lp.renameText}}});
        lp.renaming.reset();
        if (tab && i + 1 < rows.size()) {
          lp.renaming = rows[i + 1].layer->id;
          lp.renameText = rows[i + 1].layer->name;
          lp.renameFocus = true;
        }
      }
    } else {
      shown["nameAt"] = {ImGui::GetCursorScreenPos().x + 4, rowMin.y + rowH * 0.5f};
      noteInterfaceText(l.name);
      const std::string label = l.name + "##name";
      // Badges at the right end of the row: fx (its own button) and the lock.
      const char* lockText = l.locks.any() ? icon::Lock : nullptr;
      const float fxW = l.effects.empty() ? 0.f : ImGui::CalcTextSize("fx").x + 18.f;
      const float lockW = lockText ? ImGui::CalcTextSize(lockText).x + 6.f : 0.f;
      const float nameW = std::max(1.f, ImGui::GetContentRegionAvail().x - fxW - lockW - 6.f);
      ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.f, 0.5f));
      ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick, ImVec2(nameW, rowH));
      ImGui::PopStyleVar();
      const ImVec2 nmin = ImGui::GetItemRectMin(), nmax = ImGui::GetItemRectMax();
      // The mouse's vertical position within the name item, with 0 at the top and 1 at the bottom.
      // It falls outside that range when the mouse is elsewhere. It drives both the clip line and
      // the drop position.
      const float rel = (io.MousePos.y - nmin.y) / std::max(1.f, nmax.y - nmin.y);
      // Near the bottom edge is the clip line to the row below.
      const bool onClipLine = io.KeyAlt && rel > 0.8f && i + 1 < rows.size();
      if (ImGui::IsItemHovered() && onClipLine) {
        dl->AddLine(ImVec2(rowMin.x + 24, rowMin.y + rowH), ImVec2(rowMin.x + rowW, rowMin.y + rowH),
                    IM_COL32(60, 140, 255, 255), 2.f);
        ImGui::SetTooltip(l.clipped ? "Release Clipping Mask" : "Create Clipping Mask");
      }
      // Counts as a hit only within the text width plus 8 pixels. A double click there starts a
      // rename; a double click elsewhere on the row sends doubleClickCommand.
      const bool nameHit = io.MousePos.x >= nmin.x && io.MousePos.x < nmin.x + ImGui::CalcTextSize(l.name.c_str()).x + 8;
      if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
        if (nameHit) {
          lp.renaming = l.id;
          lp.renameText = l.name;
          lp.renameFocus = true;
        } else {
          // The layer is passed as the background when it is the document's background layer.
          commands.push_back(doubleClickCommand(l, d.background && *d.background == l.id));
        }
      } else if (ImGui::IsItemClicked()) {
        // A click on the clip line clips this row's layer to the one below, or releases it.
        if (onClipLine) commands.push_back(clipCommand(l));
        else commands.push_back(selectCommand(rows, i, sel.active, cmdKey, io.KeyShift));
      }
      // An unselected row is selected first. Menu commands then act on all targets when the row is
      // selected, or on this row's layer alone otherwise.
      if (ImGui::BeginPopupContextItem("##rowMenu")) {
        if (!selected) commands.push_back({"layer.select", Json{{"layer", l.id}, {"mode", "replace"}}});
        const std::pair<const char*, const char*> items[] = {
            {"Blending Options\xE2\x80\xA6", "layer.layerStyle.blendingOptions"},
            {"Duplicate Layer", "layer.duplicate"},
            {"Delete Layer", "layer.delete"},
            {"Group from Layers", "layer.groupLayers"},
            {l.clipped ? "Release Clipping Mask" : "Create Clipping Mask",
             l.clipped ? "layer.releaseClippingMask" : "layer.createClippingMask"},
            {"Link Layers", "layer.linkLayers"},
            {"Rasterize Layer", "layer.rasterize.layer"},
            {"Merge Down", "layer.mergeDown"},
            {"Merge Visible", "layer.mergeVisible"},
            {"Flatten Image", "layer.flattenImage"},
        };
        for (const auto& [text, id] : items) {
          if (commandMenuItem(*this, text, id)) {
            Json p = Json::object();
            // Merge Visible, Flatten Image and Blending Options are sent without a layer list.
            if (std::strcmp(id, "layer.mergeVisible") != 0 && std::strcmp(id, "layer.flattenImage") != 0 &&
                std::strcmp(id, "layer.layerStyle.blendingOptions") != 0)
              p["layers"] = selected ? targets : std::vector<doc::LayerId>{l.id};
            commands.push_back({id, p});
          }
        }
        ImGui::Separator();
        // Choosing a swatch sends the colour with its capital first letter, as engineLabel spells
        // it, to the same layers the menu acts on.
        for (const char* c : kLabelColors) {
          ImGui::PushID(c);
          const ImVec2 sp = ImGui::GetCursorScreenPos();
          if (ImGui::Selectable("##swatch", false, 0, ImVec2(16, 16)))
            commands.push_back({"layer.setLabelColor", Json{{"layers", selected ? targets : std::vector<doc::LayerId>{l.id}},
                                                            {"color", engineLabel(c)}}});
          if (std::strcmp(c, "none") == 0)
            ImGui::GetWindowDrawList()->AddLine(ImVec2(sp.x + 2, sp.y + 14), ImVec2(sp.x + 14, sp.y + 2), IM_COL32(200, 60, 60, 255));
          else
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(sp.x + 2, sp.y + 2), ImVec2(sp.x + 14, sp.y + 14), labelSwatch(c));
          if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", c);
          ImGui::PopID();
          ImGui::SameLine(0, 2);
        }
        ImGui::NewLine();
        ImGui::EndPopup();
      }
      if (ImGui::BeginDragDropSource()) {
        // The session id goes with the layer id so that the drop side can tell a reorder within
        // this document from a copy out of another one.
        const LayerDragPayload drag{l.id, od->sessionId};
        ImGui::SetDragDropPayload("TW_LAYER", &drag, sizeof drag);
        ImGui::Text("Move %s", l.name.c_str());
        ImGui::EndDragDropSource();
      }
      // An effect drag outlines the whole row and moves or copies effects onto this layer. Any
      // other drag is handled as layer reordering in the branch below.
      if (ImGui::BeginDragDropTarget() && draggingEffect()) {
        dl->AddRect(rowMin, ImVec2(rowMin.x + rowW, rowMin.y + rowH), IM_COL32(60, 140, 255, 255), 0, 0, 2.f);
        acceptEffects(commands, od->sessionId, l.id, io.KeyAlt);
        ImGui::EndDragDropTarget();
      } else if (ImGui::BeginDragDropTarget()) {
        // "above" draws a line at the row's top and "below" a line at its bottom. "into", for
        // groups, outlines the row.
        const std::string pos = dropPosition(rel, l.isGroup());
        const float ly = pos == "above" ? rowMin.y : rowMin.y + rowH;
        if (pos == "into") dl->AddRect(rowMin, ImVec2(rowMin.x + rowW, rowMin.y + rowH), IM_COL32(60, 140, 255, 255), 0, 0, 2.f);
        else dl->AddLine(ImVec2(rowMin.x, ly), ImVec2(rowMin.x + rowW, ly), IM_COL32(60, 140, 255, 255), 2.f);
        // ImGui's default target rectangle is turned off because the position indicator has just
        // been drawn.
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TW_LAYER", ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
          const doc::LayerId dragged = draggedHere(p, od->sessionId);
          // A dragged id of 0 means the drag came from another document. Those layers are copied
          // here without centring; the layers of this document are moved instead.
          if (dragged == 0) commands.push_back(copyFromOtherDocument(*this, p, od->sessionId, false));
          else if (auto c = moveCommand(sel.selected, dragged, l.id, pos)) commands.push_back(*c);
        }
        ImGui::EndDragDropTarget();
      }
      // The fx badge with its disclosure: click expands the effect list (Alt: every layer's),
      // dragging it carries the whole style to another layer.
      if (fxW > 0) {
        ImGui::SameLine(0, 0);
        const bool pressed = ImGui::InvisibleButton("##fx", ImVec2(fxW, rowH));
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const float cy = (a.y + b.y) * 0.5f;
        const ImU32 ink = ImGui::GetColorU32(l.effects.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
        dl->AddText(ImVec2(a.x + 2, cy - ImGui::GetTextLineHeight() * 0.5f), ink, "fx");
        // The triangle points down when the list is expanded and right when it is collapsed, in
        // the disabled colour when the style is off.
        const float tx = b.x - 9;
        if (l.effects.expanded)
          dl->AddTriangleFilled(ImVec2(tx - 4, cy - 2), ImVec2(tx + 4, cy - 2), ImVec2(tx, cy + 3), ink);
        else
          dl->AddTriangleFilled(ImVec2(tx - 2, cy - 4), ImVec2(tx - 2, cy + 4), ImVec2(tx + 3, cy), ink);
        if (pressed) commands.push_back(effectsExpandCommand(l, io.KeyAlt));
        // The tooltip is suppressed during any drag, so it does not cover the drop indicators.
        if (ImGui::IsItemHovered() && !ImGui::GetDragDropPayload())
          ImGui::SetTooltip(l.effects.expanded ? "Collapse the effects" : "Expand the effects");
        effectDragSource(l, od->sessionId, -1);
        if (ImGui::BeginDragDropTarget()) {
          acceptEffects(commands, od->sessionId, l.id, io.KeyAlt);
          ImGui::EndDragDropTarget();
        }
        shown["effectsBadge"] = {(a.x + b.x) * 0.5f, cy};
        shown["effectsExpanded"] = l.effects.expanded;
      }
      if (lockText)
        dl->AddText(ImVec2(rowMin.x + rowW - 6 - ImGui::CalcTextSize(lockText).x, rowMin.y + rowH * 0.5f - 8),
                    ImGui::GetColorU32(ImGuiCol_TextDisabled), lockText);
    }
    // The effect rows of an expanded list: "Effects" with the style's eye, then each effect.
    if (!l.effects.empty() && l.effects.expanded) {
      Json fxRows = Json::array();
      const float fxH = std::max(20.f, ImGui::GetFrameHeight());
      for (int k = -1; k < static_cast<int>(l.effects.items.size()); ++k) {
        // The 2000 offset keeps the id positive for k = -1, which becomes 1999, and gives each
        // effect row its own id.
        ImGui::PushID(k + 2000);
        const bool whole = k < 0;
        // The Effects row reflects whether the whole style is enabled. An effect row reflects only
        // its own flag.
        const bool on = whole ? l.effects.enabled : l.effects.items[std::size_t(k)].enabled();
        const std::string name =
            whole ? std::string("Effects") : std::string(doc::effectKindDisplayName(l.effects.items[std::size_t(k)].kind));
        const ImVec2 r0 = ImGui::GetCursorScreenPos();
        if (selected) dl->AddRectFilled(r0, ImVec2(r0.x + rowW, r0.y + fxH), ImGui::GetColorU32(ImGuiCol_Header, 0.6f));
        const bool eye = ImGui::InvisibleButton("##fxEye", ImVec2(24, fxH));
        drawEye(dl, ImVec2(r0.x + 12, r0.y + fxH * 0.5f), on);
        const std::optional<std::size_t> index = whole ? std::nullopt : std::optional<std::size_t>(std::size_t(k));
        if (eye) commands.push_back(effectEyeCommand(l, index));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(on ? "Hide effect" : "Show effect");
        // The "Effects" row is indented 20 pixels past the depth indent and single effects 34, so
        // effects sit under it.
        ImGui::SameLine(0, 2 + float(rows[i].depth) * 14.f + (whole ? 20.f : 34.f));
        // An effect is dimmed when it is off itself, or when the whole style is off.
        const bool dim = !on || (!whole && !l.effects.enabled);
        if (dim) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.f, 0.5f));
        const std::string label = name + "##fxRow";
        ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick, ImVec2(0, fxH));
        ImGui::PopStyleVar();
        if (dim) ImGui::PopStyleColor();
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        // Double-clicking "Effects" opens Blending Options for this layer. Double-clicking an
        // effect opens the dialog at that effect's index.
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0))
          commands.push_back(whole ? PanelCommand{"layer.layerStyle.blendingOptions", Json{{"layer", l.id}}}
                                   : effectDoubleClickCommand(l, *index));
        // Each effect row drags its own index; the Effects row drags -1, the whole style.
        effectDragSource(l, od->sessionId, k);
        if (ImGui::BeginDragDropTarget()) {
          acceptEffects(commands, od->sessionId, l.id, io.KeyAlt);
          ImGui::EndDragDropTarget();
        }
        Json row{{"name", name}, {"visible", on},
                 {"eye", {r0.x + 12, r0.y + fxH * 0.5f}},
                 {"center", {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}}};
        // The Effects row reports a null index; effect rows report their position in the list.
        row["index"] = whole ? Json() : Json(*index);
        fxRows.push_back(std::move(row));
        ImGui::PopID();
      }
      shown["effectRows"] = std::move(fxRows);
    }
    ImGui::PopID();
    x.shownRows.push_back(std::move(shown));
  }
  // Empty space below the rows deselects.
  const ImVec2 rest = ImGui::GetContentRegionAvail();
  if (rest.y > 4) {
    ImGui::InvisibleButton("##below", ImVec2(std::max(1.f, rest.x), rest.y));
    if (ImGui::IsItemClicked()) commands.push_back({"select.deselectLayers", Json::object()});
  }
  ImGui::EndChild();

  // Footer, in the documented order.
  ImGui::Separator();
  // Using the tip as the id suffix keeps the ids of buttons that share an icon distinct.
  auto footer = [&](const char* label, const char* tip) {
    ImGui::SameLine();
    const bool clicked = ImGui::Button((std::string(label) + "##" + tip).c_str(), ImVec2(30, 0));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    return clicked;
  };
  // Right-aligns seven 30-pixel buttons together with their spacing. The Dummy gives the first
  // footer button's SameLine a previous item to follow.
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 7 * (30 + ImGui::GetStyle().ItemSpacing.x) - 4);
  ImGui::Dummy(ImVec2(0, 0));
  if (footer(icon::Link, "Link layers")) commands.push_back({"layer.linkLayers", Json{{"layers", targets}}});
  // The style entries send empty params. runPanelCommands gives layerStyleCommand the first chance
  // at them.
  if (footer(icon::Style, "Add a layer style")) ImGui::OpenPopup("##styleMenu");
  if (ImGui::BeginPopup("##styleMenu")) {
    const std::pair<const char*, const char*> styles[] = {
        {"Blending Options\xE2\x80\xA6", "layer.layerStyle.blendingOptions"},
        {"Drop Shadow\xE2\x80\xA6", "layer.layerStyle.dropShadow"},
        {"Inner Shadow\xE2\x80\xA6", "layer.layerStyle.innerShadow"},
        {"Outer Glow\xE2\x80\xA6", "layer.layerStyle.outerGlow"},
        {"Inner Glow\xE2\x80\xA6", "layer.layerStyle.innerGlow"},
        {"Bevel & Emboss\xE2\x80\xA6", "layer.layerStyle.bevelEmboss"},
        {"Satin\xE2\x80\xA6", "layer.layerStyle.satin"},
        {"Color Overlay\xE2\x80\xA6", "layer.layerStyle.colorOverlay"},
        {"Gradient Overlay\xE2\x80\xA6", "layer.layerStyle.gradientOverlay"},
        {"Pattern Overlay\xE2\x80\xA6", "layer.layerStyle.patternOverlay"},
        {"Stroke\xE2\x80\xA6", "layer.layerStyle.stroke"}};
    for (const auto& [text, id] : styles)
      if (commandMenuItem(*this, text, id)) commands.push_back({id, Json::object()});
    ImGui::EndPopup();
  }
  // The mask button needs an active layer. Whether there is a selection, and whether Alt is held,
  // go to addMaskCommand.
  if (footer(icon::Mask, "Add a mask  (from the selection; Alt inverts)") && activeLayer)
    commands.push_back(addMaskCommand(*activeLayer, hasSelection, io.KeyAlt));
  if (footer(icon::Adjust, "Create new fill or adjustment layer")) ImGui::OpenPopup("##adjMenu");
  if (ImGui::BeginPopup("##adjMenu")) {
    // A single separator goes before the first adjustment entry. This works because
    // newFillOrAdjustmentEntries lists every fill first.
    bool fills = true;
    for (const auto& [text, id] : newFillOrAdjustmentEntries()) {
      if (fills && id.rfind("layer.newAdjustmentLayer.", 0) == 0) {
        fills = false;
        ImGui::Separator();
      }
      // The "__properties" marker never reaches the engine. runPanelCommands strips it and opens
      // Properties on the new layer.
      if (commandMenuItem(*this, text.c_str(), id)) commands.push_back({id, Json{{"__properties", true}}});
    }
    ImGui::EndPopup();
  }
  if (footer(icon::Folder, "Create a new group")) commands.push_back({"layer.new.group", Json::object()});
  // This target belongs to the group button, the last item submitted. Layers dragged onto it are
  // grouped, but only drags from this document are accepted.
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TW_LAYER")) {
      const doc::LayerId dragged = draggedHere(p, od->sessionId);
      if (dragged != 0) commands.push_back({"layer.groupLayers", Json{{"layers", contains(sel.selected, dragged) ? sel.selected : std::vector<doc::LayerId>{dragged}}}});
    }
    ImGui::EndDragDropTarget();
  }
  if (footer(icon::NewLayer, "Create a new layer")) commands.push_back({"layer.new.layer", Json::object()});
  // Layers dropped on the new-layer button are duplicated, either the selection or the one dragged
  // layer.
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TW_LAYER")) {
      const doc::LayerId dragged = draggedHere(p, od->sessionId);
      if (dragged != 0) commands.push_back({"layer.duplicate", Json{{"layers", contains(sel.selected, dragged) ? sel.selected : std::vector<doc::LayerId>{dragged}}}});
    }
    ImGui::EndDragDropTarget();
  }
  if (footer(icon::Delete, "Delete layer")) commands.push_back({"layer.delete", Json{{"__trash", true}}});
  // The Delete button accepts either payload type. An effect drag removes that effect or the whole
  // style; a layer drag deletes the layers.
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TW_EFFECT"))
      if (auto fx = effectDraggedHere(p, od->sessionId)) commands.push_back(deleteEffectCommand(fx->layer, effectIndex(*fx)));
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TW_LAYER")) {
      const doc::LayerId dragged = draggedHere(p, od->sessionId);
      if (dragged != 0) commands.push_back({"layer.delete", Json{{"__trash", true}, {"layers", contains(sel.selected, dragged) ? sel.selected : std::vector<doc::LayerId>{dragged}}}});
    }
    ImGui::EndDragDropTarget();
  }

  // Layers Panel Options.
  if (x.optionsOpen) {
    ImGui::OpenPopup("Layers Panel Options");
    x.optionsOpen = false;
  }
  if (ImGui::BeginPopupModal("Layers Panel Options", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    auto& p = s_.engine->preferences();
    // A missing or non-boolean preference is shown as unchecked. The result of set is discarded.
    auto boolPref = [&](const char* path, const char* label) {
      bool v = false;
      if (auto cur = p.get(path); cur && cur->is_boolean()) v = cur->get<bool>();
      if (ImGui::Checkbox(label, &v)) (void)p.set(path, v);
    };
    ImGui::TextUnformatted("Thumbnail Size");
    // The radio state compares against the options read at the top of the frame, so a change shows
    // from the next frame on.
    for (const char* size : {"none", "small", "medium", "large"}) {
      ImGui::SameLine();
      if (ImGui::RadioButton(size, opt.thumbnailSize == size))
        (void)p.set("interface.layersPanelOptions.thumbnailSize", size);
    }
    boolPref("interface.layersPanelOptions.showFilters", "Show Filters");
    boolPref("interface.layersPanelOptions.useDefaultMasksOnFillLayers", "Use Default Masks on Fill Layers");
    boolPref("interface.layersPanelOptions.expandNewEffects", "Expand New Effects");
    boolPref("interface.layersPanelOptions.addCopyToCopiedLayersAndGroups", "Add \"copy\" to Copied Layers and Groups");
    boolPref("interface.layersPanelOptions.previewOnCanvasWhenReorderingLayers", "Preview on Canvas When Reordering Layers");
    boolPref("interface.layersPanelOptions.showLayerMaskBadges", "Show Layer Mask Badges");
    ImGui::Separator();
    boolPref("interface.clipThumbnailsToLayerBounds", "Clip Thumbnails to Layer Bounds");
    // The OK button or Escape closes the dialog. Preferences are written as soon as each control
    // changes, so there is nothing further to apply.
    if (ImGui::Button("OK", ImVec2(100, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))
      ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  // All gestures of the frame run here in the order they were queued.
  runPanelCommands(commands);
}

// For each command in turn: an unavailable id only sets the status. Otherwise the "__properties"
// marker is stripped, layerStyleCommand may handle the command, and anything else goes to invoke.
void App::runPanelCommands(std::vector<std::pair<std::string, Json>>& commands) {
  for (auto& [id, params] : commands) {
    // A gesture whose command does not exist yet (a double click asking for Blending Options)
    // says so instead of sending it.
    if (auto why = unavailableReason(id)) {
      setStatus(*why);
      continue;
    }
    // New fill and adjustment layers bring their settings forward in Properties.
    const bool properties = params.is_object() && params.contains("__properties");
    if (properties) params.erase("__properties");
    // Blending Options and the effects open the Layer Style dialog, as from the menu.
    if (auto styled = layerStyleCommand(*this, id, params, true)) {
      reportResult(id, *styled);
      continue;
    }
    const engine::CommandResult r = invoke(id, params);
    reportResult(id, r);
    // Properties opens only when the command succeeded, carried the marker, and returned an
    // unsigned "layer" id.
    if (r && properties && r->contains("layer") && (*r)["layer"].is_number_unsigned())
      openProperties(*this, (*r)["layer"].get<std::uint64_t>());
  }
}

}  // namespace tintwerk::shell

namespace tintwerk::shell {

// Must be called right after a tab item, since it uses the last item's rectangle. The rectangle is
// recorded on every call, for the inspector, before any drop is checked.
void acceptLayersOnDocumentTab(App& app, std::uint64_t session) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  layersPanelExtra(app).tabs[std::to_string(session)] = {a.x, a.y, b.x, b.y};
  if (!ImGui::BeginDragDropTarget()) return;
  if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TW_LAYER")) {
    const LayerDragPayload d = payloadOf(p);
    // A document of 0, which comes from a payload of the wrong size, and drops onto the layers'
    // own tab are both ignored. A valid drop is deferred to the next drawLayersPanel, which runs
    // it and reports a failure on the status line.
    if (d.document != 0 && d.document != session)
      layersPanelExtra(app).pendingDrop = copyFromOtherDocument(app, p, session, true);
  }
  ImGui::EndDragDropTarget();
}


}  // namespace tintwerk::shell

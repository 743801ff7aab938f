// The Layer Style dialog. It edits a copy of the layer's effects and blending options; every
// change is previewed by running `layer.layerStyle.replace` on a private copy of the document,
// and OK runs that command once on the real one.

#include <imgui.h>

#include <algorithm>
#include <map>
#include <memory>

#include "tintwerk/doc/effects.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/adjustments.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/layer_style.hpp"

namespace tintwerk::shell {

// Runs the Layer Style modal. openLayerStyleDialog copies the target layer's effects, blend
// settings and the document's global light into the per-app LayerStyleUi, starts a
// `layer.layerStyle.replace` run, and refuses to open if the first preview fails. Each frame
// drawLayerStyleDialog draws the page list and the current page; the control helpers edit the
// copy, record each control's rectangle and report whether anything changed. A change sets
// `dirty`, which leads to at most one preview update per frame, or shows the original when Preview
// is off. OK or Enter commits the same parameters, Cancel or Escape cancels the run, and
// layerStyleInspect reports the open dialog's state.
struct LayerStyleBlending {
  color::BlendMode blend = color::BlendMode::Normal;
  float opacity = 1, fill = 1;
  doc::AdvancedBlending advanced;
};

// Interface state of the dialog, one per editor (AppState::layerStyleUi).
struct LayerStyleUi {
  // `open` is the dialog's logical state, and `justOpened` asks the next draw to call
  // ImGui::OpenPopup exactly once, since the popup can only be opened from inside a frame.
  bool open = false, justOpened = false;
  // Id of the layer being edited; it is sent as the `layer` parameter of every preview and of the
  // commit.
  std::uint64_t layer = 0;
  // Only a group may pick the PassThrough blend mode on the Blending Options page.
  bool isGroup = false;
  // Working copy of the layer's effects; the page list and Delete add and erase items here, never
  // on the document.
  doc::Effects fx;
  LayerStyleBlending blending;
  // The document's global light as the dialog shows it; OK stores it when it changed.
  doc::GlobalLight light, docLight;
  int page = -1;  // -1: blending options; otherwise an index into fx.items
  // `dirty` is set by any control that changed the copy and cleared once the preview has been
  // updated or switched to the original.
  bool preview = true, dirty = false;
  // Last preview refusal, shown in red above the buttons; it is cleared when a later preview
  // succeeds.
  std::string error;
  // Preview run of the replace command; every exit path must end it with either cancel or commit.
  AdjustmentPreview run;
  // Screen rectangle of one control, plus the frame it was drawn in, so that layerStyleInspect can
  // drop controls that are no longer drawn.
  struct ControlRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int frame = 0;
  };
  // Keyed by stable control names such as "style.opacity" or "style.dropShadow.size", so the same
  // control keeps its key across frames.
  std::map<std::string, ControlRect> rects;
  // Must be called right after the ImGui item it names, because it reads the rectangle of the last
  // submitted item.
  void record(const std::string& name) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    rects[name] = ControlRect{a.x, a.y, b.x, b.y, ImGui::GetFrameCount()};
  }
};

// Named rather than anonymous: the shell compiles in unity batches, where anonymous namespaces
// of several files meet.
namespace layer_style_dialog {

using doc::EffectItem;
using doc::EffectKind;
using StyleUi = LayerStyleUi;
using StyleBlending = LayerStyleBlending;

// Every command this dialog opens starts with this prefix; the rest names an effect kind or
// "blendingOptions".
constexpr const char* kStylePrefix = "layer.layerStyle.";
// Returned when a style command arrives while this dialog is already open.
constexpr const char* kStyleModal = "command is unavailable while a modal dialog is open";

// Creates the shared dialog state on first use, so every caller sees the same instance for the
// lifetime of the app state.
StyleUi& styleUi(const App& app) {
  auto& slot = app.state().layerStyleUi;
  if (!slot) slot = std::make_shared<StyleUi>();
  return *slot;
}

// Wraps a message as a failed command error, so refusals look like ordinary command failures to
// the caller.
engine::CommandResult styleRefused(std::string msg) { return unexpected(engine::CommandError::failed(std::move(msg))); }

// Encodes the knockout enum as its lowercase word, and the blend mode by its camel-case name.
Json blendingJson(const StyleBlending& b) {
  const auto& a = b.advanced;
  return Json{{"blend", std::string(color::blendModeCamelName(b.blend))},
              {"opacity", b.opacity},
              {"fillOpacity", b.fill},
              {"knockout", a.knockout == doc::Knockout::None ? "none" : a.knockout == doc::Knockout::Shallow ? "shallow" : "deep"},
              {"blendInterior", a.blendInterior},
              {"blendClipped", a.blendClipped},
              {"transparencyShapes", a.transparencyShapes},
              {"layerMaskHidesEffects", a.layerMaskHidesEffects},
              {"vectorMaskHidesEffects", a.vectorMaskHidesEffects}};
}

// The parameters of `layer.layerStyle.replace` for what the dialog shows.
Json styleParams(const StyleUi& ui) {
  Json items = Json::array();
  for (const auto& it : ui.fx.items) {
    const std::string name(doc::effectKindName(it.kind));
    // The JSON of an item is an object keyed by its kind name; indexing with `name` keeps only the
    // effect's own settings under "fx".
    items.push_back(Json{{"kind", name}, {"fx", doc::effectItemToJson(it)[name]}});
  }
  Json p{{"layer", ui.layer}, {"effects", items}, {"enabled", ui.fx.enabled}, {"blending", blendingJson(ui.blending)}};
  // The global light is sent only when the dialog moved it. That way, a style that only changes
  // effects leaves the document's light alone.
  if (!(ui.light == ui.docLight)) p["globalLight"] = Json{{"angle", ui.light.angle}, {"altitude", ui.light.altitude}};
  return p;
}

// Must run between BeginPopupModal and EndPopup, since it closes the current popup.
void closeStyle(StyleUi& ui) {
  ui.open = false;
  ImGui::CloseCurrentPopup();
}

// --- controls ----------------------------------------------------------------------------------

bool percent(StyleUi& ui, const char* label, const std::string& name, float& v) {
  // The model stores 0..1, and the slider shows a percentage: for example, 0.25 shows as 25, and
  // dragging to 40 stores 0.4.
  float p = v * 100.f;
  // Record runs even when nothing changed, so every drawn control has a current rectangle.
  const bool changed = ImGui::SliderFloat(label, &p, 0.f, 100.f, "%.0f %%");
  ui.record(name);
  // Typed input can exceed the slider's range, so the value is clamped back into 0..1.
  if (changed) v = std::clamp(p / 100.f, 0.f, 1.f);
  return changed;
}

bool pixels(StyleUi& ui, const char* label, const std::string& name, float& v, float lo, float hi) {
  const bool changed = ImGui::SliderFloat(label, &v, lo, hi, "%.0f px");
  ui.record(name);
  if (changed) v = std::clamp(v, lo, hi);
  return changed;
}

bool degrees(StyleUi& ui, const char* label, const std::string& name, float& v, float lo = -180.f, float hi = 180.f) {
  // The format string's trailing bytes are the UTF-8 degree sign.
  const bool changed = ImGui::SliderFloat(label, &v, lo, hi, "%.0f\xC2\xB0");
  ui.record(name);
  return changed;
}

bool colour(StyleUi& ui, const char* label, const std::string& name, doc::RgbColor& c) {
  // The colour widget works on a float array, so the channels are copied out and written back only
  // on change.
  float v[3] = {c.r, c.g, c.b};
  const bool changed = ImGui::ColorEdit3(label, v, ImGuiColorEditFlags_NoInputs);
  ui.record(name);
  if (changed) c = {v[0], v[1], v[2]};
  return changed;
}

bool check(StyleUi& ui, const char* label, const std::string& name, bool& v) {
  const bool changed = ImGui::Checkbox(label, &v);
  ui.record(name);
  return changed;
}

// Maps an enum onto a combo by its integer value, so `names` must list the labels in the enum's
// declaration order.
template <class E>
bool choice(StyleUi& ui, const char* label, const std::string& name, E& v, std::initializer_list<const char*> names) {
  int i = static_cast<int>(v);
  std::vector<const char*> list(names);
  const bool changed = ImGui::Combo(label, &i, list.data(), static_cast<int>(list.size()));
  ui.record(name);
  if (changed) v = static_cast<E>(i);
  return changed;
}

// Lists every mode by id and skips PassThrough unless `groups` is set.
bool blendMode(StyleUi& ui, const char* label, const std::string& name, color::BlendMode& m, bool groups = false) {
  bool changed = false;
  const std::string cur(color::blendModeDisplayName(m));
  if (ImGui::BeginCombo(label, cur.c_str())) {
    for (int id = 0; id < color::kBlendModeCount; ++id) {
      const auto mode = *color::blendModeFromId(id);
      if (mode == color::BlendMode::PassThrough && !groups) continue;
      const std::string text(color::blendModeDisplayName(mode));
      if (ImGui::Selectable(text.c_str(), mode == m)) {
        m = mode;
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  ui.record(name);
  return changed;
}

// Blend mode and opacity shared by most effects; the keys become `scope`.blend and
// `scope`.opacity.
bool common(StyleUi& ui, const std::string& scope, doc::FxCommon& c) {
  bool changed = blendMode(ui, "Blend Mode", scope + ".blend", c.blend);
  changed |= percent(ui, "Opacity", scope + ".opacity", c.opacity);
  return changed;
}

// Angle (and for bevels altitude) with the global light: while the effect follows it, the
// controls move the document's light, and with it every effect that follows it.
bool lightAngle(StyleUi& ui, const std::string& scope, float& angle, bool& global, float* altitude = nullptr) {
  bool changed = false;
  // In global mode the sliders edit ui.light and leave the effect's own angle untouched, so every
  // following effect sees the new light in the next preview.
  if (global) {
    float a = static_cast<float>(ui.light.angle);
    if (degrees(ui, "Angle", scope + ".angle", a)) ui.light.angle = a, changed = true;
    if (altitude) {
      float h = static_cast<float>(ui.light.altitude);
      // Altitude is clamped to 0..90 degrees; for example, a typed 120 is stored as 90.
      if (degrees(ui, "Altitude", scope + ".altitude", h, 0.f, 90.f)) ui.light.altitude = std::clamp(h, 0.f, 90.f), changed = true;
    }
  } else {
    changed |= degrees(ui, "Angle", scope + ".angle", angle);
    if (altitude) changed |= degrees(ui, "Altitude", scope + ".altitude", *altitude, 0.f, 90.f);
  }
  changed |= check(ui, "Use Global Light", scope + ".useGlobalLight", global);
  return changed;
}

// Only a solid colour fill can be edited; gradient and pattern fills are shown as text and
// returned unchanged.
bool paintColour(StyleUi& ui, const std::string& scope, doc::FxPaint& p) {
  if (p.kind != doc::FxPaint::Kind::Color) {
    ImGui::TextDisabled("Fill: %s (kept as it is)", p.kind == doc::FxPaint::Kind::Gradient ? "gradient" : "pattern");
    return false;
  }
  return colour(ui, "Color", scope + ".color", p.color);
}

bool effectControls(StyleUi& ui, EffectItem& it) {
  // Control keys are "style." plus the kind key, so every effect of one kind shares the same
  // control names.
  const std::string scope = "style." + std::string(doc::effectKindKey(it.kind));
  bool changed = false;
  switch (it.kind) {
    case EffectKind::DropShadow:
    case EffectKind::InnerShadow: {
      auto& s = std::get<doc::Shadow>(it.fx);
      const bool drop = it.kind == EffectKind::DropShadow;
      changed |= common(ui, scope, s.common);
      changed |= colour(ui, "Color", scope + ".color", s.color);
      changed |= lightAngle(ui, scope, s.angle, s.use_global_light);
      changed |= pixels(ui, "Distance", scope + ".distance", s.distance, 0, 1000);
      // The same field is labelled Spread for drop shadows and Choke for inner shadows, with the
      // record key following the label.
      changed |= percent(ui, drop ? "Spread" : "Choke", scope + (drop ? ".spread" : ".choke"), s.spread);
      changed |= pixels(ui, "Size", scope + ".size", s.size, 0, doc::fxlimits::kMaxSize);
      changed |= percent(ui, "Noise", scope + ".noise", s.noise);
      if (drop) changed |= check(ui, "Layer Knocks Out Drop Shadow", scope + ".knocksOut", s.knocks_out);
      break;
    }
    case EffectKind::OuterGlow:
    case EffectKind::InnerGlow: {
      auto& g = std::get<doc::Glow>(it.fx);
      const bool outer = it.kind == EffectKind::OuterGlow;
      changed |= common(ui, scope, g.common);
      changed |= percent(ui, "Noise", scope + ".noise", g.noise);
      changed |= paintColour(ui, scope, g.paint);
      changed |= choice(ui, "Technique", scope + ".technique", g.technique, {"Softer", "Precise"});
      // Only inner glows have a Source choice.
      if (!outer) changed |= choice(ui, "Source", scope + ".source", g.source, {"Center", "Edge"});
      changed |= percent(ui, outer ? "Spread" : "Choke", scope + (outer ? ".spread" : ".choke"), g.spread);
      changed |= pixels(ui, "Size", scope + ".size", g.size, 0, doc::fxlimits::kMaxSize);
      float range = g.range;
      // Range is kept at 0.01 or above; for example, dragging to 0 % stores 0.01.
      if (percent(ui, "Range", scope + ".range", range)) g.range = std::max(range, 0.01f), changed = true;
      changed |= percent(ui, "Jitter", scope + ".jitter", g.jitter);
      break;
    }
    case EffectKind::Stroke: {
      auto& s = std::get<doc::StrokeFx>(it.fx);
      changed |= pixels(ui, "Size", scope + ".size", s.size, doc::fxlimits::kMinStroke, doc::fxlimits::kMaxStroke);
      changed |= choice(ui, "Position", scope + ".position", s.position, {"Outside", "Inside", "Center"});
      changed |= common(ui, scope, s.common);
      changed |= check(ui, "Overprint", scope + ".overprint", s.overprint);
      changed |= paintColour(ui, scope, s.paint);
      break;
    }
    case EffectKind::ColorOverlay: {
      auto& o = std::get<doc::ColorOverlay>(it.fx);
      changed |= common(ui, scope, o.common);
      changed |= colour(ui, "Color", scope + ".color", o.color);
      break;
    }
    case EffectKind::GradientOverlay: {
      auto& o = std::get<doc::GradientOverlay>(it.fx);
      auto& g = o.gradient;
      changed |= common(ui, scope, o.common);
      // A gradient with fewer than two stops is replaced by a black-to-white pair, so the From and
      // To pickers always have distinct front and back stops to edit.
      if (g.stops.size() < 2) g.stops = {{0, 0.5f, {0, 0, 0}}, {1, 0.5f, {1, 1, 1}}};
      changed |= colour(ui, "From", scope + ".from", g.stops.front().color);
      ImGui::SameLine();
      changed |= colour(ui, "To", scope + ".to", g.stops.back().color);
      changed |= check(ui, "Reverse", scope + ".reverse", g.reverse);
      changed |= choice(ui, "Style", scope + ".style", g.style, {"Linear", "Radial", "Angle", "Reflected", "Diamond"});
      changed |= check(ui, "Align with Layer", scope + ".align", g.align);
      changed |= degrees(ui, "Angle", scope + ".angle", g.angle);
      // Scale has no clamping helper, so it is recorded by hand.
      changed |= ImGui::SliderFloat("Scale", &g.scale, 10.f, 150.f, "%.0f %%");
      ui.record(scope + ".scale");
      changed |= choice(ui, "Method", scope + ".method", g.method, {"Classic", "Perceptual", "Linear", "Smooth", "Stripes"});
      break;
    }
    case EffectKind::PatternOverlay: {
      auto& o = std::get<doc::PatternOverlay>(it.fx);
      changed |= common(ui, scope, o.common);
      // Shows the pattern's name, falling back to its id, then to "(none)".
      ImGui::Text("Pattern: %s", o.name.empty() ? (o.id.empty() ? "(none)" : o.id.c_str()) : o.name.c_str());
      changed |= degrees(ui, "Angle", scope + ".angle", o.angle);
      changed |= ImGui::SliderFloat("Scale", &o.scale, doc::fxlimits::kMinScale, doc::fxlimits::kMaxScale, "%.0f %%");
      ui.record(scope + ".scale");
      changed |= check(ui, "Link with Layer", scope + ".link", o.link);
      break;
    }
    case EffectKind::Satin: {
      auto& s = std::get<doc::Satin>(it.fx);
      changed |= common(ui, scope, s.common);
      changed |= colour(ui, "Color", scope + ".color", s.color);
      changed |= degrees(ui, "Angle", scope + ".angle", s.angle);
      changed |= pixels(ui, "Distance", scope + ".distance", s.distance, 0, 250);
      changed |= pixels(ui, "Size", scope + ".size", s.size, 0, doc::fxlimits::kMaxSize);
      changed |= check(ui, "Invert", scope + ".invert", s.invert);
      break;
    }
    case EffectKind::BevelEmboss: {
      auto& b = std::get<doc::Bevel>(it.fx);
      changed |= choice(ui, "Style", scope + ".style", b.style,
                        {"Outer Bevel", "Inner Bevel", "Emboss", "Pillow Emboss", "Stroke Emboss"});
      changed |= choice(ui, "Technique", scope + ".technique", b.technique, {"Smooth", "Chisel Hard", "Chisel Soft"});
      // Depth is stored as a fraction and shown as a percentage; for example, 300 % stores 3.0,
      // clamped to the model's depth limits.
      float depth = b.depth * 100.f;
      if (ImGui::SliderFloat("Depth", &depth, 1.f, 1000.f, "%.0f %%")) {
        b.depth = std::clamp(depth / 100.f, doc::fxlimits::kMinDepth, doc::fxlimits::kMaxDepth);
        changed = true;
      }
      ui.record(scope + ".depth");
      // The combo index is 0 for Up and 1 for Down, the reverse of the boolean.
      int up = b.up ? 0 : 1;
      if (ImGui::Combo("Direction", &up, "Up\0Down\0")) b.up = up == 0, changed = true;
      ui.record(scope + ".direction");
      changed |= pixels(ui, "Size", scope + ".size", b.size, 0, doc::fxlimits::kMaxSize);
      changed |= pixels(ui, "Soften", scope + ".soften", b.soften, 0, doc::fxlimits::kMaxSoften);
      changed |= lightAngle(ui, scope, b.angle, b.use_global_light, &b.altitude);
      ImGui::Separator();
      ImGui::TextUnformatted("Highlight");
      // Highlight and Shadow reuse the labels "Blend Mode", "Opacity" and "Color", so each group
      // gets its own ImGui id scope to keep the widget ids apart.
      ImGui::PushID("highlight");
      changed |= common(ui, scope + ".highlight", b.highlight);
      changed |= colour(ui, "Color", scope + ".highlightColor", b.highlight_color);
      ImGui::PopID();
      ImGui::Separator();
      ImGui::TextUnformatted("Shadow");
      ImGui::PushID("shadow");
      changed |= common(ui, scope + ".shadow", b.shadow);
      changed |= colour(ui, "Color", scope + ".shadowColor", b.shadow_color);
      ImGui::PopID();
      // Turning Contour on installs a default contour, and turning it off removes it; its shape
      // has no controls here.
      bool contour = b.contour.has_value();
      if (check(ui, "Contour", scope + ".contour", contour)) {
        if (contour) b.contour = doc::BevelContour{};
        else b.contour.reset();
        changed = true;
      }
      // The bevel texture is shown but not editable.
      if (b.texture) ImGui::TextDisabled("Texture: %s (kept as it is)", b.texture->name.c_str());
      break;
    }
  }
  return changed;
}

bool blendingControls(StyleUi& ui) {
  auto& b = ui.blending;
  // PassThrough is offered only when the layer is a group.
  bool changed = blendMode(ui, "Blend Mode", "style.blend", b.blend, ui.isGroup);
  changed |= percent(ui, "Opacity", "style.opacity", b.opacity);
  ImGui::Separator();
      ImGui::TextUnformatted("Advanced Blending");
  changed |= percent(ui, "Fill Opacity", "style.fillOpacity", b.fill);
  changed |= choice(ui, "Knockout", "style.knockout", b.advanced.knockout, {"None", "Shallow", "Deep"});
  changed |= check(ui, "Blend Interior Effects as Group", "style.blendInterior", b.advanced.blendInterior);
  changed |= check(ui, "Blend Clipped Layers as Group", "style.blendClipped", b.advanced.blendClipped);
  changed |= check(ui, "Transparency Shapes Layer", "style.transparencyShapes", b.advanced.transparencyShapes);
  changed |= check(ui, "Layer Mask Hides Effects", "style.layerMaskHidesEffects", b.advanced.layerMaskHidesEffects);
  changed |= check(ui, "Vector Mask Hides Effects", "style.vectorMaskHidesEffects", b.advanced.vectorMaskHidesEffects);
  return changed;
}

// The list on the left: the blending options, then each kind with its effects (a kind the
// layer lacks is one row that adds it). True when the list changed the style.
bool pageList(StyleUi& ui) {
  bool changed = false;
  if (ImGui::Selectable("Blending Options", ui.page < 0)) ui.page = -1;
  ui.record("style.page.blendingOptions");
  ImGui::Separator();
  for (int k = 0; k < doc::kEffectKindCount; ++k) {
    const auto kind = static_cast<EffectKind>(k);
    const std::string key(doc::effectKindKey(kind)), label(doc::effectKindDisplayName(kind));
    bool any = false;
    for (std::size_t i = 0; i < ui.fx.items.size(); ++i) {
      EffectItem& it = ui.fx.items[i];
      if (it.kind != kind) continue;
      const std::string row = key + (any ? "." + std::to_string(i) : std::string());
      any = true;
      // The item index separates rows that share a label.
      ImGui::PushID(static_cast<int>(i));
      bool on = it.enabled();
      // Toggling the checkbox enables or disables the effect without selecting its page.
      if (ImGui::Checkbox("##on", &on)) it.setEnabled(on), changed = true;
      ui.record("style.check." + row);
      ImGui::SameLine();
      if (ImGui::Selectable(label.c_str(), ui.page == static_cast<int>(i))) ui.page = static_cast<int>(i);
      ui.record("style.page." + row);
      ImGui::PopID();
    }
    // Kinds the layer lacks fall through to a single placeholder row.
    if (any) continue;
    // Offsetting by 1000 keeps placeholder ids apart from item-index ids, as long as there are
    // fewer than 1000 items.
    ImGui::PushID(k + 1000);
    bool on = false;
    const bool add = ImGui::Checkbox("##on", &on);
    ui.record("style.check." + key);
    ImGui::SameLine();
    const bool pick = ImGui::Selectable(label.c_str(), false);
    ui.record("style.page." + key);
    ImGui::PopID();
    // Ticking or clicking a missing kind appends a default effect of that kind and opens its page.
    if (add || pick) {
      ui.fx.items.push_back(EffectItem::make(kind));
      ui.page = static_cast<int>(ui.fx.items.size()) - 1;
      changed = true;
    }
  }
  return changed;
}

}  // namespace layer_style_dialog

namespace lsd = layer_style_dialog;

// Returns nullopt when `id` is not a layer style command, so the caller can try other handlers;
// otherwise it returns a result or a refusal. For example, "layer.layerStyle.blendingOptions"
// gives the key "blendingOptions", no kind, and the dialog opens on page -1.
std::optional<engine::CommandResult> openLayerStyleDialog(App& app, const std::string& id,
                                                          std::optional<std::uint64_t> layer,
                                                          std::optional<std::size_t> index) {
  if (id.compare(0, std::string(lsd::kStylePrefix).size(), lsd::kStylePrefix) != 0) return std::nullopt;
  const std::string key = id.substr(std::string(lsd::kStylePrefix).size());
  const auto kind = doc::effectKindFromKey(key);
  if (!kind && key != "blendingOptions") return std::nullopt;
  lsd::StyleUi& ui = lsd::styleUi(app);
  // A second open while the dialog is up is refused rather than resetting the edit in progress.
  if (ui.open) return lsd::styleRefused(lsd::kStyleModal);
  engine::Engine& e = *app.state().engine;
  const engine::OpenDocument* od = e.active();
  if (!od) return engine::CommandResult(unexpected(engine::CommandError::noDocument()));
  // Without an explicit layer, the document's active layer is used.
  if (!layer) layer = od->selection.active;
  if (!layer) return lsd::styleRefused("no active layer");
  const doc::Layer* l = doc::findLayer(od->doc(), *layer);
  if (!l) return engine::CommandResult(unexpected(engine::CommandError::noSuchLayer(*layer)));
  ui.layer = *layer;
  ui.isGroup = l->isGroup();
  // From here on, the dialog edits copies; the document is changed only through the preview run
  // and the commit.
  ui.fx = l->effects;
  ui.blending = lsd::StyleBlending{l->blend, l->opacity, l->fill_opacity, l->advanced};
  ui.light = ui.docLight = od->doc().global_light;
  ui.page = -1;
  // An explicit index must point at an effect of the requested kind, or the open is refused.
  if (kind && index) {
    if (*index >= ui.fx.items.size() || ui.fx.items[*index].kind != *kind)
      return lsd::styleRefused("`index` must be the index of a " + std::string(doc::effectKindDisplayName(*kind)) + " effect");
    ui.page = static_cast<int>(*index);
  } else if (kind) {
    // Without an index, the first effect of the kind is opened; if there is none, a default one is
    // appended to the copy, so opening a kind the layer lacks adds it.
    for (std::size_t i = 0; i < ui.fx.items.size() && ui.page < 0; ++i)
      if (ui.fx.items[i].kind == *kind) ui.page = static_cast<int>(i);
    if (ui.page < 0) {
      ui.fx.items.push_back(lsd::EffectItem::make(*kind));
      ui.page = static_cast<int>(ui.fx.items.size()) - 1;
    }
  }
  // The run must begin before any update; if beginning fails, nothing is opened.
  if (auto st = ui.run.beginCommand(e, "layer.layerStyle.replace", "layerStyle"); !st) return lsd::styleRefused(st.error());
  // The first preview finds what the command would refuse (a Background layer ...).
  if (auto st = ui.run.update(lsd::styleParams(ui)); !st) {
    // A failed first preview cancels the run, so a refused open leaves no preview behind.
    ui.run.cancel();
    return lsd::styleRefused(st.error());
  }
  ui.open = ui.justOpened = true;
  ui.preview = true;
  ui.dirty = false;
  ui.error.clear();
  ui.rects.clear();
  // Reports the opened dialog, its layer and the requested page key.
  return engine::CommandResult(Json{{"dialog", "layerStyle"}, {"layer", ui.layer}, {"page", key}});
}

std::optional<engine::CommandResult> layerStyleCommand(App& app, const std::string& id, const Json& params,
                                                       bool fromMenu) {
  // Only menu invocations open the dialog; other callers get nullopt and fall through to other
  // handlers.
  if (!fromMenu) return std::nullopt;
  std::optional<std::uint64_t> layer;
  std::optional<std::size_t> index;
  // `layer` and `index` are taken only when they are unsigned integers; any other value is ignored
  // as if absent.
  if (params.is_object() && params.contains("layer") && params["layer"].is_number_unsigned())
    layer = params["layer"].get<std::uint64_t>();
  if (params.is_object() && params.contains("index") && params["index"].is_number_unsigned())
    index = params["index"].get<std::size_t>();
  return openLayerStyleDialog(app, id, layer, index);
}

bool layerStyleDialogOpen(const App& app) { return lsd::styleUi(app).open; }

void drawLayerStyleDialog(App& app) {
  lsd::StyleUi& ui = lsd::styleUi(app);
  if (!ui.open) return;
  // Checked before drawing: when the preview run is no longer valid, the dialog closes without
  // cancelling the run.
  const bool valid = ui.run.stillValid();
  const char* title = "Layer Style###layerStyleDialog";
  if (ui.justOpened) {
    ImGui::OpenPopup(title);
    ui.justOpened = false;
  }
  ImGui::SetNextWindowSize(ImVec2(640, 0));
  // If ImGui reports the popup as not shown, the dialog was dismissed outside this code, so a
  // still-valid run is cancelled and the state closed.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize)) {
    if (valid) ui.run.cancel();
    ui.open = false;
    return;
  }
  if (!valid) {
    lsd::closeStyle(ui);
    ImGui::EndPopup();
    return;
  }
  // A page index beyond the item list falls back to Blending Options.
  if (ui.page >= static_cast<int>(ui.fx.items.size())) ui.page = -1;
  ImGui::BeginChild("##pages", ImVec2(190, 420), true);
  if (lsd::pageList(ui)) ui.dirty = true;
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##page", ImVec2(0, 420), true);
  ImGui::PushItemWidth(220);
  if (ui.page < 0) {
    ImGui::TextUnformatted("Blending Options");
    ImGui::Separator();
    if (lsd::blendingControls(ui)) ui.dirty = true;
  } else {
    // `it` is used only for the header; after Delete the page is -1, and the controls line
    // re-indexes rather than reusing `it`.
    lsd::EffectItem& it = ui.fx.items[static_cast<std::size_t>(ui.page)];
    ImGui::TextUnformatted(std::string(doc::effectKindDisplayName(it.kind)).c_str());
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 40);
    if (ImGui::SmallButton("Delete")) {
      ui.fx.items.erase(ui.fx.items.begin() + ui.page);
      ui.page = -1;
      ui.dirty = true;
    }
    ui.record("style.delete");
    ImGui::Separator();
    if (ui.page >= 0 && lsd::effectControls(ui, ui.fx.items[static_cast<std::size_t>(ui.page)])) ui.dirty = true;
  }
  ImGui::PopItemWidth();
  ImGui::EndChild();
  // Toggling Preview also marks the state dirty, so the next step either reapplies the edit or
  // restores the original.
  if (ImGui::Checkbox("Preview", &ui.preview)) ui.dirty = true;
  ui.record("style.preview");
  if (ui.dirty) {
    ui.dirty = false;
    if (ui.preview) {
      // A refused preview keeps the dialog open and shows the refusal.
      auto st = ui.run.update(lsd::styleParams(ui));
      ui.error = st ? std::string() : st.error();
    } else {
      ui.run.showOriginal();
    }
  }
  if (!ui.error.empty()) ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", ui.error.c_str());
  const bool ok = ImGui::Button("OK", ImVec2(100, 0));
  ui.record("style.ok");
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel", ImVec2(100, 0));
  ui.record("style.cancel");
  // OK and Enter commit the current parameters even when Preview is off.
  if (ok || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
    // The parameters are built before closing, and the commit then runs once on the real document.
    const Json params = lsd::styleParams(ui);
    lsd::closeStyle(ui);
    auto r = ui.run.commit(params);
    // A failed commit is reported in the status bar and as a notice, because the dialog is already
    // closed.
    if (!r) {
      app.setStatus(r.error().display(), true);
      app.pushNotice("Layer Style", r.error().display(), 1);
    }
  } else if (cancel || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    ui.run.cancel();
    lsd::closeStyle(ui);
  }
  ImGui::EndPopup();
}

// When closed, reports a null dialog; when open, reports its page, parameters, preview flag, error
// and control rectangles.
Json layerStyleInspect(const App& app) {
  const lsd::StyleUi& ui = lsd::styleUi(app);
  Json out;
  if (!ui.open) {
    out["dialog"] = Json();
    return out;
  }
  out["dialog"] = Json{{"layer", ui.layer},
                       {"page", ui.page < 0 ? Json("blendingOptions")
                                            : Json(std::string(doc::effectKindKey(ui.fx.items[std::size_t(ui.page)].kind)))},
                       {"params", lsd::styleParams(ui)},
                       {"preview", ui.preview},
                       {"error", ui.error}};
  // Only controls drawn in the latest recorded frame or the one before are listed; for example,
  // with a latest frame of 120, rectangles from frames 119 and 120 are kept, and those left over
  // from a page shown earlier are dropped.
  int latest = 0;
  for (const auto& [name, r] : ui.rects) latest = std::max(latest, r.frame);
  Json controls = Json::object();
  for (const auto& [name, r] : ui.rects)
    if (r.frame >= latest - 1) controls[name] = Json::array({r.x0, r.y0, r.x1, r.y1});
  out["controls"] = controls;
  return out;
}

}  // namespace tintwerk::shell

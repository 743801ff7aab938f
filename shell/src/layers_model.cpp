/*
 * Helpers for the Layers panel that build a flat list of rows from the layer tree under an
 * optional filter, and turn clicks, drags and modifier keys into PanelCommand values: a command
 * name plus Json arguments. None of them changes the document. VisibilitySweep keeps state across
 * a drag over eye icons: begin fixes the target state and a coalesce key, pass emits a command per
 * newly crossed layer, and end resets. blendModeChoices lists the modes offered for the targets.
 */
#include "layers_model.hpp"

#include <algorithm>
#include <cctype>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/doc/effects.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::shell {

namespace {

std::string lower(std::string s) {
  // Lowercases one byte at a time; the unsigned char cast keeps negative char values valid for
  // tolower.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Index into LayerFilter::kinds. Adjustment and fill share slot 1; any other kind is −1, which no
// kind filter matches.
int kindSlot(const doc::Layer& l) {
  switch (l.kind()) {
    case doc::ContentKind::Raster: return 0;
    case doc::ContentKind::Adjustment:
    case doc::ContentKind::Fill: return 1;
    case doc::ContentKind::Text: return 2;
    case doc::ContentKind::Shape: return 3;
    case doc::ContentKind::Smart: return 4;
    default: return -1;
  }
}

// A group is kept when any descendant matches, so a matching layer stays visible under its
// parents.
bool keep(const doc::Layer& l, const LayerFilter& f) {
  if (f.matches(l)) return true;
  if (const auto* g = l.group())
    for (const doc::Layer& c : g->children)
      if (keep(c, f)) return true;
  return false;
}

// Walks each list from its end, so the last layer of a list is emitted first. Children of an
// expanded group follow it at depth + 1; a collapsed group shows no children.
void walk(const doc::LayerList& list, int depth, const LayerFilter& f, bool filterOn, std::vector<PanelRow>& out) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (filterOn && !keep(*it, f)) continue;
    out.push_back({&*it, depth});
    if (const auto* g = it->group(); g && g->expanded) walk(g->children, depth + 1, f, filterOn, out);
  }
}

}  // namespace

bool LayerFilter::active() const {
  // Only the field for the current by value is checked; any other by value is active when at least
  // one kind is set.
  if (by == "name") return !name.empty();
  if (by == "mode") return mode.has_value();
  return std::any_of(std::begin(kinds), std::end(kinds), [](bool b) { return b; });
}

bool LayerFilter::matches(const doc::Layer& l) const {
  if (!active()) return true;
  // Case-insensitive substring test: a name filter of "back" matches "Background Copy".
  if (by == "name") return lower(l.name).find(lower(name)) != std::string::npos;
  if (by == "mode") return l.blend == *mode;
  const int slot = kindSlot(l);
  return slot >= 0 && kinds[slot];
}

std::vector<PanelRow> buildPanelRows(const doc::Document& d, const LayerFilter& f, bool filterOn) {
  std::vector<PanelRow> out;
  // filterOn is combined with active, so a filter with nothing set never hides rows.
  walk(d.layers, 0, f, filterOn && f.active(), out);
  return out;
}

// The target is the opposite of the pressed layer's state. The pressed layer counts as done, and
// the counter gives each sweep its own coalesce key, shared by all of that sweep's commands.
PanelCommand VisibilitySweep::begin(doc::LayerId layer, bool currentlyVisible) {
  target_ = !currentlyVisible;
  done_ = {layer};
  key_ = strprintf("layers-eye-sweep-%llu", static_cast<unsigned long long>(++counter_));
  return {"layer.setProps", Json{{"layer", layer}, {"visible", *target_}, {"coalesce", key_}}};
}

std::optional<PanelCommand> VisibilitySweep::pass(doc::LayerId layer, bool currentlyVisible) {
  // Outside a sweep, or for a layer already crossed, nothing is emitted. A layer is marked done
  // even when it already has the target state, so it is never reconsidered in the same sweep.
  if (!target_ || std::find(done_.begin(), done_.end(), layer) != done_.end()) return std::nullopt;
  done_.push_back(layer);
  if (currentlyVisible == *target_) return std::nullopt;
  return PanelCommand{"layer.setProps", Json{{"layer", layer}, {"visible", *target_}, {"coalesce", key_}}};
}

void VisibilitySweep::end() {
  target_.reset();
  done_.clear();
}

std::string dropPosition(double relY, bool isGroup) {
  // On a group the middle band from 0.3 to 0.7 means into; otherwise the top half is above. relY
  // 0.4 gives into on a group and above on a plain layer.
  if (isGroup && relY > 0.3 && relY < 0.7) return "into";
  return relY < 0.5 ? "above" : "below";
}

std::optional<PanelCommand> moveCommand(const std::vector<doc::LayerId>& selected, doc::LayerId pressed,
                                        doc::LayerId target, const std::string& position) {
  const bool inSel = std::find(selected.begin(), selected.end(), pressed) != selected.end();
  // Dragging a selected row moves the whole selection; dragging an unselected row moves only that
  // row.
  const std::vector<doc::LayerId> moving = inSel ? selected : std::vector<doc::LayerId>{pressed};
  // Dropping rows onto themselves moves nothing.
  if (std::find(moving.begin(), moving.end(), target) != moving.end()) return std::nullopt;
  Json p{{"layers", moving}};
  // The position string becomes the key that names the target, such as "below": target.
  p[position] = target;
  return PanelCommand{"layer.moveTo", p};
}

PanelCommand clipCommand(const doc::Layer& upper) {
  return {upper.clipped ? "layer.releaseClippingMask" : "layer.createClippingMask", Json{{"layer", upper.id}}};
}

const char* loadOperation(bool shift, bool alt) {
  if (shift && alt) return "intersect";
  if (shift) return "add";
  if (alt) return "subtract";
  return "new";
}

PanelCommand selectCommand(const std::vector<PanelRow>& rows, std::size_t clicked,
                           std::optional<doc::LayerId> active, bool cmd, bool shift) {
  const doc::LayerId id = rows[clicked].layer->id;
  if (cmd) return {"layer.select", Json{{"layer", id}, {"mode", "toggle"}}};
  // cmd takes precedence over shift. With shift, every row from the active layer to the clicked
  // one is selected in panel order; if the active layer is not among the rows, only the clicked
  // layer is selected. clicked must index rows.
  if (shift && active) {
    std::size_t a = clicked, b = clicked;
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (rows[k].layer->id == *active) a = k;
    if (a > b) std::swap(a, b);
    std::vector<doc::LayerId> range;
    for (std::size_t k = a; k <= b; ++k) range.push_back(rows[k].layer->id);
    return {"layer.select", Json{{"layers", range}, {"mode", "replace"}}};
  }
  return {"layer.select", Json{{"layer", id}, {"mode", "replace"}}};
}

PanelCommand addMaskCommand(const doc::Layer& l, bool hasSelection, bool alt) {
  const Json p{{"layer", l.id}};
  // A layer that already has a layer mask gets a vector mask instead; alt picks the hide variant
  // in each case.
  if (l.mask) return {alt ? "layer.vectorMask.hideAll" : "layer.vectorMask.revealAll", p};
  if (hasSelection) return {alt ? "layer.layerMask.hideSelection" : "layer.layerMask.revealSelection", p};
  return {alt ? "layer.layerMask.hideAll" : "layer.layerMask.revealAll", p};
}

PanelCommand doubleClickCommand(const doc::Layer& l, bool isBackground) {
  // The background check comes before the layer's kind.
  if (isBackground) return {"layer.new.layerFromBackground", Json::object()};
  switch (l.kind()) {
    case doc::ContentKind::Text: return {"type.editText", Json::object()};
    case doc::ContentKind::Smart: return {"layer.smartObjects.editContents", Json::object()};
    case doc::ContentKind::Adjustment:
    case doc::ContentKind::Fill: return {"ui.properties", Json::object()};
    default: return {"layer.layerStyle.blendingOptions", Json::object()};
  }
}

PanelCommand effectsExpandCommand(const doc::Layer& l, bool alt) {
  // With alt the command covers all layers, but the new state is the opposite of this layer's.
  if (alt) return {"layer.setEffectsExpanded", Json{{"all", true}, {"expanded", !l.effects.expanded}}};
  return {"layer.setEffectsExpanded", Json{{"layer", l.id}, {"expanded", !l.effects.expanded}}};
}

PanelCommand effectEyeCommand(const doc::Layer& l, std::optional<std::size_t> effect) {
  Json p{{"layer", l.id}};
  // A missing or out-of-range index toggles the layer's whole effects set.
  if (effect && *effect < l.effects.items.size()) {
    p["index"] = *effect;
    p["visible"] = !l.effects.items[*effect].enabled();
  } else {
    p["visible"] = !l.effects.enabled;
  }
  return {"layer.setEffectsVisible", p};
}

PanelCommand effectDoubleClickCommand(const doc::Layer& l, std::size_t effect) {
  // An out-of-range index opens the blending options instead of one effect's page.
  if (effect >= l.effects.items.size()) return {"layer.layerStyle.blendingOptions", Json{{"layer", l.id}}};
  const std::string key(doc::effectKindKey(l.effects.items[effect].kind));
  return {"layer.layerStyle." + key, Json{{"layer", l.id}, {"index", effect}}};
}

std::optional<PanelCommand> transferEffectsCommand(doc::LayerId from, doc::LayerId to,
                                                   std::optional<std::size_t> effect, bool copy) {
  // Moving between a layer and itself, or with id 0 on either side, gives no command.
  if (from == to || from == 0 || to == 0) return std::nullopt;
  Json p{{"from", from}, {"to", to}, {"copy", copy}};
  if (effect) p["effect"] = *effect;
  return PanelCommand{"layer.layerStyle.transferEffects", p};
}

PanelCommand deleteEffectCommand(doc::LayerId layer, std::optional<std::size_t> effect) {
  Json p{{"layer", layer}};
  // The effect index is sent only when one is given.
  if (effect) p["effect"] = *effect;
  return {"layer.layerStyle.clear", p};
}

}  // namespace tintwerk::shell

namespace tintwerk::shell {

std::vector<color::BlendMode> blendModeChoices(const doc::Document& d, const std::vector<doc::LayerId>& targets) {
  // PassThrough is offered only when every target exists and is a group; an empty list or any
  // unknown id rules it out. All other modes are listed in enum order.
  bool allGroups = !targets.empty();
  for (doc::LayerId t : targets)
    if (const doc::Layer* l = doc::findLayer(d, t); !l || !l->isGroup()) allGroups = false;
  std::vector<color::BlendMode> out;
  for (int m = 0; m < color::kBlendModeCount; ++m) {
    const auto mode = static_cast<color::BlendMode>(m);
    if (mode != color::BlendMode::PassThrough || allGroups) out.push_back(mode);
  }
  return out;
}

}  // namespace tintwerk::shell

#pragma once
// The Layers panel's rules without the toolkit: the rows it lists (tree walk and filter bar),
// and the engine commands its gestures issue.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tintwerk/doc/document.hpp"
#include "tintwerk/engine/engine.hpp"

namespace tintwerk::shell {

using engine::Json;

struct LayerFilter {
  std::string by = "kinds";  // kinds, name, mode
  // pixel, adjustment, type, shape, smart; none set: no restriction.
  bool kinds[5] = {false, false, false, false, false};
  std::string name;
  std::optional<color::BlendMode> mode;
  bool active() const;
  bool matches(const doc::Layer& l) const;
};

struct PanelRow {
  const doc::Layer* layer = nullptr;
  int depth = 0;
};

// Top of the stack first; children follow an expanded group; a group stays when any
// descendant matches the filter.
std::vector<PanelRow> buildPanelRows(const doc::Document& d, const LayerFilter& f, bool filterOn);

using PanelCommand = std::pair<std::string, Json>;

// Dragging across eyes: the first eye fixes the visibility, later ones take the same value,
// and every command of one sweep carries the same coalesce key.
class VisibilitySweep {
 public:
  PanelCommand begin(doc::LayerId layer, bool currentlyVisible);
  // The command for another eye passed while the button is held (none when already passed,
  // already at the value, or no sweep runs).
  std::optional<PanelCommand> pass(doc::LayerId layer, bool currentlyVisible);
  void end();
  bool running() const { return target_.has_value(); }
  const std::string& key() const { return key_; }

 private:
  std::optional<bool> target_;
  std::vector<doc::LayerId> done_;
  std::string key_;
  std::uint64_t counter_ = 0;
};

// Where a drop lands within a row: "above", "below" or "into" (a group's middle band).
std::string dropPosition(double relY, bool isGroup);
// layer.moveTo for the dragged rows (the selection when the pressed row is part of it).
std::optional<PanelCommand> moveCommand(const std::vector<doc::LayerId>& selected, doc::LayerId pressed,
                                        doc::LayerId target, const std::string& position);
// Alt-click on the line above `upper`: clip it to the layer below, or release it.
PanelCommand clipCommand(const doc::Layer& upper);
// select.loadSelection's operation from the modifiers held with Cmd.
const char* loadOperation(bool shift, bool alt);
// layer.select for a click with the modifiers held; `rows` gives the range order.
PanelCommand selectCommand(const std::vector<PanelRow>& rows, std::size_t clicked,
                           std::optional<doc::LayerId> active, bool cmd, bool shift);
// The Add a mask footer button.
PanelCommand addMaskCommand(const doc::Layer& l, bool hasSelection, bool alt);
// The header's blend modes for the layers it applies to: Pass Through only when all of them
// are groups.
std::vector<color::BlendMode> blendModeChoices(const doc::Document& d, const std::vector<doc::LayerId>& targets);
// The row's double click.
PanelCommand doubleClickCommand(const doc::Layer& l, bool isBackground);

// Effect rows. `effect` names one effect of the layer's list; without it the gesture is about
// the whole style (the fx badge, the "Effects" row).
// The fx triangle: toggles the layer's effect list (with Alt every layer's).
PanelCommand effectsExpandCommand(const doc::Layer& l, bool alt);
// An effect's eye or the Effects row's eye.
PanelCommand effectEyeCommand(const doc::Layer& l, std::optional<std::size_t> effect);
// Double click on an effect row: the Layer Style dialog at that effect.
PanelCommand effectDoubleClickCommand(const doc::Layer& l, std::size_t effect);
// The fx badge or an effect row dropped on another layer: moved, or copied with Alt; nothing
// when dropped on its own layer.
std::optional<PanelCommand> transferEffectsCommand(doc::LayerId from, doc::LayerId to,
                                                   std::optional<std::size_t> effect, bool copy);
// The fx badge or an effect row dropped on the Delete button.
PanelCommand deleteEffectCommand(doc::LayerId layer, std::optional<std::size_t> effect);

}  // namespace tintwerk::shell

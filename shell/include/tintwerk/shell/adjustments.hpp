#pragma once
// Adjustments in the editor: the Adjustments panel, the Properties panel of an adjustment
// layer and the Image ▸ Adjustments dialogs, with the parameter rules they share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/compose/fill.hpp"
#include "tintwerk/engine/engine.hpp"

namespace tintwerk::shell {

class App;
using engine::Json;

// Command parameters (user scales) that give back every editable field of `a` when read by
// `layer.setAdjustment` or `image.adjustments.<key>`. A colour lookup's table is not
// repeated: only its interpolation and dither.
Json adjustmentCommandParams(const compose::adjust::Adjustment& a);

// The top-level parameters whose values differ between two records of one kind: what a
// control changed. Empty when nothing did.
Json changedAdjustmentParams(const compose::adjust::Adjustment& before,
                             const compose::adjust::Adjustment& after);

// Channels the Levels and Curves controls offer: those of the document's colour space (the
// composite first, where it has one), or of the space the record's channel settings already use.
// `slot` is -1 for the composite, else the per-channel slot (3: CMYK black).
struct AdjustmentChannel {
  const char* label;
  int slot;
};
struct AdjustmentChannels {
  compose::adjust::ChannelSpace space = compose::adjust::ChannelSpace::Rgb;
  std::vector<AdjustmentChannel> channels;
};
AdjustmentChannels adjustmentChannels(raster::ColorMode mode, const compose::adjust::Adjustment& a);
// The settings of one slot of the channel set; the record takes the set's space first, so the
// parameters sent name its channels.
compose::adjust::LevelsChannel& levelsSlot(compose::adjust::Levels& l, const AdjustmentChannels& set, int slot);
compose::adjust::CurvePoints& curvesSlot(compose::adjust::Curves& c, const AdjustmentChannels& set, int slot);

// Gradient map stops in the stop editor: read from the stored definition (black to white and
// fully opaque when it has none), written back as a definition with both stop lists. Edits keep
// the stops in location order and give the index the stop has afterwards; a list keeps at least
// two stops.
compose::Gradient gradientMapStops(const Json& stops);
Json gradientMapDefinition(const compose::Gradient& g, const Json& previous = Json());
int addGradientStop(compose::Gradient& g, bool opacity, float location);
int moveGradientStop(compose::Gradient& g, bool opacity, int index, float location);
bool deleteGradientStop(compose::Gradient& g, bool opacity, int index);

// Continuous edits (slider drags, curve point drags): every update of one drag carries the
// same `coalesce` key, so the engine folds the drag into one history state.
class AdjustmentDrag {
 public:
  // A control became active: a new key.
  void begin();
  void end() { key_.clear(); }
  bool dragging() const { return !key_.empty(); }
  const std::string& key() const { return key_; }

 private:
  std::uint64_t counter_ = 0;
  std::string key_;
};

// `layer.setAdjustment` parameters for an edit from `before` to `after`: the changed keys,
// the layer and, during a drag, its coalesce key. None when nothing changed.
std::optional<Json> setAdjustmentParams(std::uint64_t layer, const compose::adjust::Adjustment& before,
                                        const compose::adjust::Adjustment& after,
                                        const std::string& coalesce);

// Live preview of a destructive adjustment on the active document without a history state.
// While it runs, every engine command is refused as for a modal dialog; cancel() puts the
// document back exactly, commit() runs one `image.adjustments.<key>`. End it with one of them
// while the engine lives: destroying it touches nothing.
class AdjustmentPreview {
 public:
  AdjustmentPreview() = default;
  ~AdjustmentPreview();
  AdjustmentPreview(const AdjustmentPreview&) = delete;
  AdjustmentPreview& operator=(const AdjustmentPreview&) = delete;

  // Starts on the active document; the error text when the command is not available.
  Status begin(engine::Engine& e, const std::string& key);
  // The same for any command that changes the document in one step (`key` names it).
  Status beginCommand(engine::Engine& e, const std::string& id, const std::string& key);
  // Shows the adjustment with these command parameters.
  Status update(const Json& params);
  // Shows the original while the dialog stays open (preview switched off).
  void showOriginal();
  // Puts the original back.
  void cancel();
  // Puts the original back and runs the command once with these parameters.
  engine::CommandResult commit(const Json& params);

  // Forgets the preview without touching the engine (the engine is gone).
  void abandon();
  bool active() const { return engine_ != nullptr; }
  const std::string& key() const { return key_; }
  // False when the document went away or changed under the preview (it then ends).
  bool stillValid();

 private:
  void show(engine::DocumentPtr version);
  void finish();
  engine::Engine* engine_ = nullptr;
  std::uint64_t session_ = 0;
  std::string key_, command_;
  engine::DocumentPtr original_, shown_;
  bool wasClean_ = false;
  std::unique_ptr<engine::Engine> scratch_;
  std::function<std::optional<engine::CommandError>(std::string_view, const Json&)> previousInterceptor_;
};

// The panels and the dialog, drawn inside the dock tab or the frame.
// Records where the Properties/Adjustments tabs are, once every tab of the bar is submitted.
void recordAdjustmentTabs(App& app);
void drawAdjustmentsPanel(App& app);
// The Properties panel for an active adjustment layer; false when the active layer is not one.
bool drawAdjustmentProperties(App& app);
// Image ▸ Adjustments items open a dialog with live preview; nothing for other commands.
std::optional<engine::CommandResult> openAdjustmentDialog(App& app, const std::string& id);
void drawAdjustmentDialog(App& app);
bool adjustmentDialogOpen(const App& app);
// Shows the Properties panel for an adjustment layer (Layers panel double-click).
void openProperties(App& app, std::uint64_t layer);
// The front door's part: `ui.properties` (the active layer, or `layer`) and, from menus and
// shortcuts, the adjustment dialogs. Nothing for other commands.
std::optional<engine::CommandResult> adjustmentCommand(App& app, const std::string& id, const Json& params,
                                                       bool fromMenu);
// Interface state for automation (`ui.inspect`): the dialog, the properties target and the
// positions of the panel's controls.
Json adjustmentsInspect(const App& app);

}  // namespace tintwerk::shell

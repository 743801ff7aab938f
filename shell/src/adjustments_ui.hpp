#pragma once
// State and controls shared by the Adjustments panel, the Properties panel and the
// Image ▸ Adjustments dialogs.

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tintwerk/shell/adjustments.hpp"

namespace tintwerk::shell {

struct AdjustmentsUi {
  AdjustmentDrag drag;
  std::string changeKey;  // coalesce key of the change made this frame
  // Properties panel.
  bool focusProperties = false;
  std::optional<std::uint64_t> propertiesLayer;  // the layer the panel shows
  int levelsChannel = 0, curvesChannel = 0, hueRange = 0, balanceTone = 1, mixerOutput = 0,
      selectiveGroup = 0;
  int curvePoint = -1;  // point held by a curve drag
  int gradientStop = 0;  // selected stop of the gradient map's stop editor
  bool gradientOpacity = false;  // ... in the opacity stops
  // Histogram of the image beneath the layer, per document revision.
  std::uint64_t histSession = 0, histRevision = 0;
  std::optional<std::uint64_t> histLayer;
  std::array<std::array<float, 256>, 4> hist{};  // R, G, B, luminosity; scaled to 0..1
  // Image ▸ Adjustments dialog.
  bool dialogOpen = false, dialogJustOpened = false;
  std::string dialogTitle;
  compose::adjust::Adjustment dialogValue;
  bool dialogPreview = true;
  bool dialogDirty = false;
  std::string dialogError;
  AdjustmentPreview preview;
  // Screen rectangles of the controls (x0, y0, x1, y1) with the frame that drew them, for
  // automation.
  struct ControlRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int frame = 0;
  };
  std::map<std::string, ControlRect> rects;
  void recordRect(const std::string& name);
};

AdjustmentsUi& adjustmentsUi(const App& app);
// Records the tabs of the panel group being drawn ("tab.Properties", "tab.Adjustments").
void recordPanelTabs(AdjustmentsUi& ui);

// Draws the controls of one record; true when a control changed it this frame (the drag's key,
// if any, is then in ui.changeKey). `scope` prefixes the control names kept in ui.rects.
bool adjustmentControls(App& app, compose::adjust::Adjustment& a, AdjustmentsUi& ui, const std::string& scope);

// Histogram of what lies beneath `layer` (or the whole image), cached per revision.
void refreshHistogram(App& app, AdjustmentsUi& ui, std::optional<std::uint64_t> layer);

}  // namespace tintwerk::shell

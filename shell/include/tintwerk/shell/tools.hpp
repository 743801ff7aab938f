#pragma once
// The tool set, its toolbox groups and the tool-letter rule.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tintwerk::shell {

enum class Tool : std::uint8_t {
  Move, Artboard, RectMarquee, EllipseMarquee, SingleRowMarquee, SingleColumnMarquee, Lasso,
  PolygonLasso, MagneticLasso, MagicWand, Crop, PerspectiveCrop, Eyedropper, ColorSampler, Ruler,
  Note, Count, Brush, Pencil, MixerBrush, ColorReplacement, Eraser, BackgroundEraser, MagicEraser,
  Gradient, PaintBucket, Type, VerticalType, HorizontalTypeMask, VerticalTypeMask, Hand,
  RotateView, Zoom, Remove, SpotHealing, Healing, Patch, ContentAwareMove, RedEye, CloneStamp,
  PatternStamp, HistoryBrush, ArtHistoryBrush, Blur, Sharpen, Smudge, Dodge, Burn, Sponge,
  QuickSelection, ObjectSelection, Pen, FreeformPen, CurvaturePen, AddAnchorPoint,
  DeleteAnchorPoint, ConvertPoint, PathSelection, DirectSelection, Rectangle, EllipseShape,
  Triangle, Polygon, Line, CustomShape, Slice, SliceSelect, Frame
};
inline constexpr std::size_t kToolCount = 68;

struct ToolInfo {
  Tool tool;
  const char* name;     // enumeration name
  const char* command;  // tools.select.…
  const char* label;
  char letter;          // 0: none
  std::uint8_t group;   // toolbox group index (toolbox order)
  const char* engineCommand;  // what a gesture issues; null for view tools
};

const std::array<ToolInfo, kToolCount>& toolTable();
// Whether a tool's gesture can run: it issues no command (the view tools) or `commandExists`
// knows the command it issues. A tool that cannot work stays selectable but sends nothing.
bool toolWorks(Tool t, const std::function<bool(std::string_view)>& commandExists);
const ToolInfo& toolInfo(Tool t);
// The `kind` of shape.create a shape tool draws; null for other tools.
const char* shapeToolKind(Tool t);
// The toolbox button's two-letter caption: the initials of the label's words without "Tool",
// a few spelled out so that no two tools share one.
std::string toolCaption(Tool t);
std::optional<Tool> toolFromCommand(std::string_view command);
std::optional<Tool> toolFromName(std::string_view name);  // "move", "brush", "Move" …
std::size_t toolGroupCount();

// Remembers each group's current tool and applies the tool-letter rule.
class ToolState {
 public:
  Tool active() const { return active_; }
  void select(Tool t);
  // Returns whether the letter selected (or kept) a tool. `upper` is the letter A–Z.
  bool letter(char upper, bool shiftHeld, bool cyclingNeedsShift);
  Tool groupCurrent(std::uint8_t group) const;

 private:
  Tool active_ = Tool::Move;
  std::array<std::optional<Tool>, 32> groupCurrent_{};
};

}  // namespace tintwerk::shell

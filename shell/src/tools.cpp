/*
 * Holds the table of every tool (name, select command id, label, shortcut letter, tool group and
 * the engine command it drives) and answers lookups by tool, by command id and by name by scanning
 * that table. Captions for the toolbox are either fixed spellings or initials derived from the
 * label. ToolState keeps the active tool plus, per group, the tool last selected in it. letter()
 * turns a shortcut key into a selection: the group's remembered tool, or the next tool with that
 * letter when one already is active.
 */
#include "tintwerk/shell/tools.hpp"

#include <cctype>

namespace tintwerk::shell {

// Entries must stay in the order of the Tool enum, because toolInfo indexes this array by the
// enum's value. A letter of 0 means the tool has no shortcut key. A null engine command marks the
// view-only tools (Hand, Rotate View, Zoom). Groups are not contiguous in the table:
// QuickSelection (group 4) comes after Sponge, and Slice (group 5) comes after CustomShape. This
// matters wherever the code searches for the first entry of a group.
const std::array<ToolInfo, kToolCount>& toolTable() {
  static const std::array<ToolInfo, kToolCount> table = {{
      {Tool::Move, "Move", "tools.select.move", "Move Tool", 'V', 0, "layer.translate"},
      {Tool::Artboard, "Artboard", "tools.select.artboard", "Artboard Tool", 'V', 0, "layer.artboard.set"},
      {Tool::RectMarquee, "RectMarquee", "tools.select.rectMarquee", "Rectangular Marquee Tool", 'M', 1, "select.rect"},
      {Tool::EllipseMarquee, "EllipseMarquee", "tools.select.ellipseMarquee", "Elliptical Marquee Tool", 'M', 1, "select.rect"},
      {Tool::SingleRowMarquee, "SingleRowMarquee", "tools.select.singleRowMarquee", "Single Row Marquee Tool", 0, 2, "select.rect"},
      {Tool::SingleColumnMarquee, "SingleColumnMarquee", "tools.select.singleColumnMarquee", "Single Column Marquee Tool", 0, 2, "select.rect"},
      {Tool::Lasso, "Lasso", "tools.select.lasso", "Lasso Tool", 'L', 3, "select.lasso"},
      {Tool::PolygonLasso, "PolygonLasso", "tools.select.polygonLasso", "Polygonal Lasso Tool", 'L', 3, "select.lasso"},
      {Tool::MagneticLasso, "MagneticLasso", "tools.select.magneticLasso", "Magnetic Lasso Tool", 'L', 3, "select.magneticLasso"},
      {Tool::MagicWand, "MagicWand", "tools.select.magicWand", "Magic Wand Tool", 'W', 4, "select.magicWand"},
      {Tool::Crop, "Crop", "tools.select.crop", "Crop Tool", 'C', 5, "image.crop"},
      {Tool::PerspectiveCrop, "PerspectiveCrop", "tools.select.perspectiveCrop", "Perspective Crop Tool", 'C', 5, "image.perspectiveCrop"},
      {Tool::Eyedropper, "Eyedropper", "tools.select.eyedropper", "Eyedropper Tool", 'I', 6, "document.sampleColor"},
      {Tool::ColorSampler, "ColorSampler", "tools.select.colorSampler", "Color Sampler Tool", 'I', 6, "view.colorSamplers.add"},
      {Tool::Ruler, "Ruler", "tools.select.ruler", "Ruler Tool", 'I', 6, "image.analysis.rulerTool"},
      {Tool::Note, "Note", "tools.select.note", "Note Tool", 'I', 6, "notes.add"},
      {Tool::Count, "Count", "tools.select.count", "Count Tool", 'I', 6, "count.add"},
      {Tool::Brush, "Brush", "tools.select.brush", "Brush Tool", 'B', 7, "paint.stroke"},
      {Tool::Pencil, "Pencil", "tools.select.pencil", "Pencil Tool", 'B', 7, "paint.pencil"},
      {Tool::MixerBrush, "MixerBrush", "tools.select.mixerBrush", "Mixer Brush Tool", 'B', 7, "paint.mixerBrush"},
      {Tool::ColorReplacement, "ColorReplacement", "tools.select.colorReplacement", "Color Replacement Tool", 'B', 7, "paint.colorReplacement"},
      {Tool::Eraser, "Eraser", "tools.select.eraser", "Eraser Tool", 'E', 8, "paint.stroke"},
      {Tool::BackgroundEraser, "BackgroundEraser", "tools.select.backgroundEraser", "Background Eraser Tool", 'E', 8, "paint.backgroundEraser"},
      {Tool::MagicEraser, "MagicEraser", "tools.select.magicEraser", "Magic Eraser Tool", 'E', 8, "paint.magicEraser"},
      {Tool::Gradient, "Gradient", "tools.select.gradient", "Gradient Tool", 'G', 9, "paint.gradient"},
      {Tool::PaintBucket, "PaintBucket", "tools.select.paintBucket", "Paint Bucket Tool", 'G', 9, "paint.bucket"},
      {Tool::Type, "Type", "tools.select.type", "Horizontal Type Tool", 'T', 10, "type.create"},
      {Tool::VerticalType, "VerticalType", "tools.select.verticalType", "Vertical Type Tool", 'T', 10, "type.create"},
      {Tool::HorizontalTypeMask, "HorizontalTypeMask", "tools.select.horizontalTypeMask", "Horizontal Type Mask Tool", 'T', 10, "type.create"},
      {Tool::VerticalTypeMask, "VerticalTypeMask", "tools.select.verticalTypeMask", "Vertical Type Mask Tool", 'T', 10, "type.create"},
      {Tool::Hand, "Hand", "tools.select.hand", "Hand Tool", 'H', 11, nullptr},
      {Tool::RotateView, "RotateView", "tools.select.rotateView", "Rotate View Tool", 'R', 12, nullptr},
      {Tool::Zoom, "Zoom", "tools.select.zoom", "Zoom Tool", 'Z', 13, nullptr},
      {Tool::Remove, "Remove", "tools.select.remove", "Remove Tool", 'J', 14, "paint.remove"},
      {Tool::SpotHealing, "SpotHealing", "tools.select.spotHealing", "Spot Healing Brush Tool", 'J', 14, "paint.spotHealing"},
      {Tool::Healing, "Healing", "tools.select.healing", "Healing Brush Tool", 'J', 14, "paint.healingBrush"},
      {Tool::Patch, "Patch", "tools.select.patch", "Patch Tool", 'J', 14, "paint.patch"},
      {Tool::ContentAwareMove, "ContentAwareMove", "tools.select.contentAwareMove", "Content-Aware Move Tool", 'J', 14, "paint.contentAwareMove"},
      {Tool::RedEye, "RedEye", "tools.select.redEye", "Red Eye Tool", 'J', 14, "paint.redEye"},
      {Tool::CloneStamp, "CloneStamp", "tools.select.cloneStamp", "Clone Stamp Tool", 'S', 15, "paint.cloneStamp"},
      {Tool::PatternStamp, "PatternStamp", "tools.select.patternStamp", "Pattern Stamp Tool", 'S', 15, "paint.patternStamp"},
      {Tool::HistoryBrush, "HistoryBrush", "tools.select.historyBrush", "History Brush Tool", 'Y', 16, "paint.historyBrush"},
      {Tool::ArtHistoryBrush, "ArtHistoryBrush", "tools.select.artHistoryBrush", "Art History Brush Tool", 'Y', 16, "paint.artHistoryBrush"},
      {Tool::Blur, "Blur", "tools.select.blur", "Blur Tool", 0, 17, "paint.blur"},
      {Tool::Sharpen, "Sharpen", "tools.select.sharpen", "Sharpen Tool", 0, 17, "paint.sharpen"},
      {Tool::Smudge, "Smudge", "tools.select.smudge", "Smudge Tool", 0, 17, "paint.smudge"},
      {Tool::Dodge, "Dodge", "tools.select.dodge", "Dodge Tool", 'O', 18, "paint.dodge"},
      {Tool::Burn, "Burn", "tools.select.burn", "Burn Tool", 'O', 18, "paint.burn"},
      {Tool::Sponge, "Sponge", "tools.select.sponge", "Sponge Tool", 'O', 18, "paint.sponge"},
      {Tool::QuickSelection, "QuickSelection", "tools.select.quickSelection", "Quick Selection Tool", 'W', 4, "select.quickSelection"},
      {Tool::ObjectSelection, "ObjectSelection", "tools.select.objectSelection", "Object Selection Tool", 'W', 4, "select.objectSelection"},
      {Tool::Pen, "Pen", "tools.select.pen", "Pen Tool", 'P', 19, "path.pen"},
      {Tool::FreeformPen, "FreeformPen", "tools.select.freeformPen", "Freeform Pen Tool", 'P', 19, "path.pen"},
      {Tool::CurvaturePen, "CurvaturePen", "tools.select.curvaturePen", "Curvature Pen Tool", 'P', 19, "path.pen"},
      {Tool::AddAnchorPoint, "AddAnchorPoint", "tools.select.addAnchorPoint", "Add Anchor Point Tool", 'P', 19, "path.addAnchor"},
      {Tool::DeleteAnchorPoint, "DeleteAnchorPoint", "tools.select.deleteAnchorPoint", "Delete Anchor Point Tool", 'P', 19, "path.deleteAnchor"},
      {Tool::ConvertPoint, "ConvertPoint", "tools.select.convertPoint", "Convert Point Tool", 'P', 19, "path.convertPoint"},
      {Tool::PathSelection, "PathSelection", "tools.select.pathSelection", "Path Selection Tool", 'A', 20, "path.select"},
      {Tool::DirectSelection, "DirectSelection", "tools.select.directSelection", "Direct Selection Tool", 'A', 20, "path.select"},
      {Tool::Rectangle, "Rectangle", "tools.select.rectangle", "Rectangle Tool", 'U', 21, "shape.create"},
      {Tool::EllipseShape, "EllipseShape", "tools.select.ellipseShape", "Ellipse Tool", 'U', 21, "shape.create"},
      {Tool::Triangle, "Triangle", "tools.select.triangle", "Triangle Tool", 'U', 21, "shape.create"},
      {Tool::Polygon, "Polygon", "tools.select.polygon", "Polygon Tool", 'U', 21, "shape.create"},
      {Tool::Line, "Line", "tools.select.line", "Line Tool", 'U', 21, "shape.create"},
      {Tool::CustomShape, "CustomShape", "tools.select.customShape", "Custom Shape Tool", 'U', 21, "shape.presets.place"},
      {Tool::Slice, "Slice", "tools.select.slice", "Slice Tool", 'C', 5, "slice.new"},
      {Tool::SliceSelect, "SliceSelect", "tools.select.sliceSelect", "Slice Select Tool", 'C', 5, "slice.set"},
      {Tool::Frame, "Frame", "tools.select.frame", "Frame Tool", 'K', 22, "layer.new.frame"},
  }};
  return table;
}

// Only the five plain shape tools map to a shape kind. Custom Shape and every other tool give
// nullptr.
const char* shapeToolKind(Tool t) {
  switch (t) {
    case Tool::Rectangle: return "rectangle";
    case Tool::EllipseShape: return "ellipse";
    case Tool::Triangle: return "triangle";
    case Tool::Polygon: return "polygon";
    case Tool::Line: return "line";
    default: return nullptr;
  }
}

// A tool with no engine command always works. Otherwise the callback must be non-empty and report
// the command as present; an empty std::function counts as missing.
bool toolWorks(Tool t, const std::function<bool(std::string_view)>& commandExists) {
  const ToolInfo& i = toolInfo(t);
  return !i.engineCommand || (commandExists && commandExists(i.engineCommand));
}

// Tools in `spelled` take their fixed caption first. Otherwise the caption is built from the first
// letters of the label's words, skipping "Tool", up to two letters. For example, "Rectangular
// Marquee Tool" gives "RM" and "Content-Aware Move Tool" gives "CM".
std::string toolCaption(Tool t) {
  // Tools whose initials another tool already has.
  static const std::pair<Tool, const char*> spelled[] = {
      {Tool::ColorSampler, "Sa"},     {Tool::CustomShape, "Sh"},   {Tool::Pen, "Pn"},
      {Tool::HorizontalTypeMask, "HM"}, {Tool::VerticalTypeMask, "VM"}, {Tool::Remove, "Rm"},
      {Tool::Rectangle, "Rc"},        {Tool::HistoryBrush, "Hi"},  {Tool::PathSelection, "PA"},
      {Tool::ConvertPoint, "Cv"}};
  for (const auto& [tool, caption] : spelled)
    if (tool == t) return caption;
  const ToolInfo& info = toolInfo(t);
  std::string out;
  std::string_view l = info.label;
  std::size_t i = 0;
  // Stops after two letters, so "Single Row Marquee Tool" gives "SR".
  while (i < l.size() && out.size() < 2) {
    std::size_t e = l.find(' ', i);
    if (e == std::string_view::npos) e = l.size();
    const std::string_view w = l.substr(i, e - i);
    if (w != "Tool" && !w.empty()) out += w[0];
    // Skips past the space. On the last word e is the label's size, so i then runs past the end
    // and the loop stops.
    i = e + 1;
  }
  // A one-word label gets the label's second character added. "Hand Tool" becomes "H" plus 'a',
  // giving "Ha".
  if (out.size() == 1 && l.size() > 1) out += l[1];
  return out;
}

// Relies on the last table entry (Frame, group 22) carrying the highest group number, which gives
// 23 groups.
std::size_t toolGroupCount() { return std::size_t(toolTable().back().group) + 1; }

const ToolInfo& toolInfo(Tool t) { return toolTable()[std::size_t(t)]; }

// Exact match against the select command id only, such as "tools.select.brush"; engine command ids
// are not searched.
std::optional<Tool> toolFromCommand(std::string_view command) {
  for (const ToolInfo& i : toolTable())
    if (command == i.command) return i.tool;
  return std::nullopt;
}

// Names are compared byte by byte without regard to case. Each byte goes through unsigned char
// before std::tolower, because passing a negative char value is undefined behaviour.
std::optional<Tool> toolFromName(std::string_view name) {
  for (const ToolInfo& i : toolTable()) {
    std::string_view n = i.name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < n.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(n[k])) ==
             std::tolower(static_cast<unsigned char>(name[k]));
    if (same) return i.tool;
  }
  // If no name matches, the input is also tried as the suffix of a select command id, still
  // matched exactly.
  if (auto t = toolFromCommand(std::string("tools.select.").append(name))) return t;
  return std::nullopt;
}

// Recording the tool as its group's current one means that returning to the group by its letter
// brings this tool back.
void ToolState::select(Tool t) {
  active_ = t;
  groupCurrent_[toolInfo(t).group] = t;
}

// If nothing in the group has been selected yet, the first table entry with that group number is
// used. For group 4 that is Magic Wand, because it precedes Quick Selection in the table. Move is
// the answer when no entry carries the group.
Tool ToolState::groupCurrent(std::uint8_t group) const {
  if (groupCurrent_[group]) return *groupCurrent_[group];
  for (const ToolInfo& i : toolTable())
    if (i.group == group) return i.tool;
  return Tool::Move;
}

// `upper` must already be an upper-case letter, since table letters are stored that way. The
// function returns false only when no tool has the letter. The first tool with the letter fixes
// the group. If the active tool has a different letter, the group's remembered tool is selected.
bool ToolState::letter(char upper, bool shiftHeld, bool cyclingNeedsShift) {
  std::optional<std::uint8_t> group;
  for (const ToolInfo& i : toolTable()) {
    if (i.letter != 0 && i.letter == upper) {
      group = i.group;
      break;
    }
  }
  if (!group) return false;
  const ToolInfo& cur = toolInfo(active_);
  // Pressing the letter of the active tool cycles through its siblings. With cyclingNeedsShift set
  // and no Shift held, the key is still reported as taken but nothing changes.
  if (cur.letter == upper) {
    if (cyclingNeedsShift && !shiftHeld) return true;
    // Next tool with the same letter, wrapping.
    const auto& t = toolTable();
    std::size_t i = std::size_t(active_);
    // The scan starts just after the active tool and wraps around, matching only by letter, not by
    // group. For example, Lasso, then Polygonal Lasso, then Magnetic Lasso, then Lasso again; 'V'
    // alternates between Move and Artboard.
    for (std::size_t k = 1; k <= t.size(); ++k) {
      const ToolInfo& cand = t[(i + k) % t.size()];
      if (cand.letter == upper) {
        select(cand.tool);
        return true;
      }
    }
    return true;
  }
  select(groupCurrent(*group));
  return true;
}

}  // namespace tintwerk::shell

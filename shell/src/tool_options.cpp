/*
 * Describes every tool option once, says which options each tool shows, and keeps their values in
 * the preferences under toolOptions.<toolKey>.<option key>. optionDefs is the single table of
 * kinds, defaults and ranges; toolOptionKeys picks keys out of it per tool and findOption looks
 * them up. checkOptionValue guards both reads and writes, so a stored value outside its definition
 * reads as the default. Several tools list the same key, such as tolerance, yet each stores its
 * own value because the path includes the tool. The file also remembers the selected tool and
 * keeps a stack of held temporary tools on which the most recently pushed binding wins.
 */
#include "tintwerk/shell/tool_options.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::shell {

namespace {

using nlohmann::json;

// The one-letter builders fill an OptionDef in the order key, label, kind, default, min, max,
// choices. Only Int and Number use min and max, and only Choice uses choices.
OptionDef b(const char* key, const char* label, bool def) {
  return {key, label, OptionKind::Bool, def, 0, 0, {}};
}
OptionDef i(const char* key, const char* label, int def, double lo, double hi) {
  return {key, label, OptionKind::Int, def, lo, hi, {}};
}
OptionDef n(const char* key, const char* label, double def, double lo, double hi) {
  return {key, label, OptionKind::Number, def, lo, hi, {}};
}
// The default should be one of the choices, because checkOptionValue accepts only listed strings
// when a value is written.
OptionDef c(const char* key, const char* label, const char* def, std::vector<const char*> choices) {
  return {key, label, OptionKind::Choice, def, 0, 0, std::move(choices)};
}
OptionDef t(const char* key, const char* label, const char* def) {
  return {key, label, OptionKind::Text, def, 0, 0, {}};
}

// Shared by the gradient and paint bucket Mode options. These strings are the stored values, so
// renaming one makes a stored old spelling fail validation and read as the default.
const std::vector<const char*> kBlendModes = {
    "normal", "dissolve", "behind", "clear", "darken", "multiply", "colorBurn", "linearBurn",
    "darkerColor", "lighten", "screen", "colorDodge", "linearDodge", "lighterColor", "overlay",
    "softLight", "hardLight", "vividLight", "linearLight", "pinLight", "hardMix", "difference",
    "exclusion", "subtract", "divide", "hue", "saturation", "color", "luminosity"};
// Shared by the colour replacement and background eraser tools, each under its own key prefix.
const std::vector<const char*> kSampling = {"continuous", "once", "backgroundSwatch"};
const std::vector<const char*> kLimits = {"discontiguous", "contiguous", "findEdges"};

}  // namespace

// Built once on first call and returned by reference; findOption hands out pointers into it, which
// stay valid because the vector is never modified. Keys must be unique here, since findOption
// returns the first match and a later duplicate would never be seen.
const std::vector<OptionDef>& optionDefs() {
  // Defaults follow the matching engine parameters where one exists (select.magicWand:
  // tolerance 32, contiguous and antiAlias true; select.rect: feather 0).
  static const std::vector<OptionDef> defs = {
      b("move_auto_select", "Auto-Select", false),
      c("move_target", "Target", "layer", {"layer", "group"}),
      b("move_show_transform", "Show Transform Controls", false),
      c("transform_interpolation", "Interpolation", "bicubic",
        {"nearest", "bilinear", "bicubic", "bicubicSmoother", "bicubicSharper"}),
      n("feather", "Feather (px)", 0, 0, 1000),
      b("anti_alias", "Anti-alias", true),
      c("marquee_style", "Style", "normal", {"normal", "fixedRatio", "fixedSize"}),
      n("marquee_width", "Width", 1, 0.001, 300000),
      n("marquee_height", "Height", 1, 0.001, 300000),
      c("marquee_unit", "Unit", "px", {"px", "in", "cm", "mm", "pt", "pica", "%"}),
      i("magnetic_width", "Width (px)", 10, 1, 256),
      i("magnetic_contrast", "Contrast (%)", 10, 1, 100),
      i("magnetic_frequency", "Frequency", 57, 0, 100),
      b("magnetic_pressure", "Use Pen Pressure", false),
      i("tolerance", "Tolerance", 32, 0, 255),
      b("contiguous", "Contiguous", true),
      c("crop_ratio", "Ratio", "ratio",
        {"ratio", "widthHeightResolution", "original", "1:1", "4:5", "5:7", "2:3", "16:9", "custom"}),
      b("crop_delete", "Delete Cropped Pixels", false),
      b("crop_content_aware", "Content-Aware", false),
      n("crop_width", "Width", 0, 0, 300000),
      n("crop_height", "Height", 0, 0, 300000),
      n("crop_resolution", "Resolution", 0, 0, 300000),
      c("crop_resolution_unit", "Resolution Unit", "ppi", {"ppi", "ppcm"}),
      c("crop_overlay", "Overlay", "ruleOfThirds",
        {"ruleOfThirds", "grid", "diagonal", "triangle", "goldenRatio", "goldenSpiral"}),
      c("crop_overlay_show", "Show Overlay", "auto", {"auto", "always", "never"}),
      i("crop_overlay_orientation", "Overlay Orientation", 0, 0, 3),
      b("crop_shield", "Use Shield", true),
      n("crop_custom_ratio_width", "Ratio Width", 0, 0, 300000),
      n("crop_custom_ratio_height", "Ratio Height", 0, 0, 300000),
      b("perspective_crop_grid", "Show Grid", true),
      c("eyedropper_size", "Sample Size", "point",
        {"point", "3x3", "5x5", "11x11", "31x31", "51x51", "101x101"}),
      c("eyedropper_sample", "Sample", "allLayers",
        {"currentLayer", "currentAndBelow", "allLayers", "allLayersNoAdjustments",
         "currentAndBelowNoAdjustments"}),
      b("eyedropper_ring", "Show Sampling Ring", true),
      b("brush_clear", "Clear Mode", false),
      b("pencil_auto_erase", "Auto Erase", false),
      b("pencil_clear", "Clear Mode", false),
      c("cr_mode", "Mode", "color", {"hue", "saturation", "color", "luminosity"}),
      c("cr_sampling", "Sampling", "continuous", kSampling),
      c("cr_limits", "Limits", "contiguous", kLimits),
      i("cr_tolerance", "Tolerance (%)", 30, 0, 100),
      b("cr_anti_alias", "Anti-alias", true),
      c("eraser_mode", "Mode", "brush", {"brush", "pencil", "block"}),
      c("bg_sampling", "Sampling", "continuous", kSampling),
      c("bg_limits", "Limits", "contiguous", kLimits),
      i("bg_tolerance", "Tolerance (%)", 50, 0, 100),
      b("bg_protect_fg", "Protect Foreground Color", false),
      i("magic_eraser_opacity", "Opacity (%)", 100, 0, 100),
      c("gradient_style", "Style", "linear", {"linear", "radial", "angle", "reflected", "diamond"}),
      b("gradient_reverse", "Reverse", false),
      b("gradient_dither", "Dither", true),
      b("gradient_classic", "Classic Gradient", false),
      c("gradient_blend_mode", "Mode", "normal", kBlendModes),
      i("fill_opacity", "Opacity (%)", 100, 0, 100),
      c("bucket_fill_pattern", "Fill", "foreground", {"foreground", "pattern"}),
      c("bucket_blend_mode", "Mode", "normal", kBlendModes),
      b("bucket_clear", "Clear Mode", false),
      t("type_font", "Font", "Sans"),
      t("type_style", "Style", "Regular"),
      n("type_size", "Size (pt)", 12, 0.01, 1296),
      c("type_aa", "Anti-aliasing", "sharp", {"none", "sharp", "crisp", "strong", "smooth"}),
      c("type_align", "Align", "left", {"left", "center", "right"}),
      c("type_direction", "Orientation", "horizontal", {"horizontal", "vertical"}),
      b("type_style_defaults", "Use Default Style", false),
      b("zoom_scrubby", "Scrubby Zoom", true),
      b("remove_new_layer", "Sample on New Layer", false),
      b("remove_after_each_stroke", "Remove After Each Stroke", true),
      c("spot_type", "Type", "contentAware", {"contentAware", "createTexture", "proximityMatch"}),
      b("clone_aligned", "Aligned", true),
      c("clone_sample", "Sample", "currentLayer", {"currentLayer", "currentAndBelow", "allLayers"}),
      c("patch_mode", "Patch", "normal", {"normal", "contentAware"}),
      c("patch_content_aware", "From", "source", {"source", "destination"}),
      i("patch_structure", "Structure", 4, 1, 7),
      i("patch_color", "Color", 0, 0, 10),
      c("cam_mode", "Mode", "move", {"move", "extend"}),
      i("cam_structure", "Structure", 4, 1, 7),
      i("cam_color", "Color", 0, 0, 10),
      b("cam_transform_on_drop", "Transform On Drop", true),
      i("red_eye_pupil_size", "Pupil Size (%)", 50, 1, 100),
      i("red_eye_darken", "Darken Amount (%)", 50, 1, 100),
      b("pattern_stamp_aligned", "Aligned", true),
      b("pattern_stamp_impressionist", "Impressionist", false),
      n("pattern_stamp_scale", "Scale (%)", 100, 1, 1000),
      n("pattern_stamp_angle", "Angle", 0, -180, 180),
      c("art_history_style", "Style", "tightShort",
        {"tightShort", "tightMedium", "tightLong", "looseMedium", "looseLong", "dab", "tightCurl",
         "tightCurlLong", "looseCurl", "looseCurlLong"}),
      i("art_history_area", "Area (px)", 50, 0, 500),
      i("art_history_tolerance", "Tolerance (%)", 0, 0, 100),
      i("strength", "Strength (%)", 50, 1, 100),
      b("protect_detail", "Protect Detail", true),
      b("finger_painting", "Finger Painting", false),
      c("tone_range", "Range", "midtones", {"shadows", "midtones", "highlights"}),
      i("exposure", "Exposure (%)", 50, 1, 100),
      b("protect_tones", "Protect Tones", true),
      c("sponge_mode", "Mode", "desaturate", {"desaturate", "saturate"}),
      b("vibrance", "Vibrance", true),
      b("enhance_edge", "Enhance Edge", false),
      b("object_finder", "Object Finder", true),
      c("vector_mode", "Mode", "shape", {"shape", "path", "pixels"}),
      c("pen_path_op", "Path Operation", "combine", {"new", "combine", "subtract", "intersect", "exclude"}),
      b("pen_auto_add_delete", "Auto Add/Delete", true),
      n("curve_fit", "Curve Fit (px)", 2, 0.5, 10),
      t("shape_fill", "Fill", "#000000"),
      n("stroke_width", "Stroke Width (px)", 3, 0, 288),
      t("shape_stroke", "Stroke", "none"),
      b("shape_fill_gradient", "Gradient Fill", false),
      b("shape_stroke_gradient", "Gradient Stroke", false),
      n("corner_radius", "Corner Radius (px)", 0, 0, 10000),
      i("polygon_sides", "Sides", 5, 3, 100),
      n("line_weight", "Weight (px)", 1, 0, 1000),
      c("slice_style", "Style", "normal", {"normal", "fixedRatio", "fixedSize"}),
      n("slice_width", "Width", 64, 1, 300000),
      n("slice_height", "Height", 64, 1, 300000),
  };
  return defs;
}

// Linear search by exact key. It returns nullptr for a key with no definition, which callers treat
// as no such option.
const OptionDef* findOption(std::string_view key) {
  for (const OptionDef& d : optionDefs())
    if (key == d.key) return &d;
  return nullptr;
}

// Each list names keys from optionDefs in the order the options bar draws them. A listed key
// missing from optionDefs is skipped by the drawer and comes out as null from toolOptionValues.
// Tools not in the switch get the empty list, so setToolOption refuses every key for them.
const std::vector<const char*>& toolOptionKeys(Tool tool) {
  using K = std::vector<const char*>;
  static const K none;
  static const K move = {"move_auto_select", "move_target", "move_show_transform", "transform_interpolation"};
  static const K marquee = {"feather", "anti_alias", "marquee_style", "marquee_width", "marquee_height", "marquee_unit"};
  static const K feather = {"feather"};
  static const K lasso = {"feather", "anti_alias"};
  static const K magnetic = {"feather", "anti_alias", "magnetic_width", "magnetic_contrast",
                             "magnetic_frequency", "magnetic_pressure"};
  static const K wand = {"tolerance", "anti_alias", "contiguous"};
  static const K crop = {"crop_ratio", "crop_delete", "crop_content_aware", "crop_width", "crop_height",
                         "crop_resolution", "crop_resolution_unit", "crop_overlay", "crop_overlay_show",
                         "crop_overlay_orientation", "crop_shield", "crop_custom_ratio_width",
                         "crop_custom_ratio_height"};
  static const K pcrop = {"crop_width", "crop_height", "crop_resolution", "crop_resolution_unit",
                          "perspective_crop_grid"};
  static const K eyedropper = {"eyedropper_size", "eyedropper_sample", "eyedropper_ring"};
  static const K brush = {"brush_clear"};
  static const K pencil = {"pencil_auto_erase", "pencil_clear"};
  static const K cr = {"cr_mode", "cr_sampling", "cr_limits", "cr_tolerance", "cr_anti_alias"};
  static const K eraser = {"eraser_mode"};
  static const K bg = {"bg_sampling", "bg_limits", "bg_tolerance", "bg_protect_fg"};
  static const K magicEraser = {"tolerance", "anti_alias", "contiguous", "magic_eraser_opacity"};
  static const K gradient = {"gradient_style", "gradient_reverse", "gradient_dither", "gradient_classic",
                             "gradient_blend_mode", "fill_opacity"};
  static const K bucket = {"bucket_fill_pattern", "bucket_blend_mode", "bucket_clear", "fill_opacity",
                           "tolerance", "anti_alias", "contiguous"};
  static const K type = {"type_font", "type_style", "type_size", "type_aa", "type_align",
                         "type_direction", "type_style_defaults"};
  static const K zoom = {"zoom_scrubby"};
  static const K remove = {"remove_new_layer", "remove_after_each_stroke"};
  static const K spot = {"spot_type"};
  static const K clone = {"clone_aligned", "clone_sample"};
  static const K patch = {"patch_mode", "patch_content_aware", "patch_structure", "patch_color"};
  static const K cam = {"cam_mode", "cam_structure", "cam_color", "cam_transform_on_drop"};
  static const K redEye = {"red_eye_pupil_size", "red_eye_darken"};
  static const K pattern = {"pattern_stamp_aligned", "pattern_stamp_impressionist", "pattern_stamp_scale",
                            "pattern_stamp_angle"};
  static const K artHistory = {"art_history_style", "art_history_area", "art_history_tolerance"};
  static const K blur = {"strength", "protect_detail"};
  static const K smudge = {"strength", "finger_painting"};
  static const K dodge = {"tone_range", "exposure", "protect_tones"};
  static const K sponge = {"sponge_mode", "vibrance"};
  static const K quick = {"enhance_edge"};
  static const K object = {"enhance_edge", "object_finder"};
  static const K pen = {"vector_mode", "pen_path_op", "pen_auto_add_delete"};
  static const K freeform = {"vector_mode", "pen_path_op", "curve_fit"};
  static const K curvature = {"vector_mode", "pen_path_op"};
  static const K shape = {"vector_mode", "shape_fill", "stroke_width", "shape_stroke", "shape_fill_gradient",
                          "shape_stroke_gradient", "corner_radius", "polygon_sides", "line_weight"};
  static const K slice = {"slice_style", "slice_width", "slice_height"};
  switch (tool) {
    case Tool::Move: return move;
    // Several tools share one list, but their values are still stored separately because toolKey
    // differs per tool.
    case Tool::RectMarquee: case Tool::EllipseMarquee: return marquee;
    case Tool::SingleRowMarquee: case Tool::SingleColumnMarquee: return feather;
    case Tool::Lasso: case Tool::PolygonLasso: return lasso;
    case Tool::MagneticLasso: return magnetic;
    case Tool::MagicWand: return wand;
    case Tool::Crop: return crop;
    case Tool::PerspectiveCrop: return pcrop;
    case Tool::Eyedropper: return eyedropper;
    case Tool::Brush: return brush;
    case Tool::Pencil: return pencil;
    case Tool::ColorReplacement: return cr;
    case Tool::Eraser: return eraser;
    case Tool::BackgroundEraser: return bg;
    case Tool::MagicEraser: return magicEraser;
    case Tool::Gradient: return gradient;
    case Tool::PaintBucket: return bucket;
    case Tool::Type: case Tool::VerticalType: case Tool::HorizontalTypeMask: case Tool::VerticalTypeMask:
      return type;
    case Tool::Zoom: return zoom;
    case Tool::Remove: return remove;
    case Tool::SpotHealing: return spot;
    case Tool::Healing: case Tool::CloneStamp: return clone;
    case Tool::Patch: return patch;
    case Tool::ContentAwareMove: return cam;
    case Tool::RedEye: return redEye;
    case Tool::PatternStamp: return pattern;
    case Tool::ArtHistoryBrush: return artHistory;
    case Tool::Blur: case Tool::Sharpen: return blur;
    case Tool::Smudge: return smudge;
    case Tool::Dodge: case Tool::Burn: return dodge;
    case Tool::Sponge: return sponge;
    case Tool::QuickSelection: return quick;
    case Tool::ObjectSelection: return object;
    case Tool::Pen: return pen;
    case Tool::FreeformPen: return freeform;
    case Tool::CurvaturePen: return curvature;
    case Tool::Rectangle: case Tool::EllipseShape: case Tool::Triangle: case Tool::Polygon:
    case Tool::Line: case Tool::CustomShape:
      return shape;
    case Tool::Slice: return slice;
    default: return none;
  }
}

// 13 is the length of "tools.select.", so the command must begin with that prefix. The result
// names the tool in preference paths and in selectedTool, and rememberedTool turns it back into a
// command by prefixing the same string.
std::string toolKey(Tool tool) {
  // The select command's suffix: tools.select.magicWand → magicWand.
  return std::string(toolInfo(tool).command + 13);
}

// Turns snake_case keys into camelCase engine parameter names: each underscore is dropped and the
// next character uppercased, so cr_anti_alias becomes crAntiAlias. Consecutive underscores act as
// one, and a trailing underscore simply disappears.
std::string optionParamName(std::string_view key) {
  std::string out;
  bool upper = false;
  for (char ch : key) {
    if (ch == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    out += upper ? char(std::toupper(static_cast<unsigned char>(ch))) : ch;
    upper = false;
  }
  return out;
}

// Returns an empty success status or an error that quotes the key in backticks. The same check
// runs before writes and on every read, so both paths accept exactly the same values.
Status checkOptionValue(const OptionDef& d, const json& v) {
  const std::string k = std::string("`") + d.key + "`";
  switch (d.kind) {
    case OptionKind::Bool:
      if (!v.is_boolean()) return unexpected(k + " must be true or false");
      return {};
    case OptionKind::Int:
    case OptionKind::Number: {
      // Int and Number share the range test. A tolerance of 300 fails with "`tolerance` must be 0
      // to 255", while 12.5 passes the range and then fails the whole-number test for Int.
      if (!v.is_number()) return unexpected(k + " must be a number");
      const double x = v.get<double>();
      // isfinite rejects infinities and NaN before the comparisons; NaN would otherwise slip
      // through because every comparison with it is false.
      if (!std::isfinite(x) || x < d.min || x > d.max)
        return unexpected(strprintf("%s must be %g to %g", k.c_str(), d.min, d.max));
      if (d.kind == OptionKind::Int && x != std::floor(x)) return unexpected(k + " must be a whole number");
      return {};
    }
    case OptionKind::Choice: {
      // A non-string value skips the loop and gets the same message as an unlisted string, which
      // names every allowed choice separated by commas.
      if (v.is_string())
        for (const char* ch : d.choices)
          if (v.get<std::string>() == ch) return {};
      std::string list;
      for (const char* ch : d.choices) list += (list.empty() ? "" : ", ") + std::string(ch);
      return unexpected(k + " must be one of " + list);
    }
    case OptionKind::Text:
      // The 256-byte limit matches the options bar's edit buffer, which holds 256 bytes plus the
      // terminator.
      if (!v.is_string() || v.get<std::string>().size() > 256) return unexpected(k + " must be text (at most 256 bytes)");
      return {};
  }
  // Reached only for a kind outside the enumerators, which is accepted.
  return {};
}

namespace {

// Whether the key is in the tool's list. setToolOption uses it so that a tool cannot store an
// option it does not show.
bool owns(Tool tool, std::string_view key) {
  for (const char* k : toolOptionKeys(tool))
    if (key == k) return true;
  return false;
}

}  // namespace

// An unknown key gives JSON null. Otherwise the result is the stored value at
// toolOptions.<toolKey>.<key> if present and valid, else the definition's default. A missing or
// non-object toolOptions or per-tool entry also yields the default. Ownership is not checked here,
// so any defined key can be read for any tool.
json toolOption(const prefs::Preferences& p, Tool tool, std::string_view key) {
  const OptionDef* d = findOption(key);
  if (!d) return nullptr;
  const auto& root = p.root();
  const auto all = root.find("toolOptions");
  if (all == root.end() || !all->is_object()) return d->defaultValue;
  const auto forTool = all->find(toolKey(tool));
  if (forTool == all->end() || !forTool->is_object()) return d->defaultValue;
  const auto stored = forTool->find(std::string(key));
  if (stored == forTool->end()) return d->defaultValue;
  // A hand-edited file may hold anything; a value that does not fit reads as the default.
  const json v(*stored);
  return checkOptionValue(*d, v) ? v : d->defaultValue;
}

// The key must exist and belong to the tool, and then the value must pass checkOptionValue; only
// then is it written, and the preferences' own status is returned. The %.*s form prints the
// string_view, which need not be null-terminated.
Status setToolOption(prefs::Preferences& p, Tool tool, std::string_view key, const json& v) {
  const OptionDef* d = findOption(key);
  if (!d || !owns(tool, key))
    return unexpected(strprintf("%s has no option `%.*s`", toolInfo(tool).label, int(key.size()), key.data()));
  if (Status ok = checkOptionValue(*d, v); !ok) return ok;
  return p.set("toolOptions." + toolKey(tool) + "." + std::string(key), v);
}

// Resets each of the tool's keys one at a time and ignores reset failures. It returns the full key
// list whether or not anything was stored, so callers report every option as reset.
std::vector<std::string> resetToolOptions(prefs::Preferences& p, Tool tool) {
  std::vector<std::string> out;
  for (const char* k : toolOptionKeys(tool)) {
    (void)p.reset("toolOptions." + toolKey(tool) + "." + k);
    out.emplace_back(k);
  }
  return out;
}

// Removes the whole toolOptions subtree, so every tool falls back to its defaults.
void resetAllToolOptions(prefs::Preferences& p) { (void)p.reset("toolOptions"); }

// Builds an object keyed by option key, holding what toolOption returns for each, with defaults
// filled in.
json toolOptionValues(const prefs::Preferences& p, Tool tool) {
  json out = json::object();
  for (const char* k : toolOptionKeys(tool)) out[k] = toolOption(p, tool, k);
  return out;
}

// Falls back to Move when selectedTool is absent, is not a string, or names no known select
// command.
Tool rememberedTool(const prefs::Preferences& p) {
  if (auto v = p.get("selectedTool"); v && v->is_string())
    if (auto tool = toolFromCommand("tools.select." + v->get<std::string>())) return *tool;
  return Tool::Move;
}

// Stores the short key rather than the full command, matching the prefix that rememberedTool adds
// back.
void rememberTool(prefs::Preferences& p, Tool tool) { (void)p.set("selectedTool", toolKey(tool)); }

std::optional<TemporaryBinding> temporaryBinding(std::string_view command) {
  // zoomOut differs from zoomIn only in the first flag. erase is the only entry with its last flag
  // set, and applyTemporary reads that flag to limit it to Brush and Pencil.
  static const TemporaryBinding table[] = {
      {"tools.temporary.hand", Tool::Hand, false, false},
      {"tools.temporary.zoomIn", Tool::Zoom, false, false},
      {"tools.temporary.zoomOut", Tool::Zoom, true, false},
      {"tools.temporary.erase", Tool::Eraser, false, true},
      {"tools.temporary.move", Tool::Move, false, false},
  };
  for (const TemporaryBinding& b : table)
    if (command == b.command) return b;
  return std::nullopt;
}

// A command already held is not pushed again, so a second press of a held binding leaves the stack
// unchanged and the earlier entry keeps its position.
void TemporaryStack::push(const TemporaryBinding& b) {
  for (const TemporaryBinding& h : held_)
    if (std::string_view(h.command) == b.command) return;
  held_.push_back(b);
}

// Removes the binding wherever it sits, not only at the top. Example: hold hand, then zoomIn, and
// the top is zoomIn; releasing hand keeps zoom, and releasing zoomIn afterwards empties the stack.
void TemporaryStack::release(std::string_view command) {
  held_.erase(std::remove_if(held_.begin(), held_.end(),
                             [&](const TemporaryBinding& h) { return command == h.command; }),
              held_.end());
}

// The binding pushed most recently that is still held wins.
std::optional<TemporaryBinding> TemporaryStack::top() const {
  if (held_.empty()) return std::nullopt;
  return held_.back();
}

}  // namespace tintwerk::shell

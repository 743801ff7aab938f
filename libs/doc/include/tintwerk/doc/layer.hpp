#pragma once
// Layer nodes of the document tree. Field order follows the stored order.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/doc/effects.hpp"
#include "tintwerk/doc/rgb_color.hpp"
#include "tintwerk/doc/path.hpp"
#include "tintwerk/raster/surface.hpp"

namespace tintwerk::doc {

using raster::Rect;
using raster::Surface;
using color::BlendMode;

using LayerId = std::uint64_t;
using DocId = std::uint64_t;
using Json = nlohmann::json;

struct Locks {
  bool transparency = false;
  bool pixels = false;
  bool position = false;
  bool artboard = false;
  bool all = false;
  friend bool operator==(const Locks&, const Locks&) = default;
  bool any() const { return transparency || pixels || position || artboard || all; }
};

struct LayerMask {
  Surface surface{raster::PixelFormat::mask8()};  // default pixel = colour outside the tiles
  bool enabled = true;
  bool linked = true;
  float density = 1.f;
  float feather = 0.f;
};

struct VectorMask {
  Path path;
  bool enabled = true;
  bool linked = true;
  float density = 1.f;
  float feather = 0.f;
  friend bool operator==(const VectorMask&, const VectorMask&) = default;
};

enum class LabelColor : std::uint8_t {
  None, Red, Orange, Yellow, Green, Blue, Violet, Gray, Seafoam, Indigo, Magenta, Fuchsia
};

struct BlendRange {
  std::uint8_t black_low = 0, black_high = 0;
  std::uint8_t white_low = 255, white_high = 255;
  bool isDefault() const {
    return black_low == 0 && black_high == 0 && white_low == 255 && white_high == 255;
  }
  friend bool operator==(const BlendRange&, const BlendRange&) = default;
};

// Per channel (0 = composite grey, then each colour channel): this layer, underlying layer.
struct BlendIfEntry {
  BlendRange this_layer;
  BlendRange underlying;
  bool isDefault() const { return this_layer.isDefault() && underlying.isDefault(); }
  friend bool operator==(const BlendIfEntry&, const BlendIfEntry&) = default;
};

struct BlendIf {
  std::vector<BlendIfEntry> ranges;  // kept trimmed of trailing default entries
  bool empty() const { return ranges.empty(); }
  // Writes channel c's ranges: extends with defaults as needed, then trims.
  void write(std::size_t channel, const BlendIfEntry& entry);
  friend bool operator==(const BlendIf&, const BlendIf&) = default;
};

enum class Knockout : std::uint8_t { None, Shallow, Deep };

struct AdvancedBlending {
  Knockout knockout = Knockout::None;
  bool blendInterior = false;
  bool blendClipped = true;
  bool transparencyShapes = true;
  bool layerMaskHidesEffects = false;
  bool vectorMaskHidesEffects = false;
  bool isDefault() const { return *this == AdvancedBlending{}; }
  friend bool operator==(const AdvancedBlending&, const AdvancedBlending&) = default;
};

struct VideoData {
  Json frames = Json::array();
  Json original_frames = Json::array();
  std::optional<std::string> source_path;  // absent: a blank video layer
  double fps = 30.0;
  bool show_altered = true;
  friend bool operator==(const VideoData&, const VideoData&) = default;
};

// An opaque tagged block kept from an imported layered file.
struct PsdBlock {
  std::string key;  // four characters
  std::vector<std::uint8_t> data;
  friend bool operator==(const PsdBlock&, const PsdBlock&) = default;
};

struct Layer;
using LayerList = std::vector<Layer>;  // bottom-most first

// --- content kinds -----------------------------------------------------------------------

struct RasterContent {
  Surface surface;
};

enum class ArtboardBackground : std::uint8_t { White, Black, Transparent, Custom, Preset };

struct Artboard {
  Rect rect;
  ArtboardBackground background = ArtboardBackground::White;
  RgbColor custom;
  std::string preset;
  Json frame_stroke;
  friend bool operator==(const Artboard&, const Artboard&) = default;
};

struct GroupContent {
  LayerList children;
  bool expanded = true;
  std::optional<Artboard> artboard;
};

// One adjustment with its parameters; `kind` names it, `params` holds its stored fields.
struct AdjustmentContent {
  std::string kind;
  Json params = Json::object();
  friend bool operator==(const AdjustmentContent&, const AdjustmentContent&) = default;
};

enum class FillKind : std::uint8_t { Color, Gradient, Pattern };

struct FillContent {
  FillKind kind = FillKind::Color;
  RgbColor color;
  Json gradient;  // gradient definition
  Json pattern;   // pattern reference, scale, angle, offset
};

struct TextContent {
  Json text = Json::object();  // text model and attributes
  std::optional<Surface> cache;
};

struct ShapeContent {
  Path path;
  Json fill = Json::object();
  Json stroke;
  Json live;  // optional parametric shape
  std::optional<Surface> cache;
};

struct SmartFilter {
  std::string command;
  Json params = Json::object();
  BlendMode blend = BlendMode::Normal;
  float opacity = 1.f;
  bool visible = true;
};

enum class StackMode : std::uint8_t {
  Entropy, Kurtosis, Maximum, Mean, Median, Minimum, Range, Skewness, StandardDeviation,
  Summation, Variance
};

struct SmartContent {
  std::string contents_id;
  bool linked = false;                 // source: linked (path) or embedded (file_name, blob)
  std::string file_name;
  std::vector<std::uint8_t> blob;
  std::string path;
  std::vector<SmartFilter> smart_filters;
  bool filters_enabled = true;
  std::optional<LayerMask> filter_mask;
  Json warp;
  std::optional<StackMode> stack_mode;
  Json perspective;
  std::optional<Surface> cache;
  // The rendering before the smart filters, kept while there are any so that changing, hiding
  // or moving one renders the stack again from it; `cache` is then the filtered result.
  std::optional<Surface> unfiltered;
};

using LayerContent = std::variant<RasterContent, GroupContent, AdjustmentContent, FillContent,
                                  TextContent, ShapeContent, SmartContent>;

enum class ContentKind : std::uint8_t { Raster, Group, Adjustment, Fill, Text, Shape, Smart };

// --- the layer ---------------------------------------------------------------------------

struct Layer {
  LayerId id = 0;
  std::string name;
  bool visible = true;
  Locks locks;
  BlendMode blend = BlendMode::Normal;
  float opacity = 1.f;
  float fill_opacity = 1.f;
  bool clipped = false;
  std::optional<LayerMask> mask;
  std::optional<VectorMask> vector_mask;
  Effects effects;
  LabelColor label = LabelColor::None;
  LayerContent content = RasterContent{};
  std::vector<PsdBlock> psd_blocks;
  std::optional<std::uint32_t> psd_id;
  std::optional<Surface> fill_cache;
  std::optional<std::uint64_t> link_group;
  std::uint32_t excluded_channels = 0;
  BlendIf blend_if;
  AdvancedBlending advanced;
  std::optional<VideoData> video;
  std::optional<std::string> xmp;

  ContentKind kind() const { return static_cast<ContentKind>(content.index()); }
  bool isGroup() const { return kind() == ContentKind::Group; }
  GroupContent* group() { return std::get_if<GroupContent>(&content); }
  const GroupContent* group() const { return std::get_if<GroupContent>(&content); }
  RasterContent* raster() { return std::get_if<RasterContent>(&content); }
  const RasterContent* raster() const { return std::get_if<RasterContent>(&content); }
};

// Stored tag name ("raster", "group", ...) and user-visible kind name ("Pixel", "Group", ...).
const char* contentTagName(ContentKind k);
const char* contentDisplayName(ContentKind k);
const char* labelColorName(LabelColor c);
std::optional<LabelColor> labelColorFromName(std::string_view s);

// The layer's pixel surface: raster content, or the cached rendering of text, shape and smart
// layers; none for groups, adjustments and fills.
const Surface* layerSurface(const Layer& l);
Surface* layerSurface(Layer& l);

// Mask coverage of a layer over r (one float per pixel, 0..1): the product of the enabled
// vector mask's and the enabled layer mask's coverage, with density applied.
void maskCoverage(const Layer& l, const Rect& r, float* out);
bool hasActiveMask(const Layer& l);

// Whether excluded_channels has an effect in a document of `mode` (bit per colour channel).
std::uint32_t effectiveExcludedChannels(const Layer& l, raster::ColorMode mode);

}  // namespace tintwerk::doc

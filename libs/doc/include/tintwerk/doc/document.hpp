/*
 * Declares the in-memory document record: canvas size, resolution, colour mode and sample depth,
 * the layer tree, extra channels, guides, paths and the document-wide records such as patterns,
 * layer comps, notes and the timeline. Most records are plain aggregates with defaulted equality.
 * Channel, Pattern and Document hold Surface values, directly or through layers, and declare no
 * equality operator. Document derives the pixel format of new layers from its mode and depth, and
 * its canvas rectangle from its size.
 */
#pragma once
// The in-memory document: canvas, mode and depth, the layer tree, extra channels and the
// document-wide records. Field order follows the stored order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/doc/layer.hpp"

namespace tintwerk::doc {

using raster::ColorMode;
using raster::SampleType;

// Canvas extent in pixels; a default Size is 0 by 0.
struct Size {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

enum class ChannelIndicates : std::uint8_t { SelectedAreas, MaskedAreas };

// An extra channel beyond the colour channels, kept as an 8-bit mask surface.
struct Channel {
  std::string name;
  bool spot = false;
  // A new channel shows as red at half opacity and marks masked areas.
  RgbColor color{1.f, 0.f, 0.f};
  float opacity = 0.5f;
  ChannelIndicates indicates = ChannelIndicates::MaskedAreas;
  Surface surface{raster::PixelFormat::mask8()};
  bool visible = false;  // not stored: shown over the image in the Channels panel
};

struct GuideColor {
  bool vertical = false;
  double position = 0;
  RgbColor rgb;
  friend bool operator==(const GuideColor&, const GuideColor&) = default;
};

// Guide positions are kept per axis; colors pairs an axis and position with an RGB colour.
struct Guides {
  std::vector<double> horizontal;
  std::vector<double> vertical;
  std::vector<GuideColor> colors;
  friend bool operator==(const Guides&, const Guides&) = default;
};

struct Metadata {
  std::vector<std::uint8_t> exif;
  std::string text;
  std::vector<PsdBlock> psd_resources;
  std::vector<PsdBlock> psd_global_blocks;
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// These defaults equal the per-effect defaults of Shadow and Bevel: angle 120 degrees, altitude
// 30.
struct GlobalLight {
  double angle = 120;
  double altitude = 30;
  friend bool operator==(const GlobalLight&, const GlobalLight&) = default;
};

struct NamedPath {
  std::string name;
  Path path;
  std::vector<std::uint8_t> psd_raw;
  friend bool operator==(const NamedPath&, const NamedPath&) = default;
};

struct ClippingPath {
  std::string name;
  double flatness = 0;
  friend bool operator==(const ClippingPath&, const ClippingPath&) = default;
};

// Effects name a pattern by its id, since FxPattern and PatternOverlay carry an id that points
// into the document's patterns.
struct Pattern {
  std::string id;
  std::string name;
  std::uint32_t width = 0, height = 0;
  Surface pixels;
};

struct ColorTable {
  // The 256 limit is not enforced here, so code that fills colors must keep to it.
  std::vector<RgbColor> colors;  // up to 256
  std::optional<std::uint8_t> transparent;
  friend bool operator==(const ColorTable&, const ColorTable&) = default;
};

struct DuotoneInk {
  std::string name;
  RgbColor color;
  std::vector<double> curve;
  friend bool operator==(const DuotoneInk&, const DuotoneInk&) = default;
};

// Each ink holds a display colour and a curve; psd_raw sits beside the typed inks.
struct Duotone {
  std::vector<DuotoneInk> inks;
  std::vector<std::uint8_t> psd_raw;
  friend bool operator==(const Duotone&, const Duotone&) = default;
};

struct CompLayerState {
  LayerId layer = 0;
  bool visible = true;
  Point position;
  Json appearance;  // blend, opacity, fill opacity, effects
  friend bool operator==(const CompLayerState&, const CompLayerState&) = default;
};

// The three apply flags each gate one part of the captured states: visibility, position or
// appearance.
struct LayerComp {
  std::uint64_t id = 0;
  std::string name;
  std::string comment;
  bool apply_visibility = true;
  bool apply_position = true;
  bool apply_appearance = true;
  std::vector<CompLayerState> states;
  friend bool operator==(const LayerComp&, const LayerComp&) = default;
};

struct Variables {
  Json defs = Json::array();
  Json data_sets = Json::array();
  std::optional<std::string> active;
  friend bool operator==(const Variables&, const Variables&) = default;
};

struct Timeline {
  double fps = 30;
  double duration = 0;
  double current = 0;
  double work_start = 0;
  double work_end = 0;
  friend bool operator==(const Timeline&, const Timeline&) = default;
};

struct FileEncoding {
  std::optional<int> jpegQuality;
  std::optional<bool> webpLossless;
  std::optional<int> webpQuality;
  std::optional<bool> pngStereo;
  friend bool operator==(const FileEncoding&, const FileEncoding&) = default;
};

struct Measurement {
  Json scale;           // pixel_length, logical_length, units
  Json count_groups = Json::array();
  std::optional<std::size_t> active_count_group;
  Json ruler;           // start, end, protractor
  friend bool operator==(const Measurement&, const Measurement&) = default;
};

struct Note {
  std::string author;
  RgbColor color{1.f, 0.93f, 0.4f};
  std::string text;
  Point position;
  Json popup;
  bool open = false;
  std::string modified;
  friend bool operator==(const Note&, const Note&) = default;
};

struct TextStyles {
  Json character = Json::array();
  Json paragraph = Json::array();
  Json basic;
  std::vector<std::uint8_t> psd_raw;
  friend bool operator==(const TextStyles&, const TextStyles&) = default;
};

struct Slices {
  std::string groupName;
  Json list = Json::array();
  friend bool operator==(const Slices&, const Slices&) = default;
};

// Fields are public and unchecked, so size, mode and depth must be kept in step with the surfaces
// in layers and channels by the code that edits them.
struct Document {
  DocId id = 0;
  std::string name;
  Size size;
  double resolution_dpi = 72;
  ColorMode mode = ColorMode::Rgb;
  SampleType depth = SampleType::U8;
  std::optional<std::vector<std::uint8_t>> icc_profile;
  LayerList layers;
  std::vector<Channel> channels;
  Guides guides;
  Point ruler_origin;
  std::optional<Surface> selection;
  Metadata metadata;
  GlobalLight global_light;
  std::vector<NamedPath> paths;
  std::optional<Path> work_path;
  std::optional<ClippingPath> clipping_path;
  bool quick_mask = false;
  bool quick_mask_unselected = false;
  std::vector<Pattern> patterns;
  std::optional<ColorTable> color_table;
  std::optional<Duotone> duotone;
  std::vector<LayerComp> layer_comps;
  std::optional<std::uint64_t> last_applied_comp;
  Json last_document_state;
  Variables variables;
  Timeline timeline;
  FileEncoding file_encoding;
  Measurement measurement;
  std::vector<Note> notes;
  TextStyles text_styles;
  Slices slices;

  // Not stored: the designated Background layer, and the next id to hand out.
  std::optional<LayerId> background;
  // Starts at 1, so a layer id of 0 can mean one not yet given; the tree operations hand ids out
  // from here, and syncNextLayerId raises it above every id found after loading.
  LayerId next_layer_id = 1;

  // Combines the document's mode and depth with an alpha flag: in an Rgb U8 document,
  // layerFormat() gives {Rgb, U8, true} and layerFormat(false) gives {Rgb, U8, false}.
  raster::PixelFormat layerFormat(bool alpha = true) const { return {mode, depth, alpha}; }
  // The canvas always starts at the origin; a 640 by 480 document gives {0, 0, 640, 480}.
  Rect canvas() const {
    return {0, 0, static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
  }
};

}  // namespace tintwerk::doc

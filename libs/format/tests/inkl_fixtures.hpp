/*
 * Builds test documents with their stored fields set away from the defaults, and compares two
 * documents field by field using GoogleTest expectations. richDocument puts together layers of all
 * seven content kinds that expectSameLayer tells apart, using the small builders paint,
 * paintedSurface, samplePath, sampleEffects and baseLayer. A test saves such a document, loads it
 * back and passes both copies to expectSameDocument. The comparison goes from expectSameDocument
 * to expectSameLayers to expectSameLayer, and recurses into group children. Surfaces are compared
 * by format, default pixel, tile coordinates and BLAKE3 digests of their tile bytes, not by buffer
 * identity, so separately held buffers with equal bytes count as equal.
 */
#pragma once
// Test documents that fill every stored field, and a field-by-field comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tintwerk/doc/document.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/format/blake3.hpp"

namespace tintwerk::format::testing {

using namespace tintwerk::doc;
using raster::PixelFormat;
using raster::SampleType;

// Deterministic pattern of normalised samples over a rectangle.
inline void paint(Surface& s, const Rect& r, std::uint32_t seed) {
  // px holds one float per channel for each pixel of r, so r.area() * ch values in row order. For
  // example, a 20 x 20 rect in a four-channel format needs 1600 floats.
  const int ch = s.format().channels();
  std::vector<float> px(static_cast<std::size_t>(r.area()) * ch);
  // The seed is mixed into the state once, so equal seeds give equal pixels.
  // IdenticalTilesAreStoredOnceAndSharedOnLoad relies on this to get equal bytes in separate
  // buffers. A seed of 0 still starts from a non-zero state.
  std::uint32_t h = seed * 2654435761u + 12345;
  for (auto& v : px) {
    // Three shift-and-xor steps advance the state for each sample. The value is h % 1000 / 999, so
    // it lies in [0, 1] in steps of 1/999. A remainder of 999 gives exactly 1.0 and a remainder of
    // 0 gives 0.0.
    h ^= h << 13;
    h ^= h >> 17;
    h ^= h << 5;
    v = static_cast<float>(h % 1000) / 999.f;
  }
  // An ASSERT inside a helper returns only from paint, not from the test. If the write fails, the
  // failure is recorded and the caller carries on with an unpainted surface.
  ASSERT_TRUE(s.writeRegion(r, px).ok());
}

// Returns a surface of format f whose only stored tiles are those that r touches. Everything else
// keeps the format's default pixel.
inline Surface paintedSurface(PixelFormat f, const Rect& r, std::uint32_t seed) {
  Surface s(f);
  paint(s, r, seed);
  return s;
}

// Each path flag is set away from its default: closed, Exclude, EvenOdd and inverted. off shifts
// only the x coordinates, so the paths built with offsets 0, 3, 20 and 50 in richDocument all
// differ.
inline Path samplePath(double off) {
  Path p;
  Subpath sp;
  sp.closed = true;
  sp.op = PathOp::Exclude;
  sp.knots.push_back({{off, 1}, {off - 1, 1}, {off + 1, 1}, true});
  sp.knots.push_back({{off + 10, 5}, {off + 9, 5}, {off + 11, 5.5}, false});
  sp.knots.push_back({{off + 3, 12.25}, {off + 3, 12}, {off + 3, 13}, false});
  p.subpaths.push_back(sp);
  p.fill_rule = FillRule::EvenOdd;
  p.inverted = true;
  return p;
}

// One effect of every kind with fields away from their defaults, including the ones that are
// read from files but not drawn (textures, gradient names, contour corners).
inline std::vector<EffectItem> sampleEffects() {
  // The list holds ten items, one per EffectKind used below. The order in which they are pushed is
  // the order that expectSameLayer's operator== comparison of effects requires after a round trip.
  std::vector<EffectItem> v;
  EffectItem drop = EffectItem::make(EffectKind::DropShadow);
  auto& sh = std::get<Shadow>(drop.fx);
  sh.common = {true, color::BlendMode::LinearBurn, 0.4f};
  sh.color = {0.1f, 0.2f, 0.3f};
  sh.angle = -45.5f;
  sh.use_global_light = false;
  sh.distance = 12.25f;
  sh.spread = 0.3f;
  sh.size = 17;
  // contourPreset's result is dereferenced without a check. "Cone", "Ring" and "Half Round" must
  // therefore name existing presets, or building the fixture is undefined.
  sh.contour = *contourPreset("Cone");
  sh.anti_alias = true;
  sh.noise = 0.2f;
  sh.knocks_out = false;
  v.push_back(drop);
  EffectItem inner = EffectItem::make(EffectKind::InnerShadow);
  std::get<Shadow>(inner.fx).distance = 3;
  // This item is disabled on its own. The layer-wide effects.enabled flag, which richDocument sets
  // to false, is a separate field, and the round trip has to keep both.
  inner.setEnabled(false);
  v.push_back(inner);
  EffectItem glow = EffectItem::make(EffectKind::OuterGlow);
  auto& g = std::get<Glow>(glow.fx);
  g.paint.kind = FxPaint::Kind::Gradient;
  g.paint.gradient.stops = {{0, 0.3f, {1, 0, 0}}, {0.6f, 0.5f, {0, 1, 0}}, {1, 0.5f, {0, 0, 1}}};
  g.paint.gradient.opacity_stops = {{0, 0.5f, 0.25f}, {1, 0.7f, 1}};
  g.paint.gradient.name = "Spectrum";
  g.paint.gradient.method = GradientMethod::Stripes;
  g.technique = GlowTechnique::Precise;
  g.range = 0.8f;
  g.jitter = 0.1f;
  v.push_back(glow);
  EffectItem iglow = EffectItem::make(EffectKind::InnerGlow);
  std::get<Glow>(iglow.fx).source = GlowSource::Center;
  v.push_back(iglow);
  EffectItem stroke = EffectItem::make(EffectKind::Stroke);
  auto& st = std::get<StrokeFx>(stroke.fx);
  st.size = 9;
  st.position = StrokePosition::Center;
  st.paint.kind = FxPaint::Kind::Pattern;
  // The pattern record is filled positionally, with a name, an id, two numbers, a flag and an
  // offset. The negative offset component tests signed values.
  st.paint.pattern = {"Bubbles", "pat-7", 150, 30, false, {4, -5}};
  st.overprint = true;
  v.push_back(stroke);
  EffectItem color = EffectItem::make(EffectKind::ColorOverlay);
  std::get<ColorOverlay>(color.fx).color = {0.5f, 0.25f, 1};
  v.push_back(color);
  EffectItem grad = EffectItem::make(EffectKind::GradientOverlay);
  auto& go = std::get<GradientOverlay>(grad.fx);
  go.gradient.style = GradientStyle::Diamond;
  go.gradient.offset = {10, -20};
  go.gradient.align = false;
  go.dither = true;
  go.interpolation = GradientMethod::Perceptual;
  v.push_back(grad);
  EffectItem pat = EffectItem::make(EffectKind::PatternOverlay);
  auto& po = std::get<PatternOverlay>(pat.fx);
  po.name = "Stripes";
  po.id = "pat-1";
  po.scale = 25;
  po.phase = {1.5f, 2.5f};
  v.push_back(pat);
  EffectItem satin = EffectItem::make(EffectKind::Satin);
  std::get<Satin>(satin.fx).invert = false;
  v.push_back(satin);
  EffectItem bevel = EffectItem::make(EffectKind::BevelEmboss);
  auto& b = std::get<Bevel>(bevel.fx);
  b.style = BevelStyle::PillowEmboss;
  b.technique = BevelTechnique::ChiselSoft;
  b.depth = 2.5f;
  b.up = false;
  b.soften = 3;
  b.altitude = 60;
  b.gloss_contour = *contourPreset("Ring");
  b.contour = BevelContour{*contourPreset("Half Round"), 0.7f, true};
  // The texture record is also positional. It has a negative number among its fields, so signed
  // floats in bevel textures are covered.
  b.texture = BevelTexture{"Clouds", "pat-2", 80, -1.5f, true, false, {3, 4}};
  v.push_back(bevel);
  return v;
}

// Only id, name and content are set; every other Layer field keeps its default. This makes the
// last layer of richDocument the plain layer. The manifest key-order test expects that layer to
// leave out excluded_channels, blend_if, advanced and xmp.
inline Layer baseLayer(LayerId id, std::string name, LayerContent content) {
  Layer l;
  l.id = id;
  l.name = std::move(name);
  l.content = std::move(content);
  return l;
}

// A document of the given mode and depth with every layer kind and every document record set
// away from its default.
inline Document richDocument(ColorMode mode, SampleType depth) {
  Document d;
  // The top bit is set, so the id fits only an unsigned 64-bit integer. The manifest test reads it
  // back with get<std::uint64_t>.
  d.id = 0xFEDCBA9876543210ull;
  d.name = "Rich \xC3\xA9 document";
  d.size = {300, 200};
  d.resolution_dpi = 300.5;
  d.mode = mode;
  d.depth = depth;
  d.icc_profile = std::vector<std::uint8_t>{1, 2, 3, 4, 5, 250};
  // Every painted layer surface, and the caches below, use lf. This keeps layer pixels in the
  // document's own mode and depth for each of the 24 mode and depth combinations.
  const PixelFormat lf = d.layerFormat(true);

  // Raster layer: tiles at negative and positive coordinates, a mask with a white default.
  Layer bg = baseLayer(1, "Paint", RasterContent{paintedSurface(lf, {-10, -5, 280, 190}, 1)});
  bg.visible = false;
  bg.locks = {true, false, true, false, true};
  bg.blend = BlendMode::Multiply;
  bg.opacity = 0.3f;
  bg.fill_opacity = 0.55f;
  LayerMask mask;
  std::vector<std::uint8_t> white{255};
  // value() assumes that create accepts a one-byte default for mask8. Unpainted mask pixels then
  // read as 255, and the default pixel itself becomes part of the round trip.
  mask.surface = Surface::create(PixelFormat::mask8(), white).value();
  // The rect reaches 300 pixels down on a 200-pixel-high canvas. Some mask tiles therefore lie
  // outside the canvas, though still within the reach that saves keep.
  paint(mask.surface, {0, 0, 40, 300}, 2);
  mask.enabled = false;
  mask.linked = false;
  mask.density = 0.75f;
  mask.feather = 2.5f;
  bg.mask = mask;
  bg.vector_mask = VectorMask{samplePath(3), false, false, 0.5f, 1.25f};
  bg.effects.enabled = false;
  bg.effects.items = sampleEffects();
  bg.effects.psd_raw = {0, 0, 0, 16, 'n', 'u', 'l', 'l'};
  bg.effects.reference = "style-1";
  bg.label = LabelColor::Seafoam;
  // One block has three bytes and one is empty, so an empty byte block must also survive the round
  // trip.
  bg.psd_blocks = {{"lsct", {9, 8, 7}}, {"luni", {}}};
  bg.psd_id = 77;
  bg.fill_cache = paintedSurface(lf, {0, 0, 20, 20}, 3);
  bg.link_group = 5;
  // Bits 0 and 2 are set.
  bg.excluded_channels = 0b101;
  // The entry goes to index 2. The manifest test expects ranges[2][0] to hold black {10, 20} and
  // white {200, 250}, taken from the first four values here.
  bg.blend_if.write(2, BlendIfEntry{{10, 20, 200, 250}, {0, 0, 255, 255}});
  bg.advanced.knockout = Knockout::Deep;
  bg.advanced.blendClipped = false;
  bg.advanced.vectorMaskHidesEffects = true;
  VideoData video;
  video.frames = Json::array({1, 2, 3});
  video.original_frames = Json::array({4, 5, 6});
  video.source_path = "clip.mov";
  video.fps = 24;
  video.show_altered = false;
  bg.video = video;
  bg.xmp = "<x:xmpmeta/>";

  // A group with a clipped raster child, an adjustment and a fill.
  GroupContent group;
  group.expanded = false;
  Layer inner = baseLayer(3, "Inner", RasterContent{paintedSurface(lf, {100, 100, 140, 130}, 4)});
  // A surface with no painted tiles. The clipped child checks the clipped flag on a layer that
  // stores nothing.
  Layer clipped = baseLayer(4, "Clipped", RasterContent{Surface(lf)});
  clipped.clipped = true;
  group.children.push_back(inner);
  group.children.push_back(clipped);
  // expectSameLayer compares AdjustmentContent with a single operator==, so its name and its JSON
  // parameters are checked together.
  group.children.push_back(baseLayer(
      5, "Curves", AdjustmentContent{"curves", Json{{"points", Json::array({0, 0, 255, 255})}}}));
  FillContent fill;
  fill.kind = FillKind::Gradient;
  fill.color = {0.25f, 0.5f, 1.f};
  fill.gradient = Json{{"type", "radial"},
                       {"stops", Json::array({Json{{"location", 0.0}, {"color", "#102030"}},
                                              Json{{"location", 1.0}, {"color", "#ffffff"}}})},
                       {"angle", 45}};
  fill.pattern = Json{{"id", "p1"}, {"scale", 2.0}};
  group.children.push_back(baseLayer(6, "Fill", fill));
  // The group gets id 2 after its children have ids 3 to 6, so ids do not have to follow list
  // order.
  Layer g = baseLayer(2, "Group", group);
  g.blend = BlendMode::PassThrough;

  // An artboard group.
  GroupContent ab;
  Artboard art;
  art.rect = {-20, 10, 120, 90};
  art.background = ArtboardBackground::Custom;
  art.custom = {0.1f, 0.2f, 0.3f};
  art.frame_stroke = Json{{"width", 1}};
  ab.artboard = art;
  Layer artboard = baseLayer(7, "Artboard", ab);

  TextContent text;
  text.text = Json{{"text", "Hello"}, {"font_family", "Serif"}, {"size_pt", 12.5}};
  text.cache = paintedSurface(lf, {5, 5, 60, 30}, 5);
  Layer textLayer = baseLayer(8, "Hello", text);

  ShapeContent shape;
  shape.path = samplePath(20);
  shape.fill = Json{{"color", Json::array({1, 0, 0})}};
  shape.stroke = Json{{"width", 3}};
  shape.live = Json{{"rect", Json{{"radii", Json::array({1, 2, 3, 4})}}}};
  // The rect covers exactly one 256 x 256 tile at the origin.
  shape.cache = paintedSurface(lf, {0, 0, 256, 256}, 6);
  Layer shapeLayer = baseLayer(9, "Shape", shape);

  SmartContent smart;
  smart.contents_id = "contents-1";
  smart.file_name = "inner.png";
  smart.blob = {0x89, 'P', 'N', 'G', 0, 1, 2};
  smart.smart_filters.push_back({"filter.blur.gaussian", Json{{"radius", 2.5}}, BlendMode::Screen, 0.5f, false});
  smart.filters_enabled = false;
  smart.filter_mask = mask;
  smart.warp = Json{{"style", "arc"}};
  smart.stack_mode = StackMode::Median;
  smart.perspective = Json::array({0, 0, 1, 1});
  smart.cache = paintedSurface(lf, {0, 0, 10, 10}, 7);
  Layer smartLayer = baseLayer(10, "Smart", smart);

  SmartContent linked;
  linked.contents_id = "contents-2";
  linked.linked = true;
  linked.path = "/images/linked.psd";
  // A linked smart object with a path and no blob or cache, unlike the embedded one above it.
  Layer linkedLayer = baseLayer(11, "Linked", linked);

  // A fully transparent raster layer.
  Layer empty = baseLayer(12, "Empty", RasterContent{Surface(lf)});

  // This order fixes the indices that tests use: layers[1] is the group, layers[5] is the embedded
  // smart object and layers[7] is the plain empty layer.
  d.layers = {bg, g, artboard, textLayer, shapeLayer, smartLayer, linkedLayer, empty};
  // Runs once the layer list is final. RoundTripEveryModeAndDepth expects next_layer_id to be
  // above 12, the highest id used here, after loading.
  syncNextLayerId(d);

  Channel ch;
  ch.name = "Alpha 1";
  ch.spot = true;
  ch.color = {0, 1, 0};
  ch.opacity = 0.8f;
  ch.indicates = ChannelIndicates::SelectedAreas;
  // Only a 300 x 10 strip of the channel is painted, so the rest of the channel stays at its
  // default.
  ch.surface = paintedSurface(PixelFormat::mask8(), {0, 0, 300, 10}, 8);
  d.channels.push_back(ch);
  d.guides.horizontal = {10.5, 20};
  d.guides.vertical = {33};
  d.guides.colors.push_back({true, 33, {0, 0.5f, 1}});
  d.ruler_origin = {4, -2.5};
  d.selection = paintedSurface(PixelFormat::mask8(), {50, 50, 60, 70}, 9);
  d.metadata.exif = {'E', 'x', 'i', 'f'};
  d.metadata.text = "caption";
  d.metadata.psd_resources = {{"8BIM", {1, 2}}};
  d.metadata.psd_global_blocks = {{"Patt", {3}}};
  d.global_light = {90, 45};
  // The path is named "Path 1", and the clipping path below refers to it by that name.
  d.paths.push_back({"Path 1", samplePath(0), {5, 5}});
  d.work_path = samplePath(50);
  d.clipping_path = ClippingPath{"Path 1", 0.2};
  d.quick_mask = true;
  d.quick_mask_unselected = true;
  Pattern pat;
  pat.id = "p1";
  pat.name = "Dots";
  pat.width = 16;
  pat.height = 8;
  // The pattern's pixels use a fixed RGB U8 format with alpha whatever the document mode is. Width
  // 16 and height 8 match the painted rect.
  pat.pixels = paintedSurface(PixelFormat{ColorMode::Rgb, SampleType::U8, true}, {0, 0, 16, 8}, 10);
  d.patterns.push_back(pat);
  d.color_table = ColorTable{{{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0}}, std::uint8_t(2)};
  d.duotone = Duotone{{{"Black", {0, 0, 0}, {0, 0.5, 1}}, {"Pantone 123", {1, 0.8f, 0}, {0, 1}}}, {7, 7}};
  LayerComp comp;
  comp.id = 3;
  comp.name = "Comp";
  comp.comment = "first";
  comp.apply_position = false;
  // The comp state refers to layer id 8, the text layer.
  comp.states.push_back({8, false, {1, 2}, Json{{"blend", "Screen"}, {"opacity", 0.5}}});
  d.layer_comps.push_back(comp);
  // Matches comp.id above.
  d.last_applied_comp = 3;
  d.last_document_state = Json{{"layers", Json::array({1, 2})}};
  d.variables.defs = Json::array({Json{{"name", "v"}}});
  d.variables.data_sets = Json::array({Json{{"name", "set"}}});
  d.variables.active = "set";
  d.timeline = {25, 10, 2, 1, 9};
  d.file_encoding = {80, true, std::nullopt, false};
  d.measurement.scale = Json{{"pixel_length", 10}, {"logical_length", 1}, {"units", "cm"}};
  d.measurement.count_groups = Json::array({Json{{"name", "g"}}});
  d.measurement.active_count_group = 0;
  d.measurement.ruler = Json{{"start", Json::array({0, 0})}};
  d.notes.push_back({"me", {1, 0, 0}, "note", {5, 6}, Json{{"w", 100}}, true, "2024-01-01"});
  d.text_styles.character = Json::array({Json{{"id", 1}}});
  d.text_styles.paragraph = Json::array();
  d.text_styles.basic = Json{{"font", "Serif"}};
  d.text_styles.psd_raw = {1};
  d.slices.groupName = "Slices";
  d.slices.list = Json::array({Json{{"id", 1}, {"name", "s"}}});
  return d;
}

// Same format, default pixel, tile coordinates and tile bytes (compared by digest).
inline void expectSameSurface(const Surface& a, const Surface& b, const std::string& where) {
  // If the formats differ, the helper stops here, because tile bytes of different formats cannot
  // be compared byte for byte.
  ASSERT_EQ(a.format(), b.format()) << where;
  EXPECT_TRUE(std::equal(a.defaultPixel().begin(), a.defaultPixel().end(), b.defaultPixel().begin(),
                         b.defaultPixel().end()))
      << where;
  // Tiles are paired by position, so both surfaces must list their tiles in the same order. A
  // count mismatch returns before b.tiles() is indexed out of range.
  ASSERT_EQ(a.tiles().size(), b.tiles().size()) << where;
  for (std::size_t i = 0; i < a.tiles().size(); ++i) {
    const auto& [ca, ta] = a.tiles()[i];
    const auto& [cb, tb] = b.tiles()[i];
    EXPECT_EQ(ca, cb) << where;
    // Comparing digests means a failure prints two hex strings rather than whole tile buffers.
    EXPECT_EQ(toHex(blake3(ta.data(), ta.bytes())), toHex(blake3(tb.data(), tb.bytes()))) << where;
  }
}

template <class T>
void expectSameOptSurface(const std::optional<T>& a, const std::optional<T>& b, const std::string& w) {
  // Presence is asserted first, so *b is dereferenced only when both sides hold a value.
  ASSERT_EQ(a.has_value(), b.has_value()) << w;
  if (a) expectSameSurface(*a, *b, w);
}

inline void expectSameMask(const std::optional<LayerMask>& a, const std::optional<LayerMask>& b,
                           const std::string& w) {
  ASSERT_EQ(a.has_value(), b.has_value()) << w;
  if (!a) return;
  // The " mask" suffix tells surface failures apart from the same layer's content surface.
  expectSameSurface(a->surface, b->surface, w + " mask");
  EXPECT_EQ(a->enabled, b->enabled) << w;
  EXPECT_EQ(a->linked, b->linked) << w;
  EXPECT_EQ(a->density, b->density) << w;
  EXPECT_EQ(a->feather, b->feather) << w;
}

// A forward declaration is needed because expectSameLayer recurses into group children through
// expectSameLayers.
void expectSameLayers(const LayerList& a, const LayerList& b);

inline void expectSameLayer(const Layer& a, const Layer& b) {
  const std::string w = "layer " + a.name;
  EXPECT_EQ(a.id, b.id) << w;
  EXPECT_EQ(a.name, b.name) << w;
  EXPECT_EQ(a.visible, b.visible) << w;
  EXPECT_EQ(a.locks, b.locks) << w;
  EXPECT_EQ(a.blend, b.blend) << w;
  EXPECT_EQ(a.opacity, b.opacity) << w;
  EXPECT_EQ(a.fill_opacity, b.fill_opacity) << w;
  EXPECT_EQ(a.clipped, b.clipped) << w;
  expectSameMask(a.mask, b.mask, w);
  EXPECT_EQ(a.vector_mask, b.vector_mask) << w;
  EXPECT_EQ(a.effects, b.effects) << w;
  EXPECT_EQ(a.label, b.label) << w;
  // If the content kinds differ, the helper returns before any std::get on b, which would throw.
  // The fields after the content block are then not compared for this layer.
  ASSERT_EQ(a.content.index(), b.content.index()) << w;
  if (const auto* ra = std::get_if<RasterContent>(&a.content)) {
    expectSameSurface(ra->surface, std::get<RasterContent>(b.content).surface, w);
  } else if (const auto* ga = std::get_if<GroupContent>(&a.content)) {
    const auto& gb = std::get<GroupContent>(b.content);
    EXPECT_EQ(ga->expanded, gb.expanded) << w;
    EXPECT_EQ(ga->artboard, gb.artboard) << w;
    // Failures in children are labelled with the child's own name, not the group's.
    expectSameLayers(ga->children, gb.children);
  } else if (const auto* aa = std::get_if<AdjustmentContent>(&a.content)) {
    EXPECT_EQ(*aa, std::get<AdjustmentContent>(b.content)) << w;
  } else if (const auto* fa = std::get_if<FillContent>(&a.content)) {
    const auto& fb = std::get<FillContent>(b.content);
    EXPECT_EQ(fa->kind, fb.kind) << w;
    EXPECT_EQ(fa->color, fb.color) << w;
    EXPECT_EQ(fa->gradient, fb.gradient) << w;
    EXPECT_EQ(fa->pattern, fb.pattern) << w;
  } else if (const auto* ta = std::get_if<TextContent>(&a.content)) {
    const auto& tb = std::get<TextContent>(b.content);
    EXPECT_EQ(ta->text, tb.text) << w;
    expectSameOptSurface(ta->cache, tb.cache, w);
  } else if (const auto* sa = std::get_if<ShapeContent>(&a.content)) {
    const auto& sb = std::get<ShapeContent>(b.content);
    EXPECT_EQ(sa->path, sb.path) << w;
    EXPECT_EQ(sa->fill, sb.fill) << w;
    EXPECT_EQ(sa->stroke, sb.stroke) << w;
    EXPECT_EQ(sa->live, sb.live) << w;
    expectSameOptSurface(sa->cache, sb.cache, w);
  } else if (const auto* ma = std::get_if<SmartContent>(&a.content)) {
    const auto& mb = std::get<SmartContent>(b.content);
    EXPECT_EQ(ma->contents_id, mb.contents_id) << w;
    EXPECT_EQ(ma->linked, mb.linked) << w;
    EXPECT_EQ(ma->file_name, mb.file_name) << w;
    EXPECT_EQ(ma->blob, mb.blob) << w;
    EXPECT_EQ(ma->path, mb.path) << w;
    // The size is asserted first, so the loop below can index both lists.
    ASSERT_EQ(ma->smart_filters.size(), mb.smart_filters.size()) << w;
    for (std::size_t i = 0; i < ma->smart_filters.size(); ++i) {
      const auto& x = ma->smart_filters[i];
      const auto& y = mb.smart_filters[i];
      EXPECT_EQ(x.command, y.command) << w;
      EXPECT_EQ(x.params, y.params) << w;
      EXPECT_EQ(x.blend, y.blend) << w;
      EXPECT_EQ(x.opacity, y.opacity) << w;
      EXPECT_EQ(x.visible, y.visible) << w;
    }
    EXPECT_EQ(ma->filters_enabled, mb.filters_enabled) << w;
    // The " filter" suffix separates filter-mask failures from the layer mask's failures.
    expectSameMask(ma->filter_mask, mb.filter_mask, w + " filter");
    EXPECT_EQ(ma->warp, mb.warp) << w;
    EXPECT_EQ(ma->stack_mode, mb.stack_mode) << w;
    EXPECT_EQ(ma->perspective, mb.perspective) << w;
    expectSameOptSurface(ma->cache, mb.cache, w);
  }
  EXPECT_EQ(a.psd_blocks, b.psd_blocks) << w;
  EXPECT_EQ(a.psd_id, b.psd_id) << w;
  expectSameOptSurface(a.fill_cache, b.fill_cache, w + " fill cache");
  EXPECT_EQ(a.link_group, b.link_group) << w;
  EXPECT_EQ(a.excluded_channels, b.excluded_channels) << w;
  EXPECT_EQ(a.blend_if, b.blend_if) << w;
  EXPECT_EQ(a.advanced, b.advanced) << w;
  EXPECT_EQ(a.video, b.video) << w;
  EXPECT_EQ(a.xmp, b.xmp) << w;
}

inline void expectSameLayers(const LayerList& a, const LayerList& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) expectSameLayer(a[i], b[i]);
}

// Most records are compared whole with operator==. Channels and patterns are unpacked because they
// hold Surfaces, which are compared by tile digest.
inline void expectSameDocument(const Document& a, const Document& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.resolution_dpi, b.resolution_dpi);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.icc_profile, b.icc_profile);
  expectSameLayers(a.layers, b.layers);
  // The size is asserted first, so the paired loops below stay in range.
  ASSERT_EQ(a.channels.size(), b.channels.size());
  for (std::size_t i = 0; i < a.channels.size(); ++i) {
    EXPECT_EQ(a.channels[i].name, b.channels[i].name);
    EXPECT_EQ(a.channels[i].spot, b.channels[i].spot);
    EXPECT_EQ(a.channels[i].color, b.channels[i].color);
    EXPECT_EQ(a.channels[i].opacity, b.channels[i].opacity);
    EXPECT_EQ(a.channels[i].indicates, b.channels[i].indicates);
    expectSameSurface(a.channels[i].surface, b.channels[i].surface, "channel");
  }
  EXPECT_EQ(a.guides, b.guides);
  EXPECT_EQ(a.ruler_origin, b.ruler_origin);
  expectSameOptSurface(a.selection, b.selection, "selection");
  EXPECT_EQ(a.metadata, b.metadata);
  EXPECT_EQ(a.global_light, b.global_light);
  EXPECT_EQ(a.paths, b.paths);
  EXPECT_EQ(a.work_path, b.work_path);
  EXPECT_EQ(a.clipping_path, b.clipping_path);
  EXPECT_EQ(a.quick_mask, b.quick_mask);
  EXPECT_EQ(a.quick_mask_unselected, b.quick_mask_unselected);
  ASSERT_EQ(a.patterns.size(), b.patterns.size());
  for (std::size_t i = 0; i < a.patterns.size(); ++i) {
    EXPECT_EQ(a.patterns[i].id, b.patterns[i].id);
    EXPECT_EQ(a.patterns[i].name, b.patterns[i].name);
    EXPECT_EQ(a.patterns[i].width, b.patterns[i].width);
    EXPECT_EQ(a.patterns[i].height, b.patterns[i].height);
    expectSameSurface(a.patterns[i].pixels, b.patterns[i].pixels, "pattern");
  }
  EXPECT_EQ(a.color_table, b.color_table);
  EXPECT_EQ(a.duotone, b.duotone);
  EXPECT_EQ(a.layer_comps, b.layer_comps);
  EXPECT_EQ(a.last_applied_comp, b.last_applied_comp);
  EXPECT_EQ(a.last_document_state, b.last_document_state);
  EXPECT_EQ(a.variables, b.variables);
  EXPECT_EQ(a.timeline, b.timeline);
  EXPECT_EQ(a.file_encoding, b.file_encoding);
  EXPECT_EQ(a.measurement, b.measurement);
  EXPECT_EQ(a.notes, b.notes);
  EXPECT_EQ(a.text_styles, b.text_styles);
  EXPECT_EQ(a.slices, b.slices);
}

}  // namespace tintwerk::format::testing

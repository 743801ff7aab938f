// Merging and stamping layers, fill layers and layer masks; composite reads.

#include <algorithm>

#include "commands/common.hpp"
#include "commands/compose_util.hpp"
#include "commands/path_util.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/compose/native.hpp"
#include "tintwerk/compose/fill.hpp"
#include "commands/registry.hpp"
#include "tintwerk/color/blend.hpp"
#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {

namespace cmd {

raster::Surface surfaceFromComposite(const compose::CompositeBuffer& b, raster::PixelFormat fmt) {
  raster::Surface s(fmt);
  const int ch = fmt.channels();
  const raster::Rect r = b.rect;
  // The tiles are walked by tile index from the rectangle's first to its last row and column, so
  // only the tiles the buffer overlaps are visited; `part` is the piece of each tile inside the
  // buffer.
  for (std::int32_t ty = raster::tileOf(r.y0); ty <= raster::tileOf(r.y1 - 1); ++ty) {
    for (std::int32_t tx = raster::tileOf(r.x0); tx <= raster::tileOf(r.x1 - 1); ++tx) {
      const raster::Rect part = raster::tileRect({tx, ty}).intersect(r);
      if (part.empty()) continue;
      std::vector<float> px(static_cast<std::size_t>(part.area()) * ch);
      // `any` starts true for formats without alpha, so opaque surfaces get every tile written;
      // with alpha, a tile whose pixels are all fully transparent is never written and stays
      // absent from the surface.
      bool any = !fmt.alpha;
      std::size_t i = 0;
      for (std::int32_t y = part.y0; y < part.y1; ++y)
        for (std::int32_t x = part.x0; x < part.x1; ++x, ++i) {
          const float* p = b.pixel(x, y);
          any = any || p[3] > 0.f;
          // The composite's alpha (`p[3]`) is handed to the conversion together with the colour,
          // so the surface receives straight colour plus alpha in its own channel layout.
          raster::fromRgb(fmt, p, p[3], &px[i * ch]);
        }
      if (any) (void)s.writeRegion(part, px);
    }
  }
  return s;
}

// Standard base64 with '=' padding: each 3 input bytes become 4 characters; for n = 4 the output
// holds 8 characters and ends in "==" because the last group has a single byte.
std::string base64(const std::uint8_t* data, std::size_t n) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // (n + 2) / 3 * 4 is the exact padded length, so the string never reallocates.
  out.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i < n; i += 3) {
    // Missing bytes past the end count as zero, and the two tests below then print '=' instead of
    // characters that would encode them.
    const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (i + 1 < n ? std::uint32_t(data[i + 1]) << 8 : 0) |
                            (i + 2 < n ? data[i + 2] : 0);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < n ? k[(v >> 6) & 63] : '=';
    out += i + 2 < n ? k[v & 63] : '=';
  }
  return out;
}

}  // namespace cmd

namespace cmd {

using doc::LayerPath;

// Renders the listed layers with their blending, opacity and masks over the whole canvas and turns
// the result into a new raster layer; `alpha` chooses between the document's layer format with or
// without transparency.
Layer mergedLayer(const doc::Document& d, const std::vector<LayerId>& ids, std::string name, bool alpha) {
  const compose::CompositeBuffer b = compose::renderLayers(d, ids, d.canvas());
  Layer l;
  l.name = std::move(name);
  l.content = doc::RasterContent{surfaceFromComposite(b, d.layerFormat(alpha))};
  return l;
}

// Replaces `ids` by `merged`, placed where the top-most of them was.
LayerId replaceWith(doc::Document& d, const std::vector<LayerId>& ids, Layer merged) {
  // `order` lists the given ids in the order `forEachLayer` visits them; its last entry is taken
  // as the top-most, so at least one of `ids` must exist in the tree or `back()` is undefined.
  std::vector<LayerId> order;
  doc::forEachLayer(d.layers, [&](const Layer& l, int) {
    if (std::find(ids.begin(), ids.end(), l.id) != ids.end()) order.push_back(l.id);
  });
  auto top = *doc::findPath(d.layers, order.back());
  // With no Background in the document the comparison below is made against 0.
  const LayerId keepBackground = d.background.value_or(0);
  bool hadBackground = false;
  for (LayerId id : ids) hadBackground = hadBackground || id == keepBackground;
  // The merged layer goes in the same parent list just after the top-most id, and is inserted
  // before the old layers are removed so the path `top` still points at a valid place.
  const LayerId mid = doc::insertAt(d, LayerPath(top.begin(), top.end() - 1), top.back() + 1, std::move(merged));
  for (LayerId id : ids) doc::removeById(d, id);
  // `background` is cleared first because the id it held was just removed; the merged layer is
  // then moved to index 0 of the root list and takes over the Background role.
  if (hadBackground) {
    d.background.reset();
    // A merge that includes the Background stays the Background at the bottom.
    Layer l = *doc::removeById(d, mid);
    doc::insertAt(d, {}, 0, std::move(l));
    d.background = mid;
  }
  return mid;
}


// Blends `src` samples (surface channels, one pixel) over `dst` in the surface's colour
// space. Modes other than Normal need RGB or grey channels.
void blendPixel(const raster::PixelFormat& fmt, const color::BlendParams& bp, float* dst,
                const float* src, float srcAlpha, std::int32_t x, std::int32_t y) {
  // Grey (1) and RGB (3) colour channels go through the full blend-mode compositor; any other
  // count falls to the Normal mix below.
  const int cc = fmt.colorChannels();
  // Without an alpha channel the destination counts as fully opaque.
  const float da = fmt.alpha ? dst[cc] : 1.f;
  color::Rgba b{}, s{};
  if (cc == 3 || cc == 1) {
    // Grey samples are widened to an RGB triple with the same value in all three, and only the
    // first channel is written back afterwards.
    b = {dst[0], cc == 3 ? dst[1] : dst[0], cc == 3 ? dst[2] : dst[0], da};
    s = {src[0], cc == 3 ? src[1] : src[0], cc == 3 ? src[2] : src[0], srcAlpha};
    color::Rgba o = color::compositePixel(bp, b, s, x, y);
    dst[0] = o.r;
    if (cc == 3) {
      dst[1] = o.g;
      dst[2] = o.b;
    }
    if (fmt.alpha) dst[cc] = o.a;
    return;
  }
  // Four-channel documents mix as Normal, channel by channel.
  const float as = bp.opacity * bp.fill * srcAlpha;
  // Source-over mixing: with effective source alpha 0.5 over an opaque destination, ao = 0.5 + 1 ×
  // 0.5 = 1 and each channel becomes half the old value plus half the source; a zero result alpha
  // leaves the colour at 0.
  const float ao = as + da * (1.f - as);
  for (int c = 0; c < cc; ++c)
    dst[c] = ao > 0.f ? (da * (1.f - as) * dst[c] + as * src[c]) / ao : 0.f;
  if (fmt.alpha) dst[cc] = ao;
}

// Softens the step that turned `before` into `after`: the result is `before` plus `opacity` of the
// change, optionally through a blend mode, written back into `after`; tiles the step did not touch
// are skipped.
void fadeSurface(const raster::Surface& before, raster::Surface& after, color::BlendMode mode,
                 float opacity, bool unbounded) {
  const float k = opacity;
  const raster::PixelFormat fmt = after.format();
  const int ch = fmt.channels();
  const int cc = fmt.colorChannels();
  const bool oneChannel = ch == 1;
  color::BlendParams bp;
  bp.mode = mode;
  bp.variant = color::BlendVariant::Paint;
  // Float documents use the unbounded limit so blend results may leave the 0..1 range.
  bp.limit = unbounded ? color::kUnboundedLimit : color::kBoundedLimit;

  // Every tile either version holds.
  std::vector<raster::TileCoord> coords;
  // Both surfaces' tile coordinates are gathered, then sorted and de-duplicated, so a tile present
  // in only one version (painted new or erased away) is still faded.
  for (const auto& t : after.tiles()) coords.push_back(t.first);
  for (const auto& t : before.tiles()) coords.push_back(t.first);
  std::sort(coords.begin(), coords.end());
  coords.erase(std::unique(coords.begin(), coords.end()), coords.end());
  // Writes go to a copy so `after` stays as read throughout the loop, including for the
  // `sharesTile` test on later tiles.
  raster::Surface result = after;
  for (const auto& c : coords) {
    if (after.sharesTile(before, c)) continue;  // unchanged by the step
    const raster::Rect r = raster::tileRect(c);
    std::vector<float> A = after.readRegion(r);
    const std::vector<float> B = before.readRegion(r);
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.area()); ++i) {
      float* a = &A[i * ch];
      const float* b = &B[i * ch];
      // For a non-Normal mode the changed pixel is first replaced by the mode's result of it over
      // the old pixel, so the fade below moves from the old pixel toward the blended result rather
      // than toward the raw paint.
      if (mode != color::BlendMode::Normal && !oneChannel) {
        // after := the mode's result of after over before
        float tmp[raster::kMaxChannels];
        std::copy(b, b + ch, tmp);
        // Pixel coordinates for the blend are rebuilt from the tile index assuming rows of 256
        // samples, matching a full tile read.
        blendPixel(fmt, bp, tmp, a, fmt.alpha ? a[cc] : 1.f, r.x0 + static_cast<std::int32_t>(i % 256),
                   r.y0 + static_cast<std::int32_t>(i / 256));
        std::copy(tmp, tmp + ch, a);
      }
      if (oneChannel || !fmt.alpha) {
        // Without alpha, or for single-channel surfaces, each sample is a plain lerp: old 0.2, new
        // 0.6, k = 0.5 gives 0.4.
        for (int s = 0; s < ch; ++s) a[s] = b[s] + (a[s] - b[s]) * k;
      } else {
        const float aB = b[cc], aA = a[cc];
        // With alpha the lerp happens on premultiplied colour and is divided back: erasing an
        // opaque pixel (aB = 1, aA = 0) at k = 0.5 gives alpha 0.5 and colour (b − 0.5 b) / 0.5 =
        // b, so the colour survives and only the coverage halves.
        const float alpha = aB + (aA - aB) * k;
        for (int s = 0; s < cc; ++s)
          a[s] = alpha <= 1e-9f ? 0.f : (aB * b[s] + k * (aA * a[s] - aB * b[s])) / alpha;
        a[cc] = alpha;
      }
    }
    (void)result.writeRegion(r, A);
  }
  after = std::move(result);
}

}  // namespace cmd

namespace {

using namespace cmd;
using doc::Document;
using doc::LayerPath;

// Each id must name an existing layer, because the lookup result is dereferenced without a check.
std::vector<LayerId> visibleOnly(const Document& d, const std::vector<LayerId>& ids) {
  std::vector<LayerId> out;
  for (LayerId id : ids)
    if (doc::findLayer(d, id)->visible) out.push_back(id);
  return out;
}

// Merges (or, with `stamp`, copies) the layer `id` into the layer just below it in the same list;
// all edits happen on a copy of the document that is committed as one history step.
CommandResult mergeDownImpl(Engine& e, OpenDocument& od, LayerId id, bool stamp) {
  Document d = od.doc();
  auto path = *doc::findPath(d.layers, id);
  // Index 0 in a layer list is the bottom of that list, so there is nothing below to merge into.
  if (path.back() == 0) return unexpected(CommandError::failed("there is no layer below to merge into"));
  LayerPath below = path;
  below.back() -= 1;
  auto slot = *doc::resolve(d, below);
  const Layer& lower = (*slot.list)[slot.index];
  if (!lower.raster()) return unexpected(CommandError::failed("the layer below is not a pixel layer"));
  if (!lower.visible) return unexpected(CommandError::failed("the layer below is hidden"));
  const LayerId lowerId = lower.id;
  const bool lowerIsBackground = d.background && *d.background == lowerId;
  // The lower layer's name is kept; when the lower layer is the Background the merge is rendered
  // without alpha so the Background stays opaque.
  Layer merged = mergedLayer(d, {lowerId, id}, lower.name, !lowerIsBackground);
  Layer& target = *doc::findLayer(d, lowerId);
  target.raster()->surface = std::move(std::get<doc::RasterContent>(merged.content).surface);
  // The merged pixels already carry both layers' opacity, blending and masks.
  target.opacity = target.fill_opacity = 1.f;
  target.blend = color::BlendMode::Normal;
  target.mask.reset();
  target.vector_mask.reset();
  target.blend_if = {};
  target.excluded_channels = 0;
  // Merge removes the upper layer and selects the lower; stamp keeps the upper layer and leaves
  // the selection as it was.
  if (!stamp) doc::removeById(d, id);
  e.commit(od, stamp ? "Stamp Down" : "Merge Down", std::move(d),
           stamp ? od.selection : LayerSelection{lowerId, {lowerId}});
  return Json{{"layer", lowerId}};
}

CommandResult mergeDown(Engine& e, const Json& j) {
  Params p("layer.mergeDown", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  return mergeDownImpl(e, *od, id, false);
}

CommandResult stampDown(Engine& e, const Json& j) {
  Params p("layer.stampDown", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  return mergeDownImpl(e, *od, id, true);
}

// The group and its children are rendered as they composite and the group is replaced by one
// raster layer in its place, keeping Background status if the group was the Background.
CommandResult mergeGroupImpl(Engine& e, OpenDocument& od, LayerId id) {
  Document d = od.doc();
  const Layer* g = doc::findLayer(d, id);
  if (!g->isGroup()) return unexpected(CommandError::failed("the layer is not a group"));
  Layer merged = mergedLayer(d, {id}, g->name);
  const LayerId mid = replaceWith(d, {id}, std::move(merged));
  e.commit(od, "Merge Group", std::move(d), LayerSelection{mid, {mid}});
  return Json{{"layer", mid}};
}

CommandResult mergeGroup(Engine& e, const Json& j) {
  Params p("layer.mergeGroup", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  return mergeGroupImpl(e, *od, id);
}

CommandResult mergeLayers(Engine& e, const Json& j) {
  Params p("layer.mergeLayers", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(ids, targetLayers(*od, p));
  // A single selected layer merges its group, or merges down when it is not a group.
  if (ids.size() == 1) {
    const Layer* l = doc::findLayer(od->doc(), ids[0]);
    if (l->isGroup()) return mergeGroupImpl(e, *od, ids[0]);
    return mergeDownImpl(e, *od, ids[0], false);
  }
  if (ids.empty()) return unexpected(CommandError::failed("Merge Layers needs two or more layers"));
  Document d = od->doc();
  // Hidden layers are left out of the render, but every selected id, hidden ones included, is
  // removed by `replaceWith` below, so hidden selected layers are discarded.
  std::vector<LayerId> vis = visibleOnly(d, ids);
  if (vis.empty()) return unexpected(CommandError::failed("the selected layers are all hidden"));
  std::vector<LayerId> order;
  doc::forEachLayer(d.layers, [&](const Layer& l, int) {
    if (std::find(ids.begin(), ids.end(), l.id) != ids.end()) order.push_back(l.id);
  });
  // The merged layer takes the name of the top-most selected layer, which may be a hidden one.
  Layer merged = mergedLayer(d, vis, doc::findLayer(d, order.back())->name);
  const LayerId mid = replaceWith(d, ids, std::move(merged));
  e.commit(*od, "Merge Layers", std::move(d), LayerSelection{mid, {mid}});
  return Json{{"layer", mid}};
}

// Only top-level entries are listed; a visible group counts as one entry and is merged whole with
// whatever its children show.
std::vector<LayerId> visibleRoots(const Document& d) {
  std::vector<LayerId> out;
  for (const auto& l : d.layers)
    if (l.visible) out.push_back(l.id);
  return out;
}

CommandResult mergeVisible(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  std::vector<LayerId> vis = visibleRoots(d);
  if (vis.empty()) return unexpected(CommandError::failed("there are no visible layers"));
  // The merged layer takes the name of the first visible root in list order.
  const std::string name = doc::findLayer(d, vis.front())->name;
  // When the Background is visible the merge is rendered opaque and, through `replaceWith`,
  // becomes the new Background.
  const bool bgVisible = d.background && std::find(vis.begin(), vis.end(), *d.background) != vis.end();
  Layer merged = mergedLayer(d, vis, name, !bgVisible);
  const LayerId mid = replaceWith(d, vis, std::move(merged));
  e.commit(*od, "Merge Visible", std::move(d), LayerSelection{mid, {mid}});
  return Json{{"layer", mid}};
}

// The flattened canvas as an opaque surface: Cmyk and Lab documents keep their own channel
// values (inks laid on paper, Lab mixed onto white); other modes go through display RGB.
raster::Surface flattenedSurface(const Document& d) {
  // Cmyk documents are rendered with their own ink channels; the `true` flag's meaning lives in
  // `renderCmyk`.
  if (d.mode == raster::ColorMode::Cmyk) return compose::renderCmyk(d, d.canvas(), true);
  if (d.mode == raster::ColorMode::Lab) {
    compose::CompositeBuffer lab = compose::renderNativeLab(d, d.canvas());
    const raster::PixelFormat fmt = d.layerFormat(false);
    raster::Surface s(fmt);
    // An empty Lab composite yields an empty opaque surface rather than a white one.
    if (lab.rgba.empty()) return s;
    const float white[3] = {1.f, 128.f / 255.f, 128.f / 255.f};
    std::vector<float> px(lab.width() * lab.height() * 3);
    for (std::size_t i = 0; i < lab.width() * lab.height(); ++i) {
      const float a = lab.rgba[i * 4 + 3];
      // Each Lab sample is mixed with the white values above by its alpha, so a fully transparent
      // pixel becomes exactly that white.
      for (int c = 0; c < 3; ++c) px[i * 3 + c] = lab.rgba[i * 4 + c] * a + white[c] * (1.f - a);
    }
    (void)s.writeRegion(lab.rect, px);
    return s;
  }
  compose::CompositeBuffer b = compose::renderRegion(d, d.canvas());
  for (std::size_t i = 0; i < b.rgba.size(); i += 4) {
    const float a = b.rgba[i + 3];
    // Composite over white in RGB: channel 0 at alpha 0.25 becomes 0 × 0.25 + 0.75 = 0.75; alpha
    // is then set to 1 before the conversion into the opaque layer format.
    for (int c = 0; c < 3; ++c) b.rgba[i + c] = b.rgba[i + c] * a + (1.f - a);
    b.rgba[i + 3] = 1.f;
  }
  return surfaceFromComposite(b, d.layerFormat(false));
}

CommandResult flatten(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  // Flattening composites onto white (or paper) and leaves one opaque Background layer.
  Layer bg;
  bg.name = "Background";
  bg.content = doc::RasterContent{flattenedSurface(d)};
  // Every layer is removed, so the result holds only the new Background at index 0 of the root
  // list, and it becomes the selection.
  d.layers.clear();
  const LayerId id = doc::insertAt(d, {}, 0, std::move(bg));
  d.background = id;
  e.commit(*od, "Flatten Image", std::move(d), LayerSelection{id, {id}});
  return Json{{"layer", id}};
}

CommandResult stampVisible(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  std::vector<LayerId> vis = visibleRoots(d);
  if (vis.empty()) return unexpected(CommandError::failed("there are no visible layers"));
  // The stamp takes the name of the last visible root plus " (merged)", and the original layers
  // stay as they are.
  Layer merged = mergedLayer(d, vis, doc::findLayer(d, vis.back())->name + " (merged)");
  doc::PlacementOptions o;
  o.forceAbove = true;
  // `forceAbove` places the stamp above the active layer, as decided by `placeNewLayer`.
  const LayerId id = doc::placeNewLayer(d, std::move(merged), od->selection.active, o);
  e.commit(*od, "Stamp Visible", std::move(d), LayerSelection{id, {id}});
  return Json{{"layer", id}};
}

// --- fill layers ------------------------------------------------------------------------------

Json defaultGradient(const Engine& e) {
  // The default gradient runs linearly from the engine's foreground to its background colour at 90
  // degrees and full scale.
  return Json{{"type", "linear"},
              {"angle", 90},
              {"scale", 100},
              {"reverse", false},
              {"stops", Json::array({{{"location", 0}, {"color", colorHex(e.foreground)}},
                                     {{"location", 1}, {"color", colorHex(e.background)}}})}};
}

CommandResult newFillLayer(Engine& e, const Json& j, doc::FillKind kind) {
  // Both fill kinds share one function; the command id, used for parameter errors, follows the
  // kind.
  const std::string id = kind == doc::FillKind::Color ? "layer.newFillLayer.solidColor" : "layer.newFillLayer.gradient";
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  TW_TRY(opacity, p.number("opacity", 0, 1));
  TW_TRY(blend, p.blend("blend"));
  TW_TRY(clipped, p.boolean("clipped"));
  // Pass Through is rejected here because it only means something for groups.
  if (blend && *blend == color::BlendMode::PassThrough)
    return unexpected(CommandError::failed("Pass Through is for groups"));
  doc::FillContent fc;
  fc.kind = kind;
  if (kind == doc::FillKind::Color) {
    TW_TRY(c, p.color("color"));
    fc.color = c.value_or(e.foreground);
  } else {
    // A given gradient is only checked by parsing it; the raw JSON, not the parsed form, is what
    // the layer stores.
    if (p.has("gradient") && !compose::Gradient::fromJson(j["gradient"]))
      return unexpected(p.error("`gradient` must be a gradient definition {type, angle, scale, reverse, stops, opacityStops}"));
    fc.gradient = p.has("gradient") ? j["gradient"] : defaultGradient(e);
  }
  std::optional<doc::Path> outline;
  if (p.has("path")) {
    TW_TRY(found, pathcmd::pathParam(*od, p, "path"));
    outline = found;
  }
  Document d = od->doc();
  Layer l;
  l.name = name ? *name : nextLayerName(d, outline ? "Shape" : kind == doc::FillKind::Color ? "Color Fill" : "Gradient Fill");
  // A `path` turns the request into a shape layer whose fill is the fill content as JSON, and no
  // mask is added in that case.
  if (outline) {
    // With a path the fill is clipped to it: a shape layer.
    doc::ShapeContent sc;
    sc.path = *outline;
    sc.fill = doc::fillJson(fc);
    l.content = std::move(sc);
  } else {
    l.content = fc;
    // A fill layer comes with a revealing layer mask, as users expect to paint it.
    l.mask = doc::LayerMask{};
    const float one = 1.f;
    // The mask gets no tiles, only a default sample of 1, so it reveals the whole layer
    // everywhere.
    l.mask->surface.setDefaultSamples(std::span<const float>(&one, 1));
  }
  if (opacity) l.opacity = static_cast<float>(*opacity);
  if (blend) l.blend = *blend;
  // The name is copied before the layer is moved into the document, for the reply.
  const std::string layerName = l.name;
  const LayerId lid = doc::placeNewLayer(d, std::move(l), od->selection.active);
  // Clipping is set after placement by looking the layer up again, since the layer object itself
  // was moved.
  if (clipped && *clipped) doc::findLayer(d, lid)->clipped = true;
  e.commit(*od, "New Fill Layer", std::move(d), LayerSelection{lid, {lid}});
  return Json{{"layer", lid}, {"name", layerName}};
}

CommandResult setSolidColor(Engine& e, const Json& j) {
  Params p("layer.fill.solidColor.set", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  TW_TRY(c, p.color("color"));
  if (!c) return unexpected(p.error("missing `color`"));
  Document d = od->doc();
  // Only fill layers of the Color kind pass; shape layers keep their fill as JSON and are not
  // `FillContent`, so they are rejected too.
  auto* fc = std::get_if<doc::FillContent>(&doc::findLayer(d, id)->content);
  if (!fc || fc->kind != doc::FillKind::Color)
    return unexpected(CommandError::failed("the layer is not a solid colour fill layer"));
  fc->color = *c;
  e.commit(*od, "Change Fill Color", std::move(d));
  return Json{{"layer", id}, {"color", colorHex(*c)}};
}

// --- layer masks -------------------------------------------------------------------------------

CommandResult addMask(Engine& e, const Json& j, bool reveal) {
  Params p(reveal ? "layer.layerMask.revealAll" : "layer.layerMask.hideAll", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  Document d = od->doc();
  // The Background layer may not take a mask, and a second mask is refused rather than replacing
  // the first.
  if (d.background && *d.background == id)
    return unexpected(CommandError::failed("the Background layer can't have a layer mask"));
  Layer& l = *doc::findLayer(d, id);
  if (l.mask) return unexpected(CommandError::failed("the layer already has a layer mask"));
  l.mask = doc::LayerMask{};
  const float v = reveal ? 1.f : 0.f;
  // The mask starts with no tiles and a default sample of 1 (reveal) or 0 (hide).
  l.mask->surface.setDefaultSamples(std::span<const float>(&v, 1));
  e.commit(*od, "Add Layer Mask", std::move(d));
  return Json{{"layer", id}, {"mask", reveal ? "revealAll" : "hideAll"}};
}

// `id` must name an existing layer; only the presence of a mask is checked.
Expected<Layer*, CommandError> maskedLayer(Document& d, LayerId id) {
  Layer* l = doc::findLayer(d, id);
  if (!l->mask) return unexpected(CommandError::failed("the layer has no layer mask"));
  return l;
}

CommandResult deleteMask(Engine& e, const Json& j) {
  Params p("layer.layerMask.delete", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  Document d = od->doc();
  TW_TRY(l, maskedLayer(d, id));
  l->mask.reset();
  e.commit(*od, "Delete Layer Mask", std::move(d));
  return Json{{"layer", id}};
}

CommandResult maskFlag(Engine& e, const Json& j, bool enabledFlag) {
  Params p(enabledFlag ? "layer.layerMask.enabled" : "layer.layerMask.linked", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  TW_TRY(value, p.boolean(enabledFlag ? "enabled" : "linked"));
  Document d = od->doc();
  TW_TRY(l, maskedLayer(d, id));
  // One routine serves both mask flags through a reference to the chosen one; without a value the
  // flag toggles.
  bool& flag = enabledFlag ? l->mask->enabled : l->mask->linked;
  flag = value.value_or(!flag);
  const bool now = flag;
  // The history entry's name follows the flag's new state.
  const char* name = enabledFlag ? (now ? "Enable Layer Mask" : "Disable Layer Mask")
                                 : (now ? "Link Layer Mask" : "Unlink Layer Mask");
  e.commit(*od, name, std::move(d));
  return Json{{"layer", id}, {enabledFlag ? "enabled" : "linked", now}};
}

CommandResult applyMask(Engine& e, const Json& j) {
  Params p("layer.layerMask.apply", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  Document d = od->doc();
  TW_TRY(l, maskedLayer(d, id));
  if (!l->raster()) return unexpected(CommandError::failed("active layer is not a pixel layer"));
  raster::Surface& s = l->raster()->surface;
  // Applying needs an alpha channel, since the mask's coverage is multiplied into it.
  if (!s.format().alpha) return unexpected(CommandError::failed("the layer has no transparency to mask"));
  const int ch = s.format().channels();
  const int cc = s.format().colorChannels();
  // A disabled mask is discarded without touching the pixels; an enabled one is baked into alpha
  // before removal.
  if (l->mask->enabled) {
    // Wherever the mask hides, the pixels' alpha goes; tiles the layer lacks stay empty.
    raster::Surface out = s;
    const raster::Rect all = s.tileBounds();
    // Only tiles the layer already holds are processed, so parts of a hide-all mask over empty
    // areas add nothing.
    for (const auto& [c, t] : s.tiles()) {
      const raster::Rect r = raster::tileRect(c);
      std::vector<float> px = s.readRegion(r);
      std::vector<float> cov(static_cast<std::size_t>(r.area()));
      doc::maskCoverage(*l, r, cov.data());
      // The alpha sample sits right after the colour channels, at index `cc`; coverage 0.5 halves
      // it and coverage 0 clears it.
      for (std::size_t i = 0; i < cov.size(); ++i) px[i * ch + cc] *= cov[i];
      (void)out.writeRegion(r, px);
    }
    (void)all;
    s = std::move(out);
  }
  l->mask.reset();
  e.commit(*od, "Apply Layer Mask", std::move(d));
  return Json{{"layer", id}};
}

// --- composite reads -------------------------------------------------------------------------------

CommandResult composite(Engine& e, const Json& j) {
  Params p("document.composite", j);
  TW_TRY(od, activeDocument(e));
  const Document& d = od->doc();
  // Coordinates are bounded to half the 32-bit range so that x plus a width of at most 32768 still
  // fits in 32 bits.
  TW_TRY(x, p.integer("x", INT32_MIN / 2, INT32_MAX / 2));
  TW_TRY(y, p.integer("y", INT32_MIN / 2, INT32_MAX / 2));
  TW_TRY(w, p.integer("width", 1, 1 << 15));
  TW_TRY(h, p.integer("height", 1, 1 << 15));
  // Missing `x` or `y` start at 0, and a missing size takes the canvas size.
  const raster::Rect r = raster::Rect::xywh(static_cast<std::int32_t>(x.value_or(0)), static_cast<std::int32_t>(y.value_or(0)),
                                            static_cast<std::int32_t>(w.value_or(d.size.width)),
                                            static_cast<std::int32_t>(h.value_or(d.size.height)));
  // Width and height alone allow up to 2^30 pixels, so the product is capped at 2^26 (67108864) to
  // bound the reply.
  if (r.area() > (std::int64_t(1) << 26))
    return unexpected(p.error("the rectangle is too large to return (at most 67108864 pixels)"));
  const compose::CompositeBuffer b = compose::renderRegion(d, r);
  std::vector<std::uint8_t> bytes(b.rgba.size());
  // Float RGBA samples are quantized to bytes, four per pixel, then base64-encoded into `data`.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = raster::quantizeU8(b.rgba[i]);
  return Json{{"x", r.x0}, {"y", r.y0}, {"width", r.width()}, {"height", r.height()},
              {"encoding", "rgba8-base64"}, {"data", base64(bytes.data(), bytes.size())}};
}

}  // namespace

// The composite pixel for document.pixel without a layer.
Json compositePixel(const Document& d, std::int32_t x, std::int32_t y) {
  // A 1 × 1 region is rendered and its first four floats read, so the render must return a buffer
  // for that pixel.
  const compose::CompositeBuffer b = compose::renderRegion(d, raster::Rect::xywh(x, y, 1, 1));
  return Json{{"rgba", {b.rgba[0], b.rgba[1], b.rgba[2], b.rgba[3]}}};
}

void registerMergeCommands(std::vector<CommandSpec>& out) {
  // `layersParam` is the parameter text shared by commands that take one or several layers.
  const std::string layersParam = "\"layers\":[id]?,\"layer\":id?";
  out.push_back({"layer.mergeDown", "Merge Down", {"Layer"}, "{\"layer\":id?} → {layer}", needActiveLayer, mergeDown,
                 "Cmd+E", true, {}});
  out.push_back({"layer.mergeLayers", "Merge Layers", {"Layer"}, "{" + layersParam + "} → {layer}", needActiveLayer,
                 mergeLayers, "", true, {}});
  out.push_back({"layer.mergeVisible", "Merge Visible", {"Layer"}, "{} → {layer}", needDocument, mergeVisible,
                 "Cmd+Shift+E", true, {}});
  out.push_back({"layer.mergeGroup", "Merge Group", {"Layer"}, "{\"layer\":id?} → {layer}", needActiveLayer,
                 mergeGroup, "", true, {}});
  out.push_back({"layer.flattenImage", "Flatten Image", {"Layer"}, "{} → {layer}", needDocument, flatten, "", true, {}});
  out.push_back({"layer.stampVisible", "Stamp Visible", {}, "{} → {layer}", needDocument, stampVisible,
                 "Cmd+Alt+Shift+E", true, {}});
  out.push_back({"layer.stampDown", "Stamp Down", {}, "{\"layer\":id?} → {layer}", needActiveLayer, stampDown,
                 "Cmd+Alt+E", true, {}});
  const std::string fillParams = "\"path\":path|\"work\"|name?,\"name\":text?,\"opacity\":0..1?,\"blend\":mode?,\"clipped\":bool?";
  out.push_back({"layer.newFillLayer.solidColor", "Solid Color…", {"Layer", "New Fill Layer"},
                 "{\"color\":colour? (default: foreground)," + fillParams + "} → {layer, name}", needDocument,
                 [](Engine& e, const Json& j) { return newFillLayer(e, j, doc::FillKind::Color); }, "", true, {}});
  out.push_back({"layer.newFillLayer.gradient", "Gradient…", {"Layer", "New Fill Layer"},
                 "{\"gradient\":{type, angle, scale, reverse, offset, stops, opacityStops}? (default: foreground "
                 "to background, linear)," + fillParams + "} → {layer, name}",
                 needDocument, [](Engine& e, const Json& j) { return newFillLayer(e, j, doc::FillKind::Gradient); },
                 "", true, {}});
  out.push_back({"layer.fill.solidColor.set", "Set Fill Color", {}, "{\"layer\":id?,\"color\":colour} → {layer, color}",
                 needActiveLayer, setSolidColor, "", true, {}});
  out.push_back({"layer.layerMask.revealAll", "Reveal All", {"Layer", "Layer Mask"}, "{\"layer\":id?} → {layer, mask}",
                 needActiveLayer, [](Engine& e, const Json& j) { return addMask(e, j, true); }, "", true, {}});
  out.push_back({"layer.layerMask.hideAll", "Hide All", {"Layer", "Layer Mask"}, "{\"layer\":id?} → {layer, mask}",
                 needActiveLayer, [](Engine& e, const Json& j) { return addMask(e, j, false); }, "", true, {}});
  out.push_back({"layer.layerMask.delete", "Delete", {"Layer", "Layer Mask"}, "{\"layer\":id?} → {layer}",
                 needActiveLayer, deleteMask, "", true, {}});
  out.push_back({"layer.layerMask.enabled", "Disable Layer Mask", {"Layer", "Layer Mask"},
                 "{\"layer\":id?,\"enabled\":bool? (default: toggle)} → {layer, enabled}", needActiveLayer,
                 [](Engine& e, const Json& j) { return maskFlag(e, j, true); }, "", true, {}});
  out.push_back({"layer.layerMask.linked", "Unlink Layer Mask", {"Layer", "Layer Mask"},
                 "{\"layer\":id?,\"linked\":bool? (default: toggle)} → {layer, linked}", needActiveLayer,
                 [](Engine& e, const Json& j) { return maskFlag(e, j, false); }, "", true, {}});
  out.push_back({"layer.layerMask.apply", "Apply", {"Layer", "Layer Mask"}, "{\"layer\":id?} → {layer}",
                 needActiveLayer, applyMask, "", true, {}});
  out.push_back({"document.composite", "Read Composite", {},
                 "{\"x\":px=0,\"y\":px=0,\"width\":px? (default: canvas),\"height\":px?} → {x, y, width, height, "
                 "encoding, data}",
                 needDocument, composite, "", false, {}});
}

}  // namespace tintwerk::engine

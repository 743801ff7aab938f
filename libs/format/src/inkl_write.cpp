/*
 * Serializes a document into a zip archive made of a JSON manifest, optional preview images, and
 * one zstd-compressed entry per distinct tile or byte block, with each entry named by the hex
 * BLAKE3 digest of its content. BundleWriter first hashes every tile, reusing digests cached in
 * the SaveContext. It then builds the document record, and while it does so each surface and byte
 * block registers a blob in a name-ordered map. write emits the manifest and previews, then the
 * blobs in ascending name order; it reuses compressed frames cached in the context and compresses
 * the rest in parallel batches. The context persists across saves and holds tile digests, a
 * byte-budgeted frame cache and the last previews. ContextLock admits one save into the context at
 * a time, and the public functions stream the archive into memory or into a file that replaces its
 * target on commit.
 */
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "records.hpp"
#include "tintwerk/base/file.hpp"
#include "tintwerk/base/parallel.hpp"
#include "tintwerk/format/inkl.hpp"
#include "tintwerk/format/preview.hpp"
#include "tintwerk/format/zip.hpp"

namespace tintwerk::format {

using detail::OJson;
using detail::floatValue;
using detail::doubleValue;
using detail::toOrdered;

// The budget caps the total size of compressed frames kept in the context between saves, and the
// level is passed to every zstd compression call in write.
SaveContext::SaveContext(std::size_t cacheBudgetBytes, int zstdLevel)
    : budget_(cacheBudgetBytes), level_(zstdLevel) {}

namespace {

// Small converters from colour and geometry values to JSON objects; fractional fields go through
// floatValue or doubleValue instead of being assigned directly.
OJson rgbJson(const doc::RgbColor& c) {
  return OJson{{"r", floatValue(c.r)}, {"g", floatValue(c.g)}, {"b", floatValue(c.b)}};
}
OJson pointJson(const doc::Point& p) {
  return OJson{{"x", doubleValue(p.x)}, {"y", doubleValue(p.y)}};
}
OJson rectJson(const raster::Rect& r) {
  return OJson{{"x0", r.x0}, {"y0", r.y0}, {"x1", r.x1}, {"y1", r.y1}};
}
OJson doublesJson(const std::vector<double>& v) {
  OJson a = OJson::array();
  for (double x : v) a.push_back(doubleValue(x));
  return a;
}

// Enum fields are written by indexing name tables with the enum's underlying value, so each
// table's order must match its enum's declaration order.
OJson pathJson(const doc::Path& p) {
  OJson subs = OJson::array();
  for (const auto& s : p.subpaths) {
    OJson knots = OJson::array();
    for (const auto& k : s.knots) {
      knots.push_back(OJson{{"anchor", pointJson(k.anchor)},
                            {"in_ctrl", pointJson(k.in_ctrl)},
                            {"out_ctrl", pointJson(k.out_ctrl)},
                            {"smooth", k.smooth}});
    }
    subs.push_back(OJson{{"closed", s.closed},
                         {"knots", std::move(knots)},
                         {"op", detail::kPathOpNames[static_cast<std::size_t>(s.op)]}});
  }
  return OJson{{"subpaths", std::move(subs)},
               {"fill_rule", detail::kFillRuleNames[static_cast<std::size_t>(p.fill_rule)]},
               {"inverted", p.inverted}};
}

// Writes two lowercase hex digits per byte, high nibble first; for example the bytes {0x0A, 0xFF}
// become "0aff", and an empty span gives an empty string.
std::string hexBytes(std::span<const std::uint8_t> b) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (std::uint8_t v : b) {
    s.push_back(kDigits[v >> 4]);
    s.push_back(kDigits[v & 15]);
  }
  return s;
}

// Every surface of a document, for hashing tiles ahead of the manifest walk.
template <class F>
void forEachLayerSurface(const doc::Layer& l, F&& f) {
  // The mask and fill cache are visited before the content, and group children recurse, so
  // surfaces of nested layers are reached too; content kinds not listed below contribute no
  // surface.
  if (l.mask) f(l.mask->surface);
  if (l.fill_cache) f(*l.fill_cache);
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, doc::RasterContent>) {
          f(c.surface);
        } else if constexpr (std::is_same_v<T, doc::GroupContent>) {
          for (const auto& ch : c.children) forEachLayerSurface(ch, f);
        } else if constexpr (std::is_same_v<T, doc::TextContent> ||
                             std::is_same_v<T, doc::ShapeContent>) {
          if (c.cache) f(*c.cache);
        } else if constexpr (std::is_same_v<T, doc::SmartContent>) {
          if (c.filter_mask) f(c.filter_mask->surface);
          if (c.cache) f(*c.cache);
          if (c.unfiltered) f(*c.unfiltered);
        }
      },
      l.content);
}

// Covers the same surfaces that documentRecord serializes (layers, channels, selection, patterns);
// a surface left out here would still be hashed later, one tile at a time, by tileHash.
template <class F>
void forEachSurface(const doc::Document& d, F&& f) {
  for (const auto& l : d.layers) forEachLayerSurface(l, f);
  for (const auto& c : d.channels) f(c.surface);
  if (d.selection) f(*d.selection);
  for (const auto& p : d.patterns) f(p.pixels);
}

}  // namespace

// Builds the manifest and the blob map of one save; the context is locked by the caller.
class BundleWriter {
 public:
  explicit BundleWriter(SaveContext& ctx) : ctx_(ctx) {}

  // Writes the archive to `sink`; `record` is the document record when already built.
  Expected<SaveStats> write(const doc::Document& d, const Previews& previews, const ZipSink& sink,
                            OJson* record = nullptr);
  // encode writes to memory without cancellation or preview rendering, using the previews it is
  // given; save holds the context lock across record building, preview rendering and writing.
  static Expected<SavedBundle> encode(const doc::Document& d, const Previews& previews,
                                      SaveContext& ctx);
  static Expected<SaveStats> save(const doc::Document& d, SaveContext& ctx, const SaveOptions& opts,
                                  const ZipSink& sink);
  // The document record with every tile hashed; exposed for preview reuse.
  OJson documentRecord(const doc::Document& d);

 private:
  // Exactly one member is set: tile for surface tiles, bytes for document byte blocks. The span is
  // not a copy, so the document must outlive write.
  struct BlobSource {
    raster::TileRef tile;                 // a tile, or
    std::span<const std::uint8_t> bytes;  // a byte block of the document
    std::span<const std::uint8_t> data() const {
      return tile ? std::span<const std::uint8_t>(tile.data(), tile.bytes()) : bytes;
    }
  };

  void hashTiles(const doc::Document& d);
  std::string tileHash(const raster::TileRef& t);
  OJson blobRef(std::span<const std::uint8_t> bytes);
  OJson optionalBlob(const std::vector<std::uint8_t>& bytes) {
    return bytes.empty() ? OJson(nullptr) : blobRef(bytes);
  }
  OJson blocksJson(const std::vector<doc::PsdBlock>& blocks);
  OJson surfaceJson(const raster::Surface& s);
  OJson optSurface(const std::optional<raster::Surface>& s) {
    return s ? surfaceJson(*s) : OJson(nullptr);
  }
  OJson maskJson(const doc::LayerMask& m);
  OJson contentJson(const doc::Layer& l);
  OJson layerJson(const doc::Layer& l);
  OJson layersJson(const doc::LayerList& list);

  // A relaxed load is enough here because the flag is only polled; no other data is published
  // through it.
  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  SaveContext& ctx_;
  const std::atomic<bool>* cancel_ = nullptr;
  doc::Size canvas_{};
  // Keyed by tile identity, so a tile shared by several surfaces is hashed and looked up once.
  std::unordered_map<const void*, std::string> hashes_;  // tiles hashed in this save
  std::map<std::string, BlobSource> blobs_;              // ascending names = entry order
  SaveStats stats_;
};

// Collects each distinct non-null tile once (seen drops repeats across surfaces). Tiles already in
// the context's digest cache reuse that digest, and the rest are hashed in parallel, then recorded
// both for this save and in the context for the next one.
void BundleWriter::hashTiles(const doc::Document& d) {
  std::vector<raster::TileRef> pending;
  std::unordered_map<const void*, bool> seen;
  forEachSurface(d, [&](const raster::Surface& s) {
    for (const auto& [coord, t] : s.tiles()) {
      if (!t || !seen.emplace(t.identity(), true).second) continue;
      auto it = ctx_.tileDigests_.find(t.identity());
      if (it != ctx_.tileDigests_.end()) {
        hashes_.emplace(t.identity(), toHex(it->second.second));
      } else {
        pending.push_back(t);
      }
    }
  });
  // Each parallel iteration writes only its own preallocated slot, so no locking is needed; the
  // maps are filled afterwards on this thread.
  std::vector<Digest> digests(pending.size());
  parallelFor(pending.size(), [&](std::size_t i) {
    digests[i] = blake3(pending[i].data(), pending[i].bytes());
  });
  stats_.tilesHashed += pending.size();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    hashes_.emplace(pending[i].identity(), toHex(digests[i]));
    ctx_.tileDigests_[pending[i].identity()] = {pending[i], digests[i]};
  }
}

// Normally a lookup in hashes_; the fallback hashes a tile that hashTiles did not reach and caches
// it the same way. The first tile seen with a given hash becomes that blob's source, and later
// tiles with identical content share its entry.
std::string BundleWriter::tileHash(const raster::TileRef& t) {
  auto it = hashes_.find(t.identity());
  std::string h;
  if (it != hashes_.end()) {
    h = it->second;
  } else {
    Digest dg = blake3(t.data(), t.bytes());
    ++stats_.tilesHashed;
    h = toHex(dg);
    hashes_.emplace(t.identity(), h);
    ctx_.tileDigests_[t.identity()] = {t, dg};
  }
  auto b = blobs_.find(h);
  if (b == blobs_.end()) blobs_.emplace(h, BlobSource{t, {}});
  return h;
}

// Hashes the whole block on every call, with no cache. An empty vector still yields a hash and a
// blob here, which is why optionalBlob writes null for empty data instead.
OJson BundleWriter::blobRef(std::span<const std::uint8_t> bytes) {
  std::string h = toHex(blake3(bytes));
  if (blobs_.find(h) == blobs_.end()) blobs_.emplace(h, BlobSource{{}, bytes});
  return h;
}

OJson BundleWriter::blocksJson(const std::vector<doc::PsdBlock>& blocks) {
  OJson a = OJson::array();
  for (const auto& b : blocks) a.push_back(OJson{{"key", b.key}, {"data", blobRef(b.data)}});
  return a;
}

// Tiles that fail tileWithinReach are counted and dropped from the record. Null tiles are skipped,
// so the default pixel, written as hex (for example RGBA bytes 0,0,0,255 give "000000ff"), stands
// for every absent tile.
OJson BundleWriter::surfaceJson(const raster::Surface& s) {
  const auto& f = s.format();
  OJson tiles = OJson::array();
  for (const auto& [c, t] : s.tiles()) {
    if (!t) continue;
    if (!tileWithinReach(c, canvas_)) {
      ++stats_.tilesBeyondReach;  // the reader would refuse the file
      continue;
    }
    tiles.push_back(OJson{{"tx", c.tx}, {"ty", c.ty}, {"hash", tileHash(t)}});
  }
  return OJson{{"format", OJson{{"mode", raster::colorModeName(f.mode)},
                                {"sample", raster::sampleTypeName(f.sample)},
                                {"alpha", f.alpha}}},
               {"default", hexBytes(s.defaultPixel())},
               {"tiles", std::move(tiles)}};
}

OJson BundleWriter::maskJson(const doc::LayerMask& m) {
  return OJson{{"surface", surfaceJson(m.surface)},
               {"enabled", m.enabled},
               {"linked", m.linked},
               {"density", floatValue(m.density)},
               {"feather", floatValue(m.feather)}};
}

// The kind tag is looked up by variant index, so kContentTags must list names in the same order as
// the alternatives of the content variant.
OJson BundleWriter::contentJson(const doc::Layer& l) {
  OJson o = OJson::object();
  o["kind"] = detail::kContentTags[l.content.index()];
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, doc::RasterContent>) {
          o["surface"] = surfaceJson(c.surface);
        } else if constexpr (std::is_same_v<T, doc::GroupContent>) {
          o["children"] = layersJson(c.children);
          o["expanded"] = c.expanded;
          // The background is written as {name: colour} for Custom, {name: preset} for Preset, and
          // as the bare name string otherwise; without an artboard, both artboard fields are null.
          if (c.artboard) {
            const auto& a = *c.artboard;
            auto bgName = detail::kArtboardBackgroundNames[static_cast<std::size_t>(a.background)];
            OJson bg;
            if (a.background == doc::ArtboardBackground::Custom) {
              bg = OJson{{bgName, rgbJson(a.custom)}};
            } else if (a.background == doc::ArtboardBackground::Preset) {
              bg = OJson{{bgName, a.preset}};
            } else {
              bg = bgName;
            }
            o["artboard"] = OJson{{"rect", rectJson(a.rect)}, {"background", std::move(bg)}};
            o["frame_stroke"] = toOrdered(a.frame_stroke);
          } else {
            o["artboard"] = nullptr;
            o["frame_stroke"] = nullptr;
          }
        } else if constexpr (std::is_same_v<T, doc::AdjustmentContent>) {
          o["adjustment"] = OJson{{"kind", c.kind}, {"params", toOrdered(c.params)}};
        } else if constexpr (std::is_same_v<T, doc::FillContent>) {
          o["fill"] = detail::kFillKindNames[static_cast<std::size_t>(c.kind)];
          o["color"] = rgbJson(c.color);
          o["gradient"] = toOrdered(c.gradient);
          o["pattern"] = toOrdered(c.pattern);
        } else if constexpr (std::is_same_v<T, doc::TextContent>) {
          o["text"] = toOrdered(c.text);
          o["cache"] = optSurface(c.cache);
        } else if constexpr (std::is_same_v<T, doc::ShapeContent>) {
          o["shape"] = OJson{{"path", pathJson(c.path)}, {"fill", toOrdered(c.fill)}};
          o["stroke"] = toOrdered(c.stroke);
          o["live"] = toOrdered(c.live);
          o["cache"] = optSurface(c.cache);
        } else if constexpr (std::is_same_v<T, doc::SmartContent>) {
          // A linked source records only a path, while an embedded one stores its bytes as a blob
          // through blobRef.
          o["contents_id"] = c.contents_id;
          if (c.linked) {
            o["source"] = OJson{{"kind", "linked"}, {"path", c.path}};
          } else {
            o["source"] = OJson{{"kind", "embedded"}, {"file_name", c.file_name},
                                {"blob", blobRef(c.blob)}};
          }
          OJson filters = OJson::array();
          for (const auto& f : c.smart_filters) {
            filters.push_back(OJson{{"command", f.command},
                                    {"params", toOrdered(f.params)},
                                    {"blend", color::blendModeName(f.blend)},
                                    {"opacity", floatValue(f.opacity)},
                                    {"visible", f.visible}});
          }
          o["smart_filters"] = std::move(filters);
          o["filters_enabled"] = c.filters_enabled;
          o["filter_mask"] = c.filter_mask ? maskJson(*c.filter_mask) : OJson(nullptr);
          o["warp"] = toOrdered(c.warp);
          o["stack_mode"] = c.stack_mode
                                ? OJson(detail::kStackModeNames[static_cast<std::size_t>(*c.stack_mode)])
                                : OJson(nullptr);
          o["perspective"] = toOrdered(c.perspective);
          o["cache"] = optSurface(c.cache);
          // Only smart objects with filters have it; files without filters stay as they were.
          if (c.unfiltered) o["unfiltered"] = optSurface(c.unfiltered);
        }
      },
      l.content);
  return o;
}

// Optional fields are written as explicit nulls, except excluded_channels, blend_if, advanced and
// xmp, which are left out entirely when zero, empty, default or absent.
OJson BundleWriter::layerJson(const doc::Layer& l) {
  OJson o = OJson::object();
  o["id"] = l.id;
  o["name"] = l.name;
  o["visible"] = l.visible;
  o["locks"] = OJson{{"transparency", l.locks.transparency},
                     {"pixels", l.locks.pixels},
                     {"position", l.locks.position},
                     {"artboard", l.locks.artboard},
                     {"all", l.locks.all}};
  o["blend"] = color::blendModeName(l.blend);
  o["opacity"] = floatValue(l.opacity);
  o["fill_opacity"] = floatValue(l.fill_opacity);
  o["clipped"] = l.clipped;
  o["mask"] = l.mask ? maskJson(*l.mask) : OJson(nullptr);
  if (l.vector_mask) {
    const auto& v = *l.vector_mask;
    o["vector_mask"] = OJson{{"path", pathJson(v.path)},
                             {"enabled", v.enabled},
                             {"linked", v.linked},
                             {"density", floatValue(v.density)},
                             {"feather", floatValue(v.feather)}};
  } else {
    o["vector_mask"] = nullptr;
  }
  OJson items = OJson::array();
  // Effect items are converted by doc::effectItemToStored, while the raw effects data, when
  // present, goes out as a blob.
  for (const auto& it : l.effects.items) items.push_back(doc::effectItemToStored(it));
  o["effects"] = OJson{{"enabled", l.effects.enabled},
                       {"items", std::move(items)},
                       {"psd_raw", optionalBlob(l.effects.psd_raw)},
                       {"reference", l.effects.reference ? OJson(*l.effects.reference) : OJson(nullptr)}};
  o["label"] = doc::labelColorName(l.label);
  o["content"] = contentJson(l);
  o["psd_blocks"] = blocksJson(l.psd_blocks);
  o["psd_id"] = l.psd_id ? OJson(*l.psd_id) : OJson(nullptr);
  // Only the cached surface is stored; the fill entry is always null here.
  o["fill_cache"] = l.fill_cache ? OJson{{"fill", nullptr}, {"surface", surfaceJson(*l.fill_cache)}}
                                 : OJson(nullptr);
  o["link_group"] = l.link_group ? OJson(*l.link_group) : OJson(nullptr);
  if (l.excluded_channels != 0) o["excluded_channels"] = l.excluded_channels;
  if (!l.blend_if.empty()) {
    // Each range becomes {"black":[low,high],"white":[low,high]}, and each blend-if entry is a
    // two-element array of this layer's range followed by the underlying range.
    auto range = [](const doc::BlendRange& r) {
      return OJson{{"black", OJson::array({r.black_low, r.black_high})},
                   {"white", OJson::array({r.white_low, r.white_high})}};
    };
    OJson ranges = OJson::array();
    for (const auto& e : l.blend_if.ranges) {
      ranges.push_back(OJson::array({range(e.this_layer), range(e.underlying)}));
    }
    o["blend_if"] = OJson{{"ranges", std::move(ranges)}};
  }
  if (!l.advanced.isDefault()) {
    const auto& a = l.advanced;
    o["advanced"] = OJson{{"knockout", detail::kKnockoutNames[static_cast<std::size_t>(a.knockout)]},
                          {"blendInterior", a.blendInterior},
                          {"blendClipped", a.blendClipped},
                          {"transparencyShapes", a.transparencyShapes},
                          {"layerMaskHidesEffects", a.layerMaskHidesEffects},
                          {"vectorMaskHidesEffects", a.vectorMaskHidesEffects}};
  }
  if (l.video) {
    const auto& v = *l.video;
    OJson vj = OJson::object();
    vj["frames"] = toOrdered(v.frames);
    if (!v.original_frames.empty()) vj["original_frames"] = toOrdered(v.original_frames);
    // The source is externally tagged: {"File":{"path":...}} when a path is set, otherwise the
    // plain string "Blank".
    vj["source"] = v.source_path ? OJson{{"File", OJson{{"path", *v.source_path}}}} : OJson("Blank");
    vj["fps"] = doubleValue(v.fps);
    vj["show_altered"] = v.show_altered;
    o["video"] = std::move(vj);
  } else {
    o["video"] = nullptr;
  }
  if (l.xmp) o["xmp"] = *l.xmp;
  return o;
}

OJson BundleWriter::layersJson(const doc::LayerList& list) {
  OJson a = OJson::array();
  for (const auto& l : list) a.push_back(layerJson(l));
  return a;
}

// canvas_ must be set before any surfaceJson call, because it decides which tiles are in reach.
// hashTiles runs first so that tileHash finds precomputed hashes instead of hashing tiles one by
// one.
OJson BundleWriter::documentRecord(const doc::Document& d) {
  canvas_ = d.size;
  hashTiles(d);
  OJson o = OJson::object();
  o["id"] = d.id;
  o["name"] = d.name;
  o["size"] = OJson{{"width", d.size.width}, {"height", d.size.height}};
  o["resolution_dpi"] = doubleValue(d.resolution_dpi);
  o["mode"] = raster::colorModeName(d.mode);
  o["depth"] = raster::sampleTypeName(d.depth);
  // The ICC profile bytes become a blob referenced by hash, or null when there is no profile.
  o["icc_profile"] = d.icc_profile ? blobRef(*d.icc_profile) : OJson(nullptr);
  o["layers"] = layersJson(d.layers);
  OJson channels = OJson::array();
  for (const auto& c : d.channels) {
    channels.push_back(OJson{{"name", c.name},
                             {"spot", c.spot},
                             {"color", rgbJson(c.color)},
                             {"opacity", floatValue(c.opacity)},
                             {"indicates", detail::kIndicatesNames[static_cast<std::size_t>(c.indicates)]},
                             {"surface", surfaceJson(c.surface)}});
  }
  o["channels"] = std::move(channels);
  OJson guideColors = OJson::array();
  for (const auto& g : d.guides.colors) {
    guideColors.push_back(OJson{{"vertical", g.vertical},
                                {"position", doubleValue(g.position)},
                                {"rgb", rgbJson(g.rgb)}});
  }
  o["guides"] = OJson{{"horizontal", doublesJson(d.guides.horizontal)},
                      {"vertical", doublesJson(d.guides.vertical)},
                      {"colors", std::move(guideColors)}};
  o["ruler_origin"] = pointJson(d.ruler_origin);
  o["selection"] = optSurface(d.selection);
  o["metadata"] = OJson{{"exif", optionalBlob(d.metadata.exif)},
                        {"text", d.metadata.text},
                        {"psd_resources", blocksJson(d.metadata.psd_resources)},
                        {"psd_global_blocks", blocksJson(d.metadata.psd_global_blocks)}};
  o["global_light"] = OJson{{"angle", doubleValue(d.global_light.angle)},
                            {"altitude", doubleValue(d.global_light.altitude)}};
  OJson paths = OJson::array();
  for (const auto& p : d.paths) {
    paths.push_back(OJson{{"name", p.name}, {"path", pathJson(p.path)},
                          {"psd_raw", optionalBlob(p.psd_raw)}});
  }
  o["paths"] = std::move(paths);
  o["work_path"] = d.work_path ? pathJson(*d.work_path) : OJson(nullptr);
  o["clipping_path"] = d.clipping_path ? OJson{{"name", d.clipping_path->name},
                                               {"flatness", doubleValue(d.clipping_path->flatness)}}
                                       : OJson(nullptr);
  o["quick_mask"] = d.quick_mask;
  o["quick_mask_unselected"] = d.quick_mask_unselected;
  OJson patterns = OJson::array();
  for (const auto& p : d.patterns) {
    patterns.push_back(OJson{{"id", p.id}, {"name", p.name}, {"width", p.width},
                             {"height", p.height}, {"surface", surfaceJson(p.pixels)}});
  }
  o["patterns"] = std::move(patterns);
  if (d.color_table) {
    OJson colors = OJson::array();
    for (const auto& c : d.color_table->colors) colors.push_back(rgbJson(c));
    o["color_table"] = OJson{{"colors", std::move(colors)},
                             {"transparent", d.color_table->transparent
                                                 ? OJson(*d.color_table->transparent)
                                                 : OJson(nullptr)}};
  } else {
    o["color_table"] = nullptr;
  }
  if (d.duotone) {
    OJson inks = OJson::array();
    for (const auto& i : d.duotone->inks) {
      inks.push_back(OJson{{"name", i.name}, {"color", rgbJson(i.color)}, {"curve", doublesJson(i.curve)}});
    }
    o["duotone"] = OJson{{"inks", std::move(inks)}, {"psd_raw", optionalBlob(d.duotone->psd_raw)}};
  } else {
    o["duotone"] = nullptr;
  }
  OJson comps = OJson::array();
  for (const auto& c : d.layer_comps) {
    OJson states = OJson::array();
    for (const auto& s : c.states) {
      states.push_back(OJson{{"layer", s.layer}, {"visible", s.visible},
                             {"position", pointJson(s.position)},
                             {"appearance", toOrdered(s.appearance)}});
    }
    comps.push_back(OJson{{"id", c.id}, {"name", c.name}, {"comment", c.comment},
                          {"apply_visibility", c.apply_visibility},
                          {"apply_position", c.apply_position},
                          {"apply_appearance", c.apply_appearance},
                          {"states", std::move(states)}});
  }
  o["layer_comps"] = std::move(comps);
  o["last_applied_comp"] = d.last_applied_comp ? OJson(*d.last_applied_comp) : OJson(nullptr);
  o["last_document_state"] = toOrdered(d.last_document_state);
  o["variables"] = OJson{{"defs", toOrdered(d.variables.defs)},
                         {"data_sets", toOrdered(d.variables.data_sets)},
                         {"active", d.variables.active ? OJson(*d.variables.active) : OJson(nullptr)}};
  o["timeline"] = OJson{{"fps", doubleValue(d.timeline.fps)},
                        {"duration", doubleValue(d.timeline.duration)},
                        {"current", doubleValue(d.timeline.current)},
                        {"work_start", doubleValue(d.timeline.work_start)},
                        {"work_end", doubleValue(d.timeline.work_end)}};
  const auto& fe = d.file_encoding;
  o["file_encoding"] = OJson{{"jpegQuality", fe.jpegQuality ? OJson(*fe.jpegQuality) : OJson(nullptr)},
                             {"webpLossless", fe.webpLossless ? OJson(*fe.webpLossless) : OJson(nullptr)},
                             {"webpQuality", fe.webpQuality ? OJson(*fe.webpQuality) : OJson(nullptr)},
                             {"pngStereo", fe.pngStereo ? OJson(*fe.pngStereo) : OJson(nullptr)}};
  const auto& m = d.measurement;
  // The active count group index is widened to a 64-bit unsigned value before being written.
  o["measurement"] = OJson{{"scale", toOrdered(m.scale)},
                           {"count_groups", toOrdered(m.count_groups)},
                           {"active_count_group", m.active_count_group
                                                      ? OJson(static_cast<std::uint64_t>(*m.active_count_group))
                                                      : OJson(nullptr)},
                           {"ruler", toOrdered(m.ruler)}};
  OJson notes = OJson::array();
  for (const auto& n : d.notes) {
    notes.push_back(OJson{{"author", n.author}, {"color", rgbJson(n.color)}, {"text", n.text},
                          {"position", pointJson(n.position)}, {"popup", toOrdered(n.popup)},
                          {"open", n.open}, {"modified", n.modified}});
  }
  o["notes"] = std::move(notes);
  o["text_styles"] = OJson{{"character", toOrdered(d.text_styles.character)},
                           {"paragraph", toOrdered(d.text_styles.paragraph)},
                           {"basic", toOrdered(d.text_styles.basic)},
                           {"psd_raw", optionalBlob(d.text_styles.psd_raw)}};
  o["slices"] = OJson{{"groupName", d.slices.groupName}, {"list", toOrdered(d.slices.list)}};
  return o;
}

// The blob map is filled as a side effect of building the record, so the record must exist before
// blobs_ is walked. A passed-in record must come from documentRecord on this same writer; it is
// moved from.
Expected<SaveStats> BundleWriter::write(const doc::Document& d, const Previews& previews, const ZipSink& sink,
                                        OJson* record) {
  OJson manifest = OJson::object();
  manifest["format_version"] = kInklFormatVersion;
  manifest["generator"] = kInklGenerator;
  manifest["document"] = record ? std::move(*record) : documentRecord(d);
  manifest["thumbnail"] = previews.thumbnail ? OJson("thumb.png") : OJson(nullptr);
  manifest["composite"] = previews.composite ? OJson("composite/preview.png") : OJson(nullptr);
  // Written compact, with no indentation; invalid UTF-8 in strings is replaced rather than making
  // the dump throw.
  std::string text = manifest.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);

  std::vector<std::pair<const std::string*, const BlobSource*>> order;
  order.reserve(blobs_.size());
  for (const auto& [name, src] : blobs_) order.emplace_back(&name, &src);
  // The entry count is the blobs plus up to three fixed entries (manifest, thumbnail, composite).
  // For example, 65532 blobs pass, while 65533 give 65536 and are refused before anything is
  // written.
  if (order.size() + 3 > 65535) return unexpected("more than 65535 zip entries (ZIP64 not supported)");

  ZipWriter zip(sink);
  const std::span<const std::uint8_t> manifestBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The manifest is the first entry, followed by the previews; none of these carries a precomputed
  // CRC, unlike the blob entries below.
  if (auto st = zip.add("manifest.json", manifestBytes, std::nullopt); !st) return unexpected(st.error());
  if (previews.thumbnail)
    if (auto st = zip.add("thumb.png", *previews.thumbnail, std::nullopt); !st) return unexpected(st.error());
  if (previews.composite)
    if (auto st = zip.add("composite/preview.png", *previews.composite, std::nullopt); !st)
      return unexpected(st.error());

  // Blobs go out in batches: the context's frames are reused, the others compressed in
  // parallel, then the batch is written and only what the cache budget keeps stays in memory.
  std::unordered_map<std::string, SaveContext::CachedBlob> kept;
  std::size_t keptBytes = 0;
  const int level = ctx_.level_;
  // The batch size is eight blobs per hardware thread with a floor of 16; for example, 4 threads
  // give 32 and 1 thread gives 16.
  const std::size_t batch = std::max<std::size_t>(16, std::size_t(hardwareThreads()) * 8);
  for (std::size_t from = 0; from < order.size(); from += batch) {
    if (cancelled()) return unexpected(std::string("cancelled"));
    const std::size_t to = std::min(order.size(), from + batch);
    std::vector<SaveContext::CachedBlob> frames(to - from);
    std::vector<std::size_t> todo;
    for (std::size_t i = from; i < to; ++i) {
      auto it = ctx_.blobs_.find(*order[i].first);
      if (it != ctx_.blobs_.end()) {
        frames[i - from] = it->second;
      } else {
        todo.push_back(i);
      }
    }
    std::vector<std::string> errors(todo.size());
    // Each task writes only frames[i - from] and errors[k], so the tasks share no mutable state
    // except the read-only inputs.
    parallelFor(todo.size(), [&](std::size_t k) {
      if (cancelled()) return;
      std::size_t i = todo[k];
      auto src = order[i].second->data();
      // Compress into a per-thread scratch buffer and keep an exact-size copy.
      struct CCtxFree {
        void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
      };
      // The compression context and scratch buffer are thread_local, so they persist across
      // batches and saves on the same thread, and the scratch buffer only ever grows. Sizing it to
      // ZSTD_compressBound means compression cannot run out of output space.
      thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> cctxHolder(ZSTD_createCCtx());
      ZSTD_CCtx* cctx = cctxHolder.get();
      thread_local std::unique_ptr<std::uint8_t[]> scratch;
      thread_local std::size_t scratchSize = 0;
      std::size_t bound = ZSTD_compressBound(src.size());
      if (scratchSize < bound) {
        scratch.reset(new std::uint8_t[bound]);
        scratchSize = bound;
      }
      std::size_t n = ZSTD_compressCCtx(cctx, scratch.get(), bound, src.data(), src.size(), level);
      if (ZSTD_isError(n)) {
        errors[k] = std::string("zstd: ") + ZSTD_getErrorName(n);
        return;
      }
      // Copying out exactly n bytes keeps cached frames from holding the bound-sized scratch
      // allocation.
      std::vector<std::uint8_t> out(scratch.get(), scratch.get() + n);
      frames[i - from].crc = crc32(out);
      frames[i - from].frame = std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
    });
    // Tasks that saw the flag left their frames empty, so the cancel check must come before this
    // batch is written.
    if (cancelled()) return unexpected(std::string("cancelled"));
    for (const auto& e : errors)
      if (!e.empty()) return unexpected(e);
    stats_.blobsCompressed += todo.size();
    stats_.blobsReused += (to - from) - todo.size();
    // The budget is filled greedily in entry order, and a frame that does not fit is skipped while
    // later smaller ones may still be kept. For example, with a budget of 100 and frames of 60, 50
    // and 30, the 60 and the 30 are kept.
    for (std::size_t i = from; i < to; ++i) {
      const auto& f = frames[i - from];
      if (auto st = zip.add(*order[i].first, *f.frame, f.crc); !st) return unexpected(st.error());
      // Keep the blobs of this save (older ones are dropped) while the budget allows.
      if (keptBytes + f.frame->size() <= ctx_.budget_) {
        keptBytes += f.frame->size();
        kept.emplace(*order[i].first, f);
      }
    }
  }
  // The frame cache is replaced only after the archive is finished, so a failed or cancelled save
  // leaves the previous cache untouched.
  if (auto st = zip.finish(); !st) return unexpected(st.error());

  ctx_.blobs_ = std::move(kept);
  ctx_.cachedBytes_ = keptBytes;
  // Forget digests of tiles this document no longer holds.
  for (auto it = ctx_.tileDigests_.begin(); it != ctx_.tileDigests_.end();) {
    // Only identities hashed in this save survive, so the digest cache tracks the document as it
    // was just saved.
    it = hashes_.count(it->first) ? std::next(it) : ctx_.tileDigests_.erase(it);
  }
  return stats_;
}

namespace {

// Holds the save context for one save. A flag rather than a mutex: without threads (the web
// build) a mutex's try_lock always succeeds, and a save started from inside a save's progress
// callback would then share the context's caches with the save it interrupts.
class ContextLock {
 public:
  // The compare-exchange turns busy from false to true and owns the context only if it succeeds. A
  // second attempt fails at once instead of waiting, and only the owner clears the flag on
  // destruction.
  explicit ContextLock(std::atomic<bool>& busy) : busy_(busy) {
    bool expected = false;
    owns_ = busy_.compare_exchange_strong(expected, true, std::memory_order_acquire);
  }
  ~ContextLock() {
    if (owns_) busy_.store(false, std::memory_order_release);
  }
  ContextLock(const ContextLock&) = delete;
  ContextLock& operator=(const ContextLock&) = delete;
  bool owns_lock() const { return owns_; }

 private:
  std::atomic<bool>& busy_;
  bool owns_ = false;
};

}  // namespace

namespace {

// The sink appends each chunk and always reports success; it captures the vector by reference, so
// it must not outlive out.
ZipSink memorySink(std::vector<std::uint8_t>& out) {
  return [&out](std::span<const std::uint8_t> b) -> Status {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  };
}

}  // namespace

Expected<SavedBundle> BundleWriter::encode(const doc::Document& d, const Previews& previews,
                                           SaveContext& ctx) {
  ContextLock lock(ctx.busy_);
  // This fails instead of waiting whenever another save holds the context, whether the call is
  // nested or comes from another thread.
  if (!lock.owns_lock()) return unexpected("cannot recursively acquire mutex");
  BundleWriter w(ctx);
  SavedBundle out;
  auto st = w.write(d, previews, memorySink(out.bytes));
  if (!st) return unexpected(std::move(st).error());
  out.stats = *st;
  return out;
}

Expected<SaveStats> BundleWriter::save(const doc::Document& d, SaveContext& ctx, const SaveOptions& opts,
                                       const ZipSink& sink) {
  // Held for the whole save, preview rendering included.
  ContextLock lock(ctx.busy_);
  if (!lock.owns_lock()) return unexpected("cannot recursively acquire mutex");
  BundleWriter w(ctx);
  w.cancel_ = opts.cancel;
  // The record is built before the previews so that its digest can key the preview cache, and the
  // same record is then handed to write, so tiles are not hashed a second time.
  OJson record = w.documentRecord(d);
  if (w.cancelled()) return unexpected(std::string("cancelled"));
  Previews previews;
  if (opts.renderPreviews && previewRenderingAvailable()) {
    // The previews depend only on the document record (which names every pixel by hash), so
    // an unchanged record reuses the previews of the last save.
    Digest key = detail::recordDigest(record);
    // On a cache hit, the previous previews are reused without rendering; on a miss they are
    // rendered and replace the cached set.
    if (ctx.previews_ && ctx.previews_->recordDigest == key) {
      previews.thumbnail = ctx.previews_->thumb;
      previews.composite = ctx.previews_->composite;
    } else {
      previews = renderPreviews(d, opts.progress, opts.cancel);
      if (w.cancelled()) return unexpected(std::string("cancelled"));
      ctx.previews_ = SaveContext::CachedPreviews{key, previews.thumbnail, previews.composite};
    }
  }
  // Progress reports 0.4 once the record and previews are ready, and 1 only when write succeeds.
  if (opts.progress) opts.progress(0.4f);
  auto r = w.write(d, previews, sink, &record);
  if (r && opts.progress) opts.progress(1.f);
  return r;
}

Expected<SavedBundle> encodeInkl(const doc::Document& d, const Previews& previews, SaveContext& ctx) {
  return BundleWriter::encode(d, previews, ctx);
}

// Builds the whole archive in memory through save, so the same locking, caching and preview rules
// apply.
Expected<SavedBundle> saveInkl(const doc::Document& d, SaveContext& ctx, const SaveOptions& opts) {
  SavedBundle out;
  auto st = BundleWriter::save(d, ctx, opts, memorySink(out.bytes));
  if (!st) return unexpected(std::move(st).error());
  out.stats = *st;
  return out;
}

Expected<SaveStats> saveInklFile(const doc::Document& d, SaveContext& ctx, const std::string& path,
                                 const SaveOptions& opts) {
  // Created beside the target under an unpredictable name without following links, flushed,
  // renamed over the target; the mode of a replaced file is kept. The archive is streamed into
  // it through a buffer, so the bundle is never whole in memory.
  auto cancelled = [&] { return opts.cancel && opts.cancel->load(std::memory_order_relaxed); };
  if (cancelled()) return unexpected(std::string("cancelled"));
  auto file = files::ReplaceFile::begin(path);
  if (!file) return unexpected(std::move(file).error());
  // An 8 MiB buffer (8 << 20 = 8388608 bytes) batches the many small zip writes into larger file
  // writes.
  constexpr std::size_t kBuffer = std::size_t(8) << 20;
  std::vector<std::uint8_t> buf;
  buf.reserve(kBuffer);
  files::ReplaceFile& f = **file;
  auto flush = [&]() -> Status {
    if (buf.empty()) return {};
    auto st = f.write(buf);
    buf.clear();
    return st;
  };
  // A chunk that would overflow the buffer flushes it first; chunks of at least the buffer size
  // then go straight to the file. For example, with 7 MiB buffered, a 2 MiB chunk flushes the 7
  // MiB and is buffered, while a 9 MiB chunk flushes and is written directly.
  ZipSink sink = [&](std::span<const std::uint8_t> b) -> Status {
    if (buf.size() + b.size() > kBuffer)
      if (auto st = flush(); !st) return st;
    if (b.size() >= kBuffer) return f.write(b);
    buf.insert(buf.end(), b.begin(), b.end());
    return {};
  };
  auto stats = BundleWriter::save(d, ctx, opts, sink);
  if (!stats) return unexpected(std::move(stats).error());
  // A cancel that arrives after the archive is complete still stops the commit, and only commit
  // replaces the target.
  if (cancelled()) return unexpected(std::string("cancelled"));
  if (auto st = flush(); !st) return unexpected(st.error());
  if (auto st = f.commit(); !st) return unexpected(st.error());
  return *stats;
}

// A fresh context means no digests, frames or previews from other saves are reused, and errors
// carry kSmartContentsPrefix in front of the underlying message.
Expected<std::vector<std::uint8_t>> encodeSmartContents(const doc::Document& contents) {
  SaveContext fresh;
  auto r = saveInkl(contents, fresh);
  if (!r) return unexpected(kSmartContentsPrefix + std::move(r).error());
  return std::move(r)->bytes;
}

}  // namespace tintwerk::format

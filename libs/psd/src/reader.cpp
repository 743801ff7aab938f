/*
 * Reads a PSD or PSB file into a document in file order: header, colour mode data, image
 * resources, layer and mask information, then the merged image. readPsd keeps all state in one
 * Ctx. Resources fill alpha names, channel display data, group ids and indexed counts that the
 * later steps read. readLayerInfo parses records and channel data, buildLayer turns each record
 * into a layer, and buildTree nests the groups. Global tagged blocks then add patterns and linked
 * files. Pixels decode into Plane buffers, which are owned, view the file's bytes or share one
 * decoded stream, and buildSurface and buildMask copy them into tiled surfaces. When the caller
 * allows it, damaged layer data falls back to the merged image.
 */
#include "tintwerk/psd/reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "adjustments.hpp"
#include "byte_reader.hpp"
#include "colors.hpp"
#include "effects.hpp"
#include "vector_path.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/base/file.hpp"
#include "tintwerk/base/parallel.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/psd/blend_keys.hpp"
#include "tintwerk/psd/compression.hpp"
#include "tintwerk/psd/descriptor.hpp"
#include "placed.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::psd {

using detail::ByteReader;
using detail::descriptorColor;
using detail::psdColor;
using doc::Document;
using doc::Layer;
using doc::LayerList;
using doc::PsdBlock;
using raster::ColorMode;
using raster::PixelFormat;
using raster::Rect;
using raster::SampleType;
using raster::Surface;

namespace {

std::string err(const char* s) { return std::string(s); }

// Holds the header fields readPsd validates. maxSide bounds both the canvas and each layer
// rectangle: 30000 for PSD and 300000 for PSB.
struct Header {
  bool psb = false;
  std::uint16_t channels = 0;
  std::uint32_t height = 0, width = 0;
  std::uint16_t depth = 8;
  std::uint16_t mode = 3;
  std::uint32_t maxSide() const { return psb ? 300000u : 30000u; }
};

// Header mode codes 5, 6 and anything above 9 have no colour mode, and readPsd rejects them as a
// bad mode.
std::optional<ColorMode> modeFromHeader(std::uint16_t m) {
  switch (m) {
    case 0: return ColorMode::Bitmap;
    case 1: return ColorMode::Grayscale;
    case 2: return ColorMode::Indexed;
    case 3: return ColorMode::Rgb;
    case 4: return ColorMode::Cmyk;
    case 7: return ColorMode::Multichannel;
    case 8: return ColorMode::Duotone;
    case 9: return ColorMode::Lab;
    default: return std::nullopt;
  }
}

// Latin-1 bytes of Pascal names to UTF-8 (keeps the text valid for JSON).
std::string latin1ToUtf8(const std::string& s) {
  // Each byte of 0x80 or more becomes two UTF-8 bytes. For example 0xE9 becomes 0xC3 0xA9 (0xC0 |
  // 3, then 0x80 | 0x29).
  std::string o;
  for (unsigned char c : s) {
    if (c < 0x80) {
      o.push_back(static_cast<char>(c));
    } else {
      o.push_back(static_cast<char>(0xC0 | (c >> 6)));
      o.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return o;
}

// Keys whose PSB length field is 8 bytes wide.
bool wideKey(const std::string& k) {
  // In PSB files these block lengths are 8 bytes wide; every other key keeps a 4-byte length.
  static const char* keys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                               "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
  for (const char* w : keys)
    if (k == w) return true;
  return false;
}

bool isSignature(const std::string& s) { return s == "8BIM" || s == "8B64"; }

struct TaggedBlock {
  std::string key;
  std::span<const std::uint8_t> data;
};

// Reads tagged blocks until the reader ends. Padding between blocks varies between writers
// (even or multiple of four); the next signature is searched within the pad bytes.
Status readTaggedBlocks(ByteReader& r, bool psb, std::vector<TaggedBlock>& out) {
  // Twelve bytes is the smallest block header: signature, key and a 4-byte length.
  while (r.remaining() >= 12) {
    std::string sig;
    r.peekKey(r.pos(), sig);
    if (!isSignature(sig)) {
      bool found = false;
      // Tries offsets 1 to 3 past the current position. The reader only moves once a signature is
      // found there.
      for (std::size_t k = 1; k <= 3 && !found; ++k) {
        if (r.peekKey(r.pos() + k, sig) && isSignature(sig)) {
          r.skip(k);
          found = true;
        }
      }
      // Bytes that show no signature within three positions end the walk without an error.
      if (!found) break;  // trailing filler
    }
    TaggedBlock b;
    r.key4(sig);
    if (!r.key4(b.key)) return unexpected(err(kLayerSectionTruncated));
    std::uint64_t n = 0;
    // Block data stays a span into the reader's bytes, so each TaggedBlock is valid only while
    // those bytes live.
    if (!r.len(psb && wideKey(b.key), n) || !r.bytes(n, b.data))
      return unexpected(err(kLayerSectionTruncated));
    out.push_back(std::move(b));
  }
  return {};
}

// Copies the block's bytes into an owned PsdBlock, so it outlives the file buffer and can be
// written back unchanged.
PsdBlock keep(const TaggedBlock& b) { return PsdBlock{b.key, {b.data.begin(), b.data.end()}}; }

// Channel ids as buildLayer uses them: -1 transparency, -2 user mask, -3 real user mask, and 0
// upwards colour planes. `length` comes from the record; `data` is set later, once readLayerInfo
// reaches the channel data.
struct ChannelInfo {
  std::int16_t id = 0;
  std::uint64_t length = 0;
  std::span<const std::uint8_t> data;
};

// `rect`, `defaultColor` and `flags` describe the user mask (-2), and the `real*` fields describe
// the real user mask (-3). In `flags`, bit 1 marks the mask unlinked, bit 2 disabled, bit 8
// rendered from vector data, and bit 0x10 announces the parameter bytes.
struct MaskInfo {
  Rect rect;
  std::uint8_t defaultColor = 0;
  std::uint8_t flags = 0;
  std::optional<float> density;
  std::optional<double> feather;
  std::optional<float> vectorDensity;
  std::optional<double> vectorFeather;
  bool hasReal = false;
  Rect realRect;
  std::uint8_t realDefault = 0;
  std::uint8_t realFlags = 0;
};

struct Record {
  Rect rect;
  std::vector<ChannelInfo> channels;
  std::string blendKey;
  std::uint8_t opacity = 255, clipping = 0, flags = 0;
  std::optional<MaskInfo> mask;
  std::vector<std::uint8_t> ranges;
  std::string name;
  std::vector<TaggedBlock> blocks;
};

// Edges are stored top, left, bottom, right; Rect takes left, top, right, bottom.
bool readRect(ByteReader& r, Rect& out) {
  std::int32_t t = 0, l = 0, b = 0, rt = 0;
  if (!r.i32(t) || !r.i32(l) || !r.i32(b) || !r.i32(rt)) return false;
  out = Rect{l, t, rt, b};
  return true;
}

// One decoded channel plane with its rectangle.
struct Plane {
  Rect rect;
  std::vector<std::uint8_t> bytes;  // stored samples (big-endian); may be longer than `size`
  std::size_t size = 0;
  // Instead of `bytes`: samples held elsewhere (the file itself for raw data, or a buffer
  // shared by the planes decoded from one stream), so that they are not copied.
  std::span<const std::uint8_t> view;
  std::shared_ptr<const std::vector<std::uint8_t>> owner;
  bool present() const { return size > 0; }
  // A non-empty `view` takes precedence over `bytes`, so code that fills `bytes` must clear `view`
  // first.
  const std::uint8_t* data() const { return view.empty() ? bytes.data() : view.data(); }
  std::uint8_t at(std::size_t i) const { return data()[i]; }
  // Own copy, for the expansions that rewrite planes.
  void own() {
    if (view.empty()) return;
    bytes.assign(view.begin(), view.end());
    view = {};
    owner.reset();
  }
};

// Ctx is created once per readPsd call and passed through every step. The resource fields are
// filled before the layers are read and are then used by buildLayer, readLayerInfo and the
// merged-image step.
struct Ctx {
  std::span<const std::uint8_t> file;
  Header h;
  ReadOptions opt;
  const ProgressFn* progress = nullptr;
  ImportResult res;
  ColorMode mode = ColorMode::Rgb;
  SampleType sample = SampleType::U8;
  // Resources.
  std::vector<std::string> alphaNames, alphaUnicode;
  struct Display {
    doc::RgbColor color;
    float opacity = 0.5f;
    std::uint8_t kind = 1;
  };
  // One entry per extra channel of the merged image, in order. Kind 2 marks a spot channel and
  // kind 0 "selected areas".
  std::vector<Display> display;
  // One group id per layer record index; 0 means no group.
  std::vector<std::uint16_t> groupIds;
  std::optional<std::uint16_t> indexedCount, transparentIndex;
  std::vector<std::uint8_t> modeData;
  // Layers.
  bool mergedHasAlpha = false;
  bool sawLayers = false;
  // Layers of kinds that are not rendered, listed by name so readPsd can warn once per kind.
  std::map<std::string, std::vector<std::string>> unrendered;  // kind → layer names
  // Sized to colour planes plus three (alpha, user mask, real mask) and reused by every buildLayer
  // call, so buffers only grow.
  std::vector<Plane> planePool;
  std::vector<detail::LinkedFile> linkedFiles;

  Document& doc() { return res.document; }
  // Identical warnings are added only once.
  void warn(std::string w) {
    if (std::find(res.warnings.begin(), res.warnings.end(), w) == res.warnings.end())
      res.warnings.push_back(std::move(w));
  }
  // Continues when there is no callback or the function is empty. A callback returning false means
  // cancel.
  bool step(float p) { return !progress || !*progress || (*progress)(p); }
};


// The fill-layer gradient record: type, angle, scale, reverse, offset (pixels from the canvas
// centre), colour stops ("#rrggbb") and opacity stops, locations and midpoints 0..1, and how
// colours mix between stops.
doc::Json gradientJson(const Descriptor& d, std::uint32_t width, std::uint32_t height) {
  doc::Json g = doc::Json::object();
  // The gradient type defaults to "Lnr " (linear), and any unknown code also maps to linear.
  const std::string type = d.text("Type").value_or("Lnr ");
  g["type"] = type == "Rdl " ? "radial" : type == "Angl" ? "angle" : type == "Rflc" ? "reflected"
            : type == "Dmnd" ? "diamond" : "linear";
  g["angle"] = d.number("Angl").value_or(90.0);
  g["scale"] = d.number("Scl ").value_or(100.0);
  if (const DescValue* rv = d.find("Rvrs"); rv && rv->type == DescType::Boolean) g["reverse"] = rv->boolean;
  if (const DescValue* al = d.find("Algn"); al && al->type == DescType::Boolean) g["alignWithLayer"] = al->boolean;
  // The offset is stored as a percentage of the canvas. For example Hrzn 10 on a 1000-pixel-wide
  // canvas gives 100 pixels.
  if (const Descriptor* o = d.object("Ofst"))
    g["offset"] = {o->number("Hrzn").value_or(0) / 100.0 * width, o->number("Vrtc").value_or(0) / 100.0 * height};
  // Newer files say how colours mix between stops; without it they mix as stored (classic).
  if (const auto method = d.text("gradientsInterpolationMethod")) {
    if (*method == "Lnr ") g["method"] = "linear";
    else if (*method == "Perc") g["method"] = "perceptual";
  }
  doc::Json stops = doc::Json::array(), opacities = doc::Json::array();
  if (const Descriptor* grad = d.object("Grad")) {
    if (auto nm = grad->text("Nm  ")) g["name"] = *nm;
    // Smoothness is stored on 0..4096: 4096 gives 1.0, 2048 gives 0.5, and values outside are
    // clamped.
    if (auto in = grad->number("Intr"); in && std::isfinite(*in)) g["smoothness"] = std::clamp(*in / 4096.0, 0.0, 1.0);
    if (const DescValue* cl = grad->find("Clrs"); cl && cl->type == DescType::List) {
      for (const auto& item : cl->list) {
        if (item.type != DescType::Object || !item.object) continue;
        const Descriptor& st = *item.object;
        doc::RgbColor col;
        if (const Descriptor* c = st.object("Clr "))
          if (auto rgb = descriptorColor(*c)) col = *rgb;
        char hex[8];
        // A stop with a missing or unreadable colour keeps RgbColor's default colour.
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", raster::quantizeU8(col.r), raster::quantizeU8(col.g),
                      raster::quantizeU8(col.b));
        // Location is stored on 0..4096 and the midpoint as a percentage, so 2048 and 50 both
        // become 0.5.
        stops.push_back({{"location", st.number("Lctn").value_or(0) / 4096.0},
                         {"midpoint", st.number("Mdpn").value_or(50) / 100.0},
                         {"color", hex}});
      }
    }
    if (const DescValue* tr = grad->find("Trns"); tr && tr->type == DescType::List) {
      for (const auto& item : tr->list) {
        if (item.type != DescType::Object || !item.object) continue;
        const Descriptor& st = *item.object;
        opacities.push_back({{"location", st.number("Lctn").value_or(0) / 4096.0},
                             {"midpoint", st.number("Mdpn").value_or(50) / 100.0},
                             {"opacity", st.number("Opct").value_or(100) / 100.0}});
      }
    }
  }
  // A file's stop carries the midpoint of the ramp that ends at it; a record's stop carries
  // the midpoint of the ramp that starts at it.
  auto shiftMidpoints = [](doc::Json& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
      list[i]["midpoint"] = i + 1 < list.size() ? list[i + 1]["midpoint"] : doc::Json(0.5);
  };
  shiftMidpoints(stops);
  shiftMidpoints(opacities);
  // The keys are left out when the file lists no stops.
  if (!stops.empty()) g["stops"] = stops;
  if (!opacities.empty()) g["opacityStops"] = opacities;
  return g;
}

// The fill-layer pattern record: id and name of a document pattern, scale (percent), angle,
// offset (pixels).
doc::Json patternJson(const Descriptor& d) {
  doc::Json p = doc::Json::object();
  if (const Descriptor* pt = d.object("Ptrn")) {
    // Without a "Ptrn" object the record gets no id or name keys; with one, a missing field
    // becomes an empty string.
    p["id"] = pt->text("Idnt").value_or("");
    p["name"] = pt->text("Nm  ").value_or("");
  }
  p["scale"] = d.number("Scl ").value_or(100.0);
  p["angle"] = d.number("Angl").value_or(0.0);
  if (const Descriptor* ph = d.object("phase")) p["offset"] = {ph->number("Hrzn").value_or(0), ph->number("Vrtc").value_or(0)};
  return p;
}

// --- image resources ---------------------------------------------------------------------

void interpretResource(Ctx& c, std::uint16_t id, std::span<const std::uint8_t> d) {
  ByteReader r(d);
  Document& doc = c.doc();
  switch (id) {
    case 1005: {
      std::uint32_t hres = 0;
      std::uint16_t unit = 0;
      // Horizontal resolution is 16.16 fixed point, and unit 2 means per centimetre, so it is
      // scaled by 2.54. For example 72·65536 with unit 1 gives 72 dpi.
      if (r.u32(hres) && r.u16(unit) && hres > 0) doc.resolution_dpi = hres / 65536.0 * (unit == 2 ? 2.54 : 1.0);
      break;
    }
    case 1006:
      // Pascal names, each padded to 1 byte, one per extra channel in order.
      while (!r.atEnd()) {
        std::string s;
        if (!r.pascal(s, 1)) break;
        c.alphaNames.push_back(latin1ToUtf8(s));
      }
      break;
    case 1045:
      // Each Unicode string needs at least its 4-byte length, hence the remaining-bytes check.
      while (r.remaining() >= 4) {
        std::string s;
        if (!r.unicode(s)) break;
        c.alphaUnicode.push_back(s);
      }
      break;
    case 1026:
      // The data is one 16-bit group id per layer record; an odd size cannot be split that way, so
      // the whole resource is skipped.
      if (d.size() % 2) {
        c.warn(kGroupInfoOdd);
        break;
      }
      for (std::size_t i = 0; i < d.size() / 2; ++i) {
        std::uint16_t g = 0;
        r.u16(g);
        c.groupIds.push_back(g);
      }
      break;
    case 1032: {
      std::uint32_t version = 0, gh = 0, gv = 0, count = 0;
      if (!r.u32(version) || !r.u32(gh) || !r.u32(gv) || !r.u32(count)) break;
      // Each guide takes 5 bytes. Its location is in 1/32 pixel (3200 gives 100), and direction 0
      // is a vertical guide.
      for (std::uint32_t i = 0; i < count && r.remaining() >= 5; ++i) {
        std::int32_t loc = 0;
        std::uint8_t dir = 0;
        r.i32(loc);
        r.u8(dir);
        (dir == 0 ? doc.guides.vertical : doc.guides.horizontal).push_back(loc / 32.0);
      }
      break;
    }
    case 1037: {
      std::int32_t a = 0;
      if (r.i32(a)) doc.global_light.angle = a;
      break;
    }
    case 1049: {
      std::int32_t a = 0;
      if (r.i32(a)) doc.global_light.altitude = a;
      break;
    }
    case 1039:
      doc.icc_profile = std::vector<std::uint8_t>(d.begin(), d.end());
      break;
    case 1046: {
      std::uint16_t n = 0;
      if (r.u16(n)) c.indexedCount = n;
      break;
    }
    case 1047: {
      std::uint16_t n = 0;
      if (r.u16(n)) c.transparentIndex = n;
      break;
    }
    case 1058:
      doc.metadata.exif.assign(d.begin(), d.end());
      break;
    case 1060:
      doc.metadata.text.assign(d.begin(), d.end());
      break;
    case 1057: {
      // Version info: a zero "has real merged data" byte means the merged image is only a
      // placeholder (saved without maximum compatibility).
      std::uint32_t version = 0;
      std::uint8_t real = 1;
      // If the byte cannot be read, merged_is_composite is left untouched.
      if (r.u32(version) && r.u8(real)) c.res.merged_is_composite = real != 0;
      break;
    }
    case 1077: {
      std::uint32_t version = 0;
      if (!r.u32(version)) break;
      // Each entry is 13 bytes: colour space, four components, opacity and kind. Opacity is
      // clamped to 100 and then scaled to 0..1.
      while (r.remaining() >= 13) {
        std::uint16_t space = 0, comp[4]{}, opacity = 0;
        std::uint8_t kind = 0;
        r.u16(space);
        for (auto& v : comp) r.u16(v);
        r.u16(opacity);
        r.u8(kind);
        c.display.push_back({psdColor(space, comp), std::min(opacity, std::uint16_t(100)) / 100.f, kind});
      }
      break;
    }
    default:
      break;
  }
}

// Saved paths (2000–2997, their records kept verbatim for writing back), the work path (1025)
// and the clipping path's name and flatness (2999) become the document's paths. False leaves
// the resource to be kept verbatim (another id, or records that do not read).
bool readPathResource(Ctx& c, std::uint16_t id, const std::string& name, std::span<const std::uint8_t> d) {
  Document& doc = c.doc();
  // Records are converted against the canvas size. If they fail to read, the resource stays
  // verbatim instead.
  if (id == 1025 || (id >= 2000 && id <= 2997)) {
    auto rec = readPathRecords(d, c.h.width, c.h.height);
    if (!rec) return false;
    if (id == 1025) {
      doc.work_path = std::move(rec->path);
      return true;
    }
    // The raw bytes are kept with the path so the record can be written back exactly.
    doc.paths.push_back(doc::NamedPath{latin1ToUtf8(name), std::move(rec->path), {d.begin(), d.end()}});
    return true;
  }
  if (id == 2999) {
    // Pascal name (not padded), then optionally flatness as 16.16 and a fill rule.
    ByteReader r(d);
    std::string clip;
    if (!r.pascal(clip, 1)) return false;
    std::int32_t flat = 0;
    double flatness = 0;
    // Flatness is 16.16 fixed point clamped to 0..100. It is 0 when the resource ends after the
    // name.
    if (r.i32(flat)) flatness = std::clamp(flat / 65536.0, 0.0, 100.0);
    doc.clipping_path = doc::ClippingPath{latin1ToUtf8(clip), flatness};
    return true;
  }
  return false;
}

void readResources(Ctx& c, ByteReader r) {
  while (r.remaining() > 0) {
    std::size_t start = r.pos();
    std::string sig, name;
    std::uint16_t id = 0;
    std::uint32_t size = 0;
    std::span<const std::uint8_t> data;
    // Layout per resource: signature, id, Pascal name padded to 2, 32-bit size, data, then one pad
    // byte when the size is odd.
    if (r.remaining() < 12 || !r.key4(sig) || !r.u16(id) || !r.pascal(name, 2) || !r.u32(size) ||
        !r.bytes(size, data)) {
      // A truncated resource ends the resource walk but not the import; resources read so far
      // stay.
      c.warn(std::string(kWarnResources) + "a resource is truncated");
      return;
    }
    if (size % 2 && r.remaining() > 0) r.skip(1);
    // `whole` runs from after the signature through the padding, and is stored with the signature
    // so the resource can be re-emitted.
    std::span<const std::uint8_t> whole = r.data().subspan(start + 4, r.pos() - start - 4);
    // Only "8BIM" path resources are consumed. Every other resource is both kept verbatim and
    // interpreted by id, whatever its signature.
    if (sig == "8BIM" && readPathResource(c, id, name, data)) continue;
    c.doc().metadata.psd_resources.push_back(PsdBlock{sig, {whole.begin(), whole.end()}});
    interpretResource(c, id, data);
  }
}

// --- pixels ------------------------------------------------------------------------------


// Normalised-free conversion of a stored big-endian sample to the surface's stored bytes.
inline void putSample(SampleType t, const std::uint8_t* src, std::uint8_t* dst, bool invert) {
  // Samples are written in host byte order. CMYK planes are stored inverted, so `invert` maps v to
  // 255−v, 65535−v or 1−f.
  switch (t) {
    case SampleType::U8:
      *dst = invert ? std::uint8_t(255 - *src) : *src;
      break;
    case SampleType::U16: {
      std::uint16_t v = static_cast<std::uint16_t>((src[0] << 8) | src[1]);
      if (invert) v = std::uint16_t(65535 - v);
      std::memcpy(dst, &v, 2);
      break;
    }
    case SampleType::F32: {
      std::uint32_t u = (std::uint32_t(src[0]) << 24) | (std::uint32_t(src[1]) << 16) |
                        (std::uint32_t(src[2]) << 8) | src[3];
      float f;
      std::memcpy(&f, &u, 4);
      if (invert) f = 1.f - f;
      std::memcpy(dst, &f, 4);
      break;
    }
  }
}

// A stored big-endian sample as an 8-bit level (masks and extra channels are 8-bit planes).
inline std::uint8_t sampleToU8(SampleType t, const std::uint8_t* src) {
  switch (t) {
    case SampleType::U8: return *src;
    case SampleType::U16: {
      unsigned v = (unsigned(src[0]) << 8) | src[1];
      // Rounds to the nearest 8-bit level: 65535 gives 255 and 32768 gives 128.
      return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
    }
    case SampleType::F32: {
      std::uint32_t u = (std::uint32_t(src[0]) << 24) | (std::uint32_t(src[1]) << 16) |
                        (std::uint32_t(src[2]) << 8) | src[3];
      float f;
      std::memcpy(&f, &u, 4);
      return raster::quantizeU8(f);
    }
  }
  return 0;
}

// Builds a surface of `fmt` over `rect` from per-channel planes (colour planes, then alpha).
// Absent colour planes read as 0 (full ink when inverted), an absent alpha as opaque. Tiles are
// filled straight from the planes; the surface's default pixel is zero.
Surface buildSurface(const PixelFormat& fmt, const Rect& rect, const std::vector<const Plane*>& planes,
                     bool invertColor) {
  Surface s(fmt);
  if (rect.empty()) return s;
  const int ch = fmt.channels(), cc = fmt.colorChannels(), bps = fmt.bytesPerSample();
  const std::size_t stride = std::size_t(ch * bps);
  const std::size_t w = static_cast<std::size_t>(rect.width());
  // `one` holds the full level for one sample: 255 for integer types, overwritten with the bytes
  // of 1.0f for F32. Only the first bytesPerSample bytes are copied.
  std::uint8_t one[4] = {255, 255, 255, 255};
  if (fmt.sample == SampleType::F32) {
    float f = 1.f;
    std::memcpy(one, &f, 4);
  }
  // The tile range covers every tile the rectangle touches; x1 − 1 and y1 − 1 are the last pixels
  // inside it.
  const std::int32_t tx0 = raster::tileOf(rect.x0), tx1 = raster::tileOf(rect.x1 - 1);
  const std::int32_t ty0 = raster::tileOf(rect.y0), ty1 = raster::tileOf(rect.y1 - 1);
  // Tiles are independent: built in parallel natively, then placed in order. Tiles of one
  // colour are kept as that colour (one buffer for all of them).
  std::vector<raster::TileCoord> coords;
  for (std::int32_t tx = tx0; tx <= tx1; ++tx)
    for (std::int32_t ty = ty0; ty <= ty1; ++ty) coords.push_back({tx, ty});
  std::vector<raster::TileRef> built(coords.size());
  // Each tile writes only its own slot in `built`, so tiles can be built concurrently. Attaching
  // them to the surface happens afterwards on one thread.
  parallelFor(coords.size(), [&](std::size_t k) {
      const raster::TileCoord tc = coords[k];
      const Rect tr = raster::tileRect(tc);
      const Rect part = tr.intersect(rect);
      raster::TileRef tile = raster::TileRef::allocate(s.tileBytes(), part != tr);
      std::uint8_t* td = tile.mutableData();
      const std::size_t pw = static_cast<std::size_t>(part.width());
      if (fmt.sample == SampleType::U8 && !invertColor) {
        // Common case: interleave whole rows, writing each pixel once and in order.
        std::uint8_t fill[raster::kMaxChannels][raster::kTileSize];
        const std::uint8_t* src[raster::kMaxChannels];
        for (std::int32_t y = part.y0; y < part.y1; ++y) {
          for (int c = 0; c < ch; ++c) {
            const Plane* p = c < static_cast<int>(planes.size()) ? planes[c] : nullptr;
            if (p && p->present()) {
              // Planes are stored row by row at the rectangle's width, so a row starts at (y −
              // rect.y0)·w, offset by the tile part's left edge.
              src[c] = p->data() + std::size_t(y - rect.y0) * w + std::size_t(part.x0 - rect.x0);
            } else {
              std::memset(fill[c], fmt.alpha && c == ch - 1 ? 255 : 0, pw);
              src[c] = fill[c];
            }
          }
          std::uint8_t* dst = td + (std::size_t(y - tr.y0) * raster::kTileSize + std::size_t(part.x0 - tr.x0)) * stride;
          if (ch == 4) {
            for (std::size_t x = 0; x < pw; ++x, dst += 4) {
              dst[0] = src[0][x];
              dst[1] = src[1][x];
              dst[2] = src[2][x];
              dst[3] = src[3][x];
            }
          } else {
            for (std::size_t x = 0; x < pw; ++x, dst += ch)
              for (int c = 0; c < ch; ++c) dst[c] = src[c][x];
          }
        }
        // shareIfUniform lets a tile of one repeated pixel share one buffer instead of keeping its
        // own copy.
        built[k] = raster::TileRef::shareIfUniform(std::move(tile), int(stride));
        return;
      }
      for (int c = 0; c < ch; ++c) {
        const Plane* p = c < static_cast<int>(planes.size()) ? planes[c] : nullptr;
        const bool isAlpha = fmt.alpha && c == ch - 1;
        const bool inv = invertColor && c < cc;
        for (std::int32_t y = part.y0; y < part.y1; ++y) {
          std::uint8_t* dst = td + (std::size_t(y - tr.y0) * raster::kTileSize + std::size_t(part.x0 - tr.x0)) * stride +
                              std::size_t(c * bps);
          if (!p || !p->present()) {
            // Alpha and inverted colour planes that are absent are filled with the full level;
            // other absent planes are filled with 0.
            const bool fillOne = isAlpha || inv;
            for (std::size_t x = 0; x < pw; ++x)
              fillOne ? std::memcpy(dst + x * stride, one, bps) : std::memset(dst + x * stride, 0, bps);
            continue;
          }
          const std::uint8_t* src = p->data() +
                                    (std::size_t(y - rect.y0) * w + std::size_t(part.x0 - rect.x0)) * std::size_t(bps);
          // The direct byte copy is also taken for alpha when colour is inverted, since `inv` is
          // false for non-colour channels.
          if (fmt.sample == SampleType::U8 && !inv) {
            for (std::size_t x = 0; x < pw; ++x) dst[x * stride] = src[x];
          } else {
            for (std::size_t x = 0; x < pw; ++x) putSample(fmt.sample, src + x * bps, dst + x * stride, inv);
          }
        }
      }
      built[k] = raster::TileRef::shareIfUniform(std::move(tile), int(stride));
  });
  for (std::size_t k = 0; k < coords.size(); ++k) s.setTile(coords[k], std::move(built[k]));
  return s;
}

// A one-channel 8-bit surface (masks, extra channels) from a stored plane, tile by tile
// straight from the plane (tiles outside the plane's rectangle take the default level).
Surface buildMask(SampleType t, const Rect& rect, const Plane& p, std::uint8_t defaultLevel) {
  std::uint8_t def = defaultLevel;
  // The default level becomes the surface's default pixel, so tiles never set read as it. If
  // creation fails, a plain mask surface is used.
  auto s = Surface::create(PixelFormat::mask8(), std::span<const std::uint8_t>(&def, 1));
  Surface out = s ? std::move(*s) : Surface(PixelFormat::mask8());
  // An empty rectangle or an absent plane leaves the whole mask at the default level.
  if (rect.empty() || !p.present()) return out;
  const std::size_t w = static_cast<std::size_t>(rect.width());
  const int bps = raster::bytesPerSample(t);
  const std::int32_t tx0 = raster::tileOf(rect.x0), tx1 = raster::tileOf(rect.x1 - 1);
  const std::int32_t ty0 = raster::tileOf(rect.y0), ty1 = raster::tileOf(rect.y1 - 1);
  for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
    for (std::int32_t ty = ty0; ty <= ty1; ++ty) {
      const raster::TileCoord tc{tx, ty};
      const Rect tr = raster::tileRect(tc);
      const Rect part = tr.intersect(rect);
      raster::TileRef tile = raster::TileRef::allocate(out.tileBytes(), def == 0 && part != tr);
      std::uint8_t* td = tile.mutableData();
      // Partial tiles with a non-zero default are filled with it first, so pixels outside the
      // plane read as the default.
      if (part != tr && def != 0) std::memset(td, def, out.tileBytes());
      const std::size_t pw = static_cast<std::size_t>(part.width());
      for (std::int32_t y = part.y0; y < part.y1; ++y) {
        std::uint8_t* dst = td + std::size_t(y - tr.y0) * raster::kTileSize + std::size_t(part.x0 - tr.x0);
        const std::size_t at = std::size_t(y - rect.y0) * w + std::size_t(part.x0 - rect.x0);
        if (t == SampleType::U8) {
          std::memcpy(dst, p.data() + at, pw);
        } else {
          for (std::size_t x = 0; x < pw; ++x) dst[x] = sampleToU8(t, p.data() + (at + x) * std::size_t(bps));
        }
      }
      out.setTile(tc, raster::TileRef::shareIfUniform(std::move(tile), 1));
    }
  }
  return out;
}

// Inverted rectangles occur in files for empty layers and count as empty.
Status checkRect(const Ctx& c, const Rect& r) {
  // Only the width and height are checked against the header's maxSide; anything larger fails with
  // kLayerBounds.
  if (r.width() > c.h.maxSide() || r.height() > c.h.maxSide()) return unexpected(err(kLayerBounds));
  return {};
}

// Decodes one layer channel (its compression code and data) for `rect` into `p`, whose buffer
// is reused between layers (it only grows).
Status decodeLayerChannel(const Ctx& c, const ChannelInfo& ci, const Rect& rect, Plane& p) {
  // The plane is cleared before anything else, so an empty rectangle or an early error leaves it
  // absent rather than showing the previous layer's data.
  p.rect = rect;
  p.size = 0;
  p.view = {};
  p.owner.reset();
  if (rect.empty()) return {};
  if (ci.data.size() < 2) return unexpected(err(kChannelNoData));
  // The first two bytes are a big-endian compression code; codes above 3 are rejected.
  const std::uint16_t code = static_cast<std::uint16_t>((ci.data[0] << 8) | ci.data[1]);
  if (code > 3) return unexpected(err(kUnknownCompression));
  PlaneShape shape{static_cast<std::uint32_t>(rect.width()), static_cast<std::uint32_t>(rect.height()), c.h.depth};
  const auto comp = static_cast<Compression>(code);
  const std::uint64_t need = shape.planeBytes();
  // An upper bound on what the compressed bytes can produce catches short data before any buffer
  // is grown. Alpha channels (id −1) report their own size error.
  if (need > maxDecodedSize(comp, ci.data.size() - 2))
    return unexpected(err(comp == Compression::Rle ? kRleTooShort
                          : ci.id == -1                ? kAlphaSizeMismatch
                                                       : kChannelSizeMismatch));
  if (comp == Compression::Raw) {
    // Raw samples are read where they lie in the file.
    if (ci.data.size() - 2 < need) return unexpected(err(ci.id == -1 ? kAlphaSizeMismatch : kChannelSizeMismatch));
    // Raw samples are not copied; the plane views them in the file.
    p.view = ci.data.subspan(2, static_cast<std::size_t>(need));
    p.size = static_cast<std::size_t>(need);
    return {};
  }
  if (p.bytes.size() < need) p.bytes.resize(static_cast<std::size_t>(need));
  Status s = decodeChannelTo(ci.data.subspan(2), comp, shape, c.h.psb,
                             std::span<std::uint8_t>(p.bytes.data(), static_cast<std::size_t>(need)));
  if (!s) {
    // Size errors from the decoder are reported as alpha errors when the channel is the
    // transparency.
    if (s.error() == kChannelSizeMismatch && ci.id == -1) return unexpected(err(kAlphaSizeMismatch));
    return s;
  }
  p.size = static_cast<std::size_t>(need);
  return {};
}

// --- layer records -------------------------------------------------------------------------

Status readMaskData(ByteReader& r, std::optional<MaskInfo>& out) {
  std::uint32_t n = 0;
  ByteReader m;
  if (!r.u32(n) || !r.sub(n, m)) return unexpected(err(kLayerSectionTruncated));
  // A zero length means the layer has no mask data at all.
  if (n == 0) return {};
  MaskInfo mi;
  // Too short for a rectangle plus two bytes is read as "no mask" rather than as an error.
  if (!readRect(m, mi.rect) || !m.u8(mi.defaultColor) || !m.u8(mi.flags)) return {};  // too short: no mask
  // Mask parameters carry one byte of presence bits and then their values.
  auto paramsLength = [](std::uint8_t bits) {
    // One presence byte, plus 1 byte each for bits 1 and 4 and 8 bytes each for bits 2 and 8.
    // Example: bits 0x03 give 1 + 1 + 8 = 10.
    return 1u + ((bits & 1) ? 1u : 0u) + ((bits & 2) ? 8u : 0u) + ((bits & 4) ? 1u : 0u) + ((bits & 8) ? 8u : 0u);
  };
  // Short records hold at most the parameters in what would otherwise be padding.
  bool real = n >= 36;
  if (real && (mi.flags & 0x10) && m.remaining() >= 1) {
    // Parameters alone may reach 36 bytes too; they fit exactly when there is no real mask.
    const std::uint32_t alone = 18 + paramsLength(m.data()[m.pos()]);
    // Example: 18 bytes of rectangle, default and flags, plus presence bits 0x0F (19 bytes), give
    // alone = 37. A length of 40 then leaves 3 bytes, which is padding, so there is no real mask.
    if (alone <= n && n - alone < 4) real = false;
  }
  // The real mask takes 18 bytes: its flags, its default, then its rectangle.
  if (real && m.remaining() >= 18) {
    mi.hasReal = true;
    m.u8(mi.realFlags);
    m.u8(mi.realDefault);
    readRect(m, mi.realRect);
  }
  // The parameters come after any real-mask fields, so the real mask must be read first.
  if (mi.flags & 0x10) {
    std::uint8_t params = 0;
    if (m.u8(params)) {
      std::uint8_t b = 0;
      double f = 0;
      if ((params & 1) && m.u8(b)) mi.density = b / 255.f;
      if ((params & 2) && m.f64(f)) mi.feather = f;
      if ((params & 4) && m.u8(b)) mi.vectorDensity = b / 255.f;
      if ((params & 8) && m.f64(f)) mi.vectorFeather = f;
    }
  }
  out = mi;
  return {};
}

Status readRecord(Ctx& c, ByteReader& r, Record& rec) {
  std::uint16_t nch = 0;
  if (!readRect(r, rec.rect) || !r.u16(nch)) return unexpected(err(kLayerSectionTruncated));
  // More than 56 channels in one record is rejected outright.
  if (nch > 56) return unexpected(err(kTooManyChannels));
  for (std::uint16_t i = 0; i < nch; ++i) {
    ChannelInfo ci;
    if (!r.i16(ci.id) || !r.len(c.h.psb, ci.length)) return unexpected(err(kLayerSectionTruncated));
    rec.channels.push_back(ci);
  }
  std::string sig;
  std::uint8_t filler = 0;
  std::uint32_t extra = 0;
  ByteReader x;
  // The blend signature is read but not compared. The extra-data sub-reader keeps the mask,
  // ranges, name and blocks inside the record's declared length.
  if (!r.key4(sig) || !r.key4(rec.blendKey) || !r.u8(rec.opacity) || !r.u8(rec.clipping) ||
      !r.u8(rec.flags) || !r.u8(filler) || !r.u32(extra) || !r.sub(extra, x))
    return unexpected(err(kLayerSectionTruncated));
  if (auto s = readMaskData(x, rec.mask); !s) return s;
  std::uint32_t rn = 0;
  std::span<const std::uint8_t> ranges;
  if (!x.u32(rn) || !x.bytes(rn, ranges)) return unexpected(err(kLayerSectionTruncated));
  rec.ranges.assign(ranges.begin(), ranges.end());
  std::string name;
  // The Pascal name is padded to 4 bytes, and the tagged blocks follow at the sub-reader's
  // position.
  if (!x.pascal(name, 4)) return unexpected(err(kLayerSectionTruncated));
  rec.name = latin1ToUtf8(name);
  return readTaggedBlocks(x, c.h.psb, rec.blocks);
}

const char* adjustmentName(const std::string& key) {
  // Returns nullptr for a key that is not an adjustment, which buildLayer uses as its test. "hue "
  // and "hue2" share one name.
  static const std::pair<const char*, const char*> table[] = {
      {"brit", "Brightness/Contrast"}, {"levl", "Levels"}, {"curv", "Curves"},
      {"expA", "Exposure"}, {"vibA", "Vibrance"}, {"hue2", "Hue/Saturation"},
      {"blnc", "Color Balance"}, {"blwh", "Black & White"}, {"phfl", "Photo Filter"},
      {"mixr", "Channel Mixer"}, {"clrL", "Color Lookup"}, {"nvrt", "Invert"},
      {"post", "Posterize"}, {"thrs", "Threshold"}, {"grdm", "Gradient Map"},
      {"selc", "Selective Color"}, {"hue ", "Hue/Saturation"}};
  for (const auto& [k, n] : table)
    if (key == k) return n;
  return nullptr;
}

bool flagByte(std::span<const std::uint8_t> d) { return !d.empty() && d[0] != 0; }

enum class Section { None, OpenGroup, ClosedGroup, Divider };

// `hasTransparency` is set when the record decoded a -1 channel; readLayerInfo uses it to choose
// the background layer.
struct Built {
  Layer layer;
  Section section = Section::None;
  bool hasTransparency = false;
};

// An artboard's rectangle and background from its "artb" (or older "artd"/"abdd") descriptor.
// Background types: 1 white, 2 black, 3 transparent, 4 a colour of its own.
std::optional<doc::Artboard> readArtboard(const Descriptor& d) {
  const Descriptor* rect = d.object("artboardRect");
  if (!rect) return std::nullopt;
  auto edge = [&](const char* k) {
    const double v = rect->number(k).value_or(0.0);
    // Non-finite edges become 0, and others are clamped to ±1e9 before rounding, so the int32 cast
    // cannot overflow.
    return std::isfinite(v) ? static_cast<std::int32_t>(std::lround(std::clamp(v, -1e9, 1e9))) : 0;
  };
  doc::Artboard ab;
  ab.rect = Rect{edge("Left"), edge("Top "), edge("Rght"), edge("Btom")};
  // An empty rectangle returns nothing, so buildLayer goes on to the next artboard block.
  if (ab.rect.empty()) return std::nullopt;
  const double type = d.number("artboardBackgroundType").value_or(1);
  // The type is clamped to 0..8. Types 0, 1 and 5 to 8 all fall to white.
  switch (std::isfinite(type) ? static_cast<int>(std::clamp(type, 0.0, 8.0)) : 1) {
    case 2: ab.background = doc::ArtboardBackground::Black; break;
    case 3: ab.background = doc::ArtboardBackground::Transparent; break;
    case 4:
      ab.background = doc::ArtboardBackground::Custom;
      if (const Descriptor* clr = d.object("Clr "))
        if (auto col = descriptorColor(*clr)) ab.custom = *col;
      break;
    default: ab.background = doc::ArtboardBackground::White; break;
  }
  return ab;
}

// A fill layer's content from its "SoCo", "GdFl" or "PtFl" descriptor.
doc::FillContent fillFill(const Ctx& c, const std::string& key, const Descriptor& d) {
  doc::FillContent f;
  // Any key other than "SoCo" and "GdFl" is read as a pattern fill.
  if (key == "SoCo") {
    f.kind = doc::FillKind::Color;
    if (const Descriptor* clr = d.object("Clr "))
      if (auto col = descriptorColor(*clr)) f.color = *col;
  } else if (key == "GdFl") {
    f.kind = doc::FillKind::Gradient;
    f.gradient = gradientJson(d, c.h.width, c.h.height);
  } else {
    f.kind = doc::FillKind::Pattern;
    f.pattern = patternJson(d);
  }
  return f;
}

// Lengths in points or pixels, in pixels.
double pixelsOf(const Ctx& c, const DescValue& v) {
  // Uses the document resolution, already set from resource 1005 before the layers are read. For
  // example 12 pt at 144 dpi gives 24 px; other units are taken as pixels.
  if (v.unit == "#Pnt") return v.number * c.res.document.resolution_dpi / 72.0;
  if (v.unit == "#Mlm") return v.number * c.res.document.resolution_dpi / 25.4;
  return v.number;
}

struct ShapeStyle {
  doc::Json fill;    // null when the shape is not filled
  doc::Json stroke;  // null without a stroke
};

// Fill and stroke of a shape layer; the stroke descriptor ("vstk") switches either off.
ShapeStyle shapeStyle(const Ctx& c, const doc::FillContent& fill, const std::optional<Descriptor>& vstk) {
  ShapeStyle out;
  out.fill = doc::fillJson(fill);
  if (!vstk) return out;
  const Descriptor& d = *vstk;
  const DescValue* fillOn = d.find("fillEnabled");
  // The fill counts as on unless "fillEnabled" is an explicit false.
  if (fillOn && fillOn->type == DescType::Boolean && !fillOn->boolean) out.fill = nullptr;
  const DescValue* on = d.find("strokeEnabled");
  // Only an explicit true "strokeEnabled" gives a stroke.
  if (!on || on->type != DescType::Boolean || !on->boolean) return out;
  doc::StrokeStyle st;
  if (const DescValue* w = d.find("strokeStyleLineWidth")) st.width = pixelsOf(c, *w);
  if (const DescValue* o = d.find("strokeStyleOpacity")) st.opacity = static_cast<float>(o->number / 100.0);
  auto enumValue = [&](const char* key) -> std::string {
    const DescValue* v = d.find(key);
    return v && v->type == DescType::Enum ? v->text : std::string();
  };
  const std::string align = enumValue("strokeStyleLineAlignment");
  st.align = align == "strokeStyleAlignInside" ? doc::StrokeAlign::Inside
           : align == "strokeStyleAlignOutside" ? doc::StrokeAlign::Outside : doc::StrokeAlign::Center;
  const std::string cap = enumValue("strokeStyleLineCapType");
  st.cap = cap == "strokeStyleRoundCap" ? doc::StrokeCap::Round
         : cap == "strokeStyleSquareCap" ? doc::StrokeCap::Square : doc::StrokeCap::Butt;
  const std::string join = enumValue("strokeStyleLineJoinType");
  st.join = join == "strokeStyleRoundJoin" ? doc::StrokeJoin::Round
          : join == "strokeStyleBevelJoin" ? doc::StrokeJoin::Bevel : doc::StrokeJoin::Miter;
  if (auto m = d.number("strokeStyleMiterLimit")) st.miter_limit = *m;
  if (const DescValue* dashes = d.find("strokeStyleLineDashSet"); dashes && dashes->type == DescType::List)
    for (const auto& v : dashes->list) st.dashes.push_back(pixelsOf(c, v) * st.width);
  // The paint kind follows whichever key the content holds, tested in the order colour, gradient,
  // pattern.
  if (const Descriptor* content = d.object("strokeStyleContent")) {
    if (content->find("Clr ")) {
      st.paint = fillFill(c, "SoCo", *content);
    } else if (content->find("Grad")) {
      st.paint = fillFill(c, "GdFl", *content);
    } else if (content->find("Ptrn")) {
      st.paint = fillFill(c, "PtFl", *content);
    }
  }
  // A stroke with zero or missing width is dropped.
  if (st.width > 0) out.stroke = doc::strokeJson(st);
  return out;
}

// The layer's effects: from the multi-effect block when there is one, else the object-based
// block, else the legacy block. The block read is kept as the effects' raw data.
void readLayerEffects(Ctx& c, const Record& rec, Layer& L) {
  // Keys are tried in the order "lmfx", "lfx2", "lfxs". An unreadable block is warned about and
  // the next one is tried, and the first block that reads wins.
  for (const char* key : {"lmfx", "lfx2", "lfxs"}) {
    for (const auto& b : rec.blocks) {
      if (b.key != key) continue;
      // The block starts with an object-effects version (0) before the descriptor's own.
      auto d = b.data.size() > 4 ? readVersionedDescriptor(b.data.subspan(4)) : Expected<Descriptor>(unexpected(std::string()));
      if (!d) {
        c.warn("some layer effects could not be read; they are kept unchanged");
        continue;
      }
      double scale = 100;
      L.effects = detail::readDescriptorEffects(*d, &scale);
      L.effects.psd_raw.assign(b.data.begin(), b.data.end());
      return;
    }
  }
  // The legacy "lrFX" block is used only when no descriptor block was read; either outcome ends
  // the search.
  for (const auto& b : rec.blocks)
    if (b.key == "lrFX") {
      if (auto e = detail::readLegacyEffects(b.data)) {
        L.effects = std::move(*e);
        L.effects.psd_raw.assign(b.data.begin(), b.data.end());
      } else {
        c.warn("some layer effects could not be read; they are kept unchanged");
      }
      return;
    }
}

// Turns one record (with its decoded pixels) into a layer.
Expected<Built> buildLayer(Ctx& c, const Record& rec) {
  if (auto s = checkRect(c, rec.rect); !s) return unexpected(std::string(s.error()));
  Built out;
  Layer& L = out.layer;
  L.name = rec.name;
  // Record opacity is 0..255, scaled to 0..1.
  L.opacity = rec.opacity / 255.f;
  L.clipped = rec.clipping != 0;
  // Flag bit 2 marks the layer hidden.
  L.visible = (rec.flags & 2) == 0;
  if (auto m = blendModeFromPsdKey(rec.blendKey)) {
    L.blend = *m;
  } else {
    L.blend = doc::BlendMode::Normal;
    c.warn(kWarnUnknownBlend);
    // An unknown blend key is kept under kOriginalBlendKey so it can be written back.
    L.psd_blocks.push_back(PsdBlock{kOriginalBlendKey, {rec.blendKey.begin(), rec.blendKey.end()}});
  }
  // Blending ranges: per channel, 4 bytes for this layer then 4 for the underlying one.
  for (std::size_t i = 0; i + 8 <= rec.ranges.size(); i += 8) {
    const std::uint8_t* p = rec.ranges.data() + i;
    doc::BlendIfEntry e;
    e.this_layer = {p[0], p[1], p[2], p[3]};
    e.underlying = {p[4], p[5], p[6], p[7]};
    L.blend_if.write(i / 8, e);
  }

  std::optional<std::string> adjustmentKey, fillKey;
  std::optional<Descriptor> fillDesc;
  bool text = false, smart = false, effects = false, vectorMask = false, shapeData = false;
  std::optional<doc::VectorMask> vmask;
  const TaggedBlock* placement = nullptr;
  std::optional<Descriptor> strokeDesc;
  // Blocks interpreted in the first branches are not kept in psd_blocks, except an unreadable
  // "SoCo". Every block handled in the final else branch is also kept verbatim.
  for (const auto& b : rec.blocks) {
    ByteReader r(b.data);
    const std::string& k = b.key;
    if (k == "luni") {
      std::string s;
      if (r.unicode(s)) L.name = s;
    } else if (k == "lyid") {
      std::uint32_t id = 0;
      if (r.u32(id)) L.psd_id = id;
    } else if (k == "lspf") {
      std::uint32_t f = 0;
      if (r.u32(f)) {
        L.locks.transparency = f & 1;
        L.locks.pixels = f & 2;
        L.locks.position = f & 4;
        L.locks.artboard = f & 8;
        L.locks.all = f & 0x80000000u;
      }
    } else if (k == "lclr") {
      std::uint16_t v = 0;
      // Label codes of 12 or more are ignored.
      if (r.u16(v) && v < 12) L.label = static_cast<doc::LabelColor>(v);
    } else if (k == "iOpa") {
      std::uint8_t v = 0;
      if (r.u8(v)) L.fill_opacity = v / 255.f;
    } else if (k == "brst") {
      std::uint32_t ch = 0;
      // Each 32-bit value names one excluded channel; indices of 32 or more cannot fit the mask
      // and are skipped.
      while (r.u32(ch))
        if (ch < 32) L.excluded_channels |= 1u << ch;
    } else if (k == "clbl") {
      L.advanced.blendClipped = flagByte(b.data);
    } else if (k == "infx") {
      L.advanced.blendInterior = flagByte(b.data);
    } else if (k == "knko") {
      std::uint8_t v = b.data.empty() ? 0 : b.data[0];
      // Knockout 0 is none, 1 is shallow, and any other value is deep.
      L.advanced.knockout = v == 0 ? doc::Knockout::None : v == 1 ? doc::Knockout::Shallow : doc::Knockout::Deep;
    } else if (k == "tsly") {
      L.advanced.transparencyShapes = flagByte(b.data);
    } else if (k == "lmgm") {
      L.advanced.layerMaskHidesEffects = flagByte(b.data);
    } else if (k == "vmgm") {
      L.advanced.vectorMaskHidesEffects = flagByte(b.data);
    } else if (k == "lsct" || k == "lsdk") {
      // Section types 1 and 2 are groups (open or closed) and 3 is a divider. An optional blend
      // key after them replaces the record's blend mode.
      std::uint32_t type = 0;
      if (r.u32(type)) {
        out.section = type == 1 ? Section::OpenGroup : type == 2 ? Section::ClosedGroup
                    : type == 3 ? Section::Divider : Section::None;
        std::string sig, key;
        if (r.key4(sig) && r.key4(key)) {
          if (auto m = blendModeFromPsdKey(key)) L.blend = *m;
        }
      }
    } else if (k == "SoCo") {
      if (auto d = readVersionedDescriptor(b.data)) {
        fillKey = k;
        fillDesc = std::move(*d);
      } else {
        L.psd_blocks.push_back(keep(b));
      }
    } else {
      if (k == "GdFl" || k == "PtFl") {
        if (auto d = readVersionedDescriptor(b.data)) {
          fillKey = k;
          fillDesc = std::move(*d);
        }
      } else if (adjustmentName(k)) {
        adjustmentKey = k;
      } else if (k == "TySh" || k == "tySh") {
        text = true;
      } else if (k == "SoLd" || k == "PlLd" || k == "SoLE") {
        smart = true;
        // The descriptor form says more than the older binary one.
        if (!placement || placement->key == "PlLd") placement = &b;
      } else if (k == "lfx2" || k == "lfxs" || k == "lmfx" || k == "lrFX") {
        effects = true;
      } else if (k == "vmsk" || k == "vsms") {
        vectorMask = true;
        if (auto vm = readVectorMask(b.data, c.h.width, c.h.height)) vmask = std::move(*vm);
      } else if (k == "vscg" || k == "vstk" || k == "vogk") {
        shapeData = true;
        if (k == "vstk")
          if (auto d = readVersionedDescriptor(b.data)) strokeDesc = std::move(*d);
        // Vector stroke content: the shape's fill as a fill key and its descriptor.
        std::string key;
        // A "vscg" block starts with its fill key and then the descriptor. It is used only when no
        // fill block was read before it.
        if (k == "vscg" && !fillKey && r.key4(key) && (key == "SoCo" || key == "GdFl" || key == "PtFl"))
          if (auto d = readVersionedDescriptor(b.data.subspan(4))) fillKey = key, fillDesc = std::move(*d);
      }
      L.psd_blocks.push_back(keep(b));
    }
  }

  // Pixels: colour channels, transparency, masks.
  const int cc = raster::colorChannels(c.mode);
  // Plane buffers live in the context and are reused from layer to layer.
  auto& pool = c.planePool;
  // The pool holds cc colour planes, then alpha, user mask and real mask, in that order.
  if (pool.size() < std::size_t(cc) + 3) pool.resize(std::size_t(cc) + 3);
  // Marks every pooled plane absent so that channels missing from this record do not show the
  // previous layer's data.
  for (auto& p : pool) p.size = 0;
  std::vector<Plane*> color;
  for (int i = 0; i < cc; ++i) color.push_back(&pool[std::size_t(i)]);
  Plane& alpha = pool[std::size_t(cc)];
  Plane& userMask = pool[std::size_t(cc) + 1];
  Plane& realMask = pool[std::size_t(cc) + 2];
  struct Decode {
    const ChannelInfo* ci;
    Rect rect;
    Plane* target;
  };
  std::vector<Decode> decodes;
  for (const auto& ci : rec.channels) {
    Rect rect = rec.rect;
    // Mask channels are skipped without a mask record, and take the mask's rectangle rather than
    // the layer's.
    if (ci.id == -2 || ci.id == -3) {
      if (!rec.mask) continue;
      rect = ci.id == -3 && rec.mask->hasReal ? rec.mask->realRect : rec.mask->rect;
    } else if (ci.id < -3 || ci.id >= cc) {
      continue;  // channels this mode has no place for
    }
    if (auto s = checkRect(c, rect); !s) return unexpected(std::string(s.error()));
    Plane& target = ci.id == -1 ? alpha : ci.id == -2 ? userMask : ci.id == -3 ? realMask
                                                                    : *color[static_cast<std::size_t>(ci.id)];
    decodes.push_back({&ci, rect, &target});
  }
  // Channels decode into planes of their own, in parallel natively; a file that names one
  // channel twice is decoded in order (the later one wins). The first failure in file order
  // is the one reported.
  std::vector<Status> decoded(decodes.size());
  auto decodeOne = [&](std::size_t i) { decoded[i] = decodeLayerChannel(c, *decodes[i].ci, decodes[i].rect, *decodes[i].target); };
  bool distinct = true;
  // The targets must be distinct for parallel decoding, because two channels writing the same
  // plane would race.
  for (std::size_t i = 0; i < decodes.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) distinct &= decodes[i].target != decodes[j].target;
  if (distinct) {
    parallelFor(decodes.size(), decodeOne);
  } else {
    for (std::size_t i = 0; i < decodes.size(); ++i) {
      decodeOne(i);
      // Decoding in order stops at the first failure, so no later channel overwrites anything.
      if (!decoded[i]) break;
    }
  }
  for (std::size_t i = 0; i < decodes.size(); ++i) {
    if (!decoded[i]) return unexpected(std::string(decoded[i].error()));
    if (decodes[i].ci->id == -1) out.hasTransparency = true;
  }
  const bool hasPixels = std::any_of(color.begin(), color.end(), [](const Plane* p) { return p->present(); }) ||
                         alpha.present();
  // Built lazily, since only some content kinds keep pixels. CMYK colour is inverted back from its
  // stored form.
  auto pixels = [&]() {
    std::vector<const Plane*> planes;
    for (auto* p : color) planes.push_back(p);
    planes.push_back(&alpha);
    return buildSurface(c.doc().layerFormat(true), rec.rect, planes, c.mode == ColorMode::Cmyk);
  };

  // Layer mask: the real user mask when the file has one, else the user mask unless it was
  // rendered from vector data.
  if (rec.mask) {
    const MaskInfo& mi = *rec.mask;
    bool userChannel = false, realChannel = false;
    for (const auto& ci : rec.channels) userChannel |= ci.id == -2, realChannel |= ci.id == -3;
    // The real mask is used only when the record has both a -3 channel and real-mask fields.
    const bool useReal = realChannel && mi.hasReal;
    // A user mask rendered from vector data is not a pixel mask of its own.
    const bool fromVector = (mi.flags & 8) != 0 && !useReal;
    if (useReal || (userChannel && !fromVector)) {
      doc::LayerMask m;
      const std::uint8_t flags = useReal ? mi.realFlags : mi.flags;
      m.surface = buildMask(c.sample, useReal ? mi.realRect : mi.rect, useReal ? realMask : userMask,
                            useReal ? mi.realDefault : mi.defaultColor);
      // Flag bit 2 disables the mask and bit 1 unlinks it.
      m.enabled = (flags & 2) == 0;
      m.linked = (flags & 1) == 0;
      if (mi.density) m.density = *mi.density;
      if (mi.feather) m.feather = static_cast<float>(*mi.feather);
      L.mask = std::move(m);
    }
  }

  auto note = [&](const char* kind) { c.unrendered[kind].push_back(L.name); };
  // Content is chosen by precedence: group, adjustment, soft-vector-mask fill, shape, fill, text,
  // smart object, then plain raster.
  if (out.section != Section::None) {
    doc::GroupContent g;
    g.expanded = out.section == Section::OpenGroup;
    for (const auto& b : rec.blocks)
      if (b.key == "artb" || b.key == "artd" || b.key == "abdd")
        if (auto d = readVersionedDescriptor(b.data)) {
          g.artboard = readArtboard(*d);
          if (g.artboard) break;
        }
    L.content = std::move(g);
  } else if (adjustmentKey) {
    std::span<const std::uint8_t> adjData, cgEd;
    for (const auto& b : rec.blocks) {
      if (b.key == *adjustmentKey) adjData = b.data;
      if (b.key == "CgEd") cgEd = b.data;
    }
    doc::AdjustmentContent a = detail::readAdjustment(*adjustmentKey, adjData, cgEd, c.mode);
    if (a.kind == "unsupported") note("adjustment layers");
    // An unnamed adjustment layer takes the adjustment's display name.
    if (L.name.empty()) L.name = adjustmentName(*adjustmentKey);
    L.content = std::move(a);
  } else if (fillKey && vmask && !shapeStyle(c, fillFill(c, *fillKey, *fillDesc), strokeDesc).stroke.is_object() &&
             rec.mask && ((rec.mask->vectorDensity && *rec.mask->vectorDensity < 1.f) ||
                          (rec.mask->vectorFeather && *rec.mask->vectorFeather > 0))) {
    // A shape whose outline is a soft vector mask (density below 100 % or feathered) fills
    // the whole canvas and lets the mask show part of it outside the outline: a fill layer
    // with that vector mask.
    doc::FillContent f = fillFill(c, *fillKey, *fillDesc);
    // Solid colour fills get no pixel cache.
    if (f.kind != doc::FillKind::Color && hasPixels) L.fill_cache = pixels();
    L.content = std::move(f);
  } else if (fillKey && (vectorMask || shapeData)) {
    doc::ShapeContent sh;
    if (vmask) sh.path = vmask->path;
    const ShapeStyle style = shapeStyle(c, fillFill(c, *fillKey, *fillDesc), strokeDesc);
    sh.fill = style.fill;
    sh.stroke = style.stroke;
    if (c.opt.cache_unrendered_layers && hasPixels) sh.cache = pixels();
    L.content = std::move(sh);
    // The path moved into the shape, so the layer gets no separate vector mask.
    vmask.reset();
    // Shape data without a "vmsk"/"vsms" block is reported as not rendered.
    if (!vectorMask) note("shape layers");
  } else if (fillKey) {
    doc::FillContent f = fillFill(c, *fillKey, *fillDesc);
    if (f.kind != doc::FillKind::Color && hasPixels) L.fill_cache = pixels();
    L.content = std::move(f);
  } else if (text) {
    doc::TextContent t;
    t.text = doc::Json{{"psd_key", "TySh"}};
    if (c.opt.cache_unrendered_layers && hasPixels) t.cache = pixels();
    L.content = std::move(t);
    note("type layers");
  } else if (smart) {
    doc::SmartContent s;
    // If the placement cannot be read, the smart content keeps its defaults.
    if (placement) detail::readPlacement(placement->key, placement->data, s);
    if (c.opt.cache_unrendered_layers && hasPixels) s.cache = pixels();
    L.content = std::move(s);
    note("smart objects");
  } else {
    L.content = doc::RasterContent{pixels()};
  }
  if (effects) readLayerEffects(c, rec, L);
  // A gradient aligned with its layer spans the layer's extent: its mask's rectangle when the
  // mask hides everything outside it.
  if (auto* f = std::get_if<doc::FillContent>(&L.content);
      f && f->kind == doc::FillKind::Gradient && rec.mask && rec.mask->defaultColor == 0 &&
      !rec.mask->rect.empty() && f->gradient.value("alignWithLayer", true)) {
    const Rect& b = rec.mask->rect;
    f->gradient["box"] = {b.x0, b.y0, b.x1, b.y1};
  }
  if (vmask) {
    // Density and feather come from the mask record's vector parameters, when present.
    if (rec.mask && rec.mask->vectorDensity) vmask->density = *rec.mask->vectorDensity;
    if (rec.mask && rec.mask->vectorFeather) vmask->feather = static_cast<float>(*rec.mask->vectorFeather);
    L.vector_mask = std::move(*vmask);
  }
  return out;
}

// Smart objects get the files the document embeds (or links) for them, by contents id.
void attachLinkedFiles(Ctx& c, LayerList& layers) {
  // Each smart object takes the first record whose id matches its contents id. A linked file's
  // name becomes its path.
  if (c.linkedFiles.empty()) return;
  doc::forEachLayerMut(layers, [&](Layer& l) {
    auto* s = std::get_if<doc::SmartContent>(&l.content);
    if (!s || s->contents_id.empty()) return;
    for (const auto& f : c.linkedFiles) {
      if (f.id != s->contents_id) continue;
      s->file_name = f.name;
      s->linked = !f.embedded;
      if (f.embedded) s->blob = f.data;
      else s->path = f.name;
      break;
    }
  });
}

// Rebuilds the group tree from records in file order (bottom first).
LayerList buildTree(Ctx& c, std::vector<Built>& built) {
  // Records run bottom first, so a divider opens a level and the group record above it closes that
  // level. Example: [Divider, A, B, Group G] puts A and B inside G.
  std::vector<LayerList> stack(1);
  bool broken = false;
  for (auto& b : built) {
    if (b.section == Section::Divider) {
      stack.emplace_back();
    } else if (b.section == Section::OpenGroup || b.section == Section::ClosedGroup) {
      if (stack.size() > 1) {
        b.layer.group()->children = std::move(stack.back());
        stack.pop_back();
      } else {
        // A group with no open divider is still added, just without children, and the tree is
        // marked broken.
        broken = true;
      }
      stack.back().push_back(std::move(b.layer));
    } else {
      stack.back().push_back(std::move(b.layer));
    }
  }
  // Dividers that were never closed have their layers moved into the enclosing level.
  while (stack.size() > 1) {
    broken = true;
    LayerList top = std::move(stack.back());
    stack.pop_back();
    for (auto& l : top) stack.back().push_back(std::move(l));
  }
  if (broken) c.warn("layer groups were not closed properly; their layers were kept");
  return std::move(stack.front());
}

// Ids are given in pre-order: each parent before its children, bottom layers first.
void assignIds(Document& d, LayerList& list) {
  for (auto& l : list) {
    l.id = d.next_layer_id++;
    if (auto* g = l.group()) assignIds(d, g->children);
  }
}

// Parses a layer info body (count, records, channel data) and fills the document's layers.
Status readLayerInfo(Ctx& c, ByteReader r) {
  if (r.remaining() < 2) return {};
  std::int16_t count = 0;
  r.i16(count);
  // A negative count means the merged image's first extra channel is its transparency.
  if (count < 0) c.mergedHasAlpha = true;
  const std::size_t n = static_cast<std::size_t>(std::abs(int(count)));
  // Each record takes at least 34 bytes (rectangle, channel count, signature, key, four one-byte
  // fields and the extra length). This bounds the count before allocating records.
  if (n > r.remaining() / 34) return unexpected(err(kLayerSectionTruncated));
  std::vector<Record> records(n);
  for (auto& rec : records)
    if (auto s = readRecord(c, r, rec); !s) return s;
  // Channel data follows in record order.
  for (auto& rec : records) {
    for (auto& ci : rec.channels) {
      if (ci.length > r.remaining()) return unexpected(err(kChannelNoData));
      // The channel data spans point into `r`'s bytes, so they stay valid only while the file
      // buffer does.
      r.bytes(ci.length, ci.data);
    }
  }
  if (n == 0) return {};
  c.sawLayers = true;
  // Layers in these modes are parsed but dropped, and sawLayers is cleared so a later
  // "Lr16"/"Lr32" block is not read either.
  if (c.mode == ColorMode::Multichannel || c.mode == ColorMode::Bitmap || c.mode == ColorMode::Indexed) {
    if (c.mode == ColorMode::Multichannel) c.warn(std::string(kWarnMultichannel) + "the layers were not opened");
    c.sawLayers = false;
    return {};
  }
  std::vector<Built> built;
  built.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Layer building covers progress 0.05 to 0.90, evenly per record.
    if (!c.step(0.05f + 0.85f * float(i) / float(n))) return unexpected(err(kCancelled));
    auto b = buildLayer(c, records[i]);
    if (!b) return unexpected(std::move(b).error());
    // A mapped file's pages of this layer are done with: they need not stay in memory.
    for (const auto& ci : records[i].channels) files::releaseMappedPages(ci.data);
    // Group ids match layers by record index.
    if (i < c.groupIds.size() && c.groupIds[i] != 0) b->layer.link_group = c.groupIds[i];
    built.push_back(std::move(*b));
  }
  // The bottom record becomes the background only when it is a plain raster layer with no
  // transparency channel and no section.
  const bool bottomOpaque = !built.empty() && !built.front().hasTransparency && built.front().section == Section::None &&
                            built.front().layer.raster();
  Document& d = c.doc();
  d.layers = buildTree(c, built);
  assignIds(d, d.layers);
  if (bottomOpaque && !d.layers.empty() && d.layers.front().raster()) d.background = d.layers.front().id;
  return {};
}

// --- patterns ------------------------------------------------------------------------------

void readPatterns(Ctx& c, std::span<const std::uint8_t> data) {
  ByteReader r(data);
  while (r.remaining() >= 4) {
    std::uint32_t len = 0;
    ByteReader p;
    if (!r.u32(len) || !r.sub(len, p)) break;
    // Each pattern record is padded to 4 bytes.
    r.skip((4 - len % 4) % 4);
    std::uint32_t version = 0, pmode = 0;
    std::uint16_t ph = 0, pw = 0;
    std::string name, id;
    if (!p.u32(version) || !p.u32(pmode) || !p.u16(ph) || !p.u16(pw) || !p.unicode(name) || !p.pascal(id, 1)) break;
    // Indexed patterns (mode 2) carry a 768-byte palette and 4 more bytes, which are skipped.
    if (pmode == 2 && !p.skip(768 + 4)) break;
    std::uint32_t vver = 0, vlen = 0, nch = 0;
    Rect vr;
    if (!p.u32(vver) || !p.u32(vlen) || !readRect(p, vr) || !p.u32(nch)) break;
    // Modes 1 and 8 read as grayscale and 4 as CMYK; any other mode reads as RGB.
    const ColorMode pm = pmode == 1 || pmode == 8 ? ColorMode::Grayscale : pmode == 4 ? ColorMode::Cmyk : ColorMode::Rgb;
    const int need = raster::colorChannels(pm);
    std::vector<Plane> planes;
    bool ok = vr.width() > 0 && vr.height() > 0 && vr.width() <= 30000 && vr.height() <= 30000;
    for (std::uint32_t i = 0; ok && i < nch + 2 && p.remaining() >= 4; ++i) {
      std::uint32_t written = 0, clen = 0;
      if (!p.u32(written)) { ok = false; break; }
      // An unwritten slot has no length field, so the loop just moves to the next slot.
      if (!written) continue;
      if (!p.u32(clen)) { ok = false; break; }
      if (clen == 0) continue;
      ByteReader ch;
      std::uint32_t depth = 0;
      Rect cr;
      std::uint16_t depth2 = 0;
      std::uint8_t comp = 0;
      if (!p.sub(clen, ch) || !ch.u32(depth) || !readRect(ch, cr) || !ch.u16(depth2) || !ch.u8(comp)) { ok = false; break; }
      // Channels beyond the colour count, or not 8-bit, or of another size, are skipped rather
      // than treated as errors.
      if (static_cast<int>(planes.size()) >= need || depth2 != 8 || cr.width() != vr.width() || cr.height() != vr.height()) continue;
      PlaneShape shape{static_cast<std::uint32_t>(cr.width()), static_cast<std::uint32_t>(cr.height()), 8};
      auto rest = ch.data().subspan(ch.pos());
      if (shape.planeBytes() > maxDecodedSize(comp ? Compression::Rle : Compression::Raw, rest.size())) { ok = false; break; }
      auto d = decodeChannel(rest, comp ? Compression::Rle : Compression::Raw, shape, false);
      if (!d) { ok = false; break; }
      Plane pl;
      pl.rect = Rect::xywh(0, 0, std::int32_t(shape.width), std::int32_t(shape.height));
      pl.bytes = std::move(*d);
      pl.size = pl.bytes.size();
      planes.push_back(std::move(pl));
    }
    // A failed pattern is warned about and skipped; later patterns are still read.
    if (!ok || static_cast<int>(planes.size()) < need) {
      c.warn("a pattern could not be read");
      continue;
    }
    doc::Pattern pat;
    pat.id = id;
    pat.name = name;
    pat.width = static_cast<std::uint32_t>(vr.width());
    pat.height = static_cast<std::uint32_t>(vr.height());
    std::vector<const Plane*> ptrs;
    for (auto& pl : planes) ptrs.push_back(&pl);
    // Planes sit at the origin, so the pattern surface spans 0,0 to its width and height.
    pat.pixels = buildSurface(PixelFormat{pm, SampleType::U8, false}, planes[0].rect, ptrs, pm == ColorMode::Cmyk);
    c.doc().patterns.push_back(std::move(pat));
  }
}

// --- merged image -------------------------------------------------------------------------

Expected<std::vector<Plane>> decodeMerged(Ctx& c, ByteReader r) {
  std::uint16_t code = 0;
  if (!r.u16(code)) return unexpected(err(kNoMergedImage));
  PlaneShape shape{c.h.width, c.h.height, c.h.depth};
  const std::uint32_t nch = c.h.channels;
  // All channel data follows the compression code to the end of the file.
  auto rest = r.data().subspan(r.pos());
  std::vector<Plane> planes(nch);
  const Rect rect = Rect::xywh(0, 0, std::int32_t(c.h.width), std::int32_t(c.h.height));
  const std::uint64_t plane = shape.planeBytes();
  switch (code) {
    case 0: {
      // Raw samples are read where they lie in the file.
      if (plane * nch > rest.size()) return unexpected(err(kChannelSizeMismatch));
      for (std::uint32_t i = 0; i < nch; ++i) {
        planes[i].rect = rect;
        // Raw planes lie back to back, so channel i starts at i·plane bytes and is viewed in
        // place.
        planes[i].view = rest.subspan(std::size_t(i * plane), std::size_t(plane));
        planes[i].size = std::size_t(plane);
      }
      return planes;
    }
    case 1: {
      if (plane * nch > maxDecodedSize(Compression::Rle, rest.size())) return unexpected(err(kRleTooShort));
      auto all = decodeRlePlanes(rest, shape, nch, c.h.psb);
      if (!all) return unexpected(std::move(all).error());
      // One decoded buffer holds every channel. Each plane shares ownership of it, so it lives as
      // long as any plane does.
      auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*all));
      for (std::uint32_t i = 0; i < nch; ++i) {
        planes[i].rect = rect;
        planes[i].owner = shared;
        planes[i].view = std::span<const std::uint8_t>(*shared).subspan(std::size_t(i * plane), std::size_t(plane));
        planes[i].size = std::size_t(plane);
      }
      return planes;
    }
    case 2:
    case 3: {
      // One stream holding every channel in turn.
      PlaneShape all{c.h.width, static_cast<std::uint32_t>(std::uint64_t(c.h.height) * nch), c.h.depth};
      if (all.planeBytes() > maxDecodedSize(Compression::Zip, rest.size())) return unexpected(err(kChannelSizeMismatch));
      auto d = decodeChannel(rest, static_cast<Compression>(code), all, c.h.psb);
      if (!d) return unexpected(std::move(d).error());
      auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*d));
      for (std::uint32_t i = 0; i < nch; ++i) {
        planes[i].rect = rect;
        planes[i].owner = shared;
        planes[i].view = std::span<const std::uint8_t>(*shared).subspan(std::size_t(i * plane), std::size_t(plane));
        planes[i].size = std::size_t(plane);
      }
      return planes;
    }
    default:
      return unexpected(err(kUnknownCompression));
  }
}

// 1-bit and indexed planes to 8-bit colour planes of the document's layer format.
void expandSpecialModes(Ctx& c, std::vector<Plane>& planes, Plane& alphaOut) {
  const std::size_t w = c.h.width, h = c.h.height;
  // One-bit rows are padded to whole bytes: width 10 gives rb = 2. A set bit becomes 0 (black).
  if (c.h.depth == 1) {
    for (auto& p : planes) {
      std::vector<std::uint8_t> out(w * h);
      const std::size_t rb = (w + 7) / 8;
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
          out[y * w + x] = (p.at(y * rb + x / 8) >> (7 - x % 8)) & 1 ? 0 : 255;  // 1 is black
      p.view = {};
      p.owner.reset();
      p.bytes = std::move(out);
      p.size = p.bytes.size();
    }
  }
  if (c.mode == ColorMode::Indexed && !planes.empty()) {
    const auto& table = c.doc().color_table;
    std::vector<Plane> rgb(3);
    for (auto& p : rgb) p.rect = planes[0].rect, p.bytes.resize(w * h), p.size = w * h;
    const bool transparent = table && table->transparent;
    if (transparent) alphaOut.rect = planes[0].rect, alphaOut.bytes.assign(w * h, 255), alphaOut.size = w * h;
    for (std::size_t i = 0; i < w * h; ++i) {
      const std::uint8_t idx = planes[0].at(i);
      doc::RgbColor col;
      // Indices outside the table keep RgbColor's default colour.
      if (table && idx < table->colors.size()) col = table->colors[idx];
      rgb[0].bytes[i] = raster::quantizeU8(col.r);
      rgb[1].bytes[i] = raster::quantizeU8(col.g);
      rgb[2].bytes[i] = raster::quantizeU8(col.b);
      // Pixels using the transparent index get alpha 0; all others stay at 255.
      if (transparent && idx == *table->transparent) alphaOut.bytes[i] = 0;
    }
    // The index plane becomes three RGB planes, so any extra channels shift up by two.
    planes.erase(planes.begin());
    planes.insert(planes.begin(), rgb.begin(), rgb.end());
  }
}

}  // namespace

// Matches the error texts that come from layer data, as opposed to header or file-structure
// errors.
bool isLayerDataError(std::string_view e) {
  static const char* texts[] = {kTooManyChannels, kChannelNoData, kRleTooShort, kChannelSizeMismatch,
                                kAlphaSizeMismatch, kLayerBounds, kLayerSectionTruncated,
                                kUnknownCompression, kZipDataDamaged};
  for (const char* t : texts)
    if (e == t) return true;
  return false;
}

Expected<ImportResult> readPsd(std::span<const std::uint8_t> bytes, const ReadOptions& options,
                               const ProgressFn& progress) {
  Ctx c;
  c.file = bytes;
  c.opt = options;
  c.progress = &progress;
  if (!c.step(0.f)) return unexpected(err(kCancelled));
  ByteReader r(bytes);
  // The fixed header is 26 bytes, so the reads below cannot fail; their values are checked
  // afterwards.
  if (bytes.size() < 26) return unexpected(err(kTruncatedHeader));
  std::string sig;
  std::uint16_t version = 0;
  r.key4(sig);
  r.u16(version);
  // Six reserved bytes.
  r.skip(6);
  r.u16(c.h.channels);
  r.u32(c.h.height);
  r.u32(c.h.width);
  r.u16(c.h.depth);
  r.u16(c.h.mode);
  if (sig != "8BPS") return unexpected(err(kNotPsd));
  if (version != 1 && version != 2) return unexpected(err(kBadVersion));
  c.h.psb = version == 2;
  if (c.h.channels < 1 || c.h.channels > 56) return unexpected(err(kBadChannelCount));
  if (c.h.width < 1 || c.h.height < 1 || c.h.width > c.h.maxSide() || c.h.height > c.h.maxSide())
    return unexpected(err(kBadSize));
  if (c.h.depth != 1 && c.h.depth != 8 && c.h.depth != 16 && c.h.depth != 32) return unexpected(err(kBadDepth));
  auto mode = modeFromHeader(c.h.mode);
  if (!mode) return unexpected(err(kBadMode));
  // Depth 1 is accepted only for Bitmap mode, and Bitmap only at depth 1.
  if ((c.h.depth == 1) != (*mode == ColorMode::Bitmap)) return unexpected(err(kBadDepth));
  c.mode = *mode;
  c.sample = c.h.depth == 16 ? SampleType::U16 : c.h.depth == 32 ? SampleType::F32 : SampleType::U8;
  // Indexed and multichannel files need only one channel; other modes need all their colour
  // channels.
  const int need = c.mode == ColorMode::Indexed || c.mode == ColorMode::Multichannel ? 1 : raster::colorChannels(c.mode);
  if (c.h.channels < need) return unexpected(err(c.mode == ColorMode::Rgb ? kRgbChannels : kFewChannels));

  Document& d = c.doc();
  d.size = {c.h.width, c.h.height};
  d.mode = c.mode;
  d.depth = c.sample;

  // Colour mode data.
  std::uint32_t n = 0;
  std::span<const std::uint8_t> modeData;
  // Mode data is kept as a span and interpreted after the resources, which may limit the indexed
  // table.
  if (!r.u32(n) || !r.bytes(n, modeData)) return unexpected(err(kTruncatedFile));
  // Image resources.
  std::uint32_t rn = 0;
  ByteReader res;
  if (!r.u32(rn) || !r.sub(rn, res)) return unexpected(err(kTruncatedFile));
  readResources(c, res);

  if (c.mode == ColorMode::Indexed) {
    doc::ColorTable t;
    // The table is three 256-byte runs (red, green, blue) and needs all 768 bytes. Resource 1046
    // may shorten the count.
    std::size_t count = modeData.size() >= 768 ? 256 : 0;
    if (c.indexedCount && *c.indexedCount < count) count = *c.indexedCount;
    for (std::size_t i = 0; i < count; ++i)
      t.colors.push_back({modeData[i] / 255.f, modeData[256 + i] / 255.f, modeData[512 + i] / 255.f});
    if (c.transparentIndex && *c.transparentIndex < 256) t.transparent = static_cast<std::uint8_t>(*c.transparentIndex);
    d.color_table = std::move(t);
  } else if (c.mode == ColorMode::Duotone) {
    doc::Duotone du;
    du.psd_raw.assign(modeData.begin(), modeData.end());
    d.duotone = std::move(du);
    c.warn(kWarnDuotone);
  } else if (!modeData.empty()) {
    c.warn(kWarnModeData);
  }
  if (!c.step(0.05f)) return unexpected(err(kCancelled));

  // Layer and mask information.
  std::optional<std::string> layerError;
  std::uint64_t ln = 0;
  ByteReader lm;
  if (!r.len(c.h.psb, ln)) return unexpected(err(kTruncatedFile));
  // A layer section longer than the file is recorded as damaged, and the reader jumps to the end,
  // so the merged image is then reported missing.
  if (!r.sub(ln, lm)) {
    layerError = kLayerSectionTruncated;
    r.seek(r.size());
  } else if (ln > 0) {
    std::uint64_t li = 0;
    ByteReader info;
    if (!lm.len(c.h.psb, li) || !lm.sub(li, info)) {
      layerError = kLayerSectionTruncated;
    } else {
      Status s = readLayerInfo(c, info);
      if (!s) layerError = s.error();
      std::uint32_t gl = 0;
      std::span<const std::uint8_t> gmask;
      // The global mask info is skipped; global tagged blocks follow it. They are read only if the
      // layer records read cleanly.
      if (!layerError && lm.u32(gl) && lm.bytes(gl, gmask)) {
        std::vector<TaggedBlock> blocks;
        if (auto bs = readTaggedBlocks(lm, c.h.psb, blocks); !bs) c.warn("some global layer blocks could not be read");
        for (const auto& b : blocks) {
          // 16- and 32-bit layers may sit in "Lr16"/"Lr32" blocks when the main layer info held
          // none.
          if ((b.key == "Lr16" || b.key == "Lr32") && !c.sawLayers) {
            Status ls = readLayerInfo(c, ByteReader(b.data));
            if (!ls) {
              layerError = ls.error();
              break;
            }
            continue;
          }
          if (b.key == "Patt" || b.key == "Pat2" || b.key == "Pat3") readPatterns(c, b.data);
          if (b.key == "lnk2" || b.key == "lnkD" || b.key == "lnk3")
            for (auto& f : detail::readLinkedFiles(b.data)) c.linkedFiles.push_back(std::move(f));
          // Every global block is kept verbatim, including those already interpreted.
          d.metadata.psd_global_blocks.push_back(keep(b));
        }
        // Runs after every linked-file block has been gathered.
        attachLinkedFiles(c, d.layers);
      }
    }
  }
  if (layerError) {
    if (*layerError == kCancelled) return unexpected(err(kCancelled));
    // Without open_damaged a layer error fails the import. Otherwise the layers are cleared and
    // the merged image is used.
    if (!c.opt.open_damaged) return unexpected(*layerError);
    c.res.damaged_layers = *layerError;
    d.layers.clear();
    d.background.reset();
    c.sawLayers = false;
    c.mergedHasAlpha = false;
  }
  if (!c.step(0.9f)) return unexpected(err(kCancelled));

  // Merged image.
  const bool haveLayers = !d.layers.empty();
  c.res.has_layer_data = haveLayers;
  // Indexed files have one colour plane before expansion, and multichannel files use at most
  // three.
  const int colorPlanes = c.mode == ColorMode::Indexed || c.mode == ColorMode::Multichannel
                              ? (c.mode == ColorMode::Indexed ? 1 : std::min<int>(3, c.h.channels))
                              : raster::colorChannels(c.mode);
  // Some writers store the composite's transparency as the one extra channel without the
  // negative layer count; an extra channel nothing names is taken as that transparency.
  if (haveLayers && !c.mergedHasAlpha && c.mode != ColorMode::Indexed && c.mode != ColorMode::Multichannel &&
      c.h.channels == colorPlanes + 1 && c.alphaNames.empty() && c.alphaUnicode.empty() && c.display.empty())
    c.mergedHasAlpha = true;
  std::vector<Plane> planes;
  std::optional<std::string> mergedError;
  if (r.atEnd()) {
    mergedError = kNoMergedImage;
  } else if (haveLayers && !c.opt.keep_merged && c.h.channels <= colorPlanes + (c.mergedHasAlpha ? 1 : 0)) {
    // nothing needed from the merged image
  } else {
    auto m = decodeMerged(c, ByteReader(r.data().subspan(r.pos())));
    if (m) planes = std::move(*m);
    else mergedError = m.error();
  }
  if (mergedError) {
    // Without layers the merged image is the only content, so its error is fatal.
    if (!haveLayers) return unexpected(*mergedError == kNoMergedImage ? err(kNoMergedImage) : *mergedError);
    if (*mergedError != kNoMergedImage) c.warn(std::string(kWarnMergedFailed) + *mergedError);
    // Extra channels live only in the merged image, so they are lost when it cannot be read.
    if (c.h.channels > colorPlanes + (c.mergedHasAlpha ? 1 : 0)) c.warn(kWarnExtraChannels);
  }
  if (!planes.empty()) {
    Plane indexedAlpha;
    expandSpecialModes(c, planes, indexedAlpha);
    // Indexed planes were expanded to three RGB planes above.
    const int cc = c.mode == ColorMode::Indexed ? 3 : colorPlanes;
    std::vector<const Plane*> color;
    for (int i = 0; i < cc; ++i) color.push_back(i < static_cast<int>(planes.size()) ? &planes[i] : nullptr);
    // Extra planes: the composite's transparency first (when the file says so), then the
    // alpha and spot channels.
    std::size_t next = static_cast<std::size_t>(cc);
    const Plane* mergedAlpha = nullptr;
    if (c.mergedHasAlpha && next < planes.size()) mergedAlpha = &planes[next++];
    // The indexed transparent colour replaces any merged alpha plane.
    if (indexedAlpha.present()) mergedAlpha = &indexedAlpha;
    const bool invert = c.mode == ColorMode::Cmyk;
    const Rect canvas = d.canvas();
    // Bitmap and indexed planes are 8-bit after expansion, whatever the header depth.
    SampleType st = c.mode == ColorMode::Bitmap || c.mode == ColorMode::Indexed ? SampleType::U8 : c.sample;
    if (!haveLayers) {
      Layer bg;
      bg.name = "Background";
      std::vector<const Plane*> ps = color;
      ps.push_back(mergedAlpha);
      bg.content = doc::RasterContent{buildSurface(PixelFormat{d.mode, st, true}, canvas, ps, invert)};
      bg.id = d.next_layer_id++;
      // The merged image becomes the background layer only when it has no transparency.
      if (!mergedAlpha) d.background = bg.id;
      d.layers.push_back(std::move(bg));
    }
    // Without layers the Background above holds the merged image already; a second copy is
    // made only for a caller that asked to keep it.
    if (c.opt.keep_merged) {
      std::vector<const Plane*> ps = color;
      if (mergedAlpha) ps.push_back(mergedAlpha);
      c.res.merged = buildSurface(PixelFormat{d.mode, st, mergedAlpha != nullptr}, canvas, ps, invert);
      c.res.merged_has_alpha = mergedAlpha != nullptr;
    }
    // Planes after the colour and transparency planes become channels. Names come from the Unicode
    // list, then the Pascal list, else "Alpha n".
    for (std::size_t i = next, k = 0; i < planes.size(); ++i, ++k) {
      doc::Channel ch;
      if (k < c.alphaUnicode.size()) ch.name = c.alphaUnicode[k];
      else if (k < c.alphaNames.size()) ch.name = c.alphaNames[k];
      else ch.name = strprintf("Alpha %zu", k + 1);
      if (k < c.display.size()) {
        ch.color = c.display[k].color;
        ch.opacity = c.display[k].opacity;
        ch.spot = c.display[k].kind == 2;
        ch.indicates = c.display[k].kind == 0 ? doc::ChannelIndicates::SelectedAreas : doc::ChannelIndicates::MaskedAreas;
      }
      // Channel masks default to level 0 outside the plane.
      ch.surface = buildMask(st, canvas, planes[i], 0);
      d.channels.push_back(std::move(ch));
    }
  } else if (!haveLayers) {
    return unexpected(err(kNoMergedImage));
  }
  if (c.res.damaged_layers) c.warn("the PSD layer data is damaged (" + *c.res.damaged_layers + "); opened the merged image instead");

  // One warning per content kind, listing the names of its layers.
  for (const auto& [kind, names] : c.unrendered)
    c.warn(kind + " aren't rendered yet: " + join(names, ", "));
  if (!c.step(1.f)) return unexpected(err(kCancelled));
  return std::move(c.res);
}

}  // namespace tintwerk::psd

// Adjustment-layer blocks into stored adjustment records (kind + stored fields).

#include "adjustments.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "byte_reader.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/psd/descriptor.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::psd::detail {

namespace {

using Json = doc::Json;

// Lowercase hex with two characters per byte, so byte 0xA3 gives "a3" and an empty span gives an
// empty string.
std::string hex(std::span<const std::uint8_t> d) {
  static const char* k = "0123456789abcdef";
  std::string s;
  s.reserve(d.size() * 2);
  for (auto b : d) s += k[b >> 4], s += k[b & 15];
  return s;
}

// Input and output levels are clamped to 0..255 and scaled to 0..1. Gamma is stored in hundredths
// and clamped to 1..999, so 100 gives 1.0 and 0 gives 0.01.
Json levelsChannel(int inB, int inW, int outB, int outW, int gamma100) {
  return {{"in_black", std::clamp(inB, 0, 255) / 255.0}, {"in_white", std::clamp(inW, 0, 255) / 255.0},
          {"gamma", std::clamp(gamma100, 1, 999) / 100.0}, {"out_black", std::clamp(outB, 0, 255) / 255.0},
          {"out_white", std::clamp(outW, 0, 255) / 255.0}};
}

// Any mode other than CMYK or Lab, grey included, is reported as "Rgb".
const char* spaceFor(raster::ColorMode m) {
  return m == raster::ColorMode::Cmyk ? "Cmyk" : m == raster::ColorMode::Lab ? "Lab" : "Rgb";
}

// Channel records after the composite: RGB and Lab three, CMYK four (the last is black), grey
// documents one (used for every channel).
template <class T>
void spreadChannels(raster::ColorMode mode, const std::vector<T>& recs, const T& identity, Json& params) {
  // Indices past the end of recs give the identity record, so a short record list still fills
  // every slot.
  auto rec = [&](std::size_t i) { return i < recs.size() ? recs[i] : identity; };
  Json pc = Json::array();
  const bool gray = raster::colorChannels(mode) == 1;
  // A grey document repeats record 1 in all three per-channel slots. Other modes take records 1, 2
  // and 3. Record 0 is always the master.
  for (std::size_t c = 1; c <= 3; ++c) pc.push_back(rec(gray ? 1 : c));
  params["per_channel"] = pc;
  // Only CMYK takes a black record (index 4); other modes get the identity.
  params["black"] = mode == raster::ColorMode::Cmyk ? rec(4) : identity;
  params["master"] = rec(0);
  params["space"] = spaceFor(mode);
}

// Only version 2 is accepted. It holds 29 records of five u16 values (input black, input white,
// output black, output white, gamma×100), and a short read anywhere rejects the whole block.
// spreadChannels uses only records 0..4.
std::optional<Json> readLevels(std::span<const std::uint8_t> d, raster::ColorMode mode) {
  ByteReader r(d);
  std::uint16_t version = 0;
  if (!r.u16(version) || version != 2) return std::nullopt;
  std::vector<Json> recs;
  for (int i = 0; i < 29; ++i) {
    std::uint16_t v[5];
    for (auto& x : v)
      if (!r.u16(x)) return std::nullopt;
    recs.push_back(levelsChannel(v[0], v[1], v[2], v[3], v[4]));
  }
  Json p = Json::object();
  // The identity is {0, 255, 0, 255, 100}, which maps every input to itself.
  spreadChannels(mode, recs, levelsChannel(0, 255, 0, 255, 100), p);
  return p;
}

// Each point is stored as (output, input) and emitted as [input, output] in 0..1. For example, out
// 64 and in 128 gives [0.502, 0.251].
Json pointsJson(const std::vector<std::pair<int, int>>& pts) {
  Json a = Json::array();
  for (auto [out, in] : pts) a.push_back({std::clamp(in, 0, 255) / 255.0, std::clamp(out, 0, 255) / 255.0});
  return a;
}

// At most 256 points are allowed. pts is cleared first so a previous curve's points are not
// carried over.
bool readCurvePoints(ByteReader& r, std::vector<std::pair<int, int>>& pts) {
  std::uint16_t n = 0;
  if (!r.u16(n) || n > 256) return false;
  pts.clear();
  for (int i = 0; i < n; ++i) {
    std::uint16_t out = 0, in = 0;
    if (!r.u16(out) || !r.u16(in)) return false;
    pts.emplace_back(out, in);
  }
  return true;
}

// A pad byte comes first, then the version, then a u32 whose meaning depends on the version. Any
// other version is rejected.
std::optional<Json> readCurves(std::span<const std::uint8_t> d, raster::ColorMode mode) {
  ByteReader r(d);
  std::uint8_t pad = 0;
  std::uint16_t version = 0;
  std::uint32_t map = 0;
  if (!r.u8(pad) || !r.u16(version) || !r.u32(map) || (version != 1 && version != 4)) return std::nullopt;
  // Channels that the block does not mention keep this straight line from [0,0] to [1,1].
  const Json straight = Json::array({Json::array({0.0, 0.0}), Json::array({1.0, 1.0})});
  std::vector<Json> recs(5, straight);
  std::vector<std::pair<int, int>> pts;
  if (version == 1) {
    // In version 1 the u32 is a bitmask with one curve per set bit, in bit order. Curves for bits
    // 5..31 are still read so the cursor stays aligned, but they are discarded.
    for (int bit = 0; bit < 32; ++bit) {
      if (!(map & (1u << bit))) continue;
      if (!readCurvePoints(r, pts)) return std::nullopt;
      if (bit < 5) recs[std::size_t(bit)] = pointsJson(pts);
    }
  } else {
    // In version 4 the u32 is a curve count, capped at 32, and each curve is preceded by its
    // channel index. Indices of 5 and above are read and dropped.
    for (std::uint32_t i = 0; i < map && i < 32; ++i) {
      std::uint16_t ch = 0;
      if (!r.u16(ch) || !readCurvePoints(r, pts)) return std::nullopt;
      if (ch < 5) recs[ch] = pointsJson(pts);
    }
  }
  // The "Crv " extension repeats the curves with channel indices; it wins when present.
  std::string sig, key;
  std::uint16_t v2 = 0;
  std::uint32_t count = 0;
  // The extension is optional. If its signature is absent or its header cannot be read, the curves
  // from the first part stand. Its count is limited to 32.
  if (r.key4(sig) && sig == "Crv " && r.u16(v2) && r.u32(count) && count <= 32) {
    std::vector<Json> ext(5, straight);
    bool ok = true;
    for (std::uint32_t i = 0; i < count && ok; ++i) {
      std::uint16_t ch = 0;
      ok = r.u16(ch) && readCurvePoints(r, pts);
      if (ok && ch < 5) ext[ch] = pointsJson(pts);
    }
    // A failure inside the extension discards it entirely. On success it replaces every record, so
    // a channel given only in the first part reverts to straight.
    if (ok) recs = ext;
  }
  Json p{{"pencil", false}};
  spreadChannels(mode, recs, straight, p);
  return p;
}

// The CgEd descriptor is preferred when present; missing numbers read as 0, and legacy is set only
// by a boolean useLegacy. Without the descriptor, the block holds two signed 16-bit values and is
// always marked legacy.
std::optional<Json> readBrightness(std::span<const std::uint8_t> d, const Descriptor* cg) {
  if (cg) {
    const double b = cg->number("Brgh").value_or(0), c = cg->number("Cntr").value_or(0);
    bool legacy = false;
    if (const DescValue* v = cg->find("useLegacy"); v && v->type == DescType::Boolean) legacy = v->boolean;
    return Json{{"brightness", b}, {"contrast", c}, {"legacy", legacy}};
  }
  ByteReader r(d);
  std::int16_t b = 0, c = 0;
  if (!r.i16(b) || !r.i16(c)) return std::nullopt;
  return Json{{"brightness", b}, {"contrast", c}, {"legacy", true}};
}

// The version is read but not checked. The three big-endian words are reinterpreted bit-for-bit as
// floats. Non-finite values become 0, and a gamma of 0 or below becomes 1, so a NaN gamma ends up
// as 1.
std::optional<Json> readExposure(std::span<const std::uint8_t> d) {
  ByteReader r(d);
  std::uint16_t version = 0;
  std::uint32_t v[3];
  if (!r.u16(version) || !r.u32(v[0]) || !r.u32(v[1]) || !r.u32(v[2])) return std::nullopt;
  float f[3];
  for (int i = 0; i < 3; ++i) std::memcpy(&f[i], &v[i], 4);
  for (float& x : f)
    if (!std::isfinite(x)) x = 0;
  return Json{{"exposure", f[0]}, {"offset", f[1]}, {"gamma", f[2] <= 0 ? 1.f : f[2]}};
}

// Only version 2 is accepted. The layout is a colorize flag and a pad byte, the colorize triple,
// the master triple, then six ranges of seven signed values (four bounds, hue, saturation,
// lightness).
std::optional<Json> readHueSaturation(std::span<const std::uint8_t> d) {
  ByteReader r(d);
  std::uint16_t version = 0;
  std::uint8_t colorize = 0, pad = 0;
  std::int16_t cz[3], m[3];
  if (!r.u16(version) || version != 2 || !r.u8(colorize) || !r.u8(pad)) return std::nullopt;
  for (auto& x : cz)
    if (!r.i16(x)) return std::nullopt;
  for (auto& x : m)
    if (!r.i16(x)) return std::nullopt;
  Json ranges = Json::array();
  for (int i = 0; i < 6; ++i) {
    std::int16_t v[7];
    for (auto& x : v)
      if (!r.i16(x)) return std::nullopt;
    ranges.push_back({{"bounds", Json::array({v[0], v[1], v[2], v[3]})}, {"hue", v[4]}, {"saturation", v[5]},
                      {"lightness", v[6]}});
  }
  Json p{{"colorize", colorize != 0}, {"ranges", ranges}};
  if (colorize) {
    // Only the colorize hue is wrapped into 0..359; for example, -30 gives ((-30 % 360) + 360) %
    // 360 = 330. Master values are passed through as read.
    p["hue"] = ((cz[0] % 360) + 360) % 360;
    p["saturation"] = cz[1];
    p["lightness"] = cz[2];
  } else {
    p["hue"] = m[0];
    p["saturation"] = m[1];
    p["lightness"] = m[2];
  }
  return p;
}

// The block holds nine signed values: shadows, then midtones, then highlights. The preserve byte
// is optional, and if the block ends before it, preserve_luminosity stays true.
std::optional<Json> readColorBalance(std::span<const std::uint8_t> d) {
  ByteReader r(d);
  std::int16_t v[9];
  for (auto& x : v)
    if (!r.i16(x)) return std::nullopt;
  std::uint8_t preserve = 1;
  (void)r.u8(preserve);
  return Json{{"shadows", Json::array({v[0], v[1], v[2]})}, {"midtones", Json::array({v[3], v[4], v[5]})},
              {"highlights", Json::array({v[6], v[7], v[8]})}, {"preserve_luminosity", preserve != 0}};
}

// Each weight missing from the descriptor takes its default (40, 60, 40, 60, 20, 80). tint stays
// null unless useTint is a true boolean.
std::optional<Json> readBlackWhite(std::span<const std::uint8_t> d) {
  auto desc = readVersionedDescriptor(d);
  if (!desc) return std::nullopt;
  const char* keys[6] = {"Rd  ", "Yllw", "Grn ", "Cyn ", "Bl  ", "Mgnt"};
  const double defaults[6] = {40, 60, 40, 60, 20, 80};
  Json w = Json::array();
  for (int i = 0; i < 6; ++i) w.push_back(desc->number(keys[i]).value_or(defaults[i]));
  Json p{{"weights", w}, {"tint", nullptr}};
  const DescValue* use = desc->find("useTint");
  if (use && use->type == DescType::Boolean && use->boolean) {
    Json tint = Json::array({0.88, 0.75, 0.55});
    // With useTint set but no tintColor object, the fixed fallback tint above is kept. Otherwise
    // the 0..255 components are scaled to 0..1.
    if (const Descriptor* c = desc->object("tintColor"))
      tint = Json::array({c->number("Rd  ").value_or(0) / 255.0, c->number("Grn ").value_or(0) / 255.0,
                          c->number("Bl  ").value_or(0) / 255.0});
    p["tint"] = tint;
  }
  return p;
}

std::optional<Json> readPhotoFilter(std::span<const std::uint8_t> d) {
  ByteReader r(d);
  std::uint16_t version = 0;
  if (!r.u16(version)) return std::nullopt;
  // This default colour is kept when a version 2 block names a colour space other than 0, 7 or 8.
  float rgb[3] = {236 / 255.f, 138 / 255.f, 0};
  if (version == 3) {
    std::int32_t xyz[3];
    for (auto& x : xyz)
      if (!r.i32(x)) return std::nullopt;
    // XYZ as 16.16 fixed point (D50); through Lab to display RGB.
    const double X = xyz[0] / 65536.0 / 0.9642, Y = xyz[1] / 65536.0, Z = xyz[2] / 65536.0 / 0.8249;
    // This is the CIE Lab transfer function. Below 216/24389 it switches to the linear segment
    // with slope 24389/27.
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    raster::labToSrgb(float(116 * f(Y) - 16), float(500 * (f(X) - f(Y))), float(200 * (f(Y) - f(Z))), rgb);
  } else if (version == 2) {
    std::uint16_t space = 0, c[4];
    if (!r.u16(space)) return std::nullopt;
    for (auto& x : c)
      if (!r.u16(x)) return std::nullopt;
    // Space 0 is 16-bit RGB. Space 7 is Lab with L in hundredths and signed a and b in hundredths.
    // Space 8 is grey as an ink amount of 0..10000, so 0 gives white.
    if (space == 0) {
      for (int i = 0; i < 3; ++i) rgb[i] = c[i] / 65535.f;
    } else if (space == 7) {
      raster::labToSrgb(c[0] / 100.f, static_cast<std::int16_t>(c[1]) / 100.f, static_cast<std::int16_t>(c[2]) / 100.f, rgb);
    } else if (space == 8) {
      rgb[0] = rgb[1] = rgb[2] = 1.f - c[0] / 10000.f;
    }
  } else {
    return std::nullopt;
  }
  std::uint32_t density = 25;
  std::uint8_t preserve = 1;
  // Density is required and is capped at 100 percent before scaling, so 250 gives 1.0. The
  // trailing preserve byte is optional and defaults to true.
  if (!r.u32(density)) return std::nullopt;
  (void)r.u8(preserve);
  return Json{{"color", Json::array({rgb[0], rgb[1], rgb[2]})}, {"density", std::min<std::uint32_t>(density, 100) / 100.0},
              {"preserve_luminosity", preserve != 0}};
}

// The version is not checked. Each of the three rows holds five signed percentages: the fourth is
// not kept and the fifth becomes the row's last column, so 100 gives 1.0.
std::optional<Json> readChannelMixer(std::span<const std::uint8_t> d) {
  ByteReader r(d);
  std::uint16_t version = 0, mono = 0;
  if (!r.u16(version) || !r.u16(mono)) return std::nullopt;
  Json m = Json::array();
  for (int row = 0; row < 3; ++row) {
    std::int16_t v[5];
    for (auto& x : v)
      if (!r.i16(x)) return std::nullopt;
    m.push_back(Json::array({v[0] / 100.0, v[1] / 100.0, v[2] / 100.0, v[4] / 100.0}));
  }
  return Json{{"matrix", m}, {"monochrome", mono != 0}};
}

std::optional<Json> readColorLookup(std::span<const std::uint8_t> d) {
  // The first two bytes are skipped before the versioned descriptor, so a block shorter than two
  // bytes is rejected.
  if (d.size() < 2) return std::nullopt;
  auto desc = readVersionedDescriptor(d.subspan(2));
  if (!desc) return std::nullopt;
  // size stays 0 and lut stays empty here. dither is set only when Dthr is a boolean.
  Json p{{"name", desc->text("Nm  ").value_or("")}, {"size", 0}, {"lut", Json::array()}, {"tetrahedral", false}};
  if (const DescValue* v = desc->find("Dthr"); v && v->type == DescType::Boolean) p["dither"] = v->boolean;
  // The lookup file itself travels with the layer; its table is read when rendering.
  if (const DescValue* f = desc->find("LUT3DFileData"); f && !f->raw.empty()) {
    // The file name falls back to the layer name under "Nm  ". The format is chosen by a
    // case-insensitive extension test, so "Film.LOOK" gives "look". Data starting with '<' is also
    // treated as "look", and anything else is "cube".
    const std::string name = desc->text("LUT3DFileName").value_or(p["name"].get<std::string>());
    std::string fmt = "cube";
    auto ends = [&](const char* e) {
      const std::size_t n = std::strlen(e);
      std::string low = name;
      for (auto& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return low.size() >= n && low.compare(low.size() - n, n, e) == 0;
    };
    if (ends(".3dl")) fmt = "3dl";
    else if (ends(".look") || (!f->raw.empty() && f->raw[0] == '<')) fmt = "look";
    // The lookup file's bytes are kept whole as hex alongside the format and name.
    p["source"] = {{"format", fmt}, {"file_name", name},
                   {"bytes_hex", hex(f->raw)}};
  }
  return p;
}

// Each 16-bit component is rounded to 8 bits as (v + 128) / 257. For example, 65535 gives 255 and
// 32768 gives 128.
std::string colorHex(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  return strprintf("#%02x%02x%02x", (r + 128) / 257, (g + 128) / 257, (b + 128) / 257);
}

// After the header flags come the UTF-16 name and a stop count of at most 1024. The name is read
// only to move the cursor past it.
std::optional<Json> readGradientMap(std::span<const std::uint8_t> d) {
  ByteReader r(d);
  std::uint16_t version = 0;
  std::uint8_t reverse = 0, dither = 0;
  std::string name;
  std::uint16_t n = 0;
  if (!r.u16(version) || !r.u8(reverse) || !r.u8(dither) || !r.unicode(name) || !r.u16(n) || n > 1024)
    return std::nullopt;
  Json stops = Json::array();
  for (int i = 0; i < n; ++i) {
    std::uint32_t loc = 0, mid = 0;
    std::uint16_t space = 0, c[4], pad = 0;
    if (!r.u32(loc) || !r.u32(mid) || !r.u16(space)) return std::nullopt;
    for (auto& x : c)
      if (!r.u16(x)) return std::nullopt;
    if (!r.u16(pad)) return std::nullopt;
    // The location is capped at 4096 and scaled, so 2048 gives 0.5. The midpoint is a percentage.
    // The colour takes the first three components whatever the stop's colour space says.
    stops.push_back({{"location", std::min<std::uint32_t>(loc, 4096) / 4096.0},
                     {"midpoint", std::clamp<std::uint32_t>(mid, 0, 100) / 100.0},
                     {"color", colorHex(c[0], c[1], c[2])}});
  }
  Json opac = Json::array();
  std::uint16_t tn = 0;
  // Opacity stops are optional. A short read ends the loop but keeps the stops already read, and
  // each opacity is capped at 255 before scaling.
  if (r.u16(tn) && tn <= 1024) {
    for (int i = 0; i < tn; ++i) {
      std::uint32_t loc = 0, mid = 0;
      std::uint16_t o = 0;
      if (!r.u32(loc) || !r.u32(mid) || !r.u16(o)) break;
      opac.push_back({{"location", std::min<std::uint32_t>(loc, 4096) / 4096.0},
                      {"midpoint", std::clamp<std::uint32_t>(mid, 0, 100) / 100.0}, {"opacity", std::min<int>(o, 255) / 255.0}});
    }
  }
  Json def{{"type", "linear"}, {"stops", stops}};
  // opacityStops is added only when at least one opacity stop was read.
  if (!opac.empty()) def["opacityStops"] = opac;
  return Json{{"stops", def}, {"reverse", reverse != 0}, {"dither", dither != 0}};
}

// Method 0 means relative. Ten records of four signed values are read, and dropping the first
// leaves nine groups.
std::optional<Json> readSelectiveColor(std::span<const std::uint8_t> d) {
  ByteReader r(d);
  std::uint16_t version = 0, method = 0;
  if (!r.u16(version) || !r.u16(method)) return std::nullopt;
  Json groups = Json::array();
  for (int g = 0; g < 10; ++g) {
    std::int16_t v[4];
    for (auto& x : v)
      if (!r.i16(x)) return std::nullopt;
    if (g > 0) groups.push_back(Json::array({v[0], v[1], v[2], v[3]}));  // the first record is unused
  }
  return Json{{"relative", method == 0}, {"adjustments", groups}};
}

std::optional<Json> readVibrance(std::span<const std::uint8_t> d) {
  auto desc = readVersionedDescriptor(d);
  if (!desc) return std::nullopt;
  return Json{{"vibrance", desc->number("vibrance").value_or(0)}, {"saturation", desc->number("Strt").value_or(0)}};
}

std::optional<Json> readPosterizeOrThreshold(std::span<const std::uint8_t> d, bool threshold) {
  ByteReader r(d);
  std::uint16_t v = 0;
  if (!r.u16(v)) return std::nullopt;
  // A threshold is clamped to 1..255 and scaled, so 128 gives 0.502. Posterize keeps an integer
  // level count clamped to 2..255.
  if (threshold) return Json{{"level", std::clamp<int>(v, 1, 255) / 255.0}};
  return Json{{"levels", std::clamp<int>(v, 2, 255)}};
}

}  // namespace

doc::AdjustmentContent readAdjustment(const std::string& key, std::span<const std::uint8_t> data,
                                      std::span<const std::uint8_t> cgEd, raster::ColorMode mode) {
  // Block keys map to kind names. An unknown key leaves kind empty, so no reader runs and the
  // record becomes "unsupported".
  static const std::pair<const char*, const char*> kinds[] = {
      {"brit", "brightnessContrast"}, {"levl", "levels"}, {"curv", "curves"}, {"expA", "exposure"},
      {"vibA", "vibrance"}, {"hue2", "hueSaturation"}, {"blnc", "colorBalance"}, {"blwh", "blackWhite"},
      {"phfl", "photoFilter"}, {"mixr", "channelMixer"}, {"clrL", "colorLookup"}, {"nvrt", "invert"},
      {"post", "posterize"}, {"thrs", "threshold"}, {"grdm", "gradientMap"}, {"selc", "selectiveColor"}};
  std::optional<Json> p;
  std::string kind;
  for (const auto& [k, v] : kinds)
    if (key == k) kind = v;
  std::optional<Descriptor> cg;
  // A CgEd block that fails to parse leaves cg empty, so Brightness/Contrast falls back to the
  // two-value legacy layout.
  if (!cgEd.empty())
    if (auto dsc = readVersionedDescriptor(cgEd)) cg = std::move(*dsc);
  if (kind == "brightnessContrast") p = readBrightness(data, cg ? &*cg : nullptr);
  else if (kind == "levels") p = readLevels(data, mode);
  else if (kind == "curves") p = readCurves(data, mode);
  else if (kind == "exposure") p = readExposure(data);
  else if (kind == "vibrance") p = readVibrance(data);
  else if (kind == "hueSaturation") p = readHueSaturation(data);
  else if (kind == "colorBalance") p = readColorBalance(data);
  else if (kind == "blackWhite") p = readBlackWhite(data);
  else if (kind == "photoFilter") p = readPhotoFilter(data);
  else if (kind == "channelMixer") p = readChannelMixer(data);
  else if (kind == "colorLookup") p = readColorLookup(data);
  else if (kind == "invert") p = Json::object();
  else if (kind == "posterize" || kind == "threshold") p = readPosterizeOrThreshold(data, kind == "threshold");
  else if (kind == "gradientMap") p = readGradientMap(data);
  else if (kind == "selectiveColor") p = readSelectiveColor(data);
  doc::AdjustmentContent a;
  // Any reader that returns nothing, including on a short or malformed block, also produces the
  // "unsupported" record carrying the key and the raw bytes as hex.
  if (p) {
    a.kind = kind;
    a.params = std::move(*p);
  } else {
    // Kept as it came: the block itself stays with the layer for writing back.
    a.kind = "unsupported";
    a.params = Json{{"psd_key", key}, {"raw", hex(data)}};
  }
  return a;
}

}  // namespace tintwerk::psd::detail

// Stored fields and command parameters of adjustments.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/compose/adjust/lut_files.hpp"

namespace tintwerk::compose::adjust {

namespace {

// The standard base64 alphabet; a character's position in this string is its 6-bit value, which
// fromBase64 recovers by pointer subtraction.
const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(const std::string& in) {
  std::string out;
  // Each group of up to three input bytes becomes four characters, e.g. 5 bytes reserve (5 + 2) /
  // 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Only full three-byte groups are encoded here; the loop stops once fewer than three bytes
  // remain, and the tail below handles those.
  for (; i + 2 < in.size(); i += 3) {
    // Each byte goes through uint8_t first so bytes above 127 do not sign-extend into the upper
    // bits of v.
    const unsigned v = (unsigned(std::uint8_t(in[i])) << 16) | (unsigned(std::uint8_t(in[i + 1])) << 8) | std::uint8_t(in[i + 2]);
    for (int k = 3; k >= 0; --k) out += kB64[(v >> (6 * k)) & 63];
  }
  // A one-byte tail gives two characters and "==", a two-byte tail three characters and one '=';
  // e.g. "M" (0x4D) gives indices 19 and 16, so "TQ==".
  if (i < in.size()) {
    unsigned v = unsigned(std::uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= unsigned(std::uint8_t(in[i + 1])) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Never fails: padding and any character outside the alphabet (whitespace, line breaks) are
// skipped, and each time eight bits have collected one byte is emitted, so fewer than eight
// leftover bits at the end are dropped.
std::string fromBase64(const std::string& in) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char ch : in) {
    const char* p = std::strchr(kB64, ch);
    // std::strchr also matches the string's terminator for '\0', which would yield index 64, so a
    // NUL character is skipped explicitly.
    if (ch == '=' || !p || ch == 0) continue;
    acc = (acc << 6) | unsigned(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Reads pairs of hex digits in either case; an odd trailing digit is ignored, and any non-hex
// character makes the whole result empty.
std::string fromHex(const std::string& h) {
  std::string out;
  auto nib = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    const int a = nib(h[i]), b = nib(h[i + 1]);
    if (a < 0 || b < 0) return {};
    out += static_cast<char>(a * 16 + b);
  }
  return out;
}

// Non-finite input is treated as 0 before clamping, e.g. NaN with range 0.01..9.99 gives 0.01; lo
// must not exceed hi, as std::clamp requires.
float clampf(double v, double lo, double hi) {
  if (!std::isfinite(v)) return static_cast<float>(std::clamp(0.0, lo, hi));
  return static_cast<float>(std::clamp(v, lo, hi));
}

// Readers of stored fields: a missing field keeps the default, a wrong type fails.
struct Reader {
  // Referenced, not owned: the JSON must outlive the Reader.
  const Json& j;
  // Holds only the first failure; fail leaves an existing message in place.
  std::string err;

  // An explicit JSON null counts as missing, so it keeps the default too.
  const Json* get(const char* k) {
    auto it = j.find(k);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  }
  void fail(const char* k, const char* what) {
    if (err.empty()) err = strprintf("`%s` must be %s", k, what);
  }
  // Out-of-range numbers are clamped rather than rejected, e.g. a brightness of 200 becomes 150.
  void num(const char* k, float& out, double lo, double hi) {
    if (const Json* v = get(k)) {
      if (v->is_number()) out = clampf(v->get<double>(), lo, hi);
      else fail(k, "a number");
    }
  }
  void flag(const char* k, bool& out) {
    if (const Json* v = get(k)) {
      if (v->is_boolean()) out = v->get<bool>();
      else fail(k, "true or false");
    }
  }
  // Defined below, after readNums, which it calls.
  template <std::size_t N>
  void nums(const char* k, std::array<float, N>& out, double lo, double hi);
};

// Fails on a non-array, a wrong length or a non-number element; elements before a failing one have
// already been written to out.
template <std::size_t N>
bool readNums(const Json& v, std::array<float, N>& out, double lo, double hi) {
  if (!v.is_array() || v.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!v[i].is_number()) return false;
    out[i] = clampf(v[i].get<double>(), lo, hi);
  }
  return true;
}

template <std::size_t N>
void Reader::nums(const char* k, std::array<float, N>& out, double lo, double hi) {
  if (const Json* v = get(k))
    if (!readNums(*v, out, lo, hi)) fail(k, strprintf("a list of %zu numbers", N).c_str());
}

// A non-object fails; fields that are absent keep whatever l already holds, so the caller chooses
// the defaults.
bool readLevelsChannel(const Json& j, LevelsChannel& l) {
  if (!j.is_object()) return false;
  Reader r{j, {}};
  r.num("in_black", l.in_black, 0, 1);
  r.num("in_white", l.in_white, 0, 1);
  r.num("gamma", l.gamma, 0.01, 9.99);
  r.num("out_black", l.out_black, 0, 1);
  r.num("out_white", l.out_white, 0, 1);
  return r.err.empty();
}

// Writes the same five names readLevelsChannel reads.
Json levelsJson(const LevelsChannel& l) {
  return {{"in_black", l.in_black}, {"in_white", l.in_white}, {"gamma", l.gamma},
          {"out_black", l.out_black}, {"out_white", l.out_white}};
}

// Replaces the list, then sorts by input; the stable sort keeps points with equal x in their given
// order, and Spline in tables.cpp keeps the later of such points.
bool readPoints(const Json& j, CurvePoints& pts) {
  if (!j.is_array()) return false;
  pts.clear();
  for (const auto& p : j) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return false;
    pts.emplace_back(clampf(p[0].get<double>(), 0, 1), clampf(p[1].get<double>(), 0, 1));
  }
  std::stable_sort(pts.begin(), pts.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return true;
}

Json pointsJson(const CurvePoints& pts) {
  Json a = Json::array();
  for (const auto& [x, y] : pts) a.push_back({x, y});
  return a;
}

// Any value other than Cmyk or Lab is written as "Rgb"; the names match those readSpace accepts.
const char* spaceName(ChannelSpace s) { return s == ChannelSpace::Cmyk ? "Cmyk" : s == ChannelSpace::Lab ? "Lab" : "Rgb"; }

// A null pointer (field absent or null) succeeds and keeps s; a non-string or an unknown name
// fails.
bool readSpace(const Json* v, ChannelSpace& s) {
  if (!v) return true;
  if (!v->is_string()) return false;
  const auto t = v->get<std::string>();
  if (t == "Rgb") s = ChannelSpace::Rgb;
  else if (t == "Cmyk") s = ChannelSpace::Cmyk;
  else if (t == "Lab") s = ChannelSpace::Lab;
  else return false;
  return true;
}

Json rgbJson(const Rgb3& c) { return Json::array({c[0], c[1], c[2]}); }

}  // namespace

// The order of this table has to follow the alternatives of Adjustment: defaultFor turns a
// position here into an alternative, and keyOf indexes it with a.index(). The last entry has an
// empty menu name, which panelOrder uses to leave it out.
const std::vector<KindInfo>& kinds() {
  static const std::vector<KindInfo> k{
      {"brightnessContrast", "Brightness/Contrast", "brit"}, {"levels", "Levels", "levl"},
      {"curves", "Curves", "curv"}, {"exposure", "Exposure", "expA"}, {"vibrance", "Vibrance", "vibA"},
      {"hueSaturation", "Hue/Saturation", "hue2"}, {"colorBalance", "Color Balance", "blnc"},
      {"blackWhite", "Black & White", "blwh"}, {"photoFilter", "Photo Filter", "phfl"},
      {"channelMixer", "Channel Mixer", "mixr"}, {"colorLookup", "Color Lookup", "clrL"},
      {"invert", "Invert", "nvrt"}, {"posterize", "Posterize", "post"}, {"threshold", "Threshold", "thrs"},
      {"gradientMap", "Gradient Map", "grdm"}, {"selectiveColor", "Selective Color", "selc"},
      {"unsupported", "", ""}};
  return k;
}

// Lists every kind with a non-empty menu name in table order, with colorLookup moved to the end.
std::vector<std::string> panelOrder() {
  std::vector<std::string> out;
  for (const auto& k : kinds())
    if (*k.menuName && std::string(k.key) != "colorLookup") out.push_back(k.key);
  out.push_back("colorLookup");
  return out;
}

// The returned pointer points into the static table, so it stays valid; an unknown key gives
// nullptr.
const KindInfo* kindByKey(const std::string& key) {
  for (const auto& k : kinds())
    if (key == k.key) return &k;
  return nullptr;
}

// Relies on the variant index matching the position in kinds().
std::string keyOf(const Adjustment& a) { return kinds()[a.index()].key; }

// range 0..5 puts the centre at 0, 60, ..., 300 degrees, with bounds at ±45 and ±15; adding 720
// before fmod wraps negatives, e.g. range 0 gives {315, 345, 15, 45}.
std::array<float, 4> defaultHueBounds(int range) {
  const float c = 60.f * static_cast<float>(range);  // centre of the range
  auto w = [](float v) { return std::fmod(v + 720.f, 360.f); };
  return {w(c - 45), w(c - 15), w(c + 15), w(c + 45)};
}

std::optional<Adjustment> defaultFor(const std::string& key) {
  const KindInfo* k = kindByKey(key);
  if (!k) return std::nullopt;
  // The entry's position in kinds() picks the case below; "unsupported" (position 16) reaches the
  // default branch.
  const std::size_t idx = static_cast<std::size_t>(k - kinds().data());
  Adjustment a;
  switch (idx) {
    case 0: a = BrightnessContrast{}; break;
    case 1: {
      Levels l;
      // Three default per-channel entries; fromContent replaces them when per_channel is given.
      l.per_channel.resize(3);
      a = l;
      break;
    }
    case 2: a = Curves{}; break;
    case 3: a = Exposure{}; break;
    case 4: a = Vibrance{}; break;
    case 5: {
      HueSaturation h;
      // Six ranges are needed because fromContent writes ranges by index, up to six, without
      // resizing.
      for (int i = 0; i < 6; ++i) h.ranges.push_back(HueRange{0, 0, 0, defaultHueBounds(i)});
      a = h;
      break;
    }
    case 6: a = ColorBalance{}; break;
    case 7: a = BlackWhite{}; break;
    case 8: a = PhotoFilter{}; break;
    case 9: a = ChannelMixer{}; break;
    case 10: a = ColorLookup{}; break;
    case 11: a = Invert{}; break;
    case 12: a = Posterize{}; break;
    case 13: a = Threshold{}; break;
    case 14: {
      GradientMap g;
      // The default map runs linearly from black at 0 to white at 1.
      g.stops = Json{{"type", "linear"},
                     {"stops", Json::array({Json{{"location", 0}, {"color", "#000000"}},
                                            Json{{"location", 1}, {"color", "#ffffff"}}})}};
      a = g;
      break;
    }
    case 15: a = SelectiveColor{}; break;
    default: a = Unsupported{}; break;
  }
  return a;
}

// Starts from defaultFor, so absent fields keep their defaults and null params count as an empty
// object. A wrong field type reports the field name through Reader; a structural problem makes the
// visitor return false and reports "malformed". The Reader message takes precedence.
Expected<Adjustment> fromContent(const doc::AdjustmentContent& c) {
  auto base = defaultFor(c.kind);
  if (!base) return unexpected(strprintf("unknown adjustment kind \"%s\"", c.kind.c_str()));
  if (!c.params.is_object() && !c.params.is_null()) return unexpected(std::string("params must be an object"));
  // A static object, so j can bind to it by reference for the whole call.
  static const Json empty = Json::object();
  const Json& j = c.params.is_object() ? c.params : empty;
  Reader r{j, {}};
  Adjustment a = *base;
  bool ok = std::visit(
      [&](auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BrightnessContrast>) {
          r.flag("legacy", v.legacy);
          r.num("brightness", v.brightness, -150, 150);
          // legacy is read first because it sets the lower bound of contrast: -100 when legacy,
          // otherwise -50.
          r.num("contrast", v.contrast, v.legacy ? -100 : -50, 100);
        } else if constexpr (std::is_same_v<T, Levels>) {
          if (const Json* m = r.get("master"); m && !readLevelsChannel(*m, v.master)) return false;
          if (const Json* b = r.get("black"); b && !readLevelsChannel(*b, v.black)) return false;
          if (const Json* p = r.get("per_channel")) {
            // Up to four entries; an empty array leaves no per-channel entries at all.
            if (!p->is_array() || p->size() > 4) return false;
            // Entries are reset to LevelsChannel defaults before reading, so fields missing from
            // an entry do not inherit the three entries defaultFor created.
            v.per_channel.assign(p->size(), LevelsChannel{});
            for (std::size_t i = 0; i < p->size(); ++i)
              if (!readLevelsChannel((*p)[i], v.per_channel[i])) return false;
          }
          if (!readSpace(r.get("space"), v.space)) return false;
        } else if constexpr (std::is_same_v<T, Curves>) {
          if (const Json* m = r.get("master"); m && !readPoints(*m, v.master)) return false;
          if (const Json* b = r.get("black"); b && !readPoints(*b, v.black)) return false;
          if (const Json* p = r.get("per_channel")) {
            if (!p->is_array() || p->size() > 4) return false;
            v.per_channel.assign(p->size(), CurvePoints{});
            for (std::size_t i = 0; i < p->size(); ++i)
              if (!readPoints((*p)[i], v.per_channel[i])) return false;
          }
          if (!readSpace(r.get("space"), v.space)) return false;
          r.flag("pencil", v.pencil);
        } else if constexpr (std::is_same_v<T, Exposure>) {
          r.num("exposure", v.exposure, -20, 20);
          r.num("offset", v.offset, -0.5, 0.5);
          r.num("gamma", v.gamma, 0.01, 9.99);
        } else if constexpr (std::is_same_v<T, Vibrance>) {
          r.num("vibrance", v.vibrance, -100, 100);
          r.num("saturation", v.saturation, -100, 100);
        } else if constexpr (std::is_same_v<T, HueSaturation>) {
          r.flag("colorize", v.colorize);
          // colorize is read first because it selects the hue range: 0..360 when colorizing,
          // otherwise -180..180.
          r.num("hue", v.hue, v.colorize ? 0 : -180, v.colorize ? 360 : 180);
          r.num("saturation", v.saturation, -100, 100);
          r.num("lightness", v.lightness, -100, 100);
          if (const Json* p = r.get("ranges")) {
            // Up to six entries overwrite the default ranges by position; positions past the given
            // count keep defaults. A bad field inside an entry comes back as "malformed", not as a
            // field message.
            if (!p->is_array() || p->size() > 6) return false;
            for (std::size_t i = 0; i < p->size(); ++i) {
              if (!(*p)[i].is_object()) return false;
              Reader rr{(*p)[i], {}};
              HueRange& h = v.ranges[i];
              rr.num("hue", h.hue, -180, 180);
              rr.num("saturation", h.saturation, -100, 100);
              rr.num("lightness", h.lightness, -100, 100);
              rr.nums("bounds", h.bounds, -720, 720);
              if (!rr.err.empty()) return false;
            }
          }
        } else if constexpr (std::is_same_v<T, ColorBalance>) {
          r.nums("shadows", v.shadows, -100, 100);
          r.nums("midtones", v.midtones, -100, 100);
          r.nums("highlights", v.highlights, -100, 100);
          r.flag("preserve_luminosity", v.preserve_luminosity);
        } else if constexpr (std::is_same_v<T, BlackWhite>) {
          r.nums("weights", v.weights, -200, 300);
          // A present tint must be a list of three numbers in 0..1; absent or null leaves the
          // default.
          if (const Json* t = r.get("tint")) {
            Rgb3 tc{};
            if (!readNums(*t, tc, 0, 1)) return false;
            v.tint = tc;
          }
        } else if constexpr (std::is_same_v<T, PhotoFilter>) {
          r.nums("color", v.color, 0, 1);
          r.num("density", v.density, 0, 1);
          r.flag("preserve_luminosity", v.preserve_luminosity);
        } else if constexpr (std::is_same_v<T, ChannelMixer>) {
          if (const Json* m = r.get("matrix")) {
            // Exactly three rows; each row must hold as many numbers as a matrix row (toContent
            // writes four).
            if (!m->is_array() || m->size() != 3) return false;
            for (std::size_t i = 0; i < 3; ++i) {
              if (!readNums((*m)[i], v.matrix[i], -2, 3)) return false;
            }
          }
          r.flag("monochrome", v.monochrome);
        } else if constexpr (std::is_same_v<T, ColorLookup>) {
          if (const Json* n = r.get("name")) {
            if (!n->is_string()) return false;
            v.name = n->get<std::string>();
          }
          if (const Json* s = r.get("size")) {
            if (!s->is_number_integer()) return false;
            // Integers only, clamped to 0..256.
            v.size = static_cast<int>(std::clamp<std::int64_t>(s->get<std::int64_t>(), 0, 256));
          }
          if (const Json* l = r.get("lut")) {
            if (!l->is_array()) return false;
            // Values are stored as given, with no clamping.
            v.lut.reserve(l->size());
            for (const auto& x : *l) {
              if (!x.is_number()) return false;
              v.lut.push_back(x.get<float>());
            }
          }
          r.flag("tetrahedral", v.tetrahedral);
          r.flag("dither", v.dither);
          // A source that is not an object is ignored without error. bytes_hex is read after
          // bytes, so when both are present the hex value wins, and invalid hex clears it.
          if (const Json* s = r.get("source"); s && s->is_object()) {
            if (s->contains("format") && (*s)["format"].is_string()) v.source_format = (*s)["format"].get<std::string>();
            if (s->contains("bytes") && (*s)["bytes"].is_string()) v.source_bytes = fromBase64((*s)["bytes"].get<std::string>());
            if (s->contains("bytes_hex") && (*s)["bytes_hex"].is_string()) v.source_bytes = fromHex((*s)["bytes_hex"].get<std::string>());
          }
          // Records from files may carry only the lookup file: its table is read here.
          if (v.lut.empty() && !v.source_bytes.empty()) {
            // The format serves as the extension of a made-up file name, with "cube" as the
            // default; the parsed table is used only if its size is at least 2, otherwise lut
            // stays empty.
            auto t = readLookupFile("table." + (v.source_format.empty() ? std::string("cube") : v.source_format), v.source_bytes);
            if (t && t->size >= 2) {
              v.size = t->size;
              v.lut = std::move(t->values);
            }
          }
        } else if constexpr (std::is_same_v<T, Posterize>) {
          // Read through a float so num's clamping applies, then rounded, e.g. 7.6 becomes 8 and
          // 300 becomes 255.
          float lv = static_cast<float>(v.levels);
          r.num("levels", lv, 2, 255);
          v.levels = static_cast<int>(std::lround(lv));
        } else if constexpr (std::is_same_v<T, Threshold>) {
          // The lower bound is one step of 255, so the level never reaches 0.
          r.num("level", v.level, 1 / 255.0, 1);
        } else if constexpr (std::is_same_v<T, GradientMap>) {
          // Stops are taken as given, with no check of their shape.
          if (const Json* s = r.get("stops")) v.stops = *s;
          r.flag("reverse", v.reverse);
          r.flag("dither", v.dither);
        } else if constexpr (std::is_same_v<T, SelectiveColor>) {
          r.flag("relative", v.relative);
          if (const Json* m = r.get("adjustments")) {
            if (!m->is_array() || m->size() != 9) return false;
            for (std::size_t i = 0; i < 9; ++i) {
              if (!readNums((*m)[i], v.adjustments[i], -100, 100)) return false;
            }
          }
        } else if constexpr (std::is_same_v<T, Unsupported>) {
          // A psd_key that is not a string is ignored rather than reported.
          if (const Json* k = r.get("psd_key"); k && k->is_string()) v.psd_key = k->get<std::string>();
          if (const Json* raw = r.get("raw")) v.raw = *raw;
        }
        return true;
      },
      a);
  if (!r.err.empty()) return unexpected(r.err);
  if (!ok) return unexpected(strprintf("malformed %s adjustment", c.kind.c_str()));
  return a;
}

// Writes each kind under the same field names fromContent reads, keyed by the name from keyOf.
doc::AdjustmentContent toContent(const Adjustment& a) {
  doc::AdjustmentContent c;
  c.kind = keyOf(a);
  c.params = std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BrightnessContrast>) {
          return {{"brightness", v.brightness}, {"contrast", v.contrast}, {"legacy", v.legacy}};
        } else if constexpr (std::is_same_v<T, Levels>) {
          Json pc = Json::array();
          for (const auto& l : v.per_channel) pc.push_back(levelsJson(l));
          return {{"master", levelsJson(v.master)}, {"per_channel", pc}, {"space", spaceName(v.space)},
                  {"black", levelsJson(v.black)}};
        } else if constexpr (std::is_same_v<T, Curves>) {
          Json pc = Json::array();
          for (const auto& l : v.per_channel) pc.push_back(pointsJson(l));
          return {{"master", pointsJson(v.master)}, {"per_channel", pc}, {"space", spaceName(v.space)},
                  {"black", pointsJson(v.black)}, {"pencil", v.pencil}};
        } else if constexpr (std::is_same_v<T, Exposure>) {
          return {{"exposure", v.exposure}, {"offset", v.offset}, {"gamma", v.gamma}};
        } else if constexpr (std::is_same_v<T, Vibrance>) {
          return {{"vibrance", v.vibrance}, {"saturation", v.saturation}};
        } else if constexpr (std::is_same_v<T, HueSaturation>) {
          Json rs = Json::array();
          for (const auto& h : v.ranges)
            rs.push_back({{"hue", h.hue}, {"saturation", h.saturation}, {"lightness", h.lightness},
                          {"bounds", Json::array({h.bounds[0], h.bounds[1], h.bounds[2], h.bounds[3]})}});
          return {{"hue", v.hue}, {"saturation", v.saturation}, {"lightness", v.lightness},
                  {"colorize", v.colorize}, {"ranges", rs}};
        } else if constexpr (std::is_same_v<T, ColorBalance>) {
          return {{"shadows", rgbJson(v.shadows)}, {"midtones", rgbJson(v.midtones)},
                  {"highlights", rgbJson(v.highlights)}, {"preserve_luminosity", v.preserve_luminosity}};
        } else if constexpr (std::is_same_v<T, BlackWhite>) {
          Json w = Json::array();
          for (float x : v.weights) w.push_back(x);
          // An absent tint is written as null, which Reader::get treats as missing when read back.
          return {{"weights", w}, {"tint", v.tint ? rgbJson(*v.tint) : Json(nullptr)}};
        } else if constexpr (std::is_same_v<T, PhotoFilter>) {
          return {{"color", rgbJson(v.color)}, {"density", v.density}, {"preserve_luminosity", v.preserve_luminosity}};
        } else if constexpr (std::is_same_v<T, ChannelMixer>) {
          Json m = Json::array();
          for (const auto& row : v.matrix) m.push_back(Json::array({row[0], row[1], row[2], row[3]}));
          return {{"matrix", m}, {"monochrome", v.monochrome}};
        } else if constexpr (std::is_same_v<T, ColorLookup>) {
          Json lut = Json::array();
          for (float x : v.lut) lut.push_back(x);
          Json j{{"name", v.name}, {"lut", lut}, {"size", v.size}, {"tetrahedral", v.tetrahedral}, {"dither", v.dither}};
          // source is written only when a format is set, and the bytes are always base64, even if
          // they were read from hex.
          if (!v.source_format.empty())
            j["source"] = {{"format", v.source_format}, {"bytes", toBase64(v.source_bytes)}};
          return j;
        } else if constexpr (std::is_same_v<T, Invert>) {
          // Invert has no parameters.
          return Json::object();
        } else if constexpr (std::is_same_v<T, Posterize>) {
          return {{"levels", v.levels}};
        } else if constexpr (std::is_same_v<T, Threshold>) {
          return {{"level", v.level}};
        } else if constexpr (std::is_same_v<T, GradientMap>) {
          return {{"stops", v.stops}, {"reverse", v.reverse}, {"dither", v.dither}};
        } else if constexpr (std::is_same_v<T, SelectiveColor>) {
          Json m = Json::array();
          for (const auto& g : v.adjustments) m.push_back(Json::array({g[0], g[1], g[2], g[3]}));
          return {{"relative", v.relative}, {"adjustments", m}};
        } else {
          // Only Unsupported reaches this branch.
          return {{"psd_key", v.psd_key}, {"raw", v.raw}};
        }
      },
      a);
  return c;
}

const std::vector<PhotoFilterPreset>& photoFilterPresets() {
  // Each preset holds an id, a display name and an RGB colour in 0..255.
  static const std::vector<PhotoFilterPreset> p{
      {"warming85", "Warming Filter (85)", 236, 138, 0}, {"warmingLBA", "Warming Filter (LBA)", 250, 150, 0},
      {"warming81", "Warming Filter (81)", 235, 177, 19}, {"cooling80", "Cooling Filter (80)", 0, 109, 255},
      {"coolingLBB", "Cooling Filter (LBB)", 0, 93, 255}, {"cooling82", "Cooling Filter (82)", 0, 181, 255},
      {"red", "Red", 234, 26, 26}, {"orange", "Orange", 243, 132, 23}, {"yellow", "Yellow", 249, 227, 28},
      {"green", "Green", 25, 201, 25}, {"cyan", "Cyan", 29, 203, 234}, {"blue", "Blue", 29, 53, 234},
      {"violet", "Violet", 155, 29, 234}, {"magenta", "Magenta", 227, 24, 227}, {"sepia", "Sepia", 172, 122, 51},
      {"deepRed", "Deep Red", 255, 0, 0}, {"deepBlue", "Deep Blue", 0, 34, 205},
      {"deepEmerald", "Deep Emerald", 0, 140, 0}, {"deepYellow", "Deep Yellow", 255, 213, 0},
      {"underwater", "Underwater", 0, 194, 177}};
  return p;
}

const std::vector<BuiltinLook>& builtinLooks() {
  static const std::vector<BuiltinLook> l{
      {"warm", "Warm Filter"}, {"cool", "Cool Filter"}, {"tealOrange", "Teal & Orange"},
      {"bleachBypass", "Bleach Bypass"}, {"fadedFilm", "Faded Film"}, {"dayForNight", "Day for Night"},
      {"monoContrast", "Mono High Contrast"}, {"crossProcess", "Cross Process"}};
  return l;
}

namespace {

// Smoothstep 3x² - 2x³ on 0..1: 0 and 1 stay fixed, 0.5 stays 0.5, 0.25 becomes 0.15625.
float smooth(float x) { return x * x * (3 - 2 * x); }
float cl(float v) { return std::clamp(v, 0.f, 1.f); }

// The colour functions of the built-in looks.
Rgb3 lookColor(const std::string& id, float r, float g, float b) {
  // Luminance with Rec. 709 weights; several looks shift colour by it.
  const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  if (id == "warm") return {cl(r * 1.08f + 0.02f), cl(g * 1.01f), cl(b * 0.86f)};
  if (id == "cool") return {cl(r * 0.88f), cl(g * 1.0f + 0.01f), cl(b * 1.1f + 0.03f)};
  if (id == "tealOrange") {
    // Shadows toward teal, highlights toward orange, by luminance.
    const float t = smooth(cl(y));
    // At y = 0 (t = 0) red drops 0.06 and blue rises 0.08; at y = 1 red rises 0.10 and blue drops
    // 0.12.
    return {cl(r + 0.10f * t - 0.06f * (1 - t)), cl(g + 0.03f * t + 0.02f * (1 - t)), cl(b - 0.12f * t + 0.08f * (1 - t))};
  }
  if (id == "bleachBypass") {
    const float s = smooth(cl(y));
    // Each channel is mixed half and half with a value built from luminance and its smoothstep,
    // then slightly raised and offset.
    auto mix = [&](float c) { return cl(0.5f * c + 0.5f * (0.5f * s + 0.5f * y) * 1.1f - 0.02f); };
    return {mix(r), mix(g), mix(b)};
  }
  if (id == "fadedFilm") {
    auto f = [](float c, float lift, float gain) { return cl(lift + c * gain); };
    const float sat = 0.75f;
    // Saturation drops to 75% around luminance, then each channel gets its own lift and gain.
    return {f(y + (r - y) * sat, 0.08f, 0.88f), f(y + (g - y) * sat, 0.07f, 0.86f), f(y + (b - y) * sat, 0.10f, 0.82f)};
  }
  if (id == "dayForNight") {
    const float d = 0.45f;
    return {cl((y * 0.4f + r * 0.2f) * d), cl((y * 0.6f + g * 0.2f) * d), cl((y * 0.8f + b * 0.4f) * d + 0.03f)};
  }
  if (id == "monoContrast") {
    const float v = smooth(smooth(cl(y)));
    return {v, v, v};
  }
  // crossProcess
  return {cl(smooth(r) * 1.05f), cl(g * 1.02f + 0.02f), cl(0.15f + b * 0.7f)};
}

}  // namespace

// Unknown ids give nullopt; if ids repeat, the last match wins because the loop does not stop
// early.
std::optional<ColorLookup> makeBuiltinLook(const std::string& id) {
  const BuiltinLook* found = nullptr;
  for (const auto& l : builtinLooks())
    if (id == l.id) found = &l;
  if (!found) return std::nullopt;
  ColorLookup c;
  c.name = found->name;
  // 33 grid points per axis, so the step is 1/32 and both 0 and 1 are sampled.
  c.size = 33;
  c.lut.resize(33 * 33 * 33 * 3);
  std::size_t i = 0;
  // Red varies fastest, then green, then blue: point (r, g, b) starts at ((b * 33 + g) * 33 + r) *
  // 3.
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        const Rgb3 o = lookColor(id, r / 32.f, g / 32.f, b / 32.f);
        c.lut[i++] = o[0];
        c.lut[i++] = o[1];
        c.lut[i++] = o[2];
      }
  return c;
}

}  // namespace tintwerk::compose::adjust

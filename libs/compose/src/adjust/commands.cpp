// Command parameters (user scales) into adjustment records.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/compose/adjust/lut_files.hpp"

namespace tintwerk::compose::adjust {

namespace {

// Wraps one params object and keeps only the first error message. Readers leave their output
// unchanged when a key is absent, null or of the wrong type. They record errors instead of
// stopping, so the caller checks `err` once at the end.
struct In {
  const Json& j;
  std::string err;

  // Returns nullptr both for a missing key and for an explicit null, so a null value means "keep
  // the current setting".
  const Json* get(const char* k) const {
    auto it = j.find(k);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  }
  // Later messages never overwrite the first one. It always returns false so callers can write
  // `return bad(...)`.
  bool bad(std::string m) {
    if (err.empty()) err = std::move(m);
    return false;
  }
  // Out-of-range numbers are clamped; other types are rejected.
  bool num(const Json& v, const char* k, float& out, double lo, double hi) {
    if (!v.is_number()) return bad(strprintf("`%s` must be a number", k));
    const double d = v.get<double>();
    // Finite values are clamped and non-finite ones fall to lo. For example, with a range of
    // -150..150, 200 becomes 150 and infinity becomes -150.
    out = static_cast<float>(std::isfinite(d) ? std::clamp(d, lo, hi) : lo);
    return true;
  }
  // Reads by key; an absent or null key leaves out as it was.
  void num(const char* k, float& out, double lo, double hi) {
    if (const Json* v = get(k)) num(*v, k, out, lo, hi);
  }
  // A non-boolean value records an error and leaves out unchanged.
  void flag(const char* k, bool& out) {
    if (const Json* v = get(k)) {
      if (v->is_boolean()) out = v->get<bool>();
      else bad(strprintf("`%s` must be true or false", k));
    }
  }
  template <std::size_t N>
  bool nums(const Json& v, const char* k, std::array<float, N>& out, double lo, double hi) {
    // The list must have exactly N entries, so for N = 3 both [1, 2] and [1, 2, 3, 4] are
    // rejected. Elements are converted in order, and the first bad one stops the loop with the
    // earlier elements already written to out.
    if (!v.is_array() || v.size() != N) return bad(strprintf("`%s` must be a list of %zu numbers", k, N));
    for (std::size_t i = 0; i < N; ++i)
      if (!num(v[i], k, out[i], lo, hi)) return false;
    return true;
  }
  // "#rrggbb" or [r, g, b] on 0..255.
  bool color(const Json& v, const char* k, Rgb3& out) {
    if (v.is_string()) {
      const std::string s = v.get<std::string>();
      unsigned r, g, b;
      // Takes two hex digits per channel and divides by 255, so "#ff8000" gives {1, 128/255, 0}.
      // Any other string is an error.
      if (s.size() == 7 && s[0] == '#' && std::sscanf(s.c_str() + 1, "%2x%2x%2x", &r, &g, &b) == 3) {
        out = {r / 255.f, g / 255.f, b / 255.f};
        return true;
      }
      return bad(strprintf("`%s` must be a colour (\"#rrggbb\" or [r, g, b])", k));
    }
    // The array form is read into a temporary and scaled to 0..1 afterwards, so out is left
    // untouched when any element is bad.
    Rgb3 c{};
    if (!nums(v, k, c, 0, 255)) return false;
    out = {c[0] / 255.f, c[1] / 255.f, c[2] / 255.f};
    return true;
  }
};

// The index in kRanges picks the entry in HueSaturation::ranges and BlackWhite::weights. kGroups
// repeats those six names in the same order and adds three more, indexing
// SelectiveColor::adjustments.
const std::array<const char*, 6> kRanges{"reds", "yellows", "greens", "cyans", "blues", "magentas"};
const std::array<const char*, 9> kGroups{"reds", "yellows", "greens", "cyans", "blues",
                                         "magentas", "whites", "neutrals", "blacks"};

// Stored levels are 0..1, and the command scale is 0..255. The current values are scaled up first
// so missing keys keep them, and are read through a child In. The four ends are written back only
// when no error occurred. For example, inWhite 200 is stored as 200/255 ≈ 0.784.
bool readLevelsChannel(In& in, const Json& v, const char* k, LevelsChannel& l) {
  if (!v.is_object()) return in.bad(strprintf("`%s` must be an object", k));
  In c{v, {}};
  float ib = l.in_black * 255, iw = l.in_white * 255, ob = l.out_black * 255, ow = l.out_white * 255;
  c.num("inBlack", ib, 0, 255);
  c.num("inWhite", iw, 0, 255);
  c.num("gamma", l.gamma, 0.01, 9.99);
  c.num("outBlack", ob, 0, 255);
  c.num("outWhite", ow, 0, 255);
  // Forwards the child's message to the outer In so its first-error rule still holds.
  if (!c.err.empty()) return in.bad(c.err);
  l.in_black = ib / 255, l.in_white = iw / 255, l.out_black = ob / 255, l.out_white = ow / 255;
  return true;
}

// Each [input, output] pair is clamped to 0..255 and scaled to 0..1. The points are sorted by
// input, and stable_sort keeps equal inputs in their given order. pts is replaced only when every
// point is valid; an empty list yields an empty curve. For example, [[255, 0], [0, 255]] becomes
// [(0, 1), (1, 0)].
bool readPoints(In& in, const Json& v, const char* k, CurvePoints& pts) {
  if (!v.is_array()) return in.bad(strprintf("`%s` must be a list of [input, output] points", k));
  CurvePoints out;
  for (const auto& p : v) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
      return in.bad(strprintf("`%s` must be a list of [input, output] points", k));
    out.emplace_back(std::clamp(p[0].get<float>(), 0.f, 255.f) / 255.f, std::clamp(p[1].get<float>(), 0.f, 255.f) / 255.f);
  }
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
  pts = std::move(out);
  return true;
}

// Channel slots by name in each space; "gray"/"master"/"rgb" is the composite.
int channelSlot(const std::string& n, ChannelSpace& space) {
  // Sets space through the comma operator and returns the slot. "green" gives Rgb and 1, "black"
  // gives Cmyk and 3, "a" gives Lab and 1. Unknown names return -1 and leave space unchanged.
  if (n == "red" || n == "green" || n == "blue") return space = ChannelSpace::Rgb, n == "red" ? 0 : n == "green" ? 1 : 2;
  if (n == "cyan" || n == "magenta" || n == "yellow" || n == "black")
    return space = ChannelSpace::Cmyk, n == "cyan" ? 0 : n == "magenta" ? 1 : n == "yellow" ? 2 : 3;
  if (n == "lightness" || n == "a" || n == "b") return space = ChannelSpace::Lab, n == "lightness" ? 0 : n == "a" ? 1 : 2;
  return -1;
}

}  // namespace

// Null params count as an empty object. The result starts from base when base has the same key,
// otherwise from the defaults, so only the keys given change. The visitor then edits the
// alternative held, and the first error recorded is returned instead of the record.
Expected<Adjustment> fromCommandParams(const std::string& key, const Json& params, const Adjustment* base) {
  if (!params.is_object() && !params.is_null()) return unexpected(std::string("params must be an object"));
  static const Json empty = Json::object();
  const Json& j = params.is_object() ? params : empty;
  auto def = defaultFor(key);
  // "unsupported" is refused even when defaultFor knows it.
  if (!def || key == "unsupported") return unexpected(strprintf("unknown adjustment \"%s\"", key.c_str()));
  Adjustment a = base && keyOf(*base) == key ? *base : *def;
  In in{j, {}};
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BrightnessContrast>) {
          in.flag("legacy", v.legacy);
          in.num("brightness", v.brightness, -150, 150);
          // legacy is read first because it decides contrast's lower bound: -100 when legacy, -50
          // otherwise.
          in.num("contrast", v.contrast, v.legacy ? -100 : -50, 100);
          // Also lifts an inherited contrast below -50 when no contrast key was given.
          if (!v.legacy) v.contrast = std::max(v.contrast, -50.f);
        } else if constexpr (std::is_same_v<T, Threshold>) {
          // The level is exposed as 1..255 and rounded to a whole step: 127.6 becomes 128, stored
          // as 128/255.
          float l = v.level * 255;
          in.num("level", l, 1, 255);
          v.level = std::round(l) / 255.f;
        } else if constexpr (std::is_same_v<T, Posterize>) {
          // Read as a float, clamped and rounded half away from zero, so 3.5 gives 4 levels.
          float l = float(v.levels);
          in.num("levels", l, 2, 255);
          v.levels = static_cast<int>(std::lround(l));
        } else if constexpr (std::is_same_v<T, Exposure>) {
          in.num("exposure", v.exposure, -20, 20);
          in.num("offset", v.offset, -0.5, 0.5);
          in.num("gamma", v.gamma, 0.01, 9.99);
        } else if constexpr (std::is_same_v<T, Vibrance>) {
          in.num("vibrance", v.vibrance, -100, 100);
          in.num("saturation", v.saturation, -100, 100);
        } else if constexpr (std::is_same_v<T, HueSaturation>) {
          in.flag("colorize", v.colorize);
          // colorize is read first because the hue range depends on it: 0..360 when colorizing,
          // -180..180 otherwise.
          in.num("hue", v.hue, v.colorize ? 0 : -180, v.colorize ? 360 : 180);
          in.num("saturation", v.saturation, -100, 100);
          in.num("lightness", v.lightness, -100, 100);
          // Each key must be one of kRanges, and its position selects the entry in v.ranges.
          // Values are read through a child In, and the first error ends the loop.
          if (const Json* r = in.get("range")) {
            if (!r->is_object()) return (void)in.bad("`range` must be an object of colour ranges");
            for (auto it = r->begin(); it != r->end(); ++it) {
              auto pos = std::find_if(kRanges.begin(), kRanges.end(), [&](const char* n) { return it.key() == n; });
              if (pos == kRanges.end())
                return (void)in.bad(strprintf("unknown colour range \"%s\"", it.key().c_str()));
              if (!it->is_object()) return (void)in.bad("`range` entries must be objects");
              HueRange& h = v.ranges[std::size_t(pos - kRanges.begin())];
              In c{*it, {}};
              c.num("hue", h.hue, -180, 180);
              c.num("saturation", h.saturation, -100, 100);
              c.num("lightness", h.lightness, -100, 100);
              // bounds must hold exactly as many numbers as h.bounds.
              if (const Json* b = c.get("bounds")) c.nums(*b, "bounds", h.bounds, -720, 720);
              if (!c.err.empty()) return (void)in.bad(c.err);
            }
          }
        } else if constexpr (std::is_same_v<T, Levels>) {
          // Every key of params is visited. The listed keys are skipped, the composite names set
          // master, and any other key must be a channel name or it is an error.
          for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string& k = it.key();
            if (k == "space" || k == "coalesce" || k == "layer" || k == "name" || k == "clipped") continue;
            if (k == "gray" || k == "master" || k == "rgb") {
              if (!readLevelsChannel(in, *it, k.c_str(), v.master)) return;
              continue;
            }
            // The space is copied so that a failed lookup leaves v.space alone. A channel from
            // another space switches v.space.
            ChannelSpace sp = v.space;
            const int slot = channelSlot(k, sp);
            if (slot < 0) return (void)in.bad(strprintf("unknown levels channel \"%s\"", k.c_str()));
            v.space = sp;
            // Makes sure slots 0..2 exist. The fourth CMYK channel, black, lives in v.black
            // instead.
            if (v.per_channel.size() < 3) v.per_channel.resize(3);
            LevelsChannel& target = sp == ChannelSpace::Cmyk && slot == 3 ? v.black : v.per_channel[std::size_t(slot)];
            if (!readLevelsChannel(in, *it, k.c_str(), target)) return;
          }
        } else if constexpr (std::is_same_v<T, Curves>) {
          in.flag("pencil", v.pencil);
          // smooth is not stored; it only sets how many passes run below, rounded, so 2.6 gives 3.
          float smooth = 0;
          in.num("smooth", smooth, 0, 10);
          // An array sets the composite curve; an object maps channel names to point lists, as in
          // Levels.
          if (const Json* p = in.get("points")) {
            if (p->is_array()) {
              if (!readPoints(in, *p, "points", v.master)) return;
            } else if (p->is_object()) {
              for (auto it = p->begin(); it != p->end(); ++it) {
                const std::string& k = it.key();
                if (k == "gray" || k == "master" || k == "rgb") {
                  if (!readPoints(in, *it, "points", v.master)) return;
                  continue;
                }
                ChannelSpace sp = v.space;
                const int slot = channelSlot(k, sp);
                if (slot < 0) return (void)in.bad(strprintf("unknown curves channel \"%s\"", k.c_str()));
                v.space = sp;
                if (v.per_channel.size() < 3) v.per_channel.resize(3);
                CurvePoints& target = sp == ChannelSpace::Cmyk && slot == 3 ? v.black : v.per_channel[std::size_t(slot)];
                if (!readPoints(in, *it, "points", target)) return;
              }
            } else {
              return (void)in.bad("`points` must be a list of [input, output] points or an object of channels");
            }
          }
          // Smoothing a drawn curve: each pass averages every inner point with its neighbours.
          for (int pass = 0; pass < static_cast<int>(std::lround(smooth)); ++pass) {
            // Curves with fewer than three points and both endpoints are kept. Each pass reads the
            // unchanged copy c, so neighbours are the values before the pass. For example, outputs
            // 0, 1, 0 give the middle (0 + 2 + 0) / 4 = 0.5.
            auto soften = [](CurvePoints& c) {
              if (c.size() < 3) return;
              CurvePoints o = c;
              for (std::size_t i = 1; i + 1 < c.size(); ++i)
                o[i].second = (c[i - 1].second + 2 * c[i].second + c[i + 1].second) / 4;
              c = o;
            };
            soften(v.master);
            for (auto& c : v.per_channel) soften(c);
          }
        } else if constexpr (std::is_same_v<T, ColorBalance>) {
          // Each list must match its array's length; absent keys keep the current values.
          if (const Json* s = in.get("shadows")) in.nums(*s, "shadows", v.shadows, -100, 100);
          if (const Json* s = in.get("midtones")) in.nums(*s, "midtones", v.midtones, -100, 100);
          if (const Json* s = in.get("highlights")) in.nums(*s, "highlights", v.highlights, -100, 100);
          in.flag("preserveLuminosity", v.preserve_luminosity);
        } else if constexpr (std::is_same_v<T, BlackWhite>) {
          // Weights come from the keys named in kRanges, so "reds" sets weights[0], clamped to
          // -200..300.
          for (std::size_t i = 0; i < 6; ++i) in.num(kRanges[i], v.weights[i], -200, 300);
          // Tint on or off is whether the optional holds a colour. Without tintColor, the previous
          // tint or the fixed default colour is used. Turning tint off drops the colour.
          bool tint = v.tint.has_value();
          in.flag("tint", tint);
          Rgb3 c = v.tint ? *v.tint : Rgb3{225 / 255.f, 211 / 255.f, 179 / 255.f};
          if (const Json* t = in.get("tintColor")) in.color(*t, "tintColor", c);
          v.tint = tint ? std::optional<Rgb3>(c) : std::nullopt;
        } else if constexpr (std::is_same_v<T, PhotoFilter>) {
          // The last preset whose id matches wins. A non-string or unknown id is an error. A
          // `color` key, read afterwards, overrides the preset's colour.
          if (const Json* f = in.get("filter")) {
            const PhotoFilterPreset* found = nullptr;
            if (f->is_string())
              for (const auto& p : photoFilterPresets())
                if (f->get<std::string>() == p.id) found = &p;
            if (!found) return (void)in.bad("`filter` must be a preset id");
            v.color = {found->r / 255.f, found->g / 255.f, found->b / 255.f};
          }
          if (const Json* c = in.get("color")) in.color(*c, "color", v.color);
          // Density is stored as 0..1 and exposed as a percentage.
          float d = v.density * 100;
          in.num("density", d, 0, 100);
          v.density = d / 100;
          in.flag("preserveLuminosity", v.preserve_luminosity);
        } else if constexpr (std::is_same_v<T, ChannelMixer>) {
          // Each row holds four percentages from -200 to 300, divided by 100, so [100, 0, 0, 0]
          // becomes [1, 0, 0, 0]. Absent rows are unchanged.
          const char* rows[3] = {"red", "green", "blue"};
          for (std::size_t r = 0; r < 3; ++r)
            if (const Json* row = in.get(rows[r])) {
              std::array<float, 4> pc{};
              if (!in.nums(*row, rows[r], pc, -200, 300)) return;
              for (std::size_t k = 0; k < 4; ++k) v.matrix[r][k] = pc[k] / 100.f;
            }
          in.flag("monochrome", v.monochrome);
        } else if constexpr (std::is_same_v<T, GradientMap>) {
          if (const Json* s = in.get("stops")) {
            // A bare list of stops is wrapped as a linear gradient. The definition is accepted
            // only if Gradient::fromJson parses it, and is stored as JSON.
            Json gdef = s->is_array() ? Json{{"type", "linear"}, {"stops", *s}} : *s;
            if (!Gradient::fromJson(gdef)) return (void)in.bad("`stops` must be a gradient definition or a list of stops");
            v.stops = gdef;
          }
          in.flag("reverse", v.reverse);
          in.flag("dither", v.dither);
        } else if constexpr (std::is_same_v<T, SelectiveColor>) {
          if (const Json* m = in.get("method")) {
            // Only the exact strings "relative" and "absolute" are accepted.
            if (!m->is_string() || (*m != "relative" && *m != "absolute"))
              return (void)in.bad("`method` must be \"relative\" or \"absolute\"");
            v.relative = *m == "relative";
          }
          // Each of the nine groups indexes v.adjustments, and each list must match its entry's
          // length.
          for (std::size_t g = 0; g < 9; ++g)
            if (const Json* c = in.get(kGroups[g])) in.nums(*c, kGroups[g], v.adjustments[g], -100, 100);
        } else if constexpr (std::is_same_v<T, ColorLookup>) {
          if (const Json* ip = in.get("interpolation")) {
            // A non-string value is shown as its JSON text in the error.
            const std::string s = ip->is_string() ? ip->get<std::string>() : ip->dump();
            if (s != "trilinear" && s != "tetrahedral")
              return (void)in.bad(strprintf("`interpolation` must be \"trilinear\" or \"tetrahedral\", not \"%s\"", s.c_str()));
            v.tetrahedral = s == "tetrahedral";
          }
          // interpolation and dither are read before `lut` so that a built-in look, which replaces
          // v whole, keeps them.
          in.flag("dither", v.dither);
          // Order of precedence is `lut`, then `data`, then `file`.
          if (const Json* l = in.get("lut")) {
            auto look = l->is_string() ? makeBuiltinLook(l->get<std::string>()) : std::nullopt;
            if (!look) return (void)in.bad("`lut` must be a built-in look id");
            look->tetrahedral = v.tetrahedral;
            look->dither = v.dither;
            v = std::move(*look);
          } else if (const Json* data = in.get("data")) {
            const Json* fn = in.get("fileName");
            if (!data->is_string() || (fn && !fn->is_string()))
              return (void)in.bad("`fileName` and `data` must be text");
            // Without a fileName the name is empty, and readLookupFile picks a reader from the
            // content.
            const std::string name = fn ? fn->get<std::string>() : "";
            auto t = readLookupFile(name, data->get<std::string>());
            if (!t) return (void)in.bad(t.error());
            // A size of 0 means the reader returned a 1D table.
            if (t->size == 0) return (void)in.bad("one-dimensional lookup tables are not supported here");
            // The file's title is preferred, otherwise the file name.
            v.name = t->title.empty() ? name : t->title;
            v.size = t->size;
            v.lut = std::move(t->values);
            v.source_format = t->format;
            // The raw text is kept alongside the decoded table.
            v.source_bytes = data->get<std::string>();
          } else if (in.get("file")) {
            return (void)in.bad("`file` is read by the caller; pass `fileName` and `data`");
          }
        }
      },
      a);
  // Checked after std::visit because the visitor can only return early. A partially edited record
  // is discarded on error.
  if (!in.err.empty()) return unexpected(in.err);
  return a;
}

}  // namespace tintwerk::compose::adjust

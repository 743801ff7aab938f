// BrushSettings JSON in and out. One field list per record drives both directions.

#include "tintwerk/paint/brush_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::paint {
namespace {

// The position of each name is the Control's integer value, and the cast runs both ways
// (controlName, Out and In's Control reader), so the order of this array is the mapping between
// names and values; In searches exactly 8 entries.
constexpr const char* kControlNames[] = {"off",         "fade",     "penPressure",      "penTilt",
                                         "stylusWheel", "rotation", "initialDirection", "direction"};
// The position of each name is the TextureMode's integer value; textureModeName indexes it and
// textureModeFromName scans all 10 entries, so the order is the mapping.
constexpr const char* kTextureModeNames[] = {"multiply",   "subtract",   "darken",  "overlay",
                                             "colorDodge", "colorBurn",  "linearBurn", "hardMix",
                                             "linearHeight", "height"};
// The position of each name is the TipKind's integer value; mergeJson scans these 3 names and
// casts the match's index back.
constexpr const char* kTipNames[] = {"round", "sampled", "stored"};

// Each channel is clamped to 0..1, scaled to 255 and rounded, so r = 0.5 gives lround(127.5) =
// 128, written "80". The result is lower-case "#rrggbb", 7 characters, which fits the 8-byte
// buffer with its terminator.
std::string hex(const Rgb& c) {
  auto q = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", q(c.r), q(c.g), q(c.b));
  return buf;
}

// Accepts "#rrggbb" with hex digits in either case, or a three-number array on a 0..255 scale, and
// returns channels in 0..1. For example "#FF8000" gives 1, 128/255, 0. Any other shape gives
// nullopt, which mergeJson turns into an error.
std::optional<Rgb> parseColor(const Json& j) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    // Only the full seven-character form is accepted, so a short form such as "#fff" is rejected.
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    unsigned v[3];
    for (int i = 0; i < 3; ++i) {
      unsigned x = 0;
      for (int k = 0; k < 2; ++k) {
        const char ch = s[1 + 2 * i + k];
        // Each digit maps to its value, or to -1 when it is not a hex digit, which rejects the
        // whole colour.
        int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        x = x * 16 + static_cast<unsigned>(d);
      }
      v[i] = x;
    }
    return Rgb{v[0] / 255.f, v[1] / 255.f, v[2] / 255.f};
  }
  if (j.is_array() && j.size() == 3) {
    float v[3];
    for (std::size_t i = 0; i < 3; ++i) {
      if (!j[i].is_number()) return std::nullopt;
      // Clamping happens before the division, so out-of-range numbers saturate instead of failing:
      // [300, -5, 51] gives 1, 0, 0.2.
      v[i] = static_cast<float>(std::clamp(j[i].get<double>(), 0.0, 255.0) / 255.0);
    }
    return Rgb{v[0], v[1], v[2]};
  }
  return std::nullopt;
}

// Writer: fills a JSON object.
struct Out {
  // The object the fields are written into. The numeric overloads ignore their range arguments,
  // because ranges only matter when reading.
  Json& j;
  void operator()(const char* k, double& v, double, double) { j[k] = v; }
  void operator()(const char* k, int& v, int, int) { j[k] = v; }
  void operator()(const char* k, bool& v) { j[k] = v; }
  void operator()(const char* k, std::string& v) { j[k] = v; }
  // Writes the enum as its name, looked up by its integer value.
  void operator()(const char* k, Control& v) { j[k] = kControlNames[static_cast<int>(v)]; }
  void operator()(const char* k, TextureMode& v) { j[k] = kTextureModeNames[static_cast<int>(v)]; }
  // A nested Dynamic goes through toJson(Dynamic), which also writes its curve.
  void operator()(const char* k, Dynamic& v) { j[k] = toJson(v); }
  template <class R>
  void record(const char* k, R& r);
};

// Reader: merges the keys present, failing on unknown keys or wrong types.
struct In {
  // j is the object being read. prefix is the dotted path of the enclosing records, used in
  // messages. error holds only the first failure. seen lists every key asked for, so finishUnknown
  // can report the rest.
  const Json& j;
  std::string prefix;
  std::string error;
  std::vector<std::string> seen;

  // The key counts as seen even when it is absent. JSON null is treated like an absent key, so a
  // null leaves the field at its current value.
  const Json* get(const char* k) {
    seen.emplace_back(k);
    auto it = j.find(k);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  }
  // Later failures are dropped so that the first one wins. With prefix "texture." and key "scale"
  // the message reads "`texture.scale` must be a number".
  void fail(const char* k, const char* what) {
    if (error.empty()) error = "`" + prefix + k + "` must be " + what;
  }
  // A finite number is clamped into [lo, hi], so a size of 9000 becomes 5000. A non-finite number
  // leaves the field unchanged without an error.
  void operator()(const char* k, double& v, double lo, double hi) {
    if (const Json* x = get(k)) {
      if (!x->is_number()) return fail(k, "a number");
      const double d = x->get<double>();
      if (std::isfinite(d)) v = std::clamp(d, lo, hi);
    }
  }
  // The value is rounded to the nearest integer and then clamped. For count in 1..16, 3.6 becomes
  // 4 and 40 becomes 16.
  void operator()(const char* k, int& v, int lo, int hi) {
    if (const Json* x = get(k)) {
      if (!x->is_number()) return fail(k, "a number");
      const double d = x->get<double>();
      if (std::isfinite(d)) v = static_cast<int>(std::clamp(std::round(d), double(lo), double(hi)));
    }
  }
  // Only real JSON booleans are accepted; 0 and 1 fail.
  void operator()(const char* k, bool& v) {
    if (const Json* x = get(k)) {
      if (!x->is_boolean()) return fail(k, "true or false");
      v = x->get<bool>();
    }
  }
  void operator()(const char* k, std::string& v) {
    if (const Json* x = get(k)) {
      if (!x->is_string()) return fail(k, "a string");
      v = x->get<std::string>();
    }
  }
  // A non-string never matches any of the 8 names, so it falls through to the failure.
  void operator()(const char* k, Control& v) {
    if (const Json* x = get(k)) {
      for (int i = 0; i < 8; ++i)
        if (x->is_string() && x->get<std::string>() == kControlNames[i]) {
          v = static_cast<Control>(i);
          return;
        }
      fail(k, "one of off, fade, penPressure, penTilt, stylusWheel, rotation, initialDirection, "
              "direction");
    }
  }
  void operator()(const char* k, TextureMode& v) {
    if (const Json* x = get(k)) {
      auto m = x->is_string() ? textureModeFromName(x->get<std::string>()) : std::nullopt;
      if (!m)
        return fail(k, "one of multiply, subtract, darken, overlay, colorDodge, colorBurn, "
                       "linearBurn, hardMix, linearHeight, height");
      v = *m;
    }
  }
  void operator()(const char* k, Dynamic& v);
  template <class R>
  void record(const char* k, R& r);
  // Runs after every field has been read. It is skipped once an error exists, so the first error
  // wins. Otherwise the first key of j that is missing from seen becomes the error.
  void finishUnknown() {
    if (!error.empty() || !j.is_object()) return;
    for (auto it = j.begin(); it != j.end(); ++it)
      if (std::find(seen.begin(), seen.end(), it.key()) == seen.end()) {
        error = "unknown brush field `" + prefix + it.key() + "`";
        return;
      }
  }
};

// Each fields overload is the single key list for one record. V is Out or In, so a key added here
// is both written and read. Ranges go with the key and are applied only by In.
template <class V>
void fields(Dynamic& d, V& v) {
  v("jitter", d.jitter, 0.0, 1.0);
  v("control", d.control);
  // At least one step is kept.
  v("fadeSteps", d.fadeSteps, 1, 9999);
  v("minimum", d.minimum, 0.0, 1.0);
}

template <class V>
void fields(ShapeDynamics& s, V& v) {
  v("enabled", s.enabled);
  v("size", s.size);
  v("tiltScale", s.tiltScale, 0.0, 2.0);
  v("angle", s.angle);
  v("roundness", s.roundness);
  v("flipXJitter", s.flipXJitter);
  v("flipYJitter", s.flipYJitter);
  v("brushProjection", s.brushProjection);
}

template <class V>
void fields(Scattering& s, V& v) {
  v("enabled", s.enabled);
  v("scatter", s.scatter);
  v("bothAxes", s.bothAxes);
  // Both the scattering and the dual-brush counts are rounded and held in 1..16 on read.
  v("count", s.count, 1, 16);
  v("countJitter", s.countJitter);
}

template <class V>
void fields(Texture& t, V& v) {
  v("enabled", t.enabled);
  v("pattern", t.pattern);
  v("invert", t.invert);
  v("scale", t.scale, 1.0, 1000.0);
  v("brightness", t.brightness, -150.0, 150.0);
  v("contrast", t.contrast, -50.0, 100.0);
  v("eachTip", t.eachTip);
  v("mode", t.mode);
  v("depth", t.depth, 0.0, 1.0);
  v("depthJitter", t.depthJitter);
}

template <class V>
void fields(DualBrush& d, V& v) {
  v("enabled", d.enabled);
  v("mode", d.mode);
  v("tip", d.tip);
  v("size", d.size, 0.5, 5000.0);
  v("hardness", d.hardness, 0.0, 1.0);
  v("roundness", d.roundness, 0.01, 1.0);
  v("angle", d.angle, -360.0, 360.0);
  v("spacing", d.spacing, 0.01, 10.0);
  v("scatter", d.scatter, 0.0, 10.0);
  v("bothAxes", d.bothAxes);
  v("count", d.count, 1, 16);
  v("flip", d.flip);
}

template <class V>
void fields(ColorDynamics& c, V& v) {
  v("enabled", c.enabled);
  v("perTip", c.perTip);
  v("fgBg", c.fgBg, 0.0, 1.0);
  v("hueJitter", c.hueJitter, 0.0, 1.0);
  v("saturationJitter", c.saturationJitter, 0.0, 1.0);
  v("brightnessJitter", c.brightnessJitter, 0.0, 1.0);
  v("purity", c.purity, -1.0, 1.0);
}

template <class V>
void fields(Transfer& t, V& v) {
  v("enabled", t.enabled);
  v("opacity", t.opacity);
  v("flow", t.flow);
  v("wetness", t.wetness);
  v("mix", t.mix);
}

template <class V>
void fields(Smoothing& s, V& v) {
  v("enabled", s.enabled);
  v("amount", s.amount, 0.0, 1.0);
  v("pulledString", s.pulledString);
  v("catchUp", s.catchUp);
  v("catchUpOnEnd", s.catchUpOnEnd);
  v("adjustForZoom", s.adjustForZoom);
}

// Mixer amounts use a 0..100 scale, unlike the 0..1 fractions used elsewhere.
template <class V>
void fields(MixerSettings& m, V& v) {
  v("wet", m.wet, 0.0, 100.0);
  v("load", m.load, 0.0, 100.0);
  v("mix", m.mix, 0.0, 100.0);
  v("flow", m.flow, 0.0, 100.0);
  v("sampleAllLayers", m.sampleAllLayers);
  v("loadAfterStroke", m.loadAfterStroke);
  v("reloadAfterStroke", m.reloadAfterStroke);
  v("cleanAfterStroke", m.cleanAfterStroke);
}

template <class V>
void fields(Pose& p, V& v) {
  v("enabled", p.enabled);
  v("tiltX", p.tiltX, -90.0, 90.0);
  v("tiltY", p.tiltY, -90.0, 90.0);
  v("rotation", p.rotation, -360.0, 360.0);
  v("pressure", p.pressure, 0.0, 1.0);
  v("overrideTiltX", p.overrideTiltX);
  v("overrideTiltY", p.overrideTiltY);
  v("overrideRotation", p.overrideRotation);
  v("overridePressure", p.overridePressure);
}

// The record's fields are written into a fresh object through the same list, which then replaces
// whatever j held under k.
template <class R>
void Out::record(const char* k, R& r) {
  Json sub = Json::object();
  Out o{sub};
  fields(r, o);
  j[k] = std::move(sub);
}

// An absent or null key leaves the record unchanged, and a non-object fails. Otherwise a child
// reader extends the prefix with "k.", reads the fields, reports the child's unknown keys, and
// passes the child's error up only when the parent has none yet.
template <class R>
void In::record(const char* k, R& r) {
  const Json* x = get(k);
  if (!x) return;
  if (!x->is_object()) return fail(k, "an object");
  In sub{*x, prefix + k + ".", {}, {}};
  fields(r, sub);
  sub.finishUnknown();
  if (error.empty()) error = sub.error;
}

// Works like In::record, plus a "curve" key that is read by hand. Calling sub.get("curve") marks
// it as seen before finishUnknown runs.
void In::operator()(const char* k, Dynamic& d) {
  const Json* x = get(k);
  if (!x) return;
  if (!x->is_object()) return fail(k, "an object");
  In sub{*x, prefix + k + ".", {}, {}};
  fields(d, sub);
  if (const Json* c = sub.get("curve")) {
    std::vector<std::pair<double, double>> pts;
    bool ok = c->is_array();
    // A non-array curve iterates an empty array instead, so the loop is skipped and ok stays
    // false.
    for (const Json& p : ok ? *c : Json::array()) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
        ok = false;
        break;
      }
      // Both coordinates are clamped to 0..1 rather than rejected.
      pts.emplace_back(std::clamp(p[0].get<double>(), 0.0, 1.0),
                       std::clamp(p[1].get<double>(), 0.0, 1.0));
    }
    if (!ok) {
      sub.fail("curve", "a list of [input, output] pairs");
    } else {
      // Points are ordered by input, then by output: [[1,0.5],[0,2]] becomes (0,1), (1,0.5). A bad
      // curve leaves the old one untouched, while an empty list clears it.
      std::sort(pts.begin(), pts.end());
      d.curve = std::move(pts);
    }
  }
  sub.finishUnknown();
  if (error.empty()) error = sub.error;
}

}  // namespace

// These names are the only ones mergeJson accepts in "locks". The list is built once on first use.
const std::vector<std::string>& lockableSections() {
  static const std::vector<std::string> k = {"shapeDynamics", "scattering", "texture",  "dualBrush",
                                             "colorDynamics", "transfer",   "pose",     "noise",
                                             "wetEdges",      "buildUp",    "smoothing", "protectTexture"};
  return k;
}

const char* controlName(Control c) { return kControlNames[static_cast<int>(c)]; }
const char* textureModeName(TextureMode m) { return kTextureModeNames[static_cast<int>(m)]; }
const char* tipKindName(TipKind t) { return kTipNames[static_cast<int>(t)]; }
std::optional<TextureMode> textureModeFromName(const std::string& s) {
  for (int i = 0; i < 10; ++i)
    if (s == kTextureModeNames[i]) return static_cast<TextureMode>(i);
  return std::nullopt;
}

// fields takes non-const references because the same list serves the reader, so it runs on a copy.
// The curve is always written, as [input, output] pairs, even when it is empty.
Json toJson(const Dynamic& d) {
  Json j = Json::object();
  Out o{j};
  Dynamic copy = d;
  fields(copy, o);
  Json c = Json::array();
  for (const auto& p : d.curve) c.push_back({p.first, p.second});
  j["curve"] = std::move(c);
  return j;
}

// Works on a copy for the same reason as toJson(Dynamic). The 0, 0 ranges are ignored by Out. The
// top-level keys are listed by hand here and again in mergeJson, so a new field needs both places.
Json toJson(const BrushSettings& b0) {
  BrushSettings b = b0;
  Json j = Json::object();
  Out o{j};
  o("size", b.size, 0, 0);
  o("hardness", b.hardness, 0, 0);
  o("spacing", b.spacing, 0, 0);
  o("spacingEnabled", b.spacingEnabled);
  o("opacity", b.opacity, 0, 0);
  o("flow", b.flow, 0, 0);
  o("pressureSize", b.pressureSize);
  o("pressureOpacity", b.pressureOpacity);
  // An unset colour is written as null, and mergeJson reads null back as unset.
  j["color"] = b.color ? Json(hex(*b.color)) : Json();
  j["background"] = b.background ? Json(hex(*b.background)) : Json();
  o("erase", b.erase);
  o("behind", b.behind);
  j["mode"] = std::string(color::blendModeCamelName(b.mode));
  j["tip"] = tipKindName(b.tip);
  o("tipId", b.tipId);
  o("angle", b.angle, 0, 0);
  o("roundness", b.roundness, 0, 0);
  o("flipX", b.flipX);
  o("flipY", b.flipY);
  o("aliased", b.aliased);
  o("square", b.square);
  o.record("shapeDynamics", b.shapeDynamics);
  o.record("scattering", b.scattering);
  o.record("texture", b.texture);
  o.record("dualBrush", b.dualBrush);
  o.record("colorDynamics", b.colorDynamics);
  o.record("transfer", b.transfer);
  o.record("pose", b.pose);
  o("noise", b.noise);
  o("wetEdges", b.wetEdges);
  o("buildUp", b.buildUp);
  o("buildUpRate", b.buildUpRate, 0, 0);
  o.record("smoothing", b.smoothing);
  o("protectTexture", b.protectTexture);
  j["locks"] = b.locks;
  o.record("mixer", b.mixer);
  j["seed"] = b.seed ? Json(*b.seed) : Json();
  return j;
}

// Reads into a copy and assigns to out only when no error occurred, so a failed merge leaves out
// untouched. Absent keys keep their current values, so this merges rather than replaces.
Status mergeJson(BrushSettings& out, const Json& j) {
  if (!j.is_object()) return unexpected(std::string("`brush` must be an object"));
  BrushSettings b = out;
  In in{j, "", {}, {}};
  in("size", b.size, 0.5, 5000.0);
  in("hardness", b.hardness, 0.0, 1.0);
  in("spacing", b.spacing, 0.01, 10.0);
  in("spacingEnabled", b.spacingEnabled);
  in("opacity", b.opacity, 0.0, 1.0);
  in("flow", b.flow, 0.0, 1.0);
  in("pressureSize", b.pressureSize);
  // The snake_case alias fills the same field. When both spellings are present the alias wins,
  // since it is read second, and both count as seen.
  in("pressure_size", b.pressureSize);
  in("pressureOpacity", b.pressureOpacity);
  in("pressure_opacity", b.pressureOpacity);
  // Colours are read by hand because null here means "clear the colour", whereas In::get treats
  // null as absent. Each key is marked seen first so finishUnknown accepts it.
  for (const char* k : {"color", "background"}) {
    in.seen.emplace_back(k);
    if (!j.contains(k)) continue;
    std::optional<Rgb>& slot = std::string(k) == "color" ? b.color : b.background;
    if (j[k].is_null()) {
      slot.reset();
    } else if (auto c = parseColor(j[k])) {
      slot = c;
    } else {
      in.fail(k, "a colour \"#rrggbb\" or [r, g, b]");
    }
  }
  in("erase", b.erase);
  in("behind", b.behind);
  if (const Json* m = in.get("mode")) {
    auto mode = m->is_string() ? color::blendModeFromName(m->get<std::string>()) : std::nullopt;
    // A name that blendModeFromName knows is still rejected when it is PassThrough.
    if (!mode || *mode == color::BlendMode::PassThrough)
      in.fail("mode", "a blend mode");
    else
      b.mode = *mode;
  }
  // The tip must exactly match one of the three names; a non-string fails.
  if (const Json* t = in.get("tip")) {
    bool found = false;
    for (int i = 0; i < 3; ++i)
      if (t->is_string() && t->get<std::string>() == kTipNames[i]) {
        b.tip = static_cast<TipKind>(i);
        found = true;
      }
    if (!found) in.fail("tip", "round, sampled or stored");
  }
  in("tipId", b.tipId);
  in("angle", b.angle, -360.0, 360.0);
  in("roundness", b.roundness, 0.01, 1.0);
  in("flipX", b.flipX);
  in("flipY", b.flipY);
  in("aliased", b.aliased);
  in("square", b.square);
  in.record("shapeDynamics", b.shapeDynamics);
  in.record("scattering", b.scattering);
  in.record("texture", b.texture);
  in.record("dualBrush", b.dualBrush);
  in.record("colorDynamics", b.colorDynamics);
  in.record("transfer", b.transfer);
  // The older combined switch is read as both tilt overrides.
  if (j.contains("pose") && j["pose"].is_object() && j["pose"].contains("overrideTilt")) {
    // The copy is edited, so the caller's JSON is never changed.
    Json pose = j["pose"];
    const Json ot = pose["overrideTilt"];
    pose.erase("overrideTilt");
    if (!ot.is_boolean()) {
      in.fail("pose.overrideTilt", "true or false");
    } else {
      // Explicit per-axis keys win: {"overrideTilt": true, "overrideTiltX": false} gives X false
      // and Y true.
      if (!pose.contains("overrideTiltX")) pose["overrideTiltX"] = ot;
      if (!pose.contains("overrideTiltY")) pose["overrideTiltY"] = ot;
    }
    In sub{pose, "pose.", {}, {}};
    fields(b.pose, sub);
    sub.finishUnknown();
    // This path bypasses in.get, so "pose" is marked seen here.
    in.seen.emplace_back("pose");
    if (in.error.empty()) in.error = sub.error;
  } else {
    in.record("pose", b.pose);
  }
  in("noise", b.noise);
  in("wetEdges", b.wetEdges);
  in("buildUp", b.buildUp);
  in("buildUpRate", b.buildUpRate, 0.0, 1000.0);
  in.record("smoothing", b.smoothing);
  in("protectTexture", b.protectTexture);
  // Every entry must be a known section name. Repeats are dropped and first-seen order is kept, so
  // ["texture", "pose", "texture"] gives ["texture", "pose"]. One bad entry fails the whole list
  // and keeps the old locks, and an empty list clears them.
  if (const Json* l = in.get("locks")) {
    std::vector<std::string> locks;
    bool ok = l->is_array();
    for (const Json& s : ok ? *l : Json::array()) {
      const auto& names = lockableSections();
      if (!s.is_string() || std::find(names.begin(), names.end(), s.get<std::string>()) == names.end()) {
        ok = false;
        break;
      }
      if (std::find(locks.begin(), locks.end(), s.get<std::string>()) == locks.end())
        locks.push_back(s.get<std::string>());
    }
    if (ok)
      b.locks = std::move(locks);
    else
      in.fail("locks", "a list of brush section names");
  }
  in.record("mixer", b.mixer);
  // The seed is read by hand because null resets it. Only non-negative integers are taken: 42 is
  // kept, while -1 and 1.5 fail.
  in.seen.emplace_back("seed");
  if (j.contains("seed")) {
    const Json& s = j["seed"];
    if (s.is_null())
      b.seed.reset();
    else if (s.is_number_unsigned() || (s.is_number_integer() && s.get<std::int64_t>() >= 0))
      b.seed = s.get<std::uint64_t>();
    else
      in.fail("seed", "an unsigned 64-bit integer");
  }
  // The top-level unknown-key check runs last, so any earlier error takes precedence.
  in.finishUnknown();
  if (!in.error.empty()) return unexpected(in.error);
  out = std::move(b);
  return {};
}

// Starts from next and copies back each section that cur has locked. Texture is also kept when
// cur.protectTexture is set, and a buildUp lock keeps the rate too. Unlockable fields such as
// size, colour and mixer always come from next, and the result keeps cur's locks.
BrushSettings applyPreset(const BrushSettings& cur, const BrushSettings& next) {
  BrushSettings r = next;
  auto locked = [&](const char* s) {
    return std::find(cur.locks.begin(), cur.locks.end(), s) != cur.locks.end();
  };
  if (locked("shapeDynamics")) r.shapeDynamics = cur.shapeDynamics;
  if (locked("scattering")) r.scattering = cur.scattering;
  if (locked("texture") || cur.protectTexture) r.texture = cur.texture;
  if (locked("dualBrush")) r.dualBrush = cur.dualBrush;
  if (locked("colorDynamics")) r.colorDynamics = cur.colorDynamics;
  if (locked("transfer")) r.transfer = cur.transfer;
  if (locked("pose")) r.pose = cur.pose;
  if (locked("noise")) r.noise = cur.noise;
  if (locked("wetEdges")) r.wetEdges = cur.wetEdges;
  if (locked("buildUp")) {
    r.buildUp = cur.buildUp;
    r.buildUpRate = cur.buildUpRate;
  }
  if (locked("smoothing")) r.smoothing = cur.smoothing;
  if (locked("protectTexture")) r.protectTexture = cur.protectTexture;
  r.locks = cur.locks;
  return r;
}

// Each entry is a name, a tool kind and a partial JSON object. The list is built once on first
// use.
const std::vector<ToolPreset>& builtinToolPresets() {
  static const std::vector<ToolPreset> k = {
      {"Soft Round 100 px", "brush", Json{{"size", 100}, {"hardness", 0}}},
      {"Hard Round 12 px", "brush", Json{{"size", 12}, {"hardness", 1}}},
      {"Soft Eraser 60 px", "eraser", Json{{"size", 60}, {"hardness", 0}}},
      {"Radial Gradient", "gradient", Json{{"gradient_style", "radial"}}},
      {"Clone Soft 40 px", "cloneStamp", Json{{"size", 40}, {"hardness", 0.2}}},
  };
  return k;
}

// Takes the larger of a rounded 25% step and +1, clamped to 1..5000. So 1 becomes 2, 100 becomes
// 125, and 4500 becomes 5000.
double increasedSize(double s) {
  return std::clamp(std::max(std::round(s * 1.25), s + 1), 1.0, 5000.0);
}
// Takes the smaller of a rounded 1/1.25 step and -1, clamped to 1..5000. So 100 becomes 80, 3
// becomes 2, and 1 stays 1.
double decreasedSize(double s) {
  return std::clamp(std::min(std::round(s / 1.25), s - 1), 1.0, 5000.0);
}
// Snaps the hardness to quarters, steps by dir and clamps to 0..1. For example 0.6 with dir +1
// gives round(2.4) = 2, plus 1 is 3, which is 0.75.
double steppedHardness(double h, int dir) {
  return std::clamp(std::round(std::clamp(h, 0.0, 1.0) * 4) + dir, 0.0, 4.0) / 4.0;
}

}  // namespace tintwerk::paint

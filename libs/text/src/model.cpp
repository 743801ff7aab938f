// The text model's characters, runs and stored form.

#include "tintwerk/text/model.hpp"

#include "tintwerk/text/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace tintwerk::text {
namespace {

// Each name list is indexed by its enum's value: reading turns a matched position i into E(i) and
// writing indexes with size_t(e), so entries must stay in enum order.
const char* const kKerning[] = {"Metrics", "Optical", "Off"};
const char* const kCaps[] = {"Normal", "SmallCaps", "AllCaps"};
const char* const kBaseline[] = {"Normal", "Superscript", "Subscript"};
const char* const kAlign[] = {"Left", "Center", "Right", "JustifyLeft", "JustifyCenter", "JustifyRight", "JustifyAll"};
const char* const kDirection[] = {"Auto", "Ltr", "Rtl"};
const char* const kShape[] = {"Point", "Box", "Path", "Area"};
const char* const kOrientation[] = {"Horizontal", "Vertical"};
const char* const kAntiAlias[] = {"None", "Sharp", "Crisp", "Strong", "Smooth", "Windows", "WindowsLcd"};

// Writes a colour as a three-element array, the form Reader::rgb reads back.
Json rgbJson(const Rgb& c) { return Json::array({c.r, c.g, c.b}); }
// An empty optional is written as null, which optStr and optNum read back as a reset.
template <class T>
Json optJson(const std::optional<T>& v) { return v ? Json(*v) : Json(nullptr); }

// Reads one field of an object; a field of the wrong kind fails with its name.
struct Reader {
  Reader(const Json& json, std::string w) : j(json), where(std::move(w)) {}
  // Held by reference, so the Json must outlive the Reader.
  const Json& j;
  // Inserted after "text " in messages; for example, "runs style " gives "text runs style
  // `size_pt` must be a number".
  std::string where;
  // Holds only the first failure; once it is set, get() returns null, so later reads leave their
  // fields alone.
  std::string error;

  // Returns null for an earlier error, a non-object, a missing key or a null value, so absent and
  // null fields both keep their current value.
  const Json* get(const char* k) {
    if (!error.empty() || !j.is_object()) return nullptr;
    auto it = j.find(k);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  }
  void fail(const char* k, const char* what) {
    // With where empty and k "text", this gives "text `text` must be a string".
    if (error.empty()) error = "text " + where + "`" + k + "` must be " + what;
  }
  void str(const char* k, std::string& v) {
    if (const Json* x = get(k)) x->is_string() ? void(v = x->get<std::string>()) : fail(k, "a string");
  }
  void optStr(const char* k, std::optional<std::string>& v) {
    // Unlike get(), an explicit null here clears the optional, while a missing key leaves it
    // unchanged.
    if (!j.is_object() || !j.contains(k)) return;
    if (j[k].is_null()) v.reset();
    else if (j[k].is_string()) v = j[k].get<std::string>();
    else fail(k, "a string or null");
  }
  template <class N>
  void num(const char* k, N& v) {
    if (const Json* x = get(k)) {
      // The value is read as a double and then converted to N; for an unsigned field, 400.7
      // becomes 400.
      if (x->is_number() && std::isfinite(x->get<double>())) v = N(x->get<double>());
      else fail(k, "a number");
    }
  }
  void optNum(const char* k, std::optional<float>& v) {
    if (!j.is_object() || !j.contains(k)) return;
    if (j[k].is_null()) v.reset();
    else if (j[k].is_number() && std::isfinite(j[k].get<double>())) v = j[k].get<float>();
    else fail(k, "a number or null");
  }
  void boolean(const char* k, bool& v) {
    if (const Json* x = get(k)) x->is_boolean() ? void(v = x->get<bool>()) : fail(k, "true or false");
  }
  // Matches the exact, case-sensitive name and stores its position as the enum value; a non-string
  // or unknown name fails.
  template <class E, std::size_t N>
  void choice(const char* k, E& v, const char* const (&names)[N]) {
    if (const Json* x = get(k)) {
      if (x->is_string())
        for (std::size_t i = 0; i < N; ++i)
          if (x->get<std::string>() == names[i]) {
            v = E(i);
            return;
          }
      fail(k, "one of its names");
    }
  }
  void rgb(const char* k, Rgb& v) {
    if (const Json* x = get(k)) {
      if (x->is_array() && x->size() == 3 && (*x)[0].is_number() && (*x)[1].is_number() && (*x)[2].is_number()) {
        float c[3];
        // Each component is clamped to 0–1, so [1.5, -0.2, 0.5] becomes {1, 0, 0.5}; a NaN passes
        // through std::clamp unchanged, which is why it is checked after the clamp.
        for (int i = 0; i < 3; ++i) c[i] = std::clamp((*x)[std::size_t(i)].get<float>(), 0.f, 1.f);
        if (std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[2])) return fail(k, "three numbers 0–1");
        v = {c[0], c[1], c[2]};
      } else {
        fail(k, "three numbers 0–1");
      }
    }
  }
};

// Fields that are absent or null keep the value already in s. After a failure, later fields are
// not written, but the ones read earlier stay set.
void readChar(Reader& r, CharStyle& s) {
  r.str("font_family", s.font_family);
  r.str("font_style", s.font_style);
  r.optStr("postscript_name", s.postscript_name);
  r.num("weight", s.weight);
  // The clamp runs even when weight was absent: 50 becomes 100 and 1000 becomes 900.
  s.weight = std::clamp(s.weight, 100u, 900u);
  r.boolean("italic", s.italic);
  r.num("size_pt", s.size_pt);
  r.rgb("color", s.color);
  r.num("tracking", s.tracking);
  r.optNum("leading_pt", s.leading_pt);
  r.num("baseline_shift_pt", s.baseline_shift_pt);
  r.num("horizontal_scale", s.horizontal_scale);
  r.num("vertical_scale", s.vertical_scale);
  r.boolean("underline", s.underline);
  r.boolean("strikethrough", s.strikethrough);
  r.boolean("faux_bold", s.faux_bold);
  r.boolean("faux_italic", s.faux_italic);
  r.choice("kerning", s.kerning, kKerning);
  r.num("kern", s.kern);
  r.choice("caps", s.caps, kCaps);
  r.choice("baseline", s.baseline, kBaseline);
  r.boolean("ligatures", s.ligatures);
  r.boolean("discretionary_ligatures", s.discretionary_ligatures);
  // The old list is cleared before items are checked, so a bad item leaves only the items before
  // it. Each tag must be exactly four characters, and a missing value means 1.
  if (const Json* f = r.get("features")) {
    if (!f->is_array()) return r.fail("features", "a list");
    s.features.clear();
    for (const Json& x : *f) {
      if (!x.is_object() || !x.contains("tag") || !x["tag"].is_string() || x["tag"].get<std::string>().size() != 4)
        return r.fail("features", "a list of {tag, value}");
      s.features.push_back({x["tag"].get<std::string>(), x.value("value", 1u)});
    }
  }
  // Each axis needs a four-character name and a numeric value; as with features, items before a
  // bad one are kept.
  if (const Json* f = r.get("variations")) {
    if (!f->is_array()) return r.fail("variations", "a list");
    s.variations.clear();
    for (const Json& x : *f) {
      if (!x.is_object() || !x.contains("axis") || !x["axis"].is_string() || x["axis"].get<std::string>().size() != 4 ||
          !x.contains("value") || !x["value"].is_number())
        return r.fail("variations", "a list of {axis, value}");
      s.variations.push_back({x["axis"].get<std::string>(), x["value"].get<float>()});
    }
  }
  r.optStr("language", s.language);
  r.boolean("rotate_roman", s.rotate_roman);
  r.optStr("style_sheet", s.style_sheet);
  // Sizes outside what can be drawn are kept to the drawable range.
  if (!(s.size_pt > 0)) s.size_pt = 12;
  s.size_pt = std::clamp(s.size_pt, 0.01f, 1296.f);
  s.horizontal_scale = std::clamp(s.horizontal_scale, 0.01f, 10.f);
  s.vertical_scale = std::clamp(s.vertical_scale, 0.01f, 10.f);
}

void readPara(Reader& r, ParagraphStyle& s) {
  r.choice("align", s.align, kAlign);
  r.num("first_line_indent_pt", s.first_line_indent_pt);
  r.num("start_indent_pt", s.start_indent_pt);
  r.num("end_indent_pt", s.end_indent_pt);
  r.num("space_before_pt", s.space_before_pt);
  r.num("space_after_pt", s.space_after_pt);
  r.num("auto_leading", s.auto_leading);
  // Clamped to 0–50 whether or not the key was present.
  s.auto_leading = std::clamp(s.auto_leading, 0.f, 50.f);
  r.choice("direction", s.direction, kDirection);
  r.boolean("hyphenate", s.hyphenate);
  r.optStr("style_sheet", s.style_sheet);
}

// Makes run lengths sum to exactly total. Zero-length runs are dropped, a run that crosses total
// is cut, and runs after that are discarded. For example, lengths 3, 0, 5 with total 6 become 3,
// 3, and with total 10 they become 3, 7 because the last run absorbs the shortfall.
template <class Run>
void fitRuns(std::vector<Run>& runs, std::size_t total) {
  std::vector<Run> out;
  std::size_t at = 0;
  for (auto& r : runs) {
    if (at >= total) break;
    if (r.len == 0) continue;
    r.len = std::min(r.len, total - at);
    at += r.len;
    out.push_back(std::move(r));
  }
  // When no run survived (all empty, or total is 0), a copy of the first run or a default run is
  // kept, so the list is never empty.
  if (out.empty()) out.push_back(runs.empty() ? Run{} : runs.front());
  out.back().len += total - at;
  // Needed when total is 0: a kept copy of a run of length 5 has at still 0, so only this line
  // brings it down to 0.
  if (out.size() == 1) out[0].len = total;
  runs = std::move(out);
}

}  // namespace

// Returns one element per code point, which normalizeRuns uses as the text length.
std::u32string decodeUtf8(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n counts the continuation bytes announced by the lead byte: 0xxxxxxx gives 0, 110xxxxx gives
    // 1, 1110xxxx gives 2 and 11110xxx gives 3. Anything else, such as a stray continuation byte,
    // gives -1.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    // Every continuation byte must lie inside the string, so a sequence cut off at the end fails.
    bool ok = n >= 0 && i + std::size_t(n) < s.size();
    for (int k = 1; ok && k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + std::size_t(k)]);
      if ((d >> 6) != 2) ok = false;
      else cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, values above 0x10FFFF and surrogates; for example, C0 80 decodes to
    // 0, which is below 0x80, so it fails.
    if (ok && ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    // A failure emits U+FFFD and moves on by one byte only, so the following bytes are tried again
    // as lead bytes: E2 82 'A' gives FFFD, FFFD, 'A'.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += std::size_t(n) + 1;
    }
  }
  return out;
}

std::string encodeUtf8(const std::u32string& s) {
  std::string o;
  for (char32_t c : s) {
    // Values that UTF-8 cannot carry become U+FFFD instead of producing bad bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      o += char(c);
    } else if (c < 0x800) {
      o += char(0xC0 | (c >> 6));
      o += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      o += char(0xE0 | (c >> 12));
      o += char(0x80 | ((c >> 6) & 0x3F));
      o += char(0x80 | (c & 0x3F));
    } else {
      o += char(0xF0 | (c >> 18));
      o += char(0x80 | ((c >> 12) & 0x3F));
      o += char(0x80 | ((c >> 6) & 0x3F));
      o += char(0x80 | (c & 0x3F));
    }
  }
  return o;
}

// Run lengths count code points, not bytes. With no runs, a single run is seeded from the
// model-wide family, size and colour. Afterwards, both the character runs and the paragraph runs
// cover exactly the text; a paragraph list that is empty gets one default paragraph from fitRuns.
void normalizeRuns(TextModel& m) {
  const std::size_t n = decodeUtf8(m.text).size();
  if (m.runs.empty()) {
    StyleRun r;
    r.style.font_family = m.font_family;
    r.style.size_pt = m.size_pt;
    r.style.color = m.color;
    m.runs.push_back(r);
  }
  fitRuns(m.runs, n);
  fitRuns(m.paragraphs, n);
}

// Walks the runs from the start. With lengths 2 and 3, position 4 falls in the second run, and a
// position past the end, such as 7, gets the last run's style. A model with no runs gets a static
// default style.
const CharStyle& styleAt(const TextModel& m, std::size_t at) {
  static const CharStyle kDefault;
  std::size_t pos = 0;
  for (const auto& r : m.runs) {
    if (at < pos + r.len) return r.style;
    pos += r.len;
  }
  return m.runs.empty() ? kDefault : m.runs.back().style;
}

// Uses the same name tables as the stored form.
const char* antiAliasName(AntiAlias a) { return kAntiAlias[std::size_t(a)]; }
const char* alignName(Align a) { return kAlign[std::size_t(a)]; }

// Writes every field, including empty lists and nulls, under the keys readChar reads; readChar's
// clamps still apply when the result is read back.
Json toJson(const CharStyle& s) {
  Json f = Json::array();
  for (const auto& x : s.features) f.push_back({{"tag", x.tag}, {"value", x.value}});
  Json v = Json::array();
  for (const auto& x : s.variations) v.push_back({{"axis", x.axis}, {"value", x.value}});
  return Json{{"font_family", s.font_family},
              {"font_style", s.font_style},
              {"postscript_name", optJson(s.postscript_name)},
              {"weight", s.weight},
              {"italic", s.italic},
              {"size_pt", s.size_pt},
              {"color", rgbJson(s.color)},
              {"tracking", s.tracking},
              {"leading_pt", optJson(s.leading_pt)},
              {"baseline_shift_pt", s.baseline_shift_pt},
              {"horizontal_scale", s.horizontal_scale},
              {"vertical_scale", s.vertical_scale},
              {"underline", s.underline},
              {"strikethrough", s.strikethrough},
              {"faux_bold", s.faux_bold},
              {"faux_italic", s.faux_italic},
              {"kerning", kKerning[std::size_t(s.kerning)]},
              {"kern", s.kern},
              {"caps", kCaps[std::size_t(s.caps)]},
              {"baseline", kBaseline[std::size_t(s.baseline)]},
              {"ligatures", s.ligatures},
              {"discretionary_ligatures", s.discretionary_ligatures},
              {"features", f},
              {"variations", v},
              {"language", optJson(s.language)},
              {"rotate_roman", s.rotate_roman},
              {"style_sheet", optJson(s.style_sheet)}};
}

Json toJson(const ParagraphStyle& s) {
  return Json{{"align", kAlign[std::size_t(s.align)]},
              {"first_line_indent_pt", s.first_line_indent_pt},
              {"start_indent_pt", s.start_indent_pt},
              {"end_indent_pt", s.end_indent_pt},
              {"space_before_pt", s.space_before_pt},
              {"space_after_pt", s.space_after_pt},
              {"auto_leading", s.auto_leading},
              {"direction", kDirection[std::size_t(s.direction)]},
              {"hyphenate", s.hyphenate},
              {"style_sheet", optJson(s.style_sheet)}};
}

// Run and paragraph lengths are written in code points, matching what normalizeRuns produced.
Json toJson(const TextModel& m) {
  Json runs = Json::array(), paras = Json::array();
  for (const auto& r : m.runs) runs.push_back({{"len", r.len}, {"style", toJson(r.style)}});
  for (const auto& r : m.paragraphs) paras.push_back({{"len", r.len}, {"style", toJson(r.style)}});
  return Json{{"text", m.text},
              {"font_family", m.font_family},
              {"size_pt", m.size_pt},
              {"color", rgbJson(m.color)},
              {"transform", m.transform},
              {"runs", runs},
              {"paragraphs", paras},
              {"shape", {{"kind", kShape[std::size_t(m.shape.kind)]}, {"box", m.shape.box}}},
              {"orientation", kOrientation[std::size_t(m.orientation)]},
              {"antialias", kAntiAlias[std::size_t(m.antialias)]},
              {"warp",
               {{"style", m.warp.style},
                {"value", m.warp.value},
                {"horizontal_distortion", m.warp.horizontal_distortion},
                {"vertical_distortion", m.warp.vertical_distortion},
                {"horizontal", m.warp.horizontal}}}};
}

// Fields that are absent keep TextModel's defaults. Reading stops writing at the first error, the
// whole result is then an error, and normalizeRuns runs only on success.
Expected<TextModel> modelFromJson(const Json& j) {
  if (!j.is_object()) return unexpected(std::string("text must be an object"));
  TextModel m;
  Reader r{j, ""};
  r.str("text", m.text);
  r.str("font_family", m.font_family);
  r.num("size_pt", m.size_pt);
  // The model-wide size only falls back to 12 when it is not positive; it is not clamped the way
  // run sizes are.
  if (!(m.size_pt > 0)) m.size_pt = 12;
  r.rgb("color", m.color);
  if (const Json* t = r.get("transform")) {
    bool ok = t->is_array() && t->size() == 6;
    // All six entries must be finite numbers before any are copied, so a bad transform leaves the
    // default untouched.
    for (std::size_t i = 0; ok && i < 6; ++i) ok = (*t)[i].is_number() && std::isfinite((*t)[i].get<double>());
    if (!ok) r.fail("transform", "six numbers");
    else for (std::size_t i = 0; i < 6; ++i) m.transform[i] = (*t)[i].get<double>();
  }
  // Each entry needs a non-negative integer len; style is optional and otherwise stays
  // default-constructed. The nested Reader's prefix makes messages read like "text runs style
  // `weight` must be a number".
  auto runList = [&](const char* k, auto& out, auto readStyle) {
    const Json* a = r.get(k);
    if (!a) return;
    if (!a->is_array()) return r.fail(k, "a list");
    for (const Json& x : *a) {
      if (!x.is_object() || !x.contains("len") || !x["len"].is_number_integer() || x["len"].get<std::int64_t>() < 0)
        return r.fail(k, "a list of {len, style}");
      // The element type comes from out, so one lambda fills both the StyleRun list and the
      // paragraph list.
      typename std::decay_t<decltype(out)>::value_type run;
      run.len = std::size_t(x["len"].get<std::int64_t>());
      if (x.contains("style")) {
        Reader sr{x["style"], std::string(k) + " style "};
        readStyle(sr, run.style);
        // The nested error is copied up and the list stops there; entries already added do not
        // matter because the model is then rejected.
        if (!sr.error.empty()) {
          r.error = sr.error;
          return;
        }
      }
      out.push_back(std::move(run));
    }
  };
  runList("runs", m.runs, [](Reader& sr, CharStyle& s) { readChar(sr, s); });
  runList("paragraphs", m.paragraphs, [](Reader& sr, ParagraphStyle& s) { readPara(sr, s); });
  if (const Json* s = r.get("shape")) {
    // Shape errors are gathered separately and copied up, so they read "text shape `kind` …".
    Reader sr{*s, "shape "};
    sr.choice("kind", m.shape.kind, kShape);
    if (const Json* b = sr.get("box")) {
      bool ok = b->is_array() && b->size() == 4;
      for (std::size_t i = 0; ok && i < 4; ++i) ok = (*b)[i].is_number() && std::isfinite((*b)[i].get<double>());
      if (!ok) sr.fail("box", "four numbers");
      else for (std::size_t i = 0; i < 4; ++i) m.shape.box[i] = (*b)[i].get<double>();
    }
    // Only copied when set, so a clean nested read never clears an earlier error.
    if (!sr.error.empty()) r.error = sr.error;
  }
  r.choice("orientation", m.orientation, kOrientation);
  r.choice("antialias", m.antialias, kAntiAlias);
  // Warp values are stored as read, with no range checks.
  if (const Json* w = r.get("warp")) {
    Reader wr{*w, "warp "};
    wr.str("style", m.warp.style);
    wr.num("value", m.warp.value);
    wr.num("horizontal_distortion", m.warp.horizontal_distortion);
    wr.num("vertical_distortion", m.warp.vertical_distortion);
    wr.boolean("horizontal", m.warp.horizontal);
    if (!wr.error.empty()) r.error = wr.error;
  }
  if (!r.error.empty()) return unexpected(r.error);
  normalizeRuns(m);
  return m;
}

// Applies a partial edit that uses camelCase keys and user-facing forms (a hex colour,
// percentages, lower-case names). Some checks return at once and others collect in r, and fields
// set before a failure stay changed in s.
Status applyCharKeys(const Json& j, CharStyle& s) {
  Reader r{j, ""};
  if (const Json* f = r.get("font")) {
    if (!f->is_string() || f->get<std::string>().empty()) return unexpected(std::string("`font` must be a font name"));
    s.font_family = f->get<std::string>();
    // A new family drops the stored PostScript name.
    s.postscript_name.reset();
  }
  r.str("fontStyle", s.font_style);
  // When fontStyle was given and read, weight and italic are derived from it: spaces are removed
  // and "X-" is prepended, so "Bold Italic" is parsed as "X-BoldItalic".
  if (j.contains("fontStyle") && r.error.empty()) {
    std::string compact;
    for (char c : s.font_style)
      if (c != ' ') compact += c;
    const PsName ps = parsePostScriptName("X-" + compact);
    s.weight = ps.weight;
    s.italic = ps.italic;
  }
  if (const Json* x = r.get("size")) {
    // The bounds are inclusive; NaN fails because both comparisons are false.
    if (!x->is_number() || !(x->get<double>() >= 0.01 && x->get<double>() <= 1296))
      return unexpected(std::string("`size` must be 0.01–1296 points"));
    s.size_pt = x->get<float>();
  }
  if (const Json* x = r.get("color")) {
    const std::string hex = x->is_string() ? x->get<std::string>() : std::string();
    unsigned v = 0;
    // Accepts only "#" plus hex digits, seven characters in all; "#FF8000" gives v 0xFF8000 and
    // the colour {1, 128/255, 0}.
    if (hex.size() != 7 || hex[0] != '#' || std::sscanf(hex.c_str() + 1, "%6x", &v) != 1)
      return unexpected(std::string("`color` must be \"#rrggbb\""));
    s.color = {float((v >> 16) & 255) / 255.f, float((v >> 8) & 255) / 255.f, float(v & 255) / 255.f};
  }
  r.num("tracking", s.tracking);
  // "auto" and null both clear the explicit leading; a number sets it.
  if (j.is_object() && j.contains("leading")) {
    if (j["leading"] == "auto") s.leading_pt.reset();
    else r.optNum("leading", s.leading_pt);
  }
  r.num("baselineShift", s.baseline_shift_pt);
  // Takes a percentage, so 150 becomes 1.5, kept within 0.01–10.
  if (const Json* x = r.get("horizontalScale"); x && x->is_number()) s.horizontal_scale = std::clamp(x->get<float>() / 100.f, 0.01f, 10.f);
  else if (x) r.fail("horizontalScale", "a percentage");
  if (const Json* x = r.get("verticalScale"); x && x->is_number()) s.vertical_scale = std::clamp(x->get<float>() / 100.f, 0.01f, 10.f);
  else if (x) r.fail("verticalScale", "a percentage");
  // Both key spellings set the same field; when both are given, the later fauxBold (or fauxItalic)
  // wins.
  r.boolean("bold", s.faux_bold);
  r.boolean("fauxBold", s.faux_bold);
  r.boolean("italic", s.faux_italic);
  r.boolean("fauxItalic", s.faux_italic);
  r.boolean("underline", s.underline);
  r.boolean("strikethrough", s.strikethrough);
  r.boolean("ligatures", s.ligatures);
  r.boolean("discretionaryLigatures", s.discretionary_ligatures);
  // These lower-case names differ from the capitalised names in the stored form.
  if (const Json* x = r.get("kerning")) {
    if (*x == "metrics") s.kerning = Kerning::Metrics;
    else if (*x == "optical") s.kerning = Kerning::Optical;
    else if (*x == "off") s.kerning = Kerning::Off;
    else return unexpected(std::string("`kerning` must be metrics, optical or off"));
  }
  if (const Json* x = r.get("caps")) {
    if (*x == "normal") s.caps = Caps::Normal;
    else if (*x == "smallCaps") s.caps = Caps::SmallCaps;
    else if (*x == "allCaps") s.caps = Caps::AllCaps;
    else return unexpected(std::string("`caps` must be normal, smallCaps or allCaps"));
  }
  if (!r.error.empty()) {
    std::string e = r.error;
    // where is empty here, so messages begin "text "; the prefix is stripped so they match the
    // direct messages above, for example "`tracking` must be a number".
    if (e.rfind("text ", 0) == 0) e = e.substr(5);
    return unexpected(e);
  }
  return {};
}

}  // namespace tintwerk::text

/*
 * Reads layer-style effects into doc::Effects from two encodings: descriptor trees and older fixed
 * binary blocks. Fields wraps one descriptor and gives typed getters that fall back to a default
 * whenever a key is missing, has another type or is not finite. Each effect reader builds its item
 * from those getters. readDescriptorEffects walks a fixed table of single keys and multi-lists.
 * readLegacyEffects parses counted blocks with a ByteReader and drops disabled items. Both end by
 * passing the result to doc::sanitize.
 */
#include "effects.hpp"

#include <algorithm>
#include <cmath>

#include "byte_reader.hpp"
#include "colors.hpp"
#include "tintwerk/psd/blend_keys.hpp"

namespace tintwerk::psd::detail {

namespace {

using color::BlendMode;

// Blend modes of descriptors ("BlnM" enumeration values).
std::optional<BlendMode> descriptorBlend(const std::string& v) {
  // Linear lookup of the enumeration value. Unknown values return nullopt, and callers then use
  // their default mode.
  static const std::pair<const char*, BlendMode> table[] = {
      {"Nrml", BlendMode::Normal},         {"Dslv", BlendMode::Dissolve},         {"Drkn", BlendMode::Darken},
      {"Mltp", BlendMode::Multiply},       {"CBrn", BlendMode::ColorBurn},        {"linearBurn", BlendMode::LinearBurn},
      {"darkerColor", BlendMode::DarkerColor}, {"Lghn", BlendMode::Lighten},      {"Scrn", BlendMode::Screen},
      {"CDdg", BlendMode::ColorDodge},     {"linearDodge", BlendMode::LinearDodge}, {"lighterColor", BlendMode::LighterColor},
      {"Ovrl", BlendMode::Overlay},        {"SftL", BlendMode::SoftLight},        {"HrdL", BlendMode::HardLight},
      {"vividLight", BlendMode::VividLight}, {"linearLight", BlendMode::LinearLight}, {"pinLight", BlendMode::PinLight},
      {"hardMix", BlendMode::HardMix},     {"Dfrn", BlendMode::Difference},       {"Xclu", BlendMode::Exclusion},
      {"blendSubtraction", BlendMode::Subtract}, {"blendDivide", BlendMode::Divide}, {"H   ", BlendMode::Hue},
      {"Strt", BlendMode::Saturation},     {"Clr ", BlendMode::Color},            {"Lmns", BlendMode::Luminosity},
  };
  for (const auto& [k, m] : table)
    if (v == k) return m;
  return std::nullopt;
}

// Field readers over one effect descriptor.
struct Fields {
  const Descriptor& d;

  float num(const char* k, float def) const {
    const auto v = d.number(k);
    // A NaN or infinite value counts as missing.
    return v && std::isfinite(*v) ? static_cast<float>(*v) : def;
  }
  // The file stores percent and the result is a fraction; the default is scaled up and back down.
  // Opct 75 gives 0.75, and a missing key with default 0.75 gives 75/100 = 0.75.
  float percent(const char* k, float def) const { return num(k, def * 100.f) / 100.f; }
  bool flag(const char* k, bool def) const {
    const DescValue* v = d.find(k);
    return v && v->type == DescType::Boolean ? v->boolean : def;
  }
  std::string enumValue(const char* k) const {
    const DescValue* v = d.find(k);
    return v && (v->type == DescType::Enum || v->type == DescType::Text) ? v->text : std::string();
  }
  std::string text(const char* k) const { return d.text(k).value_or(""); }
  doc::RgbColor color(const char* k, doc::RgbColor def) const {
    // The colour is read from a nested object. A missing object, or a colour class descriptorColor
    // does not know, gives def.
    if (const Descriptor* c = d.object(k))
      if (auto col = descriptorColor(*c)) return *col;
    return def;
  }
  BlendMode blend(const char* k, BlendMode def) const {
    if (auto m = descriptorBlend(enumValue(k))) return *m;
    return def;
  }
  doc::Contour contour(const char* k) const {
    if (const Descriptor* c = d.object(k)) return readContour(*c);
    return {};
  }
  doc::FxPoint point(const char* k) const {
    // A missing object gives a default FxPoint, and a missing coordinate reads as 0.
    doc::FxPoint p;
    if (const Descriptor* o = d.object(k)) {
      const Fields f{*o};
      p.x = f.num("Hrzn", 0);
      p.y = f.num("Vrtc", 0);
    }
    return p;
  }
  doc::FxCommon common(float defOpacity, BlendMode defBlend) const {
    // Gives enabled (default on), blend mode and opacity, with each effect's own defaults for the
    // last two.
    return {flag("enab", true), blend("Md  ", defBlend), percent("Opct", defOpacity)};
  }
};

doc::GradientMethod methodOf(const std::string& v) {
  if (v == "Perc") return doc::GradientMethod::Perceptual;
  if (v == "Lnr ") return doc::GradientMethod::Linear;
  if (v == "Smoo") return doc::GradientMethod::Smooth;
  if (v == "Strp") return doc::GradientMethod::Stripes;
  // Any unknown or missing method value falls back to Classic.
  return doc::GradientMethod::Classic;
}

// The gradient of an effect: "Grad" with the geometry keys beside it.
doc::FxGradient readGradient(const Descriptor& d) {
  const Fields f{d};
  doc::FxGradient g;
  const std::string type = f.enumValue("Type");
  // Any unrecognised Type value gives a linear gradient.
  g.style = type == "Rdl " ? doc::GradientStyle::Radial : type == "Angl" ? doc::GradientStyle::Angle
          : type == "Rflc" ? doc::GradientStyle::Reflected : type == "Dmnd" ? doc::GradientStyle::Diamond
                           : doc::GradientStyle::Linear;
  g.angle = f.num("Angl", 90);
  g.scale = f.num("Scl ", 100);
  g.reverse = f.flag("Rvrs", false);
  g.align = f.flag("Algn", true);
  g.offset = f.point("Ofst");
  g.dither = f.flag("Dthr", false);
  g.method = methodOf(f.enumValue("gradientsInterpolationMethod"));
  if (const Descriptor* grad = d.object("Grad")) {
    const Fields gf{*grad};
    g.name = gf.text("Nm  ");
    // Intr runs from 0 to 4096 and maps to a 0–1 smoothness, so 2048 gives 0.5.
    g.smoothness = std::clamp(gf.num("Intr", 4096) / 4096.f, 0.f, 1.f);
    std::vector<float> mids, omids;
    if (const DescValue* cl = grad->find("Clrs"); cl && cl->type == DescType::List)
      for (const auto& item : cl->list) {
        if (item.type != DescType::Object || !item.object) continue;
        const Fields sf{*item.object};
        // Location 0–4096 becomes a fraction. The midpoint is set to 0.5 for now and replaced
        // below from mids, which holds Mdpn in percent.
        g.stops.push_back({sf.num("Lctn", 0) / 4096.f, 0.5f, sf.color("Clr ", {})});
        mids.push_back(sf.num("Mdpn", 50) / 100.f);
      }
    if (const DescValue* tr = grad->find("Trns"); tr && tr->type == DescType::List)
      for (const auto& item : tr->list) {
        if (item.type != DescType::Object || !item.object) continue;
        const Fields sf{*item.object};
        g.opacity_stops.push_back({sf.num("Lctn", 0) / 4096.f, 0.5f, sf.percent("Opct", 1)});
        omids.push_back(sf.num("Mdpn", 50) / 100.f);
      }
    // A file's stop carries the midpoint of the ramp that ends at it; a record's stop the
    // midpoint of the ramp that starts at it.
    for (std::size_t i = 0; i + 1 < g.stops.size(); ++i) g.stops[i].midpoint = mids[i + 1];
    for (std::size_t i = 0; i + 1 < g.opacity_stops.size(); ++i) g.opacity_stops[i].midpoint = omids[i + 1];
  }
  return g;
}

// Name and id come from the nested Ptrn object; scale, angle, alignment and phase come from the
// effect itself.
doc::FxPattern readPattern(const Descriptor& d) {
  const Fields f{d};
  doc::FxPattern p;
  if (const Descriptor* pt = d.object("Ptrn")) {
    const Fields pf{*pt};
    p.name = pf.text("Nm  ");
    p.id = pf.text("Idnt");
  }
  p.scale = f.num("Scl ", 100);
  p.angle = f.num("Angl", 0);
  p.link = f.flag("Algn", true);
  p.phase = f.point("phase");
  return p;
}

// Reads both drop and inner shadows; the defaults of opacity 0.75, Multiply, angle 120 and
// distance 5 apply when keys are missing.
doc::EffectItem shadow(const Descriptor& d, doc::EffectKind kind) {
  const Fields f{d};
  doc::EffectItem it = doc::EffectItem::make(kind);
  auto& s = std::get<doc::Shadow>(it.fx);
  s.common = f.common(0.75f, BlendMode::Multiply);
  s.color = f.color("Clr ", {});
  s.use_global_light = f.flag("uglg", true);
  s.angle = f.num("lagl", 120);
  s.distance = f.num("Dstn", 5);
  s.spread = f.num("Ckmt", 0) / 100.f;  // stored in percent whatever its unit says
  s.size = f.num("blur", 5);
  s.noise = f.percent("Nose", 0);
  s.anti_alias = f.flag("AntA", false);
  s.contour = f.contour("TrnS");
  // Knockout applies only to drop shadows, and is on when layerConceals is missing.
  s.knocks_out = kind == doc::EffectKind::DropShadow && f.flag("layerConceals", true);
  return it;
}

doc::EffectItem glow(const Descriptor& d, doc::EffectKind kind) {
  const Fields f{d};
  doc::EffectItem it = doc::EffectItem::make(kind);
  auto& g = std::get<doc::Glow>(it.fx);
  g.common = f.common(0.75f, BlendMode::Screen);
  // A Grad object switches the paint to a gradient, and the colour is still read as a fallback.
  if (d.object("Grad")) {
    g.paint.kind = doc::FxPaint::Kind::Gradient;
    g.paint.gradient = readGradient(d);
  }
  g.paint.color = f.color("Clr ", g.paint.color);
  // Any technique other than PrBL counts as Softer.
  g.technique = f.enumValue("GlwT") == "PrBL" ? doc::GlowTechnique::Precise : doc::GlowTechnique::Softer;
  g.spread = f.num("Ckmt", 0) / 100.f;
  g.size = f.num("blur", 5);
  g.range = f.percent("Inpr", 0.5f);
  g.jitter = f.percent("ShdN", 0);
  g.noise = f.percent("Nose", 0);
  g.anti_alias = f.flag("AntA", false);
  g.contour = f.contour("TrnS");
  g.source = f.enumValue("glwS") == "SrcC" ? doc::GlowSource::Center : doc::GlowSource::Edge;
  return it;
}

// Position defaults to Outside. PntT picks gradient or pattern paint; any other value leaves the
// default paint kind.
doc::EffectItem stroke(const Descriptor& d) {
  const Fields f{d};
  doc::EffectItem it = doc::EffectItem::make(doc::EffectKind::Stroke);
  auto& s = std::get<doc::StrokeFx>(it.fx);
  s.common = f.common(1.f, BlendMode::Normal);
  s.size = f.num("Sz  ", 3);
  const std::string pos = f.enumValue("Styl");
  s.position = pos == "InsF" ? doc::StrokePosition::Inside : pos == "CtrF" ? doc::StrokePosition::Center
                                                                            : doc::StrokePosition::Outside;
  const std::string paint = f.enumValue("PntT");
  // The colour is read whatever the paint kind, so the colour is kept beside a gradient or
  // pattern.
  s.paint.color = f.color("Clr ", s.paint.color);
  if (paint == "GrFl") {
    s.paint.kind = doc::FxPaint::Kind::Gradient;
    s.paint.gradient = readGradient(d);
  } else if (paint == "Ptrn") {
    s.paint.kind = doc::FxPaint::Kind::Pattern;
    s.paint.pattern = readPattern(d);
  }
  s.overprint = f.flag("overprint", false);
  return it;
}

doc::EffectItem colorOverlay(const Descriptor& d) {
  const Fields f{d};
  doc::EffectItem it = doc::EffectItem::make(doc::EffectKind::ColorOverlay);
  auto& o = std::get<doc::ColorOverlay>(it.fx);
  o.common = f.common(1.f, BlendMode::Normal);
  o.color = f.color("Clr ", o.color);
  return it;
}

doc::EffectItem gradientOverlay(const Descriptor& d) {
  const Fields f{d};
  doc::EffectItem it = doc::EffectItem::make(doc::EffectKind::GradientOverlay);
  auto& o = std::get<doc::GradientOverlay>(it.fx);
  o.common = f.common(1.f, BlendMode::Normal);
  o.gradient = readGradient(d);
  // Dither and interpolation are copied from the gradient onto the overlay's own fields.
  o.dither = o.gradient.dither;
  o.interpolation = o.gradient.method;
  return it;
}

doc::EffectItem patternOverlay(const Descriptor& d) {
  const Fields f{d};
  doc::EffectItem it = doc::EffectItem::make(doc::EffectKind::PatternOverlay);
  auto& o = std::get<doc::PatternOverlay>(it.fx);
  o.common = f.common(1.f, BlendMode::Normal);
  const doc::FxPattern p = readPattern(d);
  o.name = p.name;
  o.id = p.id;
  o.scale = p.scale;
  o.angle = p.angle;
  o.link = p.link;
  o.phase = p.phase;
  return it;
}

// The defaults used for missing keys are opacity 0.5 with Multiply, angle 19, distance 11, size
// 14, and invert and anti-alias on.
doc::EffectItem satin(const Descriptor& d) {
  const Fields f{d};
  doc::EffectItem it = doc::EffectItem::make(doc::EffectKind::Satin);
  auto& s = std::get<doc::Satin>(it.fx);
  s.common = f.common(0.5f, BlendMode::Multiply);
  s.color = f.color("Clr ", s.color);
  s.angle = f.num("lagl", 19);
  s.distance = f.num("Dstn", 11);
  s.size = f.num("blur", 14);
  s.contour = f.contour("MpgS");
  s.anti_alias = f.flag("AntA", true);
  s.invert = f.flag("Invr", true);
  return it;
}

doc::EffectItem bevel(const Descriptor& d) {
  const Fields f{d};
  doc::EffectItem it = doc::EffectItem::make(doc::EffectKind::BevelEmboss);
  auto& b = std::get<doc::Bevel>(it.fx);
  // Unlike the other effects, the bevel keeps its enabled flag directly instead of through
  // FxCommon.
  b.enabled = f.flag("enab", true);
  const std::string style = f.enumValue("bvlS");
  b.style = style == "OtrB" ? doc::BevelStyle::OuterBevel : style == "Embs" ? doc::BevelStyle::Emboss
          : style == "PlEb" ? doc::BevelStyle::PillowEmboss : style == "strokeEmboss" ? doc::BevelStyle::StrokeEmboss
                            : doc::BevelStyle::InnerBevel;
  const std::string tech = f.enumValue("bvlT");
  // PrBL maps to ChiselHard, Slmt to ChiselSoft, and anything else to Smooth.
  b.technique = tech == "PrBL" ? doc::BevelTechnique::ChiselHard : tech == "Slmt" ? doc::BevelTechnique::ChiselSoft
                                                                                  : doc::BevelTechnique::Smooth;
  b.depth = f.percent("srgR", 1.f);
  // The direction is up unless bvlD is exactly "Out ".
  b.up = f.enumValue("bvlD") != "Out ";
  b.size = f.num("blur", 5);
  b.soften = f.num("Sftn", 0);
  b.use_global_light = f.flag("uglg", true);
  b.angle = f.num("lagl", 120);
  b.altitude = f.num("Lald", 30);
  b.gloss_contour = f.contour("TrnS");
  b.gloss_anti_alias = f.flag("antialiasGloss", false);
  // Highlight and shadow are always marked enabled; only their blend and opacity come from the
  // file.
  b.highlight = {true, f.blend("hglM", BlendMode::Screen), f.percent("hglO", 0.75f)};
  b.highlight_color = f.color("hglC", {1, 1, 1});
  b.shadow = {true, f.blend("sdwM", BlendMode::Multiply), f.percent("sdwO", 0.75f)};
  b.shadow_color = f.color("sdwC", {0, 0, 0});
  // The contour section is set only when useShape is true; otherwise b.contour keeps its default.
  if (f.flag("useShape", false)) b.contour = doc::BevelContour{f.contour("MpgS"), f.percent("Inpr", 1.f), f.flag("AntA", false)};
  // Texture fields are read from the same descriptor only when useTexture is set; the pattern
  // angle is not used.
  if (f.flag("useTexture", false)) {
    doc::BevelTexture t;
    const doc::FxPattern p = readPattern(d);
    t.name = p.name;
    t.id = p.id;
    t.scale = p.scale;
    t.link = p.link;
    t.phase = p.phase;
    t.depth = f.percent("textureDepth", 1.f);
    t.invert = f.flag("InvT", false);
    b.texture = t;
  }
  return it;
}

// Whether the file lists the effect: "present" where the file says, else "enab".
bool listed(const Descriptor& d) {
  // When the present key exists it decides alone, and a non-boolean value reads as false. Without
  // it, enab decides, and a missing enab means the effect is not listed.
  const Fields f{d};
  if (d.find("present")) return f.flag("present", false);
  return f.flag("enab", false);
}

}  // namespace

// Curve points run from 0 to 255 and are scaled to 0–1, and Cnty=false marks a corner. Exactly the
// identity pair (0,0)-(1,1), or fewer than two points, counts as Linear. An empty curve gets the
// identity stops.
doc::Contour readContour(const Descriptor& d) {
  doc::Contour c;
  c.name = d.text("Nm  ").value_or("");
  if (const DescValue* crv = d.find("Crv "); crv && crv->type == DescType::List) {
    for (const auto& item : crv->list) {
      if (item.type != DescType::Object || !item.object) continue;
      const Fields p{*item.object};
      doc::ContourPoint pt;
      pt.x = p.num("Hrzn", 0) / 255.f;
      pt.y = p.num("Vrtc", 0) / 255.f;
      pt.corner = !p.flag("Cnty", true);
      c.stops.push_back(pt);
    }
  }
  const bool linear = c.stops.size() == 2 && c.stops[0].x == 0 && c.stops[0].y == 0 && c.stops[1].x == 1 &&
                      c.stops[1].y == 1;
  c.method = c.stops.size() >= 2 && !linear ? doc::Contour::Method::Custom : doc::Contour::Method::Linear;
  if (c.stops.empty()) c.stops = {{0, 0, false}, {1, 1, false}};
  return c;
}

// scale receives the style's Scl value, or 100 when that is missing. masterFXSwitch defaults to
// on.
doc::Effects readDescriptorEffects(const Descriptor& d, double* scale) {
  doc::Effects e;
  const Fields top{d};
  e.enabled = top.flag("masterFXSwitch", true);
  if (scale) *scale = top.num("Scl ", 100);
  using K = doc::EffectKind;
  struct Slot {
    const char* single;
    const char* multi;
    doc::EffectItem (*read)(const Descriptor&);
  };
  // In the order of the style dialog's list, bottom first; drawing order comes from the
  // kinds, so this order only decides how effects of one kind follow each other.
  static const Slot slots[] = {
      {"DrSh", "dropShadowMulti", [](const Descriptor& x) { return shadow(x, K::DropShadow); }},
      {"OrGl", nullptr, [](const Descriptor& x) { return glow(x, K::OuterGlow); }},
      {"patternFill", nullptr, patternOverlay},
      {"GrFl", "gradientFillMulti", gradientOverlay},
      {"SoFi", "solidFillMulti", colorOverlay},
      {"ChFX", nullptr, satin},
      {"IrGl", nullptr, [](const Descriptor& x) { return glow(x, K::InnerGlow); }},
      {"IrSh", "innerShadowMulti", [](const Descriptor& x) { return shadow(x, K::InnerShadow); }},
      {"FrFX", "frameFXMulti", stroke},
      {"ebbl", nullptr, bevel},
  };
  // A multi-list, when present, replaces the single key entirely, even when the list is empty.
  for (const Slot& s : slots) {
    const DescValue* multi = s.multi ? d.find(s.multi) : nullptr;
    if (multi && multi->type == DescType::List) {
      // The dialog lists the first entry on top: it is drawn last.
      for (auto it = multi->list.rbegin(); it != multi->list.rend(); ++it)
        if (it->type == DescType::Object && it->object && listed(*it->object)) e.items.push_back(s.read(*it->object));
      continue;
    }
    if (const Descriptor* one = d.object(s.single); one && listed(*one)) e.items.push_back(s.read(*one));
  }
  doc::sanitize(e);
  return e;
}

// --- legacy effects ---------------------------------------------------------------------------------

namespace {

// A colour record is a 16-bit colour space followed by four 16-bit components, which are decoded
// by psdColor.
bool legacyColor(ByteReader& r, doc::RgbColor& out) {
  std::uint16_t space = 0, c[4] = {0, 0, 0, 0};
  if (!r.u16(space)) return false;
  for (auto& v : c)
    if (!r.u16(v)) return false;
  out = psdColor(space, c);
  return true;
}

// Reads a signature and then a mode key. An unknown key leaves out unchanged and still succeeds,
// so parsing continues.
bool legacyBlend(ByteReader& r, BlendMode& out) {
  std::string sig, key;
  if (!r.key4(sig) || !r.key4(key)) return false;
  if (auto m = blendModeFromPsdKey(key)) out = *m;
  return true;
}

}  // namespace

// Each block is a signature, a key, a size and a body. The body is read through a sub-reader
// bounded by that size, so extra bytes inside a block are skipped and unknown keys are passed
// over. Any known block that is truncated makes the whole result nullopt.
std::optional<doc::Effects> readLegacyEffects(std::span<const std::uint8_t> data) {
  ByteReader r(data);
  std::uint16_t version = 0, count = 0;
  if (!r.u16(version) || !r.u16(count)) return std::nullopt;
  doc::Effects e;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::string sig, key;
    std::uint32_t size = 0;
    ByteReader b;
    if (!r.key4(sig) || !r.key4(key) || !r.u32(size) || !r.sub(size, b)) return std::nullopt;
    std::uint32_t ver = 0;
    if (key == "cmnS") {
      std::uint8_t visible = 1;
      // If the cmnS body is too short, the visibility flag keeps its default.
      if (b.u32(ver) && b.u8(visible)) e.enabled = visible != 0;
    } else if (key == "dsdw" || key == "isdw") {
      const bool drop = key == "dsdw";
      doc::EffectItem it = doc::EffectItem::make(drop ? doc::EffectKind::DropShadow : doc::EffectKind::InnerShadow);
      auto& s = std::get<doc::Shadow>(it.fx);
      std::uint32_t blur = 0, intensity = 0, distance = 0;
      std::int32_t angle = 0;
      std::uint8_t enabled = 0, global = 0, opacity = 0;
      if (!b.u32(ver) || !b.u32(blur) || !b.u32(intensity) || !b.i32(angle) || !b.u32(distance) ||
          !legacyColor(b, s.color) || !legacyBlend(b, s.common.blend) || !b.u8(enabled) || !b.u8(global) ||
          !b.u8(opacity))
        return std::nullopt;
      s.size = float(blur);
      // Intensity is read as percent, so 50 becomes 0.5, and it is capped at 1.
      s.spread = std::min(1.f, float(intensity) / 100.f);
      s.angle = float(angle);
      s.distance = float(distance);
      s.common.enabled = enabled != 0;
      // Opacity is a byte, so 191 becomes about 0.749.
      s.common.opacity = opacity / 255.f;
      s.use_global_light = global != 0;
      e.items.push_back(it);
    } else if (key == "oglw" || key == "iglw") {
      const bool outer = key == "oglw";
      doc::EffectItem it = doc::EffectItem::make(outer ? doc::EffectKind::OuterGlow : doc::EffectKind::InnerGlow);
      auto& g = std::get<doc::Glow>(it.fx);
      std::uint32_t blur = 0, intensity = 0;
      std::uint8_t enabled = 0, opacity = 0, invert = 0;
      if (!b.u32(ver) || !b.u32(blur) || !b.u32(intensity) || !legacyColor(b, g.paint.color) ||
          !legacyBlend(b, g.common.blend) || !b.u8(enabled) || !b.u8(opacity))
        return std::nullopt;
      // The invert byte exists only for inner glows from version 2 on; if it is missing, the
      // source stays at its default.
      if (!outer && ver >= 2 && b.u8(invert)) g.source = invert ? doc::GlowSource::Center : doc::GlowSource::Edge;
      g.size = float(blur);
      g.spread = std::min(1.f, float(intensity) / 100.f);
      g.common.enabled = enabled != 0;
      g.common.opacity = opacity / 255.f;
      e.items.push_back(it);
    } else if (key == "bevl") {
      doc::EffectItem it = doc::EffectItem::make(doc::EffectKind::BevelEmboss);
      auto& bv = std::get<doc::Bevel>(it.fx);
      std::int32_t angle = 0;
      std::uint32_t strength = 0, blur = 0;
      std::uint8_t style = 2, hOpacity = 0, sOpacity = 0, enabled = 0, global = 0, up = 0;
      if (!b.u32(ver) || !b.i32(angle) || !b.u32(strength) || !b.u32(blur) || !legacyBlend(b, bv.highlight.blend) ||
          !legacyBlend(b, bv.shadow.blend) || !legacyColor(b, bv.highlight_color) || !legacyColor(b, bv.shadow_color) ||
          !b.u8(style) || !b.u8(hOpacity) || !b.u8(sOpacity) || !b.u8(enabled) || !b.u8(global) || !b.u8(up))
        return std::nullopt;
      bv.angle = float(angle);
      bv.depth = float(strength) / 100.f;
      bv.size = float(blur);
      static const doc::BevelStyle styles[] = {doc::BevelStyle::OuterBevel, doc::BevelStyle::InnerBevel,
                                               doc::BevelStyle::Emboss, doc::BevelStyle::PillowEmboss,
                                               doc::BevelStyle::StrokeEmboss};
      // Style bytes 1 to 5 index the table; any other value keeps the default style.
      if (style >= 1 && style <= 5) bv.style = styles[style - 1];
      bv.highlight.opacity = hOpacity / 255.f;
      bv.shadow.opacity = sOpacity / 255.f;
      bv.enabled = enabled != 0;
      bv.use_global_light = global != 0;
      // A zero byte means up.
      bv.up = up == 0;
      e.items.push_back(it);
    } else if (key == "sofi") {
      doc::EffectItem it = doc::EffectItem::make(doc::EffectKind::ColorOverlay);
      auto& o = std::get<doc::ColorOverlay>(it.fx);
      std::uint8_t opacity = 0, enabled = 0;
      if (!b.u32(ver) || !legacyBlend(b, o.common.blend) || !legacyColor(b, o.color) || !b.u8(opacity) ||
          !b.u8(enabled))
        return std::nullopt;
      o.common.opacity = opacity / 255.f;
      o.common.enabled = enabled != 0;
      e.items.push_back(it);
    }
  }
  // Legacy blocks list every kind; those switched off are not part of the style.
  e.items.erase(std::remove_if(e.items.begin(), e.items.end(), [](const doc::EffectItem& it) { return !it.enabled(); }),
                e.items.end());
  // Sanitizing runs after disabled items have been removed, on the same Effects value the
  // descriptor path produces.
  doc::sanitize(e);
  return e;
}

}  // namespace tintwerk::psd::detail

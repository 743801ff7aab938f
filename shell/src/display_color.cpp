/*
 * Converts the compositor's float RGBA for the screen, optionally showing how it would print or
 * look to colour-blind viewers and marking colours outside a device's gamut. update builds colour
 * transforms from the document's embedded profile, its mode and the proof setup, and keeps them in
 * an Impl that is rebuilt only when a string key of those settings changes. apply runs pixels
 * through a fixed order: gamut test on the incoming colours, then the plate round trip or the main
 * transform, then the vision matrix, then the warning blend. Without TINTWERK_HAVE_CMS every call
 * is a no-op.
 */
#include "display_color.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "tintwerk/base/strings.hpp"

#ifdef TINTWERK_HAVE_CMS
#include "tintwerk/cms/profile.hpp"
#include "tintwerk/cms/profiles.hpp"
#endif

namespace tintwerk::shell {

// The colour is read as three 0–255 numbers and the opacity as a percentage, each clamped to 0–1,
// so 128 becomes about 0.502 and an opacity of 150 becomes 1. A colour that is missing, not an
// array or not of length three keeps the whole default; a non-numeric entry keeps that channel's
// default.
DisplayPrefs displayPrefs(const prefs::Preferences& p) {
  DisplayPrefs d;
  if (auto c = p.get("transparencyAndGamut.gamutWarningColor"); c.ok() && c->is_array() && c->size() == 3)
    for (std::size_t i = 0; i < 3; ++i)
      if ((*c)[i].is_number()) d.warning[i] = std::clamp((*c)[i].get<float>() / 255.f, 0.f, 1.f);
  if (auto o = p.get("transparencyAndGamut.gamutWarningOpacity"); o.ok() && o->is_number())
    d.opacity = std::clamp(o->get<float>() / 100.f, 0.f, 1.f);
  return d;
}

#ifdef TINTWERK_HAVE_CMS

namespace {

// sRGB transfer curve; decoding does not clamp, encoding does, because the vision matrices have
// negative weights and can push values outside 0–1.
float srgbDecode(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float srgbEncode(float v) {
  v = std::clamp(v, 0.f, 1.f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

// Dichromat vision in linear sRGB (Machado, Oliveira and Fernandes 2009, full severity).
constexpr float kProtanopia[3][3] = {
    {0.152286f, 1.052583f, -0.204868f}, {0.114503f, 0.786281f, 0.099216f}, {-0.003882f, -0.048116f, 1.051998f}};
constexpr float kDeuteranopia[3][3] = {
    {0.367322f, 0.860646f, -0.227968f}, {0.280085f, 0.672501f, 0.047413f}, {-0.011820f, 0.042940f, 0.968881f}};

// The RGB of older Macintosh displays: their primaries, D65, gamma 1.8.
const cms::Profile& legacyMacRgb() {
  static const cms::Profile p = [] {
    cms::RgbSpec s{{{0.625, 0.340}, {0.280, 0.595}, {0.155, 0.070}},
                   {0.9504559270516716, 1, 1.0890577507598784},
                   cms::ToneCurve::Gamma,
                   1.8};
    return cms::Profile::fromBytes(cms::makeRgbProfile(s, "Legacy Macintosh RGB (Gamma 1.8)")).value();
  }();
  return p;
}

// A 64-bit hash: each byte is XORed in, then the state is multiplied, so byte order matters; it
// lets profile contents enter the cache key cheaply.
std::uint64_t fingerprint(const std::vector<std::uint8_t>& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

struct DisplayColor::Impl {
  std::optional<cms::Transform> main;                 // source → screen
  std::optional<cms::Transform> toPlates, fromPlates;  // source → press, press → screen
  bool keep[4] = {true, true, true, true};             // plates shown
  int simulation = 0;                                  // 1 protanopia, 2 deuteranopia
  std::optional<cms::Transform> labDirect, labProof;   // gamut warning
  DisplayPrefs prefs;
};

DisplayColor::DisplayColor() = default;
DisplayColor::~DisplayColor() = default;

// True when nothing has been built or every stage is off; the prefs alone never cause work, since
// the blend needs labDirect.
bool DisplayColor::identity() const {
  return !impl_ || (!impl_->main && !impl_->toPlates && !impl_->simulation && !impl_->labDirect);
}

// The proof settings and warning prefs join the key only when their view is on, so editing
// settings that are not in use forces no rebuild.
bool DisplayColor::update(const engine::OpenDocument& od, const DisplayPrefs& prefs) {
  const doc::Document& d = od.doc();
  const engine::ProofSetup& s = od.proof;
  // The profile's bytes are fingerprinted only when the document version changes.
  if (version_ != &d) {
    // The document's address stands for its version; no profile gives 0.
    print_ = d.icc_profile ? fingerprint(*d.icc_profile) : 0;
    version_ = &d;
  }
  const std::uint64_t print = print_;
  std::string key = strprintf("%d|%llu|%d|%d", int(d.mode), (unsigned long long)print, int(od.proofColors),
                              int(od.gamutWarning));
  if (od.proofColors || od.gamutWarning)
    key += "|" + s.profile + "|" + std::to_string(fingerprint(s.icc)) + "|" + s.intent + "|" +
           std::to_string(s.bpc) + std::to_string(s.simulatePaper) + std::to_string(s.preserveNumbers) + "|" +
           s.plate + "|" + s.simulation;
  if (od.gamutWarning)
    key += strprintf("|%g,%g,%g,%g", prefs.warning[0], prefs.warning[1], prefs.warning[2], prefs.opacity);
  // An unchanged key keeps the transforms and the last problem and reports that nothing must be
  // redrawn; the impl_ test makes the first call build.
  if (key == key_ && impl_) return false;
  key_ = key;
  impl_ = std::make_unique<Impl>();
  impl_->prefs = prefs;
  problem_.clear();
  Impl& m = *impl_;

  const cms::Profile srgb = cms::Profile::builtIn(cms::BuiltIn::Srgb);
  // What the composite's numbers mean.
  std::optional<cms::Profile> source;
  const bool greyDoc = d.mode == raster::ColorMode::Grayscale;
  if ((d.mode == raster::ColorMode::Rgb || greyDoc) && d.icc_profile && !d.icc_profile->empty()) {
    auto p = cms::Profile::fromBytes(*d.icc_profile);
    // An embedded profile counts only if it parses and its space matches the mode; an RGB profile
    // on a greyscale document falls back to sGray.
    if (p.ok() && p->space() == (greyDoc ? cms::ColorSpace::Gray : cms::ColorSpace::Rgb)) source = *p;
  }
  if (!source) source = greyDoc ? cms::Profile::builtIn(cms::BuiltIn::SGray) : srgb;
  // The display is taken as sRGB, so built-in sRGB or sGray sources need no main transform.
  const bool asIs = source->builtIn() == cms::BuiltIn::Srgb || source->builtIn() == cms::BuiltIn::SGray;

  // Records only the first error, so problem_ names the earliest failure.
  auto keep = [&](Expected<cms::Transform> t, std::optional<cms::Transform>& slot) {
    if (t.ok()) slot = std::move(*t);
    else if (problem_.empty()) problem_ = t.error();
  };
  const cms::TransformOptions view{cms::Intent::Relative, true};
  if (!od.proofColors) {
    if (!asIs) keep(cms::Transform::create(*source, srgb, view), m.main);
  } else {
    std::optional<cms::Profile> proof;
    if (s.profile == "custom") {
      auto p = cms::Profile::fromBytes(s.icc);
      if (p.ok()) proof = *p;
      else problem_ = p.error();
    } else if (s.profile == "legacy-mac-rgb") {
      proof = legacyMacRgb();
    } else if (auto b = cms::findBuiltIn(s.profile)) {
      proof = cms::Profile::builtIn(*b);
    }
    const cms::Intent intent = cms::intentFromKey(s.intent).value_or(cms::Intent::Relative);
    const cms::TransformOptions toProof{intent, s.bpc};
    // Simulating paper uses absolute intent without black point compensation; otherwise relative
    // intent with compensation maps the proof's white to screen white.
    const cms::TransformOptions toScreen{s.simulatePaper ? cms::Intent::Absolute : cms::Intent::Relative,
                                         !s.simulatePaper};
    // A plate view converts to CMYK, zeroes hidden inks in apply and converts back; a missing or
    // non-CMYK proof profile is replaced by coated CMYK.
    if (s.plate != "all") {
      const cms::Profile press =
          proof && proof->space() == cms::ColorSpace::Cmyk ? *proof : cms::Profile::builtIn(cms::BuiltIn::CoatedCmyk);
      keep(cms::Transform::create(*source, press, toProof), m.toPlates);
      keep(cms::Transform::create(press, srgb, toScreen), m.fromPlates);
      if (!m.toPlates || !m.fromPlates) m.toPlates.reset(), m.fromPlates.reset();
      const char* names[4] = {"cyan", "magenta", "yellow", "black"};
      for (int i = 0; i < 4; ++i) m.keep[i] = s.plate == names[i] || (s.plate == "cmy" && i < 3);
    } else if (!proof) {
      if (!asIs) keep(cms::Transform::create(*source, srgb, view), m.main);
    } else if (s.preserveNumbers && proof->space() == source->space()) {
      keep(cms::Transform::create(*proof, srgb, toScreen), m.main);
    } else {
      keep(cms::Transform::createProof(*source, *proof, srgb, toProof, toScreen), m.main);
    }
    m.simulation = s.simulation == "protanopia" ? 1 : s.simulation == "deuteranopia" ? 2 : 0;
  }
  if (od.gamutWarning) {
    std::optional<cms::Profile> gamut;
    if (s.profile == "custom") {
      if (auto p = cms::Profile::fromBytes(s.icc); p.ok()) gamut = *p;
    } else if (auto b = cms::findBuiltIn(s.profile)) {
      gamut = cms::Profile::builtIn(*b);
    }
    // Names findBuiltIn does not know, including legacy-mac-rgb, and unreadable custom or Lab
    // profiles fall back to coated CMYK; a read failure here leaves problem_ alone.
    if (!gamut || gamut->space() == cms::ColorSpace::Lab) gamut = cms::Profile::builtIn(cms::BuiltIn::CoatedCmyk);
    const cms::Profile lab = cms::Profile::builtIn(cms::BuiltIn::LabD50);
    const cms::TransformOptions colorimetric{cms::Intent::Relative, false};
    keep(cms::Transform::create(*source, lab, colorimetric), m.labDirect);
    keep(cms::Transform::createProof(*source, *gamut, lab, colorimetric, colorimetric), m.labProof);
    // The test needs both transforms, so one alone is dropped.
    if (!m.labDirect || !m.labProof) m.labDirect.reset(), m.labProof.reset();
  }
  return true;
}

void DisplayColor::apply(float* rgba, std::size_t n) const {
  if (identity() || n == 0) return;
  const Impl& m = *impl_;
  std::vector<std::uint8_t> outside;
  if (m.labDirect) {
    // Outside the device's gamut: the colour moves more than ΔE 3 through the device.
    std::vector<float> a(n * 3), b(n * 3);
    // The test reads rgba before later stages overwrite it in place, so it judges the document's
    // colours, not the proofed ones.
    m.labDirect->apply(rgba, 4, a.data(), 3, n);
    m.labProof->apply(rgba, 4, b.data(), 3, n);
    outside.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // L is scaled by 100 and a, b by 255 before summing: ΔL 0.02 and Δa 0.01 give 2 and 2.55,
      // squares 4 + 6.5 = 10.5, above 9 (3 squared), so the pixel is marked.
      const float dl = (a[i * 3] - b[i * 3]) * 100.f, da = (a[i * 3 + 1] - b[i * 3 + 1]) * 255.f,
                  db = (a[i * 3 + 2] - b[i * 3 + 2]) * 255.f;
      outside[i] = dl * dl + da * da + db * db > 9.f;
    }
  }
  if (m.toPlates) {
    std::vector<float> ink(n * 4);
    m.toPlates->apply(rgba, 4, ink.data(), 4, n);
    for (std::size_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c)
        if (!m.keep[c]) ink[i * 4 + std::size_t(c)] = 0.f;
    m.fromPlates->apply(ink.data(), 4, rgba, 4, n);
  } else if (m.main) {
    m.main->apply(rgba, 4, rgba, 4, n);
  }
  if (m.simulation) {
    const auto& M = m.simulation == 1 ? kProtanopia : kDeuteranopia;
    for (std::size_t i = 0; i < n; ++i) {
      float* p = rgba + i * 4;
      const float lin[3] = {srgbDecode(p[0]), srgbDecode(p[1]), srgbDecode(p[2])};
      for (int c = 0; c < 3; ++c) p[c] = srgbEncode(M[c][0] * lin[0] + M[c][1] * lin[1] + M[c][2] * lin[2]);
    }
  }
  if (!outside.empty()) {
    const float k = m.prefs.opacity;
    // Marked pixels move toward the warning colour by the opacity: 1 replaces them, 0.5 takes a
    // channel of 0.2 toward a warning of 1 to 0.6.
    for (std::size_t i = 0; i < n; ++i)
      if (outside[i])
        for (int c = 0; c < 3; ++c) rgba[i * 4 + std::size_t(c)] += k * (m.prefs.warning[c] - rgba[i * 4 + std::size_t(c)]);
  }
}

#else

struct DisplayColor::Impl {};
DisplayColor::DisplayColor() = default;
DisplayColor::~DisplayColor() = default;
bool DisplayColor::identity() const { return true; }
bool DisplayColor::update(const engine::OpenDocument&, const DisplayPrefs&) { return false; }
void DisplayColor::apply(float*, std::size_t) const {}

#endif

}  // namespace tintwerk::shell

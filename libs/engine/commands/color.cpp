// Colour management: colour settings, assigning and converting profiles, image mode and depth
// changes, profile information, the profile-mismatch answer, and the proof view settings.

#include <algorithm>
#include <cmath>

#include "commands/color_util.hpp"
#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/parallel.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/raster/convert.hpp"

#ifdef TINTWERK_HAVE_CMS
#include "tintwerk/cms/profile.hpp"
#include "tintwerk/cms/profiles.hpp"
#endif

namespace tintwerk::engine {

namespace {

using namespace cmd;
using raster::ColorMode;
using raster::SampleType;
using raster::Surface;

// Implements the colour commands: stored colour settings, assigning and converting ICC profiles,
// mode and bit-depth changes, profile information, the answer to a profile mismatch on open, and
// the proof view. Settings are read from the preferences' "dialogs" record by colorSettings each
// time they are needed, so every command sees the latest values. Conversions go through
// convertedDocument, which picks source and target profiles and builds one transform, then
// convertDocument and convertSurface, which apply it tile by tile. Commands that commit a
// conversion or assignment clear the open document's pending mismatch question, and they answer
// with profileInfo of the committed document. The profile code is compiled only with
// TINTWERK_HAVE_CMS; without it most of these commands fail with kNoCms.
constexpr const char* kNoCms = "colour management is not available in this build";

// The allowed keys for each setting; colorSettings uses them to reject stored values and the
// commands use them to validate parameters, so a new key must be added here to be accepted
// anywhere.
const std::vector<std::string> kRgbSpaces = {"srgb", "adobeRgb", "proPhoto", "displayP3"};
const std::vector<std::string> kGraySpaces = {"sgray", "grayGamma22", "dotGain20"};
const std::vector<std::string> kIntents = {"perceptual", "relative", "saturation", "absolute"};
const std::vector<std::string> kPolicies = {"preserve", "convert", "off"};

}  // namespace

// --- colour settings (kept in the preferences' dialogs record) -----------------------------

Json ColorSettings::toJson() const {
  // The cmyk entry is always written as "coated", whatever the struct holds, so the stored record
  // and the change comparison in colorSettingsCmd never depend on a CMYK field.
  return Json{{"rgb", rgb},   {"gray", gray},     {"cmyk", "coated"},
              {"intent", intent}, {"bpc", bpc}, {"policy", policy}, {"askOnMismatch", askOnMismatch}};
}

// Starts from the struct's defaults and overrides only keys that are present, have the right JSON
// type and, for strings, appear in the allowed list, so a stored "rgb":"foo" or "bpc":"yes"
// quietly keeps the default rather than failing.
ColorSettings colorSettings(const Engine& e) {
  ColorSettings s;
  auto d = e.preferences().get("dialogs");
  // A missing or non-object record, or one without colorSettings, gives plain defaults; a failed
  // preferences read is not reported.
  if (!d.ok() || !d->is_object() || !d->contains("colorSettings")) return s;
  const Json& j = (*d)["colorSettings"];
  if (!j.is_object()) return s;
  auto pick = [&](const char* key, const std::vector<std::string>& allowed, std::string& out) {
    if (j.contains(key) && j[key].is_string() &&
        std::find(allowed.begin(), allowed.end(), j[key].get<std::string>()) != allowed.end())
      out = j[key].get<std::string>();
  };
  pick("rgb", kRgbSpaces, s.rgb);
  pick("gray", kGraySpaces, s.gray);
  pick("intent", kIntents, s.intent);
  pick("policy", kPolicies, s.policy);
  if (j.contains("bpc") && j["bpc"].is_boolean()) s.bpc = j["bpc"].get<bool>();
  if (j.contains("askOnMismatch") && j["askOnMismatch"].is_boolean()) s.askOnMismatch = j["askOnMismatch"].get<bool>();
  return s;
}

#ifdef TINTWERK_HAVE_CMS
namespace {

// Modes with no ICC colour space (bitmap, indexed, multichannel, duotone) map to Other, which the
// callers treat as "not colour-managed".
cms::ColorSpace spaceOfMode(ColorMode m) {
  switch (m) {
    case ColorMode::Rgb: return cms::ColorSpace::Rgb;
    case ColorMode::Grayscale: return cms::ColorSpace::Gray;
    case ColorMode::Cmyk: return cms::ColorSpace::Cmyk;
    case ColorMode::Lab: return cms::ColorSpace::Lab;
    default: return cms::ColorSpace::Other;
  }
}

// The working profile for a space follows the settings: grey picks one of three built-ins by key,
// CMYK and Lab have a single choice, and any other space, RGB included, uses the chosen RGB
// working space, with sRGB when cms::workingSpaceProfile has no built-in for the key.
cms::Profile workingProfile(const ColorSettings& s, cms::ColorSpace space) {
  switch (space) {
    case cms::ColorSpace::Gray:
      return cms::Profile::builtIn(s.gray == "grayGamma22" ? cms::BuiltIn::GrayGamma22
                                   : s.gray == "dotGain20" ? cms::BuiltIn::DotGain20
                                                           : cms::BuiltIn::SGray);
    case cms::ColorSpace::Cmyk: return cms::Profile::builtIn(cms::BuiltIn::CoatedCmyk);
    case cms::ColorSpace::Lab: return cms::Profile::builtIn(cms::BuiltIn::LabD50);
    default: return cms::Profile::builtIn(cms::workingSpaceProfile(s.rgb).value_or(cms::BuiltIn::Srgb));
  }
}

// Yields a profile only when the document carries non-empty bytes that parse and whose colour
// space matches the document's mode; an RGB profile on a grayscale document therefore counts as no
// embedded profile.
std::optional<cms::Profile> embeddedProfile(const doc::Document& d) {
  if (!d.icc_profile || d.icc_profile->empty()) return std::nullopt;
  auto p = cms::Profile::fromBytes(*d.icc_profile);
  if (!p.ok() || p->space() != spaceOfMode(d.mode)) return std::nullopt;
  return *p;
}

// Always returns a usable profile: the valid embedded one, else a default for the mode's space;
// Other modes fall through to sRGB.
cms::Profile documentProfile(const doc::Document& d) {
  if (auto p = embeddedProfile(d)) return *p;
  // Untagged documents are taken as display colours: sRGB, the sRGB curve for grey.
  switch (spaceOfMode(d.mode)) {
    case cms::ColorSpace::Gray: return cms::Profile::builtIn(cms::BuiltIn::SGray);
    case cms::ColorSpace::Cmyk: return cms::Profile::builtIn(cms::BuiltIn::CoatedCmyk);
    case cms::ColorSpace::Lab: return cms::Profile::builtIn(cms::BuiltIn::LabD50);
    default: return cms::Profile::builtIn(cms::BuiltIn::Srgb);
  }
}

}  // namespace
#endif

namespace {

// The switch lists every mode; the trailing return only covers a value outside the enumerators.
const char* modeWord(ColorMode m) {
  switch (m) {
    case ColorMode::Rgb: return "RGB";
    case ColorMode::Grayscale: return "grayscale";
    case ColorMode::Cmyk: return "CMYK";
    case ColorMode::Lab: return "Lab";
    case ColorMode::Bitmap: return "bitmap";
    case ColorMode::Indexed: return "indexed";
    case ColorMode::Multichannel: return "multichannel";
    case ColorMode::Duotone: return "duotone";
  }
  return "RGB";
}

// Picks the article for the word that follows: "an RGB" and "an indexed", but "a CMYK" or "a
// grayscale".
std::string aMode(ColorMode m) {
  const std::string w = modeWord(m);
  return (m == ColorMode::Rgb || m == ColorMode::Indexed ? "an " : "a ") + w;
}

// One run of pixels from one format to another: through the transform when there is one
// (colours only; alpha is carried over), else pixel by pixel through display RGB.
void convertRun(const raster::PixelFormat& from, const float* in, const raster::PixelFormat& to, float* out,
                std::size_t n, const void* transform) {
#ifdef TINTWERK_HAVE_CMS
  // With a transform, the whole run of n pixels is converted in one call; the transform writes
  // colour channels only, so alpha is filled in afterwards.
  if (transform) {
    const auto* t = static_cast<const cms::Transform*>(transform);
    const std::size_t ci = std::size_t(from.channels()), co = std::size_t(to.channels());
    t->apply(in, ci, out, co, n);
    if (to.alpha)
      for (std::size_t i = 0; i < n; ++i) out[i * co + std::size_t(to.colorChannels())] = from.alpha ? in[i * ci + std::size_t(from.colorChannels())] : 1.f;
    return;
  }
#else
  (void)transform;
#endif
  // Without a transform each pixel is converted on its own by raster::convertPixel; this path
  // serves mode changes without profiles and pure depth changes.
  for (std::size_t i = 0; i < n; ++i)
    raster::convertPixel(from, in + i * std::size_t(from.channels()), to, out + i * std::size_t(to.channels()));
}

}  // namespace

// Builds a new surface in format `to` holding the same tiles as `s`, converting the surface's
// default sample too.
Surface convertSurface(const Surface& s, const raster::PixelFormat& to, const void* transform) {
  const raster::PixelFormat from = s.format();
  std::vector<float> def(std::size_t(from.channels()));
  // The default sample is what untiled areas read as; converting it keeps those areas in step with
  // the converted tiles, so a white background stays white in the new mode.
  for (int i = 0; i < from.channels(); ++i) def[std::size_t(i)] = s.defaultSample(i);
  std::vector<float> defOut(std::size_t(to.channels()));
  convertRun(from, def.data(), to, defOut.data(), 1, transform);
  Surface out = Surface::withDefault(to, defOut);
  const auto& tiles = s.tiles();
  std::vector<std::vector<float>> done(tiles.size());
  // Each worker reads and converts one tile into its own slot of `done`, so the parallel part
  // never writes to `out`; writing happens in the serial loop below once parallelFor has finished.
  parallelFor(tiles.size(), [&](std::size_t i) {
    const raster::Rect r = raster::tileRect(tiles[i].first);
    const std::vector<float> px = s.readRegion(r);
    std::vector<float>& o = done[i];
    // The buffer holds area times target channels, e.g. a 256 by 256 tile going to RGBA needs
    // 65536 * 4 floats.
    o.resize(std::size_t(r.area()) * std::size_t(to.channels()));
    convertRun(from, px.data(), to, o.data(), std::size_t(r.area()), transform);
  });
  // The write's status is discarded; each rectangle comes from the source's own tile list.
  for (std::size_t i = 0; i < tiles.size(); ++i) (void)out.writeRegion(raster::tileRect(tiles[i].first), done[i]);
  return out;
}

// Returns a converted copy; the source is left untouched so it can still serve as the undo state
// once the copy is committed.
doc::Document convertDocument(const doc::Document& src, ColorMode mode, SampleType depth, const void* transform) {
  doc::Document d = src;
  d.mode = mode;
  d.depth = depth;
  auto conv = [&](Surface& s) {
    // Only colour surfaces of the document's mode; masks and channels keep their grey.
    if (s.format().mode != src.mode) return;
    s = convertSurface(s, raster::PixelFormat{mode, depth, s.format().alpha}, transform);
  };
  // Solid colour fills hold RGB numbers of the document's space: they move with the pixels
  // when an RGB document changes profile (other modes show fills as display colours).
  const bool rgbToRgb = transform && src.mode == ColorMode::Rgb && mode == ColorMode::Rgb;
  const raster::PixelFormat rgbF{ColorMode::Rgb, SampleType::F32, false};
  doc::forEachLayerMut(d.layers, [&](doc::Layer& l) {
    if (Surface* s = doc::layerSurface(l)) conv(*s);
    if (l.fill_cache) conv(*l.fill_cache);
    if (auto* f = std::get_if<doc::FillContent>(&l.content); f && rgbToRgb && f->kind == doc::FillKind::Color) {
      const float in[3] = {f->color.r, f->color.g, f->color.b};
      float out[3];
      // A fill colour is pushed through the same transform as a one-pixel, three-channel float run
      // with no alpha.
      convertRun(rgbF, in, rgbF, out, 1, transform);
      f->color = {out[0], out[1], out[2]};
    }
  });
  // The colour table only has meaning in indexed mode, so any other target mode drops it.
  if (mode != ColorMode::Indexed) d.color_table.reset();
  return d;
}

namespace {

#ifdef TINTWERK_HAVE_CMS

// Base64 text of a profile's bytes (the `icc` parameter).
Expected<std::vector<std::uint8_t>, std::string> fromBase64(const std::string& s) {
  // Decodes standard base64 six bits per character: "TWE=" gives T=19, W=22, E=4; after W the 12
  // gathered bits yield 77 ("M"), after E the next 8 yield 97 ("a"), and "=" is skipped, giving
  // "Ma".
  std::vector<std::uint8_t> out;
  // acc keeps growing, but unsigned shifts simply drop the high bits and the uint8 cast keeps only
  // the 8 wanted ones; fewer than 8 bits left at the end are discarded.
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : s) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=' || ch == '\n' || ch == '\r' || ch == ' ') continue;
    else return unexpected(std::string("`icc` must be base64 text"));
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
    }
  }
  return out;
}

// The profile a command names: `icc` (base64 bytes), or `profile`: "working", a built-in
// profile's id or description.
Expected<cms::Profile, CommandError> profileParam(const Engine& e, const Params& p, cms::ColorSpace docSpace) {
  // When both are given, `icc` wins and `profile` is not read.
  TW_TRY(icc, p.str("icc"));
  if (icc) {
    auto bytes = fromBase64(*icc);
    if (!bytes.ok()) return unexpected(p.error(bytes.error()));
    // The cap is 64 << 20 = 67108864 bytes, checked after decoding.
    if (bytes->size() > (std::size_t(64) << 20)) return unexpected(p.error("`icc` is larger than 64 MB"));
    auto prof = cms::Profile::fromBytes(*bytes);
    // A parse failure is a command failure, not a parameter error, because the base64 itself was
    // valid.
    if (!prof.ok()) return unexpected(CommandError::failed(prof.error()));
    return *prof;
  }
  TW_TRY(name, p.str("profile"));
  if (!name) return unexpected(p.error("pass `profile` (\"working\", a profile id or description) or `icc`"));
  // "working" resolves against the space of the document being handled, so the same word names an
  // RGB profile for an RGB document and a grey one for a grayscale document.
  if (*name == "working") return workingProfile(colorSettings(e), docSpace);
  // cms::findBuiltIn takes either a built-in's id or its description, as the error message says.
  if (auto b = cms::findBuiltIn(*name)) return cms::Profile::builtIn(*b);
  return unexpected(p.error("no profile `" + *name + "`; edit.installedProfiles lists them"));
}

// Summarises a profile for command results; builtIn holds the built-in's key or JSON null for a
// profile that came from bytes.
Json describeProfile(const cms::Profile& p) {
  // The names are indexed by the ColorSpace's integer value, in the order rgb, gray, cmyk, lab,
  // other.
  static const char* spaces[] = {"rgb", "gray", "cmyk", "lab", "other"};
  const auto& w = p.mediaWhite();
  Json j{{"description", p.description()},
         {"space", spaces[int(p.space())]},
         {"class", p.deviceClass()},
         {"version", p.version()},
         {"copyright", p.copyright()},
         {"whitePoint", Json::array({w[0], w[1], w[2]})},
         {"size", p.bytes().size()}};
  j["builtIn"] = p.builtIn() ? Json(cms::info(*p.builtIn()).key) : Json();
  return j;
}

// Maps the target words used by the image.mode commands; anything else gives nullopt.
std::optional<cms::ColorSpace> spaceOfModeName(const std::string& target) {
  if (target == "rgb") return cms::ColorSpace::Rgb;
  if (target == "grayscale") return cms::ColorSpace::Gray;
  if (target == "cmyk") return cms::ColorSpace::Cmyk;
  if (target == "lab") return cms::ColorSpace::Lab;
  return std::nullopt;
}

// Other maps to RGB, so a profile with an unusual space would give an RGB document; callers reject
// Other profiles first.
ColorMode modeOfSpace(cms::ColorSpace s) {
  switch (s) {
    case cms::ColorSpace::Gray: return ColorMode::Grayscale;
    case cms::ColorSpace::Cmyk: return ColorMode::Cmyk;
    case cms::ColorSpace::Lab: return ColorMode::Lab;
    default: return ColorMode::Rgb;
  }
}

struct ConvertOptions {
  cms::Intent intent = cms::Intent::Relative;
  bool bpc = true;
};

// Starts from the stored intent and bpc, with Relative if the stored intent has no cms value, then
// lets the command's own parameters override both.
Expected<ConvertOptions, CommandError> convertOptions(const Engine& e, const Params& p) {
  const ColorSettings s = colorSettings(e);
  ConvertOptions o{cms::intentFromKey(s.intent).value_or(cms::Intent::Relative), s.bpc};
  TW_TRY(intent, p.choice("intent", kIntents));
  // p.choice only accepts keys from kIntents, so intentFromKey is expected to find each of them.
  if (intent) o.intent = *cms::intentFromKey(*intent);
  TW_TRY(bpc, p.boolean("bpc"));
  if (bpc) o.bpc = *bpc;
  return o;
}

// The document with its colours converted into `to` (which also gives the new mode).
Expected<doc::Document, CommandError> convertedDocument(const doc::Document& src, const cms::Profile& to,
                                                        const ConvertOptions& o, SampleType depth) {
  // The target profile's space decides the new mode, e.g. a CMYK profile makes a CMYK document.
  const ColorMode mode = modeOfSpace(to.space());
  // Refused before any work, matching depthChange: float samples are kept only for RGB and
  // grayscale.
  if ((mode == ColorMode::Cmyk || mode == ColorMode::Lab) && depth == SampleType::F32)
    return unexpected(CommandError::failed("32-bit documents must be rgb or grayscale"));
  const cms::Profile from = documentProfile(src);
  const bool profiled = spaceOfMode(src.mode) != cms::ColorSpace::Other;
  // Documents whose mode has no profile space are first made into sRGB pixels and then transformed
  // from sRGB.
  const cms::Profile source = profiled ? from : cms::Profile::builtIn(cms::BuiltIn::Srgb);
  // Modes without a profile (indexed, bitmap, duotone, multichannel) go through display RGB.
  doc::Document staged = profiled ? src : convertDocument(src, ColorMode::Rgb, src.depth, nullptr);
  // Bytes carried over from an unprofiled mode would not describe the staged RGB pixels, so they
  // are dropped.
  if (!profiled) staged.icc_profile.reset();
  auto t = cms::Transform::create(source, to,
                                  {o.intent, o.bpc, depth == SampleType::F32 ? cms::Precision::Float : cms::Precision::Fast});
  if (!t.ok()) return unexpected(CommandError::failed(t.error()));
  doc::Document d = convertDocument(staged, mode, depth, &*t);
  // The result is always tagged with the target, so a converted document is never left untagged.
  d.icc_profile = to.bytes();
  return d;
}

#endif

// Validates every parameter before changing anything, so one bad value rejects the whole call and
// nothing is stored.
CommandResult colorSettingsCmd(Engine& e, const Json& j) {
  Params p("edit.colorSettings", j);
  TW_TRY(rgb, p.choice("rgb", kRgbSpaces));
  TW_TRY(gray, p.choice("gray", kGraySpaces));
  TW_TRY(cmyk, p.choice("cmyk", {"coated"}));
  TW_TRY(intent, p.choice("intent", kIntents));
  TW_TRY(bpc, p.boolean("bpc"));
  TW_TRY(policy, p.choice("policy", kPolicies));
  TW_TRY(ask, p.boolean("askOnMismatch"));
  (void)cmyk;
  ColorSettings s = colorSettings(e);
  const ColorSettings before = s;
  if (rgb) s.rgb = *rgb;
  if (gray) s.gray = *gray;
  if (intent) s.intent = *intent;
  if (bpc) s.bpc = *bpc;
  if (policy) s.policy = *policy;
  if (ask) s.askOnMismatch = *ask;
  // Preferences are written only when the serialised settings differ, so a call that sets current
  // values, or no values, changes nothing.
  if (s.toJson() != before.toJson()) {
    auto d = e.preferences().get("dialogs");
    // The rest of the dialogs record is kept; only its colorSettings member is replaced, and a
    // missing or non-object record starts as an empty object.
    Json dialogs = d.ok() && d->is_object() ? Json(*d) : Json::object();
    dialogs["colorSettings"] = s.toJson();
    if (auto st = e.preferences().set("dialogs", dialogs); !st.ok()) return unexpected(CommandError::failed(st.error()));
    (void)e.savePreferences();
  }
  Json out = s.toJson();
#ifdef TINTWERK_HAVE_CMS
  // The result adds the working profiles' descriptions, worked out from the new settings, so a
  // caller can show names rather than keys.
  out["workingRgb"] = workingProfile(s, cms::ColorSpace::Rgb).description();
  out["workingGray"] = workingProfile(s, cms::ColorSpace::Gray).description();
  out["workingCmyk"] = workingProfile(s, cms::ColorSpace::Cmyk).description();
#endif
  return out;
}

CommandResult installedProfiles(Engine&, const Json& j) {
  Params p("edit.installedProfiles", j);
  // The space filter is validated even in builds without colour management, so a bad value still
  // gets a parameter error first.
  TW_TRY(space, p.choice("space", {"rgb", "gray", "cmyk", "lab"}));
#ifdef TINTWERK_HAVE_CMS
  static const char* spaces[] = {"rgb", "gray", "cmyk", "lab", "other"};
  Json list = Json::array();
  for (const cms::BuiltInInfo& i : cms::builtIns()) {
    // Built-ins are filtered by comparing the filter word with the same name table describeProfile
    // uses.
    if (space && *space != spaces[int(i.space)]) continue;
    Json item{{"id", i.key}, {"description", i.description}, {"space", spaces[int(i.space)]}};
    // Only profiles also offered as selectable RGB working spaces get a label.
    for (const auto& s : cms::selectableRgb())
      if (s.profile == i.id) item["label"] = s.label;
    list.push_back(std::move(item));
  }
  Json intents = Json::array();
  for (cms::Intent i : {cms::Intent::Perceptual, cms::Intent::Relative, cms::Intent::Saturation, cms::Intent::Absolute})
    intents.push_back({{"key", cms::intentKey(i)}, {"label", cms::intentLabel(i)}});
  return Json{{"profiles", list}, {"intents", intents}};
#else
  (void)space;
  return unexpected(CommandError::failed(kNoCms));
#endif
}

// Reports the mode, the embedded profile and notes about it, and for profiled modes the working
// profile and the profile actually used for display.
CommandResult profileInfo(Engine& e, const Json& j) {
  Params p("edit.profileInfo", j);
  TW_TRY(od, activeDocument(e));
  const doc::Document& d = od->doc();
  Json out{{"mode", std::string(raster::colorModeName(d.mode))}};
#ifdef TINTWERK_HAVE_CMS
  out["profile"] = Json();
  // Unlike embeddedProfile, this shows a tagged profile even when its space does not match the
  // mode, adding a note, and a parse failure puts the parser's message in the note.
  if (d.icc_profile && !d.icc_profile->empty()) {
    auto prof = cms::Profile::fromBytes(*d.icc_profile);
    if (prof.ok()) {
      out["profile"] = describeProfile(*prof);
      if (prof->space() != spaceOfMode(d.mode)) out["note"] = "the profile does not describe the document's colour mode";
    } else {
      out["note"] = prof.error();
    }
  }
  if (spaceOfMode(d.mode) != cms::ColorSpace::Other) {
    out["working"] = workingProfile(colorSettings(e), spaceOfMode(d.mode)).description();
    // The display profile is the embedded one when valid, otherwise the mode's default, so an
    // untagged RGB document reports sRGB.
    out["display"] = documentProfile(d).description();
  }
  // The label is the profile's description, or e.g. "Untagged RGB" when there is none to show.
  out["label"] = out["profile"].is_null() ? "Untagged " + std::string(modeWord(d.mode))
                                          : out["profile"]["description"].get<std::string>();
#else
  out["profile"] = Json();
  // Without colour management the bytes cannot be read, so the label only says whether any bytes
  // are present, even empty ones.
  out["label"] = d.icc_profile ? "Embedded profile" : "Untagged " + std::string(modeWord(d.mode));
#endif
  return out;
}

CommandResult assignProfile(Engine& e, const Json& j) {
  Params p("edit.assignProfile", j);
  TW_TRY(od, activeDocument(e));
  const doc::Document& src = od->doc();
#ifdef TINTWERK_HAVE_CMS
  const cms::ColorSpace space = spaceOfMode(src.mode);
  std::optional<std::vector<std::uint8_t>> bytes;
  TW_TRY(name, p.str("profile"));
  // "none" leaves bytes empty, which removes the profile; this path is allowed for every mode,
  // including unprofiled ones.
  if (!(name && *name == "none")) {
    if (space == cms::ColorSpace::Other)
      return unexpected(CommandError::failed("a profile can't be assigned to " + aMode(src.mode) + " document"));
    TW_TRY(prof, profileParam(e, p, space));
    // The word is picked by the profile's space, e.g. assigning a CMYK profile to an RGB document
    // fails with "a CMYK profile can't be assigned to an RGB document".
    if (prof.space() != space) {
      static const char* words[] = {"an RGB", "a grey", "a CMYK", "a Lab", "another"};
      return unexpected(CommandError::failed(std::string(words[int(prof.space())]) + " profile can't be assigned to " +
                                             aMode(src.mode) + " document"));
    }
    bytes = prof.bytes();
  }
  // Comparing the optionals means assigning the current profile again, or "none" to an untagged
  // document, commits nothing and keeps any pending mismatch.
  if (src.icc_profile == bytes) return Json{{"changed", false}};
  doc::Document d = src;
  d.icc_profile = bytes;
  // Assigning only retags; pixel numbers are unchanged, so colours look different afterwards.
  e.commit(*od, "Assign Profile", std::move(d));
  od->mismatch.reset();
  return profileInfo(e, Json::object());
#else
  (void)src;
  return unexpected(CommandError::failed(kNoCms));
#endif
}

CommandResult convertToProfile(Engine& e, const Json& j) {
  Params p("edit.convertToProfile", j);
  TW_TRY(od, activeDocument(e));
#ifdef TINTWERK_HAVE_CMS
  const doc::Document& src = od->doc();
  TW_TRY(opts, convertOptions(e, p));
  // Unprofiled modes resolve "working" to the RGB working space, since their pixels are converted
  // through RGB.
  TW_TRY(to, profileParam(e, p, spaceOfMode(src.mode) == cms::ColorSpace::Other ? cms::ColorSpace::Rgb
                                                                                  : spaceOfMode(src.mode)));
  if (to.space() == cms::ColorSpace::Other)
    return unexpected(CommandError::failed("only RGB, grey, CMYK and Lab profiles can convert colours"));
  // A no-op is detected only for a valid embedded profile equal to the target with the mode
  // unchanged; an untagged document is always converted, which also tags it.
  if (embeddedProfile(src) && documentProfile(src).sameAs(to) && modeOfSpace(to.space()) == src.mode)
    return Json{{"changed", false}};
  TW_TRY(d, convertedDocument(src, to, opts, src.depth));
  e.commit(*od, "Convert to Profile", std::move(d));
  od->mismatch.reset();
  return profileInfo(e, Json::object());
#else
  (void)od;
  return unexpected(CommandError::failed(kNoCms));
#endif
}

// image.mode.rgb / grayscale / cmyk / lab: into the working space of the new mode.
HandlerFn modeChange(std::string id, std::string target, std::string step) {
  // Returns a handler for one target mode; `step` doubles as the undo name and the ids come from
  // registerColorCommands.
  return [id, target, step](Engine& e, const Json& j) -> CommandResult {
    Params p(id, j);
    TW_TRY(od, activeDocument(e));
#ifdef TINTWERK_HAVE_CMS
    const doc::Document& src = od->doc();
    TW_TRY(opts, convertOptions(e, p));
    // The target word always comes from the four registered modes, for which spaceOfModeName has a
    // value.
    const cms::ColorSpace space = *spaceOfModeName(target);
    if (src.mode == modeOfSpace(space)) return unexpected(CommandError::failed("the document is already " + target));
    // The destination is the working profile of the new mode's space, e.g. image.mode.cmyk
    // converts into the coated CMYK built-in.
    TW_TRY(d, convertedDocument(src, workingProfile(colorSettings(e), space), opts, src.depth));
    e.commit(*od, step, std::move(d));
    return profileInfo(e, Json::object());
#else
    (void)od;
    return unexpected(CommandError::failed(kNoCms));
#endif
  };
}

HandlerFn depthChange(std::string id, SampleType depth, std::string step) {
  return [id, depth, step](Engine& e, const Json& j) -> CommandResult {
    Params p(id, j);
    TW_TRY(od, activeDocument(e));
    const doc::Document& src = od->doc();
    // `step` is the menu label, so the message reads e.g. "the document is already 16
    // Bits/Channel".
    if (src.depth == depth) return unexpected(CommandError::failed("the document is already " + step));
    if (depth == SampleType::F32 && src.mode != ColorMode::Rgb && src.mode != ColorMode::Grayscale)
      return unexpected(CommandError::failed("32-bit documents must be rgb or grayscale"));
    // Bitmap, indexed and duotone documents can only be 8-bit; these checks mirror the F32 rule in
    // convertedDocument.
    if (depth != SampleType::U8 &&
        (src.mode == ColorMode::Bitmap || src.mode == ColorMode::Indexed || src.mode == ColorMode::Duotone))
      return unexpected(CommandError::failed(aMode(src.mode) + " document must be 8 bits per channel"));
    // The samples keep their values; fewer bits round them, 32-bit ones above 1 are clipped.
    e.commit(*od, step, convertDocument(src, src.mode, depth, nullptr));
    // The reply gives the depth in bits: 8, 16 or 32.
    return Json{{"depth", depth == SampleType::U8 ? 8 : depth == SampleType::U16 ? 16 : 32}};
  };
}

// Availability used to grey out a mode command: needs an open document not already in the mode.
Availability needOtherMode(const Engine& e, ColorMode m) {
  if (!e.active()) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (e.active()->doc().mode == m) return unexpected(std::string("already in this mode"));
  return {};
}

// Availability for depth commands; it repeats the 32-bit rule of depthChange so that menu item is
// greyed out for modes it would refuse.
Availability needOtherDepth(const Engine& e, SampleType s) {
  if (!e.active()) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  const doc::Document& d = e.active()->doc();
  if (d.depth == s) return unexpected(std::string("already at this depth"));
  if (s == SampleType::F32 && d.mode != ColorMode::Rgb && d.mode != ColorMode::Grayscale)
    return unexpected(std::string("32-bit needs an RGB or grayscale document"));
  return {};
}

CommandResult profileMismatch(Engine& e, const Json& j) {
  Params p("color.profileMismatch", j);
  TW_TRY(od, activeDocument(e));
  // The action is validated and required before the pending question is checked, so a bad action
  // is reported even when nothing is waiting.
  TW_TRY(action, p.choice("action", {"keep", "convert", "discard"}));
  if (!action) return unexpected(p.error("pass `action`: \"keep\", \"convert\" or \"discard\""));
  if (!od->mismatch) return unexpected(CommandError::failed("the document has no profile question waiting"));
  if (*action == "keep") {
    od->mismatch.reset();
    return Json{{"action", "keep"}};
  }
  if (*action == "discard") {
    // Discard removes the embedded profile through assignProfile; convert goes to the working
    // profile through convertToProfile.
    auto r = assignProfile(e, {{"profile", "none"}});
    // The reset is repeated here because assignProfile returns early with changed false, and
    // without clearing, when the document is already untagged.
    if (r.ok()) od->mismatch.reset();
    return r;
  }
  auto r = convertToProfile(e, {{"profile", "working"}});
  if (r.ok()) od->mismatch.reset();
  return r;
}

// --- proof view ------------------------------------------------------------------------------

Json describeProof(const OpenDocument& od) {
  // Builds the proof view's reply from the open document's proof settings and its two view
  // switches.
  const ProofSetup& s = od.proof;
  return Json{{"proofColors", od.proofColors}, {"gamutWarning", od.gamutWarning},
              {"setup", {{"name", s.name},
                         {"profile", s.profile},
                         {"intent", s.intent},
                         {"bpc", s.bpc},
                         {"simulatePaper", s.simulatePaper},
                         {"preserveNumbers", s.preserveNumbers},
                         {"plate", s.plate},
                         {"simulation", s.simulation}}}};
}

// Builds the new setup on a copy and stores it only after every parameter has passed, so a failed
// call leaves the proof view unchanged.
CommandResult proofSetup(Engine& e, const Json& j) {
  Params p("view.proofSetup", j);
  TW_TRY(od, activeDocument(e));
  ProofSetup s = od->proof;
  TW_TRY(profile, p.str("profile"));
  TW_TRY(icc, p.str("icc"));
  // As in profileParam, `icc` wins over `profile`; with neither, the current proof profile is
  // kept.
  if (icc) {
#ifdef TINTWERK_HAVE_CMS
    auto bytes = fromBase64(*icc);
    if (!bytes.ok()) return unexpected(p.error(bytes.error()));
    auto prof = cms::Profile::fromBytes(*bytes);
    if (!prof.ok()) return unexpected(CommandError::failed(prof.error()));
    if (prof->space() == cms::ColorSpace::Other)
      return unexpected(CommandError::failed("only RGB, grey, CMYK and Lab profiles can convert colours"));
    // Custom bytes are marked "custom" and kept in s.icc, and the profile's description becomes
    // the shown name.
    s.profile = "custom";
    s.icc = *bytes;
    s.name = prof->description();
#else
    return unexpected(CommandError::failed(kNoCms));
#endif
  } else if (profile) {
    // "workingCmyk" is matched before any lookup, so it works even in builds without colour
    // management.
    if (*profile == "workingCmyk") {
      s.profile = "coated-cmyk";
      s.name = "Working CMYK";
    } else {
#ifdef TINTWERK_HAVE_CMS
      auto b = cms::findBuiltIn(*profile);
      if (!b) return unexpected(p.error("no profile `" + *profile + "`; edit.installedProfiles lists them"));
      s.profile = cms::info(*b).key;
      s.name = cms::info(*b).description;
#else
      return unexpected(CommandError::failed(kNoCms));
#endif
    }
    // A named profile replaces any custom bytes set before.
    s.icc.clear();
  }
  TW_TRY(intent, p.choice("intent", kIntents));
  TW_TRY(bpc, p.boolean("bpc"));
  TW_TRY(paper, p.boolean("simulatePaper"));
  TW_TRY(numbers, p.boolean("preserveNumbers"));
  TW_TRY(plate, p.choice("plate", {"all", "cyan", "magenta", "yellow", "black", "cmy"}));
  TW_TRY(sim, p.choice("simulation", {"none", "protanopia", "deuteranopia"}));
  TW_TRY(show, p.boolean("proofColors"));
  if (intent) s.intent = *intent;
  if (bpc) s.bpc = *bpc;
  if (paper) s.simulatePaper = *paper;
  if (numbers) s.preserveNumbers = *numbers;
  if (plate) s.plate = *plate;
  if (sim) s.simulation = *sim;
  od->proof = std::move(s);
  // proofColors changes only when passed; otherwise the view keeps its current on or off state.
  if (show) od->proofColors = *show;
  return describeProof(*od);
}

// Each preset replaces the whole setup, so fields it does not set go back to ProofSetup's
// defaults, and it switches proofing on.
HandlerFn proofPreset(ProofSetup preset) {
  return [preset](Engine& e, const Json&) -> CommandResult {
    TW_TRY(od, activeDocument(e));
    od->proof = preset;
    od->proofColors = true;
    return describeProof(*od);
  };
}

// Only the name and plate are set; the profile and other fields keep ProofSetup's defaults.
ProofSetup plateSetup(const char* name, const char* plate) {
  ProofSetup s;
  s.name = name;
  s.plate = plate;
  return s;
}

CommandResult proofColorsCmd(Engine& e, const Json& j) {
  Params p("view.proofColors", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(on, p.boolean("on"));
  // Without `on` the switch toggles, so repeated calls alternate.
  od->proofColors = on ? *on : !od->proofColors;
  return describeProof(*od);
}

CommandResult gamutWarningCmd(Engine& e, const Json& j) {
  Params p("view.gamutWarning", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(on, p.boolean("on"));
  // Same toggle rule as proofColorsCmd, for the gamut warning switch.
  od->gamutWarning = on ? *on : !od->gamutWarning;
  return describeProof(*od);
}

}  // namespace

// Decides what happens to a document being opened whose embedded profile differs from the working
// one; `ask` is set only when the user must answer, and is otherwise left as passed in.
doc::Document applyOpenPolicy(const Engine& e, doc::Document d, std::optional<ProfileMismatch>& ask) {
#ifdef TINTWERK_HAVE_CMS
  const cms::ColorSpace space = spaceOfMode(d.mode);
  // Only RGB and grayscale documents are checked; other modes, and documents without a valid
  // embedded profile, open as they are.
  if (space != cms::ColorSpace::Rgb && space != cms::ColorSpace::Gray) return d;
  const auto embedded = embeddedProfile(d);
  if (!embedded) return d;
  const ColorSettings s = colorSettings(e);
  const cms::Profile working = workingProfile(s, space);
  // Equal descriptions also count as a match, so a copy of the working profile with different
  // bytes raises no question.
  if (embedded->sameAs(working) || embedded->description() == working.description()) return d;
  // Asking takes priority over the stored policy; the answer comes back later through
  // color.profileMismatch.
  if (s.askOnMismatch) {
    ask = ProfileMismatch{embedded->description(), working.description()};
  } else if (s.policy == "off") {
    d.icc_profile.reset();
  } else if (s.policy == "convert") {
    ConvertOptions o{cms::intentFromKey(s.intent).value_or(cms::Intent::Relative), s.bpc};
    // A failed conversion falls through, and the document opens unchanged with its embedded
    // profile.
    if (auto c = convertedDocument(d, working, o, d.depth); c.ok()) return std::move(*c);
  }
#else
  (void)e;
  (void)ask;
#endif
  return d;
}

// Appends every colour command's spec: id, label, menu path, parameter text, availability, handler
// and shortcut, in the order they appear.
void registerColorCommands(std::vector<CommandSpec>& out) {
  // Shared text describing the profile parameters of assignProfile and convertToProfile.
  const std::string profileKeys =
      "\"profile\":\"working\"|id|description?,\"icc\":base64?";
  out.push_back({"edit.colorSettings", "Color Settings…", {"Edit"},
                 "{\"rgb\":\"srgb\"|\"adobeRgb\"|\"proPhoto\"|\"displayP3\"?,\"gray\":\"sgray\"|\"grayGamma22\"|"
                 "\"dotGain20\"?,\"cmyk\":\"coated\"?,\"intent\":\"perceptual\"|\"relative\"|\"saturation\"|"
                 "\"absolute\"?,\"bpc\":bool?,\"policy\":\"preserve\"|\"convert\"|\"off\"?,\"askOnMismatch\":bool?}"
                 " → the colour settings",
                 always, colorSettingsCmd, "Cmd+Shift+K", false, {}});
  out.push_back({"edit.assignProfile", "Assign Profile…", {"Edit"},
                 "{" + profileKeys + " (\"none\": don't colour-manage)} → the profile",
                 needDocument, assignProfile, "", true, {}});
  out.push_back({"edit.convertToProfile", "Convert to Profile…", {"Edit"},
                 "{" + profileKeys +
                     ",\"intent\":\"perceptual\"|\"relative\"|\"saturation\"|\"absolute\"?,\"bpc\":bool?} → the profile",
                 needDocument, convertToProfile, "", true, {}});
  out.push_back({"edit.profileInfo", "Profile Information", {}, "{} → {profile, mode, working, display, label}",
                 needDocument, profileInfo, "", false, {}});
  out.push_back({"edit.installedProfiles", "Installed Profiles", {},
                 "{\"space\":\"rgb\"|\"gray\"|\"cmyk\"|\"lab\"?} → {profiles, intents}", always, installedProfiles,
                 "", false, {}});
  out.push_back({"color.profileMismatch", "Embedded Profile Mismatch", {},
                 "{\"action\":\"keep\"|\"convert\"|\"discard\"}", needDocument, profileMismatch, "", false, {}});
  const std::string convertKeys = "{\"intent\":\"perceptual\"|\"relative\"|\"saturation\"|\"absolute\"?,\"bpc\":bool?}";
  struct Mode {
    const char *id, *label, *target;
    ColorMode mode;
  };
  // One command per mode, each bound to its own ColorMode for availability and to the target word
  // modeChange resolves.
  for (const Mode& m : {Mode{"image.mode.grayscale", "Grayscale", "grayscale", ColorMode::Grayscale},
                        Mode{"image.mode.rgb", "RGB Color", "rgb", ColorMode::Rgb},
                        Mode{"image.mode.cmyk", "CMYK Color", "cmyk", ColorMode::Cmyk},
                        Mode{"image.mode.lab", "Lab Color", "lab", ColorMode::Lab}}) {
    // Copied into a local so the availability lambda captures the value rather than the loop
    // variable.
    const ColorMode mode = m.mode;
    out.push_back({m.id, m.label, {"Image", "Mode"}, convertKeys + " → the profile",
                   [mode](const Engine& e) { return needOtherMode(e, mode); }, modeChange(m.id, m.target, m.label), "",
                   true, {}});
  }
  struct Depth {
    const char *id, *label;
    SampleType depth;
  };
  // One command per depth; the label also names the undo step and appears in depthChange's
  // "already" message.
  for (const Depth& d : {Depth{"image.mode.bits8", "8 Bits/Channel", SampleType::U8},
                         Depth{"image.mode.bits16", "16 Bits/Channel", SampleType::U16},
                         Depth{"image.mode.bits32", "32 Bits/Channel", SampleType::F32}}) {
    const SampleType depth = d.depth;
    out.push_back({d.id, d.label, {"Image", "Mode"}, "{} → {depth}",
                   [depth](const Engine& e) { return needOtherDepth(e, depth); }, depthChange(d.id, d.depth, d.label),
                   "", true, {}});
  }
  out.push_back({"view.proofSetup", "Custom Proof Condition…", {},
                 "{\"profile\":\"workingCmyk\"|id|description?,\"icc\":base64?,\"intent\":\"perceptual\"|\"relative\"|"
                 "\"saturation\"|\"absolute\"?,\"bpc\":bool?,\"simulatePaper\":bool?,\"preserveNumbers\":bool?,"
                 "\"plate\":\"all\"|\"cyan\"|\"magenta\"|\"yellow\"|\"black\"|\"cmy\"?,\"simulation\":\"none\"|"
                 "\"protanopia\"|\"deuteranopia\"?,\"proofColors\":bool?} → the proof view",
                 needDocument, proofSetup, "", false, {}});
  struct Preset {
    const char *id, *label;
    ProofSetup setup;
  };
  // The legacy Mac preset keeps numbers and uses the built-in key "legacy-mac-rgb" as its profile.
  ProofSetup mac;
  mac.name = "Legacy Macintosh RGB (Gamma 1.8)";
  mac.profile = "legacy-mac-rgb";
  mac.preserveNumbers = true;
  ProofSetup prot;
  prot.name = "Color Blindness - Protanopia-type";
  prot.profile = "none";
  prot.simulation = "protanopia";
  // The deuteranopia preset copies the protanopia one and changes only the name and the
  // simulation.
  ProofSetup deut = prot;
  deut.name = "Color Blindness - Deuteranopia-type";
  deut.simulation = "deuteranopia";
  for (const Preset& pr : {Preset{"view.proofSetup.workingCyanPlate", "Working Cyan Plate", plateSetup("Working Cyan Plate", "cyan")},
                           Preset{"view.proofSetup.workingMagentaPlate", "Working Magenta Plate",
                                  plateSetup("Working Magenta Plate", "magenta")},
                           Preset{"view.proofSetup.workingYellowPlate", "Working Yellow Plate",
                                  plateSetup("Working Yellow Plate", "yellow")},
                           Preset{"view.proofSetup.workingBlackPlate", "Working Black Plate",
                                  plateSetup("Working Black Plate", "black")},
                           Preset{"view.proofSetup.workingCmyPlate", "Working CMY Plates",
                                  plateSetup("Working CMY Plates", "cmy")},
                           Preset{"view.proofSetup.legacyMacintoshRgb", "Legacy Macintosh RGB (Gamma 1.8)", mac},
                           Preset{"view.proofSetup.colorBlindnessProtanopia", "Color Blindness - Protanopia-type", prot},
                           Preset{"view.proofSetup.colorBlindnessDeuteranopia", "Color Blindness - Deuteranopia-type",
                                  deut}})
    out.push_back({pr.id, pr.label, {"View", "Proof Setup"}, "{} → the proof view", needDocument,
                   proofPreset(pr.setup), "", false, {}});
  // With no `on` parameter, the shortcut toggles proof colours.
  out.push_back({"view.proofColors", "Proof Colors", {"View"}, "{\"on\":bool?} → the proof view", needDocument,
                 proofColorsCmd, "Cmd+Y", false, {}});
  out.push_back({"view.gamutWarning", "Gamut Warning", {"View"}, "{\"on\":bool?} → the proof view", needDocument,
                 gamutWarningCmd, "Cmd+Shift+Y", false, {}});
}

}  // namespace tintwerk::engine

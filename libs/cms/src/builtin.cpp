// The twelve generated profiles: matrix/tone-curve RGB profiles from primaries and white
// (Bradford-adapted to D50 by Little CMS), grey profiles with one curve, the Lab identity and
// the synthetic CMYK press. All are version 2.4 profiles (text descriptions, lut16 tables),
// which every reader takes; the tone curves are nevertheless stored as parametric curves.

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "icc_util.hpp"
#include "icc_writer.hpp"
#include "tintwerk/cms/cmyk_model.hpp"
#include "tintwerk/cms/profiles.hpp"

namespace tintwerk::cms {

namespace detail {

// Runs the Little CMS error-handler setup once per process, however many threads call it; it is
// called before each direct Little CMS profile build here.
void quietLog() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

void setTexts(cmsHPROFILE h, const char* description) {
  for (auto [sig, text] : {std::pair{cmsSigProfileDescriptionTag, description}, std::pair{cmsSigCopyrightTag, kNotice}}) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(h, sig, mlu);
    cmsMLUfree(mlu);
  }
}

// The first save call passes no buffer, which only reports the size; fewer than 128 bytes (not
// even a header) or a failed second save yields an empty vector. The handle is closed on every
// path, so it must not be used afterwards.
std::vector<std::uint8_t> saveAndClose(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  std::vector<std::uint8_t> out;
  if (cmsSaveProfileToMem(h, nullptr, &n) && n >= 128) {
    out.resize(n);
    if (!cmsSaveProfileToMem(h, out.data(), &n)) out.clear();
  }
  cmsCloseProfile(h);
  if (out.size() >= 128) {
    // Creation date 2026-01-01 00:00:00.
    const std::uint8_t date[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    // Offset 24 is the header's 12-byte creation date field; overwriting it with a constant makes
    // each generation give identical bytes, which builtInOf's byte comparison depends on.
    std::memcpy(out.data() + 24, date, sizeof date);
  }
  return out;
}

}  // namespace detail

namespace {

// Must list the profiles in BuiltIn's declaration order: info() indexes this table by the enum's
// numeric value.
const std::vector<BuiltInInfo> kInfo = {
    {BuiltIn::Srgb, "sRGB IEC61966-2.1", "srgb", ColorSpace::Rgb},
    {BuiltIn::DisplayP3, "Display P3", "display-p3", ColorSpace::Rgb},
    {BuiltIn::AdobeRgbCompat, "Adobe RGB (1998)-compatible (Korvel Tintwerk)", "adobe-rgb-compat", ColorSpace::Rgb},
    {BuiltIn::ProPhotoCompat, "ProPhoto RGB-compatible (ROMM primaries, Korvel Tintwerk)", "prophoto-compat",
     ColorSpace::Rgb},
    {BuiltIn::LinearSrgb, "Linear sRGB (Korvel Tintwerk)", "linear-srgb", ColorSpace::Rgb},
    {BuiltIn::AcesCg, "ACEScg (AP1, linear, Korvel Tintwerk)", "acescg", ColorSpace::Rgb},
    {BuiltIn::Rec2020, "Rec. ITU-R BT.2020 (Korvel Tintwerk)", "rec2020", ColorSpace::Rgb},
    {BuiltIn::GrayGamma22, "Gray Gamma 2.2 (Korvel Tintwerk)", "gray-gamma-22", ColorSpace::Gray},
    {BuiltIn::SGray, "sGray (sRGB tone curve, Korvel Tintwerk)", "sgray", ColorSpace::Gray},
    {BuiltIn::DotGain20, "Dot Gain 20%-compatible (gamma 1.732, Korvel Tintwerk)", "dot-gain-20", ColorSpace::Gray},
    {BuiltIn::LabD50, "Lab D50 identity (Korvel Tintwerk)", "lab-d50", ColorSpace::Lab},
    {BuiltIn::CoatedCmyk, "Korvel Tintwerk Coated CMYK (synthetic, 300% TAC, medium GCR)", "coated-cmyk",
     ColorSpace::Cmyk},
};

constexpr std::array<double, 3> kWhiteD65{0.9504559270516716, 1, 1.0890577507598784};
constexpr std::array<double, 3> kWhiteD50{0.9642, 1, 0.8249};
constexpr std::array<double, 3> kWhiteAces{0.9526460745698463, 1, 1.0088251843515859};

// Fields are those of the ICC parametric function type 3, Y = (aX + b)^g for X >= d, else cX. Only
// the Gamma case reads `gamma`, and it sets just g, leaving the other fields at Parametric's
// defaults.
detail::Parametric curveOf(ToneCurve c, double gamma) {
  detail::Parametric p;
  switch (c) {
    case ToneCurve::Srgb:
      // The sRGB decoding curve: the power segment starts at the encoded value 0.04045, below
      // which values are divided by 12.92.
      p = {true, 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      break;
    case ToneCurve::Bt709:
      // The inverse of the BT.709 camera curve, used for Rec. 2020 as well: linear below 0.081
      // (divide by 4.5), else ((X + 0.099) / 1.099)^(1/0.45).
      p = {true, 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      break;
    case ToneCurve::Gamma:
      p.g = gamma;
      break;
  }
  return p;
}

std::vector<std::uint8_t> grayProfile(ToneCurve curve, double gamma, const std::string& description) {
  return detail::writeGrayProfile(curveOf(curve, gamma), description, detail::kNotice);
}

// Copies the constant tables into an RgbSpec. `g` only matters for ToneCurve::Gamma, which is why
// the other cases pass 0.
RgbSpec spec(const double (&xy)[3][2], const std::array<double, 3>& w, ToneCurve c, double g) {
  RgbSpec r{};
  for (int i = 0; i < 3; ++i) r.primaries[i][0] = xy[i][0], r.primaries[i][1] = xy[i][1];
  for (int i = 0; i < 3; ++i) r.white[i] = w[std::size_t(i)];
  r.curve = c;
  r.gamma = g;
  return r;
}

// Builds the bytes for one built-in from scratch; callers go through builtInProfile so that this
// runs at most once per profile.
std::vector<std::uint8_t> generate(BuiltIn b) {
  const std::string desc = info(b).description;
  constexpr double srgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
  constexpr double p3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
  constexpr double adobe[3][2] = {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}};
  constexpr double romm[3][2] = {{0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}};
  constexpr double ap1[3][2] = {{0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}};
  constexpr double bt2020[3][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
  switch (b) {
    case BuiltIn::Srgb: return makeRgbProfile(spec(srgb, kWhiteD65, ToneCurve::Srgb, 0), desc);
    case BuiltIn::DisplayP3: return makeRgbProfile(spec(p3, kWhiteD65, ToneCurve::Srgb, 0), desc);
    // 2.19921875 is 144128 / 65536, so it is stored exactly in the s15Fixed16 gamma of the
    // parametric tag.
    case BuiltIn::AdobeRgbCompat: return makeRgbProfile(spec(adobe, kWhiteD65, ToneCurve::Gamma, 2.19921875), desc);
    case BuiltIn::ProPhotoCompat: return makeRgbProfile(spec(romm, kWhiteD50, ToneCurve::Gamma, 1.8), desc);
    // Same primaries and white as sRGB; only the curve changes to gamma 1.
    case BuiltIn::LinearSrgb: return makeRgbProfile(spec(srgb, kWhiteD65, ToneCurve::Gamma, 1.0), desc);
    case BuiltIn::AcesCg: return makeRgbProfile(spec(ap1, kWhiteAces, ToneCurve::Gamma, 1.0), desc);
    case BuiltIn::Rec2020: return makeRgbProfile(spec(bt2020, kWhiteD65, ToneCurve::Bt709, 0), desc);
    case BuiltIn::GrayGamma22: return grayProfile(ToneCurve::Gamma, 2.2, desc);
    case BuiltIn::SGray: return grayProfile(ToneCurve::Srgb, 0, desc);
    case BuiltIn::DotGain20: return grayProfile(ToneCurve::Gamma, 1.732, desc);
    case BuiltIn::LabD50: {
      detail::quietLog();
      cmsHPROFILE h = cmsCreateLab2Profile(nullptr);
      cmsSetProfileVersion(h, 2.4);
      detail::setTexts(h, desc.c_str());
      return detail::saveAndClose(h);
    }
    case BuiltIn::CoatedCmyk:
      return buildCmykProfile(coatedPress(), desc.c_str());
  }
  // Only reached for a value outside the enum; the result is then empty.
  return {};
}

struct Slot {
  std::once_flag once;
  std::vector<std::uint8_t> bytes;
};

// One slot per enum value, indexed like kInfo; the function-local static is constructed once,
// thread-safely.
Slot& slot(BuiltIn b) {
  static Slot slots[kBuiltInCount];
  return slots[int(b)];
}

}  // namespace

// The colorant matrix is computed under the spec's own white and then Bradford-adapted to D50, so
// its columns are the primaries' D50 XYZ. The adaptation matrix goes into the profile as well. For
// a white of D50 itself the Bradford scale is 1 in each channel and the adaptation is the
// identity.
std::vector<std::uint8_t> makeRgbProfile(const RgbSpec& d, const std::string& description) {
  const std::array<double, 3> white{d.white[0], d.white[1], d.white[2]};
  const detail::M3 adapt = detail::bradford(white, kWhiteD50);
  const detail::M3 colorants = detail::mul(adapt, detail::primariesToXyz(d.primaries, white));
  return detail::writeMatrixProfile(colorants, adapt, curveOf(d.curve, d.gamma), description, detail::kNotice);
}

const std::vector<BuiltInInfo>& builtIns() { return kInfo; }

const BuiltInInfo& info(BuiltIn b) { return kInfo[std::size_t(b)]; }

// call_once makes concurrent first requests wait for a single generation; the returned reference
// stays valid for the rest of the run.
const std::vector<std::uint8_t>& builtInProfile(BuiltIn b) {
  Slot& s = slot(b);
  std::call_once(s.once, [&] { s.bytes = generate(b); });
  return s.bytes;
}

// Case-sensitive and exact; the first table entry whose description or key matches wins.
std::optional<BuiltIn> findBuiltIn(std::string_view name) {
  for (const BuiltInInfo& i : kInfo)
    if (name == i.description || name == i.key) return i.id;
  return std::nullopt;
}

// 132 bytes is the 128-byte header plus the tag count, the least any profile here can have.
std::optional<BuiltIn> builtInOf(std::span<const std::uint8_t> icc) {
  // Generated profiles are told apart by their description; only then are bytes compared, so
  // a file's own profile never makes the CMYK tables be built.
  if (icc.size() < 132) return std::nullopt;
  for (const BuiltInInfo& i : kInfo) {
    const char* d = i.description;
    // A raw byte search for the description text anywhere in the data. A hit only nominates a
    // candidate; the full comparison below decides.
    if (std::search(icc.begin(), icc.end(), d, d + std::strlen(d)) == icc.end()) continue;
    const auto& mine = builtInProfile(i.id);
    // Sizes are compared first, so std::equal never reads past the end of `icc`.
    if (mine.size() == icc.size() && std::equal(mine.begin(), mine.end(), icc.begin())) return i.id;
  }
  return std::nullopt;
}

// Labels for display; the ids equal the matching kInfo keys, so findBuiltIn(id) resolves each of
// them.
const std::vector<SelectableRgb>& selectableRgb() {
  static const std::vector<SelectableRgb> v = {
      {"sRGB IEC61966-2.1", "srgb", BuiltIn::Srgb},
      {"Display P3", "display-p3", BuiltIn::DisplayP3},
      {"Adobe RGB (1998)", "adobe-rgb-compat", BuiltIn::AdobeRgbCompat},
      {"ProPhoto RGB", "prophoto-compat", BuiltIn::ProPhotoCompat},
  };
  return v;
}

// These camelCase keys differ from the kInfo keys and are not accepted by findBuiltIn; matching is
// exact and case-sensitive.
std::optional<BuiltIn> workingSpaceProfile(std::string_view key) {
  if (key == "srgb") return BuiltIn::Srgb;
  if (key == "adobeRgb") return BuiltIn::AdobeRgbCompat;
  if (key == "proPhoto") return BuiltIn::ProPhotoCompat;
  if (key == "displayP3") return BuiltIn::DisplayP3;
  return std::nullopt;
}

}  // namespace tintwerk::cms

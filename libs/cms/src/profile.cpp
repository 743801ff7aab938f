// Profiles read through Little CMS and transforms between them on normalised samples.

#include "tintwerk/cms/profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "icc_util.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::cms {

namespace {

// Deleter for the profile handle, so every profile opened here is closed when its handle goes out
// of scope, including on the early error returns in fromBytes, create and createProof; the null
// check lets a failed open pass through.
struct ProfileCloser {
  void operator()(void* h) const {
    if (h) cmsCloseProfile(h);
  }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

// Calls detail::quietLog before every open, then opens from memory; a null handle means Little CMS
// could not parse the bytes, and each caller tests for that before using it.
ProfileHandle open(const std::vector<std::uint8_t>& b) {
  detail::quietLog();
  return ProfileHandle(cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size())));
}

// Reads the English (US) text of one info tag into a zeroed 512-byte buffer; a zero result means
// the tag is absent and gives an empty string, otherwise trailing spaces and newlines are trimmed.
std::string infoText(cmsHPROFILE h, cmsInfoType t) {
  char buf[512] = {0};
  const cmsUInt32Number n = cmsGetProfileInfoASCII(h, t, "en", "US", buf, sizeof buf);
  if (n == 0) return {};
  std::string s(buf);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// Only these four signatures get their own space; every other one becomes Other, which
// Transform::create and createProof reject.
ColorSpace spaceOf(cmsColorSpaceSignature s) {
  switch (s) {
    case cmsSigRgbData: return ColorSpace::Rgb;
    case cmsSigGrayData: return ColorSpace::Gray;
    case cmsSigCmykData: return ColorSpace::Cmyk;
    case cmsSigLabData: return ColorSpace::Lab;
    default: return ColorSpace::Other;
  }
}

// Lower-case class names for display; signatures not listed here read as "unknown".
const char* className(cmsProfileClassSignature c) {
  switch (c) {
    case cmsSigInputClass: return "input";
    case cmsSigDisplayClass: return "display";
    case cmsSigOutputClass: return "output";
    case cmsSigLinkClass: return "link";
    case cmsSigAbstractClass: return "abstract";
    case cmsSigColorSpaceClass: return "colorspace";
    case cmsSigNamedColorClass: return "named";
    default: return "unknown";
  }
}

}  // namespace

// The keys are the stable text form that intentFromKey parses back; the return after the switch
// only covers values outside the enumeration.
const char* intentKey(Intent i) {
  switch (i) {
    case Intent::Perceptual: return "perceptual";
    case Intent::Relative: return "relative";
    case Intent::Saturation: return "saturation";
    case Intent::Absolute: return "absolute";
  }
  return "relative";
}

// Human-readable names of the same four intents, with the same fallback as intentKey.
const char* intentLabel(Intent i) {
  switch (i) {
    case Intent::Perceptual: return "Perceptual";
    case Intent::Relative: return "Relative Colorimetric";
    case Intent::Saturation: return "Saturation";
    case Intent::Absolute: return "Absolute Colorimetric";
  }
  return "Relative Colorimetric";
}

// Scans the four intents and compares against intentKey, so the keys are written in one place
// only; the match is exact and case-sensitive, e.g. "Relative" gives nullopt.
std::optional<Intent> intentFromKey(std::string_view key) {
  for (Intent i : {Intent::Perceptual, Intent::Relative, Intent::Saturation, Intent::Absolute})
    if (key == intentKey(i)) return i;
  return std::nullopt;
}

// Samples per pixel as Transform::apply reads and writes them; Other has no channel count and
// yields 0.
int channelsOf(ColorSpace s) {
  switch (s) {
    case ColorSpace::Rgb:
    case ColorSpace::Lab:
      return 3;
    case ColorSpace::Gray:
      return 1;
    case ColorSpace::Cmyk:
      return 4;
    case ColorSpace::Other:
      break;
  }
  return 0;
}

// The bytes are copied into a shared immutable vector, so copies of a Profile share one buffer.
// Anything shorter than 128 bytes, the size of an ICC header, is refused without calling Little
// CMS. The handle lives only for this call; transforms reopen the profile from bytes_.
Expected<Profile> Profile::fromBytes(std::span<const std::uint8_t> icc) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(icc.begin(), icc.end());
  ProfileHandle h = icc.size() >= 128 ? open(*bytes) : ProfileHandle();
  if (!h) return unexpected(std::string("the colour profile can't be read"));
  Profile p;
  p.bytes_ = std::move(bytes);
  p.description_ = infoText(h.get(), cmsInfoDescription);
  p.copyright_ = infoText(h.get(), cmsInfoCopyright);
  p.space_ = spaceOf(cmsGetColorSpace(h.get()));
  p.class_ = className(cmsGetDeviceClass(h.get()));
  const cmsUInt32Number v = cmsGetEncodedICCversion(h.get());
  // Major version in the top byte, minor in the next nibble: 0x02400000 gives 2 and 4, i.e. "2.4".
  p.version_ = strprintf("%u.%u", unsigned(v >> 24), unsigned((v >> 20) & 0xF));
  // The white is only taken when the media white tag is present; otherwise white_ is left as it
  // was.
  if (const auto* w = static_cast<const cmsCIEXYZ*>(cmsReadTag(h.get(), cmsSigMediaWhitePointTag)))
    p.white_ = {w->X, w->Y, w->Z};
  // Recognition of a built-in is based on the bytes, not on the description text.
  p.builtIn_ = builtInOf(*p.bytes_);
  return p;
}

// One once_flag and one cache slot per built-in, indexed by the enum value, so each built-in is
// parsed exactly once even when threads race; later calls return a copy that shares the cached
// bytes.
Profile Profile::builtIn(BuiltIn b) {
  static std::once_flag once[kBuiltInCount];
  static std::optional<Profile> cache[kBuiltInCount];
  std::call_once(once[int(b)], [&] { cache[int(b)] = fromBytes(builtInProfile(b)).value(); });
  return *cache[int(b)];
}

// Two built-ins compare by id; otherwise it compares pointer identity first, then byte by byte.
bool Profile::sameAs(const Profile& o) const {
  if (builtIn_ && o.builtIn_) return *builtIn_ == *o.builtIn_;
  return bytes_ == o.bytes_ || *bytes_ == *o.bytes_;
}

// Grey uses DotGain20, CMYK uses CoatedCmyk and Lab uses LabD50; RGB and every other space use
// sRGB.
Profile defaultProfileFor(ColorSpace s) {
  switch (s) {
    case ColorSpace::Gray: return Profile::builtIn(BuiltIn::DotGain20);
    case ColorSpace::Cmyk: return Profile::builtIn(BuiltIn::CoatedCmyk);
    case ColorSpace::Lab: return Profile::builtIn(BuiltIn::LabD50);
    default: return Profile::builtIn(BuiltIn::Srgb);
  }
}

// --- transforms ---------------------------------------------------------------------------

struct Transform::Impl {
  // Owned Little CMS transform, deleted with the Impl; Transform holds the Impl in a shared_ptr,
  // so copies share one handle.
  cmsHTRANSFORM t = nullptr;
  Precision precision = Precision::Fast;
  ColorSpace in = ColorSpace::Other, out = ColorSpace::Other;
  ~Impl() {
    if (t) cmsDeleteTransform(t);
  }
};

namespace {

// Packed 16-bit formats for apply's integer path; 0 for Other, which create rejects before this is
// reached.
cmsUInt32Number format16(ColorSpace s) {
  switch (s) {
    case ColorSpace::Rgb: return TYPE_RGB_16;
    case ColorSpace::Gray: return TYPE_GRAY_16;
    case ColorSpace::Cmyk: return TYPE_CMYK_16;
    case ColorSpace::Lab: return TYPE_Lab_16;
    default: return 0;
  }
}

// Packed float formats for the Float precision; samples are rescaled around them by toLcmsFloat
// and fromLcmsFloat.
cmsUInt32Number formatFloat(ColorSpace s) {
  switch (s) {
    case ColorSpace::Rgb: return TYPE_RGB_FLT;
    case ColorSpace::Gray: return TYPE_GRAY_FLT;
    case ColorSpace::Cmyk: return TYPE_CMYK_FLT;
    case ColorSpace::Lab: return TYPE_Lab_FLT;
    default: return 0;
  }
}

// Rounds each component to four decimals for the error text, e.g. 0.964212 prints as 0.9642.
std::string whiteText(const std::array<double, 3>& w) {
  return formatNumber(std::round(w[0] * 1e4) / 1e4) + " " + formatNumber(std::round(w[1] * 1e4) / 1e4) + " " +
         formatNumber(std::round(w[2] * 1e4) / 1e4);
}

// All three components must be above zero; a NaN fails the comparison and counts as not positive.
bool positive(const std::array<double, 3>& w) { return w[0] > 0 && w[1] > 0 && w[2] > 0; }

// Little CMS's float formats use their own scales for CMYK (0..100) and Lab (CIE units).
void toLcmsFloat(ColorSpace s, const float* in, float* o) {
  // CMYK goes from 0..1 to 0..100 per ink. Lab L goes from 0..1 to 0..100, and a and b map 0..1
  // onto -128..127, e.g. 0.5 becomes -0.5. RGB and grey pass through unchanged.
  switch (s) {
    case ColorSpace::Cmyk:
      for (int c = 0; c < 4; ++c) o[c] = in[c] * 100.f;
      break;
    case ColorSpace::Lab:
      o[0] = in[0] * 100.f;
      o[1] = in[1] * 255.f - 128.f;
      o[2] = in[2] * 255.f - 128.f;
      break;
    default:
      std::copy(in, in + channelsOf(s), o);
  }
}

// Inverse of toLcmsFloat: a = 0 comes back as 128/255, about 0.502; CMYK 100 comes back as 1.
void fromLcmsFloat(ColorSpace s, const float* in, float* o) {
  switch (s) {
    case ColorSpace::Cmyk:
      for (int c = 0; c < 4; ++c) o[c] = in[c] / 100.f;
      break;
    case ColorSpace::Lab:
      o[0] = in[0] / 100.f;
      o[1] = (in[1] + 128.f) / 255.f;
      o[2] = (in[2] + 128.f) / 255.f;
      break;
    default:
      std::copy(in, in + channelsOf(s), o);
  }
}

// Clamps to 0..1 before scaling, and negatives and NaN become 0 because the test is !(v > 0). It
// rounds to nearest: 0.5 gives 32767.5 + 0.5, i.e. 32768.
std::uint16_t to16(float v) {
  if (!(v > 0.f)) return 0;
  if (v >= 1.f) return 65535;
  return std::uint16_t(v * 65535.f + 0.5f);
}

// Absolute colorimetric rendering needs a positive media white on both sides; the error text
// quotes both whites.
Status checkAbsolute(const Profile& a, const Profile& b) {
  if (positive(a.mediaWhite()) && positive(b.mediaWhite())) return {};
  return unexpected("absolute colorimetric needs a positive media white point (source " + whiteText(a.mediaWhite()) +
                    ", destination " + whiteText(b.mediaWhite()) + ")");
}

}  // namespace

// Takes ownership of a raw handle from create or createProof; the spaces are stored both in the
// Impl and in the Transform for the channel counts and sample rescaling in apply.
Transform Transform::adopt(void* handle, Precision p, ColorSpace in, ColorSpace out) {
  auto impl = std::make_shared<Impl>();
  impl->t = static_cast<cmsHTRANSFORM>(handle);
  impl->precision = p;
  impl->in = in;
  impl->out = out;
  Transform x;
  x.impl_ = std::move(impl);
  x.in_ = in;
  x.out_ = out;
  return x;
}

// Spaces are checked first, then the white points for the absolute intent, and only then are both
// profiles reopened from their bytes.
Expected<Transform> Transform::create(const Profile& from, const Profile& to, TransformOptions o) {
  if (from.space() == ColorSpace::Other || to.space() == ColorSpace::Other)
    return unexpected(std::string("only RGB, grey, CMYK and Lab profiles can convert colours"));
  if (o.intent == Intent::Absolute)
    if (auto st = checkAbsolute(from, to); !st.ok()) return unexpected(st.error());
  ProfileHandle a = open(from.bytes()), b = open(to.bytes());
  if (!a || !b) return unexpected(std::string("the colour profile can't be read"));
  // Precision selects both the pixel format passed to Little CMS and the path taken later in
  // apply.
  const bool fl = o.precision == Precision::Float;
  cmsUInt32Number flags = o.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
  // Between matrix/curve profiles the 16-bit path would be resampled into a grid, whose
  // nodes clip outside the destination gamut and pull colours near its edge; evaluate the
  // matrices and curves instead.
  if (!fl && cmsIsMatrixShaper(a.get()) && cmsIsMatrixShaper(b.get())) flags |= cmsFLAGS_NOOPTIMIZE;
  // The Intent value is passed directly as the Little CMS intent number.
  cmsHTRANSFORM t = cmsCreateTransform(a.get(), fl ? formatFloat(from.space()) : format16(from.space()), b.get(),
                                       fl ? formatFloat(to.space()) : format16(to.space()), cmsUInt32Number(o.intent),
                                       flags);
  // Little CMS returns null when the profile pair can't be linked with this intent.
  if (!t) return unexpected(strprintf("these profiles can't be converted with the %s intent", intentKey(o.intent)));
  return adopt(t, o.precision, from.space(), to.space());
}

Expected<Transform> Transform::createProof(const Profile& from, const Profile& proof, const Profile& to,
                                           TransformOptions toProof, TransformOptions toDisplay) {
  // From toDisplay only the intent and the black point compensation are used; precision comes from
  // toProof.
  const Intent proofToDisplay = toDisplay.intent;
  if (from.space() == ColorSpace::Other || to.space() == ColorSpace::Other || proof.space() == ColorSpace::Other)
    return unexpected(std::string("only RGB, grey, CMYK and Lab profiles can convert colours"));
  if (toProof.intent == Intent::Absolute)
    if (auto st = checkAbsolute(from, proof); !st.ok()) return unexpected(st.error());
  if (proofToDisplay == Intent::Absolute)
    if (auto st = checkAbsolute(proof, to); !st.ok()) return unexpected(st.error());
  // All three profiles are reopened; if any one fails, the whole proof is refused.
  ProfileHandle a = open(from.bytes()), p = open(proof.bytes()), b = open(to.bytes());
  if (!a || !p || !b) return unexpected(std::string("the colour profile can't be read"));
  // Two steps, each with its own intent, joined into one transform: source to proof device,
  // then the proof device's colours to the display.
  cmsHPROFILE chain[4] = {a.get(), p.get(), p.get(), b.get()};
  // Per profile of the chain: the intent and compensation of the step that ends in it.
  cmsUInt32Number intents[4] = {cmsUInt32Number(toProof.intent), cmsUInt32Number(toProof.intent),
                                INTENT_RELATIVE_COLORIMETRIC, cmsUInt32Number(proofToDisplay)};
  // The middle proof entry has relative intent and no compensation, matching the intents array
  // above.
  cmsBool bpc[4] = {toProof.bpc, toProof.bpc, 0, toDisplay.bpc};
  // All four steps use an adaptation state of 1.
  cmsFloat64Number adapt[4] = {1, 1, 1, 1};
  // Unlike create, this path passes no flags, so the matrix/shaper exception for the 16-bit path
  // does not apply here.
  const bool fl = toProof.precision == Precision::Float;
  cmsHTRANSFORM t = cmsCreateExtendedTransform(nullptr, 4, chain, bpc, intents, adapt, nullptr, 0,
                                               fl ? formatFloat(from.space()) : format16(from.space()),
                                               fl ? formatFloat(to.space()) : format16(to.space()), 0);
  // The error names only the source-to-proof intent, even when the display step's intent is the
  // one that failed.
  if (!t) return unexpected(strprintf("these profiles can't be converted with the %s intent", intentKey(toProof.intent)));
  return adopt(t, toProof.precision, from.space(), to.space());
}

// Strides count floats per pixel. Work goes in chunks of 1024 pixels through stack buffers sized
// for four channels, the maximum from channelsOf; n = 2500 runs as 1024, 1024 and 452. A default
// Transform or n = 0 does nothing.
void Transform::apply(const float* in, std::size_t inStride, float* out, std::size_t outStride, std::size_t n) const {
  if (!impl_ || n == 0) return;
  const int ci = inChannels(), co = outChannels();
  constexpr std::size_t kChunk = 1024;
  // Each pixel is rescaled into Little CMS's float scales, each packed chunk is transformed in one
  // call, and the results are scaled back into the strided output.
  if (impl_->precision == Precision::Float) {
    float a[kChunk * 4], b[kChunk * 4];
    for (std::size_t i = 0; i < n; i += kChunk) {
      const std::size_t m = std::min(kChunk, n - i);
      for (std::size_t k = 0; k < m; ++k) toLcmsFloat(in_, in + (i + k) * inStride, &a[k * std::size_t(ci)]);
      cmsDoTransform(impl_->t, a, b, cmsUInt32Number(m));
      for (std::size_t k = 0; k < m; ++k) fromLcmsFloat(out_, &b[k * std::size_t(co)], out + (i + k) * outStride);
    }
    return;
  }
  // In the 16-bit path, samples map straight onto 0..65535 through to16 with no per-space
  // rescaling, and the output is divided by 65535.
  std::uint16_t a[kChunk * 4], b[kChunk * 4];
  for (std::size_t i = 0; i < n; i += kChunk) {
    const std::size_t m = std::min(kChunk, n - i);
    for (std::size_t k = 0; k < m; ++k) {
      const float* s = in + (i + k) * inStride;
      for (int c = 0; c < ci; ++c) a[k * std::size_t(ci) + std::size_t(c)] = to16(s[c]);
    }
    cmsDoTransform(impl_->t, a, b, cmsUInt32Number(m));
    for (std::size_t k = 0; k < m; ++k) {
      float* d = out + (i + k) * outStride;
      for (int c = 0; c < co; ++c) d[c] = float(b[k * std::size_t(co) + std::size_t(c)]) * (1.f / 65535.f);
    }
  }
}

}  // namespace tintwerk::cms

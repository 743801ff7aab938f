// H.273 code points (primaries, transfer) turned into a profile: the built-in profile they
// name when there is one, otherwise one built the same way (parametric curve, Bradford-adapted
// primaries) for the other combinations.
#include <algorithm>
#include <optional>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/cms/profiles.hpp"

namespace tintwerk::codecs {

namespace {

// Chromaticities as xy pairs in red, green, blue order, with the name used in the description of a
// generated profile.
struct Primaries {
  const char* name;
  double xy[3][2];
};

constexpr Primaries kBt709{"sRGB", {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}};
constexpr Primaries kP3{"Display P3", {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}};
constexpr Primaries kBt2020{"Rec. ITU-R BT.2020", {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}};
// White point as XYZ with Y normalised to 1; every generated profile uses it, whatever the
// primaries.
constexpr double kD65[3] = {0.9504559270516716, 1, 1.0890577507598784};

}  // namespace

// Picks primaries, then a curve, and fails on any code outside the listed cases. Exact built-in
// matches are returned as they are; anything else is built from the spec with this white point and
// described as "<primaries name> (<curve name>)", so primaries 9 with transfer 4 gives "Rec. ITU-R
// BT.2020 (gamma 2.2)".
Expected<CicpProfile> profileFromCicp(const Cicp& c) {
  const Primaries* p = nullptr;
  switch (c.primaries) {
    case 1: case 2: p = &kBt709; break;  // 2: unspecified, taken as sRGB
    case 9: p = &kBt2020; break;
    case 12: p = &kP3; break;
    default: return unexpected(strprintf("the HDR colour primaries (H.273 code %d) have no built-in profile", c.primaries));
  }
  cms::RgbSpec spec{};
  const char* curveName;
  switch (c.transfer) {
    case 2: case 13: spec.curve = cms::ToneCurve::Srgb, curveName = "sRGB curve"; break;
    case 1: case 6: case 14: case 15: spec.curve = cms::ToneCurve::Bt709, curveName = "BT.709 curve"; break;
    case 4: spec.gamma = 2.2, curveName = "gamma 2.2"; break;
    case 5: spec.gamma = 2.8, curveName = "gamma 2.8"; break;
    case 8: spec.gamma = 1.0, curveName = "linear"; break;
    default:
      return unexpected(strprintf("the HDR transfer characteristics (H.273 code %d) have no built-in profile", c.transfer));
  }
  CicpProfile out;
  // Set for primaries 1 or 2 with transfer 2 or 13; decodeImageAs relies on it to leave such
  // images without an ICC blob.
  out.isSrgb = p == &kBt709 && spec.curve == cms::ToneCurve::Srgb;
  // The built-in profiles these code points name exactly.
  std::optional<cms::BuiltIn> builtIn;
  if (p == &kBt709 && spec.curve == cms::ToneCurve::Srgb) builtIn = cms::BuiltIn::Srgb;
  if (p == &kP3 && spec.curve == cms::ToneCurve::Srgb) builtIn = cms::BuiltIn::DisplayP3;
  if (p == &kBt2020 && spec.curve == cms::ToneCurve::Bt709) builtIn = cms::BuiltIn::Rec2020;
  // Linear is recognised by its transfer code, because the gamma cases set only spec.gamma and
  // leave the curve untouched.
  if (p == &kBt709 && c.transfer == 8) builtIn = cms::BuiltIn::LinearSrgb;
  if (builtIn) {
    out.description = cms::info(*builtIn).description;
    out.icc = cms::builtInProfile(*builtIn);
    return out;
  }
  for (int i = 0; i < 3; ++i) spec.primaries[i][0] = p->xy[i][0], spec.primaries[i][1] = p->xy[i][1];
  for (int i = 0; i < 3; ++i) spec.white[i] = kD65[i];
  out.description = std::string(p->name) + " (" + curveName + ")";
  out.icc = cms::makeRgbProfile(spec, out.description);
  return out;
}

// Reverse lookup by brute force: builds the profile for each of the 15 primaries/transfer pairs
// and returns the first whose bytes equal icc exactly. The loop order decides which code is
// reported when several give the same bytes, so primaries 1 and transfer 13 are returned and their
// alias 2 never is.
std::optional<Cicp> cicpOfBuiltInProfile(std::span<const std::uint8_t> icc) {
  if (icc.empty()) return std::nullopt;
  for (int primaries : {1, 12, 9})
    for (int transfer : {13, 1, 4, 5, 8}) {
      const Cicp c{primaries, transfer, 0, true};
      auto p = profileFromCicp(c);
      if (p.ok() && p->icc.size() == icc.size() && std::equal(icc.begin(), icc.end(), p->icc.begin())) return c;
    }
  return std::nullopt;
}

}  // namespace tintwerk::codecs

// H.273 code points (primaries, transfer) turned into a built-in matrix/curve ICC profile.
#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs {

namespace {

struct Primaries {
  const char* name;
  double xy[4][2];  // red, green, blue, white
};

constexpr Primaries kBt709{"sRGB", {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}}};
constexpr Primaries kP3{"Display P3", {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.3127, 0.3290}}};
constexpr Primaries kBt2020{"Rec. ITU-R BT.2020", {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {0.3127, 0.3290}}};

enum class Curve { Srgb, Bt709, Gamma22, Gamma28, Linear };

using M3 = std::array<std::array<double, 3>, 3>;

M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[std::size_t(i)][std::size_t(j)] += a[std::size_t(i)][std::size_t(k)] * b[std::size_t(k)][std::size_t(j)];
  return r;
}

M3 inv(const M3& m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

std::array<double, 3> xyz(double x, double y) { return {x / y, 1.0, (1 - x - y) / y}; }

// RGB to XYZ under D50 (Bradford-adapted from the primaries' white), as ICC colorants need.
M3 rgbToXyzD50(const Primaries& p) {
  M3 m;
  for (int c = 0; c < 3; ++c) {
    const auto v = xyz(p.xy[c][0], p.xy[c][1]);
    for (int r = 0; r < 3; ++r) m[std::size_t(r)][std::size_t(c)] = v[std::size_t(r)];
  }
  const auto w = xyz(p.xy[3][0], p.xy[3][1]);
  const M3 mi = inv(m);
  double s[3];
  for (int r = 0; r < 3; ++r) s[r] = mi[std::size_t(r)][0] * w[0] + mi[std::size_t(r)][1] * w[1] + mi[std::size_t(r)][2] * w[2];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[std::size_t(r)][std::size_t(c)] *= s[c];
  const M3 brad{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const std::array<double, 3> d50{0.9642, 1.0, 0.8249};
  double cs[3], cd[3];
  for (int r = 0; r < 3; ++r) {
    cs[r] = brad[std::size_t(r)][0] * w[0] + brad[std::size_t(r)][1] * w[1] + brad[std::size_t(r)][2] * w[2];
    cd[r] = brad[std::size_t(r)][0] * d50[0] + brad[std::size_t(r)][1] * d50[1] + brad[std::size_t(r)][2] * d50[2];
  }
  M3 scale{};
  for (int r = 0; r < 3; ++r) scale[std::size_t(r)][std::size_t(r)] = cd[r] / cs[r];
  return mul(mul(inv(brad), mul(scale, brad)), m);
}

double decodeCurve(Curve c, double v) {
  switch (c) {
    case Curve::Srgb: return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    case Curve::Bt709: return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
    case Curve::Gamma22: return std::pow(v, 2.2);
    case Curve::Gamma28: return std::pow(v, 2.8);
    case Curve::Linear: return v;
  }
  return v;
}

void be32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}
void append32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) o.push_back(std::uint8_t(v >> (8 * i)));
}
void append16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(std::uint8_t(v >> 8));
  o.push_back(std::uint8_t(v));
}
std::uint32_t s15(double v) { return std::uint32_t(std::int32_t(std::lround(v * 65536.0))); }

std::vector<std::uint8_t> xyzTag(double x, double y, double z) {
  std::vector<std::uint8_t> t = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
  append32(t, s15(x));
  append32(t, s15(y));
  append32(t, s15(z));
  return t;
}

std::vector<std::uint8_t> curveTag(Curve c) {
  std::vector<std::uint8_t> t = {'c', 'u', 'r', 'v', 0, 0, 0, 0};
  if (c == Curve::Linear) {
    append32(t, 0);
  } else if (c == Curve::Gamma22 || c == Curve::Gamma28) {
    append32(t, 1);
    append16(t, c == Curve::Gamma22 ? 0x0233 : 0x02CD);  // u8Fixed8
  } else {
    constexpr int n = 1024;
    append32(t, n);
    for (int i = 0; i < n; ++i)
      append16(t, std::uint32_t(std::lround(std::clamp(decodeCurve(c, double(i) / (n - 1)), 0.0, 1.0) * 65535.0)));
  }
  return t;
}

std::vector<std::uint8_t> descTag(const std::string& s) {
  std::vector<std::uint8_t> t = {'d', 'e', 's', 'c', 0, 0, 0, 0};
  append32(t, std::uint32_t(s.size() + 1));
  t.insert(t.end(), s.begin(), s.end());
  t.push_back(0);
  t.resize(t.size() + 4 + 4 + 2 + 1 + 67, 0);  // no Unicode or ScriptCode text
  return t;
}

std::vector<std::uint8_t> textTag(const std::string& s) {
  std::vector<std::uint8_t> t = {'t', 'e', 'x', 't', 0, 0, 0, 0};
  t.insert(t.end(), s.begin(), s.end());
  t.push_back(0);
  return t;
}

// A version 2 display profile: description, white point, colorants and curves.
std::vector<std::uint8_t> buildIcc(const std::string& name, const M3& m, Curve c) {
  std::vector<std::pair<const char*, std::vector<std::uint8_t>>> tags = {
      {"desc", descTag(name)},
      {"cprt", textTag("No copyright, use freely")},
      {"wtpt", xyzTag(0.9642, 1.0, 0.8249)},
      {"rXYZ", xyzTag(m[0][0], m[1][0], m[2][0])},
      {"gXYZ", xyzTag(m[0][1], m[1][1], m[2][1])},
      {"bXYZ", xyzTag(m[0][2], m[1][2], m[2][2])},
      {"rTRC", curveTag(c)},
  };
  std::vector<std::uint8_t> o(128, 0);
  append32(o, std::uint32_t(tags.size() + 2));  // gTRC and bTRC share rTRC's data
  const std::size_t tableAt = o.size();
  o.resize(tableAt + (tags.size() + 2) * 12);
  std::size_t entry = tableAt;
  std::uint32_t trcAt = 0, trcSize = 0;
  for (auto& [sig, data] : tags) {
    while (o.size() % 4) o.push_back(0);
    const auto at = std::uint32_t(o.size());
    std::memcpy(&o[entry], sig, 4);
    be32(o, entry + 4, at);
    be32(o, entry + 8, std::uint32_t(data.size()));
    entry += 12;
    if (std::strcmp(sig, "rTRC") == 0) trcAt = at, trcSize = std::uint32_t(data.size());
    o.insert(o.end(), data.begin(), data.end());
  }
  for (const char* sig : {"gTRC", "bTRC"}) {
    std::memcpy(&o[entry], sig, 4);
    be32(o, entry + 4, trcAt);
    be32(o, entry + 8, trcSize);
    entry += 12;
  }
  while (o.size() % 4) o.push_back(0);
  be32(o, 0, std::uint32_t(o.size()));
  be32(o, 8, 0x02100000);
  std::memcpy(&o[12], "mntrRGB XYZ ", 12);
  be32(o, 24, (2026u << 16) | 1u);  // fixed date: identical code points give identical bytes
  be32(o, 28, (1u << 16));
  std::memcpy(&o[36], "acsp", 4);
  be32(o, 68, s15(0.9642));
  be32(o, 72, s15(1.0));
  be32(o, 76, s15(0.8249));
  return o;
}

}  // namespace

Expected<CicpProfile> profileFromCicp(const Cicp& c) {
  const Primaries* p = nullptr;
  switch (c.primaries) {
    case 1: case 2: p = &kBt709; break;  // 2: unspecified, taken as sRGB
    case 9: p = &kBt2020; break;
    case 12: p = &kP3; break;
    default: return unexpected(strprintf("the HDR colour primaries (H.273 code %d) have no built-in profile", c.primaries));
  }
  Curve curve;
  const char* curveName;
  switch (c.transfer) {
    case 2: case 13: curve = Curve::Srgb, curveName = "sRGB curve"; break;
    case 1: case 6: case 14: case 15: curve = Curve::Bt709, curveName = "BT.709 curve"; break;
    case 4: curve = Curve::Gamma22, curveName = "gamma 2.2"; break;
    case 5: curve = Curve::Gamma28, curveName = "gamma 2.8"; break;
    case 8: curve = Curve::Linear, curveName = "linear"; break;
    default:
      return unexpected(strprintf("the HDR transfer characteristics (H.273 code %d) have no built-in profile", c.transfer));
  }
  CicpProfile out;
  out.isSrgb = p == &kBt709 && curve == Curve::Srgb;
  out.description = std::string(p->name) + " (" + curveName + ")";
  out.icc = buildIcc(out.description, rgbToXyzD50(*p), curve);
  return out;
}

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

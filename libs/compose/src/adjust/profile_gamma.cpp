// The linearising gamma of a document's colour profile, for Exposure, Vibrance and Photo
// Filter.

#include <cmath>
#include <cstring>

#include "tintwerk/compose/adjust/apply.hpp"
#include "tintwerk/compose/adjust_hook.hpp"
#include "tintwerk/doc/document.hpp"

namespace tintwerk::compose::adjust {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// Tone curve value at x (0..1) of a "curv" or "para" element; negative when unreadable.
double curveAt(const std::uint8_t* t, std::size_t size, double x) {
  if (size < 12) return -1;
  if (std::memcmp(t, "curv", 4) == 0) {
    const std::uint32_t n = be32(t + 8);
    if (n > (size - 12) / 2) return -1;
    if (n == 0) return x;
    if (n == 1) return std::pow(x, be16(t + 12) / 256.0);
    const double p = x * double(n - 1);
    const std::uint32_t i = std::uint32_t(p);
    const double f = p - double(i);
    const double a = be16(t + 12 + 2 * i) / 65535.0;
    const double b = be16(t + 12 + 2 * (i + 1 < n ? i + 1 : i)) / 65535.0;
    return a + f * (b - a);
  }
  if (std::memcmp(t, "para", 4) == 0) {
    static constexpr int kParams[5] = {1, 3, 4, 5, 7};
    const std::uint16_t type = be16(t + 8);
    if (type > 4 || size < 12 + 4 * std::size_t(kParams[type])) return -1;
    double p[7] = {0, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < kParams[type]; ++i) p[i] = double(std::int32_t(be32(t + 12 + 4 * i))) / 65536.0;
    const double g = p[0], a = p[1], b = p[2];
    switch (type) {
      case 0: return std::pow(x, g);
      case 1: return x >= -b / a ? std::pow(a * x + b, g) : 0.0;
      case 2: return x >= -b / a ? std::pow(a * x + b, g) + p[3] : p[3];
      case 3: return x >= p[4] ? std::pow(a * x + b, g) : p[3] * x;
      default: return x >= p[4] ? std::pow(a * x + b, g) + p[5] : p[3] * x + p[6];
    }
  }
  return -1;
}

}  // namespace

// The exponent log T(x) / log x averaged over x = 0.01 .. 0.99: a plain gamma curve gives its
// own exponent, sRGB about 2.17 (its mid-grey alone says 2.22, a level too bright after an
// Exposure offset in files that carry it).
float profileGamma(const std::uint8_t* icc, std::size_t size) {
  if (!icc || size < 132 || be32(icc) > size) return 0.f;
  size = be32(icc);
  const std::uint32_t count = be32(icc + 128);
  if (count > (size - 132) / 12) return 0.f;
  const std::uint8_t* found = nullptr;
  std::size_t foundSize = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t* e = icc + 132 + 12 * std::size_t(k);
    const bool grey = std::memcmp(e, "kTRC", 4) == 0, green = std::memcmp(e, "gTRC", 4) == 0;
    if (!grey && !green) continue;
    const std::uint32_t off = be32(e + 4), len = be32(e + 8);
    if (off > size || len > size - off) continue;
    found = icc + off;
    foundSize = len;
    if (grey) break;
  }
  if (!found) return 0.f;
  double sum = 0;
  for (int i = 1; i <= 99; ++i) {
    const double x = i / 100.0, y = curveAt(found, foundSize, x);
    if (!(y > 0.0 && y < 1.0)) return 0.f;
    sum += std::log(y) / std::log(x);
  }
  const double g = sum / 99;
  return g >= 0.1 && g <= 10.0 ? static_cast<float>(g) : 0.f;
}

float linearisingGamma(const doc::Document& d) {
  if (d.icc_profile)
    if (const float g = profileGamma(d.icc_profile->data(), d.icc_profile->size()); g > 0.f) return g;
  return 2.2f;
}

}  // namespace tintwerk::compose::adjust

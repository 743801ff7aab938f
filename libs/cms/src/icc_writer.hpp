#pragma once
// Internal: the byte writer of the matrix/tone-curve and grey profiles, and the colour
// arithmetic they need.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tintwerk::cms::detail {

using M3 = std::array<std::array<double, 3>, 3>;

// Y = X^g, or piecewise: Y = (aX + b)^g for X >= d, Y = cX below d.
struct Parametric {
  bool piecewise = false;
  double g = 1, a = 1, b = 0, c = 1, d = 0;
};

M3 mul(const M3& a, const M3& b);
M3 inverse(const M3& m);
// RGB (linear) to XYZ of primaries (x, y) under a white (XYZ).
M3 primariesToXyz(const double xy[3][2], const std::array<double, 3>& white);
// The Bradford chromatic adaptation from one white to another.
M3 bradford(const std::array<double, 3>& from, const std::array<double, 3>& to);

// A display profile: D50 colorants (columns of `colorants`), the adaptation it was made with,
// one curve for all three channels.
std::vector<std::uint8_t> writeMatrixProfile(const M3& colorants, const M3& adaptation, const Parametric& curve,
                                             const std::string& description, const char* notice);
std::vector<std::uint8_t> writeGrayProfile(const Parametric& curve, const std::string& description,
                                           const char* notice);

}  // namespace tintwerk::cms::detail

// Felzenszwalb-Huttenlocher lower-envelope distance transform.

#include "tintwerk/algo/distance.hpp"

#include <vector>

namespace tintwerk::algo {

// Replaces every stride-th value of f in place with the minimum over j of (q − j)² + f[j], the
// lower envelope of one parabola rooted at each sample; v keeps the roots of the parabolas still
// on the envelope, and z keeps the x where each one takes over from the previous one.
void distanceTransform1d(double* f, std::size_t n, std::size_t stride) {
  if (n == 0) return;
  std::vector<double> g(n), z(n + 1);
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) g[i] = f[i * stride];
  std::size_t k = 0;
  v[0] = 0;
  z[0] = -1e300;
  z[1] = 1e300;
  for (std::size_t q = 1; q < n; ++q) {
    const double fq = g[q] + double(q) * double(q);
    double s;
    for (;;) {
      const double p = double(v[k]);
      // s is where parabola q crosses the envelope's last parabola v[k]; if that lies at or left
      // of z[k], parabola v[k] is never lowest and is popped.
      s = (fq - (g[v[k]] + p * p)) / (2.0 * (double(q) - p));
      if (s > z[k] || k == 0) break;
      --k;
    }
    if (s <= z[k]) {
      // k == 0 and the new parabola dominates everywhere.
      v[0] = q;
      z[0] = -1e300;
      z[1] = 1e300;
      continue;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = 1e300;
  }
  k = 0;
  // z rises left to right, so one forward walk finds the parabola owning each q.
  for (std::size_t q = 0; q < n; ++q) {
    while (z[k + 1] < double(q)) ++k;
    const double d = double(q) - double(v[k]);
    f[q * stride] = d * d + g[v[k]];
  }
}

// Squared Euclidean distance from each pixel of a row-major w × h grid to its nearest nonzero
// feature pixel, done as a column pass then a row pass; with no feature pixel at all every value
// stays near kFarSquared.
std::vector<double> squaredDistance(const std::vector<std::uint8_t>& feature, int w, int h) {
  std::vector<double> f(std::size_t(w) * std::size_t(h));
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = feature[i] ? 0.0 : kFarSquared;
  for (int x = 0; x < w; ++x) distanceTransform1d(f.data() + x, std::size_t(h), std::size_t(w));
  for (int y = 0; y < h; ++y) distanceTransform1d(f.data() + std::size_t(y) * std::size_t(w), std::size_t(w), 1);
  return f;
}

}  // namespace tintwerk::algo

// Feather, expand, contract, border and smooth.

#include <algorithm>
#include <cmath>
#include <complex>

#include "tintwerk/algo/distance.hpp"
#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {
namespace {

constexpr double kPi = 3.14159265358979323846;

Rect grow(const Rect& r, std::int64_t by) {
  auto c = [](std::int64_t v) { return std::int32_t(std::max<std::int64_t>(INT32_MIN / 2, std::min<std::int64_t>(INT32_MAX / 2, v))); };
  return {c(std::int64_t(r.x0) - by), c(std::int64_t(r.y0) - by), c(std::int64_t(r.x1) + by), c(std::int64_t(r.y1) + by)};
}

// Gaussian line filter: direct below 13 taps per side, else five cosine terms evaluated with
// sliding sums (constant work per sample whatever the reach).
class LineBlur {
 public:
  LineBlur(double sigma, int k) : k_(k) {
    std::vector<double> g(std::size_t(2 * k + 1));
    double sum = 0;
    for (int x = -k; x <= k; ++x) sum += g[std::size_t(x + k)] = std::exp(-double(x) * x / (2 * sigma * sigma));
    for (double& v : g) v /= sum;
    if (k < 13) {
      weights_ = g;
      return;
    }
    const double period = double(k + 1);
    a0_ = 0;
    for (double v : g) a0_ += v;
    a0_ /= 2 * period;
    for (int j = 1; j <= 5; ++j) {
      const double w = j * kPi / period;
      double a = 0;
      for (int x = -k; x <= k; ++x) a += g[std::size_t(x + k)] * std::cos(w * x);
      a_[j - 1] = a / period;
      omega_[j - 1] = w;
    }
    // Normalise the approximated kernel to unit sum.
    double s = 0;
    for (int x = -k; x <= k; ++x) {
      double v = a0_;
      for (int j = 0; j < 5; ++j) v += a_[j] * std::cos(omega_[j] * x);
      s += v;
    }
    a0_ /= s;
    for (double& a : a_) a /= s;
  }

  // `p` holds n + 2k samples (k of padding on each side); out gets n.
  void run(const float* p, std::size_t n, float* out) const {
    const std::size_t k = std::size_t(k_);
    if (!weights_.empty()) {
      for (std::size_t i = 0; i < n; ++i) {
        double v = 0;
        for (std::size_t t = 0; t <= 2 * k; ++t) v += weights_[t] * p[i + t];
        out[i] = float(v);
      }
      return;
    }
    using C = std::complex<double>;
    C S[5], step[5], rot[5];
    double box = 0;
    for (int j = 0; j < 5; ++j) {
      S[j] = 0;
      step[j] = std::polar(1.0, -omega_[j]);
      rot[j] = std::polar(1.0, omega_[j]);
    }
    // Window centred on padded index c = i + k.
    for (std::size_t t = 0; t <= 2 * k; ++t) {
      const double x = double(t) - double(k);
      box += p[t];
      for (int j = 0; j < 5; ++j) S[j] += double(p[t]) * std::polar(1.0, omega_[j] * x);
    }
    for (std::size_t i = 0;; ++i) {
      double v = a0_ * box;
      for (int j = 0; j < 5; ++j) v += a_[j] * S[j].real();
      out[i] = float(v);
      if (i + 1 >= n) break;
      const double leaving = p[i], entering = p[i + 2 * k + 1];
      box += entering - leaving;
      for (int j = 0; j < 5; ++j) {
        const double sign = (j % 2 == 0) ? -1.0 : 1.0;  // (-1)^(j+1) for term j+1
        S[j] = step[j] * (S[j] + sign * (entering - leaving * rot[j]));
      }
    }
  }

 private:
  int k_;
  std::vector<double> weights_;
  double a0_ = 0;
  double a_[5] = {};
  double omega_[5] = {};
};

// Thresholded copy (1 = selected) of m over r.
std::vector<std::uint8_t> threshold(const MaskBuffer& m, const Rect& r) {
  std::vector<std::uint8_t> t(std::size_t(r.area()));
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x) t[i++] = m.at(x, y) >= 128 ? 1 : 0;
  return t;
}

// Squared distance of every pixel of r to the nearest feature pixel; radius up to 5 uses a
// direct search limited to `reach` pixels (farther counts as kFarSquared).
std::vector<double> distances(const std::vector<std::uint8_t>& feature, const Rect& r, int radius, int reach) {
  const int w = int(r.width()), h = int(r.height());
  if (radius > 5) return squaredDistance(feature, w, h);
  std::vector<double> d(feature.size(), kFarSquared);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A feature pixel is its own nearest one.
      if (feature[std::size_t(y) * std::size_t(w) + std::size_t(x)]) {
        d[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 0;
        continue;
      }
      double best = kFarSquared;
      for (int dy = -reach; dy <= reach; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= h) continue;
        for (int dx = -reach; dx <= reach; ++dx) {
          const int nx = x + dx;
          if (nx < 0 || nx >= w || !feature[std::size_t(ny) * std::size_t(w) + std::size_t(nx)]) continue;
          best = std::min(best, double(dx * dx + dy * dy));
        }
      }
      d[std::size_t(y) * std::size_t(w) + std::size_t(x)] = best;
    }
  return d;
}

}  // namespace

int featherReach(double radius) {
  const double sigma = std::min(100000.0, std::max(0.1, radius));
  return int(std::ceil(3 * sigma));
}

MaskBuffer feather(const MaskBuffer& m, double radius, const Rect& canvas, bool applyAtCanvasBounds) {
  if (!(radius >= 0.1) || m.empty()) return m;
  const double sigma = std::min(100000.0, radius);
  const int k = featherReach(sigma);
  MaskBuffer out = reframe(m, grow(m.rect, k).intersect(canvas));
  if (out.empty()) return out;
  const std::size_t w = std::size_t(out.rect.width()), h = std::size_t(out.rect.height());
  // Outside the work area: unselected when it lies inside the canvas (the mask reaches no
  // farther) or at the canvas edge with applyAtCanvasBounds; else the edge sample extends.
  const bool padL = applyAtCanvasBounds || out.rect.x0 > canvas.x0;
  const bool padR = applyAtCanvasBounds || out.rect.x1 < canvas.x1;
  const bool padT = applyAtCanvasBounds || out.rect.y0 > canvas.y0;
  const bool padB = applyAtCanvasBounds || out.rect.y1 < canvas.y1;
  LineBlur blur(sigma, k);
  std::vector<float> img(w * h);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = out.data[i] / 255.f;
  const std::size_t K = std::size_t(k);
  auto pass = [&](std::size_t n, std::size_t lines, std::size_t stride, std::size_t lineStep, bool zeroLo, bool zeroHi) {
    std::vector<float> line(n + 2 * K), res(n);
    for (std::size_t l = 0; l < lines; ++l) {
      float* base = img.data() + l * lineStep;
      for (std::size_t i = 0; i < n; ++i) line[K + i] = base[i * stride];
      std::fill(line.begin(), line.begin() + std::ptrdiff_t(K), zeroLo ? 0.f : line[K]);
      std::fill(line.begin() + std::ptrdiff_t(K + n), line.end(), zeroHi ? 0.f : line[K + n - 1]);
      blur.run(line.data(), n, res.data());
      for (std::size_t i = 0; i < n; ++i) base[i * stride] = res[i];
    }
  };
  pass(w, h, 1, w, padL, padR);
  pass(h, w, w, 1, padT, padB);
  for (std::size_t i = 0; i < img.size(); ++i) out.data[i] = toByte(img[i]);
  return out;
}

MaskBuffer expand(const MaskBuffer& m, int radius, const Rect& canvas) {
  if (m.empty()) return m;
  const Rect r = grow(m.rect, radius + 1).intersect(canvas);
  MaskBuffer out(r);
  if (out.empty()) return out;
  const std::vector<std::uint8_t> sel = threshold(m, r);
  const std::vector<double> d2 = distances(sel, r, radius, radius + 1);
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x, ++i) {
      const double v = std::clamp(radius + 1 - std::sqrt(d2[i]), 0.0, 1.0);
      out.data[i] = std::max(m.at(x, y), toByte(v));
    }
  return out;
}

MaskBuffer contract(const MaskBuffer& m, int radius, const Rect& canvas, bool applyAtCanvasBounds) {
  const Rect keep = m.rect.intersect(canvas);
  if (keep.empty()) return {};
  // One pixel of margin so the unselected surroundings (and, with applyAtCanvasBounds, the
  // area past the canvas edge) count as features.
  const Rect r = grow(keep, 1);
  std::vector<std::uint8_t> unsel(std::size_t(r.area()));
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x)
      unsel[i++] = canvas.contains(x, y) ? (m.at(x, y) < 128) : applyAtCanvasBounds;
  const std::vector<double> d2 = distances(unsel, r, radius, radius + 1);
  MaskBuffer out(keep);
  const std::size_t w = std::size_t(r.width());
  for (std::int32_t y = keep.y0; y < keep.y1; ++y)
    for (std::int32_t x = keep.x0; x < keep.x1; ++x) {
      const double d = std::sqrt(d2[std::size_t(y - r.y0) * w + std::size_t(x - r.x0)]);
      out.row(y)[x - keep.x0] = std::min(m.at(x, y), toByte(std::clamp(d - radius, 0.0, 1.0)));
    }
  return out;
}

MaskBuffer border(const MaskBuffer& m, int radius, const Rect& canvas) {
  if (m.empty()) return m;
  const Rect r = grow(m.rect, radius + 1).intersect(canvas);
  if (r.empty()) return {};
  const std::vector<std::uint8_t> sel = threshold(m, r);
  std::vector<std::uint8_t> unsel(sel.size());
  for (std::size_t i = 0; i < sel.size(); ++i) unsel[i] = !sel[i];
  const int w = int(r.width()), h = int(r.height());
  const std::vector<double> toSel = squaredDistance(sel, w, h);
  const std::vector<double> toUnsel = squaredDistance(unsel, w, h);
  // The edge lies half a pixel from the pixels on either side of it; the band reaches
  // radius / 2 + 1 from it with a one-pixel linear rim.
  const double half = radius / 2.0;
  MaskBuffer out(r);
  for (std::size_t i = 0; i < sel.size(); ++i) {
    const double e = std::sqrt(sel[i] ? toUnsel[i] : toSel[i]) - 0.5;
    out.data[i] = toByte(std::clamp(half + 1 - e, 0.0, 1.0));
  }
  return out;
}

MaskBuffer smooth(const MaskBuffer& m, int radius, const Rect& canvas, bool applyAtCanvasBounds) {
  if (m.empty()) return m;
  const Rect r = grow(m.rect, radius).intersect(canvas);
  if (r.empty()) return {};
  // Summed-area table of the thresholded mask over r grown by the radius (rows and columns
  // past the canvas count as selected unless applyAtCanvasBounds).
  const Rect g = grow(r, radius);
  const std::size_t gw = std::size_t(g.width()) + 1, gh = std::size_t(g.height()) + 1;
  std::vector<std::uint32_t> sat(gw * gh, 0), cnt(gw * gh, 0);
  for (std::size_t y = 1; y < gh; ++y)
    for (std::size_t x = 1; x < gw; ++x) {
      const std::int32_t px = g.x0 + std::int32_t(x) - 1, py = g.y0 + std::int32_t(y) - 1;
      const bool in = canvas.contains(px, py);
      const std::uint32_t s = in ? (m.at(px, py) >= 128) : !applyAtCanvasBounds;
      const std::uint32_t c = 1;
      sat[y * gw + x] = s + sat[(y - 1) * gw + x] + sat[y * gw + x - 1] - sat[(y - 1) * gw + x - 1];
      cnt[y * gw + x] = c + cnt[(y - 1) * gw + x] + cnt[y * gw + x - 1] - cnt[(y - 1) * gw + x - 1];
    }
  MaskBuffer out(r);
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      const std::size_t ax = std::size_t(x - radius - g.x0), ay = std::size_t(y - radius - g.y0);
      const std::size_t bx = ax + std::size_t(2 * radius + 1), by = ay + std::size_t(2 * radius + 1);
      const std::uint32_t s = sat[by * gw + bx] - sat[ay * gw + bx] - sat[by * gw + ax] + sat[ay * gw + ax];
      const std::uint32_t n = cnt[by * gw + bx] - cnt[ay * gw + bx] - cnt[by * gw + ax] + cnt[ay * gw + ax];
      std::uint8_t v = m.at(x, y) >= 128 ? 255 : 0;
      if (2 * s > n) v = 255;
      else if (2 * s < n) v = 0;
      out.row(y)[x - r.x0] = v;
    }
  return out;
}

}  // namespace tintwerk::algo

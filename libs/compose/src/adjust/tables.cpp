// Tone functions behind the table-driven adjustments: Levels, Curves, Brightness/Contrast.

#include <algorithm>
#include <cmath>
#include <memory>

#include "tintwerk/compose/adjust/apply.hpp"

namespace tintwerk::compose::adjust {

// Levels: t = (v - in_black) / (in_white - in_black), gamma as sign(t)|t|^(1/gamma),
// stretched onto out_black..out_white. Stored depths hold nothing outside the input range, so
// their tables clip t to 0..1 (what files flattened by other programs show).
float levelsValue(const LevelsChannel& l, float v, bool clipInput) {
  // The width is floored at 1e-6 so in_white ≤ in_black does not divide by zero; e.g. in_black
  // 0.2, in_white 0.6, v 0.4 gives t = 0.5.
  float t = (v - l.in_black) / std::max(l.in_white - l.in_black, 0.000001f);
  if (clipInput) t = std::clamp(t, 0.f, 1.f);
  // Gamma bends |t| and restores the sign, so unclipped values below in_black stay negative; e.g.
  // gamma 2 takes t = 0.25 to 0.5.
  if (l.gamma != 1.f) t = std::copysign(std::pow(std::fabs(t), 1.f / std::max(l.gamma, 0.01f)), t);
  return l.out_black + t * (l.out_white - l.out_black);
}

namespace {

// Natural cubic spline (second derivatives zero at both ends) or straight segments.
struct Spline {
  std::vector<double> x, y, m;  // m: second derivatives
  bool pencil = false;

  Spline(const CurvePoints& pts, bool pen) : pencil(pen) {
    for (const auto& [px, py] : pts) {
      // Needs points sorted by input, which readPoints ensures; an input not above the previous
      // one only replaces that point's output.
      if (!x.empty() && px <= x.back()) {  // a repeated input keeps the later point
        y.back() = py;
        continue;
      }
      x.push_back(px);
      y.push_back(py);
    }
    const std::size_t n = x.size();
    m.assign(n, 0.0);
    // With pencil set or fewer than three points, m stays all zero, so eval is linear between
    // points.
    if (pencil || n < 3) return;
    // Tridiagonal system for the inner second derivatives.
    std::vector<double> c(n, 0.0), d(n, 0.0);
    // Forward sweep of the Thomas algorithm; c[0] and d[0] stay zero because the natural end fixes
    // m[0] = 0.
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
      const double a = h0 / 6, b = (h0 + h1) / 3, cc = h1 / 6;
      const double rhs = (y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0;
      const double denom = b - a * c[i - 1];
      c[i] = cc / denom;
      d[i] = (rhs - a * d[i - 1]) / denom;
    }
    // Back substitution down to index 1; the break at 1 stops the unsigned index before it would
    // wrap below zero.
    for (std::size_t i = n - 2; i >= 1; --i) {
      m[i] = d[i] - c[i] * m[i + 1];
      if (i == 1) break;
    }
  }

  double eval(double v) const {
    if (x.empty()) return v;
    // Outside the points the curve is flat at the end values, clamped to 0..1.
    if (v <= x.front()) return std::clamp(y.front(), 0.0, 1.0);
    if (v >= x.back()) return std::clamp(y.back(), 0.0, 1.0);
    // v lies strictly inside the points here, so the first x above it has index k between 1 and n
    // - 1.
    const std::size_t k = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), v) - x.begin());
    const std::size_t i = k - 1;
    const double h = x[k] - x[i];
    const double a = (x[k] - v) / h, b = (v - x[i]) / h;
    double r = a * y[i] + b * y[k];
    if (!pencil) r += ((a * a * a - a) * m[i] + (b * b * b - b) * m[k]) * h * h / 6;
    return std::clamp(r, 0.0, 1.0);
  }
};

constexpr float k126 = 126.f / 255.f, k129 = 129.f / 255.f;

float hermite(float t, float p0, float p1, float m0, float m1) {
  const float t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 + (t3 - t2) * m1;
}

// The brightness curve for |b| (see brightnessContrastTable).
float brightnessCurve(float x, float ab) {
  // Below k the curve is a line of slope s capped at 126/255. Above it, a Hermite segment runs to
  // (1, 1), or a power curve when the scaled tangents are too steep. With ab = 0, s and e are 1.
  const float s = std::pow(1.375f, ab / 50.f);
  const float e = 1.f / (0.084f * ab + 1.f);
  const float k = std::min(1.f, k126 / s);
  const float L = std::max(1.f - k, 0.000001f);
  const float m = s * L / k129;
  float r;
  if (x <= k) {
    r = std::min(x * s, k126);
  } else {
    const float t = std::clamp((x - k) / L, 0.f, 1.f);
    const float q = e * L / k129;
    if (m * m + q * q <= 9.f) r = hermite(t, k126, 1.f, s * L, e * L);
    else r = 1.f - k129 * std::pow(1.f - t, m);
  }
  return std::clamp(r, 0.f, 1.f);
}

}  // namespace

// n evenly spaced samples from 0 to 1 inclusive, so n must be at least 2; with no points the
// samples form an identity ramp.
std::vector<float> curveSamples(const CurvePoints& pts, bool pencil, int n) {
  std::vector<float> out(static_cast<std::size_t>(n));
  if (pts.empty()) {
    for (int i = 0; i < n; ++i) out[std::size_t(i)] = float(i) / float(n - 1);
    return out;
  }
  Spline s(pts, pencil);
  for (int i = 0; i < n; ++i) out[std::size_t(i)] = static_cast<float>(s.eval(double(i) / double(n - 1)));
  return out;
}

std::function<float(float)> curveFunction(const CurvePoints& pts, bool pencil) {
  if (pts.empty()) return [](float v) { return v; };
  // Shared, so copies of the returned function reuse one spline instead of rebuilding it.
  auto s = std::make_shared<Spline>(pts, pencil);
  return [s](float v) { return static_cast<float>(s->eval(v)); };
}

float curveValue(const CurvePoints& pts, bool pencil, float v) {
  if (pts.empty()) return v;
  // Builds a new spline on every call; curveFunction avoids that when many values are needed.
  return static_cast<float>(Spline(pts, pencil).eval(v));
}

// 4096 entries over 0..1. Positive brightness applies the curve, negative brightness its numeric
// inverse, and zero leaves identity; contrast is then applied to the result.
std::array<float, 4096> brightnessContrastTable(float b, float contrast) {
  std::array<float, 4096> t{};
  const float ab = std::fabs(b);
  if (b > 0) {
    for (int i = 0; i < 4096; ++i) t[std::size_t(i)] = brightnessCurve(float(i) / 4095.f, ab);
  } else if (b < 0) {
    // Inverse of the (non-decreasing) curve, by linear interpolation between 16384 samples.
    constexpr int kN = 16384;
    std::vector<float> ys(kN);
    for (int j = 0; j < kN; ++j) ys[std::size_t(j)] = brightnessCurve(float(j) / float(kN - 1), ab);
    int j = 0;
    for (int i = 0; i < 4096; ++i) {
      const float y = float(i) / 4095.f;
      while (j + 1 < kN && ys[std::size_t(j + 1)] < y) ++j;
      float x;
      if (j + 1 >= kN) {
        x = 1.f;
      } else if (ys[std::size_t(j)] >= y) {
        x = float(j) / float(kN - 1);
      } else {
        const float y0 = ys[std::size_t(j)], y1 = ys[std::size_t(j + 1)];
        const float f = y1 > y0 ? (y - y0) / (y1 - y0) : 0.f;
        x = (float(j) + f) / float(kN - 1);
      }
      t[std::size_t(i)] = std::clamp(x, 0.f, 1.f);
    }
  } else {
    for (int i = 0; i < 4096; ++i) t[std::size_t(i)] = float(i) / 4095.f;
  }
  if (contrast != 0.f) {
    // Each half is reshaped by a Hermite segment from 0 to 0.5, and the upper half is mirrored so
    // 0.5 stays fixed; e.g. contrast 128 gives slopes 0 and 1, taking 0.25 to 0.125.
    const float p = contrast / 128.f;
    const float m0 = (1 - p) * 0.5f, m1 = (1 + p) * 0.5f;
    auto H = [&](float u) { return hermite(u, 0.f, 0.5f, m0, m1); };
    for (auto& y : t) {
      const float v = std::clamp(y, 0.f, 1.f);
      y = v <= 0.5f ? H(2 * v) : 1.f - H(2 * (1 - v));
    }
  }
  return t;
}

}  // namespace tintwerk::compose::adjust

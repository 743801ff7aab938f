#include "tintwerk/io/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tintwerk::io {

namespace {

// Cubic convolution of Mitchell and Netravali with parameters b, c.
double cubic(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1)
    return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0;
}

struct Kernel {
  double support;
  double (*f)(double);
};

Kernel kernelOf(ResampleMethod m, bool shrinking) {
  if (m == ResampleMethod::BicubicAutomatic)
    m = shrinking ? ResampleMethod::BicubicSharper : ResampleMethod::BicubicSmoother;
  switch (m) {
    case ResampleMethod::Bilinear: return {1, [](double x) { return std::max(0.0, 1 - std::fabs(x)); }};
    case ResampleMethod::BicubicSmoother: return {2, [](double x) { return cubic(x, 1.0 / 3, 1.0 / 3); }};
    case ResampleMethod::BicubicSharper: return {2, [](double x) { return cubic(x, 0, 0.75); }};
    default: return {2, [](double x) { return cubic(x, 0, 0.5); }};  // Catmull-Rom
  }
}

struct Taps {
  std::vector<int> first;     // first source index per output
  std::vector<int> count;
  std::vector<float> weights; // count[i] weights per output, normalised
  int maxCount = 0;
};

Taps taps(int src, int dst, ResampleMethod m) {
  Taps t;
  const double scale = double(dst) / double(src);
  const bool shrinking = scale < 1;
  if (m == ResampleMethod::Nearest) {
    t.maxCount = 1;
    for (int i = 0; i < dst; ++i) {
      t.first.push_back(std::min(src - 1, int((i + 0.5) / scale)));
      t.count.push_back(1);
      t.weights.push_back(1.f);
    }
    return t;
  }
  const Kernel k = kernelOf(m, shrinking);
  const double stretch = shrinking ? 1 / scale : 1;
  const double support = k.support * stretch;
  t.maxCount = int(std::ceil(support)) * 2 + 1;
  t.weights.assign(std::size_t(dst) * std::size_t(t.maxCount), 0.f);
  for (int i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    const int lo = std::max(0, int(std::floor(centre - support)) + 1);
    const int hi = std::min(src - 1, int(std::ceil(centre + support)) - 1);
    double sum = 0;
    int n = 0;
    float* w = &t.weights[std::size_t(i) * std::size_t(t.maxCount)];
    for (int s = lo; s <= hi && n < t.maxCount; ++s, ++n) {
      w[n] = float(k.f((s - centre) / stretch));
      sum += w[n];
    }
    if (n == 0 || std::fabs(sum) < 1e-12) {
      // Past the edge: the nearest sample.
      t.first.push_back(std::clamp(int(std::lround(centre)), 0, src - 1));
      t.count.push_back(1);
      w[0] = 1.f;
      continue;
    }
    for (int j = 0; j < n; ++j) w[j] = float(w[j] / sum);
    t.first.push_back(lo);
    t.count.push_back(n);
  }
  return t;
}

}  // namespace

std::optional<ResampleMethod> resampleMethodFromName(std::string_view n) {
  if (n == "nearest") return ResampleMethod::Nearest;
  if (n == "bilinear") return ResampleMethod::Bilinear;
  if (n == "bicubic") return ResampleMethod::Bicubic;
  if (n == "bicubicSmoother") return ResampleMethod::BicubicSmoother;
  if (n == "bicubicSharper") return ResampleMethod::BicubicSharper;
  if (n == "bicubicAutomatic") return ResampleMethod::BicubicAutomatic;
  return std::nullopt;
}

std::vector<float> resampleRgba(std::span<const float> src, int sw, int sh, int dw, int dh, ResampleMethod m,
                                bool clampToUnit) {
  // Premultiply, filter rows then columns, then divide.
  std::vector<float> pre(src.begin(), src.end());
  for (std::size_t i = 0; i < pre.size(); i += 4)
    for (int c = 0; c < 3; ++c) pre[i + std::size_t(c)] *= pre[i + 3];
  const Taps tx = taps(sw, dw, m), ty = taps(sh, dh, m);
  std::vector<float> mid(std::size_t(dw) * std::size_t(sh) * 4);
  for (int y = 0; y < sh; ++y) {
    const float* row = &pre[std::size_t(y) * std::size_t(sw) * 4];
    float* out = &mid[std::size_t(y) * std::size_t(dw) * 4];
    for (int x = 0; x < dw; ++x) {
      const float* w = &tx.weights[std::size_t(x) * std::size_t(tx.maxCount)];
      const float* s = row + std::size_t(tx.first[std::size_t(x)]) * 4;
      float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      for (int k = 0; k < tx.count[std::size_t(x)]; ++k, s += 4) {
        a0 += w[k] * s[0], a1 += w[k] * s[1], a2 += w[k] * s[2], a3 += w[k] * s[3];
      }
      float* o = out + std::size_t(x) * 4;
      o[0] = a0, o[1] = a1, o[2] = a2, o[3] = a3;
    }
  }
  std::vector<float> out(std::size_t(dw) * std::size_t(dh) * 4, 0.f);
  const std::size_t stride = std::size_t(dw) * 4;
  for (int y = 0; y < dh; ++y) {
    const float* w = &ty.weights[std::size_t(y) * std::size_t(ty.maxCount)];
    float* o = &out[std::size_t(y) * stride];
    for (int k = 0; k < ty.count[std::size_t(y)]; ++k) {
      const float* s = &mid[std::size_t(ty.first[std::size_t(y)] + k) * stride];
      const float wk = w[k];
      for (std::size_t i = 0; i < stride; ++i) o[i] += wk * s[i];
    }
    for (std::size_t i = 0; i < stride; i += 4) {
      const float a = std::clamp(o[i + 3], 0.f, 1.f);
      for (int c = 0; c < 3; ++c) {
        float v = a > 0 ? o[i + std::size_t(c)] / a : 0.f;
        v = std::max(v, 0.f);
        if (clampToUnit) v = std::min(v, 1.f);
        o[i + std::size_t(c)] = v;
      }
      o[i + 3] = a;
    }
  }
  return out;
}

}  // namespace tintwerk::io

// The separable image resampler: reductions before a transform, image resizing and export.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "tintwerk/algo/transform.hpp"

namespace tintwerk::algo::xform {

namespace {

// Cubic convolution with parameter a.
double keys(double t, double a) {
  // Keys cubic with parameter a. keys(0) = 1, keys(1) = 0 and keys(2) = 0, so at scale 1 it passes
  // through source samples unchanged, and it is zero from |t| = 2 on.
  t = std::fabs(t);
  if (t < 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
  if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
  return 0;
}

// The Nearest shape never reaches eval, because taps treats it separately.
struct AxisKernel {
  enum class Shape { Nearest, Triangle, Cubic } shape = Shape::Cubic;
  double a = -0.75;
  double stretch = 1;  // argument divided by this; support grows with it
  double eval(double t) const {
    t /= stretch;
    if (shape == Shape::Triangle) return std::max(0.0, 1 - std::fabs(t));
    return keys(t, a);
  }
  // The triangle reaches 1 and the cubic reaches 2, both scaled by stretch.
  double support() const { return (shape == Shape::Triangle ? 1 : 2) * stretch; }
};

// s is dst / src. When reducing, widen = 1/s stretches the kernel to cover more sources, for
// example 2 at half size. For example, BicubicSharper at s = 0.5 gets shape 0.5, so a = −1.8 and
// stretch = 2.1. BicubicSmoother at s = 2 gets a = −0.625 and stretch = 1.15.
AxisKernel kernelFor(ResampleMode m, double s) {
  AxisKernel k;
  const double shape = std::clamp(s, 0.25, 1.0);
  const double widen = 1 / std::min(s, 1.0);
  if (m == ResampleMode::BicubicAutomatic) m = s < 1 ? ResampleMode::BicubicSharper : ResampleMode::BicubicSmoother;
  switch (m) {
    case ResampleMode::Nearest: k.shape = AxisKernel::Shape::Nearest; break;
    case ResampleMode::Bilinear:
      k.shape = AxisKernel::Shape::Triangle;
      k.stretch = widen;
      break;
    case ResampleMode::BicubicSmoother:
      k.a = -0.625 - 0.5 * (1 - shape);
      k.stretch = 1.15 * widen;
      break;
    case ResampleMode::BicubicSharper:
      k.a = -1.0 - 1.6 * (1 - shape);
      k.stretch = 1.05 * widen;
      break;
    default: k.stretch = widen; break;
  }
  return k;
}

// For output i, first[i] and count[i] select the run of source indices, and row i of weights
// (maxCount entries) holds their factors. When identity is set, nothing else is filled.
struct Taps {
  std::vector<int> first, count;
  std::vector<float> weights;  // maxCount per output, normalised
  int maxCount = 0;
  bool identity = false;
};

Taps taps(int src, int dst, ResampleMode m) {
  Taps t;
  // An axis that keeps its size is copied.
  if (src == dst) {
    t.identity = true;
    return t;
  }
  const double scale = double(dst) / double(src);
  const AxisKernel k = kernelFor(m, scale);
  if (k.shape == AxisKernel::Shape::Nearest) {
    t.maxCount = 1;
    for (int i = 0; i < dst; ++i) {
      // Picks the source pixel under the output centre. With src 4 and dst 2 (scale 0.5), output 0
      // takes source 1 and output 1 takes source 3.
      t.first.push_back(std::clamp(int(std::floor((i + 0.5) / scale)), 0, src - 1));
      t.count.push_back(1);
      t.weights.push_back(1.f);
    }
    return t;
  }
  const double support = k.support();
  // Bounds the taps per output, and the loop below never writes past it.
  t.maxCount = int(std::ceil(support)) * 2 + 1;
  t.weights.assign(std::size_t(dst) * std::size_t(t.maxCount), 0.f);
  for (int i = 0; i < dst; ++i) {
    // Maps the output pixel centre into source coordinates. With src 4 and dst 2, output 0 maps to
    // 0.5.
    const double centre = (i + 0.5) / scale - 0.5;
    // Keeps only sources strictly inside the support, clipped to the image. With centre 0.5 and
    // support 2.1, this gives sources 0..2.
    const int lo = std::max(0, int(std::floor(centre - support)) + 1);
    const int hi = std::min(src - 1, int(std::ceil(centre + support)) - 1);
    double sum = 0;
    int n = 0;
    float* w = &t.weights[std::size_t(i) * std::size_t(t.maxCount)];
    for (int s = lo; s <= hi && n < t.maxCount; ++s, ++n) {
      w[n] = float(k.eval(s - centre));
      sum += w[n];
    }
    // With no sources, or weights that cancel out, the output falls back to the nearest source.
    if (n == 0 || std::fabs(sum) < 1e-12) {
      t.first.push_back(std::clamp(int(std::lround(centre)), 0, src - 1));
      t.count.push_back(1);
      w[0] = 1.f;
      continue;
    }
    // Normalising restores a unit sum even where the image edge clipped taps, so flat areas keep
    // their value.
    for (int j = 0; j < n; ++j) w[j] = float(w[j] / sum);
    t.first.push_back(lo);
    t.count.push_back(n);
  }
  return t;
}

}  // namespace

std::optional<ResampleMode> resampleModeFromName(std::string_view n) {
  if (n == "nearest") return ResampleMode::Nearest;
  if (n == "bilinear") return ResampleMode::Bilinear;
  if (n == "bicubic") return ResampleMode::Bicubic;
  if (n == "bicubicSmoother") return ResampleMode::BicubicSmoother;
  if (n == "bicubicSharper") return ResampleMode::BicubicSharper;
  if (n == "bicubicAutomatic") return ResampleMode::BicubicAutomatic;
  return std::nullopt;
}

// A separable filter: the horizontal pass writes dw × sh values into mid, then the vertical pass
// fills the dw × dh output. The output keeps the source origin, and a negative size becomes 0.
Image resample(const Image& src, int dw, int dh, ResampleMode m, bool clampToUnit) {
  const int sw = int(src.rect.width()), sh = int(src.rect.height());
  const int ch = src.channels;
  Image out(Rect::xywh(src.rect.x0, src.rect.y0, std::max(dw, 0), std::max(dh, 0)), ch, src.alpha);
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || ch <= 0) return out;
  // The index of the last channel, treated as alpha only when src.alpha is set.
  const int a = ch - 1;
  const std::size_t uch = std::size_t(ch);
  // Premultiplied while filtering, so clear pixels lend no colour.
  std::vector<float> pre(src.data.begin(), src.data.end());
  if (src.alpha)
    for (std::size_t i = 0; i < pre.size(); i += uch)
      for (int c = 0; c < a; ++c) pre[i + std::size_t(c)] *= pre[i + std::size_t(a)];
  const Taps tx = taps(sw, dw, m), ty = taps(sh, dh, m);
  std::vector<float> mid;
  if (tx.identity) {
    // An axis that keeps its size is moved rather than filtered.
    mid = std::move(pre);
  } else {
    mid.assign(std::size_t(dw) * std::size_t(sh) * uch, 0.f);
    for (int y = 0; y < sh; ++y) {
      const float* row = &pre[std::size_t(y) * std::size_t(sw) * uch];
      float* o = &mid[std::size_t(y) * std::size_t(dw) * uch];
      for (int x = 0; x < dw; ++x, o += uch) {
        const float* w = &tx.weights[std::size_t(x) * std::size_t(tx.maxCount)];
        const float* s = row + std::size_t(tx.first[std::size_t(x)]) * uch;
        for (int k = 0; k < tx.count[std::size_t(x)]; ++k, s += uch)
          for (int c = 0; c < ch; ++c) o[c] += w[k] * s[c];
      }
    }
    // Frees the premultiplied copy before the vertical pass.
    pre = std::vector<float>();
  }
  const std::size_t stride = std::size_t(dw) * uch;
  float* data = out.data.data();
  for (int y = 0; y < dh; ++y) {
    float* o = data + std::size_t(y) * stride;
    if (ty.identity) {
      std::copy_n(&mid[std::size_t(y) * stride], stride, o);
    } else {
      const float* w = &ty.weights[std::size_t(y) * std::size_t(ty.maxCount)];
      for (int k = 0; k < ty.count[std::size_t(y)]; ++k) {
        const float* s = &mid[std::size_t(ty.first[std::size_t(y)] + k) * stride];
        const float wk = w[k];
        for (std::size_t i = 0; i < stride; ++i) o[i] += wk * s[i];
      }
    }
    // Clamps alpha to 0..1 and divides colour by it, giving 0 at zero alpha. For example,
    // premultiplied 0.3 at alpha 0.6 gives 0.5. Cubic lobes can overshoot, so clampToUnit clamps
    // colour to [0, 1]; without it, only negatives are cut, and only when there is alpha.
    for (std::size_t i = 0; i < stride; i += uch) {
      float al = 1.f;
      if (src.alpha) {
        al = std::clamp(o[i + std::size_t(a)], 0.f, 1.f);
        o[i + std::size_t(a)] = al;
      }
      const int cc = src.alpha ? a : ch;
      for (int c = 0; c < cc; ++c) {
        float v = o[i + std::size_t(c)];
        if (src.alpha) v = al > 0 ? v / al : 0.f;
        if (clampToUnit) v = std::clamp(v, 0.f, 1.f);
        else if (src.alpha) v = std::max(v, 0.f);
        o[i + std::size_t(c)] = v;
      }
    }
  }
  return out;
}

}  // namespace tintwerk::algo::xform

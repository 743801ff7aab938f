// Window filters: Surface Blur, Median / Dust & Scratches, Minimum / Maximum. Each has a
// direct form (every window pixel visited) and a fast form whose cost does not grow with the
// window's area; the direct forms are the references the tests hold the fast ones to.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "tintwerk/algo/filters.hpp"

namespace tintwerk::algo::filter {
namespace {

double rankOrZero(double v) { return std::isnan(v) ? 0.0 : v; }

// round(max(r, 0)), halves away from zero, as a window radius.
int windowRadius(double r) {
  const double v = std::round(std::max(rankOrZero(r), 0.0));
  return v > 1e6 ? 1000000 : int(v);
}

// Half-width of the circular median window at row dy: dx² + dy² ≤ R(R + 1).
int discHalfWidth(int R, int dy) {
  const std::int64_t lim = std::int64_t(R) * (R + 1) - std::int64_t(dy) * dy;
  if (lim < 0) return -1;
  std::int64_t w = std::int64_t(std::sqrt(double(lim)));
  while ((w + 1) * (w + 1) <= lim) ++w;
  while (w * w > lim) --w;
  return int(w);
}

// 8-bit keys of an image whose samples of `channels` (the first ones) are all 8-bit levels
// k/255, with the float each key stands for; nullopt for deeper data (16-bit, float), which
// the level histograms cannot hold.
struct Levels {
  std::vector<std::uint8_t> keys;  // per pixel, `channels` keys
  float value[256];
};

std::optional<Levels> levelsOf(const Image& img, int channels) {
  Levels lv;
  bool seen[256] = {};
  const std::size_t n = std::size_t(img.rect.area()), ch = std::size_t(img.channels);
  lv.keys.resize(n * std::size_t(channels));
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) {
      const float v = img.data[i * ch + std::size_t(c)];
      const float k = std::round(v * 255.f);
      if (!(k >= 0.f && k <= 255.f) || std::abs(v * 255.f - k) > 1e-3f) return std::nullopt;
      const int key = int(k);
      if (!seen[key]) seen[key] = true, lv.value[key] = v;
      else if (lv.value[key] != v) return std::nullopt;
      lv.keys[i * std::size_t(channels) + std::size_t(c)] = std::uint8_t(key);
    }
  for (int k = 0; k < 256; ++k)
    if (!seen[k]) lv.value[k] = float(k) / 255.f;
  return lv;
}

// --- Surface Blur ----------------------------------------------------------------------------

struct SurfaceSupport {
  int R;
  double s;  // support in sample units
};

SurfaceSupport surfaceSupport(double r, double t) {
  const double tt = std::isnan(t) ? 1.0 : std::max(t, 1.0);
  return {windowRadius(r), 2.5 * tt / 255};
}

}  // namespace

Image surfaceBlurDirect(const Image& src, const Rect& out, double r, double threshold) {
  const SurfaceSupport sp = surfaceSupport(r, threshold);
  Image res = src.crop(out);
  const int cc = src.colorChannels(), ch = src.channels;
  const double inv = 1 / sp.s;
  // Σ w·u / Σ w over the window's pixels inside the image (clear pixels skipped).
  for (std::int32_t y = out.y0; y < out.y1; ++y) {
    const std::int64_t y0 = std::max<std::int64_t>(std::int64_t(y) - sp.R, src.rect.y0);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(y) + sp.R, src.rect.y1 - 1);
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      const std::int64_t x0 = std::max<std::int64_t>(std::int64_t(x) - sp.R, src.rect.x0);
      const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(x) + sp.R, src.rect.x1 - 1);
      const float* o = src.at(x, y);
      float* dst = res.at(x, y);
      for (int c = 0; c < cc; ++c) {
        const double v = o[c];
        double sw = 0, swu = 0;
        for (std::int64_t yy = y0; yy <= y1; ++yy) {
          const float* p = src.at(std::int32_t(x0), std::int32_t(yy));
          for (std::int64_t xx = x0; xx <= x1; ++xx, p += ch) {
            if (src.alpha && p[cc] <= 0.f) continue;
            const double w = 1 - std::abs(double(p[c]) - v) * inv;
            if (w <= 0) continue;
            sw += w;
            swu += w * p[c];
          }
        }
        dst[c] = sw > 0 ? float(swu / sw) : float(v);
      }
    }
  }
  return res;
}

namespace {

// 8-bit Surface Blur: per channel a histogram of the window's levels, slid along the row by
// its entering and leaving columns; the tent weight depends only on the level difference, so
// each output is two short dot products over the levels within the support. Exact.
Image surfaceBlurLevels(const Image& src, const Rect& out, const SurfaceSupport& sp, const Levels& lv) {
  Image res = src.crop(out);
  const int cc = src.colorChannels(), ch = src.channels;
  const Rect& S = src.rect;
  const std::size_t sw = std::size_t(S.width());
  // Tent weights by signed level difference d = k − kv, at index d + 255.
  double wt[511];
  const double kS = 255 * sp.s;
  for (int d = -255; d <= 255; ++d) wt[d + 255] = std::max(0.0, 1 - std::abs(double(d)) / kS);
  const int span = std::min(255, int(std::ceil(kS)));
  std::vector<float> hist(std::size_t(cc) * 256);
  auto put = [&](std::int64_t xx, std::int64_t ylo, std::int64_t yhi, float sign) {
    if (xx < S.x0 || xx >= S.x1) return;
    for (std::int64_t yy = ylo; yy <= yhi; ++yy) {
      const std::size_t i = std::size_t(yy - S.y0) * sw + std::size_t(xx - S.x0);
      if (src.alpha && src.data[i * std::size_t(ch) + std::size_t(cc)] <= 0.f) continue;
      const std::uint8_t* k = lv.keys.data() + i * std::size_t(cc);
      for (int c = 0; c < cc; ++c) hist[std::size_t(c) * 256 + k[c]] += sign;
    }
  };
  for (std::int32_t y = out.y0; y < out.y1; ++y) {
    const std::int64_t ylo = std::max<std::int64_t>(std::int64_t(y) - sp.R, S.y0);
    const std::int64_t yhi = std::min<std::int64_t>(std::int64_t(y) + sp.R, S.y1 - 1);
    std::fill(hist.begin(), hist.end(), 0.f);
    for (std::int64_t xx = std::int64_t(out.x0) - sp.R; xx <= std::int64_t(out.x0) + sp.R; ++xx) put(xx, ylo, yhi, 1.f);
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      if (x > out.x0) {
        put(std::int64_t(x) - sp.R - 1, ylo, yhi, -1.f);
        put(std::int64_t(x) + sp.R, ylo, yhi, 1.f);
      }
      const std::size_t i = std::size_t(y - S.y0) * sw + std::size_t(x - S.x0);
      const std::uint8_t* kv = lv.keys.data() + i * std::size_t(cc);
      float* dst = res.at(x, y);
      for (int c = 0; c < cc; ++c) {
        const int v = kv[c];
        const int lo = std::max(0, v - span), hi = std::min(255, v + span);
        const float* h = hist.data() + std::size_t(c) * 256;
        const double* w = wt + 255 - v;
        double s0 = 0, s1 = 0;
        for (int k = lo; k <= hi; ++k) {
          const double n = double(h[k]) * w[k];
          s0 += n;
          s1 += n * lv.value[k];
        }
        dst[c] = s0 > 0 ? float(s1 / s0) : lv.value[v];
      }
    }
  }
  return res;
}

}  // namespace

Image surfaceBlur(const Image& src, const Rect& out, double r, double threshold) {
  const SurfaceSupport sp = surfaceSupport(r, threshold);
  if (sp.R <= 0 || out.empty()) return src.crop(out);
  // 8-bit levels go through the level histograms; deeper data keeps the direct mean, which is
  // exact for any value (a level bin would merge neighbouring 16-bit values).
  const std::int64_t win = 2 * std::int64_t(sp.R) + 1;
  if (win * win > 9 && src.colorChannels() > 0)
    if (auto lv = levelsOf(src, src.colorChannels())) return surfaceBlurLevels(src, out, sp, *lv);
  return surfaceBlurDirect(src, out, r, threshold);
}

// --- Median and Dust & Scratches -----------------------------------------------------------

namespace {

inline float medianOrKeep(float v, float med, const std::optional<double>& threshold) {
  if (!threshold) return med;
  return std::abs(double(v) - med) <= rankOrZero(*threshold) / 255 ? v : med;
}

// Two-level histogram of 16-bit keys (256 coarse × 256 fine) with the sum of the values in
// each fine bin, so the element of a rank comes back as the mean of its bin's values: exact
// for 8- and 16-bit levels (a bin then holds one value) and within 1/65535 otherwise.
struct RankHistogram {
  std::vector<int> coarse, fine;
  std::vector<double> sum;
  RankHistogram() : coarse(256, 0), fine(65536, 0), sum(65536, 0.0) {}
  static int key(float v) {
    const float k = std::round(v * 65535.f);
    return k <= 0.f ? 0 : k >= 65535.f ? 65535 : int(k);
  }
  void add(float v, int sign) {
    const int k = key(v);
    coarse[std::size_t(k >> 8)] += sign;
    fine[std::size_t(k)] += sign;
    sum[std::size_t(k)] += sign * double(v);
  }
  float select(std::int64_t rank) const {
    std::int64_t acc = 0;
    int cb = 0;
    while (cb < 255 && acc + coarse[std::size_t(cb)] <= rank) acc += coarse[std::size_t(cb++)];
    int k = cb << 8;
    const int end = k + 255;
    while (k < end && acc + fine[std::size_t(k)] <= rank) acc += fine[std::size_t(k++)];
    const int n = fine[std::size_t(k)];
    return n > 0 ? float(sum[std::size_t(k)] / n) : float(k) / 65535.f;
  }
};


}  // namespace

Image medianDirect(const Image& src, const Rect& out, double r, std::optional<double> threshold) {
  const int R = windowRadius(r);
  if (R <= 0) return src.crop(out);
  Image res(out, src.channels, src.alpha);
  std::vector<int> half(std::size_t(2 * R + 1));
  for (int dy = -R; dy <= R; ++dy) half[std::size_t(dy + R)] = discHalfWidth(R, dy);
  std::vector<float> vals;
  for (std::int32_t y = out.y0; y < out.y1; ++y)
    for (std::int32_t x = out.x0; x < out.x1; ++x)
      for (int c = 0; c < src.channels; ++c) {
        vals.clear();
        for (int dy = -R; dy <= R; ++dy) {
          const int w = half[std::size_t(dy + R)];
          for (int dx = -w; dx <= w; ++dx)
            vals.push_back(src.get(std::int32_t(std::int64_t(x) + dx), std::int32_t(std::int64_t(y) + dy), c));
        }
        // The element of rank ⌊count/2⌋; 0 outside the image.
        auto mid = vals.begin() + std::ptrdiff_t(vals.size() / 2);
        std::nth_element(vals.begin(), mid, vals.end());
        res.at(x, y)[c] = medianOrKeep(src.get(x, y, c), *mid, threshold);
      }
  return res;
}

namespace {

// 8-bit Median: per channel a 256-level histogram of the circular window, slid along the row by
// the disc's edge pixels (Huang); the median level moves from its last place a few bins at a
// time, with the count of values below it kept up to date.
Image medianLevels(const Image& src, const Rect& out, const std::vector<int>& half, std::int64_t count,
                   const Levels& lv, const std::optional<double>& threshold) {
  const int R = int(half.size() / 2), ch = src.channels;
  const Rect& S = src.rect;
  const std::size_t sw = std::size_t(S.width()), chs = std::size_t(ch);
  Image res(out, ch, src.alpha);
  std::vector<std::int32_t> hist(chs * 256);
  std::vector<int> med(chs);
  std::vector<std::int64_t> below(chs);
  const std::int64_t rank = count / 2;
  static const std::uint8_t kZeros[8] = {};
  // Keys of a pixel; zeros outside the image count as level 0.
  auto keys = [&](std::int64_t xx, std::int64_t yy) -> const std::uint8_t* {
    if (xx < S.x0 || xx >= S.x1 || yy < S.y0 || yy >= S.y1) return kZeros;
    return lv.keys.data() + (std::size_t(yy - S.y0) * sw + std::size_t(xx - S.x0)) * chs;
  };
  auto put = [&](const std::uint8_t* k, int sign) {
    for (std::size_t c = 0; c < chs; ++c) {
      hist[c * 256 + k[c]] += sign;
      if (k[c] < med[c]) below[c] += sign;
    }
  };
  for (std::int32_t y = out.y0; y < out.y1; ++y) {
    std::fill(hist.begin(), hist.end(), 0);
    std::fill(med.begin(), med.end(), 0);
    std::fill(below.begin(), below.end(), 0);
    for (int dy = -R; dy <= R; ++dy) {
      const int w = half[std::size_t(dy + R)];
      for (int dx = -w; dx <= w; ++dx) put(keys(std::int64_t(out.x0) + dx, std::int64_t(y) + dy), +1);
    }
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      if (x > out.x0)
        for (int dy = -R; dy <= R; ++dy) {
          const int w = half[std::size_t(dy + R)];
          put(keys(std::int64_t(x) - 1 - w, std::int64_t(y) + dy), -1);
          put(keys(std::int64_t(x) + w, std::int64_t(y) + dy), +1);
        }
      float* o = res.at(x, y);
      const float* in = src.at(x, y);
      for (std::size_t c = 0; c < chs; ++c) {
        const std::int32_t* h = hist.data() + c * 256;
        int m = med[c];
        std::int64_t b = below[c];
        while (b > rank) b -= h[--m];
        while (b + h[m] <= rank) b += h[m++];
        med[c] = m;
        below[c] = b;
        o[c] = medianOrKeep(in[c], lv.value[m], threshold);
      }
    }
  }
  return res;
}

}  // namespace

namespace {

// 16-bit levels: the two-level histogram of 16-bit keys, slid like the 8-bit one.
Image medianRanked(const Image& src, const Rect& out, const std::vector<int>& half, std::int64_t count,
                   const std::optional<double>& threshold) {
  const int R = int(half.size() / 2), ch = src.channels;
  Image res(out, ch, src.alpha);
  std::vector<RankHistogram> hist(static_cast<std::size_t>(ch));
  // Zeros outside the image count as values, like the direct form.
  auto put = [&](std::int64_t xx, std::int64_t yy, int sign) {
    if (xx < src.rect.x0 || xx >= src.rect.x1 || yy < src.rect.y0 || yy >= src.rect.y1) {
      for (int c = 0; c < ch; ++c) hist[std::size_t(c)].add(0.f, sign);
      return;
    }
    const float* p = src.at(std::int32_t(xx), std::int32_t(yy));
    for (int c = 0; c < ch; ++c) hist[std::size_t(c)].add(p[c], sign);
  };
  for (std::int32_t y = out.y0; y < out.y1; ++y) {
    for (int dy = -R; dy <= R; ++dy) {
      const int w = half[std::size_t(dy + R)];
      for (int dx = -w; dx <= w; ++dx) put(std::int64_t(out.x0) + dx, std::int64_t(y) + dy, +1);
    }
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      if (x > out.x0)
        for (int dy = -R; dy <= R; ++dy) {
          const int w = half[std::size_t(dy + R)];
          put(std::int64_t(x) - 1 - w, std::int64_t(y) + dy, -1);
          put(std::int64_t(x) + w, std::int64_t(y) + dy, +1);
        }
      float* o = res.at(x, y);
      const float* in = src.at(x, y);
      for (int c = 0; c < ch; ++c) o[c] = medianOrKeep(in[c], hist[std::size_t(c)].select(count / 2), threshold);
    }
    for (int dy = -R; dy <= R; ++dy) {
      const int w = half[std::size_t(dy + R)];
      for (int dx = -w; dx <= w; ++dx) put(std::int64_t(out.x1) - 1 + dx, std::int64_t(y) + dy, -1);
    }
  }
  return res;
}

// Whether every sample is a 16-bit level k/65535 (as stored by a 16-bit surface).
bool sixteenBitLevels(const Image& img) {
  for (float v : img.data) {
    const float k = std::round(v * 65535.f);
    if (!(k >= 0.f && k <= 65535.f) || std::abs(v * 65535.f - k) > 0.01f) return false;
  }
  return true;
}

}  // namespace

Image median(const Image& src, const Rect& out, double r, std::optional<double> threshold) {
  const int R = windowRadius(r);
  if (R <= 0 || out.empty()) return src.crop(out);
  std::vector<int> half(std::size_t(2 * R + 1));
  std::int64_t count = 0;
  for (int dy = -R; dy <= R; ++dy) count += 2 * (half[std::size_t(dy + R)] = discHalfWidth(R, dy)) + 1;
  // 8-bit levels (every layer of an 8-bit document) slide a level histogram; other data is
  // selected directly, which is exact for any value.
  if (auto lv = levelsOf(src, src.channels); lv && lv->value[0] == 0.f)
    return medianLevels(src, out, half, count, *lv, threshold);
  if (R <= 1 || !sixteenBitLevels(src)) return medianDirect(src, out, r, threshold);
  return medianRanked(src, out, half, count, threshold);
}

// --- Minimum and Maximum -------------------------------------------------------------------

namespace {

struct Extreme {
  bool maximum;
  float identity() const {
    return maximum ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  float pick(float a, float b) const { return maximum ? std::max(a, b) : std::min(a, b); }
};

// Running extreme of half-width w over n values (stride `stride`), van Herk / Gil-Werman:
// blocks of 2w+1 with prefix and suffix extremes, so each output costs three comparisons.
void runningExtreme(const float* in, std::size_t stride, std::int64_t n, int w, const Extreme& ex,
                    float* out, std::size_t outStride, std::vector<float>& g, std::vector<float>& h) {
  const std::int64_t k = 2 * std::int64_t(w) + 1, len = n + 2 * std::int64_t(w);
  const std::int64_t padded = ((len + k - 1) / k) * k;
  g.assign(std::size_t(padded), ex.identity());
  h.assign(std::size_t(padded), ex.identity());
  auto val = [&](std::int64_t i) {  // padded index → value, identity outside
    const std::int64_t j = i - w;
    return j >= 0 && j < n ? in[std::size_t(j) * stride] : ex.identity();
  };
  for (std::int64_t b = 0; b < padded; b += k) {
    g[std::size_t(b)] = val(b);
    for (std::int64_t i = b + 1; i < b + k; ++i) g[std::size_t(i)] = ex.pick(g[std::size_t(i - 1)], val(i));
    h[std::size_t(b + k - 1)] = val(b + k - 1);
    for (std::int64_t i = b + k - 2; i >= b; --i) h[std::size_t(i)] = ex.pick(h[std::size_t(i + 1)], val(i));
  }
  for (std::int64_t x = 0; x < n; ++x)  // window [x, x + 2w] in padded indices
    out[std::size_t(x) * outStride] = ex.pick(h[std::size_t(x)], g[std::size_t(x + k - 1)]);
}

// In CMYK the colour channels hold ink, so Maximum spreads light areas by taking the least ink.
Extreme channelExtreme(bool maximum, bool cmyk, int c, int cc) {
  return {cmyk && c < cc ? !maximum : maximum};
}

int roundWidth(double r, int dy) {
  const double v = std::sqrt(std::max(r * r - double(dy) * dy, 0.0)) + 0.0001;
  return int(std::floor(v));
}

}  // namespace

Image minMaxDirect(const Image& src, const Rect& out, double r, bool maximum, Preserve preserve, bool cmyk) {
  const double rr = std::max(rankOrZero(r), 0.0);
  const int R = preserve == Preserve::Roundness ? int(std::floor(std::min(rr, 1e6))) : windowRadius(r);
  if (R <= 0) return src.crop(out);
  Image res(out, src.channels, src.alpha);
  const int cc = src.colorChannels();
  for (std::int32_t y = out.y0; y < out.y1; ++y)
    for (std::int32_t x = out.x0; x < out.x1; ++x)
      for (int c = 0; c < src.channels; ++c) {
        const Extreme ex = channelExtreme(maximum, cmyk, c, cc);
        float v = ex.identity();
        for (int dy = -R; dy <= R; ++dy) {
          const int w = preserve == Preserve::Roundness ? roundWidth(rr, dy) : R;
          for (int dx = -w; dx <= w; ++dx) {
            const std::int64_t sx = std::int64_t(x) + dx, sy = std::int64_t(y) + dy;
            if (sx < src.rect.x0 || sx >= src.rect.x1 || sy < src.rect.y0 || sy >= src.rect.y1) continue;
            v = ex.pick(v, src.at(std::int32_t(sx), std::int32_t(sy))[c]);
          }
        }
        res.at(x, y)[c] = v;
      }
  return res;
}

Image minMax(const Image& src, const Rect& out, double r, bool maximum, Preserve preserve, bool cmyk) {
  const double rr = std::max(rankOrZero(r), 0.0);
  const int R = preserve == Preserve::Roundness ? int(std::floor(std::min(rr, 1e6))) : windowRadius(r);
  if (R <= 0 || out.empty()) return src.crop(out);
  const int ch = src.channels, cc = src.colorChannels();
  Image res(out, ch, src.alpha);
  std::vector<float> g, h;
  const std::int64_t sw = src.rect.width();
  if (preserve == Preserve::Squareness) {
    // Rows over the source rows the columns need, then columns.
    const std::int32_t y0 = std::max(src.rect.y0, std::int32_t(std::max<std::int64_t>(std::int64_t(out.y0) - R, INT32_MIN)));
    const std::int32_t y1 = std::min(src.rect.y1, std::int32_t(std::min<std::int64_t>(std::int64_t(out.y1) + R, INT32_MAX)));
    Image rows(Rect{src.rect.x0, y0, src.rect.x1, y1}, ch, src.alpha);
    for (std::int32_t y = y0; y < y1; ++y)
      for (int c = 0; c < ch; ++c)
        runningExtreme(src.at(src.rect.x0, y) + c, std::size_t(ch), sw, R, channelExtreme(maximum, cmyk, c, cc),
                       rows.at(rows.rect.x0, y) + c, std::size_t(ch), g, h);
    std::vector<float> col(std::size_t(std::max<std::int64_t>(rows.rect.height(), 0)));
    const std::size_t rowStride = std::size_t(sw) * std::size_t(ch);
    for (std::int32_t x = out.x0; x < out.x1; ++x)
      for (int c = 0; c < ch; ++c) {
        if (rows.rect.empty()) break;
        runningExtreme(rows.at(x, y0) + c, rowStride, rows.rect.height(), R, channelExtreme(maximum, cmyk, c, cc),
                       col.data(), 1, g, h);
        for (std::int32_t y = out.y0; y < out.y1; ++y)
          res.at(x, y)[c] = y >= y0 && y < y1 ? col[std::size_t(y - y0)] : channelExtreme(maximum, cmyk, c, cc).identity();
      }
    return res;
  }
  // Roundness: per output row, the disc's rows each contribute a running extreme of their own
  // half-width.
  for (std::int32_t y = out.y0; y < out.y1; ++y) {
    for (int c = 0; c < ch; ++c) {
      const Extreme ex = channelExtreme(maximum, cmyk, c, cc);
      for (std::int32_t x = out.x0; x < out.x1; ++x) res.at(x, y)[c] = ex.identity();
    }
  }
  std::vector<float> line(static_cast<std::size_t>(sw));
  for (int dy = -R; dy <= R; ++dy) {
    const int w = roundWidth(rr, dy);
    for (std::int32_t y = out.y0; y < out.y1; ++y) {
      const std::int64_t sy = std::int64_t(y) + dy;
      if (sy < src.rect.y0 || sy >= src.rect.y1) continue;
      for (int c = 0; c < ch; ++c) {
        const Extreme ex = channelExtreme(maximum, cmyk, c, cc);
        runningExtreme(src.at(src.rect.x0, std::int32_t(sy)) + c, std::size_t(ch), sw, w, ex, line.data(), 1, g, h);
        for (std::int32_t x = out.x0; x < out.x1; ++x) {
          float& o = res.at(x, y)[c];
          o = ex.pick(o, line[std::size_t(x - src.rect.x0)]);
        }
      }
    }
  }
  return res;
}

}  // namespace tintwerk::algo::filter

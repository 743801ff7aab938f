// Window filters: Surface Blur, Median / Dust & Scratches, Minimum / Maximum. Each has a
// direct form (every window pixel visited) and a fast form whose cost does not grow with the
// window's area; the direct forms are the references the tests hold the fast ones to.

#include <algorithm>
#include <cmath>
#include <limits>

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

// --- Surface Blur ----------------------------------------------------------------------------

struct SurfaceSupport {
  int R;
  double s;  // support in sample units
};

SurfaceSupport surfaceSupport(double r, double t) {
  const double tt = std::isnan(t) ? 1.0 : std::max(t, 1.0);
  return {windowRadius(r), 2.5 * tt / 255};
}

// w = max(0, 1 − |u − v|/s)
inline double tent(double u, double v, double s) { return std::max(0.0, 1 - std::abs(u - v) / s); }

// Level bins for the sliding histogram: bin b holds values in ((b − 0.5)/255, (b + 0.5)/255],
// the end bins everything beyond. Each bin keeps count, Σu and Σu², so the tent weight, which is
// linear in u on each side of v, sums exactly over any bin that lies on one side; a bin that
// straddles v or the support's end uses its mean (exact when it holds a single level, as every
// bin does for 8-bit data).
constexpr int kLevelBins = 256;
inline int levelBin(float u) {
  const float b = std::round(u * 255.f);
  return b <= 0.f ? 0 : b >= 255.f ? 255 : int(b);
}

struct LevelHistogram {
  std::vector<int> n;
  std::vector<double> s1, s2;
  LevelHistogram() : n(kLevelBins, 0), s1(kLevelBins, 0.0), s2(kLevelBins, 0.0) {}
  void add(float u, int sign) {
    const int b = levelBin(u);
    n[std::size_t(b)] += sign;
    s1[std::size_t(b)] += sign * double(u);
    s2[std::size_t(b)] += sign * double(u) * double(u);
  }
  double mean(double v, double s) const {
    double sw = 0, swu = 0;
    const int lo = levelBin(float(v - s)), hi = levelBin(float(v + s));
    for (int b = lo; b <= hi; ++b) {
      const int cnt = n[std::size_t(b)];
      if (cnt <= 0) continue;
      const double S1 = s1[std::size_t(b)], S2 = s2[std::size_t(b)];
      const double bl = b == 0 ? -1e30 : (b - 0.5) / 255, bh = b == 255 ? 1e30 : (b + 0.5) / 255;
      if (bl >= v - s && bh <= v) {  // w = 1 − (v − u)/s
        sw += cnt * (1 - v / s) + S1 / s;
        swu += (1 - v / s) * S1 + S2 / s;
      } else if (bl >= v && bh <= v + s) {  // w = 1 − (u − v)/s
        sw += cnt * (1 + v / s) - S1 / s;
        swu += (1 + v / s) * S1 - S2 / s;
      } else {
        const double m = S1 / cnt, w = tent(m, v, s);
        sw += cnt * w;
        swu += w * S1;
      }
    }
    return sw > 1e-12 ? swu / sw : v;
  }
};

}  // namespace

Image surfaceBlurDirect(const Image& src, const Rect& out, double r, double threshold) {
  const SurfaceSupport sp = surfaceSupport(r, threshold);
  Image res = src.crop(out);
  const int cc = src.colorChannels();
  // Σ w·u / Σ w over the window's pixels inside the image (clear pixels skipped).
  for (std::int32_t y = out.y0; y < out.y1; ++y)
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      const float* o = src.at(x, y);
      float* dst = res.at(x, y);
      for (int c = 0; c < cc; ++c) {
        const double v = o[c];
        double sw = 0, swu = 0;
        for (std::int64_t yy = std::max<std::int64_t>(std::int64_t(y) - sp.R, src.rect.y0);
             yy <= std::min<std::int64_t>(std::int64_t(y) + sp.R, src.rect.y1 - 1); ++yy)
          for (std::int64_t xx = std::max<std::int64_t>(std::int64_t(x) - sp.R, src.rect.x0);
               xx <= std::min<std::int64_t>(std::int64_t(x) + sp.R, src.rect.x1 - 1); ++xx) {
            const float* p = src.at(std::int32_t(xx), std::int32_t(yy));
            if (src.alpha && p[cc] <= 0.f) continue;
            const double w = tent(p[c], v, sp.s);
            sw += w;
            swu += w * p[c];
          }
        dst[c] = sw > 0 ? float(swu / sw) : float(v);
      }
    }
  return res;
}

Image surfaceBlur(const Image& src, const Rect& out, double r, double threshold) {
  const SurfaceSupport sp = surfaceSupport(r, threshold);
  if (sp.R <= 0 || out.empty()) return src.crop(out);
  const std::int64_t win = 2 * std::int64_t(sp.R) + 1;
  const std::int64_t binsSpan = std::min<std::int64_t>(std::int64_t(std::ceil(255 * sp.s)), 255);
  if (win * win <= 2 * binsSpan + 4 * win + 1) return surfaceBlurDirect(src, out, r, threshold);

  Image res = src.crop(out);
  const int cc = src.colorChannels();
  std::vector<LevelHistogram> hist(std::size_t(std::max(cc, 1)));
  const std::int64_t yLo = src.rect.y0, yHi = src.rect.y1 - 1;
  auto column = [&](std::int64_t xx, std::int32_t y, int sign) {
    if (xx < src.rect.x0 || xx >= src.rect.x1) return;
    for (std::int64_t yy = std::max<std::int64_t>(std::int64_t(y) - sp.R, yLo);
         yy <= std::min<std::int64_t>(std::int64_t(y) + sp.R, yHi); ++yy) {
      const float* p = src.at(std::int32_t(xx), std::int32_t(yy));
      if (src.alpha && p[cc] <= 0.f) continue;
      for (int c = 0; c < cc; ++c) hist[std::size_t(c)].add(p[c], sign);
    }
  };
  for (std::int32_t y = out.y0; y < out.y1; ++y) {
    for (std::int64_t xx = std::int64_t(out.x0) - sp.R; xx <= std::int64_t(out.x0) + sp.R; ++xx) column(xx, y, +1);
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      if (x > out.x0) {
        column(std::int64_t(x) - sp.R - 1, y, -1);
        column(std::int64_t(x) + sp.R, y, +1);
      }
      const float* o = src.at(x, y);
      float* dst = res.at(x, y);
      for (int c = 0; c < cc; ++c) dst[c] = float(hist[std::size_t(c)].mean(o[c], sp.s));
    }
    // Empty the histograms by taking the last window out again (cheaper than clearing).
    for (std::int64_t xx = std::int64_t(out.x1) - 1 - sp.R; xx <= std::int64_t(out.x1) - 1 + sp.R; ++xx)
      column(xx, y, -1);
    for (auto& h : hist) {
      std::fill(h.s1.begin(), h.s1.end(), 0.0);  // drop rounding residue; counts are exact
      std::fill(h.s2.begin(), h.s2.end(), 0.0);
    }
  }
  return res;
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

bool withinUnitRange(const Image& img) {
  for (float v : img.data)
    if (!(v >= 0.f && v <= 1.f)) return false;
  return true;
}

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

Image median(const Image& src, const Rect& out, double r, std::optional<double> threshold) {
  const int R = windowRadius(r);
  // A 3×3-ish window is cheapest gathered; values outside 0..1 have no level key.
  if (R <= 1 || out.empty() || !withinUnitRange(src)) return medianDirect(src, out, r, threshold);
  Image res(out, src.channels, src.alpha);
  const int ch = src.channels;
  std::vector<int> half(std::size_t(2 * R + 1));
  std::int64_t count = 0;
  for (int dy = -R; dy <= R; ++dy) count += 2 * (half[std::size_t(dy + R)] = discHalfWidth(R, dy)) + 1;
  std::vector<RankHistogram> hist(static_cast<std::size_t>(ch));
  // Zeros outside the image count as values, like the direct form.
  auto put = [&](std::int64_t xx, std::int64_t yy, int sign) {
    if (!src.rect.contains(std::int32_t(std::clamp<std::int64_t>(xx, INT32_MIN, INT32_MAX)),
                           std::int32_t(std::clamp<std::int64_t>(yy, INT32_MIN, INT32_MAX)))) {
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

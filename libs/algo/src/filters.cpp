// Convolution filters, sharpening, noise, Offset and the kind table.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "tintwerk/algo/filters.hpp"

namespace tintwerk::algo::filter {

// Every sample starts at 0, area × channels floats.
Image::Image(const Rect& r, int ch, bool hasAlpha)
    : rect(r), channels(ch), alpha(hasAlpha), data(std::size_t(r.area()) * std::size_t(ch), 0.f) {}

// Parts of r outside this image stay zero; only the overlap is copied, one row at a time.
Image Image::crop(const Rect& r) const {
  Image out(r, channels, alpha);
  const Rect in = r.intersect(rect);
  if (in.empty()) return out;
  const std::size_t n = std::size_t(in.width()) * std::size_t(channels);
  for (std::int32_t y = in.y0; y < in.y1; ++y) std::copy_n(at(in.x0, y), n, out.at(in.x0, y));
  return out;
}

namespace {

// At or below this alpha a pixel counts as clear: unpremultiplying gives colour 0 there instead of
// dividing by a tiny value.
constexpr float kAlphaFloor = 0.0000001f;

// Sums above the int32 maximum become that maximum.
std::int32_t satAdd(std::int64_t a, std::int64_t b) {
  const std::int64_t s = a + b;
  return s > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                      : std::int32_t(s);
}

// ceil(x) + 1 for a non-negative x, saturating.
std::int32_t ceilPlusOne(double x) {
  // NaN fails the comparison, so NaN and negatives count as 0; for example 2.3 gives 4. Inputs
  // from 2147483646 up return the maximum before the ceil result is cast.
  if (!(x >= 0)) x = 0;
  if (x >= 2147483646.0) return std::numeric_limits<std::int32_t>::max();
  return satAdd(std::int64_t(std::ceil(x)), 1);
}

double orZero(double v) { return std::isnan(v) ? 0.0 : v; }

// Colour times alpha, for the convolutions that must not bleed the colour of clear pixels.
Image premultiplied(const Image& src) {
  // Alpha is the last channel; an image without alpha comes back as an unchanged copy.
  Image out = src;
  if (!src.alpha) return out;
  const int ch = src.channels, cc = ch - 1;
  for (std::size_t i = 0; i < out.data.size(); i += std::size_t(ch)) {
    const float a = out.data[i + std::size_t(cc)];
    for (int c = 0; c < cc; ++c) out.data[i + std::size_t(c)] *= a;
  }
  return out;
}

// Inverse of premultiplied(); colour of pixels whose alpha is at or below kAlphaFloor becomes 0.
void unpremultiply(Image& img) {
  if (!img.alpha) return;
  const int ch = img.channels, cc = ch - 1;
  for (std::size_t i = 0; i < img.data.size(); i += std::size_t(ch)) {
    const float a = img.data[i + std::size_t(cc)];
    for (int c = 0; c < cc; ++c) img.data[i + std::size_t(c)] = a > kAlphaFloor ? img.data[i + std::size_t(c)] / a : 0.f;
  }
}

// Four floats in one register on both compilers (scalar code where there is no SIMD).
typedef float F4 __attribute__((vector_size(16)));
// memcpy lets p have any alignment.
inline F4 load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }

// Running mean of full width w along a line of pixels of ch channels: out[i] = mean of
// in[i .. i + w − 1], so `in` holds n + w − 1 pixels. Float sums: over a line the drift stays
// far below one 16-bit level.
void boxLine(const float* in, float* out, std::int64_t n, int w, int ch) {
  // Four channels take the vector path; other counts up to 8 (the size of sum) take the scalar
  // loop. Each step adds the pixel entering the window and subtracts the one leaving: with w = 3,
  // out[1] uses the sum of in[0..2] plus in[3] minus in[0].
  const float inv = 1.f / float(w);
  if (ch == 4) {
    F4 sum = {0, 0, 0, 0};
    for (int j = 0; j < w; ++j) sum += load4(in + 4 * j);
    store4(out, sum * inv);
    const float* add = in + 4 * std::size_t(w);
    for (std::int64_t i = 1; i < n; ++i) {
      sum += load4(add + 4 * (i - 1)) - load4(in + 4 * (i - 1));
      store4(out + 4 * i, sum * inv);
    }
    return;
  }
  float sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int j = 0; j < w; ++j)
    for (int k = 0; k < ch; ++k) sum[k] += in[j * ch + k];
  for (int k = 0; k < ch; ++k) out[k] = sum[k] * inv;
  const float* add = in + std::size_t(w) * std::size_t(ch);
  for (std::int64_t i = 1; i < n; ++i)
    for (int k = 0; k < ch; ++k) {
      sum[k] += add[(i - 1) * ch + k] - in[(i - 1) * ch + k];
      out[i * ch + k] = sum[k] * inv;
    }
}

// Half-open span; an inverted span has size 0.
struct Span {
  std::int64_t lo = 0, hi = 0;  // [lo, hi)
  std::int64_t size() const { return hi > lo ? hi - lo : 0; }
};

// Intersection of [lo, hi) with [a, b); an empty result has hi == lo, never hi < lo.
Span clampSpan(std::int64_t lo, std::int64_t hi, std::int64_t a, std::int64_t b) {
  const std::int64_t l = std::max(lo, a);
  return {l, std::max(l, std::min(hi, b))};
}

// Running mean of full width 2r + 1 down the columns of `width` floats: output rows `os` from
// input rows `is` (zeros outside), each a row of `stride` floats.
void boxColumns(const float* in, std::size_t inStride, Span is, float* outp, std::size_t outStride, Span os,
                std::int64_t r, std::size_t width, const float* zeros, float* sum) {
  // Rows outside the input span read the zeros buffer, which holds `width` zeros.
  auto row = [&](std::int64_t y) -> const float* {
    return y >= is.lo && y < is.hi ? in + std::size_t(y - is.lo) * inStride : zeros;
  };
  const float inv = 1.f / float(2 * r + 1);
  const std::size_t vec = width & ~std::size_t(3);
  std::fill_n(sum, width, 0.f);
  // Seeds the sum with the window centred on os.lo, rows os.lo − r .. os.lo + r, clipped to the
  // input.
  for (std::int64_t y = std::max(os.lo - r, is.lo); y <= std::min(os.lo + r, is.hi - 1); ++y) {
    const float* p = row(y);
    for (std::size_t i = 0; i < width; ++i) sum[i] += p[i];
  }
  for (std::int64_t y = os.lo; y < os.hi; ++y) {
    float* o = outp + std::size_t(y - os.lo) * outStride;
    std::size_t i = 0;
    for (; i < vec; i += 4) store4(o + i, load4(sum + i) * inv);
    for (; i < width; ++i) o[i] = sum[i] * inv;
    // After the last output row the window is not slid, so no row past it is read.
    if (y + 1 >= os.hi) break;
    const float* a = row(y + r + 1);
    const float* s = row(y - r);
    // When both the entering and the leaving row are outside the input, the sum does not change.
    if (a == zeros && s == zeros) continue;
    for (i = 0; i < vec; i += 4) store4(sum + i, load4(sum + i) + (load4(a + i) - load4(s + i)));
    for (; i < width; ++i) sum[i] += a[i] - s[i];
  }
}

// Running-average passes of full widths `ws`, rows then columns, of the premultiplied source,
// each pass confined to the source rectangle and reading 0 beyond it — evaluated only where
// `out` needs them: each row is boxed through two line buffers, the columns in strips that
// stay in the cache. Cropping commutes with the passes, so this equals boxing the whole source.
Image boxPasses(const Image& src, const Rect& out, const std::vector<int>& ws) {
  // rad[k] is the radius of pass k + 1, and after[k] is the sum of the radii of the passes after
  // it, which is the margin beyond `out` that pass k's output must cover. For example, widths {19,
  // 19, 21} give rad {9, 9, 10} and after {28, 19, 10, 0}: pass 1 must cover out ± 19, pass 2 out
  // ± 10 and pass 3 exactly out.
  const int ch = src.channels, cc = src.colorChannels();
  const int n = int(ws.size());
  Image res(out, ch, src.alpha);
  if (out.empty() || n == 0) return res;
  std::vector<std::int64_t> rad(static_cast<std::size_t>(n)), after(static_cast<std::size_t>(n) + 1, 0);
  for (int k = n - 1; k >= 0; --k) {
    rad[std::size_t(k)] = (ws[std::size_t(k)] - 1) / 2;
    after[std::size_t(k)] = after[std::size_t(k) + 1] + rad[std::size_t(k)];
  }
  const Rect& S = src.rect;
  // What pass k (1..n) must produce along x and y; k = 0 is the input.
  auto spanX = [&](int k) {
    if (k == 0) return Span{S.x0, S.x1};
    return clampSpan(std::int64_t(out.x0) - after[std::size_t(k)], std::int64_t(out.x1) + after[std::size_t(k)], S.x0, S.x1);
  };
  auto spanY = [&](int k) {
    return clampSpan(std::int64_t(out.y0) - after[std::size_t(k)], std::int64_t(out.y1) + after[std::size_t(k)], S.y0, S.y1);
  };
  // Source rows the column passes need: out widened by every radius, clipped to the source.
  const Span rows = spanY(0);
  const std::size_t rowLen = std::size_t(out.width()) * std::size_t(ch);
  const std::size_t chs = std::size_t(ch);

  // Rows: T holds each needed row's final row-pass values over out's columns. Its buffer is
  // kept for the next band (fresh pages cost more than the passes themselves).
  static thread_local std::vector<float> scratch;
  // One row of T per needed source row, each out.width() × channels floats.
  scratch.resize(std::size_t(rows.size()) * rowLen);
  float* const T = scratch.data();
  {
    // The widest padded input a pass can need is the source width plus 2r.
    const std::int64_t maxRad = *std::max_element(rad.begin(), rad.end());
    const std::size_t cap = std::size_t(S.width() + 2 * maxRad + 1) * chs;
    std::vector<float> pad(cap), line(cap);
    for (std::int64_t y = rows.lo; y < rows.hi; ++y) {
      // Pass 1 reads the source row itself; later passes read the previous pass's line.
      const float* prevData = src.at(S.x0, std::int32_t(y));
      Span prev = spanX(0);
      for (int k = 1; k <= n; ++k) {
        const Span cur = spanX(k);
        const std::int64_t r = rad[std::size_t(k - 1)];
        // Pass k needs input over cur widened by r; pad is zeroed first, so pixels outside what
        // the previous pass produced read as 0.
        const std::int64_t plo = cur.lo - r, phi = cur.hi + r;
        if (cur.size() == 0) break;
        std::fill_n(pad.data(), std::size_t(phi - plo) * chs, 0.f);
        const Span cp = clampSpan(prev.lo, prev.hi, plo, phi);
        const float* s = prevData + std::size_t(cp.lo - prev.lo) * chs;
        float* d = pad.data() + std::size_t(cp.lo - plo) * chs;
        const std::size_t cnt = std::size_t(cp.size()) * chs;
        // Only the first pass premultiplies, and it does so while copying, which leaves src
        // untouched.
        if (k == 1 && src.alpha) {
          for (std::size_t i = 0; i < cnt; i += chs) {
            const float al = s[i + std::size_t(cc)];
            for (int c = 0; c < cc; ++c) d[i + std::size_t(c)] = s[i + std::size_t(c)] * al;
            d[i + std::size_t(cc)] = al;
          }
        } else {
          std::copy_n(s, cnt, d);
        }
        // The last pass writes into T; earlier ones into `line`, which the next pass copies into
        // pad before overwriting it.
        float* dst = k == n ? T + std::size_t(y - rows.lo) * rowLen : line.data();
        boxLine(pad.data(), dst, cur.size(), int(2 * r + 1), ch);
        prev = cur;
        prevData = dst;
      }
    }
  }

  // Columns, strip by strip.
  constexpr std::size_t kStrip = 512;
  std::size_t most = 0;
  // Only the intermediate passes use bufA and bufB; the final pass writes into res.
  for (int k = 1; k < n; ++k) most = std::max(most, std::size_t(spanY(k).size()));
  std::vector<float> bufA(most * kStrip), bufB(most * kStrip), sum(kStrip), zeros(kStrip, 0.f);
  const Span last{out.y0, out.y1};
  for (std::size_t c0 = 0; c0 < rowLen; c0 += kStrip) {
    const std::size_t w = std::min(kStrip, rowLen - c0);
    const float* in = T + c0;
    std::size_t inStride = rowLen;
    Span is = rows;
    for (int k = 1; k <= n; ++k) {
      const bool final = k == n;
      const Span os = final ? last : spanY(k);
      // Consecutive passes alternate between bufA and bufB, so no pass reads the buffer it writes.
      float* o = final ? res.data.data() + c0 : ((k % 2) ? bufA.data() : bufB.data());
      const std::size_t oStride = final ? rowLen : kStrip;
      boxColumns(in, inStride, is, o, oStride, os, rad[std::size_t(k - 1)], w, zeros.data(), sum.data());
      in = o;
      inStride = oStride;
      is = os;
    }
  }
  // The limit counts floats, so a scratch buffer above 64 Mi floats is released rather than kept
  // for the thread's next call.
  if (scratch.size() > (std::size_t(64) << 20)) std::vector<float>().swap(scratch);  // don't hoard a huge one
  unpremultiply(res);
  return res;
}

// Rows [y0, y1) of the horizontal pass for columns of `out`.
Image separableRows(const Image& src, const Rect& cols, const std::vector<float>& k) {
  // h is the half-width of an odd kernel. tmp starts at zero, so rows of `cols` outside the source
  // stay 0 and taps beyond the row's ends are dropped. For example, with source x0 = 0, x = 1 and
  // h = 3, taps run from i = −1 to 3.
  const int h = int(k.size() / 2), ch = src.channels;
  const Rect r{cols.x0, cols.y0, cols.x1, cols.y1};
  Image tmp(r, ch, src.alpha);
  for (std::int32_t y = std::max(r.y0, src.rect.y0); y < std::min(r.y1, src.rect.y1); ++y) {
    const float* in = src.at(src.rect.x0, y);
    float* o = tmp.at(r.x0, y);
    for (std::int32_t x = r.x0; x < r.x1; ++x, o += ch) {
      // Taps that land inside the source row.
      const std::int64_t lo = std::max<std::int64_t>(-h, std::int64_t(src.rect.x0) - x);
      const std::int64_t hi = std::min<std::int64_t>(h, std::int64_t(src.rect.x1) - 1 - x);
      for (std::int64_t i = lo; i <= hi; ++i) {
        const float kw = k[std::size_t(i + h)];
        const float* p = in + (std::int64_t(x) + i - src.rect.x0) * ch;
        for (int c = 0; c < ch; ++c) o[c] += kw * p[c];
      }
    }
  }
  return tmp;
}

}  // namespace

// --- kinds ---------------------------------------------------------------------------------

const char* kindName(Kind k, bool difference) {
  // Indexed by the Kind value, so the order must follow the enum and the count must equal
  // kKindCount; a value out of range yields "Filter".
  static const char* kNames[kKindCount] = {
      "Gaussian Blur", "Box Blur", "Motion Blur", "Radial Blur", "Surface Blur", "Unsharp Mask",
      "Smart Sharpen", "High Pass", "Add Noise", "Median", "Dust & Scratches", "Minimum", "Maximum",
      "Offset", "Mosaic", "Emboss", "Find Edges", "Solarize", "Invert", "Desaturate", "Twirl", "Pinch",
      "Spherize", "Wave", "Ripple", "Polar Coordinates", "Color Halftone", "Crystallize", "Facet",
      "Fragment", "Mezzotint", "Pointillize", "Diffuse", "Extrude", "Oil Paint", "Tiles",
      "Trace Contour", "Wind", "Displace", "Shear", "ZigZag", "Clouds", "Fibers", "Lens Flare",
      "Lighting Effects", "Relight", "Reduce Noise", "Smart Blur", "Lens Blur", "Shape Blur",
      "Tilt-Shift", "Iris Blur", "Field Blur", "Spin Blur", "Path Blur", "Custom", "HSB/HSL",
      "Color to Alpha", "De-Interlace", "NTSC Colors", "Filter Gallery"};
  const int i = int(k);
  if (i < 0 || i >= kKindCount) return "Filter";
  if (k == Kind::Clouds && difference) return "Difference Clouds";
  return kNames[i];
}

// True exactly for the kinds that run() sends to their own code; the rest reach run()'s default,
// which returns the crop.
bool implemented(Kind k) {
  switch (k) {
    case Kind::GaussianBlur: case Kind::BoxBlur: case Kind::MotionBlur: case Kind::SurfaceBlur:
    case Kind::UnsharpMask: case Kind::SmartSharpen: case Kind::HighPass: case Kind::AddNoise:
    case Kind::Median: case Kind::DustAndScratches: case Kind::Minimum: case Kind::Maximum:
    case Kind::Offset: case Kind::Custom:
      return true;
    default:
      return false;
  }
}

// Pixels each kind reads beyond its output, or `whole` when it needs the entire image (the
// default). Gaussian r = 2 gives ceil(6) + 1 = 7; radii in [0.05, 1) use the seven-tap kernel and
// so give 3; MotionBlur at distance 10 gives ceil(5) + 1 + 1 = 7.
Reach reachOf(const Params& p) {
  const double r = orZero(p.radius);
  switch (p.kind) {
    case Kind::GaussianBlur:
    case Kind::HighPass:
      if (r >= 0.05 && r < 1) return {false, 3};
      return {false, ceilPlusOne(3 * std::max(r, 0.0))};
    case Kind::BoxBlur: case Kind::SurfaceBlur: case Kind::Median: case Kind::DustAndScratches:
    case Kind::Minimum: case Kind::Maximum:
      return {false, ceilPlusOne(std::max(r, 0.0))};
    case Kind::MotionBlur: {
      const double d = std::abs(orZero(p.distance)) / 2;
      const std::int32_t c = ceilPlusOne(d);
      return {false, satAdd(c, 1)};
    }
    case Kind::UnsharpMask:
    case Kind::SmartSharpen:
      return {false, ceilPlusOne(3 * std::max(r, 0.0))};
    case Kind::AddNoise: case Kind::Solarize: case Kind::Invert: case Kind::Desaturate:
      return {false, 0};
    case Kind::Custom:
      return {false, 2};
    case Kind::FindEdges:
      return {false, 1};
    default:
      return {true, 0};
  }
}

// For Gaussian or High Pass above radius 4, the three boxes can reach further than 3r, so the
// larger reach wins. For r = 10 the boxes {19, 19, 21} reach 9 + 9 + 10 + 1 = 29 against 31 from
// reachOf, so the result is 31. Whole-image kinds give 0.
std::int32_t workingReach(const Params& p) {
  const Reach r = reachOf(p);
  if (r.whole) return 0;
  if (p.kind == Kind::GaussianBlur || p.kind == Kind::HighPass) {
    const double rr = orZero(p.radius);
    if (rr > 4 && rr < 1e9) {
      std::int64_t sum = 0;
      for (int w : gaussianBoxes(rr)) sum += (w - 1) / 2;
      return std::max<std::int32_t>(r.pixels, satAdd(sum, 1));
    }
  }
  return r.pixels;
}

// --- kernels -------------------------------------------------------------------------------

std::vector<float> gaussianKernel(double sigma) {
  // σ below 0.05 or NaN gives the identity tap. Otherwise there are 2·ceil(3σ) + 1 taps: σ = 2
  // gives 13.
  if (!(sigma >= 0.05)) return {1.f};
  const int h = int(std::ceil(3 * sigma));
  std::vector<double> k(std::size_t(2 * h + 1));
  double sum = 0;
  // k[i] = exp(−i²/(2σ²)), normalised to sum 1.
  for (int i = -h; i <= h; ++i) sum += k[std::size_t(i + h)] = std::exp(-double(i) * i / (2 * sigma * sigma));
  std::vector<float> out(k.size());
  for (std::size_t i = 0; i < k.size(); ++i) out[i] = float(k[i] / sum);
  return out;
}

namespace {

// Seven samples of exp(−i²/2σ²) at i = −3..3, normalised to sum 1.
std::vector<double> sevenTaps(double sigma) {
  std::vector<double> k(7);
  double sum = 0;
  for (int i = -3; i <= 3; ++i) sum += k[std::size_t(i + 3)] = std::exp(-double(i) * i / (2 * sigma * sigma));
  for (double& v : k) v /= sum;
  return k;
}

// Second moment about the centre tap, the variance of a normalised seven-tap kernel.
double variance(const std::vector<double>& k) {
  double v = 0;
  for (int i = -3; i <= 3; ++i) v += double(i) * i * k[std::size_t(i + 3)];
  return v;
}

}  // namespace

std::vector<float> smallGaussianKernel(double r) {
  // Bisection on σ′ in [r, r + 1] for Σ i²·k[i] = r²: the 7-tap cut makes the sampled
  // Gaussian narrower than its σ, so σ′ is a little wider than r.
  double lo = r, hi = r + 1;
  // Forty halvings narrow the unit interval to about 1e-12.
  for (int step = 0; step < 40; ++step) {
    const double mid = (lo + hi) / 2;
    if (variance(sevenTaps(mid)) < r * r) lo = mid;
    else hi = mid;
  }
  const auto k = sevenTaps((lo + hi) / 2);
  return std::vector<float>(k.begin(), k.end());
}

// wl is forced odd, so each box has a whole radius (w − 1)/2, and m, clamped to 0..3, counts the
// boxes of width wl. For r = 10: ideal = √401 ≈ 20.02 and wl = 19; m = round((1200 − 1083 − 228 −
// 9)/(−80)) = round(1.5) = 2, giving {19, 19, 21}.
std::vector<int> gaussianBoxes(double r) {
  // Three boxes for a Gaussian: w_ideal = sqrt(12r²/n + 1); m passes of wl, the rest wl + 2.
  const double ideal = std::sqrt(12 * r * r / 3 + 1);
  double wl = std::floor(ideal);
  if (std::fmod(wl, 2.0) == 0) wl -= 1;
  wl = std::max(wl, 1.0);
  const double wu = wl + 2;
  const double m = std::clamp(std::round((12 * r * r - 3 * wl * wl - 12 * wl - 9) / (-4 * wl - 4)), 0.0, 3.0);
  std::vector<int> out;
  for (int i = 0; i < 3; ++i) out.push_back(int(i < m ? wl : wu));
  return out;
}

// Distance below 0.5 or NaN gives the identity tap. For angle 0 and distance 10, n = 10 and the 11
// points fall on x = −5..5, y = 0, each with weight 1/11.
std::vector<Tap> motionKernel(double angleDegrees, double distance) {
  const double d = std::abs(distance);
  if (!(d >= 0.5)) return {{0, 0, 1.f}};
  const double th = angleDegrees * 3.14159265358979323846 / 180.0;
  const double s = std::sin(th), c = std::cos(th);
  const int n = int(std::ceil(d));
  // Points that land on the same pixel add into one map entry, so each offset becomes one tap.
  std::map<std::pair<int, int>, double> acc;
  // n + 1 points along a line of length d centred on the pixel (y grows downward, so a
  // positive angle tilts it counter-clockwise on screen), each spread bilinearly.
  for (int i = 0; i <= n; ++i) {
    const double t = double(i) / n - 0.5;
    const double px = t * d * c, py = -t * d * s;
    const double fx0 = std::floor(px), fy0 = std::floor(py);
    const double fx = px - fx0, fy = py - fy0;
    const double w = 1.0 / (n + 1);
    const int ix = int(fx0), iy = int(fy0);
    acc[{ix, iy}] += w * (1 - fx) * (1 - fy);
    acc[{ix + 1, iy}] += w * fx * (1 - fy);
    acc[{ix, iy + 1}] += w * (1 - fx) * fy;
    acc[{ix + 1, iy + 1}] += w * fx * fy;
  }
  std::vector<Tap> taps;
  // Weights of a few ulps (cos 90° is not quite 0) are rounding, not taps.
  for (const auto& [off, w] : acc)
    if (w > 1e-12) taps.push_back({off.first, off.second, float(w)});
  return taps;
}

// Deterministic noise in [0, 1) from position, salt and seed; the final xor of h >> 24 and h >> 8
// keeps 24 bits, scaled by 2^−24.
float pixelHash(std::int32_t x, std::int32_t y, std::uint32_t salt, std::uint32_t seed) {
  std::uint32_t h = (seed * 0x9E3779B9u) ^ (salt * 0xCB1AB31Fu) ^ (std::uint32_t(y) * 0xD8163841u) ^
                    (std::uint32_t(x) * 0x8DA6B343u);
  h = (h ^ (h >> 16)) * 0x7FEB352Du;
  h = (h ^ (h >> 15)) * 0x846CA68Bu;
  return float((h >> 24) ^ (h >> 8)) * (1.0f / 16777216.0f);
}

// Source coordinate in [lo, hi) that destination x reads after a shift, or none for an empty range
// or when Transparent puts it outside. With lo = 0, hi = 10, x = 2 and shift 5: Wrap gives 7,
// Repeat gives 0 and Transparent gives none.
std::optional<std::int32_t> offsetSource(std::int64_t x, std::int64_t shift, std::int32_t lo,
                                         std::int32_t hi, Undefined mode) {
  if (hi <= lo) return std::nullopt;
  // Shifts are bounded by the catalogue (±2^53), so x − shift cannot overflow 64 bits.
  const std::int64_t s = x - shift;
  const std::int64_t len = std::int64_t(hi) - lo;
  switch (mode) {
    case Undefined::Repeat:
      return std::int32_t(std::clamp<std::int64_t>(s, lo, std::int64_t(hi) - 1));
    case Undefined::Transparent:
      if (s < lo || s >= hi) return std::nullopt;
      return std::int32_t(s);
    case Undefined::Wrap:
    default: {
      // C++ % keeps the sign of the dividend, so a negative remainder is moved up by len.
      std::int64_t m = (s - lo) % len;
      if (m < 0) m += len;
      return std::int32_t(lo + m);
    }
  }
}

// --- convolutions --------------------------------------------------------------------------

Image separable(const Image& src, const Rect& out, const std::vector<float>& k) {
  // Σ k[i]·in[x+i] along rows, then along columns; 0 outside the source.
  const int h = int(k.size() / 2), ch = src.channels;
  // The row pass also covers h rows above and below out, so the column pass has every row it
  // needs; rows outside the source stay 0.
  const Rect rows{out.x0, out.y0 - h, out.x1, out.y1 + h};
  const Image tmp = separableRows(src, rows, k);
  Image res(out, ch, src.alpha);
  const std::size_t rowLen = std::size_t(out.width()) * std::size_t(ch);
  for (std::int32_t y = out.y0; y < out.y1; ++y) {
    float* o = res.at(out.x0, y);
    for (int i = -h; i <= h; ++i) {
      const float kw = k[std::size_t(i + h)];
      const float* t = tmp.at(out.x0, y + i);
      for (std::size_t j = 0; j < rowLen; ++j) o[j] += kw * t[j];
    }
  }
  return res;
}

namespace {

// Filtering premultiplied colour keeps the colour of clear pixels from bleeding into their
// neighbours.
Image convolvePremultiplied(const Image& src, const Rect& out, const std::vector<float>& k) {
  Image res = separable(premultiplied(src), out, k);
  unpremultiply(res);
  return res;
}

}  // namespace

// Example radii: 0.5 takes the seven-tap kernel, 3 the sampled 19-tap kernel and 10 the boxes {19,
// 19, 21}; boxPasses premultiplies and unpremultiplies by itself.
Image gaussianBlur(const Image& src, const Rect& out, double r) {
  if (!(r >= 0.05)) return src.crop(out);                                    // unchanged
  if (r < 1) return convolvePremultiplied(src, out, smallGaussianKernel(r));  // variance r²
  if (r <= 4) return convolvePremultiplied(src, out, gaussianKernel(r));      // sampled
  return boxPasses(src, out, gaussianBoxes(r));                               // three boxes
}

// r = 2.4 rounds to n = 2, a width-5 box in each direction; NaN or negative radii leave the image
// unchanged.
Image boxBlur(const Image& src, const Rect& out, double r) {
  // The mean of the (2n+1)² square, n = round(r), as one running average each way.
  const double n = std::round(std::max(orZero(r), 0.0));
  if (n <= 0) return src.crop(out);
  return boxPasses(src, out, {int(2 * n + 1)});
}

// Taps outside the source add nothing, so near the edges the premultiplied colour and the alpha
// both fall off.
Image motionBlur(const Image& src, const Rect& out, double angle, double distance) {
  if (!(std::abs(distance) >= 0.5)) return src.crop(out);
  const auto taps = motionKernel(angle, distance);
  const Image pre = premultiplied(src);
  const int ch = src.channels;
  Image res(out, ch, src.alpha);
  for (std::int32_t y = out.y0; y < out.y1; ++y)
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      float* o = res.at(x, y);
      for (const Tap& t : taps) {
        const std::int64_t sx = std::int64_t(x) + t.dx, sy = std::int64_t(y) + t.dy;
        if (sx < pre.rect.x0 || sx >= pre.rect.x1 || sy < pre.rect.y0 || sy >= pre.rect.y1) continue;
        const float* p = pre.at(std::int32_t(sx), std::int32_t(sy));
        for (int c = 0; c < ch; ++c) o[c] += t.w * p[c];
      }
    }
  unpremultiply(res);
  return res;
}

namespace {

// Blurred colour (straight) for the sharpening filters.
Image blurredStraight(const Image& src, const Rect& out, double r) {
  if (!(r >= 0.05)) return src.crop(out);
  return convolvePremultiplied(src, out, gaussianKernel(r));
}

}  // namespace

// Amount is a percentage and threshold is in 0..255 levels; only colour channels change. Example:
// amount 100, threshold 0, o = 0.6, b = 0.5 gives 0.7.
Image unsharpMask(const Image& src, const Rect& out, double amount, double r, double threshold) {
  if (!std::isfinite(amount) || !std::isfinite(r) || !std::isfinite(threshold) || !(r > 0) || out.empty())
    return src.crop(out);
  const Image b = blurredStraight(src, out, r);
  Image res = src.crop(out);
  const int cc = src.colorChannels(), ch = src.channels;
  const float t = float(threshold / 255), k = float(amount / 100);
  // d = o − b; o + A·d where |d| reaches the threshold.
  for (std::size_t i = 0; i < res.data.size(); i += std::size_t(ch))
    for (int c = 0; c < cc; ++c) {
      const float o = res.data[i + std::size_t(c)], d = o - b.data[i + std::size_t(c)];
      // The 1e-6 lets a difference equal to the threshold pass despite float rounding.
      if (std::abs(d) + 0.000001f >= t) res.data[i + std::size_t(c)] = o + k * d;
    }
  return res;
}

// reduceNoise is a percentage clamped to 0..1, and pixels with zero alpha are skipped. With n = 1,
// d = 0.01 is sharpened by about 0.33 of the amount and d = 0.2 by nearly all of it. A radius
// below 0.05 makes b the source, so nothing changes.
Image smartSharpen(const Image& src, const Rect& out, double amount, double r, double reduceNoise) {
  if (!std::isfinite(amount) || !std::isfinite(r) || out.empty()) return src.crop(out);
  const Image b = blurredStraight(src, out, r);
  Image res = src.crop(out);
  const int cc = src.colorChannels(), ch = src.channels;
  const double n = std::clamp(orZero(reduceNoise) / 100, 0.0, 1.0), k = amount / 100;
  // o + A·d·(1 − n·e^(−40|d|)): small differences (noise) are sharpened less.
  for (std::size_t i = 0; i < res.data.size(); i += std::size_t(ch)) {
    if (src.alpha && res.data[i + std::size_t(cc)] <= 0.f) continue;
    for (int c = 0; c < cc; ++c) {
      const double o = res.data[i + std::size_t(c)], d = o - b.data[i + std::size_t(c)];
      res.data[i + std::size_t(c)] = float(o + k * d * (1 - n * std::exp(-40 * std::abs(d))));
    }
  }
  return res;
}

// A radius below 0.05 makes b equal the source, so every colour becomes 0.5; alpha keeps its
// source value.
Image highPass(const Image& src, const Rect& out, double r) {
  const Image b = gaussianBlur(src, out, r);
  Image res = src.crop(out);
  const int cc = src.colorChannels(), ch = src.channels;
  // o − b + 0.5: flat areas turn mid-grey, edges keep their detail.
  for (std::size_t i = 0; i < res.data.size(); i += std::size_t(ch))
    for (int c = 0; c < cc; ++c)
      res.data[i + std::size_t(c)] = res.data[i + std::size_t(c)] - b.data[i + std::size_t(c)] + 0.5f;
  return res;
}

// Amount is a percentage, so 100 gives a = 0.5, and the result is not clamped. Pixels with zero
// alpha are skipped. Monochromatic noise uses salt 0 for every channel, which moves all channels
// by the same value.
Image addNoise(const Image& src, const Rect& out, double amount, Distribution d, bool mono,
               std::uint32_t seed) {
  Image res = src.crop(out);
  const float a = float(std::max(orZero(amount), 0.0) / 100 * 0.5);
  const int cc = src.colorChannels();
  constexpr float kTwoPi = 6.28318530717958647692f;
  for (std::int32_t y = out.y0; y < out.y1; ++y)
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      float* p = res.at(x, y);
      if (src.alpha && p[cc] <= 0.f) continue;
      for (int c = 0; c < cc; ++c) {
        const std::uint32_t k = mono ? 0u : std::uint32_t(c);
        float noise;
        if (d == Distribution::Uniform) {
          noise = a * 2 * (pixelHash(x, y, k, seed) - 0.5f);  // even in ±a
        } else {
          // Box–Muller: a normal variate of standard deviation a/2.
          const float u1 = std::max(pixelHash(x, y, 2 * k + 101, seed), 0.0000001f);
          const float u2 = pixelHash(x, y, 2 * k + 102, seed);
          noise = a * std::cos(kTwoPi * u2) * std::sqrt(-2 * std::log(u1)) * 0.5f;
        }
        p[c] += noise;
      }
    }
  return res;
}

// The result covers the whole canvas; a row or column with no source under Transparent stays zero.
Image offset(const Image& src, const Rect& canvas, std::int64_t h, std::int64_t v, Undefined mode) {
  Image res(canvas, src.channels, src.alpha);
  for (std::int32_t y = canvas.y0; y < canvas.y1; ++y) {
    const auto sy = offsetSource(y, v, canvas.y0, canvas.y1, mode);
    if (!sy) continue;
    for (std::int32_t x = canvas.x0; x < canvas.x1; ++x) {
      const auto sx = offsetSource(x, h, canvas.x0, canvas.x1, mode);
      if (!sx) continue;
      for (int c = 0; c < src.channels; ++c) res.at(x, y)[c] = src.get(*sx, *sy, c);
    }
  }
  return res;
}

// The 5 × 5 matrix is row-major, with the centre at index 12; any size other than 25 returns the
// crop. A scale of 0 or a non-finite scale counts as 1, and the offset is in levels, added to
// colour after filtering.
Image custom(const Image& src, const Rect& out, const std::vector<double>& matrix, double scale,
             double offsetLevels) {
  if (matrix.size() != 25) return src.crop(out);
  const double sc = scale == 0 || !std::isfinite(scale) ? 1.0 : scale;
  double sum = 0;
  for (double m : matrix) sum += m;
  // A kernel that averages (sum = scale) filters premultiplied colour and alpha like a blur;
  // any other kernel (edges, emboss) works on the straight colour and keeps alpha.
  const bool mean = src.alpha && std::abs(sum - sc) < 1e-9;
  const Image in = mean ? premultiplied(src) : src;
  const int ch = src.channels, cc = src.colorChannels();
  const int filtered = mean ? ch : cc;
  // The non-averaging path starts from the crop, so alpha keeps its value while only colour is
  // written.
  Image res = mean ? Image(out, ch, src.alpha) : src.crop(out);
  const float off = float(orZero(offsetLevels) / 255);
  for (std::int32_t y = out.y0; y < out.y1; ++y)
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      double acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const double k = matrix[std::size_t((dy + 2) * 5 + dx + 2)];
          if (k == 0) continue;
          const std::int64_t sx = std::int64_t(x) + dx, sy = std::int64_t(y) + dy;
          if (!in.rect.contains(std::int32_t(sx), std::int32_t(sy))) continue;
          const float* p = in.at(std::int32_t(sx), std::int32_t(sy));
          // Only the first 8 channels are filtered, the size of acc.
          for (int c = 0; c < filtered && c < 8; ++c) acc[c] += k * p[c];
        }
      float* o = res.at(x, y);
      for (int c = 0; c < filtered && c < 8; ++c) o[c] = float(acc[c] / sc);
    }
  if (mean) unpremultiply(res);
  if (off != 0)
    for (std::size_t i = 0; i < res.data.size(); i += std::size_t(ch))
      for (int c = 0; c < cc; ++c) res.data[i + std::size_t(c)] += off;
  return res;
}

// --- dispatch ------------------------------------------------------------------------------

std::optional<Image> run(const Params& p, const Image& src, const Rect& outIn, const Control& ctl,
                         const Rect& canvas) {
  // Cancellation is checked only once, before any work. An empty outIn means the whole source;
  // otherwise the output is clipped to it. Offset uses `canvas`, or the source rect when canvas is
  // empty, instead of the output rect.
  if (ctl.cancelled()) return std::nullopt;
  const Rect out = outIn.empty() ? src.rect : outIn.intersect(src.rect);
  switch (p.kind) {
    case Kind::GaussianBlur: return gaussianBlur(src, out, p.radius);
    case Kind::BoxBlur: return boxBlur(src, out, p.radius);
    case Kind::MotionBlur: return motionBlur(src, out, p.angle, p.distance);
    case Kind::SurfaceBlur: return surfaceBlur(src, out, p.radius, p.threshold);
    case Kind::UnsharpMask: return unsharpMask(src, out, p.amount, p.radius, p.threshold);
    case Kind::SmartSharpen: return smartSharpen(src, out, p.amount, p.radius, p.reduceNoise);
    case Kind::HighPass: return highPass(src, out, p.radius);
    case Kind::AddNoise: return addNoise(src, out, p.amount, p.distribution, p.monochromatic, p.seed);
    case Kind::Median: return median(src, out, p.radius);
    case Kind::DustAndScratches: return median(src, out, p.radius, p.threshold);
    case Kind::Minimum: return minMax(src, out, p.radius, false, p.preserve, p.cmyk);
    case Kind::Maximum: return minMax(src, out, p.radius, true, p.preserve, p.cmyk);
    case Kind::Offset:
      return offset(src, canvas.empty() ? src.rect : canvas, p.horizontal, p.vertical, p.undefinedAreas);
    case Kind::Custom: return custom(src, out, p.matrix, p.scale, p.offset);
    default: return src.crop(out);
  }
}

}  // namespace tintwerk::algo::filter

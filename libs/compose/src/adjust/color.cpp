// Colour adjustments: Exposure, Vibrance, Hue/Saturation, Color Balance, Black & White,
// Photo Filter, Channel Mixer, Selective Color.

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <cmath>

#include "internal.hpp"
#include "tintwerk/color/nonseparable.hpp"

namespace tintwerk::compose::adjust::detail {

// Standard hexcone HSL, with h in [0, 1). A grey pixel (d ≤ 0) gets h = s = 0. For example, (1, 0,
// 0) gives h = 0, s = 1, l = 0.5, and (0, 1, 0) gives h = 1/3.
void rgbToHsl(const float* c, float& h, float& s, float& l) {
  const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  const float d = mx - mn;
  l = (mx + mn) * 0.5f;
  h = 0;
  s = 0;
  if (d <= 0.f) return;
  // The denominator is guarded so that l = 0 or l = 1 cannot divide by zero.
  const float den = 1.f - std::fabs(2.f * l - 1.f);
  s = den > 0.f ? d / den : 0.f;
  if (mx == c[0]) h = (c[1] - c[2]) / d;
  else if (mx == c[1]) h = 2.f + (c[2] - c[0]) / d;
  else h = 4.f + (c[0] - c[1]) / d;
  h /= 6.f;
  // Red-maximum hues can come out negative, and they are wrapped into [0, 1).
  if (h < 0) h += 1.f;
  if (h >= 1.f) h -= 1.f;
}

// Rebuilds r, g, b from a hue with the given channel maximum and minimum. The third channel rises
// or falls linearly within the 60° sector. For example, h = 0.25 gives hh = 1.5, sector 1 and f =
// 0.5, so c = (mx - 0.5d, mx, mn).
void fromHueRange(float h, float mn, float mx, float* c) {
  const float d = mx - mn;
  float hh = (h - std::floor(h)) * 6.f;
  // Caps the sector at 5 in case hh rounds up to 6.
  const int sector = std::min(static_cast<int>(hh), 5);
  const float f = hh - float(sector);
  const float up = mn + d * f, down = mx - d * f;
  switch (sector) {
    case 0: c[0] = mx, c[1] = up, c[2] = mn; break;
    case 1: c[0] = down, c[1] = mx, c[2] = mn; break;
    case 2: c[0] = mn, c[1] = mx, c[2] = up; break;
    case 3: c[0] = mn, c[1] = down, c[2] = mx; break;
    case 4: c[0] = up, c[1] = mn, c[2] = mx; break;
    default: c[0] = mx, c[1] = mn, c[2] = down; break;
  }
}

// The channels are spread around l by half the chroma, which keeps l as (max + min)/2.
void hslToRgb(float h, float s, float l, float* c) {
  const float chroma = (1.f - std::fabs(2.f * l - 1.f)) * s;
  fromHueRange(h, l - chroma * 0.5f, l + chroma * 0.5f, c);
}

namespace {

// Used below as the RGB-to-XYZ matrix. Its rows sum to 0.9642, 1.0 and 0.8252, the white in
// photoFilterRun, so RGB white maps onto that white.
constexpr float kBradford[3][3] = {{0.436074f, 0.385064f, 0.143080f},
                                   {0.222504f, 0.716879f, 0.060617f},
                                   {0.013932f, 0.097105f, 0.714173f}};

// 3×3 inverse by adjugate over determinant, computed in double and stored as float.
void inverse3(const float m[3][3], float o[3][3]) {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], k = m[2][2];
  const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  o[0][0] = float((e * k - f * h) / det), o[0][1] = float((c * h - b * k) / det), o[0][2] = float((b * f - c * e) / det);
  o[1][0] = float((f * g - d * k) / det), o[1][1] = float((a * k - c * g) / det), o[1][2] = float((c * d - a * f) / det);
  o[2][0] = float((d * h - e * g) / det), o[2][1] = float((b * g - a * h) / det), o[2][2] = float((a * e - b * d) / det);
}

// Non-positive input gives 0, so pow never sees a negative base.
float lin(float c, float g) { return c > 0.f ? std::pow(c, g) : 0.f; }

// Gamma coding for 8-bit documents by tables: c^g on a 4096-point grid, and the re-encoding
// v^(1/g) on a grid in sqrt(v), which keeps the steep start of the curve within a small
// fraction of a level. Other depths and unusual gammas take the exact powers.
class Coding {
 public:
  // Tables are built only for U8 with gamma in [1, 3]; otherwise decode and encode use exact
  // powers. Table 0 holds x^g. Table 1 holds x^(2/g) and is indexed by sqrt(v), since
  // sqrt(v)^(2/g) = v^(1/g).
  Coding(float g, raster::SampleType depth) : g_(g) {
    if (depth != raster::SampleType::U8 || g < 1.f || g > 3.f) return;
    auto t = std::make_shared<std::array<std::array<float, 4097>, 2>>();
    for (int i = 0; i <= 4096; ++i) {
      // Entry 4096 repeats 4095, so at() can read i + 1 when x = 1.
      const double x = double(std::min(i, 4095)) / 4095.0;
      (*t)[0][std::size_t(i)] = static_cast<float>(std::pow(x, double(g)));
      (*t)[1][std::size_t(i)] = static_cast<float>(std::pow(x, 2.0 / double(g)));
    }
    tabs_ = std::move(t);
  }
  // c (clamped to 0..1) to linear light.
  float decode(float c) const {
    if (!tabs_) return lin(c, g_);
    return at((*tabs_)[0], c);
  }
  // Linear v (clamped to 0..1) back to the coded value.
  float encode(float v) const {
    v = std::clamp(v, 0.f, 1.f);
    if (!tabs_) return std::pow(v, 1.f / g_);
    return at((*tabs_)[1], std::sqrt(v));
  }

 private:
  // Linear interpolation over 4095 steps. At x = 1, i = 4095 and f = 0, so the extra entry adds
  // nothing.
  static float at(const std::array<float, 4097>& t, float x) {
    const float p = std::clamp(x, 0.f, 1.f) * 4095.f;
    const int i = static_cast<int>(p);
    const float f = p - float(i);
    return t[std::size_t(i)] + f * (t[std::size_t(i) + 1] - t[std::size_t(i)]);
  }
  float g_;
  // Shared between the copies of a Coding that run lambdas capture.
  std::shared_ptr<const std::array<std::array<float, 4097>, 2>> tabs_;
};

// Calls f only on pixels with alpha above 0. Alpha is never changed.
template <class F>
Run pixels(F f) {
  return [f](float* px, std::size_t n, std::int32_t, std::int32_t, std::size_t) {
    for (std::size_t i = 0; i < n; ++i, px += 4)
      if (px[3] > 0.f) f(px);
  };
}

// Exposure: v = c^g0 · 2^exposure + offset (floored at 0), then gamma, re-encoded; 32-bit
// values are linear already and not clamped.
Run exposureRun(const Exposure& e, const Settings& s, bool& identity) {
  identity = e.exposure == 0 && e.offset == 0 && e.gamma == 1;
  // Gamma is floored at 0.01 before it is inverted.
  const float mul = std::pow(2.f, e.exposure), off = e.offset, ig = 1.f / std::max(e.gamma, 0.01f);
  const bool hasGamma = e.gamma != 1.f;
  // F32 works on the stored values. copysign keeps negative values negative through the gamma.
  if (s.depth == raster::SampleType::F32) {
    return perChannel([=](float c) {
      float v = c * mul + off;
      if (hasGamma) v = std::copysign(std::pow(std::fabs(v), ig), v);
      return v;
    });
  }
  // A gamma other than 1 magnifies the tables' relative error near black: exact powers then.
  const Coding coding(s.gamma, hasGamma ? raster::SampleType::F32 : s.depth);
  return perChannel([=](float c) {
    // Exposure multiplies in linear light and the offset adds there, floored at 0. For example,
    // exposure 1 turns a decoded 0.2 into 0.4 before re-encoding.
    float v = std::max(0.f, coding.decode(std::clamp(c, 0.f, 1.f)) * mul + off);
    if (hasGamma) v = std::pow(v, ig);
    return coding.encode(v);
  });
}

float hueDegrees(const float* c) {
  float h, s, l;
  rgbToHsl(c, h, s, l);
  return h * 360.f;
}

Run vibranceRun(const Vibrance& vb, const Settings& s, bool& identity) {
  identity = vb.vibrance == 0 && vb.saturation == 0;
  const float V = vb.vibrance / 100.f, S = vb.saturation / 100.f;
  const bool f32 = s.depth == raster::SampleType::F32;
  const float limit = f32 ? std::numeric_limits<float>::max() : 1.f;
  const Coding coding(s.gamma, s.depth);
  return pixels([=](float* px) {
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = f32 ? px[k] : coding.decode(std::clamp(px[k], 0.f, 1.f));
    if (V != 0.f) {
      const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
      // Black pixels and neutral pixels are left to the saturation step alone.
      if (mx > 0.f && mx - mn > 1e-9f) {
        const float sat = 1.f - mn / mx;
        // The weight w fades to 0 as the brightest channel reaches 1, so bright colours gain no
        // extra saturation.
        const float w = std::max(0.f, 1.f - mx);
        const float grow = w * mx * sat * (1.f - sat) * ((2.f - sat) + sat * sat);
        float s2, M;
        if (V < 0) {
          s2 = (0.25f * V + 1.f) * sat * ((V + 1.f) - 0.5f * sat * V * (sat + 1.f));
          M = mx + grow * V;
        } else {
          const float h = hueDegrees(c);
          // Hue weight q is 1 up to 30°, falls to 0 at 45°, stays 0 until 300°, then rises back to
          // 1 at 360°. Those hues use the softer V^1.6 curve.
          const float q = h <= 30 ? 1.f : h < 45 ? (45 - h) / 15 : h < 300 ? 0.f : (h - 300) / 60;
          const float V2 = 0.64f * std::pow(V, 1.6f) * q + V * (1 - q);
          s2 = sat * (1.f + std::pow(1.f - sat, 0.7573f) * std::pow(sat, 0.4374f) * (0.5001f * V2 + 0.0887f * V2 * V2) *
                                std::exp(w * (2.8026f * (1.f - sat) + 0.5154f * sat - 0.8113f)));
          // A NaN from the powers becomes full saturation. Otherwise the new saturation is capped
          // at 1.
          s2 = std::isnan(s2) ? 1.f : std::min(1.f, s2);
          M = mx + grow * V / 4.f;
        }
        const float lo = M * (1.f - s2);
        // Maps mn..mx linearly onto lo..M. Channel order is kept, the maximum becomes M, and the
        // saturation becomes s2.
        for (float& v : c) v = lo + (v - mn) / (mx - mn) * (M - lo);
      }
    }
    if (S != 0.f) {
      // Saturation scales each channel's distance from Y by 1 + S. Y weighs only R and G.
      const float Y = 0.288f * c[0] + 0.712f * c[1];
      for (float& v : c) v = std::clamp(Y + (v - Y) * (1.f + S), 0.f, limit);
    }
    for (int k = 0; k < 3; ++k) {
      const float v = std::clamp(c[k], 0.f, limit);
      px[k] = f32 ? v : coding.encode(v);
    }
  });
}

// Range weight at hue x (degrees): 0 outside the bounds, ramps between the first two and the
// last two, 1 between the middle two; angles from the first bound, modulo 360.
float rangeWeight(const std::array<float, 4>& b, float x) {
  // For example, bounds {315, 345, 15, 45} give weight 1 at hue 0 (d = 45, which lies in [30, 60])
  // and weight 0.5 at hue 330 (d = 15 out of d1 = 30).
  auto m = [](float v) { return std::fmod(std::fmod(v, 360.f) + 360.f, 360.f); };
  const float d = m(x - b[0]), d1 = m(b[1] - b[0]), d2 = m(b[2] - b[0]), d3 = m(b[3] - b[0]);
  if (d < d1) return d1 > 0 ? d / d1 : 1.f;
  if (d <= d2) return 1.f;
  if (d < d3) return d3 > d2 ? (d3 - d) / (d3 - d2) : 0.f;
  return 0.f;
}

// The factor a saturation setting t (-1..1) scales chroma by, in the steps of 1/256 that
// files flatten with: 1 + t below zero, about 1/(1 - t) above (at most 128).
float chromaFactor(float t) {
  // For example, t = -0.5 gives 0.5. t = 0.5 gives floor(65280/128)/256 ≈ 1.99. t = 1 gives
  // 32767/256 ≈ 128. The 0.0001 keeps exact products from flooring one step low.
  if (t <= 0) return 1.f - std::floor(-256.f * t + 0.0001f) / 256.f;
  return std::min(32767.f, std::floor(65280.f / std::max(1.f, 255.f - std::floor(254.f * t + 0.0001f)))) / 256.f;
}

// Hue/Saturation. The ranges' hue and lightness shifts add up by weight. Their saturation
// settings add up as chroma factors, each weighted toward 1: the lowering ones together take
// away at most all chroma, the raising ones add on top, and the master factor multiplies the
// result (a master -97 with a blues +93 leaves blues at 0.42 of their chroma, not at 0.96 as
// adding the settings would). Range lightness moves the channels before the hue and chroma
// change, so a range that is both lightened and desaturated ends as a light grey.
Run hueSaturationRun(const HueSaturation& hs, const Settings& s, bool& identity) {
  bool anyRange = false;
  // Per hue: hue shift (degrees), saturation (colorize), lightness, lowering and raising
  // chroma terms.
  auto tabs = std::make_shared<std::array<std::array<float, 4096>, 5>>();
  // Each table has 4096 entries over 360° of hue. Ranges add into them by their weight.
  for (auto& t : *tabs) t.fill(0.f);
  for (const auto& r : hs.ranges) {
    // Ranges with no change add nothing and do not affect identity.
    if (r.hue == 0 && r.saturation == 0 && r.lightness == 0) continue;
    anyRange = true;
    const float term = chromaFactor(std::clamp(r.saturation / 100.f, -1.f, 1.f)) - 1.f;
    // Lowering ranges (term < 0) go to table 3, and all others to table 4. That way the lowering
    // sum can be floored separately.
    auto& chroma = (*tabs)[r.saturation < 0 ? 3 : 4];
    for (int i = 0; i < 4096; ++i) {
      const float w = rangeWeight(r.bounds, float(i) * 360.f / 4096.f);
      (*tabs)[0][std::size_t(i)] += r.hue * w;
      (*tabs)[1][std::size_t(i)] += r.saturation * w / 100.f;
      (*tabs)[2][std::size_t(i)] += r.lightness * w / 100.f;
      chroma[std::size_t(i)] += term * w;
    }
  }
  identity = !hs.colorize && !anyRange && hs.hue == 0 && hs.saturation == 0 && hs.lightness == 0;
  const bool f32 = s.depth == raster::SampleType::F32;
  const float master = chromaFactor(std::clamp(hs.saturation / 100.f, -1.f, 1.f));
  const HueSaturation v = hs;
  // Channels toward the largest (r > 0) or the smallest (r < 0) channel.
  auto rangeLightness = [](float* c, float r) {
    if (r == 0.f) return;
    const float target = r > 0 ? std::max({c[0], c[1], c[2]}) : std::min({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) c[i] += (target - c[i]) * std::fabs(r);
  };
  return pixels([tabs, v, f32, master, rangeLightness](float* px) {
    float H, S, L;
    rgbToHsl(px, H, S, L);
    // The hue index uses the input pixel's hue, before lightness or hue changes.
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(H * 4096.f), 4095);
    const float r = std::clamp((*tabs)[2][k], -1.f, 1.f);
    const float l = std::clamp(v.lightness / 100.f, -1.f, 1.f);
    if (v.colorize) {
      float t = std::clamp(v.saturation / 100.f + (*tabs)[1][k], -1.f, 1.f);
      if (f32) t *= 1.f - std::min(1.f, std::fabs(l));
      const float L2 = l > 0 ? L + l * (1 - L) : (1 + l) * L;
      // Colorize replaces hue with the master hue. Saturation becomes |master + range| and
      // lightness is moved toward 1 or 0 by the master lightness.
      hslToRgb(v.hue / 360.f, std::min(1.f, std::fabs(t)), L2, px);
      rangeLightness(px, r);
      return;
    }
    // For example, master -97 with blues +93: 0.03125 · (1 + 12.418) ≈ 0.42. The lowering sum is
    // floored at -1 so it cannot push chroma below zero.
    const float factor = master * std::max(0.f, 1.f + std::max(-1.f, (*tabs)[3][k]) + (*tabs)[4][k]);
    float c[3];
    // Master lightness moves each channel toward 1 (positive) or toward 0 (negative) before
    // anything else.
    for (int i = 0; i < 3; ++i) c[i] = l > 0 ? px[i] + (1 - px[i]) * l : px[i] * (1 + l);
    rangeLightness(c, r);
    float h2, s2, l2;
    rgbToHsl(c, h2, s2, l2);
    float nh = H + (v.hue + (*tabs)[0][k]) / 360.f;
    // Wraps the shifted hue into [0, 1).
    nh -= std::floor(nh);
    if (f32) {
      // Unbounded: the chroma is scaled around the lightness without a gamut limit.
      const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
      // Half the new chroma around l2 sets the channel range, which may leave 0..1.
      const float half = factor * (mx - mn) * 0.5f;
      fromHueRange(nh, l2 - half, l2 + half, px);
    } else {
      hslToRgb(nh, std::clamp(s2 * factor, 0.f, 1.f), l2, px);
    }
  });
}

// Tonal weights of the balance curves: shadows fall off past about a third, highlights rise
// from two thirds, midtones peak between.
void toneWeights(float v, float& sh, float& mid, float& hi) {
  constexpr float a = 0.25f, b = 0.333f, scale = 0.7f;
  auto c = [](float x) { return std::clamp(x, 0.f, 1.f); };
  // For example, v = 0 gives sh = 0.7 and mid = hi = 0. v = 0.5 gives mid = 0.7 and sh = hi = 0.
  sh = c((v - b) / -a + 0.5f) * scale;
  mid = c((v - b) / a + 0.5f) * c((v + b - 1) / -a + 0.5f) * scale;
  hi = c((v + b - 1) / a + 0.5f) * scale;
}

Run colorBalanceRun(const ColorBalance& cb, const Settings& s, bool& identity) {
  // Non-finite settings count as 0, and the rest are capped at ±100.
  auto fin = [](float v) { return std::isfinite(v) ? std::clamp(v, -100.f, 100.f) : 0.f; };
  identity = true;
  auto tabs = std::make_shared<std::array<std::array<float, 4096>, 3>>();
  for (int ch = 0; ch < 3; ++ch) {
    const float S = fin(cb.shadows[std::size_t(ch)]) / 100.f, M = fin(cb.midtones[std::size_t(ch)]) / 100.f,
                H = fin(cb.highlights[std::size_t(ch)]) / 100.f;
    if (S != 0 || M != 0 || H != 0) identity = false;
    for (int i = 0; i < 4096; ++i) {
      const float v = float(i) / 4095.f;
      float ws, wm, wh;
      toneWeights(v, ws, wm, wh);
      (*tabs)[std::size_t(ch)][std::size_t(i)] = std::clamp(v + S * ws + M * wm + H * wh, 0.f, 1.f);
    }
  }
  const bool preserve = cb.preserve_luminosity;
  (void)s;
  return pixels([tabs, preserve](float* px) {
    float h0, s0, l0;
    // With preserve luminosity the result keeps its hue and saturation but takes back the original
    // HSL lightness.
    if (preserve) rgbToHsl(px, h0, s0, l0);
    for (std::size_t c = 0; c < 3; ++c) px[c] = lookup((*tabs)[c].data(), px[c]);
    if (preserve) {
      float h, sat, l;
      rgbToHsl(px, h, sat, l);
      hslToRgb(h, sat, l0, px);
    }
  });
}

// Grey = mn + primary·(mx - md)/100 + secondary·(md - mn)/100.
Run blackWhiteRun(const BlackWhite& bw, const Settings& s) {
  // F32 greys may reach 16. Other depths cap at 1.
  const bool f32 = s.depth == raster::SampleType::F32;
  const float limit = f32 ? 16.f : 1.f;
  const auto w = bw.weights;
  const auto tint = bw.tint;
  return pixels([=](float* px) {
    int order[3] = {0, 1, 2};
    // Sorts channel indices from largest to smallest value.
    std::sort(order, order + 3, [&](int a, int b) { return px[a] > px[b]; });
    const float mx = px[order[0]], md = px[order[1]], mn = px[order[2]];
    static constexpr int kPrimary[3] = {0, 2, 4};    // R reds, G greens, B blues
    static constexpr int kSecondary[3] = {3, 5, 1};  // R cyans, G magentas, B yellows
    // The largest channel picks the primary weight, and the smallest picks the secondary weight.
    // For example, (0.8, 0.5, 0.2) with weights 40 (reds) and 60 (yellows) gives 0.2 + 0.12 + 0.18
    // = 0.5.
    const float grey = std::clamp(mn + w[std::size_t(kPrimary[order[0]])] * (mx - md) / 100.f +
                                      w[std::size_t(kSecondary[order[2]])] * (md - mn) / 100.f,
                                  0.f, limit);
    if (!tint) {
      px[0] = px[1] = px[2] = grey;
      return;
    }
    // A tint takes the tint colour and sets its luminosity to grey.
    const color::Rgb r = color::setLum(color::Rgb{(*tint)[0], (*tint)[1], (*tint)[2]}, grey, limit);
    px[0] = r.r, px[1] = r.g, px[2] = r.b;
  });
}

Run photoFilterRun(const PhotoFilter& pf, const Settings& s, bool& identity) {
  const float d = std::clamp(pf.density, 0.f, 1.f);
  identity = d == 0.f;
  const bool f32 = s.depth == raster::SampleType::F32;
  const float g0 = s.gamma;
  float fl[3], xyz[3];
  // The filter colour is decoded with the document gamma and taken to XYZ. Each XYZ gain blends 1
  // with colour/white by density.
  for (int i = 0; i < 3; ++i) fl[i] = lin(pf.color[std::size_t(i)], g0);
  for (int i = 0; i < 3; ++i) xyz[i] = kBradford[i][0] * fl[0] + kBradford[i][1] * fl[1] + kBradford[i][2] * fl[2];
  const float white[3] = {0.9642f, 1.0f, 0.8252f};
  std::array<float, 3> gain{};
  for (int i = 0; i < 3; ++i) gain[std::size_t(i)] = (1 - d) + d * (xyz[i] / white[i]);
  // Preserve luminosity divides every gain by the Y gain, so Y stays unchanged. Near-zero Y gains
  // are left alone.
  if (pf.preserve_luminosity && gain[1] > 0.000001f) {
    const float gy = gain[1];
    for (auto& g : gain) g /= gy;
  }
  // One matrix: XYZ-to-RGB · gains · RGB-to-XYZ.
  float inv[3][3], m[3][3];
  // Folds the whole chain into one 3×3 matrix: inverse · diag(gain) · forward.
  inverse3(kBradford, inv);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      float acc = 0;
      for (int k = 0; k < 3; ++k) acc += inv[r][k] * gain[std::size_t(k)] * kBradford[k][c];
      m[r][c] = acc;
    }
  std::array<float, 9> mm{};
  for (int i = 0; i < 9; ++i) mm[std::size_t(i)] = m[i / 3][i % 3];
  const Coding coding(g0, s.depth);
  return pixels([mm, f32, coding](float* px) {
    float l[3];
    // Below F32 the matrix works in linear light. encode clamps its input to 0..1.
    for (int k = 0; k < 3; ++k) l[k] = f32 ? px[k] : coding.decode(std::clamp(px[k], 0.f, 1.f));
    for (int r = 0; r < 3; ++r) {
      const float v = mm[std::size_t(r * 3)] * l[0] + mm[std::size_t(r * 3 + 1)] * l[1] + mm[std::size_t(r * 3 + 2)] * l[2];
      px[r] = f32 ? v : coding.encode(v);
    }
  });
}

Run channelMixerRun(const ChannelMixer& cm, const Settings& s, bool& identity) {
  const bool f32 = s.depth == raster::SampleType::F32;
  // Each matrix row is the weights for r, g and b followed by a constant.
  auto m = cm.matrix;
  const std::array<std::array<float, 4>, 3> id{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  identity = !cm.monochrome && m == id;
  if (f32)
    for (auto& row : m) {
      // On F32 the weights are truncated to steps of 1/1024, and the constant is scaled by
      // 255/512. For example, a constant of 1 becomes about 0.498.
      for (int k = 0; k < 3; ++k) row[std::size_t(k)] = std::trunc(row[std::size_t(k)] * 1024.f) / 1024.f;
      row[3] *= 255.f / 512.f;
    }
  const bool mono = cm.monochrome;
  return pixels([m, f32, mono](float* px) {
    float o[3];
    for (std::size_t r = 0; r < 3; ++r) {
      const float v = m[r][3] + m[r][0] * px[0] + m[r][1] * px[1] + m[r][2] * px[2];
      o[r] = f32 ? v : std::clamp(v, 0.f, 1.f);
    }
    // Monochrome copies the first row's result into all three channels.
    if (mono) o[1] = o[2] = o[0];
    px[0] = o[0], px[1] = o[1], px[2] = o[2];
  });
}

Run selectiveColorRun(const SelectiveColor& sc, const Settings&, bool& identity) {
  identity = true;
  for (const auto& g : sc.adjustments)
    for (float v : g) identity = identity && v == 0.f;
  const auto adj = sc.adjustments;
  const bool relative = sc.relative;
  return pixels([adj, relative](float* px) {
    const float R = px[0], G = px[1], B = px[2];
    const float mx = std::max({R, G, B}), mn = std::min({R, G, B});
    const float md = R + G + B - mx - mn;
    float w[9];
    // Six colour weights, each the gap between two channels. Each applies only when a given
    // channel is the maximum or minimum. The G-maximum weight excludes pixels where R is also the
    // maximum, and the B-maximum weight excludes pixels where R or G is.
    w[0] = R == mx ? mx - md : 0.f;
    w[1] = B == mn ? md - mn : 0.f;
    w[2] = G == mx && R != mx ? mx - md : 0.f;
    w[3] = R == mn ? md - mn : 0.f;
    w[4] = B == mx && R != mx && G != mx ? mx - md : 0.f;
    w[5] = G == mn && B != mn ? md - mn : 0.f;
    // Weight 6 is positive only when every channel is above 0.5, and weight 8 only when every
    // channel is below 0.5. Weight 7 peaks at 1 for mid-grey. For example, 0.6 grey gives 0.2, 0.8
    // and 0.
    w[6] = std::max(0.f, 2.f * (mn - 0.5f));
    w[7] = std::clamp(1.f - std::fabs(mx - 0.5f) - std::fabs(mn - 0.5f), 0.f, 1.f);
    w[8] = std::max(0.f, 2.f * (0.5f - mx));
    float acc[3] = {0, 0, 0};
    for (std::size_t g = 0; g < 9; ++g) {
      if (w[g] <= 0.f) continue;
      const float K = adj[g][3] / 100.f;
      for (std::size_t c = 0; c < 3; ++c) {
        // The fourth column is added to every channel's shift.
        const float sum = adj[g][c] / 100.f + K;
        float factor;
        if (relative) factor = 1.f - px[c];
        else factor = sum > 0 ? std::min(1.f, 2.f * px[c]) : std::min(1.f, 2.f * (1.f - px[c]));
        acc[c] += w[g] * sum * factor;
      }
    }
    for (int c = 0; c < 3; ++c) px[c] = std::clamp(px[c] - acc[c], 0.f, 1.f);
  });
}

}  // namespace

Run colorRun(const Adjustment& a, const Settings& s, bool& identity) {
  // Starts as not identity, which BlackWhite keeps. Unknown types return an empty run, and the
  // Prepared constructor then treats that run as identity.
  identity = false;
  return std::visit(
      [&](const auto& v) -> Run {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Exposure>) return exposureRun(v, s, identity);
        else if constexpr (std::is_same_v<T, Vibrance>) return vibranceRun(v, s, identity);
        else if constexpr (std::is_same_v<T, HueSaturation>) return hueSaturationRun(v, s, identity);
        else if constexpr (std::is_same_v<T, ColorBalance>) return colorBalanceRun(v, s, identity);
        else if constexpr (std::is_same_v<T, BlackWhite>) return blackWhiteRun(v, s);
        else if constexpr (std::is_same_v<T, PhotoFilter>) return photoFilterRun(v, s, identity);
        else if constexpr (std::is_same_v<T, ChannelMixer>) return channelMixerRun(v, s, identity);
        else if constexpr (std::is_same_v<T, SelectiveColor>) return selectiveColorRun(v, s, identity);
        else return {};
      },
      a);
}

}  // namespace tintwerk::compose::adjust::detail

#pragma once
// Non-separable blend modes: DarkerColor, LighterColor, Hue, Saturation, Color and
// Luminosity act on the whole RGB colour. `limit` is 1 in 8- and 16-bit documents and the
// largest finite float in 32-bit documents (the upper clip of SetLum).

#include "tintwerk/color/rgb.hpp"
#include "tintwerk/color/separable.hpp"

namespace tintwerk::color {

// Lum(c) = 0.3·R + 0.59·G + 0.11·B
constexpr float lum(Rgb c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }

// Sat(c) = max(R, G, B) − min(R, G, B)
constexpr float sat(Rgb c) { return maxf(maxf(c.r, c.g), c.b) - minf(minf(c.r, c.g), c.b); }

// SetSat(c, x): order the channels into max, mid, min (ties: the earlier of R, G, B counts as
// the smaller); if max > min: mid = (mid − min)·x/(max − min), max = x; else mid = max = 0;
// min = 0.
constexpr Rgb setSat(Rgb c, float x) {
  float v[3] = {c.r, c.g, c.b};
  // less(i, j): channel i orders before channel j.
  auto less = [&v](int i, int j) { return v[i] < v[j] || (v[i] == v[j] && i < j); };
  int lo = 0, mid = 1, hi = 2;
  auto swap = [](int& p, int& q) { const int t = p; p = q; q = t; };
  if (less(mid, lo)) swap(lo, mid);
  if (less(hi, mid)) swap(mid, hi);
  if (less(mid, lo)) swap(lo, mid);
  float out[3] = {0.0f, 0.0f, 0.0f};
  if (v[hi] > v[lo]) {
    out[mid] = (v[mid] - v[lo]) * x / (v[hi] - v[lo]);
    out[hi] = x;
  }
  out[lo] = 0.0f;
  return {out[0], out[1], out[2]};
}

// SetLum(c, l): d = l − Lum(c); c' = c + d; clip with L = Lum(c'), n = min(c'), x = max(c'):
//   if n < 0: ch = L + (ch − L)·L/(L − n)            (every channel L when L ≤ 0 or L − n ≤ 0);
//   then if x > limit: ch = L + (ch − L)·(limit − L)/(x − L)
//                                       (every channel L unless limit > L and x − L > 0).
constexpr Rgb setLum(Rgb c, float l, float limit = 1.0f) {
  const float d = l - lum(c);
  float ch[3] = {c.r + d, c.g + d, c.b + d};
  const Rgb cp{ch[0], ch[1], ch[2]};
  const float L = lum(cp);
  const float n = minf(minf(ch[0], ch[1]), ch[2]);
  const float x = maxf(maxf(ch[0], ch[1]), ch[2]);
  if (n < 0.0f) {
    const bool flat = L <= 0.0f || L - n <= 0.0f;
    for (float& v : ch) v = flat ? L : L + (v - L) * L / (L - n);
  }
  if (x > limit) {
    const bool scale = limit > L && x - L > 0.0f;
    for (float& v : ch) v = scale ? L + (v - L) * (limit - L) / (x - L) : L;
  }
  return {ch[0], ch[1], ch[2]};
}

// DarkerColor: s if Lum(s) < Lum(b), else b
constexpr Rgb blendDarkerColor(Rgb b, Rgb s) { return lum(s) < lum(b) ? s : b; }

// LighterColor: s if Lum(s) > Lum(b), else b
constexpr Rgb blendLighterColor(Rgb b, Rgb s) { return lum(s) > lum(b) ? s : b; }

// Hue: SetLum(SetSat(s, Sat(b)), Lum(b))
constexpr Rgb blendHue(Rgb b, Rgb s, float limit = 1.0f) {
  return setLum(setSat(s, sat(b)), lum(b), limit);
}

// Saturation: SetLum(SetSat(b, Sat(s)), Lum(b))
constexpr Rgb blendSaturation(Rgb b, Rgb s, float limit = 1.0f) {
  return setLum(setSat(b, sat(s)), lum(b), limit);
}

// Color: SetLum(s, Lum(b))
constexpr Rgb blendColorMode(Rgb b, Rgb s, float limit = 1.0f) {
  return setLum(s, lum(b), limit);
}

// Luminosity: SetLum(b, Lum(s))
constexpr Rgb blendLuminosity(Rgb b, Rgb s, float limit = 1.0f) {
  return setLum(b, lum(s), limit);
}

}  // namespace tintwerk::color

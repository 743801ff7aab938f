// Threshold, Posterize and Gradient Map: adjustments that map tones onto a few outputs.

#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "tintwerk/compose/adjust/lut_files.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::compose::adjust::detail {

namespace {

// 0..1, with NaN as 0: these values become table indices.
float unit(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }

// Clamps through unit, so NaN and negatives give 0 and values above 1 give 255, then rounds half
// away from zero; for example 0.5 becomes 127.5, which rounds to 128.
std::int64_t round255(float c) { return std::lround(unit(c) * 255.f); }

}  // namespace

// 8-bit: white when 30R + 59G + 11B > 100T - 50 (channels on 0..255); 16-bit: white when
// 30R + 59G + 11B >= 100·T16 (channels on 0..32768); 32-bit: luminance·255 >= T.
Run thresholdRun(const Threshold& t, const Settings& s) {
  // The threshold level goes onto the 0..255 scale once, outside the per-pixel loop; a level of
  // 0.5 gives lround(127.5) = 128.
  const std::int64_t T = std::lround(t.level * 255.f);
  const auto depth = s.depth;
  const bool lab = s.mode == raster::ColorMode::Lab;
  // The kernel never uses pixel position, so the position arguments are unnamed; only the mode,
  // the depth and T are captured.
  return [T, depth, lab](float* px, std::size_t n, std::int32_t, std::int32_t, std::size_t) {
    for (std::size_t i = 0; i < n; ++i, px += 4) {
      // Pixels with zero or negative alpha keep their colour untouched.
      if (px[3] <= 0.f) continue;
      bool white;
      if (lab) {
        // In Lab documents the test uses lightness alone: L on 0..100 is rescaled to 0..255 and
        // rounded, so L = 50 gives 128 and is white at T = 128.
        float rgb[3] = {std::clamp(px[0], 0.f, 1.f), std::clamp(px[1], 0.f, 1.f), std::clamp(px[2], 0.f, 1.f)};
        float L, a, b;
        raster::srgbToLab(rgb, L, a, b);
        white = std::lround(L / 100.f * 255.f) >= T;
      } else if (depth == raster::SampleType::U8) {
        // The weights sum to 100, so the sum is 100 times the weighted mean; with T = 128 a grey
        // of 128 gives 12800 > 12750 (white) and 127 gives 12700 (black), so the −50 makes "mean ≥
        // T − 0.5" white.
        white = 30 * round255(px[0]) + 59 * round255(px[1]) + 11 * round255(px[2]) > 100 * T - 50;
      } else if (depth == raster::SampleType::U16) {
        auto r16 = [](float c) { return std::lround(std::clamp(c, 0.f, 1.f) * 32768.f); };
        // The threshold is moved onto the 16-bit scale so both sides use the same units; T = 128
        // gives lround(16448.25) = 16448.
        const std::int64_t T16 = std::lround(double(T) * 32768.0 / 255.0);
        white = 30 * r16(px[0]) + 59 * r16(px[1]) + 11 * r16(px[2]) >= 100 * T16;
      } else {
        // Float documents compare the unrounded weighted sum, so channel values beyond 0..1 still
        // count at full size.
        white = (0.3f * px[0] + 0.59f * px[1] + 0.11f * px[2]) * 255.f >= float(T);
      }
      // Only the three colour channels are written; alpha is kept.
      const float v = white ? 1.f : 0.f;
      px[0] = px[1] = px[2] = v;
    }
  };
}

// 8/32-bit: q = min(floor(round(c·255)·n/256), n - 1), c' = floor(q·255/(n - 1))/255.
// 16-bit: the same on a 0..32768 scale, rounded back to 8-bit steps.
Run posterizeRun(const Posterize& p, const Settings& s) {
  // Clamping to at least 2 keeps n − 1 nonzero in the divisions below.
  const int n = std::clamp(p.levels, 2, 255);
  std::array<float, 256> t8{};
  for (int v = 0; v < 256; ++v) {
    // With n = 4, inputs 0..63 map to q = 0, 64..127 to 1, 128..191 to 2 and 192..255 to 3, and
    // q·255/3 gives the outputs 0, 85, 170 and 255.
    const int q = std::min(v * n / 256, n - 1);
    t8[std::size_t(v)] = float(q * 255 / (n - 1)) / 255.f;
  }
  if (s.depth == raster::SampleType::U16) {
    // At 16-bit depth there are 32769 inputs, so each value is computed directly instead of
    // through the 256-entry table.
    return perChannel([n](float c) {
      const std::int64_t v = std::lround(std::clamp(c, 0.f, 1.f) * 32768.f);
      // An input of 32768 would give v·n/32768 = n, so min keeps q within n − 1.
      const std::int64_t q = std::min<std::int64_t>(v * n / 32768, n - 1);
      const std::int64_t q16 = q * 32768 / (n - 1);
      // Adding 16384 before dividing rounds q16 to the nearest 8-bit step; with n = 4 and q = 1,
      // q16 = 10922 and (2785110 + 16384) / 32768 = 85.
      return float((q16 * 255 + 16384) / 32768) / 255.f;
    });
  }
  // unit keeps the rounded index within 0..255, so the lookup stays inside the table, NaN
  // included.
  return perChannel([t8](float c) { return t8[std::size_t(std::lround(unit(c) * 255.f))]; });
}

// The pixel becomes the gradient's colour at its luminance (0.3R + 0.59G + 0.11B).
Run gradientMapRun(const GradientMap& g, const Settings& s) {
  // A bare array of stops is wrapped as a linear gradient definition before parsing.
  Json def = g.stops;
  if (def.is_array()) def = Json{{"type", "linear"}, {"stops", def}};
  auto grad = Gradient::fromJson(def);
  // If the stored definition fails to parse, the default parsed from an empty object is used; if
  // that fails too, the empty Run is returned.
  if (!grad) grad = Gradient::fromJson(Json::object());
  if (!grad) return {};
  // Reversal is applied to the luminance below, so the gradient itself is sampled unreversed.
  grad->reverse = false;
  // Sampled once; the map is looked up with interpolation.
  auto tab = std::make_shared<std::vector<float>>(4096 * 3);
  // 4096 evenly spaced samples cover 0..1 inclusive; only RGB is kept, and the gradient's alpha is
  // dropped.
  for (int i = 0; i < 4096; ++i) {
    float rgba[4];
    grad->sample(float(i) / 4095.f, rgba);
    for (int c = 0; c < 3; ++c) (*tab)[std::size_t(i) * 3 + std::size_t(c)] = rgba[c];
  }
  const bool reverse = g.reverse, dither = g.dither, lab = s.mode == raster::ColorMode::Lab;
  const bool f32 = s.depth == raster::SampleType::F32;
  // The shared_ptr lets every copy of the returned Run use one table.
  return [tab, reverse, dither, lab, f32](float* px, std::size_t n, std::int32_t x0, std::int32_t y0, std::size_t w) {
    for (std::size_t i = 0; i < n; ++i, px += 4) {
      if (px[3] <= 0.f) continue;
      float L;
      if (lab) {
        float rgb[3] = {std::clamp(px[0], 0.f, 1.f), std::clamp(px[1], 0.f, 1.f), std::clamp(px[2], 0.f, 1.f)}, a, b;
        raster::srgbToLab(rgb, L, a, b);
        L /= 100.f;
      } else {
        L = 0.3f * px[0] + 0.59f * px[1] + 0.11f * px[2];
      }
      if (reverse) L = 1.f - L;
      // With L = 0.5, p = 2047.5, so k = 2047 and f = 0.5; at L = 1, k = 4095, and k1 is capped to
      // 4095, so f = 0 reads one entry.
      const float p = unit(L) * 4095.f;
      const std::size_t k = static_cast<std::size_t>(p);
      const float f = p - float(k);
      const std::size_t k1 = std::min<std::size_t>(k + 1, 4095);
      float noise = 0;
      if (dither) {
        std::int32_t x, y;
        // The dither noise depends on the pixel's absolute x and y, found from its index, the
        // piece origin and its width, so the pattern does not shift between pieces.
        position(i, x0, y0, w, x, y);
        noise = ditherNoise(x, y);
      }
      for (std::size_t c = 0; c < 3; ++c) {
        const float v = (1 - f) * (*tab)[k * 3 + c] + f * (*tab)[k1 * 3 + c] + noise;
        // Float documents keep results outside 0..1, noise included; other depths are clamped.
        px[c] = f32 ? v : std::clamp(v, 0.f, 1.f);
      }
    }
  };
}

// Cube of n³ colours, red fastest. Trilinear, or tetrahedral by the ordering of the fractions.
Run lookupRun(const ColorLookup& l, const Settings& s) {
  // The grid cap keeps n³ far from overflowing and bounds what the table may hold; a table that
  // does not fill its grid draws nothing rather than reading past its end.
  const int n = l.size;
  if (n < 2 || n > kMaxLookupGrid ||
      l.lut.size() < std::size_t(3) * std::size_t(n) * std::size_t(n) * std::size_t(n))
    return {};
  // The table is copied into shared storage that lives as long as any copy of the Run.
  auto lut = std::make_shared<std::vector<float>>(l.lut);
  const bool tet = l.tetrahedral, dither = l.dither, f32 = s.depth == raster::SampleType::F32;
  return [lut, n, tet, dither, f32](float* px, std::size_t cnt, std::int32_t x0, std::int32_t y0, std::size_t w) {
    const float* L = lut->data();
    // The offset is (r + n·(g + n·b))·3, so red varies fastest; with n = 17, entry (1, 0, 0)
    // starts at float 3.
    auto at = [&](int r, int g, int b) { return L + (std::size_t(b * n + g) * std::size_t(n) + std::size_t(r)) * 3; };
    for (std::size_t i = 0; i < cnt; ++i, px += 4) {
      if (px[3] <= 0.f) continue;
      int cell[3];
      float fr[3];
      for (int c = 0; c < 3; ++c) {
        const float p = unit(px[c]) * float(n - 1);
        // The cell is capped at n − 2 so cell + 1 is always a grid point; an input of 1 with n =
        // 17 gives p = 16, cell 15 and fraction 1.
        cell[c] = std::min(static_cast<int>(p), n - 2);
        fr[c] = p - float(cell[c]);
      }
      const int r = cell[0], g = cell[1], b = cell[2];
      float out[3];
      // The trilinear case interpolates along red, then green, then blue, for each channel
      // separately.
      if (!tet) {
        for (int c = 0; c < 3; ++c) {
          auto v = [&](int dr, int dg, int db) { return at(r + dr, g + dg, b + db)[c]; };
          const float c00 = v(0, 0, 0) * (1 - fr[0]) + v(1, 0, 0) * fr[0];
          const float c10 = v(0, 1, 0) * (1 - fr[0]) + v(1, 1, 0) * fr[0];
          const float c01 = v(0, 0, 1) * (1 - fr[0]) + v(1, 0, 1) * fr[0];
          const float c11 = v(0, 1, 1) * (1 - fr[0]) + v(1, 1, 1) * fr[0];
          const float c0 = c00 * (1 - fr[1]) + c10 * fr[1];
          const float c1 = c01 * (1 - fr[1]) + c11 * fr[1];
          out[c] = c0 * (1 - fr[2]) + c1 * fr[2];
        }
      } else {
        const float fx = fr[0], fy = fr[1], fz = fr[2];
        const float* c000 = at(r, g, b);
        const float* c111 = at(r + 1, g + 1, b + 1);
        const float *p1, *p2;
        float w0, w1, w2, w3;
        // Walk from c000 to c111 along the axes in decreasing order of their fractions.
        if (fx >= fy && fy >= fz) { p1 = at(r + 1, g, b); p2 = at(r + 1, g + 1, b); w0 = 1 - fx; w1 = fx - fy; w2 = fy - fz; w3 = fz; }
        else if (fx >= fz && fz >= fy) { p1 = at(r + 1, g, b); p2 = at(r + 1, g, b + 1); w0 = 1 - fx; w1 = fx - fz; w2 = fz - fy; w3 = fy; }
        else if (fz >= fx && fx >= fy) { p1 = at(r, g, b + 1); p2 = at(r + 1, g, b + 1); w0 = 1 - fz; w1 = fz - fx; w2 = fx - fy; w3 = fy; }
        else if (fy >= fx && fx >= fz) { p1 = at(r, g + 1, b); p2 = at(r + 1, g + 1, b); w0 = 1 - fy; w1 = fy - fx; w2 = fx - fz; w3 = fz; }
        else if (fy >= fz && fz >= fx) { p1 = at(r, g + 1, b); p2 = at(r, g + 1, b + 1); w0 = 1 - fy; w1 = fy - fz; w2 = fz - fx; w3 = fx; }
        else { p1 = at(r, g, b + 1); p2 = at(r, g + 1, b + 1); w0 = 1 - fz; w1 = fz - fy; w2 = fy - fx; w3 = fx; }
        for (int c = 0; c < 3; ++c) out[c] = w0 * c000[c] + w1 * p1[c] + w2 * p2[c] + w3 * c111[c];
      }
      float noise = 0;
      if (dither) {
        std::int32_t x, y;
        position(i, x0, y0, w, x, y);
        noise = ditherNoise(x, y);
      }
      // One noise value is added to all three channels after interpolation, before the clamp for
      // non-float depths.
      for (int c = 0; c < 3; ++c) px[c] = f32 ? out[c] + noise : std::clamp(out[c] + noise, 0.f, 1.f);
    }
  };
}

}  // namespace tintwerk::compose::adjust::detail

// Magic wand, Grow and Similar.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {
namespace {

// Scanline flood fill over a w x h grid: `out` (0/255) receives every pixel connected through
// 4-neighbours to a seed and accepted by `match`. Seeds are pixel indices.
template <class Match>
void spanFlood(int w, int h, const Match& match, std::vector<std::uint32_t> stack, std::uint8_t* out) {
  while (!stack.empty()) {
    const std::uint32_t idx = stack.back();
    stack.pop_back();
    // Seeds that are already filled, including duplicates, are skipped, so out must start at zero.
    if (out[idx]) continue;
    const int y = int(idx / std::uint32_t(w));
    const int sx = int(idx % std::uint32_t(w));
    if (!match(sx, y)) continue;
    std::uint8_t* row = out + std::size_t(y) * std::size_t(w);
    // Extends the run left and right while pixels are unfilled and matching, then fills it at
    // once.
    int l = sx, r = sx;
    while (l > 0 && !row[l - 1] && match(l - 1, y)) --l;
    while (r + 1 < w && !row[r + 1] && match(r + 1, y)) ++r;
    std::memset(row + l, 255, std::size_t(r - l + 1));
    for (int ny = y - 1; ny <= y + 1; ny += 2) {
      if (ny < 0 || ny >= h) continue;
      const std::uint8_t* nrow = out + std::size_t(ny) * std::size_t(w);
      bool inRun = false;
      for (int x = l; x <= r; ++x) {
        const bool ok = !nrow[x] && match(x, ny);
        // One seed per run of matching pixels in the rows above and below, pushed at the run's
        // first pixel, keeps the stack small.
        if (ok && !inRun) stack.push_back(std::uint32_t(ny) * std::uint32_t(w) + std::uint32_t(x));
        inRun = ok;
      }
    }
  }
}

}  // namespace

// Grows the mask by one pixel within clip. A pixel whose 3×3 neighbourhood is uniform keeps its
// value; other pixels blend half their own state with half the neighbourhood mean.
MaskBuffer antiAliasHard(const MaskBuffer& hard, const Rect& clip) {
  if (hard.empty()) return hard;
  const Rect grown{hard.rect.x0 - 1, hard.rect.y0 - 1, hard.rect.x1 + 1, hard.rect.y1 + 1};
  MaskBuffer out(grown.intersect(clip));
  for (std::int32_t y = out.rect.y0; y < out.rect.y1; ++y) {
    std::uint8_t* row = out.row(y);
    for (std::int32_t x = out.rect.x0; x < out.rect.x1; ++x) {
      const int self = hard.at(x, y);
      int sum = 0;
      bool uniform = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const std::int32_t nx = x + dx, ny = y + dy;
          // Neighbours outside clip count as the pixel's own value, so the clip edge never
          // softens.
          const int v = clip.contains(nx, ny) ? hard.at(nx, ny) : self;
          sum += v;
          if (v != self) uniform = false;
        }
      if (uniform) {
        row[x - out.rect.x0] = std::uint8_t(self);
        continue;
      }
      // round(((sum / 2295) * 0.5 + (0.5 if matched)) * 255) in exact integers.
      row[x - out.rect.x0] = std::uint8_t((sum + (self ? 2295 : 0) + 9) / 18);
    }
  }
  return out;
}

MaskBuffer magicWand(const Rgba8Image& img, const WandOptions& o) {
  // A seed outside the image yields an empty mask.
  if (!img.rect.contains(o.x, o.y)) return {};
  const int t = wandTolerance(o.tolerance);
  const int w = int(img.rect.width()), h = int(img.rect.height());
  MaskBuffer hard(img.rect);
  std::uint8_t seed[4];
  std::memcpy(seed, img.at(o.x, o.y), 4);
  const std::uint8_t* px = img.px.data();
  auto match = [&](int x, int y) {
    return colorMatches(px + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4, seed, t);
  };
  if (o.contiguous) {
    spanFlood(w, h, match, {std::uint32_t(o.y - img.rect.y0) * std::uint32_t(w) + std::uint32_t(o.x - img.rect.x0)},
              hard.data.data());
  } else {
    // Non-contiguous mode tests every pixel against the seed colour.
    for (std::size_t i = 0; i < hard.data.size(); ++i) hard.data[i] = colorMatches(px + i * 4, seed, t) ? 255 : 0;
  }
  // Trim to the matched pixels' box so the result stays small.
  std::int32_t x0 = img.rect.x1, y0 = img.rect.y1, x1 = img.rect.x0 - 1, y1 = img.rect.y0 - 1;
  for (std::int32_t y = img.rect.y0; y < img.rect.y1; ++y) {
    const std::uint8_t* row = hard.row(y);
    for (std::int32_t x = img.rect.x0; x < img.rect.x1; ++x)
      if (row[x - img.rect.x0]) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = y;
      }
  }
  MaskBuffer trimmed(Rect{x0, y0, x1 + 1, y1 + 1});
  for (std::int32_t y = trimmed.rect.y0; y < trimmed.rect.y1; ++y)
    std::memcpy(trimmed.row(y), hard.row(y) + (trimmed.rect.x0 - img.rect.x0), std::size_t(trimmed.rect.width()));
  if (!o.antiAlias) return trimmed;
  // Out-of-image neighbours take the pixel's own value, so the image is the clip.
  MaskBuffer aa = antiAliasHard(trimmed, img.rect);
  return aa;
}

MaskBuffer growSelection(const Rgba8Image& img, const MaskBuffer& sel, double tolerance, bool contiguous) {
  const int t = wandTolerance(tolerance);
  const int w = int(img.rect.width()), h = int(img.rect.height());
  MaskBuffer out(img.rect);
  if (out.empty()) return {};
  std::vector<std::uint32_t> colors;
  std::vector<std::uint32_t> seeds;
  {
    std::unordered_set<std::uint32_t> seen;
    for (std::int32_t y = img.rect.y0; y < img.rect.y1; ++y)
      for (std::int32_t x = img.rect.x0; x < img.rect.x1; ++x) {
        // Only pixels with selection value 128 or more contribute colours and seeds.
        if (sel.at(x, y) < 128) continue;
        std::uint32_t c;
        std::memcpy(&c, img.at(x, y), 4);
        // Colours are compared as raw four-byte values, and each distinct one is listed once.
        if (seen.insert(c).second) colors.push_back(c);
        if (contiguous) seeds.push_back(std::uint32_t(y - img.rect.y0) * std::uint32_t(w) + std::uint32_t(x - img.rect.x0));
      }
  }
  // An empty selection gives an empty mask.
  if (colors.empty()) return {};
  // Few colours: a pixel matches when it matches any of them. Many colours (photographs):
  // matching the box around all of them keeps the cost per pixel constant.
  const bool exact = colors.size() <= 256;
  std::uint8_t lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
  bool anyTransparent = false;
  for (std::uint32_t c : colors) {
    std::uint8_t b[4];
    std::memcpy(b, &c, 4);
    if (b[3] == 0) anyTransparent = true;
    for (int k = 0; k < 4; ++k) {
      lo[k] = std::min(lo[k], b[k]);
      hi[k] = std::max(hi[k], b[k]);
    }
  }
  const std::uint8_t* px = img.px.data();
  auto matchPixel = [&](const std::uint8_t* p) {
    if (exact) {
      for (std::uint32_t c : colors) {
        std::uint8_t b[4];
        std::memcpy(b, &c, 4);
        if (colorMatches(p, b, t)) return true;
      }
      return false;
    }
    // In box mode, any fully transparent pixel matches when a selected colour was fully
    // transparent, whatever its RGB bytes.
    if (p[3] == 0 && anyTransparent) return true;
    for (int k = 0; k < 4; ++k)
      if (int(p[k]) < int(lo[k]) - t || int(p[k]) > int(hi[k]) + t) return false;
    return true;
  };
  if (contiguous) {
    auto match = [&](int x, int y) { return matchPixel(px + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4); };
    // Every selected pixel is a seed; the fill reaches neighbours that pass matchPixel.
    spanFlood(w, h, match, std::move(seeds), out.data.data());
  } else {
    for (std::size_t i = 0; i < out.data.size(); ++i) out.data[i] = matchPixel(px + i * 4) ? 255 : 0;
  }
  return out;
}

}  // namespace tintwerk::algo

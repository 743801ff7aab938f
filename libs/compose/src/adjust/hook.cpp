// The compositor's default adjustment hooks.

#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "tintwerk/compose/adjust_hook.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::compose::adjust {

namespace {

std::shared_ptr<const Prepared> prepared(const doc::AdjustmentContent& a, const Settings& s, Cache* cache) {
  if (cache) return cache->get(a, s);
  auto r = fromContent(a);
  return std::make_shared<const Prepared>(r ? std::move(*r) : Adjustment{Unsupported{}}, s);
}


}  // namespace

void compositorAdjust(const doc::AdjustmentContent& a, float* rgba, std::size_t n, const AdjustContext& ctx) {
  if (a.kind == "unsupported") return;
  const Settings s{ctx.mode, ctx.depth, ctx.gamma > 0.f ? ctx.gamma : 2.2f};
  auto p = prepared(a, s, ctx.cache);
  if (p->identity()) return;
  if (ctx.native && ctx.mode == raster::ColorMode::Lab) {
    // Native Lab values (L/100, (a + 128)/255, (b + 128)/255) go through display RGB.
    for (std::size_t i = 0; i < n; ++i) {
      float* px = rgba + i * 4;
      float rgb[3];
      raster::labToSrgb(px[0] * 100.f, px[1] * 255.f - 128.f, px[2] * 255.f - 128.f, rgb);
      px[0] = rgb[0], px[1] = rgb[1], px[2] = rgb[2];
    }
    p->apply(rgba, n, ctx.x0, ctx.y0, ctx.width);
    for (std::size_t i = 0; i < n; ++i) {
      float* px = rgba + i * 4;
      float L, aa, b;
      const float rgb[3] = {std::clamp(px[0], 0.f, 1.f), std::clamp(px[1], 0.f, 1.f), std::clamp(px[2], 0.f, 1.f)};
      raster::srgbToLab(rgb, L, aa, b);
      px[0] = L / 100.f, px[1] = (aa + 128.f) / 255.f, px[2] = (b + 128.f) / 255.f;
    }
    return;
  }
  p->apply(rgba, n, ctx.x0, ctx.y0, ctx.width);
}

// Inks: each table acts on 1 - ink (new ink = 1 - T(1 - ink)); Threshold decides in RGB.
bool compositorAdjustInks(const doc::AdjustmentContent& a, float* px, std::size_t n, const AdjustContext& ctx) {
  auto r = fromContent(a);
  if (!r) return false;
  const Settings s{raster::ColorMode::Cmyk, ctx.depth, 2.2f};
  if (const auto* lv = std::get_if<Levels>(&*r); lv || std::holds_alternative<Curves>(*r)) {
    detail::ToneSet t;
    if (lv) {
      Levels l = *lv;
      l.space = ChannelSpace::Cmyk;
      t = detail::levelsFns(l, false, ctx.depth != raster::SampleType::F32);
    } else {
      Curves c = std::get<Curves>(*r);
      c.space = ChannelSpace::Cmyk;
      t = detail::curvesFns(c, false);
    }
    const bool tables = ctx.depth != raster::SampleType::F32;
    const float K = ctx.depth == raster::SampleType::U8 ? 255.f : 32768.f;
    std::vector<std::array<float, 4096>> tabs(4);
    for (std::size_t ch = 0; ch < 4; ++ch)
      for (int i = 0; i < 4096; ++i) {
        float v = std::clamp(t.fns[ch](float(i) / 4095.f), 0.f, 1.f);
        if (tables) v = std::round(v * K) / K;
        tabs[ch][std::size_t(i)] = v;
      }
    for (std::size_t i = 0; i < n; ++i, px += 5) {
      if (px[4] <= 0.f) continue;
      for (std::size_t ch = 0; ch < 4; ++ch)
        px[ch] = 1.f - (tables ? lookup(tabs[ch].data(), 1.f - px[ch]) : t.fns[ch](1.f - px[ch]));
    }
    return true;
  }
  if (std::holds_alternative<Threshold>(*r)) {
    Prepared p(std::move(*r), Settings{raster::ColorMode::Rgb, ctx.depth, 2.2f});
    // Below the level the pixel becomes solid black ink alone, above it paper. The level is
    // judged on the inks' own complements (each coloured ink darkened by the black), not on
    // the press's colours: files made by other editors threshold their CMYK this way.
    const float blackInk[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < n; ++i, px += 5) {
      if (px[4] <= 0.f) continue;
      const float k = 1.f - px[3];
      float rgba[4] = {(1.f - px[0]) * k, (1.f - px[1]) * k, (1.f - px[2]) * k, 1.f};
      p.apply(rgba, 1);
      for (int ch = 0; ch < 4; ++ch) px[ch] = rgba[0] >= 0.5f ? 0.f : blackInk[ch];
    }
    return true;
  }
  if (!std::holds_alternative<BrightnessContrast>(*r) && !std::holds_alternative<Posterize>(*r)) return false;
  // Per-channel adjustments: run each ink's complement through the RGB form.
  Prepared p(std::move(*r), s);
  if (p.identity()) return true;
  for (std::size_t i = 0; i < n; ++i, px += 5) {
    if (px[4] <= 0.f) continue;
    float q[8] = {1 - px[0], 1 - px[1], 1 - px[2], 1, 1 - px[3], 1 - px[3], 1 - px[3], 1};
    p.apply(q, 2);
    px[0] = 1 - q[0], px[1] = 1 - q[1], px[2] = 1 - q[2], px[3] = 1 - q[4];
  }
  return true;
}

}  // namespace tintwerk::compose::adjust

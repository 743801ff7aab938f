/*
 * Composites a CMYK document directly in ink values when every visible layer allows it, instead of
 * going through an RGB composite. listQualifies checks the layer tree first; inkList then walks
 * the same tree per band, laying raster inks and applying ink adjustments into a buffer of four
 * inks plus alpha per pixel. renderNativeCmyk splits the region into row bands rendered in
 * parallel and writes them out in order. renderCmyk falls back to converting the RGB composite
 * when the check fails. The ink adjustment hook is one process-wide slot shared by the check and
 * the renderer.
 */
#include "tintwerk/compose/native.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tintwerk/base/parallel.hpp"
#include "tintwerk/compose/adjust_hook.hpp"
#include "tintwerk/raster/convert.hpp"
#include "coverage.hpp"

namespace tintwerk::compose {

namespace {

using color::BlendMode;
using doc::LayerList;

constexpr int kMaxDepth = 64;
// Larger regions return an empty surface rather than allocating the ink buffer.
constexpr std::int64_t kMaxInkPixels = std::int64_t(1) << 30;
constexpr int kInk = 5;  // C, M, Y, K, alpha

InkAdjustFn& inkHookSlot() {
  // Function-local static, so every caller sees the same slot and setInkAdjustHook affects all
  // later renders.
  static InkAdjustFn fn = adjust::compositorAdjustInks;
  return fn;
}

bool inkAdjustable(const doc::AdjustmentContent& a) {
  // Invert is done in this file and needs no hook.
  if (a.kind == "invert") return true;
  static const char* const kinds[] = {"brightnessContrast", "levels", "curves", "posterize", "threshold"};
  // Every other kind goes through the hook, so without one none of them qualifies.
  if (!inkHookSlot()) return false;
  // Levels and curves have an ink form only when they are set in CMYK channels.
  if (a.kind == "levels" || a.kind == "curves")
    return a.params.is_object() && a.params.contains("space") && a.params["space"] == "Cmyk";
  return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return a.kind == k; });
}

bool plainLayer(const Layer& l) {
  // Any clipping, enabled vector mask, effect, excluded channel, blend-if range or non-default
  // advanced blending forces the RGB path.
  return !l.clipped && (!l.vector_mask || !l.vector_mask->enabled) && l.effects.empty() &&
         l.excluded_channels == 0 && l.blend_if.empty() && l.advanced.isDefault();
}

bool listQualifies(const LayerList& list, int depth) {
  // Nesting beyond kMaxDepth is refused, which also bounds the recursion here and in inkList.
  if (depth > kMaxDepth) return false;
  for (const Layer& l : list) {
    if (!l.visible) continue;
    switch (l.kind()) {
      case doc::ContentKind::Raster: {
        const raster::Surface* s = doc::layerSurface(l);
        if (!s || s->format().mode != raster::ColorMode::Cmyk) return false;
        if (l.blend != BlendMode::Normal || !plainLayer(l)) return false;
        break;
      }
      case doc::ContentKind::Group: {
        const auto* g = l.group();
        if (g->artboard) return false;
        if (l.blend != BlendMode::Normal && l.blend != BlendMode::PassThrough) return false;
        // Groups are rendered inline by inkList, so they must be fully opaque and unmasked; their
        // raster children may still have opacity and masks.
        if (l.opacity * l.fill_opacity != 1.f || (l.mask && l.mask->enabled) || !plainLayer(l)) return false;
        if (!listQualifies(g->children, depth + 1)) return false;
        break;
      }
      case doc::ContentKind::Adjustment:
        if (!inkAdjustable(std::get<doc::AdjustmentContent>(l.content))) return false;
        if (l.blend != BlendMode::Normal && l.blend != BlendMode::PassThrough) return false;
        if (!plainLayer(l)) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

struct InkCtx {
  // Band being rendered and its pixel count; acc buffers hold n × kInk floats in row order.
  const Document& d;
  Rect r;
  std::size_t n;
};

// Lays one raster layer's inks over the accumulated ones:
//   a = opacity × fill × pixel alpha × coverage
//   inks = (a·new + (1 − a)·α·old) / (a + (1 − a)·α),  α' = a + (1 − a)·α  (a ≥ 1 replaces)
void layInks(const InkCtx& c, const Layer& l, float* acc) {
  const raster::Surface& s = *doc::layerSurface(l);
  const std::vector<float> v = s.readRegion(c.r);
  const bool alpha = s.format().alpha;
  // Surface samples are four inks, plus alpha when the format has one.
  const std::size_t stride = alpha ? 5 : 4;
  std::vector<float> cov;
  if (l.mask && l.mask->enabled) {
    cov.resize(c.n);
    // If coverage cannot be computed the mask is treated as full coverage.
    if (!layerCoverage(c.d, l, c.r, cov.data())) cov.clear();
  }
  const float k = l.opacity * l.fill_opacity;
  for (std::size_t i = 0; i < c.n; ++i) {
    const float* src = v.data() + i * stride;
    float a = k * (alpha ? src[4] : 1.f) * (cov.empty() ? 1.f : cov[i]);
    if (a <= 0.f) continue;
    float* o = acc + i * kInk;
    // A fully opaque pixel replaces the inks and sets alpha to 1.
    if (a >= 1.f) {
      std::copy(src, src + 4, o);
      o[4] = 1.f;
      continue;
    }
    const float wOld = (1.f - a) * o[4];
    const float ao = a + wOld;
    // ao ≥ a > 0, so the division is defined; with a = 0.5 over alpha 1 the inks average, over
    // alpha 0 they take the new value and alpha becomes 0.5.
    for (int ch = 0; ch < 4; ++ch) o[ch] = (a * src[ch] + wOld * o[ch]) / ao;
    o[4] = ao;
  }
}

void adjustInks(const InkCtx& c, const Layer& l, float* acc) {
  const auto& adj = std::get<doc::AdjustmentContent>(l.content);
  // Works on a copy so the unadjusted inks remain for mixing by opacity and coverage below.
  std::vector<float> out(acc, acc + c.n * kInk);
  if (adj.kind == "invert") {
    for (std::size_t i = 0; i < c.n; ++i)
      for (int ch = 0; ch < 4; ++ch) out[i * kInk + ch] = 1.f - out[i * kInk + ch];
  } else if (!inkHookSlot()(adj, out.data(), c.n, AdjustContext{c.d.mode, c.d.depth, true})) {
    return;
  }
  std::vector<float> cov;
  if (l.mask && l.mask->enabled) {
    cov.resize(c.n);
    if (!layerCoverage(c.d, l, c.r, cov.data())) cov.clear();
  }
  const float k = l.opacity * l.fill_opacity;
  for (std::size_t i = 0; i < c.n; ++i) {
    const float a = k * (cov.empty() ? 1.f : cov[i]);
    if (a <= 0.f) continue;
    // Only the four inks move toward the adjusted values; alpha is kept.
    for (int ch = 0; ch < 4; ++ch) acc[i * kInk + ch] += a * (out[i * kInk + ch] - acc[i * kInk + ch]);
  }
}

void inkList(const InkCtx& c, const LayerList& list, float* acc) {
  // Layers are applied in list order, each onto the result of those before it.
  for (const Layer& l : list) {
    if (!l.visible) continue;
    switch (l.kind()) {
      case doc::ContentKind::Raster:
        layInks(c, l, acc);
        break;
      case doc::ContentKind::Group:
        // Opacity 1, no mask, Normal children: isolated and pass-through give the same inks.
        inkList(c, l.group()->children, acc);
        break;
      case doc::ContentKind::Adjustment:
        adjustInks(c, l, acc);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void setInkAdjustHook(InkAdjustFn fn) { inkHookSlot() = std::move(fn); }
const InkAdjustFn& inkAdjustHook() { return inkHookSlot(); }

bool qualifiesForNativeCmyk(const Document& d) {
  return d.mode == raster::ColorMode::Cmyk && listQualifies(d.layers, 1);
}

std::optional<raster::Surface> renderNativeCmyk(const Document& d, const Rect& r, bool flatten) {
  // nullopt tells the caller to use another route; renderCmyk relies on this.
  if (!qualifiesForNativeCmyk(d)) return std::nullopt;
  const raster::PixelFormat fmt{raster::ColorMode::Cmyk, d.depth, !flatten};
  raster::Surface out(fmt);
  // An empty or oversized region yields an empty surface, not nullopt.
  if (r.empty() || r.area() > kMaxInkPixels) return out;
  const std::int64_t w = r.width();
  // Bands of whole rows, a multiple of 256 rows holding about 8 Mpx.
  const std::int64_t rows = raster::kTileSize *
      std::max<std::int64_t>(1, ((8388608 / w) + raster::kTileSize - 1) / raster::kTileSize);
  const std::int64_t bands = (r.height() + rows - 1) / rows;
  std::vector<std::vector<float>> results(static_cast<std::size_t>(bands));
  parallelFor(static_cast<std::size_t>(bands), [&](std::size_t k) {
    const std::int32_t y0 = r.y0 + static_cast<std::int32_t>(std::int64_t(k) * rows);
    const Rect band{r.x0, y0, r.x1, static_cast<std::int32_t>(std::min<std::int64_t>(y0 + rows, r.y1))};
    InkCtx c{d, band, static_cast<std::size_t>(band.area())};
    std::vector<float> acc(c.n * kInk, 0.f);
    inkList(c, d.layers, acc.data());
    // Each band fills only its own slot, so the parallel tasks share no writable state.
    std::vector<float>& res = results[k];
    res.resize(c.n * static_cast<std::size_t>(fmt.channels()));
    for (std::size_t i = 0; i < c.n; ++i) {
      const float* p = acc.data() + i * kInk;
      float* o = res.data() + i * static_cast<std::size_t>(fmt.channels());
      if (flatten) {
        // Flattening scales inks by alpha, so transparent areas become no ink, and drops the alpha
        // channel.
        for (int ch = 0; ch < 4; ++ch) o[ch] = p[ch] * p[4];
      } else {
        std::copy(p, p + kInk, o);
      }
    }
  });
  // Band bounds are recomputed exactly as in the parallel loop so each result goes to the rows it
  // was rendered for.
  for (std::int64_t k = 0; k < bands; ++k) {
    const std::int32_t y0 = r.y0 + static_cast<std::int32_t>(k * rows);
    const Rect band{r.x0, y0, r.x1, static_cast<std::int32_t>(std::min<std::int64_t>(y0 + rows, r.y1))};
    (void)out.writeRegion(band, results[static_cast<std::size_t>(k)]);
  }
  return out;
}

raster::Surface renderCmyk(const Document& d, const Rect& r, bool flatten) {
  if (auto native = renderNativeCmyk(d, r, flatten)) return std::move(*native);
  const raster::PixelFormat fmt{raster::ColorMode::Cmyk, d.depth, !flatten};
  raster::Surface out(fmt);
  const CompositeBuffer b = renderRegion(d, r);
  // An empty composite gives an empty surface.
  if (b.rgba.empty()) return out;
  const std::size_t n = b.width() * b.height();
  const std::size_t ch = static_cast<std::size_t>(fmt.channels());
  std::vector<float> samples(n * ch);
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = b.rgba.data() + i * 4;
    float rgb[3] = {p[0], p[1], p[2]};
    if (flatten)  // onto white paper
      for (float& v : rgb) v = v * p[3] + (1.f - p[3]);
    // Flattened output is opaque; otherwise the composite's alpha is kept.
    raster::fromRgb(fmt, rgb, flatten ? 1.f : p[3], samples.data() + i * ch);
  }
  (void)out.writeRegion(r, samples);
  return out;
}

}  // namespace tintwerk::compose

/*
 * Composites a document's layer tree into float RGBA buffers over a rectangle. renderPieces splits
 * the rectangle into tile-sized pieces that compositePiece fills in parallel. For each piece,
 * listComposite pairs every base layer with the clipped layers after it, and runComposite handles
 * knockout, unclipped blending, excluded channels and blend-if. layerComposite then chooses
 * between adjustments, effects, pass-through groups, artboards and the layer's own pixels. One
 * adjust::Cache and one BoundsCache are shared by all pieces of a render, while per-thread Scratch
 * buffers hold the temporaries. Reduced renders composite a decimated proxy document or the full
 * region, then area-average it to the output size.
 */
#include "tintwerk/compose/compositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "tintwerk/base/parallel.hpp"
#include "tintwerk/color/blend.hpp"
#include "tintwerk/color/blend_gamma.hpp"
#include "tintwerk/color/blend_span.hpp"
#include "tintwerk/color/composite.hpp"
#include "tintwerk/color/dissolve.hpp"
#include "tintwerk/compose/adjust/apply.hpp"
#include "tintwerk/compose/adjust_hook.hpp"
#include "tintwerk/compose/effects/effects.hpp"
#include "tintwerk/compose/fill.hpp"
#include "tintwerk/compose/native.hpp"
#include "tintwerk/compose/path_coverage.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/raster/convert.hpp"
#include "coverage.hpp"

namespace tintwerk::compose {

namespace {

using color::BlendMode;
using doc::LayerList;

// The function-local static starts as adjust::compositorAdjust; setAdjustHook replaces it for
// later composites, and callers test it before each call, so an empty function skips every
// adjustment.
AdjustFn& hookSlot() {
  static AdjustFn fn = adjust::compositorAdjust;
  return fn;
}

// Piece buffers are 1 MiB; reusing them per thread keeps allocation out of the hot path.
class Scratch {
 public:
  // A buffer is taken from this thread's free list when one exists; resize keeps old values in
  // reused elements, so callers must write every element they read.
  explicit Scratch(std::size_t floats) {
    auto& pool = freeList();
    if (!pool.empty()) {
      buf_ = std::move(pool.back());
      pool.pop_back();
    }
    buf_.resize(floats);
  }
  // The buffer goes back to the free list of the thread that destroys it; copying is deleted so
  // each buffer is returned only once.
  ~Scratch() { freeList().push_back(std::move(buf_)); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  float* data() { return buf_.data(); }
  std::vector<float>& vec() { return buf_; }

 private:
  static std::vector<std::vector<float>>& freeList() {
    thread_local std::vector<std::vector<float>> pool;
    return pool;
  }
  std::vector<float> buf_;
};

// Pixel bounds of layers with effects, found once per composite (aligned gradients and linked
// patterns of effects span them).
class BoundsCache {
 public:
  // The lookup and the store each hold the lock, but compute runs outside it, so a slow bounds
  // scan does not block other pieces; two pieces missing together both compute, and the later
  // store wins.
  template <class F>
  Rect get(const Layer* l, F&& compute) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (auto it = map_.find(l); it != map_.end()) return it->second;
    }
    const Rect r = compute();
    std::lock_guard<std::mutex> lock(m_);
    map_[l] = r;
    return r;
  }

 private:
  std::mutex m_;
  std::map<const Layer*, Rect> map_;
};

struct Ctx {
  const Document& d;
  Rect r;
  // Pixel count of r; every buffer in this context holds n pixels, or n × 4 floats.
  std::size_t n;
  // True for Lab documents outside native renders; it is passed to blending.
  bool lab;
  // Upper bound handed to blends and to the knockout alpha clamp: kUnboundedLimit for float
  // documents and kBoundedLimit otherwise.
  float limit;
  int quantK;  // 255, 32768, or 0 for float documents
  // Filled on first use by documentBackdrop and valid only for this context's rectangle.
  std::optional<std::vector<float>> docBackdrop;
  // Native Lab render: pixels are the document's own normalised L, a, b channel values, which
  // mix linearly, instead of display RGB.
  bool native = false;
  adjust::Cache* cache = nullptr;  // prepared adjustments of this composite
  BoundsCache* bounds = nullptr;   // pixel bounds of layers with effects
};

// Passes the piece origin and width so adjustments can turn a pixel index back into document
// coordinates.
AdjustContext adjustContext(const Ctx& c) {
  return AdjustContext{c.d.mode, c.d.depth, c.native, c.cache, c.r.x0, c.r.y0, static_cast<std::size_t>(c.r.width()),
                       adjust::linearisingGamma(c.d)};
}

// Display RGBA → the native render's Lab channel values, in place.
void toNative(const Ctx& c, float* px, std::size_t n) {
  // Outside native renders this does nothing, so callers use it unconditionally after producing
  // display RGB.
  if (!c.native) return;
  const raster::PixelFormat lab{raster::ColorMode::Lab, raster::SampleType::F32, true};
  for (std::size_t i = 0; i < n; ++i) {
    float* p = px + i * 4;
    const float rgb[3] = {p[0], p[1], p[2]};
    raster::fromRgb(lab, rgb, p[3], p);
  }
}

bool isTextLayer(const Layer& l) { return l.kind() == doc::ContentKind::Text; }

color::BlendParams paramsFor(const Ctx& c, const Layer& l, bool asNormal = false) {
  color::BlendParams p;
  // Pass-through is not a pixel blend, so it and any asNormal request blend as Normal; text layers
  // get kTextBlendGamma instead of 1.
  p.mode = (asNormal || l.blend == BlendMode::PassThrough) ? BlendMode::Normal : l.blend;
  p.opacity = l.opacity;
  p.fill = l.fill_opacity;
  p.gamma = isTextLayer(l) ? color::kTextBlendGamma : 1.f;
  p.limit = c.limit;
  p.lab = c.lab;
  return p;
}

// Whether a surface has anything to show inside r.
bool surfaceTouches(const raster::Surface& s, const Rect& r) {
  const int cc = s.format().colorChannels();
  // A surface without alpha, or whose default sample beyond its tiles has alpha above zero, covers
  // the whole plane; otherwise only its tiles can show.
  if (!s.format().alpha || s.defaultSample(cc) > 0.f) return true;
  for (const auto& e : s.tiles())
    if (!raster::tileRect(e.first).intersect(r).empty()) return true;
  return false;
}

Rect effectsExtentOf(const Ctx& c, const Layer& l);

bool touches(const Ctx& c, const Layer& l) {
  // A cheap, conservative test: layers with drawn effects use the effects' extent, plane-filling
  // kinds always count, and only raster surfaces are checked against their tiles.
  if (l.effects.drawn() && l.kind() != doc::ContentKind::Adjustment) return !effectsExtentOf(c, l).intersect(c.r).empty();
  switch (l.kind()) {
    case doc::ContentKind::Group:
      return true;
    case doc::ContentKind::Adjustment:
    case doc::ContentKind::Fill:
      return true;
    case doc::ContentKind::Shape: {
      const auto& sh = std::get<doc::ShapeContent>(l.content);
      if (doc::fillFromJson(sh.fill) || doc::strokeFromJson(sh.stroke)) return true;
      [[fallthrough]];
    }
    default: {
      const raster::Surface* s = doc::layerSurface(l);
      return s && surfaceTouches(*s, c.r);
    }
  }
}

// Gaussian feather with standard deviation `sigma`: values over `grown` (r grown by the
// kernel reach) are blurred separably and the part inside r is written to out.
void featherInto(std::vector<float>& grownVals, const Rect& grown, float sigma, const Rect& r, float* out) {
  // The kernel reaches 3σ each side; σ = 2 gives k = 6 and 13 taps, normalised to sum to 1.
  const int k = static_cast<int>(std::ceil(3.f * sigma));
  std::vector<float> w(static_cast<std::size_t>(2 * k + 1));
  float sum = 0;
  for (int i = -k; i <= k; ++i) sum += w[static_cast<std::size_t>(i + k)] = std::exp(-float(i * i) / (2 * sigma * sigma));
  for (auto& v : w) v /= sum;
  const int gw = static_cast<int>(grown.width()), gh = static_cast<int>(grown.height());
  std::vector<float> tmp(grownVals.size());
  // The horizontal pass covers all of the grown rectangle so the vertical pass has data k rows
  // beyond r; edges repeat the border sample.
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      float acc = 0;
      for (int i = -k; i <= k; ++i) acc += w[static_cast<std::size_t>(i + k)] * grownVals[std::size_t(y) * gw + std::clamp(x + i, 0, gw - 1)];
      tmp[std::size_t(y) * gw + x] = acc;
    }
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      // This indexing assumes grown is r grown by this same sigma, as grownBy builds it, so gx
      // always lies inside.
      const int gx = x - grown.x0, gy = y - grown.y0;
      float acc = 0;
      for (int i = -k; i <= k; ++i) acc += w[static_cast<std::size_t>(i + k)] * tmp[std::size_t(std::clamp(gy + i, 0, gh - 1)) * gw + gx];
      out[std::size_t(y - r.y0) * r.width() + (x - r.x0)] = acc;
    }
}

Rect grownBy(const Rect& r, float sigma) {
  const int k = static_cast<int>(std::ceil(3.f * sigma));
  return {r.x0 - k, r.y0 - k, r.x1 + k, r.y1 + k};
}

// Layer coverage (vector mask × layer mask); false when the layer has none (coverage 1).
// `layerMask` and `vectorMask` choose which of the two take part.
bool coverage(const Ctx& c, const Layer& l, float* out, bool layerMask = true, bool vectorMask = true) {
  const bool hasMask = layerMask && l.mask && l.mask->enabled;
  const bool hasVector = vectorMask && l.vector_mask && l.vector_mask->enabled;
  if (!hasMask && !hasVector) return false;
  // Each enabled mask multiplies into a coverage that starts at 1, so the two combine as a
  // product.
  std::fill(out, out + c.n, 1.f);
  if (hasMask) {
    const auto& m = *l.mask;
    std::vector<float> v;
    if (m.feather >= 0.1f) {
      const Rect g = grownBy(c.r, m.feather);
      std::vector<float> vals = m.surface.readRegion(g);
      if (m.surface.format().channels() > 1)
        for (std::size_t i = 0; i < static_cast<std::size_t>(g.area()); ++i) vals[i] = vals[i * m.surface.format().channels()];
      vals.resize(static_cast<std::size_t>(g.area()));
      v.resize(c.n);
      featherInto(vals, g, m.feather, c.r, v.data());
    } else {
      v = m.surface.readRegion(c.r);
      const int ch = m.surface.format().channels();
      for (std::size_t i = 0; i < c.n; ++i) v[i] = v[i * ch];
    }
    // Density scales the mask's effect: density 0.5 over a mask value of 0 leaves coverage 0.5,
    // and density 0 ignores the mask.
    for (std::size_t i = 0; i < c.n; ++i) out[i] *= 1.f - m.density * (1.f - v[i]);
  }
  if (hasVector) {
    const auto& vm = *l.vector_mask;
    std::vector<float> v(c.n);
    if (vm.feather >= 0.1f) {
      const Rect g = grownBy(c.r, vm.feather);
      std::vector<float> vals(static_cast<std::size_t>(g.area()));
      pathCoverage(vm.path, g, vals.data());
      featherInto(vals, g, vm.feather, c.r, v.data());
    } else {
      pathCoverage(vm.path, c.r, v.data());
    }
    for (std::size_t i = 0; i < c.n; ++i) out[i] *= 1.f - vm.density * (1.f - v[i]);
  }
  return true;
}

void listComposite(Ctx& c, const LayerList& list, float* buf, bool nested);

// A shape layer drawn from its description: the fill inside the path, the stroke along its
// outline. Where the two meet, a pixel is split by area: the part only the fill covers, and
// the stroke's part with the fill under it where the fill reaches:
//   fillOnly = union − stroke,  under = clamp(fill − fillOnly, 0, stroke)
//   alpha    = fillOnly·fa + stroke·sa + (1 − sa)·under·fa   (fa, sa: paint alpha × opacity)
// False when the layer has neither (it then shows its cached rendering).
// A gradient aligned with its layer spans the shape's bounds (its knots and handles).
void alignGradientToPath(doc::FillContent& f, const doc::Path& path) {
  // Nothing happens for non-gradients, for a gradient that already has a box, or when
  // alignWithLayer is explicitly false; a missing flag counts as aligned.
  if (f.kind != doc::FillKind::Gradient || !f.gradient.is_object() || f.gradient.contains("box")) return;
  if (const auto it = f.gradient.find("alignWithLayer"); it != f.gradient.end() && it->is_boolean() && !it->get<bool>())
    return;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& sp : path.subpaths)
    for (const auto& k : sp.knots)
      for (const doc::Point& p : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      }
  // The box includes both control points of every knot and is set only when it has positive width
  // and height.
  if (x1 > x0 && y1 > y0) f.gradient["box"] = {x0, y0, x1, y1};
}

bool renderShape(Ctx& c, const doc::ShapeContent& sh, float* out) {
  auto fill = doc::fillFromJson(sh.fill);
  auto stroke = doc::strokeFromJson(sh.stroke);
  if (!fill && !stroke) return false;
  if (fill) alignGradientToPath(*fill, sh.path);
  if (stroke) alignGradientToPath(stroke->paint, sh.path);
  std::fill(out, out + c.n * 4, 0.f);
  // Without a fill, fill coverage is zero, so fillOnly and under are zero and only the stroke
  // shows.
  Scratch fcov(c.n);
  if (fill) {
    renderFill(c.d, *fill, c.r, out);
    pathCoverage(sh.path, c.r, fcov.data());
  } else {
    std::fill(fcov.data(), fcov.data() + c.n, 0.f);
  }
  if (!stroke) {
    // A fill alone takes the path's coverage straight into its alpha.
    for (std::size_t i = 0; i < c.n; ++i) out[i * 4 + 3] *= fcov.data()[i];
  } else {
    Scratch paint(c.n * 4), scov(c.n), ucov(c.n);
    renderFill(c.d, stroke->paint, c.r, paint.data());
    // ucov receives the union coverage only when there is a fill; with s = 0.5, f = 1 and union 1,
    // fillOnly = 0.5, under = 0.5, and with opaque paints wf = ws = 0.5 and alpha 1.
    strokeCoverage(sh.path, *stroke, c.r, scov.data(), fill ? ucov.data() : nullptr);
    for (std::size_t i = 0; i < c.n; ++i) {
      const float s = scov.data()[i], f = fcov.data()[i];
      const float fillOnly = fill ? std::max(0.f, ucov.data()[i] - s) : 0.f;
      const float under = std::clamp(f - fillOnly, 0.f, s);
      float* d = out + i * 4;
      const float* sp = paint.data() + i * 4;
      const float fa = fill ? d[3] : 0.f, sa = stroke->opacity * sp[3];
      const float wf = fillOnly * fa + (1.f - sa) * under * fa, ws = s * sa;
      const float a = wf + ws;
      // Pixels with no weight become transparent black, which keeps the colour division below
      // defined.
      if (a <= 0.f) {
        d[0] = d[1] = d[2] = d[3] = 0.f;
        continue;
      }
      for (int ch = 0; ch < 3; ++ch) d[ch] = (wf * d[ch] + ws * sp[ch]) / a;
      d[3] = a;
    }
  }
  // Fill and stroke mix in display RGB; the native conversion comes after.
  toNative(c, out, c.n);
  return true;
}

// A Lab surface's own channel values over r as L, a, b, alpha.
void readNativeLab(const raster::Surface& s, const Rect& r, float* out) {
  // Assumes three colour channels, plus alpha when the format has it; a surface without alpha
  // reads as opaque.
  const std::size_t n = static_cast<std::size_t>(r.area());
  const std::vector<float> v = s.readRegion(r);
  const bool alpha = s.format().alpha;
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = v.data() + i * (alpha ? 4 : 3);
    float* o = out + i * 4;
    o[0] = p[0];
    o[1] = p[1];
    o[2] = p[2];
    o[3] = alpha ? p[3] : 1.f;
  }
}

// The layer's own pixels over r (RGBA, coverage applied to alpha); false when it draws nothing.
bool ownPixels(Ctx& c, const Layer& l, float* out, float* cov, bool& hasCov, bool layerMask = true,
               bool vectorMask = true) {
  // Coverage is worked out first and multiplied into alpha after the content is produced, for
  // every kind that draws.
  hasCov = coverage(c, l, cov, layerMask, vectorMask);
  switch (l.kind()) {
    case doc::ContentKind::Group: {
      std::fill(out, out + c.n * 4, 0.f);
      // A group's children are composited into a transparent buffer here, isolated from the
      // backdrop.
      listComposite(c, l.group()->children, out, true);
      break;
    }
    case doc::ContentKind::Fill:
      renderFill(c.d, std::get<doc::FillContent>(l.content), c.r, out);
      toNative(c, out, c.n);
      break;
    case doc::ContentKind::Adjustment:
      return false;
    case doc::ContentKind::Shape:
      // A shape with neither fill nor stroke falls through to its cached surface.
      if (renderShape(c, std::get<doc::ShapeContent>(l.content), out)) break;
      [[fallthrough]];
    default: {
      const raster::Surface* s = doc::layerSurface(l);
      if (!s || !surfaceTouches(*s, c.r)) return false;
      // Native renders read a Lab surface's own channels directly; everything else is read as
      // display RGBA and then converted.
      if (c.native && s->format().mode == raster::ColorMode::Lab) {
        readNativeLab(*s, c.r, out);
      } else {
        s->readRegionRgba(c.r, out);
        toNative(c, out, c.n);
      }
      break;
    }
  }
  if (hasCov)
    for (std::size_t i = 0; i < c.n; ++i) out[i * 4 + 3] *= cov[i];
  return true;
}

void blendRows(const Ctx& c, const color::BlendParams& p, float* dst, const float* src,
               const float* cov = nullptr, bool alphaAsFill = false) {
  // Blending goes row by row so each span knows its absolute x and y and gets the matching slice
  // of coverage.
  const std::size_t w = static_cast<std::size_t>(c.r.width());
  for (std::int32_t y = c.r.y0; y < c.r.y1; ++y) {
    const std::size_t off = static_cast<std::size_t>(y - c.r.y0) * w;
    color::SpanOptions o;
    o.x = c.r.x0;
    o.y = y;
    o.coverage = cov ? cov + off : nullptr;
    o.alphaAsFill = alphaAsFill;
    color::blendSpan(p, dst + off * 4, src + off * 4, w, o);
  }
}

// Clipped layers are composited onto the base's pixels, keeping the base's alpha.
void effectsComposite(Ctx& c, const Layer& l, const std::vector<const Layer*>& clips, float* buf,
                      float opacity = -1.f);

void applyClips(Ctx& c, const std::vector<const Layer*>& clips, float* content) {
  if (clips.empty()) return;
  // The base's alpha is saved before any clipped layer draws and put back at the end, so clipped
  // layers change colour only within the base's shape.
  Scratch alpha(c.n);
  for (std::size_t i = 0; i < c.n; ++i) alpha.data()[i] = content[i * 4 + 3];
  Scratch px(c.n * 4), cov(c.n);
  for (const Layer* cl : clips) {
    if (!cl->visible || !touches(c, *cl)) continue;
    if (cl->kind() == doc::ContentKind::Adjustment) {
      // An adjustment clipped to a base adjusts the base's pixels.
      Scratch adj(c.n * 4);
      // A clipped adjustment works on a copy, then moves the base's colour toward it by opacity ×
      // fill × coverage; k = 0.5 goes halfway.
      std::copy(content, content + c.n * 4, adj.data());
      if (const auto& fn = hookSlot())
        fn(std::get<doc::AdjustmentContent>(cl->content), adj.data(), c.n,
           adjustContext(c));
      // This coverage comes from the clipped adjustment's own masks.
      bool hasCov = coverage(c, *cl, cov.data());
      const float k = cl->opacity * cl->fill_opacity;
      for (std::size_t i = 0; i < c.n; ++i) {
        const float a = k * (hasCov ? cov.data()[i] : 1.f);
        for (int ch = 0; ch < 3; ++ch)
          content[i * 4 + ch] += a * (adj.data()[i * 4 + ch] - content[i * 4 + ch]);
      }
      continue;
    }
    if (cl->effects.drawn()) {
      // Its effects are clipped to the base too: the base's alpha is put back below.
      effectsComposite(c, *cl, {}, content);
      continue;
    }
    bool hasCov = false;
    if (!ownPixels(c, *cl, px.data(), cov.data(), hasCov)) continue;
    blendRows(c, paramsFor(c, *cl), content, px.data());
  }
  for (std::size_t i = 0; i < c.n; ++i) content[i * 4 + 3] = alpha.data()[i];
}

void adjustmentComposite(Ctx& c, const Layer& l, const std::vector<const Layer*>& clips, float* buf) {
  Scratch cov(c.n);
  const bool hasCov = coverage(c, l, cov.data());
  const bool fillSensitive = color::isFillSensitive(l.blend);
  // Fill-sensitive modes take fill opacity inside the blend, so only opacity scales the mix here;
  // any other mode scales by both.
  const float k = fillSensitive ? l.opacity : l.opacity * l.fill_opacity;
  if (k <= 0.f) return;
  Scratch adj(c.n * 4);
  std::copy(buf, buf + c.n * 4, adj.data());
  if (const auto& fn = hookSlot())
    fn(std::get<doc::AdjustmentContent>(l.content), adj.data(), c.n, adjustContext(c));
  // Clipped layers draw on the adjusted copy, so they end up inside what the adjustment
  // contributes.
  applyClips(c, clips, adj.data());
  const BlendMode mode = l.blend == BlendMode::PassThrough ? BlendMode::Normal : l.blend;
  const std::size_t w = static_cast<std::size_t>(c.r.width());
  for (std::size_t i = 0; i < c.n; ++i) {
    const float a = k * (hasCov ? cov.data()[i] : 1.f);
    if (a <= 0.f) continue;
    float* px = buf + i * 4;
    const float* ad = adj.data() + i * 4;
    if (mode == BlendMode::Dissolve) {
      const auto x = c.r.x0 + static_cast<std::int32_t>(i % w);
      const auto y = c.r.y0 + static_cast<std::int32_t>(i / w);
      // Dissolve shows each pixel either fully adjusted or not, decided at its absolute position
      // by the mix weight, with fill included for fill-sensitive modes.
      if (color::dissolveShows(x, y, a * (fillSensitive ? l.fill_opacity : 1.f)))
        for (int ch = 0; ch < 3; ++ch) px[ch] = ad[ch];
      continue;
    }
    color::Rgb b{px[0], px[1], px[2]};
    color::Rgb s{ad[0], ad[1], ad[2]};
    color::Rgb m = mode == BlendMode::Normal ? s
                   : fillSensitive ? color::blendColorWithFill(mode, b, s, l.fill_opacity, c.limit)
                                   : color::blendColor(mode, b, s, c.limit);
    // Only colour is mixed; the buffer's alpha is never changed by an adjustment layer.
    px[0] = (1 - a) * px[0] + a * m.r;
    px[1] = (1 - a) * px[1] + a * m.g;
    px[2] = (1 - a) * px[2] + a * m.b;
  }
}

// Adjustment layers inside a pass-through group act on everything below them, the layers
// under the group included (files written by other editors flatten that way), so they do
// not force isolation.
bool passThroughDirect(const Layer& g) {
  // Only a pass-through group with full fill, no enabled effects and no blend-if qualifies.
  if (g.blend != BlendMode::PassThrough || g.fill_opacity < 1.f) return false;
  if (!g.effects.empty() && g.effects.enabled) return false;
  return g.blend_if.empty();
}

// Renders an artboard's children inside its rectangle onto its background.
void artboardPixels(Ctx& c, const Layer& g, float* out) {
  const doc::Artboard& ab = *g.group()->artboard;
  // Pixels outside the artboard's rectangle stay transparent.
  std::fill(out, out + c.n * 4, 0.f);
  const Rect inside = ab.rect.intersect(c.r);
  if (inside.empty()) return;
  float bg[4] = {0, 0, 0, 0};
  // The background is transparent unless it is White, Black or Custom, each of which is opaque.
  if (ab.background == doc::ArtboardBackground::White) bg[0] = bg[1] = bg[2] = bg[3] = 1;
  if (ab.background == doc::ArtboardBackground::Black) bg[3] = 1;
  if (ab.background == doc::ArtboardBackground::Custom) {
    bg[0] = ab.custom.r;
    bg[1] = ab.custom.g;
    bg[2] = ab.custom.b;
    bg[3] = 1;
  }
  toNative(c, bg, 1);
  Scratch tmp(c.n * 4);
  for (std::size_t i = 0; i < c.n; ++i) std::copy(bg, bg + 4, tmp.data() + i * 4);
  // Children composite over a buffer filled with the background across the whole piece; only the
  // part inside the artboard is copied out, row by row.
  listComposite(c, g.group()->children, tmp.data(), true);
  const std::size_t w = static_cast<std::size_t>(c.r.width());
  for (std::int32_t y = inside.y0; y < inside.y1; ++y) {
    const std::size_t off = (static_cast<std::size_t>(y - c.r.y0) * w + (inside.x0 - c.r.x0)) * 4;
    std::copy(tmp.data() + off, tmp.data() + off + static_cast<std::size_t>(inside.width()) * 4, out + off);
  }
}

// --- layer effects --------------------------------------------------------------------------

// Whether the layer's shape is its surface's own pixels (transparent beyond its tiles) rather
// than content that fills the plane; the latter ends at the canvas for effects.
bool shapeIsSurface(const Layer& l) {
  // Groups, fill layers and shapes with a fill or stroke fill the plane; any other layer counts as
  // its surface only when that surface has alpha and is transparent beyond its tiles.
  if (l.isGroup() || l.kind() == doc::ContentKind::Fill) return false;
  if (const auto* sh = std::get_if<doc::ShapeContent>(&l.content))
    if (doc::fillFromJson(sh->fill) || doc::strokeFromJson(sh->stroke)) return false;
  const raster::Surface* s = doc::layerSurface(l);
  return s && s->format().alpha && s->defaultSample(s->format().colorChannels()) <= 0.f;
}

// Where a shape layer's outline and stroke can paint beyond the canvas (files keep those
// pixels, and effects measure from the outline there): the outline's box grown by the stroke's
// reach, within a bounded margin around the canvas. Empty when it adds nothing to the canvas:
// an inverted outline, or one starting from the whole plane, ends at the canvas like a fill.
Rect shapeOutlineBeyondCanvas(const Ctx& c, const doc::ShapeContent& sh) {
  const doc::Path& path = sh.path;
  // An empty outline, or one whose first operation subtracts or intersects, gets nothing beyond
  // the canvas.
  if (path.inverted || path.subpaths.empty()) return {};
  const doc::PathOp first = path.subpaths.front().op;
  if (first == doc::PathOp::Subtract || first == doc::PathOp::Intersect) return {};
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const auto& sp : path.subpaths)
    for (const auto& k : sp.knots)
      for (const doc::Point& p : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        // Any non-finite point gives up the outline box.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      }
  if (!(x1 >= x0 && y1 >= y0)) return {};
  double reach = 1;
  if (auto st = doc::strokeFromJson(sh.stroke); st && std::isfinite(st->width) && st->width > 0) {
    // Miter joins reach farthest: half the miter limit times the width beyond the outline.
    const double miter = st->join == doc::StrokeJoin::Miter ? std::max(1.0, st->miter_limit) : 1.0;
    // With width 10 and a miter limit of 4, reach is 1 + 10 × 0.5 × 4 = 21 for a centred stroke
    // and 41 for an outside stroke.
    reach += st->width * (st->align == doc::StrokeAlign::Outside ? 1.0 : 0.5) * miter;
  }
  // kMargin is 65536 pixels, so the box never reaches more than that far outside the canvas on any
  // side.
  constexpr double kMargin = 1 << 16;
  const Rect canvas = c.d.canvas();
  auto at = [&](double v, double lo, double hi) {
    return static_cast<std::int32_t>(std::clamp(v, lo - kMargin, hi + kMargin));
  };
  const Rect box{at(std::floor(x0 - reach), canvas.x0, canvas.x1), at(std::floor(y0 - reach), canvas.y0, canvas.y1),
                 at(std::ceil(x1 + reach), canvas.x0, canvas.x1), at(std::ceil(y1 + reach), canvas.y0, canvas.y1)};
  return box.empty() ? Rect{} : box;
}

// Where the layer's plane-filling content ends for effects: the canvas, and for a shape also
// its outline beyond the canvas.
Rect planeEndOf(const Ctx& c, const Layer& l) {
  if (const auto* sh = std::get_if<doc::ShapeContent>(&l.content))
    if (doc::fillFromJson(sh->fill) || doc::strokeFromJson(sh->stroke))
      return c.d.canvas().unite(shapeOutlineBeyondCanvas(c, *sh));
  return c.d.canvas();
}

// Where the layer can have pixels.
Rect shapeBoundsOf(const Ctx& c, const Layer& l) {
  // A non-artboard group unites its visible children's bounds, or their effects' extents when
  // drawn, and clips the union to the canvas; an artboard falls through to the canvas.
  if (shapeIsSurface(l)) return doc::layerSurface(l)->tileBounds();
  if (const auto* g = l.group(); g && !g->artboard) {
    Rect u;
    for (const auto& ch : g->children)
      if (ch.visible) u = u.unite(ch.effects.drawn() ? effectsExtentOf(c, ch) : shapeBoundsOf(c, ch));
    return u.intersect(c.d.canvas());
  }
  return planeEndOf(c, l);
}

Rect effectsExtentOf(const Ctx& c, const Layer& l) {
  // Effects extents and shape bounds call each other through groups, so nesting depth sets the
  // recursion depth.
  return effects::effectsExtent(c.d, l, shapeBoundsOf(c, l));
}

// The smallest rectangle holding the layer's visible pixels.
Rect tightBounds(const Ctx& c, const Layer& l) {
  // Plane-filling layers use their shape bounds; surface layers are scanned for pixels with alpha
  // above zero, tile by tile.
  if (!shapeIsSurface(l)) return shapeBoundsOf(c, l);
  const raster::Surface& s = *doc::layerSurface(l);
  const int ch = s.format().channels(), ai = s.format().colorChannels();
  Rect out;
  for (const auto& e : s.tiles()) {
    const Rect tr = raster::tileRect(e.first);
    const std::vector<float> v = s.readRegion(tr);
    // The box starts inverted so x1 > x0 only once some pixel in the tile has alpha.
    std::int32_t x0 = tr.x1, y0 = tr.y1, x1 = tr.x0, y1 = tr.y0;
    for (std::int32_t y = tr.y0; y < tr.y1; ++y)
      for (std::int32_t x = tr.x0; x < tr.x1; ++x)
        if (v[(std::size_t(y - tr.y0) * raster::kTileSize + std::size_t(x - tr.x0)) * std::size_t(ch) + std::size_t(ai)] > 0.f) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    if (x1 > x0) out = out.unite(Rect{x0, y0, x1, y1});
  }
  return out;
}

// A context for the same composite over another rectangle.
Ctx subContext(const Ctx& c, const Rect& r) {
  // The sub-context keeps the document settings and shared caches, but the backdrop starts empty
  // because it belongs to the new rectangle.
  Ctx s{c.d, r, static_cast<std::size_t>(r.area()), c.lab, c.limit, c.quantK, std::nullopt, c.native};
  s.cache = c.cache;
  s.bounds = c.bounds;
  return s;
}

void artboardPixels(Ctx& c, const Layer& g, float* out);

// The layer's pixels over c.r with the chosen masks' coverage; false when it has none there.
bool effectLayerPixels(Ctx& c, const Layer& l, float* out, bool layerMask, bool vectorMask) {
  Scratch cov(c.n);
  bool hasCov = false;
  // Artboards and groups always report pixels, even when fully transparent; only ownPixels can
  // return false.
  if (l.isGroup() && l.group()->artboard) {
    artboardPixels(c, l, out);
    hasCov = coverage(c, l, cov.data(), layerMask, vectorMask);
    if (hasCov)
      for (std::size_t i = 0; i < c.n; ++i) out[i * 4 + 3] *= cov.data()[i];
    return true;
  }
  if (l.isGroup()) {
    // The group's children on their own, as the group's pixels.
    std::fill(out, out + c.n * 4, 0.f);
    listComposite(c, l.group()->children, out, true);
    hasCov = coverage(c, l, cov.data(), layerMask, vectorMask);
    if (hasCov)
      for (std::size_t i = 0; i < c.n; ++i) out[i * 4 + 3] *= cov.data()[i];
    return true;
  }
  return ownPixels(c, l, out, cov.data(), hasCov, layerMask, vectorMask);
}

// A layer with effects: its pixels, shape and clipped layers handed to the effects pipeline.
// `opacity` overrides the layer's opacity when not negative.
void effectsComposite(Ctx& c, const Layer& l, const std::vector<const Layer*>& clips, float* buf,
                      float opacity) {
  // A mask that hides effects is left out of the pixels and shape given to effects and is handed
  // over separately as hideCoverage.
  const bool hideMask = l.advanced.layerMaskHidesEffects, hideVector = l.advanced.vectorMaskHidesEffects;
  Scratch px(c.n * 4);
  if (!effectLayerPixels(c, l, px.data(), !hideMask, !hideVector)) std::fill(px.data(), px.data() + c.n * 4, 0.f);
  // Plane-filling content is cut off where planeEndOf ends, both in the pixels here and in every
  // shape lookup.
  const bool canvasBound = !shapeIsSurface(l);
  const Rect canvas = canvasBound ? planeEndOf(c, l) : c.d.canvas();
  auto clipToCanvas = [&](const Rect& rr, float* alpha) {
    if (!canvasBound) return;
    std::size_t i = 0;
    for (std::int32_t y = rr.y0; y < rr.y1; ++y)
      for (std::int32_t x = rr.x0; x < rr.x1; ++x, ++i)
        if (!canvas.contains(x, y)) alpha[i] = 0.f;
  };
  if (canvasBound)
    for (std::int32_t y = c.r.y0; y < c.r.y1; ++y)
      for (std::int32_t x = c.r.x0; x < c.r.x1; ++x)
        if (!canvas.contains(x, y)) px.data()[(std::size_t(y - c.r.y0) * std::size_t(c.r.width()) + std::size_t(x - c.r.x0)) * 4 + 3] = 0.f;

  effects::LayerInput in;
  in.doc = &c.d;
  in.layer = &l;
  in.r = c.r;
  in.pixels = px.data();
  in.shape = [&](const Rect& rr, float* alpha) {
    const std::size_t n = static_cast<std::size_t>(rr.area());
    // For the piece's own rectangle the already clipped pixels are reused; any other rectangle is
    // rendered through a sub-context.
    if (rr == c.r) {
      for (std::size_t i = 0; i < n; ++i) alpha[i] = px.data()[i * 4 + 3];
      return;
    }
    Ctx sub = subContext(c, rr);
    std::vector<float> rgba(n * 4);
    if (!effectLayerPixels(sub, l, rgba.data(), !hideMask, !hideVector)) std::fill(rgba.begin(), rgba.end(), 0.f);
    for (std::size_t i = 0; i < n; ++i) alpha[i] = rgba[i * 4 + 3];
    clipToCanvas(rr, alpha);
  };
  in.bounds = [&]() {
    auto compute = [&] { return tightBounds(c, l); };
    // Tight bounds are cached by layer pointer across all pieces of one render when a cache is
    // present.
    return c.bounds ? c.bounds->get(&l, compute) : compute();
  };
  const bool asNormal = l.isGroup() && l.blend == BlendMode::PassThrough;
  in.blend = paramsFor(c, l, asNormal);
  // The knockout path passes opacity 1 here and applies the layer's opacity itself afterwards.
  if (opacity >= 0.f) in.blend.opacity = opacity;
  // Clipped layers are applied by the effects pipeline to the layer's interior.
  if (!clips.empty()) in.clips = [&](float* interior) { applyClips(c, clips, interior); };
  std::optional<Scratch> hide;
  if (hideMask || hideVector) {
    hide.emplace(c.n);
    if (coverage(c, l, hide->data(), hideMask, hideVector)) in.hideCoverage = hide->data();
  }
  effects::composite(in, buf);
}

// Composites one layer (and the clipped layers of its run) onto buf.
void layerComposite(Ctx& c, const Layer& l, const std::vector<const Layer*>& clips, float* buf) {
  // The order matters: adjustments first, then layers with effects, then direct pass-through
  // groups, then everything else.
  if (!touches(c, l)) return;
  if (l.kind() == doc::ContentKind::Adjustment) {
    adjustmentComposite(c, l, clips, buf);
    return;
  }
  if (l.effects.drawn()) {
    effectsComposite(c, l, clips, buf);
    return;
  }
  Scratch cov(c.n);
  if (l.isGroup() && !l.group()->artboard && clips.empty() && passThroughDirect(l)) {
    const bool hasCov = coverage(c, l, cov.data());
    // At full opacity with no mask, the children simply composite into buf, so adjustments inside
    // reach the layers below.
    if (l.opacity >= 1.f && !hasCov) {
      listComposite(c, l.group()->children, buf, true);
      return;
    }
    Scratch before(c.n * 4);
    std::copy(buf, buf + c.n * 4, before.data());
    listComposite(c, l.group()->children, buf, true);
    // Premultiplied mix toward the buffer as it was before the group.
    for (std::size_t i = 0; i < c.n; ++i) {
      const float k = l.opacity * (hasCov ? cov.data()[i] : 1.f);
      float* a = buf + i * 4;
      const float* b = before.data() + i * 4;
      // With opacity 0.5, a backdrop of alpha 0 and a result of alpha 1, alpha becomes 0.5 and the
      // colour is the result's.
      const float alpha = b[3] + k * (a[3] - b[3]);
      for (int ch = 0; ch < 3; ++ch)
        a[ch] = alpha > 0 ? (b[ch] * b[3] + k * (a[ch] * a[3] - b[ch] * b[3])) / alpha : 0.f;
      a[3] = alpha;
    }
    return;
  }
  Scratch px(c.n * 4);
  bool hasCov = false;
  if (l.isGroup() && !l.group()->artboard && passThroughDirect(l)) {
    // A pass-through group under clipped layers: its children still blend with the backdrop.
    // The group's pixels are that result taken apart from the backdrop again, with the
    // group's own (isolated) alpha as their shape, so the clipped layers and any adjustment
    // inside reach only where the group has pixels.
    std::fill(px.data(), px.data() + c.n * 4, 0.f);
    // The children are composited twice: isolated for the group's own alpha, and over a copy of
    // the backdrop for the pass-through result.
    listComposite(c, l.group()->children, px.data(), true);
    Scratch through(c.n * 4);
    std::copy(buf, buf + c.n * 4, through.data());
    listComposite(c, l.group()->children, through.data(), true);
    hasCov = coverage(c, l, cov.data());
    for (std::size_t i = 0; i < c.n; ++i) {
      float* o = px.data() + i * 4;
      const float* t = through.data() + i * 4;
      const float* b = buf + i * 4;
      const float a = std::clamp(o[3], 0.f, 1.f);
      if (a <= 0.f) {
        o[0] = o[1] = o[2] = o[3] = 0.f;
        continue;
      }
      // Solves through = o·a + (1 − a)·backdrop, premultiplied, for o, so blending o Normal over
      // buf with alpha a gives the pass-through result back.
      for (int ch = 0; ch < 3; ++ch) o[ch] = (t[ch] * t[3] - (1.f - a) * b[ch] * b[3]) / a;
      o[3] = hasCov ? a * cov.data()[i] : a;
    }
  } else if (l.isGroup() && l.group()->artboard) {
    artboardPixels(c, l, px.data());
    hasCov = coverage(c, l, cov.data());
    if (hasCov)
      for (std::size_t i = 0; i < c.n; ++i) px.data()[i * 4 + 3] *= cov.data()[i];
  } else if (!ownPixels(c, l, px.data(), cov.data(), hasCov)) {
    return;
  }
  applyClips(c, clips, px.data());
  const bool asNormal = l.isGroup() && l.blend == BlendMode::PassThrough;
  color::BlendParams p = paramsFor(c, l, asNormal);
  // Without transparency shapes, fill-sensitive modes treat the layer's alpha as fill and take the
  // coverage explicitly, all ones when there is no mask.
  if (!l.advanced.transparencyShapes && color::isFillSensitive(p.mode)) {
    if (!hasCov) std::fill(cov.data(), cov.data() + c.n, 1.f);
    blendRows(c, p, buf, px.data(), cov.data(), true);
    return;
  }
  blendRows(c, p, buf, px.data());
}

// --- blend-if -------------------------------------------------------------------------------

float level255(float v) {
  // The level is not rounded in general, only snapped when the value matches that integer's 16-bit
  // level.
  float x = std::clamp(v, 0.f, 1.f) * 255.f;
  const float r = std::round(x);
  // Snap when the value is exactly that integer's 16-bit level.
  if (std::lround(v * 32768.f) == std::lround(r * 32768.f / 255.f)) x = r;
  return x;
}

float ramp(float a, float b, float v) {
  // A degenerate range with b ≤ a becomes a hard step at a.
  if (b > a) return std::clamp((v - a) / (b - a), 0.f, 1.f);
  return v >= a ? 1.f : 0.f;
}

float rangeWeight(const doc::BlendRange& br, float v) {
  // The weight rises from black_low to black_high and falls, mirrored, from white_low to
  // white_high; with black 50..100, v = 75 gives 0.5.
  return ramp(br.black_low, br.black_high, v) *
         ramp(255.f - br.white_high, 255.f - br.white_low, 255.f - v);
}

void channelLevels(const float* px, bool rgb, float out[4]) {
  const float R = level255(px[0]), G = level255(px[1]), B = level255(px[2]);
  if (!rgb) {
    out[0] = R;
    return;
  }
  // Integer levels give an integer grey, rounded by the +49 offset: pure red 255 gives floor(7699
  // / 100) = 76; other levels give the exact mean.
  if (R == std::floor(R) && G == std::floor(G) && B == std::floor(B))
    out[0] = std::floor((30 * R + 59 * G + 11 * B + 49) / 100);
  else
    out[0] = (30 * R + 59 * G + 11 * B) / 100;
  // Entries 1 to 3 hold red, green and blue; entry 0 is grey.
  out[1] = R;
  out[2] = G;
  out[3] = B;
}

void applyBlendIf(Ctx& c, const Layer& base, const float* before, const float* own, float* buf) {
  const auto mode = c.d.mode;
  const bool rgb = mode == raster::ColorMode::Rgb;
  // Any mode other than RGB, Grayscale or Duotone leaves the buffer unchanged.
  if (!rgb && mode != raster::ColorMode::Grayscale && mode != raster::ColorMode::Duotone) return;
  const auto& ranges = base.blend_if.ranges;
  // At most four ranges are used in RGB (grey plus three channels) and one otherwise.
  const std::size_t entries = std::min<std::size_t>(ranges.size(), rgb ? 4 : 1);
  for (std::size_t i = 0; i < c.n; ++i) {
    const float* lp = own + i * 4;
    const float* bp = before + i * 4;
    float lv[4], bv[4];
    channelLevels(lp, rgb, lv);
    channelLevels(bp, rgb, bv);
    float w = 1.f;
    for (std::size_t e = 0; e < entries; ++e) {
      // A transparent side puts no limit on the weight.
      if (lp[3] > 0.f) w *= rangeWeight(ranges[e].this_layer, lv[e]);
      if (bp[3] > 0.f) w *= rangeWeight(ranges[e].underlying, bv[e]);
    }
    float* a = buf + i * 4;
    // Alpha is mixed too, from the backdrop before the layer toward the composited result.
    for (int ch = 0; ch < 4; ++ch) a[ch] = bp[ch] + w * (a[ch] - bp[ch]);
  }
}

// --- runs and lists ---------------------------------------------------------------------------

const std::vector<float>& documentBackdrop(Ctx& c) {
  if (!c.docBackdrop) {
    std::vector<float> b(c.n * 4, 0.f);
    // Only a visible background layer is composited, into transparent black; the result is kept
    // for the rest of this context.
    if (c.d.background)
      if (const Layer* bg = doc::findLayer(c.d, *c.d.background); bg && bg->visible)
        layerComposite(c, *bg, {}, b.data());
    c.docBackdrop = std::move(b);
  }
  return *c.docBackdrop;
}

void runComposite(Ctx& c, const Layer& base, const std::vector<const Layer*>& clips, float* buf,
                  const float* knockout) {
  // A snapshot of buf is needed for restoring excluded channels and as the underlying side of
  // blend-if.
  const std::uint32_t excluded = doc::effectiveExcludedChannels(base, c.d.mode);
  const bool blendIf = !base.blend_if.empty();
  std::optional<Scratch> before;
  if (excluded || blendIf) {
    before.emplace(c.n * 4);
    std::copy(buf, buf + c.n * 4, before->data());
  }
  bool anyClipVisible = false;
  for (const Layer* cl : clips) anyClipVisible = anyClipVisible || cl->visible;

  // When clipped layers are not blended as a group with the base, the base composites alone, then
  // each clip composites onto a copy and is mixed in by the base's alpha × opacity.
  if (!base.advanced.blendClipped && base.kind() != doc::ContentKind::Adjustment && anyClipVisible) {
    layerComposite(c, base, {}, buf);
    Scratch baseCov(c.n), own(c.n * 4), cov(c.n);
    bool hasCov = false;
    if (ownPixels(c, base, own.data(), cov.data(), hasCov)) {
      for (std::size_t i = 0; i < c.n; ++i) baseCov.data()[i] = own.data()[i * 4 + 3] * base.opacity;
    } else {
      // Without own pixels, the base's mask coverage or 1 stands in for its alpha.
      for (std::size_t i = 0; i < c.n; ++i) baseCov.data()[i] = (hasCov ? cov.data()[i] : 1.f) * base.opacity;
    }
    Scratch copy(c.n * 4);
    for (const Layer* cl : clips) {
      if (!cl->visible) continue;
      std::copy(buf, buf + c.n * 4, copy.data());
      layerComposite(c, *cl, {}, copy.data());
      // Each clip starts from the current buffer, so visible clips stack in order.
      for (std::size_t i = 0; i < c.n * 4; ++i) buf[i] += baseCov.data()[i / 4] * (copy.data()[i] - buf[i]);
    }
  } else if (knockout && base.effects.drawn()) {
    // The layer's shape knocks the backdrop out; the layer and its effects are drawn over
    // what shows through.
    Scratch own(c.n * 4), cov(c.n);
    bool hasCov = false;
    if (!ownPixels(c, base, own.data(), cov.data(), hasCov)) std::fill(own.data(), own.data() + c.n * 4, 0.f);
    Scratch knocked(c.n * 4);
    for (std::size_t i = 0; i < c.n; ++i) {
      // The knockout shape is the layer's alpha with transparency shapes, otherwise its mask
      // coverage or 1.
      const float s = std::clamp(base.advanced.transparencyShapes ? own.data()[i * 4 + 3] : (hasCov ? cov.data()[i] : 1.f), 0.f, 1.f);
      for (int ch = 0; ch < 4; ++ch) knocked.data()[i * 4 + ch] = buf[i * 4 + ch] + s * (knockout[i * 4 + ch] - buf[i * 4 + ch]);
    }
    Scratch comp(c.n * 4);
    std::copy(knocked.data(), knocked.data() + c.n * 4, comp.data());
    // Effects composite at opacity 1 over the knocked-out backdrop; the layer's real opacity is
    // applied in the mix that follows.
    effectsComposite(c, base, clips, comp.data(), 1.f);
    const float op = base.opacity;
    for (std::size_t i = 0; i < c.n; ++i) {
      const float* C = comp.data() + i * 4;
      float* B = buf + i * 4;
      // Premultiplied: the result over the knocked-out backdrop, faded by opacity toward the
      // backdrop as it was.
      const float a = B[3] + op * (C[3] - B[3]);
      float out[3];
      for (int ch = 0; ch < 3; ++ch) {
        const float pm = B[ch] * B[3] + op * (C[ch] * C[3] - B[ch] * B[3]);
        out[ch] = a > 1e-9f ? pm / a : 0.f;
      }
      B[0] = out[0];
      B[1] = out[1];
      B[2] = out[2];
      B[3] = std::clamp(a, 0.f, c.limit);
    }
  } else if (knockout) {
    Scratch layerBuf(c.n * 4), shape(c.n), cov(c.n);
    std::fill(layerBuf.data(), layerBuf.data() + c.n * 4, 0.f);
    bool hasCov = false;
    // If the base draws nothing, the buffer is left as it was.
    bool drew = ownPixels(c, base, layerBuf.data(), cov.data(), hasCov);
    if (drew) {
      applyClips(c, clips, layerBuf.data());
      for (std::size_t i = 0; i < c.n; ++i)
        shape.data()[i] = base.advanced.transparencyShapes ? layerBuf.data()[i * 4 + 3]
                                                           : (hasCov ? cov.data()[i] : 1.f);
      Scratch knocked(c.n * 4);
      for (std::size_t i = 0; i < c.n; ++i) {
        const float s = std::clamp(shape.data()[i], 0.f, 1.f);
        for (int ch = 0; ch < 4; ++ch)
          knocked.data()[i * 4 + ch] = buf[i * 4 + ch] + s * (knockout[i * 4 + ch] - buf[i * 4 + ch]);
      }
      Scratch comp(c.n * 4);
      std::copy(knocked.data(), knocked.data() + c.n * 4, comp.data());
      blendRows(c, paramsFor(c, base, base.isGroup() && base.blend == BlendMode::PassThrough), comp.data(),
                layerBuf.data());
      const float op = base.opacity;
      for (std::size_t i = 0; i < c.n; ++i) {
        const float* C = comp.data() + i * 4;
        const float* K = knocked.data() + i * 4;
        float* B = buf + i * 4;
        // Premultiplied: composite over the knocked-out backdrop plus (1 − opacity) of what
        // the knockout removed.
        const float a = C[3] + (1 - op) * (B[3] - K[3]);
        float out[3];
        for (int ch = 0; ch < 3; ++ch) {
          const float pm = C[ch] * C[3] + (1 - op) * (B[ch] * B[3] - K[ch] * K[3]);
          out[ch] = a > 1e-9f ? pm / a : 0.f;
        }
        B[0] = out[0];
        B[1] = out[1];
        B[2] = out[2];
        B[3] = std::clamp(a, 0.f, c.limit);
      }
    }
  } else {
    layerComposite(c, base, clips, buf);
  }

  if (excluded) {
    for (std::size_t i = 0; i < c.n; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        // Non-RGB modes use bit 0 to restore all three channels; RGB tests one bit per channel.
        const bool gray = c.d.mode != raster::ColorMode::Rgb;
        if (gray ? (excluded & 1u) : (excluded & (1u << ch))) buf[i * 4 + ch] = before->data()[i * 4 + ch];
      }
  }
  if (blendIf) {
    Scratch own(c.n * 4), cov(c.n);
    bool hasCov = false;
    // Blend-if compares the layer's own pixels with the backdrop saved before the run and
    // reweights the run's whole result.
    if (!ownPixels(c, base, own.data(), cov.data(), hasCov)) std::fill(own.data(), own.data() + c.n * 4, 0.f);
    applyBlendIf(c, base, before->data(), own.data(), buf);
  }
}

void quantise(Ctx& c, float* buf) {
  if (c.quantK == 0) return;
  const float k = static_cast<float>(c.quantK);
  // Every channel, alpha included, rounds to the document's sample steps after an adjustment;
  // float documents are left alone.
  for (std::size_t i = 0; i < c.n * 4; ++i) buf[i] = std::floor(buf[i] * k + 0.5f) / k;
}

void listComposite(Ctx& c, const LayerList& list, float* buf, bool nested) {
  std::optional<Scratch> shallow;
  if (nested) {
    // The shallow knockout backdrop is this list's starting buffer, copied only when a nested list
    // has a visible unclipped knockout layer.
    for (const auto& l : list)
      if (l.visible && !l.clipped && l.advanced.knockout != doc::Knockout::None) {
        shallow.emplace(c.n * 4);
        std::copy(buf, buf + c.n * 4, shallow->data());
        break;
      }
  }
  std::size_t i = 0;
  while (i < list.size()) {
    const Layer& base = list[i];
    std::vector<const Layer*> clips;
    std::size_t j = i + 1;
    while (j < list.size() && list[j].clipped) clips.push_back(&list[j++]);
    i = j;
    if (!base.visible) continue;  // a hidden base hides its clipped layers
    const float* kb = nullptr;
    if (base.advanced.knockout == doc::Knockout::Shallow)
      kb = shallow ? shallow->data() : documentBackdrop(c).data();
    else if (base.advanced.knockout == doc::Knockout::Deep)
      kb = documentBackdrop(c).data();
    runComposite(c, base, clips, buf, kb);
    if (base.kind() == doc::ContentKind::Adjustment) quantise(c, buf);
  }
}

void compositePiece(const Document& d, const Rect& r, float* out, bool native = false,
                    adjust::Cache* cache = nullptr, BoundsCache* bounds = nullptr) {
  // quantK is 255 for 8-bit, 32768 for 16-bit and 0 for float.
  Ctx c{d, r, static_cast<std::size_t>(r.area()), d.mode == raster::ColorMode::Lab && !native,
        d.depth == raster::SampleType::F32 ? color::kUnboundedLimit : color::kBoundedLimit,
        d.depth == raster::SampleType::U8 ? 255 : d.depth == raster::SampleType::U16 ? 32768 : 0,
        std::nullopt, native};
  c.cache = cache;
  c.bounds = bounds;
  std::fill(out, out + c.n * 4, 0.f);
  listComposite(c, d.layers, out, false);
}

// Area cap of 2^30 pixels for full-resolution renders.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 30;

}  // namespace

// The new function is used by every composite started afterwards.
void setAdjustHook(AdjustFn fn) { hookSlot() = std::move(fn); }
const AdjustFn& adjustHook() { return hookSlot(); }

namespace {

// Fills r piece by piece: pieces of at most 256 × 256 aligned to r's top-left corner, each
// produced independently by `piece` into its own buffer and copied into the result.
CompositeBuffer renderPieces(const Rect& r, const std::function<void(const Rect&, float*)>& piece) {
  CompositeBuffer out;
  // An empty or oversized rectangle gives an empty buffer.
  if (r.empty() || r.area() > kMaxPixels) return out;
  out.rect = r;
  out.rgba.assign(static_cast<std::size_t>(r.area()) * 4, 0.f);
  const std::int64_t w = r.width(), h = r.height();
  // A rectangle that fits one piece is rendered straight into the result without a copy.
  if (w <= raster::kTileSize && h <= raster::kTileSize) {
    piece(r, out.rgba.data());
    return out;
  }
  // A width of 600 with 256-pixel tiles gives 3 columns of 256, 256 and 88.
  const std::int64_t cols = (w + raster::kTileSize - 1) / raster::kTileSize;
  const std::int64_t rows = (h + raster::kTileSize - 1) / raster::kTileSize;
  parallelFor(static_cast<std::size_t>(cols * rows), [&](std::size_t k) {
    const std::int32_t px = r.x0 + static_cast<std::int32_t>(k % cols) * raster::kTileSize;
    const std::int32_t py = r.y0 + static_cast<std::int32_t>(k / cols) * raster::kTileSize;
    const Rect part{px, py, std::min(px + raster::kTileSize, r.x1), std::min(py + raster::kTileSize, r.y1)};
    // Each piece renders into a Scratch buffer from its worker thread's pool before being copied
    // row by row.
    Scratch tmp(static_cast<std::size_t>(part.area()) * 4);
    piece(part, tmp.data());
    const std::size_t pw = static_cast<std::size_t>(part.width());
    for (std::int32_t y = part.y0; y < part.y1; ++y)
      std::memcpy(out.pixel(part.x0, y), tmp.data() + static_cast<std::size_t>(y - part.y0) * pw * 4,
                  pw * 4 * sizeof(float));
  });
  return out;
}

}  // namespace

CompositeBuffer renderRegion(const Document& d, const Rect& r) {
  adjust::Cache cache;
  BoundsCache bounds;
  // The caches are shared by all pieces of this render and freed when it returns.
  return renderPieces(r, [&](const Rect& piece, float* out) { compositePiece(d, piece, out, false, &cache, &bounds); });
}

CompositeBuffer renderLayers(const Document& d, const std::vector<doc::LayerId>& layers, const Rect& r) {
  // The filter works on a copy, so the caller's document is not changed.
  Document copy = d;
  // Hide everything that is neither listed, inside a listed group, nor an ancestor of one.
  doc::forEachLayerMut(copy.layers, [&](Layer& l) {
    bool keep = false;
    for (doc::LayerId id : layers)
      keep = keep || doc::isSelfOrDescendant(d, l.id, id) || doc::isSelfOrDescendant(d, id, l.id);
    if (!keep) l.visible = false;
  });
  return renderRegion(copy, r);
}

namespace {

// Whether the stack can be composited from point-sampled proxies.
bool qualifiesForProxies(const LayerList& list, int depth) {
  // Nesting deeper than 64 levels never uses proxies.
  if (depth > 64) return false;
  for (const auto& l : list) {
    if (!l.visible) continue;
    // Enabled effects, vector masks, dissolve and feathered masks all rule out proxies.
    if (!l.effects.empty() && l.effects.enabled) return false;
    if (l.vector_mask && l.vector_mask->enabled) return false;
    if (l.blend == BlendMode::Dissolve) return false;
    if (l.mask && l.mask->enabled && l.mask->feather > 0.f) return false;
    if (const auto* g = l.group()) {
      if (g->artboard || !qualifiesForProxies(g->children, depth + 1)) return false;
    }
    if (const auto* f = std::get_if<doc::FillContent>(&l.content))
      if (f->kind != doc::FillKind::Color) return false;  // gradients and patterns depend on position
    // A shape drawn from its outline lies in document coordinates, not the proxy's.
    if (const auto* sh = std::get_if<doc::ShapeContent>(&l.content))
      if (doc::fillFromJson(sh->fill) || doc::strokeFromJson(sh->stroke)) return false;
    if (const auto* a = std::get_if<doc::AdjustmentContent>(&l.content)) {
      const bool dither = a->params.is_object() && a->params.contains("dither") &&
                          a->params["dither"].is_boolean() && a->params["dither"].get<bool>();
      // Dithered colour lookups and gradient maps depend on pixel position, so they rule out
      // proxies.
      if ((a->kind == "colorLookup" || a->kind == "gradientMap") && dither) return false;
    }
  }
  return true;
}

// Every f-th pixel of every f-th row of s inside r, as a surface starting at (0, 0).
raster::Surface decimate(const raster::Surface& s, const Rect& r, int f) {
  // The copy keeps the surface's format and default sample with no tiles; if no tile meets r, it
  // is returned empty and shows only that default.
  raster::Surface out = s;
  out.clearTiles();
  const int ow = static_cast<int>((r.width() + f - 1) / f), oh = static_cast<int>((r.height() + f - 1) / f);
  const int ch = s.format().channels();
  std::vector<float> row(static_cast<std::size_t>(ow) * ch), px(static_cast<std::size_t>(ch));
  bool anyTile = false;
  for (const auto& e : s.tiles()) anyTile = anyTile || !raster::tileRect(e.first).intersect(r).empty();
  if (!anyTile) return out;
  for (int y = 0; y < oh; ++y) {
    // Each output pixel reads the top-left pixel of its f × f block.
    for (int x = 0; x < ow; ++x) s.readPixel(r.x0 + x * f, r.y0 + y * f, &row[static_cast<std::size_t>(x) * ch]);
    (void)out.writeRegion({0, y, ow, y + 1}, row);
  }
  return out;
}

// The mean of each f × f block of s inside r (colour weighted by alpha), as a surface
// starting at (0, 0).
raster::Surface decimateMean(const raster::Surface& s, const Rect& r, int f) {
  // Colour is averaged weighted by alpha, and alpha over the block's real area; a 2 × 2 block with
  // alphas 1, 1, 0, 0 gets alpha 0.5 and the two opaque pixels' mean colour.
  raster::Surface out = s;
  out.clearTiles();
  const int ow = static_cast<int>((r.width() + f - 1) / f), oh = static_cast<int>((r.height() + f - 1) / f);
  const raster::PixelFormat fmt = s.format();
  const int ch = fmt.channels();
  const int cc = fmt.colorChannels();
  bool anyTile = false;
  for (const auto& e : s.tiles()) anyTile = anyTile || !raster::tileRect(e.first).intersect(r).empty();
  if (!anyTile) return out;
  const std::size_t w = static_cast<std::size_t>(r.width());
  std::vector<double> acc(static_cast<std::size_t>(ow) * ch);
  std::vector<float> row(static_cast<std::size_t>(ow) * ch);
  for (int y = 0; y < oh; ++y) {
    const Rect band{r.x0, r.y0 + y * f, r.x1, std::min(r.y1, r.y0 + (y + 1) * f)};
    const std::vector<float> px = s.readRegion(band);
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int yy = 0; yy < band.height(); ++yy)
      for (std::size_t x = 0; x < w; ++x) {
        const float* p = px.data() + (static_cast<std::size_t>(yy) * w + x) * ch;
        double* a = acc.data() + (x / static_cast<std::size_t>(f)) * ch;
        const double weight = fmt.alpha ? p[cc] : 1.0;
        for (int c = 0; c < cc; ++c) a[c] += p[c] * weight;
        if (fmt.alpha) a[cc] += p[cc];
      }
    for (int x = 0; x < ow; ++x) {
      const int bw = std::min(f, static_cast<int>(r.width()) - x * f);
      const double n = static_cast<double>(bw) * band.height();
      const double* a = acc.data() + static_cast<std::size_t>(x) * ch;
      float* o = row.data() + static_cast<std::size_t>(x) * ch;
      const double weight = fmt.alpha ? a[cc] : n;
      for (int c = 0; c < cc; ++c) o[c] = weight > 0 ? static_cast<float>(a[c] / weight) : 0.f;
      if (fmt.alpha) o[cc] = static_cast<float>(a[cc] / n);
    }
    (void)out.writeRegion({0, y, ow, y + 1}, row);
  }
  return out;
}

void decimateList(LayerList& list, const Rect& r, int f, bool mean) {
  auto shrink = [&](const raster::Surface& s) { return mean ? decimateMean(s, r, f) : decimate(s, r, f); };
  for (auto& l : list) {
    if (auto* surf = doc::layerSurface(l)) *surf = shrink(*surf);
    // Layer surfaces, layer masks and group children shrink; vector masks are not touched.
    if (l.mask) l.mask->surface = shrink(l.mask->surface);
    if (auto* g = l.group()) decimateList(g->children, r, f, mean);
  }
}

CompositeBuffer reduced(const Document& d, const Rect& r, int outW, int outH, bool mean);

}  // namespace

bool rendersReducedByProxy(const Document& d) {
  return d.mode != raster::ColorMode::Multichannel && qualifiesForProxies(d.layers, 0);
}

CompositeBuffer renderReduced(const Document& d, const Rect& r, int outW, int outH) {
  return reduced(d, r, outW, outH, false);
}

CompositeBuffer renderReducedSmooth(const Document& d, const Rect& r, int outW, int outH) {
  return reduced(d, r, outW, outH, true);
}

namespace {

CompositeBuffer reduced(const Document& d, const Rect& r, int outW, int outH, bool mean) {
  CompositeBuffer out;
  if (r.empty()) return out;
  // Output dimensions are clamped to 1..r's size.
  outW = static_cast<int>(std::clamp<std::int64_t>(outW, 1, r.width()));
  outH = static_cast<int>(std::clamp<std::int64_t>(outH, 1, r.height()));
  // The factor is the smaller whole-number ratio: r of 1000 × 800 reduced to 100 × 100 gives
  // min(10, 8) = 8.
  const int factor = static_cast<int>(std::clamp<std::int64_t>(
      std::min(r.width() / outW, r.height() / outH), 1, 1048576));
  const bool proxies = factor > 1 && rendersReducedByProxy(d);
  // A proxy costs what the layers hold, so only the full-resolution path is bounded by area.
  if (!proxies && r.area() > kMaxPixels) return out;
  CompositeBuffer src;
  Rect srcRect = r;
  if (proxies) {
    Document proxy = d;
    decimateList(proxy.layers, r, factor, mean);
    for (auto& ch : proxy.channels) ch.surface = mean ? decimateMean(ch.surface, r, factor) : decimate(ch.surface, r, factor);
    proxy.size = {static_cast<std::uint32_t>((r.width() + factor - 1) / factor),
                  static_cast<std::uint32_t>((r.height() + factor - 1) / factor)};
    // The proxy canvas starts at the origin with size ceil(w / f) × ceil(h / f), here 125 × 100.
    srcRect = proxy.canvas();
    src = renderRegion(proxy, srcRect);
  } else {
    src = renderRegion(d, r);
  }
  out.rect = Rect{0, 0, outW, outH};
  out.rgba.assign(static_cast<std::size_t>(outW) * outH * 4, 0.f);
  // Area average (premultiplied) from the rendered source to the output size.
  const double sx = static_cast<double>(srcRect.width()) / outW, sy = static_cast<double>(srcRect.height()) / outH;
  for (int y = 0; y < outH; ++y) {
    // Each output pixel averages the source box between its floored scaled edges, at least one
    // pixel wide; with a scale of 1.25, x = 3 covers columns 3 and 4.
    const int y0 = static_cast<int>(y * sy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sy));
    for (int x = 0; x < outW; ++x) {
      const int x0 = static_cast<int>(x * sx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sx));
      double acc[4] = {0, 0, 0, 0};
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          const float* p = src.pixel(srcRect.x0 + xx, srcRect.y0 + yy);
          for (int ch = 0; ch < 3; ++ch) acc[ch] += p[ch] * p[3];
          acc[3] += p[3];
        }
      const double cnt = double(x1 - x0) * (y1 - y0);
      float* o = &out.rgba[(static_cast<std::size_t>(y) * outW + x) * 4];
      o[3] = static_cast<float>(acc[3] / cnt);
      // Colour is divided back by the summed alpha; a fully transparent box gives zero colour.
      for (int ch = 0; ch < 3; ++ch) o[ch] = acc[3] > 0 ? static_cast<float>(acc[ch] / acc[3]) : 0.f;
    }
  }
  return out;
}

}  // namespace

CompositeBuffer layerContent(const Document& d, const Layer& l, const Rect& r) {
  return renderPieces(r, [&](const Rect& piece, float* out) {
    // A single layer's own pixels with its masks, without quantising, native conversion or shared
    // caches.
    Ctx c{d, piece, static_cast<std::size_t>(piece.area()), d.mode == raster::ColorMode::Lab,
          d.depth == raster::SampleType::F32 ? color::kUnboundedLimit : color::kBoundedLimit, 0, std::nullopt};
    Scratch cov(c.n);
    bool hasCov = false;
    if (!ownPixels(c, l, out, cov.data(), hasCov)) std::fill(out, out + c.n * 4, 0.f);
  });
}

CompositeBuffer renderNativeLab(const Document& d, const Rect& r) {
  CompositeBuffer out;
  if (d.mode != raster::ColorMode::Lab || r.empty() || r.area() > kMaxPixels) return out;
  out.rect = r;
  out.rgba.assign(static_cast<std::size_t>(r.area()) * 4, 0.f);
  // The bands span the full width, so each band's rows are contiguous in the output and are
  // composited in place.
  const std::int32_t bands = static_cast<std::int32_t>((r.height() + raster::kTileSize - 1) / raster::kTileSize);
  parallelFor(static_cast<std::size_t>(bands), [&](std::size_t k) {
    const std::int32_t y0 = r.y0 + static_cast<std::int32_t>(k) * raster::kTileSize;
    const Rect band{r.x0, y0, r.x1, std::min(y0 + raster::kTileSize, r.y1)};
    compositePiece(d, band, out.pixel(r.x0, y0), true);
  });
  return out;
}

void labToDisplay(CompositeBuffer& b) {
  const std::size_t n = b.width() * b.height();
  for (std::size_t i = 0; i < n; ++i) {
    float* p = b.rgba.data() + i * 4;
    if (p[3] <= 0.f) continue;
    float rgb[3];
    // Native values are on 0..1: L is scaled to 0..100 and a and b to −128..127; transparent
    // pixels are skipped.
    raster::labToSrgb(p[0] * 100.f, p[1] * 255.f - 128.f, p[2] * 255.f - 128.f, rgb);
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
  }
}

bool layerCoverage(const Document& d, const Layer& l, const Rect& r, float* out) {
  // When the layer has no enabled mask, out is left unwritten and false is returned.
  Ctx c{d, r, static_cast<std::size_t>(r.area()), false, color::kBoundedLimit, 0, std::nullopt};
  return coverage(c, l, out);
}

}  // namespace tintwerk::compose

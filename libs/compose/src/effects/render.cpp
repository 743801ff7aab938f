// The effects pipeline of one layer over one piece.
//
// Working on a copy W of the backdrop:
//   1. drop shadows, outer glows and the outer part of strokes are painted onto W;
//   2. the layer's interior C is W with the layer's colour blended over it as if the layer were
//      opaque (fill opacity applies), and overlays, satins, inner glows, clipped layers, inner
//      shadows and the inner part of strokes are painted onto C; with blendInterior the
//      overlays, satins and inner glows are painted onto the layer's own colour instead, which is
//      then blended with fill;
//   3. W becomes W + alpha × (C − W) in premultiplied terms (alpha: the layer's shape), which is
//      the ordinary composite of the layer for every blend mode and lets interior effects
//      replace the layer's colour at soft edges instead of mixing with it twice;
//   4. bevels are painted onto W within their area;
//   5. the result is backdrop + opacity × (W − backdrop) (Dissolve: W where the dissolve
//      threshold is below the opacity).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "tintwerk/color/blend_span.hpp"
#include "tintwerk/color/dissolve.hpp"
#include "tintwerk/compose/effects/effects.hpp"
#include "tintwerk/compose/fill.hpp"

namespace tintwerk::compose::effects {

namespace {

using doc::EffectItem;
using doc::EffectKind;

std::size_t areaOf(const Rect& r) { return static_cast<std::size_t>(r.area()); }

Rect grow(const Rect& r, int g) { return {r.x0 - g, r.y0 - g, r.x1 + g, r.y1 + g}; }
Rect shift(const Rect& r, int dx, int dy) { return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}; }

// Effects using the global light take the document's angle instead of their own.
double lightAngle(const doc::Document& d, bool global, float own) { return global ? d.global_light.angle : own; }

// Pixels of solid growth for a spread. Example: size 10, spread 0.3 gives 3, and the remaining
// blur width is 10 × 0.7 = 7.
int roundedSpread(float size, float spread) { return static_cast<int>(std::lround(double(size) * spread)); }

// --- reach ------------------------------------------------------------------------------------

struct ItemReach {
  int margin = 0;     // pixels read around the piece (unshifted)
  Offset shift;       // shadows: the mask at p comes from the shape at p − shift
  int shiftedMargin = -1;  // around the shifted piece (−1: none)
  int outward = 0;    // pixels drawn beyond the shape on every side
};

// Per kind, the same growth the mask builders below apply to their reads; outward is how far the
// visible result can reach past the shape on each side.
ItemReach itemReach(const doc::Document& d, const EffectItem& it) {
  ItemReach r;
  switch (it.kind) {
    case EffectKind::DropShadow:
    case EffectKind::InnerShadow: {
      const auto& s = std::get<doc::Shadow>(it.fx);
      const int sp = roundedSpread(s.size, s.spread);
      // As in shadowMask: spread pixels, the blur's reach and one more pixel. Example: size 10,
      // spread 0 gives reach ceil(4.5) = 5 and g 6.
      const int g = sp + blurReach(s.size * (1.f - s.spread)) + 1;
      r.shift = offsetFor(lightAngle(d, s.use_global_light, s.angle), s.distance);
      r.shiftedMargin = g;
      if (it.kind == EffectKind::DropShadow) r.outward = g;
      break;
    }
    case EffectKind::OuterGlow:
    case EffectKind::InnerGlow: {
      const auto& g = std::get<doc::Glow>(it.fx);
      const int sp = roundedSpread(g.size, g.spread);
      // As in glowMask: the larger of the blur's reach and ceil(size) + 2, which the precise
      // technique and the soft end need for their distances.
      r.margin = std::max(sp + blurReach(g.size * (1.f - g.spread)) + 1, static_cast<int>(std::ceil(g.size)) + 2);
      if (it.kind == EffectKind::OuterGlow) r.outward = r.margin;
      break;
    }
    case EffectKind::Stroke: {
      const auto& s = std::get<doc::StrokeFx>(it.fx);
      r.margin = static_cast<int>(std::ceil(s.size)) + 2;
      // Inside strokes draw only within the shape; outside and centre strokes draw the full margin
      // beyond it.
      if (s.position != doc::StrokePosition::Inside) r.outward = r.margin;
      break;
    }
    case EffectKind::Satin: {
      const auto& s = std::get<doc::Satin>(it.fx);
      r.shift = offsetFor(s.angle, s.distance);
      r.shiftedMargin = blurReach(s.size) + 1;
      break;
    }
    case EffectKind::BevelEmboss: {
      const auto& b = std::get<doc::Bevel>(it.fx);
      // As in bevelMasks: twice the size for the distances, the reach of the soften blur and of
      // the smooth technique's height blur, plus 4; every style but the inner bevel draws beyond
      // the shape.
      r.margin = static_cast<int>(std::ceil(b.size)) * 2 + blurReach(2.f * b.soften) + blurReach(2.f * b.size) + 4;
      if (b.style != doc::BevelStyle::InnerBevel) r.outward = static_cast<int>(std::ceil(b.size)) + 2;
      break;
    }
    default:
      break;
  }
  return r;
}

// --- the shape, read once per rectangle ---------------------------------------------------------

class ShapeReader {
 public:
  // Keeps a reference to the read function, which must outlive the reader.
  explicit ShapeReader(const std::function<void(const Rect&, float*)>& read) : read_(read) {}
  // Reads a rectangle once and keeps the copy; empty rectangles are not read.
  void prefetch(const Rect& r) {
    if (r.empty()) return;
    std::vector<float> v(areaOf(r));
    read_(r, v.data());
    cache_.push_back({r, std::move(v)});
  }
  // The first cached rectangle that contains r is cropped to serve it; otherwise r is read
  // directly and not cached.
  std::vector<float> over(const Rect& r) {
    std::vector<float> out(areaOf(r));
    for (const auto& [cr, v] : cache_)
      if (cr.intersect(r) == r) {
        cropPlane(v, cr, r, out.data());
        return out;
      }
    read_(r, out.data());
    return out;
  }

 private:
  const std::function<void(const Rect&, float*)>& read_;
  std::vector<std::pair<Rect, std::vector<float>>> cache_;
};

// --- timing -------------------------------------------------------------------------------------

std::atomic<bool> g_timing{false};
// Nanosecond totals over all calls while timing is on; atomic since several renders may add at
// once.
std::atomic<long long> g_blurNs{0}, g_distanceNs{0};

template <class F>
void timed(std::atomic<long long>& acc, F&& f) {
  // With timing off the work runs with no clock reads; the relaxed load suffices as the flag only
  // gates measurement.
  if (!g_timing.load(std::memory_order_relaxed)) {
    f();
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  f();
  acc += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

void blurTimed(std::vector<float>& p, const Rect& r, float width) {
  timed(g_blurNs, [&] { effectBlur(p.data(), int(r.width()), int(r.height()), width); });
}
void dilateTimed(std::vector<float>& p, const Rect& r, float radius) {
  timed(g_distanceNs, [&] { dilate(p.data(), int(r.width()), int(r.height()), radius); });
}
// Distances (not squared) from every pixel of `r` to the nearest pixel where `inside` holds.
std::vector<float> distancesTo(const std::vector<float>& alpha, const Rect& r, bool toOpaque) {
  const std::size_t n = areaOf(r);
  std::vector<std::uint8_t> f(n);
  // Feature pixels are the opaque ones (alpha ≥ 0.5) for toOpaque and the transparent ones
  // otherwise; distances are 0 on a feature.
  for (std::size_t i = 0; i < n; ++i) f[i] = (alpha[i] >= 0.5f) == toOpaque;
  std::vector<float> d(n);
  timed(g_distanceNs, [&] { squaredDistances(f.data(), int(r.width()), int(r.height()), d.data()); });
  for (auto& v : d) v = std::sqrt(v);
  return d;
}

// --- masks ----------------------------------------------------------------------------------------

struct Piece {
  // One piece being rendered: the document, its rectangle and pixel count, the shared shape reader
  // and the shape's coverage over the rectangle.
  const doc::Document& d;
  Rect r;
  std::size_t n;
  ShapeReader& shape;
  const std::vector<float>& alpha;  // shape over r
};

// Maps every mask value through the contour; identity contours skip the pass.
void applyContour(std::vector<float>& m, const doc::Contour& c) {
  const ContourTable t(c);
  if (t.identity()) return;
  for (auto& v : m) v = t(v);
}

// The shape is read over the piece shifted back by the offset and grown by the reach, inverted for
// inner shadows so the shadow comes from outside the shape, dilated by the spread pixels and
// blurred by the rest of the size. Cropping to the shifted piece puts the shape at p − offset into
// the mask at p.
std::vector<float> shadowMask(const Piece& p, const doc::Shadow& s, bool inner) {
  const Offset off = offsetFor(lightAngle(p.d, s.use_global_light, s.angle), s.distance);
  const int sp = roundedSpread(s.size, s.spread);
  const float blurW = s.size * (1.f - s.spread);
  const int g = sp + blurReach(blurW) + 1;
  // Example: offset (5, 0) and g 6 over a piece spanning x 100..200 read x 89..201.
  const Rect src = grow(shift(p.r, -off.dx, -off.dy), g);
  std::vector<float> a = p.shape.over(src);
  if (inner)
    for (auto& v : a) v = 1.f - v;
  dilateTimed(a, src, float(sp));
  blurTimed(a, src, blurW);
  std::vector<float> m(p.n);
  cropPlane(a, src, shift(p.r, -off.dx, -off.dy), m.data());
  applyContour(m, s.contour);
  addNoise(m.data(), p.r, s.noise);
  return m;
}

// Glow falloff from the shape's edge.
std::vector<float> glowMask(const Piece& p, const doc::Glow& gl, bool inner) {
  // Same margin as itemReach for glows, so a prefetched margin covers this read.
  const int sp = roundedSpread(gl.size, gl.spread);
  const float blurW = gl.size * (1.f - gl.spread);
  const int g = std::max(sp + blurReach(blurW) + 1, static_cast<int>(std::ceil(gl.size)) + 2);
  const Rect src = grow(p.r, g);
  std::vector<float> a = p.shape.over(src);
  if (inner)
    for (auto& v : a) v = 1.f - v;
  const std::size_t sn = a.size();
  std::vector<float> m(p.n);
  // Precise: a falloff by distance from the shape, full within size × spread and at most 0.5
  // beyond it, never below the shape's own coverage. Example: size 10, spread 0.2 give core 2 and
  // span 9; a pixel 4 from the shape has e 4.5 and value (1 − 2.5/9) × 0.5 ≈ 0.36.
  if (gl.technique == doc::GlowTechnique::Precise) {
    const std::vector<float> d = distancesTo(a, src, true);
    const float core = gl.size * gl.spread;
    const float span = std::max(gl.size + 1.f - core, 0.001f);
    std::vector<float> v(sn);
    for (std::size_t i = 0; i < sn; ++i) {
      const float e = d[i] + 0.5f;
      v[i] = e <= core ? 1.f : std::clamp(1.f - (e - core) / span, 0.f, 1.f) * 0.5f;
      v[i] = std::max(v[i], a[i]);
    }
    cropPlane(v, src, p.r, m.data());
  } else {
    // Softer: the shape dilated by the spread pixels and blurred by the rest of the size.
    std::vector<float> b = a;
    dilateTimed(b, src, float(sp));
    blurTimed(b, src, blurW);
    if (!inner && gl.size > 0.f) {
      // A soft end at `size` from the edge, so the glow reaches its full size.
      const std::vector<float> d = distancesTo(a, src, true);
      // Ramp width: a tenth of the size, kept within 1..6 pixels.
      const float s = std::clamp(gl.size * 0.1f, 1.f, 6.f);
      for (std::size_t i = 0; i < sn; ++i) {
        // t rises from 0 to 1 over the last s pixels before size and is smoothstepped and scaled
        // by range as a floor for the blur. Example: size 20, s 2, a pixel 18 from the shape has t
        // 0.25 and a floor of range × 0.156.
        const float t = (s + d[i] + 0.5f - gl.size) / s;
        if (t > 0.f && t < 1.f) b[i] = std::max(b[i], gl.range * t * t * (3.f - 2.f * t));
      }
    }
    cropPlane(b, src, p.r, m.data());
  }
  applyContour(m, gl.contour);
  addNoise(m.data(), p.r, gl.noise);
  // The centre source inverts the finished inner glow, so it is strongest away from the edge
  // instead of at it.
  if (inner && gl.source == doc::GlowSource::Center)
    for (auto& v : m) v = 1.f - v;
  return m;
}

// Two copies of the shape blurred by size, one read at p − offset and one at p + offset; the satin
// is where they differ, |copy0 − copy1|, inverted on request.
std::vector<float> satinMask(const Piece& p, const doc::Satin& s) {
  const Offset off = offsetFor(s.angle, s.distance);
  const int g = blurReach(s.size) + 1;
  std::vector<float> m(p.n);
  std::vector<float> copies[2];
  for (int k = 0; k < 2; ++k) {
    const int sx = k == 0 ? -off.dx : off.dx, sy = k == 0 ? -off.dy : off.dy;
    const Rect src = grow(shift(p.r, sx, sy), g);
    std::vector<float> a = p.shape.over(src);
    blurTimed(a, src, s.size);
    copies[k].resize(p.n);
    cropPlane(a, src, shift(p.r, sx, sy), copies[k].data());
  }
  for (std::size_t i = 0; i < p.n; ++i) {
    // Inside both copies or outside both the difference is 0, so the satin shows along the shifted
    // edges.
    float v = std::fabs(copies[0][i] - copies[1][i]);
    m[i] = s.invert ? 1.f - v : v;
  }
  applyContour(m, s.contour);
  return m;
}

// Stroke bands: the part outside the shape and the part inside it.
struct StrokeBands {
  std::vector<float> outside, inside;
};

// Distances are taken both ways over the grown rectangle: dOut for pixels outside the shape and
// dIn for pixels inside it.
StrokeBands strokeBands(const Piece& p, const doc::StrokeFx& s) {
  const int g = static_cast<int>(std::ceil(s.size)) + 2;
  const Rect src = grow(p.r, g);
  const std::vector<float> a = p.shape.over(src);
  float outW = 0, inW = 0;
  switch (s.position) {
    case doc::StrokePosition::Outside: outW = s.size; break;
    case doc::StrokePosition::Inside: inW = s.size; break;
    // A centre stroke puts half its size on each side of the edge.
    case doc::StrokePosition::Center: outW = inW = s.size / 2.f; break;
  }
  const std::vector<float> dOut = distancesTo(a, src, true);    // to the shape, for outside pixels
  const std::vector<float> dIn = distancesTo(a, src, false);    // to the outside, for inside pixels
  StrokeBands b;
  const std::size_t w = static_cast<std::size_t>(src.width());
  const std::size_t pw = static_cast<std::size_t>(p.r.width());
  if (outW > 0.f) b.outside.assign(p.n, 0.f);
  if (inW > 0.f) b.inside.assign(p.n, 0.f);
  for (std::int32_t y = p.r.y0; y < p.r.y1; ++y)
    for (std::int32_t x = p.r.x0; x < p.r.x1; ++x) {
      const std::size_t si = std::size_t(y - src.y0) * w + std::size_t(x - src.x0);
      const std::size_t i = std::size_t(y - p.r.y0) * pw + std::size_t(x - p.r.x0);
      const bool in = a[si] >= 0.5f;
      // Example: outside width 3, a pixel at distance 3 from the shape gets 1 and one at distance
      // 4 gets 0.
      if (outW > 0.f) {
        // Outside pixels within the band; the rim of the shape too, where its soft edge lets
        // the stroke show (the layer covers the rest of it).
        b.outside[i] = in ? (dIn[si] <= 1.f ? 1.f : 0.f) : std::clamp(outW + 1.f - dOut[si], 0.f, 1.f);
      }
      // Mirrors the outside band: full up to the inner width from the edge, plus the pixels within
      // one pixel outside the shape.
      if (inW > 0.f) b.inside[i] = in ? std::clamp(inW + 1.f - dIn[si], 0.f, 1.f) : (dOut[si] <= 1.f ? 1.f : 0.f);
    }
  return b;
}

// --- paint -----------------------------------------------------------------------------------------

std::string hexColor(const doc::RgbColor& c) {
  // Channels are clamped to 0..1, rounded to 0..255 and written as #rrggbb.
  auto b = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", b(c.r), b(c.g), b(c.b));
  return buf;
}

// A gradient of an effect in the fill code's definition, spanning `box`.
nlohmann::json gradientJson(const doc::FxGradient& g, doc::GradientMethod method, const Rect& box) {
  // Indexed by the style's enum value, so the order must follow the gradient style enumeration.
  static const char* kTypes[] = {"linear", "radial", "angle", "reflected", "diamond"};
  nlohmann::json j;
  j["type"] = kTypes[static_cast<int>(g.style)];
  j["angle"] = g.angle;
  j["scale"] = g.scale;
  j["reverse"] = g.reverse;
  j["method"] = method == doc::GradientMethod::Linear ? "linear" : method == doc::GradientMethod::Perceptual ? "perceptual" : "classic";
  j["smoothness"] = g.smoothness;
  j["box"] = {box.x0, box.y0, box.x1, box.y1};
  // Offsets are percentages of the box. Example: an x offset of 50 over a 200-pixel-wide box moves
  // the gradient by 100 pixels.
  j["offset"] = {g.offset.x / 100.0 * double(box.width()), g.offset.y / 100.0 * double(box.height())};
  nlohmann::json stops = nlohmann::json::array(), ops = nlohmann::json::array();
  for (const auto& s : g.stops) stops.push_back({{"location", s.location}, {"midpoint", s.midpoint}, {"color", hexColor(s.color)}});
  for (const auto& s : g.opacity_stops) ops.push_back({{"location", s.location}, {"midpoint", s.midpoint}, {"opacity", s.opacity}});
  // Empty stop lists leave their key out of the definition.
  if (!stops.empty()) j["stops"] = stops;
  if (!ops.empty()) j["opacityStops"] = ops;
  return j;
}

// The colours an effect paints with over the piece (straight RGBA).
class PaintSource {
 public:
  // Keeps references to the document and the bounds function, which must outlive the source; the
  // bounds are computed on first use.
  PaintSource(const doc::Document& d, const Rect& r, const std::function<Rect()>& bounds)
      : d_(d), r_(r), boundsFn_(bounds) {}

  // A solid colour, fully opaque, over every pixel of the piece.
  std::vector<float> color(const doc::RgbColor& c) const {
    std::vector<float> out(areaOf(r_) * 4);
    for (std::size_t i = 0; i < areaOf(r_); ++i) {
      out[i * 4] = c.r;
      out[i * 4 + 1] = c.g;
      out[i * 4 + 2] = c.b;
      out[i * 4 + 3] = 1.f;
    }
    return out;
  }

  std::vector<float> gradient(const doc::FxGradient& g, bool dither, doc::GradientMethod method) const {
    doc::FillContent f;
    f.kind = doc::FillKind::Gradient;
    // Aligned gradients span the layer's bounds, the others the canvas; an empty box falls back to
    // the canvas and then to the piece itself.
    Rect box = g.align ? bounds() : d_.canvas();
    if (box.empty()) box = d_.canvas();
    if (box.empty()) box = r_;
    f.gradient = gradientJson(g, method, box);
    (void)dither;  // drawn without dither: the pixels stay the same in every piece
    std::vector<float> out(areaOf(r_) * 4);
    renderFill(d_, f, r_, out.data());
    return out;
  }

  std::vector<float> pattern(const std::string& id, float scale, bool link, const doc::FxPoint& phase) const {
    doc::FillContent f;
    f.kind = doc::FillKind::Pattern;
    double ox = phase.x, oy = phase.y;
    // Linked patterns move with the origin of the layer's bounds; empty bounds leave the phase
    // alone.
    if (link) {
      const Rect b = bounds();
      if (!b.empty()) ox += b.x0, oy += b.y0;
    }
    f.pattern = nlohmann::json{{"id", id}, {"scale", scale}, {"offset", {ox, oy}}};
    std::vector<float> out(areaOf(r_) * 4);
    renderFill(d_, f, r_, out.data());
    return out;
  }

  // Dispatches on the paint's kind to a solid colour, a gradient fill or a pattern fill over the
  // piece.
  std::vector<float> paint(const doc::FxPaint& p) const {
    switch (p.kind) {
      case doc::FxPaint::Kind::Color: return color(p.color);
      case doc::FxPaint::Kind::Gradient: return gradient(p.gradient, p.gradient.dither, p.gradient.method);
      case doc::FxPaint::Kind::Pattern: return pattern(p.pattern.id, p.pattern.scale, p.pattern.link, p.pattern.phase);
    }
    // Reached only for a kind outside the three handled above.
    return color(p.color);
  }

 private:
  // The bounds function is called at most once per source; a missing function gives an empty
  // rectangle.
  Rect bounds() const {
    if (!bounds_) bounds_ = boundsFn_ ? boundsFn_() : Rect{};
    return *bounds_;
  }

  const doc::Document& d_;
  Rect r_;
  const std::function<Rect()>& boundsFn_;
  mutable std::optional<Rect> bounds_;
};

// Paints `src` (straight RGBA) over `dst` through `mask` with the effect's mode and opacity.
void paintOnto(const LayerInput& in, float* dst, const std::vector<float>& src, const std::vector<float>& mask,
               const doc::FxCommon& c) {
  // Zero or negative opacity paints nothing. Each row is blended with the effect's mode and
  // opacity, the layer's limit and lab settings, the mask as per-pixel coverage and the row's
  // document position.
  if (c.opacity <= 0.f) return;
  color::BlendParams bp;
  bp.mode = c.blend;
  bp.opacity = c.opacity;
  bp.limit = in.blend.limit;
  bp.lab = in.blend.lab;
  const std::size_t w = static_cast<std::size_t>(in.r.width());
  for (std::int32_t y = in.r.y0; y < in.r.y1; ++y) {
    const std::size_t off = std::size_t(y - in.r.y0) * w;
    color::SpanOptions o;
    o.x = in.r.x0;
    o.y = y;
    o.coverage = mask.data() + off;
    color::blendSpan(bp, dst + off * 4, src.data() + off * 4, w, o);
  }
}

// Glow colours from a gradient: the position along the falloff (moved by jitter) picks the
// colour, and the gradient's opacity shapes the glow; the mask only says where it reaches.
std::vector<float> glowGradient(const Piece& p, const doc::Glow& g, std::vector<float>& mask) {
  // The colours come from the gradient and the mask is rewritten in place, so the caller must pass
  // the same mask on to paintOnto.
  std::vector<float> out(p.n * 4);
  // A gradient definition that fails to parse falls back to one built from an empty object.
  std::optional<Gradient> gr = Gradient::fromJson(gradientJson(g.paint.gradient, g.paint.gradient.method, p.r));
  if (!gr) gr = Gradient::fromJson(nlohmann::json::object());
  const std::size_t w = static_cast<std::size_t>(p.r.width());
  for (std::size_t i = 0; i < p.n; ++i) {
    const std::int32_t x = p.r.x0 + static_cast<std::int32_t>(i % w), y = p.r.y0 + static_cast<std::int32_t>(i / w);
    // The edge of the glow (mask 1) samples the gradient at 0 and its outer end (mask 0) at 1;
    // jitter moves t by a per-pixel amount from the dissolve threshold.
    float t = 1.f - mask[i];
    if (g.jitter > 0.f) t += g.jitter * (color::dissolveThreshold(x, y) - 0.5f);
    gr->sample(std::clamp(t, 0.f, 1.f), out.data() + i * 4);
    // The mask becomes nearly a step: any value of 0.02 or more reaches full coverage, leaving the
    // gradient's opacity to shape the glow.
    mask[i] = mask[i] > 0.f ? std::min(1.f, mask[i] * 50.f) : 0.f;
  }
  return out;
}

// --- bevel ---------------------------------------------------------------------------------------

struct BevelMasks {
  std::vector<float> highlight, shadow;
};

// Builds a height field over the grown rectangle, shades it by the light's angle and altitude and
// splits the shading into highlight and shadow masks over the piece. The masks are measured
// against the gloss of a flat surface.
BevelMasks bevelMasks(const Piece& p, const doc::Bevel& b, const std::vector<float>* strokeShape) {
  const int sizePx = static_cast<int>(std::ceil(b.size));
  // The margin of at least 4 keeps every neighbour the slope below reads (h[si ± 1], h[si ± w])
  // within src.
  const int g = sizePx * 2 + blurReach(2.f * b.soften) + blurReach(2.f * b.size) + 4;
  const Rect src = grow(p.r, g);
  std::vector<float> a = p.shape.over(src);
  (void)strokeShape;
  const std::size_t sn = a.size();
  // Sizes below half a pixel are raised to 0.5, so the divisions by size stay finite.
  const float size = std::max(b.size, 0.5f);
  std::vector<float> h(sn, 0.f);
  using S = doc::BevelStyle;
  if (b.technique == doc::BevelTechnique::Smooth) {
    // Height from the shape blurred across twice the size: 0.5 at the edge, 1 (0) a size
    // inside (outside).
    std::vector<float> bl = a;
    blurTimed(bl, src, 2.f * size);
    for (std::size_t i = 0; i < sn; ++i) {
      const float H = bl[i];
      const bool in = a[i] >= 0.5f;
      switch (b.style) {
        case S::InnerBevel:
        case S::StrokeEmboss: h[i] = in ? std::max(0.f, 2.f * H - 1.f) : 0.f; break;
        case S::OuterBevel: h[i] = in ? 1.f : std::min(1.f, 2.f * H); break;
        case S::Emboss: h[i] = H; break;
        case S::PillowEmboss: h[i] = std::fabs(2.f * H - 1.f); break;
      }
    }
  } else {
    const std::vector<float> dOut = distancesTo(a, src, true), dIn = distancesTo(a, src, false);
    for (std::size_t i = 0; i < sn; ++i) {
      const bool in = a[i] >= 0.5f;
      // Distances from the edge, half a pixel beyond the last pixel's centre.
      const float ein = in ? std::min(1.f, std::max(0.f, dIn[i] - 0.5f) / size) : 0.f;
      const float eout = in ? 0.f : std::min(1.f, std::max(0.f, dOut[i] - 0.5f) / size);
      switch (b.style) {
        case S::InnerBevel:
        case S::StrokeEmboss: h[i] = ein; break;
        case S::OuterBevel: h[i] = 1.f - eout; break;
        case S::Emboss: h[i] = in ? 0.5f + 0.5f * ein : 0.5f - 0.5f * eout; break;
        case S::PillowEmboss: h[i] = in ? ein : eout; break;
      }
    }
    // Soft chisel blurs the chiselled heights by a quarter of the size, at least one pixel.
    if (b.technique == doc::BevelTechnique::ChiselSoft) blurTimed(h, src, std::max(1.f, size / 4.f));
  }
  // Heights are divided by range, mapped through the contour and scaled back, so the contour
  // shapes the part of the height below range.
  if (b.contour) {
    const ContourTable t(b.contour->contour);
    const float range = std::max(b.contour->range, 0.01f);
    if (!t.identity())
      for (auto& v : h) v = t(std::clamp(v / range, 0.f, 1.f)) * range;
  }
  // Heights become pixels, so the slopes below are in height per pixel.
  for (auto& v : h) v *= size;  // pixels
  if (b.soften > 0.f) blurTimed(h, src, 2.f * b.soften);
  if (!b.up)
    for (auto& v : h) v = -v;

  // The light's x follows the cosine of the angle and its y is negated as rows grow downward; z
  // comes from the altitude, so a flat surface receives lz.
  const double angle = lightAngle(p.d, b.use_global_light, b.angle) * M_PI / 180.0;
  const double alt = (b.use_global_light ? p.d.global_light.altitude : b.altitude) * M_PI / 180.0;
  const double lx = std::cos(alt) * std::cos(angle), ly = -std::cos(alt) * std::sin(angle), lz = std::sin(alt);
  const double flat = lz;
  // gf, the gloss of a flat surface, is the neutral level: brighter pixels become highlight and
  // darker ones shadow, each scaled by its room up to 1 or down to 0.
  const ContourTable gloss(b.gloss_contour);
  const float gf = gloss(static_cast<float>(flat));
  BevelMasks m;
  m.highlight.assign(p.n, 0.f);
  m.shadow.assign(p.n, 0.f);
  const std::size_t w = static_cast<std::size_t>(src.width());
  const std::size_t pw = static_cast<std::size_t>(p.r.width());
  for (std::int32_t y = p.r.y0; y < p.r.y1; ++y)
    for (std::int32_t x = p.r.x0; x < p.r.x1; ++x) {
      const std::size_t si = std::size_t(y - src.y0) * w + std::size_t(x - src.x0);
      const std::size_t i = std::size_t(y - p.r.y0) * pw + std::size_t(x - p.r.x0);
      // Central differences of the height scaled by depth; the minus signs make (gx, gy, 1) the
      // surface normal.
      const double gx = -b.depth * (h[si + 1] - h[si - 1]) / 2.0;
      const double gy = -b.depth * (h[si + w] - h[si - w]) / 2.0;
      // The cosine between the light and the normalised surface normal.
      const double s = (lx * gx + ly * gy + lz) / std::sqrt(gx * gx + gy * gy + 1.0);
      const float delta = gloss(static_cast<float>(s)) - gf;
      // Within the bevel's area: inside the shape for inner bevels, outside for outer ones.
      const float in = a[si];
      float area = 1.f;
      // Outer bevels show outside the shape; emboss and pillow styles keep area 1 and show on both
      // sides.
      if (b.style == S::InnerBevel || b.style == S::StrokeEmboss) area = in;
      else if (b.style == S::OuterBevel) area = 1.f - in;
      if (delta > 0.f) m.highlight[i] = area * std::min(1.f, delta / std::max(1.f - gf, 0.001f));
      else m.shadow[i] = area * std::min(1.f, -delta / std::max(gf, 0.001f));
    }
  return m;
}

// Lerps every pixel of `w` toward `c` by `k` (premultiplied).
void mixPremultiplied(float* w, const float* c, const float* k, std::size_t n) {
  // Premultiplied colour and alpha are lerped, then colour is divided by the new alpha to return
  // to straight RGBA; t ≤ 0 leaves the pixel and a zero alpha gives black. Example: transparent
  // toward opaque red at t 0.5 gives alpha 0.5 and red 1.
  for (std::size_t i = 0; i < n; ++i) {
    const float t = k[i];
    if (t <= 0.f) continue;
    float* a = w + i * 4;
    const float* b = c + i * 4;
    const float alpha = a[3] + t * (b[3] - a[3]);
    for (int ch = 0; ch < 3; ++ch) a[ch] = alpha > 0.f ? (a[ch] * a[3] + t * (b[ch] * b[3] - a[ch] * a[3])) / alpha : 0.f;
    a[3] = alpha;
  }
}

// Only enabled items of the given kind.
bool isKind(const EffectItem& it, EffectKind k) { return it.kind == k && it.enabled(); }

}  // namespace

// --- public -----------------------------------------------------------------------------------------

Reach reachOf(const doc::Document& d, const doc::Layer& l) {
  // Nothing reaches past the shape when the layer's effects are not drawn. Drop shadows shift
  // their margin by the offset on each side. Example: shiftedMargin 6 and shift (5, 0) give left
  // 1, right 11, top and bottom 6.
  Reach out;
  if (!l.effects.drawn()) return out;
  for (const auto& it : l.effects.items) {
    if (!it.enabled()) continue;
    const ItemReach r = itemReach(d, it);
    int left = r.outward, right = r.outward, top = r.outward, bottom = r.outward;
    if (it.kind == EffectKind::DropShadow) {
      left = std::max(0, r.shiftedMargin - r.shift.dx);
      right = std::max(0, r.shiftedMargin + r.shift.dx);
      top = std::max(0, r.shiftedMargin - r.shift.dy);
      bottom = std::max(0, r.shiftedMargin + r.shift.dy);
    }
    out.left = std::max(out.left, left);
    out.right = std::max(out.right, right);
    out.top = std::max(out.top, top);
    out.bottom = std::max(out.bottom, bottom);
  }
  return out;
}

// The widest unshifted margin of the enabled items, which composite prefetches; shiftedMargin is
// not included.
int marginOf(const doc::Document& d, const doc::Layer& l) {
  int m = 0;
  for (const auto& it : l.effects.items)
    if (it.enabled()) m = std::max(m, itemReach(d, it).margin);
  return m;
}

// An empty shape gives an empty extent even when effects would reach beyond it.
Rect effectsExtent(const doc::Document& d, const doc::Layer& l, const Rect& shapeBounds) {
  if (shapeBounds.empty()) return {};
  const Reach r = reachOf(d, l);
  // The bounds stay within 32 bits: every reach is bounded by the effect limits.
  auto clampAdd = [](std::int32_t v, int by) {
    const std::int64_t s = std::int64_t(v) + by;
    // Sums are formed in 64 bits and clamped to half the int32 range.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, INT32_MIN / 2, INT32_MAX / 2));
  };
  return {clampAdd(shapeBounds.x0, -r.left), clampAdd(shapeBounds.y0, -r.top), clampAdd(shapeBounds.x1, r.right),
          clampAdd(shapeBounds.y1, r.bottom)};
}

// The mask of one effect alone over r, r.area() values written to out. Strokes weight their
// outside band by 1 − alpha and their inside band by alpha, bevels give highlight minus shadow
// (−1..1), and kinds without a mask give the shape's coverage.
void effectMask(const EffectItem& item, const doc::Document& d, const Rect& r,
                const std::function<void(const Rect&, float*)>& shape, float* out) {
  ShapeReader reader(shape);
  const std::vector<float> alpha = reader.over(r);
  Piece p{d, r, areaOf(r), reader, alpha};
  std::vector<float> m;
  switch (item.kind) {
    case EffectKind::DropShadow: m = shadowMask(p, std::get<doc::Shadow>(item.fx), false); break;
    case EffectKind::InnerShadow: m = shadowMask(p, std::get<doc::Shadow>(item.fx), true); break;
    case EffectKind::OuterGlow: m = glowMask(p, std::get<doc::Glow>(item.fx), false); break;
    case EffectKind::InnerGlow: m = glowMask(p, std::get<doc::Glow>(item.fx), true); break;
    case EffectKind::Satin: m = satinMask(p, std::get<doc::Satin>(item.fx)); break;
    case EffectKind::Stroke: {
      auto b = strokeBands(p, std::get<doc::StrokeFx>(item.fx));
      m.assign(p.n, 0.f);
      for (std::size_t i = 0; i < p.n; ++i)
        m[i] = std::max(b.outside.empty() ? 0.f : b.outside[i] * (1.f - alpha[i]), b.inside.empty() ? 0.f : b.inside[i] * alpha[i]);
      break;
    }
    case EffectKind::BevelEmboss: {
      auto b = bevelMasks(p, std::get<doc::Bevel>(item.fx), nullptr);
      m.assign(p.n, 0.f);
      for (std::size_t i = 0; i < p.n; ++i) m[i] = b.highlight[i] - b.shadow[i];
      break;
    }
    default:
      m = alpha;
      break;
  }
  std::copy(m.begin(), m.end(), out);
}

// Composites one layer and its effects onto buf, which holds the backdrop over in.r as straight
// RGBA; shape reads go through one reader prefetched with the widest margin so most mask reads
// crop that copy.
void composite(const LayerInput& in, float* buf) {
  const doc::Document& d = *in.doc;
  const doc::Layer& l = *in.layer;
  const Rect r = in.r;
  const std::size_t n = areaOf(r);
  ShapeReader reader(in.shape);
  reader.prefetch(grow(r, marginOf(d, l)));
  const std::vector<float> alpha = reader.over(r);
  Piece p{d, r, n, reader, alpha};
  const PaintSource paint(d, r, in.bounds);
  const auto& items = l.effects.items;

  // W starts as a copy of the backdrop; buf stays the backdrop until the final step.
  std::vector<float> W(buf, buf + n * 4);

  // 1. Behind the layer.
  for (const auto& it : items) {
    if (!isKind(it, EffectKind::DropShadow)) continue;
    const auto& s = std::get<doc::Shadow>(it.fx);
    std::vector<float> m = shadowMask(p, s, false);
    // The layer's shape knocks the shadow out whatever its fill, so that a layer at fill 0
    // shows only the shadow beyond its edge.
    if (s.knocks_out)
      for (std::size_t i = 0; i < n; ++i) m[i] *= 1.f - alpha[i];
    paintOnto(in, W.data(), paint.color(s.color), m, s.common);
  }
  for (const auto& it : items) {
    if (!isKind(it, EffectKind::OuterGlow)) continue;
    const auto& g = std::get<doc::Glow>(it.fx);
    std::vector<float> m = glowMask(p, g, false);
    std::vector<float> src = g.paint.kind == doc::FxPaint::Kind::Gradient ? glowGradient(p, g, m) : paint.paint(g.paint);
    paintOnto(in, W.data(), src, m, g.common);
  }
  // Stroke bands are computed once and used twice: outside bands on W now, inside bands on C after
  // the interior.
  std::vector<std::pair<const doc::StrokeFx*, StrokeBands>> strokes;
  for (const auto& it : items) {
    if (!isKind(it, EffectKind::Stroke)) continue;
    const auto& s = std::get<doc::StrokeFx>(it.fx);
    strokes.emplace_back(&s, strokeBands(p, s));
  }
  for (const auto& [s, bands] : strokes)
    if (!bands.outside.empty()) paintOnto(in, W.data(), paint.paint(s->paint), bands.outside, s->common);

  // 2. The interior, as if the layer were opaque.
  std::vector<float> solid(in.pixels, in.pixels + n * 4);
  // Any coverage above 0 becomes alpha 1, so the interior is the layer's colour at full strength;
  // the real soft edge comes from alpha in step 3.
  for (std::size_t i = 0; i < n; ++i) solid[i * 4 + 3] = solid[i * 4 + 3] > 0.f ? 1.f : 0.f;
  // Overlays cover the whole piece; the shape limits them when C is mixed into W.
  const std::vector<float> ones(n, 1.f);
  auto interiorEffects = [&](float* dst) {
    // Pattern, gradient, then colour overlays, so a colour overlay is painted over the other two.
    for (EffectKind k : {EffectKind::PatternOverlay, EffectKind::GradientOverlay, EffectKind::ColorOverlay}) {
      for (const auto& it : items) {
        if (!isKind(it, k)) continue;
        if (k == EffectKind::ColorOverlay) {
          const auto& o = std::get<doc::ColorOverlay>(it.fx);
          paintOnto(in, dst, paint.color(o.color), ones, o.common);
        } else if (k == EffectKind::GradientOverlay) {
          const auto& o = std::get<doc::GradientOverlay>(it.fx);
          paintOnto(in, dst, paint.gradient(o.gradient, o.dither, o.interpolation), ones, o.common);
        } else {
          const auto& o = std::get<doc::PatternOverlay>(it.fx);
          paintOnto(in, dst, paint.pattern(o.id, o.scale, o.link, o.phase), ones, o.common);
        }
      }
    }
    for (const auto& it : items)
      if (isKind(it, EffectKind::Satin)) {
        const auto& s = std::get<doc::Satin>(it.fx);
        paintOnto(in, dst, paint.color(s.color), satinMask(p, s), s.common);
      }
    for (const auto& it : items)
      if (isKind(it, EffectKind::InnerGlow)) {
        const auto& g = std::get<doc::Glow>(it.fx);
        std::vector<float> m = glowMask(p, g, true);
        std::vector<float> src = g.paint.kind == doc::FxPaint::Kind::Gradient ? glowGradient(p, g, m) : paint.paint(g.paint);
        paintOnto(in, dst, src, m, g.common);
      }
  };

  // The layer's own blend runs at opacity 1, as opacity is applied at the end; Dissolve and
  // PassThrough blend as Normal here, Dissolve being applied at the end.
  color::BlendParams layerBlend = in.blend;
  layerBlend.opacity = 1.f;
  if (layerBlend.mode == color::BlendMode::Dissolve || layerBlend.mode == color::BlendMode::PassThrough)
    layerBlend.mode = color::BlendMode::Normal;
  std::vector<float> C = W;
  auto blendLayer = [&](const float* src, const color::BlendParams& bp) {
    const std::size_t w = static_cast<std::size_t>(r.width());
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      const std::size_t off = std::size_t(y - r.y0) * w;
      color::SpanOptions o;
      o.x = r.x0;
      o.y = y;
      color::blendSpan(bp, C.data() + off * 4, src + off * 4, w, o);
    }
  };
  // With blendInterior the interior effects go onto the layer's colour first and the result is
  // blended once; otherwise the layer is blended and then painted over. Clipped layers go onto C
  // after the layer's blend in both cases.
  if (l.advanced.blendInterior) {
    std::vector<float> interior = solid;
    interiorEffects(interior.data());
    blendLayer(interior.data(), layerBlend);
  } else {
    blendLayer(solid.data(), layerBlend);
    if (in.clips) in.clips(C.data());
    interiorEffects(C.data());
  }
  if (l.advanced.blendInterior && in.clips) in.clips(C.data());
  // Inner shadows and inner stroke bands come after clipped layers and interior effects, so they
  // show above both.
  for (const auto& it : items)
    if (isKind(it, EffectKind::InnerShadow)) {
      const auto& s = std::get<doc::Shadow>(it.fx);
      paintOnto(in, C.data(), paint.color(s.color), shadowMask(p, s, true), s.common);
    }
  for (const auto& [s, bands] : strokes)
    if (!bands.inside.empty()) paintOnto(in, C.data(), paint.paint(s->paint), bands.inside, s->common);

  // 3. The layer's shape lets the interior through.
  mixPremultiplied(W.data(), C.data(), alpha.data(), n);

  // 4. Bevels.
  for (const auto& it : items)
    if (isKind(it, EffectKind::BevelEmboss)) {
      const auto& b = std::get<doc::Bevel>(it.fx);
      // Painted on W after the interior mix, so outer parts of bevels reach beyond the shape;
      // highlight and shadow each use their own mode and opacity and can be disabled alone.
      BevelMasks m = bevelMasks(p, b, nullptr);
      if (b.highlight.enabled) paintOnto(in, W.data(), paint.color(b.highlight_color), m.highlight, b.highlight);
      if (b.shadow.enabled) paintOnto(in, W.data(), paint.color(b.shadow_color), m.shadow, b.shadow);
    }

  // 5. Opacity (and the masks that hide effects) over the backdrop.
  const float op = std::clamp(in.blend.opacity, 0.f, 1.f);
  const std::size_t w = static_cast<std::size_t>(r.width());
  // Dissolve copies W whole where the dissolve test passes at opacity × hide coverage and keeps
  // the backdrop elsewhere.
  if (in.blend.mode == color::BlendMode::Dissolve) {
    for (std::size_t i = 0; i < n; ++i) {
      const float k = op * (in.hideCoverage ? in.hideCoverage[i] : 1.f);
      const auto x = r.x0 + static_cast<std::int32_t>(i % w), y = r.y0 + static_cast<std::int32_t>(i / w);
      if (color::dissolveShows(x, y, k)) std::copy(&W[i * 4], &W[i * 4] + 4, buf + i * 4);
    }
    return;
  }
  // Otherwise each pixel moves from the backdrop toward W by opacity times the hide coverage.
  std::vector<float> k(n, op);
  if (in.hideCoverage)
    for (std::size_t i = 0; i < n; ++i) k[i] *= in.hideCoverage[i];
  mixPremultiplied(buf, W.data(), k.data(), n);
}

// Accumulated seconds of blurring and distance transforms since the last reset.
Timing timing() {
  return {double(g_blurNs.load()) * 1e-9, double(g_distanceNs.load()) * 1e-9};
}
// Clears both totals; the enabled flag is left as it is.
void resetTiming() {
  g_blurNs = 0;
  g_distanceNs = 0;
}
// Turns measurement on or off for all later blurs and distance transforms.
void enableTiming(bool on) { g_timing = on; }

}  // namespace tintwerk::compose::effects

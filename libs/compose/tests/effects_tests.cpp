/*
 * Tests the layer-effect building blocks one at a time (separable box blur, exact squared distance
 * transform, dilation, light-angle offsets, contour tables, position-seeded noise), then the
 * effects pipeline as renderRegion draws it. The pipeline tests build an F32 document whose layer
 * 0 is an opaque white canvas and whose layer 1 is a red square over 20..40 carrying the given
 * effect items, so they reach layer 1 as d.layers[1]. Most checks compare exact pixels, so any
 * change to rounding in offsets, blur reach or blending shows up at once. The last tests check
 * that tiled and one-piece renders agree, that the effect extent reaches past the layer's own
 * tiles, and that every kind's mask stays finite and in range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/compose/effects/effects.hpp"
#include "tintwerk/compose/effects/masks.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/doc/tree.hpp"

using namespace tintwerk;
using namespace tintwerk::compose;
using namespace tintwerk::compose::effects;
using doc::EffectItem;
using doc::EffectKind;
using doc::Layer;
using raster::Rect;

namespace {

// --- building blocks ----------------------------------------------------------------------------

TEST(EffectBlur, BoxWeightsWithFractionalEnds) {
  struct Case {
    float width;
    std::vector<float> weights;  // centred on the impulse
  };
  // The widths count pixels covered, and the ends take the fractional part. Width 2 is the centre
  // pixel plus half of each neighbour, all divided by 2, giving 0.25, 0.5, 0.25. Width 4 is three
  // full pixels at 0.25 plus two halves at 0.125. Widths 0.5 and 1 leave the impulse as it is.
  for (const Case& c : {Case{3, {1 / 3.f, 1 / 3.f, 1 / 3.f}}, Case{2, {0.25f, 0.5f, 0.25f}},
                        Case{4, {0.125f, 0.25f, 0.25f, 0.25f, 0.125f}}, Case{0.5f, {1}}, Case{1, {1}}}) {
    // Every row holds the same impulse, so the middle row after the column pass shows the row
    // kernel alone.
    const int w = 11, h = 21;
    std::vector<float> plane(std::size_t(w) * h, 0.f);
    for (int y = 0; y < h; ++y) plane[std::size_t(y) * w + 5] = 1.f;
    effectBlur(plane.data(), w, h, c.width);
    // Row 10 is the middle of 21 rows, far beyond the reach of the top and bottom edges at these
    // widths, so the column pass leaves the uniform columns unchanged there.
    const float* row = plane.data() + std::size_t(10) * w;
    // k is the kernel's half length; for example, five weights give k = 2, the reach on each side.
    const int k = static_cast<int>(c.weights.size()) / 2;
    for (int x = 0; x < w; ++x) {
      const int off = x - 5;
      const float want = std::abs(off) <= k ? c.weights[std::size_t(off + k)] : 0.f;
      EXPECT_NEAR(row[x], want, 1e-4f) << "width " << c.width << " at " << off;
    }
    // blurReach must equal that half length: 1 for widths 2 and 3, 2 for width 4, and 0 for widths
    // 0.5 and 1.
    EXPECT_EQ(blurReach(c.width), k) << c.width;
  }
  // A NaN width must leave the plane untouched rather than spreading NaN through it.
  std::vector<float> p{0, 1, 0, 0};
  effectBlur(p.data(), 4, 1, std::nanf(""));
  EXPECT_EQ(p, (std::vector<float>{0, 1, 0, 0}));
}

TEST(EffectBlur, ColumnsAreBlurredLikeRows) {
  const int w = 40, h = 33;
  std::vector<float> a(std::size_t(w) * h, 0.f);
  a[std::size_t(16) * w + 20] = 1.f;
  // Width 5 gives five weights of 1/5 each, so the 2-D response is 1/25 over a 5 × 5 square.
  effectBlur(a.data(), w, h, 5);
  // Separable: the impulse response is the outer product of the row kernel.
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) EXPECT_NEAR(a[std::size_t(16 + dy) * w + 20 + dx], 1.f / 25.f, 1e-5f);
  // Offset 3 lies beyond the reach of 2, so the value is exactly zero, not just small.
  EXPECT_EQ(a[std::size_t(16) * w + 23], 0.f);
}

TEST(DistanceTransform, ExactAgainstBruteForce) {
  // The fixed seed makes the layout repeatable; about one pixel in 29 becomes a feature.
  std::mt19937 rng(7);
  const int w = 37, h = 23;
  std::vector<std::uint8_t> f(std::size_t(w) * h);
  for (auto& v : f) v = (rng() % 29) == 0;
  std::vector<float> d(f.size());
  std::vector<std::int32_t> nearest(f.size());
  // Fills d with the squared Euclidean distance to the nearest feature and fills nearest with that
  // feature's index, y * w + x.
  squaredDistances(f.data(), w, h, d.data(), nearest.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float best = 1e20f;
      for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx)
          if (f[std::size_t(yy) * w + xx]) best = std::min(best, float((x - xx) * (x - xx) + (y - yy) * (y - yy)));
      const std::size_t i = std::size_t(y) * w + x;
      // Squared integer distances are exactly representable in float, so an exact comparison is
      // valid here.
      ASSERT_EQ(d[i], best) << x << "," << y;
      const int n = nearest[i];
      // Several features may tie, so the check only requires that nearest names some feature at
      // the best distance.
      ASSERT_GE(n, 0);
      ASSERT_TRUE(f[std::size_t(n)]);
      const int nx = n % w, ny = n / w;
      EXPECT_EQ(float((x - nx) * (x - nx) + (y - ny) * (y - ny)), best);
    }
  // Without any feature every distance is "infinite".
  std::vector<std::uint8_t> none(9, 0);
  std::vector<float> dn(9);
  // This call passes no nearest array, so that output is optional.
  squaredDistances(none.data(), 3, 3, dn.data());
  EXPECT_GE(dn[4], 1e19f);
}

TEST(Dilate, GrowsByTheRadius) {
  const int w = 21;
  std::vector<float> p(std::size_t(w) * w, 0.f);
  p[std::size_t(10) * w + 10] = 1.f;
  // The plane is grown by radius 3 around the single pixel.
  dilate(p.data(), w, w, 3);
  EXPECT_EQ(p[std::size_t(10) * w + 13], 1.f);  // 3 pixels away: inside the radius
  EXPECT_EQ(p[std::size_t(10) * w + 14], 0.f);
  EXPECT_EQ(p[std::size_t(12) * w + 12], 1.f);  // distance 2.83
  // At (12, 13) the distance is √13 ≈ 3.606, so coverage is 1 − (3.606 − 3) ≈ 0.394. The rim is
  // one pixel wide and falls off linearly past the radius.
  EXPECT_NEAR(p[std::size_t(13) * w + 12], 1.f + 3.f - std::sqrt(13.f), 1e-5f);  // soft rim
}

TEST(Offset, LightFromTheUpperLeftCastsDownRight) {
  // Distance 10 at 120°: dx = −10·cos 120° = 5 and dy = 10·sin 120° ≈ 8.66, which rounds to 9.
  const Offset o = offsetFor(120, 10);
  EXPECT_EQ(o.dx, 5);
  EXPECT_EQ(o.dy, 9);
  // Zero distance gives no offset at any angle.
  const Offset z = offsetFor(90, 0);
  EXPECT_EQ(z.dx, 0);
  EXPECT_EQ(z.dy, 0);
}

TEST(Contour, LinearIsIdentityAndPresetsReshape) {
  const ContourTable lin(*doc::contourPreset("Linear"));
  EXPECT_TRUE(lin.identity());
  EXPECT_EQ(lin(0.37f), 0.37f);
  const ContourTable cone(*doc::contourPreset("Cone"));
  // Cone rises linearly to 1 at the middle and falls back to 0, so 0.25 maps to 0.5.
  EXPECT_NEAR(cone(0.f), 0.f, 1e-4f);
  EXPECT_NEAR(cone(0.5f), 1.f, 1e-3f);
  EXPECT_NEAR(cone(0.25f), 0.5f, 1e-3f);
  EXPECT_NEAR(cone(1.f), 0.f, 1e-4f);
  // A smooth curve stays within 0..1 and passes through its points.
  const ContourTable ring(*doc::contourPreset("Ring - Double"));
  // Checks 101 samples across the domain for values that overshoot 0..1 between the curve's
  // points.
  for (float v = 0; v <= 1.f; v += 0.01f) {
    EXPECT_GE(ring(v), 0.f);
    EXPECT_LE(ring(v), 1.f);
  }
  EXPECT_NEAR(ring(0.25f), 1.f, 1e-3f);
}

// A bevel's shade runs over -1..1; every contour, the linear one too, reads it clamped into
// its 0..1 domain.
TEST(Contour, InputsOutsideTheDomainAreClamped) {
  for (const char* name : {"Linear", "Cone", "Gaussian"}) {
    const ContourTable t(*doc::contourPreset(name));
    EXPECT_EQ(t(-0.6f), t(0.f)) << name;
    EXPECT_EQ(t(1.7f), t(1.f)) << name;
    // NaN reads as the low end of the domain.
    EXPECT_EQ(t(std::nanf("")), t(0.f)) << name;
    EXPECT_GE(t(-0.6f), 0.f) << name;
  }
}

TEST(Noise, DependsOnlyOnThePosition) {
  std::vector<float> a(64, 0.5f), b(16, 0.5f);
  addNoise(a.data(), Rect{0, 0, 8, 8}, 0.8f);
  // The second window overlaps the first at 4..8, so equal values there show that the noise is
  // seeded by absolute position, not by buffer offset.
  addNoise(b.data(), Rect{4, 4, 8, 8}, 0.8f);
  for (int y = 4; y < 8; ++y)
    for (int x = 4; x < 8; ++x) EXPECT_EQ(a[std::size_t(y) * 8 + x], b[std::size_t(y - 4) * 4 + x - 4]);
  bool varied = false;
  for (float v : a) varied = varied || v != 0.5f;
  EXPECT_TRUE(varied);
  std::vector<float> zero(4, 0.f);
  // A zero value stays zero even at full noise, so noise only changes pixels that already hold
  // something.
  addNoise(zero.data(), Rect{0, 0, 2, 2}, 1.f);
  EXPECT_EQ(zero, std::vector<float>(4, 0.f));
}

// --- the pipeline through the compositor -------------------------------------------------------

doc::Document fxDoc(std::uint32_t w, std::uint32_t h) {
  doc::Document d;
  d.size = {w, h};
  // F32 depth keeps results off any 8- or 16-bit grid, so the exact pixel comparisons below do not
  // meet rounding.
  d.depth = raster::SampleType::F32;
  return d;
}

Layer fxSolid(const doc::Document& d, float r, float g, float b, float a, Rect rect) {
  Layer l;
  l.name = "shape";
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  std::vector<float> px(static_cast<std::size_t>(rect.area()) * 4);
  // Stores straight (not premultiplied) RGBA over the rect only; the rest of the layer stays
  // transparent.
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  EXPECT_TRUE(l.raster()->surface.writeRegion(rect, px).ok());
  return l;
}

// Appends at the top of the root list, so later calls stack above earlier ones.
doc::LayerId fxAdd(doc::Document& d, Layer l) { return doc::insertAt(d, {}, d.layers.size(), std::move(l)); }

std::array<float, 4> px(const CompositeBuffer& b, int x, int y) {
  const float* p = b.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

EffectItem dropShadow(float distance, float size, float spread = 0, float angle = 120) {
  EffectItem it = EffectItem::make(EffectKind::DropShadow);
  // Turning global light off makes the item's own angle apply. The blue colour tells the shadow
  // apart from the red square and the white canvas.
  auto& s = std::get<doc::Shadow>(it.fx);
  s.use_global_light = false;
  s.angle = angle;
  s.distance = distance;
  s.size = size;
  s.spread = spread;
  s.common = {true, color::BlendMode::Normal, 1.f};
  s.color = {0, 0, 1};
  return it;
}

// White canvas, a red square 20..40 with the given effects.
doc::Document squareWith(std::vector<EffectItem> fx, std::uint32_t size = 64) {
  doc::Document d = fxDoc(size, size);
  fxAdd(d, fxSolid(d, 1, 1, 1, 1, Rect{0, 0, int(size), int(size)}));
  Layer sq = fxSolid(d, 1, 0, 0, 1, Rect{20, 20, 40, 40});
  sq.effects.items = std::move(fx);
  fxAdd(d, std::move(sq));
  return d;
}

TEST(Effects, FillZeroShowsOnlyTheShadowAndOpacityZeroNothing) {
  // Distance 6 at 120° moves the shadow 3 right and 5 down (−6·cos 120° = 3, 6·sin 120° ≈ 5.2),
  // covering 23..43 × 25..45.
  doc::Document d = squareWith({dropShadow(6, 0)});
  d.layers[1].fill_opacity = 0;
  auto out = renderRegion(d, d.canvas());
  // Under the layer the shadow is knocked out; beside it, down and right, the shadow shows.
  EXPECT_EQ(px(out, 30, 30), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(px(out, 42, 44), (std::array<float, 4>{0, 0, 1, 1}));
  d.layers[1].opacity = 0;
  out = renderRegion(d, d.canvas());
  // With opacity 0 the shadow goes too, not just the fill; every third pixel is checked.
  for (int y = 0; y < 64; y += 3)
    for (int x = 0; x < 64; x += 3) ASSERT_EQ(px(out, x, y), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(Effects, BlendInteriorFadesOverlaysWithFill) {
  EffectItem overlay = EffectItem::make(EffectKind::ColorOverlay);
  std::get<doc::ColorOverlay>(overlay.fx).color = {0, 1, 0};
  doc::Document d = squareWith({overlay});
  d.layers[1].fill_opacity = 0;
  auto out = renderRegion(d, d.canvas());
  EXPECT_EQ(px(out, 30, 30), (std::array<float, 4>{0, 1, 0, 1}));  // off: the overlay stays
  d.layers[1].advanced.blendInterior = true;
  out = renderRegion(d, d.canvas());
  EXPECT_EQ(px(out, 30, 30), (std::array<float, 4>{1, 1, 1, 1}));  // on: it fades with fill
}

TEST(Effects, ZeroShadowLiesUnderTheLayer) {
  EffectItem s = dropShadow(0, 0);
  // Knockout off lets the shadow show through the half-filled layer; with zero distance and size,
  // the shadow matches the square exactly.
  std::get<doc::Shadow>(s.fx).knocks_out = false;
  doc::Document d = squareWith({s});
  d.layers[1].fill_opacity = 0.5f;
  auto out = renderRegion(d, d.canvas());
  // Half red over the blue shadow, exactly the square.
  const auto in = px(out, 20, 20);
  // Half red over blue: red 0.5, blue 0.5.
  EXPECT_NEAR(in[0], 0.5f, 1e-5f);
  EXPECT_NEAR(in[2], 0.5f, 1e-5f);
  EXPECT_EQ(px(out, 19, 20), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(px(out, 40, 39), (std::array<float, 4>{1, 1, 1, 1}));
  std::get<doc::Shadow>(d.layers[1].effects.items[0].fx).knocks_out = true;
  out = renderRegion(d, d.canvas());
  // With knockout on, the shadow is removed under the layer, so the half fill mixes red with
  // white: (1, 0.5, 0.5).
  const auto knocked = px(out, 30, 30);  // half red over white: no blue left
  EXPECT_NEAR(knocked[2], 0.5f, 1e-5f);
  EXPECT_NEAR(knocked[1], 0.5f, 1e-5f);
}

TEST(Effects, FullSpreadIsAHardShadowGrownBySize) {
  // Spread 1 makes the edge hard, and size 5 grows the square by five pixels on every side:
  // 15..44.
  doc::Document d = squareWith({dropShadow(0, 5, 1)});
  auto out = renderRegion(d, d.canvas());
  EXPECT_EQ(px(out, 44, 30), (std::array<float, 4>{0, 0, 1, 1}));  // 5 px right of the square
  EXPECT_EQ(px(out, 45, 30), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(px(out, 15, 30), (std::array<float, 4>{0, 0, 1, 1}));
}

TEST(Effects, AngleAndGlobalLightMoveTheShadow) {
  // 120° at distance 10 gives offset (5, 9), so the shadow spans x 25..45 and y 29..49.
  doc::Document d = squareWith({dropShadow(10, 0)});
  auto out = renderRegion(d, d.canvas());
  // 120°: 5 right, 9 down.
  EXPECT_EQ(px(out, 44, 48), (std::array<float, 4>{0, 0, 1, 1}));
  // The red layer draws above its own shadow where they overlap.
  EXPECT_EQ(px(out, 24, 22), (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(px(out, 45, 30), (std::array<float, 4>{1, 1, 1, 1}));
  auto& s = std::get<doc::Shadow>(d.layers[1].effects.items[0].fx);
  s.use_global_light = true;
  // Angle 0 gives offset (−10, 0), moving the shadow to x 10..30.
  d.global_light.angle = 0;  // light from the right: the shadow falls to the left
  out = renderRegion(d, d.canvas());
  EXPECT_EQ(px(out, 12, 30), (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(px(out, 44, 48), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(Effects, OutsideStrokeCoversItsBand) {
  EffectItem st = EffectItem::make(EffectKind::Stroke);
  auto& s = std::get<doc::StrokeFx>(st.fx);
  // An outside stroke 4 px wide covers columns 40..43 to the right of the square.
  s.size = 4;
  s.paint.color = {0, 1, 0};
  doc::Document d = squareWith({st});
  auto out = renderRegion(d, d.canvas());
  EXPECT_EQ(px(out, 42, 30), (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_EQ(px(out, 43, 30), (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_EQ(px(out, 44, 30), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(px(out, 39, 30), (std::array<float, 4>{1, 0, 0, 1}));  // the layer stays
  s.position = doc::StrokePosition::Inside;
  // s points into the local st, so the edited copy must be stored back into the document for the
  // change to render.
  d.layers[1].effects.items[0] = st;
  out = renderRegion(d, d.canvas());
  // An inside stroke covers 36..39 and adds nothing outside the square.
  EXPECT_EQ(px(out, 36, 30), (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_EQ(px(out, 35, 30), (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(px(out, 40, 30), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(Effects, AClippedLayerDrawsItsEffectsWithinTheBase) {
  EffectItem st = EffectItem::make(EffectKind::Stroke);
  auto& s = std::get<doc::StrokeFx>(st.fx);
  s.size = 4;
  s.paint.color = {0, 1, 0};
  doc::Document d = fxDoc(64, 64);
  // The base spans 10..42 × 10..54. The stroke band 40..43 is cut at 42, and below the square the
  // band 40..43 lies inside the base.
  fxAdd(d, fxSolid(d, 1, 0, 0, 1, Rect{10, 10, 42, 54}));  // the base ends 2 px beyond the square
  Layer sq = fxSolid(d, 0, 0, 1, 1, Rect{20, 20, 40, 40});
  sq.clipped = true;
  sq.effects.items = {st};
  fxAdd(d, std::move(sq));
  auto out = renderRegion(d, d.canvas());
  EXPECT_EQ(px(out, 30, 30), (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(px(out, 41, 30), (std::array<float, 4>{0, 1, 0, 1}));  // the stroke, inside the base
  EXPECT_EQ(px(out, 30, 42), (std::array<float, 4>{0, 1, 0, 1}));
  // This document has no white canvas, so pixels beyond the base are transparent.
  EXPECT_EQ(px(out, 43, 30)[3], 0.f);  // beyond the base: nothing
  EXPECT_EQ(px(out, 30, 50), (std::array<float, 4>{1, 0, 0, 1}));  // the base beyond the stroke
}

// Overlays colour the base's clipped layers too (files show the overlay over them); with
// blendInterior they colour the base's own pixels only and the clipped layers stay on top.
TEST(Effects, OverlaysCoverTheClippedLayersUnlessBlendedAsInterior) {
  struct Case {
    bool blendInterior;
    std::array<float, 4> overClip, baseOnly;
  };
  // A green overlay at 0.5 over red gives (0.5, 0.5, 0). Over the clipped blue it gives (0, 0.5,
  // 0.5) unless blendInterior keeps the blue untouched on top.
  for (const Case& c : {Case{false, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0, 1}},
                        Case{true, {0, 0, 1, 1}, {0.5f, 0.5f, 0, 1}}}) {
    EffectItem ov = EffectItem::make(EffectKind::ColorOverlay);
    auto& o = std::get<doc::ColorOverlay>(ov.fx);
    o.color = {0, 1, 0};
    o.common.opacity = 0.5f;
    doc::Document d = squareWith({ov});
    d.layers[1].advanced.blendInterior = c.blendInterior;
    Layer clip = fxSolid(d, 0, 0, 1, 1, Rect{30, 20, 40, 40});
    clip.clipped = true;
    fxAdd(d, std::move(clip));
    auto out = renderRegion(d, d.canvas());
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_NEAR(px(out, 35, 30)[ch], c.overClip[ch], 1e-5f) << c.blendInterior << " channel " << ch;
      EXPECT_NEAR(px(out, 25, 30)[ch], c.baseOnly[ch], 1e-5f) << c.blendInterior << " channel " << ch;
    }
  }
}

// An inside stroke measures from the shape's outline, also where the outline lies beyond the
// canvas; a fill layer ends at the canvas.
TEST(Effects, InsideStrokeFollowsAShapeOutlineBeyondTheCanvas) {
  struct Case {
    bool shape;
    int firstWhite;  // the first column the stroke leaves alone
  };
  // The shape's outline lies at −1 and 33, one pixel beyond the canvas, so a 4 px inside stroke
  // keeps only columns 0..2 on the canvas. The fill layer's edge is at 0 and 32, so its stroke
  // covers 0..3.
  for (const Case& c : {Case{true, 3}, Case{false, 4}}) {
    doc::Document d = fxDoc(32, 32);
    Layer l;
    doc::FillContent white;
    white.color = {1, 1, 1};
    if (c.shape) {
      doc::ShapeContent sh;
      doc::Subpath sp;
      sp.closed = true;
      for (auto [x, y] : {std::pair{-1.0, -1.0}, {33.0, -1.0}, {33.0, 33.0}, {-1.0, 33.0}})
        sp.knots.push_back({{x, y}, {x, y}, {x, y}, false});
      sh.path.subpaths.push_back(sp);
      sh.fill = doc::fillJson(white);
      l.content = sh;
    } else {
      l.content = white;
    }
    EffectItem st = EffectItem::make(EffectKind::Stroke);
    auto& s = std::get<doc::StrokeFx>(st.fx);
    s.size = 4;
    s.position = doc::StrokePosition::Inside;
    s.paint.color = {0, 1, 0};
    l.effects.items = {st};
    fxAdd(d, std::move(l));
    auto out = renderRegion(d, d.canvas());
    EXPECT_EQ(px(out, c.firstWhite - 1, 16), (std::array<float, 4>{0, 1, 0, 1})) << c.shape;
    EXPECT_EQ(px(out, c.firstWhite, 16), (std::array<float, 4>{1, 1, 1, 1})) << c.shape;
    // The bottom band follows the same rule: rows 29..31 for the shape and 28..31 for the fill.
    EXPECT_EQ(px(out, 16, 32 - c.firstWhite), (std::array<float, 4>{0, 1, 0, 1})) << c.shape;
  }
}

TEST(Effects, BevelLightsTheSideFacingTheLight) {
  EffectItem b = EffectItem::make(EffectKind::BevelEmboss);
  auto& bv = std::get<doc::Bevel>(b.fx);
  bv.technique = doc::BevelTechnique::ChiselHard;
  bv.size = 6;
  bv.use_global_light = false;  // 120°: from the upper left
  doc::Document d = squareWith({b});
  auto out = renderRegion(d, d.canvas());
  // Pixel 22 lies 2 px inside the left edge, within the 6 px bevel; pixel 30 is more than 6 px
  // from every edge.
  const auto upperLeft = px(out, 22, 30), lowerRight = px(out, 37, 30), middle = px(out, 30, 30);
  // Inside a hard chisel the height rises one pixel per pixel: the normal there is (1, 0, 1)/√2
  // against a light from 120° at 30° altitude, screened with white at 0.75.
  const double lx = std::cos(M_PI / 6) * std::cos(2 * M_PI / 3), lz = std::sin(M_PI / 6);
  // The shade is the dot product of the normal and the light: (−lx + lz)/√2 ≈ 0.66. A flat top has
  // shade lz, which the rescaling (shade − lz)/(1 − lz) turns into no change.
  const double shade = (-lx + lz) / std::sqrt(2.0);
  // Screening red with white at strength α raises green from 0 to α, here about 0.24.
  EXPECT_NEAR(upperLeft[1], 0.75 * (shade - lz) / (1 - lz), 1e-3);  // lightened with white
  EXPECT_LT(lowerRight[0], 0.8f);  // darkened
  EXPECT_EQ(middle, (std::array<float, 4>{1, 0, 0, 1}));  // flat top untouched
}

// Every kind at once, with sizes that cross tile edges.
doc::Document everything() {
  doc::Document d = fxDoc(600, 600);
  fxAdd(d, fxSolid(d, 0.9f, 0.8f, 0.7f, 1, Rect{0, 0, 600, 600}));
  Layer l = fxSolid(d, 0.2f, 0.5f, 0.9f, 1, Rect{180, 200, 330, 420});
  // A soft edge and a hole.
  std::vector<float> soft(40 * 4, 0.f);
  // One row holds an alpha ramp from 0 up to 0.975 with red 1, giving partial coverage at the
  // effects' edges.
  for (int i = 0; i < 40; ++i) soft[std::size_t(i) * 4 + 3] = float(i) / 40.f, soft[std::size_t(i) * 4] = 1;
  EXPECT_TRUE(l.raster()->surface.writeRegion(Rect{200, 250, 240, 251}, soft).ok());
  std::vector<float> hole(20 * 20 * 4, 0.f);
  EXPECT_TRUE(l.raster()->surface.writeRegion(Rect{250, 300, 270, 320}, hole).ok());
  // Items are made in EffectKind order, so the indices below (0 shadow, 2 and 3 glows, 4 stroke, 6
  // gradient overlay, 9 bevel) depend on that order. std::get throws if a kind sits at a different
  // index.
  for (int k = 0; k < doc::kEffectKindCount; ++k) l.effects.items.push_back(EffectItem::make(static_cast<EffectKind>(k)));
  for (auto& it : l.effects.items) it.common().opacity = 0.6f;
  std::get<doc::Shadow>(l.effects.items[0].fx).size = 40;
  std::get<doc::Shadow>(l.effects.items[0].fx).distance = 30;
  std::get<doc::Shadow>(l.effects.items[0].fx).noise = 0.3f;
  std::get<doc::Glow>(l.effects.items[2].fx).size = 60;
  std::get<doc::Glow>(l.effects.items[3].fx).technique = doc::GlowTechnique::Precise;
  std::get<doc::StrokeFx>(l.effects.items[4].fx).size = 12;
  std::get<doc::GradientOverlay>(l.effects.items[6].fx).gradient.style = doc::GradientStyle::Radial;
  std::get<doc::Bevel>(l.effects.items[9].fx).size = 20;
  std::get<doc::Bevel>(l.effects.items[9].fx).style = doc::BevelStyle::Emboss;
  l.opacity = 0.8f;
  l.fill_opacity = 0.7f;
  fxAdd(d, std::move(l));
  return d;
}

TEST(Effects, TilesGiveTheSamePixelsAsOnePiece) {
  const doc::Document d = everything();
  // The canvas in 256 × 256 tiles against windows rendered in one piece each, placed across
  // the tile edges.
  const CompositeBuffer tiled = renderRegion(d, d.canvas());
  // Each window crosses at least one 256 px tile edge, and effects reaching 40–60 px cross them
  // too.
  for (const Rect& w : {Rect{130, 150, 386, 406}, Rect{200, 230, 400, 460}, Rect{300, 380, 556, 600}}) {
    const CompositeBuffer piece = renderRegion(d, w);
    for (std::int32_t y = w.y0; y < w.y1; ++y)
      for (std::int32_t x = w.x0; x < w.x1; ++x)
        ASSERT_EQ(px(piece, x, y), px(tiled, x, y)) << "at " << x << "," << y;
  }
}

TEST(Effects, TheExtentReachesTilesWithoutLayerPixels) {
  // The layer's pixels lie in the first tile; its shadow falls into the next one.
  doc::Document d = fxDoc(512, 256);
  Layer sq = fxSolid(d, 1, 0, 0, 1, Rect{200, 50, 250, 100});
  // Angle 180 gives offset (40, 0), so the shadow of 200..250 falls on 240..290, partly in the
  // tile 256..512 where the layer has no pixels.
  sq.effects.items = {dropShadow(40, 0, 0, 180)};  // light from the left: shadow 40 px right
  fxAdd(d, std::move(sq));
  const CompositeBuffer right = renderRegion(d, Rect{256, 0, 512, 256});
  EXPECT_EQ(px(right, 270, 70), (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(px(right, 300, 70)[3], 0.f);
  const Rect ext = effectsExtent(d, d.layers[0], d.layers[0].raster()->surface.tileBounds());
  // The extent is the tile bounds' right edge plus the 40 px distance plus one.
  EXPECT_EQ(ext.x1, 256 + 41);
  // An effect at the distance limit keeps the extent finite.
  std::get<doc::Shadow>(d.layers[0].effects.items[0].fx).distance = 1e30f;
  // sanitize limits the distance, here to 30000 judging by the extent below, so the extent stays
  // finite and rendering still yields pixels.
  doc::sanitize(d.layers[0].effects);
  const Rect far = effectsExtent(d, d.layers[0], d.layers[0].raster()->surface.tileBounds());
  EXPECT_EQ(far.x1, 256 + 30001);
  EXPECT_FALSE(renderRegion(d, Rect{0, 0, 64, 64}).rgba.empty());
}

TEST(Effects, MasksOfTheKindsStayInRange) {
  const doc::Document d = everything();
  const Layer& l = d.layers[1];
  // The shape callback hands effectMask the layer's alpha over any rect it asks for, including
  // rects beyond r.
  auto shape = [&](const Rect& r, float* alpha) {
    const std::vector<float> v = l.raster()->surface.readRegionRgba(r);
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.area()); ++i) alpha[i] = v[i * 4 + 3];
  };
  const Rect r{150, 170, 300, 320};
  std::vector<float> m(static_cast<std::size_t>(r.area()));
  for (const auto& it : l.effects.items) {
    effectMask(it, d, r, shape, m.data());
    for (float v : m) {
      ASSERT_TRUE(std::isfinite(v)) << doc::effectKindName(it.kind);
      // A bevel mask is signed (−1 for shadow, up to 1 for highlight); every other kind stays
      // within 0..1.
      ASSERT_GE(v, it.kind == EffectKind::BevelEmboss ? -1.f : 0.f) << doc::effectKindName(it.kind);
      ASSERT_LE(v, 1.f) << doc::effectKindName(it.kind);
    }
  }
}

}  // namespace

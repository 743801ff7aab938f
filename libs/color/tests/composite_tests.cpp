#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "tintwerk/color/blend.hpp"
#include "tintwerk/color/blend_gamma.hpp"
#include "tintwerk/color/composite.hpp"
#include "tintwerk/color/dissolve.hpp"

using namespace tintwerk::color;

namespace {

void expectRgba(Rgba got, Rgba want, float tol = 1e-6f) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
  EXPECT_NEAR(got.a, want.a, tol);
}

BlendParams params(BlendMode mode, float opacity = 1.0f, float fill = 1.0f) {
  BlendParams p;
  p.mode = mode;
  p.opacity = opacity;
  p.fill = fill;
  return p;
}

}  // namespace

TEST(Composite, NormalSteps) {
  // Opaque source replaces.
  expectRgba(compositePixel(params(BlendMode::Normal), {0.1f, 0.2f, 0.3f, 1}, {0.7f, 0.6f, 0.5f, 1}),
             {0.7f, 0.6f, 0.5f, 1});
  // Half opacity white over opaque black: c = (1·0.5·0 + 0.5·1)/1.
  expectRgba(compositePixel(params(BlendMode::Normal, 0.5f), {0, 0, 0, 1}, {1, 1, 1, 1}),
             {0.5f, 0.5f, 0.5f, 1});
  // Straight alpha: half-transparent backdrop, half-transparent source.
  // as = 0.5, ab = 0.5, ao = 0.75, c = (0.5·0.5·0.2 + 0.5·0.8)/0.75.
  expectRgba(compositePixel(params(BlendMode::Normal), {0.2f, 0.2f, 0.2f, 0.5f}, {0.8f, 0.8f, 0.8f, 0.5f}),
             {0.6f, 0.6f, 0.6f, 0.75f});
  // as ≤ 0: the backdrop unchanged, even a transparent one with colour.
  const Rgba bd{0.3f, 0.4f, 0.5f, 0.0f};
  EXPECT_EQ(compositePixel(params(BlendMode::Normal, 0.0f), bd, {1, 1, 1, 1}), bd);
  EXPECT_EQ(compositePixel(params(BlendMode::Multiply), bd, {1, 1, 1, 0}), bd);
  // ao ≤ 0: transparent black.
  EXPECT_EQ(compositePixel(params(BlendMode::Normal, 0.5f), {0.3f, 0.3f, 0.3f, -2.0f}, {1, 1, 1, 1}),
            (Rgba{0, 0, 0, 0}));
  // PassThrough composites as Normal.
  EXPECT_EQ(compositePixel(params(BlendMode::PassThrough, 0.5f), {0.2f, 0.3f, 0.4f, 0.6f},
                           {0.9f, 0.1f, 0.5f, 0.7f}),
            compositePixel(params(BlendMode::Normal, 0.5f), {0.2f, 0.3f, 0.4f, 0.6f},
                           {0.9f, 0.1f, 0.5f, 0.7f}));
}

TEST(Composite, OtherModesStep4) {
  // Multiply, ab = 0.5, as = 1: ao = 1,
  // c = 0.5·0·cb + 0.5·1·0.5 + 0.5·1·(0.5·0.5) = 0.375.
  expectRgba(compositePixel(params(BlendMode::Multiply), {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 1}),
             {0.375f, 0.375f, 0.375f, 1});
  // Screen over opaque backdrop at opacity 0.5: c = 0.5·cb + 0.5·Screen.
  expectRgba(compositePixel(params(BlendMode::Screen, 0.5f), {0.5f, 0.0f, 1.0f, 1}, {0.5f, 0.5f, 0.5f, 1}),
             {0.5f * 0.5f + 0.5f * 0.75f, 0.25f, 1.0f, 1});
  // A Multiply layer over a fully transparent backdrop shows the source colour unchanged.
  const Rgba src{0.25f, 0.5f, 0.75f, 0.8f};
  for (BlendMode m : {BlendMode::Multiply, BlendMode::Difference, BlendMode::Color}) {
    const Rgba r = compositePixel(params(m), {0.9f, 0.9f, 0.9f, 0.0f}, src);
    EXPECT_FLOAT_EQ(r.r, src.r) << blendModeName(m);
    EXPECT_FLOAT_EQ(r.g, src.g) << blendModeName(m);
    EXPECT_FLOAT_EQ(r.b, src.b) << blendModeName(m);
    EXPECT_FLOAT_EQ(r.a, src.a) << blendModeName(m);
  }
}

TEST(Composite, FillOpacity) {
  const Rgba opaque{0.3f, 0.6f, 0.9f, 1.0f};
  const Rgba half{0.3f, 0.6f, 0.9f, 0.5f};
  const Rgba clear{0.3f, 0.6f, 0.9f, 0.0f};
  const Rgba src{0.8f, 0.2f, 0.5f, 1.0f};
  // A Normal layer with fill 0 leaves any backdrop unchanged.
  for (const Rgba& bd : {opaque, half, clear}) {
    EXPECT_EQ(compositePixel(params(BlendMode::Normal, 1.0f, 0.0f), bd, src), bd);
  }
  // A Difference layer with fill 0 leaves an opaque backdrop unchanged (source pulled to
  // black) ...
  expectRgba(compositePixel(params(BlendMode::Difference, 1.0f, 0.0f), opaque, src), opaque);
  expectRgba(compositePixel(params(BlendMode::Difference, 0.6f, 0.0f), half, src), half);
  // ... and adds nothing over a transparent one (ao = ab = 0).
  EXPECT_EQ(compositePixel(params(BlendMode::Difference, 1.0f, 0.0f), clear, src).a, 0.0f);
  // Outside the fill-sensitive set fill multiplies opacity.
  EXPECT_EQ(compositePixel(params(BlendMode::Multiply, 0.5f, 0.5f), half, src),
            compositePixel(params(BlendMode::Multiply, 0.25f, 1.0f), half, src));
  // Fill-sensitive with fill ≥ 1: the ordinary rules.
  EXPECT_EQ(compositePixel(params(BlendMode::ColorDodge, 0.7f, 1.0f), half, src).a,
            0.7f + 0.5f * (1.0f - 0.7f));
  // ColorDodge, fill 0.5 over opaque 0.5 grey with 0.5 grey: s' = 0.25, B = 0.5/0.75,
  // ao = 1, c = B.
  expectRgba(compositePixel(params(BlendMode::ColorDodge, 1.0f, 0.5f), {0.5f, 0.5f, 0.5f, 1},
                            {0.5f, 0.5f, 0.5f, 1}),
             {0.5f / 0.75f, 0.5f / 0.75f, 0.5f / 0.75f, 1});
  // The same with ab = 0.5: ao = 0.5 + 0.5·0.5·1 = 0.75,
  // c = (0 + 0.5·1·B + 0.5·0.5·1·0.5)/0.75.
  const float c = (0.5f * (0.5f / 0.75f) + 0.125f) / 0.75f;
  expectRgba(compositePixel(params(BlendMode::ColorDodge, 1.0f, 0.5f), {0.5f, 0.5f, 0.5f, 0.5f},
                            {0.5f, 0.5f, 0.5f, 1}),
             {c, c, c, 0.75f});
  // HardMix with fill 0.5: B = clamp((b − f·(1 − s))/(1 − f)) = 0.5 for b = s = 0.5.
  expectRgba(compositePixel(params(BlendMode::HardMix, 1.0f, 0.5f), {0.5f, 0.5f, 0.5f, 1},
                            {0.5f, 0.5f, 0.5f, 1}),
             {0.5f, 0.5f, 0.5f, 1});
  // Fill-sensitive with source alpha 0: the backdrop unchanged.
  EXPECT_EQ(compositePixel(params(BlendMode::LinearBurn, 1.0f, 0.5f), half, {1, 1, 1, 0}), half);
}

TEST(Composite, UnboundedLimitIn32BitDocuments) {
  BlendParams p = params(BlendMode::LinearDodge);
  const Rgba bd{0.8f, 0.8f, 0.8f, 1};
  const Rgba src{0.7f, 0.7f, 0.7f, 1};
  EXPECT_FLOAT_EQ(compositePixel(p, bd, src).r, 1.0f);
  p.limit = kUnboundedLimit;
  EXPECT_FLOAT_EQ(compositePixel(p, bd, src).r, 1.5f);
  // Divide too; the guarded modes keep their 0..1 results.
  p.mode = BlendMode::Divide;
  EXPECT_FLOAT_EQ(compositePixel(p, {0.8f, 0.8f, 0.8f, 1}, {0.4f, 0.4f, 0.4f, 1}).r, 2.0f);
  p.mode = BlendMode::ColorDodge;
  EXPECT_FLOAT_EQ(compositePixel(p, {0.8f, 0.8f, 0.8f, 1}, {0.4f, 0.4f, 0.4f, 1}).r, 1.0f);
}

TEST(Composite, PaintVariant) {
  BlendParams p = params(BlendMode::ColorDodge);
  const Rgba bd{0.00005f, 0.00005f, 0.00005f, 1};
  const Rgba src{0.9f, 0.9f, 0.9f, 1};
  EXPECT_EQ(compositePixel(p, bd, src).r, 0.0f);
  p.variant = BlendVariant::Paint;
  EXPECT_NEAR(compositePixel(p, bd, src).r, 0.0005f, 1e-8f);
}

TEST(Composite, BlendGamma) {
  BlendParams p = params(BlendMode::Normal, 0.5f);
  p.gamma = kTextBlendGamma;
  // Half white over black: u(0) = 0, u(1) = 1, sum 0.5, back: encode(0.5^1.45).
  const Rgba r = compositePixel(p, {0, 0, 0, 1}, {1, 1, 1, 1});
  EXPECT_NEAR(r.r, 0.6390331f, 2e-6f);
  EXPECT_EQ(r.a, 1.0f);
  // 0.2 and 0.8, half each.
  EXPECT_NEAR(compositePixel(p, {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}).r, 0.5521838f, 2e-6f);
  // Gamma 1 is the plain rule.
  p.gamma = 1.0f;
  EXPECT_EQ(compositePixel(p, {0, 0, 0, 1}, {1, 1, 1, 1}).r, 0.5f);
  // B itself is computed on the untransformed values: an opaque Multiply gives B back.
  BlendParams m = params(BlendMode::Multiply);
  m.gamma = kTextBlendGamma;
  EXPECT_NEAR(compositePixel(m, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}).r, 0.25f, 2e-6f);
  // Transform helpers.
  EXPECT_NEAR(srgbDecode(0.5f), 0.2140411f, 1e-6f);
  EXPECT_NEAR(srgbEncode(0.2140411f), 0.5f, 1e-6f);
  EXPECT_EQ(srgbDecode(0.04f), 0.04f / 12.92f);
  EXPECT_EQ(toBlendGamma(-1.0f, 1.45f), 0.0f);
  EXPECT_EQ(fromBlendGamma(std::nanf(""), 1.45f), 0.0f);
  EXPECT_EQ(fromBlendGamma(-0.5f, 1.45f), 0.0f);
}

TEST(Composite, LabNormalMix) {
  BlendParams p = params(BlendMode::Normal, 0.5f);
  p.lab = true;
  // Black and white mixed half-half in L*a*b*: L* = 50, sRGB ≈ 0.4663 (0.5 in RGB).
  const Rgba r = compositePixel(p, {0, 0, 0, 1}, {1, 1, 1, 1});
  EXPECT_NEAR(r.r, 0.4663f, 2e-3f);
  EXPECT_NEAR(r.g, 0.4663f, 2e-3f);
  EXPECT_NEAR(r.b, 0.4663f, 2e-3f);
  EXPECT_EQ(r.a, 1.0f);
  // Over a transparent backdrop (ab = 0) the ordinary rule applies.
  EXPECT_EQ(compositePixel(p, {0, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 1}),
            compositePixel(params(BlendMode::Normal, 0.5f), {0, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 1}));
  // Other modes are not affected.
  BlendParams m = params(BlendMode::Multiply, 0.5f);
  const Rgba bd{0.3f, 0.3f, 0.3f, 1};
  const Rgba src{0.6f, 0.6f, 0.6f, 1};
  const Rgba plain = compositePixel(m, bd, src);
  m.lab = true;
  EXPECT_EQ(compositePixel(m, bd, src), plain);
}

// The hash exactly as written (values from an independent computation).
TEST(Dissolve, ThresholdIsBitExact) {
  struct Row {
    std::int32_t x, y;
    std::uint32_t level;  // t·65536
  };
  const Row rows[] = {{0, 0, 21241},    {1, 0, 36135},      {0, 1, 913},
                      {255, 255, 40531}, {1000, -3, 60477}, {-1, -1, 23827},
                      {123456, 654321, 7704}};
  for (const Row& r : rows) {
    EXPECT_EQ(dissolveThreshold(r.x, r.y), static_cast<float>(r.level) / 65536.0f)
        << r.x << "," << r.y;
  }
  static_assert(dissolveThreshold(0, 0) == 21241.0f / 65536.0f);
}

TEST(Dissolve, HalfOpacityShowsAboutHalfAndIsDeterministic) {
  BlendParams p = params(BlendMode::Dissolve, 0.5f);
  const Rgba bd{0.1f, 0.2f, 0.3f, 0.4f};
  const Rgba src{0.9f, 0.8f, 0.7f, 1.0f};
  int shown = 0;
  for (std::int32_t y = 0; y < 128; ++y) {
    for (std::int32_t x = 0; x < 128; ++x) {
      const Rgba r = compositePixel(p, bd, src, x, y);
      if (r == bd) continue;
      ++shown;
      // A shown pixel is the source, fully opaque.
      EXPECT_EQ(r.a, 1.0f);
      EXPECT_FLOAT_EQ(r.r, src.r);
      // Same pattern on every redraw.
      EXPECT_EQ(compositePixel(p, bd, src, x, y), r);
    }
  }
  const double fraction = shown / (128.0 * 128.0);
  EXPECT_GT(fraction, 0.47);
  EXPECT_LT(fraction, 0.53);
  // The rule: shown where t < opacity × fill × source alpha.
  for (std::int32_t x = 0; x < 64; ++x) {
    const bool show = dissolveThreshold(x, 7) < 0.5f * 0.5f;
    BlendParams q = params(BlendMode::Dissolve, 1.0f, 0.5f);
    const Rgba r = compositePixel(q, bd, {0.9f, 0.8f, 0.7f, 0.5f}, x, 7);
    EXPECT_EQ(r != bd, show) << x;
    EXPECT_EQ(dissolveShows(x, 7, 0.25f), show);
  }
}

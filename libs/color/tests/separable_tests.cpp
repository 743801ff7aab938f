#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tintwerk/color/blend.hpp"
#include "tintwerk/color/separable.hpp"

using namespace tintwerk::color;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Case {
  BlendMode mode;
  float b, s, expected;
  float limit = 1.0f;
};

void checkCases(const std::initializer_list<Case>& cases, BlendVariant variant) {
  for (const Case& c : cases) {
    const float got = blendSeparable(c.mode, c.b, c.s, c.limit, variant);
    EXPECT_NEAR(got, c.expected, 1e-6f)
        << blendModeName(c.mode) << "(b=" << c.b << ", s=" << c.s << ", limit=" << c.limit << ")";
    // The whole-colour entry applies the same function to every channel.
    const Rgb rgb = blendColor(c.mode, {c.b, c.b, c.b}, {c.s, c.s, c.s}, c.limit, variant);
    EXPECT_EQ(rgb.r, got);
    EXPECT_EQ(rgb.g, got);
    EXPECT_EQ(rgb.b, got);
  }
}

}  // namespace

// Each mode at a few points computed by hand from its row of the table.
TEST(Separable, LayerVariantTable) {
  using M = BlendMode;
  checkCases(
      {
          {M::Normal, 0.3f, 0.6f, 0.6f},
          {M::Dissolve, 0.3f, 0.6f, 0.6f},
          {M::PassThrough, 0.3f, 0.6f, 0.6f},
          {M::Darken, 0.3f, 0.6f, 0.3f},
          {M::Darken, 0.7f, 0.6f, 0.6f},
          {M::Multiply, 0.5f, 0.4f, 0.2f},
          {M::Multiply, 1.0f, 0.25f, 0.25f},
          // ColorBurn: 1 if b >= 0.9999; 0 if s <= 0; 1 - min(1, (1 - b)/s)
          {M::ColorBurn, 0.75f, 0.5f, 0.5f},
          {M::ColorBurn, 0.5f, 0.5f, 0.0f},
          {M::ColorBurn, 0.25f, 0.5f, 0.0f},  // (1 - b)/s = 1.5, min -> 1
          {M::ColorBurn, 0.99995f, 0.1f, 1.0f},
          {M::ColorBurn, 0.5f, 0.0f, 0.0f},
          {M::LinearBurn, 0.75f, 0.5f, 0.25f},
          {M::LinearBurn, 0.5f, 0.25f, 0.0f},
          {M::Lighten, 0.3f, 0.6f, 0.6f},
          {M::Lighten, 0.7f, 0.6f, 0.7f},
          {M::Screen, 0.5f, 0.5f, 0.75f},
          {M::Screen, 0.0f, 0.25f, 0.25f},
          // ColorDodge: 0 if b <= 0.0001; 1 if s >= 1; min(1, b/(1 - s))
          {M::ColorDodge, 0.25f, 0.5f, 0.5f},
          {M::ColorDodge, 0.75f, 0.5f, 1.0f},
          {M::ColorDodge, 0.00005f, 0.9f, 0.0f},
          {M::ColorDodge, 0.0f, 1.0f, 0.0f},
          {M::ColorDodge, 0.5f, 1.0f, 1.0f},
          {M::LinearDodge, 0.25f, 0.5f, 0.75f},
          {M::LinearDodge, 0.8f, 0.7f, 1.0f},
          {M::LinearDodge, 0.8f, 0.7f, 1.5f, kUnboundedLimit},
          // Overlay: 2bs for b <= 0.5, else s + (2b - 1) - s(2b - 1)
          {M::Overlay, 0.25f, 0.5f, 0.25f},
          {M::Overlay, 0.75f, 0.5f, 0.75f},
          {M::Overlay, 0.5f, 1.0f, 1.0f},
          // SoftLight
          {M::SoftLight, 0.25f, 0.25f, 0.15625f},  // 2·.25·.25 + .0625·.5
          {M::SoftLight, 0.25f, 0.75f, 0.375f},    // D(.25) = ((4 - 12)·.25 + 4)·.25 = .5
          {M::SoftLight, 0.64f, 0.75f, 0.72f},     // D(.64) = .8
          {M::SoftLight, -0.5f, 0.25f, 0.0f},      // b clamped below at 0
          {M::SoftLight, 0.5f, 0.5f, 0.5f},
          {M::HardLight, 0.5f, 0.25f, 0.25f},
          {M::HardLight, 0.5f, 0.75f, 0.75f},  // Screen(.5, .5)
          // VividLight
          {M::VividLight, 0.25f, 0.75f, 0.5f},  // .25/(2·.25)
          {M::VividLight, 0.75f, 0.25f, 0.5f},  // 1 - .25/.5
          {M::VividLight, 0.3f, 1.0f, 1.0f},
          {M::VividLight, 0.3f, 0.0f, 0.0f},
          {M::VividLight, 0.0f, 0.75f, 0.0f},  // no margin in the layer row
          {M::LinearLight, 0.5f, 0.75f, 1.0f},
          {M::LinearLight, 0.25f, 0.5f, 0.25f},
          {M::LinearLight, 0.1f, 0.2f, 0.0f},
          {M::PinLight, 0.5f, 0.2f, 0.4f},
          {M::PinLight, 0.5f, 0.8f, 0.6f},
          {M::PinLight, 0.7f, 0.8f, 0.7f},
          // HardMix
          {M::HardMix, 0.5f, 0.5f, 1.0f},  // V = 0.5 >= 0.499999
          {M::HardMix, 0.2f, 0.2f, 0.0f},
          {M::HardMix, 0.8f, 0.8f, 1.0f},
          {M::HardMix, 0.00005f, 0.9f, 0.0f},  // guard: V = 0
          {M::HardMix, 0.99995f, 0.1f, 1.0f},  // guard: V = 1
          {M::Difference, 0.2f, 0.7f, 0.5f},
          {M::Difference, 0.7f, 0.2f, 0.5f},
          {M::Exclusion, 0.5f, 0.5f, 0.5f},
          {M::Exclusion, 1.0f, 0.25f, 0.75f},
          {M::Subtract, 0.75f, 0.25f, 0.5f},
          {M::Subtract, 0.5f, 0.75f, 0.0f},
          {M::Divide, 0.25f, 0.5f, 0.5f},
          {M::Divide, 0.0f, 0.0f, 0.0f},
          {M::Divide, 0.2f, 0.0f, 1.0f},
          {M::Divide, 0.8f, 0.4f, 1.0f},
          {M::Divide, 0.8f, 0.4f, 2.0f, kUnboundedLimit},
          {M::Reflect, 0.5f, 0.5f, 0.5f},  // .25/.5
          {M::Reflect, 0.5f, 1.0f, 1.0f},
          {M::Reflect, 0.9f, 0.5f, 1.0f},
          {M::Glow, 0.5f, 0.5f, 0.5f},
          {M::Glow, 1.0f, 0.0f, 1.0f},
          {M::Negation, 0.25f, 0.5f, 0.75f},
          {M::Negation, 0.75f, 0.75f, 0.5f},
          {M::Xor, 1.0f, 0.5f, 127.0f / 255.0f},  // 255 ^ round(127.5) = 255 ^ 128
          {M::Xor, 0.2f, 0.2f, 0.0f},
          {M::Xor, 1.0f, 0.0f, 1.0f},
          {M::Xor, 2.0f, -1.0f, 1.0f},  // clamped first
          {M::PaintNetColorBurn, 0.75f, 0.5f, 0.5f},
          {M::PaintNetColorBurn, 0.5f, 0.25f, 0.0f},
          {M::PaintNetColorBurn, 0.5f, 0.0f, 0.0f},
          {M::PaintNetColorDodge, 0.25f, 0.5f, 0.5f},
          {M::PaintNetColorDodge, 0.0f, 1.0f, 1.0f},  // no backdrop guard
          {M::PaintNetColorDodge, 0.75f, 0.5f, 1.0f},
      },
      BlendVariant::Layer);
}

// Painting, fills, fade and smart filters: exact guards for four modes.
TEST(Separable, PaintVariant) {
  using M = BlendMode;
  checkCases(
      {
          {M::ColorDodge, 0.00005f, 0.9f, 0.0005f},
          {M::ColorDodge, 0.0f, 0.9f, 0.0f},
          {M::ColorDodge, 0.25f, 0.5f, 0.5f},
          {M::ColorBurn, 0.99995f, 0.1f, 0.9995f},
          {M::ColorBurn, 1.0f, 0.1f, 1.0f},
          {M::ColorBurn, 0.75f, 0.5f, 0.5f},
          {M::VividLight, 0.25f, 0.75f, 0.5f},  // ColorDodge(.25, .5)
          {M::VividLight, 0.75f, 0.25f, 0.5f},  // ColorBurn(.75, .5)
          {M::VividLight, 0.0f, 0.75f, 0.0f},
          {M::VividLight, 1.0f, 0.25f, 1.0f},
          {M::VividLight, 0.5f, 0.0f, 0.0f},
          {M::VividLight, 0.5f, 1.0f, 1.0f},
          {M::HardMix, 0.5f, 0.5f, 1.0f},
          {M::HardMix, 0.00005f, 0.9f, 0.0f},
          {M::Multiply, 0.5f, 0.4f, 0.2f},  // other modes are unchanged
      },
      BlendVariant::Paint);
}

TEST(Separable, EdgeCasesOfThePart) {
  // ColorDodge with b = 0.00005 and s = 0.9: 0 in layer compositing, 0.0005 in painting.
  EXPECT_EQ(blendColorDodge(0.00005f, 0.9f), 0.0f);
  EXPECT_NEAR(blendColorDodgeExact(0.00005f, 0.9f), 0.0005f, 1e-9f);
  // HardMix with b = 0.5, s = 0.5 gives 1.
  EXPECT_EQ(blendHardMix(0.5f, 0.5f), 1.0f);
  // Divide with s = 0, b = 0 gives 0; with s = 0, b = 0.2 gives 1.
  EXPECT_EQ(blendDivide(0.0f, 0.0f, 1.0f), 0.0f);
  EXPECT_EQ(blendDivide(0.2f, 0.0f, 1.0f), 1.0f);
  // LinearDodge of 0.8 and 0.7: 1 in an 8-bit document, 1.5 in a 32-bit document.
  EXPECT_EQ(blendLinearDodge(0.8f, 0.7f, blendLimit(false)), 1.0f);
  EXPECT_FLOAT_EQ(blendLinearDodge(0.8f, 0.7f, blendLimit(true)), 1.5f);
}

TEST(Separable, NaNRules) {
  // min/max ignore a NaN operand.
  EXPECT_EQ(blendDarken(kNaN, 0.3f), 0.3f);
  EXPECT_EQ(blendLighten(0.3f, kNaN), 0.3f);
  // Rows that say what NaN gives.
  EXPECT_EQ(blendLinearBurn(kNaN, 0.5f), 0.0f);
  EXPECT_EQ(blendSubtract(kNaN, 0.0f), 0.0f);
  EXPECT_EQ(blendDivide(kNaN, 0.5f, 1.0f), 1.0f);
  EXPECT_EQ(blendDivide(kNaN, 0.5f, kUnboundedLimit), kUnboundedLimit);
  EXPECT_EQ(blendPaintNetColorBurn(kNaN, 0.5f), 0.0f);
  EXPECT_EQ(blendPaintNetColorDodge(kNaN, 0.5f), 1.0f);
  // Otherwise a NaN quotient counts as 1 before the min or the "1 -".
  EXPECT_EQ(blendColorBurn(kNaN, 0.5f), 0.0f);
  EXPECT_EQ(blendColorDodge(0.5f, kNaN), 1.0f);
  EXPECT_EQ(blendVividLight(kNaN, 0.75f), 1.0f);
  EXPECT_EQ(blendVividLight(kNaN, 0.25f), 0.0f);
  EXPECT_EQ(blendReflect(kNaN, 0.5f), 1.0f);
  EXPECT_EQ(blendGlow(0.5f, kNaN), 1.0f);
  EXPECT_EQ(blendColorBurnExact(kNaN, 0.5f), 0.0f);
  EXPECT_EQ(blendColorDodgeExact(0.5f, kNaN), 1.0f);
  // clamp takes NaN to 0.
  EXPECT_EQ(blendLinearLight(kNaN, 0.5f), 0.0f);
  EXPECT_EQ(blendXor(kNaN, 1.0f), 1.0f);
}

TEST(Separable, FunctionTable) {
  for (int id = 0; id < kBlendModeCount; ++id) {
    const BlendMode m = *blendModeFromId(id);
    for (BlendVariant v : {BlendVariant::Layer, BlendVariant::Paint}) {
      const SeparableFn fn = separableFunction(m, v);
      EXPECT_EQ(fn == nullptr, isNonSeparable(m)) << blendModeName(m);
      if (fn) {
        EXPECT_EQ(fn(0.3f, 0.6f, 1.0f), blendSeparable(m, 0.3f, 0.6f, 1.0f, v));
      }
    }
  }
  EXPECT_NE(separableFunction(BlendMode::ColorDodge, BlendVariant::Layer),
            separableFunction(BlendMode::ColorDodge, BlendVariant::Paint));
  EXPECT_EQ(separableFunction(BlendMode::Multiply, BlendVariant::Layer)(0.5f, 0.5f, 1.0f), 0.25f);
}

TEST(Separable, FillRule) {
  using M = BlendMode;
  // Fill pulls the source toward the neutral colour; with fill 0 the mode leaves b alone.
  const Rgb b{0.2f, 0.5f, 0.9f};
  const Rgb s{0.7f, 0.1f, 0.4f};
  for (M m : {M::ColorBurn, M::LinearBurn, M::ColorDodge, M::LinearDodge, M::VividLight,
              M::LinearLight, M::Difference}) {
    const Rgb r = blendColorWithFill(m, b, s, 0.0f);
    EXPECT_NEAR(r.r, b.r, 1e-6f) << blendModeName(m);
    EXPECT_NEAR(r.g, b.g, 1e-6f) << blendModeName(m);
    EXPECT_NEAR(r.b, b.b, 1e-6f) << blendModeName(m);
  }
  // ColorDodge, fill 0.5: s' = 0 + 0.5·(0.5 − 0) = 0.25, B = 0.5/0.75.
  EXPECT_FLOAT_EQ(blendColorWithFill(M::ColorDodge, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 0.5f).r,
                  0.5f / 0.75f);
  // LinearBurn, fill 0.5: s' = 1 + 0.5·(0.5 − 1) = 0.75, B = 0.5 + 0.75 − 1.
  EXPECT_FLOAT_EQ(blendColorWithFill(M::LinearBurn, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 0.5f).r,
                  0.25f);
  // HardMix with fill: clamp((b − f·(1 − s))/(1 − f)).
  EXPECT_FLOAT_EQ(blendColorWithFill(M::HardMix, {0.5f, 0.8f, 0.1f}, {0.5f, 0.6f, 0.5f}, 0.5f).r,
                  0.5f);
  EXPECT_EQ(blendColorWithFill(M::HardMix, {0.5f, 0.8f, 0.1f}, {0.5f, 0.6f, 0.5f}, 0.5f).g, 1.0f);
  EXPECT_EQ(blendColorWithFill(M::HardMix, {0.5f, 0.8f, 0.1f}, {0.5f, 0.6f, 0.5f}, 0.5f).b, 0.0f);
  EXPECT_FLOAT_EQ(blendHardMixFill(0.5f, 0.5f, 0.5f), 0.5f);
  // Fill ≥ 1 and modes outside the set: the plain blend.
  EXPECT_EQ(blendColorWithFill(M::ColorDodge, b, s, 1.0f), blendColor(M::ColorDodge, b, s));
  EXPECT_EQ(blendColorWithFill(M::Multiply, b, s, 0.3f), blendColor(M::Multiply, b, s));
  // Fill is clamped to 0..1.
  EXPECT_EQ(blendColorWithFill(M::Difference, b, s, -2.0f), blendColorWithFill(M::Difference, b, s, 0.0f));
}

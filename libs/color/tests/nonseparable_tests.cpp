#include <gtest/gtest.h>

#include "tintwerk/color/blend.hpp"
#include "tintwerk/color/nonseparable.hpp"

using namespace tintwerk::color;

namespace {
void expectRgb(Rgb got, Rgb want, float tol = 1e-6f) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
}
}  // namespace

TEST(NonSeparable, LumAndSat) {
  EXPECT_FLOAT_EQ(lum({1, 0, 0}), 0.3f);
  EXPECT_FLOAT_EQ(lum({0, 1, 0}), 0.59f);
  EXPECT_FLOAT_EQ(lum({0, 0, 1}), 0.11f);
  EXPECT_FLOAT_EQ(lum({1, 1, 1}), 1.0f);
  EXPECT_FLOAT_EQ(sat({0.2f, 0.9f, 0.5f}), 0.7f);
  EXPECT_EQ(sat({0.4f, 0.4f, 0.4f}), 0.0f);
}

TEST(NonSeparable, SetSat) {
  // min -> 0, mid -> (mid − min)·x/(max − min), max -> x.
  expectRgb(setSat({0.2f, 0.5f, 0.8f}, 0.3f), {0.0f, 0.15f, 0.3f});
  expectRgb(setSat({0.8f, 0.2f, 0.5f}, 0.6f), {0.6f, 0.0f, 0.3f});
  // No saturation: everything 0.
  EXPECT_EQ(setSat({0.4f, 0.4f, 0.4f}, 0.5f), (Rgb{0, 0, 0}));
}

// Ties: the earlier of R, G, B counts as the smaller. With R = G the largest, G is max (gets x
// exactly) and R is mid (gets (mid − min)·x/(max − min), which differs from x in float for
// x = 0.03).
TEST(NonSeparable, SetSatTieRule) {
  const float x = 0.03f;
  const float hi = 0.5f, lo = 0.2f;
  const float midValue = (hi - lo) * x / (hi - lo);
  ASSERT_NE(midValue, x) << "the case must tell the two orders apart";
  const Rgb r = setSat({hi, hi, lo}, x);
  EXPECT_EQ(r.g, x);
  EXPECT_EQ(r.r, midValue);
  EXPECT_EQ(r.b, 0.0f);
  // Same with G = B the largest: B is max.
  const Rgb r2 = setSat({lo, hi, hi}, x);
  EXPECT_EQ(r2.b, x);
  EXPECT_EQ(r2.g, midValue);
  EXPECT_EQ(r2.r, 0.0f);
  // R = B the largest: B is max.
  const Rgb r3 = setSat({hi, lo, hi}, x);
  EXPECT_EQ(r3.b, x);
  EXPECT_EQ(r3.r, midValue);
  // Ties at the minimum: the earlier channel is min, the later one mid (both end at 0).
  const Rgb r4 = setSat({lo, lo, hi}, x);
  EXPECT_EQ(r4, (Rgb{0.0f, 0.0f, x}));
  // The tie rule reaches Hue through SetSat(s, Sat(b)) (no clip needed here).
  const Rgb h = blendHue({0.5f, 0.5f, 0.5f + x}, {hi, hi, lo}, 1.0f);
  const Rgb expect = setLum(setSat({hi, hi, lo}, sat({0.5f, 0.5f, 0.5f + x})),
                            lum({0.5f, 0.5f, 0.5f + x}));
  EXPECT_EQ(h, expect);
}

TEST(NonSeparable, SetLumAndClip) {
  // No clip: shift by d.
  expectRgb(setLum({0.2f, 0.2f, 0.2f}, 0.5f), {0.5f, 0.5f, 0.5f});
  // Lower clip: (1,0,0) to l = 0.1: c' = (0.8, −0.2, −0.2), L = 0.1, n = −0.2,
  // ch = L + (ch − L)·L/(L − n).
  expectRgb(setLum({1, 0, 0}, 0.1f), {0.1f + 0.7f * 0.1f / 0.3f, 0.0f, 0.0f});
  // Upper clip: (0,0,1) to l = 0.9: c' = (0.79, 0.79, 1.79), L = 0.9, x = 1.79,
  // ch = L + (ch − L)·(1 − L)/(x − L).
  expectRgb(setLum({0, 0, 1}, 0.9f), {0.9f - 0.11f * 0.1f / 0.89f, 0.9f - 0.11f * 0.1f / 0.89f, 1.0f},
            1e-5f);
  // 32-bit documents: no upper clip.
  expectRgb(setLum({0, 0, 1}, 0.9f, kUnboundedLimit), {0.79f, 0.79f, 1.79f}, 1e-5f);
  // L ≤ 0 with a negative channel: every channel becomes L.
  const Rgb flat = setLum({1, 0, 0}, -0.1f);
  EXPECT_FLOAT_EQ(flat.r, flat.g);
  EXPECT_FLOAT_EQ(flat.g, flat.b);
  EXPECT_NEAR(flat.r, -0.1f, 1e-6f);
  // limit ≤ L with x above the limit: every channel becomes L.
  const Rgb top = setLum({0, 0, 1}, 1.2f);
  EXPECT_NEAR(top.r, 1.2f, 1e-5f);
  EXPECT_EQ(top.r, top.g);
  EXPECT_EQ(top.g, top.b);
}

TEST(NonSeparable, ModesAtHandPoints) {
  using M = BlendMode;
  const Rgb grey{0.5f, 0.5f, 0.5f};
  const Rgb red{1, 0, 0};
  const Rgb green{0, 1, 0};
  // Color: SetLum(s, Lum(b)): (1.2, 0.2, 0.2) clipped above with L = 0.5, x = 1.2.
  const float g = 0.5f - 0.3f * 0.5f / 0.7f;
  expectRgb(blendColor(M::Color, grey, red), {1.0f, g, g});
  // Luminosity: SetLum(b, Lum(s)), the same numbers with the roles swapped.
  expectRgb(blendColor(M::Luminosity, red, grey), {1.0f, g, g});
  // Hue: SetLum(SetSat(s, Sat(b)), Lum(b)) with b = (0.2, 0.4, 0.6): Sat 0.4, Lum 0.362.
  expectRgb(blendColor(M::Hue, {0.2f, 0.4f, 0.6f}, red), {0.642f, 0.242f, 0.242f});
  // Saturation: SetLum(SetSat(b, Sat(s)), Lum(b)); grey source has no saturation.
  expectRgb(blendColor(M::Saturation, {0.2f, 0.4f, 0.6f}, grey), {0.362f, 0.362f, 0.362f});
  // DarkerColor / LighterColor compare Lum; ties keep the backdrop.
  EXPECT_EQ(blendColor(M::DarkerColor, red, green), red);
  EXPECT_EQ(blendColor(M::DarkerColor, green, red), red);
  EXPECT_EQ(blendColor(M::LighterColor, red, green), green);
  EXPECT_EQ(blendColor(M::LighterColor, green, red), green);
  EXPECT_EQ(blendColor(M::DarkerColor, grey, grey), grey);
  EXPECT_EQ(blendColor(M::LighterColor, grey, grey), grey);
  // Unbounded limit in 32-bit documents: Color keeps the overshoot.
  expectRgb(blendColor(M::Color, grey, red, kUnboundedLimit), {1.2f, 0.2f, 0.2f}, 1e-6f);
}

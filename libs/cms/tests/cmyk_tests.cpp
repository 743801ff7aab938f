// The synthetic press and the profile built from it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tintwerk/cms/cmyk_model.hpp"
#include "tintwerk/cms/profile.hpp"
#include "tintwerk/cms/raster_hooks.hpp"
#include "tintwerk/raster/convert.hpp"

using namespace tintwerk::cms;

namespace {

double deltaE(const Lab& a, const Lab& b) { return std::hypot(a[0] - b[0], std::hypot(a[1] - b[1], a[2] - b[2])); }

}  // namespace

TEST(InkModel, PrintsItsMeasuredSolidsAndOverprints) {
  const InkModel& m = coatedPress();
  const struct {
    Ink ink;
    Lab lab;
  } cases[] = {
      {{0, 0, 0, 0}, {95, 0, -2}},   {{1, 0, 0, 0}, {55, -37, -50}}, {{0, 1, 0, 0}, {48, 74, -3}},
      {{0, 0, 1, 0}, {89, -5, 93}},  {{1, 1, 0, 0}, {24, 22, -46}},  {{1, 0, 1, 0}, {50, -65, 27}},
      {{0, 1, 1, 0}, {47, 68, 48}},  {{1, 1, 1, 0}, {23, 0, 0}},     {{0, 0, 0, 1}, {16, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_LT(deltaE(m.print(c.ink), c.lab), 0.01) << c.ink[0] << c.ink[1] << c.ink[2] << c.ink[3];
  // Relative to the paper, the paper is white.
  EXPECT_LT(deltaE(m.printRelative({0, 0, 0, 0}), {100, 0, 0}), 1e-6);
  // More of any ink is darker; all four inks print darker than solid black alone.
  for (int ch = 0; ch < 4; ++ch) {
    double last = 101;
    for (int i = 0; i <= 10; ++i) {
      Ink ink{0, 0, 0, 0};
      ink[std::size_t(ch)] = i / 10.0;
      const double L = m.print(ink)[0];
      EXPECT_LT(L, last) << ch << " " << i;
      last = L;
    }
  }
  EXPECT_LT(m.print({1, 1, 1, 1})[0], 16);
}

TEST(InkModel, SeparationsKeepTheInkLimitAndReplaceGreyWithBlack) {
  const InkModel& m = coatedPress();
  // Every colour of a coarse Lab grid, printable or not, separates within 300 %.
  for (int L = 0; L <= 100; L += 10)
    for (int a = -120; a <= 120; a += 40)
      for (int b = -120; b <= 120; b += 40) {
        const Ink k = m.separate({double(L), double(a), double(b)});
        EXPECT_LE(k[0] + k[1] + k[2] + k[3], 3.0 + 1e-9) << L << " " << a << " " << b;
        for (double v : k) EXPECT_TRUE(v >= 0 && v <= 1);
      }
  // Printable colours come back as themselves.
  for (const Lab& lab : {Lab{100, 0, 0}, Lab{75, 0, 0}, Lab{50, 0, 0}, Lab{30, 0, 0}, Lab{50, 60, 40},
                         Lab{90, -5, 80}, Lab{40, 20, -30}})
    EXPECT_LT(deltaE(m.printRelative(m.separate(lab)), lab), 0.05) << lab[0] << " " << lab[1] << " " << lab[2];
  // Paper white takes no ink.
  const Ink white = m.separate({100, 0, 0});
  EXPECT_LT(white[0] + white[1] + white[2] + white[3], 1e-6);
  // Medium GCR: highlights without black, a mid grey with some black and less of each
  // coloured ink than a CMY-only grey would need, the shadows mostly black.
  EXPECT_EQ(m.separate({90, 0, 0})[3], 0);
  const Ink mid = m.separate({50, 0, 0});
  EXPECT_GT(mid[3], 0.15);
  EXPECT_LT(mid[3], 0.5);
  EXPECT_GT(m.separate({25, 0, 0})[3], 0.6);
  // A saturated red has no black; the darkest neutral is a four-colour black at the limit.
  EXPECT_LT(m.separate({50, 60, 40})[3], 0.01);
  const Ink black = m.separate({0, 0, 0});
  EXPECT_GT(black[3], 0.9);
  EXPECT_NEAR(black[0] + black[1] + black[2] + black[3], 3.0, 1e-6);
  EXPECT_LT(std::hypot(m.printRelative(black)[1], m.printRelative(black)[2]), 1.5);
}

TEST(CmykProfile, ConversionsThroughTheTablesKeepTheLimitAndRoundTrip) {
  const Profile cmyk = Profile::builtIn(BuiltIn::CoatedCmyk), srgb = Profile::builtIn(BuiltIn::Srgb);
  EXPECT_EQ(cmyk.space(), ColorSpace::Cmyk);
  EXPECT_EQ(cmyk.deviceClass(), "output");
  EXPECT_NEAR(cmyk.mediaWhite()[1], labToXyz({95, 0, -2})[1], 1e-3);
  // An RGB grid through every intent, with and without compensation: inks within 300 %.
  std::vector<float> rgb;
  for (int r = 0; r <= 8; ++r)
    for (int g = 0; g <= 8; ++g)
      for (int b = 0; b <= 8; ++b) rgb.insert(rgb.end(), {r / 8.f, g / 8.f, b / 8.f});
  const std::size_t n = rgb.size() / 3;
  for (Intent i : {Intent::Perceptual, Intent::Relative, Intent::Saturation})
    for (bool bpc : {false, true}) {
      auto t = Transform::create(srgb, cmyk, {i, bpc});
      ASSERT_TRUE(t.ok()) << t.error();
      std::vector<float> ink(n * 4);
      t->apply(rgb.data(), ink.data(), n);
      for (std::size_t k = 0; k < n; ++k)
        EXPECT_LE(ink[k * 4] + ink[k * 4 + 1] + ink[k * 4 + 2] + ink[k * 4 + 3], 3.0f + 2e-4f) << intentKey(i) << k;
    }
  // Printable colours make the round trip sRGB -> CMYK -> sRGB within a few levels.
  auto there = Transform::create(srgb, cmyk, {Intent::Relative, false, Precision::Float}).value();
  auto back = Transform::create(cmyk, srgb, {Intent::Relative, false, Precision::Float}).value();
  const float colours[][3] = {{0.8f, 0.7f, 0.6f}, {0.5f, 0.5f, 0.5f}, {0.3f, 0.4f, 0.6f}, {0.85f, 0.8f, 0.4f},
                              {0.6f, 0.3f, 0.3f}, {0.2f, 0.2f, 0.2f}, {1, 1, 1}};
  for (const auto& c : colours) {
    float ink[4], out[3];
    there.apply(c, ink, 1);
    back.apply(ink, out, 1);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[ch], c[ch], 2.5f / 255) << c[0] << " " << c[1] << " " << c[2];
  }
  float ink[4];
  there.apply(colours[6], ink, 1);
  EXPECT_LT(ink[0] + ink[1] + ink[2] + ink[3], 1e-3f);
}

TEST(CmykProfile, PixelConversionsUseIt) {
  installRasterTransforms();
  const tintwerk::raster::PixelFormat f{tintwerk::raster::ColorMode::Cmyk, tintwerk::raster::SampleType::F32, false};
  float rgba[4];
  // Compensated: the press's darkest black shows as black, black ink alone nearly so.
  const float rich[4] = {0.78f, 0.77f, 0.46f, 0.99f}, black[4] = {0, 0, 0, 1};
  tintwerk::raster::toRgba(f, rich, rgba);
  for (int c = 0; c < 3; ++c) EXPECT_LT(rgba[c], 0.03f);
  tintwerk::raster::toRgba(f, black, rgba);
  for (int c = 0; c < 3; ++c) EXPECT_LT(rgba[c], 0.2f);
  const float cyan[4] = {1, 0, 0, 0};
  tintwerk::raster::toRgba(f, cyan, rgba);
  EXPECT_LT(rgba[0], 0.2f);
  EXPECT_GT(rgba[1], 0.5f);
  EXPECT_GT(rgba[2], 0.8f);
  // A run of pixels converts as the pixels one by one do.
  std::vector<float> inks, many(4 * 700);
  for (int i = 0; i < 700; ++i) inks.insert(inks.end(), {i / 700.f, 0.3f, 1 - i / 700.f, 0.1f});
  tintwerk::raster::toRgba(f, inks.data(), many.data(), 700);
  for (int i = 0; i < 700; i += 97) {
    tintwerk::raster::toRgba(f, &inks[std::size_t(i) * 4], rgba);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(many[std::size_t(i) * 4 + std::size_t(c)], rgba[c]);
  }
  // White paints no ink.
  const float white[3] = {1, 1, 1};
  float out[4];
  tintwerk::raster::fromRgb(f, white, 1, out);
  EXPECT_LT(out[0] + out[1] + out[2] + out[3], 1e-3f);
}

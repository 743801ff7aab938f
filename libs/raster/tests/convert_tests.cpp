/*
 * Checks the colour conversions. toRgba is tested per mode and Lab against sRGB both ways,
 * including one reference value. fromRgb is tested per mode, and convertPixel both for an
 * alpha-only change and for a change of mode. readRegionRgba must follow the same mode rules. The
 * four-wide 8-bit sample conversions must equal the scalar formulas bit for bit, including tails
 * and awkward floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tintwerk/raster/convert.hpp"
#include "tintwerk/raster/surface.hpp"

using namespace tintwerk::raster;

namespace {
// Converts one pixel, given as normalised samples, and checks each RGBA output within tol, which
// defaults to 1e-4.
void expectRgba(const PixelFormat& f, std::initializer_list<float> s, float r, float g, float b,
                float a, float tol = 1e-4f) {
  std::vector<float> samples(s);
  float out[4];
  toRgba(f, samples.data(), out);
  EXPECT_NEAR(out[0], r, tol);
  EXPECT_NEAR(out[1], g, tol);
  EXPECT_NEAR(out[2], b, tol);
  EXPECT_NEAR(out[3], a, tol);
}
}  // namespace

TEST(Convert, ToRgbaPerMode) {
  // Gray is copied into R, G and B; the second sample is alpha.
  expectRgba({ColorMode::Grayscale, SampleType::U8, true}, {0.3f, 0.5f}, 0.3f, 0.3f, 0.3f, 0.5f);
  expectRgba({ColorMode::Bitmap, SampleType::U8, false}, {1.f}, 1, 1, 1, 1);
  expectRgba({ColorMode::Rgb, SampleType::U8, false}, {0.1f, 0.2f, 0.3f}, 0.1f, 0.2f, 0.3f, 1);
  // K = 1 with no colour ink is black; a format without alpha reads as opaque.
  expectRgba({ColorMode::Cmyk, SampleType::U8, false}, {0, 0, 0, 1}, 0, 0, 0, 1);
  // Full cyan ink removes red, giving (0, 1, 1). The fifth sample is alpha.
  expectRgba({ColorMode::Cmyk, SampleType::U8, true}, {1, 0, 0, 0, 1}, 0, 1, 1, 1);
  // L = 100, a = b = 0 is white; L = 0 black.
  expectRgba({ColorMode::Lab, SampleType::F32, false}, {1.f, 128.f / 255, 128.f / 255}, 1, 1, 1, 1);
  // Same neutral a and b as the line above, but with L at its minimum.
  expectRgba({ColorMode::Lab, SampleType::F32, false}, {0.f, 128.f / 255, 128.f / 255}, 0, 0, 0, 1);
}

TEST(Convert, LabRoundTripsThroughSrgb) {
  // Primaries, a mixed colour and mid gray must survive sRGB to Lab and back within 2e-4.
  const float colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0.2f, 0.4f, 0.9f}, {0.5f, 0.5f, 0.5f}};
  for (const auto& c : colours) {
    float L, a, b, back[3];
    srgbToLab(c, L, a, b);
    labToSrgb(L, a, b, back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 2e-4) << i;
  }
  // sRGB red in D50 Lab is about (54.3, 80.8, 69.9).
  float L, a, b;
  const float red[3] = {1, 0, 0};
  srgbToLab(red, L, a, b);
  EXPECT_NEAR(L, 54.29, 0.05);
  EXPECT_NEAR(a, 80.80, 0.1);
  EXPECT_NEAR(b, 69.89, 0.1);
}

TEST(Convert, FromRgbPerMode) {
  const float rgb[3] = {0.2f, 0.6f, 1.0f};
  float out[5];
  fromRgb({ColorMode::Grayscale, SampleType::U8, true}, rgb, 0.5f, out);
  // Luma with weights 0.299, 0.587 and 0.114. Blue is 1, so its term is just 0.114. Alpha 0.5 is
  // passed through.
  EXPECT_NEAR(out[0], 0.299f * 0.2f + 0.587f * 0.6f + 0.114f, 1e-6);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  // For (0.2, 0.6, 1.0) the largest component is 1, so K = 0 and C, M, Y are 1 - r, 1 - g, 1 - b:
  // 0.8, 0.4 and 0.
  fromRgb({ColorMode::Cmyk, SampleType::U8, false}, rgb, 1.f, out);
  EXPECT_NEAR(out[3], 0.f, 1e-6);
  EXPECT_NEAR(out[0], 0.8f, 1e-6);
  EXPECT_NEAR(out[1], 0.4f, 1e-6);
  EXPECT_NEAR(out[2], 0.f, 1e-6);
  const float black[3] = {0, 0, 0};
  // Black must come out as K = 1 with no colour ink.
  fromRgb({ColorMode::Cmyk, SampleType::U8, false}, black, 1.f, out);
  EXPECT_EQ(out[0], 0.f);
  EXPECT_EQ(out[3], 1.f);
  const float white[3] = {1, 1, 1};
  // White gives L at 1 and a at the neutral 128 / 255.
  fromRgb({ColorMode::Lab, SampleType::U8, false}, white, 1.f, out);
  EXPECT_NEAR(out[0], 1.f, 1e-4);
  EXPECT_NEAR(out[1], 128.f / 255, 1e-4);
}

TEST(Convert, ConvertPixelAdaptsAlphaOrGoesThroughRgb) {
  const PixelFormat rgb{ColorMode::Rgb, SampleType::U8, false};
  const PixelFormat rgba{ColorMode::Rgb, SampleType::U8, true};
  const PixelFormat gray{ColorMode::Grayscale, SampleType::U8, true};
  const float src[3] = {0.1f, 0.2f, 0.3f};
  float dst[4];
  // Same mode with alpha added: the colour is copied and alpha becomes 1.
  convertPixel(rgb, src, rgba, dst);
  EXPECT_FLOAT_EQ(dst[3], 1.f);
  EXPECT_FLOAT_EQ(dst[2], 0.3f);
  // A change of mode goes through RGB: gray gets the luma of the source, and alpha is 1.
  convertPixel(rgb, src, gray, dst);
  EXPECT_NEAR(dst[0], 0.299f * 0.1f + 0.587f * 0.2f + 0.114f * 0.3f, 1e-6);
  EXPECT_FLOAT_EQ(dst[1], 1.f);
}

TEST(Convert, RegionRgbaUsesModeRules) {
  // The written pixel is K = 1 and opaque. Pixel x = 1 is never written and comes from the
  // default.
  Surface s({ColorMode::Cmyk, SampleType::U8, true});
  const float px[5] = {0, 0, 0, 1, 1};
  ASSERT_TRUE(s.writeRegion({0, 0, 1, 1}, px).ok());
  auto rgba = s.readRegionRgba({0, 0, 2, 1});
  EXPECT_NEAR(rgba[0], 0.f, 1e-6);
  EXPECT_NEAR(rgba[3], 1.f, 1e-6);
  EXPECT_NEAR(rgba[4], 1.f, 1e-6);  // default pixel: no ink, transparent
  EXPECT_NEAR(rgba[7], 0.f, 1e-6);
}

TEST(SampleConversion, EightBitSamplesMatchTheScalarRulesBitForBit) {
  // Every level to float, and floats around every quantisation step (and the awkward values)
  // back, at lengths that leave tails after the groups of four.
  std::vector<std::uint8_t> levels(259);
  // i × 7 + 3 wraps modulo 256 into a spread of levels. 259 samples leave a tail of 3 after the
  // groups of four.
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<float> f(levels.size());
  samplesToFloat(SampleType::U8, levels.data(), f.data(), f.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const float expect = static_cast<float>(levels[i]) / 255.f;
    ASSERT_EQ(std::memcmp(&f[i], &expect, 4), 0) << i;
  }
  // Signed zeros, values out of range, tiny values, NaN of both signs, infinities and the floats
  // either side of 1.
  std::vector<float> in = {0.f, -0.f, 1.f, -1.f, 2.f, 0.5f, 1e-30f, -1e-30f, std::nanf(""), -std::nanf(""),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::nextafter(1.f, 0.f), std::nextafter(1.f, 2.f)};
  for (int k = 0; k <= 255; ++k) {
    const float step = (static_cast<float>(k) + 0.5f) / 255.f;  // where rounding turns
    // The rounding point, the floats on either side of it, and the exact level itself.
    for (float v : {step, std::nextafter(step, 0.f), std::nextafter(step, 1.f), static_cast<float>(k) / 255.f})
      in.push_back(v);
  }
  // These lengths move the tail of the four-wide loop through each size, and n = 3 runs the scalar
  // tail alone.
  for (std::size_t n : {in.size(), in.size() - 1, in.size() - 2, in.size() - 3, std::size_t(3)}) {
    std::vector<std::uint8_t> out(n);
    samplesFromFloat(SampleType::U8, in.data(), out.data(), n);
    // The reference is the scalar quantizeU8, not a fixed table.
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], quantizeU8(in[i])) << i << " " << in[i];
  }
}

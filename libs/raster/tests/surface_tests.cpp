#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tintwerk/raster/surface.hpp"

using namespace tintwerk::raster;

namespace {
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};
const PixelFormat kRgba16{ColorMode::Rgb, SampleType::U16, true};
const PixelFormat kRgbaF{ColorMode::Rgb, SampleType::F32, true};
const PixelFormat kGray8{ColorMode::Grayscale, SampleType::U8, false};
}  // namespace

TEST(PixelFormat, ChannelsAndBytes) {
  struct Case { PixelFormat f; int channels, bpp; };
  const Case cases[] = {
      {{ColorMode::Bitmap, SampleType::U8, false}, 1, 1},
      {{ColorMode::Grayscale, SampleType::U16, true}, 2, 4},
      {{ColorMode::Indexed, SampleType::U8, false}, 3, 3},
      {{ColorMode::Rgb, SampleType::U8, true}, 4, 4},
      {{ColorMode::Cmyk, SampleType::F32, true}, 5, 20},
      {{ColorMode::Lab, SampleType::U16, false}, 3, 6},
      {{ColorMode::Multichannel, SampleType::U8, true}, 4, 4},
      {{ColorMode::Duotone, SampleType::F32, false}, 1, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.f.channels(), c.channels);
    EXPECT_EQ(c.f.bytesPerPixel(), c.bpp);
  }
  EXPECT_EQ(Surface(kRgba8).tileBytes(), 262144u);
}

TEST(Surface, WritingOnePixelAtMinusOneCreatesOnlyThatTile) {
  Surface s(kRgba8);
  const float px[4] = {1, 0, 0, 1};
  ASSERT_TRUE(s.writeRegion({-1, -1, 0, 0}, px).ok());
  ASSERT_EQ(s.tileCount(), 1u);
  EXPECT_EQ(s.tiles()[0].first, (TileCoord{-1, -1}));
  EXPECT_EQ(s.tileBounds(), (Rect{-256, -256, 0, 0}));
  float back[4];
  s.readPixel(-1, -1, back);
  EXPECT_FLOAT_EQ(back[0], 1.f);
  s.readPixel(-2, -1, back);
  EXPECT_FLOAT_EQ(back[3], 0.f);
}

TEST(Surface, QuantisationOfWrites) {
  struct Case { PixelFormat f; float in; float expectedRead; std::uint32_t stored; };
  const Case cases[] = {
      {kGray8, 0.5f, 128.f / 255.f, 128},
      {kGray8, -0.2f, 0.f, 0},
      {kGray8, 1.7f, 1.f, 255},
      {kGray8, std::nanf(""), 0.f, 0},
      {{ColorMode::Grayscale, SampleType::U16, false}, 0.5f, 32768.f / 65535.f, 32768},
  };
  for (const auto& c : cases) {
    Surface s(c.f);
    ASSERT_TRUE(s.writeRegion({3, 4, 4, 5}, std::span<const float>(&c.in, 1)).ok());
    auto raw = s.readRegionRaw({3, 4, 4, 5});
    std::uint32_t stored = raw[0];
    if (raw.size() == 2) {
      std::uint16_t v;
      std::memcpy(&v, raw.data(), 2);
      stored = v;
    }
    EXPECT_EQ(stored, c.stored);
    EXPECT_FLOAT_EQ(s.readRegion({3, 4, 4, 5})[0], c.expectedRead);
  }
  Surface f({ColorMode::Grayscale, SampleType::F32, false});
  const float big = 2.5f;
  ASSERT_TRUE(f.writeRegion({0, 0, 1, 1}, std::span<const float>(&big, 1)).ok());
  EXPECT_EQ(f.readRegion({0, 0, 1, 1})[0], 2.5f);
}

TEST(Surface, CopiesShareTilesAndCopyOnWrite) {
  Surface a(kRgba8);
  std::vector<float> fill(600 * 300 * 4, 0.25f);
  ASSERT_TRUE(a.writeRegion({0, 0, 600, 300}, fill).ok());
  ASSERT_EQ(a.tileCount(), 6u);
  Surface b = a;
  for (const auto& e : a.tiles()) {
    EXPECT_TRUE(a.sharesTile(b, e.first));
    EXPECT_EQ(e.second.useCount(), 2u);
  }
  const float red[4] = {1, 0, 0, 1};
  ASSERT_TRUE(b.writeRegion({10, 10, 11, 11}, red).ok());
  float px[4];
  a.readPixel(10, 10, px);
  EXPECT_FLOAT_EQ(px[0], 64.f / 255.f);  // the original is untouched
  b.readPixel(10, 10, px);
  EXPECT_FLOAT_EQ(px[0], 1.f);
  int shared = 0;
  for (const auto& e : a.tiles()) shared += a.sharesTile(b, e.first) ? 1 : 0;
  EXPECT_EQ(shared, 5);
  // A sole owner writes in place.
  const void* before = b.tile({0, 0})->identity();
  ASSERT_TRUE(b.writeRegion({11, 10, 12, 11}, red).ok());
  EXPECT_EQ(b.tile({0, 0})->identity(), before);
}

TEST(Surface, AbsentTilesReadAsDefault) {
  const float def[4] = {0.2f, 0.4f, 0.6f, 1.f};
  Surface s = Surface::withDefault(kRgba16, def);
  auto px = s.readRegion({-300, 50, -298, 51});
  ASSERT_EQ(px.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(px[i], def[i % 4], 1e-4);
  EXPECT_NEAR(s.defaultSample(2), 0.6f, 1e-4);
  // A new tile of a non-zero default is filled with it.
  const float one[4] = {1, 1, 1, 1};
  ASSERT_TRUE(s.writeRegion({0, 0, 1, 1}, one).ok());
  auto far = s.readRegion({255, 255, 256, 256});
  EXPECT_NEAR(far[1], 0.4f, 1e-4);
}

TEST(Surface, LengthMismatchesAreRefused) {
  Surface s(kRgba8);
  std::vector<float> shortBuf(3);
  auto st = s.writeRegion({0, 0, 1, 1}, shortBuf);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "region data length mismatch");
  std::vector<std::uint8_t> raw(5);
  auto st2 = s.writeRegionRaw({0, 0, 1, 1}, raw);
  ASSERT_FALSE(st2.ok());
  EXPECT_EQ(st2.error(), "interleaved length mismatch");
  EXPECT_EQ(s.tileCount(), 0u);
  const std::uint8_t wrong[3] = {0, 0, 0};
  auto made = Surface::create(kRgba8, wrong);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "default pixel has wrong size for its format");
  // An empty rectangle touches nothing.
  ASSERT_TRUE(s.writeRegion({5, 5, 5, 9}, {}).ok());
  EXPECT_EQ(s.tileCount(), 0u);
}

TEST(Surface, RegionRoundTripAcrossTilesMatchesPixelReads) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(0.f, 1.f);
  for (PixelFormat f : {kRgba8, kRgba16, kRgbaF}) {
    Surface s(f);
    const Rect r{-130, 200, 400, 530};
    std::vector<float> buf(static_cast<std::size_t>(r.area()) * 4);
    for (auto& v : buf) v = d(rng);
    ASSERT_TRUE(s.writeRegion(r, buf).ok());
    auto back = s.readRegion(r);
    const float tol = f.sample == SampleType::U8 ? 0.5f / 255 : f.sample == SampleType::U16 ? 1e-5f : 0;
    for (std::size_t i = 0; i < buf.size(); i += 997) ASSERT_NEAR(back[i], buf[i], tol + 1e-7);
    // Raw round trip keeps bytes exactly.
    auto raw = s.readRegionRaw(r);
    Surface t(f);
    ASSERT_TRUE(t.writeRegionRaw(r, raw).ok());
    EXPECT_TRUE(t.samePixels(s));
    float px[4];
    s.readPixel(399, 529, px);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(px[c], back[back.size() - 4 + c]);
  }
}

TEST(Surface, SamePixelsTreatsDefaultTilesAsAbsent) {
  Surface a(kRgba8), b(kRgba8);
  const float zero[4] = {0, 0, 0, 0};
  ASSERT_TRUE(a.writeRegion({0, 0, 1, 1}, zero).ok());
  EXPECT_TRUE(a.samePixels(b));
  const float one[4] = {0, 0, 0, 1};
  ASSERT_TRUE(b.writeRegion({300, 0, 301, 1}, one).ok());
  EXPECT_FALSE(a.samePixels(b));
}

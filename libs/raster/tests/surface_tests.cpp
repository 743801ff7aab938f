/*
 * Tests PixelFormat channel and byte counts, and Surface behaviour: tiles at negative coordinates,
 * quantisation of writes, tile sharing and copy-on-write between copies, reads of absent tiles,
 * refused length mismatches, round trips across tiles, and samePixels. Tests also cover TileRef
 * uniform tiles. They check detection in the pixel's own format and one pooled buffer per size and
 * value. They check that a write copies the pooled buffer first, and that the last release frees
 * it and a later request rebuilds it. One test checks this under concurrent requests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <random>
#include <thread>

#include "tintwerk/raster/surface.hpp"

using namespace tintwerk::raster;

namespace {
// Three RGBA formats that differ only in sample type, plus one-channel 8-bit gray without alpha.
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};
const PixelFormat kRgba16{ColorMode::Rgb, SampleType::U16, true};
const PixelFormat kRgbaF{ColorMode::Rgb, SampleType::F32, true};
const PixelFormat kGray8{ColorMode::Grayscale, SampleType::U8, false};
}  // namespace

TEST(PixelFormat, ChannelsAndBytes) {
  // channels includes alpha, and bpp is channels × sample size. CMYK F32 with alpha is 5 × 4 = 20.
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
  // 256 × 256 pixels × 4 bytes = 262144.
  EXPECT_EQ(Surface(kRgba8).tileBytes(), 262144u);
}

TEST(Surface, WritingOnePixelAtMinusOneCreatesOnlyThatTile) {
  Surface s(kRgba8);
  const float px[4] = {1, 0, 0, 1};
  // {-1, -1, 0, 0} is one pixel. It falls in tile (-1, -1), which spans -256 to 0 on both axes.
  ASSERT_TRUE(s.writeRegion({-1, -1, 0, 0}, px).ok());
  ASSERT_EQ(s.tileCount(), 1u);
  EXPECT_EQ(s.tiles()[0].first, (TileCoord{-1, -1}));
  EXPECT_EQ(s.tileBounds(), (Rect{-256, -256, 0, 0}));
  float back[4];
  s.readPixel(-1, -1, back);
  EXPECT_FLOAT_EQ(back[0], 1.f);
  // An unwritten pixel in the same tile keeps the default, with alpha 0 here.
  s.readPixel(-2, -1, back);
  EXPECT_FLOAT_EQ(back[3], 0.f);
}

TEST(Surface, QuantisationOfWrites) {
  struct Case { PixelFormat f; float in; float expectedRead; std::uint32_t stored; };
  // 0.5 gives 127.5 + 0.5, truncated to 128. Negatives and NaN clamp to 0, and 1.7 clamps to 255.
  // In U16, 0.5 gives 32767.5 + 0.5 = 32768.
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
    // A U16 sample is two bytes, put back together in host order.
    if (raw.size() == 2) {
      std::uint16_t v;
      std::memcpy(&v, raw.data(), 2);
      stored = v;
    }
    EXPECT_EQ(stored, c.stored);
    EXPECT_FLOAT_EQ(s.readRegion({3, 4, 4, 5})[0], c.expectedRead);
  }
  // F32 storage does not clamp, so 2.5 reads back unchanged.
  Surface f({ColorMode::Grayscale, SampleType::F32, false});
  const float big = 2.5f;
  ASSERT_TRUE(f.writeRegion({0, 0, 1, 1}, std::span<const float>(&big, 1)).ok());
  EXPECT_EQ(f.readRegion({0, 0, 1, 1})[0], 2.5f);
}

TEST(Surface, CopiesShareTilesAndCopyOnWrite) {
  Surface a(kRgba8);
  // 600 × 300 pixels spans 3 tile columns and 2 tile rows, so 6 tiles.
  std::vector<float> fill(600 * 300 * 4, 0.25f);
  ASSERT_TRUE(a.writeRegion({0, 0, 600, 300}, fill).ok());
  ASSERT_EQ(a.tileCount(), 6u);
  // Copying a surface shares every tile, so each tile's use count is 2.
  Surface b = a;
  for (const auto& e : a.tiles()) {
    EXPECT_TRUE(a.sharesTile(b, e.first));
    EXPECT_EQ(e.second.useCount(), 2u);
  }
  const float red[4] = {1, 0, 0, 1};
  // Only tile (0, 0) is cloned for this write; the other 5 stay shared.
  ASSERT_TRUE(b.writeRegion({10, 10, 11, 11}, red).ok());
  float px[4];
  a.readPixel(10, 10, px);
  // 0.25 is stored as 0.25 × 255 + 0.5 = 64.25, truncated to 64.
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
  // x = -300 lies in a tile that was never created, so the whole region reads as the 16-bit
  // default.
  Surface s = Surface::withDefault(kRgba16, def);
  auto px = s.readRegion({-300, 50, -298, 51});
  ASSERT_EQ(px.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(px[i], def[i % 4], 1e-4);
  EXPECT_NEAR(s.defaultSample(2), 0.6f, 1e-4);
  // A new tile of a non-zero default is filled with it.
  const float one[4] = {1, 1, 1, 1};
  // Writing one pixel creates tile (0, 0) filled with the default, so pixel (255, 255) of that
  // tile still reads green 0.4.
  ASSERT_TRUE(s.writeRegion({0, 0, 1, 1}, one).ok());
  auto far = s.readRegion({255, 255, 256, 256});
  EXPECT_NEAR(far[1], 0.4f, 1e-4);
}

TEST(Surface, LengthMismatchesAreRefused) {
  Surface s(kRgba8);
  std::vector<float> shortBuf(3);
  // Three floats for one pixel that needs four channels.
  auto st = s.writeRegion({0, 0, 1, 1}, shortBuf);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "region data length mismatch");
  std::vector<std::uint8_t> raw(5);
  // Five bytes where 1 × 4 are expected.
  auto st2 = s.writeRegionRaw({0, 0, 1, 1}, raw);
  ASSERT_FALSE(st2.ok());
  EXPECT_EQ(st2.error(), "interleaved length mismatch");
  // Neither refused write may have created a tile.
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
    // A rectangle 530 by 330 pixels that crosses negative x and several tile boundaries.
    const Rect r{-130, 200, 400, 530};
    std::vector<float> buf(static_cast<std::size_t>(r.area()) * 4);
    for (auto& v : buf) v = d(rng);
    ASSERT_TRUE(s.writeRegion(r, buf).ok());
    auto back = s.readRegion(r);
    // U8 may be off by half a step, U16 by a little, and F32 must be exact.
    const float tol = f.sample == SampleType::U8 ? 0.5f / 255 : f.sample == SampleType::U16 ? 1e-5f : 0;
    // Checks every 997th value, to keep the test fast.
    for (std::size_t i = 0; i < buf.size(); i += 997) ASSERT_NEAR(back[i], buf[i], tol + 1e-7);
    // Raw round trip keeps bytes exactly.
    auto raw = s.readRegionRaw(r);
    Surface t(f);
    ASSERT_TRUE(t.writeRegionRaw(r, raw).ok());
    // Writing the raw bytes into a fresh surface gives the same pixels.
    EXPECT_TRUE(t.samePixels(s));
    float px[4];
    // (399, 529) is the last pixel of r, so it must equal the last four floats of the region read.
    s.readPixel(399, 529, px);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(px[c], back[back.size() - 4 + c]);
  }
}

TEST(Surface, SamePixelsTreatsDefaultTilesAsAbsent) {
  Surface a(kRgba8), b(kRgba8);
  const float zero[4] = {0, 0, 0, 0};
  // Writing the default value still creates a tile, but samePixels treats it as absent.
  ASSERT_TRUE(a.writeRegion({0, 0, 1, 1}, zero).ok());
  EXPECT_TRUE(a.samePixels(b));
  const float one[4] = {0, 0, 0, 1};
  // Alpha 1 differs from the default, so this tile breaks equality.
  ASSERT_TRUE(b.writeRegion({300, 0, 301, 1}, one).ok());
  EXPECT_FALSE(a.samePixels(b));
}

// --- tiles of one value ---------------------------------------------------------------------

namespace {
// A surface whose tile (0, 0) holds `px` everywhere, written pixel data rather than pooled.
Surface filledSurface(PixelFormat f, const std::vector<std::uint8_t>& px) {
  // Writes a whole tile of px through writeRegionRaw, so tile (0, 0) is an ordinary private
  // buffer.
  Surface s(f);
  std::vector<std::uint8_t> raw;
  for (int i = 0; i < kTilePixels; ++i) raw.insert(raw.end(), px.begin(), px.end());
  EXPECT_TRUE(s.writeRegionRaw({0, 0, kTileSize, kTileSize}, raw).ok());
  return s;
}
}  // namespace

TEST(UniformTiles, DetectionLooksAtEveryPixelInItsFormat) {
  struct Case {
    PixelFormat f;
    std::vector<std::uint8_t> px;
    std::size_t flip;  // byte changed to break uniformity (its offset in the tile)
  };
  const Case cases[] = {
      {kRgba8, {10, 20, 30, 255}, 262143},  // the very last byte
      {kRgba8, {0, 0, 0, 0}, 4},            // the second pixel
      {kGray8, {255}, 256 * 255},           // the first pixel of the last row
      {kRgba16, {1, 2, 3, 4, 5, 6, 7, 8}, 262144 + 3},
      {kRgbaF, {0, 0, 128, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 63}, 1048575},
  };
  for (const auto& c : cases) {
    Surface s = filledSurface(c.f, c.px);
    // The reference stays valid only while s keeps its tile list unchanged.
    const TileRef& t = *s.tile({0, 0});
    const int bpp = c.f.bytesPerPixel();
    EXPECT_TRUE(TileRef::isUniform(t.data(), t.bytes(), bpp));
    TileRef copy = t.clone();
    // The flip is made on a clone, so the uniform tile in s is left as it was.
    copy.mutableData()[c.flip] ^= 1;
    EXPECT_FALSE(TileRef::isUniform(copy.data(), copy.bytes(), bpp)) << "flip at " << c.flip;
    // shareIfUniform must hand back a non-uniform tile unpooled.
    EXPECT_FALSE(TileRef::shareIfUniform(copy, bpp).pooled());
  }
  // Pixels whose bytes repeat at a shorter period than the pixel are not mistaken for another
  // format's uniform tile: RGBA8 (1,2,1,2) is uniform, but not in a 1-byte format.
  Surface s = filledSurface(kRgba8, {1, 2, 1, 2});
  EXPECT_TRUE(TileRef::isUniform(s.tileData({0, 0}), s.tileBytes(), 4));
  // With one-byte pixels, the first byte 1 and the second byte 2 differ.
  EXPECT_FALSE(TileRef::isUniform(s.tileData({0, 0}), s.tileBytes(), 1));
}

TEST(UniformTiles, OneBufferPerValueReadsLikeTheFullTile) {
  for (PixelFormat f : {kRgba8, kRgba16, kRgbaF, kGray8}) {
    const int bpp = f.bytesPerPixel();
    std::vector<std::uint8_t> px(static_cast<std::size_t>(bpp));
    // Each byte position in the pixel gets a different value, so a wrong offset shows up.
    for (int i = 0; i < bpp; ++i) px[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x30 + i * 7);
    if (f.sample == SampleType::F32)  // finite floats (0.5 and friends)
      for (int i = 3; i < bpp; i += 4) px[static_cast<std::size_t>(i)] = 0x3f;
    Surface written = filledSurface(f, px);
    Surface a(f), b(f);
    // Pooling the written tile, and asking directly for the same size and value, must all give one
    // buffer.
    a.setTile({0, 0}, TileRef::shareIfUniform(*written.tile({0, 0}), bpp));
    a.setTile({1, 2}, TileRef::uniform(a.tileBytes(), px.data(), bpp));
    b.setTile({-1, 0}, TileRef::uniform(b.tileBytes(), px.data(), bpp));
    ASSERT_TRUE(a.tile({0, 0})->pooled());
    // Every holder of the value refers to one buffer.
    EXPECT_EQ(a.tile({0, 0})->identity(), a.tile({1, 2})->identity());
    EXPECT_EQ(a.tile({0, 0})->identity(), b.tile({-1, 0})->identity());
    // The pooled buffer is separate from the written tile it was matched against.
    EXPECT_NE(a.tile({0, 0})->identity(), written.tile({0, 0})->identity());
    EXPECT_EQ(a.tile({0, 0})->bytes(), a.tileBytes());
    // Whole-region, tile-by-tile and pixel reads agree with the surface that holds the bytes.
    const Rect whole{0, 0, kTileSize, kTileSize};
    EXPECT_EQ(a.readRegionRaw(whole), written.readRegionRaw(whole));
    EXPECT_EQ(a.readRegion(whole), written.readRegion(whole));
    const Rect across{-100, 250, 300, 700};  // tiles (0,0), (1,2) and absent ones
    Surface spread(f);
    // spread holds the written bytes at both coordinates, one shared and one cloned, so it is
    // unpooled.
    spread.setTile({0, 0}, *written.tile({0, 0}));
    spread.setTile({1, 2}, written.tile({0, 0})->clone());
    EXPECT_EQ(a.readRegionRaw(across), spread.readRegionRaw(across));
    std::vector<float> ta(static_cast<std::size_t>(f.channels())), tb(ta.size());
    // (300, 520) lies in tile (1, 2) at local (44, 8): 300 - 256 = 44 and 520 - 512 = 8.
    a.readPixel(300, 520, ta.data());
    written.readPixel(44, 8, tb.data());
    EXPECT_EQ(ta, tb);
    // Checked both ways round, since the merge walk is not symmetric in its branches.
    EXPECT_TRUE(a.samePixels(spread));
    EXPECT_TRUE(spread.samePixels(a));
  }
}

TEST(UniformTiles, WritesCopyTheSharedValueFirst) {
  const std::vector<std::uint8_t> px = {200, 100, 50, 255};
  Surface a(kRgba8);
  // a and its copy history both hold the pooled buffer.
  a.setTile({0, 0}, TileRef::uniform(a.tileBytes(), px.data(), 4));
  Surface history = a;  // a history state keeps the old version
  const void* pooled = a.tile({0, 0})->identity();
  // Sole holder or not, the pooled buffer is never written in place.
  for (int round = 0; round < 2; ++round) {
    Surface s(kRgba8);
    // s gets that same pooled buffer, so its use count is above 1.
    s.setTile({0, 0}, TileRef::uniform(s.tileBytes(), px.data(), 4));
    ASSERT_FALSE(s.tile({0, 0})->unique());
    const float red[4] = {1, 0, 0, 1};
    ASSERT_TRUE(s.writeRegion({5 + round, 6, 6 + round, 7}, red).ok());
    // The write replaced the pooled reference with a private clone.
    EXPECT_FALSE(s.tile({0, 0})->pooled());
    EXPECT_NE(s.tile({0, 0})->identity(), pooled);
    float got[4];
    s.readPixel(5 + round, 6, got);
    EXPECT_FLOAT_EQ(got[1], 0.f);
    // (7, 6) was not written in either round.
    s.readPixel(7, 6, got);
    EXPECT_FLOAT_EQ(got[1], 100.f / 255.f);  // the rest of the tile kept the value
    // A second write goes to the private copy in place.
    const void* copy = s.tile({0, 0})->identity();
    ASSERT_TRUE(s.writeRegion({9, 9, 10, 10}, red).ok());
    EXPECT_EQ(s.tile({0, 0})->identity(), copy);
  }
  // The shared value is untouched: every holder and a new request still see it.
  std::vector<std::uint8_t> expect;
  for (int i = 0; i < kTilePixels; ++i) expect.insert(expect.end(), px.begin(), px.end());
  const Rect whole{0, 0, kTileSize, kTileSize};
  EXPECT_EQ(a.readRegionRaw(whole), expect);
  EXPECT_EQ(history.readRegionRaw(whole), expect);
  // a and history still hold the buffer, so the pool hands out the same one.
  TileRef again = TileRef::uniform(a.tileBytes(), px.data(), 4);
  EXPECT_EQ(again.identity(), pooled);
  EXPECT_EQ(std::memcmp(again.data(), expect.data(), expect.size()), 0);
}

TEST(UniformTiles, TheLastReleaseFreesTheValueAndANewRequestRebuildsIt) {
  const std::uint8_t px[4] = {1, 2, 3, 4};
  {
    // A tile of kTilePixels × 4 bytes. The copy u raises the count to 2, and both are released at
    // the end of the scope.
    TileRef t = TileRef::uniform(std::size_t(kTilePixels) * 4, px, 4);
    EXPECT_EQ(t.useCount(), 1u);
    TileRef u = t;
    EXPECT_EQ(t.useCount(), 2u);
  }
  // The last release removed the pool entry, so this request builds a new buffer with count 1.
  TileRef fresh = TileRef::uniform(std::size_t(kTilePixels) * 4, px, 4);
  ASSERT_TRUE(fresh.pooled());
  EXPECT_EQ(fresh.useCount(), 1u);
  for (std::size_t i = 0; i < fresh.bytes(); i += 4) ASSERT_EQ(std::memcmp(fresh.data() + i, px, 4), 0);
  // The same bytes at another tile size are another buffer.
  TileRef small = TileRef::uniform(std::size_t(kTilePixels), px, 1);
  EXPECT_NE(small.identity(), fresh.identity());
  EXPECT_EQ(small.bytes(), std::size_t(kTilePixels));
}

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
// Four threads each make 2000 pairs of requests for one-byte tiles.
TEST(UniformTiles, ConcurrentRequestsAndReleasesKeepOneLiveBufferPerValue) {
  // Threads take and drop the same few values; a buffer must never be handed out after its
  // last release freed it (the sanitizer build catches a use after free here).
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        // Three values, offset per thread, so the threads contend on the same pool keys.
        const std::uint8_t v = static_cast<std::uint8_t>((i + t) % 3);
        TileRef a = TileRef::uniform(std::size_t(kTilePixels), &v, 1);
        TileRef b = TileRef::uniform(std::size_t(kTilePixels), &v, 1);
        // While a is held, b must get the same buffer, and its last byte must hold the value.
        if (a.identity() != b.identity() || a.data()[kTilePixels - 1] != v) bad.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  // No thread saw a mismatch.
  EXPECT_EQ(bad.load(), 0);
}
#endif

/*
 * Tests the DDS encoder by encoding float RGBA images and checking header words and byte counts in
 * the output, then decoding it and comparing samples within per-mode tolerances. The helpers read
 * little-endian header fields and run an encode, sniff and decode round trip. Cases cover
 * uncompressed bit depths, BC1/BC2/BC3 block fits, one-bit alpha, sizes that are not multiples of
 * four, refusals and metadata warnings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tintwerk/codecs/codec.hpp"

using namespace tintwerk;
using namespace tintwerk::codecs;

namespace {

// Flattens the decoded surface into interleaved RGBA floats, four per pixel, so results index the
// same way as the input vectors.
std::vector<float> ddsRgba(const DecodedImage& d) { return flatImageFromSurface(d.pixels, d.width, d.height).rgba; }

// Assembles four bytes least-significant first; bytes 0x18 0 0 0 give 24. The caller must keep at
// + 3 inside the buffer.
std::uint32_t le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On failure it returns an empty DecodedImage, so the callers' size assertions fail instead
// of reading pixels. Warnings are copied only when a pointer is given.
DecodedImage roundTrip(const FlatImage& img, DdsCompression c, std::vector<std::string>* warnings = nullptr) {
  EncodeOptions o;
  o.dds = c;
  auto enc = encodeImage(ImageFormat::Dds, img, o);
  EXPECT_TRUE(enc.ok()) << (enc.ok() ? "" : enc.error());
  if (!enc.ok()) return {};
  if (warnings) *warnings = enc->warnings;
  EXPECT_EQ(sniffImageFormat(enc->bytes), ImageFormat::Dds);
  auto dec = decodeImage(enc->bytes);
  EXPECT_TRUE(dec.ok()) << (dec.ok() ? "" : dec.error());
  return dec.ok() ? std::move(*dec) : DecodedImage{};
}

// The 8-bit values a 5- or 6-bit endpoint channel stands for (v / 31 or v / 63 of full scale).
int expand5(int v) { return int(std::lround(v * 255.0 / 31)); }
// expand6(32) is 32 * 255 / 63 = 129.5, which rounds to 130; expand5(16) is 131.6, which rounds to
// 132.
int expand6(int v) { return int(std::lround(v * 255.0 / 63)); }

}  // namespace

TEST(DdsWriter, UncompressedKeepsEverySample) {
  struct Case {
    raster::ColorMode mode;
    bool alpha;
    std::uint32_t bits;
  };
  // The expected bits per pixel are 24 for RGB, 32 for RGBA, 8 for grayscale and 16 for grayscale
  // with alpha.
  const Case cases[] = {{raster::ColorMode::Rgb, false, 24},
                        {raster::ColorMode::Rgb, true, 32},
                        {raster::ColorMode::Grayscale, false, 8},
                        {raster::ColorMode::Grayscale, true, 16}};
  // An odd width makes an RGB row 39 bytes, so the pitch check shows rows are written as w * bits
  // / 8 with no padding.
  const int w = 13, h = 7;
  for (const auto& c : cases) {
    std::vector<float> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      // Every sample is k / 255, so it fits 8 bits exactly. Grayscale cases copy one value into
      // all three channels, so the gray encoding drops nothing.
      const float v = float((i * 37) % 256) / 255.f;
      px[i] = v;
      px[i + 1] = c.mode == raster::ColorMode::Grayscale ? v : float((i * 11) % 256) / 255.f;
      px[i + 2] = c.mode == raster::ColorMode::Grayscale ? v : float((i * 5) % 256) / 255.f;
      px[i + 3] = c.alpha ? float((i / 4) % 256) / 255.f : 1.f;
    }
    FlatImage img = FlatImage::of(w, h, px);
    img.mode = c.mode;
    EncodeOptions o;
    auto enc = encodeImage(ImageFormat::Dds, img, o);
    ASSERT_TRUE(enc.ok()) << enc.error();
    // The header is 128 bytes: a 4-byte magic followed by the 124-byte header. Offset 20 holds the
    // pitch or linear size, 84 the pixel-format FourCC and 88 its RGB bit count.
    EXPECT_EQ(le32At(enc->bytes, 88), c.bits);                    // bit count
    EXPECT_EQ(le32At(enc->bytes, 20), std::uint32_t(w) * c.bits / 8);  // pitch
    EXPECT_EQ(enc->bytes.size(), 128u + std::size_t(w) * h * c.bits / 8);
    auto dec = decodeImage(enc->bytes);
    ASSERT_TRUE(dec.ok()) << dec.error();
    EXPECT_EQ(dec->pixelFormat.mode, c.mode);
    EXPECT_EQ(dec->pixelFormat.alpha, c.alpha);
    const auto back = ddsRgba(*dec);
    ASSERT_EQ(back.size(), px.size());
    // Half a level is the most 8-bit storage of exact k/255 inputs may lose.
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_NEAR(back[i], px[i], 0.5f / 255) << i;
  }
}

TEST(DdsWriter, TwoEndpointColoursPerBlockComeBackExactly) {
  // Every block holds two colours that 5:6:5 endpoints represent exactly, so a sound fit
  // reproduces them without loss in every block-compressed mode.
  const int w = 16, h = 8;
  std::vector<float> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A 16x8 image holds 4x2 blocks of 4x4 pixels, so block runs 0..7 and gives each block its
      // own pair of colours.
      const int block = (y / 4) * 4 + x / 4;
      const bool second = ((x * 7 + y * 3) % 5) < 2;
      const int r = expand5(second ? (block * 3) % 32 : 31 - block), g = expand6(second ? block * 4 : 63 - block * 2),
                b = expand5(second ? 31 : block);
      float* p = &px[(std::size_t(y) * w + std::size_t(x)) * 4];
      p[0] = float(r) / 255.f, p[1] = float(g) / 255.f, p[2] = float(b) / 255.f, p[3] = 1.f;
    }
  const FlatImage img = FlatImage::of(w, h, px);
  for (auto c : {DdsCompression::Bc1, DdsCompression::Bc2, DdsCompression::Bc3}) {
    const auto dec = roundTrip(img, c);
    const auto back = ddsRgba(dec);
    ASSERT_EQ(back.size(), px.size());
    // A tolerance of 1e-6 demands exact reproduction of both endpoint colours.
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_NEAR(back[i], px[i], 1e-6f) << int(c) << " at " << i;
  }
}

TEST(DdsWriter, SmoothGradientsStayWithinTheBlockError) {
  // Colours close to a line in every block, rising up to 4 levels per pixel: endpoint rounding to 5 bits
  // costs up to half of 8.2 levels, and the nearest of four entries over the 12-level span of a
  // block up to 2 more.
  const int w = 64, h = 64;
  std::vector<float> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &px[(std::size_t(y) * w + std::size_t(x)) * 4];
      // Red rises and green falls by 4 levels per column, and blue rises 2 per column and 1 per
      // row. Alpha follows red.
      p[0] = float(x * 4) / 255.f, p[1] = float(255 - x * 4) / 255.f, p[2] = float(x * 2 + y) / 255.f;
      p[3] = float(x * 4) / 255.f;
    }
  const FlatImage img = FlatImage::of(w, h, px);
  for (auto c : {DdsCompression::Bc1, DdsCompression::Bc2, DdsCompression::Bc3}) {
    FlatImage opaque = img;
    std::vector<float> solid = px;
    // BC1 alpha is forced to opaque here, so the one-bit alpha threshold cannot blank the colours
    // being measured. The expected alpha below is 1 for this mode.
    if (c == DdsCompression::Bc1) {
      for (std::size_t i = 3; i < solid.size(); i += 4) solid[i] = 1.f;
      opaque.rgba = solid;
    }
    const auto back = ddsRgba(roundTrip(c == DdsCompression::Bc1 ? opaque : img, c));
    ASSERT_EQ(back.size(), px.size());
    double worstColour = 0, worstAlpha = 0, sumSq = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) {
      for (int k = 0; k < 3; ++k) {
        const double d = std::fabs(back[i + std::size_t(k)] - px[i + std::size_t(k)]) * 255;
        worstColour = std::max(worstColour, d);
        sumSq += d * d;
      }
      const double want = c == DdsCompression::Bc1 ? 1.0 : px[i + 3];
      worstAlpha = std::max(worstAlpha, std::fabs(back[i + 3] - want) * 255);
    }
    EXPECT_LE(worstColour, 8.0) << int(c);
    // Besides the worst sample, the root-mean-square error over all colour samples must stay
    // within 3 levels.
    EXPECT_LE(std::sqrt(sumSq / (double(w) * h * 3)), 3.0) << int(c);
    // BC2 stores alpha in 4 bits (at most half of 17 levels off); BC3 spreads eight values
    // over the 12-level span of a block (at most 1 level off, plus rounding).
    const double alphaBound = c == DdsCompression::Bc1 ? 0.0 : c == DdsCompression::Bc2 ? 8.5 : 1.5;
    EXPECT_LE(worstAlpha, alphaBound) << int(c);
  }
}

TEST(DdsWriter, Bc1KeepsOneBitOfAlpha) {
  const int w = 8, h = 4;
  std::vector<float> px(std::size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    float* p = &px[std::size_t(i) * 4];
    p[0] = 1.f, p[1] = 0.f, p[2] = 0.f;
    p[3] = float(i * 8) / 255.f;  // 0 .. 248: the first half below 128
  }
  std::vector<std::string> warnings;
  const auto dec = roundTrip(FlatImage::of(w, h, px), DdsCompression::Bc1, &warnings);
  const auto back = ddsRgba(dec);
  ASSERT_EQ(back.size(), px.size());
  for (int i = 0; i < w * h; ++i) {
    // The cut is at 128: pixel 16 (alpha 128) stays opaque and pixel 15 (alpha 120) becomes
    // transparent.
    const bool visible = i * 8 >= 128;
    EXPECT_EQ(back[std::size_t(i) * 4 + 3], visible ? 1.f : 0.f) << i;
    // The colour of transparent pixels is not checked; only visible ones must keep full red.
    if (visible) {
      EXPECT_NEAR(back[std::size_t(i) * 4], 1.f, 1e-6f) << i;
    }
  }
  // A single warning covers the whole image, not one per pixel.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "BC1 keeps one bit of alpha; pixels under half opacity became transparent");
}

TEST(DdsWriter, SizesThatAreNoMultipleOfFourAndTheHeader) {
  struct Case {
    int w, h;
    DdsCompression c;
    const char* fourcc;
    std::uint32_t blockBytes;
  };
  // Block counts round up: 1x1 gives 1 block of 8 bytes, 5x3 gives 2 blocks of 16 and 9x6 gives 6
  // blocks of 16.
  const Case cases[] = {{1, 1, DdsCompression::Bc1, "DXT1", 8},
                        {5, 3, DdsCompression::Bc2, "DXT3", 16},
                        {9, 6, DdsCompression::Bc3, "DXT5", 16}};
  for (const auto& c : cases) {
    std::vector<float> px(std::size_t(c.w) * std::size_t(c.h) * 4, 1.f);
    // Even pixel indices stay white and odd ones get red 0. Both colours are exact in 5:6:5, so
    // decoding must match exactly, padding pixels excluded.
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = (i / 4) % 2 ? 0.f : 1.f;  // red/white columns
    EncodeOptions o;
    o.dds = c.c;
    auto enc = encodeImage(ImageFormat::Dds, FlatImage::of(c.w, c.h, px), o);
    ASSERT_TRUE(enc.ok()) << enc.error();
    // (n + 3) / 4 is ceiling division: 9 becomes 3 and 6 becomes 2.
    const std::uint32_t blocks = std::uint32_t((c.w + 3) / 4) * std::uint32_t((c.h + 3) / 4);
    EXPECT_EQ(le32At(enc->bytes, 20), blocks * c.blockBytes);  // linear size
    EXPECT_EQ(enc->bytes.size(), 128u + blocks * c.blockBytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&enc->bytes[84]), 4), c.fourcc);
    auto dec = decodeImage(enc->bytes);
    ASSERT_TRUE(dec.ok()) << dec.error();
    EXPECT_EQ(dec->width, c.w);
    EXPECT_EQ(dec->height, c.h);
    const auto back = ddsRgba(*dec);
    for (std::size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(back[i], px[i], 1e-6f) << c.fourcc << " " << i;
  }
}

TEST(DdsWriter, Refusals) {
  EXPECT_TRUE(formatInfo(ImageFormat::Dds).canWrite);
  EXPECT_TRUE(canEncode(ImageFormat::Dds));
  std::vector<float> none;
  for (auto c : {DdsCompression::None, DdsCompression::Bc1}) {
    EncodeOptions o;
    o.dds = c;
    // A zero width with an empty buffer is refused with the same message uncompressed and with
    // BC1.
    auto r = encodeImage(ImageFormat::Dds, FlatImage::of(0, 4, none), o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot encode an empty image");
  }
  // Metadata it cannot carry is reported.
  std::vector<float> px(16, 1.f);
  FlatImage img = FlatImage::of(2, 2, px);
  img.exif = {1, 2, 3};
  img.icc = {4, 5, 6};
  // Default options still succeed; EXIF and ICC are each reported once, in that order.
  auto r = encodeImage(ImageFormat::Dds, img);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->warnings, (std::vector<std::string>{"EXIF not supported; it will be dropped",
                                                   "ICC profile not supported; it will be dropped"}));
}

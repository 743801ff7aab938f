/*
 * Exercises the codec library through its public calls. It covers encode/decode round trips per
 * format within stated tolerances, agreement between the format registry and canEncode/canDecode
 * with exact refusal texts, grey and deep samples, WebP, PNG and JPEG metadata and quality,
 * hand-built Targa and FITS files, truncated, oversized and randomly corrupted input, and the PNG
 * cICP chunk. Helpers build float RGBA pixels and compare decoded output with maxDiff. Formats
 * this build cannot encode are skipped, so the suite runs unchanged in the web build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tintwerk/codecs/codec.hpp"

using namespace tintwerk;
using namespace tintwerk::codecs;

namespace {

// Smooth colours plus a few hard edges; alpha varies when asked.
std::vector<float> testPixels(int w, int h, bool alpha, bool grey = false) {
  // Four floats per pixel. Red ramps 0..1 along x and green along y. Blue alternates 0.8/0.2 in 4
  // x 4 blocks. Alpha steps 0, 0.25, 0.5, 0.75, 1 by (x + y) % 5. With grey set, red is copied
  // into green and blue.
  std::vector<float> v(std::size_t(w) * std::size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &v[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      p[0] = float(x) / float(w - 1);
      p[1] = float(y) / float(h - 1);
      p[2] = ((x / 4 + y / 4) % 2) ? 0.8f : 0.2f;
      if (grey) p[1] = p[2] = p[0];
      p[3] = alpha ? float((x + y) % 5) / 4.f : 1.f;
    }
  return v;
}

std::vector<float> rgbaOf(const DecodedImage& d) {
  // The decoded surface is converted back to flat RGBA floats, so every format is compared in the
  // same layout as testPixels.
  return flatImageFromSurface(d.pixels, d.width, d.height).rgba;
}

// Largest difference over colour of visible pixels and over alpha.
float maxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  // Alpha is compared on every pixel, colour only where a has non-zero alpha, so colour under
  // fully transparent pixels never counts. Both vectors are taken to be the same length.
  float m = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    m = std::max(m, std::fabs(a[i + 3] - b[i + 3]));
    if (a[i + 3] > 0.f)
      for (int c = 0; c < 3; ++c) m = std::max(m, std::fabs(a[i + std::size_t(c)] - b[i + std::size_t(c)]));
  }
  return m;
}

// Half an 8-bit step plus float noise.
constexpr float kHalfStep = 0.5f / 255 + 1e-6f;

// One case: a format, whether the pixels carry varying alpha, and the largest allowed maxDiff.
struct RoundTrip {
  ImageFormat format;
  bool alpha;
  float tolerance;
};

}  // namespace

TEST(Codecs, RoundTripsWithinTheFormatsPrecision) {
  // Exact 8-bit formats get half a step. Lossy or quantising ones get wider bounds: JPEG 0.08, GIF
  // 0.11, default lossy WebP 0.25, Radiance 1/128, OpenEXR 1e-3.
  const RoundTrip cases[] = {
      {ImageFormat::Png, true, kHalfStep},   {ImageFormat::Jpeg, false, 0.08f},
      {ImageFormat::Bmp, true, kHalfStep},   {ImageFormat::Bmp, false, kHalfStep},
      {ImageFormat::Tga, true, kHalfStep},   {ImageFormat::Tga, false, kHalfStep},
      {ImageFormat::Pnm, true, kHalfStep},   {ImageFormat::Pnm, false, kHalfStep},
      {ImageFormat::Qoi, true, kHalfStep},   {ImageFormat::Ico, true, kHalfStep},
      {ImageFormat::Hdr, false, 1.f / 128},   {ImageFormat::Fits, false, kHalfStep},
      {ImageFormat::Tiff, true, kHalfStep},   {ImageFormat::Tiff, false, kHalfStep},
      {ImageFormat::Gif, false, 0.11f},       {ImageFormat::WebP, false, 0.25f},
      {ImageFormat::OpenExr, true, 1e-3f},    {ImageFormat::OpenExr, false, 1e-3f},
  };
  // Neither size is a multiple of the 4-pixel blue checker or of 8.
  const int w = 37, h = 23;
  for (const auto& c : cases) {
    if (!canEncode(c.format)) continue;  // TIFF, GIF and OpenEXR are left out of the web build
    auto px = testPixels(w, h, c.alpha);
    FlatImage img = FlatImage::of(w, h, px);
    auto enc = encodeImage(c.format, img);
    ASSERT_TRUE(enc.ok()) << formatName(c.format) << ": " << enc.error();
    // Each encoder's output must be recognised by the sniffer and by decodeImage's own detection,
    // not only by decodeImageAs.
    EXPECT_EQ(sniffImageFormat(enc->bytes), c.format) << formatName(c.format);
    auto dec = decodeImage(enc->bytes);
    ASSERT_TRUE(dec.ok()) << formatName(c.format) << ": " << dec.error();
    EXPECT_EQ(dec->width, w);
    EXPECT_EQ(dec->height, h);
    EXPECT_EQ(dec->format, c.format);
    // Alpha must survive in both directions: cases with alpha decode with an alpha channel, opaque
    // cases without one.
    EXPECT_EQ(dec->pixelFormat.alpha, c.alpha) << formatName(c.format);
    EXPECT_LE(maxDiff(px, rgbaOf(*dec)), c.tolerance) << formatName(c.format);
  }
}

// The registry is the one answer to "can this build read / write it": every refusal has its
// text, and the codec entry points answer with exactly that text.
TEST(Codecs, RegistryDecidesWhatThisBuildReadsAndWrites) {
  // Every listed format is checked. Both capability flags must agree with the registry, and a
  // refusal text is empty exactly when the build can do it. Reading 16 zero bytes as an unreadable
  // format, or encoding a 4 x 3 image to an unwritable one, must fail with exactly the registry's
  // text.
  auto px = testPixels(4, 3, true);
  FlatImage img = FlatImage::of(4, 3, px);
  for (const auto& fi : allFormats()) {
    SCOPED_TRACE(std::string(fi.name));
    EXPECT_EQ(canDecode(fi.format), fi.canRead);
    EXPECT_EQ(canEncode(fi.format), fi.canWrite);
    EXPECT_EQ(fi.readRefusal.empty(), fi.canRead);
    EXPECT_EQ(fi.writeRefusal.empty(), fi.canWrite);
    if (!fi.canRead) {
      const std::uint8_t junk[16] = {};
      auto r = decodeImageAs(fi.format, junk);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), fi.readRefusal);
    }
    auto e = encodeImage(fi.format, img);
    if (fi.canWrite) {
      EXPECT_TRUE(e.ok()) << e.error();
    } else {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.error(), fi.writeRefusal);
    }
  }
#ifdef __EMSCRIPTEN__
  // The web build must report GIF, TIFF and OpenEXR as neither readable nor writable.
  for (auto f : {ImageFormat::Gif, ImageFormat::Tiff, ImageFormat::OpenExr}) {
    EXPECT_FALSE(canDecode(f)) << formatName(f);
    EXPECT_FALSE(canEncode(f)) << formatName(f);
  }
#endif
}

TEST(Codecs, GreyImagesStayGrey) {
  const ImageFormat formats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Pnm,
                                 ImageFormat::Tga, ImageFormat::Fits, ImageFormat::Tiff};
  // Grey pixels marked Grayscale must come back Grayscale; JPEG is allowed 0.05 and the rest half
  // a step.
  auto px = testPixels(16, 9, false, true);
  FlatImage img = FlatImage::of(16, 9, px);
  img.mode = raster::ColorMode::Grayscale;
  for (auto f : formats) {
    if (!canEncode(f)) continue;
    auto enc = encodeImage(f, img);
    ASSERT_TRUE(enc.ok()) << formatName(f);
    auto dec = decodeImage(enc->bytes);
    ASSERT_TRUE(dec.ok()) << formatName(f) << ": " << dec.error();
    EXPECT_EQ(dec->pixelFormat.mode, raster::ColorMode::Grayscale) << formatName(f);
    EXPECT_LE(maxDiff(px, rgbaOf(*dec)), f == ImageFormat::Jpeg ? 0.05f : kHalfStep) << formatName(f);
  }
}

TEST(Codecs, LosslessAndDeepFormats) {
  // WebP lossless keeps 8-bit RGBA exactly and remembers that it was lossless.
  auto px = testPixels(19, 11, true);
  // Lossless WebP must reproduce 8-bit RGBA within half a step and report webpLossless. The
  // default lossy encode reports quality 75, the value decodeWebp records for any non-lossless
  // stream.
  EncodeOptions lossless;
  lossless.lossless = true;
  auto webp = decodeImage(encodeImage(ImageFormat::WebP, FlatImage::of(19, 11, px), lossless)->bytes);
  ASSERT_TRUE(webp.ok()) << webp.error();
  EXPECT_LE(maxDiff(px, rgbaOf(*webp)), kHalfStep);
  EXPECT_EQ(webp->source.webpLossless, true);
  auto lossy = decodeImage(encodeImage(ImageFormat::WebP, FlatImage::of(19, 11, px))->bytes);
  ASSERT_TRUE(lossy.ok());
  EXPECT_EQ(lossy->source.webpLossless, false);
  EXPECT_EQ(lossy->source.webpQuality, 75);
  // A GIF with transparency keeps it as alpha; 16-bit and float TIFF keep their depth.
  if (!canEncode(ImageFormat::Gif) || !canEncode(ImageFormat::Tiff) || !canEncode(ImageFormat::OpenExr)) return;
  // GIF's palette transparency must come back as an alpha channel.
  auto gif = decodeImage(encodeImage(ImageFormat::Gif, FlatImage::of(19, 11, px))->bytes);
  ASSERT_TRUE(gif.ok());
  EXPECT_TRUE(gif->pixelFormat.alpha);
  std::vector<float> hdrPx = testPixels(9, 5, false);
  // Red is multiplied by 3.5, so samples go up to 3.5, above the 0..1 range.
  for (std::size_t i = 0; i < hdrPx.size(); i += 4) hdrPx[i] *= 3.5f;  // over-range floats
  // TIFF must keep U16 and F32 as they are. Exact float equality is required only at F32, for both
  // TIFF and OpenEXR; at U16 OpenEXR only has to decode.
  for (auto depth : {raster::SampleType::U16, raster::SampleType::F32}) {
    FlatImage img = FlatImage::of(9, 5, hdrPx);
    img.depth = depth;
    auto t = decodeImage(encodeImage(ImageFormat::Tiff, img)->bytes);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->pixelFormat.sample, depth);
    auto exr = decodeImage(encodeImage(ImageFormat::OpenExr, img)->bytes);
    ASSERT_TRUE(exr.ok()) << exr.error();
    if (depth == raster::SampleType::F32) {
      EXPECT_EQ(rgbaOf(*t), hdrPx);
      EXPECT_EQ(rgbaOf(*exr), hdrPx);
    }
  }
}

TEST(Codecs, SixteenBitPngKeepsEverySample) {
  const int w = 300, h = 2;
  std::vector<float> px(std::size_t(w) * h * 4);
  // Stepping by 217 modulo 65536 spreads values over the whole 16-bit range. Since 217 is odd, all
  // 2400 samples differ. For example i = 1 gives 217 / 65535.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = float((i * 217) % 65536) / 65535.f;
  FlatImage img = FlatImage::of(w, h, px);
  img.depth = raster::SampleType::U16;
  auto enc = encodeImage(ImageFormat::Png, img);
  ASSERT_TRUE(enc.ok());
  // Byte 24 is the bit depth: 8 signature bytes, then IHDR's 4-byte length, 4-byte type, 4-byte
  // width and 4-byte height.
  EXPECT_EQ(enc->bytes[24], 16);  // IHDR bit depth
  auto dec = decodeImage(enc->bytes);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec->pixelFormat.sample, raster::SampleType::U16);
  // Raw reads give two bytes per sample in memory order. Every sample must equal its integer
  // exactly, not just within a tolerance.
  auto raw = dec->pixels.readRegionRaw(raster::Rect::xywh(0, 0, w, h));
  ASSERT_EQ(raw.size(), px.size() * 2);
  for (std::size_t i = 0; i < px.size(); ++i) {
    std::uint16_t v;
    std::memcpy(&v, &raw[i * 2], 2);
    ASSERT_EQ(v, std::uint16_t((i * 217) % 65536)) << i;
  }
}

TEST(Codecs, PngMetadataRoundTrips) {
  auto px = testPixels(8, 8, false);
  FlatImage img = FlatImage::of(8, 8, px);
  img.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  img.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  img.resolutionDpi = 300;
  auto enc = encodeImage(ImageFormat::Png, img);
  ASSERT_TRUE(enc.ok());
  auto dec = decodeImage(enc->bytes);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec->exif, img.exif);
  EXPECT_EQ(dec->xmp, img.xmp);
  ASSERT_TRUE(dec->resolutionDpi.has_value());
  // A 0.05 tolerance is needed because PNG stores pixels per metre. 300 dpi becomes 11811 per
  // metre, which reads back as about 299.9994 dpi.
  EXPECT_NEAR(*dec->resolutionDpi, 300, 0.05);
  // Metadata "none" writes neither.
  EncodeOptions none;
  // MetadataChoice::None must drop both EXIF and XMP from the PNG.
  none.metadata = MetadataChoice::None;
  auto bare = decodeImage(encodeImage(ImageFormat::Png, img, none)->bytes);
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->exif.empty());
  EXPECT_TRUE(bare->xmp.empty());
}

TEST(Codecs, JpegQualityIsEstimatedFromTheTables) {
  auto px = testPixels(32, 32, false);
  FlatImage img = FlatImage::of(32, 32, px);
  // Across qualities 5 to 100, the estimate from the written tables must equal the quality
  // exactly.
  for (int q : {5, 10, 30, 50, 75, 90, 97, 100}) {
    EncodeOptions o;
    o.quality = q;
    auto enc = encodeImage(ImageFormat::Jpeg, img, o);
    ASSERT_TRUE(enc.ok());
    auto dec = decodeImage(enc->bytes);
    ASSERT_TRUE(dec.ok());
    ASSERT_TRUE(dec->source.jpegQuality.has_value());
    EXPECT_EQ(*dec->source.jpegQuality, q);
  }
}

TEST(Codecs, JpegQualityEstimatorFollowsTheScalingRule) {
  // Standard luminance table scaled to q = 90 by hand: f = 200 - 2q = 20.
  const int stdLuma[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
                           14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
                           18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  std::uint16_t t[64];
  // Scaling rounds to nearest and floors at 1. 16 gives (320 + 50) / 100 = 3 and 121 gives 24. An
  // empty chroma table is passed, so luminance alone decides.
  for (int i = 0; i < 64; ++i) t[i] = std::uint16_t(std::max(1, (stdLuma[i] * 20 + 50) / 100));
  EXPECT_EQ(estimateJpegQuality(t, {}), 90);
  // All ones: every q from 98 to 100 maps to ones, so the lowest wins... except that q=100 gives
  // f=0 → all entries 1, and q = 99 gives f = 2 → (s*2+50)/100 = 1 for every entry <= 24.
  std::uint16_t ones[64];
  for (auto& v : ones) v = 1;
  // Both tables are passed as ones here; only the lower bound is checked.
  const int q = estimateJpegQuality(ones, ones);
  EXPECT_GE(q, 98);
}

TEST(Codecs, JpegKeepsMetadataSegments) {
  auto px = testPixels(16, 16, false);
  FlatImage img = FlatImage::of(16, 16, px);
  img.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  img.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  // A profile longer than one APP2 segment is split and joined again.
  img.icc.resize(70000);
  // The i * 7 byte pattern repeats only every 256 bytes, so pieces joined in the wrong order or
  // dropped would not compare equal.
  for (std::size_t i = 0; i < img.icc.size(); ++i) img.icc[i] = std::uint8_t(i * 7);
  img.resolutionDpi = 240;
  auto enc = encodeImage(ImageFormat::Jpeg, img);
  ASSERT_TRUE(enc.ok());
  auto dec = decodeImage(enc->bytes);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec->exif, img.exif);
  EXPECT_EQ(dec->xmp, img.xmp);
  EXPECT_EQ(dec->icc, img.icc);
  EXPECT_NEAR(dec->resolutionDpi.value_or(0), 240, 0.01);
  // APP0 counts JFIF. APP1 is split by prefix: "Exif" for EXIF and "http" for XMP, whose
  // identifier is a namespace URI. Each must appear exactly once.
  int jfif = 0, exif = 0, xmp = 0;
  for (const auto& s : dec->jpegSegments) {
    if (s.marker == 0xE0) ++jfif;
    if (s.marker == 0xE1 && s.data.size() > 4 && std::memcmp(s.data.data(), "Exif", 4) == 0) ++exif;
    if (s.marker == 0xE1 && s.data.size() > 4 && std::memcmp(s.data.data(), "http", 4) == 0) ++xmp;
  }
  EXPECT_EQ(jfif, 1);
  EXPECT_EQ(exif, 1);
  EXPECT_EQ(xmp, 1);
  // Re-encoding with the kept segments does not duplicate them.
  img.exif.clear();
  img.xmp.clear();
  // EXIF and XMP are cleared and only the kept segments are passed back, so the segment count must
  // come out the same.
  img.jpegSegments = dec->jpegSegments;
  auto again = decodeImage(encodeImage(ImageFormat::Jpeg, img)->bytes);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->jpegSegments.size(), dec->jpegSegments.size());
}

TEST(Codecs, JpegOfTransparentImageWarnsAndFlattensOverWhite) {
  // The buffer is all zeros: every pixel is black with alpha 0. After flattening over white, the
  // first red sample must be above 0.98, and the encoder must warn.
  std::vector<float> px = {0.f, 0.f, 0.f, 0.f};  // transparent black
  px.resize(8 * 8 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i + 3] = 0.f;
  auto enc = encodeImage(ImageFormat::Jpeg, FlatImage::of(8, 8, px));
  ASSERT_TRUE(enc.ok());
  EXPECT_FALSE(enc->warnings.empty());
  auto dec = decodeImage(enc->bytes);
  ASSERT_TRUE(dec.ok());
  EXPECT_GT(rgbaOf(*dec)[0], 0.98f);
}

// --- Targa -----------------------------------------------------------------------------------

namespace {

// 2 x 1 true-colour 32-bit Targa; attrType < 0 writes no extension area.
std::vector<std::uint8_t> tga2x1(int attrType) {
  // The 18-byte header sets image type 2 at offset 2, width 2 at 12, height 1 at 14 and 32 bits
  // per pixel at 16. The 26-byte footer holds the extension offset (0 when there is none), a zero
  // developer offset and the 18-byte signature. Those 18 bytes include the terminating NUL of the
  // 17-character literal.
  std::vector<std::uint8_t> v(18, 0);
  v[2] = 2;
  v[12] = 2;
  v[14] = 1;
  v[16] = 32;
  v[17] = 0x28;  // top-down, 8 alpha bits
  const std::uint8_t px[8] = {10, 20, 30, 128, 40, 50, 60, 255};  // BGRA
  v.insert(v.end(), px, px + 8);
  std::uint32_t ext = 0;
  if (attrType >= 0) {
    ext = std::uint32_t(v.size());
    // The extension area is 495 bytes. Its own size is stored little-endian in the first two bytes
    // and the attribute type in the last.
    std::vector<std::uint8_t> e(495, 0);
    e[0] = 495 & 0xff;
    e[1] = 495 >> 8;
    e[494] = std::uint8_t(attrType);
    v.insert(v.end(), e.begin(), e.end());
  }
  for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(ext >> (8 * i)));
  for (int i = 0; i < 4; ++i) v.push_back(0);
  const char f[] = "TRUEVISION-XFILE.";
  v.insert(v.end(), f, f + 18);
  return v;
}

}  // namespace

// Attribute type 3 moves the alpha bytes 128 and 255 into extraAlpha and leaves the main pixels
// without alpha. The colour comes back as RGB: stored B 10, G 20, R 30 gives 30, 20, 10.
TEST(Targa, AlphaTypeThreeBecomesAnExtraChannel) {
  auto dec = decodeImage(tga2x1(3));
  ASSERT_TRUE(dec.ok()) << dec.error();
  EXPECT_FALSE(dec->pixelFormat.alpha);
  ASSERT_TRUE(dec->extraAlpha.has_value());
  auto a = dec->extraAlpha->readRegionRaw(raster::Rect::xywh(0, 0, 2, 1));
  EXPECT_EQ(a, (std::vector<std::uint8_t>{128, 255}));
  auto c = dec->pixels.readRegionRaw(raster::Rect::xywh(0, 0, 2, 1));
  EXPECT_EQ(c, (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40}));
}

// Without an extension area, the 8 attribute bits are treated as ordinary alpha and stay in the
// pixels.
TEST(Targa, AlphaWithoutExtensionIsTransparency) {
  auto dec = decodeImage(tga2x1(-1));
  ASSERT_TRUE(dec.ok()) << dec.error();
  EXPECT_TRUE(dec->pixelFormat.alpha);
  EXPECT_FALSE(dec->extraAlpha.has_value());
  auto c = dec->pixels.readRegionRaw(raster::Rect::xywh(0, 0, 2, 1));
  EXPECT_EQ(c, (std::vector<std::uint8_t>{30, 20, 10, 128, 60, 50, 40, 255}));
  // Type 0 says the attribute bits hold no alpha.
  auto none = decodeImage(tga2x1(0));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->pixelFormat.alpha);
  EXPECT_FALSE(none->extraAlpha.has_value());
}

// --- FITS ------------------------------------------------------------------------------------

namespace {

// A FITS card is exactly 80 characters: the key padded to 8, then "= value" when a value is given.
// END is written with no value.
std::string card(const std::string& key, const std::string& value) {
  std::string c = key;
  c.resize(8, ' ');
  if (!value.empty()) c += "= " + value;
  c.resize(80, ' ');
  return c;
}

struct FitsBuilder {
  std::vector<std::string> cards;
  std::vector<std::uint8_t> data;
  bool end = true;
  std::vector<std::uint8_t> bytes() const {
    std::string h;
    for (const auto& c : cards) h += c;
    if (end) h += card("END", "");
    // The header is padded with spaces to a multiple of 2880. A few cards plus END (well under
    // 2880 characters) become one 2880-byte block. The data is not padded.
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    std::vector<std::uint8_t> v(h.begin(), h.end());
    v.insert(v.end(), data.begin(), data.end());
    return v;
  }
};

// Both writers are big-endian: putF32 writes the float's IEEE bits, and putI16 writes a
// two's-complement 16-bit value.
void putF32(std::vector<std::uint8_t>& v, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  for (int i = 3; i >= 0; --i) v.push_back(std::uint8_t(u >> (8 * i)));
}
void putI16(std::vector<std::uint8_t>& v, int x) {
  v.push_back(std::uint8_t(std::uint16_t(x) >> 8));
  v.push_back(std::uint8_t(x));
}

// BITPIX -32 marks float data. NAXIS becomes 3, with a NAXIS3 card, only for several planes; the
// values are written in the order given.
FitsBuilder fitsF32(const std::vector<float>& vals, int w, int h, int planes = 1) {
  FitsBuilder b;
  b.cards = {card("SIMPLE", "T"), card("BITPIX", "-32"), card("NAXIS", planes > 1 ? "3" : "2"),
             card("NAXIS1", std::to_string(w)), card("NAXIS2", std::to_string(h))};
  if (planes > 1) b.cards.push_back(card("NAXIS3", std::to_string(planes)));
  for (float f : vals) putF32(b.data, f);
  return b;
}

std::vector<float> samples(const DecodedImage& d) {
  return d.pixels.readRegion(raster::Rect::xywh(0, 0, d.width, d.height));
}

}  // namespace

// The three cases fix the float rule. Largest 1.5 is left unscaled, largest 65535 is divided by
// 65535, and largest 100000 is divided by itself. Example: 100000 → 1, 50000 → 0.5, and 25000, the
// first stored value of the second stored row, appears at index 1 as 0.25.
TEST(Fits, FloatScalingRule) {
  // Rows are stored bottom-up: the first stored row becomes the last document row.
  auto small = decodeImage(fitsF32({0.25f, 1.5f, 0.f, 1.f}, 2, 2).bytes());
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->pixelFormat.sample, raster::SampleType::F32);
  EXPECT_EQ(small->pixelFormat.mode, raster::ColorMode::Grayscale);
  EXPECT_EQ(samples(*small), (std::vector<float>{0.f, 1.f, 0.25f, 1.5f}));

  auto mid = decodeImage(fitsF32({4000.f, 65535.f, 0.f, 3.f}, 2, 2).bytes());
  ASSERT_TRUE(mid.ok());
  auto m = samples(*mid);
  EXPECT_FLOAT_EQ(m[2], 4000.f / 65535.f);
  EXPECT_FLOAT_EQ(m[3], 1.f);

  auto big = decodeImage(fitsF32({100000.f, 50000.f, 0.f, 25000.f}, 2, 2).bytes());
  ASSERT_TRUE(big.ok());
  auto g = samples(*big);
  EXPECT_FLOAT_EQ(g[2], 1.f);
  EXPECT_FLOAT_EQ(g[3], 0.5f);
  EXPECT_FLOAT_EQ(g[1], 0.25f);
}

TEST(Fits, IntegerDepthsBzeroBscaleAndBlank) {
  // BITPIX 16 with BZERO 32768 is unsigned 16-bit.
  FitsBuilder u16;
  // BZERO 32768 shifts stored -32768 to 0 and 32767 to 65535, and the samples are kept as U16.
  u16.cards = {card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "2"), card("NAXIS1", "2"),
               card("NAXIS2", "1"), card("BZERO", "32768"), card("BSCALE", "1")};
  putI16(u16.data, -32768);
  putI16(u16.data, 32767);
  auto a = decodeImage(u16.bytes());
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->pixelFormat.sample, raster::SampleType::U16);
  auto raw = a->pixels.readRegionRaw(raster::Rect::xywh(0, 0, 2, 1));
  std::uint16_t v[2];
  std::memcpy(v, raw.data(), 4);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 65535);

  // BSCALE 2 leaves the integer path: values 2*raw, largest 200 → divided by 65535.
  FitsBuilder scaled = u16;
  // With BSCALE 2, stored 100 becomes 200 and is divided by 65535, while the BLANK value -1
  // decodes to 0.
  scaled.cards = {card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "2"), card("NAXIS1", "2"),
                  card("NAXIS2", "1"), card("BSCALE", "2"), card("BLANK", "-1")};
  scaled.data.clear();
  putI16(scaled.data, 100);
  putI16(scaled.data, -1);  // BLANK → 0
  auto b = decodeImage(scaled.bytes());
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->pixelFormat.sample, raster::SampleType::F32);
  auto s = samples(*b);
  EXPECT_FLOAT_EQ(s[0], 200.f / 65535.f);
  EXPECT_FLOAT_EQ(s[1], 0.f);

  // Signed 16-bit data with a negative value also goes to float.
  FitsBuilder neg;
  neg.cards = {card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "2"), card("NAXIS1", "1"),
               card("NAXIS2", "1")};
  putI16(neg.data, -5);
  auto c = decodeImage(neg.bytes());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->pixelFormat.sample, raster::SampleType::F32);

  FitsBuilder u8;
  u8.cards = {card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "2"), card("NAXIS1", "1"),
              card("NAXIS2", "2"), card("ROWORDER", "'top-down'")};
  u8.data = {7, 9};
  auto d = decodeImage(u8.bytes());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->pixelFormat.sample, raster::SampleType::U8);
  EXPECT_EQ(d->pixels.readRegionRaw(raster::Rect::xywh(0, 0, 1, 2)), (std::vector<std::uint8_t>{7, 9}));
}

TEST(Fits, PlanesThreeIsRgbOtherwiseFirstPlane) {
  // 1 x 1 pixel, planes stored one after another.
  auto rgb = decodeImage(fitsF32({0.1f, 0.2f, 0.3f}, 1, 1, 3).bytes());
  // Exactly three planes make RGB. With four, only the first plane is kept, as grey.
  ASSERT_TRUE(rgb.ok());
  EXPECT_EQ(rgb->pixelFormat.mode, raster::ColorMode::Rgb);
  EXPECT_EQ(samples(*rgb), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  auto four = decodeImage(fitsF32({0.4f, 0.2f, 0.3f, 0.9f}, 1, 1, 4).bytes());
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(four->pixelFormat.mode, raster::ColorMode::Grayscale);
  EXPECT_EQ(samples(*four), (std::vector<float>{0.4f}));
}

TEST(Fits, AThirdAxisOfZeroOrUnreadableStillNeedsTheFirstPlaneInTheFile) {
  // The declared size (the product of every axis) is 0, yet the first plane is read: its bytes
  // must be in the file. The fuzz target found the read past the end.
  for (const char* third : {"0", "3   junk"}) {
    // A 7 x 5 first plane needs 35 floats (140 bytes), but only 5 floats (20 bytes) are written.
    // NAXIS3 is either 0 or an unreadable value.
    FitsBuilder b = fitsF32(std::vector<float>(5, 0.5f), 7, 5);
    b.cards[2] = card("NAXIS", "3");
    b.cards.push_back(card("NAXIS3", third));
    auto r = decodeImageAs(ImageFormat::Fits, b.bytes());
    ASSERT_FALSE(r.ok()) << third;
    EXPECT_EQ(r.error(), "truncated data") << third;
  }
}

TEST(Fits, ExtensionsAndRefusals) {
  // Primary without data, then an IMAGE extension.
  FitsBuilder prim;
  // The primary header declares no data, so the image must be found in the IMAGE extension that
  // follows.
  prim.cards = {card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "0"), card("EXTEND", "T")};
  FitsBuilder ext = fitsF32({0.5f}, 1, 1);
  ext.cards[0] = card("XTENSION", "'IMAGE   '");
  ext.cards.push_back(card("PCOUNT", "0"));
  ext.cards.push_back(card("GCOUNT", "1"));
  auto file = prim.bytes();
  auto e = ext.bytes();
  file.insert(file.end(), e.begin(), e.end());
  auto ok = decodeImage(file);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(samples(*ok), (std::vector<float>{0.5f}));

  FitsBuilder fpack;
  // A BINTABLE extension carrying ZIMAGE T is refused with the fpack text.
  fpack.cards = {card("XTENSION", "'BINTABLE'"), card("BITPIX", "8"), card("NAXIS", "2"),
                 card("NAXIS1", "8"), card("NAXIS2", "1"), card("PCOUNT", "0"), card("GCOUNT", "1"),
                 card("ZIMAGE", "T")};
  fpack.data.assign(8, 0);
  auto fp = prim.bytes();
  auto fb = fpack.bytes();
  fp.insert(fp.end(), fb.begin(), fb.end());

  FitsBuilder noSimple = fitsF32({0.5f}, 1, 1);
  noSimple.cards[0] = card("SIMPLEX", "T");
  FitsBuilder noBitpix = fitsF32({0.5f}, 1, 1);
  noBitpix.cards.erase(noBitpix.cards.begin() + 1);
  FitsBuilder noNaxis = fitsF32({0.5f}, 1, 1);
  noNaxis.cards.erase(noNaxis.cards.begin() + 2);
  FitsBuilder oneAxis;
  oneAxis.cards = {card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "1"), card("NAXIS1", "4")};
  FitsBuilder noEnd = fitsF32({0.5f}, 1, 1);
  noEnd.end = false;
  // The image is 2 x 2, needing 4 floats, but only 2 are written.
  FitsBuilder shortData = fitsF32({0.5f, 0.5f}, 2, 2);

  struct Case { const char* what; std::vector<std::uint8_t> bytes; const char* text; };
  // Each malformed file must fail with exactly its text under decodeImageAs.
  const std::vector<Case> cases = {
      {"fpack", fp, "tile-compressed FITS (fpack) is not supported; decompress it with funpack first"},
      {"no image", prim.bytes(), "the file holds no image"},
      {"missing SIMPLE", noSimple.bytes(), "missing SIMPLE"},
      {"missing BITPIX", noBitpix.bytes(), "missing BITPIX"},
      {"missing NAXIS", noNaxis.bytes(), "missing NAXIS"},
      {"one axis", oneAxis.bytes(), "the image has fewer than two axes"},
      {"no END", noEnd.bytes(), "header ends before END"},
      {"short data", shortData.bytes(), "truncated data"},
  };
  for (const auto& c : cases) {
    auto r = decodeImageAs(ImageFormat::Fits, c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
}

// --- hostile input ---------------------------------------------------------------------------

TEST(Hostile, TruncatedFilesAreRefused) {
  // RLE is turned on so Targa is cut inside compressed packets.
  const ImageFormat formats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Bmp,
                                 ImageFormat::Tga, ImageFormat::Pnm,  ImageFormat::Qoi,
                                 ImageFormat::Hdr, ImageFormat::Fits, ImageFormat::Ico};
  auto px = testPixels(20, 12, true);
  for (auto f : formats) {
    EncodeOptions o;
    o.tgaRle = true;
    auto enc = encodeImage(f, FlatImage::of(20, 12, px), o);
    ASSERT_TRUE(enc.ok()) << formatName(f);
    const auto& full = enc->bytes;
    // Targa's footer and the padding after FITS data are optional.
    std::size_t limit = full.size();
    // Prefixes at or past these limits may decode, so they are not tested. Targa subtracts its
    // 26-byte footer. For FITS the limit is 2880 header bytes plus 20 * 12 * 3 = 720 data bytes,
    // 3600 in all.
    if (f == ImageFormat::Tga) limit -= 26;
    if (f == ImageFormat::Fits) limit = 2880 + 20 * 12 * 3;
    // The step grows with the length, 1 + n/16: every length up to 16 is tried, then 18, 20 and so
    // on, until n = 160 steps to 170.
    for (std::size_t n = 0; n < limit; n += 1 + n / 16) {
      std::vector<std::uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(n));
      auto r = decodeImageAs(f, cut);
      ASSERT_FALSE(r.ok()) << formatName(f) << " cut at " << n;
      EXPECT_FALSE(r.error().empty());
    }
    // Cut in the pixel data: the refusal names the truncation.
    const std::size_t mid = f == ImageFormat::Fits ? 3000 : full.size() * 3 / 4;
    // FITS is cut at 3000, inside its data after the 2880-byte header; the others at three
    // quarters of the file. ICO only has to fail, with no fixed text.
    std::vector<std::uint8_t> half(full.begin(), full.begin() + std::ptrdiff_t(mid));
    auto r = decodeImageAs(f, half);
    ASSERT_FALSE(r.ok());
    if (f != ImageFormat::Ico) {
      EXPECT_EQ(r.error(), "truncated data") << formatName(f);
    }
  }
}

TEST(Hostile, DeclaredSizesAreCheckedBeforeAllocating) {
  // Tiny files that declare huge images.
  std::vector<std::uint8_t> tga(18, 0);
  // The tiny Targa header declares 65535 x 65535 at 32 bits. PNM declares 100000 x 100000, and QOI
  // 65536 x 65536 followed by its 8-byte end marker. Radiance declares 300000 rows of 10.
  tga[2] = 2, tga[12] = tga[13] = tga[14] = tga[15] = 0xFF, tga[16] = 32;
  std::string pnm = "P6\n100000 100000\n255\n";
  std::vector<std::uint8_t> qoi = {'q', 'o', 'i', 'f', 0, 1, 0, 0, 0, 1, 0, 0, 4, 0};
  qoi.insert(qoi.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  std::vector<std::uint8_t> bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40;
  bmp[18] = 0x00, bmp[19] = 0x00, bmp[20] = 0x01;  // width 65536
  bmp[22] = 0x00, bmp[23] = 0x00, bmp[24] = 0x01;  // height 65536
  bmp[26] = 1, bmp[28] = 32;
  std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 300000 +X 10\n";
  struct Case { ImageFormat f; std::vector<std::uint8_t> bytes; };
  const std::vector<Case> cases = {
      {ImageFormat::Tga, tga},
      {ImageFormat::Pnm, {pnm.begin(), pnm.end()}},
      {ImageFormat::Qoi, qoi},
      {ImageFormat::Bmp, bmp},
      {ImageFormat::Hdr, {hdr.begin(), hdr.end()}},
  };
  for (const auto& c : cases) {
    auto r = decodeImageAs(c.f, c.bytes);
    ASSERT_FALSE(r.ok()) << formatName(c.f);
    // Each of these may be refused either as too large or as out of memory, but never decoded.
    EXPECT_TRUE(r.error() == kErrNoMemory || r.error() == kErrTooLarge) << formatName(c.f) << ": " << r.error();
  }
  // Limits are the caller's: a small limit refuses a small image.
  auto px = testPixels(8, 8, false);
  // The limits are checked against the caller's values. maxWidth 4 refuses an 8-wide PNG as too
  // large. A 100-byte total allocation cap refuses the 8 x 8 PNM, whose pixels need 192 bytes at
  // three 8-bit channels.
  auto png = encodeImage(ImageFormat::Png, FlatImage::of(8, 8, px));
  DecodeLimits tight;
  tight.maxWidth = 4;
  auto r = decodeImage(png->bytes, tight);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kErrTooLarge);
  DecodeLimits small;
  small.maxTotalAllocation = 100;
  auto m = decodeImageAs(ImageFormat::Pnm, encodeImage(ImageFormat::Pnm, FlatImage::of(8, 8, px))->bytes, small);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), kErrNoMemory);
}

TEST(Hostile, CorruptedBytesNeverCrash) {
  const ImageFormat formats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Bmp,
                                 ImageFormat::Tga, ImageFormat::Pnm,  ImageFormat::Qoi,
                                 ImageFormat::Hdr, ImageFormat::Fits, ImageFormat::Ico,
                                 ImageFormat::Gif, ImageFormat::WebP, ImageFormat::Tiff,
                                 ImageFormat::OpenExr};
  auto px = testPixels(24, 16, true);
  std::uint32_t seed = 12345;
  // The generator has a fixed seed, so every run flips the same bytes.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (auto f : formats) {
    if (!canEncode(f)) continue;
    auto enc = encodeImage(f, FlatImage::of(24, 16, px));
    ASSERT_TRUE(enc.ok());
    for (int round = 0; round < 80; ++round) {
      auto bytes = enc->bytes;
      // Each of the 80 rounds per format sets 1 to 8 bytes.
      const int flips = 1 + int(next() % 8);
      for (int i = 0; i < flips; ++i) {
        // Mostly the header, where sizes live.
        const std::size_t span = (next() % 4) ? std::min<std::size_t>(bytes.size(), 64) : bytes.size();
        // The byte position and the new value come from separate draws; the value is the top 8
        // bits of the state.
        bytes[next() % span] = std::uint8_t(next() >> 24);
      }
      auto r = decodeImageAs(f, bytes);
      // A corrupted file may still decode, but then it must have a positive width and exactly
      // width * height RGBA floats.
      if (r.ok()) {
        EXPECT_GT(r->width, 0);
        EXPECT_EQ(rgbaOf(*r).size(), std::size_t(r->width) * std::size_t(r->height) * 4);
      } else {
        EXPECT_FALSE(r.error().empty());
      }
    }
  }
}

namespace {

// The byte offset of the first chunk of `type` in a PNG, or 0.
std::size_t pngChunk(const std::vector<std::uint8_t>& b, const char* type) {
  // Chunks are walked from offset 8, just past the signature. Each chunk takes 12 + length bytes:
  // length, type, data and CRC. With IHDR at 8 and length 13, the next chunk starts at 33.
  // Returning 0 means absent, since no chunk can start there.
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint32_t len = std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
                              std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    if (std::memcmp(&b[at + 4], type, 4) == 0) return at;
    at += 12 + len;
  }
  return 0;
}

}  // namespace

TEST(PngCicp, WrittenAfterTheHeaderAndReadBack) {
  struct Case {
    Cicp cicp;
    std::uint32_t crc;  // of type and data, from an independent CRC-32
  };
  const Case cases[] = {{{12, 13, 0, true}, 0x6e03e3efu}, {{1, 13, 0, true}, 0x9c693b32u}, {{9, 8, 0, true}, 0x5f16d136u}};
  auto px = testPixels(6, 4, true);
  for (const auto& c : cases) {
    FlatImage img = FlatImage::of(6, 4, px);
    img.cicp = c.cicp;
    auto enc = encodeImage(ImageFormat::Png, img);
    ASSERT_TRUE(enc.ok()) << enc.error();
    const auto& b = enc->bytes;
    // Offset 33 is 8 + 12 + 13: the cICP chunk must come directly after IHDR.
    ASSERT_EQ(pngChunk(b, "cICP"), 33u);  // right after IHDR, before IDAT
    // The chunk must read length 4, type, primaries, transfer, matrix 0, full-range flag 1 and the
    // CRC big-endian, 16 bytes in all.
    const std::uint8_t want[] = {0, 0, 0, 4, 'c', 'I', 'C', 'P', std::uint8_t(c.cicp.primaries),
                                 std::uint8_t(c.cicp.transfer), 0, 1,
                                 std::uint8_t(c.crc >> 24), std::uint8_t(c.crc >> 16), std::uint8_t(c.crc >> 8),
                                 std::uint8_t(c.crc)};
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 33, b.begin() + 49), std::vector<std::uint8_t>(want, want + 16));
    auto dec = decodeImage(b);
    ASSERT_TRUE(dec.ok()) << dec.error();
    ASSERT_TRUE(dec->cicp.has_value());
    EXPECT_EQ(dec->cicp->primaries, c.cicp.primaries);
    EXPECT_EQ(dec->cicp->transfer, c.cicp.transfer);
    EXPECT_EQ(dec->cicp->matrix, 0);
    EXPECT_TRUE(dec->cicp->fullRange);
    // Without an embedded profile the code points name the document profile; sRGB needs none.
    auto built = profileFromCicp(c.cicp);
    ASSERT_TRUE(built.ok());
    // sRGB code points leave icc empty. Other code points must produce the profileFromCicp bytes.
    EXPECT_EQ(dec->icc, built->isSrgb ? std::vector<std::uint8_t>{} : built->icc);
    EXPECT_LE(maxDiff(px, rgbaOf(*dec)), kHalfStep);
  }
}

TEST(PngCicp, EmbeddedProfileWinsAndOddCasesAreReported) {
  auto px = testPixels(4, 4, false);
  // A profile and code points: the profile is the document's.
  FlatImage both = FlatImage::of(4, 4, px);
  // The embedded 9/8 profile must win over the 12/13 code points.
  both.icc = profileFromCicp(Cicp{9, 8, 0, true})->icc;
  both.cicp = Cicp{12, 13, 0, true};
  auto dec = decodeImage(encodeImage(ImageFormat::Png, both)->bytes);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec->icc, both.icc);
  // Primaries without a built-in profile are reported, the image still opens.
  FlatImage odd = FlatImage::of(4, 4, px);
  // Primaries 22 give exactly one warning and no profile, but the pixels still decode.
  odd.cicp = Cicp{22, 13, 0, true};
  auto o = decodeImage(encodeImage(ImageFormat::Png, odd)->bytes);
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->icc.empty());
  ASSERT_EQ(o->warnings.size(), 1u);
  EXPECT_EQ(o->warnings[0].rfind("the HDR colour primaries (H.273 code 22)", 0), 0u) << o->warnings[0];
  // Grey images carry no code points (they describe RGB).
  FlatImage grey = FlatImage::of(4, 4, px);
  // A grey image with code points set still gets no cICP chunk.
  grey.mode = raster::ColorMode::Grayscale;
  grey.cicp = Cicp{12, 13, 0, true};
  EXPECT_EQ(pngChunk(encodeImage(ImageFormat::Png, grey)->bytes, "cICP"), 0u);
  // A chunk after the image data is too late to count.
  auto late = encodeImage(ImageFormat::Png, FlatImage::of(4, 4, px))->bytes;
  const std::size_t iend = pngChunk(late, "IEND");
  ASSERT_GT(iend, 0u);
  // These bytes repeat the 12/13/0/1 chunk, CRC included, from the previous test. Placed before
  // IEND, after the image data, the chunk must be ignored.
  const std::uint8_t chunk[] = {0, 0, 0, 4, 'c', 'I', 'C', 'P', 12, 13, 0, 1, 0x6e, 0x03, 0xe3, 0xef};
  late.insert(late.begin() + std::ptrdiff_t(iend), chunk, chunk + 16);
  auto l = decodeImage(late);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_FALSE(l->cicp.has_value());
}

TEST(PngCicp, BuiltInProfilesAreKnownByTheirBytes) {
  // All 15 pairs of primaries and transfers must be recognised from their bytes with the same code
  // points.
  for (int primaries : {1, 9, 12})
    for (int transfer : {1, 4, 5, 8, 13}) {
      auto p = profileFromCicp(Cicp{primaries, transfer, 0, true});
      ASSERT_TRUE(p.ok());
      auto back = cicpOfBuiltInProfile(p->icc);
      ASSERT_TRUE(back.has_value()) << primaries << "/" << transfer;
      EXPECT_EQ(back->primaries, primaries);
      EXPECT_EQ(back->transfer, transfer);
    }
  auto p3 = profileFromCicp(Cicp{12, 13, 0, true})->icc;
  // One flipped bit in the middle, or an empty profile, is not recognised, so matching needs the
  // exact bytes.
  p3[p3.size() / 2] ^= 1;
  EXPECT_FALSE(cicpOfBuiltInProfile(p3).has_value());
  EXPECT_FALSE(cicpOfBuiltInProfile({}).has_value());
}

TEST(Codecs, PngProfilesLibpngFindsFaultWith) {
  auto px = testPixels(4, 4, false);
  auto good = profileFromCicp(Cicp{12, 13, 0, true});
  ASSERT_TRUE(good.ok());
  // A white point other than D50 is only a complaint: the profile goes in as it is.
  FlatImage img = FlatImage::of(4, 4, px);
  // The profile is embedded without a warning and read back byte for byte.
  img.icc = good->icc;
  img.icc[70] ^= 0x01;  // PCS illuminant X
  auto odd = encodeImage(ImageFormat::Png, img);
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_TRUE(odd->warnings.empty());
  EXPECT_EQ(decodeImage(odd->bytes)->icc, img.icc);
  // A profile whose declared length is wrong cannot be embedded: left out, with a warning.
  img.icc = good->icc;
  // Adding 4 to the low byte of the header's big-endian size field makes the declared length
  // differ from the real one. The encode still succeeds, with one warning, no iCCP chunk and
  // pixels within half a step.
  img.icc[3] = std::uint8_t(img.icc[3] + 4);
  auto bad = encodeImage(ImageFormat::Png, img);
  ASSERT_TRUE(bad.ok()) << bad.error();
  ASSERT_EQ(bad->warnings.size(), 1u);
  EXPECT_EQ(bad->warnings[0].rfind("the ICC profile was not embedded (", 0), 0u) << bad->warnings[0];
  EXPECT_EQ(pngChunk(bad->bytes, "iCCP"), 0u);
  auto dec = decodeImage(bad->bytes);
  ASSERT_TRUE(dec.ok());
  EXPECT_TRUE(dec->icc.empty());
  EXPECT_LE(maxDiff(px, rgbaOf(*dec)), kHalfStep);
}

// HEIF reading and JPEG XL writing, checked against the libraries' own other halves.
#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tintwerk/codecs/codec.hpp"

using namespace tintwerk;
using namespace tintwerk::codecs;

namespace {

// Callback that libheif calls with chunks of the file being written: each chunk is appended to the
// vector passed as the user pointer, and success is always reported, so the write never fails
// because of this sink.
heif_error writeToVector(heif_context*, const void* data, size_t size, void* user) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(user);
  v->insert(v->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A lossless-ish HEIC of flat colour blocks, written by libheif's own encoder.
std::vector<std::uint8_t> makeHeic(int w, int h, bool alpha, const heif_color_profile_nclx* nclx,
                                   const std::vector<std::uint8_t>& exif = {}) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
  // Quality 100 keeps the flat blocks close to their written values, so the decoded block centres
  // land within the 0.04 tolerance the tests use.
  heif_encoder_set_lossy_quality(enc, 100);
  heif_image* img = nullptr;
  heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &img);
  // One interleaved plane carries all channels at 8 bits each; with alpha it is RGBA, otherwise
  // RGB.
  heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
  int stride = 0;
  // The stride is in bytes and may be wider than w times the channel count, so each row is
  // addressed through it and not through w.
  std::uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  const int ch = alpha ? 4 : 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixel address is row start plus x times the channel count; for example, RGBA with x = 3
      // gives offset 12 into the row.
      std::uint8_t* d = p + y * stride + x * ch;
      // Four flat blocks: red is 200 on the left half and 40 on the right, green is 60 on the top
      // half and 180 on the bottom, blue is always 120, and alpha is opaque on the left and fully
      // transparent on the right.
      d[0] = x < w / 2 ? 200 : 40;
      d[1] = y < h / 2 ? 60 : 180;
      d[2] = 120;
      if (alpha) d[3] = x < w / 2 ? 255 : 0;
    }
  if (nclx) heif_image_set_nclx_color_profile(img, nclx);
  heif_image_handle* handle = nullptr;
  heif_encoding_options* opts = heif_encoding_options_alloc();
  // The profile is also set as the encoder's output profile, and the macOS workaround flag is
  // cleared so that libheif writes the nclx code points into the file.
  if (nclx) {
    opts->output_nclx_profile = const_cast<heif_color_profile_nclx*>(nclx);
    opts->macOS_compatibility_workaround_no_nclx_profile = 0;
  }
  heif_context_encode_image(ctx, img, enc, opts, &handle);
  heif_encoding_options_free(opts);
  // Exif can only be attached after encoding, because it hangs off the image handle that the
  // encode call returns.
  if (!exif.empty()) heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size()));
  std::vector<std::uint8_t> out;
  // Version-1 writer; heif_context_write hands &out to writeToVector as its user pointer.
  heif_writer writer{1, writeToVector};
  heif_context_write(ctx, &writer, &out);
  heif_image_handle_release(handle);
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

// Result of a direct libjxl decode. channels is colour plus extra channels from the basic info,
// while px always holds four floats per pixel whatever the stored layout. ok is set only when the
// decoder reaches JXL_DEC_SUCCESS.
struct JxlDecoded {
  std::uint32_t w = 0, h = 0, channels = 0, bits = 0;
  std::vector<float> px;
  std::vector<std::uint8_t> icc;
  bool ok = false;
};

JxlDecoded decodeJxl(const std::vector<std::uint8_t>& bytes) {
  JxlDecoded r;
  auto dec = JxlDecoderMake(nullptr);
  // Basic info arrives first and sets the sizes that the image buffer later depends on.
  JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
  // The whole file is supplied at once and the input is closed; a status asking for more input
  // then falls into the failure branch and does not loop.
  JxlDecoderCloseInput(dec.get());
  JxlBasicInfo info{};
  // Output is requested as four native-endian floats per pixel, so samples compare directly with
  // the float gradient at any stored depth.
  JxlPixelFormat fmt{4, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
  for (;;) {
    const JxlDecoderStatus st = JxlDecoderProcessInput(dec.get());
    if (st == JXL_DEC_BASIC_INFO) {
      JxlDecoderGetBasicInfo(dec.get(), &info);
      r.w = info.xsize, r.h = info.ysize, r.channels = info.num_color_channels + info.num_extra_channels;
      r.bits = info.bits_per_sample;
    } else if (st == JXL_DEC_COLOR_ENCODING) {
      size_t n = 0;
      if (JxlDecoderGetICCProfileSize(dec.get(), &fmt, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &n) == JXL_DEC_SUCCESS) {
        r.icc.resize(n);
        JxlDecoderGetColorAsICCProfile(dec.get(), &fmt, JXL_COLOR_PROFILE_TARGET_ORIGINAL, r.icc.data(), n);
      }
    } else if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      // The buffer is sized from the basic info already read; for 17 x 9 that is 612 floats.
      r.px.resize(std::size_t(r.w) * r.h * 4);
      JxlDecoderSetImageOutBuffer(dec.get(), &fmt, r.px.data(), r.px.size() * sizeof(float));
    } else if (st == JXL_DEC_SUCCESS) {
      r.ok = true;
      return r;
    } else if (st != JXL_DEC_FULL_IMAGE) {
      return r;
    }
  }
}

// RGBA floats, row-major: red ramps from 0 to 1 across, green from 0 to 1 down, blue is 0.25, and
// alpha cycles 0, 0.5, 1 by x % 3 or stays 1. w and h must both be at least 2, or the ramps divide
// by zero; for w = 17, x = 16 gives red 1.
std::vector<float> gradient(int w, int h, bool alpha) {
  std::vector<float> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v.insert(v.end(), {float(x) / float(w - 1), float(y) / float(h - 1), 0.25f, alpha ? float(x % 3) / 2.f : 1.f});
  return v;
}

}  // namespace

TEST(Heif, DecodesThePrimaryImageWithAlphaAndExif) {
  // A big-endian TIFF header followed by two zero bytes; the decoder must hand these bytes back
  // unchanged.
  std::vector<std::uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  auto bytes = makeHeic(64, 32, true, nullptr, exif);
  ASSERT_GT(bytes.size(), 100u);
  auto r = decodeImage(bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->format, ImageFormat::Heif);
  EXPECT_EQ(r->width, 64);
  EXPECT_EQ(r->height, 32);
  EXPECT_TRUE(r->pixelFormat.alpha);
  EXPECT_EQ(r->exif, exif);
  // The surface is flattened to four floats per pixel, which the lambda below indexes by x, y and
  // channel.
  auto px = flatImageFromSurface(r->pixels, 64, 32).rgba;
  // Block centres, away from chroma-subsampled edges.
  auto at = [&](int x, int y, int c) { return px[(std::size_t(y) * 64 + std::size_t(x)) * 4 + std::size_t(c)]; };
  // (8, 8) is in the top-left block, where red is 200; (8, 24) is in the bottom-left block, where
  // green is 180.
  EXPECT_NEAR(at(8, 8, 0), 200 / 255.f, 0.04f);
  EXPECT_NEAR(at(8, 24, 1), 180 / 255.f, 0.04f);
  // x = 8 lies in the opaque left half, while x = 56 lies in the transparent right half.
  EXPECT_NEAR(at(8, 8, 3), 1.f, 0.02f);
  EXPECT_NEAR(at(56, 8, 3), 0.f, 0.02f);
}

TEST(Heif, CodePointsAreKeptAndLimitsApply) {
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  // With full range: BT.2020 primaries, linear transfer and the BT.601 matrix; the asserts below
  // expect the H.273 values 9 and 8 back.
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
  nclx->transfer_characteristics = heif_transfer_characteristic_linear;
  nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  auto bytes = makeHeic(32, 16, false, nclx);
  // The profile is only read while makeHeic encodes, so it can be freed once the bytes exist.
  heif_nclx_color_profile_free(nclx);
  auto r = decodeImage(bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->cicp.has_value());
  EXPECT_EQ(r->cicp->primaries, 9);
  EXPECT_EQ(r->cicp->transfer, 8);
  // No embedded profile: the code points became the built-in BT.2020 linear profile.
  EXPECT_EQ(r->icc, profileFromCicp(*r->cicp)->icc);
  EXPECT_FALSE(r->icc.empty());
  EXPECT_FALSE(r->pixelFormat.alpha);
  DecodeLimits tight;
  // 1536 bytes, exactly one 8-bit RGB copy of the 32 x 16 image; the decode must fail with
  // kErrNoMemory and not with some other error.
  tight.maxSingleAllocation = tight.maxTotalAllocation = 32 * 16 * 3;  // less than pixels plus working copies
  auto small = decodeImage(bytes, tight);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), kErrNoMemory);
}

TEST(Heif, DamagedFilesAreRefusedWithAText) {
  auto good = makeHeic(32, 16, false, nullptr);
  // The step 1 + n / 8 grows with the offset: every length up to 8, then 10, 12, 14, 16, 19 and so
  // on. A cut file may still decode; only a refusal is checked, and it must have text.
  for (std::size_t n = 0; n < good.size(); n += 1 + n / 8) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
    auto r = decodeImageAs(ImageFormat::Heif, cut);
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // A fixed seed makes the sequence of linear-congruential corruptions the same on every run.
  std::uint32_t seed = 99;
  for (int round = 0; round < 60; ++round) {
    auto b = good;
    seed = seed * 1664525u + 1013904223u;
    // The XOR value is 1 + (0..254), so it is never zero and the chosen byte always changes.
    b[seed % b.size()] ^= std::uint8_t(1 + (seed >> 24) % 255);
    auto r = decodeImageAs(ImageFormat::Heif, b);
    // A corrupted file that still decodes must yield a surface with exactly four samples per
    // pixel.
    if (r.ok()) {
      EXPECT_EQ(flatImageFromSurface(r->pixels, r->width, r->height).rgba.size(),
                std::size_t(r->width) * std::size_t(r->height) * 4);
    }
  }
}

TEST(Jxl, LosslessWritesEverySampleAtEachDepth) {
  struct Case { raster::SampleType depth; bool alpha; std::uint32_t bits; float tol; };
  // Tolerances are half a quantisation step of each integer depth plus a little float slack; F32
  // must be almost exact.
  const Case cases[] = {{raster::SampleType::U8, true, 8, 0.5f / 255 + 1e-6f},
                        {raster::SampleType::U16, false, 16, 0.5f / 65535 + 1e-6f},
                        {raster::SampleType::F32, true, 32, 1e-6f}};
  for (const auto& c : cases) {
    // Odd sizes, so rows and columns do not line up with any power-of-two grouping.
    auto px = gradient(17, 9, c.alpha);
    FlatImage img = FlatImage::of(17, 9, px);
    img.depth = c.depth;
    EncodeOptions o;
    o.lossless = true;
    auto enc = encodeImage(ImageFormat::Jxl, img, o);
    ASSERT_TRUE(enc.ok()) << enc.error();
    EXPECT_EQ(sniffImageFormat(enc->bytes), ImageFormat::Jxl);
    auto d = decodeJxl(enc->bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.w, 17u);
    EXPECT_EQ(d.bits, c.bits);
    // decodeJxl counts colour plus extra channels, so alpha shows up as a fourth channel.
    EXPECT_EQ(d.channels, c.alpha ? 4u : 3u);
    // Both sides hold four floats per pixel (gradient writes alpha 1 when it has none), so the
    // indices line up one to one.
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_NEAR(d.px[i], px[i], c.tol) << i;
  }
}

TEST(Jxl, QualityControlsSizeAndGreyStaysGrey) {
  auto px = gradient(64, 64, false);
  EncodeOptions lo, hi;
  lo.quality = 20;
  hi.quality = 95;
  auto a = encodeImage(ImageFormat::Jxl, FlatImage::of(64, 64, px), lo);
  auto b = encodeImage(ImageFormat::Jxl, FlatImage::of(64, 64, px), hi);
  ASSERT_TRUE(a.ok() && b.ok());
  // Lower quality must give a smaller file for the same pixels.
  EXPECT_LT(a->bytes.size(), b->bytes.size());
  auto d = decodeJxl(b->bytes);
  ASSERT_TRUE(d.ok);
  double err = 0;
  // Lossy output can overshoot [0, 1], so decoded samples are clamped before the mean absolute
  // error is taken.
  for (std::size_t i = 0; i < px.size(); ++i) err += std::fabs(std::clamp(d.px[i], 0.f, 1.f) - px[i]);
  EXPECT_LT(err / double(px.size()), 0.01);

  FlatImage grey = FlatImage::of(64, 64, px);
  // A grayscale mode must make the encoder write a single colour channel, which the libjxl decode
  // reports as 1.
  grey.mode = raster::ColorMode::Grayscale;
  auto g = encodeImage(ImageFormat::Jxl, grey);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(decodeJxl(g->bytes).channels, 1u);
  // Reading stays refused with the fixed text.
  auto r = decodeImage(g->bytes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "JPEG XL reading is not yet available; export is supported");
}

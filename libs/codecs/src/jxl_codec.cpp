// JPEG XL encoding through libjxl (writing only; reading is refused by the registry).
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <cmath>
#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// cjxl's mapping from a JPEG-like quality to a Butteraugli distance.
float distanceFor(int quality) {
  // Quality is clamped to 1..100 first. At 30 and above the distance falls linearly: 90 gives 0.1
  // + 10 × 0.09 = 1.0, and 100 gives 0.1. Below 30 it grows exponentially: 1 gives about 6.4 +
  // 2.5^5.8 / 6.25 ≈ 38.9.
  const float q = float(std::clamp(quality, 1, 100));
  if (q >= 30) return 0.1f + (100.f - q) * 0.09f;
  return 6.4f + std::pow(2.5f, (30.f - q) / 5.f) / 6.25f;
}

// Every libjxl failure in encodeJxl is reported with this common prefix, followed by the name of
// the step that failed.
std::string failed(const char* what) { return std::string("JPEG XL encoding failed: ") + what; }

}  // namespace

Expected<EncodedImage> encodeJxl(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  const int ch = channelsFor(img, true, true);
  // Two or four channels mean the last one is alpha, which leaves 1 (grey) or 3 colour channels.
  const bool alpha = ch == 2 || ch == 4;
  const int colour = alpha ? ch - 1 : ch;
  // An explicit bit depth wins. Otherwise 8 and 16 follow the source sample type, and any other
  // type becomes 32-bit float.
  int bits = o.bitDepth.value_or(img.depth == raster::SampleType::U8    ? 8
                                 : img.depth == raster::SampleType::U16 ? 16
                                                                         : 32);
  // Any other requested depth, such as 12, falls back to 8.
  if (bits != 8 && bits != 16 && bits != 32) bits = 8;

  auto enc = JxlEncoderMake(nullptr);
  if (!enc) return unexpected(failed("no encoder"));
  // Exif is written unless metadata is None, and XMP only for All. Empty blobs never add a box.
  const bool boxes = o.metadata != MetadataChoice::None && !img.exif.empty();
  const bool xmp = o.metadata == MetadataChoice::All && !img.xmp.empty();
  // Box mode has to be switched on before any box is added.
  if ((boxes || xmp) && JxlEncoderUseBoxes(enc.get()) != JXL_ENC_SUCCESS)
    return unexpected(failed("metadata boxes"));

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = std::uint32_t(img.width);
  info.ysize = std::uint32_t(img.height);
  info.num_color_channels = std::uint32_t(colour);
  info.num_extra_channels = alpha ? 1 : 0;
  info.bits_per_sample = std::uint32_t(bits);
  // Eight exponent bits mark 32-bit samples as IEEE single floats; integer depths have no exponent
  // bits.
  info.exponent_bits_per_sample = bits == 32 ? 8 : 0;
  info.alpha_bits = alpha ? info.bits_per_sample : 0;
  info.alpha_exponent_bits = alpha ? info.exponent_bits_per_sample : 0;
  const bool useIcc = o.embedProfile && !img.icc.empty();
  // Lossless output and an embedded ICC profile both require keeping the original colour space
  // rather than converting to libjxl's internal one.
  info.uses_original_profile = (o.lossless || useIcc) ? JXL_TRUE : JXL_FALSE;
  if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS)
    return unexpected(failed("basic info"));
  if (alpha) {
    JxlExtraChannelInfo ec;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &ec);
    ec.bits_per_sample = info.alpha_bits;
    ec.exponent_bits_per_sample = info.alpha_exponent_bits;
    // Alpha is the only extra channel, hence index 0. Its depth matches the colour samples.
    if (JxlEncoderSetExtraChannelInfo(enc.get(), 0, &ec) != JXL_ENC_SUCCESS)
      return unexpected(failed("alpha channel"));
  }
  bool iccSet = false;
  if (useIcc)
    iccSet = JxlEncoderSetICCProfile(enc.get(), img.icc.data(), img.icc.size()) == JXL_ENC_SUCCESS;
  // A refused profile is not fatal: the file gets an sRGB description instead, and the caller gets
  // a warning.
  if (useIcc && !iccSet) res.warnings.push_back("the ICC profile was not accepted; sRGB was written instead");
  if (!iccSet) {
    JxlColorEncoding ce;
    // The second argument picks the grey variant of sRGB for images with one colour channel.
    JxlColorEncodingSetToSRGB(&ce, colour == 1 ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(enc.get(), &ce) != JXL_ENC_SUCCESS)
      return unexpected(failed("colour encoding"));
  }
  if (boxes) {
    // The Exif box starts with the offset of the TIFF header.
    std::vector<std::uint8_t> box(4, 0);
    box.insert(box.end(), img.exif.begin(), img.exif.end());
    if (JxlEncoderAddBox(enc.get(), "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
      return unexpected(failed("Exif box"));
  }
  if (xmp && JxlEncoderAddBox(enc.get(), "xml ", reinterpret_cast<const std::uint8_t*>(img.xmp.data()),
                              img.xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
    return unexpected(failed("XMP box"));
  // Closing boxes tells the encoder that no further metadata boxes follow. It is only done when
  // box mode was enabled.
  if (boxes || xmp) JxlEncoderCloseBoxes(enc.get());

  // The frame settings belong to the encoder and are freed with it. nullptr starts them from
  // defaults.
  JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (o.lossless) {
    if (JxlEncoderSetFrameLossless(fs, JXL_TRUE) != JXL_ENC_SUCCESS) return unexpected(failed("lossless"));
  } else if (JxlEncoderSetFrameDistance(fs, distanceFor(o.quality)) != JXL_ENC_SUCCESS) {
    return unexpected(failed("quality"));
  }

  // Pixels are interleaved with ch samples each, in native byte order, with no row alignment
  // padding, matching every buffer built below.
  JxlPixelFormat pf{std::uint32_t(ch), bits == 8 ? JXL_TYPE_UINT8 : bits == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_FLOAT,
                    JXL_NATIVE_ENDIAN, 0};
  JxlEncoderStatus st;
  if (bits == 8) {
    const auto px = toBytes8(img, ch);
    st = JxlEncoderAddImageFrame(fs, &pf, px.data(), px.size());
  } else if (bits == 16) {
    const auto px = toWords16(img, ch);
    // The size is given in bytes, so the 16-bit word count is doubled.
    st = JxlEncoderAddImageFrame(fs, &pf, px.data(), px.size() * 2);
  } else {
    // The float path copies straight from the RGBA float buffer (four floats per pixel) and keeps
    // only the channels being written.
    const std::size_t n = std::size_t(img.width) * std::size_t(img.height);
    std::vector<float> px(n * std::size_t(ch));
    for (std::size_t i = 0; i < n; ++i) {
      const float* s = &img.rgba[i * 4];
      float* d = &px[i * std::size_t(ch)];
      // Sources without alpha get an opaque 1.0 whenever an alpha channel is still written.
      const float a = img.hasAlpha ? s[3] : 1.f;
      // Grey output takes the luma of the RGB triple rather than any single channel.
      if (colour == 1) d[0] = lumaOf(s);
      else d[0] = s[0], d[1] = s[1], d[2] = s[2];
      if (alpha) d[colour] = a;
    }
    st = JxlEncoderAddImageFrame(fs, &pf, px.data(), px.size() * sizeof(float));
  }
  if (st != JXL_ENC_SUCCESS) return unexpected(failed("pixels"));
  // Closing input marks this single frame as the last one, which ProcessOutput needs in order to
  // finish the stream.
  JxlEncoderCloseInput(enc.get());

  // Output starts in a 64 KiB buffer that doubles each time libjxl asks for more room.
  res.bytes.resize(1 << 16);
  std::uint8_t* next = res.bytes.data();
  std::size_t avail = res.bytes.size();
  for (;;) {
    st = JxlEncoderProcessOutput(enc.get(), &next, &avail);
    if (st != JXL_ENC_NEED_MORE_OUTPUT) break;
    // Resizing can move the buffer, so the write position is kept as an offset and rebuilt. For
    // example, after 65536 bytes the buffer grows to 131072, with next at offset 65536 and 65536
    // bytes free.
    const std::size_t used = std::size_t(next - res.bytes.data());
    res.bytes.resize(res.bytes.size() * 2);
    next = res.bytes.data() + used;
    avail = res.bytes.size() - used;
  }
  if (st != JXL_ENC_SUCCESS) return unexpected(failed("output"));
  // Trims the buffer to the bytes actually produced.
  res.bytes.resize(std::size_t(next - res.bytes.data()));
  return res;
}

}  // namespace tintwerk::codecs::detail

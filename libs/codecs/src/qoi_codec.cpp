// QOI through the reference single-header library.
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <cstdlib>
#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

// Checks the signature, channel count and end marker itself before the library sees the buffer, so
// these failures get their own messages. The pixel buffer is then sized through allocate under the
// decode limits.
Expected<DecodedImage> decodeQoi(Bytes b, const DecodeLimits& lim) {
  static const std::uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (b.size() < 14 || std::memcmp(b.data(), "qoif", 4) != 0) return unexpected(std::string("not a QOI file"));
  const std::uint32_t w = be32(&b[4]), h = be32(&b[8]);
  const int channels = b[12];
  if (channels != 3 && channels != 4) return unexpected(std::string("invalid QOI header"));
  // The reference decoder does not notice a short stream; the end marker must be there.
  if (b.size() < 14 + 8 || std::memcmp(b.data() + b.size() - 8, kEnd, 8) != 0)
    return unexpected(std::string(kErrTruncated));
  raster::PixelFormat fmt{raster::ColorMode::Rgb, raster::SampleType::U8, channels == 4};
  RawImage img;
  // The byte estimate is width × height × channels in 64 bits, so a 1000 × 1000 RGBA header gives
  // 4,000,000 and cannot wrap.
  if (auto s = allocate(img, w, h, fmt, lim, std::uint64_t(w) * h * std::uint64_t(channels)); !s)
    return unexpected(s.error());
  // qoi_decode takes an int length, so longer inputs are refused before the cast.
  if (b.size() > 0x7fffffff) return unexpected(std::string(kErrNoMemory));
  qoi_desc desc{};
  // Asking for the header's own channel count makes the returned buffer match fmt's layout. The
  // memcpy relies on img.data holding exactly w × h × channels bytes.
  void* px = qoi_decode(b.data(), int(b.size()), &desc, channels);
  if (!px) return unexpected(std::string("invalid QOI data"));
  std::memcpy(img.data.data(), px, img.data.size());
  std::free(px);
  DecodedImage out;
  // Header byte 13 equal to 1 is recorded as a "linear" text entry; any other value adds no entry.
  if (b[13] == 1) out.text.emplace_back("QOI:colorspace", "linear");
  finish(out, std::move(img));
  return out;
}

Expected<EncodedImage> encodeQoi(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  const int ch = channelsFor(img, false, true);
  if (std::uint64_t(img.width) * std::uint64_t(img.height) >= QOI_PIXELS_MAX)
    return unexpected(std::string("image too large for a QOI file"));
  const auto px = toBytes8(img, ch);
  // The colourspace field is always written as QOI_SRGB, whatever the image carries.
  qoi_desc desc{unsigned(img.width), unsigned(img.height), (unsigned char)ch, QOI_SRGB};
  int len = 0;
  void* data = qoi_encode(px.data(), &desc, &len);
  if (!data) return unexpected(std::string("QOI encoding failed"));
  res.bytes.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + len);
  std::free(data);
  return res;
}

}  // namespace tintwerk::codecs::detail

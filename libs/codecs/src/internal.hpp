/*
 * Shared helpers for the format codecs: byte-order reads and writes, the RawImage buffer that
 * decoders fill, limit checks, sample conversions for encoders, and the per-format entry points. A
 * decoder calls allocate first, which checks the size against DecodeLimits and sizes the zeroed
 * buffer. It then writes rows through row, row16 or rowF, and calls finish last to move the pixels
 * into the DecodedImage. Encoders take a FlatImage and get packed samples from toBytes8 or
 * toWords16. Metadata a format cannot hold is reported through warnDroppedMetadata.
 */
#pragma once
// Shared pieces of the decoders and encoders.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tintwerk/codecs/codec.hpp"

namespace tintwerk::codecs::detail {

using Bytes = std::span<const std::uint8_t>;

// Little-endian read; p must have 2 readable bytes. Bytes 0x34 0x12 give 0x1234.
inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 bits before shifting, so the top byte's shift by 24 stays unsigned.
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
// Big-endian read; bytes 0x12 0x34 give 0x1234.
inline std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
// Reads eight bytes, high word first.
inline std::uint64_t be64(const std::uint8_t* p) {
  return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}
// Appends only the low 16 bits of v, low byte first.
inline void putLe16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(std::uint8_t(v));
  o.push_back(std::uint8_t(v >> 8));
}
inline void putLe32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(std::uint8_t(v >> (8 * i)));
}
// Big-endian counterpart of putLe32, high byte first.
inline void putBe32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) o.push_back(std::uint8_t(v >> (8 * i)));
}

// Pixels being decoded: interleaved stored samples (native endianness), rows top-down.
struct RawImage {
  std::int32_t width = 0, height = 0;
  raster::PixelFormat fmt{};
  // Holds height * rowBytes() bytes with no row padding, so rows are contiguous.
  std::vector<std::uint8_t> data;

  // Row length without padding, width * bytesPerPixel; decoders copy exactly this many bytes per
  // row.
  std::size_t rowBytes() const { return std::size_t(width) * std::size_t(fmt.bytesPerPixel()); }
  std::uint8_t* row(std::int32_t y) { return data.data() + std::size_t(y) * rowBytes(); }
  // The row viewed as 16-bit samples, as the HEIF decoder writes deep samples through it.
  std::uint16_t* row16(std::int32_t y) { return reinterpret_cast<std::uint16_t*>(row(y)); }
  float* rowF(std::int32_t y) { return reinterpret_cast<float*>(row(y)); }
};

// Checks the size against the limits (extra = further bytes the decoder will hold at once)
// and allocates the zeroed pixel buffer.
Status allocate(RawImage& img, std::uint64_t width, std::uint64_t height, raster::PixelFormat fmt,
                const DecodeLimits& lim, std::uint64_t extra = 0);
// Checks an auxiliary allocation of n bytes.
Status checkAlloc(std::uint64_t n, const DecodeLimits& lim);

// Moves the pixels into the result's surface.
void finish(DecodedImage& out, RawImage&& img);

// A sample of an 8-bit/16-bit/float pixel stream from normalised floats.
inline std::uint8_t to8(float v) { return raster::quantizeU8(v); }
// 16-bit counterpart of to8.
inline std::uint16_t to16(float v) { return raster::quantizeU16(v); }
// Weighted sum of the first three floats; the fourth value (alpha) is ignored.
inline float lumaOf(const float* rgba) {
  return 0.299f * rgba[0] + 0.587f * rgba[1] + 0.114f * rgba[2];
}

// Checks the common preconditions of writing (non-empty, buffer length, side limit; limit 0 means
// none).
Status checkEncodable(const FlatImage& img, std::uint32_t sideLimit = 0);
// The IFF and JPEG encoders use this to decide between writing alpha and flattening it.
bool isOpaque(const FlatImage& img);
// The image as 8-bit RGBA / RGB / grey (+alpha) rows.
std::vector<std::uint8_t> toBytes8(const FlatImage& img, int channels /*1,2,3,4*/);
// 16-bit counterpart of toBytes8.
std::vector<std::uint16_t> toWords16(const FlatImage& img, int channels);
// Rgb(a) or grey(+a) channel count for formats that carry both.
int channelsFor(const FlatImage& img, bool allowGray, bool allowAlpha);

// Decoders.
Expected<DecodedImage> decodePng(Bytes b, const DecodeLimits& l);
// Each decoder takes the whole file in memory plus the limits, and returns an error string through
// Expected on failure.
Expected<DecodedImage> decodeJpeg(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeBmp(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeTga(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodePnm(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeQoi(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeGif(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeWebp(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeTiff(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeIco(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeHdr(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeFits(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeExr(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeHeif(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodePcx(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeXpm(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeDds(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeDpx(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeCineon(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeDicom(Bytes b, const DecodeLimits& l);
Expected<DecodedImage> decodeIff(Bytes b, const DecodeLimits& l);

// Encoders.
Expected<EncodedImage> encodePng(const FlatImage& i, const EncodeOptions& o);
// Each encoder takes the flattened image and options, and returns the bytes plus any warnings.
Expected<EncodedImage> encodeJpeg(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeBmp(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeTga(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodePnm(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeQoi(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeGif(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeWebp(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeTiff(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeIco(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeHdr(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeFits(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeExr(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeJxl(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeCineon(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeDpx(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeIff(const FlatImage& i, const EncodeOptions& o);
Expected<EncodedImage> encodeDds(const FlatImage& i, const EncodeOptions& o);

// Warnings for metadata a format cannot carry.
void warnDroppedMetadata(const FlatImage& i, const EncodeOptions& o, bool keepsExif,
                         bool keepsIcc, std::vector<std::string>& warnings);

}  // namespace tintwerk::codecs::detail

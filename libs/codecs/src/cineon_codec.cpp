// Kodak Cineon: 10-bit log samples, three per 32-bit word, pixel-interleaved.
#include <cstring>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs::detail {

namespace {

// Tested in both byte orders; whichever order matches decides the endianness of every later header
// field and of 16-bit samples.
constexpr std::uint32_t kMagic = 0x802A5FD7u;
// Fixed header size; the encoder writes the pixel data right after it, while the decoder follows
// the stored offset instead.
constexpr std::size_t kHeader = 1024;

}  // namespace

// Reads the header fields at fixed offsets, requires all channel descriptors to agree, then copies
// or unpacks each row into 8- or 16-bit samples, stretching 10-bit values to the full 16-bit
// range.
Expected<DecodedImage> decodeCineon(Bytes b, const DecodeLimits& lim) {
  if (b.size() < 4) return unexpected(std::string("missing the Cineon magic number (802A5FD7)"));
  // Some writers store the header little-endian; the magic tells.
  const bool big = be32(b.data()) == kMagic;
  if (!big && le32(b.data()) != kMagic) return unexpected(std::string("missing the Cineon magic number (802A5FD7)"));
  if (b.size() < kHeader) return unexpected(std::string(kErrTruncated));
  auto u32 = [&](std::size_t at) { return big ? be32(&b[at]) : le32(&b[at]); };
  const std::uint32_t offset = u32(4);
  const int channels = b[193];
  if (channels != 1 && channels != 3) return unexpected(strprintf("Cineon files with %d channels are not supported", channels));
  const int bits = b[198];
  const std::uint32_t w = u32(200), h = u32(204);
  // Channel descriptors are 28 bytes each from offset 196, with the bit depth at +2 and width and
  // height at +4 and +8; channel 0 already supplied bits, w and h above.
  for (int c = 1; c < channels; ++c)
    if (b[196 + std::size_t(c) * 28 + 2] != bits || u32(200 + std::size_t(c) * 28) != w ||
        u32(204 + std::size_t(c) * 28) != h)
      return unexpected(std::string("Cineon channels of different sizes are not supported"));
  const int interleave = b[680], packing = b[681];
  std::uint32_t eol = u32(684);
  // All-ones end-of-line padding is treated as no padding.
  if (eol == 0xFFFFFFFFu) eol = 0;
  if (interleave != 0) return unexpected(std::string("only pixel-interleaved Cineon files are supported"));
  if (!(bits == 8 || bits == 10 || bits == 16))
    return unexpected(strprintf("Cineon %d-bit samples are not supported", bits));
  if (offset >= b.size()) return unexpected(std::string("the image data offset is past the end of the file"));
  raster::PixelFormat fmt{channels == 1 ? raster::ColorMode::Grayscale : raster::ColorMode::Rgb,
                          bits == 8 ? raster::SampleType::U8 : raster::SampleType::U16, false};
  const std::uint64_t samples = std::uint64_t(w) * std::uint64_t(channels);
  std::uint64_t lineBytes;
  // 10-bit rows hold three samples per 4-byte word, a partial last word included: 100 RGB pixels
  // are 300 samples, 100 words, 400 bytes. 8- and 16-bit rows are rounded up to a multiple of 4,
  // so 5 grey bytes take 8.
  if (bits == 10) lineBytes = (samples + 2) / 3 * 4;
  else lineBytes = (samples * std::uint64_t(bits / 8) + 3) / 4 * 4;
  RawImage img;
  // Allocation runs before the length check, so the limits reject huge or zero dimensions first
  // and h is at least 1 below.
  if (auto s = allocate(img, w, h, fmt, lim); !s) return unexpected(s.error());
  const std::uint64_t stride = lineBytes + eol;
  // The last row needs only its own bytes, not the padding after it.
  if (std::uint64_t(b.size() - offset) < stride * (h - 1) + lineBytes) return unexpected(std::string(kErrTruncated));
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t at = offset + std::size_t(stride * y);
    if (bits == 8) {
      std::memcpy(img.row(std::int32_t(y)), &b[at], std::size_t(samples));
      continue;
    }
    std::uint16_t* d = img.row16(std::int32_t(y));
    for (std::uint64_t i = 0; i < samples; ++i) {
      if (bits == 16) {
        d[i] = big ? be16(&b[at + std::size_t(i) * 2]) : le16(&b[at + std::size_t(i) * 2]);
        continue;
      }
      // Packing 5: left-justified, two padding bits at the bottom of each word.
      const std::uint32_t word = u32(at + std::size_t(i / 3) * 4);
      const int k = int(i % 3);
      // Packings 1 and 5 take the three fields from bits 31-22, 21-12 and 11-2; any other packing
      // value reads bits 29-20, 19-10 and 9-0.
      const std::uint32_t v = packing == 5 || packing == 1 ? (word >> (22 - 10 * k)) & 0x3FF
                                                            : (word >> (20 - 10 * k)) & 0x3FF;
      // Rounded rescale from 0..1023 to 0..65535: 0 stays 0 and 1023 becomes 65535.
      d[i] = std::uint16_t((v * 65535u + 511) / 1023);
    }
  }
  DecodedImage out;
  std::string date(reinterpret_cast<const char*>(&b[132]), 24);
  // The 24 bytes at offset 132 are cut at the first NUL, so a field starting with NUL adds no text
  // entry.
  date.resize(std::strlen(date.c_str()));
  if (!date.empty()) out.text.emplace_back("Cineon:CreationTime", date);
  finish(out, std::move(img));
  return out;
}

// Always writes 10-bit big-endian samples in packing 5; grey images keep one channel, every other
// mode becomes three-channel RGB, and alpha is dropped.
Expected<EncodedImage> encodeCineon(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  if (!isOpaque(img)) res.warnings.push_back("Cineon has no alpha channel; transparency was not saved");
  const bool grey = img.mode == raster::ColorMode::Grayscale;
  const int ch = grey ? 1 : 3;
  const std::uint64_t samples = std::uint64_t(img.width) * std::uint64_t(ch);
  const std::uint64_t lineBytes = (samples + 2) / 3 * 4;
  const std::uint64_t dataBytes = lineBytes * std::uint64_t(img.height);
  // Offsets and the total size are 32-bit header fields, so header plus data must fit in 32 bits.
  if (dataBytes + kHeader > 0xFFFFFFFFull) return unexpected(std::string("image too large for a Cineon file (4 GiB)"));
  std::vector<std::uint8_t>& o8 = res.bytes;
  o8.assign(kHeader, 0);
  // Writes big-endian, which the decoder recognises by the magic read through be32.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o8[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
  };
  auto putF = [&](std::size_t at, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(at, v);
  };
  put32(0, kMagic);
  put32(4, std::uint32_t(kHeader));
  put32(8, 1024);   // generic header
  put32(12, 0);     // industry header
  put32(16, 0);
  put32(20, std::uint32_t(kHeader + dataBytes));
  std::memcpy(&o8[24], "V4.5", 4);
  o8[192] = 0;  // left to right, top to bottom
  o8[193] = std::uint8_t(ch);
  for (int c = 0; c < ch; ++c) {
    const std::size_t at = 196 + std::size_t(c) * 28;
    o8[at] = 0;
    o8[at + 1] = std::uint8_t(grey ? 0 : c + 1);
    o8[at + 2] = 10;
    put32(at + 4, std::uint32_t(img.width));
    put32(at + 8, std::uint32_t(img.height));
    putF(at + 12, 0.f);
    putF(at + 16, 0.f);
    putF(at + 20, 1023.f);
    putF(at + 24, 2.048f);
  }
  o8[680] = 0;
  // Packing 5 matches the writer loop below and the decoder's shift of 22.
  o8[681] = 5;
  put32(684, 0);
  put32(688, 0);
  // Zero-filled to full size, so the unused low two bits of each word and the unused fields of a
  // partial last word stay zero.
  o8.resize(std::size_t(kHeader + dataBytes));
  const auto px = toWords16(img, ch);
  std::size_t at = kHeader;
  for (std::int32_t y = 0; y < img.height; ++y) {
    const std::uint16_t* s = &px[std::size_t(y) * std::size_t(samples)];
    for (std::uint64_t i = 0; i < samples; i += 3, at += 4) {
      std::uint32_t word = 0;
      for (int k = 0; k < 3 && i + std::uint64_t(k) < samples; ++k)
        word |= ((std::uint32_t(s[i + std::uint64_t(k)]) * 1023u + 32767u) / 65535u) << (22 - 10 * k);
      put32(at, word);
    }
  }
  return res;
}

}  // namespace tintwerk::codecs::detail

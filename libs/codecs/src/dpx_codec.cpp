// DPX (SMPTE 268M): one image element of 8, 10, 12 or 16-bit samples, either byte order.
#include <cmath>
#include <cstring>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs::detail {

namespace {

// Fixed-offset header and sample reads in the byte order chosen from the magic.
struct Reader {
  Bytes b;
  bool big;
  std::uint32_t u32(std::size_t at) const { return big ? be32(&b[at]) : le32(&b[at]); }
  std::uint16_t u16(std::size_t at) const { return big ? be16(&b[at]) : le16(&b[at]); }
  // Reinterprets the ordered 32-bit word's bits as an IEEE float.
  float r32(std::size_t at) const {
    const std::uint32_t v = u32(at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // Cuts the fixed-width field at its first NUL, then drops trailing spaces.
  std::string str(std::size_t at, std::size_t n) const {
    std::string s(reinterpret_cast<const char*>(&b[at]), n);
    s.resize(std::strlen(s.c_str()));
    while (!s.empty() && (s.back() == ' ')) s.pop_back();
    return s;
  }
};

}  // namespace

// Validates the generic and first image element header at fixed offsets, converts that element's
// lines to 8-bit or rescaled 16-bit samples, then copies selected header fields into text
// metadata.
Expected<DecodedImage> decodeDpx(Bytes b, const DecodeLimits& lim) {
  if (b.size() < 4 || (std::memcmp(b.data(), "SDPX", 4) != 0 && std::memcmp(b.data(), "XPDS", 4) != 0))
    return unexpected(std::string("missing SDPX/XPDS magic number"));
  if (b.size() < 2048) return unexpected(std::string(kErrTruncated));
  // Magic read as "SDPX" in file order means big-endian fields; "XPDS" means little-endian.
  const Reader r{b, b[0] == 'S'};
  const std::uint32_t offset = r.u32(4);
  const std::uint32_t w = r.u32(772), h = r.u32(776);
  const std::uint16_t elements = r.u16(770);
  if (elements == 0 || elements > 8) return unexpected(std::string("invalid DPX image element count"));
  if (r.u32(780) == 1) return unexpected(std::string("data sign 1 (signed samples) is not supported"));
  const int descriptor = b[800], bits = b[803];
  const int packing = r.u16(804), encoding = r.u16(806);
  std::uint32_t dataOffset = r.u32(808);
  // An unset element data offset falls back to the file's image offset at byte 4.
  if (dataOffset == 0 || dataOffset == 0xFFFFFFFFu) dataOffset = offset;
  std::uint32_t eol = r.u32(812);
  // An undefined end-of-line padding counts as none.
  if (eol == 0xFFFFFFFFu) eol = 0;
  if (dataOffset >= b.size()) return unexpected(std::string("the image data offset is past the end of the file"));
  if (encoding != 0) return unexpected(std::string("run-length encoded DPX is not supported"));
  int ch = 0;
  switch (descriptor) {
    case 6: ch = 1; break;    // luma
    case 50: ch = 3; break;   // RGB
    case 51: ch = 4; break;   // RGBA
    default: return unexpected(strprintf("DPX image element descriptor %d is not supported", descriptor));
  }
  if (!(bits == 8 || bits == 10 || bits == 12 || bits == 16) || packing > 2)
    return unexpected(strprintf("DPX %d-bit samples with packing %d are not supported", bits, packing));
  raster::PixelFormat fmt{ch == 1 ? raster::ColorMode::Grayscale : raster::ColorMode::Rgb,
                          bits == 8 ? raster::SampleType::U8 : raster::SampleType::U16, ch == 4};
  const std::uint64_t samples = std::uint64_t(w) * std::uint64_t(ch);
  // Bytes of one line: filled packings put 3 ten-bit samples per word or 12 bits per 16-bit word.
  std::uint64_t lineBytes = 0;
  // Examples: 10-bit filled, 300 samples fill 100 words (400 bytes); 10-bit packed, 300 samples
  // are 3000 bits, rounded to 94 words (376 bytes).
  if (bits == 8) lineBytes = (samples + 3) / 4 * 4;
  else if (bits == 16) lineBytes = (samples * 2 + 3) / 4 * 4;
  else if (bits == 10 && packing != 0) lineBytes = (samples + 2) / 3 * 4;
  else if (bits == 12 && packing != 0) lineBytes = (samples * 2 + 3) / 4 * 4;
  else lineBytes = (samples * std::uint64_t(bits) + 31) / 32 * 4;
  RawImage img;
  if (auto s = allocate(img, w, h, fmt, lim); !s) return unexpected(s.error());
  // Lines end on 32-bit words, but some writers leave 8- and 16-bit lines unpadded: a file
  // sized exactly for unpadded lines is read that way.
  const std::uint64_t tight = bits == 8 ? samples : bits == 16 ? samples * 2 : lineBytes;
  // Switches only with no EOL padding, when the data is too short for padded lines yet long enough
  // for unpadded ones.
  if (eol == 0 && tight != lineBytes && std::uint64_t(b.size() - dataOffset) < lineBytes * h &&
      std::uint64_t(b.size() - dataOffset) >= tight * h)
    lineBytes = tight;
  const std::uint64_t stride = lineBytes + eol;
  // The last line needs no EOL padding after it.
  if (std::uint64_t(b.size() - dataOffset) < stride * (h - 1) + lineBytes)
    return unexpected(std::string(kErrTruncated));
  const std::uint32_t maxv = (1u << bits) - 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t at = dataOffset + std::size_t(stride * y);
    if (bits == 8) {
      std::memcpy(img.row(std::int32_t(y)), &b[at], std::size_t(samples));
      continue;
    }
    std::uint16_t* d = img.row16(std::int32_t(y));
    for (std::uint64_t i = 0; i < samples; ++i) {
      std::uint32_t v = 0;
      if (bits == 16) {
        v = r.u16(at + std::size_t(i) * 2);
      } else if (bits == 12 && packing != 0) {
        const std::uint16_t word = r.u16(at + std::size_t(i) * 2);
        // Packing 1 keeps the 12 bits in the word's high end, packing 2 in its low end.
        v = packing == 1 ? word >> 4 : word & 0xFFF;
      } else if (bits == 10 && packing != 0) {
        const std::uint32_t word = r.u32(at + std::size_t(i / 3) * 4);
        const int k = int(i % 3);
        // Three samples per word: packing 1 uses bits 22, 12 and 2 (padding low), packing 2 bits
        // 20, 10 and 0 (padding high).
        v = packing == 1 ? (word >> (22 - 10 * k)) & 0x3FF : (word >> (20 - 10 * k)) & 0x3FF;
      } else {
        // Packed: samples fill 32-bit words from the most significant bit.
        const std::uint64_t bit = i * std::uint64_t(bits);
        // Samples may straddle words, so each bit is fetched on its own, most significant first.
        for (int k = 0; k < bits; ++k) {
          const std::uint64_t bb = bit + std::uint64_t(k);
          const std::uint32_t word = r.u32(at + std::size_t(bb / 32) * 4);
          v = (v << 1) | ((word >> (31 - bb % 32)) & 1);
        }
      }
      // Rounded rescale to 16 bits: a 10-bit 1023 becomes 65535, 0 stays 0.
      d[i] = std::uint16_t((std::uint64_t(v & maxv) * 65535 + maxv / 2) / maxv);
    }
  }
  DecodedImage out;
  // Empty strings add no entry.
  auto meta = [&](const char* key, std::string v) {
    if (!v.empty()) out.text.emplace_back(key, std::move(v));
  };
  meta("DPX:Creator", r.str(160, 100));
  meta("DPX:Project", r.str(260, 200));
  meta("DPX:Copyright", r.str(460, 200));
  meta("DPX:CreationTime", r.str(136, 24));
  // Transfer characteristic and colorimetric codes are stored as decimal text.
  meta("DPX:Transfer", strprintf("%d", b[801]));
  meta("DPX:Colorimetric", strprintf("%d", b[802]));
  // 0xFFFFFFFF is the undefined value for this 32-bit field.
  if (r.u32(1712) != 0xFFFFFFFFu) meta("DPX:FramePosition", strprintf("%u", r.u32(1712)));
  {
    const float fr = r.r32(1724);
    if (std::isfinite(fr) && fr > 0) meta("DPX:FrameRate", strprintf("%g", double(fr)));
    const std::uint32_t tc = r.u32(1920);
    if (tc != 0xFFFFFFFFu)
      meta("DPX:TimeCode", strprintf("%02x:%02x:%02x:%02x", tc >> 24, (tc >> 16) & 0xFF, (tc >> 8) & 0xFF, tc & 0xFF));
  }
  finish(out, std::move(img));
  return out;
}

}  // namespace tintwerk::codecs::detail

namespace tintwerk::codecs::detail {

// Big-endian DPX of one element: 8 or 16-bit samples (10-bit packing is left to readers).
Expected<EncodedImage> encodeDpx(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  // A value of 2 means luma with alpha, which has no descriptor here, so only the luma channel is
  // written.
  const int ch = channelsFor(img, true, true);
  if (ch == 2) res.warnings.push_back("DPX luma has no alpha here; transparency was not saved");
  const int colour = ch == 2 ? 1 : ch;
  // 8-bit output unless a depth above 8 is requested or a non-U8 source has no requested depth;
  // any wide request writes 16 bits.
  const bool wide = o.bitDepth.value_or(img.depth == raster::SampleType::U8 ? 8 : 16) > 8;
  const std::uint64_t samples = std::uint64_t(img.width) * std::uint64_t(colour);
  // Lines are padded to 32-bit words: 3 RGB pixels at 8 bits are 9 samples, padded to 12 bytes.
  const std::uint64_t lineBytes = (samples * (wide ? 2 : 1) + 3) / 4 * 4;
  const std::uint64_t total = 2048 + lineBytes * std::uint64_t(img.height);
  // The file size field at offset 16 is 32 bits wide.
  if (total > 0xFFFFFFFFull) return unexpected(std::string("image too large for a DPX file (4 GiB)"));
  std::vector<std::uint8_t>& b = res.bytes;
  b.assign(std::size_t(total), 0);
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
  };
  auto u16 = [&](std::size_t at, std::uint32_t v) { b[at] = std::uint8_t(v >> 8), b[at + 1] = std::uint8_t(v); };
  std::memcpy(&b[0], "SDPX", 4);
  // Image data starts at 2048; offsets 20, 24 and 28 hold the generic, industry and user header
  // lengths.
  u32(4, 2048);
  std::memcpy(&b[8], "V2.0", 4);
  u32(12, 0xFFFFFFFFu);  // ditto key: new
  u32(16, std::uint32_t(total));
  u32(20, 1664);
  u32(24, 384);
  u32(28, 0);
  std::memcpy(&b[160], "Korvel Tintwerk", 15);
  u16(768, 0);
  // One image element, matching the decoder's element count check.
  u16(770, 1);
  u32(772, std::uint32_t(img.width));
  u32(776, std::uint32_t(img.height));
  // Descriptors 6, 50 and 51 are the luma, RGB and RGBA codes decodeDpx accepts.
  b[800] = std::uint8_t(colour == 1 ? 6 : colour == 3 ? 50 : 51);
  b[801] = 2, b[802] = 2;  // linear
  b[803] = wide ? 16 : 8;
  u32(808, 2048);
  // Frame position and rate fields are marked undefined; the all-ones frame rate is a NaN, which
  // the decoder's isfinite check ignores.
  for (std::size_t at = 1712; at < 1728; at += 4) u32(at, 0xFFFFFFFFu);
  u32(1920, 0xFFFFFFFFu);
  if (wide) {
    const auto px = toWords16(img, colour);
    for (std::int32_t y = 0; y < img.height; ++y)
      for (std::uint64_t i = 0; i < samples; ++i)
        u16(std::size_t(2048 + lineBytes * std::uint64_t(y) + i * 2), px[std::size_t(std::uint64_t(y) * samples + i)]);
  } else {
    const auto px = toBytes8(img, colour);
    for (std::int32_t y = 0; y < img.height; ++y)
      std::memcpy(&b[std::size_t(2048 + lineBytes * std::uint64_t(y))], &px[std::size_t(std::uint64_t(y) * samples)],
                  std::size_t(samples));
  }
  return res;
}

}  // namespace tintwerk::codecs::detail

// DDS: the top level of uncompressed and BC1-BC3 (DXT1/3/5) 2D textures.
#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

constexpr std::uint32_t kCaps2Cubemap = 0x200, kCaps2Volume = 0x200000;
constexpr std::uint32_t kFlagDepth = 0x800000;
constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCc = 0x4, kPfRgb = 0x40,
                        kPfLuminance = 0x20000;

std::uint32_t fourcc(const char* s) { return le32(reinterpret_cast<const std::uint8_t*>(s)); }

void rgb565(std::uint16_t v, std::uint8_t* o) {
  const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  o[0] = std::uint8_t((r * 527 + 23) >> 6);
  o[1] = std::uint8_t((g * 259 + 33) >> 6);
  o[2] = std::uint8_t((b * 527 + 23) >> 6);
}

// Colour block of BC1-BC3: four RGBA entries; BC1 with c0 <= c1 has a transparent black.
void colourBlock(const std::uint8_t* p, bool bc1, std::uint8_t out[16][4]) {
  const std::uint16_t c0 = le16(p), c1 = le16(p + 2);
  std::uint8_t pal[4][4];
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  pal[0][3] = pal[1][3] = pal[2][3] = pal[3][3] = 255;
  for (int c = 0; c < 3; ++c) {
    if (!bc1 || c0 > c1) {
      pal[2][c] = std::uint8_t((2 * pal[0][c] + pal[1][c] + 1) / 3);
      pal[3][c] = std::uint8_t((pal[0][c] + 2 * pal[1][c] + 1) / 3);
    } else {
      pal[2][c] = std::uint8_t((pal[0][c] + pal[1][c]) / 2);
      pal[3][c] = 0;
    }
  }
  if (bc1 && c0 <= c1) pal[3][3] = 0;
  const std::uint32_t bits = le32(p + 4);
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(bits >> (2 * i)) & 3], 4);
}

int shiftOf(std::uint32_t m) {
  int s = 0;
  while (m && !(m & 1)) m >>= 1, ++s;
  return s;
}
int bitsOf(std::uint32_t m) {
  int n = 0;
  for (m >>= shiftOf(m); m & 1; m >>= 1) ++n;
  return n;
}
std::uint8_t channel(std::uint32_t px, std::uint32_t mask) {
  if (!mask) return 0;
  const int n = bitsOf(mask);
  const std::uint32_t v = (px & mask) >> shiftOf(mask);
  const std::uint32_t mx = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  return std::uint8_t((std::uint64_t(v) * 255 + mx / 2) / mx);
}

}  // namespace

Expected<DecodedImage> decodeDds(Bytes b, const DecodeLimits& lim) {
  if (b.size() < 4 || std::memcmp(b.data(), "DDS ", 4) != 0)
    return unexpected(std::string("missing the `DDS ` signature"));
  if (b.size() < 128) return unexpected(std::string(kErrTruncated));
  const std::uint8_t* hd = b.data() + 4;
  if (le32(hd) != 124) return unexpected(std::string("header size is not 124"));
  const std::uint32_t flags = le32(hd + 4), h = le32(hd + 8), w = le32(hd + 12), depth = le32(hd + 20);
  const std::uint8_t* pf = hd + 72;
  const std::uint32_t pfFlags = le32(pf + 4), cc = le32(pf + 8), bitCount = le32(pf + 12);
  const std::uint32_t mask[4] = {le32(pf + 16), le32(pf + 20), le32(pf + 24), le32(pf + 28)};
  const std::uint32_t caps2 = le32(hd + 108);
  if (caps2 & kCaps2Cubemap) return unexpected(std::string("cubemaps are not supported"));
  if ((caps2 & kCaps2Volume) || ((flags & kFlagDepth) && depth > 1))
    return unexpected(std::string("volume textures are not supported"));
  const std::size_t data = 128;
  DecodedImage out;
  RawImage img;
  if (pfFlags & kPfFourCc) {
    int bc = 0;
    if (cc == fourcc("DXT1")) bc = 1;
    else if (cc == fourcc("DXT3")) bc = 2;
    else if (cc == fourcc("DXT5")) bc = 3;
    else if (cc == fourcc("DXT2") || cc == fourcc("DXT4"))
      return unexpected(std::string("premultiplied-alpha DXT2/DXT4 textures are not supported"));
    else
      return unexpected(std::string("unsupported DDS pixel format"));
    if (auto s = allocate(img, w, h, {raster::ColorMode::Rgb, raster::SampleType::U8, true}, lim); !s)
      return unexpected(s.error());
    const std::uint64_t bw = (std::uint64_t(w) + 3) / 4, bh = (std::uint64_t(h) + 3) / 4;
    const std::uint64_t blockBytes = bc == 1 ? 8 : 16;
    if (b.size() - data < bw * bh * blockBytes) return unexpected(std::string(kErrTruncated));
    std::uint8_t px[16][4];
    for (std::uint64_t by = 0; by < bh; ++by)
      for (std::uint64_t bx = 0; bx < bw; ++bx) {
        const std::uint8_t* blk = &b[data + std::size_t((by * bw + bx) * blockBytes)];
        colourBlock(bc == 1 ? blk : blk + 8, bc == 1, px);
        if (bc == 2) {
          for (int i = 0; i < 16; ++i) px[i][3] = std::uint8_t(((blk[i / 2] >> (4 * (i & 1))) & 15) * 17);
        } else if (bc == 3) {
          const int a0 = blk[0], a1 = blk[1];
          int a[8] = {a0, a1};
          for (int i = 2; i < 8; ++i)
            a[i] = a0 > a1 ? ((8 - i) * a0 + (i - 1) * a1 + 3) / 7
                           : (i < 6 ? ((6 - i) * a0 + (i - 1) * a1 + 2) / 5 : (i == 6 ? 0 : 255));
          std::uint64_t bits = 0;
          for (int i = 0; i < 6; ++i) bits |= std::uint64_t(blk[2 + i]) << (8 * i);
          for (int i = 0; i < 16; ++i) px[i][3] = std::uint8_t(a[(bits >> (3 * i)) & 7]);
        }
        for (int i = 0; i < 16; ++i) {
          const std::uint64_t x = bx * 4 + std::uint64_t(i % 4), y = by * 4 + std::uint64_t(i / 4);
          if (x < w && y < h) std::memcpy(img.row(std::int32_t(y)) + x * 4, px[i], 4);
        }
      }
  } else {
    if (!(bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32) ||
        !(pfFlags & (kPfRgb | kPfLuminance | kPfAlpha)))
      return unexpected(std::string("unsupported DDS pixel format"));
    const bool grey = (pfFlags & kPfLuminance) && !(pfFlags & kPfRgb);
    const bool alphaOnly = (pfFlags & kPfAlpha) && !(pfFlags & (kPfRgb | kPfLuminance));
    const bool alpha = alphaOnly || ((pfFlags & kPfAlphaPixels) && mask[3]);
    raster::PixelFormat fmt{grey ? raster::ColorMode::Grayscale : raster::ColorMode::Rgb, raster::SampleType::U8,
                            alpha};
    if (auto s = allocate(img, w, h, fmt, lim); !s) return unexpected(s.error());
    const std::uint64_t bpp = bitCount / 8, row = std::uint64_t(w) * bpp;
    if (b.size() - data < row * h) return unexpected(std::string(kErrTruncated));
    const int ch = fmt.channels();
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* s = &b[data + std::size_t(row * y)];
      std::uint8_t* d = img.row(std::int32_t(y));
      for (std::uint32_t x = 0; x < w; ++x, s += bpp, d += ch) {
        std::uint32_t v = 0;
        for (std::uint64_t k = 0; k < bpp; ++k) v |= std::uint32_t(s[k]) << (8 * k);
        if (alphaOnly) {
          d[0] = d[1] = d[2] = 255;
          d[3] = channel(v, mask[3] ? mask[3] : 0xFFu);
          continue;
        }
        d[0] = channel(v, mask[0]);
        if (!grey) d[1] = channel(v, mask[1]), d[2] = channel(v, mask[2]);
        if (alpha) d[ch - 1] = channel(v, mask[3]);
      }
    }
  }
  finish(out, std::move(img));
  return out;
}

}  // namespace tintwerk::codecs::detail

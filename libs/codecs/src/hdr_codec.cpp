// Radiance RGBE (.hdr).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs::detail {

Expected<DecodedImage> decodeHdr(Bytes b, const DecodeLimits& lim) {
  std::size_t p = 0;
  // Reads up to the next '\n' and drops a trailing '\r'; a last line with no newline counts as
  // missing.
  auto line = [&](std::string& out) {
    std::size_t start = p;
    while (p < b.size() && b[p] != '\n') ++p;
    if (p >= b.size()) return false;
    out.assign(reinterpret_cast<const char*>(b.data()) + start, p - start);
    ++p;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
  };
  std::string l;
  // The first line must begin with "#?RADIANCE" or "#?RGBE".
  if (!line(l) || (l.rfind("#?RADIANCE", 0) != 0 && l.rfind("#?RGBE", 0) != 0))
    return unexpected(std::string("not a Radiance HDR file"));
  // Header lines run until a blank line; only FORMAT is checked, other lines are ignored, and more
  // than 65536 header bytes is an error.
  for (;;) {
    if (!line(l)) return unexpected(std::string(kErrTruncated));
    if (l.empty()) break;
    if (l.rfind("FORMAT=", 0) == 0 && l != "FORMAT=32-bit_rle_rgbe")
      return unexpected(std::string("only RGBE Radiance files are supported"));
    if (p > 65536) return unexpected(std::string("Radiance header too long"));
  }
  if (!line(l)) return unexpected(std::string(kErrTruncated));
  char ys = 0, xs = 0;
  unsigned long h = 0, w = 0;
  char ya = 0, xa = 0;
  // Accepts only "-Y h +X w" or "+Y h +X w"; each %c reads the sign before the axis letter.
  if (std::sscanf(l.c_str(), "%cY %lu %cX %lu", &ys, &h, &xs, &w) != 4 || xs != '+' ||
      (ys != '-' && ys != '+'))
    return unexpected(std::string("unsupported Radiance image orientation"));
  (void)ya;
  (void)xa;
  // "+Y" means the first stored scanline is the bottom row of the image.
  const bool bottomUp = ys == '+';
  raster::PixelFormat fmt{raster::ColorMode::Rgb, raster::SampleType::F32, false};
  RawImage img;
  if (auto s = allocate(img, w, h, fmt, lim, std::uint64_t(w) * 4); !s) return unexpected(s.error());
  std::vector<std::uint8_t> rgbe(std::size_t(w) * 4);
  for (unsigned long y = 0; y < h; ++y) {
    // New-style RLE scanline: the bytes 2, 2, then the width as a big-endian 16-bit value, allowed
    // only for widths 8..32767. R, G, B and E are then coded one after another across the whole
    // row.
    if (w >= 8 && w < 32768 && p + 4 <= b.size() && b[p] == 2 && b[p + 1] == 2 &&
        ((std::size_t(b[p + 2]) << 8) | b[p + 3]) == w) {
      p += 4;
      for (int c = 0; c < 4; ++c) {
        std::size_t x = 0;
        while (x < w) {
          if (p >= b.size()) return unexpected(std::string(kErrTruncated));
          std::size_t n = b[p++];
          // A count above 128 means a run of count - 128 copies of the next byte, so 0x83 0x40
          // gives three 0x40 bytes; 1..128 means that many literal bytes, and 0 is invalid.
          if (n > 128) {
            n -= 128;
            if (x + n > w || p >= b.size()) return unexpected(std::string("bad Radiance run length"));
            for (std::size_t i = 0; i < n; ++i) rgbe[(x + i) * 4 + std::size_t(c)] = b[p];
            ++p;
          } else {
            if (n == 0 || x + n > w) return unexpected(std::string("bad Radiance run length"));
            if (p + n > b.size()) return unexpected(std::string(kErrTruncated));
            for (std::size_t i = 0; i < n; ++i) rgbe[(x + i) * 4 + std::size_t(c)] = b[p + i];
            p += n;
          }
          x += n;
        }
      }
    } else {
      // Flat pixels, with the old run form (1,1,1,count) repeating the previous pixel.
      std::size_t x = 0;
      int shift = 0;
      while (x < w) {
        if (p + 4 > b.size()) return unexpected(std::string(kErrTruncated));
        if (b[p] == 1 && b[p + 1] == 1 && b[p + 2] == 1) {
          if (x == 0 || shift > 24) return unexpected(std::string("bad Radiance run length"));
          // Consecutive run markers widen the count by 8 bits each; (1,1,1,2) followed by
          // (1,1,1,1) repeats 2 + (1 << 8) = 258 pixels. A run at x = 0 has no previous pixel, so
          // it fails.
          std::size_t n = std::size_t(b[p + 3]) << shift;
          if (x + n > w) return unexpected(std::string("bad Radiance run length"));
          for (std::size_t i = 0; i < n; ++i) std::memcpy(&rgbe[(x + i) * 4], &rgbe[(x - 1) * 4], 4);
          x += n;
          shift += 8;
        } else {
          std::memcpy(&rgbe[x * 4], &b[p], 4);
          ++x;
          shift = 0;
        }
        p += 4;
      }
    }
    float* dst = img.rowF(std::int32_t(bottomUp ? h - 1 - y : y));
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* e = &rgbe[x * 4];
      // The value is (mantissa + 0.5) * 2^(E - 136); for example, E = 128 and mantissa 128 give
      // 128.5 / 256 ≈ 0.502, and E = 0 is black.
      const float f = e[3] ? std::ldexp(1.f, int(e[3]) - 136) : 0.f;
      for (int c = 0; c < 3; ++c) dst[x * 3 + std::size_t(c)] = e[3] ? (e[c] + 0.5f) * f : 0.f;
    }
  }
  DecodedImage out;
  finish(out, std::move(img));
  return out;
}

Expected<EncodedImage> encodeHdr(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  if (!isOpaque(img)) res.warnings.push_back("Radiance HDR has no alpha channel; transparency was not saved");
  // Always written top-down ("-Y") with X increasing; the decoder accepts this orientation.
  std::string hdr = strprintf("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n", img.height, img.width);
  auto& v = res.bytes;
  v.assign(hdr.begin(), hdr.end());
  const std::size_t w = std::size_t(img.width);
  std::vector<std::uint8_t> rgbe(w * 4);
  for (std::int32_t y = 0; y < img.height; ++y) {
    const float* s = img.rgba.data() + std::size_t(y) * w * 4;
    for (std::size_t x = 0; x < w; ++x) {
      // Negative components clamp to 0, and infinities or NaNs become 0.
      float r = std::max(0.f, s[x * 4]), g = std::max(0.f, s[x * 4 + 1]), bl = std::max(0.f, s[x * 4 + 2]);
      if (!std::isfinite(r)) r = 0;
      if (!std::isfinite(g)) g = 0;
      if (!std::isfinite(bl)) bl = 0;
      const float m = std::max(r, std::max(g, bl));
      std::uint8_t* e = &rgbe[x * 4];
      // Values below 1e-32 are written as four zero bytes, which decode to black.
      if (m < 1e-32f) {
        e[0] = e[1] = e[2] = e[3] = 0;
      } else {
        int ex = 0;
        // frexp splits m as f * 2^ex with f in [0.5, 1), so the largest component maps to f*256,
        // in [128, 256), and the exponent byte is ex + 128 clamped to 0..255. For m = 1 that is
        // mantissa 128 and exponent 129, which decodes to 128.5 / 128 ≈ 1.004.
        const float scale = std::frexp(m, &ex) * 256.f / m;
        e[0] = std::uint8_t(std::min(255.f, r * scale));
        e[1] = std::uint8_t(std::min(255.f, g * scale));
        e[2] = std::uint8_t(std::min(255.f, bl * scale));
        e[3] = std::uint8_t(std::min(255, std::max(0, ex + 128)));
      }
    }
    // Widths outside the RLE range are written as flat 4-byte pixels.
    if (w < 8 || w >= 32768) {
      v.insert(v.end(), rgbe.begin(), rgbe.end());
      continue;
    }
    v.push_back(2);
    v.push_back(2);
    v.push_back(std::uint8_t(w >> 8));
    v.push_back(std::uint8_t(w));
    for (int c = 0; c < 4; ++c) {
      std::size_t x = 0;
      while (x < w) {
        // Counts up to 127 equal bytes of component c; a run of 3 or more is written as 128 + run,
        // then the byte.
        std::size_t run = 1;
        while (x + run < w && run < 127 && rgbe[(x + run) * 4 + std::size_t(c)] == rgbe[x * 4 + std::size_t(c)]) ++run;
        if (run >= 3) {
          v.push_back(std::uint8_t(128 + run));
          v.push_back(rgbe[x * 4 + std::size_t(c)]);
          x += run;
          continue;
        }
        // A literal holds up to 128 bytes and stops where three equal bytes begin so they can
        // become a run; for the bytes 5, 6, 7, 7, 7 it writes literal 2 (5, 6), then 0x83 0x07.
        std::size_t lit = 0;
        while (x + lit < w && lit < 128) {
          if (x + lit + 2 < w && rgbe[(x + lit) * 4 + std::size_t(c)] == rgbe[(x + lit + 1) * 4 + std::size_t(c)] &&
              rgbe[(x + lit) * 4 + std::size_t(c)] == rgbe[(x + lit + 2) * 4 + std::size_t(c)])
            break;
          ++lit;
        }
        v.push_back(std::uint8_t(lit));
        for (std::size_t i = 0; i < lit; ++i) v.push_back(rgbe[(x + i) * 4 + std::size_t(c)]);
        x += lit;
      }
    }
  }
  return res;
}

}  // namespace tintwerk::codecs::detail

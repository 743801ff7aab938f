// Truevision Targa.
#include <algorithm>
#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {
// Seventeen characters plus the implicit NUL make the 18 bytes that are compared and written.
const char kFooter[] = "TRUEVISION-XFILE.";  // + NUL: 18 bytes
}

// The header and optional colour map are read first. All pixel data, raw or RLE, is unpacked into
// one buffer at source depth. Then each output pixel is fetched with the descriptor's orientation
// applied and converted to grey, indexed or RGB(A).
Expected<DecodedImage> decodeTga(Bytes b, const DecodeLimits& lim) {
  if (b.size() < 18) return unexpected(std::string(kErrTruncated));
  const std::uint8_t idLen = b[0], cmapType = b[1], type = b[2];
  const std::uint16_t cmapFirst = le16(&b[3]), cmapLen = le16(&b[5]);
  const std::uint8_t cmapBits = b[7];
  const std::uint16_t w = le16(&b[12]), h = le16(&b[14]);
  const std::uint8_t depth = b[16], desc = b[17];
  const bool rle = type >= 9;
  // Types 9–11 are run-length versions of 1–3, so base is type minus 8.
  const std::uint8_t base = rle ? std::uint8_t(type - 8) : type;
  if (!(base == 1 || base == 2 || base == 3) || cmapType > 1 || (base == 1 && cmapType != 1))
    return unexpected(std::string("unsupported Targa image type"));
  const bool mapped = base == 1, grey = base == 3;
  if ((mapped || grey) ? depth != 8 : !(depth == 15 || depth == 16 || depth == 24 || depth == 32))
    return unexpected(std::string("unsupported Targa pixel depth"));
  if (w == 0 || h == 0) return unexpected(std::string("invalid Targa dimensions"));

  // The colour map and pixel data follow the 18-byte header and the image ID.
  std::size_t p = 18 + std::size_t(idLen);
  DecodedImage out;
  std::vector<std::uint8_t> cmap;  // RGBA entries
  if (cmapType == 1) {
    if (!(cmapBits == 15 || cmapBits == 16 || cmapBits == 24 || cmapBits == 32))
      return unexpected(std::string("unsupported Targa colour map"));
    // 15- and 16-bit entries both take 2 bytes and are decoded as 5-5-5.
    const std::size_t eb = (cmapBits + 7u) / 8u;
    if (p + eb * cmapLen > b.size()) return unexpected(std::string(kErrTruncated));
    cmap.resize(std::size_t(cmapLen) * 4);
    for (std::size_t i = 0; i < cmapLen; ++i, p += eb) {
      std::uint8_t* c = &cmap[i * 4];
      if (eb == 2) {
        const std::uint16_t v = le16(&b[p]);
        // Scales 5 bits to 8 bits: 31 becomes 255 and 16 becomes 131.
        c[0] = std::uint8_t(((v >> 10) & 31) * 255 / 31);
        c[1] = std::uint8_t(((v >> 5) & 31) * 255 / 31);
        c[2] = std::uint8_t((v & 31) * 255 / 31);
        c[3] = 255;
      } else {
        // Wider entries are stored blue, green, red, then alpha for 32-bit ones.
        c[0] = b[p + 2], c[1] = b[p + 1], c[2] = b[p];
        c[3] = eb == 4 ? b[p + 3] : 255;
      }
      // The palette keeps RGB only and is cleared near the end unless the output stays indexed.
      out.palette.push_back({c[0], c[1], c[2]});
    }
  }

  // Alpha: the descriptor's attribute bits; the extension area's type says what they mean.
  const int alphaBits = desc & 15;
  // Stays −1 when there is no footer or extension area.
  int attrType = -1;
  if (b.size() >= 26 + 18 && std::memcmp(b.data() + b.size() - 18, kFooter, 18) == 0) {
    const std::uint32_t ext = le32(&b[b.size() - 26]);
    // The extension offset sits 26 bytes from the end. A 495-byte area must fit before the footer,
    // and its byte 494 gives the type.
    if (ext && ext + 495 <= b.size() - 26 && le16(&b[ext]) >= 495) attrType = b[ext + 494];
  }
  const bool srcAlpha = (depth == 32 || (depth == 16 && alphaBits == 1)) && alphaBits > 0;
  // No extension or type 4 gives layer alpha, and type 3 gives a separate alpha surface. Any other
  // type drops the alpha.
  bool layerAlpha = srcAlpha && (attrType < 0 || attrType == 4);
  const bool extraAlpha = srcAlpha && attrType == 3;
  const bool premultiplied = attrType == 4;

  // A colour-mapped image with layer alpha decodes as RGB, since the indexed output here carries
  // no alpha.
  raster::PixelFormat fmt{grey ? raster::ColorMode::Grayscale
                               : (mapped && !layerAlpha ? raster::ColorMode::Indexed
                                                        : raster::ColorMode::Rgb),
                          raster::SampleType::U8, layerAlpha};
  RawImage img;
  const std::uint64_t npx = std::uint64_t(w) * h;
  if (auto s = allocate(img, w, h, fmt, lim, extraAlpha ? npx * 2 : npx); !s) return unexpected(s.error());
  std::vector<std::uint8_t> alpha(extraAlpha || layerAlpha ? std::size_t(npx) : 0);

  const std::size_t pb = (depth + 7u) / 8u;
  // Holds every pixel at source depth before reordering; 100 × 50 at 24 bits is 15,000 bytes.
  std::vector<std::uint8_t> raw(std::size_t(npx) * pb);
  if (!rle) {
    if (p + raw.size() > b.size()) return unexpected(std::string(kErrTruncated));
    std::memcpy(raw.data(), &b[p], raw.size());
  } else {
    std::size_t o = 0;
    while (o < raw.size()) {
      if (p >= b.size()) return unexpected(std::string(kErrTruncated));
      const std::uint8_t hdr = b[p++];
      // Low 7 bits hold count − 1 and the high bit marks a repeat. 0x83 repeats one pixel 4 times,
      // while 0x03 copies 4 literal pixels.
      const std::size_t count = (hdr & 127u) + 1u;
      // Packets may cross rows but never the end of the image.
      if (o + count * pb > raw.size()) return unexpected(std::string("Targa RLE packet runs past the image"));
      if (hdr & 128) {
        if (p + pb > b.size()) return unexpected(std::string(kErrTruncated));
        for (std::size_t i = 0; i < count; ++i, o += pb) std::memcpy(&raw[o], &b[p], pb);
        p += pb;
      } else {
        if (p + count * pb > b.size()) return unexpected(std::string(kErrTruncated));
        std::memcpy(&raw[o], &b[p], count * pb);
        p += count * pb;
        o += count * pb;
      }
    }
  }
  // Without bit 0x20 the rows are stored bottom-up, so output row y reads source row h−1−y; bit
  // 0x10 mirrors the columns.
  const bool topDown = desc & 0x20, rightToLeft = desc & 0x10;
  const int ch = fmt.channels();
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t sy = topDown ? y : h - 1 - y;
    std::uint8_t* dst = img.row(std::int32_t(y));
    for (std::uint32_t x = 0; x < w; ++x, dst += ch) {
      const std::uint32_t sx = rightToLeft ? w - 1 - x : x;
      const std::uint8_t* s = &raw[(std::size_t(sy) * w + sx) * pb];
      std::uint8_t r, g, bl, a = 255;
      if (grey) {
        r = g = bl = s[0];
      } else if (mapped) {
        // Indices below cmapFirst or past cmapLen decode as black.
        const std::uint32_t i = s[0] >= cmapFirst ? s[0] - cmapFirst : cmapLen;
        const std::uint8_t* c = i < cmapLen ? &cmap[i * 4] : nullptr;
        r = c ? c[0] : 0, g = c ? c[1] : 0, bl = c ? c[2] : 0;
      } else if (pb == 2) {
        const std::uint16_t v = le16(s);
        r = std::uint8_t(((v >> 10) & 31) * 255 / 31);
        g = std::uint8_t(((v >> 5) & 31) * 255 / 31);
        bl = std::uint8_t((v & 31) * 255 / 31);
        // The top bit of a 16-bit pixel is a 1-bit alpha.
        a = (v & 0x8000) ? 255 : 0;
      } else {
        r = s[2], g = s[1], bl = s[0];
        if (pb == 4) a = s[3];
      }
      // Undoes premultiplication with a clamp: r = 64 at a = 128 becomes 127. Fully transparent
      // and opaque pixels are left alone.
      if (premultiplied && a > 0 && a < 255) {
        r = std::uint8_t(std::min(255, r * 255 / a));
        g = std::uint8_t(std::min(255, g * 255 / a));
        bl = std::uint8_t(std::min(255, bl * 255 / a));
      }
      dst[0] = r;
      if (!grey) dst[1] = g, dst[2] = bl;
      if (layerAlpha) dst[ch - 1] = a;
      if (extraAlpha) alpha[std::size_t(y) * w + x] = a;
    }
  }
  if (extraAlpha) {
    raster::Surface a(raster::PixelFormat::mask8());
    (void)a.writeRegionRaw(raster::Rect::xywh(0, 0, w, h), alpha);
    out.extraAlpha = std::move(a);
  }
  if (fmt.mode != raster::ColorMode::Indexed) out.palette.clear();
  finish(out, std::move(img));
  return out;
}

Expected<EncodedImage> encodeTga(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  if (img.width > 65535 || img.height > 65535)
    return unexpected(std::string("dimensions exceed 65535x65535"));
  const bool grey = img.mode == raster::ColorMode::Grayscale;
  int bits = o.tgaBits;
  // tgaBits other than 24 or 32 picks 24 for opaque images and 32 otherwise.
  if (bits != 24 && bits != 32) bits = isOpaque(img) ? 24 : 32;
  if (grey && bits == 32 && isOpaque(img)) bits = 24;
  const int ch = grey ? (bits == 32 ? 2 : 1) : (bits == 32 ? 4 : 3);
  // Grey with alpha is re-encoded as an RGB copy; the copy's mode is Rgb, so the recursion ends
  // there.
  if (grey && ch == 2) {
    // Targa grey has no alpha: write the colour with alpha.
    FlatImage rgb = img;
    rgb.mode = raster::ColorMode::Rgb;
    return encodeTga(rgb, o);
  }
  const auto px = toBytes8(img, ch);
  auto& v = res.bytes;
  v.assign(18, 0);
  // 2 or 3 for raw data, 10 or 11 for run-length data.
  v[2] = std::uint8_t(grey ? (o.tgaRle ? 11 : 3) : (o.tgaRle ? 10 : 2));
  v[12] = std::uint8_t(img.width), v[13] = std::uint8_t(img.width >> 8);
  v[14] = std::uint8_t(img.height), v[15] = std::uint8_t(img.height >> 8);
  v[16] = std::uint8_t(grey ? 8 : bits);
  // 8 alpha bits only for 32-bit colour.
  v[17] = std::uint8_t(0x20 | (ch == 4 ? 8 : 0));  // top-down rows
  const std::size_t pb = std::size_t(ch);
  std::vector<std::uint8_t> pix(pb);
  auto pixelAt = [&](std::size_t i, std::uint8_t* d) {
    const std::uint8_t* s = &px[i * pb];
    if (grey) d[0] = s[0];
    else {
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
      if (ch == 4) d[3] = s[3];
    }
  };
  for (std::int32_t y = 0; y < img.height; ++y) {
    const std::size_t row = std::size_t(y) * std::size_t(img.width);
    std::int32_t x = 0;
    while (x < img.width) {
      if (!o.tgaRle) {
        pixelAt(row + std::size_t(x), pix.data());
        v.insert(v.end(), pix.begin(), pix.end());
        ++x;
        continue;
      }
      // Run of equal pixels (packets stay inside one row).
      std::int32_t run = 1;
      // A run packet holds up to 128 equal pixels and never leaves the row.
      while (x + run < img.width && run < 128 &&
             std::memcmp(&px[(row + std::size_t(x)) * pb], &px[(row + std::size_t(x + run)) * pb], pb) == 0)
        ++run;
      if (run > 1) {
        v.push_back(std::uint8_t(0x80 | (run - 1)));
        pixelAt(row + std::size_t(x), pix.data());
        v.insert(v.end(), pix.begin(), pix.end());
        x += run;
        continue;
      }
      std::int32_t lit = 1;
      // A literal grows until the next two pixels are equal, the row ends or it reaches 128. Row A
      // B C C gives a 2-pixel literal, then a run of 2.
      while (x + lit < img.width && lit < 128 &&
             !(x + lit + 1 < img.width &&
               std::memcmp(&px[(row + std::size_t(x + lit)) * pb], &px[(row + std::size_t(x + lit + 1)) * pb], pb) == 0))
        ++lit;
      v.push_back(std::uint8_t(lit - 1));
      for (std::int32_t i = 0; i < lit; ++i) {
        pixelAt(row + std::size_t(x + i), pix.data());
        v.insert(v.end(), pix.begin(), pix.end());
      }
      x += lit;
    }
  }
  // TGA 2.0 footer without extension or developer areas.
  putLe32(v, 0);
  putLe32(v, 0);
  v.insert(v.end(), kFooter, kFooter + 18);
  return res;
}

}  // namespace tintwerk::codecs::detail

// BMP and ICO (icons hold BMP bitmaps without a file header, or PNG streams).
#include <algorithm>
#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// Counts the zero bits below the mask's lowest set bit, e.g. 0x03E0 gives 5; a zero mask gives 0
// instead of looping forever.
int maskShift(std::uint32_t m) {
  int s = 0;
  while (m && !(m & 1u)) {
    m >>= 1;
    ++s;
  }
  return s;
}
// Width of the run of set bits that starts at the lowest one, e.g. 0x03E0 gives 5; a mask with
// gaps counts only that lowest run.
int maskBits(std::uint32_t m) {
  m >>= maskShift(m);
  int n = 0;
  while (m & 1u) {
    m >>= 1;
    ++n;
  }
  return n;
}
// Pulls the field out of v and scales it to 0..255 with rounding; a 5-bit value of 16 gives
// (16·255+15)/31 = 132, and 31 gives 255.
std::uint8_t maskValue(std::uint32_t v, std::uint32_t m) {
  if (!m) return 0;
  const int bits = maskBits(m);
  const std::uint32_t x = (v & m) >> maskShift(m);
  // The 32-bit case is split off because shifting 1u by 32 is undefined.
  const std::uint32_t maxv = bits >= 32 ? 0xffffffffu : ((1u << bits) - 1u);
  return std::uint8_t(maxv ? (std::uint64_t(x) * 255 + maxv / 2) / maxv : 0);
}

// RLE4 / RLE8 into one index byte per pixel (bottom-up rows as stored).
Status unpackRle(Bytes d, int bpp, std::int32_t w, std::int32_t h, std::vector<std::uint8_t>& idx) {
  std::size_t p = 0;
  std::int64_t x = 0, y = 0;
  // Pixels that fall past the row end or below the last row are dropped, but x still advances, so
  // later runs keep their places.
  auto put = [&](std::uint8_t v) {
    if (x < w && y < h) idx[std::size_t(y) * std::size_t(w) + std::size_t(x)] = v;
    ++x;
  };
  while (y < h) {
    if (p + 2 > d.size()) return unexpected(std::string(kErrTruncated));
    // Each record is a count byte and a value byte; a zero count makes the value an escape code.
    const std::uint8_t n = d[p], v = d[p + 1];
    p += 2;
    if (n > 0) {
      // In RLE4 a run alternates the value byte's high and low nibbles, starting with the high
      // one.
      for (int i = 0; i < n; ++i) put(bpp == 8 ? v : std::uint8_t(i & 1 ? v & 15 : v >> 4));
    } else if (v == 0) {
      // End of line: the rest of the row keeps the zeros the caller filled in.
      x = 0;
      ++y;
    } else if (v == 1) {
      // End of bitmap: any rows not reached stay at index 0.
      break;
    } else if (v == 2) {
      // Delta escape: moves right by the first byte and on by the second in stored row order,
      // leaving the skipped pixels at 0.
      if (p + 2 > d.size()) return unexpected(std::string(kErrTruncated));
      x += d[p];
      y += d[p + 1];
      p += 2;
    } else {
      // Absolute run of v literal indices; RLE4 packs two per byte, so v = 5 needs 3 bytes.
      const std::size_t bytes = bpp == 8 ? v : (v + 1u) / 2u;
      if (p + bytes > d.size()) return unexpected(std::string(kErrTruncated));
      for (int i = 0; i < v; ++i)
        put(bpp == 8 ? d[p + std::size_t(i)]
                     : std::uint8_t(i & 1 ? d[p + std::size_t(i / 2)] & 15 : d[p + std::size_t(i / 2)] >> 4));
      // Literal runs are padded to an even byte count: 3 bytes advance p by 4.
      p += (bytes + 1) & ~std::size_t(1);
    }
  }
  return {};
}

}  // namespace

// Decodes a DIB (info header onwards). pixelData: offset of the bits within d, or 0 to follow
// the palette. icon: the height is doubled and an AND mask follows.
Expected<DecodedImage> decodeDib(Bytes d, std::size_t pixelData, bool icon, const DecodeLimits& lim) {
  // Twelve bytes cover the smallest (core) header, whose first field is the header's own size.
  if (d.size() < 12) return unexpected(std::string(kErrTruncated));
  const std::uint32_t hs = le32(&d[0]);
  std::int64_t w, h;
  int bpp;
  std::uint32_t comp = 0, colors = 0;
  double dpi = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::size_t palEntry = 4;
  // The 12-byte core header has 16-bit dimensions and 3-byte palette entries.
  if (hs == 12) {
    w = le16(&d[4]);
    h = std::int16_t(le16(&d[6]));
    bpp = le16(&d[10]);
    palEntry = 3;
  } else if (hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 || hs == 124) {
    if (d.size() < hs) return unexpected(std::string(kErrTruncated));
    w = std::int32_t(le32(&d[4]));
    h = std::int32_t(le32(&d[8]));
    bpp = le16(&d[14]);
    comp = le32(&d[16]);
    colors = le32(&d[32]);
    // Pixels per metre converted to dpi: 2835 gives 72.009.
    const std::int32_t ppm = std::int32_t(le32(&d[24]));
    if (ppm > 0) dpi = ppm * 0.0254;
    // Headers of 52 bytes or more carry the colour masks inline, and from 56 the alpha mask.
    if (hs >= 52) for (int i = 0; i < 3; ++i) masks[i] = le32(&d[40 + 4 * i]);
    if (hs >= 56) masks[3] = le32(&d[52]);
  } else {
    return unexpected(std::string("unsupported BMP header"));
  }
  // Icon bitmaps give the height of the colour rows plus the AND-mask rows.
  if (icon) h /= 2;
  // A negative height marks top-down rows.
  const bool topDown = h < 0;
  if (topDown) h = -h;
  if (w <= 0 || h <= 0) return unexpected(std::string("invalid BMP dimensions"));
  if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
    return unexpected(std::string("unsupported BMP bit depth"));
  // 0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS, 6 ALPHABITFIELDS
  if (!(comp == 0 || (comp == 1 && bpp == 8) || (comp == 2 && bpp == 4) ||
        ((comp == 3 || comp == 6) && (bpp == 16 || bpp == 32))))
    return unexpected(std::string("unsupported BMP compression"));
  std::size_t after = hs;
  // A 40-byte header with bitfields stores the masks after it, which moves the palette and pixel
  // start.
  if ((comp == 3 || comp == 6) && hs == 40) {
    const std::size_t n = comp == 6 ? 4 : 3;
    if (d.size() < 40 + 4 * n) return unexpected(std::string(kErrTruncated));
    for (std::size_t i = 0; i < n; ++i) masks[i] = le32(&d[40 + 4 * i]);
    after += 4 * n;
  }
  // Uncompressed 16-bit pixels are 5-5-5 with the top bit unused.
  if (comp == 0 && bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
  // Uncompressed 32-bit pixels are read as BGRA; the alpha is reset below if every byte is zero.
  if (comp == 0 && bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000u;

  DecodedImage out;
  if (bpp <= 8) {
    // A colour count of 0 means the full 2^bpp table.
    std::size_t n = colors ? colors : (1u << bpp);
    if (n > 256) return unexpected(std::string("invalid BMP palette"));
    if (after + n * palEntry > d.size()) return unexpected(std::string(kErrTruncated));
    for (std::size_t i = 0; i < n; ++i) {
      const auto* p = &d[after + i * palEntry];
      // Entries are stored blue, green, red (plus a pad byte in 4-byte entries).
      out.palette.push_back({p[2], p[1], p[0]});
    }
    after += n * palEntry;
  }
  // Zero means the bits follow the palette directly, as in icons.
  if (!pixelData) pixelData = after;
  if (pixelData > d.size()) return unexpected(std::string(kErrTruncated));
  // Rows are padded to 4 bytes: width 3 at 24 bpp gives (72+31)/32·4 = 12.
  const std::uint64_t stride = ((std::uint64_t(w) * std::uint64_t(bpp) + 31) / 32) * 4;

  const bool hasAlphaMask = masks[3] != 0 && bpp == 32;
  // Icons always get alpha because the AND mask becomes it.
  raster::PixelFormat fmt{bpp <= 8 ? raster::ColorMode::Indexed : raster::ColorMode::Rgb,
                          raster::SampleType::U8, hasAlphaMask || icon};
  if (bpp <= 8 && !icon) fmt.alpha = false;
  RawImage img;
  // The RLE buffer of one byte per pixel is counted against the limits too.
  const std::uint64_t extra = (comp == 1 || comp == 2) ? std::uint64_t(w) * std::uint64_t(h) : 0;
  if (auto s = allocate(img, std::uint64_t(w), std::uint64_t(h), fmt, lim, extra); !s)
    return unexpected(s.error());
  Bytes bits = d.subspan(pixelData);
  std::vector<std::uint8_t> rle;
  if (comp == 1 || comp == 2) {
    // Zero-filled so pixels the stream skips come out as palette index 0.
    rle.assign(std::size_t(w) * std::size_t(h), 0);
    if (auto s = unpackRle(bits, bpp, std::int32_t(w), std::int32_t(h), rle); !s)
      return unexpected(s.error());
  } else if (stride * std::uint64_t(h) > bits.size()) {
    // Only uncompressed data is checked here; RLE checks its own bounds while unpacking.
    return unexpected(std::string(kErrTruncated));
  }
  const int ch = fmt.channels();
  bool anyAlpha = false;
  for (std::int64_t y = 0; y < h; ++y) {
    // Bottom-up files store the last row first, so rows are flipped into top-down order.
    const std::int64_t srcRow = topDown ? y : h - 1 - y;
    std::uint8_t* dst = img.row(std::int32_t(y));
    const std::uint8_t* src = rle.empty() ? bits.data() + stride * std::uint64_t(srcRow) : nullptr;
    for (std::int64_t x = 0; x < w; ++x, dst += ch) {
      if (bpp <= 8) {
        std::uint32_t i;
        if (!rle.empty()) i = rle[std::size_t(srcRow) * std::size_t(w) + std::size_t(x)];
        else if (bpp == 8) i = src[x];
        else if (bpp == 4) i = (src[x / 2] >> (x & 1 ? 0 : 4)) & 15;
        else i = (src[x / 8] >> (7 - (x & 7))) & 1;
        // Indices past the palette become black instead of reading out of range.
        const PaletteEntry pe = i < out.palette.size() ? out.palette[i] : PaletteEntry{};
        dst[0] = pe.r, dst[1] = pe.g, dst[2] = pe.b;
        if (fmt.alpha) dst[3] = 255;
      } else if (bpp == 24) {
        const auto* s = src + x * 3;
        dst[0] = s[2], dst[1] = s[1], dst[2] = s[0];
        if (fmt.alpha) dst[3] = 255;
      } else {
        const std::uint32_t v = bpp == 16 ? le16(src + x * 2) : le32(src + x * 4);
        dst[0] = maskValue(v, masks[0]);
        dst[1] = maskValue(v, masks[1]);
        dst[2] = maskValue(v, masks[2]);
        if (fmt.alpha) {
          dst[3] = hasAlphaMask ? maskValue(v, masks[3]) : 255;
          // Records whether any alpha byte is nonzero, for the all-zero rule below and the icon
          // mask choice.
          anyAlpha |= dst[3] != 0;
        }
      }
    }
  }
  // 32-bit files whose alpha bytes are all zero mean "unused".
  if (hasAlphaMask && !anyAlpha && !icon)
    for (std::int32_t y = 0; y < img.height; ++y)
      for (std::int32_t x = 0; x < img.width; ++x) img.row(y)[x * 4 + 3] = 255;
  if (icon) {
    // The AND mask clears pixels unless the 32-bit image carries its own alpha.
    const std::uint64_t mstride = ((std::uint64_t(w) + 31) / 32) * 4;
    // For RLE icons the mask start is set to the end of the data.
    const std::uint64_t mstart = rle.empty() ? stride * std::uint64_t(h) : bits.size();
    // The mask is used only if it fits in the data; a set bit makes the pixel transparent.
    if (!(bpp == 32 && anyAlpha) && mstart + mstride * std::uint64_t(h) <= bits.size()) {
      for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* m = bits.data() + mstart + mstride * std::uint64_t(topDown ? y : h - 1 - y);
        for (std::int64_t x = 0; x < w; ++x)
          img.row(std::int32_t(y))[x * 4 + 3] = ((m[x / 8] >> (7 - (x & 7))) & 1) ? 0 : 255;
      }
    } else if (bpp == 32 && !anyAlpha) {
      // With neither usable alpha nor a mask, 32-bit icons are made opaque.
      for (std::int32_t y = 0; y < img.height; ++y)
        for (std::int32_t x = 0; x < img.width; ++x) img.row(y)[x * 4 + 3] = 255;
    }
    // Icons carry alpha, so an indexed result is returned as RGB without its palette.
    if (img.fmt.mode == raster::ColorMode::Indexed) img.fmt.mode = raster::ColorMode::Rgb;
    out.palette.clear();
  }
  if (dpi > 0) out.resolutionDpi = dpi;
  finish(out, std::move(img));
  return out;
}

Expected<DecodedImage> decodeBmp(Bytes b, const DecodeLimits& lim) {
  // Needs the 14-byte file header and at least a core DIB header.
  if (b.size() < 14 + 12 || b[0] != 'B' || b[1] != 'M') return unexpected(std::string("not a BMP file"));
  const std::uint32_t off = le32(&b[10]);
  // The offset counts from the file start; below 14 it would underflow when made relative to the
  // DIB.
  if (off < 14 || off > b.size()) return unexpected(std::string(kErrTruncated));
  return decodeDib(b.subspan(14), off - 14, false, lim);
}

Expected<EncodedImage> encodeBmp(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  const bool alpha = !isOpaque(img);
  // Images with any transparency use 32-bit bitfields with a 108-byte header; opaque ones 24-bit
  // with a 40-byte header.
  const int bpp = alpha ? 32 : 24;
  const std::uint32_t hs = alpha ? 108 : 40;
  const std::uint64_t stride = ((std::uint64_t(img.width) * std::uint64_t(bpp) + 31) / 32) * 4;
  const std::uint64_t size = 14 + hs + stride * std::uint64_t(img.height);
  // The file size field is 32 bits wide.
  if (size > 0xffffffffu) return unexpected(std::string("image too large for a BMP file (4 GiB)"));
  auto& o8 = res.bytes;
  o8.reserve(std::size_t(size));
  o8.push_back('B');
  o8.push_back('M');
  putLe32(o8, std::uint32_t(size));
  putLe32(o8, 0);
  putLe32(o8, 14 + hs);
  putLe32(o8, hs);
  putLe32(o8, std::uint32_t(img.width));
  // A positive height means bottom-up rows, hence the loop from the last row.
  putLe32(o8, std::uint32_t(img.height));
  putLe16(o8, 1);
  putLe16(o8, std::uint32_t(bpp));
  putLe32(o8, alpha ? 3 : 0);
  putLe32(o8, std::uint32_t(stride * std::uint64_t(img.height)));
  // 72 dpi gives 2834.6 + 0.5, stored as 2835, which is also the default.
  const std::uint32_t ppm = img.resolutionDpi ? std::uint32_t(*img.resolutionDpi / 0.0254 + 0.5) : 2835;
  putLe32(o8, ppm);
  putLe32(o8, ppm);
  putLe32(o8, 0);
  putLe32(o8, 0);
  if (alpha) {
    putLe32(o8, 0x00FF0000);
    putLe32(o8, 0x0000FF00);
    putLe32(o8, 0x000000FF);
    putLe32(o8, 0xFF000000u);
    // Colour space type followed by 48 zero bytes for the endpoints and gamma fields.
    putLe32(o8, 0x73524742);  // 'sRGB'
    o8.insert(o8.end(), 48, 0);
  }
  const auto px = toBytes8(img, 4);
  for (std::int32_t y = img.height - 1; y >= 0; --y) {
    const std::uint8_t* s = px.data() + std::size_t(y) * std::size_t(img.width) * 4;
    const std::size_t start = o8.size();
    for (std::int32_t x = 0; x < img.width; ++x, s += 4) {
      // Samples are written blue, green, red, then alpha.
      o8.push_back(s[2]);
      o8.push_back(s[1]);
      o8.push_back(s[0]);
      if (alpha) o8.push_back(s[3]);
    }
    // Pads the row out to the 4-byte stride.
    o8.resize(start + std::size_t(stride), 0);
  }
  return res;
}

Expected<DecodedImage> decodeIco(Bytes b, const DecodeLimits& lim) {
  // Reserved word 0 and type 1 (icon); the count follows, then 16-byte directory entries.
  if (b.size() < 6 || le16(&b[0]) != 0 || le16(&b[2]) != 1) return unexpected(std::string("not an ICO file"));
  const std::size_t n = le16(&b[4]);
  if (n == 0) return unexpected(std::string("the ICO file has no images"));
  if (6 + 16 * n > b.size()) return unexpected(std::string(kErrTruncated));
  // The largest image, then the deepest.
  std::size_t best = 0;
  std::uint64_t bestKey = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* e = &b[6 + 16 * i];
    // A size byte of 0 means 256.
    const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    // Area is compared first and the bit count breaks ties: 32×32 at 32 bpp gives (1024 << 8) |
    // 32; on equal keys the first entry is kept.
    const std::uint64_t key = (w * h) << 8 | le16(e + 6);
    if (key > bestKey) bestKey = key, best = i;
  }
  const auto* e = &b[6 + 16 * best];
  const std::uint32_t size = le32(e + 8), off = le32(e + 12);
  // Written as a subtraction so off + size cannot overflow.
  if (off > b.size() || size > b.size() - off)
    return unexpected(std::string("ICO image data is past the end of the file"));
  Bytes d = b.subspan(off, size);
  DecodeLimits il = lim;
  // Entries are capped at 256 pixels a side, so larger ones fail with kErrTooLarge, which is
  // reworded below.
  il.maxWidth = std::min<std::uint32_t>(lim.maxWidth, 256);
  il.maxHeight = std::min<std::uint32_t>(lim.maxHeight, 256);
  Expected<DecodedImage> r = unexpected(std::string());
  // Entries that begin with the PNG signature are PNG streams; the rest are DIBs without a file
  // header.
  if (d.size() >= 8 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    r = decodePng(d, il);
  } else {
    r = decodeDib(d, 0, true, il);
  }
  if (!r.ok() && r.error() == kErrTooLarge)
    return unexpected(std::string("ICO images are at most 256 × 256 pixels"));
  return r;
}

Expected<EncodedImage> encodeIco(const FlatImage& img, const EncodeOptions& o) {
  // The entry is an 8-bit PNG without metadata or profile; dropped metadata is reported against
  // the caller's options.
  EncodeOptions po;
  po.metadata = MetadataChoice::None;
  po.embedProfile = false;
  po.bitDepth = 8;
  auto png = encodePng(img, po);
  if (!png) return unexpected(png.error());
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  auto& v = res.bytes;
  putLe16(v, 0);
  putLe16(v, 1);
  putLe16(v, 1);
  // A size of 256 is stored as 0.
  v.push_back(std::uint8_t(img.width == 256 ? 0 : img.width));
  v.push_back(std::uint8_t(img.height == 256 ? 0 : img.height));
  v.push_back(0);
  v.push_back(0);
  // One plane, 32 bits per pixel.
  putLe16(v, 1);
  putLe16(v, 32);
  putLe32(v, std::uint32_t(png->bytes.size()));
  // The image starts right after the 6-byte header and the single 16-byte entry.
  putLe32(v, 22);
  v.insert(v.end(), png->bytes.begin(), png->bytes.end());
  return res;
}

}  // namespace tintwerk::codecs::detail

// IFF ILBM (planar) and PBM (chunky) pictures, uncompressed or ByteRun1.
#include <cstring>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs::detail {

namespace {

const char* kNotIff = "not an IFF/ILBM file (no FORM ... ILBM)";
// CAMG viewport bits for HAM and EHB; the decoder rejects both.
constexpr std::uint32_t kCamgHam = 0x800, kCamgEhb = 0x80;

// ByteRun1 into out; runs past the end are clipped (some writers overrun the last row).
bool unpackByteRun1(Bytes src, std::vector<std::uint8_t>& out) {
  // Stops once out is full, so trailing source bytes are ignored. Returns false only when the
  // source runs out first.
  std::size_t p = 0, o = 0;
  while (o < out.size()) {
    if (p >= src.size()) return false;
    // The control byte is signed. 0..127 means n+1 literal bytes, -1..-127 means the next byte
    // repeated 1-n times, and -128 does nothing.
    const int n = static_cast<std::int8_t>(src[p++]);
    if (n >= 0) {
      const std::size_t len = std::size_t(n) + 1;
      // The whole literal must be present in src even if only part of it fits in out, and p still
      // advances by the full length.
      if (src.size() - p < len) return false;
      const std::size_t take = std::min(len, out.size() - o);
      std::memcpy(&out[o], &src[p], take);
      p += len;
      o += take;
    } else if (n != -128) {
      if (p >= src.size()) return false;
      // Example: n = -3 repeats the byte 4 times, clipped to the space left in out.
      const std::size_t len = std::min(std::size_t(1 - n), out.size() - o);
      std::memset(&out[o], src[p++], len);
      o += len;
    }
  }
  return true;
}

}  // namespace

Expected<DecodedImage> decodeIff(Bytes b, const DecodeLimits& lim) {
  if (b.size() < 12 || std::memcmp(b.data(), "FORM", 4) != 0 ||
      (std::memcmp(&b[8], "ILBM", 4) != 0 && std::memcmp(&b[8], "PBM ", 4) != 0))
    return unexpected(std::string(kNotIff));
  const bool pbm = b[8] == 'P';
  // The FORM size counts from byte 8, so the end is size + 8, clipped to the buffer for truncated
  // files.
  const std::size_t end = std::min<std::uint64_t>(b.size(), std::uint64_t(be32(&b[4])) + 8);
  std::optional<std::size_t> bmhd;
  std::optional<std::pair<std::size_t, std::size_t>> body, cmap;
  std::uint32_t camg = 0;
  // The walk stops at BODY, so any chunk after it is never seen. BMHD, CMAP and CAMG only count
  // when they come before BODY.
  for (std::size_t p = 12; p + 8 <= end;) {
    const std::uint32_t len = be32(&b[p + 4]);
    const std::size_t data = p + 8;
    const std::size_t avail = end - data;
    // n is the clipped length for chunks that may be short. BMHD instead demands its full 20
    // bytes.
    const std::size_t n = std::min<std::uint64_t>(len, avail);
    if (!std::memcmp(&b[p], "BMHD", 4)) {
      if (len < 20 || avail < 20) return unexpected(std::string(kErrTruncated));
      bmhd = data;
    } else if (!std::memcmp(&b[p], "CMAP", 4)) {
      cmap = std::make_pair(data, n);
    } else if (!std::memcmp(&b[p], "CAMG", 4) && n >= 4) {
      camg = be32(&b[data]);
    } else if (!std::memcmp(&b[p], "BODY", 4)) {
      body = std::make_pair(data, n);
      break;
    }
    // Chunks are padded to an even length. A declared length that runs past the FORM end ends the
    // walk.
    if (std::uint64_t(len) + (len & 1) > avail) break;
    p = data + len + (len & 1);
  }
  if (!bmhd) return unexpected(std::string("no BMHD chunk"));
  const std::uint8_t* h = &b[*bmhd];
  const std::uint32_t w = be16(h), ht = be16(h + 2);
  // BMHD fields: width at 0, height at 2, planes, masking and compression at bytes 8 to 10, and
  // the transparent colour at 12.
  const int planes = h[8], masking = h[9], compression = h[10];
  const int transparent = be16(h + 12);
  if (camg & (kCamgHam | kCamgEhb)) return unexpected(std::string("EHB and HAM viewport modes"));
  // PBM stores one byte per pixel, so it needs exactly 8 planes and no mask plane (masking 1).
  if (pbm && (planes != 8 || masking == 1))
    return unexpected(std::string("PBM requires 8-bit indices without a mask plane"));
  if (!(planes >= 1 && planes <= 8) && planes != 24 && planes != 32)
    return unexpected(strprintf("IFF images with %d bit planes are not supported", planes));
  // Only 0 (uncompressed) and 1 (ByteRun1) are accepted.
  if (compression > 1) return unexpected(strprintf("IFF compression %d is not supported", compression));
  if (!body) return unexpected(std::string(kErrTruncated));

  const bool deep = planes > 8;
  std::vector<PaletteEntry> pal;
  if (!deep) {
    // The palette always has 2^planes entries. Entries missing from CMAP become a grey ramp; with
    // 2 planes, indices 0 to 3 give 0, 85, 170 and 255.
    const int count = 1 << planes;
    for (int i = 0; i < count; ++i) {
      if (cmap && std::size_t(i) * 3 + 3 <= cmap->second) {
        const std::uint8_t* c = &b[cmap->first + std::size_t(i) * 3];
        pal.push_back({c[0], c[1], c[2]});
      } else {
        const std::uint8_t g = std::uint8_t(i * 255 / (count - 1 ? count - 1 : 1));
        pal.push_back({g, g, g});
      }
    }
  }
  // Alpha comes from 32 planes, from a mask plane (masking 1), or from a transparent index
  // (masking 2) on paletted images only.
  const bool alpha = planes == 32 || masking == 1 || (masking == 2 && !deep);
  // Any image with alpha, and any true-colour image, is expanded to RGB(A); only opaque paletted
  // images stay Indexed.
  raster::PixelFormat fmt{alpha || deep ? raster::ColorMode::Rgb : raster::ColorMode::Indexed,
                          raster::SampleType::U8, alpha};
  // Each plane row is padded to 16 bits; for example, width 20 gives 4 bytes.
  const std::uint64_t planeRow = (std::uint64_t(w) + 15) / 16 * 2;
  const int storedPlanes = planes + (masking == 1 ? 1 : 0);
  // PBM rows are padded to an even byte count. ILBM rows hold one plane row per stored plane,
  // including the mask plane.
  const std::uint64_t rowBytes = pbm ? (std::uint64_t(w) + 1) / 2 * 2 : planeRow * std::uint64_t(storedPlanes);
  RawImage img;
  // The extra amount is the raw buffer allocated next.
  if (auto s = allocate(img, w, ht, fmt, lim, rowBytes * ht); !s) return unexpected(s.error());
  std::vector<std::uint8_t> raw(std::size_t(rowBytes * ht));
  const Bytes src = b.subspan(body->first, body->second);
  if (compression == 1) {
    if (!unpackByteRun1(src, raw)) return unexpected(std::string(kErrTruncated));
  } else {
    if (src.size() < raw.size()) return unexpected(std::string(kErrTruncated));
    std::memcpy(raw.data(), src.data(), raw.size());
  }
  const int ch = fmt.channels();
  for (std::uint32_t y = 0; y < ht; ++y) {
    const std::uint8_t* r = &raw[std::size_t(rowBytes * y)];
    std::uint8_t* d = img.row(std::int32_t(y));
    for (std::uint32_t x = 0; x < w; ++x, d += ch) {
      // Reads bit x of the given plane's row, most significant bit first.
      auto bit = [&](int plane) { return (r[std::size_t(planeRow) * std::size_t(plane) + x / 8] >> (7 - x % 8)) & 1u; };
      std::uint32_t v = 0;
      if (pbm) {
        v = r[x];
      } else {
        // Plane k supplies bit k. With 24 or 32 planes, planes 0-7 are red, 8-15 green, 16-23 blue
        // and 24-31 alpha.
        for (int pl = 0; pl < planes; ++pl) v |= bit(pl) << pl;
      }
      if (deep) {
        d[0] = std::uint8_t(v), d[1] = std::uint8_t(v >> 8), d[2] = std::uint8_t(v >> 16);
        // With 24 planes, alpha can only come from the mask plane, which is stored as plane index
        // 24.
        if (alpha) d[3] = planes == 32 ? std::uint8_t(v >> 24) : (bit(planes) ? 255 : 0);
        continue;
      }
      // v is below pal.size() because at most `planes` bits are set. For PBM, v is a byte and
      // planes is 8.
      const PaletteEntry& e = pal[v];
      d[0] = e.r, d[1] = e.g, d[2] = e.b;
      if (alpha) {
        // Masking 1 reads the mask plane. Masking 2 hides pixels whose index equals the BMHD
        // transparent colour.
        const bool visible = masking == 1 ? bit(planes) != 0 : int(v) != transparent;
        d[3] = visible ? 255 : 0;
      }
    }
  }
  DecodedImage out;
  // The palette is kept only while the pixels are still indices.
  if (!alpha && !deep) out.palette = std::move(pal);
  if (masking == 2 && deep) out.warnings.push_back("the transparent colour of a true-colour IFF was ignored");
  finish(out, std::move(img));
  return out;
}

}  // namespace tintwerk::codecs::detail

namespace tintwerk::codecs::detail {

// 24-bit ILBM (32 with alpha), ByteRun1 per plane row.
Expected<EncodedImage> encodeIff(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  // ILBM carries neither Exif nor ICC data.
  warnDroppedMetadata(img, o, false, false, res.warnings);
  const bool alpha = !isOpaque(img);
  // The output is always true colour: 24 planes, or 32 when any pixel is not opaque.
  const int planes = alpha ? 32 : 24;
  const std::size_t w = std::size_t(img.width), planeRow = (w + 15) / 16 * 2;
  const auto px = toBytes8(img, alpha ? 4 : 3);
  std::vector<std::uint8_t> body, row(planeRow);
  for (std::int32_t y = 0; y < img.height; ++y) {
    const std::uint8_t* s = &px[std::size_t(y) * w * std::size_t(alpha ? 4 : 3)];
    for (int pl = 0; pl < planes; ++pl) {
      std::fill(row.begin(), row.end(), 0);
      // Plane pl takes bit pl%8 of channel pl/8, the inverse of the decoder's bit(pl) << pl.
      const int c = pl / 8, bit = pl % 8;
      for (std::size_t x = 0; x < w; ++x)
        if ((s[x * std::size_t(alpha ? 4 : 3) + std::size_t(c)] >> bit) & 1) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
      // ByteRun1: runs of 3+ equal bytes repeat, the rest go as literals of up to 128.
      std::size_t i = 0;
      while (i < row.size()) {
        std::size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
          // The code 257-run is -(run-1) as a signed byte. Run 3 gives 254, which is -2, and the
          // decoder repeats that 1-(-2) = 3 times.
          body.push_back(std::uint8_t(257 - run));
          body.push_back(row[i]);
          i += run;
          continue;
        }
        std::size_t lit = 0;
        while (i + lit < row.size() && lit < 128) {
          // A literal ends before three equal bytes so that they can be coded as a run.
          if (i + lit + 2 < row.size() && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2]) break;
          ++lit;
        }
        // The literal header is lit-1, in the range 0 to 127.
        body.push_back(std::uint8_t(lit - 1));
        body.insert(body.end(), row.begin() + std::ptrdiff_t(i), row.begin() + std::ptrdiff_t(i + lit));
        i += lit;
      }
    }
    // Checked after each row, so encoding stops while the body still fits the 32-bit chunk size.
    if (body.size() > 0xFFFFFF00u) return unexpected(std::string("image too large for an IFF file (4 GiB)"));
  }
  std::vector<std::uint8_t>& b = res.bytes;
  auto put32 = [&](std::uint32_t v) { for (int k = 3; k >= 0; --k) b.push_back(std::uint8_t(v >> (8 * k))); };
  auto put16 = [&](std::uint32_t v) { b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v)); };
  // The FORM size is the ILBM type (4), the BMHD header (8) and its 20 bytes, the BODY header (8),
  // then the body and its pad byte.
  const std::uint64_t formSize = 4 + 8 + 20 + 8 + body.size() + (body.size() & 1);
  if (formSize > 0xFFFFFFFFull) return unexpected(std::string("image too large for an IFF file (4 GiB)"));
  b.insert(b.end(), {'F', 'O', 'R', 'M'});
  put32(std::uint32_t(formSize));
  b.insert(b.end(), {'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'});
  put32(20);
  put16(std::uint32_t(img.width));
  put16(std::uint32_t(img.height));
  put32(0);  // x, y
  b.push_back(std::uint8_t(planes));
  b.push_back(0);  // no mask plane
  b.push_back(1);  // ByteRun1
  // Pad byte of the BMHD.
  b.push_back(0);
  // Transparent colour 0, which is unused with masking 0.
  put16(0);
  // Pixel aspect ratio 1:1.
  b.push_back(1), b.push_back(1);
  // Page size equal to the image size.
  put16(std::uint32_t(img.width));
  put16(std::uint32_t(img.height));
  b.insert(b.end(), {'B', 'O', 'D', 'Y'});
  put32(std::uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  // The pad byte for an odd body length, as counted in formSize.
  if (body.size() & 1) b.push_back(0);
  return res;
}

}  // namespace tintwerk::codecs::detail

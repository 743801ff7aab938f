/*
 * Decodes the image data of one PSD or PSB channel from four encodings: raw bytes, PackBits runs
 * behind a table of per-row byte counts, zlib deflate, and deflate followed by a per-row delta
 * filter. decodeChannel allocates a plane and hands it to decodeChannelTo, which fills a
 * caller-owned span of exactly planeBytes(). RLE input goes through rleInto, which checks the
 * whole count table and a plausibility bound before it writes or allocates anything. Deflate input
 * is first held against maxDecodedSize, then inflated by inflateExact, which must produce exactly
 * the plane size. Errors come back as one of a few fixed message constants.
 */
#include "tintwerk/psd/compression.hpp"

#include <zlib.h>

#include <cstring>

#include "byte_reader.hpp"

namespace tintwerk::psd {

// PackBits decoder. A signed header h from 0 to 127 copies the next h+1 bytes literally. A header
// from -1 to -127 repeats the next byte 1-h times, and -128 is skipped. For example FE AA gives
// h=-2, cnt=3 and writes AA AA AA. Decoding stops as soon as dst is full, so any trailing source
// bytes are ignored.
Status unpackBits(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  std::size_t i = 0, o = 0;
  const std::size_t n = src.size(), out = dst.size();
  while (o < out) {
    // The source ran out before the row was filled, so the row is too short.
    if (i >= n) return unexpected(std::string(kRleTooShort));
    const int h = static_cast<std::int8_t>(src[i++]);
    if (h >= 0) {
      std::size_t cnt = std::size_t(h) + 1;
      if (cnt > n - i) return unexpected(std::string(kRleTooShort));
      if (cnt > out - o) cnt = out - o;  // an over-long row is cut at the row's end
      std::memcpy(dst.data() + o, src.data() + i, cnt);
      // The input still advances by the full literal length even when the copy was clipped, so i
      // stays on the next header.
      i += std::size_t(h) + 1;
      o += cnt;
    } else if (h != -128) {
      std::size_t cnt = std::size_t(1 - h);
      if (i >= n) return unexpected(std::string(kRleTooShort));
      if (cnt > out - o) cnt = out - o;
      std::memset(dst.data() + o, src[i++], cnt);
      o += cnt;
    }
  }
  return {};
}

namespace {
// Row byte counts: 2 bytes in PSD, 4 in PSB.
bool rowCount(detail::ByteReader& r, bool psb, std::uint64_t& c) {
  // PSB rows use 32-bit counts and PSD rows use 16-bit counts; both are widened to 64 bits for
  // summing.
  if (psb) {
    std::uint32_t v = 0;
    if (!r.u32(v)) return false;
    c = v;
    return true;
  }
  std::uint16_t v = 0;
  if (!r.u16(v)) return false;
  c = v;
  return true;
}
}  // namespace

// Gives an upper bound on the output that inputBytes can decode to, so a tiny stream cannot make
// the caller allocate a huge plane. For example, 10 bytes of RLE allow at most 10*64+64 = 704
// bytes.
std::uint64_t maxDecodedSize(Compression c, std::uint64_t inputBytes) {
  switch (c) {
    case Compression::Raw: return inputBytes;
    case Compression::Rle: return inputBytes * 64 + 64;     // 2 bytes give at most 128
    default: return inputBytes * 1032 + 1024;               // deflate's best ratio
  }
}

namespace {
// Declared ahead so that decodeRlePlanes, defined before it, can call it.
Status rleInto(std::span<const std::uint8_t> data, const PlaneShape& shape, std::uint32_t planes, bool psb,
               std::size_t* consumed, std::vector<std::uint8_t>* grow, std::span<std::uint8_t> into);
}

// Decodes `planes` consecutive planes that share one count table at the front. Passing `grow` lets
// rleInto size the vector itself. `consumed` reports the bytes used, count table included, so the
// caller can move on to the next block.
Expected<std::vector<std::uint8_t>> decodeRlePlanes(std::span<const std::uint8_t> data,
                                                     const PlaneShape& shape, std::uint32_t planes,
                                                     bool psb, std::size_t* consumed) {
  std::vector<std::uint8_t> out;
  Status s = rleInto(data, shape, planes, psb, consumed, &out, {});
  if (!s) return unexpected(std::string(s.error()));
  return out;
}

namespace {
Status rleInto(std::span<const std::uint8_t> data, const PlaneShape& shape, std::uint32_t planes, bool psb,
               std::size_t* consumed, std::vector<std::uint8_t>* grow, std::span<std::uint8_t> into) {
  // Each plane contributes height rows and each row has one count. For example, height 100 and 3
  // planes in PSD give 300 rows and 600 count bytes.
  const std::uint64_t rows = std::uint64_t(shape.height) * planes;
  const std::uint64_t countBytes = rows * (psb ? 4 : 2);
  if (countBytes > data.size()) return unexpected(std::string(kRleTooShort));
  detail::ByteReader counts(data.subspan(0, static_cast<std::size_t>(countBytes)));
  // Sum the row counts first so a short stream fails before anything is allocated.
  std::uint64_t total = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::uint64_t c = 0;
    if (!rowCount(counts, psb, c)) return unexpected(std::string(kRleTooShort));
    total += c;
  }
  // The summed row data must fit in what follows the count table. Because this runs before the
  // resize, a short stream never allocates.
  if (total > data.size() - countBytes) return unexpected(std::string(kRleTooShort));
  const std::uint64_t rowBytes = shape.rowBytes();
  // Rejects the stream when the compressed total could not reach even half the decoded size. For
  // example, 10 rows of 10000 bytes with total 100 gives 6400+10 < 50000, which is an error.
  if (rowBytes > 0 && rows > 0 && total * 64 + rows < rowBytes * rows / 2)
    return unexpected(std::string(kRleTooShort));  // cannot expand that far
  // With a vector the output is sized here. Otherwise the caller's span must match rows*rowBytes
  // exactly, as checked below.
  if (grow) {
    grow->resize(static_cast<std::size_t>(rowBytes * rows));
    into = *grow;
  }
  if (into.size() != rowBytes * rows) return unexpected(std::string(kChannelSizeMismatch));
  std::uint8_t* out = into.data();
  // Second pass over the counts. The rowCount results are not checked because the first pass
  // already read every count successfully.
  counts.seek(0);
  std::size_t at = static_cast<std::size_t>(countBytes);
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::uint64_t c = 0;
    rowCount(counts, psb, c);
    // Each row decodes into its own rowBytes slice, so one row's runs cannot spill into the next
    // row.
    Status s = unpackBits(data.subspan(at, static_cast<std::size_t>(c)),
                          std::span<std::uint8_t>(out + r * rowBytes, static_cast<std::size_t>(rowBytes)));
    if (!s) return s;
    at += static_cast<std::size_t>(c);
  }
  if (consumed) *consumed = at;
  return {};
}
}  // namespace

// Reverses horizontal delta prediction in place, row by row; depths other than 8, 16 and 32 are
// left untouched. At 8 bits it keeps a running sum modulo 256, so 10,5,3 becomes 10,15,18. At 16
// bits the same sum runs over big-endian words.
void undoPrediction(std::uint8_t* plane, const PlaneShape& shape) {
  const std::size_t w = shape.width, h = shape.height;
  if (shape.depth == 8) {
    for (std::size_t y = 0; y < h; ++y) {
      std::uint8_t* row = plane + y * w;
      for (std::size_t x = 1; x < w; ++x) row[x] = static_cast<std::uint8_t>(row[x] + row[x - 1]);
    }
  } else if (shape.depth == 16) {
    for (std::size_t y = 0; y < h; ++y) {
      std::uint8_t* row = plane + y * w * 2;
      std::uint16_t prev = static_cast<std::uint16_t>((row[0] << 8) | row[1]);
      for (std::size_t x = 1; x < w; ++x) {
        std::uint16_t v = static_cast<std::uint16_t>(((row[2 * x] << 8) | row[2 * x + 1]) + prev);
        row[2 * x] = static_cast<std::uint8_t>(v >> 8);
        row[2 * x + 1] = static_cast<std::uint8_t>(v);
        prev = v;
      }
    }
  } else if (shape.depth == 32) {
    // Byte-wise delta over the row, then the row holds the four byte planes of the floats.
    std::vector<std::uint8_t> tmp(w * 4);
    for (std::size_t y = 0; y < h; ++y) {
      std::uint8_t* row = plane + y * w * 4;
      // Byte-wise prefix sum over all 4w bytes of the row, carried across the byte planes.
      for (std::size_t x = 1; x < w * 4; ++x) row[x] = static_cast<std::uint8_t>(row[x] + row[x - 1]);
      // Interleaves the planes. Byte b of pixel x sits at b*w+x and moves to x*4+b, rebuilding
      // each pixel's four bytes in order.
      for (std::size_t x = 0; x < w; ++x)
        for (std::size_t b = 0; b < 4; ++b) tmp[x * 4 + b] = row[b * w + x];
      std::memcpy(row, tmp.data(), w * 4);
    }
  }
}

namespace {

// Inflates src into out and succeeds only when exactly out.size() bytes come out. Both directions
// are fed in chunks of at most 1 GiB because zlib's counters are uInt.
Status inflateExact(std::span<const std::uint8_t> src, std::span<std::uint8_t> out) {
  const std::uint64_t size = out.size();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return unexpected(std::string(kZipDataDamaged));
  // zlib counts in uInt; feed in chunks so very large PSB planes work too.
  constexpr std::size_t kChunk = std::size_t(1) << 30;
  std::size_t inPos = 0, outPos = 0;
  // Once out is full, up to 16 extra bytes land in this buffer. That lets a stream longer than the
  // plane be detected without writing past out.
  std::uint8_t overflow[16]{};
  bool inOverflow = false, ended = false, damaged = false;
  for (;;) {
    if (zs.avail_in == 0 && inPos < src.size()) {
      std::size_t n = std::min(kChunk, src.size() - inPos);
      zs.next_in = const_cast<Bytef*>(src.data() + inPos);
      zs.avail_in = static_cast<uInt>(n);
      inPos += n;
    }
    if (zs.avail_out == 0) {
      if (inOverflow) break;  // wrote past the declared size
      if (outPos < out.size()) {
        std::size_t n = std::min(kChunk, out.size() - outPos);
        zs.next_out = out.data() + outPos;
        zs.avail_out = static_cast<uInt>(n);
        outPos += n;
      } else {
        // A spare buffer catches streams longer than the plane.
        zs.next_out = overflow;
        zs.avail_out = sizeof overflow;
        inOverflow = true;
      }
    }
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) { ended = true; break; }
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR with all input consumed means the stream is cut short; it is not counted as
    // damage.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inPos >= src.size()) break;  // input ran out
    if (rc != Z_BUF_ERROR) { damaged = true; break; }
  }
  const std::uint64_t produced = zs.total_out;
  inflateEnd(&zs);
  // Exact size is accepted even without a stream end, as long as zlib reported no error.
  if (produced == size && (ended || !damaged)) return {};
  // Too much output, or too little from an undamaged but truncated stream, both count as a size
  // mismatch. Anything else is damaged data.
  if (produced > size || (produced < size && !damaged)) return unexpected(std::string(kChannelSizeMismatch));
  return unexpected(std::string(kZipDataDamaged));
}

}  // namespace

// Fills out, which must be exactly planeBytes() long, in place. Raw input copies only the first
// size bytes and ignores any extra.
Status decodeChannelTo(std::span<const std::uint8_t> data, Compression c, const PlaneShape& shape, bool psb,
                       std::span<std::uint8_t> out) {
  const std::uint64_t size = shape.planeBytes();
  if (out.size() != size) return unexpected(std::string(kChannelSizeMismatch));
  switch (c) {
    case Compression::Raw:
      if (data.size() < size) return unexpected(std::string(kChannelSizeMismatch));
      std::memcpy(out.data(), data.data(), static_cast<std::size_t>(size));
      return {};
    case Compression::Rle:
      return rleInto(data, shape, 1, psb, nullptr, nullptr, out);
    case Compression::Zip:
    case Compression::ZipPredicted: {
      // The bound check runs before inflating, so a stream that cannot expand to the plane size
      // fails early.
      if (size > maxDecodedSize(c, data.size())) return unexpected(std::string(kChannelSizeMismatch));
      Status s = inflateExact(data, out);
      if (!s) return s;
      // The delta filter is undone only after the whole plane has been inflated, because rows
      // depend on their full decoded bytes.
      if (c == Compression::ZipPredicted) undoPrediction(out.data(), shape);
      return {};
    }
  }
  return unexpected(std::string(kUnknownCompression));
}

// Allocating variant. It repeats the size checks of decodeChannelTo before the vector exists, and
// sends RLE to decodeRlePlanes, which allocates after validating the counts.
Expected<std::vector<std::uint8_t>> decodeChannel(std::span<const std::uint8_t> data,
                                                   Compression c, const PlaneShape& shape, bool psb) {
  const std::uint64_t size = shape.planeBytes();
  if (c == Compression::Raw && data.size() < size) return unexpected(std::string(kChannelSizeMismatch));
  if (c != Compression::Raw && c != Compression::Rle && size > maxDecodedSize(c, data.size()))
    return unexpected(std::string(kChannelSizeMismatch));
  if (c == Compression::Rle) return decodeRlePlanes(data, shape, 1, psb);
  // Compression numbers above 3 are rejected here, before the plane is allocated.
  if (static_cast<std::uint16_t>(c) > 3) return unexpected(std::string(kUnknownCompression));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  Status s = decodeChannelTo(data, c, shape, psb, out);
  if (!s) return unexpected(std::string(s.error()));
  return out;
}

}  // namespace tintwerk::psd

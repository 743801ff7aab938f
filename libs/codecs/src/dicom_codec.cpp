// DICOM Part 10 files with native (uncompressed) pixel data: the first frame.
#include <cstring>
#include <string>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs::detail {

namespace {

// Recursion limit for skipping undefined-length sequences and items, so deeply nested data cannot
// grow the call stack without bound.
constexpr int kMaxNesting = 16;

// One element header as filled by Parser::next: tag, VR (empty for implicit VR and item tags),
// value length and the buffer offset where the value starts; a length of 0xFFFFFFFF means
// undefined length.
struct Element {
  std::uint16_t group = 0, element = 0;
  std::string vr;
  std::uint32_t length = 0;
  std::size_t value = 0;  // offset of the value
};

// Cursor over the data set after the preamble: next leaves the position at an element's value and
// skip moves past it, so each next must be followed by skip; decodeDicom sets explicitVr and
// bigEndian once the meta group ends.
class Parser {
 public:
  Parser(Bytes b, std::size_t p) : b_(b), p_(p) {}
  bool explicitVr = true, bigEndian = false;
  std::size_t pos() const { return p_; }
  void seek(std::size_t p) { p_ = p; }

  // Absolute-offset reads with no bounds check; callers check lengths first.
  std::uint16_t u16(std::size_t at, bool big) const { return big ? be16(&b_[at]) : le16(&b_[at]); }
  std::uint32_t u32(std::size_t at, bool big) const { return big ? be32(&b_[at]) : le32(&b_[at]); }

  // Reads the next element header; false at the end of data. Group 0002 is always explicit little-endian.
  Expected<bool> next(Element& e) {
    if (p_ >= b_.size()) return false;
    if (b_.size() - p_ < 8) return unexpected(std::string(kErrTruncated));
    // The group is read little-endian because group 0002 must be recognised before the data set's
    // byte order is applied.
    const bool meta = le16(&b_[p_]) == 0x0002;
    const bool big = bigEndian && !meta;
    e.group = u16(p_, big);
    e.element = u16(p_ + 2, big);
    e.vr.clear();
    // Item and delimitation tags never carry a VR.
    if (e.group == 0xFFFE) {
      e.length = u32(p_ + 4, big);
      e.value = p_ + 8;
      p_ += 8;
      return true;
    }
    // Explicit VR: VRs in kLong have two reserved bytes and a 32-bit length (12-byte header);
    // others a 16-bit length at bytes 6-7, so "US" of length 2 puts the value at p+8.
    if (explicitVr || meta) {
      e.vr.assign(reinterpret_cast<const char*>(&b_[p_ + 4]), 2);
      static const char* kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD", "OL", "UC", "UR", "OV", "SV", "UV"};
      bool isLong = false;
      for (const char* l : kLong) isLong |= e.vr == l;
      if (isLong) {
        if (b_.size() - p_ < 12) return unexpected(std::string(kErrTruncated));
        e.length = u32(p_ + 8, big);
        e.value = p_ + 12;
      } else {
        e.length = u16(p_ + 6, big);
        e.value = p_ + 8;
      }
    } else {
      // Implicit VR: a 32-bit length follows the tag directly.
      e.length = u32(p_ + 4, big);
      e.value = p_ + 8;
    }
    p_ = e.value;
    return true;
  }

  // Skips an element's value; undefined lengths are walked item by item.
  Status skip(const Element& e, int depth = 0) {
    // Defined length: bounds-check against the remaining bytes, then jump over the value.
    if (e.length != 0xFFFFFFFFu) {
      if (b_.size() - p_ < e.length) return unexpected(std::string(kErrTruncated));
      p_ += e.length;
      return {};
    }
    if (depth > kMaxNesting) return unexpected(std::string("DICOM sequences nest too deeply"));
    Element c;
    for (;;) {
      auto more = next(c);
      if (!more) return unexpected(more.error());
      if (!*more) return unexpected(std::string(kErrTruncated));
      // Sequence (E0DD) or item (E00D) delimitation ends this value; any other element, including
      // an item start, is skipped in turn, recursing when its length is undefined.
      if (c.group == 0xFFFE && (c.element == 0xE0DD || c.element == 0xE00D)) return {};
      if (auto s = skip(c, depth + 1); !s) return s;
    }
  }

 private:
  Bytes b_;
  std::size_t p_;
};

// Strips the trailing spaces or NULs DICOM pads strings with, plus leading spaces; the caller must
// have bounds-checked e.length.
std::string text(Bytes b, const Element& e) {
  std::string s(reinterpret_cast<const char*>(&b[e.value]), e.length);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

}  // namespace

// Reads element headers from offset 132 until pixel data, taking the transfer syntax from
// (0002,0010) and image attributes from group 0028, then converts the first frame's samples.
Expected<DecodedImage> decodeDicom(Bytes b, const DecodeLimits& lim) {
  if (b.size() < 132 || std::memcmp(&b[128], "DICM", 4) != 0)
    return unexpected(std::string("not a DICOM file (no DICM magic)"));
  Parser ps(b, 132);
  // -1 marks absent attributes; samples, planar and signedPx default to 1, 0 and 0.
  int rows = -1, cols = -1, bitsAllocated = -1, bitsStored = -1, highBit = -1, samples = 1, planar = 0, signedPx = 0;
  std::uint32_t frames = 1;
  std::string photometric = "MONOCHROME2", syntax;
  std::optional<Element> pixelData;
  Element e;
  for (;;) {
    auto more = ps.next(e);
    if (!more) return unexpected(more.error());
    if (!*more) break;
    if (e.group == 0x7FE0 && e.element == 0x0010) {
      if (e.length == 0xFFFFFFFFu) return unexpected(std::string("encapsulated (compressed) pixel data"));
      pixelData = e;
      break;
    }
    // Keeps text() and us() inside the buffer; undefined lengths are checked by skip instead.
    if (e.length != 0xFFFFFFFFu && b.size() - e.value < e.length) return unexpected(std::string(kErrTruncated));
    const bool big = ps.bigEndian && e.group != 0x0002;
    // A value shorter than 2 bytes yields -1, which the later checks reject for rows, columns and
    // bit counts.
    auto us = [&]() -> int { return e.length >= 2 ? ps.u16(e.value, big) : -1; };
    if (e.group == 0x0002 && e.element == 0x0010) {
      syntax = text(b, e);
    } else if (e.group == 0x0028) {
      switch (e.element) {
        case 0x0002: samples = us(); break;
        case 0x0004: photometric = text(b, e); break;
        case 0x0006: planar = us(); break;
        // NumberOfFrames is a decimal string; unparsable or values below 1 become 1.
        case 0x0008: frames = std::uint32_t(std::max(1, std::atoi(text(b, e).c_str()))); break;
        case 0x0010: rows = us(); break;
        case 0x0011: cols = us(); break;
        case 0x0100: bitsAllocated = us(); break;
        case 0x0101: bitsStored = us(); break;
        case 0x0102: highBit = us(); break;
        case 0x0103: signedPx = us(); break;
        default: break;
      }
    }
    if (auto s = ps.skip(e); !s) return unexpected(s.error());
    // The transfer syntax applies from the first element after the meta group.
    if (e.group == 0x0002 && ps.pos() + 2 <= b.size() && le16(&b[ps.pos()]) != 0x0002) {
      if (syntax == "1.2.840.10008.1.2") ps.explicitVr = false;
      else if (syntax == "1.2.840.10008.1.2.2") ps.bigEndian = true;
      else if (!syntax.empty() && syntax != "1.2.840.10008.1.2.1")
        return unexpected(std::string("encapsulated (compressed) pixel data"));
    }
  }
  if (!pixelData) return unexpected(std::string("no pixel data (7FE0,0010)"));
  if (rows <= 0 || cols <= 0) return unexpected(std::string("DICOM image has no Rows or Columns"));
  if (bitsAllocated != 8 && bitsAllocated != 16)
    return unexpected(strprintf("DICOM BitsAllocated %d is not supported", bitsAllocated));
  // Defaults fill the low bits: 8 allocated gives 8 stored and high bit 7.
  if (bitsStored <= 0) bitsStored = bitsAllocated;
  if (highBit < 0) highBit = bitsStored - 1;
  if (highBit >= bitsAllocated || bitsStored > highBit + 1)
    return unexpected(std::string("HighBit is outside the allocated bits"));
  const bool mono = photometric == "MONOCHROME1" || photometric == "MONOCHROME2";
  if (!(mono && samples == 1) && !(photometric == "RGB" && samples == 3 && bitsAllocated == 8))
    return unexpected("DICOM photometric interpretation " + photometric + " is not supported");
  (void)frames;
  raster::PixelFormat fmt{mono ? raster::ColorMode::Grayscale : raster::ColorMode::Rgb,
                          bitsAllocated == 8 ? raster::SampleType::U8 : raster::SampleType::U16, false};
  RawImage img;
  if (auto s = allocate(img, std::uint64_t(cols), std::uint64_t(rows), fmt, lim); !s) return unexpected(s.error());
  // Bytes of one frame: 512 x 512 16-bit monochrome is 524288.
  const std::uint64_t frameBytes = std::uint64_t(rows) * std::uint64_t(cols) * std::uint64_t(samples) *
                                   std::uint64_t(bitsAllocated / 8);
  const std::size_t at = pixelData->value;
  if (pixelData->length < frameBytes || b.size() - at < frameBytes) return unexpected(std::string(kErrTruncated));
  const std::uint64_t n = std::uint64_t(rows) * std::uint64_t(cols);
  const bool big = ps.bigEndian;
  // Stored bits end at highBit: 16 allocated, 12 stored, high bit 15 gives shift 4 and mask 0xFFF.
  const int shift = highBit + 1 - bitsStored;
  const std::uint32_t mask = (1u << bitsStored) - 1;
  const bool invert = photometric == "MONOCHROME1";
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int32_t y = std::int32_t(i / std::uint64_t(cols));
    const std::uint64_t x = i % std::uint64_t(cols);
    if (!mono) {
      std::uint8_t* d = img.row(y) + x * 3;
      for (int c = 0; c < 3; ++c)
        d[c] = planar ? b[at + std::size_t(std::uint64_t(c) * n + i)] : b[at + std::size_t(i * 3 + std::uint64_t(c))];
      continue;
    }
    std::uint32_t raw = bitsAllocated == 8 ? b[at + std::size_t(i)] : ps.u16(at + std::size_t(i) * 2, big);
    std::uint32_t v = (raw >> shift) & mask;
    // Signed samples: shift the two's-complement range up so the minimum maps to black.
    if (signedPx == 1) v = (v ^ (1u << (bitsStored - 1))) & mask;
    if (invert) v = mask - v;
    // Rounded rescale to the full sample range; for 8 stored bits (mask 255) v stays v.
    if (bitsAllocated == 8) img.row(y)[x] = std::uint8_t((v * 255u + mask / 2) / mask);
    else img.row16(y)[x] = std::uint16_t((std::uint64_t(v) * 65535u + mask / 2) / mask);
  }
  DecodedImage out;
  finish(out, std::move(img));
  return out;
}

}  // namespace tintwerk::codecs::detail

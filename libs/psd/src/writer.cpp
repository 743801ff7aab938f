/*
 * Turns a document into the bytes of a PSD file, or of a PSB file when sizes or lengths need it.
 * writePsd sets size, colour mode and depth on a Writer, whose build() picks the extra channels
 * and walks the layer tree into Records, encoding each layer's channels through encodeSurface and
 * PlaneEncoder. It then encodes the merged image band by band and writes the header, colour mode
 * data, image resources, layer and mask information and merged image into one Out buffer.
 * Resources and tagged blocks kept from a read file go back unchanged unless the document now says
 * otherwise. A length too big for a PSD field throws Stop, and writePsd may then start over as
 * PSB.
 */
#include "tintwerk/psd/writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "vector_path.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/psd/blend_keys.hpp"
#include "tintwerk/psd/compression.hpp"
#include "tintwerk/psd/reader.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::psd {

// PackBits: runs of three or more equal bytes become repeats (runs of two inside a literal stay
// literal, which is never longer), everything else literals of at most 128 bytes.
void packBits(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out) {
  // The buffer is first grown to the worst case, where everything is literal: one header byte per
  // 128 data bytes plus one spare. Writing through the raw pointer therefore never outruns it, and
  // the final resize trims the excess; for n = 300 that is 300 + 3 + 1 = 304 bytes.
  std::size_t i = 0;
  const std::size_t start = out.size();
  out.resize(start + n + (n + 127) / 128 + 1);
  std::uint8_t* o = out.data() + start;
  while (i < n) {
    // A run at i?
    std::size_t run = 1;
    // A run stops at 128 bytes, the most one repeat header can stand for.
    const std::size_t maxRun = std::min<std::size_t>(128, n - i);
    while (run < maxRun && p[i + run] == p[i]) ++run;
    if (run >= 3) {
      *o++ = static_cast<std::uint8_t>(257 - run);
      *o++ = p[i];
      i += run;
      continue;
    }
    // A literal up to the next run of three.
    std::size_t lit = run;
    const std::size_t maxLit = std::min<std::size_t>(128, n - i);
    while (lit < maxLit) {
      // A run of three is looked for only where three bytes remain from i + lit, so the last one
      // or two bytes of the input always join the literal.
      if (lit + 2 < n - i && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]) break;
      ++lit;
    }
    *o++ = static_cast<std::uint8_t>(lit - 1);
    std::memcpy(o, p + i, lit);
    o += lit;
    i += lit;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

color::BlendMode psdFallbackBlendMode(color::BlendMode m) {
  using color::BlendMode;
  switch (m) {
    // Reflect and Glow brighten like a dodge; Negation and Xor are differences; the Paint.NET
    // burn and dodge are the classic ones without their clamping.
    case BlendMode::Reflect:
    case BlendMode::Glow:
    case BlendMode::PaintNetColorDodge: return BlendMode::ColorDodge;
    case BlendMode::Negation:
    case BlendMode::Xor: return BlendMode::Difference;
    case BlendMode::PaintNetColorBurn: return BlendMode::ColorBurn;
    default: return m;
  }
}

namespace writing {
namespace {

using doc::Document;
using doc::Layer;
using doc::LayerList;
using doc::PsdBlock;
using raster::ColorMode;
using raster::PixelFormat;
using raster::Rect;
using raster::SampleType;
using raster::Surface;
using Bytes = std::vector<std::uint8_t>;

// Thrown inside the builder only (a length that does not fit, cancel); caught by writePsd.
struct Stop {
  // Carried back to writePsd, which returns it as the error text when no PSB retry applies.
  std::string message;
  // Set only where a length overflows a PSD field; cancellation and composite errors leave it
  // false, so they are never retried.
  bool needPsb = false;
};

// A growable byte buffer written big-endian: each multi-byte value goes most significant byte
// first, and f64 stores the IEEE bits of the double as a u64.
struct Out {
  Bytes b;
  void u8(std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  void f64(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    u64(u);
  }
  // Copies exactly four bytes from the pointer, so the argument needs at least four characters.
  void key(const char* k) { b.insert(b.end(), k, k + 4); }
  // Pads a short key with spaces and cuts a long one to four characters, so "Clr" is written as
  // "Clr ".
  void key(const std::string& k) {
    for (std::size_t i = 0; i < 4; ++i) b.push_back(i < k.size() ? static_cast<std::uint8_t>(k[i]) : ' ');
  }
  void bytes(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
  void bytes(const std::uint8_t* p, std::size_t n) { b.insert(b.end(), p, p + n); }
  void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
  // Measures from `from`, so only the bytes written since then decide the padding; with from = 0
  // the whole buffer is padded.
  void padTo(std::size_t from, std::size_t multiple) {
    while ((b.size() - from) % multiple) b.push_back(0);
  }
  // A length placeholder (4 or 8 bytes) filled in by close().
  struct Mark {
    std::size_t at;
    bool wide;
  };
  // Pair with close(): write the zero placeholder, append the section, then patch the length in.
  // Nested marks work because each keeps its own offset.
  Mark open(bool wide) {
    Mark m{b.size(), wide};
    wide ? u64(0) : u32(0);
    return m;
  }
  void close(const Mark& m) {
    // The count leaves out the placeholder itself: a narrow mark opened at offset 100 and closed
    // at size 150 gets 46.
    const std::uint64_t n = b.size() - m.at - (m.wide ? 8 : 4);
    // Only narrow fields can overflow; the Stop asks writePsd to rebuild the file as PSB, where
    // the section's field is wide.
    if (!m.wide && n > 0xFFFFFFFFull) throw Stop{kSectionTooLarge, true};
    std::uint8_t* p = b.data() + m.at;
    const int w = m.wide ? 8 : 4;
    for (int i = 0; i < w; ++i) p[i] = static_cast<std::uint8_t>(n >> (8 * (w - 1 - i)));
  }
};

// UTF-8 to code points (malformed bytes become U+FFFD).
std::vector<std::uint32_t> codePoints(const std::string& s) {
  std::vector<std::uint32_t> cps;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte picks the sequence length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four. A continuation byte or any other lead gives 0 and becomes U+FFFD;
    // continuation bytes after a good lead are not checked.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      cps.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The lead byte keeps its payload bits, then six bits come from each following byte: C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    cps.push_back(cp);
    i += len;
  }
  return cps;
}

// Pascal string (Latin-1, '?' for what Latin-1 lacks, at most `maxLen` bytes) padded so that
// the count byte and text fill a multiple of `pad`.
void pascal(Out& o, const std::string& s, std::size_t pad, std::size_t maxLen = 255) {
  std::string latin;
  for (std::uint32_t cp : codePoints(s)) {
    // The limit counts code points, each of which becomes exactly one byte here.
    if (latin.size() >= maxLen) break;
    latin.push_back(cp < 256 ? static_cast<char>(cp) : '?');
  }
  const std::size_t start = o.b.size();
  o.u8(static_cast<std::uint32_t>(latin.size()));
  o.b.insert(o.b.end(), latin.begin(), latin.end());
  // The count byte is part of the padded span: with pad 4, "abc" fills 1 + 3 = 4 bytes and needs
  // no pad, while "ab" gets one zero.
  o.padTo(start, pad);
}

// 4-byte count of UTF-16 units, then the units (big-endian).
void unicode(Out& o, const std::string& s, bool terminator = false) {
  std::vector<std::uint16_t> units;
  for (std::uint32_t cp : codePoints(s)) {
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  // The terminating zero unit is counted in the length written next.
  if (terminator) units.push_back(0);
  o.u32(static_cast<std::uint32_t>(units.size()));
  for (auto u : units) o.u16(u);
}

// Keys whose PSB length field is 8 bytes wide (as the reader expects them).
bool wideBlockKey(const std::string& k) {
  // Any other key gets a 4-byte length even in PSB; block() and the Lr16/Lr32 writer in build()
  // both consult this list.
  static const char* keys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                               "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
  for (const char* w : keys)
    if (k == w) return true;
  return false;
}

// A tagged block: signature, key, length, data padded to even. Blocks we make count the pad in
// their length; blocks kept from a file go back with the length they came with (an odd one is
// how the original writer stored it, the pad outside the count), so they read back unchanged.
void block(Out& o, const std::string& key, const std::uint8_t* data, std::size_t n, bool psb, bool countPad = true) {
  // The link blocks are the only ones that take the "8B64" signature, and only in PSB.
  const bool big = key == "lnk2" || key == "lnkD" || key == "lnk3";
  o.key(big && psb ? "8B64" : "8BIM");
  o.key(key);
  // With countPad, 5 data bytes give a length of 6; a kept block of 5 bytes keeps length 5. The
  // pad byte is written in both cases.
  const std::uint64_t len = countPad ? n + (n & 1) : n;
  if (psb && wideBlockKey(key)) {
    o.u64(len);
  } else {
    if (len > 0xFFFFFFFFull) throw Stop{kSectionTooLarge, true};
    o.u32(static_cast<std::uint32_t>(len));
  }
  o.bytes(data, n);
  if (n & 1) o.u8(0);
}
void block(Out& o, const std::string& key, const Bytes& data, bool psb) { block(o, key, data.data(), data.size(), psb); }
// A block kept from the file it was read from.
void keptBlock(Out& o, const PsdBlock& b, bool psb) { block(o, b.key, b.data.data(), b.data.size(), psb, false); }

// --- channel data --------------------------------------------------------------------------

// One stored sample (native surface bytes) as big-endian file bytes; CMYK colour is stored
// inverted (0 = full ink).
inline void storeSample(SampleType t, const std::uint8_t* src, std::uint8_t* dst, bool invert) {
  // The source is in the surface's native byte order (copied with memcpy); the destination is
  // always big-endian. Inversion maps 0 to full scale: 255, 65535 or 1.0.
  switch (t) {
    case SampleType::U8:
      *dst = invert ? static_cast<std::uint8_t>(255 - *src) : *src;
      break;
    case SampleType::U16: {
      std::uint16_t v;
      std::memcpy(&v, src, 2);
      if (invert) v = static_cast<std::uint16_t>(65535 - v);
      dst[0] = static_cast<std::uint8_t>(v >> 8);
      dst[1] = static_cast<std::uint8_t>(v);
      break;
    }
    case SampleType::F32: {
      float f;
      std::memcpy(&f, src, 4);
      if (invert) f = 1.f - f;
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      dst[0] = static_cast<std::uint8_t>(u >> 24);
      dst[1] = static_cast<std::uint8_t>(u >> 16);
      dst[2] = static_cast<std::uint8_t>(u >> 8);
      dst[3] = static_cast<std::uint8_t>(u);
      break;
    }
  }
}

// Compresses planes row by row. Rows arrive in order; finish() gives each plane's data after
// its compression code (one table of row counts per plane), or raw data when an RLE row is
// longer than a PSD count can say.
class PlaneEncoder {
 public:
  // One encoder covers all planes of an image; rows of different planes may interleave, but each
  // plane's rows must come top to bottom.
  PlaneEncoder(std::size_t planes, std::size_t rowBytes, std::uint32_t rows, bool psb)
      : rowBytes_(rowBytes), rows_(rows), psb_(psb), counts_(planes), rle_(planes), raw_(planes) {
    for (auto& c : counts_) c.reserve(rows);
  }
  void row(std::size_t plane, const std::uint8_t* p) {
    if (!rawOnly_) {
      const std::size_t before = rle_[plane].size();
      packBits(p, rowBytes_, rle_[plane]);
      const std::size_t n = rle_[plane].size() - before;
      // Only PSD can overflow here, since its row counts are 2 bytes; PSB counts are 4 bytes, so a
      // PSB encoder stays RLE.
      if (!psb_ && n > 0xFFFF) {
        // Start again raw: the rows so far come back from the RLE data.
        rawOnly_ = true;
        for (std::size_t k = 0; k < rle_.size(); ++k) {
          raw_[k] = unpackAll(k, k == plane ? counts_[k].size() : counts_[k].size());
          rle_[k].clear();
          rle_[k].shrink_to_fit();
        }
        // The row that overflowed goes in uncompressed; its RLE bytes stay in rle_[plane] only
        // until the clear above.
        raw_[plane].insert(raw_[plane].end(), p, p + rowBytes_);
        return;
      }
      counts_[plane].push_back(static_cast<std::uint32_t>(n));
      return;
    }
    raw_[plane].insert(raw_[plane].end(), p, p + rowBytes_);
  }
  bool raw() const { return rawOnly_; }
  std::uint64_t samplesBytes() const { return std::uint64_t(rowBytes_) * rows_; }
  // Row counts then rows of plane k (RLE), or the plane's bytes (raw).
  void appendPlane(std::size_t k, Bytes& out) const {
    if (rawOnly_) {
      out.insert(out.end(), raw_[k].begin(), raw_[k].end());
      return;
    }
    appendCounts(k, out);
    out.insert(out.end(), rle_[k].begin(), rle_[k].end());
  }
  // Each count is 2 bytes in PSD and 4 in PSB, high byte first.
  void appendCounts(std::size_t k, Bytes& out) const {
    for (std::uint32_t n : counts_[k]) {
      if (psb_) {
        out.push_back(static_cast<std::uint8_t>(n >> 24));
        out.push_back(static_cast<std::uint8_t>(n >> 16));
      }
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(n));
    }
  }
  void appendRows(std::size_t k, Bytes& out) const { out.insert(out.end(), rle_[k].begin(), rle_[k].end()); }
  std::uint64_t planeSize(std::size_t k) const {
    // Used only to reserve space before appendPlane, so it matches exactly what appendPlane
    // writes.
    return rawOnly_ ? raw_[k].size() : rle_[k].size() + counts_[k].size() * (psb_ ? 4 : 2);
  }

 private:
  // Decodes every row written so far for plane k into rows * rowBytes bytes.
  Bytes unpackAll(std::size_t k, std::size_t rows) const {
    Bytes out(rows * rowBytes_);
    if (rows == 0) return out;
    // The encoder's own output: well formed by construction.
    (void)unpackBits(rle_[k], out);
    return out;
  }
  std::size_t rowBytes_;
  std::uint32_t rows_;
  bool psb_;
  bool rawOnly_ = false;
  // One entry per row written, the RLE length of that row.
  std::vector<std::vector<std::uint32_t>> counts_;
  std::vector<Bytes> rle_;
  std::vector<Bytes> raw_;
};

// A channel to write: id is the channel id written to the file (-1 transparency, -2 layer mask, 0
// and up colour), source the sample index within a surface pixel, invert set for CMYK colour.
struct ChannelSpec {
  std::int16_t id = 0;
  int source = 0;  // index of the sample within a pixel of the surface
  bool invert = false;
};

// data starts with the 2-byte compression code, so its size is the channel length written in the
// layer record.
struct ChannelOut {
  std::int16_t id = 0;
  Bytes data;  // compression code and data
};

// Channel data of `s` over `rect` for the listed channels, band by band (tile rows), each
// channel compressed on its own.
std::vector<ChannelOut> encodeSurface(const Surface& s, const Rect& rect, const std::vector<ChannelSpec>& specs,
                                      bool psb) {
  std::vector<ChannelOut> out(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) out[i].id = specs[i].id;
  // An empty rectangle still yields a channel entry per spec, holding only the raw compression
  // code and no samples.
  if (rect.empty()) {
    for (auto& c : out) c.data = {0, 0};
    return out;
  }
  const PixelFormat& fmt = s.format();
  const int bps = fmt.bytesPerSample(), ch = fmt.channels();
  const std::size_t w = static_cast<std::size_t>(rect.width());
  const std::size_t rowBytes = w * std::size_t(bps);
  PlaneEncoder enc(specs.size(), rowBytes, static_cast<std::uint32_t>(rect.height()), psb);
  std::vector<std::uint8_t> band, plane(rowBytes);
  for (std::int32_t y0 = rect.y0; y0 < rect.y1;) {
    // Bands end on tile-row edges: a band that starts inside a tile stops at that tile's last row,
    // so each later band covers whole tile rows.
    const std::int32_t y1 = std::min(rect.y1, (raster::tileOf(y0) + 1) * raster::kTileSize);
    const Rect br{rect.x0, y0, rect.x1, y1};
    band.resize(w * std::size_t(y1 - y0) * std::size_t(ch * bps));
    s.readRegionRaw(br, band.data());
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = band.data() + std::size_t(y - y0) * w * std::size_t(ch * bps);
      for (std::size_t k = 0; k < specs.size(); ++k) {
        const int src = specs[k].source;
        // 8-bit samples that need no inversion are copied directly; other types go through
        // storeSample for byte order and inversion.
        if (fmt.sample == SampleType::U8 && !specs[k].invert) {
          for (std::size_t x = 0; x < w; ++x) plane[x] = row[x * std::size_t(ch) + std::size_t(src)];
        } else {
          for (std::size_t x = 0; x < w; ++x)
            storeSample(fmt.sample, row + (x * std::size_t(ch) + std::size_t(src)) * std::size_t(bps),
                        plane.data() + x * std::size_t(bps), specs[k].invert);
        }
        enc.row(k, plane.data());
      }
    }
    y0 = y1;
  }
  for (std::size_t k = 0; k < specs.size(); ++k) {
    Bytes& d = out[k].data;
    d.reserve(2 + static_cast<std::size_t>(enc.planeSize(k)));
    d.push_back(0);
    // 0 means raw, 1 means RLE; one encoder serves every channel, so all channels of the layer
    // share the choice.
    d.push_back(enc.raw() ? 0 : 1);
    enc.appendPlane(k, d);
  }
  return out;
}

// --- the document's pieces -------------------------------------------------------------------

int headerMode(ColorMode m) {
  // Maps the colour mode to the mode number in the file header; a value outside the switch falls
  // back to 3, the RGB number.
  switch (m) {
    case ColorMode::Bitmap: return 0;
    case ColorMode::Grayscale: return 1;
    case ColorMode::Indexed: return 2;
    case ColorMode::Rgb: return 3;
    case ColorMode::Cmyk: return 4;
    case ColorMode::Multichannel: return 7;
    case ColorMode::Duotone: return 8;
    case ColorMode::Lab: return 9;
  }
  return 3;
}

// Non-finite values count as fully opaque; otherwise 0.5 gives lround(127.5) = 128.
std::uint8_t opacityByte(float v) {
  if (!std::isfinite(v)) return 255;
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
}

// The layer's content rectangle: where its pixels are not fully transparent (bounded by the
// surface's tiles, or by the canvas when the surface's default pixel is not transparent).
// Whether every pixel of `s` outside `inner` is the surface's default pixel.
bool onlyDefaultOutside(const Surface& s, const Rect& inner) {
  // A surface with no tiles has nothing but its default pixel, so the answer is yes at once.
  const Rect t = s.tileBounds();
  if (t.empty()) return true;
  const auto px = static_cast<std::size_t>(s.format().bytesPerPixel());
  std::vector<std::uint8_t> def(s.defaultPixel().begin(), s.defaultPixel().end());
  // A default pixel shorter than one pixel is padded with zeros so the memcmp below always
  // compares bytesPerPixel bytes.
  def.resize(px, 0);
  // inner is clamped into the tile bounds and kept ordered, so a rectangle wholly outside the
  // tiles leaves all tiles in the strips below.
  const std::int32_t iy0 = std::clamp(inner.y0, t.y0, t.y1), iy1 = std::clamp(inner.y1, iy0, t.y1);
  const std::int32_t ix0 = std::clamp(inner.x0, t.x0, t.x1), ix1 = std::clamp(inner.x1, ix0, t.x1);
  // Top and bottom strips span the full tile width; left and right strips cover only the rows
  // beside inner, so no pixel is read twice.
  const Rect strips[] = {{t.x0, t.y0, t.x1, iy0}, {t.x0, iy1, t.x1, t.y1}, {t.x0, iy0, ix0, iy1}, {ix1, iy0, t.x1, iy1}};
  for (const Rect& r : strips) {
    if (r.empty()) continue;
    const std::vector<std::uint8_t> raw = s.readRegionRaw(r);
    for (std::size_t i = 0; i + px <= raw.size(); i += px)
      if (std::memcmp(raw.data() + i, def.data(), px) != 0) return false;
  }
  return true;
}

Rect contentBounds(const Surface& s, const Rect& canvas) {
  Rect r = s.tileBounds();
  // A non-transparent default shows outside the tiles too, so the canvas is joined to the tile
  // bounds.
  if (!s.defaultIsZero()) r = r.empty() ? canvas : Rect{std::min(r.x0, canvas.x0), std::min(r.y0, canvas.y0),
                                                         std::max(r.x1, canvas.x1), std::max(r.y1, canvas.y1)};
  if (r.empty()) return {};
  const PixelFormat& fmt = s.format();
  // Without an alpha channel every pixel counts as content, so no trimming is done.
  if (!fmt.alpha) return r;
  // Trim by alpha, one tile row at a time.
  const int ch = fmt.channels(), bps = fmt.bytesPerSample();
  const std::size_t w = static_cast<std::size_t>(r.width());
  std::int32_t minX = r.x1, maxX = r.x0 - 1, minY = r.y1, maxY = r.y0 - 1;
  std::vector<std::uint8_t> band;
  std::uint8_t zero[4] = {0, 0, 0, 0};
  for (std::int32_t y0 = r.y0; y0 < r.y1;) {
    const std::int32_t y1 = std::min(r.y1, (raster::tileOf(y0) + 1) * raster::kTileSize);
    band.resize(w * std::size_t(y1 - y0) * std::size_t(ch * bps));
    s.readRegionRaw(Rect{r.x0, y0, r.x1, y1}, band.data());
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = band.data() + std::size_t(y - y0) * w * std::size_t(ch * bps);
      for (std::size_t x = 0; x < w; ++x) {
        // Alpha is the last sample of each pixel; a pixel counts as empty only when every byte of
        // its alpha sample is zero.
        const std::uint8_t* a = row + (x * std::size_t(ch) + std::size_t(ch - 1)) * std::size_t(bps);
        if (std::memcmp(a, zero, std::size_t(bps)) == 0) continue;
        const std::int32_t px = r.x0 + static_cast<std::int32_t>(x);
        minX = std::min(minX, px), maxX = std::max(maxX, px);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
    y0 = y1;
  }
  // No pixel with alpha found: the layer is written with an empty rectangle and no samples.
  if (maxX < minX) return {};
  return Rect{minX, minY, maxX + 1, maxY + 1};
}

// 8.24 fixed point of a fraction of the canvas side.
std::int32_t fixed824(double v) {
  // Scaled by 2^24 and clamped to the int32 range: 0.5 becomes 8388608, and a non-finite value
  // becomes 0.
  const double f = std::clamp(v * 16777216.0, -2147483648.0, 2147483647.0);
  return static_cast<std::int32_t>(std::lround(std::isfinite(f) ? f : 0.0));
}

// Path records (26 bytes each): fill rule, initial fill, then each subpath with its knots.
void pathRecords(Out& o, const doc::Path& path, std::uint32_t width, std::uint32_t height) {
  // Writes a record's 2-byte selector and returns the position just after it.
  auto record = [&](std::uint16_t selector) {
    o.u16(selector);
    return o.b.size();
  };
  // The fill rule record is all zeros; readPathRecords skips selector 6.
  std::size_t at = record(6);  // path fill rule record
  o.zeros(24);
  // Writing 0 here means a reader starts from an empty canvas, so readPathRecords leaves
  // initial_all false for this path.
  at = record(8);  // initial fill: from nothing
  o.u16(0);
  o.zeros(22);
  (void)at;
  // A zero canvas side is treated as 1 so the divisions below stay finite.
  const double w = width ? width : 1, h = height ? height : 1;
  for (const auto& sp : path.subpaths) {
    record(sp.closed ? 0 : 3);
    // The knot count is capped at 0xFFFF, and the knot loop below stops at the same cap, so the
    // count always matches the knot records that follow.
    o.u16(static_cast<std::uint32_t>(std::min<std::size_t>(sp.knots.size(), 0xFFFF)));
    // The inverse of the reader's opOf. Join is stored as -1 (0xFFFF), which the reader turns back
    // into Join when an earlier subpath exists; a first subpath reads it back as Combine.
    const std::int16_t op = sp.op == doc::PathOp::Exclude ? 0 : sp.op == doc::PathOp::Subtract ? 2
                          : sp.op == doc::PathOp::Intersect ? 3 : sp.op == doc::PathOp::Join ? -1 : 1;
    o.u16(static_cast<std::uint16_t>(op));
    o.zeros(20);
    std::size_t n = 0;
    for (const auto& k : sp.knots) {
      if (n++ == 0xFFFF) break;
      // Closed subpaths use 1 for a smooth knot and 2 for a corner, open ones 4 and 5, matching
      // the selectors readPathRecords accepts as knots.
      record(sp.closed ? (k.smooth ? 1 : 2) : (k.smooth ? 4 : 5));
      for (const doc::Point* p : {&k.in_ctrl, &k.anchor, &k.out_ctrl}) {
        // Each point is written vertical first, as fractions of the canvas: x = 50 on a
        // 200-pixel-wide canvas is 0.25, stored as 4194304.
        o.u32(static_cast<std::uint32_t>(fixed824(p->y / h)));
        o.u32(static_cast<std::uint32_t>(fixed824(p->x / w)));
      }
    }
  }
}

// --- descriptors (the few this writer produces) ----------------------------------------------

void descKey(Out& o, const std::string& k) {
  // A four-character key is written with a zero length before it; any other key with its real
  // length and its bytes.
  if (k.size() == 4) {
    o.u32(0);
    o.key(k);
  } else {
    o.u32(static_cast<std::uint32_t>(k.size()));
    o.b.insert(o.b.end(), k.begin(), k.end());
  }
}

// A solid colour fill ("SoCo"): version 16, descriptor null { Clr : RGBC { Rd, Grn, Bl } }.
Bytes solidColorBlock(const doc::RgbColor& c) {
  // Layout: version 16, an empty class name (count 1, one zero unit), class id "null", one item
  // "Clr " holding an "RGBC" object with three doubles.
  Out o;
  o.u32(16);
  unicode(o, "", true);
  descKey(o, "null");
  o.u32(1);
  descKey(o, "Clr ");
  o.key("Objc");
  unicode(o, "", true);
  descKey(o, "RGBC");
  o.u32(3);
  const float v[3] = {c.r, c.g, c.b};
  const char* keys[3] = {"Rd  ", "Grn ", "Bl  "};
  for (int i = 0; i < 3; ++i) {
    descKey(o, keys[i]);
    o.key("doub");
    // Channels are clamped to 0..1 and scaled to 0..255 without rounding: 0.5 is stored as 127.5.
    o.f64(std::clamp(static_cast<double>(v[i]), 0.0, 1.0) * 255.0);
  }
  return o.b;
}

// --- the writer ------------------------------------------------------------------------------

struct Writer {
  // One Writer serves both attempts of writePsd, so settings and warnings from a first attempt
  // carry into the PSB retry.
  Writer(const Document& doc, const WriteOptions& o) : d(doc), opt(o) {}
  const Document& d;
  const WriteOptions& opt;
  bool psb = false;
  int depth = 8;          // bits per channel of the file
  SampleType sample = SampleType::U8;
  ColorMode mode = ColorMode::Rgb;
  std::vector<std::string> warnings;
  std::uint32_t width = 0, height = 0;
  // One entry per layer record in the same bottom-first order as the records: the layer's link
  // group, or 0 for a divider.
  std::vector<std::uint16_t> groupIds;  // per record, for resource 1026
  // Set when any layer has a link group, so resource 1026 is written only for documents that use
  // them.
  bool anyLinkGroup = false;
  // Merged image and extra channels.
  bool mergedAlpha = false;
  struct Extra {
    // Each extra channel becomes one plane of the merged image after the colour and alpha planes.
    const doc::Channel* channel = nullptr;  // nullptr: the quick mask (from the selection)
  };
  std::vector<Extra> extras;
  std::size_t recordCount = 0;
  float progressBase = 0;

  // Each distinct warning text is kept once, even when several layers or both attempts raise it.
  void warn(const std::string& w) {
    if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
  }
  void step(float p) {
    // A progress callback returning false throws Stop without needPsb, so writePsd returns the
    // cancellation as an error.
    if (opt.progress && !opt.progress(p)) throw Stop{kWriteCancelled};
  }
  int cc() const { return raster::colorChannels(mode); }
  // Bitmap, Indexed and Multichannel files get no layer records; build() then writes only the
  // merged image.
  bool layersAllowed() const {
    return mode != ColorMode::Bitmap && mode != ColorMode::Indexed && mode != ColorMode::Multichannel;
  }

  // --- image resources ---------------------------------------------------------------------

  static std::uint16_t resourceId(const PsdBlock& r) {
    // The id is the first two bytes of the kept record's data; a record shorter than that gets id
    // 0.
    return r.data.size() >= 2 ? static_cast<std::uint16_t>((r.data[0] << 8) | r.data[1]) : 0;
  }
  // The payload of a kept resource record (id, name, size, data).
  static std::span<const std::uint8_t> resourcePayload(const PsdBlock& r) {
    std::span<const std::uint8_t> s(r.data);
    if (s.size() < 3) return {};
    const std::size_t nameLen = s[2];
    // The name is a Pascal string padded to an even length with its count byte: name length 0 or 1
    // puts the size at offset 4, length 2 at offset 6.
    std::size_t pos = 2 + ((1 + nameLen + 1) / 2 * 2);
    if (pos + 4 > s.size()) return {};
    const std::uint32_t n = (std::uint32_t(s[pos]) << 24) | (std::uint32_t(s[pos + 1]) << 16) |
                            (std::uint32_t(s[pos + 2]) << 8) | s[pos + 3];
    pos += 4;
    // A size running past the record gives an empty payload, which never equals freshly written
    // data.
    if (n > s.size() - pos) return {};
    return s.subspan(pos, n);
  }
  // Returns the first kept record with that id.
  const PsdBlock* kept(std::uint16_t id) const {
    for (const auto& r : d.metadata.psd_resources)
      if (resourceId(r) == id) return &r;
    return nullptr;
  }
  // A fresh record: signature, id, an empty name (count byte 0 plus its pad), 4-byte size, data,
  // and a zero when the data is odd in length.
  static void resource(Out& o, std::uint16_t id, const Bytes& data) {
    o.key("8BIM");
    o.u16(id);
    o.u16(0);  // empty name, padded
    o.u32(static_cast<std::uint32_t>(data.size()));
    o.bytes(data);
    if (data.size() & 1) o.u8(0);
  }
  // The kept data already holds id, name, size, payload and pad as read, so it is written after
  // the signature unchanged.
  static void keptResource(Out& o, const PsdBlock& r) {
    o.key(r.key.size() == 4 ? r.key : std::string("8BIM"));
    o.bytes(r.data);
  }
  // Writes resource `id` from `fresh` unless the kept record says the same (then it goes back
  // byte for byte).
  void fieldResource(Out& o, std::uint16_t id, const Bytes& fresh, bool sameAsKept) {
    if (const PsdBlock* k = kept(id); k && sameAsKept) return keptResource(o, *k);
    resource(o, id, fresh);
  }

  bool keptEquals(std::uint16_t id, const Bytes& fresh) const {
    const PsdBlock* k = kept(id);
    if (!k) return false;
    auto p = resourcePayload(*k);
    return p.size() == fresh.size() && std::equal(p.begin(), p.end(), fresh.begin());
  }

  void resources(Out& o) {
    std::vector<std::uint16_t> written;
    // Marked ids are skipped by the copy loop at the end, so an id marked but not written here (no
    // ICC profile, no EXIF, guides removed) drops the kept record too.
    auto mark = [&](std::uint16_t id) { written.push_back(id); };

    // 1005 resolution: pixels per inch, 16.16.
    {
      Out r;
      // Missing or non-positive resolution falls back to 72; larger values are clamped to 32767 so
      // the 16.16 field holds them. At 72 dpi the field is 4718592.
      const double dpi = std::isfinite(d.resolution_dpi) && d.resolution_dpi > 0 ? std::min(d.resolution_dpi, 32767.0) : 72.0;
      const auto fx = static_cast<std::uint32_t>(std::lround(dpi * 65536.0));
      // Horizontal resolution, its unit (1, per inch) and width unit, then the same for vertical.
      r.u32(fx), r.u16(1), r.u16(1), r.u32(fx), r.u16(1), r.u16(1);
      bool same = false;
      if (const PsdBlock* k = kept(1005)) {
        auto p = resourcePayload(*k);
        if (p.size() >= 6) {
          const std::uint32_t h = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
          const std::uint16_t unit = static_cast<std::uint16_t>((p[4] << 8) | p[5]);
          // Unit 2 is per centimetre; multiplying by 2.54 gives per inch before comparing with the
          // document's value.
          const double was = h / 65536.0 * (unit == 2 ? 2.54 : 1.0);
          same = std::fabs(was - d.resolution_dpi) < 1e-6;
        }
      }
      fieldResource(o, 1005, r.b, same);
      mark(1005);
    }
    // 1039 ICC profile.
    if (d.icc_profile && !d.icc_profile->empty()) {
      fieldResource(o, 1039, *d.icc_profile, keptEquals(1039, *d.icc_profile));
    }
    mark(1039);
    // 1058 EXIF, 1060 XMP.
    if (!d.metadata.exif.empty()) fieldResource(o, 1058, d.metadata.exif, keptEquals(1058, d.metadata.exif));
    mark(1058);
    if (!d.metadata.text.empty()) {
      // Text counts as XMP when it contains "xmpmeta" or starts with "<?xpacket"; other text is
      // not written and only warns.
      const bool xmp = d.metadata.text.find("xmpmeta") != std::string::npos || d.metadata.text.rfind("<?xpacket", 0) == 0;
      if (xmp) {
        const Bytes t(d.metadata.text.begin(), d.metadata.text.end());
        fieldResource(o, 1060, t, keptEquals(1060, t));
      } else {
        warn(kWarnFreeText);
      }
    }
    mark(1060);
    // 1037 / 1049 global light.
    auto angleResource = [&](std::uint16_t id, double v) {
      Out r;
      // The angle is clamped, rounded and stored as a signed 32-bit value; a non-finite angle is
      // stored as 0.
      const double c = std::isfinite(v) ? std::clamp(v, -360000.0, 360000.0) : 0.0;
      r.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(c))));
      bool same = false;
      if (const PsdBlock* k = kept(id)) {
        auto p = resourcePayload(*k);
        same = p.size() >= 4 && std::equal(p.begin(), p.begin() + 4, r.b.begin());
      }
      fieldResource(o, id, r.b, same);
      mark(id);
    };
    angleResource(1037, d.global_light.angle);
    angleResource(1049, d.global_light.altitude);
    // 1032 guides (positions in 1/32 pixel).
    if (!d.guides.horizontal.empty() || !d.guides.vertical.empty() || kept(1032)) {
      std::vector<std::pair<std::int32_t, std::uint8_t>> list;
      auto pos = [](double v) {
        // Guide positions are stored in 1/32 pixel: 10.5 becomes 336.
        return static_cast<std::int32_t>(std::lround(std::isfinite(v) ? std::clamp(v * 32.0, -2.0e9, 2.0e9) : 0.0));
      };
      for (double v : d.guides.vertical) list.push_back({pos(v), 0});
      for (double v : d.guides.horizontal) list.push_back({pos(v), 1});
      bool same = false;
      if (const PsdBlock* k = kept(1032)) {
        auto p = resourcePayload(*k);
        if (p.size() >= 16) {
          // In the kept payload the guide count sits at offset 12 and each guide takes 5 bytes
          // from offset 16: position, then a direction byte (0 vertical).
          const std::uint32_t count = (std::uint32_t(p[12]) << 24) | (std::uint32_t(p[13]) << 16) | (std::uint32_t(p[14]) << 8) | p[15];
          std::vector<double> hz, vt;
          for (std::uint32_t i = 0; i < count && 16 + std::size_t(i) * 5 + 5 <= p.size(); ++i) {
            const std::uint8_t* e = p.data() + 16 + std::size_t(i) * 5;
            const auto loc = static_cast<std::int32_t>((std::uint32_t(e[0]) << 24) | (std::uint32_t(e[1]) << 16) | (std::uint32_t(e[2]) << 8) | e[3]);
            (e[4] == 0 ? vt : hz).push_back(loc / 32.0);
          }
          // The comparison is in order, so guides listed in a different order than the file's
          // count as changed.
          same = hz == d.guides.horizontal && vt == d.guides.vertical;
        }
      }
      Out r;
      r.u32(1), r.u32(576), r.u32(576), r.u32(static_cast<std::uint32_t>(list.size()));
      for (auto& [loc, dir] : list) r.u32(static_cast<std::uint32_t>(loc)), r.u8(dir);
      // With no guides left and a kept record that differs, nothing is written; since 1032 is
      // marked, the kept record is dropped as well.
      if (same || !list.empty()) fieldResource(o, 1032, r.b, same);
    }
    mark(1032);
    // 1025 work path.
    if (d.work_path && !d.work_path->subpaths.empty()) {
      Out r;
      pathRecords(r, *d.work_path, width, height);
      resource(o, 1025, r.b);
      mark(1025);
    }
    // 1026 layer group linkage.
    if (anyLinkGroup) {
      Out r;
      for (auto g : groupIds) r.u16(g);
      fieldResource(o, 1026, r.b, keptEquals(1026, r.b));
    }
    mark(1026);
    // Extra channel names and display information.
    if (!extras.empty()) {
      Out names, uni, disp;
      // The display record starts with version 1, then one 13-byte entry per extra channel.
      disp.u32(1);
      for (const auto& e : extras) {
        const std::string name = e.channel ? e.channel->name : std::string("Quick Mask");
        pascal(names, name, 1);
        unicode(uni, name, true);
        const doc::RgbColor col = e.channel ? e.channel->color : doc::RgbColor{1.f, 0.f, 0.f};
        disp.u16(0);
        // Each entry holds a colour space word of 0, three 16-bit colour components, and a zero
        // word.
        for (float v : {col.r, col.g, col.b}) disp.u16(static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.f, 1.f) * 65535.f)));
        disp.u16(0);
        const float op = e.channel ? e.channel->opacity : 0.5f;
        disp.u16(static_cast<std::uint32_t>(std::lround(std::clamp(std::isfinite(op) ? op : 0.5f, 0.f, 1.f) * 100.f)));
        // Opacity is stored as a percentage; the kind byte is 2 for a spot channel, 0 when the
        // channel indicates selected areas, 1 otherwise.
        disp.u8(e.channel && e.channel->spot ? 2
                : e.channel && e.channel->indicates == doc::ChannelIndicates::SelectedAreas ? 0 : 1);
      }
      fieldResource(o, 1006, names.b, keptEquals(1006, names.b));
      fieldResource(o, 1045, uni.b, keptEquals(1045, uni.b));
      fieldResource(o, 1077, disp.b, keptEquals(1077, disp.b));
    }
    // 1053 is never written here, so marking it drops any kept copy.
    mark(1006), mark(1045), mark(1077), mark(1053);
    // Quick mask: the channel's index and whether it was empty.
    for (std::size_t i = 0; i < extras.size(); ++i)
      if (!extras[i].channel) {
        Out r;
        // The quick mask's index among all file channels: with three colour channels, merged alpha
        // and the quick mask as first extra, it is 4.
        r.u16(static_cast<std::uint32_t>(cc() + (mergedAlpha ? 1 : 0) + i));
        r.u8(0);
        resource(o, 1022, r.b);
        mark(1022);
      }
    // Indexed colour count and transparent index.
    if (mode == ColorMode::Indexed && d.color_table) {
      Out n;
      // The palette count is capped at 256, the size of the colour table written in build().
      n.u16(static_cast<std::uint32_t>(std::min<std::size_t>(d.color_table->colors.size(), 256)));
      fieldResource(o, 1046, n.b, keptEquals(1046, n.b));
      if (d.color_table->transparent) {
        Out t;
        t.u16(*d.color_table->transparent);
        fieldResource(o, 1047, t.b, keptEquals(1047, t.b));
      }
    }
    mark(1046), mark(1047);
    // Everything else back as it came.
    for (const auto& r : d.metadata.psd_resources) {
      const std::uint16_t id = resourceId(r);
      if (std::find(written.begin(), written.end(), id) != written.end()) continue;
      keptResource(o, r);
    }
  }

  // --- layers ------------------------------------------------------------------------------

  struct Record {
    const Layer* layer = nullptr;
    // Divider closes a group in the record list, GroupOpen carries the group's own settings; both
    // come from the group layer.
    enum Kind { Plain, GroupOpen, Divider } kind = Plain;
    Rect rect;
    std::vector<ChannelOut> channels;
    // Set only when the layer has a pixel mask; maskData writes it as the mask's rectangle.
    std::optional<Rect> maskRect;
    std::uint8_t maskDefault = 0;
  };

  const char* blendKeyOf(const Layer& l) {
    const PsdBlock* original = nullptr;
    for (const auto& b : l.psd_blocks)
      if (b.key == kOriginalBlendKey && b.data.size() == 4) original = &b;
    // A kept original key wins when the layer is Normal or its mode has no key, so a mode read
    // from a file goes back as it was stored.
    if (original && (l.blend == color::BlendMode::Normal || !psdKeyForBlendMode(l.blend))) {
      // The returned pointer refers to this per-thread buffer, valid until the next call on the
      // same thread; callers write it at once.
      static thread_local char k[5];
      std::memcpy(k, original->data.data(), 4);
      k[4] = 0;
      return k;
    }
    if (const char* k = psdKeyForBlendMode(l.blend)) return k;
    // Modes with no key fall back to a neighbour mode and raise a warning naming both.
    const color::BlendMode fb = psdFallbackBlendMode(l.blend);
    warn("the " + std::string(color::blendModeDisplayName(l.blend)) + " blend mode has no PSD equivalent; written as " +
         std::string(color::blendModeDisplayName(fb)));
    return psdKeyForBlendMode(fb);
  }

  // The pixel surface written for a layer (its own, a cache, or one rendered by the caller).
  std::optional<Surface> rendered;
  // Pixels are looked for in order: raster surface, fill cache, layerSurface, then a render from
  // the caller for text, shape and smart layers. A render stays in `rendered` until layerRecord
  // resets it.
  const Surface* pixelsOf(const Layer& l) {
    if (const auto* r = l.raster()) return &r->surface;
    if (l.fill_cache) return &*l.fill_cache;
    if (const Surface* s = doc::layerSurface(l)) return s;
    if (l.kind() == doc::ContentKind::Text || l.kind() == doc::ContentKind::Shape ||
        l.kind() == doc::ContentKind::Smart) {
      if (opt.layer_pixels) {
        rendered = opt.layer_pixels(l);
        if (rendered) return &*rendered;
      }
    }
    return nullptr;
  }

  Record layerRecord(const Layer& l) {
    Record rec;
    rec.layer = &l;
    const Rect canvas = d.canvas();
    const Surface* s = pixelsOf(l);
    std::vector<ChannelSpec> specs;
    // Pixels are written only when their mode and sample type match the file's; otherwise the
    // layer keeps its record with empty channels.
    if (s && s->format().mode == mode && s->format().sample == sample) {
      rec.rect = contentBounds(*s, canvas);
      const bool invert = mode == ColorMode::Cmyk;
      // Transparency comes first in the channel list and is read from sample cc(), the sample
      // after the colour ones.
      if (s->format().alpha) specs.push_back({-1, cc(), false});
      for (int c = 0; c < cc(); ++c) specs.push_back({static_cast<std::int16_t>(c), c, invert});
      rec.channels = encodeSurface(*s, rec.rect, specs, psb);
    } else {
      if (s) warn("the pixels of layer " + l.name + " are not in the document's format and were not written");
      // Empty channels -1 through cc() - 1, each only the raw compression code, so the record
      // stays well formed.
      for (std::int16_t id = -1; id < cc(); ++id) rec.channels.push_back({id, Bytes{0, 0}});
    }
    rendered.reset();
    if (l.mask) {
      const Surface& m = l.mask->surface;
      const std::uint8_t def = m.defaultPixel().empty() ? 0 : m.defaultPixel()[0];
      // The mask rectangle is the mask's tile bounds, limited to 65536 pixels around the canvas.
      Rect mr = m.tileBounds().intersect(Rect{canvas.x0 - 65536, canvas.y0 - 65536, canvas.x1 + 65536, canvas.y1 + 65536});
      // A gradient aligned with its layer takes its extent from the mask's rectangle when read:
      // keep that rectangle while the mask holds nothing outside it.
      if (const auto* f = std::get_if<doc::FillContent>(&l.content);
          f && f->kind == doc::FillKind::Gradient && def == 0 && f->gradient.value("alignWithLayer", true)) {
        const auto box = f->gradient.find("box");
        if (box != f->gradient.end() && box->is_array() && box->size() == 4 && (*box)[0].is_number_integer()) {
          const Rect b{(*box)[0].get<std::int32_t>(), (*box)[1].get<std::int32_t>(), (*box)[2].get<std::int32_t>(),
                       (*box)[3].get<std::int32_t>()};
          if (!b.empty() && onlyDefaultOutside(m, b)) mr = b;
        }
      }
      // The mask of a 16- or 32-bit document is stored at the document's depth.
      if (sample == SampleType::U8) {
        rec.channels.push_back(encodeSurface(m, mr, {{-2, 0, false}}, psb)[0]);
      } else {
        // The 8-bit mask is read as floats and written into a grayscale surface of the document's
        // sample type, so encodeSurface stores it at the file's depth.
        Surface deep(PixelFormat{ColorMode::Grayscale, sample, false});
        if (!mr.empty()) {
          std::vector<float> v = m.readRegion(mr);
          (void)deep.writeRegion(mr, v);
        }
        rec.channels.push_back(encodeSurface(deep, mr, {{-2, 0, false}}, psb)[0]);
      }
      rec.maskRect = mr;
      rec.maskDefault = def;
    }
    return rec;
  }

  // Writes the mask data's length then its body: rectangle top, left, bottom, right, default
  // colour, flags, optional parameters; a layer with neither mask gets only a zero length.
  void maskData(Out& o, const Record& rec) {
    const Layer& l = *rec.layer;
    const bool vm = l.vector_mask.has_value();
    if (!rec.maskRect && !vm) {
      o.u32(0);
      return;
    }
    Out m;
    const Rect r = rec.maskRect.value_or(Rect{});
    m.u32(static_cast<std::uint32_t>(r.y0)), m.u32(static_cast<std::uint32_t>(r.x0));
    m.u32(static_cast<std::uint32_t>(r.y1)), m.u32(static_cast<std::uint32_t>(r.x1));
    m.u8(rec.maskRect ? rec.maskDefault : 0);
    std::uint8_t flags = 0;
    std::uint8_t params = 0;
    Out pv;
    if (rec.maskRect) {
      // Bit 0 marks an unlinked mask, bit 1 a disabled one.
      if (!l.mask->linked) flags |= 1;
      if (!l.mask->enabled) flags |= 2;
      // Parameter bits: 1 mask density, 2 mask feather, 4 vector density, 8 vector feather. Values
      // follow in that order, densities as one byte and feathers as doubles, and bit 0x10 of flags
      // announces them.
      if (l.mask->density < 1.f) params |= 1, pv.u8(opacityByte(l.mask->density));
      if (l.mask->feather > 0.f && std::isfinite(l.mask->feather)) params |= 2, pv.f64(l.mask->feather);
    } else {
      flags |= 8;  // no pixel mask of its own: what a reader sees here comes from the vector mask
    }
    if (vm) {
      if (l.vector_mask->density < 1.f) params |= 4, pv.u8(opacityByte(l.vector_mask->density));
      if (l.vector_mask->feather > 0.f && std::isfinite(l.vector_mask->feather)) params |= 8, pv.f64(l.vector_mask->feather);
    }
    if (params) flags |= 0x10;
    m.u8(flags);
    if (params) {
      m.u8(params);
      m.bytes(pv.b);
    }
    // The body is padded to a multiple of 4 and at least 20 bytes: rectangle, default and flags
    // make 18, padded to 20; adding a feather makes 27, padded to 28.
    m.padTo(0, 4);
    if (m.b.size() < 20) m.zeros(20 - m.b.size());
    o.u32(static_cast<std::uint32_t>(m.b.size()));
    o.bytes(m.b);
  }

  void blendRanges(Out& o, const Layer& l) {
    Out r;
    // At least cc() + 1 entries, one for the composite and one per colour channel; with cc() = 3
    // that is four entries of 8 bytes, 32 bytes. Missing entries use BlendIfEntry defaults.
    const std::size_t n = std::max<std::size_t>(static_cast<std::size_t>(cc()) + 1, l.blend_if.ranges.size());
    for (std::size_t i = 0; i < n; ++i) {
      const doc::BlendIfEntry e = i < l.blend_if.ranges.size() ? l.blend_if.ranges[i] : doc::BlendIfEntry{};
      for (const doc::BlendRange* br : {&e.this_layer, &e.underlying})
        r.u8(br->black_low), r.u8(br->black_high), r.u8(br->white_low), r.u8(br->white_high);
    }
    o.u32(static_cast<std::uint32_t>(r.b.size()));
    o.bytes(r.b);
  }

  bool keepBlock(const Layer& l, const PsdBlock& b) {
    // The original blend key block is never written; its key goes back through blendKeyOf instead.
    if (b.key == kOriginalBlendKey) return false;
    // A vector mask that no longer matches the kept block is written from the layer.
    if ((b.key == "vmsk" || b.key == "vsms") && l.kind() != doc::ContentKind::Shape) {
      if (!l.vector_mask) return false;
      // The kept block is parsed with the current canvas size; a layer whose mask was removed, or
      // that no longer parses to the same path and flags, drops it and recordBlocks writes a fresh
      // vmsk.
      auto was = readVectorMask(b.data, width, height);
      return was && was->path == l.vector_mask->path && was->enabled == l.vector_mask->enabled &&
             was->linked == l.vector_mask->linked;
    }
    return true;
  }

  void recordBlocks(Out& o, const Record& rec) {
    const Layer& l = *rec.layer;
    {
      Out u;
      // The divider's name is fixed; the group's real name goes in its GroupOpen record.
      unicode(u, rec.kind == Record::Divider ? std::string("</Layer group>") : l.name);
      block(o, "luni", u.b, psb);
    }
    if (rec.kind == Record::Divider) {
      Out s;
      // Section type 3 marks the bounding divider; a divider carries no other blocks.
      s.u32(3);
      block(o, "lsct", s.b, psb);
      return;
    }
    if (l.psd_id) {
      Out v;
      v.u32(*l.psd_id);
      block(o, "lyid", v.b, psb);
    }
    if (l.locks.any()) {
      Out v;
      // Lock bits: 1 transparency, 2 pixels, 4 position, 8 artboard, and the top bit for lock all.
      std::uint32_t f = (l.locks.transparency ? 1u : 0u) | (l.locks.pixels ? 2u : 0u) | (l.locks.position ? 4u : 0u) |
                        (l.locks.artboard ? 8u : 0u) | (l.locks.all ? 0x80000000u : 0u);
      v.u32(f);
      block(o, "lspf", v.b, psb);
    }
    if (l.label != doc::LabelColor::None) {
      Out v;
      v.u16(static_cast<std::uint32_t>(l.label));
      v.zeros(6);
      block(o, "lclr", v.b, psb);
    }
    if (l.fill_opacity != 1.f) {
      Out v;
      // Fill opacity as one byte plus three zero bytes of padding.
      v.u8(opacityByte(l.fill_opacity));
      v.zeros(3);
      block(o, "iOpa", v.b, psb);
    }
    if (l.excluded_channels) {
      Out v;
      // Lists the index of each excluded channel bit, 4 bytes each: a mask of 0b101 writes 0 then
      // 2.
      for (std::uint32_t c = 0; c < 32; ++c)
        if (l.excluded_channels & (1u << c)) v.u32(c);
      block(o, "brst", v.b, psb);
    }
    if (!l.advanced.isDefault()) {
      auto flag = [&](const char* k, std::uint8_t v) {
        Out f;
        f.u8(v);
        f.zeros(3);
        block(o, k, f.b, psb);
      };
      flag("clbl", l.advanced.blendClipped);
      flag("infx", l.advanced.blendInterior);
      // Knockout None is 0, Shallow 1, and any other value 2.
      flag("knko", l.advanced.knockout == doc::Knockout::None ? 0 : l.advanced.knockout == doc::Knockout::Shallow ? 1 : 2);
      flag("tsly", l.advanced.transparencyShapes);
      flag("lmgm", l.advanced.layerMaskHidesEffects);
      flag("vmgm", l.advanced.vectorMaskHidesEffects);
    }
    if (rec.kind == Record::GroupOpen) {
      Out s;
      const auto* g = l.group();
      // 1 for an expanded group, 2 for a closed one, then the group's blend key, which a reader
      // uses for the group itself.
      s.u32(g && g->expanded ? 1 : 2);
      s.key("8BIM");
      s.key(blendKeyOf(l));
      block(o, "lsct", s.b, psb);
    }
    // Scans the kept blocks first so a kept fill or vector mask suppresses the fresh one written
    // below.
    bool keptVector = false, keptFill = false;
    for (const auto& b : l.psd_blocks) {
      if (!keepBlock(l, b)) continue;
      if (b.key == "vmsk" || b.key == "vsms") keptVector = true;
      if (b.key == "SoCo" || b.key == "GdFl" || b.key == "PtFl" || b.key == "vscg") keptFill = true;
    }
    if (const auto* f = std::get_if<doc::FillContent>(&l.content); f && !keptFill) {
      if (f->kind == doc::FillKind::Color) block(o, "SoCo", solidColorBlock(f->color), psb);
      else warn("gradient and pattern fills made in this editor are written as their pixels: " + l.name);
    }
    // A shape's solid fill maps onto a field, not a kept block.
    if (const auto* sh = std::get_if<doc::ShapeContent>(&l.content); sh && !keptFill) {
      auto f = sh->fill.is_object() ? doc::fillFromJson(sh->fill) : std::nullopt;
      if (f && f->kind == doc::FillKind::Color) block(o, "SoCo", solidColorBlock(f->color), psb);
    }
    if (l.vector_mask && !keptVector && l.kind() != doc::ContentKind::Shape) {
      Out v;
      v.u32(3);
      // Flag bits as readVectorMask reads them back: 1 inverted, 2 unlinked, 4 disabled; version 3
      // precedes them.
      v.u32((l.vector_mask->path.inverted ? 1u : 0u) | (l.vector_mask->linked ? 0u : 2u) | (l.vector_mask->enabled ? 0u : 4u));
      pathRecords(v, l.vector_mask->path, width, height);
      block(o, "vmsk", v.b, psb);
    }
    if (!l.effects.empty() && l.effects.psd_raw.empty()) {
      bool keptFx = false;
      for (const auto& b : l.psd_blocks)
        keptFx |= b.key == "lfx2" || b.key == "lfxs" || b.key == "lmfx" || b.key == "lrFX";
      if (!keptFx) warn("layer effects made in this editor aren't written to PSD yet: " + l.name);
    }
    // Kept blocks come last, after every block written from the layer's fields.
    for (const auto& b : l.psd_blocks)
      if (keepBlock(l, b)) keptBlock(o, b, psb);
  }

  void record(Out& o, const Record& rec) {
    const Layer& l = *rec.layer;
    // The content rectangle is written top, left, bottom, right.
    o.u32(static_cast<std::uint32_t>(rec.rect.y0)), o.u32(static_cast<std::uint32_t>(rec.rect.x0));
    o.u32(static_cast<std::uint32_t>(rec.rect.y1)), o.u32(static_cast<std::uint32_t>(rec.rect.x1));
    o.u16(static_cast<std::uint32_t>(rec.channels.size()));
    for (const auto& c : rec.channels) {
      o.u16(static_cast<std::uint16_t>(c.id));
      // Each channel length counts its 2-byte compression code; lengths are 8 bytes in PSB and
      // must fit 4 bytes in PSD.
      if (psb) o.u64(c.data.size());
      else if (c.data.size() > 0xFFFFFFFFull) throw Stop{kSectionTooLarge, true};
      else o.u32(static_cast<std::uint32_t>(c.data.size()));
    }
    o.key("8BIM");
    if (rec.kind == Record::Divider) o.key("norm");
    else o.key(blendKeyOf(l));
    // A divider is always fully opaque, unclipped and written with the "norm" key.
    o.u8(rec.kind == Record::Divider ? 255 : opacityByte(l.opacity));
    o.u8(rec.kind != Record::Divider && l.clipped ? 1 : 0);
    std::uint8_t flags = 0;
    if (rec.kind != Record::Divider && l.locks.transparency) flags |= 1;
    if (rec.kind == Record::Divider ? false : !l.visible) flags |= 2;
    // Bit 8 is always set; bit 0x10 is added for group and divider records and for adjustment
    // layers.
    if (rec.kind != Record::Plain || l.kind() == doc::ContentKind::Adjustment) flags |= 8 | 0x10;
    else flags |= 8;
    o.u8(flags);
    o.u8(0);
    // The extra data (mask, blend ranges, name, blocks) is wrapped in a 4-byte length patched by
    // close().
    Out::Mark extra = o.open(false);
    if (rec.kind == Record::Divider) o.u32(0);
    else maskData(o, rec);
    if (rec.kind == Record::Divider) {
      o.u32(0);
    } else {
      blendRanges(o, l);
    }
    // The Pascal name is padded so count byte and text fill a multiple of 4.
    pascal(o, rec.kind == Record::Divider ? std::string("</Layer group>") : l.name, 4);
    recordBlocks(o, rec);
    o.close(extra);
  }

  // Records bottom first: a group is its divider, its children, then the group itself.
  void collect(const LayerList& list, std::vector<Record>& out, std::size_t& done, std::size_t total) {
    // Each group yields two records around its children, which matches countLayers' 2 per group.
    for (const auto& l : list) {
      if (const auto* g = l.group()) {
        Record div;
        div.layer = &l;
        div.kind = Record::Divider;
        // A divider gets empty channels -1 through cc() - 1.
        for (std::int16_t id = -1; id < cc(); ++id) div.channels.push_back({id, Bytes{0, 0}});
        out.push_back(std::move(div));
        groupIds.push_back(0);
        collect(g->children, out, done, total);
        Record open = layerRecord(l);
        open.kind = Record::GroupOpen;
        out.push_back(std::move(open));
        groupIds.push_back(static_cast<std::uint16_t>(l.link_group.value_or(0)));
      } else {
        out.push_back(layerRecord(l));
        groupIds.push_back(static_cast<std::uint16_t>(l.link_group.value_or(0)));
      }
      if (l.link_group) anyLinkGroup = true;
      ++done;
      // Layer records take the 0.05 to 0.65 stretch of the progress; total is at least 1 to avoid
      // dividing by zero.
      step(0.05f + 0.6f * float(done) / float(std::max<std::size_t>(total, 1)));
    }
  }

  static std::size_t countLayers(const LayerList& list) {
    std::size_t n = 0;
    for (const auto& l : list) n += l.group() ? 2 + countLayers(l.group()->children) : 1;
    return n;
  }

  // The layer info body: count, records, channel data, padded to a multiple of 4. Written in
  // place; each channel's data is freed once it is in the file, so the channel data is held
  // once, not once per copy.
  void layerInfo(Out& o, std::vector<Record>& recs) {
    const std::size_t start = o.b.size();
    const auto n = static_cast<std::int32_t>(recs.size());
    // A negative count tells readers that the first alpha channel holds the merged image's
    // transparency: three records with merged alpha give -3, stored as 0xFFFD.
    o.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(mergedAlpha ? -n : n)));
    for (const auto& r : recs) record(o, r);
    // Channel data follows all records, in record order and, within each, in the order the record
    // lists its channels.
    for (auto& r : recs)
      for (auto& c : r.channels) {
        o.bytes(c.data);
        Bytes().swap(c.data);
      }
    o.padTo(start, 4);
  }

  // --- merged image --------------------------------------------------------------------------

  Bytes merged() {
    // Colour planes, optional alpha, then extra channels; Indexed has one colour plane of palette
    // indices.
    const std::size_t planes = static_cast<std::size_t>(cc()) + (mergedAlpha ? 1 : 0) + extras.size();
    const bool bitmap = mode == ColorMode::Bitmap, indexed = mode == ColorMode::Indexed;
    const std::size_t colorPlanes = indexed ? 1 : static_cast<std::size_t>(cc());
    const std::size_t nPlanes = planes - static_cast<std::size_t>(cc()) + colorPlanes;
    const std::size_t bps = static_cast<std::size_t>(depth == 1 ? 1 : depth / 8);
    // Bitmap packs eight pixels per byte, high bit first: a width of 10 needs 2 bytes per row.
    const std::size_t rowBytes = bitmap ? (width + 7) / 8 : std::size_t(width) * bps;
    PlaneEncoder enc(nPlanes, rowBytes, height, psb);
    // The composite callback fills each pixel with the colour channels plus one alpha float;
    // without a callback the band stays all zero.
    const std::size_t srcCh = static_cast<std::size_t>(cc()) + 1;
    std::vector<float> band;
    std::vector<std::uint8_t> row(rowBytes), chanRow(width);
    std::vector<std::vector<std::uint8_t>> extraRows(extras.size());
    const std::uint32_t bandRows = 64;
    // Extra planes are read per band from their surfaces.
    std::vector<std::uint8_t> extraBand;
    for (std::uint32_t y0 = 0; y0 < height; y0 += bandRows) {
      const std::uint32_t y1 = std::min(height, y0 + bandRows);
      band.assign(std::size_t(width) * (y1 - y0) * srcCh, 0.f);
      if (opt.composite) {
        // A composite error stops the write with its own message and no PSB retry.
        if (auto st = opt.composite(y0, y1, band.data()); !st.ok()) throw Stop{st.error()};
      }
      for (std::uint32_t y = y0; y < y1; ++y) {
        const float* px = band.data() + std::size_t(y - y0) * width * srcCh;
        if (bitmap) {
          std::fill(row.begin(), row.end(), 0);
          for (std::uint32_t x = 0; x < width; ++x) {
            const float a = std::clamp(px[x * srcCh + 1], 0.f, 1.f);
            // The value is laid over white by its alpha, and a bit is set below 0.5: value 0.2 at
            // alpha 1 sets the bit, anything at alpha 0 gives 1.0 and leaves it clear.
            const float v = px[x * srcCh] * a + (1.f - a);  // white under transparency
            if (v < 0.5f) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          }
          enc.row(0, row.data());
        } else if (indexed) {
          for (std::uint32_t x = 0; x < width; ++x) row[x] = paletteIndex(px + x * srcCh);
          enc.row(0, row.data());
        } else {
          for (std::size_t c = 0; c < srcCh; ++c) {
            // The alpha float is written as a plane only with merged alpha.
            if (c == srcCh - 1 && !mergedAlpha) break;
            // CMYK colour planes are inverted, alpha is not.
            const bool invert = mode == ColorMode::Cmyk && c + 1 < srcCh;
            for (std::uint32_t x = 0; x < width; ++x) {
              float v = px[x * srcCh + c];
              if (invert) v = 1.f - v;
              putFloat(v, row.data() + std::size_t(x) * bps);
            }
            enc.row(c, row.data());
          }
        }
      }
      // Extra channels (8-bit surfaces) at the file's depth.
      for (std::size_t e = 0; e < extras.size(); ++e) {
        // The quick mask entry (null channel) reads from the document's selection, which build()
        // only adds when a selection exists.
        const Surface& s = extras[e].channel ? extras[e].channel->surface : *d.selection;
        extraBand.resize(std::size_t(width) * (y1 - y0));
        s.readRegionRaw(Rect{0, static_cast<std::int32_t>(y0), static_cast<std::int32_t>(width), static_cast<std::int32_t>(y1)},
                        extraBand.data());
        // Extra planes sit after the colour and alpha planes.
        const std::size_t k = nPlanes - extras.size() + e;
        for (std::uint32_t y = y0; y < y1; ++y) {
          const std::uint8_t* src = extraBand.data() + std::size_t(y - y0) * width;
          for (std::uint32_t x = 0; x < width; ++x) putFloat(src[x] / 255.f, row.data() + std::size_t(x) * bps);
          enc.row(k, row.data());
        }
      }
      step(0.7f + 0.25f * float(y1) / float(height));
    }
    Bytes out;
    // Unlike layer channels, the merged image has one compression code for all planes, then every
    // plane's row counts, then every plane's rows.
    out.push_back(0);
    out.push_back(enc.raw() ? 0 : 1);
    if (!enc.raw())
      for (std::size_t k = 0; k < nPlanes; ++k) enc.appendCounts(k, out);
    for (std::size_t k = 0; k < nPlanes; ++k) enc.raw() ? enc.appendPlane(k, out) : enc.appendRows(k, out);
    return out;
  }

  void putFloat(float v, std::uint8_t* dst) const {
    // Depth 32 writes the float's bits big-endian, with non-finite values as 0.
    if (depth == 8) {
      *dst = raster::quantizeU8(v);
    } else if (depth == 16) {
      const std::uint16_t u = raster::quantizeU16(v);
      dst[0] = static_cast<std::uint8_t>(u >> 8), dst[1] = static_cast<std::uint8_t>(u);
    } else {
      std::uint32_t u;
      const float f = std::isfinite(v) ? v : 0.f;
      std::memcpy(&u, &f, 4);
      dst[0] = static_cast<std::uint8_t>(u >> 24), dst[1] = static_cast<std::uint8_t>(u >> 16);
      dst[2] = static_cast<std::uint8_t>(u >> 8), dst[3] = static_cast<std::uint8_t>(u);
    }
  }

  std::uint8_t paletteIndex(const float* px) const {
    if (!d.color_table || d.color_table->colors.empty()) return 0;
    const auto& t = *d.color_table;
    // A pixel below half alpha (its fourth float) maps to the transparent index.
    if (t.transparent && px[3] < 0.5f) return *t.transparent;
    int best = 0;
    float bestD = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < t.colors.size() && i < 256; ++i) {
      if (t.transparent && i == *t.transparent) continue;
      const float dr = t.colors[i].r - px[0], dg = t.colors[i].g - px[1], db = t.colors[i].b - px[2];
      const float dd = dr * dr + dg * dg + db * db;
      // The strictly smaller test keeps the lowest index on ties; an empty palette or no palette
      // maps everything to 0.
      if (dd < bestD) bestD = dd, best = static_cast<int>(i);
    }
    return static_cast<std::uint8_t>(best);
  }

  // --- the whole file ------------------------------------------------------------------------

  Bytes build() {
    Out o;
    step(0.f);
    // Which extra channels fit: 56 in all, the quick mask goes first.
    extras.clear();
    for (const auto& c : d.channels) extras.push_back({&c});
    const bool quick = d.quick_mask && d.selection.has_value() && layersAllowed();
    // The quick mask is pushed last, so it is the first extra dropped below.
    if (quick) extras.push_back({nullptr});
    // Bitmap and Indexed files carry no extra channels.
    if (mode == ColorMode::Bitmap || mode == ColorMode::Indexed) extras.clear();
    mergedAlpha = false;
    // The composite's transparency is kept when there is no Background layer.
    if (layersAllowed() && !d.background && !d.layers.empty()) mergedAlpha = true;
    const std::size_t fixedCh = static_cast<std::size_t>(cc()) + (mergedAlpha ? 1 : 0);
    // With three colour channels and merged alpha, fixedCh is 4; 53 channels plus the quick mask
    // make 58, so the quick mask goes, then 57 is still too many and the list is cut to 52.
    if (fixedCh + extras.size() > 56) {
      if (quick) {
        extras.pop_back();
        warn(kWarnQuickMaskDropped);
      }
      if (fixedCh + extras.size() > 56) {
        extras.resize(56 - fixedCh);
        warn(kWarnChannelLimit);
      }
    }

    // Layer records (built first: resource 1026 needs the record order).
    std::vector<Record> recs;
    groupIds.clear();
    anyLinkGroup = false;
    if (layersAllowed()) {
      const std::size_t total = countLayers(d.layers);
      // countLayers counts records, two per group, so this limit is on records, not on layers.
      if (total > 32767) throw Stop{kTooManyLayers};
      std::size_t done = 0;
      collect(d.layers, recs, done, total);
    } else if (mode == ColorMode::Multichannel && !d.layers.empty() &&
               !(d.layers.size() == 1 && d.layers.front().raster())) {
      warn(kWarnMultichannelLayers);
    }

    // The merged image is encoded before the file is assembled so that the file's size is
    // known and its buffer is allocated once (growing it would hold two copies at a time).
    Bytes mergedData = merged();
    {
      // The estimate adds 1 MiB and 1 KiB per record for headers and fresh blocks, and 16 bytes
      // per kept block or resource; it is only a reservation, the buffer still grows if it is
      // short.
      std::uint64_t size = mergedData.size() + (std::uint64_t(1) << 20) + recs.size() * std::uint64_t(1024);
      for (const auto& r : recs) {
        for (const auto& c : r.channels) size += c.data.size();
        if (r.kind != Record::Divider)
          for (const auto& b : r.layer->psd_blocks) size += b.data.size() + 16;
      }
      for (const auto& b : d.metadata.psd_resources) size += b.data.size() + 16;
      for (const auto& b : d.metadata.psd_global_blocks) size += b.data.size() + 16;
      if (d.icc_profile) size += d.icc_profile->size();
      size += d.metadata.exif.size() + d.metadata.text.size();
      if (size < std::uint64_t(std::numeric_limits<std::size_t>::max())) o.b.reserve(static_cast<std::size_t>(size));
    }
    // Header.
    o.key("8BPS");
    // Version 1 is PSD, 2 PSB; six reserved zero bytes follow.
    o.u16(psb ? 2 : 1);
    o.zeros(6);
    // The channel count matches the merged image's planes: one palette plane for Indexed,
    // otherwise cc(), plus alpha and extras.
    o.u16(static_cast<std::uint32_t>((mode == ColorMode::Indexed ? 1 : cc()) + (mergedAlpha ? 1 : 0) + extras.size()));
    o.u32(height);
    o.u32(width);
    o.u16(static_cast<std::uint32_t>(depth));
    o.u16(static_cast<std::uint32_t>(headerMode(mode)));
    // Colour mode data.
    if (mode == ColorMode::Indexed) {
      // 768 bytes: 256 reds, 256 greens, 256 blues; unused entries stay zero.
      o.u32(768);
      Bytes table(768, 0);
      if (d.color_table)
        for (std::size_t i = 0; i < d.color_table->colors.size() && i < 256; ++i) {
          table[i] = raster::quantizeU8(d.color_table->colors[i].r);
          table[256 + i] = raster::quantizeU8(d.color_table->colors[i].g);
          table[512 + i] = raster::quantizeU8(d.color_table->colors[i].b);
        }
      o.bytes(table);
    } else if (mode == ColorMode::Duotone && d.duotone && !d.duotone->psd_raw.empty()) {
      o.u32(static_cast<std::uint32_t>(d.duotone->psd_raw.size()));
      o.bytes(d.duotone->psd_raw);
    } else {
      o.u32(0);
    }
    // Image resources.
    {
      // The resources section length is 4 bytes in PSD and PSB alike.
      Out::Mark m = o.open(false);
      resources(o);
      o.close(m);
    }
    // Layer and mask information.
    {
      // The layer and mask section and the layer info inside it take 8-byte lengths in PSB.
      Out::Mark lm = o.open(psb);
      const bool deep = depth > 8;
      {
        // Deep documents keep the layer info empty; their layers are in Lr16/Lr32.
        Out::Mark li = o.open(psb);
        // For deep files the layer info stays empty and the records go into the Lr16/Lr32 block
        // below.
        if (!deep && !recs.empty()) layerInfo(o, recs);
        o.close(li);
      }
      o.u32(0);  // global layer mask info
      if (deep && !recs.empty()) {
        // The layer info is a multiple of 4 long: no pad byte to count.
        const char* key = depth == 16 ? "Lr16" : "Lr32";
        o.key("8BIM");
        o.key(key);
        // wideBlockKey lists Lr16 and Lr32, so this length is 8 bytes in PSB.
        Out::Mark bm = o.open(psb && wideBlockKey(key));
        layerInfo(o, recs);
        o.close(bm);
      }
      // The channel data has already been written and freed by layerInfo; the records go too.
      recs.clear();
      for (const auto& b : d.metadata.psd_global_blocks) {
        // Kept layer blocks are skipped since the layers were written afresh above.
        if (b.key == "Lr16" || b.key == "Lr32" || b.key == "Layr") continue;
        keptBlock(o, b, psb);
      }
      o.close(lm);
    }
    // Merged image.
    o.bytes(mergedData);
    Bytes().swap(mergedData);
    // The caller's size limit for PSD files also triggers the PSB retry.
    if (!psb && o.b.size() > opt.psd_limit) throw Stop{kSectionTooLarge, true};
    step(1.f);
    return std::move(o.b);
  }
};

}  // namespace
}  // namespace writing

Expected<WriteResult> writePsd(const doc::Document& d, const WriteOptions& options) {
  using writing::Stop;
  using writing::Writer;
  // A zero side cannot be written, and sides over 300000 are refused before any work.
  if (d.size.width == 0 || d.size.height == 0) return unexpected(std::string(kEmptyDocument));
  if (d.size.width > 300000 || d.size.height > 300000) return unexpected(std::string(kTooLargeForPsb));
  Writer w(d, options);
  w.width = d.size.width;
  w.height = d.size.height;
  w.mode = d.mode;
  w.sample = d.depth;
  // Bitmap files are 1 bit deep; otherwise the depth follows the sample type, with 8 for anything
  // not U16 or F32.
  w.depth = d.mode == raster::ColorMode::Bitmap ? 1 : d.depth == raster::SampleType::U16 ? 16 : d.depth == raster::SampleType::F32 ? 32 : 8;
  if (d.mode == raster::ColorMode::Multichannel && w.depth == 32) {
    w.depth = 16;
    w.warn(kWarnMultichannel32);
  }
  // Bitmap and Indexed layer pixels are looked for as 8-bit surfaces.
  if (d.mode == raster::ColorMode::Bitmap || d.mode == raster::ColorMode::Indexed) w.sample = raster::SampleType::U8;
  w.psb = options.psb;
  // Sides over 30000 force PSB even when the options ask for PSD.
  if (!w.psb && (d.size.width > 30000 || d.size.height > 30000)) {
    w.psb = true;
    w.warn(kWarnWidePsb);
  }
  // At most two builds: a second only after a needPsb Stop switches a PSD build to PSB.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      WriteResult r;
      r.bytes = w.build();
      r.psb = w.psb;
      r.warnings = w.warnings;
      return r;
    } catch (const Stop& s) {
      if (s.needPsb && !w.psb && options.allow_psb_switch) {
        // Lengths that need PSB: start again as PSB rather than write a broken PSD.
        w.psb = true;
        w.warn(kWarnLargePsb);
        continue;
      }
      return unexpected(s.message);
    } catch (const std::bad_alloc&) {
      return unexpected(std::string("not enough memory to build the PSD file"));
    }
  }
  return unexpected(std::string(kSectionTooLarge));
}

}  // namespace tintwerk::psd

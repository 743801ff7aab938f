/*
 * Serializes big-endian integers, UTF-16 and Pascal strings, and PackBits and zlib payloads into
 * byte vectors, then assembles them into whole documents. build walks a File in the reader's
 * order: header, mode data, resources, the layer and mask section produced through layerInfo and
 * block, then the merged image encoded by encodeChannel. Descriptor helpers return raw item bytes
 * that descriptor concatenates, so tests can splice hand-written items in. The psb flag widens
 * lengths from 4 to 8 bytes and RLE row counts from 2 to 4.
 */
#pragma once
// A tiny PSD/PSB writer for tests: builds files from planes, records and blocks so each test
// states exactly which bytes the reader sees.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace psdtest {

using Bytes = std::vector<std::uint8_t>;

inline void be16(Bytes& b, std::uint32_t v) { b.push_back(std::uint8_t(v >> 8)); b.push_back(std::uint8_t(v)); }
inline void be32(Bytes& b, std::uint32_t v) { be16(b, v >> 16); be16(b, v & 0xFFFF); }
inline void be64(Bytes& b, std::uint64_t v) { be32(b, std::uint32_t(v >> 32)); be32(b, std::uint32_t(v)); }
// Lengths take 8 bytes in PSB and 4 otherwise; the 4-byte form truncates larger values.
inline void beLen(Bytes& b, std::uint64_t v, bool wide) { wide ? be64(b, v) : be32(b, std::uint32_t(v)); }
// Copies the IEEE bit pattern and writes it most significant byte first.
inline void beF64(Bytes& b, double d) { std::uint64_t u; std::memcpy(&u, &d, 8); be64(b, u); }
inline void str(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
inline void unicode(Bytes& b, const std::u16string& s) {
  // Writes a 32-bit count of UTF-16 units, then each unit big-endian, with no terminator.
  be32(b, std::uint32_t(s.size()));
  for (char16_t c : s) be16(b, c);
}

// PackBits, written the simple way: repeat runs of 3+ bytes, literals otherwise.
inline Bytes packBits(const std::uint8_t* p, std::size_t n) {
  Bytes o;
  std::size_t i = 0;
  while (i < n) {
    // A run is capped at 128 bytes, the most one header can express.
    std::size_t run = 1;
    while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
    if (run >= 3) {
      // 257 - run stores the run as a negative signed byte: 3 becomes 254 (-2) and 128 becomes 129
      // (-127), so 0x80 is never emitted.
      o.push_back(std::uint8_t(257 - run));
      o.push_back(p[i]);
      i += run;
      continue;
    }
    std::size_t lit = 0;
    while (i + lit < n && lit < 128) {
      // A literal stops just before three equal bytes so that they can start a run; equal pairs
      // stay inside the literal.
      if (i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]) break;
      ++lit;
    }
    // The header is the literal length minus one, which ranges from 0 to 127.
    o.push_back(std::uint8_t(lit - 1));
    o.insert(o.end(), p + i, p + i + lit);
    i += lit;
  }
  return o;
}

inline Bytes zlibCompress(const Bytes& in) {
  // compressBound gives a worst-case buffer; compress2 at level 6 lowers n to the bytes it wrote,
  // and resize keeps only those.
  uLongf n = compressBound(uLong(in.size()));
  Bytes o(n);
  compress2(o.data(), &n, in.data(), uLong(in.size()), 6);
  o.resize(n);
  return o;
}

// Forward prediction (the inverse of what the reader undoes).
inline Bytes predict(Bytes plane, std::uint32_t w, std::uint32_t h, int depth) {
  // The plane is taken by value, so the caller's copy stays intact. Each row is differenced on its
  // own, so its first byte is left unchanged.
  for (std::uint32_t y = 0; y < h; ++y) {
    if (depth == 8) {
      std::uint8_t* r = plane.data() + std::size_t(y) * w;
      // Going right to left means every subtraction still sees the original left neighbour; going
      // left to right would subtract values already turned into deltas.
      for (std::uint32_t x = w; x-- > 1;) r[x] = std::uint8_t(r[x] - r[x - 1]);
    } else if (depth == 16) {
      std::uint8_t* r = plane.data() + std::size_t(y) * w * 2;
      for (std::uint32_t x = w; x-- > 1;) {
        // Samples are big-endian, and each difference wraps modulo 65536.
        std::uint16_t a = std::uint16_t((r[2 * x] << 8) | r[2 * x + 1]), b = std::uint16_t((r[2 * x - 2] << 8) | r[2 * x - 1]);
        std::uint16_t d = std::uint16_t(a - b);
        r[2 * x] = std::uint8_t(d >> 8), r[2 * x + 1] = std::uint8_t(d);
      }
    } else {
      std::uint8_t* r = plane.data() + std::size_t(y) * w * 4;
      Bytes t(std::size_t(w) * 4);
      // 32-bit rows are first regrouped by byte position: with w=2, s0b0 s0b1 s0b2 s0b3 s1b0...
      // becomes s0b0 s1b0 s0b1 s1b1 s0b2 s1b2 s0b3 s1b3.
      for (std::uint32_t x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k) t[k * w + x] = r[x * 4 + k];
      // The deltas then run across the whole regrouped row of 4*w bytes, again right to left, and
      // the result overwrites the row.
      for (std::size_t x = std::size_t(w) * 4; x-- > 1;) t[x] = std::uint8_t(t[x] - t[x - 1]);
      std::memcpy(r, t.data(), t.size());
    }
  }
  return plane;
}

// One channel's bytes after the 2-byte compression code (RLE: counts then rows).
inline Bytes encodeChannel(const Bytes& plane, std::uint32_t w, std::uint32_t h, int depth, int code, bool psb) {
  Bytes o;
  be16(o, std::uint32_t(code));
  // 1-bit rows are packed and rounded up, so w=10 gives 2 bytes; other depths give w*depth/8.
  const std::size_t row = depth == 1 ? (w + 7) / 8 : std::size_t(w) * std::size_t(depth / 8);
  if (code == 0) {
    append(o, plane);
  } else if (code == 1) {
    std::vector<Bytes> rows;
    // Each row is PackBits-compressed on its own so that its byte count can be listed separately.
    for (std::uint32_t y = 0; y < h; ++y) rows.push_back(packBits(plane.data() + y * row, row));
    // All counts come first, 4 bytes each in PSB and 2 otherwise, followed by the rows in the same
    // order.
    for (auto& r : rows) psb ? be32(o, std::uint32_t(r.size())) : be16(o, std::uint32_t(r.size()));
    for (auto& r : rows) append(o, r);
  } else if (code == 2) {
    append(o, zlibCompress(plane));
  } else {
    // Any code other than 0, 1 or 2 is written as zip with prediction.
    append(o, zlibCompress(predict(plane, w, h, depth)));
  }
  return o;
}

// One channel of a layer record; layerInfo encodes plane with code unless encoded holds bytes,
// which are then written exactly as given.
struct Channel {
  std::int16_t id = 0;
  Bytes plane;   // stored samples of the channel's rectangle
  int code = 0;  // compression
  Bytes encoded; // when set, used as is (code included)
  std::uint32_t w = 0, h = 0;  // plane size when it differs from the layer's (masks)
};

// One layer record; layerInfo writes its fields in order and appends each entry of blocks as a
// tagged block after the name.
struct Record {
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<Channel> channels;
  std::string blend = "norm";
  std::uint8_t opacity = 255, clipping = 0, flags = 0;
  Bytes mask;    // mask data body (without its length)
  Bytes ranges;  // blending ranges body
  std::string name = "Layer";
  std::vector<std::pair<std::string, Bytes>> blocks;
};

// Everything build writes; the defaults give a 4x4, three-channel, 8-bit document whose merged
// data is stored uncompressed.
struct File {
  bool psb = false;
  std::uint16_t channels = 3;
  std::uint32_t width = 4, height = 4;
  std::uint16_t depth = 8, mode = 3;
  Bytes modeData;
  std::vector<std::pair<std::uint16_t, Bytes>> resources;
  std::vector<std::pair<std::uint16_t, std::string>> resourceNames;  // by id; empty otherwise
  std::vector<Record> layers;
  // When set, the layer count is written negated.
  bool negativeCount = false;
  bool layersInLr = false;  // 16/32-bit style: layers in a global "Lr16"/"Lr32" block
  std::vector<std::pair<std::string, Bytes>> globalBlocks;
  bool hasMerged = true;
  int mergedCode = 0;
  std::vector<Bytes> merged;  // one plane per channel
};

inline Bytes block(const std::string& key, const Bytes& data, bool wideLen = false) {
  Bytes o;
  str(o, "8BIM");
  str(o, key);
  // The stored length is rounded up to even, and odd data gets a zero pad byte: 5 bytes are
  // written with length 6.
  beLen(o, data.size() + (data.size() % 2), wideLen);
  append(o, data);
  if (data.size() % 2) o.push_back(0);
  return o;
}

inline Bytes layerInfo(const File& f) {
  Bytes body;
  // The count is cut to a signed 16-bit value before any negation.
  std::int16_t count = std::int16_t(f.layers.size());
  be16(body, std::uint16_t(f.negativeCount ? -count : count));
  std::vector<std::vector<Bytes>> data;
  for (const auto& r : f.layers) {
    be32(body, std::uint32_t(r.top)); be32(body, std::uint32_t(r.left));
    be32(body, std::uint32_t(r.bottom)); be32(body, std::uint32_t(r.right));
    be16(body, std::uint32_t(r.channels.size()));
    std::vector<Bytes> enc;
    for (const auto& c : r.channels) {
      // A zero w or h on the channel falls back to the layer's rectangle, so masks can give their
      // own size.
      std::uint32_t w = c.w ? c.w : std::uint32_t(r.right - r.left), h = c.h ? c.h : std::uint32_t(r.bottom - r.top);
      // A negative code with an empty encoded writes a zero-length channel.
      Bytes e = (!c.encoded.empty() || c.code < 0) ? c.encoded : encodeChannel(c.plane, w, h, f.depth, c.code, f.psb);
      be16(body, std::uint16_t(c.id));
      beLen(body, e.size(), f.psb);
      enc.push_back(std::move(e));
    }
    // Channel data is held back and written after every record, in layer and channel order.
    data.push_back(std::move(enc));
    str(body, "8BIM");
    str(body, r.blend);
    // Opacity, clipping and flags are followed by one zero filler byte.
    body.push_back(r.opacity); body.push_back(r.clipping); body.push_back(r.flags); body.push_back(0);
    Bytes extra;
    // The extra-data length written below covers the mask, the ranges, the name and the blocks.
    be32(extra, std::uint32_t(r.mask.size())); append(extra, r.mask);
    be32(extra, std::uint32_t(r.ranges.size())); append(extra, r.ranges);
    Bytes name;
    // The Pascal name, length byte included, is padded to a multiple of 4: "Layer" takes 1+5 bytes
    // and is padded to 8.
    name.push_back(std::uint8_t(r.name.size()));
    str(name, r.name);
    while (name.size() % 4) name.push_back(0);
    append(extra, name);
    // Layer blocks always use 4-byte lengths, even in PSB files.
    for (const auto& [k, d] : r.blocks) append(extra, block(k, d));
    be32(body, std::uint32_t(extra.size()));
    append(body, extra);
  }
  for (auto& enc : data)
    for (auto& e : enc) append(body, e);
  // The whole layer info is padded to an even length.
  if (body.size() % 2) body.push_back(0);
  return body;
}

inline Bytes build(const File& f) {
  Bytes o;
  str(o, "8BPS");
  be16(o, f.psb ? 2 : 1);
  // Six zero reserved bytes follow the version, which is 2 for PSB and 1 otherwise.
  o.insert(o.end(), 6, 0);
  be16(o, f.channels); be32(o, f.height); be32(o, f.width); be16(o, f.depth); be16(o, f.mode);
  be32(o, std::uint32_t(f.modeData.size())); append(o, f.modeData);
  Bytes res;
  for (const auto& [id, d] : f.resources) {
    std::string name;
    // If an id appears more than once in resourceNames, the last matching name wins.
    for (const auto& [nid, n] : f.resourceNames)
      if (nid == id) name = n;
    str(res, "8BIM"); be16(res, id);
    res.push_back(static_cast<std::uint8_t>(name.size())); str(res, name);
    if (name.size() % 2 == 0) res.push_back(0);  // the Pascal name padded to an even length
    be32(res, std::uint32_t(d.size())); append(res, d);
    // Resource data is also padded to even length, but the length written above stays the unpadded
    // size, unlike in block.
    if (d.size() % 2) res.push_back(0);
  }
  be32(o, std::uint32_t(res.size())); append(o, res);
  Bytes lm;
  // With no layers and no global blocks, the section is empty and only its zero length is written.
  if (!f.layers.empty() || !f.globalBlocks.empty()) {
    // In layersInLr mode the layer info length is zero, and the records go into an Lr32 block at
    // depth 32 or an Lr16 block otherwise; that block's length takes 8 bytes in PSB.
    Bytes info = f.layersInLr ? Bytes{} : layerInfo(f);
    beLen(lm, info.size(), f.psb); append(lm, info);
    be32(lm, 0);  // global mask info
    if (f.layersInLr) append(lm, block(f.depth == 32 ? "Lr32" : "Lr16", layerInfo(f), f.psb));
    for (const auto& [k, d] : f.globalBlocks) append(lm, block(k, d));
  }
  beLen(o, lm.size(), f.psb); append(o, lm);
  if (f.hasMerged) {
    be16(o, std::uint32_t(f.mergedCode));
    if (f.mergedCode == 1) {
      std::vector<Bytes> enc;
      for (const auto& p : f.merged) {
        Bytes e = encodeChannel(p, f.width, f.height, f.depth, 1, f.psb);
        enc.push_back(e);
      }
      // All row counts first, then all rows.
      const std::size_t cw = f.psb ? 4 : 2;
      // The offsets skip each channel's 2-byte code; the next cw*height bytes are its row counts.
      for (auto& e : enc) o.insert(o.end(), e.begin() + 2, e.begin() + 2 + std::ptrdiff_t(cw * f.height));
      for (auto& e : enc) o.insert(o.end(), e.begin() + 2 + std::ptrdiff_t(cw * f.height), e.end());
    } else {
      Bytes all;
      for (const auto& p : f.merged) append(all, p);
      if (f.mergedCode == 0) append(o, all);
      else {
        // The channels are concatenated and compressed as one plane that is height*channels rows
        // tall. The 2-byte code that encodeChannel puts in front is dropped, since mergedCode was
        // already written.
        Bytes e = encodeChannel(all, f.width, f.height * std::uint32_t(f.merged.size()), f.depth, f.mergedCode, f.psb);
        o.insert(o.end(), e.begin() + 2, e.end());
      }
    }
  }
  return o;
}

// --- descriptors ---------------------------------------------------------------------------

inline void descId(Bytes& b, const std::string& id) {
  // Four-character ids are written after a zero length; an id of any other length is preceded by
  // its length.
  if (id.size() == 4) { be32(b, 0); str(b, id); }
  else { be32(b, std::uint32_t(id.size())); str(b, id); }
}

// Descriptor body: name, class id, items (each item already key + type + value).
inline Bytes descriptor(const std::string& cls, const std::vector<Bytes>& items) {
  Bytes b;
  // An empty UTF-16 name comes first, as 4 zero bytes.
  unicode(b, u"");
  descId(b, cls);
  // The count is items.size(), so hand-built item bytes, such as a list, can be passed alongside
  // helper output.
  be32(b, std::uint32_t(items.size()));
  for (const auto& i : items) append(b, i);
  return b;
}
inline Bytes itemDouble(const std::string& key, double v) { Bytes b; descId(b, key); str(b, "doub"); beF64(b, v); return b; }
inline Bytes itemUnit(const std::string& key, const std::string& unit, double v) {
  // The unit is written as raw bytes with no length, unlike keys.
  Bytes b; descId(b, key); str(b, "UntF"); str(b, unit); beF64(b, v); return b;
}
inline Bytes itemLong(const std::string& key, std::int32_t v) { Bytes b; descId(b, key); str(b, "long"); be32(b, std::uint32_t(v)); return b; }
inline Bytes itemBool(const std::string& key, bool v) { Bytes b; descId(b, key); str(b, "bool"); b.push_back(v); return b; }
inline Bytes itemText(const std::string& key, const std::u16string& v) { Bytes b; descId(b, key); str(b, "TEXT"); unicode(b, v); return b; }
inline Bytes itemEnum(const std::string& key, const std::string& type, const std::string& v) {
  // Both the enum type and the value go through descId, so each gets a length prefix.
  Bytes b; descId(b, key); str(b, "enum"); descId(b, type); descId(b, v); return b;
}
inline Bytes itemObject(const std::string& key, const Bytes& desc) { Bytes b; descId(b, key); str(b, "Objc"); append(b, desc); return b; }
// Puts a 32-bit value of 16 in front of the descriptor.
inline Bytes versioned(const Bytes& desc) { Bytes b; be32(b, 16); append(b, desc); return b; }

}  // namespace psdtest

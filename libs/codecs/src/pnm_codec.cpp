// Netpbm: PBM, PGM, PPM (plain and raw), PAM and PFM.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs::detail {

namespace {

const char* kNotNetpbm = "not a Netpbm file";

// Accepts exactly the six C whitespace characters, whatever the locale.
bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Header tokenizer over the raw bytes. p is the read position and only moves forward.
struct Scanner {
  Bytes b;
  std::size_t p = 0;
  // Skips whitespace and comments, where a comment runs from '#' to the end of its line.
  void skip() {
    while (p < b.size()) {
      if (isSpace(b[p])) ++p;
      else if (b[p] == '#') { while (p < b.size() && b[p] != '\n' && b[p] != '\r') ++p; }
      else break;
    }
  }
  // Decimal number (at most 10 digits).
  bool number(std::uint64_t& v) {
    skip();
    std::size_t start = p;
    v = 0;
    while (p < b.size() && b[p] >= '0' && b[p] <= '9' && p - start < 10) v = v * 10 + (b[p++] - '0');
    // Fails when no digit was read or when an eleventh digit follows; "12345678901", for example,
    // is rejected. Ten digits cannot overflow 64 bits.
    return p > start && (p >= b.size() || !(b[p] >= '0' && b[p] <= '9'));
  }
  std::string token() {
    skip();
    std::size_t start = p;
    while (p < b.size() && !isSpace(b[p])) ++p;
    // A token is the run of non-whitespace bytes after skipping; it is empty at the end of input.
    return std::string(reinterpret_cast<const char*>(b.data()) + start, p - start);
  }
  // Reads up to the next newline, consumes it, and strips trailing carriage returns, spaces and
  // tabs.
  std::string line() {
    std::size_t start = p;
    while (p < b.size() && b[p] != '\n') ++p;
    std::string s(reinterpret_cast<const char*>(b.data()) + start, p - start);
    if (p < b.size()) ++p;
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
  }
};

}  // namespace

Expected<DecodedImage> decodePnm(Bytes b, const DecodeLimits& lim) {
  if (b.size() < 3 || b[0] != 'P') return unexpected(std::string(kNotNetpbm));
  const char kind = char(b[1]);
  // Parsing starts after the two-byte magic.
  Scanner sc{b, 2};
  std::uint64_t w = 0, h = 0, maxval = 1, depth = 1;
  std::string tupl;
  bool pfm = kind == 'F' || kind == 'f';
  double scale = 1;
  if (kind == '7') {
    // Discards the rest of the magic line.
    sc.line();
    bool end = false;
    bool hw = false, hh = false, hd = false, hm = false;
    while (sc.p < b.size()) {
      std::string l = sc.line();
      auto first = l.find_first_not_of(" \t");
      // Blank lines and comment lines inside the PAM header are skipped.
      if (first == std::string::npos || l[first] == '#') continue;
      l = l.substr(first);
      auto sp = l.find_first_of(" \t");
      std::string key = l.substr(0, sp), val = sp == std::string::npos ? "" : l.substr(l.find_first_not_of(" \t", sp));
      char* endp = nullptr;
      // A numeric value must be made entirely of what strtoull consumes, so trailing text makes it
      // invalid.
      auto num = [&](std::uint64_t& v) {
        v = std::strtoull(val.c_str(), &endp, 10);
        return !val.empty() && endp && *endp == 0;
      };
      if (key == "ENDHDR") { end = true; break; }
      if (key == "WIDTH") { if (!num(w)) return unexpected(std::string(kNotNetpbm)); hw = true; }
      else if (key == "HEIGHT") { if (!num(h)) return unexpected(std::string(kNotNetpbm)); hh = true; }
      else if (key == "DEPTH") { if (!num(depth)) return unexpected(std::string(kNotNetpbm)); hd = true; }
      else if (key == "MAXVAL") { if (!num(maxval)) return unexpected(std::string(kNotNetpbm)); hm = true; }
      else if (key == "TUPLTYPE") tupl = val;
      else return unexpected(std::string("unknown PAM header field"));
    }
    // ENDHDR and all four numeric fields are required; TUPLTYPE is optional.
    if (!end || !hw || !hh || !hd || !hm) return unexpected(std::string(kNotNetpbm));
    static const struct { const char* name; std::uint64_t depth; } kTypes[] = {
        {"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3}, {"BLACKANDWHITE_ALPHA", 2},
        {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
    // Without TUPLTYPE any depth from 1 to 4 is accepted. A named type must match its depth, so
    // RGB_ALPHA only goes with depth 4, and unlisted names fail.
    bool okType = tupl.empty() && (depth >= 1 && depth <= 4);
    for (const auto& t : kTypes) okType |= tupl == t.name && t.depth == depth;
    if (!okType) return unexpected(std::string("bad TUPLTYPE"));
  } else if (pfm) {
    if (!isSpace(b[2])) return unexpected(std::string(kNotNetpbm));
    if (!sc.number(w) || !sc.number(h)) return unexpected(std::string(kNotNetpbm));
    std::string s = sc.token();
    char* endp = nullptr;
    // The sign of the scale sets the byte order, negative meaning little-endian. Zero, infinity
    // and NaN are refused.
    scale = std::strtod(s.c_str(), &endp);
    if (s.empty() || *endp != 0 || scale == 0 || !std::isfinite(scale))
      return unexpected(std::string("invalid PFM scale"));
    // PF holds three floats per pixel and Pf holds one.
    depth = kind == 'F' ? 3 : 1;
  } else if (kind >= '1' && kind <= '6') {
    if (!sc.number(w) || !sc.number(h)) return unexpected(std::string(kNotNetpbm));
    // P1 and P4 carry no maxval, so it stays at 1.
    if (kind != '1' && kind != '4' && !sc.number(maxval)) return unexpected(std::string(kNotNetpbm));
    depth = (kind == '3' || kind == '6') ? 3 : 1;
  } else {
    return unexpected(std::string(kNotNetpbm));
  }
  // maxval must be between 1 and 65535; PFM has none.
  if (!pfm && (maxval == 0 || maxval > 65535)) return unexpected(std::string(kNotNetpbm));
  // One whitespace byte ends a raw header.
  if (kind == '4' || kind == '5' || kind == '6' || pfm) {
    // Exactly one whitespace byte is consumed, because binary data may itself begin with a
    // whitespace value.
    if (sc.p >= b.size() || !isSpace(b[sc.p])) return unexpected(std::string(kErrTruncated));
    ++sc.p;
  }

  const bool alpha = depth == 2 || depth == 4;
  // A maxval above 255 selects 16-bit samples. PFM always decodes to 32-bit float.
  raster::PixelFormat fmt{depth >= 3 ? raster::ColorMode::Rgb : raster::ColorMode::Grayscale,
                          pfm ? raster::SampleType::F32 : maxval > 255 ? raster::SampleType::U16 : raster::SampleType::U8,
                          alpha};
  RawImage img;
  if (auto s = allocate(img, w, h, fmt, lim); !s) return unexpected(s.error());
  const std::size_t n = std::size_t(w) * std::size_t(h) * std::size_t(depth);
  // Values above maxval are clamped, then rescaled with rounding: maxval 15 and value 7 give (1785
  // + 7) / 15 = 119 in 8 bits.
  auto store = [&](std::size_t i, std::uint64_t v) {
    if (v > maxval) v = maxval;
    if (fmt.sample == raster::SampleType::U8)
      img.data[i] = std::uint8_t((v * 255 + maxval / 2) / maxval);
    else
      reinterpret_cast<std::uint16_t*>(img.data.data())[i] = std::uint16_t((v * 65535 + maxval / 2) / maxval);
  };
  if (pfm) {
    const bool little = scale < 0;
    // All n × 4 bytes of float data must be present before any row is decoded.
    if (sc.p + n * 4 > b.size()) return unexpected(std::string(kErrTruncated));
    for (std::uint64_t y = 0; y < h; ++y) {
      float* dst = img.rowF(std::int32_t(h - 1 - y));  // rows are stored bottom-up
      const std::uint8_t* s = &b[sc.p + std::size_t(y) * std::size_t(w) * depth * 4];
      for (std::size_t i = 0; i < std::size_t(w) * depth; ++i, s += 4) {
        // Each float is assembled in the file's byte order, and its bits are copied unchanged.
        std::uint32_t u = little ? le32(s) : be32(s);
        std::memcpy(&dst[i], &u, 4);
      }
    }
  } else if (kind == '1' || kind == '2' || kind == '3') {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t v = 0;
      if (kind == '1') {
        sc.skip();
        // Plain PBM digits need no separators, so "0101" is four pixels. A 1 means black and is
        // stored as 0.
        if (sc.p >= b.size() || (b[sc.p] != '0' && b[sc.p] != '1')) return unexpected(std::string(kErrTruncated));
        img.data[i] = b[sc.p++] == '1' ? 0 : 255;
        continue;
      }
      if (!sc.number(v)) return unexpected(std::string(kErrTruncated));
      store(i, v);
    }
  } else if (kind == '4') {
    // Raw PBM rows are padded to whole bytes, with bits read from the most significant: width 10
    // takes 2 bytes per row.
    const std::size_t stride = (std::size_t(w) + 7) / 8;
    if (sc.p + stride * h > b.size()) return unexpected(std::string(kErrTruncated));
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        img.row(std::int32_t(y))[x] = ((b[sc.p + y * stride + x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
  } else {
    // Raw samples take two big-endian bytes when maxval exceeds 255, and one byte otherwise.
    const std::size_t bps = maxval > 255 ? 2 : 1;
    if (sc.p + n * bps > b.size()) return unexpected(std::string(kErrTruncated));
    for (std::size_t i = 0; i < n; ++i) {
      store(i, bps == 2 ? be16(&b[sc.p + 2 * i]) : b[sc.p + i]);
    }
  }
  DecodedImage out;
  finish(out, std::move(img));
  return out;
}

Expected<EncodedImage> encodePnm(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  const int ch = channelsFor(img, true, true);
  const bool alpha = ch == 2 || ch == 4;
  // An explicit depth wins. Otherwise float sources go to PFM and 16-bit sources to two-byte
  // samples.
  const int bits = o.bitDepth ? *o.bitDepth
                              : img.depth == raster::SampleType::F32 ? 32
                              : img.depth == raster::SampleType::U16 ? 16 : 8;
  std::string hdr;
  auto& v = res.bytes;
  if (bits == 32) {
    // PFM: little-endian floats, bottom-up rows, no alpha.
    if (alpha) res.warnings.push_back("PFM has no alpha channel; transparency was not saved");
    // Grey and grey-alpha sources give one-channel Pf; all others give three-channel PF.
    const int pc = ch >= 3 ? 3 : 1;
    // The scale −1.0 declares little-endian data, matching the putLe32 writes below on any host.
    hdr = strprintf("%s\n%d %d\n-1.0\n", pc == 3 ? "PF" : "Pf", img.width, img.height);
    v.assign(hdr.begin(), hdr.end());
    for (std::int32_t y = img.height - 1; y >= 0; --y) {
      const float* s = img.rgba.data() + std::size_t(y) * std::size_t(img.width) * 4;
      for (std::int32_t x = 0; x < img.width; ++x, s += 4) {
        float vals[3] = {s[0], s[1], s[2]};
        // Grey output uses the luma of the RGB triple.
        if (pc == 1) vals[0] = lumaOf(s);
        for (int c = 0; c < pc; ++c) {
          std::uint32_t u;
          std::memcpy(&u, &vals[c], 4);
          putLe32(v, u);
        }
      }
    }
    return res;
  }
  // Only 16 selects two-byte samples. Every other depth, such as 12, is written with maxval 255.
  const bool wide = bits == 16;
  const unsigned maxval = wide ? 65535 : 255;
  // Alpha needs PAM because P5 and P6 have no alpha channel. The tuple type follows the channel
  // count.
  if (alpha)
    hdr = strprintf("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n", img.width,
                    img.height, ch, maxval, ch == 4 ? "RGB_ALPHA" : "GRAYSCALE_ALPHA");
  else
    hdr = strprintf("%s\n%d %d\n%u\n", ch == 3 ? "P6" : "P5", img.width, img.height, maxval);
  v.assign(hdr.begin(), hdr.end());
  if (wide) {
    auto w16 = toWords16(img, ch);
    v.reserve(v.size() + w16.size() * 2);
    // Netpbm stores 16-bit samples with the most significant byte first.
    for (auto s : w16) {
      v.push_back(std::uint8_t(s >> 8));
      v.push_back(std::uint8_t(s));
    }
  } else {
    auto b8 = toBytes8(img, ch);
    v.insert(v.end(), b8.begin(), b8.end());
  }
  return res;
}

}  // namespace tintwerk::codecs::detail

// FITS primary images and IMAGE extensions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs::detail {

namespace {

// FITS logical record size: every header and data unit is padded to a multiple of it, and one
// block holds 36 cards of 80 bytes.
constexpr std::size_t kBlock = 2880;
// Caps a header at 10000 blocks, which is 360000 cards, so a file with no END card fails instead
// of being scanned forever.
constexpr std::size_t kMaxHeaderBlocks = 10000;

// One parsed header unit; values keeps only the first occurrence of each keyword, text gathers the
// COMMENT, CHECKSUM and DATASUM cards as metadata pairs, firstKey is the keyword of card 0, and
// dataStart is the byte offset of the data unit that follows.
struct Header {
  std::map<std::string, std::string> values;  // keyword -> raw value text
  std::vector<std::pair<std::string, std::string>> text;
  std::string firstKey;
  std::size_t dataStart = 0;
};

// Strips spaces only, not tabs; an all-space or empty string gives an empty result.
std::string trim(std::string s) {
  auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  auto e = s.find_last_not_of(' ');
  return s.substr(a, e - a + 1);
}

// Parses one header unit starting at p.
Expected<Header> parseHeader(Bytes b, std::size_t p) {
  Header h;
  // Reads 80-byte cards from p until END and fails if the card cap or the end of the buffer comes
  // first; columns 1-8 hold the keyword.
  for (std::size_t card = 0;; ++card) {
    if (card >= kMaxHeaderBlocks * 36) return unexpected(std::string("header too long"));
    const std::size_t at = p + card * 80;
    if (at + 80 > b.size()) return unexpected(std::string("header ends before END"));
    std::string c(reinterpret_cast<const char*>(&b[at]), 80);
    std::string key = trim(c.substr(0, 8));
    if (card == 0) h.firstKey = key;
    if (key == "END") {
      const std::size_t end = at + 80;
      // Rounds the bytes used since p up to a whole block; for example, p = 0 with END as the
      // seventh card gives end = 560, and (560 + 2879) / 2880 * 2880 = 2880.
      h.dataStart = (end - p + kBlock - 1) / kBlock * kBlock + p;
      return h;
    }
    // COMMENT text is taken from column 9 on, trimmed, and kept out of values.
    if (key == "COMMENT") {
      h.text.emplace_back("FITS:COMMENT", trim(c.substr(8)));
      continue;
    }
    // Only cards with the value indicator "= " in columns 9-10 are parsed; other cards, such as
    // HISTORY or blank cards, are skipped.
    if (c.compare(8, 2, "= ") != 0) continue;
    std::string val = c.substr(10);
    auto first = val.find_first_not_of(' ');
    // A quoted value ends at the first lone quote, and a doubled quote yields one quote, so 'IT''S
    // ' gives IT'S. A value with no closing quote takes the rest of the card.
    if (first != std::string::npos && val[first] == '\'') {
      // Quoted string; '' is a quote.
      std::string s;
      std::size_t i = first + 1;
      for (; i < val.size(); ++i) {
        if (val[i] == '\'') {
          if (i + 1 < val.size() && val[i + 1] == '\'') {
            s += '\'';
            ++i;
          } else {
            break;
          }
        } else {
          s += val[i];
        }
      }
      val = trim(s);
    } else {
      // Any inline comment after '/' is dropped, so "16 / bits" becomes "16". Logical values stay
      // as the text "T" or "F".
      auto slash = val.find('/');
      if (slash != std::string::npos) val = val.substr(0, slash);
      val = trim(val);
    }
    // Every CHECKSUM or DATASUM card goes to text, including repeats; the first one also lands in
    // values on the next line.
    if (key == "CHECKSUM" || key == "DATASUM") h.text.emplace_back("FITS:" + key, val);
    // A repeated keyword keeps its first value.
    if (!h.values.count(key)) h.values[key] = val;
  }
}

// Reads a keyword as a double, with the FITS exponent letter D turned into E, so "1.5D3" gives
// 1500. Returns nullopt when the keyword is absent, its value is empty, or strtod leaves text
// unread; a quoted string such as "abc" is one case of that.
std::optional<double> num(const Header& h, const char* key) {
  auto it = h.values.find(key);
  if (it == h.values.end()) return std::nullopt;
  std::string s = it->second;
  for (auto& ch : s)
    if (ch == 'D' || ch == 'd') ch = 'E';
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != 0) return std::nullopt;
  return v;
}

// True only when the stored value text is exactly "T".
bool flag(const Header& h, const char* key) {
  auto it = h.values.find(key);
  return it != h.values.end() && it->second == "T";
}

// Upper-cases ASCII letters only and leaves other bytes unchanged.
std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Axis sizes and the data size in bytes of a header unit (PCOUNT/GCOUNT included).
struct Layout {
  // One of 8, 16, 32, 64, -32 or -64; the sign marks IEEE floating point and the magnitude is bits
  // per sample.
  int bitpix = 0;
  // NAXIS1..NAXISn in header order; NAXIS1 is the width, the fastest-varying axis.
  std::vector<std::uint64_t> axes;
  // Unpadded data unit size in bytes; left at 0 and not meaningful when overflow is set.
  std::uint64_t dataBytes = 0;
  // Set when the axis product or PCOUNT or GCOUNT passes the caps checked in layoutOf; callers
  // treat it as "too many planes".
  bool overflow = false;
};

Expected<Layout> layoutOf(const Header& h) {
  Layout l;
  auto bp = num(h, "BITPIX");
  if (!bp) return unexpected(std::string("missing BITPIX"));
  // The round-trip comparison rejects fractional values; BITPIX 16.5 truncates to 16 but fails *bp
  // != 16.
  l.bitpix = int(*bp);
  if (!(l.bitpix == 8 || l.bitpix == 16 || l.bitpix == 32 || l.bitpix == 64 || l.bitpix == -32 ||
        l.bitpix == -64) || *bp != double(l.bitpix))
    return unexpected(std::string("unsupported BITPIX"));
  auto na = num(h, "NAXIS");
  if (!na) return unexpected(std::string("missing NAXIS"));
  // NAXIS must lie in 0..999; an out-of-range value gets the same message as a missing one.
  if (*na < 0 || *na > 999) return unexpected(std::string("missing NAXIS"));
  // With NAXIS = 0 the sample count starts at 0, so the unit has no data unless PCOUNT says
  // otherwise.
  std::uint64_t count = *na > 0 ? 1 : 0;
  for (int i = 1; i <= int(*na); ++i) {
    // A missing or non-numeric NAXISn counts as 0, and a fractional size is truncated by the cast.
    auto v = num(h, strprintf("NAXIS%d", i).c_str());
    const double d = v ? *v : 0;
    if (d < 0 || d > 1e15) return unexpected(std::string("too many planes"));
    l.axes.push_back(std::uint64_t(d));
    // Tests the product before multiplying; once any axis is 0, count stays 0 for every later
    // axis.
    if (l.axes.back() && count > std::numeric_limits<std::uint64_t>::max() / l.axes.back()) l.overflow = true;
    count *= l.axes.back();
  }
  // PCOUNT defaults to 0 and GCOUNT to 1, and values below those floors are raised to them.
  const std::uint64_t pc = std::uint64_t(std::max(0.0, num(h, "PCOUNT").value_or(0)));
  const std::uint64_t gc = std::uint64_t(std::max(1.0, num(h, "GCOUNT").value_or(1)));
  const std::uint64_t bps = std::uint64_t(std::abs(l.bitpix) / 8);
  if (count > (std::uint64_t(1) << 56) || pc > (std::uint64_t(1) << 56) || gc > 1000000) l.overflow = true;
  // Example: BITPIX 16 with NAXIS1 = 100, NAXIS2 = 50, PCOUNT 0 and GCOUNT 1 gives 2 * 1 * (0 +
  // 5000) = 10000 bytes.
  if (!l.overflow) l.dataBytes = bps * gc * (pc + count);
  return l;
}

}  // namespace

// Decodes one image: the primary unit if its first two axes are non-zero, otherwise the first
// IMAGE extension with a non-zero first and second axis. The metadata text holds the primary
// header's pairs, followed by those of the extension used, if any.
Expected<DecodedImage> decodeFits(Bytes b, const DecodeLimits& lim) {
  auto prim = parseHeader(b, 0);
  if (!prim) return unexpected(prim.error());
  // Only the first keyword is checked; the value of SIMPLE is not.
  if (prim->firstKey != "SIMPLE") return unexpected(std::string("missing SIMPLE"));
  Header hdr = std::move(*prim);
  auto lay = layoutOf(hdr);
  if (!lay) return unexpected(lay.error());
  // A primary with exactly one axis is an error, while NAXIS = 0, the usual empty primary, goes on
  // to the extension walk.
  if (lay->axes.size() == 1) return unexpected(std::string("the image has fewer than two axes"));
  auto hasImage = [](const Layout& l) { return l.axes.size() >= 2 && l.axes[0] > 0 && l.axes[1] > 0; };
  // Starts with the primary's pairs; pairs from an extension that is skipped over are never added.
  std::vector<std::pair<std::string, std::string>> text = hdr.text;
  if (!hasImage(*lay)) {
    // Walk the extensions for the first IMAGE.
    std::size_t p = hdr.dataStart;
    bool found = false;
    // Each pass skips the current unit's padded data and parses the next header; the current unit
    // is the primary at first, then the last extension parsed.
    while (!found) {
      if (lay->overflow) return unexpected(std::string("too many planes"));
      // Pads the data size to a whole block; for example, 10000 bytes becomes 11520.
      const std::uint64_t padded = (lay->dataBytes + kBlock - 1) / kBlock * kBlock;
      // Written as a subtraction so that p + padded is never formed when it could pass the buffer
      // size.
      if (padded > b.size() || p > b.size() - padded) return unexpected(std::string("the file holds no image"));
      p += std::size_t(padded);
      if (p + 80 > b.size()) return unexpected(std::string("the file holds no image"));
      auto ext = parseHeader(b, p);
      if (!ext) return unexpected(ext.error());
      auto xt = ext->values.find("XTENSION");
      if (xt == ext->values.end()) return unexpected(std::string("the file holds no image"));
      // A tile-compressed image is stored as a BINTABLE marked ZIMAGE = T, so it gets its own
      // message instead of being skipped.
      if (xt->second == "BINTABLE" && flag(*ext, "ZIMAGE"))
        return unexpected(std::string("tile-compressed FITS (fpack) is not supported; decompress it with funpack first"));
      auto el = layoutOf(*ext);
      if (!el) return unexpected(el.error());
      // Extensions that are not IMAGE still become current, so the next pass skips their data; a
      // layoutOf error on any extension ends the decode.
      hdr = std::move(*ext);
      lay = std::move(el);
      p = hdr.dataStart;
      // An IMAGE extension with fewer than two axes fails; one whose first or second axis is 0 is
      // passed over.
      if (hdr.values["XTENSION"] == "IMAGE") {
        if (lay->axes.size() < 2) return unexpected(std::string("the image has fewer than two axes"));
        found = hasImage(*lay);
      }
    }
    text.insert(text.end(), hdr.text.begin(), hdr.text.end());
  }
  if (lay->overflow) return unexpected(std::string("too many planes"));
  const std::uint64_t w = lay->axes[0], h = lay->axes[1];
  // NAXIS3 = 3 is read as RGB; any other third axis, or none, reads only the first plane as
  // grayscale, and axes past the third are ignored.
  const std::uint64_t nplanes = lay->axes.size() >= 3 ? lay->axes[2] : 1;
  const bool rgb = nplanes == 3;
  const int bitpix = lay->bitpix;
  const std::size_t bps = std::size_t(std::abs(bitpix) / 8);
  // The whole declared array, all axes times bytes per sample with PCOUNT and GCOUNT left out,
  // must lie inside the buffer after dataStart.
  std::uint64_t declared = 1;
  for (auto a : lay->axes) declared *= a;
  declared *= bps;
  if (hdr.dataStart > b.size() || declared > b.size() - hdr.dataStart)
    return unexpected(std::string(kErrTruncated));

  // BSCALE and BZERO default to 1 and 0; BLANK applies only to integer BITPIX, while for floats
  // any non-finite sample counts as blank.
  const double bscale = num(hdr, "BSCALE").value_or(1.0);
  const double bzero = num(hdr, "BZERO").value_or(0.0);
  const auto blank = num(hdr, "BLANK");
  const int planes = rgb ? 3 : 1;
  const std::uint64_t n = w * h;
  // Checks the caller's limits against a double, 8 bytes, for each sample of every plane that is
  // read.
  if (w > lim.maxWidth || h > lim.maxHeight) return unexpected(std::string(kErrNoMemory));
  if (n * std::uint64_t(planes) * 8 > lim.maxSingleAllocation) return unexpected(std::string(kErrNoMemory));
  // What is read, which the declared axes need not cover (an unreadable or zero third axis).
  if (n * std::uint64_t(planes) * bps > b.size() - hdr.dataStart) return unexpected(std::string(kErrTruncated));

  // Physical values of the planes read (double keeps 32-bit integers exact).
  std::vector<double> vals(std::size_t(n) * std::size_t(planes));
  // vals is planar, matching FITS axis order: plane c holds indices c*n to (c+1)*n - 1, and within
  // a plane the index is y*w + x.
  const std::uint8_t* d = b.data() + hdr.dataStart;
  double maxv = -std::numeric_limits<double>::infinity();
  bool in16 = true;
  for (std::size_t i = 0; i < vals.size(); ++i) {
    const std::uint8_t* s = d + i * bps;
    double raw;
    bool isBlank = false;
    switch (bitpix) {
      // Samples are big-endian; BITPIX 8 is unsigned, and 16, 32 and 64 are signed two's
      // complement.
      case 8: raw = s[0]; isBlank = blank && raw == *blank; break;
      case 16: raw = std::int16_t(be16(s)); isBlank = blank && raw == *blank; break;
      case 32: raw = std::int32_t(be32(s)); isBlank = blank && raw == *blank; break;
      case 64: {
        // Past 2^53 the conversion to double can round, and BLANK is compared after that rounding.
        const auto r64 = std::int64_t(be64(s));
        raw = double(r64);
        isBlank = blank && double(r64) == *blank;
        break;
      }
      case -32: {
        std::uint32_t u = be32(s);
        float f;
        std::memcpy(&f, &u, 4);
        raw = f;
        isBlank = !std::isfinite(f);
        break;
      }
      default: {
        std::uint64_t u = be64(s);
        std::memcpy(&raw, &u, 8);
        isBlank = !std::isfinite(raw);
        break;
      }
    }
    // Blank samples become 0; others become BZERO + BSCALE * raw, and a non-finite result is also
    // forced to 0. maxv and in16 track the range of every value stored.
    double v = isBlank ? 0.0 : bzero + bscale * raw;
    if (!std::isfinite(v)) v = 0;
    vals[i] = v;
    maxv = std::max(maxv, v);
    if (v < 0 || v > 65535) in16 = false;
  }

  // U8 only for unscaled 8-bit data. U16 for 16-bit data with BSCALE 1, a whole-number BZERO and
  // every value in 0..65535; for example, BZERO 32768 maps raw -32768..32767 onto 0..65535.
  // Everything else is F32.
  raster::SampleType st = raster::SampleType::F32;
  if (bitpix == 8 && bscale == 1 && bzero == 0) st = raster::SampleType::U8;
  else if (bitpix == 16 && bscale == 1 && bzero == std::floor(bzero) && in16) st = raster::SampleType::U16;
  double div = 1;
  // F32 values up to 2 are kept as they are; otherwise they are divided by 65535, or by the
  // maximum when it exceeds 65535. For example, a maximum of 1000 maps to about 0.0153, and a
  // maximum of 100000 maps to 1.0.
  if (st == raster::SampleType::F32 && maxv > 2.0) div = maxv <= 65535 ? 65535 : maxv;

  // Grayscale or RGB, with the alpha flag off.
  raster::PixelFormat fmt{rgb ? raster::ColorMode::Rgb : raster::ColorMode::Grayscale, st, false};
  RawImage img;
  if (auto s = allocate(img, w, h, fmt, lim, vals.size() * 8); !s) return unexpected(std::string(kErrNoMemory));
  auto ro = hdr.values.find("ROWORDER");
  // FITS stores the bottom row first; only ROWORDER = TOP-DOWN, in any case, keeps file order.
  // Otherwise, with h = 4, file row 0 becomes image row 3.
  const bool topDown = ro != hdr.values.end() && upper(ro->second) == "TOP-DOWN";
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::int32_t dy = std::int32_t(topDown ? y : h - 1 - y);
    for (std::uint64_t x = 0; x < w; ++x) {
      for (int c = 0; c < planes; ++c) {
        // Turns planar values into interleaved pixels: plane c, pixel (x, y) goes to column
        // x*planes + c of row dy.
        const double v = vals[std::size_t(c) * std::size_t(n) + std::size_t(y * w + x)];
        const std::size_t at = std::size_t(x) * std::size_t(planes) + std::size_t(c);
        // U8 clamps to 0..255; the U16 cast needs no clamp because in16 held for every value; F32
        // is scaled by div.
        if (st == raster::SampleType::U8) img.row(dy)[at] = std::uint8_t(std::clamp(v, 0.0, 255.0));
        else if (st == raster::SampleType::U16) img.row16(dy)[at] = std::uint16_t(v);
        else img.rowF(dy)[at] = float(v / div);
      }
    }
  }
  DecodedImage out;
  out.text = std::move(text);
  finish(out, std::move(img));
  return out;
}

// Writes a single primary unit with no extensions: the header cards, then the pixel planes.
Expected<EncodedImage> encodeFits(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  if (!isOpaque(img)) res.warnings.push_back("FITS has no alpha channel; transparency was not saved");
  const int bits = o.bitDepth ? *o.bitDepth
                              : img.depth == raster::SampleType::F32 ? 32
                              : img.depth == raster::SampleType::U16 ? 16 : 8;
  const bool grey = img.mode == raster::ColorMode::Grayscale;
  // Every mode other than Grayscale is written as three planes, red, green and blue.
  const int planes = grey ? 1 : 3;
  std::vector<std::string> cards;
  // Fixed-format card: keyword padded to 8 columns, "= ", value right-justified in a 20-character
  // field (columns 11-30), then space padding to 80; anything longer is cut at 80.
  auto card = [&](const std::string& k, const std::string& v) {
    std::string c = k;
    c.resize(8, ' ');
    c += "= ";
    std::string val = v;
    if (val.size() < 20) val = std::string(20 - val.size(), ' ') + val;
    c += val;
    c.resize(80, ' ');
    cards.push_back(c);
  };
  const int bitpix = bits == 32 ? -32 : bits == 16 ? 16 : 8;
  card("SIMPLE", "T");
  card("BITPIX", strprintf("%d", bitpix));
  card("NAXIS", planes == 3 ? "3" : "2");
  card("NAXIS1", strprintf("%d", img.width));
  card("NAXIS2", strprintf("%d", img.height));
  if (planes == 3) card("NAXIS3", "3");
  // Unsigned 16-bit samples are stored signed with BZERO 32768, which the decoder adds back.
  if (bitpix == 16) {
    card("BZERO", "32768");
    card("BSCALE", "1");
  }
  // END closes the header, which is then padded with spaces to a whole block.
  std::string end = "END";
  end.resize(80, ' ');
  cards.push_back(end);
  auto& v = res.bytes;
  for (auto& c : cards) v.insert(v.end(), c.begin(), c.end());
  v.resize((v.size() + kBlock - 1) / kBlock * kBlock, ' ');
  const std::size_t w = std::size_t(img.width);
  // Planar order: every row of plane 0, then plane 1, then plane 2. Rows go bottom first with no
  // ROWORDER card, so the decoder's default flip restores them.
  for (int c = 0; c < planes; ++c) {
    for (std::int32_t y = img.height - 1; y >= 0; --y) {  // first stored row is the bottom
      // Source pixels are float RGBA, 4 values each.
      const float* s = img.rgba.data() + std::size_t(y) * w * 4;
      for (std::size_t x = 0; x < w; ++x, s += 4) {
        // Grayscale writes lumaOf of the pixel; RGB writes channel c.
        const float f = grey ? lumaOf(s) : s[c];
        if (bitpix == 8) {
          v.push_back(to8(f));
        } else if (bitpix == 16) {
          // Subtracting 32768 wraps into two's complement; for example, 65535 becomes 0x7FFF, read
          // back as 32767 + 32768 = 65535, and 0 becomes 0x8000, read as -32768 + 32768 = 0.
          const std::uint16_t u = std::uint16_t(to16(f) - 32768);
          v.push_back(std::uint8_t(u >> 8));
          v.push_back(std::uint8_t(u));
        } else {
          // The float's bit pattern is copied into a 32-bit word for putBe32.
          std::uint32_t u;
          std::memcpy(&u, &f, 4);
          putBe32(v, u);
        }
      }
    }
  }
  // The data unit is padded with zero bytes to a whole block.
  v.resize((v.size() + kBlock - 1) / kBlock * kBlock, 0);
  return res;
}

}  // namespace tintwerk::codecs::detail

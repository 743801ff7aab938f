// XPM3 (C source) and XPM2 images.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// This text is returned for a missing signature, a malformed header and palette lines that cannot
// be read.
const char* kNotXpm = "not an XPM2/XPM3 image";
// Sources over 256 MiB are refused before any scanning.
constexpr std::size_t kMaxSource = 256u << 20;

// The strings of a C source: comments skipped, escapes resolved.
Expected<std::vector<std::string>> cStrings(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto e = s.find("*/", i + 2);
      // An unterminated block comment ends the scan quietly, and the strings found before it are
      // returned.
      if (e == std::string_view::npos) break;
      i = e + 2;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '"') {
      std::string str;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char d = s[i++];
        if (d == '"') { closed = true; break; }
        if (d == '\\' && i < s.size()) {
          d = s[i++];
          switch (d) {
            case 'n': d = '\n'; break;
            case 't': d = '\t'; break;
            case '0': d = '\0'; break;
            default: break;
          }
        }
        str += d;
      }
      if (!closed) return unexpected(std::string(kErrTruncated));
      out.push_back(std::move(str));
    } else {
      ++i;
    }
  }
  return out;
}

// The line is split on runs of whitespace; leading, trailing and repeated spaces yield no empty
// words.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t st = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > st) w.push_back(s.substr(st, i - st));
  }
  return w;
}

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of one hex digit, either case, or -1 so the caller can refuse the colour.
int hexv(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// RGBA as 0xRRGGBBAA; a colour XPM cannot name fails.
std::optional<std::uint32_t> parseColour(std::string v) {
  // Names are matched case-insensitively. "none" and "transparent" give 0, which is black with
  // alpha 0; that zero alpha is what decodeXpm tests to decide on an alpha channel.
  v = lower(v);
  if (v == "none" || v == "transparent") return 0u;
  if (!v.empty() && v[0] == '#') {
    const std::size_t digits = v.size() - 1;
    // Hex needs 3, 6, 9 or 12 digits, which is 1 to 4 per channel; anything else fails.
    if (digits == 0 || digits % 3 || digits > 12) return std::nullopt;
    const std::size_t per = digits / 3;
    std::uint32_t rgb[3];
    for (int c = 0; c < 3; ++c) {
      std::uint32_t x = 0;
      for (std::size_t k = 0; k < per; ++k) {
        const int h = hexv(v[1 + std::size_t(c) * per + k]);
        if (h < 0) return std::nullopt;
        x = x * 16 + std::uint32_t(h);
      }
      const std::uint32_t mx = (1u << (4 * per)) - 1;
      // Each channel is rescaled to 0..255 with rounding. "#fff" gives per 1, mx 15 and 15 → 255.
      // "#800000000000" gives per 4, mx 65535 and 32768 → (32768*255 + 32767) / 65535 = 128.
      rgb[c] = (x * 255 + mx / 2) / mx;
    }
    return (rgb[0] << 24) | (rgb[1] << 16) | (rgb[2] << 8) | 0xFF;
  }
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"black", 0x000000}, {"white", 0xFFFFFF},   {"red", 0xFF0000},     {"green", 0x00FF00},
      {"blue", 0x0000FF},  {"yellow", 0xFFFF00},  {"cyan", 0x00FFFF},    {"magenta", 0xFF00FF},
      {"gray", 0xBEBEBE},  {"grey", 0xBEBEBE},    {"orange", 0xFFA500},  {"purple", 0xA020F0},
      {"brown", 0xA52A2A}, {"pink", 0xFFC0CB},    {"navy", 0x000080},    {"darkgray", 0xA9A9A9},
      {"darkgrey", 0xA9A9A9}, {"lightgray", 0xD3D3D3}, {"lightgrey", 0xD3D3D3}, {"maroon", 0xB03060}};
  // Table entries hold 0xRRGGBB, shifted up a byte with an opaque alpha appended.
  for (const auto& [n, c] : kNames)
    if (v == n) return (c << 8) | 0xFF;
  // "grayN" and "greyN" are percentages of white. "gray50" gives (50*255 + 50) / 100 = 128. Plain
  // "gray" never gets here because the table has already matched it. Trailing junk or a value over
  // 100 falls through to failure.
  if ((v.rfind("gray", 0) == 0 || v.rfind("grey", 0) == 0) && v.size() > 4) {
    char* e = nullptr;
    const long pct = std::strtol(v.c_str() + 4, &e, 10);
    if (*e == 0 && pct >= 0 && pct <= 100) {
      const std::uint32_t g = std::uint32_t((pct * 255 + 50) / 100);
      return (g << 24) | (g << 16) | (g << 8) | 0xFF;
    }
  }
  return std::nullopt;
}

}  // namespace

Expected<DecodedImage> decodeXpm(Bytes b, const DecodeLimits& lim) {
  if (b.size() > kMaxSource) return unexpected(std::string("XPM source exceeds 256 MiB"));
  std::string_view src(reinterpret_cast<const char*>(b.data()), b.size());
  std::vector<std::string> lines;
  if (src.rfind("! XPM2\n", 0) == 0 || src.rfind("! XPM2\r\n", 0) == 0) {
    // The signature ends in a newline, so this find cannot miss and i starts on the second line.
    std::size_t i = src.find('\n') + 1;
    while (i < src.size()) {
      auto e = src.find('\n', i);
      if (e == std::string_view::npos) e = src.size();
      std::string l(src.substr(i, e - i));
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(std::move(l));
      i = e + 1;
    }
  } else if (src.rfind("/* XPM */", 0) == 0) {
    auto s = cStrings(src);
    if (!s) return unexpected(s.error());
    lines = std::move(*s);
  } else {
    return unexpected(std::string(kNotXpm));
  }
  if (lines.empty()) return unexpected(std::string(kErrTruncated));
  const auto head = words(lines[0]);
  if (head.size() < 4) return unexpected(std::string(kNotXpm));
  std::uint64_t v[4];
  for (int i = 0; i < 4; ++i) {
    char* e = nullptr;
    const auto& t = head[std::size_t(i)];
    // At most 10 digits are allowed, so strtoull cannot overflow. A leading digit rules out signs
    // and spaces, and *e rejects trailing characters. Header words after the fourth are ignored.
    if (t.size() > 10 || !std::isdigit(static_cast<unsigned char>(t[0]))) return unexpected(std::string(kNotXpm));
    v[i] = std::strtoull(t.c_str(), &e, 10);
    if (*e) return unexpected(std::string(kNotXpm));
  }
  const std::uint64_t w = v[0], h = v[1], ncolors = v[2], cpp = v[3];
  // cpp is limited to 1..8 and the palette must not be empty.
  if (cpp == 0 || cpp > 8 || ncolors == 0) return unexpected(std::string(kNotXpm));
  if (w == 0 || h == 0 || w > lim.maxWidth || h > lim.maxHeight) return unexpected(std::string(kErrTooLarge));
  if (lines.size() < 1 + ncolors) return unexpected(std::string(kErrTruncated));

  std::unordered_map<std::string, std::uint32_t> table;
  bool alpha = false;
  for (std::uint64_t i = 0; i < ncolors; ++i) {
    const std::string& l = lines[1 + std::size_t(i)];
    if (l.size() < cpp) return unexpected(std::string(kNotXpm));
    // The key is the first cpp characters taken verbatim, so a key may itself be a space.
    std::string key = l.substr(0, std::size_t(cpp));
    const auto ws = words(l.substr(std::size_t(cpp)));
    // Colour by visual class preference: c, then g, g4, m.
    std::optional<std::string> value;
    int rank = 99;
    // The words are read as class/value pairs. The lowest rank wins (c 0, g 1, g4 2, m 3) whatever
    // order the classes appear in; "s" only ends a value.
    for (std::size_t k = 0; k + 1 < ws.size(); ++k) {
      static const char* kClasses[] = {"c", "g", "g4", "m"};
      for (int r = 0; r < 4; ++r)
        if (ws[k] == kClasses[r]) {
          // A value may span words ("light blue"): up to the next class key.
          std::string val = ws[k + 1];
          std::size_t j = k + 2;
          while (j < ws.size() && ws[j] != "c" && ws[j] != "g" && ws[j] != "g4" && ws[j] != "m" && ws[j] != "s")
            val += ws[j++];
          // Words of a multi-word value are joined with no space between them, so "light blue" is
          // looked up as "lightblue".
          if (r < rank) { rank = r; value = val; }
        }
    }
    if (!value) return unexpected(std::string(kNotXpm));
    auto colour = parseColour(*value);
    if (!colour) return unexpected("unknown XPM colour \"" + *value + "\"");
    // A single transparent palette entry turns alpha on for the whole image.
    alpha |= (*colour & 0xFF) == 0;
    // A repeated key is refused rather than letting the later entry replace the earlier one.
    if (!table.emplace(std::move(key), *colour).second) return unexpected(std::string("duplicate XPM palette key"));
  }
  if (lines.size() < 1 + ncolors + h) return unexpected(std::string(kErrTruncated));
  raster::PixelFormat fmt{raster::ColorMode::Rgb, raster::SampleType::U8, alpha};
  RawImage img;
  if (auto s = allocate(img, w, h, fmt, lim); !s) return unexpected(s.error());
  const int ch = fmt.channels();
  // The key buffer is reused for each pixel, and assign overwrites all cpp characters each time.
  std::string key(std::size_t(cpp), ' ');
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::string& l = lines[std::size_t(1 + ncolors + y)];
    // Each row must be exactly w * cpp characters. With w 3 and cpp 2 that is 6; 5 or 7 both fail.
    if (l.size() != w * cpp) return unexpected(std::string("XPM row has the wrong width"));
    std::uint8_t* d = img.row(std::int32_t(y));
    for (std::uint64_t x = 0; x < w; ++x, d += ch) {
      key.assign(l, std::size_t(x * cpp), std::size_t(cpp));
      auto it = table.find(key);
      if (it == table.end()) return unexpected(std::string("XPM pixel uses a key that is not in the palette"));
      const std::uint32_t c = it->second;
      // The packed 0xRRGGBBAA splits into bytes; A is stored only when the format has an alpha
      // channel.
      d[0] = std::uint8_t(c >> 24), d[1] = std::uint8_t(c >> 16), d[2] = std::uint8_t(c >> 8);
      if (alpha) d[3] = std::uint8_t(c);
    }
  }
  DecodedImage out;
  finish(out, std::move(img));
  return out;
}

}  // namespace tintwerk::codecs::detail

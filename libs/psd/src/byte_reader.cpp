/*
 * Converts UTF-16BE code units to UTF-8 and builds ByteReader::unicode on it. The reader takes a
 * 4-byte unit count, checks that twice that many bytes remain, converts them, then advances past
 * them.
 */
#include "byte_reader.hpp"

namespace tintwerk::psd::detail {

std::string utf16beToUtf8(const std::uint8_t* p, std::size_t units) {
  std::string out;
  out.reserve(units);
  auto put = [&](std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = (std::uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
    // A high surrogate followed by a low one is combined and both units are consumed. For example,
    // D83D DE00 gives 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      std::uint32_t l = (std::uint32_t(p[2 * i + 2]) << 8) | p[2 * i + 3];
      if (l >= 0xDC00 && l < 0xE000) {
        put(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    // Only a NUL in the final unit is dropped; NULs elsewhere stay in the output.
    if (u == 0 && i + 1 == units) break;
    put(u);
  }
  return out;
}

bool ByteReader::unicode(std::string& s) {
  std::uint32_t n;
  if (!u32(n)) return false;
  // Comparing n with remaining()/2 keeps the check from overflowing on a huge count.
  if (n > remaining() / 2) return false;
  s = utf16beToUtf8(d_.data() + pos_, n);
  pos_ += std::size_t(n) * 2;
  return true;
}

}  // namespace tintwerk::psd::detail

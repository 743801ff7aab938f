/*
 * Converts a greyscale brush tip to a fixed binary layout and back, and derives a content id and a
 * file name for it. The layout is an 8-byte magic, then width, height and name length as
 * little-endian 32-bit values, then the raw name bytes, then width × height samples of two
 * little-endian bytes each. encodeTip and decodeTip both run checkLimits, so they refuse the same
 * empty, oversized or long-named tips. decodeTip also demands an exact byte count, and
 * tipContentId ignores the name.
 */
#include "tintwerk/paint/tip_file.hpp"

#include <cstdio>
#include <cstring>

namespace tintwerk::paint {
namespace {

constexpr char kMagic[8] = {'I', 'K', 'T', 'I', 'P', '1', '\0', '\0'};
// The magic plus three 32-bit fields make a 20-byte header.
constexpr std::size_t kHeader = 8 + 4 + 4 + 4;

void putU32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t getU32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  // Each byte goes through unsigned char so values of 0x80 and up don't sign-extend into higher
  // bits; the caller must ensure at + 4 ≤ b.size().
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(b[at + std::size_t(i)])) << (8 * i);
  return v;
}

// The order of the checks decides the error text: a zero side is reported before an oversized one,
// and both before a long name.
Status checkLimits(std::uint64_t w, std::uint64_t h, std::size_t nameLen) {
  if (w == 0 || h == 0) return unexpected(std::string(kErrTipEmpty));
  if (w > kMaxTipSide || h > kMaxTipSide) return unexpected(std::string(kErrTipTooLarge));
  if (nameLen > kMaxTipName) return unexpected(std::string(kErrTipNameTooLong));
  return {};
}

}  // namespace

Expected<std::string> encodeTip(const StoredTip& t) {
  if (auto st = checkLimits(t.width, t.height, t.name.size()); !st.ok()) return unexpected(st.error());
  // Too few and too many samples both count as truncated.
  if (t.samples.size() != std::size_t(t.width) * t.height) return unexpected(std::string(kErrTipTruncated));
  std::string out(kMagic, sizeof kMagic);
  putU32(out, t.width);
  putU32(out, t.height);
  putU32(out, static_cast<std::uint32_t>(t.name.size()));
  out += t.name;
  out.reserve(out.size() + t.samples.size() * 2);
  for (std::uint16_t v : t.samples) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

Expected<StoredTip> decodeTip(std::string_view b) {
  if (b.size() < 8 || std::memcmp(b.data(), kMagic, 8) != 0) return unexpected(std::string(kErrNotATip));
  if (b.size() < kHeader) return unexpected(std::string(kErrTipTruncated));
  const std::uint32_t w = getU32(b, 8), h = getU32(b, 12), nameLen = getU32(b, 16);
  if (auto st = checkLimits(w, h, nameLen); !st.ok()) return unexpected(st.error());
  // Computed in 64 bits once the limits hold, so a header that declares a large tip with no
  // payload fails here, before resize allocates anything.
  const std::uint64_t need = kHeader + std::uint64_t(nameLen) + std::uint64_t(w) * h * 2;
  if (b.size() < need) return unexpected(std::string(kErrTipTruncated));
  // Trailing bytes after the samples make the buffer count as not a tip.
  if (b.size() > need) return unexpected(std::string(kErrNotATip));
  StoredTip t;
  t.width = w;
  t.height = h;
  t.name.assign(b.substr(kHeader, nameLen));
  t.samples.resize(std::size_t(w) * h);
  const char* p = b.data() + kHeader + nameLen;
  for (std::size_t i = 0; i < t.samples.size(); ++i)
    t.samples[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(p[2 * i]) |
                                              (static_cast<unsigned char>(p[2 * i + 1]) << 8));
  return t;
}

std::string tipContentId(const StoredTip& t) {
  std::uint64_t hsh = 0xcbf29ce484222325ull;
  // Width and height are mixed one byte at a time, all eight bytes each, but samples are mixed as
  // whole 16-bit values; the name never enters, so renaming keeps the id.
  auto mix = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      hsh ^= (v >> (8 * i)) & 0xff;
      hsh *= 0x100000001b3ull;
    }
  };
  mix(t.width);
  mix(t.height);
  for (std::uint16_t v : t.samples) {
    hsh ^= v;
    hsh *= 0x100000001b3ull;
  }
  char buf[17];
  // Zero-padded to 16 lowercase hex digits, which is exactly the form validTipId accepts.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hsh));
  return buf;
}

// Only ids that pass this check contain neither '/' nor '.', and only those should reach
// tipFileName.
bool validTipId(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string tipFileName(std::string_view id) { return "tips/" + std::string(id) + ".iktip"; }

SampledTip sampledFrom(const StoredTip& t) {
  return SampledTip::fromGrey16(static_cast<int>(t.width), static_cast<int>(t.height), t.samples);
}

}  // namespace tintwerk::paint

#pragma once
// Bounds-checked big-endian cursor over a byte span. Every read reports failure instead of
// running past the end; callers turn failures into their own message.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace tintwerk::psd::detail {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> d) : d_(d) {}

  std::size_t pos() const { return pos_; }
  std::size_t size() const { return d_.size(); }
  std::size_t remaining() const { return d_.size() - pos_; }
  bool atEnd() const { return pos_ >= d_.size(); }
  std::span<const std::uint8_t> data() const { return d_; }

  bool seek(std::size_t p) {
    if (p > d_.size()) return false;
    pos_ = p;
    return true;
  }
  bool skip(std::uint64_t n) {
    if (n > remaining()) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool bytes(std::uint64_t n, std::span<const std::uint8_t>& out) {
    if (n > remaining()) return false;
    out = d_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // A sub-reader over the next n bytes; this reader moves past them.
  bool sub(std::uint64_t n, ByteReader& out) {
    std::span<const std::uint8_t> s;
    if (!bytes(n, s)) return false;
    out = ByteReader(s);
    return true;
  }
  bool u8(std::uint8_t& v) {
    if (remaining() < 1) return false;
    v = d_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (remaining() < 2) return false;
    v = static_cast<std::uint16_t>((d_[pos_] << 8) | d_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool i16(std::int16_t& v) {
    std::uint16_t u;
    if (!u16(u)) return false;
    v = static_cast<std::int16_t>(u);
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (remaining() < 4) return false;
    v = (std::uint32_t(d_[pos_]) << 24) | (std::uint32_t(d_[pos_ + 1]) << 16) |
        (std::uint32_t(d_[pos_ + 2]) << 8) | std::uint32_t(d_[pos_ + 3]);
    pos_ += 4;
    return true;
  }
  bool i32(std::int32_t& v) {
    std::uint32_t u;
    if (!u32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool u64(std::uint64_t& v) {
    std::uint32_t hi = 0, lo = 0;
    if (!u32(hi) || !u32(lo)) return false;
    v = (std::uint64_t(hi) << 32) | lo;
    return true;
  }
  bool i64(std::int64_t& v) {
    std::uint64_t u;
    if (!u64(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool f64(double& v) {
    std::uint64_t u;
    if (!u64(u)) return false;
    std::memcpy(&v, &u, 8);
    return true;
  }
  // 4 (PSD) or 8 (PSB) byte length.
  bool len(bool wide, std::uint64_t& v) {
    if (wide) return u64(v);
    std::uint32_t u;
    if (!u32(u)) return false;
    v = u;
    return true;
  }
  bool key4(std::string& k) {
    if (remaining() < 4) return false;
    k.assign(reinterpret_cast<const char*>(d_.data() + pos_), 4);
    pos_ += 4;
    return true;
  }
  bool peekKey(std::size_t at, std::string& k) const {
    if (at > d_.size() || d_.size() - at < 4) return false;
    k.assign(reinterpret_cast<const char*>(d_.data() + at), 4);
    return true;
  }
  // Pascal string whose total length (count byte included) is padded to a multiple of pad.
  bool pascal(std::string& s, std::size_t pad) {
    std::size_t start = pos_;
    std::uint8_t n;
    if (!u8(n)) return false;
    std::span<const std::uint8_t> b;
    if (!bytes(n, b)) return false;
    s.assign(b.begin(), b.end());
    std::size_t used = pos_ - start;
    std::size_t padded = (used + pad - 1) / pad * pad;
    if (padded - used > remaining()) {
      pos_ = d_.size();
      return true;  // tolerate a missing final pad
    }
    pos_ = start + padded;
    return true;
  }
  // 4-byte character count + UTF-16BE, converted to UTF-8.
  bool unicode(std::string& s);

 private:
  std::span<const std::uint8_t> d_;
  std::size_t pos_ = 0;
};

// UTF-16BE code units to UTF-8 (unpaired surrogates become U+FFFD; a trailing NUL is dropped).
std::string utf16beToUtf8(const std::uint8_t* p, std::size_t units);

}  // namespace tintwerk::psd::detail

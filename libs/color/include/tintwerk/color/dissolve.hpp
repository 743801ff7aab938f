#pragma once
// Dissolve threshold: a deterministic hash of the document position, so the same
// pixel dissolves the same way on every redraw.

#include <cstdint>

namespace tintwerk::color {

// t(x, y) in [0, 1), unsigned 32-bit arithmetic with wrapping:
//   h = (x·0x8DA6B343) XOR (y·0xD8163841) XOR 0x9E3779B9
//   h = ((h >> 15) XOR h)·0x2C1B3C6D
//   t = (((h >> 12) XOR h) AND 0xFFFF)/65536
constexpr float dissolveThreshold(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = (x * 0x8DA6B343u) ^ (y * 0xD8163841u) ^ 0x9E3779B9u;
  h = ((h >> 15) ^ h) * 0x2C1B3C6Du;
  return static_cast<float>(((h >> 12) ^ h) & 0xFFFFu) / 65536.0f;
}

// Document coordinates are signed; they enter the hash as their 32-bit two's-complement bits.
constexpr float dissolveThreshold(std::int32_t x, std::int32_t y) {
  return dissolveThreshold(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// Whether a dissolved pixel shows the source: t(x, y) < amount, where amount is
// opacity × source alpha (layers) or opacity × mask (adjustment and fill layers).
constexpr bool dissolveShows(std::int32_t x, std::int32_t y, float amount) {
  return dissolveThreshold(x, y) < amount;
}

}  // namespace tintwerk::color

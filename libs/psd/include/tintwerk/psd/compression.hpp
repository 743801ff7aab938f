#pragma once
// Channel image data of PSD/PSB files: raw, PackBits RLE with per-row byte counts, and ZIP
// with and without prediction. Planes are returned as stored in the file (big-endian
// samples, 1-bit rows packed); callers convert them.

#include <cstdint>
#include <span>
#include <vector>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::psd {

enum class Compression : std::uint16_t { Raw = 0, Rle = 1, Zip = 2, ZipPredicted = 3 };

inline constexpr const char* kRleTooShort = "RLE data too short for declared size";
inline constexpr const char* kChannelSizeMismatch = "channel size mismatch";
inline constexpr const char* kUnknownCompression = "unknown channel compression";
inline constexpr const char* kZipDataDamaged = "ZIP channel data is damaged";

struct PlaneShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 8;  // bits per sample: 1, 8, 16 or 32
  // Bytes of one stored row.
  std::uint64_t rowBytes() const { return depth == 1 ? (std::uint64_t(width) + 7) / 8 : std::uint64_t(width) * (depth / 8); }
  std::uint64_t planeBytes() const { return rowBytes() * height; }
};

// PackBits: decodes src into exactly dst.size() bytes. Fails when src ends first.
Status unpackBits(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

// Decodes `planes` consecutive planes whose data starts with a table of planes*height row
// byte counts (2 bytes each, 4 in PSB) followed by the rows. Output: planes*planeBytes bytes.
// `consumed` (optional) receives the bytes read.
Expected<std::vector<std::uint8_t>> decodeRlePlanes(std::span<const std::uint8_t> data,
                                                     const PlaneShape& shape, std::uint32_t planes,
                                                     bool psb, std::size_t* consumed = nullptr);

// One channel's data following its 2-byte compression code.
Expected<std::vector<std::uint8_t>> decodeChannel(std::span<const std::uint8_t> data,
                                                   Compression c, const PlaneShape& shape, bool psb);

// The same into a caller's buffer of exactly shape.planeBytes() bytes (buffers can be reused
// between channels).
Status decodeChannelTo(std::span<const std::uint8_t> data, Compression c, const PlaneShape& shape, bool psb,
                       std::span<std::uint8_t> out);

// Undoes ZIP prediction in place on a decoded plane (big-endian samples).
void undoPrediction(std::uint8_t* plane, const PlaneShape& shape);

// The largest plausible decoded size for a compressed input length (a hostile length never
// makes the reader allocate beyond what the data could produce).
std::uint64_t maxDecodedSize(Compression c, std::uint64_t inputBytes);

}  // namespace tintwerk::psd

#pragma once
// Stored brush tips: a grey 16-bit bitmap with a name, its `.iktip` file form and the content
// id the tip library files it under.
//
// File layout (little-endian): "IKTIP1\0\0", u32 width, u32 height, u32 name length, the name
// (UTF-8), then width × height u16 samples, row by row. 0 is no paint, 65535 full paint.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/paint/stroke.hpp"

namespace tintwerk::paint {

inline constexpr std::uint32_t kMaxTipSide = 5000;
inline constexpr std::size_t kMaxTipName = 256;

inline constexpr const char* kErrNotATip = "not a brush tip file";
inline constexpr const char* kErrTipTruncated = "the brush tip file is truncated";
inline constexpr const char* kErrTipTooLarge = "a brush tip is at most 5000 × 5000 pixels";
inline constexpr const char* kErrTipEmpty = "a brush tip needs at least one pixel";
inline constexpr const char* kErrTipNameTooLong = "a brush tip name is at most 256 bytes";

struct StoredTip {
  std::string name;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint16_t> samples;
  friend bool operator==(const StoredTip&, const StoredTip&) = default;
};

// The bytes of the tip's file; fails when the tip breaks the limits above.
Expected<std::string> encodeTip(const StoredTip& tip);
// Reads a tip file. Sizes are checked against the limits and the byte count before anything
// is allocated.
Expected<StoredTip> decodeTip(std::string_view bytes);

// 16 lower-case hex digits derived from the size and samples (not the name): the same pixels
// always get the same id.
std::string tipContentId(const StoredTip& tip);
// Whether `id` has the form tipContentId gives (so it is safe in a file name).
bool validTipId(std::string_view id);
// "tips/{id}.iktip".
std::string tipFileName(std::string_view id);

// The level chain the stroke samples.
SampledTip sampledFrom(const StoredTip& tip);

}  // namespace tintwerk::paint

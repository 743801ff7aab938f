#pragma once
// Surface: an unbounded plane of pixels in document coordinates, stored as a sparse sorted map
// of shared 256 x 256 tiles plus a default pixel for everything outside them.
//
// Normalised samples: U8 v <-> v/255, U16 v <-> v/65535, F32 as stored (not clamped).
// Samples of a pixel are interleaved with alpha last.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/raster/pixel_format.hpp"
#include "tintwerk/raster/rect.hpp"
#include "tintwerk/raster/tile.hpp"

namespace tintwerk::raster {

struct TileCoord {
  std::int32_t tx = 0, ty = 0;
  friend constexpr bool operator==(const TileCoord&, const TileCoord&) = default;
  // Ordered by tx, then ty.
  friend constexpr bool operator<(const TileCoord& a, const TileCoord& b) {
    return a.tx != b.tx ? a.tx < b.tx : a.ty < b.ty;
  }
};

// Pixel rectangle covered by a tile.
constexpr Rect tileRect(TileCoord c) {
  return Rect::xywh(c.tx * kTileSize, c.ty * kTileSize, kTileSize, kTileSize);
}

class Surface {
 public:
  using TileEntry = std::pair<TileCoord, TileRef>;

  Surface() : Surface(PixelFormat{}) {}
  // A surface with an all-zero default pixel (transparent / black / unselected).
  explicit Surface(PixelFormat fmt);
  // The default pixel is given as stored bytes; it must be bytesPerPixel() long.
  static Expected<Surface> create(PixelFormat fmt, std::span<const std::uint8_t> defaultPixel);
  // The default pixel given as normalised samples (channels() of them).
  static Surface withDefault(PixelFormat fmt, std::span<const float> defaultSamples);

  const PixelFormat& format() const { return fmt_; }
  std::span<const std::uint8_t> defaultPixel() const {
    return {default_.data(), static_cast<std::size_t>(fmt_.bytesPerPixel())};
  }
  bool defaultIsZero() const;
  // Normalised value of sample i of the default pixel.
  float defaultSample(int i) const;
  void setDefaultSamples(std::span<const float> samples);

  // --- tiles -----------------------------------------------------------------------------
  std::size_t tileCount() const { return tiles_.size(); }
  const std::vector<TileEntry>& tiles() const { return tiles_; }
  std::size_t tileBytes() const { return std::size_t(kTilePixels) * fmt_.bytesPerPixel(); }
  // Stored tile bytes, or nullptr when the tile is absent.
  const std::uint8_t* tileData(TileCoord c) const;
  const TileRef* tile(TileCoord c) const;
  // Copy-on-write access: creates an absent tile filled with the default pixel and copies a
  // tile that another surface shares.
  std::uint8_t* tileForWrite(TileCoord c);
  // Installs a tile (must be tileBytes() long) or drops one.
  void setTile(TileCoord c, TileRef t);
  void removeTile(TileCoord c);
  void clearTiles() { tiles_.clear(); }
  // Whether this surface and `other` refer to the same buffer at `c` (both absent counts).
  bool sharesTile(const Surface& other, TileCoord c) const;
  // Pixel bounds of all stored tiles (empty when none).
  Rect tileBounds() const;

  // --- regions (normalised floats) ---------------------------------------------------------
  // Interleaved samples, width*height*channels() floats.
  std::vector<float> readRegion(const Rect& r) const;
  void readRegion(const Rect& r, float* out) const;
  Status writeRegion(const Rect& r, std::span<const float> data);
  // Straight-alpha RGBA floats, 4 per pixel.
  std::vector<float> readRegionRgba(const Rect& r) const;
  void readRegionRgba(const Rect& r, float* out) const;

  // --- regions (raw stored bytes) ---------------------------------------------------------
  std::vector<std::uint8_t> readRegionRaw(const Rect& r) const;
  void readRegionRaw(const Rect& r, std::uint8_t* out) const;
  Status writeRegionRaw(const Rect& r, std::span<const std::uint8_t> data);

  // Reads one pixel's normalised samples (channels() floats).
  void readPixel(std::int32_t x, std::int32_t y, float* out) const;

  // Same format, default and pixels (tiles compared by bytes; an absent tile equals a stored
  // tile of default pixels).
  bool samePixels(const Surface& other) const;

 private:
  std::vector<TileEntry>::iterator find(TileCoord c);
  std::vector<TileEntry>::const_iterator find(TileCoord c) const;
  TileRef makeDefaultTile() const;

  PixelFormat fmt_;
  std::array<std::uint8_t, kMaxBytesPerPixel> default_{};
  std::vector<TileEntry> tiles_;  // sorted by TileCoord
};

inline constexpr const char* kRegionLengthMismatch = "region data length mismatch";
inline constexpr const char* kInterleavedLengthMismatch = "interleaved length mismatch";
inline constexpr const char* kDefaultPixelWrongSize = "default pixel has wrong size for its format";

// Sample conversions between stored and normalised values.
// U8/U16 writes clamp to 0..1, scale, add 0.5 and truncate (NaN stores 0).
inline std::uint8_t quantizeU8(float v) {
  float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  return static_cast<std::uint8_t>(c * 255.f + 0.5f);
}
inline std::uint16_t quantizeU16(float v) {
  float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  return static_cast<std::uint16_t>(c * 65535.f + 0.5f);
}

// Converts n samples between stored bytes of `type` and normalised floats.
void samplesToFloat(SampleType type, const std::uint8_t* src, float* dst, std::size_t n);
void samplesFromFloat(SampleType type, const float* src, std::uint8_t* dst, std::size_t n);

}  // namespace tintwerk::raster

#pragma once
// 256 x 256 pixel tiles: reference-counted byte buffers shared between surface copies and
// copied before a shared tile is written.
//
// A tile whose pixels all hold one value (masks, backgrounds, transparent areas) can be kept
// as that value alone: uniform() hands out one process-wide buffer per value and tile size,
// so every such tile of every surface costs a reference, not its bytes. Reads see the full
// tile; such a buffer never counts as unique, so a write copies it first.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tintwerk::raster {

inline constexpr int kTileShift = 8;
inline constexpr int kTileSize = 1 << kTileShift;  // 256
inline constexpr int kTilePixels = kTileSize * kTileSize;

// Tile coordinates of a pixel coordinate (arithmetic shift: -1 belongs to tile -1).
constexpr std::int32_t tileOf(std::int32_t pixel) { return pixel >> kTileShift; }

class TileRef {
 public:
  TileRef() = default;
  TileRef(const TileRef& o) noexcept : b_(o.b_) { retain(); }
  TileRef(TileRef&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  TileRef& operator=(const TileRef& o) noexcept {
    if (b_ != o.b_) {
      TileRef tmp(o);
      std::swap(b_, tmp.b_);
    }
    return *this;
  }
  TileRef& operator=(TileRef&& o) noexcept {
    if (this != &o) {
      release();
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  ~TileRef() { release(); }

  // A fresh tile of `bytes` bytes; zeroed memory when asked (obtained already zeroed).
  static TileRef allocate(std::size_t bytes, bool zeroed);
  // A private copy of this tile's bytes.
  TileRef clone() const;
  // The shared tile of `bytes` bytes whose every pixel is the `bpp` bytes at `pixel`.
  static TileRef uniform(std::size_t bytes, const std::uint8_t* pixel, int bpp);
  // Whether every pixel of `bytes` bytes at `data` equals the first.
  static bool isUniform(const std::uint8_t* data, std::size_t bytes, int bpp);
  // `t` itself, or the shared uniform tile of its value when all its pixels are one value.
  static TileRef shareIfUniform(TileRef t, int bpp);

  explicit operator bool() const { return b_ != nullptr; }
  const std::uint8_t* data() const { return b_ ? payload(b_) : nullptr; }
  // Mutable access; only valid while this reference is the only one (see unique()).
  std::uint8_t* mutableData() { return b_ ? payload(b_) : nullptr; }
  std::size_t bytes() const { return b_ ? b_->bytes : 0; }
  // A uniform tile (see uniform()) is never unique: the pool may hand it out again.
  bool unique() const { return b_ && !b_->pooled && b_->refs.load(std::memory_order_acquire) == 1; }
  bool pooled() const { return b_ && b_->pooled; }
  std::uint32_t useCount() const { return b_ ? b_->refs.load(std::memory_order_relaxed) : 0; }
  // Identity of the shared buffer (for sharing checks and memory accounting).
  const void* identity() const { return b_; }

 private:
  struct Block {
    std::atomic<std::uint32_t> refs;
    std::uint32_t bytes;
    std::uint8_t pooled;  // a uniform tile owned by the pool's index
    std::uint8_t bpp;     // its pixel size (the pool's key is the first pixel and the size)
  };
  friend struct UniformPool;
  static constexpr std::size_t kHeader = 64;  // pixels keep malloc's 16-byte alignment
  static std::uint8_t* payload(Block* b) { return reinterpret_cast<std::uint8_t*>(b) + kHeader; }

  void retain() {
    if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release();

  Block* b_ = nullptr;
};

}  // namespace tintwerk::raster

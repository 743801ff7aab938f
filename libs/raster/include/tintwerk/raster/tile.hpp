#pragma once
// 256 x 256 pixel tiles: reference-counted byte buffers shared between surface copies and
// copied before a shared tile is written.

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

  explicit operator bool() const { return b_ != nullptr; }
  const std::uint8_t* data() const { return b_ ? payload(b_) : nullptr; }
  // Mutable access; only valid while this reference is the only one (see unique()).
  std::uint8_t* mutableData() { return b_ ? payload(b_) : nullptr; }
  std::size_t bytes() const { return b_ ? b_->bytes : 0; }
  bool unique() const { return b_ && b_->refs.load(std::memory_order_acquire) == 1; }
  std::uint32_t useCount() const { return b_ ? b_->refs.load(std::memory_order_relaxed) : 0; }
  // Identity of the shared buffer (for sharing checks and memory accounting).
  const void* identity() const { return b_; }

 private:
  struct Block {
    std::atomic<std::uint32_t> refs;
    std::uint32_t bytes;
  };
  static constexpr std::size_t kHeader = 64;  // pixels keep malloc's 16-byte alignment
  static std::uint8_t* payload(Block* b) { return reinterpret_cast<std::uint8_t*>(b) + kHeader; }

  void retain() {
    if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release();

  Block* b_ = nullptr;
};

}  // namespace tintwerk::raster

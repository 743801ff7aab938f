#include "tintwerk/raster/tile.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace tintwerk::raster {

// Index of the live uniform tiles by (size, pixel). It holds no reference: the last release of
// a uniform tile removes its entry, and a lookup never revives a tile whose count reached zero.
struct UniformPool {
  std::mutex m;
  std::unordered_map<std::string, TileRef::Block*> live;

  static UniformPool& get() {
    static UniformPool* p = new UniformPool();  // never destroyed: tiles may outlive statics
    return *p;
  }
  static std::string key(std::size_t bytes, const std::uint8_t* pixel, int bpp) {
    std::string k(sizeof(std::uint32_t) + std::size_t(bpp), '\0');
    const auto n = static_cast<std::uint32_t>(bytes);
    std::memcpy(k.data(), &n, sizeof n);
    std::memcpy(k.data() + sizeof n, pixel, std::size_t(bpp));
    return k;
  }
};

TileRef TileRef::allocate(std::size_t bytes, bool zeroed) {
  // calloc hands large blocks out as fresh zero pages, so a zero tile costs no fill.
  void* mem = zeroed ? std::calloc(1, kHeader + bytes) : std::malloc(kHeader + bytes);
  if (!mem) throw std::bad_alloc();  // allocation failure of a tile is fatal
  TileRef t;
  t.b_ = static_cast<Block*>(mem);
  new (&t.b_->refs) std::atomic<std::uint32_t>(1);
  t.b_->bytes = static_cast<std::uint32_t>(bytes);
  t.b_->pooled = 0;
  t.b_->bpp = 0;
  return t;
}

TileRef TileRef::clone() const {
  if (!b_) return {};
  TileRef t = allocate(b_->bytes, false);
  std::memcpy(payload(t.b_), payload(b_), b_->bytes);
  return t;
}

bool TileRef::isUniform(const std::uint8_t* data, std::size_t bytes, int bpp) {
  if (!data || bpp <= 0 || bytes < std::size_t(bpp)) return false;
  const std::size_t px = std::size_t(bpp);
  // The first row by pixels, then every other row against the first.
  const std::size_t row = std::min<std::size_t>(bytes, px * kTileSize);
  for (std::size_t o = px; o + px <= row; o += px)
    if (std::memcmp(data, data + o, px) != 0) return false;
  for (std::size_t o = row; o < bytes; o += row) {
    const std::size_t n = std::min(row, bytes - o);
    if (std::memcmp(data, data + o, n) != 0) return false;
  }
  return true;
}

TileRef TileRef::uniform(std::size_t bytes, const std::uint8_t* pixel, int bpp) {
  UniformPool& pool = UniformPool::get();
  const std::string k = UniformPool::key(bytes, pixel, bpp);
  std::lock_guard<std::mutex> lock(pool.m);
  auto it = pool.live.find(k);
  if (it != pool.live.end()) {
    Block* b = it->second;
    // A count of zero means its last holder is releasing it (and waits for this lock).
    std::uint32_t n = b->refs.load(std::memory_order_relaxed);
    while (n != 0 && !b->refs.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
    }
    if (n != 0) {
      TileRef t;
      t.b_ = b;
      return t;
    }
  }
  TileRef t = allocate(bytes, false);
  std::uint8_t* d = payload(t.b_);
  const std::size_t px = std::size_t(bpp);
  const std::size_t row = std::min<std::size_t>(bytes, px * kTileSize);
  for (std::size_t o = 0; o + px <= row; o += px) std::memcpy(d + o, pixel, px);
  for (std::size_t o = row; o < bytes; o += row) std::memcpy(d + o, d, std::min(row, bytes - o));
  t.b_->pooled = 1;
  t.b_->bpp = static_cast<std::uint8_t>(bpp);
  pool.live[k] = t.b_;
  return t;
}

TileRef TileRef::shareIfUniform(TileRef t, int bpp) {
  if (!t || t.pooled() || !isUniform(t.data(), t.bytes(), bpp)) return t;
  return uniform(t.bytes(), t.data(), bpp);
}

void TileRef::release() {
  if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (b_->pooled) {
      UniformPool& pool = UniformPool::get();
      std::lock_guard<std::mutex> lock(pool.m);
      auto it = pool.live.find(UniformPool::key(b_->bytes, payload(b_), b_->bpp));
      if (it != pool.live.end() && it->second == b_) pool.live.erase(it);
    }
    b_->refs.~atomic();
    std::free(b_);
  }
  b_ = nullptr;
}

}  // namespace tintwerk::raster

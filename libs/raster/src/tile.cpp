#include "tintwerk/raster/tile.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tintwerk::raster {

TileRef TileRef::allocate(std::size_t bytes, bool zeroed) {
  // calloc hands large blocks out as fresh zero pages, so a zero tile costs no fill.
  void* mem = zeroed ? std::calloc(1, kHeader + bytes) : std::malloc(kHeader + bytes);
  if (!mem) throw std::bad_alloc();  // allocation failure of a tile is fatal
  TileRef t;
  t.b_ = static_cast<Block*>(mem);
  new (&t.b_->refs) std::atomic<std::uint32_t>(1);
  t.b_->bytes = static_cast<std::uint32_t>(bytes);
  return t;
}

TileRef TileRef::clone() const {
  if (!b_) return {};
  TileRef t = allocate(b_->bytes, false);
  std::memcpy(payload(t.b_), payload(b_), b_->bytes);
  return t;
}

void TileRef::release() {
  if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b_->refs.~atomic();
    std::free(b_);
  }
  b_ = nullptr;
}

}  // namespace tintwerk::raster

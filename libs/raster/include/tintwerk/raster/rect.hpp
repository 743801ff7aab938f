/*
 * Half-open pixel rectangles, where x1 and y1 lie just outside the rectangle. Sizes are computed
 * in 64 bits. intersect turns every empty result into the all-zero Rect, and unite treats empty
 * operands as absent.
 */
#pragma once

#include <algorithm>
#include <cstdint>

namespace tintwerk::raster {

// Pixel rectangle with exclusive right and bottom edges.
struct Rect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  constexpr bool empty() const { return x1 <= x0 || y1 <= y0; }
  // The 64-bit subtraction keeps extreme spans exact. For example, x0 = -2147483648 and x1 =
  // 2147483647 give 4294967295. An inverted rectangle reports 0, never a negative width.
  constexpr std::int64_t width() const { return empty() ? 0 : std::int64_t(x1) - x0; }
  constexpr std::int64_t height() const { return empty() ? 0 : std::int64_t(y1) - y0; }
  constexpr std::int64_t area() const { return width() * height(); }
  constexpr bool contains(std::int32_t x, std::int32_t y) const {
    return x >= x0 && x < x1 && y >= y0 && y < y1;
  }
  constexpr Rect intersect(const Rect& o) const {
    Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    // Disjoint or touching rectangles give max/min bounds that are inverted or zero-wide. These
    // collapse to Rect{}, so callers can compare the result with == against an empty Rect.
    return r.empty() ? Rect{} : r;
  }
  // Union of two rectangles; an empty one is ignored.
  constexpr Rect unite(const Rect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;

  static constexpr Rect xywh(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return {x, y, x + w, y + h};
  }
};

}  // namespace tintwerk::raster

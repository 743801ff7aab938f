/*
 * Surface keeps a sparse image as fixed-size tiles held in a vector sorted by TileCoord, and one
 * default pixel stands in for every tile that is absent. Reads walk the tiles that overlap a
 * rectangle and either copy the tile's bytes or repeat the default pixel. Every write goes through
 * tileForWrite, which adds a tile filled with the default or clones a tile shared with another
 * holder before it hands out a mutable pointer, so copies of a Surface never see each other's
 * writes. The float methods convert between the stored sample type (U8, U16 or F32) and normalised
 * floats. The 8-bit path works four samples at a time and matches the scalar rules bit for bit.
 */
#include "tintwerk/raster/surface.hpp"

#include <algorithm>
#include <cstring>

#include "tintwerk/raster/convert.hpp"

namespace tintwerk::raster {

namespace {

// Holds i / 255 for every byte value. u8ToFloat uses it for its scalar tail; it is the same single
// float division as the vector path, so both paths agree.
struct U8Table {
  float v[256];
  U8Table() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i) / 255.f;
  }
};
// Built once during static initialisation; after that it is only read.
const U8Table kU8;

// Walks the tiles overlapping r in row-major tile order and calls
// fn(coord, tileRect ∩ r) for each.
template <class Fn>
void forEachTileIn(const Rect& r, Fn&& fn) {
  // An empty rectangle must return here, because x1 - 1 below would otherwise name a column
  // outside it.
  if (r.empty()) return;
  // x1 and y1 are exclusive, so the last covered column is x1 - 1. With 256-pixel tiles, x0 = 0
  // and x1 = 256 give only tile 0, and x1 = 257 adds tile 1.
  const std::int32_t tx0 = tileOf(r.x0), tx1 = tileOf(r.x1 - 1);
  const std::int32_t ty0 = tileOf(r.y0), ty1 = tileOf(r.y1 - 1);
  for (std::int32_t ty = ty0; ty <= ty1; ++ty) {
    for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
      TileCoord c{tx, ty};
      // The clipped part is what callers copy; it is never empty, because each visited tile
      // overlaps r.
      fn(c, tileRect(c).intersect(r));
    }
  }
}

}  // namespace

namespace {

// 8-bit samples to and from floats four at a time (SSE2 natively; SIMD128 where the browser build
// enables it),
// with the same float operations as the scalar forms v / 255 and quantizeU8, so the results are
// identical bit for bit.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
// Reinterprets the float lanes as integer lanes through memcpy, so the bitwise select in floatToU8
// can mask whole floats without aliasing through pointers.
inline I4 bitsOf(F4 v) {
  I4 b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
// Inverse of bitsOf: turns the masked integer lanes back into floats.
inline F4 floatsOf(I4 b) {
  F4 v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// n counts samples. Whole groups of four are widened to int lanes, converted and divided by 255.
// The remaining n % 4 samples come from the table, which gives the same value.
void u8ToFloat(const std::uint8_t* src, float* dst, std::size_t n) {
  std::size_t i = 0;
  const F4 scale = {255.f, 255.f, 255.f, 255.f};
  for (; i + 4 <= n; i += 4) {
    const I4 v = {src[i], src[i + 1], src[i + 2], src[i + 3]};
    const F4 f = __builtin_convertvector(v, F4) / scale;
    std::memcpy(dst + i, &f, sizeof f);
  }
  for (; i < n; ++i) dst[i] = kU8.v[src[i]];
}

// Clamps each float to [0, 1], scales it by 255, adds 0.5 and truncates. For example 0.5 becomes
// 127.5 + 0.5 = 128. The n % 4 tail goes through quantizeU8, which the tests require to agree
// exactly.
void floatToU8(const float* src, std::uint8_t* dst, std::size_t n) {
  std::size_t i = 0;
  const F4 zero = {0.f, 0.f, 0.f, 0.f}, one = {1.f, 1.f, 1.f, 1.f};
  const F4 scale = {255.f, 255.f, 255.f, 255.f}, half = {0.5f, 0.5f, 0.5f, 0.5f};
  for (; i + 4 <= n; i += 4) {
    F4 v;
    std::memcpy(&v, src + i, sizeof v);
    // v > 0 ? (v < 1 ? v : 1) : 0, NaN giving 0; comparisons give all-ones lanes.
    const I4 pos = v > zero, below = v < one;
    // Lanes below 1 keep v and the others take 1. The final AND with pos then zeroes lanes that
    // are not above 0, which covers negatives, -0 and NaN.
    const I4 clamped = ((bitsOf(v) & below) | (bitsOf(one) & ~below)) & pos;
    // After clamping, the product lies in [0, 255.5], so truncation rounds to nearest and the
    // integer always fits a byte: 1 gives 255.5, which truncates to 255.
    const I4 q = __builtin_convertvector(floatsOf(clamped) * scale + half, I4);
    for (int k = 0; k < 4; ++k) dst[i + std::size_t(k)] = static_cast<std::uint8_t>(q[k]);
  }
  for (; i < n; ++i) dst[i] = quantizeU8(src[i]);
}

}  // namespace

// n is a sample count, not a byte count; src must hold n × bytesPerSample bytes. U16 is read
// through memcpy in host byte order, so unaligned input works. F32 is copied unchanged, with no
// clamping.
void samplesToFloat(SampleType type, const std::uint8_t* src, float* dst, std::size_t n) {
  switch (type) {
    case SampleType::U8:
      u8ToFloat(src, dst, n);
      break;
    case SampleType::U16:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        // Full scale is 65535, so 32768 reads as 32768 / 65535.
        dst[i] = static_cast<float>(v) / 65535.f;
      }
      break;
    case SampleType::F32:
      std::memcpy(dst, src, n * 4);
      break;
  }
}

// U8 and U16 are clamped and quantised. F32 is copied as is, so values such as 2.5, and also NaN,
// are stored unchanged.
void samplesFromFloat(SampleType type, const float* src, std::uint8_t* dst, std::size_t n) {
  switch (type) {
    case SampleType::U8:
      floatToU8(src, dst, n);
      break;
    case SampleType::U16:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t v = quantizeU16(src[i]);
        std::memcpy(dst + 2 * i, &v, 2);
      }
      break;
    case SampleType::F32:
      std::memcpy(dst, src, n * 4);
      break;
  }
}

Surface::Surface(PixelFormat fmt) : fmt_(fmt) {}

// The default pixel must be exactly bytesPerPixel bytes long; it is stored as raw bytes with no
// conversion.
Expected<Surface> Surface::create(PixelFormat fmt, std::span<const std::uint8_t> defaultPixel) {
  if (defaultPixel.size() != static_cast<std::size_t>(fmt.bytesPerPixel()))
    return unexpected(std::string(kDefaultPixelWrongSize));
  Surface s(fmt);
  std::memcpy(s.default_.data(), defaultPixel.data(), defaultPixel.size());
  return s;
}

Surface Surface::withDefault(PixelFormat fmt, std::span<const float> samples) {
  Surface s(fmt);
  s.setDefaultSamples(samples);
  return s;
}

// Extra samples are ignored and missing ones stay zero. For example, two samples for an RGBA
// format leave blue and alpha at 0. The fill also clears bytes past bytesPerPixel, so
// defaultIsZero and samePixels see no stale data.
void Surface::setDefaultSamples(std::span<const float> samples) {
  const std::size_t n = std::min<std::size_t>(samples.size(), fmt_.channels());
  default_.fill(0);
  samplesFromFloat(fmt_.sample, samples.data(), default_.data(), n);
}

// Only the first bytesPerPixel bytes count. A true result lets makeDefaultTile skip the fill.
bool Surface::defaultIsZero() const {
  for (int i = 0; i < fmt_.bytesPerPixel(); ++i)
    if (default_[i]) return false;
  return true;
}

// An index outside [0, channels) reads as 0 rather than failing.
float Surface::defaultSample(int i) const {
  float v = 0.f;
  if (i >= 0 && i < fmt_.channels())
    samplesToFloat(fmt_.sample, default_.data() + i * fmt_.bytesPerSample(), &v, 1);
  return v;
}

// Binary search, which relies on tiles_ staying sorted by TileCoord. Every insertion goes in at
// its lower_bound position, which keeps that order. Returns end() when the tile is absent.
std::vector<Surface::TileEntry>::iterator Surface::find(TileCoord c) {
  auto it = std::lower_bound(tiles_.begin(), tiles_.end(), c,
                             [](const TileEntry& e, TileCoord k) { return e.first < k; });
  return (it != tiles_.end() && it->first == c) ? it : tiles_.end();
}

std::vector<Surface::TileEntry>::const_iterator Surface::find(TileCoord c) const {
  auto it = std::lower_bound(tiles_.begin(), tiles_.end(), c,
                             [](const TileEntry& e, TileCoord k) { return e.first < k; });
  return (it != tiles_.end() && it->first == c) ? it : tiles_.end();
}

// The pointer points into tiles_, so any insertion or removal of a tile invalidates it.
const TileRef* Surface::tile(TileCoord c) const {
  auto it = find(c);
  return it == tiles_.end() ? nullptr : &it->second;
}

const std::uint8_t* Surface::tileData(TileCoord c) const {
  auto it = find(c);
  return it == tiles_.end() ? nullptr : it->second.data();
}

// With an all-zero default the tile is allocated pre-zeroed and not filled. Otherwise one row is
// built pixel by pixel, and that row is copied to the rest.
TileRef Surface::makeDefaultTile() const {
  const std::size_t bpp = static_cast<std::size_t>(fmt_.bytesPerPixel());
  if (defaultIsZero()) return TileRef::allocate(tileBytes(), true);
  TileRef t = TileRef::allocate(tileBytes(), false);
  std::uint8_t* d = t.mutableData();
  // First row by repetition, then copied into the other 255 rows.
  for (int x = 0; x < kTileSize; ++x) std::memcpy(d + x * bpp, default_.data(), bpp);
  const std::size_t row = bpp * kTileSize;
  for (int y = 1; y < kTileSize; ++y) std::memcpy(d + y * row, d, row);
  return t;
}

// Returns writable bytes for tile c. An absent tile is inserted at its sorted position, filled
// with the default. A tile held by anyone else (another surface, a history copy or the uniform
// pool) is cloned first, so those holders keep the old bytes. A sole holder is written in place.
std::uint8_t* Surface::tileForWrite(TileCoord c) {
  auto it = std::lower_bound(tiles_.begin(), tiles_.end(), c,
                             [](const TileEntry& e, TileCoord k) { return e.first < k; });
  if (it == tiles_.end() || !(it->first == c)) {
    it = tiles_.insert(it, TileEntry{c, makeDefaultTile()});
    return it->second.mutableData();
  }
  // Assigning the clone releases this surface's reference to the shared buffer.
  if (!it->second.unique()) it->second = it->second.clone();
  return it->second.mutableData();
}

// Replaces the tile or inserts it in sorted order. The tile's size is not checked against the
// format; the caller must pass tileBytes() bytes.
void Surface::setTile(TileCoord c, TileRef t) {
  auto it = std::lower_bound(tiles_.begin(), tiles_.end(), c,
                             [](const TileEntry& e, TileCoord k) { return e.first < k; });
  if (it != tiles_.end() && it->first == c) {
    it->second = std::move(t);
  } else {
    tiles_.insert(it, TileEntry{c, std::move(t)});
  }
}

// Once removed, the area reads as the default pixel again.
void Surface::removeTile(TileCoord c) {
  auto it = find(c);
  if (it != tiles_.end()) tiles_.erase(it);
}

// True when neither surface has the tile, or when both point at the same buffer. Equal bytes held
// in different buffers count as not shared.
bool Surface::sharesTile(const Surface& other, TileCoord c) const {
  const TileRef* a = tile(c);
  const TileRef* b = other.tile(c);
  if (!a || !b) return !a && !b;
  return a->identity() == b->identity();
}

// The union of the rectangles of every stored tile, starting from an empty Rect. It covers whole
// tiles, not just the pixels that were written.
Rect Surface::tileBounds() const {
  Rect r;
  for (const auto& e : tiles_) r = r.unite(tileRect(e.first));
  return r;
}

// --- raw bytes ---------------------------------------------------------------------------

void Surface::readRegionRaw(const Rect& r, std::uint8_t* out) const {
  // out must hold r.area() × bpp bytes, row-major, with each row width × bpp bytes long.
  const std::size_t bpp = static_cast<std::size_t>(fmt_.bytesPerPixel());
  const std::size_t outRow = static_cast<std::size_t>(r.width()) * bpp;
  forEachTileIn(r, [&](TileCoord c, const Rect& part) {
    const std::uint8_t* td = tileData(c);
    const std::size_t n = static_cast<std::size_t>(part.width()) * bpp;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      // Position of this part inside the output: its row and its column relative to r's origin.
      std::uint8_t* dst = out + (y - r.y0) * outRow + (part.x0 - r.x0) * bpp;
      if (td) {
        // Offset inside the tile: the local row times the tile width plus the local column. For y
        // = -1 in tile row -1 the local row is -1 - (-256) = 255.
        const std::size_t off =
            ((y - c.ty * kTileSize) * std::size_t(kTileSize) + (part.x0 - c.tx * kTileSize)) * bpp;
        std::memcpy(dst, td + off, n);
      } else {
        // An absent tile is not created by a read; the default pixel is repeated into the output
        // instead.
        for (std::size_t x = 0; x < n; x += bpp) std::memcpy(dst + x, default_.data(), bpp);
      }
    }
  });
}

std::vector<std::uint8_t> Surface::readRegionRaw(const Rect& r) const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(r.area()) * fmt_.bytesPerPixel());
  readRegionRaw(r, out.data());
  return out;
}

Status Surface::writeRegionRaw(const Rect& r, std::span<const std::uint8_t> data) {
  const std::size_t bpp = static_cast<std::size_t>(fmt_.bytesPerPixel());
  // The check runs before any tile is touched, so a refused write leaves the surface unchanged.
  if (data.size() != static_cast<std::size_t>(r.area()) * bpp)
    return unexpected(std::string(kInterleavedLengthMismatch));
  const std::size_t inRow = static_cast<std::size_t>(r.width()) * bpp;
  forEachTileIn(r, [&](TileCoord c, const Rect& part) {
    // Called for each tile even when the write covers it completely, so a new tile is filled with
    // the default before it is overwritten.
    std::uint8_t* td = tileForWrite(c);
    const std::size_t n = static_cast<std::size_t>(part.width()) * bpp;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const std::uint8_t* src = data.data() + (y - r.y0) * inRow + (part.x0 - r.x0) * bpp;
      const std::size_t off =
          ((y - c.ty * kTileSize) * std::size_t(kTileSize) + (part.x0 - c.tx * kTileSize)) * bpp;
      std::memcpy(td + off, src, n);
    }
  });
  // An empty Status means success.
  return {};
}

// --- normalised floats -------------------------------------------------------------------

void Surface::readRegion(const Rect& r, float* out) const {
  const std::size_t ch = static_cast<std::size_t>(fmt_.channels());
  const std::size_t bps = static_cast<std::size_t>(fmt_.bytesPerSample());
  const std::size_t outRow = static_cast<std::size_t>(r.width()) * ch;
  // The default pixel is converted to floats once here, for every absent tile below.
  float def[kMaxChannels];
  samplesToFloat(fmt_.sample, default_.data(), def, ch);
  forEachTileIn(r, [&](TileCoord c, const Rect& part) {
    const std::uint8_t* td = tileData(c);
    const std::size_t n = static_cast<std::size_t>(part.width()) * ch;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      float* dst = out + (y - r.y0) * outRow + (part.x0 - r.x0) * ch;
      if (td) {
        const std::size_t off =
            ((y - c.ty * kTileSize) * std::size_t(kTileSize) + (part.x0 - c.tx * kTileSize)) * ch;
        samplesToFloat(fmt_.sample, td + off * bps, dst, n);
      } else {
        // Repeats the converted default pixel, ch floats at a time.
        for (std::size_t x = 0; x < n; x += ch) std::copy(def, def + ch, dst + x);
      }
    }
  });
}

std::vector<float> Surface::readRegion(const Rect& r) const {
  std::vector<float> out(static_cast<std::size_t>(r.area()) * fmt_.channels());
  readRegion(r, out.data());
  return out;
}

Status Surface::writeRegion(const Rect& r, std::span<const float> data) {
  const std::size_t ch = static_cast<std::size_t>(fmt_.channels());
  const std::size_t bps = static_cast<std::size_t>(fmt_.bytesPerSample());
  // The length is in floats (area × channels), checked before any tile is made.
  if (data.size() != static_cast<std::size_t>(r.area()) * ch)
    return unexpected(std::string(kRegionLengthMismatch));
  const std::size_t inRow = static_cast<std::size_t>(r.width()) * ch;
  forEachTileIn(r, [&](TileCoord c, const Rect& part) {
    std::uint8_t* td = tileForWrite(c);
    const std::size_t n = static_cast<std::size_t>(part.width()) * ch;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const float* src = data.data() + (y - r.y0) * inRow + (part.x0 - r.x0) * ch;
      const std::size_t off =
          ((y - c.ty * kTileSize) * std::size_t(kTileSize) + (part.x0 - c.tx * kTileSize)) * ch;
      // Conversion writes straight into the tile buffer, quantising U8 and U16 samples.
      samplesFromFloat(fmt_.sample, src, td + off * bps, n);
    }
  });
  return {};
}

// out must hold r.area() × 4 floats. Rgb, Indexed and Multichannel formats with alpha are read
// directly, with no toRgba step. Every other format is read one row at a time and converted
// through toRgba with its mode's rules.
void Surface::readRegionRgba(const Rect& r, float* out) const {
  if ((fmt_.mode == ColorMode::Rgb || fmt_.mode == ColorMode::Indexed ||
       fmt_.mode == ColorMode::Multichannel) && fmt_.alpha) {
    readRegion(r, out);  // already RGBA
    return;
  }
  const std::size_t ch = static_cast<std::size_t>(fmt_.channels());
  const std::size_t w = static_cast<std::size_t>(r.width());
  // One row buffer is reused for every row, so the memory used depends on the width only, not on
  // the area.
  std::vector<float> row(w * ch);
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    readRegion(Rect{r.x0, y, r.x1, y + 1}, row.data());
    // Output rows are w × 4 floats apart, whatever the source channel count.
    toRgba(fmt_, row.data(), out + (y - r.y0) * w * 4, w);
  }
}

std::vector<float> Surface::readRegionRgba(const Rect& r) const {
  std::vector<float> out(static_cast<std::size_t>(r.area()) * 4);
  readRegionRgba(r, out.data());
  return out;
}

// out must hold channels() floats. A pixel in an absent tile reads as the default.
void Surface::readPixel(std::int32_t x, std::int32_t y, float* out) const {
  const std::size_t ch = static_cast<std::size_t>(fmt_.channels());
  const TileCoord c{tileOf(x), tileOf(y)};
  const std::uint8_t* td = tileData(c);
  if (!td) {
    samplesToFloat(fmt_.sample, default_.data(), out, ch);
    return;
  }
  const std::size_t off =
      ((y - c.ty * kTileSize) * std::size_t(kTileSize) + (x - c.tx * kTileSize)) * ch;
  samplesToFloat(fmt_.sample, td + off * fmt_.bytesPerSample(), out, ch);
}

// Compares what the two surfaces show, not how they store it. Formats and default pixels must
// match. A tile present on one side only must hold nothing but the default pixel. A tile present
// on both sides must either be the same buffer or have equal bytes. So a tile written with the
// default value matches an absent one.
bool Surface::samePixels(const Surface& other) const {
  if (!(fmt_ == other.fmt_)) return false;
  const std::size_t bpp = static_cast<std::size_t>(fmt_.bytesPerPixel());
  if (std::memcmp(default_.data(), other.default_.data(), bpp) != 0) return false;
  auto isDefaultTile = [&](const std::uint8_t* d) {
    // Steps pixel by pixel over kTilePixels pixels, comparing each with the default.
    for (std::size_t i = 0; i < std::size_t(kTilePixels) * bpp; i += bpp)
      if (std::memcmp(d + i, default_.data(), bpp) != 0) return false;
    return true;
  };
  // Merge-walk the two sorted tile lists.
  auto a = tiles_.begin(), b = other.tiles_.begin();
  while (a != tiles_.end() || b != other.tiles_.end()) {
    // Either b is exhausted or a's coordinate comes first, so this tile exists only in this
    // surface.
    if (b == other.tiles_.end() || (a != tiles_.end() && a->first < b->first)) {
      if (!isDefaultTile(a->second.data())) return false;
      ++a;
    } else if (a == tiles_.end() || b->first < a->first) {
      if (!isDefaultTile(b->second.data())) return false;
      ++b;
    } else {
      // When both refer to the same buffer, the full memcmp is skipped.
      if (a->second.identity() != b->second.identity() &&
          std::memcmp(a->second.data(), b->second.data(), tileBytes()) != 0)
        return false;
      ++a;
      ++b;
    }
  }
  return true;
}

}  // namespace tintwerk::raster

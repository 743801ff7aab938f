// Mask surfaces, combine tables, sampling and the mask read service.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {

using raster::kTilePixels;
using raster::kTileSize;
using raster::TileCoord;
using raster::TileRef;

// An empty input rectangle is replaced by the default Rect, and data gets one byte per pixel of
// the stored rectangle, every byte set to fill.
MaskBuffer::MaskBuffer(const Rect& r, std::uint8_t fill)
    : rect(r.empty() ? Rect{} : r), data(std::size_t(rect.area()), fill) {}

// Builds a buffer over r and copies only the rows and columns shared with m. Pixels of r outside
// m.rect keep what MaskBuffer(r) gives them. For example, if m spans x 10..20 and r spans x
// 15..30, then common spans 15..20, and each row copies 5 bytes from m offset 5 to out offset 0.
MaskBuffer reframe(const MaskBuffer& m, const Rect& r) {
  MaskBuffer out(r);
  const Rect common = r.intersect(m.rect);
  for (std::int32_t y = common.y0; y < common.y1; ++y)
    std::memcpy(out.row(y) + (common.x0 - out.rect.x0), m.row(y) + (common.x0 - m.rect.x0), std::size_t(common.width()));
  return out;
}

Surface emptyMask() { return Surface(raster::PixelFormat::mask8()); }

// Built once on the first call. Every all-255 tile stored through putTile shares this buffer, so
// normalizeMask, maskBounds and maskIsEmpty can spot a full tile by comparing identity instead of
// scanning its pixels.
const TileRef& fullTile() {
  static const TileRef t = [] {
    TileRef r = TileRef::allocate(kTilePixels, false);
    std::memset(r.mutableData(), 255, kTilePixels);
    return r;
  }();
  return t;
}

namespace {

enum class TileKind { Zero, Full, Mixed };

// The first pixel decides the candidate kind. A first value other than 0 or 255 is Mixed at once.
// Otherwise any pixel that differs from it, such as 0,0,…,255, makes the tile Mixed.
TileKind classify(const std::uint8_t* p) {
  const std::uint8_t first = p[0];
  if (first != 0 && first != 255) return TileKind::Mixed;
  for (int i = 1; i < kTilePixels; ++i)
    if (p[i] != first) return TileKind::Mixed;
  return first == 0 ? TileKind::Zero : TileKind::Full;
}

// Stores a finished tile: dropped when zero, shared when full.
void putTile(Surface& s, TileCoord c, TileRef t) {
  switch (classify(t.data())) {
    case TileKind::Zero: s.removeTile(c); break;
    // Swapping in the shared tile lets the freshly filled buffer t be released.
    case TileKind::Full: s.setTile(c, fullTile()); break;
    case TileKind::Mixed: s.setTile(c, std::move(t)); break;
  }
}

// Gives inclusive tile indices. x1 and y1 are exclusive, so the last pixel is x1 - 1 and y1 - 1.
// The rectangle must be non-empty, which each caller checks before calling.
void tileRange(const Rect& r, std::int32_t& tx0, std::int32_t& ty0, std::int32_t& tx1, std::int32_t& ty1) {
  tx0 = raster::tileOf(r.x0);
  ty0 = raster::tileOf(r.y0);
  tx1 = raster::tileOf(r.x1 - 1);
  ty1 = raster::tileOf(r.y1 - 1);
}

}  // namespace

// Walks every tile that the buffer's rectangle touches and copies the overlapping part into a new
// tile. Tile pixels outside the buffer are left as allocate's second argument leaves them. putTile
// then drops the tile or shares it when its content allows.
Surface toSurface(const MaskBuffer& b) {
  Surface s = emptyMask();
  if (b.empty()) return s;
  std::int32_t tx0, ty0, tx1, ty1;
  tileRange(b.rect, tx0, ty0, tx1, ty1);
  for (std::int32_t ty = ty0; ty <= ty1; ++ty) {
    for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
      const Rect tr = raster::tileRect({tx, ty});
      const Rect r = tr.intersect(b.rect);
      if (r.empty()) continue;
      // Skip tiles whose part of the buffer is all zero without allocating.
      bool any = false;
      // The !any test ends the row scan as soon as one nonzero byte turns up.
      for (std::int32_t y = r.y0; y < r.y1 && !any; ++y) {
        const std::uint8_t* src = b.row(y) + (r.x0 - b.rect.x0);
        for (std::int64_t x = 0; x < r.width(); ++x)
          if (src[x]) {
            any = true;
            break;
          }
      }
      if (!any) continue;
      TileRef t = TileRef::allocate(kTilePixels, true);
      std::uint8_t* dst = t.mutableData();
      for (std::int32_t y = r.y0; y < r.y1; ++y)
        std::memcpy(dst + std::size_t(y - tr.y0) * kTileSize + std::size_t(r.x0 - tr.x0),
                    b.row(y) + (r.x0 - b.rect.x0), std::size_t(r.width()));
      putTile(s, {tx, ty}, std::move(t));
    }
  }
  return s;
}

// For mask8 surfaces the bytes are read directly. Any other format is read as floats and quantized
// to bytes.
MaskBuffer readMask(const Surface& s, const Rect& r) {
  MaskBuffer b(r);
  if (b.empty()) return b;
  if (s.format() == raster::PixelFormat::mask8()) {
    s.readRegionRaw(b.rect, b.data.data());
  } else {
    std::vector<float> f = s.readRegion(b.rect);
    const int ch = s.format().channels();
    // i * ch picks the first channel of pixel i, so only that channel becomes the mask value.
    for (std::size_t i = 0; i < b.data.size(); ++i) b.data[i] = raster::quantizeU8(f[i * std::size_t(ch)]);
  }
  return b;
}

void normalizeMask(Surface& s) {
  // The tile list is copied into a local vector first, so removing or replacing tiles inside the
  // loop does not disturb the iteration.
  std::vector<std::pair<TileCoord, TileRef>> tiles = s.tiles();
  for (auto& [c, t] : tiles) {
    // Tiles that already share the full buffer are in canonical form and are skipped without a
    // scan.
    if (t.identity() == fullTile().identity()) continue;
    switch (classify(t.data())) {
      case TileKind::Zero: s.removeTile(c); break;
      case TileKind::Full: s.setTile(c, fullTile()); break;
      case TileKind::Mixed: break;
    }
  }
}

// Unites the tight pixel bounds of each tile, with exclusive x1 and y1. A shared full tile adds
// its whole rectangle, and an all-zero tile adds nothing. For example, nonzero pixels only at x
// 3..5 of tile row 2 give {tr.x0+3, tr.y0+2, tr.x0+6, tr.y0+3}.
Rect maskBounds(const Surface& s) {
  Rect out;
  for (const auto& [c, t] : s.tiles()) {
    const Rect tr = raster::tileRect(c);
    const std::uint8_t* p = t.data();
    if (t.identity() == fullTile().identity()) {
      out = out.unite(tr);
      continue;
    }
    std::int32_t minx = kTileSize, miny = kTileSize, maxx = -1, maxy = -1;
    for (int y = 0; y < kTileSize; ++y) {
      const std::uint8_t* row = p + std::size_t(y) * kTileSize;
      for (int x = 0; x < kTileSize; ++x) {
        if (!row[x]) continue;
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        // Rows are scanned in increasing order, so the latest nonzero row is always the largest,
        // and no max is needed.
        maxy = y;
      }
    }
    if (maxx >= 0) out = out.unite({tr.x0 + minx, tr.y0 + miny, tr.x0 + maxx + 1, tr.y0 + maxy + 1});
  }
  return out;
}

// A shared full tile, or any nonzero byte, proves the mask is not empty. A surface with no tiles
// counts as empty.
bool maskIsEmpty(const Surface& s) {
  for (const auto& [c, t] : s.tiles()) {
    (void)c;
    if (t.identity() == fullTile().identity()) return false;
    const std::uint8_t* p = t.data();
    for (int i = 0; i < kTilePixels; ++i)
      if (p[i]) return false;
  }
  return true;
}

// Goes through toSurface, so tiles lying wholly inside area become the shared full tile, while
// edge tiles keep only their covered part.
Surface fullMask(const Rect& area) { return toSurface(MaskBuffer(area, 255)); }

// Inside area each value v becomes 255 - v. Everything outside area is absent in the result,
// whatever s holds there.
Surface invertMask(const Surface& s, const Rect& area) {
  Surface out = emptyMask();
  if (area.empty()) return out;
  std::int32_t tx0, ty0, tx1, ty1;
  tileRange(area, tx0, ty0, tx1, ty1);
  for (std::int32_t ty = ty0; ty <= ty1; ++ty) {
    for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
      const Rect tr = raster::tileRect({tx, ty});
      const Rect r = tr.intersect(area);
      // A null pointer means s has no tile at this coordinate, and it is read as all zeros.
      const std::uint8_t* src = s.tileData({tx, ty});
      // A missing source tile that area covers completely inverts to all 255, so the shared tile
      // is stored without allocating.
      if (!src && r == tr) {
        out.setTile({tx, ty}, fullTile());
        continue;
      }
      TileRef t = TileRef::allocate(kTilePixels, true);
      std::uint8_t* dst = t.mutableData();
      for (std::int32_t y = r.y0; y < r.y1; ++y) {
        const std::size_t off = std::size_t(y - tr.y0) * kTileSize;
        for (std::int32_t x = r.x0 - tr.x0; x < r.x1 - tr.x0; ++x)
          dst[off + std::size_t(x)] = std::uint8_t(255 - (src ? src[off + std::size_t(x)] : 0));
      }
      // A source tile that was full inverts to all zeros here, and putTile drops it.
      putTile(out, {tx, ty}, std::move(t));
    }
  }
  return out;
}

// --- combining --------------------------------------------------------------------------

std::optional<CombineMode> combineModeFromName(std::string_view s) {
  // Matching is exact and case-sensitive. Any other string yields nullopt.
  if (s == "replace") return CombineMode::Replace;
  if (s == "add") return CombineMode::Add;
  if (s == "subtract") return CombineMode::Subtract;
  if (s == "intersect") return CombineMode::Intersect;
  return std::nullopt;
}

const char* combineModeName(CombineMode m) {
  switch (m) {
    case CombineMode::Replace: return "replace";
    case CombineMode::Add: return "add";
    case CombineMode::Subtract: return "subtract";
    case CombineMode::Intersect: return "intersect";
  }
  // Reached only for a value outside the four enumerators.
  return "replace";
}

namespace {

std::array<std::uint8_t, 65536> buildTable(CombineMode m) {
  std::array<std::uint8_t, 65536> t{};
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const double fa = a / 255.0, fb = b / 255.0;
      double v = fb;
      switch (m) {
        case CombineMode::Replace: v = fb; break;
        case CombineMode::Add: v = std::max(fa, fb); break;
        case CombineMode::Subtract: v = fa * (1.0 - fb); break;
        case CombineMode::Intersect: v = std::min(fa, fb); break;
      }
      t[std::size_t(a) * 256 + std::size_t(b)] = toByte(v);
    }
  }
  return t;
}

}  // namespace

const std::array<std::uint8_t, 65536>& combineTable(CombineMode m) {
  // The array order must match the enumerators' numeric values, because the function indexes the
  // array by the cast mode. All four tables are built on the first call.
  static const std::array<std::uint8_t, 65536> tables[4] = {
      buildTable(CombineMode::Replace), buildTable(CombineMode::Add),
      buildTable(CombineMode::Subtract), buildTable(CombineMode::Intersect)};
  return tables[static_cast<int>(m)];
}

// A missing operand counts as an empty mask. Only the sorted, de-duplicated union of both
// operands' tile coordinates is visited, because a coordinate absent from both stays empty under
// every mode.
std::optional<Surface> combine(const std::optional<Surface>& a, const std::optional<Surface>& b,
                               CombineMode m) {
  static const Surface kEmpty = emptyMask();
  const Surface& A = a ? *a : kEmpty;
  const Surface& B = b ? *b : kEmpty;
  const auto& table = combineTable(m);
  Surface out = emptyMask();
  std::vector<TileCoord> coords;
  for (const auto& t : A.tiles()) coords.push_back(t.first);
  for (const auto& t : B.tiles()) coords.push_back(t.first);
  std::sort(coords.begin(), coords.end());
  coords.erase(std::unique(coords.begin(), coords.end()), coords.end());
  for (const TileCoord& c : coords) {
    const TileRef* ta = A.tile(c);
    const TileRef* tb = B.tile(c);
    // Tiles that pass through unchanged keep their buffer.
    if (m == CombineMode::Replace || (m == CombineMode::Add && !ta)) {
      if (tb) putTile(out, c, *tb);
      continue;
    }
    // With no B tile, Add gives max(a, 0) = a and Subtract gives a·(1 − 0) = a, so A's tile is
    // kept as it is.
    if (!tb && m != CombineMode::Intersect) {
      if (ta) putTile(out, c, *ta);
      continue;
    }
    if (!ta || !tb) {
      // Intersect with either side missing gives min(·, 0) = 0, and Subtract with A missing gives
      // 0, so nothing is stored.
      if (m == CombineMode::Intersect || m == CombineMode::Subtract) continue;
    }
    const std::uint8_t* pa = ta ? ta->data() : nullptr;
    const std::uint8_t* pb = tb->data();
    TileRef t = TileRef::allocate(kTilePixels, false);
    std::uint8_t* dst = t.mutableData();
    for (int i = 0; i < kTilePixels; ++i)
      dst[i] = table[std::size_t(pa ? pa[i] : 0) * 256 + pb[i]];
    putTile(out, c, std::move(t));
  }
  // Returns nullopt rather than an empty surface when no tiles survive.
  if (out.tileCount() == 0) return std::nullopt;
  return out;
}

// --- sampling ---------------------------------------------------------------------------

Rgba8Image sampleSurface(const Surface& s, const Rect& r) {
  Rgba8Image img;
  img.rect = r;
  if (r.empty()) return img;
  // Starts zeroed. The surface is then read one tile-clipped piece at a time, reusing buf.
  img.px.assign(std::size_t(r.area()) * 4, 0);
  std::int32_t tx0, ty0, tx1, ty1;
  tileRange(r, tx0, ty0, tx1, ty1);
  std::vector<float> buf;
  for (std::int32_t ty = ty0; ty <= ty1; ++ty) {
    for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
      const Rect tr = raster::tileRect({tx, ty}).intersect(r);
      buf.resize(std::size_t(tr.area()) * 4);
      s.readRegionRgba(tr, buf.data());
      const std::size_t w = std::size_t(tr.width());
      for (std::int32_t y = tr.y0; y < tr.y1; ++y) {
        // The destination pixel sits at row (y − r.y0) of the image, column (tr.x0 − r.x0), with
        // four bytes per pixel.
        std::uint8_t* dst = img.px.data() + (std::size_t(y - r.y0) * std::size_t(r.width()) + std::size_t(tr.x0 - r.x0)) * 4;
        const float* src = buf.data() + std::size_t(y - tr.y0) * w * 4;
        for (std::size_t i = 0; i < w * 4; ++i) dst[i] = raster::quantizeU8(src[i]);
      }
    }
  }
  return img;
}

int wandTolerance(double tolerance) {
  // The 0.001 nudge lets values just below an integer count as that integer, and the result is
  // clamped to 0..255. For example, 31.9995 gives 32, 12.7 gives 12, −3 gives 0 and 300 gives 255.
  const double t = std::floor(tolerance + 0.001);
  return t < 0 ? 0 : t > 255 ? 255 : int(t);
}

MaskBuffer luminosity(const std::vector<float>& rgba, const Rect& r) {
  MaskBuffer b(r);
  for (std::size_t i = 0; i < b.data.size(); ++i) {
    const float* p = &rgba[i * 4];
    // Rec. 601 luma weights scaled by alpha. rgba must hold four floats per pixel of r. For
    // example, opaque white gives 1.0, and red at alpha 0.5 gives 0.1495.
    b.data[i] = toByte((0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) * p[3]);
  }
  return b;
}

// --- mask read service ------------------------------------------------------------------

void selectionCoverage(const doc::Document& d, const Rect& r, float* out) {
  // out must have room for r.area() floats.
  const std::size_t n = std::size_t(r.area());
  if (!d.selection) {
    // With no selection the whole document counts as selected.
    std::fill(out, out + n, 1.f);
    return;
  }
  const MaskBuffer b = readMask(*d.selection, r);
  for (std::size_t i = 0; i < n; ++i) out[i] = b.data[i] / 255.f;
}

std::vector<float> selectionCoverage(const doc::Document& d, const Rect& r) {
  std::vector<float> out(std::size_t(r.area()));
  selectionCoverage(d, r, out.data());
  return out;
}

}  // namespace tintwerk::algo

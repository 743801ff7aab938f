/*
 * Keeps a grid of GPU textures that mirror one document's composited pixels and draws them into an
 * ImGui draw list. syncDamage and syncDisplay only mark tiles invalid, using the revision and
 * damage rectangle or a change in screen colours. draw then renders the invalid visible tiles,
 * nearest the view centre first and within a time budget. It stores each tile as its own texture
 * or as a cell of a shared atlas for zoomed-out levels, then draws a checkerboard pass and a tile
 * pass. Older renderings stand in until new ones arrive, and a failed texture creation sets
 * failed_ and ends the frame early.
 */
#include "canvas.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/raster/tile.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {

namespace {



ImVec2 iv(Vec2 v) { return ImVec2(float(v.x), float(v.y)); }

}  // namespace

// Frees each tile's own texture, then both atlases; with no host nothing is destroyed.
TileCache::~TileCache() {
  for (Tile& t : tiles_)
    if (t.tex && host_) host_->destroy(t.tex);
  dropAtlas();
}

// Clears the atlas flags on every tile as well, so no tile goes on sampling a destroyed atlas
// texture.
void TileCache::dropAtlas() {
  for (Atlas* a : {&atlas_, &prev_}) {
    if (a->tex && host_) host_->destroy(a->tex);
    *a = Atlas{};
  }
  for (Tile& t : tiles_) t.inAtlas = t.inPrev = false;
}

// One texture is cached in statics for the last host seen; a different host gets a freshly created
// one, and a null host yields null, which makes draw fall back to white quads.
void* TileCache::checkerTexture(TextureHost* host) {
  static void* tex = nullptr;
  static TextureHost* owner = nullptr;
  if (tex && owner == host) return tex;
  // Light 255, dark 204: a cell is dark when column + row is odd.
  const std::uint8_t l = 255, d = 204;
  // Four RGBA pixels in row order: (0,0) light, (1,0) dark, (0,1) dark, (1,1) light.
  const std::uint8_t px[16] = {l, l, l, 255, d, d, d, 255, d, d, d, 255, l, l, l, 255};
  tex = host ? host->create(2, 2, px, true, true) : nullptr;
  owner = host;
  return tex;
}

// Grid size is a ceiling division by the tile size, e.g. 1000 px wide with 256-px tiles gives
// (1000 + 255) / 256 = 4 columns. assign then leaves every tile invalid with no texture.
void TileCache::reset(std::uint32_t w, std::uint32_t h) {
  dropAtlas();
  for (Tile& t : tiles_)
    if (t.tex && host_) host_->destroy(t.tex);
  docW_ = w;
  docH_ = h;
  cols_ = int((w + raster::kTileSize - 1) / raster::kTileSize);
  rows_ = int((h + raster::kTileSize - 1) / raster::kTileSize);
  tiles_.assign(std::size_t(cols_) * std::size_t(rows_), Tile{});
}

void TileCache::syncDamage(const engine::OpenDocument& od) {
  const auto& d = od.doc();
  // A new size or a new session means a different document: the grid is rebuilt and the current
  // revision adopted, with no damage pass needed.
  if (d.size.width != docW_ || d.size.height != docH_ || od.sessionId != sessionId_) {
    reset(d.size.width, d.size.height);
    sessionId_ = od.sessionId;
    revision_ = od.revision;
    return;
  }
  if (od.revision == revision_) return;
  // One commit since we looked: its damage rectangle is exact. Anything else: all tiles.
  if (od.revision == revision_ + 1 && od.damaged) {
    const raster::Rect r = *od.damaged;
    if (!r.empty()) {
      const int tx0 = std::max(0, r.x0 / raster::kTileSize);
      const int ty0 = std::max(0, r.y0 / raster::kTileSize);
      const int tx1 = std::min(cols_ - 1, (r.x1 - 1) / raster::kTileSize);
      const int ty1 = std::min(rows_ - 1, (r.y1 - 1) / raster::kTileSize);
      for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) tiles_[std::size_t(ty * cols_ + tx)].valid = false;
    }
  } else {
    // Several commits were skipped or no rectangle was reported, so nothing smaller than the whole
    // grid is known to be damaged.
    for (Tile& t : tiles_) t.valid = false;
  }
  revision_ = od.revision;
}

void TileCache::syncDisplay(const engine::OpenDocument& od, const DisplayPrefs& prefs) {
  // Textures are kept; invalid tiles are re-rendered and overwritten in place by draw.
  if (display_.update(od, prefs))
    for (Tile& t : tiles_) t.valid = false;
}

void TileCache::draw(ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t,
                     double pixelsPerPoint, double budgetMs, CanvasStats& stats, bool pixelGrid) {
  const auto& d = od.doc();
  // Per-frame figures start from zero each call; uploadsTotal keeps counting across frames.
  stats.uploadsLastFrame = 0;
  stats.compositeMs = stats.uploadMs = 0;
  stats.tilesPending = 0;
  if (docW_ == 0 || docH_ == 0) return;
  const double W = docW_, H = docH_;
  // Guards the divisions below against a zero or negative pixel ratio.
  const double ppp = pixelsPerPoint > 0 ? pixelsPerPoint : 1.0;
  const Vec2 c0 = t.docToScreen({0, 0}), c1 = t.docToScreen({W, 0}),
             c2 = t.docToScreen({W, H}), c3 = t.docToScreen({0, H});

  // Soft shadow around the page: widening translucent outlines, shifted down; only the border
  // band is filled, so a software rasteriser pays for the edge, not the page area. Axis-aligned
  // views only.
  if (std::fabs(t.rotation) < 1e-8) {
    // Screen bounding box of the four page corners, which is the page itself while the view is
    // unrotated.
    float bx0 = 1e30f, by0 = 1e30f, bx1 = -1e30f, by1 = -1e30f;
    for (Vec2 p : {c0, c1, c2, c3}) {
      bx0 = std::min(bx0, float(p.x)); by0 = std::min(by0, float(p.y));
      bx1 = std::max(bx1, float(p.x)); by1 = std::max(by1, float(p.y));
    }
    // Eight outlines: the offset g grows by 2 device pixels per step, alpha falls from 23 to 2,
    // and all are shifted 4 points down. At ppp 2 the first outline sits 1 point out.
    for (int i = 1; i <= 8; ++i) {
      const float g = float(i) * 2.0f * float(1.0 / ppp);
      dl->AddRect(ImVec2(bx0 - g, by0 - g + 4), ImVec2(bx1 + g, by1 + g + 4),
                  IM_COL32(0, 0, 0, 26 - 3 * i), g, 0, 2.0f * float(1.0 / ppp));
    }
  }

  // Checkerboard anchored to the document's top-left corner; cells of 8 device pixels. It is
  // drawn per tile, only under tiles that are not known to be opaque.
  void* checker = checkerTexture(host_);
  // The checker texture spans two cells per UV unit. At scale 1 and ppp 1, cellPoints is 8 and
  // uvPerDoc is 1/16, so one repeat covers 16 document pixels.
  const double cellPoints = 8.0 / ppp;
  const double uvPerDoc = t.scale / cellPoints / 2.0;

  // Visible document rectangle.
  const ScreenRect& r = t.rect;
  // Bounding box of the view rectangle's corners in document space, so rotated views are covered
  // too.
  double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
  for (Vec2 s : {Vec2{r.x0, r.y0}, Vec2{r.x1, r.y0}, Vec2{r.x1, r.y1}, Vec2{r.x0, r.y1}}) {
    const Vec2 p = t.screenToDoc(s);
    minx = std::min(minx, p.x); maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y); maxy = std::max(maxy, p.y);
  }
  const int T = raster::kTileSize;
  // Clamped first, so the indices stay in range; a view that misses the page is caught on the next
  // test.
  const int tx0 = std::clamp(int(std::floor(minx / T)), 0, cols_ - 1);
  const int tx1 = std::clamp(int(std::floor(maxx / T)), 0, cols_ - 1);
  const int ty0 = std::clamp(int(std::floor(miny / T)), 0, rows_ - 1);
  const int ty1 = std::clamp(int(std::floor(maxy / T)), 0, rows_ - 1);
  // Returns before any rendering when the view lies wholly off the page; the shadow is already
  // drawn.
  if (maxx < 0 || maxy < 0 || minx > W || miny > H) return;

  // Detail level: device pixels per document pixel decides the texture size.
  const double zoom = t.scale * ppp;
  // Picks the largest level up to 6 that still gives at least one texel per device pixel. Zoom
  // 0.3: 0.3 × 2 ≤ 1 gives level 1, and 0.3 × 4 > 1 stops there; zoom 1 stays at level 0.
  int level = 0;
  while (level < 6 && zoom * double(1 << (level + 1)) <= 1.0) ++level;

  // Zoomed out, tiles live in one atlas when it fits a modest texture.
  const int cell = T >> level;
  // Level 0 never uses the atlas. Example: 79 columns at level 2 (64-px cells) need 5056 px, over
  // 4096, so those tiles get their own textures.
  const bool useAtlas = level > 0 && cols_ * cell <= 4096 && rows_ * cell <= 4096;
  if (useAtlas && atlas_.level != level) {
    // On a level change the older previous atlas is destroyed and the current one becomes
    // previous. Tiles keep their old cell sizes and opacity for display, and tiles that lived in
    // it are marked for re-rendering.
    if (prev_.tex) host_->destroy(prev_.tex);
    prev_ = atlas_;
    for (Tile& tl : tiles_) {
      tl.inPrev = tl.inAtlas;
      tl.prevW = tl.texW;
      tl.prevH = tl.texH;
      tl.prevOpaque = tl.opaque;
      if (tl.inAtlas) tl.valid = false;
      tl.inAtlas = false;
    }
    atlas_ = Atlas{host_->create(cols_ * cell, rows_ * cell, nullptr, false, true), level,
                   cols_ * cell, rows_ * cell};
    // prev_ has already taken the old atlas, so a failure leaves atlas_ without a texture and
    // stops the frame.
    if (!atlas_.tex) {
      failed_ = true;
      return;
    }
  }

  // Render the tiles that need it, nearest the view centre first, within the budget.
  struct Want {
    int tx, ty;
    double dist;
  };
  std::vector<Want> wants;
  const Vec2 mid = t.center;
  for (int ty = ty0; ty <= ty1; ++ty)
    for (int tx = tx0; tx <= tx1; ++tx) {
      const Tile& tile = tiles_[std::size_t(ty * cols_ + tx)];
      // A tile is current only at the wanted level and in the right store (atlas or its own
      // texture); at level 0 the store test is waived.
      if (tile.valid && tile.level == level && (tile.inAtlas == useAtlas || level == 0)) continue;
      // Squared distance from the tile centre to the view centre in document pixels; only the
      // ordering matters.
      const double cx = (tx + 0.5) * T - mid.x, cy = (ty + 0.5) * T - mid.y;
      wants.push_back({tx, ty, cx * cx + cy * cy});
    }
  std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) { return a.dist < b.dist; });
  const auto begin = Clock::now();
  for (const Want& w : wants) {
    // The first tile is always rendered, even with a zero budget, so each frame makes progress.
    // Skipped tiles stay invalid and are counted as pending for the next frame.
    if (stats.uploadsLastFrame > 0 && msSince(begin) > budgetMs) {
      ++stats.tilesPending;
      continue;
    }
    Tile& tile = tiles_[std::size_t(w.ty * cols_ + w.tx)];
    // Edge tiles are clipped to the document, so they can be smaller than a full tile.
    const raster::Rect tr = raster::Rect{w.tx * T, w.ty * T, std::min((w.tx + 1) * T, int(docW_)),
                         std::min((w.ty + 1) * T, int(docH_))};
    const auto c = Clock::now();
    // Ceiling shift, e.g. a 100-px edge at level 2 gives (100 + 3) >> 2 = 25 texels, never less
    // than 1.
    const int outW = std::max(1, int((tr.width() + (1 << level) - 1) >> level));
    const int outH = std::max(1, int((tr.height() + (1 << level) - 1) >> level));
    compose::CompositeBuffer buf = level == 0 ? compose::renderRegion(d, tr)
                                              : compose::renderReduced(d, tr, outW, outH);
    const int bw = int(buf.width()), bh = int(buf.height());
    stats.compositeMs += msSince(c);
    // An empty buffer leaves the tile invalid, so it is tried again next frame.
    if (bw <= 0 || bh <= 0) continue;
    const auto u = Clock::now();
    // The screen-colour transform runs in place over the float pixels, four channels each, before
    // conversion to bytes.
    display_.apply(buf.rgba.data(), buf.rgba.size() / 4);
    scratch_.resize(std::size_t(bw) * std::size_t(bh) * 4);
    bool opaque = true;
    for (std::size_t i = 0; i < scratch_.size(); ++i) scratch_[i] = toByte(buf.rgba[i]);
    // The alpha scan stops at the first texel below 255.
    for (std::size_t i = 3; i < scratch_.size() && opaque; i += 4) opaque = scratch_[i] == 255;
    tile.opaque = opaque;
    if (useAtlas) {
      // Writes at the tile's cell origin; an edge tile fills only part of its cell, and texW/texH
      // record that part for the UVs.
      host_->updateRegion(atlas_.tex, w.tx * cell, w.ty * cell, bw, bh, scratch_.data());
      tile.inAtlas = true;
    } else {
      // A size change (a new level or an edge tile) needs a new texture; the same size is updated
      // in place.
      if (tile.tex && (tile.texW != bw || tile.texH != bh)) {
        host_->destroy(tile.tex);
        tile.tex = nullptr;
      }
      if (!tile.tex) {
        tile.tex = host_->create(bw, bh, scratch_.data(), false, true);
        if (!tile.tex) {
          // The rest of the frame, drawing included, is abandoned once the cache has failed.
          failed_ = true;
          return;
        }
      } else {
        host_->update(tile.tex, bw, bh, scratch_.data());
      }
      tile.inAtlas = false;
    }
    tile.texW = bw;
    tile.texH = bh;
    tile.level = level;
    tile.valid = true;
    stats.uploadMs += msSince(u);
    ++stats.uploadsLastFrame;
    ++stats.uploadsTotal;
  }

  // What shows for a tile: its texture or atlas cell at the wanted level, else whatever older
  // rendering it has (another level or a damaged version) until the new one arrives.
  struct Source {
    void* tex = nullptr;
    ImVec2 uv0{0, 0}, uv1{1, 1};
    bool opaque = false;
  };
  // Preference: a cell of the current atlas, then the tile's own texture, then its cell in the
  // previous atlas, else nothing, leaving the checkerboard alone under it.
  auto sourceOf = [&](const Tile& tile, int tx, int ty) {
    Source src;
    // UVs from the cell origin over the atlas size. Example: level 1 (128-px cells), a 512-px
    // atlas and tx 2 give u0 = 0.5; an edge tile 60 wide gives u1 = 0.5 + 60/512.
    auto cellOf = [&](const Atlas& a, int tw, int th) {
      const int c = T >> a.level;
      src.tex = a.tex;
      src.uv0 = ImVec2(float(tx * c) / float(a.w), float(ty * c) / float(a.h));
      src.uv1 = ImVec2(src.uv0.x + float(tw) / float(a.w), src.uv0.y + float(th) / float(a.h));
    };
    if (tile.inAtlas && (useAtlas || !tile.tex || tile.level != 0)) {
      cellOf(atlas_, tile.texW, tile.texH);
      src.opaque = tile.opaque;
    } else if (tile.tex && (tile.level == 0 || !tile.inPrev)) {
      src.tex = tile.tex;
      src.opaque = tile.opaque;
    } else if (tile.inPrev) {
      cellOf(prev_, tile.prevW, tile.prevH);
      src.opaque = tile.prevOpaque;
    }
    return src;
  };
  // Checkerboard under tiles that are not known to be opaque, then the tiles: two passes, so
  // that quads sharing the atlas texture merge into one draw call.
  for (int pass = 0; pass < 2; ++pass)
    for (int ty = ty0; ty <= ty1; ++ty)
      for (int tx = tx0; tx <= tx1; ++tx) {
        const Source src = sourceOf(tiles_[std::size_t(ty * cols_ + tx)], tx, ty);
        // The checkerboard is skipped only under a source that is known to be opaque.
        if (pass == 0 && src.tex && src.opaque) continue;
        if (pass == 1 && !src.tex) continue;
        // The tile rectangle is clipped to the page and each corner is mapped on its own, so
        // rotation and flip carry into the quad.
        const double x0 = tx * T, y0 = ty * T;
        const double x1 = std::min<double>((tx + 1) * T, W), y1 = std::min<double>((ty + 1) * T, H);
        const ImVec2 p0 = iv(t.docToScreen({x0, y0})), p1 = iv(t.docToScreen({x1, y0})),
                     p2 = iv(t.docToScreen({x1, y1})), p3 = iv(t.docToScreen({x0, y1}));
        if (pass == 1) {
          dl->AddImageQuad(src.tex, p0, p1, p2, p3, src.uv0, ImVec2(src.uv1.x, src.uv0.y), src.uv1,
                           ImVec2(src.uv0.x, src.uv1.y));
        } else if (checker) {
          // UVs come from document coordinates, so the pattern runs unbroken across tiles and
          // stays fixed to the page corner.
          dl->AddImageQuad(checker, p0, p1, p2, p3, ImVec2(float(x0 * uvPerDoc), float(y0 * uvPerDoc)),
                           ImVec2(float(x1 * uvPerDoc), float(y0 * uvPerDoc)),
                           ImVec2(float(x1 * uvPerDoc), float(y1 * uvPerDoc)),
                           ImVec2(float(x0 * uvPerDoc), float(y1 * uvPerDoc)));
        } else {
          dl->AddQuadFilled(p0, p1, p2, p3, IM_COL32(255, 255, 255, 255));
        }
      }

  // Pixel grid above 500 %.
  if (pixelGrid && zoom > 5.0) {
    const ImU32 col = IM_COL32(128, 128, 128, 64);
    const int gx0 = std::max(0, int(std::floor(minx))), gx1 = std::min(int(W), int(std::ceil(maxx)));
    const int gy0 = std::max(0, int(std::floor(miny))), gy1 = std::min(int(H), int(std::ceil(maxy)));
    for (int x = gx0; x <= gx1; ++x)
      dl->AddLine(iv(t.docToScreen({double(x), double(gy0)})), iv(t.docToScreen({double(x), double(gy1)})), col);
    for (int y = gy0; y <= gy1; ++y)
      dl->AddLine(iv(t.docToScreen({double(gx0), double(y)})), iv(t.docToScreen({double(gx1), double(y)})), col);
  }
}

}  // namespace tintwerk::shell

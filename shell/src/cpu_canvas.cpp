/*
 * Renders the active document on the CPU. The document is cut into square tiles of kTileSize
 * document pixels, and each tile is composited at full size or shrunk by a power of two chosen
 * from the zoom, then kept as RGBA8 bytes. On each frame the visible tiles are resampled, over a
 * checkerboard and an optional pixel grid, into one screen-sized image that is uploaded as a
 * single texture. syncDamage and syncDisplay mark tiles invalid from document revisions and colour
 * settings before draw refills them, nearest the view centre first and within a time budget.
 * generation_ counts tile changes and forms part of the key that lets an unchanged frame reuse the
 * image.
 */
#include "cpu_canvas.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/raster/tile.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {

namespace {



// Returns the largest reduction level from 0 to 6 that still leaves at least one device pixel per
// reduced pixel; the level grows while zoom·2^(level+1) ≤ 1. For zoom 0.2 the products are 0.4,
// then 0.8, then 1.6, which stops the loop at level 2. Any zoom of 0.5 or more gives level 0.
int levelFor(double zoom) {
  int level = 0;
  while (level < 6 && zoom * double(1 << (level + 1)) <= 1.0) ++level;
  return level;
}

}  // namespace

CpuCanvas::~CpuCanvas() {
  // A texture is only ever created through host_, so with no host there is nothing to destroy.
  if (tex_ && host_) host_->destroy(tex_);
}

// Rebuilds the tile grid with every tile invalid. The column and row counts round up so that a
// partial tile covers the remainder; with T = 256, a width of 600 gives 3 columns.
void CpuCanvas::reset(std::uint32_t w, std::uint32_t h, int level) {
  docW_ = w;
  docH_ = h;
  level_ = level;
  cols_ = int((w + raster::kTileSize - 1) / raster::kTileSize);
  rows_ = int((h + raster::kTileSize - 1) / raster::kTileSize);
  tiles_.assign(std::size_t(cols_) * std::size_t(rows_), Tile{});
  // Bumping generation_ forces the screen image to be rebuilt even when the view has not moved.
  ++generation_;
}

void CpuCanvas::syncDamage(const engine::OpenDocument& od) {
  const auto& d = od.doc();
  // A new size or a different document session throws away every tile and adopts the current
  // revision, without looking at any damage.
  if (d.size.width != docW_ || d.size.height != docH_ || od.sessionId != sessionId_) {
    reset(d.size.width, d.size.height, level_);
    sessionId_ = od.sessionId;
    revision_ = od.revision;
    return;
  }
  if (od.revision == revision_) return;
  // One commit since the last look: its damage rectangle is exact; anything else redraws all.
  if (od.revision == revision_ + 1 && od.damaged) {
    const raster::Rect r = *od.damaged;
    if (!r.empty()) {
      const int T = raster::kTileSize;
      for (int ty = std::max(0, r.y0 / T); ty <= std::min(rows_ - 1, (r.y1 - 1) / T); ++ty)
        for (int tx = std::max(0, r.x0 / T); tx <= std::min(cols_ - 1, (r.x1 - 1) / T); ++tx)
          tiles_[std::size_t(ty * cols_ + tx)].valid = false;
    }
  } else {
    for (Tile& t : tiles_) t.valid = false;
  }
  revision_ = od.revision;
}

void CpuCanvas::syncDisplay(const engine::OpenDocument& od, const DisplayPrefs& prefs) {
  // Tiles store colours that are already converted for the screen, so when update reports a change
  // every tile must be composited again.
  if (display_.update(od, prefs)) {
    for (Tile& t : tiles_) t.valid = false;
    ++generation_;
  }
}

void CpuCanvas::draw(ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t, double pixelsPerPoint,
                     double budgetMs, CanvasStats& stats, bool pixelGrid) {
  // The per-frame counters restart here; uploadsTotal keeps accumulating across frames.
  stats.uploadsLastFrame = 0;
  stats.compositeMs = stats.uploadMs = 0;
  stats.tilesPending = 0;
  // An empty document draws nothing and leaves the texture unchanged.
  if (docW_ == 0 || docH_ == 0) return;
  const double ppp = pixelsPerPoint > 0 ? pixelsPerPoint : 1.0;
  const double zoom = t.scale * ppp;  // device pixels per document pixel
  const int level = levelFor(zoom);
  // Tiles stored at another level have the wrong texel size, so a level change discards all of
  // them.
  if (level != level_) reset(docW_, docH_, level);
  const int T = raster::kTileSize;
  const double W = docW_, H = docH_;

  // Visible tiles, nearest the view centre first, rendered within the budget.
  const ScreenRect& r = t.rect;
  // Maps the four screen corners through screenToDoc and takes their bounding box, so the tile
  // range covers whatever mapping the transform applies.
  double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
  for (Vec2 s : {Vec2{r.x0, r.y0}, Vec2{r.x1, r.y0}, Vec2{r.x1, r.y1}, Vec2{r.x0, r.y1}}) {
    const Vec2 p = t.screenToDoc(s);
    minx = std::min(minx, p.x); maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y); maxy = std::max(maxy, p.y);
  }
  // Without this test, the clamps below would pick edge tiles even when the whole view lies
  // outside the document.
  const bool anyVisible = !(maxx < 0 || maxy < 0 || minx > W || miny > H);
  const int tx0 = std::clamp(int(std::floor(minx / T)), 0, cols_ - 1);
  const int tx1 = std::clamp(int(std::floor(maxx / T)), 0, cols_ - 1);
  const int ty0 = std::clamp(int(std::floor(miny / T)), 0, rows_ - 1);
  const int ty1 = std::clamp(int(std::floor(maxy / T)), 0, rows_ - 1);
  struct Want {
    int tx, ty;
    double dist;
  };
  std::vector<Want> wants;
  if (anyVisible)
    for (int ty = ty0; ty <= ty1; ++ty)
      for (int tx = tx0; tx <= tx1; ++tx) {
        if (tiles_[std::size_t(ty * cols_ + tx)].valid) continue;
        // Uses the squared distance from the tile centre to t.center, since only the sort order
        // matters.
        const double cx = (tx + 0.5) * T - t.center.x, cy = (ty + 0.5) * T - t.center.y;
        wants.push_back({tx, ty, cx * cx + cy * cy});
      }
  std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) { return a.dist < b.dist; });
  const auto begin = Clock::now();
  const auto& d = od.doc();
  for (const Want& w : wants) {
    // The first tile of a frame is always rendered, so the canvas keeps making progress even when
    // one tile takes longer than the budget. The remaining tiles stay invalid, are counted as
    // pending, and wait for later frames.
    if (stats.uploadsLastFrame > 0 && msSince(begin) > budgetMs) {
      ++stats.tilesPending;
      continue;
    }
    Tile& tile = tiles_[std::size_t(w.ty * cols_ + w.tx)];
    const raster::Rect tr{w.tx * T, w.ty * T, std::min((w.tx + 1) * T, int(docW_)), std::min((w.ty + 1) * T, int(docH_))};
    // The output size is the tile size divided by 2^level, rounded up and kept at least 1. A
    // 100-pixel-wide edge tile at level 2 gives (100+3)>>2 = 25.
    const int outW = std::max(1, int((tr.width() + (1 << level) - 1) >> level));
    const int outH = std::max(1, int((tr.height() + (1 << level) - 1) >> level));
    const auto c = Clock::now();
    compose::CompositeBuffer buf = level == 0 ? compose::renderRegion(d, tr) : compose::renderReduced(d, tr, outW, outH);
    stats.compositeMs += msSince(c);
    tile.w = int(buf.width());
    tile.h = int(buf.height());
    // Screen conversion is applied to the floats before they are quantised to bytes.
    display_.apply(buf.rgba.data(), buf.rgba.size() / 4);
    tile.px.resize(buf.rgba.size());
    for (std::size_t i = 0; i < buf.rgba.size(); ++i) tile.px[i] = toByte(buf.rgba[i]);
    // An empty buffer leaves the tile invalid, so it is requested again on the next frame.
    tile.valid = tile.w > 0 && tile.h > 0;
    ++stats.uploadsLastFrame;
    ++stats.uploadsTotal;
    ++generation_;
  }
  // Memory bound while panning a large document at 100 %: drop tiles out of view.
  std::size_t held = 0;
  for (const Tile& tl : tiles_) held += tl.px.size();
  // When tile bytes exceed 128 MiB, every tile outside the current visible range is reset to an
  // empty, invalid tile.
  if (held > (std::size_t(128) << 20)) {
    for (int ty = 0; ty < rows_; ++ty)
      for (int tx = 0; tx < cols_; ++tx)
        if (tx < tx0 || tx > tx1 || ty < ty0 || ty > ty1) tiles_[std::size_t(ty * cols_ + tx)] = Tile{};
  }

  // The screen image: one device pixel per texel over the canvas area.
  const int sw = std::max(1, int(std::lround(r.width() * ppp)));
  const int sh = std::max(1, int(std::lround(r.height() * ppp)));
  // p00 is the document position of the centre of the first device pixel, and p10−p00 and p01−p00
  // are the per-pixel steps along x and y. The loop below walks document coordinates by adding
  // these steps, which assumes screenToDoc is affine.
  const Vec2 p00 = t.screenToDoc({r.x0 + 0.5 / ppp, r.y0 + 0.5 / ppp});
  const Vec2 p10 = t.screenToDoc({r.x0 + 1.5 / ppp, r.y0 + 0.5 / ppp});
  const Vec2 p01 = t.screenToDoc({r.x0 + 0.5 / ppp, r.y0 + 1.5 / ppp});
  const bool grid = pixelGrid && zoom > 5.0;
  // If the key and the texture are both unchanged, the previous image is reused and nothing is
  // uploaded.
  const Key key{p00.x, p00.y, p10.x - p00.x, p10.y - p00.y, p01.x - p00.x, p01.y - p00.y, sw, sh, grid, generation_};
  const auto u = Clock::now();
  if (!(key == key_) || !tex_) {
    key_ = key;
    sw_ = sw;
    sh_ = sh;
    screen_.assign(std::size_t(sw) * std::size_t(sh) * 4, 0);
    const double cell = 8.0 / zoom;  // checker cell in document pixels (8 device pixels)
    // inv turns a document offset inside a tile into a texel offset inside the reduced tile.
    const double inv = 1.0 / double(1 << level);
    for (int y = 0; y < sh; ++y) {
      double dx = key.a + key.e * y, dy = key.b + key.f * y;
      std::uint8_t* out = screen_.data() + std::size_t(y) * std::size_t(sw) * 4;
      for (int x = 0; x < sw; ++x, dx += key.c, dy += key.d, out += 4) {
        // Pixels outside the document keep the zero fill, including alpha 0.
        if (dx < 0 || dy < 0 || dx >= W || dy >= H) continue;
        const int ix = int(dx), iy = int(dy);
        const bool dark = ((long long)(dx / cell) + (long long)(dy / cell)) & 1;
        const float chk = dark ? 204.f / 255.f : 1.f;
        float cr = chk, cg = chk, cb = chk, a = 0.f, sr = 0, sg = 0, sb = 0;
        // Tiles are indexed by full-size document tiles at every level; only their texel grids
        // shrink.
        const Tile& tile = tiles_[std::size_t((iy / T) * cols_ + ix / T)];
        if (tile.valid) {
          // The min keeps the offset inside the stored texels. For example, at level 2 a document
          // offset of 255 gives 63.75, which truncates to texel 63.
          const int lx = std::min(tile.w - 1, int((dx - (ix / T) * T) * inv));
          const int ly = std::min(tile.h - 1, int((dy - (iy / T) * T) * inv));
          const std::uint8_t* s = tile.px.data() + (std::size_t(ly) * std::size_t(tile.w) + std::size_t(lx)) * 4;
          a = float(s[3]) / 255.f;
          sr = float(s[0]) / 255.f;
          sg = float(s[1]) / 255.f;
          sb = float(s[2]) / 255.f;
          // Composites the straight-alpha tile colour over the checker colour.
          cr = sr * a + chk * (1.f - a);
          cg = sg * a + chk * (1.f - a);
          cb = sb * a + chk * (1.f - a);
        }
        // Grid lines fall on the first device pixel of each document pixel row and column, because
        // the fractional offset times zoom stays below 1 only there. They are drawn only where the
        // tile has coverage.
        if (grid && a > 0.f && ((dx - std::floor(dx)) * zoom < 1.0 || (dy - std::floor(dy)) * zoom < 1.0)) {
          const float ga = 0.25f * a;
          // Mixes a light value for the uncovered part with the covered colour's luma, using the
          // 0.299/0.587/0.114 weights.
          const float luma = (1.f - a) * 0.9f + a * (0.299f * sr + 0.587f * sg + 0.114f * sb);
          // A smoothstep over luma 0.35–0.75, quantised to eighths, moves the line from white on
          // dark pixels toward darkening on light ones.
          float tt = std::clamp((luma - 0.35f) / 0.4f, 0.f, 1.f);
          tt = tt * tt * (3.f - 2.f * tt);
          tt = std::round(tt * 8.f) / 8.f;
          const float white = ga * (1.f - tt), black = ga * 0.64f * tt;
          cr = cr * (1.f - white - black) + white;
          cg = cg * (1.f - white - black) + white;
          cb = cb * (1.f - white - black) + white;
        }
        out[0] = toByte(cr);
        out[1] = toByte(cg);
        out[2] = toByte(cb);
        out[3] = 255;
      }
    }
    if (host_) {
      // A size change recreates the texture; otherwise the existing texture is updated in place.
      if (tex_ && (texW_ != sw || texH_ != sh)) {
        host_->destroy(tex_);
        tex_ = nullptr;
      }
      if (!tex_) {
        tex_ = host_->create(sw, sh, screen_.data(), false, true);
        texW_ = sw;
        texH_ = sh;
      } else {
        host_->update(tex_, sw, sh, screen_.data());
      }
    }
  }
  stats.uploadMs += msSince(u);
  if (dl && tex_)
    dl->AddImage(tex_, ImVec2(float(r.x0), float(r.y0)), ImVec2(float(r.x0 + sw / ppp), float(r.y0 + sh / ppp)));
}

bool overGpuBudget(App& app, const engine::OpenDocument& od) {
  AppState& s = app.state();
  double budget = 2048;
  // The budget defaults to 2048 MB unless the preference holds a number.
  if (auto p = s.engine->preferences().get("performance.gpuMemoryMb"); p && p->is_number()) budget = p->get<double>();
  // One RGBA8 texel per document pixel, plus a third for the zoomed-out levels.
  const double needed = double(od.doc().size.width) * double(od.doc().size.height) * 4.0 * (4.0 / 3.0) / 1048576.0;
  s.gpuLayerFit = Json{{"needed", std::ceil(needed)}, {"budget", budget}};
  const bool over = needed > budget;
  // gpuBudgetLogged holds the last session that was logged, so each document is reported once.
  if (over && s.gpuBudgetLogged != od.sessionId) {
    std::fprintf(stderr, "layers exceed the GPU memory budget; full refresh on the CPU\n");
    s.gpuBudgetLogged = od.sessionId;
  }
  return over;
}

void drawCpuCanvas(App& app, ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t) {
  AppState& s = app.state();
  // A new canvas replaces the old one when the session changes; the old one's destructor frees its
  // texture once the last owner releases it.
  if (!s.cpuCanvas || s.cpuCanvasDoc != od.sessionId) {
    s.cpuCanvas = std::make_shared<CpuCanvas>(s.platform.textures);
    s.cpuCanvasDoc = od.sessionId;
  }
  // Damage and display changes must invalidate tiles before draw decides which tiles to render.
  s.cpuCanvas->syncDamage(od);
  s.cpuCanvas->syncDisplay(od, displayPrefs(s.engine->preferences()));
  // While screenshots are queued the budget is effectively unlimited, so the whole view renders in
  // one frame.
  const double budget = s.screenshots.empty() ? 14.0 : 1e9;
  // The pixel grid is shown only when both extras and pixelGrid are set.
  s.cpuCanvas->draw(dl, od, t, s.pixelsPerPoint, budget, s.canvas, s.extras && s.pixelGrid);
}

}  // namespace tintwerk::shell

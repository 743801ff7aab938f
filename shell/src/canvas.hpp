#pragma once
// GPU tiles of one document: one texture per 256 × 256 document tile, re-rendered only when
// the engine reports the tile damaged or the view needs another detail level.

#include <cstdint>
#include <vector>

#include "display_color.hpp"
#include "tintwerk/engine/engine.hpp"
#include "tintwerk/shell/app.hpp"

struct ImDrawList;

namespace tintwerk::shell {

class TileCache {
 public:
  explicit TileCache(TextureHost* host) : host_(host) {}
  ~TileCache();
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  // Marks tiles damaged since the last call (by revision and the engine's damage rectangle).
  void syncDamage(const engine::OpenDocument& od);
  // Follows the document's screen colours (profile, proof view, gamut warning); a change
  // redraws every tile.
  void syncDisplay(const engine::OpenDocument& od, const DisplayPrefs& prefs);
  // Renders and uploads what the view needs, within a time budget; then draws.
  void draw(ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t,
            double pixelsPerPoint, double budgetMs, CanvasStats& stats, bool pixelGrid);

  static void* checkerTexture(TextureHost* host);
  // A texture could not be created (GPU memory or a lost device): the CPU path takes over.
  bool failed() const { return failed_; }

 private:
  struct Tile {
    void* tex = nullptr;
    int level = -1;  // detail level of the texture (size 256 >> level)
    int texW = 0, texH = 0;
    bool valid = false;
    bool opaque = false;  // every texel has alpha 255: no checkerboard needed under it
    bool inAtlas = false;  // has a cell in the current atlas
    bool inPrev = false;   // has a cell in the previous atlas (shown until re-rendered)
    int prevW = 0, prevH = 0;
    bool prevOpaque = false;
  };
  void reset(std::uint32_t w, std::uint32_t h);
  void dropAtlas();
  TextureHost* host_;
  bool failed_ = false;
  std::uint32_t docW_ = 0, docH_ = 0;
  int cols_ = 0, rows_ = 0;
  std::vector<Tile> tiles_;
  std::uint64_t revision_ = 0;
  std::uint64_t sessionId_ = 0;
  std::vector<std::uint8_t> scratch_;
  DisplayColor display_;
  // Zoomed-out levels share one atlas texture (one cell of 256 >> level per tile), so a
  // zoomed-out view is one draw call instead of one per tile.
  struct Atlas {
    void* tex = nullptr;
    int level = -1;
    int w = 0, h = 0;
  };
  Atlas atlas_, prev_;  // the previous level's atlas stays visible while the new one fills
};

}  // namespace tintwerk::shell

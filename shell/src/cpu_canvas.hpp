#pragma once
// The CPU path of the canvas: composited tiles kept in memory at the view's detail level and
// resampled on the CPU into one screen-sized image (checkerboard and pixel grid included),
// which is the only texture handed to the toolkit.

#include <cstdint>
#include <vector>

#include "display_color.hpp"
#include "tintwerk/engine/engine.hpp"
#include "tintwerk/shell/app.hpp"

struct ImDrawList;

namespace tintwerk::shell {

class CpuCanvas {
 public:
  explicit CpuCanvas(TextureHost* host) : host_(host) {}
  ~CpuCanvas();
  CpuCanvas(const CpuCanvas&) = delete;
  CpuCanvas& operator=(const CpuCanvas&) = delete;

  void syncDamage(const engine::OpenDocument& od);
  // Follows the document's screen colours; a change redraws every tile.
  void syncDisplay(const engine::OpenDocument& od, const DisplayPrefs& prefs);
  void draw(ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t, double pixelsPerPoint,
            double budgetMs, CanvasStats& stats, bool pixelGrid);

  // The screen image of the last draw (RGBA8, straight alpha), for tests.
  const std::vector<std::uint8_t>& image() const { return screen_; }
  int imageWidth() const { return sw_; }
  int imageHeight() const { return sh_; }

 private:
  struct Tile {
    std::vector<std::uint8_t> px;  // (256 >> level)² RGBA8 or smaller at the edges
    int w = 0, h = 0;
    bool valid = false;
  };
  void reset(std::uint32_t w, std::uint32_t h, int level);
  TextureHost* host_;
  std::uint32_t docW_ = 0, docH_ = 0;
  int cols_ = 0, rows_ = 0, level_ = 0;
  std::uint64_t revision_ = 0, sessionId_ = 0;
  std::vector<Tile> tiles_;
  DisplayColor display_;
  std::vector<std::uint8_t> screen_;
  int sw_ = 0, sh_ = 0;
  void* tex_ = nullptr;
  int texW_ = 0, texH_ = 0;
  // What the screen image was made from; a frame that changes none of it reuses the image.
  struct Key {
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    int w = 0, h = 0;
    bool grid = false;
    std::uint64_t generation = 0;
    bool operator==(const Key&) const = default;
  } key_;
  std::uint64_t generation_ = 0;  // bumps whenever a tile changes
};

// Whether the document's textures would exceed the GPU memory budget (preference
// performance.gpuMemoryMb); logs once per document when they do. Fills `neededMb`/`budgetMb`.
bool overGpuBudget(App& app, const engine::OpenDocument& od);

// Draws the active document on the CPU path (the canvas's hook).
void drawCpuCanvas(App& app, ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t);

}  // namespace tintwerk::shell

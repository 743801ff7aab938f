// Canvas tiles: frame cost of drawing a 6000 x 4000, ten-layer document and the tiles a
// one-tile edit re-uploads. Textures go to a counting host, so this measures the CPU side
// (composite, conversion, draw-list building), not a GPU.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstring>

#include "../shell/src/canvas.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/requests.hpp"

using namespace tintwerk;

namespace {

class CountingHost final : public shell::TextureHost {
 public:
  void* create(int, int, const std::uint8_t*, bool, bool) override {
    ++uploads;
    return reinterpret_cast<void*>(++next);
  }
  void update(void*, int, int, const std::uint8_t*) override { ++uploads; }
  void updateRegion(void*, int, int, int, int, const std::uint8_t*) override { ++uploads; }
  void destroy(void*) override {}
  std::uintptr_t next = 0;
  long uploads = 0;
};

struct Fixture {
  engine::Engine engine;
  CountingHost host;
  std::unique_ptr<shell::TileCache> cache;
  shell::CanvasStats stats;
  doc::LayerId paintLayer = 0;

  Fixture() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 800);
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    auto ok = [&](const char* id, engine::Json p) {
      auto r = engine::invoke(engine, id, p);
      if (!r) std::abort();
      return *r;
    };
    ok("file.new", {{"width", 6000}, {"height", 4000}});
    const char* blends[] = {"multiply", "screen", "overlay", "softLight", "normal"};
    for (int i = 0; i < 4; ++i)
      ok("layer.newFillLayer.gradient", {{"opacity", 0.6}, {"blend", blends[i]}});
    const char* colours[] = {"#ff3000", "#20a0ff", "#30ff60", "#ffe020", "#a040ff"};
    for (int i = 0; i < 5; ++i) {
      const auto id = ok("layer.new.layer", engine::Json::object())["layer"].get<doc::LayerId>();
      ok("edit.fill", {{"layer", id}, {"contents", "color"}, {"color", colours[i]}, {"opacity", 30}});
      ok("layer.setProps", {{"layer", id}, {"blend", blends[i]}, {"opacity", 0.7}});
      paintLayer = id;
    }
    cache = std::make_unique<shell::TileCache>(&host);
  }
  ~Fixture() { ImGui::DestroyContext(); }

  // One frame of the canvas at the given zoom and centre; returns the tiles uploaded.
  int frame(double zoom, double cx, double cy, double budgetMs) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("canvas");
    shell::CanvasView v;
    v.fitPending = false;
    v.zoom = float(zoom);
    v.centerX = float(cx);
    v.centerY = float(cy);
    const auto t = shell::CanvasTransform::make(v, shell::ScreenRect{0, 0, 1000, 760}, 1.0, false);
    const auto& od = *engine.active();
    cache->syncDamage(od);
    cache->draw(ImGui::GetWindowDrawList(), od, t, 1.0, budgetMs, stats, true);
    ImGui::End();
    ImGui::EndFrame();
    return stats.uploadsLastFrame;
  }

  // Changes the pixels of one 256 x 256 tile of the top pixel layer as one history step.
  void editOneTile(int tx, int ty, std::uint8_t value) {
    auto& od = *engine.active();
    doc::Document next = od.doc();
    doc::Layer* l = doc::findLayer(next, paintLayer);
    auto& surface = l->raster()->surface;
    std::uint8_t* p = surface.tileForWrite({tx, ty});
    std::memset(p, value, surface.tileBytes());
    engine.commit(od, "Edit", std::move(next));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CanvasPanFrameFit(benchmark::State& state) {
  auto& f = fixture();
  f.frame(0.16, 3000, 2000, 1e9);  // every tile at the coarse level
  double dx = 0;
  for (auto _ : state) {
    dx = dx > 200 ? 0 : dx + 7;
    benchmark::DoNotOptimize(f.frame(0.16, 3000 + dx, 2000, 14.0));
  }
}
BENCHMARK(BM_CanvasPanFrameFit)->Unit(benchmark::kMillisecond);

void BM_CanvasPanFrameActualPixels(benchmark::State& state) {
  auto& f = fixture();
  f.frame(1.0, 3000, 2000, 1e9);
  double dx = 0;
  long uploads = 0, frames = 0;
  for (auto _ : state) {
    dx = dx > 40 ? 0 : dx + 4;  // stays within the tiles already uploaded plus a margin
    uploads += f.frame(1.0, 3000 + dx, 2000, 14.0);
    ++frames;
  }
  state.counters["uploadsPerFrame"] = double(uploads) / double(frames);
}
BENCHMARK(BM_CanvasPanFrameActualPixels)->Unit(benchmark::kMillisecond);

// A one-tile edit followed by the next frame: the frame re-renders and re-uploads only the
// damaged tile (at 100 % around the edit).
void BM_CanvasFrameAfterOneTileEdit(benchmark::State& state) {
  auto& f = fixture();
  f.frame(1.0, 3000, 2000, 1e9);
  long uploads = 0, frames = 0;
  std::uint8_t v = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.editOneTile(11, 7, ++v);
    state.ResumeTiming();
    uploads += f.frame(1.0, 3000, 2000, 1e9);
    ++frames;
  }
  state.counters["uploadsPerFrame"] = double(uploads) / double(frames);
}
BENCHMARK(BM_CanvasFrameAfterOneTileEdit)->Unit(benchmark::kMillisecond);

// Rendering and uploading the whole document once at the fitted view's detail level.
void BM_CanvasFirstFullViewFit(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    f.cache = std::make_unique<shell::TileCache>(&f.host);
    benchmark::DoNotOptimize(f.frame(0.16, 3000, 2000, 1e9));
  }
}
BENCHMARK(BM_CanvasFirstFullViewFit)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

namespace {
// The whole document reduced in one call, for comparison with tile-by-tile reduced renders.
void BM_WholeDocumentReduced(benchmark::State& state) {
  auto& f = fixture();
  const auto& d = f.engine.active()->doc();
  const int outW = int(state.range(0));
  for (auto _ : state) {
    auto buf = compose::renderReduced(d, raster::Rect{0, 0, 6000, 4000}, outW, outW * 2 / 3);
    benchmark::DoNotOptimize(buf.rgba.data());
  }
}
BENCHMARK(BM_WholeDocumentReduced)->Arg(375)->Arg(1500)->Unit(benchmark::kMillisecond)->Iterations(1);
}  // namespace

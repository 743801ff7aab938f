// Brush engine speed: soft round dabs per second at 64 and 300 px on a 6000×4000 layer
// (single thread), the same dabs through libmypaint in the same run, and the latency of a live
// batch of samples with a 100 px brush until its damaged area is ready.
//
//   build/<dir>/bench/paint_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libmypaint/mypaint-fixed-tiled-surface.h>
#include <libmypaint/mypaint-surface.h>
}

#include "tintwerk/paint/live_stroke.hpp"

namespace {

using namespace tintwerk;

constexpr int kW = 6000, kH = 4000;

paint::StrokeSetup softRound(double size) {
  paint::StrokeSetup s;
  s.brush.size = size;
  s.brush.hardness = 0;
  s.brush.spacing = 0.25;
  s.color = {0.2f, 0.4f, 0.8f};
  s.clip = raster::Rect{0, 0, kW, kH};
  s.seed = 1;
  return s;
}

// One horizontal line per iteration, at a row that moves down the layer.
void BM_TintwerkDabs(benchmark::State& state) {
  const double size = static_cast<double>(state.range(0));
  std::int64_t dabs = 0;
  int row = 0;
  for (auto _ : state) {
    paint::Stroke s(softRound(size));
    const double y = 200 + (row++ % 18) * 200;
    const paint::Sample pts[] = {{100, y}, {kW - 100.0, y}};
    s.addSamples(pts);
    dabs += static_cast<std::int64_t>(s.dabCount());
    benchmark::DoNotOptimize(s.buffer().tileCount());
  }
  state.counters["dabs/s"] = benchmark::Counter(static_cast<double>(dabs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TintwerkDabs)->Arg(64)->Arg(300)->Unit(benchmark::kMillisecond);

// The same stroke composited onto an 8-bit 6000×4000 layer (the commit path).
void BM_TintwerkStrokeAndComposite(benchmark::State& state) {
  const double size = static_cast<double>(state.range(0));
  raster::Surface layer(raster::PixelFormat{raster::ColorMode::Rgb, raster::SampleType::U8, true});
  paint::CompositeOptions o;
  o.color = {0.2f, 0.4f, 0.8f};
  std::int64_t dabs = 0;
  int row = 0;
  for (auto _ : state) {
    const double y = 200 + (row++ % 18) * 200;
    const paint::Sample pts[] = {{100, y}, {kW - 100.0, y}};
    auto r = paint::paintStroke(softRound(size), layer, o, pts);
    dabs += static_cast<std::int64_t>(r->dabs);
    layer = std::move(r->surface);
  }
  state.counters["dabs/s"] = benchmark::Counter(static_cast<double>(dabs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TintwerkStrokeAndComposite)->Arg(64)->Arg(300)->Unit(benchmark::kMillisecond);

// Cost of one 64 px stroke composited onto a fully painted layer: {layer width, stroke length}.
// The layer is width × 2/3 width with every tile present; time follows the stroke's tiles.
void BM_StrokeOnFilledLayer(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w * 2 / 3;
  const double len = static_cast<double>(state.range(1));
  raster::Surface layer(raster::PixelFormat{raster::ColorMode::Rgb, raster::SampleType::U8, true});
  for (int ty = 0; ty * raster::kTileSize < h; ++ty)
    for (int tx = 0; tx * raster::kTileSize < w; ++tx) {
      std::uint8_t* p = layer.tileForWrite(raster::TileCoord{tx, ty});
      std::fill(p, p + layer.tileBytes(), std::uint8_t{200});
    }
  paint::CompositeOptions o;
  o.color = {0.2f, 0.4f, 0.8f};
  auto setup = softRound(64);
  setup.clip = raster::Rect{0, 0, w, h};
  const paint::Sample pts[] = {{100, 300}, {100 + len, 300}};
  for (auto _ : state) {
    auto r = paint::paintStroke(setup, layer, o, pts);
    benchmark::DoNotOptimize(r->damage);
  }
  state.counters["layerTiles"] = static_cast<double>(layer.tileCount());
}
BENCHMARK(BM_StrokeOnFilledLayer)->Args({1000, 800})->Args({6000, 800})->Args({6000, 3200})
    ->Unit(benchmark::kMillisecond);

// libmypaint: the same dab positions and radius on its fixed tiled surface.
void BM_LibMyPaintDabs(benchmark::State& state) {
  const float size = static_cast<float>(state.range(0));
  MyPaintFixedTiledSurface* fs = mypaint_fixed_tiled_surface_new(kW, kH);
  if (!fs) {
    state.SkipWithError("libmypaint surface allocation failed");
    return;
  }
  MyPaintSurface* surf = mypaint_fixed_tiled_surface_interface(fs);
  const float step = size * 0.25f;
  std::int64_t dabs = 0;
  int row = 0;
  for (auto _ : state) {
    const float y = 200.f + static_cast<float>(row++ % 18) * 200.f;
    mypaint_surface_begin_atomic(surf);
    for (float x = 100; x <= kW - 100; x += step) {
      // libmypaint draws nothing at hardness 0 exactly; 0.05 is its softest visible dab.
      mypaint_surface_draw_dab(surf, x, y, size / 2, 0.2f, 0.4f, 0.8f, 1.f, 0.05f, 1.f, 1.f, 0.f, 0.f, 0.f);
      ++dabs;
    }
    MyPaintRectangle roi;
    mypaint_surface_end_atomic(surf, &roi);
    benchmark::DoNotOptimize(roi);
  }
  state.counters["dabs/s"] = benchmark::Counter(static_cast<double>(dabs), benchmark::Counter::kIsRate);
  mypaint_surface_unref(surf);
}
BENCHMARK(BM_LibMyPaintDabs)->Arg(64)->Arg(300)->Unit(benchmark::kMillisecond);

// A live batch (one 60 Hz frame of pointer motion: 4 samples over 40 px) with a 100 px brush,
// timed until its damaged area is composited into the preview.
void BM_LiveBatchLatency100(benchmark::State& state) {
  raster::Surface layer(raster::PixelFormat{raster::ColorMode::Rgb, raster::SampleType::U8, true});
  paint::CompositeOptions o;
  o.color = {0.2f, 0.4f, 0.8f};
  auto setup = softRound(100);
  auto live = std::make_unique<paint::LiveStroke>(setup, layer, o);
  double x = 200, y = 300;
  for (auto _ : state) {
    paint::Sample pts[4];
    for (auto& p : pts) {
      x += 10;
      p = {x, y};
    }
    if (x > kW - 300) {
      state.PauseTiming();
      x = 200;
      y = y > kH - 400 ? 300 : y + 150;
      live = std::make_unique<paint::LiveStroke>(setup, layer, o);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(live->addSamples(pts));
  }
}
BENCHMARK(BM_LiveBatchLatency100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Single thread for both engines.
  setenv("OMP_NUM_THREADS", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Layer effects on a 6000 × 4000 layer (rounded blobs with soft edges over a white background):
// a drop shadow of size 50 rendered tile by tile on one thread and as one 256 × 256 tile, a
// 10 px outside stroke, and a size-20 bevel. Each reports the share of its time spent in the
// effect blur and in distance transforms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tintwerk/base/parallel.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/compose/effects/effects.hpp"
#include "tintwerk/doc/tree.hpp"

using namespace tintwerk;

namespace {

constexpr int kW = 6000, kH = 4000;

// Discs of radius 300 on a 1000 px grid, anti-aliased over one pixel.
doc::Layer blobs(const doc::Document& d) {
  doc::Layer l;
  l.name = "blobs";
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  std::vector<float> row(static_cast<std::size_t>(kW) * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double cx = (x / 1000) * 1000 + 500.0, cy = (y / 1000) * 1000 + 500.0;
      const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const float a = static_cast<float>(std::clamp(300.5 - r, 0.0, 1.0));
      float* p = &row[static_cast<std::size_t>(x) * 4];
      p[0] = 0.2f, p[1] = 0.4f, p[2] = 0.8f, p[3] = a;
    }
    (void)l.raster()->surface.writeRegion({0, y, kW, y + 1}, row);
  }
  return l;
}

doc::Document docWith(doc::EffectItem fx) {
  doc::Document d;
  d.size = {kW, kH};
  doc::Layer bg;
  bg.name = "white";
  doc::FillContent white;
  white.color = {1, 1, 1};
  bg.content = white;
  doc::insertAt(d, {}, 0, std::move(bg));
  doc::Layer l = blobs(d);
  l.effects.items = {std::move(fx)};
  doc::insertAt(d, {}, 1, std::move(l));
  return d;
}

doc::EffectItem dropShadow() {
  auto it = doc::EffectItem::make(doc::EffectKind::DropShadow);
  std::get<doc::Shadow>(it.fx).size = 50;
  std::get<doc::Shadow>(it.fx).distance = 20;
  return it;
}
doc::EffectItem stroke() {
  auto it = doc::EffectItem::make(doc::EffectKind::Stroke);
  std::get<doc::StrokeFx>(it.fx).size = 10;
  return it;
}
doc::EffectItem bevel() {
  auto it = doc::EffectItem::make(doc::EffectKind::BevelEmboss);
  std::get<doc::Bevel>(it.fx).size = 20;
  return it;
}

void renderByTiles(const doc::Document& d) {
  const int cols = (kW + 255) / 256, rows = (kH + 255) / 256;
  parallelFor(static_cast<std::size_t>(cols * rows), [&](std::size_t k) {
    const int x = static_cast<int>(k % cols) * 256, y = static_cast<int>(k / cols) * 256;
    auto out = compose::renderRegion(d, {x, y, std::min(x + 256, kW), std::min(y + 256, kH)});
    benchmark::DoNotOptimize(out.rgba.data());
  });
}

// Runs `body` per iteration on one thread and reports the blur and distance shares.
template <class F>
void measured(benchmark::State& state, F&& body) {
  setMaxThreads(1);
  compose::effects::enableTiming(true);
  compose::effects::resetTiming();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto t = compose::effects::timing();
  compose::effects::enableTiming(false);
  setMaxThreads(0);
  state.counters["blur%"] = total > 0 ? 100.0 * t.blurSeconds / total : 0.0;
  state.counters["distance%"] = total > 0 ? 100.0 * t.distanceSeconds / total : 0.0;
}

void BM_DropShadow50ByTiles(benchmark::State& state) {
  static const doc::Document d = docWith(dropShadow());
  measured(state, [&] { renderByTiles(d); });
}
BENCHMARK(BM_DropShadow50ByTiles)->Unit(benchmark::kMillisecond)->Iterations(2);

// One tile across a disc's edge.
void BM_DropShadow50OneTile(benchmark::State& state) {
  static const doc::Document d = docWith(dropShadow());
  measured(state, [&] {
    auto out = compose::renderRegion(d, {640, 640, 896, 896});
    benchmark::DoNotOptimize(out.rgba.data());
  });
}
BENCHMARK(BM_DropShadow50OneTile)->Unit(benchmark::kMillisecond);

void BM_OutsideStroke10ByTiles(benchmark::State& state) {
  static const doc::Document d = docWith(stroke());
  measured(state, [&] { renderByTiles(d); });
}
BENCHMARK(BM_OutsideStroke10ByTiles)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Bevel20ByTiles(benchmark::State& state) {
  static const doc::Document d = docWith(bevel());
  measured(state, [&] { renderByTiles(d); });
}
BENCHMARK(BM_Bevel20ByTiles)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

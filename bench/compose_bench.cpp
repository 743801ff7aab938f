// Compositor throughput on a 6000 × 4000 RGB 8-bit document with ten pixel layers (Normal,
// Multiply, Screen, Overlay, SoftLight; two layer masks, one clipped layer), at 1 and 2
// threads, against a memcpy of the same layer bytes as the ceiling.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "tintwerk/base/parallel.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"

using namespace tintwerk;

namespace {

constexpr int kW = 6000, kH = 4000, kLayers = 10;

raster::Surface noiseSurface(raster::PixelFormat fmt, std::uint32_t seed, bool opaque) {
  raster::Surface s(fmt);
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> tile(s.tileBytes());
  for (auto& b : tile) b = static_cast<std::uint8_t>(rng());
  const int ch = fmt.channels();
  if (opaque && fmt.alpha)
    for (std::size_t i = ch - 1; i < tile.size(); i += ch) tile[i] = 255;
  for (int ty = 0; ty * 256 < kH; ++ty)
    for (int tx = 0; tx * 256 < kW; ++tx) {
      auto t = raster::TileRef::allocate(tile.size(), false);
      std::memcpy(t.mutableData(), tile.data(), tile.size());
      tile[static_cast<std::size_t>(tx * 7 + ty) % tile.size()] ^= 0x5a;  // not all identical
      s.setTile({tx, ty}, std::move(t));
    }
  return s;
}

// Renders the canvas tile by tile, as the canvas view does, so the figure is compositing work
// rather than the first touch of one 384 MB output buffer.
void renderByTiles(const doc::Document& d) {
  const int cols = (kW + 255) / 256, rows = (kH + 255) / 256;
  parallelFor(static_cast<std::size_t>(cols * rows), [&](std::size_t k) {
    const int x = static_cast<int>(k % cols) * 256, y = static_cast<int>(k / cols) * 256;
    auto out = compose::renderRegion(d, {x, y, std::min(x + 256, kW), std::min(y + 256, kH)});
    benchmark::DoNotOptimize(out.rgba.data());
  });
}

const doc::Document& benchDoc() {
  static const doc::Document d = [] {
    doc::Document doc;
    doc.size = {kW, kH};
    const color::BlendMode modes[] = {color::BlendMode::Normal, color::BlendMode::Normal,
                                      color::BlendMode::Multiply, color::BlendMode::Screen,
                                      color::BlendMode::Overlay, color::BlendMode::SoftLight,
                                      color::BlendMode::Normal, color::BlendMode::Multiply,
                                      color::BlendMode::Normal, color::BlendMode::Screen};
    for (int i = 0; i < kLayers; ++i) {
      doc::Layer l;
      l.name = "L" + std::to_string(i);
      l.blend = modes[i];
      l.opacity = i == 0 ? 1.f : 0.8f;
      l.content = doc::RasterContent{noiseSurface(doc.layerFormat(true), 100 + i, i == 0)};
      if (i == 3 || i == 6) {
        l.mask = doc::LayerMask{};
        l.mask->surface = noiseSurface(raster::PixelFormat::mask8(), 900 + i, false);
      }
      if (i == 8) l.clipped = true;
      doc::insertAt(doc, {}, doc.layers.size(), std::move(l));
    }
    return doc;
  }();
  return d;
}

void BM_Composite10Layers(benchmark::State& state) {
  const doc::Document& d = benchDoc();
  setMaxThreads(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) renderByTiles(d);
  setMaxThreads(0);
  const double px = double(kW) * kH;
  state.counters["MPix/s"] = benchmark::Counter(px / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MLayerPix/s"] =
      benchmark::Counter(px * kLayers / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Composite10Layers)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Normal layers only: the fast path.
void BM_CompositeNormalLayers(benchmark::State& state) {
  static const doc::Document d = [] {
    doc::Document doc;
    doc.size = {kW, kH};
    for (int i = 0; i < 4; ++i) {
      doc::Layer l;
      l.name = "N" + std::to_string(i);
      l.opacity = 0.9f;
      l.content = doc::RasterContent{noiseSurface(doc.layerFormat(true), 300 + i, i == 0)};
      doc::insertAt(doc, {}, doc.layers.size(), std::move(l));
    }
    return doc;
  }();
  setMaxThreads(1);
  for (auto _ : state) renderByTiles(d);
  setMaxThreads(0);
  state.counters["MLayerPix/s"] =
      benchmark::Counter(double(kW) * kH * 4 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompositeNormalLayers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes the ten layers hold, copied once: the ceiling.
void BM_MemcpyLayerBytes(benchmark::State& state) {
  const std::size_t bytes = std::size_t(kW) * kH * 4;
  std::vector<std::uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state)
    for (int i = 0; i < kLayers; ++i) {
      std::memcpy(dst.data(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
    }
  state.counters["MLayerPix/s"] =
      benchmark::Counter(double(kW) * kH * kLayers / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MemcpyLayerBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// A region far from every tile: skipped before any pixel is read.
void BM_CompositeEmptyRegion(benchmark::State& state) {
  const doc::Document& d = benchDoc();
  for (auto _ : state) {
    auto out = compose::renderRegion(d, raster::Rect::xywh(20000, 20000, 256, 256));
    benchmark::DoNotOptimize(out.rgba.data());
  }
}
BENCHMARK(BM_CompositeEmptyRegion)->Unit(benchmark::kMicrosecond);

}  // namespace

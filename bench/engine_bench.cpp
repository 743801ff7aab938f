// History cost: one committed one-tile edit (push plus memory trim) on a document whose
// history already holds 1000 states, and the trim's distinct-tile walk on its own.

#include <benchmark/benchmark.h>

#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/engine.hpp"

using namespace tintwerk;

namespace {

struct Fixture {
  engine::Engine e;
  engine::OpenDocument* od = nullptr;
  doc::LayerId layer = 0;
  int step = 0;

  explicit Fixture(std::size_t states) {
    (void)e.preferences().set("performance.historyStates", static_cast<int>(states));
    doc::Document d;
    d.name = "bench";
    d.size = {2048, 2048};
    doc::Layer l;
    l.name = "Layer 1";
    l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
    std::vector<float> fill(2048u * 2048u * 4u, 0.5f);
    (void)l.raster()->surface.writeRegion({0, 0, 2048, 2048}, fill);
    layer = doc::insertAt(d, {}, 0, std::move(l));
    od = &e.addDocument(std::move(d), {layer, {layer}});
    for (std::size_t i = 0; i < states + 5; ++i) edit();
  }

  // Changes one pixel, so the new version owns one new tile.
  void edit() {
    doc::Document d = od->doc();
    auto& s = doc::findLayer(d, layer)->raster()->surface;
    const float px[4] = {float(step % 256) / 255.f, 0, 0, 1};
    const int x = (step * 257) % 2048, y = (step * 131) % 2048;
    (void)s.writeRegion({x, y, x + 1, y + 1}, px);
    ++step;
    e.commit(*od, "Edit", std::move(d));
  }
};

void BM_CommitWith1000States(benchmark::State& state) {
  Fixture f(1000);
  for (auto _ : state) f.edit();
  state.counters["undoStates"] = static_cast<double>(f.od->history.undo.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitWith1000States)->Unit(benchmark::kMicrosecond);

void BM_HistoryBytesWalk1000States(benchmark::State& state) {
  Fixture f(1000);
  std::size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = f.e.historyBytes(*f.od));
  state.counters["MiB"] = static_cast<double>(bytes) / 1048576.0;
}
BENCHMARK(BM_HistoryBytesWalk1000States)->Unit(benchmark::kMicrosecond);

}  // namespace

// The browser edition's composite comparison, natively: the generated 4000 × 3000 ten-layer
// document composited in 256-pixel tiles on one thread, as the page does it. The page's
// figure is wasmBindings.compositeGeneratedMs() (the browser tests print it).
#include <benchmark/benchmark.h>

#include "../apps/common/bench_document.hpp"
#include "tintwerk/base/parallel.hpp"

namespace {

using namespace tintwerk;

void BM_CompositeGenerated(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const doc::Document d = apps::benchDocument(w, h, 10);
  setMaxThreads(1);  // the page has one thread
  for (auto _ : state) benchmark::DoNotOptimize(apps::compositeByTiles(d));
  setMaxThreads(0);
  state.counters["MPix/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompositeGenerated)->Args({4000, 3000})->Args({1000, 750})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
